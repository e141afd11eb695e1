// The RTSP client manager with its request object in one process with the real protocol
// registry, socket manager ("RTPC"), codec and inter-task queues, driven as "vod-loop" drives it
// (registry ticks that deliver module-31 messages, then the manager's tick), with a small test
// client against tools/vod_rtsp_server.py; a recording "control" table takes the page and
// control events, a recording "netdev" table gives the link state, and a recording
// transport-stream player takes the primitives of the multicast road.
#include "rtsp_mgr.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol_mgr.h"
#include "rtsock.h"
#include "m_player_entries.h"
#include "vod_bridge.h"
#include "vod_module.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"
#include "vod_porting.h"
#include "../../bridge/tests/vod_tables_fixture.h"
#include "../../lib_misc/tests/log_lines.h"
#include "../../lib_misc/tests/loopback_peers.h"
#include "rtsp_client_tables.h"
#include "configure.h"
#include "netdev_settings.h"
#include "../../../../../network/netdev/tests/netdev_manager_loop.h"
#include "vod_rtsp_server_run.h"
// After the SDK test helpers, which declare the porting calls it uses.
#include "../../lib_misc/tests/box_network_env.h"

namespace {

using libmisctest::countLines;
using rtspclienttest::VodRtspServer;
using U = uintptr_t;
using Page = std::pair<int, int>;  // (code, detail) as the control queue took it

struct Recorder : rtspclienttest::PageLog {
  std::vector<int> prims;
} *g_rec = nullptr;

int g_player;
void *tsNew(void *) { return &g_player; }
int tsPrim(void *, int type, U, int) {
  if (type == PTL_EVENT_PUSH_TICK) return 0;
  std::lock_guard<std::mutex> hold(g_rec->m);
  g_rec->prims.push_back(type);
  return 0;
}
void tsDelete(void *) {}

// The test client: CSeq, Session and User-Agent lines, a SETUP that takes the server's answer
// as "set up" (session id, heartbeat interval, 5202 to the page), PLAY and PAUSE statuses.
struct TestClient {
  RtspMgr *mgr = nullptr;
  std::string transport;  // a Transport line for SETUP, when given
  int heartbeatMs = 5000;
  std::vector<int> general;
};

RtspRequest *req(TestClient *c) { return rtsp_mgr_get_request(c->mgr, 0); }
// The header lines end with an empty line, which the client adds as its last.
void endLines(TestClient *c) { rtsp_request_add_header(req(c), "\r\n", 2); }
void lines(TestClient *c, bool session) {
  rtsp_request_add_cseq(req(c));
  if (session) rtsp_request_add_session(req(c));
  const char *ua = "User-Agent: box-test\r\n";
  rtsp_request_add_header(req(c), ua, static_cast<int>(std::strlen(ua)));
}
int clientSetup(void *ctx, int, U, U) {
  auto *c = static_cast<TestClient *>(ctx);
  lines(c, false);
  if (!c->transport.empty()) {
    const std::string t = "Transport: " + c->transport + "\r\n";
    rtsp_request_add_header(req(c), t.c_str(), static_cast<int>(t.size()));
  }
  endLines(c);
  return 0;
}
int clientRequest(void *ctx, int, U, U) {
  auto *c = static_cast<TestClient *>(ctx);
  lines(c, true);
  endLines(c);
  return 1;
}
int clientGeneral(void *ctx, int event, U, U) {
  auto *c = static_cast<TestClient *>(ctx);
  c->general.push_back(event);
  RtspSessionInfo *info = rtsp_mgr_get_info(c->mgr);
  switch (event) {
    case RTSP_EVENT_CONNECTED: rtsp_mgr_send_event(c->mgr, RTSP_EVENT_SETUP, 0, 0); break;
    case RTSP_EVENT_SETUP_OK: {
      const char *session = rtsp_request_get_header(req(c), "Session", ':');
      std::string id = session ? session : "";
      id = id.substr(0, id.find(';'));
      rtsp_info_set_property(info, RTSP_INFO_PROP_SESSION, reinterpret_cast<U>(id.c_str()));
      info->status = RTSP_STATUS_PLAY;
      info->heartbeat_interval = static_cast<uint32_t>(c->heartbeatMs);
      // The heartbeats count from the answer on.
      rtsp_mgr_set_heart_event(c->mgr, RTSP_EVENT_GET_PARAMETER, 0);
      rtsp_mgr_send_to_page(c->mgr, RTSP_PAGE_MESSAGE, UVO_VOD_PREPAREPLAY_SUCCESS_CODE, 0);
      break;
    }
    case RTSP_EVENT_PLAY_OK: info->status = RTSP_STATUS_PLAY; break;
    case RTSP_EVENT_PAUSE_OK: info->status = RTSP_STATUS_PAUSE; break;
    default: break;
  }
  return 0;
}

using rtspclienttest::kQuietModuleEntries;

class RtspMgrTest : public rtspclienttest::RtspClientTables {
 protected:
  void SetUp() override {
    RtspClientTables::SetUp();
    g_rec = &rec_;
    publishPageTables(&rec_, recordingNetdev_);
  }
  void TearDown() override {
    closeSession();
    protocol_mgr_set_entries(nullptr);
    rtsp_info_set_owner_entries(nullptr);
    sdk_testClock_reset();
    g_rec = nullptr;
    RtspClientTables::TearDown();
  }
  void start(const std::string &config = {}, const std::string &project = {}) {
    // rtsock_open's 50 ms pause after each open and the 10 ms pauses of a poster waiting for
    // the protocol thread are not what these tests look at.
    loadConfig("debug-libvod-level = 7\nvod-push-sleep-time = 1\nrtsock-open-wait-ms = 0\nptl-event-poll-ms = 1\n" +
               config);
    installProtocols(tsNew, tsPrim, tsDelete);
    if (!project.empty()) {
      // The bridge's VOD object with its module and its registry (not started: the test
      // thread ticks the registry and the manager as "vod-loop" would).
      brellian_vod_set_module_entries(&kQuietModuleEntries);
      object_ = brellian_vod_new();
      ASSERT_NE(object_, nullptr);
      const std::string text = "vod_name=" + project;
      ModuleVOD_setProperty(object_->module.instance, 1534, reinterpret_cast<U>(text.c_str()));
    } else {
      ASSERT_EQ(ModuleProtocols_new(0, &hooks_), 0);
    }
    mgr_ = rtsp_mgr_new(nullptr);
    ASSERT_NE(mgr_, nullptr);
    client_.mgr = mgr_;
    RtspClientDesc d{};
    d.context = &client_;
    d.default_port = 5541;
    d.heart_event = RTSP_EVENT_GET_PARAMETER;
    d.setup = clientSetup;
    d.play = d.pause = d.close = d.get_parameter = clientRequest;
    d.general = clientGeneral;
    ASSERT_EQ(rtsp_mgr_add_client(mgr_, &d), 0);
  }
  // The manager, the VOD object and the registry, deleted.
  void closeSession() {
    if (mgr_) rtsp_mgr_delete(mgr_);
    mgr_ = nullptr;
    if (object_) brellian_vod_delete(object_);
    object_ = nullptr;
    brellian_vod_set_module_entries(nullptr);
    if (hooks_.instance) ModuleProtocols_delete(&hooks_);
    hooks_ = VodModuleHooks{};
  }
  // One pass of "vod-loop": the registry's tick (which delivers module-31 messages), then the
  // manager's.
  void tick() {
    VodModuleHooks &registry = object_ ? object_->protocols : hooks_;
    if (registry.instance) registry.procEvent(registry.instance, 0, 0, 0);
    rtsp_mgr_proc(mgr_, RTSP_EVENT_TIMER, 0, 0);
  }
  bool tickUntil(const std::function<bool()> &done) { return rtspclienttest::tickUntil([&] { tick(); }, done); }
  std::vector<Page> pages() {
    std::lock_guard<std::mutex> hold(rec_.m);
    return rec_.pages;
  }
  int pageCount(int code) {
    int n = 0;
    for (const auto &p : pages()) n += p.first == code;
    return n;
  }
  bool hasPage(const Page &p) {
    for (const auto &q : pages())
      if (q == p) return true;
    return false;
  }
  RtspSessionInfo *info() { return rtsp_mgr_get_info(mgr_); }
  std::filesystem::path logPath() const {
    return std::filesystem::temp_directory_path() /
           ("rtsp_mgr_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
  }
  void open(const std::string &url, int vodType = RTSP_VOD_TYPE_NPT) {
    url_ = url;
    ASSERT_EQ(rtsp_mgr_send_event(mgr_, RTSP_EVENT_OPEN, static_cast<U>(vodType), reinterpret_cast<U>(url_.c_str())), 0);
  }

  bool recordingNetdev_ = true;
  Recorder rec_;
  VodModuleHooks hooks_{};
  RtspMgr *mgr_ = nullptr;
  VodObject *object_ = nullptr;
  TestClient client_;
  std::string url_;
};

TEST_F(RtspMgrTest, SessionAgainstTheScriptedServer) {
  VodRtspServer server(logPath(), {});
  ASSERT_GT(server.port(), 0);
  start();
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/movie";
  open(url);
  // A PLAY queued before the SETUP answer waits for it.
  ASSERT_EQ(rtsp_mgr_send_event(mgr_, RTSP_EVENT_PLAY, 0, 0), 0);
  ASSERT_TRUE(tickUntil([&] { return hasPage({UVO_VOD_PREPAREPLAY_SUCCESS_CODE, 0}); }));
  EXPECT_EQ(server.requestLines(), (std::vector<std::string>{"SETUP " + url + " RTSP/1.0"}));
  ASSERT_TRUE(tickUntil([&] { return rtsp_mgr_is_played(mgr_) == 1; }));
  EXPECT_EQ(info()->status, RTSP_STATUS_PLAY);
  EXPECT_EQ(std::string(info()->session), "4711");

  ASSERT_EQ(rtsp_mgr_send_event(mgr_, RTSP_EVENT_PAUSE, 0, 0), 0);
  ASSERT_TRUE(tickUntil([&] { return info()->status == RTSP_STATUS_PAUSE; }));

  // A heartbeat every interval of the test clock.
  sdk_testClock_advance(5001);
  ASSERT_TRUE(tickUntil([&] { return server.requests().size() >= 4; }));
  ASSERT_TRUE(tickUntil([&] {
    for (int e : client_.general)
      if (e == RTSP_EVENT_GET_PARAMETER_OK) return true;
    return false;
  }));

  // CLOSE sends TEARDOWN on the caller's thread; the next tick closes the request object.
  ASSERT_EQ(rtsp_mgr_send_event(mgr_, RTSP_EVENT_CLOSE, 0, 0), 0);
  EXPECT_EQ(info()->status, RTSP_STATUS_CLOSED);
  ASSERT_TRUE(tickUntil([&] { return pageCount(UVO_VOD_RELEASE_SUCCESS_CODE) > 0; }));
  for (int i = 0; i < 20; ++i) tick();
  EXPECT_EQ(pageCount(UVO_VOD_RELEASE_SUCCESS_CODE), 1);
  EXPECT_EQ(rtsp_request_get_sock(rtsp_mgr_get_request(mgr_, 0)), -1);

  const auto logged = server.requests();
  const std::vector<std::string> methods = {"SETUP", "PLAY", "PAUSE", "GET_PARAMETER", "TEARDOWN"};
  ASSERT_EQ(logged.size(), methods.size());
  for (size_t i = 0; i < logged.size(); ++i) {
    SCOPED_TRACE(logged[i].front());
    EXPECT_EQ(logged[i].front().substr(0, methods[i].size() + 1), methods[i] + " ");
    EXPECT_EQ(logged[i][1], "CSeq: " + std::to_string(i + 1));
    EXPECT_NE(std::find(logged[i].begin(), logged[i].end(), "User-Agent: box-test"), logged[i].end());
    if (i > 0) { EXPECT_NE(std::find(logged[i].begin(), logged[i].end(), "Session: 4711"), logged[i].end()); }
  }
}

TEST_F(RtspMgrTest, OpenRoadsAndTheirFailuresTable) {
  start();
  struct Case {
    const char *name;
    std::string url;
    int wantPort;
    Page wantPage;  // {0, 0}: none expected
    uint8_t wantProtocol;
  };
  const Case cases[] = {
      {"the client's default port", "rtsp://127.0.0.1/movie", 5541, {0, 0}, VOD_PROTOCOL_NONE},
      {"a scheme in capitals is an RTSP session", "RTSP://127.0.0.1:7/movie", 7, {0, 0}, VOD_PROTOCOL_NONE},
      {"80 for http", "http://127.0.0.1/movie.ts", 80, {0, 0}, VOD_PROTOCOL_HTTP},
      {"554 for a bracketed IPv6 host", "rtsp://[::1]/movie", 554, {0, 0}, VOD_PROTOCOL_NONE},
      {"an FTP URL is refused", "ftp://127.0.0.1/movie", 0, {UVO_VOD_CONNECT_FAILED_CODE, 0}, VOD_PROTOCOL_NONE},
      {"an unresolvable host", "rtsp://no-such-host.invalid/movie", 5541, {VOD_CONTROL_NETWORK, 4}, VOD_PROTOCOL_NONE},
      {"a bad IPv6 text", "rtsp://[zz::1]/movie", 554, {VOD_CONTROL_NETWORK, 4}, VOD_PROTOCOL_NONE},
      {"a multicast host outside 224-239 still starts", "udp://10.1.1.1:5000", 5000, {VOD_CONTROL_MULTICAST, 1},
       VOD_PROTOCOL_MULTICAST},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> hold(rec_.m);
      rec_.pages.clear();
    }
    open(c.url);
    tick();
    if (c.wantPage.first) { EXPECT_TRUE(hasPage(c.wantPage)); }
    EXPECT_EQ(info()->port, c.wantPort);
    EXPECT_EQ(info()->protocol, c.wantProtocol);
    if (c.url.find("[::1]") != std::string::npos) {
      EXPECT_EQ(info()->server_addr.family, 6);
      EXPECT_EQ(info()->server_addr.address.v6[7], 1);
    }
    rtsp_mgr_send_event(mgr_, RTSP_EVENT_CLOSE, 0, 0);
    tick();
  }
}

TEST_F(RtspMgrTest, QueueEdgesTable) {
  start();
  // The 65th event finds the queue full: it is refused and the waiting ones stay.
  for (int i = 0; i < RTSP_MGR_QUEUE_SIZE - 1; ++i) ASSERT_EQ(rtsp_mgr_send_event(mgr_, RTSP_EVENT_OPTIONS, i, 0), 0);
  EXPECT_EQ(rtsp_mgr_send_event(mgr_, RTSP_EVENT_OPTIONS, 99, 0), -1);
  EXPECT_EQ(rtsp_mgr_event_count(mgr_), RTSP_MGR_QUEUE_SIZE - 1);
  RtspMgrEvent first{};
  ASSERT_EQ(rtsp_mgr_event_pop(mgr_, &first), 1);
  EXPECT_EQ(first.p1, 0u);
  EXPECT_EQ(first.event, RTSP_EVENT_OPTIONS);
  // An ANNOUNCE of a session empties the queue before the client sees it.
  ASSERT_EQ(rtsp_mgr_open(mgr_, RTSP_VOD_TYPE_NPT, "cable://Frequency=474000&serviceId=5", 0), 0);
  ASSERT_GT(rtsp_mgr_event_count(mgr_), 0);
  rtsp_mgr_proc_event(mgr_, RTSP_EVENT_ANNOUNCE, 0, 0);
  EXPECT_EQ(rtsp_mgr_event_count(mgr_), 0);
  EXPECT_EQ(client_.general, (std::vector<int>{RTSP_EVENT_ANNOUNCE}));
  // CLOSE of a manager without a session answers 0 and queues nothing.
  EXPECT_EQ(rtsp_mgr_send_event(mgr_, RTSP_EVENT_CLOSE, 0, 0), 0);
  EXPECT_EQ(rtsp_mgr_send_event(mgr_, RTSP_EVENT_OPEN, 8, 0), -1) << "an OPEN without URL";
  EXPECT_EQ(rtsp_mgr_send_event(nullptr, RTSP_EVENT_PLAY, 0, 0), -1);
}

TEST_F(RtspMgrTest, CloseOfMulticastAndCableSessionsWithoutRtspExchange) {
  start();
  for (const std::string url : {"udp://127.0.0.1:5000", "igmp://239.1.1.1:5000", "cable://Frequency=474000&serviceId=5"}) {
    SCOPED_TRACE(url);
    open(url);
    tick();
    EXPECT_EQ(info()->playing, 1);
    ASSERT_EQ(rtsp_mgr_send_event(mgr_, RTSP_EVENT_CLOSE, 0, 0), 0);
    EXPECT_EQ(info()->playing, 0);
    tick();
    EXPECT_EQ(rtsp_request_get_sock(rtsp_mgr_get_request(mgr_, 0)), -1);
  }
  EXPECT_EQ(pageCount(UVO_VOD_CONNECT_FAILED_CODE), 0);
  std::lock_guard<std::mutex> hold(rec_.m);
  EXPECT_EQ(rec_.prims, (std::vector<int>{TS_PRIM_OPEN, TS_PRIM_SPEED, TS_PRIM_CLOSE, TS_PRIM_OPEN, TS_PRIM_SPEED,
                                          TS_PRIM_CLOSE}));
}

TEST_F(RtspMgrTest, UnansweredHeartbeatsRaiseTheFailureAtTheNextInterval) {
  VodRtspServer server(logPath(), {"--no-answer", "GET_PARAMETER"});
  ASSERT_GT(server.port(), 0);
  start();
  client_.heartbeatMs = 1000;
  open("rtsp://127.0.0.1:" + std::to_string(server.port()) + "/movie");
  ASSERT_TRUE(tickUntil([&] { return hasPage({UVO_VOD_PREPAREPLAY_SUCCESS_CODE, 0}); }));
  for (int beat = 1; beat <= 11; ++beat) {
    sdk_testClock_advance(1001);
    tick();
    ASSERT_TRUE(tickUntil([&] { return server.requests().size() >= static_cast<size_t>(1 + beat); })) << beat;
  }
  EXPECT_FALSE(hasPage({VOD_CONTROL_NETWORK, 2})) << "not at the eleventh itself";
  sdk_testClock_advance(1001);
  tick();
  EXPECT_TRUE(hasPage({VOD_CONTROL_NETWORK, 2}));
  EXPECT_TRUE(hasPage({UVO_VOD_CONNECT_FAILED_CODE, 0}));
  // Any answer of the server sets the count back: after a PAUSE answered the next interval
  // raises nothing.
  ASSERT_EQ(rtsp_mgr_send_event(mgr_, RTSP_EVENT_PAUSE, 0, 0), 0);
  ASSERT_TRUE(tickUntil([&] { return info()->status == RTSP_STATUS_PAUSE; }));
  {
    std::lock_guard<std::mutex> hold(rec_.m);
    rec_.pages.clear();
  }
  sdk_testClock_advance(1001);
  tick();
  EXPECT_FALSE(hasPage({VOD_CONTROL_NETWORK, 2}));
  EXPECT_EQ(pageCount(UVO_VOD_CONNECT_FAILED_CODE), 0);
}

// A server that accepts but leaves the open's requests unanswered, or answers each with a
// CSeq that names no request, fails the open once at the answer time-out, not before.
TEST_F(RtspMgrTest, AnOpenWhoseRequestsGoUnansweredFailsOnceAtTheAnswerTimeOut) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"never answers", {"--no-answer", "OPTIONS", "--no-answer", "DESCRIBE", "--no-answer", "SETUP"}},
      {"answers CSeq + 1000", {"--cseq-offset", "1000"}},
  };
  start();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> hold(rec_.m);
      rec_.pages.clear();
    }
    VodRtspServer server(logPath(), c.args);
    ASSERT_GT(server.port(), 0);
    open("rtsp://127.0.0.1:" + std::to_string(server.port()) + "/movie");
    ASSERT_TRUE(tickUntil([&] { return !server.requests().empty(); }));
    for (int i = 0; i < 20; ++i) tick();
    sdk_testClock_advance(9000);
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(pageCount(UVO_VOD_CONNECT_FAILED_CODE), 0) << "not before the time-out";
    sdk_testClock_advance(1500);
    EXPECT_TRUE(tickUntil([&] { return pageCount(UVO_VOD_CONNECT_FAILED_CODE) > 0; }));
    for (int i = 0; i < 20; ++i) tick();
    sdk_testClock_advance(11000);
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(pageCount(UVO_VOD_CONNECT_FAILED_CODE), 1);
    EXPECT_FALSE(hasPage({UVO_VOD_PREPAREPLAY_SUCCESS_CODE, 0}));
    rtsp_mgr_send_event(mgr_, RTSP_EVENT_CLOSE, 0, 0);
    tick();
  }
}

