#!/usr/bin/python3
"""An index that cannot answer against the table without it, and how soon a
SELECT doing text work per row frees the database once its client goes.

    bench/fallback_stop_bench.py <MarlixSQL_Server binary> [--rounds 5] [--skip-stops]

The server is started by this script on free loopback ports with its data in
a temporary directory (removed afterwards), and driven over its JSON protocol.

Cases:
  float fallback  262,144 rows of `a (id INT, v INT)` with an index on id and
                  one FLOAT id stored, and `b` the same rows without the
                  index: SELECT v ... WHERE id = 77777 and the same UPDATE on
                  both (median of --rounds), then the SELECT again on a
                  server started with MARLIXSQL_MEMORY_LIMIT_MB=16
  stops           20,000 rows, an 8 MB text variable, a SELECT COUNT(*) whose
                  WHERE builds text from it per row; its client goes 1 s in:
                  how long a writer then waits. Also one REVERSE of 16 MB per
                  row of a 10-row table.

Prints one Markdown table. Standard library only.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import undo_bench as ub  # noqa: E402

STOP_SHAPES = [
    "LEN(@x || 'b') > 0",
    "LEN(LEFT(@x, 7999999)) > 0",
    "LEN(CONCAT(@x, 'b')) > 0",
    "LEN(STUFF(@x, 2, 1, 'z')) > 0",
    "LEN(REPLICATE(@x, 1)) > 0",
    "LEN(SUBSTRING(@x, 2, 7999999)) > 0",
    "LEN(CONVERT(VARCHAR(MAX), @x)) > 0",
    "LEN(UPPER(@x)) > 0",
]


def text_of(n):
    return "DECLARE @x VARCHAR(MAX) = REPLICATE(CONVERT(VARCHAR(MAX), 'a'), %d); " % n


def median_time(c, sql, rounds):
    times = []
    for _ in range(rounds):
        t = time.monotonic()
        c.ok(sql)
        times.append(time.monotonic() - t)
    return statistics.median(times)


def answer(c, sql):
    """(seconds, reply) of one request, error or not."""
    t = time.monotonic()
    reply = ub.mq.request(c.sock, {"sql": sql, "username": c.user, "password": c.password})
    return time.monotonic() - t, reply


def float_fallback(binary, root, rounds, rows):
    s = ub.Server(binary, root)
    s.start()
    c = s.client()
    for t in ("a", "b"):
        c.ok("CREATE TABLE %s (id INT, v INT)" % t)
    c.ok("INSERT INTO a VALUES " + ", ".join("(%d, %d)" % (i, i) for i in range(1024)))
    n = 1024
    while n < 262144:
        c.ok("INSERT INTO a SELECT id + %d, v FROM a" % n)
        n *= 2
    c.ok("INSERT INTO b SELECT id, v FROM a")
    c.ok("CREATE INDEX ix_a ON a (id)")
    for t in ("a", "b"):
        c.ok("INSERT INTO %s VALUES (300000.5, 0)" % t)
    select = "SELECT v FROM %s WHERE id = 77777"
    update = "UPDATE %s SET v = v + 1 WHERE id = 77777"
    for t in ("a", "b"):
        rows.append(("`%s` on %s" % (select % "…", "the indexed table with a FLOAT" if t == "a" else "the copy without index"),
                     "%.1f ms" % (1000 * median_time(c, select % t, rounds))))
    for t in ("a", "b"):
        rows.append(("`%s` on %s" % (update % "…", "the indexed table with a FLOAT" if t == "a" else "the copy without index"),
                     "%.1f ms" % (1000 * median_time(c, update % t, rounds))))
    c.close()
    s.kill()
    os.environ["MARLIXSQL_MEMORY_LIMIT_MB"] = "16"
    try:
        s = ub.Server(binary, root)
        s.start()
        c = s.client()
        for t in ("a", "b"):
            answer(c, select % t)  # the first read after the start fills the cache
            took, reply = answer(c, select % t)
            what = reply["error"][:60] + "…" if "error" in reply else "%s in %.1f ms" % (reply["rows"], 1000 * took)
            rows.append(("the SELECT under MARLIXSQL_MEMORY_LIMIT_MB=16 on %s" % ("the indexed table" if t == "a" else "the copy"), what))
        c.close()
        s.kill()
    finally:
        del os.environ["MARLIXSQL_MEMORY_LIMIT_MB"]


def stops(binary, root, rows):
    s = ub.Server(binary, root)
    s.start()
    c = s.client()
    c.ok("CREATE TABLE t (id INT, v INT)")
    c.ok("INSERT INTO t VALUES " + ", ".join("(%d, %d)" % (i, i) for i in range(1000)))
    for k in range(1, 20):
        c.ok("INSERT INTO t SELECT id + %d, v FROM t WHERE id < 1000" % (k * 1000))
    c.ok("CREATE TABLE t10 (id INT)")
    c.ok("INSERT INTO t10 SELECT id FROM t WHERE id < 10")
    c.ok("CREATE TABLE w (n INT)")
    cases = [(text_of(8000000) + "SELECT COUNT(*) FROM t WHERE " + shape, shape) for shape in STOP_SHAPES]
    cases.append((text_of(16000000) + "SELECT LEN(REVERSE(@x)) FROM t10", "REVERSE of 16 MB, 10 rows"))
    for sql, name in cases:
        stopped = s.client()
        stopped.send(sql)
        time.sleep(1.0)
        stopped.close()
        rows.append(("writer's wait after the client of `%s` went, 1 s in" % name, "%.2f s" % ub.writer_wait(s)))
    c.close()
    s.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("server")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--skip-stops", action="store_true")
    args = ap.parse_args()
    rows = []
    for part in ("float", "stops"):
        if part == "stops" and args.skip_stops:
            continue
        root = tempfile.mkdtemp(prefix="marlix_fallback_bench_")
        try:
            if part == "float":
                float_fallback(os.path.abspath(args.server), root, args.rounds, rows)
            else:
                stops(os.path.abspath(args.server), root, rows)
        finally:
            shutil.rmtree(root, ignore_errors=True)
    print("| case | %s |" % args.server)
    print("|---|---:|")
    for name, value in rows:
        print("| %s | %s |" % (name, value))


if __name__ == "__main__":
    main()
