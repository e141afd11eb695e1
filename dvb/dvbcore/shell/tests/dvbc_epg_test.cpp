// The programme interface over the real EPG (the stream and stack of dvbc_epg_stream_env.h):
// the real search finds the services, the "EPG" mode acquires the stream's EIT into the store,
// and the programme functions read it back as pages do, from a thread that holds no lock.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "configure.h"
#include "dvb_epg.h"
#include "dvbc_epg_stream_env.h"
#include "dvbsi_rig.h"
#include "dvb_real_stack_env.h"
#include "dvb_search.h"
#include "dvbc_data.h"
#include "dvbc_epg.h"
#include "dvbc_search.h"
#include "dvbc_shell.h"
#include "dvbc_si_values.h"
#include "dvbc_list.h"
#include "dvbc_lists.h"
#include "dvbc_neighbours.h"
#include "dvb_nit.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvbc_module_tables.h"
#include "dvbcore_interface.h"
#include "sdk_memj.h"
#include "sdk_module.h"
#include "dvbcore_mem.h"
#include "dvbc_nvod.h"
#include "epg_eit.h"
#include "epg_event.h"
#include "epg_store.h"
#include <cstdio>

namespace dvbtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

static_assert(sizeof(uintptr_t) == 8, "the layout below is that of a 64-bit box");

// The records keep their layouts: pages step arrays of them by the whole record.
TEST(EpgProgramRecords, KeepTheirLayouts) {
  EXPECT_EQ(offsetof(BrellianProgram, eventId), 6u);
  EXPECT_EQ(offsetof(BrellianProgram, event), 8u);
  EXPECT_EQ(sizeof(BrellianProgram::event), sizeof(void *));
  EXPECT_EQ(offsetof(BrellianProgram, second), 16u);
  EXPECT_EQ(offsetof(BrellianProgram, year), 36u);
  EXPECT_EQ(offsetof(BrellianProgram, duration), 52u);
  EXPECT_EQ(offsetof(BrellianProgram, timeZone), 56u);
  EXPECT_EQ(offsetof(BrellianProgram, price), 64u);
  EXPECT_EQ(offsetof(BrellianProgram, content1), 72u);
  EXPECT_EQ(offsetof(BrellianProgram, flags), 76u);
  EXPECT_EQ(offsetof(BrellianProgram, langCodes), 80u);
  EXPECT_EQ(offsetof(BrellianProgram, names), 88u);
  EXPECT_EQ(offsetof(BrellianProgram, descriptions), 184u);
  EXPECT_EQ(offsetof(BrellianProgram, extendedTexts), 696u);
  EXPECT_EQ(offsetof(BrellianProgram, synopsis), 952u);
  EXPECT_EQ(sizeof(BrellianProgram), 1080u);
  EXPECT_EQ(sizeof(DvbServiceRef), 8u);
  EXPECT_EQ(offsetof(DvbEpgConfig, numDays), 24u);
  EXPECT_EQ(offsetof(DvbEpgConfig, flags), 28u);
  EXPECT_EQ(sizeof(DvbEpgConfig), 32u);
}


bool validUtf8(const char *s) {
  for (; *s; ++s) {
    const auto c = static_cast<unsigned char>(*s);
    const int more = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (more < 0) return false;
    for (int i = 0; i < more; ++i)
      if ((static_cast<unsigned char>(*++s) & 0xC0) != 0x80) return false;
  }
  return true;
}

std::vector<int> ids(const BrellianProgram *records, int n) {
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back(records[i].eventId);
  return out;
}

