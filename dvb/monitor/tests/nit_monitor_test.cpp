// The NIT monitor over a real SI manager and NIT manager: its delivery decision, the version
// comparison against what the search stored, the reports, and the sections it refuses.
#include <gtest/gtest.h>

#include <vector>

#include "dvb_nit_monitor.h"
#include "monitor_filter.h"
#include "mc_mem.h"
#include "monitor_test_env.h"

namespace montest {
namespace {

using dvbtest::FilterService;
using dvbtest::sent;
using Bytes = std::vector<uint8_t>;

// Tests store this network with version 3, the version a default Nit carries, so an untouched Nit
// counts as unchanged.
constexpr uint16_t kNetwork = 0x2001;

// One entry of the transport stream loop. Setting claimed writes a descriptors length that
// disagrees with the bytes that follow it.
struct Stream {
  uint16_t tsid, onid;
  Bytes descriptors;
  int claimed = -1;  // the descriptors length written; -1: the real one
};

// The contents of one section. The defaults make a table of a single section (number 0, last 0),
// so one delivery completes it.
struct Nit {
  uint16_t networkId = kNetwork;
  int version = 3;
  int section = 0, last = 0;
  Bytes networkDescriptors;
  std::vector<Stream> streams;
  // Not computed from the bytes: the monitor accepts this arbitrary value, and the refusal test
  // sets the field to 0.
  uint32_t crc = 0x1234ABCD;
  // As with Stream::claimed, a negative value writes the real length of the stream loop.
  int claimedLoop = -1;
};

// Serialises a Nit: eight header bytes, the network descriptors and the stream loop each behind a
// 12-bit length, then the CRC field with its high byte first. Bytes 1 and 2 start as zero and are
// patched last. Version 3 gives 0xC1 | 6 = 0xC7 in byte 5.
Bytes build(const Nit &n) {
  Bytes b = {0x40, 0, 0, static_cast<uint8_t>(n.networkId >> 8), static_cast<uint8_t>(n.networkId),
             static_cast<uint8_t>(0xC1 | (n.version << 1)), static_cast<uint8_t>(n.section),
             static_cast<uint8_t>(n.last)};
  // Writes a 12-bit length below four set bits: 4 becomes F0 04 and 0xFFF becomes FF FF.
  auto put16 = [&](int v) {
    b.push_back(static_cast<uint8_t>(0xF0 | ((v >> 8) & 0x0F)));
    b.push_back(static_cast<uint8_t>(v));
  };
  put16(static_cast<int>(n.networkDescriptors.size()));
  b.insert(b.end(), n.networkDescriptors.begin(), n.networkDescriptors.end());
  // Collected apart because the loop's length has to be written ahead of its bytes.
  Bytes loop;
  for (const Stream &s : n.streams) {
    const int length = s.claimed >= 0 ? s.claimed : static_cast<int>(s.descriptors.size());
    loop.insert(loop.end(), {static_cast<uint8_t>(s.tsid >> 8), static_cast<uint8_t>(s.tsid),
                             static_cast<uint8_t>(s.onid >> 8), static_cast<uint8_t>(s.onid),
                             static_cast<uint8_t>(0xF0 | (length >> 8)), static_cast<uint8_t>(length)});
    loop.insert(loop.end(), s.descriptors.begin(), s.descriptors.end());
  }
  put16(n.claimedLoop >= 0 ? n.claimedLoop : static_cast<int>(loop.size()));
  b.insert(b.end(), loop.begin(), loop.end());
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(n.crc >> (8 * i)));
  // Counts what follows the first three bytes, the CRC included: a default Nit takes 16 bytes and
  // gets 13.
  const int sectionLength = static_cast<int>(b.size()) - 3;
  b[1] = static_cast<uint8_t>(0xF0 | (sectionLength >> 8));
  b[2] = static_cast<uint8_t>(sectionLength);
  return b;
}

// Runs the NIT monitor inside the real managers. Tests store what the search found, call run to
// get the filter installed, hand sections to its callback and count the messages sent. Calling
// stored before run or restart matters, because the monitor loads the versions to compare with
// when it arms.
class NitMonitorTest : public MonitorTest {
 protected:
  // Called from the base SetUp before the engine starts, so the configuration and the creator are
  // in place when the monitor manager is created. operator_ and quietFrequency_ are read here, so
  // a derived fixture must set them before calling this version.
  void configureBox() override {
    setOperator(operator_);
    DvbNetworkConfig *n = Configure_getData()->dvbNetwork;
    n->nitActualRemindTimes = 2;
    // One unit is a minute: the tests wait 60000 ms for the filter to return.
    n->nitActualInterval = 1;
    n->nitActualTimeout = 5000;
    n->defaultMonitorDelivery.nitActual = 1;
    n->defaultSearchDelivery.flags |= 1u << 8;
    // Adds one special delivery whose NIT flag is 0, which overrides the default delivery's 1 near
    // that frequency. With quietFrequency_ at 0 the list is left alone.
    if (quietFrequency_) {
      n->specialMonitorDeliveries = static_cast<MonitorDeliveryRecord *>(MC_CALLOC(1, sizeof(MonitorDeliveryRecord)));
      n->specialMonitorDeliveries[0].frequency = quietFrequency_;
      n->specialMonitorDeliveries[0].nitActual = 0;
      n->specialMonitorDeliveryCount = n->specialMonitorDeliveryCapacity = 1;
    }
    ApplicationSetConfig *a = Configure_getData()->applicationSet;
    a->standbyMonitor = 1;
    a->nitActual = 1;
    a->monitorFrequency = kHere;
    DvbMonitorMgr_setCreator("NIT", NitMonitor_create);
  }
  // The creator is registered by name and not through the manager, so it is cleared here to keep
  // it from later tests, after the engine has stopped.
  void TearDown() override {
    MonitorTest::TearDown();
    DvbMonitorMgr_setCreator("NIT", nullptr);
  }

