// The device manager over the simulator's removable disks and the real event manager: disks
// declared in windevice.ini are folders of a temporary file root; page events are caught from
// the "control" table.
#include "device_manager.h"
#include "device_test_env.h"
#include "mc_event.h"
#include "mc_file.h"
#include "sdk_module.h"
#include "storage_file.h"
#include "tavrix_porting.h"
#include "wbx_storage.h"
#include "wbx_system.h"
#include "wbx_system_porting.h"
#include "wbx_nvram.h"
#include "wbx_windevice.h"
#include "storage_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" int dtx_device_notify(int code, int p1, int p2, int reserved);

namespace fs = std::filesystem;

namespace {

struct PageEvent {
  uintptr_t code, value;
};
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<PageEvent> g_events;

int controlPost(uintptr_t, uintptr_t code, uintptr_t value) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_events.push_back({code, value});
  g_changed.notify_all();
  return 0;
}

class DeviceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devicetest::makeRootWithDisk(root_, "/tmp/devmgr_test_XXXXXX", "E,F");
    devicetest::startControlAndEvents(controlPost);
    std::lock_guard<std::mutex> guard(g_lock);
    g_events.clear();
  }
  void TearDown() override {
    DeviceManager_delete(DeviceManager_get());
    devicetest::endRootAndEvents(root_);
  }
  // Waits for a page event with that code (and value, unless -1) after the first `skip` events.
  bool waitFor(uintptr_t code, intptr_t value = -1, size_t *at = nullptr) {
    std::unique_lock<std::mutex> guard(g_lock);
    return g_changed.wait_for(guard, std::chrono::seconds(30), [&] {
      for (size_t i = 0; i < g_events.size(); ++i)
        if (g_events[i].code == code && (value < 0 || g_events[i].value == static_cast<uintptr_t>(value))) {
          if (at) *at = i;
          return true;
        }
      return false;
    });
  }
  std::string events() {
    std::lock_guard<std::mutex> guard(g_lock);
    std::string t;
    for (const PageEvent &e : g_events) t += std::to_string(e.code) + ":" + std::to_string(e.value) + " ";
    return t;
  }
  static uintptr_t ask(int request, uintptr_t in = 0, int *result = nullptr) {
    uintptr_t cell = in;
    const int r = DeviceManager_ioctl(DeviceManager_get(), request, &cell);
    if (result) *result = r;
    return cell;
  }

  fs::path root_;
};

