#!/usr/bin/env python3
"""The real server program, driven over loopback sockets.

Each test class starts MarlixSQL_Server as a child process on free loopback
ports with a temporary data root, talks to it over the JSON protocol, and
kills it at the end; a server also dies with the test's process when CTest
ends that on its time-out. Every wait has a time limit well below CTest's.
Standard library only.

Environment: MARLIX_SERVER (the program), MARLIX_SCRIPTS (the scripts
directory holding the client module), MARLIX_E2E_SEED and
MARLIX_E2E_CRASH_ROUNDS (the kill -9 test).
"""

import decimal
import errno
import json
import os
import pwd
import random
import resource
import select
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SERVER = os.environ.get("MARLIX_SERVER", "")
sys.path.insert(0, os.environ.get("MARLIX_SCRIPTS", os.path.join(os.path.dirname(__file__), "..", "..", "scripts")))
import marlix_query as mq  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import bounded_child  # noqa: E402
from free_ports import free_port_pair  # noqa: E402

START_TIMEOUT = 60.0  # a sanitizer build on a busy machine starts slowly
REPLY_TIMEOUT = 60.0
# How long the server lets a connection sign in before it closes it.
SIGN_IN_TIME_LIMIT = 30.0
SA_PASSWORD = "Bootstrap#Pass1"
ADMIN_TOKEN = "admin-token-1"
WIRE_TOKEN = "wire-token-1"
# A server built with the sanitizers: they keep freed memory, and need
# descriptors of their own for their checks.
SANITIZED = "libasan" in subprocess.run(["ldd", SERVER], capture_output=True, text=True,
                                         timeout=REPLY_TIMEOUT).stdout if SERVER else True
RESTART_MESSAGE = "MarlixSQL server process will exit; launchd should restart it if installed with KeepAlive"


class Server:
    """One run of the server program; always killed by stop()."""

    def __init__(self, root, env=None, database="default", port=None, umask=-1, file_size_limit=None,
                 open_files=None):
        self.root = root
        self.umask = umask
        self.file_size_limit = file_size_limit
        self.open_files = open_files  # (soft, hard) limit of open files to start under
        self.data_root = os.path.join(root, "data")
        self.database = database
        self.port = port
        self.extra_env = env or {}
        self.proc = None
        self.stdout_lines = []
        self.stderr_lines = []
        self._ready = threading.Event()

    def environment(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("MARLIXSQL_")}
        env.update({
            "HOME": self.root,
            "MARLIXSQL_DATA_ROOT": self.data_root,
            "MARLIXSQL_LOG_DIR": os.path.join(self.root, "logs"),
            "MARLIXSQL_TDS_TLS": "off",
        })
        env.update(self.extra_env)
        return {k: v for k, v in env.items() if v is not None}

    def _pump(self, stream, lines, watch_ready):
        for raw in stream:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            lines.append(line)
            if watch_ready and line == "Press Ctrl+C to stop.":
                self._ready.set()
        self._ready.set()  # end of output: ready or gone

    def _set_limits(self):
        if self.file_size_limit is not None:
            # No file of the program may grow past the limit: a write beyond it
            # fails with EFBIG, as on a full disk, instead of raising SIGXFSZ.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (self.file_size_limit, resource.RLIM_INFINITY))
        if self.open_files is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, self.open_files)

    def launch(self):
        """Starts the program; returns True once it listens, False when it exits first."""
        if self.port is None:
            self.port = free_port_pair()
        self._ready.clear()
        self.stdout_lines, self.stderr_lines = [], []
        limited = self.file_size_limit is not None or self.open_files is not None
        self.proc = bounded_child.popen([SERVER, self.database, str(self.port)], env=self.environment(),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                        umask=self.umask, preexec_fn=self._set_limits if limited else None)
        self._pumps = [threading.Thread(target=self._pump, args=(self.proc.stdout, self.stdout_lines, True),
                                        daemon=True),
                       threading.Thread(target=self._pump, args=(self.proc.stderr, self.stderr_lines, False),
                                        daemon=True)]
        for t in self._pumps:
            t.start()
        if not self._ready.wait(START_TIMEOUT):
            self.stop()
            raise AssertionError("server did not start in time: %s" % self.stderr_lines)
        return self.proc.poll() is None and "Press Ctrl+C to stop." in self.stdout_lines

    def start(self):
        """launch() with new ports when another process took them meanwhile."""
        for _ in range(5):
            if self.launch():
                return self
            self.wait_exit()
            if not any("cannot bind" in line for line in self.stderr_lines):
                break
            self.port = None
        raise AssertionError("server did not start: %s" % self.stderr_lines)

    def wait_for_stderr(self, predicate, timeout=REPLY_TIMEOUT):
        """True once a line of standard error satisfies `predicate`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(predicate(line) for line in list(self.stderr_lines)):
                return True
            time.sleep(0.02)
        return False

    @property
    def wire_port(self):
        return (self.port + 1) & 0xFFFF

    def wait_exit(self, timeout=START_TIMEOUT):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.stop()
            raise AssertionError("server did not exit in time")
        self._close_pipes()
        return code

    def _close_pipes(self):
        for t in self._pumps:
            t.join(10)
        self.proc.stdout.close()
        self.proc.stderr.close()

    def kill(self):
        if self.proc:
            bounded_child.end_group(self.proc)
            self._close_pipes()

    stop = kill

    def connect(self):
        return Client(self.wire_port)


def run_at_once(target, args_list, timeout=REPLY_TIMEOUT):
    """Runs target(*args) for each args on a thread of its own, all at once;
    returns the threads once each has ended or had `timeout` seconds (one
    still stuck then does not keep the test's process alive)."""
    threads = [threading.Thread(target=target, args=args, daemon=True) for args in args_list]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout)
    return threads


class Client:
    """One connection to the JSON protocol; the session's state lives here."""

    def __init__(self, port, **credentials):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=REPLY_TIMEOUT)
        self.credentials = credentials

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send_raw(self, data):
        self.sock.sendall(data)

    def reply(self):
        return json.loads(mq.read_frame(self.sock).decode("utf-8"))

    def request(self, payload):
        return mq.request(self.sock, payload)

    def query(self, sql, **overrides):
        req = dict(self.credentials)
        req.update(overrides)
        req["sql"] = sql
        return self.request(req)

    def ok(self, sql, **overrides):
        """The result of `sql`, failing the test on an error reply."""
        reply = self.query(sql, **overrides)
        if "error" in reply:
            raise AssertionError("%r failed: %s" % (sql, reply["error"]))
        return reply

    def closed_without_reply(self, data=b""):
        """Sends `data`; true when the server closes the connection and sends nothing."""
        try:
            self.sock.sendall(data)
        except (ConnectionResetError, BrokenPipeError):
            return True  # closed while the rest was still being sent
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True


class ServerTestCase(unittest.TestCase):
    """A temporary root per class, one server started by setUpClass."""

    server_env = {}

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="marlix_e2e_")
        cls.server = Server(cls.root, env=cls.server_env).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def client(self, **credentials):
        return Client(self.server.wire_port, **credentials)

    def sa(self):
        return self.client(username="sa", password=SA_PASSWORD)


AUTH_ENV = {"MARLIXSQL_TDS_PASSWORD": SA_PASSWORD, "MARLIXSQL_ADMIN_TOKEN": ADMIN_TOKEN,
            "MARLIXSQL_WIRE_TOKEN": WIRE_TOKEN}


def failing_calls_env(test, control, *lines):
    """The environment that preloads the failing-calls library with `control` holding `lines`."""
    library = os.environ.get("MARLIX_FAILING_CALLS_LIB")
    if library is None:
        test.skipTest("MARLIX_FAILING_CALLS_LIB does not name the failing-calls library")
    test.assertTrue(os.path.exists(library), library)
    with open(control, "w") as f:
        f.write("".join(line + "\n" for line in lines))
    return dict(LD_PRELOAD=library, MARLIX_FAILING_CALLS=control,
                # A sanitizer build wants its runtime first; the library goes before it.
                ASAN_OPTIONS=(os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":"))


class ServersPerTestCase(unittest.TestCase):
    """A temporary root per test; every server a test makes is stopped after it."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="marlix_e2e_")
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def server(self, **kw):
        s = Server(self.root, **kw)
        self.servers.append(s)
        return s


class StartupTest(ServersPerTestCase):
    """Banner, data directory, listeners and the exit statuses of a failed start."""

    def test_banner_data_directory_and_both_listeners(self):
        s = self.server(database="Sales", env={"MARLIXSQL_BIND_HOST": "   ",
                                               "MARLIXSQL_MEMORY_LIMIT_MB": "512"}).start()
        data_root = s.data_root
        self.assertEqual(s.stdout_lines, [
            "Starting MarlixSQL Server...",
            "Database: Sales",
            "Port: %d" % s.port,
            "Bind host: 127.0.0.1",
            "Data root: %s" % data_root,
            "Data directory: %s" % os.path.join(data_root, "Sales"),
            "Memory limit for statements: 512 MiB (MARLIXSQL_MEMORY_LIMIT_MB)",
            "Open files: %d" % resource.getrlimit(resource.RLIMIT_NOFILE)[1],
            "MarlixSQL TDS server listening on 127.0.0.1:%d" % s.port,
            "MarlixSQL wire server listening on 127.0.0.1:%d" % s.wire_port,
            "Press Ctrl+C to stop.",
        ])
        self.assertTrue(os.path.isdir(os.path.join(data_root, "Sales")))
        # No credentials at all: no users.json is written.
        self.assertFalse(os.path.exists(os.path.join(data_root, "users.json")))
        with s.connect() as c:
            self.assertEqual(c.ok(".use sales")["rows"], [["Sales"]])
        socket.create_connection(("127.0.0.1", s.port), timeout=10).close()
        self.assertEqual(s.stderr_lines, [])

    def test_failed_starts_and_their_exit_statuses(self):
        data_root = os.path.join(self.root, "data")

        def with_file_as_data_root():
            with open(data_root, "w") as f:
                f.write("not a directory")
            return "Failed to create data directory %s: " % os.path.join(data_root, "default")

        def with_malformed_users_json():
            os.makedirs(data_root)
            with open(os.path.join(data_root, "users.json"), "w") as f:
                f.write("{not json")
            return "Failed to open database"

        def with_port_taken(offset):
            def arrange():
                # A pair found free just now, so that the other port of the
                # pair is not held by a test running beside this one.
                self.port = free_port_pair()
                taken = self.port + offset
                self.blocker = socket.socket()
                self.blocker.bind(("127.0.0.1", taken))
                self.blocker.listen()
                return "Failed to start server: cannot bind 127.0.0.1:%d: " % taken
            return arrange

        cases = [
            ("data root is a file", with_file_as_data_root, 1),
            ("users.json malformed", with_malformed_users_json, 101),
            ("TDS port taken", with_port_taken(0), 1),
            ("only the wire port taken", with_port_taken(1), 1),
        ]
        for name, arrange, status in cases:
            with self.subTest(name):
                shutil.rmtree(data_root, ignore_errors=True)
                if os.path.isfile(data_root):
                    os.remove(data_root)
                self.port, self.blocker = None, None
                message = arrange()
                s = self.server(port=self.port or free_port_pair())
                launched = s.launch()
                self.assertFalse(launched)
                self.assertEqual(s.wait_exit(), status)
                self.assertTrue(any(line.startswith(message) for line in s.stderr_lines),
                                (message, s.stderr_lines))
                if status == 101:
                    self.assertTrue(any("login catalog deserialize" in line for line in s.stderr_lines))
                if self.blocker:
                    # The ports are bound before anything is made: the start
                    # leaves no data root behind.
                    self.assertFalse(os.path.exists(data_root))
                    self.assertTrue(any("Address already in use" in line for line in s.stderr_lines))
                    self.blocker.close()

    def test_a_start_up_name_outside_the_rules_creates_nothing(self):
        data_root = os.path.join(self.root, "data")
        for name in ("../escaped", "a/b", ".."):
            with self.subTest(name):
                s = self.server(database=name)
                self.assertFalse(s.launch())
                self.assertEqual(s.wait_exit(), 101)
                self.assertIn("Failed to open database: invalid database name '%s'" % name, s.stderr_lines)
                self.assertFalse(os.path.exists(data_root))
                self.assertFalse(os.path.exists(os.path.join(self.root, "escaped")))

    def test_a_failed_start_leaves_no_folder_it_made(self):
        data_root = os.path.join(self.root, "data")
        too_long = "n" * 300
        # The new default database's log cannot be synced.
        log_sync_fails = failing_calls_env(self, os.path.join(self.root, "failing_calls"),
                                           "fsync marlix.wal %d" % errno.EIO)
        cases = [
            # No file may grow: the first write, users.json for the bootstrap login, fails.
            ("no file may be written", dict(env=AUTH_ENV, file_size_limit=0),
             "Failed to open database: login catalog write: File too large"),
            ("a name longer than a folder name may be", dict(database=too_long),
             # A message quotes the first 100 bytes of a long name.
             "Failed to open database: invalid database name '%s...': longer than 255 bytes"
             % too_long[:100]),
            # users.json for the bootstrap login is written, the default database cannot be made.
            ("the default database cannot be made", dict(env=dict(AUTH_ENV, **log_sync_fails)),
             "Failed to open database: failed to create database 'default': "),
        ]
        for name, kw, message in cases:
            with self.subTest(name):
                shutil.rmtree(data_root, ignore_errors=True)
                s = self.server(**kw)
                self.assertFalse(s.launch())
                self.assertEqual(s.wait_exit(), 101)
                self.assertTrue(any(line.startswith(message) for line in s.stderr_lines), s.stderr_lines)
                self.assertFalse(os.path.exists(data_root))
                # A data root that was there keeps what it held, and gets nothing new.
                os.makedirs(os.path.join(data_root, "kept"))
                s = self.server(**kw)
                self.assertFalse(s.launch())
                self.assertEqual(s.wait_exit(), 101)
                self.assertEqual(os.listdir(data_root), ["kept"])

    def test_a_failed_start_leaves_the_login_file_as_it_was(self):
        first = self.server(env=AUTH_ENV).start()
        first.stop()
        users = os.path.join(first.data_root, "users.json")
        with open(users, "rb") as f:
            before = f.read()
        entries = sorted(os.listdir(first.data_root))
        # Another bootstrap login, and a new default database whose log cannot be synced.
        admin2 = dict(AUTH_ENV, MARLIXSQL_TDS_USER="admin2", MARLIXSQL_TDS_PASSWORD="Admin2#Pass1",
                      **failing_calls_env(self, os.path.join(self.root, "failing_calls"),
                                          "fsync marlix.wal %d" % errno.EIO))
        s = self.server(env=admin2, database="other")
        self.assertFalse(s.launch())
        self.assertEqual(s.wait_exit(), 101)
        self.assertTrue(any(line.startswith("Failed to open database: failed to create database 'other': ")
                            for line in s.stderr_lines), s.stderr_lines)
        with open(users, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(sorted(os.listdir(first.data_root)), entries)
        again = self.server(env=AUTH_ENV).start()
        with again.connect() as c:
            self.assertEqual(c.query(".health", username="admin2", password="Admin2#Pass1")["error"],
                             "invalid MarlixSQL username or password")
            self.assertEqual(c.ok(".health", username="sa", password=SA_PASSWORD)["rows"], [["ok"]])

    def test_warns_when_the_wire_protocol_is_reachable_beyond_loopback(self):
        s = self.server(env=dict(AUTH_ENV, MARLIXSQL_BIND_HOST="0.0.0.0")).start()
        self.assertIn("Bind host: 0.0.0.0", s.stdout_lines)
        self.assertTrue(s.wait_for_stderr(lambda line: line.startswith("warning:") and "TLS" in line),
                        s.stderr_lines)
        with s.connect() as c:
            self.assertEqual(c.ok(".health", username="sa", password=SA_PASSWORD)["rows"], [["ok"]])

    def test_an_open_server_refuses_peers_beyond_loopback_on_both_protocols(self):
        own = own_non_loopback_address()
        if own is None:
            self.skipTest("this machine has no non-loopback IPv4 address")
        s = self.server(env={"MARLIXSQL_BIND_HOST": "0.0.0.0"}).start()
        refused = ("authentication is not configured; without credentials the server serves only "
                   "a loopback address, not '%s'" % own)
        # Both protocols from the machine's own address (the traffic stays here).
        self.assertEqual(tds_sign_in_answer(own, s.port, "sa", "anything"), ("refused", refused))
        with socket.create_connection((own, s.wire_port), timeout=REPLY_TIMEOUT) as sock:
            self.assertEqual(mq.request(sock, {"sql": "CREATE DATABASE viajson"}), {"error": refused})
        log = os.path.join(s.data_root, "default", "audit.log")
        self.assertIn(["tds_login_failed", refused], [f[1:] for f in audit_lines(log)])
        # Loopback peers are served as before.
        self.assertEqual(tds_sign_in_answer("127.0.0.1", s.port, "sa", "anything")[0], "ok")
        with s.connect() as c:
            self.assertEqual(c.ok(".health")["rows"], [["ok"]])
        self.assertNotIn("viajson", os.listdir(s.data_root))

    def test_bootstrap_login_is_written_and_kept(self):
        s = self.server(env={"MARLIXSQL_TDS_PASSWORD": SA_PASSWORD, "MARLIXSQL_TDS_USER": "Boot"}).start()
        with open(os.path.join(s.data_root, "users.json")) as f:
            users = json.load(f)
        self.assertEqual([(u["username"], u["role"]) for u in users], [("Boot", "security_admin")])
        with s.connect() as c:
            self.assertEqual(c.ok(".health", username="boot", password=SA_PASSWORD)["rows"], [["ok"]])
            self.assertEqual(c.query(".health", username="Boot", password="wrong")["error"],
                             "invalid MarlixSQL username or password")
        s.stop()
        # A later start with another password keeps the stored one.
        s2 = self.server(env={"MARLIXSQL_TDS_PASSWORD": "Other#Password1", "MARLIXSQL_TDS_USER": "Boot"}).start()
        with s2.connect() as c:
            self.assertEqual(c.ok(".health", username="Boot", password=SA_PASSWORD)["rows"], [["ok"]])


class FrameTest(ServerTestCase):
    """The frame and the reply encoding, with authentication on."""

    server_env = AUTH_ENV

    def test_reply_is_compact_with_keys_in_byte_order(self):
        with self.sa() as c:
            c.send_raw(mq.encode_frame({"sql": "SELECT 1 AS b, NULL AS a, 'x\"\u00e9' AS c",
                                        "username": "sa", "password": SA_PASSWORD}))
            header = c.sock.recv(4, socket.MSG_WAITALL)
            (length,) = struct.unpack(">I", header)
            body = c.sock.recv(length, socket.MSG_WAITALL)
            self.assertEqual(body, '{"columns":["b","a","c"],"rows":[["1","","x\\"\u00e9"]],"rows_affected":0}'
                             .encode("utf-8"))

    def test_requests_that_are_not_a_json_object_with_sql(self):
        cases = [
            ("empty body", b"", "MarlixSQL credentials required; send JSON with sql, username, and password"),
            ("raw SQL", b"SELECT 1", "MarlixSQL credentials required; send JSON with sql, username, and password"),
            ("raw admin command", b"  .ADMIN.status",
             "MarlixSQL admin token required; send JSON with sql and admin_token"),
            ("a number", b"42", "missing SQL text"),
            ("SQL as a JSON string", b'"SELECT 1"', "missing SQL text"),
            ("sql not a string", b'{"sql": 1}', "missing SQL text"),
            ("sql only white space", b'{"sql": " \\t\\n"}', "missing SQL text"),
            # Not UTF-8, so no JSON: a raw request, refused as one.
            ("body not UTF-8", b'{"sql": "\xff"}',
             "MarlixSQL credentials required; send JSON with sql, username, and password"),
        ]
        with self.client() as c:
            for name, body, error in cases:
                with self.subTest(name):
                    c.send_raw(mq.encode_frame(body))
                    self.assertEqual(c.reply(), {"error": error})

    def test_frames_that_end_the_connection(self):
        cases = [
            ("length above the limit", struct.pack(">I", (1 << 28) + 1)),
        ]
        for name, data in cases:
            with self.subTest(name), self.client() as c:
                self.assertTrue(c.closed_without_reply(data))

    def test_frames_arriving_in_pieces_and_back_to_back(self):
        frame = mq.encode_frame({"sql": ".health", "username": "sa", "password": SA_PASSWORD})
        with self.sa() as c:
            for i in range(len(frame)):
                c.send_raw(frame[i:i + 1])
                time.sleep(0.002)
            self.assertEqual(c.reply()["rows"], [["ok"]])
            c.send_raw(frame * 3)
            for _ in range(3):
                self.assertEqual(c.reply()["rows"], [["ok"]])

    def test_a_frame_above_one_mebibyte_after_authentication(self):
        padding = "x" * (3 << 19)  # members other than the known ones are ignored
        with self.sa() as c:
            c.ok(".health")
            self.assertEqual(c.ok(".health", padding=padding)["rows"], [["ok"]])

    def test_an_oversized_first_request_is_answered_then_closed(self):
        insert = "INSERT INTO t VALUES ('%s')" % ("x" * (2 << 20))
        big = {"sql": insert, "username": "sa", "password": SA_PASSWORD}
        length = len(mq.encode_frame(big)) - 4

        def refusal(n):
            return {"error": "request of %d bytes is larger than 1048576 before authentication; "
                             "authenticate with a small request first" % n}

        # The whole request, as a one-shot client sends it.
        with self.client() as c:
            self.assertEqual(c.request(big), refusal(length))
            self.assertTrue(c.closed_without_reply())
        # Only the length field: the answer comes at once.
        with self.client() as c:
            c.send_raw(struct.pack(">I", (1 << 20) + 1))
            self.assertEqual(c.reply(), refusal((1 << 20) + 1))

    def test_the_client_program_signs_in_before_a_large_request(self):
        """Past 64 KiB the program asks ".health" first on the same connection,
        so that a request over the server's 1 MiB bound before sign-in runs;
        a refused sign-in is the answer."""
        large = "SELECT LEN('%s') AS n" % ("x" * (2 << 20))
        cases = [
            ("signed in", SA_PASSWORD, large, 0, "2097152", ""),
            ("past 64 KiB", SA_PASSWORD, "SELECT LEN('%s') AS n" % ("x" * (64 << 10)), 0, "65536", ""),
            ("refused sign-in", "Wrong#Pass1234", large, 1, "",
             "error: invalid MarlixSQL username or password"),
        ]
        for name, password, sql, status, out, err in cases:
            with self.subTest(name):
                run = subprocess.run([sys.executable, mq.__file__, "-p", str(self.server.wire_port), "-u", "sa",
                                      "-P", password], input=sql, capture_output=True, text=True,
                                     timeout=REPLY_TIMEOUT)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertIn(out, run.stdout)
                self.assertEqual(run.stderr.strip(), err)

    def test_the_client_program_waits_for_a_reply_as_long_as_asked(self):
        """No read time-out unless one is given: a long first request is not
        given up (and then undone by the server) after some fixed time."""
        for timeout in (None, 2.5):
            with self.subTest(timeout=timeout), mq.connect("127.0.0.1", self.server.wire_port, timeout) as sock:
                self.assertEqual(sock.gettimeout(), timeout)


def tds_message(msg_type, payload):
    """`payload` as TDS packets of `msg_type`, the last one marked end-of-message."""
    step = 4096 - 8
    chunks = [payload[i:i + step] for i in range(0, len(payload), step)] or [b""]
    out = bytearray()
    for i, chunk in enumerate(chunks):
        last = i == len(chunks) - 1
        out += struct.pack(">BBHHBB", msg_type, 1 if last else 0, 8 + len(chunk), 0, (i + 1) % 256, 0)
        out += chunk
    return bytes(out)


# A PRELOGIN with a VERSION option only: the client asks for no encryption.
PRELOGIN = bytes([0x00, 0, 6, 0, 6, 0xFF, 12, 0, 0, 0, 0, 0])


def login7(user, password, database=""):
    """A LOGIN7 payload with the fields the server reads (user, password, database)."""
    def scrambled(text):  # each byte's halves swapped, then XOR 0xA5
        return bytes((((b << 4) | (b >> 4)) & 0xFF) ^ 0xA5 for b in text.encode("utf-16-le"))

    head = bytearray(92)
    struct.pack_into("<I", head, 4, 0x74000004)
    data = bytearray()
    for offset_pos, raw in ((40, user.encode("utf-16-le", "surrogatepass")), (44, scrambled(password)),
                            (68, database.encode("utf-16-le"))):
        struct.pack_into("<HH", head, offset_pos, len(head) + len(data), len(raw) // 2)
        data += raw
    payload = head + data
    struct.pack_into("<I", payload, 0, len(payload))
    return bytes(payload)


def read_tds_message(sock):
    """The payload of the next TDS message, or None when the connection ends first."""
    def exactly(n):
        got = b""
        while len(got) < n:
            chunk = sock.recv(n - len(got))
            if not chunk:
                return None
            got += chunk
        return got

    payload = b""
    try:
        while True:
            header = exactly(8)
            if header is None:
                return None
            body = exactly(struct.unpack(">H", header[2:4])[0] - 8)
            if body is None:
                return None
            payload += body
            if header[1] & 1:
                return payload
    except (ConnectionResetError, socket.timeout):
        return None


def tds_sign_in(port, user, password, source=None):
    """"ok" when the login is acknowledged, "refused" on an error answer, "closed" without one
    (from the loopback address `source` when given)."""
    with socket.create_connection(("127.0.0.1", port), timeout=REPLY_TIMEOUT,
                                  source_address=(source, 0) if source else None) as sock:
        try:
            sock.sendall(tds_message(0x12, PRELOGIN))
            if read_tds_message(sock) is None:
                return "closed"
            sock.sendall(tds_message(0x10, login7(user, password)))
        except (ConnectionResetError, BrokenPipeError):
            return "closed"
        answer = read_tds_message(sock)
    if not answer:
        return "closed"
    return "refused" if answer[0] == 0xAA else "ok"


def tds_sign_in_answer(host, port, user, password):
    """("ok", None) when the login to `host` is acknowledged, ("refused", message) on an error
    answer, ("closed", None) without one."""
    with socket.create_connection((host, port), timeout=REPLY_TIMEOUT) as sock:
        sock.sendall(tds_message(0x12, PRELOGIN))
        if read_tds_message(sock) is None:
            return ("closed", None)
        sock.sendall(tds_message(0x10, login7(user, password)))
        answer = read_tds_message(sock)
    if not answer:
        return ("closed", None)
    if answer[0] != 0xAA:
        return ("ok", None)
    # ERROR: type, length, number, state, class, then the message's length in characters.
    length = struct.unpack("<H", answer[9:11])[0]
    return ("refused", answer[11:11 + 2 * length].decode("utf-16-le"))


def own_non_loopback_address():
    """An IPv4 address of this machine that is not loopback, or None. Connecting a UDP socket
    sends nothing: it only picks the address a route would use."""
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.connect(("198.51.100.1", 9))
            address = probe.getsockname()[0]
    except OSError:
        return None
    return None if address.startswith("127.") or address == "0.0.0.0" else address


def unescape_audit_field(field):
    """The text an audit field was escaped from (backslash escapes \\\\ \\t \\r \\n \\xNN)."""
    out = bytearray()
    raw = field.encode("utf-8")
    i = 0
    while i < len(raw):
        if raw[i] != 0x5C:
            out.append(raw[i])
            i += 1
            continue
        kind = chr(raw[i + 1])
        if kind == "x":
            out.append(int(raw[i + 2:i + 4].decode("ascii"), 16))
            i += 4
        else:
            out += {"\\": b"\\", "t": b"\t", "r": b"\r", "n": b"\n"}[kind]
            i += 2
    return out.decode("utf-8", "surrogateescape")


def audit_lines(path):
    """Every line of an audit log as its list of fields, unescaped."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    assert text.endswith("\n"), text[-200:]
    return [[unescape_audit_field(field) for field in line.split("\t")] for line in text[:-1].split("\n")]