  DvbMonitorInterface &ops() { return *DvbMonitorMgr_getInterface("NIT"); }
  void *handle() { return ops().getHandle(0); }
  // Monitors enabled, armed on the current frequency, the filter installed.
  void run() {
    // Enabling alone installs nothing: the ticks that follow arm the filter and then install it.
    enable();
    proc(0);
    proc(0);
  }
  // Looks for the NIT filter by its owner, so live filters of other owners do not count.
  bool installed() {
    for (auto &[h, r] : FilterService::live)
      if (r.owner == NitMonitor_filter()) return true;
    return false;
  }
  // Calls the callback directly, with no matching against the request, so a test can hand over a
  // section the filter would not have asked for. -100 means that no filter is installed and
  // differs from the parser codes the tests expect (1, -1, -3, -4, -5).
  int deliver(const Bytes &s) {
    for (auto &[h, r] : FilterService::live)
      if (r.owner == NitMonitor_filter()) return r.callback(r.owner, s.data(), static_cast<int>(s.size()));
    return -100;
  }
  // Counts the 1037 messages sent so far with this parameter: 0 stands for an unchanged table, 1
  // for a changed one. The count runs on until sent() is cleared.
  static int reports(U param) {
    int n = 0;
    for (const auto &s : sent()) n += s.code == 1037 && s.param == param;
    return n;
  }
  void tickAfter(int64_t ms) {
    sdk_testClock_advance(ms);
    proc(0);
  }

