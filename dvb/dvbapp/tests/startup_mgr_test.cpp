// The start-up manager's registry inside the real DVB shell: the manager comes with the DVB
// message module at initialise and goes at finalise; contents are recording doubles, each with
// its own instance, and the boot advertisement is a recording table. The run's progress (the
// running mask, the warm flag, the end) is set on the record, as the run would leave it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "dvbc_shell_env.h"
#include "module_dvb.h"
#include "module_dvb_env.h"
#include "startup_mgr.h"
#include "startup_mgr_record.h"
#include "startup_doubles.h"

namespace dvbtest {
namespace {

// The boot advertisement's entries, recording.
int g_adObject;
int bootAdPlay(void *object, int force, int stopIframes) {
  Recorder::add("BootAdDownload_play", {w(object), static_cast<U>(force), static_cast<U>(stopIframes)});
  return 1;
}
int bootAdDestroy(void *object) {
  Recorder::add("BootAdDownload_delete", {w(object)});
  return 0;
}
// The create slot is null here, so a test that needs an advertisement puts &g_adObject into
// mgr_->bootAd itself.
constexpr DvbAppBootAdNeighbour kBootAd{nullptr, bootAdPlay, nullptr, nullptr, nullptr, bootAdDestroy};

// The helpers and mgr_ are public because the case bodies are lambdas that reach the fixture
// through a StartUpMgrTest reference, from outside the class.
class StartUpMgrTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The doubles are globals, so labels, claims and values of the test before would otherwise
    // carry over.
    for (auto &d : g_doubles) d = ContentDouble{};
    ModuleDvb_install();
    StandbyDouble::install();
    // The neighbour tables are in place before DVBSI_initialize, because that call brings up the
    // module and the manager with it.
    DvbAppStartUpMgr_setBootAdNeighbour(&kBootAd);
    ASSERT_EQ(DVBSI_initialize(), 1);
    // Handle 9 is the manager; after finalise the same handle answers null.
    mgr_ = static_cast<DvbAppStartUpMgr *>(ModuleDvb_getHandle(9));
    ASSERT_NE(mgr_, nullptr);
    // Initialisation logs and records too; clearing here lets a test count only what it caused
    // itself.
    sdktest::Capture::clear();
    Recorder::clear();
  }
  void TearDown() override {
    ShellTest::TearDown();
    DvbAppStartUpMgr_setBootAdNeighbour(nullptr);
    ModuleDvb_uninstall();
    StandbyDouble::uninstall();
  }

 public:
  // Registers double n under `name`.
  int add(int n, const char *name, uint32_t flags = 0) {
    // The label is set before the registration, so a call made during it would already carry the
    // right name. It is set even when the registration is then refused.
    g_doubles[n].label = name;
    return DvbAppStartUpMgr_registerContent(name, opsOf(n), flags);
  }
  // Indices are the ones registerContent answers, counted from 1: index 1 is contents[0]. Index 0
  // must not be passed.
  const DvbStartUpContent &entry(int index) { return mgr_->contents[index - 1]; }
  // The content of `index` runs, as the run leaves it after its start.
  void running(int index) { mgr_->running |= entry(index).mask; }
  // The two texts are looked up separately, so this does not prove that they stand next to each
  // other. An earlier breakpoint in the capture also counts, unless it was cleared.
  static bool breakpointWith(const std::string &message) {
    return logged(" : breakpoint!\n") && logged(message);
  }
  DvbAppStartUpMgr *mgr_ = nullptr;
};

// One row of the registry test: the text names the row in a failure, and the body runs against a
// manager that has no contents yet.
struct RegistryCase {
  const char *what;
  std::function<void(StartUpMgrTest &)> body;
};

