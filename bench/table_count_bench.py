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
Both move with the disk's sync times on a shared machine; with --callgrind
the server runs under callgrind instead and the table gives its
instructions per statement (collection on only while the statements run),
which repeat from run to run.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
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


def callgrind_counts(binary, tables, n, keep=None):
    """Instructions per statement of each kind, the server under callgrind;
    with `keep`, its files are kept in that directory."""
    root = tempfile.mkdtemp(prefix="marlix_tables_cg_")
    out = os.path.join(keep, "tables%d" % tables) if keep else os.path.join(root, "cg")
    os.makedirs(out, exist_ok=True)
    port = sb.free_port_pair()
    env = dict(os.environ, MARLIXSQL_DATA_ROOT=os.path.join(root, "marlix"),
               MARLIXSQL_TDS_PASSWORD=sb.TDS_PASSWORD)
    log = open(os.path.join(root, "marlix.log"), "w")
    proc = subprocess.Popen(
        ["valgrind", "--tool=callgrind", "--instr-atstart=no",
         "--callgrind-out-file=" + os.path.join(out, "callgrind.out.%p"),
         os.path.abspath(binary), "bench", str(port)],
        env=env, stdout=log, stderr=subprocess.STDOUT)
    counts = {}
    try:
        sb.wait_port(port + 1, proc, "MarlixSQL_Server", seconds=300)
        c = sb.JsonClient(port + 1)
        setup(c, tables)
        for kind, make_sql in KINDS:
            ctl = lambda *a: subprocess.run(["callgrind_control", *a, str(proc.pid)],  # noqa: E731
                                            check=True, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
            ctl("-i", "on")
            for i in range(n):
                c.execute(make_sql(i))
            ctl("-i", "off")
            ctl("-d", kind)
        c.close()
    finally:
        proc.terminate()
        proc.wait(timeout=300)
    for f in os.listdir(out):
        path = os.path.join(out, f)
        with open(path, errors="replace") as fh:
            head = fh.read(4096)
        m = re.search(r"^desc: Trigger: dump (\S+)", head, re.M)
        if not m:
            continue
        ann = subprocess.run(["callgrind_annotate", path], capture_output=True, text=True).stdout
        total = re.search(r"^([\d,]+)( \(100\.0%\))?\s+\(?PROGRAM TOTALS", ann, re.M)
        counts[m.group(1)] = int(total.group(1).replace(",", "")) // n if total else 0
    shutil.rmtree(root, ignore_errors=True)
    return counts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--tables", default="1,100,1000")
    ap.add_argument("--statements", type=int, default=2000)
    ap.add_argument("--callgrind", action="store_true")
    ap.add_argument("--keep", help="with --callgrind: keep its files in this directory")
    args = ap.parse_args()
    if args.callgrind:
        counts = {t: callgrind_counts(args.binary, t, min(args.statements, 200), args.keep)
                  for t in [int(x) for x in args.tables.split(",")]}
        print("| statement | " + " | ".join("%d tables: instructions" % t for t in counts) + " |")
        print("|---|" + "---:|" * len(counts))
        for kind, _ in KINDS:
            print("| %s | %s |" % (kind, " | ".join(format(counts[t].get(kind, 0), ",")
                                                   for t in counts)))
        return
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
