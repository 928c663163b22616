/*
 * Writes the property list that tests read as the installed daemon's. It runs a Python plistlib
 * script at Paths::installedDaemonPlist(), after creating that path's folder, and passes the path
 * as the script's only argument.
 */
#include "tests/app/harness/daemon_plist.h"

#include "app/platform/paths.h"
#include "tests/app/harness/python_runner.h"

#include <QDir>
#include <QFileInfo>

namespace marlix::app::testing {

QString writeInstalledDaemonPlist() {
  const QString path = Paths::installedDaemonPlist();
  // mkpath's result is not checked; a folder that cannot be made shows up as Python's open
  // failing.
  QDir().mkpath(QFileInfo(path).path());
  const PythonRun run = runPython(QStringLiteral(R"PY(
import plistlib, sys
doc = {
    "Label": "com.marlixsql.server",
    "ProgramArguments": ["/usr/local/libexec/MarlixSQL_Server", "sales", "1533"],
    "EnvironmentVariables": {
        "MARLIXSQL_DATA_ROOT": "/var/db/marlixsql",
        "MARLIXSQL_WIRE_TOKEN": "wire-secret",
        "MARLIXSQL_TDS_PASSWORD": "tds-secret",
        "MARLIXSQL_ADMIN_TOKEN": "admin-secret",
        "MARLIXSQL_ADVERTISED_HOST": "127.0.0.1",
        "MARLIXSQL_TDS_USER": "service",
    },
}
with open(sys.argv[1], "wb") as f:
    plistlib.dump(doc, f)
)PY"),
                                  {path});
  // Empty when python3 exited with status 0; otherwise its standard error, or runPython's own note
  // when python3 was missing or hung.
  return run.ok() ? QString() : QString::fromUtf8(run.err);
}

}  // namespace marlix::app::testing