TEST_F(EpgPrograms, PagesReadTheAcquiredProgrammes) {
  ASSERT_NO_FATAL_FAILURE(acquire());
  const DvbServiceRef s101{8, 601, 101, 0}, s102{8, 601, 102, 0}, unknown{8, 601, 999, 0};
  BrellianProgram records[8];
  std::memset(records, 0x5A, sizeof records);

  // The schedule without the 8-minute advertisement; the 15-minute one is listed.
  EXPECT_EQ(DVBEPG_getPrograms(&s101, records, 8), 4);
  EXPECT_EQ(ids(records, 4), (std::vector<int>{1001, 1003, 1004, 1005}));
  EXPECT_EQ(DVBEPG_getPrograms(&s101, nullptr, 0), 4) << "the count without records";
  std::memset(records, 0x5A, sizeof records);
  EXPECT_EQ(DVBEPG_getPrograms(&s101, records, 2), 2) << "stops at the capacity";
  EXPECT_EQ(records[2].onid, 0x5A5A) << "nothing past the capacity";
  EXPECT_EQ(DVBEPG_getProgramBases(&s101, records, 8), 4);
  EXPECT_EQ(DVBEPG_getPrograms(&unknown, records, 8), 0);

  // The content types the stream's events carry (2/3, 1/5 and 5/0; 0/0 for those without a
  // content descriptor), by level.
  struct TypesCase {
    int type, capacity;
    std::vector<int> types;
    int count;
  };
  for (const TypesCase &c : {TypesCase{-1, 16, {0, 1, 2, 5}, 4}, TypesCase{0, 16, {0}, 1}, TypesCase{1, 16, {5}, 1},
                             TypesCase{2, 16, {3}, 1}, TypesCase{5, 16, {0}, 1}, TypesCase{-1, 1, {0}, 1},
                             TypesCase{-1, 0, {}, 4},
                             TypesCase{7, 16, {}, 0}, TypesCase{16, 16, {}, 0}, TypesCase{-2, 16, {}, 0}}) {
    uint16_t types[16];
    std::fill(std::begin(types), std::end(types), 0xA5A5);
    EXPECT_EQ(DVBEPG_getContentTypes(types, c.capacity, c.type), c.count) << c.type << " " << c.capacity;
    EXPECT_EQ(std::vector<int>(types, types + c.types.size()), c.types) << c.type;
    EXPECT_EQ(types[c.types.size()], 0xA5A5) << "nothing past the types";
  }
  EXPECT_EQ(DVBEPG_getContentTypes(nullptr, 16, -1), 4);

  // A page's request for programmes reaches the store as parse request 4 with the EIT services
  // of the known services; unknown services alone are no request.
  const DvbServiceRef asked[] = {s101, unknown};
  locked([&] {
    DvbEitData *store = DvbEitData_getHandle();
    EXPECT_EQ(DVBEPG_requestPrograms(&unknown, 1), 0);
    EXPECT_EQ(DVBEPG_requestPrograms(nullptr, 2), 0);
    EXPECT_EQ(DVBEPG_requestPrograms(asked, 0), 0);
    EXPECT_EQ(DVBEPG_requestPrograms(asked, 2), 1);
    EXPECT_EQ((store->flags >> 1) & 7u, 4u);
    const DvbEitService *own = DvbEitData_getEitService(store, 8, 601, 101, nullptr);
    const bool second = store->service_requests2 && store->service_requests2_count == 1;
    DvbEitService **list = second ? store->service_requests2 : store->service_requests;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], own);
  });

  // The first record whole: start, texts cut on character boundaries, rating 9 kept as 12.
  BrellianProgram news{};
  news.onid = 8;
  news.tsid = 601;
  news.serviceId = 101;
  news.eventId = 1001;
  ASSERT_EQ(DVBEPG_getProgram(&news, &news), 1);
  std::tm start{};
  const std::time_t newsStart = plan_.start(1001);
  gmtime_r(&newsStart, &start);
  EXPECT_EQ(std::vector<int>({news.year, news.month, news.day, news.hour, news.minute, news.second}),
            std::vector<int>({start.tm_year, start.tm_mon, start.tm_mday, start.tm_hour, start.tm_min, start.tm_sec}));
  EXPECT_EQ(news.duration, 3600);
  EXPECT_EQ(news.langCodes[0], 0x636869u);
  EXPECT_EQ(news.langCodes[1], 0x656e67u);
  EXPECT_STREQ(news.names[0], "晨间新闻");
  EXPECT_EQ(std::string(news.names[1]), kLongEnglish.substr(0, 47));
  EXPECT_STREQ(news.descriptions[0], "港口");
  EXPECT_EQ(std::strlen(news.extendedTexts[0]), 126u);
  EXPECT_TRUE(validUtf8(news.extendedTexts[0]));
  EXPECT_STREQ(news.descriptions[1], "Morning");
  EXPECT_EQ((news.flags & BRELLIAN_PROGRAM_AGE_MASK) >> BRELLIAN_PROGRAM_AGE_SHIFT, 12u);
  EXPECT_EQ(news.content1, 2);
  EXPECT_EQ(news.content2, 3);
  EXPECT_EQ(news.price, 0.0);
  EXPECT_EQ(news.flags & BRELLIAN_PROGRAM_SCRAMBLED, 0u);

  struct NibbleCase {
    int capacity;
    int result;
    std::vector<uint16_t> written;
  };
  for (const NibbleCase &c : {NibbleCase{0, 2, {9, 9}}, NibbleCase{1, 1, {2, 9}}, NibbleCase{2, 2, {2, 3}}}) {
    std::vector<uint16_t> nibbles{9, 9};
    EXPECT_EQ(DVBProgram_getContentNibbles(&news, nibbles.data(), c.capacity), c.result) << c.capacity;
    EXPECT_EQ(nibbles, c.written) << c.capacity;
  }

  // The present film: running, scrambled, its name escaped for markup; its place in the
  // schedule does not count the short advertisement.
  BrellianProgram present{};
  ASSERT_EQ(DVBEPG_getPresentProgram(&s101, &present), 1);
  EXPECT_EQ(present.eventId, 1004);
  EXPECT_EQ((present.flags & BRELLIAN_PROGRAM_RUNNING_MASK) >> BRELLIAN_PROGRAM_RUNNING_SHIFT, 4u);
  EXPECT_NE(present.flags & BRELLIAN_PROGRAM_SCRAMBLED, 0u);
  EXPECT_EQ(std::string(present.names[0]).find('<'), std::string::npos) << present.names[0];
  EXPECT_EQ(DVBEPG_getPresentProgramPosition(&present), 2);
  BrellianProgram longAd = news;
  longAd.eventId = 1003;
  EXPECT_EQ(DVBEPG_getPresentProgramPosition(&longAd), 1);
  BrellianProgram following{};
  ASSERT_EQ(DVBEPG_getFollowingProgram(&s101, &following), 1);
  EXPECT_EQ(following.eventId, 1005);
  EXPECT_EQ(DVBProgram_getPlayStatus(&news), -1);
  EXPECT_EQ(DVBProgram_getPlayStatus(&present), 0);
  EXPECT_EQ(DVBProgram_getPlayStatus(&following), 1);
  // A present event lasting 00:00:00 is no present programme.
  BrellianProgram untouched{};
  untouched.eventId = 77;
  EXPECT_EQ(DVBEPG_getPresentProgram(&s102, &untouched), 0);
  EXPECT_EQ(untouched.eventId, 77);

  // The present and following programmes of every service by content filter.
  struct FilterCase {
    int filter[2];
    int present;
    int following;
  };
  for (const FilterCase &c : {FilterCase{{-1, -1}, 2, 2}, FilterCase{{1, -1}, 1, 1}, FilterCase{{-1, 5}, 0, 0},
                              FilterCase{{1, 5}, 1, 1}, FilterCase{{5, 0}, 0, 1}}) {
    EXPECT_EQ(DVBEPG_getPresentPrograms(records, 8, c.filter), c.present) << c.filter[0] << "," << c.filter[1];
    EXPECT_EQ(DVBEPG_getFollowingPrograms(records, 8, c.filter), c.following) << c.filter[0] << "," << c.filter[1];
  }
  EXPECT_EQ(DVBEPG_getPresentPrograms(records, 1, nullptr), 1) << "stops at the capacity";

  // References naming nothing fill nothing.
  BrellianProgram missing = news;
  missing.eventId = 4242;
  BrellianProgram out{};
  out.eventId = 5;
  EXPECT_EQ(DVBEPG_getProgram(&missing, &out), 0);
  EXPECT_EQ(out.eventId, 5);
  EXPECT_EQ(DVBEPG_getPresentProgramPosition(&missing), -1);
  EXPECT_EQ(DVBProgram_getPlayStatus(&missing), -1);
  EXPECT_EQ(DVBProgram_getContentNibbles(&missing, nullptr, 0), 0);
  EXPECT_EQ(DVBEPG_getProgram(nullptr, &out), 0);
  EXPECT_EQ(DVBProgram_isValid(nullptr), 0);
  EXPECT_EQ(DVBProgram_isValid2(&out), 1);
  EXPECT_EQ(UvoDvbServiceInstanceCtx_preparePrograms(&unknown), -1);
  EXPECT_GE(UvoDvbServiceInstanceCtx_preparePrograms(&s101), 0);

  // The settings round trip; a start date the store refuses leaves them as they were.
  DvbEpgConfig config{};
  ASSERT_EQ(DVBEPG_getConfig(&config), 1);
  DvbEpgConfig changed = config;
  changed.numDays = config.numDays == 3 ? 4 : 3;
  changed.flags |= DVB_EPG_CONFIG_NVOD_FLAG;
  ASSERT_EQ(DVBEPG_setConfig(&changed), 1);
  DvbEpgConfig read{};
  ASSERT_EQ(DVBEPG_getConfig(&read), 1);
  EXPECT_STREQ(read.startDate, config.startDate);
  EXPECT_EQ(read.numDays, changed.numDays);
  EXPECT_EQ(read.flags & DVB_EPG_CONFIG_NVOD_FLAG, DVB_EPG_CONFIG_NVOD_FLAG);
  DvbEpgConfig refused = read;
  std::snprintf(refused.startDate, sizeof refused.startDate, "2026/2/30");
  ASSERT_EQ(DVBEPG_setConfig(&refused), 1);
  ASSERT_EQ(DVBEPG_getConfig(&read), 1);
  EXPECT_STREQ(read.startDate, config.startDate);
  changed.flags &= ~DVB_EPG_CONFIG_NVOD_FLAG;
  changed.numDays = config.numDays;
  ASSERT_EQ(DVBEPG_setConfig(&changed), 1);

  // Once the mode is left the store is stopped and every list is empty.
  ASSERT_GE(DVBSI_enterMode("common", 0), 0);
  ASSERT_TRUE(pollFor([] { return dvbcore_getModuleMode() == 18; }));
  EXPECT_EQ(DVBEPG_getPrograms(&s101, records, 8), 0);
  EXPECT_EQ(DVBEPG_getProgramBases(&s101, records, 8), 0);
}

