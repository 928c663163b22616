#!/usr/bin/python3
"""The server's instructions per statement, under callgrind.

    bench/server_callgrind.py <MarlixSQL_Server binary> [--out DIR] [--only PHASE,...]

Starts the server under `valgrind --tool=callgrind --instr-atstart=no` on free
loopback ports with its data in a temporary directory, loads the tables of
server_bench.py with collection off, and then, phase by phase, switches
collection on around a fixed number of statements from one client and dumps
the phase's counts. Prints, per phase, the instructions per statement and the
functions that take the most of them (inclusive of their callees being left
to `callgrind_annotate` on the kept files). Instruction counts repeat from run
to run within a fraction of a per cent, unlike this machine's timings.

Phases (one JSON client signed in as sa unless named TDS):
  sort         SELECT TOP 50 id, amount, note FROM orders ORDER BY amount DESC, id
               over 100,000 rows (3 runs)
  sort_full    the same order, the last 10 of the 100,000 rows (OFFSET/FETCH past
               what the first rows' sort keeps: every row sorted; 1 run)
  point        SELECT v FROM pt WHERE id = k on 10,000 rows (2,000 statements)
  point4       SELECT id, cust_id, amount, note FROM orders WHERE id = k (2,000)
  insert       single-row autocommit INSERT (1,000)
  report       the join-and-group report over 100,000 x 10,000 rows (1 run)
  report_many  the report of 10,000 groups (1 run)
  tds_point, tds_insert   the same over TDS (pyodbc, FreeTDS), when installed
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_bench as sb  # noqa: E402

SORT = "SELECT TOP 50 id, amount, note FROM orders ORDER BY amount DESC, id"
SORT_FULL = ("SELECT id, amount, note FROM orders ORDER BY amount DESC, id "
             "OFFSET 99990 ROWS FETCH NEXT 10 ROWS ONLY")
PT_ROWS = 10_000


def batch_load(c, table, rows, per_statement=1000):
    c.execute(sb.batch_load(table, rows, per_statement))


def report(out, results, top):
    """Per phase: instructions per statement and the functions that take most."""
    dumps = {}
    # Oldest first, so that a run kept in the same folder later wins.
    for f in sorted(os.listdir(out), key=lambda f: os.path.getmtime(os.path.join(out, f))):
        path = os.path.join(out, f)
        with open(path, errors="replace") as fh:
            head = fh.read(4096)
        m = re.search(r"^desc: Trigger: dump (\S+)", head, re.M)
        if m:
            dumps[m.group(1)] = path
    for name, count in results:
        path = dumps.get(name)
        if not path:
            print("%s: no dump found" % name)
            continue
        ann = subprocess.run(["callgrind_annotate", "--inclusive=no", path], capture_output=True,
                             text=True).stdout
        total = re.search(r"^([\d,]+)( \(100\.0%\))?\s+\(?PROGRAM TOTALS", ann, re.M)
        total_ir = int(total.group(1).replace(",", "")) if total else 0
        print("## %s: %s instructions per statement (%d statements, %s in all)"
              % (name, format(total_ir // count, ","), count, format(total_ir, ",")))
        lines = [l for l in ann.splitlines() if re.match(r"^\s*[\d,]+ \(\s*[\d.]+%\)\s+\S", l)
                 and "PROGRAM TOTALS" not in l]
        for l in lines[:top]:
            print("    " + l.strip()[:170])


PHASES = [("sort", 3), ("sort_full", 1), ("point", 2000), ("point4", 2000), ("insert", 1000), ("report", 1),
          ("report_many", 1), ("tds_point", 2000), ("tds_insert", 1000)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?")
    ap.add_argument("--out", help="keep the callgrind files here")
    ap.add_argument("--only", help="comma-separated phases")
    ap.add_argument("--top", type=int, default=12, help="functions listed per phase")
    ap.add_argument("--report", metavar="DIR", help="only list the phases of files kept in DIR")
    args = ap.parse_args()
    if args.report:
        report(args.report, PHASES, args.top)
        return
    only = set(args.only.split(",")) if args.only else None

    root = tempfile.mkdtemp(prefix="marlix_cg_")
    out = args.out or os.path.join(root, "cg")
    os.makedirs(out, exist_ok=True)
    port = sb.free_port_pair()
    env = dict(os.environ, MARLIXSQL_DATA_ROOT=os.path.join(root, "marlix"),
               MARLIXSQL_TDS_PASSWORD=sb.TDS_PASSWORD)
    log = open(os.path.join(root, "marlix.log"), "w")
    proc = subprocess.Popen(
        ["valgrind", "--tool=callgrind", "--instr-atstart=no",
         "--callgrind-out-file=" + os.path.join(out, "callgrind.out.%p"),
         os.path.abspath(args.binary), "bench", str(port)],
        env=env, stdout=log, stderr=subprocess.STDOUT)
    results = []
    try:
        sb.wait_port(port + 1, proc, "MarlixSQL_Server", seconds=300)
        c = sb.JsonClient(port + 1)
        for ddl in sb.SCHEMA["marlix"] + sb.MARLIX_INDEXES:
            c.execute(ddl)
        batch_load(c, "pt", [(i, "'value %d'" % i) for i in range(PT_ROWS)])
        batch_load(c, "dim", [(i, "'g%02d'" % (i % sb.GROUPS)) for i in range(sb.DIM_ROWS)])
        batch_load(c, "fact", [(i, (i * 7) % sb.DIM_ROWS, i % 1000) for i in range(sb.ROWS)])
        c.execute(sb.ORDERS_DDL % "orders")
        c.execute("CREATE INDEX ix_orders_id ON orders (id)")
        batch_load(c, "orders", [(i, (i * 7) % sb.DIM_ROWS, i % 1000, "'order %d'" % i)
                                 for i in range(sb.ROWS)])

        def phase(name, count, run):
            if only and name not in only:
                return
            subprocess.run(["callgrind_control", "-i", "on", str(proc.pid)], check=True,
                           stdout=subprocess.DEVNULL)
            for i in range(count):
                run(i)
            subprocess.run(["callgrind_control", "-i", "off", str(proc.pid)], check=True,
                           stdout=subprocess.DEVNULL)
            subprocess.run(["callgrind_control", "-d", name, str(proc.pid)], check=True,
                           stdout=subprocess.DEVNULL)
            results.append((name, count))

        rng = random.Random(7)
        phase("sort", 3, lambda i: c.execute(SORT))
        phase("sort_full", 1, lambda i: c.execute(SORT_FULL))
        phase("point", 2000, lambda i: c.execute("SELECT v FROM pt WHERE id = %d"
                                                 % rng.randrange(PT_ROWS)))
        phase("point4", 2000, lambda i: c.execute(
            "SELECT id, cust_id, amount, note FROM orders WHERE id = %d" % rng.randrange(sb.ROWS)))
        phase("insert", 1000, lambda i: c.execute("INSERT INTO ins VALUES (%d, 1, 'client 1 row %d')"
                                                  % (i, i)))
        phase("report", 1, lambda i: c.execute(sb.REPORT))
        phase("report_many", 1, lambda i: c.execute(sb.REPORT_MANY))
        c.close()
        try:
            t = sb.TdsClient(port)
        except Exception as e:  # noqa: BLE001
            print("TDS phases skipped: %s" % e, file=sys.stderr)
            t = None
        if t is not None:
            phase("tds_point", 2000, lambda i: t.execute("SELECT v FROM pt WHERE id = %d"
                                                         % rng.randrange(PT_ROWS)))
            phase("tds_insert", 1000, lambda i: t.execute(
                "INSERT INTO ins VALUES (%d, 2, 'client 2 row %d')" % (100000 + i, i)))
            t.close()
    finally:
        proc.terminate()
        proc.wait(timeout=300)

    report(out, results, args.top)
    if not args.out:
        shutil.rmtree(root, ignore_errors=True)
    else:
        shutil.rmtree(os.path.join(root, "marlix"), ignore_errors=True)


if __name__ == "__main__":
    main()
