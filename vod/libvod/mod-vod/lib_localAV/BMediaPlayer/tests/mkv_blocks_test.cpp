// The Matroska player's data pump over ffmpeg and mkvmerge files: the video frames of a whole
// play against ffmpeg's own start-code stream, block times against ffprobe's packet times,
// the AAC blocks decoded against ffmpeg's decoding of the file, laced AAC gathered or pushed
// frame by frame, and frames too large for the output block passed over.
#include "local_mkv_player.h"
#include "mkv_player_env.h"
#include "slot_test_env.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

using slottest::SlotTest;

const std::string kInputs = "-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 ";

using mkvtest::slices;

class MkvBlocks : public SlotTest {
 protected:
  void TearDown() override {
    slot_.close();
    BMedia_mkv_set_file(-1);
    SlotTest::TearDown();
  }
  std::string sh(const std::string &command) {
    int status = 0;
    std::string out = run("cd " + quote(dir_.string()) + " && " + command, &status);
    EXPECT_EQ(status, 0) << command;
    return out;
  }
  std::string ffmpeg() const { return std::string(BMEDIA_FFMPEG) + " -loglevel error -y "; }
  std::string ffprobe() const {
    const std::string f = BMEDIA_FFMPEG;
    return f.substr(0, f.rfind('/') + 1) + "ffprobe -v error ";
  }
  localmkv::Player *create(const std::string &file, uint32_t size = 4u << 20) {
    player_ = slot_.create(file, 0, size);
    return player_;
  }
  struct Played {
    std::string video, audio;
    std::vector<uint32_t> videoTimes, audioTimes;
    int keyBlocks = 0, keyBlocksWithHeader = 0;
  };
  Played playAll() {
    Played p;
    const std::string header(reinterpret_cast<const char *>(player_->map.avc_header.bytes), player_->map.avc_header.length);
    for (int n = 0; n < 100000; ++n) {
      LocalMediaBlock *b = local_mkv_player_block_getdata(player_);
      if (!b) break;
      const std::string data(reinterpret_cast<const char *>(b->data), b->length);
      if (b->kind == 1) {
        p.video += data;
        p.videoTimes.push_back(b->time);
        if (b->key_frame) {
          ++p.keyBlocks;
          if (data.compare(0, header.size(), header) == 0) ++p.keyBlocksWithHeader;
        }
      } else if (b->kind == 0) {
        p.audio += data;
        p.audioTimes.push_back(b->time);
      }
    }
    return p;
  }
  std::vector<uint32_t> packetTimes(const std::string &file, const char *stream) {
    std::vector<uint32_t> times;
    std::istringstream in(sh(ffprobe() + "-select_streams " + stream + " -show_entries packet=pts_time -of csv=p=0 " + file));
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) times.push_back(static_cast<uint32_t>(std::stod(l) * 1000 + 0.5));
    return times;
  }
  // The times of the video key frames (ffprobe's packet flag K).
  std::vector<uint32_t> keyTimes(const std::string &file) {
    std::vector<uint32_t> times;
    std::istringstream in(sh(ffprobe() + "-select_streams v -show_entries packet=pts_time,flags -of csv=p=0 " + file));
    for (std::string l; std::getline(in, l);)
      if (l.find(",K") != std::string::npos) times.push_back(static_cast<uint32_t>(std::stod(l) * 1000 + 0.5));
    return times;
  }
  // An H.264/AAC file with a key frame and a cluster each second, with its cues (cues.mkv)
  // and without (nocues.mkv): the key frames' times.
  std::vector<uint32_t> keyedFiles(int seconds) {
    sh(ffmpeg() + kInputs + "-t " + std::to_string(seconds) +
       " -g 25 -c:v libx264 -threads 1 -c:a aac -cluster_time_limit 1000 -fflags +bitexact -f matroska cues.mkv");
    sh(std::string(BMEDIA_MKVMERGE) + " -q --no-cues -o nocues.mkv cues.mkv");
    return keyTimes("cues.mkv");
  }
  // The next video block after a positioning.
  LocalMediaBlock *nextVideo() {
    for (int n = 0; n < 10000; ++n) {
      LocalMediaBlock *b = local_mkv_player_block_getdata(player_);
      if (!b || b->kind == 1) return b;
    }
    return nullptr;
  }
  mkvtest::PlayerSlot slot_;
  localmkv::Player *player_ = nullptr;
};

