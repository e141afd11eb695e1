// The start of the start-up run over the real configuration: the cold start reads the
// network's start-up lists, the warm start (system information item 30 beginning with 'w',
// through a porting double) the warm lists. The start-up tasks are a recording table that
// registers nothing; the boot advertisement is a recording table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "configure.h"
#include "dvbc_shell_env.h"
#include "module_dvb.h"
#include "module_dvb_env.h"
#include "module_dvb_record.h"
#include "startup_mgr.h"
#include "sdk_test_clock.h"
#include "startup_doubles.h"
#include "startup_mgr_record.h"
#include "storage_manager.h"
#include "tavrix_porting.h"

namespace dvbtest {
namespace {

// The main delivery the fixture writes into the network configuration. Expected lists repeat these
// three values where an entry takes over the main rate and modulation.
constexpr uint32_t kMain = 0x2590000;
constexpr uint32_t kMainRate = 0x68750;
constexpr uint32_t kMainModulation = 3;

// It records the task's name and the si pointer it was given, and registers no content. Tests that
// need contents add the doubles themselves.
int initTask(const char *name, void *si) {
  Recorder::add(std::string("task:") + name, {w(si)});
  return 1;
}
constexpr DvbcStartUpTaskNeighbour kTasks{initTask};

int g_adObject;
// The same address is handed out each time, so that mgr()->bootAd and the first argument of a play
// can be compared with it.
void *adCreate() {
  Recorder::add("BootAdDownload_new", {});
  return &g_adObject;
}
int adPlay(void *object, int force, int stopIframes) {
  Recorder::add("BootAdDownload_play", {w(object), static_cast<U>(force), static_cast<U>(stopIframes)});
  return 1;
}
int adDestroy(void *) { return 0; }
constexpr DvbAppBootAdNeighbour kBootAd{adCreate, adPlay, nullptr, nullptr, nullptr, adDestroy};

// System information items 30 and 35 as the porting double answers them; item 35 writes are
// recorded.
std::string g_info30;
// An empty string stands for an item that cannot be read.
std::string g_info35;
// Kept apart from g_info35, so a write does not change what a later read answers.
std::vector<std::string> g_written35;
int getInfo(int item, char *buffer, int length) {
  const std::string *text = item == 30 ? &g_info30 : item == 35 ? &g_info35 : nullptr;
  // Items other than 30 and 35, and empty ones, answer -1 and leave the buffer as it was.
  if (!text || text->empty() || !buffer || length <= 0) return -1;
  // One byte is kept for the terminator: with length 3, "0042" is cut to "00" and the answer is 2.
  const size_t n = std::min(text->size(), static_cast<size_t>(length - 1));
  std::memcpy(buffer, text->data(), n);
  buffer[n] = 0;
  return static_cast<int>(n);
}
int setInfo(int item, const void *value, int length) {
  // strnlen stops at a terminator or at length, whichever comes first, so the value need not be
  // terminated. Writes to other items are accepted and dropped.
  if (item == 35) g_written35.emplace_back(static_cast<const char *>(value), strnlen(static_cast<const char *>(value), length));
  return 0;
}

// The shell with the real configuration underneath. Tests change the configuration's records
// through net_ and then start the run, which reads them.
class StartUpRunTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The configuration comes up before the module and goes down after it, as net_ and the
    // operator id point into its data.
    ASSERT_EQ(Configure_initialize(), 1);
    g_info30.clear();
    g_info35.clear();
    g_written35.clear();
    TAVRIX_PORTING_SET(system_get_info, getInfo);
    TAVRIX_PORTING_SET(system_set_info, setInfo);
    ModuleDvb_install();
    StandbyDouble::install();
    dvbcore_setStartUpTaskNeighbour(&kTasks);
    DvbAppStartUpMgr_setBootAdNeighbour(&kBootAd);
    ASSERT_EQ(DVBSI_initialize(), 1);
    net_ = Configure_getData()->dvbNetwork;
    // Remembered because a case points the field at an array of its own, which the configuration
    // must not be left to free.
    ownEit_ = net_->eitStartDeliveries;
    net_->mainFrequency = kMain;
    net_->mainSymbolRate = kMainRate;
    net_->mainModulation = kMainModulation;
    // Both option records are emptied, so lists from the configuration on disk cannot leak into
    // the expected results.
    net_->startUpOption = StartUpOptionRecord{};
    net_->warmStartOption = StartUpOptionRecord{};
    // Only the count is cleared: with 0 entries the older list is not read, while its pointer
    // stays with the configuration.
    net_->eitStartDeliveryCount = 0;
    Configure_getData()->system->operatorId = 0;
    Recorder::clear();
    sdktest::Capture::clear();
  }
  void TearDown() override {
    // The module goes first, while the task and advertisement tables it may still call are set.
    DVBSI_finalize();
    net_->eitStartDeliveries = ownEit_;  // the configuration frees its own list
    net_->eitStartDeliveryCount = 0;
    dvbcore_setStartUpTaskNeighbour(nullptr);
    DvbAppStartUpMgr_setBootAdNeighbour(nullptr);
    TAVRIX_PORTING_SET(system_get_info, nullptr);
    TAVRIX_PORTING_SET(system_set_info, nullptr);
    StandbyDouble::uninstall();
    ModuleDvb_uninstall();
    ShellTest::TearDown();
    // Last, because the lines above still write through net_.
    Configure_finalize();
  }

