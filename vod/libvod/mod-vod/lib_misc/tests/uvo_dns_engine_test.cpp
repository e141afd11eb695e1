// The resolver engine's queries against python3 responders on 127.0.0.1, 127.0.0.2 and
// 127.0.0.3 (all on one port, the box's configured DNS port), through the real socket
// manager, with the test clock standing in for the 5 s answer waits.
#include "uvo_dns_manager.h"
#include "uvo_dns.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../../../../sdk/libsdk/tests/libsdk_test_env.h"
#include "box_network_env.h"
#include "log_lines.h"
#include "mc_event.h"
#include "sdk_test_clock.h"
#include "sys_socket_manager.h"

namespace {

using libmisctest::countLines;
using sdktest::Capture;

constexpr uint32_t kServer1 = 0x7F000001, kServer2 = 0x7F000002, kServer3 = 0x7F000003;

struct Heard {
  int event;
  uintptr_t value;
  std::string text;
};

// What the query's caller and the engine's notify callback heard, in order.
struct Recorder {
  std::mutex lock;
  std::vector<Heard> caller, notices;
  static void onCaller(void *context, int event, uintptr_t value) {
    auto *self = static_cast<Recorder *>(context);
    std::lock_guard hold(self->lock);
    self->caller.push_back({event, value, event == 2 ? reinterpret_cast<const char *>(value) : ""});
  }
  static void onNotify(void *context, int event, uintptr_t value, uintptr_t extra) {
    auto *self = static_cast<Recorder *>(context);
    std::lock_guard hold(self->lock);
    self->notices.push_back({event, extra, event == 3 ? reinterpret_cast<const char *>(value) : ""});
  }
  void reset() {
    std::lock_guard hold(lock);
    caller.clear();
    notices.clear();
  }
  size_t callerCount() {
    std::lock_guard hold(lock);
    return caller.size();
  }
  int noticeCount(int event) {
    std::lock_guard hold(lock);
    int n = 0;
    for (auto &h : notices) n += h.event == event ? 1 : 0;
    return n;
  }
};

class DnsQueries : public libsdktest::TempDirTest {
 protected:
  // Each server: its address and its name=answer rules (see dns_server.py).
  void startServers(const std::vector<std::pair<std::string, std::vector<std::string>>> &servers) {
    for (const auto &[address, rules] : servers) {
      const std::string where = address + ":" + std::to_string(port_);
      int port = 0;
      pids_.push_back(libmisctest::startResponder(where, rules, port));
      ASSERT_GT(port, 0) << "responder on " << where << " did not start";
      if (port_ == 0) port_ = port;
      ASSERT_EQ(port, port_);
    }
    ASSERT_EQ(libmisctest::startBoxNetwork(dir_, port_), 0);
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(SysSocketManager_init(), 0);
    started_ = true;
    ASSERT_EQ(DnsManager_new(), 0);
    DnsManagerState state{};
    ASSERT_EQ(dns_get_state(&state), 0);
    ASSERT_EQ(state.port, port_);
    ASSERT_EQ(dns_set_property(6, 0, reinterpret_cast<uintptr_t>(&heard_)), 0);
    ASSERT_EQ(dns_set_property(7, 0, reinterpret_cast<uintptr_t>(&Recorder::onNotify)), 0);
  }
  void TearDown() override {
    DnsManagerState state{};
    if (dns_get_state(&state) == 0) DnsManager_delete();
    if (started_) {
      SysSocketManager_exit();
      event_manager_finalize();
      libmisctest::stopBoxNetwork();
    }
    for (pid_t pid : pids_) libmisctest::stopResponder(pid);
    sdk_testClock_reset();
    TempDirTest::TearDown();
  }
  // Drives the timer until `done`. When the engine has logged nothing for `skipAfterMs` of
  // real time, the 5 s wait for an answer that does not come is skipped on the test clock.
  bool run(const std::function<bool()> &done, int64_t skipAfterMs = 1500) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    auto lastProgress = std::chrono::steady_clock::now();
    size_t lines = Capture::lines().size();
    while (std::chrono::steady_clock::now() < deadline) {
      dns_ontimer();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      size_t now = Capture::lines().size();
      if (now != lines) {
        lines = now;
        lastProgress = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - lastProgress > std::chrono::milliseconds(skipAfterMs)) {
        sdk_testClock_advance(5001);
        lastProgress = std::chrono::steady_clock::now();
      }
    }
    return false;
  }
  uint32_t current() {
    DnsManagerState s{};
    EXPECT_EQ(dns_get_state(&s), 0);
    return s.currentServer;
  }
  Recorder heard_;
  std::vector<pid_t> pids_;
  int port_ = 0;
  bool started_ = false;
};

