// The C names of the last-error value reach the one value of the platform
// layer, under unmangled symbols.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/port.h"
#include "roster/last_error.h"

namespace {

TEST(CLastErrorTest, SameValueAsThePlatformLayer) {
  port::SetLastError(203);
  EXPECT_EQ(::GetLastError(), 203u);
  ::SetLastError(5);
  EXPECT_EQ(port::GetLastError(), 5u);
  port::SetLastErrorFromErrno(ENOENT);
  EXPECT_EQ(::GetLastError(), port::kErrorFileNotFound);
}

TEST(CLastErrorTest, ExportedUnderTheirCNames) {
  EXPECT_NE(dlsym(RTLD_DEFAULT, "GetLastError"), nullptr);
  EXPECT_NE(dlsym(RTLD_DEFAULT, "SetLastError"), nullptr);
}

}  // namespace
