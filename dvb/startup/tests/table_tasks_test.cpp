// The NIT and BAT start-up tasks over a real SI manager with its real NIT and BAT managers
// and filter table (the monitor tests' surroundings), on the held test clock. The start-up
// manager is a recording double of its table: it hands out indexes and records the ends.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "dvb_bat.h"
#include "dvb_loader.h"
#include "dvb_loader_desc.h"
#include "dvbcore_mem.h"
#include "dvb_startup.h"
#include "dvb_startup_tasks.h"
#include "monitor_test_env.h"
#include "startup_mgr_double.h"
#include "ts_section_writer.h"

namespace montest {
namespace {

using dvbtest::FilterService;

constexpr uint16_t kNetwork = 0x2001;
constexpr uint32_t k259 = 0x2590000, k267 = 0x2670000;

// A NIT section: one version for the section, the network loop and the transport-stream loop
// as given (their length fields written as `claimed` when not -1).
struct NitSection {
  uint16_t networkId = kNetwork;
  uint8_t version = 3, number = 0, last = 0;
  Bytes networkLoop, streamLoop;
  int claimedNetwork = -1, claimedStreams = -1;
  uint8_t tableId = 0x40;
  bool zeroCrc = false;
};

Bytes lengthField(size_t real, int claimed) {
  const int v = claimed >= 0 ? claimed : static_cast<int>(real);
  return {static_cast<uint8_t>(0xF0 | ((v >> 8) & 0x0F)), static_cast<uint8_t>(v)};
}

Bytes nitSection(const NitSection &n) {
  Bytes body = lengthField(n.networkLoop.size(), n.claimedNetwork);
  body.insert(body.end(), n.networkLoop.begin(), n.networkLoop.end());
  const Bytes streams = lengthField(n.streamLoop.size(), n.claimedStreams);
  body.insert(body.end(), streams.begin(), streams.end());
  body.insert(body.end(), n.streamLoop.begin(), n.streamLoop.end());
  Bytes s = tsw::longSection(n.tableId, n.networkId, n.version, n.number, n.last, body);
  if (n.zeroCrc) std::fill(s.end() - 4, s.end(), 0);
  return s;
}

class TableTasks : public MonitorTest {
 protected:
  void configureBox() override {
    setOperator(operator_);
    StartUpOptionRecord &o = Configure_getData()->dvbNetwork->startUpOption;
    o = StartUpOptionRecord{};
    o.nitCount = static_cast<uint8_t>(nitFrequencies_.size());
    for (size_t i = 0; i < nitFrequencies_.size(); ++i) o.nitDeliveries[i].frequency = nitFrequencies_[i];
    o.batCount = 1;
    o.batDeliveries[0].frequency = 0;  // the main frequency
    Configure_getData()->dvbNetwork->mainFrequency = k259;
    Configure_getData()->dvbNetwork->nitActualTimeout = 5000;
    Configure_getData()->dvbNetwork->batTimeout = 3000;
    parts_.bat = DvbSiPart{};  // the real BAT manager
    parts_.batLoadSaved = nullptr;
  }
  void SetUp() override {
    MonitorTest::SetUp();
    if (HasFatalFailure()) return;
    StartUpMgrDouble::clear();
    DvbStartup_install();
    DvbStartup_setAppNeighbour(&StartUpMgrDouble::table);
  }
  void TearDown() override {
    for (const DvbStartUpContentOps *ops : {DvbNitStartup_ops(), DvbBatStartup_ops(), DvbLoaderStartup_ops()})
      if (ops) ops->exit(ops->getInstance(nullptr));
    DvbStartup_uninstall();
    DvbMonitor_setSiNeighbour(nullptr);
    FilterService::refuse = 0;
    MonitorTest::TearDown();
  }

