// libFuzzer target over the compressed record file. The input's first byte picks the read
// sizes; the rest is the file, served by host-file stubs from memory and read to its end (so
// the block chain check, the decompression of damaged blocks and the bounds of every read are
// exercised). Then the same bytes are cut into records, written, and read back: they must come
// back equal. Seeds: fuzz/compress_file_corpus (files of the tests' writers).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compress_file.h"
#include "dvbcore_heap_stubs.h"
#include "fuzz_stubs.h"

namespace {
const uint8_t *g_data = nullptr;
size_t g_size = 0, g_pos = 0;
std::vector<uint8_t> g_written;
int g_handle = 0;
}  // namespace

extern "C" {
void dvbcore_breakpointAlways(const char *, long, const char *, ...) {}
int64_t sdk_time_getMs(void) { return 0; }
intptr_t sdk_file_open(const char *, const char *) {
  g_pos = 0;
  return reinterpret_cast<intptr_t>(&g_handle);
}
int sdk_file_close(intptr_t) { return 0; }
int sdk_file_flush(intptr_t) { return 0; }
int64_t sdk_file_size(intptr_t) { return static_cast<int64_t>(g_size); }
int sdk_file_read(intptr_t, void *buffer, int count) {
  const size_t n = std::min(g_size - g_pos, static_cast<size_t>(count));
  std::memcpy(buffer, g_data + g_pos, n);
  g_pos += n;
  return static_cast<int>(n);
}
int sdk_file_host_path(const char *name, int, char *out, int size) {
  std::snprintf(out, static_cast<size_t>(size), "/fuzz/%s", name);
  return 1;
}
int sdk_file_replace(const char *, int, const void *data, int length, int) {
  g_written.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + length);
  return 0;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t sizes = data[0];
  g_data = data + 1;
  g_size = size - 1;
  if (CompressFile *f = compress_file_open("dvb_service", "r", 1, 1)) {
    std::vector<uint8_t> buffer(COMPRESS_FILE_RECORD_CAPACITY + 1);
    const int steps[] = {1 + (sizes & 7), 1 + (sizes >> 3), 2048, 2049, 32};
    for (int i = 0; i < 100000; ++i) {
      const int n = steps[i % 5];
      if (compress_file_read(f, buffer.data(), n) == n) continue;
      if (compress_file_read(f, buffer.data(), 1) != 1) break;  // 0 for one byte: the end
    }
    compress_file_close(f);
  }

  // The same bytes as records of 1 to 2,047 bytes (lengths from the selector), round trip.
  std::vector<std::pair<size_t, size_t>> records;
  CompressFile *w = compress_file_open("dvb_service", "w", 1, 1);
  if (w == nullptr) abort();
  for (size_t pos = 0; pos < g_size;) {
    const size_t n = std::min<size_t>(g_size - pos, 1 + (static_cast<size_t>(sizes) * 37 + pos) % 2047);
    if (compress_file_write(w, g_data + pos, static_cast<int>(n)) != static_cast<int>(n)) abort();
    records.emplace_back(pos, n);
    pos += n;
  }
  if (compress_file_close(w) != 1) abort();
  if (records.empty()) return 0;
  const std::vector<uint8_t> file = g_written;
  g_data = file.data();
  g_size = file.size();
  CompressFile *r = compress_file_open("dvb_service", "r", 1, 1);
  if (r == nullptr) abort();
  std::vector<uint8_t> buffer(COMPRESS_FILE_RECORD_CAPACITY);
  for (const auto &[pos, n] : records) {
    if (compress_file_read(r, buffer.data(), static_cast<int>(n)) != static_cast<int>(n)) abort();
    if (std::memcmp(buffer.data(), data + 1 + pos, n) != 0) abort();
  }
  if (compress_file_read(r, buffer.data(), 1) != 0) abort();
  compress_file_close(r);
  return 0;
}
