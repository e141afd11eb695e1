// The search and tune front of the DVB shell with recording doubles behind the SI seam: how a
// page's search request becomes the SI engine's search (modes, fallbacks to the main delivery,
// the lists it empties, bad input), the stop and the tune the loop runs, the "dvbcore" slots,
// the search-state readers and the skip of the current delivery.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "configure.h"
#include "dvbc_search.h"
#include "dvbsi_parts.h"
#include "dvbc_shell_env.h"

namespace dvbtest {
namespace {

using SlotFn = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
// Casts the table entry to a function of six machine words and passes zero for the unused ones, so
// one helper serves slots that take none, one or two arguments. Pointers go in through w().
uintptr_t callSlot(int slot, uintptr_t a = 0, uintptr_t b = 0) {
  return reinterpret_cast<SlotFn>(DvbCoreInterface[slot])(a, b, 0, 0, 0, 0);
}

// Folds the recorded property writes into a map from property to value, skipping args[0], the
// manager's handle. The order is lost and a property written twice keeps its last value, so clear
// the recorder before the step under test.
std::map<U, U> siSets() {
  std::map<U, U> out;
  for (const Call &c : Recorder::named("DvbSiManager_setProperty")) out[c.args[1]] = c.args[2];
  return out;
}

// Builds a request whose zero fields mean "not given", which is what makes the search fill in
// defaults. Frequencies and symbol rates are plain decimal here; the search hands them on with the
// same digits read as hex, so 2590000 arrives as 0x2590000.
DVBDelSys cable(int32_t frequency, int32_t symbolRate = 0, uint8_t modulation = 0, uint8_t type = DVB_DELSYS_CABLE) {
  DVBDelSys d{};
  d.type = type;
  d.frequency = frequency;
  d.symbol_rate = symbolRate;
  d.modulation = modulation;
  return d;
}

// Builds the configuration before the shell and takes both down in reverse. The shell loop is not
// started here: a test that posts requests has to call DVBSI_start first.
class SearchFront : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Configure_initialize();
    ASSERT_EQ(DVBSI_initialize(), 1);
    // Drops the calls made while building, so that a test sees just what its own steps caused.
    Recorder::clear();
  }
  void TearDown() override {
    DVBSI_finalize();
    Configure_finalize();
    ShellTest::TearDown();
  }
  // Writes into the shared configuration, so the code stays in force for later searches until it
  // is set again.
  static void setOperator(int code) { Configure_getData()->system->operatorId = code; }
  // Runs the search on the test's own thread with the dvbcore lock held, as the shell loop does.
  // The checks that the engine was called under the lock rely on this.
  static int start(const DVBDelSys &d, int mode, const void *extra = nullptr) {
    dvbcore_lock();
    const int result = DVBSI_startSearch(&d, mode, extra);
    dvbcore_unlock();
    return result;
  }
};

// What one search request made of the SI engine's search: its mode, the core delivery's
// frequency, symbol rate and modulation, the hidden flag, and the user database's start.
struct Expected {
  int state;
  uint32_t frequency, symbolRate;
  // A public value, converted with DVBDelSys_modulationToCore before it is compared; -1 stands for
  // a core modulation of plain 0.
  int publicModulation;
  int hidden;
  // The last argument of the user database's control call: the start frequency, 0 where the search
  // has no single start, or -1 for a manual search without a frequency.
  intptr_t prepare;
};

