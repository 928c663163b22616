#!/usr/bin/python3
"""What a one-row statement costs as the database holds more tables.

    bench/table_count_bench.py <MarlixSQL_Server binary> [--tables 1,100,1000] [--statements 2000]

For each table count N the server is started afresh on free loopback ports
with its data in a temporary directory; N - 1 other tables (each with an
index and a foreign key to the one before) are created, then t (id INT
PRIMARY KEY, v INT) indexed on id with 1,000 rows. One JSON client then runs,
one statement per request and each kind --statements times:

  update   UPDATE t SET v = v + 1 WHERE id = k        (one row, by key)
  delete   DELETE FROM t WHERE id = -k                (by key, no row)
  select   SELECT v FROM t WHERE id = k               (for comparison)

Prints the server's CPU per statement (user + system, from /proc) and the
client's median latency, per kind and table count, as one Markdown table.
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

ROWS = 1000


def setup(c, tables):
    for i in range(1, tables):
        ref = ", FOREIGN KEY (p) REFERENCES f%d (id)" % (i - 1) if i > 1 else ""
        c.execute("CREATE TABLE f%d (id INT PRIMARY KEY, p INT, note VARCHAR(40)%s)" % (i, ref))
        c.execute("CREATE INDEX f%d_p ON f%d (p)" % (i, i))
    c.execute("CREATE TABLE t (id INT PRIMARY KEY, v INT)")
    c.execute("CREATE INDEX t_id ON t (id)")
    c.execute(sb.batch_load("t", [(i, 0) for i in range(ROWS)]))


def measure(c, pid, make_sql, n):
    lat = []
    meter = sb.CpuMeter(pid)
    meter.start()
    for i in range(n):
        sql = make_sql(i)
        t0 = time.perf_counter()
        c.execute(sql)
        lat.append(time.perf_counter() - t0)
    cpu = meter.stop()
    return cpu / n * 1000.0, statistics.median(lat) * 1000.0


KINDS = [
    ("update", lambda i: "UPDATE t SET v = v + 1 WHERE id = %d" % (i * 7919 % ROWS)),
    ("delete", lambda i: "DELETE FROM t WHERE id = %d" % -(i + 1)),
    ("select", lambda i: "SELECT v FROM t WHERE id = %d" % (i * 7919 % ROWS)),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--tables", default="1,100,1000")
    ap.add_argument("--statements", type=int, default=2000)
    args = ap.parse_args()
    results = {}
    for tables in [int(x) for x in args.tables.split(",")]:
        root = tempfile.mkdtemp(prefix="marlix_tables_")
        proc = None
        try:
            proc, _, wire = sb.start_marlix(os.path.abspath(args.binary), root)
            c = sb.JsonClient(wire)
            setup(c, tables)
            for kind, make_sql in KINDS:
                measure(c, proc.pid, make_sql, min(200, args.statements))  # warm up
                results[(kind, tables)] = measure(c, proc.pid, make_sql, args.statements)
            c.close()
        finally:
            if proc is not None:
                proc.kill()
                proc.wait()
            shutil.rmtree(root, ignore_errors=True)
    counts = sorted({t for _, t in results})
    print("| statement | " + " | ".join("%d tables: CPU ms / median ms" % t for t in counts) + " |")
    print("|---|" + "---:|" * len(counts))
    for kind, _ in KINDS:
        cells = ["%.3f / %.3f" % results[(kind, t)] for t in counts]
        print("| %s | %s |" % (kind, " | ".join(cells)))


if __name__ == "__main__":
    main()
