// Several web processes on one box side: each connection speaks only for the pages the engine
// runs in its process, and one misbehaving connection neither floods the log nor holds the
// thread that serves the others.
#include "bridge_harness.h"
#include "tavrix_porting.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

namespace {

// Lines the box logs while a test runs.
std::mutex g_logMutex;
std::vector<std::string> g_log;
void recordLine(const char *format, va_list args) {
  char text[2048];
  std::vsnprintf(text, sizeof text, format, args);
  std::lock_guard lock(g_logMutex);
  g_log.emplace_back(text);
}
int linesWith(const std::string &text) {
  std::lock_guard lock(g_logMutex);
  int n = 0;
  for (const std::string &line : g_log) n += line.find(text) != std::string::npos;
  return n;
}

// The box side on a thread of its own (loop 1's place) serving every connection it is given;
// the page sides are played on the test's thread.
class Box {
 public:
  Box() {
    jscore_engine_prepare();
    wake_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
    {
      std::lock_guard lock(g_logMutex);
      g_log.clear();
    }
    TAVRIX_PORTING_SET(debug_vprintf, recordLine);
  }
  ~Box() {
    for (auto &[frame, ctx] : frames_) JSGlobalContextRelease(ctx);
    for (JsBridgePage *p : pages_) jsbridge_page_destroy(p);
    pages_.clear();
    onBox([this] {
      // The views and web processes the test played end with it.
      for (uint64_t page : shown_) {
        jsbridge_set_page_url(page, nullptr);
        jsbridge_set_page_process(page, 0);
      }
      jsbridge_forget_process(getpid());
      stop_ = true;
    });
    thread_.join();
    close(wake_);
    tavrix_porting_resetOps();
  }

  template <typename F>
  auto onBox(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      tasks_.emplace_back([&task] { task(); });
    }
    uint64_t one = 1;
    EXPECT_EQ(write(wake_, &one, sizeof one), 8);
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      for (JsBridgePage *p : pages_)
        if (p != deaf) jsbridge_page_serve(p, 1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return result.get();
  }

  // A connection of web process `process`: the box's server and the far end of the socket.
  struct Connection {
    JsBridgeServer *server = nullptr;
    int fd = -1;
  };
  // sendBuffer > 0: the box's socket takes only about that much before its reader reads.
  Connection connect(int process, int sendBuffer = 0) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    if (sendBuffer > 0) { EXPECT_EQ(setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0); }
    JsBridgeServer *server = onBox([&] {
      JsBridgeServer *s = jsbridge_server_create_for_process(fds[0], process);
      servers_.push_back({s, fds[0]});
      // As loop 1 does: output that waits is written when the socket takes it, and checked on
      // every round.
      jsbridge_server_set_output_waiting(
          s, [](void *user) { static_cast<Box *>(user)->writing_ = true; }, this);
      return s;
    });
    return {server, fds[1]};
  }
  // A page side (the extension of that process) on the connection.
  JsBridgePage *pageSide(const Connection &c) {
    JsBridgePage *p = jsbridge_page_create(c.fd);
    EXPECT_NE(p, nullptr);
    if (p) pages_.push_back(p);
    return p;
  }

  // What the engine and the box's view report for a page.
  void showPage(uint64_t page, int process, const char *url) {
    shown_.insert(page);
    onBox([&] {
      jsbridge_set_page_process(page, process);
      jsbridge_set_page_url(page, url);
      return 0;
    });
  }

  // Web process `process` shows the box's page `url` in view `page`, frame 1: its page side, or
  // null when the frame got no objects.
  JsBridgePage *trustedPage(uint64_t page, int process, const char *url, Connection *connection = nullptr,
                            int sendBuffer = 0) {
    showPage(page, process, url);
    const Connection c = connect(process, sendBuffer);
    if (connection) *connection = c;
    JsBridgePage *p = pageSide(c);
    return p && open(p, page, 1, url) > 0 ? p : nullptr;
  }

  int open(JsBridgePage *p, uint64_t page, uint64_t frame, const char *url) {
    JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
    frames_.push_back({frame, ctx});
    contexts_[p][frame] = ctx;
    return jsbridge_page_frame_cleared(p, page, frame, 1, url, ctx);
  }

  // Runs script in the frame: its value as text, or "threw: <message>".
  std::string eval(JsBridgePage *p, uint64_t frame, const std::string &script) {
    return evalIn(contexts_.at(p).at(frame), script);
  }

 public:
  JsBridgePage *deaf = nullptr;  // a page side that no longer reads (its thread is stuck)

