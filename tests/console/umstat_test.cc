// umstat.dll through its exports: the status file read into the list,
// written back by WriteStatusInfo, and every malformed file refused.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/port.h"
#include "roster/umstat.h"
#include "tests/util/testutil.h"

namespace {

using roster_test::U;
using roster_test::Utf8;

using PfnRead = BOOLEAN(ROSTER_CALL*)(const WCHAR*, UMSTATUSNODE**);
using PfnFree = BOOLEAN(ROSTER_CALL*)(UMSTATUSNODE**);
using PfnWrite = BOOLEAN(ROSTER_CALL*)(const WCHAR*, const UMSTATUSENTRY*, DWORD);

// Resolves the three exports by name and keeps them as function pointers, so the tests run against
// the module as a caller would load it. Each cast relies on its Pfn type matching the real export.
class UmStatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string module = std::string(std::getenv("ROSTER_MODULE_DIR")) + "/umstat.dll";
    module_ = port::LoadLibraryExW(U(module).c_str(), nullptr, 0);
    ASSERT_NE(module_, nullptr);
    read_ = reinterpret_cast<PfnRead>(port::GetProcAddress(module_, "ReadStatusInfo"));
    free_ = reinterpret_cast<PfnFree>(port::GetProcAddress(module_, "FreeStatusInfo"));
    write_ = reinterpret_cast<PfnWrite>(port::GetProcAddress(module_, "WriteStatusInfo"));
    ASSERT_TRUE(read_ && free_ && write_);
    // Kept in UTF-16, as the exports take it; the file helpers get it back through Utf8.
    path_ = U(root_.ConfigDir() + UMSTATUS_FILE_NAME);
  }
  void TearDown() override { port::FreeLibrary(module_); }

  void WriteText(const std::string& text) {
    roster_test::WriteFileBytes(Utf8(path_), std::vector<uint8_t>(text.begin(), text.end()));
  }

  roster_test::TempConsoleRoot root_;
  port::HMODULE module_ = nullptr;
  PfnRead read_ = nullptr;
  PfnFree free_ = nullptr;
  PfnWrite write_ = nullptr;
  std::u16string path_;
};

TEST_F(UmStatTest, ReadsEntriesInFileOrder) {
  // Covers a byte order mark, a comment, both line endings, a blank line and an empty version. The
  // literal is split after \x9C because the b and e of "ber" are hex digits and would join the
  // escape.
  WriteText(
      "\xEF\xBB\xBF# kind\tdate\tversion\tproduct\r\n"
      "10\t2026-12-01 08:30:15\t7.1.2034\tUpdate Manager x86\r\n"
      "\n"
      "11\t2024-02-29 23:59:59\t\t\xC3\x9C"
      "ber\n");
  UMSTATUSNODE* list = nullptr;
  ASSERT_EQ(read_(path_.c_str(), &list), 1);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(+list->dwPlatform, 10u);
  EXPECT_EQ(Utf8(list->wszProductName), "Update Manager x86");
  EXPECT_EQ(Utf8(list->pDetail->wszVirusDbVersion), "7.1.2034");
  const SYSTEMTIME d = list->pDetail->stVirusDbDate;
  EXPECT_EQ(+d.wYear, 2026);
  EXPECT_EQ(+d.wMonth, 12);
  EXPECT_EQ(+d.wDay, 1);
  EXPECT_EQ(+d.wHour, 8);
  EXPECT_EQ(+d.wMinute, 30);
  EXPECT_EQ(+d.wSecond, 15);
  // The file holds no weekday, so the reader has to work it out from the date, with Sunday as 0.
  EXPECT_EQ(+d.wDayOfWeek, 2);  // a Tuesday
  const UMSTATUSNODE* second = list->pNext;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(+second->dwPlatform, 11u);
  EXPECT_EQ(Utf8(second->wszProductName),
            "\xC3\x9C"
            "ber");
  EXPECT_EQ(Utf8(second->pDetail->wszVirusDbVersion), "");
  EXPECT_EQ(+second->pNext, nullptr);

  EXPECT_EQ(free_(&list), 1);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(free_(&list), 1);  // a null list is nothing to free
  // A node on the stack, which ReadStatusInfo did not make. Freeing it would corrupt memory, so
  // FreeStatusInfo must tell its own lists from others.
  UMSTATUSNODE foreign{};
  UMSTATUSNODE* pForeign = &foreign;
  EXPECT_EQ(free_(&pForeign), 0);  // not handed out here: refused, not freed
  EXPECT_EQ(free_(nullptr), 0);
}

