// The programme guide global EPG and its NVOD objects, through the bridge on a trusted page over
// the real DVB core: what each member sends to the guide's fronts and the play front (read from
// wrappers that record the call and answer as the test says) and what the page gets back.
#include "bridge_harness.h"
#include "dvbjsi_epg_fronts.h"
#include "dvbjsi_helpers.h"
#include "dvbjsi_objects.h"
#include "dvbjsi_rig.h"
#include "dvbjsi_test_service.h"
#include "dvbc_query.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"
#include "sdk_time.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace dvbjsitest {
namespace {

constexpr uint64_t kFrame = 1;

// The box clock: the host's UTC time at UTC+8; the SDK adds the test clock's offset.
int clockZone() { return 8 * 3600; }
int64_t clockUtc(void *out) {
  const int64_t now = std::time(nullptr);
  if (out) std::memcpy(out, &now, sizeof now);
  return now;
}
void *g_clock[8] = {reinterpret_cast<void *>(&clockZone), nullptr, reinterpret_cast<void *>(&clockUtc)};

// What the wrapped fronts saw, and what they answer.
struct Guide {
  DvbEpgConfig config{};  // the core's settings
  std::vector<DvbEpgConfig> written;
  std::vector<DvbProgramSearch> searches;
  int searchAnswer = 0;
  std::vector<BrellianProgram> results;  // the search results
  std::vector<int> resultWindows;
  std::vector<BrellianProgram> present, following;
  std::vector<std::vector<int>> filters;
  std::vector<std::vector<DvbServiceRef>> requests;
  int requestAnswer = 1;
  std::vector<BrellianProgram> nvod;
  std::vector<NvodScheduleRecord> schedules;
  std::vector<int> scheduleKinds;
  int playing = -1;  // the showing the core plays, -1 none
  std::vector<int> directions;
  int position = 2;
  int nameAnswer = 1;
  const char *name = "Harbour Film";
  std::vector<uintptr_t> handedEvents;
  int langCount = 2;
  bool hasUser = false;
  std::vector<DvbPlayRequest> plays;
  int playAnswer = 1;
  int playStatus = 0;
  std::vector<BrellianProgram> statusKeys;
  std::vector<BrellianService> services;
};
Guide g;

// Content types: level 1 types 1, 2 and 4; level 2 types of 2 are 0x20 and 0x23.
int contentTypes(uint16_t *types, int capacity, int parent) {
  std::vector<uint16_t> all;
  if (parent == -1) all = {1, 2, 4};
  if (parent == 2) all = {0x20, 0x23};
  const int n = static_cast<int>(all.size());
  for (int i = 0; types && i < n && i < capacity; ++i) types[i] = all[static_cast<size_t>(i)];
  return n;
}

int listOf(const std::vector<BrellianProgram> &list, BrellianProgram *out, int capacity, const int *filter) {
  g.filters.push_back({filter[0], filter[1]});
  std::vector<BrellianProgram> kept;
  for (const BrellianProgram &p : list)
    if ((filter[0] == -1 || p.content1 == filter[0]) && (filter[1] == -1 || p.content2 == filter[1])) kept.push_back(p);
  const int n = static_cast<int>(kept.size());
  for (int i = 0; out && i < n && i < capacity; ++i) out[i] = kept[static_cast<size_t>(i)];
  return out ? (n < capacity ? n : capacity) : n;
}

void wrapFronts() {
  g = Guide{};
  dvbjsi::EpgFronts &e = dvbjsi::epgFronts();
  e.getConfig = [](DvbEpgConfig *c) {
    *c = g.config;
    return 1;
  };
  e.setConfig = [](const DvbEpgConfig *c) {
    g.written.push_back(*c);
    g.config = *c;
    return 1;
  };
  e.getContentTypes = contentTypes;
  e.requestPrograms = [](const DvbServiceRef *s, int n) {
    g.requests.emplace_back(s, s + n);
    return g.requestAnswer;
  };
  e.presentPrograms = [](BrellianProgram *out, int capacity, const int *filter) {
    return listOf(g.present, out, capacity, filter);
  };
  e.followingPrograms = [](BrellianProgram *out, int capacity, const int *filter) {
    return listOf(g.following, out, capacity, filter);
  };
  e.searchPrograms = [](const DvbProgramSearch *r) {
    g.searches.push_back(*r);
    return g.searchAnswer;
  };
  e.searchResults = [](BrellianProgram *out, BrellianService *services, int capacity, int window) {
    g.resultWindows.push_back(window);
    const int n = static_cast<int>(g.results.size());
    for (int i = 0; out && services && i < n && i < capacity; ++i) out[i] = g.results[static_cast<size_t>(i)];
    return out ? (n < capacity ? n : capacity) : n;
  };
  e.nvodPrograms = [](BrellianProgram *out, int capacity) {
    const int n = static_cast<int>(g.nvod.size());
    for (int i = 0; out && i < n && i < capacity; ++i) out[i] = g.nvod[static_cast<size_t>(i)];
    return out ? (n < capacity ? n : capacity) : n;
  };
  e.schedules = [](const BrellianProgram *reference, NvodScheduleRecord *out, int capacity, int kind) {
    g.scheduleKinds.push_back(kind);
    g.handedEvents.push_back(reference->event);
    const int n = static_cast<int>(g.schedules.size());
    for (int i = 0; out && i < n && i < capacity; ++i) out[i] = g.schedules[static_cast<size_t>(i)];
    return out ? (n < capacity ? n : capacity) : n;
  };
  // The core's choice: 0 the earliest-started copy on now (the first), -1 and +1 the
  // neighbours of the one playing (from none: the second), none past either end, and none when
  // the chosen copy is the one playing.
  e.playSchedule = [](const BrellianProgram *, NvodScheduleRecord *out, int direction) {
    g.directions.push_back(direction);
    const int n = static_cast<int>(g.schedules.size());
    int chosen = direction == 0 ? 0 : (g.playing < 0 ? (n > 1 ? 1 : 0) : g.playing + direction);
    if (chosen < 0) chosen = 0;
    if (chosen >= n) chosen = n - 1;
    if (n == 0 || chosen == g.playing) return 0;
    *out = g.schedules[static_cast<size_t>(chosen)];
    return 1;
  };
  e.schedulePosition = [](const BrellianProgram *) { return g.position; };
  e.programName = [](const BrellianProgram *r, uint32_t language, char *buffer, int size, int *isDefault) {
    g.handedEvents.push_back(r->event);
    if (language != 0) return 0;
    if (g.nameAnswer == 1) std::snprintf(buffer, static_cast<size_t>(size), "%s", g.name);
    *isDefault = 0;
    return g.nameAnswer;
  };
  e.programDescription = [](const BrellianProgram *, int, char *buffer, int size, int extended) {
    std::snprintf(buffer, static_cast<size_t>(size), "%s", extended ? "A long tale." : "港口的电影");
    return 1;
  };
  e.langCodes = [](const NvodScheduleRecord *, char *buffer, int size) {
    if (size >= 16) std::memcpy(buffer, "256:chi\0" "257:eng\0", 16);
    return g.langCount;
  };
  e.currentUserId = [](uint16_t *id) {
    if (!g.hasUser) return 0;
    *id = 1;
    return 1;
  };
  e.programOrderOf = [](uint16_t user, const BrellianProgram *r) { return user == 1 && r->eventId == 0x301 ? 4 : -1; };

  dvbjsi::Fronts &f = dvbjsi::fronts();
  f.playAV = [](const DvbPlayRequest *r) {
    g.plays.push_back(*r);
    // The core plays the copy on its service.
    for (size_t i = 0; i < g.schedules.size(); ++i)
      if (g.schedules[i].serviceId == r->serviceId) g.playing = static_cast<int>(i);
    return g.playAnswer;
  };
  f.playStatus = [](const BrellianProgram *r) {
    g.statusKeys.push_back(*r);
    return g.playStatus;
  };
  // Stream 601 of network 8 is on 259 MHz; no other stream has a delivery.
  f.getDeliveryByTS = [](uint16_t, uint16_t tsid, DVBDelSys *d) {
    if (tsid != 601) return 0;
    *d = DVBDelSys{};
    d->type = 1;
    d->frequency = 259000;
    d->symbol_rate = 6875;
    d->modulation = 3;
    return 1;
  };
  f.getService = [](const uint16_t *t, BrellianService *out) { return findTestService(g.services, t, out); };
  f.getServiceName = [](const uint16_t *, const char *, char *, int) { return 0; };
  for (uint16_t id : {101, 102, 104, 105, 106}) {
    BrellianService s{};
    s.originalNetworkId = 8;
    s.transportStreamId = 601;
    s.serviceId = id;
    s.serviceType = 1;
    std::memcpy(s.nameLanguage, "chi", 4);
    g.services.push_back(s);
  }
}

BrellianProgram programme(uint16_t service, uint16_t event, uint8_t content1, uint8_t content2) {
  BrellianProgram p{};
  p.onid = 8;
  p.tsid = 601;
  p.serviceId = service;
  p.eventId = event;
  p.event = 0xE000u + event;
  p.content1 = content1;
  p.content2 = content2;
  p.duration = 1800;
  std::snprintf(p.names[0], sizeof p.names[0], "Programme %d", event);
  return p;
}

// A showing of the reference event 0x300 of service 103 on time-shifted service `service`,
// event `event`, started `agoMinutes` ago as broadcast, 90 minutes long, at UTC+8.
NvodScheduleRecord showing(uint16_t service, uint16_t event, int agoMinutes) {
  NvodScheduleRecord s{};
  s.onid = 8;
  s.tsid = 601;
  s.refServiceId = 103;
  s.refEventId = 0x300;
  s.serviceId = service;
  s.eventOnid = 8;
  s.eventTsid = 601;
  s.eventServiceId = service;
  s.eventId = event;
  const time_t start = static_cast<time_t>(sdk_time_getWallClock(nullptr)) - agoMinutes * 60;
  struct tm t {};
  gmtime_r(&start, &t);
  s.second = t.tm_sec;
  s.minute = t.tm_min;
  s.hour = t.tm_hour;
  s.day = t.tm_mday;
  s.month = t.tm_mon;
  s.year = t.tm_year;
  s.duration = 90 * 60;
  s.timeZone = 8 * 3600;
  return s;
}

// The showing's start (plus `extra` seconds) at UTC+8, as libc gives it.
std::string at8(const NvodScheduleRecord &s, int64_t extra, const char *format) {
  struct tm t {};
  t.tm_sec = s.second;
  t.tm_min = s.minute;
  t.tm_hour = s.hour;
  t.tm_mday = s.day;
  t.tm_mon = s.month;
  t.tm_year = s.year;
  const time_t local = timegm(&t) + 8 * 3600 + extra;
  struct tm out {};
  gmtime_r(&local, &out);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, format, &out);
  return buffer;
}

