#!/usr/bin/python3
"""pyodbc through the FreeTDS ODBC driver against the server: clear and
encrypted connections, a batch with GO, parameterised inserts and typed
values read back, prepared statements reused, catalog calls, transactions
committed and rolled back, a query time-out that stops the statement, a
cancel racing a write's commit, and a failed login."""
import datetime
import decimal
import os
import sys
import uuid

import pyodbc

HOST, PORT = os.environ["MARLIX_HOST"], os.environ["MARLIX_PORT"]
USER, PASSWORD = os.environ["MARLIX_USER"], os.environ["MARLIX_PASSWORD"]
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


def cancel_race(table, seed_offset):
    """cursor.cancel() at random moments around an UPDATE's own run time, a
    few hundred runs: a run told it succeeded finds its change whole, a run
    told it was cancelled finds it whole or not at all, never in part. (Told
    cancelled and committed is a cancel that reached the server after its
    last look before the commit: while the commit's log was synced or the
    answer was on its way, which no server can take back.)"""
    import random
    import threading
    import time

    conn, check_conn = connect("off"), connect("off")
    cur, ccur = conn.cursor(), check_conn.cursor()
    rows = 3000
    cur.execute("CREATE TABLE %s (id INT PRIMARY KEY, v INT)" % table)
    cur.execute("INSERT INTO %s VALUES " % table + ", ".join("(%d, 0)" % i for i in range(rows)))

    def total():
        ccur.execute("SELECT SUM(v) FROM %s" % table)
        return int(ccur.fetchone()[0])

    rng = random.Random(int(os.environ.get("MARLIX_RACE_SEED", "84")) + seed_offset)
    update = "UPDATE %s SET v = v + 1" % table
    for sql in (update, "BEGIN TRANSACTION; %s; COMMIT" % update):
        started = time.monotonic()
        for _ in range(5):
            cur.execute(sql)
        duration = (time.monotonic() - started) / 5
        told_counts = {}
        for run in range(300):
            before = total()
            def cancel():
                try:
                    cur.cancel()
                except pyodbc.Error:
                    pass  # the statement had ended: nothing to cancel

            timer = threading.Timer(rng.uniform(0, 2 * duration), cancel)
            timer.start()
            try:
                cur.execute(sql)
                told = "done"
            except pyodbc.Error as e:
                told = "cancelled" if "cancel" in str(e).lower() else str(e)
            timer.join()
            after = total()
            told_counts[told] = told_counts.get(told, 0) + 1
            what = "cancel race %r run %d told %s" % (sql, run, told)
            if told == "done":
                check(what, after, before + rows)
            elif told == "cancelled":
                check(what + ": whole or nothing", after in (before, before + rows), True)
                if after != before:
                    told = "cancelled after the commit"
                    told_counts[told] = told_counts.get(told, 0) + 1
            elif "HY010" not in told:  # a cancel racing the driver's own next call
                failures.append(what)
        print("cancel race %r: %.1f ms a run, %s" % (sql, duration * 1000, told_counts))
    conn.close()
    check_conn.close()


def cancel_race_in_child():
    """FreeTDS asserts in its own code (its output stream) when a cancel from
    another thread meets the driver still writing the request, and that ends
    the client's process: no answer of the server is wrong there. The race
    runs in a child process, and one the driver aborted runs again on a table
    of its own with other moments."""
    import signal
    import subprocess
    for attempt in range(3):
        child = subprocess.run([sys.executable, os.path.abspath(__file__), "--cancel-race", str(attempt)],
                               capture_output=True, text=True, timeout=900)
        sys.stdout.write(child.stdout)
        if child.returncode == -signal.SIGABRT and "Assertion" in child.stderr:
            print("cancel race: the driver aborted in its own code (%s); again"
                  % child.stderr.strip().splitlines()[-1])
            continue
        if child.returncode != 0:
            failures.append("cancel race: exit %d %s" % (child.returncode, child.stderr.strip()[-1000:]))
        return
    failures.append("cancel race: the driver aborted in its own code in every attempt")


if sys.argv[1:2] == ["--cancel-race"]:
    attempt = int(sys.argv[2])
    try:
        cancel_race("race%d" % attempt, attempt)
    except Exception as e:
        failures.append("cancel race: %s: %s" % (type(e).__name__, e))
    for f in failures:
        print("FAIL", f)
    sys.exit(1 if failures else 0)

cancel_race_in_child()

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
