// The H.264 TS player over streams ffmpeg writes: media information against ffprobe (cropped
// picture sizes, tracks, duration), the duration rules, control codes, blocks that add up to
// the file, and I-frames of seeking and trick play that are ffprobe's key frames.
#include "mpeg2ts_test_env.h"

#include "../src/local_h264ts_internal.h"
#include "local_h264ts_player.h"

#include <set>

namespace {

using namespace mpeg2tstest;

class H264Ts : public FormatPlayerTest {
 protected:
  // Probes a fixture with the transport probe and creates this player over it.
  void *make(const std::string &name, int flags = 0) {
    const int h = open(name);
    if (h < 0 || probe(h) != 0) return nullptr;
    return local_h264ts_player_create(slot(h), work_.data(), kWorkSize, flags);
  }
  // Probes and creates the player of a file the test wrote into the media folder.
  void *makeWritten(const std::string &name, const std::string &bytes) {
    fs::create_directories(dir_ / "media");
    spill(dir_ / "media" / name, bytes);
    const int h = local_player_file_open(("file:///media/" + name).c_str(), "rb");
    if (h < LOCAL_FILE_FIRST_HANDLE || probe(h) != 0) return nullptr;
    return local_h264ts_player_create(slot(h), work_.data(), kWorkSize, 0);
  }
  // Creates the player of a fixture and answers its media information (empty when create failed).
  LocalAvInfo created(const std::string &name) {
    void *handle = make(name);
    EXPECT_NE(handle, nullptr) << name;
    return handle ? info(handle) : LocalAvInfo{};
  }
  static LocalAvInfo info(void *handle) {
    LocalAvInfo out{};
    EXPECT_EQ(local_h264ts_player_getinfo(handle, &out), 0);
    return out;
  }
  static int32_t control(void *handle, int code, int32_t value = 0) {
    EXPECT_EQ(local_h264ts_player_ioctl(handle, code, &value), 0);
    return value;
  }
  std::string bytes(const std::string &name) { return slurp(Fixtures::get().path(name)); }
  // The file positions of ffprobe's key frames.
  std::set<uint64_t> keyFrames(const std::string &name) {
    std::set<uint64_t> out;
    for (const auto &p : Fixtures::get().videoPackets(name))
      if (p.key) out.insert(p.pos);
    return out;
  }
  // The key frame whose packets a trick block holds, or -1.
  static int64_t keyOf(const std::string &file, const std::set<uint64_t> &keys, const LocalMediaBlock *block) {
    for (uint64_t k : keys)
      if (k + block->length <= file.size() && std::memcmp(file.data() + k, block->data, block->length) == 0)
        return static_cast<int64_t>(k);
    return -1;
  }
};

uint64_t toU64(BMediaU64 v) { return (static_cast<uint64_t>(v.high) << 32) | v.low; }

int referenceDuration(const std::string &name) {
  std::istringstream in(Fixtures::get().reference("info", name));
  for (std::string line; std::getline(in, line);)
    if (line[0] == 'D') return std::stoi(line.substr(2));
  return -1;
}

std::string describe(const LocalAvInfo &info) {
  static const std::map<int, std::string> kAudio{{1, "mp2"}, {4, "aac"}, {6, "ac3"}};
  std::ostringstream out;
  out << "V " << info.video.pid << " h264 " << info.video.width << " " << info.video.height << "\n";
  for (int a = 0; a < info.audio_num; ++a) out << "A " << info.audio[a].pid << " " << kAudio.at(info.audio[a].codec) << "\n";
  return out.str();
}

std::string reference(const std::string &name) {
  std::istringstream in(Fixtures::get().reference("info", name));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind, pid, codec, a, b;
    words >> kind >> pid >> codec >> a >> b;
    if (kind == "V") out += "V " + pid + " " + codec + " " + a + " " + b + "\n";
    if (kind == "A") out += "A " + pid + " " + codec + "\n";
  }
  return out;
}