BrellianProgram reference() {
  BrellianProgram p = programme(103, 0x300, 1, 2);
  p.duration = 5400;
  p.price = 2.5;
  p.flags = 9u << 6;
  return p;
}

class DvbjsiEpg : public DvbjsiRig {
 protected:
  void SetUp() override {
    DvbjsiRig::SetUp();
    if (HasFatalFailure()) return;
    SdkModule clock{};
    clock.table = g_clock;
    ASSERT_EQ(sdk_registerModule("Dazuvuriv", &clock), 1);
    ASSERT_EQ(initialise(), 1);
    wrapFronts();
    ASSERT_GT(h.openFrame(kFrame, "ui://home/index.htm"), 0);
  }
  void TearDown() override {
    dvbjsi::epgFronts() = dvbjsi::realEpgFronts();
    DvbjsiRig::TearDown();
    sdk_unregisterModule("Dazuvuriv");
    sdk_testClock_reset();
  }
  // Moves the SDK clock on to noon of that local date.
  void clockTo(int year, int month, int day) {
    const int64_t wall = sdk_time_getWallClock(nullptr);
    const int64_t local = wall + sdk_getTimeZone();
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    const int64_t target = timegm(&t);
    // The test clock only moves forward: the cases come in date order.
    if (target > local) sdk_testClock_advance((target - local) * 1000);
  }
  std::string eval(const std::string &script) { return h.eval(kFrame, script); }
  KeptMakers makers_;
  BridgeHarness h;
};

