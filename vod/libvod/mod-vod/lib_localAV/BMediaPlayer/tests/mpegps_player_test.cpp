// The MPEG-2 program-stream player over real file slots: ffmpeg-made VOB, DVD and SVCD files
// held against ffprobe and against ffmpeg's own elementary-stream copies, and small streams the
// test writes pack by pack for the edge cases of the stream tables and the reader.
#include "../src/local_mpegps_internal.h"
#include "http_access_env.h"
#include "mpeg4_test_env.h"
#include "bmedia_es.h"

#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace {

using namespace mpeg4test;

// A program stream written pack by pack (times in 45 kHz ticks).
struct PsWriter {
  std::string bytes;
  void pack(uint32_t scr45) {
    const uint64_t b = static_cast<uint64_t>(scr45) * 2;
    const uint8_t h[14] = {0, 0, 1, 0xBA,
                           static_cast<uint8_t>(0x44 | ((b >> 30) & 7) << 3 | ((b >> 28) & 3)),
                           static_cast<uint8_t>(b >> 20),
                           static_cast<uint8_t>(((b >> 15) & 0x1F) << 3 | 0x04 | ((b >> 13) & 3)),
                           static_cast<uint8_t>(b >> 5),
                           static_cast<uint8_t>((b & 0x1F) << 3 | 0x04),
                           0x01, 0x01, 0x89, 0xC3, 0xF8};
    bytes.append(reinterpret_cast<const char *>(h), 14);
  }
  void pes(uint8_t id, int64_t pts45, const std::string &payload) {
    std::string h("\0\0\1", 3);
    h += static_cast<char>(id);
    const uint32_t header = pts45 >= 0 ? 5 : 0;
    h += be(3 + header + payload.size(), 2);
    h += '\x81';
    h += static_cast<char>(pts45 >= 0 ? 0x80 : 0);
    h += static_cast<char>(header);
    if (pts45 >= 0) {
      const uint64_t p = static_cast<uint64_t>(pts45) * 2;
      h += static_cast<char>(0x21 | ((p >> 29) & 0x0E));
      h += static_cast<char>(p >> 22);
      h += static_cast<char>(((p >> 14) & 0xFE) | 1);
      h += static_cast<char>(p >> 7);
      h += static_cast<char>(((p << 1) & 0xFE) | 1);
    }
    bytes += h + payload;
  }
};

std::string sequenceHeader() { return std::string("\0\0\1\xB3\x2D\x02\x40\x33", 8) + std::string(4, '\xFF'); }
std::string picture(int type) {
  return std::string("\0\0\1\0\0", 5) + static_cast<char>(type << 3) + std::string(40, '\x55');
}

// The 33-bit SCR base (90 kHz) of the MPEG-2 pack header at `at`.
uint64_t scr90(const std::string &s, size_t at) {
  uint64_t bits = 0;
  for (int i = 0; i < 5; ++i) bits = bits << 8 | static_cast<uint8_t>(s[at + 4 + i]);
  // 01 b32-30 1 b29-15 1 b14-0 1 (and two bits of the extension)
  bits >>= 3;
  const uint64_t low = bits & 0x7FFF, mid = (bits >> 16) & 0x7FFF, high = (bits >> 32) & 0x7;
  return high << 30 | mid << 15 | low;
}

class MpegPsTest : public Mpeg4TestBase {
 protected:
  void *create(int h, int flags = 0) { return local_mpegps_player_create(slot(h), work_.data(), kWorkSize, flags); }
  void *createFile(const std::string &name) { return create(openFile(name)); }
  static LocalAvInfo infoOf(void *me) {
    LocalAvInfo info{};
    EXPECT_EQ(local_mpegps_player_getinfo(me, &info), 0);
    return info;
  }
  static localps::Player &player(void *me) { return *static_cast<localps::Player *>(me); }
  static std::string source(int seconds) {
    return "-f lavfi -i testsrc=size=720x576:rate=25:duration=" + std::to_string(seconds) +
           " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds) + " ";
  }
  static constexpr const char *kVideo = "-c:v mpeg2video -threads 1 -g 12 -b:v 3M -maxrate 3M -bufsize 1M ";
  std::string run(const std::string &command) {
    int status = 0;
    const std::string out = runCommand(command + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << command;
    return out;
  }
  // ffmpeg's elementary-stream copy of one stream of a media file.
  std::string esCopy(const std::string &name, const std::string &args) {
    return run(std::string(BMEDIA_FFMPEG) + " -loglevel error -i " + shellQuote(media(name).string()) + " " + args + " -");
  }
  // ffprobe's packet times (ms) of one stream, in file order.
  std::vector<double> packetTimes(const std::string &name, const std::string &stream) {
    std::stringstream lines(run(shellQuote(ffprobePath()) + " -v error -select_streams " + stream +
                                " -show_entries packet=pts_time -of csv=p=0 " + shellQuote(media(name).string())));
    std::vector<double> out;
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line != "N/A") out.push_back(std::stod(line) * 1000.0);
    return out;
  }
  // Every block through getblock up to the end flag.
  static std::vector<Got> playAll(void *me, size_t limit = 200000) {
    std::vector<Got> out;
    for (size_t call = 0; call < limit; ++call) {
      LocalAvBlock *b = local_mpegps_player_getblock(me);
      if (!b) {
        int32_t end = 0;
        local_mpegps_player_ioctl(me, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &end);
        if (end) break;
        continue;
      }
      out.push_back({b->kind, b->time, 0, std::string(reinterpret_cast<const char *>(b->data), b->length)});
    }
    return out;
  }
  static void start(void *me) {
    local_mpegps_player_reset(me);
    local_mpegps_player_setspeed(me, 1);
  }
  static std::string joined(const std::vector<Got> &blocks, int kind) {
    std::string out;
    for (const Got &g : blocks)
      if (g.kind == kind) out += g.bytes;
    return out;
  }
  // The picture types a run of video blocks decodes to on a fresh MPEG-2 decoder as the
  // decoder device decodes them (ffmpeg's parser cuts the pictures; -1: damaged or refused).
  static std::vector<int> decodedTypes(const std::vector<std::string> &blocks) {
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    std::vector<int> types;
    auto send = [&](AVPacket *p) {
      if (avcodec_send_packet(ctx, p) < 0) types.push_back(-1);
      while (avcodec_receive_frame(ctx, frame) == 0)
        types.push_back(frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT) ? -1 : frame->pict_type);
    };
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    std::string all;
    for (const std::string &bytes : blocks) all += bytes;
    const auto *in = reinterpret_cast<const uint8_t *>(all.data());
    int left = static_cast<int>(all.size());
    for (bool last = false; !last;) {
      last = left == 0;  // the call with no input gives the parser's last picture
      uint8_t *out = nullptr;
      int size = 0;
      const int used = av_parser_parse2(parser, ctx, &out, &size, last ? nullptr : in, left, AV_NOPTS_VALUE,
                                        AV_NOPTS_VALUE, 0);
      in += used;
      left -= used;
      if (size) {
        packet->data = out;
        packet->size = size;
        send(packet);
      }
    }
    send(nullptr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    av_parser_close(parser);
    return types;
  }
  // Play's next video blocks (after `video`, up to `count` blocks) decode from a whole
  // I-picture with no damaged picture. The run taken ends inside its last picture, which is
  // left out (a cut picture may decode to a damaged frame, a refused packet, or both).
  static void expectPlayDecodesFromAnIPicture(void *me, std::vector<std::string> video, size_t count) {
    for (int n = 0; n < 400 && video.size() < count; ++n) {
      LocalAvBlock *b = local_mpegps_player_getblock(me);
      ASSERT_NE(b, nullptr);
      if (b->kind == 1) video.emplace_back(reinterpret_cast<const char *>(b->data), b->length);
    }
    std::string whole;
    for (const std::string &bytes : video) whole += bytes;
    const size_t last = whole.rfind(std::string("\0\0\1\0", 4));
    ASSERT_NE(last, std::string::npos);
    whole.resize(last);
    const std::vector<int> types = decodedTypes({whole});
    ASSERT_GT(types.size(), 1u);
    EXPECT_EQ(types.front(), AV_PICTURE_TYPE_I);
    EXPECT_EQ(std::count(types.begin(), types.end(), -1), 0);
  }
  // The picture coding types of the picture start codes in an elementary-stream run.
  static std::vector<int> pictureTypes(const std::string &s) {
    std::vector<int> out;
    for (size_t i = 0; i + 6 <= s.size(); ++i)
      if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0) out.push_back((static_cast<uint8_t>(s[i + 5]) >> 3) & 7);
    return out;
  }
};

