// The server event log writer and the message loader against report
// services and message files that fail at each step.
#include "inactive/srvevtlg.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/port.h"
#include "tests/console/console_testing.h"
#include "tests/util/testutil.h"
#include "tests/doubles/trace_capture.h"
#include "tests/inactive/fake_rptsvc.h"

namespace {

using roster_test::ScopedEnv;
using roster_test::TraceLine;
using roster_test::Traces;
using roster_test::U;
using Lines = std::vector<std::string>;

// Takes WriteToServerEventLog and GetResourceStringByID through the steps that can fail and mostly
// compares the complete trace of a call, which pins both the order of the steps and the point
// where it stops. WriterTest places a fake service in the console root and keeps a load of its
// own, so the fake's counters can be read after the writer has unloaded it. LoaderTest builds a
// message module from a text file for each test. Traces are cleared after these preparations, so a
// comparison begins with the first line of the tested call.
const SERVEREVENTREC kEvent{1767225600, 1, u"Client \u2018pc-1\u2019 removed."};

// Only the low 32 bits of the handle are printed, to match the form in the writer's trace; their 8
// digits at most fit the buffer.
std::string Hex(port::HMODULE module) {
  char text[16];
  std::snprintf(text, sizeof text, "%x",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(module)));
  return text;
}

// Where the module is no longer mapped, the writer gave back every load.
bool Mapped(const std::string& path) {
  // RTLD_NOLOAD gives a handle only for a library that is already mapped, but that handle counts
  // as a reference, so it has to be closed or the check itself would keep the module loaded.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) ::dlclose(handle);
  return handle != nullptr;
}

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override { Traces::Clear(); }
  void TearDown() override {
    if (fake_ != nullptr) {
      // The fixture's own load goes first. If the module is still mapped after that, the writer
      // has kept a load.
      EXPECT_EQ(port::FreeLibrary(fake_), 1);
    }
    EXPECT_FALSE(Mapped(root_.File("rptsvc.dll")));
  }
  // Puts a build of the fake service in place as rptsvc.dll and holds it.
  fake_rptsvc::State& Install(const char* build) {
    // copy_file throws when the target exists, so a test can install one build only.
    std::filesystem::copy_file(build, root_.File("rptsvc.dll"));
    // The same path the writer will load, so both get one mapping and one state.
    fake_ = port::LoadLibraryExW(U(root_.File("rptsvc.dll")).c_str(), nullptr, 0);
    EXPECT_NE(fake_, nullptr);
    auto state = reinterpret_cast<fake_rptsvc::PFNFAKESTATE>(
        port::GetProcAddress(fake_, fake_rptsvc::kStateName));
    EXPECT_NE(state, nullptr);
    Traces::Clear();
    // The reference points into the loaded module and is valid only until TearDown frees it.
    return *state();
  }
  roster_test::TempConsoleRoot root_;
  port::HMODULE fake_ = nullptr;
};

TEST_F(WriterTest, HandsTheEventOverAndGivesTheHandlerBack) {
  fake_rptsvc::State& fake = Install(FAKE_RPTSVC);
  EXPECT_EQ(roster::WriteToServerEventLog(&kEvent), 1);
  // The fixture's handle is also the writer's, because loading a mapped module again returns the
  // same one.
  const std::string h = "2:HMODULE is :: " + Hex(fake_);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Start.", "2:After AddReportObject", h,
                                    "2:After FreeReportObject", h, "2:Success"}));
  EXPECT_EQ(fake.lastCreateType, 100u);
  EXPECT_EQ(fake.lastKind, 16777216u);
  EXPECT_EQ(fake.lastEvent.tTime, kEvent.tTime);
  EXPECT_EQ(fake.lastEvent.strMessage, kEvent.strMessage);  // read in place, not copied
  EXPECT_EQ(fake.lastFreeType, 100u);
  EXPECT_EQ(fake.frees, 1);
  for (const TraceLine& line : Traces::All()) {
    EXPECT_EQ(line.function, "WriteToServerEventLog");
    // The file tag needs its own check, as the compared lines carry only level and text.
    EXPECT_EQ(line.file, "common/srvevtlg");
  }
}

