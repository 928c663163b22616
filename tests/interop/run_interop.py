#!/usr/bin/env python3
"""Runs one real TDS client's suite against the real server program.

Starts the server on free loopback ports with a temporary data root and
bootstrap credentials (none for "tsql-open", which signs in with a name of
no login), runs the client's suite with the connection details in its
environment, and always stops the server and removes the data root.
Every wait is bounded: the suite gets what is left of the test's own
time-out after the server's start and stop, and passes the share it leaves
each of its children on in MARLIX_SUITE_SECONDS. The server and the suite
die with this process, and the suite's whole process group ends with it.
Usage: run_interop.py SERVER_BINARY tsql|tsql-open|pyodbc|tedious TEST_TIMEOUT_SECONDS
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import bounded_child  # noqa: E402
from free_ports import free_port_pair  # noqa: E402  (the JSON listener takes the next port)

PASSWORD = "Interop#Pass1"
START_TIMEOUT = 30
STOP_TIMEOUT = 15  # the server killed and reaped, its data root removed


def wait_listening(port, proc, log_path):
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if bounded_child.exited(proc, 0):
            proc.wait()
            raise RuntimeError("server exited with %s:\n%s" % (proc.returncode, open(log_path).read()))
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError("server did not listen within %d s" % START_TIMEOUT)


def suite_command(client):
    if client in ("tsql", "tsql-open"):
        return [sys.executable, os.path.join(HERE, "tsql_suite.py")]
    if client == "pyodbc":
        # Debian's pyodbc belongs to Debian's interpreter.
        return ["/usr/bin/python3", os.path.join(HERE, "pyodbc_suite.py")]
    if client == "tedious":
        return ["node", os.path.join(HERE, "tedious_suite.js")]
    raise SystemExit("unknown client " + client)


def main():
    server, client, test_timeout = sys.argv[1], sys.argv[2], float(sys.argv[3])
    suite_timeout = test_timeout - START_TIMEOUT - STOP_TIMEOUT
    bounded_child.exit_on_termination()
    open_server = client.endswith("-open")
    root = tempfile.mkdtemp(prefix="marlix-interop-")
    log_path = os.path.join(root, "server.log")
    port = free_port_pair()
    env = dict(os.environ)
    env.update({
        "MARLIXSQL_DATA_ROOT": os.path.join(root, "data"),
        "MARLIXSQL_TDS_USER": "sa",
        "MARLIXSQL_TDS_PASSWORD": PASSWORD,
        "MARLIXSQL_LOG_DIR": root,
        "MARLIXSQL_BIND_HOST": "127.0.0.1",
    })
    if open_server:
        del env["MARLIXSQL_TDS_USER"], env["MARLIXSQL_TDS_PASSWORD"]
    for name in ("MARLIXSQL_TDS_TLS", "MARLIXSQL_TDS_CERT_PATH", "MARLIXSQL_TDS_KEY_PATH",
                 "MARLIXSQL_WIRE_TOKEN", "MARLIXSQL_ADMIN_TOKEN"):
        env.pop(name, None)
    with open(log_path, "w") as log:
        proc = bounded_child.popen([server, "interop", str(port)], env=env, stdout=log,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    try:
        wait_listening(port, proc, log_path)
        suite_env = dict(os.environ)
        suite_env.update({
            "MARLIX_HOST": "127.0.0.1",
            "MARLIX_PORT": str(port),
            "MARLIX_USER": "x" if open_server else "sa",
            "MARLIX_PASSWORD": "y" if open_server else PASSWORD,
            "MARLIX_OPEN_SERVER": "1" if open_server else "",
            "MARLIX_WORK_DIR": root,
            "NODE_PATH": os.path.join(HERE, "node", "node_modules"),
            "MARLIX_SUITE_SECONDS": "%d" % suite_timeout,
        })
        started = time.monotonic()
        result = bounded_child.run(suite_command(client), suite_timeout, capture=False, env=suite_env)
        print("suite: %.1f s" % (time.monotonic() - started))
        if bounded_child.exited(proc, 0):
            proc.wait()
            print("the server died during the suite (status %s):\n%s" % (proc.returncode, open(log_path).read()))
            return 1
        if result.timed_out:
            print("FAIL the suite overran its %d s and was ended with its process group" % suite_timeout)
            return 1
        return result.returncode
    finally:
        bounded_child.end_group(proc)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
