// The boot advertisement after start-up: the download's completion and the flash copy it
// writes (and keeps when the write fails), the request window, the timer queries and the
// boot loader's parameters.
#include "bootad_env.h"
#include "wbx_system_porting.h"

namespace {

using adtest::BootAdTest;

constexpr char kDownloaded[] = "/oc/1.2.3.4/bootData.gif";

class BootAdDownloadTest : public BootAdTest {
 protected:
  // A record that the carousel download left in the cache, and its completion.
  int complete(const std::string &bytes, int downloadId = 7) {
    EXPECT_TRUE(writeFlash(kDownloaded, bytes));
    return BootAdDownload_callback(reinterpret_cast<uintptr_t>(ad_), 0, reinterpret_cast<uintptr_t>(kDownloaded),
                                   static_cast<uintptr_t>(downloadId));
  }
  // A flash copy of `version` with its settings, as a completed download leaves them.
  void holdCopy(int version, const std::string &colour) {
    const std::string r = record("--version " + std::to_string(version) + frames({colour.c_str()}));
    ASSERT_TRUE(writeFlash(BOOTAD_FILE_NAME, r));
    ASSERT_EQ(StorageManager_setValue2("StartupGifSize", STORAGE_TYPE_INT, static_cast<intptr_t>(r.size())), 1);
    ASSERT_EQ(StorageManager_setValue2("StartupGifVersion", STORAGE_TYPE_INT, version), 1);
  }
  // The box restarts: the flash file systems are unmounted and mounted again.
  void restart() {
    BootAdDownload_delete(ad_);
    ad_ = nullptr;
    dvbtest::SimulatedFlash::stop();
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_));
  }
};

TEST_F(BootAdDownloadTest, ANewerDownloadReplacesTheFlashCopyForTheNextStart) {
  holdCopy(3, "red");
  ad_ = BootAdDownload_new();
  const std::string newer = record("--version 4" + frames({"blue"}));
  EXPECT_EQ(complete(newer), 0);
  EXPECT_EQ(BootAdDownload_requestState(ad_), 3);
  EXPECT_EQ(readFlash(BOOTAD_FILE_NAME), newer);
  EXPECT_EQ(readFlash(BOOTAD_TEMP_NAME), "<absent>");
  EXPECT_EQ(setting("StartupGifVersion"), 4);
  EXPECT_EQ(setting("StartupGifSize"), static_cast<int32_t>(newer.size()));
  // The current run goes on with its frames; the save is logged on the next tick.
  EXPECT_TRUE(BootAdDownload_flags(ad_) & (1u << 5));
  ASSERT_NO_FATAL_FAILURE(restart());
  taken();
  ad_ = BootAdDownload_new();
  std::vector<std::string> shown = taken();
  std::erase_if(shown, [](const std::string &s) { return s.rfind("stopAV", 0) == 0; });
  EXPECT_EQ(shown, std::vector<std::string>{"show blue"});
}

