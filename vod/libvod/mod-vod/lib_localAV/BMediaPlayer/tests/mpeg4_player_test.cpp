// The MP4 player's box walk and media information over real file slots: ffmpeg-made MP4, MOV
// and M4A files held against ffprobe, and files whose boxes the test rewrites for the walk's
// edge cases (zero timescales, 64-bit sizes, co64, hint tracks, oversized tables).
#include "mpeg4_test_env.h"

#include <cmath>
#include <functional>
#include <sstream>

namespace {

using namespace mpeg4test;

// Rows build their input files inside the test, so a run needs ffmpeg and ffprobe. Slots that a
// test leaves open are closed by the base's TearDown, which is why several tests return without
// closing their handle.
class Mpeg4PlayerTest : public Mpeg4TestBase {
 protected:
  // The name is relative to the media directory, so ffmpeg() or openBytes() must have written that
  // file before this is called.
  Probe ffprobe(const std::string &name) { return probeStreams(media(name)); }
  std::vector<uint8_t> work_ = std::vector<uint8_t>(kWorkSize);
};

// Position of a rate in the MPEG-4 sampling frequency table, the number an AAC track reports
// instead of hertz: 48000 gives 3, 22050 gives 7. A rate outside the table gives -1, so the
// comparison with the player's value fails rather than passing by chance.
int aacIndex(int rate) {
  const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  for (int i = 0; i < 13; ++i)
    if (rates[i] == rate) return i;
  return -1;
}
// The frame rate code the player is expected to report for ffprobe's rate. The four listed rates
// give their whole number; a faster one that is not listed gives thousandths, so 60 fps becomes
// 6000 and then 60000.
int fpsCode(double fps) {
  // The cast cuts off instead of rounding: 30000/1001 is 29.97002..., which times 100 gives 2997
  // and so meets its case label.
  const int r = static_cast<int>(fps * 100);
  switch (r) {
    case 2997: return 29;
    case 2500: return 25;
    case 3000: return 30;
    case 2400: return 24;
    default: return r > 1000 ? r * 10 : r * 1000;
  }
}

// ffmpeg-made files: the media information is ffprobe's view of them.
TEST_F(Mpeg4PlayerTest, MediaInformationMatchesFfprobe) {
  struct Case {
    const char *name;
    const char *args;
    bool video, audio;
  } cases[] = {
      {"faststart.mp4",
       "-f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i sine=sample_rate=48000:duration=3 -ac 2 "
       "-c:v libx264 -threads 1 -preset ultrafast -c:a aac -movflags +faststart -f mp4",
       true, true},
      {"moovlast.mp4",
       "-f lavfi -i testsrc=size=352x288:rate=30000/1001:duration=3 -f lavfi -i sine=sample_rate=44100:duration=3 "
       "-ac 1 -c:v libx264 -threads 1 -preset ultrafast -bf 2 -c:a aac -f mp4",
       true, true},
      {"part2.mp4",
       "-f lavfi -i testsrc=size=176x144:rate=60:duration=2 -f lavfi -i sine=sample_rate=48000:duration=2 -ac 2 "
       "-c:v mpeg4 -threads 1 -c:a mp2 -b:a 192k -f mp4",
       true, true},
      {"movie.mov",
       "-f lavfi -i testsrc=size=320x240:rate=24:duration=2 -f lavfi -i sine=sample_rate=32000:duration=2 -ac 2 "
       "-c:v libx264 -threads 1 -preset ultrafast -c:a aac -f mov",
       true, true},
      {"tone.m4a", "-f lavfi -i sine=sample_rate=22050:duration=4 -ac 2 -c:a aac -f ipod", false, true},
      {"texted.mp4",
       "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi -i sine=sample_rate=48000:duration=2 "
       "-i SUBS -map 0:v -map 2:s -map 1:a -c:v libx264 -threads 1 -preset ultrafast -c:a aac -c:s mov_text -f mp4",
       true, true},
  };
  // A text track sits between the video and the audio track of texted.mp4.
  const fs::path subs = dir_ / "subs.srt";
  // Written before the loop because ffmpeg reads it as an input when the texted.mp4 row is made.
  spill(subs, "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string args = c.args;
    // The subtitle path is known only at run time, so the row holds the marker SUBS and the quoted
    // path takes its place here. Rows without the marker pass through unchanged.
    if (const size_t at = args.find("SUBS"); at != std::string::npos) args.replace(at, 4, shellQuote(subs.string()));
    const std::string bytes = ffmpeg(c.name, args);
    const Probe p = ffprobe(c.name);
    const int h = openFile(c.name);
    ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    EXPECT_EQ(local_mpeg4_player_probe(slot(h), nullptr, 0), 0);
    void *me = create(h);
    ASSERT_NE(me, nullptr);
    const LocalAvInfo info = infoOf(me);
    EXPECT_EQ(info.push_mode, 4);
    EXPECT_EQ(info.min_trick_speed, 2);
    EXPECT_EQ(info.file_size.low, bytes.size());
    // ffprobe gives seconds and the player milliseconds; the 10 ms of slack allows for rounding
    // between the track and movie clocks.
    EXPECT_NEAR(info.duration, p.duration * 1000, 10.0);
    // The size is not multiplied by 8, so this rate is in bytes per second in spite of the field's
    // name.
    EXPECT_EQ(info.avg_bitrate, static_cast<uint32_t>(bytes.size() / (info.duration / 1000)));
    if (c.video) {
      EXPECT_EQ(info.video.present, 1);
      // 3 stands for H.264 and 6 for MPEG-4 part 2, which part2.mp4 alone carries.
      EXPECT_EQ(info.video_type, p.vcodec == "h264" ? 3 : 6);
      EXPECT_EQ(info.video.codec, info.video_type);
      EXPECT_EQ(info.video.width, p.width);
      EXPECT_EQ(info.video.height, p.height);
      EXPECT_EQ(info.video.frame_rate, fpsCode(p.fps));
      EXPECT_GT(info.video.priv_len, 0);
      // The OR of the two bytes is 0 only when both are 0.
      EXPECT_EQ(info.video.priv[0] | info.video.priv[1], 0);  // a start code first
    } else {
      EXPECT_EQ(info.video.present, 0);
      EXPECT_EQ(info.video_type, 0);
    }
    const LocalAvAudio &a = info.audio[0];
    EXPECT_EQ(info.audio_num, 1);
    EXPECT_EQ(a.valid, 1);
    if (p.acodec == "aac") {
      EXPECT_EQ(info.audio_type, 4);
      // For AAC the field holds the table index, while the MPEG audio branch below expects plain
      // hertz in the same field. Code that reads sample_rate has to look at the audio type first.
      EXPECT_EQ(a.sample_rate, aacIndex(p.rate));
      EXPECT_EQ(a.channels, p.channels);
      EXPECT_EQ(a.profile, 1);  // LC
      EXPECT_GE(a.priv_len, 2);  // the track's own AudioSpecificConfig
      // The top five bits of an AudioSpecificConfig are the audio object type, 2 for LC. The
      // profile checked above is that type less one.
      EXPECT_EQ((a.priv[0] >> 3), 2);
    } else {
      EXPECT_EQ(info.audio_type, 1);  // MPEG audio by object type 0x6B: the entry's own fields
      EXPECT_EQ(a.sample_rate, p.rate);
      EXPECT_EQ(a.channels, p.channels);
      EXPECT_EQ(a.priv_len, 0);
    }
    const LocalMpeg4View v = local_mpeg4_player_view(me);
    EXPECT_GT(v.audio.sample_count, 0u);
    EXPECT_EQ(v.video.sample_count > 0, c.video);
    // Without a video track the video side takes over the audio timescale, so time sums based on
    // it do not meet a zero.
    if (!c.video) { EXPECT_EQ(v.video.timescale, v.audio.timescale); }
    EXPECT_EQ(v.network, 0);
    local_mpeg4_player_destroy(me);
    local_player_file_close(h);
  }
}

TEST_F(Mpeg4PlayerTest, UniformSizeTrackAndStartPosition) {
  // MP2 at 48 kHz and 192 kbit/s: constant 576-byte frames, one stsz sample_size, no entries.
  ffmpeg("mp2.mp4", "-f lavfi -i sine=sample_rate=48000:duration=2 -ac 2 -c:a mp2 -b:a 192k -f mp4");
  const int h = openFile("mp2.mp4");
  void *me = create(h);
  ASSERT_NE(me, nullptr) << libsdktest::LogCapture::all();
  const LocalMpeg4View v = local_mpeg4_player_view(me);
  // An MP2 frame holds 1,152 samples, 24 ms at 48 kHz; 192 kbit/s is 24,000 bytes a second, hence
  // 576 bytes a frame.
  EXPECT_EQ(v.audio.uniform_size, 576u);
  // Two seconds of 24 ms frames are about 83, so 80 leaves room for encoder differences at the
  // ends.
  EXPECT_GT(v.audio.sample_count, 80u);
  EXPECT_TRUE(logged("Only Audio channel exist"));
  // Create must leave the slot itself at the first sample, not merely report the offset, since
  // reading goes on from there.
  EXPECT_EQ(slottest::SlotTest::positionOf(h), v.start_position);
  // The file starts at the first audio sample: an MPEG audio sync word.
  const std::string bytes = slurp(media("mp2.mp4"));
  EXPECT_EQ(static_cast<uint8_t>(bytes[v.start_position]), 0xFF);
  EXPECT_EQ(infoOf(me).audio_type, 1);
}

TEST_F(Mpeg4PlayerTest, BothTracksStartAtTheEarlierSampleAndTellTheReadSize) {
  const std::string bytes = avFile("av.mp4");
  const int h = openFile("av.mp4");
  void *me = create(h);
  ASSERT_NE(me, nullptr);
  const LocalMpeg4View v = local_mpeg4_player_view(me);
  EXPECT_EQ(v.separated, 0);
  EXPECT_EQ(v.key_frames > 0, true);
  // One frame at 25 fps lasts a twenty-fifth of the timescale: with 12,800 ticks a second the
  // first delta is 512.
  EXPECT_EQ(v.first_video_delta * 25, static_cast<uint32_t>(v.video.timescale));
  EXPECT_EQ(slottest::SlotTest::positionOf(h), v.start_position);
  int32_t size = 0;
  local_mpeg4_player_ioctl(me, LOCAL_IOCTL_BUFFER_THRESHOLD, &size);
  EXPECT_EQ(static_cast<uint32_t>(size), v.next_read_size);
  EXPECT_GT(size, 0);
  // The first video sample is length-prefixed H.264 of that size.
  if (logged("Seek To Vid Start")) {
    // Which track starts first depends on how ffmpeg interleaves them, so this runs only when the
    // log names video. A sample may hold several NAL units, so the first one and its 4-byte length
    // need only fit within the sample size.
    EXPECT_EQ(rd32(bytes, v.start_position) + 4 <= static_cast<uint32_t>(size), true);
  }
  // Starts at 7 so that the 0 below shows the ioctl wrote an answer.
  int32_t end = 7;
  local_mpeg4_player_ioctl(me, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &end);
  EXPECT_EQ(end, 0);
  // The extra-data block carries the codec header as a video block.
  LocalAvBlock *x = local_mpeg4_player_get_extra_data(me);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->kind, 1);
  const LocalAvInfo info = infoOf(me);
  EXPECT_EQ(x->length, static_cast<uint32_t>(info.video.priv_len));
  EXPECT_EQ(std::memcmp(x->data, info.video.priv, x->length), 0);
  // Byte 4 follows the four-byte start code, and its low five bits are the NAL unit type; 7 is a
  // sequence parameter set.
  EXPECT_EQ(x->data[4] & 0x1F, 7);  // the SPS leads
}

