// A fuzz input's bytes as the records of a compressed record file: cut into records of 1 to
// 600 bytes at places `cut` picks, so that a reader meets its fields across record ends.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "compress_file.h"

inline void fuzz_putRecordFile(const char *name, const uint8_t *bytes, size_t n, uint8_t cut, int crcRequest) {
  CompressFile *f = compress_file_open(name, "w", 1, crcRequest);
  if (!f) abort();
  for (size_t at = 0; at < n;) {
    const size_t piece = std::min<size_t>(n - at, 1 + (cut * 31u + at) % 600);
    compress_file_write(f, bytes + at, static_cast<int>(piece));
    at += piece;
  }
  if (compress_file_close(f) != 1) abort();
}
