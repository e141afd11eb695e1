// The A/B banks of the upgradable regions and the boot selection record.
#include "upg_banks.h"

#include <cstring>

#include "loader_log.h"
#include "tavrix_porting.h"
#include "upg_bootsel.h"
#include "upg_flash.h"

#define BANKS_TAG "[LOADER][APP_LOADER][UpgBanks]"

namespace {

struct Region {
  uint8_t *base = nullptr;
  int count = 0;
  int size = 0;
  size_t length() const { return static_cast<size_t>(count) * static_cast<size_t>(size); }
};

bool regionOf(int kind, Region *out) {
  void *base = nullptr;
  if (tavrix_porting_nvram_info(&base, &out->count, &out->size, kind) != 0 || base == nullptr || out->count <= 0 ||
      out->size <= 0)
    return false;
  out->base = static_cast<uint8_t *>(base);
  return true;
}

uint32_t crc32Of(const uint8_t *data, size_t n) { return UpgBoot_crc32(data, static_cast<uint32_t>(n)); }

}  // namespace

int UpgBanks_writeImage(const uint8_t *image, const UpgImage &parsed, const char *version) {
  UpgBootSelection current;
  UpgBoot_readSelection(&current);
  // Every region checked before anything is erased.
  Region regions[UPG_BOOTSEL_TYPES] = {};
  bool written[UPG_BOOTSEL_TYPES] = {};
  for (const UpgSubFile &sub : parsed.subFiles) {
    const int t = sub.fileType - 1;
    const bool known = t >= 0 && t < UPG_BOOTSEL_TYPES;
    if (!known || written[t] || !regionOf(UpgBoot_bankKind(sub.fileType, 1 - static_cast<int>(current.entry[t].bank)), &regions[t]) ||
        sub.length > regions[t].length()) {
      LOADER_LOG(7, BANKS_TAG " sub-file %u (type %u, %u bytes) has no bank that takes it\n", sub.index, sub.fileType,
                 sub.length);
      return kUpgNoRoom;
    }
    written[t] = true;
  }
  UpgBootSelection next = current;
  for (const UpgSubFile &sub : parsed.subFiles) {
    const int t = sub.fileType - 1;
    const Region &r = regions[t];
    const int length = static_cast<int>(sub.length);
    if (UPGFlash_DataErase_app(r.base, static_cast<int>(r.length()), r.size) != 0 ||
        UPGFlash_DataBurn_app(r.base, image + sub.dataOffset, length, r.size) != 0)
      return kUpgWriteFailed;
    const uint32_t crc = crc32Of(image + sub.dataOffset, sub.length);
    if (!UpgBoot_bankHolds(UpgBoot_bankKind(sub.fileType, 1 - static_cast<int>(current.entry[t].bank)), sub.length, crc)) {
      LOADER_LOG(7, BANKS_TAG " sub-file %u read back differs: not committed\n", sub.index);
      return kUpgWriteFailed;
    }
    next.entry[t] = UpgBootEntry{1u - current.entry[t].bank, sub.length, crc};
  }
  // The commit: the slot not taken (or the older one) gets the next sequence.
  Region record;
  if (!regionOf(UPG_BOOTSEL_KIND, &record) || record.length() < 2 * UPG_BOOTSEL_SLOT_STRIDE) return kUpgWriteFailed;
  next.sequence = current.sequence + 1;
  std::memset(next.version, 0, sizeof next.version);
  if (version) std::strncpy(next.version, version, sizeof next.version - 1);
  const int slot = current.slot == 0 ? 1 : 0;
  uint8_t bytes[UPG_BOOTSEL_SLOT_SIZE];
  UpgBoot_encodeSlot(&next, bytes);
  uint8_t *at = record.base + slot * UPG_BOOTSEL_SLOT_STRIDE;
  if (UPGFlash_DataErase_app(at, UPG_BOOTSEL_SLOT_SIZE, record.size) != 0 ||
      UPGFlash_DataBurn_app(at, bytes, UPG_BOOTSEL_SLOT_SIZE, record.size) != 0)
    return kUpgWriteFailed;
  LOADER_LOG(7, BANKS_TAG " committed sequence %u in slot %d\n", next.sequence, slot);
  return kUpgOk;
}