TEST_F(RtspMgrTest, ConnectFailureAndCloseDuringConnect) {
  start();
  // Nothing listens on the port: the connect fails and the page hears of it; a close while
  // the session is still being opened tells no release.
  open("rtsp://127.0.0.1:1/movie");
  ASSERT_TRUE(tickUntil([&] { return pageCount(UVO_VOD_CONNECT_FAILED_CODE) > 0; }));
  rtsp_mgr_send_event(mgr_, RTSP_EVENT_CLOSE, 0, 0);
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_EQ(pageCount(UVO_VOD_RELEASE_SUCCESS_CODE), 0);
}

}  // namespace

namespace {

// The box's own network module over the simulator gives the link state (vod_netdev_get_info
// op 5), the network manager running on a loop of its own as the middleware's loop 1.
class RtspMgrBoxNetwork : public RtspMgrTest {
 protected:
  RtspMgrBoxNetwork() { recordingNetdev_ = false; }
  void SetUp() override {
    RtspMgrTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    Configure_initialize();
    ASSERT_EQ(libmisctest::startBoxNetwork(dir_, 53), 0);
    networkUp_ = true;
    manager_.start();
  }
  void TearDown() override {
    // The session's sockets go before the simulator's network.
    closeSession();
    if (networkUp_) {
      manager_.stop();
      vod_porting_release();
      libmisctest::stopBoxNetwork();
    }
    Configure_finalize();
    RtspMgrTest::TearDown();
  }
  static int32_t linkState() {
    int32_t state = 0;
    return vod_netdev_get_info(5, &state) >= 0 ? state : -1;
  }
  // The simulated cable plugged in with the LAN connected (as the manager leaves it once its
  // address is there), in with the network failed (as a lease that never came leaves it), or
  // pulled; and the link state the network module then reads: 1, 3 or 4. A cable plugged back
  // is first seen at the simulator's and the network module's one-second checks, which run on
  // the SDK clock: while the state is not there yet, the clock is moved on in 50 ms steps.
  enum class Lan { Connected, NetworkFailed, Pulled };
  static bool stepUntilLinkState(const std::function<bool(int32_t)> &reached) {
    return libmisctest::waitFor([&] {
      if (reached(linkState())) return true;
      sdk_testClock_advance(50);
      return false;
    });
  }
  void set(Lan lan) {
    WbxNetwork_setLanLink(lan == Lan::Pulled ? 0 : 1);
    if (lan != Lan::Pulled) {
      ASSERT_TRUE(stepUntilLinkState([](int32_t state) { return state != 4; }));
      const int status = lan == Lan::Connected ? ETHERNET_NETWORK_CONNECTED : ETHERNET_NETWORK_FAIL;
      manager_.onLoop([status] { gLanSettings.item[0].lanStatus = status; });
    }
    const int want = lan == Lan::Connected ? 1 : lan == Lan::NetworkFailed ? 3 : 4;
    ASSERT_TRUE(stepUntilLinkState([want](int32_t state) { return state == want; })) << linkState();
  }

