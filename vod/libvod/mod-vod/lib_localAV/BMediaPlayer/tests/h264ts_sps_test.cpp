// The sequence parameter set analysis on the sets of ffmpeg's H.264 encodings (cropped 1080
// lines, 720p, interlaced PAL, an odd 1366x768) and on hand-written damaged sets: codes of
// 32 leading zeros, values out of range, and every cut of a real set, none read past its end.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "h264ts_sps.h"
#include "sdk_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The first sequence parameter set of an Annex B stream, after its NAL header byte.
Bytes firstSps(const Bytes &stream) {
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1F) == 7) {
      size_t end = i + 4;
      while (end + 2 < stream.size() && !(stream[end] == 0 && stream[end + 1] == 0 && stream[end + 2] <= 1)) ++end;
      return Bytes(stream.begin() + static_cast<long>(i) + 4, stream.begin() + static_cast<long>(end));
    }
  }
  return {};
}

class H264Sps : public sdktest::SdkTest {
 protected:
  Bytes encode(const std::string &size, const std::string &extra) {
    const std::string out = (dir_ / "v.h264").string();
    const std::string command = std::string(BMEDIA_FFMPEG) + " -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" +
                                size + ":rate=25 -frames:v 2 -c:v libx264 -threads 1 " + extra + " -f h264 " + out;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out, std::ios::binary);
    return firstSps(Bytes(std::istreambuf_iterator<char>(in), {}));
  }
};

TEST_F(H264Sps, PictureSizesOfFfmpegEncodings) {
  const struct {
    const char *size, *extra;
    int width, height;
    const char *fields;  // a field line the analysis logs
  } cases[] = {{"1920x1080", "-pix_fmt yuv420p", 1920, 1080, "pic_height_in_map_units_minus1 = 67"},
               {"1280x720", "-pix_fmt yuv420p -profile:v baseline", 1280, 720, "profile_idc = 66"},
               {"720x576", "-pix_fmt yuv420p -flags +ildct+ilme -x264opts interlaced=1", 720, 576,
                "frame_mbs_only_flag = 0"},
               {"1366x768", "-pix_fmt yuv444p", 1366, 768, "pic_width_in_mbs_minus1 = 85"}};
  loadConfig("debug-libvod-level = 7\n");
  for (const auto &c : cases) {
    const Bytes sps = encode(c.size, c.extra);
    ASSERT_FALSE(sps.empty()) << c.size;
    sdktest::Capture::clear();
    int32_t w = 0, h = 0;
    ASSERT_EQ(h264ts_parse_sps(sps.data(), static_cast<uint32_t>(sps.size()), &w, &h), 0) << c.size;
    EXPECT_EQ(w, c.width) << c.size;
    EXPECT_EQ(h, c.height) << c.size;
    EXPECT_NE(sdktest::Capture::all().find(std::string("sps analysze: ") + c.fields), std::string::npos) << c.size;
  }
}

TEST_F(H264Sps, EveryCutOfARealSetIsReadInsideIt) {
  const Bytes sps = encode("1920x1080", "-pix_fmt yuv420p");
  ASSERT_GT(sps.size(), 8u);
  int failures = 0;
  for (size_t cut = 0; cut < sps.size(); ++cut) {
    // A copy of exactly `cut` bytes, so that a read past it is seen by the sanitizers.
    Bytes part(sps.begin(), sps.begin() + static_cast<long>(cut));
    int32_t w = -7, h = -7;
    const int result = h264ts_parse_sps(part.empty() ? nullptr : part.data(), static_cast<uint32_t>(cut), &w, &h);
    if (result != 0) {
      ++failures;
      EXPECT_EQ(w, -7) << "left alone on failure";
    } else {
      EXPECT_EQ(w, 1920);
      EXPECT_EQ(h, 1080);
    }
  }
  EXPECT_GE(failures, 6) << "the cuts before the size fields fail";
}

// Bits written from the top: a hand-made baseline set.
struct BitWriter {
  Bytes bytes{66, 0, 30};  // profile_idc 66, constraint flags, level_idc
  int used = 8;
  void bit(int b) {
    if (used == 8) {
      bytes.push_back(0);
      used = 0;
    }
    if (b) bytes.back() |= static_cast<uint8_t>(0x80 >> used);
    ++used;
  }
  void ue(uint64_t v) {
    const uint64_t code = v + 1;
    int n = 0;
    while ((code >> n) > 1) ++n;
    for (int i = 0; i < n; ++i) bit(0);
    for (int i = n; i >= 0; --i) bit(static_cast<int>((code >> i) & 1));
  }
};

Bytes baseline(uint64_t id, uint64_t widthMbs, uint64_t pocType, int zerosAtWidth = 0) {
  BitWriter w;
  w.ue(id);
  w.ue(0);        // log2_max_frame_num_minus4
  w.ue(pocType);
  if (pocType == 0) w.ue(0);
  w.ue(1);        // max_num_ref_frames
  w.bit(0);
  if (zerosAtWidth) {
    for (int i = 0; i < zerosAtWidth; ++i) w.bit(0);
    w.bit(1);
    for (int i = 0; i < zerosAtWidth; ++i) w.bit(0);
  } else {
    w.ue(widthMbs - 1);
  }
  w.ue(8);        // 9 map units
  w.bit(1);       // frame_mbs_only_flag
  w.bit(1);
  w.bit(0);       // no cropping
  w.bit(1);       // trailing bits
  return w.bytes;
}

TEST_F(H264Sps, DamagedSetsFail) {
  int32_t w = 0, h = 0;
  Bytes good = baseline(0, 20, 0);
  ASSERT_EQ(h264ts_parse_sps(good.data(), static_cast<uint32_t>(good.size()), &w, &h), 0);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 144);
  const struct {
    const char *what;
    Bytes sps;
  } cases[] = {{"set id 32", baseline(32, 20, 0)},
               {"picture order type 3", baseline(0, 20, 3)},
               {"width of 1024 macroblocks and more", baseline(0, 5000, 0)},
               {"32 leading zeros", baseline(0, 20, 0, 32)},
               {"all zeros", Bytes(200, 0)}};
  for (const auto &c : cases) {
    w = h = 0;
    EXPECT_EQ(h264ts_parse_sps(c.sps.data(), static_cast<uint32_t>(c.sps.size()), &w, &h), -1) << c.what;
    EXPECT_EQ(w, 0) << c.what;
  }
  EXPECT_EQ(h264ts_parse_sps(good.data(), static_cast<uint32_t>(good.size()), nullptr, &h), -1);
}

}  // namespace
