// The surroundings of the file manager tests: a disk declared as "E,F" in windevice.ini (or two
// disks) whose volume folders sit in a temporary file root, the real device manager with its
// "DEVT" thread, the file manager in its sub-manager table, and storage paths from a
// dvb-conf.xml document read by the configuration module.
#ifndef FILE_TEST_ENV_H
#define FILE_TEST_ENV_H

#include "configure.h"
#include "device_manager.h"
#include "device_test_env.h"
#include "file_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace filetest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const char kPaths[] =
    "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\"><applicationSet><fileDownload>"
    "<ocSavePath>E:/oc</ocSavePath><videoSavePath>E:/video</videoSavePath>"
    "<bookmarkPath>E:/bookmark</bookmarkPath><uiSavePath>E:/ui</uiSavePath>"
    "</fileDownload></applicationSet></configuration>\n";

template <typename Condition>
inline bool waitUntil(Condition condition, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

inline std::string readAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file and folder below `root`, as paths relative to it (links not followed).
inline std::set<std::string> treeOf(const fs::path &root) {
  std::set<std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    out.insert(it->path().lexically_relative(root).string());
  return out;
}

inline intptr_t managerRequest(int request, intptr_t in = 0, int *result = nullptr) {
  intptr_t cell = in;
  const int r = FileManager_ioctl(static_cast<FileManager *>(DeviceManager_getFileManager()), request, &cell);
  if (result) *result = r;
  return cell;
}

// An input method's pinyin call over a table of GB2312 characters: each character found gives
// its syllable and `separator`; other bytes are copied.
struct PinyinRow {
  const char *gb, *pinyin;
};
template <size_t N>
inline int pinyinFromTable(const PinyinRow (&table)[N], const char *separator, const void *text, char *out,
                           int length) {
  std::string result;
  for (const char *p = static_cast<const char *>(text); *p;) {
    bool found = false;
    for (const PinyinRow &row : table)
      if (std::strncmp(p, row.gb, 2) == 0) {
        result += row.pinyin;
        result += separator;
        p += 2;
        found = true;
        break;
      }
    if (!found) result += *p++;
  }
  std::snprintf(out, static_cast<size_t>(length), "%s", result.c_str());
  return static_cast<int>(std::strlen(out));
}

// Delete-tree callbacks: the statuses, by user value.
struct Reports {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<uintptr_t, int>> seen;
  std::set<std::thread::id> threads;
  static void callback(uintptr_t user, int status, uintptr_t unused) {
    Reports &r = instance();
    std::lock_guard<std::mutex> guard(r.lock);
    r.seen.push_back({user, status + static_cast<int>(unused)});
    r.threads.insert(std::this_thread::get_id());
    r.changed.notify_all();
  }
  static Reports &instance() {
    static Reports r;
    return r;
  }
  int waitFor(uintptr_t user) {
    std::unique_lock<std::mutex> guard(lock);
    int status = 0;
    changed.wait_for(guard, 120s, [&] {
      for (const auto &s : seen)
        if (s.first == user) status = s.second;
      return status != 0;
    });
    return status;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock);
    seen.clear();
    threads.clear();
  }
};

class FileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(devicetest::makeRootWithDisk(root_, "/tmp/filemgr_test_XXXXXX", "E,F", windevice_));
    ASSERT_NO_FATAL_FAILURE(devicetest::startControlAndEvents([](uintptr_t, uintptr_t, uintptr_t) { return 0; }));
    Configure_initialize();
    ASSERT_NE(Configure_reparseXML(Configure_getApi(), kPaths, static_cast<int>(sizeof kPaths - 1)), 0);
    fs::create_directories(root_ / "E");
    fs::create_directories(root_ / "F");
    Reports::instance().clear();
  }
  void TearDown() override {
    DeviceManager_delete(DeviceManager_get());
    *DeviceManager_parts() = DeviceManagerParts{};
    Configure_finalize();
    devicetest::endRootAndEvents(root_);
  }
  // Starts the device manager with the file manager; waits for `drives` drives.
  void start(int drives = 2) {
    FileManager_registerParts(DeviceManager_parts());
    ASSERT_NE(DeviceManager_new(), nullptr);
    ASSERT_NE(fm(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return managerRequest(FILEMGR_IOCTL_GET_DRIVE_COUNT) == drives; }))
        << managerRequest(FILEMGR_IOCTL_GET_DRIVE_COUNT);
  }
  static FileManager *fm() { return static_cast<FileManager *>(DeviceManager_getFileManager()); }
  static DiskDrive *driveAt(int index) {
    return reinterpret_cast<DiskDrive *>(managerRequest(FILEMGR_IOCTL_GET_DRIVE_BY_INDEX, index));
  }
  void write(const fs::path &relative, const std::string &text = "x") {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }

  fs::path root_;
  const char *windevice_ = nullptr;  // one disk with E and F
};

// E and F on disks of their own: taking F's folder away removes its disk (a disk leaves the
// simulator with its last volume).
class TwoDisks : public FileManagerTest {
 protected:
  TwoDisks() {
    windevice_ = "storage.disk = 2\nstorage.disk[0].letters = E\nstorage.disk[1].letters = F\n";
  }
};

}  // namespace filetest

#endif
