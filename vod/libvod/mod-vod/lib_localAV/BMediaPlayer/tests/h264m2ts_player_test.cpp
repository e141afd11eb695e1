// The H.264 M2TS player over 192-byte-unit streams ffmpeg writes (-mpegts_m2ts_mode 1): the
// probe, media information and duration against ffprobe, the analyses of create over edited
// copies (no programme tables, no video, short files, a silent track, stripped stamps), the
// control codes, blocks that add up to the file without its time codes, and I-frames of seeking
// and trick play that are ffprobe's key frames.
#include "http_access_env.h"
#include "mpeg2ts_test_env.h"

#include "local_h264m2ts_player.h"
#include "shared_fixtures.h"

#include <set>

namespace {

using namespace mpeg2tstest;

constexpr uint32_t kUnit = 192;
// The PIDs ffmpeg gives in M2TS mode.
constexpr uint16_t kVideo = 0x1011, kAudio0 = 0x1100, kAudio1 = 0x1101;

uint64_t toU64(BMediaU64 v) { return (static_cast<uint64_t>(v.high) << 32) | v.low; }

// The M2TS streams, made once per build of the test binary.
class M2tsFixtures {
 public:
  static M2tsFixtures &get() {
    static M2tsFixtures f;
    return f;
  }
  fs::path path(const std::string &name) {
    auto known = made_.find(name);
    if (known != made_.end()) return known->second;
    return made_[name] = shared_.get(name, [&](const fs::path &out) { return make(name, out); });
  }
  std::string ffprobe(const std::string &arguments, const std::string &name) {
    int status = 0;
    std::string out = runCommand(shellQuote(ffprobePath()) + " -v error " + arguments + " " + shellQuote(path(name).string()),
                                 &status);
    EXPECT_EQ(status, 0) << arguments;
    return out;
  }
  struct Packet {
    uint64_t pos;
    int64_t pts;
    bool key;
  };
  // ffprobe's video packets (unit position, 90 kHz PTS, key flag) in file order.
  std::vector<Packet> videoPackets(const std::string &name) {
    std::vector<Packet> out;
    std::istringstream in(ffprobe("-select_streams v -show_entries packet=pos,pts,flags -of csv=p=0", name));
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string pts, pos, flags;
      std::getline(fields, pts, ',');
      std::getline(fields, pos, ',');
      std::getline(fields, flags, ',');
      if (pts.empty() || pos.empty()) continue;
      out.push_back({std::stoull(pos), std::stoll(pts), flags.find('K') != std::string::npos});
    }
    return out;
  }