class TdsSignInTest(ServerTestCase):
    """Limits on TDS connections that have not signed in, in the real program."""

    def tds(self):
        return socket.create_connection(("127.0.0.1", self.server.port), timeout=REPLY_TIMEOUT)

    @staticmethod
    def prelogin_answered(sock, payload=PRELOGIN):
        """Sends a PRELOGIN; true when an answer comes, false when the server closes."""
        try:
            sock.sendall(tds_message(0x12, payload))
        except (ConnectionResetError, BrokenPipeError):
            return False
        return read_tds_message(sock) is not None

    def test_prelogin_above_one_mebibyte_is_not_answered(self):
        for size, answered in ((1 << 20, True), ((1 << 20) + 1, False), (3 << 20, False)):
            with self.subTest(size=size), self.tds() as sock:
                self.assertEqual(self.prelogin_answered(sock, PRELOGIN + bytes(size - len(PRELOGIN))),
                                 answered)

    def resident_bytes(self):
        with open("/proc/%d/statm" % self.server.proc.pid) as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    @unittest.skipIf(SANITIZED, "the sanitizer's allocator keeps freed memory in quarantine")
    def test_memory_of_connections_that_never_sign_in_is_given_back(self):
        count = 48
        payload = PRELOGIN + bytes((1 << 20) - len(PRELOGIN))
        with self.tds() as warm:  # the first session's own allocations
            self.assertTrue(self.prelogin_answered(warm, payload))
        time.sleep(0.5)
        before = self.resident_bytes()
        socks = [self.tds() for _ in range(count)]
        for sock in socks:
            self.assertTrue(self.prelogin_answered(sock, payload))
        for sock in socks:
            sock.close()
        # The sessions end one by one; each gives back what the allocator kept.
        grown = None
        deadline = time.monotonic() + REPLY_TIMEOUT
        while time.monotonic() < deadline:
            grown = self.resident_bytes() - before
            if grown < (count << 20) // 2:
                break
            time.sleep(0.1)
        self.assertLess(grown, (count << 20) // 2)

    def test_a_newcomer_to_a_full_sign_in_bound_closes_a_silent_connection(self):
        held = [self.tds() for _ in range(128)]
        try:
            # Accepted in order: once the last one is answered, all hold a place.
            self.assertTrue(self.prelogin_answered(held[-1]))
            # The newcomer is served; the oldest of those that sent nothing made room.
            with self.tds() as newcomer:
                self.assertTrue(self.prelogin_answered(newcomer))
            oldest = held.pop(0)
            self.assertEqual(oldest.recv(1), b"")
            oldest.close()
            # The one that is talking keeps its place while silent ones remain.
            talking = held.pop()
            # Three more stay: whether or not the newcomer's place is free yet,
            # at least the two oldest silent ones give way, never the talking one.
            # (A silent one left in place is closed only at the sign-in deadline,
            # which the talking connection must not be made to wait for.)
            for _ in range(3):
                held.append(self.tds())
                self.assertTrue(self.prelogin_answered(held[-1]))
            self.assertEqual([sock.recv(1) for sock in held[:2]], [b""] * 2)
            talking.sendall(tds_message(0x10, login7("sa", "")))
            self.assertIsNotNone(read_tds_message(talking))
            talking.close()
            # The JSON port has its own limits and is not held up.
            with self.client() as c:
                self.assertEqual(c.ok(".health")["rows"], [["ok"]])
        finally:
            for sock in held:
                sock.close()


class UnsignedPeerTest(ServerTestCase):
    """Peers that have not signed in: they keep nobody out, and their audit lines are bounded and escaped."""

    server_env = AUTH_ENV

    def test_sign_ins_succeed_while_idle_connections_are_renewed(self):
        stop = threading.Event()
        renewed = threading.Event()

        def idle_peers():
            # More idle connections than the bound, all opened again and again.
            held = []
            while not stop.is_set():
                fresh = []
                for _ in range(130):
                    try:
                        fresh.append(socket.create_connection(("127.0.0.1", self.server.port), timeout=REPLY_TIMEOUT))
                    except OSError:
                        pass
                for sock in held:
                    sock.close()
                held = fresh
                renewed.set()
                stop.wait(0.05)
            for sock in held:
                sock.close()

        peers = threading.Thread(target=idle_peers, daemon=True)
        peers.start()
        try:
            self.assertTrue(renewed.wait(REPLY_TIMEOUT))
            results = [tds_sign_in(self.server.port, "sa", SA_PASSWORD) for _ in range(25)]
        finally:
            stop.set()
            peers.join(REPLY_TIMEOUT)
        self.assertEqual(results, ["ok"] * len(results))

    def test_audit_lines_of_failed_sign_ins(self):
        forged = "evil\n2026-01-01T00:00:00+00:00\ttds_login_ok\tsa"
        cases = [
            # name, user name sent, the detail read back
            ("a very long name", "n" * 30000, "n" * 128 + "... [cut from 30000 characters]"),
            ("a forged line", forged, forged),
            ("controls and backslashes", "a\rb\x1b[2J\\t\x00\x85\x7f", "a\rb\x1b[2J\\t\x00\x85\x7f"),
            ("long and forged", forged * 100, (forged * 100)[:128] + "... [cut from %d characters]" % (len(forged) * 100)),
        ]
        log = os.path.join(self.server.data_root, "default", "audit.log")
        for name, user, detail in cases:
            with self.subTest(name):
                self.assertEqual(tds_sign_in(self.server.port, user, "wrong"), "refused")
                with open(log, "rb") as f:
                    last = f.read().rstrip(b"\n").split(b"\n")[-1]
                self.assertLess(len(last), 1000)
                self.assertNotIn(b"\r", last)
                fields = audit_lines(log)[-1]
                self.assertEqual(fields[1:], ["tds_login_failed", detail])
        # A JSON request's text with a carriage return stays on its line as well.
        with self.sa() as c:
            c.ok("SELECT 1 AS a\r\n,\t2 AS b -- \\ note")
        fields = audit_lines(log)[-1]
        self.assertEqual(fields[1:], ["wire_query_ok", "SELECT 1 AS a\r\n,\t2 AS b -- \\ note"])
        self.assertTrue(all(len(f) == 3 for f in audit_lines(log)))


class OpenFilesTest(ServersPerTestCase):
    """The limit of open files: raised at start, and a listener that runs out of descriptors keeps serving."""

    def test_the_soft_limit_is_raised_to_the_hard_limit(self):
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        s = self.server(open_files=(min(1024, hard), hard)).start()
        with open("/proc/%d/limits" % s.proc.pid) as f:
            row = next(line for line in f if line.startswith("Max open files"))
        self.assertEqual(row.split()[3:5], [str(hard), str(hard)])
        self.assertIn("Open files: %d" % hard, s.stdout_lines)

    @unittest.skipIf(SANITIZED, "with no descriptor left the sanitizers' own checks fail (they need a pipe)")
    def test_a_listener_out_of_descriptors_serves_its_sessions_and_says_so_once(self):
        s = self.server(open_files=(64, 64)).start()
        self.assertIn("Open files: 64", s.stdout_lines)
        said = "wire listener on port %d cannot accept connections for now: Too many open files" % s.wire_port
        held = [s.connect() for _ in range(100)]
        try:
            self.assertTrue(s.wait_for_stderr(lambda line: line.startswith(said)), s.stderr_lines)
            # The sessions it has go on while accepts keep failing.
            for c in held[:3]:
                self.assertEqual(c.ok(".health")["rows"], [["ok"]])
        finally:
            for c in held:
                c.close()
        reply = None
        deadline = time.monotonic() + REPLY_TIMEOUT
        while reply is None and time.monotonic() < deadline:
            try:
                with s.connect() as c:
                    reply = c.ok(".health")
            except (OSError, ValueError):
                time.sleep(0.1)
        self.assertEqual(reply["rows"], [["ok"]])
        self.assertEqual(sum(line.startswith(said) for line in s.stderr_lines), 1, s.stderr_lines)


def tds_sign_in_from(source, port, user, password):
    """tds_sign_in from the loopback address `source`."""
    return tds_sign_in(port, user, password, source)


def voluntary_switches(pid):
    """Each thread's name and count of voluntary context switches."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                fields = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
        except OSError:
            continue  # a thread that ended meanwhile
        out[tid] = (fields.get("Name", ""), int(fields.get("voluntary_ctxt_switches", "0")))
    return out


class UnsignedJsonPeerTest(ServersPerTestCase):
    """JSON connections that have not authenticated are bounded like TDS ones: idle sockets keep nobody out."""

    PLACES = 128

    def sa_health(self, s):
        with Client(s.wire_port, username="sa", password=SA_PASSWORD) as c:
            return c.ok(".health")["rows"]

    def test_a_newcomer_to_full_places_closes_the_longest_idle(self):
        s = self.server(env=AUTH_ENV).start()
        opened = time.monotonic()  # before the server accepted any of them
        held = [socket.create_connection(("127.0.0.1", s.wire_port), timeout=REPLY_TIMEOUT)
                for _ in range(self.PLACES)]
        try:
            # One that has sent a request stays while silent ones remain.
            talking = Client.__new__(Client)
            talking.sock, talking.credentials = held.pop(), {}
            held.append(talking.sock)
            self.assertIn("error", talking.query("SELECT 1"))
            held.append(socket.create_connection(("127.0.0.1", s.wire_port), timeout=REPLY_TIMEOUT))
            time.sleep(0.2)  # every one of them accepted
            self.assertEqual(self.sa_health(s), [["ok"]])
            self.assertEqual(tds_sign_in(s.port, "sa", SA_PASSWORD), "ok")
            # The newcomers took the places of the oldest silent ones, at once:
            # closed before their time to sign in could have run out.
            for sock in held[:2]:
                sock.settimeout(max(opened + SIGN_IN_TIME_LIMIT - time.monotonic(), 0.001))
            self.assertEqual([sock.recv(1) for sock in held[:2]], [b"", b""])
            self.assertEqual(talking.ok(".health", username="sa", password=SA_PASSWORD)["rows"], [["ok"]])
        finally:
            for sock in held:
                sock.close()

    def test_prompt_sign_ins_succeed_among_idle_sockets_under_a_low_open_file_limit(self):
        idle_count = 1100
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < idle_count + 200:
            self.skipTest("this process may not hold %d sockets" % idle_count)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard if hard != resource.RLIM_INFINITY else 65536, hard))
        try:
            s = self.server(env=AUTH_ENV).start()
            resource.prlimit(s.proc.pid, resource.RLIMIT_NOFILE, (1024, 1024))
            stop = threading.Event()
            filled = threading.Event()

            def idle_peers():
                # 1,100 idle sockets, the oldest closed and opened again in turn.
                held = []
                while not stop.is_set():
                    try:
                        held.append(socket.create_connection(("127.0.0.1", s.wire_port), timeout=REPLY_TIMEOUT))
                    except OSError:
                        pass
                    if len(held) > idle_count:
                        held.pop(0).close()
                        filled.set()
                for sock in held:
                    sock.close()

            peers = threading.Thread(target=idle_peers, daemon=True)
            peers.start()
            try:
                self.assertTrue(filled.wait(REPLY_TIMEOUT))
                for _ in range(10):
                    started = time.monotonic()
                    self.assertEqual(tds_sign_in(s.port, "sa", SA_PASSWORD), "ok")
                    self.assertEqual(self.sa_health(s), [["ok"]])
                    # Not left to wait for an idle socket's time to sign in to run out.
                    self.assertLess(time.monotonic() - started, SIGN_IN_TIME_LIMIT)
                    # Two places per place of each gate at most, whatever the peers hold.
                    self.assertLess(len(os.listdir("/proc/%d/task" % s.proc.pid)), 4 * self.PLACES + 50)
                    self.assertLess(len(os.listdir("/proc/%d/fd" % s.proc.pid)), 4 * self.PLACES + 100)
            finally:
                stop.set()
                peers.join(REPLY_TIMEOUT)
            # No run out of descriptors on either listener.
            self.assertFalse(any("cannot accept" in line for line in s.stderr_lines), s.stderr_lines)
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


class SignInFloodTest(ServerTestCase):
    """A flood of failed sign-ins from one address adds a bounded few lines a second, every failure counted."""

    server_env = AUTH_ENV

    def test_a_flood_from_one_address_is_counted_in_few_lines(self):
        log = os.path.join(self.server.data_root, "default", "audit.log")
        flooder = "f" * 200
        self.assertEqual(tds_sign_in(self.server.port, "warm", "up"), "refused")
        time.sleep(1.2)  # the warm-up's window is over
        size_before = os.path.getsize(log)
        lines_before = len(audit_lines(log))
        stop = threading.Event()
        answers = []

        def flood():
            while not stop.is_set():
                answers.append(tds_sign_in_from("127.0.0.1", self.server.port, flooder, "wrong"))

        def json_flood():
            # Refused JSON requests from the same address share its bound.
            with self.client(username=flooder, password="wrong") as c:
                while not stop.is_set():
                    answers.append(c.query("SELECT 1").get("error"))

        threads = ([threading.Thread(target=flood, daemon=True) for _ in range(16)]
                   + [threading.Thread(target=json_flood, daemon=True) for _ in range(4)])
        started = time.monotonic()
        for t in threads:
            t.start()
        try:
            # Another address signs in, and its failure has a line of its own.
            time.sleep(0.5)
            self.assertEqual(tds_sign_in_from("127.0.0.2", self.server.port, "sa", SA_PASSWORD), "ok")
            self.assertEqual(tds_sign_in_from("127.0.0.2", self.server.port, "other", "wrong"), "refused")
            # Three seconds of flood at least, and as long as a slow machine
            # needs for more failures than the lines the bound allows.
            deadline = started + REPLY_TIMEOUT
            while (time.monotonic() - started < 3.0 or len(answers) <= 60) and time.monotonic() < deadline:
                time.sleep(0.1)
        finally:
            stop.set()
            for t in threads:
                t.join(REPLY_TIMEOUT)
        seconds = time.monotonic() - started
        total = len(answers)
        self.assertEqual(set(answers), {"refused", "invalid MarlixSQL username or password"})
        self.assertGreater(total, 60)

        def written():
            one_by_one, counted = 0, 0
            for fields in audit_lines(log)[lines_before:]:
                if fields[1:] in (["tds_login_failed", flooder[:128] + "... [cut from 200 characters]"],
                                  ["wire_auth_failed", "invalid MarlixSQL username or password"]):
                    one_by_one += 1
                elif fields[1] == "failed_sign_ins" and fields[2].startswith("127.0.0.1: "):
                    counted += int(fields[2].split()[1])
            return one_by_one, counted

        deadline = time.monotonic() + REPLY_TIMEOUT
        while sum(written()) < total and time.monotonic() < deadline:
            time.sleep(0.1)
        one_by_one, counted = written()
        self.assertEqual(one_by_one + counted, total)
        self.assertLessEqual(one_by_one, 5 * (seconds + 2))
        self.assertLess(os.path.getsize(log) - size_before, 2500 * (seconds + 2))
        self.assertIn(["tds_login_failed", "other"], [f[1:] for f in audit_lines(log)[lines_before:]])


class IdleServerTest(ServerTestCase):
    """An idle server sleeps: no thread wakes up periodically, whatever connections wait."""

    def test_no_thread_wakes_while_nothing_happens(self):
        with self.client() as c:  # every thread that serving starts, started
            self.assertEqual(c.ok(".health")["rows"], [["ok"]])
        self.assertEqual(tds_sign_in(self.server.port, "sa", ""), "ok")
        # Signed-in sessions of both protocols and connections still signing
        # in on both ports, all idle.
        json_session = self.client()
        self.assertEqual(json_session.ok(".health")["rows"], [["ok"]])
        tds_session = TdsClient(self.server.port, "sa", "")
        waiting = [socket.create_connection(("127.0.0.1", port), timeout=REPLY_TIMEOUT)
                   for port in (self.server.port, self.server.wire_port)]
        # A thread that wakes on a timer wakes in every window of two
        # seconds; one still ending what the sessions before left may take a
        # while on a busy machine, so the quiet window may be any of several.
        windows = []
        try:
            for _ in range(10):
                before = voluntary_switches(self.server.proc.pid)
                time.sleep(2.0)
                after = voluntary_switches(self.server.proc.pid)
                windows.append({before[tid][0]: after[tid][1] - before[tid][1]
                                for tid in before if tid in after and after[tid][1] > before[tid][1]})
                if sum(windows[-1].values()) <= 4:
                    break
        finally:
            for sock in waiting:
                sock.close()
            json_session.close()
            tds_session.close()
        self.assertLessEqual(sum(windows[-1].values()), 4, windows)


class AuthenticationTest(ServerTestCase):
    """Who may do what: credentials, tokens, the admin plane and login roles."""

    server_env = AUTH_ENV
    READER_PASSWORD = "Reader#Pass12"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with Client(cls.server.wire_port, username="sa", password=SA_PASSWORD) as c:
            c.ok("CREATE LOGIN reader WITH PASSWORD = '%s'" % cls.READER_PASSWORD)
            c.ok("ALTER LOGIN reader ROLE = 'read_only'")
            c.ok("CREATE LOGIN dev WITH PASSWORD = 'Developer#Pass1'")
            c.ok("CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(20))")

    def test_refusals_and_admissions(self):
        sa = {"username": "sa", "password": SA_PASSWORD}
        bad_login = "invalid MarlixSQL username or password"
        cases = [
            # (name, request members, expected error or None for success)
            ("sa with its password", dict(sa), None),
            ("sa in other letter case", {"username": "SA", "password": SA_PASSWORD}, None),
            ("wrong password", {"username": "sa", "password": "nope"}, bad_login),
            ("unknown login", {"username": "ghost", "password": SA_PASSWORD}, bad_login),
            ("no credentials", {}, bad_login),
            ("wire token alone", {"token": WIRE_TOKEN}, None),
            ("wrong wire token", {"token": "wrong"}, bad_login),
            ("admin command without admin token", dict(sa, sql=".admin.status"), "invalid MarlixSQL admin token"),
            ("admin command with wrong admin token", dict(sa, sql=".admin.status", admin_token="x"),
             "invalid MarlixSQL admin token"),
            ("word that begins .admin", dict(sa, sql="  .Administrator", admin_token="x"),
             "invalid MarlixSQL admin token"),
            ("admin token but wrong password", {"username": "sa", "password": "nope", "sql": ".admin.status",
                                                "admin_token": ADMIN_TOKEN}, bad_login),
            ("admin command with admin token", dict(sa, sql=".admin.security_audit", admin_token=ADMIN_TOKEN),
             None),
            ("token alone may not manage databases", {"token": WIRE_TOKEN, "sql": "CREATE DATABASE other"},
             "database management requires sa, security_admin, or admin-token authorization; "
             "a request let in by the wire token alone acts as no login"),
            ("token alone may not manage logins",
             {"token": WIRE_TOKEN, "username": "dev", "sql": "DROP LOGIN reader"},
             "login management requires sa or admin-token authorization; 'dev' did not sign in with "
             "the password given, and a request let in by the wire token alone acts as no login"),
            ("developer may not manage logins",
             {"username": "dev", "password": "Developer#Pass1", "sql": "DROP LOGIN reader"},
             "login management requires sa or admin-token authorization; authenticated user 'dev' is not authorized"),
            ("read-only login reads", {"username": "reader", "password": self.READER_PASSWORD,
                                       "sql": "SELECT COUNT(*) FROM items"}, None),
            ("read-only login uses a dot-command", {"username": "reader", "password": self.READER_PASSWORD,
                                                    "sql": ".users"}, None),
            ("read-only login writes", {"username": "reader", "password": self.READER_PASSWORD,
                                        "sql": "INSERT INTO items VALUES (1, 'a')"},
             "permission denied; login 'reader' has read_only role"),
            ("read-only login sends what does not parse", {"username": "reader", "password": self.READER_PASSWORD,
                                                           "sql": "SELEKT nothing"},
             "permission denied; login 'reader' has read_only role"),
        ]
        with self.client() as c:
            for name, members, error in cases:
                with self.subTest(name):
                    req = {"sql": ".health"}
                    req.update(members)
                    reply = c.request(req)
                    if error is None:
                        self.assertNotIn("error", reply)
                    else:
                        self.assertEqual(reply, {"error": error})
        # Refusals are audited in the current database.
        with open(os.path.join(self.server.data_root, "default", "audit.log")) as f:
            events = [line.split("\t")[1] for line in f if "\t" in line]
        self.assertIn("wire_auth_failed", events)
        self.assertIn("wire_query_error", events)
        self.assertIn("wire_query_ok", events)


class SecurityCommandTest(ServerTestCase):
    """Security commands land on exactly the login and object they name."""

    server_env = AUTH_ENV
    PASSWORDS = {"bob": "Bob#Password1", "bob]": "Bob#Password2"}

    def test_rights_land_on_exactly_the_named_login_and_object(self):
        with self.sa() as c:
            c.ok("CREATE LOGIN bob WITH PASSWORD = '%s'" % self.PASSWORDS["bob"])
            c.ok("CREATE LOGIN [bob]]] WITH PASSWORD = '%s'" % self.PASSWORDS["bob]"])
            c.ok("CREATE TABLE t (n INT)")
            c.ok("CREATE TABLE [t]]] (n INT)")
            self.assertEqual(c.ok("GRANT INSERT ON [t]]] TO [bob]]]")["rows_affected"], 1)
            c.ok("ALTER DATABASE [default] ROLE 'db_datareader' FOR LOGIN [bob]]]")
            self.assertEqual(c.ok(".object_permissions")["rows"], [["default", "bob]", "t]", "INSERT", "GRANT"]])
            self.assertEqual(c.ok(".database_roles")["rows"], [["default", "bob]", "db_datareader"]])
            # An unterminated name is no command: it goes on as SQL and fails there.
            self.assertIn("error", c.query("GRANT INSERT ON [t]] TO bob"))
            self.assertEqual(len(c.ok(".object_permissions")["rows"]), 1)

        denied = "permission denied; login '%s' lacks INSERT on %s"
        cases = [
            ("bob]", "INSERT INTO [t]]] VALUES (1)", None),
            ("bob]", "INSERT INTO t VALUES (1)", denied % ("bob]", "t")),
            ("bob", "INSERT INTO [t]]] VALUES (1)", denied % ("bob", "t]")),
            ("bob", "INSERT INTO t VALUES (1)", denied % ("bob", "t")),
        ]
        for login, sql, error in cases:
            with self.subTest(login=login, sql=sql), self.client(username=login,
                                                                 password=self.PASSWORDS[login]) as c:
                reply = c.query(sql)
                if error is None:
                    self.assertEqual(reply["rows_affected"], 1, reply)
                else:
                    self.assertEqual(reply, {"error": error})
        with self.sa() as c:
            self.assertEqual(c.ok("SELECT COUNT(*) AS n FROM [t]]]")["rows"], [["1"]])
            self.assertEqual(c.ok("SELECT COUNT(*) AS n FROM t")["rows"], [["0"]])
            self.assertEqual([row[0] for row in c.ok(".columns [t]]]")["rows"]], ["n"])


class OpenServerTest(ServerTestCase):
    """A server without any credentials admits local requests, raw SQL too."""

    def test_raw_sql_and_json_requests(self):
        with self.client() as c:
            c.send_raw(mq.encode_frame(b"SELECT 7 AS seven"))
            self.assertEqual(c.reply(), {"columns": ["seven"], "rows": [["7"]], "rows_affected": 0})
            c.send_raw(mq.encode_frame(b""))
            self.assertEqual(c.reply(), {"columns": [], "rows": [], "rows_affected": 0})
            c.send_raw(mq.encode_frame(b".admin.status"))
            self.assertEqual(c.reply(), {"error": "MarlixSQL admin token required; send JSON with sql and admin_token"})
            self.assertEqual(c.query(".admin.status"), {"error": "MarlixSQL admin control plane is disabled"})
            self.assertEqual(c.ok(".health")["rows"], [["ok"]])
        # The client program's sign-in needs no credentials here either.
        run = subprocess.run([sys.executable, mq.__file__, "-p", str(self.server.wire_port)],
                             input="SELECT LEN('%s') AS n" % ("x" * (2 << 20)), capture_output=True,
                             text=True, timeout=REPLY_TIMEOUT)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("2097152", run.stdout)

    def test_text_that_is_not_utf8_is_answered_and_audited(self):
        """Raw or shaped as JSON, bytes that are not UTF-8 get the same lex
        error on the same connection, and an audit line with it."""
        error = "lex error at 1:%d: the text is not valid UTF-8 (byte 0xFF)"
        cases = [
            (b"SELECT 'a\xff' AS x", error % 10, "SELECT '***' AS x"),
            (b'{"sql":"SELECT \'a\xff\' AS x"}', error % 18, "{***"),
        ]
        log = os.path.join(self.server.data_root, "default", "audit.log")
        with self.client() as c:
            for body, message, logged in cases:
                with self.subTest(body):
                    c.send_raw(mq.encode_frame(body))
                    self.assertEqual(c.reply(), {"error": message})
                    self.assertIn(["wire_query_error", logged + " | " + message],
                                  [line[1:] for line in audit_lines(log)])
            self.assertEqual(c.ok("SELECT 1 AS x")["rows"], [["1"]])

    def test_what_an_open_server_allows(self):
        management = ("database management requires sa, security_admin, or admin-token authorization; "
                      "authenticated user '' is not authorized")
        with self.client() as c:
            c.ok("CREATE TABLE open_t (n INT)")
            self.assertEqual(c.ok("INSERT INTO open_t VALUES (1)")["rows_affected"], 1)
            self.assertEqual(c.query("CREATE DATABASE sales"), {"error": management})
        with self.client(username="sa") as c:
            self.assertEqual(c.ok("CREATE DATABASE sales")["rows_affected"], 1)

    def test_system_functions_are_never_variables(self):
        with self.client() as c:
            c.ok("CREATE TABLE one (n INT); INSERT INTO one VALUES (1)")
            version = dict(c.ok(".status")["rows"])["engine_version"]
            cases = [
                ("SELECT @@VERSION AS r", [["MarlixSQL " + version]]),
                ("SELECT @@VERSION AS r FROM one", [["MarlixSQL " + version]]),
                ("SELECT @@ROWCOUNT AS a, @@ERROR AS b, @@TRANCOUNT AS c", [["0", "0", "1"]]),
                ("SELECT @@TRANCOUNT AS r FROM one", [["1"]]),
            ]
            for sql, rows in cases:
                with self.subTest(sql):
                    self.assertEqual(c.ok(sql)["rows"], rows)
            for sql in ("SELECT @@nosuch AS r", "SELECT @@nosuch AS r FROM one"):
                with self.subTest(sql):
                    self.assertEqual(c.query(sql), {"error": "unknown function '@@NOSUCH'"})


class DotCommandsAndBatchesTest(ServerTestCase):
    """Dot-commands, batches, transactions and the end-of-batch rollback."""

    server_env = AUTH_ENV

    def count(self, c, table, where=""):
        return int(c.ok("SELECT COUNT(*) AS n FROM %s %s" % (table, where))["rows"][0][0])

    def test_dot_commands(self):
        with self.sa() as c:
            self.assertEqual(c.ok(".health"), {"columns": ["status"], "rows": [["ok"]], "rows_affected": 0})
            self.assertEqual(c.ok(" \t.HEALTH\n")["rows"], [["ok"]])
            self.assertEqual(c.ok("CREATE DATABASE Reports")["rows_affected"], 1)
            self.assertEqual(c.ok("  .USE reports  ")["rows"], [["Reports"]])
            c.ok("CREATE TABLE r1 (id INT)")
            self.assertEqual(c.query(".use nowhere"), {"error": "database 'nowhere' does not exist"})
            self.assertEqual([row[:2] for row in c.ok(".users")["rows"]], [["sa", "security_admin"]])
            # The session keeps its database; a new connection starts in the default one.
            self.assertEqual(c.ok("SELECT COUNT(*) AS n FROM r1")["rows"], [["0"]])
        with self.sa() as c:
            self.assertIn("error", c.query("SELECT COUNT(*) AS n FROM r1"))
            c.ok("USE reports")
            self.assertEqual(c.ok("SELECT COUNT(*) AS n FROM r1")["rows"], [["0"]])

    def test_batches_and_transactions(self):
        with self.sa() as c:
            c.ok("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20)); CREATE INDEX t_v ON t (v)")
            self.assertEqual(c.ok("INSERT INTO t VALUES (1, 'one'), (2, NULL)")["rows_affected"], 2)
            self.assertEqual(c.ok("SELECT id, v FROM t ORDER BY id"),
                             {"columns": ["id", "v"], "rows": [["1", "one"], ["2", ""]], "rows_affected": 0})
            c.ok("BEGIN TRANSACTION; INSERT INTO t VALUES (3, 'three'); COMMIT")
            self.assertEqual(self.count(c, "t"), 3)

            # A failing statement ends the batch; what ran before it stays.
            reply = c.query("INSERT INTO t VALUES (4, 'four'); SELECT * FROM missing; INSERT INTO t VALUES (5, 'x')")
            self.assertIn("error", reply)
            self.assertEqual(self.count(c, "t"), 4)
            c.ok("CREATE DATABASE elsewhere")
            self.assertEqual(c.query("BEGIN TRANSACTION; USE elsewhere"),
                             {"error": "USE is not allowed inside an active transaction"})

    def test_open_transaction_is_rolled_back_at_end_of_batch(self):
        rolled_back = {"error": "open transaction rolled back at end of batch"}
        with self.sa() as c:
            c.ok("CREATE TABLE e (id INT PRIMARY KEY, v VARCHAR(20)); CREATE INDEX e_v ON e (v)")
            c.ok("INSERT INTO e VALUES (1, 'kept')")
            self.assertEqual(c.query("BEGIN TRANSACTION; INSERT INTO e VALUES (2, 'ghost'); "
                                     "UPDATE e SET v = 'changed' WHERE id = 1"), rolled_back)
            self.assertEqual(c.ok("SELECT id, v FROM e ORDER BY id")["rows"], [["1", "kept"]])
            # The index no longer holds the undone rows.
            self.assertEqual(c.ok("SELECT id FROM e WHERE v = 'ghost'")["rows"], [])
            self.assertEqual(c.ok("SELECT id FROM e WHERE v = 'kept'")["rows"], [["1"]])
            # Definitions made inside the transaction are undone with it.
            self.assertEqual(c.query("BEGIN TRANSACTION; CREATE TABLE gone (a INT)"), rolled_back)
            self.assertIn("error", c.query("SELECT * FROM gone"))
            # The next request starts without a transaction.
            c.ok("INSERT INTO e VALUES (3, 'after')")
            self.assertEqual(self.count(c, "e"), 2)

    def test_tds_batches_without_text_are_answered(self):
        """An SQL batch with no text gets an error, and the session serves the next one."""
        cases = [
            ("empty payload", b""),
            ("headers as long as the payload", struct.pack("<I", 13) + b"SELECT 12"),
            ("headers alone", TdsClient.ALL_HEADERS),
        ]
        t = TdsClient(self.server.port, "sa", SA_PASSWORD)
        try:
            for name, payload in cases:
                with self.subTest(name):
                    t.sock.sendall(tds_message(0x01, payload))
                    answer = t.read_message()
                    self.assertEqual(answer[:1], b"\xaa", answer)
                    self.assertTrue(TdsClient.says(answer, "missing SQL text"), answer)
                    self.assertTrue(TdsClient.says(t.batch("SELECT 1 AS one"), "one"))
        finally:
            t.close()


class ConcurrentClientsTest(ServerTestCase):
    """Several sessions at once, each with its own current database."""

    server_env = AUTH_ENV
    CLIENTS = 6
    ROWS_EACH = 20

    def test_concurrent_sessions(self):
        with self.sa() as c:
            c.ok("CREATE DATABASE side")
            c.ok("CREATE TABLE shared (id INT PRIMARY KEY, who INT)")
            c.ok(".use side")
            c.ok("CREATE TABLE shared (id INT PRIMARY KEY, who INT)")
        failures = []

        def run(n):
            try:
                with self.sa() as c:
                    if n % 2:
                        c.ok(".use side")
                    for i in range(self.ROWS_EACH):
                        row_id = n * 1000 + i
                        if i % 5 == 0:
                            c.ok("BEGIN TRANSACTION; INSERT INTO shared VALUES (%d, %d); COMMIT" % (row_id, n))
                        else:
                            c.ok("INSERT INTO shared VALUES (%d, %d)" % (row_id, n))
                        c.ok("SELECT COUNT(*) AS n FROM shared WHERE who = %d" % n)
            except Exception as e:  # reported by the main thread
                failures.append("client %d: %r" % (n, e))

        threads = run_at_once(run, [(n,) for n in range(self.CLIENTS)], REPLY_TIMEOUT * 2)
        self.assertFalse(any(t.is_alive() for t in threads), "clients did not finish in time")
        self.assertEqual(failures, [])
        with self.sa() as c:
            rows = c.ok("SELECT who, COUNT(*) AS n FROM shared GROUP BY who ORDER BY who")["rows"]
            self.assertEqual(rows, [[str(n), str(self.ROWS_EACH)] for n in range(0, self.CLIENTS, 2)])
            c.ok(".use side")
            rows = c.ok("SELECT who, COUNT(*) AS n FROM shared GROUP BY who ORDER BY who")["rows"]
            self.assertEqual(rows, [[str(n), str(self.ROWS_EACH)] for n in range(1, self.CLIENTS, 2)])


class TdsClient:
    """A signed-in TDS connection in clear: SQL batches, transaction-manager
    requests and attentions, each answer as its raw token bytes."""

    def __init__(self, port, user, password):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=REPLY_TIMEOUT)
        self.sock.sendall(tds_message(0x12, PRELOGIN))
        self.read_message()
        self.sock.sendall(tds_message(0x10, self.login7(user, password)))
        answer = self.read_message()
        if answer[:1] == b"\xaa":
            raise AssertionError("TDS sign-in of %s refused" % user)

    @staticmethod
    def login7(user, password):
        fixed = bytearray(94)
        data = bytearray()
        for offset_pos, raw in ((40, user.encode("utf-16-le")),
                                (44, bytes((((b << 4) | (b >> 4)) & 0xFF) ^ 0xA5
                                           for b in password.encode("utf-16-le")))):
            struct.pack_into("<HH", fixed, offset_pos, len(fixed) + len(data), len(raw) // 2)
            data += raw
        return bytes(fixed + data)

    # The ALL_HEADERS block: one transaction descriptor header.
    ALL_HEADERS = struct.pack("<IIH8sI", 22, 18, 2, bytes(8), 1)

    def read_message(self):
        """The payload of the next message; b"" when the server closed the connection."""
        payload = bytearray()
        while True:
            header = self._read(8)
            if len(header) < 8:
                return b""
            length = struct.unpack(">H", header[2:4])[0]
            payload += self._read(length - 8)
            if header[1] & 0x01:
                return bytes(payload)

    def _read(self, n):
        data = bytearray()
        while len(data) < n:
            try:
                chunk = self.sock.recv(n - len(data))
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                break
            data += chunk
        return bytes(data)

    def send_batch(self, sql):
        self.sock.sendall(tds_message(0x01, self.ALL_HEADERS + sql.encode("utf-16-le")))

    def batch(self, sql):
        self.send_batch(sql)
        return self.read_message()

    def begin_transaction(self):
        self.sock.sendall(tds_message(0x0E, self.ALL_HEADERS + struct.pack("<H", 5) + b"\x00\x00"))
        return self.read_message()

    def attention(self):
        self.sock.sendall(tds_message(0x06, b""))

    def close(self):
        self.sock.close()

    @staticmethod
    def says(answer, text):
        return text.encode("utf-16-le") in answer

    @staticmethod
    def is_attention_done(answer):
        return len(answer) == 13 and answer[0] == 0xFD and struct.unpack("<H", answer[1:3])[0] & 0x20


class StopAndEndTest(ServerTestCase):
    """What a writer waits for, what stops a running statement, and what a
    change of a login does to its open sessions."""

    LOCK_TIMEOUT_MS = 1000
    server_env = dict(AUTH_ENV, MARLIXSQL_LOCK_TIMEOUT_MS=str(LOCK_TIMEOUT_MS))
    # About 1.5e9 joined rows: minutes, unless the statement is stopped.
    LONG_QUERY = "SELECT COUNT(*) AS n FROM m a CROSS JOIN m b CROSS JOIN m c CROSS JOIN m2 d"
    RUNNING = "lock wait timed out on database 'default': another session's statement is still running"
    HELD = "lock wait timed out on database 'default': another session's transaction holds it"
    PASSWORD = "Clerk#Password1"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with Client(cls.server.wire_port, username="sa", password=SA_PASSWORD) as c:
            c.ok("CREATE TABLE m (v INT)")
            c.ok("INSERT INTO m VALUES " + ", ".join("(%d)" % i for i in range(400)))
            c.ok("CREATE TABLE m2 (v INT)")
            c.ok("INSERT INTO m2 VALUES " + ", ".join("(%d)" % i for i in range(24)))
            c.ok("CREATE TABLE w (n INT)")

    def create_login(self, name, reader=False):
        with self.sa() as c:
            c.ok("CREATE LOGIN %s WITH PASSWORD = '%s'" % (name, self.PASSWORD))
            c.ok("GRANT INSERT ON w TO %s" % name)
            if reader:
                c.ok("ALTER DATABASE [default] ROLE 'db_datareader' FOR LOGIN %s" % name)

    def refused_writer(self, writer):
        """The error of sa's INSERT once one waits for the other session (a
        writer that came before the other session's statement started
        succeeds, and the next one tries again, however slowly that starts)."""
        deadline = time.monotonic() + REPLY_TIMEOUT
        while time.monotonic() < deadline:
            reply = writer.query("INSERT INTO w VALUES (1)")
            if "error" in reply:
                return reply["error"]
        return None

    def writer_succeeds(self, writer, tries=10):
        for _ in range(tries):
            if "error" not in writer.query("INSERT INTO w VALUES (2)"):
                return True
        return False

    def test_a_running_statement_stops_when_its_client_goes_or_sends_an_attention(self):
        def json_reader():
            c = self.sa()
            c.send_raw(mq.encode_frame({"sql": self.LONG_QUERY, "username": "sa", "password": SA_PASSWORD}))
            return c

        def tds_reader():
            t = TdsClient(self.server.port, "sa", SA_PASSWORD)
            t.send_batch(self.LONG_QUERY)
            return t

        def close(reader):
            reader.close()

        def attention(reader):
            reader.attention()
            # The batch's answer, ended at the stopped statement, then the
            # attention's own answer.
            answers = [reader.read_message() for _ in range(2)]
            self.assertTrue(TdsClient.says(answers[0], "the client sent an attention"), answers[0])
            self.assertTrue(TdsClient.is_attention_done(answers[1]), answers[1])
            # The session goes on.
            self.assertTrue(TdsClient.says(reader.batch("SELECT 'still here' AS x"), "still here"))
            reader.close()

        cases = [
            ("JSON client closes", json_reader, close),
            ("TDS client closes", tds_reader, close),
            ("TDS attention", tds_reader, attention),
        ]
        with self.sa() as writer:
            for name, start, stop in cases:
                with self.subTest(name):
                    reader = start()
                    # The writer waits at most the lock time-out for the reader.
                    self.assertEqual(self.refused_writer(writer), self.RUNNING)
                    stop(reader)
                    self.assertTrue(self.writer_succeeds(writer))
            self.assertEqual(writer.ok("SELECT 'alive' AS x")["rows"], [["alive"]])

    def test_a_select_doing_text_work_per_row_stops(self):
        """Text built for each row of a table scan, in its filter or its group
        key, where a failure would count as false or NULL: the stop ends it at
        once (unstopped, each runs for many minutes; a table's page holds
        hundreds of such rows)."""
        with self.sa() as c:
            c.ok("CREATE TABLE tx (id INT, v INT)")
            c.ok("INSERT INTO tx VALUES " + ", ".join("(%d, %d)" % (i, i) for i in range(1000)))
            for n in (1000, 2000, 4000, 8000, 16000):
                c.ok("INSERT INTO tx SELECT id + %d, v FROM tx WHERE id < %d" % (n, min(n, 20000 - n)))
        x = "DECLARE @x VARCHAR(MAX) = REPLICATE(CONVERT(VARCHAR(MAX), 'a'), 16000000); "
        queries = [
            x + "SELECT COUNT(*) AS n FROM tx WHERE LEN(@x || 'b') > 0",
            x + "SELECT COUNT(*) AS n FROM tx WHERE LEN(REVERSE(@x)) > 0",
            x + "SELECT COUNT(*) AS n FROM tx GROUP BY LEN(UPPER(@x)) + v",
        ]

        def json_close(sql):
            c = self.sa()
            c.send_raw(mq.encode_frame({"sql": sql, "username": "sa", "password": SA_PASSWORD}))
            return c.close

        def tds_attention(sql):
            t = TdsClient(self.server.port, "sa", SA_PASSWORD)
            t.send_batch(sql)

            def stop():
                t.attention()
                answer = t.read_message()
                self.assertTrue(TdsClient.says(answer, "the client sent an attention"), answer[:200])
                self.assertTrue(TdsClient.is_attention_done(t.read_message()))
                t.close()
            return stop

        with self.sa() as writer:
            for sql in queries:
                for start in (json_close, tds_attention):
                    with self.subTest(sql=sql[-60:], stop=start.__name__):
                        stop = start(sql)
                        # The batch's DECLARE builds its text first, which no
                        # writer waits for.
                        time.sleep(1.0)
                        self.assertEqual(self.refused_writer(writer), self.RUNNING)
                        stop()
                        self.assertTrue(self.writer_succeeds(writer))

    def test_a_change_of_a_login_ends_its_open_sessions(self):
        def disable(name):
            with self.sa() as c:
                c.ok("ALTER LOGIN %s DISABLE" % name)

        def drop(name):
            with self.sa() as c:
                c.ok("DROP LOGIN %s" % name)

        def lock(name):
            with self.client(username=name, password="Wrong#Password1") as c:
                for _ in range(5):
                    self.assertIn("error", c.query(".health"))

        def idle_driver_transaction(name):
            self.create_login(name)
            t = TdsClient(self.server.port, name, self.PASSWORD)
            t.begin_transaction()
            self.assertFalse(TdsClient.says(t.batch("INSERT INTO w VALUES (100)"), "denied"))
            return t, self.HELD

        def json_reader(name):
            self.create_login(name, reader=True)
            c = self.client(username=name, password=self.PASSWORD)
            c.send_raw(mq.encode_frame({"sql": self.LONG_QUERY, "username": name, "password": self.PASSWORD}))
            return c, self.RUNNING

        def closed(session):
            if isinstance(session, TdsClient):
                return session.read_message() == b""
            return session.closed_without_reply()

        cases = [
            ("TDS driver transaction, login disabled", "clerk1", idle_driver_transaction, disable),
            ("TDS driver transaction, login dropped", "clerk2", idle_driver_transaction, drop),
            ("TDS driver transaction, login locked", "clerk3", idle_driver_transaction, lock),
            ("JSON reader, login disabled", "reader1", json_reader, disable),
        ]
        with self.sa() as writer:
            for name, login, open_session, change in cases:
                with self.subTest(name):
                    session, waiting_for = open_session(login)
                    self.assertEqual(self.refused_writer(writer), waiting_for)
                    change(login)
                    # The session is gone with its transaction: the next
                    # writer needs no second try.
                    self.assertTrue(self.writer_succeeds(writer, tries=1))
                    self.assertTrue(closed(session))
                    session.close()
            self.assertEqual(writer.ok("SELECT COUNT(*) AS n FROM w WHERE n = 100")["rows"], [["0"]])


class RestartCommandTest(ServerTestCase):
    """.admin.restart answers, then ends the process with status 0."""

    server_env = AUTH_ENV

    def test_restart_exits_with_status_zero(self):
        with self.sa() as c, self.sa() as idle:
            idle.ok(".health")
            reply = c.ok(".admin.restart", admin_token=ADMIN_TOKEN)
            self.assertEqual(reply, {"columns": ["status", "message"], "rows": [["restarting", RESTART_MESSAGE]],
                                     "rows_affected": 0})
            self.assertEqual(self.server.wait_exit(), 0)
            self.assertTrue(idle.closed_without_reply())


def status_bytes(pid, field):
    """The size `field` (VmHWM, VmRSS, ...) of /proc/<pid>/status, in bytes."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no %s for %d" % (field, pid))


