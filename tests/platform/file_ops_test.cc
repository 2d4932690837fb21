/*
 * Checks the port layer's calls that work on whole files by path: existence, deletion, attributes,
 * access rights, folder flush, replacement, short paths and the conversion to host paths. Two
 * return conventions meet here: the C-style calls give 0 or -1, while the Windows-style ones give
 * nonzero or 0, and both leave the reason in the last error. Tests set up files through the
 * helpers or plain system calls, act through the port layer, and then look at the file system
 * again. One test runs a second thread against the replacement to show that readers see no gap.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/port.h"
#include "tests/util/testutil.h"

namespace {

using roster_test::U;

class FileOpsTest : public ::testing::Test {
 protected:
  // Removes faults that a test armed but did not use up, since they outlive the fixture.
  void TearDown() override { port::ClearFaults(); }
  std::u16string Path(const std::string& name) const { return U(root_.File(name)); }
  // Permission bits without the file type. stat follows links, so a link gives its target's mode.
  // A missing file gives 0 because st starts zeroed, which also looks like a file with no write
  // bits.
  mode_t Mode(const std::string& name) const {
    struct stat st {};
    stat(root_.File(name).c_str(), &st);
    return st.st_mode & 0777;
  }
  roster_test::TempConsoleRoot root_;
};

TEST_F(FileOpsTest, AccessTestsExistence) {
  roster_test::WriteFileBytes(root_.File("here.dat"), {1});
  EXPECT_EQ(port::Access(Path("here.dat").c_str(), port::kAccessExists), 0);
  // A folder exists as much as a file does.
  EXPECT_EQ(port::Access(Path("config").c_str(), port::kAccessExists), 0);
  EXPECT_EQ(port::Access(Path("gone.dat").c_str(), port::kAccessExists), -1);
  EXPECT_EQ(port::GetLastError(), port::kErrorFileNotFound);
  EXPECT_EQ(port::Access(Path("here.dat").c_str(), 1), -1);  // no such mode
  EXPECT_EQ(port::GetLastError(), port::kErrorInvalidParameter);
}

TEST_F(FileOpsTest, RemoveAndDelete) {
  std::filesystem::create_directories(root_.File("folder"));
  roster_test::WriteFileBytes(root_.File("a.dat"), {1});
  roster_test::WriteFileBytes(root_.File("b.dat"), {1});
  EXPECT_EQ(port::Remove(Path("a.dat").c_str()), 0);
  EXPECT_FALSE(roster_test::FileExists(root_.File("a.dat")));
  EXPECT_EQ(port::DeleteFileW(Path("b.dat").c_str()), 1);
  EXPECT_FALSE(roster_test::FileExists(root_.File("b.dat")));
  struct Case {
    const char* name;
    DWORD error;
  };
  // The first name was removed above and the second is a folder, which neither call deletes. Both
  // calls must agree on the error although they report failure differently, -1 against 0.
  for (const Case& c :
       {Case{"a.dat", port::kErrorFileNotFound}, Case{"folder", port::kErrorAccessDenied}}) {
    EXPECT_EQ(port::Remove(Path(c.name).c_str()), -1) << c.name;
    EXPECT_EQ(port::GetLastError(), c.error) << c.name;
    EXPECT_EQ(port::DeleteFileW(Path(c.name).c_str()), 0) << c.name;
    EXPECT_EQ(port::GetLastError(), c.error) << c.name;
  }
}

TEST_F(FileOpsTest, ReadOnlyAttributeBlocksDeletionUntilCleared) {
  roster_test::WriteFileBytes(root_.File("v.log"), {1});
  const std::u16string path = Path("v.log");
  EXPECT_EQ(port::SetFileAttributesW(path.c_str(), port::kFileAttributeReadOnly), 1);
  // The attribute is kept as the absence of write bits. On POSIX systems deleting depends on the
  // folder's permissions and not on the file's, so the refusals below need a check of the file's
  // own mode.
  EXPECT_EQ(Mode("v.log") & 0222, 0u);
  EXPECT_EQ(port::DeleteFileW(path.c_str()), 0);
  EXPECT_EQ(port::GetLastError(), port::kErrorAccessDenied);
  EXPECT_EQ(port::Remove(path.c_str()), -1);
  EXPECT_EQ(port::SetFileAttributesW(path.c_str(), port::kFileAttributeNormal), 1);
  // Only the owner's write bit has to come back; nothing is asked of the group's and others' bits.
  EXPECT_NE(Mode("v.log") & 0200, 0u);
  EXPECT_EQ(port::DeleteFileW(path.c_str()), 1);
  EXPECT_EQ(port::SetFileAttributesW(path.c_str(), port::kFileAttributeNormal), 0);
  EXPECT_EQ(port::GetLastError(), port::kErrorFileNotFound);
}

// A link's attributes are its own: its target, wherever it is, keeps its
// mode, and deleting the link leaves the target.
TEST_F(FileOpsTest, AttributesAndDeletionActOnALinkItself) {
  roster_test::WriteFileBytes(root_.File("target"), {1});
  // A read-only target makes following the link visible: clearing the attribute would change this
  // mode, and deletion would be refused as it is for a read-only file.
  ASSERT_EQ(chmod(root_.File("target").c_str(), 0444), 0);
  ASSERT_EQ(symlink(root_.File("target").c_str(), root_.File("link").c_str()), 0);
  EXPECT_EQ(port::SetFileAttributesW(Path("link").c_str(), port::kFileAttributeNormal), 1);
  EXPECT_EQ(Mode("target"), 0444u);
  EXPECT_EQ(port::DeleteFileW(Path("link").c_str()), 1);
  EXPECT_TRUE(roster_test::FileExists(root_.File("target")));
  // A dangling link is there to be changed and deleted as well.
  ASSERT_EQ(symlink(root_.File("nowhere").c_str(), root_.File("dangling").c_str()), 0);
  EXPECT_EQ(port::SetFileAttributesW(Path("dangling").c_str(), port::kFileAttributeNormal), 1);
  EXPECT_EQ(port::DeleteFileW(Path("dangling").c_str()), 1);
  chmod(root_.File("target").c_str(), 0644);
}

TEST_F(FileOpsTest, FolderFlushAndAccessRights) {
  roster_test::WriteFileBytes(root_.File("a.dat"), {1});
  // Takes the path of a file and flushes the folder that holds it. When that folder is missing,
  // the error is file not found, not path not found.
  EXPECT_EQ(port::FlushFolderOf(Path("a.dat").c_str()), 0);
  EXPECT_EQ(port::FlushFolderOf(Path("gone/a.dat").c_str()), -1);
  EXPECT_EQ(port::GetLastError(), port::kErrorFileNotFound);
  port::InjectFault(port::Op::kFlushFolder, port::kErrorWriteFault);
  EXPECT_EQ(port::FlushFolderOf(Path("a.dat").c_str()), -1);
  EXPECT_EQ(port::GetLastError(), port::kErrorWriteFault);

  roster_test::WriteFileBytes(root_.File("b.dat"), {1});
  // Gives the source a mode that differs from the usual 0644, so that a copy which did nothing
  // would show.
  ASSERT_EQ(chmod(root_.File("a.dat").c_str(), 0640), 0);
  const int from = port::Open(Path("a.dat").c_str(), port::kOpenBinary);
  const int to = port::Open(Path("b.dat").c_str(), port::kOpenBinary);
  ASSERT_GE(from, 0);
  ASSERT_GE(to, 0);
  EXPECT_EQ(port::CopyAccessRights(from, to), 0);
  EXPECT_EQ(Mode("b.dat"), 0640u);
  port::InjectFault(port::Op::kCopyAccessRights, port::kErrorAccessDenied);
  EXPECT_EQ(port::CopyAccessRights(from, to), -1);
  EXPECT_EQ(port::GetLastError(), port::kErrorAccessDenied);
  // The fault above was used up by one call, so this failure comes from the target descriptor; the
  // source is still open.
  EXPECT_EQ(port::CopyAccessRights(from, -1), -1);
  EXPECT_EQ(port::GetLastError(), port::kErrorInvalidHandle);
  port::Close(from);
  port::Close(to);
}

TEST_F(FileOpsTest, ReplacePutsTheNewFileInPlace) {
  roster_test::WriteFileBytes(root_.File("roster.dat"), {'o', 'l', 'd'});
  roster_test::WriteFileBytes(root_.File("catemp.dat"), {'n', 'e', 'w'});
  // A reader that has the old file open keeps reading the old file.
  const int old = port::Open(Path("roster.dat").c_str(), port::kOpenBinary);
  ASSERT_GE(old, 0);
  // The new file comes first and the name it takes over second. The new file is moved, not copied,
  // so its old name is gone afterwards.
  EXPECT_EQ(port::Replace(Path("catemp.dat").c_str(), Path("roster.dat").c_str()), 0);
  EXPECT_FALSE(roster_test::FileExists(root_.File("catemp.dat")));
  EXPECT_EQ(roster_test::ReadFileBytes(root_.File("roster.dat")),
            (std::vector<uint8_t>{'n', 'e', 'w'}));
  char buffer[3];
  // The descriptor refers to the file and not to its name, so the old contents stay readable until
  // it is closed. A writer can therefore replace a file while readers have it open.
  EXPECT_EQ(port::Read(old, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "old");
  port::Close(old);

  // The new file was used up by the first call. With nothing to put in place, the call fails and
  // leaves the target alone.
  EXPECT_EQ(port::Replace(Path("catemp.dat").c_str(), Path("roster.dat").c_str()), -1);
  EXPECT_EQ(port::GetLastError(), port::kErrorFileNotFound);
  EXPECT_EQ(roster_test::ReadFileBytes(root_.File("roster.dat")),
            (std::vector<uint8_t>{'n', 'e', 'w'}));
}

// While one thread replaces the file over and over, another never finds it
// missing nor half written.
TEST_F(FileOpsTest, ReplaceIsAtomicForReaders) {
  const std::u16string target = Path("roster.dat");
  const std::u16string temp = Path("catemp.dat");
  // Same length, one letter each: a mixture of the two or a short file can then be recognised from
  // the buffer alone.
  const std::vector<uint8_t> a(4096, 'a'), b(4096, 'b');
  roster_test::WriteFileBytes(root_.File("roster.dat"), a);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    std::vector<char> buffer(4096);
    while (!done.load()) {
      const int fd = port::Open(target.c_str(), port::kOpenBinary);
      // The target existed before the thread started, so a failed open means that the name was
      // missing for a moment. Going round again still checks done, so the loop can end.
      if (fd < 0) {
        ++bad;
        continue;
      }
      const int n = port::Read(fd, buffer.data(), 4096);
      // A good read is complete and holds only its first letter, 4096 times.
      if (n != 4096 || std::count(buffer.begin(), buffer.end(), buffer[0]) != 4096) ++bad;
      port::Close(fd);
    }
  });
  // Round 0 puts b over the initial a, and the rounds alternate from there, so each replacement
  // changes the contents. Only the temporary file is ever written; the target changes by
  // replacement alone.
  for (int i = 0; i < 200; ++i) {
    roster_test::WriteFileBytes(root_.File("catemp.dat"), i % 2 ? a : b);
    ASSERT_EQ(port::Replace(temp.c_str(), target.c_str()), 0);
  }
  // Must come before the join, because the reader loops until it sees the flag. The count is read
  // after the join, when it can no longer change.
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(FileOpsTest, ShortPathIsThePathItself) {
  std::filesystem::create_directories(root_.File("sub"));
  roster_test::WriteFileBytes(root_.File("sub/roster.dat"), {1});
  const std::u16string path = U(root_.path()) + u"sub\\roster.dat";
  const DWORD length = static_cast<DWORD>(path.size());
  // One more than the length, for the terminator. Success returns the length without it, while a
  // buffer that is too small returns the length with it, so a result of at least the capacity
  // means nothing was copied.
  std::vector<WCHAR> out(length + 1, u'#');
  EXPECT_EQ(port::GetShortPathNameW(path.c_str(), out.data(), length + 1), length);
  EXPECT_EQ(std::u16string(out.data()), path);  // as given, backslash included

  // Too small: the size needed, terminator included, and nothing written.
  std::vector<WCHAR> small(length, u'#');
  EXPECT_EQ(port::GetShortPathNameW(path.c_str(), small.data(), length), length + 1);
  EXPECT_EQ(small[0], u'#');
  // No buffer and a capacity of 0 is the way to ask for the size.
  EXPECT_EQ(port::GetShortPathNameW(path.c_str(), nullptr, 0), length + 1);

  // In place, as callers do with one buffer.
  std::u16string inPlace = path;
  // Source and destination are the same memory, so the call must not clear or overwrite its output
  // before it has read the path. The string's own terminator takes the extra unit.
  EXPECT_EQ(port::GetShortPathNameW(inPlace.data(), inPlace.data(), length + 1), length);
  EXPECT_EQ(inPlace, path);
}

TEST_F(FileOpsTest, ShortPathOfAMissingFileFailsWith2) {
  // The marker shows that a failed call leaves the buffer untouched.
  WCHAR out[MAX_PATH] = {u'#'};
  port::SetLastError(0);
  EXPECT_EQ(port::GetShortPathNameW(Path("roster.dat").c_str(), out, MAX_PATH), 0u);
  EXPECT_EQ(port::GetLastError(), port::kErrorFileNotFound);
  EXPECT_EQ(out[0], u'#');
  port::InjectFault(port::Op::kShortPath, port::kErrorAccessDenied);
  // This folder exists, so the failure can only be the injected one.
  EXPECT_EQ(port::GetShortPathNameW(Path("config").c_str(), out, MAX_PATH), 0u);
  EXPECT_EQ(port::GetLastError(), port::kErrorAccessDenied);
}

TEST(HostPathTest, Conversion) {
  char out[64];
  // Backslashes become slashes and UTF-16 becomes UTF-8: the two German letters take two bytes
  // each, and the surrogate pair becomes a single four-byte sequence.
  EXPECT_TRUE(port::ToHostPath(u"C\\dir\\Gr\u00FC\u00DFe\U0001F600.dat", out, sizeof out));
  EXPECT_STREQ(out,
               "C/dir/Gr\xC3\xBC\xC3\x9F"
               "e\xF0\x9F\x98\x80.dat");
  // The capacity includes the terminator: three letters fill 4 bytes exactly, and a fourth would
  // need 5.
  EXPECT_TRUE(port::ToHostPath(u"abc", out, 4));
  EXPECT_FALSE(port::ToHostPath(u"abcd", out, 4));
  EXPECT_EQ(port::GetLastError(), port::kErrorFilenameExcedRange);
  // The literal is split because the b would otherwise be read as a further hex digit of the
  // escape.
  EXPECT_FALSE(
      port::ToHostPath(u"a\xDC00"
                       "b",
                       out, sizeof out));  // unpaired surrogate
  EXPECT_EQ(port::GetLastError(), port::kErrorInvalidName);
  EXPECT_FALSE(port::ToHostPath(nullptr, out, sizeof out));
  EXPECT_EQ(port::GetLastError(), port::kErrorInvalidParameter);
}

}  // namespace
