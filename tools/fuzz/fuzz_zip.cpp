// The zip reader over arbitrary bytes, through memory and through a caller's source.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_env.h"
#include "sdk_zip.h"

namespace {

// Read cursor over the borrowed input, shared by seekMem and readMem. Both keep pos within
// 0..size: the seek refuses targets outside it, and the read advances by no more than what is
// left.
struct Mem {
  const uint8_t *data;
  size_t size;
  long pos;
};
int seekMem(void *user, long offset, int origin) {
  auto *m = static_cast<Mem *>(user);
  long target = origin == 1 ? m->pos + offset : offset;
  // A target equal to size is allowed; the next read then returns 0.
  if (target < 0 || target > static_cast<long>(m->size)) return -1;
  m->pos = target;
  return 0;
}
int readMem(void *user, void *buffer, int count) {
  auto *m = static_cast<Mem *>(user);
  long left = static_cast<long>(m->size) - m->pos;
  // With size 100, pos 90 and count 64, this gives 10.
  long n = count < left ? count : left;
  if (n <= 0) return 0;
  std::memcpy(buffer, m->data + m->pos, static_cast<size_t>(n));
  m->pos += n;
  return static_cast<int>(n);
}

// Takes over the archive and closes it; null, from an open that failed, is ignored.
void exercise(ZipArchive *a) {
  if (!a) return;
  int count = 0;
  const char *const *names = zip_get_names(a, &count);
  for (int i = 0; i < count; ++i) {
    const void *data = nullptr;
    uint32_t size = 0;
    if (zip_read(a, names[i], &data, &size) == 0 && size) {
      // Reading the last byte lets a memory checker catch a size larger than the block; volatile
      // keeps the read from being optimised away.
      volatile uint8_t sink = static_cast<const uint8_t *>(data)[size - 1];
      (void)sink;
    }
  }
  zip_get_root_dir(a);
  std::vector<uint8_t> buffer(1 << 16);
  int entries = zip_get_count(a);
  // The cap bounds the time spent on one input.
  for (int i = 0; i < entries && i < 64; ++i) {
    ZipEntryInfo info;
    zip_get_entry_info(a, i, &info);
    zip_unzip(a, i, buffer.data(), static_cast<uint32_t>(buffer.size()));
  }
  zip_close(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzenv::setUp("middleware-memory-max-size = 65536\n");
  exercise(zip_open(data, static_cast<uint32_t>(size), nullptr, zip_inflate_raw));
  Mem mem{data, size, 0};
  ZipSource source{&mem, static_cast<uint32_t>(size), seekMem, readMem};
  exercise(zip_openWithFile(&source, nullptr, zip_inflate_raw));
  // Unpacking writes below the private directory only.
  zip_file_save_to_flash(data, static_cast<int>(size), "out");
  fuzzenv::removeTree("out");
  return 0;
}
