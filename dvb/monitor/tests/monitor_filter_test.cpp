// The monitors' section filter state machine over the SI manager's real filter table, on the
// held test clock.
#include <gtest/gtest.h>

#include "monitor_filter.h"
#include "monitor_test_env.h"

namespace montest {
namespace {

using dvbtest::FilterService;

constexpr uint8_t kTable = 0x42;
constexpr uint16_t kPid = 0x11;

// A monitor watching one table: its filter, and the versions it saw change.
struct Watcher {
  MonitorSectionFilter filter{};
  int changes = 0;
  // No section can carry -1, as versions run from 0 to 31, so the first section counts as a change
  // whatever its version.
  int lastVersion = -1;
  int afterRemoval = 0;
  int bookkeeping = 0;
};

// Section callback: the owner handed in is the MonitorSectionFilter itself, and the Watcher is
// reached through the owner given to arm. Anything shorter than six bytes is dropped because the
// version is read from byte 5. Only a version that differs from the last one is counted, but
// repeats still go on to noteSection.
int onSection(void *owner, const uint8_t *data, int length) {
  auto *f = static_cast<MonitorSectionFilter *>(owner);
  auto *w = static_cast<Watcher *>(f->owner);
  if (!data || length < 6) return 0;
  // The version sits in bits 1 to 5: version 7 is sent as 0xCF, and 0xCF >> 1 is 0x67, which
  // masked with 0x1F gives 7 again.
  const int version = (data[5] >> 1) & 0x1F;
  if (version != w->lastVersion) {
    ++w->changes;
    w->lastVersion = version;
  }
  MonitorSectionFilter_noteSection(f, data, length);
  return 0;
}

// Builds a 13-byte section whose length field is 10, the bytes after the first three. The version
// is not masked, so it must stay within 0 to 31 to read back as the same value.
std::vector<uint8_t> section(int version) {
  return {kTable, 0xF0, 0x0A, 0x00, 0x01, static_cast<uint8_t>(0xC1 | (version << 1)), 0, 0, 0, 0, 0, 0, 0};
}

// Drives one filter through arm and step while the variant's callbacks count into w_, which they
// reach through variant_.context. Each step passes variant_ anew, so a test can change a switch
// between two steps and see its effect at the next one.
class Filter : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    variant_.tag = "TST";
    variant_.requestFlags = 1;
    variant_.versionChange = 1;
    variant_.oneShotTimeout = 1;
    variant_.stepOn1010 = 1;
    variant_.testEnabled = 1;
    variant_.installs = 1;
    variant_.context = &w_;
    variant_.afterRemoval = [](void *c, MonitorSectionFilter *) { ++static_cast<Watcher *>(c)->afterRemoval; };
    variant_.onVersionFilter = [](void *c, MonitorSectionFilter *) { ++static_cast<Watcher *>(c)->bookkeeping; };
  }
  void arm(int64_t interval, uint16_t remind = 0xFFFF, uint32_t timeout = 5000) {
    MonitorSectionFilter_arm(&w_.filter, kPid, kTable, &w_, onSection, interval, remind, timeout, 0, 3);
  }
  // Moves the clock first and then runs a single tick (message 0), so step(5000) is one tick at
  // the new time, not a series. step() ticks without any time passing.
  void step(int64_t ms = 0) {
    if (ms) sdk_testClock_advance(ms);
    MonitorSectionFilter_proc(&w_.filter, &variant_, 0, 0, 0);
  }
  int state() const { return w_.filter.state; }
  bool installed() const { return !FilterService::live.empty(); }
  DvbFilterRequest *entry() { return DvbSiManager_getFilterInfo(si_, w_.filter.index); }

  Watcher w_;
  MonitorFilterVariant variant_{};
};