TEST_F(DeviceManagerTest, ADiskPresentAtStartIsInstalledWithItsDrivesAndRemovedAgain) {
  fs::create_directories(root_ / "E");
  fs::create_directories(root_ / "F");
  ASSERT_NE(DeviceManager_new(), nullptr);
  ASSERT_TRUE(waitFor(UVO_DEVICE_USB_INSERT)) << events();
  size_t mounted = 0;
  ASSERT_TRUE(waitFor(UVO_DEVICE_USB_MOUNTED, -1, &mounted)) << events();
  const uintptr_t id = g_events[mounted].value;
  EXPECT_GT(id, 0u);
  // Both mounted notices (one per volume) come for the same item.
  {
    std::unique_lock<std::mutex> guard(g_lock);
    ASSERT_TRUE(g_changed.wait_for(guard, std::chrono::seconds(30), [&] {
      int n = 0;
      for (const PageEvent &e : g_events) n += e.code == UVO_DEVICE_USB_MOUNTED && e.value == id ? 1 : 0;
      return n == 2;
    }));
  }

  ASSERT_TRUE(DeviceManager_logic2Path('e'));
  EXPECT_STREQ(DeviceManager_logic2Path('e'), "E/");
  EXPECT_STREQ(DeviceManager_logic2Path('E'), "E/");
  EXPECT_EQ(DeviceManager_getLetterByPath("E/"), 'E');
  // A box path on the drive lands in its folder.
  McFile file = tavrix_storage_file_open("E:/a.txt", "wb");
  ASSERT_GT(file, 0) << "E:/a.txt did not open";
  McFile_close(file);
  EXPECT_TRUE(fs::exists(root_ / "E" / "a.txt"));

  int result = 0;
  EXPECT_EQ(ask(DEVMGR_IOCTL_GET_COUNT), 1u);
  EXPECT_EQ(ask(DEVMGR_IOCTL_GET_STORAGE_COUNT), 1u);
  EXPECT_EQ(ask(DEVMGR_IOCTL_GET_REMOVABLE_COUNT), 1u);
  auto *item = reinterpret_cast<DeviceItem *>(ask(DEVMGR_IOCTL_GET_AT, 0, &result));
  ASSERT_EQ(result, 0);
  EXPECT_EQ(reinterpret_cast<DeviceItem *>(ask(DEVMGR_IOCTL_GET_STORAGE_AT, 0)), item);
  EXPECT_EQ(reinterpret_cast<DeviceItem *>(ask(DEVMGR_IOCTL_GET_REMOVABLE_AT, 0)), item);
  EXPECT_EQ(ask(DEVMGR_IOCTL_GET_STORAGE_AT, 1), 0u);
  for (intptr_t bad : {intptr_t{-1}, intptr_t{1}}) {
    EXPECT_EQ(ask(DEVMGR_IOCTL_GET_AT, static_cast<uintptr_t>(bad), &result), 0u) << bad;
    EXPECT_EQ(result, -1);
  }
  uintptr_t cell = 0;
  EXPECT_EQ(DeviceManager_ioctl(nullptr, DEVMGR_IOCTL_GET_COUNT, &cell), -1);
  EXPECT_EQ(DeviceItem_ioctl(item, DEVICE_IOCTL_GET_ID, &cell), 0);
  EXPECT_EQ(cell, id);
  EXPECT_EQ(DeviceItem_ioctl(item, DEVICE_IOCTL_GET_STATUS, &cell), 0);
  EXPECT_EQ(cell, 1u);
  EXPECT_EQ(DeviceItem_ioctl(item, DEVICE_IOCTL_GET_DRIVE_NUM, &cell), 0);
  EXPECT_EQ(cell, 2u);
  EXPECT_EQ(DeviceItem_ioctl(item, DEVICE_IOCTL_GET_PARTITION_NUM, &cell), 0);
  EXPECT_EQ(cell, 2u);
  EXPECT_EQ(DeviceItem_ioctl(item, DEVICE_IOCTL_GET_TYPE, &cell), 0);
  EXPECT_STREQ(reinterpret_cast<const char *>(cell), "DiskDrive");
  cell = 2;
  EXPECT_EQ(DeviceItem_ioctl(item, DEVICE_IOCTL_GET_DRIVE, &cell), -1);
  EXPECT_EQ(cell, 0u);
  EXPECT_EQ(DeviceItem_ioctl(item, DEVICE_IOCTL_CHECK, &cell), 0);
  DeviceItem *stranger = reinterpret_cast<DeviceItem *>(&cell);
  EXPECT_EQ(DeviceItem_ioctl(stranger, DEVICE_IOCTL_GET_ID, &cell), -1);
  EXPECT_EQ(DeviceItem_ioctl(nullptr, DEVICE_IOCTL_GET_ID, &cell), -1);

  // The disk goes with its folders.
  fs::remove_all(root_ / "E");
  fs::remove_all(root_ / "F");
  ASSERT_TRUE(waitFor(UVO_DEVICE_USB_DELETE, static_cast<intptr_t>(id))) << events();
  EXPECT_EQ(ask(DEVMGR_IOCTL_GET_COUNT), 0u);
  EXPECT_EQ(DeviceManager_logic2Path('E'), nullptr);
}

