// The bounded reader every parser of broadcast bytes in the DVB core and its modules goes
// through (sections, descriptors, files): big-endian fields from [data, data + size), where a
// read past the end fails (ok() turns false, the read gives 0 and nothing more is read), so a
// length field that claims more than is left cannot make the parser read outside the bytes;
// sub() hands out a reader over the next n bytes, cut to what is left. C++ only.
#ifndef DVB_BYTE_READER_H
#define DVB_BYTE_READER_H

#include <cstddef>
#include <cstdint>

namespace dvbread {

// Reads big-endian fields from [data, data + size). A read past the end fails (ok() turns
// false and the read gives 0), so a length field that claims more than is left cannot make
// the parser read outside the bytes; sub() hands out a reader over the next n bytes, cut to
// what is left.
class Reader {
 public:
  Reader(const uint8_t *data, size_t size) : data_(data), size_(data ? size : 0) {}
  size_t left() const { return size_ - at_; }
  bool ok() const { return ok_; }
  bool empty() const { return at_ >= size_; }
  const uint8_t *here() const { return data_ + at_; }
  bool has(size_t n) const { return n <= left(); }
  uint32_t u8() { return take(1); }
  uint32_t u16() { return take(2); }
  uint32_t u24() { return take(3); }
  uint32_t u32() { return take(4); }
  void skip(size_t n) {
    if (!has(n)) {
      ok_ = false;
      at_ = size_;
      return;
    }
    at_ += n;
  }
  // The next n bytes (fewer when fewer are left; `cut` tells), consumed.
  Reader sub(size_t n, bool *cut = nullptr) {
    const size_t take = n <= left() ? n : left();
    if (cut) *cut = take != n;
    Reader r(data_ + at_, take);
    at_ += take;
    return r;
  }

 private:
  uint32_t take(size_t n) {
    if (!has(n)) {
      ok_ = false;
      at_ = size_;
      return 0;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | data_[at_ + i];
    at_ += n;
    return v;
  }
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace dvbread

#endif