  static int offer(const DvbStartUpContentOps *ops, uint32_t frequency) { return startUpOffer(ops, frequency); }
  static void step(const DvbStartUpContentOps *ops, int64_t ms = 0, int message = 0) { startUpStep(ops, ms, message); }
  // The NIT task made, offered 259 MHz and switched there: its filter installed.
  const DvbStartUpContentOps *filteringNit() {
    EXPECT_EQ(DvbStartUpTasks_initByName("NIT", si_), 1);
    const DvbStartUpContentOps *ops = DvbNitStartup_ops();
    if (!ops) return nullptr;
    EXPECT_EQ(offer(ops, k259), 1);
    step(ops, 1, 1009);
    EXPECT_EQ(DvbNitStartup_filter()->state, MONITOR_FILTER_INSTALLED);
    return ops;
  }
  // Steps until the task told its end (at most a few steps): the end, or {-1, -1, -1}.
  static StartUpMgrDouble::End endAfterSteps(const DvbStartUpContentOps *ops) {
    for (int i = 0; i < 3 && StartUpMgrDouble::ends.empty(); ++i) step(ops, 1);
    return StartUpMgrDouble::ends.empty() ? StartUpMgrDouble::End{-1, -1, -1} : StartUpMgrDouble::ends.back();
  }

