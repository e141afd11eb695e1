// The transport-stream check of a segment read through the segment download from a loopback
// http.server: ffmpeg segments with 188- and 204-byte packets, a short audio-only segment that
// is complete (passes on what there is) and one whose end is still on its way (the check waits
// for it), and garbage.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "m3u_download_env.h"
#include "m3u_media.h"

namespace {

namespace fs = std::filesystem;

class M3uTsCheck : public m3utest::DownloadTest {
 protected:
  void closeAll() override {
    if (download_) m3u_http_mgr_close(download_);
    download_ = nullptr;
  }
  void ffmpeg(const std::string &arguments, const std::string &out) {
    ASSERT_TRUE(m3utest::ffmpeg(dir_, arguments, out)) << arguments;
  }
  void videoSegment(const std::string &out) {
    ffmpeg("-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 2 "
           "-c:v libx264 -threads 1 -g 25 -c:a aac -f mpegts",
           out);
  }
  // An audio-only segment cut to `bytes` (its tables come first).
  void audioSegment(const std::string &out, uintmax_t bytes) {
    ffmpeg("-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 20 -c:a aac -b:a 64k -f mpegts", out);
    ASSERT_GT(fs::file_size(dir_ / out), bytes);
    fs::resize_file(dir_ / out, bytes);
  }
  // Opens the download of the segment at path.
  bool open(const std::string &path) {
    download_ = m3u_http_mgr_open(url(path).c_str(), "rb");
    if (!download_) return false;
    m3u_http_mgr_ioctl(download_, LOCAL_HTTP_IOCTL_SET_USER, messages_.handle());
    m3u_http_mgr_ioctl(download_, LOCAL_HTTP_IOCTL_SET_CALLBACK, m3utest::Messages::function());
    info_ = std::make_unique<M3uTsStreamInfo>();
    size_ = 0;
    return true;
  }
  int checkOpened() { return m3u_ts_file_check(download_, buffer_.data(), 0, info_.get(), &size_); }
  // Runs the check on the segment at path; the result, with info and size filled.
  int check(const std::string &path) { return open(path) ? checkOpened() : -2; }
  // The bytes of the body received so far (read or still buffered).
  uint64_t received() {
    BMediaU64 position{};
    uint32_t buffered = 0;
    m3u_http_mgr_ioctl(download_, LOCAL_HTTP_IOCTL_POSITION, &position);
    m3u_http_mgr_ioctl(download_, LOCAL_HTTP_IOCTL_BUFFERED, &buffered);
    return (static_cast<uint64_t>(position.high) << 32 | position.low) + buffered;
  }

  M3uHttpMgr *download_ = nullptr;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(M3U_TS_CHECK_SIZE);
  std::unique_ptr<M3uTsStreamInfo> info_;
  uint32_t size_ = 0;
};

TEST_F(M3uTsCheck, FfmpegSegmentIsTransportStreamOf188) {
  videoSegment("seg.ts");
  ASSERT_EQ(check("/seg.ts"), 0);
  EXPECT_EQ(size_, 188u);
  EXPECT_EQ(info_->first_sync_offset, 0u) << "the real start";
  ASSERT_EQ(info_->program_count, 1);
  const LocalAvInfo &p = info_->programs[0];
  EXPECT_EQ(p.video.present, 1);
  EXPECT_EQ(p.video_type, 3) << "H.264";
  EXPECT_EQ(p.audio_num, 1);
  EXPECT_EQ(p.audio[0].codec, 4) << "AAC";
  EXPECT_STREQ(p.audio[0].lang, "");
}

TEST_F(M3uTsCheck, CopyWith204BytePacketsIs204) {
  videoSegment("seg.ts");
  const std::string command = std::string(TS_SECTIONS_TOOL) + " " + (dir_ / "seg204.ts").string() + " --204 --input " +
                              (dir_ / "seg.ts").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_EQ(check("/seg204.ts"), 0);
  EXPECT_EQ(size_, 204u);
  ASSERT_GE(info_->program_count, 1);
  EXPECT_EQ(info_->programs[0].video_type, 3);
}

TEST_F(M3uTsCheck, CompleteShortAudioSegmentPasses) {
  audioSegment("a.ts", 40000);
  ASSERT_EQ(check("/a.ts"), 0);
  EXPECT_EQ(size_, 188u);
  ASSERT_EQ(info_->program_count, 1);
  EXPECT_EQ(info_->programs[0].video.present, 0);
  EXPECT_EQ(info_->programs[0].audio[0].codec, 4);
}

TEST_F(M3uTsCheck, IncompleteSegmentIsWaitedFor) {
  // The first 30,000 bytes come at once, the rest in pieces 800 ms apart: the check reads on
  // past the download's read time-outs until it has its 65,536 bytes.
  audioSegment("a.ts", 100000);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(check("/a.ts?pace=800&piece=30000"), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(size_, 188u);
  // A body without a length is complete after its 2 s of silence: then its 40,000 bytes do.
  // The silence is counted on the SDK clock, held here and moved on once the bytes are in.
  closeAll();
  audioSegment("b.ts", 40000);
  sdk_testClock_hold(1);
  ASSERT_TRUE(open("/b.ts?nolength=1"));
  auto result = std::async(std::launch::async, [this] { return checkOpened(); });
  ASSERT_TRUE(m3utest::waitUntil([&] { return received() >= 40000; }));
  sdk_testClock_advance(2000);
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the body is not complete after 2,000 ms of silence";
  sdk_testClock_advance(1);
  ASSERT_EQ(result.get(), 0);
  EXPECT_EQ(info_->program_count, 1);
}

TEST_F(M3uTsCheck, GarbageIsNotTransportStream) {
  std::string junk(120000, '\0');
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 131 + 7);
  std::ofstream(dir_ / "junk.ts", std::ios::binary) << junk;
  EXPECT_EQ(check("/junk.ts"), -1);
  closeAll();
  // A complete segment of two packets has no three in a row.
  std::string two(376, '\0');
  two[0] = two[188] = 0x47;
  std::ofstream(dir_ / "two.ts", std::ios::binary) << two;
  EXPECT_EQ(check("/two.ts"), -1);
  EXPECT_EQ(m3u_ts_file_check(nullptr, buffer_.data(), 0, info_.get(), &size_), -1);
}

}  // namespace