TEST_F(MpegPsTest, ProbeTakesMpeg2PacksFollowedByAStartCode) {
  ffmpeg("probe.vob", source(2) + kVideo + "-c:a ac3 -f vob");
  ffmpeg("probe1.mpg", source(2) + "-c:v mpeg1video -threads 1 -c:a mp2 -f mpeg");
  std::string stuffed = slurp(media("probe.vob"));
  stuffed[13] = static_cast<char>(0xF9);  // one stuffing byte before the system header
  stuffed.insert(14, 1, '\xFF');
  std::string bare = slurp(media("probe.vob")).substr(0, 14) + std::string(40, '\x11');
  struct Case {
    std::string name, bytes;
    int want;
  } cases[] = {
      {"ok.vob", slurp(media("probe.vob")), 0},
      {"mpeg1.mpg", slurp(media("probe1.mpg")), -1},
      {"stuffed.vob", stuffed, -1},
      {"bare.vob", bare, -1},
      {"empty.vob", "", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(local_mpegps_player_probe(slot(openBytes(c.name, c.bytes)), nullptr, 0), c.want);
  }
}

// ffmpeg-made files: streams, codecs, sizes, LPCM fields and duration as ffprobe sees them.
TEST_F(MpegPsTest, MediaInformationMatchesFfprobe) {
  struct Case {
    const char *name;
    std::string args;
    std::vector<int> codecs;
    std::vector<int> subs;
    int channels, bits, rate;
  } cases[] = {
      {"two_ac3.vob", source(10) + "-f lavfi -i sine=frequency=880:sample_rate=48000:duration=10 -map 0:v -map 1:a -map 2:a " +
                          kVideo + "-c:a ac3 -b:a 192k -f vob", {6, 6}, {0x80, 0x81}, 0, 0, 0},
      {"lpcm.vob", source(10) + kVideo + "-c:a pcm_dvd -ac 2 -f vob", {12}, {0xA0}, 2, 16, 48000},
      {"mp2.mpg", source(10) + "-c:v mpeg2video -threads 1 -s 480x576 -b:v 2M -c:a mp2 -ar 44100 -f svcd", {2}, {0xC0}, 1, 16, 48000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ffmpeg(c.name, c.args);
    const Probe p = probeStreams(media(c.name));
    const int h = openFile(c.name);
    EXPECT_EQ(local_mpegps_player_probe(slot(h), nullptr, 0), 0);
    void *me = create(h);
    ASSERT_NE(me, nullptr);
    const LocalAvInfo info = infoOf(me);
    EXPECT_EQ(info.push_mode, 4);
    EXPECT_EQ(info.video.present, 1);
    EXPECT_EQ(static_cast<uint32_t>(info.video.pid), 0x1E0u);
    EXPECT_EQ(info.video.codec, 2);
    EXPECT_EQ(info.video_type, 2);
    EXPECT_EQ(info.video.width, p.width);
    EXPECT_EQ(info.video.height, p.height);
    EXPECT_EQ(info.video.frame_rate, 25);
    ASSERT_EQ(info.audio_num, static_cast<int>(c.codecs.size()));
    EXPECT_EQ(info.audio_type, c.codecs[0]);
    for (size_t i = 0; i < c.codecs.size(); ++i) {
      EXPECT_EQ(info.audio[i].codec, c.codecs[i]);
      EXPECT_EQ(info.audio[i].reserved, c.subs[i]);
      EXPECT_EQ(static_cast<uint32_t>(info.audio[i].pid), c.subs[i] >= 0xC0 ? 0x100u | c.subs[i] : 0x1BDu);
    }
    if (c.channels) {
      EXPECT_EQ(info.audio[0].channels, c.channels);
      EXPECT_EQ(info.audio[0].bits_per_sample, c.bits);
      EXPECT_EQ(info.audio[0].sample_rate, c.rate);
    }
    if (c.codecs[0] == 12) {
      EXPECT_EQ(p.channels, c.channels);
      EXPECT_EQ(p.rate, c.rate);
    }
    EXPECT_EQ(info.subt_num, 0);
    EXPECT_EQ(info.subt_chnl_sel, -1);
    EXPECT_EQ(info.min_trick_speed, 2);
    EXPECT_EQ(localps::u64(info.file_size), fs::file_size(media(c.name)));
    EXPECT_NEAR(info.duration, p.duration * 1000.0, 100.0);
    EXPECT_GT(player(me).byte_rate, 0u);
    EXPECT_EQ(player(me).have_segment, 0);
  }
}

// The stream tables: LPCM format bytes, sub-picture orders, repeated sub-streams, other video
// ids, the track control and a file shorter than the read buffer.
TEST_F(MpegPsTest, StreamTablesAndShortFiles) {
  PsWriter w;
  for (int i = 0; i < 260; ++i) {
    w.pack(static_cast<uint32_t>(i * 450));
    w.pes(0xE1, i * 1800, i == 0 ? sequenceHeader() + picture(1) : picture(2));
    w.pes(0xC0, i * 1800 + 100, std::string(30, '\x22'));
  }
  ASSERT_LT(w.bytes.size(), localps::kReadSize);
  void *me = create(openBytes("short.mpg", w.bytes));
  ASSERT_NE(me, nullptr);
  LocalAvInfo info = infoOf(me);
  EXPECT_EQ(info.video.present, 1);
  EXPECT_EQ(info.video.codec, 0);  // stream 0xE1 names no codec
  EXPECT_EQ(static_cast<uint32_t>(info.video.pid), 0x1E1u);
  EXPECT_EQ(info.duration, 0u);
  EXPECT_EQ(info.audio[0].codec, 2);

  localps::Player &p = player(me);
  p.info.audio_num = 0;
  struct Lpcm {
    uint8_t format;
    int channels, bits, rate;
    uint32_t frame;
  } lpcm[] = {{0x01, 2, 16, 48000, 4}, {0x81, 2, 24, 48000, 6}, {0x15, 6, 16, 96000, 12}, {0x30, 1, 16, 32000, 2}};
  for (const Lpcm &c : lpcm) {
    SCOPED_TRACE(c.format);
    p.info.audio_num = 0;
    localps::mpegps_audio_channel_append(p, 0x1BD, 0xA0, c.format);
    EXPECT_EQ(p.info.audio[0].channels, c.channels);
    EXPECT_EQ(p.info.audio[0].bits_per_sample, c.bits);
    EXPECT_EQ(p.info.audio[0].sample_rate, c.rate);
    EXPECT_EQ(p.lpcm_frame, c.frame);
  }
  // An MPEG audio track appended after an LPCM one leaves the LPCM frame size alone (its
  // fields, those of a zero format byte, would give 2).
  p.info.audio_num = 0;
  localps::mpegps_audio_channel_append(p, 0x1BD, 0xA0, 0x81);
  localps::mpegps_audio_channel_append(p, 0x1C0, 0xC0, 0);
  localps::mpegps_audio_channel_append(p, 0x1C0, 0xC0, 0);
  EXPECT_EQ(p.info.audio_num, 2);
  EXPECT_EQ(p.lpcm_frame, 6u);
  int32_t track = 2;
  local_mpegps_player_ioctl(me, LOCAL_IOCTL_SET_AUDIO_TRACK, &track);
  EXPECT_EQ(p.info.aud_chnl_sel, 0);
  track = 1;
  local_mpegps_player_ioctl(me, LOCAL_IOCTL_SET_AUDIO_TRACK, &track);
  EXPECT_EQ(p.info.aud_chnl_sel, 1);

  struct Order {
    std::vector<uint8_t> found, listed;
  } orders[] = {{{0x21, 0x20}, {0x20, 0x21}}, {{0x22, 0x21, 0x20}, {0x21, 0x20, 0x22}}, {{0x20, 0x20, 0x21}, {0x20, 0x21}}};
  for (const Order &o : orders) {
    p.info.subt_num = 0;
    for (uint8_t id : o.found) localps::mpegps_sub_channel_append(p, 0x1BD, id);
    ASSERT_EQ(p.info.subt_num, static_cast<int>(o.listed.size()));
    for (size_t i = 0; i < o.listed.size(); ++i) {
      EXPECT_EQ(p.info.subt[i].reserved, o.listed[i]);
      EXPECT_EQ(p.info.subt[i].kind, 262);
      EXPECT_STREQ(p.info.subt[i].lang, "UND");
    }
  }
  int32_t subt = -1;
  local_mpegps_player_ioctl(me, LOCAL_IOCTL_SET_SUBTITLE_TRACK, &subt);
  EXPECT_EQ(p.info.subt_chnl_sel, -1);

  // Fewer than 200 packs with audio and video: no player.
  PsWriter few;
  for (int i = 0; i < 150; ++i) {
    few.pack(static_cast<uint32_t>(i * 450));
    few.pes(0xE0, i * 1800, picture(1));
    few.pes(0xC0, i * 1800, std::string(30, '\x22'));
  }
  EXPECT_EQ(create(openBytes("few.mpg", few.bytes)), nullptr);
  // A memory too small for the assembly buffers and the block.
  EXPECT_EQ(local_mpegps_player_create(slot(openBytes("short2.mpg", w.bytes)), work_.data(), 1 << 20, 0), nullptr);
}

// A DTS track (private-stream-1 sub-stream 0x88) is listed and can be selected, but no DTS
// data is delivered: its blocks are empty while the pictures come whole, and the log says so
// once.
TEST_F(MpegPsTest, ASelectedDtsTrackPlaysSilentAndTheLogSaysSoOnce) {
  PsWriter w;
  std::string pictures;
  for (int i = 0; i < 260; ++i) {
    w.pack(static_cast<uint32_t>(i * 450));
    const std::string picture_bytes = i == 0 ? sequenceHeader() + picture(1) : picture(i % 12 ? 2 : 1);
    pictures += picture_bytes;
    w.pes(0xE0, i * 1800, picture_bytes);
    w.pes(0xBD, i * 1800, std::string("\x88\x01\x00\x01", 4) + std::string(200, '\x7F'));
  }
  w.bytes += std::string(70000, '\0');  // past the read buffer, so the duration is measured
  void *me = create(openBytes("dts.mpg", w.bytes));
  ASSERT_NE(me, nullptr);
  const LocalAvInfo info = infoOf(me);
  ASSERT_EQ(info.audio_num, 1);
  EXPECT_EQ(info.audio[0].codec, localps::kCodecDts);
  EXPECT_EQ(info.audio[0].reserved, 0x88);
  libsdktest::LogCapture::clear();
  start(me);
  const std::vector<Got> blocks = playAll(me);
  EXPECT_EQ(joined(blocks, 0), "");
  EXPECT_EQ(joined(blocks, 1), pictures);
  const std::string log = libsdktest::LogCapture::all();
  const std::string line = "DTS track selected: no DTS data is delivered";
  const size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find(line, first + 1), std::string::npos);
}

// Damaged packets in the middle of a stream: one longer than any packet the reader takes
// (the walk stops behind it with no block) and one whose PES header runs past its end (it is
// skipped). Everything around them is delivered whole, the chunk gathered before the long
// packet too.
TEST_F(MpegPsTest, DamagedPacketsAreLeftOutAndEverythingAroundThemIsDelivered) {
  struct Case {
    const char *name;
    bool long_packet;
  } const cases[] = {{"long", true}, {"header", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PsWriter w;
    std::string video, audio;
    size_t bad_at = 0, bad_end = 0;
    for (int i = 0; i < 300; ++i) {
      w.pack(static_cast<uint32_t>(i * 450));
      const std::string picture_bytes = i == 0 ? sequenceHeader() + picture(1) : picture(i % 12 ? 2 : 1);
      w.pes(0xE0, i * 1800, picture_bytes);
      video += picture_bytes;
      const std::string sound(30, static_cast<char>(i));
      w.pes(0xC0, i * 1800, sound);
      audio += sound;
      if (i != 100) continue;
      bad_at = w.bytes.size();
      if (c.long_packet) {
        w.pes(0xE0, -1, std::string(3000, '\x44'));
      } else {
        // header_data_length 0xF0 in a packet of 13 bytes after the length field
        w.bytes += std::string("\0\0\1\xE0\x00\x0D\x81\x80\xF0", 9) + std::string(10, '\x44');
      }
      bad_end = w.bytes.size();
    }
    void *me = create(openBytes(std::string(c.name) + ".mpg", w.bytes));
    ASSERT_NE(me, nullptr);
    start(me);
    const std::vector<Got> blocks = playAll(me);
    EXPECT_EQ(joined(blocks, 1), video);
    EXPECT_EQ(joined(blocks, 0), audio);
    if (c.long_packet) {
      player(me).position = localaudio::toWords(bad_at);
      EXPECT_EQ(local_mpegps_player_block_getdata(me), nullptr);
      EXPECT_EQ(localps::u64(player(me).position), bad_end);
    }
  }
}

// Video and AC-3 delivered byte for byte as ffmpeg copies them out, the last picture included,
// with block times of ffprobe's packet times from the first of their stream.
TEST_F(MpegPsTest, DeliversTheVideoAndAc3StreamsWhole) {
  ffmpeg("av.vob", source(10) + kVideo + "-c:a ac3 -f vob");
  void *me = createFile("av.vob");
  ASSERT_NE(me, nullptr);
  start(me);
  const std::vector<Got> blocks = playAll(me);
  EXPECT_EQ(joined(blocks, 1), esCopy("av.vob", "-map 0:v -c:v copy -f mpeg2video"));
  EXPECT_EQ(joined(blocks, 0), esCopy("av.vob", "-map 0:a -c:a copy -f ac3"));
  for (const auto &[kind, stream] : {std::pair{1, std::string("v")}, std::pair{0, std::string("a")}}) {
    SCOPED_TRACE(stream);
    const std::vector<double> times = packetTimes("av.vob", stream + ":0");
    std::vector<uint32_t> got;
    for (const Got &g : blocks)
      if (g.kind == kind && g.time != localps::kNoTime) got.push_back(g.time);
    ASSERT_FALSE(got.empty());
    // ffprobe's packets hold one frame each; a block runs from one PTS-bearing packet to the next.
    std::set<int> expected;
    for (double t : times) expected.insert(static_cast<int>(t - times.front() + 0.5));
    for (uint32_t t : got) {
      const auto it = expected.lower_bound(static_cast<int>(t) - 1);
      ASSERT_NE(it, expected.end()) << t;
      EXPECT_LE(std::abs(*it - static_cast<int>(t)), 1) << t;
    }
    EXPECT_EQ(got.front(), 0u);
  }
  int32_t end = 0;
  local_mpegps_player_ioctl(me, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &end);
  EXPECT_EQ(end, 1);
  local_mpegps_player_setspeed(me, 2);
  EXPECT_EQ(local_mpegps_player_block_getdata(me), nullptr);  // no blocks at a trick speed
}

// LPCM in whole frames of at least 16,000 bytes, the left-over bytes moved to the next block,
// and the WAV header first on the Broadcom family only.
class MpegPsLpcmTest : public MpegPsTest, public ::testing::WithParamInterface<const char *> {
 protected:
  std::string config() const override { return std::string("system-info-soc-type = ") + GetParam() + "\n"; }
};

TEST_P(MpegPsLpcmTest, LpcmBlocksAreWholeFramesAndTheHeaderFollowsThePlatform) {
  ffmpeg("lpcm.vob", source(6) + kVideo + "-c:a pcm_dvd -ac 2 -f vob");
  void *me = createFile("lpcm.vob");
  ASSERT_NE(me, nullptr);
  const bool broadcom = std::string(GetParam()).rfind("BCM", 0) == 0;
  start(me);
  const std::vector<Got> audio = ofKind(playAll(me), 0);
  ASSERT_GT(audio.size(), 4u);
  const size_t header = broadcom ? 58 : 0;
  uint8_t wav[64] = {};
  ASSERT_EQ(BMedia_make_lpcm_header(wav, &player(me).info), 58);
  EXPECT_EQ(audio[0].bytes.compare(0, 58, std::string(reinterpret_cast<const char *>(wav), 58)) == 0, broadcom);
  std::string pcm = audio[0].bytes.substr(header);
  for (size_t i = 0; i < audio.size(); ++i) {
    SCOPED_TRACE(i);
    if (i + 1 < audio.size()) {
      EXPECT_GE(audio[i].bytes.size(), 16000u);
    }
    if (i > 0) {
      EXPECT_EQ(audio[i].bytes.size() % 4, 0u);
      pcm += audio[i].bytes;
    }
  }
  // The samples are ffmpeg's own (big-endian 16-bit words as DVD LPCM carries them).
  const std::string reference = esCopy("lpcm.vob", "-map 0:a -f s16be");
  ASSERT_GE(reference.size(), pcm.size() - 3);
  EXPECT_EQ(pcm.substr(0, 64000), reference.substr(0, 64000));
  EXPECT_EQ(player(me).lpcm_pending, 0);
}

INSTANTIATE_TEST_SUITE_P(Platforms, MpegPsLpcmTest, ::testing::Values("BCM7405", "mt5396"));

// A second AC-3 sub-stream that begins after the head scan adds a track during delivery and
// is not delivered while track 0 plays.
TEST_F(MpegPsTest, AnAc3StreamStartingMidFileAddsATrack) {
  ffmpeg("late.vob", source(12) + "-itsoffset 8 -f lavfi -i sine=frequency=880:sample_rate=48000:duration=4 -map 0:v -map 1:a "
                         "-map 2:a " + kVideo + "-c:a ac3 -f vob");
  void *me = createFile("late.vob");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(infoOf(me).audio_num, 1);
  start(me);
  const std::vector<Got> blocks = playAll(me);
  const LocalAvInfo info = infoOf(me);
  EXPECT_EQ(info.audio_num, 2);
  EXPECT_EQ(info.audio[1].reserved, 0x81);
  EXPECT_EQ(joined(blocks, 0), esCopy("late.vob", "-map 0:a:0 -c:a copy -f ac3"));
}

// Seeks land on I-pictures near their target; beyond the duration nothing moves.
TEST_F(MpegPsTest, SeeksLandOnIPicturesNearTheTarget) {
  ffmpeg("seek.vob", source(30) + kVideo + "-c:a ac3 -f vob");
  void *me = createFile("seek.vob");
  ASSERT_NE(me, nullptr);
  const uint32_t total = infoOf(me).duration;
  ASSERT_GT(total, 25000u);
  start(me);
  for (int i = 0; i < 40; ++i) local_mpegps_player_getblock(me);
  const BMediaU64 was = player(me).position;
  EXPECT_EQ(local_mpegps_player_seekto(me, total + 5000), 0);
  EXPECT_EQ(player(me).position.low, was.low);

  std::mt19937 random(181);
  for (int i = 0; i < 20; ++i) {
    const uint32_t t = std::uniform_int_distribution<uint32_t>(0, total - 2000)(random);
    SCOPED_TRACE(t);
    ASSERT_EQ(local_mpegps_player_seekto(me, t), 0);
    local_mpegps_player_setspeed(me, 1);
    LocalAvBlock *b = nullptr;
    for (int n = 0; n < 10 && !(b && b->kind == 1); ++n) b = local_mpegps_player_getblock(me);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->kind, 1);
    const std::string first(reinterpret_cast<const char *>(b->data), b->length);
    // The block starts at the packet of the I-picture: a sequence header and the I-picture,
    // with at most the end of the picture before them.
    const std::vector<int> types = pictureTypes(first);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(std::count(types.begin(), types.end(), 1), 1);
    EXPECT_LE(std::find(types.begin(), types.end(), 1) - types.begin(), 1);
    EXPECT_NE(first.find(std::string("\0\0\1\xB3", 4)), std::string::npos);
    const uint32_t at = b->time;
    expectPlayDecodesFromAnIPicture(me, {first}, 4);
    EXPECT_LE(at, t + 6000);
    EXPECT_GE(at + 1000, t > 1000 ? t - 1000 : 0);
  }
  EXPECT_EQ(local_mpegps_player_net_seekto(me, 1000, 0), -1);
  EXPECT_EQ(local_mpegps_player_seek_iframe_pos(me), 0);
}

// Fast forward and rewind hand out one I-picture a block, forwards and backwards in time.
TEST_F(MpegPsTest, TrickPlayBlocksHoldOneIPictureEach) {
  ffmpeg("trick.vob", source(30) + kVideo + "-c:a ac3 -f vob");
  void *me = createFile("trick.vob");
  ASSERT_NE(me, nullptr);
  start(me);
  for (int i = 0; i < 20; ++i) local_mpegps_player_getblock(me);
  local_mpegps_player_setspeed(me, 4);
  uint32_t last = 0;
  int forward = 0;
  for (uint32_t t = 2000; t < 24000; t += 2000) {
    LocalAvBlock *b = local_mpegps_player_iframe_getnext(me, t);
    if (!b) continue;
    ++forward;
    const std::vector<int> types = pictureTypes(std::string(reinterpret_cast<const char *>(b->data), b->length));
    ASSERT_EQ(types.size(), 1u) << t;
    EXPECT_EQ(types[0], 1);
    EXPECT_EQ(b->kind, 1);
    EXPECT_GE(b->time, last);
    last = b->time;
  }
  EXPECT_GE(forward, 8);
  local_mpegps_player_setspeed(me, -4);
  int backward = 0;
  for (uint32_t t = last; t > 4000; t -= 2000) {
    LocalAvBlock *b = local_mpegps_player_iframe_getprev(me, t);
    if (!b) continue;
    ++backward;
    const std::vector<int> types = pictureTypes(std::string(reinterpret_cast<const char *>(b->data), b->length));
    ASSERT_EQ(types.size(), 1u) << t;
    EXPECT_EQ(types[0], 1);
    EXPECT_LT(b->time, t);
  }
  EXPECT_GE(backward, 4);
  local_mpegps_player_setspeed(me, 1);
  EXPECT_EQ(player(me).lpcm_pending, 1);
  // Play again goes on from the last I-picture with picture and sound together.
  std::vector<uint32_t> video, audio;
  for (int i = 0; i < 200; ++i) {
    LocalAvBlock *b = local_mpegps_player_getblock(me);
    ASSERT_NE(b, nullptr);
    if (b->time != localps::kNoTime) (b->kind == 1 ? video : audio).push_back(b->time);
  }
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(audio.empty());
  EXPECT_NEAR(video.front(), audio.front(), 1000.0);
  EXPECT_NEAR(video.back(), audio.back(), 1000.0);
}

// A VOB set of two cells whose clock restarts in the second: two ffmpeg DVD files put end to
// end (both of whole 2,048-byte packs), their navigation packs given the cell numbers, the
// elapsed cell times and the VOBU end sectors a DVD authoring tool writes.
TEST_F(MpegPsTest, TwoCellVobSetRunsOnItsNavigationPacks) {
  std::string set;
  std::vector<uint32_t> last_elapsed;
  for (int cell = 1; cell <= 2; ++cell) {
    const std::string part = ffmpeg("cell" + std::to_string(cell) + ".vob",
                                    source(cell == 1 ? 7 : 6) + kVideo + "-c:a ac3 -f dvd");
    ASSERT_EQ(part.size() % 2048, 0u);
    std::string patched = part;
    std::vector<size_t> navs;
    for (size_t at = 0; at + 2048 <= part.size(); at += 2048)
      if (part.compare(at + 1024, 4, std::string("\0\0\1\xBF", 4)) == 0 && part.compare(at, 4, std::string("\0\0\1\xBA", 4)) == 0)
        navs.push_back(at);
    ASSERT_GT(navs.size(), 5u);
    const uint64_t first = scr90(part, 0);
    for (size_t n = 0; n < navs.size(); ++n) {
      const size_t at = navs[n];
      const size_t next = n + 1 < navs.size() ? navs[n + 1] : part.size();
      const uint32_t ms = static_cast<uint32_t>((scr90(part, at) - first) / 90);
      const uint32_t ea = static_cast<uint32_t>((next - at) / 2048 - 1);
      auto bcd = [](uint32_t v) { return static_cast<char>((v / 10) << 4 | v % 10); };
      patched.replace(at + 1039, 4, be(ea, 4));
      patched.replace(at + 1055, 2, be(1, 2));
      patched[at + 1058] = static_cast<char>(cell);
      const uint32_t sec = ms / 1000;
      patched[at + 1059] = bcd(sec / 3600);
      patched[at + 1060] = bcd(sec / 60 % 60);
      patched[at + 1061] = bcd(sec % 60);
      patched[at + 1062] = static_cast<char>(0xC0 | static_cast<uint8_t>(bcd(ms % 1000 * 30 / 1000)));
      if (n + 1 == navs.size()) last_elapsed.push_back(sec * 1000 + ms % 1000 * 30 / 1000 * 1000 / 30);
    }
    set += patched;
  }
  void *me = create(openBytes("set.vob", set));
  ASSERT_NE(me, nullptr);
  localps::Player &p = player(me);
  EXPECT_EQ(p.have_segment, 1);
  ASSERT_EQ(p.nav_valid, 1);
  EXPECT_EQ(p.cell_count, 2u);
  EXPECT_EQ(infoOf(me).duration, last_elapsed[0] + last_elapsed[1]);
  EXPECT_NEAR(infoOf(me).duration, 13000.0, 1500.0);
  // Entry n of the time index is the navigation pack of the first VOBU after n seconds.
  ASSERT_GE(p.index_count, 12u);
  for (uint32_t n = 0; n < p.index_count; ++n) {
    const size_t at = localps::u64(p.index[n]);
    EXPECT_EQ(set.compare(at + 1024, 4, std::string("\0\0\1\xBF", 4)), 0) << n;
  }
  start(me);
  ASSERT_EQ(local_mpegps_player_seekto(me, 10500), 0);
  EXPECT_GE(localps::u64(p.position), localps::u64(p.index[10]));
  EXPECT_LT(localps::u64(p.position), localps::u64(p.index[11]));
  local_mpegps_player_setspeed(me, 1);
  LocalAvBlock *b = nullptr;
  for (int n = 0; n < 10 && !(b && b->kind == 1); ++n) b = local_mpegps_player_getblock(me);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pictureTypes(std::string(reinterpret_cast<const char *>(b->data), b->length)).front(), 1);
  // Trick play through the index: entry 10's I-picture.
  local_mpegps_player_setspeed(me, 4);
  b = local_mpegps_player_iframe_getnext(me, 10500);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pictureTypes(std::string(reinterpret_cast<const char *>(b->data), b->length)), std::vector<int>{1});
  EXPECT_NE(local_mpegps_player_iframe_getprev(me, 3200), nullptr);
}

