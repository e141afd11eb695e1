// File streams on their other sources: "dvb://", "delivery://" and "http://" paths on the flash
// file systems (the simulator's NVRAM, the cache region for these paths), "ui://" paths on the
// SDK's host files; and a text stream's write-back killed at random moments in a child process.
#include "file_manager.h"
#include "file_stream.h"
#include "file_test_env.h"
#include "sdk_ffs.h"
#include "sdk_file.h"
#include "sdk_module.h"
#include "wbx_nvram.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <strings.h>

using namespace filetest;

namespace {

// The DVB core's URL parser (slot 49) and delivery converter (slot 63), as the DVB core answers
// for the ids 1.2.3.4 and the delivery address of that service.
int parseDvbUrl(const char *url, int *onid, int *tsid, int *sid, int *tag) {
  *onid = *tsid = *sid = 0xFFFF;
  *tag = 0xFF;
  if (strncasecmp(url, "dvb://", 6) != 0) return -4;
  const int n = std::sscanf(url + 6, "%x.%x.%x.%x", onid, tsid, sid, tag);
  return n == 4 ? 0 : n == 3 ? 1 : -3;
}
int deliveryToDvb(const char *address, char *out) {
  if (std::strncmp(address, "delivery://474000.6875.64.3.4/", 30) != 0) return -1;
  std::sprintf(out, "dvb://1.2.3.4/%s", address + 30);
  return 0;
}

std::string flashFile(const char *path) {
  const int h = sdk_ffs_file_open(path, "r");
  if (h <= 0) return "<missing>";
  std::string out(static_cast<size_t>(std::max(0, sdk_ffs_file_size(h))), '\0');
  const int n = sdk_ffs_file_read(h, out.data(), static_cast<int>(out.size()));
  sdk_ffs_file_close(h);
  return n == static_cast<int>(out.size()) ? out : "<short>";
}

bool putFlashFile(const char *path, const std::string &bytes) {
  const int h = sdk_ffs_file_open(path, "w");
  if (h <= 0) return false;
  const bool ok = sdk_ffs_file_write(h, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  sdk_ffs_file_close(h);
  return ok;
}

std::string firstLine(const char *path, const char *mode = "r") {
  const int h = FileStream_open(path, mode);
  if (h <= 0) return "<" + std::to_string(h) + ">";
  char line[256] = {};
  const int n = FileStream_readLine(h, line, sizeof line - 1);
  FileStream_close(h);
  std::string out(line, n > 0 ? static_cast<size_t>(n) : 0);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class StreamSourcesTest : public FileManagerTest {
 protected:
  void SetUp() override {
    FileManagerTest::SetUp();
    WbxNvram_install();
    WbxNvram_close();
    ASSERT_NE(WbxNvram_instanceAt(root_.c_str()), nullptr);
    ASSERT_EQ(sdk_ffs_init(), 0);
  }
  void TearDown() override {
    sdk_unregisterModule("dvbcore");
    sdk_ffs_exit();
    WbxNvram_close();
    FileManagerTest::TearDown();
  }
  void registerDvbcore() {
    static void *slots[91] = {};
    slots[49] = reinterpret_cast<void *>(parseDvbUrl);
    slots[63] = reinterpret_cast<void *>(deliveryToDvb);
    SdkModule record{};
    record.table = slots;
    ASSERT_EQ(sdk_registerModule("dvbcore", &record), 1);
  }
};

TEST_F(StreamSourcesTest, PathsReachTheFlashFileSystemsAndTheHostFiles) {
  FileStreamMgr_registerParts(DeviceManager_parts());
  start();
  ASSERT_TRUE(putFlashFile("/OC000304/dir/f.txt", "carousel line\nsecond\n"));

  // Without the DVB core a "dvb://" path is the text after "://", which names no such file.
  EXPECT_EQ(FileStream_open("dvb://1.2.3.4/dir/f.txt", "r"), -1);
  registerDvbcore();
  const struct {
    const char *path;
    std::string line;
  } reads[] = {
      {"dvb://1.2.3.4/dir/f.txt", "carousel line"},
      {"DVB://1.2.3.4/dir/f.txt", "carousel line"},
      {"dvb://1.2.3/dir/f.txt", "<-1>"},  // three ids: tag 0xFF, another folder
      {"delivery://474000.6875.64.3.4/dir/f.txt", "carousel line"},
      {"delivery://1.2.3/dir/f.txt", "<-1>"},  // not converted: the text after "://"
      {"dvb://1.2.3.4", "<-1>"},
  };
  for (const auto &r : reads) EXPECT_EQ(firstLine(r.path), r.line) << r.path;

  // A loaded carousel file is written back whole at close.
  int h = FileStream_open("dvb://1.2.3.4/dir/f.txt", "a+");
  ASSERT_GT(h, 0);
  EXPECT_EQ(FileStream_addEndLine(h, "third", 5), 5);
  EXPECT_EQ(FileStream_close(h), 0);
  EXPECT_EQ(flashFile("/OC000304/dir/f.txt"), "carousel line\nsecond\n\nthird");
  EXPECT_EQ(flashFile("/OC000304/dir/f.txt.~new"), "<missing>");

  // "http://" paths live in the cache folder, whatever the host.
  h = FileStream_open("http://server.example/a/b.txt", "w");
  ASSERT_GT(h, 0);
  EXPECT_EQ(FileStream_writeLine(h, "from the page", 13), 13);
  EXPECT_EQ(FileStream_close(h), 0);
  EXPECT_EQ(flashFile("/cache/a/b.txt"), "from the page");
  EXPECT_EQ(firstLine("http://other/a/b.txt"), "from the page");
  for (const char *refused : {"http://server.example", "http://server.example/", "ftp://x/y", "gopher://a"})
    EXPECT_EQ(FileStream_open(refused, "r"), -1) << refused;

  // "ui://" paths are the SDK's host files: binary streams read and write them, text streams
  // start with no lines.
  h = FileStream_open("ui://page/notes.txt", "wb");
  ASSERT_GT(h, 0);
  EXPECT_EQ(FileStream_write(h, "ui bytes\n", 9), 9);
  EXPECT_EQ(FileStream_close(h), 0);
  h = FileStream_open("ui://page/notes.txt", "rb");
  ASSERT_GT(h, 0);
  char bytes[16] = {};
  EXPECT_EQ(FileStream_read(h, bytes, sizeof bytes), 9);
  EXPECT_STREQ(bytes, "ui bytes\n");
  int value = -1;
  EXPECT_EQ(FileStream_ioctl(h, FILESTREAM_IOCTL_GET_LENGTH, 0, &value), 0);
  EXPECT_EQ(value, 9);
  FileStream_close(h);
  h = FileStream_open("ui://page/notes.txt", "r");
  ASSERT_GT(h, 0);
  EXPECT_EQ(FileStream_ioctl(h, FILESTREAM_IOCTL_GET_LINE_NUMS, 0, &value), 0);
  EXPECT_EQ(value, 0);
  FileStream_close(h);
  EXPECT_EQ(FileStream_open("ui://../outside.txt", "wb"), -1) << "host names stay in their area";
}

// ---- A write-back killed at random moments ----------------------------------------------

constexpr int kKillLines = 150000;

std::string oldText() {
  std::string text;
  for (int i = 0; i < kKillLines; ++i) text += "old line " + std::to_string(i) + "\n";
  return text;
}
// The file after the child's edit: its first line gone and a line added at the end.
std::string newText() {
  std::string text;
  for (int i = 1; i < kKillLines; ++i) text += "old line " + std::to_string(i) + "\n";
  return text + "\nadded";
}

// Run by the parent test in a child process: edits E:/big.txt through an "r+" text stream and
// closes it, saying "closing" just before. Skipped when not run so.
TEST(StreamKillChild, EditsAndClosesAStream) {
  const char *root = std::getenv("STREAM_KILL_ROOT");
  if (!root) GTEST_SKIP() << "run by StreamSourcesTest.AKilledWriteBackLeavesTheOldOrTheNewFile";
  setenv("BOX_FS_ROOT", root, 1);
  ASSERT_EQ(McFileSys_setRoot(root), 1);
  WbxInifile_initDevice();
  ASSERT_TRUE(WbxInifile_load(nullptr, (std::string(root) + "/windevice.ini").c_str()));
  WbxSystemPorting_install();
  WbxStorage_install();
  ASSERT_NO_FATAL_FAILURE(devicetest::startControlAndEvents([](uintptr_t, uintptr_t, uintptr_t) { return 0; }));
  Configure_initialize();
  FileManager_registerParts(DeviceManager_parts());
  FileStreamMgr_registerParts(DeviceManager_parts());
  ASSERT_NE(DeviceManager_new(), nullptr);
  ASSERT_TRUE(waitUntil([] { return managerRequest(FILEMGR_IOCTL_GET_DRIVE_COUNT) >= 1; }));
  // The device manager may still remount the drives as their partitions are announced (E:
  // is removed and installed again for a moment): open once the drive holds still.
  int h = -1;
  ASSERT_TRUE(waitUntil([&] { return (h = FileStream_open("E:/big.txt", "r+")) > 0; }));
  ASSERT_EQ(FileStream_deleteLine(h), 0);
  ASSERT_EQ(FileStream_addEndLine(h, "added", 5), 5);
  std::printf("closing\n");
  std::fflush(stdout);
  FileStream_close(h);
  std::printf("closed\n");
  std::fflush(stdout);
  _exit(0);
}

TEST_F(StreamSourcesTest, AKilledWriteBackLeavesTheOldOrTheNewFile) {
  const std::string before = oldText(), after = newText();
  std::mt19937 random(std::random_device{}());
  int sawOld = 0, sawNew = 0;
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    std::ofstream(root_ / "E" / "big.txt", std::ios::binary | std::ios::trunc) << before;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // Everything the child needs is made before the fork: it only redirects and executes.
    std::vector<std::string> environment = {"STREAM_KILL_ROOT=" + root_.string()};
    for (char **e = environ; *e; ++e) environment.push_back(*e);
    std::vector<char *> envp;
    for (std::string &e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    char program[] = "storage_tests", filter[] = "--gtest_filter=StreamKillChild.EditsAndClosesAStream";
    char *argv[] = {program, filter, nullptr};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      execve("/proc/self/exe", argv, envp.data());
      _exit(127);
    }
    close(out[1]);
    // Wait for "closing", then kill the child somewhere in the write-back (it takes milliseconds).
    std::string said;
    char chunk[256];
    while (said.find("closing\n") == std::string::npos) {
      const ssize_t n = read(out[0], chunk, sizeof chunk);
      if (n <= 0) break;
      said.append(chunk, static_cast<size_t>(n));
    }
    ASSERT_NE(said.find("closing\n"), std::string::npos) << said;
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(out[0]);
    const std::string now = readAll(root_ / "E" / "big.txt");
    EXPECT_TRUE(now == before || now == after) << "a file of " << now.size() << " bytes";
    sawOld += now == before;
    sawNew += now == after;
    fs::remove(root_ / "E" / "big.txt.~new");
  }
  std::printf("old file kept %d times, new file %d times\n", sawOld, sawNew);
}

}  // namespace