 private:
  M2tsFixtures() = default;
  bool ffmpeg(const std::string &arguments, const fs::path &out) {
    int status = 0;
    const std::string log = runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -y " + arguments +
                                           " -mpegts_m2ts_mode 1 -f mpegts " + shellQuote(out.string()) + " 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << arguments << log;
    return status == 0;
  }
  // Rewrites the units of a fixture.
  template <typename Edit>
  bool edited(const std::string &from, const fs::path &out, Edit edit) {
    std::string bytes = slurp(path(from));
    if (bytes.empty()) return false;
    edit(bytes);
    spill(out, bytes);
    return true;
  }
  static uint16_t pidAt(const std::string &b, size_t unit) {
    return static_cast<uint16_t>(((static_cast<uint8_t>(b[unit + 5]) & 0x1F) << 8) | static_cast<uint8_t>(b[unit + 6]));
  }
  static void setPid(std::string &b, size_t unit, uint16_t pid) {
    b[unit + 5] = static_cast<char>((static_cast<uint8_t>(b[unit + 5]) & 0xE0) | (pid >> 8));
    b[unit + 6] = static_cast<char>(pid & 0xFF);
  }
  bool make(const std::string &name, const fs::path &out) {
    const std::string source = "-f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 ";
    const std::string avc = "-c:v libx264 -threads 1 -preset ultrafast -pix_fmt yuv420p -b:v 1500k -g 25 ";
    if (name == "long.m2ts")  // 60 s, 1 s groups, two AC-3 tracks (11 MB: past the 10 MiB of the scans). ffmpeg writes
    // other audio codecs of M2TS files as private data, which the M2TS programme reader skips.
      return ffmpeg(source + "-t 60 -map 0:v -map 1:a -map 1:a " + avc +
                        "-c:a ac3 -b:a:1 192k",
                    out);
    if (name == "small.m2ts")  // 6 s at 720p with B-pictures
      return ffmpeg("-f lavfi -i testsrc=size=1280x720:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 6 "
                    "-c:v libx264 -threads 1 -preset ultrafast -pix_fmt yuv420p -b:v 2M -bf 2 -g 25 -c:a ac3",
                    out);
    if (name == "audio.m2ts") return ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 -c:a ac3", out);
    if (name == "nopsi.m2ts")  // small.m2ts with its PAT and PMT units nulled
      return edited("small.m2ts", out, [](std::string &b) {
        for (size_t u = 0; u + kUnit <= b.size(); u += kUnit)
          if (pidAt(b, u) == 0 || pidAt(b, u) == 0x100) setPid(b, u, 0x1FFF);
      });
    if (name == "silent.m2ts")  // long.m2ts with the first AC-3 track's units nulled: a track that never occurs
      return edited("long.m2ts", out, [](std::string &b) {
        for (size_t u = 0; u + kUnit <= b.size(); u += kUnit)
          if (pidAt(b, u) == kAudio0) setPid(b, u, 0x1FFF);
      });
    if (name == "silent_head.m2ts")  // its first 60,000 bytes: shorter than one search read
      return edited("silent.m2ts", out, [](std::string &b) { b.resize(60000); });
    if (name == "short.m2ts")  // shorter than 65,472 bytes: no window for the last stamp
      return edited("small.m2ts", out, [](std::string &b) { b.resize(300 * kUnit); });
    if (name == "unstamped.m2ts")  // every video PES header but the first loses its PTS
      return edited("small.m2ts", out, [](std::string &b) {
        for (size_t u = 1152; u + kUnit <= b.size(); u += kUnit) {
          const auto *ts = reinterpret_cast<uint8_t *>(b.data() + u + 4);
          if (pidAt(b, u) != kVideo || !(ts[1] & 0x40)) continue;
          const size_t payload = (ts[3] & 0x20) ? 5u + ts[4] : 4u;
          if (payload + 9 > 188) continue;
          b[u + 4 + payload + 7] = static_cast<char>(ts[payload + 7] & 0x3F);
        }
      });
    if (name == "brief.m2ts")  // 0.9 s, one I-frame: a duration under 1 s gives no byte rate
      return ffmpeg("-f lavfi -i testsrc=size=640x360:rate=25 -t 0.9 -c:v libx264 -threads 1 -preset ultrafast -b:v 6M -x264-params keyint=250:scenecut=0 -an", out);
    if (name == "tail.m2ts")  // five whole reads of small.m2ts and 100 bytes: the last read is shorter than a unit
      return edited("small.m2ts", out, [](std::string &b) { b = b.substr(0, 5 * 153600) + std::string(100, '\x11'); });
    // MPEG audio beside a short picture stream: MP3 and MP2 at 48 kHz (stream type 3), at 24 kHz (type 4).
    // MPEG audio beside a short picture stream. ffmpeg marks it private data in M2TS mode; the
    // PMT gets the stream type of its sampling rate (3 at 48 kHz, 4 at 24 kHz) in its place (the
    // programme reader skips the CRC).
    auto mpegAudio = [&](int rate, const char *codec) {
      if (!ffmpeg("-f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i sine=sample_rate=" + std::to_string(rate) +
                      " -t 3 -c:v libx264 -threads 1 -preset ultrafast -g 25 -c:a " + codec,
                  out))
        return false;
      std::string b = slurp(out);
      for (size_t u = 0; u + kUnit <= b.size(); u += kUnit) {
        auto *ts = reinterpret_cast<uint8_t *>(b.data() + u + 4);
        if (pidAt(b, u) != 0x100 || !(ts[1] & 0x40) || (ts[3] & 0x30) != 0x10) continue;
        uint8_t *section = ts + 5 + ts[4];
        const size_t length = ((section[1] & 0x0F) << 8) | section[2];
        size_t at = 12 + (((section[10] & 0x0F) << 8) | section[11]);
        for (; at + 5 <= 3 + length - 4 && section + at + 5 <= ts + 188; at += 5 + (((section[at + 3] & 0x0F) << 8) | section[at + 4]))
          if (section[at] == 0x06) section[at] = rate < 32000 ? 0x04 : 0x03;
      }
      spill(out, b);
      return true;
    };
    if (name == "mp3_48k.m2ts") return mpegAudio(48000, "libmp3lame");
    if (name == "mp2_48k.m2ts") return mpegAudio(48000, "mp2");
    if (name == "mp3_24k.m2ts") return mpegAudio(24000, "libmp3lame");
    if (name == "mp2_24k.m2ts") return mpegAudio(24000, "mp2");
    ADD_FAILURE() << "no fixture " << name;
    return false;
  }
  bmediatest::SharedFixtures shared_{"m2ts", {BMEDIA_FFMPEG}};
  std::map<std::string, fs::path> made_;
};

std::string strip(const std::string &units) {
  std::string out;
  for (size_t u = 0; u + kUnit <= units.size(); u += kUnit) out += units.substr(u + 4, 188);
  return out;
}

