#!/usr/bin/python3
"""The same client workload against the MarlixSQL server and PostgreSQL 15.

    bench/server_bench.py <MarlixSQL_Server binary> [--seconds 10] [--rounds 4] [--clients 1,4,16]

Both servers are started by this script on free loopback ports with data in a
temporary directory (removed afterwards), and both sync every commit.
MarlixSQL is driven over its JSON protocol (one connection per client, one
request per statement) and, when pyodbc and the FreeTDS ODBC driver are
installed and the server completes a TDS login, over TDS as well. PostgreSQL
is driven with psycopg2 in autocommit mode, one statement per round trip.

Workloads:
  insert   N clients doing single-row autocommit INSERTs for --seconds
  select   N clients doing point SELECTs by primary key on 100,000 rows, of one
           column and of four columns
  load     one client loading 100,000 rows in one transaction (one batch); then
           three loads of 100,000 rows, each into a fresh table
  report   join-and-group queries over 100,000 x 10,000 rows: 100 groups, and
           10,000 groups (one per customer) all returned, the latter also each
           time right after an untimed DISTINCT and an untimed sort of the
           100,000-row orders table (--reports-only: the loads and reports alone)

  keyed    (--keyed) tables t (id BIGINT PRIMARY KEY, v INT) of 200,000 and
           1,000,000 rows (--keyed-rows), indexed on id: a point SELECT,
           UPDATE and DELETE by key, an INSERT checked by a foreign key
           against t, COUNT(*) of a 20-row table joined to t and of t joined
           to it, BEGIN / INSERT
           / ROLLBACK and an UPDATE that fails (1 / 0), each for
           --keyed-seconds, median latency; then a bank transfer (UPDATE an
           account by key, SELECT its balance, UPDATE a teller, UPDATE a
           branch, INSERT a history row, as one transaction in one request)
           at 1 and 8 clients on 100,000 accounts

  shapes   (--shapes) t (id INT, pid INT, flag INT, u INT, v INT) of 1,000,000
           rows (--shapes-rows) indexed on pid (1,000 rows a value), flag (2
           values) and u (unique), p of its 1,000 parents indexed on id, tm a
           copy of t for MERGE; on each layout of --shapes-layout (a pid's
           rows adjacent and u in id order, or spread over every page and u
           scattered): loaded, both servers restarted on the same data, then
           aggregates, MIN/MAX, TOP over ORDER BY, a deep OFFSET, joins,
           EXISTS and NOT EXISTS, a rolled-back DELETE, MERGE, median of 5
           runs each (fewer for one past --shapes-budget seconds), with the
           bytes our server reads from its files on the first two runs after
           the restart (the second repeats the first statement); the index
           path against the same condition forced to the scan (`col + 0`) at
           shares of the table from one row to all of it, on the last layout;
           a one-row keyed UPDATE with 1 and with 1,000 tables

The JSON client sends the login and password with every request, as the
desktop app does.

Clients are separate processes, so the Python interpreter lock does not
serialise them. Both servers run side by side and the systems take turns case
by case (each case runs for every system before the next case starts), and
within each insert and select case in --rounds slices of its time, so that a
slow spell of the shared disk or CPU falls on all of them alike rather than on
whichever system happened to run then. A case's throughput is all its
statements over all its time. Prints one Markdown table;
latencies are per statement as the client sees them.
"""

import argparse
import gc
import json
import multiprocessing
import os
import pwd
import random
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

# Ports outside the kernel's ephemeral range, as the tests pick them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "common"))
from free_ports import free_port_pair  # noqa: E402

ROWS = 100_000
DIM_ROWS = 10_000
GROUPS = 100
PG_BIN = "/usr/lib/postgresql/15/bin"

# ---------------------------------------------------------------------------
# Clients: each has execute(sql) -> rows (list) and close().


