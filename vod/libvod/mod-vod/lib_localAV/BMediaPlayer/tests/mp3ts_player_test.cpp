// The MP3-in-TS player over audio-only transport streams ffmpeg writes (MPEG-1 layer II and
// layer III at 48 kHz, MPEG-2 layer II at 24 kHz): the type decisions of the probe rows, the
// duration and block times against ffprobe's audio PES stamps, seeking by estimated position,
// the audio-PID check, the refused trick speeds and the damaged-input cases.
#include "mpeg2ts_test_env.h"

#include "local_mp3ts_player.h"

namespace {

using namespace mpeg2tstest;

constexpr uint32_t kPacket = 188;

// The audio streams, written once per test binary.
class AudioFiles {
 public:
  static AudioFiles &get() {
    static AudioFiles f;
    return f;
  }
  ~AudioFiles() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  fs::path path(const std::string &name) {
    const fs::path out = dir_ / name;
    if (fs::exists(out)) return out;
    std::string args;
    if (name == "mp2_48.ts") args = "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 -c:a mp2";
    else if (name == "mp3_48.ts") args = "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 -c:a libmp3lame -b:a 192k";
    else if (name == "mp2_24.ts") args = "-f lavfi -i sine=frequency=440:sample_rate=24000 -t 20 -c:a mp2";
    else if (name == "mp2_long.ts") args = "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 -c:a mp2 -b:a 384k";
    else ADD_FAILURE() << "no file " << name;
    int status = 0;
    runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -y " + args + " -f mpegts " + shellQuote(out.string()) +
                   " 2>&1",
               &status);
    EXPECT_EQ(status, 0) << name;
    return out;
  }
  // ffprobe's audio PES starts: byte position and PTS (90 kHz).
  std::vector<std::pair<uint64_t, int64_t>> pesStarts(const std::string &name) {
    int status = 0;
    std::istringstream in(runCommand(shellQuote(ffprobePath()) + " -v error -select_streams a:0 -show_entries "
                                         "packet=pos,pts -of csv=p=0 " + shellQuote(path(name).string()),
                                     &status));
    std::vector<std::pair<uint64_t, int64_t>> out;
    for (std::string line; std::getline(in, line);) {
      const size_t comma = line.find(',');
      if (comma == std::string::npos || line.find("N/A") != std::string::npos) continue;
      out.emplace_back(std::stoull(line.substr(comma + 1)), std::stoll(line.substr(0, comma)));
    }
    return out;
  }
  double duration(const std::string &name) {
    int status = 0;
    return std::stod(runCommand(shellQuote(ffprobePath()) + " -v error -select_streams a:0 -show_entries "
                                    "stream=duration -of csv=p=0 " + shellQuote(path(name).string()),
                                &status));
  }

 private:
  AudioFiles() {
    std::string pattern = (fs::temp_directory_path() / "mp3ts-files-XXXXXX").string();
    if (mkdtemp(pattern.data())) dir_ = pattern;
  }
  fs::path dir_;
};

std::string nullPackets(size_t bytes) {
  std::string null(kPacket, '\xFF');
  null[0] = 0x47, null[1] = 0x1F, null[2] = '\xFF', null[3] = 0x10;
  std::string out;
  out.reserve(bytes + kPacket);
  while (out.size() < bytes) out += null;
  return out;
}

// The packets of a stream before its first audio packet (the tables ffmpeg writes first).
std::string tablesOf(const std::string &stream, uint16_t audio_pid) {
  for (size_t at = 0; at + kPacket <= stream.size(); at += kPacket)
    if ((((stream[at + 1] & 0x1F) << 8) | static_cast<uint8_t>(stream[at + 2])) == audio_pid) return stream.substr(0, at);
  return stream;
}