 public:
  // Looked up at each use, since some tests replace the manager inside a loop and a kept pointer
  // would go stale.
  DvbAppStartUpMgr *mgr() { return static_cast<DvbAppStartUpMgr *>(ModuleDvb_getHandle(9)); }
  // The frequency list as {frequency, symbol rate, modulation} triples.
  std::vector<std::vector<uint32_t>> frequencies() {
    std::vector<std::vector<uint32_t>> out;
    for (uint32_t i = 0; i < mgr()->frequencyCount; ++i) {
      const DvbStartUpFrequency &f = mgr()->frequencies[i];
      out.push_back({f.frequency, f.symbolRate, f.modulation});
    }
    return out;
  }
  static std::vector<std::string> tasks() {
    std::vector<std::string> out;
    // rfind with position 0 is a prefix test, and substr(5) cuts off "task:", leaving the names in
    // the order they were started.
    for (const Call &c : Recorder::all())
      if (c.name.rfind("task:", 0) == 0) out.push_back(c.name.substr(5));
    return out;
  }
  void plainList(StartUpOptionRecord &o, std::vector<uint32_t> list) {
    // The count is the length of the list as given, while the copy below also stops at the
    // record's capacity. This way a count of 12 can be stored without writing past the array.
    o.distinctFrequencyCount = static_cast<uint8_t>(list.size());
    for (size_t i = 0; i < list.size() && i < STARTUP_DISTINCT_FREQUENCIES; ++i) o.distinctFrequencies[i] = list[i];
  }
  DvbNetworkConfig *net_ = nullptr;
  EitDeliveryRecord *ownEit_ = nullptr;
};

using Triples = std::vector<std::vector<uint32_t>>;

// One cold start: what to put into the configuration, then the list, the tasks and the log line it
// must lead to. An empty frequency list marks the case that checks only the count and one missing
// frequency.
struct ColdCase {
  const char *what;
  std::function<void(StartUpRunTest &)> configure;
  Triples frequencies;
  std::vector<std::string> tasks;
  const char *logLine;  // a line the start logs, or null
};

