#!/usr/bin/env python3
"""The real server program: a dropped login's rights go with it, column
listings name the unlimited length, one version text, and the README's
answers to a newcomer's questions hold as written.

Reuses the helpers of server_e2e_test.py (same environment: MARLIX_SERVER,
MARLIX_SCRIPTS). Standard library only.
"""

import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_e2e_test import (  # noqa: E402
    AUTH_ENV, REPLY_TIMEOUT, SA_PASSWORD, Client, ServersPerTestCase, ServerTestCase, TdsClient, mq)

PROJECT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def rows_of(reply):
    return [list(row) for row in reply["rows"]]


class DroppedLoginRightsTest(ServerTestCase):
    """DROP LOGIN takes the login's database roles and object permissions
    with it: a new login given the free name starts with none."""

    server_env = AUTH_ENV
    OLD, NEW = "B0b!passw0rd12", "N3wB0b!passw0rd"

    def security_file(self, name):
        path = os.path.join(self.server.data_root, name)
        with open(path, encoding="utf-8") as f:
            return path, json.load(f)

    def test_a_new_login_of_a_dropped_name_inherits_nothing(self):
        with self.sa() as c:
            c.ok("CREATE TABLE secret (id INT, v VARCHAR(20)); INSERT INTO secret VALUES (1, 'payroll')")
            c.ok("CREATE LOGIN bob WITH PASSWORD = '%s'" % self.OLD)
            c.ok("CREATE LOGIN carol WITH PASSWORD = 'C4rol!passw0rd'")
            for sql in ("GRANT SELECT ON secret TO bob", "GRANT INSERT ON secret TO bob",
                        "DENY DELETE ON secret TO bob", "GRANT INSERT ON secret TO carol",
                        "ALTER DATABASE [default] ROLE db_owner FOR LOGIN bob",
                        "ALTER DATABASE [default] ROLE db_datawriter FOR LOGIN carol"):
                c.ok(sql)
        with self.client(username="bob", password=self.OLD) as bob:
            bob.ok("INSERT INTO secret VALUES (2, 'bonus')")
            bob.ok("CREATE TABLE bobs (n INT)")

        with self.sa() as c:
            # Named in another case than it was created: the same login.
            c.ok("DROP LOGIN BOB")
            self.assertEqual(rows_of(c.ok(".object_permissions")),
                             [["default", "carol", "secret", "INSERT", "GRANT"]])
            self.assertEqual(rows_of(c.ok(".database_roles")), [["default", "carol", "db_datawriter"]])
            self.assertEqual(rows_of(c.ok("SELECT grantee_name FROM sys.database_permissions")),
                             [["OBJECT_OR_COLUMN", "1", "20000", "carol", "secret", "INSERT", "GRANT"]])
        for name in ("object_permissions.json", "database_roles.json"):
            _, records = self.security_file(name)
            self.assertEqual([r["username"] for r in records], ["carol"], name)

        with self.sa() as c:
            c.ok("CREATE LOGIN bob WITH PASSWORD = '%s'" % self.NEW)
        lacks = "permission denied; login 'bob' lacks %s on %s"
        with self.client(username="bob", password=self.NEW) as bob:
            self.assertEqual(bob.query("INSERT INTO secret VALUES (3, 'x')"),
                             {"error": lacks % ("INSERT", "secret")})
            self.assertEqual(bob.query("CREATE TABLE mine (n INT)"), {"error": lacks % ("ALTER", "mine")})
            self.assertEqual(bob.query("DROP TABLE bobs"), {"error": lacks % ("ALTER", "bobs")})
            # What every login without a role may do: read (a db_datareader).
            self.assertEqual(rows_of(bob.ok("SELECT COUNT(*) AS n FROM secret")), [["2"]])
        with self.client(username="carol", password="C4rol!passw0rd") as carol:
            self.assertEqual(carol.ok("INSERT INTO secret VALUES (4, 'y')")["rows_affected"], 1)

    def test_only_a_file_that_held_the_login_is_rewritten(self):
        with self.sa() as c:
            c.ok("CREATE TABLE t (n INT)")
            c.ok("CREATE LOGIN dave WITH PASSWORD = 'D4ve!passw0rd1'")
            c.ok("CREATE LOGIN erin WITH PASSWORD = 'Er1n!passw0rd1'")
            c.ok("GRANT UPDATE ON t TO erin")
            c.ok("ALTER DATABASE [default] ROLE db_datareader FOR LOGIN erin")
            roles, _ = self.security_file("database_roles.json")
            permissions, _ = self.security_file("object_permissions.json")
            before = {p: os.stat(p).st_ino for p in (roles, permissions)}
            c.ok("DROP LOGIN dave")  # held nothing: both files stay as they are
            self.assertEqual({p: os.stat(p).st_ino for p in before}, before)
            # Rights given to a name no login has (records an earlier version
            # left behind) go with DROP LOGIN IF EXISTS of that name.
            c.ok("GRANT SELECT ON t TO ghost")
            self.assertIn(["default", "ghost", "t", "SELECT", "GRANT"], rows_of(c.ok(".object_permissions")))
            c.ok("DROP LOGIN IF EXISTS ghost")
            self.assertEqual([row for row in rows_of(c.ok(".object_permissions")) if row[2] == "t"],
                             [["default", "erin", "t", "UPDATE", "GRANT"]])
            self.assertIn(["default", "erin", "db_datareader"], rows_of(c.ok(".database_roles")))