  netdevtest::ManagerLoop manager_;
  bool networkUp_ = false;
};

// "use-rtsp-check-network" with "no" sends without a network; any other text (the check is
// case-sensitive) or none holds the request back with the assertion line while the network
// module reads no network (3).
TEST_F(RtspMgrBoxNetwork, RequestsWithoutANetworkTable) {
  struct Case {
    const char *config;
    Lan lan;
    bool sent;
  };
  // A pulled cable reads link state 4 from the network module and holds nothing back; a
  // network that failed reads 3 and holds requests back unless the check is "no".
  const Case cases[] = {{"no", Lan::Pulled, true},         {"No", Lan::Pulled, true},
                        {"", Lan::Pulled, true},           {"no", Lan::NetworkFailed, true},
                        {"No", Lan::NetworkFailed, false}, {"", Lan::NetworkFailed, false},
                        {"", Lan::Connected, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.config) + " " + std::to_string(static_cast<int>(c.lan)));
    VodRtspServer server(logPath(), {});
    ASSERT_GT(server.port(), 0);
    if (mgr_) rtsp_mgr_delete(mgr_);
    if (hooks_.instance) ModuleProtocols_delete(&hooks_);
    mgr_ = nullptr;
    client_ = TestClient{};
    set(Lan::Connected);
    start(std::string("use-rtsp-check-network = ") + c.config + "\n");
    {
      std::lock_guard<std::mutex> hold(rec_.m);
      rec_.pages.clear();
    }
    open("rtsp://127.0.0.1:" + std::to_string(server.port()) + "/movie");
    ASSERT_TRUE(tickUntil([&] { return hasPage({UVO_VOD_PREPAREPLAY_SUCCESS_CODE, 0}); }));
    set(c.lan);
    sdktest::Capture::clear();
    ASSERT_EQ(rtsp_mgr_send_event(mgr_, RTSP_EVENT_PLAY, 0, 0), 0);
    if (c.sent) {
      EXPECT_TRUE(tickUntil([&] { return server.requests().size() == 2; }));
    } else {
      for (int i = 0; i < 20; ++i) tick();
      EXPECT_EQ(server.requests().size(), 1u);
      EXPECT_EQ(countLines("assert failed"), 1);
    }
  }
}

