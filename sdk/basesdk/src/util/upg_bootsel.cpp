// The boot selection record (format in upg_bootsel.h): its codec and the reader that picks the
// current banks, shared by the upgrade writer and the simulator's boot step.
#include "upg_bootsel.h"

#include <zlib.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "sdk_print.h"
#include "tavrix_porting.h"

namespace {

struct BankKinds {
  int fileType;
  const char *name;
  int kinds[2];
};
// File types 1 boot, 2 system, 3 rootffs, 4 appsoft, 5 skin, 6 loader: primary and twin kinds.
constexpr BankKinds kBankKinds[UPG_BOOTSEL_TYPES] = {
    {1, "boot", {7, 24}},    {2, "system", {10, 14}}, {3, "rootffs", {9, 13}},
    {4, "appsoft", {11, 15}}, {5, "skin", {1, 23}},    {6, "loader", {8, 25}},
};

struct Region {
  uint8_t *base = nullptr;
  size_t length = 0;
};

// Writes to out on success alone. The count is widened before multiplying so that a large region
// does not overflow int.
bool regionOf(int kind, Region *out) {
  void *base = nullptr;
  int count = 0, size = 0;
  if (tavrix_porting_nvram_info(&base, &count, &size, kind) != 0 || base == nullptr || count <= 0 || size <= 0)
    return false;
  out->base = static_cast<uint8_t *>(base);
  out->length = static_cast<size_t>(count) * static_cast<size_t>(size);
  return true;
}

// Stores the low byte first whatever the host's byte order: 0x11223344 becomes 44 33 22 11. get32
// is the inverse.
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

bool selectionHolds(const UpgBootSelection &s) {
  for (int t = 0; t < UPG_BOOTSEL_TYPES; ++t) {
    const UpgBootEntry &e = s.entry[t];
    if (e.length == 0) continue;  // nothing written to this type: its bank is taken as it is
    // Entries are indexed from 0 but file types start at 1, hence t + 1. One bank that fails its
    // check rejects the whole selection.
    if (!UpgBoot_bankHolds(UpgBoot_bankKind(t + 1, static_cast<int>(e.bank)), e.length, e.crc32)) return false;
  }
  return true;
}

// A short read counts as an invalid slot, just like a bad magic or checksum.
bool readSlot(const Region &record, int slot, UpgBootSelection *out) {
  uint8_t bytes[UPG_BOOTSEL_SLOT_SIZE];
  if (tavrix_porting_nvram_read(record.base + slot * UPG_BOOTSEL_SLOT_STRIDE, bytes, UPG_BOOTSEL_SLOT_SIZE) !=
      UPG_BOOTSEL_SLOT_SIZE)
    return false;
  return UpgBoot_decodeSlot(bytes, out) == 1;
}

}  // namespace

