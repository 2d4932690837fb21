#include "console/rptsvc/client_database.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/port.h"

namespace rptsvc {
namespace {

template <class Fn>
bool Find(void* scope, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(::dlsym(scope, name));
  return *fn != nullptr;
}

// The dynamic linker searches the calling object's run path for a name;
// where a sanitizer intercepts dlopen the caller it sees is the sanitizer,
// so the places this object's run path names are tried one by one.
void* OpenOnOwnRunPath(const char* soname) {
  Dl_info self{};
  link_map* own = nullptr;  // in glibc, a handle
  if (::dladdr1(reinterpret_cast<void*>(&OpenOnOwnRunPath), &self, reinterpret_cast<void**>(&own),
                RTLD_DL_LINKMAP) == 0 ||
      own == nullptr) {
    return nullptr;
  }
  Dl_serinfo size{};
  if (::dlinfo(own, RTLD_DI_SERINFOSIZE, &size) != 0) return nullptr;
  std::unique_ptr<void, decltype(&std::free)> buffer(std::malloc(size.dls_size), &std::free);
  auto* paths = static_cast<Dl_serinfo*>(buffer.get());
  if (paths == nullptr) return nullptr;
  *paths = size;
  if (::dlinfo(own, RTLD_DI_SERINFO, paths) != 0) return nullptr;
  for (unsigned i = 0; i < paths->dls_cnt; ++i) {
    const std::string candidate = std::string(paths->dls_serpath[i].dls_name) + "/" + soname;
    if (void* opened = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return opened;
  }
  return nullptr;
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
  if (handle_ == nullptr) handle_ = OpenOnOwnRunPath(soname);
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
