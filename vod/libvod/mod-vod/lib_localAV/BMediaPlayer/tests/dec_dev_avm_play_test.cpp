// The AV-manager decoder device over the real stack, in one process under Xvfb: the AV
// manager with its "avmgr" table, the simulator's porting decoders with the real A/V player
// library, SDL's disk sound driver and the graphics layer as the window demo's stage brings
// them up. The test plays the local player's part: it opens the device with a stream's
// information and pushes an ffmpeg-made stream into it, as fast as the device takes it,
// pushing a refused block again; the picture is read back from the TV window and the sound
// from the disk driver's file.
#include "dec_dev_play_env.h"
#include "dec_dev_stream_info.h"
#include "http_access_env.h"
#include "shared_fixtures.h"
#include "sdk_timer.h"
#include "local_avplayer.h"
#include "wbx_transport_porting.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using decdevtest::decodedPictures;
using decdevtest::ffprobeFrames;
using decdevtest::Pusher;

constexpr const char *kSeconds = "12";

// The streams these tests make, made once per build of the test binary (each test runs in a
// process of its own) and copied to where a test asks for them.
bmediatest::SharedFixtures &sharedStreams() {
  static bmediatest::SharedFixtures shared(
      "avm-play", {BMEDIA_FFMPEG, std::filesystem::path(BMEDIA_COLOUR_STEPS).parent_path().string()});
  return shared;
}
// The fixture name each copy placed by sharedCopy came from, so that a recipe reading a copy
// names what it reads the same way in every process.
std::map<std::string, std::string> &copiedFrom() {
  static std::map<std::string, std::string> names;
  return names;
}
bool sharedCopy(const std::string &name, const std::string &to, const std::function<bool(const std::string &)> &make) {
  const std::filesystem::path made =
      sharedStreams().get(name, [&](const std::filesystem::path &out) { return make(out.string()); });
  if (made.empty()) return false;
  std::error_code failed;
  std::filesystem::copy_file(made, to, std::filesystem::copy_options::overwrite_existing, failed);
  if (failed) return false;
  copiedFrom()[to] = name;
  return true;
}
// Runs a program whose last argument is the file it writes, from the shared fixtures when the
// same command (reading the same fixtures) ran before.
bool runShared(std::vector<std::string> args) {
  const std::string to = args.back();
  std::string recipe;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    const auto copied = copiedFrom().find(args[i]);
    recipe += (copied != copiedFrom().end() ? "fixture:" + copied->second : args[i]) + '\n';
  }
  char name[32];
  std::snprintf(name, sizeof name, "run-%016zx", std::hash<std::string>{}(recipe));
  return sharedCopy(name + std::filesystem::path(to).extension().string(), to, [&](const std::string &out) {
    args.back() = out;
    return runProgram(args);
  });
}

// Bars and a 1 kHz tone (a second audio track of 2 kHz with `twoTracks`), MPEG-2 video at a
// constant `videoRate` and MPEG audio, in a transport stream of `seconds`. With `grain` the bars
// carry a fixed noise, so that a high rate is spent on pictures rather than on stuffing (the
// one-threaded encoder refuses a picture that needs more stuffing than it holds).
bool makeTs(const std::string &path, bool twoTracks, const char *seconds, const char *videoRate, bool grain = false) {
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                   "-f", "lavfi", "-i", "smptebars=size=352x288:rate=25",
                                   "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
                                   "-f", "lavfi", "-i", "sine=frequency=2000:sample_rate=48000", "-t", seconds,
                                   "-map", "0:v", "-map", "1:a"};
  if (twoTracks) args.insert(args.end(), {"-map", "2:a"});
  if (grain) args.insert(args.end(), {"-vf", "noise=alls=30:allf=t"});
  args.insert(args.end(), {"-c:v", "mpeg2video", "-threads", "1", "-g", "12", "-b:v", videoRate, "-minrate", videoRate, "-maxrate",
                           videoRate, "-bufsize", "2M", "-c:a", "mp2", "-b:a", "192k", "-streamid", "0:256",
                           "-streamid", "1:257", "-streamid", "2:258", "-pcr_period", "40", "-f", "mpegts", path});
  return runShared(args);
}
// A stream of more than the demultiplexer's ring and the decoders' queues hold (15 MB of
// video), so that pushing it as fast as the device takes it meets a full ring.
bool makeLargeTs(const std::string &path) { return makeTs(path, false, kSeconds, "10M", true); }

// The bare elementary streams: H.264 Annex B video and ADTS AAC.
bool makeEs(const std::string &video, const std::string &audio) {
  return runShared({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "smptebars=size=352x288:rate=25", "-t", kSeconds, "-c:v", "libx264", "-threads", "1", "-g", "25",
                     "-pix_fmt", "yuv420p", "-bsf:v", "h264_mp4toannexb", "-f", "h264", video}) &&
         runShared({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "sine=frequency=1000:sample_rate=48000", "-t", kSeconds, "-c:a", "aac", "-b:a", "128k",
                     "-f", "adts", audio});
}

class AvmDevicePlay : public decdevtest::AvmPlayStage {
 protected:
  void SetUp() override {
    AvmPlayStage::SetUp();
    if (HasFatalFailure()) return;
    info_ = decdevtest::mpeg2TsInfo();
    player_.media_type = LOCAL_MEDIA_MPEG2TS;
  }
  void TearDown() override {
    pusher_.stop = true;
    if (thread_.joinable()) thread_.join();
    if (dev_) dec_dev_avm_close(dev_);
    AvmPlayStage::TearDown();
  }

  // Opens the device and places its window; `at` is where the picture shows.
  void open() {
    share_ = DecDevShareInfo{&info_, &player_, nullptr, 0};
    dev_ = static_cast<AvmDecDev *>(dec_dev_avm_open(&share_));
    ASSERT_NE(dev_, nullptr);
    ASSERT_EQ(localav_avm_sample, dev_->sample);
    int32_t rect[4] = {100, 50, 640, 360};
    ASSERT_EQ(AVManager_windowCtl(dev_->sample, AVM_WINCTL_SET_LOCATION, reinterpret_cast<uintptr_t>(rect)), 0);
    at_ = TavrixVideoWindowLocation{rect[0], rect[1], rect[2], rect[3]};
  }
  // Plays a colour-steps file with a tone through the core (defined with the core's tests);
  // its picture in H.264 and its tone in AAC unless other encoders are named.
  // index_tool: a RealMedia file gets the INDX chunk its seeks go through from our chunk tool.
  void playColourFile(const std::string &name, const char *format, int type, const char *video = "libx264",
                      const char *audio = "aac", bool index_tool = false);
  // Places the core's video window; the second of the colour steps the window's centre shows
  // (-1 for none), read on each call.
  std::function<int()> placeColourWindow(const std::vector<uint32_t> &table);
  // Seeks and plays a colour-steps file served over HTTP through the core.
  void seekServedColourFile(const std::string &name, const char *format, const char *audio, int type);
  // Plays the colour steps from the loopback live server through the core; with `loseAChunk`,
  // the server loses a chunk once the checks before the loss are done.
  void playLiveColours(bool loseAChunk);
  void pushInBackground(int mode, int kind, tsw::Bytes bytes, size_t blockSize) {
    bytes_ = std::move(bytes);
    thread_ = std::thread([this, mode, kind, blockSize] { pushed_ = pusher_.push(dev_, mode, kind, bytes_, blockSize); });
  }
  void closeDevice() {
    ASSERT_EQ(dec_dev_avm_close(dev_), 0);
    dev_ = nullptr;
    EXPECT_EQ(localav_avm_sample, 0);
  }

  LocalAvInfo info_{};
  LocalAvPlayer player_{};
  DecDevShareInfo share_{};
  AvmDecDev *dev_ = nullptr;
  TavrixVideoWindowLocation at_{};
  Pusher pusher_;
  std::thread thread_;
  std::atomic<bool> pushed_{false};
  tsw::Bytes bytes_;
};