TEST_F(H264Ts, MediaInformationEqualsFfprobe) {
  for (const char *name : {"avc_hd.ts", "avc_sd.ts", "avc_720.ts", "avc_1366.ts"}) {
    libsdktest::LogCapture::clear();
    void *handle = make(name);
    ASSERT_NE(handle, nullptr) << name;
    const LocalAvInfo got = info(handle);
    EXPECT_EQ(describe(got), reference(name)) << name;
    EXPECT_NEAR(static_cast<int>(got.duration), referenceDuration(name), 40) << name;
    EXPECT_EQ(got.push_mode, 3);
    EXPECT_EQ(got.min_trick_speed, 2);
    EXPECT_EQ(got.avg_bitrate, static_cast<uint32_t>(toU64(got.file_size) / (got.duration / 1000)));
    EXPECT_TRUE(logged("Player Create Successful")) << name;
    slottest::closeAllSlots();
  }
}

TEST_F(H264Ts, AnH264StreamReachesItsOwnPlayer) {
  const int h = open("avc_720.ts");
  ASSERT_GE(h, 0);
  LocalAvPlayer player{};
  player.url = "/m/a.ts";
  player.url_kind = 256;
  player.file = slot(h);
  player.work = work_.data();
  player.work_size = kWorkSize;
  ASSERT_EQ(local_avplayer_probe(&player), 0);
  EXPECT_EQ(player.media_type, 258);
  ASSERT_NE(player.handle, nullptr);
  EXPECT_EQ(player.avinfo.video.width, 1280);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][H264TS]"));
}

TEST_F(H264Ts, DurationRulesAndControlCodes) {
  // A file of at most three windows has no measured duration (the probe reads more than
  // that: its record comes from the whole file).
  const int whole = open("avc_720.ts");
  ASSERT_EQ(probe(whole), 0);
  spill(dir_ / "media/short.ts", bytes("avc_720.ts").substr(0, 196272));
  const int cut = local_player_file_open("file:///media/short.ts", "rb");
  void *shortfile = local_h264ts_player_create(slot(cut), work_.data(), kWorkSize, 0);
  ASSERT_NE(shortfile, nullptr);
  EXPECT_EQ(info(shortfile).duration, 100000u);
  EXPECT_EQ(info(shortfile).video.width, 1280);
  slottest::closeAllSlots();

  void *handle = make("avc_720.ts");
  ASSERT_NE(handle, nullptr);
  const LocalAvInfo before = info(handle);
  EXPECT_EQ(local_h264ts_player_getinfo(handle, nullptr), -1);
  control(handle, LOCAL_IOCTL_SET_SUBTITLE_TRACK, 77);  // stored as it is
  EXPECT_EQ(control(handle, LOCAL_IOCTL_GET_SUBTITLE_TRACK), 77);
  control(handle, LOCAL_IOCTL_SET_DURATION, 0);
  EXPECT_EQ(info(handle).avg_bitrate, 0u);
  EXPECT_EQ(control(handle, LOCAL_IOCTL_BUFFER_THRESHOLD), 56400);
  libsdktest::LogCapture::clear();
  EXPECT_EQ(local_h264ts_player_ioctl(handle, LOCAL_IOCTL_PLAYER_REF, nullptr), 0);
  EXPECT_TRUE(logged("ioctl Need To Do"));
  // The last PTS (the greatest stamp of the last window) gives the duration create measured.
  const int32_t last = control(handle, LOCAL_IOCTL_LAST_PTS);
  EXPECT_NE(last, 0);
  const uint32_t again = static_cast<uint32_t>(BMedia_pts_diff_ms(control(handle, LOCAL_IOCTL_FIRST_VIDEO_PTS), last));
  EXPECT_EQ(info(handle).duration, again);
  EXPECT_EQ(again, before.duration);
  EXPECT_EQ(info(handle).avg_bitrate, static_cast<uint32_t>(toU64(before.file_size) / (again / 1000)));
}

TEST_F(H264Ts, APlaylistSegmentGetsNoDurationOfItsOwn) {
  // The flag a playlist open leaves set: the first stamp is read, the end is not searched, the
  // duration is left to the playlist, and the flag is spent.
  BMedia_set_m38u_flag();
  void *handle = make("avc_720.ts");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(BMedia_get_m38u_flag(), 0);
  EXPECT_TRUE(logged("M3U8 playlist,just get first pts"));
  EXPECT_FALSE(logged("h264ts_timelen_by_pts :from_pts"));
  EXPECT_EQ(info(handle).duration, 0u);
  EXPECT_EQ(info(handle).video.width, 1280);
  slottest::closeAllSlots();
  // The next file is measured again.
  void *next = make("avc_720.ts");
  ASSERT_NE(next, nullptr);
  EXPECT_NEAR(static_cast<int>(info(next).duration), referenceDuration("avc_720.ts"), 40);
}

