/*
 * Checks that errno values turn into the expected Windows error numbers and that the last error
 * belongs to a single thread.
 */
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "platform/port.h"

namespace {

TEST(ErrorTest, ErrnoMapsToWindowsNumbers) {
  struct Case {
    int err;
    DWORD expected;
  };
  const Case cases[] = {
      {0, 0},        {ENOENT, 2},   {ENOTDIR, 3},        {EMFILE, 4}, {EACCES, 5},
      {EPERM, 5},    {EROFS, 5},    {EBADF, 6},          {ENOMEM, 8}, {EEXIST, 80},
      {EINVAL, 87},  {ENOSPC, 112}, {ENAMETOOLONG, 206}, {EIO, 1117}, {EISDIR, 5},
      {ENOTSUP, 31},  // not in the table: the fallback
  };
  for (const Case& c : cases) {
    port::SetLastErrorFromErrno(c.err);
    EXPECT_EQ(port::GetLastError(), c.expected) << "errno " << c.err;
  }
}

TEST(ErrorTest, LastErrorIsPerThread) {
  port::SetLastError(1234);
  DWORD seenThere = 0;
  std::thread other([&] {
    seenThere = port::GetLastError();
    port::SetLastError(5678);
  });
  other.join();
  // A new thread starts at 0, not at the 1234 of its creator, and its own 5678 does not reach
  // back.
  EXPECT_EQ(seenThere, 0u);
  EXPECT_EQ(port::GetLastError(), 1234u);
}

}  // namespace
