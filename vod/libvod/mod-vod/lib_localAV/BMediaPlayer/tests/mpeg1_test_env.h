// Shared pieces of the MPEG-1 players' tests: ffmpeg-made video CD streams (MPEG-1 video and
// MP2 in 2,324-byte packs), their CD-XA and track-image wraps, ffmpeg's own elementary-stream
// copies, and a writer of small MPEG-1 program streams for the edge cases.
#pragma once

#include "../src/local_mpeg1_internal.h"
#include "mpeg4_test_env.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

namespace mpeg1test {

using namespace mpeg4test;

// An MPEG-1 program stream written pack by pack.
struct Ps1Writer {
  std::string bytes;
  void pack() { bytes += std::string("\0\0\1\xBA\x21\x00\x01\x00\x01\x80\x00\x01", 12); }
  // A system header whose stream loop begins with the stream id.
  void system(uint8_t first, uint8_t audio_bound) {
    bytes += std::string("\0\0\1\xBB\x00\x09\x80\x00\x01", 9);
    bytes += static_cast<char>(audio_bound << 2 | 1);
    bytes += std::string("\xE1\xFF", 2);
    bytes += static_cast<char>(first);
    bytes += std::string("\xE0\x20", 2);
  }
  static std::string pts(uint8_t marker, int64_t pts45) {
    const uint64_t p = static_cast<uint64_t>(pts45) * 2;
    std::string h;
    h += static_cast<char>(marker | ((p >> 29) & 0x0E) | 1);
    h += static_cast<char>(p >> 22);
    h += static_cast<char>(((p >> 14) & 0xFE) | 1);
    h += static_cast<char>(p >> 7);
    h += static_cast<char>(((p << 1) & 0xFE) | 1);
    return h;
  }
  // A packet with an STD buffer field and a PTS (or none for a negative time).
  void pes(uint8_t id, int64_t pts45, const std::string &payload) {
    std::string h = std::string("\x40\x20", 2) + (pts45 >= 0 ? pts(0x20, pts45) : std::string("\x0F", 1));
    raw(id, h + payload);
  }
  void raw(uint8_t id, const std::string &body) {
    bytes += std::string("\0\0\1", 3) + static_cast<char>(id) + be(body.size(), 2) + body;
  }
  void padTo(size_t size) {
    if (bytes.size() + 6 <= size) raw(0xBE, std::string(size - bytes.size() - 6, '\xFF'));
  }
};

inline std::string sequenceHeader() { return std::string("\0\0\1\xB3\x16\x01\x20\x13\xFF\xFF\xE0\xA0", 12); }
inline std::string gop(int h, int m, int s, int pictures) {
  const uint32_t bits = static_cast<uint32_t>(h) << 26 | static_cast<uint32_t>(m) << 20 | 1u << 19 |
                        static_cast<uint32_t>(s) << 13 | static_cast<uint32_t>(pictures) << 7 | 1u << 6;
  return std::string("\0\0\1\xB8", 4) + be(bits, 4);
}
inline std::string picture(int type, size_t fill = 40) {
  return std::string("\0\0\1\0\0", 5) + static_cast<char>(type << 3) + std::string(fill, '\x55');
}

// The picture coding types of the picture start codes in an elementary-stream run.
inline std::vector<int> pictureTypes(const std::string &s) {
  std::vector<int> out;
  for (size_t i = 0; i + 6 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0) out.push_back((static_cast<uint8_t>(s[i + 5]) >> 3) & 7);
  return out;
}

class Mpeg1TestBase : public Mpeg4TestBase {
 protected:
  static std::string source(int seconds) {
    return "-f lavfi -i testsrc=size=352x288:rate=25:duration=" + std::to_string(seconds) +
           " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds) + " ";
  }
  // A video CD stream: MPEG-1 352x288 with B-pictures and MP2 in 2,324-byte packs.
  static std::string vcdArgs(int seconds, const std::string &format = "vcd") {
    return source(seconds) + "-c:v mpeg1video -threads 1 -b:v 1150k -bf 2 -g 12 -c:a mp2 -b:a 224k -ar 44100 -packetsize 2324 -f " + format;
  }
  std::string run(const std::string &command) {
    int status = 0;
    const std::string out = runCommand(command + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << command;
    return out;
  }
  // The wrap tool over a media file: "cdxa" (a RIFF CDXA copy) or "track" (an image and record).
  void wrap(const std::string &mode, const std::string &in, const std::string &out, const std::string &extra = "") {
    run(std::string(HTTP_ACCESS_PYTHON) + " " + BMEDIA_CDXA_WRAP + " " + mode + " " + shellQuote(media(in).string()) + " " +
        shellQuote(media(out).string()) + " " + extra);
  }
  // ffmpeg's elementary-stream copy of one stream of a media file.
  std::string esCopy(const std::string &name, const std::string &args) {
    return run(std::string(BMEDIA_FFMPEG) + " -loglevel error -i " + shellQuote(media(name).string()) + " " + args + " -");
  }
  // ffprobe's entries of a file (one "key=value" a line).
  std::string probe(const std::string &name, const std::string &what) {
    return run(shellQuote(ffprobePath()) + " -v error " + what + " -of default=nw=1 " + shellQuote(media(name).string()));
  }
  // The times (ms from the stream's first picture) of the I-pictures ffprobe decodes in the
  // video of a media file, in order: where the encoder put them, read from the stream.
  std::vector<uint32_t> iPictureTimes(const std::string &name) {
    std::stringstream lines(run(shellQuote(ffprobePath()) + " -v error -select_streams v:0 -show_entries "
                                "frame=best_effort_timestamp_time,pict_type -of csv=p=0 " + shellQuote(media(name).string())));
    std::vector<std::pair<double, bool>> frames;
    for (std::string line; std::getline(lines, line);) {
      const size_t comma = line.find(',');
      if (comma == std::string::npos || line.compare(0, comma, "N/A") == 0) continue;
      frames.emplace_back(std::stod(line.substr(0, comma)), line.compare(comma + 1, 1, "I") == 0);
    }
    std::vector<uint32_t> out;
    if (frames.empty()) return out;
    double first = frames.front().first;
    for (const auto &f : frames) first = std::min(first, f.first);
    for (const auto &f : frames)
      if (f.second) out.push_back(static_cast<uint32_t>(std::lround((f.first - first) * 1000.0)));
    std::sort(out.begin(), out.end());
    return out;
  }
  double probeNumber(const std::string &name, const std::string &what, const std::string &key) {
    std::stringstream lines(probe(name, what));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(key + "=", 0) == 0) return std::stod(line.substr(key.size() + 1));
    ADD_FAILURE() << key << " not in ffprobe's answer for " << name;
    return 0;
  }
  static std::string joined(const std::vector<Got> &blocks, int kind) {
    std::string out;
    for (const Got &g : blocks)
      if (g.kind == kind) out += g.bytes;
    return out;
  }
};

}  // namespace mpeg1test