TEST_F(H264Ts, AProgrammeWithoutVideoIsRefused) {
  const int h = open("avc_720.ts");
  ASSERT_EQ(probe(h), 0);
  auto *record = reinterpret_cast<Mpeg2TsProbeRecord *>(work_.data());
  record->stream.programs[0].video_pid = 0;
  libsdktest::LogCapture::clear();
  EXPECT_EQ(local_h264ts_player_create(slot(h), work_.data(), kWorkSize, 0), nullptr);
  EXPECT_TRUE(logged("find vpid error  when create player!"));
  EXPECT_TRUE(logged("Player Create Failed!"));
}

TEST_F(H264Ts, BlocksOfAWholePlayAreTheFile) {
  struct Case {
    const char *file;
    uint32_t block;
  } cases[] = {{"avc_hd.ts", 150400}, {"avc_sd.ts", 37600}, {"avc_720.ts", 94000}};
  for (const auto &c : cases) {
    void *handle = make(c.file);
    ASSERT_NE(handle, nullptr) << c.file;
    local_h264ts_player_setspeed(handle, 1);
    const std::string file = bytes(c.file);
    std::string played;
    uint32_t last_time = 0;
    bool first = true;
    while (LocalMediaBlock *block = local_h264ts_player_block_getdata(handle)) {
      if (toU64(info(handle).file_size) > played.size() + block->length) {
        EXPECT_EQ(block->length, c.block) << c.file;
      }
      EXPECT_EQ(block->kind, 1);
      if (!first) {
        EXPECT_GE(block->time + 2000, last_time) << c.file;
      }
      first = false;
      last_time = block->time;
      played.append(reinterpret_cast<const char *>(block->data), block->length);
    }
    EXPECT_TRUE(played == file) << c.file << " " << played.size() << " of " << file.size();
    EXPECT_EQ(control(handle, LOCAL_IOCTL_WANT_EMPTY_VIDEO), 1);
    EXPECT_NEAR(last_time, info(handle).duration, 1500) << c.file;
    slottest::closeAllSlots();
  }
}

TEST_F(H264Ts, FastForwardHandsOutEveryKeyFrameAtSpeedTwo) {
  for (int speed : {2, 8}) {
    void *handle = make("avc_720.ts");
    ASSERT_NE(handle, nullptr);
    const std::string file = bytes("avc_720.ts");
    const std::set<uint64_t> keys = keyFrames("avc_720.ts");
    local_h264ts_player_setspeed(handle, 1);
    local_h264ts_player_setspeed(handle, speed);
    std::set<int64_t> seen;
    uint32_t t = 0;
    for (int n = 0; n < 200; ++n) {
      LocalMediaBlock *block = local_h264ts_player_iframe_getnext(handle, t);
      if (!block) break;
      const int64_t key = keyOf(file, keys, block);
      EXPECT_GE(key, 0) << "speed " << speed << " block " << n;
      EXPECT_TRUE(seen.insert(key).second) << "repeated at speed " << speed;
      // The picture ends with the packet that starts the next video PES (which closes it).
      const uint8_t *last = block->data + block->length - 188;
      EXPECT_TRUE(last[0] == 0x47 && (last[1] & 0x40) && ((last[1] & 0x1F) << 8 | last[2]) == info(handle).video_pid);
      t = block->time;
    }
    if (speed == 2) {
      EXPECT_EQ(seen.size(), keys.size());
    }
    if (speed == 8) {
      EXPECT_GE(seen.size(), 2u);
      EXPECT_LT(seen.size(), keys.size());
    }
    slottest::closeAllSlots();
  }
}

