// The VOD server session client on a real RTSP manager (with its request object, codec, socket
// manager and protocol registry) against tools/vod_rtsp_server.py, driven as "vod-loop" drives
// it. Recording tables take what leaves the VOD stack: "control" the page events, "dvbcore" the
// DVB play calls and the configured User-Agent, "avmgr" the rate control; a recording
// transport-stream player takes the player primitives.
#include "seachange_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "m_player_entries.h"
#include "protocol_mgr.h"
#include "rtsock.h"
#include "sdk_test_clock.h"
#include "vod_bridge.h"
#include "vod_module.h"
#include "vod_porting.h"
#include "../../bridge/tests/vod_tables_fixture.h"
#include "rtsp_client_tables.h"
#include "vod_rtsp_server_run.h"

namespace {

using rtspclienttest::VodRtspServer;
using U = uintptr_t;
using Page = std::pair<int, int>;
using Lines = std::vector<std::string>;

// Shared between the stubs below and the tests. The stubs are plain functions with no context
// argument, so they reach the current test's record through g_rec, and they don't check it for
// null. Whoever adds a stub that writes here must take the inherited mutex m first, as the tests
// read the vectors under it.
struct Recorder : rtspclienttest::PageLog {
  std::vector<std::pair<int, long>> prims;  // (type, p1)
  std::vector<std::array<U, 5>> openService;
  std::vector<std::pair<int, long>> ioctls;  // (code, value)
  const char *userAgent = nullptr;
} *g_rec = nullptr;

// Only the address counts: it gives the caller a non-null handle, and the stubs that receive it
// ignore it.
int g_si;
void *siHandle() { return &g_si; }
// The out pointer works in both directions: on entry its first four bytes hold the item number, on
// success a string pointer is written over them. The item is therefore copied out with memcpy
// before anything is stored. With userAgent null the call fails with -1, which is how a test gets
// the client's built-in User-Agent line.
int siProperty(void *, int prop, void *out) {
  if (prop != SEACHANGE_SI_CONFIG_PROPERTY || !g_rec->userAgent) return -1;
  int32_t item = 0;
  std::memcpy(&item, out, sizeof item);
  if (item != SEACHANGE_USER_AGENT_ITEM) return -1;
  *static_cast<const char **>(out) = g_rec->userAgent;
  return 0;
}
// The sixth argument is dropped. The other five are kept in call order, so a test can compare the
// whole call with one array.
U openService(U frequency, U symbolRate, U qam, U serviceId, U pmtPid, U) {
  std::lock_guard<std::mutex> hold(g_rec->m);
  g_rec->openService.push_back({frequency, symbolRate, qam, serviceId, pmtPid});
  return 0;
}
int g_avHandle;
void *avHandle() { return &g_avHandle; }
// Gives each window a sample number of its own: window 1 yields 41, the one number avIoctl
// records. A rate control sent to another window still succeeds but leaves no entry.
int avSample(void *, int window) { return 40 + window; }
// The value arrives as an unsigned word. Going through intptr_t restores the sign, so a rewind
// speed sent as -7 is recorded as -7 and not as a huge positive number.
int avIoctl(int sample, int code, U value) {
  std::lock_guard<std::mutex> hold(g_rec->m);
  if (sample == 41) g_rec->ioctls.emplace_back(code, static_cast<long>(static_cast<intptr_t>(value)));
  return 0;
}
int g_player;
void *tsNew(void *) { return &g_player; }
// Push ticks are dropped before the lock, because their number depends on how often the loop runs.
// Recording them would make the exact comparison of primitive types in IpSessionRequests
// impossible. p1 gets its sign back in the same way as in avIoctl.
int tsPrim(void *, int type, U p1, int) {
  if (type == PTL_EVENT_PUSH_TICK) return 0;
  std::lock_guard<std::mutex> hold(g_rec->m);
  g_rec->prims.emplace_back(type, static_cast<long>(static_cast<intptr_t>(p1)));
  return 0;
}
// Nothing to release, since tsNew hands out the address of a static.
void tsDelete(void *) {}

using rtspclienttest::kQuietModuleEntries;

// Builds the module object and the tables around it for one test and takes them down again. A test
// then creates managers with newClient, starts a session with open, and moves everything forward
// by ticking. Table tests call restart at the end of a row, so that the next row starts without
// clients and without old page events.
class SeaChangeClientTest : public rtspclienttest::RtspClientTables {
 protected:
  void SetUp() override {
    RtspClientTables::SetUp();
    // Has to be set before the tables are published, since the stubs dereference g_rec without a
    // check.
    g_rec = &rec_;
    publishPageTables(&rec_);
    // The index is the position at which the calling code looks the function up, so it must not be
    // shifted. Slots that are not filled here stay null.
    dvbcore_[0] = reinterpret_cast<void *>(&siHandle);
    dvbcore_[32] = reinterpret_cast<void *>(&siProperty);
    dvbcore_[37] = reinterpret_cast<void *>(&openService);
    publish("dvbcore", dvbcore_.data());
    avmgr_[0] = reinterpret_cast<void *>(&avHandle);
    avmgr_[1] = reinterpret_cast<void *>(&avSample);
    avmgr_[6] = reinterpret_cast<void *>(&avIoctl);
    publish("avmgr", avmgr_.data());
    loadConfig("debug-libvod-level = 7\nvod-push-sleep-time = 0\n");
    installProtocols(tsNew, tsPrim, tsDelete);
    VodModuleNeighbours next{};
    seachange_client_fill_module_neighbours(&next);
    ModuleVOD_setNeighbours(&next);
    brellian_vod_set_module_entries(&kQuietModuleEntries);
    object_ = brellian_vod_new();
    // A failure here skips the test body, but TearDown still runs, which is why it checks object_
    // before deleting it.
    ASSERT_NE(object_, nullptr);
  }
  void TearDown() override {
    // The clients and managers go first, while the module object, the entry tables and the
    // recorder still exist. g_rec is cleared only after the steps that might still reach a stub.
    restart();
    if (object_) brellian_vod_delete(object_);
    brellian_vod_set_module_entries(nullptr);
    ModuleVOD_setNeighbours(nullptr);
    protocol_mgr_set_entries(nullptr);
    rtsp_info_set_owner_entries(nullptr);
    // Some tests hold or advance the clock, and it is not a member of the fixture, so it is put
    // back before the next test runs.
    sdk_testClock_reset();
    g_rec = nullptr;
    RtspClientTables::TearDown();
  }

