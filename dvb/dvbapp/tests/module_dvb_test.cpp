// The DVB message module's tuner relay inside the real DVB shell: the tuner's answers go in as
// the DVB device relays them (dvbcore_relayTunerEvent), cross the shell loop, and the module
// hands them to the SI manager (a recording double, or the real engine), the "STANDBY" table
// (recording) and the pages through the recording "control" table.
#include <gtest/gtest.h>

#include "dvb_si.h"
#include "dvbc_shell_env.h"
#include "mc_transport.h"
#include "module_dvb.h"
#include "module_dvb_env.h"
#include "standby.h"

namespace dvbtest {
namespace {

std::atomic<int32_t> g_searchMode{0};

// The shell tests' SI double, answering SI property 515 (the search mode) from g_searchMode.
int siGet(DvbSiManager *m, int id, void *out) {
  if (id == 515 && out) {
    const int32_t mode = g_searchMode.load();
    std::memcpy(out, &mode, sizeof mode);
    return 0;
  }
  return Doubles::siGet(m, id, out);
}
const DvbcSiNeighbour kSi = [] {
  DvbcSiNeighbour t = Doubles::si;
  t.getProperty = siGet;
  return t;
}();

class RelayTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    g_searchMode = 0;
    ModuleDvb_install();
    StandbyDouble::install();
  }
  void TearDown() override {
    ShellTest::TearDown();
    ModuleDvb_uninstall();
    StandbyDouble::uninstall();
  }
  void startShell() {
    ASSERT_EQ(DVBSI_initialize(), 1);
    ASSERT_NE(ModuleDvb_getInstance(), nullptr);
    ASSERT_EQ(shell()->moduleDvb.handle, ModuleDvb_getInstance());
    ASSERT_EQ(DVBSI_start(), 1);
  }
  // Returns once the shell loop has handled everything posted before (0x900D only answers).
  void settle() { sendToLoop(0x900D, 0, 0); }
  // The SI manager's calls with `code`, without the shell's own tick and notifications.
  static std::vector<Call> siCalls(int code) {
    std::vector<Call> out;
    for (const Call &c : Recorder::named("DvbSiManager_proc"))
      if (c.args[1] == static_cast<U>(code)) out.push_back(c);
    return out;
  }
  static std::vector<std::vector<U>> pageEvents() {
    std::vector<std::vector<U>> out;
    for (const Call &c : Recorder::named("control.post")) out.push_back(c.args);
    return out;
  }
};

struct RelayCase {
  const char *name;
  int event;         // as the transport service hands it to the device
  int32_t searchMode;
  int siMessage;     // what the SI manager gets (with the request id for 1009/1010), 0 for nothing
  int pageEvent;
  int standbyFlag;   // -1: slot 14 not called
  bool keysReleased;
};

constexpr RelayCase kCases[] = {
    {"locked", MC_TSPT_MSG_TUNER_LOCK_SUCCESS, 0, 1009, 8001, 1, false},
    {"locked in a search", MC_TSPT_MSG_TUNER_LOCK_SUCCESS, 1, 1009, 8001, 1, false},
    {"failed", MC_TSPT_MSG_TUNER_LOCK_FAILED, 0, 1010, 8002, 0, false},
    {"failed in a manual search", MC_TSPT_MSG_TUNER_LOCK_FAILED, 2, 1010, 8002, 0, true},
    {"failed in an automatic search", MC_TSPT_MSG_TUNER_LOCK_FAILED, 1, 1010, 8002, 0, false},
    {"regained", MC_TSPT_MSG_TUNER_SIGNAL_REGAINED, 0, 1118, 5550, -1, false},
    {"regained in a search", MC_TSPT_MSG_TUNER_SIGNAL_REGAINED, 1, 0, 5550, -1, false},
    {"lost", MC_TSPT_MSG_TUNER_SIGNAL_LOST, 0, 0, 5551, -1, false},
};

TEST_F(RelayTest, EachTunerAnswerReachesTheSiManagerThePagesAndTheStandbyTable) {
  dvbcore_setSiNeighbour(&kSi);
  startShell();
  for (const RelayCase &c : kCases) {
    SCOPED_TRACE(c.name);
    g_searchMode = c.searchMode;
    Recorder::clear();
    sdktest::Capture::clear();
    constexpr U kRequest = 0x2A7;
    ASSERT_EQ(dvbcore_relayTunerEvent(c.event, 0, kRequest), 1);
    ASSERT_TRUE(Recorder::waitFor("control.post"));
    settle();
    EXPECT_EQ(pageEvents(), (std::vector<std::vector<U>>{{DVBSI_PAGE_EVENT, static_cast<U>(c.pageEvent), 0}}));
    for (int code : {1009, 1010, 1118}) {
      const auto calls = siCalls(code);
      if (code != c.siMessage) {
        EXPECT_TRUE(calls.empty()) << code;
        continue;
      }
      ASSERT_EQ(calls.size(), 1u) << code;
      const U parameter = code == 1118 ? 0 : kRequest;
      EXPECT_EQ(calls[0].args[2], parameter);
      EXPECT_EQ(calls[0].args[3], 0u);
      EXPECT_TRUE(calls[0].locked) << "the SI manager is called under the dvbcore lock";
    }
    const auto standby = Recorder::named("STANDBY.14");
    if (c.standbyFlag < 0) {
      EXPECT_TRUE(standby.empty());
    } else {
      ASSERT_EQ(standby.size(), 1u);
      EXPECT_EQ(standby[0].args[0], static_cast<U>(c.standbyFlag));
    }
    EXPECT_EQ(logged("dvbcore_restrain_key value:0\n"), c.keysReleased);
  }
}

