// Helpers of the list and segment download tests: the loopback HLS server (hls_server.py,
// run by the HTTP access tests' server helper), a recorder of the downloads' four-argument
// callback, and the test clock put back after each test.
#ifndef M3U_DOWNLOAD_ENV_H
#define M3U_DOWNLOAD_ENV_H

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "../../lib_localAV/BMediaPlayer/tests/http_access_env.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"
#include "vod_porting.h"

namespace m3utest {

using httptest::waitUntil;

// Runs ffmpeg with `arguments` writing dir/out: true when it succeeded.
inline bool ffmpeg(const std::filesystem::path &dir, const std::string &arguments, const std::string &out) {
  const std::string command =
      std::string(M3U8_FFMPEG) + " -hide_banner -loglevel error -y " + arguments + " " + (dir / out).string();
  return std::system(command.c_str()) == 0;
}

// The messages of a download's callback in order, with their values.
class Messages {
 public:
  struct Message {
    int kind;
    uintptr_t value;
    std::string text;  // kind 4: the URL in use
  };
  static int callback(void *user, int kind, uintptr_t value, uintptr_t) {
    auto *self = static_cast<Messages *>(user);
    std::lock_guard hold(self->lock_);
    self->list_.push_back({kind, value, kind == LOCAL_HTTP_EVENT_URL && value ? reinterpret_cast<const char *>(value) : ""});
    return 0;
  }
  void *handle() { return this; }
  static void *function() { return reinterpret_cast<void *>(&Messages::callback); }
  // A copy of the messages so far.
  std::vector<Message> list() {
    std::lock_guard hold(lock_);
    return list_;
  }
  int count(int kind) {
    const auto all = list();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const Message &m) { return m.kind == kind; }));
  }

 private:
  std::mutex lock_;
  std::vector<Message> list_;
};

class DownloadTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    ASSERT_TRUE(server_.start(dir_));
  }
  void TearDown() override {
    closeAll();
    server_.stop();
    sdk_testClock_hold(0);
    sdk_testClock_reset();
    SdkTest::TearDown();
  }
  virtual void closeAll() = 0;
  std::string url(const std::string &path) const { return server_.url(path); }
  // The request blocks whose first line holds `needle`.
  int requests(const std::string &needle) const { return httptest::countRequests(server_, needle); }

  httptest::Server server_;
  Messages messages_;
};

// A download test with the module bridge up and a "netdev" table whose link-state answer
// (vod_netdev_get_info op 5) is the given function's, as the segment readers ask for it.
class BridgeDownloadTest : public DownloadTest {
 protected:
  explicit BridgeDownloadTest(int (*linkInfo)(int op, void *out)) : netdev_{reinterpret_cast<void *>(linkInfo)} {}
  void SetUp() override {
    DownloadTest::SetUp();
    loadConfig("debug-libvod-level = 7\n");
    ASSERT_EQ(sdk_modBridge_initialize(), 1);
    SdkModule record{};
    record.table = netdev_.data();
    ASSERT_EQ(sdk_registerModule("netdev", &record), 1);
  }
  void TearDown() override {
    DownloadTest::TearDown();
    vod_porting_release();
    sdk_modBridge_finalize();
  }

  std::array<void *, 4> netdev_;
};

}  // namespace m3utest

#endif
