// The FLV player's probe, create and key-frame index over real file slots: ffmpeg-made files
// held against ffprobe and against their own onMetaData arrays, and files the test writes tag by
// tag for the edge cases (screen video, broken onMetaData, oversized indexes and AVC records).
#include "flv_test_env.h"

#include <cmath>
#include <sstream>

namespace {

using namespace flvtest;

// The tests here make their files first and then ask: ffprobe() reads the file that flv() has left
// in the media directory, so flv() has to run before it.
class FlvPlayerTest : public FlvTestBase {
 protected:
  Probe ffprobe(const std::string &name) { return probeStreams(media(name)); }
};

// Maps an ffprobe codec name to the player's video code. An empty name means no video stream and
// gives 0; a name without a line here gives -1, so a codec added to the case table also needs its
// code added here.
int videoCode(const std::string &ffprobeName) {
  if (ffprobeName == "h264") return 3;
  if (ffprobeName == "flv1") return 11;
  return ffprobeName.empty() ? 0 : -1;
}
// Returns 0 both for a file without audio and for audio the player does not hand on, which is why
// the test derives audio_num from this code and not from ffprobe's stream.
int audioCode(const std::string &ffprobeName) {
  if (ffprobeName == "aac") return 4;
  if (ffprobeName == "mp3") return 3;
  return 0;  // Nellymoser and the like are not handed on
}

// ffmpeg-made files: codecs, size, frame-rate code and duration as ffprobe sees them.
TEST_F(FlvPlayerTest, MediaInformationMatchesFfprobe) {
  // fpsCode is the player's own frame-rate code, not a rate in frames per second for every row:
  // 30000/1001 is expected as 29000. The 0 of the audio-only row is not compared, since the
  // frame-rate check is skipped without a video stream.
  struct Case {
    const char *name;
    std::string args;
    int fpsCode;
  } cases[] = {
      {"h263_mp3.flv", source(3, "176x144") + "-c:v flv -c:a libmp3lame", 25},
      {"avc_aac_index.flv", source(3, "320x240") + avc() + "-flvflags add_keyframe_index", 25},
      {"avc_aac.flv", source(3, "320x240", 30) + avc(), 30},
      {"avc_2997.flv", "-f lavfi -i testsrc=size=160x120:rate=30000/1001:duration=2 -c:v libx264 -threads 1 -preset ultrafast", 29000},
      {"aac_only.flv", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -c:a aac", 0},
      {"nelly.flv", source(2) + "-c:v flv -c:a nellymoser -ar 22050 -ac 1", 25},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    flv(c.name, c.args);
    const Probe p = ffprobe(c.name);
    const int h = openFile(c.name);
    // With a null buffer the probe has to take its bytes from the slot. create() then runs on the
    // same slot, so this order also checks that a probe leaves the file usable.
    EXPECT_EQ(local_flv_player_probe(slot(h), nullptr, 0), 0);
    void *me = create(h);
    ASSERT_NE(me, nullptr);
    const LocalAvInfo info = infoOf(me);
    EXPECT_EQ(info.video_type, videoCode(p.vcodec));
    EXPECT_EQ(info.video.codec, videoCode(p.vcodec));
    EXPECT_EQ(info.audio_type, audioCode(p.acodec));
    EXPECT_EQ(info.audio_num, audioCode(p.acodec) ? 1 : 0);
    EXPECT_EQ(info.push_mode, 4);
    EXPECT_EQ(info.min_trick_speed, 2);
    EXPECT_EQ(info.video.present, 1);  // every ffmpeg file carries onMetaData
    if (!p.vcodec.empty()) {
      EXPECT_EQ(info.video.width, p.width);
      EXPECT_EQ(info.video.height, p.height);
      EXPECT_EQ(info.video.frame_rate, c.fpsCode);
    }
    // The duration is onMetaData's, in whole seconds.
    EXPECT_NEAR(info.duration, p.duration * 1000, 1000);
    // Fractions of a second are dropped, so 7.9 s is reported as 7000. The comparison with ffprobe
    // therefore needs a tolerance of a full second.
    EXPECT_EQ(info.duration % 1000, 0u);
    EXPECT_EQ(localaudio::fromWords(info.file_size), fs::file_size(media(c.name)));
    if (p.vcodec == "h264") {
      // An assertion and not an expectation, because the lines below read the first five bytes of
      // the header.
      ASSERT_GT(info.video.priv_len, 8);
      // The explicit length 4 is needed: built from the bare literal, the string would end at its
      // first zero byte and be empty.
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(info.video.priv), 4), std::string("\0\0\0\1", 4));
      // The low five bits of the byte after the start code are the H.264 NAL unit type, and 7 is a
      // sequence parameter set.
      EXPECT_EQ(info.video.priv[4] & 0x1F, 7);  // the SPS first
      LocalAvBlock *x = local_flv_player_get_extra_data(me);
      ASSERT_NE(x, nullptr);
      // The extra data block and the header in the stream information must be the same bytes, at
      // the same length.
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(x->data), x->length),
                std::string(reinterpret_cast<const char *>(info.video.priv), info.video.priv_len));
    } else {
      EXPECT_EQ(local_flv_player_get_extra_data(me), nullptr);
    }
    local_player_file_close(h);
  }
}

