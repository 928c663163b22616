#!/usr/bin/python3
"""pyodbc through the FreeTDS ODBC driver against the server: clear and
encrypted connections, a batch with GO, parameterised inserts and typed
values read back, prepared statements reused, catalog calls, transactions
committed and rolled back, a query time-out that stops the statement, a
cancel racing a write's commit, and a failed login.

Every child it starts ends within its share of MARLIX_SUITE_SECONDS, the
time the runner gives this suite."""
import datetime
import decimal
import faulthandler
import os
import signal
import sys
import time
import uuid

import pyodbc

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import bounded_child  # noqa: E402

HOST, PORT = os.environ["MARLIX_HOST"], os.environ["MARLIX_PORT"]
USER, PASSWORD = os.environ["MARLIX_USER"], os.environ["MARLIX_PASSWORD"]
SUITE_SECONDS = float(os.environ.get("MARLIX_SUITE_SECONDS", "400"))
# The clear and encrypted runs and the failed login take well under this.
AFTER_RACE_SECONDS = 150
RACE_TRIES = 4
# Each try of the cancel race, in a child of its own, ends within this.
TRY_SECONDS = (SUITE_SECONDS - AFTER_RACE_SECONDS) / RACE_TRIES
# A statement of the race takes milliseconds: a call still inside the
# driver after this long is stuck there.
STUCK_SECONDS = 30
RACE_ROWS = 3000
# The exit status of a race's child that the driver failed in its own code.
DRIVER_FAILED = 3
# Errors the driver makes up itself, never a server's answer.
DRIVER_OWN_ERRORS = ("Unknown error",)
failures = []


def connect(encryption, password=PASSWORD, autocommit=True):
    return pyodbc.connect("DRIVER={FreeTDS};SERVER=%s;PORT=%s;UID=%s;PWD=%s;TDS_Version=7.4;Encryption=%s"
                          % (HOST, PORT, USER, password, encryption), autocommit=autocommit, timeout=20)


def short(v):
    return v if not isinstance(v, str) or len(v) < 80 else "%s... (%d characters)" % (v[:20], len(v))


def check(what, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (what, short(got), short(want)))