TEST_F(H264Ts, SeekLandsOnAKeyFrameNearTheTime) {
  void *handle = make("avc_sd.ts");
  ASSERT_NE(handle, nullptr);
  const std::string file = bytes("avc_sd.ts");
  const std::set<uint64_t> keys = keyFrames("avc_sd.ts");
  const uint32_t total = info(handle).duration;
  local_h264ts_player_setspeed(handle, 1);
  std::mt19937 random(7);
  for (int n = 0; n < 20; ++n) {
    const uint32_t t = random() % total;
    ASSERT_EQ(local_h264ts_player_seekto(handle, t), 0) << t;
    LocalMediaBlock *block = local_h264ts_player_block_getdata(handle);
    ASSERT_NE(block, nullptr);
    // The first packet of the block starts a key frame's PES.
    bool at_key = false;
    for (uint64_t k : keys) at_key = at_key || std::memcmp(file.data() + k, block->data, 188) == 0;
    EXPECT_TRUE(at_key) << t;
    // 5 s groups: the picture found is the key frame at or after the time, or the one before.
    EXPECT_LE(block->time, t + 30000) << t;
    EXPECT_NEAR(static_cast<double>(block->time), static_cast<double>(t), 10000.0) << t;
  }
  // Beyond the duration nothing moves.
  ASSERT_EQ(local_h264ts_player_seekto(handle, 2000), 0);
  LocalMediaBlock *next = local_h264ts_player_block_getdata(handle);
  ASSERT_NE(next, nullptr);
  const std::string expected(reinterpret_cast<const char *>(next->data), next->length);
  ASSERT_EQ(local_h264ts_player_seekto(handle, 2000), 0);
  libsdktest::LogCapture::clear();
  EXPECT_EQ(local_h264ts_player_seekto(handle, total + 1), 0);
  EXPECT_TRUE(logged("Time Overflow"));
  LocalMediaBlock *after = local_h264ts_player_block_getdata(handle);
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(std::string(reinterpret_cast<const char *>(after->data), after->length) == expected);
}

TEST_F(H264Ts, RewindStepsBackByKeyFramesAndStopsAtTheStart) {
  void *handle = make("avc_720.ts");
  ASSERT_NE(handle, nullptr);
  const std::string file = bytes("avc_720.ts");
  const std::set<uint64_t> keys = keyFrames("avc_720.ts");
  const uint32_t total = info(handle).duration;
  local_h264ts_player_setspeed(handle, 1);
  ASSERT_EQ(local_h264ts_player_seekto(handle, total - 1500), 0);
  local_h264ts_player_setspeed(handle, -2);
  uint32_t t = total - 1500;
  int64_t previous = static_cast<int64_t>(file.size());
  int count = 0;
  for (int n = 0; n < 100; ++n) {
    LocalMediaBlock *block = local_h264ts_player_iframe_getprev(handle, t);
    if (!block) break;
    const int64_t key = keyOf(file, keys, block);
    EXPECT_GE(key, 0);
    EXPECT_LT(key, previous);
    previous = key;
    t = block->time;
    ++count;
  }
  EXPECT_GE(count, 2);
}

class H264TsMediaTek : public H264Ts {
 protected:
  std::string config() const override { return "system-info-soc-type = mt5396\n"; }
};

TEST_F(H264TsMediaTek, MpegAudioTracksTakeTheLayerOfTheirFirstFrame) {
  void *mp3 = make("avc_mp3.ts");
  ASSERT_NE(mp3, nullptr);
  EXPECT_EQ(info(mp3).audio[0].codec, 3);
  slottest::closeAllSlots();
  void *mp2 = make("avc_720.ts");
  ASSERT_NE(mp2, nullptr);
  EXPECT_EQ(info(mp2).audio[0].codec, 1);
}

TEST_F(H264Ts, ALayerThreeTrackStaysMpegAudioOffMediaTek) {
  void *mp3 = make("avc_mp3.ts");
  ASSERT_NE(mp3, nullptr);
  EXPECT_EQ(info(mp3).audio[0].codec, 1);
}

int g_changes = 0;
int recordChange(int, int event, int, int) {
  if (event == 32770) ++g_changes;
  return 0;
}

class H264TsCodecCheck : public H264Ts {
 protected:
  std::string config() const override { return "check-audio-codec-change = YES\n"; }
};

