// A skin served over HTTP by a loopback python3 server, fetched through the real HTTP download
// module and transport: a trusted origin's image replaces the skin, an untrusted one is not
// fetched.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "http_download.h"
#include "mc_event.h"
#include "sdk_timer.h"
#include "skin_env.h"
#include "transport.h"

namespace {

using skintest::Events;
using skintest::SkinTest;
namespace fs = std::filesystem;

constexpr char kServer[] =
    "import functools, http.server, os, sys\n"
    "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
    "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)\n"
    "print(server.server_address[1], os.getpid(), flush=True)\n"
    "server.serve_forever()\n";

class SkinOverHttp : public SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    fs::create_directories(dir_ / "www");
    std::ofstream(dir_ / "server.py") << kServer;
    server_ = popen((std::string(SKIN_PYTHON) + " " + (dir_ / "server.py").string() + " " + (dir_ / "www").string() +
                     " 2>/dev/null")
                        .c_str(),
                    "r");
    ASSERT_NE(server_, nullptr);
    ASSERT_EQ(std::fscanf(server_, "%d %d", &port_, &pid_), 2);
    ASSERT_EQ(sdk_timer_init(), 0);
    ASSERT_EQ(transport_initialize(), 0);
    ASSERT_EQ(transport_start(), 0);
    ASSERT_EQ(HttpDownload_initialize(), 1);
    ASSERT_EQ(HttpDownload_start(), 1);
  }
  void TearDown() override {
    HttpDownload_finalize();
    transport_stop();
    sdk_timer_stop();
    sdk_timer_uninit();
    if (pid_ > 0) kill(pid_, SIGTERM);
    if (server_) pclose(server_);
    SkinTest::TearDown();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Starts the download on a thread of its own with an event loop, as a page's thread does;
  // the HTTP module calls back on that thread while this one runs the shell's ticks, until an
  // event arrives (or a minute passes).
  Events downloadAndTick(const std::string &url) {
    std::atomic<int> loop{0};
    std::thread pageThread([&] {
      const int id = McEventLoop_attachThread();
      AppDvbSkin_download(url.c_str(), 0, nullptr);
      loop = id;
      McEventLoop_run();
      McEventLoop_detachThread();
    });
    Events seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (seen.empty() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      tick();
      seen = events();
    }
    while (loop.load() == 0) std::this_thread::yield();
    McEventLoop_postQuit(loop.load(), 1);
    pageThread.join();
    return seen;
  }

  FILE *server_ = nullptr;
  int port_ = 0;
  int pid_ = 0;
};

TEST_F(SkinOverHttp, ATrustedOriginsImageReplacesTheSkin) {
  ASSERT_NO_FATAL_FAILURE(boot("js-trusted-origins = " + origin() + "\n"));
  sdk_testClock_hold(0);  // the transport runs on the real clock
  std::ofstream(dir_ / "www" / "new.img", std::ios::binary) << image({{"index.htm", "<p>new skin</p>"}});
  EXPECT_EQ(downloadAndTick(origin() + "/new.img"), (Events{{8370, 0}}));
  tick();
  tick();
  EXPECT_EQ(events(), (Events{{8350, 0}, {548, 0}}));
  // "ui://" now serves the new skin's file.
  char *data = nullptr;
  int length = 0;
  ASSERT_EQ(sdk_rdfs_load("index.htm", RDFS_TYPE_UI, &data, &length), 0);
  EXPECT_EQ(std::string(data, length), "<p>new skin</p>");
}

TEST_F(SkinOverHttp, AnUntrustedOriginIsNotFetched) {
  sdk_testClock_hold(0);
  std::ofstream(dir_ / "www" / "new.img", std::ios::binary) << image({{"index.htm", "<p>new skin</p>"}});
  EXPECT_EQ(downloadAndTick(origin() + "/new.img"), (Events{{8351, 6}}));
  EXPECT_FALSE(fs::exists(dir_ / "skin" / "index.htm"));
}

}  // namespace
