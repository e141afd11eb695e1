// Appending to the pointer arrays of the manager's and the loader's records (dvbcore heap).
#ifndef MONITOR_RECORDS_H
#define MONITOR_RECORDS_H

#include <cstdint>

#include "dvbcore_mem.h"

namespace monitor {

// A zeroed record appended to `array`, which grows by `growth` when full; null (nothing
// changed) when either allocation fails.
template <typename T>
T *appendZeroed(T **&array, int32_t &count, int32_t &capacity, int growth) {
  if (count >= capacity) {
    const int32_t grownCapacity = count + growth;
    auto *grown = static_cast<T **>(DVBC_REALLOC(array, static_cast<size_t>(grownCapacity) * sizeof(T *)));
    if (!grown) return nullptr;
    array = grown;
    capacity = grownCapacity;
  }
  auto *record = static_cast<T *>(DVBC_CALLOC(1, sizeof(T)));
  if (record) array[count++] = record;
  return record;
}

}  // namespace monitor

#endif