TEST_F(DvbjsiEpg, SettingsBlockStartDateDaysAndTheNvodFlag) {
  std::snprintf(g.config.startDate, sizeof g.config.startDate, "%s", "2026/12/29");
  g.config.numDays = 7;
  g.config.flags = 1;
  EXPECT_EQ(eval("EPG.startDate + ':' + EPG.numDays + ':' + EPG.NVODFlag"), "2026/12/29:7:1");
  // The core's settings are read again on each read.
  g.config.numDays = 3;
  EXPECT_EQ(eval("EPG.numDays"), "3");
  EXPECT_EQ(eval("EPG.numDays = '5'; EPG.numDays"), "5") << "read by ToInt32";
  ASSERT_FALSE(g.written.empty());
  EXPECT_EQ(g.written.back().numDays, 5u);
  // A text is the start date, cut to its 24-byte field.
  EXPECT_EQ(eval("EPG.startDate = '2027/1/2'; EPG.startDate"), "2027/1/2");
  eval("EPG.startDate = '" + std::string(40, '9') + "'");
  EXPECT_EQ(std::strlen(g.written.back().startDate), 23u);
  EXPECT_EQ(g.written.back().numDays, 5u) << "the other settings written back as the core has them";

  // Numbers of days from the wall clock's local date, across months and leap years.
  configure("debug-dvbjsi-level = 7\n");
  struct Case {
    int year, month, day;  // the local date the clock is moved to
    const char *set;
    const char *expected;
    bool logged;
  };
  const Case cases[] = {
      {2027, 1, 25, "40", "2027/03/06", false},  // the day carry spans two months
      {2027, 2, 28, "6", "2027/03/06", false},
      {2027, 2, 28, "64", "2027/02/28", true},   // out of range: today, with the line
      {2027, 2, 28, "-1", "2027/02/28", true},   // compared unsigned
      {2027, 12, 31, "1", "2028/01/01", false},  // into the next year
      {2028, 2, 28, "6", "2028/03/05", false},   // a leap year's 29 February
      {2028, 2, 28, "0", "2028/02/28", false},
  };
  for (const Case &c : cases) {
    clockTo(c.year, c.month, c.day);
    dvbtest::Recorder::clear();
    sdktest::Capture::clear();
    EXPECT_EQ(eval(std::string("EPG.startDate = ") + c.set + "; EPG.startDate"), c.expected) << c.set;
    EXPECT_EQ(countLogged(std::string("[EPG] set startDate to invalid value ") + c.set + "! should be 0 ~ 63..."),
              c.logged ? 1 : 0)
        << c.set;
  }
}