class Mp3Ts : public FormatPlayerTest {
 protected:
  int place(const std::string &name, const std::string &bytes) {
    fs::create_directories(dir_ / "media");
    spill(dir_ / "media" / name, bytes);
    const int h = local_player_file_open(("file:///media/" + name).c_str(), "rb");
    EXPECT_GE(h, LOCAL_FILE_FIRST_HANDLE) << name;
    return h;
  }
  // Probes the bytes with the transport probe and creates the player over them.
  void *make(const std::string &name, const std::string &bytes) {
    const int h = place(name, bytes);
    if (h < 0 || probe(h) != 0) return nullptr;
    return local_mp3ts_player_create(slot(h), work_.data(), kWorkSize, 0);
  }
  void *makeFile(const std::string &name) { return make(name, slurp(AudioFiles::get().path(name))); }
  static LocalAvInfo info(void *handle) {
    LocalAvInfo out{};
    EXPECT_EQ(local_mp3ts_player_getinfo(handle, &out), 0);
    return out;
  }
  // The media type the local player's probe gives a file under a URL, with the handle made.
  int mediaType(const std::string &name, const std::string &url, void **handle) {
    const int h = place(name, slurp(AudioFiles::get().path(name)));
    LocalAvPlayer player{};
    player.url = url.c_str();
    player.url_kind = 256;
    player.file = slot(h);
    player.work = work_.data();
    player.work_size = kWorkSize;
    local_avplayer_probe(&player);
    *handle = player.handle;
    return player.media_type;
  }
};

TEST_F(Mp3Ts, TheTransportProbeChoosesTheTypeAndOwnProbeNeverAccepts) {
  struct Case {
    const char *file;
    const char *url;
    int type;
  } cases[] = {
      {"mp2_48.ts", "/m/a.ts", 1024}, {"mp2_48.ts", "/m/a.bin", 1024}, {"mp3_48.ts", "/m/a.ts", 1024},
      {"mp3_48.ts", "/m/a.bin", 1024}, {"mp2_24.ts", "/m/a.ts", 1024},  // MPEG-2 audio through the hint only
      {"mp2_24.ts", "/m/a.bin", 0},
  };
  for (const auto &c : cases) {
    void *handle = nullptr;
    EXPECT_EQ(mediaType(c.file, c.url, &handle), c.type) << c.file << " " << c.url;
    if (c.type == 1024) { EXPECT_NE(handle, nullptr) << c.file; }
    slottest::closeAllSlots();
  }
  for (const char *file : {"mp2_48.ts", "mp3_48.ts", "mp2_24.ts"}) {
    const int h = place(file, slurp(AudioFiles::get().path(file)));
    EXPECT_EQ(local_mp3ts_player_probe(slot(h), work_.data(), kWorkSize), -1) << file;
  }
}

// The duration is the distance of the first and last audio PES stamps; every block is timed
// by the first whole audio PES header in it (or keeps the time before), and the blocks add up
// to the file.
TEST_F(Mp3Ts, DurationAndBlockTimesFollowTheAudioStamps) {
  for (const char *file : {"mp2_48.ts", "mp3_48.ts", "mp2_24.ts"}) {
    const auto starts = AudioFiles::get().pesStarts(file);
    ASSERT_GT(starts.size(), 10u) << file;
    void *handle = makeFile(file);
    ASSERT_NE(handle, nullptr) << file;
    const LocalAvInfo in = info(handle);
    const int64_t first = starts.front().second;
    EXPECT_EQ(static_cast<int64_t>(in.duration), (starts.back().second - first) / 90) << file;
    EXPECT_NEAR(in.duration, AudioFiles::get().duration(file) * 1000, 50) << file;
    EXPECT_EQ(in.audio_num, 1);
    EXPECT_EQ(in.video.present, 0);
    EXPECT_EQ(in.push_mode, 3);  // whole packets to the AV manager
    int32_t pts = 0;
    local_mp3ts_player_query(handle, LOCAL_IOCTL_FIRST_AUDIO_PTS, &pts);
    EXPECT_EQ(static_cast<int64_t>(static_cast<uint32_t>(pts)), first / 2);

    const std::string bytes = slurp(AudioFiles::get().path(file));
    local_mp3ts_player_setspeed(handle, 1);
    std::string joined;
    uint32_t expected = 0;
    size_t next = 0;
    for (uint64_t at = 0; LocalMediaBlock *b = local_mp3ts_player_block_getdata(handle); at += b->length) {
      ASSERT_LE(b->length, 1880u);
      // ffprobe's first PES that starts in this block (its header lies in one packet).
      while (next < starts.size() && starts[next].first < at) ++next;
      if (next < starts.size() && starts[next].first < at + b->length)
        expected = static_cast<uint32_t>((starts[next].second / 2 - first / 2) / 45);
      ASSERT_EQ(b->time, expected) << file << " block at " << at;
      joined.append(reinterpret_cast<const char *>(b->data), b->length);
    }
    EXPECT_TRUE(joined == bytes) << file;
    slottest::closeAllSlots();
  }
}

