// The A/B banks of the upgradable regions and the commit of the boot selection record.
#include "upg_banks.h"

#include <cstring>

#include "loader_log.h"
#include "sdk_digest.h"
#include "tavrix_porting.h"
#include "upg_flash.h"

#define BANKS_TAG "[LOADER][APP_LOADER][UpgBanks]"

UpgBankWriter::UpgBankWriter() { UpgBoot_readSelection(&current_); }

int UpgBankWriter::kindOf(int type) const {
  return UpgBoot_bankKind(type + 1, 1 - static_cast<int>(current_.entry[type].bank));
}

int UpgBankWriter::check(const UpgSubFile &sub) {
  const int t = sub.fileType - 1;
  Bank probe;
  void *base = nullptr;
  const bool known = t >= 0 && t < UPG_BOOTSEL_TYPES;
  if (!known || banks_[t].state != Bank::kFree || tavrix_porting_nvram_info(&base, &probe.count, &probe.size, kindOf(t)) != 0 ||
      base == nullptr || probe.count <= 0 || probe.size <= 0 || sub.length > probe.bytes()) {
    LOADER_LOG(7, BANKS_TAG " sub-file %u (type %u, %u bytes) has no bank that takes it\n", sub.index, sub.fileType,
               sub.length);
    return kUpgNoRoom;
  }
  banks_[t].state = Bank::kChecked;
  return kUpgOk;
}

int UpgBankWriter::sectorSize(const UpgSubFile &sub) const {
  const int t = sub.fileType - 1;
  if (t < 0 || t >= UPG_BOOTSEL_TYPES || banks_[t].state == Bank::kFree) return 0;
  void *base = nullptr;
  int count = 0, size = 0;
  return tavrix_porting_nvram_info(&base, &count, &size, kindOf(t)) == 0 ? size : 0;
}

size_t UpgBankWriter::bankBytes(const UpgSubFile &sub) const {
  const int t = sub.fileType - 1;
  if (t < 0 || t >= UPG_BOOTSEL_TYPES || banks_[t].state == Bank::kFree) return 0;
  void *base = nullptr;
  int count = 0, size = 0;
  if (tavrix_porting_nvram_info(&base, &count, &size, kindOf(t)) != 0) return 0;
  return static_cast<size_t>(count) * static_cast<size_t>(size);
}

int UpgBankWriter::begin(const UpgSubFile &sub, const std::function<void(size_t)> &sectorErased) {
  const int t = sub.fileType - 1;
  if (t < 0 || t >= UPG_BOOTSEL_TYPES || banks_[t].state == Bank::kTaken) return kUpgNoRoom;
  if (banks_[t].state == Bank::kFree) {
    const int result = check(sub);
    if (result != kUpgOk) return result;
  }
  Bank &bank = banks_[t];
  void *base = nullptr;
  tavrix_porting_nvram_info(&base, &bank.count, &bank.size, kindOf(sub.fileType - 1));
  bank.base = static_cast<uint8_t *>(base);
  bank.state = Bank::kTaken;
  bank.length = sub.length;
  bank.crc = 0xFFFFFFFFu;
  for (int i = 0; i < bank.count; ++i) {
    if (UPGFlash_DataErase_app(bank.base + static_cast<size_t>(i) * static_cast<size_t>(bank.size), bank.size,
                               bank.size) != 0)
      return kUpgWriteFailed;
    if (sectorErased) sectorErased(static_cast<size_t>(bank.size));
  }
  return kUpgOk;
}

int UpgBankWriter::burn(const UpgSubFile &sub, uint32_t offset, const uint8_t *data, size_t n) {
  Bank &bank = banks_[sub.fileType - 1];
  if (bank.state != Bank::kTaken || size_t{offset} + n > bank.length) return kUpgWriteFailed;
  if (UPGFlash_DataBurn_app(bank.base + offset, data, static_cast<int>(n), bank.size) != 0) return kUpgWriteFailed;
  bank.crc = sdk_crc32_update(bank.crc, data, static_cast<unsigned>(n));
  return kUpgOk;
}

