// The slice transport-stream player over ffmpeg segments served by the loopback HLS server
// through the segment download: the video start PTS against ffprobe's, the picture size read
// from the sequence parameter set, the block sizes, a chunked segment without a length, the
// discontinuity marker, the end of a segment, a link that is down and a download that stalls.
// A recording "netdev" table gives the link state the searches ask for.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../lib_localAV/BMediaPlayer/tests/ts_test_packets.h"
#include "m3u_download_env.h"
#include "sdk_module.h"
#include "slice_ts_player.h"
#include "vod_porting.h"

namespace {

namespace fs = std::filesystem;
using m3utest::waitUntil;
using sdktest::Capture;

constexpr int32_t kConnected = 1;
constexpr int32_t kCableOut = 4;
std::atomic<int32_t> g_link{kConnected};
std::atomic<int> g_linkQueries{0};

int netdevInfo(int op, void *out) {
  if (op != 5) return 0;
  ++g_linkQueries;
  if (out) *static_cast<int32_t *>(out) = g_link.load();
  return 0;
}

// The first video packet's PTS (90 kHz) as ffprobe reads it.
long long ffprobeFirstVideoPts(const fs::path &file) {
  const std::string command = std::string(M3U8_FFPROBE) +
                              " -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 " +
                              file.string();
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  long long pts = -1;
  if (std::fscanf(pipe, "%lld", &pts) != 1) pts = -1;
  pclose(pipe);
  return pts;
}

// A video PES (stream 0xE0) with a PTS (90 kHz) in 188-byte packets of pid: no pointer field.
tstest::Bytes videoPes(uint16_t pid, uint64_t pts, const tstest::Bytes &payload) {
  tstest::Bytes pes{0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x80, 0x05,
                    static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)), static_cast<uint8_t>(pts >> 22),
                    static_cast<uint8_t>(0x01 | ((pts >> 14) & 0xFE)), static_cast<uint8_t>(pts >> 7),
                    static_cast<uint8_t>(0x01 | ((pts << 1) & 0xFE))};
  pes.insert(pes.end(), payload.begin(), payload.end());
  tstest::Bytes out;
  for (size_t at = 0; at < pes.size(); at += 184) {
    tstest::Bytes packet{0x47, static_cast<uint8_t>((at == 0 ? 0x40 : 0x00) | (pid >> 8)), static_cast<uint8_t>(pid),
                         0x10};
    const size_t n = std::min<size_t>(184, pes.size() - at);
    packet.insert(packet.end(), pes.begin() + static_cast<long>(at), pes.begin() + static_cast<long>(at + n));
    packet.resize(188, 0xFF);
    out.insert(out.end(), packet.begin(), packet.end());
  }
  return out;
}

class SliceTsPlayerTest : public m3utest::BridgeDownloadTest {
 protected:
  SliceTsPlayerTest() : BridgeDownloadTest(netdevInfo) {}
  void SetUp() override {
    BridgeDownloadTest::SetUp();
    g_link = kConnected;
    g_linkQueries = 0;
  }
  void closeAll() override {
    for (M3uHttpMgr *me : open_) m3u_http_mgr_close(me);
    open_.clear();
  }

