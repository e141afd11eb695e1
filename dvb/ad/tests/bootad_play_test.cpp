// The boot advertisement while the box starts: the I-frame cycle on the test clock, a DVB
// service's PIDs, the switch that turns it off and where the record comes from.
#include "bootad_env.h"

namespace {

using adtest::AvRecord;
using adtest::BootAdTest;
using Calls = std::vector<std::string>;

TEST_F(BootAdTest, PlayTimesAndFramesMakeTheCycle) {
  struct Case {
    const char *name;
    std::string arguments;
    int ticks;  // 1.1 s steps of the clock after creation
    Calls shown;
  } cases[] = {
      {"play times 2 with 3 frames: 1, 2, 3, 1, 2, 3, then the cycle ends", "--play-times 2" + frames({"red", "green", "blue"}),
       9, {"show red", "show green", "show blue", "show red", "show green", "show blue"}},
      {"play times 0 with 2 frames alternate", "--play-times 0" + frames({"red", "blue"}), 5,
       {"show red", "show blue", "show red", "show blue", "show red", "show blue"}},
      {"one frame stays, refreshed after each delay", "--play-times 1" + frames({"green"}), 2,
       {"show green", "show green", "show green"}},
      {"no frames: nothing shown", "--play-times 1 --url http://a/", 3, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFlash(BOOTAD_FILE_NAME, record("--version 4 " + c.arguments)));
    ad_ = BootAdDownload_new();
    ASSERT_NE(ad_, nullptr);
    for (int i = 0; i < c.ticks; ++i) tick(1100);
    Calls shown = taken();
    std::erase_if(shown, [](const std::string &s) { return s.rfind("stopAV", 0) == 0; });
    EXPECT_EQ(shown, c.shown);
    BootAdDownload_delete(ad_);
    ad_ = nullptr;
  }
}

// The end of the start-up ends an endless cycle at the next play call; the last I-frame stays.
TEST_F(BootAdTest, TheEndOfStartUpEndsTheCycleAtTheNextPlay) {
  ASSERT_TRUE(writeFlash(BOOTAD_FILE_NAME, record("--version 4 --play-times 0" + frames({"red", "blue"}))));
  ad_ = BootAdDownload_new();
  tick(1100);
  EXPECT_EQ(taken(), (Calls{"stopAV 51 111", "show red", "show blue"}));
  EXPECT_EQ(BootAdDownload_stopAV(ad_), 1);
  EXPECT_EQ(resetIframe(ad_), 0);
  EXPECT_TRUE(logged("[resetIframe]  play i frame once again!  tmnow="));
  tick(1100);
  tick(1100);
  EXPECT_EQ(BootAdDownload_play(ad_, 1, 0), 0);
  EXPECT_TRUE(taken().empty()) << "no further frame, no stop of the one on screen";
  EXPECT_TRUE(BootAdDownload_flags(ad_) & (1u << 4));
}

TEST_F(BootAdTest, StopIframesTakesTheFrameOffAndEndsTheCycle) {
  ASSERT_TRUE(writeFlash(BOOTAD_FILE_NAME, record("--version 4" + frames({"red", "blue"}))));
  ad_ = BootAdDownload_new();
  taken();
  EXPECT_EQ(BootAdDownload_play(ad_, 1, 1), 1);
  EXPECT_EQ(taken(), Calls{"stop-iframe"});
  tick(5000);
  EXPECT_EQ(BootAdDownload_play(ad_, 1, 0), 0);
  EXPECT_TRUE(taken().empty());
}

// A DVB-service record plays its PIDs at the first play call; I-frames wait for a forced call.
TEST_F(BootAdTest, ADvbServicePlaysItsPidsFirst) {
  ASSERT_TRUE(writeFlash(BOOTAD_FILE_NAME, record("--version 4 --dvb 299,6875,64,0x101,0x100" + frames({"red"}))));
  ad_ = BootAdDownload_new();
  EXPECT_TRUE(taken().empty()) << "creation leaves the service to the start-up manager";
  EXPECT_EQ(BootAdDownload_play(ad_, 0, 0), 0);
  EXPECT_EQ(taken(), Calls{"updateAV 0x33 a=0x101/0 v=0x100/1 pcr=0xffff"});
  EXPECT_EQ(BootAdDownload_play(ad_, 0, 0), 0);
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(BootAdDownload_play(ad_, 1, 0), 1);
  EXPECT_EQ(taken(), (Calls{"stopAV 51 111", "show red"}));
  EXPECT_EQ(BootAdDownload_stopAV(ad_), 1);
  EXPECT_TRUE(taken().empty()) << "the service no longer plays";
}

TEST_F(BootAdTest, DvbRecordsOutOfRangeOrTwiceAreHandled) {
  // PIDs above 0x1FFF: not played, the frames show at once.
  ASSERT_TRUE(writeFlash(BOOTAD_FILE_NAME, record("--version 4 --dvb 299,6875,64,0x2000,0x100" + frames({"red"}))));
  ad_ = BootAdDownload_new();
  EXPECT_EQ(taken(), (Calls{"stopAV 51 111", "show red"}));
  EXPECT_TRUE(logged("out of range: not played"));
  BootAdDownload_delete(ad_);
  // A second service overwrites the first.
  ASSERT_TRUE(writeFlash(BOOTAD_FILE_NAME, record("--version 4 --dvb 1,2,3,0x11,0x12 --dvb 1,2,3,0x21,0x22")));
  ad_ = BootAdDownload_new();
  EXPECT_TRUE(logged("There is more than one dvb data|!!  amazing"));
  BootAdDownload_play(ad_, 0, 0);
  EXPECT_EQ(taken(), Calls{"updateAV 0x33 a=0x21/0 v=0x22/1 pcr=0xffff"});
}

TEST_F(BootAdTest, StartupAdStatusZeroPlaysAndRequestsNothing) {
  ASSERT_EQ(StorageManager_setValue2("StartupAdStatus", STORAGE_TYPE_INT, 0), 1);
  ASSERT_TRUE(writeFlash(BOOTAD_FILE_NAME, record("--version 4" + frames({"red"}))));
  ad_ = BootAdDownload_new();
  EXPECT_EQ(BootAdDownload_play(ad_, 1, 0), 0);
  EXPECT_TRUE(logged("advertisement play is closed"));
  BootAdDownload_request(ad_);
  sdktest::Capture::clear();
  for (int i = 0; i < 5; ++i) tick(1100);
  EXPECT_TRUE(taken().empty());
  EXPECT_FALSE(logged("main frequency")) << "no request step";
  EXPECT_EQ(BootAdDownload_frameCount(ad_), 0) << "nothing loaded";
}

// The flash copy first; a missing or broken one falls back to the resource image, whose copy
// counts as version 0; without either nothing is shown.
TEST_F(BootAdTest, TheRecordComesFromFlashThenTheResourceImage) {
  const std::string ui = record("--version 2" + frames({"blue"}));
  std::ofstream(dir_ / "ui" / BOOTAD_FILE_NAME, std::ios::binary) << ui;
  struct Case {
    const char *name;
    std::string flash;  // empty: none
    Calls shown;
  } cases[] = {
      {"a flash copy", record("--version 3" + frames({"red"})), {"show red"}},
      {"no flash copy", "", {"show blue"}},
      {"a flash copy that is not GIF89a", "GIF87a" + record("--version 3" + frames({"red"})).substr(6), {"show blue"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sdk_ffs_file_remove(BOOTAD_FILE_NAME, SDK_FFS_KIND_BASIC);
    if (!c.flash.empty()) {
      ASSERT_TRUE(writeFlash(BOOTAD_FILE_NAME, c.flash));
    }
    ad_ = BootAdDownload_new();
    Calls shown = taken();
    std::erase_if(shown, [](const std::string &s) { return s.rfind("stopAV", 0) == 0; });
    EXPECT_EQ(shown, c.shown);
    BootAdDownload_delete(ad_);
    ad_ = nullptr;
  }
  std::filesystem::remove(dir_ / "ui" / BOOTAD_FILE_NAME);
  sdk_rdfs_exit();
  ASSERT_EQ(sdk_rdfs_init(), 0);
  ad_ = BootAdDownload_new();
  EXPECT_EQ(BootAdDownload_init(ad_), -1);
  EXPECT_TRUE(taken().empty());
}

}  // namespace