TEST_F(SearchFront, SearchRequestsBecomeTheSiEnginesSearch) {
  // Read as four little-endian 32-bit words 1, 2, 3, 4. Modes 1 and 2 put the first two into
  // properties 601 and 602; mode 8 puts words 3, 2 and 4 into 622, 623 and 624.
  const uint8_t extra[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
  struct Row {
    const char *name;
    int operatorCode;
    // What a missing field becomes depends on the mode: an automatic search with frequency 0
    // starts at the main 0x2590000, while a manual one keeps 0.
    DVBDelSys delivery;
    // The high bits are flags on top of the mode: 0x2001 is search 1 plus property 594, and 0x1002
    // is search 2 with the hidden argument set to 1.
    int mode;
    const uint8_t *extra;
    int result;
    // Empty when neither the engine nor the user database may be called. That is not the same as a
    // failure: mode 9 starts nothing here and still returns 1.
    std::optional<Expected> search;
    std::map<U, U> properties;
    // The list steps in call order. A manual search at a known stream removes that stream's
    // services, but operator 3 turns the same request into search 1, which empties the whole
    // service list.
    std::vector<std::string> lists;
  } rows[] = {
      {"manual without frequency", 16, cable(0), 2, nullptr, 1,
       Expected{2, 0, 0x68750, 3, 0, -1}, {}, {"dvbsi_emptyDeliveryLists"}},
      {"manual without modulation", 16, cable(3060000, 68750), 2, nullptr, 1,
       Expected{2, 0x3060000, 0x68750, 3, 0, 0x3060000}, {}, {"dvbsi_emptyDeliveryLists", "dvbsi_removeTsServices"}},
      {"manual without modulation, operator 3", 3, cable(3060000, 68750), 2, nullptr, 1,
       Expected{1, 0x3060000, 0x68750, 0, 0, 0},
       {{559, 0x3060000}, {560, 0x68750}, {561, 0}},
       {"dvbsi_emptyDeliveryLists", "dvbsi_emptyServiceList"}},
      {"BCT", 16, cable(2590000), 9, nullptr, 1, std::nullopt, {}, {}},
      {"mode 5", 16, cable(2590000), 5, nullptr, 0, std::nullopt, {}, {}},
      {"mode 0", 16, cable(2590000), 0, nullptr, 0, std::nullopt, {}, {}},
      {"mode 7", 16, cable(2590000), 7, nullptr, 0, std::nullopt, {}, {}},
      {"mode 10", 16, cable(2590000), 10, nullptr, 0, std::nullopt, {}, {}},
      {"auto from the main delivery, property 594", 16, cable(0), 0x2001, nullptr, 1,
       Expected{1, 0x2590000, 0x68750, 3, 0, 0x2590000},
       {{559, 0x2590000}, {560, 0x68750}, {561, 3}, {594, 1}},
       {"dvbsi_emptyDeliveryLists", "dvbsi_emptyServiceList"}},
      {"hidden manual", 16, cable(2670000, 68750, 3), 0x1002, nullptr, 1,
       Expected{2, 0x2670000, 0x68750, 3, 1, 0x2670000}, {}, {"dvbsi_emptyDeliveryLists"}},
      {"full band", 16, cable(2670000, 68750, 3), 3, nullptr, 1, Expected{3, 0, 0, -1, 0, 0}, {},
       {"dvbsi_emptyDeliveryLists", "dvbsi_emptyServiceList"}},
      {"nine digits fall back to the main frequency", 16, cable(123456789, 68750, 3), 1, nullptr, 1,
       Expected{1, 0x2590000, 0x68750, 3, 0, 0x2590000},
       {{559, 0x2590000}, {560, 0x68750}, {561, 3}},
       {"dvbsi_emptyDeliveryLists", "dvbsi_emptyServiceList"}},
      {"unknown type takes the network type", 16, cable(2670000, 68750, 5, 7), 1, nullptr, 1,
       Expected{1, 0x2670000, 0x68750, 5, 0, 0x2670000},
       {{559, 0x2670000}, {560, 0x68750}, {561, DVBDelSys_modulationToCore(5)}},
       {"dvbsi_emptyDeliveryLists", "dvbsi_emptyServiceList"}},
      {"auto with an extra record", 16, cable(2750000, 68750, 3), 1, extra, 1,
       Expected{1, 0x2750000, 0x68750, 3, 0, 0x2750000}, {{601, 1}, {602, 2}},
       {"dvbsi_emptyDeliveryLists", "dvbsi_emptyServiceList"}},
      {"manual with an extra record is the engine's mode 0", 16, cable(2750000, 68750, 3), 2, extra, 1,
       Expected{0, 0x2750000, 0x68750, 3, 0, 0x2750000}, {{601, 1}, {602, 2}}, {"dvbsi_emptyDeliveryLists"}},
      {"quick with bouquet criteria", 16, cable(0), 8, extra, 1, Expected{8, 0x2590000, 0x68750, 3, 0, 0},
       {{622, 3}, {623, 2}, {624, 4}}, {"dvbsi_emptyDeliveryLists"}},
      {"table search without a BAT delivery", 16, cable(2670000), 4, nullptr, 1, Expected{4, 0, 0x68750, 3, 0, 0},
       {{571, 1}}, {}},
  };
  // Makes 0x3060000 a known stream with the ids 0x10 and 0x20. The other frequencies in the table
  // stay unknown, so their manual searches remove no services.
  siKnownTs()[0x3060000] = {0x10, 0x20};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Recorder::clear();
    setOperator(r.operatorCode);
    EXPECT_EQ(start(r.delivery, r.mode, r.extra), r.result);
    const auto searches = Recorder::named("DvbSiManager_startSearch");
    EXPECT_EQ(siSets(), r.properties);
    std::vector<std::string> lists;
    for (const std::string &name : Recorder::names())
      if (name.rfind("dvbsi_", 0) == 0) lists.push_back(name);
    EXPECT_EQ(lists, r.lists);
    const auto prepared = Recorder::named("DvbUserManager_invokeCtrl");
    if (!r.search) {
      EXPECT_TRUE(searches.empty());
      EXPECT_TRUE(prepared.empty());
      continue;
    }
    ASSERT_EQ(searches.size(), 1u);
    const Expected &e = *r.search;
    const uint8_t coreMod = e.publicModulation < 0 ? 0 : DVBDelSys_modulationToCore(e.publicModulation);
    // In order: manager handle, mode, frequency, symbol rate, core modulation, delivery type,
    // hidden flag. The full band search sends zeros even though its request names 2670000, and its
    // delivery type is 0 as well.
    EXPECT_EQ(searches[0].args, (std::vector<U>{0x51, static_cast<U>(e.state), e.frequency, e.symbolRate, coreMod,
                                                e.state == 3 ? 0u : DVB_DELIVERY_CABLE, static_cast<U>(e.hidden)}));
    EXPECT_TRUE(searches[0].locked);
    // The table search is the one mode here that starts the engine without asking the user
    // database first.
    if (e.state == 4) {
      EXPECT_TRUE(prepared.empty());
    } else {
      ASSERT_EQ(prepared.size(), 1u);
      EXPECT_EQ(prepared[0].args, (std::vector<U>{0x05E, 16, static_cast<U>(e.prepare)}));
    }
  }
  EXPECT_EQ(Recorder::named("dvbsi_removeTsServices").size(), 0u);  // cleared per row
  // The last row removes no services, so the known-stream search is run once more to look at the
  // ids it passes on.
  Recorder::clear();
  setOperator(16);
  start(cable(3060000, 68750), 2);
  ASSERT_EQ(Recorder::named("dvbsi_removeTsServices").size(), 1u);
  EXPECT_EQ(Recorder::named("dvbsi_removeTsServices")[0].args, (std::vector<U>{0x10, 0x20}));
  EXPECT_TRUE(logged("[Search] manual search vfreq = 0 \n"));
}

