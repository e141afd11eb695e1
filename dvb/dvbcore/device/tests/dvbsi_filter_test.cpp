// The SI engine's filter table over a recording section filter service: caps per kind, a full
// table, refusals, a demultiplexer without a free filter, removal and handle lookups.
#include <cstring>
#include <vector>

#include "dvbcore_test_env.h"
#include "dvb_si.h"
#include "dvbsi_filter.h"

namespace {

using dvbtest::DvbTest;

// The recording service: hands out handles 0, 1, 2 ... unless told to answer `next`.
struct Service {
  std::vector<DvbFilterRequest> added;
  std::vector<int> removed;
  int nextHandle = 0;
  // Zero stands for "nothing forced", so a forced answer has to be non-zero. serviceAdd clears it
  // after one use, so a test sets it again before each add that is to be refused.
  int forced = 0;  // 0: hand out a handle; else answer this once
} g_service;

// The request is recorded before the answer is chosen, so refused requests count in `added` too. A
// forced answer leaves nextHandle alone: after handle 0 and one refusal, the next accepted add
// gets handle 1.
int serviceAdd(const DvbFilterRequest *r) {
  g_service.added.push_back(*r);
  if (g_service.forced) {
    const int answer = g_service.forced;
    g_service.forced = 0;
    return answer;
  }
  return g_service.nextHandle++;
}
int serviceRemove(int handle) {
  g_service.removed.push_back(handle);
  return 0;
}

// The table id goes into tableId and into the first match byte, each under a full 0xFF mask, so
// the request asks for exactly one table. Fields not set here stay zero, privateBlock included.
DvbFilterRequest request(uint16_t pid, uint8_t tableId, uint32_t flags = 1) {
  DvbFilterRequest r{};
  r.flags = flags;
  r.pid = pid;
  r.tableId = tableId;
  r.tableIdMask = 0xFF;
  r.bufferSize = 8192;
  r.match[0] = tableId;
  r.mask[0] = 0xFF;
  return r;
}

class FilterTable : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    // The service record is global and outlives a fixture, so it is reset here to make handles
    // start at 0 again in each test.
    g_service = Service{};
    DvbSiManager_initFilterTable(&manager_, 1);
    ASSERT_EQ(DvbSiManager_setFilterFunctions(&manager_, serviceAdd, serviceRemove, 0), 0);
  }
  // Answers the slot index, which counts from 1, while the service's handles count from 0: the
  // first add gives index 1 for handle 0.
  int add(uint16_t pid, uint8_t tableId) {
    const DvbFilterRequest r = request(pid, tableId);
    return DvbSiManager_addFilter(&manager_, &r);
  }
  DvbSiManager manager_{};
};

TEST_F(FilterTable, WithoutServiceEveryAddFails) {
  // This manager gets no service functions, so an add answers -1, the failure value, and not the 0
  // that a capped kind or a full table gives.
  DvbSiManager m{};
  DvbSiManager_initFilterTable(&m, 0);
  const DvbFilterRequest r = request(0, 0);
  EXPECT_EQ(DvbSiManager_addFilter(&m, &r), -1);
  EXPECT_EQ(m.filters.used, 0);
  EXPECT_EQ(DvbSiManager_getFilterHandle(&m, 1), -1);
}

