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

// How many failures the lines hold in all: one by one (`event`), in the
// count lines of single addresses, and in the sums of many.
size_t failures_in(const std::vector<std::pair<std::string, std::string>>& lines,
                   std::string_view event) {
  size_t n = 0;
  for (const auto& [e, detail] : lines) {
    if (e == event) ++n;
    if (e != "failed_sign_ins") continue;
    const size_t colon = detail.find(": ");
    n += std::stoul(colon == std::string::npos ? detail : detail.substr(colon + 2));
  }
  return n;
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
    // A window long enough for the eleven failures below to fall in one on a
    // busy machine too.
    FailedSignIns failures(FailedSignIns::Limits{2, milliseconds(2000), 4096});
    for (int i = 0; i < 10; ++i) failures.record("10.0.0.1", "tds_login_failed", "10.0.0.1", log);
    failures.record("10.0.0.2", "tds_login_failed", "10.0.0.2", log);
    // The other address got its line at once; the count comes once the window ends.
    EXPECT_EQ(failures_of(read_lines(path), "10.0.0.2"), std::make_pair(size_t{1}, size_t{0}));
    for (int i = 0; i < 3000 && failures_of(read_lines(path), "10.0.0.1").second < 8; ++i)
      std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(failures_of(read_lines(path), "10.0.0.1"), std::make_pair(size_t{2}, size_t{8}));
    // A new window writes lines one by one again.
    std::this_thread::sleep_for(milliseconds(2100));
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

// A flood spread over many addresses, each under its own allowance: the log
// gets the allowance of all addresses a window and one sum, not a line per
// failure, and every failure is still counted. Rates, windows and
// addresses are the test's own.
TEST(FailedSignIns, AFloodOverManyAddressesWritesTheAllowanceOfAllAndOneSum) {
  TempDir dir;
  const auto path = dir.path() / "audit.log";
  auto log = std::make_shared<AuditFile>(path);
  constexpr size_t kAddresses = 600, kRounds = 3, kInAll = 8;
  const auto started = std::chrono::steady_clock::now();
  {
    FailedSignIns failures(FailedSignIns::Limits{5, milliseconds(40), 256, kInAll});
    for (size_t round = 0; round < kRounds; ++round) {
      for (size_t a = 0; a < kAddresses; ++a) {
        const std::string address =
            "10.1." + std::to_string(a / 256) + "." + std::to_string(a % 256);
        failures.record(address, "tds_login_failed", address, log);
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
  }
  const double windows =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 0.040;
  const auto lines = read_lines(path);
  EXPECT_EQ(failures_in(lines, "tds_login_failed"), kAddresses * kRounds);
  // The allowance and a sum per window, and the counts still open at the end.
  EXPECT_LE(lines.size(), static_cast<size_t>((kInAll + 1) * (windows + 2)) + 256 + 1);
  EXPECT_LT(lines.size(), kAddresses);
  size_t sums = 0;
  for (const auto& [event, detail] : lines)
    if (event == "failed_sign_ins" &&
        detail.find(" addresses, not written one by one") != std::string::npos)
      ++sums;
  EXPECT_GT(sums, 0u);
}

}  // namespace
}  // namespace marlix::server