TEST_F(SearchFront, TheUserDatabaseDecidesWhenPresentAndIsSkippedWhenAbsent) {
  // A zero answer from the user database refuses the search. It has to be asked before the lists
  // are emptied, or a refused search would still lose the stored deliveries.
  userCtrlResult() = 0;
  EXPECT_EQ(start(cable(2590000, 68750, 3), 1), 0);
  EXPECT_TRUE(Recorder::named("DvbSiManager_startSearch").empty());
  EXPECT_TRUE(Recorder::named("dvbsi_emptyDeliveryLists").empty());
  // Without the database's control entry the search goes on.
  static const DvbcUserDbNeighbour withoutControl = {};
  // The table has no entries at all and stays installed until the end of the test. It is static,
  // so it still exists when TearDown finalises the shell.
  dvbcore_setUserDbNeighbour(&withoutControl);
  EXPECT_EQ(start(cable(2590000, 68750, 3), 1), 1);
  EXPECT_EQ(Recorder::named("DvbSiManager_startSearch").size(), 1u);
  EXPECT_TRUE(logged("[DVB][GLUE] DvbUserManager_invokeCtrl absent\n"));
  EXPECT_EQ(start(cable(2590000), 1, nullptr), 1);
  EXPECT_EQ(DVBSI_startSearch(nullptr, 1, nullptr), 0);
}