// A name as a record holds it: markup characters escaped.
std::string markupEscaped(const std::string &text) {
  std::string out;
  for (char c : text) out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
  return out;
}

// The SI dump tool's EPG of the same stream (its own run of the core over the file tuner): each
// ordinary service's programmes are the events it prints in the store's window of days, less the
// advertisements, with the same starts, durations and names.
TEST_F(EpgPrograms, ProgrammesAreTheEventsTheDumpToolPrints) {
  // The tool tunes a file at the frequency in its name.
  const fs::path named = dir_ / "chan_259.ts";
  fs::copy_file(dir_ / "epg.ts", named);
  const fs::path out = dir_ / "dump.json";
  // The stream carries no CAT, BAT or SDT other: the box's configuration with short time-outs
  // for them, or the tool's search would wait 10, 15 and 20 s for them.
  ASSERT_TRUE(dvbsirig::writeShortTimeoutConf(DVBCORE_DVB_CONF, (dir_ / "dvb-conf.xml").string()));
  // Only the programmes are compared: the tool does not wait for the stream's time tables.
  const std::string command = std::string(DVBCORE_DVBSI_DUMP) + " --epg --startup-lock-ms 500 --time-wait-ms 0 --conf '" +
                              (dir_ / "dvb-conf.xml").string() + "' '" + named.string() + "' > '" + out.string() +
                              "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(out);
  const json dump = json::parse(in, nullptr, false);
  ASSERT_FALSE(dump.is_discarded());
  ASSERT_NO_FATAL_FAILURE(acquire());
  char startDate[32] = {};
  int32_t days = 0;
  locked([&] {
    DvbEitData_getProperty(DvbEitData_getHandle(), EIT_DATA_PROP_START_DATE, startDate);
    DvbEitData_getProperty(DvbEitData_getHandle(), EIT_DATA_PROP_DAYS, &days);
  });
  std::tm first{};
  ASSERT_EQ(std::sscanf(startDate, "%d/%d/%d", &first.tm_year, &first.tm_mon, &first.tm_mday), 3) << startDate;
  first.tm_year -= 1900, first.tm_mon -= 1;
  const std::time_t windowStart = timegm(&first), windowEnd = windowStart + 86400 * std::max(days, 1);
  int compared = 0;
  for (const json &service : dump["epg"]) {
    const int sid = service["service_id"];
    if (sid != 101 && sid != 102) continue;
    std::vector<json> printed;
    for (const json &e : service["schedule"]) {
      std::tm tm{};
      const std::string start = e["start"];
      std::sscanf(start.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec);
      tm.tm_year -= 1900, tm.tm_mon -= 1;
      const std::time_t at = timegm(&tm);
      bool advertisement = false;
      for (const auto &[language, name] : e["names"].items())
        advertisement |= name.get<std::string>().find("广告") != std::string::npos && e["duration"].get<int>() < 600;
      if (at >= windowStart && at < windowEnd && !advertisement) printed.push_back(e);
    }
    const DvbServiceRef ref{8, 601, static_cast<uint16_t>(sid), 0};
    BrellianProgram records[8];
    const int n = DVBEPG_getPrograms(&ref, records, 8);
    ASSERT_EQ(n, static_cast<int>(printed.size())) << sid;
    for (int i = 0; i < n; ++i) {
      const json &e = printed[static_cast<size_t>(i)];
      const BrellianProgram &r = records[i];
      EXPECT_EQ(r.eventId, e["event_id"].get<int>()) << sid;
      std::tm tm{};
      tm.tm_year = r.year, tm.tm_mon = r.month, tm.tm_mday = r.day, tm.tm_hour = r.hour, tm.tm_min = r.minute;
      tm.tm_sec = r.second;
      EXPECT_EQ(isoUtc(timegm(&tm)) + "Z", e["start"].get<std::string>()) << sid << " " << r.eventId;
      EXPECT_EQ(r.duration, e["duration"].get<int>()) << sid << " " << r.eventId;
      const json &names = e["names"];
      if (!names.empty()) { EXPECT_EQ(markupEscaped(names.begin().value()), r.names[0]) << r.eventId; }
      ++compared;
    }
  }
  EXPECT_EQ(compared, 5) << "four programmes of 101 and one of 102";
}

