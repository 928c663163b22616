/*
 * Tests the private-file helpers: files and folders they create get exactly 0600 and 0700 whatever
 * the process umask, and an existing file is opened without its mode changed. Securing a folder
 * tightens the folder and the files directly in it, writes one warning per changed entry to the
 * given stream, and fails with a message when the folder cannot be opened. Each test works in its
 * own TempDir, and Umask holds a mask for one loop pass.
 */
#include "common/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/temp_dir.h"

namespace marlix {
namespace {

namespace fs = std::filesystem;
using test_util::TempDir;

// lstat reports a symlink's own mode rather than its target's; masking with 07777 drops the file
// type bits and keeps permission, setuid, setgid and sticky bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// One byte is written and chmod then sets the exact mode, so the umask cannot change it; the
// one-byte size is what the truncation check relies on.
void touch(const fs::path& p, mode_t mode) {
  std::ofstream(p) << "x";
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

// Sets the process umask for one test and puts the old one back.
class Umask {
 public:
  // umask returns the mask it replaces, which the destructor puts back.
  explicit Umask(mode_t m) : old_(::umask(m)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(PrivateFiles, CreatedFilesAndFoldersHaveExactModesWhateverTheUmask) {
  // 0277 would leave a plain open(0600) read-only: the mode is set after creation.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    Umask umask(mask);
    const fs::path file = dir.path() / "new.db";
    const int fd = open_private(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(mode_of(file), 0600u);

    const fs::path nested = dir.path() / "a" / "b" / "root";
    // A false result means success, for a new nested path and again when it already exists.
    EXPECT_FALSE(create_private_directories(nested));
    EXPECT_EQ(mode_of(nested), 0700u);
    // Parents are made as for any path, yet never writable by others.
    EXPECT_EQ(mode_of(dir.path() / "a") & 0022, 0u);
    EXPECT_FALSE(create_private_directories(nested));  // already there
  }
}

TEST(PrivateFiles, AnExistingFileIsOpenedAsItIs) {
  TempDir dir;
  const fs::path file = dir.path() / "audit.log";
  touch(file, 0640);
  const int fd = open_private(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(mode_of(file), 0640u);  // tightening is the start-up check's business
  errno = 0;
  // With O_EXCL an existing file makes the open fail with EEXIST, and O_TRUNC is not applied.
  EXPECT_EQ(open_private(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(fs::file_size(file), 1u);  // refused without being truncated
}

TEST(PrivateFiles, AnOpenFolderIsTightenedOnceWithANoticePerEntry) {
  TempDir dir, outside;
  const fs::path db = dir.path() / "sales";
  fs::create_directory(db);
  ASSERT_EQ(::chmod(db.c_str(), 0777), 0);
  touch(db / "marlix.db", 0666);
  touch(db / "catalog.json", 0600);
  touch(outside.path() / "elsewhere", 0644);
  fs::create_symlink(outside.path() / "elsewhere", db / "link");
  fs::create_directory(db / "sub");
  ASSERT_EQ(::chmod((db / "sub").c_str(), 0755), 0);

  std::ostringstream notices;
  // Only the folder (0777) and marlix.db (0666) get a notice: catalog.json is already 0600, the
  // link's target is left alone, and the subfolder is not entered.
  ASSERT_TRUE(secure_private_folder(db, notices).ok());
  EXPECT_EQ(mode_of(db), 0700u);
  EXPECT_EQ(mode_of(db / "marlix.db"), 0600u);
  EXPECT_EQ(mode_of(db / "catalog.json"), 0600u);
  EXPECT_EQ(mode_of(outside.path() / "elsewhere"), 0644u);  // a link is not followed
  EXPECT_EQ(mode_of(db / "sub"), 0755u);                    // only the folder's own files
  EXPECT_EQ(notices.str(),
            "warning: " + db.string() +
                " could be read or written by other users (mode 0777); its mode is now 0700\n"
                "warning: " +
                (db / "marlix.db").string() +
                " could be read or written by other users (mode 0666); its mode is now 0600\n");

  std::ostringstream again;
  // Nothing is left to tighten, so a second pass writes no notice.
  ASSERT_TRUE(secure_private_folder(db, again).ok());
  EXPECT_EQ(again.str(), "");
}

TEST(PrivateFiles, AFolderThatCannotBeOpenedIsAnError) {
  TempDir dir;
  std::ostringstream notices;
  auto s = secure_private_folder(dir.path() / "missing", notices);
  ASSERT_FALSE(s.ok());
  // The message joins "cannot open", the path and the system's text for the errno.
  EXPECT_EQ(s.error(),
            "cannot open " + (dir.path() / "missing").string() + ": No such file or directory");
}

}  // namespace
}  // namespace marlix
