// Field-by-field access to a compressed record file: each field is one record of the store,
// little-endian. The reader is the one bounded reader of the saved files: once a field is
// missing every later read gives 0 and ok() stays false, so a short or damaged record never
// reads past the file or leaves a caller's field half written.
#ifndef DVB_RECORD_IO_H
#define DVB_RECORD_IO_H

#include <cstdint>
#include <cstring>

#include "compress_file.h"

namespace dvbrecord {

class Writer {
 public:
  explicit Writer(CompressFile *file) : file_(file) {}
  void bytes(const void *data, int n) {
    if (ok_ && n > 0) ok_ = compress_file_write(file_, data, n) == n;
  }
  void u8(uint32_t v) {
    const uint8_t b = static_cast<uint8_t>(v);
    bytes(&b, 1);
  }
  void u16(uint32_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    bytes(b, 2);
  }
  void u32(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    bytes(b, 4);
  }
  // A text in a zero-padded field of n bytes, at most n - 1 characters kept.
  void text(const char *t, int n) {
    char field[256] = {};
    if (t) std::memcpy(field, t, strnlen(t, static_cast<size_t>(n - 1)));
    bytes(field, n);
  }
  bool ok() const { return ok_; }

 private:
  CompressFile *file_;
  bool ok_ = true;
};

class Reader {
 public:
  explicit Reader(CompressFile *file) : file_(file) {}
  bool bytes(void *out, int n) {
    if (ok_ && n > 0) ok_ = compress_file_read(file_, out, n) == n;
    if (!ok_ && n > 0) std::memset(out, 0, static_cast<size_t>(n));
    return ok_;
  }
  uint8_t u8() {
    uint8_t b = 0;
    bytes(&b, 1);
    return b;
  }
  uint16_t u16() {
    uint8_t b[2] = {};
    bytes(b, 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
  }
  uint32_t u32() {
    uint8_t b[4] = {};
    bytes(b, 4);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
  }
  // A zero-padded text field of n bytes into `out` (n bytes), always terminated.
  void text(char *out, int n) {
    bytes(out, n);
    out[n - 1] = '\0';
  }
  // Reads `count` entries of `width` bytes, keeping the first `capacity` in `out` (entries of
  // a damaged record beyond the capacity are read past).
  template <typename T>
  void list(T *out, int count, int capacity) {
    for (int i = 0; i < count; ++i) {
      uint8_t b[sizeof(T)] = {};
      bytes(b, sizeof(T));
      T v = 0;
      for (size_t k = 0; k < sizeof(T); ++k) v = static_cast<T>(v | static_cast<T>(b[k]) << (8 * k));
      if (i < capacity) out[i] = v;
    }
  }
  bool ok() const { return ok_; }

 private:
  CompressFile *file_;
  bool ok_ = true;
};

}  // namespace dvbrecord

#endif
