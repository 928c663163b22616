#!/usr/bin/env python3
"""The memory the server process holds, not only what its count says, stays
near the memory limit: requests of many sessions one after another, replies
left unread and requests left half-sent, each leave the process within a
quarter above the limit and, once their sessions close, near an idle
server's size. However many logins stall requests together, a fresh sign-in
and a small statement of `sa`, an aggregate included, fit over both
protocols. A filter whose expression reads a long text and then fails or
yields NULL stops when its client goes away.

Run as server_e2e_test.py is (MARLIX_SERVER, MARLIX_SCRIPTS), one CTest
entry per class.
"""

import os
import select
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_e2e_test import (AUTH_ENV, REPLY_TIMEOUT, SA_PASSWORD, SANITIZED, SERVER, Client,  # noqa: E402
                             ServersPerTestCase, ServerTestCase, TdsClient, mq, peak_resident_bytes,
                             resident_bytes, sp_prepare_payload, sp_unprepare_payload, tds_message)

LIMIT_TAIL = "MiB for all running statements (MARLIXSQL_MEMORY_LIMIT_MB)"
MiB = 1 << 20
# 65,536 groups of one row each: about 12 MB freed by every run.
GROUPS = ("SELECT a.k*4096+b.k*256+c.k*16+d.k AS x, COUNT(*) AS n FROM d16 a CROSS JOIN d16 b "
          "CROSS JOIN d16 c CROSS JOIN d16 d GROUP BY a.k*4096+b.k*256+c.k*16+d.k HAVING COUNT(*) > 1")