// The index is the onMetaData arrays, entry for entry, and seeks by it need no file access.
TEST_F(FlvPlayerTest, KeyframeIndexEqualsTheOnMetaDataArrays) {
  // 25 frames a second with a key frame every 25 frames gives one index entry per second, about 12
  // in all, which leaves room for the minimum of 10 below.
  const std::string bytes = flv("indexed.flv", source(12) + avc(25) + "-flvflags add_keyframe_index");
  // The expected arrays come from the test's own AMF0 reader, so a parsing mistake in the player
  // cannot cancel itself out.
  const KeyframeArrays k = keyframeArrays(bytes);
  ASSERT_GE(k.positions.size(), 10u);
  ASSERT_EQ(k.positions.size(), k.times.size());
  void *me = createFile("indexed.flv");
  ASSERT_NE(me, nullptr);
  const localflv::Player &p = player(me);
  EXPECT_EQ(p.index_present, 1);
  // Stops the test on a mismatch, since the loop reads p.index up to the size of the expected
  // arrays.
  ASSERT_EQ(p.index_stored, k.positions.size());
  for (size_t i = 0; i < k.positions.size(); ++i) {
    EXPECT_EQ(localaudio::fromWords(p.index[i].position), static_cast<uint64_t>(k.positions[i])) << i;
    // onMetaData holds seconds as doubles and the index holds milliseconds: 2.0 becomes 2000. The
    // cast truncates, so a player that rounded could differ by one here.
    EXPECT_EQ(p.index[i].time, static_cast<uint32_t>(k.times[i] * 1000)) << i;
    // Each entry is a video key frame's tag.
    const size_t at = static_cast<size_t>(k.positions[i]);
    // A tag header is 11 bytes, so at + 11 is the first byte of the tag's data; the bound keeps
    // both reads below inside the file.
    ASSERT_LT(at + 12, bytes.size());
    EXPECT_EQ(bytes[at], 9);
    // The high four bits of a video tag's first data byte are the frame type, and 1 is a key
    // frame.
    EXPECT_EQ(static_cast<uint8_t>(bytes[at + 11]) >> 4, 1);
  }
  // Without the flag ffmpeg writes no arrays: no index.
  flv("plain.flv", source(3) + avc());
  // Each create is handed the same work_ buffer, so the player made before is overwritten: p and
  // the old me must not be used from here on.
  void *plain = createFile("plain.flv");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(player(plain).index_present, 0);
  // Info mode reads no index.
  void *info = createFile("indexed.flv", LOCAL_INFO_FLAG_FILE_INFO);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(player(info).index_present, 0);
  // Leaving out the index must not cost the codec information: 3 is H.264, as in videoCode.
  EXPECT_EQ(infoOf(info).video.codec, 3);
}

