// The bounded reader every byte parser of the media library reads through: a view of bytes
// with checked reads and skips. A read past the end answers false (or an empty view) and
// leaves the cursor where it was, so no length field can steer a parser past its data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bmedia {

class ByteSpan {
 public:
  constexpr ByteSpan() = default;
  constexpr ByteSpan(const uint8_t *data, size_t size) : data_(data), size_(data ? size : 0) {}

  constexpr size_t size() const { return size_; }
  constexpr size_t left() const { return size_ - pos_; }
  constexpr size_t pos() const { return pos_; }
  constexpr bool empty() const { return left() == 0; }
  constexpr const uint8_t *here() const { return data_ + pos_; }

  // The byte `at` positions ahead of the cursor; 0 when it lies past the end.
  constexpr uint8_t peek(size_t at = 0) const { return at < left() ? data_[pos_ + at] : 0; }

  bool skip(size_t n) {
    if (n > left()) return false;
    pos_ += n;
    return true;
  }
  bool u8(uint8_t &out) {
    if (left() < 1) return false;
    out = data_[pos_++];
    return true;
  }
  bool u16(uint16_t &out) {
    if (left() < 2) return false;
    out = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  bool u32(uint32_t &out) {
    if (left() < 4) return false;
    out = (static_cast<uint32_t>(data_[pos_]) << 24) | (static_cast<uint32_t>(data_[pos_ + 1]) << 16) |
          (static_cast<uint32_t>(data_[pos_ + 2]) << 8) | data_[pos_ + 3];
    pos_ += 4;
    return true;
  }
  // The next n bytes as a span of their own (the cursor moves past them), or false when
  // fewer are left.
  bool sub(size_t n, ByteSpan &out) {
    if (n > left()) return false;
    out = ByteSpan(data_ + pos_, n);
    pos_ += n;
    return true;
  }
  // What is left, at most n bytes, as a span of its own (the cursor moves past it).
  ByteSpan take_at_most(size_t n) {
    size_t k = n < left() ? n : left();
    ByteSpan out(data_ + pos_, k);
    pos_ += k;
    return out;
  }

 private:
  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
};

}  // namespace bmedia