// Two page threads read the programmes and the NVOD schedules while the shell loop searches and
// acquires the stream's EIT, a third asks memory back through slot 80 (the store drops the
// events of other streams), and the mode is left (the store's events freed): every call takes
// the dvbcore lock and copies its texts out, so the readers never meet the parser (clean under
// ThreadSanitizer).
TEST_F(EpgPrograms, PageThreadsReadWhileTheLoopAcquires) {
  std::atomic<bool> stop{false};
  std::atomic<int> listed{0};
  std::atomic<int> scheduled{0};
  auto page = [&] {
    const DvbServiceRef s101{8, 601, 101, 0};
    BrellianProgram records[6];
    BrellianProgram programme{};
    programme.onid = 8, programme.tsid = 601, programme.serviceId = 103, programme.eventId = 3001;
    NvodScheduleRecord schedules[4];
    while (!stop.load()) {
      if (DVBEPG_getPrograms(&s101, records, 6) == 4) listed.fetch_add(1);
      DVBEPG_getPresentPrograms(records, 6, nullptr);
      DVBEPG_getFollowingPrograms(records, 6, nullptr);
      DVBEPG_getPresentProgramPosition(&records[0]);
      // The NVOD screen's calls: the copies of a programme, the one on now, the programmes
      // and the reference events, handed out as the store's kept copies.
      if (DVBNVOD_getSchedules(&programme, schedules, 4, 0) == 4) scheduled.fetch_add(1);
      DVBNVOD_getPresentProgramPosition(&programme);
      DVBEPG_getNvodPrograms(records, 6);
      DVBEPG_getRefEventsByService(103, records, 6);
    }
  };
  // Memory is asked back through slot 80 from a third thread meanwhile.
  std::atomic<int> vacated{0};
  std::thread reclaim([&] {
    using Slot = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    const auto slot = reinterpret_cast<Slot>(DvbCoreInterface[80]);
    while (!stop.load())
      if (slot(0, 0, 0, 0, 0, 0) != 0) vacated.fetch_add(1);
  });
  std::thread first(page), second(page);
  acquire();
  pollFor([&] { return listed.load() > 20 && scheduled.load() > 20; });
  DVBSI_enterMode("common", 0);
  pollFor([] { return dvbcore_getModuleMode() == 18; });
  stop.store(true);
  first.join();
  second.join();
  reclaim.join();
  EXPECT_GT(listed.load(), 20);
  EXPECT_GT(scheduled.load(), 0);
  EXPECT_GT(vacated.load(), 0);
}

// The decoder's side of the 3D play mode: the display controls it is handed.
std::mutex g_avLock;
std::vector<std::pair<uintptr_t, uintptr_t>> g_displayControls;
uintptr_t avHandle() { return 0x70; }
uintptr_t avSample(uintptr_t, uintptr_t type, uintptr_t) { return type == 5 ? 0x75 : 0; }
uintptr_t avDisplayControl(uintptr_t sample, uintptr_t control, uintptr_t value) {
  std::lock_guard<std::mutex> g(g_avLock);
  if (sample == 0x75) g_displayControls.emplace_back(control, value);
  return 0;
}
void *g_avTable[16] = {reinterpret_cast<void *>(&avHandle), reinterpret_cast<void *>(&avSample), nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, reinterpret_cast<void *>(&avDisplayControl)};
std::vector<std::pair<uintptr_t, uintptr_t>> displayControls() {
  std::lock_guard<std::mutex> g(g_avLock);
  return g_displayControls;
}

class SiValues : public EpgPrograms {};

// Slot 80 as the event pool's reclaim finds it, asking for the EPG's memory first.
std::atomic<int> g_releasedWhileReclaiming{-1};
int releaseThenVacate(uintptr_t a, uintptr_t b, uintptr_t c) {
  g_releasedWhileReclaiming.store(DVBSI_releaseEpgMemory());
  return vacateThroughSlot80(a, b, c);
}