  // A segment of H.264 video (yuv420p) with one AAC tone per entry of `tones`.
  void segment(const std::string &out, const std::string &size, std::vector<int> tones = {1000},
               const std::string &extra = "", double seconds = 2) {
    std::string arguments = "-f lavfi -i testsrc=size=" + size + ":rate=25";
    for (int tone : tones) arguments += " -f lavfi -i sine=frequency=" + std::to_string(tone) + ":sample_rate=48000";
    arguments += " -t " + std::to_string(seconds) + " -map 0:v";
    for (size_t i = 0; i < tones.size(); ++i) arguments += " -map " + std::to_string(i + 1) + ":a";
    arguments += " -c:v libx264 -threads 1 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac " + extra + " -f mpegts";
    ASSERT_TRUE(m3utest::ffmpeg(dir_, arguments, out));
  }
  M3uHttpMgr *open(const std::string &path) {
    M3uHttpMgr *me = m3u_http_mgr_open(url(path).c_str(), "rb");
    if (me) {
      m3u_http_mgr_ioctl(me, LOCAL_HTTP_IOCTL_SET_USER, messages_.handle());
      m3u_http_mgr_ioctl(me, LOCAL_HTTP_IOCTL_SET_CALLBACK, m3utest::Messages::function());
      open_.push_back(me);
    }
    return me;
  }
  void *work() { return work_.data(); }
  uint32_t workSize() const { return static_cast<uint32_t>(work_.size() * sizeof work_[0]); }
  // Probes and creates over the download of path: the handle, or null.
  SliceTsPlayer *start(const std::string &path) {
    download_ = open(path);
    if (!download_ || slice_ts_player_probe(download_, work(), workSize()) != 0) return nullptr;
    return static_cast<SliceTsPlayer *>(slice_ts_player_create(download_, work(), workSize(), 0));
  }
  static int32_t ioctlValue(void *player, int code) {
    int32_t value = -7;
    EXPECT_EQ(slice_ts_player_ioctl(player, code, &value), 0);
    return value;
  }
  std::string file(const std::string &name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The length of the block the first read at speed 1 gives, 0 for none.
  static uint32_t firstBlockLength(SliceTsPlayer *me) {
    slice_ts_player_setspeed(me, 1);
    SliceTsBlock *block = slice_ts_player_block_getdata(me);
    return block ? block->length : 0;
  }
  static bool logged(const std::string &text) { return Capture::all().find(text) != std::string::npos; }

  std::vector<M3uHttpMgr *> open_;
  M3uHttpMgr *download_ = nullptr;
  std::vector<uint64_t> work_ = std::vector<uint64_t>(2 * 1024 * 1024 / sizeof(uint64_t));
};

TEST_F(SliceTsPlayerTest, VideoStartPtsIsFfprobesFirstVideoPtsHalved) {
  segment("seg.ts", "320x240");
  SliceTsPlayer *me = start("/seg.ts");
  ASSERT_NE(me, nullptr);
  const long long pts = ffprobeFirstVideoPts(dir_ / "seg.ts");
  ASSERT_GT(pts, 0);
  EXPECT_EQ(me->video_start_pts, static_cast<uint32_t>(pts / 2));
  EXPECT_EQ(ioctlValue(me, SLICE_TS_IOCTL_VIDEO_START_PTS), static_cast<int32_t>(pts / 2));
  EXPECT_EQ(ioctlValue(me, SLICE_TS_IOCTL_AUDIO_START_PTS), 0);
  EXPECT_EQ(me->start_position, 0u);
  EXPECT_EQ(me->segment_length, fs::file_size(dir_ / "seg.ts"));
  SliceStreamInfo info{};
  ASSERT_EQ(slice_ts_player_copy_info(me, &info), 0);
  EXPECT_EQ(info.push_mode, 3);
  EXPECT_EQ(info.video_type, 3);
  EXPECT_EQ(info.audio_type, 4) << "the current track's AAC";
  EXPECT_STRNE(info.video.codec_name, "");
  EXPECT_STRNE(info.audio[0].codec_name, "");
  EXPECT_TRUE(logged("[M3U][TS] Probe OK,It's a h264ts file"));
}

// The picture size from the sequence parameter set, and the block size it leads to.
TEST_F(SliceTsPlayerTest, PictureSizeFromTheSequenceSetChoosesTheBlockSize) {
  struct Row {
    const char *size;
    std::vector<int> tones;
    const char *extra;
    int32_t width, height;
    uint32_t block;
  };
  const Row rows[] = {
      {"1920x1080", {1000, 500}, "", 1920, 1080, 150400},  // 1088 coded, 8 lines cropped; two audio tracks
      {"1280x720", {1000}, "", 1280, 720, 94000},
      {"720x576", {1000}, "-flags +ildct+ilme", 720, 576, 37600},  // field coding: frame_mbs_only_flag 0
      {"1366x768", {1000}, "", 1366, 768, 94000},                  // 1376 coded, cropped on the right
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.size);
    closeAll();
    const std::string name = std::string("v") + row.size + ".ts";
    segment(name, row.size, row.tones, row.extra);
    ASSERT_GT(fs::file_size(dir_ / name), row.block);
    SliceTsPlayer *me = start("/" + name);
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(me->info.video.width, row.width);
    EXPECT_EQ(me->info.video.height, row.height);
    EXPECT_EQ(me->info.audio_num, static_cast<int32_t>(row.tones.size()));
    EXPECT_EQ(slice_ts_player_setspeed(me, 1), -1);
    SliceTsBlock *block = slice_ts_player_block_getdata(me);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->length, row.block);
    EXPECT_EQ(block->kind, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block->data), block->length), file(name).substr(0, row.block));
  }
}