class JsonClient:
    """One connection of the JSON protocol: 4-byte big-endian length frames."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pending = bytearray()

    def _read_frame(self):
        # Buffered, as a real client reads: a small reply arrives in one
        # receive call, length prefix and body together.
        while True:
            if len(self.pending) >= 4:
                (length,) = struct.unpack_from(">I", self.pending)
                if len(self.pending) >= 4 + length:
                    body = bytes(self.pending[4:4 + length])
                    del self.pending[:4 + length]
                    return body
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("connection closed by the server")
            self.pending += chunk

    def execute(self, sql):
        body = json.dumps({"sql": sql, "username": "sa", "password": TDS_PASSWORD}).encode("utf-8")
        self.sock.sendall(struct.pack(">I", len(body)) + body)
        reply = json.loads(self._read_frame().decode("utf-8"))
        if "error" in reply and reply["error"]:
            raise RuntimeError("MarlixSQL: %s (%s)" % (reply["error"], sql[:80]))
        return reply.get("rows", [])

    def close(self):
        self.sock.close()


class PgClient:
    def __init__(self, port):
        import psycopg2
        self.conn = psycopg2.connect(host="127.0.0.1", port=port, user="postgres", dbname="postgres")
        self.conn.autocommit = True
        self.cur = self.conn.cursor()

    def execute(self, sql):
        self.cur.execute(sql)
        return self.cur.fetchall() if self.cur.description else []

    def close(self):
        self.conn.close()


class TdsClient:
    def __init__(self, port):
        import pyodbc
        self.conn = pyodbc.connect(
            "DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=%d;UID=sa;PWD=%s;TDS_Version=7.4;Encrypt=no"
            % (port, TDS_PASSWORD), autocommit=True, timeout=10)
        self.cur = self.conn.cursor()

    def execute(self, sql):
        self.cur.execute(sql)
        rows = []
        while True:
            if self.cur.description:
                rows.extend(self.cur.fetchall())
            if not self.cur.nextset():
                break
        return rows

    def close(self):
        self.conn.close()


TDS_PASSWORD = "Bench-Passw0rd!"


def connect(kind, port):
    return {"marlix-json": JsonClient, "marlix-tds": TdsClient, "postgres": PgClient}[kind](port)


# ---------------------------------------------------------------------------
# Servers.


# How often a starting server is asked whether it listens (restart_bench.py
# sets it finer: the interval bounds how closely a start is timed).
POLL_SECONDS = 0.2


def wait_port(port, proc, what, seconds=60):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("%s exited with status %s" % (what, proc.returncode))
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(POLL_SECONDS)
    raise RuntimeError("%s did not start listening" % what)


def start_marlix(binary, root, wait=60):
    """(process, TDS port, JSON port). Started again on the same data root
    after a stop, it opens the database the last one left."""
    port = free_port_pair()
    env = dict(os.environ, MARLIXSQL_DATA_ROOT=os.path.join(root, "marlix"),
               MARLIXSQL_TDS_PASSWORD=TDS_PASSWORD)
    log = open(os.path.join(root, "marlix.log"), "a")
    proc = subprocess.Popen([binary, "bench", str(port)], env=env, stdout=log, stderr=subprocess.STDOUT)
    wait_port(port + 1, proc, "MarlixSQL_Server", wait)
    return proc, port, port + 1


def postgres_user():
    """The command prefix that runs a PostgreSQL program: it refuses root."""
    return ["runuser", "-u", "postgres", "--"] if os.getuid() == 0 else []


def init_postgres(root):
    data = os.path.join(root, "pg")
    os.makedirs(data)
    if os.getuid() == 0:
        pw = pwd.getpwnam("postgres")
        os.chown(root, pw.pw_uid, pw.pw_gid)
        os.chown(data, pw.pw_uid, pw.pw_gid)
    subprocess.run(postgres_user() + [PG_BIN + "/initdb", "-D", data, "-U", "postgres", "-A", "trust"],
                   check=True, stdout=subprocess.DEVNULL)


def start_postgres(root, wait=60):
    """(process, port, None) over the cluster init_postgres made."""
    data = os.path.join(root, "pg")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    proc = subprocess.Popen(postgres_user() + [PG_BIN + "/postgres", "-D", data, "-p", str(port), "-h", "127.0.0.1",
                                               "-k", data, "-c", "fsync=on", "-c", "synchronous_commit=on",
                                               "-c", "max_connections=50"],
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(root, "pg.log"), "a"))
    wait_port(port, proc, "postgres", wait)
    for _ in range(50):  # accepting TCP does not yet mean accepting sessions
        try:
            PgClient(port).close()
            break
        except Exception:
            time.sleep(POLL_SECONDS)
    return proc, port, None


def stop_process(proc):
    proc.terminate()
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Server:
    """One server process over its data directory; restart() stops it and
    starts it again on the same data (on a fresh port), so that what it keeps
    in memory starts empty while the operating system's file cache stays."""

    def __init__(self, launch, stop=None):
        self.launch = launch  # (wait seconds) -> (process, port the bench drives, other port)
        self.stop_first = stop  # run before the process is ended: a clean shutdown, when there is one
        self.proc, self.port, self.other_port = launch(60)

    def stop(self):
        if self.stop_first is not None and self.proc.poll() is None:
            subprocess.run(self.stop_first, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        stop_process(self.proc)

    def restart(self):
        self.stop()
        # Opening may replay what the log holds past its last checkpoint.
        self.proc, self.port, self.other_port = self.launch(900)


# ---------------------------------------------------------------------------
# Workloads.

SCHEMA = {
    "marlix": [
        "CREATE TABLE ins (id BIGINT PRIMARY KEY, client INT, v VARCHAR(40))",
        "CREATE TABLE pt (id BIGINT PRIMARY KEY, v VARCHAR(40))",
        "CREATE TABLE fact (id BIGINT PRIMARY KEY, dim_id BIGINT, amount BIGINT)",
        "CREATE TABLE dim (id BIGINT PRIMARY KEY, grp VARCHAR(20))",
    ],
    # Same tables; PostgreSQL indexes a primary key by itself.
    "postgres": [
        "CREATE TABLE ins (id BIGINT PRIMARY KEY, client INT, v VARCHAR(40))",
        "CREATE TABLE pt (id BIGINT PRIMARY KEY, v VARCHAR(40))",
        "CREATE TABLE fact (id BIGINT PRIMARY KEY, dim_id BIGINT, amount BIGINT)",
        "CREATE TABLE dim (id BIGINT PRIMARY KEY, grp VARCHAR(20))",
    ],
}
# MarlixSQL does not index a primary key by itself: the indexes PostgreSQL has.
MARLIX_INDEXES = ["CREATE INDEX ix_ins_id ON ins (id)", "CREATE INDEX ix_pt_id ON pt (id)",
                  "CREATE INDEX ix_fact_id ON fact (id)", "CREATE INDEX ix_dim_id ON dim (id)"]

REPORT = ("SELECT d.grp, COUNT(*) AS n, SUM(f.amount) AS total FROM fact f JOIN dim d ON f.dim_id = d.id "
          "GROUP BY d.grp ORDER BY d.grp")
# A user's report: one row per customer, every row returned.
REPORT_MANY = ("SELECT d.id, d.grp, COUNT(*) AS n, SUM(f.amount) AS total FROM fact f JOIN dim d "
               "ON f.dim_id = d.id GROUP BY d.id, d.grp ORDER BY d.id")

# Large statements run (untimed) before a report: every row of the
# four-column orders table distinct, and sorted whole.
BIG_DISTINCT = "SELECT DISTINCT id, note FROM orders"
BIG_SORT = "SELECT id, amount, note FROM orders ORDER BY note"

# The fresh-table loads: a table of four columns, as an orders table has.
ORDERS_DDL = "CREATE TABLE %s (id BIGINT PRIMARY KEY, cust_id BIGINT, amount BIGINT, note VARCHAR(40))"
FRESH_LOADS = 3


def batch_load(table, rows, per_statement=1000):
    """One batch: BEGIN TRANSACTION, multi-row INSERTs, COMMIT."""
    parts = ["BEGIN TRANSACTION;"]
    for start in range(0, len(rows), per_statement):
        values = ",".join("(%s)" % ",".join(v if isinstance(v, str) else str(v) for v in r)
                          for r in rows[start:start + per_statement])
        parts.append("INSERT INTO %s VALUES %s;" % (table, values))
    parts.append("COMMIT;")
    return "\n".join(parts)


def client_loop(kind, port, workload, client_id, seconds, round_no, out):
    """Runs in its own process: statements for `seconds`; puts the latencies."""
    c = connect(kind, port)
    # The TDS run inserts into the JSON run's table: keys of its own, and
    # each round of a case its own range.
    key_base = (client_id + (5000 if kind == "marlix-tds" else 0)) * 10_000_000 + round_no * 1_000_000
    rng = random.Random(client_id * 100 + round_no)
    lat = []
    i = 0
    end = time.perf_counter() + seconds
    try:
        while True:
            t0 = time.perf_counter()
            if t0 >= end:
                break
            if workload == "insert":
                c.execute("INSERT INTO ins VALUES (%d, %d, 'client %d row %d')"
                          % (key_base + i, client_id, client_id, i))
            elif workload == "select":
                rows = c.execute("SELECT v FROM pt WHERE id = %d" % rng.randrange(ROWS))
                assert len(rows) == 1, rows
            else:
                rows = c.execute("SELECT id, cust_id, amount, note FROM orders WHERE id = %d"
                                 % rng.randrange(ROWS))
                assert len(rows) == 1 and len(rows[0]) == 4, rows
            lat.append(time.perf_counter() - t0)
            i += 1
    finally:
        c.close()
    out.put(lat)


def concurrent(kind, port, workload, clients, seconds, round_no=0):
    ctx = multiprocessing.get_context("fork")
    q = ctx.Queue()
    procs = [ctx.Process(target=client_loop,
                         args=(kind, port, workload, 1 + c + clients * 100, seconds, round_no, q))
             for c in range(clients)]
    for p in procs:
        p.start()
    lat = []
    for _ in procs:
        lat.extend(q.get(timeout=seconds + 120))
    for p in procs:
        p.join()
    return len(lat) / seconds, lat


def tree_cpu_seconds(root_pid):
    """CPU time (user + system, with reaped children) of a process and all its
    descendants, from /proc; None when the process is gone."""
    if root_pid is None:
        return None
    stats = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                text = f.read()
        except OSError:
            continue
        fields = text[text.rindex(")") + 2:].split()
        # fields[1] is the parent; utime, stime, cutime, cstime are fields 11 to 14.
        stats[int(name)] = (int(fields[1]), sum(int(x) for x in fields[11:15]))
    if root_pid not in stats:
        return None
    total, todo = 0, [root_pid]
    while todo:
        pid = todo.pop()
        total += stats[pid][1]
        todo.extend(p for p, (parent, _) in stats.items() if parent == pid)
    return total / os.sysconf("SC_CLK_TCK")


class CpuMeter:
    """Server CPU time spent between start() and stop()."""

    def __init__(self, pid):
        self.pid = pid
        self.begin = None

    def start(self):
        self.begin = tree_cpu_seconds(self.pid)

    def stop(self):
        end = tree_cpu_seconds(self.pid)
        return None if end is None or self.begin is None else end - self.begin


def percentile(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))]


