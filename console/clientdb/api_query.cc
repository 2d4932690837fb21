// DBQueryClientRecords: a page of clients filtered, sorted and counted by
// the store, so that the caller holds only the page; DBGetDataVersion, for
// caches of what is computed from the clients.
#include <cstring>

#include "console/clientdb/api.h"
#include "console/clientdb/client_query.h"
#include "console/clientdb/derived.h"
#include "platform/port.h"

using clientdb::Backend;
using clientdb::Call;
using clientdb::ClientQuery;
using clientdb::Fail;
using clientdb::ListBuffer;
using clientdb::ListKind;

namespace {

// Fills only what the request asks for, so out must come in freshly constructed: a filter whose
// bit is clear keeps its default. After an error out may be half filled and must not be run.
DWORD CheckQuery(const CLIENTQUERY& in, ClientQuery* out) {
  if ((in.dwFilters & ~CLIENTQUERY_FILTERS) != 0 || in.wReserved != 0 ||
      in.dwSort >= CLIENTQUERY_SORT_COUNT || in.bDescending > 1 || in.dwLimit == 0 ||
      in.dwLimit > CLIENTQUERY_MAX_LIMIT) {
    return kDbErrorInvalidArgument;
  }
  if (in.dwFilters & CLIENTQUERY_BY_GROUP) out->group = in.wGroupID;
  out->statusAny = in.dwStatusAny;
  out->statusNone = in.dwStatusNone;
  if (in.pszSearch != nullptr) {
    // Looking one byte past the limit tells a text of exactly the maximum length from a longer
    // one, and an unterminated buffer is read no further.
    const size_t size = strnlen(in.pszSearch, CLIENTQUERY_MAX_SEARCH + 1);
    if (size > CLIENTQUERY_MAX_SEARCH) return kDbErrorInvalidArgument;
    out->search.assign(in.pszSearch, size);
    for (char& c : out->search) {
      // Folds ASCII letters only, so "PC-Ä1" keeps the bytes of its Ä; the backends rely on this
      // folding.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (in.dwFilters & CLIENTQUERY_BY_OS) {
    if (in.pszOSVersion == nullptr) return kDbErrorInvalidArgument;
    const size_t size = strnlen(in.pszOSVersion, CLIENTQUERY_MAX_OS_TEXT + 1);
    if (size > CLIENTQUERY_MAX_OS_TEXT) return kDbErrorInvalidArgument;
    // An empty text still sets the optional and so still filters, whereas an empty search means no
    // search.
    out->os.emplace(in.pszOSVersion, size);
  }
  if (in.dwFilters & CLIENTQUERY_BY_UPDATE_AGE) {
    out->byUpdateAge = true;
    out->ageFrom = in.dwUpdateAgeFrom;
    out->ageTo = in.dwUpdateAgeTo;
  }
  out->newDetections = (in.dwFilters & CLIENTQUERY_NEW_DETECTIONS) != 0;
  out->anyDetection = (in.dwFilters & CLIENTQUERY_ANY_DETECTION) != 0;
  out->affectedLastDay = (in.dwFilters & CLIENTQUERY_AFFECTED_LAST_DAY) != 0;
  out->securityProtection = (in.dwFilters & CLIENTQUERY_SECURITY_PROTECTION) != 0;
  out->standardNow = clientdb::WallClockNow();
  SYSTEMTIME local{};
  port::GetLocalTime(&local);
  // The local clock's fields are counted as if they were UTC: 14:30 on the clock gives the seconds
  // of 14:30 UTC, whatever the zone.
  out->localNow = port::FieldsAsUtcSeconds(local);
  out->sort = in.dwSort;
  out->descending = in.bDescending != 0;
  out->offset = in.dwOffset;
  out->limit = in.dwLimit;
  return 0;
}

}  // namespace

extern "C" {

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBQueryClientRecords(const CLIENTQUERY* pQuery,
                                                       CLIENTTABLEREC** ppList, DWORD* pdwCount,
                                                       DWORD* pdwTotal, DWORD* pdwError) {
  if (pQuery == nullptr || ppList == nullptr || pdwCount == nullptr || pdwTotal == nullptr) {
    return Fail(pdwError, kDbErrorInvalidArgument);
  }
  *ppList = nullptr;
  *pdwCount = 0;
  *pdwTotal = 0;
  ClientQuery query;
  // The outputs are already cleared here, so a rejected request leaves a null list and zero
  // counts.
  if (DWORD error = CheckQuery(*pQuery, &query)) return Fail(pdwError, error);
  return Call(pdwError, [&](Backend& b) {
    ListBuffer list(sizeof(CLIENTTABLEREC));
    DWORD total = 0;
    if (DWORD error = b.QueryClients(query, &list, &total)) return error;
    // An empty page is a success: with 30 matches and an offset of 50, the list stays null, the
    // count 0, and the total is 30.
    if (list.count() != 0) {
      const DWORD n = static_cast<DWORD>(list.count());
      void* block = list.Publish(ListKind::kRecords);
      if (block == nullptr) return kDbErrorNoMemory;
      *ppList = static_cast<CLIENTTABLEREC*>(block);
      *pdwCount = n;
    }
    *pdwTotal = total;
    // Typed, because the lambda's returns must all deduce DWORD; a plain 0 would be an int.
    return DWORD{0};
  });
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetDataVersion(QWORD* pqwVersion, DWORD* pdwError) {
  if (pqwVersion == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  // Unlike the query's outputs, the version is not cleared beforehand.
  return Call(pdwError, [&](Backend& b) { return b.DataVersion(pqwVersion); });
}

}  // extern "C"