class H264M2ts : public FormatPlayerTest {
 protected:
  int openM2ts(const std::string &name) {
    const fs::path from = M2tsFixtures::get().path(name);
    if (from.empty()) return -1;
    fs::create_directories(dir_ / "media");
    std::error_code failed;
    if (!fs::exists(dir_ / "media" / name)) fs::create_hard_link(from, dir_ / "media" / name, failed);
    if (failed) fs::copy_file(from, dir_ / "media" / name, fs::copy_options::overwrite_existing);
    return local_player_file_open(("file:///media/" + name).c_str(), "rb");
  }
  void *make(const std::string &name) {
    const int h = openM2ts(name);
    if (h < LOCAL_FILE_FIRST_HANDLE) return nullptr;
    if (local_h264m2ts_player_probe(slot(h), work_.data(), kWorkSize) != 0) return nullptr;
    return h264m2ts_player_create(slot(h), work_.data(), kWorkSize, 0);
  }
  static LocalAvInfo info(void *handle) {
    LocalAvInfo out{};
    EXPECT_EQ(local_h264m2ts_player_getinfo(handle, &out), 0);
    return out;
  }
  static int32_t control(void *handle, int code, int32_t value = 0) {
    EXPECT_EQ(local_h264m2ts_player_ioctl(handle, code, &value), 0);
    return value;
  }
  std::string bytes(const std::string &name) { return slurp(M2tsFixtures::get().path(name)); }
  // ffprobe's video duration: the span of its packets' stamps, in ms.
  int videoSpan(const std::string &name) {
    int64_t low = INT64_MAX, high = INT64_MIN;
    for (const auto &p : M2tsFixtures::get().videoPackets(name)) {
      low = std::min(low, p.pts);
      high = std::max(high, p.pts);
    }
    return static_cast<int>((high - low) / 90);
  }
  // The unit position of the key frame whose stripped packets a block starts with, or -1.
  static int64_t keyOf(const std::string &stripped, const std::vector<M2tsFixtures::Packet> &packets,
                       const LocalMediaBlock *block) {
    for (const auto &p : packets) {
      const uint64_t at = p.pos / kUnit * 188;
      if (p.key && at + block->length <= stripped.size() &&
          std::memcmp(stripped.data() + at, block->data, block->length) == 0)
        return static_cast<int64_t>(p.pos);
    }
    return -1;
  }
};

TEST_F(H264M2ts, ProbeTakesThreeUnitsAndNothingElse) {
  const std::string units = bytes("small.m2ts");
  ASSERT_FALSE(units.empty());
  struct Case {
    const char *what;
    std::string file;
    int answer;
  };
  std::string two = units.substr(0, 1920);
  two[388] = 0x48;
  const Case cases[] = {
      {"a whole stream", units, 0},
      {"three units only (a short read)", units.substr(0, 400), 0},
      {"sync at 4 and 196 only", two, -1},
      {"188-byte packets", strip(units), -1},
      {"too short for the third sync byte", units.substr(0, 388), -1},
      {"an empty file", "", -1},
  };
  for (const auto &c : cases) {
    put("/media/probe.m2ts", c.file);
    const int h = local_player_file_open("file:///media/probe.m2ts", "rb");
    ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE) << c.what;
    EXPECT_EQ(local_h264m2ts_player_probe(slot(h), work_.data(), kWorkSize), c.answer) << c.what;
    local_player_file_close(h);
  }
}

TEST_F(H264M2ts, MediaInformationEqualsFfprobe) {
  void *handle = make("long.m2ts");
  ASSERT_NE(handle, nullptr);
  const LocalAvInfo got = info(handle);
  // ffprobe's streams: h264 and two ac3 tracks on their PIDs.
  EXPECT_EQ(M2tsFixtures::get().ffprobe("-show_entries stream=codec_name,id -of csv=p=0", "long.m2ts").substr(0, 34),
            "h264,0x1011\nac3,0x1100\nac3,0x1101\n");
  EXPECT_EQ(got.video_pid, kVideo);
  EXPECT_EQ(got.video.codec, 3);
  ASSERT_EQ(got.audio_num, 2);
  EXPECT_EQ(got.audio[0].pid, kAudio0);
  EXPECT_EQ(got.audio[1].pid, kAudio1);
  EXPECT_EQ(got.audio[0].codec, 6);
  EXPECT_EQ(got.audio[1].codec, 6);
  EXPECT_EQ(got.audio_type, 6);
  // The picture size is the decoder's business: the player leaves it 0.
  EXPECT_EQ(got.video.width, 0);
  EXPECT_NEAR(static_cast<int>(got.duration), videoSpan("long.m2ts"), 40);
  EXPECT_EQ(got.push_mode, 3);
  EXPECT_EQ(got.min_trick_speed, 2);
  EXPECT_EQ(got.avg_bitrate, 0u);
  EXPECT_EQ(toU64(got.file_size), bytes("long.m2ts").size());
  EXPECT_TRUE(logged("[VOD][AVPLAYER][H264M2TS] [h264m2ts_player_create] total time = "));
}