TEST_F(RtspMgrTest, SetupAnswered201IsSetUp) {
  VodRtspServer server(logPath(), {"--status", "SETUP=201"});
  ASSERT_GT(server.port(), 0);
  start();
  open("rtsp://127.0.0.1:" + std::to_string(server.port()) + "/movie");
  ASSERT_TRUE(tickUntil([&] { return hasPage({UVO_VOD_PREPAREPLAY_SUCCESS_CODE, 0}); }));
  EXPECT_EQ(info()->last_code, 0);
  EXPECT_EQ(std::string(info()->session), "4711");
}

TEST_F(RtspMgrTest, ErrorStatusesReachTheClientWithTheirCode) {
  VodRtspServer server(logPath(), {"--status", "PLAY=454"});
  ASSERT_GT(server.port(), 0);
  start();
  open("rtsp://127.0.0.1:" + std::to_string(server.port()) + "/movie");
  ASSERT_EQ(rtsp_mgr_send_event(mgr_, RTSP_EVENT_PLAY, 0, 0), 0);
  ASSERT_TRUE(tickUntil([&] { return info()->last_code == 454; }));
  EXPECT_NE(std::find(client_.general.begin(), client_.general.end(), RTSP_EVENT_RESP_ERROR), client_.general.end());
  EXPECT_EQ(rtsp_mgr_is_played(mgr_), 0);
}

