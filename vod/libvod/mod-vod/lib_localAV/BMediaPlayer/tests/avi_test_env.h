// Shared pieces of the AVI player's tests: a fixture that makes files with ffmpeg (and rewrites
// them with the OpenDML and index tool), creates the player over their slots and plays them,
// and libavformat's packets of a file as the reference the blocks are held against.
#pragma once

#include "../src/local_opendml_internal.h"
#include "bmedia_es.h"
#include "local_mpa_header.h"
#include "mpeg4_test_env.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace avitest {

using namespace mpeg4test;
using localavi::u64;
using slottest::closeAllSlots;

// One packet as libavformat reads it from the file.
struct Packet {
  bool key = false;
  int64_t dts = 0;  // in the stream's time base
  std::string data;
};
struct Packets {
  std::vector<Packet> video, audio;
  int video_den = 1, video_num = 1;  // the video stream's time base
};
inline Packets avPackets(const fs::path &file) {
  Packets out;
  AVFormatContext *fmt = nullptr;
  if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(fmt, nullptr);
  const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int a = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (v >= 0) out.video_num = fmt->streams[v]->time_base.num, out.video_den = fmt->streams[v]->time_base.den;
  AVPacket *packet = av_packet_alloc();
  while (av_read_frame(fmt, packet) >= 0) {
    Packet p{(packet->flags & AV_PKT_FLAG_KEY) != 0, packet->dts,
             std::string(reinterpret_cast<const char *>(packet->data), static_cast<size_t>(packet->size))};
    if (packet->stream_index == v) out.video.push_back(std::move(p));
    if (packet->stream_index == a) out.audio.push_back(std::move(p));
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&fmt);
  return out;
}

class AviTestBase : public Mpeg4TestBase {
 protected:
  void *create(int h, int flags = 0, uint32_t size = kWorkSize) {
    return local_opendml_player_create(slot(h), work_.data(), size, flags);
  }
  void *createBytes(const std::string &name, const std::string &bytes, int flags = 0) {
    const int h = openBytes(name, bytes);
    EXPECT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    return create(h, flags);
  }
  void *createFile(const std::string &name, int flags = 0) { return create(openFile(name), flags); }
  static LocalAvInfo infoOf(void *me) {
    LocalAvInfo info{};
    EXPECT_EQ(local_opendml_player_getinfo(me, &info), 0);
    return info;
  }
  static localavi::Player &player(void *me) { return *static_cast<localavi::Player *>(me); }
  // ffmpeg's AVI of lavfi sources (picture and a 440 Hz sine); its bytes.
  std::string avi(const std::string &name, const std::string &codecs, int seconds = 4, int rate = 25,
                  int sample_rate = 44100) {
    return ffmpeg(name, "-f lavfi -i testsrc=size=160x120:rate=" + std::to_string(rate) +
                            ":duration=" + std::to_string(seconds) +
                            " -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(sample_rate) +
                            ":duration=" + std::to_string(seconds) + " " + codecs + " -f avi");
  }
  // The rewriting tool over a file of the file root: the new file's bytes.
  std::string rewrite(const std::string &from, const std::string &to, const std::string &args) {
    int status = 0;
    const std::string out = runCommand(std::string("python3 ") + BMEDIA_AVI_ODML + " " + shellQuote(media(from).string()) +
                                           " " + shellQuote(media(to).string()) + " " + args + " 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << out;
    return slurp(media(to));
  }
  // Every block up to the end flag (or limit calls), copied.
  static std::vector<Got> playAll(void *me, size_t limit = 100000) {
    return playUntilEnd(me, local_opendml_player_block_getdata, local_opendml_player_ioctl, limit);
  }
  // A reset player at normal speed, as the local player starts it.
  static void start(void *me) {
    local_opendml_player_reset(me);
    local_opendml_player_setspeed(me, 1);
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
};

// Little-endian words written into file bytes.
inline void put32(std::string &s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
inline uint32_t get32(const std::string &s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

}  // namespace avitest