TEST_F(SearchFront, ASearchPostedByAPageRunsOnTheLoopWithItsExtraCopied) {
  ASSERT_EQ(DVBSI_start(), 1);
  uint8_t extra[16] = {};
  // The low byte of the second 32-bit word, which a search of mode 1 writes to property 602.
  extra[4] = 9;
  DVBDelSys d = cable(2670000, 68750, 3);
  ASSERT_EQ(DVBSI_postSearch(&d, 1, extra), 1);
  // The caller's records may change once the call returned.
  extra[4] = 0;
  d.frequency = 0;
  // Message 0x900D does nothing by itself. The send returns once the loop has handled it, and by
  // then the search posted earlier has run.
  sendToLoop(0x900D, 0, 0);
  const auto searches = Recorder::named("DvbSiManager_startSearch");
  ASSERT_EQ(searches.size(), 1u);
  // Had the loop read the caller's record after it was changed, frequency 0 would have fallen back
  // to the main 0x2590000.
  EXPECT_EQ(searches[0].args[2], 0x2670000u);
  EXPECT_EQ(siSets().at(602), 9u);
}

TEST_F(SearchFront, TheSearchSlotsComeAndGoWithTheShell) {
  for (const int slot : {38, 70, 71}) EXPECT_EQ(dvbcore_lateSlotFilled(slot), 1) << slot;
  // The loop does not run yet: nothing can be posted.
  EXPECT_EQ(callSlot(71), 0u);
  // TearDown finalises again after this; a second finalise just returns 0.
  DVBSI_finalize();
  for (const int slot : {38, 70, 71}) EXPECT_EQ(dvbcore_lateSlotFilled(slot), 0) << slot;
}

TEST_F(SearchFront, AStopThroughItsSlotEndsTheSearchOnTheLoop) {
  ASSERT_EQ(DVBSI_start(), 1);
  EXPECT_EQ(callSlot(71), 1u);
  ASSERT_TRUE(Recorder::waitFor("DvbSiManager_ioctl"));
  // The wait above ends when the ioctl is recorded, which can be in the middle of the stop. This
  // message makes sure the handler has finished before the properties are compared.
  sendToLoop(0x900D, 0, 0);
  EXPECT_EQ(siSets(), (std::map<U, U>{{515, 0}, {536, 0}, {541, 0}, {634, 0}}));
  const auto ioctls = Recorder::named("DvbSiManager_ioctl");
  ASSERT_EQ(ioctls.size(), 1u);
  EXPECT_EQ(ioctls[0].args, (std::vector<U>{0x51, 1040, 0}));
  EXPECT_TRUE(ioctls[0].locked);
  EXPECT_TRUE(logged("stop search!-------\n"));
}

TEST_F(SearchFront, TwoTunesBeforeTheLoopRunsOnlyTheSecondTunes) {
  ASSERT_EQ(DVBSI_start(), 1);
  DVBDelSys first = cable(2590000, 68750, 3), second = cable(2670000, 68750, 3);
  int32_t ids[2] = {};
  dvbcore_getShellLoop(ids);
  // The gate must be closed before the data operation is posted. The loop then stays inside that
  // operation, and both tunes are pending before either can run.
  Gate::close();
  ASSERT_NE(McEvent_post(ids[0], ids[1], 0x9005, 0, 0), 0);
  ASSERT_TRUE(Recorder::waitFor("vDVBSI_DATA_SAVE"));
  EXPECT_EQ(callSlot(38, w(&first)), 1u);
  EXPECT_EQ(DVBSI_tune(&second, nullptr), 1);
  // Neither a delivery nor a service: refused, the pending tune stays.
  EXPECT_EQ(callSlot(38), 0u);
  Gate::open();
  sendToLoop(0x900D, 0, 0);
  const auto tunes = Recorder::named("DvbSiManager_tune");
  ASSERT_EQ(tunes.size(), 1u);
  // The tuner gets the frequency as the plain decimal of the request, unlike a search, which
  // passes the hex digits 0x2670000.
  EXPECT_EQ(tunes[0].args, (std::vector<U>{0x51, 0, 0, 0, 2670000}));
  EXPECT_TRUE(tunes[0].locked);
}