 private:
  void run() {
    static bool registered = false;
    if (!registered) {
      JSRealObjectCallbacks callbacks{initTestObjects, nullptr};
      jscore_register_object("Tavrix", &callbacks);
      registered = true;
    }
    while (!stop_) {
      std::vector<pollfd> p{{wake_, POLLIN, 0}};
      for (auto &[server, fd] : servers_) p.push_back({fd, static_cast<short>(POLLIN | (writing_ ? POLLOUT : 0)), 0});
      poll(p.data(), p.size(), 100);
      bool waits = false;
      for (size_t i = 1; i < p.size(); ++i) {
        auto &[server, fd] = servers_[i - 1];
        if (fd < 0) continue;
        if ((p[i].revents & ~POLLOUT) && jsbridge_server_serve(server) < 0) fd = -1;
        if (fd >= 0 && writing_) {
          const int left = jsbridge_server_flush(server);
          if (left < 0) fd = -1;
          waits = waits || left > 0;
        }
      }
      writing_ = waits;
      if (p[0].revents & POLLIN) {
        uint64_t count;
        EXPECT_EQ(read(wake_, &count, sizeof count), 8);
        std::deque<std::function<void()>> run;
        {
          std::lock_guard lock(mutex_);
          run.swap(tasks_);
        }
        for (auto &t : run) t();
      }
    }
    for (auto &[server, fd] : servers_) jsbridge_server_destroy(server);
    jscore_real_unregister_all(0);
  }

  std::thread thread_;
  int wake_ = -1;
  bool writing_ = false;  // box thread only
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::pair<JsBridgeServer *, int>> servers_;  // touched on the box thread only
  std::vector<JsBridgePage *> pages_;
  std::set<uint64_t> shown_;  // the pages whose view and process the test reported
  std::vector<std::pair<uint64_t, JSGlobalContextRef>> frames_;
  std::map<JsBridgePage *, std::map<uint64_t, JSGlobalContextRef>> contexts_;
};

constexpr int kProcessA = 1001;
constexpr int kProcessB = 1002;

// View 100 shows the box's own page in process A, view 200 a remote page in process B. B then
// claims page 100 in an OPEN, with the trusted URL: it gets nothing, and A keeps its objects.
TEST(BridgeConnections, AConnectionGetsNoObjectsForAPageItsProcessDoesNotRun) {
  Box box;
  box.showPage(100, kProcessA, "ui://main/");
  box.showPage(200, kProcessB, "http://evil.example/");
  JsBridgePage *a = box.pageSide(box.connect(kProcessA));
  const Box::Connection cb = box.connect(kProcessB);
  JsBridgePage *b = box.pageSide(cb);
  ASSERT_TRUE(a && b);
  ASSERT_GT(box.open(a, 100, 1, "ui://main/"), 0);
  EXPECT_EQ(box.eval(a, 1, "Tavrix.add(1, 2, 3)"), "6");
  EXPECT_EQ(box.open(b, 200, 1, "http://evil.example/"), 0);

  const struct {
    const char *what;
    uint64_t page;
    uint64_t frame;
    const char *url;
  } lies[] = {
      {"page 100 with its trusted URL", 100, 2, "ui://main/"},
      {"page 100 in the frame it already has", 100, 1, "ui://main/"},
      {"a page nobody runs", 300, 3, "ui://main/"},
  };
  for (const auto &lie : lies) {
    EXPECT_EQ(box.open(b, lie.page, lie.frame, lie.url), -1) << lie.what;
    EXPECT_EQ(box.eval(b, lie.frame, "typeof Tavrix"), "undefined") << lie.what;
  }
  EXPECT_EQ(box.onBox([&] { return jsbridge_server_hosts_page(cb.server, 100); }), 0)
      << "keys of page 100 never go to B";
  EXPECT_EQ(linesWith("which it does not host: refused"), 1) << "one line for the connection's first lie";
  // The honest connection is untouched.
  EXPECT_EQ(box.eval(a, 1, "Tavrix.add(1, 2, 3)"), "6");

  // Once the engine runs page 100 elsewhere, A's frame of it gets nothing more.
  box.showPage(100, kProcessB, "ui://main/");
  EXPECT_EQ(box.eval(a, 1, "Tavrix.add(1, 2, 3)"), "threw: not allowed for this page");
}

