#!/usr/bin/python3
"""A restart at N rows beside PostgreSQL's, and the page cache after it.

    bench/restart_bench.py <MarlixSQL_Server> <open_bench> [--opener OTHER_SERVER OTHER_OPEN_BENCH]
                           [--rows 1000000] [--layout spread] [--restarts 3]
                           [--pool-frames 16384] [--poll 0.02] [--no-postgres] [--keep DIR]

Loads the tables of the shapes bench (server_bench.py --shapes, one layout)
into each server the way that bench does, stops both (ours by SIGTERM,
PostgreSQL by `pg_ctl stop -m fast`) and copies our data directory aside.
Then:

- restart: each time on a fresh copy of that directory (so every opening
  replays the same log), synced and read once beforehand so that the disk
  and the kernel's cache hold it as after the load (the load synced the log
  at every commit; an unsynced copy would have the opening's sync of the log
  write it back), our server is started and timed until it answers its
  first statement (`SELECT COUNT(*) FROM one`), its port asked for every
  --poll seconds; the bytes it read by then are rchar and read_bytes of its
  /proc/<pid>/io. With --opener the other build opens a copy in turn.
  PostgreSQL is restarted and timed the same way.
- cache: a database larger than the pool. `open_bench cache` opens a fresh
  copy as the server does with a pool of --pool-frames frames (128 MiB by
  default) and runs `SELECT SUM(v) FROM t WHERE u BETWEEN a AND a + 999` (a
  1,000-row scattered read on the spread layout) four times, printing the
  pages and bytes each run read; PostgreSQL, restarted with shared_buffers
  of the same size, runs it four times under EXPLAIN (ANALYZE, BUFFERS),
  whose "read=" counts the blocks it had to read.
"""

import argparse
import json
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


def proc_io(pid):
    out = {}
    try:
        with open("/proc/%d/io" % pid) as f:
            for line in f:
                key, value = line.split(":")
                out[key] = int(value)
    except OSError:
        pass
    return out


def read_tree(path):
    """Syncs every file under path, then reads it once, so that the disk and
    the kernel's cache hold it."""
    os.sync()
    for base, _, files in os.walk(path):
        for name in files:
            with open(os.path.join(base, name), "rb") as f:
                while f.read(1 << 24):
                    pass


def dir_mib(path):
    total = 0
    for base, _, files in os.walk(path):
        total += sum(os.path.getsize(os.path.join(base, n)) for n in files)
    return total / (1 << 20)