TEST_F(Mp3Ts, SeekingGoesToTheAudioPesAfterTheEstimate) {
  const char *file = "mp2_long.ts";
  const auto starts = AudioFiles::get().pesStarts(file);
  void *handle = makeFile(file);
  ASSERT_NE(handle, nullptr);
  const LocalAvInfo in = info(handle);
  const uint64_t size = (static_cast<uint64_t>(in.file_size.high) << 32) | in.file_size.low;
  for (uint32_t t : {0u, 1000u, 20000u, 45000u}) {
    ASSERT_EQ(local_mp3ts_player_seekto(handle, t), 0) << t;
    uint64_t estimate = static_cast<uint64_t>(t) * size / in.duration;
    estimate -= estimate % kPacket;
    uint64_t want = 0;
    for (const auto &s : starts)
      if (s.first >= estimate) {
        want = s.first;
        break;
      }
    local_mp3ts_player_setspeed(handle, 1);
    LocalMediaBlock *b = local_mp3ts_player_block_getdata(handle);
    ASSERT_NE(b, nullptr);
    const std::string bytes = slurp(AudioFiles::get().path(file));
    EXPECT_EQ(std::memcmp(b->data, bytes.data() + want, b->length), 0) << t;
    EXPECT_NEAR(static_cast<double>(b->time), t, 300) << t;
  }
  // Past the end: nothing changes; after the last stamped PES: no PES follows.
  libsdktest::LogCapture::clear();
  EXPECT_EQ(local_mp3ts_player_seekto(handle, in.duration + 1), 0);
  EXPECT_TRUE(logged("Time Exceed totaltime "));
  EXPECT_EQ(local_mp3ts_player_seekto(handle, in.duration), -1);
  EXPECT_TRUE(logged("search iframe start pos failed!"));
  EXPECT_EQ(local_mp3ts_player_net_seekto(handle, 20000, 0), 0);
  EXPECT_EQ(local_mp3ts_player_reset(handle), 0);
  LocalMediaBlock *b = local_mp3ts_player_block_getdata(handle);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->time, 0u);
}

TEST_F(Mp3Ts, SpeedsOtherThanPauseAndPlayBecomePlay) {
  void *handle = makeFile("mp2_48.ts");
  ASSERT_NE(handle, nullptr);
  // Paused: nothing is handed out and the place is kept.
  EXPECT_EQ(local_mp3ts_player_block_getdata(handle), nullptr);
  struct Case {
    int speed;
    bool refused;
    bool delivers;
  } cases[] = {{2, true, true}, {-2, true, true}, {8, true, true}, {0, false, false}, {1, false, true}};
  for (const auto &c : cases) {
    libsdktest::LogCapture::clear();
    EXPECT_EQ(local_mp3ts_player_setspeed(handle, c.speed), -1);
    EXPECT_EQ(logged("Mp3 Audio do not support forward or rewind "), c.refused) << c.speed;
    EXPECT_TRUE(logged(std::string("[local_mp3ts_player_setspeed] speed = ") + std::to_string(c.refused ? 1 : c.speed)));
    EXPECT_EQ(local_mp3ts_player_block_getdata(handle) != nullptr, c.delivers) << c.speed;
  }
  EXPECT_EQ(local_mp3ts_player_iframe_getnext(handle, 1000), nullptr);
  EXPECT_EQ(local_mp3ts_player_iframe_getprev(handle, 1000), nullptr);
  EXPECT_EQ(local_mp3ts_player_seek_iframe_pos(handle), 0);
  EXPECT_EQ(local_mp3ts_player_getinfo(handle, nullptr), -1);
  int32_t value = 5;
  local_mp3ts_player_query(handle, LOCAL_IOCTL_FIRST_VIDEO_PTS, &value);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(local_mp3ts_player_ops()->ioctl, nullptr);
}

