// The A/B banks of the upgradable regions and the boot selection record.
#include "upg_banks.h"

#include <cstring>

#include "loader_log.h"
#include "sdk_digest.h"
#include "tavrix_porting.h"
#include "upg_bootsel.h"
#include "upg_flash.h"

#define BANKS_TAG "[LOADER][APP_LOADER][UpgBanks]"

namespace {

struct BankKinds {
  int fileType;
  int kinds[2];
};
// File types 1 boot, 2 system, 3 rootffs, 4 appsoft, 5 skin, 6 loader.
constexpr BankKinds kBankKinds[UPG_BOOTSEL_TYPES] = {
    {1, {7, 24}}, {2, {10, 14}}, {3, {9, 13}}, {4, {11, 15}}, {5, {1, 23}}, {6, {8, 25}},
};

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

uint32_t crc32Of(const uint8_t *data, size_t n) {
  return sdk_crc32_update(0xFFFFFFFFu, data, static_cast<unsigned>(n)) ^ 0xFFFFFFFFu;
}

void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// CRC-32 of a bank's first `length` bytes, read through the porting layer in 64 KiB pieces.
bool bankHolds(int kind, uint32_t length, uint32_t crc) {
  Region region;
  if (!regionOf(kind, &region) || length > region.length()) return false;
  uint8_t piece[65536];
  uint32_t running = 0xFFFFFFFFu;
  for (uint32_t done = 0; done < length;) {
    const uint32_t n = length - done < sizeof piece ? length - done : static_cast<uint32_t>(sizeof piece);
    if (UPGFlash_DataRead_app(region.base + done, piece, static_cast<int>(n)) != 0) return false;
    running = sdk_crc32_update(running, piece, n);
    done += n;
  }
  return (running ^ 0xFFFFFFFFu) == crc;
}

bool selectionHolds(const UpgBootSelection &s) {
  for (int t = 0; t < UPG_BOOTSEL_TYPES; ++t) {
    const UpgBootEntry &e = s.entry[t];
    if (e.length == 0) continue;  // nothing written to this type: its bank is taken as it is
    if (!bankHolds(UpgBoot_bankKind(t + 1, static_cast<int>(e.bank)), e.length, e.crc32)) return false;
  }
  return true;
}

bool readSlot(const Region &record, int slot, UpgBootSelection *out) {
  uint8_t bytes[UPG_BOOTSEL_SLOT_SIZE];
  if (UPGFlash_DataRead_app(record.base + slot * UPG_BOOTSEL_SLOT_STRIDE, bytes, UPG_BOOTSEL_SLOT_SIZE) != 0)
    return false;
  return UpgBoot_decodeSlot(bytes, out) == 1;
}

}  // namespace

extern "C" {

int UpgBoot_bankKind(int fileType, int bank) {
  for (const BankKinds &row : kBankKinds)
    if (row.fileType == fileType && (bank == 0 || bank == 1)) return row.kinds[bank];
  return NVRAM_KIND_UNKNOWN;
}

void UpgBoot_encodeSlot(const UpgBootSelection *s, uint8_t out[UPG_BOOTSEL_SLOT_SIZE]) {
  std::memset(out, 0, UPG_BOOTSEL_SLOT_SIZE);
  std::memcpy(out, "BSEL", 4);
  put32(out + 4, s->sequence);
  for (int t = 0; t < UPG_BOOTSEL_TYPES; ++t) {
    put32(out + 8 + 12 * t, s->entry[t].bank);
    put32(out + 12 + 12 * t, s->entry[t].length);
    put32(out + 16 + 12 * t, s->entry[t].crc32);
  }
  std::memcpy(out + 80, s->version, UPG_BOOTSEL_VERSION_SIZE - 1);
  put32(out + 272, crc32Of(out, 272));
}

int UpgBoot_decodeSlot(const uint8_t in[UPG_BOOTSEL_SLOT_SIZE], UpgBootSelection *s) {
  if (std::memcmp(in, "BSEL", 4) != 0 || get32(in + 272) != crc32Of(in, 272)) return 0;
  *s = UpgBootSelection{};
  s->sequence = get32(in + 4);
  for (int t = 0; t < UPG_BOOTSEL_TYPES; ++t) {
    s->entry[t].bank = get32(in + 8 + 12 * t) & 1u;
    s->entry[t].length = get32(in + 12 + 12 * t);
    s->entry[t].crc32 = get32(in + 16 + 12 * t);
  }
  std::memcpy(s->version, in + 80, UPG_BOOTSEL_VERSION_SIZE - 1);
  s->version[UPG_BOOTSEL_VERSION_SIZE - 1] = '\0';
  return 1;
}

int UpgBoot_readSelection(UpgBootSelection *selection) {
  *selection = UpgBootSelection{};
  selection->slot = -1;
  Region record;
  if (!regionOf(UPG_BOOTSEL_KIND, &record) || record.length() < 2 * UPG_BOOTSEL_SLOT_STRIDE) return 0;
  UpgBootSelection slots[2];
  bool valid[2];
  for (int i = 0; i < 2; ++i) valid[i] = readSlot(record, i, &slots[i]);
  const int newer = (valid[0] && valid[1]) ? (slots[1].sequence > slots[0].sequence ? 1 : 0) : (valid[1] ? 1 : 0);
  for (int i : {newer, 1 - newer}) {
    if (!valid[i]) continue;
    if (selectionHolds(slots[i])) {
      *selection = slots[i];
      selection->slot = i;
      return 0;
    }
    LOADER_LOG(7, BANKS_TAG " slot %d names a bank that does not hold its CRC-32: not taken\n", i);
  }
  return 0;
}

}  // extern "C"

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
    if (!bankHolds(UpgBoot_bankKind(sub.fileType, 1 - static_cast<int>(current.entry[t].bank)), sub.length, crc)) {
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
