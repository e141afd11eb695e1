// The application search manager over the user manager's pools and the real record files: the
// delivery list (one per type), the segment list (ordered, kept 4,096 apart), what both publish
// to the configuration, the two files as the python reader sees them, and the 255-entry limit.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_search.h"
#include "configure.h"
#include "dvb_user_manager.h"
#include "dvbcore_mem.h"
#include "dvbcore_test_env.h"
#include "user_db_env.h"
#include "user_records.h"

namespace {

using nlohmann::json;

// Drives the application search manager by commands and compares its lists, the values it
// publishes and its saved files. Most tests go through the user manager: a record is taken from a
// pool, filled in and offered to a list, which either keeps it or leaves it with the caller. The
// files are removed around each of these tests, and the manager pointer has to be fetched again
// after a restart. The last test builds the manager directly on two pools of its own to reach the
// entry limit.
std::string tool(const char *kind) {
  return std::string(USER_PYTHON) + " " + USER_TOOLS + "/dvbfiles/dvb_appsearch.py " + kind;
}

// Ownership decides how the helpers are used. After result 1 the list holds the very record that
// was passed. After 0 the caller still owns it and has to free it. After 2, which only deliveries
// give here, its values were copied and the record is back in its pool, so the pointer must not be
// used again.
class AppSearchTest : public usertest::UserDbTest {
 protected:
  void SetUp() override {
    UserDbTest::SetUp();
    // Has to come before restart(), which reads the files: lists left by an earlier run would
    // otherwise be loaded into this test.
    removeFiles();
    restart();
    mgr = static_cast<AppSearchMgr *>(me->appSearch);
    ASSERT_NE(mgr, nullptr);
  }
  void TearDown() override {
    UserDbTest::TearDown();
    // Comes after the base fixture has closed, so that whatever it might still write is removed
    // too.
    removeFiles();
  }
  static void removeFiles() {
    for (const char *name : {APPSEARCH_DELIVERY_FILE, APPSEARCH_SEGMENT_FILE})
      std::filesystem::remove(dvbtest::dvbHostPath(name));
  }
  intptr_t cmd(int command, intptr_t a = 0, intptr_t b = 0) {
    return UserManager_invokeCtrl(me, USERMGR_INVOKE_SEARCHMGR, command, a, b);
  }
  ApplicationDelivery *newDelivery(uint8_t type, uint32_t frequency, uint32_t symbolRate, uint16_t mode) {
    auto *d = reinterpret_cast<ApplicationDelivery *>(
        UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_MALLOCVM, USR_MEMMGR_APPDELIVERY, type, 1));
    // The braces follow the field order of the record, which puts the type last although it is the
    // first parameter here.
    if (d) *d = {frequency, symbolRate, mode, type};
    return d;
  }
  SearchSegment *newSegment(uint32_t begin, uint32_t end, uint32_t step) {
    auto *s = reinterpret_cast<SearchSegment *>(
        UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_MALLOCVM, USR_MEMMGR_SEARCHSEG, 0, 1));
    if (s) *s = {begin, end, step};
    return s;
  }
  // A delivery may be added without a result reference; a segment may not, as
  // SegmentsStayOrderedAndApart checks.
  intptr_t addDelivery(ApplicationDelivery *d, void **out = nullptr) {
    return cmd(SEARCHMGR_INVOKE_APPDELIVERY_ADD, reinterpret_cast<intptr_t>(d), reinterpret_cast<intptr_t>(out));
  }
  // 1 added, 0 refused (the record then goes back to its pool).
  intptr_t addSegment(uint32_t begin, uint32_t end, uint32_t step = 8000) {
    SearchSegment *s = newSegment(begin, end, step);
    void *out = nullptr;
    const intptr_t r = cmd(SEARCHMGR_INVOKE_SEGMENT_ADD, reinterpret_cast<intptr_t>(s), reinterpret_cast<intptr_t>(&out));
    if (r == 1) {
      EXPECT_EQ(out, s);
    }
    // Without this a refused segment would stay allocated, and the check that the pool is empty
    // after a clear would fail.
    if (r != 1) UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_FREEVM, USR_MEMMGR_SEARCHSEG, reinterpret_cast<intptr_t>(s), 1);
    return r;
  }
  // Reads the manager's array directly in list order, so comparing the result checks both the
  // values and the ordering.
  std::vector<std::pair<uint32_t, uint32_t>> segments() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (int i = 0; i < mgr->segmentCount; ++i) {
      const auto *s = static_cast<const SearchSegment *>(mgr->segments[i]);
      out.emplace_back(s->beginFrequency, s->endFrequency);
    }
    return out;
  }
  // Items 97 and 98: the frequency bands the configuration gives the search.
  static std::vector<std::pair<uint32_t, uint32_t>> publishedBands() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    intptr_t count = 0;
    Configure_getValue(Configure_getApi(), 97, &count);
    for (intptr_t i = 0; i < count; ++i) {
      // Item 98 takes the index and returns the record's address through the same variable, so
      // each turn needs a copy; passing i itself would destroy the loop counter.
      intptr_t io = i;
      Configure_getValue(Configure_getApi(), 98, &io);
      const auto *band = reinterpret_cast<const FrequencyBandRecord *>(io);
      // A null band is left out, so it shows up as a shorter list in the comparison.
      if (band) out.emplace_back(band->beginFrequency, band->endFrequency);
    }
    return out;
  }
  json readFile(const char *kind, const char *name) {
    return json::parse(dvbtest::run(tool(kind) + " '" + dvbtest::dvbHostPath(name).string() + "'"));
  }
  void writeFile(const char *kind, const char *name, const json &doc) {
    const std::string input = (std::filesystem::current_path() / "appsearch_doc.json").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(input) << doc.dump();
    dvbtest::run(tool(kind) + " write '" + dvbtest::dvbHostPath(name).string() + "' < '" + input + "'");
    std::filesystem::remove(input);
  }
  AppSearchMgr *mgr = nullptr;
};

