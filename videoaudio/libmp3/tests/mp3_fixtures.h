// MP3 files made at test time with ffmpeg, their reference decode by madplay and their length
// by mutagen.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mp3test {

using Bytes = std::vector<uint8_t>;

inline std::string runOutput(const std::string &cmd) {
  FILE *pipe = popen(cmd.c_str(), "r");
  std::string text;
  char buffer[4096];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) text += buffer;
  if (pipe) {
    EXPECT_EQ(pclose(pipe), 0) << cmd;
  }
  return text;
}

inline Bytes readBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A temporary folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mc-mp3-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Encodes `seconds` of a sine (lavfi) to `path` with the extra ffmpeg output options.
inline bool makeMp3(const std::string &path, double seconds, int rate, int channels, const std::string &options,
                    int frequency = 440) {
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=" + std::to_string(frequency) +
                          ":sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds) +
                          " -ac " + std::to_string(channels) + " -c:a libmp3lame " + options + " " + path;
  return std::system(cmd.c_str()) == 0;
}

// madplay's 16-bit little-endian decode of the file.
inline Bytes madplayRaw(const std::string &path, const std::string &out) {
  const std::string cmd = "madplay -Q -o raw:" + out + " " + path + " 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return readBytes(out);
}

// The play time mutagen reads, in seconds.
inline double mutagenLength(const std::string &path) {
  const std::string text =
      runOutput("/usr/bin/python3 -c 'import sys, mutagen.mp3; print(mutagen.mp3.MP3(sys.argv[1]).info.length)' " + path);
  return std::atof(text.c_str());
}

}  // namespace mp3test