TEST_F(RtspMgrTest, SocketErrorOfAClosedSessionDoesNothing) {
  VodRtspServer server(logPath(), {});
  ASSERT_GT(server.port(), 0);
  start();
  open("rtsp://127.0.0.1:" + std::to_string(server.port()) + "/movie");
  ASSERT_TRUE(tickUntil([&] { return hasPage({UVO_VOD_PREPAREPLAY_SUCCESS_CODE, 0}); }));
  // The server drops the connection of an open session: the page hears of it once. The
  // manager finds the dropped connection when its next heartbeat goes out: the SDK clock is
  // moved on by the heartbeat interval instead of waiting it out.
  ASSERT_TRUE(server.command("close"));
  ASSERT_GT(info()->heartbeat_interval, 0u);
  sdk_testClock_advance(info()->heartbeat_interval);
  ASSERT_TRUE(tickUntil([&] { return pageCount(UVO_VOD_CONNECT_FAILED_CODE) == 1; }));
  EXPECT_TRUE(hasPage({VOD_CONTROL_NETWORK, 5}));
  EXPECT_EQ(info()->status, RTSP_STATUS_CLOSED);
  for (int i = 0; i < 20; ++i) tick();
  EXPECT_EQ(pageCount(UVO_VOD_CONNECT_FAILED_CODE), 1);
}

