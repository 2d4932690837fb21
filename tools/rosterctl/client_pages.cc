/*
 * Walks the client table in pages fetched by key, freeing each page before it reads the next, and
 * can turn off mapped database reads through an environment variable.
 */
#include "tools/rosterctl/client_pages.h"

#include <fmt/core.h>

#include <cstdlib>
#include <memory>

#include "outside/clientdb.h"
#include "tools/rosterctl/context.h"

namespace rosterctl {
namespace {

struct FreeRecords {
  void operator()(CLIENTTABLEREC* list) const { DBFreeClientTableRecords(list); }
};

}  // namespace

void ReadDatabaseUnmapped() { setenv("ROSTER_DB_READ_MAP_BYTES", "0", /*overwrite*/ 0); }

void ForEachClient(const std::function<void(const CLIENTTABLEREC&)>& each) {
  QWORD key = 0;
  for (;;) {
    CLIENTTABLEREC* list = nullptr;
    DWORD count = 0;
    DWORD error = 0;
    if (!DBGetClientRecordsAfter(&key, kClientPage, &list, &count, &error)) {
      throw Failure(fmt::format("the clients cannot be read (database error {})", error));
    }
    const std::unique_ptr<CLIENTTABLEREC, FreeRecords> page(list);
    for (DWORD i = 0; i < count; ++i) each(list[i]);
    // A short page is the last: with exactly 512 clients, a second read returning none ends the
    // loop.
    if (count < kClientPage) return;
  }
}

}  // namespace rosterctl
