#!/usr/bin/python3
"""Opening a database after N committed transactions: time and peak memory
(VmHWM), clean and after a kill -9.

    bench/open_bench.py <open_bench binary> [--sizes 100000,1000000,8000000]
                        [--work /dev/shm/open_bench] [--opener OTHER_BINARY]

For each N, `open_bench make` writes the database (1,000 rows, an index on
id, N autocommit one-row UPDATEs, the pool flushed after each commit as the
server does) in --work (a tmpfs: every commit syncs). Then:
  clean    a copy is opened (median of 3 openings, 1 above 1M, each on a
           fresh copy, so that every opening replays the same log, whose
           file is read once first so that it is in the page cache)
  kill -9  a copy gets 20 transactions left open between committed ones and
           its process ends without flushing (`open_bench losers`); that copy
           is opened (median of 3, fresh copies again)
Each opening also checks the rows: the count and the sum of bal must be what
the committed work makes of them. --opener opens with another build of the
tool (the databases are the same bytes: the log format is unchanged), so
that before and after are measured on one data set in one run.

Prints one Markdown table. Standard library only.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys

LOSERS = 20


def run(args):
    out = subprocess.run(args, check=True, capture_output=True, text=True)
    return out.stdout


def open_once(binary, src, scratch):
    shutil.rmtree(scratch, ignore_errors=True)
    shutil.copytree(src, scratch)
    # The log in the page cache, as after a copy on a machine with room.
    with open(os.path.join(scratch, "marlix.wal"), "rb") as f:
        while f.read(1 << 24):
            pass
    r = json.loads(run([binary, "open", scratch]))
    shutil.rmtree(scratch, ignore_errors=True)
    return r


def measure(binary, src, scratch, rounds):
    runs = [open_once(binary, src, scratch) for _ in range(rounds)]
    secs = statistics.median(r["seconds"] for r in runs)
    hwm = statistics.median(r["vmhwm_mib"] for r in runs)
    return secs, hwm, runs[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--sizes", default="100000,1000000,8000000")
    ap.add_argument("--work", default="/dev/shm/open_bench")
    ap.add_argument("--opener", action="append", default=[],
                    help="another open_bench build to open with (repeatable)")
    ap.add_argument("--keep", action="store_true", help="reuse databases already in --work")
    a = ap.parse_args()
    openers = [a.binary] + a.opener
    os.makedirs(a.work, exist_ok=True)
    scratch = os.path.join(a.work, "scratch")
    print("| N committed | log MB | case | opener | opening s | MB of log/s | VmHWM MiB | rows, sum |")
    print("|---|---|---|---|---|---|---|---|")
    for n in [int(x) for x in a.sizes.split(",")]:
        clean = os.path.join(a.work, f"n{n}")
        crash = clean + "-crash"
        if not (a.keep and os.path.exists(clean)):
            shutil.rmtree(clean, ignore_errors=True)
            run([a.binary, "make", clean, str(n)])
        if not (a.keep and os.path.exists(crash)):
            shutil.rmtree(crash, ignore_errors=True)
            shutil.copytree(clean, crash)
            run([a.binary, "losers", crash, str(LOSERS)])
        for case, src, want_sum in (("clean", clean, n), ("kill -9", crash, n + LOSERS)):
            for opener in openers:
                secs, hwm, r = measure(opener, src, scratch, 3 if n <= 1_000_000 else 1)
                ok = str(r["rows"]) == "1000" and int(r["sum"]) == want_sum
                mb = r["log_bytes"] / 1e6
                print(f"| {n:,} | {mb:.0f} | {case} | {os.path.basename(opener)} | {secs:.2f} | "
                      f"{mb / secs:.0f} | {hwm:.0f} | {r['rows']}, {r['sum']}"
                      f"{'' if ok else ' WRONG'} |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