TEST_F(SiValues, SmallValuesPassBetweenCallersAndTheSiEngine) {
  SdkModule av{};
  av.table = g_avTable;
  ASSERT_EQ(sdk_registerModule("avmgr", &av), 1);
  dvbcore_lookupInterfaces();
  {
    std::lock_guard<std::mutex> g(g_avLock);
    g_displayControls.clear();
  }
  // The EPG's memory is given back from another thread while the loop searches and acquires.
  std::atomic<bool> stop{false};
  std::atomic<int> released{0};
  std::thread control([&] {
    while (!stop.load()) released += DVBSI_releaseEpgMemory();
  });
  acquire();
  stop.store(true);
  control.join();
  EXPECT_GT(released.load(), 0);

  // While the event pool reclaims (an allocation over its budget), the release answers 0.
  g_releasedWhileReclaiming.store(-1);
  ASSERT_NO_FATAL_FAILURE(reclaimThroughSlot80(&releaseThenVacate));
  EXPECT_EQ(g_releasedWhileReclaiming.load(), 0);
  EXPECT_EQ(DVBSI_releaseEpgMemory(), 1) << "once the reclaim is over";

  // The VOD programme's streams.
  uint16_t pair[2] = {7, 7};
  EXPECT_EQ(DVBSI_VodEleStream_reset(), 1);
  EXPECT_EQ(DVBSI_getVodEleStream_byIndex(nullptr, 0), 0);
  EXPECT_EQ(DVBSI_setVodEleStream_byIndex(0x101, 2, 3, 4), 1);
  EXPECT_EQ(DVBSI_setVodEleStream_byIndex(0x10000 + 0x102, 5, 6, 7), 1);
  EXPECT_EQ(DVBSI_getVodEleStream_byIndex(nullptr, 0), 2);
  EXPECT_EQ(DVBSI_getVodEleStream_byIndex(pair, 1), 0);
  EXPECT_EQ(pair[0], 0x102) << "cut to 16 bits";
  EXPECT_EQ(pair[1], 7);
  pair[0] = pair[1] = 9;
  EXPECT_EQ(DVBSI_getVodEleStream_byIndex(pair, 2), -1) << "past the count";
  EXPECT_EQ(pair[0], 9);
  EXPECT_EQ(DVBSI_VodEleStream_reset(), 1);
  EXPECT_EQ(DVBSI_getVodEleStream_byIndex(nullptr, 0), 0);

  // The 3D play mode: set only records it; cleared, the current service's format goes to the
  // decoder (7 for a 3D service, 0 without a current service).
  EXPECT_EQ(DVBSI_set3DPlayMode(1), 0);
  EXPECT_EQ(DVBSI_get3DPlayMode(), 1);
  EXPECT_TRUE(displayControls().empty());
  EXPECT_EQ(DVBSI_set3DPlayMode(0), 0);
  EXPECT_EQ(DVBSI_get3DPlayMode(), 0);
  SDTService *s101 = nullptr;
  locked([&] {
    s101 = DvbSiManager_getService(si_, 8, 601, 101, 0);
    ASSERT_NE(s101, nullptr);
    s101->optionFlags |= 1u;
    ModuleDvb_setValue(nullptr, 3, reinterpret_cast<uintptr_t>(s101));
  });
  EXPECT_EQ(DVBSI_set3DPlayMode(0), 0);
  EXPECT_EQ(displayControls(), (std::vector<std::pair<uintptr_t, uintptr_t>>{{28, 0}, {28, 7}}));
  locked([&] { ModuleDvb_setValue(nullptr, 3, 0); });

  // The time-shift flag: the shell's copy of a listed service follows; a service the shell does
  // not list keeps property 93 all the same.
  locked([&] { dvbsi_buildRebuiltServiceList(dvbsi_shell()); });
  EXPECT_EQ(DVBSI_setServiceTimeShiftFlag(nullptr, 1), 0);
  EXPECT_EQ(DVBSI_setServiceTimeShiftFlag(s101, 1), 1);
  locked([&] {
    BrellianService key{};
    key.originalNetworkId = 8;
    key.transportStreamId = 601;
    key.serviceId = 101;
    auto *copy = reinterpret_cast<DvbShellService *>(DvbcList_find(
        dvbsi_shell()->lists[DVBSI_LIST_SERVICES], reinterpret_cast<uintptr_t>(&key), dvbsi_compareServiceIds));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->service.flags & (1u << 13), 0u);
  });
  SDTService *unlisted = nullptr;
  locked([&] { unlisted = obtainService(si_, 8, 601, 0x777, 1); });
  ASSERT_NE(unlisted, nullptr);
  EXPECT_EQ(DVBSI_setServiceTimeShiftFlag(unlisted, 1), 0);
  int32_t flag = 0;
  locked([&] { SDTService_getProperty(unlisted, 93, &flag); });
  EXPECT_EQ(flag, 1);

  // A region id of 20 characters reaches the page as its first 15.
  locked([&] {
    void *handle = nullptr;
    DvbSiManager_getProperty(si_, 501, &handle);
    DvbNitManager_setLocalProp(dvbnit_manager(handle), 30, reinterpret_cast<uintptr_t>("ABCDEFGHIJKLMNOPQRST"));
  });
  char region[16];
  std::memset(region, 'x', sizeof region);
  EXPECT_EQ(DVBSI_getSpecialData(region), 0);
  EXPECT_STREQ(region, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(DVBSI_getSpecialData(nullptr), -1);
  sdk_unregisterModule("avmgr");
}

uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// An event record as the section parser leaves it, starting at a UTC time and lasting h:m:s.
void setTimes(EPGEvent *e, std::time_t start, int h, int m, int sec) {
  std::tm tm{};
  gmtime_r(&start, &tm);
  e->start_year = static_cast<uint8_t>(tm.tm_year), e->start_month = static_cast<uint8_t>(tm.tm_mon + 1);
  e->start_day = static_cast<uint8_t>(tm.tm_mday);
  e->start_hour = bcd(tm.tm_hour), e->start_minute = bcd(tm.tm_min), e->start_second = bcd(tm.tm_sec);
  e->duration = static_cast<uint32_t>(bcd(h)) << 16 | static_cast<uint32_t>(bcd(m)) << 8 | bcd(sec);
}

// An event ending at 23:59:30 is followed on by one at 00:00:00 of the next day; a second off
// is not.
TEST(NvodFollowsOn, EndsAreCarriedThroughMidnight) {
  struct Case {
    const char *earlierStart;  // HH:MM:SS on 2026-12-30 (UTC)
    int h, m, s;               // the earlier event's duration
    const char *laterStart;    // on 2026-12-30 or, with a leading '+', on the next day
    bool follows;
  };
  const Case cases[] = {
      {"23:59:00", 0, 0, 30, "23:59:30", true},  {"23:59:00", 0, 1, 0, "+00:00:00", true},
      {"23:00:00", 0, 59, 30, "23:59:30", true}, {"23:59:00", 0, 0, 30, "+00:00:00", false},
      {"22:30:45", 1, 29, 15, "+00:00:00", true}, {"10:00:00", 1, 0, 0, "11:00:01", false},
  };
  auto at = [](const char *text) {
    const bool next = text[0] == '+';
    int h = 0, m = 0, sec = 0;
    std::sscanf(text + (next ? 1 : 0), "%d:%d:%d", &h, &m, &sec);
    std::tm tm{};
    tm.tm_year = 126, tm.tm_mon = 11, tm.tm_mday = next ? 31 : 30, tm.tm_hour = h, tm.tm_min = m, tm.tm_sec = sec;
    return timegm(&tm);
  };
  DvbEpg_install();
  for (const Case &c : cases) {
    EPGEvent earlier{}, later{};
    earlier.table_id = later.table_id = 0x50;
    earlier.reference_event_id = later.reference_event_id = 0xFFFF;
    earlier.reference_service_id = later.reference_service_id = 0xFFFF;
    setTimes(&earlier, at(c.earlierStart), c.h, c.m, c.s);
    setTimes(&later, at(c.laterStart), 1, 0, 0);
    EXPECT_EQ(dvbnvod_followsOn(&earlier, &later), c.follows ? &later : nullptr) << c.earlierStart << " " << c.laterStart;
  }
  EXPECT_EQ(dvbnvod_followsOn(nullptr, nullptr), nullptr);
  DvbEpg_uninstall();
}