TEST_F(MkvBlocks, WholePlayEqualsFfmpegsOwnStreams) {
  sh(ffmpeg() + kInputs + "-t 3 -g 20 -c:v libx264 -threads 1 -c:a aac -fflags +bitexact -f matroska a.mkv");
  sh(ffmpeg() + "-i a.mkv -map 0:v -c:v copy -bsf:v h264_mp4toannexb -f h264 ref.h264");
  sh(ffmpeg() + "-i a.mkv -map 0:a -f s16le ref.pcm");
  ASSERT_NE(create("a.mkv"), nullptr);
  const Played p = playAll();
  EXPECT_EQ(slices(p.video), slices(readFile(dir_ / "ref.h264")));
  EXPECT_GE(p.keyBlocks, 3);
  EXPECT_EQ(p.keyBlocksWithHeader, p.keyBlocks);
  EXPECT_EQ(p.videoTimes, packetTimes("a.mkv", "v"));
  EXPECT_EQ(p.audioTimes, packetTimes("a.mkv", "a"));
  // The AAC blocks are an ADTS stream that decodes to the file's audio.
  writeFile(dir_ / "played.aac", p.audio);
  sh(ffmpeg() + "-f aac -i played.aac -f s16le played.pcm");
  EXPECT_EQ(readFile(dir_ / "played.pcm"), readFile(dir_ / "ref.pcm"));
  EXPECT_EQ(local_mkv_player_block_getdata(player_), nullptr);
  int32_t ended = 0;
  local_mkv_player_ioctl(player_, 0x10000b, &ended);
  EXPECT_EQ(ended, 1);
}

TEST_F(MkvBlocks, LacedAacIsGatheredOrPushedFrameByFrame) {
  sh(ffmpeg() + "-f lavfi -i sine=sample_rate=48000 -t 2 -c:a aac -fflags +bitexact -f matroska plain.mkv");
  sh(std::string(BMEDIA_MKVMERGE) + " -q -o laced.mkv plain.mkv");
  ASSERT_NE(create("laced.mkv"), nullptr);
  const uint64_t ns = player_->map.audio_duration_us[0];
  ASSERT_EQ(ns, 21333u);  // DefaultDuration 21,333,333 ns
  LocalMediaBlock *b = local_mkv_player_block_getdata(player_);
  ASSERT_NE(b, nullptr);
  // Eight ADTS frames in one block timed at its last frame.
  int frames = 0;
  for (uint32_t at = 0; at + 7 <= b->length; ++frames) {
    ASSERT_EQ(b->data[at], 0xFF);
    at += (static_cast<uint32_t>(b->data[at + 3] & 3) << 11) | (b->data[at + 4] << 3) | (b->data[at + 5] >> 5);
  }
  EXPECT_EQ(frames, 8);
  EXPECT_EQ(b->time, 21333u * 7 / 1000);

  loadConfig("debug-libvod-level = 7\naudio-push-with-frame = yes\n");
  ASSERT_NE(create("laced.mkv"), nullptr);
  for (uint32_t i = 0; i < 8; ++i) {
    b = local_mkv_player_block_getdata(player_);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->time, 21333u * i / 1000);
    EXPECT_EQ(b->data[0], 0xFF);
  }
}

