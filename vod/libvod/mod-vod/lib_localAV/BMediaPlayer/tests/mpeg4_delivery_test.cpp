// The MP4 player's block delivery over ffmpeg-made files: every block held against the
// packet ffmpeg reads from the same file (bytes, decoding time, order), AAC behind ADTS
// headers decoding to ffmpeg's PCM, H.264 in start-code form with the codec header first;
// and files whose tables the test breaks, which lose the samples they cannot place and never
// read past the block.
#include "mpeg4_test_env.h"

#include <functional>

namespace {

using namespace mpeg4test;

// A packet as ffprobe lists it: decoding time in ms from the track's first packet, its bytes.
struct Packet {
  uint32_t ms = 0;
  bool key = false;
  std::string bytes;
};

class Mpeg4Delivery : public Mpeg4TestBase {
 protected:
  // The packets of the file's first stream of a type ("video", "audio"), with their bytes
  // from ffmpeg's raw copy of the stream.
  std::vector<Packet> packets(const std::string &name, const std::string &type) {
    const std::string sel = type == "video" ? "v:0" : "a:0";
    int status = 0;
    const std::string file = shellQuote(media(name).string());
    const std::string tb = runCommand(shellQuote(ffprobePath()) + " -v error -select_streams " + sel +
                                          " -show_entries stream=time_base -of csv=p=0 " + file,
                                      &status);
    const size_t slash = tb.find('/');
    const uint64_t num = std::stoull(tb.substr(0, slash)), den = std::stoull(tb.substr(slash + 1));
    const std::string list = runCommand(shellQuote(ffprobePath()) + " -v error -select_streams " + sel +
                                            " -show_entries packet=dts,size,flags -of csv=p=0 " + file,
                                        &status);
    const fs::path raw = dir_ / ("raw_" + type);
    runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -y -i " + file + " -map 0:" + sel +
                   " -c copy -f data " + shellQuote(raw.string()),
               &status);
    EXPECT_EQ(status, 0);
    const std::string data = slurp(raw);
    std::vector<Packet> out;
    std::stringstream lines(list);
    int64_t first = 0;
    size_t at = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      std::stringstream f(line);
      std::string dts, size, flags;
      std::getline(f, dts, ',');
      std::getline(f, size, ',');
      std::getline(f, flags, ',');
      const int64_t d = std::stoll(dts);
      if (out.empty()) first = d;
      Packet p;
      p.ms = static_cast<uint32_t>(static_cast<uint64_t>(d - first) * num * 1000 / den);
      p.key = flags.find('K') != std::string::npos;
      p.bytes = data.substr(at, std::stoul(size));
      at += p.bytes.size();
      out.push_back(std::move(p));
    }
    EXPECT_EQ(at, data.size());
    return out;
  }
  // Length-prefixed H.264 with every prefix a 4-byte start code, as the player converts it.
  static std::string startCodes(const std::string &frame) {
    std::string out = frame;
    for (size_t at = 0; at + 4 <= out.size();) {
      const uint32_t n = rd32(out, at);
      out.replace(at, 4, std::string("\0\0\0\1", 4));
      at += 4 + n;
    }
    return out;
  }
  // The NAL units of an Annex B stream other than parameter sets, each without its start code.
  static std::vector<std::string> slices(const std::string &annexb) {
    std::vector<std::string> out;
    size_t at = annexb.find(std::string("\0\0\1", 3));
    while (at != std::string::npos) {
      const size_t begin = at + 3;
      size_t next = annexb.find(std::string("\0\0\1", 3), begin);
      size_t end = next == std::string::npos ? annexb.size() : next;
      while (end > begin && annexb[end - 1] == 0) --end;
      const int type = static_cast<uint8_t>(annexb[begin]) & 0x1F;
      if (type != 7 && type != 8) out.push_back(annexb.substr(begin, end - begin));
      at = next;
    }
    return out;
  }
  std::string pcm(const fs::path &in, const std::string &format) {
    const fs::path out = dir_ / (in.filename().string() + ".pcm");
    int status = 0;
    runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -y " + format + " -i " + shellQuote(in.string()) +
                   " -f s16le " + shellQuote(out.string()),
               &status);
    EXPECT_EQ(status, 0);
    return slurp(out);
  }
  void *createPlaying(int h) {
    void *me = create(h);
    if (me) local_mpeg4_player_setspeed(me, 1);
    return me;
  }
};