TEST_F(AppSearchTest, OneDeliveryPerTypeAndWhatTheyPublish) {
  ConfigureApi *api = Configure_getApi();
  ApplicationDelivery *first = newDelivery(1, 0x474000, 0x6875, 22);
  void *listed = nullptr;
  EXPECT_EQ(addDelivery(first, &listed), 1);
  EXPECT_EQ(listed, first);
  EXPECT_EQ(api->mainFrequency2, 0x474000u);
  EXPECT_EQ(api->mainSymbolRate2, 0x6875u) << "without a type 6 the type-1 delivery gives the symbol rate";
  EXPECT_EQ(api->mainModulation2, 1);

  // The same type again: one entry with the second values, result 2.
  EXPECT_EQ(addDelivery(newDelivery(1, 0x858000, 0x6900, 598), &listed), 2);
  EXPECT_EQ(listed, first);
  EXPECT_EQ(cmd(SEARCHMGR_INVOKE_APPDELIVERY_COUNT), 1);
  EXPECT_EQ(first->frequency, 0x858000u);
  EXPECT_EQ(first->modulation, 598);
  EXPECT_EQ(api->mainModulation2, 5);
  EXPECT_EQ(UsrChunk_usedCount(&me->chunks.memAppDelivery), 1) << "the replaced record went back to its pool";

  // Types outside 1 to 6, and no record, do nothing.
  for (uint8_t type : {0, 7}) {
    ApplicationDelivery *d = newDelivery(type, 0x100000, 0x1, 50);
    EXPECT_EQ(addDelivery(d), 0) << int(type);
    // Result 0 leaves the record with the caller. If it were not freed here, the final count of
    // used records would not be 0.
    UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_FREEVM, USR_MEMMGR_APPDELIVERY, reinterpret_cast<intptr_t>(d), 1);
  }
  EXPECT_EQ(addDelivery(nullptr), 0);
  EXPECT_EQ(cmd(SEARCHMGR_INVOKE_APPDELIVERY_COUNT), 1);

  // A type-6 delivery gives the symbol rate and mode; every mode code.
  struct Mode {
    uint16_t mode;
    int code;
  };
  // Added once up front so that each turn of the loop below replaces an entry and returns 2.
  ApplicationDelivery *sixth = newDelivery(6, 0x331000, 0x5217, 0);
  ASSERT_EQ(addDelivery(sixth), 1);
  // 64 and 0 come after the known modes, so their code 0 also shows that the previous code is
  // overwritten and not kept.
  for (const Mode &m : {Mode{22, 1}, Mode{50, 2}, Mode{100, 3}, Mode{296, 4}, Mode{598, 5}, Mode{64, 0}, Mode{0, 0}}) {
    ASSERT_EQ(addDelivery(newDelivery(6, 0x331000, 0x5217, m.mode)), 2);
    EXPECT_EQ(api->mainModulation2, m.code) << m.mode;
    EXPECT_EQ(api->mainSymbolRate2, 0x5217u);
    // The frequency still comes from the type-1 entry, while the symbol rate and mode now come
    // from type 6.
    EXPECT_EQ(api->mainFrequency2, 0x858000u);
  }
  // The address is unchanged after seven replacements, since only the values were copied.
  EXPECT_EQ(reinterpret_cast<void *>(cmd(SEARCHMGR_INVOKE_APPDELIVERY_FIND, 6)), sixth);
  EXPECT_EQ(cmd(SEARCHMGR_INVOKE_APPDELIVERY_FIND, 3), 0);

  // Deleting needs a result reference; a position past the end does nothing.
  EXPECT_EQ(cmd(SEARCHMGR_INVOKE_APPDELIVERY_DELETE, 0, 0), 0);
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER]AppSearchMgr_invokeCtrl SEARCHMGR_INVOKE_APPDELIVERY_DELETE error\n"));
  intptr_t unused = 0;
  // Two entries are listed, at positions 0 and 1, so 2 is the first position past the end.
  EXPECT_EQ(cmd(SEARCHMGR_INVOKE_APPDELIVERY_DELETE, 2, reinterpret_cast<intptr_t>(&unused)), 0);
  EXPECT_EQ(cmd(SEARCHMGR_INVOKE_APPDELIVERY_COUNT), 2);
  // Position 0 holds the type-1 entry, so the published frequency drops to 0 while the type-6
  // symbol rate stays.
  EXPECT_EQ(cmd(SEARCHMGR_INVOKE_APPDELIVERY_DELETE, 0, reinterpret_cast<intptr_t>(&unused)), 1);
  EXPECT_EQ(api->mainFrequency2, 0u) << "no type-1 delivery left";
  EXPECT_EQ(api->mainSymbolRate2, 0x5217u);
  EXPECT_EQ(cmd(SEARCHMGR_INVOKE_APPDELIVERY_CLEAR), 1);
  EXPECT_EQ(api->mainSymbolRate2, 0u);
  EXPECT_EQ(api->mainModulation2, 0);
  EXPECT_EQ(UsrChunk_usedCount(&me->chunks.memAppDelivery), 0);
}

