// The simulator's removable disks: declared disks whose volumes are folders of a temporary
// file root, seen through the device calls and the storage call of the porting table.
#include "tavrix_porting.h"
#include "wbx_storage.h"
#include "wbx_system.h"
#include "wbx_system_porting.h"
#include "wbx_windevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An Event keeps three of the four callback arguments, and equality needs all three to match, so
// expected sequences can be written as plain {event, p1, p2} lists.
struct Event {
  int event, p1, p2;
  bool operator==(const Event &o) const { return event == o.event && p1 == o.p1 && p2 == o.p2; }
};

// Guards g_events, which record() appends to while the test thread may be waiting in eventsAre()
// or copying the list in events().
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<Event> g_events;

int record(int event, int p1, int p2, int) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_events.push_back({event, p1, p2});
  g_changed.notify_all();
  return 0;
}

std::string text(const std::vector<Event> &events) {
  std::string t;
  for (const Event &e : events) t += "(" + std::to_string(e.event) + "," + std::to_string(e.p1) + "," + std::to_string(e.p2) + ")";
  return t;
}

class StoragePorting : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char dir[] = "/tmp/storage_porting_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    setenv("BOX_FS_ROOT", root_.c_str(), 1);
    // The trailing slash counts: as paths, "/tmp/x" and "/tmp/x/" compare unequal. Setting the
    // variable has to come before this first call here, and a mismatch ends SetUp before anything
    // is installed.
    ASSERT_EQ(fs::path(WbxSystem_fsRoot()), fs::path(root_.string() + "/")) << "another file root was fixed first";
    WbxSystemPorting_install();
    WbxStorage_install();
    std::lock_guard<std::mutex> guard(g_lock);
    // The list is global and outlives the fixture. Events left from an earlier test in the same
    // process would break the whole-list comparisons.
    g_events.clear();
  }
  void TearDown() override {
    // Closing comes before the folders are deleted, because volume folders that vanish under an
    // open device are reported as a disk that went away.
    tavrix_porting_device_close();
    tavrix_porting_device_set_notify(nullptr, 0);
    WbxInifile_finalizeDevice();
    fs::remove_all(root_);
  }
  void windevice(const std::string &lines) {
    const fs::path ini = root_ / "windevice.ini";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the load below reads it.
    std::ofstream(ini) << lines;
    WbxInifile_initDevice();
    ASSERT_TRUE(WbxInifile_load(nullptr, ini.c_str()));
  }
  // Waits until the events are exactly these.
  bool eventsAre(const std::vector<Event> &want) {
    std::unique_lock<std::mutex> guard(g_lock);
    // The wait releases the lock so that record() can append, and the whole list is compared after
    // each wake-up. The list is never trimmed within a test, so each later call repeats the
    // earlier events. A surplus or misordered event can't match again and costs the full 30
    // seconds before false is returned.
    return g_changed.wait_for(guard, std::chrono::seconds(30), [&] { return g_events == want; });
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_events;
  }
  // The one int carries the argument in and the answer out: for GET_LOGICDEV_NUM it goes in as a
  // disk number and comes back as that disk's volume count.
  static int count(int op, int in = 0) {
    int value = in;
    EXPECT_EQ(tavrix_porting_storage_ioctl(op, &value), 0);
    return value;
  }
  // Volumes count from 1, and volume 0 asks for the disk itself. The status goes out through
  // result, unchecked, so that callers can also expect a failure.
  static WbxStorageRecord info(int disk, int volume, int *result) {
    WbxStorageRecord r{};
    r.disk = disk;
    r.volume = volume;
    *result = tavrix_porting_storage_ioctl(TAVRIX_STORAGE_GET_DEV_INFO, &r);
    return r;
  }

  fs::path root_;
};