TEST_F(RtspMgrTest, UdpSignallingFromAPortOf6000To6099DropsForeignDatagrams) {
  VodRtspServer server(logPath(), {"--udp"});
  ASSERT_GT(server.port(), 0);
  start({}, "avit");  // the project type 0x40000000
  open("rtsp://127.0.0.1:" + std::to_string(server.port()) + "/movie");
  ASSERT_TRUE(tickUntil([&] { return hasPage({UVO_VOD_PREPAREPLAY_SUCCESS_CODE, 0}); }));
  const int local = rtsock_get_port(rtsp_request_get_sock(rtsp_mgr_get_request(mgr_, 0)));
  EXPECT_GE(local, RTSP_UDP_FIRST_PORT);
  EXPECT_LT(local, RTSP_UDP_FIRST_PORT + RTSP_UDP_PORTS);
  // An announcement from another port of the server's host is dropped by the socket manager.
  RtsockStats before{};
  rtsock_get_stats(&before);
  ASSERT_TRUE(server.command("foreign ANNOUNCE * RTSP/1.0"));
  RtsockStats after{};
  ASSERT_TRUE(tickUntil([&] {
    rtsock_get_stats(&after);
    return after.datagramsDropped > before.datagramsDropped;
  }));
  EXPECT_EQ(std::find(client_.general.begin(), client_.general.end(), RTSP_EVENT_ANNOUNCE), client_.general.end());
  // The server's own answers still arrive.
  ASSERT_EQ(rtsp_mgr_send_event(mgr_, RTSP_EVENT_PLAY, 0, 0), 0);
  ASSERT_TRUE(tickUntil([&] { return rtsp_mgr_is_played(mgr_) == 1; }));
  EXPECT_EQ(server.requestLines().size(), 2u);
}

}  // namespace

