// The RealMedia player over ffmpeg's RV10 + RealAudio 14.4 and RV20 + AC-3 files (with an INDX
// chunk appended and without) and over files of the RealMedia tool (RV40-type frames split into
// slices, cook, Sipro, 28.8 and AAC streams interleaved as RealAudio lays them out), held
// against ffprobe and libavformat's RealMedia demuxer: probe and create refusals, the media
// information, the reassembled frames and audio blocks, seeks and trick play, and the mended
// edges (an over-long type-specific data, a frame larger than its area, malformed headers).
#include "../src/local_rmvb_internal.h"
#include "avi_test_env.h"

namespace rmvbtest {
namespace {

using namespace mpeg4test;
using avitest::avPackets;
using avitest::Packet;
using avitest::Packets;
using slottest::closeAllSlots;

uint32_t be32(const std::string &s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}
void putBe(std::string &s, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
}
uint32_t le32(const std::string &s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}
// The position of the first top-level chunk of a tag, or npos.
size_t chunkAt(const std::string &s, const char *tag) {
  for (size_t at = 0; at + 8 <= s.size();) {
    if (s.compare(at, 4, tag) == 0) return at;
    const uint32_t size = be32(s, at + 4);
    if (size < 8) break;
    at += size;
  }
  return std::string::npos;
}

class RmvbTest : public Mpeg4TestBase {
 protected:
  void *create(int h, uint32_t size = kWorkSize) { return local_rmvb_player_create(slot(h), work_.data(), size, 0); }
  void *createBytes(const std::string &name, const std::string &bytes, uint32_t size = kWorkSize) {
    const int h = openBytes(name, bytes);
    EXPECT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    return create(h, size);
  }
  void *createFile(const std::string &name) { return create(openFile(name)); }
  int probeFile(const std::string &name, const std::string &bytes) {
    const int h = openBytes(name, bytes);
    std::vector<uint8_t> buffer(1024);
    return local_rmvb_player_probe(slot(h), buffer.data(), static_cast<uint32_t>(buffer.size()));
  }
  static LocalAvInfo infoOf(void *me) {
    LocalAvInfo info{};
    EXPECT_EQ(local_rmvb_player_getinfo(me, &info), 0);
    return info;
  }
  static localrmvb::Player &player(void *me) { return *static_cast<localrmvb::Player *>(me); }
  // ffmpeg's RealMedia of colour bars and a 440 Hz sine, a key frame a second.
  std::string rm(const std::string &name, const std::string &codecs, int seconds = 4) {
    return ffmpeg(name, "-f lavfi -i testsrc=size=176x144:rate=25:duration=" + std::to_string(seconds) +
                            " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds) +
                            " -g 25 " + codecs + " -f rm");
  }
  std::string rv20Ac3(const std::string &name, int seconds = 4) {
    return rm(name, "-c:v rv20 -q:v 4 -c:a ac3 -b:a 96k", seconds);
  }
  std::string rv10Ra144(const std::string &name) { return rm(name, "-c:v rv10 -q:v 4 -c:a real_144 -ar 8000 -ac 1"); }
  // The tool over the file root (it fails when ffprobe reads back other than it wrote).
  std::string tool(const std::string &args) {
    fs::create_directories(dir_ / "media");
    int status = 0;
    const std::string out = runCommand("cd " + shellQuote((dir_ / "media").string()) + " && python3 " + BMEDIA_RM_TOOL +
                                           " " + args + " 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << args << "\n" << out;
    return out;
  }
  std::string indexed(const std::string &from, const std::string &to) {
    tool("append-index " + from + " " + to);
    return slurp(media(to));
  }
  std::string written(const std::string &kind, const std::string &name, const std::string &opts = "") {
    tool("write " + kind + " " + name + " " + opts);
    return slurp(media(name));
  }
  static std::vector<Got> playAll(void *me, size_t limit = 100000) {
    return playUntilEnd(me, local_rmvb_player_block_getdata, local_rmvb_player_ioctl, limit);
  }
  static void start(void *me) {
    local_rmvb_player_reset(me);
    local_rmvb_player_setspeed(me, 1);
  }
  static std::string concat(const std::vector<Got> &blocks) {
    std::string s;
    for (const Got &g : blocks) s += g.bytes;
    return s;
  }
  static std::string concat(const std::vector<Packet> &packets) {
    std::string s;
    for (const Packet &p : packets) s += p.data;
    return s;
  }
  static int32_t endFlag(void *me) {
    int32_t end = 0;
    local_rmvb_player_ioctl(me, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &end);
    return end;
  }
  // The video index entries (time, offset) of a file.
  static std::vector<std::pair<uint32_t, uint32_t>> videoIndex(const std::string &s) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (size_t at = chunkAt(s, "INDX"); at != std::string::npos && at + 20 <= s.size();) {
      const uint32_t count = be32(s, at + 10);
      const uint32_t stream = static_cast<uint32_t>(static_cast<uint8_t>(s[at + 14]) << 8 | static_cast<uint8_t>(s[at + 15]));
      if (stream == 0)
        for (uint32_t i = 0; i < count; ++i) out.push_back({be32(s, at + 20 + 14 * i + 2), be32(s, at + 20 + 14 * i + 6)});
      const uint32_t next = be32(s, at + 16);
      at = next ? next : std::string::npos;
    }
    return out;
  }
};

TEST_F(RmvbTest, ProbeTakesRmfWithASmallHeaderAndPropBehindIt) {
  const std::string good = rv20Ac3("probe.rm", 1);
  EXPECT_EQ(probeFile("good.rm", good), 0);
  struct Case {
    const char *why;
    size_t at;
    std::string bytes;
  } cases[] = {{"header size 19", 4, std::string("\0\0\0\x13", 4)},
               {"second chunk CONT", 18, "CONT"},
               {"not .RMF", 0, ".RMX"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    std::string bad = good;
    bad.replace(c.at, c.bytes.size(), c.bytes);
    EXPECT_EQ(probeFile("bad.rm", bad), -1);
    closeAllSlots();
  }
  EXPECT_EQ(probeFile("short.rm", good.substr(0, 10)), -1);
}

TEST_F(RmvbTest, CreateRefusesBrokenHeaders) {
  const std::string good = written("sipr", "base.rm", "--seconds 1");
  ASSERT_NE(createBytes("ok.rm", good), nullptr);
  const size_t prop = chunkAt(good, "PROP"), mdpr = chunkAt(good, "MDPR"), data = chunkAt(good, "DATA");
  ASSERT_NE(data, std::string::npos);
  auto edit = [&](auto change) {
    std::string s = good;
    change(s);
    return s;
  };
  // The audio MDPR is the second; its type-specific data starts behind the names.
  const size_t audio_mdpr = mdpr + be32(good, mdpr + 4);
  const size_t name = audio_mdpr + 40;
  const size_t mime = name + 1 + static_cast<uint8_t>(good[name]);
  const size_t tsd = mime + 1 + static_cast<uint8_t>(good[mime]) + 4;
  struct Case {
    const char *why;
    std::string bytes;
  } cases[] = {
      {"no DATA", edit([&](std::string &s) { s.replace(data, 4, "DATX"); })},
      {"PROP version 1", edit([&](std::string &s) { putBe(s, prop + 8, 1, 2); })},
      {"MDPR version 1", edit([&](std::string &s) { putBe(s, mdpr + 8, 1, 2); })},
      {"PROP shorter than its fields", edit([&](std::string &s) {
         s.erase(prop + 30, 20);
         putBe(s, prop + 4, 30, 4);
       })},
      {"PROP larger than the data buffer", edit([&](std::string &s) { putBe(s, prop + 4, 300000, 4); })},
      {"MDPR past the end of the file", edit([&](std::string &s) { s.resize(audio_mdpr + 60); })},
      {"Sipro flavor 4", edit([&](std::string &s) { putBe(s, tsd + 22, 4, 2); })},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(createBytes("bad.rm", c.bytes), nullptr);
    closeAllSlots();
  }
  // A lent block without room for the regions.
  EXPECT_EQ(createBytes("small.rm", good, 512 * 1024), nullptr);
}

// The media information of ffmpeg's files, beside ffprobe's: codes, size, rate and duration;
// AC-3 with its channels and rate; RealAudio 14.4 with codec 0 and no track to decode.
TEST_F(RmvbTest, MediaInformationFollowsFfprobe) {
  struct Case {
    const char *name;
    bool ac3;
  } cases[] = {{"rv20_ac3.rm", true}, {"rv10_ra144.rm", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ac3) rv20Ac3(c.name);
    else rv10Ra144(c.name);
    const Probe ref = probeStreams(media(c.name));
    void *me = createFile(c.name);
    ASSERT_NE(me, nullptr);
    const LocalAvInfo info = infoOf(me);
    EXPECT_EQ(info.video.present, 1);
    EXPECT_EQ(info.video.codec, ref.vcodec == "rv20" ? 13 : 12);
    EXPECT_EQ(info.video_type, info.video.codec);
    EXPECT_STREQ(info.video.codec_name, ref.vcodec == "rv20" ? "RV20" : "RV10");
    EXPECT_EQ(info.video.width, ref.width);
    EXPECT_EQ(info.video.height, ref.height);
    EXPECT_EQ(info.video.frame_rate, 25);
    EXPECT_NEAR(info.duration, ref.duration * 1000, 100);
    EXPECT_EQ(info.video_pid, 192);
    EXPECT_EQ(info.audio_pid, 193);
    EXPECT_EQ(info.pcr_pid, 8191);
    EXPECT_EQ(info.min_trick_speed, 2);
    EXPECT_EQ(info.push_mode, 4);
    EXPECT_EQ(localaudio::fromWords(info.file_size), fs::file_size(media(c.name)));
    // The decoder's codec data: the extra data behind the 26-byte head of the video data.
    EXPECT_EQ(info.video.priv_len, 8);
    if (c.ac3) {
      EXPECT_EQ(info.audio_num, 1);
      EXPECT_EQ(info.audio[0].codec, 6);
      EXPECT_EQ(info.audio_type, 6);
      EXPECT_EQ(info.audio[0].channels, ref.channels);
      EXPECT_EQ(info.audio[0].sample_rate, ref.rate);
      EXPECT_STREQ(info.audio[0].codec_name, "AC3");
    } else {
      EXPECT_EQ(ref.acodec, "ra_144");
      EXPECT_EQ(info.audio[0].codec, 0);
      EXPECT_EQ(info.audio_num, 0);
    }
    local_rmvb_player_destroy(me);
    closeAllSlots();
  }
}

// Every video block is the frame libavformat's demuxer reads (bytes, key flag, time) and the
// AC-3 blocks, end to end, are the stream ffmpeg decodes to the file's PCM: with and without an
// appended index.
TEST_F(RmvbTest, BlocksEqualTheDemuxersFramesAndAudio) {
  rv20Ac3("plain.rm");
  indexed("plain.rm", "indexed.rm");
  rv10Ra144("ra144.rm");
  for (const char *name : {"plain.rm", "indexed.rm", "ra144.rm"}) {
    SCOPED_TRACE(name);
    const Packets ref = avPackets(media(name));
    ASSERT_GT(ref.video.size(), 90u);
    void *me = createFile(name);
    ASSERT_NE(me, nullptr);
    start(me);
    const std::vector<Got> all = playAll(me);
    EXPECT_EQ(endFlag(me), 1);
    const std::vector<Got> video = ofKind(all, 1), audio = ofKind(all, 0);
    ASSERT_EQ(video.size(), ref.video.size());
    for (size_t i = 0; i < video.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(video[i].bytes, ref.video[i].data);
      EXPECT_EQ(video[i].key != 0, ref.video[i].key);
      EXPECT_EQ(video[i].time, static_cast<uint32_t>(ref.video[i].dts));
    }
    ASSERT_EQ(audio.size(), ref.audio.size());
    // Every stream without an interleaver is handed on with its pairs of bytes swapped, as
    // RealMedia stores AC-3 (the demuxer swaps AC-3 back, and leaves 14.4 as stored).
    const bool ac3 = std::string(name) != "ra144.rm";
    std::string expected = concat(ref.audio);
    if (!ac3)
      for (size_t i = 0; i + 1 < expected.size(); i += 2) std::swap(expected[i], expected[i + 1]);
    EXPECT_TRUE(concat(audio) == expected);
    if (ac3) {
      EXPECT_EQ(audio.front().time, 0u);
      // The AC-3 blocks decode to what ffmpeg decodes of the file's audio.
      put("/media/blocks.ac3", concat(audio));
      const std::string pcm = run(std::string(BMEDIA_FFMPEG) + " -v error -f ac3 -i " +
                                  shellQuote(media("blocks.ac3").string()) + " -f s16le -");
      const std::string file_pcm = run(std::string(BMEDIA_FFMPEG) + " -v error -i " + shellQuote(media(name).string()) +
                                       " -map 0:a -f s16le -");
      EXPECT_GT(pcm.size(), 100000u);
      EXPECT_TRUE(pcm == file_pcm) << pcm.size() << " " << file_pcm.size();
    }
    closeAllSlots();
  }
}

// Seeks land on the index entry at or before the time (the last entry past it, the first before
// it) and play on from there; without an index seeks and trick play are refused.
TEST_F(RmvbTest, SeeksGoThroughTheVideoIndex) {
  rv20Ac3("plain.rm", 6);
  const std::string bytes = indexed("plain.rm", "indexed.rm");
  const auto entries = videoIndex(bytes);
  ASSERT_GE(entries.size(), 6u);
  void *me = createFile("indexed.rm");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(player(me).has_index, 1);
  EXPECT_EQ(player(me).stored_entries, entries.size());
  const uint32_t duration = infoOf(me).duration;
  for (uint32_t target : {0u, 999u, 1000u, 2500u, 4040u, entries.back().first + 500, duration - 1}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(local_rmvb_player_seekto(me, target), 0);
    size_t k = 0;
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].first <= target) k = i;
    EXPECT_EQ(player(me).position, entries[k].second);
    LocalAvBlock *b = local_rmvb_player_block_getdata(me);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, 1);
    EXPECT_EQ(b->key_frame, 1);
    EXPECT_EQ(b->time, entries[k].first);
    // Audio comes back from a key packet, after the seek's frame.
    bool audio = false;
    for (int i = 0; i < 40 && !audio; ++i)
      if (LocalAvBlock *n = local_rmvb_player_block_getdata(me); n && n->kind == 0) audio = true;
    EXPECT_TRUE(audio);
  }
  EXPECT_EQ(local_rmvb_player_seekto(me, duration), -1);
  EXPECT_EQ(local_rmvb_player_seekto(me, 0xFFFFFFFFu), -1);
  // Trick play: the key frame of the entry after / before the time.
  LocalAvBlock *next = local_rmvb_player_iframe_getnext(me, 1500);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->time, 2000u);
  EXPECT_EQ(next->key_frame, 1);
  LocalAvBlock *prev = local_rmvb_player_iframe_getprev(me, 3500);
  ASSERT_NE(prev, nullptr);
  EXPECT_EQ(prev->time, 3000u);
  EXPECT_EQ(local_rmvb_player_iframe_getnext(me, entries.back().first + 1), nullptr);
  closeAllSlots();

  void *plain = createFile("plain.rm");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(player(plain).has_index, 0);
  EXPECT_EQ(local_rmvb_player_seekto(plain, 1000), -1);
  EXPECT_EQ(local_rmvb_player_iframe_getnext(plain, 1000), nullptr);
  EXPECT_EQ(local_rmvb_player_iframe_getprev(plain, 1000), nullptr);
}