  struct Client {
    RtspMgr *mgr = nullptr;
    VodProjectHooks hooks{};
  };
  // A manager with a session client, as a player instance of VOD type 0x8000 has one.
  Client &newClient() {
    // The hooks are filled in a local and then copied into clients_, so later calls pass another
    // address than the one used at creation. The returned reference is good only until the next
    // newClient, because push_back may move the elements. The checks are EXPECT, as ASSERT can't
    // be used in a function that returns a value.
    Client c;
    c.mgr = rtsp_mgr_new(nullptr);
    EXPECT_NE(c.mgr, nullptr);
    MPlayerSubPlayers subs{};
    seachange_client_fill_sub_players(&subs);
    EXPECT_EQ(subs.sessionClientNew(&c.hooks, c.mgr), 0);
    clients_.push_back(c);
    return clients_.back();
  }
  // Ends the clients and their managers, and forgets the page events (between table rows).
  void restart() {
    // Two passes, so that no manager is deleted while a client still sits on one. A test may have
    // deleted a client already; the second delete then finds none and does no more.
    for (auto &c : clients_) seachange_client_delete(&c.hooks);
    for (auto &c : clients_) rtsp_mgr_delete(c.mgr);
    clients_.clear();
    // Only the page events are forgotten. Primitives, service calls and rate controls stay, so a
    // table test that wanted to compare those row by row would have to clear them itself.
    std::lock_guard<std::mutex> hold(rec_.m);
    rec_.pages.clear();
  }
  // Means the client made first, also when a test has several, and needs at least one to exist.
  // info() depends on it too.
  RtspMgr *mgr() { return clients_.front().mgr; }
  RtspSessionInfo *info() { return rtsp_mgr_get_info(mgr()); }
  void *module() { return object_->module.instance; }

