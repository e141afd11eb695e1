// CDCA dates and date-times: days since 1 January 2000, and the packed time of day.
#include "ca_records.h"

#include <cstdio>

namespace {

// The century rule matters in this range: 2000 is a leap year, 2100 is not.
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// snprintf returns the length it wanted, so a cut text is reported as what fits: length 10 in a
// buffer of 8 gives 7.
int text(char *out, int size, int length) {
  if (!out || size <= 0) return 0;
  return length < size ? length : size - 1;
}

}  // namespace

// Day 0 is 1 January 2000. Day 366 uses up the leap year 2000 and gives 1 January 2001.
extern "C" void CdcaDate_toYmd(CdcaDate date, int *year, int *month, int *day) {
  int days = date;
  int y = 2000;
  for (int length = leap(y) ? 366 : 365; days >= length; length = leap(y) ? 366 : 365) {
    days -= length;
    ++y;
  }
  static constexpr int kMonths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int m = 0;
  // Ends within December, because `days` is already less than the length of year `y`.
  for (;; ++m) {
    const int length = kMonths[m] + (m == 1 && leap(y) ? 1 : 0);
    if (days < length) break;
    days -= length;
  }
  if (year) *year = y;
  if (month) *month = m + 1;
  if (day) *day = days + 1;
}

extern "C" int CdcaDate_toText(CdcaDate date, char *out, int size) {
  int y = 0, m = 0, d = 0;
  CdcaDate_toYmd(date, &y, &m, &d);
  if (!out || size <= 0) return 0;
  return text(out, size, std::snprintf(out, static_cast<size_t>(size), "%d/%d/%d", y, m, d));
}

// The high 16 bits are the date; below them come 5 bits of hour, 6 of minute and 5 of seconds
// halved. A low half of 0x63C5 is 12:30:10, and odd seconds cannot be represented.
extern "C" void CdcaDateTime_split(CdcaDateTime value, int *year, int *month, int *day, int *hour, int *minute,
                                   int *second) {
  CdcaDate_toYmd(static_cast<CdcaDate>(value >> 16), year, month, day);
  if (hour) *hour = static_cast<int>((value >> 11) & 0x1F);
  if (minute) *minute = static_cast<int>((value >> 5) & 0x3F);
  if (second) *second = static_cast<int>(value & 0x1F) * 2;
}

extern "C" int CdcaDateTime_toText(CdcaDateTime value, char *out, int size) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  CdcaDateTime_split(value, &y, &mo, &d, &h, &mi, &s);
  if (!out || size <= 0) return 0;
  return text(out, size,
              std::snprintf(out, static_cast<size_t>(size), "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s));
}
