// Searches below a folder object with the file manager's real finder on "DEVT": the batches and
// their results against the test's own walk of the tree, the two slots, and folder objects
// collected by the engine while their search is on its way.
#include "devicemgr_test_env.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

namespace {

using devmgrtest::DeviceManagerPage;
using devmgrtest::Events;
namespace fs = std::filesystem;

class FolderSearch : public DeviceManagerPage {
 protected:
  void SetUp() override {
    DeviceManagerPage::SetUp();
    // 300 files in nested folders, a third of them with an extension holding "mp3" in some case.
    const char *extensions[] = {"mp3", "txt", "Mp3", "jpg", "mp30", "wav"};
    for (int i = 0; i < 300; ++i)
      write("E/tree/d" + std::to_string(i % 5) + "/s" + std::to_string(i % 3) + "/f" + std::to_string(i) + "." +
                extensions[i % 6],
            "x");
    write("E/tree/System Volume Information/f1hidden.mp3", "x");
    // A path of 259 bytes: the storage layer takes it, the finder drops it.
    write("E/tree/" + std::string(150, 'L') + "/f1" + std::string(94, 'n') + ".mp3", "x");
  }
  // The files a search by name for "f1" must find, as full paths on the drive: those whose
  // name before its last '.' holds the keyword, in any folder but "System Volume Information",
  // with paths of 255 bytes at most.
  std::set<std::string> expected() {
    std::set<std::string> out;
    const fs::path base = root_ / "E";
    for (auto it = fs::recursive_directory_iterator(base / "tree"); it != fs::recursive_directory_iterator(); ++it) {
      const std::string relative = it->path().lexically_relative(base).generic_string();
      if (relative.find("System Volume Information") != std::string::npos || !it->is_regular_file()) continue;
      const std::string path = "E:/" + relative;
      if (it->path().stem().string().find("f1") != std::string::npos && path.size() <= 255) out.insert(path);
    }
    return out;
  }
  // Every file of every batch not taken yet, through the finder's result readers.
  std::set<std::string> takeBatches(const std::string &folder, int id) {
    std::set<std::string> found;
    for (int batch; (batch = std::stoi(run(folder + ".getSearchedResultID(" + std::to_string(id) + ")"))) != 0;) {
      FinderResultReader *reader = FileManager_finder_obtainSubResultReader(id, batch, FINDER_KIND_FILES, nullptr, nullptr);
      if (!reader) continue;
      for (const char *path = FileManager_reader_firstResult(reader); path; path = FileManager_reader_nextResult(reader))
        found.insert(path);
      FileManager_finder_giveBackSubResultReader(id, batch, FINDER_KIND_FILES, reader);
    }
    return found;
  }
  static bool ended(int id) {
    for (const auto &e : Events::fileEvents())
      if (e == std::make_pair(6105, id)) return true;
    return false;
  }
};

TEST_F(FolderSearch, BatchesAnnouncedByEventsHoldExactlyTheMatchingFiles) {
  const int id = std::stoi(run("var t = FileSystemObject.getFolder('E:/tree'); var id = t.search('f1', 'name', 'files', -1); id"));
  ASSERT_GT(id, 0);
  ASSERT_TRUE(devmgrtest::waitUntil([&] { return ended(id); }));
  size_t batches = 0, ends = 0;
  for (const auto &e : Events::fileEvents()) {
    batches += e == std::make_pair(6104, id);
    ends += e == std::make_pair(6105, id);
  }
  EXPECT_GE(batches, 1u);
  EXPECT_EQ(ends, 1u);
  EXPECT_EQ(logCount("UVO_FILE_SEARCH_END"), 1u);
  // A search-result list holds its batch's reader until the finder asks for it back: the
  // test reads the batches before making lists of them.
  const std::set<std::string> found = takeBatches("t", id);
  EXPECT_EQ(found, expected());
  EXPECT_EQ(found.size(), 111u);  // f1, f10 to f19, f100 to f199
  EXPECT_EQ(run("typeof t.getSearchedFiles(id, 1) + ',' + typeof t.getSearchedFolders(id, 1)"), "object,object");
  expectAll({
      {"[typeof t.getSearchedFiles(id, 0), typeof t.getSearchedFiles(id + 1, 1), typeof t.getSearchedFiles(id),"
       " typeof FileSystemObject.getFolder('E:/tree/d0').getSearchedFiles(id, 1)].join()",
       "undefined,undefined,undefined,undefined"},
      {"[t.stopSearch(id + 7), t.clearSearch(id + 7), t.clearSearch(0), t.getSearchedResultID(id + 7)].join()",
       "false,false,false,0"},
      {"t.clearSearch(id) + ',' + t.getSearchedResultID(id) + ',' + t.clearSearch(id)", "true,0,false"},
      // Arguments a search does not take.
      {"[t.search('mp3', 'suffix', 'files'), t.search('mp3', 'suffix', 'files', -1, 1), t.search(3, 'suffix', 'files', 1),"
       " t.search('mp3', 'suffix', 'files', '1')].join()",
       "0,0,0,0"},
  });
  // A keyword far longer than the finder takes is read as its first 255 bytes.
  const int longId = std::stoi(run("var k = t.search(new Array(10001).join('q'), 'name', 'all', 2); k"));
  EXPECT_GT(longId, 0);
  ASSERT_TRUE(devmgrtest::waitUntil([&] { return ended(longId); }));
  EXPECT_TRUE(takeBatches("t", longId).empty());
}

TEST_F(FolderSearch, TwoSlotsTheSameSearchOnceAndAStoppedSearchStartsAgain) {
  run("var t = FileSystemObject.getFolder('E:/tree');");
  // The device manager's thread is kept inside the first batch's event: the searches stay running.
  Events::hold(6104);
  const int a = std::stoi(run("var a = t.search('f1', 'name', 'files', -1); a"));
  ASSERT_GT(a, 0);
  ASSERT_TRUE(Events::waitForHeld());
  expectAll({
      {"t.search('F1', 'name', 'files', -1)", "0"},  // the same search, keyword in any case
      {"var b = t.search('txt', 'suffix', 'files', -1); b > 0 && b !== a", "true"},
      {"t.search('jpg', 'suffix', 'files', -1)", "0"},  // both slots are running
      {"t.stopSearch(a)", "true"},
      {"var again = t.search('f1', 'name', 'files', -1); again > 0", "true"},
  });
  Events::release();
  const int b = std::stoi(run("b")), again = std::stoi(run("again"));
  ASSERT_TRUE(devmgrtest::waitUntil([&] { return ended(b) && ended(again); }));
  EXPECT_EQ(takeBatches("t", again), expected());
  EXPECT_EQ(run("t.search('jpg', 'suffix', 'files', -1) > 0"), "true") << "an ended slot is taken again";
}

extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

// Folder objects collected while the device manager's thread is inside their search's batch
// event: the finalizer drops the search's key and destroys its finder, so the notifications
// still on their way only log, and every round gets a finder again (five exist at most).
TEST_F(FolderSearch, CollectingAFolderMidSearchStopsItsFinders) {
  const size_t before = logCount("of a search that was released");
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    Events::clear();
    Events::hold(6104);
    const int id = std::stoi(run("var keep = FileSystemObject.getFolder('E:/tree'); keep.search('mp3', 'suffix', 'files', -1)"));
    ASSERT_GT(id, 0);
    ASSERT_TRUE(Events::waitForHeld());
    run("keep = null");
    for (int i = 0; i < 3; ++i) JSSynchronousGarbageCollectForDebugging(page_);
    Events::release();
  }
  EXPECT_GT(logCount("of a search that was released"), before);
}

}  // namespace
