// The IP- and name-keyed operations, each algorithm written once and
// parameterised by its key and by a table of the function's trace texts.
// The exported twins (ip_ops.cc, name_ops.cc) are one line each.
#ifndef ROSTER_TABLE_KEYED_OPS_H_
#define ROSTER_TABLE_KEYED_OPS_H_

#include <cstdint>

#include "frame/frame_table.h"
#include "roster/record.h"
#include "table/key.h"
#include "table/table_file.h"

namespace roster {

// A part of a record: where it lies inside the record and how wide it is.
struct RecordPart {
  int64_t offset;
  unsigned bytes;
};
inline constexpr RecordPart kWholeRecord = {0, sizeof(CLIENTTABLEREC)};
inline constexpr RecordPart kAgentPart = {kAgentPartOffset, sizeof(CAINFO)};
inline constexpr RecordPart kOSPart = {kOSPartOffset, sizeof(OSINFO)};
inline constexpr RecordPart kAVPart = {kAVPartOffset, sizeof(AVINFO)};

// The search of the key's kind (GetIndexForWriteByIP or ...ByName) over
// the `count` records of the header.
int SearchForKey(int fd, int32_t* pIndex, const TableKey& key, DWORD count, IndexUse* use);

// ---- Readers (shared guard) ----
struct KeyedGetTexts {
  const char* lseekFailed;  // seek to the first record
  const char* found;        // success line; no "Exit" follows it
};
BOOLEAN GetRecordByKey(const FrameSpec& row, const TableKey& key, const KeyedGetTexts& texts,
                       CLIENTTABLEREC* pRec);

// The part getters read the whole record through the key's exported getter.
struct PartGetTexts {
  RecordPart part;
  const char* beforeRead;  // nullptr: no line
  const char* readFailed;
  const char* afterRead;
  const char* beforeCopy;  // nullptr: no line
  const char* afterCopy;
};
BOOLEAN GetPartByKey(const FrameSpec& row, const TableKey& key, const PartGetTexts& texts,
                     void* out);

// ---- Insert-or-replace (exclusive guard) ----
struct AddTexts {
  const char* keyMismatch;  // the key differs from the record's own
  const char* searchFailed;
  const char* afterSearch;
  const char* found;
};
BOOLEAN AddRecordByKey(const FrameSpec& row, const TableKey& key, const AddTexts& texts,
                       const CLIENTTABLEREC* pRec);

// ---- Overwrite of an existing record or part (exclusive guard) ----
struct SetTexts {
  RecordPart part;
  const char* keyRefused;  // nullptr: the in-buffer is not checked against the key
  const char* beforeOpen;
  const char* openFailed;
  const char* afterOpen;
  const char* beforeSearch;  // nullptr: no line
  const char* searchFailed;
  const char* afterSearch;
  const char* beforeWrite;
  const char* afterWrite;
};
BOOLEAN SetPartByKey(const FrameSpec& row, const TableKey& key, const SetTexts& texts,
                     const void* in);

// ---- Delete of every matching record (exclusive guard) ----
BOOLEAN DeleteRecordsByKey(const FrameSpec& row, const TableKey& key);

}  // namespace roster

#endif  // ROSTER_TABLE_KEYED_OPS_H_
