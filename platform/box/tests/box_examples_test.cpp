// The example pages of the UI image (ui/examples/) in the running box, driven by keys as a
// viewer would: the settings page and the photo page; the hardware, software and system object pages. (The media example is run with the other
// media tests.)
#include <signal.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {

// The settings example reads the box's settings through the page objects: the volume, the
// ethernet's DNS servers as an Array of three and its MAC address; key 2 raises the volume by
// 5 through media.sound.value, and the box started again reads the raised volume back.
TEST_F(BoxRun, TheSettingsExampleRaisesTheVolumeWithAKeyAndReadsItBackAfterARestart) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  bool noEngine = false;
  const std::string tv = launchFocused(x, "homepage = ui://examples/settings.htm\nuse-tavrix-debug-print = yes\n",
                                       "EXAMPLE settings ready ", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << log();
  const std::string mark = "Tavrix.debug(EXAMPLE settings ready volume ";
  std::string text = log();
  const size_t at = text.find(mark);
  ASSERT_NE(at, std::string::npos) << text;
  const int before = std::atoi(text.c_str() + at + mark.size());
  EXPECT_NE(text.find(" dns array 3 mac set)", at), std::string::npos) << text.substr(at, 200);
  ASSERT_LE(before, 95) << "the test raises the volume by 5";
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "2"}));
  const std::string raised = std::to_string(before + 5);
  ASSERT_TRUE(waitForLog("Tavrix.debug(EXAMPLE settings volume " + raised + ")", 60s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);

  launch(x);
  ASSERT_TRUE(waitForLog(mark + raised + " ", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The hardware example reads what box it runs on (windevice.ini describes the hardware version,
// item 37, and the box id, item 12) and drives the simulator's front panel, whose log lines
// show the text and the light it was sent.
TEST_F(BoxRun, TheHardwareExampleReadsTheBoxAndDrivesItsFrontPanel) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "FS-ROOT" / "xbrowser.dat",
                fs::copy_options::overwrite_existing);
  std::ofstream(dir_ / "config.ini") << "homepage = ui://examples/hardware.htm\nuse-tavrix-debug-print = yes\n";
  std::ofstream(dir_ / "windevice.ini") << "system.window.daemon = no\nsystem.info.37 = HW-7.2\nsystem.stbid = 0042ABCD\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(EXAMPLE hardware ready ", 120s)) << log();
  const std::string text = log();
  EXPECT_NE(text.find("Tavrix.debug(EXAMPLE hardware ready version HW-7.2 serial 0042ABCD module WBX-FP1)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[PLATFORM][porting][front_panel] text \"HELLO\""), std::string::npos) << text;
  EXPECT_NE(text.find("[PLATFORM][porting][front_panel] light indicator=47 brightness=50 duration=-1 color=0xFF0000"),
            std::string::npos)
      << text;
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The system object example: its MD5 and triple-DES texts equal python3's and openssl's for
// the same data; the page global it sets and the time zone it writes read back after it loads
// itself again, and the global also in the next run of the box.
TEST_F(BoxRun, TheMiscExampleKeepsItsGlobalAcrossPagesAndRestarts) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "FS-ROOT" / "xbrowser.dat",
                fs::copy_options::overwrite_existing);
  std::ofstream(dir_ / "config.ini") << "homepage = ui://examples/misc.htm\nuse-tavrix-debug-print = yes\n";
  std::ofstream(dir_ / "windevice.ini") << "system.window.daemon = no\n";
  auto trimmed = [](std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  };
  const std::string md5 =
      trimmed(runTool(std::string(BOX_PYTHON) + " -c \"import hashlib; print(hashlib.md5(b'abc').hexdigest())\""));
  // The key "k" right-padded with '0' to 24 bytes; the all-padding block is left out.
  std::string key = "6b";
  for (int i = 0; i < 23; ++i) key += "30";
  const std::string des = trimmed(runTool("printf 12345678 | openssl enc -des-ede3 -nosalt -K " + key + " | " +
                                          BOX_PYTHON + " -c 'import sys; print(sys.stdin.buffer.read()[:8].hex().upper())'"));
  ASSERT_EQ(des.size(), 16u) << des;

  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(EXAMPLE misc second ", 120s)) << log();
  std::string text = log();
  EXPECT_NE(text.find("Tavrix.debug(EXAMPLE misc before global [])"), std::string::npos) << text;
  EXPECT_NE(text.find("Tavrix.debug(EXAMPLE misc ready md5 " + md5 + " des " + des + " set 1 zone 3600)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Tavrix.debug(EXAMPLE misc second global x zone 3600)"), std::string::npos) << text;
  EXPECT_EQ(stop(SIGTERM), 0);

  // The log goes on from the first run: the second run's first line is the one with the global.
  launch(server.name());
  EXPECT_TRUE(waitForLog("Tavrix.debug(EXAMPLE misc before global [x])", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The software example reads the loader's name and version and the middleware's version from
// the platform (the box's operator takes the version from the platform's item 22) and the
// stock mode's version; then it drives software.upgrade (upgrade time, forced parameters, start).
TEST_F(BoxRun, TheSoftwareExampleReadsTheLoaderAndTheMiddleware) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  exampleRoot("almond");
  std::ofstream(dir_ / "config.ini") << "homepage = ui://examples/software.htm\nuse-tavrix-debug-print = yes\n"
                                        "external-config = /dvb-conf.xml\n";
  std::ofstream(dir_ / "windevice.ini") << "system.window.daemon = no\nsystem.info.1 = LDR-9\n"
                                           "system.info.2 = 3.1.4\nsystem.info.22 = MW-2.7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(EXAMPLE software ready ", 120s)) << log();
  EXPECT_NE(log().find("Tavrix.debug(EXAMPLE software ready loader LDR-9 3.1.4 middleware MW-2.7 stock 3.0)"),
            std::string::npos)
      << log();
  // The upgrade step: the time read back in milliseconds, the write-only member without a
  // throw, then the forced parameters' 8381 and the refusal (operator 3: no frequency, 900).
  EXPECT_TRUE(waitForLog("Tavrix.debug(EXAMPLE software upgrade time 10800000 file size undefined)", 30s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(EXAMPLE software upgrade events ", 30s)) << log();
  EXPECT_NE(log().find("Tavrix.debug(EXAMPLE software upgrade events 8381:0 8383:900)"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The CA example reads the CA system, the card's operators and its mails through the page
// object "CA", over the simulated kernel and a card file with two operators' entitlements and
// two mails. (The CA event procedure, which opens the adapter's operator query, is not in the
// box yet: the operators are not checked here.)
TEST_F(BoxRun, TheCaExampleListsTheCardsOperatorsAndMails) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  fs::create_directories(dir_ / "FS-ROOT" / "CA");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "FS-ROOT" / "xbrowser.dat",
                fs::copy_options::overwrite_existing);
  std::ofstream(dir_ / "FS-ROOT" / "CA" / "smartcard.json")
      << R"({"inserted": true, "entitlements": [
           {"operator": 1, "product": 7, "begin": "2000-01-01", "end": "2099-12-31"},
           {"operator": 3, "product": 8, "begin": "2000-01-01", "end": "2099-12-31"}],
           "mail_inbox": [{"id": 11, "title": "first", "body": "one"}, {"id": 12, "title": "second", "body": "two"}]})";
  std::ofstream(dir_ / "config.ini") << "homepage = ui://examples/ca.htm\nuse-tavrix-debug-print = yes\n";
  std::ofstream(dir_ / "windevice.ini") << "system.window.daemon = no\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(EXAMPLE ca ready no code)", 120s)) << log();
  // Once the kernel has the card and has delivered the file's mails (beside mails of its own),
  // the page reads them, newest first.
  ASSERT_TRUE(waitForLog("11:Email title first)", 90s)) << log();
  const std::string text = log();
  const size_t end = text.find("11:Email title first)");
  const size_t at = text.rfind("Tavrix.debug(EXAMPLE ca card CD operators ", end);
  ASSERT_NE(at, std::string::npos) << text;
  const std::string line = text.substr(at, end - at);
  EXPECT_NE(line.find(",12:Email title second,"), std::string::npos) << line;
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The photo example shows the pictures of the box folder named after its #: the first at
// start, the next at the right arrow and the previous again at the left one, each told to its
// onplugindata function; a page that listens for irkeypress gets the arrows without any switch.
TEST_F(BoxRun, ThePhotoExampleShowsAFoldersPicturesAndTheArrowsMoveThroughThem) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const fs::path photos = dir_ / "FS-ROOT" / "usb" / "photos";
  fs::create_directories(photos);
  std::ofstream(dir_ / "make.py") << "import sys\nfrom PIL import Image\n"
                                     "for i, path in enumerate(sys.argv[1:]):\n"
                                     "  Image.new('RGB', (320 + 10 * i, 240), (255, 0, 0)).save(path)\n";
  ASSERT_EQ(std::system((std::string(BOX_PYTHON) + " '" + (dir_ / "make.py").string() + "' '" +
                         (photos / "a.png").string() + "' '" + (photos / "b.png").string() + "'")
                            .c_str()),
            0);
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  bool noEngine = false;
  const std::string tv = launchFocused(
      x, "homepage = ui://examples/photo.htm#/usb/photos/\nuse-tavrix-debug-print = yes\n",
      "EXAMPLE photo ready)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(EXAMPLE photo shown URL:a.png;ORIGINALSIZE:320*240;", 60s)) << log();
  // On a loaded machine the first arrow after the load was once taken for focus navigation
  // instead of reaching the page as irkeypress; the page keeps the focus on its button (the
  // viewer is out of the navigation), so a second arrow is the user's way and the test's.
  const std::string next = "Tavrix.debug(EXAMPLE photo shown URL:b.png;ORIGINALSIZE:330*240;";
  bool moved = false;
  for (int tries = 0; tries < 3 && !moved; ++tries) {
    ASSERT_TRUE(runOn(x, {"xdotool", "key", "Right"}));
    moved = waitForLog(next, 20s);
  }
  ASSERT_TRUE(moved) << log();
  const size_t second = log().find("Tavrix.debug(EXAMPLE photo shown URL:b.png;");
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Left"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(EXAMPLE photo shown URL:a.png;", 60s, second)) << log();
  EXPECT_EQ(log().find("EXAMPLE photo failed"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run

namespace box_run {

// The example pages that browse a USB disk: the box starts on `x` with the page as its home
// page and one disk E (the folder FS-ROOT/E, labelled MUSICSTICK, `disk` more of its
// windevice.ini lines). False when the engine did not start; a box that did not start at all
// is a failure.
class BoxDiskExample : public BoxRun {
 protected:
  bool launchExampleOnDisk(const std::string &x, const std::string &page, const std::string &disk = std::string()) {
    fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "FS-ROOT" / "xbrowser.dat",
                  fs::copy_options::overwrite_existing);
    std::ofstream(dir_ / "config.ini") << "homepage = ui://examples/" << page << "\nuse-tavrix-debug-print = yes\n";
    std::ofstream(dir_ / "windevice.ini") << "system.window.daemon = no\nstorage.disk = 1\nstorage.disk[0].letters = E\n"
                                             "storage.disk[0].label[0] = MUSICSTICK\n"
                                          << disk;
    launch(x);
    if (!waitForLog("[main]McEventLoop_run start.")) {
      ADD_FAILURE() << log();
      return true;
    }
    return log().find("[WEB] no display") == std::string::npos;
  }
};

// The devices example on a box with one USB disk (a simulator disk folder holding two files):
// the page lists deviceManager's devices, a device's name and size, its partition's drive
// letter and file system, and a partition made with new, each through Tavrix.debug; the values
// are those the test reads of the disk folder itself (sizes by statvfs, names from
// windevice.ini).
TEST_F(BoxDiskExample, TheDevicesExampleListsTheUsbDiskAndItsPartition) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path root = dir_ / "FS-ROOT";
  fs::create_directories(root / "E");
  std::ofstream(root / "E" / "song.mp3") << std::string(5000, 's');
  std::ofstream(root / "E" / "notes.txt") << "notes";
  if (!launchExampleOnDisk(server.name(), "devices.htm", "storage.disk[0].fs[0] = FAT32\n"))
    GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(EXAMPLE devices done devices 1)", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  // The disk's size is that of the file system holding the file root, in MB; the volume's
  // that of its folder, in KB.
  auto kib = [](const fs::path &folder) {
    struct statvfs st {};
    if (statvfs(folder.c_str(), &st) != 0) return 0ull;
    const unsigned long long unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    return st.f_blocks * unit / 1024;
  };
  const std::string text = log();
  SCOPED_TRACE(text);
  expectInOrder(text, {"Tavrix.debug(EXAMPLE devices device 0 name simdisk0 totalSize " + std::to_string(kib(root) / 1024) + ")",
                       "Tavrix.debug(EXAMPLE devices partition 0.0 driveLetter E fileSystemType FAT32 totalSize " +
                           std::to_string(kib(root / "E")) + ")",
                       "Tavrix.debug(EXAMPLE devices new partition status -1 id 0)",
                       "Tavrix.debug(EXAMPLE devices done devices 1)"});
  EXPECT_EQ(readFile(root / "E" / "notes.txt"), "notes") << "listing changes nothing on the disk";
}

}  // namespace box_run

