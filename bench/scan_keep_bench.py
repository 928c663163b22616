#!/usr/bin/python3
"""Statements that read a whole table but keep few of its rows.

    bench/scan_keep_bench.py <MarlixSQL_Server binary> [--rows 200000] [--runs 5]

Starts the server on free loopback ports with its data in a temporary
directory, loads t (id INT, v INT) with --rows rows (v = id % 7) and times,
from one JSON client, the median of --runs runs of each statement below; then
the same under MARLIXSQL_MEMORY_LIMIT_MB=16 on a fresh server, reporting
whether each answered or hit the limit.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_bench as sb  # noqa: E402

STATEMENTS = [
    "SELECT TOP 10 * FROM t",
    "SELECT TOP 3 id FROM t",
    "SELECT COUNT(*) FROM t",
    "SELECT v, COUNT(*) FROM t GROUP BY v",
    "DELETE FROM t WHERE v = -1",
    "UPDATE t SET v = v WHERE v = -1",
]


def run(binary, rows, runs, limit_mb=None):
    root = tempfile.mkdtemp(prefix="marlix_keep_")
    if limit_mb is not None:
        os.environ["MARLIXSQL_MEMORY_LIMIT_MB"] = str(limit_mb)
    proc = None
    out = {}
    try:
        proc, _, wire = sb.start_marlix(os.path.abspath(binary), root)
        c = sb.JsonClient(wire)
        c.execute("CREATE TABLE t (id INT, v INT)")
        for start in range(0, rows, 5000):
            c.execute("INSERT INTO t VALUES " + ",".join(
                "(%d,%d)" % (i, i % 7) for i in range(start, min(rows, start + 5000))))
        for sql in STATEMENTS:
            times = []
            for _ in range(runs):
                t0 = time.perf_counter()
                try:
                    c.execute(sql)
                except RuntimeError as e:
                    out[sql] = "limit" if "MEMORY_LIMIT" in str(e) else str(e)[:60]
                    break
                times.append((time.perf_counter() - t0) * 1000.0)
            else:
                out[sql] = statistics.median(times)
        c.close()
    finally:
        os.environ.pop("MARLIXSQL_MEMORY_LIMIT_MB", None)
        if proc is not None:
            proc.kill()
            proc.wait()
        shutil.rmtree(root, ignore_errors=True)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--rows", type=int, default=200_000)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    free = run(args.binary, args.rows, args.runs)
    limited = run(args.binary, args.rows, 1, limit_mb=16)
    print("| statement (%d rows) | median ms | under a 16 MiB limit |" % args.rows)
    print("|---|---:|---|")
    for sql in STATEMENTS:
        ms = free[sql]
        cell = "%.2f" % ms if isinstance(ms, float) else ms
        ans = "answers" if isinstance(limited[sql], float) else limited[sql]
        print("| `%s` | %s | %s |" % (sql, cell, ans))


if __name__ == "__main__":
    main()