TEST_F(AvmDevicePlay, ATransportStreamPushedInBlocksShowsTheBarsPlaysTheToneAndLosesNoPicture) {
  const std::string ts = streams_ / "bars.ts";
  ASSERT_TRUE(makeTs(ts, false, kSeconds, "1M"));
  const long frames = ffprobeFrames(ts);
  ASSERT_GT(frames, 250);
  ASSERT_NO_FATAL_FAILURE(open());
  const uint64_t before = decodedPictures();
  pushInBackground(DEC_DEV_PUSH_TS, DEC_DEV_KIND_VIDEO, readFile(ts), 37600);
  EXPECT_TRUE(waitForBars(stage_.tv(), at_)) << barsIn(stage_.tv(), at_);
  ASSERT_TRUE(av_.soundStarted()) << "no sound device";
  expectTone(av_.listen(2.0), 1000.0);
  thread_.join();
  ASSERT_TRUE(pushed_);
  EXPECT_EQ(dev_->pushed, bytes_.size());
  // Every picture of the stream was decoded: none lost, none twice.
  EXPECT_TRUE(waitUntil([&] { return decodedPictures() - before >= static_cast<uint64_t>(frames); }, 60s))
      << decodedPictures() - before << " of " << frames;
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(decodedPictures() - before, static_cast<uint64_t>(frames));
  closeDevice();
}

