// Copy tasks over drives E and F of the simulator (file_test_env.h): real trees copied and
// moved by the passes of "DEVT", compared with diff -r and cmp.
#include "file_copy.h"
#include "file_finder.h"
#include "file_manager.h"
#include "file_stream.h"
#include "file_test_env.h"
#include "tavrix_porting.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>

using namespace filetest;

namespace {

// Each queued copy draws its own value, which the callback hands back, so a test can find its
// report among earlier ones. The copies meant to be refused pass 1, which this counter never gives
// out.
std::atomic<uintptr_t> g_nextUser{1000};

// A bad task id is recorded as a test failure without leaving the callback, so the status still
// reaches Reports and a waiting test gets its answer.
void copied(uintptr_t user, int status, int taskId) {
  static std::mutex lock;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (taskId < 0 || taskId >= FILEMGR_COPY_SLOTS) ADD_FAILURE() << "task id " << taskId;
  }
  Reports::callback(user, status, 0);
}

// Looks once and does not wait, unlike waitFor, so a test that runs the passes itself can ask
// between two of them. The lock is needed because callbacks may add to the list from another
// thread.
bool reported(uintptr_t user) {
  std::lock_guard<std::mutex> guard(Reports::instance().lock);
  for (const auto &s : Reports::instance().seen)
    if (s.first == user) return true;
  return false;
}

// True only when diff ends with 0: the same names at all levels and the same contents. A missing
// side also makes diff fail, so the result is then false. The paths stand in single quotes and
// must not contain one themselves.
bool sameTree(const fs::path &a, const fs::path &b) {
  const std::string command = "diff -r '" + a.string() + "' '" + b.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// False when the bytes differ and also when either file is missing, so a passing check proves that
// the copy exists.
bool sameFile(const fs::path &a, const fs::path &b) {
  const std::string command = "cmp -s '" + a.string() + "' '" + b.string() + "'";
  return std::system(command.c_str()) == 0;
}

// Content that shows misplaced blocks. With i * 131 alone the pattern would repeat every 256
// bytes; the i >> 8 term shifts each following 256 by one, so bytes 8192 apart differ by 32. The
// pattern repeats only after 65536 bytes, more than the largest file here. Example: bytes(3, 6)
// gives 42, 173 and 304 & 0xFF = 48.
std::string bytes(size_t n, unsigned seed) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
  return out;
}

// Keeps "DEVT" inside the callback of a delete-tree task, so that the test runs the copy passes
// itself and counts them.
class DevtHold {
 public:
  // Needs the manager running, since the delete-tree task is what brings the thread into inside().
  // It returns once held_ is set. After that the copy passes are the ones the test calls, until
  // release().
  void hold(const fs::path &root) {
    fs::create_directories(root / "E" / "hold");
    ASSERT_EQ(FileManager_deltree("E:/hold", 1, 1, reinterpret_cast<uintptr_t>(this), &DevtHold::inside), 0);
    std::unique_lock<std::mutex> guard(lock_);
    ASSERT_TRUE(changed_.wait_for(guard, 120s, [&] { return held_; })) << "DEVT reached the callback";
  }
  // May be called more than once: the flag is only ever set, and the destructor calls it again
  // after a test that already released.
  void release() {
    std::lock_guard<std::mutex> guard(lock_);
    released_ = true;
    changed_.notify_all();
  }
  // Lets the thread go even when a failed ASSERT ends the test before its own release().
  ~DevtHold() { release(); }

 private:
  // The task's user value carries the DevtHold pointer, as the callback is a plain function. It
  // announces itself first and then blocks the thread that called it.
  static void inside(uintptr_t self, int, uintptr_t) {
    auto *h = reinterpret_cast<DevtHold *>(self);
    std::unique_lock<std::mutex> guard(h->lock_);
    h->held_ = true;
    h->changed_.notify_all();
    // The wait gives up the lock, so hold() can see held_ and release() can set its flag. The
    // condition also covers a release that came before the wait began.
    h->changed_.wait(guard, [&] { return h->released_; });
  }
  std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = false, released_ = false;
};

