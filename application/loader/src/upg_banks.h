// Writing a checked upgrade image into the banks that are not current, and the commit that
// makes them current (the record's format is in upg_bootsel.h).
#ifndef UPG_BANKS_H
#define UPG_BANKS_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "upg_bootsel.h"
#include "upg_image.h"

// One upgrade's writes: sub-files go to the inactive bank of their file type, and nothing is
// current until commit() has read every written bank back by CRC-32 and rewritten one slot of
// the selection record.
class UpgBankWriter {
 public:
  UpgBankWriter();
  // Whether the sub-file has a bank that takes it (a known type with a twin, long enough, not
  // a type checked before in this upgrade): kUpgOk or kUpgNoRoom. Nothing is erased.
  int check(const UpgSubFile &sub);
  // check() unless that sub-file was checked, then erases the bank one sector at a time
  // (`sectorErased` after each): kUpgOk, kUpgNoRoom or kUpgWriteFailed.
  int begin(const UpgSubFile &sub, const std::function<void(size_t bytes)> &sectorErased = {});
  // The sector size and the length of the bank a checked sub-file goes to (0 when unchecked).
  int sectorSize(const UpgSubFile &sub) const;
  size_t bankBytes(const UpgSubFile &sub) const;
  // Burns bytes [offset, offset + n) of the sub-file begun last: kUpgOk or kUpgWriteFailed.
  int burn(const UpgSubFile &sub, uint32_t offset, const uint8_t *data, size_t n);
  // Reads every written bank back, then commits with `version`: kUpgOk or kUpgWriteFailed.
  int commit(const char *version);

 private:
  struct Bank {
    uint8_t *base = nullptr;
    int count = 0, size = 0;
    enum { kFree, kChecked, kTaken } state = kFree;
    uint32_t length = 0, crc = 0xFFFFFFFFu;
    size_t bytes() const { return static_cast<size_t>(count) * static_cast<size_t>(size); }
  };
  int kindOf(int type) const;
  UpgBootSelection current_;
  Bank banks_[UPG_BOOTSEL_TYPES];
};

// Version 1: checks every sub-file's bank before anything is erased, then erases each bank a
// sector at a time, burns its sub-file a whole sector at a time and then the rest, and commits.
// A counter adds every sector erased and every byte burnt; `progress` gets counter x 100 / all
// those bytes, truncated, each time it grows (not after a sub-file's last partial sector).
// kUpgOk; kUpgNoRoom (nothing erased); kUpgWriteFailed (nothing committed).
int UpgBanks_writeImage(const uint8_t *image, const UpgImage &parsed, const char *version,
                        const UpgProgress &progress = {});

#endif
