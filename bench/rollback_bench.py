#!/usr/bin/python3
"""What a small rollback costs beside a large indexed table, and whether the
page file grows from rollbacks, failed statements and restarts.

    bench/rollback_bench.py <MarlixSQL_Server binary> [--rows 200000] [--times 20]
                            [--churn 100] [--restarts 3]

The server is started by this script on free loopback ports with its data in
a temporary directory (removed afterwards), and driven over its JSON protocol
(the Server and Client of undo_bench.py).

Cases, with `big (id INT PRIMARY KEY, v INT, pad VARCHAR(40))` of --rows rows
indexed on id, and `s (id INT, v INT)` of one row indexed on id:
  rollback   BEGIN TRANSACTION; INSERT INTO s VALUES (2, 2); ROLLBACK (median)
  failed     UPDATE s SET v = 1 / 0 WHERE id = 1 (median)
  file size  marlix.db after a restart, then after --churn of each of the two
             above and --restarts restarts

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
from undo_bench import Server, fill  # noqa: E402

ROLLBACK = "BEGIN TRANSACTION; INSERT INTO s VALUES (2, 2); ROLLBACK"
FAILED = "UPDATE s SET v = 1 / 0 WHERE id = 1"


def median_ms(c, sql, times, fails):
    took = []
    for _ in range(times):
        t = time.monotonic()
        if fails:
            try:
                c.ok(sql)
            except RuntimeError:
                pass
            else:
                raise RuntimeError("%s did not fail" % sql)
        else:
            c.ok(sql)
        took.append(time.monotonic() - t)
    return statistics.median(took) * 1000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("server")
    ap.add_argument("--rows", type=int, default=200000)
    ap.add_argument("--times", type=int, default=20)
    ap.add_argument("--churn", type=int, default=100)
    ap.add_argument("--restarts", type=int, default=3)
    args = ap.parse_args()
    root = tempfile.mkdtemp(prefix="marlix-rollback-bench-")
    try:
        server = Server(os.path.abspath(args.server), root)
        server.start()
        c = server.client()
        fill(c, args.rows)
        c.ok("CREATE INDEX big_id ON big (id)")
        c.ok("CREATE TABLE s (id INT, v INT)")
        c.ok("CREATE INDEX s_id ON s (id)")
        c.ok("INSERT INTO s VALUES (1, 1)")
        c.close()
        page_file = os.path.join(root, "data", "default", "marlix.db")

        def restart():
            server.kill()
            server.start()

        restart()
        c = server.client()
        size_start = os.path.getsize(page_file)
        rollback_ms = median_ms(c, ROLLBACK, args.times, False)
        failed_ms = median_ms(c, FAILED, args.times, True)
        for _ in range(args.churn):
            c.ok(ROLLBACK)
            try:
                c.ok(FAILED)
            except RuntimeError:
                pass
        c.close()
        for _ in range(args.restarts):
            restart()
        c = server.client()
        c.ok("SELECT COUNT(*) FROM s")
        c.close()
        size_end = os.path.getsize(page_file)
        server.kill()
        print("| case (%d rows in big) | value |" % args.rows)
        print("|---|---:|")
        print("| one-row ROLLBACK, median of %d | %.2f ms |" % (args.times, rollback_ms))
        print("| failed one-row UPDATE, median of %d | %.2f ms |" % (args.times, failed_ms))
        print("| marlix.db after a restart | %.1f MB |" % (size_start / 1e6))
        print("| after %d + %d of each and %d restarts more | %.1f MB (%+.1f%%) |" %
              (args.times, args.churn, args.restarts, size_end / 1e6,
               100.0 * (size_end - size_start) / size_start))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