TEST_F(DvbjsiEpg, AddingDaysCarriesThroughMonthsAndYears) {
  const struct {
    dvbjsi::CivilDate from;
    unsigned days;
    dvbjsi::CivilDate to;
  } cases[] = {
      {{2027, 1, 25}, 40, {2027, 3, 6}},   {{2028, 2, 28}, 6, {2028, 3, 5}},  {{2027, 2, 28}, 6, {2027, 3, 6}},
      {{2100, 2, 28}, 1, {2100, 3, 1}},    {{2000, 2, 28}, 1, {2000, 2, 29}}, {{2026, 12, 29}, 63, {2027, 3, 2}},
      {{2026, 12, 31}, 0, {2026, 12, 31}}, {{2027, 11, 30}, 32, {2028, 1, 1}},
  };
  for (const auto &c : cases) {
    const dvbjsi::CivilDate d = dvbjsi::addDays(c.from, c.days);
    EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, c.to.year * 10000 + c.to.month * 100 + c.to.day)
        << c.from.year << "/" << c.from.month << "/" << c.from.day << " + " << c.days;
  }
}

TEST_F(DvbjsiEpg, CurrentNvodProgramEngineAndTheGridGuide) {
  g.nvod = {reference()};
  EXPECT_EQ(eval("EPG.currentNVODProgram"), "0");
  EXPECT_EQ(eval("EPG.currentNVODProgram = EPG.NVODPrograms[0]; var c = EPG.currentNVODProgram;"
                 " typeof c.playNextSchedule + ':' + c.programId + ':' + c.serviceId"),
            "function:768:103");
  // A plain object, a programme of another class, a number: cleared back to 0.
  g.present = {programme(101, 1, 1, 0)};
  for (const char *value : {"({programId: 5})", "EPG.getAllPresentPrograms()[0]", "7", "null"}) {
    eval("EPG.currentNVODProgram = EPG.NVODPrograms[0]");
    EXPECT_EQ(eval(std::string("EPG.currentNVODProgram = ") + value + "; String(EPG.currentNVODProgram)"), "0")
        << value;
  }
  EXPECT_EQ(eval("typeof EPG.engine.focusMoveLeft + ':' + typeof EPG.engine.getFitFontSize"), "function:undefined");
  configure("debug-dvbjsi-level = 7\n");
  sdktest::Capture::clear();
  EXPECT_EQ(eval("var e = EPG.engine; [typeof e.EPGDate, typeof e.circle, typeof e.totalServices].join()"),
            "undefined,undefined,undefined");
  EXPECT_GE(countLogged("TODO."), 3);
  EXPECT_EQ(eval("var e = EPG.engine; e.numRows = 3; [String(e.init()), String(e.pageUp()), typeof e.numRows].join()"),
            "null,null,undefined");
  EXPECT_EQ(eval("[EPG.start(), EPG.stop(), EPG.requestServices(), EPG.startRecord(), EPG.stopRecord(),"
                 " EPG.requestData(), EPG.cleanData()].map(String).join()"),
            "null,null,null,null,null,null,null");
  EXPECT_EQ(countLogged("TODO: 这是原来的EPGEngine.requestEpgData(), move..."), 1);
  EXPECT_EQ(countLogged("TODO: 这是原来的EPGEngine.cleanEpgData(), move..."), 1);
}

TEST_F(DvbjsiEpg, SearchesByNameAndByContentType) {
  const std::string blanks(150, ' ');
  struct Case {
    std::string script, answer, keyword;
    uint32_t frequency;
    uint16_t serviceId, serviceType;
    uint8_t content1, content2;
    uint16_t kind;
  };
  const Case cases[] = {
      {"EPG.searchProgramsByName('  新闻 ')", "1", "新闻", 0, 0, 0xFFFF, 0, 0, 0},
      {"EPG.searchProgramsByName('x', 3)", "1", "x", 0, 0, 0xFFFF, 0, 0, 0},
      {"EPG.searchProgramsByName('x', 240)", "1", "x", 0, 0, 240, 0, 0, 0},
      {"EPG.searchProgramsByName('x', '12')", "1", "x", 0, 0, 12, 0, 0, 0},
      {"EPG.searchProgramsByName('x', 259, 65536 + 101)", "1", "x", 259, 101, 0xFFFF, 0, 0, 0},
      {"EPG.searchProgramsByName('" + blanks + "中" + blanks + "')", "1", "中", 0, 0, 0xFFFF, 0, 0, 0},
      {"EPG.searchProgramsByContentType(0x1FF)", "1", "", 0, 0, 0xFFFF, 0xFF, 255, 1},
      {"EPG.searchProgramsByContentType(2, 0x23)", "1", "", 0, 0, 0xFFFF, 2, 0x23, 1},
  };
  for (const Case &c : cases) {
    g.searches.clear();
    EXPECT_EQ(eval(c.script), c.answer) << c.script;
    ASSERT_EQ(g.searches.size(), 1u) << c.script;
    const DvbProgramSearch &r = g.searches[0];
    EXPECT_EQ(std::string(r.keyword), c.keyword) << c.script;
    EXPECT_EQ(r.frequency, c.frequency) << c.script;
    EXPECT_EQ(r.serviceId, c.serviceId) << c.script;
    EXPECT_EQ(r.serviceType, c.serviceType) << c.script;
    EXPECT_EQ(r.content1, c.content1) << c.script;
    EXPECT_EQ(r.content2, c.content2) << c.script;
    EXPECT_EQ(r.searchKind, c.kind) << c.script;
  }
  // A long name: cut to the field on a character boundary (the last whole character kept).
  std::string longName;
  for (int i = 0; i < 100; ++i) longName += "中";
  g.searches.clear();
  eval("EPG.searchProgramsByName('  " + longName + "  ')");
  ASSERT_EQ(g.searches.size(), 1u);
  EXPECT_EQ(std::string(g.searches[0].keyword), longName.substr(0, 258));
  // Argument counts outside the forms send nothing.
  g.searches.clear();
  EXPECT_EQ(eval("[EPG.searchProgramsByName(), EPG.searchProgramsByName(1, 2, 3, 4),"
                 " EPG.searchProgramsByContentType(), EPG.searchProgramsByContentType(1, 2, 3)].join()"),
            "0,0,0,0");
  EXPECT_TRUE(g.searches.empty());
  // The core's answers: started (0) and earlier results still there (1) are a search under way;
  // an error (-1) is none.
  for (const auto &[core, page] : {std::pair{0, "1"}, {1, "1"}, {-1, "0"}}) {
    g.searchAnswer = core;
    EXPECT_EQ(eval("EPG.searchProgramsByName('x')"), page) << core;
  }
}

