// The server's part of the trends: it keeps a snapshot of the summary's
// counts every few minutes (in the client database, so that every server
// of the console reads the same history), and answers /api/trends.
#ifndef ROSTER_TOOLS_ROSTERCTL_SERVE_TRENDS_H_
#define ROSTER_TOOLS_ROSTERCTL_SERVE_TRENDS_H_

#include <condition_variable>
#include <mutex>
#include <thread>

#include "roster/wintypes.h"

namespace rosterctl::serve {

// Takes a snapshot at once and then every `minutes` until destroyed
// (nothing when `minutes` is 0). A failed snapshot is said on stderr and
// tried again at the next turn.
class TrendRecorder {
 public:
  TrendRecorder(DWORD minutes, DWORD keepDays);
  ~TrendRecorder();
  TrendRecorder(const TrendRecorder&) = delete;
  TrendRecorder& operator=(const TrendRecorder&) = delete;

 private:
  void Loop();
  DWORD minutes_;
  DWORD keepDays_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;  // GUARDED_BY(mu_)
  std::thread thread_;
};

}  // namespace rosterctl::serve

#endif  // ROSTER_TOOLS_ROSTERCTL_SERVE_TRENDS_H_
