// The MPEG-2 TS player's probe, create and control over streams ffmpeg writes: the type
// decisions of the real probe row, media information against ffprobe, the duration rules,
// audio tracks that never occur, damaged and foreign input, the control codes, and that
// nothing is allocated.
#include "mpeg2ts_test_env.h"

namespace {

using namespace mpeg2tstest;

class Mpeg2TsProbe : public FormatPlayerTest {};

// Runs the probe a caller would use, not the transport player's own. File and URL extension vary
// independently: audio2.ts is recognised as 1024 under ".ts" but gives 0 under ".rmvbx".
TEST_F(Mpeg2TsProbe, TheProbeRowDecidesTheTransportTypes) {
  struct Case {
    const char *file;
    const char *url;  // the player's URL: its extension may name the probe
    int type;
    const char *line;
  } cases[] = {
      {"sd.ts", "/m/a.TS", 257, "Probe OK,It's a mpeg2ts file"},
      {"mpeg1.ts", "/m/a.ts", 257, "Probe OK,video is mpeg1 and audio is mpeg1,treat it as mpeg2"},
      {"h264.ts", "/m/a.tsx", 258, "Probe OK,It's a h264ts file"},
      {"vc1.ts", "/m/a.trp2", 265, "Probe OK,It's a VC1 TS file"},
      {"audio.ts", "/m/a.ts", 1024, "Probe OK,It's a MPEG AUDIO TS file"},
      {"audio2.ts", "/m/a.ts", 1024, "Probe Begin For Ts Decoder"},  // MPEG-2 audio only, through the hint
      {"audio2.ts", "/m/a.rmvbx", 0, "Probe Begin For Ts Decoder"},  // ...but not through the full chain
      {"avs.ts", "/m/a.ts", 0, "unknow format video:4,audio:1!"},
      {"sd204.ts", "/m/a.ts", 257, "Probe OK,It's a mpeg2ts file"},
  };
  for (const auto &c : cases) {
    // The capture is emptied for each case, so a line left by an earlier file cannot satisfy the
    // check.
    libsdktest::LogCapture::clear();
    const int h = open(c.file);
    ASSERT_GE(h, 0);
    LocalAvPlayer player{};
    player.url = c.url;
    player.url_kind = 256;
    player.file = slot(h);
    player.work = work_.data();
    player.work_size = kWorkSize;
    local_avplayer_probe(&player);
    EXPECT_EQ(player.media_type, c.type) << c.file << " " << c.url;
    EXPECT_TRUE(logged(c.line)) << c.file << " " << c.url;
    // For type 257 the probe also creates the player, so a handle and filled media information
    // must be there.
    if (player.media_type == 257) {
      EXPECT_NE(player.handle, nullptr) << c.file;
      EXPECT_EQ(player.avinfo.push_mode, 3) << c.file;
    }
    local_player_file_close(h);
  }
}

TEST_F(Mpeg2TsProbe, ForeignShortAndDamagedSources) {
  struct Case {
    const char *file;
    int result;
    uint32_t packet_size;
  } cases[] = {{"random.bin", -1, 0}, {"short.ts", -1, 0}, {"garbage_after.ts", 0, 188}, {"sd204.ts", 0, 204}};
  for (const auto &c : cases) {
    const int h = open(c.file);
    EXPECT_EQ(probe(h), c.result) << c.file;
    // The probe leaves its record at the start of the work area, and it is read only after a
    // success. The packet size of 0 in the refused rows is therefore never compared.
    if (c.result == 0) {
      Mpeg2TsProbeRecord record;
      std::memcpy(&record, work_.data(), sizeof record);
      EXPECT_EQ(record.packet_size, c.packet_size) << c.file;
      EXPECT_EQ(record.stream.first_sync_offset, 0u) << c.file;
    }
    local_player_file_close(h);
  }
  EXPECT_TRUE(logged("Probe Failed ,It isn't a MPEG TS file"));
}

// The intact packets at the front are enough for the probe, the create and the picture size. The
// damage shows once the search for the last PTS runs into the garbage.
TEST_F(Mpeg2TsProbe, GarbageAfterTheFirstPacketsStopsTheScansWithTheirLogs) {
  void *handle = create("garbage_after.ts");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(infoOf(handle).video.width, 720);
  ioctl(handle, LOCAL_IOCTL_LAST_PTS);
  EXPECT_TRUE(logged("data size <188"));
}

// Sync bytes alone satisfy the probe, and a regular file is then created without any track. The
// live-stream test uses the same nopsi.ts and expects the opposite: there, a missing picture makes
// the create fail.
TEST_F(Mpeg2TsProbe, NoProgrammeTablesGiveEmptyInformationAndACreate) {
  const int h = open("nopsi.ts");
  ASSERT_EQ(probe(h), 0);
  Mpeg2TsProbeRecord record;
  std::memcpy(&record, work_.data(), sizeof record);
  EXPECT_EQ(record.stream.program_count, 0);
  EXPECT_EQ(record.stream.programs[0].video_type, 0);
  EXPECT_EQ(record.stream.programs[0].audio_type, 0);
  void *handle = local_mpeg2ts_player_create(slot(h), work_.data(), kWorkSize, 0x300);
  ASSERT_NE(handle, nullptr);
  const LocalAvInfo info = infoOf(handle);
  EXPECT_TRUE(logged("all video channel is invalid"));
  EXPECT_EQ(info.video.present, 0);
  EXPECT_EQ(info.audio_num, 0);
  // With no picture the duration is 0, not the provisional 100000 that other files get.
  EXPECT_EQ(info.duration, 0u);
  EXPECT_EQ(info.avg_bitrate, 0u);
  EXPECT_EQ(lengthOf(h), fs::file_size(dir_ / "media/nopsi.ts"));
}

// The media information in ffprobe's lines.
std::string describe(const LocalAvInfo &info) {
  std::ostringstream out;
  // Looked up with at(), so a codec number outside these tables throws and fails the test instead
  // of printing an empty name.
  static const std::map<int, std::string> kVideo{{1, "mpeg1video"}, {2, "mpeg2video"}, {3, "h264"}};
  static const std::map<int, std::string> kAudio{{1, "mp2"}, {3, "mp3"}, {6, "ac3"}};
  if (info.video.present) {
    out << "V " << info.video.pid << " " << kVideo.at(info.video.codec) << " " << info.video.width << " "
        << info.video.height << " " << info.video.reserved[0] << " " << info.video.frame_rate << "\n";
  }
  for (int a = 0; a < info.audio_num; ++a) {
    std::string lang = info.audio[a].lang;
    // The player holds a language name where ffprobe prints a code. Each known code is turned into
    // its name and compared: "English" becomes "eng". A language that matches none of the three is
    // printed as the player gave it.
    for (const char *code : {"eng", "fre", "ger"})
      if (const char *name = BMedia_lang_name(BMedia_lang_code_search(code)); name && lang == name) lang = code;
    out << "A " << info.audio[a].pid << " " << kAudio.at(info.audio[a].codec) << " " << lang << "\n";
  }
  return out.str();
}

TEST_F(Mpeg2TsProbe, MediaInformationEqualsFfprobe) {
  struct Case {
    const char *file;
    const char *reference;  // the fixture ffprobe reads (a 204-byte copy holds the same streams)
  } cases[] = {{"sd.ts", "sd.ts"}, {"hd.ts", "hd.ts"}, {"mpeg1.ts", "mpeg1.ts"}, {"two.ts", "two.ts"},
               {"sd204.ts", "small.ts"}};
  for (const auto &c : cases) {
    void *handle = create(c.file);
    ASSERT_NE(handle, nullptr) << c.file;
    const LocalAvInfo info = infoOf(handle);
    std::string expected;
    // The reference also has a "D" line with the duration, which is left out here because
    // describe() prints none; referenceDuration() reads it instead.
    std::istringstream in(Fixtures::get().reference("info", c.reference));
    for (std::string line; std::getline(in, line);) {
      // MP2 at 48 kHz is MPEG-1 audio in the PMT; ffprobe calls it mp2 as well.
      if (line[0] != 'D') expected += line + "\n";
    }
    EXPECT_EQ(describe(info), expected) << c.file;
    EXPECT_EQ(info.push_mode, 3);
    EXPECT_EQ(info.subt_chnl_sel, -1);
    EXPECT_EQ(info.min_trick_speed, 2);
    EXPECT_STREQ(info.video.codec_name, info.video.codec == 1 ? "MPEG-1" : "MPEG-2") << c.file;
    slottest::closeAllSlots();
  }
}

// Takes the number after the two leading characters, so "D 8000" gives 8000. A reference without
// such a line gives -1.
int referenceDuration(const std::string &name) {
  std::istringstream in(Fixtures::get().reference("info", name));
  for (std::string line; std::getline(in, line);)
    if (line[0] == 'D') return std::stoi(line.substr(2));
  return -1;
}

TEST_F(Mpeg2TsProbe, DurationAfterCreateAndAfterTheLastPts) {
  // A regular picture keeps the provisional duration until the last PTS is asked for.
  void *sd = create("sd.ts");
  ASSERT_NE(sd, nullptr);
  LocalAvInfo info = infoOf(sd);
  EXPECT_EQ(info.duration, 100000u);
  // The average rate is in bytes per second, here the file size over the provisional 100 seconds.
  // The request for the last PTS corrects the duration and leaves this figure, as checked below.
  EXPECT_EQ(info.avg_bitrate, static_cast<uint32_t>(fs::file_size(dir_ / "media/sd.ts") / 100));
  const int32_t last = ioctl(sd, LOCAL_IOCTL_LAST_PTS);
  EXPECT_NE(last, 0);
  info = infoOf(sd);
  EXPECT_NEAR(static_cast<int>(info.duration), referenceDuration("sd.ts"), 40);
  EXPECT_EQ(info.avg_bitrate, static_cast<uint32_t>(fs::file_size(dir_ / "media/sd.ts") / 100)) << "not recomputed";
  slottest::closeAllSlots();

  // A 1,920-wide picture is irregular: its duration comes from the measured byte rate.
  void *hd = create("hd.ts");
  ASSERT_NE(hd, nullptr);
  info = infoOf(hd);
  EXPECT_TRUE(logged("Perhaps unnormal ts file,try to recal"));
  EXPECT_TRUE(logged("bitrate recalculate get bitrate"));
  EXPECT_EQ(info.duration % 1000, 0u);
  // A duration from a byte rate comes in whole seconds, hence the wide tolerance of 2000 ms. Once
  // the last PTS has been read, the same file must be within 40 ms.
  EXPECT_NEAR(static_cast<int>(info.duration), referenceDuration("hd.ts"), 2000);
  ioctl(hd, LOCAL_IOCTL_LAST_PTS);
  EXPECT_NEAR(static_cast<int>(infoOf(hd).duration), referenceDuration("hd.ts"), 40);
  slottest::closeAllSlots();

  // At a low rate the last search window holds many pictures, B-pictures among them: the last
  // stamp is the latest of them, not the window's first.
  void *low = create("low_rate.ts");
  ASSERT_NE(low, nullptr);
  ioctl(low, LOCAL_IOCTL_LAST_PTS);
  EXPECT_NEAR(static_cast<int>(infoOf(low).duration), referenceDuration("low_rate.ts"), 80);
  slottest::closeAllSlots();

  // A PTS wrap inside the file keeps the duration continuous (the wrap rule counts one
  // 45 kHz tick less).
  void *wrap = create("wrap.ts");
  ASSERT_NE(wrap, nullptr);
  ioctl(wrap, LOCAL_IOCTL_LAST_PTS);
  // One millisecond wider than for the other files, since the tick lost at the wrap can move the
  // rounded result by one.
  EXPECT_NEAR(static_cast<int>(infoOf(wrap).duration), referenceDuration("wrap.ts"), 41);
}

TEST_F(Mpeg2TsProbe, NoStampNearTheEndLeavesTheDurationAndWritesZero) {
  void *handle = create("tail_nulls.ts");
  ASSERT_NE(handle, nullptr);
  // The 7 is the value already in the argument. Getting 0 back shows that the player overwrites it
  // even though the search failed.
  EXPECT_EQ(ioctl(handle, LOCAL_IOCTL_LAST_PTS, 7), 0);
  EXPECT_TRUE(logged("get last pts failed"));
  EXPECT_EQ(infoOf(handle).duration, 100000u);
}

// Two video channels make the player skip the measurement of irregular files, so the duration
// stays at the provisional value.
TEST_F(Mpeg2TsProbe, TheFirstProgrammeWithPicturesIsPlayedWithoutTheRateCheck) {
  void *handle = create("two.ts");
  ASSERT_NE(handle, nullptr);
  const LocalAvInfo info = infoOf(handle);
  EXPECT_NE(info.video.pid, 0x100);
  EXPECT_TRUE(logged("video channel is 2,skip check pts"));
  EXPECT_FALSE(logged("Perhaps unnormal ts file"));
  EXPECT_EQ(info.duration, 100000u);
}

TEST_F(Mpeg2TsProbe, AudioTracksThatNeverOccurAreRemovedOnlyInLongFiles) {
  void *handle = create("late_audio.ts");
  ASSERT_NE(handle, nullptr);
  LocalAvInfo info = infoOf(handle);
  EXPECT_EQ(info.audio_num, 1);
  EXPECT_EQ(info.audio[0].codec, 1) << "Layer III stays MPEG-1 audio off MediaTek";
  EXPECT_EQ(info.audio[1].valid, 0);
  // 0x1FFF is the PID of null packets, so the removed entry can no longer match an audio packet.
  // The entry stays in the array; audio_num is what excludes it.
  EXPECT_EQ(info.audio[1].pid, 0x1FFF);
  EXPECT_TRUE(logged("Idx 1 Audio Pid 102 donot have data"));
  slottest::closeAllSlots();

  handle = create("silent_audio.ts");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(infoOf(handle).audio_num, 1) << "a short file keeps its tracks";
}

class Mpeg2TsMediaTek : public PlayerTest {
 protected:
  // Puts a MediaTek chip type into the configuration the fixture starts with. That alone changes
  // the result: late_audio.ts reports codec 1 for the same track in the test above and codec 3
  // here.
  std::string config() const override { return "system-info-soc-type = mt5396\n"; }
};

TEST_F(Mpeg2TsMediaTek, ALayerThreeTrackBecomesMp3) {
  void *handle = create("late_audio.ts");
  ASSERT_NE(handle, nullptr);
  const LocalAvInfo info = infoOf(handle);
  EXPECT_EQ(info.audio[0].codec, 3);
  EXPECT_EQ(info.audio_type, 3);
  EXPECT_STREQ(info.audio[0].codec_name, "MP3");
}

TEST_F(Mpeg2TsProbe, ControlCodes) {
  void *handle = create("sd.ts");
  ASSERT_NE(handle, nullptr);
  // The threshold is 300 packets, so it follows the packet size: 56400 for 188 bytes here and
  // 61200 for 204 bytes at the end of the test.
  EXPECT_EQ(ioctl(handle, LOCAL_IOCTL_BUFFER_THRESHOLD), 56400);
  EXPECT_EQ(ioctl(handle, LOCAL_IOCTL_FIRST_AUDIO_PTS, 9), 0);
  const auto packets = Fixtures::get().videoPackets("sd.ts");
  ASSERT_FALSE(packets.empty());
  // The player reports stamps in 45 kHz ticks, half the 90 kHz PTS, which lets a 33-bit PTS fit in
  // 32 bits: 126000 is returned as 63000. The cast is needed because large values come back as
  // negative int32_t.
  EXPECT_EQ(static_cast<uint32_t>(ioctl(handle, LOCAL_IOCTL_FIRST_VIDEO_PTS)), packets.front().pts / 2);
  EXPECT_EQ(ioctl(handle, LOCAL_IOCTL_WANT_EMPTY_VIDEO, 9), 0);

  struct Step {
    int code;
    int32_t value;
    // A pointer to the member each step should affect, so one loop can check different fields. The
    // steps run in order on one player, and the two reads after the loop see what they leave
    // behind.
    int32_t LocalAvInfo::*field;
    int32_t expected;
  } steps[] = {
      {LOCAL_IOCTL_SET_SUBTITLE_TRACK, -1, &LocalAvInfo::subt_chnl_sel, -1},  // compared unsigned: ignored
      {LOCAL_IOCTL_SET_SUBTITLE_TRACK, 0, &LocalAvInfo::subt_chnl_sel, -1},   // no channel yet
      {LOCAL_IOCTL_SET_AUDIO_TRACK, 99, &LocalAvInfo::aud_chnl_sel, 99},      // stored without a check
  };
  for (const auto &s : steps) {
    EXPECT_EQ(local_mpeg2ts_player_ioctl(handle, s.code, const_cast<int32_t *>(&s.value)), 0);
    EXPECT_EQ(infoOf(handle).*(s.field), s.expected) << s.code << " " << s.value;
  }
  EXPECT_EQ(ioctl(handle, LOCAL_IOCTL_GET_AUDIO_TRACK), 99);
  EXPECT_EQ(ioctl(handle, LOCAL_IOCTL_GET_SUBTITLE_TRACK), -1);

  // A duration of 0 gives a rate of 0 rather than a division by zero. The following 12000 ms shows
  // that the rate is computed again from the file size, over 12 seconds.
  ioctl(handle, LOCAL_IOCTL_SET_DURATION, 0);
  EXPECT_EQ(infoOf(handle).avg_bitrate, 0u);
  ioctl(handle, LOCAL_IOCTL_SET_DURATION, 12000);
  EXPECT_EQ(infoOf(handle).duration, 12000u);
  EXPECT_EQ(infoOf(handle).avg_bitrate, static_cast<uint32_t>(fs::file_size(dir_ / "media/sd.ts") / 12));

  // Both codes are accepted with a null argument and return 0. Each leaves one "Need To Do" line,
  // which is why two are counted.
  for (int code : {0x40002, 0x100007}) {
    EXPECT_EQ(local_mpeg2ts_player_ioctl(handle, code, nullptr), 0);
  }
  EXPECT_EQ(count("[VOD][AVPLAYER][MPEG2TS] Need To Do"), 2u);
  EXPECT_EQ(local_mpeg2ts_player_getinfo(handle, nullptr), -1);
  // A newly created player answers -1 to speed 1. The delivery tests make the same call before
  // they play and do not look at its result.
  EXPECT_EQ(local_mpeg2ts_player_setspeed(handle, 1), -1);
  EXPECT_EQ(local_mpeg2ts_player_reset(handle), 0);
  EXPECT_TRUE(logged("reset call in"));
  slottest::closeAllSlots();

  void *p204 = create("sd204.ts");
  ASSERT_NE(p204, nullptr);
  EXPECT_EQ(ioctl(p204, LOCAL_IOCTL_BUFFER_THRESHOLD), 61200);
}

// An irregular file of a few seconds has its later rate samples reach the end of the file: it
// opens with the rate of the samples that had their second of stamps, a file of about a second
// with the rate of the stamps it has; only a file without two stamps to measure is refused.
TEST_F(Mpeg2TsProbe, AShortIrregularFileOpensWithTheRateItsStampsGive) {
  for (const char *name : {"narrow_4s.ts", "narrow_short.ts", "narrow_1s.ts"}) {
    SCOPED_TRACE(name);
    // All three files must produce the same lines, so the log is emptied to make each one produce
    // them itself.
    libsdktest::LogCapture::clear();
    void *handle = create(name);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(logged("It's 480P ts"));
    EXPECT_TRUE(logged("bitrate recalculate Search To End"));
    EXPECT_TRUE(logged("bitrate recalculate get bitrate"));
    const LocalAvInfo info = infoOf(handle);
    // Whole seconds of the measured rate, so up to a second short of the stamps' span.
    EXPECT_EQ(info.duration % 1000, 0u);
    // Cutting to whole seconds loses between 0 and 1000 ms, so the middle of that range is
    // compared. For a reference of 4000 the limits are 2800 and 4200, which admits 3000 and 4000.
    EXPECT_NEAR(static_cast<int>(info.duration), referenceDuration(name) - 500, 700);
    slottest::closeAllSlots();
  }

  libsdktest::LogCapture::clear();
  // Passes the probe but holds too few stamps to measure a rate, so the refusal comes from the
  // create.
  const int h = open("narrow_picture.ts");
  ASSERT_EQ(probe(h), 0);
  EXPECT_EQ(local_mpeg2ts_player_create(slot(h), work_.data(), kWorkSize, 0x300), nullptr);
  EXPECT_TRUE(logged("bitrate recalculate error"));
  EXPECT_TRUE(logged("Create Mpeg2Ts Player Failed"));
}

TEST_F(Mpeg2TsProbe, ATooSmallWorkAreaIsRefused) {
  const int h = open("sd.ts");
  ASSERT_EQ(probe(h), 0);
  // One megabyte is below what the create needs. The probe has already succeeded with the full
  // area, so the size passed here is the only thing that differs from a normal create.
  EXPECT_EQ(local_mpeg2ts_player_create(slot(h), work_.data(), 1024 * 1024, 0x300), nullptr);
  EXPECT_TRUE(logged("Create Mpeg2Ts Player Failed"));
  EXPECT_EQ(local_mpeg2ts_player_create(slot(h), nullptr, kWorkSize, 0x300), nullptr);
}

TEST_F(Mpeg2TsProbe, InformationOnlyModeFillsTheInformation) {
  void *handle = create("sd.ts", LOCAL_INFO_FLAG_FILE_INFO);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(infoOf(handle).video.width, 720);
  // The handle is valid and its information is filled, but it delivers no blocks.
  EXPECT_EQ(local_mpeg2ts_player_block_getdata(handle), nullptr);
}

TEST_F(Mpeg2TsProbe, NothingIsAllocated) {
  // The fixture and the file slot are obtained before the counter is read, so whatever they
  // allocate stays out of the comparison.
  Fixtures::get().path("sd.ts");
  const int h = open("sd.ts");
  const long before = McMem_getUsedSize();
  ASSERT_EQ(probe(h), 0);
  void *handle = local_mpeg2ts_player_create(slot(h), work_.data(), kWorkSize, 0x300);
  ASSERT_NE(handle, nullptr);
  ioctl(handle, LOCAL_IOCTL_LAST_PTS);
  local_mpeg2ts_player_setspeed(handle, 1);
  // From here the run covers normal play, a seek and trick play both ways, so that each delivery
  // path has been used before the counter is read again.
  for (int i = 0; i < 5; ++i) local_mpeg2ts_player_block_getdata(handle);
  local_mpeg2ts_player_seekto(handle, 5000);
  local_mpeg2ts_player_setspeed(handle, 8);
  local_mpeg2ts_player_iframe_getnext(handle, 7000);
  local_mpeg2ts_player_setspeed(handle, -8);
  local_mpeg2ts_player_iframe_getprev(handle, 3000);
  EXPECT_EQ(McMem_getUsedSize(), before);
}

}  // namespace
