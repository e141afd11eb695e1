// The schedule tables' segment bookkeeping: what counts as received, what is expected, and
// the completion window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dvbcore_mem.h"
#include "epg_eit_handle.h"
#include "epg_sections.h"
#include "epg_test_env.h"

namespace epgtest {
namespace {

using sections::Bytes;

// The 14 header bytes (and CRC) of a schedule section; the bookkeeping reads no events.
Bytes schedule(uint16_t sid, uint8_t table, uint8_t number, uint8_t last, uint8_t segmentLast, uint8_t lastTable) {
  return tsw::longSection(table, sid, 1, number, last, Bytes{0x01, 0x03, 0x1F, 0x40, segmentLast, lastTable});
}

class EitSegmentsTest : public EpgClockTest {
 protected:
  void SetUp() override {
    EpgClockTest::SetUp();
    heap_ = dvbcore_heap_usedSize();
  }
  void TearDown() override {
    DvbEitManager_freeScheduleSegments(&list_);
    EXPECT_EQ(list_.services, nullptr);
    EXPECT_EQ(dvbcore_heap_usedSize(), heap_);
    EpgClockTest::TearDown();
  }
  int add(const Bytes &s, uint64_t at, int handle = 0x50, int op = 0) {
    return DvbEitManager_addSegmentAt(&list_, handle, s.data(), static_cast<int>(s.size()), at, op);
  }
  // Two services, each a table 0x50 of two one-section segments (sections 0 and 8), at `at`.
  int feedTwoServices(uint64_t at, int handle = 0x50, int op = 0) {
    const uint8_t table = static_cast<uint8_t>(handle);
    int last = 0;
    for (uint16_t sid : {0x65, 0x66})
      for (uint8_t n : {0, 8}) last = add(schedule(sid, table, n, 8, n, table), at, handle, op);
    return last;
  }
  long heap_ = 0;
  EitSegmentList list_{};
};

// The window is 3 s from the first section (more for table 0x60 and operator 61), or what
// config.ini's eit-schedule-window-ms gives in place of the 3 s (a value that is not a whole
// number of milliseconds keeps them).
TEST_F(EitSegmentsTest, CompleteNoEarlierThanTheWindowAfterTheFirstSection) {
  struct Case {
    const char *config;
    int handle, op;
    uint64_t window;
  } cases[] = {{"", 0x50, 0, 3000},
               {"", 0x60, 0, 11000},
               {"", 0x50, 61, 8000},
               {"eit-schedule-window-ms = 500\n", 0x50, 0, 500},
               {"eit-schedule-window-ms = 500\n", 0x60, 0, 8500},
               {"eit-schedule-window-ms = soon\n", 0x50, 0, 3000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.config) + std::to_string(c.handle * 100 + c.op));
    configure(std::string("dvb-event-cache-size = 4096\n") + c.config);
    DvbEitManager_freeScheduleSegments(&list_);
    const uint64_t first = 100000;
    EXPECT_EQ(feedTwoServices(first, c.handle, c.op), 0);
    EXPECT_EQ(list_.total_segment, 4);
    EXPECT_EQ(list_.receive_segment_nums, 4);
    const uint8_t table = static_cast<uint8_t>(c.handle);
    // Sections seen again count once, and nothing completes inside the window.
    EXPECT_EQ(add(schedule(0x65, table, 0, 8, 0, table), first + c.window - 1, c.handle, c.op), 0);
    EXPECT_EQ(list_.receive_segment_nums, 4);
    EXPECT_EQ(add(schedule(0x65, table, 8, 8, 8, table), first + c.window, c.handle, c.op), 1);
  }
  EXPECT_TRUE(logged("eit-schedule-window-ms = 'soon' is not a number of milliseconds: 3000 ms"));
  configure("dvb-event-cache-size = 4096\n");
}

TEST_F(EitSegmentsTest, OperatorSevenNeverCompletes) {
  feedTwoServices(1000, 0x50, 7);
  EXPECT_EQ(list_.total_segment, 18);  // last section + 1 for each table
  for (uint16_t sid : {0x65, 0x66})
    for (uint8_t n = 1; n <= 8; ++n)
      if (n != 8) add(schedule(sid, 0x50, n, 8, n, 0x50), 2000, 0x50, 7);
  EXPECT_EQ(list_.receive_segment_nums, 18);
  EXPECT_EQ(add(schedule(0x65, 0x50, 0, 8, 0, 0x50), 60000, 0x50, 7), 0);
}

TEST_F(EitSegmentsTest, AServiceWithoutAllItsTablesHoldsCompletionBack) {
  // Service 0x65 names table 0x51 as its last but only 0x50 arrives.
  for (uint8_t n : {0, 8}) add(schedule(0x65, 0x50, n, 8, n, 0x51), 1000);
  EXPECT_EQ(add(schedule(0x65, 0x50, 0, 8, 0, 0x51), 10000), 0);
  EXPECT_EQ(list_.deadline, 10000u);  // the window starts again
  for (uint8_t n : {0, 8}) add(schedule(0x65, 0x51, n, 8, n, 0x51), 10500);
  EXPECT_EQ(list_.services[0]->table_count, 2);
  EXPECT_EQ(list_.total_segment, 4);
  EXPECT_EQ(add(schedule(0x65, 0x51, 8, 8, 8, 0x51), 10601), 1);
}

TEST_F(EitSegmentsTest, SegmentsBeyondTheLastSectionWidenTheTableWithinItsMap) {
  struct Case {
    const char *what;
    std::vector<Bytes> sections;
    int total, received;
  } cases[] = {
      {"first section not the last of its segment", {schedule(0x65, 0x50, 0, 15, 1, 0x50)}, 2, 1},
      {"a later segment beyond last_section_number",
       {schedule(0x65, 0x50, 0, 8, 0, 0x50), schedule(0x65, 0x50, 0x40, 8, 0x40, 0x50)},
       32,
       2},
      {"widened twice stays at 32", {schedule(0x65, 0x50, 0, 8, 0, 0x50), schedule(0x65, 0x50, 0x40, 8, 0x40, 0x50),
                                     schedule(0x65, 0x50, 0xFF, 8, 0xFF, 0x50)},
       32,
       3},
      {"too short to have a header", {Bytes{0x50, 0x00, 0x05}}, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DvbEitManager_freeScheduleSegments(&list_);
    for (const Bytes &s : c.sections) add(s, 1000);
    EXPECT_EQ(list_.total_segment, c.total);
    EXPECT_EQ(list_.receive_segment_nums, c.received);
  }
}

// With the DVB core's heap used up, a new service or table is refused with -1 and the counts
// stay as they were; afterwards the same sections are filed.
TEST_F(EitSegmentsTest, AFullHeapRefusesNewRecordsAndKeepsTheCounts) {
  add(schedule(0x65, 0x50, 0, 8, 0, 0x51), 1000);
  std::vector<void *> held;
  for (size_t size = 65536; size >= 8; size /= 2)
    while (void *block = dvbcore_malloc(size, __FILE__, __LINE__)) held.push_back(block);
  EXPECT_EQ(add(schedule(0x66, 0x50, 0, 8, 0, 0x50), 1000), -1);
  EXPECT_EQ(add(schedule(0x65, 0x51, 0, 8, 0, 0x51), 1000), -1);
  EXPECT_EQ(list_.service_count, 1);
  EXPECT_EQ(list_.services[0]->table_count, 1);
  EXPECT_EQ(list_.total_segment, 2);
  EXPECT_EQ(list_.receive_segment_nums, 1);
  for (void *block : held) dvbcore_free(block, __FILE__, __LINE__);
  EXPECT_EQ(add(schedule(0x66, 0x50, 0, 8, 0, 0x50), 1000), 0);
  EXPECT_EQ(add(schedule(0x65, 0x51, 0, 8, 0, 0x51), 1000), 0);
  EXPECT_EQ(list_.total_segment, 6);
  EXPECT_EQ(list_.receive_segment_nums, 3);
}

}  // namespace
}  // namespace epgtest
