// libFuzzer target over the "category_info" reader: whatever the record file holds, the read
// keeps at most six languages per category, names of at most 31 characters and languages of at
// most three, and the lookups answer from what was kept. The compressed record file is served
// from the input, one field per read, as the real file gives them back.
#include <cstdint>
#include <cstring>
#include <string>

#include "../../dvbcore/fuzz/fuzz_stubs.h"
#include "compress_file.h"
#include "dvb_siservice.h"

namespace {
const uint8_t *g_data = nullptr;
size_t g_left = 0;
CompressFile g_file{};
}  // namespace

extern "C" {
CompressFile *compress_file_open(const char *, const char *mode, int, int) {
  return mode && std::strchr(mode, 'r') && g_left ? &g_file : nullptr;
}
int compress_file_read(CompressFile *, void *out, int length) {
  if (length <= 0 || static_cast<size_t>(length) > g_left) return 0;
  std::memcpy(out, g_data, static_cast<size_t>(length));
  g_data += length;
  g_left -= static_cast<size_t>(length);
  return length;
}
int compress_file_write(CompressFile *, const void *, int length) { return length; }
int compress_file_close(CompressFile *) { return 1; }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  g_data = data;
  g_left = size;
  DvbSiManager si{};
  si.categories = dvbsi_categoriesNew();
  DvbSiManager_readCategoryInfo(&si);
  uint16_t numbers[300];
  const int n = DvbSiManager_getCateorInfo(&si, numbers, 300);
  if (n < 0 || n > 255) __builtin_trap();
  for (int i = 0; i < n; ++i) {
    for (const char *language : {"eng", "chi", "ENG"}) {
      const char *name = nullptr;
      if (DvbSiManager_getCategoryName(&si, numbers[i], language, &name) == 0 && (!name || std::strlen(name) > 31))
        __builtin_trap();
    }
    if (DvbSiManager_obtainCateorML(&si, numbers[i], "zzz", 3, "x", 1) > 0 &&
        DvbSiManager_obtainCateorML(&si, numbers[i], "ZZZ", 3, "y", 1) != 0)
      __builtin_trap();
  }
  dvbsi_categoriesFree(si.categories);
  return 0;
}