  int operator_ = 0;
  uint32_t quietFrequency_ = 0;
};

TEST_F(NitMonitorTest, AnUnchangedNitReportsNoChangeOnceCompleteAndCompletesTheTable) {
  stored(kNetwork, {3, 3});
  run();
  ASSERT_TRUE(installed());
  const DvbFilterRequest &r = FilterService::live.begin()->second;
  EXPECT_EQ(r.pid, 0x10);
  EXPECT_EQ(r.tableId, 0x40);
  EXPECT_EQ(r.flags, 1u);
  Nit first;
  // The table now has sections 0 and 1, so the first delivery leaves it incomplete and no report
  // may go out yet.
  first.last = 1;
  EXPECT_EQ(deliver(build(first)), 1);
  EXPECT_EQ(reports(0), 0);  // one of two sections
  Nit second = first;
  second.section = 1;
  EXPECT_EQ(deliver(build(second)), 1);
  EXPECT_EQ(deliver(build(second)), 1);  // seen again: counted once
  // One report comes from the delivery that completes the table and one from the repeat.
  EXPECT_EQ(reports(0), 2);
  EXPECT_EQ(reports(1), 0);
  EXPECT_EQ(NitMonitor_filter()->state, MONITOR_FILTER_COMPLETE);
  // Kind 18 reads the id of the network last accepted; it is 0xFFFF while there is none.
  int32_t current = 0;
  DvbMonitorMgr_getCurrentNetworkId(18, &current);
  EXPECT_EQ(current, kNetwork);
}

TEST_F(NitMonitorTest, ChangesAreReportedAsManyTimesAsTheRemindTimesAllow) {
  stored(kNetwork, {3});
  run();
  Nit changed;
  // Version 4 against the stored 3 is a change and uses up one of the two remind times.
  changed.version = 4;
  EXPECT_EQ(deliver(build(changed)), 1);
  EXPECT_EQ(reports(1), 1);
  EXPECT_EQ(NitMonitor_remindLeft(), 1);
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR][NIT] notify nit update.........."));
  // The table complete: removed, installed again after the interval with the search's
  // versions reloaded, so the same NIT is a change again.
  tickAfter(1);
  EXPECT_FALSE(installed());
  tickAfter(60000);
  ASSERT_TRUE(installed());
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR][ADD Filter]network ID = 2001 index= 0"));
  EXPECT_EQ(deliver(build(changed)), 1);
  EXPECT_EQ(reports(1), 2);
  EXPECT_EQ(NitMonitor_remindLeft(), 0);
  // No remind times left: the filter is not installed again and a third change is not sent.
  tickAfter(1);
  // A second interval is waited out as well, so an installation that was merely late would show.
  tickAfter(60000);
  tickAfter(60000);
  EXPECT_FALSE(installed());
  EXPECT_EQ(NitMonitor_parseSection(NitMonitor_filter(), build(changed).data(), 40, nullptr, nullptr), -1);
  EXPECT_EQ(reports(1), 2);
  // The remind times survive a restart.
  EXPECT_EQ(ops().restart(handle(), kHere, 0), 1);
  EXPECT_EQ(NitMonitor_remindLeft(), 0);
}

TEST_F(NitMonitorTest, RefusedSectionsReturnTheirCodeAndChangeNothing) {
  stored(kNetwork, {3});
  run();
  struct Case {
    const char *what;
    Nit nit;
    int result;
  };
  // The CRC field is tested before the version is compared: version 9 against the stored 3 would
  // otherwise be reported as a change.
  Nit zeroCrc;
  zeroCrc.crc = 0;
  Nit seventh;
  seventh.section = 6;
  seventh.last = 6;
  Nit changedButZeroCrc = zeroCrc;
  changedButZeroCrc.version = 9;
  const Case cases[] = {
      {"zero CRC field", zeroCrc, -3},
      {"changed version, zero CRC field", changedButZeroCrc, -3},
      {"section number 6", seventh, -4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(deliver(build(c.nit)), c.result);
  }
  Bytes other = build(Nit{});
  other[0] = 0x41;
  EXPECT_EQ(deliver(other), -1);
  Bytes shortened = build(Nit{});
  // The length field still says 13, which needs 16 bytes, but only 15 are handed over.
  EXPECT_EQ(deliver(Bytes(shortened.begin(), shortened.end() - 1)), -1);  // CRC past the bytes
  EXPECT_EQ(deliver(Bytes(shortened.begin(), shortened.begin() + 3)), -1);
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR][NIT] sick section!!! with zero CRC32?!"));
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR]find a exception network!!! num section > 6"));
  // None of the refusals may leave a trace: no message goes out and the current network id stays
  // unset.
  EXPECT_TRUE(sent().empty());
  int32_t current = 0;
  DvbMonitorMgr_getCurrentNetworkId(18, &current);
  EXPECT_EQ(current, 0xFFFF);
}

