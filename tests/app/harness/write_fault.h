// WriteFault: while alive, every write(2) of this process to a file under
// `folder` fails with `code` (ENOSPC: the disk is full), as the device
// would; writes elsewhere (the terminal, sockets, other folders) go on.
// The test binary's own write() stands in front of the C library's, so the
// failure reaches Qt's file classes exactly where a full disk would.
#pragma once

#include <QString>

namespace marlix::app::testing {

class WriteFault {
 public:
  WriteFault(const QString& folder, int code);
  ~WriteFault();
  WriteFault(const WriteFault&) = delete;
  WriteFault& operator=(const WriteFault&) = delete;
};

}  // namespace marlix::app::testing