int UpgBankWriter::commit(const char *version) {
  UpgBootSelection next = current_;
  for (int t = 0; t < UPG_BOOTSEL_TYPES; ++t) {
    const Bank &bank = banks_[t];
    if (bank.state != Bank::kTaken) continue;
    const uint32_t crc = bank.crc ^ 0xFFFFFFFFu;
    if (!UpgBoot_bankHolds(kindOf(t), bank.length, crc)) {
      LOADER_LOG(7, BANKS_TAG " file type %d read back differs: not committed\n", t + 1);
      return kUpgWriteFailed;
    }
    next.entry[t] = UpgBootEntry{1u - current_.entry[t].bank, bank.length, crc};
  }
  // The slot not taken (or the older one) gets the next sequence.
  void *base = nullptr;
  int count = 0, size = 0;
  if (tavrix_porting_nvram_info(&base, &count, &size, UPG_BOOTSEL_KIND) != 0 || base == nullptr || size <= 0 ||
      static_cast<long>(count) * size < 2 * UPG_BOOTSEL_SLOT_STRIDE)
    return kUpgWriteFailed;
  next.sequence = current_.sequence + 1;
  std::memset(next.version, 0, sizeof next.version);
  if (version) std::strncpy(next.version, version, sizeof next.version - 1);
  const int slot = current_.slot == 0 ? 1 : 0;
  uint8_t bytes[UPG_BOOTSEL_SLOT_SIZE];
  UpgBoot_encodeSlot(&next, bytes);
  uint8_t *at = static_cast<uint8_t *>(base) + slot * UPG_BOOTSEL_SLOT_STRIDE;
  if (UPGFlash_DataErase_app(at, UPG_BOOTSEL_SLOT_SIZE, size) != 0 ||
      UPGFlash_DataBurn_app(at, bytes, UPG_BOOTSEL_SLOT_SIZE, size) != 0)
    return kUpgWriteFailed;
  LOADER_LOG(7, BANKS_TAG " committed sequence %u in slot %d\n", next.sequence, slot);
  return kUpgOk;
}

int UpgBanks_writeImage(const uint8_t *image, const UpgImage &parsed, const char *version,
                        const UpgProgress &progress) {
  UpgBankWriter writer;
  // Every bank checked before anything is erased; the counter's whole: every bank's bytes
  // erased and every sub-file's bytes burnt.
  uint64_t total = 0;
  for (const UpgSubFile &sub : parsed.subFiles) {
    if (writer.check(sub) != kUpgOk) return kUpgNoRoom;
    total += writer.bankBytes(sub) + sub.length;
  }
  uint64_t counter = 0;
  int last = -1;
  const auto grow = [&](size_t bytes, bool report) {
    counter += bytes;
    const int percent = total ? static_cast<int>(counter * 100 / total) : 100;
    if (report && progress && percent != last) progress(percent);
    if (report) last = percent;
  };
  for (const UpgSubFile &sub : parsed.subFiles) {
    const int result = writer.begin(sub, [&](size_t bytes) { grow(bytes, true); });
    if (result != kUpgOk) return result;
    const uint32_t sector = static_cast<uint32_t>(writer.sectorSize(sub));
    if (sector == 0) return kUpgWriteFailed;
    uint32_t done = 0;
    for (; sub.length - done >= sector; done += sector) {
      if (writer.burn(sub, done, image + sub.dataOffset + done, sector) != kUpgOk) return kUpgWriteFailed;
      grow(sector, true);
    }
    if (done < sub.length) {
      if (writer.burn(sub, done, image + sub.dataOffset + done, sub.length - done) != kUpgOk) return kUpgWriteFailed;
      grow(sub.length - done, false);
    }
  }
  return writer.commit(version);
}