// A web process that hosts the box's page 100 and then, beside it, an untrusted page 200 (or
// once showed one there): from then on none of its frames gets objects, whatever page they name,
// also after the untrusted page has gone; one line names the connection, the page and its origin.
// The mark holds while the process runs: this test's own process plays the web process.
TEST(BridgeConnections, AProcessThatHostedAnUntrustedPageGetsNoObjectsAgain) {
  Box box;
  const int process = getpid();
  Box::Connection c;
  JsBridgePage *a = box.trustedPage(100, process, "ui://event/eventpage.htm", &c);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(box.eval(a, 1, "Tavrix.add(1, 2, 3)"), "6");
  EXPECT_EQ(box.onBox([&] { return jsbridge_process_hosted_untrusted(process); }), 0);

  // The view's commit may come before the engine's report of the process, or after it.
  box.onBox([&] {
    jsbridge_set_page_url(200, "http://127.0.0.1:18511/author.html");
    jsbridge_set_page_process(200, process);
    return 0;
  });
  EXPECT_EQ(box.onBox([&] { return jsbridge_process_hosted_untrusted(process); }), 1);
  EXPECT_EQ(box.eval(a, 1, "try { Tavrix.add(1, 2, 3) } catch (e) { e.message }"), "not allowed for this page");
  EXPECT_EQ(box.open(a, 100, 2, "ui://event/eventpage.htm"), 0) << "a frame opened again gets nothing";
  EXPECT_EQ(box.eval(a, 2, "typeof Tavrix"), "undefined");
  EXPECT_EQ(linesWith("has hosted an untrusted page: frame 1 of page 100 (ui://event) refused"), 1);

  // The untrusted page leaves: the process stays marked.
  box.showPage(200, process, "ui://main/");
  box.onBox([&] {
    jsbridge_set_page_process(200, 0);
    jsbridge_set_page_url(200, nullptr);
    return 0;
  });
  EXPECT_EQ(box.open(a, 100, 3, "ui://event/eventpage.htm"), 0);
  EXPECT_EQ(box.onBox([&] { return jsbridge_process_hosted_untrusted(process); }), 1);

  // A process id that names no running process carries no mark (the system gives it again).
  constexpr int kEnded = 0x3FFFFFF0;
  box.showPage(300, kEnded, "http://127.0.0.1:18511/author.html");
  EXPECT_EQ(box.onBox([&] { return jsbridge_process_hosted_untrusted(kEnded); }), 0);
}

// Which main-frame addresses make their process untrusted: every one of no trusted origin, but
// about:blank, which the box loads itself, and no address.
TEST(BridgeConnections, AnUntrustedOriginMakesItsProcessUntrustedButAboutBlankDoesNot) {
  const struct {
    const char *url;
    int taints;
  } cases[] = {{"ui://eventpage.htm", 0},          {"dvb://1.1.2/index.htm", 0},
               {"about:blank", 0},                 {"", 0},
               {"http://127.0.0.1:18511/a.htm", 1}, {"data:text/html,<p>x</p>", 1},
               };
  for (const auto &c : cases) EXPECT_EQ(jsbridge_url_taints_process(c.url), c.taints) << c.url;
  EXPECT_EQ(jsbridge_url_taints_process(nullptr), 0);
}

// A connection whose frame keeps asking after its page turned untrusted: 10,000 refusals leave
// the first line of each second and a count of the rest.
TEST(BridgeConnections, RefusalsOfAConnectionAreLoggedOnceASecondWithACount) {
  Box box;
  JsBridgePage *a = box.trustedPage(100, kProcessA, "ui://main/");
  ASSERT_NE(a, nullptr);
  box.showPage(100, kProcessA, "http://remote.example/");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(box.eval(a, 1,
                     "var refused = 0;"
                     "for (var i = 0; i < 10000; ++i) { try { Tavrix.answer; } catch (e) { ++refused; } }"
                     "refused"),
            "10000");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  box.showPage(100, kProcessA, "ui://main/");  // a line more after the second: the count goes out
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  box.showPage(100, kProcessA, "http://remote.example/");
  EXPECT_EQ(box.eval(a, 1, "try { Tavrix.answer; 'served' } catch (e) { 'refused' }"), "refused");
  const int lines = linesWith("[Bridge]");
  EXPECT_GE(lines, 2);
  // The first refusal of each second and the count of the rest, whatever the machine's speed.
  EXPECT_LE(lines, 2 * (static_cast<int>(seconds.count()) + 2)) << "in " << seconds.count() << " s";
  EXPECT_GE(linesWith("more refusals not logged"), 1);
}