// An index of more entries than the buffer holds keeps its first 10,240; the rest count as
// later than any time, so a seek past the stored ones lands on the last stored entry. An INDX
// whose size field says 20 is taken as 20 + 14 x its count.
TEST_F(RmvbTest, AnIndexLongerThanItsBufferKeepsItsFirstEntries) {
  std::string bytes = written("cook", "base.rm", "--no-index");
  const size_t data = chunkAt(bytes, "DATA");
  const uint32_t first_packet = static_cast<uint32_t>(data + 18);
  const uint32_t count = 12000;
  std::string indx = std::string("INDX") + std::string(4, '\0') + std::string(2, '\0');
  indx.resize(20, '\0');
  putBe(indx, 4, 20, 4);  // the size some writers leave
  putBe(indx, 10, count, 4);
  putBe(indx, 14, 0, 2);  // the video stream
  for (uint32_t i = 0; i < count; ++i) {
    std::string e(14, '\0');
    putBe(e, 2, i * 2, 4);  // every 2 ms
    putBe(e, 6, first_packet, 4);
    putBe(e, 10, 0, 4);
    indx += e;
  }
  const size_t at = data + be32(bytes, data + 4);
  bytes.insert(at, indx);
  void *me = createBytes("long_index.rm", bytes);
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(player(me).has_index, 1);
  EXPECT_EQ(player(me).index_count, count);
  EXPECT_EQ(player(me).stored_entries, localrmvb::kIndexEntryMax);
  ASSERT_EQ(local_rmvb_player_seekto(me, 3000), 0);  // entry 1,501 at 3,000 ms
  EXPECT_EQ(player(me).position, first_packet);
  // Past the stored entries (the last at 20,478 ms): no later entry forward, the last stored
  // one backward.
  EXPECT_EQ(local_rmvb_player_iframe_getnext(me, 23999), nullptr);
  LocalAvBlock *b = local_rmvb_player_iframe_getprev(me, 30000);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->kind, 1);
  EXPECT_EQ(b->time, 0u);
}