TEST_F(AppSearchTest, SegmentsStayOrderedAndApart) {
  ASSERT_EQ(addSegment(100000, 200000), 1);
  ASSERT_EQ(addSegment(500000, 600000), 1);
  struct Case {
    uint32_t begin, end;
    intptr_t result;
    const char *what;
  };
  // The order of the cases matters: a refused one leaves the list alone, but an accepted one is a
  // neighbour for those after it. The gap has to be more than 4,096: after an end of 200000, a
  // start of 204096 is refused and 204097 is taken. The accepted middle case sits at the limit on
  // both sides, from 204097 to 495903.
  const Case cases[] = {
      {150000, 250000, 0, "overlaps the first"},
      {200000 + 4096, 300000, 0, "starts within 4,096 after the first"},
      {300000, 500000 - 4096, 0, "ends within 4,096 before the second"},
      {50000, 100000 - 4096, 0, "ends within 4,096 before the first"},
      {200000 + 4097, 500000 - 4097, 1, "between them"},
      {600000 + 4096, 700000, 0, "starts within 4,096 after the last"},
      {600000 + 4097, 700000, 1, "after the last"},
      {10000, 20000, 1, "before the first"},
  };
  for (const Case &c : cases) EXPECT_EQ(addSegment(c.begin, c.end), c.result) << c.what;
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {10000, 20000}, {100000, 200000}, {204097, 495903}, {500000, 600000}, {604097, 700000}};
  EXPECT_EQ(segments(), expected);
  EXPECT_EQ(publishedBands(), expected) << "items 172 and 171, read back as 97 and 98";

  // A step with zero low 16 bits, an end below the start and a missing result are refused.
  EXPECT_EQ(addSegment(800000, 900000, 0x10000), 0);
  EXPECT_EQ(addSegment(900000, 800000), 0);
  SearchSegment *s = newSegment(800000, 900000, 8000);
  EXPECT_EQ(cmd(SEARCHMGR_INVOKE_SEGMENT_ADD, reinterpret_cast<intptr_t>(s), 0), 0);
  UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_FREEVM, USR_MEMMGR_SEARCHSEG, reinterpret_cast<intptr_t>(s), 1);

  intptr_t unused = 0;
  // Position 2 is the segment from 204097 to 495903. Four remain, at positions 0 to 3, which makes
  // position 4 invalid below.
  EXPECT_EQ(cmd(SEARCHMGR_INVOKE_SEGMENT_DELETE, 2, reinterpret_cast<intptr_t>(&unused)), 1);
  EXPECT_EQ(publishedBands().size(), 4u);
  EXPECT_EQ(cmd(SEARCHMGR_INVOKE_SEGMENT_DELETE, 4, reinterpret_cast<intptr_t>(&unused)), 0);

  EXPECT_EQ(cmd(SEARCHMGR_INVOKE_SEGMENT_CLEAR), 1);
  // The fields are read directly because publishedBands() looks at no record when the count is 0.
  EXPECT_EQ(Configure_getApi()->frequencyBandCount, 0) << "item 172";
  EXPECT_EQ(Configure_getApi()->frequencyBands, nullptr) << "item 171";
  EXPECT_EQ(UsrChunk_usedCount(&me->chunks.memSearchSeg), 0);
}