// Whole plays: each track's blocks are ffmpeg's packets of that track, in decoding-time order.
TEST_F(Mpeg4Delivery, WholePlayGivesFfmpegsPackets) {
  const char *av = "-f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -ac 2 ";
  struct Case {
    const char *name;
    std::string args;
    bool rewriteCo64 = false;
  } cases[] = {
      {"faststart.mp4", std::string(av) + "-c:v libx264 -threads 1 -preset ultrafast -bf 0 -g 25 -c:a aac -movflags +faststart -f mp4"},
      {"bframes.mp4", std::string(av) + "-c:v libx264 -threads 1 -preset ultrafast -bf 2 -c:a aac -f mp4"},
      {"co64.mp4", std::string(av) + "-c:v libx264 -threads 1 -preset ultrafast -bf 0 -c:a aac -f mp4", true},
      {"part2.mp4", std::string(av) + "-c:v mpeg4 -threads 1 -c:a libmp3lame -b:a 128k -f mp4"},
      {"mp2.mp4", "-f lavfi -i sine=sample_rate=48000:duration=2 -ac 2 -c:a mp2 -b:a 192k -f mp4"},
      {"tone.m4a", "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=3 -ac 1 -c:a aac -f ipod"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = ffmpeg(c.name, c.args);
    const std::vector<Packet> vp = std::string(c.name).find(".m4a") == std::string::npos && std::string(c.name) != "mp2.mp4"
                                       ? packets(c.name, "video")
                                       : std::vector<Packet>{};
    const std::vector<Packet> ap = packets(c.name, "audio");
    if (c.rewriteCo64) {
      // The moov comes last, so its growth moves no sample.
      std::vector<Box> top = parse(bytes, 0, bytes.size());
      toCo64(top);
      bytes = write(top);
      put(std::string("/media/") + c.name, bytes);
    }
    const int h = openFile(c.name);
    void *me = createPlaying(h);
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(local_mpeg4_player_view(me).co64, c.rewriteCo64 ? 1 : 0);
    const LocalAvInfo info = infoOf(me);
    const std::vector<Got> all = playAll(me);
    int32_t end = 0;
    local_mpeg4_player_ioctl(me, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &end);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(local_mpeg4_player_block_getdata(me), nullptr);
    // Non-decreasing times, audio first on equal ones.
    for (size_t i = 1; i < all.size(); ++i) {
      EXPECT_LE(all[i - 1].time, all[i].time) << i;
      if (all[i - 1].time == all[i].time) { EXPECT_FALSE(all[i - 1].kind == 1 && all[i].kind == 0) << i; }
    }
    const std::vector<Got> video = ofKind(all, 1), audio = ofKind(all, 0);
    ASSERT_EQ(video.size(), vp.size());
    ASSERT_EQ(audio.size(), ap.size());
    const std::string header(reinterpret_cast<const char *>(info.video.priv), info.video.priv_len);
    std::string annexb;
    for (size_t i = 0; i < video.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(video[i].time, vp[i].ms);
      // The key-frame check runs on the first block and after seeks only.
      EXPECT_EQ(video[i].key, i == 0 ? 1 : 0);
      const std::string expected = info.video_type == 3 ? startCodes(vp[i].bytes) : vp[i].bytes;
      // The codec header goes in front of the first block only.
      EXPECT_EQ(video[i].bytes, (i == 0 ? header : "") + expected);
      annexb += video[i].bytes;
    }
    if (info.video_type == 3) {
      const fs::path ref = dir_ / "ref.h264";
      int status = 0;
      runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -y -i " + shellQuote(media(c.name).string()) +
                     " -map 0:v -c:v copy -bsf:v h264_mp4toannexb -f h264 " + shellQuote(ref.string()),
                 &status);
      EXPECT_EQ(slices(annexb), slices(slurp(ref)));
      EXPECT_EQ(video[0].bytes.compare(0, header.size(), header), 0);
    }
    std::string adts;
    for (size_t i = 0; i < audio.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(audio[i].time, ap[i].ms);
      if (info.audio_type == 4) {
        ASSERT_EQ(audio[i].bytes.size(), ap[i].bytes.size() + 7);
        EXPECT_EQ(static_cast<uint8_t>(audio[i].bytes[0]), 0xFF);
        EXPECT_EQ(((static_cast<uint8_t>(audio[i].bytes[3]) & 3) << 11) | (static_cast<uint8_t>(audio[i].bytes[4]) << 3) |
                      (static_cast<uint8_t>(audio[i].bytes[5]) >> 5),
                  static_cast<int>(audio[i].bytes.size()));
        EXPECT_EQ(audio[i].bytes.substr(7), ap[i].bytes);
      } else {
        EXPECT_EQ(audio[i].bytes, ap[i].bytes);
      }
      adts += audio[i].bytes;
    }
    if (info.audio_type == 4) {
      // The ADTS stream decodes to what ffmpeg's own ADTS copy of the track decodes to.
      const fs::path ours = dir_ / "ours.aac", ref = dir_ / "ref.aac";
      spill(ours, adts);
      int status = 0;
      runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -y -i " + shellQuote(media(c.name).string()) +
                     " -map 0:a -c:a copy -f adts " + shellQuote(ref.string()),
                 &status);
      const std::string mine = pcm(ours, "-f aac");
      EXPECT_GT(mine.size(), 10000u);
      EXPECT_TRUE(mine == pcm(ref, "-f aac"));
    }
    local_mpeg4_player_destroy(me);
    local_player_file_close(h);
  }
}

