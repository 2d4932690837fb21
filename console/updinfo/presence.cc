// The answer for one path, kept under an inotify watch on every folder of
// the path: a change of the entry that the path goes on with in any of
// them (created, removed, renamed, attributes), a folder itself moved or
// removed, or a full event queue drops it. It is kept only for an absolute
// path without symbolic links, ".", ".." or empty components (a link's
// target could change without an event on the path), and for a second at
// most, so that what inotify does not report (a mount over a folder) counts
// within a second. Without inotify every call asks the file system.
//
// Whether inotify has anything to say is itself a read of its descriptor;
// a poll through an io_uring (poll_ring.h) answers "nothing" from memory,
// for the thread that armed it. Other threads, and kernels without
// io_uring, read the descriptor on every call.
#include "console/updinfo/presence.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "console/updinfo/poll_ring.h"

namespace updinfo {

namespace {

constexpr uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kWatchGone =
    IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

// A child must not read the inotify instance it shares with its parent:
// the parent would miss the events the child takes.
unsigned g_forks = 0;

int Probe(const std::string& file) { return ::access(file.c_str(), F_OK) == 0 ? 0 : errno; }

time_t CoarseSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now.tv_sec;
}

struct Folder {
  int wd;
  std::string next;  // the entry in this folder that the path goes on with
};

// The folders of `file` with the entry each leads to; false for a path
// whose answer is not kept.
bool FoldersOf(const std::string& file, std::vector<std::pair<std::string, std::string>>* out) {
  if (file.size() < 2 || file[0] != '/' || file.back() == '/') return false;
  size_t start = 1;
  while (start <= file.size()) {
    size_t end = file.find('/', start);
    if (end == std::string::npos) end = file.size();
    const std::string name = file.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") return false;
    out->emplace_back(start == 1 ? "/" : file.substr(0, start - 1), name);
    // Every prefix but the file itself must be a folder, not a link.
    struct stat st;
    if (::lstat(file.substr(0, end).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
    start = end + 1;
  }
  return true;
}

class Presence {
 public:
  // Held across fork, so that a child never starts with it taken.
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

  int Ask(const std::string& file) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0 &&
        (file_ != file || forks_ != g_forks || CoarseSeconds() != armedAt_ || Stale())) {
      Drop();
    }
    if (fd_ < 0 && !Arm(file)) return Probe(file);
    return answer_;
  }

 private:
  // The watch comes first: a change after it is reported, so an answer
  // taken after it is current until an event says otherwise.
  bool Arm(const std::string& file) {
    std::vector<std::pair<std::string, std::string>> folders;
    if (!FoldersOf(file, &folders)) return false;
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    for (const auto& [folder, next] : folders) {
      const int wd = inotify_add_watch(fd_, folder.c_str(), kFolderEvents);
      if (wd < 0) {
        Drop();
        return false;
      }
      folders_.push_back(Folder{wd, next});
    }
    ring_.Arm(fd_);  // without it, Stale() reads the descriptor
    file_ = file;
    forks_ = g_forks;
    armedAt_ = CoarseSeconds();
    answer_ = Probe(file);
    return true;
  }

  // Whether the answer may have changed: nothing when the poll has not
  // fired; otherwise the events tell, and the poll is armed again.
  bool Stale() {
    if (ring_.ArmedHere() && !ring_.Fired()) return false;
    if (Changed()) return true;
    if (ring_.ArmedHere()) ring_.Arm(fd_);
    return false;
  }

  // Whether an event since the last look may change the answer. Events on
  // other entries of a folder are read and passed over.
  bool Changed() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno != EAGAIN;
      if (n == 0) return true;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & kWatchGone) != 0) return true;
        for (const Folder& folder : folders_) {
          if (folder.wd != event->wd) continue;
          // No name: the folder's own attributes changed.
          if (event->len == 0 || folder.next == event->name) return true;
        }
      }
    }
  }

  void Drop() {
    ring_.Close();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    folders_.clear();
    file_.clear();
  }

  std::mutex mutex_;
  int fd_ = -1;  // guarded by mutex_, as all below
  PollRing ring_;
  std::vector<Folder> folders_;
  std::string file_;
  unsigned forks_ = 0;
  time_t armedAt_ = 0;
  int answer_ = 0;
};

Presence* ThePresence() {
  // Never destroyed: a summary may run from a static destructor elsewhere.
  static Presence* presence = [] {
    auto* made = new Presence;
    pthread_atfork([] { ThePresence()->Lock(); }, [] { ThePresence()->Unlock(); },
                   [] {
                     ++g_forks;
                     ThePresence()->Unlock();
                   });
    return made;
  }();
  return presence;
}

}  // namespace

int FilePresence(const std::string& hostFile) { return ThePresence()->Ask(hostFile); }

}  // namespace updinfo