// One look-up per row: the rules of the three servers, the defaults set, and what the caller
// hears at the end.
TEST_F(DnsQueries, AnswersRotationReferralsAndBadAnswers) {
  startServers({{"127.0.0.1",
                 {"box.test=10.20.30.40", "rot.test=-", "order.test=-", "ref.test=>127.0.0.2", "loop.test=>127.0.0.1"}},
                {"127.0.0.2", {"rot.test=10.2.2.2", "order.test=-", "ref.test=10.5.5.5"}},
                {"127.0.0.3", {"order.test=10.3.3.3"}}});
  struct Case {
    const char *host;
    uint32_t default1, default2;
    int event;         // what the caller hears: 1 resolved, 2 failed
    uint32_t address;  // for 1
    int tries3;        // failed tries the notify callback heard (event 3)
    uint32_t currentAfter, default1After, default2After;
  } cases[] = {
      {"box.test", 0, 0, 1, 0x0A141E28, 0, kServer1, 0, 0},
      // the second answer of the server carries the right identifier; the first is dropped
      {"wrongid.test", 0, 0, 1, 0x0A010101, 0, kServer1, 0, 0},
      // a silent server: the next try goes to the default, which then becomes current
      {"rot.test", kServer2, 0, 1, 0x0A020202, 1, kServer2, kServer1, 0},
      // current, then default 1, then default 2; the one that answered swaps with its default
      {"order.test", kServer2, kServer3, 1, 0x0A030303, 2, kServer3, kServer2, kServer1},
      // a referral to the second server is followed; needing a second try, it becomes current
      {"ref.test", 0, 0, 1, 0x0A050505, 0, kServer2, 0, 0},
      // a server that refers to itself: followed a bounded number of times, then failed
      {"loop.test", 0, 0, 2, 0, 1, kServer1, 0, 0},
      // a name error twice fails the query
      {"unknown.test", 0, 0, 2, 0, 1, kServer1, 0, 0},
      // a record name pointing at itself: the answer is unusable, nothing hangs
      {"selfptr.test", 0, 0, 2, 0, 1, kServer1, 0, 0},
      // no answer at all: three tries of 5 s at the same server
      {"silent.test", 0, 0, 2, 0, 3, kServer1, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.host);
    DnsManager_delete();
    ASSERT_EQ(DnsManager_new(), 0);
    heard_.reset();
    ASSERT_EQ(dns_set_property(6, 0, reinterpret_cast<uintptr_t>(&heard_)), 0);
    ASSERT_EQ(dns_set_property(7, 0, reinterpret_cast<uintptr_t>(&Recorder::onNotify)), 0);
    ASSERT_EQ(dns_set_nameserver("127.0.0.1"), 0);
    if (c.default1) {
      ASSERT_EQ(dns_set_defNameserver1(c.default1 == kServer2 ? "127.0.0.2" : "127.0.0.3"), 0);
    }
    if (c.default2) {
      ASSERT_EQ(dns_set_defNameserver2("127.0.0.3"), 0);
    }
    int slot = dns_query(c.host, &heard_, &Recorder::onCaller);
    ASSERT_GE(slot, 1);
    // only rows with a silent server wait out the 5 s on the test clock
    const bool silentServer = c.tries3 > 1 || c.default1;
    ASSERT_TRUE(run([&] { return heard_.callerCount() > 0; }, silentServer ? 1500 : 600000));
    ASSERT_EQ(heard_.caller.size(), 1u);
    EXPECT_EQ(heard_.caller[0].event, c.event);
    DnsManagerState s{};
    ASSERT_EQ(dns_get_state(&s), 0);
    if (c.event == 1) {
      EXPECT_EQ(heard_.caller[0].value, c.address);
      EXPECT_EQ(dns_db_lookup(s.cache, c.host), c.address);
      EXPECT_EQ(heard_.noticeCount(2), 1);
    } else {
      EXPECT_EQ(heard_.caller[0].text, c.host);
      EXPECT_EQ(dns_db_count(s.cache), 0u);
    }
    EXPECT_EQ(heard_.noticeCount(3), c.tries3);
    EXPECT_EQ(s.currentServer, c.currentAfter);
    EXPECT_EQ(s.defaultServer1, c.default1After);
    EXPECT_EQ(s.defaultServer2, c.default2After);
    EXPECT_EQ(dns_release(slot), 0);  // the slot was let go already
  }
}

