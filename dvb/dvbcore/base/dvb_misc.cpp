// DVB time and address helpers (see dvb_misc.h).
#include "dvb_misc.h"

#include <cstdlib>
#include <cstring>

#include "dvbc_log.h"

extern "C" void DvbTime_mjdToDate(uint16_t mjd, uint16_t *year, uint8_t *month, uint8_t *day) {
  const double m = mjd;
  const int yp = static_cast<int>((m - 15078.2) / 365.25);
  const int mp = static_cast<int>((m - 14956.1 - static_cast<int>(yp * 365.25)) / 30.6001);
  const int d = static_cast<int>(mjd) - 14956 - static_cast<int>(yp * 365.25) - static_cast<int>(mp * 30.6001);
  const int k = (mp == 14 || mp == 15) ? 1 : 0;
  if (year) *year = static_cast<uint16_t>(yp + k);
  if (month) *month = static_cast<uint8_t>(mp - 1 - 12 * k);
  if (day) *day = static_cast<uint8_t>(d);
}

extern "C" uint32_t DvbMisc_convertIpv4(const char *text) {
  if (!text) return 0;
  long parts[4] = {};
  const char *p = text;
  for (int i = 0; i < 3; ++i) {
    const char *dot = std::strchr(p, '.');
    if (!dot) {
      DVBC_LOG("[DVBCORE][DVBCORE][convert] bad ipv4 text '%s'\n", text);
      return 0;
    }
    if (dot - p > 3) {
      DVBC_LOG("[DVBCORE][DVBCORE][convert] bad ipv4 part in '%s'\n", text);
      return 0;
    }
    char buffer[4] = {};
    std::memcpy(buffer, p, static_cast<size_t>(dot - p));
    parts[i] = std::strtol(buffer, nullptr, 10);
    p = dot + 1;
  }
  parts[3] = std::strtol(p, nullptr, 10);
  const uint32_t value = (static_cast<uint32_t>(parts[0]) & 0xFF) << 24 | (static_cast<uint32_t>(parts[1]) & 0xFF) << 16 |
                         (static_cast<uint32_t>(parts[2]) & 0xFF) << 8 | (static_cast<uint32_t>(parts[3]) & 0xFF);
  DVBC_LOG("[DVBCORE][DVBCORE][convert]  convert ipv4('%s') to %d.%d.%d.%d  value=0x%x \n", text,
           static_cast<int>(value >> 24), static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
           static_cast<int>(value & 0xFF), value);
  return value;
}