TEST_F(SliceTsPlayerTest, ChunkedSegmentWithoutLengthKeepsWidthZero) {
  segment("seg.ts", "1280x720");
  SliceTsPlayer *me = start("/seg.ts?chunked=1");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->segment_length, 0u);
  EXPECT_EQ(me->info.video.width, 0) << "the picture-size search has no end to search to";
  EXPECT_GT(me->video_start_pts, 0u) << "the PTS search needs no length";
  EXPECT_TRUE(logged("get video info  from nalsps  search error"));
  EXPECT_EQ(firstBlockLength(me), 37600u);
}

// Blocks read the whole segment: the last one short, then null with "data read out".
TEST_F(SliceTsPlayerTest, LastBlockIsShortThenTheSegmentIsReadOut) {
  segment("seg.ts", "320x240");
  SliceTsPlayer *me = start("/seg.ts");
  ASSERT_NE(me, nullptr);
  slice_ts_player_setspeed(me, 0);
  SliceTsBlock *still = slice_ts_player_block_getdata(me);
  ASSERT_NE(still, nullptr);
  EXPECT_EQ(still->length, 0u) << "only speed 1 reads";
  slice_ts_player_setspeed(me, 1);
  const std::string whole = file("seg.ts");
  std::string read;
  uint32_t last = 0;
  while (SliceTsBlock *block = slice_ts_player_block_getdata(me)) {
    ASSERT_LE(block->length, 37600u);
    read.append(reinterpret_cast<char *>(block->data), block->length);
    last = block->length;
    ASSERT_LE(read.size(), whole.size());
  }
  EXPECT_EQ(read, whole);
  EXPECT_LT(last, 37600u);
  EXPECT_EQ(me->position, whole.size());
  EXPECT_EQ(me->read_end, 1);
  EXPECT_TRUE(logged("[M3U][TS] data read out,file end"));
  EXPECT_EQ(slice_ts_player_block_getdata(me), nullptr);
  // A reset starts the segment again.
  ASSERT_EQ(slice_ts_player_reset(me), 0);
  SliceTsBlock *first = slice_ts_player_block_getdata(me);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(first->data), first->length), whole.substr(0, 37600));
}

// A discontinuity: one marker block of length 10, then the next segment from its first byte,
// with its own start PTS.
TEST_F(SliceTsPlayerTest, DiscontinuityGivesAMarkerThenTheNewSegment) {
  segment("a.ts", "320x240");
  segment("b.ts", "320x240", {1000}, "-output_ts_offset 30");
  SliceTsPlayer *me = start("/a.ts");
  ASSERT_NE(me, nullptr);
  const uint32_t firstPts = me->video_start_pts;
  slice_ts_player_setspeed(me, 1);
  ASSERT_NE(slice_ts_player_block_getdata(me), nullptr);
  const std::string next = url("/b.ts");
  m3u_http_mgr_ioctl(download_, LOCAL_HTTP_IOCTL_NEW_URL, const_cast<char *>(next.c_str()));
  ASSERT_EQ(slice_ts_player_ioctl(me, SLICE_TS_IOCTL_DISCONTINUITY, nullptr), 0);
  SliceTsBlock *marker = slice_ts_player_block_getdata(me);
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker->length, 10u);
  EXPECT_EQ(marker->kind, 1);
  const long long pts = ffprobeFirstVideoPts(dir_ / "b.ts");
  EXPECT_EQ(ioctlValue(me, SLICE_TS_IOCTL_VIDEO_START_PTS), static_cast<int32_t>(pts / 2));
  EXPECT_NE(static_cast<uint32_t>(pts / 2), firstPts);
  EXPECT_EQ(me->start_position, 0u);
  SliceTsBlock *block = slice_ts_player_block_getdata(me);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(block->data), block->length), file("b.ts").substr(0, block->length));
  EXPECT_EQ(block->length, 37600u);
}

