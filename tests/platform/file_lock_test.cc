// Advisory locks on a lock file: shared holders together, an exclusive one
// alone, whether they are in one process or in two.
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/port.h"
#include "tests/util/testutil.h"

namespace {

using roster_test::U;

class FileLockTest : public ::testing::Test {
 protected:
  void TearDown() override { port::ClearFaults(); }
  std::string File(const std::string& name) const { return root_.File(name); }
  std::u16string Path(const std::string& name) const { return U(root_.File(name)); }
  roster_test::TempConsoleRoot root_;
};

// Whether a lock of `operation` could be had on the file right now, asked
// from another process.
bool OtherProcessCouldLock(const std::string& path, int operation) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), O_RDONLY);
    _exit(fd >= 0 && flock(fd, operation | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(FileLockTest, SharedTogetherExclusiveAlone) {
  const std::u16string path = Path("roster.lck");
  const int shared = port::LockFile(path.c_str(), port::LockMode::kShared);
  ASSERT_GE(shared, 0);
  struct stat st {};
  ASSERT_EQ(stat(File("roster.lck").c_str(), &st), 0);  // created
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
  const int second = port::LockFile(path.c_str(), port::LockMode::kShared);
  EXPECT_GE(second, 0);
  EXPECT_TRUE(OtherProcessCouldLock(File("roster.lck"), LOCK_SH));
  EXPECT_FALSE(OtherProcessCouldLock(File("roster.lck"), LOCK_EX));
  port::UnlockFile(second);
  port::UnlockFile(shared);
  EXPECT_TRUE(OtherProcessCouldLock(File("roster.lck"), LOCK_EX));

  const int exclusive = port::LockFile(path.c_str(), port::LockMode::kExclusive);
  ASSERT_GE(exclusive, 0);
  EXPECT_FALSE(OtherProcessCouldLock(File("roster.lck"), LOCK_SH));
  // A second holder in this process is excluded as well.
  const int fd = open(File("roster.lck").c_str(), O_RDONLY);
  EXPECT_NE(flock(fd, LOCK_SH | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  port::UnlockFile(exclusive);
  EXPECT_EQ(flock(fd, LOCK_SH | LOCK_NB), 0);
  close(fd);
}

TEST_F(FileLockTest, LockFilesThatCannotBeHad) {
  // A lock file that is not writable for us still locks.
  roster_test::WriteFileBytes(File("readonly.lck"), {});
  ASSERT_EQ(chmod(File("readonly.lck").c_str(), 0444), 0);
  const int lock = port::LockFile(Path("readonly.lck").c_str(), port::LockMode::kExclusive);
  EXPECT_GE(lock, 0);
  port::UnlockFile(lock);
  EXPECT_EQ(port::LockFile(Path("gone/roster.lck").c_str(), port::LockMode::kShared), -1);
  EXPECT_EQ(port::GetLastError(), port::kErrorFileNotFound);
  // Never through a link in its place.
  ASSERT_EQ(symlink(File("elsewhere").c_str(), File("link.lck").c_str()), 0);
  EXPECT_EQ(port::LockFile(Path("link.lck").c_str(), port::LockMode::kExclusive), -1);
  EXPECT_EQ(port::GetLastError(), port::kErrorCantResolveFilename);
  EXPECT_FALSE(roster_test::FileExists(File("elsewhere")));
  port::InjectFault(port::Op::kLockFile, port::kErrorAccessDenied);
  EXPECT_EQ(port::LockFile(Path("roster.lck").c_str(), port::LockMode::kShared), -1);
  EXPECT_EQ(port::GetLastError(), port::kErrorAccessDenied);
  port::UnlockFile(-1);  // nothing to give back
}

}  // namespace
