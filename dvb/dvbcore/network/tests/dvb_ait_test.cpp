// The AIT handle and its application records with a real SI manager and filter table (the
// other parts doubles, the DSM-CC manager's application list a recording double): starting
// states, time-outs and monitoring periods, the version and CRC rules of the filter path and
// of the table reader, what a broken section does, the hand-over's ids, entry URLs and the
// launch checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "configure.h"
#include "dvb_ait.h"
#include "dvb_ait_support.h"
#include "dvb_si_engine_env.h"
#include "dvbcore_interface.h"
#include "sdk_module.h"
#include "tavrix_porting.h"

namespace dvbtest {
namespace {

constexpr uint16_t kOnid = 0x10, kTsid = 0x20, kSid = 0x30, kPid = 0x1F00;
constexpr uint8_t kTag = 0x0B;

// Fixture for one AIT handle on a started engine. Tests build sections with the aitSection
// helpers, feed them through the filter callback or straight to the table reader, and then look at
// the handle, the recorded application list and the messages sent.
class AitTest : public SiEngineTest {
 protected:
  // The hooks go into parts_ before startEngine, so they are in place from the engine's first
  // call. The clock is held last; from then on time passes only through sdk_testClock_advance.
  void SetUp() override {
    startDoubles();
    AppList::reset();
    AppList::install(parts_);
    // Only id 654 writes to out; other ids return 0 and leave the caller's value as it was. The
    // lambda captures nothing, so the switch it reads has to be a static member.
    parts_.dsmccGetProperty = [](void *, int id, void *out) {
      if (id == 654) std::memcpy(out, &enhanced, sizeof enhanced);
      return 0;
    };
    parts_.dsmccResetCarouselByName = [](void *, const char *name, int mode) {
      Recorder::add(std::string("dsmcc.reset ") + name, {static_cast<U>(mode)});
      return 0;
    };
    // Being static, the switch outlives a test and would carry a 1 over from the enhanced check
    // into the next one.
    enhanced = 0;
    startEngine(&out_);
    // Time-outs are stepped to the millisecond: the clock moves only by the test's steps.
    sdk_testClock_hold(1);
  }
  // The handle goes before the engine, since a filter it still holds is removed through that
  // engine. Tests that delete the handle themselves must set ait_ to null, or it is deleted twice.
  void TearDown() override {
    if (ait_) DvbAitManager_delete(ait_);
    ait_ = nullptr;
    AppList::reset();
    stopEngine();
  }
  // Overwrites ait_ without deleting the old handle, so a test that calls it more than once
  // deletes the previous one first.
  DvbAitManager *make() {
    ait_ = DvbAitManager_new(si_, kOnid, kTsid, kSid, kTag, kPid);
    return ait_;
  }
  // A filter added with monitoring and the section handed to it through the filter table.
  int receive(const Bytes &section, int monitoring = 1) {
    DvbAitManager_controlFilter(ait_, FILTER_CMD_ADD, 0, monitoring);
    return DvbAitManager_sectionCallback(ait_, section.data(), static_cast<int>(section.size()));
  }
  // Two calls that differ only in version give the same application with other section bytes and
  // another CRC, which is what the change rules are tested with.
  static Bytes oneApp(uint8_t version, uint16_t type = 2) {
    return aitSection(type, version, transportOc(1, 0x0A, true, 1, 2, 3),
                      {aitApp(10, 1, 1, locationDescriptor("/app/", "main.htm"))});
  }
  // Replaces the last four bytes, the CRC field, with those of another section, so that version
  // and CRC can be varied separately. The result no longer has a CRC that fits its content. Both
  // sections must be at least four bytes long.
  static Bytes withCrc(Bytes section, const Bytes &from) {
    std::copy(from.end() - 4, from.end(), section.end() - 4);
    return section;
  }
  static void tick() { DvbSiManager_proc(DvbSiManager_getHandle(), 0, 0, 0); }
  static inline int32_t enhanced = 0;
  DvbAitManager *ait_ = nullptr;
};

// Minutes become milliseconds: 30 gives 1800000 and 2 gives 120000, while 0 gives a period of 10
// seconds. Outside a search a new handle counts as complete (status 1), so nothing waits for it;
// in a search it starts out waiting (status 0).
TEST_F(AitTest, StartingStateFollowsTheSearchAndTheMonitorPeriodIsConfiguredInMinutes) {
  struct Row {
    int search;
    uint16_t minutes;
    int status;
    bool complete;
    int64_t period;
  } rows[] = {{0, 30, DVB_AIT_IDLE, true, 1800000}, {1, 30, DVB_AIT_WAITING, false, 1800000},
              {0, 0, DVB_AIT_IDLE, true, 10000},    {0, 2, DVB_AIT_IDLE, true, 120000}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "search " << r.search << ", " << r.minutes << " minutes");
    setSearchMode(r.search);
    Configure_getData()->dvbNetwork->aitInterval = r.minutes;
    DvbAitManager *ait = DvbAitManager_new(si_, kOnid, kTsid, kSid, kTag, kPid);
    ASSERT_NE(ait, nullptr);
    EXPECT_EQ(ait->status, r.status);
    EXPECT_EQ((ait->flags & DVB_AIT_COMPLETE) != 0, r.complete);
    EXPECT_EQ(ait->monitor_period, r.period);
    EXPECT_EQ(ait->application_type, 2);
    EXPECT_EQ(DvbAitManager_getStatus(ait), r.complete ? 1 : 0);
    DvbAitManager_delete(ait);
  }
}

// The configured time-out of 5000 applies only in the search row; outside a search the same
// setting is ignored in favour of 28000. Each row checks the exact edge: still filtering at the
// deadline, idle one millisecond later, with the filter gone and one 1030 that names the service.
TEST_F(AitTest, AFilterWithoutSectionExpiresAfterTheTimeOutInASearchAnd28SecondsOutside) {
  Configure_getData()->dvbNetwork->aitTimeout = 5000;
  struct Row {
    int search;
    int64_t deadline;
  } rows[] = {{1, 5000}, {0, 28000}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.search ? "during a search" : "outside a search");
    setSearchMode(r.search);
    make();
    // Drops messages from making the handle and from the row before, so the count of 1030 below
    // belongs to this expiry alone.
    sent().clear();
    DvbAitManager_controlFilter(ait_, FILTER_CMD_ADD, 0, 1);
    ASSERT_GT(ait_->filter_index, 0);
    EXPECT_EQ(FilterService::live.size(), 1u);
    sdk_testClock_advance(r.deadline);
    DvbAitManager_proc(ait_, 0, 0, 0);
    EXPECT_EQ(ait_->status, DVB_AIT_FILTERING) << "not past the deadline yet";
    sdk_testClock_advance(1);
    DvbAitManager_proc(ait_, 0, 0, 0);
    EXPECT_EQ(ait_->status, DVB_AIT_IDLE);
    EXPECT_EQ(ait_->filter_index, 0);
    EXPECT_TRUE(FilterService::live.empty());
    ASSERT_EQ(sentWith(1030).size(), 1u);
    EXPECT_EQ(sentWith(1030)[0].param, kSid);
    DvbAitManager_delete(ait_);
    ait_ = nullptr;
  }
}