TEST_F(FlvPlayerTest, ProbeCases) {
  const struct {
    // The nine bytes of an FLV file header. The rows pass an explicit length because the data
    // offset contains zero bytes.
    std::string head;
    int expected;
  } cases[] = {
      {std::string("FLV\x01\x05\0\0\0\x09", 9), 0},
      {std::string("FLV\x01\x01\0\0\0\x09", 9), 0},
      {std::string("FLV\x01\x04\0\0\0\x09", 9), 0},
      {std::string("FLV\x01\x00\0\0\0\x09", 9), -1},   // no stream flag
      {std::string("FLV\x01\x05\0\0\0\x0A", 9), -1},   // data offset 10
      {std::string("FLV\x0A\x05\0\0\0\x09", 9), -1},   // version 10
      {std::string("FLW\x01\x05\0\0\0\x09", 9), -1},
      {std::string("FLV\x01\x05", 5), -1},             // short file
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(n);
    // The zero bytes after the header keep the file longer than nine bytes, so the rows are told
    // apart by their header fields.
    const int h = openBytes("p" + std::to_string(n++) + ".flv", c.head + std::string(64, '\0'));
    EXPECT_EQ(local_flv_player_probe(slot(h), nullptr, 0), c.expected);
    local_player_file_close(h);
  }
  // No padding here: the file really ends after five bytes. The probe also gets a buffer of the
  // caller's this time, larger than the file.
  const int h = openBytes("short.flv", std::string("FLV\x01\x05", 5));
  uint8_t buffer[16];
  EXPECT_EQ(local_flv_player_probe(slot(h), buffer, sizeof buffer), -1);
}