def restart_ours(binary, root):
    """Seconds from the start of the process to its first answer, and its io."""
    t0 = time.perf_counter()
    proc, _, wire = sb.start_marlix(binary, root, wait=900)
    c = sb.connect("marlix-json", wire)
    c.execute("SELECT COUNT(*) FROM one")
    secs = time.perf_counter() - t0
    io = proc_io(proc.pid)
    c.close()
    sb.stop_process(proc)
    return secs, io


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("server")
    ap.add_argument("open_bench")
    ap.add_argument("--opener", nargs=2, metavar=("SERVER", "OPEN_BENCH"),
                    help="a second build's MarlixSQL_Server and open_bench, timed in turn on the same data")
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--layout", choices=["clustered", "spread"], default="spread")
    ap.add_argument("--restarts", type=int, default=3)
    ap.add_argument("--pool-frames", type=int, default=16384)
    ap.add_argument("--poll", type=float, default=0.02,
                    help="seconds between two asks whether a starting server listens")
    ap.add_argument("--no-postgres", action="store_true")
    ap.add_argument("--keep", help="reuse (or leave) the loaded data in this directory")
    args = ap.parse_args()
    sb.POLL_SECONDS = args.poll

    root = args.keep or tempfile.mkdtemp(prefix="marlix-restart-bench-")
    template = os.path.join(root, "template")
    pg_loaded = os.path.join(root, "pg-loaded")
    try:
        if not os.path.exists(template):
            t0 = time.perf_counter()
            proc, _, wire = sb.start_marlix(os.path.abspath(args.server), root)
            c = sb.connect("marlix-json", wire)
            sb.shapes_load(c, "marlix", args.rows, "select", args.layout)
            c.close()
            sb.stop_process(proc)
            shutil.move(os.path.join(root, "marlix"), template)
            print("ours: load %.1f s, data %.0f MiB" % (time.perf_counter() - t0, dir_mib(template)),
                  file=sys.stderr)
        pg = None
        if not args.no_postgres:
            if not os.path.exists(pg_loaded):
                sb.init_postgres(root)
                pg = sb.Server(lambda wait: sb.start_postgres(root, wait),
                               stop=sb.postgres_user() + [sb.PG_BIN + "/pg_ctl", "stop", "-D",
                                                          os.path.join(root, "pg"), "-m", "fast", "-w",
                                                          "-t", "300"])
                c = sb.connect("postgres", pg.port)
                sb.shapes_load(c, "postgres", args.rows, "select", args.layout)
                c.close()
                open(pg_loaded, "w").close()
            else:
                pg = sb.Server(lambda wait: sb.start_postgres(root, wait),
                               stop=sb.postgres_user() + [sb.PG_BIN + "/pg_ctl", "stop", "-D",
                                                          os.path.join(root, "pg"), "-m", "fast", "-w",
                                                          "-t", "300"])
            pg.stop()

        builds = [("this build", os.path.abspath(args.server), os.path.abspath(args.open_bench))]
        if args.opener:
            builds.append(("--opener", os.path.abspath(args.opener[0]), os.path.abspath(args.opener[1])))
        copy = os.path.join(root, "marlix")
        print("| build | restart | seconds to the first answer | MiB read (rchar) | MiB read from the disk |")
        print("|---|---:|---:|---:|---:|")
        for i in range(args.restarts):
            for title, binary, _ in builds:
                shutil.rmtree(copy, ignore_errors=True)
                shutil.copytree(template, copy)
                read_tree(copy)
                secs, io = restart_ours(binary, root)
                print("| %s | %d | %.2f | %.0f | %.0f |" % (title, i + 1, secs, io.get("rchar", 0) / (1 << 20),
                                                           io.get("read_bytes", 0) / (1 << 20)), flush=True)
            if pg is not None:
                t0 = time.perf_counter()
                pg.proc, pg.port, pg.other_port = pg.launch(900)
                c = sb.connect("postgres", pg.port)
                c.execute("SELECT COUNT(*) FROM one")
                secs = time.perf_counter() - t0
                c.close()
                pg.stop()
                print("| PostgreSQL | %d | %.2f | | |" % (i + 1, secs), flush=True)

        rng = random.Random(7)
        a = rng.randrange(args.rows - 1000)
        sql = "SELECT SUM(v) FROM t WHERE u BETWEEN %d AND %d" % (a, a + 999)
        print("\nCache: `%s`, a pool of %d frames (%d MiB), our data %.0f MiB" %
              (sql, args.pool_frames, args.pool_frames * 8 // 1024, dir_mib(template)))
        print("| system | opening | run 1 | run 2 | run 3 | run 4 |")
        print("|---|---|---|---|---|---|")
        for title, _, open_bench in builds:
            shutil.rmtree(copy, ignore_errors=True)
            shutil.copytree(template, copy)
            read_tree(copy)
            out = subprocess.run([open_bench, "cache", os.path.join(copy, "bench"),
                                  str(args.pool_frames), "4", sql], check=True, capture_output=True, text=True)
            r = json.loads(out.stdout)
            cells = ["%d pages, %.1f ms" % (x["pages_read"], x["ms"]) for x in r["runs"]]
            print("| ours (%s, open_bench) | %.1f s, %d pages | %s |" %
                  (title, r["open_seconds"], r["open_pages_read"], " | ".join(cells)), flush=True)
        if pg is not None:
            mib = args.pool_frames * 8 // 1024
            pg.launch = lambda wait: start_postgres_buffers(root, wait, mib)
            pg.proc, pg.port, pg.other_port = pg.launch(900)
            c = sb.connect("postgres", pg.port)
            cells = []
            for _ in range(4):
                plan = "\n".join(r[0] for r in c.execute("EXPLAIN (ANALYZE, BUFFERS) " + sql))
                m = re.search(r"Buffers: shared (?:hit=(\d+))?\s*(?:read=(\d+))?", plan)
                t = re.search(r"Execution Time: ([\d.]+) ms", plan)
                cells.append("%s blocks, %s ms" % (m.group(2) or "0", t.group(1) if t else "?"))
            c.close()
            pg.stop()
            print("| PostgreSQL (shared_buffers %d MB) | | %s |" % (mib, " | ".join(cells)))
    finally:
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)


def start_postgres_buffers(root, wait, mib):
    """start_postgres with shared_buffers of `mib` MiB."""
    data = os.path.join(root, "pg")
    conf = os.path.join(data, "postgresql.auto.conf")
    with open(conf, "a") as f:
        f.write("shared_buffers = '%dMB'\n" % mib)
    return sb.start_postgres(root, wait)


if __name__ == "__main__":
    main()