TEST_F(Filter, OneShotSwitchesToTheVersionChangeFilterOnceASectionWasSeen) {
  arm(0);
  step();
  ASSERT_EQ(state(), MONITOR_FILTER_INSTALLED);
  ASSERT_TRUE(installed());
  const DvbFilterRequest &sent = FilterService::live.begin()->second;
  EXPECT_EQ(sent.pid, kPid);
  EXPECT_EQ(sent.tableId, kTable);
  EXPECT_EQ(sent.match[0], kTable);
  EXPECT_EQ(sent.mask[0], 0xFF);
  EXPECT_EQ(sent.bufferSize, 8192u);
  // The timeout armed by default is 5000 ms: the tick at 4999 must leave the state alone and the
  // tick at 5000 moves it on.
  step(4999);
  EXPECT_EQ(state(), MONITOR_FILTER_INSTALLED);
  step(1);
  EXPECT_EQ(state(), MONITOR_FILTER_VERSION);
  step(10);
  step(10);
  EXPECT_EQ(state(), MONITOR_FILTER_VERSION);  // no section seen yet
  ASSERT_TRUE(FilterService::deliver(kTable, section(7)));
  EXPECT_EQ(w_.changes, 1);
  step(10);
  EXPECT_EQ(state(), MONITOR_FILTER_IDLE);
  EXPECT_EQ(w_.bookkeeping, 1);
  const DvbFilterRequest *e = entry();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->flags & 0x200000);
  // 0xCF & 0x3E is 0x0E, the version bits of the section seen. With mask and negate both 0x3E, the
  // request asks for versions other than 7, while byte 0 must still match the table.
  EXPECT_EQ(e->match[5], (0xC1 | (7 << 1)) & 0x3E);
  EXPECT_EQ(e->mask[5], 0x3E);
  EXPECT_EQ(e->negate[5], 0x3E);
  EXPECT_EQ(e->match[0], kTable);
  EXPECT_EQ(e->tableIdExtension, 0xFFFF);
  EXPECT_EQ(e->extensionMask, 0xFFFF);
  EXPECT_EQ(e->owner, &w_.filter);
  EXPECT_TRUE(logged("filter oppsite table_id = 0x42,pid = 0x11"));
  // The filter service keeps delivering the same version: the monitor sees no change.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(FilterService::deliver(kTable, section(7)));
  step(60000);
  EXPECT_EQ(w_.changes, 1);
  EXPECT_EQ(state(), MONITOR_FILTER_IDLE);
  ASSERT_TRUE(FilterService::deliver(kTable, section(8)));
  EXPECT_EQ(w_.changes, 2);
}

TEST_F(Filter, WithAnIntervalTheFilterComesBackAfterIt) {
  arm(60000);
  step();
  ASSERT_EQ(state(), MONITOR_FILTER_INSTALLED);
  step(5000);
  EXPECT_EQ(state(), MONITOR_FILTER_WAITING);
  EXPECT_FALSE(installed());
  EXPECT_EQ(w_.afterRemoval, 1);
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR][TIMEOUT] removeFilter  pid= 0x11,table_id = 0x42"));
  // The interval runs from the removal at 5000 ms, not from the installation: the filter is still
  // absent at 64999 ms and back at 65000 ms.
  step(59999);
  EXPECT_FALSE(installed());
  step(1);
  EXPECT_TRUE(installed());
  // The table complete: removed at the next tick, installed again 60 s later.
  w_.filter.state = MONITOR_FILTER_COMPLETE;
  step(10);
  EXPECT_FALSE(installed());
  EXPECT_EQ(state(), MONITOR_FILTER_WAITING);
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR][07] removeFilter"));
  step(59999);
  EXPECT_FALSE(installed());
  step(1);
  EXPECT_TRUE(installed());
}

TEST_F(Filter, RefusedInstallationsAreRetried100MsApartThreeTimes) {
  FilterService::refuse = -1;
  // Each refusal costs one retry: the ticks at 0, 100 and 200 ms leave 2, 1 and 0.
  arm(0);
  step();
  EXPECT_EQ(w_.filter.retries, 2);
  step(99);
  EXPECT_EQ(w_.filter.retries, 2);  // not at the retry time yet
  step(1);
  EXPECT_EQ(w_.filter.retries, 1);
  step(100);
  EXPECT_EQ(w_.filter.retries, 0);
  // Installations would be accepted from here on, so the filter staying away for five more seconds
  // shows that the spent retries hold it back.
  FilterService::refuse = 0;
  for (int i = 0; i < 5; ++i) step(1000);
  EXPECT_EQ(state(), MONITOR_FILTER_WAITING);
  EXPECT_FALSE(installed());
  EXPECT_EQ(w_.filter.index, 0);
}

TEST_F(Filter, NothingIsInstalledWithoutRemindsOrWhileDisabled) {
  struct Case {
    const char *what;
    uint16_t remind;
    bool disable;
    int testEnabled;
    bool installs;
  };
  // The enabled flag counts only while the variant's testEnabled is set, so the last row installs
  // with the flag cleared. A remind count of 0 blocks even an enabled filter.
  for (const Case &c : std::vector<Case>{{"remind count 0", 0, false, 1, false},
                                         {"not enabled", 5, true, 1, false},
                                         {"not enabled, no enabled test", 5, true, 0, true}}) {
    SCOPED_TRACE(c.what);
    FilterService::reset();
    w_.filter = MonitorSectionFilter{};
    variant_.testEnabled = c.testEnabled;
    arm(0, c.remind);
    if (c.disable) w_.filter.flags &= ~MONITOR_FILTER_ENABLED;
    step(1);
    step(1000);
    EXPECT_EQ(installed(), c.installs);
    MonitorSectionFilter_stop(&w_.filter, &variant_);
  }
}