// Plays a file through and answers how often the media information changed.
int playThrough(void *handle) {
  g_changes = 0;
  local_h264ts_player_ioctl(handle, LOCAL_IOCTL_EVENT_CALLBACK, reinterpret_cast<void *>(&recordChange));
  local_h264ts_player_setspeed(handle, 1);
  while (local_h264ts_player_block_getdata(handle)) {
  }
  return g_changes;
}

TEST_F(H264TsCodecCheck, AnAc3TrackCarryingEac3BecomesEac3Once) {
  void *handle = make("avc_eac3.ts");
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(info(handle).audio[0].codec, 6);
  EXPECT_EQ(playThrough(handle), 1);
  EXPECT_EQ(info(handle).audio[0].codec, 7);
  EXPECT_TRUE(logged("Check Audio Codec changed codec_id: 6->7"));
  // A real AC-3 track is left alone.
  slottest::closeAllSlots();
  void *ac3 = make("avc_hd.ts");
  ASSERT_NE(ac3, nullptr);
  EXPECT_EQ(playThrough(ac3), 0);
  EXPECT_EQ(info(ac3).audio[0].codec, 6);
}

TEST_F(H264Ts, TheCodecCheckIsOffWithoutItsKey) {
  void *handle = make("avc_eac3.ts");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(playThrough(handle), 0);
  EXPECT_EQ(info(handle).audio[0].codec, 6);
}

TEST_F(H264Ts, TrickStepsStartFromThePreviousPictureAndStopAtTheStart) {
  void *handle = make("avc_hd.ts");
  ASSERT_NE(handle, nullptr);
  const LocalAvInfo got = info(handle);
  local_h264ts_player_setspeed(handle, 1);
  local_h264ts_player_setspeed(handle, 2);
  LocalMediaBlock *first = local_h264ts_player_iframe_getnext(handle, 0);
  ASSERT_NE(first, nullptr);
  const std::string file = bytes("avc_hd.ts");
  const int64_t key = keyOf(file, keyFrames("avc_hd.ts"), first);  // the first key frame
  ASSERT_GE(key, 0);
  // At speed 2 the next search starts half a second of data, less 100 packets, after the
  // end of the picture (the block's last packet starts the next PES).
  const uint64_t end = static_cast<uint64_t>(key) + first->length - 188;
  const uint64_t step = got.avg_bitrate / 2 - 18800;
  libsdktest::LogCapture::clear();
  ASSERT_NE(local_h264ts_player_iframe_getnext(handle, first->time), nullptr);
  EXPECT_TRUE(logged("search_iframe_pos search start " + std::to_string(end + step - step % 188) + " "));

  // Rewind near the start: the first picture, then nothing less than a step before it (null,
  // and playing on continues where the first picture ended).
  ASSERT_EQ(local_h264ts_player_seekto(handle, 0), 0);
  local_h264ts_player_setspeed(handle, 1);
  local_h264ts_player_setspeed(handle, -2);
  LocalMediaBlock *prev = local_h264ts_player_iframe_getprev(handle, 300);
  ASSERT_NE(prev, nullptr);
  const std::set<uint64_t> keys = keyFrames("avc_hd.ts");
  ASSERT_EQ(keyOf(file, keys, prev), static_cast<int64_t>(*keys.begin()));
  const size_t after = *keys.begin() + prev->length - 188;
  EXPECT_EQ(local_h264ts_player_iframe_getprev(handle, 300), nullptr);
  local_h264ts_player_setspeed(handle, 1);
  LocalMediaBlock *block = local_h264ts_player_block_getdata(handle);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block->data, file.data() + after, block->length), 0);
  // Beyond the duration neither direction finds a picture.
  local_h264ts_player_setspeed(handle, 2);
  EXPECT_EQ(local_h264ts_player_iframe_getnext(handle, got.duration), nullptr);
  EXPECT_EQ(local_h264ts_player_iframe_getprev(handle, got.duration), nullptr);
}