TEST_F(H264M2ts, AnM2tsFileReachesItsOwnPlayer) {
  for (const char *url : {"/m/a.m2ts", "/m/a.bin"}) {  // by the extension hint, and by the probe order
    const int h = openM2ts("small.m2ts");
    ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    LocalAvPlayer player{};
    player.url = url;
    player.url_kind = 256;
    player.file = slot(h);
    player.work = work_.data();
    player.work_size = kWorkSize;
    ASSERT_EQ(local_avplayer_probe(&player), 0) << url;
    EXPECT_EQ(player.media_type, 264) << url;
    EXPECT_NE(player.handle, nullptr) << url;
    local_player_file_close(h);
  }
}

TEST_F(H264M2ts, CreateAnalysesEditedFiles) {
  struct Case {
    const char *name;
    bool created;
    int video_pid, push_mode, audio_num;
    int duration;  // -1: ffprobe's video span within 40 ms
  };
  const Case cases[] = {
      {"nopsi.m2ts", true, 0x1FFF, 4, 0, 0},      // no programme found: nothing to measure
      {"short.m2ts", true, kVideo, 3, 1, 0},       // no window for the last stamp
      {"silent.m2ts", true, kVideo, 3, 1, -1},     // the first track never occurs in 10 MiB
      {"silent_head.m2ts", true, kVideo, 3, 2, 0},  // a short first read keeps every track
      {"unstamped.m2ts", true, kVideo, 3, 1, 100000},  // the measurement gives -1
      {"audio.m2ts", false, 0, 0, 0, 0},          // a PMT without video
  };
  for (const auto &c : cases) {
    libsdktest::LogCapture::clear();
    void *handle = make(c.name);
    ASSERT_EQ(handle != nullptr, c.created) << c.name;
    if (!handle) {
      EXPECT_TRUE(logged("[VOD][AVPLAYER][H264M2TS] [h264m2ts_player_create] find vpid error!")) << c.name;
      continue;
    }
    const LocalAvInfo got = info(handle);
    EXPECT_EQ(got.video_pid, c.video_pid) << c.name;
    EXPECT_EQ(got.push_mode, c.push_mode) << c.name;
    EXPECT_EQ(got.audio_num, c.audio_num) << c.name;
    if (c.duration < 0)
      EXPECT_NEAR(static_cast<int>(got.duration), videoSpan(c.name), 40) << c.name;
    else
      EXPECT_EQ(static_cast<int>(got.duration), c.duration) << c.name;
    if (std::string(c.name) == "silent.m2ts") {
      EXPECT_EQ(got.audio[0].pid, kAudio1);
      EXPECT_EQ(got.audio[0].codec, 6);
      EXPECT_EQ(got.audio[1].pid, 0x1FFF);
      EXPECT_EQ(got.audio_type, 6);
      EXPECT_TRUE(logged("Idx 0 Audio Pid 1100 donot have data"));
    }
    if (c.duration == 100000) { EXPECT_TRUE(logged("[VOD][AVPLAYER][H264M2TS] We Get Wrong Total Time ")); }
    slottest::closeAllSlots();
  }
}