// At trick speeds only video is delivered; back at speed 1 the audio resumes at a key packet.
TEST_F(RmvbTest, TrickSpeedsDeliverOnlyVideo) {
  rv20Ac3("plain.rm");
  indexed("plain.rm", "indexed.rm");
  void *me = createFile("indexed.rm");
  ASSERT_NE(me, nullptr);
  start(me);
  EXPECT_EQ(local_rmvb_player_setspeed(me, 4), -1);
  const std::vector<Got> fast = playAll(me);
  EXPECT_EQ(ofKind(fast, 0).size(), 0u);
  EXPECT_EQ(ofKind(fast, 1).size(), avPackets(media("indexed.rm")).video.size());
  local_rmvb_player_setspeed(me, 1);
  ASSERT_EQ(local_rmvb_player_seekto(me, 1000), 0);
  EXPECT_GT(ofKind(playAll(me), 0).size(), 10u);
}

// The small operations: speed stored and -1, network seeks refused doing nothing, ioctl only
// answers the end flag, reset goes back to the first packet with the assembly cleared.
TEST_F(RmvbTest, SmallOperations) {
  rv20Ac3("plain.rm", 2);
  void *me = createFile("plain.rm");
  ASSERT_NE(me, nullptr);
  start(me);
  const std::vector<Got> first = playAll(me, 30);
  const uint64_t at = player(me).position;
  EXPECT_EQ(local_rmvb_player_net_seekto(me, 1000, 1), -1);
  EXPECT_EQ(local_rmvb_player_seek_iframe_pos(me), 0);
  int32_t value = 77;
  EXPECT_EQ(local_rmvb_player_ioctl(me, LOCAL_IOCTL_BUFFER_THRESHOLD, &value), 0);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(local_rmvb_player_ioctl(me, LOCAL_IOCTL_DECODER_TYPE, nullptr), 0);
  EXPECT_EQ(player(me).position, at);
  EXPECT_EQ(local_rmvb_player_setspeed(me, -2), -1);
  EXPECT_EQ(player(me).speed, -2);
  EXPECT_EQ(local_rmvb_player_reset(me), 0);
  local_rmvb_player_setspeed(me, 1);
  const std::vector<Got> again = playAll(me, 30);
  ASSERT_EQ(again.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(again[i].bytes, first[i].bytes) << i;
  EXPECT_EQ(local_rmvb_player_getinfo(me, nullptr), -1);
}

// The tool's RV40-type frames: three packets of slices make one block with slice count byte 2
// and three 8-byte entries; two whole frames in a packet make two blocks with their own times.
// Every block is libavformat's frame.
TEST_F(RmvbTest, SlicesOverPacketsMakeOneFrame) {
  const std::string bytes = written("cook", "rv40.rm");
  const Packets ref = avPackets(media("rv40.rm"));
  void *me = createFile("rv40.rm");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(infoOf(me).video.codec, 15);
  EXPECT_EQ(infoOf(me).video.width, 320);
  start(me);
  const std::vector<Got> video = ofKind(playAll(me), 1);
  ASSERT_EQ(video.size(), ref.video.size());
  size_t sliced = 0, whole = 0;
  for (size_t i = 0; i < video.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(video[i].bytes, ref.video[i].data);
    EXPECT_EQ(video[i].time, i * 40);
    const std::string &f = video[i].bytes;
    if (static_cast<uint8_t>(f[0]) == 2) {
      ++sliced;
      const uint32_t size = static_cast<uint32_t>(f.size()) - 25;
      EXPECT_EQ(le32(f, 1), 1u);
      EXPECT_EQ(le32(f, 5), 0u);
      EXPECT_EQ(le32(f, 9), 1u);
      EXPECT_EQ(le32(f, 13), size / 3);
      EXPECT_EQ(le32(f, 21), 2 * size / 3);
    } else {
      ++whole;
      EXPECT_EQ(static_cast<uint8_t>(f[0]), 0);
    }
  }
  EXPECT_GT(sliced, 50u);
  EXPECT_GT(whole, 10u);
  EXPECT_EQ(video[0].key, 1);
  EXPECT_EQ(video[1].key, 0);
}

// RealAudio interleaving undone: one block per group (rows x frame size, timed at the group's
// first packet); cook and 28.8 groups are libavformat's de-interleaved frames end to end, a
// Sipro group its rows in place with its full size; after a seek the first audio block starts at
// a key packet.
TEST_F(RmvbTest, AudioGroupsOncePerInterleaveGroup) {
  struct Case {
    const char *kind;
    int codec;
    uint32_t group;  // height x frame size
    bool demuxer_bytes;
  } cases[] = {{"cook", 20, 4 * 60, true}, {"28_8", 19, 4 * 76, true}, {"sipr", 21, 4 * 40, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string name = std::string(c.kind) + ".rm";
    written(c.kind, name);
    const Packets ref = avPackets(media(name));
    void *me = createFile(name);
    ASSERT_NE(me, nullptr);
    const LocalAvInfo info = infoOf(me);
    EXPECT_EQ(info.audio[0].codec, c.codec);
    EXPECT_EQ(info.audio_num, 1);
    start(me);
    const std::vector<Got> audio = ofKind(playAll(me), 0);
    ASSERT_EQ(audio.size(), 4000u / 480);
    for (size_t g = 0; g < audio.size(); ++g) {
      EXPECT_EQ(audio[g].bytes.size(), c.group) << g;
      EXPECT_EQ(audio[g].time, g * 480) << g;
    }
    if (c.demuxer_bytes) EXPECT_EQ(concat(audio), concat(ref.audio));
    else EXPECT_NE(audio[0].bytes.find_first_not_of('\0'), std::string::npos);
    // A seek lands between groups' packets: audio waits for the next group's key packet.
    ASSERT_EQ(local_rmvb_player_seekto(me, 1000), 0);
    for (int i = 0; i < 200; ++i) {
      LocalAvBlock *b = local_rmvb_player_block_getdata(me);
      ASSERT_NE(b, nullptr);
      if (b->kind != 0) continue;
      EXPECT_EQ(b->time % 480, 0u);
      EXPECT_GE(b->time, 960u);
      EXPECT_EQ(b->length, c.group);
      break;
    }
    closeAllSlots();
  }
}

// AAC: each frame of a packet is one block behind its ADTS header, with the packet's time.
TEST_F(RmvbTest, AacFramesOnePerBlockWithAdtsHeaders) {
  written("aac", "aac.rm");
  const Packets ref = avPackets(media("aac.rm"));
  void *me = createFile("aac.rm");
  ASSERT_NE(me, nullptr);
  const LocalAvInfo info = infoOf(me);
  EXPECT_EQ(info.audio[0].codec, 4);
  EXPECT_EQ(info.audio[0].sample_rate, 4);  // the sampling-frequency index of 44.1 kHz
  EXPECT_EQ(info.audio[0].channels, 2);
  EXPECT_EQ(info.audio[0].profile, 1);
  EXPECT_EQ(info.audio[0].priv_len, 2);
  start(me);
  const std::vector<Got> audio = ofKind(playAll(me), 0);
  ASSERT_EQ(audio.size(), ref.audio.size());
  std::string payloads;
  for (size_t i = 0; i < audio.size(); ++i) {
    const std::string &b = audio[i].bytes;
    ASSERT_GT(b.size(), 7u);
    EXPECT_EQ(static_cast<uint8_t>(b[0]), 0xFF);
    const uint32_t length = (static_cast<uint8_t>(b[3]) & 3u) << 11 | static_cast<uint8_t>(b[4]) << 3 |
                            static_cast<uint8_t>(b[5]) >> 5;
    EXPECT_EQ(length, b.size());
    EXPECT_EQ(b.substr(7), ref.audio[i].data) << i;
    EXPECT_EQ(audio[i].time % 46, 0u) << i;
  }
  // Packets of two and three frames: their frames share the packet's time.
  EXPECT_EQ(audio[1].time, audio[2].time);
}

// Mended edges: a type-specific data of 600 bytes leaves its stream out; a frame larger than the
// video area is dropped with the frames up to the next key frame, never written past the area;
// a slice number past the slice count and a packet length past the DATA chunk end delivery with
// the end flag.
TEST_F(RmvbTest, OversizeAndMalformedInputIsBounded) {
  written("cook", "big_mdpr.rm", "--big-mdpr");
  void *me = createFile("big_mdpr.rm");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(infoOf(me).audio[0].valid, 0);
  EXPECT_EQ(infoOf(me).audio_num, 0);
  start(me);
  std::vector<Got> all = playAll(me);
  EXPECT_EQ(ofKind(all, 0).size(), 0u);
  EXPECT_EQ(ofKind(all, 1).size(), 100u);
  closeAllSlots();

  // A lent block whose video area holds 256 KiB takes no 300 KB frame: frame 25 (a key frame)
  // and the frames after it up to the next key frame at 2 s are dropped.
  written("cook", "big_frame.rm", "--big-frame");
  const uint32_t record = (sizeof(localrmvb::Player) + 15) & ~15u;
  const uint32_t tight = record + localrmvb::kDataBufferSize + localrmvb::kIndexBufferSize +
                         localrmvb::kAudioAreaSize + localrmvb::kMinVideoArea;
  std::fill(work_.begin(), work_.end(), 0xEE);
  me = create(openFile("big_frame.rm"), tight);
  ASSERT_NE(me, nullptr);
  start(me);
  all = playAll(me);
  const std::vector<Got> video = ofKind(all, 1);
  ASSERT_FALSE(video.empty());
  for (const Got &g : video) EXPECT_TRUE(g.time < 1000 || g.time >= 2000) << g.time;
  EXPECT_EQ(video.back().time, 3960u);
  for (size_t i = tight; i < work_.size(); ++i) ASSERT_EQ(work_[i], 0xEE) << i;
  closeAllSlots();

  std::string bytes = written("cook", "broken.rm", "--no-index");
  const size_t data = chunkAt(bytes, "DATA");
  // The first packet is the first frame's first slice: its sequence byte 0x81 becomes slice 5 of 3.
  std::string slice = bytes;
  ASSERT_EQ(static_cast<uint8_t>(slice[data + 18 + 13]), 0x81);
  slice[data + 18 + 13] = static_cast<char>(0x85);
  me = createBytes("slice.rm", slice);
  ASSERT_NE(me, nullptr);
  start(me);
  EXPECT_EQ(local_rmvb_player_block_getdata(me), nullptr);
  EXPECT_EQ(endFlag(me), 1);
  EXPECT_EQ(local_rmvb_player_block_getdata(me), nullptr);
  closeAllSlots();
  std::string length = bytes;
  putBe(length, data + 18 + 2, 0xFFFF, 2);
  length.resize(data + 18 + 1000);
  putBe(length, data + 4, 1000, 4);
  me = createBytes("length.rm", length);
  ASSERT_NE(me, nullptr);
  start(me);
  EXPECT_TRUE(playAll(me).empty());
  EXPECT_EQ(endFlag(me), 1);
}

struct PlatformCase {
  const char *soc;
  int push_mode;
  bool mtk;
};
class RmvbPlatform : public RmvbTest, public ::testing::WithParamInterface<PlatformCase> {
 protected:
  std::string config() const override { return std::string("system-info-soc-type = ") + GetParam().soc + "\n"; }
};

// MTK and Amlogic take transport-stream delivery; MTK gets its parameter blocks behind the
// codec data: stream, sub-packet height and frame size; the cook values; AAC's configuration.
TEST_P(RmvbPlatform, DeliveryModeAndParameterBlocks) {
  const PlatformCase &c = GetParam();
  written("cook", "cook.rm", "--seconds 1");
  void *me = createFile("cook.rm");
  ASSERT_NE(me, nullptr);
  LocalAvInfo info = infoOf(me);
  EXPECT_EQ(info.push_mode, c.push_mode);
  const std::string priv(reinterpret_cast<const char *>(info.audio[0].priv), sizeof info.audio[0].priv);
  ASSERT_EQ(info.audio[0].priv_len, 8);  // the cook codec data
  if (c.mtk) {
    EXPECT_EQ(le32(priv, 8 + 5), 1u);   // audio stream number
    EXPECT_EQ(le32(priv, 8 + 9), 4u);   // sub-packet height
    EXPECT_EQ(le32(priv, 8 + 13), 60u);  // frame size
    EXPECT_EQ(le32(priv, 8 + 20), 128u);  // samples per frame halved
    EXPECT_EQ(le32(priv, 8 + 24), 20u);   // the version-5 value at 44
    EXPECT_EQ(le32(priv, 8 + 28), 20u);   // subbands
  } else {
    EXPECT_EQ(priv.find_first_not_of('\0', 8), std::string::npos);
  }
  closeAllSlots();
  written("aac", "aac.rm", "--seconds 1");
  me = createFile("aac.rm");
  ASSERT_NE(me, nullptr);
  info = infoOf(me);
  const std::string aac(reinterpret_cast<const char *>(info.audio[0].priv), sizeof info.audio[0].priv);
  EXPECT_EQ(aac.substr(0, 2), std::string("\x12\x10", 2));
  if (c.mtk) {
    // The whole type-specific data of the AAC stream is 81 bytes.
    EXPECT_EQ(le32(aac, 81 + 40), 2u);
    EXPECT_EQ(aac.substr(81 + 44, 2), std::string("\x12\x10", 2));
  }
}

INSTANTIATE_TEST_SUITE_P(Socs, RmvbPlatform,
                         ::testing::Values(PlatformCase{"MTK5391", 3, true}, PlatformCase{"AML8726", 3, false},
                                           PlatformCase{"BCM7405", 4, false}),
                         [](const auto &info) { return std::string(info.param.soc); });

}  // namespace
}  // namespace rmvbtest
