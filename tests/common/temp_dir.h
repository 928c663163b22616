// A unique temporary directory under /tmp, removed with its contents.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace marlix::test_util {

class TempDir {
 public:
  // mkdtemp fills in the XXXXXX in place, so the template must be a writable array; on failure
  // path_ stays empty.
  TempDir() {
    char tmpl[] = "/tmp/marlix_test_XXXXXX";
    const char* p = ::mkdtemp(tmpl);
    path_ = p ? p : "";
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing in the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace marlix::test_util