  // One pass of the loop: the protocols get their event first, then the managers get a timer event
  // in the order they were made. Don't call it with the recorder's mutex held, as the stubs lock
  // the same non-recursive mutex.
  void tick() {
    object_->protocols.procEvent(object_->protocols.instance, 0, 0, 0);
    for (auto &c : clients_) rtsp_mgr_proc(c.mgr, RTSP_EVENT_TIMER, 0, 0);
  }
  bool tickUntil(const std::function<bool()> &done) { return rtspclienttest::tickUntil([&] { tick(); }, done); }
  // Returns a copy taken under the lock, so callers can search it at leisure while further events
  // come in.
  std::vector<Page> pages() {
    std::lock_guard<std::mutex> hold(rec_.m);
    return rec_.pages;
  }
  bool hasPage(const Page &p) {
    const auto all = pages();
    return std::find(all.begin(), all.end(), p) != all.end();
  }
  // The process id and the test name keep tests that run side by side from writing to one log. The
  // rows of a table share a path, which works because a row's server ends with its loop body
  // before the next one starts.
  std::filesystem::path logPath() const {
    return std::filesystem::temp_directory_path() /
           ("seachange_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
  }
  std::string url(const VodRtspServer &server, const std::string &rest = "/movie") {
    return "rtsp://127.0.0.1:" + std::to_string(server.port()) + rest;
  }
  void open(const std::string &u, int vodType = RTSP_VOD_TYPE_NPT) {
    // The manager gets the bare character pointer, so the string is kept in a member that outlives
    // the call and the caller's temporary.
    url_ = u;
    ASSERT_EQ(rtsp_mgr_send_event(mgr(), RTSP_EVENT_OPEN, static_cast<U>(vodType), reinterpret_cast<U>(url_.c_str())), 0);
  }
  // Waits for the page event of a usable SETUP answer. Events stay in the list, so for a second
  // session in the same test this would return at once unless restart came between.
  bool setUp() { return tickUntil([&] { return hasPage({UVO_VOD_PREPAREPLAY_SUCCESS_CODE, 0}); }); }
  // Sends a manager event and ticks until the server has logged `count` requests in all.
  bool request(const VodRtspServer &server, int event, size_t count) {
    // The count includes the SETUP, so the first PLAY of a session waits for 2. A true result says
    // that the server has logged the request, not that the client has handled the answer; tests
    // that need the effect go on ticking until they see it.
    rtsp_mgr_send_event(mgr(), event, 0, 0);
    return tickUntil([&] { return server.requests().size() >= count; });
  }
  static bool holds(const Lines &lines, const std::string &line) {
    // Compares whole lines, so a header with other or additional text doesn't match.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  static bool holdsPrefix(const Lines &lines, const std::string &prefix) {
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
  }

  Recorder rec_;
  // publish receives the address of these arrays, so they belong to the fixture and not to SetUp.
  std::array<void *, 64> dvbcore_{};
  std::array<void *, 8> avmgr_{};
  VodObject *object_ = nullptr;
  std::vector<Client> clients_;
  std::string url_;
};

TEST_F(SeaChangeClientTest, UrlWithoutPortGoesTo5541) {
  newClient();
  open("rtsp://127.0.0.1/movie");
  tick();
  // No server is needed: the port is settled from the URL alone, and one tick is enough to read it
  // back.
  EXPECT_EQ(info()->port, SEACHANGE_DEFAULT_PORT);
}

// A URL without a port reaches a server listening on 5541. The port is a fixed one, so the
// test runs only in a private network namespace of its own (its ctest entry starts it in one,
// with the loopback up, and sets SEACHANGE_PRIVATE_NET).
TEST_F(SeaChangeClientTest, UrlWithoutPortReachesAServerOn5541) {
  const char *own = std::getenv("SEACHANGE_PRIVATE_NET");
  if (!own || std::string(own) != "1")
    GTEST_SKIP() << "needs a private network namespace (the ctest entry lib_seachange_new_default_port gives one)";
  VodRtspServer server(logPath(), {"--port", std::to_string(SEACHANGE_DEFAULT_PORT), "--delivery", "dvb"});
  ASSERT_EQ(server.port(), SEACHANGE_DEFAULT_PORT);
  newClient();
  open("rtsp://127.0.0.1/movie");
  ASSERT_TRUE(setUp());
  const auto logged = server.requests();
  ASSERT_EQ(logged.size(), 1u);
  // The default port is used for the connection only; the request line keeps the URL as it was
  // given.
  EXPECT_EQ(logged[0][0], "SETUP rtsp://127.0.0.1/movie RTSP/1.0");
}

// Shows how the query string is divided between the request target and the headers. In the second
// row the first parameter taken out is smartcard-id, so the target is cut there and keeps
// "?Longlink=no". In the third ServiceGroup leads, so the target loses the whole query, Longlink
// included. Without a ServiceGroup parameter the header says 101.
TEST_F(SeaChangeClientTest, SetupLinesTable) {
  struct Case {
    const char *name;
    std::string rest;
    std::string wantTarget;
    Lines want;     // lines the SETUP carries besides CSeq
    const char *ua;
  };
  const Case cases[] = {
      {"a long link carries the version line only",
       "/movie?smartcard-id=SC1",
       "/movie?smartcard-id=SC1",
       {"User-Agent: Duruv VA-1000", "Tianshan-Version: 1.0"},
       nullptr},
      {"Longlink=no: transport, service group and AppData in the order smartcard, device, purchase",
       "/movie?Longlink=no&smartcard-id=SC1&device-id=DEV2&purchase-id=77",
       "/movie?Longlink=no",
       {"User-Agent: box-agent/2", "Transport: MP2T/DVBC/QAM;unicast", "Tianshan-Version: 1.0",
        "TianShan-ServiceGroup: 101", "TianShan-AppData: smartcard-id=SC1;device-id=DEV2;purchase-id=77;"},
       "box-agent/2"},
      {"a service group and a home id; the cut is before the first parameter",
       "/movie?ServiceGroup=9&Longlink=no&home-id=H",
       "/movie",
       {"User-Agent: Duruv VA-1000", "Transport: MP2T/DVBC/QAM;unicast", "Tianshan-Version: 1.0",
        "TianShan-ServiceGroup: 9", "TianShan-AppData: home-id=H;"},
       nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    VodRtspServer server(logPath(), {"--delivery", "dvb"});
    ASSERT_GT(server.port(), 0);
    // Set before the client exists, so it holds whenever the client asks. Null makes siProperty
    // fail, and the row then expects the built-in agent.
    rec_.userAgent = c.ua;
    newClient();
    open(url(server, c.rest));
    ASSERT_TRUE(setUp());
    const auto logged = server.requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0][0], "SETUP " + url(server, c.wantTarget) + " RTSP/1.0");
    // The request line and CSeq are checked on their own. The remainder is compared as a whole
    // vector, so the order counts and an extra header fails the row. CSeq is 1 in every row
    // because restart makes way for a new manager.
    Lines rest(logged[0].begin() + 2, logged[0].end());
    EXPECT_EQ(logged[0][1], "CSeq: 1");
    EXPECT_EQ(rest, c.want);
    restart();
  }
}

// Follows the server's numbers into the service call. The frequency 4567800 becomes 0x45678: its
// decimal digits without the last two, read as hexadecimal digits. QAM 128 becomes mode 3, and
// program 7 stays 7 as the service id.
TEST_F(SeaChangeClientTest, DvbAnswerPlaysThroughTheDvbCore) {
  VodRtspServer server(logPath(), {"--delivery", "dvb", "--frequency", "4567800", "--qam", "128", "--program", "7"});
  ASSERT_GT(server.port(), 0);
  newClient();
  open(url(server, "/movie?transport=dvb"));
  ASSERT_TRUE(setUp());
  EXPECT_EQ(info()->protocol, VOD_PROTOCOL_DVB);
  EXPECT_EQ(info()->dvb.frequency, 0x45678u);
  EXPECT_EQ(info()->dvb.qam_mode, 3);
  EXPECT_EQ(info()->dvb.symbol_rate, 0x68750u);
  EXPECT_EQ(info()->dvb.service_id, 7);
  ASSERT_TRUE(request(server, RTSP_EVENT_PLAY, 2));
  // The PLAY being logged is not enough; the service is looked at only once the answer has marked
  // the session as played.
  ASSERT_TRUE(tickUntil([&] { return rtsp_mgr_is_played(mgr()) == 1; }));
  std::lock_guard<std::mutex> hold(rec_.m);
  ASSERT_EQ(rec_.openService.size(), 1u);
  EXPECT_EQ(rec_.openService[0], (std::array<U, 5>{0x45678, 0x68750, 3, 7, 0}));
}

// Three outcomes are told apart: neither event (no usable transport), connect failed (a bad client
// port) and prepared (the DVB row). A DVB number must be numeric throughout: "4x" gives frequency
// 0, not 4, and the session is prepared all the same.
TEST_F(SeaChangeClientTest, SetupAnswerBadValuesTable) {
  struct Case {
    const char *name;
    std::vector<std::string> options;
    bool prepared;        // 5202 reaches the page
    bool connectFailed;   // 5203 reaches the page
    uint32_t frequency;
    uint16_t service;
  };
  const Case cases[] = {
      {"no Transport header", {"--transport-line", "none"}, false, false, 0, 0},
      {"another profile", {"--transport-line", "RTP/AVP;unicast;client_port=5000"}, false, false, 0, 0},
      {"a client_port that is not a number", {"--transport-line", "MP2T/AVP/UDP;unicast;client_port=x1"}, false, true, 0, 0},
      {"a client_port above 65535", {"--transport-line", "MP2T/AVP/UDP;unicast;client_port=70000"}, false, true, 0, 0},
      {"DVB numbers that are not numbers", {"--delivery", "dvb", "--frequency", "4x", "--program", "p"}, true, false, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    VodRtspServer server(logPath(), c.options);
    ASSERT_GT(server.port(), 0);
    newClient();
    const bool dvb = c.options.front() == "--delivery";
    open(url(server, dvb ? "/movie?transport=dvb" : "/movie?transport=ip"));
    // Waits for the session id instead of a page event, because two of the rows produce neither
    // event. The id arrives even when the transport is unusable.
    ASSERT_TRUE(tickUntil([&] { return info()->session[0] != '\0'; }));
    rtsp_mgr_send_event(mgr(), RTSP_EVENT_PLAY, 0, 0);
    // That something doesn't happen can't be waited for, so a fixed number of ticks gives a wrong
    // event or an early PLAY the chance to show up.
    for (int i = 0; i < 20; ++i) tick();
    EXPECT_EQ(hasPage({UVO_VOD_PREPAREPLAY_SUCCESS_CODE, 0}), c.prepared);
    EXPECT_EQ(hasPage({UVO_VOD_CONNECT_FAILED_CODE, 0}), c.connectFailed);
    if (!c.prepared) { EXPECT_EQ(server.requests().size(), 1u) << "PLAY waits for a usable SETUP answer"; }
    if (dvb) {
      EXPECT_EQ(info()->dvb.frequency, c.frequency);
      EXPECT_EQ(info()->dvb.service_id, c.service);
    }
    restart();
  }
}

TEST_F(SeaChangeClientTest, IpSessionRequests) {
  VodRtspServer server(logPath(), {});
  ASSERT_GT(server.port(), 0);
  newClient();
  open(url(server, "/movie?transport=ip"));
  ASSERT_TRUE(setUp());
  EXPECT_EQ(info()->protocol, VOD_PROTOCOL_IP_TS);
  EXPECT_EQ(info()->player_open.connect_mode, TS_CONNECT_UDP);
  EXPECT_EQ(info()->player_open.local_port, server.clientPort());
  EXPECT_EQ(info()->player_open.owner_module, TS_OWNER_MODULE_RTSP);
  EXPECT_EQ(info()->heartbeat_interval, 30000u);

  ASSERT_TRUE(request(server, RTSP_EVENT_PLAY, 2));
  ASSERT_TRUE(tickUntil([&] { return rtsp_mgr_is_played(mgr()) == 1; }));
  ASSERT_TRUE(request(server, RTSP_EVENT_PLAY, 3));
  // Reads the present play time, changes the seek position alone and writes the whole structure
  // back, so the other fields keep their values.
  RtspPlayTime t{};
  rtsp_info_get_property(info(), RTSP_INFO_PROP_PLAY_TIME, &t);
  std::strcpy(t.seek_position, "120");
  rtsp_info_set_property(info(), RTSP_INFO_PROP_PLAY_TIME, reinterpret_cast<U>(&t));
  ASSERT_TRUE(request(server, RTSP_EVENT_PLAY_SEEK, 4));
  ASSERT_TRUE(request(server, RTSP_EVENT_PLAY_FORWARD, 5));
  ASSERT_TRUE(request(server, RTSP_EVENT_PLAY_BACKWARD, 6));
  ASSERT_TRUE(request(server, RTSP_EVENT_PAUSE, 7));
  ASSERT_TRUE(tickUntil([&] { return info()->status == RTSP_STATUS_PAUSE; }));
  ASSERT_TRUE(request(server, RTSP_EVENT_RESUME, 8));
  // The resume is logged by the server before the player hears of it. Type 6 is the last primitive
  // expected, so once it is there the list can be compared. The lock is released when the lambda
  // returns, before the next tick runs the stubs.
  ASSERT_TRUE(tickUntil([&] {
    std::lock_guard<std::mutex> hold(rec_.m);
    return !rec_.prims.empty() && rec_.prims.back().first == 6;
  }));

  const auto logged = server.requests();
  // The entries in order: SETUP, first PLAY, second PLAY, seek, forward, backward, pause, resume.
  // The indexes below rely on this order.
  ASSERT_EQ(logged.size(), 8u);
  // After the IP answer every request goes to the target "*".
  for (size_t i = 1; i < logged.size(); ++i) EXPECT_EQ(logged[i][0].find(" * RTSP/1.0"), logged[i][0].find(' ')) << logged[i][0];
  EXPECT_TRUE(holds(logged[1], "Range: npt=0-"));
  EXPECT_TRUE(holds(logged[1], "Scale: 1.0"));
  EXPECT_FALSE(holdsPrefix(logged[2], "Range:")) << "only the first PLAY opens the range";
  EXPECT_TRUE(holds(logged[3], "Range: npt=120-"));
  EXPECT_TRUE(holds(logged[4], "Scale: 7.0"));
  EXPECT_TRUE(holds(logged[5], "Scale: -7.0"));
  EXPECT_EQ(logged[6][0], "PAUSE * RTSP/1.0");
  EXPECT_TRUE(holds(logged[6], "Session: 4711"));
  EXPECT_FALSE(holdsPrefix(logged[7], "Range:")) << "a resume carries no range";

  std::lock_guard<std::mutex> hold(rec_.m);
  // Only the fast forward and the rewind reach the rate control, each with its signed speed. The
  // plays, the seek, the pause and the resume add no entry.
  EXPECT_EQ(rec_.ioctls, (std::vector<std::pair<int, long>>{{12, 7}, {12, -7}}));
  // The player opens once, then hears of speeds, a play at a new position, the pause and the
  // resume, in the order of the answers.
  std::vector<int> types;
  for (const auto &p : rec_.prims) types.push_back(p.first);
  EXPECT_EQ(types, (std::vector<int>{TS_PRIM_OPEN, TS_PRIM_SPEED, 8, 8, 4, 8, 8, 5, 6}));
}

// The page's elapsed time after a fast forward: a pause holds the time the fast forward reached,
// and play runs on from there (the time was re-counted at the new speed from the fast forward's
// start, reading 2 s where 14 s had been shown).
TEST_F(SeaChangeClientTest, APauseAfterAFastForwardHoldsTheTimeItReached) {
  VodRtspServer server(logPath(), {});
  ASSERT_GT(server.port(), 0);
  newClient();
  open(url(server, "/movie?transport=ip"));
  ASSERT_TRUE(setUp());
  // The clock stands still from here on, so the elapsed time moves only by what the test advances
  // and the slow or fast running of the loop doesn't matter.
  sdk_testClock_hold(1);
  const auto elapsed = [&] {
    // Starts at -1, so a property that is not written can't pass for an elapsed time of 0.
    int32_t value = -1;
    rtsp_info_get_property(info(), RTSP_INFO_PROP_ELAPSED, &value);
    return value;
  };
  ASSERT_TRUE(request(server, RTSP_EVENT_PLAY, 2));
  ASSERT_TRUE(tickUntil([&] { return rtsp_mgr_is_played(mgr()) == 1; }));
  ASSERT_TRUE(request(server, RTSP_EVENT_PLAY_FORWARD, 3));
  ASSERT_TRUE(tickUntil([&] { return info()->speed == 7; }));
  // Taken only after the speed has become 7, so the two seconds that follow count fully at that
  // speed: 2 s times 7 is 14 s.
  const int32_t start = elapsed();
  sdk_testClock_advance(2000);
  EXPECT_EQ(elapsed(), start + 14);
  ASSERT_TRUE(request(server, RTSP_EVENT_PAUSE, 4));
  ASSERT_TRUE(tickUntil([&] { return info()->status == RTSP_STATUS_PAUSE; }));
  // Three more seconds at speed 0 add nothing. Had they been counted at the old speed, the value
  // would be start + 35.
  sdk_testClock_advance(3000);
  EXPECT_EQ(info()->speed, 0);
  EXPECT_EQ(elapsed(), start + 14);
  sdk_testClock_hold(0);
}

// A session the server never confirmed has nothing to tear down, so closing it must send nothing.
// In that row the server logs the SETUP but leaves it unanswered.
TEST_F(SeaChangeClientTest, TeardownOnlyAfterTheSetupAnswer) {
  for (bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "answered" : "not answered");
    VodRtspServer server(logPath(), answered ? std::vector<std::string>{"--delivery", "dvb"}
                                           : std::vector<std::string>{"--delivery", "dvb", "--no-answer", "SETUP"});
    ASSERT_GT(server.port(), 0);
    newClient();
    open(url(server));
    if (answered) { ASSERT_TRUE(setUp()); }
    // Makes sure the SETUP is out before the close, also in the row that gets no answer; otherwise
    // the count of 1 below would not be certain.
    ASSERT_TRUE(tickUntil([&] { return server.requests().size() >= 1; }));
    rtsp_mgr_send_event(mgr(), RTSP_EVENT_CLOSE, 0, 0);
    // In the unanswered row these ticks are the time in which an unwanted TEARDOWN would appear.
    for (int i = 0; i < 20; ++i) tick();
    if (answered) { ASSERT_TRUE(tickUntil([&] { return server.requests().size() >= 2; })); }
    const auto lines = server.requestLines();
    ASSERT_EQ(lines.size(), answered ? 2u : 1u);
    if (answered) { EXPECT_EQ(lines[1].rfind("TEARDOWN ", 0), 0u); }
    restart();
  }
}

// Each row sends one announcement into a prepared session. The general event with the announce
// detail comes in every row, while a programme event follows only for some notices, so the test
// waits for the first and then looks for the second.
TEST_F(SeaChangeClientTest, AnnouncementsTable) {
  struct Case {
    const char *name;
    std::vector<std::string> options;
    std::string command;
    Page programme;  // {0, 0}: none
    int npt;         // the present NPT afterwards
  };
  const Case cases[] = {
      {"NoticeParam before Notice: each header is read by its own name",
       {"--notice-param-first"}, "announce 1 0 0 1 end|npt=45", {UVO_VOD_PROGRAM_END_CODE, 0}, 45},
      {"programme begin", {}, "announce 1 0 0 2 begin|npt=3", {UVO_VOD_PROGRAM_BEGIN_CODE, 0}, 3},
      {"a notice of another kind", {}, "announce 2 0 0 1 other|npt=9", {0, 0}, 9},
      {"a short notice and a parameter without number", {}, "announce 1 0|npt=x", {0, 0}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"--delivery", "dvb"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    VodRtspServer server(logPath(), options);
    ASSERT_GT(server.port(), 0);
    newClient();
    open(url(server));
    ASSERT_TRUE(setUp());
    ASSERT_TRUE(server.command(c.command));
    ASSERT_TRUE(tickUntil([&] { return hasPage({UVO_VOD_USER_EXCEPTION_CODE, SEACHANGE_ANNOUNCE_DETAIL}); }));
    // Gives the programme event time to follow, or to turn up wrongly in the rows that expect
    // none.
    for (int i = 0; i < 5; ++i) tick();
    const auto all = pages();
    const auto announced = std::find(all.begin(), all.end(), Page{UVO_VOD_USER_EXCEPTION_CODE, SEACHANGE_ANNOUNCE_DETAIL});
    if (c.programme.first) {
      const auto programme = std::find(all.begin(), all.end(), c.programme);
      ASSERT_NE(programme, all.end());
      EXPECT_LT(announced, programme) << "5225 comes first";
    } else {
      EXPECT_FALSE(hasPage({UVO_VOD_PROGRAM_END_CODE, 0}));
      EXPECT_FALSE(hasPage({UVO_VOD_PROGRAM_BEGIN_CODE, 0}));
    }
    EXPECT_EQ(info()->play_time.present_time.time.value, c.npt);
    // The notices are read through the hooks: 1616 the notice, 1617 its parameter.
    const std::string command = c.command.substr(9);
    // Dropping the 9 characters of "announce " leaves, for example, "1 0 0 1 end|npt=45": the
    // notice stands before the bar and the parameter after it. Both are expected back unchanged,
    // even in the row where they are too short or have no number.
    const char *text = nullptr;
    ASSERT_EQ(seachange_client_get_value(clients_.back().hooks.context, SEACHANGE_PROP_NOTICE, &text), 1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), command.substr(0, command.find('|')));
    // Cleared so that the notice's pointer can't be taken for the parameter's.
    text = nullptr;
    ASSERT_EQ(seachange_client_get_value(clients_.back().hooks.context, SEACHANGE_PROP_NOTICE_PARAM, &text), 1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), command.substr(command.find('|') + 1));
    restart();
  }
}

