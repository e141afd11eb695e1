// Runs the window demo under a private Xvfb and reads its last screen dump: the overlapping
// windows are composited in their final z-order, moved by the keys, with the focus border on
// the window that Tab brought forward last.
#include <gtest/gtest.h>

#include "xvfb_window.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// A 24-bit bottom-up BMP's pixels as 0xRRGGBB, row by row from the top.
struct Bmp {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

Bmp readBmp(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), {}};
  Bmp out;
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return out;
  auto u32 = [&](size_t i) { return b[i] | b[i + 1] << 8 | b[i + 2] << 16 | static_cast<uint32_t>(b[i + 3]) << 24; };
  const size_t data = u32(10);
  out.width = static_cast<int>(u32(18));
  out.height = static_cast<int>(u32(22));
  const size_t stride = (static_cast<size_t>(out.width) * 3 + 3) / 4 * 4;
  if (b.size() < data + stride * out.height) return Bmp{};
  for (int y = out.height - 1; y >= 0; --y)
    for (int x = 0; x < out.width; ++x) {
      const uint8_t *p = &b[data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3];
      out.rgb.push_back(static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0]);
    }
  return out;
}

TEST(WindowDemo, OverlappingWindowsAreCompositedInTheScreenDump) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::random_device rd;
  const auto root = std::filesystem::temp_directory_path() / ("window_demo_" + std::to_string(rd()));
  const auto out = root.string() + ".out";
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", server.name().c_str(), 1);
    if (!freopen(out.c_str(), "w", stdout)) _exit(126);
    execl(WINDOW_DEMO, WINDOW_DEMO, root.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream log(out);
  const std::string printed{std::istreambuf_iterator<char>(log), {}};
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
  // Every key went the whole road to the focused window.
  EXPECT_NE(printed.find("key 9 reached 'blue'"), std::string::npos) << printed;
  EXPECT_NE(printed.find("key 39 reached 'red'"), std::string::npos);
  EXPECT_NE(printed.find("key 40 reached 'green'"), std::string::npos);
  EXPECT_NE(printed.find("focus 'green'"), std::string::npos);

  std::filesystem::path last;
  for (const auto &entry : std::filesystem::directory_iterator(root))
    if (entry.path().extension() == ".bmp" && entry.path() > last) last = entry.path();
  ASSERT_FALSE(last.empty());
  const Bmp bmp = readBmp(last);
  ASSERT_EQ(bmp.width, 1280);
  ASSERT_EQ(bmp.height, 720);
  // Final stacking, bottom up: background, blue (700,100 400x250), red moved to (260,150
  // 500x300), green moved to (450,340 500x300) with the focus border.
  struct Probe {
    int x, y;
    uint32_t rgb;
    const char *what;
  } probes[] = {{50, 50, 0x203040, "background"},
                {1000, 200, 0x2050E0, "blue alone"},
                {730, 200, 0xD02020, "red over blue"},
                {300, 200, 0xD02020, "red alone"},
                {600, 400, 0x20B040, "green over red"},
                {220, 200, 0x203040, "where red was before it moved"},
                {452, 500, 0xFFFFFF, "the focus border"},
                {800, 636, 0xFFFFFF, "the focus border's bottom"}};
  for (const Probe &p : probes) EXPECT_EQ(bmp.at(p.x, p.y), p.rgb) << p.what;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::filesystem::remove(out, ec);
}

}  // namespace
