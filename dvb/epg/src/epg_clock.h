// The EPG's reading of the box clock: the local time now and the time zone in seconds.
#ifndef EPG_CLOCK_H
#define EPG_CLOCK_H

#include <cstdint>

#include "dvbcore_interface.h"
#include "sdk_time.h"

namespace epg {

inline int timeZone() { return static_cast<int>(static_cast<intptr_t>(dvbcore_getTimeZone())); }

// The local broken-down time now (all zero when the clock cannot be read).
inline SdkTm localNow() {
  const int64_t now = sdk_time_getWallClock(nullptr);
  const SdkTm *tm = sdk_localtime(&now);
  SdkTm out{};
  if (tm) out = *tm;
  return out;
}

inline int bcd(unsigned v) { return static_cast<int>(((v >> 4) & 0xF) * 10 + (v & 0xF)); }

}  // namespace epg

#endif
