// The shell's reads of an EIT service's event lists through the EPG seam.
#pragma once

#include <cstdint>

#include "dvbc_neighbours.h"

namespace dvbepg {

// An event of an EIT service list at an index (property `at`), or null.
inline EPGEvent *eventAt(DvbEitService *service, int at, int index) {
  union {
    int32_t index;
    EPGEvent *event;
  } io{};
  io.index = index;
  if (!service || DvbEitService_getProperty(service, at, &io) <= 0) return nullptr;
  return io.event;
}

// The length of an EIT service list (property), 0 when there is none.
inline int countOf(DvbEitService *service, int property) {
  int32_t count = 0;
  if (!service || DvbEitService_getProperty(service, property, &count) <= 0 || count < 0) return 0;
  return count;
}

}  // namespace dvbepg