// With the cable out every search fails at its first look at the link: create still answers,
// with no start PTS and no picture size.
TEST_F(SliceTsPlayerTest, SearchesFailAtOnceWhileTheLinkIsDown) {
  segment("seg.ts", "1280x720");
  download_ = open("/seg.ts");
  ASSERT_EQ(slice_ts_player_probe(download_, work(), workSize()), 0);
  g_link = kCableOut;
  g_linkQueries = 0;
  auto *me = static_cast<SliceTsPlayer *>(slice_ts_player_create(download_, work(), workSize(), 0));
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->video_start_pts, 0u);
  EXPECT_EQ(me->info.video.width, 0);
  EXPECT_EQ(g_linkQueries.load(), 2) << "one look for each search, no waiting";
  EXPECT_TRUE(logged("h264ts_timelen_by_pts the network is not connected"));
  EXPECT_TRUE(logged("h264ts_ts_search_pes the network is not connected"));
  EXPECT_TRUE(logged("Search first video pts failed"));
}

// A download that brings 200 bytes every 500 ms (never idle for the 2 s after which a segment
// counts as complete, even on a loaded machine): each search gives up after its 5,000 ms.
TEST_F(SliceTsPlayerTest, TricklingDownloadFailsTheSearchesAfterFiveSeconds) {
  segment("seg.ts", "320x240");
  // The probe's result from a whole download, then create over the trickling one.
  M3uHttpMgr *whole = open("/seg.ts");
  ASSERT_EQ(slice_ts_player_probe(whole, work(), workSize()), 0);
  download_ = open("/seg.ts?pace=500&piece=200");
  // Its answer has come (as the probe would have seen) before create asks for the length.
  ASSERT_TRUE(waitUntil([&] {
    BMediaU64 length{};
    m3u_http_mgr_ioctl(download_, LOCAL_HTTP_IOCTL_LENGTH, &length);
    return length.low > 0;
  }));
  const auto begin = std::chrono::steady_clock::now();
  auto *me = static_cast<SliceTsPlayer *>(slice_ts_player_create(download_, work(), workSize(), 0));
  const auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->video_start_pts, 0u);
  EXPECT_EQ(me->info.video.width, 0);
  EXPECT_TRUE(logged("read time out!goto ERROR_EXIT"));
  EXPECT_GE(took, std::chrono::milliseconds(2 * 5000)) << "two searches, each waiting its 5 s";
  EXPECT_LT(took, std::chrono::seconds(60)) << "each wait is bounded";
}

// A hostile sequence parameter set: 40 zero bits where a code is read and 70,000 bytes behind
// them, more than the sequence buffer holds. The analysis stops at the gathered bytes and
// fails: no picture size, while the start PTS is still found.
TEST_F(SliceTsPlayerTest, OverlongDamagedSequenceSetLeavesNoPictureSize) {
  using tstest::Bytes;
  using tstest::operator+;
  constexpr uint16_t kVideo = 0x100;
  Bytes set{0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x00, 0x00};
  set.resize(set.size() + 70000, 0xFF);
  const Bytes segment = tstest::packets(0, tstest::pat({{1, 0x1000}})) +
                        tstest::packets(0x1000, tstest::pmt(kVideo, {{0x1B, kVideo, {}}})) +
                        videoPes(kVideo, 180000, set) + videoPes(kVideo, 183600, Bytes(400, 0x11)) +
                        videoPes(kVideo, 187200, Bytes(400, 0x22));
  std::ofstream(dir_ / "bad.ts", std::ios::binary)
      .write(reinterpret_cast<const char *>(segment.data()), static_cast<std::streamsize>(segment.size()));
  SliceTsPlayer *me = start("/bad.ts");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->video_start_pts, 90000u);
  EXPECT_EQ(me->info.video.width, 0);
  EXPECT_EQ(me->info.video.height, 0);
  EXPECT_TRUE(logged("search_iframe_pos get picture ok")) << "the set was gathered and analysed";
  EXPECT_FALSE(logged("final picture dimensions"));
  EXPECT_EQ(firstBlockLength(me), 37600u);
}

