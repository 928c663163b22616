// FileSizeLimit: while alive, no file of this process may grow past `bytes`;
// a write beyond it fails with EFBIG instead of raising SIGXFSZ. It binds
// root too, so a test can make a write fail where permissions cannot.
#pragma once

#include <csignal>

#include <sys/resource.h>

namespace marlix::test_util {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previousHandler_)(int) = nullptr;
};

// What `run()` returns, run with the limit in force.
template <class Run>
auto with_file_size_limit(rlim_t bytes, Run&& run) {
  FileSizeLimit limit(bytes);
  return run();
}

}  // namespace marlix::test_util
