// The CAT manager inside a real SI manager: its filter in the SI manager's filter table over a
// recording filter service during a search (search double), the sections it is handed, the
// time-outs and retries; the parser's rules as a table; the counted getters and setters and
// the saved service.
#include <memory>
#include <vector>

#include "configure.h"
#include "dvb_cat.h"
#include "dvb_pmt_support.h"
#include "dvbcore_test_env.h"
#include "dvbsi_parts_double.h"
#include "sdk_test_clock.h"

namespace {

using namespace dvbtest;

Bytes catSection(uint8_t version, const Bytes &descriptors, uint8_t lastSection = 0) {
  Bytes s = {0x01, 0, 0, 0xFF, 0xFF, static_cast<uint8_t>(0xC1 | version << 1), 0, lastSection};
  s.insert(s.end(), descriptors.begin(), descriptors.end());
  const size_t length = s.size() - 3 + 4;
  s[1] = static_cast<uint8_t>(0xB0 | length >> 8);
  s[2] = static_cast<uint8_t>(length);
  appendCrc(s);
  return s;
}

int parse(DvbCatManager *cat, const Bytes &section, int length = -1) {
  const int n = length < 0 ? static_cast<int>(section.size()) : length;
  std::vector<uint8_t> exact(section.begin(), section.begin() + n);
  return DvbCatManager_parse(cat, exact.data(), n);
}

class DvbCat : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    Configure_initialize();
    Recorder::clear();
    PartsDouble::reset();
    FilterService::reset();
    dvbsi_setPartsNeighbour(&PartsDouble::table());
    const DvbSiCreateInfo info{this, recordIoctl, nullptr, 0x300000};
    si_ = DvbSiManager_new(&info);
    ASSERT_NE(si_, nullptr);
    DvbSiManager_setFilterFunctions(si_, FilterService::add, FilterService::remove, 0);
    cat_ = DvbCatManager_new(si_, nullptr);
    ASSERT_NE(cat_, nullptr);
    cat_->timeout = 10000;
  }
  void TearDown() override {
    DvbCatManager_delete(cat_);
    DvbSiManager_delete(si_);
    dvbsi_setPartsNeighbour(nullptr);
    Configure_finalize();
    sdk_testClock_reset();
    DvbTest::TearDown();
  }
  void tick() { DvbCatManager_proc(cat_, 0, 0, 0); }
  static size_t adds() {
    size_t n = 0;
    for (const Call &c : Recorder::named("filter.add")) n += c.args[0] == 0x0001 && c.args[1] == 0x01;
    return n;
  }
  DvbSiManager *si_ = nullptr;
  DvbCatManager *cat_ = nullptr;
};

TEST_F(DvbCat, ReadThroughTheFilterTableDuringASearch) {
  EXPECT_EQ(cat_->filter_status, 4);
  tick();
  EXPECT_EQ(adds(), 0u) << "no work on ticks outside a search";
  PartsDouble::searchValues[1] = 1;
  tick();
  ASSERT_EQ(adds(), 1u);
  EXPECT_EQ(cat_->filter_status, 6);
  const DvbFilterRequest &r = FilterService::live.begin()->second;
  EXPECT_EQ(r.pid, 0x0001);
  EXPECT_EQ(r.tableIdMask, 0xFF);
  EXPECT_EQ(r.bufferSize, 8192u);

  ASSERT_TRUE(FilterService::deliver(0x01, catSection(1, join({caDescriptor(0x4A02, 0x100), caDescriptor(0x0B00, 0x1FFF)}))));
  EXPECT_EQ(cat_->filter_status, 7);
  EXPECT_TRUE(cat_->flags & DVB_CAT_READY);
  uint16_t emm[1 + 8] = {8};
  EXPECT_EQ(DvbCatManager_getEmmPids(cat_, emm), 2);
  EXPECT_EQ(emm[1], 0x100);
  EXPECT_EQ(emm[2], 0x1FFF);
  uint16_t systems[1 + 8] = {8};
  EXPECT_EQ(DvbCatManager_getCaSystemIds(cat_, systems), 2);
  EXPECT_EQ(systems[2], 0x0B00);
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH]\t[CAT] CA descriptor found,sys_id=0x4a02,EMM PID=0x100"));

  tick();
  EXPECT_EQ(cat_->filter_status, 1);
  EXPECT_TRUE(FilterService::live.empty());
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH][CAT] flag_ready=1, status=7: 2 EMM PIDs"));
  tick();
  EXPECT_EQ(adds(), 1u) << "idle until the next TS switch";

  // The next TS: 1011 drops the filter state, 1009 starts again; the lists survive both.
  DvbCatManager_proc(cat_, 1011, 0, 0);
  DvbCatManager_proc(cat_, 1009, 0, 0);
  EXPECT_EQ(cat_->filter_status, 4);
  tick();
  EXPECT_EQ(adds(), 2u);
  EXPECT_EQ(cat_->numEntries, 2);
  DvbCatManager_proc(cat_, 1011, 1, 0);
  EXPECT_EQ(cat_->filter_status, 1);
  EXPECT_TRUE(FilterService::live.empty());
}