TEST_F(Filter, TheDeadlineBookkeepingOnlyLowersAndIgnoresZero) {
  arm(60000);
  step();
  const int64_t mine = w_.filter.deadline;
  ASSERT_GT(mine, 0);
  // Message 1 with parameter 2 takes the address of a running minimum: later is lowered from mine
  // + 5 to mine, and earlier stays at mine - 5.
  int64_t later = mine + 5, earlier = mine - 5;
  MonitorSectionFilter_proc(&w_.filter, &variant_, 1, 2, reinterpret_cast<U>(&later));
  MonitorSectionFilter_proc(&w_.filter, &variant_, 1, 2, reinterpret_cast<U>(&earlier));
  EXPECT_EQ(later, mine);
  EXPECT_EQ(earlier, mine - 5);
  // A deadline of 0 means that none is set, so it must not pull the minimum down to 0.
  w_.filter.deadline = 0;
  int64_t any = 12345;
  MonitorSectionFilter_proc(&w_.filter, &variant_, 1, 2, reinterpret_cast<U>(&any));
  EXPECT_EQ(any, 12345);
  w_.filter.deadline = 1000;
  // Parameter 3 brings the deadline closer by the given amount: 1000 - 300 = 700.
  MonitorSectionFilter_proc(&w_.filter, &variant_, 1, 3, 300);
  EXPECT_EQ(w_.filter.deadline, 700);
}

TEST_F(Filter, AGoneTableEntryLeavesTheSwitchWaiting) {
  arm(0);
  step();
  // A section is delivered first because the switch also waits while none was seen; this leaves
  // the missing entry as the only thing holding it up.
  ASSERT_TRUE(FilterService::deliver(kTable, section(3)));
  const int index = w_.filter.index;
  DvbSiManager_removeFilter(si_, index);  // the entry went behind the monitor's back
  step(5000);
  ASSERT_EQ(state(), MONITOR_FILTER_VERSION);
  step(10);
  step(10);
  EXPECT_EQ(state(), MONITOR_FILTER_VERSION);
  // Flag 0x200000 is set on an entry by a successful switch, so its absence shows that the removed
  // slot was not written to.
  EXPECT_FALSE(DvbSiManager_getFilterInfo(si_, index)->flags & 0x200000);
  EXPECT_EQ(w_.bookkeeping, 0);
}

TEST_F(Filter, VariantsWithoutTheVersionSwitchCompleteInstead) {
  variant_.versionChange = 0;
  arm(0);
  step();
  w_.filter.state = MONITOR_FILTER_VERSION;
  step(1);
  EXPECT_EQ(state(), MONITOR_FILTER_COMPLETE);
  step(1);
  EXPECT_EQ(state(), MONITOR_FILTER_IDLE);  // no interval: the filter stays, idle
  // Tune failures: a step for this variant, ignored by another.
  variant_.stepOn1010 = 0;
  // COMPLETE is set by hand so that a step taken on message 1010 shows as a move to IDLE.
  w_.filter.state = MONITOR_FILTER_COMPLETE;
  MonitorSectionFilter_proc(&w_.filter, &variant_, 1010, 0, 0);
  EXPECT_EQ(state(), MONITOR_FILTER_COMPLETE);
  variant_.stepOn1010 = 1;
  MonitorSectionFilter_proc(&w_.filter, &variant_, 1010, 0, 0);
  EXPECT_EQ(state(), MONITOR_FILTER_IDLE);
}

TEST_F(Filter, StopRemovesAndStartWaitsToInstallAgain) {
  arm(0);
  step();
  ASSERT_TRUE(installed());
  MonitorSectionFilter_stop(&w_.filter, &variant_);
  EXPECT_FALSE(installed());
  EXPECT_EQ(state(), MONITOR_FILTER_IDLE);
  EXPECT_EQ(w_.filter.deadline, 0);
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR][TST] removeFilter  pid= 0x11,table_id = 0x42"));
  MonitorSectionFilter_stop(&w_.filter, &variant_);  // nothing installed: nothing at all
  // After start the filter is WAITING, and the next tick puts it back.
  MonitorSectionFilter_start(&w_.filter, &variant_);
  EXPECT_EQ(state(), MONITOR_FILTER_WAITING);
  step(1);
  EXPECT_TRUE(installed());
}

}  // namespace
}  // namespace montest