// The plain list goes in first, and the tables then mostly complete entries already there. In the
// row with kMain + 100, that value lies within the 4096 tolerance of the main frequency and so
// adds no entry.
TEST_F(StartUpRunTest, ColdStartBuildsTheListFromTheStartUpLists) {
  const ColdCase cases[] = {
      {"no start-up lists: the main frequency alone, SHIFT, TDT and TOT",
       [](StartUpRunTest &) {}, {{kMain, kMainRate, kMainModulation}}, {"SHIFT", "TDT", "TOT"}, nullptr},
      {"a plain-list count of 12 adds none of its frequencies",
       [](StartUpRunTest &t) {
         t.plainList(t.net_->startUpOption, {0x3000000, 0x3100000, 0x3200000, 0x3300000, 0x3400000, 0x3500000,
                                             0x3600000, 0x3700000, 0x3800000, 0x3900000, 0x4000000, 0x4100000});
       },
       {{kMain, kMainRate, kMainModulation}}, {"SHIFT", "TDT", "TOT"}, nullptr},
      {"a plain list below 12 adds its new frequencies without rates, 0 standing for the main one",
       [](StartUpRunTest &t) { t.plainList(t.net_->startUpOption, {0, 0x3000000, kMain + 100}); },
       {{kMain, kMainRate, kMainModulation}, {0x3000000, 0, 0}}, {"SHIFT", "TDT", "TOT"}, nullptr},
      {"a table entry of frequency 0 fills the main entry's symbol rate when the configuration left it 0",
       [](StartUpRunTest &t) {
         // With the rate at 0 the main entry is incomplete. The BAT entry of frequency 0 means the
         // main frequency and supplies 0x69000, and its modulation 5 replaces the 3 as well.
         t.net_->mainSymbolRate = 0;
         t.net_->startUpOption.batCount = 1;
         t.net_->startUpOption.batDeliveries[0] = StartUpDelivery{0, 0x69000, 5};
       },
       {{kMain, 0x69000, 5}}, {"BAT", "SHIFT", "TDT", "TOT"}, "[STARTUP][MGR][BAT] add frequency to list frequency = 0x2590000"},
      {"a table entry fills a plain-list frequency's rate, the EIT entry with the main delivery",
       [](StartUpRunTest &t) {
         // The plain list leaves both frequencies with rate 0 and modulation 0; what the triples
         // show beyond that comes from the tables.
         t.plainList(t.net_->startUpOption, {0x3000000, 0x3100000});
         t.net_->startUpOption.nitCount = 1;
         t.net_->startUpOption.nitDeliveries[0] = StartUpDelivery{0x3000000, 0x52170, 4};
         t.net_->startUpOption.eitCount = 1;
         t.net_->startUpOption.eitDeliveries[0].frequency = 0x3100000;
         // The EIT entry's own rate must not be used: the list shows the main rate for 0x3100000,
         // not 0x11.
         t.net_->startUpOption.eitDeliveries[0].symbolRate = 0x11;
       },
       {{kMain, kMainRate, kMainModulation}, {0x3000000, 0x52170, 4}, {0x3100000, kMainRate, kMainModulation}},
       {"NIT", "SHIFT", "EIT", "TDT", "TOT"}, "[STARTUP][MGR][EIT][NEW] add frequency to list frequency = 0x3100000"},
      {"a table entry whose frequency is not listed adds nothing, its task still starts",
       [](StartUpRunTest &t) {
         // A count above 0 is enough to start the NIT task, whether or not the entry finds its
         // frequency in the list.
         t.net_->startUpOption.nitCount = 1;
         t.net_->startUpOption.nitDeliveries[0] = StartUpDelivery{0x5000000, 0x52170, 3};
       },
       {{kMain, kMainRate, kMainModulation}}, {"NIT", "SHIFT", "TDT", "TOT"}, nullptr},
      {"with no EIT list the older list is read, its frequencies with the main delivery",
       [](StartUpRunTest &t) {
         // Static, because the run reads the array through the configuration after this lambda has
         // returned.
         static EitDeliveryRecord old[2] = {};
         old[0].frequency = 0x3300000;
         // Frequency 0 adds no entry of its own: two old entries lead to just one frequency next
         // to the main one.
         old[1].frequency = 0;
         t.net_->eitStartDeliveries = old;
         t.net_->eitStartDeliveryCount = 2;
       },
       {{kMain, kMainRate, kMainModulation}, {0x3300000, kMainRate, kMainModulation}}, {"SHIFT", "EIT", "TDT", "TOT"},
       "[STARTUP][MGR][EIT][OLD] add frequency to list frequency = 0x3300000"},
      {"operator 59 starts AD without entries",
       [](StartUpRunTest &) { Configure_getData()->system->operatorId = 59; },
       {{kMain, kMainRate, kMainModulation}}, {"SHIFT", "AD", "TDT", "TOT"}, nullptr},
      {"operator 3 without the user database appends no VOD frequency",
       [](StartUpRunTest &) { Configure_getData()->system->operatorId = 3; },
       {{kMain, kMainRate, kMainModulation}}, {"SHIFT", "AD", "TDT", "TOT"},
       "[STARTUP][MGR]Can not get startup service!"},
      {"operator 25 without LOADER entries adds 0x4740000 by hand",
       [](StartUpRunTest &) { Configure_getData()->system->operatorId = 25; },
       {{kMain, kMainRate, kMainModulation}, {0x4740000, kMainRate, kMainModulation}},
       {"SHIFT", "LOADER", "TDT", "TOT"}, "[STARTUP][MGR] LOADER setting missing: 0x4740000 added by hand\n"},
      {"operator 25 with 11 frequencies listed does not add 0x4740000",
       [](StartUpRunTest &t) {
         // The plain count is 11, just under the refused 12. Ten of the values are new and the 0
         // means the main frequency, so the list holds 11 with the main one, and 0x4740000 would
         // have been the twelfth.
         Configure_getData()->system->operatorId = 25;
         t.plainList(t.net_->startUpOption, {0x3000000, 0x3100000, 0x3200000, 0x3300000, 0x3400000, 0x3500000,
                                             0x3600000, 0x3700000, 0x3800000, 0x3900000, 0});
       },
       {}, {"SHIFT", "LOADER", "TDT", "TOT"}, nullptr},
  };
  for (const ColdCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Frequencies and marks live in the manager, so each case needs a new one.
    DvbAppStartUpMgr_delete(mgr());
    DvbAppStartUpMgr_new(ModuleDvb_getInstance());
    // The configuration outlives the cases. Whatever one of them may change is put back here,
    // before the next one makes its own changes.
    net_->mainFrequency = kMain;
    net_->mainSymbolRate = kMainRate;
    net_->mainModulation = kMainModulation;
    net_->startUpOption = StartUpOptionRecord{};
    // Takes the field off the static array of the older-list case.
    net_->eitStartDeliveries = ownEit_;
    net_->eitStartDeliveryCount = 0;
    Configure_getData()->system->operatorId = 0;
    c.configure(*this);
    Recorder::clear();
    sdktest::Capture::clear();
    // begin builds the list and starts the tasks; calling it directly leaves out what start does
    // around it.
    ASSERT_EQ(DvbAppStartUpMgr_begin(mgr()), 1);
    if (!c.frequencies.empty()) {
      EXPECT_EQ(frequencies(), c.frequencies);
    } else {
      EXPECT_EQ(mgr()->frequencyCount, 11u);
      EXPECT_EQ(DvbAppStartUpMgr_findFrequency(mgr(), 0x4740000), 0);
    }
    EXPECT_EQ(tasks(), c.tasks);
    if (c.logLine) { EXPECT_TRUE(logged(c.logLine)); }
    EXPECT_EQ(mgr()->bootAd, &g_adObject) << "a cold start makes the boot advertisement";
    // Each task must get the si of this very module, not just some pointer.
    for (const Call &call : Recorder::all())
      if (call.name.rfind("task:", 0) == 0) { EXPECT_EQ(call.args[0], w(ModuleDvb_getInstance()->si)); }
  }
}

