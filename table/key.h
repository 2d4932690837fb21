// The key of the IP- and name-keyed operations: one algorithm serves both
// twins, and the key decides which record field it looks at.
#ifndef ROSTER_TABLE_KEY_H_
#define ROSTER_TABLE_KEY_H_

#include <cstddef>
#include <cstring>

#include "frame/compare.h"
#include "frame/packed_text.h"
#include "roster/record.h"

namespace roster {

// A record's computer name, copied out of the packed record.
inline PackedText StoredName(const CAINFO& agent) {
  return PackedText::At(agent, offsetof(CAINFO, wszComputerName));
}

class TableKey {
 public:
  static TableKey Ip(DWORD ip) { return TableKey(ip, nullptr, true); }
  static TableKey Name(const WCHAR* name) { return TableKey(0, name, false); }

  bool is_ip() const { return isIp_; }
  DWORD ip() const { return ip_; }
  const WCHAR* name() const { return name_; }

  // A name key needs a name; an IP key is any value.
  bool present() const { return isIp_ || name_ != nullptr; }

  // The record carries this key: the exact IP, or the computer name folding
  // only A-Z. A stored name not terminated within its field matches nothing.
  bool Matches(const CAINFO& agent) const {
    if (isIp_) return StoredIp(agent) == ip_;
    return EqualFoldingAsciiCase(name_, StoredName(agent).units, CLIENT_NAME_CCH);
  }

  // The in-buffer of a set may go in under this key: the IP inside the
  // record or agent part agrees with the argument; a name must not be empty
  // (it is not compared with the one inside).
  bool AcceptsForSet(const CAINFO& agent) const {
    return isIp_ ? StoredIp(agent) == ip_ : name_[0] != 0;
  }

  // Through the packed structure: the compiler reads it unaligned.
  static DWORD StoredIp(const CAINFO& agent) { return agent.dwIPAddress; }

 private:
  TableKey(DWORD ip, const WCHAR* name, bool isIp) : ip_(ip), name_(name), isIp_(isIp) {}
  DWORD ip_;
  const WCHAR* name_;
  bool isIp_;
};

}  // namespace roster

#endif  // ROSTER_TABLE_KEY_H_
