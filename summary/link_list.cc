// The disconnected-client list: nodes from the platform heap, zero-filled,
// appended in the order of the records they copy; freed with the same heap.
#include "summary/link_list.h"

#include <cstddef>

#include "frame/frame.h"
#include "summary/text_copy.h"

namespace roster {

// Copies the address, name and GUID of each record into a singly linked list, with `last` marking
// the tail so that an append needs no walk. The finished chain belongs to the caller, who ends it
// with FreeDisconnectedClientList; the builder uses the same function to undo a partial list. A
// dwCount of 0 succeeds with a null head.
BOOLEAN AddDisconnectedClientInfo(const CLIENTTABLEREC* pRecords, DWORD dwCount,
                                  DISCONNECTEDCLIENTINFO** ppHead) {
  return static_cast<BOOLEAN>(RunInternal(Frame("AddDisconnectedClientInfo"), [&](Call& call) {
    if (pRecords == nullptr || ppHead == nullptr) return call.RefuseNull();
    *ppHead = nullptr;
    DISCONNECTEDCLIENTINFO* last = nullptr;
    for (DWORD i = 0; i < dwCount; ++i) {
      const CAINFO& agent = pRecords[i].caInfo;
      auto* node =
          static_cast<DISCONNECTEDCLIENTINFO*>(port::HeapAlloc(sizeof(DISCONNECTEDCLIENTINFO)));
      if (node == nullptr) {
        // The zero-filled nodes keep the newest pNext null, so a partial chain ends properly here.
        // If the first allocation failed, the head is still null and the ignored answer is 0.
        FreeDisconnectedClientList(*ppHead);
        *ppHead = nullptr;
        return call.Failed();
      }
      node->dwIPAddress = agent.dwIPAddress;
      summary::CopyTextCut<WCHAR>(
          summary::BytesAt(*node, offsetof(DISCONNECTEDCLIENTINFO, wszComputerName)),
          CLIENT_NAME_CCH, summary::BytesAt(agent, offsetof(CAINFO, wszComputerName)),
          CLIENT_NAME_CCH);
      summary::CopyTextCut<char>(node->szClientGUID, CLIENT_GUID_CB, agent.szClientGUID,
                                 CLIENT_GUID_CB);
      if (last == nullptr) {
        *ppHead = node;
      } else {
        last->pNext = node;
      }
      last = node;
    }
    return call.DoneQuiet();
  }));
}

BOOLEAN FreeDisconnectedClientList(DISCONNECTEDCLIENTINFO* pHead) {
  if (pHead == nullptr) return 0;
  while (pHead != nullptr) {
    // The link is read first because the node's memory is gone after HeapFree.
    DISCONNECTEDCLIENTINFO* next = pHead->pNext;
    port::HeapFree(pHead);
    pHead = next;
  }
  return 1;
}

}  // namespace roster