TEST_F(H264Ts, ASeekBeforeAStampJumpNearTheStartTakesTheFirstPicture) {
  // Every picture after the first lies a minute later: the correction back stops at the start
  // and the first picture is taken, though the stamp after it is still too late.
  void *handle = make("avc_jump.ts");
  ASSERT_NE(handle, nullptr);
  ASSERT_GT(info(handle).duration, 60000u);
  local_h264ts_player_setspeed(handle, 1);
  ASSERT_EQ(local_h264ts_player_seekto(handle, 1000), 0);
  LocalMediaBlock *block = local_h264ts_player_block_getdata(handle);
  ASSERT_NE(block, nullptr);
  const std::set<uint64_t> keys = keyFrames("avc_jump.ts");
  EXPECT_EQ(std::memcmp(block->data, bytes("avc_jump.ts").data() + *keys.begin(), 188), 0);
  EXPECT_TRUE(logged("It's too big input 1000"));
}

TEST_F(H264Ts, APictureFortySecondsLateMovesTheSearchBackTwentySeconds) {
  // The stamps jump 98 s after the first 2 s: the 108 s "duration" puts 64.5 s some 6 s into
  // the data, where the stamps read 105 s.
  void *handle = make("avc_late.ts");
  ASSERT_NE(handle, nullptr);
  const LocalAvInfo got = info(handle);
  ASSERT_GT(got.duration, 100000u);
  const uint64_t rate = got.avg_bitrate;
  ASSERT_GT(rate, 0u);
  const uint32_t t = 64500;
  const uint64_t from = toU64(got.file_size) * t / got.duration / 188 * 188;
  local_h264ts_player_setspeed(handle, 1);
  libsdktest::LogCapture::clear();
  local_h264ts_player_seekto(handle, t);
  const std::string log = libsdktest::LogCapture::all();
  const size_t late = log.find("It's too big input 64500 now ");
  ASSERT_NE(late, std::string::npos);
  const uint32_t found = static_cast<uint32_t>(std::stoul(log.substr(late + 29)));
  ASSERT_GE(found, t + 40000);
  ASSERT_LT(found, t + 41000);
  // The search starts again 20 s of data (the seconds too late less 20) before where it began.
  const std::string start = "search_iframe_pos search start ";
  const size_t first = log.find(start);
  ASSERT_LT(first, late);
  EXPECT_EQ(std::stoull(log.substr(first + start.size())), from);
  const size_t again = log.find(start, late);
  ASSERT_NE(again, std::string::npos);
  EXPECT_EQ(std::stoull(log.substr(again + start.size())), (from - 20 * rate) / 188 * 188);
}

TEST_F(H264Ts, AChosenSubtitleStreamFollowsEachBlockWithItsPackets) {
  int status = 0;
  const std::string streams = runCommand(shellQuote(ffprobePath()) + " -v error -show_streams " +
                                             shellQuote(Fixtures::get().path("avc_subtitles.ts").string()),
                                         &status);
  ASSERT_NE(streams.find("codec_name=dvb_subtitle"), std::string::npos) << streams;
  void *handle = make("avc_subtitles.ts");
  ASSERT_NE(handle, nullptr);
  const LocalAvInfo got = info(handle);
  ASSERT_EQ(got.subt_num, 1);
  EXPECT_EQ(got.subt[0].kind, 264);
  EXPECT_EQ(got.subt[0].pid, 0x1F0);
  control(handle, LOCAL_IOCTL_SET_SUBTITLE_TRACK, 0);
  local_h264ts_player_setspeed(handle, 1);
  const std::string file = bytes("avc_subtitles.ts");
  size_t in_file = 0;
  for (size_t at = 0; at + 188 <= file.size(); at += 188)
    in_file += ((file[at + 1] & 0x1F) << 8 | static_cast<uint8_t>(file[at + 2])) == 0x1F0;
  std::string played;
  size_t subtitles = 0;
  while (LocalMediaBlock *block = local_h264ts_player_block_getdata(handle)) {
    ASSERT_EQ(block->kind, 1);
    const std::string data(reinterpret_cast<const char *>(block->data), block->length);
    const uint32_t time = block->time;
    size_t expected = 0;
    for (size_t at = 0; at + 188 <= data.size(); at += 188)
      expected += ((data[at + 1] & 0x1F) << 8 | static_cast<uint8_t>(data[at + 2])) == 0x1F0;
    played += data;
    LocalMediaBlock *subtitle = local_h264ts_player_block_getdata(handle);
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->kind, 2);
    EXPECT_EQ(subtitle->time, time);
    ASSERT_EQ(subtitle->length, expected * 188);
    for (uint32_t at = 0; at < subtitle->length; at += 188)
      EXPECT_EQ((subtitle->data[at + 1] & 0x1F) << 8 | subtitle->data[at + 2], 0x1F0);
    subtitles += expected;
  }
  EXPECT_TRUE(played == file);
  EXPECT_EQ(subtitles, in_file);
  EXPECT_GT(in_file, 10u);
}

