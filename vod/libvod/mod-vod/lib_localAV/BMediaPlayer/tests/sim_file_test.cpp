// The stream capture files: off unless the setting says "yes"; the names the player's URL and
// its kind give (the "file://" scheme removed only when present); video and audio blocks into
// their own files and other streams into neither; an uncreatable file leaves the stream
// unrecorded; the player core's table and the device's hook installed by default.
#include "local_sim_file.h"
#include "local_dec_dev.h"
#include "mpeg2ts_test_env.h"

namespace {

using slottest::SlotTest;
using mpeg2tstest::slurp;
namespace fs = std::filesystem;

class CaptureFiles : public SlotTest {
 protected:
  void TearDown() override {
    local_sim_file_close();
    SlotTest::TearDown();
  }
  std::string config() const override { return on_ ? "localav-capture-streams = yes\n" : ""; }
  void start(const std::string &url, int kind) {
    local_sim_file_set_kind(kind);
    local_sim_file_set_names(url.c_str());
    local_sim_file_open();
  }
  fs::path driveC(const std::string &rest) const { return dir_ / "drive_c" / rest; }
  bool on_ = true;
};

class CaptureFilesOff : public CaptureFiles {
 protected:
  void SetUp() override {
    on_ = false;
    CaptureFiles::SetUp();
  }
};

TEST_F(CaptureFiles, NamesFollowTheUrlAndItsKind) {
  struct Case {
    const char *url;
    int kind;
    const char *video;
    const char *audio;
    fs::path written;  // where the video file lands under the file root
  } cases[] = {
      {"file://c:/movies/a.ts", LOCAL_URL_FILE, "file://c:/movies/a.ts.vid", "file://c:/movies/a.ts.aud",
       "drive_c/movies/a.ts.vid"},
      // A drive path without the scheme keeps its drive.
      {"c:/movies/b.ts", LOCAL_URL_FILE, "c:/movies/b.ts.vid", "c:/movies/b.ts.aud", "drive_c/movies/b.ts.vid"},
      {"http://127.0.0.1/a.ts", LOCAL_URL_HTTP, "file://c:/simu.vid", "file://c:/simu.aud", "drive_c/simu.vid"},
      {"cache://stream", LOCAL_URL_CACHE, "file://c:/cachetest.vid", "file://c:/cachetest.aud", "drive_c/cachetest.vid"},
  };
  fs::create_directories(driveC("movies"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    start(c.url, c.kind);
    EXPECT_STREQ(local_sim_file_name(0), c.video);
    EXPECT_STREQ(local_sim_file_name(1), c.audio);
    EXPECT_EQ(local_sim_file_write("vv", 2, DEC_DEV_KIND_VIDEO), 0);
    local_sim_file_close();
    EXPECT_EQ(slurp(dir_ / c.written), "vv");
  }
  // A long URL is cut, and the suffix still fits.
  start("file://c:/" + std::string(600, 'x'), LOCAL_URL_FILE);
  EXPECT_EQ(std::string(local_sim_file_name(0)).size(), 507u + 4u);
  local_sim_file_close();
}

TEST_F(CaptureFiles, BlocksGoToTheirStreamsFile) {
  fs::create_directories(driveC("movies"));
  start("file://c:/movies/a.ts", LOCAL_URL_FILE);
  const std::string video1(5000, 'V'), video2(3, 'W'), audio(700, 'A'), subtitle(50, 'S');
  local_sim_file_write(video1.data(), static_cast<uint32_t>(video1.size()), DEC_DEV_KIND_VIDEO);
  local_sim_file_write(audio.data(), static_cast<uint32_t>(audio.size()), DEC_DEV_KIND_AUDIO);
  local_sim_file_write(subtitle.data(), static_cast<uint32_t>(subtitle.size()), 2);
  // The device's hook writes the same way; the file is flushed after every block.
  local_sim_file_capture(DEC_DEV_KIND_VIDEO, video2.data(), static_cast<uint32_t>(video2.size()));
  EXPECT_EQ(slurp(driveC("movies/a.ts.vid")), video1 + video2);
  EXPECT_EQ(slurp(driveC("movies/a.ts.aud")), audio);
  // A second open keeps the files open and appending.
  local_sim_file_open();
  EXPECT_TRUE(logged("Vid Sim Handle Not Null We Have Error"));
  local_sim_file_write("x", 1, DEC_DEV_KIND_AUDIO);
  local_sim_file_close();
  EXPECT_EQ(slurp(driveC("movies/a.ts.aud")), audio + "x");
  // Closed files write nothing; a new open truncates.
  EXPECT_EQ(local_sim_file_write("y", 1, DEC_DEV_KIND_AUDIO), 0);
  EXPECT_EQ(slurp(driveC("movies/a.ts.aud")), audio + "x");
  start("file://c:/movies/a.ts", LOCAL_URL_FILE);
  EXPECT_EQ(slurp(driveC("movies/a.ts.aud")), "");
  EXPECT_EQ(local_sim_file_write(nullptr, 10, DEC_DEV_KIND_AUDIO), 0);
}

TEST_F(CaptureFiles, AFileThatCannotBeCreatedLeavesItsStreamUnrecorded) {
  // A folder where the video file would go: that file cannot be created, the audio file can.
  fs::create_directories(driveC("movies/a.ts.vid"));
  start("file://c:/movies/a.ts", LOCAL_URL_FILE);
  EXPECT_EQ(local_sim_file_write("v", 1, DEC_DEV_KIND_VIDEO), 0);
  EXPECT_EQ(local_sim_file_write("a", 1, DEC_DEV_KIND_AUDIO), 0);
  local_sim_file_close();
  EXPECT_TRUE(fs::is_directory(driveC("movies/a.ts.vid")));
  EXPECT_EQ(slurp(driveC("movies/a.ts.aud")), "a");
}

TEST_F(CaptureFiles, AMissingFolderLeavesItsStreamUnrecorded) {
  start("file://c:/nowhere/a.ts", LOCAL_URL_FILE);
  EXPECT_EQ(local_sim_file_write("v", 1, DEC_DEV_KIND_VIDEO), 0);
  local_sim_file_close();
  EXPECT_FALSE(fs::exists(driveC("nowhere")));
}

TEST_F(CaptureFilesOff, NothingIsWrittenByDefault) {
  fs::create_directories(driveC("movies"));
  start("file://c:/movies/a.ts", LOCAL_URL_FILE);
  local_sim_file_write("vv", 2, DEC_DEV_KIND_VIDEO);
  local_sim_file_write("aa", 2, DEC_DEV_KIND_AUDIO);
  local_sim_file_close();
  EXPECT_TRUE(fs::is_empty(driveC("movies")));
  EXPECT_FALSE(logged("Open New Vid Sim File"));
}

}  // namespace
