/*
 * Checks how the port layer loads modules of two kinds: code modules, whose functions are looked
 * up by name, and string resource files, opened as data, whose texts are looked up by number. A
 * handle serves only its own kind, and once its loads are all freed it is refused. Most tests load
 * a file, query it and check the last error after each failure. String files are built here byte
 * by byte or by the MKSTRINGS_PROGRAM tool, so reader and writer are tested against each other as
 * well as against a fixed layout.
 */
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/port.h"
#include "tests/util/testutil.h"

namespace {

using roster_test::U;

// A string resource file built byte by byte, independently of the library.
std::vector<uint8_t> Image(const std::vector<std::pair<uint32_t, std::u16string>>& strings,
                           uint32_t version = 1) {
  // The layout is magic at offset 0, version at 4, count at 8, then for each entry an id, a length
  // in UTF-16 units and the units themselves. The first id is therefore at 12, its length at 16
  // and its text at 20, which DamagedStringFilesAreRefused relies on.
  std::vector<uint8_t> out = {'R', 'S', 'T', 'R'};
  auto put32 = [&](uint32_t v) {
    // Low byte first, whatever the byte order of the machine.
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  put32(version);
  put32(static_cast<uint32_t>(strings.size()));
  for (const auto& [id, text] : strings) {
    put32(id);
    put32(static_cast<uint32_t>(text.size()));
    for (char16_t u : text) {
      out.push_back(static_cast<uint8_t>(u));
      out.push_back(static_cast<uint8_t>(u >> 8));
    }
  }
  return out;
}

class ModuleTest : public ::testing::Test {
 protected:
  void TearDown() override { port::ClearFaults(); }
  // Writes the image under one fixed name, replacing an earlier one, and opens it as data. For a
  // refused image it returns null and the last error gives the reason.
  port::HMODULE LoadData(const std::vector<uint8_t>& image) {
    roster_test::WriteFileBytes(root_.File("evtmsg.dll"), image);
    return port::LoadLibraryExW(U(root_.File("evtmsg.dll")).c_str(), nullptr,
                                port::kLoadLibraryAsDataFile);
  }
  roster_test::TempConsoleRoot root_;
};

TEST_F(ModuleTest, CodeModuleByPath) {
  const std::u16string path = U(PORT_TEST_MODULE);
  port::HMODULE module =
      port::LoadLibraryExW(path.c_str(), nullptr, port::kLoadWithAlteredSearchPath);
  ASSERT_NE(module, nullptr) << port::GetLastError();
  // A lookup returns an untyped address, so the type named in the cast has to match the function
  // in the module exactly.
  auto answer = reinterpret_cast<int (*)()>(port::GetProcAddress(module, "PortTestAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);

  // One last-error value for the process: what the module sets, we read.
  auto setError =
      reinterpret_cast<void (*)(DWORD)>(port::GetProcAddress(module, "PortTestSetLastError"));
  ASSERT_NE(setError, nullptr);
  setError(4321);
  EXPECT_EQ(port::GetLastError(), 4321u);

  // Missing names, and names only its dependencies define.
  for (const char* name : {"NoSuchExport", "malloc"}) {
    // A plain dlsym on a handle also searches the libraries the module depends on and would find
    // malloc there, so the lookup has to reject what the module doesn't define itself.
    port::SetLastError(0);
    EXPECT_EQ(port::GetProcAddress(module, name), nullptr) << name;
    EXPECT_EQ(port::GetLastError(), port::kErrorProcNotFound) << name;
  }
  WCHAR buffer[8] = u"old";
  // A code module carries no string table. That has its own error, different from the one for an
  // id missing in a table, and the old text is still cleared.
  EXPECT_EQ(port::LoadStringW(module, 1, buffer, 8), 0);
  EXPECT_EQ(port::GetLastError(), port::kErrorResourceDataNotFound);
  EXPECT_EQ(buffer[0], 0);

  // Loads are counted: the same handle, freed once per load.
  port::HMODULE again = port::LoadLibraryExW(path.c_str(), nullptr, 0);
  EXPECT_EQ(again, module);
  EXPECT_EQ(port::FreeLibrary(again), 1);
  // Two loads were made and one was freed, so the module must still answer. The next free is the
  // last one, and from then on the handle is recognised as invalid and not followed.
  EXPECT_NE(port::GetProcAddress(module, "PortTestAnswer"), nullptr);
  EXPECT_EQ(port::FreeLibrary(module), 1);
  EXPECT_EQ(port::FreeLibrary(module), 0);
  EXPECT_EQ(port::GetLastError(), port::kErrorInvalidHandle);
  EXPECT_EQ(port::GetProcAddress(module, "PortTestAnswer"), nullptr);
  EXPECT_EQ(port::GetLastError(), port::kErrorInvalidHandle);
}

TEST_F(ModuleTest, LoadFailures) {
  roster_test::WriteFileBytes(root_.File("text.dll"), {'n', 'o', 't', ' ', 'e', 'l', 'f'});
  struct Case {
    std::u16string path;
    DWORD flags;
    DWORD error;
  };
  // A file that is absent gives module not found, and one that is present but unusable gives bad
  // format, in both modes. The last row uses the same unusable file with an unknown flag, so its
  // error shows that flags are checked before the contents.
  const Case cases[] = {
      {U(root_.File("rptsvc.dll")), port::kLoadWithAlteredSearchPath, port::kErrorModNotFound},
      {U(root_.File("rptsvc.dll")), port::kLoadLibraryAsDataFile, port::kErrorModNotFound},
      {U(root_.File("nodir/x.dll")), 0, port::kErrorModNotFound},
      {U(root_.File("text.dll")), 0, port::kErrorBadExeFormat},
      {U(root_.File("text.dll")), port::kLoadLibraryAsDataFile, port::kErrorBadExeFormat},
      {U(root_.File("text.dll")), 0x100, port::kErrorInvalidParameter},
  };
  for (const Case& c : cases) {
    port::SetLastError(0);
    EXPECT_EQ(port::LoadLibraryExW(c.path.c_str(), nullptr, c.flags), nullptr)
        << roster_test::Utf8(c.path);
    EXPECT_EQ(port::GetLastError(), c.error) << roster_test::Utf8(c.path) << " " << c.flags;
  }
  port::InjectFault(port::Op::kLoadLibrary, port::kErrorModNotFound);
  // CodeModuleByPath loads this module successfully, so the null here is due to the fault.
  EXPECT_EQ(port::LoadLibraryExW(U(PORT_TEST_MODULE).c_str(), nullptr, 0), nullptr);
  EXPECT_EQ(port::GetLastError(), port::kErrorModNotFound);
  EXPECT_EQ(port::FreeLibrary(nullptr), 0);
  EXPECT_EQ(port::GetLastError(), port::kErrorInvalidHandle);
}

TEST_F(ModuleTest, AsDataFileRunsNoCode) {
  // Cleared first, so that finding it set afterwards would mean this load had run code of the
  // module.
  unsetenv("PORT_TEST_MODULE_RAN");
  // A real code module is not a string file. Opened as data, it has to be refused by its contents
  // alone, without being loaded to find out.
  EXPECT_EQ(
      port::LoadLibraryExW(U(PORT_TEST_MODULE).c_str(), nullptr, port::kLoadLibraryAsDataFile),
      nullptr);
  EXPECT_EQ(port::GetLastError(), port::kErrorBadExeFormat);
  EXPECT_EQ(std::getenv("PORT_TEST_MODULE_RAN"), nullptr);
}

TEST_F(ModuleTest, LoadStringCopiesCutsAndTerminates) {
  // The ids are out of order and include the largest 32-bit value, so a lookup may not assume
  // sorted or small ids.
  port::HMODULE module = LoadData(Image({{3205, u"Client \u2018%s\u2019 removed."},
                                         {7, u"\U0001F600 x"},
                                         {0xFFFFFFFF, u"last"},
                                         {9, u""}}));
  ASSERT_NE(module, nullptr) << port::GetLastError();
  WCHAR buffer[260];
  // The count is in UTF-16 units without the terminator. The %s is returned as it stands; nothing
  // is formatted here.
  EXPECT_EQ(port::LoadStringW(module, 3205, buffer, 260), 20);
  EXPECT_EQ(std::u16string(buffer), u"Client \u2018%s\u2019 removed.");
  EXPECT_EQ(port::LoadStringW(module, 0xFFFFFFFF, buffer, 260), 4);
  EXPECT_EQ(port::LoadStringW(module, 3205, buffer, 7), 6);  // capacity - 1, terminated
  EXPECT_EQ(std::u16string(buffer), u"Client");
  // Room for the terminator only. The 0 returned here does not mean that the string is missing, so
  // a caller needs a capacity of at least 2 to tell the two apart.
  EXPECT_EQ(port::LoadStringW(module, 7, buffer, 1), 0);
  EXPECT_EQ(buffer[0], 0);

  // A missing id: 0, error 1814, an empty string where the caller's text was.
  std::u16string(u"backup").copy(buffer, 7);
  // The copy above moves the six letters without a terminator, so it is added by hand.
  buffer[6] = 0;
  port::SetLastError(0);
  EXPECT_EQ(port::LoadStringW(module, 3206, buffer, 260), 0);
  EXPECT_EQ(port::GetLastError(), port::kErrorResourceNameNotFound);
  EXPECT_EQ(std::u16string(buffer), u"");
  EXPECT_EQ(port::LoadStringW(module, 9, buffer, 260), 0);  // empty counts as missing
  EXPECT_EQ(port::GetLastError(), port::kErrorResourceNameNotFound);

  // On Windows a capacity of 0 asks for a pointer into the resource itself. That form is refused
  // here, so callers must always bring a buffer.
  EXPECT_EQ(port::LoadStringW(module, 3205, buffer, 0), 0);  // read-only pointer mode
  EXPECT_EQ(port::GetLastError(), port::kErrorInvalidParameter);
  // A string file has no functions, and its handle is rejected outright instead of reporting a
  // missing name.
  EXPECT_EQ(port::GetProcAddress(module, "PortTestAnswer"), nullptr);
  EXPECT_EQ(port::GetLastError(), port::kErrorInvalidHandle);
  EXPECT_EQ(port::FreeLibrary(module), 1);
  EXPECT_EQ(port::LoadStringW(module, 3205, buffer, 260), 0);
  EXPECT_EQ(port::GetLastError(), port::kErrorInvalidHandle);
}

// Every cut of a good file, and files whose counts lie, are refused whole.
TEST_F(ModuleTest, DamagedStringFilesAreRefused) {
  // 52 bytes: a header of 12, then 8 + 6 for "one" and 8 + 18 for "two words". The loop tries the
  // lengths 0 to 51, the empty file included.
  const std::vector<uint8_t> good = Image({{1, u"one"}, {2, u"two words"}});
  for (size_t cut = 0; cut < good.size(); ++cut) {
    const std::vector<uint8_t> part(good.begin(), good.begin() + static_cast<long>(cut));
    EXPECT_EQ(LoadData(part), nullptr) << "cut at " << cut;
    EXPECT_EQ(port::GetLastError(), port::kErrorBadExeFormat);
  }
  // Returns a copy of the good file with one byte changed. Numbers are stored low byte first, so
  // this sets the low byte of a count or length.
  auto with = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> v = good;
    v[at] = value;
    return v;
  };
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  // With the first length cut to 2, the rest of "one" is taken for the start of the next id.
  // Everything is then read two bytes early, and the length 9 turns into 0x90000, far more than
  // the file holds.
  const std::vector<std::vector<uint8_t>> damaged = {
      with(0, 'r'),                         // magic
      Image({{1, u"one"}}, 2),              // version
      with(8, 3),                           // count claims three entries
      with(8, 0xFF),                        // count far past the end
      with(16, 0xFF),                       // first length past the end
      with(16, 2),                          // first length short: the rest misparses
      trailing,                             // bytes after the last entry
      Image({{1, u"one"}, {1, u"again"}}),  // an id twice
  };
  for (size_t i = 0; i < damaged.size(); ++i) {
    EXPECT_EQ(LoadData(damaged[i]), nullptr) << "case " << i;
    EXPECT_EQ(port::GetLastError(), port::kErrorBadExeFormat) << "case " << i;
  }
  // A header that promises no strings is a valid file, so the refusals above are not simply due to
  // small size.
  port::HMODULE empty = LoadData(Image({}));
  ASSERT_NE(empty, nullptr);
  port::FreeLibrary(empty);
}

TEST_F(ModuleTest, MkstringsWritesWhatLoadStringReads) {
  // Each entry is an id, a tab and the text; comment lines and blank lines are skipped, and lines
  // may end in CR LF or LF. Ids may be hexadecimal. In the text \t, \n and a double backslash are
  // escapes, while an unknown one such as \p keeps its backslash.
  roster_test::WriteFileBytes(root_.File("evtmsg.txt"), [] {
    const std::string text =
        "# event messages\r\n"
        "\r\n"
        "3205\tClient \xE2\x80\x98%s\xE2\x80\x99 is inactive for %d days.\r\n"
        "0x10\ttab\\there\\nnext \\\\ C:\\path\n"
        "17\t\n";
    return std::vector<uint8_t>(text.begin(), text.end());
  }());
  // The shell splits this command at spaces, so none of the paths may contain any.
  const std::string command = std::string(MKSTRINGS_PROGRAM) + " " + root_.File("evtmsg.txt") +
                              " " + root_.File("evtmsg.dll");
  ASSERT_EQ(std::system(command.c_str()), 0);
  port::HMODULE module = port::LoadLibraryExW(U(root_.File("evtmsg.dll")).c_str(), nullptr,
                                              port::kLoadLibraryAsDataFile);
  ASSERT_NE(module, nullptr) << port::GetLastError();
  WCHAR buffer[260];
  ASSERT_GT(port::LoadStringW(module, 3205, buffer, 260), 0);
  EXPECT_EQ(std::u16string(buffer), u"Client \u2018%s\u2019 is inactive for %d days.");
  // Id 16 was written as 0x10 in the source text.
  ASSERT_GT(port::LoadStringW(module, 16, buffer, 260), 0);
  EXPECT_EQ(std::u16string(buffer), u"tab\there\nnext \\ C:\\path");
  // The entry for 17 has no text, and an empty string can't be told from a missing one.
  EXPECT_EQ(port::LoadStringW(module, 17, buffer, 260), 0);
  port::FreeLibrary(module);

  // An id given twice: an error, and no file.
  roster_test::WriteFileBytes(root_.File("dup.txt"), {'1', '\t', 'a', '\n', '1', '\t', 'b', '\n'});
  const std::string dup = std::string(MKSTRINGS_PROGRAM) + " " + root_.File("dup.txt") + " " +
                          root_.File("dup.dll") + " 2>/dev/null";
  EXPECT_NE(std::system(dup.c_str()), 0);
  EXPECT_FALSE(roster_test::FileExists(root_.File("dup.dll")));
}

// The system module stand-in: its one entry point, called the way the
// library calls it (exported calling convention), and nothing else.
TEST_F(ModuleTest, KernelModuleFindsGetNativeSystemInfo) {
  // Letter case doesn't matter and the extension may be left out, but the rest of the name must
  // match in full.
  for (const char* name : {"Kernel32.dll", "KERNEL32.DLL", "kernel32"}) {
    EXPECT_NE(port::GetModuleHandleW(U(name).c_str()), nullptr) << name;
  }
  for (const char* name : {"Kernel32.dl", "kernel33.dll", "", "Kernel32.dll.x"}) {
    EXPECT_EQ(port::GetModuleHandleW(U(name).c_str()), nullptr) << name;
    EXPECT_EQ(port::GetLastError(), port::kErrorModNotFound);
  }
  port::HMODULE kernel = port::GetModuleHandleW(u"Kernel32.dll");
  using Pfn = void(ROSTER_CALL*)(port::SYSTEM_INFO*);
  // The pointer type has to carry the same calling convention as the function, or the call through
  // it would be undefined.
  auto pfn = reinterpret_cast<Pfn>(port::GetProcAddress(kernel, "GetNativeSystemInfo"));
  ASSERT_NE(pfn, nullptr);
  // Both structures start zeroed and are filled by the two routes, so equal fields show that the
  // looked-up function gives the same answer as the direct call.
  port::SYSTEM_INFO viaModule{};
  port::SYSTEM_INFO direct{};
  pfn(&viaModule);
  port::GetNativeSystemInfo(&direct);
  EXPECT_EQ(viaModule.wProcessorArchitecture, direct.wProcessorArchitecture);
  EXPECT_EQ(viaModule.dwPageSize, direct.dwPageSize);

  EXPECT_EQ(port::GetProcAddress(kernel, "GetLocalTime"), nullptr);
  EXPECT_EQ(port::GetLastError(), port::kErrorProcNotFound);
  // The fault hits one lookup only; the same name is found again right after it.
  port::InjectFault(port::Op::kGetProcAddress, port::kErrorProcNotFound);
  EXPECT_EQ(port::GetProcAddress(kernel, "GetNativeSystemInfo"), nullptr);
  EXPECT_NE(port::GetProcAddress(kernel, "GetNativeSystemInfo"), nullptr);
  // Asking for a handle by name doesn't count as a load, so there is nothing to free and the call
  // fails.
  EXPECT_EQ(port::FreeLibrary(kernel), 0);
}

}  // namespace