TEST_F(StartUpRunTest, StartLocksTheKeysSetsTheStageAndPlaysTheBootAdvertisement) {
  ASSERT_EQ(DvbAppStartUpMgr_start(mgr()), 1);
  // Bit 1 of the module's state is set for as long as the start-up holds the keys; the end clears
  // it again.
  EXPECT_EQ(ModuleDvb_getInstance()->state & 2u, 2u);
  bool stage = false;
  // Other properties may be set as well, so the loop looks for one call that sets 562 to 2. The
  // end sets the same property to 15.
  for (const Call &c : Recorder::named("DvbSiManager_setProperty")) stage |= c.args[1] == 562 && c.args[2] == 2;
  EXPECT_TRUE(stage);
  EXPECT_TRUE(logged("dvbcore_restrain_key value:1"));
  EXPECT_TRUE(logged("[STARTUP][MGR]DVB STARTUP MGR lock key"));
  EXPECT_EQ(mgr()->state & kStartUpWarm, 0u);
  const auto plays = Recorder::named("BootAdDownload_play");
  ASSERT_EQ(plays.size(), 1u);
  // The play at the start is not forced; the forced one, with 1, follows when NIT finishes in a
  // cold start.
  EXPECT_EQ(plays[0].args, (std::vector<U>{w(&g_adObject), 0, 0}));
  // A lower bound only, as the clock is not held in this fixture and moves on while start runs.
  EXPECT_GE(mgr()->deadline, mgr()->activeTime + 8000);
  EXPECT_TRUE(g_written35.empty()) << "a cold start leaves item 35";
}

TEST_F(StartUpRunTest, ItemThirtyNotBeginningWithWStartsCold) {
  // The empty text makes the read fail, "cold" has another first letter, and "xw" has the letter
  // in the wrong place.
  for (const char *info : {"", "cold", "xw"}) {
    SCOPED_TRACE(info);
    DvbAppStartUpMgr_delete(mgr());
    DvbAppStartUpMgr_new(ModuleDvb_getInstance());
    g_info30 = info;
    Recorder::clear();
    DvbAppStartUpMgr_start(mgr());
    EXPECT_EQ(mgr()->state & kStartUpWarm, 0u);
    // Making the advertisement is the second sign of a cold start; one call per round, as the
    // recorder is cleared each time.
    EXPECT_EQ(Recorder::named("BootAdDownload_new").size(), 1u);
  }
}

TEST_F(StartUpRunTest, WarmStartReadsTheWarmListsAndWritesItemThirtyFiveBack) {
  g_info30 = "warm";
  g_info35 = "0042";
  net_->startUpOption.batCount = 1;  // the cold lists are not read
  net_->startUpOption.batDeliveries[0] = StartUpDelivery{0x3000000, 1, 1};
  // The warm plain list adds 0x3300000 without a rate, and the warm NIT entry then completes it
  // with 0x52170 and 5.
  plainList(net_->warmStartOption, {0x3300000});
  net_->warmStartOption.nitCount = 1;
  net_->warmStartOption.nitDeliveries[0] = StartUpDelivery{0x3300000, 0x52170, 5};
  Configure_getData()->system->operatorId = 59;  // no AD task in a warm start
  ASSERT_EQ(DvbAppStartUpMgr_start(mgr()), 1);
  // "0042" comes back as "42": the text goes through a number, which drops the leading zeros.
  EXPECT_EQ(g_written35, (std::vector<std::string>{"42"}));
  // Neither the cold BAT entry nor the main frequency is in the list; the main one is used only
  // when the warm lists give nothing.
  EXPECT_EQ(frequencies(), (Triples{{0x3300000, 0x52170, 5}}));
  // SHIFT, TDT and TOT, which a cold start adds without being configured, are missing here as
  // well.
  EXPECT_EQ(tasks(), (std::vector<std::string>{"NIT"}));
  EXPECT_TRUE(logged("[STARTUP][MGR] WARM[NIT] add frequency to list frequency = 0x3300000"));
  EXPECT_EQ(mgr()->state & kStartUpWarm, kStartUpWarm);
  EXPECT_EQ(mgr()->bootAd, nullptr);
  EXPECT_TRUE(Recorder::named("BootAdDownload_new").empty());
  EXPECT_TRUE(Recorder::named("BootAdDownload_play").empty());
}