// A web process that writes requests and never reads their answers: the box thread keeps
// serving another connection throughout, and cuts the deaf one off once it has not drained its
// queue for the stall time.
TEST(BridgeConnections, APeerThatNeverReadsIsCutOffWhileAnotherIsAnsweredThroughout) {
  Box box;
  JsBridgePage *a = box.trustedPage(100, kProcessA, "ui://main/");
  ASSERT_NE(a, nullptr);
  const Box::Connection mute = box.connect(kProcessB);
  std::vector<uint8_t> hellos;
  for (uint32_t seq = 1; seq <= 40000; ++seq) {
    const uint8_t m[] = {16, 0, 0, 0, 1, uint8_t(seq), uint8_t(seq >> 8), uint8_t(seq >> 16), 0,
                         0,  0, 0, 0, 0, 0, 0, 0, 1, 2, 0};  // REQUEST, frame 0: HELLO version 2
    hellos.insert(hellos.end(), m, m + sizeof m);
  }
  std::thread writer([&] {
    for (size_t done = 0; done < hellos.size();) {
      const ssize_t n = send(mute.fd, hellos.data() + done, hellos.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;  // the box closed its end
      done += static_cast<size_t>(n);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  auto slowest = std::chrono::steady_clock::duration::zero();
  int answered = 0;
  bool cutOff = false;
  while (!cutOff && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(box.eval(a, 1, "Tavrix.add(1, 2, 3)"), "6");
    slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
    ++answered;
    cutOff = box.onBox([&] { return jsbridge_server_state(mute.server) == JSBRIDGE_PEER_GONE; });
  }
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(cutOff);
  writer.join();
  EXPECT_GE(took, std::chrono::milliseconds(JSBRIDGE_STALL_MS));
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_LT(slowest, std::chrono::seconds(2)) << answered << " answers";
  EXPECT_EQ(box.onBox([&] { return jsbridge_server_stalled(mute.server); }), 1);
  EXPECT_EQ(linesWith("cut off"), 1);
  EXPECT_EQ(box.eval(a, 1, "Tavrix.add(1, 2, 3)"), "6");
  close(mute.fd);
}

// A page that handed the box many functions stops reading (its thread spins): the releases of
// those functions and the next key wait in the queue instead of blocking the box thread, the
// key fails after its time-out with the page marked hung, and the connection is cut off later
// while another one is answered.
TEST(BridgeConnections, AKeyForAPageThatStoppedReadingFailsInItsTimeOutAndTheOthersAreServed) {
  Box box;
  Box::Connection ca;
  JsBridgePage *a = box.trustedPage(100, kProcessA, "ui://main/", &ca, 64 << 10);
  JsBridgePage *b = box.trustedPage(200, kProcessB, "ui://other/");
  ASSERT_TRUE(a && b);
  // 40,000 page functions held by the box at once (40 arrays of 1,000), then dropped.
  EXPECT_EQ(box.eval(a, 1,
                     "var all = [];"
                     "for (var i = 0; i < 40; ++i) { var some = []; for (var j = 0; j < 1000; ++j) some.push(function () {});"
                     " all.push(some); }"
                     "Tavrix.keep(all) && Tavrix.keep(null) && 'dropped'"),
            "dropped");
  box.deaf = a;
  const int before = box.onBox([&] {
    JSContextRef ctx = jsbridge_server_frame_context(ca.server, 1);
    JSGarbageCollect(ctx);
    JSSynchronousGarbageCollectForDebugging(ctx);
    return jsbridge_server_imported_count(ca.server, 1);
  });
  EXPECT_LT(before, 1000) << "the dropped functions' releases wait to be sent";
  const auto start = std::chrono::steady_clock::now();
  const int rc = box.onBox([&] {
    JsBridgeKeyEvent key{};
    key.name = "keydown";
    key.keyCode = 13;
    return jsbridge_server_dispatch_key(ca.server, 100, &key, JSBRIDGE_DEFAULT_TIMEOUT_MS, nullptr);
  });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(rc, -1);
  EXPECT_LT(took, std::chrono::milliseconds(JSBRIDGE_DEFAULT_TIMEOUT_MS + 3000));
  bool cutOff = false;
  while (!cutOff && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    EXPECT_EQ(box.eval(b, 1, "Tavrix.add(1, 2, 3)"), "6");
    cutOff = box.onBox([&] { return jsbridge_server_state(ca.server) == JSBRIDGE_PEER_GONE; });
  }
  EXPECT_TRUE(cutOff);
  EXPECT_EQ(box.onBox([&] { return jsbridge_server_stalled(ca.server); }), 1);
}

}  // namespace