// Files rewritten box by box; each row says whether play-mode create succeeds and what it
// must show.
TEST_F(Mpeg4PlayerTest, WalkEdgeCases) {
  const std::string base = avFile("base.mp4");
  const std::string m4a = ffmpeg("base.m4a", "-f lavfi -i sine=sample_rate=48000:duration=3 -ac 2 -c:a aac -f ipod");
  // One rewritten file: make builds its bytes when the loop reaches the row, line is a log text
  // that must appear, and check may be null and runs only if a player was created.
  struct Case {
    const char *name;
    std::function<std::string()> make;
    bool created;
    const char *line;
    std::function<void(void *)> check;
  };
  // Parses the file, lets fn change the tree and writes it back with box sizes computed anew.
  // Chunk offsets are not adjusted. That is fine for changes inside moov, because base.mp4 has
  // moov behind mdat and a longer moov moves no sample; a file with moov in front would need
  // shiftOffsets.
  auto edit = [](const std::string &bytes, const std::function<void(std::vector<Box> &)> &fn) {
    std::vector<Box> top = parse(bytes, 0, bytes.size());
    fn(top);
    return write(top);
  };
  // Overwrites two bytes in place, so no box size changes. 11 90 reads as object type 2, frequency
  // index 3, two channels. 17 90 turns the index into 15, and 29 90 turns the object type into 5,
  // which is profile 4.
  auto ascEdit = [&](const std::string &bytes, uint8_t b0, uint8_t b1) {
    // 48 kHz stereo LC starts its AudioSpecificConfig with 11 90.
    std::string out = bytes;
    const size_t pos = out.find(std::string("\x11\x90", 2), out.find("esds"));
    EXPECT_NE(pos, std::string::npos);
    if (pos == std::string::npos) return out;
    out[pos] = static_cast<char>(b0), out[pos + 1] = static_cast<char>(b1);
    return out;
  };
  // The payload starts after the box header, so in a version 0 mvhd or mdhd the version word and
  // two 32-bit times put the timescale at offset 12 in both.
  auto setTimescale = [](Box &b) { wr32(b.payload, 12, 0); };
  const std::vector<Case> cases = {
      {"nomoov.mp4",
       [&] {
         std::vector<Box> top = parse(base, 0, base.size());
         top.erase(std::remove_if(top.begin(), top.end(), [](const Box &b) { return b.type == "moov"; }), top.end());
         return write(top);
       },
       false, "Not Valid AV Info Found ,Error Exit", nullptr},
      {"mvhd0.mp4", [&] { return edit(base, [&](auto &top) { setTimescale(*find(find(top, "moov")->kids, "mvhd")); }); },
       false, "mvhd timescale 0", nullptr},
      {"mdhd0.mp4",
       [&] { return edit(base, [&](auto &top) { setTimescale(*at(*trakOf(top, "soun"), "mdia/mdhd")); }); }, false,
       "mdhd timescale 0", nullptr},
      {"index15.mp4", [&] { return ascEdit(base, 0x17, 0x90); }, false, "not supported FrequencyIndex", nullptr},
      {"he.mp4", [&] { return ascEdit(base, 0x29, 0x90); }, true, "not supported profile 4 adjust to 1",
       [](void *me) { EXPECT_EQ(infoOf(me).audio[0].profile, 1); }},
      {"mdat64.mp4",
       [&] {
         // ftyp, an mdat with a 64-bit size, then moov, its chunk offsets moved by the 8 bytes.
         std::vector<Box> top = parse(base, 0, base.size());
         shiftOffsets(top, 8);
         Box *mdat = find(top, "mdat");
         // A 32-bit size of 1 says the real size follows the type as 64 bits. That size counts the
         // 16 header bytes, so 1,000 bytes of payload give 1016. It is put together by hand
         // because write() makes only 8-byte headers.
         return write(*find(top, "ftyp")) + be(1, 4) + "mdat" + be(mdat->payload.size() + 16, 8) + mdat->payload +
                write(*find(top, "moov"));
       },
       true, "Seek To", [](void *me) { EXPECT_EQ(infoOf(me).video_type, 3); }},
      {"co64.mp4",
       [&] {
         return edit(base, [](auto &top) { toCo64(top); });
       },
       true, "Stco Begin", [&](void *me) {
         const LocalMpeg4View v = local_mpeg4_player_view(me);
         EXPECT_EQ(v.co64, 1);
         // These offsets fit in 32 bits, so the upper half of each co64 entry is 0; a reader that
         // took that half would start at 0.
         EXPECT_GT(v.start_position, 0u);
         EXPECT_LT(v.start_position, base.find("moov"));
       }},
      {"hint.mp4",
       [&] {
         return edit(base, [](auto &top) {
           Box hint = *trakOf(top, "soun");
           // The handler type follows the version word and one reserved word, hence offset 8. The
           // copy keeps its sound tables, so the handler is what sets it apart from the real audio
           // track.
           at(hint, "mdia/hdlr")->payload.replace(8, 4, "hint");
           auto &kids = find(top, "moov")->kids;
           // Goes in behind moov's first child, ahead of the real tracks, so the walk meets the
           // hint track before them.
           kids.insert(kids.begin() + 1, hint);
         });
       },
       true, "Seek To", [](void *me) {
         EXPECT_EQ(infoOf(me).audio_type, 4);
         EXPECT_EQ(infoOf(me).video_type, 3);
       }},
      {"badvideo_first.mp4",
       [&] {
         // Offset 12 skips the version word, the entry count and the first entry's size, and lands
         // on that entry's codec type. Here the video track comes before the audio; the next row
         // makes the same change with video last and still gets a player.
         return edit(base, [](auto &top) { at(*trakOf(top, "vide"), "mdia/minf/stbl/stsd")->payload.replace(12, 4, "zzzz"); });
       },
       false, "Not Valid AV Info Found", nullptr},
      {"badvideo_last.mp4",
       [&] {
         return edit(base, [](auto &top) {
           auto &kids = find(top, "moov")->kids;
           // Copied by value, since the erase below shifts the elements and would leave a pointer
           // from trakOf aimed at another box.
           Box video = *trakOf(top, "vide");
           at(video, "mdia/minf/stbl/stsd")->payload.replace(12, 4, "zzzz");
           kids.erase(std::find_if(kids.begin(), kids.end(), [](Box &b) { return b.type == "trak" && handlerOf(b) == "vide"; }));
           kids.push_back(video);
         });
       },
       true, "Only Audio channel exist", [](void *me) { EXPECT_EQ(infoOf(me).video.present, 0); }},
      {"nostts.mp4",
       [&] {
         return edit(base, [](auto &top) {
           auto &stbl = at(*trakOf(top, "vide"), "mdia/minf/stbl")->kids;
           stbl.erase(std::find_if(stbl.begin(), stbl.end(), [](Box &b) { return b.type == "stts"; }));
         });
       },
       false, "stts chunk find error", nullptr},
      {"bigstss.mp4",
       [&] {
         return edit(base, [](auto &top) {
           Box *stss = at(*trakOf(top, "vide"), "mdia/minf/stbl/stss");
           // The box head, version and count take 16 bytes, so 24,572 four-byte entries fill
           // 0x18000 bytes exactly; this n is 24,573, one entry too many.
           const uint32_t n = (0x18000 - 16) / 4 + 1;
           stss->payload = be(0, 4) + be(n, 4);
           for (uint32_t i = 1; i <= n; ++i) stss->payload += be(i, 4);
         });
       },
       false, "Not Enough Buffer to keep keyframe buffer", nullptr},
      {"bigstsc.mp4",
       [&] {
         return edit(base, [](auto &top) {
           Box *stsc = at(*trakOf(top, "soun"), "mdia/minf/stbl/stsc");
           // The same sum with 12-byte entries: 43,689 fit within 0x80000 bytes together with the
           // 16 in front, and n is 43,690.
           const uint32_t n = (0x80000 - 16) / 12 + 1;
           stsc->payload = be(0, 4) + be(n, 4);
           for (uint32_t i = 1; i <= n; ++i) stsc->payload += be(i, 4) + be(1, 4) + be(1, 4);
         });
       },
       false, "we need store this table ,for error out", nullptr},
      {"audio_only.m4a", [&] { return m4a; }, true, "Only Audio channel exist", [](void *me) {
         const LocalMpeg4View v = local_mpeg4_player_view(me);
         EXPECT_EQ(v.video.timescale, v.audio.timescale);
         EXPECT_EQ(v.audio.timescale, 48000);
         EXPECT_EQ(infoOf(me).video.present, 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a log line left by an earlier row could satisfy the checks of this one.
    libsdktest::LogCapture::clear();
    const int h = openBytes(c.name, c.make());
    ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    // The probe accepts each row, even the one without moov; turning a damaged file down is left
    // to create.
    EXPECT_EQ(local_mpeg4_player_probe(slot(h), nullptr, 0), 0);
    void *me = create(h);
    EXPECT_EQ(me != nullptr, c.created);
    EXPECT_TRUE(logged(c.line)) << libsdktest::LogCapture::all().substr(0, 4000);
    if (!c.created) { EXPECT_TRUE(logged("player create failed")); }
    if (me && c.check) c.check(me);
    local_player_file_close(h);
  }
}

TEST_F(Mpeg4PlayerTest, InfoModeReadsNoTables) {
  const std::string base = avFile("base.mp4");
  // Every sample count 0: a file play mode refuses, info mode still describes.
  std::vector<Box> top = parse(base, 0, base.size());
  for (Box &t : find(top, "moov")->kids)
    if (t.type == "trak") {
      Box *stsz = at(t, "mdia/minf/stbl/stsz");
      // Version word, uniform size 0 and sample count 0: the shorter payload drops the size
      // entries as well, so table and count agree.
      stsz->payload = be(0, 4) + be(0, 4) + be(0, 4);
    }
  const std::string empty = write(top);
  for (const auto &[name, bytes] : {std::pair<std::string, std::string>{"full.mp4", base}, {"empty.mp4", empty}}) {
    SCOPED_TRACE(name);
    const int h = openBytes(name, bytes);
    void *me = create(h, LOCAL_INFO_FLAG_FILE_INFO);
    ASSERT_NE(me, nullptr);
    const LocalAvInfo info = infoOf(me);
    // In info mode the audio count stays 0 although the audio type and codec name below are filled
    // in, so the count cannot tell whether the file has sound.
    EXPECT_EQ(info.audio_num, 0);
    EXPECT_EQ(info.video.frame_rate, 0);
    EXPECT_EQ(info.video_type, 3);
    EXPECT_EQ(info.audio_type, 4);
    EXPECT_GT(info.duration, 2900u);
    EXPECT_STRNE(info.audio[0].codec_name, "");
    // No chunk count shows that the sample tables were left unread, which is why empty.mp4 passes
    // here.
    EXPECT_EQ(local_mpeg4_player_view(me).audio.chunk_count, 0u);
    local_player_file_close(h);
  }
  const int h = openBytes("empty2.mp4", empty);
  // The same bytes without the info flag: play mode needs samples and refuses the file.
  EXPECT_EQ(create(h), nullptr);
  EXPECT_TRUE(logged("Not Valid AV Info Found ,Error Exit"));
}

TEST_F(Mpeg4PlayerTest, ProbeAndShortInputs) {
  // No row yields a player, so only the probe's answer differs. A whole mdat after ftyp is enough
  // for 0, while ftyp alone, or an mdat claiming 1,000 bytes in a 32-byte file, gives -1.
  struct Case {
    const char *name;
    std::string bytes;
    int probe;
  } cases[] = {
      {"empty.mp4", "", -1},
      {"ftyp_only.mp4", be(16, 4) + "ftypisom" + be(0, 4), -1},
      {"ftyp_mdat.mp4", be(16, 4) + "ftypisom" + be(0, 4) + be(16, 4) + "mdat" + std::string(8, '\1'), 0},
      {"past_end.mp4", be(16, 4) + "ftypisom" + be(0, 4) + be(1000, 4) + "mdat" + std::string(8, '\1'), -1},
      {"riff.wav", "RIFF" + be(100, 4) + "WAVEfmt " + std::string(40, '\0'), -1},
      // The probe counts the type; the walk ends at a size below the header.
      {"tiny_box.mp4", be(16, 4) + "ftypisom" + be(0, 4) + be(3, 4) + "moov" + std::string(40, '\0'), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int h = openBytes(c.name, c.bytes);
    ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    EXPECT_EQ(local_mpeg4_player_probe(slot(h), nullptr, 0), c.probe);
    EXPECT_EQ(create(h), nullptr);
    local_player_file_close(h);
  }
  EXPECT_EQ(local_mpeg4_player_getinfo(nullptr, nullptr), -1);
  EXPECT_EQ(local_mpeg4_player_get_extra_data(nullptr), nullptr);
}

}  // namespace

namespace {

// On the platform whose decoder wants a recovery point, the H.264 codec header ends with the
// nine bytes of a recovery-point SEI, in the media information and the extra-data block.
class Mpeg4PlayerBroadcomTest : public Mpeg4PlayerTest {
 protected:
  // The SoC type is the only thing changed from the parent fixture; the input file is the same
  // kind as in the tests above.
  std::string config() const override { return "system-info-soc-type = BCM7405\n"; }
};

TEST_F(Mpeg4PlayerBroadcomTest, AvcHeaderEndsWithTheRecoveryPointSei) {
  avFile("av.mp4");
  const int h = openFile("av.mp4");
  void *me = create(h);
  ASSERT_NE(me, nullptr);
  const LocalAvInfo info = infoOf(me);
  const uint8_t sei[9] = {0, 0, 0, 1, 0x06, 0x06, 0x01, 0xC4, 0x80};
  // Must hold before the next line subtracts 9 from the length, or the comparison would read in
  // front of the header. Strictly greater also means that something precedes the SEI.
  ASSERT_GT(info.video.priv_len, 9);
  EXPECT_EQ(std::memcmp(info.video.priv + info.video.priv_len - 9, sei, 9), 0);
  EXPECT_TRUE(logged("For BRCM ADD RAI Sequence"));
  LocalAvBlock *x = local_mpeg4_player_get_extra_data(me);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->length, static_cast<uint32_t>(info.video.priv_len));
}

}  // namespace