// The search mode matters: it makes the new handle start in the waiting state, so the first tick
// already tries to add a filter. Each step of 2001 ms makes the next try due, and only the fourth
// refusal leads to the single 1030.
TEST_F(AitTest, FourRefusedFiltersReportTheServiceAndGoIdle) {
  setSearchMode(1);
  make();
  FilterService::refuse = -1;
  for (int i = 0; i < 4; ++i) {
    DvbAitManager_proc(ait_, 0, 0, 0);
    sdk_testClock_advance(2001);
  }
  // Lifted before the ASSERT below, which could leave the test early and pass the refusal on to
  // later tests.
  FilterService::refuse = 0;
  EXPECT_EQ(ait_->status, DVB_AIT_IDLE);
  EXPECT_EQ(DvbAitManager_getStatus(ait_), 2) << "expired, operator 0";
  ASSERT_EQ(sentWith(1030).size(), 1u);
}

// The rows run on one handle and each is compared with the one before, so their order matters. Row
// three has version 2 with the CRC of version 1; row four keeps version 2 but brings its own CRC.
// In this path a difference in either value is enough for 1028, while an unchanged section gives
// 8071.
TEST_F(AitTest, MonitoringTellsChangesAndRepeatsInTheFilterPath) {
  make();
  const Bytes v1 = oneApp(1);
  struct Row {
    const char *name;
    Bytes section;
    int code;
  } rows[] = {
      {"the first reception is no change", v1, 8071},
      {"the same section again", v1, 8071},
      {"a new version with the same CRC", withCrc(oneApp(2), v1), 1028},
      {"the same version with another CRC", oneApp(2), 1028},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    sent().clear();
    ASSERT_EQ(receive(r.section), 0);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].code, r.code);
    EXPECT_EQ(sent()[0].param, kSid) << "the first application's service_id (the handle's until handed over)";
    EXPECT_EQ(ait_->status, DVB_AIT_IDLE) << "received, and the filter gone at once";
    EXPECT_TRUE(FilterService::live.empty());
    EXPECT_EQ(AppList::of(ait_).size(), 1u) << "the list holds this version's record only";
  }
}