TEST_F(FilterTable, CapsPerKind) {
  struct Case {
    const char *name;
    uint16_t pid;
    uint8_t tableId;
    int cap;        // adds that succeed before the cap answers 0
    // A pointer to member lets each row name the counter to check; a null one skips that check.
    int32_t DvbSiFilterTable::*counter;
  };
  const Case cases[] = {
      {"PMT", 0x100, 0x02, 16, &DvbSiFilterTable::pmtCount},
      {"EIT p/f", 0x12, 0x4E, 4, &DvbSiFilterTable::eitCount},
      {"EIT schedule", 0x12, 0x6F, 4, &DvbSiFilterTable::eitCount},
      {"AIT", 0x200, 0x74, 8, &DvbSiFilterTable::aitCount},
      {"EIT off 0x12: no cap", 0x300, 0x4E, 40, nullptr},
      {"3C: counted, no cap", 0x400, 0x3C, 40, &DvbSiFilterTable::count3C},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new table per row brings the indices back to 1 and the counters to 0. The service record
    // is not reset between rows, so the call count is compared with a value taken just before the
    // capped add.
    DvbSiManager_initFilterTable(&manager_, 1);
    DvbSiManager_setFilterFunctions(&manager_, serviceAdd, serviceRemove, 0);
    sdktest::Capture::clear();
    std::vector<int> indices;
    for (int i = 0; i < c.cap; ++i) {
      indices.push_back(add(c.pid, c.tableId));
      ASSERT_EQ(indices.back(), i + 1);
    }
    if (c.counter) { EXPECT_EQ(manager_.filters.*c.counter, c.cap); }
    const size_t calls = g_service.added.size();
    // 40 marks the rows without a cap: their 40 adds all succeed and the capped part is skipped.
    if (c.cap < 40) {
      EXPECT_EQ(add(c.pid, c.tableId), 0);
      EXPECT_EQ(g_service.added.size(), calls) << "a capped request never reaches the service";
      EXPECT_TRUE(logged("[DvbSiManager_addFilter] ignoring PID="));
      // Another kind still gets its filter while this one is capped.
      EXPECT_GT(add(0x11, 0x42), 0);
      // The smallest cap is 4, so indices[3] exists in each capped row. For the PMT row, slots 1
      // to 16 and the extra filter's slot 17 are taken; freeing slot 4 makes the next add answer
      // 4.
      ASSERT_EQ(DvbSiManager_removeFilter(&manager_, indices[3]), 0);
      EXPECT_EQ(add(c.pid, c.tableId), indices[3]) << "the freed slot is taken again";
    }
    // The extra 0x42 filter accounts for the + 1, and the removal and the new add cancel out: 16 +
    // 1 = 17 for PMT, 40 for an uncapped row.
    EXPECT_EQ(manager_.filters.used, static_cast<int>(c.cap < 40 ? c.cap + 1 : c.cap));
  }
}

TEST_F(FilterTable, IdenticalRequestsGetTwoFilters) {
  const int a = add(0x11, 0x42), b = add(0x11, 0x42);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  ASSERT_EQ(DvbSiManager_removeFilter(&manager_, a), 0);
  // The service gave handle 0 to the first filter and 1 to the second. Removing index 1 must leave
  // index 2 with its own handle.
  EXPECT_EQ(DvbSiManager_getFilterHandle(&manager_, b), 1);
  EXPECT_EQ(manager_.filters.used, 1);
}

TEST_F(FilterTable, AFullTableAnswersZeroWithoutTheService) {
  // Table id 0x90 belongs to a kind without a cap, so the slots are what runs out here.
  for (int i = 0; i < DVBSI_FILTER_SLOTS; ++i) ASSERT_EQ(add(static_cast<uint16_t>(0x20 + i), 0x90), i + 1);
  const size_t calls = g_service.added.size();
  EXPECT_EQ(add(0x11, 0x42), 0);
  EXPECT_EQ(g_service.added.size(), calls);
  EXPECT_TRUE(logged("[filters] total=128 used=128"));
}

