// The one bounded reader of the carousel library's parsers of broadcast bytes: big-endian
// fields read from [begin, end), each read checked against what is left. A read that does not
// fit reads nothing, gives 0 and marks the reader failed; nothing past `end` is ever touched.
#ifndef OC_READER_H
#define OC_READER_H

#include <cstddef>
#include <cstdint>

namespace dsmcc {

class OcReader {
 public:
  OcReader(const uint8_t *begin, const uint8_t *end)
      : at_(begin), end_(begin && end && end >= begin ? end : begin) {}
  size_t left() const { return static_cast<size_t>(end_ - at_); }
  bool has(size_t n) const { return n <= left(); }
  bool ok() const { return ok_; }
  const uint8_t *here() const { return at_; }
  uint32_t u8() { return take(1); }
  uint32_t u16() { return take(2); }
  uint32_t u32() { return take(4); }
  // Skips n bytes; false (and failed) when fewer are left.
  bool skip(size_t n) {
    if (!has(n)) return fail();
    at_ += n;
    return true;
  }
  // The next n bytes as a reader of their own, consumed; a failed empty reader when fewer are
  // left.
  OcReader sub(size_t n) {
    if (!has(n)) {
      fail();
      OcReader r(at_, at_);
      r.ok_ = false;
      return r;
    }
    OcReader r(at_, at_ + n);
    at_ += n;
    return r;
  }

 private:
  bool fail() {
    ok_ = false;
    at_ = end_;
    return false;
  }
  uint32_t take(size_t n) {
    if (!has(n)) {
      fail();
      return 0;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | at_[i];
    at_ += n;
    return v;
  }
  const uint8_t *at_;
  const uint8_t *end_;
  bool ok_ = true;
};

}  // namespace dsmcc

#endif
