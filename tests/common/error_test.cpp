// Error: a full disk is known by the failed call's errno alone, and the
// cause outlives a prefix that says where the failure happened.
#include "common/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <string>
#include <system_error>

namespace marlix {
namespace {

TEST(Error, FullDiskIsKnownByTheErrnoNotByTheMessage) {
  struct Case {
    const char* what;
    Error error;
    bool disk_full;
  };
  const Case cases[] = {
      {"no room on the device", Error::io(ENOSPC, "write: No space left on device"), true},
      {"quota used up", Error::io(EDQUOT, "write: Disk quota exceeded"), true},
      {"another device error", Error::io(EIO, "write: No space left on device"), false},
      {"a message only", Error("table 'No space left on device' does not exist"), false},
      {"no errno", Error::io(0, "No space left on device"), false},
      {"from an errno error code",
       Error::io(std::make_error_code(std::errc::no_space_on_device), "mkdir: "), true},
      // Another category's code 28 is no errno.
      {"from another category",
       Error::io(std::error_code(ENOSPC, std::future_category()), "promise: "), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.error.disk_full(), c.disk_full);
    EXPECT_EQ(c.error.kind() == Error::Kind::kIo, c.error.sys_errno() != 0);
  }
}

TEST(Error, PrefixKeepsTheCauseAndBuildingANewMessageDropsIt) {
  const Error full = Error::io(ENOSPC, "write: No space left on device");
  const Error where = full.with_prefix("catalog temp write: ");
  EXPECT_EQ(where, "catalog temp write: write: No space left on device");
  EXPECT_EQ(where.sys_errno(), ENOSPC);
  EXPECT_TRUE(where.disk_full());
  // Text built from an error is a new message: no cause comes with it.
  EXPECT_FALSE(Error("failed: " + full).disk_full());
  errno = EDQUOT;
  const Error now = Error::io_errno("sync: ");
  EXPECT_EQ(now, "sync: Disk quota exceeded");
  EXPECT_TRUE(now.disk_full());
}

// Which access to a database's files failed goes with the error through a
// prefix and a new message built from it (what a client is told depends on
// it), and a text without a cause says none.
TEST(Error, TheFailedAccessGoesWithTheCause) {
  const Error read = Error::io(EIO, "Input/output error").with_access(Error::Access::kPageRead);
  const Error wrapped =
      read.with_prefix("undo: ").with_message("a change could not be undone (undo: " + read + ")");
  EXPECT_EQ(wrapped, "a change could not be undone (undo: Input/output error)");
  EXPECT_EQ(wrapped.access(), Error::Access::kPageRead);
  EXPECT_EQ(wrapped.sys_errno(), EIO);
  EXPECT_EQ(Error("failed: " + read).access(), Error::Access::kNone);
}

}  // namespace
}  // namespace marlix
