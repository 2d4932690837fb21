// The client database library as the health counts reach it: found when a
// count runs, not linked, so that loading the module (once per server
// event) does not walk the database library's dependency closure (its SQL
// client libraries and theirs, some 25) at every load and unload.
#ifndef ROSTER_CONSOLE_RPTSVC_CLIENT_DATABASE_H_
#define ROSTER_CONSOLE_RPTSVC_CLIENT_DATABASE_H_

#include "outside/clientdb.h"

#ifndef ROSTER_CLIENTDB_SONAME
#error "ROSTER_CLIENTDB_SONAME names the client database library"
#endif

namespace rptsvc {

// The two calls of a count, held for one count. As a link-time binding
// would: the process's own symbols first (the library as the program
// loaded it, or a stand-in the program exports), else the library opened
// by its soname for as long as this object lives. error() is 0, or
// 126 when the library cannot be loaded and 127 when it lacks a call.
class ClientDatabase {
 public:
  // `soname`: the library's file name; the build's unless a test names
  // another.
  explicit ClientDatabase(const char* soname = ROSTER_CLIENTDB_SONAME);
  ~ClientDatabase();
  ClientDatabase(const ClientDatabase&) = delete;
  ClientDatabase& operator=(const ClientDatabase&) = delete;

  DWORD error() const { return error_; }
  decltype(&DBGetClientRecordRange) getClientRecordRange = nullptr;
  decltype(&DBFreeClientTableRecords) freeClientTableRecords = nullptr;

 private:
  void* handle_ = nullptr;
  DWORD error_ = 0;
};

}  // namespace rptsvc

#endif  // ROSTER_CONSOLE_RPTSVC_CLIENT_DATABASE_H_
