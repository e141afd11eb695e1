// Boot advertisement records made at test time: MPEG-2 I-frames of plain colours by ffmpeg,
// packed into "bootData.gif" by tools/bootad_pack.py.
#ifndef BOOTAD_RECORDS_H
#define BOOTAD_RECORDS_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dvbcore_test_env.h"

namespace adtest {

namespace fs = std::filesystem;

inline std::string readBytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One I-frame of `colour` (an ffmpeg colour name), made once per process in a directory of
// its own.
inline fs::path iframe(const std::string &colour) {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "bootad-frames-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    return fs::path(pattern);
  }();
  const fs::path out = dir / (colour + ".m2v");
  if (!fs::exists(out))
    dvbtest::run(std::string(AD_FFMPEG) + " -loglevel error -y -f lavfi -i color=c=" + colour +
                 ":s=64x64 -c:v mpeg2video -threads 1 -frames:v 1 -f mpeg2video " + out.string() + " </dev/null");
  return out;
}

// The record tools/bootad_pack.py writes for `arguments` (its options after -o).
inline std::string pack(const fs::path &out, const std::string &arguments) {
  dvbtest::run(std::string(AD_PYTHON) + " " + AD_PACK + " -o " + out.string() + " " + arguments);
  return readBytes(out);
}

}  // namespace adtest

#endif
