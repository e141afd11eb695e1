// The stream capture files: off unless the setting says "yes"; the names the player's URL and
// its kind give (the "file://" scheme removed only when present); video and audio blocks into
// their own files and other streams into neither; an uncreatable file leaves the stream
// unrecorded; the player core's table and the device's hook installed by default.
#include "local_sim_file.h"
#include "local_dec_dev.h"
#include "local_mpeg4_player.h"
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

// An ffmpeg H.264/AAC MP4 played in elementary-stream blocks: each block the MP4 player gives
// goes to the capture hook as the AV-manager device hands it over, and the video file reads as
// the stream's frames to ffprobe.
TEST_F(CaptureFiles, TheVideoFileOfAnMp4PlayHoldsItsFrames) {
  fs::create_directories(driveC("movies"));
  int status = 0;
  const fs::path mp4 = driveC("movies/a.mp4");
  mpeg2tstest::runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
                                          "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=2 -c:v libx264 -threads 1 "
                                          "-preset ultrafast -bf 0 -x264-params repeat-headers=1 -c:a aac -f mp4 " +
                 mpeg2tstest::shellQuote(mp4.string()) + " 2>&1",
             &status);
  ASSERT_EQ(status, 0);
  start("file://c:/movies/a.mp4", LOCAL_URL_FILE);
  const int h = local_player_file_open("file://c:/movies/a.mp4", "rb");
  ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
  std::vector<uint8_t> work(4u * 1024u * 1024u);
  void *file = reinterpret_cast<void *>(static_cast<intptr_t>(h));
  ASSERT_EQ(local_mpeg4_player_probe(file, work.data(), static_cast<uint32_t>(work.size())), 0);
  void *player = local_mpeg4_player_create(file, work.data(), static_cast<uint32_t>(work.size()), 0);
  ASSERT_NE(player, nullptr);
  local_mpeg4_player_setspeed(player, 1);
  size_t audio = 0;
  for (int i = 0; i < 10000; ++i) {
    LocalAvBlock *b = local_mpeg4_player_block_getdata(player);
    if (!b) break;
    if (b->length == 0 || b->time == 0xFFFFFFFFu) continue;
    local_sim_file_capture(b->kind, b->data, b->length);
    if (b->kind == DEC_DEV_KIND_AUDIO) audio += b->length;
  }
  local_mpeg4_player_destroy(player);
  local_player_file_close(h);
  local_sim_file_close();
  const std::string frames = mpeg2tstest::runCommand(
      "ffprobe -v error -f h264 -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
          mpeg2tstest::shellQuote(driveC("movies/a.mp4.vid").string()),
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::atoi(frames.c_str()), 50) << frames;
  EXPECT_GT(audio, 0u);
  EXPECT_EQ(fs::file_size(driveC("movies/a.mp4.aud")), audio);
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