// Calls the tune directly on the test's thread. The last argument of judgeTune tells the two ways
// apart: 0 when the ids came from a delivery's known stream, 1 when the caller named the service.
TEST_F(SearchFront, ATuneJudgesAKnownStreamOutsideASearchAndTunesDuringOne) {
  siKnownTs()[0x2590000] = {0x10, 0x20};
  const DVBDelSys known = cable(2590000, 68750, 3), other = cable(2670000, 68750, 3);
  EXPECT_EQ(dvbsi_doTune(&known, nullptr), 1);
  ASSERT_EQ(Recorder::named("judgeTune").size(), 1u);
  EXPECT_EQ(Recorder::named("judgeTune")[0].args, (std::vector<U>{0x51, 0x10, 0x20, 0, 0}));
  EXPECT_EQ(dvbsi_doTune(&other, nullptr), 1);
  EXPECT_EQ(Recorder::named("DvbSiManager_tune").size(), 1u);
  EXPECT_TRUE(siSets().empty());
  // During a search the tune goes to the tuner and its answer is not the search's.
  Recorder::clear();
  // A non-zero search mode in property 515 is what counts as a running search. The known stream is
  // then tuned rather than judged, and property 549 is set to 1.
  siValues()[515] = 1;
  EXPECT_EQ(dvbsi_doTune(&known, nullptr), 1);
  EXPECT_TRUE(Recorder::named("judgeTune").empty());
  EXPECT_EQ(Recorder::named("DvbSiManager_tune").size(), 1u);
  EXPECT_EQ(siSets(), (std::map<U, U>{{549, 1}}));
  const uint16_t service[3] = {7, 8, 9};
  EXPECT_EQ(dvbsi_doTune(nullptr, service), 1);
  EXPECT_EQ(Recorder::named("judgeTune").back().args, (std::vector<U>{0x51, 7, 8, 9, 1}));
  EXPECT_EQ(dvbsi_doTune(nullptr, nullptr), 0);
}

// Property 515 holds the mode and 625 the ticks. Search 1 with kind 8 is busy at 40 ticks but not
// at 39; modes 2 and 3, and kind 9, are not busy even at 80.
TEST_F(SearchFront, SearchModeAndBusyFollowTheSiEngine) {
  struct Row {
    int32_t mode, ticks;
    int kind;
    int busy;
  } rows[] = {
      {1, 40, 8, 1}, {8, 99, 13, 1}, {1, 40, 4097, 1}, {1, 39, 8, 0},
      {2, 80, 8, 0}, {1, 80, 9, 0},  {3, 80, 13, 0},
  };
  for (const Row &r : rows) {
    siValues()[515] = static_cast<U>(r.mode);
    siValues()[625] = static_cast<U>(r.ticks);
    EXPECT_EQ(DVBSI_checkSearchBusy(r.kind), r.busy) << r.mode << "/" << r.ticks << "/" << r.kind;
    EXPECT_EQ(callSlot(70, static_cast<U>(r.kind)), static_cast<U>(r.busy));
  }
  for (const auto &[mode, answer] : std::vector<std::pair<int32_t, int>>{{0, 0}, {8, 8}, {9, 0}, {-1, 0}, {4, 4}}) {
    // The cast through uint32_t stores -1 as 0xFFFFFFFF without widening its sign, so the reader
    // must treat the low 32 bits as a signed mode and answer 0.
    siValues()[515] = static_cast<U>(static_cast<uint32_t>(mode));
    EXPECT_EQ(DVBSI_getSearchMode(), answer) << mode;
  }
}

