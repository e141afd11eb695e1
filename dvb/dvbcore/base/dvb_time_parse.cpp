// The time table parsers (see dvb_tdt.h): pure functions over the delivered bytes, which
// read nothing past them. A time whose BCD digits are above 9 or whose fields are out of range,
// or an MJD below 15079 (1900-03-01, where the conversion formula starts) is refused; in a TOT
// the descriptor loop ends where the section or the bytes end, and only whole local time
// offset entries count; without one the offset is DVB_TIME_NO_OFFSET, so that the box keeps
// the offset it has.
#include "dvb_misc.h"
#include "dvb_tdt.h"
#include "dvbc_log.h"
#include "sdk_print.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr int kTdtLength = 8;   // table_id, section_length, UTC_time
constexpr int kTotLength = 10;  // and descriptors_loop_length
constexpr int kEntryLength = 13;
constexpr uint16_t kFirstMjd = 15079;

bool bcd(uint8_t byte, int limit, int &value) {
  const int high = byte >> 4, low = byte & 0x0F;
  if (high > 9 || low > 9) return false;
  value = high * 10 + low;
  return value <= limit;
}
int bcdValue(uint8_t byte) { return (byte >> 4) * 10 + (byte & 0x0F); }

}  // namespace

extern "C" int DvbTime_parseUtc(const uint8_t *b, DvbTimeRecord *out) {
  if (!b || !out) return DVB_TIME_NOT_TABLE;
  const uint16_t mjd = static_cast<uint16_t>(b[0] << 8 | b[1]);
  int hour, minute, second;
  if (!bcd(b[2], 23, hour) || !bcd(b[3], 59, minute) || !bcd(b[4], 59, second)) return DVB_TIME_BAD_BCD;
  if (mjd < kFirstMjd) return DVB_TIME_BAD_MJD;
  uint16_t year;
  uint8_t month, day;
  DvbTime_mjdToDate(mjd, &year, &month, &day);
  out->year = year + 1900;
  out->month = month;
  out->day = day;
  out->hour = hour;
  out->minute = minute;
  out->second = second;
  return DVB_TIME_OK;
}

extern "C" int DvbTime_parseTdt(const uint8_t *section, int length, DvbTimeRecord *out) {
  if (!section || !out || length < 1) return length < 1 && section ? DVB_TIME_SHORT : DVB_TIME_NOT_TABLE;
  if (section[0] != 0x70) return DVB_TIME_NOT_TABLE;
  if (length < kTdtLength) return DVB_TIME_SHORT;
  const int result = DvbTime_parseUtc(section + 3, out);
  if (result == DVB_TIME_OK) out->offset = DVB_TIME_NO_OFFSET;
  return result;
}

extern "C" int DvbTime_parseTot(const uint8_t *section, int length, DvbTimeRecord *out, int *entries) {
  if (entries) *entries = 0;
  if (!section || !out) return DVB_TIME_NOT_TABLE;
  if (length < 1) return DVB_TIME_SHORT;
  if (section[0] != 0x73) return DVB_TIME_NOT_TABLE;
  if (length < kTotLength) return DVB_TIME_SHORT;
  const int result = DvbTime_parseUtc(section + 3, out);
  if (result != DVB_TIME_OK) return result;
  out->offset = DVB_TIME_NO_OFFSET;
  const int sectionEnd = ((section[1] & 0x0F) << 8 | section[2]) + 3;
  const int loopLength = (section[8] & 0x0F) << 8 | section[9];
  int end = kTotLength + loopLength;
  if (end > sectionEnd) end = sectionEnd;
  if (end > length) end = length;
  int at = kTotLength;
  while (at + 2 <= end) {
    const uint8_t tag = section[at];
    int descriptorEnd = at + 2 + section[at + 1];
    if (descriptorEnd > end) descriptorEnd = end;
    if (tag == 0x58) {
      for (int e = at + 2; e + kEntryLength <= descriptorEnd; e += kEntryLength) {
        const uint8_t *entry = section + e;
        const int negative = entry[3] & 1;
        const int seconds = bcdValue(entry[4]) * 3600 + bcdValue(entry[5]) * 60;
        out->offset = negative ? -seconds : seconds;
        if (entries) ++*entries;
        DVBC_LOG("%s[TOT] country=%c%c%c region=%d polarity=%d offset=%02x%02x next=%02x%02x\n", kTag, entry[0],
                 entry[1], entry[2], entry[3] >> 2, negative, entry[4], entry[5], entry[11], entry[12]);
      }
    } else {
      static int cache = -1;
      if (sdk_debug_enabled(DVBC_LOG_KEY, DVBC_LOG_LEVEL, &cache))
        sdk_hexdump("[DVBCORE][MANUALSEARCH]    unhandled descriptor in TOT ", section + at,
                    static_cast<long>(descriptorEnd - at));
    }
    at = descriptorEnd;
  }
  return DVB_TIME_OK;
}

