#!/usr/bin/python3
"""Statements that read a few columns of wide rows, beside PostgreSQL.

    bench/decode_bench.py <MarlixSQL_Server binary> [--before OTHER_BINARY]
                          [--rows 1000000] [--runs 5] [--no-postgres]

Each server (this build's, the --before build's, PostgreSQL 15 when it is
installed) is started on free loopback ports with its data in a temporary
directory (removed afterwards), loaded, restarted, and then runs:

  distinct   SELECT DISTINCT pid FROM t WHERE u < 10000: t (id, pid, flag, u, v)
             of --rows rows stored in id order, pid = id / (rows / 1000),
             u = id, indexed on u (the shapes bench's clustered layout):
             10,000 rows on a few dozen pages
  forced     the same with u + 0 < 10000 (the whole table scanned)
  report     SELECT c.id, c.name, COUNT(*), SUM(o.amount) FROM orders o JOIN
             customers c ON o.cust_id = c.id GROUP BY c.id, c.name ORDER BY c.id:
             100,000 orders (id, cust_id, amount, note), note a text of 40
             characters, 10,000 customers (id, name), indexed on id
  count u, count pid 10%, rows pid 1%, sum pid
             forced scans of t with the shapes bench's sweep conditions
             (`col + 0`, a BETWEEN, a second term, a key written as an
             expression)

Prints a Markdown table of the median ms of --runs runs (the client's time,
reply included) and each answer's row count, checked equal across servers.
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

CASES = [
    ("distinct", "SELECT DISTINCT pid FROM t WHERE u < 10000"),
    ("forced", "SELECT DISTINCT pid FROM t WHERE u + 0 < 10000"),
    ("report", "SELECT c.id, c.name, COUNT(*), SUM(o.amount) FROM orders o JOIN customers c "
               "ON o.cust_id = c.id GROUP BY c.id, c.name ORDER BY c.id"),
    ("count u", "SELECT COUNT(*) FROM t WHERE u + 0 = 333333"),
    ("count pid 10%", "SELECT COUNT(*) FROM t WHERE pid + 0 BETWEEN 0 AND 99"),
    ("rows pid 1%", "SELECT id FROM t WHERE pid + 0 BETWEEN 0 AND 9 AND v = -1"),
    ("sum pid", "SELECT SUM(v) FROM t WHERE pid + 0 = 500 + 1"),
]
ORDERS, CUSTOMERS = 100_000, 10_000


def load(c, family, n):
    c.execute("CREATE TABLE t (id INT, pid INT, flag INT, u INT, v INT)")
    per = n // 1000
    for start in range(0, n, 100_000):
        rows = [(i, i // per, i % 2, i, i % 100) for i in range(start, min(n, start + 100_000))]
        c.execute(sb.batch_load("t", rows))
    c.execute("CREATE INDEX t_u ON t (u)")
    c.execute("CREATE TABLE customers (id INT, name VARCHAR(40))")
    c.execute(sb.batch_load("customers", [(i, "'customer %d'" % i) for i in range(CUSTOMERS)]))
    c.execute("CREATE INDEX customers_id ON customers (id)")
    c.execute("CREATE TABLE orders (id INT, cust_id INT, amount INT, note VARCHAR(60))")
    c.execute(sb.batch_load("orders", [(i, (i * 7919) % CUSTOMERS, i % 1000, "'note of order %026d'" % i)
                                       for i in range(ORDERS)]))
    if family == "postgres":
        c.execute("VACUUM ANALYZE")


def measure(kind, server, family, args):
    c = sb.connect(kind, server.port)
    t0 = time.perf_counter()
    load(c, family, args.rows)
    print("  %s load: %.1f s" % (kind, time.perf_counter() - t0), file=sys.stderr)
    c.close()
    server.restart()
    c = sb.connect(kind, server.port)
    out = {}
    for name, sql in CASES:
        took, rows = [], None
        for _ in range(args.runs):
            t0 = time.perf_counter()
            rows = c.execute(sql)
            took.append((time.perf_counter() - t0) * 1000)
        out[name] = (statistics.median(took), len(rows))
        print("  %s %s: %.2f ms, %d rows" % (kind, name, out[name][0], len(rows)), file=sys.stderr)
    c.close()
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("server")
    ap.add_argument("--before", help="an older MarlixSQL_Server to time beside it")
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--no-postgres", action="store_true")
    args = ap.parse_args()
    systems = [("before", args.before)] if args.before else []
    systems.append(("after", args.server))
    results = {}
    for title, binary in systems:
        root = tempfile.mkdtemp(prefix="marlix-decode-bench-")
        path = os.path.abspath(binary)

        def launch(wait, path=path, root=root):
            proc, tds, wire = sb.start_marlix(path, root, wait)
            return proc, wire, tds

        server = sb.Server(launch)
        try:
            results[title] = measure("marlix-json", server, "marlix", args)
        finally:
            server.stop()
            shutil.rmtree(root, ignore_errors=True)
    if not args.no_postgres and os.path.exists(sb.PG_BIN + "/postgres"):
        root = tempfile.mkdtemp(prefix="marlix-decode-bench-")
        sb.init_postgres(root)
        server = sb.Server(lambda wait: sb.start_postgres(root, wait),
                           stop=sb.postgres_user() + [sb.PG_BIN + "/pg_ctl", "stop", "-D",
                                                      os.path.join(root, "pg"), "-m", "fast", "-w"])
        try:
            results["PostgreSQL"] = measure("postgres", server, "postgres", args)
        finally:
            server.stop()
            shutil.rmtree(root, ignore_errors=True)
    titles = list(results)
    print("| statement | " + " | ".join("%s ms" % t for t in titles) + " | rows |")
    print("|---|" + "---:|" * (len(titles) + 1))
    for name, sql in CASES:
        counts = {results[t][name][1] for t in titles}
        assert len(counts) == 1, "answers differ: %s" % counts
        print("| %s: `%s` | " % (name, sql) + " | ".join("%.2f" % results[t][name][0] for t in titles)
              + " | %d |" % counts.pop())


if __name__ == "__main__":
    main()
