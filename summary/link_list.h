// The list of disconnected clients that a summary hands to its caller.
#ifndef ROSTER_SUMMARY_LINK_LIST_H_
#define ROSTER_SUMMARY_LINK_LIST_H_

#include "roster/summary.h"

namespace roster {

// One node per record, in the records' order, built at *ppHead (null first).
// Running out of memory frees what was built and answers 0, untraced.
BOOLEAN AddDisconnectedClientInfo(const CLIENTTABLEREC* pRecords, DWORD dwCount,
                                  DISCONNECTEDCLIENTINFO** ppHead);

// Frees every node from pHead on: 0 for a null pHead, else 1. Untraced.
BOOLEAN FreeDisconnectedClientList(DISCONNECTEDCLIENTINFO* pHead);

namespace summary {

// Owns a list until it is handed to the caller's summary.
class DisconnectedList {
 public:
  DisconnectedList() = default;
  ~DisconnectedList() { FreeDisconnectedClientList(head_); }
  DisconnectedList(const DisconnectedList&) = delete;
  DisconnectedList& operator=(const DisconnectedList&) = delete;

  DISCONNECTEDCLIENTINFO** out() { return &head_; }
  DISCONNECTEDCLIENTINFO* Release() {
    DISCONNECTEDCLIENTINFO* head = head_;
    head_ = nullptr;
    return head;
  }

 private:
  DISCONNECTEDCLIENTINFO* head_ = nullptr;
};

}  // namespace summary
}  // namespace roster

#endif  // ROSTER_SUMMARY_LINK_LIST_H_