def peak_resident_bytes(pid):
    """VmHWM: the most memory the process has held."""
    return status_bytes(pid, "VmHWM")


class MemoryLimitTest(ServerTestCase):
    """One request cannot take the server's memory: rows held past the limit for
    statements, text built past the text bound, a reply past what a frame carries."""

    LIMIT_MB = 64
    server_env = {"MARLIXSQL_MEMORY_LIMIT_MB": str(LIMIT_MB)}
    TEXT_LIMIT = "result exceeds the limit of 16777216 bytes"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # big: 3,000 rows of an id and a 190-character text; joined with
        # itself, 9,000,000 rows and some 2 GB of result.
        with Client(cls.server.wire_port) as c:
            c.ok("CREATE TABLE big (id INT, v VARCHAR(200))")
            for start in range(0, 3000, 500):
                values = ", ".join("(%d, '%s%04d')" % (i, chr(97 + i % 26) * 186, i)
                                   for i in range(start, start + 500))
                c.ok("INSERT INTO big VALUES " + values)
            cls.baseline = peak_resident_bytes(cls.server.proc.pid)

    def test_the_server_shows_its_limit_at_start(self):
        self.assertIn("Memory limit for statements: 64 MiB (MARLIXSQL_MEMORY_LIMIT_MB)",
                      self.server.stdout_lines)

    def test_requests_past_the_limit_fail_and_the_server_goes_on(self):
        concat_doubling = "DECLARE @x VARCHAR(MAX) = REPLICATE('x', 1024); " + \
            "SET @x = CONCAT(@x, @x); " * 29 + "SELECT LEN(@x) AS n"
        cases = [
            ("SELECT a.v, b.id FROM big a CROSS JOIN big b", "MARLIXSQL_MEMORY_LIMIT_MB"),
            ("SELECT a.id FROM big a CROSS JOIN big b ORDER BY b.v DESC, a.id",
             "MARLIXSQL_MEMORY_LIMIT_MB"),
            # Under this small limit the copies of a 16 MiB text may reach
            # the memory limit before the text bound.
            (concat_doubling, ("CONCAT " + self.TEXT_LIMIT, "MARLIXSQL_MEMORY_LIMIT_MB")),
            ("SELECT REPLICATE('x', 16777217) AS r", "REPLICATE " + self.TEXT_LIMIT),
            ("SELECT LEN(CONCAT(REPLICATE('x', 16777216), 'y')) AS n",
             ("CONCAT " + self.TEXT_LIMIT, "MARLIXSQL_MEMORY_LIMIT_MB")),
            ("SELECT LEN(REPLICATE('x', 16777216) || 'y') AS n", "|| " + self.TEXT_LIMIT),
        ]
        with self.client() as c:
            for sql, error in cases:
                with self.subTest(sql=sql[:80]):
                    reply = c.query(sql)
                    self.assertIn("error", reply)
                    errors = error if isinstance(error, tuple) else (error,)
                    self.assertTrue(any(e in reply["error"] for e in errors), reply["error"])
                    if "MEMORY" in reply["error"]:
                        self.assertIn("64 MiB", reply["error"])
                    # The same connection is answered at once.
                    self.assertEqual(c.ok("SELECT COUNT(*) AS n FROM big")["rows"], [["3000"]])
        self.assertIsNone(self.server.proc.poll())
        # A statement under the limit that streams over the same 9,000,000 rows.
        with self.client() as c:
            self.assertEqual(c.ok("SELECT COUNT(*) AS n FROM big a CROSS JOIN big b WHERE a.id = 7")["rows"],
                             [["3000"]])
        if not SANITIZED:  # the sanitizer's allocator keeps freed memory in quarantine
            peak = peak_resident_bytes(self.server.proc.pid)
            limit = self.LIMIT_MB << 20
            # The rows held stop at the limit; what else a failing statement
            # holds (the values in flight, the allocator's slack) stays small.
            self.assertLess(peak - self.baseline, 2 * limit,
                            "peak grew by %d MiB" % ((peak - self.baseline) >> 20))

    def test_statements_at_once_share_the_limit(self):
        results = []

        def run():
            with self.client() as c:
                results.append(c.query("SELECT a.v, b.id FROM big a CROSS JOIN big b ORDER BY a.v"))

        run_at_once(run, [()] * 4)
        self.assertEqual(len(results), 4)
        for reply in results:
            self.assertIn("MARLIXSQL_MEMORY_LIMIT_MB", reply.get("error", ""))
        with self.client() as c:
            self.assertEqual(c.ok("SELECT COUNT(*) AS n FROM big")["rows"], [["3000"]])
        if not SANITIZED:
            peak = peak_resident_bytes(self.server.proc.pid)
            self.assertLess(peak - self.baseline, 2 * (self.LIMIT_MB << 20))