TEST_F(StartUpRunTest, WarmStartWithoutListsTakesTheMainFrequencyAndOperatorThreeStartsAd) {
  // The upper-case letter counts too, and item 35 stays empty, so its read fails.
  g_info30 = "W";
  Configure_getData()->system->operatorId = 3;
  ASSERT_EQ(DvbAppStartUpMgr_start(mgr()), 1);
  EXPECT_EQ(frequencies(), (Triples{{kMain, kMainRate, kMainModulation}}));
  // Operator 3 gets its AD task in a warm start, where operator 59 does not.
  EXPECT_EQ(tasks(), (std::vector<std::string>{"AD"}));
  EXPECT_TRUE(logged("[STARTUP][MGR]WARM[DEFAULT] add frequency to list frequency = 0x2590000"));
  EXPECT_EQ(g_written35.size(), 1u) << "the kept value is written back even when item 35 is unreadable";
}

TEST_F(StartUpRunTest, WithoutStartUpTasksEachStartIsAbsentOnce) {
  dvbcore_setStartUpTaskNeighbour(nullptr);
  ASSERT_EQ(DvbAppStartUpMgr_begin(mgr()), 1);
  // Three tasks would start here, SHIFT, TDT and TOT, but the missing table is reported once and
  // not for each of them.
  EXPECT_EQ(countLogged("[DVB][GLUE] DvbStartUpMgr_initTaskByName absent"), 1);
  EXPECT_TRUE(tasks().empty());
  // The list does not depend on the tasks: the main frequency is there even though none could
  // start.
  EXPECT_EQ(mgr()->frequencyCount, 1u);
}

TEST_F(StartUpRunTest, AnAdvertisementStatusOfMinusOneIsReplacedByTheConfiguredDefault) {
  ASSERT_EQ(ADStorage_initialize(), 1);
  // The default that must take the place of the -1; it differs from the 0 that status starts with,
  // so the check cannot pass by chance.
  Configure_getData()->applicationSet->adStartMode = 2;
  ASSERT_EQ(StorageManager_setValue2("StartupAdStatus", STORAGE_TYPE_INT, -1), 1);
  ASSERT_EQ(DvbAppStartUpMgr_begin(mgr()), 1);
  int32_t status = 0;
  EXPECT_EQ(StorageManager_getValue2("StartupAdStatus", &status), 1);
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(logged("[STARTUP][MGR] StartupAdStatus -1 replaced by the default 2\n"));
  ADStorage_finalize();
}

// Takes the place of the standby double's start-up notice, so that a test can count how often the
// end is announced.
int standbyStartupDone(int value) {
  Recorder::add("STANDBY.9", {static_cast<U>(value)});
  return 0;
}

// The run's procedure on the test clock: contents are the recording doubles, which claim the
// frequencies they are given, refuse the others, and never finish on their own.
class StartUpProcTest : public StartUpRunTest {
 protected:
  void SetUp() override {
    StartUpRunTest::SetUp();
    // The base fixture does not touch the doubles, so claims and labels of an earlier test are
    // wiped here.
    for (auto &d : g_doubles) d = ContentDouble{};
    StandbyDouble::table.noticeStartupDone = standbyStartupDone;
    // From here on time moves only through sdk_testClock_advance, so limits can be checked to the
    // millisecond.
    sdk_testClock_hold(1);
  }
  void TearDown() override {
    sdk_testClock_hold(0);
    sdk_testClock_reset();
    // The table is shared with other fixtures, so the hook is taken out again.
    StandbyDouble::table.noticeStartupDone = nullptr;
    StartUpRunTest::TearDown();
  }