namespace {

// The page's CLOSE on a second thread against "vod-loop" running the queued events and the
// tick, for a session against the scripted server and for a cable session without signalling.
TEST_F(RtspMgrTest, ThreadsCloseRacesTheTick) {
  VodRtspServer server(logPath(), {});
  ASSERT_GT(server.port(), 0);
  start();
  const std::string urls[] = {"rtsp://127.0.0.1:" + std::to_string(server.port()) + "/movie",
                              "cable://Frequency=474000&serviceId=5"};
  for (int round = 0; round < 500; ++round) {
    const std::string &url = urls[round % 2];
    ASSERT_EQ(rtsp_mgr_send_event(mgr_, RTSP_EVENT_OPEN, RTSP_VOD_TYPE_NPT, reinterpret_cast<U>(url.c_str())), 0);
    for (int e : {RTSP_EVENT_PLAY, RTSP_EVENT_PAUSE, RTSP_EVENT_GET_PARAMETER})
      rtsp_mgr_send_event(mgr_, e, 0, 0);
    std::atomic<bool> closed{false};
    std::thread page([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 100));
      int32_t value = 0;
      rtsp_mgr_info_get_property(mgr_, RTSP_INFO_PROP_ELAPSED, &value);
      rtsp_mgr_info_get_property(mgr_, RTSP_INFO_PROP_STATUS, &value);
      rtsp_mgr_send_event(mgr_, RTSP_EVENT_CLOSE, 0, 0);
      closed = true;
    });
    while (!closed) tick();
    page.join();
    tick();
    tick();
  }
  EXPECT_EQ(rtsp_mgr_event_count(mgr_), 0);
}

}  // namespace

namespace {

// The front end's and the VOD module's entries reach the manager.
TEST_F(RtspMgrTest, FrontEndAndModuleEntries) {
  start();
  MPlayerSubPlayers subs{};
  rtsp_mgr_fill_sub_players(&subs);
  VodModuleNeighbours next{};
  rtsp_mgr_fill_module_neighbours(&next);
  ASSERT_TRUE(subs.rtspMgrNew && subs.rtspMgrDelete && subs.rtspMgrProc);
  ASSERT_TRUE(subs.rtspMgrSendEvent && subs.rtspInfoGet && subs.rtspInfoSet && subs.rtspSetSeek);
  ASSERT_TRUE(next.rtspMgrProc && next.rtspMgrSendEvent);
  EXPECT_EQ(subs.vodOpen, nullptr) << "other entries are left as they are";
  // The DVB channel's result through the module and a queued event through its send entry.
  info()->flag_dvb_play = 1;
  info()->dvb_retries = 0;
  EXPECT_EQ(next.rtspMgrProc(mgr_, RTSP_EVENT_DVB_CHANNEL_OPEN, 1), 0);
  EXPECT_EQ(info()->playing, 1);
  EXPECT_EQ(next.rtspMgrSendEvent(mgr_, RTSP_EVENT_OPTIONS), 0);
  EXPECT_EQ(rtsp_mgr_event_count(mgr_), 1);
  EXPECT_EQ(subs.rtspMgrProc(mgr_, RTSP_EVENT_TIMER, 0, 0), 0);
  EXPECT_EQ(rtsp_mgr_event_count(mgr_), 0);
  // The sub-player's seek position, cut to its room, and the session's properties.
  const std::string longText(300, '7');
  const int speed = 2;
  EXPECT_EQ(subs.rtspSetSeek(mgr_, longText.c_str(), &speed), 0);
  EXPECT_EQ(std::string(info()->play_time.seek_position), longText.substr(0, 127));
  EXPECT_EQ(info()->play_time.seek_speed, 2);
  EXPECT_EQ(subs.rtspSetSeek(mgr_, nullptr, nullptr), 0);
  EXPECT_EQ(info()->play_time.seek_position[0], '\0');
  EXPECT_EQ(info()->play_time.seek_speed, 2);
  EXPECT_EQ(subs.rtspInfoSet(mgr_, RTSP_INFO_PROP_SCALE, 7), 0);
  int32_t scale = 0;
  EXPECT_EQ(subs.rtspInfoGet(mgr_, RTSP_INFO_PROP_SCALE, &scale), 0);
  EXPECT_EQ(scale, 7);
  EXPECT_EQ(subs.rtspMgrSendEvent(mgr_, RTSP_EVENT_OPTIONS, 0, 0), 0);
  EXPECT_EQ(rtsp_mgr_event_count(mgr_), 1);
  void *other = subs.rtspMgrNew(nullptr);
  ASSERT_NE(other, nullptr);
  subs.rtspMgrDelete(other);
}

}  // namespace