TEST_F(DeviceManagerTest, NotificationsAndLetterMapEdgeCases) {
  fs::create_directories(root_ / "E");
  ASSERT_NE(DeviceManager_new(), nullptr);
  ASSERT_TRUE(waitFor(UVO_DEVICE_USB_MOUNTED)) << events();
  DeviceManager *m = DeviceManager_get();
  const uintptr_t id = ask(DEVMGR_IOCTL_GET_COUNT) == 1 ? [&] {
    uintptr_t c = 0;
    DeviceItem_ioctl(reinterpret_cast<DeviceItem *>(ask(DEVMGR_IOCTL_GET_AT, 0)), DEVICE_IOCTL_GET_ID, &c);
    return c;
  }() : 0;
  ASSERT_GT(id, 0u);

  // (1, 1, 1) is a tick; a second insert of a present disk posts its id; a removal of an index
  // without an item posts 0. The notices are handled in order on the thread.
  dtx_device_notify(1, 1, 1, 0);
  dtx_device_notify(1, 0, 0, 0);
  dtx_device_notify(3, 9, 0, 0);
  ASSERT_TRUE(waitFor(UVO_DEVICE_USB_DELETE, 0)) << events();
  EXPECT_EQ(ask(DEVMGR_IOCTL_GET_COUNT), 1u) << "no item for the tick, none more for the second insert";
  size_t at = 0;
  ASSERT_TRUE(waitFor(UVO_DEVICE_USB_INSERT, static_cast<intptr_t>(id), &at));

  // The path-to-letter map.
  struct Case {
    const char *path;
    int slot;
  } cases[] = {
      {"e/", -1},        // lower case: no slot
      {"/G/", -1},       // a slash first
      {"G/", 'G' - 'C'}, // its own letter's slot
      {"G/", 'G' - 'C'}, // the same path again: the same slot
      {"Gx/", -1},       // another path of that letter while it is held
      {"", -1},
  };
  for (const Case &c : cases) EXPECT_EQ(DeviceManager_addPLMapItem(nullptr, c.path), c.slot) << c.path;
  EXPECT_EQ(DeviceManager_addPLMapItem(m, nullptr), -1);
  EXPECT_EQ(DeviceManager_addPLMapItem(m, "Z/"), 'Z' - 'C');
  EXPECT_STREQ(DeviceManager_logic2Path('z'), "Z/");
  EXPECT_EQ(DeviceManager_logic2Path('z'), DeviceManager_logic2Path('Z'));
  for (int bad : {int{'a'}, int{'B'}, int{'1'}, 0, 300}) EXPECT_EQ(DeviceManager_logic2Path(bad), nullptr) << bad;
  EXPECT_EQ(DeviceManager_getLetterAt('Z' - 'C'), 'Z');
  EXPECT_EQ(DeviceManager_getLetterAt(-1), -1);
  EXPECT_EQ(DeviceManager_removePLMapItem(m, "Z/"), 'Z' - 'C');
  EXPECT_EQ(DeviceManager_removePLMapItem(m, "Z/"), -1);
  EXPECT_EQ(DeviceManager_logic2Path('Z'), nullptr);

  // Letter slots: the slot number, 0..63.
  for (int bad : {-1, 64, 'C' + 64}) EXPECT_EQ(DeviceManager_addDriveLetter(m, bad), 0) << bad;
  const int letter = DeviceManager_allocDriveLetter(m);
  EXPECT_GE(letter, 'C');
  EXPECT_EQ(DeviceManager_delDriveLetter(m, letter - 'C'), 1);
  EXPECT_EQ(DeviceManager_allocDriveLetter(m), letter) << "a freed slot is used again";

  // The counter never reaches 0.
  while (DeviceManager_getPartitionCounter(m) > 1) DeviceManager_addCounter(m, -1);
  DeviceManager_addCounter(m, -1);
  EXPECT_EQ(DeviceManager_getPartitionCounter(m), 1);
  EXPECT_EQ(DeviceManager_getPartitionCounter(nullptr), 0);
}

std::vector<std::pair<void *, int>> g_released;
void released(void *handle, int id) { g_released.push_back({handle, id}); }

