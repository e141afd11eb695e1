// The DVB message module's handler row by row: every DVB message and pass-through code goes
// into tavrixtvDVB of the module the real DVB shell made, with the shell tests' SI double, a
// recording "control" table (pages, URL opens, carousel file updates), a recording "STANDBY"
// table, and recording doubles of the play manager, the application manager's control entry,
// the loader and the monitor manager. Each case lists the calls and page events in order.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "avmgr_types.h"
#include "configure.h"
#include "dvb_si.h"
#include "dvbc_shell_env.h"
#include "dvbsi_parts.h"
#include "module_dvb.h"
#include "module_dvb_neighbours.h"
#include "module_dvb_services.h"
#include "module_dvb_env.h"

namespace dvbtest {
namespace {

// ---- Recording neighbours ----

std::string g_playerUrl;
// A play manager that does nothing but append its calls to the Recorder, where seen() later reads
// them in order. The handle from create() is a bare token, 0x9A7, that is compared and printed but
// must not be dereferenced.
struct PlayerDouble {
  static void *create() { return reinterpret_cast<void *>(0x9A7); }
  static int destroy(void *m) {
    Recorder::add("player.delete", {w(m)});
    return 1;
  }
  // The last parameter is left out of the record: the timer test hands over the address of a local
  // variable, which has no fixed value to compare with.
  static int procEvent(void *m, int kind, U p1, U) {
    Recorder::add("player.procEvent", {w(m), static_cast<U>(kind), p1});
    return 0;
  }
  // The service id comes first and the frequency second, the reverse of playSelectAV below and of
  // the g_vod record.
  static int playAV(uint16_t sid, uint32_t frequency) {
    Recorder::add("player.playAV", {sid, frequency});
    return 1;
  }
  // Audio comes before video in both the PID and the ECM pair, so an expected string lists 0x101
  // (audio) before 0x100 (video).
  static int playSelectAV(uint32_t frequency, uint16_t sid, uint16_t audio, uint16_t video, uint16_t audioEcm,
                          uint16_t videoEcm, uint16_t emm, uint16_t pcr) {
    Recorder::add("player.playSelectAV", {frequency, sid, audio, video, audioEcm, videoEcm, emm, pcr});
    return 1;
  }
  static int stopAV(int force) {
    Recorder::add("player.stopAV", {static_cast<U>(force)});
    return 1;
  }
  // The request's transport, ids, PIDs, types, audio mode and first CA entries.
  static int openServicePlay(const DVBServicePlay *p) {
    // The order of these eighteen values is the order in which the play request test's opened()
    // writes its expected text; a change here needs the same change there. Of the PID and CA
    // arrays only the first entry is recorded.
    Recorder::add("player.openServicePlay",
                  {p->transportType, p->frequency, p->symbolRate, p->qam, p->originalNetworkId, p->transportStreamId,
                   p->serviceId, p->videoPid, p->audioPid, p->pcrPid, p->audioType, p->videoType, p->audioMode,
                   p->emmPids[0], p->ecmPids[0], p->ecmCaSysIDs[0], p->audioEcmPids[0], p->videoEcmPids[0]});
    return 1;
  }
  static int setStatus(int kind, U value) {
    Recorder::add("player.setStatus", {static_cast<U>(kind), value});
    return 1;
  }
  // The Recorder holds integers, so the text is kept beside it in g_playerUrl, copied so that it
  // can be compared after the call has returned.
  static int checkURL(const char *url) {
    g_playerUrl = url;
    Recorder::add("player.checkURL", {});
    return 1;
  }
  static int ocChanged(U value) {
    Recorder::add("player.OCChanged", {value});
    return 1;
  }
};
// The null entries are operations without a recording double. A function added here shows up in
// the expectations without further work, as long as it records under a name starting with
// "player.", because seen() passes that prefix.
const DvbcPlayerNeighbour kPlayer = {.create = PlayerDouble::create,
                                      .destroy = PlayerDouble::destroy,
                                      .procEvent = PlayerDouble::procEvent,
                                      .open = nullptr,
                                      .quickChannel = nullptr,
                                      .playAV = PlayerDouble::playAV,
                                      .playSelectAV = PlayerDouble::playSelectAV,
                                      .playSelectAudio = nullptr,
                                      .stopAV = PlayerDouble::stopAV,
                                      .getStatus = nullptr,
                                      .setStatus = PlayerDouble::setStatus,
                                      .checkURL = PlayerDouble::checkURL,
                                      .OCChanged = PlayerDouble::ocChanged,
                                      .ctrl = nullptr,
                                      .openServicePlay = PlayerDouble::openServicePlay,
                                      .playBackgroundAudio = nullptr,
                                      .enableAV = nullptr,
                                      .playMosaicAV = nullptr};

// The application manager's shell entries with a recording URL history.
std::string g_historyUrl;
// As with checkURL, the Recorder keeps the fact of the call and its place in the order, and
// g_historyUrl keeps the text.
int setHistoryUrl(const char *url) {
  g_historyUrl = url;
  Recorder::add("engine.setHistoryUrl", {});
  return 1;
}
// Starts from the shell tests' application manager double and replaces one entry, so the shell
// finds its usual doubles in the rest of the table.
const DvbcAppMgrNeighbour kAppMgr = [] {
  DvbcAppMgrNeighbour t = Doubles::appMgr;
  t.setHistoryUrl = setHistoryUrl;
  return t;
}();

// Reached through the parts table's appMgrIoctrl entry. The command is what tells the rows apart:
// 0x1e for a changed application file, 0x1d for a carousel version, 0x1f for a carousel directory.
int engineOp(int command, U value) {
  Recorder::add("engine.op", {static_cast<U>(command), value});
  return 0;
}
// The loader setter of the SI parts table. The loader tests further down put setters with the same
// record name into late slot 67, so "loader.set" in an expectation can come from either path.
int loaderSet(void *loader, int kind, U value) {
  Recorder::add("loader.set", {w(loader), static_cast<U>(kind), value});
  return 0;
}
// Answers an address one above the base, so that the two can be told apart in the record: the EIT
// base 0x590 gives 0x591, which is what the store-emptying call must receive.
void *eitData(void *base) { return static_cast<uint8_t *>(base) + 1; }
int eitInvalidate(void *data) {
  Recorder::add("eit.invalidateAll", {w(data)});
  return 0;
}
// Recorded with the base itself, 0x590, and not with the data address eitData derives from it.
int eitBaseSet(void *base, int id, U value) {
  Recorder::add("eit.baseSet", {w(base), static_cast<U>(id), value});
  return 0;
}
// Has the six-word form of a late slot, of which the first two words carry meaning here. With the
// values SetUp gives to 631 and 632 it records channels(0x631,0x7).
U channelList(U list, U count, U, U, U, U) {
  Recorder::add("channels", {list, count});
  return 0;
}
// The value initialisation leaves the entries not assigned here null, so the table offers exactly
// these five functions.
const DvbSiPartsNeighbour kParts = [] {
  DvbSiPartsNeighbour t{};
  t.eitGetData = eitData;
  t.eitInvalidateAll = eitInvalidate;
  t.eitBaseSetProperty = eitBaseSet;
  t.appMgrIoctrl = engineOp;
  t.loaderSetProperty = loaderSet;
  return t;
}();

// The third argument is not recorded; the rows check the command alone, such as 0x4 for a manual
// upgrade.
int monitorIoctl(void *m, int command, void *) {
  Recorder::add("monitor.ioctl", {w(m), static_cast<U>(command)});
  return 0;
}
const DvbcMonitorNeighbour kMonitor = {Doubles::monitorPost, monitorIoctl};

// The path is ignored, so a row shows that the update was announced but not for which file.
int ocFileUpdate(const char *) {
  Recorder::add("control.ocFileUpdate", {});
  return 1;
}

// A recording "Dazuvuriv" table: slot 1 the time zone, slot 4 the UTC clock.
U setZone(U zone) {
  Recorder::add("clock.zone", {zone});
  return 0;
}
U setUtc(uint16_t year, uint16_t month, uint16_t day, uint8_t hour, uint8_t minute, uint8_t second) {
  Recorder::add("clock.utc", {year, month, day, hour, minute, second});
  return 0;
}
// The position in the array is the slot number, so the null entries must stay to keep the two
// functions at 1 and 4.
void *g_clock[5] = {nullptr, reinterpret_cast<void *>(&setZone), nullptr, nullptr, reinterpret_cast<void *>(&setUtc)};

// ---- Fixture ----

class MessageTest : public ShellTest {
 protected:
  // The order matters: the configuration, the registered tables, the installed module and the
  // neighbours are in place before DVBSI_initialize starts the shell, and the module instance is
  // fetched after it. The SI double's values come last, since they are read when a message is
  // handled.
  void SetUp() override {
    ShellTest::SetUp();
    Configure_initialize();
    // The "control" table is shared by the shell tests, so this slot is filled for the test and
    // set back to null in TearDown.
    ControlDouble::table[18] = reinterpret_cast<void *>(&ocFileUpdate);
    SdkModule clock{};
    clock.table = g_clock;
    ASSERT_EQ(sdk_registerModule("Dazuvuriv", &clock), 1);
    StandbyDouble::install();
    ModuleDvb_install();
    dvbcore_setPlayerNeighbour(&kPlayer);
    dvbcore_setAppMgrNeighbour(&kAppMgr);
    dvbcore_setMonitorNeighbour(&kMonitor);
    dvbsi_setPartsNeighbour(&kParts);
    ASSERT_EQ(DVBSI_initialize(), 1);
    me_ = ModuleDvb_getInstance();
    ASSERT_NE(me_, nullptr);
    // The values handed out as handles repeat their property number in hex digits, so that an
    // expected string shows where an argument came from: loader.set(0x604,...) was given property
    // 604. They are tokens, not addresses of objects.
    siValues()[604] = 0x604;  // the loader
    siValues()[590] = 0x590;  // the EIT base
    siValues()[543] = 0x3140000;  // the manual search's frequency
    siValues()[631] = 0x631;  // the channel list and its count
    siValues()[632] = 7;
    // Late slot 28 is the channel list call; the finished searches that rebuild the list reach the
    // recorder through it.
    dvbcore_setLateSlot(28, channelList);
  }
  // The shell goes down first, while the tables and neighbours it was started with are still
  // there. The configuration goes last, after the base fixture's own clean-up.
  void TearDown() override {
    DVBSI_finalize();
    dvbsi_setPartsNeighbour(nullptr);
    dvbcore_setPlayerNeighbour(nullptr);
    dvbcore_setLateSlot(28, nullptr);
    ControlDouble::table[18] = nullptr;
    sdk_unregisterModule("Dazuvuriv");
    StandbyDouble::uninstall();
    ModuleDvb_uninstall();
    ShellTest::TearDown();
    Configure_finalize();
  }
  // The shell loop does not run in these tests: nothing reads the configuration meanwhile.
  static void setOperator(int32_t op) { Configure_getData()->system->operatorId = op; }
  // What the neighbours saw, in order: "page(code,parameter)" for page events, "name(args)"
  // for the other calls; `p2` stands for the parameter the case passed.
  static std::vector<std::string> seen(U p2) {
    // Turns the record into one line per call. Names outside the lists below are dropped without a
    // trace, so a new double has to be let through here before a test can expect its calls, or
    // notice that one was made too often.
    std::vector<std::string> out;
    for (const Call &c : Recorder::all()) {
      std::vector<U> args = c.args;
      std::string name = c.name;
      if (name == "control.post") {
        name = "page";
        // Drops the first argument, the constant that marks the post as a page event, and leaves
        // the code and its parameter: 1008 with 5 reads page(0x1f54,0x5).
        args.erase(args.begin());
      } else if (name == "DvbSiManager_proc" || name == "judgeTune" || name == "DvbSiManager_tune" ||
                 name == "DvbSiManager_setProperty" || name == "DvbUserManager_invokeCtrl") {
        if (name == "DvbUserManager_invokeCtrl") name = "user";
        if (name == "DvbSiManager_proc") name = "si";
        // Drops the manager's handle, whose value says nothing about the message.
        args.erase(args.begin());
      } else if (name.rfind("player.", 0) != 0 && name.rfind("engine.", 0) != 0 &&
                 name.rfind("loader.", 0) != 0 && name.rfind("monitor.", 0) != 0 &&
                 name.rfind("STANDBY.", 0) != 0 && name != "DvbMonitorMgr_postMessage" &&
                 name.rfind("clock.", 0) != 0 && name != "DvbSiManager_tune" && name.rfind("eit.", 0) != 0 &&
                 name != "channels" && name != "DvbUserManager_invokeCtrl" &&
                 name != "DvbSiManager_setProperty" &&
                 name.rfind("control.", 0) != 0) {
        continue;
      }
      std::string text = name + "(";
      for (size_t i = 0; i < args.size(); ++i) {
        char buffer[32];
        // A parameter above 0xFFFFFF is taken for an address, which changes from run to run, and
        // is printed as "p2". Smaller ones stay numbers, so a parameter of 5 reads 0x5. In the
        // branch below, %#lx prints zero as plain "0", which is why the expectations hold 0 and
        // not 0x0.
        if (p2 > 0xFFFFFF && args[i] == p2)
          std::snprintf(buffer, sizeof buffer, "p2");
        else
          std::snprintf(buffer, sizeof buffer, "%#lx", static_cast<unsigned long>(args[i]));
        text += (i ? "," : "") + std::string(buffer);
      }
      out.push_back(text + ")");
    }
    return out;
  }
  ModuleDvb *me_ = nullptr;
};

using Seen = std::vector<std::string>;

// These records are globals because the static case table keeps their addresses as integers, so
// they have to outlive it.
char g_url[] = "dvb://1.2.3.4/a.htm";
char g_dapx[] = "/app/x.DAPX";
char g_page[] = "/pages/news.HTM";
// The fourth value is the one passed on: the fetch-complete row expects the record's address and
// 0x9 in the call to the SI manager.
uint16_t g_fetch[4] = {1, 2, 3, 9};
// The path must not exist, as the row and the log test both rely on the open failing; the failure
// is then posted to the pages as 0x20a8 with 0.
const char *g_font[3] = {"/no/such/font.ttf", "GB2312", nullptr};
// Frequency first, then the service id 12, which the VOD row expects the other way round as
// playAV(0xc,0x3140000).
uint32_t g_vod[2] = {0x03140000, 12};

// Message parameters are integers of type U, so addresses travel through them as numbers.
U ptr(const void *p) { return reinterpret_cast<U>(p); }

// One message and everything it may cause: `expected` is the complete list of visible calls, so an
// extra call fails the row as much as a missing one. `result` is the handler's answer, -1 for
// codes it does not take and for 1026.
struct MessageCase {
  const char *name;
  U code;
  U p2;
  int32_t op;
  Seen expected;
  int result;
  int keys;  // the value the keys were restrained with, -1: not touched
};

// The rows spell page codes in hex while the messages are decimal: 1037 under operator 0 posts
// 0x1f69, which is 8041. The table is a function static, built on first use and then shared.
const std::vector<MessageCase> &messageCases() {
  // Several parameters are packed words. 1035 with 0x00010203 has a non-zero upper half and posts
  // the present/following event 0x1fae with the lower half 0x203; with 0x00000203 the upper half
  // is zero and the schedule event 0x1fa4 goes out. 1100 with 0x00080259 splits into the network
  // 0x8 and the transport stream 0x259.
  static const std::vector<MessageCase> cases = {
      {"accepted without action", 1002, 5, 0, {}, 0, -1},
      {"TS switched", 1009, 5, 0, {}, 0, -1},
      {"fetch complete", 1004, ptr(g_fetch), 0, {"si(0x3ec,p2,0x9)", "STANDBY.13()"}, 0, -1},
      {"fetch complete without record", 1004, 0, 0, {}, 0, -1},
      {"open URL now", 1006, ptr(g_url), 0, {"page(0x2,0)"}, 0, -1},
      {"connection down", 1007, 1, 0, {}, 0, -1},
      {"PSI ready", 1008, 5, 0, {"page(0x1f54,0x5)"}, 0, -1},
      {"carousel directory", 1017, 7, 0, {"si(0x3f9,0x7,0)", "engine.op(0x1f,0x7)"}, 0, -1},
      {"carousel file missing", 1026, ptr(g_url), 0, {}, -1, -1},
      {"carousel file failed", 1027, ptr(g_url), 0, {}, 0, -1},
      {"AIT ready", 1028, 3, 0, {"page(0x1f86,0x3)"}, 0, -1},
      {"application ready", 1030, 0x65, 0, {"page(0x1f88,0x65)"}, 0, -1},
      {"EIT p/f ready", 1035, 0x00010203, 0, {"page(0x1fae,0x203)"}, 0, -1},
      {"EIT schedule ready", 1035, 0x00000203, 0, {"page(0x1fa4,0x203)"}, 0, -1},
      {"new EIT events", 1036, 0xFF000004, 0, {}, 0, -1},
      {"NIT changed", 1037, 1, 0, {"page(0x1f69,0)"}, 0, -1},
      {"NIT unchanged", 1037, 0, 0, {}, 0, -1},
      {"NIT changed, operator 58, 2", 1037, 2, 58, {"page(0x1f69,0x2)"}, 0, -1},
      {"NIT changed, operator 58, 3", 1037, 3, 58, {"page(0x201c,0x1)"}, 0, -1},
      {"NIT changed, operator 58, 4", 1037, 4, 58, {"page(0x201c,0x2)"}, 0, -1},
      {"NIT changed, operator 58, 5", 1037, 5, 58, {}, 0, -1},
      {"restrain keys", 1040, 1, 0, {}, 0, 1},
      {"carousel application file", 1043, ptr(g_dapx), 0, {"engine.op(0x1e,p2)", "control.ocFileUpdate()"}, 0, -1},
      {"carousel page file", 1043, ptr(g_page), 0, {"control.ocFileUpdate()"}, 0, -1},
      {"module version", 1044, 0x00050006, 0, {}, 0, -1},
      {"font that does not open", 1045, ptr(g_font), 0, {"page(0x20a8,0)"}, 0, -1},
      {"OC all downloaded", 1048, 0, 0, {}, 0, -1},
      {"search started", 1051, 0, 0, {"STANDBY.15(0x1)"}, 0, -1},
      {"all NVOD p/f", 1053, 4, 0, {"page(0x1fc2,0)"}, 0, -1},
      {"next TS", 1055, 9, 0, {"page(0x1f40,0x9)"}, 0, -1},
      {"EIT schedule time-out", 1056, 0x10005, 0, {"page(0x1fa5,0x5)"}, 0, -1},
      {"NIT ready", 1058, 3, 0, {"page(0x1f68,0)"}, 0, -1},
      {"programme search finished", 1059, 3, 0, {"page(0x1fba,0)"}, 0, -1},
      {"TDT time-out", 1060, 3, 0, {"page(0x1f91,0)"}, 0, -1},
      {"new URL", 1062, ptr(g_url), 0, {"control.openUri(p2)"}, 0, -1},
      {"service carousel changed", 1063, 4, 0, {"player.OCChanged(0x4)"}, 0, -1},
      {"1066", 1066, 4, 0, {"page(0x20a9,0)"}, 0, -1},
      {"PAT time-out", 1067, 4, 0, {"page(0x1f72,0)"}, 0, -1},
      {"EIT search finished (no EPG)", 1068, 4, 0, {"page(0x1fb8,0)"}, 0, -1},
      {"EIT search started", 1069, 4, 0, {"page(0x1fb9,0)"}, 0, -1},
      {"port hook", 1070, 0x10002, 0, {}, 0, -1},
      {"refresh events", 1071, 0x10007, 0, {"page(0x1fa7,0x7)"}, 0, -1},
      {"all NVOD schedules", 1072, 4, 0, {"page(0x1fc3,0)"}, 0, -1},
      {"multi-service EIT", 1073, 5, 0, {"page(0x1fcc,0x5)"}, 0, -1},
      {"VOD data finished", 1074, 3, 0, {"si(0x432,0x3,0)"}, 0, -1},
      {"boot finished", 1075, 3, 0, {}, 0, -1},
      {"play for VOD", 1077, ptr(g_vod), 0, {"player.playAV(0xc,0x3140000)"}, 0, -1},
      {"new mail", 1078, 8, 0, {"page(0x1753,0x8)"}, 0, -1},
      {"manual upgrade", 1079, 1, 0, {"monitor.ioctl(0x3071,0x4)", "page(0x20bd,0)"}, 0, 0},
      {"manual upgrade, operator 60", 1079, 1, 60,
       {"monitor.ioctl(0x3071,0x4)", "page(0x38a5,0)", "page(0x20bd,0)"}, 0, 0},
      {"upgrade notice 2, operator 60", 1079, 2, 60, {"page(0x20bc,0)", "page(0x38a4,0)"}, 0, 0},
      {"upgrade notice 3", 1079, 3, 0, {}, 0, 0},
      {"upgrade keys", 1079, 0xABCD, 0, {}, 0, 0},
      {"upgrade error", 1079, 9, 0, {}, 0, 0},
      {"carousel version", 1080, 5, 0, {"engine.op(0x1d,0x5)"}, 0, -1},
      {"carousel version to SI", 1082, 5, 0, {"si(0x43a,0x5,0)", "engine.op(0x1d,0x5)"}, 0, -1},
      {"re-pop module", 1083, 0x10002, 0, {}, 0, -1},
      {"stop AV", 1086, 0, 0, {"player.stopAV(0x1)"}, 0, -1},
      {"window position without a window", 1087, ptr(g_fetch), 0, {}, 0, -1},
      {"assignment table", 1088, 3, 0, {"page(0x1f56,0x3)"}, 0, -1},
      {"start-up service", 1090, 0x65, 0, {}, 0, -1},
      {"V20 PSI", 1091, 0, 0, {}, 0, -1},
      {"judge tune", 1100, 0x00080259, 0, {"judgeTune(0x8,0x259,0,0)"}, 0, -1},
      {"EMM upgrade", 1105, 7, 0, {"loader.set(0x604,0x14,0x7)"}, 0, -1},
      {"upgrade mode", 1106, 4, 0, {"page(0x20c4,0x4)"}, 0, -1},
      {"CA message", 1119, 4, 0, {}, 0, -1},
      {"no such message", 1010, 4, 0, {}, -1, -1},
      {"below the messages", 1001, 4, 0, {}, -1, -1},
      {"no such code", 9999, 4, 0, {}, -1, -1},
      {"smart card", 5300, 4, 0, {"page(0x14b4,0)"}, 0, -1},
      {"smart card out", 5301, 4, 0, {"page(0x14b5,0)"}, 0, -1},
      {"OC download start", 8023, 4, 0, {"page(0x1f57,0)"}, 0, -1},
      {"NIT not found", 8042, 4, 0, {"page(0x1f6a,0)"}, 0, -1},
      {"p/f of a service", 8111, 0x10009, 0, {"page(0x1faf,0x9)"}, 0, -1},
      {"no upgrade information", 8385, 4, 0, {"page(0x20c1,0)"}, 0, 0},
      {"monitors", 8389, 4, 0, {"DvbMonitorMgr_postMessage(0x3071,0x100,0x9,0,0)"}, 0, -1},
      {"data download finished", 8610, 6, 0, {"si(0x21a2,0x6,0)", "page(0x21a2,0x6)"}, 0, -1},
  };
  return cases;
}

TEST_F(MessageTest, EachDvbMessageAndPassThroughCodeDoesWhatItsRowSays) {
  for (const MessageCase &c : messageCases()) {
    SCOPED_TRACE(c.name);
    setOperator(c.op);
    // The record and the captured log are emptied for every row, otherwise a key or error line
    // from an earlier row would satisfy or spoil the checks below.
    Recorder::clear();
    sdktest::Capture::clear();
    EXPECT_EQ(tavrixtvDVB(me_, 256, c.code, c.p2), c.result);
    EXPECT_EQ(seen(c.p2), c.expected);
    // The pair of checks covers three states: keys 0 expects the line for 0 and no line for 1,
    // keys 1 the reverse, and -1 expects neither.
    EXPECT_EQ(logged("dvbcore_restrain_key value:0\n"), c.keys == 0);
    EXPECT_EQ(logged("dvbcore_restrain_key value:1\n"), c.keys == 1);
    char unhandled[96];
    std::snprintf(unhandled, sizeof unhandled, "[RAZEVA][DVBMESSAGE][DVB/MESSAGE] unhandled message value=%d!!! \n",
                  static_cast<int>(c.code));
    // A result of -1 normally comes with this line. 1026 is the exception: it is a known message
    // that answers -1 by itself, so the line must be absent.
    EXPECT_EQ(logged(unhandled), c.result == -1 && c.code != 1026);
  }
}

// While the stock viewer is active, changed carousel files whose names hold ".dat" or
// "/update.xml" (any case) go to the viewer; page files still go to the pages; without the
// seam, or with the viewer inactive, every file goes to the pages as before.
int g_stockActive = 0;
// Filled by the handler as "class,code,name", so one string compares all three arguments, for
// example "32,49,/stock/Update.XML".
std::vector<std::string> g_stockNames;
TEST_F(MessageTest, ChangedCarouselFilesReachTheStockViewerWhileItIsActive) {
  // The handlers are plain function pointers, which a lambda converts to only without captures;
  // that is why the active flag and the list of names are globals.
  ModuleDvb_setStockHandlers([] { return g_stockActive; },
                             [](int messageClass, int code, const char *name) {
                               g_stockNames.push_back(std::to_string(messageClass) + "," + std::to_string(code) + "," + name);
                             });
  struct Case {
    int active;
    const char *name;
    Seen expected;
    const char *stock;
  } cases[] = {
      {1, "/HQOUTPUT/HQ/sh0.DAT", {}, "32,49,/HQOUTPUT/HQ/sh0.DAT"},
      {1, "/stock/Update.XML", {}, "32,49,/stock/Update.XML"},
      {1, "/pages/news.HTM", {"page(0x31,p2)", "control.ocFileUpdate()"}, nullptr},
      {1, "/other/readme.txt", {}, nullptr},
      {0, "/HQOUTPUT/HQ/sh0.dat", {"control.ocFileUpdate()"}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_stockActive = c.active;
    g_stockNames.clear();
    Recorder::clear();
    std::string name = c.name;
    // The name is a local copy that lives through the call and whose address is the message
    // parameter; the same address goes to seen() so that it prints as "p2".
    EXPECT_EQ(tavrixtvDVB(me_, 256, 1043, ptr(name.data())), 0);
    // While the viewer is active a page file also posts 0x31, the same code 49 the viewer gets,
    // next to the carousel update. The page file row of messageCases(), which runs without
    // handlers, has the update alone.
    EXPECT_EQ(seen(ptr(name.data())), c.expected);
    // A null `stock` means that the viewer must not have been called, as for the text file, which
    // reaches neither side.
    EXPECT_EQ(g_stockNames, c.stock ? std::vector<std::string>{c.stock} : std::vector<std::string>{});
  }
  ModuleDvb_setStockHandlers(nullptr, nullptr);
  // The flag stays at 1 on purpose: with the handlers removed, an active viewer must not hear of
  // the file any more.
  g_stockActive = 1;
  g_stockNames.clear();
  std::string name = "/HQOUTPUT/HQ/sh0.dat";
  tavrixtvDVB(me_, 256, 1043, ptr(name.data()));
  EXPECT_TRUE(g_stockNames.empty());
}

// The codes other modules pass through reach the pages unchanged (with their parameter, or 0).
TEST_F(MessageTest, ForwardedCodesReachThePagesUnchanged) {
  // The flag says whether the parameter travels along; 8170, 8175 and 8176 are posted with 0
  // although 0x77 was passed in.
  std::vector<std::pair<U, bool>> codes = {{5902, true}, {6001, true}, {6002, true}, {6003, true}, {6050, true},
                                           {6051, true}, {8043, true}, {8071, true}, {8132, true}, {8282, true},
                                           {8306, true}, {8307, true}, {8313, true}, {8355, true}, {8390, true},
                                           {8391, true}, {8501, true}, {8502, true}, {8170, false}, {8175, false},
                                           {8176, false}};
  for (U code = 8510; code <= 8522; ++code) codes.emplace_back(code, true);
  for (const auto &[code, withParameter] : codes) {
    SCOPED_TRACE(code);
    Recorder::clear();
    EXPECT_EQ(tavrixtvDVB(me_, 256, code, 0x77), 0);
    // Built in the format seen() uses, so 5902 gives page(0x170e,0x77). The parameter 0x77 is
    // small enough to be printed as a number and not as "p2".
    char expected[48];
    std::snprintf(expected, sizeof expected, "page(%#lx,%s)", static_cast<unsigned long>(code),
                  withParameter ? "0x77" : "0");
    EXPECT_EQ(seen(0x77), Seen{expected});
  }
}

// 1046 hands out the module's large-file callback with the module as its instance.
TEST_F(MessageTest, TheLargeFileRequestGetsTheModuleAndItsCallback) {
  // The request is an in-out record: the handler overwrites both members. The instance starts at
  // 0x77 so that a member left untouched cannot pass for the module.
  struct {
    void *instance;
    ModuleDvbLargeFileProc callback;
  } request{reinterpret_cast<void *>(0x77), nullptr};
  EXPECT_EQ(tavrixtvDVB(me_, 256, 1046, ptr(&request)), 0);
  EXPECT_EQ(request.instance, me_);
  EXPECT_EQ(request.callback, &tavrix_large_file_proc);
  EXPECT_EQ(tavrixtvDVB(me_, 256, 1046, 0), 0);
}

// Slot 36 answers -1 while the NIT names no loader transport stream.
TEST_F(MessageTest, TheLoaderStreamWithoutALoaderTransportStreamIsMinusOne) {
  EXPECT_EQ(ModuleDvb_getLoaderStream(), -1);
  const auto slot = reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[36]);
  // The slot answers an unsigned word; the cast back to a signed one of the same width turns all
  // bits set into -1.
  EXPECT_EQ(static_cast<intptr_t>(slot(0, 0, 0, 0, 0, 0)), -1);
}

// The queries write their answer through the pointer, and a null pointer is left alone.
TEST_F(MessageTest, QueriesAnswerThroughTheirPointer) {
  struct Query {
    U code;
    int32_t op;
    int32_t answer;
  };
  // The -2 of 1034 is not compared: its answer is checked against configuration item 76, read at
  // that moment. For 1041 the operator decides, with 1 for operator 2 and 6 for operator 30.
  for (const Query &q : {Query{1034, 0, -2}, Query{1041, 2, 1}, Query{1041, 30, 6}, Query{1042, 0, 0},
                         Query{1047, 0, 0x100000}}) {
    SCOPED_TRACE(q.code);
    setOperator(q.op);
    // A start value that is none of the answers, so that the 0 expected from 1042 proves a write
    // and not an untouched variable.
    int32_t value = 0x5A5A;
    EXPECT_EQ(tavrixtvDVB(me_, 256, q.code, ptr(&value)), 0);
    if (q.code == 1034) {
      int32_t item = 0;
      ASSERT_EQ(Configure_getValue(Configure_getApi(), 76, &item), 0);
      EXPECT_EQ(value, item);
    } else {
      EXPECT_EQ(value, q.answer);
    }
    EXPECT_EQ(tavrixtvDVB(me_, 256, q.code, 0), 0) << "a null pointer is left alone";
  }
}

// The error lines of the messages that need a parameter, and the font's open failure.
TEST_F(MessageTest, MissingParametersLogTheirErrorLine) {
  EXPECT_EQ(tavrixtvDVB(me_, 256, 1044, 0), 0);
  EXPECT_TRUE(logged("[RAZEVA][DVBMESSAGE][DVB_MESSAGE_MODULE_VERSION_CHANGED] error\n"));
  EXPECT_EQ(tavrixtvDVB(me_, 256, 1083, 0), 0);
  EXPECT_TRUE(logged("[RAZEVA][DVBMESSAGE][DVB_MESSAGE_RE_POP_MODULE] error\n"));
  EXPECT_EQ(tavrixtvDVB(me_, 256, 1045, ptr(g_font)), 0);
  EXPECT_TRUE(logged("[RAZEVA][DVBMESSAGE][DOWNLOAD FONT] failed to open '/no/such/font.ttf'?! \n"));
  // The code is logged in decimal, so the parameter 0x77 appears as 119.
  EXPECT_EQ(tavrixtvDVB(me_, 256, 1079, 0x77), 0);
  EXPECT_TRUE(logged("[RAZEVA][DVBMESSAGE][StartUp] Upgrade Error!!  error code = 119 \n"));
  // The captured text grows over the calls, so it is emptied to make the missing line below a
  // statement about this call alone.
  sdktest::Capture::clear();
  EXPECT_EQ(tavrixtvDVB(me_, 256, 1079, 0xABCD), 0);
  EXPECT_FALSE(logged("Send a event to notify upgrade")) << "0xABCD only releases the keys";
}

// The broadcast time sets the box clock; its offset, when there is one, becomes the clock's
// time zone and configuration item 16. Outside the start-up run no 8080 is sent.
TEST_F(MessageTest, TheBroadcastTimeSetsTheClockAndItsOffset) {
  // Mirrors the layout the message carries: every field starts on a 4-byte boundary, with the
  // padding spelled out. Hour is at byte 12, minute at 16, second at 20 and the offset at 24, and
  // the handler reads the record through a bare address, so the members must not be moved.
  struct TimeRecord {
    uint16_t year, pad0, month, pad1, day, pad2;
    uint8_t hour, pad3[3], minute, pad4[3], second, pad5[3];
    uint32_t offset;
  };
  // Starts item 16 at 0, so that the 3600 found below can come from the message alone.
  ASSERT_EQ(Configure_setValue(Configure_getApi(), 16, 0), 0);
  TimeRecord t{2026, 0, 12, 0, 28, 0, 8, {}, 30, {}, 5, {}, 3600};
  Recorder::clear();
  EXPECT_EQ(tavrixtvDVB(me_, 256, 1012, ptr(&t)), 0);
  // The clock is set before the zone; 3600 shows up as 0xe10.
  EXPECT_EQ(seen(0), (Seen{"clock.utc(0x7ea,0xc,0x1c,0x8,0x1e,0x5)", "clock.zone(0xe10)"}));
  int32_t item = 0;
  ASSERT_EQ(Configure_getValue(Configure_getApi(), 16, &item), 0);
  EXPECT_EQ(item, 3600);
  // This value stands for "no offset": the clock is still set, but the zone call is left out and
  // item 16 keeps the 3600 of the first message.
  t.offset = 0x80000000u;
  // A different second tells this clock call from the first one in the expected text.
  t.second = 6;
  Recorder::clear();
  EXPECT_EQ(tavrixtvDVB(me_, 256, 1012, ptr(&t)), 0);
  EXPECT_EQ(seen(0), Seen{"clock.utc(0x7ea,0xc,0x1c,0x8,0x1e,0x6)"}) << "no offset";
  ASSERT_EQ(Configure_getValue(Configure_getApi(), 16, &item), 0);
  EXPECT_EQ(item, 3600) << "item 16 untouched";
  Recorder::clear();
  EXPECT_EQ(tavrixtvDVB(me_, 256, 1012, 0), 0);
  EXPECT_EQ(seen(0), Seen{});
}

// The browser's page notices: 5975 drops the play manager's wait unless the play page opens,
// 5974 lets the play manager check the page under operators 54, 44 and 16 and gives the page
// to the application manager's URL history under every operator, unless no page is known.
TEST_F(MessageTest, BrowserNoticesReachThePlayManagerAndTheUrlHistory) {
  struct Notice {
    U code;
    const char *url;
    int32_t op;
    Seen expected;
  };
  // The play page is recognised in any letter case, and then nothing is called. Under operator 54,
  // 44 or 16 the play manager checks the page before the history hears of it; under operator 30
  // the history alone does. An empty URL stands for no known page, and the code 5976 does nothing.
  const Notice notices[] = {
      {5975, "ui://play.html", 0, {}},
      {5975, "UI://Play.HTML", 0, {}},
      {5975, "ui://menu.html", 0, {"player.setStatus(0,0)"}},
      {5974, "ui://menu.html", 54, {"player.checkURL()", "engine.setHistoryUrl()"}},
      {5974, "ui://menu.html", 44, {"player.checkURL()", "engine.setHistoryUrl()"}},
      {5974, "dvb://8.259.102.a/app/index.htm", 16, {"player.checkURL()", "engine.setHistoryUrl()"}},
      {5974, "ui://menu.html", 30, {"engine.setHistoryUrl()"}},
      {5974, "", 30, {}},
      {5976, "ui://menu.html", 54, {}},
  };
  for (const Notice &n : notices) {
    SCOPED_TRACE(std::to_string(n.code) + " " + n.url + " " + std::to_string(n.op));
    setOperator(n.op);
    // The notice carries no URL of its own; the module asks the "control" table for the main
    // frame's page, which this double answers.
    ControlDouble::mainFrameUrl = n.url;
    g_playerUrl.clear();
    g_historyUrl.clear();
    Recorder::clear();
    // Browser notices arrive with kind 0x8006, not with the 256 of the DVB messages.
    EXPECT_EQ(tavrixtvDVB(me_, 0x8006, n.code, 0), 0);
    EXPECT_EQ(seen(0), n.expected);
    // Two expected calls mean that the play manager was asked as well as the history, so its copy
    // of the text is compared too.
    if (n.expected.size() == 2) { EXPECT_EQ(g_playerUrl, n.url); }
    if (!n.expected.empty() && n.code == 5974) { EXPECT_EQ(g_historyUrl, n.url); }
  }
  // A URL that does not fit the module's 256-byte buffer is not fetched: the history does not
  // hear of it.
  ControlDouble::mainFrameUrl = "ui://" + std::string(300, 'a');
  // Operator 30 passes a fitting URL to the history, as the row above shows, so the empty record
  // here is due to the length of 305 characters.
  setOperator(30);
  Recorder::clear();
  EXPECT_EQ(tavrixtvDVB(me_, 0x8006, 5974, 0), 0);
  EXPECT_EQ(seen(0), Seen{});
}

// A carousel index page holds back the broadcast's URL changes for 20 s; other pages do not.
TEST_F(MessageTest, AnIndexPageHoldsBackNewUrls) {
  // One function both reads and sets: a null URL with 0 answers the stored time, a URL with 1
  // stores the present time if it names an index page. A setting call answers 0 in either case, so
  // a second, reading call is needed to see what happened.
  EXPECT_EQ(ModuleDvb_indexPageTime(nullptr, 0), 0u);
  EXPECT_EQ(ModuleDvb_indexPageTime("dvb://1.2.3.4/a.htm", 1), 0u);
  EXPECT_EQ(ModuleDvb_indexPageTime(nullptr, 0), 0u) << "not an index page";
  EXPECT_EQ(ModuleDvb_indexPageTime("dvb:/", 1), 0u);
  EXPECT_EQ(ModuleDvb_indexPageTime(nullptr, 0), 0u) << "too short";
  Recorder::clear();
  EXPECT_EQ(tavrixtvDVB(me_, 256, 1062, ptr(g_url)), 0);
  EXPECT_EQ(seen(ptr(g_url)), Seen{"control.openUri(p2)"}) << "no index page yet";
  // Taken before the index page is reported, which makes it a lower bound for the stored time
  // without fixing an exact value.
  const auto before = static_cast<uint64_t>(sdk_time_getMs());
  EXPECT_EQ(ModuleDvb_indexPageTime("dvb://1.2.3.4/INDEX.HTM", 1), 0u);
  EXPECT_GE(ModuleDvb_indexPageTime(nullptr, 0), before);
  Recorder::clear();
  sdktest::Capture::clear();
  // Runs on the real clock and relies on the few calls since the index page taking less than the
  // 20 s. The change is then dropped with a log line and the URL is not opened.
  EXPECT_EQ(tavrixtvDVB(me_, 256, 1062, ptr(g_url)), 0);
  EXPECT_EQ(seen(ptr(g_url)), Seen{});
  EXPECT_TRUE(logged("[RAZEVA][DVBMESSAGE] but igore this change.....\n"));
}

// Other kinds answer 0 and do nothing; the timer bookkeeping reaches the play manager.
TEST_F(MessageTest, TimerBookkeepingReachesThePlayManager) {
  uint64_t deadline = 1000;
  Recorder::clear();
  // Kind 1 is the timer bookkeeping and 2 its code; both reach the play manager's procEvent
  // unchanged, behind its handle 0x9a7.
  EXPECT_EQ(tavrixtvDVB(me_, 1, 2, ptr(&deadline)), 0);
  EXPECT_EQ(seen(0), Seen{"player.procEvent(0x9a7,0x1,0x2)"});
  Recorder::clear();
  EXPECT_EQ(tavrixtvDVB(me_, 7, 2, 0), 0);
  EXPECT_EQ(seen(0), Seen{});
}

// A finished search: each result's calls and page events, then the common tail (the user
// manager's property, "STANDBY" slot 15, the monitors, the EIT base, and for most results the
// EPG store emptied).
TEST_F(MessageTest, EachSearchResultEndsTheSearchItsWay) {
  // STANDBY.15(0) is the counterpart of the STANDBY.15(0x1) that a started search (1051) sends.
  // The long run of f digits is -1 as a 64-bit word.
  const Seen tail = {"STANDBY.15(0)", "DvbMonitorMgr_postMessage(0x3071,0x100,0x6,0xffffffffffffffff,0)",
                     "eit.baseSet(0x590,0x2,0x1)"};
  // The address is 0x591 because the module first asks for the data of the EIT base 0x590, and
  // eitData answers one above it.
  const Seen emptied = {"eit.invalidateAll(0x591)"};
  struct Result {
    U result;
    Seen calls;
    bool epgEmptied;
  };
  // Results 16 and 17 are the two ends of a loader search and differ in the parameter of page
  // event 0x20c2, 1 for an upgrade stream found and 0 for none. 77 stands for a number with no
  // branch of its own; it still goes through the common tail.
  const Result results[] = {
      {1, {"user(0xb,0x1)", "page(0x1f4a,0)", "channels(0x631,0x7)"}, true},
      {2, {"page(0x1f4b,0)"}, true},
      {3, {"user(0xb,0x4)", "channels(0x631,0x7)", "page(0x1f4a,0)"}, true},
      {4, {"page(0x1f4b,0)"}, true},
      {5, {"user(0xb,0x2)"}, true},
      {6, {"user(0xb,0x4)"}, true},
      {7, {"user(0xb,0x3)", "user(0xd,0xff)"}, true},
      {8, {"user(0x10,0)"}, false},
      {11, {"engine.op(0x1c,0x1)"}, true},
      {12, {"engine.op(0x1c,0)"}, false},
      {13, {}, false},
      {14, {"page(0x1f4a,0)", "user(0xb,0x5)"}, true},
      {15, {"page(0x1f4b,0)"}, false},
      {16, {"page(0x20c2,0x1)"}, false},
      {17, {"page(0x20c2,0)"}, false},
      {18, {"page(0x1f4a,0)", "user(0xb,0x8)"}, false},
      {19, {"page(0x1f4b,0)"}, false},
      {20, {"user(0xb,0x3)", "user(0xd,0xff)", "page(0x1f4a,0x1)"}, true},
      {77, {}, false},
  };
  for (const Result &r : results) {
    SCOPED_TRACE(r.result);
    Recorder::clear();
    sdktest::Capture::clear();
    EXPECT_EQ(tavrixtvDVB(me_, 256, 1052, r.result), 0);
    Seen expected = r.calls;
    // The order is part of the check: the result's own calls, then the tail, and the store emptied
    // last.
    expected.insert(expected.end(), tail.begin(), tail.end());
    if (r.epgEmptied) expected.insert(expected.end(), emptied.begin(), emptied.end());
    EXPECT_EQ(seen(0), expected);
    // 13 and 77 both take the default branch, which logs this line and then goes on to the tail
    // like the others.
    EXPECT_EQ(logged("[RAZEVA][DVBMESSAGE][ModuleDvb_procEvent]ggd jinto defalut\n"), r.result == 13 || r.result == 77);
  }
}

// The scalar value commands: what DVB/SET stores, DVB/GET answers, through the module or the
// null module alike; slot 56 of the "dvbcore" table is DVB/GET.
TEST_F(MessageTest, ValueCommandsStoreAndAnswer) {
  struct Value {
    int command;
    U value;
    uint32_t answer;
  };
  const auto slot56 = reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[56]);
  // 24, 25 and 28 are flags that answer 1 for any non-zero value given here, so 7, 3 and 9 all
  // come back as 1. 31, 32 and 33 keep the word, including one with all bits set.
  for (const Value &v : {Value{25, 7, 1}, Value{25, 0, 0}, Value{24, 3, 1}, Value{24, 0, 0}, Value{28, 9, 1},
                         Value{31, 5, 5}, Value{32, 0xFFFFFFFF, 0xFFFFFFFF}, Value{33, 7, 7}}) {
    SCOPED_TRACE(v.command);
    // Odd commands are stored through a null module and even ones through the real one, while the
    // reads below use the real one; that the answers agree shows that the values are not tied to
    // the pointer passed in.
    EXPECT_EQ(ModuleDvb_dvbSet(v.command % 2 ? nullptr : me_, v.command, v.value), 0);
    uint32_t got = 0x5A5A;
    EXPECT_EQ(ModuleDvb_dvbGet(me_, v.command, &got), 0);
    EXPECT_EQ(got, v.answer);
    // Set back between the two reads, so that the answer of the slot cannot be the one left over
    // from the direct call.
    got = 0x5A5A;
    EXPECT_EQ(slot56(0, static_cast<U>(v.command), ptr(&got), 0, 0, 0), 0u);
    EXPECT_EQ(got, v.answer) << "through the dvbcore table";
  }
  for (int command : {2, 8, 10, 13}) {
    uint32_t count = 0x5A5A;
    ModuleDvb_dvbGet(nullptr, command, &count);
    EXPECT_EQ(count, 0u) << command << ": the double SI engine has no lists";
  }
}

// Unknown commands are logged and write nothing; a null pointer writes nothing.
TEST_F(MessageTest, UnknownValueCommandsAreLoggedAndWriteNothing) {
  // 34 lies one above the highest command stored in the test before, 33; 0 and -1 lie below the
  // lowest. An unknown command still answers 0, so a caller learns of it from the untouched
  // variable or the log, not from the result.
  for (int command : {0, 34, -1}) {
    uint32_t got = 0x5A5A;
    sdktest::Capture::clear();
    EXPECT_EQ(ModuleDvb_dvbSet(me_, command, 1), 0);
    EXPECT_EQ(ModuleDvb_dvbGet(me_, command, &got), 0);
    EXPECT_EQ(got, 0x5A5Au);
    EXPECT_TRUE(logged("[RAZEVA][DVBMESSAGE][DVB/SET] unknown command value=" + std::to_string(command) + "!!! \n"));
    EXPECT_TRUE(logged("[RAZEVA][DVBMESSAGE][DVB/GET] unknown command value=" + std::to_string(command) + "!!! \n"));
  }
  uint32_t got = 0x5A5A;
  EXPECT_EQ(ModuleDvb_dvbGet(me_, 27, &got), 0);
  EXPECT_EQ(got, 0x5A5Au) << "27 writes nothing";
  EXPECT_EQ(ModuleDvb_dvbGet(me_, 2, nullptr), 0);
}

// DVB/SET 3 makes a service current and tells the SI manager (property 564).
TEST_F(MessageTest, TheCurrentServiceIsKeptAndToldToTheSiManager) {
  Recorder::clear();
  EXPECT_EQ(ModuleDvb_dvbSet(nullptr, 3, 0x5E7), 0);
  EXPECT_EQ(seen(0), Seen{"DvbSiManager_setProperty(0x234,0x5e7)"});
  // A full word here, unlike the 32-bit variables of the scalar commands, and it starts at 0 so
  // that the value read back must have been written by the call.
  U current = 0;
  ModuleDvb_dvbGet(nullptr, 3, &current);
  EXPECT_EQ(current, 0x5E7u);
  // Takes the made-up service away again: 0x5E7 is a number and not the address of a service, so
  // it must not stay current.
  ModuleDvb_dvbSet(nullptr, 3, 0);
}

TEST_F(MessageTest, HandlesByKind) {
  EXPECT_EQ(ModuleDvb_getHandle(1), me_);
  // The token comes from PlayerDouble::create, so this also shows that the shell made its play
  // manager through the neighbour table.
  EXPECT_EQ(ModuleDvb_getHandle(2), reinterpret_cast<void *>(0x9A7)) << "the play manager";
  EXPECT_EQ(ModuleDvb_getHandle(3), nullptr) << "no boot advertisement before the run";
  EXPECT_NE(ModuleDvb_getHandle(9), nullptr) << "the start-up manager comes with the module";
  sdktest::Capture::clear();
  // A kind without a handle answers null like kind 3 above, but in addition logs an error.
  EXPECT_EQ(ModuleDvb_getHandle(5), nullptr);
  EXPECT_TRUE(logged("[RAZEVA][DVBMESSAGE]ModuleDvb_getHandle 5 Error!!!\n"));
}

// A manual-search trim needs a frequency above 4096; the other trims always work.
TEST_F(MessageTest, ListTrimsAndRebuildsAnswerWhetherTheyWorked) {
  EXPECT_EQ(ModuleDvb_updateAllList(nullptr, 2, 1, 4000), 0);
  // 4096 itself is refused, so the limit is strict; 0x300000 is well above it.
  EXPECT_EQ(ModuleDvb_updateAllList(nullptr, 2, 1, 4096), 0);
  EXPECT_EQ(ModuleDvb_updateAllList(nullptr, 2, 1, 0x300000), 1);
  EXPECT_EQ(ModuleDvb_updateAllList(me_, 1, 1, 0), 1);
  EXPECT_EQ(ModuleDvb_updateAllList(me_, 1, 2, 0), 1);
  // Unlike the trim with the same frequency above, the rebuild has to find a transport stream
  // there, and the SI double has none.
  EXPECT_EQ(ModuleDvb_updateAllList(me_, 2, 2, 0x300000), 0) << "no TS on that frequency";
  EXPECT_EQ(ModuleDvb_getServiceById(12), nullptr);
}

// The main frequency: 0 is logged and tuned as given; a frequency no TS has is tuned as given.
TEST_F(MessageTest, TheMainFrequencyIsTunedAsGivenWhenNoTsIsKnown) {
  Recorder::clear();
  sdktest::Capture::clear();
  ModuleDvb_tuneMainFrequency(me_, 0, 0x68750, 3);
  EXPECT_TRUE(logged("[RAZEVA][DVBMESSAGE] why? mainfrequency is 0 ?!!! \n"));
  ModuleDvb_tuneMainFrequency(nullptr, 0x03140000, 0, 0);
  // Frequency, symbol rate and modulation pass through unchanged, also the frequency 0 that was
  // logged. The second call shows that a null module tunes just the same.
  EXPECT_EQ(seen(0), (Seen{"DvbSiManager_tune(0,0x68750,0x3,0)", "DvbSiManager_tune(0x3140000,0,0,0)"}));
}

// A tune failure left by DVB/SET 30 is handled at the next tick as a tune failure, once.
TEST_F(MessageTest, ADeferredTuneFailureActsAtTheNextTick) {
  // The call only leaves the failure behind; the record is cleared after it, and the two ticks of
  // kind 0 that follow show when it is acted on.
  EXPECT_EQ(ModuleDvb_dvbSet(me_, 30, 5), 0);
  Recorder::clear();
  EXPECT_EQ(tavrixtvDVB(me_, 0, 0, 0), 0);
  EXPECT_EQ(tavrixtvDVB(me_, 0, 0, 0), 0);
  // Every tick may also reach the play manager, so its calls are filtered out and what remains is
  // the handling of the failure, which must appear once for two ticks.
  Seen tuner;
  for (const std::string &call : seen(0))
    if (call.rfind("player.", 0) != 0) tuner.push_back(call);
  EXPECT_EQ(tuner, (Seen{"si(0x3f2,0x5,0)", "page(0x1f42,0)", "STANDBY.14(0)"}));
}

// A failed tune while the loader marks an upgrade's tune as pending (loader property 12): no
// 8002, the mark cleared through the loader's setter, the keys released and 8383 with 900; in a
// manual search the keys are released and the mark kept.
int32_t g_loaderPending = 0;
// Property 12 is written as a 32-bit value; for other ids the caller's variable is left as it was,
// though the answer is still 1. The read is recorded too, so the expectations fix that the mark is
// looked at before the SI manager hears of the failure.
U loaderGetSlot(U loader, U id, U out, U, U, U) {
  Recorder::add("loader.get", {loader, id});
  if (id == 12) *reinterpret_cast<int32_t *>(out) = g_loaderPending;
  return 1;
}
// Records in the same form as loaderSet, so clearing the mark reads loader.set(0x604,0xc,0).
U loaderSetSlot(U loader, U id, U value, U, U, U) {
  Recorder::add("loader.set", {loader, id, value});
  return 1;
}

TEST_F(MessageTest, AFailedUpgradeTuneTellsThePageAndClearsTheLoadersMark) {
  dvbcore_setLateSlot(67, loaderSetSlot);
  dvbcore_setLateSlot(68, loaderGetSlot);
  struct Case {
    const char *name;
    int32_t pending;
    int32_t searchMode;
    Seen expected;
    int keys;
  };
  // The page code 0x20bf is 8383 and its parameter 0x384 is 900. In all three cases the SI manager
  // is told and "STANDBY" slot 14 gets 0; what changes is the page event, the mark and the keys.
  const Case cases[] = {
      {"no upgrade tune", 0, 0, {"loader.get(0x604,0xc)", "si(0x3f2,0x5,0)", "page(0x1f42,0)", "STANDBY.14(0)"}, -1},
      {"upgrade tune",
       1,
       0,
       {"loader.get(0x604,0xc)", "si(0x3f2,0x5,0)", "loader.set(0x604,0xc,0)", "page(0x20bf,0x384)", "STANDBY.14(0)"},
       0},
      {"upgrade tune in a manual search", 1, 2, {"loader.get(0x604,0xc)", "si(0x3f2,0x5,0)", "STANDBY.14(0)"}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_loaderPending = c.pending;
    // SI property 515 is the search mode; 2 is the manual search of the last case.
    siValues()[515] = static_cast<U>(c.searchMode);
    Recorder::clear();
    sdktest::Capture::clear();
    EXPECT_EQ(tavrixtvDVB(me_, 256, 8002, 5), 0);
    EXPECT_EQ(seen(0), c.expected);
    EXPECT_EQ(logged("dvbcore_restrain_key value:0\n"), c.keys == 0);
  }
  // The slots and the search mode are shared with the other tests, so they are put back here and
  // not left to the fixture.
  siValues()[515] = 0;
  dvbcore_setLateSlot(67, nullptr);
  dvbcore_setLateSlot(68, nullptr);
}

// 1085 plays what the request names: a stop, the PIDs of a listed service, or, for a service
// the SI engine does not know, a service play of the request's own transport and PIDs.
TEST_F(MessageTest, APlayRequestStopsOrPlaysWhatItNames) {
  struct Case {
    const char *name;
    int32_t op;
    int32_t searchMode;
    int32_t networkType;  // configuration item 251: 0x44 cable, 0x43 satellite
    DvbPlayAvRequest request;
    Seen expected;
    bool unknownType;
  };
  // ids 8/601/0x65, 259 MHz at 6875 ks/s QAM 64 (3), video 0x100 (type 2), audio 0x101 (type 3),
  // PCR 0x100, ECM 0x200 of CA system 0x4A02, audio ECM 0x201, video ECM 0x202, EMM 0x300.
  auto request = [](uint32_t sid, uint32_t play, uint32_t modulation = 3, uint32_t defaultFlag = 0) {
    // The fields are filled by position, in the order the comment above gives. `play` selects what
    // to start: 0 stops, 1 is video, 2 is audio and 3 is both.
    return DvbPlayAvRequest{8,     601,   sid,   0x2590000, 0x68750, modulation, play,  0x100,  2,          0x101,
                            3,     0,     0x100, 0x4A02,    0x200,   0x201,      0x202, 0x300, defaultFlag};
  };
  const std::string tune = "DvbSiManager_tune(0x2590000,0x68750,0x3,0)", stop = "player.stopAV(0x1)";
  // The request's own service play: transport type, the video and audio PIDs it kept, and the
  // rest as the request gives them (QAM 3, audio mode 0, the first CA entries).
  auto opened = [](const char *type, const char *video, const char *audio) {
    // Only the transport type and the two PIDs vary. A stream that was not asked for is expected
    // with PID 0, while its type and ECM PID stay as the request gave them.
    return std::string("player.openServicePlay(") + type + ",0x2590000,0x68750,0x3,0x8,0x259,0x65," + video + "," +
           audio + ",0x100,0x3,0x2,0,0x300,0x200,0x4a02,0x201,0x202)";
  };
  const std::string pids = "player.playSelectAV(0,0,0x101,0x100,0x201,0x202,0x300,0x100)";
  // The unknown service is stopped and then opened with the request's own values, while a request
  // without a usable service id plays its PIDs directly and sends no stop. Modulation 12 reaches
  // the tuner as 0xc but the service play as 3, and modulation 0 leaves out the tune. Id 8888
  // under operator 30 counts as no id when there is no default service.
  const Case cases[] = {
      {"stop, for an unknown service too", 0, 0, 0x44, request(0x65, 0), {stop}, false},
      {"during a search", 0, 1, 0x44, request(0x65, 3), {}, false},
      {"another network under operator 2", 2, 0, 0x44, request(0x65, 3), {}, false},
      {"video only of an unknown service: its own play without audio", 0, 0, 0x44, request(0x65, 1),
       {tune, stop, opened("0x1", "0x100", "0")}, false},
      {"audio only on a satellite box, modulation 12 as 3", 0, 0, 0x43, request(0x65, 2, 12),
       {"DvbSiManager_tune(0x2590000,0x68750,0xc,0)", stop, opened("0x2", "0", "0x101")}, false},
      {"unknown delivery kind", 0, 0, 0x41, request(0x65, 3), {tune, stop, opened("0", "0x100", "0x101")}, true},
      {"no modulation: no tune", 0, 0, 0x44, request(0x65, 1, 0), {stop, opened("0x1", "0x100", "0")}, false},
      {"no service id: the PIDs", 0, 0, 0x44, request(0, 3), {tune, pids}, false},
      {"the default service under operator 30 without one: the PIDs", 30, 0, 0x44, request(8888, 3), {tune, pids},
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    setOperator(c.op);
    siValues()[515] = static_cast<U>(c.searchMode);
    // Set for every case, because the delivery kind decides the transport type: 0x44 gives 1, 0x43
    // gives 2, and 0x41, which is the 65 in the log line, gives 0.
    Configure_getData()->dvbNetwork->networkType = static_cast<uint8_t>(c.networkType);
    Recorder::clear();
    sdktest::Capture::clear();
    // The handler takes the address of a writable record, so each case passes a copy and the table
    // stays constant.
    DvbPlayAvRequest r = c.request;
    EXPECT_EQ(tavrixtvDVB(me_, 256, 1085, ptr(&r)), 0);
    EXPECT_EQ(seen(0), c.expected);
    EXPECT_EQ(logged("[RAZEVA][DVBMESSAGE]MESSAGE_PLAY_AV: error transport type = 65 (unknow type) \n"), c.unknownType);
    // Under operator 2 the request's network 8 is compared with the box's own, here 0xffff, and
    // the mismatch ends the request before any call is made.
    EXPECT_EQ(logged("[RAZEVA][DVBMESSAGE]MESSAGE_PLAY_AV network_id mismatched !! 0xffff != 0x8 \n"), c.op == 2);
  }
  siValues()[515] = 0;
  Configure_getData()->dvbNetwork->networkType = 0x44;
  Recorder::clear();
  EXPECT_EQ(tavrixtvDVB(me_, 256, 1085, 0), 0) << "no request";
  EXPECT_EQ(seen(0), Seen{});
}

// A recording loader record behind the "dvbcore" table's loader slots: the properties the
// upgrade lookup reads (9 the kind, 27 the announced upgrade, 5 and 16 deliveries, 6 to 8 a
// delivery's values, 11 the tune values) and every write.
struct RecordingLoaderDouble {
  // The members are static because the late slots take plain functions without an object.
  // install() therefore has to reset them, or one case would see the sources of the case before.
  static inline uint8_t kind = 0;
  static inline uint32_t announced[6] = {};
  static inline void *delivery5 = nullptr, *delivery16 = nullptr;
  static inline int32_t tune[4] = {};
  static inline int deliveryToken = 0;  // the deliveries' address: values 0x03070000, 0x06875000, 3
  // Reads are not recorded, so an expected list holds the lookup's writes and nothing of the order
  // in which it asked. An id without a case leaves the caller's variable untouched.
  static U get(U, U id, U out, U, U, U) {
    switch (id) {
      case 9: *reinterpret_cast<uint8_t *>(out) = kind; break;
      case 27: std::memcpy(reinterpret_cast<void *>(out), announced, sizeof announced); break;
      case 5: std::memcpy(reinterpret_cast<void *>(out), &delivery5, sizeof delivery5); break;
      case 16: std::memcpy(reinterpret_cast<void *>(out), &delivery16, sizeof delivery16); break;
      case 11: std::memcpy(reinterpret_cast<void *>(out), tune, sizeof tune); break;
      case 6:
      case 7:
      case 8: {
        void *d = nullptr;
        // For 6, 7 and 8 the caller's variable is used both ways: it comes in holding the
        // delivery's address and goes out holding the frequency, symbol rate or modulation. An
        // address other than the token's answers 0.
        std::memcpy(&d, reinterpret_cast<void *>(out), sizeof d);
        const uintptr_t v = d != &deliveryToken ? 0 : id == 6 ? 0x03070000 : id == 7 ? 0x06875000 : 3;
        std::memcpy(reinterpret_cast<void *>(out), &v, sizeof v);
        break;
      }
      default: break;
    }
    return 1;
  }
  // Id 27 hands over the address of six words, which are copied into the double. The record then
  // gets the first word and not the address, so taking the announced upgrade away reads
  // loader.set(0x604,0x1b,0).
  static U set(U loader, U id, U value, U, U, U) {
    if (id == 27) {
      std::memcpy(announced, reinterpret_cast<const void *>(value), sizeof announced);
      value = announced[0];
    }
    Recorder::add("loader.set", {loader, id, value});
    return 1;
  }
  static void install() {
    kind = 0;
    std::memset(announced, 0, sizeof announced);
    delivery5 = delivery16 = nullptr;
    std::memset(tune, 0, sizeof tune);
    dvbcore_setLateSlot(67, set);
    dvbcore_setLateSlot(68, get);
  }
  static void uninstall() {
    dvbcore_setLateSlot(67, nullptr);
    dvbcore_setLateSlot(68, nullptr);
  }
};

// Puts all nine fields in one string, so a single comparison covers the whole record and a failure
// shows every value. Numbers are decimal: the PID 0x1FF0 reads 8176.
std::string upgradeText(const TavrixUpgradeParams &p) {
  char text[160];
  std::snprintf(text, sizeof text, "f=%u s=%u m=%u pid=%u table=%u v=%u type=%u flag=%u sw=%u", p.frequency, p.symbolRate,
                p.modulation, p.pid, p.tableId, p.softwareVersion, p.upgradeType, p.upgradeFlag, p.softwareType);
  return text;
}

// The branches of the upgrade lookup with the loader double and no loader transport stream in
// the NIT: what the parameters read, the result, and the loader writes, searches and page
// events after it.
TEST_F(MessageTest, TheUpgradeLookupTakesItsParametersFromTheFirstSourceThatHasThem) {
  RecordingLoaderDouble::install();
  using L = RecordingLoaderDouble;
  // `given` fills the loader double for the case, `ids` are the four numbers of the lookup, and
  // `after` lists the writes and page events in full.
  struct Case {
    const char *name;
    int32_t op;
    std::function<void()> given;
    std::array<int, 4> ids;
    int result;
    std::string params;
    Seen after;
    bool searched = false;  // a loader search from the double's delivery for the ids
  };
  // Loader frequencies and symbol rates hold one decimal digit in every four bits, and the lookup
  // turns them into plain integers: 0x03150000 becomes 3150000. A result of -1 can still come with
  // a known delivery: the parameters are filled in and a search is started to find the stream.
  const std::vector<Case> cases = {
      {"announced upgrade, taken once", 30,
       [] {
         const uint32_t a[6] = {0x03150000, 0x06875000, 3, 0x1FF0, 0x80, 7};
         std::memcpy(L::announced, a, sizeof a);
       },
       {1, 2, 3, 4}, 0, "f=3150000 s=6875000 m=3 pid=8176 table=128 v=7 type=0 flag=0 sw=0",
       {"loader.set(0x604,0x1b,0)", "loader.set(0x604,0xa,0x1)"}},
      {"operator 30, a loader delivery for the ids", 30, [] { L::delivery16 = &L::deliveryToken; }, {1, 2, 3, 4}, -1,
       "f=3070000 s=6875000 m=3 pid=0 table=0 v=0 type=0 flag=0 sw=0",
       {"loader.set(0x604,0xd,0x1)", "loader.set(0x604,0xe,0x2)", "loader.set(0x604,0xf,0x3)",
        "loader.set(0x604,0xd,0x1)", "loader.set(0x604,0xe,0x2)", "loader.set(0x604,0xf,0x3)",
        "loader.set(0x604,0xa,0x1)", "loader.set(0x604,0xd,0x1)", "loader.set(0x604,0xe,0x2)",
        "loader.set(0x604,0xf,0x3)"},
       true},
      {"operator 30 without a source", 30, [] {}, {1, 2, 3, 4}, -1,
       "f=0 s=0 m=0 pid=0 table=0 v=0 type=0 flag=0 sw=0",
       {"loader.set(0x604,0xd,0x1)", "loader.set(0x604,0xe,0x2)", "loader.set(0x604,0xf,0x3)",
        "loader.set(0x604,0xd,0x1)", "loader.set(0x604,0xe,0x2)", "loader.set(0x604,0xf,0x3)",
        "loader.set(0x604,0xa,0x1)", "loader.set(0x604,0xd,0x1)", "loader.set(0x604,0xe,0x2)",
        "loader.set(0x604,0xf,0x3)", "page(0x20c2,0)"}},
      {"operator 3 with both ids -1", 3,
       [] {
         const int32_t t[4] = {0x04030000, 0x06875000, 5, 0x1A0};
         std::memcpy(L::tune, t, sizeof t);
       },
       {-1, -1, 3, 4}, 0, "f=4030000 s=6875000 m=5 pid=416 table=0 v=0 type=0 flag=0 sw=0",
       {"loader.set(0x604,0xa,0x1)"}},
      {"kind 1 with a loader delivery", 0, [] { L::kind = 1; L::delivery5 = &L::deliveryToken; }, {1, 2, 3, 4}, 0,
       "f=3070000 s=6875000 m=3 pid=0 table=0 v=0 type=0 flag=0 sw=0", {"loader.set(0x604,0xa,0x1)"}},
      {"kind 1 without, ids 0: no search", 0, [] { L::kind = 1; }, {0, 2, 3, 4}, -1,
       "f=0 s=0 m=0 pid=0 table=0 v=0 type=0 flag=0 sw=0",
       {"loader.set(0x604,0xd,0)", "loader.set(0x604,0xe,0x2)", "loader.set(0x604,0xf,0x3)",
        "loader.set(0x604,0xa,0x1)"}},
      {"kind 2 without a stream, a delivery for the ids", 0, [] { L::kind = 2; L::delivery16 = &L::deliveryToken; },
       {1, 2, 3, 4}, -1, "f=3070000 s=6875000 m=3 pid=0 table=0 v=0 type=0 flag=0 sw=0",
       {"loader.set(0x604,0xd,0x1)", "loader.set(0x604,0xe,0x2)", "loader.set(0x604,0xf,0x3)",
        "loader.set(0x604,0xa,0x1)", "loader.set(0x604,0xd,0x1)", "loader.set(0x604,0xe,0x2)",
        "loader.set(0x604,0xf,0x3)"},
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the double first and lets `given` fill it afterwards; the other way round the case's
    // sources would be wiped.
    RecordingLoaderDouble::install();
    setOperator(c.op);
    c.given();
    Recorder::clear();
    TavrixUpgradeParams p{};
    // Filled with a pattern that is not zero, so that the zeros in the expected text prove that
    // the lookup wrote those fields itself.
    std::memset(&p, 0xEE, sizeof p);
    EXPECT_EQ(tavrix_upgrade_getparams(c.ids[0], c.ids[1], c.ids[2], c.ids[3], &p), c.result);
    EXPECT_EQ(upgradeText(p), c.params);
    EXPECT_EQ(seen(0), c.after);
    // A search start is not among the names seen() lets through, so it is fetched by name and its
    // number checked for the cases without a search as well.
    const auto searches = Recorder::named("DvbSiManager_startSearch");
    ASSERT_EQ(searches.size(), c.searched ? 1u : 0u);
    if (c.searched) {  // mode 7 from a cable delivery of the loader's BCD values
      // The manager's handle is skipped. The search gets the delivery's digits as the loader
      // stores them, 0x03070000, while the caller of the lookup reads 3070000.
      EXPECT_EQ(std::vector<U>(searches[0].args.begin() + 1, searches[0].args.end()),
                (std::vector<U>{7, 0x03070000, 0x06875000, 3, 0x44, 0}));
    }
  }
  setOperator(0);
  RecordingLoaderDouble::uninstall();
}

// The parameters forced with DVB/SET 15 to 24 are returned once, as they were set.
TEST_F(MessageTest, ForcedUpgradeParametersAreReturnedOnce) {
  RecordingLoaderDouble::install();
  // The commands do not follow the order of the printed fields: 15 is the frequency, 16 the
  // modulation and 17 the symbol rate. The values are plain integers and come back as they are,
  // without the digit conversion the loader's values go through.
  const std::vector<std::pair<int, U>> sets = {{15, 315000}, {16, 3}, {17, 6875}, {18, 0x1FF0}, {19, 0x80},
                                               {20, 9}, {21, 1}, {22, 1}, {23, 2}, {24, 1}};
  for (const auto &[code, value] : sets) ASSERT_EQ(ModuleDvb_dvbSet(me_, code, value), 0) << code;
  TavrixUpgradeParams p{};
  EXPECT_EQ(tavrix_upgrade_getparams(1, 2, 3, 4, &p), 0);
  EXPECT_EQ(upgradeText(p), "f=315000 s=6875 m=3 pid=8176 table=128 v=9 type=1 flag=1 sw=2");
  // The first lookup used up the forced values. With the double empty and the first id 0 nothing
  // else can answer, and the record is set back to zeros instead of keeping the old values.
  EXPECT_EQ(tavrix_upgrade_getparams(0, 2, 3, 4, &p), -1) << "gone: no stream either";
  EXPECT_EQ(upgradeText(p), "f=0 s=0 m=0 pid=0 table=0 v=0 type=0 flag=0 sw=0");
  RecordingLoaderDouble::uninstall();
}

}  // namespace
}  // namespace dvbtest
