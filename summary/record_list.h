// A record list that the client database handed out, given back with its
// free call when the holder goes, or earlier with GiveBack.
#ifndef ROSTER_SUMMARY_RECORD_LIST_H_
#define ROSTER_SUMMARY_RECORD_LIST_H_

#include "outside/clientdb.h"

namespace roster::summary {

class RecordList {
 public:
  RecordList() = default;
  ~RecordList() {
    if (list_ != nullptr) DBFreeClientTableRecords(list_);
  }
  RecordList(const RecordList&) = delete;
  RecordList& operator=(const RecordList&) = delete;

  // DBGetClientsFor with a 32-bit selector value and flag 0. The list and
  // the count are cleared first, as the database's callers do.
  bool Select(DWORD kind, DWORD value, DWORD* pdwError) {
    Drop();
    return DBGetClientsFor(kind, &value, sizeof(value), 0, &list_, &count_, pdwError) != 0;
  }

  // Gives the list back now; a null list (no record matched) is handed to
  // the free call as well.
  void GiveBack() {
    DBFreeClientTableRecords(list_);
    list_ = nullptr;
    count_ = 0;
  }

  const CLIENTTABLEREC* records() const { return list_; }
  const CLIENTTABLEREC* begin() const { return list_; }
  const CLIENTTABLEREC* end() const { return list_ == nullptr ? nullptr : list_ + count_; }
  DWORD count() const { return count_; }

 private:
  void Drop() {
    if (list_ != nullptr) DBFreeClientTableRecords(list_);
    list_ = nullptr;
    count_ = 0;
  }

  CLIENTTABLEREC* list_ = nullptr;
  DWORD count_ = 0;
};

}  // namespace roster::summary

#endif  // ROSTER_SUMMARY_RECORD_LIST_H_
