// The slice transport-stream player's searches against the box's own network module over the
// simulator: with the LAN connected they find the start PTS and the picture size, and once
// the simulated cable is pulled (the network manager on its loop sees the link go) they fail
// at their first look at the link instead of waiting for the download.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../../network/netdev/tests/netdev_manager_loop.h"
#include "configure.h"
#include "m3u_download_env.h"
#include "netdev_settings.h"
#include "slice_ts_player.h"
#include "vod_porting.h"
// After the SDK test helpers, which declare the porting calls it uses.
#include "../../lib_misc/tests/box_network_env.h"

namespace {

using m3utest::waitUntil;
using sdktest::Capture;

int32_t linkState() {
  int32_t state = 0;
  return vod_netdev_get_info(5, &state) >= 0 ? state : -1;
}

class SliceTsLink : public m3utest::DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    loadConfig("debug-libvod-level = 7\n");
    Configure_initialize();
    // The box's network module over the simulator, the cable in.
    ASSERT_EQ(libmisctest::startBoxNetwork(dir_, 53), 0);
    WbxNetwork_setLanLink(1);
    manager_.start();
    // The LAN as the manager leaves it once its address is there.
    manager_.onLoop([] {
      gLanSettings.item[0].lanStatus = ETHERNET_NETWORK_CONNECTED;
      gLanSettings.item[0].un_DHCPEnable = 1;
    });
  }
  void TearDown() override {
    // The simulator's network goes before the test's porting operations are put back.
    closeAll();
    manager_.stop();
    vod_porting_release();
    libmisctest::stopBoxNetwork();
    Configure_finalize();
    DownloadTest::TearDown();
  }
  void closeAll() override {
    if (download_) m3u_http_mgr_close(download_);
    download_ = nullptr;
  }
  SliceTsPlayer *create() {
    if (slice_ts_player_probe(download_, work_.data(), kWorkSize) != 0) return nullptr;
    return static_cast<SliceTsPlayer *>(slice_ts_player_create(download_, work_.data(), kWorkSize, 0));
  }

  static constexpr uint32_t kWorkSize = 2 * 1024 * 1024;
  netdevtest::ManagerLoop manager_;
  M3uHttpMgr *download_ = nullptr;
  std::vector<uint64_t> work_ = std::vector<uint64_t>(kWorkSize / sizeof(uint64_t));
};

TEST_F(SliceTsLink, ACablePulledMakesTheSearchesFailAtOnce) {
  ASSERT_TRUE(m3utest::ffmpeg(dir_,
                              "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 -threads 1 -preset ultrafast "
                              "-pix_fmt yuv420p -g 25 -f mpegts",
                              "seg.ts"));
  download_ = m3u_http_mgr_open(url("/seg.ts").c_str(), "rb");
  ASSERT_NE(download_, nullptr);
  m3u_http_mgr_ioctl(download_, LOCAL_HTTP_IOCTL_SET_USER, messages_.handle());
  m3u_http_mgr_ioctl(download_, LOCAL_HTTP_IOCTL_SET_CALLBACK, m3utest::Messages::function());
  ASSERT_EQ(linkState(), 1) << "the network module reads the LAN connected";
  SliceTsPlayer *me = create();
  ASSERT_NE(me, nullptr);
  EXPECT_GT(me->video_start_pts, 0u);
  EXPECT_EQ(me->info.video.width, 320);

  WbxNetwork_setLanLink(0);
  ASSERT_TRUE(waitUntil([] { return linkState() != 1; })) << "the manager saw the cable go";
  Capture::clear();
  me = create();
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->video_start_pts, 0u);
  EXPECT_EQ(me->info.video.width, 0);
  const std::string log = Capture::all();
  EXPECT_NE(log.find("h264ts_timelen_by_pts the network is not connected"), std::string::npos);
  EXPECT_NE(log.find("h264ts_ts_search_pes the network is not connected"), std::string::npos);
  EXPECT_EQ(log.find("buffer not enough"), std::string::npos) << "no search waited";
  EXPECT_EQ(log.find("read time out"), std::string::npos);
}

}  // namespace