// At a trick speed the video samples come one after another; past the last one the block is
// null and the end flag is set, nothing is read.
TEST_F(Mpeg4Delivery, TrickSpeedPastTheLastVideoSampleEnds) {
  avFile("av.mp4", "-g 10");
  const int h = openFile("av.mp4");
  void *me = create(h);
  ASSERT_NE(me, nullptr);
  local_mpeg4_player_setspeed(me, 2);
  const uint32_t count = local_mpeg4_player_view(me).video.sample_count;
  const std::vector<Got> all = playAll(me, count + 10);
  EXPECT_EQ(all.size(), count);
  EXPECT_EQ(ofKind(all, 0).size(), 0u);
  // Every tenth sample is a key frame, found by the check a trick speed makes on each block.
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].key, i % 10 == 0 ? 1 : 0) << i;
  int32_t end = 0;
  local_mpeg4_player_ioctl(me, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &end);
  EXPECT_EQ(end, 1);
  local_player_file_close(h);
}

// Broken tables lose the samples they cannot place; the rest of the file still plays.
TEST_F(Mpeg4Delivery, BrokenTablesPassSamplesOver) {
  const std::string base = avFile("base.mp4", "-g 10 -movflags +faststart");
  auto edit = [&](const std::function<void(std::vector<Box> &)> &fn) {
    std::vector<Box> top = parse(base, 0, base.size());
    fn(top);
    // The moov comes first: a change of its size moves every sample.
    shiftOffsets(top, static_cast<int64_t>(write(top).size()) - static_cast<int64_t>(base.size()));
    return write(top);
  };
  const int hb = openFile("base.mp4");
  void *ref = createPlaying(hb);
  ASSERT_NE(ref, nullptr);
  const LocalMpeg4View rv = local_mpeg4_player_view(ref);
  const std::vector<Got> whole = playAll(ref);
  local_player_file_close(hb);
  struct Case {
    const char *name;
    std::string bytes;
    const char *line;
    std::function<void(const std::vector<Got> &)> check;
  };
  const std::vector<Case> cases = {
      {"stsc_repeat.mp4",
       edit([](auto &top) {
         // The second stsc entry names the same first chunk as the first one.
         Box *stsc = at(*trakOf(top, "soun"), "mdia/minf/stbl/stsc");
         std::string &p = stsc->payload;
         if (rd32(p, 4) < 2) {
           p += be(1, 4) + be(1, 4) + be(1, 4);
           wr32(p, 4, 2);
         }
         wr32(p, 8 + 12, rd32(p, 8));
       }),
       "is inconsistent",
       [&](const std::vector<Got> &got) {
         EXPECT_EQ(ofKind(got, 1).size(), rv.video.sample_count);
         EXPECT_LT(ofKind(got, 0).size(), rv.audio.sample_count);
       }},
      {"stco_past_end.mp4",
       edit([](auto &top) {
         Box *stco = at(*trakOf(top, "soun"), "mdia/minf/stbl/stco");
         wr32(stco->payload, 8 + 4 * (rd32(stco->payload, 4) - 1), 0xFFFFFF00u);
       }),
       "lies past the end of the file",
       [&](const std::vector<Got> &got) {
         EXPECT_EQ(ofKind(got, 1).size(), rv.video.sample_count);
         const std::vector<Got> audio = ofKind(got, 0), full = ofKind(whole, 0);
         ASSERT_LT(audio.size(), full.size());
         for (size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(audio[i].bytes, full[i].bytes) << i;
       }},
      {"oversized.mp4",
       [&] {
         // Video sample 13 claims 900,000 bytes; a free box at the end keeps it inside the file.
         std::string out = edit([](auto &top) {
           Box *stsz = at(*trakOf(top, "vide"), "mdia/minf/stbl/stsz");
           wr32(stsz->payload, 12 + 4 * 13, 900000);
         });
         return out + be(8 + 1000000, 4) + "free" + std::string(1000000, '\0');
       }(),
       "does not fit the block, passed over",
       [&](const std::vector<Got> &got) {
         const std::vector<Got> video = ofKind(got, 1);
         // Samples 13 to 19 are passed over; sample 20 is the next key frame, with the header.
         ASSERT_EQ(video.size(), rv.video.sample_count - 7);
         EXPECT_EQ(video[13].time, 20u * 40);
         EXPECT_EQ(video[13].key, 1);
         EXPECT_EQ(video[13].bytes.compare(0, 4, std::string("\0\0\0\1", 4)), 0);
         EXPECT_EQ(static_cast<uint8_t>(video[13].bytes[4]) & 0x1F, 7);
         for (const Got &g : got) EXPECT_LE(g.bytes.size(), 817264u);
       }},
      {"nostss.mp4",
       edit([](auto &top) {
         auto &stbl = at(*trakOf(top, "vide"), "mdia/minf/stbl")->kids;
         stbl.erase(std::find_if(stbl.begin(), stbl.end(), [](Box &b) { return b.type == "stss"; }));
       }),
       "It Not A KeyFrame",
       [&](const std::vector<Got> &got) {
         EXPECT_EQ(got.size(), whole.size());
         for (const Got &g : got) EXPECT_EQ(g.key, 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    libsdktest::LogCapture::clear();
    const int h = openBytes(c.name, c.bytes);
    void *me = createPlaying(h);
    ASSERT_NE(me, nullptr) << libsdktest::LogCapture::all().substr(0, 3000);
    const std::vector<Got> got = playAll(me);
    int32_t end = 0;
    local_mpeg4_player_ioctl(me, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &end);
    EXPECT_EQ(end, 1);
    EXPECT_TRUE(logged(c.line));
    c.check(got);
    local_player_file_close(h);
  }
}

// One chunk of more than 16,384 samples: its sizes are read in parts, and the samples come
// out as those of the same track in small chunks.
TEST_F(Mpeg4Delivery, ChunkOfManySamplesReadsItsSizesInParts) {
  const std::string base =
      ffmpeg("long.m4a", "-f lavfi -i anullsrc=r=8000:cl=mono -t 2200 -c:a aac -b:a 8k -f ipod");
  std::vector<Box> top = parse(base, 0, base.size());
  Box *stbl = at(*trakOf(top, "soun"), "mdia/minf/stbl");
  const uint32_t samples = rd32(find(stbl->kids, "stsz")->payload, 8);
  ASSERT_GT(samples, 16384u + 100);
  Box *stco = find(stbl->kids, "stco");
  const uint32_t first = rd32(stco->payload, 8);
  find(stbl->kids, "stsc")->payload = be(0, 4) + be(1, 4) + be(1, 4) + be(samples, 4) + be(1, 4);
  stco->payload = be(0, 4) + be(1, 4) + be(first, 4);
  // ffmpeg writes the moov after the samples, so its new size moves none of them.
  ASSERT_GT(base.find("moov"), base.find("mdat"));
  const int hb = openFile("long.m4a");
  void *ref = createPlaying(hb);
  ASSERT_NE(ref, nullptr);
  const std::vector<Got> expected = playAll(ref);
  local_player_file_close(hb);
  const int h = openBytes("onechunk.m4a", write(top));
  void *me = createPlaying(h);
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(local_mpeg4_player_view(me).audio.chunk_count, 1u);
  const std::vector<Got> got = playAll(me);
  ASSERT_EQ(got.size(), expected.size());
  ASSERT_EQ(got.size(), samples);
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i].bytes != expected[i].bytes || got[i].time != expected[i].time) {
      ADD_FAILURE() << "sample " << i;
      break;
    }
  local_player_file_close(h);
}

// Reset goes back to the first samples; pause changes nothing the blocks show.
TEST_F(Mpeg4Delivery, ResetAndPause) {
  avFile("av.mp4");
  const int h = openFile("av.mp4");
  void *me = createPlaying(h);
  ASSERT_NE(me, nullptr);
  const std::vector<Got> first = playAll(me, 30);
  EXPECT_EQ(local_mpeg4_player_reset(me), 0);
  EXPECT_TRUE(logged("reset OK"));
  std::vector<Got> again;
  for (int i = 0; i < 30; ++i) {
    if (i % 7 == 3) local_mpeg4_player_pause(me);
    LocalAvBlock *b = local_mpeg4_player_block_getdata(me);
    ASSERT_NE(b, nullptr);
    again.push_back({b->kind, b->time, b->key_frame, std::string(reinterpret_cast<const char *>(b->data), b->length)});
  }
  EXPECT_TRUE(logged("In Pause State"));
  ASSERT_EQ(again.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(again[i].bytes, first[i].bytes) << i;
    EXPECT_EQ(again[i].time, first[i].time) << i;
  }
  // A reset after the end plays the file again from its start, the end no longer reported.
  const size_t whole = playAll(me).size();
  int32_t end = 0;
  local_mpeg4_player_ioctl(me, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &end);
  EXPECT_EQ(end, 1);
  EXPECT_EQ(local_mpeg4_player_reset(me), 0);
  local_mpeg4_player_ioctl(me, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &end);
  EXPECT_EQ(end, 0);
  EXPECT_EQ(playAll(me).size(), whole + 30);
  local_player_file_close(h);
}

// The first sample whose end time reaches ms (the next packet's time is a sample's end), or
// the count when none does.
size_t reaching(const std::vector<Packet> &p, uint32_t ms) {
  for (size_t i = 0; i < p.size(); ++i) {
    const uint32_t end = i + 1 < p.size() ? p[i + 1].ms : p[i].ms + (p[i].ms - p[i - 1].ms);
    if (end >= ms) return i;
  }
  return p.size();
}
// The key frame at or after sample j (forward), else the last one at or before it.
long keyNear(const std::vector<Packet> &p, size_t j, bool forward) {
  if (forward) {
    for (size_t i = j; i < p.size(); ++i)
      if (p[i].key) return static_cast<long>(i);
    return -1;
  }
  for (long i = static_cast<long>(std::min(j, p.size() - 1)); i >= 0; --i)
    if (p[i].key) return i;
  return -1;
}

// Seeks inside a group of pictures resume at its next key frame (the last one when none
// follows), with the codec header, and the audio at its first sample not before it.
TEST_F(Mpeg4Delivery, SeekResumesAtAKeyFrameAndTheAudioFollows) {
  const std::string bytes = avFile("av.mp4", "-g 25");
  const std::vector<Packet> vp = packets("av.mp4", "video"), ap = packets("av.mp4", "audio");
  const int h = openFile("av.mp4");
  void *me = createPlaying(h);
  ASSERT_NE(me, nullptr);
  const LocalAvInfo info = infoOf(me);
  const std::string header(reinterpret_cast<const char *>(info.video.priv), info.video.priv_len);
  for (uint32_t t : {1200u, 1000u, 2500u, 0u, 40u, 2960u}) {
    SCOPED_TRACE(t);
    playAll(me, 17);  // somewhere into the file
    const size_t j = reaching(vp, t);
    long k = keyNear(vp, j, true);
    if (k < 0) k = keyNear(vp, j, false);
    ASSERT_GE(k, 0);
    ASSERT_EQ(local_mpeg4_player_seekto(me, t), 0);
    local_mpeg4_player_setspeed(me, 1);
    ASSERT_EQ(local_mpeg4_player_seek_iframe_pos(me), 0);
    // The file stands at the earlier of the two next samples.
    size_t a = 0;
    while (a < ap.size() && ap[a].ms < vp[k].ms) ++a;
    const uint64_t pos = slottest::SlotTest::positionOf(h);
    EXPECT_TRUE(bytes.compare(pos, vp[k].bytes.size(), vp[k].bytes) == 0 ||
                (a < ap.size() && bytes.compare(pos, ap[a].bytes.size(), ap[a].bytes) == 0));
    const std::vector<Got> after = playAll(me);
    const std::vector<Got> video = ofKind(after, 1), audio = ofKind(after, 0);
    ASSERT_EQ(video.size(), vp.size() - k);
    EXPECT_EQ(video[0].time, vp[k].ms);
    EXPECT_EQ(video[0].key, 1);
    EXPECT_EQ(video[0].bytes, header + startCodes(vp[k].bytes));
    if (video.size() > 1) { EXPECT_EQ(video[1].bytes, startCodes(vp[k + 1].bytes)); }
    ASSERT_EQ(audio.size(), ap.size() - a);
    if (!audio.empty()) { EXPECT_EQ(audio[0].time, ap[a].ms); }
    EXPECT_EQ(after.front().time, std::min(vp[k].ms, a < ap.size() ? ap[a].ms : vp[k].ms));
    local_mpeg4_player_reset(me);
  }
  local_player_file_close(h);
}

// A seek past the last sample fails with video and leaves the indexes where they were; an
// audio-only file starts again at sample 0, and a seek lands on the sample found minus one.
TEST_F(Mpeg4Delivery, SeekPastTheEndAndWithoutVideo) {
  avFile("av.mp4");
  const int h = openFile("av.mp4");
  void *me = createPlaying(h);
  ASSERT_NE(me, nullptr);
  const std::vector<Got> straight = playAll(me, 40);
  local_mpeg4_player_reset(me);
  playAll(me, 20);
  EXPECT_EQ(local_mpeg4_player_seekto(me, 60000), -1);
  EXPECT_TRUE(logged("It should not be zero"));
  const std::vector<Got> rest = playAll(me, 20);
  for (size_t i = 0; i < rest.size(); ++i) EXPECT_EQ(rest[i].bytes, straight[20 + i].bytes) << i;
  local_player_file_close(h);

  ffmpeg("tone.m4a", "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=3 -ac 2 -c:a aac -f ipod");
  const std::vector<Packet> ap = packets("tone.m4a", "audio");
  const int m = openFile("tone.m4a");
  void *audio = createPlaying(m);
  ASSERT_NE(audio, nullptr);
  for (uint32_t t : {1000u, 1500u, 10u, 0u, 60000u}) {
    SCOPED_TRACE(t);
    playAll(audio, 9);
    ASSERT_EQ(local_mpeg4_player_seekto(audio, t), 0);
    const size_t j = reaching(ap, t);
    const size_t expected = j >= ap.size() || j == 0 ? 0 : j - 1;
    LocalAvBlock *b = local_mpeg4_player_block_getdata(audio);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->time, ap[expected].ms);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b->data) + 7, b->length - 7), ap[expected].bytes);
  }
  EXPECT_TRUE(logged("m4a search at start"));
  // Trick modes need video key frames.
  local_mpeg4_player_setspeed(audio, 4);
  EXPECT_EQ(local_mpeg4_player_iframe_getnext(audio, 1000), nullptr);
  local_player_file_close(m);
}