TEST_F(AppSearchTest, BothFilesSavedReadBackAndCheckedByThePythonReader) {
  ASSERT_EQ(addDelivery(newDelivery(1, 0x474000, 0x6875, 100)), 1);
  ASSERT_EQ(addDelivery(newDelivery(4, 0x522000, 0x6900, 50)), 1);
  ASSERT_EQ(addSegment(0x474000, 0x858000), 1);
  // Added second but with the lower start, so the saved file has to list it first.
  ASSERT_EQ(addSegment(0x100000, 0x200000, 6000), 1);
  EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_APPDELIVERY_SAVE, 0, 0, 0), 1);
  EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_SEARCHSEGMENT_SAVE, 0, 0, 0), 1);
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER]UserChannel._APPDELIVERY_SAVE saveAppDeliverylist end!!!!!  num = 2\n"));
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER]UserChannel._SEARCHSEGMENT_SAVE saveAppSearchSeglist end!!!!!  num = 2\n"));
  EXPECT_FALSE(std::filesystem::exists(dvbtest::dvbHostPath("dvb_userset"))) << "the set was committed";

  const json app = readFile("application", APPSEARCH_DELIVERY_FILE);
  EXPECT_EQ(app["version"], 27);
  EXPECT_FALSE(app["truncated"].get<bool>());
  // nlohmann::json turns a brace list of pairs that begin with a string into an object and the
  // outer list into an array. Objects compare by key, so the order of the fields does not matter.
  const json apps = {{{"frequency", 0x474000}, {"mode", 100}, {"symbol_rate", 0x6875}, {"type", 1}},
                     {{"frequency", 0x522000}, {"mode", 50}, {"symbol_rate", 0x6900}, {"type", 4}}};
  EXPECT_EQ(app["entries"], apps);
  const json seg = readFile("segment", APPSEARCH_SEGMENT_FILE);
  const json segs = {{{"begin", 0x100000}, {"end", 0x200000}, {"step", 6000}},
                     {{"begin", 0x474000}, {"end", 0x858000}, {"step", 8000}}};
  EXPECT_EQ(seg["entries"], segs);

  // A segment file that cannot be staged keeps the old set whole, the users' pending save
  // included; the next save writes both.
  const std::filesystem::path blocker = dvbtest::dvbHostPath(std::string(APPSEARCH_SEGMENT_FILE) + ".set");
  // A directory at the staging path keeps a file from being written there.
  std::filesystem::create_directories(blocker);
  ASSERT_EQ(addSegment(0x900000, 0x950000), 1);
  UserManager_setSaveFlag(USERMGR_SAVE_USERS, 0);
  // The call returns 1 even though the set was not replaced, so the test looks at the file's
  // contents and the save flag to see what happened.
  EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_SEARCHSEGMENT_SAVE, 0, 0, 0), 1);
  // The list already holds three segments, but the file still has the earlier two.
  EXPECT_EQ(readFile("segment", APPSEARCH_SEGMENT_FILE)["entries"], segs);
  EXPECT_NE(me->saveFlags & USERMGR_SAVE_USERS, 0u) << "kept for the next save";
  std::filesystem::remove(blocker);
  EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_SEARCHSEGMENT_SAVE, 0, 0, 0), 1);
  EXPECT_EQ(readFile("segment", APPSEARCH_SEGMENT_FILE)["count"], 3);
  EXPECT_EQ(me->saveFlags & USERMGR_SAVE_USERS, 0u);
  intptr_t removed = 0;
  // 0x900000 is the highest start, so it is at position 2. Removing it and saving again leaves two
  // segments for the restart below.
  ASSERT_EQ(cmd(SEARCHMGR_INVOKE_SEGMENT_DELETE, 2, reinterpret_cast<intptr_t>(&removed)), 1);
  ASSERT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_SEARCHSEGMENT_SAVE, 0, 0, 0), 1);

  // A start reads them back and publishes them.
  restart();
  // The old pointer belonged to the manager that restart() replaced.
  mgr = static_cast<AppSearchMgr *>(me->appSearch);
  EXPECT_EQ(mgr->deliveryCount, 2);
  EXPECT_EQ(static_cast<ApplicationDelivery *>(mgr->deliveries[1])->symbolRate, 0x6900u);
  EXPECT_EQ(segments(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x100000, 0x200000}, {0x474000, 0x858000}}));
  EXPECT_EQ(publishedBands().size(), 2u);
  EXPECT_EQ(Configure_getApi()->mainFrequency2, 0x474000u);
  // Mode 100 of the type-1 delivery is published as code 3; there is no type-6 entry to override
  // it.
  EXPECT_EQ(Configure_getApi()->mainModulation2, 3);

  // Another version is ignored; a damaged file is read as far as it is sound; a missing one
  // reads nothing and leaves the list.
  json other = app;
  other["version"] = 26;
  writeFile("application", APPSEARCH_DELIVERY_FILE, other);
  EXPECT_EQ(cmd(SEARCHMGR_INVOKE_APPDELIVERY_READ), 0);
  EXPECT_EQ(mgr->deliveryCount, 2);
  json cut = seg;
  // The header now promises 5 entries while only 2 follow, and the read returns the 2 it found.
  cut["count"] = 5;
  writeFile("segment", APPSEARCH_SEGMENT_FILE, cut);
  EXPECT_EQ(cmd(SEARCHMGR_INVOKE_SEGMENT_READ), 2);
  std::filesystem::remove(dvbtest::dvbHostPath(APPSEARCH_SEGMENT_FILE));
  EXPECT_EQ(cmd(SEARCHMGR_INVOKE_SEGMENT_READ), 0);
  EXPECT_EQ(mgr->segmentCount, 2);
  // Two used records for two list entries: the earlier read replaced the old segments and gave
  // their records back.
  EXPECT_EQ(UsrChunk_usedCount(&me->chunks.memSearchSeg), 2);
}