TEST_F(MkvBlocks, SeekGoesToTheKeyFrameOfTheCueOrOfTheScannedCluster) {
  const std::vector<uint32_t> keys = keyedFiles(6);
  ASSERT_GE(keys.size(), 5u);
  sh(ffmpeg() + kInputs + "-t 3 -c:v mpeg4 -threads 1 -c:a aac -fflags +bitexact -f matroska asp.mkv");
  sh(std::string(BMEDIA_MKVMERGE) + " -q --no-cues -o asp_nocues.mkv asp.mkv");

  for (const char *file : {"cues.mkv", "nocues.mkv"}) {
    SCOPED_TRACE(file);
    ASSERT_NE(create(file), nullptr);
    const bool scanned = player_->index_state == localmkv::IndexState::kScanned;
    EXPECT_EQ(scanned, std::string(file) == "nocues.mkv");
    for (uint32_t target : {2500u, 1000u, 4999u, 100u}) {
      SCOPED_TRACE(target);
      ASSERT_EQ(local_mkv_player_seekto(player_, target), 0);
      LocalMediaBlock *b = nextVideo();
      ASSERT_NE(b, nullptr);
      // Cues: the first key frame at or after the time; clusters: the last key frame before it.
      const auto after = std::lower_bound(keys.begin(), keys.end(), target);
      const uint32_t expected = scanned ? *(std::upper_bound(keys.begin(), keys.end(), target) - 1)
                                        : (after == keys.end() ? keys.back() : *after);
      EXPECT_EQ(b->time, expected);
      EXPECT_EQ(b->key_frame, 1);
      const BMediaCodecData &avc = player_->map.avc_header;
      EXPECT_EQ(std::memcmp(b->data, avc.bytes, avc.length), 0);  // the AVC header after a seek
    }
    EXPECT_EQ(local_mkv_player_seekto(player_, 7000), -1);  // past the total time
    EXPECT_TRUE(logged("seek failed"));
    // reset: back to the first block a fresh player hands out.
    ASSERT_NE(create(file), nullptr);
    LocalMediaBlock *b = local_mkv_player_block_getdata(player_);
    ASSERT_NE(b, nullptr);
    const std::string first(reinterpret_cast<const char *>(b->data), b->length);
    const uint32_t firstTime = b->time;
    ASSERT_EQ(local_mkv_player_seekto(player_, 3000), 0);
    nextVideo();
    EXPECT_EQ(local_mkv_player_reset(player_), 0);
    b = local_mkv_player_block_getdata(player_);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->time, firstTime);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b->data), b->length), first);
  }
  // MPEG-4 without cues has no index: seeks fail.
  ASSERT_NE(create("asp_nocues.mkv"), nullptr);
  EXPECT_EQ(local_mkv_player_seekto(player_, 1000), -1);
  EXPECT_TRUE(logged("no cuepoints,can not seek"));
  EXPECT_EQ(local_mkv_player_setspeed(player_, 2), -1);
  EXPECT_EQ(player_->speed, 2);
}

TEST_F(MkvBlocks, TrickPlayHandsOutKeyFrames) {
  const std::vector<uint32_t> keys = keyedFiles(8);
  ASSERT_GE(keys.size(), 7u);
  for (const char *file : {"cues.mkv", "nocues.mkv"}) {
    SCOPED_TRACE(file);
    ASSERT_NE(create(file), nullptr);
    // Fast forward at speeds 2 and 8 (a call each 250 ms): every block handed out is the key
    // frame at or after the time.
    for (uint32_t step : {2 * 250u, 8 * 250u}) {
      for (uint32_t t = 0; t < 7000; t += step) {
        LocalMediaBlock *b = local_mkv_player_iframe_getnext(player_, t);
        ASSERT_NE(b, nullptr) << t;
        EXPECT_EQ(b->kind, 1);
        EXPECT_EQ(b->key_frame, 1);
        EXPECT_EQ(b->time, *std::lower_bound(keys.begin(), keys.end(), t)) << t;
      }
    }
    // Rewind: the last key frame at or before the time.
    for (uint32_t t : {6500u, 4200u, 2100u}) {
      LocalMediaBlock *b = local_mkv_player_iframe_getprev(player_, t);
      ASSERT_NE(b, nullptr) << t;
      EXPECT_EQ(b->key_frame, 1);
      EXPECT_EQ(b->time, *(std::upper_bound(keys.begin(), keys.end(), t) - 1)) << t;
    }
  }
  // A scanned index asked twice for the same key frame steps back a second; at 1,500 ms or
  // less it stops.
  ASSERT_NE(create("nocues.mkv"), nullptr);
  const auto before = [&](uint32_t t) { return *(std::upper_bound(keys.begin(), keys.end(), t) - 1); };
  struct Prev {
    uint32_t time;
    bool found;
    uint32_t expected;
  } prevs[] = {{3500, true, before(3500)}, {3500, true, before(2500)}, {1000, true, before(1000)},
               {1400, true, before(1400)}, {1400, false, 0}};
  for (const Prev &k : prevs) {
    LocalMediaBlock *b = local_mkv_player_iframe_getprev(player_, k.time);
    ASSERT_EQ(b != nullptr, k.found) << k.time;
    if (b) { EXPECT_EQ(b->time, k.expected) << k.time; }
  }
}