// Fast forward gives the first key frame at or after each time, rewind the last at or before
// it, as ffprobe flags them; without stss there is neither, and seeks fail.
TEST_F(Mpeg4Delivery, TrickModesStepByKeyFrames) {
  const std::string base = avFile("av.mp4", "-g 10 -movflags +faststart");
  const std::vector<Packet> vp = packets("av.mp4", "video");
  const int h = openFile("av.mp4");
  void *me = createPlaying(h);
  ASSERT_NE(me, nullptr);
  const LocalAvInfo info = infoOf(me);
  const std::string header(reinterpret_cast<const char *>(info.video.priv), info.video.priv_len);
  for (int speed : {4, -4}) {
    SCOPED_TRACE(speed);
    local_mpeg4_player_setspeed(me, speed);
    for (uint32_t t : {0u, 300u, 400u, 1010u, 1530u, 2500u, 2960u}) {
      SCOPED_TRACE(t);
      const long k = keyNear(vp, reaching(vp, t), speed > 0);
      LocalAvBlock *b = speed > 0 ? local_mpeg4_player_iframe_getnext(me, t) : local_mpeg4_player_iframe_getprev(me, t);
      if (k < 0) {
        EXPECT_EQ(b, nullptr);
        continue;
      }
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->kind, 1);
      EXPECT_EQ(b->key_frame, 1);
      EXPECT_EQ(b->time, vp[k].ms);
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(b->data), b->length), header + startCodes(vp[k].bytes));
    }
  }
  EXPECT_EQ(local_mpeg4_player_iframe_getnext(me, 60000), nullptr);
  EXPECT_TRUE(logged("getnext seek error"));
  // Paused, a step goes to the key frame at or before the time.
  local_mpeg4_player_setspeed(me, 0);
  LocalAvBlock *b = local_mpeg4_player_iframe_getnext(me, 1530);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->time, 1200u);
  EXPECT_TRUE(logged("Seek in pause state"));
  // Back to play: the audio joins at the key frame shown.
  local_mpeg4_player_setspeed(me, 1);
  EXPECT_TRUE(logged("AV Sync successful"));
  local_player_file_close(h);

  std::vector<Box> top = parse(base, 0, base.size());
  auto &stbl = at(*trakOf(top, "vide"), "mdia/minf/stbl")->kids;
  stbl.erase(std::find_if(stbl.begin(), stbl.end(), [](Box &x) { return x.type == "stss"; }));
  shiftOffsets(top, static_cast<int64_t>(write(top).size()) - static_cast<int64_t>(base.size()));
  const int n = openBytes("nostss.mp4", write(top));
  void *plain = createPlaying(n);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(local_mpeg4_player_seekto(plain, 1000), -1);
  local_mpeg4_player_setspeed(plain, 4);
  EXPECT_EQ(local_mpeg4_player_iframe_getnext(plain, 1000), nullptr);
  EXPECT_EQ(local_mpeg4_player_iframe_getprev(plain, 1000), nullptr);
  EXPECT_TRUE(logged("getnext do not have idx ,not surpport search"));
  local_player_file_close(n);
}

}  // namespace