// With the DVB core's heap used up, a list that has to grow takes nothing, says so and stays
// as it was; once there is room again the same records are taken.
TEST_F(AppSearchTest, AListThatCannotGrowStaysAsItWas) {
  // The gaps of 10,000 between these segments are above the 4,096 limit. With four entries stored,
  // the next one needs a larger array.
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(addSegment(100000 + i * 20000, 110000 + i * 20000), 1);
  const auto before = segments();
  // Both records are taken before the heap is filled, because a pool may need a new block for its
  // first record.
  ApplicationDelivery *d = newDelivery(1, 0x474000, 0x6875, 22);
  SearchSegment *s = newSegment(300000, 310000, 8000);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(s, nullptr);
  std::vector<void *> hog;
  // Halves the size only after a failure, so large areas go first and then the remaining gaps,
  // until not even 8 bytes can be had.
  for (size_t size = 1u << 20; size >= 8;) {
    if (void *p = DVBC_MALLOC(size)) hog.push_back(p);
    else size /= 2;
  }
  void *out = nullptr;
  EXPECT_EQ(addDelivery(d, &out), 0);
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER]AppSearchMgr_invokeCtrl error\n"));
  EXPECT_EQ(cmd(SEARCHMGR_INVOKE_APPDELIVERY_COUNT), 0);
  EXPECT_EQ(cmd(SEARCHMGR_INVOKE_SEGMENT_ADD, reinterpret_cast<intptr_t>(s), reinterpret_cast<intptr_t>(&out)), 0);
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER]AppSearchMgr_invokeCtrl !temp 2132 error\n"));
  EXPECT_EQ(segments(), before);
  // The published bands must match too: a failed addition may not leave the configuration half
  // updated.
  EXPECT_EQ(publishedBands(), before);
  for (void *p : hog) DVBC_FREE(p);

  // The refusals left d and s with the caller, unchanged, so the same pointers can be offered
  // again.
  EXPECT_EQ(addDelivery(d, &out), 1);
  EXPECT_EQ(cmd(SEARCHMGR_INVOKE_SEGMENT_ADD, reinterpret_cast<intptr_t>(s), reinterpret_cast<intptr_t>(&out)), 1);
  EXPECT_EQ(segments().size(), 5u);
  EXPECT_EQ(publishedBands().size(), 5u);
}

