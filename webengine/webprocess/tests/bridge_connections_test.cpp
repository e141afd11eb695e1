// Several web processes on one box side: each connection speaks only for the pages the engine
// runs in its process, and one misbehaving connection neither floods the log nor holds the
// thread that serves the others.
#include "bridge_harness.h"
#include "tavrix_porting.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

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
    onBox([this] { stop_ = true; });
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
      for (JsBridgePage *p : pages_) jsbridge_page_serve(p, 1);
      if (pages_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return result.get();
  }

  // A connection of web process `process`: the box's server and the far end of the socket.
  struct Connection {
    JsBridgeServer *server = nullptr;
    int fd = -1;
  };
  Connection connect(int process) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    JsBridgeServer *server = onBox([&] {
      JsBridgeServer *s = jsbridge_server_create_for_process(fds[0], process);
      servers_.push_back({s, fds[0]});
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
    onBox([&] {
      jsbridge_set_page_process(page, process);
      jsbridge_set_page_url(page, url);
      return 0;
    });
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
      for (auto &[server, fd] : servers_) p.push_back({server ? fd : -1, POLLIN, 0});
      poll(p.data(), p.size(), 100);
      for (size_t i = 1; i < p.size(); ++i) {
        auto &[server, fd] = servers_[i - 1];
        if (server && p[i].revents && jsbridge_server_serve(server) < 0) fd = -1;
      }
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
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::pair<JsBridgeServer *, int>> servers_;  // touched on the box thread only
  std::vector<JsBridgePage *> pages_;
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

// A connection whose frame keeps asking after its page turned untrusted: 10,000 refusals leave
// the first line of each second and a count of the rest.
TEST(BridgeConnections, RefusalsOfAConnectionAreLoggedOnceASecondWithACount) {
  Box box;
  box.showPage(100, kProcessA, "ui://main/");
  JsBridgePage *a = box.pageSide(box.connect(kProcessA));
  ASSERT_NE(a, nullptr);
  ASSERT_GT(box.open(a, 100, 1, "ui://main/"), 0);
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

}  // namespace
