#!/usr/bin/python3
"""What an index on repeated values costs beside the same table without it.

    bench/repeated_key_bench.py <MarlixSQL_Server binary> [--rows 80000,320000]
                                [--stop-rows 300000] [--no-stops] [--whole]

The server is started by this script on free loopback ports with its data in
a temporary directory (removed afterwards), and driven over its JSON protocol
(the Server and Client of undo_bench.py).

For each row count N, two pairs of tables, each pair alike but for one index:
  flag    a / b (id INT, flag INT, v INT), flag = id % 2; b has an index on flag
  child   ca / cb (id INT, pid INT REFERENCES p (id), v INT), 1,000 rows per
          parent (pid = id / 1000); cb has an index on pid
Statements, in this order, each timed on both tables of a pair:
  UPDATE of the indexed column for a quarter of the rows, ROLLBACK of an UPDATE
  of every row, ROLLBACK of a DELETE of every row, keyed statements (UPDATE
  and DELETE of one row by id, COUNT(*) of one key: median of 20), DELETE of
  half the rows.

Stops: s (id INT, k INT, v INT, pad VARCHAR(40)) of --stop-rows rows, all but
300 sharing one k, indexed on k; an UPDATE and a DELETE of every row with a
per-row cost, their client gone 1 s in, and the UPDATE's login disabled 1 s
in: how long the next writer waits.

Prints Markdown tables: the times, the ratio with / without the index, and
for the indexed tables the ratio of the largest N to the smallest.
Standard library only.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from undo_bench import Server, timed, writer_wait  # noqa: E402

SLOW = "LEN(REPLICATE(pad, 100)) > 0"


def fill(c, table, rows, make_row):
    """Loads rows 0..rows-1 as make_row(i) gives them, 1,000 per statement."""
    for start in range(0, rows, 1000):
        c.ok("INSERT INTO %s VALUES " % table
             + ", ".join(make_row(i) for i in range(start, min(rows, start + 1000))))


def median_of(c, make_sql, times=20):
    took = []
    for i in range(times):
        sql = make_sql(i)
        took.append(timed(lambda: c.ok(sql)))
    return statistics.median(took)


def run_size(c, n):
    """[(statement, seconds without the index, seconds with it)] for n rows."""
    parents = n // 1000
    c.ok("CREATE TABLE a (id INT, flag INT, v INT)")
    c.ok("CREATE TABLE b (id INT, flag INT, v INT)")
    c.ok("CREATE INDEX b_flag ON b (flag)")
    c.ok("CREATE TABLE p (id INT PRIMARY KEY)")
    fill(c, "p", parents, lambda i: "(%d)" % i)
    for t in ("ca", "cb"):
        c.ok("CREATE TABLE %s (id INT, pid INT, v INT)" % t)
        c.ok("ALTER TABLE %s ADD CONSTRAINT %s_p FOREIGN KEY (pid) REFERENCES p (id)" % (t, t))
    c.ok("CREATE INDEX cb_pid ON cb (pid)")
    for t in ("a", "b"):
        fill(c, t, n, lambda i: "(%d, %d, %d)" % (i, i % 2, i))
    for t in ("ca", "cb"):
        fill(c, t, n, lambda i: "(%d, %d, %d)" % (i, i // 1000, i))

    pairs = (("flag", "a", "b", "flag", "flag = 3", 1),
             ("child", "ca", "cb", "pid", "pid = pid + 1", parents // 2))
    out = []
    for shape, plain, indexed, col, moved, key in pairs:
        def both(name, make_sql, times=None):
            got = []
            for t in (plain, indexed):
                if times:
                    got.append(median_of(c, lambda i: make_sql(t, i), times))
                else:
                    sql = make_sql(t, 0)
                    got.append(timed(lambda: c.ok(sql)))
            out.append(("%s: %s" % (shape, name), got[0], got[1]))

        both("UPDATE %s for a quarter" % moved,
             lambda t, i: "UPDATE %s SET %s WHERE id < %d" % (t, moved, n // 4))
        both("BEGIN; UPDATE v = v + 1 (all); ROLLBACK",
             lambda t, i: "BEGIN TRANSACTION; UPDATE %s SET v = v + 1; ROLLBACK" % t)
        both("BEGIN; DELETE (all); ROLLBACK",
             lambda t, i: "BEGIN TRANSACTION; DELETE FROM %s; ROLLBACK" % t)
        both("UPDATE v = v + 1 WHERE id = k (median)",
             lambda t, i: "UPDATE %s SET v = v + 1 WHERE id = %d" % (t, n // 2 + 37 * i), 20)
        both("UPDATE %s WHERE id = k (median)" % moved,
             lambda t, i: "UPDATE %s SET %s WHERE id = %d" % (t, moved, n // 2 + 41 * i), 20)
        both("DELETE WHERE id = k (median)",
             lambda t, i: "DELETE FROM %s WHERE id = %d" % (t, n - 1 - 43 * i), 20)
        both("COUNT(*) WHERE %s = k (median)" % col,
             lambda t, i: "SELECT COUNT(*) FROM %s WHERE %s = %d" % (t, col, key), 5)
        both("DELETE half (id >= N/2)",
             lambda t, i: "DELETE FROM %s WHERE id >= %d" % (t, n // 2))
    c.ok("DROP TABLE ca; DROP TABLE cb; DROP TABLE p; DROP TABLE a; DROP TABLE b")
    return out


def run_stops(s, c, n, with_whole):
    c.ok("CREATE TABLE s (id INT, k INT, v INT, pad VARCHAR(40))")
    fill(c, "s", n, lambda i: "(%d, %d, %d, 'p%039d')" % (i, i if i < 300 else 0, i, i))
    c.ok("CREATE INDEX s_k ON s (k)")
    rows = []
    for name, sql in (("UPDATE", "UPDATE s SET v = v + 1 WHERE " + SLOW),
                      ("UPDATE of the key", "UPDATE s SET k = k + 1 WHERE " + SLOW),
                      ("DELETE", "DELETE FROM s WHERE " + SLOW)):
        stopped = s.client()
        stopped.send(sql)
        time.sleep(1.0)
        gone = time.monotonic()
        stopped.close()
        writer_wait(s)
        wait = time.monotonic() - gone
        whole = ""
        if with_whole:
            took = timed(lambda: c.ok("BEGIN TRANSACTION; %s; ROLLBACK" % sql))
            whole = "; whole, rolled back: %.1f s" % took
        rows.append(("%s of %d rows (%d share one key%s), client gone 1 s in: writer's wait"
                     % (name, n, n - 300, whole), wait))
    # The same UPDATE ended by ALTER LOGIN ... DISABLE of its login 1 s in.
    c.ok("CREATE LOGIN bob WITH PASSWORD = 'Bob#Password1'")
    c.ok("ALTER DATABASE [default] ROLE 'db_owner' FOR LOGIN bob")
    bob = s.client("bob", "Bob#Password1")
    bob.send("UPDATE s SET v = v + 1 WHERE " + SLOW)
    time.sleep(1.0)
    disabled = time.monotonic()
    c.ok("ALTER LOGIN bob DISABLE")
    writer_wait(s)
    rows.append(("UPDATE of %d rows, its login disabled 1 s in: writer's wait from the DISABLE" % n,
                 time.monotonic() - disabled))
    bob.close()
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("server")
    ap.add_argument("--rows", default="80000,320000")
    ap.add_argument("--stop-rows", type=int, default=300000)
    ap.add_argument("--no-stops", action="store_true")
    ap.add_argument("--whole", action="store_true",
                    help="also time each stopped statement run through (and rolled back)")
    args = ap.parse_args()
    sizes = [int(x) for x in args.rows.split(",") if x]
    root = tempfile.mkdtemp(prefix="marlix_repeated_key_bench_")
    results = {}
    stops = []
    try:
        s = Server(os.path.abspath(args.server), root)
        s.start()
        c = s.client()
        c.ok("CREATE TABLE w (n INT)")
        for n in sizes:
            t0 = time.monotonic()
            results[n] = run_size(c, n)
            print("  %d rows: %.0f s" % (n, time.monotonic() - t0), file=sys.stderr)
        if not args.no_stops:
            stops = run_stops(s, c, args.stop_rows, args.whole)
        s.kill()
    finally:
        shutil.rmtree(root, ignore_errors=True)

    print("| statement | rows | no index | with the index | ratio |\n|---|---:|---:|---:|---:|")
    for n in sizes:
        for name, plain, indexed in results[n]:
            print("| %s | %d | %.3f s | %.3f s | %.2f |" % (name, n, plain, indexed,
                                                        indexed / plain if plain > 0 else 0))
    if len(sizes) > 1:
        lo, hi = sizes[0], sizes[-1]
        print("\n| statement, with the index | %d / %d rows |\n|---|---:|" % (hi, lo))
        for (name, _, small), (_, _, large) in zip(results[lo], results[hi]):
            print("| %s | %.2f |" % (name, large / small if small > 0 else 0))
    if stops:
        print("\n| stop | wait |\n|---|---:|")
        for name, wait in stops:
            print("| %s | %.2f s |" % (name, wait))


if __name__ == "__main__":
    main()