class ReplyBoundTest(ServerTestCase):
    """A reply larger than a client reads in one frame is an error reply, over
    JSON and TDS, and the server goes on."""

    server_env = {"MARLIXSQL_MEMORY_LIMIT_MB": "1024"}

    def test_a_result_past_one_frame_is_answered_with_an_error(self):
        with self.client() as c:
            c.ok("CREATE TABLE seventeen (id INT)")
            c.ok("INSERT INTO seventeen VALUES " + ", ".join("(%d)" % i for i in range(17)))
            # 17 values of 16 MiB: 272 MiB of text.
            self.assertEqual(c.query("SELECT REPLICATE('x', 16777216) AS r FROM seventeen"),
                             {"error": "the result is larger than one reply can carry (256 MiB)"})
            # 15 of them fit.
            reply = c.ok("SELECT REPLICATE('x', 16777216) AS r FROM seventeen WHERE id < 15")
            self.assertEqual(len(reply["rows"]), 15)
            self.assertEqual(c.ok("SELECT COUNT(*) AS n FROM seventeen")["rows"], [["17"]])


def resident_bytes(pid):
    """VmRSS: the memory the process holds now."""
    return status_bytes(pid, "VmRSS")


class RequestMemoryTest(ServersPerTestCase):
    """What a request makes the server hold besides its rows counts against the
    memory limit: replies waiting for clients that do not read, variables, the
    tokens and syntax tree of its text; and the frames of a flood of peers that
    never sign in go back to the system once they close."""

    LIMIT_MB = 128
    LIMIT_MESSAGE = "the limit is 128 MiB for all running statements (MARLIXSQL_MEMORY_LIMIT_MB)"
    # 12 rows of a 3.5 MB text: a reply of 42 MB, held while its client does not read.
    REPLY_ROWS, REPLY_TEXT = 12, 3500000

    def start(self):
        self.srv = self.server(env={"MARLIXSQL_MEMORY_LIMIT_MB": str(self.LIMIT_MB)}).start()
        with Client(self.srv.wire_port) as c:
            c.ok("CREATE TABLE d (id INT)")
            c.ok("INSERT INTO d VALUES " + ", ".join("(%d)" % i for i in range(self.REPLY_ROWS)))
            # The reply fits when nothing else is held.
            self.assertEqual(len(c.ok(self.big_reply_sql())["rows"]), self.REPLY_ROWS)
        self.baseline = peak_resident_bytes(self.srv.proc.pid)

    def big_reply_sql(self, text=None):
        return "SELECT REPLICATE('x', %d) AS a FROM d" % (text or self.REPLY_TEXT)

    def assert_peak_within_the_limit(self):
        if SANITIZED:  # the sanitizer's allocator keeps freed memory in quarantine
            return
        grown = peak_resident_bytes(self.srv.proc.pid) - self.baseline
        self.assertLess(grown, 2 * (self.LIMIT_MB << 20), "peak grew by %d MiB" % (grown >> 20))

    def assert_answered_at_once(self):
        with Client(self.srv.wire_port) as c:
            self.assertEqual(c.ok("SELECT COUNT(*) AS n FROM d")["rows"], [[str(self.REPLY_ROWS)]])
        self.assertIsNone(self.srv.proc.poll())

    @staticmethod
    def peek(sock, n):
        """The first `n` bytes waiting on `sock`, left there unread."""
        deadline = time.monotonic() + REPLY_TIMEOUT
        while True:
            data = sock.recv(n, socket.MSG_PEEK)
            if len(data) >= n or not data or time.monotonic() > deadline:
                return data
            time.sleep(0.01)

    def hold_replies_until_refused(self, open_and_ask):
        """Clients that ask and never read, one after another: each reply is
        held unread, until a request is refused with the limit's message.
        `open_and_ask()` gives (connection, "rows" or the error text)."""
        held = []
        for _ in range(12):
            conn, answer = open_and_ask()
            if answer == "rows":
                held.append(conn)
                continue
            self.assertIn(self.LIMIT_MESSAGE, answer)
            conn.close()
            self.assertGreater(len(held), 0, "refused with no reply held")
            return held
        for conn in held:
            conn.close()
        self.fail("%d replies held and no request refused" % len(held))

    def test_json_replies_held_for_clients_that_do_not_read(self):
        self.start()

        def open_and_ask():
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.settimeout(REPLY_TIMEOUT)
            sock.connect(("127.0.0.1", self.srv.wire_port))
            sock.sendall(mq.encode_frame({"sql": self.big_reply_sql()}))
            if self.peek(sock, 6)[4:] == b'{"':
                if self.peek(sock, 7)[6:] == b"c":
                    return sock, "rows"
                return sock, json.loads(mq.read_frame(sock).decode("utf-8")).get("error", "")
            return sock, "no reply"

        held = self.hold_replies_until_refused(open_and_ask)
        try:
            # While their replies are held, other requests are answered and
            # every new one past the limit fails with its message.
            self.assert_answered_at_once()
            with Client(self.srv.wire_port) as c:
                self.assertIn(self.LIMIT_MESSAGE, c.query(self.big_reply_sql()).get("error", ""))
            self.assert_peak_within_the_limit()
        finally:
            for sock in held:
                sock.close()
        # Once they are gone, the reply fits again.
        deadline = time.monotonic() + REPLY_TIMEOUT
        while True:
            with Client(self.srv.wire_port) as c:
                reply = c.query(self.big_reply_sql())
            if "rows" in reply or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(len(reply.get("rows", [])), self.REPLY_ROWS, reply.get("error"))

    def test_tds_answers_held_for_clients_that_do_not_read(self):
        self.start()
        # 12 texts of 2 MB: an answer of 48 MB in UTF-16, which fits alone.
        sql = self.big_reply_sql(2000000)
        client = TdsClient(self.srv.port, "alone", "any")
        try:
            answer = client.batch(sql)
            self.assertGreater(len(answer), 48000000)
            self.assertFalse(TdsClient.says(answer, "MARLIXSQL_MEMORY_LIMIT_MB"))
        finally:
            client.close()

        def open_and_ask():
            client = TdsClient(self.srv.port, "reader", "any")
            client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            client.send_batch(sql)
            first = self.peek(client.sock, 9)
            if first[8:] == b"\x81":  # COLMETADATA: the rows are on their way
                return client, "rows"
            answer = client.read_message()
            return client, self.LIMIT_MESSAGE if TdsClient.says(answer, self.LIMIT_MESSAGE) else repr(answer[:200])

        held = self.hold_replies_until_refused(open_and_ask)
        try:
            self.assert_answered_at_once()
            self.assert_peak_within_the_limit()
        finally:
            for client in held:
                client.close()

    def test_variables_and_long_texts_count_against_the_limit(self):
        self.start()
        copies = "DECLARE @a VARCHAR(MAX) = REPLICATE('x', 16000000); " + "".join(
            "DECLARE @v%d VARCHAR(MAX) = @a; " % i for i in range(150)) + "SELECT 1 AS done"
        items = 1000000
        in_list = "SELECT COUNT(*) AS n FROM d WHERE id IN (%s)" % ",".join(str(i) for i in range(items))
        cases = [
            ("150 copies of a 16 MB variable", copies),
            ("a select list of 20 copies of a 16 MB variable",
             "DECLARE @a VARCHAR(MAX) = REPLICATE('x', 16000000); SELECT " +
             ", ".join("LEN(@a) + LEN(@a) AS n%d, @a AS v%d" % (i, i) for i in range(20))),
            ("an IN list of a million items", in_list),
        ]
        for name, sql in cases:
            with self.subTest(name, protocol="json"):
                with Client(self.srv.wire_port) as c:
                    c.ok("SELECT 1 AS a")  # past the small frames before a first request
                    self.assertIn(self.LIMIT_MESSAGE, c.query(sql).get("error", ""))
            with self.subTest(name, protocol="tds"):
                client = TdsClient(self.srv.port, "someone", "any")
                try:
                    self.assertTrue(TdsClient.says(client.batch(sql), self.LIMIT_MESSAGE))
                finally:
                    client.close()
            self.assert_answered_at_once()
        self.assert_peak_within_the_limit()
        # Under the limit the same forms run.
        with Client(self.srv.wire_port) as c:
            c.ok("SELECT 1 AS a")
            few = "DECLARE @a VARCHAR(MAX) = REPLICATE('x', 1000000); " + "".join(
                "DECLARE @v%d VARCHAR(MAX) = @a; " % i for i in range(20)) + "SELECT LEN(@v19) AS n"
            self.assertEqual(c.ok(few)["rows"], [["1000000"]])
            short_list = "SELECT COUNT(*) AS n FROM d WHERE id IN (%s)" % ",".join(str(i) for i in range(20000))
            self.assertEqual(c.ok(short_list)["rows"], [[str(self.REPLY_ROWS)]])
            # A variable read many times by one statement is bound once, its
            # uses sharing it: 20 uses of 16 MB hold 16 MB, not 320.
            many_uses = ("DECLARE @a VARCHAR(MAX) = REPLICATE('x', 16000000); SELECT COUNT(*) AS n FROM d WHERE " +
                         " AND ".join(["LEN(@a) > 0"] * 20))
            self.assertEqual(c.ok(many_uses)["rows"], [[str(self.REPLY_ROWS)]])
        self.assert_peak_within_the_limit()

    def test_partial_frames_before_sign_in_go_back_after_the_flood(self):
        if SANITIZED:
            self.skipTest("the sanitizer's allocator keeps freed memory in quarantine")
        # A limit that covers the flood: what it leaves behind is the question here.
        self.srv = self.server(env=dict(AUTH_ENV, MARLIXSQL_MEMORY_LIMIT_MB="512")).start()
        with Client(self.srv.wire_port, username="sa", password=SA_PASSWORD) as c:
            c.ok("SELECT 1 AS a")
        before = resident_bytes(self.srv.proc.pid)
        peers = 100
        frame_head = struct.pack(">I", 1000010) + b"x" * 1000005
        socks = []
        try:
            for _ in range(peers):
                sock = socket.create_connection(("127.0.0.1", self.srv.wire_port), timeout=REPLY_TIMEOUT)
                sock.sendall(frame_head)
                socks.append(sock)
            # The server holds what arrived.
            deadline = time.monotonic() + REPLY_TIMEOUT
            while resident_bytes(self.srv.proc.pid) - before < peers * 1000000 // 2:
                self.assertLess(time.monotonic(), deadline, "the frames never arrived")
                time.sleep(0.05)
        finally:
            for sock in socks:
                sock.close()
        # Once they have closed, the process is back near its size before them
        # (the allocator's per-thread arenas may keep their small tops: far
        # below the 100 MB the flood held).
        deadline = time.monotonic() + REPLY_TIMEOUT
        while resident_bytes(self.srv.proc.pid) - before > (32 << 20):
            self.assertLess(time.monotonic(), deadline, "%d MiB still held after the flood" %
                            ((resident_bytes(self.srv.proc.pid) - before) >> 20))
            time.sleep(0.1)
        with Client(self.srv.wire_port, username="sa", password=SA_PASSWORD) as c:
            c.ok("SELECT 1 AS a")


