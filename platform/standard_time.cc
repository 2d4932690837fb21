// A summary converts a time stamp per client, and glibc's mktime looks at
// the zone again and takes a global lock on every call. A thread therefore
// keeps intervals of local fields (counted as UTC seconds) over which
// mktime with tm_isdst 0 answers "fields minus one offset", each found
// from the zone's transitions around one answer of mktime:
//
// - The transitions are where localtime_r's offset or daylight flag
//   changes, looked for every six hours and then to the second. No two
//   transitions of a zone are less than six hours apart (tzdata's closest,
//   from 1970 on, are a week apart).
// - mktime's first guess is the fields minus the offset of its previous
//   call, at most two days off; it then moves to the offset it finds
//   there. Fields whose answer lies more than kMargin inside a span
//   between two transitions therefore get that span's offset.
// - In a span of summer time, mktime with tm_isdst 0 steps from there by
//   kStride (both ways, nearest first) to the first standard time it finds
//   and takes that offset. A summer span is kept only when the spans on
//   both sides are standard time with the offset mktime gave, and each is
//   at least a stride long, so any first step out lands in one of them.
//
// Fields mktime would answer otherwise (near a transition) are kept as an
// interval that always asks mktime. The intervals hold while TZ reads the
// same, and for a second at most, so a replaced zone file counts within a
// second of mktime noticing it. Finding an interval costs about two
// thousand localtime_r calls; a thread finds at most kFindsPerSecond a
// second and asks mktime for the rest (time stamps spread over many years).
#include "platform/standard_time.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace port {
namespace {

constexpr int64_t kStep = 6 * 3600;
constexpr int64_t kReach = 250 * 86400;  // how far a span is followed each way
constexpr int64_t kMargin = 3 * 86400;
constexpr int64_t kStride = 601200;  // glibc's mktime
constexpr int kFindsPerSecond = 64;

struct Zone {
  int64_t offset;
  bool dst;
  bool ok;
};

// The offset is what the local fields, counted as UTC, stand ahead of t,
// not tm_gmtoff: in a zone that counts leap seconds ("right/") each leap
// second then ends a span as a transition does.
Zone ZoneAt(int64_t t) {
  const auto at = static_cast<time_t>(t);
  tm fields{};
  if (localtime_r(&at, &fields) == nullptr) return {0, false, false};
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(fields.tm_year + 1900);
  local.wMonth = static_cast<WORD>(fields.tm_mon + 1);
  local.wDay = static_cast<WORD>(fields.tm_mday);
  local.wHour = static_cast<WORD>(fields.tm_hour);
  local.wMinute = static_cast<WORD>(fields.tm_min);
  local.wSecond = static_cast<WORD>(fields.tm_sec);
  return {FieldsAsUtcSeconds(local) - t, fields.tm_isdst > 0, true};
}

bool Same(const Zone& a, const Zone& b) {
  return a.ok && b.ok && a.offset == b.offset && a.dst == b.dst;
}

// The last second, walking from `from` by `direction` (+1 or -1) for at
// most `reach`, with the zone as at `from`; `changed` when a transition
// ends the walk before `reach`.
struct Edge {
  int64_t last;
  bool changed;
};

Edge Walk(int64_t from, int64_t direction, int64_t reach) {
  const Zone here = ZoneAt(from);
  int64_t same = from;
  for (int64_t distance = kStep; distance <= reach; distance += kStep) {
    int64_t other = from + direction * distance;
    if (Same(ZoneAt(other), here)) {
      same = other;
      continue;
    }
    while (other - same > 1 || same - other > 1) {
      const int64_t middle = same + (other - same) / 2;
      (Same(ZoneAt(middle), here) ? same : other) = middle;
    }
    return {same, true};
  }
  return {same, false};
}

bool Mktime(const SYSTEMTIME& time, int64_t* value) {
  tm local{};
  local.tm_year = static_cast<int>(time.wYear) - 1900;
  local.tm_mon = static_cast<int>(time.wMonth) - 1;
  local.tm_mday = time.wDay;
  local.tm_hour = time.wHour;
  local.tm_min = time.wMinute;
  local.tm_sec = time.wSecond;
  local.tm_isdst = 0;
  const time_t t = mktime(&local);
  // -1 is also 1969-12-31 23:59:59 UTC, outside every caller's range.
  if (t == static_cast<time_t>(-1)) return false;
  *value = static_cast<int64_t>(t);
  return true;
}

struct Interval {
  int64_t first;  // local fields, both ends included
  int64_t last;
  int64_t offset;
  bool known;  // false: ask mktime
};

// The interval around `key` whose answer mktime gave as `key - offset`.
Interval IntervalAround(int64_t key, int64_t offset) {
  const int64_t t = key - offset;
  const Zone here = ZoneAt(t);
  const Edge before = Walk(t, -1, kReach);
  const Edge after = Walk(t, +1, kReach);
  const Interval inner{before.last + here.offset + kMargin, after.last + here.offset - kMargin,
                       offset, true};
  bool known = here.ok && inner.first <= key && key <= inner.last;
  if (known && !here.dst) known = offset == here.offset;
  if (known && here.dst) {
    const Zone standardBefore = ZoneAt(before.last - 1);
    const Zone standardAfter = ZoneAt(after.last + 1);
    known = before.changed && after.changed && standardBefore.ok && !standardBefore.dst &&
            standardBefore.offset == offset && standardAfter.ok && !standardAfter.dst &&
            standardAfter.offset == offset && !Walk(before.last - 1, -1, kStride + kStep).changed &&
            !Walk(after.last + 1, +1, kStride + kStep).changed;
  }
  if (known) return inner;
  // Near a transition: ask mktime up to where the next span's interval
  // may begin.
  if (key < inner.first) return {key - 2 * kMargin, inner.first - 1, 0, false};
  if (key > inner.last) return {inner.last + 1, key + 2 * kMargin, 0, false};
  return {inner.first, inner.last, 0, false};
}

class Intervals {
 public:
  // An interval that holds `key`, one with a known offset first.
  const Interval* Find(int64_t key) {
    Refresh();
    if (!usable_ || count_ == 0) return nullptr;
    if (Holds(entries_[last_], key) && entries_[last_].known) return &entries_[last_];
    const Interval* ask = nullptr;
    for (size_t i = 0; i < count_; ++i) {
      if (!Holds(entries_[i], key)) continue;
      if (entries_[i].known) {
        last_ = i;
        return &entries_[i];
      }
      ask = &entries_[i];
    }
    return ask;
  }
  // Whether another interval may be looked for within this second.
  bool MayFind() {
    if (!usable_ || finds_ == kFindsPerSecond) return false;
    ++finds_;
    return true;
  }
  void Add(const Interval& interval) {
    if (count_ < kEntries) {
      last_ = count_++;
    } else {
      last_ = next_;
      next_ = (next_ + 1) % kEntries;
    }
    entries_[last_] = interval;
  }