// A network the search did not store takes a free entry of the table and counts as changed;
// with eight others stored there is none and the section is refused.
TEST_F(NitMonitorTest, NetworksTheSearchDidNotStore) {
  // Eight networks fill the reference table, so 0x3009 finds no entry, while 0x3004 is found with
  // its stored version 1.
  for (uint16_t id = 0x3001; id <= 0x3008; ++id) stored(id, {1});
  run();
  struct Case {
    uint16_t networkId;
    int result, reports;
    const char *log;
  };
  const Case cases[] = {
      {0x3009, -1, 0, "[DVBCORE][DVBMONITOR]too network descriptor"},
      {0x3004, 1, 0, "[DVBCORE][DVBMONITOR][NIT_parse] NIT version don't changed, version is 1"},
  };
  for (const Case &c : cases) {
    Nit n;
    n.networkId = c.networkId;
    n.version = 1;
    EXPECT_EQ(deliver(build(n)), c.result);
    EXPECT_EQ(reports(1), c.reports);
    EXPECT_TRUE(logged(c.log)) << c.log;
  }
  // One entry freed: the unknown network takes it.
  DvbMonitorNitState *state = nullptr;
  // Kind 5 hands out a pointer to the monitor's live state, so writing 0xFFFF to the last of the
  // eight entries frees it for the next unknown network.
  DvbMonitorMgr_getCurrentNetworkId(5, &state);
  state->reference[7].networkId = 0xFFFF;
  Nit unknown;
  unknown.networkId = 0x4444;
  EXPECT_EQ(deliver(build(unknown)), 1);
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR]find a exception network network_id = 4444"));
  EXPECT_EQ(reports(1), 1);
  EXPECT_EQ(state->reference[7].networkId, 0x4444);
}

TEST_F(NitMonitorTest, WithoutANitManagerTheMonitorStaysIdle) {
  // Put back at the end so that TearDown stops the engine with its NIT manager in place. The check
  // in between must stay an EXPECT, as a failing ASSERT would return before that.
  void *nit = si_->nitManager;
  si_->nitManager = nullptr;
  enable();
  proc(0);
  proc(0);
  ops().start(handle());
  proc(0);
  EXPECT_FALSE(installed());
  si_->nitManager = nit;
}

TEST_F(NitMonitorTest, TheTransportStreamParserRunsOncePerStreamUntilItRaisesTheNotifyValue) {
  stored(kNetwork, {3});
  run();
  // Static because a lambda without captures, as the parser pointer requires, cannot reach locals.
  // The contents outlive a case and are cleared for each one.
  static std::vector<std::pair<uint16_t, int>> calls;
  static int raiseAt;
  DvbNitTsParser parser = [](void *, const uint8_t *, int length, int, int32_t *flag, const uint16_t *ids) {
    calls.push_back({ids[1], length});
    if (static_cast<int>(calls.size()) == raiseAt) *flag = 2;
    return 1;
  };
  const Bytes d = {0x41, 0x03, 0, 1, 1};
  Nit n;
  // Stream 2 has no descriptors, so the parser is not called for it.
  n.streams = {{1, 8, d}, {2, 8, {}}, {3, 8, d}, {4, 8, d}};
  struct Case {
    int raiseAt;
    std::vector<uint16_t> streams;
  };
  // raiseAt counts parser calls, not streams: 2 raises the value on stream 3, the second one with
  // descriptors, and stream 4 is then skipped. 0 matches no call, so all three are visited.
  for (const Case &c : {Case{0, {1, 3, 4}}, Case{1, {1}}, Case{2, {1, 3}}}) {
    calls.clear();
    raiseAt = c.raiseAt;
    EXPECT_EQ(NitMonitor_parseSection(NitMonitor_filter(), build(n).data(), static_cast<int>(build(n).size()), nullptr,
                                      parser),
              1);
    std::vector<uint16_t> seen;
    for (auto &[tsid, length] : calls) {
      seen.push_back(tsid);
      EXPECT_EQ(length, 5);
    }
    EXPECT_EQ(seen, c.streams) << "raised at call " << c.raiseAt;
  }
}

