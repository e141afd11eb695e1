// The manager's date conversions (UTC to the box's UTC+8, seconds to days and time of day)
// and the check value of its flash blocks.
#include "ca_internal.h"

#include "sdk_digest.h"

namespace {
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
}  // namespace

// Any thread.
extern "C" int CAManager_adjust_year_month_date_by_hour(const SdkTm *utc, int *year, int *month, int *day,
                                                        int *hour) {
  if (!utc || !year || !month || !day || !hour) {
    CA_LOG(3, "[MODCA][SRVCHANGE][CAManager_adjust_year_month_date_by_hour] null pointer: tm:%d, year:%d, "
              "month:%d, date:%d, hour:%d\n",
           !utc, !year, !month, !day, !hour);
    return -1;
  }
  int y = 1900 + utc->tm_year;
  int m = utc->tm_mon + 1;
  int d = utc->tm_mday;
  int h = utc->tm_hour;
  if (h < 16) {
    h += 8;
  } else {
    h -= 16;
    if (m == 2 && d == 28) {
      if (leap(y)) {
        d = 29;
      } else {
        m = 3;
        d = 1;
      }
    } else if (m == 2 && d == 29) {
      m = 3;
      d = 1;
    } else if (d == 30 && (m == 4 || m == 6 || m == 9 || m == 11)) {
      ++m;
      d = 1;
    } else if (d == 31) {
      d = 1;
      if (m == 12) {
        m = 1;
        ++y;
      } else {
        ++m;
      }
    } else {
      ++d;
    }
  }
  *year = y;
  *month = m;
  *day = d;
  *hour = h;
  return 0;
}

// Any thread.
extern "C" int CAManager_calculate_date_hour_min_sec_by_sec(uint32_t seconds, uint16_t *days, uint8_t *hour,
                                                            uint8_t *minute, uint8_t *second) {
  if (!days || !hour || !minute || !second) {
    CA_LOG(3, "[MODCA][SRVCHANGE][CAManager_calculate_date_hour_min_sec_by_sec] null pointer: days:%d, hour:%d, "
              "min:%d, sec:%d\n",
           !days, !hour, !minute, !second);
    return -1;
  }
  const uint32_t rest = seconds % 86400u;
  *days = static_cast<uint16_t>(seconds / 86400u);
  *hour = static_cast<uint8_t>(rest / 3600u);
  *minute = static_cast<uint8_t>(rest % 3600u / 60u);
  *second = static_cast<uint8_t>(rest % 60u);
  return 0;
}

// Any thread.
extern "C" uint32_t CAManager_crc32(const void *buffer, uint32_t length) {
  if (!buffer) return 0xFFFFFFFFu;
  return sdk_crc32_mpeg2(buffer, length);
}