class RequestAccountTest(ServersPerTestCase):
    """Every allocation a request makes counts against the memory limit, whatever
    path made it: function arguments, GO pieces, intermediate values of many
    sessions at once, a large literal. The peak stays within a quarter above
    the limit, and what does not fit fails with a limit's message. One login's
    half-sent requests leave the others room, and a request refused because the
    server is full is told so."""

    LIMIT_MB = 128
    LIMIT_TAIL = "MiB for all running statements (MARLIXSQL_MEMORY_LIMIT_MB)"
    SERVER_FULL = "the server is out of memory for requests now"

    def start(self, limit_mb=None, env=None):
        self.limit_mb = limit_mb or self.LIMIT_MB
        self.srv = self.server(env=dict(env or {}, MARLIXSQL_MEMORY_LIMIT_MB=str(self.limit_mb))).start()
        with Client(self.srv.wire_port, **self.sa_credentials(env)) as c:
            c.ok("CREATE TABLE d16 (id INT)")
            c.ok("INSERT INTO d16 VALUES " + ", ".join("(%d)" % i for i in range(16)))
        self.baseline = peak_resident_bytes(self.srv.proc.pid)

    @staticmethod
    def sa_credentials(env):
        return {"username": "sa", "password": SA_PASSWORD} if env else {}

    def assert_peak_within_a_quarter_above(self):
        if SANITIZED:  # the sanitizer's allocator keeps freed memory in quarantine
            return
        grown = peak_resident_bytes(self.srv.proc.pid) - self.baseline
        bound = (self.limit_mb << 20) * 5 // 4
        self.assertLess(grown, bound, "peak grew by %d MiB" % (grown >> 20))

    def assert_fits_or_fails_with_the_limit(self, answer, expected_rows=None):
        if "error" in answer:
            self.assertIn(self.LIMIT_TAIL, answer["error"])
        elif expected_rows is not None:
            self.assertEqual(answer["rows"], expected_rows)

    def test_every_path_of_a_request_counts(self):
        self.start()
        coalesce = "SELECT LEN(COALESCE(NULL, %s)) AS n" % ", ".join(["REPLICATE('x', 16000000)"] * 24)
        go_pieces = "SELECT 1 AS one\nGO\n" * 200000
        cases = [
            ("function arguments", coalesce, [["16000000"]]),
            ("CONCAT of many long texts",
             "SELECT LEN(CONCAT(%s)) AS n" % ", ".join(["REPLICATE('x', 1000000)"] * 12), [["12000000"]]),
            ("a large literal", "SELECT LEN('%s') AS n" % ("y" * 20000000), [["20000000"]]),
        ]
        for name, sql, rows in cases:
            with self.subTest(name, protocol="json"):
                with Client(self.srv.wire_port) as c:
                    c.ok("SELECT 1 AS a")
                    self.assert_fits_or_fails_with_the_limit(c.query(sql), rows)
            with self.subTest(name, protocol="tds"):
                client = TdsClient(self.srv.port, "someone", "any")
                try:
                    answer = client.batch(sql)
                    if answer[:1] == b"\xaa":
                        self.assertTrue(TdsClient.says(answer, self.LIMIT_TAIL), answer[:300])
                finally:
                    client.close()
            self.assert_peak_within_a_quarter_above()
        with self.subTest("GO pieces lexed up front"):
            client = TdsClient(self.srv.port, "someone", "any")
            try:
                answer = client.batch(go_pieces)
                self.assertTrue(TdsClient.says(answer, self.LIMIT_TAIL), answer[:300])
            finally:
                client.close()
        self.assert_peak_within_a_quarter_above()
        # Pieces that each fail to parse run no statement, so no stop check;
        # and sessions at once each cut and parse a long batch before any of
        # it runs.
        with self.subTest("GO pieces that do not parse, and sessions cutting at once"):
            answers = []

            def batch(sql):
                client = TdsClient(self.srv.port, "someone", "any")
                try:
                    answers.append(client.batch(sql))
                finally:
                    client.close()

            batch("USE default\nGO\n" * 600000)
            run_at_once(batch, [("SELECT 1 AS one\nGO\n" * 300000,)] * 3, REPLY_TIMEOUT * 3)
            self.assertEqual(len(answers), 4)
            for answer in answers:
                self.assertTrue(TdsClient.says(answer, self.LIMIT_TAIL), answer[:300])
        self.assert_peak_within_a_quarter_above()
        with Client(self.srv.wire_port) as c:
            self.assertEqual(c.ok("SELECT COUNT(*) AS n FROM d16")["rows"], [["16"]])

    def test_sessions_at_once_with_large_intermediates(self):
        self.start()
        results = []
        lock = threading.Lock()

        def run():
            with Client(self.srv.wire_port) as c:
                reply = c.query("SELECT LEN(REPLICATE('x', 16000000)) AS n FROM d16")
            with lock:
                results.append(reply)

        run_at_once(run, [()] * 16)
        self.assertEqual(len(results), 16)
        for reply in results:
            self.assert_fits_or_fails_with_the_limit(reply, [["16000000"]] * 16)
        self.assert_peak_within_a_quarter_above()

    def test_one_logins_half_sent_requests_leave_the_others_room(self):
        self.start(limit_mb=64, env=AUTH_ENV)
        with Client(self.srv.wire_port, username="sa", password=SA_PASSWORD) as c:
            c.ok("CREATE LOGIN flood WITH PASSWORD = 'Flood#Pass1234'")
            c.ok("ALTER LOGIN flood ROLE = 'read_only'")
            c.ok("CREATE LOGIN other WITH PASSWORD = 'Other#Pass1234'")
        flood = {"username": "flood", "password": "Flood#Pass1234"}
        held = []
        try:
            # Each signed in, then a frame header and one byte (JSON) or one
            # packet without end-of-message (TDS), never finished: 64 MiB at
            # 256 KiB apiece is 256 of them.
            for _ in range(150):
                c = Client(self.srv.wire_port, **flood)
                c.ok("SELECT 1 AS a")
                c.send_raw(struct.pack(">I", 1000) + b"{")
                held.append(c)
                t = TdsClient(self.srv.port, "flood", "Flood#Pass1234")
                t.sock.sendall(struct.pack(">BBHHBB", 0x01, 0, 16, 0, 1, 0) + b"\x00" * 8)
                held.append(t)
            for creds in ({"username": "sa", "password": SA_PASSWORD},
                          {"username": "other", "password": "Other#Pass1234"}):
                with Client(self.srv.wire_port, **creds) as c:
                    self.assertEqual(c.ok("SELECT 1 AS a")["rows"], [["1"]])
            other = TdsClient(self.srv.port, "other", "Other#Pass1234")
            try:
                self.assertFalse(other.batch("SELECT 1 AS a")[:1] == b"\xaa")
            finally:
                other.close()
            # The login's own large request stops at its share.
            with Client(self.srv.wire_port, **flood) as c:
                reply = c.query("SELECT REPLICATE('x', 16000000) AS a, REPLICATE('y', 16000000) AS b, "
                                "REPLICATE('z', 16000000) AS c")
                self.assert_fits_or_fails_with_the_limit(reply)
        finally:
            for c in held:
                c.close()

    def test_a_request_refused_for_a_full_server_is_told_so(self):
        self.start(limit_mb=64, env=AUTH_ENV)
        with Client(self.srv.wire_port, username="sa", password=SA_PASSWORD) as c:
            for name in ("ann", "bob"):
                c.ok("CREATE LOGIN %s WITH PASSWORD = 'Login#Pass12345'" % name)
        # Two logins hold replies their clients do not read, up to their
        # shares; a third's large request finds the server full.
        held = []
        try:
            for name in ("ann", "bob"):
                for _ in range(6):
                    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    sock.settimeout(REPLY_TIMEOUT)
                    sock.connect(("127.0.0.1", self.srv.wire_port))
                    sock.sendall(mq.encode_frame({"sql": "SELECT REPLICATE('x', 1000000) AS a FROM d16",
                                                  "username": name, "password": "Login#Pass12345"}))
                    held.append(sock)
                    RequestMemoryTest.peek(sock, 6)
            with Client(self.srv.wire_port, username="sa", password=SA_PASSWORD) as c:
                self.assertEqual(c.ok("SELECT 1 AS a")["rows"], [["1"]])
                reply = c.query("SELECT REPLICATE('x', 16000000) AS a, REPLICATE('y', 16000000) AS b")
                self.assertIn(self.SERVER_FULL, reply.get("error", ""))
                self.assertIn("64 " + self.LIMIT_TAIL, reply["error"])
        finally:
            for sock in held:
                sock.close()

    def test_a_tds_message_past_its_bound_is_answered(self):
        self.start()
        client = TdsClient(self.srv.port, "someone", "any")
        try:
            # 34 M characters: 68 MB in UTF-16, past the 64 MiB of a message.
            answer = client.batch("SELECT LEN('%s') AS n" % ("q" * 34000000))
            self.assertTrue(TdsClient.says(answer, "the request is larger than a TDS message may be: "
                                                   "the bound is 64 MiB"), answer[:300])
            self.assertFalse(client.batch("SELECT 1 AS a")[:1] == b"\xaa")
        finally:
            client.close()