// 204-byte packets pass the probe, but the searches look for 188-byte packets: they find no
// PES and leave the start PTS and the picture size at 0, and the blocks are the segment's bytes.
TEST_F(SliceTsPlayerTest, SegmentOf204BytePacketsPlaysWithoutPtsOrPictureSize) {
  segment("seg.ts", "320x240");
  const std::string command = std::string(TS_SECTIONS_TOOL) + " " + (dir_ / "seg204.ts").string() + " --204 --input " +
                              (dir_ / "seg.ts").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  SliceTsPlayer *me = start("/seg204.ts");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->video_start_pts, 0u);
  EXPECT_EQ(me->info.video.width, 0);
  slice_ts_player_setspeed(me, 1);
  SliceTsBlock *block = slice_ts_player_block_getdata(me);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(block->data), block->length), file("seg204.ts").substr(0, 37600));
}

TEST_F(SliceTsPlayerTest, CreateFailsWithoutVideo) {
  ASSERT_TRUE(m3utest::ffmpeg(dir_, "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 2 -c:a aac -f mpegts", "a.ts"));
  download_ = open("/a.ts");
  ASSERT_EQ(slice_ts_player_probe(download_, work(), workSize()), 0);
  EXPECT_EQ(slice_ts_player_create(download_, work(), workSize(), 0), nullptr);
  EXPECT_TRUE(logged("find vpid error  when create player!"));
  // A work area without a probe result, and areas too small for the player.
  std::fill(work_.begin(), work_.end(), 0);
  EXPECT_EQ(slice_ts_player_create(download_, work(), workSize(), 0), nullptr);
  EXPECT_EQ(slice_ts_player_create(download_, work(), SLICE_TS_WORK_SIZE - 1, 0), nullptr);
  EXPECT_EQ(slice_ts_player_probe(download_, work(), SLICE_TS_PROBE_WORK_SIZE - 1), -1);
}

TEST_F(SliceTsPlayerTest, ProbeRefusesWhatIsNoTransportStream) {
  std::string junk(120000, '\0');
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 131 + 7);
  std::ofstream(dir_ / "junk.ts", std::ios::binary) << junk;
  download_ = open("/junk.ts");
  EXPECT_EQ(slice_ts_player_probe(download_, work(), workSize()), -1);
  EXPECT_TRUE(logged("Probe Failed ,It isn't a MPEG TS file"));
}

TEST_F(SliceTsPlayerTest, IoctlsKeepTheirValues) {
  segment("seg.ts", "320x240");
  SliceTsPlayer *me = start("/seg.ts");
  ASSERT_NE(me, nullptr);
  int32_t value = 1;
  EXPECT_EQ(slice_ts_player_ioctl(me, SLICE_TS_IOCTL_SET_AUDIO, &value), 0);
  EXPECT_EQ(ioctlValue(me, SLICE_TS_IOCTL_GET_AUDIO), 1);
  value = 3;
  EXPECT_EQ(slice_ts_player_ioctl(me, SLICE_TS_IOCTL_SET_SUBTITLE, &value), 0);
  EXPECT_EQ(ioctlValue(me, SLICE_TS_IOCTL_GET_SUBTITLE), 3);
  EXPECT_EQ(ioctlValue(me, SLICE_TS_IOCTL_READ_UNIT), 56400);
  Capture::clear();
  EXPECT_EQ(slice_ts_player_ioctl(me, 0x40000, nullptr), 0);
  EXPECT_TRUE(logged("[M3U][TS] ioctl Need To Do"));
  EXPECT_EQ(slice_ts_player_ioctl(nullptr, SLICE_TS_IOCTL_READ_UNIT, &value), -1);
  EXPECT_TRUE(logged("slice ts player,me is null"));
  EXPECT_EQ(slice_ts_player_copy_info(me, nullptr), -1);
  EXPECT_EQ(slice_ts_player_block_getdata(nullptr), nullptr);
}

}  // namespace
