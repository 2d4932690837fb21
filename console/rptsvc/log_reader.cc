#include "console/rptsvc/log_reader.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "console/rptsvc/event_log.h"
#include "console/rptsvc/log_file.h"
#include "platform/port.h"

namespace rptsvc {
namespace {

// The files of the log as they stood at one moment: taken under the current
// log's shared lock, so that no writer is part-way through a line or a
// rotation. Each file is read up to the size it had then; what writers add
// later is not seen, and a rotated file keeps its contents.
struct Snapshot {
  Fd files[kKeptGenerations + 1];
  off_t sizes[kKeptGenerations + 1] = {};
  int count = 0;
};

DWORD TakeSnapshot(Snapshot* s) {
  std::string path;
  if (DWORD error = EventLogPath(&path)) return error;
  struct stat st;
  const DWORD error = LockCurrentLog(path, O_RDONLY, LOCK_SH, false, &s->files[0], &st, nullptr);
  if (error != 0 && error != port::kErrorFileNotFound) return error;
  s->sizes[0] = error == 0 ? st.st_size : 0;
  s->count = 1;
  for (int g = 1; g <= kKeptGenerations; ++g) {
    Fd fd;
    const DWORD e = OpenLogFile(GenerationPath(path, g), O_RDONLY, &fd, &st);
    if (e == port::kErrorFileNotFound) break;
    if (e != 0) return e;
    s->files[g] = std::move(fd);
    s->sizes[g] = st.st_size;
    s->count = g + 1;
  }
  if (s->files[0].get() >= 0) ::flock(s->files[0].get(), LOCK_UN);
  return 0;
}

// pread of up to n bytes at `at`; fewer only at the end of the file.
DWORD ReadAt(int fd, char* into, size_t n, off_t at, size_t* got, ReadCounters* counters) {
  *got = 0;
  while (*got < n) {
    const ssize_t r = ::pread(fd, into + *got, n - *got, at + static_cast<off_t>(*got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno == EIO ? port::kErrorReadFault : ErrnoError();
    if (r == 0) break;
    *got += static_cast<size_t>(r);
  }
  if (counters != nullptr) counters->bytesRead += *got;
  return 0;
}

void NoteHeld(ReadCounters* counters, size_t bytes) {
  if (counters != nullptr) counters->mostBuffered = std::max(counters->mostBuffered, bytes);
}

// One file's lines from its end to its start.
class BackwardLines {
 public:
  BackwardLines(int fd, off_t size, ReadCounters* counters)
      : fd_(fd), filePos_(size), counters_(counters) {}

  // The next line without its line feed, valid until the next call; *more
  // is false at the file's start.
  DWORD Next(std::string_view* line, bool* more) {
    buf_.resize(keep_);  // drops the line handed out last
    for (;;) {
      // buf_ is empty or ends with the line feed of the line to hand out.
      const size_t nl = buf_.size() >= 2 ? buf_.rfind('\n', buf_.size() - 2) : std::string::npos;
      if (nl != std::string::npos || (filePos_ == 0 && !buf_.empty())) {
        const size_t from = nl == std::string::npos ? 0 : nl + 1;
        *line = std::string_view(buf_).substr(from, buf_.size() - 1 - from);
        keep_ = from;
        *more = true;
        return 0;
      }
      if (filePos_ == 0) {
        *more = false;
        return 0;
      }
      if (buf_.size() > kMaxLineBytes) {  // too long for an entry: passed over
        buf_.clear();
        skipping_ = true;
      }
      if (DWORD error = ReadBlock()) return error;
    }
  }

 private:
  // Puts the block before filePos_ in front of buf_; while skipping (the
  // end of a line not ended, or a line too long), only from the block's
  // last line feed on.
  DWORD ReadBlock() {
    const size_t n = static_cast<size_t>(std::min<off_t>(filePos_, kReadBlockBytes));
    block_.resize(kReadBlockBytes);
    size_t got = 0;
    if (DWORD error =
            ReadAt(fd_, block_.data(), n, filePos_ - static_cast<off_t>(n), &got, counters_)) {
      return error;
    }
    filePos_ -= static_cast<off_t>(n);
    if (skipping_) {
      // A file cut back since it was measured reads short: what is missing
      // was its end, passed over anyway.
      const size_t last = std::string_view(block_.data(), got).rfind('\n');
      if (last != std::string_view::npos) {
        buf_.assign(block_.data(), last + 1);
        skipping_ = false;
      }
    } else {
      if (got != n) return port::kErrorReadFault;
      buf_.insert(0, block_.data(), n);
    }
    keep_ = buf_.size();
    NoteHeld(counters_, buf_.capacity() + block_.capacity());
    return 0;
  }

  int fd_;
  off_t filePos_;
  ReadCounters* counters_;
  std::string buf_;
  std::string block_;
  size_t keep_ = 0;
  bool skipping_ = true;  // the file's last bytes may be a line not ended
};

// One file's lines from its start to its end.
class ForwardLines {
 public:
  ForwardLines(int fd, off_t size, ReadCounters* counters)
      : fd_(fd), size_(size), counters_(counters) {}

  DWORD Next(std::string_view* line, bool* more) {
    for (;;) {
      const size_t nl = buf_.find('\n', begin_);
      if (nl != std::string::npos) {
        const size_t from = begin_;
        begin_ = nl + 1;
        if (skipping_) {
          skipping_ = false;
          continue;
        }
        *line = std::string_view(buf_).substr(from, nl - from);
        *more = true;
        return 0;
      }
      if (pos_ >= size_) {  // what is left is a line not ended
        *more = false;
        return 0;
      }
      buf_.erase(0, begin_);
      begin_ = 0;
      if (skipping_ || buf_.size() >= kMaxLineBytes) {  // too long for an entry
        buf_.clear();
        skipping_ = true;
      }
      const size_t n = static_cast<size_t>(std::min<off_t>(size_ - pos_, kReadBlockBytes));
      const size_t had = buf_.size();
      buf_.resize(had + n);
      size_t got = 0;
      if (DWORD error = ReadAt(fd_, buf_.data() + had, n, pos_, &got, counters_)) return error;
      buf_.resize(had + got);
      pos_ = got == n ? pos_ + static_cast<off_t>(n) : size_;  // cut back since measured
      NoteHeld(counters_, buf_.capacity());
    }
  }

 private:
  int fd_;
  off_t size_;
  ReadCounters* counters_;
  off_t pos_ = 0;
  std::string buf_;
  size_t begin_ = 0;
  bool skipping_ = false;
};

template <typename Lines>
DWORD Walk(int fd, off_t size, const EntrySink& sink, ReadCounters* counters, bool* stopped) {
  Lines lines(fd, size, counters);
  for (;;) {
    std::string_view line;
    bool more = false;
    if (DWORD error = lines.Next(&line, &more)) return error;
    if (!more) return 0;
    if (std::optional<EventEntry> entry = DecodeEntry(line)) {
      if (!sink(*entry)) {
        *stopped = true;
        return 0;
      }
    }
  }
}

}  // namespace

DWORD ReadNewestFirst(const EntrySink& sink, ReadCounters* counters) {
  Snapshot s;
  if (DWORD error = TakeSnapshot(&s)) return error;
  bool stopped = false;
  for (int g = 0; g < s.count && !stopped; ++g) {
    if (s.files[g].get() < 0) continue;
    if (DWORD error = Walk<BackwardLines>(s.files[g].get(), s.sizes[g], sink, counters, &stopped)) {
      return error;
    }
  }
  return 0;
}

DWORD ReadOldestFirst(const EntrySink& sink, ReadCounters* counters) {
  Snapshot s;
  if (DWORD error = TakeSnapshot(&s)) return error;
  bool stopped = false;
  for (int g = s.count - 1; g >= 0 && !stopped; --g) {
    if (s.files[g].get() < 0) continue;
    if (DWORD error = Walk<ForwardLines>(s.files[g].get(), s.sizes[g], sink, counters, &stopped)) {
      return error;
    }
  }
  return 0;
}

}  // namespace rptsvc