TEST_F(NitMonitorTest, LoopLengthsPastTheSectionEndAtTheSection) {
  stored(kNetwork, {3});
  run();
  static std::vector<int> lengths;
  DvbNitTsParser parser = [](void *, const uint8_t *, int length, int, int32_t *, const uint16_t *) {
    lengths.push_back(length);
    return 1;
  };
  static int networkLength;
  DvbNitNetworkParser network = [](void *, const uint8_t *, int length, int, int32_t *) {
    networkLength = length;
    return 1;
  };
  Nit n;
  n.networkDescriptors = {0x40, 0x02, 'a', 'b'};
  // The entry claims 4095 bytes but only 5 lie ahead of the CRC, so the parser must be given 5.
  n.streams = {{1, 8, {0x41, 0x03, 0, 1, 1}, 0xFFF}};
  Bytes s = build(n);
  EXPECT_EQ(NitMonitor_parseSection(NitMonitor_filter(), s.data(), static_cast<int>(s.size()), network, parser), 1);
  EXPECT_EQ(networkLength, 4);
  EXPECT_EQ(lengths, std::vector<int>{5});
  // A network descriptors length past the section: the loop ends at the CRC.
  s[8] = 0xFF;
  s[9] = 0xFF;
  lengths.clear();
  EXPECT_EQ(NitMonitor_parseSection(NitMonitor_filter(), s.data(), static_cast<int>(s.size()), network, parser), 1);
  // The section is 31 bytes: without the 10 up to the descriptors and the 4 of the CRC, 17 remain.
  // They swallow the stream loop, so no stream is parsed.
  EXPECT_EQ(networkLength, static_cast<int>(s.size()) - 10 - 4);
  EXPECT_TRUE(lengths.empty());
  // A stream loop length past the section.
  n.streams[0].claimed = -1;
  n.claimedLoop = 0xFFF;
  s = build(n);
  EXPECT_EQ(NitMonitor_parseSection(NitMonitor_filter(), s.data(), static_cast<int>(s.size()), network, parser), 1);
  EXPECT_EQ(lengths, std::vector<int>{5});
}

// Runs each test once per operator number, which configureBox takes from the parameter before the
// base fixture applies it.
class NitOperatorTest : public NitMonitorTest, public testing::WithParamInterface<int> {
 protected:
  void configureBox() override {
    operator_ = GetParam();
    NitMonitorTest::configureBox();
    // The cases of one test report up to three changes, and remind times are not refilled by a
    // restart, so the usual 2 would run out.
    Configure_getData()->dvbNetwork->nitActualRemindTimes = 10;
  }
};

// Operator 22 counts a version wrap as a change and a lower version as none.
TEST_P(NitOperatorTest, VersionMovesAgainstTheStoredOne) {
  struct Case {
    int stored, received, change;
  };
  // 31 -> 0 is the wrap and counts as a change, whereas 31 -> 30 and 5 -> 3 go down and do not.
  // For the other operators 5 -> 3 is a change, as the versions differ.
  const std::vector<Case> all = {{31, 0, 1}, {5, 3, 0}, {5, 6, 1}, {0, 1, 1}, {31, 30, 0}};
  const std::vector<Case> others = {{31, 0, 1}, {5, 3, 1}, {5, 5, 0}};
  const auto &cases = GetParam() == 22 ? all : others;
  run();
  uint16_t network = 0x2100;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored << " -> " << c.received);
    sent().clear();
    // Each case stores a network of its own and restarts the monitor, which loads the stored
    // versions again. Five cases stay within the eight entries of the reference table.
    stored(++network, {c.stored});
    ops().restart(handle(), kHere, 0);
    proc(0);
    ASSERT_TRUE(installed());
    Nit n;
    n.networkId = network;
    n.version = c.received;
    EXPECT_EQ(deliver(build(n)), 1);
    EXPECT_EQ(reports(1), c.change);
    // A delivery sends exactly one of the two reports.
    EXPECT_EQ(reports(0), 1 - c.change);
  }
}

INSTANTIATE_TEST_SUITE_P(Operators, NitOperatorTest, testing::Values(0, 22));

class NitDeliveryTest : public NitMonitorTest {
 protected:
  void configureBox() override {
    // Set before the base version runs, as that adds the special delivery only for a non-zero
    // frequency.
    quietFrequency_ = 0x4700000;
    NitMonitorTest::configureBox();
  }
};

