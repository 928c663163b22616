#!/usr/bin/env python3
"""Statements that read a large table while keeping few of its rows, under a
memory limit far below what the table takes in memory: each answers, and
answers right, through the real server program.

Run like server_e2e_test.py (same environment), one class per CTest entry.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_e2e_test import Client, ServerTestCase  # noqa: E402

ROWS = 200_000
LIMIT_MB = 16
LIMIT_TEXT = "MARLIXSQL_MEMORY_LIMIT_MB"


def load(c, table, make_row, count, per_request=5000):
    for start in range(0, count, per_request):
        values = ",".join(make_row(i) for i in range(start, min(count, start + per_request)))
        c.ok("INSERT INTO %s VALUES %s" % (table, values))


class ScanMemoryTest(ServerTestCase):
    """t: 200,000 rows (id, v = id % 7), some 20 MiB in memory as rows; w:
    20,000 rows of a 600-character text. The limit is 16 MiB."""

    server_env = {"MARLIXSQL_MEMORY_LIMIT_MB": str(LIMIT_MB)}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with Client(cls.server.wire_port) as c:
            c.ok("CREATE TABLE t (id INT, v INT)")
            load(c, "t", lambda i: "(%d,%d)" % (i, i % 7), ROWS)
            c.ok("CREATE TABLE p (k INT)")
            c.ok("INSERT INTO p VALUES (1), (3), (4)")
            c.ok("CREATE TABLE w (id INT, s VARCHAR(800))")
            load(c, "w", lambda i: "(%d,'%s%05d')" % (i, chr(97 + i % 26) * 595, i), 20_000, 1000)

    def rows(self, c, sql):
        return c.ok(sql)["rows"]

    def test_the_limit_is_below_what_the_tables_take(self):
        # Without these, the cases below would prove nothing.
        with self.client() as c:
            for sql in ("SELECT id, v FROM t ORDER BY v", "SELECT * FROM w"):
                with self.subTest(sql=sql):
                    self.assertIn(LIMIT_TEXT, c.query(sql).get("error", ""))

    def test_reads_that_keep_few_rows_answer(self):
        text = lambda i: chr(97 + i % 26) * 595 + "%05d" % i  # noqa: E731
        cases = [
            ("SELECT TOP 3 id FROM t", [["0"], ["1"], ["2"]]),
            ("SELECT TOP 3 * FROM w", [[str(i), text(i)] for i in range(3)]),
            ("SELECT TOP 2 id, v FROM t WHERE v = 3", [["3", "3"], ["10", "3"]]),
            ("SELECT id FROM t OFFSET 150000 ROWS FETCH NEXT 2 ROWS ONLY", [["150000"], ["150001"]]),
            ("SELECT TOP 0 id FROM t", []),
            ("SELECT COUNT(*) AS n FROM t", [[str(ROWS)]]),
            ("SELECT COUNT(*) AS n, MIN(id) AS lo, MAX(id) AS hi FROM t WHERE v = 6",
             [[str(len(range(6, ROWS, 7))), "6", str(ROWS - 1 - (ROWS - 1 - 6) % 7)]]),
            ("SELECT v, COUNT(*) AS n FROM t GROUP BY v ORDER BY v",
             [[str(k), str(len(range(k, ROWS, 7)))] for k in range(7)]),
            ("SELECT TOP 2 t.id, p.k FROM t JOIN p ON p.k = t.v WHERE t.id > 100",
             [["101", "3"], ["102", "4"]]),
        ]
        with self.client() as c:
            for sql, expected in cases:
                with self.subTest(sql=sql):
                    self.assertEqual(self.rows(c, sql), expected)

    def test_changes_that_touch_few_rows_answer(self):
        with self.client() as c:
            c.ok("CREATE TABLE d (id INT, v INT)")
            load(c, "d", lambda i: "(%d,%d)" % (i, i % 7), ROWS)
            for sql, affected in [
                ("DELETE FROM d WHERE v = -1", 0),
                ("UPDATE d SET v = v WHERE v = -1", 0),
                ("UPDATE d SET v = 100 WHERE id >= 199995", 5),
                ("DELETE FROM d WHERE id < 3 OR v = 100", 8),
            ]:
                with self.subTest(sql=sql):
                    self.assertEqual(c.ok(sql)["rows_affected"], affected)
            self.assertEqual(self.rows(c, "SELECT COUNT(*) AS n, MIN(id) AS lo, MAX(id) AS hi FROM d"),
                             [[str(ROWS - 8), "3", "199994"]])
            # A foreign key to the large table without an index: its check
            # reads the table, keeping nothing.
            c.ok("CREATE TABLE fkc (p INT, FOREIGN KEY (p) REFERENCES d (id))")
            self.assertEqual(c.ok("INSERT INTO fkc VALUES (150000)")["rows_affected"], 1)
            self.assertIn("FOREIGN KEY constraint", c.query("INSERT INTO fkc VALUES (-7)").get("error", ""))
            self.assertIn("FOREIGN KEY constraint", c.query("DELETE FROM d WHERE id = 150000").get("error", ""))
            c.ok("DROP TABLE fkc")
            # A WHERE that fails on a row late in the table still fails the
            # statement, and nothing of it stays.
            failed = c.query("UPDATE d SET v = -5 WHERE id < 10 OR 1 / (id - 100000) = 7")
            self.assertEqual(failed.get("error"), "division by zero")
            self.assertEqual(self.rows(c, "SELECT COUNT(*) AS n FROM d WHERE v = -5"), [["0"]])
            c.ok("DROP TABLE d")

    def test_merge_and_insert_select_keep_what_they_write(self):
        with self.client() as c:
            c.ok("CREATE TABLE s (id INT PRIMARY KEY, v INT)")
            c.ok("INSERT INTO s VALUES (5, 0), (77777, 0), (-1, 0)")
            # A large source against a small target: the source streams.
            reply = c.ok("MERGE INTO s USING t ON s.id = t.id "
                         "WHEN MATCHED THEN UPDATE SET v = t.v + 10")
            self.assertEqual(reply["rows_affected"], 2)
            self.assertEqual(self.rows(c, "SELECT id, v FROM s ORDER BY id"),
                             [["-1", "0"], ["5", "15"], ["77777", str(77777 % 7 + 10)]])
            self.assertEqual(c.ok("INSERT INTO s SELECT id + 1000000, v FROM t WHERE v = 2 AND id < 100")
                             ["rows_affected"], 14)
            self.assertEqual(self.rows(c, "SELECT COUNT(*) AS n FROM s"), [["17"]])
            c.ok("DROP TABLE s")


if __name__ == "__main__":
    unittest.main()