// Files the test writes: each row a file and what create makes of it.
TEST_F(FlvPlayerTest, CreateEdgeCases) {
  // A well-formed record with one SPS of 4 bytes and one PPS of 3. With a 4-byte start code before
  // each set the header becomes 4 + 4 + 4 + 3 = 15 bytes, the header_length of the "good avc
  // record" row.
  const std::string avcRecord = std::string("\x01\x42\xC0\x1E\xFF\xE1", 6) + be(4, 2) + "\x67\x42\xC0\x1E" +
                                std::string("\x01", 1) + be(3, 2) + "\x68\xCE\x3C";
  // Puts the five bytes of an AVC sequence header tag before the record: frame type and codec,
  // packet type 0 and a 3-byte composition time. The rows cut off the first byte with substr(1),
  // because FlvWriter::video writes that byte, 0x10 | 7 = 0x17, itself.
  const auto avcSequence = [](const std::string &record) { return std::string("\x17\x00\0\0\0", 5) + record; };
  // One file and the result expected of it. A duration of 0 goes with a file without onMetaData,
  // and -1000 as an unsigned number, 4294966296, with an onMetaData that lacks the property.
  // video_valid is 1 where an onMetaData was read, whatever the codec. A null log asks for no
  // message, and rows with created false use just name, make and log.
  struct Row {
    const char *name;
    std::function<std::string()> make;
    bool created;
    uint32_t duration;
    int video_valid, video, audio, audio_num, header_length;
    const char *log;
  };
  const Row rows[] = {
      {"no script tag",
       [] {
         FlvWriter w;
         w.audio(0, 0xAF, std::string("\x00\x12\x10", 3));
         w.video(0, true, 2, frameBytes(0, 40));
         return w.finish();
       },
       true, 0, 0, 11, 4, 1, 0, nullptr},
      {"no duration",
       [] {
         FlvWriter w;
         w.tag(18, 0, metaData({{"width", amfNumber(320)}}));
         w.video(0, true, 4, frameBytes(0, 40));
         return w.finish();
       },
       true, static_cast<uint32_t>(-1000), 1, 16, 0, 0, 0, nullptr},
      {"duration inside a string value",
       [] {
         FlvWriter w;
         // A string that holds what a "duration" number would look like is not the property.
         w.tag(18, 0, metaData({{"comment", amfString(std::string("\x00\x08", 2) + "duration" + amfNumber(99))},
                                 {"width", amfNumber(320)}}));
         w.video(0, true, 2, frameBytes(0, 40));
         return w.finish();
       },
       true, static_cast<uint32_t>(-1000), 1, 11, 0, 0, 0, nullptr},
      {"cue point before onMetaData",
       [] {
         FlvWriter w;
         // The cue point carries a real "duration" property of 99, so taking the first script tag,
         // or searching for the name alone, would give 99000 and not 12000.
         w.tag(18, 0, std::string("\x02", 1) + amfName("onCuePoint") + "\x03" + amfName("duration") + amfNumber(99) +
                          std::string("\0\0\x09", 3));
         w.tag(18, 0, metaData({{"duration", amfNumber(12)}}));
         w.video(0, true, 2, frameBytes(0, 40));
         return w.finish();
       },
       true, 12000, 1, 11, 0, 0, 0, "Script tag other than onMetaData passed over"},
      {"screen video",
       [] {
         FlvWriter w;
         w.tag(18, 0, metaData({{"duration", amfNumber(10)}}));
         w.video(0, true, 3, frameBytes(0, 40));
         return w.finish();
       },
       false, 0, 0, 0, 0, 0, 0, "Video Codec 3 not surpport"},
      {"screen video 2",
       [] {
         FlvWriter w;
         w.video(0, true, 6, frameBytes(0, 40));
         return w.finish();
       },
       false, 0, 0, 0, 0, 0, 0, "Video Codec 6 not surpport"},
      {"vp6 alpha and nellymoser",
       [] {
         FlvWriter w;
         w.tag(18, 0, metaData({{"duration", amfNumber(7.9)}}));
         // The high four bits of the flags byte are the sound format, here 6. Audio that is not
         // supported leaves the audio fields at 0 but the player is still created, unlike video
         // codecs 3 and 6, which make create fail.
         w.audio(0, 0x6A, frameBytes(1, 64));
         w.video(0, true, 5, frameBytes(0, 40));
         return w.finish();
       },
       true, 7000, 1, 16, 0, 0, 0, "Audio Codec 6 not surpport"},
      {"mjpeg and mp3 8 kHz",
       [&] {
         FlvWriter w;
         // Sound format 14 is MP3 at 8 kHz and is expected under the same code 3 as ordinary MP3.
         w.audio(0, 0xE2, frameBytes(1, 64));
         w.video(0, true, 1, frameBytes(0, 40));
         return w.finish();
       },
       true, 0, 0, 19, 3, 1, 0, nullptr},
      {"avc record of 4 bytes",
       [&] {
         FlvWriter w;
         // Four bytes end before the SPS count, which is the record's sixth byte. The player is
         // created all the same, with codec 3 and an empty header.
         w.video(0, true, 7, avcSequence("\x01\x42\xC0\x1E").substr(1));
         return w.finish();
       },
       true, 0, 0, 3, 0, 0, 0, "refused"},
      {"avc record of 300 bytes",
       [&] {
         FlvWriter w;
         // With start codes the two sets need 4 + 290 + 4 + 3 = 301 bytes, more than the one-byte
         // length of local_flv_player_get_avc_config can express, so the header stays empty.
         std::string record = std::string("\x01\x42\xC0\x1E\xFF\xE1", 6) + be(290, 2) + "\x67" + std::string(289, 'x') +
                              std::string("\x01", 1) + be(3, 2) + "\x68\xCE\x3C";
         w.video(0, true, 7, avcSequence(record).substr(1));
         return w.finish();
       },
       true, 0, 0, 3, 0, 0, 0, "does not fit"},
      {"avc record whose sets run past it",
       [&] {
         FlvWriter w;
         // The SPS claims 200 bytes and one follows, so a copy that trusted the claim would read
         // past the record.
         w.video(0, true, 7, avcSequence(std::string("\x01\x42\xC0\x1E\xFF\xE1", 6) + be(200, 2) + "\x67").substr(1));
         return w.finish();
       },
       true, 0, 0, 3, 0, 0, 0, "does not fit"},
      {"good avc record",
       [&] {
         FlvWriter w;
         w.video(0, true, 7, avcSequence(avcRecord).substr(1));
         return w.finish();
       },
       true, 0, 0, 3, 0, 0, 15, nullptr},
      {"tag running past the window",
       [&] {
         FlvWriter w;
         w.tag(18, 0, metaData({{"duration", amfNumber(30)}}));
         // This tag pushes the audio tag more than 70000 bytes into the file. The row expects no
         // audio, although the same AAC tag is recognised in "no script tag".
         w.video(0, true, 2, frameBytes(0, 70000));
         w.audio(0, 0xAF, std::string("\x00\x12\x10", 3));
         return w.finish();
       },
       true, 30000, 1, 11, 0, 0, 0, nullptr},
  };
  int n = 0;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    slottest::closeAllSlots();
    // logged() must find this row's messages, not those of a row before it.
    libsdktest::LogCapture::clear();
    void *me = createBytes("c" + std::to_string(n++) + ".flv", r.make());
    ASSERT_EQ(me != nullptr, r.created);
    if (r.log) {
      EXPECT_TRUE(logged(r.log)) << r.log;
    }
    if (!me) {
      EXPECT_TRUE(logged("Player create failed,Error out!"));
      // There is no player to ask, so the remaining columns are skipped.
      continue;
    }
    const LocalAvInfo info = infoOf(me);
    EXPECT_EQ(info.duration, r.duration);
    EXPECT_EQ(info.video.present, r.video_valid);
    EXPECT_EQ(info.video.codec, r.video);
    EXPECT_EQ(info.audio_type, r.audio);
    EXPECT_EQ(info.audio_num, r.audio_num);
    EXPECT_EQ(info.video.priv_len, r.header_length);
    EXPECT_EQ(player(me).index_present, 0);
    // File length over whole seconds: a duration of 12000 divides it by 12. The missing duration
    // lies above 0x80000000 as an unsigned number, so it is expected to give 0, like a duration of
    // 0.
    EXPECT_EQ(player(me).bytes_per_second, r.duration > 0 && r.duration < 0x80000000u
                                                ? static_cast<uint32_t>(player(me).file_length / (r.duration / 1000))
                                                : 0u);
  }
  // An empty file after the header: nothing to read.
  EXPECT_EQ(createBytes("empty.flv", std::string("FLV\x01\x05\0\0\0\x09", 9)), nullptr);
  EXPECT_TRUE(logged("read file failed,error exit"));
}