// Pushed as fast as the device takes it, a stream larger than the demultiplexer's ring meets
// a full ring: the demultiplexer takes parts of blocks, the rest goes in on the next pass,
// and it receives every packet of the stream exactly once.
TEST_F(AvmDevicePlay, PartsOfBlocksTheDemultiplexerLeftGoInOnTheNextPassAndEveryPacketOnce) {
  const std::string ts = streams_ / "large.ts";
  ASSERT_TRUE(makeLargeTs(ts));
  tsw::Bytes bytes = readFile(ts);
  uint64_t video = 0, audio = 0;
  for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
    const int pid = ((bytes[at + 1] & 0x1F) << 8) | bytes[at + 2];
    video += pid == 0x100;
    audio += pid == 0x101;
  }
  ASSERT_NO_FATAL_FAILURE(open());
  const uint64_t videoBefore = WbxDemux_avPacketCount(WBX_AV_VIDEO);
  const uint64_t audioBefore = WbxDemux_avPacketCount(WBX_AV_AUDIO);
  pushInBackground(DEC_DEV_PUSH_TS, DEC_DEV_KIND_VIDEO, std::move(bytes), 37600);
  thread_.join();
  ASSERT_TRUE(pushed_);
  EXPECT_GT(pusher_.partial.load(), 0) << "the demultiplexer took parts of blocks";
  EXPECT_EQ(dev_->pushed, bytes_.size());
  EXPECT_TRUE(waitUntil([&] { return WbxDemux_avPacketCount(WBX_AV_VIDEO) - videoBefore >= video; }, 60s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(WbxDemux_avPacketCount(WBX_AV_VIDEO) - videoBefore, video);
  EXPECT_EQ(WbxDemux_avPacketCount(WBX_AV_AUDIO) - audioBefore, audio);
  closeDevice();
}

TEST_F(AvmDevicePlay, ElementaryStreamsPushedByKindShowTheBarsAndPlayTheTone) {
  const std::string video = streams_ / "bars.h264", audio = streams_ / "tone.aac";
  ASSERT_TRUE(makeEs(video, audio));
  info_.push_mode = DEC_DEV_PUSH_ES;
  info_.video_type = 3;  // H.264
  info_.audio_type = 4;  // AAC
  info_.video.codec = 3;
  info_.audio[0].codec = 4;
  info_.audio[0].sample_rate = 3;  // the AAC sampling-frequency index of 48,000 Hz
  player_.media_type = LOCAL_MEDIA_MKV;
  ASSERT_NO_FATAL_FAILURE(open());
  const tsw::Bytes audioBytes = readFile(audio);
  Pusher audioPusher;
  std::mutex pushes;
  audioPusher.serial = pusher_.serial = &pushes;
  std::atomic<bool> audioPushed{false};
  std::thread audioThread(
      [&] { audioPushed = audioPusher.push(dev_, DEC_DEV_PUSH_ES, DEC_DEV_KIND_AUDIO, audioBytes, 2048); });
  pushInBackground(DEC_DEV_PUSH_ES, DEC_DEV_KIND_VIDEO, readFile(video), 8192);
  EXPECT_TRUE(waitForBars(stage_.tv(), at_)) << barsIn(stage_.tv(), at_);
  EXPECT_TRUE(av_.soundStarted()) << "no sound device";
  expectTone(av_.listen(2.0), 1000.0);
  thread_.join();
  audioThread.join();
  ASSERT_TRUE(pushed_);
  ASSERT_TRUE(audioPushed);
  // Every block counted once, when taken.
  EXPECT_EQ(pusher_.partial.load() + audioPusher.partial.load(), 0) << "elementary blocks go in whole";
  EXPECT_EQ(dev_->pushed, bytes_.size() + audioBytes.size());
  closeDevice();
}

// The controls on the real AV manager: the time queries answer through their argument, and
// play goes on through a pause and a resume. (The simulator's decoders take a pause and a
// resume without holding their clock, so what the pause does to the picture and sound is not
// looked at here.)
TEST_F(AvmDevicePlay, TheTimeQueriesAnswerAndPlayGoesOnThroughPauseAndResume) {
  const std::string ts = streams_ / "bars.ts";
  ASSERT_TRUE(makeTs(ts, false, kSeconds, "1M"));
  ASSERT_NO_FATAL_FAILURE(open());
  tsw::Bytes bytes = readFile(ts);
  pusher_.bytesPerSecond = bytes.size() / 12;
  pushInBackground(DEC_DEV_PUSH_TS, DEC_DEV_KIND_VIDEO, std::move(bytes), 37600);
  ASSERT_TRUE(waitForBars(stage_.tv(), at_)) << barsIn(stage_.tv(), at_);
  ASSERT_TRUE(av_.soundStarted()) << "no sound device";

  // The decoding time and the sound's time stamp, twice: both there and moving on.
  uint32_t dts = 0, pts = 0;
  EXPECT_EQ(dec_dev_avm_ioctl(dev_, AVM_IOCTL_VIDEO_GET_CURRENT_DTS, reinterpret_cast<intptr_t>(&dts)), -1);
  EXPECT_EQ(dec_dev_avm_ioctl(dev_, AVM_IOCTL_AUDIO_GET_PTS, reinterpret_cast<intptr_t>(&pts)), -1);
  EXPECT_NE(dts, 0u);
  EXPECT_NE(pts, 0u);
  uint32_t laterDts = dts, laterPts = pts;
  EXPECT_TRUE(waitUntil([&] {
    dec_dev_avm_ioctl(dev_, AVM_IOCTL_VIDEO_GET_CURRENT_DTS, reinterpret_cast<intptr_t>(&laterDts));
    dec_dev_avm_ioctl(dev_, AVM_IOCTL_AUDIO_GET_PTS, reinterpret_cast<intptr_t>(&laterPts));
    return laterDts != dts && laterPts != pts;
  }, 30s));

  for (int code : {+AVM_IOCTL_VIDEO_DEC_PAUSE, +AVM_IOCTL_AUDIO_DEC_PAUSE, +AVM_IOCTL_VIDEO_DEC_RESUME,
                   +AVM_IOCTL_AUDIO_DEC_RESUME})
    EXPECT_EQ(dec_dev_avm_ioctl(dev_, code, 0), -1) << code;
  EXPECT_EQ(dec_dev_avm_ioctl(dev_, LP_HDD_IOCTL_INFORM_PUSH_END, 0), 0);
  expectTone(av_.listen(1.5), 1000.0);
  EXPECT_TRUE(barsIn(stage_.tv(), at_));
  pusher_.stop = true;
  thread_.join();
  closeDevice();
}

// An audio track change selects the second track by PID: the tone changes from 1 kHz to
// 2 kHz while the picture plays on; the close after it stops the sound.
// A container file's streams as a container player hands them to the device: the codec
// parameters into the stream information, the packets one block each.
struct ContainerStream {
  AVCodecID id = AV_CODEC_ID_NONE;
  std::vector<uint8_t> header;
  int width = 0, height = 0, channels = 0, sampleRate = 0, bits = 0, blockAlign = 0;
  int64_t bitRate = 0;
  std::vector<tsw::Bytes> packets;
};
bool readContainer(const std::string &path, ContainerStream &video, ContainerStream &audio) {
  AVFormatContext *fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
  avformat_find_stream_info(fmt, nullptr);
  const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int a = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  for (auto [index, out] : {std::pair{v, &video}, std::pair{a, &audio}}) {
    if (index < 0) continue;
    const AVCodecParameters *p = fmt->streams[index]->codecpar;
    out->id = p->codec_id;
    out->header.assign(p->extradata, p->extradata + p->extradata_size);
    out->width = p->width;
    out->height = p->height;
    out->channels = p->ch_layout.nb_channels;
    out->sampleRate = p->sample_rate;
    out->bits = p->bits_per_coded_sample;
    out->blockAlign = p->block_align;
    out->bitRate = p->bit_rate;
  }
  AVPacket *packet = av_packet_alloc();
  while (av_read_frame(fmt, packet) >= 0) {
    if (packet->stream_index == v) video.packets.emplace_back(packet->data, packet->data + packet->size);
    if (packet->stream_index == a) audio.packets.emplace_back(packet->data, packet->data + packet->size);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&fmt);
  return v >= 0 && a >= 0;
}

// The WAVEFORMATEX an ASF stream describes its Windows Media sound with.
std::vector<uint8_t> waveFormatOf(const ContainerStream &s) {
  const uint16_t tag = s.id == AV_CODEC_ID_WMAV1 ? 0x160 : 0x161;
  const uint32_t bytesPerSecond = static_cast<uint32_t>(s.bitRate / 8);
  std::vector<uint8_t> w = {uint8_t(tag), uint8_t(tag >> 8), uint8_t(s.channels), 0,
                            uint8_t(s.sampleRate), uint8_t(s.sampleRate >> 8), uint8_t(s.sampleRate >> 16), 0,
                            uint8_t(bytesPerSecond), uint8_t(bytesPerSecond >> 8), uint8_t(bytesPerSecond >> 16), 0,
                            uint8_t(s.blockAlign), uint8_t(s.blockAlign >> 8), uint8_t(s.bits), 0,
                            uint8_t(s.header.size()), uint8_t(s.header.size() >> 8)};
  w.insert(w.end(), s.header.begin(), s.header.end());
  return w;
}

bool pushPackets(void *dev, int kind, const std::vector<tsw::Bytes> &packets, const std::atomic<bool> &stop) {
  const auto deadline = std::chrono::steady_clock::now() + 180s;
  for (const auto &p : packets) {
    DecDevBlock block{nullptr, 0, p.data(), p.size()};
    while (dec_dev_avm_push(dev, DEC_DEV_PUSH_ES, kind, &block, 0) != 0) {
      if (stop || std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
  return true;
}

struct AsfCase {
  const char *name;
  const char *videoCodec; // ffmpeg's encoder
  const char *audioCodec;
  int playerVideoCode;    // the code the ASF player gives the stream
  bool videoHeader;       // whether the bytes after the BITMAPINFOHEADER are handed over
};

class AvmDeviceConfigured : public AvmDevicePlay, public ::testing::WithParamInterface<AsfCase> {};

// Windows Media and Microsoft MPEG-4 streams carry no start codes: the device hands the
// decoders the codec the container names, with its codec header, and the library opens it.
TEST_P(AvmDeviceConfigured, AnAsfFilesStreamsPushedByPacketShowTheBarsAndPlayTheTone) {
  const AsfCase c = GetParam();
  const std::string asf = streams_ / "bars.asf";
  ASSERT_TRUE(runShared({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "smptebars=size=352x288:rate=25", "-f", "lavfi", "-i",
                          "sine=frequency=1000:sample_rate=44100", "-t", kSeconds, "-c:v", c.videoCodec, "-threads", "1", "-q:v",
                          "3", "-c:a", c.audioCodec, "-ac", "2", "-f", "asf", asf}));
  ContainerStream video, audio;
  ASSERT_TRUE(readContainer(asf, video, audio));
  info_.push_mode = DEC_DEV_PUSH_ES;
  info_.video.codec = c.playerVideoCode;
  info_.video.width = video.width;
  info_.video.height = video.height;
  info_.video.frame_rate = 25;
  info_.video.priv_len = c.videoHeader ? static_cast<int32_t>(video.header.size()) : 0;
  std::copy(video.header.begin(), video.header.end(), info_.video.priv);
  info_.audio[0].codec = 15; // WMA
  info_.audio[0].channels = static_cast<uint16_t>(audio.channels);
  info_.audio[0].bits_per_sample = static_cast<uint16_t>(audio.bits);
  info_.audio[0].sample_rate = audio.sampleRate;
  const std::vector<uint8_t> wave = waveFormatOf(audio);
  info_.audio[0].priv_len = static_cast<int32_t>(wave.size());
  std::copy(wave.begin(), wave.end(), info_.audio[0].priv);
  player_.media_type = LOCAL_MEDIA_ASF;
  ASSERT_NO_FATAL_FAILURE(open());
  std::atomic<bool> audioPushed{false};
  std::thread audioThread([&] { audioPushed = pushPackets(dev_, DEC_DEV_KIND_AUDIO, audio.packets, pusher_.stop); });
  thread_ = std::thread([&] { pushed_ = pushPackets(dev_, DEC_DEV_KIND_VIDEO, video.packets, pusher_.stop); });
  EXPECT_TRUE(waitForBars(stage_.tv(), at_)) << barsIn(stage_.tv(), at_);
  EXPECT_TRUE(av_.soundStarted()) << "no sound device";
  expectTone(av_.listen(2.0), 1000.0);
  thread_.join();
  audioThread.join();
  EXPECT_TRUE(pushed_);
  EXPECT_TRUE(audioPushed);
  closeDevice();
}

INSTANTIATE_TEST_SUITE_P(Codecs, AvmDeviceConfigured,
                         ::testing::Values(AsfCase{"Wmv2AndWma2", "wmv2", "wmav2", 9, true},
                                           AsfCase{"Wmv1AndWma2", "wmv1", "wmav2", 9, false},
                                           AsfCase{"Mp43AndWma1", "msmpeg4", "wmav1", 6, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AvmDevicePlay, AnAudioTrackChangeSwitchesTheToneAndTheCloseAfterItStopsTheSound) {
  const std::string ts = streams_ / "two.ts";
  ASSERT_TRUE(makeTs(ts, true, "20", "1M"));
  info_.audio_num = 2;
  info_.audio[1] = info_.audio[0];
  info_.audio[1].pid = 0x102;
  ASSERT_NO_FATAL_FAILURE(open());
  tsw::Bytes bytes = readFile(ts);
  pusher_.bytesPerSecond = bytes.size() / 20;
  pushInBackground(DEC_DEV_PUSH_TS, DEC_DEV_KIND_VIDEO, std::move(bytes), 37600);
  ASSERT_TRUE(waitForBars(stage_.tv(), at_)) << barsIn(stage_.tv(), at_);
  ASSERT_TRUE(av_.soundStarted()) << "no sound device";
  expectTone(av_.listen(1.5), 1000.0);

  info_.aud_chnl_sel = 1;
  ASSERT_EQ(dec_dev_avm_ioctl(dev_, LP_HDD_IOCTL_REOPEN_AUDIO, 0), 0);
  // The new track's sound comes with the stream pushed after the change, about a second on.
  av_.listen(1.0);
  expectTone(av_.listen(2.0), 2000.0);
  EXPECT_TRUE(barsIn(stage_.tv(), at_));

  // Closed with about a second of the stream still queued: the decoders stop (the audio
  // selected by PID too) and the sound ends with what the output had queued.
  pusher_.stop = true;
  thread_.join();
  ASSERT_NO_FATAL_FAILURE(closeDevice());
  int32_t audioRunning = -1, videoRunning = -1;
  AVManager_ioctl(1, AVM_IOCTL_AUDIO_GET_RUNNING, reinterpret_cast<uintptr_t>(&audioRunning));
  AVManager_ioctl(1, AVM_IOCTL_VIDEO_GET_RUNNING, reinterpret_cast<uintptr_t>(&videoRunning));
  EXPECT_EQ(audioRunning, 0);
  EXPECT_EQ(videoRunning, 0);
  const double closed = written();
  ASSERT_TRUE(waitUntil([&] { return written() >= closed + 1.8; }));
  AvStack::expectSilence(runAudioCheck(root_ / "sound.raw", "--start " + std::to_string(closed + 0.8) + " --end " +
                                                               std::to_string(closed + 1.8)));
}

// The player core over the real device: a file opened from the file root is played by the
// instance's work thread into the AV-manager device the manager's rule gives; the bars show,
// the tone plays, every picture is decoded once and the end of the file is reported once.
std::atomic<int> g_coreEnds{0};
int countEnds(void *, int event, int, int) {
  if (event == LOCAL_AV_EVENT_END) ++g_coreEnds;
  return 0;
}

TEST_F(AvmDevicePlay, TheCoreWorkThreadPlaysAFileToTheEnd) {
  const std::filesystem::path media = std::filesystem::path(root_.path) / "root" / "media";
  std::filesystem::create_directories(media);
  const std::string ts = (media / "bars.ts").string();
  // 4 s, played to the end in real time. The MPEG-2 TS player opens this narrow picture's file
  // by sampling its byte rate at six places, the later ones reaching the end of so short a file.
  ASSERT_TRUE(makeTs(ts, false, "4", "1M"));
  const long frames = ffprobeFrames(ts);
  local_player_mgr_new();
  g_coreEnds = 0;
  LocalAvInstance *me = local_avplayer_open("file:///media/bars.ts", nullptr, countEnds);
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->base.media_type, LOCAL_MEDIA_MPEG2TS);
  EXPECT_EQ(me->base.decode_mode, 0);
  const uint64_t before = decodedPictures();
  ASSERT_GE(local_avplayer_create_decoder(me), 0);
  EXPECT_EQ(std::string(me->device.name), "AVMgr");
  int32_t rect[4] = {100, 50, 640, 360};
  ASSERT_EQ(AVManager_windowCtl(localav_avm_sample, AVM_WINCTL_SET_LOCATION, reinterpret_cast<uintptr_t>(rect)), 0);
  at_ = TavrixVideoWindowLocation{rect[0], rect[1], rect[2], rect[3]};
  me->speed = 1;
  ASSERT_EQ(local_avplayer_create_thread(me), 0);
  EXPECT_TRUE(waitForBars(stage_.tv(), at_)) << barsIn(stage_.tv(), at_);
  ASSERT_TRUE(av_.soundStarted()) << "no sound device";
  expectTone(av_.listen(2.0), 1000.0);
  EXPECT_TRUE(waitUntil([] { return g_coreEnds.load() == 1; }, 90s));
  EXPECT_EQ(decodedPictures() - before, static_cast<uint64_t>(frames));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(g_coreEnds.load(), 1);
  local_avplayer_close(me);
  EXPECT_EQ(localav_avm_sample, 0);
  local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
}

// What reached the real AV-manager device through the core, recorded at the device's entry:
// each push the device took, with its block time.
struct TakenPush {
  int kind;
  int no_capture;
  uint32_t length;
  uint32_t time;
};
std::mutex g_takenLock;
std::vector<TakenPush> g_taken;
int (*g_realPush)(void *, int, int, void *, int) = nullptr;
int recordAndPush(void *handle, int mode, int kind, void *block, int no_capture) {
  const auto *b = static_cast<const DecDevBlock *>(block);
  const uint32_t length = static_cast<uint32_t>(b->length);
  struct EsInfo {
    int32_t mode;
    uint32_t time;
  };
  const uint32_t time = static_cast<const EsInfo *>(b->es_info)->time;
  const int result = g_realPush(handle, mode, kind, block, no_capture);
  if (result == 0) {
    std::lock_guard hold(g_takenLock);
    g_taken.push_back({kind, no_capture, length, time});
  }
  return result;
}

// An H.264 MP4 whose pictures are larger than the 64 KiB chunk: the core's work thread gives
// the real device each picture as a header and its first chunk with the picture's time, then
// header and chunk pairs without a time; every picture is decoded once, the end told once.
TEST_F(AvmDevicePlay, PicturesLargerThanTheChunkGoInTimedThenUntimedChunksAndEachIsDecodedOnce) {
  const std::filesystem::path media = std::filesystem::path(root_.path) / "root" / "media";
  std::filesystem::create_directories(media);
  const std::string mp4 = (media / "noise.mp4").string();
  ASSERT_TRUE(runShared({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "smptebars=size=352x288:rate=25", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
                          "-t", "4", "-map", "0:v", "-map", "1:a", "-vf", "noise=alls=60:allf=t", "-c:v", "libx264", "-threads", "1",
                          "-qp", "4", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4", mp4}));
  const long frames = ffprobeFrames(mp4);
  ASSERT_GT(frames, 0);
  local_player_mgr_new();
  g_coreEnds = 0;
  {
    std::lock_guard hold(g_takenLock);
    g_taken.clear();
  }
  LocalAvInstance *me = local_avplayer_open("file:///media/noise.mp4", nullptr, countEnds);
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->base.media_type, LOCAL_MEDIA_MPEG4);
  const uint64_t before = decodedPictures();
  ASSERT_GE(local_avplayer_create_decoder(me), 0);
  EXPECT_EQ(std::string(me->device.name), "AVMgr");
  g_realPush = me->device.push;
  me->device.push = recordAndPush;
  me->max_es_size[1] = 64 * 1024;
  me->speed = 1;
  ASSERT_EQ(local_avplayer_create_thread(me), 0);
  EXPECT_TRUE(waitUntil([] { return g_coreEnds.load() == 1; }, 120s));
  EXPECT_TRUE(waitUntil([&] { return decodedPictures() - before >= static_cast<uint64_t>(frames); }, 30s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(decodedPictures() - before, static_cast<uint64_t>(frames));
  EXPECT_EQ(g_coreEnds.load(), 1);
  local_avplayer_close(me);
  local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);

  std::vector<TakenPush> video;
  {
    std::lock_guard hold(g_takenLock);
    for (const auto &p : g_taken)
      if (p.kind == 1) video.push_back(p);
  }
  // Header (no-capture) and data alternate; a timed chunk begins a picture.
  ASSERT_FALSE(video.empty());
  ASSERT_EQ(video.size() % 2, 0u);
  int timed = 0, split = 0;
  uint32_t previous = 0;
  for (size_t i = 0; i < video.size(); i += 2) {
    ASSERT_EQ(video[i].no_capture, 1) << "push " << i;
    ASSERT_EQ(video[i + 1].no_capture, 0) << "push " << i + 1;
    const TakenPush &data = video[i + 1];
    EXPECT_LE(data.length, 64u * 1024u);
    if (data.time != 0xFFFFFFFFu) {
      ++timed;
    } else {
      ASSERT_GT(i, 0u) << "an untimed chunk begins the stream";
      EXPECT_EQ(previous, 64u * 1024u) << "only a full chunk is followed by the rest of its picture";
      ++split;
    }
    previous = data.length;
  }
  EXPECT_EQ(timed, frames);
  EXPECT_GT(split, frames / 2) << "the pictures were not larger than a chunk";
}

// Writes the colour-steps stream of `seconds` to ts; its colour table, empty on failure. The
// table is kept beside the shared stream.
std::vector<uint32_t> colourSteps(const std::string &ts, int seconds) {
  const std::string name = "colour-steps-" + std::to_string(seconds) + ".ts";
  const bool made = sharedCopy(name, ts, [&](const std::string &out) {
    const std::string command =
        std::string("python3 ") + BMEDIA_COLOUR_STEPS + " ffmpeg '" + out + "' " + std::to_string(seconds);
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    std::string printed;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) printed.append(chunk, n);
    if (pclose(pipe) != 0) return false;
    std::ofstream(out + ".json") << printed;
    return true;
  });
  if (!made) return {};
  std::ifstream table(sharedStreams().dir() / (name + ".json"));
  return nlohmann::json::parse(table).get<std::vector<uint32_t>>();
}

// The second of the colour-steps stream a picture colour belongs to: the nearest table colour.
int secondOf(const std::vector<uint32_t> &table, uint32_t pixel) {
  auto channel = [](uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
  int best = -1;
  long bestDistance = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    long d = 0;
    for (int shift : {0, 8, 16}) {
      const int diff = channel(table[i], shift) - channel(pixel, shift);
      d += diff * diff;
    }
    if (best < 0 || d < bestDistance) {
      best = static_cast<int>(i);
      bestDistance = d;
    }
  }
  return bestDistance < 30 * 30 * 3 ? best : -1;
}

std::function<int()> AvmDevicePlay::placeColourWindow(const std::vector<uint32_t> &table) {
  int32_t rect[4] = {100, 50, 640, 360};
  EXPECT_EQ(AVManager_windowCtl(localav_avm_sample, AVM_WINCTL_SET_LOCATION, reinterpret_cast<uintptr_t>(rect)), 0);
  const int cx = rect[0] + rect[2] / 2, cy = rect[1] + rect[3] / 2;
  return [this, &table, cx, cy] { return secondOf(table, stage_.tv().pixel(cx, cy)); };
}

// Waits for the picture of the target second (one either way) after a seek, up to 6 s from
// it. A picture of the target shown before the seek took effect must not count, so the wait
// begins a second after the seek, unless play on from the second shown before it (`before`)
// cannot reach the target in those 6 s (a target behind it, or more than 8 s ahead): then
// the first picture of the target is the seek's and ends the wait.
bool showsSeekTarget(const std::function<int()> &shown, int before, int target) {
  const bool unreachable = before >= 0 && (target < before - 1 || target > before + 8);
  if (unreachable) return waitUntil([&] { return std::abs(shown() - target) <= 1; }, 6s);
  std::this_thread::sleep_for(1s);
  return waitUntil([&] { return std::abs(shown() - target) <= 1; }, 5s);
}

// The player's position (property 100) is within 100 ms of the picture the library shows
// (its stamp less twice the 45 kHz first stamp; 0 for elementary streams), five times 200 ms
// apart.
void expectPositionOnScreen(LocalAvInstance *me) {
  for (int n = 0; n < 5; ++n) {
    AvStats stats{};
    stats.size = sizeof stats;
    ASSERT_EQ(WbxAvPlayer_getStats(&stats), 0);
    uint32_t position = 0;
    ASSERT_EQ(local_avplayer_ioctl(me, AVM_IOCTL_PLAYER_GET_POSITION, reinterpret_cast<uintptr_t>(&position), 0), 0);
    const uint32_t onScreen = static_cast<uint32_t>(stats.shownPts - 2u * me->first_video_pts) / 90u;
    EXPECT_NEAR(static_cast<double>(position), static_cast<double>(onScreen), 100.0)
        << "pushed up to " << me->inject_time;
    std::this_thread::sleep_for(200ms);
  }
}

TEST_F(AvmDevicePlay, SeeksThroughTheCoreShowTheTargetSecondThePositionIsThePictureShownAndStopInFastForwardKeepsIt) {
  const std::filesystem::path media = std::filesystem::path(root_.path) / "root" / "media";
  std::filesystem::create_directories(media);
  const std::string ts = (media / "colours.ts").string();
  const std::vector<uint32_t> table = colourSteps(ts, 60);
  ASSERT_EQ(table.size(), 60u);

  local_player_mgr_new();
  LocalAvInstance *me = local_avplayer_open("file:///media/colours.ts", nullptr, countEnds);
  ASSERT_NE(me, nullptr);
  ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
  const std::function<int()> shown = placeColourWindow(table);
  ASSERT_TRUE(waitUntil([&] { return shown() >= 0; }, 60s));

  std::mt19937 random(20251228);
  for (int n = 0; n < 20; ++n) {
    const int target = static_cast<int>(random() % 57) + 1;
    const int before = shown();
    ASSERT_EQ(local_avplayer_seek(me, std::to_string(target).c_str(), 0), 0)
        << target << " of " << me->base.avinfo.duration << " ms";
    // Soon after the seek the picture is of the target second (the I-picture rule and the
    // second of play allow one either way).
    const bool there = showsSeekTarget(shown, before, target);
    EXPECT_TRUE(there) << "seek " << n << " to " << target << " shows " << shown();
  }

  // The position is the picture on screen by the library's clock, not the last block pushed.
  std::this_thread::sleep_for(1500ms);
  ASSERT_NO_FATAL_FAILURE(expectPositionOnScreen(me));

  // Stop during fast forward keeps the last picture on the screen.
  ASSERT_EQ(local_avplayer_forward(me, 4), 0);
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(local_avplayer_stop(me, 1), 0);
  std::this_thread::sleep_for(200ms);
  const int kept = shown();
  EXPECT_GE(kept, 0);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(shown(), kept);
  local_avplayer_close(me);
  local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
}

// The first video stamp of a transport stream (90 kHz), -1 when ffprobe finds none.
long long firstVideoPts(const std::string &ts) {
  return decdevtest::ffprobeNumber(ts, "-select_streams v:0 -show_entries packet=pts -read_intervals %+#1");
}

// A transport stream whose stamps start 4 s below 2^33 (ffmpeg's -output_ts_offset) and wrap
// to small values after it: the position runs on by the picture shown across the wrap, never
// jumping back or ahead, the duration is the stream's 30 s, and the picture is of the
// position's second.
TEST_F(AvmDevicePlay, ThePositionRunsOnThroughTheStampWrapByThePictureShown) {
  const std::filesystem::path media = std::filesystem::path(root_.path) / "root" / "media";
  std::filesystem::create_directories(media);
  const std::string steps = (std::filesystem::path(streams_.path) / "colours.ts").string();
  const std::string ts = (media / "wrap.ts").string();
  const std::vector<uint32_t> table = colourSteps(steps, 30);
  ASSERT_EQ(table.size(), 30u);
  constexpr long long kWrap = 1LL << 33;
  const long long start = firstVideoPts(steps);
  ASSERT_GE(start, 0);
  const double offset = static_cast<double>(kWrap - 4 * 90000LL - start) / 90000.0;
  ASSERT_TRUE(runShared({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", steps, "-c", "copy",
                          "-output_ts_offset", std::to_string(offset), "-f", "mpegts", ts}));
  // ffprobe tells the stamps before a wrap as negative ones.
  const long long first = (firstVideoPts(ts) % kWrap + kWrap) % kWrap;
  ASSERT_GT(first, kWrap - 5 * 90000LL) << first;
  ASSERT_LT(first, kWrap - 3 * 90000LL) << first;

  local_player_mgr_new();
  LocalAvInstance *me = local_avplayer_open("file:///media/wrap.ts", nullptr, countEnds);
  ASSERT_NE(me, nullptr);
  EXPECT_NEAR(static_cast<double>(me->base.avinfo.duration), 30000.0, 1000.0);
  ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
  const std::function<int()> shown = placeColourWindow(table);
  ASSERT_TRUE(waitUntil([&] { return shown() >= 0; }, 60s));
  // Sampled every 250 ms from before the wrap (second 4) to 6 s after it.
  uint32_t last = 0;
  int samples = 0;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (last < 10000 && std::chrono::steady_clock::now() < end) {
    AvStats stats{};
    stats.size = sizeof stats;
    ASSERT_EQ(WbxAvPlayer_getStats(&stats), 0);
    uint32_t position = 0;
    ASSERT_EQ(local_avplayer_ioctl(me, AVM_IOCTL_PLAYER_GET_POSITION, reinterpret_cast<uintptr_t>(&position), 0), 0);
    const int second = shown();
    const uint32_t onScreen = static_cast<uint32_t>(stats.shownPts - 2u * me->first_video_pts) / 90u;
    EXPECT_NEAR(static_cast<double>(position), static_cast<double>(onScreen), 100.0) << "at " << last << " ms";
    EXPECT_LE(position, 30000u);
    if (samples > 0) {
      EXPECT_GE(position + 100, last) << "the position went back from " << last << " to " << position;
      EXPECT_LE(position, last + 1500) << "the position jumped from " << last << " to " << position;
    }
    if (second >= 0) {
      EXPECT_LE(std::abs(second - static_cast<int>(position / 1000)), 1) << position << " ms shows second " << second;
    }
    last = std::max(last, position);
    ++samples;
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_GE(last, 10000u) << "play did not get past the wrap";
  local_avplayer_close(me);
  local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
}

// A file of the colour steps (H.264 transcoded from the steps stream, one key frame a second)
// with a 1 kHz AAC tone in the container ffmpeg writes as `format`, played by the core through
// the format player of `type`: the pictures of each second, the tone, a seek and fast forward.
void AvmDevicePlay::playColourFile(const std::string &name, const char *format, int type, const char *video,
                                   const char *audio, bool index_tool) {
  const std::filesystem::path media = std::filesystem::path(root_.path) / "root" / "media";
  std::filesystem::create_directories(media);
  const std::string ts = (std::filesystem::path(streams_.path) / "colours.ts").string();
  const std::string file = (media / name).string();
  const std::vector<uint32_t> table = colourSteps(ts, 30);
  ASSERT_EQ(table.size(), 30u);
  ASSERT_TRUE(runShared({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", ts, "-f", "lavfi", "-i",
                          "sine=frequency=1000:sample_rate=48000", "-t", "30", "-map", "0:v", "-map", "1:a", "-c:v",
                          video, "-threads", "1", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", audio, "-b:a", "128k",
                          "-f", format, file}));
  if (index_tool) {
    ASSERT_TRUE(runProgram({"python3", BMEDIA_RM_TOOL, "append-index", file, file + ".indexed"}));
    std::filesystem::rename(file + ".indexed", file);
  }

  local_player_mgr_new();
  LocalAvInstance *me = local_avplayer_open(("file:///media/" + name).c_str(), nullptr, countEnds);
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->base.media_type, type);
  ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
  EXPECT_EQ(std::string(me->device.name), "AVMgr");
  const std::function<int()> shown = placeColourWindow(table);
  ASSERT_TRUE(waitUntil([&] { return shown() >= 0; }, 60s));
  EXPECT_LE(shown(), 3);
  // Play moves on second by second.
  const int first = shown();
  EXPECT_TRUE(waitUntil([&] { return shown() >= first + 2; }, 10s)) << shown();
  ASSERT_TRUE(av_.soundStarted()) << "no sound device";
  expectTone(av_.listen(2.0), 1000.0);

  const int beforeSeek = shown();
  ASSERT_EQ(local_avplayer_seek(me, "20", 0), 0) << me->base.avinfo.duration << " ms";
  EXPECT_TRUE(showsSeekTarget(shown, beforeSeek, 20)) << shown();
  expectTone(av_.listen(1.0), 1000.0);
  ASSERT_NO_FATAL_FAILURE(expectPositionOnScreen(me));

  const int beforeBack = shown();
  ASSERT_EQ(local_avplayer_seek(me, "5", 0), 0);
  ASSERT_TRUE(showsSeekTarget(shown, beforeBack, 5)) << shown();
  // Fast forward at four times goes through the key frames: eight seconds of the steps pass
  // in less time than play would take for them (2 s at 4x; the bound is loose for a loaded
  // machine).
  ASSERT_EQ(local_avplayer_forward(me, 4), 0);
  const int from = shown();
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return shown() >= from + 8; }, 20s)) << from << " -> " << shown();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 7s) << "fast forward no faster than play";
  local_avplayer_close(me);
  EXPECT_EQ(localav_avm_sample, 0);
  local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
}

TEST_F(AvmDevicePlay, AnMp4PlaysSeeksAndFastForwardsThroughTheCore) {
  playColourFile("colours.mp4", "mp4", LOCAL_MEDIA_MPEG4);
}

TEST_F(AvmDevicePlay, AMatroskaFilePlaysSeeksAndFastForwardsThroughTheCore) {
  playColourFile("colours.mkv", "matroska", LOCAL_MEDIA_MKV);
}

// FLV with H.264 and AAC (the key-frame index left out: seeks search the file), and with
// Sorenson H.263.
TEST_F(AvmDevicePlay, AnFlvFilePlaysSeeksAndFastForwardsThroughTheCore) {
  playColourFile("colours.flv", "flv", LOCAL_MEDIA_FLV);
}

TEST_F(AvmDevicePlay, ASorensonH263FlvFilePlaysSeeksAndFastForwardsThroughTheCore) {
  playColourFile("colours_h263.flv", "flv", LOCAL_MEDIA_FLV, "flv");
}

TEST_F(AvmDevicePlay, AMatroskaFileOfMpeg4PartTwoVideoShowsItsColoursThroughTheCore) {
  playColourFile("colours_asp.mkv", "matroska", LOCAL_MEDIA_MKV, "mpeg4");
}

// A Matroska file whose video track is WMV2 through VFW: the track is refused, and the file
// plays its Vorbis audio (a 6 s tone) as an audio-only Matroska file to its end.
TEST_F(AvmDevicePlay, AMatroskaFileWithARefusedVideoTrackPlaysItsVorbisAudio) {
  const std::filesystem::path media = std::filesystem::path(root_.path) / "root" / "media";
  std::filesystem::create_directories(media);
  ASSERT_TRUE(runShared({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100",
                          "-t", "6", "-c:v", "wmv2", "-c:a", "libvorbis", "-ac", "2", "-fflags", "+bitexact", "-f", "matroska",
                          (media / "wmv2.mkv").string()}));
  local_player_mgr_new();
  g_coreEnds = 0;
  LocalAvInstance *me = local_avplayer_open("file:///media/wmv2.mkv", nullptr, countEnds);
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->base.media_type, LOCAL_MEDIA_MKA);
  EXPECT_EQ(me->base.avinfo.video.present, 0);
  EXPECT_EQ(me->base.avinfo.audio_type, 23);
  ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
  ASSERT_TRUE(waitUntil([&] { return av_.soundStarted(); }, 30s)) << "no sound device";
  expectTone(av_.listen(2.0), 1000.0);
  EXPECT_TRUE(waitUntil([] { return g_coreEnds.load() == 1; }, 60s));
  local_avplayer_close(me);
  local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
}

std::atomic<int> g_prepared{0};
int countOpenAndEnd(void *, int event, int, int) {
  if (event == LOCAL_AV_EVENT_PREPARED) ++g_prepared;
  if (event == LOCAL_AV_EVENT_END) ++g_coreEnds;
  return 0;
}

// A 40 s file of colour steps in the container ffmpeg writes as `format`, served over HTTP
// from the loopback test server: the core plays it, its seeks (the download moved to the
// target's position, then the key frame searched in what arrives) show the picture of the
// target second, and play goes on from there to the end of the file.
void AvmDevicePlay::seekServedColourFile(const std::string &name, const char *format, const char *audio, int type) {
  const std::filesystem::path served = std::filesystem::path(root_.path) / "srv";
  std::filesystem::create_directories(served);
  const std::string steps = (std::filesystem::path(streams_.path) / "colours.ts").string();
  const std::vector<uint32_t> table = colourSteps(steps, 40);
  ASSERT_EQ(table.size(), 40u);
  ASSERT_TRUE(runShared({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", steps, "-f", "lavfi", "-i",
                          "sine=frequency=1000:sample_rate=48000", "-t", "40", "-map", "0:v", "-map", "1:a", "-c:v",
                          "libx264", "-threads", "1", "-g", "25", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", audio, "-b:a", "128k",
                          "-f", format, (served / name).string()}));
  httptest::Server server;
  ASSERT_TRUE(server.start(served));

  // The box's VOD tick, which drives a network source's open and its buffering waits.
  sdk_timer_init();
  SdkTimer *tick = sdk_timer_create(20, 0, [](void *) { local_player_mgr_on_timer(LOCAL_PLAYER_MGR_TOKEN, 0, 0, 0); }, nullptr);
  struct StopTick {
    SdkTimer *timer;
    ~StopTick() {
      sdk_timer_destroy(timer);
      sdk_timer_stop();
      sdk_timer_uninit();
    }
  } stopTick{tick};
  local_player_mgr_new();
  g_prepared = 0;
  g_coreEnds = 0;
  LocalAvInstance *me = local_avplayer_open(server.url("/file/" + name).c_str(), nullptr, countOpenAndEnd);
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(waitUntil([] { return g_prepared.load() > 0; }, 60s));
  EXPECT_EQ(me->base.media_type, type);
  if (type == LOCAL_MEDIA_H264TS) {
    // A downloaded stream's duration is unknown at the open; the page has it measured from the
    // stamps (a value of 0).
    ASSERT_EQ(local_avplayer_ioctl(me, LOCAL_IOCTL_SET_DURATION, 0, 0), 0);
  }
  EXPECT_NEAR(static_cast<double>(me->base.avinfo.duration), 40000.0, 200.0);
  ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
  const std::function<int()> shown = placeColourWindow(table);
  ASSERT_TRUE(waitUntil([&] { return shown() >= 0; }, 60s));
  // A transport stream's network seek goes no later than 20 s before the end; the other
  // containers' last seek lands 5 s before it, so that play to the end is short.
  const int lastTarget = type == LOCAL_MEDIA_H264TS ? 20 : 35;
  for (const int target : {15, 8, lastTarget}) {
    ASSERT_EQ(local_avplayer_seek(me, std::to_string(target).c_str(), 0), 0) << target;
    EXPECT_TRUE(waitUntil([&] { return std::abs(shown() - target) <= 1; }, 5s))
        << "seek to " << target << " shows " << shown();
    // Play goes on from there.
    EXPECT_TRUE(waitUntil([&] { return shown() >= target + 2; }, 10s)) << shown();
  }
  // To the last second and the end of the file.
  EXPECT_TRUE(waitUntil([&] { return shown() == 39; }, 40s)) << shown();
  EXPECT_TRUE(waitUntil([] { return g_coreEnds.load() == 1; }, 30s));
  local_avplayer_close(me);
  local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
}

// A live transport stream ("LiveP2P://http://…") from the loopback live server: 40 s of the
// colour steps with a 1 kHz tone made by ffmpeg, sent at its own rate after a first second at
// once, as a chunked body that starts inside a packet. The core plays it without probing through the DirectTS player into
// the AV-manager device: the picture moves on second by second and the tone sounds. With
// `loseAChunk`, the server loses 1,000 bytes once those checks are done; from the loss on, the
// picture never stands still (or shows no step) for more than 2 s beyond a step's second, play
// goes on to 5 s past the loss's second, and the tone sounds after it.
void AvmDevicePlay::playLiveColours(bool loseAChunk) {
  const std::filesystem::path dir(streams_.path);
  const std::string steps = (dir / "colours.ts").string(), live = (dir / "live.ts").string();
  const std::string sent = (dir / "sent.bin").string();
  const std::vector<uint32_t> table = colourSteps(steps, 40);
  ASSERT_EQ(table.size(), 40u);
  ASSERT_TRUE(runShared({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", steps, "-f", "lavfi", "-i",
                          "sine=frequency=1000:sample_rate=48000", "-t", "40", "-map", "0:v", "-map", "1:a", "-c:v",
                          "copy", "-c:a", "mp2", "-b:a", "192k", "-f", "mpegts", live}));
  // Sent at the file's rate (its 40 s of bytes a second); the loss falls when the test says.
  const auto size = std::filesystem::file_size(live);
  const std::string command = std::string(TRANSPORT_PYTHON) + " '" + BMEDIA_TEST_DIR + "/live_ts_server.py' '" +
                              BMEDIA_FFMPEG + "' '" + sent + "' 100 " + (loseAChunk ? "-2" : "-1") + " 1000 '" + live +
                              "' " + std::to_string(size / 40);
  struct Server {
    FILE *pipe;
    ~Server() {
      if (pipe) pclose(pipe);
    }
  } server{popen(command.c_str(), "r")};
  ASSERT_NE(server.pipe, nullptr);
  char line[32] = {};
  ASSERT_NE(std::fgets(line, sizeof line, server.pipe), nullptr);
  const int port = std::atoi(line);
  ASSERT_GT(port, 0);

  // The box's VOD tick, which drives a network source's open.
  sdk_timer_init();
  SdkTimer *tick = sdk_timer_create(20, 0, [](void *) { local_player_mgr_on_timer(LOCAL_PLAYER_MGR_TOKEN, 0, 0, 0); }, nullptr);
  struct StopTick {
    SdkTimer *timer;
    ~StopTick() {
      sdk_timer_destroy(timer);
      sdk_timer_stop();
      sdk_timer_uninit();
    }
  } stopTick{tick};
  local_player_mgr_new();
  g_prepared = 0;
  LocalAvInstance *me =
      local_avplayer_open(("LiveP2P://http://127.0.0.1:" + std::to_string(port) + "/live.ts").c_str(), nullptr,
                          countOpenAndEnd);
  ASSERT_NE(me, nullptr);
  struct Close {
    LocalAvInstance *me;
    ~Close() {
      local_avplayer_close(me);
      local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
    }
  } close{me};
  ASSERT_TRUE(waitUntil([] { return g_prepared.load() > 0; }, 60s));
  EXPECT_EQ(me->base.media_type, LOCAL_MEDIA_DIRECTTS);
  ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
  EXPECT_EQ(std::string(me->device.name), "AVMgr");
  const std::function<int()> shown = placeColourWindow(table);
  ASSERT_TRUE(waitUntil([&] { return shown() >= 0; }, 30s));
  const int first = shown();
  EXPECT_TRUE(waitUntil([&] { return shown() >= first + 2; }, 10s)) << shown();
  ASSERT_TRUE(av_.soundStarted()) << "no sound device";
  expectTone(av_.listen(2.0), 1000.0);
  if (!loseAChunk) return;

  // The loss falls now, right after the checks before it (so that it cannot overlap them on a
  // loaded machine); the server tells the body byte it fell at, and so the stream's second.
  std::ofstream(sent + ".lose") << "now\n";
  const std::string lost = sent + ".lost";
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(lost); }, 40s));
  long dropAt = -1;
  std::ifstream(lost) >> dropAt;
  ASSERT_GE(dropAt, 0);
  const int lossSecond = static_cast<int>(static_cast<uint64_t>(dropAt) * 40 / size);
  ASSERT_TRUE(waitUntil([&] { return static_cast<long>(std::filesystem::file_size(sent)) > dropAt; }, 40s));
  // Ten seconds from the loss, sampled every 50 ms: the longest time without a new step.
  int last = shown();
  auto since = std::chrono::steady_clock::now();
  const auto end = since + 10s;
  std::chrono::duration<double> longest{0};
  while (std::chrono::steady_clock::now() < end) {
    const int now = shown();
    const auto at = std::chrono::steady_clock::now();
    if (now >= 0 && now != last) {
      last = now;
      since = at;
    }
    longest = std::max<std::chrono::duration<double>>(longest, at - since);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_LT(longest.count(), 3.0) << "the picture stood still or showed no step for " << longest.count() << " s";
  EXPECT_GE(last, lossSecond + 5) << "play did not go on past the loss at " << lossSecond << " s";
  expectTone(av_.listen(2.0), 1000.0);
}