 private:
  static constexpr size_t kEntries = 32;
  static bool Holds(const Interval& at, int64_t key) { return at.first <= key && key <= at.last; }

  void Refresh() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const char* tz = std::getenv("TZ");
    const size_t length = tz == nullptr ? 0 : std::strlen(tz);
    const bool sameZone = (tz == nullptr) == !hasZone_ && length < sizeof(zone_) &&
                          (tz == nullptr || std::memcmp(zone_, tz, length + 1) == 0);
    if (sameZone && now.tv_sec == second_) return;
    count_ = next_ = last_ = 0;
    finds_ = 0;
    second_ = now.tv_sec;
    hasZone_ = tz != nullptr;
    usable_ = length < sizeof(zone_);
    if (usable_ && tz != nullptr) std::memcpy(zone_, tz, length + 1);
  }

  Interval entries_[kEntries] = {};
  size_t count_ = 0;
  size_t next_ = 0;  // the entry replaced next once all are taken
  size_t last_ = 0;  // the entry found last, looked at first
  int finds_ = 0;    // intervals looked for within this second
  char zone_[256] = {};
  bool hasZone_ = false;
  bool usable_ = false;
  time_t second_ = -1;
};

thread_local Intervals t_intervals;

}  // namespace

bool StandardTimeToSeconds(const SYSTEMTIME& time, int64_t fields, int64_t* value) {
  // mktime looks for the answer with seconds above 59 cut to 59 and adds
  // the rest afterwards: the interval is looked up with the cut fields.
  const int64_t key = fields - (time.wSecond > 59 ? time.wSecond - 59 : 0);
  const Interval* at = t_intervals.Find(key);
  if (at != nullptr && at->known) {
    *value = fields - at->offset;
    return true;
  }
  const bool found = at != nullptr;
  if (!Mktime(time, value)) return false;
  // mktime has read TZ now: localtime_r, which does not, sees the same zone.
  if (!found && t_intervals.MayFind()) t_intervals.Add(IntervalAround(key, fields - *value));
  return true;
}

}  // namespace port