TEST_F(StartUpMgrTest, RegistryEdgeCases) {
  const RegistryCase cases[] = {
      {"a 15-character name registers, a 16-character one is refused silently",
       [](StartUpMgrTest &t) {
         EXPECT_EQ(t.add(0, "ABCDEFGHIJKLMNO"), 1);
         // Cleared between the two registrations, so the checks for silence below look at the
         // refusals alone.
         sdktest::Capture::clear();
         EXPECT_EQ(t.add(1, "ABCDEFGHIJKLMNOP"), -1);
         EXPECT_EQ(DvbAppStartUpMgr_registerContent(nullptr, opsOf(1), 0), -1);
         EXPECT_FALSE(logged("[STARTUP][MGR]"));
         EXPECT_FALSE(logged("breakpoint!"));
       }},
      {"\"tdt\" and \"TOT\" are stoppable whatever their flags, other names by their flags",
       [](StartUpMgrTest &t) {
         // Both are registered with flags 0 and still end up stoppable; the lower-case spelling
         // shows that the special names are matched without regard to case.
         EXPECT_EQ(t.add(0, "tdt"), 1);
         EXPECT_EQ(t.add(1, "TOT"), 2);
         // 0x60 sets bits 5 and 6, which the caller may not set: they are gone from the stored
         // flags, and only the after-end flag is kept.
         EXPECT_EQ(t.add(2, "NIT", DVB_STARTUP_AFTER_END | 0x60), 3);
         EXPECT_EQ(t.entry(1).flags, static_cast<uint32_t>(DVB_STARTUP_STOPPABLE));
         EXPECT_EQ(t.entry(2).flags, static_cast<uint32_t>(DVB_STARTUP_STOPPABLE));
         EXPECT_EQ(t.entry(3).flags, static_cast<uint32_t>(DVB_STARTUP_AFTER_END)) << "bits above 4 are the run's";
         // Each registration takes the next bit: the first gets 1, the second 2, the third 4.
         EXPECT_EQ(t.entry(1).mask, 1u);
         EXPECT_EQ(t.entry(2).mask, 2u);
         EXPECT_EQ(t.entry(3).mask, 4u);
       }},
      {"first-phase and high-priority registrations mark the state",
       [](StartUpMgrTest &t) {
         // The state collects the marks: the second registration adds its own bit and leaves the
         // first-phase one standing.
         t.add(0, "EIT", DVB_STARTUP_FIRST_PHASE);
         EXPECT_EQ(t.mgr_->state, kStartUpFirstPhaseWaiting);
         t.add(1, "App", DVB_STARTUP_HIGH_PRIORITY);
         EXPECT_EQ(t.mgr_->state, kStartUpFirstPhaseWaiting | kStartUpHighPriorityRegistered);
       }},
      {"a name registered twice is refused with its breakpoint",
       [](StartUpMgrTest &t) {
         EXPECT_EQ(t.add(0, "NIT"), 1);
         // A different double with its own table is offered, so the refusal depends on the name
         // alone.
         EXPECT_EQ(t.add(1, "NIT"), -1);
         EXPECT_TRUE(breakpointWith("[STARTUP][MGR]: content 'NIT' is already registered...\n"));
         // The refused registration must not leave half an entry behind: the second slot still has
         // an empty name.
         EXPECT_EQ(t.entry(2).name[0], 0);
       }},
      {"the thirteenth content is refused, the twelve keep working",
       [](StartUpMgrTest &t) {
         // Doubles 0 to 11 take indices 1 to 12; the refused one is double 12, so the array of
         // doubles must hold more than the manager's limit.
         for (int i = 0; i < 12; ++i) EXPECT_EQ(t.add(i, ("C" + std::to_string(i)).c_str()), i + 1);
         EXPECT_EQ(t.add(12, "C12"), -1);
         EXPECT_TRUE(breakpointWith("[STARTUP][MGR]: too many content registered...max(12)!!!\n"));
         EXPECT_EQ(DvbAppStartUpMgr_getInstance("c11"), &g_doubles[11]) << "case ignored";
       }},
      {"taskFinished while nothing runs answers 0, also for 1037 with 1",
       [](StartUpMgrTest &t) {
         t.add(0, "NIT");
         // The index is a registered one, but no running bit is set, so neither the change report
         // nor the advertisement may follow.
         EXPECT_EQ(DvbAppStartUpMgr_taskFinished(1, 1037, 1), 0);
         EXPECT_EQ(t.mgr_->state & kStartUpNitChanged, 0u);
         EXPECT_TRUE(Recorder::named("BootAdDownload_play").empty());
       }},
      {"taskFinished with an index outside 1 to 12 changes nothing",
       [](StartUpMgrTest &t) {
         t.add(0, "NIT");
         t.running(1);
         // 0 and 13 lie just outside the range on either side. Content 1 is running, so a stray
         // index that cleared a bit or took the 1037 report would show below.
         EXPECT_EQ(DvbAppStartUpMgr_taskFinished(0, 1037, 1), 0);
         EXPECT_EQ(DvbAppStartUpMgr_taskFinished(13, 1037, 1), 0);
         EXPECT_EQ(t.mgr_->running, 1u);
         EXPECT_EQ(t.mgr_->state & kStartUpNitChanged, 0u);
       }},
      {"a running high-priority content finishing with 1037 and 1 marks the NIT changed",
       [](StartUpMgrTest &t) {
         t.add(0, "BAT");
         t.add(1, "App", DVB_STARTUP_HIGH_PRIORITY);
         t.running(1);
         t.running(2);
         // running() sets only the mask bit, so the state that goes with a running high-priority
         // content is added by hand for the finish to clear.
         t.mgr_->state |= kStartUpHighPriorityRunning;
         // The answer is the index that finished. The mask goes from 3 to 1: bit 2 of App leaves,
         // bit 1 of BAT stays.
         EXPECT_EQ(DvbAppStartUpMgr_taskFinished(2, 1037, 1), 2);
         EXPECT_EQ(t.mgr_->running, 1u);
         EXPECT_EQ(t.entry(2).flags & DVB_STARTUP_HIGH_PRIORITY, 0u);
         // Comparing both bits at once proves two things: the high-priority mark went away and the
         // NIT mark came.
         EXPECT_EQ(t.mgr_->state & (kStartUpHighPriorityRunning | kStartUpNitChanged), kStartUpNitChanged);
         EXPECT_TRUE(breakpointWith("[STARTUP][MGR] high priority proc finihed!!!!\n"));
         EXPECT_TRUE(logged("mgr->flag_nit_changed = 1"));
       }},
      {"\"NIT\" finishing in a cold start forces the boot advertisement's play (1, 0)",
       [](StartUpMgrTest &t) {
         t.add(0, "NIT");
         t.mgr_->bootAd = &g_adObject;
         t.running(1);
         EXPECT_EQ(DvbAppStartUpMgr_taskFinished(1, 0, 0), 1);
         const auto plays = Recorder::named("BootAdDownload_play");
         ASSERT_EQ(plays.size(), 1u);
         // The second argument is force = 1, where the play at the start of a run passes 0.
         EXPECT_EQ(plays[0].args, (std::vector<U>{w(&g_adObject), 1, 0}));
       }},
      {"\"NIT\" finishing in a warm start leaves the boot advertisement alone",
       [](StartUpMgrTest &t) {
         t.add(0, "NIT");
         t.mgr_->bootAd = &g_adObject;
         // Apart from the warm mark this is the same set-up as the cold case, so the missing play
         // is due to that mark alone.
         t.mgr_->state |= kStartUpWarm;
         t.running(1);
         EXPECT_EQ(DvbAppStartUpMgr_taskFinished(1, 0, 0), 1);
         EXPECT_TRUE(Recorder::named("BootAdDownload_play").empty());
       }},
      {"finishing by name reaches the first content of that name and answers 0",
       [](StartUpMgrTest &t) {
         t.add(0, "EIT");
         t.add(1, "AD");
         t.running(1);
         t.running(2);
         // The answer is 0 even though the content finished, so only the running mask, going from
         // 3 to 1, tells success from an unknown name.
         EXPECT_EQ(DvbAppStartUpMgr_taskFinishedByName("AD", 0, 0), 0);
         EXPECT_EQ(t.mgr_->running, 1u);
         EXPECT_EQ(DvbAppStartUpMgr_taskFinishedByName("none", 0, 0), 0);
         EXPECT_EQ(t.mgr_->running, 1u);
       }},
      {"an unregistered entry is reused with a new mask; unknown names are reported",
       [](StartUpMgrTest &t) {
         t.add(0, "EIT");
         t.add(1, "AD");
         // Unregistering calls exit with the content's instance and empties the entry, but the
         // entry's place in the array stays available.
         EXPECT_EQ(DvbAppStartUpMgr_unregisterContent("EIT"), 1);
         EXPECT_EQ(Recorder::named("EIT.exit").at(0).args, (std::vector<U>{Ops<0>::self()}));
         EXPECT_TRUE(breakpointWith("[STARTUP][MGR]: content 'EIT' is already unregistered...\n"));
         // SHIFT lands in the first slot again and so gets index 1, while its mask is the third
         // one handed out, 4. After a reuse, mask and index no longer match.
         EXPECT_EQ(t.add(2, "SHIFT"), 1);
         EXPECT_EQ(t.entry(1).mask, 4u) << "masks are never given twice";
         EXPECT_EQ(DvbAppStartUpMgr_unregisterContent("EIT"), -1);
         EXPECT_TRUE(breakpointWith("[STARTUP][MGR]: content = EIT is not exist!!!\n"));
         EXPECT_EQ(DvbAppStartUpMgr_getInterface("ad"), nullptr) << "lookup by interface keeps case";
         EXPECT_TRUE(breakpointWith("[STARTUP][MGR]: get interface fail !!! name = 'ad' ...\n"));
         // Each double has its own notify function, so comparing that one pointer identifies the
         // table, whether or not the answer is the very table registered.
         EXPECT_EQ(DvbAppStartUpMgr_getInterface("AD")->notify, opsOf(1)->notify);
         EXPECT_EQ(DvbAppStartUpMgr_getInstance("ad"), &g_doubles[1]);
         EXPECT_EQ(DvbAppStartUpMgr_getInstance("EIT"), nullptr);
         EXPECT_EQ(DvbAppStartUpMgr_getInstance(nullptr), nullptr);
       }},
      {"frequencies 4096 apart are the same one, 4097 apart different ones",
       [](StartUpMgrTest &t) {
         // The modulation 0x103 is kept as 3: its bit 8 does not survive in the list.
         EXPECT_EQ(DvbAppStartUpMgr_appendFrequency(0x3140000, 6875, 0x103), 1);
         EXPECT_EQ(t.mgr_->frequencies[0].modulation, 3);
         // The answer is a position counted from 1, with 0 for not found. The tolerance includes
         // its limit: a difference of 4096 matches, 4097 does not.
         EXPECT_EQ(DvbAppStartUpMgr_findFrequency(t.mgr_, 0x3140000 + 4096), 1);
         EXPECT_EQ(DvbAppStartUpMgr_findFrequency(t.mgr_, 0x3140000 - 4096), 1);
         EXPECT_EQ(DvbAppStartUpMgr_findFrequency(t.mgr_, 0x3140000 + 4097), 0);
         EXPECT_EQ(DvbAppStartUpMgr_findFrequency(t.mgr_, 0x3140000 - 4097), 0);
         EXPECT_EQ(DvbAppStartUpMgr_findFrequency(nullptr, 0x3140000), 0);
         EXPECT_EQ(DvbAppStartUpMgr_appendFrequency(0x3140000 + 4000, 6875, 3), 0) << "already listed";
         EXPECT_EQ(DvbAppStartUpMgr_appendFrequency(0x3140000 + 4097, 6875, 3), 1);
         // Position 2, not 1: the value is 4097 away from the first entry and equal to the second.
         EXPECT_EQ(DvbAppStartUpMgr_findFrequency(t.mgr_, 0x3140000 + 4097), 2);
       }},
      {"the list stops at 12 frequencies, and nothing is added after the end",
       [](StartUpMgrTest &t) {
         // The steps of 0x100000 are far wider than the 4096 tolerance, so none of the twelve is
         // taken for a repeat.
         for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(DvbAppStartUpMgr_appendFrequency(0x100000 * (i + 1), 6875, 3), 1);
         // 0x2000000 is not near a listed value, so the 0 here means a full list and not a
         // duplicate.
         EXPECT_EQ(DvbAppStartUpMgr_appendFrequency(0x2000000, 6875, 3), 0);
         EXPECT_EQ(t.mgr_->frequencyCount, 12u);
         // Cutting the count back to 1 makes room again, so the next refusal can only come from
         // the ended mark.
         t.mgr_->frequencyCount = 1;
         t.mgr_->state |= kStartUpEnded;
         EXPECT_EQ(DvbAppStartUpMgr_appendFrequency(0x2000000, 6875, 3), 0);
         EXPECT_EQ(t.mgr_->frequencyCount, 1u);
       }},
  };
  for (const RegistryCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh manager of the same module.
    ModuleDvb *module = ModuleDvb_getInstance();
    // Masks and state marks build up over a manager's life, so cases sharing one would depend on
    // their order. The deletion comes before the doubles are emptied, since it may still call
    // contents of the previous case.
    DvbAppStartUpMgr_delete(mgr_);
    DvbAppStartUpMgr_new(module);
    // The new manager is fetched through the module again; the old pointer is dead after the
    // deletion.
    mgr_ = static_cast<DvbAppStartUpMgr *>(ModuleDvb_getHandle(9));
    ASSERT_NE(mgr_, nullptr);
    for (auto &d : g_doubles) d = ContentDouble{};
    Recorder::clear();
    sdktest::Capture::clear();
    c.body(*this);
  }
}

