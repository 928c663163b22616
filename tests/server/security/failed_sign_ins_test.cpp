// The audit lines of failed sign-ins: a few a window per address written one
// by one, the rest counted in one line once the window ends, every failure
// counted, one address never holding back another's lines.
#include "server/security/failed_sign_ins.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "server/security/audit.h"
#include "server/test_util.h"

namespace marlix::server {
namespace {

using std::chrono::milliseconds;
using testing::TempDir;

// The events and details of an audit log, in order.
std::vector<std::pair<std::string, std::string>> read_lines(const std::filesystem::path& path) {
  std::vector<std::pair<std::string, std::string>> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    auto fields = parse_audit_line(line);
    if (fields) out.emplace_back(fields->event, fields->detail);
  }
  return out;
}

// How many failures of `address` the lines hold: one by one, and counted.
std::pair<size_t, size_t> failures_of(const std::vector<std::pair<std::string, std::string>>& lines,
                                      const std::string& address) {
  size_t one_by_one = 0, counted = 0;
  for (const auto& [event, detail] : lines) {
    if (event == "tds_login_failed" && detail == address) ++one_by_one;
    if (event == "failed_sign_ins" && detail.starts_with(address + ": "))
      counted += std::stoul(detail.substr(address.size() + 2));
  }
  return {one_by_one, counted};
}

TEST(FailedSignIns, PastTheLinesOfAWindowFailuresAreCountedInOneLine) {
  TempDir dir;
  const auto path = dir.path() / "audit.log";
  auto log = std::make_shared<AuditFile>(path);
  {
    FailedSignIns failures(FailedSignIns::Limits{2, milliseconds(100), 4096});
    for (int i = 0; i < 10; ++i) failures.record("10.0.0.1", "tds_login_failed", "10.0.0.1", log);
    failures.record("10.0.0.2", "tds_login_failed", "10.0.0.2", log);
    // The other address got its line at once; the count comes once the window ends.
    EXPECT_EQ(failures_of(read_lines(path), "10.0.0.2"), std::make_pair(size_t{1}, size_t{0}));
    for (int i = 0; i < 500 && failures_of(read_lines(path), "10.0.0.1").second < 8; ++i)
      std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(failures_of(read_lines(path), "10.0.0.1"), std::make_pair(size_t{2}, size_t{8}));
    // A new window writes lines one by one again.
    std::this_thread::sleep_for(milliseconds(150));
    failures.record("10.0.0.1", "tds_login_failed", "10.0.0.1", log);
    EXPECT_EQ(failures_of(read_lines(path), "10.0.0.1"), std::make_pair(size_t{3}, size_t{8}));
  }
  const auto lines = read_lines(path);
  EXPECT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], std::make_pair(std::string("failed_sign_ins"),
                                     std::string("10.0.0.1: 8 more failed sign-ins, not written "
                                                 "one by one")));
}

TEST(FailedSignIns, CountsStillOpenAreWrittenAtTheEndAndAddressesPastTheTableShareOne) {
  TempDir dir;
  const auto path = dir.path() / "audit.log";
  auto log = std::make_shared<AuditFile>(path);
  {
    FailedSignIns failures(FailedSignIns::Limits{1, std::chrono::hours(1), 2});
    for (const char* address : {"a", "a", "a", "b", "c", "d", "d"})
      failures.record(address, "tds_login_failed", address, log);
    EXPECT_EQ(read_lines(path).size(), 3u);  // a, b, and the first of the others
  }
  const auto lines = read_lines(path);
  EXPECT_EQ(failures_of(lines, "a"), std::make_pair(size_t{1}, size_t{2}));
  EXPECT_EQ(failures_of(lines, "b"), std::make_pair(size_t{1}, size_t{0}));
  EXPECT_EQ(failures_of(lines, "c"), std::make_pair(size_t{1}, size_t{0}));
  EXPECT_EQ(failures_of(lines, "other addresses"), std::make_pair(size_t{0}, size_t{2}));
  EXPECT_EQ(lines.size(), 5u);
}

}  // namespace
}  // namespace marlix::server