// Sets two flag bits and a carousel word on the first record, then receives a new version. The
// current flag and the word 77 must reappear on the new record. Bit 0 describes the section's own
// content, and this application has no transport descriptor of its own, so it could only be set by
// copying too much.
TEST_F(AitTest, TheCarouselSideOfAnApplicationIsCarriedIntoTheNextVersion) {
  make();
  ASSERT_EQ(receive(oneApp(1)), 0);
  ASSERT_EQ(AppList::of(ait_).size(), 1u);
  AppList::of(ait_)[0]->flags |= DVB_AIT_APP_CURRENT | 0x01;
  AppList::of(ait_)[0]->carouselWords[1] = 77;
  ASSERT_EQ(receive(oneApp(2)), 0);
  ASSERT_EQ(AppList::of(ait_).size(), 1u);
  DvbAitApp *app = AppList::of(ait_)[0];
  EXPECT_TRUE(app->flags & DVB_AIT_APP_CURRENT);
  EXPECT_EQ(app->carouselWords[1], 77u);
  EXPECT_EQ(app->flags & DVB_AIT_APP_OWN_TRANSPORT, 0u) << "bit 0 is not the carousel side's";
}

// Stricter than the filter path: version and CRC must both differ from the last section taken.
// Sections that are not taken still return 0, so the number of list additions and 1028 messages
// tells the cases apart. Skipped rows leave the stored version and CRC alone, so each row is
// compared with version 1.
TEST_F(AitTest, TheTableReaderTakesASectionOnlyWhenVersionAndCrcBothDiffer) {
  make();
  const Bytes v1 = oneApp(1);
  ASSERT_EQ(DvbAitManager_parseSection(ait_, v1.data(), static_cast<int>(v1.size())), 0);
  ASSERT_EQ(AppList::adds, 1);
  struct Row {
    const char *name;
    Bytes section;
    bool taken;
  } rows[] = {
      {"the same section", v1, false},
      {"a new version with the same CRC", withCrc(oneApp(2), v1), false},
      {"the same version with another CRC", withCrc(oneApp(1, 16), oneApp(3)), false},
      {"both differ", oneApp(4), true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    sent().clear();
    // AppList::adds keeps counting across the rows, so each row checks the increase and not the
    // total.
    const int adds = AppList::adds;
    EXPECT_EQ(DvbAitManager_parseSection(ait_, r.section.data(), static_cast<int>(r.section.size())), 0);
    EXPECT_EQ(AppList::adds - adds, r.taken ? 1 : 0);
    EXPECT_EQ(sentWith(1028).size(), r.taken ? 1u : 0u);
    EXPECT_EQ(AppList::of(ait_).size(), 1u);
  }
}

// Each broken section must return -1, add no application and leave the filter running, so that a
// good section can still arrive. The filter is removed by hand after each row because the failed
// callback keeps it.
TEST_F(AitTest, BrokenSectionsAreDroppedAndLeaveTheTablesAsTheyWere) {
  make();
  const Bytes good = oneApp(1);
  Bytes zeroCrc = good;
  std::fill(zeroCrc.end() - 4, zeroCrc.end(), 0);
  Bytes wrongTable = good;
  wrongTable[0] = 0x75;
  // Six bytes are cut off while section_length still gives the full size, so the stated end lies
  // beyond the buffer.
  const Bytes truncated(good.begin(), good.end() - 6);
  // Section number 3 with a last section number of 1.
  Bytes aboveLast = aitSection(2, 1, {}, {}, 3, 1);
  const Bytes header(good.begin(), good.begin() + 8);
  struct Row {
    const char *name;
    Bytes section;
    bool readerTakes;  // the table reader reads no table_id
  } rows[] = {
      {"a CRC field of 0", zeroCrc, false},         {"another table_id", wrongTable, true},
      {"section_length past the bytes", truncated, false}, {"section_number above the last", aboveLast, false},
      {"a header alone", header, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    DvbAitManager_controlFilter(ait_, FILTER_CMD_ADD, 0, 1);
    EXPECT_EQ(DvbAitManager_sectionCallback(ait_, r.section.data(), static_cast<int>(r.section.size())), -1);
    EXPECT_EQ(ait_->app_count, 0);
    EXPECT_EQ(AppList::adds, 0);
    EXPECT_EQ(ait_->status, DVB_AIT_FILTERING);
    DvbAitManager_controlFilter(ait_, FILTER_CMD_REMOVE, 0, 0);
    // The row with another table_id is left out here: only the filter callback checks that byte,
    // and the table reader would accept the section.
    if (!r.readerTakes) {
      EXPECT_EQ(DvbAitManager_parseSection(ait_, r.section.data(), static_cast<int>(r.section.size())), -1);
    }
  }
  EXPECT_EQ(DvbAitManager_sectionCallback(ait_, nullptr, 0), -1);
  EXPECT_EQ(DvbAitManager_parseSection(nullptr, good.data(), static_cast<int>(good.size())), -1);
}

// The first section of a cycle fixes the table size at its last_section_number plus one. Section 0
// of 0 to 1 makes 2, so a section numbered 2 is dropped without changing the size. Once section 1
// completes the table, that same section is accepted as the start of a new cycle with 2 + 1 = 3
// sections.
TEST_F(AitTest, ASectionBeyondItsCycleIsDroppedAndTheNextCycleSizesTheTablesAfresh) {
  setSearchMode(1);
  make();
  const Bytes first = aitSection(2, 1, {}, {aitApp(10, 1, 1, {})}, 0, 1);
  const Bytes beyond = aitSection(2, 1, {}, {aitApp(10, 9, 1, {})}, 2, 2);
  const Bytes second = aitSection(2, 1, {}, {aitApp(10, 2, 1, {})}, 1, 1);
  ASSERT_EQ(receive(first, 0), 0);
  EXPECT_EQ(ait_->section_count, 2);
  EXPECT_EQ(countLogged("beyond the 2 sections of this cycle"), 0);
  EXPECT_EQ(receive(beyond, 0), -1);
  EXPECT_EQ(countLogged("[AIT] section_number 2 beyond the 2 sections of this cycle: dropped"), 1);
  EXPECT_EQ(ait_->section_count, 2);
  EXPECT_FALSE(ait_->flags & DVB_AIT_COMPLETE);
  ASSERT_EQ(receive(second, 0), 0);
  EXPECT_TRUE(ait_->flags & DVB_AIT_COMPLETE);
  // Complete: the next section starts a new cycle, sized from it.
  ASSERT_EQ(receive(beyond, 0), 0);
  EXPECT_EQ(ait_->section_count, 3);
  EXPECT_TRUE(ait_->flags & DVB_AIT_RENEWED);
}

// Wrong inner lengths do not reject the section; each loop or text is cut at the bytes really
// there, and what was read up to then is kept.
TEST_F(AitTest, LoopsAndTextsThatRunPastTheirEndsAreCut) {
  make();
  // A name longer than its descriptor, a descriptor loop that claims more than the section
  // holds, and a descriptor running past its loop.
  Bytes name = descriptor(0x01, concat({text("eng"), {40}, text("short")}));
  Bytes app = aitApp(10, 1, 1, concat({name, locationDescriptor("/a/", "b.htm")}));
  // The second application's loop length 0xF0FF has 0x0FF, or 255, in its low 12 bits, but just 2
  // bytes follow. These are a name descriptor that claims 0x30 = 48 bytes and has none, so the
  // name stays null.
  Bytes section = aitSection(2, 1, {}, {app, concat({be32(11), be16(2), {1}, be16(0xF0FF), {0x01, 0x30}})});
  ASSERT_EQ(DvbAitManager_parseSection(ait_, section.data(), static_cast<int>(section.size())), 0);
  ASSERT_EQ(AppList::of(ait_).size(), 2u);
  EXPECT_STREQ(AppList::of(ait_)[0]->name, "short");
  EXPECT_STREQ(AppList::of(ait_)[0]->location, "/a/b.htm");
  EXPECT_EQ(AppList::of(ait_)[1]->name, nullptr);
  // Unknown descriptor tags and transport protocols are skipped.
  const Bytes other = aitSection(
      2, 2, transportOther(0x7777, 1, {1, 2, 3}),
      {aitApp(10, 3, 1, concat({descriptor(0xAB, {1, 2, 3}), transportOther(3, 2, text("http://x/")),
                                applicationDescriptor(0x10, 0, 1, 0)}))});
  ASSERT_EQ(DvbAitManager_parseSection(ait_, other.data(), static_cast<int>(other.size())), 0);
  ASSERT_EQ(AppList::of(ait_).size(), 1u);
  EXPECT_EQ(AppList::of(ait_)[0]->protocol_id, 3);
  EXPECT_EQ(AppList::of(ait_)[0]->required_version, 0x000100u);
}

TEST_F(AitTest, TheHandOverGivesEachApplicationItsCarouselIds) {
  make();
  const Bytes common = transportOc(1, 0x0A, true, 1, 2, 3);
  const Bytes section = aitSection(
      2, 1, common,
      {aitApp(10, 1, 1, locationDescriptor("/app/", "main.htm")),
       aitApp(10, 2, 1, transportOc(1, 0, false)),
       aitApp(10, 3, 1, transportOc(1, 0x0C, true, 0x613E, 7, 8)),
       aitApp(10, 4, 1, concat({transportOther(3, 1), nameDescriptor("Web")}))});
  ASSERT_EQ(DvbAitManager_parseSection(ait_, section.data(), static_cast<int>(section.size())), 0);
  const std::vector<DvbAitApp *> apps = AppList::of(ait_);
  ASSERT_EQ(apps.size(), 4u);
  EXPECT_EQ(ait_->app_count, 0) << "the list holds the copies";
  struct Want {
    uint16_t onid, tsid, sid, tag;
    const char *url;
  } want[] = {
      {1, 2, 3, 0x0A, "dvb://1.2.3.a/app/main.htm"},  // the common remote ids inherited
      {1, 2, 3, 0x0A, "dvb://1.2.3.a/index.htm"},     // own descriptor: common ids, the common tag for 0
      {kOnid, 7, 8, 0x0C, "dvb://10.7.8.c/index.htm"}, // 0x613E becomes the handle's network
      {1, 2, 3, 0xFF, "/index.htm"},                  // protocol 3 without location: no dvb:// part
  };
  for (size_t i = 0; i < apps.size(); ++i) {
    SCOPED_TRACE(i);
    uint16_t ids[4];
    // Property 8 fills four 16-bit values in the order network, transport stream, service,
    // component tag, so the buffer must have room for all four.
    ASSERT_EQ(DvbAitApp_getProperty(apps[i], 8, ids), 0);
    EXPECT_EQ(ids[0], want[i].onid);
    EXPECT_EQ(ids[1], want[i].tsid);
    EXPECT_EQ(ids[2], want[i].sid);
    if (i < 3) {
      EXPECT_EQ(ids[3], want[i].tag);
    }
    EXPECT_EQ(urlOf(apps[i]), want[i].url);
  }
  const char *name = nullptr;
  ASSERT_EQ(DvbAitApp_getProperty(apps[3], 4, &name), 0);
  EXPECT_STREQ(name, "Web");
}

// The version is a five-bit field, so type & 0x1F gives 1, 3 and 0. They have to differ from row
// to row, as the table reader skips a section whose version is unchanged. The count stays at 1
// because each new table replaces the last.
TEST_F(AitTest, ApplicationsOfTypesOutsideTheListStayWithTheHandle) {
  make();
  for (uint16_t type : {1, 3, 0x40}) {
    SCOPED_TRACE(type);
    const Bytes s = aitSection(type, static_cast<uint8_t>(type & 0x1F), {}, {aitApp(10, 1, 1, {})});
    ASSERT_EQ(DvbAitManager_parseSection(ait_, s.data(), static_cast<int>(s.size())), 0);
    EXPECT_EQ(AppList::adds, 0);
    EXPECT_EQ(ait_->app_count, 1);
  }
}

// One record is parsed again for each row, so a later location descriptor has to replace the
// earlier one completely. Missing or doubled slashes are put right in the URL and logged.
TEST_F(AitTest, EntryUrlsAndLocations) {
  make();
  DvbAitApp *app = DvbAitManager_obtainApp(ait_, 1, 2, 3, 0x0A, nullptr, 0);
  ASSERT_NE(app, nullptr);
  app->protocol_id = 1;
  const std::string longPath(80, 'p');
  struct Row {
    const char *name;
    Bytes descriptors;
    uint8_t control, counter;
    std::string url;
    int warnings;
  } rows[] = {
      {"the example", locationDescriptor("/app/", "main.htm"), 1, 0, "dvb://1.2.3.a/app/main.htm", 0},
      {"root and path without slashes", locationDescriptor("apps", "index.htm"), 1, 0,
       "dvb://1.2.3.a/apps/index.htm", 2},
      {"a slash on both sides", locationDescriptor("/a/", "/b.htm"), 1, 0, "dvb://1.2.3.a/a/b.htm", 1},
      {"cut at 63 characters", locationDescriptor("/", longPath), 1, 0,
       ("dvb://1.2.3.a/" + longPath).substr(0, 63), 0},
      {"REMOTE seen once", locationDescriptor("/r/", "x.htm"), 6, 1, "dvb://1.2.3.a/r/x.htm", 0},
      {"REMOTE whose counter reached 2", locationDescriptor("/r/", "x.htm"), 6, 2, "", 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // Cleared for each row, so the warnings counted below come only from this row's parsing and
    // URL building.
    sdktest::Capture::clear();
    AITApplication_parseDesc(app, r.descriptors.data(), static_cast<int>(r.descriptors.size()));
    app->application_control_code = r.control;
    app->access_counter = r.counter;
    EXPECT_EQ(urlOf(app), r.url);
    EXPECT_EQ(countLogged("WARNING!!! your PhysicalRootPath is not started by '/'") +
                  countLogged("WARNING!!! there is NO '/' between") + countLogged("WARNING!!! there is extra '/'"),
              r.warnings);
  }
  app->transport_stream_id = 0;
  EXPECT_EQ(urlOf(app), "") << "no transport_stream_id, no URL";
  char version[16];
  // One byte for each part of the version: 0x000102 reads as 0.1.2.
  app->required_version = 0x000102;
  ASSERT_EQ(DvbAitApp_getProperty(app, 5, version), 0);
  EXPECT_STREQ(version, "0.1.2");
  EXPECT_EQ(DvbAitApp_getProperty(app, 6, version), -1);
  EXPECT_EQ(AITApplication_setProperty(app, 1, 0), 0);
}

// ---- Launch checks ----

const char *g_hardware = "";
const char *g_software = "";
const char *g_serial = "";
// Answers items 37, 22 and 12 with the hardware, software and serial texts of the current row and
// fails with -1 for other items. snprintf cuts the text to the caller's length and ends it with a
// zero.
int fakeInfo(int item, char *buffer, int length) {
  const char *text = item == 37 ? g_hardware : item == 22 ? g_software : item == 12 ? g_serial : nullptr;
  if (!text) return -1;
  std::snprintf(buffer, static_cast<size_t>(length), "%s", text);
  return 0;
}
const char *g_card = nullptr;
// Stands in for the card query: 0 means the card number was written, 1 means it could not be read,
// either because the key is not 5 or because the row has no card. The copy is not bounded, so card
// texts in the rows must stay short.
uintptr_t fakeCard(uintptr_t, uintptr_t key, uintptr_t buffer) {
  if (key != 5 || !g_card) return 1;
  std::strcpy(reinterpret_cast<char *>(buffer), g_card);
  return 0;
}

// The system text is packed like required_version, one byte a part, and compared as one number:
// 1.0.0 is 0x010000 and so covers 0x000100. A text without three parts fails with value 0 even
// when nothing is required.
TEST_F(AitTest, TheProfileVersionCheck) {
  make();
  DvbAitApp *app = DvbAitManager_obtainApp(ait_, 1, 2, 3, 0x0A, nullptr, 0);
  struct Row {
    uint32_t required;
    const char *system;
    int result;
    uint32_t value;
  } rows[] = {{0x000101, "IAP_0.1.1", 1, 0x000101}, {0x000102, "IAP_0.1.1", 0, 0x000101},
              {0x000100, "IAP_1.0.0", 1, 0x010000}, {0x000000, "IAP_0.1", 0, 0}, {0, "IAP", 0, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.system);
    app->required_version = r.required;
    // Starts at a value no row expects, so a check that fails without writing its result is
    // noticed.
    uint32_t value = 99;
    EXPECT_EQ(DvbAitApp_checkIapVersion(app, r.system, &value), r.result);
    EXPECT_EQ(value, r.value);
  }
}

// Runs the addressing modes with faked card and system texts. The row with an unreadable card uses
// a range from 0 on purpose: a failed read must not pass as card number 0. In mode 2 the bytes 3,
// 4, 1, 2 stand for hardware 3.4 and software 1.2, matched with the text after the '-'.
TEST_F(AitTest, AddressingByCardSerialAndVersions) {
  make();
  DvbAitApp *app = DvbAitManager_obtainApp(ait_, 1, 2, 3, 0x0A, nullptr, 0);
  // A copy of the whole table, so the real system_get_info can be put back at the end.
  TavrixPortingOps saved = *tavrix_porting_ops();
  TAVRIX_PORTING_SET(system_get_info, fakeInfo);
  void *caTable[8] = {};
  // The card query is looked up in slot 2 of the module's table; the other slots stay null.
  caTable[2] = reinterpret_cast<void *>(fakeCard);
  SdkModule module{};
  module.table = caTable;
  sdk_modBridge_initialize();
  struct Row {
    const char *name;
    Bytes descriptor;
    const char *card, *hardware, *software, *serial;
    int addressed;
  } rows[] = {
      {"broadcast", descriptor(0xFD, {0x00}), nullptr, "", "", "", 1},
      {"a card in range", descriptor(0xFD, concat({{0x01}, be32(100), be32(200)})), "150", "", "", "", 1},
      {"a card out of range", descriptor(0xFD, concat({{0x01}, be32(100), be32(200)})), "250", "", "", "", 0},
      {"a card that cannot be read, range from 0", descriptor(0xFD, concat({{0x01}, be32(0), be32(200)})), nullptr,
       "", "", "", 0},
      {"versions matched", descriptor(0xFD, {0x02, 3, 4, 1, 2}), nullptr, "HW-3.4", "SW-1.2", "", 1},
      {"software version differs", descriptor(0xFD, {0x02, 3, 4, 1, 2}), nullptr, "HW-3.4", "SW-1.3", "", 0},
      {"a version text without '-'", descriptor(0xFD, {0x02, 3, 4, 1, 2}), nullptr, "3.4", "SW-1.2", "", 0},
      {"serial ZX0301100227 in range", descriptor(0xFD, concat({{0x03, 3, 4}, {0x10, 0xC9, 0xC3}, {0x10, 0xC9, 0xC3}})),
       nullptr, "HW-3.4", "", "ZX0301100227", 1},
      {"serial ZX0301100227 above the range",
       descriptor(0xFD, concat({{0x03, 3, 4}, {0x00, 0x00, 0x00}, {0x10, 0xC9, 0xC2}})), nullptr, "HW-3.4", "",
       "ZX0301100227", 0},
      {"a serial shorter than 8", descriptor(0xFD, concat({{0x03, 3, 4}, {0, 0, 0}, {0xFF, 0xFF, 0xFF}})), nullptr,
       "HW-3.4", "", "1234567", 0},
      {"an unknown mode", descriptor(0xFD, {0x05}), nullptr, "", "", "", 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    g_card = r.card;
    g_hardware = r.hardware;
    g_software = r.software;
    g_serial = r.serial;
    // The "ca" module exists only in rows that have a card and is taken away again afterwards, so
    // the other rows run without any card interface. The lookup must follow the registration to
    // find it.
    if (r.card) {
      sdk_registerModule("ca", &module);
      dvbcore_lookupInterfaces();
    }
    AITApplication_parseDesc(app, r.descriptor.data(), static_cast<int>(r.descriptor.size()));
    EXPECT_EQ(DvbAitApp_checkAddressing(app), r.addressed);
    if (r.card) {
      sdk_unregisterModule("ca");
      dvbcore_unregisterInterface();
    }
  }
  EXPECT_EQ(app->addressing.serial.start, 0u);
  // Reached even when a row fails, because the loop uses only EXPECT checks, which do not leave
  // the test.
  TAVRIX_PORTING_SET(system_get_info, saved.system_get_info);
}

// With property 654 set, the change report depends on whether an application can be launched. If
// it can, 1028 carries the service and the carousel is reset by URL. The last section asks for
// version 0.1.2, more than the system offers, so 1028 carries -1, seen as 0xFFFFFFFF in the
// unsigned parameter.
TEST_F(AitTest, TheEnhancedCheckResetsTheCarouselOfTheLaunchableApplication) {
  make();
  enhanced = 1;
  ASSERT_EQ(receive(oneApp(1)), 0);
  EXPECT_EQ(sentWith(8071).size(), 1u) << "found, no change";
  sent().clear();
  ASSERT_EQ(receive(oneApp(2)), 0);
  ASSERT_EQ(sentWith(1028).size(), 1u);
  EXPECT_EQ(sentWith(1028)[0].param, kSid);
  EXPECT_EQ(Recorder::named("dsmcc.reset dvb://10.20.30.ff/index.htm").size(), 1u)
      << "the record's ids before the hand-over: the handle's, tag 0xFF";
  // Not launchable (required version above the system's) and changed: 1028 with -1.
  sent().clear();
  const Bytes high = aitSection(2, 3, {}, {aitApp(10, 1, 1, applicationDescriptor(1, 0, 1, 2))});
  ASSERT_EQ(receive(high), 0);
  ASSERT_EQ(sentWith(1028).size(), 1u);
  EXPECT_EQ(sentWith(1028)[0].param, 0xFFFFFFFFu);
}

// Message 1011 removes the filter in both forms, but with a first argument of 1 the handle goes
// back to waiting, and with 0 it goes idle. Message 1023 replaces the network id, which getIds
// then returns. An unknown filter command is logged and still returns 0.
TEST_F(AitTest, MessagesOfTheHandle) {
  make();
  DvbAitManager_controlFilter(ait_, FILTER_CMD_ADD, 0, 1);
  ASSERT_GT(ait_->filter_index, 0);
  DvbAitManager_proc(ait_, 1011, 1, 0);
  EXPECT_EQ(ait_->filter_index, 0);
  EXPECT_EQ(ait_->status, DVB_AIT_WAITING);
  // Set 1000 ms after the handle's next time, so the message has something to lower; it must end
  // exactly at next_time.
  int64_t deadline = ait_->next_time + 1000;
  DvbAitManager_proc(ait_, 1, 2, reinterpret_cast<uintptr_t>(&deadline));
  EXPECT_EQ(deadline, ait_->next_time);
  DvbAitManager_proc(ait_, 1023, 0, 0x77);
  EXPECT_EQ(ait_->original_network_id, 0x77);
  DvbAitManager_proc(ait_, 1011, 0, 0);
  EXPECT_EQ(ait_->status, DVB_AIT_IDLE);
  uint16_t ids[4];
  DvbAitManager_getIds(ait_, ids);
  EXPECT_EQ(ids[0], 0x77);
  EXPECT_EQ(ids[3], kTag);
  EXPECT_EQ(DvbAitManager_controlFilter(ait_, 9, 0, 0), 0);
  EXPECT_EQ(countLogged("Unknown command 9"), 1);
}

// Two minutes are 120000 ms, and the period has to be exceeded: at exactly 120000 the handle stays
// idle, one millisecond later it only turns to waiting. The filter itself is added on a further
// tick, which is why the clock moves once more.
TEST_F(AitTest, AMonitoredCompleteTableIsFetchedAgainEachPeriodOutsideASearch) {
  Configure_getData()->dvbNetwork->aitInterval = 2;
  make();
  ASSERT_EQ(receive(oneApp(1)), 0);
  EXPECT_EQ(ait_->status, DVB_AIT_IDLE);
  sdk_testClock_advance(120000);
  DvbAitManager_proc(ait_, 0, 0, 0);
  EXPECT_EQ(ait_->status, DVB_AIT_IDLE);
  sdk_testClock_advance(1);
  DvbAitManager_proc(ait_, 0, 0, 0);
  EXPECT_EQ(ait_->status, DVB_AIT_WAITING);
  sdk_testClock_advance(1);
  DvbAitManager_proc(ait_, 0, 0, 0);
  EXPECT_EQ(ait_->status, DVB_AIT_FILTERING);
  EXPECT_EQ(FilterService::live.size(), 1u);
}

}  // namespace
}  // namespace dvbtest
