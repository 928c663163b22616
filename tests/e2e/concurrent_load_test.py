#!/usr/bin/env python3
"""The server under a mixed load of sessions at once: JSON sessions that
insert (alone and in transactions, some rolled back), read through an index
and aggregate, create and drop tables, indexes and logins, sign in with a
new login, and leave in the middle of a long statement, with a TDS session
reading and cancelling beside them.
Every committed row is there at the end, every reply is a result or an
error the load can cause, and the server's standard error holds no
ThreadSanitizer report (a TSan build reports races as they happen).

MARLIX_LOAD_SECONDS sets how long the load runs (default 3).
"""
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_e2e_test import (AUTH_ENV, REPLY_TIMEOUT, SA_PASSWORD, Client, ServerTestCase,  # noqa: E402
                             TdsClient, run_at_once)
import marlix_query as mq  # noqa: E402  (on the path server_e2e_test set)

LOAD_SECONDS = float(os.environ.get("MARLIX_LOAD_SECONDS", "3"))
# Errors a statement may meet because of what the other sessions do.
EXPECTED_ERRORS = ("lock", "does not exist", "already exists")
# Seconds of work for the server, stopped when its client leaves or cancels.
LONG_JOIN = "SELECT COUNT(*) AS n FROM big a CROSS JOIN big b CROSS JOIN big c WHERE a.n * b.n - c.n = -1"


class ConcurrentLoadTest(ServerTestCase):
    server_env = AUTH_ENV
    WRITERS = 3
    READERS = 2

    def test_mixed_sessions_at_once(self):
        with self.sa() as c:
            c.ok("CREATE TABLE t (id INT PRIMARY KEY, who INT, pad VARCHAR(40))")
            c.ok("CREATE INDEX t_id ON t (id)")
            c.ok("CREATE TABLE big (n INT)")
            c.ok("INSERT INTO big VALUES " + ", ".join("(%d)" % n for n in range(300)))
        deadline = time.monotonic() + LOAD_SECONDS
        failures = []
        committed = [0] * self.WRITERS

        def unexpected(who, sql, reply):
            error = reply.get("error")
            if error is not None and not any(e in error for e in EXPECTED_ERRORS):
                failures.append("%s: %r: %s" % (who, sql, error))
            return error

        def writer(n):
            with self.sa() as c:
                i = 0
                while time.monotonic() < deadline:
                    row = n * 1000000 + i
                    if i % 4 == 3:
                        # Two rows in a transaction, every other one rolled back.
                        end = "COMMIT" if i % 8 == 3 else "ROLLBACK"
                        sql = ("BEGIN TRANSACTION; INSERT INTO t VALUES (%d, %d, 'a'); "
                               "INSERT INTO t VALUES (%d, %d, 'b'); %s" % (row, n, row + 1, n, end))
                        if unexpected("writer %d" % n, sql, c.query(sql)) is None and end == "COMMIT":
                            committed[n] += 2
                    else:
                        sql = "INSERT INTO t VALUES (%d, %d, 'x')" % (row, n)
                        if unexpected("writer %d" % n, sql, c.query(sql)) is None:
                            committed[n] += 1
                    if i % 5 == 0:
                        sql = "UPDATE t SET pad = 'updated' WHERE who = %d AND id < %d" % (n, row)
                        unexpected("writer %d" % n, sql, c.query(sql))
                    i += 2

        def reader(n):
            with self.sa() as c:
                queries = ["SELECT COUNT(*) AS n FROM t",
                           "SELECT who, COUNT(*) AS n, MAX(id) AS m FROM t GROUP BY who ORDER BY who",
                           "SELECT * FROM t WHERE id = %d" % (n * 1000000),
                           ".tables"]
                i = 0
                while time.monotonic() < deadline:
                    sql = queries[i % len(queries)]
                    unexpected("reader %d" % n, sql, c.query(sql))
                    i += 1

        def ddl():
            with self.sa() as c:
                i = 0
                while time.monotonic() < deadline:
                    for sql in ("CREATE TABLE side%d (a INT, b VARCHAR(10))" % i,
                                "INSERT INTO side%d VALUES (1, 'one'), (2, 'two')" % i,
                                "CREATE INDEX side%d_a ON side%d (a)" % (i, i),
                                "SELECT COUNT(*) AS n FROM side%d WHERE a = 2" % i,
                                "DROP TABLE side%d" % i):
                        unexpected("ddl", sql, c.query(sql))
                    i += 1

        def logins():
            # Logins made, signed in with, given a right and dropped.
            with self.sa() as c:
                i = 0
                while time.monotonic() < deadline:
                    name = "guest%d" % i
                    for sql in ("CREATE LOGIN %s WITH PASSWORD = 'Guest#Pass1234'" % name,
                                "GRANT SELECT ON t TO %s" % name):
                        unexpected("logins", sql, c.query(sql))
                    with self.client(username=name, password="Guest#Pass1234") as g:
                        sql = "SELECT COUNT(*) AS n FROM t WHERE who = 0"
                        unexpected(name, sql, g.query(sql))
                    sql = "DROP LOGIN %s" % name
                    unexpected("logins", sql, c.query(sql))
                    i += 1

        def leaver():
            # A long statement whose client goes away: the server stops it.
            while time.monotonic() < deadline:
                c = Client(self.server.wire_port)
                c.send_raw(mq.encode_frame({"username": "sa", "password": SA_PASSWORD, "sql": LONG_JOIN}))
                time.sleep(0.2)
                c.close()
                # Writers wait for it to stop: leave them time to run too.
                time.sleep(0.8)

        def tds():
            client = TdsClient(self.server.port, "sa", SA_PASSWORD)
            try:
                i = 0
                while time.monotonic() < deadline:
                    if i % 10 == 9:
                        client.send_batch(LONG_JOIN)
                        time.sleep(0.05)
                        client.attention()
                        # The batch's answer (or none), then the attention's.
                        while True:
                            answer = client.read_message()
                            if not answer or TdsClient.is_attention_done(answer):
                                break
                        if not answer:
                            failures.append("tds: closed after an attention")
                            return
                    else:
                        answer = client.batch("SELECT COUNT(*) FROM t")
                        if answer[:1] == b"\xaa" or not answer:
                            failures.append("tds: no count of t")
                    i += 1
            finally:
                client.close()

        def run(role, *args):
            try:
                role(*args)
            except Exception as e:  # reported by the main thread
                failures.append("%s%r: %r" % (role.__name__, args, e))

        jobs = ([(writer, n) for n in range(self.WRITERS)] + [(reader, n) for n in range(self.READERS)] +
                [(ddl,), (logins,), (leaver,), (tds,)])
        threads = run_at_once(run, jobs, LOAD_SECONDS + REPLY_TIMEOUT * 2)
        self.assertFalse(any(t.is_alive() for t in threads), "clients did not finish in time")
        self.assertEqual(failures, [])
        with self.sa() as c:
            rows = c.ok("SELECT who, COUNT(*) AS n FROM t GROUP BY who ORDER BY who")["rows"]
            self.assertEqual(rows, [[str(n), str(committed[n])] for n in range(self.WRITERS) if committed[n]])
            self.assertEqual(c.ok("SELECT COUNT(*) AS n FROM big")["rows"], [["300"]])
        reports = [line for line in self.server.stderr_lines if "ThreadSanitizer" in line]
        self.assertEqual(reports, [], "\n".join(self.server.stderr_lines))


if __name__ == "__main__":
    unittest.main()