TEST_F(AvmDevicePlay, ALiveStreamShowsItsPictureThroughTheCore) { playLiveColours(false); }

TEST_F(AvmDevicePlay, ALiveStreamThatLosesAChunkShowsItsPictureAgainWithinTwoSeconds) { playLiveColours(true); }

TEST_F(AvmDevicePlay, AnHttpH264TsSeeksToTheTargetSecondAndPlaysToTheEndThroughTheCore) {
  seekServedColourFile("colours.ts", "mpegts", "mp2", LOCAL_MEDIA_H264TS);
}

TEST_F(AvmDevicePlay, AnHttpMatroskaFileSeeksToTheTargetSecondAndPlaysToTheEndThroughTheCore) {
  seekServedColourFile("colours.mkv", "matroska", "aac", LOCAL_MEDIA_MKV);
}

// AVI with MPEG-4 part 2 video and AAC.
TEST_F(AvmDevicePlay, AnAviFilePlaysSeeksAndFastForwardsThroughTheCore) {
  playColourFile("colours.avi", "avi", LOCAL_MEDIA_OPENDML, "mpeg4");
}

// AVI with Motion JPEG pictures and PCM sound.
TEST_F(AvmDevicePlay, AnMjpegAndPcmAviFileShowsItsColoursAndPlaysItsToneThroughTheCore) {
  playColourFile("colours_mjpeg.avi", "avi", LOCAL_MEDIA_OPENDML, "mjpeg", "pcm_s16le");
}