TEST_F(FilterTable, RefusalsAndShortages) {
  ASSERT_EQ(add(0x11, 0x42), 1);
  g_service.forced = -1;
  EXPECT_EQ(add(0x10, 0x40), -1) << "a refusal is a failure";
  EXPECT_EQ(DvbSiManager_getFilterHandle(&manager_, 2), -1);
  EXPECT_EQ(manager_.filters.used, 1);
  EXPECT_TRUE(logged("[DvbSiManager_addFilter] failed for PID=0x10,table_id=0x40"));
  EXPECT_EQ(add(0x10, 0x40), 2) << "the refused slot is reused";

  // No free demultiplexer filter: the client gets 0 (retry later), the slot stays free, one line.
  sdktest::Capture::clear();
  g_service.forced = DVB_FILTER_NO_FREE_FILTER;
  EXPECT_EQ(add(0x100, 0x02), 0);
  // The shortage is forced a second time to show that its log line is not repeated: two failed
  // adds, one line.
  g_service.forced = DVB_FILTER_NO_FREE_FILTER;
  EXPECT_EQ(add(0x100, 0x02), 0);
  EXPECT_EQ(countLogged("no free demultiplexer filter"), 1);
  EXPECT_EQ(manager_.filters.used, 2);
  EXPECT_EQ(manager_.filters.pmtCount, 0);
  EXPECT_EQ(add(0x100, 0x02), 3) << "the retry gets its filter once one is free";
  EXPECT_EQ(manager_.filters.pmtCount, 1);
}

TEST_F(FilterTable, RemovalAndLookups) {
  g_service.nextHandle = 0;
  ASSERT_EQ(add(0x0, 0x00), 1);
  EXPECT_EQ(DvbSiManager_getFilterHandle(&manager_, 1), 0) << "a handle of 0 is a live filter";
  struct Case {
    int index;
    int result;
  };
  // The rows run in order on one table. 0, 129 and -3 lie outside 1 to 128, and 2 is in range but
  // free. Index 1 can be removed once; the second try finds it empty and fails.
  const Case cases[] = {{0, -1}, {129, -1}, {-3, -1}, {2, -1}, {1, 0}, {1, -1}};
  for (const auto &c : cases) EXPECT_EQ(DvbSiManager_removeFilter(&manager_, c.index), c.result) << c.index;
  EXPECT_TRUE(logged("[DvbSiManager_removeFilter] invalid index(129)!!!"));
  // The one successful removal reaches the service, and it carries the handle 0, not the index 1.
  EXPECT_EQ(g_service.removed, std::vector<int>{0});
  EXPECT_EQ(manager_.filters.used, 0);
  EXPECT_EQ(DvbSiManager_getFilterHandle(&manager_, 1), -1);
  EXPECT_EQ(DvbSiManager_getFilterInfo(&manager_, 0), nullptr);
  EXPECT_EQ(DvbSiManager_getFilterInfo(&manager_, 129), nullptr);
  ASSERT_NE(DvbSiManager_getFilterInfo(&manager_, 128), nullptr) << "a free slot still has its record";
  EXPECT_EQ(DvbSiManager_getFilterInfo(&manager_, 1)->pid, 0) << "the copy is zeroed at removal";
}

TEST_F(FilterTable, EitRemovalFreesThePrivateBlock) {
  // PID 0x12 with table id 0x50 counts as EIT, whose removal frees the private block. The block
  // therefore comes from the DVBC allocator, and the test does not free it itself.
  DvbFilterRequest r = request(0x12, 0x50);
  r.privateBlock = DVBC_MALLOC(64);
  ASSERT_NE(r.privateBlock, nullptr);
  const int index = DvbSiManager_addFilter(&manager_, &r);
  ASSERT_EQ(index, 1);
  EXPECT_EQ(DvbSiManager_removeFilter(&manager_, index), 0);  // a double free would show under ASan
  EXPECT_EQ(manager_.filters.eitCount, 0);
}

TEST_F(FilterTable, DestructionRemovesWhatIsLeft) {
  ASSERT_EQ(add(0x11, 0x42), 1);
  ASSERT_EQ(add(0x100, 0x02), 2);
  DvbSiManager_clearFilterTable(&manager_);
  EXPECT_EQ(countLogged("[DvbSiManager_delete] remained filter"), 2);
  EXPECT_EQ(g_service.removed.size(), 2u);
  EXPECT_EQ(manager_.filters.slotCount, 0);
  const DvbFilterRequest r = request(0, 0);
  // Clearing leaves the table with no slots, so a later add answers 0 like a full table, although
  // the service functions were set.
  EXPECT_EQ(DvbSiManager_addFilter(&manager_, &r), 0);
}

}  // namespace