TEST_F(DnsQueries, CachedNamesAnswerAtOnceAndQueriesCanBeDeleted) {
  startServers({{"127.0.0.1", {"box.test=10.20.30.40", "example.test=-"}}});
  // no server set: the query fails at once with event 3
  EXPECT_EQ(dns_query("box.test", &heard_, &Recorder::onCaller), -1);
  EXPECT_EQ(heard_.noticeCount(3), 1);
  ASSERT_EQ(dns_set_nameserver("127.0.0.1"), 0);
  for (const std::string &bad : std::vector<std::string>{"", "a..b", std::string(64, 'a')})
    EXPECT_EQ(dns_query(bad.c_str(), nullptr, nullptr), -1) << bad;

  ASSERT_GE(dns_query("box.test", &heard_, &Recorder::onCaller), 1);
  ASSERT_TRUE(run([&] { return heard_.callerCount() > 0; }));
  EXPECT_EQ(dns_query("BOX.test", &heard_, &Recorder::onCaller), 0);  // from the cache, no slot
  ASSERT_EQ(heard_.callerCount(), 2u);
  EXPECT_EQ(heard_.caller[1].event, 1);
  EXPECT_EQ(heard_.caller[1].value, 0x0A141E28u);

  // a query in flight removed by a prefix of its name: its socket closes, its slot is empty
  int slot = dns_query("example.test", &heard_, &Recorder::onCaller);
  ASSERT_GE(slot, 1);
  ASSERT_TRUE(run([&] { return countLines("[DNS] OpenSocket succeed example.test") > 0; }, 60000));
  EXPECT_EQ(dns_delete_entry("nothing"), -1);
  Capture::clear();
  EXPECT_EQ(dns_delete_entry("EXA"), 0);
  EXPECT_EQ(countLines("Deleteing the entry example.test"), 1);
  EXPECT_EQ(countLines("[UVO-DNS] socket "), 1);
  EXPECT_EQ(dns_release(slot), 0);
  sdk_testClock_advance(60000);
  dns_ontimer();
  EXPECT_EQ(heard_.callerCount(), 2u);  // nobody hears of a deleted query

  for (int bad : {0, 129}) {
    Capture::clear();
    EXPECT_EQ(dns_release(bad), -1);
    EXPECT_EQ(countLines("assert failed"), 1);
  }
  // deleting the engine closes the sockets of its queries
  ASSERT_GE(dns_query("other.test", &heard_, &Recorder::onCaller), 1);
  ASSERT_TRUE(run([&] { return countLines("[DNS] OpenSocket succeed other.test") > 0; }, 60000));
  Capture::clear();
  EXPECT_EQ(DnsManager_delete(), 0);
  EXPECT_EQ(countLines("[UVO-DNS] socket "), 1);
}

}  // namespace
