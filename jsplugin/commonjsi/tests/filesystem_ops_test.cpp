// The operations table of the file-system objects over a real drive: the two copy checks,
// copies, moves and tree deletions through the file manager's real tasks ending in page
// events, the notification kinds, and the file-time text.
#include "devicemgr_test_env.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

namespace {

using devmgrtest::DeviceManagerPage;
using devmgrtest::Events;
namespace fs = std::filesystem;

using EventList = std::vector<std::pair<int, int>>;

// Every file below `folder` with its bytes, by relative path.
std::map<std::string, std::string> contentOf(const fs::path &folder) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    out[it->path().lexically_relative(folder).string()] = it->is_regular_file() ? devmgrtest::readAll(it->path()) : "/";
  return out;
}

class FileSystemOpsTest : public DeviceManagerPage {
 protected:
  void SetUp() override {
    DeviceManagerPage::SetUp();
    write("E/a.txt", "alpha bytes");
    write("E/b.txt", "bravo bytes");
    write("E/dir/a.txt", "old");
    write("E/dir2/a.txt/keep", "a folder named like the file");
    write("E/music/x.mp3", std::string(40000, 'm'));  // more than one copy pass
    write("E/music/sub/y.mp3", "yy");
    write("E/dir/music/z.mp3", "zz");
    write("E/dest2/music", "a file named like the folder");
    ops_ = FileSystemOps_get("E:/a.txt");
  }
  // Waits until `count` file events have been seen; they are returned.
  static EventList waitForEvents(size_t count) {
    devmgrtest::waitUntil([&] { return Events::fileEvents().size() >= count; });
    return Events::fileEvents();
  }

  const FileSystemOps *ops_ = nullptr;
};

TEST_F(FileSystemOpsTest, OneTableWhateverThePaths) {
  ASSERT_NE(ops_, nullptr);
  EXPECT_EQ(FileSystemOps_get(nullptr), ops_);
  EXPECT_EQ(FileSystemOps_getForPaths("E:/a", "http://x"), ops_);
}