TEST_F(UmStatTest, MissingOrMalformedFileFails) {
  // Starts as a junk pointer to show that a failed read sets it to null, so that a caller cannot
  // walk or free a stale list.
  UMSTATUSNODE* list = reinterpret_cast<UMSTATUSNODE*>(0x1);
  EXPECT_EQ(read_(path_.c_str(), &list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(port::GetLastError(), port::kErrorFileNotFound);

  const char* const bad[] = {
      "",                                   // no entry
      "# only a comment\n",                 //
      "12\t2026-01-01 00:00:00\t\t\n",      // unknown kind
      "10\t2026-13-01 00:00:00\t\t\n",      // month 13
      "10\t2025-02-29 00:00:00\t\t\n",      // no leap day
      "10\t2026-01-01 24:00:00\t\t\n",      // hour 24
      "10\t2026-1-01 00:00:00\t\t\n",       // shape
      "10\t2026-01-01 00:00:00\t\n",        // three fields
      "10\t2026-01-01 00:00:00\t\t\tx\n",   // five fields
      "10 2026-01-01 00:00:00\t\t\n",       // blank for a tab
      "10\t2026-01-01 00:00:00\t\xFF\t\n",  // not UTF-8
      "10\t2026-01-01 00:00:00\t\x01\t\n",  // control character
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    WriteText(text);
    list = nullptr;
    EXPECT_EQ(read_(path_.c_str(), &list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(port::GetLastError(), 13u);
  }
  // The length is given because a string built from the literal alone would end at the NUL. It is
  // 25 bytes for the entry and its newline, then the NUL and another newline.
  WriteText(std::string("10\t2026-01-01 00:00:00\t\t\n\0\n", 27));  // a NUL byte
  EXPECT_EQ(read_(path_.c_str(), &list), 0);
  // Texts longer than their fields.
  WriteText("10\t2026-01-01 00:00:00\t" + std::string(101, 'v') + "\t\n");
  EXPECT_EQ(read_(path_.c_str(), &list), 0);
  WriteText("10\t2026-01-01 00:00:00\t\t" + std::string(261, 'n') + "\n");
  EXPECT_EQ(read_(path_.c_str(), &list), 0);
  // The longest texts that fit, 100 for the version and 260 for the name; each was refused above
  // with one more character.
  WriteText("10\t2026-01-01 00:00:00\t" + std::string(100, 'v') + "\t" + std::string(260, 'n') +
            "\n");
  ASSERT_EQ(read_(path_.c_str(), &list), 1);
  EXPECT_EQ(free_(&list), 1);
  EXPECT_EQ(read_(nullptr, &list), 0);
  EXPECT_EQ(read_(path_.c_str(), nullptr), 0);
}

TEST_F(UmStatTest, WriteStatusInfoWritesWhatReadStatusInfoReads) {
  const std::u16string version = u"8.0.1", name = u"Update Manager \u00FC";
  // The third value is the weekday, given as 0 for a Monday. Reading back 1 below shows that it
  // comes from the date and not from the caller.
  SYSTEMTIME date{2026, 11, 0, 30, 17, 5, 9, 0};
  const UMSTATUSENTRY entries[] = {
      {11, date, version.c_str(), name.c_str()},
      {10, date, nullptr, nullptr},
  };
  ASSERT_EQ(write_(path_.c_str(), entries, 2), 1);
  // No file with the .tmp suffix may remain beside the status file after a successful write.
  EXPECT_FALSE(roster_test::FileExists(Utf8(path_) + ".tmp"));
  UMSTATUSNODE* list = nullptr;
  ASSERT_EQ(read_(path_.c_str(), &list), 1);
  EXPECT_EQ(+list->dwPlatform, 11u);
  EXPECT_EQ(std::u16string(list->pDetail->wszVirusDbVersion), version);
  EXPECT_EQ(std::u16string(list->wszProductName), name);
  EXPECT_EQ(+list->pDetail->stVirusDbDate.wDay, 30);
  EXPECT_EQ(+list->pDetail->stVirusDbDate.wSecond, 9);
  EXPECT_EQ(+list->pDetail->stVirusDbDate.wDayOfWeek, 1);  // a Monday
  EXPECT_EQ(+list->pNext->dwPlatform, 10u);
  EXPECT_EQ(free_(&list), 1);

  // Refused, and the file as it was.
  const std::vector<uint8_t> before = roster_test::ReadFileBytes(Utf8(path_));
  // A tab separates the fields, so inside a text it would give the line a fifth field when read
  // back.
  const std::u16string tab = u"a\tb";
  SYSTEMTIME month13 = date;
  month13.wMonth = 13;
  // Each row is an array of one, so it decays to the entry pointer that the export takes with a
  // count of 1.
  const UMSTATUSENTRY refused[][1] = {
      {{12, date, nullptr, nullptr}},
      {{10, month13, nullptr, nullptr}},
      {{10, date, tab.c_str(), nullptr}},
  };
  for (const auto& entry : refused) {
    EXPECT_EQ(write_(path_.c_str(), entry, 1), 0);
    EXPECT_EQ(port::GetLastError(), 13u);
  }
  EXPECT_EQ(write_(path_.c_str(), entries, 0), 0);
  // Compared after all four refused calls, so a failure must be found before the old contents are
  // replaced.
  EXPECT_EQ(roster_test::ReadFileBytes(Utf8(path_)), before);
}

}  // namespace