TEST_F(SeaChangeClientTest, HeartbeatAnswerErrorsAndServerClose) {
  VodRtspServer server(logPath(), {"--delivery", "dvb", "--status", "PAUSE=454", "--duration", "100"});
  ASSERT_GT(server.port(), 0);
  newClient();
  open(url(server));
  ASSERT_TRUE(setUp());
  // The heartbeat's GET_PARAMETER asks for position and scale; its answer moves the play time.
  sdk_testClock_advance(30001);
  ASSERT_TRUE(tickUntil([&] { return info()->play_time.present_time.time.value == 30; }));
  const auto logged = server.requests();
  // The log keeps the body apart from the header lines; nothing follows the body's 33 bytes.
  ASSERT_EQ(logged.size(), 3u);
  // A DVB session keeps the full URL as its target, unlike the IP session, which goes over to "*".
  EXPECT_EQ(logged[1][0], "GET_PARAMETER " + url(server) + " RTSP/1.0");
  EXPECT_TRUE(holds(logged[1], "Content-Type: text/parameter"));
  EXPECT_TRUE(holds(logged[1], "Content-Length: 33"));
  EXPECT_EQ(logged[2], Lines{"presentation_state Position Scale"});
  EXPECT_EQ(info()->play_time.duration, 100);
  EXPECT_EQ(info()->speed, 1);
  // An error answer reaches the page with its code.
  ASSERT_TRUE(request(server, RTSP_EVENT_PAUSE, 4));
  ASSERT_TRUE(tickUntil([&] { return hasPage({UVO_VOD_USER_EXCEPTION_CODE, 454}); }));
  // The server's SET_PARAMETER with x-Info "CLOSE" fails the play; the session stays.
  ASSERT_TRUE(server.command("setparam \"CLOSE\""));
  ASSERT_TRUE(tickUntil([&] { return hasPage({UVO_VOD_PLAY_FAILED_CODE, 0}); }));
  EXPECT_NE(info()->status, RTSP_STATUS_CLOSED);
}

