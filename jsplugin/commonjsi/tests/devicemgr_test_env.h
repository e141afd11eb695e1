// Surroundings of the file-system object tests: a temporary file root whose windevice.ini
// declares one removable disk, the real device manager with its "DEVT" thread and the file
// manager, a "control" table that records the page events posted to it, and one box-side
// page that gets the common objects.
#ifndef DEVICEMGR_TEST_ENV_H
#define DEVICEMGR_TEST_ENV_H

#include "device_manager.h"
#include "device_test_env.h"
#include "devicemgr.h"
#include "devicemgr/devicemgr_internal.h"
#include "file_finder.h"
#include "file_manager.h"
#include "file_stream.h"
#include "page_script.h"
#include "tavrix_porting.h"
#include "wbx_storage.h"

#include <chrono>
#include <string>
#include <vector>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace devmgrtest {

namespace fs = std::filesystem;

// Page events (code, p2) as "control" slot 1 got them, from any thread.
struct Events {
  static std::mutex &lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::pair<int, int>> &seen() {
    static std::vector<std::pair<int, int>> v;
    return v;
  }
  static int post(uintptr_t, uintptr_t p1, uintptr_t p2) {
    std::unique_lock<std::mutex> guard(lock());
    seen().push_back({static_cast<int>(p1), static_cast<int>(static_cast<intptr_t>(p2))});
    changed().notify_all();
    // A held code keeps its poster (the device manager's thread) here until released.
    if (static_cast<int>(p1) == held()) {
      const unsigned round = releases();
      changed().wait(guard, [round] { return releases() != round; });
    }
    return 1;
  }
  static std::condition_variable &changed() {
    static std::condition_variable c;
    return c;
  }
  static int &held() {
    static int code = 0;
    return code;
  }
  static unsigned &releases() {
    static unsigned count = 0;
    return count;
  }
  // Posts of `code` wait from now on until release(); waits until one such post arrived.
  static void hold(int code) {
    std::lock_guard<std::mutex> guard(lock());
    held() = code;
  }
  static bool waitForHeld(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> guard(lock());
    return changed().wait_for(guard, limit, [] {
      for (const auto &e : seen())
        if (e.first == held()) return true;
      return false;
    });
  }
  static void release() {
    std::lock_guard<std::mutex> guard(lock());
    held() = 0;
    ++releases();
    changed().notify_all();
  }
  // The events of the file tasks (6100 to 6105) seen so far.
  static std::vector<std::pair<int, int>> fileEvents() {
    std::lock_guard<std::mutex> guard(lock());
    std::vector<std::pair<int, int>> out;
    for (const auto &e : seen())
      if (e.first >= 6100 && e.first <= 6105) out.push_back(e);
    return out;
  }
  static void clear() {
    std::lock_guard<std::mutex> guard(lock());
    seen().clear();
    held() = 0;
    ++releases();
    changed().notify_all();
  }
};

template <typename Condition>
bool waitUntil(Condition condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline std::string readAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The disk's volume folder is <root>/E (the drive "E:"), labelled and typed in windevice.ini.
inline const char kOneDisk[] =
    "storage.disk = 1\nstorage.disk[0].letters = E\nstorage.disk[0].label[0] = USBDISK\n"
    "storage.disk[0].fs[0] = FAT32\nstorage.disk[0].type = 1\n";

class DeviceManagerPage : public ObjectPageTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    loadConfig("debug-commonjsi-level = 7\n");
    Events::clear();
    ASSERT_NO_FATAL_FAILURE(devicetest::makeRootWithDisk(root_, "/tmp/devicemgr_test_XXXXXX", nullptr, kOneDisk));
    fs::create_directories(root_ / "E");
    ASSERT_NO_FATAL_FAILURE(devicetest::startControlAndEvents(Events::post));
    FileManager_registerParts(DeviceManager_parts());
    FinderTaskMgr_registerParts(DeviceManager_parts());
    FileStreamMgr_registerParts(DeviceManager_parts());
    ASSERT_NE(DeviceManager_new(), nullptr);
    ASSERT_TRUE(waitUntil([] { return driveCount() == 1; })) << driveCount();
    openPage("ui://files.htm");
  }
  void TearDown() override {
    Events::release();
    closePage();
    devmgr::failRecords(0);
    DeviceManager_delete(DeviceManager_get());
    *DeviceManager_parts() = DeviceManagerParts{};
    devicetest::endRootAndEvents(root_);
    TempDirTest::TearDown();
  }
  static int driveCount() {
    intptr_t cell = 0;
    FileManager_ioctl(static_cast<FileManager *>(DeviceManager_getFileManager()), FILEMGR_IOCTL_GET_DRIVE_COUNT, &cell);
    return static_cast<int>(cell);
  }
  void write(const std::string &relative, const std::string &text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }

  // The paths of the file or folder objects of an Array the script gives, in order ("?" for
  // any other item).
  std::vector<std::string> pathsOf(const std::string &script) {
    std::vector<std::string> out;
    JSValueRef value = jsEval(page_, script);
    if (!value || !jscore_value_is_object(page_, value)) return out;
    auto *list = const_cast<JSObjectRef>(value);
    const unsigned n = jscore_value_get_array_length(page_, value);
    for (unsigned i = 0; i < n; ++i) {
      JSValueRef item = jscore_object_get_property_at_index(page_, list, i, nullptr);
      if (auto *file = devmgr::recordOf<FileObjectPrivate>(page_, item, devmgr::kFileObjectClass))
        out.emplace_back(file->path ? file->path : "");
      else if (auto *folder = devmgr::recordOf<FolderPrivate>(page_, item, devmgr::kFolderClass))
        out.emplace_back(folder->path ? folder->path : "");
      else
        out.emplace_back("?");
    }
    return out;
  }

  fs::path root_;
};

}  // namespace devmgrtest

#endif