TEST_F(H264M2ts, ControlCodesAndSmallWorkAreas) {
  void *handle = make("small.m2ts");
  ASSERT_NE(handle, nullptr);
  const LocalAvInfo before = info(handle);
  control(handle, LOCAL_IOCTL_SET_AUDIO_TRACK, 99);
  EXPECT_EQ(control(handle, LOCAL_IOCTL_GET_AUDIO_TRACK), 99);
  control(handle, LOCAL_IOCTL_SET_SUBTITLE_TRACK, 99);
  EXPECT_EQ(control(handle, LOCAL_IOCTL_GET_SUBTITLE_TRACK), 99);
  control(handle, LOCAL_IOCTL_SET_DURATION, 5);
  EXPECT_EQ(info(handle).duration, before.duration);
  EXPECT_EQ(control(handle, LOCAL_IOCTL_FIRST_AUDIO_PTS, 7), 0);
  EXPECT_EQ(control(handle, LOCAL_IOCTL_FIRST_VIDEO_PTS), M2tsFixtures::get().videoPackets("small.m2ts").front().pts / 2);
  EXPECT_EQ(control(handle, LOCAL_IOCTL_WANT_EMPTY_VIDEO, 5), 0);
  libsdktest::LogCapture::clear();
  EXPECT_EQ(control(handle, 0x100007, 5), 5);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][H264M2TS] [local_h264m2ts_player_ioctl] 1048583 "));
  EXPECT_TRUE(logged("[VOD][AVPLAYER][H264M2TS] Need To Do "));
  EXPECT_EQ(local_h264m2ts_player_ioctl(handle, LOCAL_IOCTL_GET_AUDIO_TRACK, nullptr), 0);
  EXPECT_EQ(local_h264m2ts_player_getinfo(handle, nullptr), -1);
  EXPECT_EQ(local_h264m2ts_player_net_seekto(handle, 1000, 0), -1);
  EXPECT_EQ(local_h264m2ts_player_seek_iframe_pos(handle), 0);
  // The areas need the whole largest I-frame span twice (as read and as delivered).
  const int h = openM2ts("small.m2ts");
  const uint32_t least = local_h264m2ts_player_work_size();
  EXPECT_GT(least, 2u * 923456u);
  EXPECT_LE(least, kWorkSize);
  EXPECT_EQ(h264m2ts_player_create(slot(h), work_.data(), least - 1, 0), nullptr);
  EXPECT_NE(h264m2ts_player_create(slot(h), work_.data(), least, 0), nullptr);
}

TEST_F(H264M2ts, BlocksAreTheFileWithoutItsTimeCodes) {
  for (const char *name : {"small.m2ts", "tail.m2ts"}) {
    void *handle = make(name);
    ASSERT_NE(handle, nullptr) << name;
    h264m2ts_player_setspeed(handle, 1);
    std::string delivered;
    int empty = 0;
    uint32_t last_time = 0;
    for (int n = 0; n < 10000; ++n) {
      LocalMediaBlock *block = local_h264m2ts_player_block_getdata(handle);
      if (!block) break;
      EXPECT_EQ(block->kind, 1);
      EXPECT_EQ(block->length % 188, 0u);
      EXPECT_LE(block->length, 800u * 188u);
      if (block->length == 0) ++empty;
      last_time = block->time;
      delivered.append(reinterpret_cast<const char *>(block->data), block->length);
    }
    EXPECT_EQ(delivered, strip(bytes(name))) << name;
    EXPECT_EQ(empty, std::string(name) == "tail.m2ts" ? 1 : 0) << name;
    EXPECT_GT(last_time, 2000u) << name;
    EXPECT_EQ(control(handle, LOCAL_IOCTL_WANT_EMPTY_VIDEO), 1) << name;
    // A reset plays again from the start.
    EXPECT_EQ(local_h264m2ts_player_reset(handle), 0);
    LocalMediaBlock *again = local_h264m2ts_player_block_getdata(handle);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(again->data), 188), strip(bytes(name)).substr(0, 188));
    slottest::closeAllSlots();
  }
}

TEST_F(H264M2ts, TrickPlayDeliversKeyFrames) {
  const std::string stripped = strip(bytes("long.m2ts"));
  const auto packets = M2tsFixtures::get().videoPackets("long.m2ts");
  for (int speed : {2, 8, -2, -8}) {
    void *handle = make("long.m2ts");
    ASSERT_NE(handle, nullptr);
    const uint32_t duration = info(handle).duration;
    h264m2ts_player_setspeed(handle, 1);
    ASSERT_EQ(local_h264m2ts_player_seekto(handle, speed > 0 ? 5000 : 50000), 0);
    h264m2ts_player_setspeed(handle, speed);
    std::set<int64_t> keys;
    uint32_t t = speed > 0 ? 5000 : 50000;
    for (int step = 0; step < 8; ++step) {
      LocalMediaBlock *block = speed > 0 ? local_h264m2ts_player_iframe_getnext(handle, t)
                                         : local_h264m2ts_player_iframe_getprev(handle, t);
      // Rewind steps back |speed| seconds' worth of bytes from the last I-frame and stops
      // when that passes the file start.
      if (!block && speed < 0 && step >= 3) break;
      ASSERT_NE(block, nullptr) << speed << " at " << t;
      EXPECT_LE(block->length, 923456u);
      const int64_t key = keyOf(stripped, packets, block);
      EXPECT_GE(key, 0) << "speed " << speed << " step " << step << ": not a key frame";
      keys.insert(key);
      t = speed > 0 ? std::min(duration - 1, t + 1000u * (speed / 2 + 1)) : t - 1000u * (-speed / 2 + 1);
    }
    EXPECT_GE(keys.size(), speed > 0 ? 6u : 3u) << "speed " << speed << ": the steps move";
    EXPECT_EQ(local_h264m2ts_player_iframe_getnext(handle, duration), nullptr);
    EXPECT_EQ(local_h264m2ts_player_iframe_getprev(handle, duration), nullptr);
    slottest::closeAllSlots();
  }
}