def run_suite(encryption):
    conn = connect(encryption)
    cur = conn.cursor()
    table = "odbc_" + encryption

    # One batch, two GO pieces, two result sets.
    cur.execute("SELECT 1 AS a\nGO\nSELECT N'b' AS b")
    check("first piece", cur.fetchall()[0][0], "1")
    check("second result set", cur.nextset() and cur.fetchall()[0][0], "b")

    cur.execute("CREATE TABLE %s (id INT PRIMARY KEY, name NVARCHAR(100), flag BIT, amount DECIMAL(10,2), "
                "at DATETIME, at2 DATETIME2, g UNIQUEIDENTIFIER, blob VARBINARY(16), long_text NVARCHAR(MAX))"
                % table)
    long_text = "\u00e9" + "x" * 6000
    values = (1, "h\u00e9llo", True, decimal.Decimal("-12.34"), datetime.datetime(2024, 1, 2, 3, 4, 5),
              datetime.datetime(2024, 1, 2, 3, 4, 5, 678000), uuid.UUID("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
              b"\x01\x02\xff", long_text)
    # Text longer than 4000 characters goes as NTEXT only when bound as long text.
    cur.setinputsizes([None] * 8 + [(pyodbc.SQL_WLONGVARCHAR, 0, 0)])
    cur.execute("INSERT INTO %s VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)" % table, *values)
    cur.setinputsizes(None)
    check("insert count", cur.rowcount, 1)
    # The same statement again: the driver reuses its prepared handle.
    cur.execute("INSERT INTO %s (id, name) VALUES (?, ?)" % table, 2, None)
    cur.execute("INSERT INTO %s (id, name) VALUES (?, ?)" % table, 3, "it's")

    cur.execute("SELECT id, name, flag, amount, at, g, blob, long_text FROM %s WHERE id = ?" % table, 1)
    row = [str(v) for v in cur.fetchone()]
    check("typed values", row[:4] + row[5:7], ["1", "h\u00e9llo", "1", "-12.34",
                                               "6f9619ff-8b86-d011-b42d-00c04fc964ff", "0x0102FF"])
    check("datetime", row[4].startswith("2024-01-02 03:04:05"), True)
    check("long nvarchar", row[7], long_text)
    cur.execute("SELECT at2 FROM %s WHERE id = 1" % table)
    check("datetime2", cur.fetchone()[0].startswith("2024-01-02 03:04:05"), True)
    cur.execute("SELECT id, name FROM %s WHERE id > ? ORDER BY id" % table, 1)
    check("null and quote", [tuple(r) for r in cur.fetchall()], [("2", None), ("3", "it's")])

    check("tables", table in [t.table_name for t in cur.tables()], True)
    columns = [c.column_name for c in cur.columns() if c.table_name == table]
    check("columns", columns[:3], ["id", "name", "flag"])

    # Transactions: the driver begins and ends them with transaction-manager requests.
    tx = connect(encryption, autocommit=False)
    tcur = tx.cursor()
    tcur.execute("INSERT INTO %s (id, name) VALUES (?, ?)" % table, 10, "kept")
    tx.commit()
    tcur.execute("INSERT INTO %s (id, name) VALUES (?, ?)" % table, 11, "dropped")
    tx.rollback()
    tx.close()
    cur.execute("SELECT id FROM %s WHERE id >= 10 ORDER BY id" % table)
    check("commit kept, rollback undid", [r[0] for r in cur.fetchall()], ["10"])

    # A failed statement rolls the driver's transaction back: what follows is
    # refused until the driver ends it, its commit fails, and nothing of it stays.
    for end in ("commit", "rollback"):
        tx = connect(encryption, autocommit=False)
        tcur = tx.cursor()
        tcur.execute("INSERT INTO %s (id, name) VALUES (?, ?)" % table, 20, "first")
        for what, sql in (("failing", "INSERT INTO %s (id, name) VALUES (1 / 0, 'x')" % table),
                          ("later", "INSERT INTO %s (id, name) VALUES (21, 'later')" % table)):
            try:
                tcur.execute(sql)
                failures.append("%s statement after an error (%s): no error" % (what, end))
            except pyodbc.Error as e:
                expected = "division by zero" if what == "failing" else "rolled back after an error"
                check("%s statement after an error (%s)" % (what, end), expected in str(e), True)
        try:
            getattr(tx, end)()
            check("%s after an error" % end, end, "rollback")
        except pyodbc.Error as e:
            check("%s after an error" % end, end == "commit" and "rolled back after an error" in str(e), True)
        tx.close()
    cur.execute("SELECT id FROM %s WHERE id >= 20 ORDER BY id" % table)
    check("nothing of a transaction after an error", [r[0] for r in cur.fetchall()], [])

    # A query time-out: the driver sends an attention while the statement
    # runs (about 1.5e9 joined rows), the statement stops at once, and a
    # writer goes through within the server's lock time-out.
    big, small = "qa_" + encryption, "qb_" + encryption
    cur.execute("CREATE TABLE %s (v INT)" % big)
    cur.execute("INSERT INTO %s VALUES %s" % (big, ", ".join("(%d)" % i for i in range(400))))
    cur.execute("CREATE TABLE %s (v INT)" % small)
    cur.execute("INSERT INTO %s VALUES %s" % (small, ", ".join("(%d)" % i for i in range(24))))
    slow = connect(encryption)
    slow.timeout = 1
    scur = slow.cursor()
    try:
        scur.execute("SELECT COUNT(*) FROM {0} a CROSS JOIN {0} b CROSS JOIN {0} c CROSS JOIN {1} d"
                     .format(big, small))
        failures.append("query time-out (%s): no error" % encryption)
    except pyodbc.Error as e:
        check("query time-out (%s)" % encryption, "HYT00" in str(e) or "timeout" in str(e).lower(), True)
    cur.execute("INSERT INTO %s (id, name) VALUES (30, 'after a time-out')" % table)
    check("writer after a query time-out", cur.rowcount, 1)
    slow.timeout = 0
    scur.execute("SELECT 7")
    check("connection after a query time-out", scur.fetchone()[0], "7")
    # The same for a write (each row builds a text of up to 15 MB): its
    # change is undone before the driver hears of the time-out, so a client
    # told it failed never finds it committed.
    cur.execute("SELECT COUNT(*), SUM(v) FROM %s" % big)
    before = [str(x) for x in cur.fetchone()]
    scur.close()
    slow.timeout = 1
    wcur = slow.cursor()  # a cursor takes the connection's time-out when made
    try:
        wcur.execute("UPDATE %s SET v = v + 1 WHERE LEN(REPLICATE(CAST(v AS VARCHAR(10)), 5000000)) > 0" % big)
        failures.append("write time-out (%s): no error" % encryption)
    except pyodbc.Error as e:
        check("write time-out (%s)" % encryption, "HYT00" in str(e) or "timeout" in str(e).lower(), True)
    cur.execute("SELECT COUNT(*), SUM(v) FROM %s" % big)
    check("nothing of a write that timed out", [str(x) for x in cur.fetchone()], before)
    wcur.close()
    slow.timeout = 0
    wcur = slow.cursor()
    wcur.execute("SELECT 8")
    check("connection after a write time-out", wcur.fetchone()[0], "8")
    slow.close()

    # A failing statement is an error, and the connection goes on.
    try:
        cur.execute("SELECT * FROM no_such_table")
        failures.append("missing table: no error")
    except pyodbc.Error as e:
        check("missing table error", "no_such_table" in str(e), True)
    cur.execute("SELECT 5")
    check("after an error", cur.fetchone()[0], "5")
    conn.close()


def cancel_race(table, seed_offset, budget):
    """cursor.cancel() at random moments around an UPDATE's own run time, up
    to 300 runs per statement or as many as `budget` seconds allow: a run
    told it succeeded (every result of its batch read without an error)
    finds its change whole, a run told it was cancelled
    finds it whole or not at all, never in part. (Told cancelled and
    committed is a cancel that reached the server after its last look
    before the commit: while the commit's log was synced or the answer was
    on its way, which no server can take back.) Each failed check is
    printed at once, so that a run which then sticks in the driver loses
    none. Every driver call is watched: past STUCK_SECONDS, the stacks are
    printed and the process exits."""
    import random
    import threading

    started = time.monotonic()
    faulthandler.dump_traceback_later(STUCK_SECONDS, exit=True)
    conn, check_conn = connect("off"), connect("off")
    cur, ccur = conn.cursor(), check_conn.cursor()
    rows = RACE_ROWS
    cur.execute("CREATE TABLE %s (id INT PRIMARY KEY, v INT)" % table)
    cur.execute("INSERT INTO %s VALUES " % table + ", ".join("(%d, 0)" % i for i in range(rows)))
    # Test-only: these tries stick as a driver waiting for itself would, or
    # crash as one reading freed memory would.
    hang = str(seed_offset) in os.environ.get("MARLIX_RACE_HANG_TRIES", "").split(",")
    crash = str(seed_offset) in os.environ.get("MARLIX_RACE_CRASH_TRIES", "").split(",")

    def total():
        ccur.execute("SELECT SUM(v) FROM %s" % table)
        return int(ccur.fetchone()[0])

    def fail(what):
        failures.append(what)
        print("FAIL", what, flush=True)

    rng = random.Random(int(os.environ.get("MARLIX_RACE_SEED", "84")) + seed_offset)
    update = "UPDATE %s SET v = v + 1" % table
    statements = (update, "BEGIN TRANSACTION; %s; COMMIT" % update)
    for index, sql in enumerate(statements):
        # Each statement has its half of the budget: a slow machine makes fewer runs.
        ends = started + budget * (index + 1) / len(statements)
        faulthandler.dump_traceback_later(STUCK_SECONDS, exit=True)
        warm_up = time.monotonic()
        for _ in range(5):
            cur.execute(sql)
        duration = (time.monotonic() - warm_up) / 5
        told_counts = {}
        runs = 0
        while runs < 300 and time.monotonic() < ends:
            faulthandler.dump_traceback_later(STUCK_SECONDS, exit=True)
            before = total()

            def cancel():
                try:
                    cur.cancel()
                except pyodbc.Error:
                    pass  # the statement had ended: nothing to cancel

            timer = threading.Timer(rng.uniform(0, 2 * duration), cancel)
            timer.start()
            try:
                if hang and runs == 3:
                    while True:
                        time.sleep(3600)
                if crash and runs == 3:
                    import ctypes
                    ctypes.string_at(0)
                cur.execute(sql)
                # The execute tells only the batch's first statement (BEGIN
                # TRANSACTION); a later one's failure, a cancel's included,
                # comes with its own result.
                while cur.nextset():
                    pass
                told = "done"
            except pyodbc.Error as e:
                told = "cancelled" if "cancel" in str(e).lower() else str(e)
            timer.join()
            after = total()
            told_counts[told] = told_counts.get(told, 0) + 1
            what = "cancel race %r run %d told %s" % (sql, runs, told)
            whole_or_nothing = after in (before, before + rows)
            if not whole_or_nothing:
                fail("%s: whole or nothing: got %d, want %d or %d" % (what, after, before, before + rows))
            elif told == "done" and after != before:
                pass
            elif told == "done":
                # Told done, and nothing done yet: either the server answered
                # before its commit, or the driver handed back an answer that
                # was not this statement's (an attention's, its cancel having
                # come after the statement before had ended). The next answer
                # on the connection tells which.
                if in_step(cur, runs):
                    fail("%s: nothing done: %d before, %d after, %d after an answered probe"
                         % (what, before, after, total()))
                else:
                    driver_failed(what + ", and nothing done: the driver's answers are out of step")
            elif told == "cancelled":
                if after != before:
                    told = "cancelled after the commit"
                    told_counts[told] = told_counts.get(told, 0) + 1
            elif any(own in told for own in DRIVER_OWN_ERRORS):
                # The driver's own error, not the server's: the connection's
                # state is the driver's guess from here.
                driver_failed(what)
            elif "HY010" not in told:  # a cancel racing the driver's own next call
                fail(what)
            runs += 1
        print("cancel race %r: %.1f ms a run, %d runs, %s" % (sql, duration * 1000, runs, told_counts), flush=True)
    conn.close()
    check_conn.close()
    faulthandler.cancel_dump_traceback_later()


def in_step(cur, token):
    """Whether the connection's next answer is its own: a probe that must
    answer `token`."""
    try:
        cur.execute("SELECT %d AS probe" % token)
        row = cur.fetchone()
    except pyodbc.Error:
        return False
    return row is not None and str(row[0]) == str(token)


def driver_failed(what):
    """Ends a race's child as one the driver failed in its own code."""
    print("DRIVER %s" % what, flush=True)
    os._exit(DRIVER_FAILED)


def left_whole(table):
    """Checks, on a connection of this process, that the server answers and
    that a race's table holds every row with one value: the run that was
    cut off by the driver's failure changed it whole or not at all."""
    conn = connect("off")
    conn.timeout = STUCK_SECONDS
    cur = conn.cursor()
    try:
        cur.execute("SELECT COUNT(*), MIN(v), MAX(v) FROM %s" % table)
    except pyodbc.Error as e:
        if "%s" % table not in str(e):
            raise
        return  # the try ended before it made its table
    count, low, high = cur.fetchone()
    if str(count) != "0":
        check("cancel race table %s after the driver's failure: rows, one value" % table,
              (str(count), low == high), (str(RACE_ROWS), True))
    conn.close()


def driver_failure(child):
    """What went wrong inside the driver in a race's child, or None when the
    child ended otherwise."""
    last = (child.stderr.strip().splitlines() or [""])[-1].strip()
    if child.timed_out:
        return "stuck past the try's %d s" % TRY_SECONDS
    if child.returncode == 1 and "Timeout (" in child.stderr:
        # The main thread's stack comes last, its innermost call first.
        main = child.stderr.rsplit("(most recent call first):", 1)[-1].strip().splitlines()
        return "stuck in a driver call for %d s (%s)" % (STUCK_SECONDS, (main or [""])[0].strip())
    if child.returncode == -signal.SIGABRT and "Assertion" in child.stderr:
        return "aborted in its own code (%s)" % last
    if child.returncode in (-signal.SIGSEGV, -signal.SIGBUS):
        # Only the driver runs native code in the child: the crashed
        # thread's stack (faulthandler's "Current thread") names its call.
        crashed = child.stderr.rsplit("Current thread", 1)[-1]
        calls = [line.strip() for line in crashed.splitlines() if line.strip().startswith("File ")]
        return "crashed in its own code (%s at %s)" % (signal.Signals(-child.returncode).name,
                                                        (calls or ["?"])[0])
    if child.returncode == DRIVER_FAILED:
        said = [line[len("DRIVER "):] for line in child.stdout.splitlines() if line.startswith("DRIVER ")]
        return "answered in its own way: %s" % (said or ["?"])[-1]
    return None


def cancel_race_in_child():
    """FreeTDS fails in its own code when a cancel from another thread meets
    the driver's request: it asserts while still writing the request (which
    ends the process), crashes, waits for itself for good after the server has
    answered, makes up an error of its own, or hands back an answer that was
    not the statement's. No answer of the server is wrong there. So each try
    of the race runs in a child process with a time limit, and one the
    driver failed runs again on a table of its own, with other moments; the
    failures are counted, and fail the suite only when every try fails.
    Whatever finished is checked whole or nothing in every try: each run by
    the child, and the run the driver cut off by this process afterwards."""
    driver_failures = []
    for attempt in range(RACE_TRIES):
        table = "race%d" % attempt
        started = time.monotonic()
        child = bounded_child.run([sys.executable, "-u", os.path.abspath(__file__), "--cancel-race", str(attempt)],
                                  TRY_SECONDS)
        sys.stdout.write(child.stdout)
        print("cancel race try %d: %.1f s" % (attempt, time.monotonic() - started))
        if any(line.startswith("FAIL ") for line in child.stdout.splitlines()):
            failures.append("cancel race: the checks above failed in try %d" % attempt)
            return
        if child.returncode == 0:
            break
        cause = driver_failure(child)
        if cause is None:
            failures.append("cancel race: exit %d %s" % (child.returncode, child.stderr.strip()[-2000:]))
            return
        driver_failures.append(cause)
        print("cancel race try %d: the driver failed: %s" % (attempt, cause))
        left_whole(table)
    print("cancel race: the driver failed in %d of %d tries" % (len(driver_failures), attempt + 1))
    if len(driver_failures) == RACE_TRIES:
        failures.append("cancel race: the driver failed in every try: %s" % "; ".join(driver_failures))


if sys.argv[1:2] == ["--cancel-race"]:
    attempt = int(sys.argv[2])
    faulthandler.enable()  # a crash in the driver prints where it was
    # Room inside the try's limit for the set-up and one stuck call's watch.
    budget = TRY_SECONDS - 2 * STUCK_SECONDS - 10
    try:
        cancel_race("race%d" % attempt, attempt, budget)
    except Exception as e:
        failures.append("cancel race: %s: %s" % (type(e).__name__, e))
        print("FAIL", failures[-1])
    sys.exit(1 if failures else 0)

try:
    cancel_race_in_child()
except Exception as e:  # the check after a driver's failure
    failures.append("cancel race: %s: %s" % (type(e).__name__, e))

for mode in ("off", "require"):
    try:
        run_suite(mode)
    except Exception as e:  # a driver error ends that mode's run, not the suite
        failures.append("%s: %s: %s" % (mode, type(e).__name__, e))

try:
    connect("off", password="wrong")
    failures.append("wrong password: connected")
except pyodbc.Error as e:
    check("wrong password", "login failed" in str(e), True)

for f in failures:
    print("FAIL", f)
print("pyodbc suite " + ("failed" if failures else "passed"))
sys.exit(1 if failures else 0)
