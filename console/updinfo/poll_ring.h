// One poll on a descriptor through an io_uring whose completion queue is
// memory shared with the kernel: whether the descriptor has become
// readable since the poll was armed is a load, not a system call.
//
// The completion is posted by task work of the thread that armed the
// poll, which runs before that thread returns to user space from any
// entry into the kernel: an event caused by that thread's own system call
// is visible at once. Another thread may see it late, so only the arming
// thread may trust Fired() (ArmedHere()); and an event another thread or
// process causes reaches the arming thread at its next entry into the
// kernel, microseconds later (README.md says what that gives up).
#ifndef ROSTER_CONSOLE_UPDINFO_POLL_RING_H_
#define ROSTER_CONSOLE_UPDINFO_POLL_RING_H_

#include <cstddef>
#include <cstdint>

namespace updinfo {

class PollRing {
 public:
  PollRing() = default;
  ~PollRing() { Close(); }
  PollRing(const PollRing&) = delete;
  PollRing& operator=(const PollRing&) = delete;

  // Sets the ring up and arms one poll for input on `fd`; false when the
  // kernel offers no io_uring (then nothing is kept).
  bool Arm(int fd);
  // Whether the poll has completed (the descriptor became readable, or the
  // poll ended otherwise).
  bool Fired() const;
  bool ArmedHere() const { return open_ && armer_ == ThisThread(); }
  bool open() const { return open_; }
  void Close();

 private:
  int ring_ = -1;
  void* sq_ = nullptr;
  size_t sqBytes_ = 0;
  void* cq_ = nullptr;
  size_t cqBytes_ = 0;
  void* sqes_ = nullptr;
  size_t sqesBytes_ = 0;
  const unsigned* cqHead_ = nullptr;
  const unsigned* cqTail_ = nullptr;
  // Never reused, unlike a pthread_t: a poll armed by a thread that has
  // ended is never taken for one armed here.
  static uint64_t ThisThread();
  uint64_t armer_ = 0;
  bool open_ = false;
};

}  // namespace updinfo

#endif  // ROSTER_CONSOLE_UPDINFO_POLL_RING_H_