namespace box_run {

// The files example on a box with one USB disk holding music/a.mp3, music/b.WAV and photos/:
// the page finds the drive, lists the root folder's sub-folders and the music folder's files,
// and runs a background search whose end reaches its systemevent handler; the test compares
// what the page logs with the folder it made.
TEST_F(BoxDiskExample, TheFilesExampleBrowsesTheUsbDiskAndSearchesIt) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path root = dir_ / "FS-ROOT";
  fs::create_directories(root / "E" / "music");
  fs::create_directories(root / "E" / "photos");
  std::ofstream(root / "E" / "music" / "a.mp3") << std::string(3000, 'a');
  std::ofstream(root / "E" / "music" / "b.WAV") << "b";
  if (!launchExampleOnDisk(server.name(), "files.htm")) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(EXAMPLE files search ended batches ", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  std::vector<std::string> folders;
  for (const auto &entry : fs::directory_iterator(root / "E"))
    if (entry.is_directory()) folders.push_back(entry.path().filename().string());
  std::sort(folders.begin(), folders.end());
  size_t files = 0;
  for (const auto &entry : fs::directory_iterator(root / "E" / "music")) files += entry.is_regular_file();
  const std::string text = log();
  SCOPED_TRACE(text);
  expectInOrder(text, {"Tavrix.debug(EXAMPLE files drives 1 E:/)",
                       "Tavrix.debug(EXAMPLE files folders " + folders[0] + "," + folders[1] + ")",
                       "Tavrix.debug(EXAMPLE files music files " + std::to_string(files) + " mp3 1)",
                       "Tavrix.debug(EXAMPLE files search started true)", "Tavrix.debug(EXAMPLE files search ended batches "});
  const size_t at = text.find("EXAMPLE files search ended batches ");
  EXPECT_GE(std::atoi(text.c_str() + at + std::strlen("EXAMPLE files search ended batches ")), 1);
}

}  // namespace box_run