TEST_F(NitDeliveryTest, TheDeliveryListsAndTheStandbyItemsDecide) {
  stored(kNetwork, {3});
  struct Case {
    const char *what;
    uint32_t frequency;
    int standby;
    int standbyMonitor, standbyNit;
    int monitor;
  };
  const uint32_t quiet = quietFrequency_;
  // A frequency matches up to and including 4096 away on either side; at 4097 the next rule
  // applies. In standby the delivery lists do not decide: the frequency must match
  // monitorFrequency and both standby items must be on.
  const Case cases[] = {
      {"4096 from a delivery whose NIT flag is 0", quiet + 4096, 0, 1, 1, 0},
      {"4096 below it", quiet - 4096, 0, 1, 1, 0},
      {"4097 from it: the default delivery", quiet + 4097, 0, 1, 1, 1},
      {"standby on the monitor frequency", kHere + 4096, 1, 1, 1, 1},
      {"standby 4097 from the monitor frequency", kHere + 4097, 1, 1, 1, 0},
      {"standby monitoring off", kHere, 1, 0, 1, 0},
      {"standby NIT off", kHere, 1, 1, 0, 0},
  };
  ApplicationSetConfig *a = Configure_getData()->applicationSet;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Changed between restarts without a new engine, as restart reads these items on each call.
    a->standbyMonitor = c.standbyMonitor;
    a->nitActual = c.standbyNit;
    EXPECT_EQ(ops().restart(handle(), c.frequency, c.standby), c.monitor);
    EXPECT_EQ((NitMonitor_filter()->flags & MONITOR_FILTER_ENABLED) != 0, c.monitor != 0);
  }
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR][NIT][STANDBY] monitor_flag = (0) check = (0) result = 'stop monitor'"));
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR][NIT] monitor_flag = (1) remind_times = (2) check = (1) result = 'monitor active'"));
}

}  // namespace
}  // namespace montest

namespace montest {
namespace {

// A class of its own, so that these tests run for operators 3 and 15 and not for the values given
// to NitOperatorTest.
class NitExcludedTest : public NitOperatorTest {};

// Operators 3 and 15 take only their own network; another one is refused and not stored.
TEST_P(NitExcludedTest, AnotherNetworkIsRefused) {
  const uint16_t own = GetParam() == 15 ? 0x9999 : 0x4080;
  stored(own, {3});
  run();
  // The default network 0x2001 is neither operator's own, so the section is refused with -5 before
  // it can become the current network.
  EXPECT_EQ(deliver(build(Nit{})), -5);
  int32_t current = 0;
  DvbMonitorMgr_getCurrentNetworkId(18, &current);
  EXPECT_EQ(current, 0xFFFF);
  Nit mine;
  mine.networkId = own;
  EXPECT_EQ(deliver(build(mine)), 1);
  DvbMonitorMgr_getCurrentNetworkId(18, &current);
  EXPECT_EQ(current, own);
  EXPECT_EQ(reports(0), 1);
}

INSTANTIATE_TEST_SUITE_P(Operators, NitExcludedTest, testing::Values(3, 15));

}  // namespace
}  // namespace montest

namespace montest {
namespace {

class NitOperatorReports : public NitOperatorTest {};

// What a complete section reports by operator: operators 1 and 31 filter with flags 0x2001,
// operator 30 reports its update tag's change as 8043 with the tag's status, operator 58
// sends no report of an unchanged table.
TEST_P(NitOperatorReports, ByOperator) {
  const int op = GetParam();
  stored(kNetwork, {3});
  run();
  ASSERT_TRUE(installed());
  EXPECT_EQ(FilterService::live.begin()->second.flags, op == 1 || op == 31 ? 0x2001u : 1u);
  Nit n;
  n.networkDescriptors = {0xB7, 0x02, 0x04, 0x0A};  // operator 30's update tag: status 4, version 10
  // The first update tag seen only sets the reference: it counts as no change, and the table is
  // reported as unchanged.
  EXPECT_EQ(deliver(build(n)), 1);
  EXPECT_EQ(reports(0), op == 58 ? 0 : 1);
  if (op != 30) return;
  n.networkDescriptors = {0xB7, 0x02, 0x05, 0x0B};  // version 11: a change
  n.version = 9;                                    // a version change alone is not reported
  EXPECT_EQ(deliver(build(n)), 1);
  int changes = 0;
  // The message carries the tag's status 5, not its version 11.
  for (const auto &s : sent()) changes += s.code == 8043 && s.param == 5;
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(reports(1), 0);
}

INSTANTIATE_TEST_SUITE_P(Operators, NitOperatorReports, testing::Values(1, 31, 30, 58));

}  // namespace
}  // namespace montest