// RealMedia with RealVideo 2.0 and AC-3, and the INDX chunk its seeks and fast forward use.
TEST_F(AvmDevicePlay, ARealMediaFilePlaysSeeksAndFastForwardsThroughTheCore) {
  playColourFile("colours.rm", "rm", LOCAL_MEDIA_RMVB, "rv20", "ac3", true);
}

// MPEG-2 program streams: MPEG-2 video with AC-3, and with DVD LPCM, whose blocks reach the
// decoder as whole sample frames.
TEST_F(AvmDevicePlay, AnMpeg2ProgramStreamWithAc3PlaysSeeksAndFastForwardsThroughTheCore) {
  playColourFile("colours.vob", "vob", LOCAL_MEDIA_MPEGPS, "mpeg2video", "ac3");
}

TEST_F(AvmDevicePlay, AnMpeg2ProgramStreamWithLpcmPlaysItsToneThroughTheCore) {
  playColourFile("colours_lpcm.vob", "vob", LOCAL_MEDIA_MPEGPS, "mpeg2video", "pcm_dvd");
}

// An M4A (MP4 without video, a 6 s tone) plays through the AV-manager device as AAC audio to
// its end.
TEST_F(AvmDevicePlay, AnM4aPlaysThroughTheAvManagerAsAac) {
  const std::filesystem::path media = std::filesystem::path(root_.path) / "root" / "media";
  std::filesystem::create_directories(media);
  ASSERT_TRUE(runShared({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "sine=frequency=1000:sample_rate=44100", "-t", "6", "-ac", "2", "-c:a", "aac", "-b:a",
                          "128k", "-f", "ipod", (media / "tone.m4a").string()}));
  local_player_mgr_new();
  g_coreEnds = 0;
  LocalAvInstance *me = local_avplayer_open("file:///media/tone.m4a", nullptr, countEnds);
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->base.media_type, LOCAL_MEDIA_M4A);
  EXPECT_EQ(me->base.avinfo.audio_type, 4);
  EXPECT_EQ(me->base.avinfo.video.present, 0);
  ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
  EXPECT_EQ(std::string(me->device.name), "AVMgr");
  ASSERT_TRUE(waitUntil([&] { return av_.soundStarted(); }, 30s)) << "no sound device";
  expectTone(av_.listen(2.0), 1000.0);
  EXPECT_TRUE(waitUntil([] { return g_coreEnds.load() == 1; }, 60s));
  local_avplayer_close(me);
  local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
}