 public:
  // The claims are set before the registration and matched exactly, so a test lists the same
  // values it puts into the configuration.
  int add(int n, const char *name, std::set<uint32_t> claims, uint32_t flags = 0) {
    g_doubles[n].label = name;
    g_doubles[n].claims = std::move(claims);
    return DvbAppStartUpMgr_registerContent(name, opsOf(n), flags);
  }
  // It returns void because ASSERT_EQ needs that. A failure there leaves only this helper, and the
  // calling test carries on.
  void begin() {
    ASSERT_EQ(DvbAppStartUpMgr_start(mgr()), 1);
    Recorder::clear();
    sdktest::Capture::clear();
  }
  // One step of the run. Message 0 is a plain tick, 1009 a successful tune.
  int proc(int message = 0, U p1 = 0) { return DvbAppStartUpMgr_proc(mgr(), message, p1, 0); }
  bool ended() { return (mgr()->state & kStartUpEnded) != 0; }
  // The end's page events (8280 with its parameter).
  static std::vector<U> endEvents() {
    std::vector<U> out;
    for (const Call &c : Recorder::named("control.post"))
      if (c.args.size() >= 3 && c.args[1] == 8280) out.push_back(c.args[2]);
    return out;
  }
  static std::vector<U> tunes() {
    std::vector<U> out;
    // The frequency is the second recorded argument.
    for (const Call &c : Recorder::named("DvbSiManager_tune")) out.push_back(c.args[1]);
    return out;
  }
};

TEST_F(StartUpProcTest, WithNoContentTheStartUpEndsAtTheFirstCallAfterTheDeadline) {
  begin();
  // One millisecond before the deadline of 8000 a step must change nothing; at 8000 exactly the
  // next step ends the run.
  sdk_testClock_advance(7999);
  EXPECT_EQ(proc(), 1);
  EXPECT_FALSE(ended());
  sdk_testClock_advance(1);
  EXPECT_EQ(proc(), 1);
  ASSERT_TRUE(ended());
  EXPECT_EQ(endEvents(), (std::vector<U>{0}));
  EXPECT_TRUE(logged("dvbcore_restrain_key value:0"));
  bool stage = false;
  // The stage property leaves the 2 it got at the start and goes to 15.
  for (const Call &c : Recorder::named("DvbSiManager_setProperty")) stage |= c.args[1] == 562 && c.args[2] == 15;
  EXPECT_TRUE(stage);
  EXPECT_EQ(ModuleDvb_getInstance()->state & 2u, 0u);
  EXPECT_EQ(Recorder::named("STANDBY.9").size(), 1u);
  EXPECT_TRUE(logged("[STARTUP][MGR]@ [STARTUP MGR] System Start Up end!"));
  // A step after the end must not post the page event again.
  proc();
  EXPECT_EQ(endEvents().size(), 1u) << "the start-up ends once";
}

// config.ini's startup-key-lock-ms sets the window the keys stay locked for; without it, or
// with a value that is not a whole number of milliseconds, the window stays 8000 ms.
TEST_F(StartUpProcTest, ConfigIniSetsTheWindowAndABadValueKeepsEightSeconds) {
  struct Case {
    const char *value;  // null: no such key
    uint64_t window;
  };
  // "300ms" is refused as a whole and not read as 300. "0" is a valid window, and 20000 shows that
  // the default is no upper limit.
  for (const Case &c : {Case{nullptr, 8000}, Case{"500", 500}, Case{"0", 0}, Case{"20000", 20000},
                        Case{"abc", 8000}, Case{"-5", 8000}, Case{"300ms", 8000}, Case{"", 8000}}) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    configure(c.value ? std::string("startup-key-lock-ms = ") + c.value + "\n" : "");
    // The rounds share one manager, so the ended mark of the last round is removed by hand before
    // it can start again.
    mgr()->state &= ~kStartUpEnded;
    begin();
    EXPECT_EQ(mgr()->deadline - mgr()->beginTime, c.window);
    // A window of 0 has no moment before its end, so the still-locked check is skipped and the
    // first step ends the run.
    if (c.window > 0) {
      sdk_testClock_advance(static_cast<int64_t>(c.window) - 1);
      proc();
      EXPECT_FALSE(ended()) << "the keys stay locked until the window ends";
      sdk_testClock_advance(1);
    }
    proc();
    EXPECT_TRUE(ended());
    EXPECT_EQ(endEvents().size(), 1u);
  }
}

// The end enters the EPG mode and enables the monitors; while a search runs (begun during the
// start-up) both are left to the search's own end, and the rest of the end happens as usual.
TEST_F(StartUpProcTest, TheEndLeavesTheEpgModeAndTheMonitorsToARunningSearch) {
  for (const bool searching : {false, true}) {
    SCOPED_TRACE(searching);
    // System information value 515 is what tells the end that a search is running.
    siValues()[515] = searching ? 1 : 0;
    mgr()->state &= ~kStartUpEnded;
    begin();
    sdk_testClock_advance(8000);
    proc();
    ASSERT_TRUE(ended());
    EXPECT_EQ(endEvents(), (std::vector<U>{0}));
    EXPECT_TRUE(logged("dvbcore_restrain_key value:0"));
    size_t epg = 0;
    // Only calls whose third argument is 18 count as entering the EPG mode.
    for (const Call &c : Recorder::named("DvbSiManager_enterEitMode")) epg += c.args[2] == 18;
    EXPECT_EQ(epg, searching ? 0u : 1u);
    const auto monitors = Recorder::named("DvbMonitorMgr_postMessage");
    // ASSERT and not EXPECT, as monitors[0] is read next and must exist.
    ASSERT_EQ(monitors.size(), searching ? 0u : 1u);
    if (!searching) { EXPECT_EQ(monitors[0].args, (std::vector<U>{0x3071, 256, 6, 0xFFFF, 0})); }
  }
  // The value is taken out again so that code running after this test sees no search.
  siValues().erase(515);
}