def rpc_text(text, max_form=True):
    """An unnamed NVARCHAR RPC parameter holding `text` (PLP when `max_form`)."""
    data = text.encode("utf-16-le")
    if max_form:
        return (b"\x00\x00\xe7" + struct.pack("<H", 0xFFFF) + bytes(5) + struct.pack("<QI", len(data), len(data)) +
                data + struct.pack("<I", 0))
    return b"\x00\x00\xe7" + struct.pack("<H", 8000) + bytes(5) + struct.pack("<H", len(data)) + data


def sp_prepare_payload(sql):
    """An RPC call of sp_prepare by its id: the handle (output, NULL), no declaration, the text."""
    handle = b"\x00\x01\x26\x04\x00"
    return TdsClient.ALL_HEADERS + struct.pack("<HH", 0xFFFF, 11) + b"\x00\x00" + handle + rpc_text("", False) + \
        rpc_text(sql)


def sp_unprepare_payload(handle):
    """An RPC call of sp_unprepare by its id for `handle`."""
    return TdsClient.ALL_HEADERS + struct.pack("<HH", 0xFFFF, 15) + b"\x00\x00" + \
        b"\x00\x00\x26\x04\x04" + struct.pack("<i", handle)


class KeptStateTest(ServersPerTestCase):
    """What a session keeps between requests counts against the memory limit
    while it lives, one login's crowd of half-sent requests leaves every other
    login room for a small statement, one login's sessions are bounded, and a
    schema change's copies of a large catalog stop at the limit. In each, the
    process grows by at most a quarter above the limit and `sa` answers."""

    LIMIT_MB = 64
    LIMIT_TAIL = "MiB for all running statements (MARLIXSQL_MEMORY_LIMIT_MB)"
    RO = ("ro", "Readonly#Pass123")
    DEV = ("dev", "Developer#Pass1")

    def start(self, limit_mb=None, srv=None):
        self.limit_mb = limit_mb or self.LIMIT_MB
        self.srv = srv or self.server(env=dict(AUTH_ENV, MARLIXSQL_MEMORY_LIMIT_MB=str(self.limit_mb)))
        self.srv.start()
        with self.sa() as c:
            for name, password in (self.RO, self.DEV):
                c.query("CREATE LOGIN %s WITH PASSWORD = '%s'" % (name, password))
            c.query("ALTER LOGIN ro ROLE = 'read_only'")
            c.ok("SELECT 1 AS a")
        self.baseline = peak_resident_bytes(self.srv.proc.pid)

    def sa(self):
        return Client(self.srv.wire_port, username="sa", password=SA_PASSWORD)

    def assert_growth_within_a_quarter_above(self):
        if SANITIZED:  # the sanitizer's allocator keeps freed memory in quarantine
            return
        grown = peak_resident_bytes(self.srv.proc.pid) - self.baseline
        self.assertLess(grown, (self.limit_mb << 20) * 5 // 4, "peak grew by %d MiB" % (grown >> 20))

    def assert_sa_answers(self):
        """A fresh `sa` session of each protocol runs a small statement."""
        with self.sa() as c:
            self.assertEqual(c.ok("SELECT 1 AS a")["rows"], [["1"]])
        client = TdsClient(self.srv.port, "sa", SA_PASSWORD)
        try:
            answer = client.batch("SELECT 1 AS a")
            self.assertNotEqual(answer[:1], b"\xaa", answer[:300])
        finally:
            client.close()

    def test_prepared_texts_count_until_the_session_ends(self):
        self.start()
        text = "SELECT '%s' AS t" % ("p" * 1000000)  # 2 MB as UTF-16, 1 MB kept
        client = TdsClient(self.srv.port, *self.RO)
        answers = []

        def prepare_again(session):
            # As many texts as fitted less one, each answered without error.
            for _ in range(len(answers) - 2):
                session.sock.sendall(tds_message(0x03, sp_prepare_payload(text)))
                answer = session.read_message()
                self.assertNotEqual(answer[:1], b"\xaa", answer[:300])

        try:
            for _ in range(100):
                client.sock.sendall(tds_message(0x03, sp_prepare_payload(text)))
                answers.append(client.read_message())
                if answers[-1][:1] == b"\xaa":
                    break
            # Each prepare keeps its text, until one past the limit keeps nothing.
            self.assertTrue(TdsClient.says(answers[-1], self.LIMIT_TAIL), answers[-1][:300])
            for answer in answers[:-1]:
                self.assertNotEqual(answer[:1], b"\xaa", answer[:300])
            self.assertGreater(len(answers), 10)
            self.assertLess(len(answers), 100)
            self.assert_sa_answers()
            self.assert_growth_within_a_quarter_above()
            # Unprepared (handles count from 1; a refused prepare takes none),
            # the texts give their room back to the same session.
            for handle in range(1, len(answers)):
                client.sock.sendall(tds_message(0x03, sp_unprepare_payload(handle)))
                self.assertNotEqual(client.read_message()[:1], b"\xaa")
            prepare_again(client)
        finally:
            client.close()
        # Once the session has ended, what it kept is given back.
        client = TdsClient(self.srv.port, *self.RO)
        try:
            prepare_again(client)
        finally:
            client.close()

    def test_variables_end_with_their_batch_in_a_drivers_transaction(self):
        self.start()
        batch = "".join("DECLARE @v%d VARCHAR(MAX) = REPLICATE('v', 4000000); " % i for i in range(5)) + \
            "SELECT LEN(@v4) AS n"
        held = []
        try:
            for _ in range(12):
                client = TdsClient(self.srv.port, *self.DEV)
                held.append(client)
                self.assertNotEqual(client.begin_transaction()[:1], b"\xaa")
                answer = client.batch(batch)
                self.assertNotEqual(answer[:1], b"\xaa", answer[:300])
            self.assert_growth_within_a_quarter_above()
            self.assert_sa_answers()
            # The transactions go on.
            self.assertNotEqual(held[0].batch("SELECT 1 AS a")[:1], b"\xaa")
        finally:
            for client in held:
                client.close()

    def test_one_logins_stalled_requests_leave_sa_and_others_room(self):
        self.start()
        held = []
        try:
            for _ in range(160):
                # JSON: signed in, then a 4 MiB frame header and 200,000 bytes of body.
                c = Client(self.srv.wire_port, username=self.RO[0], password=self.RO[1])
                c.ok("SELECT 1 AS a")
                c.send_raw(struct.pack(">I", 4 << 20) + b"{" + b" " * 199999)
                held.append(c)
                # TDS: every packet of a batch but the last.
                t = TdsClient(self.srv.port, *self.RO)
                whole = tds_message(0x01, TdsClient.ALL_HEADERS + ("SELECT 1 AS a --" + "x" * 110000).encode("utf-16-le"))
                t.sock.sendall(whole[:whole.rfind(b"\x01\x01")])
                held.append(t)
            self.assert_sa_answers()
            with Client(self.srv.wire_port, username=self.DEV[0], password=self.DEV[1]) as c:
                self.assertEqual(c.ok("SELECT 1 AS a")["rows"], [["1"]])
            dev = TdsClient(self.srv.port, *self.DEV)
            try:
                self.assertNotEqual(dev.batch("SELECT 1 AS a")[:1], b"\xaa")
            finally:
                dev.close()
            self.assert_growth_within_a_quarter_above()
        finally:
            for c in held:
                c.close()

    def test_a_logins_sessions_are_bounded(self):
        self.start()
        refusal = "login 'dev' has 512 sessions open, the most one login may have at once"
        held = []
        try:
            for _ in range(512):
                held.append(TdsClient(self.srv.port, *self.DEV))
            # One more is refused over either protocol; the others go on.
            sock = socket.create_connection(("127.0.0.1", self.srv.port), timeout=REPLY_TIMEOUT)
            try:
                sock.sendall(tds_message(0x12, PRELOGIN))
                read_tds_message(sock)
                sock.sendall(tds_message(0x10, TdsClient.login7(*self.DEV)))
                answer = read_tds_message(sock)
                self.assertTrue(TdsClient.says(answer, refusal), answer[:300])
            finally:
                sock.close()
            with Client(self.srv.wire_port, username=self.DEV[0], password=self.DEV[1]) as c:
                self.assertIn(refusal, c.query("SELECT 1 AS a").get("error", ""))
                self.assertTrue(c.closed_without_reply())
            self.assert_sa_answers()
            with Client(self.srv.wire_port, username=self.RO[0], password=self.RO[1]) as c:
                self.assertEqual(c.ok("SELECT 1 AS a")["rows"], [["1"]])
            self.assertNotEqual(held[-1].batch("SELECT 1 AS a")[:1], b"\xaa")
            # A seat given back is taken again.
            held.pop().close()
            deadline = time.monotonic() + REPLY_TIMEOUT
            while True:
                with Client(self.srv.wire_port, username=self.DEV[0], password=self.DEV[1]) as c:
                    reply = c.query("SELECT 1 AS a")
                if "rows" in reply or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            self.assertEqual(reply.get("rows"), [["1"]], reply.get("error"))
        finally:
            for client in held:
                client.close()

    def test_schema_changes_of_a_large_catalog_stop_at_the_limit(self):
        # The catalog is made under a large limit, then changed under a small one.
        srv = self.server(env=dict(AUTH_ENV, MARLIXSQL_MEMORY_LIMIT_MB="1024")).start()
        with Client(srv.wire_port, username="sa", password=SA_PASSWORD) as c:
            for t in range(self.WIDE_TABLES):
                c.ok("CREATE TABLE wide%d (%s)" % (t, ", ".join("c%d VARCHAR(40)" % i for i in range(self.WIDE_COLUMNS))))
            c.ok("CREATE TABLE two (a INT)")
            c.ok("INSERT INTO two VALUES (1), (2)")
        srv.stop()
        catalog = os.path.join(srv.data_root, "default", "catalog.json")
        self.start(srv=Server(self.root, env=dict(AUTH_ENV, MARLIXSQL_MEMORY_LIMIT_MB=str(self.LIMIT_MB)),
                              port=srv.port))
        self.servers.append(self.srv)
        with self.sa() as c:
            c.ok("ALTER DATABASE [default] ROLE 'db_owner' FOR LOGIN dev")
        with open(catalog, "rb") as f:
            saved = f.read()
        statements = ["CREATE TABLE tiny%d (a INT)" % i for i in range(3)] + \
            ["TRUNCATE TABLE two", "ALTER TABLE two ADD b INT", "DROP TABLE two"]
        with Client(self.srv.wire_port, username=self.DEV[0], password=self.DEV[1]) as c:
            for sql in statements:
                with self.subTest(sql):
                    reply = c.query(sql)
                    self.assertIn(self.LIMIT_TAIL, reply.get("error", ""), reply)
                    self.assert_sa_answers()
        self.assert_growth_within_a_quarter_above()
        # Nothing was changed, logged or saved.
        with open(catalog, "rb") as f:
            self.assertEqual(f.read(), saved)
        with self.sa() as c:
            self.assertEqual(c.ok("SELECT COUNT(*) AS n FROM two")["rows"], [["2"]])
            self.assertIn("error", c.query("SELECT * FROM tiny0"))

    WIDE_TABLES, WIDE_COLUMNS = 4, 20000


class CrashTest(ServersPerTestCase):
    """kill -9 while commits are acknowledged; every acknowledged commit survives."""

    WRITERS = 3

    def start_server(self):
        return self.server(env=AUTH_ENV).start()

    def test_acknowledged_commits_survive_kill(self):
        seed = int(os.environ.get("MARLIX_E2E_SEED", "20261212"))
        rounds = int(os.environ.get("MARLIX_E2E_CRASH_ROUNDS", "3"))
        rng = random.Random(seed)
        server = self.start_server()
        with Client(server.wire_port, username="sa", password=SA_PASSWORD) as c:
            c.ok("CREATE TABLE log (id INT PRIMARY KEY, batch INT)")
        acknowledged, pairs, failures = set(), [], []
        next_id = [1]
        lock = threading.Lock()

        def take_ids(n):
            with lock:
                first = next_id[0]
                next_id[0] += n
                return list(range(first, first + n))

        def writer(port, stop, writer_rng):
            try:
                with Client(port, username="sa", password=SA_PASSWORD) as c:
                    while not stop.is_set():
                        if writer_rng.random() < 0.5:
                            (i,) = take_ids(1)
                            c.ok("INSERT INTO log VALUES (%d, 0)" % i)
                            done = [i]
                        else:
                            a, b = take_ids(2)
                            c.ok("BEGIN TRANSACTION; INSERT INTO log VALUES (%d, 1); "
                                 "INSERT INTO log VALUES (%d, 1); COMMIT" % (a, b))
                            done = [a, b]
                            with lock:
                                pairs.append((a, b))
                        with lock:
                            acknowledged.update(done)
            except (OSError, ConnectionError, ValueError):
                pass  # the server was killed
            except AssertionError as e:  # an error reply: reported by the main thread
                with lock:
                    failures.append(str(e))

        for r in range(rounds):
            with self.subTest(round=r, seed=seed):
                stop = threading.Event()
                threads = [threading.Thread(target=writer, args=(server.wire_port, stop, random.Random(rng.random())),
                                            daemon=True)
                           for _ in range(self.WRITERS)]
                for t in threads:
                    t.start()
                # Wait for some acknowledged commits, then kill at a random moment.
                deadline = time.monotonic() + REPLY_TIMEOUT
                while len(acknowledged) < 10 * (r + 1) and time.monotonic() < deadline:
                    time.sleep(0.01)
                time.sleep(rng.uniform(0.0, 0.3))
                server.proc.send_signal(signal.SIGKILL)
                server.proc.wait(30)
                stop.set()
                for t in threads:
                    t.join(REPLY_TIMEOUT)
                self.assertFalse(any(t.is_alive() for t in threads))
                self.assertEqual(failures, [])
                with lock:
                    expected = set(acknowledged)
                    expected_pairs = list(pairs)
                self.assertGreater(len(expected), 0)

                server = self.start_server()
                with Client(server.wire_port, username="sa", password=SA_PASSWORD) as c:
                    present = {int(row[0]) for row in c.ok("SELECT id FROM log")["rows"]}
                    self.assertEqual(sorted(expected - present), [])
                    for a, b in expected_pairs:
                        self.assertEqual(a in present, b in present)
                    # Rows that were in flight may or may not have made it;
                    # the survivors are the only ones to count from now on.
                    with lock:
                        acknowledged |= present
                    self.assertEqual(c.ok("SELECT COUNT(*) AS n FROM log")["rows"], [[str(len(present))]])


class StoppedWrites:
    """Writes stopped in every phase, by each thing that stops a statement:
    the table is left exactly as before, the next writer is answered within
    the lock time-out, and the session is in the state the README gives.
    Mixed into a ServerTestCase; each subclass takes some of the stops, so
    that the groups run side by side.

    The lock time-out is far above any undo here, also on a busy machine: a
    writer waiting behind a stopped statement is answered once the undo is
    done. A stop that never came still fails: the statement then commits
    (runs of many seconds) and the table is no longer as before."""

    LOCK_TIMEOUT_MS = 120000
    server_env = dict(AUTH_ENV, MARLIXSQL_LOCK_TIMEOUT_MS=str(LOCK_TIMEOUT_MS))
    PASSWORD = "Clerk#Password1"
    ROWS = 20000
    # The per-row cost: a filter or CHECK that builds a text of 40 * COST
    # characters (1.2 MB), so that each statement runs for many seconds even
    # on a fast machine, and is stopped after about two.
    COST = 30000
    SLOW = "LEN(REPLICATE(pad, %d)) > 0" % COST
    STATEMENTS = [
        ("UPDATE", "UPDATE big SET v = v + 1 WHERE " + SLOW),
        ("DELETE", "DELETE FROM big WHERE " + SLOW),
        ("INSERT ... SELECT while reading", "INSERT INTO sink SELECT id, v, pad FROM big WHERE " + SLOW),
        ("INSERT ... SELECT while writing", "INSERT INTO slow_sink SELECT id, v, pad FROM big"),
        ("MERGE", "MERGE INTO big AS t USING src AS s ON t.id = s.id WHEN MATCHED THEN UPDATE SET v = t.v + 1"),
        ("transaction", "BEGIN TRANSACTION; UPDATE big SET v = v + 1 WHERE id < 3000; "
                        "UPDATE big SET v = v + 1 WHERE " + SLOW + "; COMMIT"),
    ]
    STOPS = []  # names of the stop methods below

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with Client(cls.server.wire_port, username="sa", password=SA_PASSWORD) as c:
            c.ok("CREATE TABLE big (id INT PRIMARY KEY, v INT, pad VARCHAR(40))")
            c.ok("INSERT INTO big VALUES " + ", ".join(
                "(%d, %d, '%s')" % (i, i % 1000, "p%039d" % i) for i in range(1000)))
            # Doubled with new ids up to ROWS.
            n = 1000
            while n < cls.ROWS:
                step = min(n, cls.ROWS - n)
                c.ok("INSERT INTO big SELECT id + %d, v, pad FROM big WHERE id < %d" % (n, step))
                n += step
            c.ok("CREATE TABLE sink (id INT, v INT, pad VARCHAR(40))")
            c.ok("CREATE TABLE slow_sink (id INT, v INT, pad VARCHAR(40), CHECK (%s))" % cls.SLOW)
            c.ok("CREATE TABLE src (id INT PRIMARY KEY)")
            c.ok("INSERT INTO src SELECT id FROM big WHERE id < 2000")
            c.ok("CREATE TABLE w (n INT)")
            cls.before = cls.state(c)

    @staticmethod
    def state(c):
        return (c.ok("SELECT COUNT(*) AS n, SUM(v) AS s FROM big")["rows"],
                c.ok("SELECT COUNT(*) AS n FROM sink")["rows"],
                c.ok("SELECT COUNT(*) AS n FROM slow_sink")["rows"])

    def waiting_writer(self):
        """A connection of sa whose INSERT waits: the statement to stop holds
        the database. Its INSERTs are sent until one is not answered at once
        (one answered means the statement has not begun yet); read its
        answer with writer_answered after the stop."""
        w = self.sa()
        for _ in range(400):
            w.send_raw(mq.encode_frame({"sql": "INSERT INTO w VALUES (1)", "username": "sa",
                                        "password": SA_PASSWORD}))
            if not select.select([w.sock], [], [], 0.5)[0]:
                return w
            self.assertNotIn("error", w.reply())
        w.close()
        self.fail("the statement never held the database")

    def writer_answered(self, w):
        """The waiting INSERT succeeds once the stopped statement is undone."""
        self.assertNotIn("error", w.reply())
        w.close()

    # ---- the stops: each starts `sql` as a session, stops it once it runs
    # (known by a writer refused), and checks the session afterwards.

    def json_client_closes(self, sql, writer):
        c = self.sa()
        c.send_raw(mq.encode_frame({"sql": sql, "username": "sa", "password": SA_PASSWORD}))
        waiting = self.waiting_writer()
        c.close()
        self.writer_answered(waiting)

    def tds_attention(self, sql, writer):
        t = TdsClient(self.server.port, "sa", SA_PASSWORD)
        t.send_batch(sql)
        waiting = self.waiting_writer()
        t.attention()
        self.writer_answered(waiting)
        # The batch's answer, ended at the stopped statement, then the
        # attention's own answer, which comes only once the undo is done.
        answers = [t.read_message() for _ in range(2)]
        self.assertTrue(TdsClient.says(answers[0], "the client sent an attention"), answers[0])
        self.assertTrue(TdsClient.is_attention_done(answers[1]), answers[1])
        self.assertEqual(self.state(writer), self.before)
        # The session goes on, with no transaction left open.
        self.assertTrue(TdsClient.says(t.batch("SELECT @@TRANCOUNT AS n, 'still here' AS x"), "still here"))
        t.close()

    def login_session(self, sql, writer, change):
        self.logins = getattr(self, "logins", 0) + 1
        name = "clerk_%s_%d" % (type(self).__name__.lower(), self.logins)
        writer.ok("CREATE LOGIN %s WITH PASSWORD = '%s'" % (name, self.PASSWORD))
        writer.ok("ALTER DATABASE [default] ROLE 'db_owner' FOR LOGIN %s" % name)
        c = self.client(username=name, password=self.PASSWORD)
        c.send_raw(mq.encode_frame({"sql": sql, "username": name, "password": self.PASSWORD}))
        waiting = self.waiting_writer()
        writer.ok(change % name)
        self.writer_answered(waiting)
        # The session is closed at once, with no answer.
        self.assertTrue(c.closed_without_reply())
        c.close()

    def login_dropped(self, sql, writer):
        self.login_session(sql, writer, "DROP LOGIN %s")

    def login_disabled(self, sql, writer):
        self.login_session(sql, writer, "ALTER LOGIN %s DISABLE")

    def test_every_write_stops_and_is_undone_whole(self):
        with self.sa() as writer:
            for stop in self.STOPS:
                for name, sql in self.STATEMENTS:
                    with self.subTest(stop=stop, statement=name):
                        getattr(self, stop)(sql, writer)
                        # The next writer needs no second try: the undo is
                        # done within the lock time-out.
                        self.assertNotIn("error", writer.query("INSERT INTO w VALUES (2)"))
                        self.assertEqual(self.state(writer), self.before)


class StopWritesByClientTest(StoppedWrites, ServerTestCase):
    STOPS = ["json_client_closes", "tds_attention"]

    def test_a_wide_join_stops_promptly(self):
        # Every id equal: each row of one side meets every row of the other.
        with self.sa() as c:
            c.ok("CREATE TABLE wide (id INT, v VARCHAR(4000))")
            c.ok("INSERT INTO wide VALUES (1, REPLICATE('x', 2000))")
            for _ in range(14):
                c.ok("INSERT INTO wide SELECT id, v FROM wide")
        with self.sa() as writer:
            self.json_client_closes("SELECT COUNT(*) AS n FROM wide a JOIN wide b ON a.id = b.id", writer)
            self.assertNotIn("error", writer.query("INSERT INTO w VALUES (3)"))


class StopWritesBySessionEndTest(StoppedWrites, ServerTestCase):
    STOPS = ["login_dropped", "login_disabled"]


class UndoKilledTest(ServersPerTestCase):
    """kill -9 while a stopped statement is being undone, and again while
    recovery undoes it: the table comes back as it was before the statement."""

    def test_kill_during_undo_and_during_recovery(self):
        seed = int(os.environ.get("MARLIX_E2E_SEED", "20261212"))
        rng = random.Random(seed)
        server = self.server(env=AUTH_ENV).start()
        with Client(server.wire_port, username="sa", password=SA_PASSWORD) as c:
            c.ok("CREATE TABLE big (id INT PRIMARY KEY, v INT, pad VARCHAR(40))")
            c.ok("INSERT INTO big VALUES " + ", ".join("(%d, %d, 'pad%d')" % (i, i, i) for i in range(1000)))
            for n in (1000, 2000, 4000):
                c.ok("INSERT INTO big SELECT id + %d, v, pad FROM big" % n)
            before = c.ok("SELECT COUNT(*) AS n, SUM(v) AS s FROM big")["rows"]
        for r in range(3):
            with self.subTest(round=r):
                c = Client(server.wire_port)
                c.send_raw(mq.encode_frame({
                    "sql": "BEGIN TRANSACTION; UPDATE big SET v = v + 1; DELETE FROM big WHERE id %% 3 = %d; "
                           "UPDATE big SET v = v + 1 WHERE LEN(REPLICATE(pad, 2000000)) > 0; COMMIT" % r,
                    "username": "sa", "password": SA_PASSWORD}))
                time.sleep(rng.uniform(0.2, 0.6))
                c.close()  # the undo begins within a few tens of milliseconds
                time.sleep(rng.uniform(0.0, 0.05))
                server.kill()
                # A second kill at a random moment of the next start, while
                # its recovery may be undoing what the first left.
                server = self.server(env=AUTH_ENV)
                starting = server

                def kill_starting():
                    if starting.proc is not None and starting.proc.poll() is None:
                        starting.proc.send_signal(signal.SIGKILL)

                killer = threading.Timer(rng.uniform(0.0, 0.15), kill_starting)
                killer.start()
                starting.launch()
                killer.join()
                starting.kill()
                server = self.server(env=AUTH_ENV).start()
                with Client(server.wire_port, username="sa", password=SA_PASSWORD) as c:
                    self.assertEqual(c.ok("SELECT COUNT(*) AS n, SUM(v) AS s FROM big")["rows"], before)


def positional(x):
    """The shortest round-trip digits of `x` (Python's repr) written out without exponent or trailing zeros."""
    text = format(decimal.Decimal(repr(x)), "f")
    return text.rstrip("0").rstrip(".") if "." in text else text


class FloatTextTest(ServerTestCase):
    """A float reads the same in a cell, a cast and a concatenation, and casts back to itself."""

    CASES = [
        # (SQL expression, the double it denotes); the expression is used in parentheses
        ("1.0e16", 1e16),
        ("1.0e17", 1e17),
        ("1.0e21", 1e21),
        ("1.0e22", 1e22),
        ("1.0e23", 1e23),
        ("100000000000000000000000.0", 1e23),
        ("1.0e300", 1e300),
        ("1.7976931348623157e308", 1.7976931348623157e308),
        ("9007199254740992.0", 2.0 ** 53),
        ("9007199254740994.0", 2.0 ** 53 + 2),
        ("1234567890123456789.0", 1234567890123456789.0),
        ("5.0e-324", 5e-324),
        ("1.0e-7", 1e-7),
        ("0.1 + 0.2", 0.1 + 0.2),
        ("-0.0", -0.0),
        ("3.0", 3.0),
        ("123456789.0 * 1000000000000.0 * 100.0", 123456789.0 * 1000000000000.0 * 100.0),
    ]

    def test_every_path_writes_the_shortest_positional_digits(self):
        with self.client() as c:
            for sql, value in self.CASES:
                with self.subTest(sql):
                    text = positional(value)
                    self.assertNotIn("e", text)
                    sql = "(%s)" % sql
                    reply = c.ok("SELECT {0} AS cell, CAST({0} AS VARCHAR(MAX)) AS cast_text, "
                                 "'<' || {0} || '>' AS piped, CONCAT('<', {0}, '>') AS joined, "
                                 "CAST(CAST({0} AS VARCHAR(MAX)) AS FLOAT) AS back".format(sql))
                    self.assertEqual(reply["rows"], [[text, text, "<%s>" % text, "<%s>" % text, text]])
                    # The cast back gives the very same double (the text above shows the sign of zero).
                    self.assertEqual(float(text), value)
                    same = c.ok("SELECT CASE WHEN CAST(CAST({0} AS VARCHAR(MAX)) AS FLOAT) = {0} "
                                "THEN 1 ELSE 0 END AS same".format(sql))
                    self.assertEqual(same["rows"], [["1"]])

    def test_texts_that_are_not_numbers(self):
        # 1.0e999 overflows to infinity; the server's NaN comes from infinity minus itself.
        with self.client() as c:
            reply = c.ok("SELECT 1.0e999 AS a, -1.0e999 AS b, CAST(1.0e999 - 1.0e999 AS VARCHAR(10)) AS c, "
                         "CONCAT(-1.0e999, '') AS d")
            self.assertEqual(reply["rows"], [["inf", "-inf", "NaN", "-inf"]])


class PrivateFilesTest(ServersPerTestCase):
    """Only the server's own user can read the data root, whatever the umask."""

    UMASKS = (0o022, 0o000)

    def modes(self, data_root):
        """{path relative to the data root: permission bits} for the root and everything under it."""
        found = {".": stat.S_IMODE(os.lstat(data_root).st_mode)}
        for folder, dirs, files in os.walk(data_root):
            for name in dirs + files:
                path = os.path.join(folder, name)
                found[os.path.relpath(path, data_root)] = stat.S_IMODE(os.lstat(path).st_mode)
        return found

    def assert_private(self, data_root):
        """Every folder is 0700 and every file 0600; returns the modes seen."""
        found = self.modes(data_root)
        for rel, mode in found.items():
            path = os.path.join(data_root, rel)
            expected = 0o700 if os.path.isdir(path) else 0o600
            self.assertEqual(oct(mode), oct(expected), path)
        return found

    def write_everything(self, server, n):
        """Touches every file the server writes: pages, log, catalog, audit and security files."""
        with Client(server.wire_port, username="sa", password=SA_PASSWORD) as c:
            if n == 0:
                c.ok("CREATE DATABASE second")
                c.ok("CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(20))")
                c.ok("CREATE LOGIN dev WITH PASSWORD = 'Developer#Pass1'")
                c.ok("GRANT SELECT ON items TO dev")
                c.ok("ALTER DATABASE second ROLE db_datawriter FOR LOGIN dev")
            c.ok("INSERT INTO items VALUES (%d, 'row')" % n)
            self.assertEqual(c.ok("SELECT COUNT(*) AS n FROM items")["rows"], [[str(n + 1)]])
            c.ok("USE second")
            if n == 0:
                c.ok("CREATE TABLE notes (id INT PRIMARY KEY)")
            c.ok("INSERT INTO notes VALUES (%d)" % n)

    def test_created_files_and_folders_are_private(self):
        for umask in self.UMASKS:
            with self.subTest(umask=oct(umask)):
                data_root = os.path.join(self.root, "umask%o" % umask, "data")
                run = lambda: self.server(env=dict(AUTH_ENV, MARLIXSQL_DATA_ROOT=data_root), umask=umask).start()
                server = run()
                self.write_everything(server, 0)
                server.stop()
                server = run()  # a restart
                self.write_everything(server, 1)
                server.proc.send_signal(signal.SIGKILL)  # the next start recovers from the log
                server.proc.wait(30)
                server = run()
                self.write_everything(server, 2)
                server.stop()
                found = self.assert_private(data_root)
                for rel in ("default", "second", "users.json", "security-audit.log", "object_permissions.json",
                            "database_roles.json", "default/marlix.db", "default/marlix.wal",
                            "default/catalog.json", "default/catalog.json.bak", "default/audit.log",
                            "second/marlix.db"):
                    self.assertIn(rel, found)
                # The parent the server made for the data root is not open to writers either.
                self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(data_root)).st_mode) & 0o022, 0)
                self.assertEqual([line for line in server.stderr_lines if "mode" in line], [])

    def test_an_open_data_root_is_tightened_at_start_up(self):
        for umask in self.UMASKS:
            with self.subTest(umask=oct(umask)):
                data_root = os.path.join(self.root, "umask%o" % umask)
                env = dict(AUTH_ENV, MARLIXSQL_DATA_ROOT=data_root)
                server = self.server(env=env, umask=umask).start()
                self.write_everything(server, 0)
                server.stop()
                loosened = []
                for rel in self.modes(data_root):
                    path = os.path.join(data_root, rel)
                    os.chmod(path, 0o755 if os.path.isdir(path) else 0o644)
                    loosened.append(os.path.normpath(path))
                server = self.server(env=env, umask=umask).start()
                self.assert_private(data_root)
                for path in loosened:
                    mode, now = ("0755", "0700") if os.path.isdir(path) else ("0644", "0600")
                    warning = ("warning: %s could be read or written by other users (mode %s); its mode is now %s"
                               % (path, mode, now))
                    self.assertTrue(server.wait_for_stderr(lambda line, w=warning: line == w), server.stderr_lines)
                self.write_everything(server, 1)  # served as before

    def test_an_open_folder_of_another_user_is_refused(self):
        if os.geteuid() != 0:
            self.skipTest("giving a folder to another user needs root; this run is uid %d" % os.geteuid())
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("no user 'nobody' to give a folder to")
        data_root = os.path.join(self.root, "data")
        server = self.server(env=AUTH_ENV).start()
        self.write_everything(server, 0)
        server.stop()

        def give_away(rel, mode):
            path = os.path.join(data_root, rel)
            os.chown(path, nobody.pw_uid, nobody.pw_gid)
            os.chmod(path, mode)
            return os.path.normpath(path)

        refusal = "%s can be read or written by other users (mode %s) and belongs to another user (uid %d), " \
                  "so the server cannot keep it private; refusing to open it"
        cases = [
            # (what is given away, mode, where the refusal shows)
            ("second", 0o755, "database"),
            ("second/marlix.wal", 0o644, "database"),
            (".", 0o750, "start"),
        ]
        for rel, mode, where in cases:
            with self.subTest(rel):
                path = give_away(rel, mode)
                message = refusal % (path, "%04o" % mode, nobody.pw_uid)
                server = self.server(env=AUTH_ENV)
                if where == "start":
                    self.assertFalse(server.launch())
                    self.assertEqual(server.wait_exit(), 101)
                    self.assertIn("Failed to open database: " + message, server.stderr_lines)
                else:
                    server.start()
                    self.assertTrue(server.wait_for_stderr(lambda line: line == "warning: " + message),
                                    server.stderr_lines)
                    with Client(server.wire_port, username="sa", password=SA_PASSWORD) as c:
                        self.assertEqual(c.query("USE second"), {"error": message})
                        self.assertEqual(c.ok("SELECT COUNT(*) AS n FROM items")["rows"], [["1"]])
                    server.stop()
                # Nothing was loosened or tightened behind the owner's back.
                self.assertEqual(stat.S_IMODE(os.lstat(path).st_mode), mode)
                os.chown(path, 0, 0)
                os.chmod(path, 0o700 if os.path.isdir(path) else 0o600)

    def test_a_default_database_folder_the_start_cannot_open_is_left_as_it_was(self):
        """Empty or not, another user's open folder of the default database: the server starts without it."""
        if os.geteuid() != 0:
            self.skipTest("giving a folder to another user needs root; this run is uid %d" % os.geteuid())
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("no user 'nobody' to give a folder to")
        for files in ({}, {"notes.txt": b"the owner's"}):
            with self.subTest(files=sorted(files)):
                data_root = os.path.join(self.root, "data%d" % len(files))
                os.makedirs(data_root)
                os.chmod(data_root, 0o700)
                folder = os.path.join(data_root, "default")
                os.mkdir(folder)
                for name, data in files.items():
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(data)
                os.chown(folder, nobody.pw_uid, nobody.pw_gid)
                os.chmod(folder, 0o777)
                message = ("%s can be read or written by other users (mode 0777) and belongs to another user "
                           "(uid %d), so the server cannot keep it private; refusing to open it"
                           % (folder, nobody.pw_uid))
                warning = ("warning: the server starts without database 'default', which it opens on a "
                           "later request: " + message)
                server = self.server(env=dict(AUTH_ENV, MARLIXSQL_DATA_ROOT=data_root)).start()
                self.assertTrue(server.wait_for_stderr(lambda line: line == warning), server.stderr_lines)
                self.assertIn(warning, server.stdout_lines)
                with Client(server.wire_port, username="sa", password=SA_PASSWORD) as c:
                    self.assertEqual(c.query("USE [default]"), {"error": message})
                    c.ok("CREATE DATABASE other")
                    c.ok("USE other")
                    c.ok("CREATE TABLE t (id INT)")
                server.stop()
                st = os.lstat(folder)
                self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (nobody.pw_uid, 0o777))
                self.assertEqual(sorted(os.listdir(folder)), sorted(files))
                for name, data in files.items():
                    with open(os.path.join(folder, name), "rb") as f:
                        self.assertEqual(f.read(), data)


