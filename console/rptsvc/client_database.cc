#include "console/rptsvc/client_database.h"

#include <dlfcn.h>

#include "platform/port.h"

namespace rptsvc {
namespace {

template <class Fn>
bool Find(void* scope, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(::dlsym(scope, name));
  return *fn != nullptr;
}

}  // namespace

ClientDatabase::ClientDatabase(const char* soname) {
  if (Find(RTLD_DEFAULT, "DBGetClientRecordRange", &getClientRecordRange) &&
      Find(RTLD_DEFAULT, "DBFreeClientTableRecords", &freeClientTableRecords)) {
    return;
  }
  // Found by name among the loaded objects when some module of the process
  // has it; else on this module's run path, as its dependency was.
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    error_ = port::kErrorModNotFound;
  } else if (!Find(handle_, "DBGetClientRecordRange", &getClientRecordRange) ||
             !Find(handle_, "DBFreeClientTableRecords", &freeClientTableRecords)) {
    error_ = port::kErrorProcNotFound;
  }
  if (error_ != 0) {
    getClientRecordRange = nullptr;
    freeClientTableRecords = nullptr;
  }
}

ClientDatabase::~ClientDatabase() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

}  // namespace rptsvc