// A Vorbis track's three headers (from its CodecPrivate) come first as audio blocks of their
// own, again after a reset; then the audio frames.
TEST_F(MkvBlocks, VorbisHeadersComeFirst) {
  sh(ffmpeg() + "-f lavfi -i sine=sample_rate=44100 -t 1 -c:a libvorbis -fflags +bitexact -f matroska vorbis.mkv");
  ASSERT_NE(create("vorbis.mkv"), nullptr);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    for (const uint8_t type : {1, 3, 5}) {
      LocalMediaBlock *b = local_mkv_player_block_getdata(player_);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->kind, 0);
      ASSERT_GT(b->length, 7u);
      EXPECT_EQ(b->data[0], type);
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(b->data) + 1, 6), "vorbis");
    }
    LocalMediaBlock *frame = local_mkv_player_block_getdata(player_);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->data[0] & 1, 0);  // an audio packet, not a header
    local_mkv_player_reset(player_);
  }
}

TEST_F(MkvBlocks, SubtitleBlocksCarryTheirDuration) {
  put("/subs.srt", "1\n00:00:01,000 --> 00:00:04,000\nHello\n\n2\n00:00:05,000 --> 00:00:05,500\nBye\n");
  sh(ffmpeg() + "-f lavfi -i testsrc=size=64x48:rate=25 -i subs.srt -t 6 -map 0 -map 1 -c:v libx264 -threads 1 -c:s srt "
                "-fflags +bitexact -f matroska subs.mkv");
  ASSERT_NE(create("subs.mkv"), nullptr);
  int32_t first = 0;
  local_mkv_player_ioctl(player_, 51, &first);
  std::vector<std::pair<uint32_t, uint32_t>> seen;  // time and duration
  std::vector<std::string> texts;
  for (LocalMediaBlock *b; (b = local_mkv_player_block_getdata(player_)) != nullptr;) {
    if (b->kind != 2) continue;
    seen.emplace_back(b->time, player_->block_duration);
    texts.emplace_back(reinterpret_cast<const char *>(b->data), b->length);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{1000, 3000}, {5000, 500}}));
  EXPECT_EQ(texts, (std::vector<std::string>{"Hello", "Bye"}));
  // Without a chosen subtitle none is handed out.
  ASSERT_NE(create("subs.mkv"), nullptr);
  for (LocalMediaBlock *b; (b = local_mkv_player_block_getdata(player_)) != nullptr;) EXPECT_NE(b->kind, 2);
}

TEST_F(MkvBlocks, FramesLargerThanTheOutputBlockArePassedOver) {
  // Lossless noise: key frames far above 64 KiB, the frames between them smaller.
  sh(ffmpeg() + "-f lavfi -i testsrc=size=640x480:rate=25 -vf noise=alls=60:allf=u -t 1 -g 10 -c:v libx264 -threads 1 -crf 0 "
                "-fflags +bitexact -f matroska big.mkv");
  // The smallest work area create takes: 64 KiB of frame data.
  const uint32_t record = (static_cast<uint32_t>(sizeof(localmkv::Player)) + 15u) & ~15u;
  ASSERT_NE(create("big.mkv", record + localmkv::kIndexEntries * 16 + LOCAL_MKV_VORBIS_SETUP + localmkv::kMinOutput),
            nullptr);
  const uint8_t *end = slot_.work.data() + slot_.work.size();
  int delivered = 0;
  for (LocalMediaBlock *b; (b = local_mkv_player_block_getdata(player_)) != nullptr; ++delivered) {
    ASSERT_LE(b->data + b->length, end);
    EXPECT_EQ(b->key_frame, 1);  // after a skipped key frame nothing until the next one
  }
  EXPECT_TRUE(logged("larger than the output block, skipped"));
  // Every key frame was too large, so the frames that depend on them were not handed out.
  EXPECT_EQ(delivered, 0);
  EXPECT_GE(player_->video_frames, 20u);
  // With room for them every frame plays.
  ASSERT_NE(create("big.mkv"), nullptr);
  EXPECT_EQ(playAll().videoTimes.size(), 25u);
}

}  // namespace