// A DVB message the SI manager sends through the shell reaches the module's row; a code
// without a row answers -1 with its log.
TEST_F(RelayTest, MessagesThroughTheShellReachTheirRowsAndUnknownCodesAnswerMinusOne) {
  startShell();
  ModuleDvb *me = ModuleDvb_getInstance();
  ASSERT_TRUE(Recorder::waitFor("DvbDevice_onTimer", 3));
  EXPECT_EQ(dvbsi_ioctrl(shell(), 1058, 0), 0);
  ASSERT_TRUE(Recorder::waitFor("control.post"));
  EXPECT_EQ(pageEvents(), (std::vector<std::vector<U>>{{DVBSI_PAGE_EVENT, 8040, 0}}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tavrixtvDVB(me, 256, 8010, 0), -1);
    EXPECT_EQ(tavrixtvDVB(me, 256, 1085, 0), 0) << "a play request without its record does nothing";
  }
  EXPECT_EQ(countLogged("[RAZEVA][DVBMESSAGE][DVB/MESSAGE] unhandled message value=8010!!! \n"), 3);
  EXPECT_EQ(tavrixtvDVB(nullptr, 256, 8001, 5), 0) << "a null instance is refused";
  EXPECT_TRUE(siCalls(1009).empty());
}

// The shell loop's tick reaches the user database's timer on every tick, under the dvbcore
// lock, with the manager the core keeps and the module's busy bit (clear: no start-up run).
TEST_F(RelayTest, EveryTickDrivesTheUserDatabaseTimerUnderTheDvbcoreLock) {
  startShell();
  ASSERT_TRUE(Recorder::waitFor("DvbUserManager_procEvent", 3));
  const auto *users = static_cast<DvbUserManager *const *>(DVBSI_getHandle(26));
  ASSERT_NE(users, nullptr);
  for (const Call &c : Recorder::named("DvbUserManager_procEvent")) {
    EXPECT_EQ(c.args[0], reinterpret_cast<U>(*users));
    EXPECT_EQ(c.args[1], 0u);  // type 0: the timer
    EXPECT_EQ(c.args[4], 1u);  // under the dvbcore lock
  }
  // Busy while the start-up run, begun by the shell's start, has not reached its end (8 s).
  EXPECT_EQ(Recorder::named("DvbUserManager_procEvent").front().args[3], 1u);
  EXPECT_GE(Recorder::named("DvbUserManager_procEvent").size(), 3u);
}

// With the real SI engine: the lock of the recorded tune request moves the engine to locked; an
// answer with a stale id still reaches the pages, but the engine keeps waiting for its own.
TEST_F(RelayTest, TheRealSiEngineTakesOnlyTheAnswerToItsOwnRequest) {
  dvbcore_setSiNeighbour(nullptr);
  startShell();
  DvbSiManager *si = shell()->siManager;
  ASSERT_NE(si, nullptr);
  dvbcore_lock();
  si->tuneRequestId = 7;
  si->flags &= ~static_cast<uint32_t>(DVBSI_FLAG_TUNE_STATE);  // tuning
  si->tuneTime = static_cast<uint64_t>(sdk_time_getMs());
  dvbcore_unlock();
  Recorder::clear();
  ASSERT_EQ(dvbcore_relayTunerEvent(MC_TSPT_MSG_TUNER_LOCK_SUCCESS, 0, 6), 1);
  ASSERT_TRUE(Recorder::waitFor("control.post"));
  settle();
  dvbcore_lock();
  EXPECT_EQ(si->flags & DVBSI_FLAG_TUNE_STATE, static_cast<uint32_t>(DVBSI_TUNING));
  dvbcore_unlock();
  EXPECT_TRUE(logged("don't match the recording id"));
  ASSERT_EQ(dvbcore_relayTunerEvent(MC_TSPT_MSG_TUNER_LOCK_SUCCESS, 0, 7), 1);
  ASSERT_TRUE(Recorder::waitFor("control.post", 2));
  settle();
  dvbcore_lock();
  EXPECT_EQ(si->flags & DVBSI_FLAG_TUNE_STATE, static_cast<uint32_t>(DVBSI_LOCKED));
  dvbcore_unlock();
  EXPECT_EQ(pageEvents(), (std::vector<std::vector<U>>{{DVBSI_PAGE_EVENT, 8001, 0}, {DVBSI_PAGE_EVENT, 8001, 0}}));
}

// The shell's finalise deletes the record and empties its entry.
TEST_F(RelayTest, FinaliseDeletesTheRecord) {
  startShell();
  EXPECT_EQ(DVBSI_finalize(), 1);
  EXPECT_EQ(ModuleDvb_getInstance(), nullptr);
  DvbShellModule entry{};
  EXPECT_EQ(ModuleDvb_create(nullptr), 0);
  EXPECT_EQ(ModuleDvb_destroy(&entry), 0) << "an empty entry is left alone";
}

}  // namespace
}  // namespace dvbtest