TEST_F(DvbCat, TimeOutsAndRetries) {
  PartsDouble::searchValues[1] = 1;
  FilterService::refuse = -1;
  tick();
  EXPECT_EQ(cat_->filter_status, 4);
  FilterService::refuse = 0;
  tick();
  EXPECT_EQ(adds(), 0u) << "a refused filter waits 2 s";
  sdk_testClock_advance(2001);
  tick();
  ASSERT_EQ(adds(), 1u);

  // First time-out: another attempt 5 minutes later.
  sdk_testClock_advance(10001);
  tick();
  EXPECT_EQ(cat_->filter_status, 4);
  EXPECT_EQ(cat_->expireCount, 1);
  EXPECT_TRUE(FilterService::live.empty());
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH][CAT proc] (ready=0) filter"));
  sdk_testClock_advance(299000);
  tick();
  EXPECT_EQ(adds(), 1u);
  sdk_testClock_advance(1001);
  tick();
  EXPECT_EQ(adds(), 2u);

  // Second time-out: given up until the next TS switch.
  sdk_testClock_advance(10001);
  tick();
  EXPECT_EQ(cat_->filter_status, 2);
  sdk_testClock_advance(600000);
  tick();
  EXPECT_EQ(adds(), 2u);
  DvbCatManager_proc(cat_, 1009, 0, 0);
  tick();
  EXPECT_EQ(adds(), 3u);

  // Message 1: the deadline is lowered to the filter's stamp, and times shift back.
  int64_t deadline = cat_->filter_time + 5000;
  DvbCatManager_proc(cat_, 1, 2, reinterpret_cast<uintptr_t>(&deadline));
  EXPECT_EQ(deadline, cat_->filter_time);
  const int64_t before = cat_->filter_time;
  DvbCatManager_proc(cat_, 1, 3, 700);
  EXPECT_EQ(cat_->filter_time, before - 700);
}