// A block whose first audio PES header carries no PTS keeps the time of the block before.
TEST_F(Mp3Ts, ABlockWithoutStampKeepsThePreviousTime) {
  std::string bytes = slurp(AudioFiles::get().path("mp2_48.ts"));
  const auto starts = AudioFiles::get().pesStarts("mp2_48.ts");
  // The PES header of the 20th PES: flags cleared, the five stamp bytes left as stuffing.
  const uint64_t at = starts[20].first;
  const uint8_t control = static_cast<uint8_t>(bytes[at + 3]) >> 4 & 3;
  const size_t header = at + (control == 3 ? 5 + static_cast<uint8_t>(bytes[at + 4]) : 4);
  ASSERT_EQ(bytes[header + 7], static_cast<char>(0x80));  // PTS only
  bytes[header + 7] = 0x00;
  void *handle = make("unstamped.ts", bytes);
  ASSERT_NE(handle, nullptr);
  local_mp3ts_player_setspeed(handle, 1);
  uint32_t before = 0;
  for (uint64_t pos = 0; LocalMediaBlock *b = local_mp3ts_player_block_getdata(handle); pos += b->length) {
    if (pos <= at && at < pos + b->length) {
      // No other PES starts in this block, so it keeps the time of the one before.
      if (!(starts[21].first < pos + b->length)) { EXPECT_EQ(b->time, before); }
      break;
    }
    before = b->time;
  }
  EXPECT_EQ(mp3ts_get_block_pts(handle, reinterpret_cast<const uint8_t *>(bytes.data() + at), 188), 0xFFFFFFFFu);
  EXPECT_EQ(mp3ts_get_block_pts(handle, reinterpret_cast<const uint8_t *>(bytes.data() + at), 187), 0xFFFFFFFFu);
}

TEST_F(Mp3Ts, DamagedAndEmptyStreams) {
  const std::string stream = slurp(AudioFiles::get().path("mp2_48.ts"));
  void *handle = nullptr;
  const int h0 = place("p.ts", stream);
  ASSERT_EQ(probe(h0), 0);
  LocalAvInfo first{};
  std::memcpy(&first, work_.data(), sizeof first);
  const uint16_t pid = first.audio_pid;
  ASSERT_NE(pid, 0);
  const std::string tables = tablesOf(stream, pid);
  ASSERT_FALSE(tables.empty());
  slottest::closeAllSlots();

  // Shorter than the 10 MiB check: the track stays although its PID never occurs.
  handle = make("short_silent.ts", tables + nullPackets(100000 - tables.size()) + tables +
                                      nullPackets(MPEG2TS_PROBE_READ_SIZE));
  ASSERT_NE(handle, nullptr);
  LocalAvInfo in = info(handle);
  EXPECT_EQ(in.audio_num, 1);
  EXPECT_EQ(in.duration, 0u);  // no stamp at all
  // Without a duration a seek estimates the start (no division by it) and finds no PES.
  EXPECT_EQ(local_mp3ts_player_seekto(handle, 0), -1);
  EXPECT_EQ(local_mp3ts_player_seekto(handle, 1), 0);  // beyond the duration: nothing changes
  slottest::closeAllSlots();

  // 20 MB whose audio begins after 10 MiB: the track is removed.
  libsdktest::LogCapture::clear();
  handle = make("late.ts", tables + nullPackets(10u * 1024 * 1024 + 65424) + stream + nullPackets(8000000));
  ASSERT_NE(handle, nullptr);
  in = info(handle);
  EXPECT_EQ(in.audio_num, 0);
  EXPECT_EQ(in.audio[0].pid, 0x1FFF);
  EXPECT_TRUE(logged("donot have data"));
  slottest::closeAllSlots();

  // No audio PID in the probe record: create fails.
  const int h = place("nopid.ts", stream);
  ASSERT_EQ(probe(h), 0);
  LocalAvInfo zeroed{};
  std::memcpy(&zeroed, work_.data(), sizeof zeroed);
  zeroed.audio_pid = 0;
  std::memcpy(work_.data(), &zeroed, sizeof zeroed);
  libsdktest::LogCapture::clear();
  EXPECT_EQ(local_mp3ts_player_create(slot(h), work_.data(), kWorkSize, 0), nullptr);
  EXPECT_TRUE(logged("[local_mp3ts_player_create] find apid error!"));
}

}  // namespace