// MP3 and AAC ADTS files of a 1 kHz tone play through the core to the AV-manager device (the
// first player instance hands it compressed frames) at the source's pitch and level, seek and
// report the position; fast forward is refused for audio-only media.
TEST_F(AvmDevicePlay, Mp3AndAacFilesPlayTheToneSeekAndRefuseFastForward) {
  const std::filesystem::path media = std::filesystem::path(root_.path) / "root" / "media";
  std::filesystem::create_directories(media);
  // The source's level as the checker hears it, from its raw samples in the disk driver's format.
  const std::string raw = (media / "source.raw").string();
  ASSERT_TRUE(runShared({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "sine=frequency=1000:sample_rate=44100", "-t", "3", "-ac", "2", "-f", "s16le", raw}));
  const nlohmann::json source = runAudioCheck(raw, "--start 1 --end 3 --window 0.5");
  ASSERT_FALSE(source["windows"].empty()) << source.dump();
  const double sourceDb = source["windows"][0]["peaks"][0][1].get<double>();
  // The tone once it sounds (a start and a seek refill the decoder first), at the source's level.
  auto expectSourceTone = [&](const char *when) {
    SCOPED_TRACE(when);
    ASSERT_TRUE(waitUntil([&] { return medianTone(av_.listen(1.0)).second > sourceDb - 6.0; }, 60s));
    const nlohmann::json report = av_.listen(2.0);
    const auto [freq, level] = medianTone(report);
    EXPECT_NEAR(freq, 1000.0, 5.0) << report.dump();
    EXPECT_NEAR(level, sourceDb, 1.0) << report.dump();
  };
  struct Case {
    const char *name;
    std::vector<std::string> codec;
    int type;
  } cases[] = {
      {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "192k", "-f", "mp3"}, LOCAL_MEDIA_MP3},
      {"tone.aac", {"-c:a", "aac", "-b:a", "192k", "-f", "adts"}, LOCAL_MEDIA_AAC},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=1000:sample_rate=44100", "-t", "40", "-ac", "2"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    args.push_back((media / c.name).string());
    ASSERT_TRUE(runShared(args));
    local_player_mgr_new();
    LocalAvInstance *me = local_avplayer_open((std::string("file:///media/") + c.name).c_str(), nullptr, countEnds);
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(me->base.media_type, c.type);
    EXPECT_NEAR(me->base.avinfo.duration, 40000, 1200);
    ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
    EXPECT_EQ(std::string(me->device.name), "AVMgr");
    ASSERT_TRUE(av_.soundStarted()) << "no sound device";
    expectSourceTone("play");
    ASSERT_EQ(local_avplayer_seek(me, "20", 0), 0);
    expectSourceTone("seek");
    uint32_t position = 0;
    ASSERT_EQ(local_avplayer_ioctl(me, AVM_IOCTL_PLAYER_GET_POSITION, reinterpret_cast<uintptr_t>(&position), 0), 0);
    EXPECT_GE(position, 20000u);
    EXPECT_LE(position, 30000u);
    EXPECT_EQ(local_avplayer_forward(me, 4), -1);
    expectSourceTone("after fast forward");
    local_avplayer_close(me);
    local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
  }
}

}  // namespace
