/*
 * Submits one poll request to a one-entry io_uring and then detects its completion by comparing
 * two counters in mapped memory. Arm() builds the ring, maps it, queues the poll and records the
 * calling thread, while Fired() reads only what Arm() mapped. Arm() begins with Close(), so the
 * same object can be armed repeatedly, and a setup that fails midway is undone by Close() too.
 */
#include "console/updinfo/poll_ring.h"

#include <linux/io_uring.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace updinfo {

namespace {

void* Map(int ring, size_t bytes, off_t offset) {
  void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, offset);
  return at == MAP_FAILED ? nullptr : at;
}

template <typename T>
T* At(void* base, unsigned offset) {
  return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

}  // namespace

// Ids start at 1, so the initial armer_ of 0 matches no thread.
uint64_t PollRing::ThisThread() {
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t id = next.fetch_add(1, std::memory_order_relaxed);
  return id;
}

bool PollRing::Arm(int fd) {
  Close();
  io_uring_params params;
  std::memset(&params, 0, sizeof params);
  ring_ = static_cast<int>(syscall(__NR_io_uring_setup, 1, &params));
  if (ring_ < 0) return false;
  open_ = true;  // from here on Close() undoes what was set up
  sqBytes_ = params.sq_off.array + params.sq_entries * sizeof(unsigned);
  cqBytes_ = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
  const bool single = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
  // One mapping then holds both rings, so it must span the larger of the two.
  if (single) sqBytes_ = cqBytes_ = std::max(sqBytes_, cqBytes_);
  sq_ = Map(ring_, sqBytes_, IORING_OFF_SQ_RING);
  if (sq_ == nullptr) return Close(), false;
  if (single) {
    cq_ = sq_;
  } else {
    cq_ = Map(ring_, cqBytes_, IORING_OFF_CQ_RING);
    if (cq_ == nullptr) return Close(), false;
  }
  sqesBytes_ = params.sq_entries * sizeof(io_uring_sqe);
  sqes_ = Map(ring_, sqesBytes_, IORING_OFF_SQES);
  if (sqes_ == nullptr) return Close(), false;
  cqHead_ = At<unsigned>(cq_, params.cq_off.head);
  cqTail_ = At<unsigned>(cq_, params.cq_off.tail);

  unsigned* sqTail = At<unsigned>(sq_, params.sq_off.tail);
  const unsigned mask = *At<unsigned>(sq_, params.sq_off.ring_mask);
  const unsigned tail = *sqTail;
  const unsigned index = tail & mask;
  auto* sqe = static_cast<io_uring_sqe*>(sqes_) + index;
  std::memset(sqe, 0, sizeof *sqe);
  sqe->opcode = IORING_OP_POLL_ADD;
  sqe->fd = fd;
  sqe->poll32_events = POLLIN;
  At<unsigned>(sq_, params.sq_off.array)[index] = index;
  // The release store makes the filled entry and its array slot visible to the kernel before the
  // new tail.
  __atomic_store_n(sqTail, tail + 1, __ATOMIC_RELEASE);
  if (syscall(__NR_io_uring_enter, ring_, 1, 0, 0, nullptr, 0) != 1) return Close(), false;
  armer_ = ThisThread();
  return true;
}

bool PollRing::Fired() const {
  // The head is never advanced here, so a completion keeps this true until the ring is closed or
  // armed again.
  return __atomic_load_n(cqTail_, __ATOMIC_ACQUIRE) != __atomic_load_n(cqHead_, __ATOMIC_RELAXED);
}

// Closing the ring cancels the poll and lets go of the descriptor.
void PollRing::Close() {
  if (sqes_ != nullptr) munmap(sqes_, sqesBytes_);
  // With a shared mapping cq_ equals sq_, and it must be unmapped only once.
  if (cq_ != nullptr && cq_ != sq_) munmap(cq_, cqBytes_);
  if (sq_ != nullptr) munmap(sq_, sqBytes_);
  if (ring_ >= 0) ::close(ring_);
  ring_ = -1;
  sq_ = cq_ = sqes_ = nullptr;
  cqHead_ = cqTail_ = nullptr;
  open_ = false;
}

}  // namespace updinfo