TEST_F(DvbCat, SectionRules) {
  const Bytes two = join({caDescriptor(0x4A02, 0x100), caDescriptor(0x0B00, 0x101)});
  Bytes ten;
  for (int i = 0; i < 10; ++i) {
    const Bytes d = caDescriptor(static_cast<uint16_t>(0x100 + i), static_cast<uint16_t>(0x200 + i));
    ten.insert(ten.end(), d.begin(), d.end());
  }
  Bytes pastLoop = catSection(1, join({caDescriptor(0x4A02, 0x100), {0x09, 30, 0x4A, 0x03, 0xE1, 0x01}}));
  Bytes cutInside = catSection(1, two);
  struct Case {
    const char *name;
    Bytes section;
    int delivered;  // -1: all
    int result;
    std::vector<uint16_t> emm;
    const char *log;
  };
  const Case cases[] = {
      {"two pairs", catSection(1, two), -1, 0, {0x100, 0x101}, nullptr},
      {"ten descriptors keep eight", catSection(1, ten), -1, 0, {0x200, 0x201, 0x202, 0x203, 0x204, 0x205, 0x206, 0x207},
       "[DVBCORE][MANUALSEARCH]ERR!!!"},
      {"private bytes logged and ignored", catSection(1, caDescriptor(0x4A02, 0x100, {0xAB, 0xCD})), -1, 0, {0x100},
       "CA_descriptor private bytes"},
      {"other tags dumped", catSection(1, join({{0x42, 2, 1, 2}, caDescriptor(0x4A02, 0x100)})), -1, 0, {0x100},
       "unknown CAT descriptor"},
      {"short CA descriptor skipped", catSection(1, join({{0x09, 2, 0x4A, 0x02}, caDescriptor(0x4A02, 0x100)})), -1, 0,
       {0x100}, nullptr},
      {"descriptor past the loop ends it", pastLoop, -1, 0, {0x100}, "runs past the section"},
      {"delivery cut inside the second descriptor", cutInside, 8 + 6 + 3, 0, {0x100}, nullptr},
      {"last_section_number 1 logged, section used", catSection(1, two, 1), -1, 0, {0x100, 0x101},
       "[DVBCORE][MANUALSEARCH]ERR!!!"},
      {"another table", Bytes{0x02, 0xB0, 0x09, 0xFF, 0xFF, 0xC3, 0, 0, 1, 2, 3, 4}, -1, -1, {}, nullptr},
      {"too short", Bytes{0x01, 0xB0, 0x09, 0xFF}, -1, -1, {}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sdktest::Capture::clear();
    DvbCatManager *cat = DvbCatManager_new(si_, nullptr);
    cat->filter_status = 6;
    EXPECT_EQ(parse(cat, c.section, c.delivered), c.result);
    uint16_t emm[1 + 8] = {8};
    DvbCatManager_getEmmPids(cat, emm);
    EXPECT_EQ(std::vector<uint16_t>(emm + 1, emm + 1 + emm[0]), c.emm);
    EXPECT_EQ(cat->filter_status, c.result == 0 ? 7 : 6);
    if (c.log) {
      EXPECT_TRUE(logged(c.log));
    }
    DvbCatManager_delete(cat);
  }
  EXPECT_EQ(DvbCatManager_parse(nullptr, cutInside.data(), 20), -1);
  EXPECT_EQ(DvbCatManager_parse(cat_, nullptr, 20), -1);
}

TEST_F(DvbCat, ChangesNeedANewVersionAndANewCrc) {
  const Bytes v1 = catSection(1, caDescriptor(0x4A02, 0x100));
  ASSERT_EQ(parse(cat_, v1), 0);
  // Same version, new CRC (other content): unchanged.
  ASSERT_EQ(parse(cat_, catSection(1, caDescriptor(0x4A02, 0x555))), 0);
  EXPECT_EQ(cat_->emmPids[0], 0x100);
  // New version, same CRC field: unchanged too.
  Bytes v2 = catSection(2, caDescriptor(0x4A02, 0x666));
  std::copy(v1.end() - 4, v1.end(), v2.end() - 4);
  ASSERT_EQ(parse(cat_, v2), 0);
  EXPECT_EQ(cat_->emmPids[0], 0x100);
  // New version and new CRC: the lists are replaced.
  ASSERT_EQ(parse(cat_, catSection(3, join({caDescriptor(0x0B00, 0x777), caDescriptor(0x0B01, 0x778)}))), 0);
  EXPECT_EQ(cat_->numEntries, 2);
  EXPECT_EQ(cat_->emmPids[0], 0x777);
  EXPECT_EQ(cat_->version, 3);
}

TEST_F(DvbCat, CountedListsAndSavedServices) {
  const uint16_t nine[1 + 9] = {9, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(DvbCatManager_setEmmPids(cat_, nine), 8);
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH][CAT] too small buffer to set EMM PIDs: 8 units, but 9 units needed!!!will be crash!!!!"));
  const uint16_t systems[1 + 3] = {3, 0x4A00, 0x4A01, 0x4A02};
  EXPECT_EQ(DvbCatManager_setCaSystemIds(cat_, systems), 3);
  EXPECT_EQ(cat_->numEntries, 3) << "both lists share the count";

  struct Case {
    uint16_t capacity;
    int copied;
    bool logs;
  };
  for (const Case &c : {Case{8, 3, false}, Case{2, 2, true}, Case{0, 0, true}}) {
    SCOPED_TRACE(c.capacity);
    sdktest::Capture::clear();
    uint16_t out[1 + 8];
    std::fill(std::begin(out), std::end(out), 0xEEEE);
    out[0] = c.capacity;
    EXPECT_EQ(DvbCatManager_getCaSystemIds(cat_, out), c.copied);
    EXPECT_EQ(out[0], c.copied);
    for (int i = 0; i < c.copied; ++i) EXPECT_EQ(out[1 + i], 0x4A00 + i);
    EXPECT_EQ(out[1 + c.copied], 0xEEEE);
    EXPECT_EQ(logged("too small buffer to get CA SYS IDs: " + std::to_string(c.capacity) + " units, but 3 units needed"),
              c.logs);
  }

  // A saved service fills only an empty CAT, and only once.
  auto record = std::make_unique<DvbSavedService>();
  record->emmCount = 12;  // damaged: cut at 8
  for (int i = 0; i < 8; ++i) {
    record->emmPids[i] = static_cast<uint16_t>(0x300 + i);
    record->emmCaSystemIds[i] = static_cast<uint16_t>(0x0D00 + i);
  }
  EXPECT_EQ(DvbCatManager_addSavedService(cat_, record.get()), 0);
  EXPECT_EQ(cat_->emmPids[0], 1) << "a filled CAT is left alone";
  DvbCatManager_reset(cat_);
  EXPECT_EQ(cat_->numEntries, 0);
  EXPECT_EQ(DvbCatManager_addSavedService(cat_, record.get()), 0);
  EXPECT_EQ(cat_->numEntries, 8);
  EXPECT_EQ(cat_->emmPids[7], 0x307);
  EXPECT_EQ(cat_->caSystemIds[0], 0x0D00);
  EXPECT_EQ(cat_->flags, DVB_CAT_READY | DVB_CAT_SAVED);
  DvbCatManager_reset(cat_);
  EXPECT_EQ(cat_->flags, static_cast<uint32_t>(DVB_CAT_SAVED)) << "the saved bit stays";
  record->emmPids[0] = 0x999;
  DvbCatManager_addSavedService(cat_, record.get());
  EXPECT_EQ(cat_->numEntries, 0) << "not a second time";
}

}  // namespace
