// The manager's "udp://" and "igmp://" sessions into the real transport-stream player, in one
// process under Xvfb: the protocol registry with the real socket manager and the player
// ("RTTD" and "RTPC" running), a loop thread as "vod-loop" (registry ticks that deliver the
// player's module-31 messages, then the manager's tick), the real AV manager on the window
// system's stage with the simulator's A/V stack. ffmpeg sends an ffmpeg-made stream of bars in
// real time to the URL's port (the group's in a private network namespace): the page hears 5202
// and 5205, the TV window shows the bars, and the page's CLOSE closes the player and its
// decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../../lib_misc/tests/private_net.h"
#include "../../lib_misc/ts/tests/ts_play_checks.h"
#include "rtsp_mgr.h"
#include "sdk_module.h"

// SDL's audio start-up, the D-Bus library it loads and the X connection library keep blocks of
// their own that they never free.
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions() {
  return "leak:libxcb.so\nleak:libSDL2\nleak:libdbus-1\n";
}

namespace {

using namespace std::chrono_literals;
using tsplaytest::barsShown;
using Page = std::pair<int, int>;

// The page events (code, detail) as the control queue took them: the manager has no owner.
struct Pages {
  std::mutex m;
  std::vector<Page> taken;
} *g_pages = nullptr;

int controlPost(int, uintptr_t code, uintptr_t detail) {
  if (!g_pages) return 0;
  std::lock_guard<std::mutex> hold(g_pages->m);
  g_pages->taken.emplace_back(static_cast<int>(code), static_cast<int>(detail));
  return 0;
}

// A client for the sessions without signalling: it takes the player's notices and does nothing.
int quietClient(void *, int, uintptr_t, uintptr_t) { return 0; }

class RtspMgrStream : public tsplaytest::PlayFixture {
 protected:
  // The stage and the registry with the player, the page's recording control queue, the manager
  // with a client, and "vod-loop" ticking the manager after the registry.
  void bringUp() {
    bringUpStage();
    ASSERT_FALSE(HasFatalFailure());
    g_pages = &pages_;
    control_[1] = reinterpret_cast<void *>(&controlPost);
    controlRecord_.table = control_.data();
    ASSERT_EQ(sdk_registerModule("control", &controlRecord_), 1);
    mgr_ = rtsp_mgr_new(nullptr);
    ASSERT_NE(mgr_, nullptr);
    RtspClientDesc client{};
    client.default_port = 554;
    client.general = quietClient;
    ASSERT_EQ(rtsp_mgr_add_client(mgr_, &client), 0);
    startLoop([this] { rtsp_mgr_proc(mgr_, RTSP_EVENT_TIMER, 0, 0); });
  }
  void TearDown() override {
    stopLoop();
    if (mgr_) rtsp_mgr_delete(mgr_);
    PlayFixture::TearDown();
    g_pages = nullptr;
  }

  bool heard(const Page &page) {
    std::lock_guard<std::mutex> hold(pages_.m);
    return std::find(pages_.taken.begin(), pages_.taken.end(), page) != pages_.taken.end();
  }
  // Opens `url`, has ffmpeg send the bars to `destination` in real time, and checks the play and
  // the close.
  void playAndClose(const std::string &url, const std::string &destination, int connectMode) {
    const std::string stream = streams_ / "bars.ts";
    ASSERT_TRUE(tsplaytest::makeBarsStream(stream, false));
    bringUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(rtsp_mgr_send_event(mgr_, RTSP_EVENT_OPEN, RTSP_VOD_TYPE_NPT, reinterpret_cast<uintptr_t>(url.c_str())),
              0);
    ASSERT_TRUE(waitUntil([&] { return heard({UVO_VOD_PLAY_SUCCESS_CODE, 0}); }))
        << "the player's open reaches the page";
    EXPECT_TRUE(heard({UVO_VOD_PREPAREPLAY_SUCCESS_CODE, 0}));
    EXPECT_EQ(status().connectMode, connectMode);
    sendTo(stream, "mpegts", destination);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitUntil([&] { return static_cast<bool>(barsShown(stage_.tv())); }, 120s))
        << barsShown(stage_.tv()).message();
    EXPECT_TRUE(status().playFlags & TS_PLAY_DECODER_OPEN);

    // The page's CLOSE, on its own thread: the player closes with its decoders.
    ASSERT_EQ(rtsp_mgr_send_event(mgr_, RTSP_EVENT_CLOSE, 0, 0), 0);
    EXPECT_EQ(rtsp_mgr_get_info(mgr_)->playing, 0);
    EXPECT_TRUE(waitUntil([] { return (status().playFlags & (TS_PLAY_OPENED | TS_PLAY_DECODER_OPEN)) == 0; }))
        << std::hex << status().playFlags;
    EXPECT_FALSE(heard({UVO_VOD_CONNECT_FAILED_CODE, 0}));
  }

  Pages pages_;
  RtspMgr *mgr_ = nullptr;
  std::array<void *, 4> control_{};
  SdkModule controlRecord_{};
};

// A unicast host is told as no group (5252, detail 1) and its port takes the stream.
TEST_F(RtspMgrStream, UdpUrlPlaysOnItsPort) {
  const std::string port = std::to_string(tsplaytest::freeUdpPort());
  playAndClose("udp://127.0.0.1:" + port, "udp://127.0.0.1:" + port + "?pkt_size=1316", TS_CONNECT_UDP);
  EXPECT_TRUE(heard({VOD_CONTROL_MULTICAST, 1}));
}

TEST_F(RtspMgrStream, IgmpUrlJoinsItsGroupInAPrivateNetwork) {
  bool skipped = false;
  if (libmisctest::ranInNamespace("RtspMgrStream.IgmpUrlJoinsItsGroupInAPrivateNetwork", "RTSP_MGR_STREAM_NETNS",
                                  skipped)) {
    if (skipped) GTEST_SKIP() << "network namespaces are refused here";
    return;
  }
  playAndClose("igmp://239.1.1.1:5000", "udp://239.1.1.1:5000?pkt_size=1316&ttl=1", TS_CONNECT_MULTICAST);
  EXPECT_FALSE(heard({VOD_CONTROL_MULTICAST, 1})) << "a group is no warning";
}

}  // namespace