// One lookup and what must be seen of it: the value left in out, the double that was asked, and
// the name whose lookup failed.
struct ValueCase {
  const char *what;
  int kind;
  uintptr_t out;            // what the call leaves in out, which starts as 0x77
  const char *asked;        // the double whose getValue answers, or null
  const char *failedName;   // the failed lookup reported, or null
};

TEST_F(StartUpMgrTest, ValuesAndNoticesReachTheNamedContents) {
  add(0, "NIT");
  g_doubles[0].value = 0x501;
  add(1, "BAT");
  g_doubles[1].value = 0x502;
  add(2, "TOT");
  add(3, "AD");
  mgr_->bootAd = &g_adObject;
  // Starting out at 0x77 separates a written 0 from no write: kinds 8 and 14 write 0, kinds 12 and
  // 3 write nothing.
  const ValueCase values[] = {
      {"5 from NIT", 5, 0x501, "NIT", nullptr},
      {"6 from BAT", 6, 0x502, "BAT", nullptr},
      {"7 the boot advertisement", 7, w(&g_adObject), nullptr, nullptr},
      {"8 without TDT", 8, 0, nullptr, "TDT"},
      {"12 without the operator's content", 12, 0x77, nullptr, "operator"},
      {"14 before the end", 14, 0, nullptr, nullptr},
      {"another kind", 3, 0x77, nullptr, nullptr},
  };
  for (const ValueCase &c : values) {
    SCOPED_TRACE(c.what);
    Recorder::clear();
    sdktest::Capture::clear();
    uintptr_t out = 0x77;
    // The answer is 1 for each of these rows, even where the lookup failed, so a caller cannot
    // tell from it whether out was filled.
    EXPECT_EQ(DvbAppStartUpMgr_getValue(c.kind, &out), 1);
    EXPECT_EQ(out, c.out);
    if (c.asked) {
      const auto calls = Recorder::named(std::string(c.asked) + ".getValue");
      ASSERT_EQ(calls.size(), 1u);
      // The content gets 0 in place of its instance, followed by the kind it was asked for.
      EXPECT_EQ(calls[0].args, (std::vector<U>{0, static_cast<U>(c.kind)}));
    }
    if (c.failedName)
      EXPECT_TRUE(breakpointWith(std::string("get interface fail !!! name = '") + c.failedName + "' ...\n"));
    else
      EXPECT_FALSE(logged("get interface fail"));
  }
  // The same kind 14 that left 0 in the table above now gives 1, as the ended mark is its source.
  mgr_->state |= kStartUpEnded;
  uintptr_t ended = 0;
  DvbAppStartUpMgr_getValue(14, &ended);
  EXPECT_EQ(ended, 1u);
  EXPECT_EQ(ModuleDvb_getHandle(3), &g_adObject) << "the module hands out the manager's advertisement";

  Recorder::clear();
  sdktest::Capture::clear();
  // The value is 40 plus the kind, so 9 carries 49 and 13 carries 53, and a mixed-up pair would
  // show. Kinds 10 and 11 reach no content and are only logged, with 50 and 51.
  for (int kind = 8; kind <= 14; ++kind) EXPECT_EQ(DvbAppStartUpMgr_dispatch(kind, 40 + kind), 1);
  std::vector<std::string> notified;
  for (const Call &c : Recorder::all())
    if (c.name.find(".notify") != std::string::npos) notified.push_back(c.name);
  // NIT and BAT are registered as well but hear none of these kinds; 8 and 12 find no content
  // under their names.
  EXPECT_EQ(notified, (std::vector<std::string>{"TOT.notify", "AD.notify"}));
  EXPECT_EQ(Recorder::named("TOT.notify").at(0).args, (std::vector<U>{0, 9, 49})) << "TDT and TOT hear with 0";
  EXPECT_EQ(Recorder::named("AD.notify").at(0).args, (std::vector<U>{Ops<3>::self(), 13, 53}));
  EXPECT_TRUE(breakpointWith("get interface fail !!! name = 'TDT' ...\n"));
  EXPECT_TRUE(logged("get interface fail !!! name = 'operator' ...\n"));
  EXPECT_TRUE(logged("[DVBCORE][STARTUPMANAGER] tune status:50, tmms:"));
  EXPECT_TRUE(logged("[DVBCORE][STARTUPMANAGER] search status:51, tmms:"));
}

