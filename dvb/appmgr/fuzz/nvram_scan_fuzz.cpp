// libFuzzer target over the start-up scan of the application NVRAM: the input fills a region
// of 8 sectors of 256 bytes (the rest erased), which is scanned; every record found must read
// back with its CRC and no name may be counted twice. Then a record is stored that needs the
// input's last byte in sectors, moving records when the free space is split; the records
// found before must all still be there, and the free space must match what is stored.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_nvram.h"
#include "appmgr_fuzz_stubs.h"

namespace {

struct Found {
  std::string name;
  uint32_t crc;
};

std::vector<Found> walk() {
  std::vector<Found> found;
  char name[APP_NVRAM_NAME_ROOM];
  for (uint8_t *p = AppManagerNvram_getByAppId(nullptr, APP_NVRAM_TYPE_APP, name); p;
       p = AppManagerNvram_getByAppId(p, APP_NVRAM_TYPE_APP, name)) {
    for (const Found &f : found)
      if (strcasecmp(f.name.c_str(), name) == 0) std::abort();
    uint32_t crc = 0;
    int length = 0;
    uint8_t *at = AppManagerNvram_openFile(name, APP_NVRAM_TYPE_APP, &crc, &length);
    if (at != p) std::abort();
    std::vector<uint8_t> data(size_t(length - APP_NVRAM_HEAD_SIZE) + 1);
    int got = AppManagerNvram_read2(at, data.data(), int(data.size()));
    if (got != length - APP_NVRAM_HEAD_SIZE || sdk_crc32_update(0, data.data(), unsigned(got)) != crc) std::abort();
    AppManagerNvram_close(at);
    found.push_back({name, crc});
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const int L = fuzz_sectorLength, N = 8;
  fuzz_region.assign(size_t(N * L), 0xFF);
  std::memcpy(fuzz_region.data(), data, std::min(size, fuzz_region.size()));
  AppManagerNvram_init(1);
  std::vector<Found> before = walk();
  int sectors = size > 0 ? 1 + data[size - 1] % N : 1;
  for (const Found &f : before)
    if (strcasecmp(f.name.c_str(), "fuzz-new-record") == 0) sectors = 0;
  int reserved = 0;
  uint8_t *at = sectors > 0 ? AppManagerNvram_getNvram(sectors * L - APP_NVRAM_HEAD_SIZE, &reserved) : nullptr;
  if (at != nullptr) {
    std::vector<uint8_t> record(size_t(reserved), 0);
    std::vector<uint8_t> payload(size_t(reserved - APP_NVRAM_HEAD_SIZE), 0x5A);
    uint32_t crc = sdk_crc32_update(0, payload.data(), unsigned(payload.size()));
    uint32_t length = uint32_t(payload.size());
    record[0] = APP_NVRAM_TYPE_APP;
    for (int i = 0; i < 4; ++i) record[1 + i] = uint8_t(crc >> (24 - 8 * i)), record[5 + i] = uint8_t(length >> (24 - 8 * i));
    std::memcpy(&record[10], "fuzz-new-record", 16);
    std::memcpy(&record[APP_NVRAM_HEAD_SIZE], payload.data(), payload.size());
    if (AppManagerNvram_openAddress(at, reserved) != at) std::abort();
    for (int off = 0; off < reserved; off += L)
      if (AppManagerNvram_write(at, record.data() + off, L) != L) std::abort();
    AppManagerNvram_close(at);
  }
  std::vector<Found> after = walk();
  int used = 0;
  for (const Found &f : after) {
    uint32_t crc = 0;
    int length = 0;
    uint8_t *p = AppManagerNvram_openFile(f.name.c_str(), APP_NVRAM_TYPE_APP, &crc, &length);
    used += (length + L - 1) / L;
    AppManagerNvram_close(p);
  }
  if (AppManagerNvram_getFreeSpace() != (N - used) * L) std::abort();
  for (const Found &b : before) {
    bool kept = false;
    for (const Found &a : after) kept = kept || (a.name == b.name && a.crc == b.crc);
    if (!kept && b.name != "fuzz-new-record") std::abort();
  }
  AppManagerNvram_init(-1);
  return 0;
}