def crc32c(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 & -(crc & 1))
    return crc ^ 0xFFFFFFFF


def log_record(txn_id, kind, payload, prev_lsn=0):
    """One record of a database's log: header, payload and CRC-32C."""
    body = struct.pack("<QQBI", prev_lsn, txn_id, kind, len(payload)) + payload
    return body + struct.pack("<I", crc32c(body))


def fill_disk(path):
    """Writes `path` until the file system has no byte left."""
    with open(path, "wb", buffering=0) as f:
        for size in (1 << 16, 4096, 512, 1):
            chunk = b"\0" * size
            try:
                while True:
                    f.write(chunk)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise


class DiskFullTest(ServersPerTestCase):
    """A database on a small file system: filled, read, freed and written again without a restart."""

    def setUp(self):
        super().setUp()
        self.data_root = os.path.join(self.root, "data")
        os.makedirs(self.data_root)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0700", "tmpfs", self.data_root],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=REPLY_TIMEOUT)
        if mounted.returncode != 0:
            reason = "cannot mount a small file system here: %s" % mounted.stdout.decode(errors="replace").strip()
            print("skipped: " + reason, file=sys.stderr)
            self.skipTest(reason)
        self.addCleanup(subprocess.run, ["umount", "-l", self.data_root], timeout=REPLY_TIMEOUT)

    def test_fill_read_free_and_write_again_then_start_with_a_full_disk(self):
        env = dict(AUTH_ENV, MARLIXSQL_REOPEN_INTERVAL_MS="0")
        server = self.server(env=env, database="main").start()
        ballast = os.path.join(self.data_root, "ballast")
        with open(ballast, "wb") as f:
            f.write(b"\1" * (512 * 1024))
        acked = []
        full_text = "the disk is full"
        comes_back = "recovers by itself"
        with Client(server.wire_port, username="sa", password=SA_PASSWORD) as c:
            # A database that the second start serves from the full disk.
            c.ok("CREATE DATABASE other")
            c.ok("USE other")
            c.ok("CREATE TABLE items (id INT)")
            c.ok("INSERT INTO items VALUES (1), (2)")
            c.ok("CREATE TABLE marker (id INT)")  # its commit syncs the notes of the page writes before it
            c.ok("USE main")
            c.ok("CREATE TABLE t (id INT, payload VARCHAR(4000))")
            failure = None
            for i in range(5000):
                reply = c.query("INSERT INTO t VALUES (%d, '%s')" % (i, "x" * 3000))
                if "error" in reply:
                    failure = reply["error"]
                    break
                acked.append(str(i))
            self.assertIsNotNone(failure, "the file system never filled")
            self.assertIn(full_text, failure)
            self.assertIn(comes_back, failure)
            self.assertIn("No space left on device", failure)
            for _ in range(3):
                # Writes keep failing with the same clear error; reads go on, without the failed rows.
                self.assertIn(full_text, c.query("INSERT INTO t VALUES (-1, 'no')")["error"])
                self.assertEqual(c.ok("SELECT COUNT(*) FROM t")["rows"], [[str(len(acked))]])
            os.remove(ballast)
            # The same session, its database still current: the next write succeeds without a restart.
            c.ok("INSERT INTO t VALUES (%d, 'back')" % len(acked))
            acked.append(str(len(acked)))
            got = sorted((row[0] for row in c.ok("SELECT id FROM t")["rows"]), key=int)
            self.assertEqual(got, acked)
        server.stop()

        # A start on a full disk: the default database's opening has to write (its log holds a
        # transaction to undo, over twenty pages that then go to the page file) and cannot; it is
        # reported, and the server serves the other databases and the logins of users.json.
        broken = os.path.join(self.data_root, "broken")
        os.makedirs(broken, mode=0o700)
        row = b"\7" * 3000
        log = log_record(1, 1, b"")
        prev = 0
        for page in range(20):
            at = len(log)
            log += log_record(1, 4, struct.pack("<IHI", page, 0, len(row)) + row, prev_lsn=prev)
            prev = at
        with open(os.path.join(broken, "marlix.wal"), "wb") as f:
            f.write(log)
        os.chmod(os.path.join(broken, "marlix.wal"), 0o600)
        filler = os.path.join(self.data_root, "filler")
        fill_disk(filler)
        second = self.server(env=env, database="broken").start()
        # Standard error is read by a thread of its own: the line may come in after the ready line.
        self.assertTrue(second.wait_for_stderr(lambda line: "database 'broken'" in line
                                               and "No space left on device" in line), second.stderr_lines)
        self.assertTrue(any("database 'broken'" in line for line in second.stdout_lines), second.stdout_lines)
        with Client(second.wire_port, username="sa", password=SA_PASSWORD) as c:
            refused = c.query("SELECT 1 AS one")["error"]
            self.assertIn("database 'broken' cannot be opened now: the disk is full", refused)
            self.assertIn("No space left on device", refused)
            c.ok("USE other")
            self.assertEqual(c.ok("SELECT COUNT(*) FROM items")["rows"], [["2"]])
            os.remove(filler)
            # Opened on the first request once it can be.
            c.ok("USE broken")
            self.assertEqual(c.ok("SELECT 1 AS one")["rows"], [["1"]])
            c.ok("USE main")
            got = sorted((row[0] for row in c.ok("SELECT id FROM t")["rows"]), key=int)
            self.assertEqual(got, acked)

    def test_a_start_on_a_full_disk_makes_nothing(self):
        filler = os.path.join(self.data_root, "filler")
        page = os.sysconf("SC_PAGE_SIZE")
        new_root = os.path.join(self.data_root, "new_root")
        cases = [
            # The first write, users.json for the bootstrap login, fails.
            ("no room at all", self.data_root, 0,
             "Failed to open database: login catalog write: No space left on device"),
            # users.json is written, the default database cannot be: the new root goes again.
            ("room for the login file only", new_root, page,
             "Failed to open database: failed to create database 'default': the disk is full"),
            # The same in a data root that was there: the login file goes again.
            ("room for the login file only, in a data root that was there", self.data_root, page,
             "Failed to open database: failed to create database 'default': the disk is full"),
        ]
        for name, data_root, room, message in cases:
            with self.subTest(name):
                fill_disk(filler)
                os.truncate(filler, os.path.getsize(filler) - room)
                s = self.server(env=dict(AUTH_ENV, MARLIXSQL_DATA_ROOT=data_root))
                self.assertFalse(s.launch())
                self.assertEqual(s.wait_exit(), 101)
                self.assertTrue(any(line.startswith(message) for line in s.stderr_lines), s.stderr_lines)
                self.assertEqual(os.listdir(self.data_root), ["filler"])
            os.remove(filler)
            shutil.rmtree(new_root, ignore_errors=True)
        # A later start with another bootstrap login: only that one signs in.
        s = self.server(env=dict(AUTH_ENV, MARLIXSQL_TDS_USER="admin2")).start()
        with Client(s.wire_port, username="admin2", password=SA_PASSWORD) as c:
            self.assertEqual(c.ok(".health")["rows"], [["ok"]])
        with Client(s.wire_port, username="sa", password=SA_PASSWORD) as c:
            self.assertEqual(c.query(".health")["error"], "invalid MarlixSQL username or password")

    def test_databases_made_on_a_full_disk_open_or_leave_no_folder(self):
        env = dict(AUTH_ENV, MARLIXSQL_REOPEN_INTERVAL_MS="0")
        server = self.server(env=env, database="main").start()
        filler = os.path.join(self.data_root, "filler")

        def half_made(name):
            # What an older build left after a creation on a full disk: every file empty.
            folder = os.path.join(self.data_root, name)
            os.makedirs(folder, mode=0o700)
            for f in ("catalog.json.tmp", "marlix.db", "marlix.wal"):
                open(os.path.join(folder, f), "wb").close()
            return folder

        with Client(server.wire_port, username="sa", password=SA_PASSWORD) as c:
            fill_disk(filler)
            refused = c.query("CREATE DATABASE d3")["error"]
            self.assertIn("failed to create database 'd3': the disk is full", refused)
            self.assertIn("No space left on device", refused)
            self.assertFalse(os.path.exists(os.path.join(self.data_root, "d3")))
            # Not a database: removed when its name is needed and it cannot be finished.
            gone = half_made("d4")
            self.assertEqual(c.query("USE d4"), {"error": "database 'd4' does not exist"})
            self.assertFalse(os.path.exists(gone))
            os.remove(filler)
            c.ok("CREATE DATABASE d3")
            c.ok("USE d3")
            c.ok("CREATE TABLE t (id INT)")
            c.ok("INSERT INTO t VALUES (1)")
            # With space, a half-made folder is finished: it opens, and CREATE DATABASE makes it.
            half_made("d5")
            c.ok("USE d5")
            c.ok("CREATE TABLE t (id INT)")
            half_made("d6")
            c.ok("CREATE DATABASE d6")
            c.ok("USE d6")
            c.ok("CREATE TABLE t (id INT)")
        server.stop()

        # A start whose new default database cannot be made: the error, and no folder.
        fill_disk(filler)
        second = self.server(env=env, database="fresh")
        self.assertFalse(second.launch())
        self.assertEqual(second.wait_exit(), 101)
        self.assertTrue(any(line.startswith("Failed to open database: failed to create database 'fresh': "
                                            "the disk is full") for line in second.stderr_lines),
                        second.stderr_lines)
        self.assertFalse(os.path.exists(os.path.join(self.data_root, "fresh")))
        os.remove(filler)
        third = self.server(env=env, database="d3").start()
        with Client(third.wire_port, username="sa", password=SA_PASSWORD) as c:
            self.assertEqual(c.ok("SELECT id FROM t")["rows"], [["1"]])
            c.ok("USE d5")
            c.ok("SELECT * FROM t")


