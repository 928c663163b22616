#!/usr/bin/python3
"""What undoing costs: ROLLBACK against COMMIT, and how soon the database is
free again after a stop or a kill.

    bench/undo_bench.py <MarlixSQL_Server binary> [--rounds 5] [--strace]

The server is started by this script on free loopback ports with its data in
a temporary directory (removed afterwards), and driven over its JSON protocol.

Cases:
  commit/rollback  BEGIN TRANSACTION; UPDATE of 5,000 of 200,000 rows; COMMIT
                   or ROLLBACK, in turns, --rounds times each (median); with
                   --strace, the fsync/fdatasync calls of one of each
  stopped update   UPDATE of the 200,000 rows with a per-row cost, its client
                   gone after 2 s: how long a writer then waits
  disable          a login's batch holding 30,000 changed rows when
                   ALTER LOGIN ... DISABLE ends it: how long a writer waits
  recovery         ALTER COLUMN rewriting 100,000 rows, timed, then the same on a
                   copy killed (kill -9) 70% of the way in: how long the next
                   start takes until it listens

Prints one Markdown table. Standard library only (strace for --strace).
"""

import argparse
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import marlix_query as mq  # noqa: E402

PASSWORD = "Bench#Pass1"
SLOW = "LEN(REPLICATE(pad, 3000)) > 0"


def free_port_pair():
    """A TDS port whose next port is free too, below the kernel's ephemeral range."""
    rng = random.Random()
    for _ in range(200):
        port = rng.randrange(20000, 32000, 2)
        try:
            with socket.socket() as a, socket.socket() as b:
                a.bind(("127.0.0.1", port))
                b.bind(("127.0.0.1", port + 1))
        except OSError:
            continue
        return port
    raise RuntimeError("no free pair of loopback ports")


class Server:
    def __init__(self, binary, root):
        self.binary, self.root, self.proc = binary, root, None

    def start(self):
        """Starts the server; the seconds until it listens."""
        self.port = free_port_pair()
        env = dict(os.environ, HOME=self.root, MARLIXSQL_DATA_ROOT=os.path.join(self.root, "data"),
                   MARLIXSQL_LOG_DIR=os.path.join(self.root, "logs"), MARLIXSQL_TDS_TLS="off",
                   MARLIXSQL_TDS_PASSWORD=PASSWORD, MARLIXSQL_LOCK_TIMEOUT_MS="120000")
        started = time.monotonic()
        self.proc = subprocess.Popen([self.binary, "default", str(self.port)], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     stdin=subprocess.DEVNULL)
        for raw in self.proc.stdout:
            if raw.decode("utf-8", "replace").strip() == "Press Ctrl+C to stop.":
                took = time.monotonic() - started
                threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()
                return took
        raise RuntimeError("server did not start")

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(60)

    def client(self, user="sa", password=PASSWORD):
        return Client(self.port + 1, user, password)


class Client:
    def __init__(self, port, user, password):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=600)
        self.user, self.password = user, password

    def send(self, sql):
        self.sock.sendall(mq.encode_frame({"sql": sql, "username": self.user, "password": self.password}))

    def ok(self, sql):
        reply = mq.request(self.sock, {"sql": sql, "username": self.user, "password": self.password})
        if "error" in reply:
            raise RuntimeError("%s: %s" % (sql, reply["error"]))
        return reply

    def close(self):
        self.sock.close()


def fill(c, rows):
    c.ok("CREATE TABLE big (id INT PRIMARY KEY, v INT, pad VARCHAR(40))")
    c.ok("INSERT INTO big VALUES " + ", ".join("(%d, %d, 'p%039d')" % (i, i % 1000, i) for i in range(1000)))
    n = 1000
    while n < rows:
        step = min(n, rows - n)
        c.ok("INSERT INTO big SELECT id + %d, v, pad FROM big WHERE id < %d" % (n, step))
        n += step
    c.ok("CREATE TABLE w (n INT)")


def timed(fn):
    t = time.monotonic()
    fn()
    return time.monotonic() - t