// A file whose navigation packs carry nothing (ffmpeg's own): no time index, the duration from
// the byte rate; and a seek that finds no I-picture leaves play where it was.
TEST_F(MpegPsTest, SeekWithoutAnIPictureLeavesPlayWhereItWas) {
  PsWriter w;
  for (int i = 0; i < 600; ++i) {
    w.pack(static_cast<uint32_t>(i * 1800));
    w.pes(0xE0, i * 1800, i == 0 ? sequenceHeader() + picture(2) : picture(2) + std::string(1500, '\x01'));
    w.pes(0xC0, i * 1800, std::string(200, '\x22'));
  }
  void *me = create(openBytes("noi.mpg", w.bytes));
  ASSERT_NE(me, nullptr);
  start(me);
  for (int i = 0; i < 30; ++i) local_mpegps_player_getblock(me);
  const uint64_t was = localps::u64(player(me).position);
  EXPECT_EQ(local_mpegps_player_seekto(me, 10000), -1);
  EXPECT_EQ(localps::u64(player(me).position), was);
  EXPECT_NE(local_mpegps_player_getblock(me), nullptr);
}

// A picture run longer than the video assembler: it is dropped, and delivery goes on at the next
// timed I-picture with its own time.
TEST_F(MpegPsTest, AnOverlongPictureIsDroppedAndPlayGoesOnAtTheNextIPicture) {
  PsWriter w;
  uint32_t scr = 0;
  auto unit = [&](int64_t pts, const std::string &video) {
    w.pack(scr += 90);
    w.pes(0xE0, pts, video);
    w.pack(scr += 90);
    w.pes(0xC0, pts, std::string(100, '\x22'));
  };
  unit(0, sequenceHeader() + picture(1));
  for (int i = 0; i < 700; ++i) unit(-1, std::string(1800, '\x01'));  // 1.26 MB without a stamp
  for (int i = 1; i <= 300; ++i) unit(i * 1800, (i % 10 == 1 && i > 1 ? sequenceHeader() + picture(1) : picture(2)) + std::string(500, '\x02'));
  void *me = create(openBytes("long.mpg", w.bytes));
  ASSERT_NE(me, nullptr);
  start(me);
  const std::vector<Got> video = ofKind(playAll(me), 1);
  ASSERT_GT(video.size(), 250u);  // the P-pictures before the next I-picture go too
  for (const Got &g : video) EXPECT_LE(g.bytes.size(), localps::kVideoAssembly);
  // The first block after the dropped run is the I-picture of 11 x 40 ms.
  const auto next = std::find_if(video.begin(), video.end(), [](const Got &g) { return g.time != 0; });
  ASSERT_NE(next, video.end());
  EXPECT_EQ(next->time, 440u);
  EXPECT_EQ(pictureTypes(next->bytes).front(), 1);
  EXPECT_EQ(video.back().time, 300u * 40u);
}