class FailedCutTest(ServersPerTestCase):
    """A failed log whose cut back to its durable end fails too (an injected EIO), then a normal stop."""

    def test_failed_cut_said_at_once_tried_again_at_shutdown_and_the_restart(self):
        control = os.path.join(self.root, "failing_calls")
        env = dict(AUTH_ENV, **failing_calls_env(self, control),
                   # One reopen try only, at the first write after the failure.
                   MARLIXSQL_REOPEN_INTERVAL_MS="3600000")
        needs_attention = ("database 'main' needs attention: after a failed log write its log could not be cut "
                           "back to its durable end (cut ")
        may_return = "commits that were refused may come back if the server stops before the cut succeeds"

        def fail_calls(*lines):
            with open(control, "w") as f:
                f.write("".join(line + "\n" for line in lines))

        def has_line(lines, *parts):
            return any(all(p in line for p in parts) for line in list(lines))

        def comes(lines, *parts):
            # The lines are read by threads of their own and may come in after the reply.
            deadline = time.monotonic() + REPLY_TIMEOUT
            while not has_line(lines, *parts) and time.monotonic() < deadline:
                time.sleep(0.02)
            return has_line(lines, *parts)

        cases = [
            # name, whether the cut works again before the stop, the rows after the restart
            ("the cut succeeds at shutdown", True, [["1"]]),
            # As the lines said: the refused commit was written whole before its sync failed.
            ("the cut fails again at shutdown", False, [["1"], ["2"]]),
        ]
        for name, cut_works, rows in cases:
            with self.subTest(name):
                root = os.path.join(self.root, "cut works" if cut_works else "cut fails")
                os.makedirs(root)
                fail_calls()
                server = Server(root, env=env, database="main")
                self.servers.append(server)
                server.start()
                with Client(server.wire_port, username="sa", password=SA_PASSWORD) as c:
                    c.ok("CREATE TABLE t (id INT)")
                    c.ok("INSERT INTO t VALUES (1)")
                    fail_calls("fdatasync marlix.wal %d" % errno.EIO, "ftruncate marlix.wal %d" % errno.EIO)
                    refused = c.query("INSERT INTO t VALUES (2)")["error"]
                    # Said at once, on both logs, naming the database and what a stop may bring back.
                    self.assertTrue(comes(server.stderr_lines, needs_attention, may_return), server.stderr_lines)
                    self.assertTrue(comes(server.stdout_lines, needs_attention, may_return), server.stdout_lines)
                    self.assertEqual(sum(needs_attention in line for line in server.stderr_lines), 1)
                    for error in (refused, c.query("INSERT INTO t VALUES (3)")["error"]):
                        self.assertIn("database 'main' cannot take writes and needs attention", error)
                        self.assertIn("Input/output error", error)
                        self.assertNotIn("recovers by itself", error)
                    self.assertEqual(c.ok("SELECT id FROM t")["rows"], [["1"]])
                    # The reopen the write tried could not cut the log either: the old state stays.
                    self.assertTrue(comes(server.stderr_lines, "database 'main' could not be reopened", "cut "),
                                    server.stderr_lines)
                fail_calls() if cut_works else fail_calls("ftruncate marlix.wal %d" % errno.EIO)
                server.proc.send_signal(signal.SIGTERM)
                self.assertEqual(server.wait_exit(), -signal.SIGTERM)
                if cut_works:
                    said = "database 'main': at shutdown its log was cut back to its durable end; commits that " \
                           "were refused stay out"
                else:
                    said = "error: database 'main': at shutdown its log still could not be cut back to its " \
                           "durable end (cut "
                self.assertTrue(has_line(server.stderr_lines, said), server.stderr_lines)
                self.assertTrue(has_line(server.stdout_lines, said), server.stdout_lines)
                fail_calls()
                again = Server(root, env=env, database="main")
                self.servers.append(again)
                again.start()
                with Client(again.wire_port, username="sa", password=SA_PASSWORD) as c:
                    self.assertEqual(c.ok("SELECT id FROM t ORDER BY id")["rows"], rows)
                    c.ok("INSERT INTO t VALUES (4)")


if __name__ == "__main__":
    if not SERVER or not os.access(SERVER, os.X_OK):
        print("MARLIX_SERVER must name the server program", file=sys.stderr)
        sys.exit(2)
    unittest.main()