TEST_F(WriterTest, EveryFailingStepIsTracedAndEveryHandlerGivenBack) {
  struct Case {
    const char* name;
    bool createFails, createGivesNull, addFails, freeFails;
    Lines tail;  // after "Start."
    int frees;
  };
  // A release is expected wherever a handler was obtained, even after a refused record. A failed
  // release alone turns the answer to 0, although the event was accepted.
  const Case cases[] = {
      {"create fails", true, false, false, false, {"1:CreateReportObject failed"}, 0},
      {"no handler", false, true, false, false, {"1:CreateReportObject failed"}, 0},
      {"record refused", false, false, true, false, {"1:AddReportDataValues failed"}, 1},
      {"refused, release fails",
       false,
       false,
       true,
       true,
       {"1:AddReportDataValues failed", "1:FreeReportObject failed..."},
       1},
      {"accepted, release fails",
       false,
       false,
       false,
       true,
       {"2:After AddReportObject", "HMODULE", "1:FreeReportObject failed..."},
       1},
  };
  fake_rptsvc::State& fake = Install(FAKE_RPTSVC);
  for (const Case& c : cases) {
    // Assigning through the reference resets the flags and counters inside the loaded module, so
    // one load serves all the cases.
    fake = fake_rptsvc::State{};
    fake.createFails = c.createFails;
    fake.createGivesNull = c.createGivesNull;
    fake.addFails = c.addFails;
    fake.freeFails = c.freeFails;
    Traces::Clear();
    EXPECT_EQ(roster::WriteToServerEventLog(&kEvent), 0) << c.name;
    Lines want{"2:Start."};
    // The table is filled before the fake is loaded, when the handle is not yet known, so its line
    // is put in here.
    for (const std::string& t : c.tail)
      want.push_back(t == "HMODULE" ? "2:HMODULE is :: " + Hex(fake_) : t);
    EXPECT_EQ(Traces::Lines(), want) << c.name;
    EXPECT_EQ(fake.frees, c.frees) << c.name;
  }
}