TEST_F(FileSystemOpsTest, TheChecksAnswerBeforeAnythingIsQueued) {
  const std::string longPath = "E:/" + std::string(300, 'n');
  struct Case {
    bool folder;
    const char *source, *destination;
    int overwrite, expected;
  } cases[] = {
      {false, "E:/a.txt", "E:/dir", 0, FSOPS_CHECK_EXISTS},       // E:/dir/a.txt is there
      {false, "E:/a.txt", "E:/dir", 1, FSOPS_CHECK_OK},
      {false, "E:/a.txt", "E:/dir/a.txt", 0, FSOPS_CHECK_EXISTS},
      {false, "E:/a.txt", "E:/new.txt", 0, FSOPS_CHECK_OK},
      {false, "E:/a.txt", "E:/a.txt", 1, FSOPS_CHECK_SAME},
      {false, "E:/a.txt", "e:\\A.TXT", 1, FSOPS_CHECK_SAME},      // the same file, spelt otherwise
      {false, "E:/dir/a.txt", "E:/dir", 1, FSOPS_CHECK_SAME},     // onto itself through its folder
      {false, "E:/a.txt", "E:/dir2", 1, FSOPS_CHECK_WRONG_TYPE},  // E:/dir2/a.txt is a folder
      {false, "E:/none.txt", "E:/dir", 1, FSOPS_CHECK_NO_SOURCE},
      {false, "E:/dir", "E:/x.txt", 1, FSOPS_CHECK_NO_SOURCE},    // a folder is not a file
      {false, "E:/../a.txt", "E:/x.txt", 1, FSOPS_CHECK_NO_SOURCE},
      {false, longPath.c_str(), "E:/x.txt", 1, FSOPS_CHECK_NO_SOURCE},
      {false, "E:/a.txt", "Q:/a.txt", 1, FSOPS_CHECK_NO_DRIVE},
      {false, "E:/a.txt", "/tmp/a.txt", 1, FSOPS_CHECK_NO_DRIVE},
      {false, "E:/a.txt", "E:/../a.txt", 1, FSOPS_CHECK_NO_DRIVE},
      {false, "E:/a.txt", longPath.c_str(), 1, FSOPS_CHECK_NO_DRIVE},
      {true, "E:/music", "E:/music2", 0, FSOPS_CHECK_OK},          // a name that only begins alike
      {true, "E:/music", "E:/new", 0, FSOPS_CHECK_OK},
      {true, "E:/music", "E:/dir", 0, FSOPS_CHECK_EXISTS},         // E:/dir/music is there
      {true, "E:/music", "E:/dir", 1, FSOPS_CHECK_OK},
      {true, "E:/music", "E:/music/sub", 0, FSOPS_CHECK_SAME},     // into its own sub-folder
      {true, "E:/music/sub", "E:/music", 1, FSOPS_CHECK_SAME},
      {true, "E:/music", "e:\\MUSIC\\", 1, FSOPS_CHECK_SAME},
      {true, "E:/music", "E:/b.txt", 0, FSOPS_CHECK_WRONG_TYPE},   // a file where a folder is meant
      {true, "E:/music", "E:/dest2", 1, FSOPS_CHECK_WRONG_TYPE},   // E:/dest2/music is a file
      {true, "E:/none", "E:/dir", 1, FSOPS_CHECK_NO_SOURCE},
      {true, "E:/a.txt", "E:/dir", 1, FSOPS_CHECK_NO_SOURCE},
      {true, "E:/../E", "E:/new", 1, FSOPS_CHECK_NO_SOURCE},
      {true, "E:/music", "Q:/music", 1, FSOPS_CHECK_NO_DRIVE},
      {true, "E:/music", "E:/../out", 1, FSOPS_CHECK_NO_DRIVE},
  };
  const auto before = contentOf(root_);
  for (const Case &c : cases) {
    const auto check = c.folder ? ops_->_folderCopyCheck : ops_->_fileCopyCheck;
    EXPECT_EQ(check(c.source, c.destination, c.overwrite), c.expected)
        << (c.folder ? "folder " : "file ") << c.source << " -> " << c.destination << " overwrite " << c.overwrite;
  }
  EXPECT_EQ(contentOf(root_), before) << "the checks touch no file";
  EXPECT_TRUE(Events::fileEvents().empty());

  // What passed the check is queued by the real copy task; the refused ones never were.
  ASSERT_EQ(ops_->_folderCopy("E:/music", "E:/music2", 0, 1), 0);
  ASSERT_EQ(waitForEvents(1), (EventList{{FSOPS_EVENT_DONE, 12}}));
  EXPECT_EQ(contentOf(root_ / "E/music2"), contentOf(root_ / "E/music"));
  // A destination reached through a link leading out of the drive passes the check (the
  // storage layer tells no refused name from a missing one) but is never queued.
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, root_ / "E/out");
  EXPECT_EQ(ops_->_fileCopyCheck("E:/out/a.txt", "E:/new.txt", 1), FSOPS_CHECK_NO_SOURCE);
  EXPECT_EQ(ops_->_folderCopyCheck("E:/out", "E:/new", 1), FSOPS_CHECK_NO_SOURCE);
  EXPECT_EQ(ops_->_fileCopy("E:/a.txt", "E:/out/a.txt", 1, 1), -1);
  EXPECT_EQ(ops_->_folderCopy("E:/music", "E:/out/music", 1, 1), -1);
  EXPECT_EQ(ops_->_folderDeleteAll("E:/out"), -1);
  EXPECT_TRUE(fs::is_empty(outside));
  // The queue refuses a file copied onto itself too: nothing truncates its own source.
  EXPECT_EQ(ops_->_fileCopy("E:/a.txt", "E:/a.txt", 1, 1), -1);
  EXPECT_EQ(devmgrtest::readAll(root_ / "E/a.txt"), "alpha bytes");
}

// The disk's storage calls with the volume reporting no free space.
int noFreeSpace(int op, void *argument) {
  const int result = WbxStorage_ioctl(op, argument);
  if (op == TAVRIX_STORAGE_GET_DEV_INFO && result == 0) static_cast<StorageDevInfo *>(argument)->freeSize = 0;
  return result;
}