TEST_F(DvbjsiEpg, SearchResultsKeepOnlyResultsWithAnEvent) {
  EXPECT_EQ(eval("var r = EPG.getSearchResult(); Array.isArray(r) + ':' + r.length"), "true:0");
  g.results = {programme(101, 1, 1, 0), programme(101, 2, 1, 0), programme(102, 3, 2, 0)};
  g.results[1].event = 0;
  g.resultWindows.clear();
  EXPECT_EQ(eval("EPG.getSearchResult().map(function (p) { return p.programId; }).join()"), "1,3");
  EXPECT_EQ(g.resultWindows, (std::vector<int>{-1, -1})) << "count first, then the records";
  g.resultWindows.clear();
  EXPECT_EQ(eval("EPG.getSearchResult('7').length"), "2");
  EXPECT_EQ(g.resultWindows, (std::vector<int>{7, 7}));
}

TEST_F(DvbjsiEpg, ContentTypesAndTheRequestForServicesEvents) {
  EXPECT_EQ(eval("JSON.stringify(EPG.getFirstTypes())"), "[1,2,4]");
  EXPECT_EQ(eval("JSON.stringify(EPG.getSecondTypes(2)) + JSON.stringify(EPG.getSecondTypes(9))"), "[32,35][]");
  EXPECT_EQ(eval("JSON.stringify(EPG.getSecondTypes('2')) + JSON.stringify(EPG.getSecondTypes())"), "[][]");

  EXPECT_EQ(eval("[EPG.requestPrograms(), EPG.requestPrograms(5), EPG.requestPrograms([]),"
                 " EPG.requestPrograms([1, {}]), EPG.requestPrograms({length: -1}), EPG.requestPrograms([1], 2)].join()"),
            "0,0,0,0,0,0");
  EXPECT_TRUE(g.requests.empty()) << "no service object, no core call";
  EXPECT_EQ(eval("EPG.requestPrograms([DVB.getService(101), 7, {}, DVB.getService(102)])"), "1");
  ASSERT_EQ(g.requests.size(), 1u);
  ASSERT_EQ(g.requests[0].size(), 2u);
  EXPECT_EQ(g.requests[0][0].onid, 8);
  EXPECT_EQ(g.requests[0][0].tsid, 601);
  EXPECT_EQ(g.requests[0][0].serviceId, 101);
  EXPECT_EQ(g.requests[0][1].serviceId, 102);
  g.requestAnswer = 0;
  EXPECT_EQ(eval("EPG.requestPrograms([DVB.getService(101)])"), "0");
  // A page object claiming a huge length is walked only within the bound.
  g.requests.clear();
  g.requestAnswer = 1;
  EXPECT_EQ(eval("var o = {length: 4e9}; o[3] = DVB.getService(101); EPG.requestPrograms(o)"), "1");
  ASSERT_EQ(g.requests.size(), 1u);
  EXPECT_EQ(g.requests[0].size(), 1u);
}

TEST_F(DvbjsiEpg, PresentAndFollowingListsByContentType) {
  g.present = {programme(101, 1, 1, 2), programme(102, 2, 2, 0), programme(104, 3, 1, 5)};
  g.following = {programme(101, 11, 1, 2), programme(102, 12, 2, 0)};
  const auto ids = [](const char *call) {
    return std::string("EPG.") + call + ".map(function (p) { return p.programId; }).join()";
  };
  EXPECT_EQ(eval(ids("getAllPresentPrograms()")), "1,2,3");
  EXPECT_EQ(eval(ids("getAllFollowingPrograms()")), "11,12");
  EXPECT_EQ(eval(ids("getPProgramsByContentType(1)")), "1,3");
  EXPECT_EQ(eval(ids("getPProgramsByContentType(1, 5)")), "3");
  EXPECT_EQ(eval(ids("getFProgramsByContentType(2)")), "12");
  EXPECT_EQ(g.filters.back(), (std::vector<int>{2, -1}));
  g.filters.clear();
  EXPECT_EQ(eval("[EPG.getPProgramsByContentType().length, EPG.getFProgramsByContentType(1, 2, 3).length,"
                 " Array.isArray(EPG.getPProgramsByContentType())].join()"),
            "0,0,true");
  EXPECT_TRUE(g.filters.empty());
  EXPECT_EQ(eval("var p = EPG.getAllPresentPrograms()[0]; typeof p.getService + ':' + p.name"),
            "function:Programme 1");
  g.present.clear();
  EXPECT_EQ(eval("var a = EPG.getAllPresentPrograms(); Array.isArray(a) + ':' + a.length"), "true:0");
}

