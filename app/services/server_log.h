// ServerLog: what the local server's own log files ("server.log" for its
// standard output, "server_error.log" for its standard error, both appended
// to by the service launcher) say of its latest start: that it listens
// (its "listening on" line follows the last "Starting" banner), that it
// failed (no such line, and the error log ends in the server's "Failed to
// ..." line), or nothing yet. Only the tail of each file is read.
#pragma once

#include <QString>

namespace marlix::app {

class ServerLog {
 public:
  // Where the files ended at some moment; reading from there sees only
  // what a later start wrote.
  struct Offsets {
    qint64 output = 0;
    qint64 errors = 0;
  };
  struct Outcome {
    enum class Kind { unknown, listening, failed };
    Kind kind = Kind::unknown;
    QString message;  // the server's own line, for a failure
  };

  explicit ServerLog(QString folder) : folder_(std::move(folder)) {}

  Offsets ends() const;
  // The latest start's outcome from what was written after `from` ({} for
  // the tails of the files as they are).
  Outcome latestStart(Offsets from) const;

 private:
  const QString folder_;
};

}  // namespace marlix::app
