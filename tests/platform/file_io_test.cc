/*
 * Runs the port layer's descriptor calls (open, read, write, seek, flush, close) on real files
 * below a temporary folder and compares both the return value and the last error. A call that
 * fails returns -1 and leaves its reason in the last-error value, so several tests set that value
 * first to tell a fresh error from a stale one. Injected faults and short transfers are armed in
 * the port layer just before the call they should hit. Where contents matter, the files are
 * written or read back by the test helpers, so a test doesn't rely on the calls it checks.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/port.h"
#include "tests/util/testutil.h"

namespace {

using roster_test::U;

// Creates a missing file and also opens an existing one. No flag here asks for truncation, which
// CreateNeverTruncates depends on.
constexpr int kCreate = port::kOpenBinary | port::kOpenCreate | port::kOpenReadWrite;
constexpr int kUpdate = port::kOpenBinary | port::kOpenReadWrite;
constexpr int kRead = port::kOpenBinary | port::kOpenReadOnly;

class FileIoTest : public ::testing::Test {
 protected:
  // Armed faults live in the port layer, not in the fixture, so one left over when an ASSERT ends
  // a test early would otherwise strike the next test.
  void TearDown() override { port::ClearFaults(); }
  std::u16string Path(const std::string& name) const { return U(root_.File(name)); }
  roster_test::TempConsoleRoot root_;
};

TEST_F(FileIoTest, RoundTripIsBinary) {
  // Bytes that a text-mode descriptor would change or stop at: a CR LF pair, 0x1A, which ends a
  // text file on Windows, and a lone line feed. The zero byte would cut anything handled as a C
  // string.
  const std::vector<uint8_t> bytes = {'a', 0x0D, 0x0A, 0x1A, 0x00, 0xFF, '\n', 'z'};
  int fd = port::Open(Path("data.bin").c_str(), kCreate, port::kPermWrite);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(port::Write(fd, bytes.data(), static_cast<unsigned>(bytes.size())), 8);
  EXPECT_EQ(port::Flush(fd), 0);
  EXPECT_EQ(port::Close(fd), 0);

  fd = port::Open(Path("data.bin").c_str(), kRead);
  ASSERT_GE(fd, 0);
  // Larger than the file, so the read has to report 8 and not the 16 asked for. The vector is then
  // cut to 8 to compare equal.
  std::vector<uint8_t> back(16);
  EXPECT_EQ(port::Read(fd, back.data(), 16), 8);
  back.resize(8);
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(port::Read(fd, back.data(), 8), 0);  // end of file
  EXPECT_EQ(port::Close(fd), 0);
}

TEST_F(FileIoTest, CreateNeverTruncates) {
  roster_test::WriteFileBytes(root_.File("keep.dat"), {1, 2, 3, 4});
  const int fd = port::Open(Path("keep.dat").c_str(), kCreate, port::kPermWrite);
  ASSERT_GE(fd, 0);
  // The end lies at 4, so the open kept the old contents. The seek also places the next write:
  // byte 5 lands behind the four and overwrites none.
  EXPECT_EQ(port::Seek(fd, 0, port::kSeekEnd), 4);
  EXPECT_EQ(port::Write(fd, "\x05", 1), 1);
  port::Close(fd);
  EXPECT_EQ(roster_test::ReadFileBytes(root_.File("keep.dat")),
            (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST_F(FileIoTest, BackslashesSeparate) {
  std::filesystem::create_directories(root_.File("sub/dir"));
  // The parts are joined with no separator between them, so the root path has to end in one. The
  // folders must exist beforehand, because creating a file does not create its folders.
  const std::u16string path = U(root_.path()) + u"sub\\dir\\f.dat";
  const int fd = port::Open(path.c_str(), kCreate, port::kPermWrite);
  ASSERT_GE(fd, 0);
  port::Close(fd);
  EXPECT_TRUE(roster_test::FileExists(root_.File("sub/dir/f.dat")));
}

TEST_F(FileIoTest, PermissionGivesTheFileMode) {
  struct Case {
    const char* name;
    int permission;
    mode_t mode;
  };
  // Only the write permission counts: with it the file gets 0644, without it 0444, and adding the
  // read permission changes nothing.
  const Case cases[] = {
      {"w.dat", port::kPermWrite, 0644},
      {"rw.dat", port::kPermWrite | port::kPermRead, 0644},
      {"r.dat", port::kPermRead, 0444},
      {"none.dat", 0, 0444},
  };
  // The expected modes depend on the process mask, so it is fixed at 022 here and not taken from
  // the environment.
  const mode_t oldMask = umask(022);
  for (const Case& c : cases) {
    const int fd = port::Open(Path(c.name).c_str(), kCreate, c.permission);
    ASSERT_GE(fd, 0) << c.name;
    // A mode restricts later opens, not the descriptor that made the file, so even the 0444 files
    // take this byte.
    EXPECT_EQ(port::Write(fd, "x", 1), 1) << "the creating descriptor writes";
    port::Close(fd);
    struct stat st;
    ASSERT_EQ(stat(root_.File(c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
  }
  umask(oldMask);
}

TEST_F(FileIoTest, OpenFailures) {
  std::filesystem::create_directories(root_.File("folder"));
  struct Case {
    std::u16string path;
    int flags;
    DWORD error;
  };
  // A missing name gives file not found wherever it stands in the path, even with the create flag.
  // The write-only plus read-write case has no create flag and its file is missing, so getting
  // invalid parameter there shows that flags are judged before the file is looked up.
  const Case cases[] = {
      {Path("missing.dat"), kRead, port::kErrorFileNotFound},
      {Path("missing.dat"), kUpdate, port::kErrorFileNotFound},
      {Path("nodir/missing.dat"), kCreate, port::kErrorFileNotFound},
      {Path("config/x.dat/y"), kRead, port::kErrorFileNotFound},
      {Path("folder"), kRead, port::kErrorAccessDenied},
      {Path("folder"), kUpdate, port::kErrorAccessDenied},
      {Path("x.dat"), port::kOpenCreate | 0x4000, port::kErrorInvalidParameter},  // text mode
      {Path("x.dat"), port::kOpenWriteOnly | port::kOpenReadWrite, port::kErrorInvalidParameter},
      {std::u16string(5000, u'a'), kRead, port::kErrorFilenameExcedRange},
  };
  for (const Case& c : cases) {
    port::SetLastError(0);
    EXPECT_EQ(port::Open(c.path.c_str(), c.flags, port::kPermWrite), -1)
        << roster_test::Utf8(c.path);
    EXPECT_EQ(port::GetLastError(), c.error) << roster_test::Utf8(c.path);
  }
  // A file where a folder is expected: path not found.
  roster_test::WriteFileBytes(root_.File("plain"), {1});
  EXPECT_EQ(port::Open(Path("plain/child").c_str(), kRead), -1);
  EXPECT_EQ(port::GetLastError(), port::kErrorPathNotFound);
}

TEST_F(FileIoTest, DescriptorFailures) {
  char buffer[4];
  EXPECT_EQ(port::Read(-1, buffer, 4), -1);
  EXPECT_EQ(port::GetLastError(), port::kErrorInvalidHandle);
  EXPECT_EQ(port::Close(-1), -1);
  EXPECT_EQ(port::GetLastError(), port::kErrorInvalidHandle);
  roster_test::WriteFileBytes(root_.File("ro.dat"), {1});
  const int fd = port::Open(Path("ro.dat").c_str(), kRead);
  ASSERT_GE(fd, 0);
  // The refusal is invalid handle, not access denied: the descriptor is open but is no handle for
  // writing.
  EXPECT_EQ(port::Write(fd, "x", 1), -1);  // opened for reading only
  EXPECT_EQ(port::GetLastError(), port::kErrorInvalidHandle);
  EXPECT_EQ(port::Read(fd, nullptr, 4), -1);
  EXPECT_EQ(port::GetLastError(), port::kErrorInvalidParameter);
  port::Close(fd);
}

TEST_F(FileIoTest, DiskFullIs112) {
  // On Linux this device accepts an open and fails writes with ENOSPC, which gives a full disk
  // without filling one.
  const int fd = port::Open(u"/dev/full", port::kOpenReadWrite);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(port::Write(fd, "abc", 3), -1);
  EXPECT_EQ(port::GetLastError(), port::kErrorDiskFull);
  port::Close(fd);
}

TEST_F(FileIoTest, SeekIs64Bit) {
  const int fd = port::Open(Path("sparse.dat").c_str(), kCreate, port::kPermWrite);
  ASSERT_GE(fd, 0);
  // The cast comes before the shift because 5 << 30 doesn't fit a 32-bit int. Writing one byte
  // there leaves a hole before it, so the file's size becomes 5368709121 without that much data
  // being written.
  const int64_t far = int64_t{5} << 30;  // 5 GiB, past any 32-bit offset
  EXPECT_EQ(port::Seek(fd, far, port::kSeekSet), far);
  EXPECT_EQ(port::Write(fd, "x", 1), 1);
  EXPECT_EQ(port::Seek(fd, 0, port::kSeekEnd), far + 1);
  // The previous seek left the position at far + 1, so one step back gives far. The same -1
  // counted from the start would lie before the file and is refused.
  EXPECT_EQ(port::Seek(fd, -1, port::kSeekCur), far);
  EXPECT_EQ(port::Seek(fd, -1, port::kSeekSet), -1);
  EXPECT_EQ(port::GetLastError(), port::kErrorNegativeSeek);
  EXPECT_EQ(port::Seek(fd, 0, 3), -1);
  EXPECT_EQ(port::GetLastError(), port::kErrorInvalidParameter);
  port::Close(fd);
}

TEST_F(FileIoTest, InjectedFaultsFailWithTheirError) {
  roster_test::WriteFileBytes(root_.File("f.dat"), {1, 2, 3});
  const std::u16string path = Path("f.dat");
  port::InjectFault(port::Op::kOpen, 1234);
  EXPECT_EQ(port::Open(path.c_str(), kRead), -1);
  EXPECT_EQ(port::GetLastError(), 1234u);
  // Opened for update so that reading and writing would both succeed; the failures below can then
  // come only from the injected faults.
  const int fd = port::Open(path.c_str(), kUpdate);  // one-shot: the next call works
  ASSERT_GE(fd, 0);

  struct Case {
    port::Op op;
    DWORD error;
  };
  char buffer[3];
  for (const Case& c : {Case{port::Op::kRead, port::kErrorReadFault},
                        Case{port::Op::kWrite, port::kErrorWriteFault},
                        Case{port::Op::kSeek, port::kErrorNegativeSeek},
                        Case{port::Op::kFlush, port::kErrorWriteFault}}) {
    port::InjectFault(c.op, c.error);
    port::SetLastError(0);
    // Starts at 0 so that an operation with no matching branch below fails the check for -1.
    int64_t r = 0;
    if (c.op == port::Op::kRead) r = port::Read(fd, buffer, 3);
    if (c.op == port::Op::kWrite) r = port::Write(fd, buffer, 3);
    if (c.op == port::Op::kSeek) r = port::Seek(fd, 0, port::kSeekSet);
    if (c.op == port::Op::kFlush) r = port::Flush(fd);
    EXPECT_EQ(r, -1) << static_cast<int>(c.op);
    EXPECT_EQ(port::GetLastError(), c.error) << static_cast<int>(c.op);
  }
  // The failed write left the file as it was, so the fault strikes before any data is transferred.
  EXPECT_EQ(roster_test::ReadFileBytes(root_.File("f.dat")), (std::vector<uint8_t>{1, 2, 3}));

  // A failed close still releases the descriptor.
  port::InjectFault(port::Op::kClose, port::kErrorWriteFault);
  EXPECT_EQ(port::Close(fd), -1);
  EXPECT_EQ(port::GetLastError(), port::kErrorWriteFault);
  // Asks the system directly whether the number is still open. Callers must not close it a second
  // time, since the number may by then belong to another file.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(FileIoTest, ShortTransfersSucceedAndKeepTheLastError) {
  int fd = port::Open(Path("short.dat").c_str(), kCreate, port::kPermWrite);
  ASSERT_GE(fd, 0);
  // Caps the next write at 3 bytes. That is a success with a smaller count, so a caller has to
  // compare the count with what it asked for.
  port::InjectShortTransfer(port::Op::kWrite, 3);
  port::SetLastError(4321);
  EXPECT_EQ(port::Write(fd, "abcdefgh", 8), 3);
  EXPECT_EQ(port::GetLastError(), 4321u);
  EXPECT_EQ(port::Write(fd, "XYZ", 3), 3);  // disarmed after one call
  port::Close(fd);
  EXPECT_EQ(roster_test::ReadFileBytes(root_.File("short.dat")),
            (std::vector<uint8_t>{'a', 'b', 'c', 'X', 'Y', 'Z'}));

  fd = port::Open(Path("short.dat").c_str(), kRead);
  ASSERT_GE(fd, 0);
  char buffer[8] = {};
  // The file holds abcXYZ. The first read passes and takes "a", the second is capped at 2 and
  // takes "bc", and the third gets the remaining 3 of the 8 asked for.
  port::InjectShortTransfer(port::Op::kRead, 2, /*skip=*/1);
  EXPECT_EQ(port::Read(fd, buffer, 1), 1);  // skipped
  EXPECT_EQ(port::Read(fd, buffer, 8), 2);
  EXPECT_EQ(std::string(buffer, 2), "bc");
  EXPECT_EQ(port::Read(fd, buffer, 8), 3);
  port::Close(fd);
}

}  // namespace
