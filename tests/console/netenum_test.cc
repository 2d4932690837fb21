// netenum.dll through its export: the unmanaged-machine list counted, no
// list as no machine, and a malformed list refused.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/port.h"
#include "roster/netenum.h"
#include "tests/util/testutil.h"

namespace {

using PfnGet = BOOLEAN(ROSTER_CALL*)(UNPROTECTEDINFO*);

// Loads netenum.dll from the folder in ROSTER_MODULE_DIR, which must be set because a std::string
// cannot be made from a null getenv result. The export is found by name and cast, so PfnGet has to
// match its real signature.
class NetEnumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string module = std::string(std::getenv("ROSTER_MODULE_DIR")) + "/netenum.dll";
    module_ = port::LoadLibraryExW(roster_test::U(module).c_str(), nullptr, 0);
    ASSERT_NE(module_, nullptr);
    get_ = reinterpret_cast<PfnGet>(port::GetProcAddress(module_, "GetUnprotectedMachines"));
    ASSERT_NE(get_, nullptr);
  }
  void TearDown() override { port::FreeLibrary(module_); }

  void WriteList(const std::string& text) {
    roster_test::WriteFileBytes(root_.ConfigDir() + NETENUM_FILE_NAME,
                                std::vector<uint8_t>(text.begin(), text.end()));
  }

  roster_test::TempConsoleRoot root_;
  port::HMODULE module_ = nullptr;
  PfnGet get_ = nullptr;
};

TEST_F(NetEnumTest, CountsDistinctMachines) {
  UNPROTECTEDINFO info{};
  ASSERT_EQ(get_(&info), 1);  // no list yet: nothing found
  EXPECT_EQ(+info.dwUnprotected, 0u);

  WriteList(
      "# machines the enumeration found that the console does not manage\r\n"
      "PRINTER-7\t10.0.0.7\r\n"
      "lab-pc\n"
      "\n"
      "LAB-PC\t10.0.0.9\n"  // the same machine again
      "kiosk \xC3\xBC\n");
  // Cleared so that the counts below must come from the second call.
  std::memset(&info, 0, sizeof info);
  ASSERT_EQ(get_(&info), 1);
  // The comment and the blank line do not count, which leaves 4. LAB-PC repeats lab-pc in another
  // case, so 4 - 1 = 3 are unprotected; lab-pc and the kiosk have no address, which gives 2.
  EXPECT_EQ(+info.dwListed, 4u);
  EXPECT_EQ(+info.dwDuplicates, 1u);
  EXPECT_EQ(+info.dwWithoutAddress, 2u);
  EXPECT_EQ(+info.dwUnprotected, 3u);
  EXPECT_EQ(+info.dwReservedA, 0u);
  EXPECT_EQ(+info.dwReservedB, 0u);
  EXPECT_EQ(get_(nullptr), 0);
}

TEST_F(NetEnumTest, MalformedListFails) {
  // In order: three address parts, a part above 255, a leading zero, an empty address, an empty
  // name, a blank before and after the name, a control character, a byte that is not UTF-8, and a
  // third field.
  const char* const bad[] = {
      "pc\t10.0.0\n", "pc\t10.0.0.256\n", "pc\t010.0.0.1\n",   "pc\t\n", "\tpc\n", " pc\n", "pc \n",
      "pc\x01\n",     "pc\xFF\n",         "pc\t10.0.0.1\tx\n",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    WriteList(text);
    UNPROTECTEDINFO info{};
    // A marker that would show a refused list writing into the caller's struct.
    info.dwReservedB = 7;
    EXPECT_EQ(get_(&info), 0);
    EXPECT_EQ(port::GetLastError(), 13u);
    EXPECT_EQ(+info.dwReservedB, 7u);  // left alone
  }
  WriteList(std::string(260, 'n') + "\n");  // one unit past a computer name
  UNPROTECTEDINFO info{};
  EXPECT_EQ(get_(&info), 1);  // 260 bytes of ASCII are within the byte limit
}

}  // namespace