class MaxLengthListingTest(ServerTestCase):
    """VARCHAR(MAX), NVARCHAR(MAX) and VARBINARY(MAX) are listed as MAX in
    .columns, INFORMATION_SCHEMA.COLUMNS and sp_columns."""

    COLUMNS = ("a VARCHAR(MAX), b NVARCHAR(max), c VARBINARY(MAX), d VARCHAR(20), e NVARCHAR(4000), "
               "f VARCHAR(0)")

    def test_every_listing_names_max(self):
        with self.client() as c:
            c.ok("CREATE TABLE m (%s)" % self.COLUMNS)
            self.assertEqual([row[:2] for row in c.ok(".columns m")["rows"]],
                             [["a", "VARCHAR(MAX)"], ["b", "NVARCHAR(MAX)"], ["c", "VARBINARY(MAX)"],
                              ["d", "VARCHAR(20)"], ["e", "NVARCHAR(4000)"], ["f", "VARCHAR(MAX)"]])
            listed = c.ok("SELECT * FROM INFORMATION_SCHEMA.COLUMNS")
            self.assertEqual([(row[3], row[6]) for row in listed["rows"] if row[2] == "m"],
                             [("a", "varchar(max)"), ("b", "nvarchar(max)"), ("c", "varbinary(max)"),
                              ("d", "varchar(20)"), ("e", "nvarchar(4000)"), ("f", "varchar(max)")])
        tds = TdsClient(self.server.port, "sa", "")
        try:
            answer = tds.batch("EXEC sp_columns m")
        finally:
            tds.close()
        for text in ("varchar(max)", "nvarchar(max)", "varbinary(max)", "varchar(20)"):
            self.assertTrue(TdsClient.says(answer, text), text)
        self.assertFalse(TdsClient.says(answer, "(0)"))