class CopyTest : public FileManagerTest {
 protected:
  // Queues a copy and waits for its status (0 when it was refused).
  int copy(const std::string &from, const std::string &to, int folder, int descend, int overwrite, int move,
           int createPath) {
    // Taken before the call because the report may arrive before FileManager_copy returns; Reports
    // then already holds it when waitFor looks.
    const uintptr_t user = g_nextUser++;
    if (FileManager_copy(from.c_str(), to.c_str(), folder, descend, overwrite, move, createPath, user, copied) != 0)
      return 0;
    return Reports::instance().waitFor(user);
  }
  // The host's path of a file that the copy calls name as "E:/...", used to prepare and check
  // files without the code under test.
  fs::path e(const std::string &p) const { return root_ / "E" / p; }
  fs::path f(const std::string &p) const { return root_ / "F" / p; }
  // A folder with files of several sizes (8192 bytes exactly among them) and nested folders.
  void makeSource(const fs::path &folder) {
    // The tree covers the edges of a block copy: an empty folder, a file of 0 bytes, one of
    // exactly 8192 and two larger ones. Together they hold 68205 bytes, more than four passes of
    // 16 KB, so a folder copy has to continue over several passes.
    fs::create_directories(folder / "sub1" / "deeper");
    fs::create_directories(folder / "sub2");
    fs::create_directories(folder / "empty");
    std::ofstream(folder / "a.txt", std::ios::binary) << bytes(10, 1);
    std::ofstream(folder / "exact.bin", std::ios::binary) << bytes(8192, 2);
    std::ofstream(folder / "sub1" / "b.bin", std::ios::binary) << bytes(40000, 3);
    std::ofstream(folder / "sub1" / "deeper" / "c.bin", std::ios::binary) << bytes(0, 4);
    std::ofstream(folder / "sub2" / "d.bin", std::ios::binary) << bytes(20000, 5);
    std::ofstream(folder / "z.txt", std::ios::binary) << bytes(3, 6);
  }
  bool noTempFiles(const fs::path &folder) {
    // The suffix belongs to the name a file has while it is being written, such as forty.bin.~cp.
    // One left after the report would mean that a task ended without renaming or removing it.
    for (const std::string &p : treeOf(folder))
      if (p.find(".~cp") != std::string::npos) return false;
    return true;
  }
};