// An EPG object made without a block gets one; one whose block could not be allocated answers
// undefined and refuses writes.
TEST_F(DvbjsiEpg, AnEpgObjectWithoutABlock) {
  JSContextRef ctx = h.ctx(kFrame);
  JSClassRef handle = dvbjsi::classHandle(*dvbjsi::globalClass("EPG"));
  ASSERT_NE(handle, nullptr);
  g.config.numDays = 4;
  dvbjsi::failAllocation(1);
  JSObjectRef bare = jscore_object_make(ctx, handle, nullptr);
  dvbjsi::failAllocation(0);
  JSObjectRef fresh = jscore_object_make(ctx, handle, nullptr);
  for (auto [name, object] : {std::pair{"bare", bare}, {"fresh", fresh}}) {
    JSStringRef text = JSStringCreateWithUTF8CString(name);
    JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), text, object, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(text);
  }
  EXPECT_EQ(eval("['startDate', 'numDays', 'engine', 'NVODPrograms', 'currentNVODProgram', 'NVODFlag']"
                 ".map(function (n) { return typeof bare[n]; }).join()"),
            "undefined,undefined,undefined,undefined,undefined,undefined");
  g.written.clear();
  eval("bare.numDays = 9; bare.startDate = 3; bare.currentNVODProgram = 0");
  EXPECT_TRUE(g.written.empty());
  EXPECT_EQ(eval("fresh.numDays"), "4");
}

// ---- NVOD -----------------------------------------------------------------------------------

class DvbjsiNvod : public DvbjsiEpg {
 protected:
  void SetUp() override {
    DvbjsiEpg::SetUp();
    if (HasFatalFailure()) return;
    g.nvod = {reference()};
    // The worked case: copies started 10, 40 and 70 minutes ago, 90 minutes long, on the
    // time-shifted services 104 to 106, sorted by start.
    g.schedules = {showing(106, 0x303, 70), showing(105, 0x302, 40), showing(104, 0x301, 10)};
    eval("var n = EPG.NVODPrograms[0]");
  }
};

TEST_F(DvbjsiNvod, ProgrammeMembers) {
  const struct {
    const char *script, *expected;
  } cases[] = {
      {"EPG.NVODPrograms.length", "1"},
      {"[n.ONId, n.TSId, n.serviceId, n.programId].join()", "8,601,103,768"},
      {"n.name", "Harbour Film"},
      {"n.description + ':' + n.shortDescription + ':' + n.extendedDescription", "港口的电影:港口的电影:A long tale."},
      {"JSON.stringify(n.contentType)", "[1,2]"},
      {"n.duration + ':' + n.price", "01:30:00:2.5"},
      {"n.minAge", "9"},  // the stored field, no offset
      {"n.presentProgramPostion + ':' + n.presentProgramPosition", "2:2"},
      {"[n.schedules.length, n.presentSchedules.length, n.followingSchedules.length].join()", "3,3,3"},
  };
  for (const auto &c : cases) EXPECT_EQ(eval(c.script), c.expected) << c.script;
  // A property read may reach its getter more than once across the bridge: the modes in order.
  g.scheduleKinds.erase(std::unique(g.scheduleKinds.begin(), g.scheduleKinds.end()), g.scheduleKinds.end());
  EXPECT_EQ(g.scheduleKinds, (std::vector<int>{0, 1, 2}));
  g.position = -1;
  EXPECT_EQ(eval("n.presentProgramPostion + ':' + n.presentProgramPosition"), "-1:-1");
  // The core's default name arrives as it wrote it; the page's own when it writes nothing.
  g.name = "没有节目名称";
  EXPECT_EQ(eval("n.name"), "没有节目名称");
  g.nameAnswer = 0;
  EXPECT_EQ(eval("n.name"), "无节目名称");
  g.schedules.clear();
  EXPECT_EQ(eval("Array.isArray(n.schedules) + ':' + n.schedules.length"), "true:0");
  g.nvod.clear();
  EXPECT_EQ(eval("Array.isArray(EPG.NVODPrograms) + ':' + EPG.NVODPrograms.length"), "true:0");
}

TEST_F(DvbjsiNvod, ShowingTimesAgreeWithTheZone) {
  EXPECT_EQ(eval("n.schedules.length"), "3");
  for (size_t i = 0; i < 3; ++i) {
    const NvodScheduleRecord &s = g.schedules[i];
    const std::string at = "n.schedules[" + std::to_string(i) + "]";
    EXPECT_EQ(eval(at + ".date"), at8(s, 0, "%Y/%m/%d")) << i;
    EXPECT_EQ(eval(at + ".startTime"), at8(s, 0, "%H:%M:%S")) << i;
    EXPECT_EQ(eval(at + ".endTime"), at8(s, 90 * 60, "%H:%M:%S")) << i;
  }
  // 20, 50 and 80 minutes are left, within a second or two of the run.
  for (const auto &[index, left] : {std::pair{0, 20}, {1, 50}, {2, 80}}) {
    const int seconds = std::stoi(eval("n.schedules[" + std::to_string(index) + "].leaveTime"));
    EXPECT_LE(seconds, left * 60) << index;
    EXPECT_GE(seconds, left * 60 - 5) << index;
  }
  // An ended showing leaves 0, never a negative time.
  g.schedules = {showing(106, 0x303, 200)};
  EXPECT_EQ(eval("n.schedules[0].leaveTime"), "0");
}

