// CDCA dates and date-times, the manager's eight-hour shift and second split, checked against
// python3's datetime, and the check value against the DVB core's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ca_manager.h"
#include "ca_records.h"
#include "dvbcore_interface.h"

namespace {

// Runs a python3 script and returns its standard output.
std::string python(const std::string &name, const std::string &script) {
  const std::string path = ::testing::TempDir() + name + "_" + std::to_string(getpid()) + ".py";
  if (FILE *f = std::fopen(path.c_str(), "w")) {
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  std::string out;
  if (FILE *p = popen((std::string(CA_PYTHON) + " " + path).c_str(), "r")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  std::remove(path.c_str());
  return out;
}

// The first line where two texts differ, or "" when they are equal.
std::string firstDifference(const std::string &ours, const std::string &expected) {
  std::istringstream a(ours), b(expected);
  std::string x, y;
  for (int line = 1;; ++line) {
    const bool more = static_cast<bool>(std::getline(a, x));
    const bool moreExpected = static_cast<bool>(std::getline(b, y));
    if (!more && !moreExpected) return "";
    if (more != moreExpected || x != y) return "line " + std::to_string(line) + ": ours '" + x + "', python '" + y + "'";
  }
}

std::string dateText(CdcaDate d) {
  char text[32];
  CdcaDate_toText(d, text, sizeof text);
  return text;
}

TEST(CdcaDates, KnownDaysAndTheLastFeedTime) {
  struct Row {
    int day;
    const char *text;
  } rows[] = {{0, "2000/1/1"}, {59, "2000/2/29"}, {60, "2000/3/1"}, {365, "2000/12/31"},
              {366, "2001/1/1"}, {3470, "2009/7/2"}, {65535, "2179/6/6"}};
  for (const Row &r : rows) EXPECT_EQ(dateText(static_cast<CdcaDate>(r.day)), r.text) << r.day;

  const CdcaDateTime feed = (3470u << 16) | (13u << 11) | (5u << 5) | 10u;
  char text[32];
  EXPECT_EQ(CdcaDateTime_toText(feed, text, sizeof text), 19);
  EXPECT_STREQ(text, "2009-07-02 13:05:20");
  // A short buffer gets a cut, terminated text.
  char small[5];
  CdcaDateTime_toText(feed, small, sizeof small);
  EXPECT_STREQ(small, "2009");
}

// Every day from 2000 to 2137 as a CdcaDate and with a time of day, against datetime.
TEST(CdcaDates, EveryDayAgreesWithPython) {
  const std::string expected = python("cdca_days",
      "import datetime\n"
      "base = datetime.datetime(2000, 1, 1)\n"
      "for d in range(0, (datetime.date(2138, 1, 1) - datetime.date(2000, 1, 1)).days):\n"
      "    t = base + datetime.timedelta(days=d, hours=d % 24, minutes=d % 60, seconds=(d % 30) * 2)\n"
      "    print('%d/%d/%d %s' % (t.year, t.month, t.day, t.strftime('%Y-%m-%d %H:%M:%S')))\n");
  ASSERT_FALSE(expected.empty());
  std::ostringstream ours;
  const int days = 50404;  // 2000-01-01 .. 2137-12-31
  for (int d = 0; d < days; ++d) {
    const CdcaDateTime value = (static_cast<uint32_t>(d) << 16) | (static_cast<uint32_t>(d % 24) << 11) |
                               (static_cast<uint32_t>(d % 60) << 5) | static_cast<uint32_t>(d % 30);
    char text[32];
    CdcaDateTime_toText(value, text, sizeof text);
    ours << dateText(static_cast<CdcaDate>(d)) << ' ' << text << '\n';
  }
  EXPECT_EQ(firstDifference(ours.str(), expected), "");
}

std::string shifted(int year, int month, int day, int hour) {
  SdkTm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  int y = 0, m = 0, d = 0, h = 0;
  if (CAManager_adjust_year_month_date_by_hour(&tm, &y, &m, &d, &h) != 0) return "error";
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d", y, m, d, h);
  return text;
}

TEST(CaManagerDates, EightHoursAtTheBoundaries) {
  struct Row {
    int y, m, d, h;
    const char *text;
  } rows[] = {
      {2000, 2, 28, 16, "2000-02-29 00"}, {2000, 2, 29, 16, "2000-03-01 00"}, {2100, 2, 28, 16, "2100-03-01 00"},
      {2004, 2, 28, 23, "2004-02-29 07"}, {2026, 12, 31, 16, "2027-01-01 00"}, {2026, 12, 31, 15, "2026-12-31 23"},
      {2026, 4, 30, 20, "2026-05-01 04"}, {2026, 1, 30, 20, "2026-01-31 04"}, {2026, 7, 31, 16, "2026-08-01 00"},
  };
  for (const Row &r : rows) EXPECT_EQ(shifted(r.y, r.m, r.d, r.h), r.text) << r.y << "-" << r.m << "-" << r.d;
}

// Every day from 2000 to 2137 at 16:00 (the next day), and every hour of 300 scattered dates.
TEST(CaManagerDates, EightHoursAgreeWithPython) {
  const std::string expected = python("eight_hours",
      "import datetime\n"
      "d = datetime.datetime(2000, 1, 1, 16)\n"
      "while d.year < 2138:\n"
      "    print((d + datetime.timedelta(hours=8)).strftime('%Y-%m-%d %H'))\n"
      "    d += datetime.timedelta(days=1)\n"
      "for i in range(300):\n"
      "    day = datetime.datetime(2000, 1, 1) + datetime.timedelta(days=(i * 7919) % 50404)\n"
      "    for h in range(24):\n"
      "        print((day + datetime.timedelta(hours=h + 8)).strftime('%Y-%m-%d %H'))\n");
  ASSERT_FALSE(expected.empty());
  std::ostringstream ours;
  auto civil = [](int days, int &y, int &m, int &d) {
    CdcaDate_toYmd(static_cast<CdcaDate>(days), &y, &m, &d);
  };
  for (int day = 0; day < 50404; ++day) {
    int y, m, d;
    civil(day, y, m, d);
    ours << shifted(y, m, d, 16) << '\n';
  }
  for (int i = 0; i < 300; ++i) {
    int y, m, d;
    civil((i * 7919) % 50404, y, m, d);
    for (int h = 0; h < 24; ++h) ours << shifted(y, m, d, h) << '\n';
  }
  EXPECT_EQ(firstDifference(ours.str(), expected), "");
}

TEST(CaManagerDates, SecondsSplitAndNullPointers) {
  uint16_t days = 0;
  uint8_t h = 0, m = 0, s = 0;
  ASSERT_EQ(CAManager_calculate_date_hour_min_sec_by_sec(3470u * 86400u + 13 * 3600 + 5 * 60 + 20, &days, &h, &m, &s), 0);
  EXPECT_EQ(days, 3470);
  EXPECT_EQ(h, 13);
  EXPECT_EQ(m, 5);
  EXPECT_EQ(s, 20);
  ASSERT_EQ(CAManager_calculate_date_hour_min_sec_by_sec(86399, &days, &h, &m, &s), 0);
  EXPECT_EQ(days, 0);
  EXPECT_EQ(h * 3600 + m * 60 + s, 86399);

  EXPECT_EQ(CAManager_calculate_date_hour_min_sec_by_sec(1, nullptr, &h, &m, &s), -1);
  EXPECT_EQ(CAManager_calculate_date_hour_min_sec_by_sec(1, &days, &h, nullptr, &s), -1);
  SdkTm tm{};
  int y, mo, d, hr;
  EXPECT_EQ(CAManager_adjust_year_month_date_by_hour(nullptr, &y, &mo, &d, &hr), -1);
  EXPECT_EQ(CAManager_adjust_year_month_date_by_hour(&tm, &y, &mo, nullptr, &hr), -1);
}

// The check value of the flash blocks is the DVB core's section CRC ("dvbcore" slot 54).
TEST(CaManagerCrc, EqualsTheDvbCoresOverSections) {
  auto core = reinterpret_cast<uint32_t (*)(const uint8_t *, int)>(DvbCoreInterface[54]);
  ASSERT_NE(core, nullptr);
  // A PAT, a CAT with one CA descriptor, and a run of every byte value.
  std::vector<std::vector<uint8_t>> sections = {
      {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xE1, 0x00},
      {0x01, 0xB0, 0x0F, 0xFF, 0xFF, 0xC1, 0x00, 0x00, 0x09, 0x04, 0x4A, 0x02, 0xE1, 0xF0},
  };
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  sections.push_back(all);
  for (auto &s : sections) {
    const uint32_t crc = CAManager_crc32(s.data(), static_cast<uint32_t>(s.size()));
    EXPECT_EQ(crc, core(s.data(), static_cast<int>(s.size())));
    // With its CRC appended (most significant byte first) a section checks to 0.
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(crc >> shift));
    EXPECT_EQ(CAManager_crc32(s.data(), static_cast<uint32_t>(s.size())), 0u);
  }
  // The standard check value of CRC-32/MPEG-2.
  EXPECT_EQ(CAManager_crc32("123456789", 9), 0x0376E6E7u);
}

}  // namespace
