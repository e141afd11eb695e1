// The H.264 M2TS player over 192-byte-unit streams ffmpeg writes (-mpegts_m2ts_mode 1): the
// probe, media information and duration against ffprobe, the analyses of create over edited
// copies (no programme tables, no video, short files, a silent track, stripped stamps), the
// control codes, blocks that add up to the file without its time codes, and I-frames of seeking
// and trick play that are ffprobe's key frames.
#include "mpeg2ts_test_env.h"

#include "local_h264m2ts_player.h"

#include <set>

namespace {

using namespace mpeg2tstest;

constexpr uint32_t kUnit = 192;
// The PIDs ffmpeg gives in M2TS mode.
constexpr uint16_t kVideo = 0x1011, kAudio0 = 0x1100, kAudio1 = 0x1101;

uint64_t toU64(BMediaU64 v) { return (static_cast<uint64_t>(v.high) << 32) | v.low; }

// The M2TS streams, made once per test binary.
class M2tsFixtures {
 public:
  static M2tsFixtures &get() {
    static M2tsFixtures f;
    return f;
  }
  ~M2tsFixtures() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  fs::path path(const std::string &name) {
    auto known = made_.find(name);
    if (known != made_.end()) return known->second;
    const fs::path out = dir_ / name;
    return made_[name] = make(name, out) ? out : fs::path();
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
  M2tsFixtures() {
    std::string pattern = (fs::temp_directory_path() / "m2ts-fixtures-XXXXXX").string();
    if (mkdtemp(pattern.data())) dir_ = pattern;
  }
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
    const std::string source = "-f lavfi -i testsrc=size=1920x1080:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 ";
    const std::string avc = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -b:v 3M -g 25 ";
    if (name == "hd.m2ts")  // 60 s, 1 s groups, two AC-3 tracks (13 MB: past the 10 MiB of the scans). ffmpeg writes
    // other audio codecs of M2TS files as private data, which the M2TS programme reader skips.
      return ffmpeg(source + "-t 60 -map 0:v -map 1:a -map 1:a " + avc +
                        "-c:a ac3 -b:a:1 192k",
                    out);
    if (name == "small.m2ts")  // 6 s at 720p with B-pictures
      return ffmpeg("-f lavfi -i testsrc=size=1280x720:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 6 "
                    "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -b:v 2M -bf 2 -g 25 -c:a ac3",
                    out);
    if (name == "audio.m2ts") return ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 -c:a ac3", out);
    if (name == "nopsi.m2ts")  // small.m2ts with its PAT and PMT units nulled
      return edited("small.m2ts", out, [](std::string &b) {
        for (size_t u = 0; u + kUnit <= b.size(); u += kUnit)
          if (pidAt(b, u) == 0 || pidAt(b, u) == 0x100) setPid(b, u, 0x1FFF);
      });
    if (name == "silent.m2ts")  // hd.m2ts with the first AC-3 track's units nulled: a track that never occurs
      return edited("hd.m2ts", out, [](std::string &b) {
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
      return ffmpeg("-f lavfi -i testsrc=size=640x360:rate=25 -t 0.9 -c:v libx264 -preset ultrafast -b:v 6M -x264-params keyint=250:scenecut=0 -an", out);
    if (name == "tail.m2ts")  // five whole reads of small.m2ts and 100 bytes: the last read is shorter than a unit
      return edited("small.m2ts", out, [](std::string &b) { b = b.substr(0, 5 * 153600) + std::string(100, '\x11'); });
    ADD_FAILURE() << "no fixture " << name;
    return false;
  }
  fs::path dir_;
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
  void *handle = make("hd.m2ts");
  ASSERT_NE(handle, nullptr);
  const LocalAvInfo got = info(handle);
  // ffprobe's streams: h264 and two ac3 tracks on their PIDs.
  EXPECT_EQ(M2tsFixtures::get().ffprobe("-show_entries stream=codec_name,id -of csv=p=0", "hd.m2ts").substr(0, 34),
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
  EXPECT_NEAR(static_cast<int>(got.duration), videoSpan("hd.m2ts"), 40);
  EXPECT_EQ(got.push_mode, 3);
  EXPECT_EQ(got.min_trick_speed, 2);
  EXPECT_EQ(got.avg_bitrate, 0u);
  EXPECT_EQ(toU64(got.file_size), bytes("hd.m2ts").size());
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
    if (c.duration == 100000) EXPECT_TRUE(logged("[VOD][AVPLAYER][H264M2TS] We Get Wrong Total Time "));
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
  const std::string stripped = strip(bytes("hd.m2ts"));
  const auto packets = M2tsFixtures::get().videoPackets("hd.m2ts");
  for (int speed : {2, 8, -2, -8}) {
    void *handle = make("hd.m2ts");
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
  const std::string stripped = strip(bytes("hd.m2ts"));
  const auto packets = M2tsFixtures::get().videoPackets("hd.m2ts");
  void *handle = make("hd.m2ts");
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

}  // namespace