TEST_F(DvbjsiNvod, PlayingShowingsOnTheirTimeShiftedServices) {
  // play: the present showing (the core's choice) by kind 2 on its service and the BCD
  // frequency of its stream's delivery.
  EXPECT_EQ(eval("var p = n.play(); typeof p.getTimeShiftService + ':' + p.startTime"),
            "function:" + at8(g.schedules[0], 0, "%H:%M:%S"));
  ASSERT_EQ(g.plays.size(), 1u);
  EXPECT_EQ(g.plays[0].kind, 2);
  EXPECT_EQ(g.plays[0].serviceId, 106) << "the time-shifted service, not the reference service";
  EXPECT_EQ(g.plays[0].frequency, 0x259000u);
  EXPECT_EQ(g.directions, (std::vector<int>{0}));

  // Next of the last showing: none and no request; previous plays the one before, by kind 1.
  g.plays.clear();
  g.playing = 2;
  EXPECT_EQ(eval("typeof n.playNextSchedule()"), "undefined");
  EXPECT_TRUE(g.plays.empty());
  EXPECT_EQ(eval("n.playPreviousSchedule().startTime"), at8(g.schedules[1], 0, "%H:%M:%S"));
  ASSERT_EQ(g.plays.size(), 1u);
  EXPECT_EQ(g.plays[0].kind, 1);
  EXPECT_EQ(g.plays[0].originalNetworkId, 8);
  EXPECT_EQ(g.plays[0].transportStreamId, 601);
  EXPECT_EQ(g.plays[0].serviceId, 105);
  // From nothing playing, next plays the second showing; previous from the second the first.
  g.playing = -1;
  g.plays.clear();
  eval("n.playNextSchedule()");
  ASSERT_EQ(g.plays.size(), 1u);
  EXPECT_EQ(g.plays[0].serviceId, 105);
  eval("n.playPreviousSchedule()");
  ASSERT_EQ(g.plays.size(), 2u);
  EXPECT_EQ(g.plays[1].serviceId, 106);
  // An answer that refuses the play still gives the showing it chose.
  g.playing = -1;
  g.playAnswer = 0;
  EXPECT_EQ(eval("typeof n.play()"), "object");
}

TEST_F(DvbjsiNvod, ShowingMembersAskTheCoreByTheCopysOwnIds) {
  eval("var s = n.schedules[2]");
  g.statusKeys.clear();
  g.playStatus = 0;
  EXPECT_EQ(eval("s.status"), "0");
  ASSERT_FALSE(g.statusKeys.empty());
  EXPECT_EQ(g.statusKeys.back().serviceId, 104);
  EXPECT_EQ(g.statusKeys.back().eventId, 0x301);
  // playAV of a running showing: kind 2 on the copy's service and the BCD frequency.
  EXPECT_EQ(eval("s.playAV()"), "1");
  ASSERT_EQ(g.plays.size(), 1u);
  EXPECT_EQ(g.plays[0].kind, 2);
  EXPECT_EQ(g.plays[0].serviceId, 104);
  EXPECT_EQ(g.plays[0].frequency, 0x259000u);
  EXPECT_EQ(eval("s.play()"), "1");
  ASSERT_EQ(g.plays.size(), 2u);
  EXPECT_EQ(g.plays[1].kind, 1);
  EXPECT_EQ(g.plays[1].serviceId, 104);
  g.playAnswer = 0;
  EXPECT_EQ(eval("s.play() + ':' + s.playAV()"), "0:0") << "the core refused";
  g.playAnswer = 1;
  g.playStatus = 1;
  g.plays.clear();
  EXPECT_EQ(eval("s.status + ':' + s.play() + ':' + s.playAV()"), "1:0:0");
  EXPECT_TRUE(g.plays.empty()) << "a showing not on now is not played";
  g.playStatus = -1;
  EXPECT_EQ(eval("s.status"), "-1");

  // Orders: -1 without a current user, else the core's answer for the copy's key.
  EXPECT_EQ(eval("s.isOrdered"), "-1");
  g.hasUser = true;
  EXPECT_EQ(eval("s.isOrdered + ':' + n.schedules[0].isOrdered"), "4:-1");
  EXPECT_EQ(eval("JSON.stringify(s.langCodes)"), "[\"256:chi\",\"257:eng\"]");
  g.langCount = 0;
  EXPECT_EQ(eval("JSON.stringify(s.langCodes)"), "[]");
  g.langCount = 1000;
  EXPECT_EQ(eval("JSON.stringify(s.langCodes)"), "[\"256:chi\",\"257:eng\"]") << "a count past the texts reads no further";
  // The time-shifted service, or undefined when the core knows none.
  EXPECT_EQ(eval("var v = s.getTimeShiftService(); typeof v.preparePrograms + ':' + v.serviceId"),
            "function:104");
  g.services.clear();
  EXPECT_EQ(eval("typeof s.getTimeShiftService()"), "undefined");
  EXPECT_EQ(eval("n.prepareSchedules()"), "-1") << "the core's answer for a service it does not know";
}

