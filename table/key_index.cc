#include "table/key_index.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "frame/compare.h"
#include "table/table_file.h"

namespace roster {

// Keys of the records at positions 0 .. covered - 1. A name is kept folded
// (A-Z onto a-z), as the search compares it; a stored name that does not
// end within its field matches no key and is kept as none.
struct KeyIndex {
  using Name = std::optional<std::u16string>;
  std::vector<DWORD> ips;
  std::vector<Name> names;
  std::unordered_map<DWORD, uint32_t> firstByIp;
  std::unordered_map<std::u16string, uint32_t> firstByName;

  size_t covered() const { return ips.size(); }

  static Name NameOf(const CAINFO& agent) {
    const PackedText stored = StoredName(agent);
    for (size_t i = 0; i < CLIENT_NAME_CCH; ++i) {
      if (stored.units[i] == 0) {
        std::u16string folded(stored.units, i);
        for (char16_t& c : folded) c = AsciiToLower(c);
        return folded;
      }
    }
    return std::nullopt;
  }

  // The key as the search compares it with a stored name: a key that does
  // not end within a field's length can equal no stored name.
  static Name NameOfKey(const WCHAR* key) {
    for (size_t i = 0; i < CLIENT_NAME_CCH; ++i) {
      if (key[i] == 0) {
        std::u16string folded(key, i);
        for (char16_t& c : folded) c = AsciiToLower(c);
        return folded;
      }
    }
    return std::nullopt;
  }

  void Append(const CAINFO& agent) {
    const auto at = static_cast<uint32_t>(ips.size());
    const DWORD ip = TableKey::StoredIp(agent);
    ips.push_back(ip);
    firstByIp.emplace(ip, at);  // the first stays
    names.push_back(NameOf(agent));
    if (names.back()) firstByName.emplace(*names.back(), at);
  }

  // The record at `at` now carries other keys.
  void Replace(uint32_t at, const CAINFO& agent) {
    const DWORD ip = TableKey::StoredIp(agent);
    Name name = NameOf(agent);
    if (ips[at] != ip) {
      Forget(firstByIp, ips, ips[at], at);
      ips[at] = ip;
      Learn(firstByIp, ip, at);
    }
    if (names[at] != name) {
      const Name old = std::move(names[at]);
      names[at] = name;
      if (old) Forget(firstByName, names, *old, at);
      if (name) Learn(firstByName, *name, at);
    }
  }

