// Inside the platform layer: a UTF-16 path in the host's spelling, on the
// stack. The last error is set when it cannot be converted.
#ifndef ROSTER_PLATFORM_HOST_PATH_H_
#define ROSTER_PLATFORM_HOST_PATH_H_

#include <climits>

#include "platform/port.h"

namespace port::internal {

class HostPath {
 public:
  explicit HostPath(const WCHAR* path) : ok_(ToHostPath(path, text_, sizeof text_)) {}
  bool ok() const { return ok_; }
  const char* c_str() const { return text_; }

 private:
  char text_[PATH_MAX];
  bool ok_;
};

}  // namespace port::internal

#endif  // ROSTER_PLATFORM_HOST_PATH_H_