extern "C" {

// The bank is tested before it indexes kinds, so an unknown type or a bank other than 0 and 1
// yields UPG_BOOTSEL_NO_KIND.
int UpgBoot_bankKind(int fileType, int bank) {
  for (const BankKinds &row : kBankKinds)
    if (row.fileType == fileType && (bank == 0 || bank == 1)) return row.kinds[bank];
  return UPG_BOOTSEL_NO_KIND;
}

const char *UpgBoot_typeName(int fileType) {
  for (const BankKinds &row : kBankKinds)
    if (row.fileType == fileType) return row.name;
  return "";
}

uint32_t UpgBoot_crc32(const void *data, uint32_t length) {
  return static_cast<uint32_t>(crc32(0L, static_cast<const Bytef *>(data), length));
}

int UpgBoot_bankHolds(int kind, uint32_t length, uint32_t crc) {
  Region region;
  // Refusing lengths beyond the region keeps every read in the loop below inside it.
  if (!regionOf(kind, &region) || length > region.length) return 0;
  // Read through the porting layer in 64 KiB pieces, as flash is read. The piece is on the heap:
  // callers run on threads with small stacks.
  constexpr uint32_t kPiece = 65536;
  std::vector<uint8_t> piece(kPiece);
  uLong running = crc32(0L, Z_NULL, 0);
  for (uint32_t done = 0; done < length;) {
    // A length of 150000 is read as 65536, 65536 and 18928 bytes. The running value carries over,
    // so the result equals one CRC over the whole range.
    const uint32_t n = length - done < kPiece ? length - done : kPiece;
    if (tavrix_porting_nvram_read(region.base + done, piece.data(), static_cast<int>(n)) != static_cast<int>(n)) return 0;
    running = crc32(running, piece.data(), n);
    done += n;
  }
  return static_cast<uint32_t>(running) == crc ? 1 : 0;
}

// Layout: magic at 0, sequence at 4, six 12-byte entries from 8 to 79, version text at 80, CRC-32
// at 272. The offsets must stay in step with UpgBoot_decodeSlot.
void UpgBoot_encodeSlot(const UpgBootSelection *s, uint8_t out[UPG_BOOTSEL_SLOT_SIZE]) {
  std::memset(out, 0, UPG_BOOTSEL_SLOT_SIZE);
  std::memcpy(out, "BSEL", 4);
  put32(out + 4, s->sequence);
  for (int t = 0; t < UPG_BOOTSEL_TYPES; ++t) {
    put32(out + 8 + 12 * t, s->entry[t].bank);
    put32(out + 12 + 12 * t, s->entry[t].length);
    put32(out + 16 + 12 * t, s->entry[t].crc32);
  }
  // The last version byte is not copied and stays zero from the memset, so the stored text is
  // always terminated.
  std::memcpy(out + 80, s->version, UPG_BOOTSEL_VERSION_SIZE - 1);
  // Has to come last, because it covers the 272 bytes written above.
  put32(out + 272, UpgBoot_crc32(out, 272));
}

int UpgBoot_decodeSlot(const uint8_t in[UPG_BOOTSEL_SLOT_SIZE], UpgBootSelection *s) {
  // Both checks run before *s is touched, so a refused slot leaves the caller's structure
  // unchanged.
  if (std::memcmp(in, "BSEL", 4) != 0 || get32(in + 272) != UpgBoot_crc32(in, 272)) return 0;
  *s = UpgBootSelection{};
  s->sequence = get32(in + 4);
  for (int t = 0; t < UPG_BOOTSEL_TYPES; ++t) {
    // Masking to one bit keeps the bank a valid index for UpgBoot_bankKind.
    s->entry[t].bank = get32(in + 8 + 12 * t) & 1u;
    s->entry[t].length = get32(in + 12 + 12 * t);
    s->entry[t].crc32 = get32(in + 16 + 12 * t);
  }
  std::memcpy(s->version, in + 80, UPG_BOOTSEL_VERSION_SIZE - 1);
  s->version[UPG_BOOTSEL_VERSION_SIZE - 1] = '\0';
  return 1;
}

// Every path returns 0, so the caller learns the outcome from selection->slot: 0 or 1 for the slot
// taken, -1 with an otherwise default selection when neither was usable.
int UpgBoot_readSelection(UpgBootSelection *selection) {
  *selection = UpgBootSelection{};
  selection->slot = -1;
  Region record;
  if (!regionOf(UPG_BOOTSEL_KIND, &record) || record.length < 2 * UPG_BOOTSEL_SLOT_STRIDE) return 0;
  UpgBootSelection slots[2];
  bool valid[2];
  for (int i = 0; i < 2; ++i) valid[i] = readSlot(record, i, &slots[i]);
  // Sequences 7 and 8 make slot 1 the newer one; equal sequences favour slot 0. With one valid
  // slot, that one goes first.
  const int newer = (valid[0] && valid[1]) ? (slots[1].sequence > slots[0].sequence ? 1 : 0) : (valid[1] ? 1 : 0);
  // The older slot is the fallback: it is tried when the newer one names a bank whose contents
  // fail the check.
  for (int i : {newer, 1 - newer}) {
    if (!valid[i]) continue;
    if (!selectionHolds(slots[i])) {
      sdk_printf("[SDK][UpgBoot] slot %d names a bank that does not hold its CRC-32: not taken\n", i);
      continue;
    }
    *selection = slots[i];
    // The assignment above replaces the whole structure, slot number included, so this has to
    // follow it.
    selection->slot = i;
    return 0;
  }
  return 0;
}

}  // extern "C"