TEST_F(FileSystemOpsTest, ADriveWithoutFreeSpaceRefusesCopies) {
  TAVRIX_PORTING_SET(storage_ioctl, noFreeSpace);
  EXPECT_EQ(ops_->_fileCopyCheck("E:/a.txt", "E:/new.txt", 0), FSOPS_CHECK_NO_SPACE);
  EXPECT_EQ(ops_->_fileCopyCheck("E:/a.txt", "e:/A.txt", 0), FSOPS_CHECK_SAME);
  EXPECT_EQ(ops_->_folderCopyCheck("E:/music", "E:/new", 0), FSOPS_CHECK_NO_SPACE);
}

TEST_F(FileSystemOpsTest, CopiesMovesAndTreeDeletionsEndInPageEvents) {
  {
    SCOPED_TRACE("a file copy");
    ASSERT_EQ(ops_->_fileCopyCheck("E:/music/x.mp3", "E:/copy.mp3", 0), FSOPS_CHECK_OK);
    ASSERT_EQ(ops_->_fileCopy("E:/music/x.mp3", "E:/copy.mp3", 0, 1), 0);
    EXPECT_EQ(waitForEvents(1).back(), std::make_pair(FSOPS_EVENT_DONE, 30));
    EXPECT_EQ(devmgrtest::readAll(root_ / "E/copy.mp3"), devmgrtest::readAll(root_ / "E/music/x.mp3"));
  }
  {
    SCOPED_TRACE("a file move over an existing file");
    ASSERT_EQ(ops_->_fileCopyCheck("E:/b.txt", "E:/dir/a.txt", 1), FSOPS_CHECK_OK);
    ASSERT_EQ(ops_->_fileMove("E:/b.txt", "E:/dir/a.txt", 1, 1), 0);
    EXPECT_EQ(waitForEvents(2).back(), std::make_pair(FSOPS_EVENT_DONE, 41));
    EXPECT_EQ(devmgrtest::readAll(root_ / "E/dir/a.txt"), "bravo bytes");
    EXPECT_FALSE(fs::exists(root_ / "E/b.txt"));
  }
  {
    SCOPED_TRACE("a folder move");
    ASSERT_EQ(ops_->_folderCopyCheck("E:/music", "E:/moved", 0), FSOPS_CHECK_OK);
    const auto content = contentOf(root_ / "E/music");
    ASSERT_EQ(ops_->_folderMove("E:/music", "E:/moved", 0, 1), 0);
    EXPECT_EQ(waitForEvents(3).back(), std::make_pair(FSOPS_EVENT_DONE, 22));
    EXPECT_EQ(contentOf(root_ / "E/moved"), content);
    EXPECT_FALSE(fs::exists(root_ / "E/music"));
  }
  {
    SCOPED_TRACE("tree deletions");
    ASSERT_TRUE(ops_->_folderExists("E:/moved"));
    ASSERT_EQ(ops_->_folderDeleteSubFiles("E:/dir"), 0);
    EXPECT_EQ(waitForEvents(4).back(), std::make_pair(FSOPS_EVENT_DELETED, 1));
    EXPECT_EQ(contentOf(root_ / "E/dir"), (std::map<std::string, std::string>{{"music", "/"}, {"music/z.mp3", "zz"}}));
    ASSERT_EQ(ops_->_folderDeleteAll("E:/moved"), 0);
    EXPECT_EQ(waitForEvents(5).back(), std::make_pair(FSOPS_EVENT_DELETED, 1));
    EXPECT_FALSE(fs::exists(root_ / "E/moved"));
    // A folder that is not there is reported as a failed deletion, or not queued at all.
    if (ops_->_folderDelete("E:/gone") == 0) {
      EXPECT_EQ(waitForEvents(6).back(), std::make_pair(FSOPS_EVENT_DELETE_FAILED, 1));
    }
    EXPECT_EQ(ops_->_folderDeleteAll("E:/../.."), -1) << "a tree outside the drive is never queued";
  }
  {
    SCOPED_TRACE("single files");
    EXPECT_TRUE(ops_->_fileExists("E:/a.txt"));
    EXPECT_FALSE(ops_->_fileExists("E:/dir"));
    EXPECT_FALSE(ops_->_folderExists("E:/a.txt"));
    EXPECT_FALSE(ops_->_fileExists("E:/../E/a.txt"));
    EXPECT_NE(ops_->_fileDelete("E:/../E/a.txt"), 0);
    EXPECT_EQ(ops_->_fileDelete("E:/a.txt"), 0);
    EXPECT_FALSE(fs::exists(root_ / "E/a.txt"));
  }
}