// Where play starts again (after a seek, and after fast forward when play resumes), the first
// video and audio blocks begin at a frame, and their time is that frame's. A packet's payload
// begins with the rest of a frame from the packet before; handed to a decoder started afresh,
// those bytes took the packet's time, the frame it belongs to went untimed, and the box's
// clock split the picture from the sound. Each first block must start exactly where ffmpeg's
// own elementary-stream copy puts a frame, with ffprobe's time of that frame.
TEST_F(MpegPsTest, PlayStartingAgainBeginsAtAFrameWithItsOwnTime) {
  struct Case {
    const char *audio, *format;
  } const cases[] = {{"ac3", "ac3"}, {"mp2", "mp2"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.audio);
    const std::string name = std::string("again_") + c.audio + ".vob";
    ffmpeg(name, source(30) + kVideo + "-c:a " + c.audio + " -b:a 192k -f vob");
    // Frame k of a stream: its offset in ffmpeg's copy and its time there, which counts from
    // the stream's first frame (the copies carry no B-pictures: decode order is display order).
    struct Frames {
      std::vector<int64_t> offsets;
      std::vector<double> times;
      std::string es;
    };
    auto framesOf = [&](const std::string &stream, const std::string &copy, const std::string &format) {
      Frames f;
      ffmpeg(copy, "-i " + shellQuote(media(name).string()) + " -map 0:" + stream + " -c copy -f " + format);
      f.es = slurp(media(copy));
      std::stringstream lines(run(shellQuote(ffprobePath()) + " -v error -show_entries packet=dts_time,pos -of csv=p=0 " +
                                  shellQuote(media(copy).string())));
      for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        f.times.push_back(std::stod(line.substr(0, comma)) * 1000.0);
        f.offsets.push_back(std::stoll(line.substr(comma + 1)));
      }
      return f;
    };
    const Frames video = framesOf("v", std::string("again_") + c.audio + ".m2v", "mpeg2video");
    const Frames audio = framesOf("a", std::string("again.") + c.audio, c.format);
    ASSERT_GT(video.offsets.size(), 700u);
    ASSERT_GT(audio.offsets.size(), 900u);

    void *me = createFile(name);
    ASSERT_NE(me, nullptr);
    start(me);
    for (int i = 0; i < 40; ++i) local_mpegps_player_getblock(me);
    // The first block of each kind from here on starts a frame and carries its time.
    auto expectFramesStart = [&](const char *when) {
      SCOPED_TRACE(when);
      bool seen[2] = {false, false};
      for (int i = 0; i < 400 && !(seen[0] && seen[1]); ++i) {
        LocalAvBlock *b = local_mpegps_player_getblock(me);
        ASSERT_NE(b, nullptr);
        if (b->kind > 1 || seen[b->kind]) continue;
        seen[b->kind] = true;
        const Frames &f = b->kind == 1 ? video : audio;
        const size_t at = f.es.find(std::string(reinterpret_cast<const char *>(b->data), b->length));
        ASSERT_NE(at, std::string::npos) << "kind " << b->kind;
        const auto k = std::find(f.offsets.begin(), f.offsets.end(), static_cast<int64_t>(at)) - f.offsets.begin();
        ASSERT_LT(static_cast<size_t>(k), f.offsets.size()) << "kind " << b->kind << " starts inside a frame, at " << at;
        ASSERT_NE(b->time, localps::kNoTime);
        EXPECT_NEAR(b->time, f.times[k], 1.0) << "kind " << b->kind;
      }
      EXPECT_TRUE(seen[0] && seen[1]);
    };
    ASSERT_EQ(local_mpegps_player_seekto(me, 12000), 0);
    expectFramesStart("after the seek");
    for (int i = 0; i < 30; ++i) local_mpegps_player_getblock(me);
    local_mpegps_player_setspeed(me, 8);
    uint32_t t = 16000;
    for (int i = 0; i < 4; ++i) {
      LocalAvBlock *b = local_mpegps_player_iframe_getnext(me, t);
      ASSERT_NE(b, nullptr);
      t = b->time + 1500;
    }
    local_mpegps_player_setspeed(me, 1);
    expectFramesStart("after fast forward");
  }
}