TEST_F(H264M2ts, SeeksLandOnKeyFramesWithinThirtySeconds) {
  const std::string stripped = strip(bytes("long.m2ts"));
  const auto packets = M2tsFixtures::get().videoPackets("long.m2ts");
  void *handle = make("long.m2ts");
  ASSERT_NE(handle, nullptr);
  const uint32_t duration = info(handle).duration;
  const int64_t first = packets.front().pts;
  std::mt19937 random(200);
  h264m2ts_player_setspeed(handle, 1);
  for (int n = 0; n < 20; ++n) {
    const uint32_t target = random() % duration;
    ASSERT_EQ(local_h264m2ts_player_seekto(handle, target), 0) << target;
    LocalMediaBlock *block = local_h264m2ts_player_block_getdata(handle);
    ASSERT_NE(block, nullptr);
    const int64_t key = keyOf(stripped, packets, block);
    ASSERT_GE(key, 0) << target;
    for (const auto &p : packets)
      if (static_cast<int64_t>(p.pos) == key) {
        const int64_t at = (p.pts - first) / 90;
        EXPECT_LE(at, target + 30000) << target;
        // Near the end the back-step of 5 s may take the I-frame before the target.
        EXPECT_GE(at, static_cast<int64_t>(target) - 7000) << target << ": the corrections reach the target";
      }
  }
  // Past the end: nothing changes.
  const uint32_t before = control(handle, LOCAL_IOCTL_WANT_EMPTY_VIDEO);
  EXPECT_EQ(local_h264m2ts_player_seekto(handle, duration + 1), 0);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][H264M2TS] Time Exceed totaltime "));
  EXPECT_EQ(static_cast<uint32_t>(control(handle, LOCAL_IOCTL_WANT_EMPTY_VIDEO)), before);
}

TEST_F(H264M2ts, WithoutAByteRateAFailedSeekEnds) {
  void *handle = make("brief.m2ts");
  ASSERT_NE(handle, nullptr);
  const LocalAvInfo got = info(handle);
  ASSERT_LT(got.duration, 1000u);
  ASSERT_GT(got.duration, 500u);
  // No I-frame lies after the estimate and the back-steps of 0 bytes cannot move: the seek
  // fails instead of searching the same place again.
  const int answer = local_h264m2ts_player_seekto(handle, got.duration - 40);
  EXPECT_EQ(answer, -1);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][H264M2TS] seekto search error!"));
  // From the start the one I-frame is found.
  EXPECT_EQ(local_h264m2ts_player_seekto(handle, 0), 0);
}