TEST_F(StartUpMgrTest, DeletionStopsAndReleasesEveryContentButKeepsOneWithoutInstance) {
  add(0, "NIT");
  add(1, "App");
  g_doubles[1].nullInstance = true;
  add(2, "AD");
  mgr_->bootAd = &g_adObject;
  // Finalised in the body and not left to TearDown, so that the calls of the deletion can still be
  // inspected.
  DVBSI_finalize();
  std::vector<std::string> order;
  // Doubles' calls are known by the dot after the label, the advertisement's by their prefix;
  // other recorded shell calls are left out of the order.
  for (const Call &c : Recorder::all())
    if (c.name.find('.') != std::string::npos || c.name.rfind("BootAd", 0) == 0) order.push_back(c.name);
  // The advertisement goes first, then the contents in the order of registration, with stop before
  // exit. App answers a null instance, so it gets neither of the two.
  EXPECT_EQ(order, (std::vector<std::string>{"BootAdDownload_delete", "NIT.getInstance", "NIT.stop", "NIT.exit",
                                             "App.getInstance", "AD.getInstance", "AD.stop", "AD.exit"}));
  EXPECT_EQ(Recorder::named("NIT.stop").at(0).args, (std::vector<U>{Ops<0>::self()}));
  EXPECT_TRUE(breakpointWith("[STARTUP][MGR]: content = 'App' handle is NULL.\n"));
  EXPECT_TRUE(logged("[STARTUP][MGR]: content = 'NIT' is already unregistered...\n"));
  EXPECT_EQ(ModuleDvb_getHandle(9), nullptr);
  // The manager is gone with the module, so the fixture must not keep a pointer to it.
  mgr_ = nullptr;
}