// The counts are single bytes: past 255 entries an addition is refused, never wrapped.
class AppSearchLimit : public dvbtest::DvbTest {};

TEST_F(AppSearchLimit, The256thEntryIsRefused) {
  Configure_initialize();
  UsrChunk deliveries{}, segmentsPool{};
  // 40 chunks of 8 give 320 records, more than the 300 attempts, so the pool cannot run out before
  // the list's limit is reached.
  ASSERT_EQ(UsrChunk_init(&deliveries, 40, 8, sizeof(ApplicationDelivery), ApplicationDelivery_new, ApplicationDelivery_delete), 1);
  ASSERT_EQ(UsrChunk_init(&segmentsPool, 40, 8, sizeof(SearchSegment), SearchSegment_new, SearchSegment_delete), 1);
  AppSearchMgr *mgr = AppSearchMgr_new(nullptr, &deliveries, &segmentsPool);
  ASSERT_NE(mgr, nullptr);
  int added = 0;
  // Each segment is 1,000 long and starts 10,000 after the previous one. The gap of 9,000 passes
  // the distance rule, so only the limit can refuse an entry.
  for (uint32_t i = 0; i < 300; ++i) {
    auto *s = static_cast<SearchSegment *>(UsrChunk_alloc(&segmentsPool, 1));
    ASSERT_NE(s, nullptr);
    *s = {i * 10000, i * 10000 + 1000, 8000};
    void *out = nullptr;
    // The first 255 are kept; the other 45 are refused and go back to the pool, which is why the
    // used count below is also 255.
    if (AppSearchMgr_invokeCtrl(mgr, SEARCHMGR_INVOKE_SEGMENT_ADD, reinterpret_cast<intptr_t>(s), reinterpret_cast<intptr_t>(&out), 0) == 1)
      ++added;
    else
      UsrChunk_free(&segmentsPool, s, 1);
  }
  EXPECT_EQ(added, APPSEARCH_LIST_LIMIT);
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER]AppSearchMgr_invokeCtrl the list holds 255 entries, no more are taken\n"));
  EXPECT_EQ(AppSearchMgr_invokeCtrl(mgr, SEARCHMGR_INVOKE_SEGMENT_COUNT, 0, 0, 0), APPSEARCH_LIST_LIMIT);
  EXPECT_EQ(Configure_getApi()->frequencyBandCount, APPSEARCH_LIST_LIMIT);
  EXPECT_EQ(UsrChunk_usedCount(&segmentsPool), APPSEARCH_LIST_LIMIT);
  // Has to come before the pools are deleted, because the listed records live in them.
  AppSearchMgr_invokeCtrl(mgr, SEARCHMGR_INVOKE_DESTROY, 0, 0, 1);
  // Checked while the pool still exists: a deleted pool is zeroed and would report 0 in any case.
  EXPECT_EQ(UsrChunk_usedCount(&segmentsPool), 0);
  DvbUserManager_chunkDelele(&deliveries);
  DvbUserManager_chunkDelele(&segmentsPool);
  Configure_finalize();
}

}  // namespace