// onMetaData arrays of 100,000 entries keep the first 87,381; arrays whose counts pass the tag
// are cut at the bytes it holds.
TEST_F(FlvPlayerTest, OversizedKeyframeArrays) {
  // Entry i has position 1000 + 10 * i and time i * 0.5 s, so any stored entry can be checked by
  // arithmetic. declared_times is written as the count of the times array whatever it really
  // holds; the count of the positions is true. The positions point at no real tags, which does not
  // matter as nothing here seeks.
  const auto file = [](uint32_t entries, uint32_t declared_times) {
    std::vector<double> positions, times;
    for (uint32_t i = 0; i < entries; ++i) positions.push_back(1000.0 + i * 10), times.push_back(i * 0.5);
    FlvWriter w;
    w.tag(18, 0, metaData({{"duration", amfNumber(entries * 0.5)},
                            {"keyframes", keyframesObject(positions, times, entries, declared_times)}}));
    w.video(0, true, 2, frameBytes(0, 40));
    return w.finish();
  };
  {
    void *me = createBytes("big.flv", file(100000, 100000));
    ASSERT_NE(me, nullptr);
    const localflv::Player &p = player(me);
    EXPECT_EQ(p.index_present, 1);
    EXPECT_EQ(p.index_count, 100000u);
    EXPECT_EQ(p.index_stored, localflv::kMaxEntries);
    // The last stored entry is number 87380: time 87380 * 500 = 43690000 ms, position 1000 +
    // 873800 = 874800.
    EXPECT_EQ(p.index[localflv::kMaxEntries - 1].time, (localflv::kMaxEntries - 1) * 500u);
    EXPECT_EQ(localaudio::fromWords(p.index[localflv::kMaxEntries - 1].position), 1000u + (localflv::kMaxEntries - 1) * 10u);
    EXPECT_TRUE(logged("key num by fileposition is 100000\n"));
    EXPECT_TRUE(logged("key num by time is 100000\n"));
    EXPECT_TRUE(logged("Ram insufficient,parse filepositions,find 100000 keyframe,frame buffer can only save 87381"));
    EXPECT_TRUE(logged("Ram insufficient,parse times,find 100000 keyframe,frame buffer can only save 87381"));
    // The duration covers all 100000 entries, 50000 s, although the index stops earlier.
    EXPECT_EQ(infoOf(me).duration, 50000000u);
    // Lookups use the stored entries only.
    EXPECT_EQ(local_flv_player_get_index(me, 90000u * 500u, LOCAL_FLV_INDEX_FORWARD), -1);
    EXPECT_EQ(local_flv_player_get_index(me, 90000u * 500u, LOCAL_FLV_INDEX_BACKWARD),
              static_cast<int>(localflv::kMaxEntries - 1));
  }
  {
    // A count of 5,000 with 100 entries behind it: the array stops at the tag's end.
    void *me = createBytes("lying.flv", file(100, 5000));
    ASSERT_NE(me, nullptr);
    const localflv::Player &p = player(me);
    EXPECT_EQ(p.index_stored, 100u);
    // The times must be intact up to the cut, with nothing read from behind the tag taken as an
    // entry.
    for (uint32_t i = 0; i < p.index_stored; ++i) EXPECT_EQ(p.index[i].time, i * 500u);
    EXPECT_TRUE(logged("cut to"));
  }
}

