// The CA flash store's public block as it is read back from NVRAM or "CA_public": any bytes
// decode, and the mail-area list that remains after the check points inside the mail area.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ca_flash.h"

// What the codec needs of the rest of the box: the CRC and the log gate.
extern "C" uint32_t CAManager_crc32(const void *buffer, uint32_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  const auto *p = static_cast<const uint8_t *>(buffer);
  for (uint32_t i = 0; i < length; ++i) {
    crc ^= static_cast<uint32_t>(p[i]) << 24;
    for (int k = 0; k < 8; ++k) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}
extern "C" int sdk_debug_enabled(const char *, int, int *) { return 0; }
extern "C" int sdk_printfAt(const char *, int, const char *, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> image(CA_FLASH_PUBLIC_SIZE, 0);
  std::memcpy(image.data(), data, size < image.size() ? size : image.size());
  auto *block = new CAFlashPublicBlock{};
  CAFlashPublicBlock_load(image.data(), 3, 0x10000, block);
  CAFlashPublicBlock_checkMailAreas(block);
  uint64_t end = 0;
  for (const CaMailArea &a : block->mailAreas) {
    if (a.size == 0) continue;
    if (static_cast<uint64_t>(a.offset) + a.size > TAVRIX_CAM_FLASH_MAIL_SIZE_MAX || a.offset < end) std::abort();
    end = static_cast<uint64_t>(a.offset) + a.size;
  }
  // What is written again reads back the same.
  std::vector<uint8_t> again(CA_FLASH_PUBLIC_SIZE);
  CAFlashPublicBlock_encode(block, again.data());
  auto *back = new CAFlashPublicBlock{};
  if (!CAFlashPublicBlock_decode(again.data(), back) || back->forcedCaType != block->forcedCaType ||
      std::memcmp(back->mailAreas, block->mailAreas, sizeof back->mailAreas) != 0)
    std::abort();
  delete back;
  delete block;
  return 0;
}