TEST_F(WriterTest, MissingModuleOrEntryPoints) {
  // Nothing has been installed in the fixture's root yet, so the load itself fails.
  EXPECT_EQ(roster::WriteToServerEventLog(&kEvent), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Start.", "1:Load Library Fail... with error (126)"}));

  // A later root takes over as the console root while it lives, which gives each build a folder
  // and a module path of its own.
  roster_test::TempConsoleRoot other;
  std::filesystem::copy_file(FAKE_RPTSVC_NO_CREATE, other.File("rptsvc.dll"));
  Traces::Clear();
  EXPECT_EQ(roster::WriteToServerEventLog(&kEvent), 0);
  EXPECT_EQ(
      Traces::Lines(),
      (Lines{"2:Start.", "1:GetProcAddress fail for CreateReportObject... with error (127)"}));
  // The fixture holds no load of this build, so it must be unmapped as soon as the writer gives
  // up.
  EXPECT_FALSE(Mapped(other.File("rptsvc.dll")));

  roster_test::TempConsoleRoot third;
  std::filesystem::copy_file(FAKE_RPTSVC_NO_FREE, third.File("rptsvc.dll"));
  Traces::Clear();
  EXPECT_EQ(roster::WriteToServerEventLog(&kEvent), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Start.", "1:GetProcAddress fail for FreeReportObject"}));
  EXPECT_FALSE(Mapped(third.File("rptsvc.dll")));
}

TEST_F(WriterTest, RefusedArgumentsAndFolders) {
  Traces::Clear();
  EXPECT_EQ(roster::WriteToServerEventLog(nullptr), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Start.", "1:Invalid parameter"}));
  {
    // Unset only within this block; the variable is back before the next case.
    ScopedEnv none("ROSTER_CONSOLE_ROOT", std::nullopt);
    Traces::Clear();
    EXPECT_EQ(roster::WriteToServerEventLog(&kEvent), 0);
    EXPECT_EQ(Traces::Lines(), (Lines{"2:Start.", "1:GetAdmnConRootDir Fail..."}));
  }
  // A root that fits the folder buffer but leaves no room for the name.
  ScopedEnv deep("ROSTER_CONSOLE_ROOT", "/" + std::string(250, 'd') + "/");
  Traces::Clear();
  EXPECT_EQ(roster::WriteToServerEventLog(&kEvent), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Start.", "1:StringCchCat Fail..."}));
}

// ---- GetResourceStringByID --------------------------------------------

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    roster_test::WriteFileBytes(root_.File("strings.txt"), {});
    std::FILE* f = std::fopen(root_.File("strings.txt").c_str(), "w");
    // One entry: the number, a tab, the text. The placeholders reach the caller as they stand,
    // since the loader does not format.
    std::fputs("3205\tClient \xE2\x80\x98%s\xE2\x80\x99 is inactive for %d days.\n", f);
    std::fclose(f);
    const std::string command = std::string(MKSTRINGS_PROGRAM) + " " + root_.File("strings.txt") +
                                " " + root_.File("evtmsg.dll");
    ASSERT_EQ(std::system(command.c_str()), 0);
    Traces::Clear();
  }
  // An injected fault that was not used up would otherwise fail an unload in a later test.
  void TearDown() override { port::ClearFaults(); }
  roster_test::TempConsoleRoot root_;
};

// The same text in UTF-16. Lengths count its code units, so each curly quote is 1 here, not the 3
// bytes it takes in the source file: 36 in total.
constexpr const char16_t* kText = u"Client \u2018%s\u2019 is inactive for %d days.";

TEST_F(LoaderTest, LoadsTheTextAndItsLength) {
  WCHAR buffer[260];
  // Goes in as the buffer's capacity and comes back as the length without the terminator, so it
  // has to be set again before the buffer is reused.
  DWORD cch = 260;
  DWORD error = 0;
  EXPECT_EQ(roster::GetResourceStringByID(3205, buffer, &cch, &error), 1);
  EXPECT_EQ(std::u16string(buffer), kText);
  EXPECT_EQ(cch, std::u16string(kText).size());
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(Traces::Lines(),
            (Lines{"2:Called...", "2:LoadLibraryEx Success...", "2:Loading string (ID = 3205)",
                   "2:FreeLibrary Success...", "2:Success"}));
  for (const TraceLine& line : Traces::All()) {
    EXPECT_EQ(line.function, "GetResourceStringByID");
    EXPECT_EQ(line.file, "common/srvevtlg");
  }
  // Cut to capacity - 1, the shorter length reported, still a success.
  cch = 7;
  // A capacity of 7 leaves 6 characters and the terminator, just enough for "Client".
  EXPECT_EQ(roster::GetResourceStringByID(3205, buffer, &cch, nullptr), 1);
  EXPECT_EQ(std::u16string(buffer), u"Client");
  EXPECT_EQ(cch, 6u);
}

TEST_F(LoaderTest, MissingTextGivesTheErrorAndLeavesTheCount) {
  WCHAR buffer[260] = u"caller's text";
  DWORD cch = 260;
  DWORD error = 0;
  EXPECT_EQ(roster::GetResourceStringByID(4000, buffer, &cch, &error), 0);
  EXPECT_EQ(error, 1814u);
  // Still the capacity, so the next call can pass it on unchanged.
  EXPECT_EQ(cch, 260u);
  EXPECT_EQ(
      Traces::Lines(),
      (Lines{"2:Called...", "2:LoadLibraryEx Success...", "2:Loading string (ID = 4000)",
             "1:LoadString failed. Copying backup string... ().", "2:FreeLibrary Success..."}));
  EXPECT_EQ(roster::GetResourceStringByID(4000, buffer, &cch, nullptr), 0);  // no error out-value
}

TEST_F(LoaderTest, FailedUnloadIsTracedAndChangesNothing) {
  WCHAR buffer[260];
  DWORD cch = 260;
  port::InjectFault(port::Op::kFreeLibrary, 31);
  // The text has already been copied when the unload fails, so the caller still gets a success.
  EXPECT_EQ(roster::GetResourceStringByID(3205, buffer, &cch, nullptr), 1);
  EXPECT_EQ(Traces::Lines(),
            (Lines{"2:Called...", "2:LoadLibraryEx Success...", "2:Loading string (ID = 3205)",
                   "1:Free Library Fail... with error (31)", "2:Success"}));
  Traces::Clear();
  // The fault is injected anew for the second call. That call answers 0 because text 1 does not
  // exist, not because of the unload.
  port::InjectFault(port::Op::kFreeLibrary, 31);
  EXPECT_EQ(roster::GetResourceStringByID(1, buffer, &cch, nullptr), 0);
  EXPECT_EQ(Traces::Texts(1).back(), "Free Library Fail... with error (31)");
}

TEST_F(LoaderTest, RefusedArgumentsMissingFileAndFolders) {
  WCHAR buffer[8];
  DWORD cch = 8;
  EXPECT_EQ(roster::GetResourceStringByID(3205, nullptr, &cch, nullptr), 0);
  EXPECT_EQ(roster::GetResourceStringByID(3205, buffer, nullptr, nullptr), 0);
  // Either null pointer stops the call before the module is loaded.
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Called...", "1:Invalid input to function.", "2:Called...",
                                    "1:Invalid input to function."}));
  std::filesystem::remove(root_.File("evtmsg.dll"));
  Traces::Clear();
  DWORD error = 0;
  EXPECT_EQ(roster::GetResourceStringByID(3205, buffer, &cch, &error), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Called...", "1:Load Library Fail... with error (126)"}));
  {
    ScopedEnv none("ROSTER_CONSOLE_ROOT", std::nullopt);
    Traces::Clear();
    EXPECT_EQ(roster::GetResourceStringByID(3205, buffer, &cch, &error), 0);
    EXPECT_EQ(Traces::Lines(), (Lines{"2:Called...", "1:GetAdmnConRootDir Fail..."}));
  }
  ScopedEnv deep("ROSTER_CONSOLE_ROOT", "/" + std::string(250, 'd') + "/");
  Traces::Clear();
  EXPECT_EQ(roster::GetResourceStringByID(3205, buffer, &cch, &error), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Called...", "1:StringCchCat Fail..."}));
}

}  // namespace
