// Drives and files on them over the simulator's removable disks (file_test_env.h).
#include "configure.h"
#include "device_manager.h"
#include "device_test_env.h"
#include "file_manager.h"
#include "file_sorter.h"
#include "file_stream.h"
#include "file_test_env.h"
#include "mc_event.h"
#include "mc_file.h"
#include "mc_thread.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"
#include "storage_file.h"
#include "tavrix_porting.h"
#include "wbx_storage.h"
#include "wbx_system.h"
#include "wbx_system_porting.h"
#include "wbx_windevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace filetest;

namespace {

// ---- File manager and drives ------------------------------------------------------------

TEST_F(FileManagerTest, DisksBecomeDrivesWithTheirStoragePaths) {
  start();
  DiskDrive *e = driveAt(0);
  ASSERT_NE(e, nullptr);
  // Requests answer through an integer cell, and text comes back as a pointer stored in it, hence
  // the casts.
  intptr_t cell = 0;
  EXPECT_EQ(DiskDrive_ioctl(e, DISKDRV_IOCTL_GET_ROOT_PATH, &cell), 0);
  EXPECT_STREQ(reinterpret_cast<const char *>(cell), "E:");
  EXPECT_EQ(DiskDrive_ioctl(driveAt(1), DISKDRV_IOCTL_GET_LETTER, &cell), 0);
  EXPECT_EQ(cell, 'F');
  EXPECT_STREQ(reinterpret_cast<const char *>(managerRequest(FILEMGR_IOCTL_GET_OC_WEB_STORAGE_PATH)), "E:/oc");
  EXPECT_STREQ(reinterpret_cast<const char *>(managerRequest(FILEMGR_IOCTL_GET_VIDEO_STORAGE_PATH)), "E:/video");
  EXPECT_STREQ(reinterpret_cast<const char *>(managerRequest(FILEMGR_IOCTL_GET_BOOKMARK_STORAGE_PATH)), "E:/bookmark");
  EXPECT_STREQ(reinterpret_cast<const char *>(managerRequest(FILEMGR_IOCTL_GET_UI_STORAGE_PATH)), "E:/ui");
  EXPECT_EQ(managerRequest(FILEMGR_IOCTL_GET_EXTRA_STORAGE_PATH), 0) << "no setting fills the extra path";
  EXPECT_TRUE(fs::is_directory(root_ / "E" / "oc")) << "the OC-web folder is made when its drive arrives";
  EXPECT_EQ(managerRequest(FILEMGR_IOCTL_GET_OC_WEB_STORAGE_DRIVER), reinterpret_cast<intptr_t>(e));
  // Both storage paths lie on E, so both requests must give the very drive object found by index,
  // not just an equal letter.
  EXPECT_EQ(managerRequest(FILEMGR_IOCTL_GET_VIDEO_STORAGE_DRIVER), reinterpret_cast<intptr_t>(e));
}

// The ordering of drives of one device and a partition reported again, on a file manager of
// its own with made-up records (letters G, H, I registered in the device manager's map).
TEST_F(FileManagerTest, DrivesOfADeviceAreOrderedByLetterSlotAndAPartitionReportedAgainIsKept) {
  start();
  for (const char *path : {"G/", "H/", "I/", "J/"}) ASSERT_GE(DeviceManager_addPLMapItem(DeviceManager_get(), path), 0);
  // All records carry device index 7, so they count as partitions of one device. The slot in logic
  // decides the order, while start and size tell whether a partition is one already known.
  auto record = [](const char *path, int logic, uint32_t start) {
    StorageDevInfo info{};
    info.index = 7;
    std::snprintf(info.path, sizeof info.path, "%s", path);
    info.logic = logic;
    info.start = start;
    info.size = 100;
    return info;
  };
  // Spells the drive order as a string of letters. The cell goes in as an index and comes back as
  // a drive pointer, so it is set anew for each round.
  auto order = [](FileManager *m) {
    std::string letters;
    intptr_t count = 0;
    FileManager_ioctl(m, FILEMGR_IOCTL_GET_DRIVE_COUNT, &count);
    for (intptr_t i = 0; i < count; ++i) {
      intptr_t cell = i;
      FileManager_ioctl(m, FILEMGR_IOCTL_GET_DRIVE_BY_INDEX, &cell);
      letters += reinterpret_cast<DiskDrive *>(cell)->node.name[0];
    }
    return letters;
  };
  // A manager apart from the one the device runs, so the made-up drives do not mix with E and F.
  FileManager *m = FileManager_new(DeviceManager_get());
  ASSERT_NE(m, nullptr);
  // The slots 1, 3 and 2 differ from the order of arrival G, H, I, so simply appending each drive
  // would fail the check below.
  const StorageDevInfo g = record("G/", 1, 0), h = record("H/", 3, 200), i = record("I/", 2, 400);
  DiskDrive *first = FileManager_installDrive(m, &g);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(FileManager_installDrive(m, &h), nullptr);
  ASSERT_NE(FileManager_installDrive(m, &i), nullptr);
  EXPECT_EQ(order(m), "GIH") << "slots 1, 2, 3";

  StorageDevInfo again = g;
  again.freeSize = 55;
  std::snprintf(again.name, sizeof again.name, "renamed");
  // The pointer must stay the same, because others may hold it. The changed free size and name are
  // taken over into the existing drive.
  EXPECT_EQ(FileManager_installDrive(m, &again), first) << "the same start and size: the same drive";
  EXPECT_EQ(first->info.freeSize, 55u);
  EXPECT_STREQ(first->info.name, "renamed");
  EXPECT_EQ(order(m), "GIH");

  // Several drives sort after a new one: it goes to the place of the last of them.
  const StorageDevInfo j = record("J/", 0, 600);
  ASSERT_NE(FileManager_installDrive(m, &j), nullptr);
  // J has slot 0, below all the others, and still lands third: it takes the place of H, the last
  // drive that sorts after it, and not that of G.
  EXPECT_EQ(order(m), "GIJH");
  EXPECT_EQ(FileManager_uninstallDrive(m, &i), 1);
  EXPECT_EQ(order(m), "GJH");
  // Drives are removed by their record, so a repeated removal finds nothing and answers 0 instead
  // of failing.
  EXPECT_EQ(FileManager_uninstallDrive(m, &i), 0) << "no drive of that slot any more";
  FileManager_destroy(m);
}

TEST_F(FileManagerTest, RequestsAnswerAsTheirTablesSay) {
  start();
  FileManager *m = fm();
  DiskDrive *e = driveAt(0);
  int result = 0;
  // in is what the cell holds before the call and out what it must hold after. Inputs such as 5 or
  // 9 for an expected 0 prove that the request wrote the cell, and refused or unknown requests
  // must leave it as it was.
  struct Case {
    const char *what;
    int request;
    intptr_t in, out;
    int result;
  } cases[] = {
      {"drive count", FILEMGR_IOCTL_GET_DRIVE_COUNT, 0, 2, 0},
      {"drive by letter c-style lower case", FILEMGR_IOCTL_GET_DRIVE_BY_DRVNUMBER, 'e', reinterpret_cast<intptr_t>(e), 0},
      {"a letter without drive", FILEMGR_IOCTL_GET_DRIVE_BY_DRVNUMBER, 'q', 0, 0},
      {"index out of range", FILEMGR_IOCTL_GET_DRIVE_BY_INDEX, 2, 0, 0},
      {"request 6 as 2", FILEMGR_IOCTL_GET_DRIVE_BY_INDEX2, 0, reinterpret_cast<intptr_t>(e), 0},
      {"no current drive", FILEMGR_IOCTL_GET_CURRENT_DRIVE, 5, 0, 0},
      {"set current to the drive count", FILEMGR_IOCTL_SET_CURRENT_DRIVE, 2, 2, -1},
      {"set current -1", FILEMGR_IOCTL_SET_CURRENT_DRIVE, -1, -1, -1},
      {"still no current drive", FILEMGR_IOCTL_GET_CURRENT_DRIVE_INDEX, 9, 0, 0},
      {"name charset", FILEMGR_IOCTL_SET_NAME_CHARSET, 0x10000000, 0x10000000, 0},
      {"name charset back", FILEMGR_IOCTL_GET_NAME_CHARSET, 0, 0x10000000, 0},
      {"unknown request", 21, 7, 7, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(managerRequest(c.request, c.in, &result), c.out) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
  }
  // A request that answers through the cell needs one, while DRIVES_CHANGED has nothing to return
  // and accepts null.
  EXPECT_EQ(FileManager_ioctl(m, FILEMGR_IOCTL_GET_DRIVE_COUNT, nullptr), -1) << "no cell";
  EXPECT_EQ(FileManager_ioctl(m, FILEMGR_IOCTL_DRIVES_CHANGED, nullptr), 0);
  EXPECT_EQ(FileManager_ioctl(nullptr, FILEMGR_IOCTL_GET_DRIVE_COUNT, &result), -1);

  // Free space of the storage drives: the drive's free size, in MB.
  intptr_t freeKb = 0;
  ASSERT_EQ(DiskDrive_ioctl(e, DISKDRV_IOCTL_GET_SIZE_FREE, &freeKb), 0);
  intptr_t totalKb = 0;
  ASSERT_EQ(DiskDrive_ioctl(e, DISKDRV_IOCTL_GET_SIZE_TOTAL, &totalKb), 0);
  // If the two sizes were equal, the later check that the answer is not the total size could not
  // tell them apart.
  ASSERT_GT(totalKb, freeKb) << "the test file system is not empty";
  for (int request : {FILEMGR_IOCTL_GET_OC_WEB_STORAGE_DRIVER_FREE_SPACE,
                      FILEMGR_IOCTL_GET_VIDEO_STORAGE_DRIVER_FREE_SPACE}) {
    // The drive answers in KB and the manager in MB, so the reading is shifted by 10: 2048 KB are
    // 2 MB. The two may differ by a tenth of the disk plus 1 MB.
    const intptr_t mb = managerRequest(request, 0, &result);
    EXPECT_EQ(result, 0);
    // Other writers on the host move the free space a little between the two readings.
    EXPECT_LT(std::abs(mb - (freeKb >> 10)), (totalKb >> 10) / 10 + 1) << request;
    EXPECT_LT(mb, totalKb >> 10) << "not the total size";
  }

  // The drive's own requests.
  intptr_t cell = 77;
  // Request 11 is refused while 13 succeeds without an answer. The 77 put into the cell shows that
  // neither of them writes to it.
  EXPECT_EQ(DiskDrive_ioctl(e, 11, &cell), -1);
  EXPECT_EQ(DiskDrive_ioctl(e, 13, &cell), 0);
  EXPECT_EQ(cell, 77) << "request 13 leaves the cell";
  EXPECT_EQ(DiskDrive_ioctl(e, DISKDRV_IOCTL_IS_READY, &cell), 0);
  EXPECT_EQ(cell, 1);
  EXPECT_EQ(DiskDrive_ioctl(nullptr, DISKDRV_IOCTL_IS_READY, &cell), -1);
  // A real object that was never installed, so the check has to be against the manager's drives
  // and not just for null.
  DiskDrive stranger{};
  EXPECT_EQ(DiskDrive_ioctl(&stranger, DISKDRV_IOCTL_GET_INDEX, &cell), -1) << "not an installed drive";
}

TEST_F(TwoDisks, RemovingTheCurrentDriveLeavesNoneAndReleasesItsHandles) {
  write("F/A.TXT");
  start();
  int result = 0;
  // Index 1 is F, the drive that will go. The rooted name "/A.TXT" is found through it now and
  // must no longer be found at the end.
  managerRequest(FILEMGR_IOCTL_SET_CURRENT_DRIVE, 1, &result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(managerRequest(FILEMGR_IOCTL_GET_CURRENT_DRIVE), reinterpret_cast<intptr_t>(driveAt(1)));
  EXPECT_EQ(managerRequest(FILEMGR_IOCTL_GET_CURRENT_DRIVE_INDEX), 1);
  EXPECT_EQ(tavrix_file_exist("/A.TXT"), 1) << "against F:";

  // Both are static because a lambda without captures, as a plain function pointer requires, can
  // use nothing else from here. The counter is atomic since the callback need not run on this
  // thread.
  static std::atomic<int> released{0};
  static int handle;
  // Adds 1 when the released pointer is this handle and 0 otherwise, so a call for a wrong handle
  // does not count.
  ASSERT_GT(FileManager_registerHandle(&handle, [](void *h, int) { released += h == &handle; }, 'F'), 0);
  // Deleting the host folder is how the simulated disk is pulled out.
  fs::remove_all(root_ / "F");
  ASSERT_TRUE(waitUntil([] { return managerRequest(FILEMGR_IOCTL_GET_DRIVE_COUNT) == 1; }));
  // Checked without further waiting: by the time the drive is missing from the count, its handles
  // must have been released, once each.
  EXPECT_EQ(released.load(), 1);
  // The cell starts at 5, so the 0 is a written answer. The index of the removed drive does not
  // pass on to E.
  EXPECT_EQ(managerRequest(FILEMGR_IOCTL_GET_CURRENT_DRIVE, 5), 0);
  // A rooted name without a current drive is looked up as it is given: /G/A.TXT in the root.
  write("G/A.TXT");
  EXPECT_EQ(tavrix_file_exist("/G/A.TXT"), 1);
  EXPECT_EQ(tavrix_file_exist("/A.TXT"), 0);
}

// ---- File and directory interface -------------------------------------------------------

TEST_F(FileManagerTest, ExistComparesNamesWithoutCase) {
  write("E/A.TXT");
  fs::create_directories(root_ / "E" / "Sub");
  start();
  // Answers are 2 for a folder, 1 for a file and 0 for neither. "/A.TXT" gives 0 because there is
  // no current drive yet, and "E:/sub/../A.TXT" gives 0 even though the file it leads to exists.
  const struct {
    const char *name;
    int answer;
  } cases[] = {{"E:", 2},       {"E:/", 2},         {"e:/", 2},      {"E:/a.txt", 1}, {"E:\\A.txt", 1},
               {"E:/sub", 2},   {"E:/SUB/", 2},     {"E:/b.txt", 0}, {"/A.TXT", 0},   {"E:/sub/../A.TXT", 0},
               {"Q:/a.txt", 0}, {nullptr, 0}};
  for (const auto &c : cases) EXPECT_EQ(tavrix_file_exist(c.name), c.answer) << (c.name ? c.name : "null");
  managerRequest(FILEMGR_IOCTL_SET_CURRENT_DRIVE, 0);
  EXPECT_EQ(tavrix_file_exist("/a.txt"), 1) << "rooted against the current drive";
  // An exist answer of 1 is therefore no promise that opening the same spelling works; the caller
  // needs the name as stored.
  EXPECT_EQ(tavrix_file_open("E:/a.txt", "rb"), MC_FILE_INVALID)
      << "opens pass the name down: the host file system is case-sensitive";
}

TEST_F(FileManagerTest, OpenResolvesSchemesAndStoragePathsAndMakesFolders) {
  start();
  // file:///E:/x/y.txt with "wb": E:/x is made, y.txt written.
  McFile f = tavrix_file_open("file:///E:/x/y.txt", "wb");
  // A handle above 0 is an open file. Refusals come back as 0 or as MC_FILE_INVALID, so callers
  // test for greater than 0.
  ASSERT_GT(f, 0);
  EXPECT_EQ(tavrix_file_write(f, "hello", 5), 5);
  EXPECT_EQ(tavrix_file_close(f), 0);
  EXPECT_EQ(readAll(root_ / "E" / "x" / "y.txt"), "hello");

  // A rooted name with "h" goes under the video save path; "h" leaves the mode.
  f = tavrix_file_open("/rec/a.ts", "whb");
  ASSERT_GT(f, 0);
  EXPECT_EQ(tavrix_file_write(f, "ts", 2), 2);
  tavrix_file_close(f);
  EXPECT_EQ(readAll(root_ / "E" / "video" / "rec" / "a.ts"), "ts");
  // Backslashes are turned round, and each "h" is dropped from the mode, so this names the same
  // file as before.
  f = tavrix_file_open("\\rec\\a.ts", "hhw");
  ASSERT_GT(f, 0) << "hhw is w";
  EXPECT_EQ(tavrix_file_write(f, "T", 1), 1);
  tavrix_file_close(f);
  EXPECT_EQ(readAll(root_ / "E" / "video" / "rec" / "a.ts"), "T") << "written from the start, the file emptied";
  // Without "h" the extra path would hold it; it is empty, so the name opens as given.
  fs::create_directories(root_ / "rec");
  // No current drive is set either, so "/rec/b.ts" ends up directly below the simulator's root.
  // The folder had to exist for this open.
  f = tavrix_file_open("/rec/b.ts", "wb");
  ASSERT_GT(f, 0);
  tavrix_file_close(f);
  EXPECT_TRUE(fs::exists(root_ / "rec" / "b.ts"));
  EXPECT_FALSE(fs::exists(root_ / "E" / "video" / "rec" / "b.ts"));

  // Reading back with the file calls.
  f = tavrix_file_open("E:/x/y.txt", "rb");
  ASSERT_GT(f, 0);
  // The size arrives in elements 1 and 2, with the 5 in the last. Position and seek use pairs that
  // carry their value in element 1.
  int32_t size[3] = {0, -1, -1};
  EXPECT_EQ(tavrix_file_ioctl(f, FILE_GET_SIZE, size), 0);
  EXPECT_EQ(size[1], 0);
  EXPECT_EQ(size[2], 5);
  const int32_t two[2] = {0, 2};
  EXPECT_EQ(tavrix_file_seek(f, two, 1), 0);
  char text[8] = {};
  // Eight bytes are asked for, but from offset 2 of "hello" three are left. The zeroed buffer ends
  // the text for the comparison, and the position moves to 5.
  EXPECT_EQ(tavrix_file_read(f, text, sizeof text), 3);
  EXPECT_STREQ(text, "llo");
  int32_t position[2] = {-1, -1};
  EXPECT_EQ(tavrix_file_ioctl(f, FILE_GET_POSITION, position), 0);
  EXPECT_EQ(position[1], 5);
  EXPECT_EQ(tavrix_file_ioctl(f, 6, position), -1);
  EXPECT_EQ(tavrix_file_ioctl(f, 7, position), -1);
  // Origin 1 counts from the start of the file, as the seek above shows; 3 is no valid origin.
  EXPECT_EQ(tavrix_file_seek(f, two, 3), -1);
  EXPECT_EQ(tavrix_file_close(f), 0);

  // Bad names and handles.
  EXPECT_EQ(tavrix_file_open("", "rb"), 0);
  // A leading blank is enough to refuse a name, and so is a trailing slash, which leaves no file
  // name.
  EXPECT_EQ(tavrix_file_open(" E:/x/y.txt", "rb"), 0);
  EXPECT_EQ(tavrix_file_open("E:/x/", "wb"), 0);
  EXPECT_EQ(tavrix_file_open("E:/x/y.txt", nullptr), 0);
  EXPECT_EQ(tavrix_file_write(0, "a", 1), -1);
  EXPECT_EQ(tavrix_file_read(0, text, 1), -1);
  EXPECT_EQ(tavrix_file_close(MC_FILE_INVALID), -1);
  // Seek answers 0 for a bad handle where read and write answer -1, so its result does not reveal
  // the mistake.
  EXPECT_EQ(tavrix_file_seek(0, two, 1), 0);
}

// Names from outside stay inside their drive's folder.
TEST_F(FileManagerTest, NamesThatLeaveTheirDriveAreRefused) {
  write("F/secret.txt", "secret");
  write("E/in.txt", "in");
  char outsideDir[] = "/tmp/filemgr_outside_XXXXXX";
  // mkdtemp replaces the X characters in place, so the name must be a writable array and not a
  // literal.
  ASSERT_NE(mkdtemp(outsideDir), nullptr);
  const fs::path outside = outsideDir;
  std::ofstream(outside / "out.txt") << "out";
  // The links try three ways out of E: into another drive's folder, into a host folder outside all
  // drives, and straight to a single file.
  fs::create_directory_symlink(root_ / "F", root_ / "E" / "toF");
  fs::create_directory_symlink(outside, root_ / "E" / "out");
  fs::create_symlink(root_ / "F" / "secret.txt", root_ / "E" / "secret-link");
  start();
  // The drive prefix and 260 letters make 263 characters, more than the 259 a path can hold.
  const std::string longName = "E:/" + std::string(260, 'a');
  // Every name runs through all the calls, since each of them resolves names on its own and one
  // gap would be enough to reach the file.
  for (const std::string &name :
       {std::string("E:/../F/secret.txt"), std::string("E:\\..\\F\\secret.txt"), std::string("E:/toF/secret.txt"),
        std::string("E:/secret-link"), std::string("E:/out/out.txt"), std::string("file:///E:/../F/secret.txt"),
        std::string("Q:/secret.txt"), longName,
        // The storage layer turns backslashes into slashes before it drops the scheme.
        std::string("file:\\\\\\E:/toF/secret.txt")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(tavrix_file_exist(name.c_str()), 0);
    // The comparison with 0 covers both refusal values, 0 and MC_FILE_INVALID.
    EXPECT_EQ(tavrix_file_open(name.c_str(), "rb") > 0, false);
    // Append mode is tried as well because it could create or change a file where reading merely
    // fails. The contents are checked after the loop.
    EXPECT_EQ(tavrix_file_open(name.c_str(), "ab") > 0, false);
    EXPECT_EQ(tavrix_file_delete(name.c_str()), -1);
    EXPECT_EQ(tavrix_dir_open(name.c_str()), nullptr);
    EXPECT_EQ(tavrix_dir_create((name + "/d").c_str()), -1);
    // Rename takes two names, so the bad one is tried as the target here and as the source in the
    // next line. E:/in.txt must survive both.
    EXPECT_EQ(tavrix_file_rename("E:/in.txt", name.c_str()), -1);
    EXPECT_EQ(tavrix_file_rename(name.c_str(), "E:/moved.txt"), -1);
  }
  EXPECT_EQ(readAll(root_ / "F" / "secret.txt"), "secret");
  EXPECT_EQ(readAll(outside / "out.txt"), "out");
  EXPECT_EQ(readAll(root_ / "E" / "in.txt"), "in");
  EXPECT_FALSE(fs::exists(root_ / "E" / "moved.txt"));
  // This folder lies in /tmp and not below root_, so the test removes it itself. The links in E do
  // not matter for that.
  fs::remove_all(outside);
}

TEST_F(FileManagerTest, FileNodeRequestsPassNamesDownUnresolved) {
  write("E/q.txt", "12345");
  start();
  // With E as the current drive, a rooted name would change its meaning if these requests resolved
  // it.
  managerRequest(FILEMGR_IOCTL_SET_CURRENT_DRIVE, 0);
  int32_t size[2] = {-1, -1};
  EXPECT_EQ(tavrix_filenode_ioctl("E:/q.txt", FILENODE_IOCTL_SIZE, size), 0);
  EXPECT_EQ(size[1], 5);
  int32_t bits = 0;
  EXPECT_EQ(tavrix_filenode_ioctl("E:/q.txt", FILENODE_IOCTL_GET_ATTRIBUTE, &bits), 0);
  EXPECT_EQ(bits & 0x600, 0x600);
  // Setting attributes needs a value, so null is refused rather than taken as zero.
  EXPECT_EQ(tavrix_filenode_ioctl("E:/q.txt", FILENODE_IOCTL_SET_ATTRIBUTE, nullptr), -1);
  int32_t modified = 0;
  EXPECT_EQ(tavrix_filenode_ioctl("E:/q.txt", FILENODE_IOCTL_GET_MODIFY_TIME, &modified), 0);
  EXPECT_GT(modified, 0);
  EXPECT_EQ(tavrix_filenode_ioctl("E:/q.txt", 7, &modified), -1);
  EXPECT_EQ(tavrix_filenode_ioctl(nullptr, FILENODE_IOCTL_SIZE, size), -1);
  // A rooted name is not put on the current drive: /E/q.txt is E:/q.txt through the root.
  EXPECT_EQ(tavrix_file_rename("/E/q.txt", "/E/r.txt"), 0);
  // On the current drive "/E/q.txt" would have meant E:/E/q.txt, which does not exist, and the
  // rename would have failed.
  EXPECT_TRUE(fs::exists(root_ / "E" / "r.txt"));
  EXPECT_EQ(tavrix_file_rename("E:/r.txt", nullptr), -1);
  // The same kind of name is treated differently here: "/r.txt" means E:/r.txt because delete adds
  // the current drive and rename does not.
  EXPECT_EQ(tavrix_file_delete("/r.txt"), 0) << "deletes put rooted names on the current drive";
  EXPECT_FALSE(fs::exists(root_ / "E" / "r.txt"));
}

TEST_F(FileManagerTest, DirectoriesAndTheLastCreatedFolderInStorage) {
  start();
  EXPECT_EQ(tavrix_dir_create("E:/d"), 0);
  EXPECT_EQ(tavrix_dir_create("E:/d"), -1) << "already there";
  EXPECT_EQ(tavrix_dir_create(" E:/e"), -1);
  std::ofstream(root_ / "E" / "d" / "one") << "1";
  fs::create_directories(root_ / "E" / "d" / "two");
  // The trailing slash is accepted for folders, though opening a file refuses it.
  McFileDir dir = tavrix_dir_open("E:/d/");
  ASSERT_NE(dir, nullptr);
  std::set<std::string> names;
  StorageDirEntry entry{};
  // Reading gives 0 as long as there are entries. "." and ".." are skipped, folders are marked
  // with a slash, and a set is used because a folder has no fixed listing order.
  while (tavrix_dir_read(dir, &entry) == 0)
    if (std::strcmp(entry.name, ".") && std::strcmp(entry.name, "..")) names.insert(entry.name + std::string(entry.isDir ? "/" : ""));
  EXPECT_EQ(tavrix_dir_close(dir), 0);
  EXPECT_EQ(names, (std::set<std::string>{"one", "two/"}));
  EXPECT_EQ(tavrix_dir_remove("E:/d/two"), 0);
  EXPECT_EQ(tavrix_dir_remove("E:/d"), -1) << "not empty";

  // A write in storage makes its folder once and remembers it; removing that folder makes the
  // next write make it again.
  McFile f = tavrix_file_openInStorage("E:/store/day/f.bin", "wb");
  ASSERT_GT(f, 0);
  tavrix_file_close(f);
  // The file has to go first, because a folder that is not empty cannot be removed.
  ASSERT_EQ(tavrix_file_delete("E:/store/day/f.bin"), 0);
  ASSERT_EQ(tavrix_dir_remove("E:/store/day"), 0);
  f = tavrix_file_openInStorage("file://E:/store/day/f.bin", "wb");
  // If the remembered folder were not forgotten on removal, the open would trust that it exists
  // and fail. The second name carries a scheme, so remembering has to work on the resolved path.
  ASSERT_GT(f, 0) << "the folder is made again";
  tavrix_file_close(f);
  EXPECT_TRUE(fs::exists(root_ / "E" / "store" / "day" / "f.bin"));
  EXPECT_EQ(tavrix_file_openInStorage("E:/store/../../x", "wb"), 0);
}

TEST_F(FileManagerTest, WithoutDrivesWellFormedNamesActDirectly) {
  // The disk folders go before the start, so the device never sees a drive.
  fs::remove_all(root_ / "E");
  fs::remove_all(root_ / "F");
  start(0);
  // Written directly below the root, which is where a rooted name leads when there are no drives.
  write("sub/plain.txt", "p");
  EXPECT_EQ(tavrix_file_exist("/sub/plain.txt"), 1);
  EXPECT_EQ(tavrix_file_exist("/sub"), 2);
  EXPECT_EQ(tavrix_file_exist("1:/plain.txt"), 0) << "a malformed drive path";
  EXPECT_EQ(tavrix_file_exist("E:/sub/plain.txt"), 0) << "no drive E";
  // Delete answers 0 for this malformed path, so its 0 does not prove that a file was removed.
  EXPECT_EQ(tavrix_file_delete("1:/plain.txt"), 0);
  const McFile f = tavrix_file_open("/sub/plain.txt", "rb");
  EXPECT_GT(f, 0);
  tavrix_file_close(f);
  EXPECT_EQ(tavrix_file_open("1:/plain.txt", "rb"), 0);
  EXPECT_EQ(tavrix_file_delete("/sub/plain.txt"), 0);
  EXPECT_FALSE(fs::exists(root_ / "sub" / "plain.txt"));
  EXPECT_EQ(FileManager_ioctl(fm(), FILEMGR_IOCTL_SET_VIEW_DIR, const_cast<char *>("E:/v")), 0) << "disk not ready";
}

TEST_F(FileManagerTest, StorageFileListsHoldTheFilesBelowAStoragePath) {
  write("E/video/rec/a.ts");
  write("E/video/rec/deep/b.ts");
  write("E/video/top.ts");
  // Points to drive F, where not-listed.ts lies. The list must not follow the link, or it would
  // hold files that are not in this storage folder.
  fs::create_directory_symlink(root_ / "F", root_ / "E" / "video" / "rec" / "toF");
  write("F/not-listed.ts");
  start();
  // The letter picks the storage path, here the video one, and the folder is appended to it:
  // "/rec" becomes "E:/video/rec".
  StorageFileList *rec = FileManager_buildStorageFileList(fm(), "/rec", 'v');
  ASSERT_NE(rec, nullptr);
  EXPECT_STREQ(rec->path, "E:/video/rec");
  // The entries are relative to the storage path and not to the listed folder, so they begin with
  // "rec/". Their order is left open by comparing sets.
  EXPECT_EQ(std::set<std::string>(rec->files, rec->files + rec->count),
            (std::set<std::string>{"rec/a.ts", "rec/deep/b.ts"}));
  EXPECT_EQ(FileManager_buildStorageFileList(fm(), "/REC", 'V'), rec) << "the same folder: the same list";
  StorageFileList *all = FileManager_buildStorageFileList(fm(), "/", 'v');
  ASSERT_NE(all, nullptr);
  // top.ts, rec/a.ts and rec/deep/b.ts: listing from the root includes the files that the other
  // list holds too.
  EXPECT_EQ(all->count, 3);
  EXPECT_EQ(FileManager_buildStorageFileList(fm(), "/", 'x'), nullptr);
  EXPECT_EQ(FileManager_buildStorageFileList(fm(), "/../../F", 'v'), nullptr);
  // Freeing empties the entry but leaves the object in place, so its path can still be read as
  // null. The old pointer soon stands for another folder, as the next request shows.
  FileManager_freeStorageFileList(rec);
  EXPECT_EQ(rec->path, nullptr);
  EXPECT_EQ(FileManager_buildStorageFileList(fm(), "/rec/deep", 'v'), rec) << "a freed entry is taken again";
  EXPECT_EQ(rec->count, 1);

  // Sub-folders of a cached node, and the files of its folder deleted.
  ASSERT_EQ(FileManager_ioctl(fm(), FILEMGR_IOCTL_SET_VIEW_DIR, const_cast<char *>("E:/video")), 0);
  FileNode *video = FileManager_getFileNode(fm(), "E:/video");
  ASSERT_NE(video, nullptr);
  int count = 0;
  FileNode **children = nullptr;
  // The array belongs to the caller, who frees it below, while the nodes in it stay with the
  // cache. Files are left out, so top.ts does not count.
  ASSERT_EQ(FileManager_listChildren(fm(), video, &count, &children), 1);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(children[0], FileManager_getFileNode(fm(), "E:/video/rec"));
  std::free(children);
  // Deletes the files directly in the folder and does not descend, which is why rec/a.ts is still
  // there.
  EXPECT_EQ(FileNode_deleteFiles(video), 1);
  EXPECT_FALSE(fs::exists(root_ / "E" / "video" / "top.ts"));
  EXPECT_TRUE(fs::exists(root_ / "E" / "video" / "rec" / "a.ts"));
  EXPECT_EQ(FileNode_deleteFiles(nullptr), -1);
}

// ---- File sorter --------------------------------------------------------------------------

// The input method's pinyin call over a few GB2312 characters (cross-checked with iconv:
// 中 D6D0, 文 CEC4, 亍 D8A1, a level-2 character whose code sorts after 中 but its pinyin before).
int imePinyin(const void *text, char *out, int length) {
  static const PinyinRow kTable[] = {{"\xD6\xD0", "zhong"}, {"\xCE\xC4", "wen"}, {"\xD8\xA1", "chu"}};
  return pinyinFromTable(kTable, "", text, out, length);
}

// Runs one whole sort: make a sorter for the folder, add the names, sort, and walk the result from
// first to last. The names are copied before the sorter that owns them is destroyed. Without a
// sorter the result is empty.
std::vector<std::string> sorted(const char *folder, const std::vector<std::string> &names, int mode, int descending) {
  FileSorter *sorter = FileManager_create_sorter(folder);
  std::vector<std::string> out;
  if (!sorter) return out;
  for (const std::string &name : names) EXPECT_EQ(FileManager_sorter_addItem(sorter, name.c_str()), 0) << name;
  EXPECT_EQ(FileManager_sorter_doSort(sorter, mode, descending), 0);
  for (const char *name = FileManager_sorter_getFirstFile(sorter); name; name = FileManager_sorter_getNextFile(sorter))
    out.push_back(name);
  FileManager_destroy_sorter(sorter);
  return out;
}

TEST_F(FileManagerTest, TheSorterOrdersByPinyinTypeSizeAndTime) {
  const std::string zhongwen = "\xD6\xD0\xCE\xC4.jpg", chu = "\xD8\xA1.jpg";
  for (const std::string &name : {std::string("b.jpg"), std::string("A.jpg"), zhongwen, chu, std::string("z.bmp"),
                                  std::string("a.jpeg200z"), std::string("b.jpeg2000"), std::string("small.ts")})
    write("E/pics/" + name, std::string(1024, 'x'));
  fs::create_directories(root_ / "E" / "pics" / "photos");
  std::ofstream(root_ / "E" / "pics" / "big.ts");
  // 3 GB is 3221225472 bytes, more than a signed 32-bit number can hold. A size key cut to that
  // width would turn negative and sort big.ts before the 1024 bytes of small.ts.
  fs::resize_file(root_ / "E" / "pics" / "big.ts", 3ull << 30);  // sparse
  write("E/pics/old.txt");
  write("E/pics/new.txt");
  // Set 400 days back, so the order by time does not depend on how quickly the two files were
  // written.
  fs::last_write_time(root_ / "E" / "pics" / "old.txt", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  start();
  using Names = std::vector<std::string>;
  const Names names = {"b.jpg", "A.jpg", zhongwen, chu};
  // Without the input method's table a non-ASCII name keeps byte order.
  EXPECT_EQ(sorted("E:/pics/", names, FILESORT_NAME, 0), (Names{"A.jpg", "b.jpg", zhongwen, chu}));
  static void *ime[3] = {nullptr, nullptr, reinterpret_cast<void *>(imePinyin)};
  SdkModule record{};
  record.table = ime;
  // Registered between the sorts and not at the start, so the same running device shows both
  // behaviours.
  ASSERT_EQ(sdk_registerModule("ime", &record), 1);
  const struct {
    Names names;
    int mode, descending;
    Names expected;
  } cases[] = {
      {names, FILESORT_NAME, 0, {"A.jpg", "b.jpg", chu, zhongwen}},
      {names, FILESORT_NAME, 1, {zhongwen, chu, "b.jpg", "A.jpg"}},
      {{"a.jpg", "z.bmp", "photos"}, FILESORT_TYPE, 0, {"z.bmp", "photos", "a.jpg"}},
      {{"a.jpg", "z.bmp", "photos"}, FILESORT_TYPE, 1, {"a.jpg", "photos", "z.bmp"}},
      // Types of seven characters at most: both are "jpeg200", so the names decide.
      {{"b.jpeg2000", "a.jpeg200z"}, FILESORT_TYPE, 0, {"a.jpeg200z", "b.jpeg2000"}},
      {{"big.ts", "small.ts"}, FILESORT_SIZE, 0, {"small.ts", "big.ts"}},
      {{"small.ts", "big.ts"}, FILESORT_SIZE, 1, {"big.ts", "small.ts"}},
      {{"new.txt", "old.txt"}, FILESORT_MODIFY_TIME, 0, {"old.txt", "new.txt"}},
      {{"old.txt", "new.txt"}, FILESORT_MODIFY_TIME, 1, {"new.txt", "old.txt"}},
  };
  // The inputs are mostly given in an order that differs from the expected one, so a sort that
  // does nothing would be noticed.
  for (const auto &c : cases) EXPECT_EQ(sorted("E:/pics", c.names, c.mode, c.descending), c.expected) << c.mode;

  FileSorter *empty = FileManager_create_sorter("E:/pics");
  ASSERT_NE(empty, nullptr);
  // Sorting nothing is a success with no first file, whereas an unknown mode is an error even for
  // an empty sorter.
  EXPECT_EQ(FileManager_sorter_doSort(empty, FILESORT_SIZE, 0), 0);
  EXPECT_EQ(FileManager_sorter_getFirstFile(empty), nullptr);
  EXPECT_EQ(FileManager_sorter_doSort(empty, 6, 0), -1);
  EXPECT_EQ(FileManager_sorter_addItem(empty, std::string(600, 'n').c_str()), -1) << "no path of 512 characters";
  EXPECT_EQ(FileManager_sorter_addItem(empty, "missing.jpg"), 0) << "keys that cannot be read stay 0";
  EXPECT_EQ(FileManager_sorter_addItem(nullptr, "a"), -1);
  EXPECT_EQ(FileManager_sorter_doSort(nullptr, 1, 0), -1);
  EXPECT_EQ(FileManager_sorter_getNextFile(nullptr), nullptr);
  EXPECT_EQ(FileManager_create_sorter(nullptr), nullptr);
  FileManager_destroy_sorter(empty);
}

// ---- Node cache and delete-tree ---------------------------------------------------------

// The fixture tree below `folder`: two files, a sub-folder with a file and a deeper folder,
// and an empty sub-folder.
void makeTree(const fs::path &folder) {
  // Gives seven entries below the folder: f1, f2, s1, s1/g1, s1/s2, s1/s2/h1 and s3. Tests rely on
  // this number.
  fs::create_directories(folder / "s1" / "s2");
  fs::create_directories(folder / "s3");
  std::ofstream(folder / "f1") << "1";
  std::ofstream(folder / "f2") << "2";
  std::ofstream(folder / "s1" / "g1") << "g";
  std::ofstream(folder / "s1" / "s2" / "h1") << "h";
}

TEST_F(FileManagerTest, DeleteTreeFlagsOverListedAndUnlistedFolders) {
  start();
  const std::set<std::string> all = {"f1", "f2", "s1", "s1/g1", "s1/s2", "s1/s2/h1", "s3"};
  // The flags 1,1 and 0,0 both remove the whole folder. With sub-folders alone, f1 and f2 stay;
  // with files alone, the folder's own files go and those further down, such as s1/g1, stay.
  const struct {
    int subFolders, files;
    std::set<std::string> left;  // below the folder; empty and gone for the whole tree
    bool folderStays;
  } cases[] = {
      {1, 1, {}, false},
      {0, 0, {}, false},
      {1, 0, {"f1", "f2"}, true},
      {0, 1, {"s1", "s1/g1", "s1/s2", "s1/s2/h1", "s3"}, true},
  };
  // A new number for each of the eight runs, so waitFor cannot take the report of an earlier run
  // for the current one.
  uintptr_t user = 100;
  // The unlisted rounds must come first: once the view has been listed, the folder's node is in
  // the cache and the check for null below would fail.
  for (const bool listed : {false, true}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << "listed " << listed << " S " << c.subFolders << " F " << c.files);
      const fs::path folder = root_ / "E" / "view" / "t";
      // Removing the parent as well clears what a partial delete left, so each run starts from the
      // full tree.
      fs::remove_all(root_ / "E" / "view");
      makeTree(folder);
      ASSERT_EQ(treeOf(folder), all);
      if (listed) {
        // Setting the view directory to the path it already has lists nothing, so the stored name
        // is overwritten first. Otherwise later rounds would work on nodes of the previous tree.
        FileManager_setViewDirName(fm(), "");
        ASSERT_EQ(FileManager_ioctl(fm(), FILEMGR_IOCTL_SET_VIEW_DIR, const_cast<char *>("E:/view")), 0);
        intptr_t kind = -1;
        FileNode *node = FileManager_getFileNode(fm(), "E:/view/t");
        ASSERT_NE(node, nullptr) << "listed into the cache";
        EXPECT_EQ(FileNode_ioctl(node, 4, &kind), 1);
        EXPECT_EQ(kind, FILENODE_KIND_DIR);
      } else {
        ASSERT_EQ(FileManager_getFileNode(fm(), "E:/view/t"), nullptr);
      }
      ++user;
      ASSERT_EQ(FileManager_deltree("E:\\view\\t", c.subFolders, c.files, user, Reports::callback), 0);
      // deltree returns as soon as the task is queued. The disk can be checked after this wait,
      // when the task has reported.
      const int status = Reports::instance().waitFor(user);
      // A listed folder removed entirely at once is gone when its task starts.
      EXPECT_EQ(status, listed && !c.folderStays ? DELTREE_STATUS_OPEN_FAILED : DELTREE_STATUS_DONE);
      EXPECT_EQ(fs::exists(folder), c.folderStays);
      EXPECT_EQ(treeOf(folder), c.left);
      EXPECT_TRUE(fs::exists(root_ / "E" / "view")) << "nothing above the folder";
      if (listed) {
        // The node goes even when the folder itself stays after a partial delete, so a node
        // pointer from before the call must not be used again.
        EXPECT_EQ(FileManager_getFileNode(fm(), "E:/view/t"), nullptr) << "out of the cache";
      }
    }
  }
  EXPECT_TRUE(waitUntil([] { return FinderTaskMgr_isBusy(DeviceManager_get()) == 0; })) << "the ticks stop";
  // The reports are filled by the callback on another thread, so the set is read under its lock.
  std::lock_guard<std::mutex> guard(Reports::instance().lock);
  EXPECT_EQ(Reports::instance().threads.count(std::this_thread::get_id()), 0u) << "callbacks run on DEVT";
}

TEST_F(FileManagerTest, TheViewDirectoryIsProtectedAndListingItAgainKeepsFoldersAndRebuildsFiles) {
  makeTree(root_ / "E" / "view");
  start();
  ASSERT_EQ(FileManager_ioctl(fm(), FILEMGR_IOCTL_SET_VIEW_DIR, const_cast<char *>("E:/view")), 0);
  FileNode *view = FileManager_getFileNode(fm(), "E:/view");
  ASSERT_NE(view, nullptr);
  intptr_t count = 0;
  EXPECT_EQ(FileNode_ioctl(view, 7, &count), 1);
  // Direct children alone are counted, not g1, s2 or h1 further down.
  EXPECT_EQ(count, 4) << "f1 f2 s1 s3";
  // The lookup ignores case, but the path read from the node below has the spelling of the disk.
  FileNode *s1 = FileManager_getFileNode(fm(), "e:/VIEW/s1");
  ASSERT_NE(s1, nullptr);
  char path[FILE_PATH_SIZE] = {};
  EXPECT_EQ(FileNode_ioctl(s1, 3, path), 1);
  EXPECT_STREQ(path, "E:/view/s1");

  // The same path again (any case): nothing is listed again, so a new file stays unseen.
  std::ofstream(root_ / "E" / "view" / "f3") << "3";
  ASSERT_EQ(FileManager_ioctl(fm(), FILEMGR_IOCTL_SET_VIEW_DIR, const_cast<char *>("e:/View")), 0);
  // Still 4 with five entries on disk: the cache is a snapshot and does not follow the folder by
  // itself.
  EXPECT_EQ(FileNode_ioctl(view, 7, &count), 1);
  EXPECT_EQ(count, 4);
  // Listed again: the folder nodes stay, the files are new.
  ASSERT_EQ(FileManager_createDirInfo(fm(), "E:/view", 0, 0, nullptr), 1);
  EXPECT_EQ(FileNode_ioctl(view, 7, &count), 1);
  EXPECT_EQ(count, 5);
  // The same pointer as before, so a folder node may be kept across a new listing. File nodes are
  // rebuilt and may not.
  EXPECT_EQ(FileManager_getFileNode(fm(), "E:/view/s1"), s1);

  // The view directory itself: refused, nothing queued, nothing deleted.
  EXPECT_EQ(FileManager_deltree("E:/view", 1, 1, 1, Reports::callback), -1);
  // Refused before anything is queued, so no callback will come for user 1 and waiting for one
  // would run into the timeout.
  EXPECT_EQ(FinderTaskMgr_isBusy(DeviceManager_get()), 0);
  // The seven entries of the fixture and f3.
  EXPECT_EQ(treeOf(root_ / "E" / "view").size(), 8u);
  // A folder that does not open reports 1 at its first step.
  ASSERT_EQ(FileManager_deltree("E:/none", 1, 1, 2, Reports::callback), 0);
  EXPECT_EQ(Reports::instance().waitFor(2), DELTREE_STATUS_OPEN_FAILED);
  // Refused although the path stays on E: a name with ".." is not resolved for deleting.
  EXPECT_EQ(FileManager_deltree("E:/view/../x", 1, 1, 3, Reports::callback), -1);
  EXPECT_EQ(FileManager_deltree(nullptr, 1, 1, 3, Reports::callback), -1);
}

// A step descends at most once and steps come at least 100 ms apart, so a chain of folders
// takes a step per level.
TEST_F(FileManagerTest, DeleteTreeStepsComeAtLeastAHundredMillisecondsApart) {
  fs::path chain = root_ / "E" / "chain";
  // With chain itself this makes seven folders, one inside the other.
  for (int i = 0; i < 6; ++i) chain /= "d";
  fs::create_directories(chain);
  start();
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(FileManager_deltree("E:/chain", 1, 1, 9, Reports::callback), 0);
  ASSERT_EQ(Reports::instance().waitFor(9), DELTREE_STATUS_DONE);
  // Going down from chain takes six descents, and at 100 ms between steps they need 600 ms in all.
  // There is no upper bound, so a slow machine does not fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 600ms) << "seven levels, one descent per step";
  EXPECT_FALSE(fs::exists(root_ / "E" / "chain"));
}

TEST_F(FileManagerTest, DeleteTreeRemovesLinksNotWhatTheyPointAt) {
  char outsideDir[] = "/tmp/filemgr_outside_XXXXXX";
  ASSERT_NE(mkdtemp(outsideDir), nullptr);
  const fs::path outside = outsideDir;
  std::ofstream(outside / "keep.txt") << "keep";
  write("F/keep/k.txt", "k");
  makeTree(root_ / "E" / "t");
  // One link lies a level down and the next directly in the folder, so both the first step and a
  // later one meet a link to a folder.
  fs::create_directory_symlink(outside, root_ / "E" / "t" / "s1" / "out");
  fs::create_directory_symlink(root_ / "F" / "keep", root_ / "E" / "t" / "toF");
  fs::create_symlink(outside / "keep.txt", root_ / "E" / "t" / "file-link");
  // The target never existed. A check that follows links would call this entry missing, leave it,
  // and the folder could not be removed.
  fs::create_symlink(outside / "gone.txt", root_ / "E" / "t" / "dangling");
  start();
  ASSERT_EQ(FileManager_deltree("E:/t", 1, 1, 5, Reports::callback), 0);
  EXPECT_EQ(Reports::instance().waitFor(5), DELTREE_STATUS_DONE);
  // symlink_status looks at the entry itself and does not follow it, so a leftover link would be
  // noticed too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "E" / "t")));
  EXPECT_EQ(readAll(outside / "keep.txt"), "keep");
  EXPECT_EQ(readAll(root_ / "F" / "keep" / "k.txt"), "k");
  fs::remove_all(outside);
}

// Paths have 259 characters at most: a deep folder is removed as far as its paths fit, the
// rest stays, and the task still finishes.
TEST_F(FileManagerTest, AFolderDeeperThanAPathCanNameIsRemovedAsFarAsItReaches) {
  fs::path deep = root_ / "E" / "deep";
  // Each level adds "/d", two characters: the path of the deepest folder has 7 + 280 = 287
  // characters, beyond the limit of 259.
  for (int i = 0; i < 140; ++i) deep /= "d";
  fs::create_directories(deep);
  // A file in every level: "E:/deep" + "/d" per level + "/f".
  std::vector<fs::path> files;
  // Climbs from the deepest folder and inserts at the front, so files[k] is the file k levels
  // below E:/deep, from files[0] to files[140].
  for (fs::path level = deep; level != root_ / "E"; level = level.parent_path()) files.insert(files.begin(), level / "f");
  for (const fs::path &f : files) std::ofstream(f) << "f";
  start();
  // Steps come 100 ms apart on the SDK clock: the clock runs fast while the 140 levels go.
  std::atomic<bool> done{false};
  // Moves the SDK clock on by 100 ms about every real millisecond, so that one step after the
  // other falls due without the real wait of many seconds.
  std::thread clock([&done] {
    while (!done) {
      sdk_testClock_advance(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Results are kept in variables and checked after the join. An ASSERT that left the function
  // while the clock thread still ran would destroy a joinable thread and end the process.
  const int queued = FileManager_deltree("E:/deep", 1, 1, 7, Reports::callback);
  const int status = queued == 0 ? Reports::instance().waitFor(7) : -1;
  done = true;
  clock.join();
  // Later tests depend on normal time, so the shift is taken back once nothing advances the clock
  // any more.
  sdk_testClock_reset();
  ASSERT_EQ(queued, 0);
  EXPECT_EQ(status, DELTREE_STATUS_DONE);
  EXPECT_FALSE(fs::exists(files[0]));
  // This path has 7 + 200 + 2 = 209 characters and fits. files[139] would need 7 + 278 + 2 = 287,
  // so the task cannot name it.
  EXPECT_FALSE(fs::exists(files[100])) << "within reach";
  EXPECT_TRUE(fs::exists(files[139])) << "beyond what a path can name";
  EXPECT_TRUE(fs::exists(root_ / "F")) << "nothing outside the folder";
}

// Pages open, write, list and delete on both drives while "DEVT" removes a tree and one of
// the drives goes (also run under ThreadSanitizer).
class FileThreads : public TwoDisks {};

TEST_F(FileThreads, PagesWorkOnDrivesWhileATreeIsRemovedAndADriveGoes) {
  // Twelve trees keep the delete task busy over many steps, so it overlaps with the pages and with
  // the loss of F.
  for (int i = 0; i < 12; ++i) makeTree(root_ / "E" / "big" / std::to_string(i));
  makeTree(root_ / "F" / "page");
  start();
  ASSERT_EQ(FileManager_deltree("E:/big", 1, 1, 11, Reports::callback), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  // Pages write on E; on F, whose folder goes, they only read (a write would make it again).
  auto page = [&](char letter) {
    char name[64], folder[32];
    std::snprintf(folder, sizeof folder, "%c:/page", letter);
    // The upper bound ends a page even if stop is never set.
    for (int i = 0; !stop && i < 100000; ++i) {
      std::snprintf(name, sizeof name, "%c:/page/f%d.txt", letter, i % 8);
      if (letter == 'E') {
        // Fails on most rounds because the folder exists already. The result is ignored on
        // purpose, as are those of the other calls: the test is about them running together.
        tavrix_dir_create(folder);
        const McFile f = tavrix_file_open(name, "wb");
        if (f > 0) {
          tavrix_file_write(f, "data", 4);
          tavrix_file_close(f);
        }
      } else {
        // f1 and f2 come from makeTree. Once F has gone the open fails, and the check for a
        // positive handle skips the read.
        std::snprintf(name, sizeof name, "F:/page/f%d", 1 + i % 2);
        char byte = 0;
        const McFile f = tavrix_file_open(name, "rb");
        if (f > 0) {
          tavrix_file_read(f, &byte, 1);
          tavrix_file_close(f);
        }
      }
      tavrix_file_exist(name);
      if (McFileDir dir = tavrix_dir_open(folder)) {
        StorageDirEntry entry{};
        while (tavrix_dir_read(dir, &entry) == 0) {
        }
        tavrix_dir_close(dir);
      }
      if (letter == 'E') tavrix_file_delete(name);
      // Goes in as the letter and comes back as a drive pointer, or as 0 when the drive has gone,
      // so it must be tested before use.
      intptr_t cell = letter;
      FileManager_ioctl(fm(), FILEMGR_IOCTL_GET_DRIVE_BY_DRVNUMBER, &cell);
      if (cell) DiskDrive_ioctl(reinterpret_cast<DiskDrive *>(cell), DISKDRV_IOCTL_GET_ROOT_PATH, &cell);
      ++rounds;
    }
  };
  std::thread e(page, 'E'), f(page, 'F');
  // Both pages must be well under way before F is removed, or the removal would not meet any open
  // files. EXPECT instead of ASSERT lets the test go on to the joins.
  EXPECT_TRUE(waitUntil([&] { return rounds > 50; }));
  fs::remove_all(root_ / "F");
  EXPECT_TRUE(waitUntil([] { return managerRequest(FILEMGR_IOCTL_GET_DRIVE_COUNT) == 1; }));
  EXPECT_EQ(Reports::instance().waitFor(11), DELTREE_STATUS_DONE);
  // Set after the last wait, so the pages work through the loss of the drive and through the end
  // of the delete task.
  stop = true;
  e.join();
  f.join();
  EXPECT_FALSE(fs::exists(root_ / "E" / "big"));
}

}  // namespace

// ---- File streams -------------------------------------------------------------------------

namespace {

// Returns the value a request wrote, which stays 0 when it fails. A caller that must tell a
// failure from a true 0 passes result as well.
int streamValue(int handle, int request, int argument = 0, int *result = nullptr) {
  int value = 0;
  const int r = FileStream_ioctl(handle, request, argument, &value);
  if (result) *result = r;
  return value;
}

// Every line of a text stream through readLine, with a buffer big enough for each.
std::vector<std::string> readLines(int handle) {
  // Reads from the cursor on and counts on readLine to advance it, so it needs a freshly opened
  // stream. The line count is taken once at the start.
  std::vector<std::string> out;
  const int count = streamValue(handle, FILESTREAM_IOCTL_GET_LINE_NUMS);
  for (int i = 0; i < count; ++i) {
    // One byte more than the line leaves room for the line end that readLine may add. The question
    // marks would show up in the text if readLine counted bytes it did not write.
    std::vector<char> buffer(static_cast<size_t>(streamValue(handle, FILESTREAM_IOCTL_GET_LINE_SIZE)) + 1, '?');
    const int n = FileStream_readLine(handle, buffer.data(), static_cast<int>(buffer.size()));
    std::string line(buffer.data(), n > 0 ? n : 0);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    out.push_back(line);
  }
  return out;
}

}  // namespace

// Text streams on real files of drive E: lines loaded, read back, and written back at close.
TEST_F(FileManagerTest, TextStreamsLoadLinesAndWriteThemBack) {
  // Far longer than a typical line buffer, so a loader that splits or cuts long lines would be
  // caught.
  const std::string longLine(10000, 'a');
  // Each line counts its bytes plus 1: the long file gives 10001 + 2 = 10003, and "a\\n\\nb\\n"
  // has the lines a, empty, b, empty, so 2 + 1 + 2 + 1 = 6. A lone carriage return does not end a
  // line.
  const struct {
    const char *name;
    std::string content;
    std::vector<std::string> lines;
    int length;           // getLength: the sizes of all lines, one line end counted after each
    std::string written;  // the file after an "r+" stream is closed
  } cases[] = {
      {"long.txt", longLine + "\nb", {longLine, "b"}, 10003, longLine + "\nb"},
      {"nolf.txt", "a\nb", {"a", "b"}, 4, "a\nb"},
      {"lf.txt", "a\n\nb\n", {"a", "", "b", ""}, 6, "a\n\nb\n"},
      {"crlf.txt", "x\r\ny", {"x", "y"}, 4, "x\ny"},
      {"lonecr.txt", "x\ry", {"x\ry"}, 4, "x\ry"},
      {"empty.txt", "", {}, 0, ""},
  };
  for (const auto &c : cases) write(std::string("E/s/") + c.name, c.content);
  // As with other device parts, the stream manager is registered before the start.
  FileStreamMgr_registerParts(DeviceManager_parts());
  start();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("E:/s/") + c.name;
    // Read only, through a "file://" path: the lines, and nothing written at close.
    const int r = FileStream_open(("file://" + path).c_str(), "r");
    ASSERT_GT(r, 0);
    EXPECT_EQ(streamValue(r, FILESTREAM_IOCTL_GET_LENGTH), c.length);
    EXPECT_EQ(readLines(r), c.lines);
    EXPECT_EQ(FileStream_write(r, "z", 1), -1) << "a read-only stream takes no writes";
    EXPECT_EQ(FileStream_close(r), 0);
    // Even the "\\r\\n" file keeps its bytes, since a read-only stream writes nothing back.
    EXPECT_EQ(readAll(root_ / "E" / "s" / c.name), c.content);
    // Read and write: closing writes the lines back with "\n" line ends.
    const int rw = FileStream_open(path.c_str(), "r+");
    ASSERT_GT(rw, 0);
    EXPECT_EQ(streamValue(rw, FILESTREAM_IOCTL_GET_LINE_NUMS), static_cast<int>(c.lines.size()));
    EXPECT_EQ(FileStream_close(rw), 0);
    // A final line end survives because it was loaded as an empty last line. The "\\r\\n" file
    // does change, although nobody edited it: opening with "r+" and closing is enough.
    EXPECT_EQ(readAll(root_ / "E" / "s" / c.name), c.written);
  }
  // One entry per case, so a temporary or backup file left by the write-back would be counted.
  EXPECT_EQ(treeOf(root_ / "E" / "s").size(), std::size(cases)) << "no file is left beside them";

  // A missing file, bad paths and modes give -1.
  for (const char *path : {"E:/s/missing.txt", "E://s/lf.txt", "ui://a.txt", "xyz://E:/s/lf.txt", "Q:/s/lf.txt", ""})
    EXPECT_EQ(FileStream_open(path, "r"), -1) << path;
  EXPECT_EQ(FileStream_open(nullptr, "r"), -1);
  EXPECT_EQ(FileStream_open("E:/s/lf.txt", ""), -1);
  EXPECT_EQ(FileStream_open("E:/s/lf.txt", nullptr), -1);
  EXPECT_EQ(FileStream_open(("E:/s/" + std::string(500, 'n')).c_str(), "w"), -1);
}

// Line editing: reading a part of a line, the zero byte, moving, "a+" and deleting.
TEST_F(FileManagerTest, TextStreamsEditLinesInMemory) {
  write("E/t/words.txt", "hello\nworld");
  write("E/t/list.txt", "one\ntwo");
  FileStreamMgr_registerParts(DeviceManager_parts());
  start();
  int h = FileStream_open("E:/t/words.txt", "r+");
  ASSERT_GT(h, 0);
  char buffer[16] = {};
  // Three of five bytes are taken and the cursor still goes to the next line, so the remaining
  // "lo" is skipped and not returned by a later readLine.
  EXPECT_EQ(FileStream_readLine(h, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "hel");
  EXPECT_EQ(streamValue(h, FILESTREAM_IOCTL_GET_LINE), 2) << "readLine moves to the next line";
  int result = 0;
  streamValue(h, FILESTREAM_IOCTL_MOVE_NEXT, 0, &result);
  EXPECT_EQ(result, -1) << "MOVE_NEXT on the last line";
  EXPECT_EQ(streamValue(h, FILESTREAM_IOCTL_EOF), 1) << "the cursor stays at the end of the last line";
  // "hello" 5, its line end 1 and "world" 5 make 11.
  EXPECT_EQ(streamValue(h, FILESTREAM_IOCTL_GET_POSITION), 11);
  streamValue(h, FILESTREAM_IOCTL_MOVE_BEGIN);
  // The literal's own terminator is the byte written. The cursor moves to the new line, so the x
  // that follows lands there and not in "hello".
  EXPECT_EQ(FileStream_write(h, "", 1), 1) << "the zero byte adds an empty line after the current one";
  EXPECT_EQ(streamValue(h, FILESTREAM_IOCTL_GET_LINE_NUMS), 3);
  EXPECT_EQ(FileStream_write(h, "x", 1), 1);
  int value = 3;  // byte 3 from the start: inside "hello"
  EXPECT_EQ(FileStream_ioctl(h, FILESTREAM_IOCTL_SET_POSITION, 0, &value), 0);
  EXPECT_EQ(streamValue(h, FILESTREAM_IOCTL_GET_LINE), 1);
  // Replaces the "lo" from byte 3 on and gives "helP!", while the x line and "world" stay as they
  // are.
  EXPECT_EQ(FileStream_write(h, "P!", 2), 2) << "overwrites at the position and grows the line";
  EXPECT_EQ(FileStream_close(h), 0);
  EXPECT_EQ(readAll(root_ / "E" / "t" / "words.txt"), "helP!\nx\nworld");

  // "a+": the cursor starts at the end of the last line; the lines are added and written back.
  h = FileStream_open("E:/t/list.txt", "a+");
  ASSERT_GT(h, 0);
  EXPECT_EQ(streamValue(h, FILESTREAM_IOCTL_GET_LINE), 2);
  EXPECT_EQ(streamValue(h, FILESTREAM_IOCTL_EOF), 1);
  EXPECT_EQ(FileStream_addEndLine(h, "three", 5), 5);
  EXPECT_EQ(FileStream_ioctl(h, FILESTREAM_IOCTL_MOVE_TO_LINE, 1, &value), 0);
  // After "one" is deleted the cursor stands on "two", so the insert puts "zero" before it.
  EXPECT_EQ(FileStream_deleteLine(h), 0);
  EXPECT_EQ(FileStream_insertLine(h, "zero", 4), 4);
  EXPECT_EQ(FileStream_close(h), 0);
  EXPECT_EQ(readAll(root_ / "E" / "t" / "list.txt"), "zero\ntwo\nthree");

  // Deleting the only line leaves no lines, and nothing is written over the file.
  write("E/t/one.txt", "only");
  h = FileStream_open("E:/t/one.txt", "r+");
  ASSERT_GT(h, 0);
  EXPECT_EQ(FileStream_deleteLine(h), 0);
  // With no line left there is nothing to delete, and the stream stays open and usable.
  EXPECT_EQ(FileStream_deleteLine(h), -1);
  EXPECT_EQ(streamValue(h, FILESTREAM_IOCTL_GET_LINE_NUMS), 0);
  EXPECT_EQ(FileStream_close(h), 0);
  EXPECT_EQ(readAll(root_ / "E" / "t" / "one.txt"), "only");

  // "w" in text mode starts empty and writes the new lines.
  h = FileStream_open("E:/t/new.txt", "w");
  ASSERT_GT(h, 0);
  EXPECT_EQ(FileStream_writeLine(h, "a", 1), 1);
  EXPECT_EQ(FileStream_addEndLine(h, "b", 1), 1);
  EXPECT_EQ(FileStream_read(h, buffer, 4), 0) << "a write-only stream is not read";
  EXPECT_EQ(FileStream_close(h), 0);
  // Lines are joined by line ends and none is added after the last one.
  EXPECT_EQ(readAll(root_ / "E" / "t" / "new.txt"), "a\nb");
}

// The size limit of text streams, binary writes that keep the tail, the table's 32 streams and
// bad handles and arguments.
TEST_F(FileManagerTest, StreamsKeepTheirLimitsAndRefuseBadInput) {
  write("E/u/limit.txt", std::string(FILESTREAM_TEXT_LIMIT, 'a'));
  write("E/u/below.txt", std::string(FILESTREAM_TEXT_LIMIT - 1, 'a'));
  write("E/u/bin.dat", "0123456789");
  FileStreamMgr_registerParts(DeviceManager_parts());
  start();
  int h = FileStream_open("E:/u/limit.txt", "r");
  ASSERT_GT(h, 0);
  // A file of exactly the limit opens without an error but has no lines, so a caller has to look
  // at the line count. One byte less is loaded.
  EXPECT_EQ(streamValue(h, FILESTREAM_IOCTL_GET_LINE_NUMS), 0);
  EXPECT_EQ(FileStream_close(h), 0);
  h = FileStream_open("E:/u/below.txt", "r");
  ASSERT_GT(h, 0);
  EXPECT_EQ(streamValue(h, FILESTREAM_IOCTL_GET_LINE_NUMS), 1);
  // One line of the limit minus 1 and its counted line end add up to the limit again.
  EXPECT_EQ(streamValue(h, FILESTREAM_IOCTL_GET_LENGTH), FILESTREAM_TEXT_LIMIT);
  EXPECT_EQ(FileStream_close(h), 0);

  h = FileStream_open("E:/u/bin.dat", "r+b");
  ASSERT_GT(h, 0);
  int value = 4;
  // In binary mode a successful move answers 1, while the same request on a text stream answers 0.
  EXPECT_EQ(FileStream_ioctl(h, FILESTREAM_IOCTL_SET_POSITION, 0, &value), 1);
  EXPECT_EQ(FileStream_write(h, "ab", 2), 2);
  // 4 + 2 bytes. The length stays 10 because the write ended inside the file.
  EXPECT_EQ(streamValue(h, FILESTREAM_IOCTL_GET_POSITION), 6);
  EXPECT_EQ(streamValue(h, FILESTREAM_IOCTL_GET_LENGTH), 10);
  EXPECT_EQ(FileStream_close(h), 0);
  EXPECT_EQ(readAll(root_ / "E" / "u" / "bin.dat"), "0123ab6789") << "a write in the middle keeps the tail";

  std::vector<int> handles;
  for (int i = 0; i < FILESTREAMMGR_MAX_STREAMS; ++i) {
    handles.push_back(FileStream_open("E:/u/bin.dat", "rb"));
    // Handles are handed out from 1 upwards, which holds here because all earlier streams were
    // closed.
    EXPECT_EQ(handles.back(), i + 1);
  }
  EXPECT_EQ(FileStream_open("E:/u/bin.dat", "rb"), -1) << "a 33rd stream";
  for (int handle : handles) EXPECT_EQ(FileStream_close(handle), 0);

  h = FileStream_open("E:/u/bin.dat", "r");
  ASSERT_GT(h, 0);
  char buffer[8];
  // Covers the numbers just outside the table on both sides, and h + 1, which is in range but not
  // open.
  for (int bad : {0, -1, 33, h + 1}) {
    EXPECT_EQ(FileStream_close(bad), -1) << bad;
    // Read reports a bad handle as 0, the same as no data, while the other calls answer -1.
    EXPECT_EQ(FileStream_read(bad, buffer, 4), 0) << bad;
    EXPECT_EQ(FileStream_write(bad, "a", 1), -1) << bad;
    EXPECT_EQ(FileStream_ioctl(bad, FILESTREAM_IOCTL_EOF, 0, &value), -1) << bad;
  }
  EXPECT_EQ(FileStream_read(h, nullptr, 4), 0);
  EXPECT_EQ(FileStream_read(h, buffer, -4), 0);
  EXPECT_EQ(FileStream_readLine(h, buffer, -1), 0);
  EXPECT_EQ(FileStream_ioctl(h, FILESTREAM_IOCTL_EOF, 0, nullptr), -1);
  EXPECT_EQ(FileStream_ioctl(h, 99, 0, &value), -1);
  EXPECT_EQ(FileStream_close(h), 0);
  // A closed handle is known to be free and not closed again. Once it is given to a new stream,
  // though, a stray close would hit that one.
  EXPECT_EQ(FileStream_close(h), -1) << "closed twice";
  // Case does not matter but the order does: the plus sign is understood before the "b" and not
  // after it.
  EXPECT_EQ(FileStream_parseMode("R+B"), 2);
  EXPECT_EQ(FileStream_parseMode("rb+"), 0);
}