TEST_F(H264Ts, IFramesAreToldFromTheSlicesInTheFirstThirdOfAPicture) {
  void *handle = make("avc_slices.ts");
  ASSERT_NE(handle, nullptr);
  auto &me = *static_cast<h264ts::H264TsPlayer *>(handle);
  const auto packets = Fixtures::get().videoPackets("avc_slices.ts");
  ASSERT_GT(packets.size(), 30u);
  auto check = [&](size_t picture) { return h264ts::checkIframeType(me, packets[picture].pos, packets[picture + 1].pos, false); };
  EXPECT_EQ(check(4), -1) << "a P picture";
  // The first slice is P, the second I.
  libsdktest::LogCapture::clear();
  EXPECT_EQ(check(5), 0);
  EXPECT_TRUE(logged("check_iframe_type Find BLOCK_FLAG_TYPE_I"));
  libsdktest::LogCapture::clear();
  EXPECT_EQ(check(0), 0);
  EXPECT_FALSE(logged("There Perhaps has an error cause no sps info"));

  // The IDR picture 25 with its sequence parameter set turned into filler data (the muxer
  // puts one in front of every IDR picture): still an I-frame, with a warning.
  std::string file = bytes("avc_slices.ts");
  const size_t sps = file.find(std::string("\x00\x00\x01\x67", 4), packets[25].pos);
  ASSERT_LT(sps, packets[26].pos);
  file[sps + 3] = 0x6C;
  void *patched = makeWritten("no_sps.ts", file);
  ASSERT_NE(patched, nullptr);
  libsdktest::LogCapture::clear();
  EXPECT_EQ(h264ts::checkIframeType(*static_cast<h264ts::H264TsPlayer *>(patched), packets[25].pos, packets[26].pos,
                                    false),
            0);
  EXPECT_TRUE(logged("There Perhaps has an error cause no sps info"));
}

TEST_F(H264Ts, AnAudioTrackIsDroppedOnlyWhenTenMegabytesHoldNoneOfIt) {
  ASSERT_GT(fs::file_size(Fixtures::get().path("avc_late_audio.ts")), 10u * 1024 * 1024);
  EXPECT_EQ(created("avc_late_audio.ts").audio_num, 2) << "a track first seen after 1 MiB is kept";
  slottest::closeAllSlots();
  libsdktest::LogCapture::clear();
  const LocalAvInfo got = created("avc_silent_audio.ts");
  EXPECT_EQ(got.audio_num, 1);
  EXPECT_EQ(got.audio[0].pid, 0x101);
  EXPECT_EQ(got.audio[1].pid, 0x1FFF);
  EXPECT_EQ(got.audio[1].valid, 0);
  EXPECT_TRUE(logged("Idx 1 Audio Pid 102 donot have data"));
}

// The fixture's bytes with the PTS flags of the video PES headers that start in [from, to)
// cleared (the stamp bytes stay as they were).
std::string withoutStamps(std::string file, size_t from, size_t to) {
  for (size_t at = from; at + 188 <= std::min(to, file.size()); at += 188) {
    auto *p = reinterpret_cast<uint8_t *>(file.data() + at);
    if (p[0] != 0x47 || !(p[1] & 0x40) || ((p[1] & 0x1F) << 8 | p[2]) != 0x100) continue;
    const size_t payload = (p[3] & 0x30) == 0x30 ? 5u + p[4] : 4u;
    if (payload + 9 <= 188 && p[payload] == 0 && p[payload + 1] == 0 && p[payload + 2] == 1) p[payload + 7] &= 0x3F;
  }
  return file;
}