// Parse of the "keyframes" arrays straight from a buffer, and the AVC record reader.
TEST_F(FlvPlayerTest, KeyframeParseAndAvcConfig) {
  // A file without onMetaData gives a player with no index, so what the index holds below comes
  // from the direct calls.
  void *me = createBytes("k.flv", [] {
    FlvWriter w;
    w.video(0, true, 2, frameBytes(0, 40));
    return w.finish();
  }());
  ASSERT_NE(me, nullptr);
  const std::string body = metaData({{"keyframes", keyframesObject({13, 400}, {0, 2}, 2, 2)}});
  const auto *b = reinterpret_cast<const uint8_t *>(body.data());
  EXPECT_EQ(local_flv_player_parse_keyframes(me, "keyframes", b, body.size()), 2);
  EXPECT_EQ(player(me).index[1].time, 2000u);
  // The 30 bytes removed are the two end markers (6), the two times (18), the array's count and
  // type (5) and the last letter of "times" (1). The positions are still whole, but half an index
  // counts as a failure.
  EXPECT_EQ(local_flv_player_parse_keyframes(me, "keyframes", b, body.size() - 30), -1);  // the times cut off
  EXPECT_TRUE(logged("Keyframe index exist,but Get fileposition and time failed"));
  const std::string none = metaData({{"duration", amfNumber(3)}});
  EXPECT_EQ(local_flv_player_parse_keyframes(me, "keyframes", reinterpret_cast<const uint8_t *>(none.data()), none.size()), -1);
  EXPECT_TRUE(logged("No filepositions field exist,get keyframe index failed"));

  uint8_t header[512];
  // Starts at a value neither outcome gives, so the checks show that the call writes the length on
  // success.
  uint8_t length = 99;
  // Two sets of each kind, of 2, 1, 1 and 2 bytes: 0xE2 holds the SPS count in its low five bits.
  // Each set gets a 4-byte start code, so the header is 6 + 5 + 5 + 6 = 22 bytes.
  const std::string record = std::string("\x01\x42\xC0\x1E\xFF\xE2", 6) + be(2, 2) + "\x67\x01" + be(1, 2) + "\x67" +
                             std::string("\x02", 1) + be(1, 2) + "\x68" + be(2, 2) + "\x68\x02";
  ASSERT_EQ(local_flv_player_get_avc_config(reinterpret_cast<const uint8_t *>(record.data()), record.size(), header, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(header), length),
            std::string("\0\0\0\1\x67\x01\0\0\0\1\x67\0\0\0\1\x68\0\0\0\1\x68\x02", 22));
  EXPECT_EQ(local_flv_player_get_avc_config(reinterpret_cast<const uint8_t *>(record.data()), 5, header, &length), -1);
  // The 22 of the successful call must not survive a failure, or a caller would take the old
  // header for a new one.
  EXPECT_EQ(length, 0);
  // One byte less leaves the last PPS with one of its two bytes, so the whole record is refused.
  EXPECT_EQ(local_flv_player_get_avc_config(reinterpret_cast<const uint8_t *>(record.data()), record.size() - 1, header, &length), -1);
  EXPECT_EQ(local_flv_player_getinfo(me, nullptr), -1);
}