TEST_F(BootAdDownloadTest, CompletionsThatWriteNothing) {
  holdCopy(3, "red");
  const std::string held = readFlash(BOOTAD_FILE_NAME);
  ad_ = BootAdDownload_new();
  struct Case {
    const char *name;
    std::string bytes;
    int result;
  } cases[] = {
      {"the flash copy's version", record("--version 3" + frames({"blue"})), 0},
      {"no record", "GIF87a not a record", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(complete(c.bytes), c.result);
    EXPECT_EQ(BootAdDownload_requestState(ad_), 3);
    EXPECT_EQ(readFlash(BOOTAD_FILE_NAME), held);
    EXPECT_EQ(setting("StartupGifVersion"), 3);
  }
  // A file that cannot be opened: logged, -1, the request left downloading.
  EXPECT_EQ(BootAdDownload_callback(reinterpret_cast<uintptr_t>(ad_), 0,
                                    reinterpret_cast<uintptr_t>("/oc/none/bootData.gif"), 9), -1);
  EXPECT_TRUE(logged(" : failed return!"));
}

// A write that fails leaves the old copy and both settings, so the next start fetches again.
TEST_F(BootAdDownloadTest, AFailedFlashWriteKeepsTheOldCopyAndSettings) {
  holdCopy(3, "red");
  const std::string held = readFlash(BOOTAD_FILE_NAME);
  ad_ = BootAdDownload_new();
  const int free = sdk_ffs_free_space(SDK_FFS_KIND_BASIC);
  ASSERT_GT(free, 0);
  // Fill the basic file system with another of its files.
  std::string filler(static_cast<size_t>(free), 'f');
  const int fd = sdk_ffs_file_open("dvb_pvr", "wb");
  ASSERT_GT(fd, 0);
  sdk_ffs_file_write(fd, filler.data(), static_cast<int>(filler.size()));
  sdk_ffs_file_close(fd);
  const std::string newer = record("--version 4" + frames({"blue", "green"}));
  ASSERT_GT(newer.size(), static_cast<size_t>(sdk_ffs_free_space(SDK_FFS_KIND_BASIC)));
  EXPECT_EQ(complete(newer), 0);
  EXPECT_TRUE(logged("flash write failed") || logged("cannot open bootData.new for writing"));
  EXPECT_EQ(readFlash(BOOTAD_FILE_NAME), held);
  EXPECT_EQ(readFlash(BOOTAD_TEMP_NAME), "<absent>");
  EXPECT_EQ(setting("StartupGifVersion"), 3);
  EXPECT_EQ(setting("StartupGifSize"), static_cast<int32_t>(held.size()));
  EXPECT_FALSE(BootAdDownload_flags(ad_) & (1u << 5));

  // The next start: the same download is not taken for the version in flash, and is written.
  sdk_ffs_file_remove("dvb_pvr", SDK_FFS_KIND_BASIC);
  ASSERT_NO_FATAL_FAILURE(restart());
  ad_ = BootAdDownload_new();
  EXPECT_EQ(complete(newer), 0);
  EXPECT_EQ(readFlash(BOOTAD_FILE_NAME), newer);
  EXPECT_EQ(setting("StartupGifVersion"), 4);
}

// A failed download is retried from "service found" about 6 s later.
TEST_F(BootAdDownloadTest, AFailedDownloadIsRetriedAboutSixSecondsLater) {
  ad_ = BootAdDownload_new();
  EXPECT_EQ(BootAdDownload_callback(reinterpret_cast<uintptr_t>(ad_), 0, 0, static_cast<uintptr_t>(-2)), 0);
  EXPECT_EQ(BootAdDownload_requestState(ad_), 1);
  uint32_t due = 0;
  BootAdDownload_proc(ad_, 1, 2, reinterpret_cast<uintptr_t>(&due));
  const auto now = static_cast<uint32_t>(sdk_time_getMs());
  EXPECT_EQ(due, now + 5000) << "the retry's step time is the earliest due time";
  // Kind 3 moves the step time and the window's end by the delta.
  BootAdDownload_proc(ad_, 1, 3, 1000);
  due = 0;
  BootAdDownload_proc(ad_, 1, 2, reinterpret_cast<uintptr_t>(&due));
  EXPECT_EQ(due, now + 4000);
}

// Without a "bootData" service within 30 minutes of creation, the requests stop and the frames
// are freed; the frames still cycle meanwhile.
TEST_F(BootAdDownloadTest, NoServiceForThirtyMinutesEndsTheRequests) {
  holdCopy(3, "red");
  ad_ = BootAdDownload_new();
  EXPECT_EQ(BootAdDownload_frameCount(ad_), 1);
  EXPECT_EQ(BootAdDownload_request(ad_), 0);
  sdktest::Capture::clear();
  for (int minute = 0; minute < 29; ++minute) tick(60000);
  EXPECT_EQ(BootAdDownload_frameCount(ad_), 1);
  EXPECT_FALSE(BootAdDownload_flags(ad_) & 1u);
  EXPECT_GE(countLogged("[BootAdDownload] "), 29) << "a request step each tick";
  tick(60000);
  tick(60000);
  EXPECT_TRUE(logged("within 30 minutes: requests end"));
  EXPECT_EQ(BootAdDownload_frameCount(ad_), 0);
  EXPECT_TRUE(BootAdDownload_flags(ad_) & 1u);
  sdktest::Capture::clear();
  tick(60000);
  EXPECT_FALSE(logged("main frequency")) << "no request after the window";
}

TEST_F(BootAdDownloadTest, TheBootLoaderGetsTheDvbServiceAsText) {
  WbxSystemPorting_install();
  struct Case {
    const char *dvb;
    const char *text;
  } cases[] = {
      {"299,6875,0x40,0x101,0x100", "2990000;687;3;256;257"},
      {"299,6875,10,0x101,0x100", "2990000;687;1;256;257"},
      {"299,6875,20,0x101,0x100", "2990000;687;2;256;257"},
      {"299,6875,40,0x101,0x100", "2990000;687;3;256;257"},
      {"299,6875,80,0x101,0x100", "2990000;687;4;256;257"},
      {"1,9,5,17,18", "10000;0;3;18;17"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dvb);
    ASSERT_TRUE(writeFlash(BOOTAD_FILE_NAME, record(std::string("--version 1 --dvb ") + c.dvb)));
    ad_ = BootAdDownload_new();
    sdktest::Capture::clear();
    EXPECT_EQ(BootAdDownload_writeBootParams(ad_), 1);
    EXPECT_TRUE(logged(std::string("boot loader parameters \"") + c.text + "\": 0")) << "the simulator keeps item 100";
    BootAdDownload_delete(ad_);
    ad_ = nullptr;
  }
  ASSERT_TRUE(writeFlash(BOOTAD_FILE_NAME, record("--version 1" + frames({"red"}))));
  ad_ = BootAdDownload_new();
  EXPECT_EQ(BootAdDownload_writeBootParams(ad_), 0) << "no DVB service";
  sdk_ffs_file_remove(BOOTAD_FILE_NAME, SDK_FFS_KIND_BASIC);
  EXPECT_EQ(BootAdDownload_writeBootParams(ad_), -1) << "no record";
}

TEST_F(BootAdDownloadTest, TheResourceImageCopyGoesToFlashWhenNewer) {
  const std::string ui = record("--version 6" + frames({"green"}));
  std::ofstream(dir_ / "ui" / BOOTAD_FILE_NAME, std::ios::binary) << ui;
  holdCopy(5, "red");
  ad_ = BootAdDownload_new();
  EXPECT_EQ(BootAdDownload_updateFromUi(ad_), 0);
  EXPECT_EQ(readFlash(BOOTAD_FILE_NAME), ui);
  EXPECT_EQ(setting("StartupGifVersion"), 6);
  holdCopy(7, "red");
  const std::string held = readFlash(BOOTAD_FILE_NAME);
  BootAdDownload_delete(ad_);
  ad_ = BootAdDownload_new();
  EXPECT_EQ(BootAdDownload_updateFromUi(ad_), 0);
  EXPECT_EQ(readFlash(BOOTAD_FILE_NAME), held) << "older than flash: kept";
}

}  // namespace