def run_system(kind, port, family, args, results, server_pid):
    """Appends (kind, case, throughput, latencies, server CPU seconds per unit)
    rows; yields after each case, so that the caller can let other systems
    take their turn. The TDS run's turn for a case comes after the JSON run's."""
    c = connect(kind, port)
    cpu = CpuMeter(server_pid)
    if kind != "marlix-tds":  # the TDS run reuses the tables the JSON run made
        for ddl in SCHEMA[family]:
            c.execute(ddl)
        if family == "marlix":
            for ddl in MARLIX_INDEXES:
                c.execute(ddl)

    def per_statement(workload, n):
        # In rounds, yielding after each, so that the systems take turns
        # within the case as well: a slow spell of the disk or the CPU then
        # falls on every system, not only on whichever ran through it.
        lat, used, slice_seconds = [], 0.0, args.seconds / args.rounds
        for r in range(args.rounds):
            cpu.start()
            _, round_lat = concurrent(kind, port, workload, n, slice_seconds, r)
            round_used = cpu.stop()
            used = None if used is None or round_used is None else used + round_used
            lat.extend(round_lat)
            if r + 1 < args.rounds:
                yield
        qps = len(lat) / args.seconds
        per = used / len(lat) if used is not None and lat else None
        name = {"insert": "insert", "select": "point select", "select4": "point select of 4 columns"}[workload]
        case = "%s, %d client%s" % (name, n, "s" if n > 1 else "")
        results.append((kind, case, qps, lat, per))
        print("  %s %s x%d: %.0f/s%s" % (kind, workload, n, qps,
                                        ", server CPU %.0f us each" % (per * 1e6) if per else ""),
              file=sys.stderr)

    for n in [] if args.reports_only else args.clients:
        yield from per_statement("insert", n)
        yield

    # The TDS run loads the same rows into a table of its own (then drops it),
    # so that its point selects read the same table as the JSON run's.
    load_table = "pt" if kind != "marlix-tds" else "pt_tds"
    if kind == "marlix-tds":
        c.execute("CREATE TABLE pt_tds (id BIGINT PRIMARY KEY, v VARCHAR(40))")
        c.execute("CREATE INDEX ix_pt_tds_id ON pt_tds (id)")
    pt_rows = [(i, "'value %d'" % i) for i in range(ROWS)]
    sql = batch_load(load_table, pt_rows)
    cpu.start()
    t0 = time.perf_counter()
    c.execute(sql)
    took = time.perf_counter() - t0
    used = cpu.stop()
    results.append((kind, "load 100,000 rows, one transaction", ROWS / took, [took],
                    used / ROWS if used is not None else None))
    print("  %s load: %.2fs%s" % (kind, took, ", server CPU %.2fs" % used if used is not None else ""),
          file=sys.stderr)
    yield
    if kind == "marlix-tds":
        c.execute("DROP TABLE pt_tds")
    else:
        c.execute(batch_load("dim", [(i, "'g%02d'" % (i % GROUPS)) for i in range(DIM_ROWS)]))
        c.execute(batch_load("fact", [(i, (i * 7) % DIM_ROWS, i % 1000) for i in range(ROWS)]))
        if family == "postgres":
            c.execute("ANALYZE")

    # Loads into fresh tables, each created just before its load; all but the
    # JSON run's (and PostgreSQL's) last are dropped afterwards, so that the
    # reports below run after loads into tables since dropped, as a user's
    # database has them. The last one is the four-column point selects' table.
    order_rows = [(i, (i * 7) % DIM_ROWS, i % 1000, "'order %d'" % i) for i in range(ROWS)]
    template = batch_load("orders_load_target", order_rows)
    took_all, used_all = [], []
    for r in range(FRESH_LOADS):
        name = "orders" if kind != "marlix-tds" and r == FRESH_LOADS - 1 else "ld_%s_%d" % (kind.replace("-", "_"), r)
        c.execute(ORDERS_DDL % name)
        if family == "marlix":
            c.execute("CREATE INDEX ix_%s_id ON %s (id)" % (name, name))
        cpu.start()
        t0 = time.perf_counter()
        c.execute(template.replace("INSERT INTO orders_load_target ", "INSERT INTO %s " % name))
        took_all.append(time.perf_counter() - t0)
        used = cpu.stop()
        used_all.append(used)
        if name != "orders":
            c.execute("DROP TABLE %s" % name)
        print("  %s fresh load %d: %.2fs%s" % (kind, r + 1, took_all[-1],
                                               ", server CPU %.2fs" % used if used is not None else ""),
              file=sys.stderr)
        yield
    first_used = used_all[0] / ROWS if used_all[0] is not None else None
    results.append((kind, "load 100,000 rows into a fresh table, the first", ROWS / took_all[0],
                    [took_all[0]], first_used))
    mid = sorted(range(FRESH_LOADS), key=lambda i: took_all[i])[FRESH_LOADS // 2]
    results.append((kind, "load 100,000 rows into a fresh table, median of %d" % FRESH_LOADS,
                    ROWS / took_all[mid], took_all,
                    used_all[mid] / ROWS if used_all[mid] is not None else None))

    for n in [] if args.reports_only else args.clients:
        yield from per_statement("select", n)
        yield
    for n in [] if args.reports_only else args.clients:
        yield from per_statement("select4", n)
        yield

    # The many-group report also right after a large DISTINCT and a large
    # sort (untimed), as a user's session mixes them: what the large one
    # left behind in the server's allocator shows in the report's time.
    cases = (("join-and-group report, 100,000 x 10,000", REPORT, GROUPS, None),
             ("report of 10,000 groups, all returned", REPORT_MANY, DIM_ROWS, None),
             ("report of 10,000 groups after a DISTINCT of 100,000 rows", REPORT_MANY, DIM_ROWS, BIG_DISTINCT),
             ("report of 10,000 groups after a sort of 100,000 rows", REPORT_MANY, DIM_ROWS, BIG_SORT))
    for title, query, groups, before in cases:
        lat = []
        # The harness's own heap (every latency kept so far) is set aside from
        # the collector: a full collection walking it would otherwise land in
        # whichever client's reply allocates the most objects, a cost no real
        # client of any of the systems pays.
        gc.collect()
        gc.freeze()
        cpu.start()
        used = 0.0
        for _ in range(args.report_runs):
            if before is not None:
                part = cpu.stop()
                used = None if used is None or part is None else used + part
                c.execute(before)
                cpu.start()
            t0 = time.perf_counter()
            rows = c.execute(query)
            lat.append(time.perf_counter() - t0)
            assert len(rows) == groups, len(rows)
        last = cpu.stop()
        used = None if used is None or last is None else used + last
        gc.unfreeze()
        per = used / args.report_runs if used is not None else None
        results.append((kind, title, 1 / statistics.median(lat), lat, per))
        print("  %s %s: %.3fs%s" % (kind, title, statistics.median(lat),
                                    ", server CPU %.3fs each" % per if per is not None else ""),
              file=sys.stderr)
        yield
    c.close()


KEYED_PARTS = 10  # the keyed tables load in this many transactions
ACCOUNTS, TELLERS, BRANCHES = 100_000, 100, 10


def keyed_setup(c, family, n):
    """t_N (indexed on id), its child c_N (pid REFERENCES t_N) and s_N (20 keys)."""
    t, ch, sm = "kt_%d" % n, "kc_%d" % n, "ks_%d" % n
    c.execute("CREATE TABLE %s (id BIGINT PRIMARY KEY, v INT)" % t)
    c.execute("CREATE TABLE %s (id BIGINT, pid BIGINT REFERENCES %s (id))" % (ch, t))
    c.execute("CREATE TABLE %s (pid BIGINT)" % sm)
    if family == "marlix":
        c.execute("CREATE INDEX ix_%s_id ON %s (id)" % (t, t))
        c.execute("CREATE INDEX ix_%s_pid ON %s (pid)" % (ch, ch))
    step = n // KEYED_PARTS
    for start in range(0, n, step):
        c.execute(batch_load(t, [(i, i % 1000) for i in range(start, min(n, start + step))]))
    c.execute("INSERT INTO %s VALUES %s" % (sm, ",".join("(%d)" % (i * (n // 20)) for i in range(20))))
    if family == "postgres":
        c.execute("ANALYZE")
    return t, ch, sm


def bank_setup(c, family):
    c.execute("CREATE TABLE accounts (aid BIGINT PRIMARY KEY, bid INT, abalance BIGINT, filler VARCHAR(84))")
    c.execute("CREATE TABLE tellers (tid BIGINT PRIMARY KEY, bid INT, tbalance BIGINT)")
    c.execute("CREATE TABLE branches (bid BIGINT PRIMARY KEY, bbalance BIGINT)")
    c.execute("CREATE TABLE history (tid BIGINT, bid BIGINT, aid BIGINT, delta BIGINT)")
    if family == "marlix":
        for ddl in ("CREATE INDEX ix_accounts ON accounts (aid)", "CREATE INDEX ix_tellers ON tellers (tid)",
                    "CREATE INDEX ix_branches ON branches (bid)"):
            c.execute(ddl)
    c.execute(batch_load("accounts", [(i, i % BRANCHES, 0, "'x'") for i in range(ACCOUNTS)]))
    c.execute(batch_load("tellers", [(i, i % BRANCHES, 0) for i in range(TELLERS)]))
    c.execute(batch_load("branches", [(i, 0) for i in range(BRANCHES)]))
    if family == "postgres":
        c.execute("ANALYZE")


def transfer_sql(family, rng):
    a, t, b, d = rng.randrange(ACCOUNTS), rng.randrange(TELLERS), rng.randrange(BRANCHES), rng.randrange(-5000, 5000)
    begin = "BEGIN TRANSACTION" if family == "marlix" else "BEGIN"
    return ("%s; UPDATE accounts SET abalance = abalance + %d WHERE aid = %d; "
            "SELECT abalance FROM accounts WHERE aid = %d; "
            "UPDATE tellers SET tbalance = tbalance + %d WHERE tid = %d; "
            "UPDATE branches SET bbalance = bbalance + %d WHERE bid = %d; "
            "INSERT INTO history VALUES (%d, %d, %d, %d); COMMIT" % (begin, d, a, a, d, t, d, b, t, b, a, d))


def transfer_loop(kind, port, client_id, seconds, out):
    c = connect(kind, port)
    family = "postgres" if kind == "postgres" else "marlix"
    rng = random.Random(client_id)
    lat = []
    end = time.perf_counter() + seconds
    try:
        while time.perf_counter() < end:
            t0 = time.perf_counter()
            c.execute(transfer_sql(family, rng))
            lat.append(time.perf_counter() - t0)
    finally:
        c.close()
    out.put(lat)


def run_keyed(kind, port, family, args, results, server_pid):
    """The keyed workloads, one case per yield (JSON protocol and PostgreSQL)."""
    c = connect(kind, port)
    cpu = CpuMeter(server_pid)
    begin = "BEGIN TRANSACTION" if family == "marlix" else "BEGIN"
    rng = random.Random(7)

    def timed(title, make_sql, expect_error=False, most=None):
        lat = []
        cpu.start()
        end = time.perf_counter() + args.keyed_seconds
        while (time.perf_counter() < end or len(lat) < 3) and (most is None or len(lat) < most):
            sql = make_sql()
            t0 = time.perf_counter()
            try:
                c.execute(sql)
                failed = False
            except Exception:
                failed = True
                if family == "postgres":
                    c.conn.rollback()
            lat.append(time.perf_counter() - t0)
            assert failed == expect_error, (title, sql)
        used = cpu.stop()
        med = statistics.median(lat)
        results.append((kind, title, 1 / med, lat, used / len(lat) if used is not None else None))
        print("  %s %s: %.3f ms median (%d)" % (kind, title, med * 1000, len(lat)), file=sys.stderr)

    for n in args.keyed_rows:
        t0 = time.perf_counter()
        t, ch, sm = keyed_setup(c, family, n)
        print("  %s keyed setup %d rows: %.1fs" % (kind, n, time.perf_counter() - t0), file=sys.stderr)
        yield
        size = "{:,}".format(n)
        timed("keyed %s: SELECT v WHERE id = k" % size,
              lambda: "SELECT v FROM %s WHERE id = %d" % (t, rng.randrange(n)))
        yield
        timed("keyed %s: UPDATE v = v + 1 WHERE id = k" % size,
              lambda: "UPDATE %s SET v = v + 1 WHERE id = %d" % (t, rng.randrange(n)))
        yield
        victims = iter(rng.sample(range(n // 2, n), n // 2))
        # At most the upper half: a small table runs out of rows to delete.
        timed("keyed %s: DELETE WHERE id = k" % size,
              lambda: "DELETE FROM %s WHERE id = %d" % (t, next(victims)), most=n // 2)
        yield
        child = iter(range(10**9))
        timed("keyed %s: INSERT child, FK-checked" % size,
              lambda: "INSERT INTO %s VALUES (%d, %d)" % (ch, next(child), rng.randrange(n // 2)))
        yield
        timed("keyed %s: COUNT(*) of 20 rows JOIN t" % size,
              lambda: "SELECT COUNT(*) FROM %s s JOIN %s p ON s.pid = p.id" % (sm, t))
        yield
        timed("keyed %s: COUNT(*) of t JOIN 20 rows" % size,
              lambda: "SELECT COUNT(*) FROM %s p JOIN %s s ON s.pid = p.id" % (t, sm))
        yield
        fresh = iter(range(10**9, 2 * 10**9))  # keys no table holds, however many runs
        timed("keyed %s: BEGIN; INSERT; ROLLBACK" % size,
              lambda: "%s; INSERT INTO %s VALUES (%d, 1); ROLLBACK" % (begin, t, next(fresh)))
        yield
        timed("keyed %s: failing UPDATE (1 / 0)" % size,
              lambda: "UPDATE %s SET v = 1 / 0 WHERE id = %d" % (t, rng.randrange(n // 2)), expect_error=True)
        yield

    bank_setup(c, family)
    yield
    ctx = multiprocessing.get_context("fork")
    for clients in (1, 8):
        q = ctx.Queue()
        procs = [ctx.Process(target=transfer_loop, args=(kind, port, 1000 + i, args.keyed_seconds * 2, q))
                 for i in range(clients)]
        cpu.start()
        for p in procs:
            p.start()
        lat = []
        for _ in procs:
            lat.extend(q.get(timeout=args.keyed_seconds * 2 + 120))
        for p in procs:
            p.join()
        used = cpu.stop()
        tps = len(lat) / (args.keyed_seconds * 2)
        results.append((kind, "bank transfer (5 statements), %d client%s" % (clients, "s" if clients > 1 else ""),
                        tps, lat, used / len(lat) if used is not None and lat else None))
        print("  %s transfer x%d: %.0f/s" % (kind, clients, tps), file=sys.stderr)
        yield
    c.close()


# ---------------------------------------------------------------------------
# Statement shapes over indexed columns (--shapes).

SHAPE_PARENTS = 1000  # t.pid takes this many values: SHAPE_ROWS / 1000 rows each
LAYOUTS = ("clustered", "spread")


def pg_text(sql):
    """The statement as PostgreSQL writes it: TOP n becomes LIMIT n, and a
    leading `DECLARE @a INT = n;` puts n where the batch reads @a."""
    d = re.match(r"^DECLARE @(\w+) INT = (-?\d+); (.*)$", sql, re.S)
    if d:
        sql = re.sub(r"@%s\b" % d.group(1), d.group(2), d.group(3))
    m = re.match(r"^SELECT TOP (\d+) (.*)$", sql, re.S)
    return "SELECT %s LIMIT %s" % (m.group(2), m.group(1)) if m else sql


def shape_columns(n, layout, i, a, b):
    """pid and u of row i = a * side + b (expressions or numbers alike)."""
    if layout == "clustered":
        return "(%s) / %d" % (i, n // SHAPE_PARENTS), i
    return "(%s) %% %d" % (i, SHAPE_PARENTS), "%s * %d + %s" % (b, int(round(n ** 0.5)), a)


def shapes_load(c, family, n, method, layout):
    """t (id, pid, flag, u, v) of n rows stored in id order, flag = id % 2,
    v = id % 100, and by layout
      spread     pid = id % 1000 (a key's 1,000 rows spread over every page),
                 u a permutation of 0..n-1 scattered over the table;
      clustered  pid = id / (n / 1000) (a key's 1,000 rows adjacent), u = id;
    indexes on pid, flag and u. tm: a copy of t keyed by id, indexed on id
    and u, the target of MERGE; src100 (u, v): 100 keys of u spread over t,
    src1 one of them. p (id, name): the 1,000 parents, indexed on id; one
    (id): the parent 500 alone. Made the fastest way each server has: see
    --shapes-load."""
    side = int(round(n ** 0.5))
    assert side * side == n and n % SHAPE_PARENTS == 0, "--shapes-rows must be a square of a multiple of 1,000"
    c.execute("CREATE TABLE t (id INT, pid INT, flag INT, u INT, v INT)")
    c.execute("CREATE TABLE p (id INT, name VARCHAR(20))")
    c.execute("CREATE TABLE one (id INT)")
    c.execute("INSERT INTO one VALUES (500)")
    c.execute("INSERT INTO p VALUES " + ",".join("(%d, 'p%d')" % (i, i) for i in range(SHAPE_PARENTS)))
    step = max(1, side // 10)
    if method == "select":
        # From a cross join of a table of 0..side-1 with itself, a tenth of
        # the rows a statement: i = a * side + b, in that order.
        c.execute("CREATE TABLE d (n INT)")
        c.execute("INSERT INTO d VALUES " + ",".join("(%d)" % i for i in range(side)))
        i = "a.n * %d + b.n" % side
        pid, u = shape_columns(n, layout, i, "a.n", "b.n")
        for lo in range(0, side, step):
            c.execute("INSERT INTO t SELECT %s, %s, b.n %% 2, %s, (%s) %% 100 FROM d a CROSS JOIN d b "
                      "WHERE a.n >= %d AND a.n < %d ORDER BY a.n, b.n" % (i, pid, u, i, lo, lo + step))
        c.execute("DROP TABLE d")
    else:
        def row(i):
            a, b = divmod(i, side)
            pid, u = (i // (n // SHAPE_PARENTS), i) if layout == "clustered" else (i % SHAPE_PARENTS, b * side + a)
            return (i, pid, i % 2, u, i % 100)
        for start in range(0, n, n // 10):
            c.execute(batch_load("t", [row(i) for i in range(start, min(n, start + n // 10))]))
    for ddl in ("CREATE INDEX t_pid ON t (pid)", "CREATE INDEX t_flag ON t (flag)", "CREATE INDEX t_u ON t (u)",
                "CREATE INDEX p_id ON p (id)"):
        c.execute(ddl)
    # MERGE's target needs a primary key; PostgreSQL indexes it by itself.
    c.execute("CREATE TABLE tm (id INT PRIMARY KEY, pid INT, flag INT, u INT, v INT)")
    if family == "marlix":
        c.execute("CREATE INDEX tm_id ON tm (id)")
    for lo in range(0, n, n // 10):
        c.execute("INSERT INTO tm SELECT id, pid, flag, u, v FROM t WHERE id >= %d AND id < %d" % (lo, lo + n // 10))
    c.execute("CREATE INDEX tm_u ON tm (u)")
    c.execute("CREATE TABLE src100 (u INT, v INT)")
    c.execute("INSERT INTO src100 VALUES " + ",".join("(%d, %d)" % (j * (n // 100) + 37, j) for j in range(100)))
    c.execute("CREATE TABLE src1 (u INT, v INT)")
    c.execute("INSERT INTO src1 VALUES (%d, 1)" % (n // 2 + 37))
    if family == "postgres":
        c.execute("VACUUM ANALYZE")


def shapes_drop(c):
    for name in ("t", "p", "one", "tm", "src100", "src1"):
        c.execute("DROP TABLE %s" % name)


def shape_cases(n):
    """(title, make_sql(rng)) for each statement shape; rng varies the keys.
    The writes come last, so that every read sees the table as loaded."""
    parents = SHAPE_PARENTS
    key = lambda r: r.randrange(parents)
    u_range = lambda r: (lambda a: "u BETWEEN %d AND %d" % (a, a + 999))(r.randrange(n - 1000))
    return [
        ("`SELECT COUNT(*) FROM t WHERE pid = k`",
         lambda r: "SELECT COUNT(*) FROM t WHERE pid = %d" % key(r)),
        ("`SELECT COUNT(*) FROM t WHERE pid IN (5 keys)`",
         lambda r: "SELECT COUNT(*) FROM t WHERE pid IN (%s)" % ", ".join(str(k) for k in r.sample(range(parents), 5))),
        ("`SELECT MIN(u) FROM t WHERE pid = k`",
         lambda r: "SELECT MIN(u) FROM t WHERE pid = %d" % key(r)),
        ("`SELECT TOP 10 id, v FROM t WHERE pid = k ORDER BY id`",
         lambda r: "SELECT TOP 10 id, v FROM t WHERE pid = %d ORDER BY id" % key(r)),
        ("`SELECT id FROM t WHERE pid = k` (no ORDER BY)",
         lambda r: "SELECT id FROM t WHERE pid = %d" % key(r)),
        ("`SELECT COUNT(*) FROM t WHERE u = k`",
         lambda r: "SELECT COUNT(*) FROM t WHERE u = %d" % r.randrange(n)),
        ("`SELECT SUM(v) FROM t WHERE u BETWEEN a AND a + 999`",
         lambda r: "SELECT SUM(v) FROM t WHERE " + u_range(r)),
        ("`SELECT AVG(CAST(v AS FLOAT)) FROM t WHERE u BETWEEN a AND a + 999`",
         lambda r: "SELECT AVG(CAST(v AS FLOAT)) FROM t WHERE " + u_range(r)),
        ("`SELECT v, COUNT(*) FROM t WHERE u BETWEEN a AND a + 999 GROUP BY v`",
         lambda r: "SELECT v, COUNT(*) FROM t WHERE %s GROUP BY v" % u_range(r)),
        ("`SELECT DISTINCT v FROM t WHERE u BETWEEN a AND a + 999`",
         lambda r: "SELECT DISTINCT v FROM t WHERE " + u_range(r)),
        ("`SELECT MIN(u), MAX(u) FROM t`", lambda r: "SELECT MIN(u), MAX(u) FROM t"),
        ("`SELECT MIN(pid) FROM t WHERE flag = 0`", lambda r: "SELECT MIN(pid) FROM t WHERE flag = 0"),
        ("`SELECT COUNT(*) FROM t WHERE flag = 1` (half the table)",
         lambda r: "SELECT COUNT(*) FROM t WHERE flag = 1"),
        ("`SELECT id FROM t ORDER BY u OFFSET n/2 ROWS FETCH NEXT 10 ROWS ONLY`",
         lambda r: "SELECT id FROM t ORDER BY u OFFSET %d ROWS FETCH NEXT 10 ROWS ONLY" % (n // 2)),
        ("`SELECT COUNT(*) FROM p JOIN t ON t.pid = p.id WHERE p.id = k`",
         lambda r: "SELECT COUNT(*) FROM p JOIN t ON t.pid = p.id WHERE p.id = %d" % key(r)),
        ("`SELECT COUNT(*) FROM p LEFT JOIN t ON t.pid = p.id AND t.v = 7 WHERE p.id = k`",
         lambda r: "SELECT COUNT(*) FROM p LEFT JOIN t ON t.pid = p.id AND t.v = 7 WHERE p.id = %d" % key(r)),
        ("`SELECT one.id FROM one WHERE EXISTS (SELECT 1 FROM t WHERE t.pid = one.id)` (1-row outer)",
         lambda r: "SELECT one.id FROM one WHERE EXISTS (SELECT 1 FROM t WHERE t.pid = one.id)"),
        ("`SELECT p.id FROM p WHERE p.id = 500 AND EXISTS (SELECT 1 FROM t WHERE t.pid = p.id)` (1,000 parents)",
         lambda r: "SELECT p.id FROM p WHERE p.id = 500 AND EXISTS (SELECT 1 FROM t WHERE t.pid = p.id)"),
        ("`SELECT COUNT(*) FROM p WHERE EXISTS (SELECT 1 FROM t WHERE t.pid = p.id)` (1,000 outer rows)",
         lambda r: "SELECT COUNT(*) FROM p WHERE EXISTS (SELECT 1 FROM t WHERE t.pid = p.id)"),
        ("`SELECT COUNT(*) FROM p WHERE NOT EXISTS (SELECT 1 FROM t WHERE t.pid = p.id)` (1,000 outer rows)",
         lambda r: "SELECT COUNT(*) FROM p WHERE NOT EXISTS (SELECT 1 FROM t WHERE t.pid = p.id)"),
        ("`SELECT COUNT(*) FROM p WHERE EXISTS (SELECT 1 FROM t WHERE t.pid = p.id AND t.u < 100)`",
         lambda r: "SELECT COUNT(*) FROM p WHERE EXISTS (SELECT 1 FROM t WHERE t.pid = p.id AND t.u < 100)"),
        # Keys written as expressions of literals, variables and outer rows.
        ("`SELECT COUNT(*) FROM t WHERE pid = k + 1` (expression key)",
         lambda r: "SELECT COUNT(*) FROM t WHERE pid = %d + 1" % (key(r) - 1)),
        ("`DECLARE @k; SELECT COUNT(*) FROM t WHERE u = @k + 1` (expression key)",
         lambda r: "DECLARE @k INT = %d; SELECT COUNT(*) FROM t WHERE u = @k + 1" % r.randrange(n - 1)),
        ("`SELECT SUM(v) FROM t WHERE u BETWEEN a AND a + 999` written `a + 999` (expression key)",
         lambda r: (lambda a: "SELECT SUM(v) FROM t WHERE u BETWEEN %d AND %d + 999" % (a, a))(r.randrange(n - 1000))),
        ("`DECLARE @a; SELECT SUM(v) FROM t WHERE u BETWEEN @a AND @a + 999` (expression key)",
         lambda r: "DECLARE @a INT = %d; SELECT SUM(v) FROM t WHERE u BETWEEN @a AND @a + 999" % r.randrange(n - 1000)),
        ("`SELECT COUNT(*) FROM p WHERE p.id < 10 AND EXISTS (SELECT 1 FROM t WHERE t.pid = p.id + 500)` "
         "(expression key)",
         lambda r: "SELECT COUNT(*) FROM p WHERE p.id < 10 AND EXISTS (SELECT 1 FROM t WHERE t.pid = p.id + 500)"),
        ("`SELECT COUNT(*) FROM p WHERE p.id < 10 AND NOT EXISTS (SELECT 1 FROM t WHERE t.pid = p.id + 500)` "
         "(expression key)",
         lambda r: "SELECT COUNT(*) FROM p WHERE p.id < 10 AND NOT EXISTS "
                   "(SELECT 1 FROM t WHERE t.pid = p.id + 500)"),
        ("`SELECT COUNT(*) FROM p JOIN t ON t.pid = p.id + 500 WHERE p.id < 10` (expression key)",
         lambda r: "SELECT COUNT(*) FROM p JOIN t ON t.pid = p.id + 500 WHERE p.id < 10"),
        ("`SELECT COUNT(t.v) FROM p LEFT JOIN t ON t.pid = p.id + 1 WHERE p.id < 10` (expression key)",
         lambda r: "SELECT COUNT(t.v) FROM p LEFT JOIN t ON t.pid = p.id + 1 WHERE p.id < 10"),
        ("`SELECT TOP 10 * FROM t` (no ORDER BY)", lambda r: "SELECT TOP 10 * FROM t"),
        ("`SELECT COUNT(*) FROM t` (for scale)", lambda r: "SELECT COUNT(*) FROM t"),
        ("`BEGIN TRANSACTION; DELETE FROM t WHERE u BETWEEN a AND a + 999; ROLLBACK`",
         lambda r: "BEGIN TRANSACTION; DELETE FROM t WHERE %s; ROLLBACK" % u_range(r)),
        ("`MERGE INTO tm USING src100 ON tm.u = src100.u WHEN MATCHED THEN UPDATE SET v = tm.v + 1` "
         "(100 keyed source rows)",
         lambda r: "MERGE INTO tm USING src100 ON tm.u = src100.u WHEN MATCHED THEN UPDATE SET v = tm.v + 1;"),
        ("`MERGE INTO tm USING src1 ON tm.u = src1.u WHEN MATCHED THEN UPDATE SET v = tm.v + 1` (1-row source)",
         lambda r: "MERGE INTO tm USING src1 ON tm.u = src1.u WHEN MATCHED THEN UPDATE SET v = tm.v + 1;"),
        ("`UPDATE tm SET v = v + 1 WHERE u = @k + 1` (expression key)",
         lambda r: "DECLARE @k INT = %d; UPDATE tm SET v = v + 1 WHERE u = @k + 1" % r.randrange(n - 1)),
        ("`BEGIN TRANSACTION; DELETE FROM t WHERE u BETWEEN a AND a + 999` written `a + 999`; ROLLBACK "
         "(expression key)",
         lambda r: (lambda a: "BEGIN TRANSACTION; DELETE FROM t WHERE u BETWEEN %d AND %d + 999; ROLLBACK"
                    % (a, a))(r.randrange(n - 1000))),
        ("`MERGE INTO tm USING src100 ON tm.u = src100.u + 0 WHEN MATCHED THEN UPDATE SET v = tm.v + 1` "
         "(expression key)",
         lambda r: "MERGE INTO tm USING src100 ON tm.u = src100.u + 0 WHEN MATCHED THEN UPDATE SET v = tm.v + 1;"),
    ]


def sweep_cases(n):
    """(share, condition on the index, the same condition forced to the scan)."""
    parents = SHAPE_PARENTS
    out = [("1 row (u = k)", "u = %d" % (n // 3), "u + 0 = %d" % (n // 3))]
    for share, m in (("0.1%", 1), ("1%", 10), ("10%", 100), ("40%", 400), ("100%", parents)):
        cond = "pid = 0" if m == 1 else "pid BETWEEN 0 AND %d" % (m - 1)
        out.append(("%s (pid)" % share, cond, cond.replace("pid", "pid + 0", 1)))
    out.append(("50% (flag = 1)", "flag = 1", "flag + 0 = 1"))
    return out


def bytes_read(pid):
    """What a process has read through read(2) and its kin so far (rchar of
    /proc/<pid>/io), whether the kernel's cache held the bytes or not. The
    MarlixSQL server takes its requests by recv(2), which this leaves out, so
    for it these are the bytes read from its files."""
    try:
        with open("/proc/%d/io" % pid) as f:
            for line in f:
                if line.startswith("rchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def run_shapes(kind, server, family, args, results):
    """The shapes of statements over indexed columns at --shapes-rows rows,
    on each layout of --shapes-layout: loaded, the server restarted on the
    same data, then every shape, one case per yield. Appends (kind, case, ms
    median, [seconds], answer, server CPU ms per run, layout, (bytes read by
    the first run, by the second)) rows; ms is None when the statement
    failed, and the answer then holds the error."""
    c = connect(kind, server.port)
    cpu = CpuMeter(server.proc.pid)

    def timed(case, sql_of, runs=None, layout="", restarted=False):
        rng = random.Random(case)  # the same keys for every system
        runs = runs or args.shapes_runs
        took, answer, spent, io = [], None, 0.0, [None, None]
        # The bytes a run reads from the server's files: ours only, whose
        # process is the server itself.
        pid = server.proc.pid if family == "marlix" and restarted else None
        first = None
        cpu.start()
        for i in range(runs):
            # After a restart the second run repeats the first statement:
            # what it reads from the file is what the first did not keep.
            sql = first if restarted and i == 1 else sql_of(rng)
            first = first or sql
            if family == "postgres":
                sql = pg_text(sql)
            before = bytes_read(pid) if pid and i < 2 else None
            t0 = time.perf_counter()
            try:
                rows = c.execute(sql)
            except Exception as e:
                answer = "error: %s" % str(e).splitlines()[0][:200]
                try:  # a transaction the failed statement left open
                    c.execute("ROLLBACK")
                except Exception:
                    pass
                break
            took.append(time.perf_counter() - t0)
            spent += took[-1]
            if before is not None:
                after = bytes_read(pid)
                io[i] = after - before if after is not None else None
            if i == 0:
                answer = len(rows) if len(rows) > 1 else [[str(x) for x in r] for r in rows]
            # A statement that takes long runs fewer times (twice at least
            # after a restart): the median of those.
            if spent > args.shapes_budget and (i >= 1 or not restarted):
                break
        used = cpu.stop()
        per = used / len(took) * 1000 if used is not None and took else None
        ms = statistics.median(took) * 1000 if took else None
        results.append((kind, case, ms, took, answer, per, layout, tuple(io) if pid else None))
        print("  %s %s%s: %s (%d run%s)%s%s" % (
            kind, "[%s] " % layout if layout else "", case, "%.2f ms" % ms if ms is not None else answer,
            len(took), "" if len(took) == 1 else "s",
            ", server CPU %.3f ms each" % per if per is not None else "",
            ", read %s then %s bytes" % tuple(io) if pid else ""), file=sys.stderr)

    # One-row keyed UPDATE with few tables, then with 1,000.
    c.execute("CREATE TABLE k1 (id INT, v INT)")
    c.execute("CREATE INDEX k1_id ON k1 (id)")
    c.execute("INSERT INTO k1 VALUES " + ",".join("(%d, 0)" % i for i in range(1000)))
    upd = lambda r: "UPDATE k1 SET v = v + 1 WHERE id = %d" % r.randrange(1000)
    if not args.shapes_match:
        timed("keyed: one-row UPDATE, 1 table", upd, args.update_runs)
        yield
        c.execute(";".join("CREATE TABLE extra_%d (id INT, v INT)" % i for i in range(999)))
        timed("keyed: one-row UPDATE, 1,000 tables", upd, args.update_runs)
        yield
        c.execute(";".join("DROP TABLE extra_%d" % i for i in range(999)))

    layouts = LAYOUTS if args.shapes_layout == "both" else (args.shapes_layout,)
    for layout in layouts:
        if layout != layouts[0]:
            shapes_drop(c)
        t0 = time.perf_counter()
        shapes_load(c, family, args.shapes_rows, args.shapes_load, layout)
        print("  %s shapes load of %d rows, %s (%s): %.1f s" % (kind, args.shapes_rows, layout, args.shapes_load,
                                                               time.perf_counter() - t0), file=sys.stderr)
        yield
        # Both servers start again on the data just loaded: the timed runs
        # begin with nothing in either server's own cache.
        c.close()
        t0 = time.perf_counter()
        server.restart()
        c = connect(kind, server.port)
        cpu = CpuMeter(server.proc.pid)
        print("  %s restart: %.1f s" % (kind, time.perf_counter() - t0), file=sys.stderr)
        yield
        for title, sql_of in shape_cases(args.shapes_rows):
            if args.shapes_match and args.shapes_match not in title:
                continue
            timed(title, sql_of, layout=layout, restarted=True)
            yield
        if layout != layouts[-1] or args.shapes_match:
            continue
        # The sweep on the last layout only: it is the longest part.
        for share, cond, forced in sweep_cases(args.shapes_rows):
            for form, where in (("index", cond), ("forced", forced)):
                timed("sweep COUNT(*) %s: %s" % (share, form),
                      lambda r, w=where: "SELECT COUNT(*) FROM t WHERE " + w, layout=layout, restarted=True)
                yield
                timed("sweep rows %s: %s" % (share, form),
                      lambda r, w=where: "SELECT id FROM t WHERE %s AND v = -1" % w, layout=layout, restarted=True)
                yield
                # The lone condition, every matching row returned: the shape the
                # index served before the other shapes had a path.
                timed("sweep all rows %s: %s" % (share, form), lambda r, w=where: "SELECT v FROM t WHERE " + w,
                      layout=layout, restarted=True)
                yield
    c.close()


def shapes_tables(results):
    """Markdown: the shapes on each layout with PostgreSQL beside them and
    what our server read from its files on the first two runs after the
    restart; the sweep, index path against the forced scan."""
    # Each row: (kind, case, ms, runs, answer, CPU ms, layout, bytes read).
    ours = {(r[1], r[6]): r for r in results if r[0] == "marlix-json"}
    pg = {(r[1], r[6]): r for r in results if r[0] == "postgres"}
    fmt = lambda x: "%.2f" % x if x is not None else ""
    cpu = lambda x: "%.3f" % x if x is not None else ""
    size = lambda x: "{:,}".format(x) if x is not None else ""
    cases, layouts = [], []
    for _, case, _, _, _, _, layout, _ in results:
        if not case.startswith("sweep "):
            if case not in cases:
                cases.append(case)
            if layout not in layouts:
                layouts.append(layout)
    lines = ["| statement | layout | ours ms | PostgreSQL ms | ratio | ours bytes read, 1st run after restart "
             "| ours bytes read, 2nd run | ours server CPU ms | PostgreSQL server CPU ms |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|"]
    errors = []
    for case in cases:
        for layout in layouts:
            a, b = ours.get((case, layout)), pg.get((case, layout))
            if a is None and b is None:
                continue
            a_ms, b_ms = a[2] if a else None, b[2] if b else None
            ratio = "%.1f×" % (a_ms / b_ms) if a_ms is not None and b_ms else ""
            io = a[7] if a and a[7] else (None, None)
            lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                case, layout, fmt(a_ms) if not a or a_ms is not None else "error",
                fmt(b_ms) if not b or b_ms is not None else "error", ratio, size(io[0]), size(io[1]),
                cpu(a[5]) if a else "", cpu(b[5]) if b else ""))
            if a and b and a[4] != b[4]:
                errors.append("ANSWERS DIFFER for %s (%s): ours %s, PostgreSQL %s" % (case, layout, a[4], b[4]))
    if errors:
        lines += [""] + errors
    sweep = [(case, layout) for (case, layout) in ours if case.startswith("sweep ") and case.endswith(": index")]
    if not sweep:
        return "\n".join(lines)
    lines += ["", "Sweep, on the %s layout:" % sweep[0][1], "",
              "| share of t matched | shape | index ms | forced scan (`col + 0`) ms | index / forced "
              "| PostgreSQL ms |", "|---|---|---:|---:|---:|---:|"]
    get = lambda table, key: table[key][2] if key in table else None
    for case, layout in sweep:
        base = case[:-len(": index")]
        shape, share = next((label, base[len(prefix):]) for prefix, label in (
            ("sweep COUNT(*) ", "`COUNT(*) … WHERE c`"), ("sweep rows ", "`id … WHERE c AND v = -1`"),
            ("sweep all rows ", "`v … WHERE c`, all returned")) if base.startswith(prefix))
        a = get(ours, (base + ": index", layout))
        b = get(ours, (base + ": forced", layout))
        g = get(pg, (base + ": index", layout))
        lines.append("| %s | %s | %s | %s | %s | %s |" % (share, shape, fmt(a), fmt(b),
                                                       "%.2f" % (a / b) if a and b else "", fmt(g)))
    return "\n".join(lines)


def tds_usable(port):
    try:
        import pyodbc  # noqa: F401
        c = TdsClient(port)
        c.execute("SELECT 1")
        c.close()
        return True, ""
    except Exception as e:  # no driver, or the server does not complete the login
        return False, str(e).splitlines()[0][:160]


def table(results):
    """Markdown: each MarlixSQL row with the PostgreSQL row of the same case."""
    pg = {case: qps for kind, case, qps, _, _ in results if kind == "postgres"}
    lines = ["| case | client | throughput /s | p50 ms | p99 ms | server CPU us | PostgreSQL /s "
             "| ratio MarlixSQL/PostgreSQL |",
             "|---|---|---:|---:|---:|---:|---:|---:|"]
    order = {"marlix-json": 0, "marlix-tds": 1, "postgres": 2}
    for kind, case, qps, lat, cpu in sorted(results, key=lambda r: order[r[0]]):
        pq = pg.get(case, float("nan"))
        ratio = qps / pq if kind != "postgres" and pq == pq and pq > 0 else None
        lines.append("| %s | %s | %.1f | %.2f | %.2f | %s | %s | %s |" % (
            case, kind, qps, percentile(lat, 50) * 1000, percentile(lat, 99) * 1000,
            "%.1f" % (cpu * 1e6) if cpu is not None else "",
            "%.1f" % pq if kind != "postgres" else "", "%.3f" % ratio if ratio is not None else ""))
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("server", help="path of MarlixSQL_Server")
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--clients", default="1,4,16")
    ap.add_argument("--rounds", type=int, default=4,
                    help="turns each system takes in an insert or select case (of --seconds in all)")
    ap.add_argument("--report-runs", type=int, default=3)
    ap.add_argument("--reports-only", action="store_true",
                    help="skip the insert and select cases (the loads still run: the reports read their tables)")
    ap.add_argument("--only", choices=["marlix", "postgres"], help="run one system only")
    ap.add_argument("--keyed", action="store_true",
                    help="run the keyed workloads (UPDATE/DELETE by key, foreign keys, joins, rollbacks, "
                         "failed statements, the bank transfer) instead of the others")
    ap.add_argument("--keyed-rows", default="200000,1000000")
    ap.add_argument("--keyed-seconds", type=float, default=5)
    ap.add_argument("--shapes", action="store_true",
                    help="run the statement shapes over indexed columns (aggregates, MIN/MAX, ORDER BY with "
                         "TOP, joins, EXISTS, the index path against the forced scan, a keyed UPDATE with "
                         "1,000 tables) instead of the others")
    ap.add_argument("--shapes-rows", type=int, default=1_000_000, help="rows of t (a square)")
    ap.add_argument("--shapes-runs", type=int, default=5, help="runs of each shape (the median is shown)")
    ap.add_argument("--shapes-budget", type=float, default=30,
                    help="seconds after which a shape stops running again")
    ap.add_argument("--shapes-load", choices=["values", "select"], default="select",
                    help="load t by multi-row INSERT ... VALUES batches, or by INSERT ... SELECT from a cross join")
    ap.add_argument("--shapes-layout", choices=["clustered", "spread", "both"], default="both",
                    help="rows of one pid adjacent and u in id order, or pid = id % 1000 and u scattered, "
                         "or each in turn")
    ap.add_argument("--shapes-match", default="",
                    help="run only the shapes whose title holds this text (no keyed UPDATEs, no sweep)")
    ap.add_argument("--update-runs", type=int, default=300)
    ap.add_argument("--cpus", help="pin both servers and the client to these cores, e.g. 6,7")
    args = ap.parse_args()
    args.clients = [int(x) for x in args.clients.split(",")]
    args.keyed_rows = [int(x) for x in args.keyed_rows.split(",")]
    workload = run_keyed if args.keyed else run_system

    if args.cpus:
        # Inherited by both servers and every client process started below.
        os.sched_setaffinity(0, {int(x) for x in args.cpus.split(",")})

    root = tempfile.mkdtemp(prefix="marlix-server-bench-")
    servers = []
    results = []
    try:
        runs = []  # (title, case generator), in the order of their turns
        if args.only != "postgres":
            binary = os.path.abspath(args.server)

            def launch_ours(wait):
                proc, tds, wire = start_marlix(binary, root, wait)
                return proc, wire, tds

            ours = Server(launch_ours)
            servers.append(ours)
            runs.append(("MarlixSQL over the JSON protocol",
                         run_shapes("marlix-json", ours, "marlix", args, results) if args.shapes else
                         workload("marlix-json", ours.port, "marlix", args, results, ours.proc.pid)))
            ok, why = tds_usable(ours.other_port) if not (args.keyed or args.shapes) else (False, "not for --keyed")
            if ok:
                runs.append(("MarlixSQL over TDS",
                             run_system("marlix-tds", ours.other_port, "marlix", args, results, ours.proc.pid)))
            else:
                print("MarlixSQL over TDS skipped: %s" % why, file=sys.stderr)
        if args.only != "marlix":
            init_postgres(root)
            pg = Server(lambda wait: start_postgres(root, wait),
                        stop=postgres_user() + [PG_BIN + "/pg_ctl", "stop", "-D", os.path.join(root, "pg"),
                                                "-m", "fast", "-w", "-t", "300"])
            servers.append(pg)
            runs.append(("PostgreSQL", run_shapes("postgres", pg, "postgres", args, results) if args.shapes else
                         workload("postgres", pg.port, "postgres", args, results, pg.proc.pid)))
        # Case by case, each system in turn.
        while runs:
            for entry in list(runs):
                title, cases = entry
                print(title, file=sys.stderr)
                if next(cases, StopIteration) is StopIteration:
                    runs.remove(entry)
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(root, ignore_errors=True)
    print(shapes_tables(results) if args.shapes else table(results))


if __name__ == "__main__":
    main()