// setspeed marks where trick play starts on a file without index and asks for a first video
// block again on every change that starts or leaves a trick mode.
TEST_F(FlvPlayerTest, SetSpeedFlags) {
  void *me = createBytes("s.flv", [] {
    FlvWriter w;
    w.video(0, true, 2, frameBytes(0, 40));
    return w.finish();
  }());
  ASSERT_NE(me, nullptr);
  localflv::Player &p = player(me);
  // trick_entry is expected where normal speed turns into a trick speed, as in 1 to 4 or 1 to -2.
  // From 2 to 4 trick play is already running, and 0 to 2 does not start from normal play. Setting
  // 1 again at speed 1 still asks for a first video block, while going to 0 does not.
  const struct {
    int from, to, first_video, trick_entry;
  } rows[] = {{0, 1, 0, 0}, {0, 2, 1, 0}, {1, 4, 1, 1}, {1, -2, 1, 1}, {1, 1, 1, 0}, {1, 0, 0, 0},
              {2, 2, 0, 0}, {2, 4, 1, 0}, {-2, 0, 0, 0}, {-2, 1, 1, 0}};
  for (const auto &r : rows) {
    SCOPED_TRACE(std::to_string(r.from) + "->" + std::to_string(r.to));
    // The state is set directly in the player, so no row depends on what the row before it left
    // behind.
    p.speed = r.from;
    p.first_video = 0;
    p.trick_entry = 0;
    EXPECT_EQ(local_flv_player_setspeed(me, r.to), 0);
    EXPECT_EQ(p.first_video, r.first_video);
    EXPECT_EQ(p.trick_entry, r.trick_entry);
    EXPECT_EQ(p.speed, r.to);
  }
}

// On the platform whose decoder wants a recovery point, the AVC header ends with its SEI.
class FlvPlayerBroadcomTest : public FlvPlayerTest {
 protected:
  // Names the platform's chip; the SEI and the Sorenson message expected below depend on it.
  std::string config() const override { return "system-info-soc-type = BCM7405\n"; }
};

TEST_F(FlvPlayerBroadcomTest, AvcHeaderEndsWithTheRecoveryPointSei) {
  flv("av.flv", source(2) + avc());
  void *me = createFile("av.flv");
  ASSERT_NE(me, nullptr);
  const LocalAvInfo info = infoOf(me);
  const uint8_t sei[9] = {0, 0, 0, 1, 0x06, 0x06, 0x01, 0xC4, 0x80};
  // The header must be longer than the SEI alone, which also keeps the pointer arithmetic below
  // from starting before priv.
  ASSERT_GT(info.video.priv_len, 9);
  EXPECT_EQ(std::memcmp(info.video.priv + info.video.priv_len - 9, sei, 9), 0);
  EXPECT_TRUE(logged("For BRCM ADD RAI Sequence"));
  flv("h263.flv", source(1) + "-c:v flv -c:a libmp3lame");
  // On this platform Sorenson H.263 is reported in the log, but create must still return a player.
  ASSERT_NE(createFile("h263.flv"), nullptr);
  EXPECT_TRUE(logged("H263_SORENSON DO NOT SUPPORT On Brcm"));
}

}  // namespace