  int operator_ = 0;
  std::vector<uint32_t> nitFrequencies_{k259};
};

TEST_F(TableTasks, TheRegistryMakesTheTasksByNameWithTheirConfiguredFrequencies) {
  struct Row {
    const char *name;
    int answer;
    std::vector<std::string> registered;
  };
  const Row rows[] = {
      {"nit", 1, {"NIT"}}, {"BaT", 1, {"BAT"}}, {"tdt", 1, {"TDT"}}, {"Tot", 1, {"TOT"}}, {"eit", 1, {"EIT"}},
      {"ad", 1, {"AD"}},   {"shift", 1, {"SHIFT"}}, {"PDT", 1, {}},   {"XYZ", 0, {}},    {nullptr, 0, {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name ? row.name : "null");
    StartUpMgrDouble::clear();
    EXPECT_EQ(DvbStartUpTasks_initByName(row.name, si_), row.answer);
    EXPECT_EQ(StartUpMgrDouble::names, row.registered);
    for (const DvbStartUpContentOps *ops : {DvbNitStartup_ops(), DvbBatStartup_ops(), DvbTdtStartup_ops(),
                                            DvbTotStartup_ops(), DvbEitStartup_ops(), DvbADStartup_ops(),
                                            DvbTimeShiftStartup_ops()})
      if (ops) ops->exit(ops->getInstance(nullptr));
    EXPECT_EQ(DvbEitStartup_ops(), nullptr);
    EXPECT_EQ(DvbNitStartup_ops(), nullptr);
    EXPECT_EQ(DvbBatStartup_ops(), nullptr);
  }

  // Without the start-up manager's table no task is made, and that is logged once.
  DvbStartup_setAppNeighbour(nullptr);
  sdktest::Capture::clear();
  DvbStartUpTasks_initByName("NIT", si_);
  DvbStartUpTasks_initByName("BAT", si_);
  EXPECT_EQ(DvbNitStartup_ops(), nullptr);
  EXPECT_EQ(DvbBatStartup_ops(), nullptr);
  EXPECT_EQ(countLogged("start-up manager absent"), 1);
}

class NitFrequencies : public TableTasks {
 protected:
  void configureBox() override {
    nitFrequencies_ = {k259, k259 + 4095};
    TableTasks::configureBox();
  }
};

TEST_F(NitFrequencies, FrequenciesLessThan4096ApartAreOneEntryOfferedOnce) {
  ASSERT_EQ(DvbStartUpTasks_initByName("NIT", si_), 1);
  const DvbStartUpContentOps *ops = DvbNitStartup_ops();
  ASSERT_NE(ops, nullptr);
  auto wants = [&](uint32_t frequency) {
    uintptr_t inOut = frequency;
    ops->getValue(nullptr, 1, &inOut);
    return inOut;
  };
  EXPECT_EQ(wants(k259 + 4095), 1u) << "an untaken entry lies there";
  EXPECT_EQ(wants(k259 - 4097), 0u);
  const uint32_t taken = k259 + 4095;
  EXPECT_EQ(offer(ops, taken), 1);
  EXPECT_EQ(wants(taken + 4096), 1u) << "the enabled filter's frequency";
  EXPECT_EQ(wants(taken + 4097), 0u);
  EXPECT_EQ(offer(ops, k259), 0) << "the merged entry is taken";
  EXPECT_EQ(DvbNitStartup_filter()->flags & MONITOR_FILTER_ENABLED, 0u) << "a refused offer disables the filter";
  EXPECT_EQ(wants(taken), 0u);
}

// One NIT section against what the search stored: the section's answer and the end the task
// tells (1037 with the changed flag), for the operators' rules.
TEST_F(TableTasks, TheNitTaskEndsWith1037AndTheChangedFlagAsTheOperatorsRulesSay) {
  struct Row {
    const char *what;
    int operatorCode;
    int storedVersion;
    NitSection section;
    int answer;
    int changed;  // the end's value; -1: no end yet (the section was refused)
  };
  NitSection other;
  other.version = 4;
  NitSection v0;
  v0.version = 0;
  NitSection newNetwork;
  newNetwork.networkId = 0x2002;
  NitSection sixth;
  sixth.number = 6;
  sixth.last = 6;
  NitSection zeroCrc;
  zeroCrc.zeroCrc = true;
  NitSection foreignTable;
  foreignTable.tableId = 0x41;
  NitSection op3Foreign;
  NitSection twoSections;
  twoSections.last = 1;
  // Loop lengths past the section end at the section: taken, nothing read beyond it.
  NitSection longLoops;
  longLoops.networkLoop = {0x40, 0x02, 'N', 'T'};
  longLoops.claimedNetwork = 0xFFF;
  NitSection longStreams;
  longStreams.streamLoop = {0x02, 0x59, 0x00, 0x08, 0xFF, 0xFF, 0x41, 0x03};
  longStreams.claimedStreams = 0xFFF;
  const Row rows[] = {
      {"unchanged", 0, 3, NitSection{}, 1, 0},
      {"another version", 0, 3, other, 1, 1},
      {"another version, operator 1", 1, 3, other, 1, 0},
      {"another version, operator 31", 31, 3, other, 1, 0},
      {"another version, operator 32", 32, 3, other, 1, 0},
      {"another version, operator 30", 30, 3, other, 1, 0},
      {"operator 22, 31 to 0", 22, 31, v0, 1, 1},
      {"operator 22, 5 to 3", 22, 5, NitSection{}, 1, 0},
      {"a network the search did not see", 0, 3, newNetwork, 1, 1},
      {"section number 6", 0, 3, sixth, -4, -1},
      {"zero CRC", 0, 3, zeroCrc, -3, -1},
      {"another table", 0, 3, foreignTable, -1, -1},
      {"operator 3, another network", 3, 3, op3Foreign, -5, -1},
      {"first of two sections", 0, 3, twoSections, 1, -1},
      {"network loop past the section", 0, 3, longLoops, 1, 0},
      {"stream loop past the section", 0, 3, longStreams, 1, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    setOperator(row.operatorCode);
    stored(kNetwork, {row.storedVersion});
    StartUpMgrDouble::clear();
    dvbtest::sent().clear();
    const DvbStartUpContentOps *ops = filteringNit();
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(deliver(DvbNitStartup_filter(), nitSection(row.section)), row.answer);
    const StartUpMgrDouble::End end = endAfterSteps(ops);
    if (row.changed < 0) {
      EXPECT_EQ(end.index, -1) << "no end";
      EXPECT_EQ(DvbNitStartup_filter()->state, MONITOR_FILTER_INSTALLED);
    } else {
      EXPECT_EQ(end, (StartUpMgrDouble::End{1, 1037, row.changed}));
      EXPECT_EQ(params(1037), (std::vector<U>{static_cast<U>(row.changed)})) << "the SI manager's ioctl";
      EXPECT_TRUE(FilterService::live.empty());
    }
    ops->exit(ops->getInstance(nullptr));
  }
}

TEST_F(TableTasks, ANinthNetworkIsRefusedAndARefusedSectionIsNotCountedAsSeen) {
  for (uint16_t id = 0; id < 8; ++id) stored(static_cast<uint16_t>(0x3000 + id), {1, 1});
  const DvbStartUpContentOps *ops = filteringNit();
  ASSERT_NE(ops, nullptr);
  NitSection ninth;
  ninth.networkId = 0x2005;
  EXPECT_EQ(deliver(DvbNitStartup_filter(), nitSection(ninth)), -1);
  NitSection known;
  known.networkId = 0x3001;
  known.version = 1;
  known.last = 1;
  known.zeroCrc = true;
  EXPECT_EQ(deliver(DvbNitStartup_filter(), nitSection(known)), -3);
  known.zeroCrc = false;
  EXPECT_EQ(deliver(DvbNitStartup_filter(), nitSection(known)), 1);
  EXPECT_EQ(DvbNitStartup_filter()->state, MONITOR_FILTER_INSTALLED) << "one of two sections seen";
  known.number = 1;
  EXPECT_EQ(deliver(DvbNitStartup_filter(), nitSection(known)), 1);
  EXPECT_EQ(DvbNitStartup_filter()->state, MONITOR_FILTER_COMPLETE);
  EXPECT_EQ(endAfterSteps(ops), (StartUpMgrDouble::End{1, 1037, 0}));
}

TEST_F(TableTasks, AnOfferWhileTheFilterIsInstalledIsLoggedAsAnError) {
  const DvbStartUpContentOps *ops = filteringNit();
  ASSERT_NE(ops, nullptr);
  sdktest::Capture::clear();
  EXPECT_EQ(offer(ops, k267), 0);
  EXPECT_EQ(countLogged("[DVBCORE][DVBCORE]ERR!!!"), 1);
  EXPECT_EQ(DvbNitStartup_filter()->flags & MONITOR_FILTER_ENABLED, 0u);
}

// The BAT task: the BAT manager's version in both bytes at the offer, each section's in the
// second only, and the end by the collection time-out.
TEST_F(TableTasks, TheBatTaskKeepsTheVersionInTheSecondByteAndEndsByItsTimeOut) {
  void *handle = nullptr;
  DvbSiManager_getProperty(si_, 508, &handle);
  DvbBatManager *batManager = dvbbat_manager(handle);
  ASSERT_NE(batManager, nullptr);
  batManager->version = 9;
  batManager->flags |= DVB_BAT_VALID;
  ASSERT_EQ(DvbStartUpTasks_initByName("BAT", si_), 1);
  const DvbStartUpContentOps *ops = DvbBatStartup_ops();
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(offer(ops, k267), 0);
  EXPECT_EQ(offer(ops, k259), 1) << "0 stands for the main frequency";
  DvbMonitorBatState &block = mgr_->bat;
  const uint8_t first = block.version[0];
  EXPECT_EQ(first, 9);
  EXPECT_EQ(block.version[1], first);
  EXPECT_NE(block.flags & 1u, 0u);
  step(ops, 1, 1009);
  ASSERT_EQ(DvbBatStartup_filter()->state, MONITOR_FILTER_INSTALLED);
  expectInstalled(DvbBatStartup_filter(), 0x11, 0x4A, 0x4B);
  Bytes bat = tsw::longSection(0x4A, 0x100, 7, 0, 0, {0xF0, 0x00, 0xF0, 0x00});
  EXPECT_EQ(deliver(DvbBatStartup_filter(), bat), 0);
  EXPECT_EQ(block.version[0], first);
  EXPECT_EQ(block.version[1], 7);
  std::fill(bat.end() - 4, bat.end(), 0);
  EXPECT_EQ(deliver(DvbBatStartup_filter(), bat), -1) << "zero CRC";
  step(ops, 2998);
  EXPECT_TRUE(StartUpMgrDouble::ends.empty()) << "a complete BAT does not end the collection";
  step(ops, 2);
  step(ops, 1);
  EXPECT_EQ(StartUpMgrDouble::ends, (std::vector<StartUpMgrDouble::End>{{1, 0, 0}}));
  EXPECT_TRUE(FilterService::live.empty());
}

// Refused filters: the NIT task finishes after three tries, the BAT task waits in state 4 for
// a tune failure. Without a switch the BAT task ends 1501 ms after its offer, the NIT task
// waits 5000 ms.
TEST_F(TableTasks, RefusedFiltersAndAMissingSwitchEndEachTaskItsWay) {
  struct Row {
    const char *name;
    int64_t lockLimit;
  };
  for (const Row &row : {Row{"NIT", 5000}, Row{"BAT", 1500}}) {
    SCOPED_TRACE(row.name);
    const bool nit = std::string(row.name) == "NIT";
    StartUpMgrDouble::clear();
    ASSERT_EQ(DvbStartUpTasks_initByName(row.name, si_), 1);
    const DvbStartUpContentOps *ops = nit ? DvbNitStartup_ops() : DvbBatStartup_ops();
    MonitorSectionFilter *filter = nit ? DvbNitStartup_filter() : DvbBatStartup_filter();
    ASSERT_NE(ops, nullptr);
    ASSERT_EQ(offer(ops, k259), 1);
    step(ops, row.lockLimit);
    EXPECT_TRUE(StartUpMgrDouble::ends.empty());
    step(ops, 1);
    EXPECT_EQ(StartUpMgrDouble::ends, (std::vector<StartUpMgrDouble::End>{{1, 0, 0}})) << "the lock limit";

    // Offered again on its other frequency... none left: the list's entry is taken. Start it
    // without an offer instead, with every filter refused.
    StartUpMgrDouble::clear();
    FilterService::refuse = -1;
    ops->start(ops->getInstance(nullptr));
    for (int i = 0; i < 4; ++i) step(ops, 101);
    EXPECT_EQ(filter->retries, 0);
    if (nit) {
      step(ops, 1);
      EXPECT_EQ(StartUpMgrDouble::ends, (std::vector<StartUpMgrDouble::End>{{1, 1037, 0}}));
    } else {
      step(ops, 60000);
      EXPECT_EQ(filter->state, MONITOR_FILTER_WAITING);
      EXPECT_TRUE(StartUpMgrDouble::ends.empty());
      step(ops, 1, 1010);
      step(ops, 1);
      EXPECT_EQ(StartUpMgrDouble::ends, (std::vector<StartUpMgrDouble::End>{{1, 0, 0}}));
    }
    FilterService::refuse = 0;
    ops->exit(ops->getInstance(nullptr));
  }
}

// ---- The loader task ----

class LoaderTask : public TableTasks {
 protected:
  // The configured loader entries {frequency, PID, table id}, under the operator.
  void configureLoader(int operatorCode, const std::vector<std::array<uint32_t, 3>> &entries) {
    setOperator(operatorCode);
    StartUpOptionRecord &o = Configure_getData()->dvbNetwork->startUpOption;
    o.loaderCount = static_cast<uint8_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      o.loaderDeliveries[i] = StartUpPidDelivery{};
      o.loaderDeliveries[i].frequency = entries[i][0];
      o.loaderDeliveries[i].pid = static_cast<uint16_t>(entries[i][1]);
      o.loaderDeliveries[i].tableId = static_cast<uint16_t>(entries[i][2]);
    }
  }
  // The task made (or not), offered `frequency` and switched there: its filter installed.
  const DvbStartUpContentOps *filtering(uint32_t frequency) {
    EXPECT_EQ(DvbStartUpTasks_initByName("LOADER", si_), 1);
    const DvbStartUpContentOps *ops = DvbLoaderStartup_ops();
    if (!ops) return nullptr;
    EXPECT_EQ(offer(ops, frequency), 1);
    step(ops, 1, 1009);
    EXPECT_EQ(DvbLoaderStartup_filter()->state, MONITOR_FILTER_INSTALLED);
    return ops;
  }
  static int deliverLoader(const Bytes &s) { return deliver(DvbLoaderStartup_filter(), s); }
  static bool enabled(const DvbStartUpContentOps *ops) {
    uintptr_t out = 7;
    ops->getValue(nullptr, 1, &out);
    return out == 1;
  }
  void SetUp() override {
    TableTasks::SetUp();
    Verdict::answer = -1;
    Verdict::asked.clear();
    DvbMonitor_setSiNeighbour(&Verdict::table);
  }
};

TEST_F(LoaderTask, TheEntriesDecideWhichOffersTheTaskTakes) {
  struct Row {
    const char *what;
    int operatorCode;
    std::vector<std::array<uint32_t, 3>> entries;
    bool made;
    uint32_t taken, refused;  // an offer taken, one refused afterwards (0: none)
    uint16_t pid;
    uint8_t tableId;
  };
  const Row rows[] = {
      {"no entries", 0, {}, false, 0, 0, 0, 0},
      {"operator 25 without entries", 25, {}, true, 0x4740000, k259, 0x1F46, 0x2B},
      {"a first entry of frequency 0", 0, {{0, 0x10, 0x40}}, true, k267, 0, 0x10, 0x40},
      {"an entry on 259 MHz", 0, {{k259, 0x11, 0x4A}}, true, k259 + 4096, k267, 0x11, 0x4A},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    StartUpMgrDouble::clear();
    configureLoader(row.operatorCode, row.entries);
    EXPECT_EQ(DvbStartUpTasks_initByName("LOADER", si_), 1);
    const DvbStartUpContentOps *ops = DvbLoaderStartup_ops();
    EXPECT_EQ(ops != nullptr, row.made);
    EXPECT_EQ(StartUpMgrDouble::names, row.made ? std::vector<std::string>{"LOADER"} : std::vector<std::string>{});
    if (!ops) continue;
    EXPECT_FALSE(enabled(ops));
    EXPECT_EQ(offer(ops, row.taken), 1);
    EXPECT_TRUE(enabled(ops));
    EXPECT_EQ(DvbLoaderStartup_filter()->pid, row.pid);
    EXPECT_EQ(DvbLoaderStartup_filter()->tableId, row.tableId);
    step(ops, 1, 1009);
    expectInstalled(DvbLoaderStartup_filter(), row.pid, row.tableId, row.tableId == 0x4A ? 0x204B : 0x2001);
    if (row.refused) {
      EXPECT_EQ(offer(ops, row.refused), 0);
      EXPECT_FALSE(enabled(ops)) << "an offer matching no entry clears the enabled bit";
      EXPECT_TRUE(FilterService::live.empty()) << "the held filter is removed";
    }
    ops->exit(ops->getInstance(nullptr));
  }
}

// Operator 25's private loader table: each new version goes whole to the platform; its
// verdict 1 marks the upgrade with the table, another verdict ends in 1079 with 255.
TEST_F(LoaderTask, TheOperator25PrivateTableGoesToThePlatformOncePerVersion) {
  struct Row {
    const char *what;
    int verdict;
    const char *line;  // logged for a verdict other than 1
  };
  const Bytes table = tsw::longSection(0x2B, 0x0001, 5, 0, 0, Bytes(24, 0x5A));
  for (const Row &row : {Row{"refused", -1, "[STARTUP][LOADER] data error!"},
                         Row{"nothing new", 0, "[STARTUP][LOADER]Version not changed !"},
                         Row{"an upgrade", 1, nullptr}}) {
    SCOPED_TRACE(row.what);
    configureLoader(25, {});
    Verdict::answer = row.verdict;
    Verdict::asked.clear();
    dvbtest::sent().clear();
    sdktest::Capture::clear();
    DvbLoader_setProperty(nullptr, 2, 0);
    const DvbStartUpContentOps *ops = filtering(0x4740000);
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(deliverLoader(table), 1);
    ASSERT_EQ(Verdict::asked.size(), 1u);
    EXPECT_EQ(Verdict::asked[0], table) << "the whole section";
    EXPECT_EQ(DvbLoaderStartup_filter()->state, MONITOR_FILTER_COMPLETE);
    int32_t pending = 0;
    DvbLoader_getProperty(nullptr, 2, &pending);
    if (row.line) {
      EXPECT_EQ(params(1079), (std::vector<U>{255}));
      EXPECT_EQ(countLogged(row.line), 1);
      EXPECT_EQ(pending, 0);
    } else {
      EXPECT_TRUE(params(1079).empty());
      EXPECT_EQ(pending, 3);
      uint8_t out[sizeof(void *) + 4] = {};
      DvbLoader_getProperty(nullptr, 1, out);
      uint8_t *copy = nullptr;
      std::memcpy(&copy, out, sizeof copy);
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(Bytes(copy, copy + table.size()), table) << "stored byte-identical";
      DVBC_FREE(copy);
    }
    // The same version again, another table and a section too short for its fields: ignored
    // before the platform.
    DvbLoaderStartup_filter()->state = MONITOR_FILTER_INSTALLED;
    EXPECT_EQ(deliverLoader(table), 1);
    Bytes other = table;
    other[0] = 0x2C;
    EXPECT_EQ(deliverLoader(other), 1);
    EXPECT_EQ(deliverLoader(Bytes(table.begin(), table.begin() + 9)), -1);
    EXPECT_EQ(Verdict::asked.size(), 1u);
    EXPECT_EQ(DvbLoaderStartup_onSection(DvbLoaderStartup_filter(), nullptr, 0), -1);
    ops->exit(ops->getInstance(nullptr));
    EXPECT_EQ(DvbLoaderStartup_onSection(DvbLoaderStartup_filter(), table.data(), 10), -1) << "no task";
  }
}

// The NIT and BAT entries: the operators' loader descriptors reach the platform; a NIT on the
// BAT entry's PID ends the collection; operator 35 uses the BAT of bouquet 0x3622 only.
TEST_F(LoaderTask, TheNitAndBatEntriesHandTheOperatorsAnnouncementsOn) {
  const Bytes linkage9 = {0x4A, 7, 0x02, 0x59, 0x00, 0x08, 0x00, 0x01, 0x09};
  Bytes nitBody = {0xF0, static_cast<uint8_t>(linkage9.size())};
  nitBody.insert(nitBody.end(), linkage9.begin(), linkage9.end());
  nitBody.insert(nitBody.end(), {0xF0, 0x00});
  Verdict::answer = 1;
  configureLoader(15, {{k259, 0x10, 0x40}});
  const DvbStartUpContentOps *ops = filtering(k259);
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(deliverLoader(tsw::longSection(0x40, kNetwork, 1, 0, 0, nitBody)), 1);
  EXPECT_EQ(Verdict::asked.size(), 1u) << "the NIT's linkage";
  EXPECT_EQ(DvbLoaderStartup_filter()->state, MONITOR_FILTER_COMPLETE) << "its one section seen";
  ops->exit(ops->getInstance(nullptr));

  configureLoader(0, {{k259, 0x11, 0x4A}});
  ops = filtering(k259);
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(deliverLoader(tsw::longSection(0x40, kNetwork, 1, 0, 1, nitBody)), 1);
  EXPECT_EQ(DvbLoaderStartup_filter()->state, MONITOR_FILTER_COMPLETE) << "no parser fits: the collection ends";
  ops->exit(ops->getInstance(nullptr));

  const Bytes linkage80 = {0x4A, 7, 0x02, 0x59, 0x00, 0x08, 0x00, 0x01, 0x80};
  Bytes batBody = {0xF0, static_cast<uint8_t>(linkage80.size())};
  batBody.insert(batBody.end(), linkage80.begin(), linkage80.end());
  batBody.insert(batBody.end(), {0xF0, 0x00});
  Verdict::asked.clear();
  DvbLoader_setProperty(nullptr, 2, 0);  // the NIT's upgrade no longer pending
  configureLoader(35, {{k259, 0x11, 0x4A}});
  ops = filtering(k259);
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(deliverLoader(tsw::longSection(0x4A, 0xFF00, 1, 0, 0, batBody)), 1);
  EXPECT_TRUE(Verdict::asked.empty()) << "bouquet 0xFF00 is not operator 35's";
  EXPECT_EQ(deliverLoader(tsw::longSection(0x4A, 0x3622, 1, 0, 0, batBody)), 1);
  EXPECT_EQ(Verdict::asked.size(), 1u);
  EXPECT_EQ(DvbLoaderStartup_filter()->state, MONITOR_FILTER_INSTALLED) << "a BAT collection ends by its time-out";
  ops->exit(ops->getInstance(nullptr));
}

TEST_F(LoaderTask, TheCollectionTimesOutAfter6000MsForOperator54And10000MsForTheOthers) {
  for (const auto &[operatorCode, timeout] : {std::pair{54, 6000}, std::pair{0, 10000}}) {
    SCOPED_TRACE(operatorCode);
    StartUpMgrDouble::clear();
    configureLoader(operatorCode, {{k259, 0x11, 0x4A}});
    const DvbStartUpContentOps *ops = filtering(k259);
    ASSERT_NE(ops, nullptr);
    step(ops, timeout - 1);
    EXPECT_EQ(DvbLoaderStartup_filter()->state, MONITOR_FILTER_INSTALLED);
    step(ops, 1);
    step(ops, 1);
    EXPECT_EQ(StartUpMgrDouble::ends, (std::vector<StartUpMgrDouble::End>{{1, 0, 0}}));
    // The loader's lines carry their step numbers.
    EXPECT_GE(countLogged("[STARTUP][LOADER]04 addFilter pid = 0x11, table_id= 0x4a"), 1);
    EXPECT_GE(countLogged("[STARTUP][LOADER][TIMEOUT]06 removeFilter  pid= 0x11,table_id = 0x4a"), 1);
    EXPECT_GE(countLogged("[STARTUP][LOADER]01 current proc is over!!!"), 1);
    ops->exit(ops->getInstance(nullptr));
  }
}

}  // namespace
}  // namespace montest