// DVD sub-pictures of sub-streams 0x20-0x22 put into an ffmpeg VOB: create lists them, and
// a selected one comes as blocks of kind 2, each one whole unit as the file holds it, timed
// from its packet, while the picture and sound stay whole; with none selected no block of
// kind 2 comes at all.
TEST_F(MpegPsTest, ASelectedSubPictureStreamComesAsItsOwnBlocks) {
  ffmpeg("subsource.vob", source(10) + kVideo + "-c:a ac3 -f vob");
  const nlohmann::json units = nlohmann::json::parse(
      run(std::string(HTTP_ACCESS_PYTHON) + " " + BMEDIA_PS_SUBPIC_INJECT + " " + shellQuote(media("subsource.vob").string()) +
          " " + shellQuote(media("sub.vob").string()) + " 0x20,0x21,0x22 60"));
  ASSERT_GE(units.size(), 9u);
  EXPECT_EQ(run(shellQuote(ffprobePath()) + " -v error -select_streams s -show_entries stream=codec_name,id -of csv=p=0 " +
                shellQuote(media("sub.vob").string())),
            "dvd_subtitle,0x20\ndvd_subtitle,0x21\ndvd_subtitle,0x22\n");
  const std::string video_es = esCopy("sub.vob", "-map 0:v -c copy -f mpeg2video");
  const std::string audio_es = esCopy("sub.vob", "-map 0:a -c copy -f ac3");

  void *me = createFile("sub.vob");
  ASSERT_NE(me, nullptr);
  const LocalAvInfo info = infoOf(me);
  ASSERT_EQ(info.subt_num, 3);
  EXPECT_EQ(info.subt_chnl_sel, -1);
  int chosen = -1;
  for (int i = 0; i < info.subt_num; ++i)
    if (info.subt[i].reserved == 0x21) chosen = i;
  ASSERT_GE(chosen, 0);

  start(me);
  std::vector<Got> blocks = playAll(me);
  EXPECT_EQ(joined(blocks, 2), "");
  EXPECT_EQ(joined(blocks, 1), video_es);
  EXPECT_EQ(joined(blocks, 0), audio_es);

  local_mpegps_player_ioctl(me, LOCAL_IOCTL_SET_SUBTITLE_TRACK, &chosen);
  start(me);
  blocks = playAll(me);
  std::vector<std::string> got, want;
  std::vector<uint32_t> times, want_times;
  for (const Got &g : blocks)
    if (g.kind == 2) {
      got.push_back(g.bytes);
      times.push_back(g.time);
    }
  const uint32_t first_audio = player(me).first_audio_pts;
  for (const auto &u : units)
    if (u["id"] == 0x21) {
      std::string bytes;
      const std::string hex = u["unit"];
      for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      want.push_back(bytes);
      want_times.push_back(static_cast<uint32_t>(BMedia_pts_diff_ms(first_audio, u["pts"].get<uint32_t>() / 2)));
    }
  EXPECT_EQ(got, want);
  EXPECT_EQ(times, want_times);
  EXPECT_EQ(joined(blocks, 1), video_es);
  EXPECT_EQ(joined(blocks, 0), audio_es);
}