TEST(NvodScheduleRecords, HaveTheSizeOfAProgrammeRecord) {
  EXPECT_EQ(sizeof(NvodScheduleRecord), sizeof(BrellianProgram));
  EXPECT_EQ(offsetof(NvodScheduleRecord, eventId), 16u);
  EXPECT_EQ(offsetof(NvodScheduleRecord, second), 20u);
  EXPECT_EQ(offsetof(NvodScheduleRecord, duration), 56u);
  EXPECT_EQ(offsetof(NvodScheduleRecord, price), 64u);
  EXPECT_EQ(offsetof(NvodScheduleRecord, names), offsetof(BrellianProgram, names));
  EXPECT_EQ(offsetof(NvodScheduleRecord, synopsis), offsetof(BrellianProgram, synopsis));
}

// The local times ("YYYY-MM-DDTHH:MM:SS", a line each) of UTC seconds in a zone, by python3's
// zoneinfo; empty when python3 cannot tell.
std::string zoneinfoTimes(const char *zone, const std::string &seconds) {
  const std::string command = std::string("python3 -c 'import sys\nfrom datetime import datetime\n"
                                          "from zoneinfo import ZoneInfo\n"
                                          "for t in sys.argv[2:]: print(datetime.fromtimestamp(int(t), "
                                          "ZoneInfo(sys.argv[1])).strftime(\"%Y-%m-%dT%H:%M:%S\"))' ") +
                              zone + seconds;
  std::string out;
  if (FILE *p = ::popen(command.c_str(), "r")) {
    char line[64];
    while (std::fgets(line, sizeof line, p)) out += line;
    if (::pclose(p) != 0) out.clear();
  }
  return out;
}

// A 90-minute time-shifted copy of a programme of reference service 103 (or, with 0xFFFF, an
// event of its own), filed into a service's schedule in the store as the section parser would.
void fileCopy(DvbEitTS *ts, uint16_t sid, uint16_t eventId, std::time_t start, uint16_t programme,
              uint16_t reference = 103) {
  DvbEitService *s = DvbEitTS_findService(ts, 8, 601, sid);
  if (!s) s = DvbEitTS_addService(ts, 8, 601, sid, 1);
  ASSERT_NE(s, nullptr);
  std::tm tm{};
  gmtime_r(&start, &tm);
  SdkTm at{};
  at.tm_year = tm.tm_year, at.tm_mon = tm.tm_mon, at.tm_mday = tm.tm_mday;
  at.tm_hour = tm.tm_hour, at.tm_min = tm.tm_min, at.tm_sec = tm.tm_sec;
  int status = 0;
  EPGEvent *e = DvbEitService_obtainEpgEvent(s, &at, eventId, 0, 1, &status);
  ASSERT_NE(e, nullptr);
  setTimes(e, start, 1, 30, 0);
  e->event_id = eventId, e->table_id = 0x50, e->original_network_id = 8, e->transport_stream_id = 601, e->service_id = sid;
  e->reference_service_id = reference, e->reference_event_id = programme;
}

