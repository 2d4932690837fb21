// Removal of inactive clients: one snapshot of the whole client table, and
// for every client last seen more than the threshold ago (the console
// server's own record aside) its deletion, the caller's callback, a trace of
// its name and one server event. No lock of ours is taken.
#include <cstring>

#include "frame/frame.h"
#include "inactive/event_text.h"
#include "inactive/srvevtlg.h"
#include "outside/clientdb.h"
#include "roster/roster.h"

namespace roster {
namespace {

constexpr DWORD kSecondsPerHour = 3600;
constexpr DWORD kHoursPerDay = 24;

// Gives the snapshot back to the database library on every way out, also
// when it holds no record.
class Snapshot {
 public:
  Snapshot() = default;
  ~Snapshot() {
    if (taken_) DBFreeClientTableRecords(records_);
  }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  bool Take(DWORD last, DWORD* pdwError) {
    taken_ = DBGetClientRecordRange(0, last, &records_, &count_, pdwError) != 0;
    return taken_;
  }
  const CLIENTTABLEREC* begin() const { return records_; }
  const CLIENTTABLEREC* end() const { return records_ == nullptr ? records_ : records_ + count_; }

 private:
  CLIENTTABLEREC* records_ = nullptr;
  DWORD count_ = 0;
  bool taken_ = false;
};

// Seconds since the last connection, read as a local time with daylight
// saving time not in effect; 0 when that time cannot be converted.
double AgeInSeconds(const CLIENTTIME& last) {
  int64_t then = 0;
  if (!port::LocalTimeToSeconds(last.st, port::Dst::kNotInEffect, &then)) return 0;
  return static_cast<double>(port::CurrentTime() - then);
}

// Whole hours of the low 32 bits of the whole seconds.
DWORD AgeInHours(double age) {
  return static_cast<DWORD>(static_cast<uint64_t>(static_cast<int64_t>(age))) / kSecondsPerHour;
}

// The working buffers of one call: the format and text are zeroed once, not
// again for each client.
struct EventBuffers {
  WCHAR format[kEventTextCch] = {};
  WCHAR name[kEventTextCch] = {};
  WCHAR text[kEventTextCch] = {};
};

void WriteRemovalEvent(Call& call, DWORD dwInactiveHours, EventBuffers& buf,
                       SERVEREVENTREC& event) {
  DWORD capacity = kEventTextCch;
  DWORD error = 0;
  if (!GetResourceStringByID(kInactiveClientMessageID, buf.format, &capacity, &error)) {
    port::StringCchCopyW(buf.format, kEventTextCch, kInactiveClientFormat);
  } else if (!TakesNameThenNumber(buf.format)) {
    // The loaded text is used as a format: only one that takes a name and
    // then a number is safe to use.
    call.Info("Message format does not take a name and a number. Using the built-in text.");
    port::StringCchCopyW(buf.format, kEventTextCch, kInactiveClientFormat);
  }
  // A text that does not fit is cut to kEventTextCch - 1 and terminated.
  port::StringCchPrintfW(buf.text, kEventTextCch, buf.format, buf.name,
                         static_cast<DWORD>(dwInactiveHours / kHoursPerDay));
  event.tTime = port::CurrentTime();
  event.dwEventType = kEventTypeInactiveClient;
  event.strMessage = buf.text;
  WriteToServerEventLog(&event);
}

}  // namespace
}  // namespace roster

extern "C" {

ROSTER_API RemoveInactiveClients(DWORD dwInactiveHours,
                                 PFNREMOVECLIENTCALLBACK pfnRemoveClientCallback,
                                 uintptr_t pvContext) {
  using namespace roster;
  EventBuffers buf;
  SERVEREVENTREC event{};
  return RunExport(Frame("RemoveInactiveClients"), [&](Call& call) {
    DWORD count = 0;
    DWORD error = 0;
    if (!DBGetClientRecordCount(&count, &error)) {
      return call.FailDb("GetClientRecordCount failed. Error = (%lu)", error);
    }
    Snapshot snapshot;
    // No records: the last position wraps to 4294967295, as the database
    // library has always been asked.
    if (!snapshot.Take(count - 1, &error)) {
      return call.FailDb("DBGetClientRecordRange failed. Error = (%lu)", error);
    }
    for (const CLIENTTABLEREC& rec : snapshot) {
      if ((rec.caInfo.dwClientType & CT_CONSOLE_SERVER) != 0) continue;
      const double age = AgeInSeconds(rec.caInfo.stLastConnection);
      if (age < 0) {
        call.Info("Server time Less then clients Last connection time");
        continue;
      }
      call.Info("Server time More  then clients Last connection time");
      if (AgeInHours(age) <= dwInactiveHours) continue;

      char guid[CLIENT_GUID_CB + 1] = {};
      std::memcpy(guid, rec.caInfo.szClientGUID, CLIENT_GUID_CB);
      error = 0;
      if (!DBDeleteClientRecord(guid, &error)) {
        call.Info("DBDeleteClientRecord failed ");
        call.TraceF(kTraceInfo, "%s", guid);
      }
      if (pfnRemoveClientCallback != nullptr) {
        call.Info("Calling pfnRemoveClientCallback");
        if (!pfnRemoveClientCallback(pvContext, &rec)) {
          call.Info("pfnRemoveClientCallback failed ");
        }
      }
      // The stored name may fill its field without a terminator.
      std::memcpy(buf.name, rec.caInfo.wszComputerName, sizeof(WCHAR) * (kEventTextCch - 1));
      buf.name[kEventTextCch - 1] = 0;
      call.Info("Client Inactive hence Removed: ");
      call.TraceWideText(kTraceInfo, buf.name);
      WriteRemovalEvent(call, dwInactiveHours, buf, event);
    }
    return call.Done();
  });
}

}  // extern "C"