// A stream of one picture (and one audio packet) per 40 ms pack, every pack the same size, so
// that bytes and time go together; `intra` says which pictures are I-pictures, `stamped` which
// video packets carry a PTS. The pack positions of the I-pictures are kept by picture number.
struct GopStream {
  std::string bytes;
  std::map<int, uint64_t> intra_packs;
  GopStream(int pictures, const std::function<bool(int)> &intra, const std::function<bool(int)> &stamped = nullptr) {
    PsWriter w;
    for (int i = 0; i < pictures; ++i) {
      const bool is_intra = intra(i);
      if (is_intra) intra_packs[i] = w.bytes.size();
      w.pack(static_cast<uint32_t>(i * 1800));
      const std::string picture_bytes = is_intra ? sequenceHeader() + picture(1) : picture(2) + std::string(12, '\x01');
      w.pes(0xE0, !stamped || stamped(i) ? i * 1800 : -1, picture_bytes + std::string(1500 - picture_bytes.size(), '\x01'));
      w.pes(0xC0, i * 1800, std::string(200, '\x22'));
    }
    bytes = w.bytes;
  }
};

// The seek's corrections against I-pictures placed away from the target (10 s): one 5.5 s
// after it is taken where it stands; one 7 s after it sends the search back two seconds of
// data (k = 2), where it finds the I-picture of 8.48 s, the first behind that point.
TEST_F(MpegPsTest, TheSeekCorrectsByWholeSecondsOfDataAroundTheTarget) {
  {
    SCOPED_TRACE("5.5 s after the target");
    const GopStream s(750, [](int i) { return (i < 250 && i % 25 == 0) || i == 387 || (i > 400 && i % 25 == 0); });
    void *me = create(openBytes("late55.mpg", s.bytes));
    ASSERT_NE(me, nullptr);
    start(me);
    libsdktest::LogCapture::clear();
    ASSERT_EQ(local_mpegps_player_seekto(me, 10000), 0);
    EXPECT_FALSE(logged("seekto It's too big"));
    LocalAvBlock *b = nullptr;
    for (int i = 0; i < 10 && !(b && b->kind == 1); ++i) b = local_mpegps_player_getblock(me);
    ASSERT_TRUE(b && b->kind == 1);
    EXPECT_EQ(b->time, 387u * 40u);
    EXPECT_EQ(pictureTypes(std::string(reinterpret_cast<const char *>(b->data), b->length)).front(), 1);
  }
  {
    SCOPED_TRACE("7 s after the target");
    const GopStream s(750, [](int i) { return (i < 200 && i % 25 == 0) || i == 212 || (i >= 425 && i % 25 == 0); });
    void *me = create(openBytes("late7.mpg", s.bytes));
    ASSERT_NE(me, nullptr);
    start(me);
    libsdktest::LogCapture::clear();
    local_mpegps_player_seekto(me, 10000);
    const std::string log = libsdktest::LogCapture::all();
    const size_t corrected = log.find("seekto It's too big input 10000 now 17000");
    ASSERT_NE(corrected, std::string::npos) << log.substr(0, 4000);
    char next[64];
    std::snprintf(next, sizeof next, "ifr start pos = 0x%x", static_cast<unsigned>(s.intra_packs.at(212)));
    const size_t found = log.find("ifr start pos = ", corrected);
    ASSERT_NE(found, std::string::npos);
    EXPECT_EQ(log.compare(found, std::strlen(next), next), 0) << log.substr(found, 40);
  }
}