 private:
  template <class Map, class Key>
  static void Learn(Map& first, const Key& key, uint32_t at) {
    auto [it, added] = first.emplace(key, at);
    if (!added && it->second > at) it->second = at;
  }
  // `key` left position `at` (already changed in `keys`): if it was first
  // there, the next position that holds it is first now.
  template <class Map, class Key, class Keys>
  static void Forget(Map& first, const Keys& keys, const Key& key, uint32_t at) {
    auto it = first.find(key);
    if (it == first.end() || it->second != at) return;
    for (size_t i = at + 1; i < keys.size(); ++i) {
      if (keys[i] == key) {
        it->second = static_cast<uint32_t>(i);
        return;
      }
    }
    first.erase(it);
  }
};

namespace {

// One slot: the index of the table used last, and the state it is valid
// for. Locked only to look at or replace the slot, never during I/O.
struct Slot {
  std::mutex mutex;
  std::u16string path;
  TableState state = {};
  std::shared_ptr<KeyIndex> index;
};

Slot& TheSlot() {
  static Slot* slot = [] {
    auto* s = new Slot;  // never destroyed: a call may still run at exit
    // A child made by fork while another thread held the mutex must not
    // inherit it locked; the index itself stays valid in the child (it is
    // checked against the table's state like any other).
    pthread_atfork([] { TheSlot().mutex.lock(); }, [] { TheSlot().mutex.unlock(); },
                   [] { TheSlot().mutex.unlock(); });
    return s;
  }();
  return *slot;
}

bool SameState(const TableState& a, const TableState& b) {
  return a.file == b.file && a.lock.instance == b.lock.instance &&
         a.lock.generation == b.lock.generation;
}

}  // namespace

bool TableIndexEnabled() {
  const char* setting = std::getenv("ROSTER_TABLE_INDEX");
  return setting == nullptr || (std::strcmp(setting, "off") != 0 && std::strcmp(setting, "0") != 0);
}

IndexUse::IndexUse(const WCHAR* path, const port::FileStamp* stamp, int fd,
                   const port::LockCounter& counter, bool writer)
    : writer_(writer) {
  if (counter.instance == 0 || !TableIndexEnabled()) return;
  if (stamp != nullptr) {
    state_.file = *stamp;
  } else if (port::StampOf(fd, &state_.file) != 0) {
    return;
  }
  state_.lock = counter;
  path_ = path;
  usable_ = true;
  // A writer's index is the one made before its own raise of the counter.
  TableState wanted = state_;
  if (writer_) --wanted.lock.generation;
  Slot& slot = TheSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (slot.index == nullptr || slot.path != path_ || !SameState(slot.state, wanted)) {
    slot.index.reset();
    return;
  }
  // A writer changes its index: it takes it out of the slot and puts it
  // back only when all its writes are done.
  index_ = writer_ ? std::move(slot.index) : slot.index;
}

IndexUse::~IndexUse() = default;

IndexUse::Answer IndexUse::Find(const TableKey& key, DWORD count, int32_t* position,
                                bool shortFileEnds) const {
  if (index_ == nullptr || count > static_cast<DWORD>(INT32_MAX)) return Answer::kUnknown;
  const KeyIndex& index = *index_;
  std::optional<uint32_t> first;
  if (key.is_ip()) {
    const auto it = index.firstByIp.find(key.ip());
    if (it != index.firstByIp.end()) first = it->second;
  } else if (const KeyIndex::Name name = KeyIndex::NameOfKey(key.name())) {
    const auto it = index.firstByName.find(*name);
    if (it != index.firstByName.end()) first = it->second;
  }
  if (first && *first < count) {
    *position = static_cast<int32_t>(*first);
    return Answer::kFound;
  }
  // Every counted record is covered (and read whole), or the file ends
  // right behind the covered ones: the scan reaches the end without it.
  const size_t covered = index.covered();
  if (count <= covered ||
      (shortFileEnds && state_.file.size == RecordOffset(static_cast<int64_t>(covered)))) {
    return Answer::kAbsent;
  }
  return Answer::kUnknown;
}

void IndexUse::Scanned(int64_t position, const CAINFO& agent) {
  if (!usable_) return;
  if (position == 0) {
    fresh_ = std::make_shared<KeyIndex>();
    scanning_ = true;
  }
  if (!scanning_ || fresh_ == nullptr || static_cast<int64_t>(fresh_->covered()) != position) {
    scanning_ = false;
    return;
  }
  fresh_->Append(agent);
}

void IndexUse::ScanDone() {
  if (!usable_) return;
  if (!scanning_) {
    // A scan that read no record at all still tells an empty table.
    fresh_ = std::make_shared<KeyIndex>();
  }
  scanning_ = false;
  index_ = std::move(fresh_);
  if (writer_) return;  // kept up to date by its writes, put back by Commit
  Slot& slot = TheSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.path = path_;
  slot.state = state_;
  slot.index = index_;
}

void IndexUse::Wrote(int64_t position, const CAINFO* agent) {
  if (index_ == nullptr) return;
  KeyIndex& index = *index_;  // a writer's own copy
  const auto covered = static_cast<int64_t>(index.covered());
  if (position < covered) {
    if (agent != nullptr) index.Replace(static_cast<uint32_t>(position), *agent);
  } else if (position == covered && agent != nullptr && covered < INT32_MAX) {
    index.Append(*agent);
  }
  // Beyond the covered records: they stay unknown, as before.
}

void IndexUse::Commit(int fd) {
  if (!usable_ || !writer_ || index_ == nullptr) return;
  TableState now = state_;
  if (port::StampOf(fd, &now.file) != 0) return;
  Slot& slot = TheSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.path = path_;
  slot.state = now;
  slot.index = std::move(index_);
}

void IndexUse::Distrust() {
  index_.reset();
  Slot& slot = TheSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.index.reset();
}

}  // namespace roster
