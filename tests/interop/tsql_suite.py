#!/usr/bin/env python3
"""FreeTDS tsql against the server: clear, login-only and full encryption,
batches with GO, a table created, filled and read back, the @@ functions, and
a failed login; on a server without credentials (MARLIX_OPEN_SERVER) the
name of no login signs in and may write as well. Each tsql run ends within
its share of MARLIX_SUITE_SECONDS, the time the runner gives this suite."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import bounded_child  # noqa: E402

HOST, PORT = os.environ["MARLIX_HOST"], os.environ["MARLIX_PORT"]
USER, PASSWORD = os.environ["MARLIX_USER"], os.environ["MARLIX_PASSWORD"]
OPEN_SERVER = bool(os.environ.get("MARLIX_OPEN_SERVER"))
WORK = os.environ["MARLIX_WORK_DIR"]
# Eight tsql runs, each far quicker than its share.
TSQL_SECONDS = min(60.0, float(os.environ.get("MARLIX_SUITE_SECONDS", "240")) / 10)
failures = []


def write_conf():
    """One server entry per FreeTDS encryption setting: "off" sends no
    encryption, "request" encrypts the login only, "require" everything."""
    path = os.path.join(WORK, "freetds.conf")
    with open(path, "w") as f:
        for mode in ("off", "request", "require"):
            f.write("[%s]\n\thost = %s\n\tport = %s\n\ttds version = 7.4\n\tencryption = %s\n"
                    % (mode, HOST, PORT, mode))
    return path


def tsql(server, script, password=PASSWORD):
    env = dict(os.environ, FREETDSCONF=CONF)
    r = bounded_child.run(["tsql", "-S", server, "-U", USER, "-P", password, "-o", "q"], TSQL_SECONDS,
                          input=script, env=env)
    overran = "\n[tsql overran its %d s and was ended]" % TSQL_SECONDS if r.timed_out else ""
    return r.stdout + r.stderr + overran


def expect(what, output, *needles, absent=()):
    missing = [n for n in needles if n not in output]
    present = [n for n in absent if n in output]
    if missing or present:
        failures.append("%s: missing %r, unexpected %r in output:\n%s" % (what, missing, present, output))


CONF = write_conf()
for mode in ("off", "request", "require"):
    table = "tsql_" + mode
    out = tsql(mode, "SELECT 40 + 2 AS answer\ngo\n"
                     "CREATE TABLE %s (id INT PRIMARY KEY, name NVARCHAR(50))\n"
                     "INSERT INTO %s VALUES (1, N'caf\u00e9')\nGO\n"
                     "INSERT INTO %s VALUES (2, N'two')\ngo\n"
                     "SELECT id, name FROM %s ORDER BY id\ngo\n" % (table, table, table, table))
    expect("tsql " + mode, out, "answer", "42", "1\tcaf\u00e9", "2\ttwo", absent=("Msg ", "Error"))
    # A failing statement answers its error and the batch goes on.
    out = tsql(mode, "SELECT * FROM no_such_table\ngo\nSELECT 7 AS seven\ngo\n")
    expect("tsql error then result " + mode, out, "Msg 50000", "seven", "7")

out = tsql("off", "SELECT @@TRANCOUNT AS t, @@ROWCOUNT + 5 AS r\ngo\nSELECT @@nosuch AS r\ngo\n")
expect("tsql @@ functions", out, "1\t5", "unknown function '@@NOSUCH'")

if not OPEN_SERVER:
    out = tsql("off", "SELECT 1\ngo\n", password="wrong password")
    expect("tsql wrong password", out, "MarlixSQL login failed for TDS user", absent=("\n1\n",))

for f in failures:
    print("FAIL", f)
print("tsql suite " + ("failed" if failures else "passed"))
sys.exit(1 if failures else 0)