def unread_socket(port, payload):
    """A connection that sends `payload` and never reads (a small receive buffer)."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.settimeout(REPLY_TIMEOUT)
    sock.connect(("127.0.0.1", port))
    sock.sendall(payload)
    return sock


class MemoryCase(ServersPerTestCase):
    """A server at a 64 MiB limit with a `read_only` login, and the checks."""

    LIMIT_MB = 64
    RO = ("ro", "Readonly#Pass123")

    def start(self, logins=()):
        self.srv = self.server(env=dict(AUTH_ENV, MARLIXSQL_MEMORY_LIMIT_MB=str(self.LIMIT_MB))).start()
        self.sa_session = self.sa()
        c = self.sa_session
        for name, password in ((self.RO,) + tuple(logins)):
            c.ok("CREATE LOGIN %s WITH PASSWORD = '%s'" % (name, password))
            c.ok("ALTER LOGIN %s ROLE = 'read_only'" % name)
        c.ok("CREATE TABLE d16 (k INT)")
        c.ok("INSERT INTO d16 VALUES " + ", ".join("(%d)" % i for i in range(16)))
        self.assert_sa_answers()
        self.idle = resident_bytes(self.srv.proc.pid)
        self.baseline = peak_resident_bytes(self.srv.proc.pid)

    def tearDown(self):
        if getattr(self, "sa_session", None):
            self.sa_session.close()
        super().tearDown()

    def sa(self):
        return Client(self.srv.wire_port, username="sa", password=SA_PASSWORD)

    def assert_sa_answers(self):
        """A fresh `sa` session of each protocol, and the one signed in at the
        start, each run a small statement."""
        with self.sa() as c:
            self.assertEqual(c.ok("SELECT 1 AS a")["rows"], [["1"]])
        self.assertEqual(self.sa_session.ok("SELECT 2 AS a")["rows"], [["2"]])
        client = TdsClient(self.srv.port, "sa", SA_PASSWORD)
        try:
            answer = client.batch("SELECT 1 AS a")
            self.assertNotEqual(answer[:1], b"\xaa", answer[:300])
        finally:
            client.close()

    def assert_peak_within_a_quarter_above(self, bound=None):
        """The most the process held grew by less than `bound` (a quarter
        above the limit unless told)."""
        if SANITIZED:  # the sanitizer's allocator keeps freed memory in quarantine
            return
        grown = peak_resident_bytes(self.srv.proc.pid) - self.baseline
        print("peak grew by %.1f MiB (limit %d MiB)" % (grown / MiB, self.LIMIT_MB), file=sys.stderr)
        bound = self.LIMIT_MB * MiB * 5 // 4 if bound is None else bound
        self.assertLess(grown, bound, "peak grew by %d MiB" % (grown >> 20))

    def assert_back_near_idle(self, bound=16 * MiB):
        """Once every session is closed the process holds less than `bound`
        more than it did idle (its threads end a little after their sessions)."""
        if SANITIZED:
            return
        deadline = time.monotonic() + REPLY_TIMEOUT
        while True:
            held = resident_bytes(self.srv.proc.pid) - self.idle
            if held < bound or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        print("after close: %.1f MiB above idle" % (held / MiB), file=sys.stderr)
        self.assertLess(held, bound, "%d MiB above idle after every session closed" % (held >> 20))


class ProcessMemoryTest(MemoryCase):
    """Sessions one after another, each grouping 65,536 rows once: the process
    stays within a quarter above the limit, and near its idle size once they
    close."""

    def test_sessions_one_after_another_each_free_a_large_group(self):
        self.start()
        sessions = []
        try:
            for i in range(32 if SANITIZED else 64):
                # Every session stays open; one runs at a time.
                if i % 2:
                    client = TdsClient(self.srv.port, *self.RO)
                    sessions.append(client)
                    answer = client.batch(GROUPS)
                    if answer[:1] == b"\xaa":
                        self.assertTrue(TdsClient.says(answer, LIMIT_TAIL), answer[:300])
                else:
                    c = Client(self.srv.wire_port, username=self.RO[0], password=self.RO[1])
                    sessions.append(c)
                    reply = c.query(GROUPS)
                    if "error" in reply:
                        self.assertIn(LIMIT_TAIL, reply["error"])
                    else:
                        self.assertEqual(reply["rows"], [])
            self.assert_peak_within_a_quarter_above()
            self.assert_sa_answers()
        finally:
            for s in sessions:
                s.close()
        self.assert_back_near_idle()
        self.assert_sa_answers()


class ArenasMemoryTest(MemoryCase):
    """Sessions on every arena each keep a text of 200 KB at once and free it,
    then one session builds a text past an eighth of the limit (the allocator's
    free memory goes back): the free memory of every arena goes back, not only
    that session's, and once they all close the process is back within a few
    MB of idle."""

    @unittest.skipIf(SANITIZED, "the sanitizer's allocator has no arenas to give back")
    def test_a_give_back_returns_every_arenas_free_memory(self):
        self.start()
        arenas = max(4, 2 * (os.cpu_count() or 1))
        text = "SELECT '%s' AS t" % ("a" * 200000)
        sessions = [TdsClient(self.srv.port, *self.RO) for _ in range(12 * arenas)]
        try:
            # Each keeps its text; the answers come once all were sent, so
            # that the sessions' threads hold them at once.
            for session in sessions:
                session.sock.sendall(tds_message(0x03, sp_prepare_payload(text)))
            for session in sessions:
                self.assertNotEqual(session.read_message()[:1], b"\xaa")
            for session in sessions:
                session.sock.sendall(tds_message(0x03, sp_unprepare_payload(1)))
            for session in sessions:
                self.assertNotEqual(session.read_message()[:1], b"\xaa")
            with Client(self.srv.wire_port, username=self.RO[0], password=self.RO[1]) as c:
                self.assertEqual(c.ok("SELECT LEN(REPLICATE('x', 12000000)) AS n")["rows"],
                                 [["12000000"]])
            self.assert_peak_within_a_quarter_above()
            self.assert_sa_answers()
        finally:
            for s in sessions:
                s.close()
        self.assert_back_near_idle(8 * MiB)
        self.assert_sa_answers()


class IdleSessionsMemoryTest(MemoryCase):
    """Many sessions, each idle after one request with a long text and a long
    reply: what the session's thread used for them (the receive buffer, the
    reply's, the audit line's) goes back when the request ends, or counts to
    what the session keeps; an idle session holds a few tens of KB."""

    PER_SESSION = 64 * 1024

    def test_idle_sessions_after_a_long_request_hold_little(self):
        self.start()
        count = 64 if SANITIZED else 384
        sql = "SELECT '%s' AS t, REPLICATE('r', 15000) AS u" % ("p" * 60000)
        sessions = []
        try:
            for _ in range(count):
                c = Client(self.srv.wire_port, username=self.RO[0], password=self.RO[1])
                sessions.append(c)
                self.assertEqual(len(c.ok(sql)["rows"][0][1]), 15000)
            self.assert_sa_answers()
            if not SANITIZED:
                held = resident_bytes(self.srv.proc.pid) - self.idle
                print("%.1f KB a session" % (held / count / 1024), file=sys.stderr)
                self.assertLess(held, count * self.PER_SESSION)
        finally:
            for s in sessions:
                s.close()
        self.assert_back_near_idle(8 * MiB)


class SmallFreesMemoryTest(MemoryCase):
    """Memory freed a little at a time, one piece per request, counts as much
    as memory freed at once: sessions in turn, each on its own thread, keep
    prepared texts up to their login's share and unprepare them one by one;
    the process stays within a quarter above the limit, and once they close
    it is back near its idle size."""

    LIMIT_MB = 32

    def test_sessions_in_turn_unprepare_one_text_per_request(self):
        self.start()
        text = "SELECT '%s' AS t" % ("p" * 150000)
        sessions = [TdsClient(self.srv.port, *self.RO) for _ in range(3 if SANITIZED else 8)]
        try:
            for session in sessions:
                handles = []
                while True:
                    session.sock.sendall(tds_message(0x03, sp_prepare_payload(text)))
                    answer = session.read_message()
                    if answer[:1] == b"\xaa":
                        self.assertTrue(TdsClient.says(answer, LIMIT_TAIL), answer[:300])
                        break
                    handles.append(len(handles) + 1)
                self.assertGreater(len(handles), 20)
                for handle in handles:
                    session.sock.sendall(tds_message(0x03, sp_unprepare_payload(handle)))
                    self.assertNotEqual(session.read_message()[:1], b"\xaa")
            self.assert_peak_within_a_quarter_above()
            self.assert_sa_answers()
        finally:
            for s in sessions:
                s.close()
        self.assert_back_near_idle(self.LIMIT_MB * MiB // 4)
        self.assert_sa_answers()


class StalledSessionsMemoryTest(MemoryCase):
    """Replies left unread, requests left half-sent, by one login and by many
    together: the process stays near the limit and `sa` signs in and answers."""

    def test_unread_replies_and_half_sent_requests(self):
        self.start()
        held = []
        try:
            for _ in range(40 if SANITIZED else 150):
                held.append(unread_socket(self.srv.wire_port, mq.encode_frame(
                    {"sql": "SELECT REPLICATE('x', 4000000) AS a", "username": self.RO[0],
                     "password": self.RO[1]})))
            for _ in range(40 if SANITIZED else 150):
                c = Client(self.srv.wire_port, username=self.RO[0], password=self.RO[1])
                c.ok("SELECT 1 AS a")
                c.send_raw(struct.pack(">I", 4 << 20) + b"{" + b" " * 199999)
                held.append(c)
                t = TdsClient(self.srv.port, *self.RO)
                whole = tds_message(0x01, TdsClient.ALL_HEADERS +
                                    ("SELECT 1 AS a --" + "x" * 110000).encode("utf-16-le"))
                t.sock.sendall(whole[:whole.rfind(b"\x01\x01")])
                held.append(t)
            self.assert_sa_answers()
            self.assert_peak_within_a_quarter_above()
        finally:
            for s in held:
                s.close()
        self.assert_back_near_idle()
        self.assert_sa_answers()

    def test_half_sent_frames_hold_what_they_count(self):
        """Two logins stall frames of 4 MiB half-sent, as many as the limit
        takes: the process holds no more than the count says, whatever the
        frames grew through."""
        other = ("ro2", "Readonly#Pass456")
        self.start((other,))
        held = []
        try:
            for login in (self.RO, other):
                for _ in range(16):
                    c = Client(self.srv.wire_port, username=login[0], password=login[1])
                    c.ok("SELECT 1 AS a")
                    c.send_raw(struct.pack(">I", 4 << 20) + b"{" + b" " * ((2 << 20) - 1))
                    held.append(c)
            time.sleep(0.5)
            # Counted at their full size, they stay within the limit itself.
            self.assert_peak_within_a_quarter_above(self.LIMIT_MB * MiB)
            self.assert_sa_answers()
        finally:
            for s in held:
                s.close()
        self.assert_back_near_idle(8 * MiB)

    def test_logins_stalling_together_leave_sign_in_room(self):
        logins = tuple(("staller%d" % i, "Staller#Pass%04d" % i) for i in range(10))
        self.start(logins)
        held = []
        try:
            for name, password in logins:
                for _ in range(4 if SANITIZED else 12):
                    # A reply not read, a JSON frame half-sent, a TDS message
                    # without its last packet.
                    held.append(unread_socket(self.srv.wire_port, mq.encode_frame(
                        {"sql": "SELECT REPLICATE('x', 2000000) AS a", "username": name,
                         "password": password})))
                    c = Client(self.srv.wire_port, username=name, password=password)
                    c.ok("SELECT 1 AS a")
                    c.send_raw(struct.pack(">I", 1 << 20) + b"{" + b" " * 99999)
                    held.append(c)
                    t = TdsClient(self.srv.port, name, password)
                    whole = tds_message(0x01, TdsClient.ALL_HEADERS +
                                        ("SELECT 1 AS a --" + "x" * 60000).encode("utf-16-le"))
                    t.sock.sendall(whole[:whole.rfind(b"\x01\x01")])
                    held.append(t)
            for _ in range(4):
                self.assert_sa_answers()
            # Another login's fresh sign-in and small statement, both protocols.
            with Client(self.srv.wire_port, username=self.RO[0], password=self.RO[1]) as c:
                self.assertEqual(c.ok("SELECT 1 AS a")["rows"], [["1"]])
            t = TdsClient(self.srv.port, *self.RO)
            try:
                self.assertNotEqual(t.batch("SELECT 1 AS a")[:1], b"\xaa")
            finally:
                t.close()
            self.assert_peak_within_a_quarter_above()
        finally:
            for s in held:
                s.close()


class SaRoomMemoryTest(MemoryCase):
    """Two logins fill the limit with half-sent requests, from large ones down
    to small ones until nothing more fits: `sa`'s aggregates still run, over a
    fresh JSON connection, a signed-in one and TDS; so they do while, beside
    that, one session keeps the write lock and 40 logins send INSERTs that
    wait on it."""

    OTHER = ("ro2", "Readonly#Pass456")
    AGGREGATES = [("SELECT COUNT(*) AS n FROM d16", [["16"]]),
                  ("SELECT MAX(k) AS m FROM d16", [["15"]]),
                  ("SELECT k % 2 AS p, COUNT(*) AS n FROM d16 GROUP BY k % 2 ORDER BY p",
                   [["0", "8"], ["1", "8"]]),
                  # 4,096 groups: past what the overdraft gives one request.
                  ("SELECT a.k*256+b.k*16+c.k AS x, COUNT(*) AS n FROM d16 a CROSS JOIN d16 b "
                   "CROSS JOIN d16 c GROUP BY a.k*256+b.k*16+c.k HAVING COUNT(*) > 1", [])]
    WAITERS = tuple(("waiter%d" % i, "Waiter#Pass%04d" % i) for i in range(40))

    def half_sent(self, login, frame, sent, count):
        """Signed-in connections of `login`, each of which sends `sent` bytes
        of a `frame`-byte request and stalls; those the server refused (an
        error, or the end of the connection, once it found it could not take
        the bytes) are left out."""
        held = []
        for _ in range(count):
            c = Client(self.srv.wire_port, username=login[0], password=login[1])
            c.ok("SELECT 1 AS a")
            c.send_raw(struct.pack(">I", frame) + b"{" + b" " * (sent - 1))
            held.append(c)
        # A moment for the server to take or refuse each.
        time.sleep(0.5)
        refused = select.select([c.sock for c in held], [], [], 0)[0]
        for c in held[:]:
            if c.sock in refused:
                try:
                    self.assertIn(LIMIT_TAIL, c.reply()["error"])
                except ConnectionError:
                    pass
                c.close()
                held.remove(c)
        return held

    def test_two_logins_fill_the_limit_and_sa_aggregates(self):
        self.start((self.OTHER,))
        held = []
        try:
            # One login up to its share, the other up to the limit, by
            # requests of 4 MiB, then 256 KiB, then 16 KiB of room each.
            for login, large in ((self.RO, 13), (self.OTHER, 6)):
                held += self.half_sent(login, 4 << 20, (2 << 20) + 1, large)
            held += self.half_sent(self.OTHER, 256 << 10, 200000, 24)
            held += self.half_sent(self.OTHER, 1 << 20, 1, 24)
            for sql, rows in self.AGGREGATES:
                with self.subTest(sql):
                    with self.sa() as c:
                        self.assertEqual(c.ok(sql)["rows"], rows)
                    self.assertEqual(self.sa_session.ok(sql)["rows"], rows)
                    client = TdsClient(self.srv.port, "sa", SA_PASSWORD)
                    try:
                        answer = client.batch(sql)
                        self.assertNotEqual(answer[:1], b"\xaa", answer[:300])
                    finally:
                        client.close()
        finally:
            for c in held:
                c.close()

    def test_logins_waiting_on_a_lock_leave_sa_room(self):
        self.start((self.OTHER,))
        c = self.sa_session
        c.ok("CREATE TABLE w (n INT)")
        for name, password in self.WAITERS:
            c.ok("CREATE LOGIN %s WITH PASSWORD = '%s'" % (name, password))
            c.ok("GRANT INSERT ON w TO %s" % name)
        holder = TdsClient(self.srv.port, "sa", SA_PASSWORD)
        held = []
        try:
            # A driver's transaction: the write lock stays taken.
            holder.begin_transaction()
            self.assertNotEqual(holder.batch("INSERT INTO w VALUES (0)")[:1], b"\xaa")
            waiters = [Client(self.srv.wire_port, username=n, password=p) for n, p in self.WAITERS]
            held += waiters
            for w in waiters:
                w.ok("SELECT 1 AS a")
            for login, large in ((self.RO, 13), (self.OTHER, 6)):
                held += self.half_sent(login, 4 << 20, (2 << 20) + 1, large)
            held += self.half_sent(self.OTHER, 256 << 10, 200000, 24)
            held += self.half_sent(self.OTHER, 1 << 20, 1, 24)
            # Each request takes its first chunk, as the limit is full, of
            # the overdraft.
            insert = "INSERT INTO w VALUES (1) --" + "x" * 70000
            for w, (name, password) in zip(waiters, self.WAITERS):
                w.send_raw(mq.encode_frame({"sql": insert, "username": name, "password": password}))
            time.sleep(0.5)
            for sql, rows in self.AGGREGATES:
                with self.subTest(sql):
                    with self.sa() as s:
                        self.assertEqual(s.ok(sql)["rows"], rows)
                    self.assertEqual(self.sa_session.ok(sql)["rows"], rows)
                    client = TdsClient(self.srv.port, "sa", SA_PASSWORD)
                    try:
                        answer = client.batch(sql)
                        self.assertNotEqual(answer[:1], b"\xaa", answer[:300])
                    finally:
                        client.close()
            # A waiter either waits on, or was told the server is out of
            # memory for requests: none holds the overdraft while it waits.
            for w in waiters:
                if select.select([w.sock], [], [], 0)[0]:
                    self.assertIn(LIMIT_TAIL, w.reply().get("error", LIMIT_TAIL))
        finally:
            holder.close()
            for h in held:
                h.close()


class StoppedFailingFilterTest(ServerTestCase):
    """Filters that read a long text per row, some then failing or yielding
    NULL (WHERE takes a failure as false), stop once their client goes away:
    unstopped, each runs for minutes; the writer waiting behind it is
    answered soon after. A shape that fails before reading its text (the
    variable is shared, not copied per row) ends by itself, which is said."""

    server_env = AUTH_ENV
    # 65,536 rows, each copying an 8 MB text at least once.
    ROWS = "FROM d16 a CROSS JOIN d16 b CROSS JOIN d16 c CROSS JOIN d16 d"
    # Each reads a column of the last joined table, so that it runs on every
    # joined row (a term on the first table alone would run once per row of
    # that table, before the joins).
    SHAPES = [
        ("text + fails", "LEN(@x + 'b') > d.k - 100"),
        ("LIKE a NULL pattern", "(@x LIKE @p OR d.k < 0)"),
        ("DATEDIFF of no date", "(DATEDIFF(day, @x, @x) IS NULL OR d.k < 0)"),
        # Bound once and shared by its fifty items, compared whole per row.
        ("IN a list of a long variable",
         "(@x IN (%s) AND d.k >= 0)" % ", ".join(["@x"] * 50)),
    ]
    # Far above the time a stop takes, far below what the statement takes
    # unstopped on any machine.
    BOUND = 45.0

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with Client(cls.server.wire_port, username="sa", password=SA_PASSWORD) as c:
            c.ok("CREATE TABLE d16 (k INT)")
            c.ok("INSERT INTO d16 VALUES " + ", ".join("(%d)" % i for i in range(16)))
            c.ok("CREATE TABLE w (n INT)")

    def sa(self):
        return Client(self.server.wire_port, username="sa", password=SA_PASSWORD)

    def waiting_writer(self, running):
        """A session whose INSERT waits behind the statement `running` sent;
        None when that statement answered first (it ended by itself, its
        work no longer costly enough to hold the database for long)."""
        w = self.sa()
        # The statement's sign-in and start may take a while on a busy machine.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            w.send_raw(mq.encode_frame({"sql": "INSERT INTO w VALUES (1)", "username": "sa",
                                        "password": SA_PASSWORD}))
            if not select.select([w.sock], [], [], 0.5)[0]:
                return w
            self.assertNotIn("error", w.reply())
            if select.select([running.sock], [], [], 0)[0]:
                w.close()
                return None
        w.close()
        self.fail("the statement never held the database")

    def test_each_shape_stops_when_its_client_closes(self):
        for name, shape in self.SHAPES:
            with self.subTest(name):
                sql = ("DECLARE @x VARCHAR(MAX) = REPLICATE('a', 8000000); DECLARE @p VARCHAR(10) = NULL; "
                       "SELECT COUNT(*) AS n %s WHERE %s" % (self.ROWS, shape))
                c = self.sa()
                c.send_raw(mq.encode_frame({"sql": sql, "username": "sa", "password": SA_PASSWORD}))
                waiting = self.waiting_writer(c)
                if waiting is None:
                    print("%s: the statement ended by itself" % name, file=sys.stderr)
                    c.close()
                    continue
                closed = time.monotonic()
                c.close()
                ready = select.select([waiting.sock], [], [], self.BOUND)[0]
                took = time.monotonic() - closed
                print("%s: the writer answered %.2f s after the close" % (name, took), file=sys.stderr)
                self.assertTrue(ready, "not stopped %.0f s after its client closed" % self.BOUND)
                self.assertNotIn("error", waiting.reply())
                waiting.close()


if __name__ == "__main__":
    if not SERVER or not os.access(SERVER, os.X_OK):
        print("MARLIX_SERVER must name the server program", file=sys.stderr)
        sys.exit(2)
    unittest.main()