TEST_F(StartUpProcTest, TheNitTaskReportingItsChangeMakesTheEndCarryOne) {
  const int nit = add(0, "NIT", {kMain});
  begin();
  proc();
  EXPECT_EQ(tunes(), (std::vector<U>{kMain})) << "a stream the NIT does not know is tuned directly";
  EXPECT_EQ(mgr()->running, 1u);
  // The 1037 report with 1 is remembered in the state, and the end then posts its page event with
  // 1 in place of 0.
  EXPECT_EQ(DvbAppStartUpMgr_taskFinished(nit, 1037, 1), nit);
  sdk_testClock_advance(8000);
  proc();
  ASSERT_TRUE(ended());
  EXPECT_EQ(endEvents(), (std::vector<U>{1}));
  EXPECT_EQ(Recorder::named("NIT.onMessage").size(), 1u) << "only the call that tuned for it, before it finished";
}

TEST_F(StartUpProcTest, AHighPriorityContentIsStartedOnTheNextTuneSuccessOnlyOnce) {
  add(0, "App", {kMain}, DVB_STARTUP_HIGH_PRIORITY);
  begin();
  // This step makes the content run, which is only the mask and the state mark; its start function
  // waits for a tune result.
  proc();
  EXPECT_EQ(mgr()->running, 1u);
  EXPECT_EQ(mgr()->state & kStartUpHighPriorityRunning, kStartUpHighPriorityRunning);
  EXPECT_EQ(mgr()->frequencies[0].flags & 1, 0u) << "a claimed frequency stays open";
  // A plain tick is not a tune success, so start is still not called.
  proc(0);
  EXPECT_TRUE(Recorder::named("App.start").empty());
  proc(1009);
  proc(1009);
  EXPECT_EQ(Recorder::named("App.start").size(), 1u);
  // The step that claimed the frequency, the tick and the two tune results are four messages,
  // though start was called just once.
  EXPECT_EQ(Recorder::named("App.onMessage").size(), 4u);
}

TEST_F(StartUpProcTest, RunningTdtAndTotAreStoppedWhileFrequenciesRemain) {
  plainList(net_->startUpOption, {0x3000000});
  add(0, "TDT", {kMain, 0x3000000});
  add(1, "TOT", {kMain});
  begin();
  // Both claim the main frequency, but 0x3000000 is still to come, so they are made to run and
  // stopped within this one step.
  proc();
  EXPECT_EQ(tunes(), (std::vector<U>{kMain}));
  EXPECT_EQ(Recorder::named("TDT.stop").size(), 1u);
  EXPECT_EQ(Recorder::named("TOT.stop").size(), 1u);
  EXPECT_EQ(mgr()->running, 0u) << "the next call walks on";
  proc();
  EXPECT_EQ(tunes(), (std::vector<U>{kMain, 0x3000000}));
  // The mask 1 is TDT alone, as TOT does not claim the second frequency.
  EXPECT_EQ(mgr()->running, 1u) << "after the last frequency they run on";
  EXPECT_EQ(Recorder::named("TDT.stop").size(), 1u);
}

TEST_F(StartUpProcTest, StoppableContentsAfterTheLastFrequencyStopALittleOverFourSecondsLater) {
  // Stoppable through its flag, as the name EIT does not bring that by itself.
  add(0, "EIT", {kMain}, DVB_STARTUP_STOPPABLE);
  begin();
  proc();
  // The clock is held, so these 4000 ms count from the step that tuned. The limit must be passed,
  // not just reached: nothing stops at 4000, and 4001 stops it.
  sdk_testClock_advance(4000);
  proc();
  EXPECT_TRUE(Recorder::named("EIT.stop").empty());
  sdk_testClock_advance(1);
  proc();
  EXPECT_EQ(Recorder::named("EIT.stop").size(), 1u);
  EXPECT_EQ(mgr()->running, 0u);
}

TEST_F(StartUpProcTest, AContentThatNeverFinishesIsStoppedAtTheCeilingAndTheStartUpEnds) {
  add(0, "LOADER", {kMain});
  begin();
  proc();
  // The 8000 ms deadline is long past, yet a running content holds the end back. The ceiling lies
  // 68000 ms after the start, and at 67999 the task is only reported as running.
  sdk_testClock_advance(67999);
  proc();
  EXPECT_FALSE(ended());
  EXPECT_TRUE(logged("[STARTUP][MGR] app = LOADER task is running"));
  sdk_testClock_advance(1);
  proc();
  ASSERT_TRUE(ended());
  // The stop and the end come in the same step, so a stuck content cannot keep the keys locked
  // beyond the ceiling.
  EXPECT_EQ(Recorder::named("LOADER.stop").size(), 1u);
  EXPECT_TRUE(logged("[STARTUP][MGR] app = LOADER never finished: stopped"));
  EXPECT_EQ(endEvents(), (std::vector<U>{0}));
  EXPECT_TRUE(logged("dvbcore_restrain_key value:0"));
}

