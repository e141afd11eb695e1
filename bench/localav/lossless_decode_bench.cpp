// Our FLAC and APE frame decoders beside libavcodec's on the same files, in the same process
// (run_lossless_bench.sh makes the files with the reference encoder and our APE writer):
//  - ours: processor seconds of this thread to decode every frame of the file (our frame walk
//    by the bytes each frame uses), best of 5;
//  - ffmpeg: the same for libavcodec's decoder over the packets libavformat read beforehand
//    (the demuxing is not timed), best of 5;
//  - memory: what one FLAC player created on the file and delivering it to the end holds (its
//    2 MiB memory block and the decoder's arrays), KiB; an APE player holds its 2 MiB block
//    only, its decoder lying inside it (-1 printed).
// One line per file: "<file> ours_s=<a> ffmpeg_s=<b> ratio=<a/b> memory_kib=<k> frames=<n>".
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "local_ape_decoder.h"
#include "local_flac_player.h"
#include "local_player_file.h"
#include "local_player_mgr.h"
#include "mc_file.h"
#include "sdk_ini.h"
#include "sdk_print.h"

namespace {

double threadCpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_THREAD, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

uint64_t firstFrame(const std::vector<uint8_t> &f) {
  for (uint64_t at = 4; at + 4 <= f.size();) {
    const uint32_t size = (f[at + 1] << 16) | (f[at + 2] << 8) | f[at + 3];
    const bool last = f[at] & 0x80;
    at += 4 + size;
    if (last) return at;
  }
  return 0;
}

// Our decoder over every frame; the frames decoded.
int oursOnce(const std::vector<uint8_t> &file, std::vector<uint8_t> &out) {
  FlacDecoderContext c{};
  if (file.size() < 42 || local_flac_decoder_setup(&c, file.data() + 8, 0) != 0) return 0;
  int frames = 0;
  for (uint64_t at = firstFrame(file); at > 0 && at < file.size();) {
    int32_t produced = static_cast<int32_t>(out.size());
    const int used = local_flac_decoder_decode(&c, out.data(), &produced, file.data() + at,
                                               static_cast<int32_t>(file.size() - at));
    if (used <= 0) break;
    ++frames;
    at += static_cast<uint64_t>(used);
  }
  local_flac_decoder_release(&c);
  return frames;
}

uint32_t le32(const std::vector<uint8_t> &f, size_t at) {
  return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (static_cast<uint32_t>(f[at + 3]) << 24);
}

// Our APE decoder over every frame of a version-3990 file (each frame copied first, as the
// player reads it); the frames decoded.
int apeOnce(const std::vector<uint8_t> &file, std::vector<uint8_t> &out) {
  if (file.size() < 76) return 0;
  static LocalApeDecoder decoder;
  const size_t h = le32(file, 8);
  const LocalApeHeaderFacts facts{file[4] | (file[5] << 8), file[h] | (file[h + 1] << 8), file[h + 18] | (file[h + 19] << 8),
                                  16};
  if (local_ape_decoder_init(&decoder, &facts) != 0) return 0;
  const uint32_t per = le32(file, h + 4), last = le32(file, h + 8), total = le32(file, h + 12);
  const size_t table = h + le32(file, 12);
  std::vector<uint8_t> frame;
  int frames = 0;
  for (uint32_t i = 0; i < total; ++i) {
    const size_t at = le32(file, table + 4 * i), end = i + 1 < total ? le32(file, table + 4 * (i + 1)) : file.size();
    frame.assign(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(end));
    int32_t size = static_cast<int32_t>(out.size());
    if (local_ape_decoder_decode_frame(&decoder, out.data(), &size, frame.data(), static_cast<int32_t>(frame.size()), 0,
                                       static_cast<int32_t>(i + 1 < total ? per : last)) != 0)
      break;
    ++frames;
  }
  return frames;
}

// libavcodec's decoder over the packets; -1 when the file cannot be read.
double ffmpegSeconds(const std::string &path) {
  AVFormatContext *format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return -1;
  avformat_find_stream_info(format, nullptr);
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream < 0) return -1;
  std::vector<AVPacket *> packets;
  for (AVPacket *p = av_packet_alloc(); av_read_frame(format, p) >= 0; p = av_packet_alloc()) {
    if (p->stream_index == stream) packets.push_back(p);
    else av_packet_free(&p);
  }
  const AVCodec *codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
  double best = 1e9;
  AVFrame *frame = av_frame_alloc();
  for (int round = 0; round < 5; ++round) {
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, format->streams[stream]->codecpar);
    avcodec_open2(ctx, codec, nullptr);
    const double began = threadCpuSeconds();
    for (AVPacket *p : packets) {
      avcodec_send_packet(ctx, p);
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

// A player created on the file and delivering it to the end: its memory, KiB (the block it
// is given and the decoder's per-channel arrays of the maximum block size, all it holds); -1
// when it cannot play the file.
long playerKib(const std::string &name, const std::vector<uint8_t> &file) {
  std::vector<uint8_t> work(2u * 1024u * 1024u);
  const int h = local_player_file_open(("file:///" + name).c_str(), "rb");
  if (h < 0) return -1;
  void *player = local_flac_player_create(reinterpret_cast<void *>(static_cast<intptr_t>(h)), work.data(),
                                          static_cast<uint32_t>(work.size()), 0);
  long kib = -1;
  if (player) {
    while (LocalMediaBlock *b = local_flac_player_block_getdata(player))
      if (b->length == 0) break;
    const uint8_t *si = file.data() + 8;
    const long channels = ((si[12] >> 1) & 7) + 1;
    const long block = std::max((si[2] << 8) | si[3], 32);
    kib = (static_cast<long>(work.size()) + channels * block * 4) / 1024;
    local_flac_player_destroy(player);
  }
  local_player_file_close(h);
  return kib;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lossless_decode_bench FILE.flac...\n");
    return 2;
  }
  // The files' folder is the file root; the player reads them as /<name>.
  namespace fs = std::filesystem;
  const fs::path root = fs::absolute(argv[1]).parent_path();
  std::ofstream(root / "config.ini") << "debug-libvod-level = 0\n";
  fs::current_path(root);
  sdk_print_setSwitch(0);
  if (sdk_ini_initialize() != 1 || McFileSys_setRoot(root.c_str()) != 1) {
    std::fprintf(stderr, "no configuration or file root\n");
    return 1;
  }
  local_player_mgr_new();
  std::vector<uint8_t> out(2u * 1024u * 1024u);
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    double ours = 1e9;
    int frames = 0;
    for (int round = 0; round < 5; ++round) {
      const double began = threadCpuSeconds();
      const bool ape = file.size() >= 4 && std::equal(file.begin(), file.begin() + 4, "MAC ");
      frames = ape ? apeOnce(file, out) : oursOnce(file, out);
      ours = std::min(ours, threadCpuSeconds() - began);
    }
    const double theirs = ffmpegSeconds(argv[i]);
    const bool ape = file.size() >= 4 && std::equal(file.begin(), file.begin() + 4, "MAC ");
    const long memory = ape ? -1 : playerKib(fs::path(argv[i]).filename().string(), file);
    std::printf("%s ours_s=%.4f ffmpeg_s=%.4f ratio=%.2f memory_kib=%ld frames=%d\n", argv[i], ours, theirs,
                theirs > 0 ? ours / theirs : 0.0, memory, frames);
  }
  local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
  return 0;
}