// The copies of NVOD programme 3001 on services 104-106 started 70, 40 and 10 minutes ago and
// last 90 minutes: the schedules list them by start whatever the kind, the one playing now is
// the latest started, and the programme counts for its reference service since it has copies.
TEST_F(EpgPrograms, NvodSchedulesListTheCopiesOfAProgramme) {
  ASSERT_NO_FATAL_FAILURE(acquireNvod());
  BrellianProgram programme{};
  programme.onid = 8, programme.tsid = 601, programme.serviceId = 103, programme.eventId = 3001;
  for (int kind : {0, 1, 2}) {
    NvodScheduleRecord schedules[5];
    std::memset(schedules, 0, sizeof schedules);
    ASSERT_EQ(DVBNVOD_getSchedules(&programme, schedules, 5, kind), 4) << kind;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(schedules[k].eventServiceId, std::min(104 + k, 106)) << kind;
      EXPECT_EQ(schedules[k].eventId, k < 3 ? (104 + k) * 10 : 1061);
      EXPECT_EQ(schedules[k].refServiceId, 103);
      EXPECT_EQ(schedules[k].refEventId, 3001);
      EXPECT_EQ(schedules[k].onid, 8);
      EXPECT_EQ(schedules[k].duration, k < 3 ? 5400 : 3600);
      EXPECT_STREQ(schedules[k].names[0], "Feature") << "the programme's texts";
    }
  }
  EXPECT_EQ(DVBNVOD_getPresentProgramPosition(&programme), 2) << "the copy started 10 minutes ago";
  EXPECT_EQ(DVBNVOD_getSchedules(&programme, nullptr, 0, 0), 4);

  // By operator: 12 lists only the copies on now, 25 only the copies as long as the programme
  // or starting when the one kept before ends, the others every copy; the copy played and the
  // next one are the same for all.
  struct OperatorCase {
    int op;
    std::vector<int> listed;  // the copies' event ids
  };
  for (const OperatorCase &c : {OperatorCase{3, {1040, 1050, 1060, 1061}}, OperatorCase{12, {1040, 1050, 1060}},
                                OperatorCase{17, {1040, 1050, 1060, 1061}}, OperatorCase{25, {1040, 1050, 1060}}}) {
    locked([&] { Configure_getData()->system->operatorId = c.op; });
    NvodScheduleRecord schedules[5];
    const int n = DVBNVOD_getSchedules(&programme, schedules, 5, 0);
    std::vector<int> listed;
    for (int k = 0; k < n; ++k) listed.push_back(schedules[k].eventId);
    EXPECT_EQ(listed, c.listed) << c.op;
    EXPECT_EQ(DVBNVOD_getSchedules(&programme, nullptr, 0, 0), n) << c.op;
    NvodScheduleRecord chosen{};
    EXPECT_EQ(DVBNVOD_playSchedule(&programme, &chosen, 0), 1) << c.op;
    EXPECT_EQ(chosen.eventId, 1040) << c.op;
    EXPECT_EQ(DVBNVOD_playSchedule(&programme, &chosen, 1), 1) << c.op;
    EXPECT_EQ(chosen.eventId, 1050) << c.op;
  }
  locked([] { Configure_getData()->system->operatorId = 0; });

  NvodScheduleRecord two[2];
  EXPECT_EQ(DVBNVOD_getSchedules(&programme, two, 2, 0), 2);
  BrellianProgram other = programme;
  other.eventId = 3002;
  EXPECT_EQ(DVBNVOD_getSchedules(&other, two, 2, 0), 0);
  EXPECT_EQ(DVBNVOD_getPresentProgramPosition(&other), -1);
  // The copy to play, by the time-shifted service playing (0: none) and the direction.
  // The reference service's own events 3101 and 3102 have two copies and one on now.
  struct PlayCase {
    int programme;
    int playing;
    int direction;
    int result;
    int chosen;  // the chosen copy's service
  };
  for (const PlayCase &c : {PlayCase{3001, 0, 0, 1, 104}, PlayCase{3001, 105, 1, 1, 106}, PlayCase{3001, 106, 1, 0, 0},
                            PlayCase{3001, 0, 1, 1, 105}, PlayCase{3001, 105, -1, 1, 104},
                            PlayCase{3001, 104, -1, 0, 0}, PlayCase{3001, 0, 2, 0, 0}, PlayCase{3101, 0, 1, 1, 104},
                            PlayCase{3102, 0, 1, 1, 106}}) {
    locked([&] {
      SDTService *playing = c.playing ? DvbSiManager_getService(si_, 8, 601, static_cast<uint16_t>(c.playing), 0) : nullptr;
      ModuleDvb_setValue(nullptr, 3, reinterpret_cast<uintptr_t>(playing));
    });
    BrellianProgram played = programme;
    played.eventId = static_cast<uint16_t>(c.programme);
    NvodScheduleRecord chosen{};
    EXPECT_EQ(DVBNVOD_playSchedule(&played, &chosen, c.direction), c.result)
        << c.programme << " " << c.playing << " " << c.direction;
    EXPECT_EQ(chosen.eventServiceId, c.chosen) << c.programme << " " << c.playing << " " << c.direction;
  }
  locked([&] { ModuleDvb_setValue(nullptr, 3, 0); });
  EXPECT_TRUE(logged("current service is playing\n"));

  // A move gives the copies on now the programme's duration, unless the operator's copies carry
  // their own (17): service 105's copy, shortened to 80 minutes, by operator (under the lock, so
  // that the stream's sections do not file the copy again meanwhile).
  struct DurationCase {
    int op;
    int duration;  // of 105's copy after a move
  };
  for (const DurationCase &c : {DurationCase{17, 4800}, DurationCase{0, 5400}}) {
    NvodScheduleRecord chosen{};
    int played = 0;
    locked([&] {
      Configure_getData()->system->operatorId = c.op;
      DvbEitTS *ts = DvbEitData_findEitTSByIds(DvbEitData_getHandle(), 8, 601);
      // The copy as the present event and in the schedule.
      DvbEitService *s105 = DvbEitTS_findService(ts, 8, 601, 105);
      ASSERT_NE(s105, nullptr);
      int shortened = 0;
      for (int i = 0; i < s105->pf_count; ++i)
        if (s105->pf_events[i] && s105->pf_events[i]->event_id == 1050) s105->pf_events[i]->duration = 0x012000, ++shortened;
      for (const DvbEitDaySlot &day : s105->day_slots)
        for (int i = 0; i < day.event_count; ++i)
          if (day.events[i]->event_id == 1050) day.events[i]->duration = 0x012000, ++shortened;  // 1:20:00
      ASSERT_GT(shortened, 0);
      played = DVBNVOD_playSchedule(&programme, &chosen, 1);
    });
    EXPECT_EQ(played, 1) << c.op;
    EXPECT_EQ(chosen.eventId, 1050) << c.op;
    EXPECT_EQ(chosen.duration, c.duration) << c.op;
  }
  locked([] { Configure_getData()->system->operatorId = 0; });

  // The reference service lists its programme, which has copies.
  const DvbServiceRef nvod{8, 601, 103, 0};
  BrellianProgram records[2];
  EXPECT_EQ(DVBEPG_getPrograms(&nvod, records, 2), 1);
  EXPECT_EQ(records[0].eventId, 3001);
  EXPECT_EQ(DVBTSTV_getPrograms(&nvod, records, 2), 0);
  EXPECT_EQ(DVBTSTV_getPresentProgram(&nvod, records), 0);
  EXPECT_EQ(DVBTSTV_preparePrograms(&nvod), -1);

  // The reference events of service 103 that have copies: 3001, then 3002 once it has one.
  BrellianProgram refs[2];
  std::memset(refs, 0, sizeof refs);
  EXPECT_EQ(DVBEPG_getRefEventsByService(103, refs, 2), 1);
  EXPECT_EQ(refs[0].eventId, 3001);
  EXPECT_EQ(DVBEPG_getRefEventsByService(103, nullptr, 0), 1);
  EXPECT_EQ(DVBEPG_getRefEventsByService(999, refs, 2), 0);
  locked([&] {
    DvbEitTS *ts = DvbEitData_findEitTSByIds(DvbEitData_getHandle(), 8, 601);
    fileCopy(ts, 104, 1049, plan_.now + 1800, 3002);
  });
  EXPECT_EQ(DVBEPG_getRefEventsByService(103, nullptr, 0), 2);
  EXPECT_EQ(DVBEPG_getRefEventsByService(103, refs, 1), 1) << "stops at the capacity";
  EXPECT_EQ(DVBEPG_getRefEventsByService(103, refs, 2), 2);
  EXPECT_EQ(ids(refs, 2), (std::vector<int>{3001, 3002}));

  // The NVOD programmes of the NVOD stream, by the operator's rule, handed out as the store's
  // kept copies: operator 12 lists only what is on now, operator 3 every reference event, and
  // with operator 17 the reference event takes the duration of its copy.
  uintptr_t storeEvent = 0;
  locked([&] {
    DvbEitData *store = DvbEitData_getHandle();
    DvbEitTS *ts = DvbEitData_findEitTSByIds(store, 8, 601);
    EXPECT_EQ(store->nvod_count, 1) << "the NVOD mode lists the stream";
    storeEvent = reinterpret_cast<uintptr_t>(dvbepg_eventById(DvbEitTS_findService(ts, 8, 601, 103), 3001));
  });
  ASSERT_NE(storeEvent, 0u);
  struct NvodCase {
    int op;
    std::vector<int> listed;
    int duration;  // of 3001's record
  };
  for (const NvodCase &c : {NvodCase{0, {3001, 3002}, 7200}, NvodCase{3, {3001, 3002}, 7200},
                            NvodCase{12, {3001}, 7200}, NvodCase{17, {3001, 3002}, 5400},
                            NvodCase{25, {3001, 3002}, 7200}}) {
    locked([&] {
      Configure_getData()->system->operatorId = c.op;
      reinterpret_cast<EPGEvent *>(storeEvent)->duration = 0x020000;  // two hours, not the copies' 90 minutes
    });
    BrellianProgram nvodRecords[4];
    std::memset(nvodRecords, 0, sizeof nvodRecords);
    EXPECT_EQ(DVBEPG_getNvodPrograms(nullptr, 0), static_cast<int>(c.listed.size())) << c.op;
    const int n = DVBEPG_getNvodPrograms(nvodRecords, 4);
    EXPECT_EQ(ids(nvodRecords, n), c.listed) << c.op;
    if (n == 0) continue;
    EXPECT_EQ(nvodRecords[0].duration, c.duration) << c.op;
    EXPECT_NE(nvodRecords[0].event, storeEvent) << "a kept copy";
    if (c.op == 0) {
      BrellianProgram kept[2];
      ASSERT_EQ(DVBEPG_getRefEventsByService(103, kept, 2), 2);
      EXPECT_NE(kept[0].event, storeEvent) << "a kept copy";
    }
    EXPECT_STREQ(nvodRecords[0].names[0], "Feature");
    EXPECT_EQ(DVBEPG_getNvodPrograms(nvodRecords, 1), 1) << "stops at the capacity";
  }
  // Without the NVOD stream list only operator 3, which walks every EIT stream, finds them.
  locked([] { DvbEitData_clearNvodFrequencyList(DvbEitData_getHandle()); });
  EXPECT_EQ(DVBEPG_getNvodPrograms(nullptr, 0), 0);
  locked([] { Configure_getData()->system->operatorId = 3; });
  EXPECT_EQ(DVBEPG_getNvodPrograms(nullptr, 0), 2);
  locked([] { Configure_getData()->system->operatorId = 0; });

  // The reference service's schedule, one event on now and one in three days: its bases walk 7
  // days whatever the configured days (1), operator 12 only the one on now, as kept copies.
  int32_t days = 0;
  locked([&] { DvbEitData_getProperty(DvbEitData_getHandle(), 3, &days); });
  ASSERT_EQ(days, 1);
  struct BaseCase {
    int op;
    std::vector<int> listed;
  };
  for (const BaseCase &c : {BaseCase{0, {3101, 3102}}, BaseCase{12, {3101}}}) {
    locked([&] { Configure_getData()->system->operatorId = c.op; });
    BrellianProgram bases[4];
    std::memset(bases, 0, sizeof bases);
    const int n = DVBEPG_getProgramBases(&nvod, bases, 4);
    EXPECT_EQ(ids(bases, n), c.listed) << c.op;
    uintptr_t own = 0;
    locked([&] {
      DvbEitTS *ts = DvbEitData_findEitTSByIds(DvbEitData_getHandle(), 8, 601);
      own = reinterpret_cast<uintptr_t>(dvbepg_eventById(DvbEitTS_findService(ts, 8, 601, 103), 3101));
      DvbEitData_getProperty(DvbEitData_getHandle(), 3, &days);
    });
    if (n > 0) { EXPECT_NE(bases[0].event, own) << "a kept copy"; }
    EXPECT_EQ(days, 1) << "the configured days stay";
  }
  locked([] { Configure_getData()->system->operatorId = 0; });
  EXPECT_TRUE(logged("WARNNING!!! found a NVOD reference service!!!\n"));
}


