// The cloud terminal against a python3 proxy on 127.0.0.1 at a free port, over the real socket
// manager and event manager, with the real front end and its recording local AV player; the
// 20-second time-out runs on the test clock.
#include "vod_cloud_terminal.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../lib_mplayer/tests/mplayer_test_env.h"
#include "mc_event.h"
#include "sdk_test_clock.h"
#include "sys_socket_manager.h"

namespace {

using mptest::g_rec;

std::string hex(const std::string &bytes) { return sdktest::hexOf(bytes); }

bool waitFor(const std::function<bool()> &done, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

const std::string kRequestAbc = std::string("<request><vod><guid>{abc123}</guid></vod></request>") + '\0';
const std::string kUrl = "http://10.0.0.5:8080/live/abc.ts?token=1";
const std::string kAnswer =
    "<response><status>0</status><url><![CDATA[" + kUrl + "]]></url></response>";
const char *const kFailed = "post 32774 5203 0";

class CloudTerminalTest : public mptest::MPlayerTest {
 protected:
  void SetUp() override {
    MPlayerTest::SetUp();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(SysSocketManager_init(), 0);
    subPlayers_ = mptest::kSubPlayers;
    vod_cloud_terminal_fill_sub_players(&subPlayers_);
    m_player_set_sub_players(&subPlayers_);
  }
  void TearDown() override {
    if (terminal_) vod_cloud_terminal_destroy(terminal_);
    terminal_ = nullptr;
    SysSocketManager_exit();
    event_manager_finalize();
    stopProxy();
    sdk_testClock_reset();
    MPlayerTest::TearDown();
  }
  // Starts the proxy with its actions, and a new terminal that talks to it.
  void start(const std::vector<std::string> &actions) {
    stopProxy();
    if (terminal_) vod_cloud_terminal_destroy(terminal_);
    log_ = (dir_ / ("proxy_" + std::to_string(++runs_) + ".log")).string();
    std::ofstream(log_).close();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::vector<const char *> argv{CLOUD_TERMINAL_PYTHON, CLOUD_PROXY_SCRIPT, "0", log_.c_str()};
      for (const auto &a : actions) argv.push_back(a.c_str());
      argv.push_back(nullptr);
      execv(CLOUD_TERMINAL_PYTHON, const_cast<char *const *>(argv.data()));
      _exit(127);
    }
    close(out[1]);
    FILE *in = fdopen(out[0], "r");
    int port = 0;
    ASSERT_TRUE(in && std::fscanf(in, "%d", &port) == 1);
    fclose(in);
    loadConfig("debug-libvod-level = 7\nvod-cloud-port = " + std::to_string(port) + "\n");
    terminal_ = vod_cloud_terminal_new();
    ASSERT_NE(terminal_, nullptr);
    g_rec.clear();
  }
  void stopProxy() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::vector<std::string> proxyLog() {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool proxySaw(const std::string &line) {
    return waitFor([&] {
      for (const auto &l : proxyLog())
        if (l == line) return true;
      return false;
    });
  }
  int requestsSeen() {
    int n = 0;
    for (const auto &l : proxyLog()) n += l.rfind("req ", 0) == 0;
    return n;
  }
  // The object's fields as its lock holds them.
  VodCloudTerminal now() {
    VodCloudTerminal copy{};
    vod_cloud_terminal_snapshot(terminal_, &copy);
    return copy;
  }
  void networkReady() { vod_cloud_terminal_proc(terminal_, 4, 5502); }
  void tick() { vod_cloud_terminal_proc(terminal_, 0, 0); }
  // Ticks as the VOD loop does until the request went out (it waits for the connection).
  bool tickUntilSent() {
    return waitFor([&] {
      tick();
      return now().state == VOD_CLOUD_SENT;
    });
  }
  MPlayerInstance *open(const std::string &url) {
    return m_player_open(url.c_str(), 0, M_PLAYER_SOURCE_LOCAL_AV, mptest::callback, mptest::kHandle);
  }
  int posts(const std::string &line) { return static_cast<int>(g_rec.calls(line).size()); }
  bool taken(MPlayerInstance *p) { return m_player_mgr_get_player(nullptr, m_player_id(p)) == p; }

  MPlayerSubPlayers subPlayers_{};
  VodCloudTerminal *terminal_ = nullptr;
  pid_t pid_ = -1;
  std::string log_;
  int runs_ = 0;
};

TEST_F(CloudTerminalTest, ARequestBeforeNetworkReadyWaitsAndTimesOutWithTheInstanceStillTaken) {
  start({});
  MPlayerInstance *p = open("ctid://abc123");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(now().state, VOD_CLOUD_WAITING);
  EXPECT_TRUE(proxySaw("conn 1")) << "the request opened the connection";
  for (int i = 0; i < 5; ++i) tick();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(requestsSeen(), 0) << "nothing is sent before the network is ready";
  sdk_testClock_advance(10000);
  tick();
  EXPECT_EQ(posts(kFailed), 0);
  sdk_testClock_advance(10100);
  tick();
  EXPECT_EQ(posts(kFailed), 1);
  tick();
  EXPECT_EQ(posts(kFailed), 1) << "told once";
  EXPECT_TRUE(taken(p)) << "the page still holds the instance";
  EXPECT_EQ(now().player, nullptr);
  EXPECT_EQ(m_player_close(p), 0);
  EXPECT_FALSE(taken(p));
}

TEST_F(CloudTerminalTest, AnswersOfTheProxy) {
  const std::string longUrl = "http://h/" + std::string(250, 'p');
  struct Case {
    const char *what;
    std::string action;
    std::string opened;  // the address the local player opens; empty: the page hears 5203
  };
  const Case cases[] = {
      {"status 0 and an address", "answer:" + hex(kAnswer), kUrl},
      {"an answer in two writes", "split:" + hex("<r><status>0</status>") + ":" + hex("<u><![CDATA[" + kUrl + "]]></u></r>"),
       kUrl},
      {"an address before the status", "answer:" + hex("<u><![CDATA[" + kUrl + "]]></u><status>0</status>"), kUrl},
      {"status 1", "answer:" + hex("<status>1</status><u><![CDATA[" + kUrl + "]]></u>"), ""},
      {"no status", "answerclose:" + hex("<u><![CDATA[" + kUrl + "]]></u>"), ""},
      {"status 0 without an address", "answerclose:" + hex("<status>0</status>"), ""},
      {"an ftp address", "answerclose:" + hex("<status>0</status><u><![CDATA[ftp://h/a.ts]]></u>"), ""},
      {"an address without its end", "answerclose:" + hex("<status>0</status><u>" + kUrl + "</u>"), ""},
      {"an address with a blank", "answer:" + hex("<status>0</status><u><![CDATA[http://h/a b.ts]]></u>"), ""},
      {"an address of 259 characters", "answer:" + hex("<status>0</status><u><![CDATA[" + longUrl + "]]></u>"), ""},
      {"16 KiB without status", "answer:" + hex(std::string(17000, 'x')), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    start({c.action});
    networkReady();
    MPlayerInstance *p = open("ctid://abc123");
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(tickUntilSent());
    EXPECT_TRUE(proxySaw("req 1 " + hex(kRequestAbc)));
    if (c.opened.empty()) {
      EXPECT_TRUE(waitFor([&] { return posts(kFailed) == 1; }));
      EXPECT_TRUE(g_rec.calls("local open").empty());
    } else {
      EXPECT_TRUE(waitFor([&] { return !g_rec.calls("local open").empty(); }));
      EXPECT_EQ(g_rec.calls("local open"), std::vector<std::string>{"local open " + c.opened + " notify"});
      EXPECT_EQ(posts(kFailed), 0);
    }
    EXPECT_TRUE(waitFor([&] { return now().state == VOD_CLOUD_IDLE && now().requestTime == 0; }));
    // No time-out follows a judged answer.
    sdk_testClock_advance(21000);
    tick();
    EXPECT_EQ(posts(kFailed), c.opened.empty() ? 1 : 0);
    m_player_close(p);
  }
}

// Each answer is judged on its own bytes: what an earlier, longer answer left in the buffer
// is never read as part of a later one.
TEST_F(CloudTerminalTest, NothingOfAnEarlierAnswerIsReadIntoALaterOne) {
  const std::string stale = "<status>1</status>" + std::string(40, ' ') + "<u><![CDATA[http://stale/a.ts]]></u>";
  start({"answer:" + hex(stale), "answerclose:" + hex("<status>0</status>")});
  networkReady();
  MPlayerInstance *p = open("ctid://abc123");
  ASSERT_TRUE(tickUntilSent());
  ASSERT_TRUE(waitFor([&] { return posts(kFailed) == 1; }));
  ASSERT_EQ(vod_cloud_terminal_request(p, "ctid://abc123"), 0);
  ASSERT_TRUE(tickUntilSent());
  EXPECT_TRUE(waitFor([&] { return posts(kFailed) == 2; }));
  EXPECT_TRUE(g_rec.calls("local open").empty());
  m_player_close(p);
}

TEST_F(CloudTerminalTest, ASecondRequestReplacesTheFirstAndRestartsTheClock) {
  start({"silent", "silent"});
  networkReady();
  MPlayerInstance *first = open("ctid://one");
  ASSERT_TRUE(tickUntilSent());
  ASSERT_TRUE(proxySaw("req 1 " + hex(std::string("<request><vod><guid>{one}</guid></vod></request>") + '\0')));
  sdk_testClock_advance(15000);
  MPlayerInstance *second = open("ctid://two");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(now().player, second);
  EXPECT_STREQ(now().requestText, "{two}");
  ASSERT_TRUE(tickUntilSent());
  EXPECT_TRUE(proxySaw("req 1 " + hex(std::string("<request><vod><guid>{two}</guid></vod></request>") + '\0')));
  sdk_testClock_advance(10000);  // 25 s after the first, 10 s after the second
  tick();
  EXPECT_EQ(posts(kFailed), 0);
  sdk_testClock_advance(10100);
  tick();
  EXPECT_EQ(posts(kFailed), 1);
  EXPECT_TRUE(taken(first));
  EXPECT_TRUE(taken(second));
  m_player_close(first);
  m_player_close(second);
}

TEST_F(CloudTerminalTest, ASocketErrorClosesTheSocketAndTheNextRequestOpensANewOne) {
  start({"close", "answer:" + hex(kAnswer)});
  networkReady();
  ASSERT_TRUE(proxySaw("conn 1")) << "network-ready connects";
  MPlayerInstance *first = open("ctid://abc123");
  ASSERT_TRUE(tickUntilSent());
  ASSERT_TRUE(proxySaw("hung up 1"));
  ASSERT_TRUE(waitFor([&] { return now().socket == 0; }));
  EXPECT_EQ(now().state, VOD_CLOUD_IDLE);
  EXPECT_EQ(posts(kFailed), 0) << "the page hears of it at the time-out";
  MPlayerInstance *second = open("ctid://abc123");
  EXPECT_TRUE(proxySaw("conn 2"));
  EXPECT_NE(now().socket, 0);
  ASSERT_TRUE(tickUntilSent());
  EXPECT_TRUE(proxySaw("req 2 " + hex(kRequestAbc)));
  EXPECT_TRUE(waitFor([&] { return !g_rec.calls("local open").empty(); }));
  EXPECT_EQ(g_rec.calls("local open"), std::vector<std::string>{"local open " + kUrl + " notify"});
  m_player_close(first);
  m_player_close(second);
}

TEST_F(CloudTerminalTest, RefusedRequestsPostTheFailure) {
  start({});
  const std::string longId(126, 'i');
  struct Case {
    const char *what;
    bool withPlayer;
    std::string url;
  };
  MPlayerInstance *p = m_player_open("http://127.0.0.1/a.ts", 0, 10, mptest::callback, mptest::kHandle);
  ASSERT_NE(p, nullptr);
  const Case cases[] = {
      {"no player", false, "ctid://abc"},
      {"no URL", true, ""},
      {"another scheme", true, "http://abc"},
      {"an id of 126 characters", true, "ctid://" + longId},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_rec.clear();
    EXPECT_EQ(vod_cloud_terminal_request(c.withPlayer ? p : nullptr, c.url.empty() ? nullptr : c.url.c_str()), -1);
    EXPECT_EQ(posts(kFailed), 1);
  }
  EXPECT_EQ(vod_cloud_terminal_request(p, ("CTID://" + std::string(125, 'i')).c_str()), 0) << "125 characters";
  EXPECT_EQ(now().requestText, "{" + std::string(125, 'i') + "}");
  // Without an object.
  vod_cloud_terminal_destroy(terminal_);
  terminal_ = nullptr;
  g_rec.clear();
  EXPECT_EQ(vod_cloud_terminal_request(p, "ctid://abc"), -1);
  EXPECT_EQ(posts(kFailed), 1);
  m_player_close(p);
}

TEST_F(CloudTerminalTest, TheVodModulesEntriesMakeTickAndDestroyTheObject) {
  start({"answer:" + hex(kAnswer)});
  vod_cloud_terminal_destroy(terminal_);
  terminal_ = nullptr;
  VodModuleNeighbours next{};
  vod_cloud_terminal_fill_module_neighbours(&next);
  void *object = next.cloudTerminalNew(nullptr);
  ASSERT_NE(object, nullptr);
  next.cloudTerminalProc(object, 4, 5502);
  EXPECT_TRUE(proxySaw("conn 1"));
  EXPECT_EQ(next.cloudTerminalProc(object, 9, 0), -1) << "another event: logged only";
  MPlayerInstance *p = open("ctid://abc123");
  EXPECT_TRUE(waitFor([&] {
    next.cloudTerminalProc(object, 0, 0);
    return !g_rec.calls("local open").empty();
  }));
  next.cloudTerminalDestroy(object);
  m_player_close(p);
}

}  // namespace
