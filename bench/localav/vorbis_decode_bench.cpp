// Our Vorbis decoder beside libavcodec's Vorbis decoder on the same files, in the same process
// (run_vorbis_bench.sh makes the files with the reference encoder):
//  - ours: processor seconds of this thread to decode every audio packet of the file (cut by
//    the page lacing beforehand, not timed), best of 5;
//  - ffmpeg: the same for libavcodec's decoder over the packets libavformat read beforehand,
//    best of 5.
// One line per file: "<file> ours_s=<a> ffmpeg_s=<b> ratio=<a/b> packets=<n>".
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "local_ogg_player.h"
#include "sdk_print.h"

namespace {

// Adds user and system time of the calling thread, so waiting is not counted, nor is work done on
// another thread. Example: 1 s 250000 us of user time and 50000 us of system time give 1.30.
double threadCpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_THREAD, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// Walks Ogg pages laid end to end from byte 0: a 27-byte header whose last byte counts the lacing
// values, the lacing table, then the body. Page serial numbers are not looked at, so the file must
// hold a single stream.
std::vector<std::vector<uint8_t>> packetsOf(const std::vector<uint8_t> &file) {
  // The last element is the packet still being filled; it stays open across pages, which is how a
  // packet continued on the next page is joined.
  std::vector<std::vector<uint8_t>> packets(1);
  for (size_t at = 0; at + 27 <= file.size();) {
    const int segments = file[at + 26];
    size_t body = at + 27 + static_cast<size_t>(segments);
    for (int i = 0; i < segments && body + file[at + 27 + i] <= file.size(); ++i) {
      packets.back().insert(packets.back().end(), file.begin() + static_cast<long>(body),
                            file.begin() + static_cast<long>(body + file[at + 27 + i]));
      body += file[at + 27 + i];
      // A lacing value of 255 means the packet goes on, a smaller one ends it. Example: 255, 255,
      // 10 make one packet of 520 bytes, and 255, 0 make one of exactly 255.
      if (file[at + 27 + i] < 255) packets.emplace_back();
    }
    at = body;
  }
  // Drops the open element: empty after a complete last packet, otherwise an unfinished one.
  packets.pop_back();
  return packets;
}

double oursSeconds(const std::vector<std::vector<uint8_t>> &packets) {
  // A Vorbis stream starts with three header packets; with fewer there is nothing to set up, and
  // -1 marks the failure.
  if (packets.size() < 3) return -1;
  const uint8_t *heads[3] = {packets[0].data(), packets[1].data(), packets[2].data()};
  const int32_t sizes[3] = {static_cast<int32_t>(packets[0].size()), static_cast<int32_t>(packets[1].size()),
                            static_cast<int32_t>(packets[2].size())};
  std::vector<uint8_t> out(LOCAL_VORBIS_MAX_PACKET_BYTES);
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    // A new decoder each round, set up before the clock starts, so rounds begin from the same
    // state and the headers' cost stays out of the figure.
    VorbisDecoder d{};
    if (local_vorbis_player_init_packets(&d, heads, sizes) != 0) return -1;
    const double began = threadCpuSeconds();
    for (size_t k = 3; k < packets.size(); ++k) {
      int32_t bytes = 0;
      local_vorbis_player_decode(&d, out.data(), &bytes, packets[k].data(), static_cast<int32_t>(packets[k].size()));
    }
    best = std::min(best, threadCpuSeconds() - began);
    local_vorbis_player_close(&d);
  }
  return best;
}

double ffmpegSeconds(const std::string &path) {
  AVFormatContext *format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return -1;
  avformat_find_stream_info(format, nullptr);
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream < 0) return -1;
  std::vector<AVPacket *> packets;
  // Every read gets its own packet, because the kept ones belong to the vector until all rounds
  // are over.
  for (AVPacket *p = av_packet_alloc(); av_read_frame(format, p) >= 0; p = av_packet_alloc()) {
    if (p->stream_index == stream) packets.push_back(p);
    else av_packet_free(&p);
  }
  // Chosen by name to get libavcodec's own decoder; the wrapper of the reference library is
  // registered as "libvorbis".
  const AVCodec *codec = avcodec_find_decoder_by_name("vorbis");
  double best = 1e9;
  AVFrame *frame = av_frame_alloc();
  for (int round = 0; round < 5; ++round) {
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    // The three headers travel in the parameters' extradata, so the packets here are audio only,
    // matching the loop from packet 3 above.
    avcodec_parameters_to_context(ctx, format->streams[stream]->codecpar);
    avcodec_open2(ctx, codec, nullptr);
    const double began = threadCpuSeconds();
    for (AVPacket *p : packets) {
      avcodec_send_packet(ctx, p);
      // Takes out all frames ready after this packet, so that the decoder accepts the next one.
      while (avcodec_receive_frame(ctx, frame) >= 0) {
      }
    }
    best = std::min(best, threadCpuSeconds() - began);
    avcodec_free_context(&ctx);
  }
  av_frame_free(&frame);
  for (AVPacket *p : packets) av_packet_free(&p);
  avformat_close_input(&format);
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  sdk_print_setSwitch(0);  // the decoder's setup lines are not part of the measure
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto packets = packetsOf(file);
    const double ours = oursSeconds(packets);
    const double theirs = ffmpegSeconds(argv[i]);
    // The ratio is -1 when the libavcodec side has no positive time. The packet count includes the
    // three headers.
    std::printf("%s ours_s=%.3f ffmpeg_s=%.3f ratio=%.2f packets=%zu\n", argv[i], ours, theirs,
                theirs > 0 ? ours / theirs : -1.0, packets.size());
  }
  return 0;
}