TEST_F(H264Ts, StampsMissingFromTheVideo) {
  // None at all: no duration, so no seek.
  void *none = makeWritten("no_pts.ts", withoutStamps(bytes("avc_720.ts"), 0, std::string::npos));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(info(none).duration, 0u);
  EXPECT_TRUE(logged("h264ts_timelen_by_pts failed"));
  slottest::closeAllSlots();

  // None in the second block: it keeps the first block's time.
  void *handle = makeWritten("gap_pts.ts", withoutStamps(bytes("avc_hd.ts"), 150400, 2 * 150400));
  ASSERT_NE(handle, nullptr);
  local_h264ts_player_setspeed(handle, 1);
  LocalMediaBlock *first = local_h264ts_player_block_getdata(handle);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->length, 150400u);
  const uint32_t time = first->time;
  LocalMediaBlock *second = local_h264ts_player_block_getdata(handle);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->time, time);
  LocalMediaBlock *third = local_h264ts_player_block_getdata(handle);
  ASSERT_NE(third, nullptr);
  EXPECT_GT(third->time, time);
}

TEST_F(H264Ts, AStreamWithoutAnIFrameCannotBeSeekedOrTricked) {
  // Every IDR slice turned into filler data: the stream has P pictures only.
  std::string file = bytes("avc_720.ts");
  int idr = 0;
  for (size_t at = file.find(std::string("\x00\x00\x01", 3)); at != std::string::npos && at + 3 < file.size();
       at = file.find(std::string("\x00\x00\x01", 3), at + 3))
    if ((file[at + 3] & 0x1F) == 5) {
      file[at + 3] = static_cast<char>((file[at + 3] & 0x60) | 12);
      ++idr;
    }
  ASSERT_GT(idr, 0);
  void *handle = makeWritten("no_iframe.ts", file);
  ASSERT_NE(handle, nullptr);
  auto &me = *static_cast<h264ts::H264TsPlayer *>(handle);
  const uint32_t total = info(handle).duration;
  ASSERT_GT(total, 4000u);
  local_h264ts_player_setspeed(handle, 1);
  ASSERT_NE(local_h264ts_player_block_getdata(handle), nullptr);
  const uint64_t at = me.cur_pos;
  libsdktest::LogCapture::clear();
  EXPECT_EQ(local_h264ts_player_seekto(handle, total / 2), -1);
  EXPECT_TRUE(logged("Begin To Back Search"));
  EXPECT_TRUE(logged("seekto search error"));
  EXPECT_EQ(me.cur_pos, at);
  // Trick play finds nothing either way and leaves the position where it was.
  for (int speed : {2, -2}) {
    local_h264ts_player_setspeed(handle, 1);
    local_h264ts_player_setspeed(handle, speed);
    const uint64_t before = me.cur_pos;
    EXPECT_EQ(speed > 0 ? local_h264ts_player_iframe_getnext(handle, 1000) : local_h264ts_player_iframe_getprev(handle, 3000),
              nullptr)
        << speed;
    EXPECT_EQ(me.cur_pos, before) << speed;
  }
}

TEST_F(H264Ts, AnIFrameLargerThanTheBlockIsPassedOver) {
  void *handle = make("avc_big_iframe.ts");
  ASSERT_NE(handle, nullptr);
  const auto packets = Fixtures::get().videoPackets("avc_big_iframe.ts");
  ASSERT_GE(packets.size(), 2u);
  ASSERT_GT(packets[1].pos - packets[0].pos, kWorkSize) << "the first picture fits the work area";
  local_h264ts_player_setspeed(handle, 1);
  local_h264ts_player_setspeed(handle, 2);
  libsdktest::LogCapture::clear();
  LocalMediaBlock *block = local_h264ts_player_iframe_getnext(handle, 0);
  ASSERT_NE(block, nullptr);
  // The next key frame whole, never a cut of the large one.
  const std::string file = bytes("avc_big_iframe.ts");
  const std::set<uint64_t> keys = keyFrames("avc_big_iframe.ts");
  EXPECT_GT(keyOf(file, keys, block), static_cast<int64_t>(packets[0].pos));
  EXPECT_EQ(count("is larger than the block, skipped"), 1u);
}

}  // namespace