// The function returns 0 whether it skips or not, so its effects have to be read from the recorded
// calls and properties.
TEST_F(SearchFront, SkippingTheCurrentDelivery) {
  // Outside an automatic search nothing changes.
  siValues()[515] = 2;
  EXPECT_EQ(DVBSI_skipCurrentDelivery(0), 0);
  EXPECT_TRUE(Recorder::named("DvbTSManager_setSkip").empty());
  EXPECT_TRUE(Recorder::named("resetTsData").empty());

  // The TS being tuned is skipped.
  siValues()[515] = 1;
  // Property 537 carries a pointer, and the frequency is read from the start of what it points to,
  // so a bare word is enough. Static storage keeps the address valid after the test body.
  static uint32_t nextTs = 0x2670000;
  siValues()[537] = w(&nextTs);
  EXPECT_EQ(DVBSI_skipCurrentDelivery(0), 0);
  EXPECT_EQ(Recorder::named("DvbTSManager_setSkip").at(0).args[0], w(&nextTs));
  EXPECT_EQ(Recorder::named("resetTsData").at(0).args[1], 0x2670000u);
  EXPECT_TRUE(siSets().empty());

  // Without one, the current TS; tune next only when it is not on the main frequency.
  static uint32_t currentTs = 0x2750000;
  static DeliverySystem current{};
  siValues()[537] = 0;
  siValues()[502] = w(&currentTs);
  siValues()[503] = w(&current);
  // Up to 10000 away from the main frequency still counts as the main one: 0x2590000 + 10000
  // leaves property 535 alone, and one more sets it.
  for (const auto &[frequency, next] : std::vector<std::pair<uint32_t, bool>>{
           {0x2750000, true}, {0x2590000 + 10000, false}, {0x2590000 + 10001, true}, {0x2590000, false}}) {
    Recorder::clear();
    current.frequency = frequency;
    EXPECT_EQ(DVBSI_skipCurrentDelivery(0), 0);
    EXPECT_EQ(Recorder::named("DvbTSManager_setSkip").size(), 1u);
    // The reset uses the frequency of the delivery in property 503, not that of the TS in 502,
    // which stays at 0x2750000 in all four cases.
    EXPECT_EQ(Recorder::named("resetTsData").at(0).args[1], frequency);
    EXPECT_EQ(siSets().count(535), next ? 1u : 0u) << std::hex << frequency;
  }
  EXPECT_TRUE(logged("The skiped frequency is mainfrequency!!!!!!\n"));
}

TEST_F(SearchFront, TheServiceTypeFilterKeepsAtMost32Types) {
  std::vector<int> types(40);
  for (int i = 0; i < 40; ++i) types[i] = i + 1;
  EXPECT_EQ(DVBSI_setServiceTypeFilter(40, types.data()), 1);
  EXPECT_EQ(shell()->serviceTypeCount, 32);
  // A negative count empties the filter and the null array is not read. With the filter empty, the
  // check below accepts even a null argument.
  EXPECT_EQ(DVBSI_setServiceTypeFilter(-3, nullptr), 1);
  EXPECT_EQ(shell()->serviceTypeCount, 0);
  EXPECT_EQ(DVBSI_checkServiceType(nullptr), 1);
}

}  // namespace
}  // namespace dvbtest

namespace dvbtest {
namespace {

// Pages post searches, stops and tunes from four threads while the shell loop runs the real
// SI engine's searches (no tuner in this test: the tunes are refused and the walks wait).
TEST_F(ShellTest, PagesPostingSearchesStopsAndTunesFromFourThreadsWhileASearchRuns) {
  Configure_initialize();
  // Both tables must be removed before DVBSI_initialize, which then builds the real SI engine
  // instead of using the recording one.
  dvbcore_setSiNeighbour(nullptr);
  dvbsi_setPartsNeighbour(nullptr);
  ASSERT_EQ(DVBSI_initialize(), 1);
  ASSERT_NE(dvbsi_siManager(), nullptr);
  ASSERT_EQ(DVBSI_start(), 1);
  DVBDelSys first = cable(2590000, 68750, 3);
  ASSERT_EQ(DVBSI_postSearch(&first, 1, nullptr), 1);
  // Makes sure the first search has been taken before the threads start, so their requests meet a
  // search under way.
  sendToLoop(0x900D, 0, 0);
  std::vector<std::thread> pages;
  for (int t = 0; t < 4; ++t)
    pages.emplace_back([t] {
      const uint16_t service[3] = {8, 601, 1};
      for (int i = 0; i < 100; ++i) {
        DVBDelSys d = cable(2590000 + 80000 * ((t + i) % 3), 68750, 3);
        // In any one round the four threads take four different branches, and adding i moves each
        // thread through all of them. The test looks for a crash or a hang, so the single results
        // are not checked.
        switch ((t + i) % 4) {
          case 0: DVBSI_postSearch(&d, 1 + i % 3, nullptr); break;
          case 1: DVBSI_stopSearch(); break;
          case 2: DVBSI_tune(&d, nullptr); break;
          default: DVBSI_tune(nullptr, service); break;
        }
        // These readers run on the page threads while the loop changes the same search state.
        DVBSI_getSearchMode();
        DVBSI_checkSearchBusy(8);
      }
    });
  for (auto &p : pages) p.join();
  sendToLoop(0x900D, 0, 0);
  DVBSI_stop();
  EXPECT_EQ(DVBSI_finalize(), 1);
  Configure_finalize();
}

}  // namespace
}  // namespace dvbtest