TEST_F(SeaChangeClientTest, ModulePropertiesReachItsClient) {
  // Leaves a manager without a client in clients_[0]. The module makes a client of its own on it
  // when the project is opened, and a manager takes only one.
  seachange_client_delete(&newClient().hooks);
  // Comes before openProject, which needs to find the manager on which to make the client.
  ModuleVOD_setCurProject(nullptr, clients_[0].mgr);
  ASSERT_EQ(ModuleVOD_openProject(module(), VOD_PROJECT_SEACHANGE_V2), 1);
  int32_t timeout = 0;
  ModuleVOD_getProperty(module(), SEACHANGE_PROP_CLIENT_TIMEOUT, &timeout);
  EXPECT_EQ(timeout, 30);
  ModuleVOD_setProperty(module(), SEACHANGE_PROP_CLIENT_TIMEOUT, 5);
  ModuleVOD_getProperty(module(), SEACHANGE_PROP_CLIENT_TIMEOUT, &timeout);
  EXPECT_EQ(timeout, 5);
  const char *notice = nullptr;
  // Puts the notice straight into the session info, so no server is needed; the module property
  // then reads it from there.
  rtsp_info_set_property(info(), RTSP_INFO_PROP_NOTICE, reinterpret_cast<U>("1 0 0 1 end"));
  ModuleVOD_getProperty(module(), SEACHANGE_PROP_NOTICE, &notice);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(std::string(notice), "1 0 0 1 end");
  // A client made while the module's says 5 takes that as its time-out.
  Client &next = newClient();
  int32_t nextTimeout = 0;
  seachange_client_get_value(next.hooks.context, SEACHANGE_PROP_CLIENT_TIMEOUT, &nextTimeout);
  EXPECT_EQ(nextTimeout, 5);
  EXPECT_EQ(ModuleVOD_closeProject(module(), VOD_PROJECT_SEACHANGE_V2), 0);
  // Closing the module's client doesn't touch the record of the client made last, since that is a
  // different one.
  EXPECT_EQ(seachange_client_last(), next.hooks.context);
}