TEST_F(DvbjsiNvod, ObjectsWithoutRecordsAndHandlesOverAnEventChange) {
  EXPECT_EQ(NVODProgram_makeObject(h.ctx(kFrame), nullptr), nullptr);
  EXPECT_EQ(NVODSchedule_makeObject(h.ctx(kFrame), nullptr), nullptr);
  // Objects of the module's own classes whose records are taken away; their members are called
  // straight, as the engine calls them.
  JSContextRef ctx = h.ctx(kFrame);
  const BrellianProgram record = reference();
  const NvodScheduleRecord copy = g.schedules[0];
  JSObjectRef bareProgram = NVODProgram_makeObject(ctx, &record);
  JSObjectRef bareSchedule = NVODSchedule_makeObject(ctx, &copy);
  for (auto [name, object] : {std::pair{"bareProgram", bareProgram}, {"bareSchedule", bareSchedule}}) {
    ASSERT_NE(object, nullptr) << name;
    dvbjsi::release(jscore_object_get_private(object));
    jscore_object_set_private(object, nullptr);
    JSStringRef text = JSStringCreateWithUTF8CString(name);
    JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), text, object, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(text);
  }
  using Getter = JSValueRef (*)(JSContextRef, JSObjectRef, JSStringRef, JSValueRef *);
  using Method = JSValueRef (*)(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *);
  for (Getter get : {dvbjsi::NVODProgram_get_ONId, dvbjsi::NVODProgram_get_name, dvbjsi::NVODProgram_get_description,
                     dvbjsi::NVODProgram_get_contentType, dvbjsi::NVODProgram_get_duration, dvbjsi::NVODProgram_get_minAge,
                     dvbjsi::NVODProgram_get_schedules, dvbjsi::NVODProgram_get_presentProgramPosition})
    EXPECT_TRUE(JSValueIsUndefined(ctx, get(ctx, bareProgram, nullptr, nullptr)));
  for (Getter get : {dvbjsi::NVODSchedule_get_date, dvbjsi::NVODSchedule_get_startTime, dvbjsi::NVODSchedule_get_endTime,
                     dvbjsi::NVODSchedule_get_leaveTime, dvbjsi::NVODSchedule_get_status,
                     dvbjsi::NVODSchedule_get_isOrdered, dvbjsi::NVODSchedule_get_langCodes})
    EXPECT_TRUE(JSValueIsUndefined(ctx, get(ctx, bareSchedule, nullptr, nullptr)));
  for (Method call : {dvbjsi::NVODProgram_call_play, dvbjsi::NVODProgram_call_playNextSchedule,
                      dvbjsi::NVODProgram_call_playPreviousSchedule})
    EXPECT_TRUE(JSValueIsUndefined(ctx, call(ctx, nullptr, bareProgram, 0, nullptr, nullptr)));
  EXPECT_EQ(JSValueToNumber(ctx, dvbjsi::NVODProgram_call_prepareSchedules(ctx, nullptr, bareProgram, 0, nullptr, nullptr),
                            nullptr),
            -1);
  for (Method call : {dvbjsi::NVODSchedule_call_play, dvbjsi::NVODSchedule_call_playAV})
    EXPECT_EQ(JSValueToNumber(ctx, call(ctx, nullptr, bareSchedule, 0, nullptr, nullptr), nullptr), 0);
  EXPECT_TRUE(JSValueIsUndefined(
      ctx, dvbjsi::NVODSchedule_call_getTimeShiftService(ctx, nullptr, bareSchedule, 0, nullptr, nullptr)));
  EXPECT_TRUE(g.plays.empty());
  // Assigning a bare programme clears the current one.
  EXPECT_EQ(eval("EPG.currentNVODProgram = n; EPG.currentNVODProgram = bareProgram; EPG.currentNVODProgram"), "0");

  // Held over an EIT change, a programme and the current programme hand the core 0.
  eval("EPG.currentNVODProgram = n; var s = n.schedules[0]");
  g.handedEvents.clear();
  eval("n.name; EPG.currentNVODProgram.name");
  ASSERT_FALSE(g.handedEvents.empty());
  for (uintptr_t handed : g.handedEvents) EXPECT_EQ(handed, 0xE300u);
  dvbsi_raiseStoreGeneration(DVBSI_STORE_EVENTS);
  g.handedEvents.clear();
  g.playStatus = -1;
  EXPECT_EQ(eval("n.name + ':' + EPG.currentNVODProgram.name + ':' + n.schedules.length + ':' + s.status + ':' +"
                 " s.startTime.length"),
            "Harbour Film:Harbour Film:3:-1:8");
  ASSERT_FALSE(g.handedEvents.empty());
  for (uintptr_t handed : g.handedEvents) EXPECT_EQ(handed, 0u);
}

}  // namespace
}  // namespace dvbjsitest