TEST_F(StartUpMgrTest, WithoutAManagerEveryOperationAnswersItsFailure) {
  DVBSI_finalize();
  Recorder::clear();
  uintptr_t out = 0x77;
  EXPECT_EQ(DvbAppStartUpMgr_registerContent("NIT", opsOf(0), 0), -1);
  EXPECT_EQ(DvbAppStartUpMgr_unregisterContent("NIT"), -1);
  EXPECT_EQ(DvbAppStartUpMgr_getInterface("NIT"), nullptr);
  EXPECT_EQ(DvbAppStartUpMgr_taskFinished(1, 0, 0), 0);
  // The answer is still 1 without a manager, yet out keeps 0x77; a caller has to preset out to
  // notice.
  EXPECT_EQ(DvbAppStartUpMgr_getValue(14, &out), 1);
  EXPECT_EQ(out, 0x77u);
  EXPECT_EQ(DvbAppStartUpMgr_dispatch(13, 1), 1);
  EXPECT_EQ(DvbAppStartUpMgr_appendFrequency(0x3140000, 6875, 3), 0);
  EXPECT_EQ(DvbAppStartUpMgr_delete(nullptr), 1);
  // The refused registration and the lookups never reached the double: not even getInstance was
  // called.
  EXPECT_TRUE(Recorder::all().empty());
}

}  // namespace
}  // namespace dvbtest
