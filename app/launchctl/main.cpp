// marlix-launchctl: the service launcher the desktop app drives on systems
// without launchd. See launchctl_command.h for its commands.
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

#include "app/launchctl/launchctl_command.h"

int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments.append(QFile::decodeName(argv[i]));
  // /proc/self/exe: the supervisor is this very program, wherever it lies.
  const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  QTextStream out(stdout);
  QTextStream err(stderr);
  return marlix::app::runLaunchctlCommand(self, arguments, out, err);
}