TEST_F(StoragePorting, TheFirstScanReportsTheDiskAndItsVolumesAndRemovalEndsIt) {
  // The fs index counts from 0 while volume numbers count from 1, so fs[1] belongs to F, which is
  // volume 2. E has no such line and shows the value used without one.
  windevice("storage.disk = 1\nstorage.disk[0].letters = E,F\nstorage.disk[0].fs[1] = FAT32\n");
  fs::create_directories(root_ / "E");
  fs::create_directories(root_ / "F");
  ASSERT_EQ(tavrix_porting_device_set_notify(record, 0), 0);
  ASSERT_EQ(tavrix_porting_device_open(), 0);
  ASSERT_TRUE(eventsAre({{1, 0, 0}, {2, 0, 1}, {2, 0, 2}})) << text(events());

  EXPECT_EQ(count(TAVRIX_STORAGE_GET_DEV_NUM), 1);
  EXPECT_EQ(count(TAVRIX_STORAGE_GET_LOGICDEV_NUM, 0), 2);
  // An unknown disk number is not an error here: the call still returns 0 and the count is 0.
  EXPECT_EQ(count(TAVRIX_STORAGE_GET_LOGICDEV_NUM, -1), 0);
  EXPECT_EQ(count(TAVRIX_STORAGE_GET_LOGICDEV_NUM, 7), 0);
  int result = 0;
  WbxStorageRecord e = info(0, 1, &result);
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(e.path, "E/");
  EXPECT_EQ(e.kind, 20);
  EXPECT_STREQ(e.name, "removeable0");
  EXPECT_EQ(e.fileSystem, 9);
  EXPECT_EQ(e.driveType, 1);
  EXPECT_GT(e.size, 0u);
  WbxStorageRecord f = info(0, 2, &result);
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(f.path, "F/");
  EXPECT_STREQ(f.name, "removeable1");
  EXPECT_EQ(f.fileSystem, 2);
  EXPECT_EQ(f.start, e.size) << "a volume starts after the ones found before it";
  WbxStorageRecord disk = info(0, 0, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(disk.kind, 1);
  info(0, 3, &result);
  EXPECT_EQ(result, -1);
  for (int op : {6, 7, 8, 9, 10, 11, 0, -1}) EXPECT_EQ(tavrix_porting_storage_ioctl(op, &result), -1) << op;

  // The disk goes with its second volume.
  fs::remove(root_ / "E");
  fs::remove(root_ / "F");
  // One event covers both folders. A separate event for the loss of E would make the list differ
  // and fail here.
  ASSERT_TRUE(eventsAre({{1, 0, 0}, {2, 0, 1}, {2, 0, 2}, {3, 0, 0}})) << text(events());
  EXPECT_EQ(count(TAVRIX_STORAGE_GET_DEV_NUM), 0);
  info(0, 1, &result);
  EXPECT_EQ(result, -1);
}

TEST_F(StoragePorting, AFolderThatAppearsLaterIsReportedAndACallbackSetLaterStartsTheScan) {
  windevice("storage.disk = 2\nstorage.disk[0].letters = E\nstorage.disk[1].letters = G\n"
            "storage.disk[1].label[0] = MUSIC\nstorage.disk[1].type = 2\n");
  fs::create_directories(root_ / "E");
  // The device is opened before a callback exists, the reverse of the other tests, and the first
  // events must still arrive.
  ASSERT_EQ(tavrix_porting_device_open(), 0);
  ASSERT_EQ(tavrix_porting_device_set_notify(record, 0), 0);
  // Disk 1 is declared too, but it stays unreported while its only folder, G, is absent.
  ASSERT_TRUE(eventsAre({{1, 0, 0}, {2, 0, 1}})) << text(events());
  fs::create_directories(root_ / "G");
  ASSERT_TRUE(eventsAre({{1, 0, 0}, {2, 0, 1}, {1, 1, 0}, {2, 1, 1}})) << text(events());
  int result = 0;
  const WbxStorageRecord g = info(1, 1, &result);
  EXPECT_STREQ(g.name, "MUSIC");
  EXPECT_EQ(g.driveType, 2);
  fs::remove(root_ / "G");
  ASSERT_TRUE(eventsAre({{1, 0, 0}, {2, 0, 1}, {1, 1, 0}, {2, 1, 1}, {3, 1, 0}})) << text(events());
}

TEST_F(StoragePorting, BadDeclarationsAreSkipped) {
  // Not letters, a letter twice, a lower-case letter taken as upper case.
  windevice("storage.disk = 2\nstorage.disk[0].letters = E,E,1,AB,f\nstorage.disk[1].letters = E,H\n");
  // Folder "1" exists, so a missing folder can't be why that entry is skipped.
  for (const char *d : {"E", "F", "H", "1"}) fs::create_directories(root_ / d);
  ASSERT_EQ(tavrix_porting_device_set_notify(record, 0), 0);
  ASSERT_EQ(tavrix_porting_device_open(), 0);
  // On disk 0, E becomes volume 1, the second E, "1" and "AB" drop out, and f becomes volume 2:
  // skipped entries use up no number. Disk 1 loses E, already taken by disk 0, so H is its volume
  // 1.
  ASSERT_TRUE(eventsAre({{1, 0, 0}, {2, 0, 1}, {2, 0, 2}, {1, 1, 0}, {2, 1, 1}})) << text(events());
  int result = 0;
  EXPECT_STREQ(info(0, 2, &result).path, "F/");
  EXPECT_STREQ(info(1, 1, &result).path, "H/");
}

TEST_F(StoragePorting, FormatEmptiesOnlyTheVolumeFolderAndNotifiesItsEvents) {
  windevice("storage.disk = 1\nstorage.disk[0].letters = E,F\n");
  fs::create_directories(root_ / "E");
  fs::create_directories(root_ / "F" / "sub");
  std::ofstream(root_ / "E" / "keep.txt") << "e";
  std::ofstream(root_ / "F" / "a.txt") << "a";
  std::ofstream(root_ / "F" / "sub" / "b.txt") << "b";
  // A link inside the volume to a folder outside it: the link goes, the folder stays.
  fs::create_directories(root_ / "outside");
  std::ofstream(root_ / "outside" / "c.txt") << "c";
  fs::create_directory_symlink(root_ / "outside", root_ / "F" / "link");
  ASSERT_EQ(tavrix_porting_device_set_notify(record, 0), 0);
  ASSERT_EQ(tavrix_porting_device_open(), 0);
  ASSERT_TRUE(eventsAre({{1, 0, 0}, {2, 0, 1}, {2, 0, 2}})) << text(events());

  WbxStorageRecord f{};
  // Only the path is filled in; disk and volume stay 0, so the path alone picks the folder to
  // empty.
  std::snprintf(f.path, sizeof f.path, "F/");
  EXPECT_EQ(tavrix_porting_storage_ioctl(TAVRIX_STORAGE_FORMAT, &f), 0);
  // Formatting adds just these two events, in this order, and the volume is not reported as gone
  // or new.
  EXPECT_TRUE(eventsAre({{1, 0, 0}, {2, 0, 1}, {2, 0, 2}, {6020, 2, 0}, {6021, 2, 0}})) << text(events());
  EXPECT_TRUE(fs::is_directory(root_ / "F"));
  EXPECT_TRUE(fs::is_empty(root_ / "F"));
  EXPECT_TRUE(fs::exists(root_ / "E" / "keep.txt"));
  EXPECT_TRUE(fs::exists(root_ / "outside" / "c.txt"));

  // Letters that are no present volume are refused.
  for (const char *path : {"G/", "", "/"}) {
    WbxStorageRecord r{};
    std::snprintf(r.path, sizeof r.path, "%s", path);
    EXPECT_EQ(tavrix_porting_storage_ioctl(TAVRIX_STORAGE_FORMAT, &r), -1) << path;
  }
  // Remove answers -1 and forgets the disk.
  int disk = 0;
  EXPECT_EQ(tavrix_porting_storage_ioctl(TAVRIX_STORAGE_REMOVE_DEV, &disk), -1);
  // The count drops although folders E and F still exist, so the -1 above doesn't mean that
  // nothing changed.
  EXPECT_EQ(count(TAVRIX_STORAGE_GET_DEV_NUM), 0);
}

}  // namespace