def syncs_of(server, fn):
    """The fsync and fdatasync calls the server makes while fn runs."""
    out = os.path.join(server.root, "strace.txt")
    threads = []  # every thread, and with -f the ones they start
    for tid in os.listdir("/proc/%d/task" % server.proc.pid):
        threads += ["-p", tid]
    tracer = subprocess.Popen(["strace", "-f", "-c", "-e", "trace=fsync,fdatasync", "-o", out] + threads,
                              stderr=subprocess.DEVNULL)
    time.sleep(1.0)  # attached
    fn()
    tracer.send_signal(signal.SIGINT)
    tracer.wait(60)
    calls = 0
    with open(out) as f:
        for line in f:
            parts = line.split()
            if parts and parts[-1] in ("fsync", "fdatasync"):
                calls += int(parts[3] if len(parts) == 6 else parts[2])
    return calls


def writer_wait(server):
    """Seconds until a writer's INSERT is answered."""
    w = server.client()
    took = timed(lambda: w.ok("INSERT INTO w VALUES (1)"))
    w.close()
    return took


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("server")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--strace", action="store_true")
    args = ap.parse_args()
    root = tempfile.mkdtemp(prefix="marlix_undo_bench_")
    rows = []
    try:
        s = Server(os.path.abspath(args.server), root)
        s.start()
        c = s.client()
        fill(c, 200000)
        change = "BEGIN TRANSACTION; UPDATE big SET v = v + 1 WHERE id < 5000; %s"
        commits, rollbacks = [], []
        for _ in range(args.rounds):
            commits.append(timed(lambda: c.ok(change % "COMMIT")))
            rollbacks.append(timed(lambda: c.ok(change % "ROLLBACK")))
        rows.append(("COMMIT of 5,000 updated rows", "%.3f s" % statistics.median(commits)))
        rows.append(("ROLLBACK of 5,000 updated rows", "%.3f s" % statistics.median(rollbacks)))
        if args.strace:
            rows.append(("syncs of that COMMIT", str(syncs_of(s, lambda: c.ok(change % "COMMIT")))))
            rows.append(("syncs of that ROLLBACK", str(syncs_of(s, lambda: c.ok(change % "ROLLBACK")))))

        stopped = s.client()
        stopped.send("UPDATE big SET v = v + 1 WHERE " + SLOW)
        time.sleep(2.0)
        stopped.close()
        rows.append(("writer's wait after a 200,000-row UPDATE's client went (2 s in)",
                     "%.2f s" % writer_wait(s)))

        c.ok("CREATE LOGIN bob WITH PASSWORD = 'Bob#Password1'")
        c.ok("ALTER DATABASE [default] ROLE 'db_owner' FOR LOGIN bob")
        bob = s.client("bob", "Bob#Password1")
        bob.send("BEGIN TRANSACTION; UPDATE big SET v = v + 1 WHERE id < 30000; "
                 "UPDATE big SET v = v + 1 WHERE " + SLOW + "; COMMIT")
        time.sleep(3.0)
        disabled = time.monotonic()
        c.ok("ALTER LOGIN bob DISABLE")
        writer_wait(s)
        rows.append(("writer's wait after DISABLE of a login holding 30,000+ changed rows",
                     "%.2f s" % (time.monotonic() - disabled)))
        bob.close()

        for t in ("alt1", "alt2"):
            c.ok("CREATE TABLE %s (id INT PRIMARY KEY, v INT, pad VARCHAR(40))" % t)
            c.ok("INSERT INTO %s SELECT id, v, pad FROM big WHERE id < 100000" % t)
        whole = timed(lambda: c.ok("ALTER TABLE alt1 ALTER COLUMN v BIGINT"))
        c.send("ALTER TABLE alt2 ALTER COLUMN v BIGINT")
        time.sleep(0.7 * whole)
        s.kill()
        rows.append(("ALTER COLUMN rewriting 100,000 rows", "%.2f s" % whole))
        rows.append(("start after kill -9 of the same ALTER 70% of the way in",
                     "%.2f s" % s.start()))
        s.kill()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("| case | time |\n|---|---:|")
    for name, value in rows:
        print("| %s | %s |" % (name, value))


if __name__ == "__main__":
    main()