TEST_F(DeviceManagerTest, HandleRegistryGrowsNeverReusesIdsAndReleasesByLetter) {
  EXPECT_EQ(FileManager_registerHandle(this, released, 'E'), 0) << "no registry without a manager";
  EXPECT_EQ(FileManager_unregisterHandle(this, 1), -1);
  ASSERT_NE(DeviceManager_new(), nullptr);
  StorageHandleCtl *registry = DeviceManager_getHandleCtl();
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(StorageHandleCtl_capacity(registry), 8);
  int handles[10] = {};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(FileManager_registerHandle(&handles[i], released, i % 2 ? 'e' : 'F'), i + 1);
  EXPECT_EQ(StorageHandleCtl_capacity(registry), 16);
  EXPECT_EQ(FileManager_unregisterHandle(&handles[2], 3), 0);
  EXPECT_EQ(FileManager_unregisterHandle(&handles[2], 3), -1);
  EXPECT_EQ(FileManager_registerHandle(&handles[9], nullptr, 'E'), 10) << "the free entry, a new id";
  EXPECT_EQ(StorageHandleCtl_capacity(registry), 16);
  // A wrong handle for an id is logged, and the entry is cleared all the same.
  EXPECT_EQ(FileManager_unregisterHandle(&handles[0], 5), 0);

  g_released.clear();
  FileManager_releaseHandles('E');  // the handles registered with 'e', and the one without callback
  std::vector<std::pair<void *, int>> want = {{&handles[1], 2}, {&handles[3], 4}, {&handles[5], 6}, {&handles[7], 8}};
  EXPECT_EQ(g_released, want);
  g_released.clear();
  FileManager_releaseHandles('e');
  EXPECT_TRUE(g_released.empty()) << "released once";
  FileManager_releaseHandles('f');
  want = {{&handles[0], 1}, {&handles[6], 7}, {&handles[8], 9}};
  EXPECT_EQ(g_released, want);
}

// Other threads ask the manager and its items while disks arrive and go on DEVT (this test runs
// again under ThreadSanitizer).
class DeviceThreads : public DeviceManagerTest {
 protected:
  int count(uintptr_t code) {
    std::lock_guard<std::mutex> guard(g_lock);
    int n = 0;
    for (const PageEvent &e : g_events) n += e.code == code ? 1 : 0;
    return n;
  }
  bool waitCount(uintptr_t code, int n) {
    std::unique_lock<std::mutex> guard(g_lock);
    return g_changed.wait_for(guard, std::chrono::seconds(60), [&] {
      int k = 0;
      for (const PageEvent &e : g_events) k += e.code == code ? 1 : 0;
      return k >= n;
    });
  }
};

TEST_F(DeviceThreads, QueriesWhileDisksArriveAndGo) {
  DeviceManager *m = DeviceManager_new();
  ASSERT_NE(m, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<long> answers{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        uintptr_t n = 0;
        DeviceManager_ioctl(m, DEVMGR_IOCTL_GET_COUNT, &n);
        for (uintptr_t i = 0; i < n; ++i) {
          uintptr_t cell = i;
          if (DeviceManager_ioctl(m, DEVMGR_IOCTL_GET_AT, &cell) != 0) continue;
          auto *item = reinterpret_cast<DeviceItem *>(cell);
          for (int request : {DEVICE_IOCTL_GET_ID, DEVICE_IOCTL_GET_DRIVE_NUM, DEVICE_IOCTL_GET_PARTITION_NUM,
                              DEVICE_IOCTL_GET_TOTAL_SIZE}) {
            uintptr_t value = 0;
            DeviceItem_ioctl(item, request, &value);  // -1 once the item has gone
          }
        }
        DeviceManager_logic2Path('E');
        DeviceManager_getLetterByPath("F/");
        ++answers;
      }
    });
  for (int round = 1; round <= 10; ++round) {
    fs::create_directories(root_ / "E");
    fs::create_directories(root_ / "F");
    ASSERT_TRUE(waitCount(UVO_DEVICE_USB_MOUNTED, 2 * round)) << events();
    fs::remove(root_ / "E");
    fs::remove(root_ / "F");
    ASSERT_TRUE(waitCount(UVO_DEVICE_USB_DELETE, round)) << events();
  }
  stop = true;
  for (std::thread &t : readers) t.join();
  EXPECT_GT(answers.load(), 0);
  EXPECT_EQ(count(UVO_DEVICE_USB_INSERT), 10);
}

// The sub-managers of the file interfaces, as recording doubles: each drive reaches the file
// manager and leaves it again; a busy finder keeps the 50 ms tick going until it is idle.
struct Recorded {
  std::mutex lock;
  std::vector<std::string> calls;
  std::atomic<int> ticks{0};
  std::atomic<int> busyTicks{0};
} g_rec;