// getprev one trick step back from 8 s to 6 s: below 10 s of trick time the step is four
// fifths of (2,000 / 1,024 = 1) second of data, so its first window ends 0.8 s of data before
// the I-picture of 8 s and holds the one of 7.08 s; a whole second's step would end before it.
TEST_F(MpegPsTest, AShortRewindStepsBackFourFifthsOfASecond) {
  const GopStream s(750, [](int i) { return (i % 50 == 0 && i != 150) || i == 177; });
  void *me = create(openBytes("rewind.mpg", s.bytes));
  ASSERT_NE(me, nullptr);
  start(me);
  ASSERT_EQ(local_mpegps_player_seekto(me, 20000), 0);
  local_mpegps_player_setspeed(me, 4);
  LocalAvBlock *b = local_mpegps_player_iframe_getnext(me, 7960);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->time, 8000u);
  libsdktest::LogCapture::clear();
  local_mpegps_player_iframe_getprev(me, 6000);
  const std::string log = libsdktest::LogCapture::all();
  char want[64];
  std::snprintf(want, sizeof want, "ifr start pos = 0x%x\n", static_cast<unsigned>(s.intra_packs.at(177)));
  const size_t first = log.find("ifr start pos = ");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.compare(first, std::strlen(want), want), 0) << log.substr(first, 40);
}

// An I-picture larger than the block area (the smallest memory create takes): fast forward
// gets no block for it ("buffer overflow!") and goes on to the I-picture after it.
TEST_F(MpegPsTest, AnIPictureLargerThanTheBlockIsPassedByFastForward) {
  PsWriter w;
  for (int i = 0; i < 300; ++i) {
    const bool intra = i % 50 == 0;
    w.pack(static_cast<uint32_t>(i * 1800));
    const std::string picture_bytes = intra ? sequenceHeader() + picture(1) : picture(2);
    w.pes(0xE0, i * 1800, picture_bytes + std::string(1500 - picture_bytes.size(), '\x01'));
    w.pes(0xC0, i * 1800, std::string(200, '\x22'));
    if (i != 100) continue;
    for (int k = 0; k < 160; ++k) {  // 320,000 bytes more of the I-picture of 4 s
      w.pack(static_cast<uint32_t>(i * 1800));
      w.pes(0xE0, -1, std::string(2000, '\x01'));
    }
  }
  const uint32_t record = (sizeof(localps::Player) + 15u) & ~15u;
  const uint32_t least = record + localps::kReadSize + localps::kVideoAssembly + localps::kAudioAssembly + localps::kMinBlock;
  void *me = local_mpegps_player_create(slot(openBytes("big.mpg", w.bytes)), work_.data(), least, 0);
  ASSERT_NE(me, nullptr);
  start(me);
  local_mpegps_player_setspeed(me, 4);
  libsdktest::LogCapture::clear();
  std::vector<uint32_t> times;
  for (uint32_t t = 400; t < 8000; t += 400) {
    LocalAvBlock *b = local_mpegps_player_iframe_getnext(me, t);
    if (b) times.push_back(b->time);
  }
  EXPECT_TRUE(logged("buffer overflow!"));
  EXPECT_EQ(std::count(times.begin(), times.end(), 4000u), 0);
  EXPECT_NE(std::find(times.begin(), times.end(), 6000u), times.end());
}

