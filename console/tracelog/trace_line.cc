/*
 * Builds one bounded line: both append methods split their text into units, a UTF-8 sequence or an
 * escape, and PutUnit copies each whole or marks the line cut. After a cut, appends do nothing.
 * Finish comes once and last, and its view points into the builder's own buffer.
 */
#include "console/tracelog/trace_line.h"

#include <cstring>

namespace tracelog {

namespace {

// The bytes of the UTF-8 sequence that starts text[0]; 1 for a stray byte.
size_t SequenceLength(std::string_view text) {
  unsigned char c = static_cast<unsigned char>(text[0]);
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // Stops at the end of the text or at a non-continuation byte, so a broken sequence counts only
  // the bytes it has.
  size_t k = 1;
  while (k < n && k < text.size() && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) ++k;
  return k;
}

bool NeedsEscape(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

void LineBuilder::PutUnit(const char* unit, size_t bytes) {
  if (cut_) return;
  if (len_ + bytes > kMaxBody) {
    MarkCut();
    return;
  }
  std::memcpy(buf_ + len_, unit, bytes);
  len_ += bytes;
  // Units may still fill the body up to 8191 bytes, but a later cut falls back to safe_, at most
  // 8180, leaving room for the 11-byte mark.
  if (len_ <= kCutBody) safe_ = len_;
}

void LineBuilder::MarkCut() {
  if (cut_) return;
  cut_ = true;
  len_ = safe_;
}

void LineBuilder::Append(std::string_view text) {
  while (!text.empty() && !cut_) {
    size_t n = SequenceLength(text);
    PutUnit(text.data(), n);
    text.remove_prefix(n);
  }
}

void LineBuilder::AppendEscaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  while (!text.empty() && !cut_) {
    unsigned char c = static_cast<unsigned char>(text[0]);
    if (!NeedsEscape(c)) {
      size_t n = SequenceLength(text);
      PutUnit(text.data(), n);
      text.remove_prefix(n);
      continue;
    }
    char esc[4] = {'\\', 0, 0, 0};
    size_t escLen = 2;
    switch (c) {
      case '\n':
        esc[1] = 'n';
        break;
      case '\r':
        esc[1] = 'r';
        break;
      case '\t':
        esc[1] = 't';
        break;
      default:
        esc[1] = 'x';
        esc[2] = kHex[c >> 4];
        esc[3] = kHex[c & 0xF];
        escLen = 4;
    }
    PutUnit(esc, escLen);
    text.remove_prefix(1);
  }
}

std::string_view LineBuilder::Finish() {
  if (cut_) {
    std::memcpy(buf_ + len_, kTruncatedMark.data(), kTruncatedMark.size());
    len_ += kTruncatedMark.size();
  }
  // Fits either way: 8180 + 11 + 1 when cut, 8191 + 1 when not, both 8192.
  buf_[len_++] = '\n';
  return std::string_view(buf_, len_);
}

}  // namespace tracelog