// The module drives the run: the shell's start begins it, every tick and every tune result of
// the tuner relay is a step while it is active, and after its end only the contents that asked
// for it keep hearing the ticks.
TEST_F(StartUpProcTest, TheModuleBeginsTheRunAtTheShellStartAndStepsItOnTicksAndTuneResults) {
  const int nit = add(0, "NIT", {kMain});
  add(1, "AD", {}, DVB_STARTUP_AFTER_END);
  ModuleDvb *module = ModuleDvb_getInstance();
  // The run is started through the module here and not by the begin() helper, so the module's own
  // part, the keys, is checked too.
  ASSERT_EQ(ModuleDvb_start(), 0);
  EXPECT_EQ(module->state & 2u, 2u);
  EXPECT_TRUE(logged("[STARTUP][MGR] keys locked"));
  EXPECT_TRUE(logged("dvbcore_restrain_key value:1"));
  Recorder::clear();
  // Event 0 is the tick. A tick steps the run twice, which is why NIT hears 0 two times below.
  tavrixtvDVB(module, 0, 0, 0);
  EXPECT_EQ(tunes(), (std::vector<U>{kMain}));
  // The relay's 8001 reaches the run as message 1009 and its 8002 as 1010.
  tavrixtvDVB(module, 256, 8001, 0);
  tavrixtvDVB(module, 256, 8002, 0);
  std::vector<U> heard;
  for (const Call &c : Recorder::named("NIT.onMessage")) heard.push_back(c.args[1]);
  EXPECT_EQ(heard, (std::vector<U>{0, 0, 1009, 1010})) << "the tick's two steps, then both tune results";
  EXPECT_TRUE(Recorder::named("AD.onMessage").empty()) << "not running, before the end";
  // Finished before the deadline, as a content still running would hold the end back.
  EXPECT_EQ(DvbAppStartUpMgr_taskFinished(nit, 0, 0), nit);
  sdk_testClock_advance(8000);
  Recorder::clear();
  tavrixtvDVB(module, 0, 0, 0);
  ASSERT_TRUE(ended());
  EXPECT_EQ(endEvents(), (std::vector<U>{0}));
  EXPECT_EQ(module->state & 2u, 0u);
  EXPECT_TRUE(logged("[STARTUP][MGR] keys unlocked"));
  // The first step of this tick ended the run, so AD, registered for the time after the end, hears
  // only the second.
  EXPECT_EQ(Recorder::named("AD.onMessage").size(), 1u) << "the tick's second step, after the end";
  // Neither a timer query nor a tune result may count as a tick once the run is over.
  tavrixtvDVB(module, 1, 3, 500);
  tavrixtvDVB(module, 256, 8001, 0);
  EXPECT_EQ(Recorder::named("AD.onMessage").size(), 1u) << "timer queries and tune results step an active run only";
  EXPECT_EQ(endEvents().size(), 1u);
}

TEST_F(StartUpProcTest, WithoutTheTimeAfterTheLastFrequencyTheTdtCheckTunesTheMainFrequencyOnce) {
  net_->startUpOption.startUpFlags = STARTUP_CHECK_TDT_TOT;
  // The double does not claim the main frequency, so that tune cannot come from the ordinary walk
  // over the list.
  add(0, "TDT", {0xFFFFFFFFu});
  begin();
  EXPECT_EQ(mgr()->state & kStartUpTdtCheckEnabled, kStartUpTdtCheckEnabled);
  proc();
  EXPECT_EQ(tunes(), (std::vector<U>{kMain})) << "the main frequency through the module's tune";
  EXPECT_TRUE(logged("[STARTUP][MGR]:TDT get TDT from main frequency again! frequency=0x2590000"));
  // Started in the same step as the tune, with no 1009 in between, unlike the high-priority
  // content.
  EXPECT_EQ(Recorder::named("TDT.start").size(), 1u);
  EXPECT_EQ(mgr()->running, 1u);
  DvbAppStartUpMgr_taskFinished(1, 0, 0);
  sdk_testClock_advance(8000);
  proc();
  // The check is made once: after TDT has finished, a further step does not start it again and the
  // run can end.
  EXPECT_EQ(Recorder::named("TDT.start").size(), 1u);
  EXPECT_TRUE(ended());
}

}  // namespace
}  // namespace dvbtest