TEST_F(DeviceManagerTest, DrivesReachTheFileManagerAndABusyFinderKeepsTheTickGoing) {
  DeviceManagerParts *parts = DeviceManager_parts();
  static int fileManager, finder;
  parts->FileManager_new = [] { return static_cast<void *>(&fileManager); };
  parts->FileManager_delete = [](void *) {
    std::lock_guard<std::mutex> guard(g_rec.lock);
    g_rec.calls.push_back("delete");
  };
  parts->FileManager_installDrive = [](void *, void *drive, const StorageDevInfo *info) {
    std::lock_guard<std::mutex> guard(g_rec.lock);
    g_rec.calls.push_back(std::string("install ") + info->path);
    return drive;
  };
  parts->FileManager_uninstallDrive = [](void *, void *) {
    std::lock_guard<std::mutex> guard(g_rec.lock);
    g_rec.calls.push_back("uninstall");
  };
  parts->FileManager_procEvent = [](void *, int msg, uintptr_t, uintptr_t) {
    if (msg == 0) ++g_rec.ticks;
  };
  parts->FinderTaskMgr_new = [] { return static_cast<void *>(&finder); };
  parts->FinderTaskMgr_isBusy = [](void *) { return g_rec.busyTicks.load() > 0 ? (--g_rec.busyTicks, 1) : 0; };
  fs::create_directories(root_ / "E");
  ASSERT_NE(DeviceManager_new(), nullptr);
  EXPECT_EQ(DeviceManager_getFileManager(), &fileManager);
  EXPECT_EQ(DeviceManager_getFinderTaskMgr(), &finder);
  ASSERT_TRUE(waitFor(UVO_DEVICE_USB_MOUNTED)) << events();
  uintptr_t cell = 0;
  DeviceManager_ioctl(DeviceManager_get(), DEVMGR_IOCTL_GET_AT, &cell);
  uintptr_t handle = 0;
  EXPECT_EQ(DeviceItem_ioctl(reinterpret_cast<DeviceItem *>(cell), DEVICE_IOCTL_GET_DRIVE, &handle), 0);
  EXPECT_NE(handle, 0u) << "the drive's handle from the file manager";

  // Five busy answers: the ticks keep coming (each busy answer arms the next) until the
  // finder has answered all of them.
  g_rec.ticks = 0;
  g_rec.busyTicks = 5;
  dtx_device_notify(1, 1, 1, 0);  // one tick
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (g_rec.busyTicks > 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g_rec.busyTicks.load(), 0);
  EXPECT_GE(g_rec.ticks.load(), 3);

  fs::remove(root_ / "E");
  ASSERT_TRUE(waitFor(UVO_DEVICE_USB_DELETE)) << events();
  DeviceManager_delete(DeviceManager_get());
  *parts = DeviceManagerParts{};
  std::lock_guard<std::mutex> guard(g_rec.lock);
  EXPECT_EQ(g_rec.calls, (std::vector<std::string>{"install E/", "uninstall", "delete"}));
}

// The storage module's start and end with a disk present: the device layer closes, and the
// NVRAM image that the flash file systems read until their own exit is still there.
TEST_F(DeviceManagerTest, StorageFinalizeWithADiskLeavesTheNvramImageReadable) {
  WbxNvram_install();
  fs::create_directories(root_ / "E");
  ASSERT_EQ(ADStorage_initialize(), 1);
  ASSERT_NE(DeviceManager_get(), nullptr);
  ASSERT_TRUE(waitFor(UVO_DEVICE_USB_MOUNTED)) << events();
  EXPECT_STREQ(DeviceManager_logic2Path('E'), "E/");
  void *before = nullptr;
  ASSERT_EQ(tavrix_porting_nvram_info(&before, nullptr, nullptr, 0), 0);
  ADStorage_finalize();
  EXPECT_EQ(DeviceManager_get(), nullptr);
  EXPECT_EQ(DeviceManager_logic2Path('E'), nullptr);
  // The same image, still readable where it was.
  void *after = nullptr;
  ASSERT_EQ(tavrix_porting_nvram_info(&after, nullptr, nullptr, 0), 0);
  EXPECT_EQ(after, before);
  uint8_t byte = 0;
  EXPECT_EQ(tavrix_porting_nvram_read(before, &byte, 1), 1);
  WbxNvram_close();
}

}  // namespace