TEST_F(H264M2ts, RewindNearTheStartEndsOnTheFirstIFrame) {
  const std::string stripped = strip(bytes("long.m2ts"));
  const auto packets = M2tsFixtures::get().videoPackets("long.m2ts");
  std::vector<int64_t> keys;  // the key frames' unit positions in file order
  for (const auto &p : packets)
    if (p.key) keys.push_back(static_cast<int64_t>(p.pos));
  ASSERT_GE(keys.size(), 4u);
  void *handle = make("long.m2ts");
  ASSERT_NE(handle, nullptr);
  // From 3.5 s back at speed -2 (2 s of bytes a step): the steps reach the file start, the
  // first I-frame is delivered once and the next step ends the rewind.
  h264m2ts_player_setspeed(handle, 1);
  ASSERT_EQ(local_h264m2ts_player_seekto(handle, 3500), 0);
  h264m2ts_player_setspeed(handle, -2);
  std::vector<int64_t> got;
  uint32_t t = 3500;
  for (int step = 0; step < 10; ++step) {
    LocalMediaBlock *block = local_h264m2ts_player_iframe_getprev(handle, t);
    if (!block) break;
    got.push_back(keyOf(stripped, packets, block));
    ASSERT_GE(got.back(), 0) << "step " << step << ": not a key frame";
    t = t > 2000 ? t - 2000 : 100;
  }
  ASSERT_FALSE(got.empty());
  EXPECT_LE(got.size(), 4u) << "the rewind ends at the start";
  EXPECT_EQ(got.back(), keys.front());
  EXPECT_EQ(std::count(got.begin(), got.end(), keys.front()), 1);
  EXPECT_EQ(local_h264m2ts_player_iframe_getprev(handle, 100), nullptr);

  // A fresh rewind from within the first window searches from 0: asked for 300 ms, the first
  // I-frame (its next picture at 40 ms) is the answer.
  h264m2ts_player_setspeed(handle, 1);
  ASSERT_EQ(local_h264m2ts_player_seekto(handle, 0), 0);
  h264m2ts_player_setspeed(handle, -2);
  LocalMediaBlock *first = local_h264m2ts_player_iframe_getprev(handle, 300);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(logged("[local_h264m2ts_player_iframe_getprev] reach to file start"));
  EXPECT_EQ(keyOf(stripped, packets, first), keys.front());

  // Asked for a time just before the picture after the second I-frame, from past the first
  // window: the I-frame found is 40 ms late, the window cannot move back by the correction's
  // bytes, so it is put at 0 and the I-frame found is delivered.
  h264m2ts_player_setspeed(handle, 1);
  ASSERT_EQ(local_h264m2ts_player_seekto(handle, 0), 0);
  h264m2ts_player_setspeed(handle, -2);
  const int64_t first_pts = packets.front().pts;
  uint32_t second_ms = 0;
  for (const auto &p : packets)
    if (static_cast<int64_t>(p.pos) == keys[1]) second_ms = static_cast<uint32_t>((p.pts - first_pts) / 90);
  ASSERT_GT(second_ms, 500u);
  // The case needs this layout of the stream: the byte estimate of the time asked lies past
  // the first search window, and the second I-frame with the start of the picture after it
  // lies within the one window before that estimate.
  {
    const uint64_t size = bytes("long.m2ts").size();
    const uint64_t estimate = size * (second_ms + 5) / info(handle).duration / kUnit * kUnit;
    uint64_t after = 0;  // the start of the next video packet
    for (size_t i = 0; i + 1 < packets.size(); ++i)
      if (static_cast<int64_t>(packets[i].pos) == keys[1]) after = packets[i + 1].pos;
    ASSERT_GT(estimate, 67200u);
    ASSERT_GE(static_cast<uint64_t>(keys[1]), estimate - 67200) << "the fixture's layout: the second I-frame before the window";
    ASSERT_LT(after, estimate) << "the fixture's layout: the second I-frame ends past the window";
  }
  LocalMediaBlock *late = local_h264m2ts_player_iframe_getprev(handle, second_ms + 5);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(keyOf(stripped, packets, late), keys[1]);
}

// On the MediaTek platform the check of the audio tracks also reads the layer of an MPEG audio
// track from its first frame header; elsewhere the codec stays the programme's.
class H264M2tsMediaTek : public H264M2ts {
 protected:
  std::string config() const override { return "system-info-soc-type = mt5396\n"; }
};

struct LayerCase {
  const char *name;
  int programme_codec;  // the codec of the stream type
  int mediatek_codec;   // the codec the frame header gives
};
constexpr LayerCase kLayerCases[] = {
    {"mp3_48k.m2ts", 1, 3},
    {"mp2_48k.m2ts", 1, 1},
    {"mp3_24k.m2ts", 2, 3},
    {"mp2_24k.m2ts", 2, 2},
};

TEST_F(H264M2ts, AudioCodecsAreTheProgrammesOffMediaTek) {
  ASSERT_NE(BMedia_get_platform_type(), 2304);
  for (const auto &c : kLayerCases) {
    void *handle = make(c.name);
    ASSERT_NE(handle, nullptr) << c.name;
    const LocalAvInfo got = info(handle);
    ASSERT_EQ(got.audio_num, 1) << c.name;
    EXPECT_EQ(got.audio[0].codec, c.programme_codec) << c.name;
    EXPECT_EQ(got.audio_type, c.programme_codec) << c.name;
    slottest::closeAllSlots();
  }
}

TEST_F(H264M2tsMediaTek, TheCheckReadsTheLayerOfMpegAudio) {
  ASSERT_EQ(BMedia_get_platform_type(), 2304);
  for (const auto &c : kLayerCases) {
    libsdktest::LogCapture::clear();
    void *handle = make(c.name);
    ASSERT_NE(handle, nullptr) << c.name;
    const LocalAvInfo got = info(handle);
    ASSERT_EQ(got.audio_num, 1) << c.name << ": the one track is seen";
    EXPECT_EQ(got.audio[0].codec, c.mediatek_codec) << c.name;
    EXPECT_EQ(got.audio_type, c.mediatek_codec) << c.name;
    EXPECT_TRUE(logged("[h264m2ts_check_audio_pid] Check Audio Pid Finished")) << c.name;
    slottest::closeAllSlots();
  }
  // AC-3 tracks keep their codec.
  void *handle = make("small.m2ts");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(info(handle).audio[0].codec, 6);
}

