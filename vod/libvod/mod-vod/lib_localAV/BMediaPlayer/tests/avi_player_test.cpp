// The AVI player's probe, create and media information, held against ffprobe on ffmpeg's
// files, and the header scan's edge cases on files rewritten from them.
#include "avi_test_env.h"

namespace avitest {
namespace {

class AviPlayerTest : public AviTestBase {};

TEST_F(AviPlayerTest, ProbeTakesRiffFormAviAndRefusesWaveAndOtherFiles) {
  const std::string riff = std::string("RIFF\x10\0\0\0", 8);
  struct Case {
    const char *name;
    std::string bytes;
    int result;
  } cases[] = {
      {"avi_anything", riff + "AVI " + std::string(64, '\x5A'), 0},
      {"wave", riff + "WAVEfmt " + std::string(32, '\0'), -1},
      // A chunk before the form type is stepped over by its size.
      {"chunk_before_form", riff + "JUNK" + std::string("\x0C\0\0\0", 4) + "JUNKAVI " + std::string(8, '\0'), 0},
      {"not_riff", std::string("RIFX\x10\0\0\0AVI ", 12) + std::string(16, '\0'), -1},
      {"short", std::string("RIF", 3), -1},
  };
  for (const Case &c : cases) {
    const int h = openBytes(c.name, c.bytes);
    EXPECT_EQ(local_opendml_player_probe(slot(h), nullptr, 0), c.result) << c.name;
  }
}

// ffprobe's duration of the file's video stream (s).
double videoDuration(const fs::path &file) {
  int status = 0;
  const std::string out = runCommand(shellQuote(ffprobePath()) +
                                         " -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 " +
                                         shellQuote(file.string()),
                                     &status);
  EXPECT_EQ(status, 0) << out;
  return std::atof(out.c_str());
}

// Each ffmpeg-made file's media information equals what ffprobe reads from it.
TEST_F(AviPlayerTest, MediaInformationEqualsFfprobeForEachCodecPair) {
  struct Case {
    const char *name, *codecs;
    int video, audio;
  } cases[] = {
      {"mpeg4_mp3.avi", "-c:v mpeg4 -threads 1 -vtag XVID -bf 0 -c:a libmp3lame", 6, 3},
      {"msmpeg4_mp2.avi", "-c:v msmpeg4v3 -c:a mp2", 7, 2},
      {"mjpeg_pcm.avi", "-c:v mjpeg -threads 1 -c:a pcm_s16le", 19, 10},
      {"h264_aac.avi", "-c:v libx264 -threads 1 -preset ultrafast -bf 0 -c:a aac", 3, 4},
      {"mpeg4_ac3.avi", "-c:v mpeg4 -threads 1 -bf 0 -c:a ac3", 6, 6},
      // No row names MPEG-2 video: its code is the undefined one.
      {"mpeg2_mp2.avi", "-c:v mpeg2video -threads 1 -c:a mp2", 21, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    avi(c.name, c.codecs);
    const Probe p = probeStreams(media(c.name));
    void *me = createFile(c.name);
    ASSERT_NE(me, nullptr);
    const LocalAvInfo info = infoOf(me);
    EXPECT_EQ(info.video.codec, c.video);
    EXPECT_EQ(info.video_type, c.video);
    EXPECT_EQ(info.video.present, 1);
    EXPECT_EQ(info.video.width, p.width);
    EXPECT_EQ(info.video.height, p.height);
    EXPECT_EQ(p.fps, 25.0);
    EXPECT_EQ(info.video.frame_rate, 25);
    EXPECT_EQ(info.push_mode, 4);
    EXPECT_EQ(info.audio_num, 1);
    EXPECT_EQ(info.audio_type, c.audio);
    EXPECT_EQ(info.audio[0].codec, c.audio);
    EXPECT_EQ(info.audio[0].channels, p.channels);
    if (c.audio == 4) EXPECT_EQ(BMedia_aac_index_to_rate(info.audio[0].sample_rate), p.rate);
    else EXPECT_EQ(info.audio[0].sample_rate, p.rate);
    if (c.audio == 10) { EXPECT_EQ(info.audio[0].bits_per_sample, 16); }
    // The total time is the video stream's: its frames at 25 per second.
    EXPECT_NEAR(static_cast<double>(info.duration), avPackets(media(c.name)).video.size() * 40.0, 40.0);
    // ffprobe's format duration runs to the end of the longer audio; the total time is the
    // video stream's duration as ffprobe reads it.
    EXPECT_NEAR(static_cast<double>(info.duration), videoDuration(media(c.name)) * 1000.0, 40.0);
    EXPECT_EQ(info.min_trick_speed, 2);
    EXPECT_EQ(u64(info.file_size), fs::file_size(media(c.name)));
    EXPECT_GT(player(me).idx1_entries, 0u);
    EXPECT_EQ(player(me).read_position, player(me).movi[0].start);
    closeAllSlots();
  }
}

// The offset of a chunk code in a file's bytes (its first occurrence).
size_t chunkAt(const std::string &s, const std::string &code) { return s.find(code); }

TEST_F(AviPlayerTest, HeaderScanEdgeCases) {
  const std::string base = avi("base.avi", "-c:v mpeg4 -threads 1 -bf 0 -c:a libmp3lame", 2);
  // The stream headers: "strh", its size, then the stream kind.
  const size_t avih = chunkAt(base, "avih"), strh = chunkAt(base, "vids") - 8;
  const size_t auds = chunkAt(base, "auds") - 8;
  const size_t astrf = base.find("strf", auds);
  ASSERT_NE(avih, std::string::npos);
  ASSERT_NE(auds, std::string::npos);
  {
    SCOPED_TRACE("JUNK first after offset 24");
    std::string s = base;
    // The "avih" chunk (8 + 56 bytes) turned into a JUNK chunk followed by the "hdrl" rest: the
    // scan passes it and still finds the streams.
    s.replace(avih, 4, "JUNK");
    void *me = createBytes("junk_first.avi", s);
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(infoOf(me).video.codec, 6);
    EXPECT_EQ(infoOf(me).audio[0].codec, 3);
    // Without the main header there is no has-index flag: "idx1" is not read.
    EXPECT_EQ(player(me).idx1_entries, 0u);
  }
  {
    SCOPED_TRACE("no has-index flag");
    const std::string s = rewrite("base.avi", "noflag.avi", "plain --no-index-flag");
    void *me = createBytes("noflag2.avi", s);
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(player(me).idx1_entries, 0u);
    EXPECT_EQ(player(me).movi_count, 1u);
    EXPECT_EQ(infoOf(me).video.codec, 6);
  }
  {
    SCOPED_TRACE("a movi LIST size past the RIFF's end");
    // The list ends where the RIFF does: the "idx1" behind it is read as the index, never
    // taken as media.
    const size_t movi = chunkAt(base, "movi");
    ASSERT_NE(movi, std::string::npos);
    const uint32_t size = get32(base, movi - 4);
    std::string s = base;
    put32(s, movi - 4, 0xFFFFFFFFu);
    void *me = createBytes("movi_size.avi", s);
    ASSERT_NE(me, nullptr);
    ASSERT_EQ(player(me).movi_count, 1u);
    EXPECT_EQ(player(me).movi[0].end, movi + size);
    EXPECT_EQ(s.compare(movi + size, 4, "idx1"), 0);
    EXPECT_GT(player(me).idx1_entries, 0u);
    closeAllSlots();
  }
  {
    SCOPED_TRACE("unknown wFormatTag on the first audio stream");
    std::string s = base;
    s[astrf + 8] = 0x02, s[astrf + 9] = 0x00;
    void *me = createBytes("adpcm.avi", s);
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(infoOf(me).audio[0].codec, 0);
    EXPECT_EQ(infoOf(me).audio[0].valid, 1);
  }
  struct Rate {
    uint32_t rate, scale;
    int code;
  } rates[] = {{30000, 1001, 29}, {25, 1, 25}, {15, 1, 15000}};
  for (const Rate &r : rates) {
    SCOPED_TRACE(r.rate);
    std::string s = base;
    put32(s, strh + 8 + 20, r.scale);
    put32(s, strh + 8 + 24, r.rate);
    void *me = createBytes("rate.avi", s);
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(infoOf(me).video.frame_rate, r.code);
    const uint32_t frames = get32(s, avih + 8 + 16);
    EXPECT_EQ(infoOf(me).duration, static_cast<uint32_t>(uint64_t{r.scale} * 1000 * frames / r.rate));
    closeAllSlots();
  }
  for (const uint32_t bad : {0u, 1u}) {
    SCOPED_TRACE("video rate or scale 0");
    std::string s = base;
    put32(s, strh + 8 + (bad ? 24 : 20), 0);
    EXPECT_EQ(createBytes("zero_rate.avi", s), nullptr);
    closeAllSlots();
  }
  {
    SCOPED_TRACE("info mode");
    void *me = createBytes("info.avi", base, LOCAL_INFO_FLAG_FILE_INFO);
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(player(me).idx1_entries, 0u);
    EXPECT_EQ(infoOf(me).video.codec, 6);
    EXPECT_EQ(infoOf(me).audio[0].codec, 3);
    EXPECT_GT(infoOf(me).duration, 1900u);
    EXPECT_EQ(local_opendml_player_block_getdata(me), nullptr);
  }
}

TEST_F(AviPlayerTest, AnIdx1OfOneMebibyteIsWindowedAndAShortOneFailsCreate) {
  std::string s = avi("big.avi", "-c:v mpeg4 -threads 1 -bf 0 -c:a libmp3lame", 2);
  const size_t idx1 = s.rfind("idx1");
  const uint32_t size = get32(s, idx1 + 4);
  ASSERT_EQ(idx1 + 8 + size, s.size());
  // Padded with entries of a stream the player does not know to exactly 1 MiB.
  std::string pad;
  while (size + pad.size() < 0x100000) pad += std::string("02wb\0\0\0\0\0\0\0\0\0\0\0\0", 16);
  std::string big = s + pad;
  put32(big, idx1 + 4, 0x100000);
  put32(big, 4, static_cast<uint32_t>(big.size() - 8));
  void *me = createBytes("big_idx1.avi", big);
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(player(me).window_capacity, 65536u);
  EXPECT_EQ(player(me).idx1_entries, 65536u);
  EXPECT_EQ(player(me).window_number, 0);
  // An "idx1" whose entries are cut by the end of the file.
  std::string cut = s.substr(0, s.size() - 20);
  EXPECT_EQ(createBytes("cut_idx1.avi", cut), nullptr);
}

TEST_F(AviPlayerTest, CreateRefusesMemoryTooSmallAndBrokenHeaders) {
  const std::string base = avi("m.avi", "-c:v mpeg4 -threads 1 -bf 0 -c:a libmp3lame", 1);
  const int h = openBytes("m2.avi", base);
  EXPECT_EQ(create(h, 0, 512 * 1024), nullptr);
  EXPECT_NE(create(h, LOCAL_INFO_FLAG_FILE_INFO, 512 * 1024), nullptr);
  // A "strh" chunk claiming more than the chunk buffer holds.
  std::string big = base;
  put32(big, chunkAt(big, "strh") + 4, 0x20000);
  EXPECT_EQ(createBytes("big_strh.avi", big), nullptr);
}

// A super index with more entries than its buffer holds fails create, for either stream.
TEST_F(AviPlayerTest, ASuperIndexOfMoreThanAThousandEntriesFailsCreate) {
  avi("s.avi", "-c:v mpeg4 -threads 1 -bf 0 -c:a libmp3lame", 2);
  const std::string odml = rewrite("s.avi", "s_odml.avi", "odml --per 10");
  ASSERT_NE(createBytes("s_ok.avi", odml), nullptr);
  const size_t video = odml.find("indx"), audio = odml.find("indx", video + 4);
  ASSERT_NE(audio, std::string::npos);
  for (const size_t at : {video, audio}) {
    SCOPED_TRACE(at == video ? "video" : "audio");
    for (const uint32_t entries : {1000u, 1001u}) {
      std::string s = odml;
      put32(s, at + 8 + 4, entries);  // nEntriesInUse
      void *me = createBytes("s_many.avi", s);
      if (entries > localavi::kMaxSuperEntries) {
        EXPECT_EQ(me, nullptr);
      } else {
        // Only the entries the chunk holds are taken.
        ASSERT_NE(me, nullptr);
        const localavi::AviSuperIndex &x = at == video ? player(me).video_super : player(me).audio_super;
        EXPECT_EQ(x.entries_in_use, (get32(odml, at + 4) - 24) / 16);
      }
      closeAllSlots();
    }
  }
}

// An OpenDML file of audio alone takes its total time from the audio stream's rate and plays
// its chunks; with no video super index every search fails.
TEST_F(AviPlayerTest, AnOpenDmlFileWithoutVideoIsTimedByItsAudio) {
  ffmpeg("a.avi", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -c:a libmp3lame -f avi");
  rewrite("a.avi", "a_odml.avi", "odml --per 10");
  const Probe p = probeStreams(media("a_odml.avi"));
  void *me = createFile("a_odml.avi");
  ASSERT_NE(me, nullptr);
  ASSERT_EQ(player(me).odml, 1);
  const LocalAvInfo info = infoOf(me);
  EXPECT_EQ(info.video.present, 0);
  EXPECT_EQ(info.audio[0].codec, 3);
  EXPECT_NEAR(static_cast<double>(info.duration), p.duration * 1000.0, 40.0);
  start(me);
  const std::vector<Got> all = playAll(me);
  EXPECT_EQ(concat(all), concat(avPackets(media("a.avi")).audio));
  EXPECT_EQ(local_opendml_player_seekto(me, 1000), -1);
  EXPECT_EQ(local_opendml_player_iframe_getnext(me, 1000), nullptr);
  EXPECT_EQ(local_opendml_player_iframe_getprev(me, 2000), nullptr);
}

TEST_F(AviPlayerTest, IoctlAnswersBufferSizeAndEndFlag) {
  avi("io.avi", "-c:v mpeg4 -threads 1 -bf 0 -c:a libmp3lame", 1);
  void *me = createFile("io.avi");
  ASSERT_NE(me, nullptr);
  int32_t v = -1;
  EXPECT_EQ(local_opendml_player_ioctl(me, LOCAL_IOCTL_BUFFER_THRESHOLD, &v), 0);
  EXPECT_EQ(v, static_cast<int32_t>(player(me).video_header.suggested_buffer_size));
  EXPECT_EQ(local_opendml_player_ioctl(me, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(local_opendml_player_ioctl(me, LOCAL_IOCTL_SET_AUDIO_TRACK, &v), 0);
  EXPECT_EQ(local_opendml_player_getinfo(me, nullptr), -1);
}

}  // namespace
}  // namespace avitest

namespace avitest {
namespace {

// The WMV3 sequence header behind the video format and the HiSilicon profile tag behind it
// stay within the media information's codec data field; a longer header is not kept.
class AviCodecDataTest : public AviPlayerTest, public ::testing::WithParamInterface<const char *> {
 protected:
  std::string config() const override { return std::string("system-info-soc-type = ") + GetParam() + "\n"; }
};

TEST_P(AviCodecDataTest, WmvCodecDataAndTheProfileTagStayWithinTheField) {
  avi("c.avi", "-c:v mpeg4 -threads 1 -bf 0 -c:a libmp3lame", 1);
  const bool hisi = std::string(GetParam()).rfind("HISI", 0) == 0;
  const uint32_t field = sizeof(LocalAvVideo::priv);
  // The room left for the header: the whole field, less the tag and the gap before it.
  const uint32_t room = hisi ? field - 20 : field;
  struct Case {
    const char *tag;
    uint32_t extra;
    int code;
  } cases[] = {{"WMV3", 100, 9}, {"wmv3", room, 9}, {"WMV3", room + 1, 9}, {"WVC1", 0, 8}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.extra));
    rewrite("c.avi", "c_wmv.avi", std::string("plain --video-tag ") + c.tag + " --video-extra " + std::to_string(c.extra));
    void *me = createFile("c_wmv.avi");
    ASSERT_NE(me, nullptr);
    const LocalAvVideo &v = infoOf(me).video;
    EXPECT_EQ(v.codec, c.code);
    const uint32_t kept = c.code == 9 && c.extra <= room ? c.extra : 0;
    EXPECT_EQ(v.priv_len, static_cast<int32_t>(kept));
    for (uint32_t i = 0; i < kept; ++i) ASSERT_EQ(v.priv[i], static_cast<uint8_t>(i & 0xFF)) << i;
    std::string tag(reinterpret_cast<const char *>(v.priv) + kept, field - kept);
    std::string want(field - kept, '\0');
    if (hisi) want.replace(10, 10, c.code == 9 ? std::string("MP\0\x09\x05", 5) + std::string(5, '\0')
                                               : std::string("AP\0\x08\x08", 5) + std::string(5, '\0'));
    EXPECT_EQ(tag, want);
    closeAllSlots();
  }
}

INSTANTIATE_TEST_SUITE_P(Platforms, AviCodecDataTest, ::testing::Values("BCM7405", "HISI3716"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
}  // namespace avitest