class VersionTextTest(ServerTestCase):
    """@@VERSION, the TDS version probe and .status's engine_version name
    one version: the project's."""

    def test_one_version_everywhere(self):
        with open(os.path.join(PROJECT_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
            project = re.search(r"project\(MarlixSQL VERSION ([0-9.]+)", f.read()).group(1)
        with self.client() as c:
            version = dict(c.ok(".status")["rows"])["engine_version"]
            self.assertEqual(version, project)
            self.assertEqual(rows_of(c.ok("SELECT @@VERSION AS v")), [["MarlixSQL " + version]])
        tds = TdsClient(self.server.port, "sa", "")
        try:
            answer = tds.batch("SELECT @@VERSION")
            self.assertTrue(TdsClient.says(answer, "MarlixSQL %s TDS compatibility preview" % version))
            # Run as SQL (not the probe), the function answers the same.
            self.assertTrue(TdsClient.says(tds.batch("DECLARE @v VARCHAR(100) = @@VERSION; SELECT @v AS v"),
                                           "MarlixSQL " + version))
        finally:
            tds.close()


class ReadmeAnswersTest(ServerTestCase):
    """The README's answers to a newcomer's questions, run as written."""

    def test_use_default_needs_brackets(self):
        with self.client() as c:
            self.assertEqual(c.query("USE default"),
                             {"error": "parse error at 1:5: expected identifier, got Default"})
            self.assertEqual(rows_of(c.ok("USE [default]")), [["default"]])
            self.assertEqual(rows_of(c.ok(".use default")), [["default"]])

    def test_lengths_are_not_enforced(self):
        with self.client() as c:
            c.ok("CREATE TABLE short (code VARCHAR(3), b VARBINARY(2), n NCHAR(1))")
            c.ok("INSERT INTO short VALUES ('abcdef', CAST('xyz' AS VARBINARY(2)), N'two')")
            self.assertEqual(rows_of(c.ok("SELECT code, b, n FROM short")), [["abcdef", "<3 bytes>", "two"]])
            self.assertEqual(rows_of(c.ok("DECLARE @v VARCHAR(3) = 'abcdef'; "
                                          "SELECT @v AS v, CAST('abcdef' AS CHAR(2)) AS c")),
                             [["abcdef", "abcdef"]])
            self.assertEqual(c.ok(".columns short")["rows"][0][:2], ["code", "VARCHAR(3)"])

    def test_binary_literals_do_not_parse(self):
        with self.client() as c:
            self.assertEqual(c.query("SELECT 0x41 AS b"),
                             {"error": "parse error at 1:13: expected statement, got As"})
            # Read as 0 and the column name x41.
            self.assertEqual(c.ok("SELECT 0x41"), {"columns": ["x41"], "rows": [["0"]], "rows_affected": 0})
            self.assertEqual(rows_of(c.ok("SELECT CAST('AB' AS VARBINARY(2)) AS b")), [["<2 bytes>"]])

    def test_rows_affected_of_a_request_of_several_statements(self):
        with self.client() as c:
            c.ok("CREATE TABLE r (n INT)")
            reply = c.ok("INSERT INTO r VALUES (1), (2), (3); UPDATE r SET n = n + 1 WHERE n > 1")
            self.assertEqual(reply["rows_affected"], 2)
            for sql in ("INSERT INTO r VALUES (7); DECLARE @x INT = 1",
                        "INSERT INTO r VALUES (8); CREATE TABLE r2 (n INT)"):
                self.assertEqual(c.ok(sql)["rows_affected"], 1, sql)
            reply = c.ok("DELETE FROM r WHERE n > 6; SELECT COUNT(*) AS n FROM r")
            self.assertEqual((reply["rows"], reply["rows_affected"]), ([["3"]], 0))
            reply = c.ok("SELECT COUNT(*) AS n FROM r; DELETE FROM r WHERE n = 4")
            self.assertEqual((reply["rows"], reply["rows_affected"]), ([], 1))

    def test_long_sql_goes_on_standard_input(self):
        sql = "SELECT LEN('%s') AS n" % ("x" * (200 << 10))
        client = [sys.executable, mq.__file__, "-p", str(self.server.wire_port)]
        with self.assertRaises(OSError):  # the system refuses one argument that long
            subprocess.run(client + [sql], capture_output=True, timeout=REPLY_TIMEOUT)
        run = subprocess.run(client, input=sql, capture_output=True, text=True, timeout=REPLY_TIMEOUT)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(str(200 << 10), run.stdout)

    def test_wire_format_as_described(self):
        """A 4-byte big-endian length, then a JSON object with "sql" (and the
        sign-in members); the reply is framed the same way."""
        import socket
        import struct
        body = json.dumps({"sql": "SELECT NULL AS a, 1 AS b, 'x' AS c"}).encode("utf-8")
        with socket.create_connection(("127.0.0.1", self.server.wire_port), timeout=REPLY_TIMEOUT) as s:
            s.sendall(struct.pack(">I", len(body)) + body)
            reply = json.loads(mq.read_frame(s))
        # NULL comes as "", as '' does.
        self.assertEqual(reply, {"columns": ["a", "b", "c"], "rows": [["", "1", "x"]], "rows_affected": 0})

    def test_json_replies_a_client_author_is_told_of(self):
        """No result set, a batch failing part way, requests that are no
        object, pipelined requests, a first frame over 1 MiB."""
        import socket
        import struct
        empty = {"columns": [], "rows": [], "rows_affected": 0}
        with self.client() as c:
            self.assertEqual(c.query("CREATE TABLE wire_p (n INT)"), empty)
            self.assertEqual(c.query("INSERT INTO wire_p VALUES (1)"), dict(empty, rows_affected=1))
            self.assertEqual(c.query("INSERT INTO wire_p VALUES (2); SELECT * FROM nosuch; "
                                     "INSERT INTO wire_p VALUES (3)"),
                             {"error": "table 'nosuch' does not exist"})
            self.assertEqual(rows_of(c.ok("SELECT n FROM wire_p ORDER BY n")), [["1"], ["2"]])

        def frame(body):
            return struct.pack(">I", len(body)) + body

        def request(sql):
            return frame(json.dumps({"sql": sql}).encode("utf-8"))

        with socket.create_connection(("127.0.0.1", self.server.wire_port), timeout=REPLY_TIMEOUT) as s:
            # This server has no logins: a frame that is no JSON is run as SQL.
            for body, want in ((b"", empty), (b"[1]", {"error": "missing SQL text"}),
                               (b'"SELECT 1"', {"error": "missing SQL text"}),
                               (b"{}", {"error": "missing SQL text"})):
                s.sendall(frame(body))
                self.assertEqual(json.loads(mq.read_frame(s)), want, body)
            # Sent at once, answered in order.
            s.sendall(request("SELECT 1 AS a") + request("SELECT 2 AS b") + request("SELECT 3 AS c"))
            self.assertEqual([json.loads(mq.read_frame(s))["columns"] for _ in range(3)],
                             [["a"], ["b"], ["c"]])
        with socket.create_connection(("127.0.0.1", self.server.wire_port), timeout=REPLY_TIMEOUT) as s:
            s.sendall(struct.pack(">I", 2 << 20))
            self.assertEqual(json.loads(mq.read_frame(s)),
                             {"error": "request of 2097152 bytes is larger than 1048576 before "
                                       "authentication; authenticate with a small request first"})
            self.assertEqual(s.recv(1), b"")


class TopUnderMemoryLimitTest(ServersPerTestCase):
    """The README's TOP example under "Memory limits", as written: TOP n
    holds its first rows only, with ORDER BY or without."""

    ROWS = 131072

    def test_top_without_order_by_under_16_mib(self):
        # The rows are written under the default limit, then read under 16 MiB.
        loader = self.server().start()
        with loader.connect() as c:
            c.ok("CREATE TABLE t (id INT, a INT, b INT); INSERT INTO t VALUES (1, 1, 1)")
            n = 1
            while n < self.ROWS:
                c.ok("INSERT INTO t SELECT id + %d, a, b FROM t" % n)
                n *= 2
            self.assertEqual(rows_of(c.ok("SELECT COUNT(*) AS n FROM t")), [[str(self.ROWS)]])
        loader.stop()
        server = self.server(env={"MARLIXSQL_MEMORY_LIMIT_MB": "16"}).start()
        with server.connect() as c:
            self.assertEqual(rows_of(c.ok("SELECT TOP 3 * FROM t")),
                             [["1", "1", "1"], ["2", "1", "1"], ["3", "1", "1"]])
            # With ORDER BY only the rows that can still be first are held.
            self.assertEqual(rows_of(c.ok("SELECT TOP 3 * FROM t ORDER BY id")),
                             [["1", "1", "1"], ["2", "1", "1"], ["3", "1", "1"]])


if __name__ == "__main__":
    unittest.main()