// A box in the time zone of UTC+8 or UTC+5:30 from its start: a schedule's start with its time
// zone is the local time python3's zoneinfo gives for the copy's start, and the copies on now
// are the same as at UTC.
class NvodInTimeZone : public EpgPrograms {
 protected:
  void TearDown() override {
    EpgPrograms::TearDown();
    g_zone.store(0);
  }
  void check(int zone, const char *name) {
    std::string starts;
    for (int k = 0; k < 4; ++k) starts += " " + std::to_string(plan_.copyStart(k));
    const std::string expected = zoneinfoTimes(name, starts);
    ASSERT_FALSE(expected.empty()) << name;
    g_zone.store(zone);
    // Local midnight may lie between the stream's events: today's programmes are not waited for.
    ASSERT_NO_FATAL_FAILURE(acquireNvod(false));
    BrellianProgram programme{};
    programme.onid = 8, programme.tsid = 601, programme.serviceId = 103, programme.eventId = 3001;
    NvodScheduleRecord schedules[4];
    ASSERT_EQ(DVBNVOD_getSchedules(&programme, schedules, 4, 0), 4);
    std::string local;
    for (const NvodScheduleRecord &r : schedules) {
      std::tm tm{};
      tm.tm_year = r.year, tm.tm_mon = r.month, tm.tm_mday = r.day;
      tm.tm_hour = r.hour, tm.tm_min = r.minute, tm.tm_sec = r.second;
      EXPECT_EQ(r.timeZone, zone);
      local += isoUtc(timegm(&tm) + r.timeZone) + "\n";
    }
    EXPECT_EQ(local, expected);
    EXPECT_EQ(DVBNVOD_getPresentProgramPosition(&programme), 2);
    NvodScheduleRecord chosen{};
    EXPECT_EQ(DVBNVOD_playSchedule(&programme, &chosen, 0), 1);
    EXPECT_EQ(chosen.eventId, 1040);
    BrellianProgram present{};
    const DvbServiceRef copy{8, 601, 106, 0};
    ASSERT_EQ(DVBEPG_getPresentProgram(&copy, &present), 1);
    EXPECT_EQ(present.eventId, 1060);
    EXPECT_EQ(DVBProgram_getPlayStatus(&present), 0);
  }
};

TEST_F(NvodInTimeZone, UtcPlusEight) { check(8 * 3600, "Asia/Shanghai"); }
TEST_F(NvodInTimeZone, UtcPlusFiveThirty) { check(5 * 3600 + 1800, "Asia/Kolkata"); }

}  // namespace
}  // namespace dvbtest
