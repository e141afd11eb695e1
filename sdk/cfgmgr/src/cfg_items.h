// What the module's start and end need of the item getters: the item table's extent, the
// release of retired texts and lists, and of a handle's band override.
#ifndef CFG_ITEMS_H
#define CFG_ITEMS_H

#include <mutex>
#include <shared_mutex>

#include "cfg_internal.h"

namespace cfgitems {

constexpr int kItemCount = 256;  // ids 1..335 that have an item
constexpr int kLastItem = 335;

bool hasItem(int32_t id);
// Holds the module's lock exclusively for as long as it lives (a reparse writes the records).
std::unique_lock<std::shared_mutex> writing();
// Frees what Configure_setValue retired; only when no reader can hold it (module end).
void freeRetired();
// Frees the handle's frequency-band override list and its copies.
void freeBands(ConfigureApi *api);

}  // namespace cfgitems

#endif