namespace {

// The same manager and test client against a standard RTSP server (GStreamer's, serving an
// ffmpeg-made transport stream with RTP interleaved on the signalling connection).
TEST_F(RtspMgrTest, SessionAgainstAStandardServer) {
  const auto ts = std::filesystem::temp_directory_path() / ("rtsp_mgr_" + std::to_string(getpid()) + ".ts");
  const std::string make = std::string(RTSP_MGR_FFMPEG) +
                           " -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 3 -c:v mpeg2video -threads 1 -f mpegts " +
                           ts.string();
  struct RemovedAtEnd {
    std::filesystem::path path;
    ~RemovedAtEnd() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } removed{ts};
  ASSERT_EQ(std::system(make.c_str()), 0);
  {
    VodRtspServer server(std::vector<std::string>{VOD_RTSP_SERVER_PYTHON, RTSP_MGR_STANDARD_SERVER, ts.string()});
    ASSERT_GT(server.port(), 0);
    start();
    client_.transport = "RTP/AVP/TCP;unicast;interleaved=0-1";
    open("rtsp://127.0.0.1:" + std::to_string(server.port()) + "/ts");
    ASSERT_EQ(rtsp_mgr_send_event(mgr_, RTSP_EVENT_PLAY, 0, 0), 0);
    ASSERT_TRUE(tickUntil([&] { return hasPage({UVO_VOD_PREPAREPLAY_SUCCESS_CODE, 0}); }));
    EXPECT_NE(std::string(info()->session), "");
    ASSERT_TRUE(tickUntil([&] { return rtsp_mgr_is_played(mgr_) == 1; }));
    ASSERT_EQ(rtsp_mgr_send_event(mgr_, RTSP_EVENT_CLOSE, 0, 0), 0);
    ASSERT_TRUE(tickUntil([&] { return pageCount(UVO_VOD_RELEASE_SUCCESS_CODE) > 0; }));
    for (int i = 0; i < 10; ++i) tick();
    EXPECT_EQ(pageCount(UVO_VOD_RELEASE_SUCCESS_CODE), 1);
    EXPECT_EQ(pageCount(UVO_VOD_CONNECT_FAILED_CODE), 0);
  }
}

}  // namespace

namespace {

// Connects that a listener with a full queue never answers: after the socket manager's 10 s
// the page hears 5203, and the control queue 5251 (detail 4), or 5252 (detail 2) for VOD type 9.
TEST_F(RtspMgrTest, ConnectThatNeverCompletesTable) {
  start();
  struct Case {
    int vodType;
    Page wanted;
  };
  const Case cases[] = {{RTSP_VOD_TYPE_NPT, {VOD_CONTROL_NETWORK, 4}}, {RTSP_VOD_TYPE_CLOCK, {VOD_CONTROL_MULTICAST, 2}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.vodType);
    {
      std::lock_guard<std::mutex> hold(rec_.m);
      rec_.pages.clear();
    }
    libmisctest::TcpPeer listener(0);
    const std::vector<int> fillers = libmisctest::fillListenerQueue(listener.port);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    open("rtsp://127.0.0.1:" + std::to_string(listener.port) + "/movie", c.vodType);
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_FALSE(hasPage({UVO_VOD_CONNECT_FAILED_CODE, 0}));
    sdk_testClock_advance(10001);
    EXPECT_TRUE(tickUntil([&] { return hasPage(c.wanted); }));
    EXPECT_TRUE(hasPage({UVO_VOD_CONNECT_FAILED_CODE, 0}));
    EXPECT_EQ(pageCount(UVO_VOD_RELEASE_SUCCESS_CODE), 0);
    for (int fd : fillers) close(fd);
    rtsp_mgr_send_event(mgr_, RTSP_EVENT_CLOSE, 0, 0);
    tick();
  }
}

}  // namespace

namespace {

// A manager deleted while the socket manager's messages for it are still queued: they are
// dropped (and their data released) when the VOD loop delivers them.
TEST_F(RtspMgrTest, MessagesOfADeletedManagerAreDropped) {
  VodRtspServer server(logPath(), {"--announce-after", "SETUP"});
  ASSERT_GT(server.port(), 0);
  start();
  open("rtsp://127.0.0.1:" + std::to_string(server.port()) + "/movie");
  ASSERT_TRUE(tickUntil([&] { return hasPage({UVO_VOD_PREPAREPLAY_SUCCESS_CODE, 0}); }));
  // The announcement and a GET_PARAMETER answer arrive while nobody delivers them.
  ASSERT_TRUE(server.command("announce 1 0 1 end|npt=1"));
  ASSERT_TRUE(server.command("announce 1 0 2 begin|npt=2"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  RtspMgr *gone = mgr_;
  mgr_ = nullptr;
  EXPECT_EQ(rtsp_mgr_delete(gone), 0);
  for (int i = 0; i < 10; ++i) hooks_.procEvent(hooks_.instance, 0, 0, 0);
  RtsockStats stats{};
  rtsock_get_stats(&stats);
  EXPECT_EQ(stats.copiesInFlight, 0u) << "every dropped message's data is released";
  // The locked property calls answer for a live manager only.
  EXPECT_EQ(rtsp_mgr_info_get_property(nullptr, RTSP_INFO_PROP_STATUS, &stats), -1);
}

}  // namespace