// The first getnext after setspeed starts at the position of the target time or at the current
// position, whichever is earlier; an I-picture whose packet has no PTS reports the PTS of the
// last video packet read in that search, and 0 when it was the first.
TEST_F(MpegPsTest, TrickSearchStartsAndUnstampedIPictures) {
  const GopStream s(750, [](int i) { return i % 12 == 0; });
  void *me = create(openBytes("gop.mpg", s.bytes));
  ASSERT_NE(me, nullptr);
  start(me);
  for (int i = 0; i < 20; ++i) local_mpegps_player_getblock(me);
  ASSERT_LT(localps::u64(player(me).position), s.intra_packs.at(24));
  local_mpegps_player_setspeed(me, 4);
  LocalAvBlock *b = local_mpegps_player_iframe_getnext(me, 20000);
  ASSERT_NE(b, nullptr);
  EXPECT_LE(b->time, 24u * 40u);  // from where play was, not from 20 s

  ASSERT_EQ(local_mpegps_player_seekto(me, 25000), 0);
  local_mpegps_player_setspeed(me, 1);
  local_mpegps_player_setspeed(me, 4);
  b = local_mpegps_player_iframe_getnext(me, 10000);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->time, 252u * 40u);  // from the position of 10 s, not from where play was (25 s)

  const GopStream unstamped(750, [](int i) { return i % 12 == 0; }, [](int i) { return i % 12 != 0; });
  void *u = create(openBytes("unstamped.mpg", unstamped.bytes));
  ASSERT_NE(u, nullptr);
  uint32_t pts = 1;
  const uint64_t end = player(u).filesize;
  ASSERT_NE(localps::local_mpegps_player_block_get_iframe(player(u), unstamped.intra_packs.at(120) - 3000, end, &pts, 0), nullptr);
  EXPECT_EQ(pts, 119u * 1800u);  // the P-picture's packet read before it
  ASSERT_NE(localps::local_mpegps_player_block_get_iframe(player(u), unstamped.intra_packs.at(120), end, &pts, 0), nullptr);
  EXPECT_EQ(pts, 0u);
}

// Pictures of flat colour are small: an I-picture and the pictures after it share a packet.
// Fast forward in half-second steps still moves on one I-picture a step (the next search
// starts behind the I-picture's packet, not at it again), and so does rewind. The blocks
// trick play hands out, and the video after a seek, decode as the decoder device decodes
// them (ffmpeg's parser cuts the pictures) without a damaged picture: no slices of a picture
// before them ride along.
TEST_F(MpegPsTest, SmallPicturesDecodeAfterASeekAndTrickPlayMovesOnEveryStep) {
  ffmpeg("flat.vob", "-f lavfi -i color=c=red:size=352x288:rate=25:duration=20 "
                     "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=20 "
                     "-c:v mpeg2video -threads 1 -g 25 -bf 0 -c:a ac3 -b:a 128k -f vob");
  void *me = createFile("flat.vob");
  ASSERT_NE(me, nullptr);
  start(me);
  for (int i = 0; i < 30; ++i) local_mpegps_player_getblock(me);
  ASSERT_EQ(local_mpegps_player_seekto(me, 5000), 0);
  local_mpegps_player_setspeed(me, 1);
  expectPlayDecodesFromAnIPicture(me, {}, 8);

  local_mpegps_player_setspeed(me, 4);
  std::vector<std::string> shown;
  std::vector<uint32_t> times;
  for (uint32_t t = 5500; shown.size() < 10; t = times.back() + 500) {
    LocalAvBlock *b = local_mpegps_player_iframe_getnext(me, t);
    ASSERT_NE(b, nullptr) << t;
    // One GOP a second; the time is that of the packet the I-picture starts in.
    if (!times.empty()) { EXPECT_GT(b->time, times.back()) << t; }
    if (!times.empty()) { EXPECT_LE(b->time, times.back() + 1500) << t; }
    times.push_back(b->time);
    shown.emplace_back(reinterpret_cast<const char *>(b->data), b->length);
  }
  EXPECT_EQ(decodedTypes(shown), std::vector<int>(shown.size(), AV_PICTURE_TYPE_I));

  // Rewind in half-second steps moves back, an I-picture a step.
  local_mpegps_player_setspeed(me, -4);
  shown.clear();
  for (uint32_t t = times.back() - 500; shown.size() < 5; t = times.back() - 500) {
    LocalAvBlock *b = local_mpegps_player_iframe_getprev(me, t);
    ASSERT_NE(b, nullptr) << t;
    EXPECT_LT(b->time, t);
    times.push_back(b->time);
    shown.emplace_back(reinterpret_cast<const char *>(b->data), b->length);
  }
  EXPECT_EQ(decodedTypes(shown), std::vector<int>(shown.size(), AV_PICTURE_TYPE_I));
}

// A VOB over "http://" slots: the player created over a whole answer is moved onto a slot
// whose answer stops halfway (the connection held open), where the reader gives what has
// arrived and then no block without the end flag, however often it is called; moved back, it
// goes on where it stopped, so the picture and the sound arrive whole, equal to ffmpeg's
// copies, up to the end.
class MpegPsHttp : public MpegPsTest {
 protected:
  void SetUp() override {
    MpegPsTest::SetUp();
    fs::create_directories(dir_ / "srv");
    ASSERT_TRUE(server_.start(dir_ / "srv"));
  }
  void TearDown() override {
    server_.stop();
    MpegPsTest::TearDown();
  }
  httptest::Server server_;
};

TEST_F(MpegPsHttp, ADownloadBehindGivesNoBlockUntilItsDataArrives) {
  ffmpeg("net.vob", source(4) + kVideo + "-c:a ac3 -f vob");
  fs::copy_file(media("net.vob"), dir_ / "srv" / "net.vob");
  const int whole = local_player_file_open(server_.url("/file/net.vob?x=1").c_str(), "rb");
  ASSERT_GE(whole, LOCAL_FILE_FIRST_HANDLE);
  ASSERT_EQ(local_mpegps_player_probe(slot(whole), work_.data(), kWorkSize), 0);
  void *me = create(whole);
  ASSERT_NE(me, nullptr);
  EXPECT_GT(player(me).source_kind, localps::kNetworkKind);
  EXPECT_EQ(local_mpegps_player_net_seekto(me, 1000, 0), -1);
  const uint64_t half = player(me).filesize / 2;
  const int stalled = local_player_file_open(server_.url("/file/net.vob?stall=" + std::to_string(half)).c_str(), "rb");
  ASSERT_GE(stalled, LOCAL_FILE_FIRST_HANDLE);
  ASSERT_TRUE(httptest::waitUntil([&] {
    int32_t ready = 0;
    local_player_file_ioctl(stalled, LOCAL_FILE_READY_BYTES, &ready);
    return static_cast<uint64_t>(ready) == half;
  }));
  player(me).file = stalled;
  start(me);
  std::vector<Got> blocks;
  auto take = [&](LocalAvBlock *b) {
    blocks.push_back({b->kind, b->time, 0, std::string(reinterpret_cast<const char *>(b->data), b->length)});
  };
  for (int i = 0; i < 5000; ++i)
    if (LocalAvBlock *b = local_mpegps_player_getblock(me)) take(b);
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(player(me).end_flag, 0);
  EXPECT_LE(localps::u64(player(me).position), half);
  EXPECT_EQ(local_mpegps_player_getblock(me), nullptr);  // still waiting

  player(me).file = whole;
  for (const Got &g : playAll(me)) blocks.push_back(g);
  EXPECT_EQ(player(me).end_flag, 1);
  EXPECT_EQ(joined(blocks, 1), esCopy("net.vob", "-map 0:v -c copy -f mpeg2video"));
  EXPECT_EQ(joined(blocks, 0), esCopy("net.vob", "-map 0:a -c copy -f ac3"));
  local_player_file_close(stalled);
}

}  // namespace
