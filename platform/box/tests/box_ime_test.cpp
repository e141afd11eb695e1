// The input method in the running box: the photo example lists a folder of pictures whose
// names are GB2312 through the file sorter, which spells them through the "ime" table's
// pinyin; the right arrow walks them in pinyin order.
#include <signal.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {

namespace {

// The tags (the letter before ".bmp") of the pictures the photo example reported, in order,
// each picture once while it stays shown.
std::vector<char> shownTags(const std::string &log) {
  const std::string mark = "Tavrix.debug(EXAMPLE photo shown URL:";
  std::vector<char> tags;
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    const size_t end = log.find(".bmp;", at);
    if (end == std::string::npos || end < 2 || log[end - 2] != '_') continue;
    if (tags.empty() || tags.back() != log[end - 1]) tags.push_back(log[end - 1]);
  }
  return tags;
}

}  // namespace

// 阿 (a), 北 (bei), 佟 (tong, a level-2 hanzi: its code 0xD9A1 is above 中's) and 中 (zhong):
// by pinyin the pictures come as a, b, c, d; by their bytes 佟 would come last.
TEST_F(BoxRun, ThePhotoViewerListsGb2312NamesInPinyinOrder) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const fs::path photos = dir_ / "FS-ROOT" / "usb" / "photos";
  fs::create_directories(photos);
  const std::vector<std::string> names = {"\xB0\xA2_a.bmp", "\xB1\xB1_b.bmp", "\xD9\xA1_c.bmp", "\xD6\xD0_d.bmp"};
  std::ofstream(dir_ / "make.py") << "import sys, os\nfrom PIL import Image\n"
                                     "folder = sys.argv[1]\n"
                                     "for i, name in enumerate(sys.argv[2:]):\n"
                                     "  Image.new('RGB', (32 + 4 * i, 24), (0, 0, 255)).save(os.path.join(os.fsencode(folder), bytes.fromhex(name)), 'BMP')\n";
  std::string command = std::string(BOX_PYTHON) + " '" + (dir_ / "make.py").string() + "' '" + photos.string() + "'";
  for (const auto &name : names) {
    command += " ";
    for (unsigned char c : name) {
      char two[3];
      snprintf(two, sizeof two, "%02x", c);
      command += two;
    }
  }
  ASSERT_EQ(std::system(command.c_str()), 0);
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  bool noEngine = false;
  const std::string tv = launchFocused(
      x, "homepage = ui://examples/photo.htm#/usb/photos/\nuse-tavrix-debug-print = yes\n",
      "EXAMPLE photo ready)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(EXAMPLE photo shown URL:", 60s)) << log();
  // An arrow can be taken for focus navigation right after the load (see the photo example's
  // test): an arrow that moved nothing is pressed again.
  for (int presses = 0; presses < 8 && shownTags(log()).size() < 4; ++presses) {
    const size_t before = shownTags(log()).size();
    ASSERT_TRUE(runOn(x, {"xdotool", "key", "Right"}));
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (shownTags(log()).size() == before && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(50ms);
  }
  std::vector<char> tags = shownTags(log());
  if (tags.size() > 4) tags.resize(4);
  EXPECT_EQ(tags, (std::vector<char>{'a', 'b', 'c', 'd'})) << log();
  EXPECT_EQ(log().find("EXAMPLE photo failed"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run
