// The fixture of the FLAC decoder and player tests: sources made by ffmpeg, FLAC files made by
// the reference encoder and by ffmpeg, the two independent decodes they are held against, and
// the frames of a file as our decoder walks them.
#pragma once

#include "audio_player_test_env.h"
#include "local_flac_player.h"

namespace flactest {

using namespace mpeg2tstest;

// A source signal: a sweep, a tone and some noise on each channel, so that every subframe
// kind and residual coding turns up.
inline std::string signal(int channels, double seconds, int rate) {
  std::string exprs;
  for (int c = 0; c < channels; ++c) {
    if (c) exprs += "|";
    exprs += "0.45*sin(2*PI*" + std::to_string(300 + 110 * c) + "*t)+0.3*sin(2*PI*(50+900*t)*t)+" +
             std::to_string(0.02 + 0.01 * c) + "*(random(" + std::to_string(c) + ")-0.5)";
  }
  return "-f lavfi -i \"aevalsrc=exprs=" + exprs + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) + "\"";
}

struct Frame {
  uint64_t offset;
  uint32_t length;
  uint64_t first_sample;
  int32_t block_size;
};

// The offset of the first frame behind the metadata blocks; 0 when the walk fails.
inline uint64_t firstFrame(const std::string &file) {
  const auto *p = reinterpret_cast<const uint8_t *>(file.data());
  if (file.size() < 8 || file.compare(0, 4, "fLaC") != 0) return 0;
  for (uint64_t at = 4; at + 4 <= file.size();) {
    const uint32_t size = (p[at + 1] << 16) | (p[at + 2] << 8) | p[at + 3];
    const bool last = p[at] & 0x80;
    at += 4 + size;
    if (last) return at;
  }
  return 0;
}

// The seek points of the file's SEEKTABLE, placeholders left out.
inline uint32_t seekPointsIn(const std::string &file) {
  const auto *p = reinterpret_cast<const uint8_t *>(file.data());
  uint32_t points = 0;
  for (uint64_t at = 4; at + 4 <= file.size();) {
    const uint32_t size = (p[at + 1] << 16) | (p[at + 2] << 8) | p[at + 3];
    if ((p[at] & 0x7F) == 3)
      for (uint64_t k = at + 4; k + 18 <= at + 4 + size; k += 18)
        points += file.compare(k, 8, std::string(8, '\xFF')) != 0;
    if (p[at] & 0x80) break;
    at += 4 + size;
  }
  return points;
}

class FlacTest : public audiotest::AudioPlayerTest {
 protected:
  // The reference encoder's file of the source in the media folder.
  std::string flacEncode(const std::string &name, const std::string &source, const std::string &options) {
    int status = 0;
    const std::string log = runCommand(std::string(BMEDIA_FLAC) + " -s -f " + options + " -o " +
                                           shellQuote(media(name).string()) + " " + shellQuote(media(source).string()) +
                                           " 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << options << "\n" << log;
    return slurp(media(name));
  }
  // ffmpeg's decode of a media file as raw samples of the format (with extra options).
  std::string ffmpegDecode(const std::string &name, const std::string &format, const std::string &extra = "") {
    int status = 0;
    const std::string out = runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -i " +
                                           shellQuote(media(name).string()) + " " + extra + " -f " + format + " -",
                                       &status);
    EXPECT_EQ(status, 0) << name;
    return out;
  }
  // The reference decoder's raw samples, little-endian signed, in the stream's own width.
  std::string flacDecode(const std::string &name) {
    int status = 0;
    const std::string out = runCommand(std::string(BMEDIA_FLAC) +
                                           " -d -s -c --force-raw-format --endian=little --sign=signed " +
                                           shellQuote(media(name).string()),
                                       &status);
    EXPECT_EQ(status, 0) << name;
    return out;
  }
  // The reference decoder's analysis of the file's frames: (offset, block size) of each.
  std::vector<std::pair<uint64_t, int32_t>> analyze(const std::string &name) {
    int status = 0;
    const fs::path ana = dir_ / (name + ".ana");
    runCommand(std::string(BMEDIA_FLAC) + " -s -f -a -o " + shellQuote(ana.string()) + " " +
                   shellQuote(media(name).string()) + " 2>&1",
               &status);
    EXPECT_EQ(status, 0) << name;
    std::vector<std::pair<uint64_t, int32_t>> frames;
    std::istringstream in(slurp(ana));
    for (std::string line; std::getline(in, line);) {
      const size_t offset = line.find("\toffset="), block = line.find("\tblocksize=");
      if (line.rfind("frame=", 0) != 0 || offset == std::string::npos || block == std::string::npos) continue;
      frames.emplace_back(std::stoull(line.substr(offset + 8)), std::stoi(line.substr(block + 11)));
    }
    return frames;
  }
  // Our decoder over the whole file, frame after frame by the bytes each uses; its PCM and the
  // frames. A frame that fails ends the walk with a test failure.
  static std::string decodeAll(const std::string &file, std::vector<Frame> *frames = nullptr, int *bits = nullptr) {
    FlacDecoderContext c{};
    const auto *p = reinterpret_cast<const uint8_t *>(file.data());
    EXPECT_EQ(local_flac_decoder_setup(&c, p + 8, 0), 0);
    if (bits) *bits = c.bits_per_sample;
    std::string pcm;
    std::vector<uint8_t> out(8u * 65536u * 4u);
    uint64_t sample = 0;
    for (uint64_t at = firstFrame(file); at > 0 && at < file.size();) {
      int32_t produced = static_cast<int32_t>(out.size());
      const int used = local_flac_decoder_decode(&c, out.data(), &produced, p + at,
                                                 static_cast<int32_t>(file.size() - at));
      if (used <= 0 || produced <= 0) {
        ADD_FAILURE() << "frame at " << at << " failed";
        break;
      }
      if (frames) frames->push_back({at, static_cast<uint32_t>(used), sample, c.block_size});
      sample += static_cast<uint64_t>(c.block_size);
      pcm.append(reinterpret_cast<const char *>(out.data()), static_cast<size_t>(produced));
      at += static_cast<uint64_t>(used);
    }
    local_flac_decoder_release(&c);
    return pcm;
  }
};

}  // namespace flactest