TEST_F(SeaChangeClientTest, ClosingOnePlayerKeepsTheOtherClients) {
  // The module's client on its manager, then two player instances' clients on theirs.
  seachange_client_delete(&newClient().hooks);
  ModuleVOD_setCurProject(nullptr, clients_[0].mgr);
  ASSERT_EQ(ModuleVOD_openProject(module(), VOD_PROJECT_SEACHANGE_V2), 1);
  newClient();
  newClient();
  // The references are taken only after the third newClient, as an earlier one could be left
  // dangling when the vector grows.
  Client &moduleSlot = clients_[0];
  Client &a = clients_[1];
  Client &b = clients_[2];
  // A second client on a taken manager is refused and the first stays.
  VodProjectHooks refused{};
  EXPECT_EQ(seachange_client_new(&refused, a.mgr), -1);
  EXPECT_EQ(refused.context, nullptr);

  MPlayerSubPlayers subs{};
  seachange_client_fill_sub_players(&subs);
  // Copied before the delete, so the lookup afterwards doesn't depend on what the delete leaves in
  // the hooks.
  void *bUser = b.hooks.context;
  ASSERT_EQ(subs.sessionClientDelete(&b.hooks), 0);
  EXPECT_EQ(seachange_client_get_value(bUser, SEACHANGE_PROP_CLIENT_TIMEOUT, nullptr), 0) << "b is gone";
  EXPECT_EQ(seachange_client_last(), nullptr) << "b was made last";
  // The other player's and the module's clients stay registered and answer.
  RtspClientDesc probe{};
  EXPECT_EQ(rtsp_mgr_add_client(a.mgr, &probe), -1);
  EXPECT_EQ(rtsp_mgr_add_client(moduleSlot.mgr, &probe), -1);
  EXPECT_EQ(rtsp_mgr_add_client(b.mgr, &probe), 0) << "b's registration went with it";
  rtsp_mgr_remove_client(b.mgr, 0);
  // Different values, 9 for the player and 4 for the module, show that each client keeps its own
  // time-out and that the setters don't reach a neighbour.
  ASSERT_EQ(seachange_client_set_value(a.hooks.context, SEACHANGE_PROP_CLIENT_TIMEOUT, 9), 1);
  ModuleVOD_setProperty(module(), SEACHANGE_PROP_CLIENT_TIMEOUT, 4);
  int32_t value = 0;
  seachange_client_get_value(a.hooks.context, SEACHANGE_PROP_CLIENT_TIMEOUT, &value);
  EXPECT_EQ(value, 9);
  ModuleVOD_getProperty(module(), SEACHANGE_PROP_CLIENT_TIMEOUT, &value);
  EXPECT_EQ(value, 4);
  EXPECT_EQ(subs.sessionClientDelete(&b.hooks), -1) << "a second delete finds no client";
  // The module's client works a session on its manager.
  VodRtspServer server(logPath(), {"--delivery", "dvb"});
  ASSERT_GT(server.port(), 0);
  url_ = url(server);
  ASSERT_EQ(rtsp_mgr_send_event(moduleSlot.mgr, RTSP_EVENT_OPEN, RTSP_VOD_TYPE_NPT, reinterpret_cast<U>(url_.c_str())), 0);
  ASSERT_TRUE(setUp());
  EXPECT_EQ(ModuleVOD_closeProject(module(), VOD_PROJECT_SEACHANGE_V2), 0);
  EXPECT_EQ(rtsp_mgr_add_client(moduleSlot.mgr, &probe), 0) << "the module's client is deleted by its own record";
  rtsp_mgr_remove_client(moduleSlot.mgr, 0);
  // Closing the module's project freed the module's manager only; the player's client is still
  // registered on its own.
  EXPECT_EQ(rtsp_mgr_add_client(a.mgr, &probe), -1);
}

}  // namespace