// One table over the Part's outcomes: each case starts from clean drives.
TEST_F(CopyTest, FilesAndFoldersEndWithTheStatusOfTheirOutcome) {
  start();
  struct Case {
    // The five flags stand in the order in which FileManager_copy takes them. Successful statuses
    // follow a base plus 6 for overwrite plus 12 for move. A file copy has base 34, so a move with
    // overwrite gives 34 + 6 + 12 = 52. A folder has base 11 when its destination is new and 8
    // when it merges into an existing one: 8 + 6 = 14, and 26 when moved.
    const char *name;
    std::function<void()> setUp;
    const char *from, *to;
    int folder, descend, overwrite, move, createPath;
    int status;
    std::function<void()> check;
  };
  const std::string old = "old content";
  // Refusals such as 33 do not always add the flags: a file blocked by a folder of its name ends
  // with 33 although overwrite is set.
  const Case cases[] = {
      {"folder A into existing B gives B/A", [&] { makeSource(e("A")), fs::create_directories(f("B")); }, "E:/A", "F:/B",
       1, 1, 0, 0, 0, 11, [&] { EXPECT_TRUE(sameTree(e("A"), f("B/A"))); }},
      {"folder A to missing B makes B the copy", [&] { makeSource(e("A")); }, "E:/A", "F:/B", 1, 1, 0, 0, 0, 11,
       [&] { EXPECT_TRUE(sameTree(e("A"), f("B"))); }},
      {"missing parents without create path", [&] { makeSource(e("A")); }, "E:/A", "F:/p/q/B", 1, 1, 0, 0, 0, 7,
       [&] { EXPECT_FALSE(fs::exists(f("p"))); }},
      {"missing parents with create path", [&] { makeSource(e("A")); }, "E:\\A", "F:\\p\\q\\B", 1, 1, 0, 0, 1, 11,
       [&] { EXPECT_TRUE(sameTree(e("A"), f("p/q/B"))); }},
      {"without descend only the files", [&] { makeSource(e("A")); }, "E:/A", "F:/B", 1, 0, 0, 0, 0, 11,
       [&] {
         // The sub-folders are not even created empty: neither sub1 and sub2 nor the folder named
         // empty appears.
         EXPECT_EQ(treeOf(f("B")), (std::set<std::string>{"a.txt", "exact.bin", "z.txt"}));
         EXPECT_TRUE(sameFile(e("A/exact.bin"), f("B/exact.bin")));
       }},
      {"B/A exists without overwrite", [&] { makeSource(e("A")), fs::create_directories(f("B/A")); }, "E:/A", "F:/B", 1,
       1, 0, 0, 0, 6, [&] { EXPECT_TRUE(treeOf(f("B/A")).empty()); }},
      {"B/A exists with overwrite", [&] { makeSource(e("A")), fs::create_directories(f("B/A/sub1")); }, "E:/A", "F:/B",
       1, 1, 1, 0, 0, 14, [&] { EXPECT_TRUE(sameTree(e("A"), f("B/A"))); }},
      {"the source folder does not open", [] {}, "E:/none", "F:/B", 1, 1, 0, 0, 0, 4, [] {}},
      {"move a folder to a missing B", [&] { makeSource(e("A")), makeSource(e("ref")); }, "E:/A", "F:/B", 1, 1, 0, 1, 0,
       23,
       [&] {
         // The source is gone after a move, so the result is compared with ref, a twin made by the
         // same makeSource.
         EXPECT_TRUE(sameTree(e("ref"), f("B")));
         EXPECT_FALSE(fs::exists(e("A")));
       }},
      {"move a folder over B/A with overwrite",
       [&] { makeSource(e("A")), makeSource(e("ref")), fs::create_directories(f("B/A")); }, "E:/A", "F:/B", 1, 1, 1, 1,
       0, 26,
       [&] {
         EXPECT_TRUE(sameTree(e("ref"), f("B/A")));
         EXPECT_FALSE(fs::exists(e("A")));
       }},
      {"move a folder with overwrite to a missing B", [&] { makeSource(e("A")), makeSource(e("ref")); }, "E:/A",
       "F:/B", 1, 1, 1, 1, 0, 29,
       [&] {
         EXPECT_TRUE(sameTree(e("ref"), f("B")));
         EXPECT_FALSE(fs::exists(e("A")));
       }},
      {"move without descend leaves the sub-folders", [&] { makeSource(e("A")); }, "E:/A", "F:/B", 1, 0, 0, 1, 0, 23,
       [&] {
         EXPECT_EQ(treeOf(f("B")), (std::set<std::string>{"a.txt", "exact.bin", "z.txt"}));
         // The status is that of a full move, yet the source folder stays, because its sub-folders
         // were not part of the copy. Only its own three files have left.
         EXPECT_EQ(treeOf(e("A")), (std::set<std::string>{"sub1", "sub1/b.bin", "sub1/deeper", "sub1/deeper/c.bin",
                                                           "sub2", "sub2/d.bin", "empty"}));
       }},
      {"file onto an existing file without overwrite",
       [&] { std::ofstream(e("x.bin")) << "new", std::ofstream(f("x.bin")) << old; }, "E:/x.bin", "F:/x.bin", 0, 0, 0,
       0, 0, 33, [&] { EXPECT_EQ(readAll(f("x.bin")), old); }},
      {"file with create path, parent there", [&] { std::ofstream(e("x.bin")) << bytes(8192, 9); }, "E:/x.bin",
       "F:/x.bin", 0, 0, 0, 0, 1, 34, [&] { EXPECT_TRUE(sameFile(e("x.bin"), f("x.bin"))); }},
      {"file with create path, parent made", [&] { std::ofstream(e("x.bin")) << bytes(5000, 9); }, "E:/x.bin",
       "F:/n/m/x.bin", 0, 0, 0, 0, 1, 37, [&] { EXPECT_TRUE(sameFile(e("x.bin"), f("n/m/x.bin"))); }},
      {"file to a missing parent without create path", [&] { std::ofstream(e("x.bin")) << "x"; }, "E:/x.bin",
       "F:/n/x.bin", 0, 0, 0, 0, 0, 35, [&] { EXPECT_FALSE(fs::exists(f("n"))); }},
      {"file over an existing file with overwrite",
       [&] { std::ofstream(e("x.bin")) << bytes(30000, 8), std::ofstream(f("x.bin")) << old; }, "E:/x.bin", "F:/x.bin",
       0, 0, 1, 0, 0, 40, [&] { EXPECT_TRUE(sameFile(e("x.bin"), f("x.bin"))); }},
      {"file into an existing folder", [&] { std::ofstream(e("x.bin")) << "x", fs::create_directories(f("D")); },
       "E:/x.bin", "F:/D", 0, 0, 0, 0, 0, 34, [&] { EXPECT_EQ(readAll(f("D/x.bin")), "x"); }},
      {"file into a folder holding a folder of its name",
       [&] { std::ofstream(e("x.bin")) << "x", fs::create_directories(f("D/x.bin")); }, "E:/x.bin", "F:/D", 0, 0, 1, 0,
       0, 33, [&] { EXPECT_TRUE(fs::is_directory(f("D/x.bin"))); }},
      {"move a file", [&] { std::ofstream(e("x.bin")) << bytes(20000, 4); }, "E:/x.bin", "F:/y.bin", 0, 0, 0, 1, 0, 46,
       [&] {
         // The expected bytes are made again from the same size and seed, since the source no
         // longer exists.
         EXPECT_EQ(readAll(f("y.bin")), bytes(20000, 4));
         EXPECT_FALSE(fs::exists(e("x.bin")));
       }},
      {"move a file over another with create path", [&] { std::ofstream(e("x.bin")) << "x", std::ofstream(f("y")) << old; },
       "E:/x.bin", "F:/y", 0, 0, 1, 1, 1, 52,
       [&] {
         EXPECT_EQ(readAll(f("y")), "x");
         EXPECT_FALSE(fs::exists(e("x.bin")));
       }},
      {"the source file does not open", [] {}, "E:/none.bin", "F:/x.bin", 0, 0, 0, 0, 0, 32,
       [&] { EXPECT_FALSE(fs::exists(f("x.bin"))); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The drives' folders stay: a disk leaves the simulator with its last volume folder.
    for (const char *drive : {"E", "F"})
      for (const auto &entry : fs::directory_iterator(root_ / drive)) fs::remove_all(entry.path());
    // Runs after the drives were emptied, so no case sees what an earlier one left, and a case can
    // be added or moved without touching the others.
    c.setUp();
    EXPECT_EQ(copy(c.from, c.to, c.folder, c.descend, c.overwrite, c.move, c.createPath), c.status);
    c.check();
    EXPECT_TRUE(noTempFiles(root_ / "F")) << "no file left beside a destination";
  }
  // The last report can arrive before the manager turns idle, so this waits instead of asking
  // once.
  EXPECT_TRUE(waitUntil([] { return FinderTaskMgr_isBusy(DeviceManager_get()) == 0; })) << "the ticks stop";
  std::lock_guard<std::mutex> guard(Reports::instance().lock);
  EXPECT_EQ(Reports::instance().threads.count(std::this_thread::get_id()), 0u) << "callbacks run on DEVT";
}

// Refusals at queue time never call back: the copy is not queued.
TEST_F(CopyTest, RefusedCopiesAreNotQueued) {
  makeSource(e("A"));
  std::ofstream(e("x.bin")) << "x";
  fs::create_directories(e("view/inner"));
  start();
  // Makes E:/view/inner the folder in view; the last row of the table is refused only because its
  // destination lies below it.
  ASSERT_EQ(FileManager_ioctl(fm(), FILEMGR_IOCTL_SET_VIEW_DIR, const_cast<char *>("E:/view/inner")), 0);
  // Besides null and empty names, the rows cover a path with "..", a drive that does not exist, a
  // folder copied into itself, and source and destination that differ only in letter case, which
  // count as the same.
  const struct {
    const char *from, *to;
    int folder;
  } refused[] = {
      {nullptr, "F:/x", 0},         {"E:/x.bin", nullptr, 0},     {"", "F:/x", 0},
      {"E:/../x.bin", "F:/x", 0},   {"E:/x.bin", "F:/a/../../x", 0}, {"Q:/x.bin", "F:/x", 0},
      {"E:/A", "E:/A/sub1/copy", 1}, {"E:/A", "e:/a", 1},          {"E:/x.bin", "e:/X.BIN", 0},
      {"E:/A", "E:/view/inner/x/y", 1},
  };
  for (const auto &r : refused) {
    SCOPED_TRACE(testing::Message() << (r.from ? r.from : "null") << " -> " << (r.to ? r.to : "null"));
    // Create path is set, so a missing parent cannot be what stops a row. Without it a missing
    // parent would not give -1 here either: that is a status reported later, 7 or 35.
    EXPECT_EQ(FileManager_copy(r.from, r.to, r.folder, 1, 0, 0, 1, 1, copied), -1);
  }
  // 303 characters in all, above the 256 that a path may have.
  const std::string longName = "F:/" + std::string(300, 'n');
  EXPECT_EQ(FileManager_copy("E:/x.bin", longName.c_str(), 0, 0, 0, 0, 0, 1, copied), -1);
  // Both checks show that a refusal leaves nothing behind: no waiting task and nothing created on
  // the destination drive.
  EXPECT_EQ(FinderTaskMgr_isBusy(DeviceManager_get()), 0);
  EXPECT_TRUE(treeOf(root_ / "F").empty());
  // The same folders on another drive are not the view's.
  EXPECT_EQ(copy("E:/A", "F:/view/inner/x/y", 1, 1, 0, 0, 1), 11);
  EXPECT_TRUE(sameTree(e("A"), f("view/inner/x/y")));
}

// Four tasks fill the queue; a fifth and a repeated source or destination are refused while
// they wait. The test holds "DEVT" and runs the passes itself to count them.
TEST_F(CopyTest, FourQueuedTasksAndPassesOfSixteenKilobytes) {
  // 40960 bytes are 16384 + 16384 + 8192, which is where the three passes expected below come
  // from.
  std::ofstream(e("forty.bin"), std::ios::binary) << bytes(40960, 11);
  std::ofstream(e("exact.bin"), std::ios::binary) << bytes(8192, 12);
  for (int i = 0; i < 3; ++i) std::ofstream(e("s" + std::to_string(i)), std::ios::binary) << bytes(100, 13 + i);
  start();
  DevtHold devt;
  // An ASSERT inside hold() leaves only hold(), so the failure has to be passed on here; otherwise
  // the test would count passes while the thread runs its own.
  ASSERT_NO_FATAL_FAILURE(devt.hold(root_));

  const uintptr_t forty = g_nextUser++;
  ASSERT_EQ(FileManager_copy("E:/forty.bin", "F:/forty.bin", 0, 0, 0, 0, 0, forty, copied), 0);
  int passes = 0;
  // The limit of 20 ends the loop when a copy never reports, so the pass count below fails instead
  // of the test hanging.
  while (!reported(forty) && passes < 20) {
    EXPECT_EQ(FileManager_procCopyTask(fm()), 1);
    ++passes;
    if (passes == 1) {
      EXPECT_EQ(fs::file_size(f("forty.bin.~cp")), 16384u) << "one pass moves 16 KB";
      EXPECT_FALSE(fs::exists(f("forty.bin"))) << "the destination appears whole";
      EXPECT_EQ(FileManager_isCopyDestination("F:/forty.bin"), 0) << "a single separator";
    }
  }
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(Reports::instance().waitFor(forty), 34);
  EXPECT_TRUE(sameFile(e("forty.bin"), f("forty.bin")));

  const uintptr_t exact = g_nextUser++;
  ASSERT_EQ(FileManager_copy("E:/exact.bin", "F:/exact.bin", 0, 0, 0, 0, 0, exact, copied), 0);
  // The size is a whole number of blocks, so the end is not marked by a short block. The one pass
  // must still notice it, give the file its final name and report.
  EXPECT_EQ(FileManager_procCopyTask(fm()), 1);
  EXPECT_TRUE(reported(exact)) << "8192 bytes in one pass";
  EXPECT_EQ(Reports::instance().waitFor(exact), 34);
  EXPECT_TRUE(sameFile(e("exact.bin"), f("exact.bin")));

  // A queue of four.
  std::vector<uintptr_t> users;
  for (int i = 0; i < 3; ++i) {
    users.push_back(g_nextUser++);
    const std::string from = "E:/s" + std::to_string(i), to = "F:/d" + std::to_string(i);
    ASSERT_EQ(FileManager_copy(from.c_str(), to.c_str(), 0, 0, 0, 0, 0, users.back(), copied), 0);
  }
  // Only three tasks wait at this point, so this refusal and the next come from the repeated path
  // and not from a full queue.
  EXPECT_EQ(FileManager_copy("E:/s0", "F:/other", 0, 0, 0, 0, 0, 1, copied), -1) << "the same source";
  // f:/D1 is the waiting F:/d1 in other letter case, and its source is not in the queue, so only
  // the destination can be the reason.
  EXPECT_EQ(FileManager_copy("E:/forty.bin", "f:/D1", 0, 0, 0, 0, 0, 1, copied), -1) << "the same destination";
  users.push_back(g_nextUser++);
  ASSERT_EQ(FileManager_copy("E:/forty.bin", "F:/d3", 0, 0, 0, 0, 0, users.back(), copied), 0);
  // Neither path is in use by a waiting task, which leaves the full queue as the only reason.
  EXPECT_EQ(FileManager_copy("E:/exact.bin", "F:/d4", 0, 0, 0, 0, 0, 1, copied), -1) << "a fifth";
  EXPECT_EQ(FinderTaskMgr_isBusy(DeviceManager_get()), 1);
  // A pass ends with the first 16 KB of the large file.
  EXPECT_EQ(FileManager_procCopyTask(fm()), 1);
  // The large file needs more than one pass, so its report cannot be there yet.
  EXPECT_FALSE(reported(users[3]));
  // From here the held thread finishes the queue; the test makes no further passes of its own and
  // only waits for the reports.
  devt.release();
  for (uintptr_t user : users) EXPECT_EQ(Reports::instance().waitFor(user), 34);
  EXPECT_TRUE(sameFile(e("forty.bin"), f("d3")));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(readAll(f("d" + std::to_string(i))), bytes(100, 13 + i));
}

// The porting layer's free size of every drive is 0: a single-file copy ends with
// 36 + 6 x overwrite + 12 x move and nothing is written or removed.
TEST_F(CopyTest, ADriveWithoutFreeSpaceTakesNoFile) {
  // Static because the replacement must be a plain function pointer and so cannot capture a local
  // variable.
  static int (*real)(int, void *) = nullptr;
  real = tavrix_porting_ops()->storage_ioctl;
  ASSERT_NE(real, nullptr);
  TAVRIX_PORTING_SET(storage_ioctl, +[](int op, void *arg) {
    const int result = real(op, arg);
    // Changes only a successful answer to this one request; other requests and failures pass
    // through as they are.
    if (op == TAVRIX_STORAGE_GET_DEV_INFO && result == 0) static_cast<StorageDevInfo *>(arg)->freeSize = 0;
    return result;
  });
  std::ofstream(e("x.bin")) << "x";
  std::ofstream(f("y.bin")) << "y";
  start();
  for (int overwrite : {0, 1})
    for (int move : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "overwrite " << overwrite << " move " << move);
      // The four results are 36, 48, 42 and 54. The destination exists, yet without overwrite the
      // status is 36 and not 33, so lack of space is what gets reported.
      EXPECT_EQ(copy("E:/x.bin", "F:/y.bin", 0, 0, overwrite, move, 0), 36 + 6 * overwrite + 12 * move);
      EXPECT_EQ(readAll(e("x.bin")), "x");
      EXPECT_EQ(readAll(f("y.bin")), "y");
    }
  // Put back because the table outlives this test and later ones in the process would see full
  // drives.
  TAVRIX_PORTING_SET(storage_ioctl, real);
}

// What a folder copy cannot take is passed over and counted: the rest is copied and the task
// ends with base 12. Links are never followed, nothing outside the drive is read, and a moved
// folder keeps what was not copied.
TEST_F(CopyTest, AFolderCopyPassesOverWhatItCannotTakeAndSaysSo) {
  // An array and not a literal, since mkdtemp writes the chosen name into it.
  char outsideDir[] = "/tmp/filecopy_outside_XXXXXX";
  ASSERT_NE(mkdtemp(outsideDir), nullptr);
  const fs::path outside = outsideDir;
  std::ofstream(outside / "secret.txt") << "secret";
  makeSource(e("A"));
  // One link leads to a folder and one to a file, both outside the drive, as either kind could
  // lead a copy out.
  fs::create_directory_symlink(outside, e("A/sub1/out"));
  fs::create_symlink(outside / "secret.txt", e("A/link.txt"));
  // A socket cannot be opened as a file, by any user (a mode-000 file would not stop root).
  const std::string socketPath = e("A/sub2/socket").string();
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address field is a short fixed array; a longer path would be cut and the socket made under
  // another name.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  start();

  EXPECT_EQ(copy("E:/A", "F:/B", 1, 1, 0, 0, 0), FILEMGR_FOLDER_CPY_ERR);
  // Exactly the two links and the socket are missing; their neighbours in the same folders were
  // copied.
  EXPECT_EQ(treeOf(f("B")), (std::set<std::string>{"a.txt", "exact.bin", "z.txt", "sub1", "sub1/b.bin", "sub1/deeper",
                                                    "sub1/deeper/c.bin", "sub2", "sub2/d.bin", "empty"}));
  EXPECT_TRUE(sameFile(e("A/sub1/b.bin"), f("B/sub1/b.bin")));

  // The same three entries are passed over again, and the move adds its 12 to the status.
  EXPECT_EQ(copy("E:/A", "F:/M", 1, 1, 0, 1, 0), FILEMGR_FOLDER_CPY_ERR + 12);
  // Compared with the earlier copy B, because the move has taken most of A away.
  EXPECT_TRUE(sameTree(f("B"), f("M")));
  // Folders that became empty are removed, among them sub1/deeper and empty, while sub1 and sub2
  // stay for what they still hold.
  EXPECT_EQ(treeOf(e("A")), (std::set<std::string>{"link.txt", "sub1", "sub1/out", "sub2", "sub2/socket"}))
      << "what was not copied stays with its folders";
  EXPECT_EQ(readAll(outside / "secret.txt"), "secret");
  close(sock);
  fs::remove_all(outside);
}

// Paths stop at 256 characters (what the storage layer maps), long before 256 levels: a tree 300 folders deep is copied as far
// as its paths reach, the rest is counted as passed over.
TEST_F(CopyTest, ATreeThreeHundredLevelsDeepIsCopiedAsFarAsPathsReach) {
  fs::path deep = e("deep");
  // Each level adds two characters, "/d", so the bottom lies some 600 characters down, far past
  // the limit.
  for (int i = 0; i < 300; ++i) deep /= "d";
  fs::create_directories(deep);
  std::ofstream(deep / "f") << "bottom";
  std::ofstream(e("deep/d/f")) << "top";
  start();
  EXPECT_EQ(copy("E:/deep", "F:/deep", 1, 1, 0, 0, 0), FILEMGR_FOLDER_CPY_ERR);
  EXPECT_EQ(readAll(f("deep/d/f")), "top");
  // Hides the callback of the same name for the rest of this test, so another direct
  // FileManager_copy with it belongs above this line.
  fs::path copied = f("deep");
  int levels = 0;
  while (fs::exists(copied / "d")) copied /= "d", ++levels;
  EXPECT_GT(levels, 100);
  // "E:/deep" has 7 characters: 7 + 2 x 124 = 255 still fits, while a 125th level would need 257.
  EXPECT_EQ(levels, 124) << "E:/deep and two characters a level: at most 256";
  EXPECT_EQ(fs::file_size(deep / "f"), 6u);
}


// Pages copy, search and stream on both drives while "DEVT" runs the passes and the steps and
// drive F goes (also run under ThreadSanitizer).
class FileWorkThreads : public TwoDisks {};

// Raised by the copier for each accepted copy and lowered by the callback. It is global because
// that callback captures nothing. A report can come before the copier has counted its copy, so the
// value may pass through -1.
std::atomic<int> g_pendingCopies{0};
// Indexed by the finder's id. Ids start at 1, hence one entry more than there are finders, with
// entry 0 unused.
std::atomic<int> g_finished[FINDER_MAX_FINDERS + 1];

TEST_F(FileWorkThreads, PagesCopySearchAndStreamWhileDevtWorksAndADriveGoes) {
  for (int i = 0; i < 4; ++i) {
    const fs::path folder = root_ / "E" / "src" / std::to_string(i);
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "a.txt") << bytes(30000, static_cast<unsigned>(i));
    std::ofstream(folder / "sub" / "b.mp3") << bytes(5000, 3);
  }
  fs::create_directories(root_ / "F" / "tree" / "x");
  std::ofstream(root_ / "F" / "tree" / "x" / "c.mp3") << "c";
  // Both come before start(), because the device manager takes its sub-managers from this table.
  FinderTaskMgr_registerParts(DeviceManager_parts());
  FileStreamMgr_registerParts(DeviceManager_parts());
  start();
  // stop ends all three loops, while pause and toF concern only the copier, so searching and
  // streaming go on while the drive is taken away.
  std::atomic<bool> stop{false}, pause{false}, toF{true};
  std::atomic<int> copies{0}, searches{0}, streams{0};
  auto copier = [&] {
    for (int n = 0; !stop; ++n) {
      while (pause && !stop) std::this_thread::sleep_for(2ms);
      const std::string from = "E:/src/" + std::to_string(n % 4);
      // Even numbers always go to E and odd ones to F while toF holds: n = 5 copies E:/src/1 to
      // F:/c/5. Each number has its own destination, so E:/c/0 is written only from E:/src/0, as
      // the last check needs.
      const std::string to = (n % 2 && toF ? "F:/c/" : "E:/c/") + std::to_string(n);
      if (FileManager_copy(from.c_str(), to.c_str(), 1, 1, 1, 0, 1, 0,
                           [](uintptr_t, int status, int) {
                             if (status < 4 || status > 57) ADD_FAILURE() << "status " << status;
                             --g_pendingCopies;
                           }) == 0)
        ++g_pendingCopies;
      // Counts attempts, including refused ones; g_pendingCopies counts only what was queued.
      ++copies;
      while (!stop && g_pendingCopies >= FILEMGR_COPY_SLOTS) std::this_thread::sleep_for(2ms);
    }
  };
  auto searcher = [&] {
    for (int n = 0; !stop; ++n) {
      const int id = FileManager_create_finder(n % 2 ? "F:/tree" : "E:/");
      // No finder was given out, as can happen for F once it has gone. n still advances, so the
      // next turn tries E.
      if (id <= 0) continue;
      // Cleared before the search starts, since an id can come back with the mark of an earlier
      // finder.
      g_finished[id] = 0;
      FindParams params{};
      std::snprintf(params.searchText, sizeof params.searchText, "mp3|txt");
      params.maxDepth = -1;
      params.findMode = n % 3;
      params.findScope = FINDER_SCOPE_BOTH;
      params.callback = [](uintptr_t, int event, int finderId) {
        if (event == FINDER_EVENT_FINISHED) g_finished[finderId] = 1;
      };
      FileManager_finder_doFind(id, &params);
      // At most 50 rounds of about 1 ms, so some finders are destroyed while their search is still
      // running.
      for (int round = 0; round < 50 && !g_finished[id]; ++round) {
        for (int batch = FileManager_finder_nextSubResult(id); batch; batch = FileManager_finder_nextSubResult(id)) {
          // A batch may yield no reader. One that was obtained is given back with the same id and
          // batch before the finder is destroyed.
          if (FinderResultReader *reader = FileManager_finder_obtainSubResultReader(id, batch, 0, nullptr, nullptr)) {
            for (const char *p = FileManager_reader_firstResult(reader); p; p = FileManager_reader_nextResult(reader)) {
            }
            FileManager_finder_giveBackSubResultReader(id, batch, 0, reader);
          }
        }
        std::this_thread::sleep_for(1ms);
      }
      FileManager_destroy_finder(id);  // finished or not
      ++searches;
    }
  };
  // Works on E only, so its files outlast the removal of F.
  auto streamer = [&] {
    tavrix_dir_create("E:/page");
    for (int n = 0; !stop; ++n) {
      int h = FileStream_open("E:/page/s.txt", "a+");
      if (h > 0) {
        FileStream_addEndLine(h, "line", 4);
        FileStream_close(h);
      }
      h = FileStream_open("E:/page/s.txt", "r");
      if (h > 0) {
        char line[16];
        FileStream_readLine(h, line, sizeof line);
        FileStream_close(h);
      }
      ++streams;
    }
  };
  std::thread a(copier), b(searcher), c(streamer);
  // EXPECT and not ASSERT while the threads run: leaving the test with unjoined threads would end
  // the whole process.
  EXPECT_TRUE(waitUntil([&] { return copies > 4 && searches > 4 && streams > 10; }));
  // Copies to F end before its folder goes (a copy would make it again); the other work goes on.
  pause = true;
  EXPECT_TRUE(waitUntil([] { return g_pendingCopies == 0; }));
  // Must come before pause is lifted, or an odd number could still queue a copy to F, and create
  // path would bring its folder back.
  toF = false;
  pause = false;
  std::error_code ec;
  fs::remove_all(root_ / "F", ec);
  EXPECT_FALSE(ec) << ec.message();
  // Waits until the file manager itself has dropped the drive, so the progress measured next is
  // made with one drive left.
  EXPECT_TRUE(waitUntil([] { return managerRequest(FILEMGR_IOCTL_GET_DRIVE_COUNT) == 1; }));
  // Later counts are compared with these, which shows that copying and searching went on after the
  // drive had gone and did not merely finish before.
  const int copiesThen = copies, searchesThen = searches;
  EXPECT_TRUE(waitUntil([&] { return copies > copiesThen + 4 && searches > searchesThen + 4; }))
      << "copies " << copies << " searches " << searches << " streams " << streams << " pending " << g_pendingCopies;
  stop = true;
  a.join();
  b.join();
  c.join();
  // The copier has been joined, so nothing new is queued and the count can only fall to 0; a lost
  // report would leave it above.
  EXPECT_TRUE(waitUntil([] { return g_pendingCopies == 0; })) << "every queued copy reports";
  EXPECT_TRUE(waitUntil([] { return FinderTaskMgr_isBusy(DeviceManager_get()) == 0; }));
  EXPECT_TRUE(sameTree(root_ / "E" / "src" / "0", root_ / "E" / "c" / "0"));
}

}  // namespace
