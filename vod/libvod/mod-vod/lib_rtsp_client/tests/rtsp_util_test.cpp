// The RTSP client's utilities: time texts of every form, their written forms, the date
// conversions held against python3's datetime and zoneinfo at the box's zone and at another,
// comparisons, range texts, "cable://" URLs, host texts, and the decoding time through a
// recording "avmgr" and a recording session reader.
#include "rtsp_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "avmgr_types.h"
#include "sdk_module.h"
#include "sdk_test_support.h"
#include "vod_porting.h"
#include "../../bridge/tests/vod_tables_fixture.h"
#include "../../lib_misc/tests/log_lines.h"

namespace {

using libmisctest::countLines;

// Checks the utilities by plain calls with fixed inputs, and reads back the log to see which calls
// complained. The text, range and URL tests walk tables, filling the output with a pattern first
// so that fields left alone or bytes written too far show up. The date test sends the same
// requests to a python child process and compares the answers in order. The decoding time tests
// publish a slot table under the name "avmgr" whose ioctl slot works on the object behind g_avmgr,
// so that pointer has to be set before the time is asked for. The decoding time keeps state from
// call to call, which is why the fixture resets it before each test and takes the session readers
// out afterwards.
class RtspUtil : public vodtest::VodTables {
 protected:
  void SetUp() override {
    VodTables::SetUp();
    // The countLines checks in the tests below rely on the messages logged under this setting, so
    // it is loaded before the test body runs.
    loadConfig("debug-libvod-level=7\n");
    // The stamp clock and its log interval live on between calls. Without the reset, a stamp from
    // one test would be counted on in the next.
    util_reset_current_dts();
  }
  void TearDown() override {
    // A reader left in place would answer for a later test that expects the AV manager to be
    // asked.
    rtsp_util_set_info_readers(nullptr);
    VodTables::TearDown();
  }
};

// A time of kind RTSP_TIME_TEXT keeps its characters in the record itself, from the value field on
// across the fields behind it. The result is meaningful only for that kind, where the text is
// terminated.
std::string textOf(const RtspTimeFmt &t) { return reinterpret_cast<const char *>(&t.value); }

TEST_F(RtspUtil, TimeTexts) {
  struct Case {
    const char *text;
    // The initialisers run kind, value, second, minute, hour, day, month, year, so
    // "20120506T070809.25Z" is written as 25, 9, 8, 7, 6, 5, 2012.
    RtspTimeFmt want;  // kind 3: the text is compared instead of the fields
    const char *textWanted;
  };
  // Clock texts become seconds: 01:30:05 is 3600 + 1800 + 5 = 5405. A fraction of a second is
  // dropped there, and a number too large stops at INT32_MAX. In a date, a damaged field gives 0
  // and leaves the others alone: in "2012xx06T07a809Z" the month "xx" and the minute "a8" are 0,
  // while day 6, hour 7 and second 9 remain. The long text is cut to 27 characters, which with the
  // terminator fill the seven fields from value on.
  const Case cases[] = {
      {"01:30:05", {RTSP_TIME_NPT, 5405, 0, 0, 0, 0, 0, 0}, nullptr},
      {"5405", {RTSP_TIME_NPT, 5405, 0, 0, 0, 0, 0, 0}, nullptr},
      {"5405.7", {RTSP_TIME_NPT, 5405, 0, 0, 0, 0, 0, 0}, nullptr},
      {"  \t120", {RTSP_TIME_NPT, 120, 0, 0, 0, 0, 0, 0}, nullptr},
      {"99999999999999999999999", {RTSP_TIME_NPT, INT32_MAX, 0, 0, 0, 0, 0, 0}, nullptr},
      {"20120506T070809.25Z", {RTSP_TIME_DATE, 25, 9, 8, 7, 6, 5, 2012}, nullptr},
      {"20120506T070809Z", {RTSP_TIME_DATE, 0, 9, 8, 7, 6, 5, 2012}, nullptr},
      {"20120506T070809", {RTSP_TIME_DATE, 0, 9, 8, 7, 6, 5, 2012}, nullptr},
      {"2012-05-06 07:08:09", {RTSP_TIME_DATE, 0, 9, 8, 7, 6, 5, 2012}, nullptr},
      {"20120506070809", {RTSP_TIME_DATE, 0, 9, 8, 7, 6, 5, 2012}, nullptr},
      {"2012xx06T07a809Z", {RTSP_TIME_DATE, 0, 9, 0, 7, 6, 0, 2012}, nullptr},
      {"2T", {RTSP_TIME_DATE, 0, 0, 0, 0, 0, 0, 0}, nullptr},
      {"1:2:3:45", {RTSP_TIME_NPT, 45, 0, 0, 0, 0, 0, 0}, nullptr},  // fields that are not numbers give 0
      {"now", {RTSP_TIME_TEXT, 0, 0, 0, 0, 0, 0, 0}, "now"},
      {"", {RTSP_TIME_TEXT, 0, 0, 0, 0, 0, 0, 0}, ""},
      {"beginning of a text far longer than the record", {RTSP_TIME_TEXT, 0, 0, 0, 0, 0, 0, 0},
       "beginning of a text far lon"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // The guard lies directly behind the record, so a text copied too far lands in it.
    struct {
      RtspTimeFmt time;
      char guard[8];
    } out;
    // The pattern also covers the record, so a date field that the parser leaves unwritten differs
    // from the wanted one.
    std::memset(&out, 0x5A, sizeof out);
    ASSERT_EQ(string_to_time_fmt(c.text, &out.time), 0);
    EXPECT_EQ(out.time.kind, c.want.kind);
    if (c.textWanted) {
      EXPECT_EQ(textOf(out.time), c.textWanted);
    } else if (c.want.kind == RTSP_TIME_NPT) {
      // Only the seconds are compared for this kind. The date fields behind them are not looked
      // at.
      EXPECT_EQ(out.time.value, c.want.value);
    } else {
      // A date is compared as a whole record, kind and value included.
      EXPECT_EQ(std::memcmp(&out.time, &c.want, sizeof out.time), 0)
          << out.time.year << "-" << out.time.month << "-" << out.time.day << " " << out.time.hour << ":"
          << out.time.minute << ":" << out.time.second << "." << out.time.value;
    }
    EXPECT_EQ(out.guard[0], 0x5A) << "nothing is written behind the record";
  }
  EXPECT_EQ(string_to_time_fmt(nullptr, nullptr), -1);
  // A holder with more room keeps more of the text.
  struct {
    RtspTimeFmt time;
    char more[40];
  } holder{};
  // The 46 characters run on from the record into the bytes behind it, so the record has to be
  // followed directly by the extra room, and the size passed has to count both.
  ASSERT_EQ(string_to_time_fmt_in("beginning of a text far longer than the record", &holder.time,
                                  RTSP_TIME_TEXT_ROOM + sizeof holder.more),
            0);
  EXPECT_EQ(textOf(holder.time), "beginning of a text far longer than the record");
}

TEST_F(RtspUtil, WrittenForms) {
  char text[RTSP_TIME_TEXT_SIZE];
  const RtspTimeFmt npt{RTSP_TIME_NPT, 65, 0, 0, 0, 0, 0, 0};
  // The fields rise from 1 to 7 so that two swapped ones show in the text: month 1, day 2, hour 3,
  // minute 4, second 5 and value 7.
  const RtspTimeFmt date{RTSP_TIME_DATE, 7, 5, 4, 3, 2, 1, 2012};
  using Writer = int (*)(const RtspTimeFmt *, char *);
  struct Case {
    const char *name;
    Writer write;
    const RtspTimeFmt *time;
    const char *text;
  };
  // The two date forms treat the value differently: the compact one ends in ".0Z" although the
  // value is 7, while the range form writes it with two digits as ".07Z". For plain seconds the
  // range form keeps the bare number, 65, where the others write 00:01:05.
  const Case cases[] = {
      {"compact NPT", time_fmt_to_string, &npt, "00:01:05"},
      {"compact date", time_fmt_to_string, &date, "20120102T030405.0Z"},
      {"display NPT", time_fmt_to_display_string, &npt, "00:01:05"},
      {"display date", time_fmt_to_display_string, &date, "2012-01-02 03:04:05"},
      {"range NPT", rtsp_util_time_to_range, &npt, "65"},
      {"range date", rtsp_util_time_to_range, &date, "20120102T030405.07Z"},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(c.write(c.time, text), 0) << c.name;
    EXPECT_STREQ(text, c.text) << c.name;
  }
  RtspTimeFmt now{};
  string_to_time_fmt("now", &now);
  ASSERT_EQ(rtsp_util_time_to_range(&now, text), 0);
  EXPECT_STREQ(text, "now");
  // A text time has a range form only. The other two writers refuse it with one log line each,
  // which makes the two lines counted below.
  EXPECT_EQ(time_fmt_to_string(&now, text), -1);
  EXPECT_EQ(time_fmt_to_display_string(&now, text), -1);
  EXPECT_EQ(countLines(": assert failed"), 2);
  // INT32_MIN takes 11 characters in decimal, so these fields ask for about the longest text a
  // date can give. It still has to fit RTSP_TIME_TEXT_SIZE with its terminator.
  const RtspTimeFmt odd{RTSP_TIME_DATE, 0, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
  EXPECT_EQ(time_fmt_to_string(&odd, text), 0);
  EXPECT_LT(std::strlen(text), sizeof text);
  EXPECT_EQ(rtsp_util_time_to_range(nullptr, text), -1);
}

// Lines of python3's answer for each request: "local Y M D h m s ZONE" gives the seconds since
// 1970, "seconds S ZONE" the local Y M D h m s.
std::vector<std::string> pythonAnswers(const std::vector<std::string> &requests) {
  // The script prints one line for each request, which lets the caller match answers to requests
  // by index. A request it can't convert ends it early and leaves fewer lines.
  std::string script =
      "import sys\nfrom datetime import datetime, timezone\nfrom zoneinfo import ZoneInfo\n"
      "for line in sys.stdin:\n"
      "    w = line.split()\n"
      "    if w[0] == 'local':\n"
      "        y, mo, d, h, mi, s = map(int, w[1:7])\n"
      "        print(int(datetime(y, mo, d, h, mi, s, tzinfo=ZoneInfo(w[7])).timestamp()))\n"
      "    else:\n"
      "        t = datetime.fromtimestamp(int(w[1]), ZoneInfo(w[2]))\n"
      "        print(t.year, t.month, t.day, t.hour, t.minute, t.second)\n";
  const std::string scriptPath = "zones.py", inputPath = "zones.in";
  FILE *f = std::fopen(scriptPath.c_str(), "w");
  std::fputs(script.c_str(), f);
  std::fclose(f);
  f = std::fopen(inputPath.c_str(), "w");
  for (const auto &r : requests) std::fprintf(f, "%s\n", r.c_str());
  // Closing writes out the buffered requests. Python is started afterwards and so reads the whole
  // list.
  std::fclose(f);
  const std::string command = std::string(RTSP_UTIL_PYTHON) + " " + scriptPath + " < " + inputPath;
  FILE *p = popen(command.c_str(), "r");
  std::vector<std::string> lines;
  char line[256];
  while (p && std::fgets(line, sizeof line, p)) lines.emplace_back(line, std::strcspn(line, "\n"));
  if (p) pclose(p);
  return lines;
}

// Seconds to add to UTC: -18000, the constant offset of America/Bogota at the dates tested, so one
// number can stand against zoneinfo.
int32_t otherZone() { return -5 * 3600; }

TEST_F(RtspUtil, DateConversionsAgreeWithZoneinfoAtTwoZones) {
  struct Zone {
    const char *name;
    bool registered;  // false: the box's default zone (no time module)
  };
  const Zone zones[] = {{"Asia/Shanghai", false}, {"America/Bogota", true}};
  // The dates include a leap day, 29 February 2024, and 1 March 2100, which follows 28 February
  // because 2100 is no leap year. That last one lies beyond 2^31 seconds and needs the unsigned
  // range.
  const RtspTimeFmt dates[] = {
      {RTSP_TIME_DATE, 0, 9, 8, 7, 6, 5, 2012},   {RTSP_TIME_DATE, 0, 0, 0, 0, 1, 1, 2000},
      {RTSP_TIME_DATE, 0, 59, 59, 23, 31, 12, 2037}, {RTSP_TIME_DATE, 0, 30, 15, 2, 29, 2, 2024},
      {RTSP_TIME_DATE, 0, 1, 0, 0, 1, 3, 2100},
  };
  // 0 is the edge case at the western zone, where the local time is 1969-12-31 19:00:00 and still
  // has to convert back to 0. 951782400 is midnight UTC of 29 February 2000.
  const uint32_t seconds[] = {0u, 951782400u, 1336259289u, 2147483647u, 4000000000u};
  for (const auto &zone : zones) {
    SCOPED_TRACE(zone.name);
    std::array<void *, 8> table{};
    if (zone.registered) {
      table[0] = reinterpret_cast<void *>(&otherZone);
      publish("Dazuvuriv", table.data());
    }
    std::vector<std::string> requests;
    for (const auto &d : dates) {
      std::ostringstream r;
      r << "local " << d.year << " " << d.month << " " << d.day << " " << d.hour << " " << d.minute << " "
        << d.second << " " << zone.name;
      requests.push_back(r.str());
    }
    for (uint32_t s : seconds) requests.push_back("seconds " + std::to_string(s) + " " + zone.name);
    const auto answers = pythonAnswers(requests);
    // The loops below index answers without a check of their own. This also stops the test when
    // python did not run.
    ASSERT_EQ(answers.size(), requests.size());
    // One index runs through both loops, in the order the requests were added: dates first, then
    // seconds.
    size_t i = 0;
    for (const auto &d : dates) {
      EXPECT_EQ(std::to_string(rtsp_util_time_to_seconds(&d)), answers[i]) << requests[i];
      ++i;
    }
    for (uint32_t s : seconds) {
      RtspTimeFmt t{};
      ASSERT_EQ(rtsp_util_seconds_to_time(s, &t), 0);
      EXPECT_EQ(t.kind, static_cast<uint32_t>(RTSP_TIME_DATE));
      std::ostringstream got;
      got << t.year << " " << t.month << " " << t.day << " " << t.hour << " " << t.minute << " " << t.second;
      EXPECT_EQ(got.str(), answers[i]) << requests[i];
      EXPECT_EQ(rtsp_util_time_to_seconds(&t), s) << "the conversions are each other's inverse";
      ++i;
    }
    // The table belongs to this pass of the loop, so the module is taken out before the table
    // goes.
    if (zone.registered) sdk_unregisterModule("Dazuvuriv");
  }
  EXPECT_EQ(rtsp_util_time_to_seconds(nullptr), 0u);
  EXPECT_EQ(rtsp_util_seconds_to_time(5, nullptr), -1);
}

TEST_F(RtspUtil, Comparisons) {
  const RtspTimeFmt early{RTSP_TIME_DATE, 0, 9, 8, 7, 6, 5, 2012};
  const RtspTimeFmt later{RTSP_TIME_DATE, 0, 10, 8, 7, 6, 5, 2012};
  // Apart from the year, the fields here are smaller than or equal to those of `later`, so the
  // result is 1 only if the year is compared first.
  const RtspTimeFmt nextYear{RTSP_TIME_DATE, 0, 0, 0, 0, 1, 1, 2013};
  EXPECT_EQ(rtsp_util_time_compare(&early, &later), -1);
  EXPECT_EQ(rtsp_util_time_compare(&later, &early), 1);
  EXPECT_EQ(rtsp_util_time_compare(&early, &early), 0);
  EXPECT_EQ(rtsp_util_time_compare(&nextYear, &later), 1);
  // A null time sorts before a real one and two nulls are equal. Each of the three calls logs a
  // failure line, counted below.
  EXPECT_EQ(rtsp_util_time_compare(nullptr, &early), -1);
  EXPECT_EQ(rtsp_util_time_compare(&early, nullptr), 1);
  EXPECT_EQ(rtsp_util_time_compare(nullptr, nullptr), 0);
  EXPECT_EQ(countLines(": failed return!"), 3);
}

TEST_F(RtspUtil, RangeTexts) {
  struct Case {
    const char *text;
    size_t size;
    const char *first, *second;
  };
  // Blanks are dropped, a "npt=" stays with the first part, and a missing end gives an empty
  // second part. The size includes the terminator: with 5, "123456789" becomes "1234".
  const Case cases[] = {
      {"npt=10-200", 32, "npt=10", "200"},
      {" 20120506T070809Z - 20120506T080809Z ", 32, "20120506T070809Z", "20120506T080809Z"},
      {"120", 32, "120", ""},
      {"100-", 32, "100", ""},
      {"123456789-987654321", 5, "1234", "9876"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    char first[64], second[64];
    std::memset(first, 'x', sizeof first);
    std::memset(second, 'x', sizeof second);
    ASSERT_EQ(rtsp_util_split_range(c.text, first, second, c.size), 0);
    EXPECT_STREQ(first, c.first);
    EXPECT_STREQ(second, c.second);
    EXPECT_EQ(first[c.size], 'x') << "nothing past the caller's size";
  }
  EXPECT_EQ(countLines("range start cut to 4 characters"), 1);
  char text[300];
  // The first 127 characters are the 126 digits and one blank. That blank is removed, and the one
  // behind the dash lies past the limit and stays.
  std::string long_ = std::string(126, '1') + " - " + "22";
  std::strcpy(text, long_.c_str());
  ASSERT_EQ(rtsp_util_strip_range(text), 0);
  EXPECT_EQ(std::string(text), std::string(126, '1') + "- 22") << "only the first 127 characters take part";
  EXPECT_EQ(rtsp_util_strip_range(nullptr), -1);
  EXPECT_EQ(rtsp_util_split_range(nullptr, text, text, 4), -1);
}

TEST_F(RtspUtil, CableUrls) {
  struct Case {
    const char *url;
    int result;
    RtspDvbInfo want;
  };
  std::string many = "cable://";
  // The 32 unknown pairs come before Frequency, the 33rd. The wanted record is all zeros, so pairs
  // past the 32nd do not count, though the call still succeeds.
  for (int i = 0; i < 32; ++i) many += "x" + std::to_string(i) + "=1&";
  many += "Frequency=9";
  // Key names match in any case, but the hex prefix does not: "0x1A" gives 26 and "0X1A" gives 0.
  // The scheme may stand behind other text, and empty pairs or a key without a value are passed
  // over.
  const Case cases[] = {
      {"cable://Frequency=3990000&SymbolRate=6875&QAMMode=64&PMTPID=0x1A&serviceId=101", 0,
       {3990000, 6875, 64, 0, 101, 26, 0, 0, 0, {0, 0}}},
      {"cable://FREQUENCY=4190000&pmtpid=0X1A&Unknown=5&serviceid=0x10", 0, {4190000, 0, 0, 0, 16, 0, 0, 0, 0, {0, 0}}},
      {"x cable://serviceId=7&&=&SymbolRate", 0, {0, 0, 0, 0, 7, 0, 0, 0, 0, {0, 0}}},
      {"rtsp://Frequency=1", -1, {9, 9, 9, 9, 9, 9, 9, 9, 9, {9, 9}}},
      {"", -1, {9, 9, 9, 9, 9, 9, 9, 9, 9, {9, 9}}},
      {many.c_str(), 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    // The nines tell the two outcomes apart: a parsed URL sets the fields it does not name to 0,
    // and a refused one leaves the record as it was.
    RtspDvbInfo out{9, 9, 9, 9, 9, 9, 9, 9, 9, {9, 9}};
    EXPECT_EQ(rtsp_util_parse_cable_url(c.url, &out), c.result);
    EXPECT_EQ(std::memcmp(&out, &c.want, sizeof out), 0) << out.frequency << " " << out.pmt_pid;
  }
  const std::string longKey = "cable://" + std::string(100, 'k') + "=1&Frequency=" + std::string(80, '1');
  RtspDvbInfo out{};
  EXPECT_EQ(rtsp_util_parse_cable_url(longKey.c_str(), &out), 0);
  EXPECT_EQ(countLines("cable key cut to 63 characters"), 1);
  EXPECT_EQ(countLines("cable value cut to 63 characters"), 1);
  EXPECT_EQ(rtsp_util_parse_cable_url(nullptr, &out), -1);
}

TEST_F(RtspUtil, HostTexts) {
  UvoIpAddress a{};
  int port = -1;
  ASSERT_EQ(rtsp_util_parse_host("192.168.10.2:8554", &a, &port), 0);
  EXPECT_EQ(a.family, 4);
  EXPECT_EQ(a.address.v4, 0xC0A80A02u);
  EXPECT_EQ(port, 8554);
  // A host without a port leaves the caller's number alone, so a default can be put there before
  // the call.
  port = 5;
  ASSERT_EQ(rtsp_util_parse_host("10.0.0.1", &a, &port), 0);
  EXPECT_EQ(port, 5);
  // The groups are plain numbers, and "::" fills the missing ones, here 2 to 6, with 0.
  ASSERT_EQ(rtsp_util_parse_host("[2001:db8::7]:554", &a, &port), 0);
  EXPECT_EQ(a.family, 6);
  EXPECT_EQ(a.address.v6[0], 0x2001);
  EXPECT_EQ(a.address.v6[1], 0x0db8);
  EXPECT_EQ(a.address.v6[6], 0);
  EXPECT_EQ(a.address.v6[7], 7);
  EXPECT_EQ(port, 554);
  // An unclosed bracket, a host name instead of an address and an overlong text are all refused.
  EXPECT_EQ(rtsp_util_parse_host("[2001:db8::7", &a, &port), -1);
  EXPECT_EQ(rtsp_util_parse_host("vod.example:554", &a, &port), -1);
  EXPECT_EQ(rtsp_util_parse_host(std::string(300, '1').c_str(), &a, &port), -1);
}

// The recording "avmgr": every call of its ioctl slot, answered with the next stamp.
struct RecordingAvmgr {
  std::vector<std::pair<int, int>> calls;  // (sample, code)
  // Taken from the front, one for each successful call. An empty list answers 0.
  std::vector<uint32_t> stamps;
  // Anything but 0 is returned as the call's result, with no stamp taken and the caller's variable
  // left unwritten.
  int result = 0;
};
// The slot is a plain function pointer and can't carry an object, so the recorder is reached
// through this global. It points to a local of the running test, which clears it at its end.
RecordingAvmgr *g_avmgr = nullptr;
int recordingIoctl(int sample, int code, uintptr_t argument) {
  g_avmgr->calls.emplace_back(sample, code);
  if (g_avmgr->result != 0) return g_avmgr->result;
  uint32_t stamp = g_avmgr->stamps.empty() ? 0 : g_avmgr->stamps.front();
  if (!g_avmgr->stamps.empty()) g_avmgr->stamps.erase(g_avmgr->stamps.begin());
  *reinterpret_cast<uint32_t *>(argument) = stamp;
  return 0;
}

// The recording session reader: a flags word and a reported time per session record.
struct RecordingSession {
  uint32_t flags;
  uint32_t reported;
};
uint32_t sessionFlags(const void *info) { return static_cast<const RecordingSession *>(info)->flags; }
uint32_t sessionReported(const void *info) { return static_cast<const RecordingSession *>(info)->reported; }

TEST_F(RtspUtil, DecodingTimeFromTheAvManagerInMilliseconds) {
  RecordingAvmgr avmgr;
  g_avmgr = &avmgr;
  std::array<void *, 11> table{};
  table[6] = reinterpret_cast<void *>(&recordingIoctl);
  publish("avmgr", table.data());
  RecordingSession session{0, 777};
  avmgr.stamps = {90000};
  EXPECT_EQ(util_get_current_dts(&session), 1000u) << "90,000 ticks of 90 kHz are one second";
  // Slots 0 and 1 of the table are empty here, and the request then goes to sample 0.
  EXPECT_EQ(avmgr.calls, (std::vector<std::pair<int, int>>{{0, AVM_IOCTL_VIDEO_GET_CURRENT_DTS}}));
  EXPECT_EQ(countLines("[VOD] util_get_current_dts : 1000,ret = ok."), 1);

  // A stamp that wrapped past 2^32 still moves forward.
  util_reset_current_dts();
  // The first stamp is 2^32 - 90,000. From there to 90,000 is 180,000 ticks across the wrap, or
  // 2,000 ms.
  avmgr.stamps = {0xFFFFFFFFu - 89999u, 90000u};
  const uint32_t before = util_get_current_dts(nullptr);
  const uint32_t after = util_get_current_dts(nullptr);
  EXPECT_EQ(after - before, 2000u);
  EXPECT_EQ(countLines("util_get_current_dts"), 2) << "a line at each start, then at most one every 2,000 ms";

  // With the player's reports the AV manager is not asked.
  RtspInfoReaders readers{&sessionFlags, &sessionReported};
  rtsp_util_set_info_readers(&readers);
  session.flags = RTSP_FLAG_TIME_SUPPORT_TS_PLAYER | 1u;
  avmgr.calls.clear();
  EXPECT_EQ(util_get_current_dts(&session), 777u);
  EXPECT_TRUE(avmgr.calls.empty());
  session.flags = 2u;  // the decoder time base without the player's reports
  // The clock still holds the wrap from above. Without the reset, 45,000 ticks would not come out
  // as 500 ms.
  util_reset_current_dts();
  avmgr.stamps = {45000};
  EXPECT_EQ(util_get_current_dts(&session), 500u);
  EXPECT_EQ(avmgr.calls.size(), 1u);

  avmgr.result = -1;
  EXPECT_EQ(util_get_current_dts(&session), 0u) << "a failed call answers 0";
  g_avmgr = nullptr;
}

void *avmgrHandle() { return reinterpret_cast<void *>(0xA7); }
// Sample 1 is given only for the handle from slot 0 together with type 5. A request recorded on
// sample 1 therefore shows that both slots were used in turn.
int avmgrSample(void *handle, int type) { return handle == avmgrHandle() && type == 5 ? 1 : 0; }

TEST_F(RtspUtil, DecodingTimeOfTheMainVideoWindow) {
  RecordingAvmgr avmgr;
  g_avmgr = &avmgr;
  std::array<void *, 11> table{};
  table[0] = reinterpret_cast<void *>(&avmgrHandle);
  table[1] = reinterpret_cast<void *>(&avmgrSample);
  table[6] = reinterpret_cast<void *>(&recordingIoctl);
  publish("avmgr", table.data());
  avmgr.stamps = {180000};
  EXPECT_EQ(util_get_current_dts(nullptr), 2000u);
  EXPECT_EQ(avmgr.calls, (std::vector<std::pair<int, int>>{{1, AVM_IOCTL_VIDEO_GET_CURRENT_DTS}}));
  g_avmgr = nullptr;
}

TEST_F(RtspUtil, DecodingTimeWithoutAnAvManager) {
  EXPECT_EQ(util_get_current_dts(nullptr), 0u);
  EXPECT_EQ(countLines("[VOD] util_get_current_dts : 0,ret = error."), 1);
  // The flags say that the player reports its time, but there is no reader to fetch it. The
  // session's 5 must not turn up.
  RtspInfoReaders readers{&sessionFlags, nullptr};
  rtsp_util_set_info_readers(&readers);
  RecordingSession session{RTSP_FLAG_TIME_SUPPORT_TS_PLAYER, 5};
  EXPECT_EQ(util_get_current_dts(&session), 0u) << "no reader of the reported time: 0";
}

}  // namespace