TEST_F(FileSystemOpsTest, TaskNotificationsBecomeThePageEventsOfTheirKind) {
  struct Case {
    int kind;
    EventList events;
  } cases[] = {
      {8, {{6100, 10}}},  {4, {{6101, 10}}},  {10, {{6101, 11}}}, {14, {{6100, 11}}}, {11, {{6100, 12}}},
      {17, {{6100, 12}}}, {20, {{6100, 20}}}, {31, {{6101, 21}}}, {26, {{6100, 21}}}, {29, {{6100, 22}}},
      {34, {{6100, 30}}}, {44, {{6101, 30}}}, {40, {{6100, 31}}}, {43, {{6100, 32}}}, {46, {{6100, 40}}},
      {56, {{6101, 40}}}, {52, {{6100, 41}}}, {55, {{6100, 42}}}, {0, {}},           {3, {}},
      {36, {}},           {39, {}},           {54, {}},           {57, {}},           {1000, {}},
  };
  for (const Case &c : cases) {
    Events::clear();
    EXPECT_EQ(_fileMessage(0, c.kind), 0);
    EXPECT_EQ(Events::fileEvents(), c.events) << "kind " << c.kind;
  }
  const struct {
    int kind;
    EventList events;
  } deletions[] = {{1, {{6103, 1}}}, {2, {{6102, 1}}}, {3, {{6103, 1}}}, {0, {}}, {4, {}}};
  for (const auto &c : deletions) {
    Events::clear();
    EXPECT_EQ(_folderDeleteMessage(0, c.kind), 0);
    EXPECT_EQ(Events::fileEvents(), c.events) << "deletion kind " << c.kind;
  }
  Events::clear();
  EXPECT_EQ(_fileNoMessage(0, 8, 3), 0);
  EXPECT_TRUE(Events::fileEvents().empty());
  EXPECT_EQ(logCount("[_fileNoMessage] msg=8 value=3"), 1u);
}

TEST_F(FileSystemOpsTest, FileTimesAreTheStoredTimesAsText) {
  constexpr time_t kModified = 1700000000;  // a Tuesday evening in November 2023, UTC
  const timespec times[2] = {{kModified - 50, 0}, {kModified, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (root_ / "E/a.txt").c_str(), times, 0), 0);
  // The box shifts the stored seconds back by its zone and forward again: the fields printed
  // are those of the stored time itself.
  struct tm fields {};
  gmtime_r(&kModified, &fields);
  char expected[32];
  std::strftime(expected, sizeof expected, "%Y/%m/%d %H:%M:%S", &fields);

  char out[32] = "untouched";
  ASSERT_EQ(DevMgrFile_getTimeString("E:/a.txt", FILENODE_IOCTL_GET_MODIFY_TIME, out), 1);
  EXPECT_STREQ(out, expected);
  ASSERT_EQ(DevMgrFile_getTimeString("E:/a.txt", FILENODE_IOCTL_GET_CREATE_TIME, out), 1);
  EXPECT_EQ(std::strlen(out), 19u) << out;

  std::strcpy(out, "untouched");
  EXPECT_EQ(DevMgrFile_getTimeString("E:/a.txt", 3, out), 0);
  EXPECT_STREQ(out, "untouched");
  EXPECT_GE(logCount("error"), 1u);
  EXPECT_EQ(DevMgrFile_getTimeString("E:/none.txt", FILENODE_IOCTL_GET_MODIFY_TIME, out), 0);
  EXPECT_EQ(DevMgrFile_getTimeString("E:/../E/a.txt", FILENODE_IOCTL_GET_MODIFY_TIME, out), 0);
  EXPECT_STREQ(out, "untouched");
}

TEST_F(FileSystemOpsTest, DrivesAreFoundByTheirLetterInEitherCase) {
  void *drive = DevMgr_getDriveByLetter('E');
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(DevMgr_getDriveByLetter('e'), drive);
  EXPECT_EQ(DevMgr_getDriveByLetter('Q'), nullptr);
}

}  // namespace
