// The service launcher's commands, as the desktop app calls them in place of
// the platform's launchctl:
//   print <domain>/<label>  0 while the job is loaded (its supervisor or
//                           server lives), else 113;
//   load [-w] <plist>       reads the list, starts a detached supervisor and
//                           returns once it holds the job; non-zero and no
//                           change when the label is loaded already;
//   unload [-w] <plist>     stops the job's supervisor and server and returns
//                           once both are gone.
// Domains are "system", "gui/<uid>" and "user/<uid>"; the state is the same
// per-user job folder for each. "supervise <label> <fd>" is the supervisor's
// own entry, run by load only.
#pragma once

#include <QStringList>
#include <QTextStream>

namespace marlix::app {

inline constexpr int kLaunchctlNotFound = 113;

// Runs one command; `program` is this program's own file, which load runs
// again as the supervisor. Returns the exit status.
int runLaunchctlCommand(const QString& program, const QStringList& arguments, QTextStream& out,
                        QTextStream& err);

}  // namespace marlix::app
