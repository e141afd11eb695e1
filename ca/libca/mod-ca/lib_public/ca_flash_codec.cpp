// The stored form of the CA flash store's public block: 33,976 bytes, little-endian, each
// field at its offset, with the CRC-32/MPEG-2 of bytes 8 to the end at offset 0; and the check
// of its mail-area list once read back.
#include <cstring>
#include <vector>

#include "ca_flash.h"
#include "ca_internal.h"

static_assert(sizeof(CAFlashPublicBlock) == CA_FLASH_PUBLIC_SIZE);

namespace {

void put32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
void put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

extern "C" uint32_t CAFlashPublicBlock_encode(const CAFlashPublicBlock *b, uint8_t *out) {
  std::memset(out, 0, CA_FLASH_PUBLIC_SIZE);
  put32(out + 4, b->reserved);
  put32(out + 8, b->blockCount);
  put32(out + 12, b->blockSize);
  for (int i = 0; i < CA_FLASH_BLOCKS; ++i) {
    put32(out + 16 + 4 * i, static_cast<uint32_t>(b->users[i]));
    put32(out + 144 + 4 * i, static_cast<uint32_t>(b->ids[i]));
  }
  for (int i = 0; i < CA_SMC_CHECKS; ++i) {
    put16(out + 272 + 8 * i, b->smcChecks[i].used);
    put32(out + 276 + 8 * i, static_cast<uint32_t>(b->smcChecks[i].caType));
  }
  put32(out + 536, static_cast<uint32_t>(b->forcedCaType));
  std::memcpy(out + 629, b->upgradeSerial, sizeof b->upgradeSerial);
  out[661] = b->upgradeStatus;
  std::memcpy(out + 662, b->upgradeTime, sizeof b->upgradeTime);
  std::memcpy(out + 760, b->mail, sizeof b->mail);
  for (int i = 0; i < CA_FLASH_MAIL_AREAS; ++i) {
    put32(out + 33528 + 12 * i, b->mailAreas[i].size);
    put32(out + 33532 + 12 * i, b->mailAreas[i].offset);
    put32(out + 33536 + 12 * i, b->mailAreas[i].user);
  }
  const uint32_t crc = CAManager_crc32(out + 8, CA_FLASH_PUBLIC_SIZE - 8);
  put32(out, crc);
  return crc;
}

extern "C" int CAFlashPublicBlock_decode(const uint8_t *in, CAFlashPublicBlock *b) {
  std::memset(b, 0, sizeof *b);
  b->crc = get32(in);
  b->reserved = get32(in + 4);
  b->blockCount = get32(in + 8);
  b->blockSize = get32(in + 12);
  for (int i = 0; i < CA_FLASH_BLOCKS; ++i) {
    b->users[i] = static_cast<int32_t>(get32(in + 16 + 4 * i));
    b->ids[i] = static_cast<int32_t>(get32(in + 144 + 4 * i));
  }
  for (int i = 0; i < CA_SMC_CHECKS; ++i) {
    b->smcChecks[i].used = get16(in + 272 + 8 * i);
    b->smcChecks[i].caType = static_cast<int32_t>(get32(in + 276 + 8 * i));
  }
  b->forcedCaType = static_cast<int32_t>(get32(in + 536));
  std::memcpy(b->upgradeSerial, in + 629, sizeof b->upgradeSerial);
  b->upgradeSerial[sizeof b->upgradeSerial - 1] = 0;
  b->upgradeStatus = in[661];
  std::memcpy(b->upgradeTime, in + 662, sizeof b->upgradeTime);
  b->upgradeTime[sizeof b->upgradeTime - 1] = 0;
  std::memcpy(b->mail, in + 760, sizeof b->mail);
  for (int i = 0; i < CA_FLASH_MAIL_AREAS; ++i) {
    b->mailAreas[i].size = get32(in + 33528 + 12 * i);
    b->mailAreas[i].offset = get32(in + 33532 + 12 * i);
    b->mailAreas[i].user = get32(in + 33536 + 12 * i);
  }
  return b->crc == CAManager_crc32(in + 8, CA_FLASH_PUBLIC_SIZE - 8);
}

extern "C" int CAFlashPublicBlock_load(const uint8_t *in, uint32_t blockCount, uint32_t blockSize,
                                       CAFlashPublicBlock *block) {
  std::vector<uint8_t> image(in, in + CA_FLASH_PUBLIC_SIZE);
  put32(image.data() + 8, blockCount);
  put32(image.data() + 12, blockSize);
  return CAFlashPublicBlock_decode(image.data(), block);
}

// The mail areas as they were handed out: one after another from offset 0, inside the mail
// area. A stored list that is not (a block with a valid CRC but a broken list) loses the areas
// from the first bad one on, so that no address points outside the mail area.
extern "C" void CAFlashPublicBlock_checkMailAreas(CAFlashPublicBlock *block) {
  CAFlashPublicBlock &p = *block;
  uint32_t total = 0;
  for (int i = 0; i < CA_FLASH_MAIL_AREAS; ++i) {
    CaMailArea &a = p.mailAreas[i];
    if (a.size == 0) continue;
    if (a.offset != total || a.size > TAVRIX_CAM_FLASH_MAIL_SIZE_MAX - total) {
      CA_LOG(3, "[MODCA][BASEFLASH][CAM][Flash] mail area %d (offset:%u, size:%u) dropped\n", i, a.offset, a.size);
      for (int k = i; k < CA_FLASH_MAIL_AREAS; ++k) p.mailAreas[k] = CaMailArea{};
      return;
    }
    total += a.size;
  }
}