// Over "http://" slots: the loopback test server paces the file.
class H264M2tsHttp : public H264M2ts {
 protected:
  using Clock = std::chrono::steady_clock;
  void SetUp() override {
    H264M2ts::SetUp();
    fs::create_directories(dir_ / "srv");
    ASSERT_TRUE(server_.start(dir_ / "srv"));
  }
  void TearDown() override {
    H264M2ts::TearDown();
    server_.stop();
  }
  void *makeServed(const std::string &name, const std::string &query) {
    const fs::path from = M2tsFixtures::get().path(name);
    if (from.empty()) return nullptr;
    std::error_code failed;
    if (!fs::exists(dir_ / "srv" / name)) fs::create_hard_link(from, dir_ / "srv" / name, failed);
    if (failed) fs::copy_file(from, dir_ / "srv" / name, fs::copy_options::overwrite_existing);
    const int h = local_player_file_open(server_.url("/file/" + name + "?" + query).c_str(), "rb");
    if (h < LOCAL_FILE_FIRST_HANDLE) return nullptr;
    EXPECT_EQ(local_player_file_get_type(h), LOCAL_URL_HTTP);
    if (local_h264m2ts_player_probe(slot(h), work_.data(), kWorkSize) != 0) return nullptr;
    return h264m2ts_player_create(slot(h), work_.data(), kWorkSize, 0);
  }
  httptest::Server server_;
};

TEST_F(H264M2tsHttp, MeasuredDurationNetworkBlocksAndSeeksWithoutAByteRate) {
  void *handle = makeServed("small.m2ts", "pace=1&piece=8192");
  ASSERT_NE(handle, nullptr);
  const LocalAvInfo got = info(handle);
  EXPECT_EQ(got.video_pid, kVideo);
  EXPECT_EQ(got.audio_num, 1);
  // A network source keeps the measured duration (no provisional one).
  EXPECT_NEAR(static_cast<int>(got.duration), videoSpan("small.m2ts"), 40);
  EXPECT_EQ(local_h264m2ts_player_net_seekto(handle, 1000, 1), -1);

  // Blocks of at most 100 units, stripped, adding up to the file.
  const std::string stripped = strip(bytes("small.m2ts"));
  h264m2ts_player_setspeed(handle, 1);
  ASSERT_EQ(local_h264m2ts_player_reset(handle), 0);
  std::string delivered;
  for (const auto end = Clock::now() + std::chrono::seconds(120); delivered.size() < stripped.size() && Clock::now() < end;) {
    LocalMediaBlock *block = local_h264m2ts_player_block_getdata(handle);
    if (!block) continue;
    EXPECT_LE(block->length, 100u * 188u);
    EXPECT_EQ(block->length % 188, 0u);
    delivered.append(reinterpret_cast<const char *>(block->data), block->length);
  }
  EXPECT_TRUE(delivered == stripped) << delivered.size() << " of " << stripped.size();

  // With 0 bytes a second the seek takes the first I-frame at or after the estimate.
  const auto packets = M2tsFixtures::get().videoPackets("small.m2ts");
  const uint64_t size = bytes("small.m2ts").size();
  for (uint32_t target : {0u, 1500u, 2600u, 4100u}) {
    libsdktest::LogCapture::clear();
    ASSERT_EQ(local_h264m2ts_player_seekto(handle, target), 0) << target;
    const uint64_t estimate = size * target / got.duration / kUnit * kUnit;
    int64_t expected = -1;
    for (const auto &p : packets)
      if (p.key && p.pos >= estimate) {
        expected = static_cast<int64_t>(p.pos);
        break;
      }
    h264m2ts_player_setspeed(handle, 1);
    LocalMediaBlock *block = nullptr;
    for (const auto end = Clock::now() + std::chrono::seconds(30); !block && Clock::now() < end;)
      block = local_h264m2ts_player_block_getdata(handle);
    ASSERT_NE(block, nullptr) << target;
    EXPECT_EQ(keyOf(stripped, packets, block), expected) << target;
    EXPECT_FALSE(logged("Search Pos Less Than needed")) << target;
  }

  // Fast forward: the jump is 0 bytes, so the steps walk the I-frames in file order.
  ASSERT_EQ(local_h264m2ts_player_seekto(handle, 0), 0);
  h264m2ts_player_setspeed(handle, 1);
  h264m2ts_player_setspeed(handle, 2);
  std::vector<int64_t> keys;
  for (uint32_t t = 0; t < 4000; t += 500) {
    LocalMediaBlock *block = local_h264m2ts_player_iframe_getnext(handle, t);
    if (!block) break;
    keys.push_back(keyOf(stripped, packets, block));
    ASSERT_GE(keys.back(), 0) << t;
  }
  ASSERT_GE(keys.size(), 3u);
  for (size_t i = 1; i < keys.size(); ++i) EXPECT_GT(keys[i], keys[i - 1]);
}

}  // namespace
