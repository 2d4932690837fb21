// Arbitrary stored records and reports through the merge, against the real
// client database: every byte of the record the merge wrote back is checked
// against the independent model of the merge rules (tests/merge/record_model).
//
// An input: a flags byte (bit 0: the replication side; bit 1: the group the
// merged record names exists), two 16-bit lengths, the stored record's seed
// bytes and the previous report's seed bytes (each repeated over a whole
// record), then edits that make the new report from the previous one: a
// 16-bit offset, a length byte and that many bytes each. The stored record
// carries the client's GUID (it is filed under it) and its group exists with
// the record's own policy, so that the fetch reads it back unchanged.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "outside/clientdb.h"
#include "roster/roster.h"
#include "tests/merge/record_model.h"

namespace {

constexpr char kGuid[] = "{F0221E55-0000-4000-8000-00000000F022}";
constexpr size_t kRecordBytes = sizeof(CLIENTTABLEREC);

std::string g_root;
std::set<WORD> g_groups;  // made for the last input

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "merge_fuzz: %s\n", what);
    std::abort();
  }
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint8_t* Bytes(CLIENTTABLEREC& rec) { return reinterpret_cast<uint8_t*>(&rec); }

// `seed` repeated over a whole record; zeros when empty.
CLIENTTABLEREC Expand(const uint8_t* seed, size_t size) {
  CLIENTTABLEREC rec;
  std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
  for (size_t i = 0; size > 0 && i < kRecordBytes; ++i) Bytes(rec)[i] = seed[i % size];
  return rec;
}

void AddGroup(WORD group, WORD policy) {
  GROUPDETAILS details;
  std::memset(&details, 0, sizeof(details));
  details.wGroupID = group;
  details.wPolicyID = policy;
  DWORD error = 0;
  if (!DBAddGroup(&details, &error)) {
    Check(error == kDbErrorRecordExists, "a group could not be added");
    Check(DBSetGroupDetails(&details, &error) != 0, "a group could not be set");
  }
  g_groups.insert(group);
}

// The database as the last input left it, emptied of clients and groups.
void Clear() {
  DWORD error = 0;
  Check(DBDeleteAllClientRecords(&error) != 0, "the clients could not be deleted");
  RpDBDeleteClientRecord(kGuid, &error);
  for (WORD group : g_groups) DBDeleteGroup(group, &error);
  g_groups.clear();
}

bool Read(bool replication, CLIENTTABLEREC* out) {
  DWORD error = 0;
  if (replication) return RpDBGetClientTableRecByGUID(kGuid, out, &error) != 0;
  return DBGetClientInfo(kGuid, &out->caInfo, &error) && DBGetOSInfo(kGuid, &out->osInfo, &error) &&
         DBGetAVInfo(kGuid, &out->avInfo, &error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/roster-merge-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  g_root = std::string(dir) + "/";
  std::filesystem::create_directory(g_root + "config");
  setenv("ROSTER_CONSOLE_ROOT", g_root.c_str(), 1);
  // No group but the ones an input makes: the default group goes.
  DWORD error = 0;
  Check(DBDeleteGroup(0, &error) != 0, "the default group could not be deleted");
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const bool replication = (data[0] & 1) != 0;
  const bool mergedGroupExists = (data[0] & 2) != 0;
  size_t at = 5;
  const size_t storedSize = std::min<size_t>(Le16(data + 1), size - at);
  CLIENTTABLEREC stored = Expand(data + at, storedSize);
  at += storedSize;
  const size_t oldSize = std::min<size_t>(Le16(data + 3), size - at);
  const CLIENTTABLEREC old = Expand(data + at, oldSize);
  at += oldSize;
  CLIENTTABLEREC now = old;
  while (at + 3 <= size) {
    const size_t offset = Le16(data + at) % kRecordBytes;
    const size_t length = std::min<size_t>({data[at + 2], size - at - 3, kRecordBytes - offset});
    std::memcpy(Bytes(now) + offset, data + at + 3, length);
    at += 3 + length;
  }
  std::memset(stored.caInfo.szClientGUID, 0, sizeof(stored.caInfo.szClientGUID));
  std::memcpy(stored.caInfo.szClientGUID, kGuid, sizeof(kGuid));

  Clear();
  AddGroup(stored.caInfo.wGroupID, stored.caInfo.wPolicyID);
  DWORD error = 0;
  if (replication) {
    Check(RpDBAddClientTableRecByGUID(&stored, &error) != 0, "the stored record was refused");
  } else {
    Check(DBInsertClientRecord(&stored, &error) != 0, "the stored record was refused");
  }

  const merge_model::Expected e = merge_model::Merge(stored, old, now);
  const WORD mergedGroup = e.record.caInfo.wGroupID;
  const bool groupThere = mergedGroup == stored.caInfo.wGroupID;
  if (mergedGroupExists && !groupThere) AddGroup(mergedGroup, 1);
  const bool writable = groupThere || mergedGroupExists;

  error = 0;
  const BOOLEAN merged =
      MergeAndUpdateClientRecordEx(kGuid, &old, &now, replication ? 1 : 0, &error);
  CLIENTTABLEREC back;
  Check(Read(replication, &back), "the stored record could not be read back");
  if (writable) {
    Check(merged == 1, "a merge into an existing group failed");
    Check(std::memcmp(&back, &e.record, kRecordBytes) == 0, "a merged byte differs from the model");
  } else {
    Check(merged == 0 && error == kDbErrorNoGroup, "a merge into a missing group was not refused");
    Check(std::memcmp(&back, &stored, kRecordBytes) == 0, "a refused merge changed the record");
  }
  return 0;
}
