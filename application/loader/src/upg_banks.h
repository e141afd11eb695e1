// Writing a checked upgrade image into the banks that are not current, and the commit that
// makes them current (the record's format is in upg_bootsel.h).
#ifndef UPG_BANKS_H
#define UPG_BANKS_H

#include <cstdint>

#include "upg_image.h"

// Writes every sub-file of an image that passed its checks into the inactive bank of its file
// type (each region checked before anything is erased), reads every written bank back against
// the image's bytes by CRC-32, then commits the new selection with `version` as its version
// text. kUpgOk; kUpgNoRoom when a sub-file has no region or does not fit (nothing erased);
// kUpgWriteFailed when an erase, burn, read-back or the commit failed (nothing committed: the
// current software stays current).
int UpgBanks_writeImage(const uint8_t *image, const UpgImage &parsed, const char *version);

#endif
