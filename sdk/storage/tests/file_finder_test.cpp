// The file finder over drive E of the simulator (file_test_env.h), stepped by "DEVT": results and
// batches of a generated tree checked against a python3 walk of the same folders.
#include "file_finder.h"
#include "file_manager.h"
#include "file_test_env.h"
#include "sdk_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

using namespace filetest;

namespace {

// Events by finder id, in order, and the threads they came on.
struct FinderEvents {
  // Guards both containers below, because callbacks arrive on another thread while the test body
  // reads. Reading them directly, without waitFinished or clear, needs this lock too.
  std::mutex lock;
  std::condition_variable changed;
  // A finder id can come back after its finder is destroyed, so events of an earlier search would
  // mix with new ones. Tests therefore call clear() before they search again.
  std::map<int, std::vector<int>> events;
  std::set<std::thread::id> threads;
  static FinderEvents &instance() {
    static FinderEvents e;
    return e;
  }
  // startSearch sets the user data to ten times the id, so finder 3 must come back with 30. A
  // mismatch is noted as a non-fatal failure and the event is still stored, so a waiting test
  // wakes up.
  static void callback(uintptr_t user, int event, int id) {
    FinderEvents &e = instance();
    std::lock_guard<std::mutex> guard(e.lock);
    if (user != static_cast<uintptr_t>(id) * 10) ADD_FAILURE() << "user data " << user << " for finder " << id;
    e.events[id].push_back(event);
    e.threads.insert(std::this_thread::get_id());
    e.changed.notify_all();
  }
  // Blocks until the newest event of this finder is FINISHED, for 120 seconds at most. A timeout
  // is not reported here: the caller gets the events so far, possibly none, and has to check them.
  std::vector<int> waitFinished(int id) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, 120s, [&] {
      // Indexing the map creates an empty entry for an id without events, so waiting alone already
      // makes the id a key.
      const auto &v = events[id];
      return !v.empty() && v.back() == FINDER_EVENT_FINISHED;
    });
    // The list is copied while the lock is still held, so a late callback cannot change what the
    // caller looks at.
    return events[id];
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock);
    events.clear();
    threads.clear();
  }
};

struct Found {
  std::vector<std::string> files, folders;  // in batch order
  // The prefix keeps files and folders apart in one map, so the batch of "f:E:/music/a.wma" can be
  // compared with that of "d:E:/music".
  std::map<std::string, int> batchOf;       // "f:" or "d:" + path -> batch number
  int batches = 0;
};

// Starts a search whose events go to FinderEvents and returns the answer of doFind, 0 for accepted
// and -1 for refused. A text longer than the field is cut by snprintf rather than overflowing it.
int startSearch(int id, const char *text, int mode, int scope, int depth) {
  FindParams params{};
  std::snprintf(params.searchText, sizeof params.searchText, "%s", text);
  params.maxDepth = depth;
  params.findMode = mode;
  params.findScope = scope;
  params.userData = static_cast<uintptr_t>(id) * 10;
  params.callback = FinderEvents::callback;
  return FileManager_finder_doFind(id, &params);
}

// Borrows the reader of one batch and kind, copies its strings and gives it back. A batch without
// results of that kind has no reader, which simply yields an empty list.
std::vector<std::string> readAllOf(int id, int batch, int kind) {
  std::vector<std::string> out;
  FinderResultReader *reader = FileManager_finder_obtainSubResultReader(id, batch, kind, nullptr, nullptr);
  if (!reader) return out;
  for (const char *p = FileManager_reader_firstResult(reader); p; p = FileManager_reader_nextResult(reader))
    out.push_back(p);
  // The strings were copied before this point, since a returned reader yields nothing more.
  // Without the return, the next borrower of the same batch and kind would get null.
  FileManager_finder_giveBackSubResultReader(id, batch, kind, reader);
  return out;
}

// Takes batches until the finder answers 0. Call it after waitFinished, because a 0 during a
// running search would not mean the end. It uses the batches up, so a second call for the same
// search finds none.
Found collect(int id) {
  Found found;
  for (int batch = FileManager_finder_nextSubResult(id); batch; batch = FileManager_finder_nextSubResult(id)) {
    // found.batches still holds the previous number here, 0 at first, so the batches must come as
    // 1, 2, 3 without a gap.
    EXPECT_EQ(batch, found.batches + 1) << "batches are handed out once, in order";
    found.batches = batch;
    for (const std::string &p : readAllOf(id, batch, FINDER_KIND_FILES)) {
      found.files.push_back(p);
      found.batchOf["f:" + p] = batch;
    }
    for (const std::string &p : readAllOf(id, batch, FINDER_KIND_FOLDERS)) {
      found.folders.push_back(p);
      found.batchOf["d:" + p] = batch;
    }
  }
  return found;
}

// The finder and the python walk need not list a folder in the same order, so results are compared
// after sorting. Duplicates survive the sort and still count as a difference.
std::vector<std::string> sortedCopy(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The same search as a python3 walk of the host folders: "files" and "folders" lines.
const char kWalk[] = R"PY(
import os, sys
host, box, text, mode, scope, depth = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
keys = [k.lower() for k in text.split('|') if k]
if depth < -1: depth = -1
def match(t): return any(k in t.lower() for k in keys)
files, folders = [], []
queue = [(box, host, 0)]
while queue:
    b, h, d = queue.pop(0)
    if mode != 2 and len(b) > 200: continue
    reported = False
    for name in sorted(os.listdir(h)):
        full, hp = b + '/' + name, os.path.join(h, name)
        isdir = os.path.isdir(hp)
        if mode != 2 and name == 'System Volume Information': continue
        if mode == 2:
            m = '.' in name and match(name.rsplit('.', 1)[1][:31])
            if m and not reported and scope in (1, 2):
                folders.append(b); reported = True
        else:
            m = match(name.rsplit('.', 1)[0] if '.' in name else name) and len(full) <= 255
        if m:
            if isdir and scope in (1, 2): folders.append(full)
            if not isdir and scope in (0, 2): files.append(full)
        if isdir and not os.path.islink(hp) and (depth == -1 or d < depth): queue.append((full, hp, d + 1))
for f in files: print('f ' + f)
for f in folders: print('d ' + f)
)PY";

class FinderTest : public FileManagerTest {
 protected:
  // FinderEvents is one static object for the whole process, so events left by an earlier test are
  // dropped before this one begins.
  void SetUp() override {
    FileManagerTest::SetUp();
    FinderEvents::instance().clear();
  }
  // The pinyin test registers "ime" for the process. Unregistering it here also covers a test that
  // stopped early at an ASSERT, and keeps the module out of the next one.
  void TearDown() override {
    sdk_unregisterModule("ime");
    FileManagerTest::TearDown();
  }
  // Host path of something on drive E: e("music") is the folder that the finder knows as
  // "E:/music".
  fs::path e(const std::string &p) const { return root_ / "E" / p; }
  // The finder's parts go into the device manager's table before start(), so that they are there
  // when the device comes up.
  void startWithFinder() {
    FinderTaskMgr_registerParts(DeviceManager_parts());
    start();
  }
  // The python walk's answer for a search below E:/<folder>.
  std::pair<std::vector<std::string>, std::vector<std::string>> walk(const std::string &folder, const std::string &text,
                                                                     int mode, int scope, int depth) {
    // The script lies beside the drive folders, not inside E, so no search can find it.
    const fs::path script = root_ / "walk.py";
    // The temporary stream closes at the end of this statement, so the script is completely
    // written before python opens it.
    std::ofstream(script) << kWalk;
    // The single quotes keep the shell from reading the bar in "mp3|wma" as a pipe. None of the
    // arguments may contain a single quote itself.
    const std::string command = std::string(STORAGE_PYTHON) + " '" + script.string() + "' '" +
                                (root_ / "E" / folder).string() + "' 'E:/" + folder + "' '" + text + "' " +
                                std::to_string(mode) + " " + std::to_string(scope) + " " + std::to_string(depth);
    std::pair<std::vector<std::string>, std::vector<std::string>> out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char line[1024];
    // Each line is a kind letter, a blank and the path: "f E:/music/a.wma" adds "E:/music/a.wma"
    // to out.first, and a "d" line goes to out.second.
    while (std::fgets(line, sizeof line, pipe)) {
      std::string text = line;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      (text[0] == 'f' ? out.first : out.second).push_back(text.substr(2));
    }
    // A script that fails prints little or nothing, which could pass for a search without results.
    // Its exit status tells the two apart.
    EXPECT_EQ(pclose(pipe), 0);
    return out;
  }
  // A tree of 40 folders over four levels with names of several kinds.
  void makeMusicTree() {
    // The names cover the edges of matching: "b.mp3x" holds the keyword as part of a longer
    // extension, "mp3" has no extension at all, "wma.doc" has the keyword before the dot, and
    // "e.tar.gz" counts from its last dot.
    const char *names[] = {"Song.MP3", "a.wma",  "notes.txt", "note",   "b.mp3x", "mp3",     "c.ogg",
                           "wma.doc",  "x.Wma2", "Track.mp3", "readme", "d.MP3",  "e.tar.gz"};
    // Runs on across the folders, so each takes the next three of the 13 names and neighbouring
    // folders hold different sets. E:/music itself gets Song.MP3, a.wma and notes.txt.
    int n = 0;
    std::vector<fs::path> folders = {e("music")};
    // Each round gives three sub-folders to every folder made so far, not just to the newest ones,
    // so the list grows from 1 to 4, 16 and 64 folders. The deepest are three levels below music.
    for (int level = 0; level < 3; ++level) {
      // New folders are gathered apart, because growing the list while the loop runs over it would
      // invalidate its iterators.
      std::vector<fs::path> next;
      for (const fs::path &folder : folders)
        for (int i = 0; i < 3; ++i) next.push_back(folder / ("dir" + std::to_string(level) + std::to_string(i)));
      folders.insert(folders.end(), next.begin(), next.end());
    }
    for (const fs::path &folder : folders) {
      fs::create_directories(folder);
      for (int i = 0; i < 3; ++i) std::ofstream(folder / names[n++ % 13]) << "x";
    }
    // This folder is passed over by name searches but visited by extension searches, so hidden.mp3
    // belongs to the expected files of the latter.
    fs::create_directories(e("music/System Volume Information"));
    std::ofstream(e("music/System Volume Information/hidden.mp3")) << "x";
    // A folder can match by extension as well. It stays empty, so it is not reported a second time
    // as the parent of a match.
    fs::create_directories(e("music/folder.mp3"));
    // A search for "txt" by name finds this folder but not notes.txt, whose name ends at the dot
    // for that mode. An extension search ignores it, as it has no dot.
    fs::create_directories(e("music/txt"));
  }
};

TEST_F(FinderTest, SearchesMatchThePythonWalkOfTheSameTree) {
  makeMusicTree();
  startWithFinder();
  // Odd values stand for normal ones: depth -5 means unlimited like -1, scope 7 means both kinds,
  // and empty keywords between bars are dropped. Depth 0 looks into the start folder alone, depth
  // 1 also into its direct sub-folders.
  const struct {
    const char *text;
    int mode, scope, depth;
  } cases[] = {
      {"mp3|wma", FINDER_MODE_EXTENSION, FINDER_SCOPE_BOTH, -1},
      {"MP3", FINDER_MODE_EXTENSION, FINDER_SCOPE_FILES, -1},
      {"wma", FINDER_MODE_EXTENSION, FINDER_SCOPE_FOLDERS, -5},
      {"txt", FINDER_MODE_NAME, FINDER_SCOPE_BOTH, -1},
      {"note", FINDER_MODE_NAME, FINDER_SCOPE_FILES, -1},
      {"||song|||TRACK|", FINDER_MODE_NAME, 7, 1},
      {"mp3", FINDER_MODE_NAME, FINDER_SCOPE_FOLDERS, 0},
      {"dir1", FINDER_MODE_NAME, FINDER_SCOPE_FOLDERS, 2},
      {"o", FINDER_MODE_NAME, FINDER_SCOPE_BOTH, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " mode " << c.mode << " scope " << c.scope << " depth " << c.depth);
    FinderEvents::instance().clear();
    const int id = FileManager_create_finder("E:/music");
    ASSERT_GT(id, 0);
    ASSERT_EQ(startSearch(id, c.text, c.mode, c.scope, c.depth), 0);
    const std::vector<int> events = FinderEvents::instance().waitFinished(id);
    // Empty after a timeout. Stopping here avoids collecting from a search that may still be
    // running.
    ASSERT_FALSE(events.empty());
    const Found found = collect(id);
    // The script knows the scopes 0 to 2 and nothing above, so the 7 is turned into 2 for it,
    // which is how the finder is expected to treat it.
    const auto expected = walk("music", c.text, c.mode, c.scope > 2 ? 2 : c.scope, c.depth);
    EXPECT_EQ(sortedCopy(found.files), sortedCopy(expected.first));
    EXPECT_EQ(sortedCopy(found.folders), sortedCopy(expected.second));
    // A search with three batches must have sent four events. An extra or missing notification
    // shows up here even if the paths are all right.
    EXPECT_EQ(events.size(), static_cast<size_t>(found.batches) + 1) << "event 1 per batch, then 2";
    EXPECT_EQ(std::count(events.begin(), events.end(), FINDER_EVENT_FINISHED), 1);
    EXPECT_EQ(FileManager_finder_nextSubResult(id), 0);
    // Extension mode: a folder is reported once, no later than its first file.
    if (c.mode == FINDER_MODE_EXTENSION && c.scope == FINDER_SCOPE_BOTH) {
      EXPECT_EQ(std::set<std::string>(found.folders.begin(), found.folders.end()).size(), found.folders.size());
      for (const std::string &file : found.files) {
        const std::string folder = file.substr(0, file.rfind('/'));
        // Has to stop the test when the folder is missing, because at() in the next line would
        // throw.
        ASSERT_TRUE(found.batchOf.count("d:" + folder)) << file;
        // Folder and file may share a batch, but a reader that goes batch by batch never meets a
        // file before its folder.
        EXPECT_LE(found.batchOf.at("d:" + folder), found.batchOf.at("f:" + file)) << file;
      }
      EXPECT_TRUE(std::count(found.files.begin(), found.files.end(), "E:/music/Song.MP3")) << "case ignored";
    }
    FileManager_destroy_finder(id);
  }
  // clear() empties the thread set as well, so it holds the threads of the last case.
  std::lock_guard<std::mutex> guard(FinderEvents::instance().lock);
  EXPECT_EQ(FinderEvents::instance().threads.count(std::this_thread::get_id()), 0u) << "callbacks run on DEVT";
}

// The input method's pinyin: each GB2312 character of the fixture gives its syllable and a blank
// (codes checked with iconv: 北 B1B1, 京 BEA9, 话 BBB0, 标 B1EA, 题 CCE2).
int spacedPinyin(const void *text, char *out, int length) {
  static const PinyinRow kTable[] = {
      {"\xB1\xB1", "bei"}, {"\xBE\xA9", "jing"}, {"\xBB\xB0", "hua"}, {"\xB1\xEA", "biao"}, {"\xCC\xE2", "ti"}};
  return pinyinFromTable(kTable, " ", text, out, length);
}

TEST_F(FinderTest, InitialsOfPinyinFindUtf8Names) {
  // 北京话 (b j h), 标题 (b t), and an ASCII name whose letters, not initials, hold "bj".
  const std::string beijinghua = "\xE5\x8C\x97\xE4\xBA\xAC\xE8\xAF\x9D.txt", biaoti = "\xE6\xA0\x87\xE9\xA2\x98.mp3";
  fs::create_directories(e("names/sub"));
  std::ofstream(e("names/" + beijinghua)) << "x";
  fs::create_directories(e("names/sub"));
  std::ofstream(e("names/sub/" + biaoti)) << "x";
  // Found by "b", its first letter, but neither by "bj" nor by "jo", which are letters inside one
  // word.
  std::ofstream(e("names/bjork.mp3")) << "x";
  startWithFinder();

  // Without the input method nothing has initials.
  int id = FileManager_create_finder("E:/names");
  ASSERT_EQ(startSearch(id, "bj", FINDER_MODE_INITIALS, FINDER_SCOPE_BOTH, -1), 0);
  // Not even bjork.mp3 is found: with no "ime" module the mode matches nothing, yet the search
  // still ends normally.
  EXPECT_EQ(FinderEvents::instance().waitFinished(id), std::vector<int>{FINDER_EVENT_FINISHED});
  FileManager_destroy_finder(id);

  // The pinyin call sits in slot 2 of the module's table; the other two slots stay null.
  static void *ime[3] = {nullptr, nullptr, reinterpret_cast<void *>(spacedPinyin)};
  SdkModule record{};
  record.table = ime;
  ASSERT_EQ(sdk_registerModule("ime", &record), 1);
  // Keywords match any run of the initials and ignore case: "JH" is found inside b-j-h. With
  // "bt|bjh" one matching keyword is enough.
  const struct {
    const char *keyword;
    std::vector<std::string> files;
  } cases[] = {
      {"bj", {"E:/names/" + beijinghua}},
      {"JH", {"E:/names/" + beijinghua}},
      {"bt|bjh", {"E:/names/" + beijinghua, "E:/names/sub/" + biaoti}},
      {"b", {"E:/names/" + beijinghua, "E:/names/bjork.mp3", "E:/names/sub/" + biaoti}},
      {"jo", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keyword);
    FinderEvents::instance().clear();
    id = FileManager_create_finder("E:/names");
    ASSERT_EQ(startSearch(id, c.keyword, FINDER_MODE_INITIALS, FINDER_SCOPE_FILES, -1), 0);
    FinderEvents::instance().waitFinished(id);
    EXPECT_EQ(sortedCopy(collect(id).files), sortedCopy(c.files));
    FileManager_destroy_finder(id);
  }
}

// The sum makes both arguments visible in one number, so the 1 expected below also requires the
// third argument to be 0.
void readerGone(void *owner, int event, int unused) { static_cast<std::vector<int> *>(owner)->push_back(event + unused); }

TEST_F(FinderTest, IdsReadersAndBadRequests) {
  fs::create_directories(e("f"));
  for (int i = 0; i < 5; ++i) std::ofstream(e("f/a" + std::to_string(i) + ".txt")) << "x";
  startWithFinder();
  int ids[5];
  for (int &id : ids) id = FileManager_create_finder("E:/f");
  EXPECT_EQ((std::vector<int>(ids, ids + 5)), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(FileManager_create_finder("E:/f"), 0) << "a sixth";
  FileManager_destroy_finder(2);
  FileManager_destroy_finder(4);
  const int again[2] = {FileManager_create_finder("E:/f"), FileManager_create_finder("E:/f")};
  // The two new ids may come in either order, so a set is compared: five different values mean
  // that neither repeats the other or a live id.
  EXPECT_EQ(std::set<int>({again[0], again[1], 1, 3, 5}).size(), 5u) << "ids stay distinct";
  // Each id still reaches its own finder: searching 5 reports to 5 only.
  ASSERT_EQ(startSearch(5, "a", FINDER_MODE_NAME, FINDER_SCOPE_FILES, -1), 0);
  FinderEvents::instance().waitFinished(5);
  {
    std::lock_guard<std::mutex> guard(FinderEvents::instance().lock);
    // waitFinished(5) created the key 5 itself, so a second key would mean that another finder had
    // reported.
    EXPECT_EQ(FinderEvents::instance().events.size(), 1u);
  }
  const int batch = FileManager_finder_nextSubResult(5);
  ASSERT_EQ(batch, 1) << "five files in one step";

  // One borrower per batch and kind.
  std::vector<int> told;
  FinderResultReader *reader = FileManager_finder_obtainSubResultReader(5, batch, FINDER_KIND_FILES, readerGone, &told);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(FileManager_finder_obtainSubResultReader(5, batch, FINDER_KIND_FILES, readerGone, &told), nullptr);
  EXPECT_EQ(FileManager_finder_obtainSubResultReader(5, batch, FINDER_KIND_FOLDERS, nullptr, nullptr), nullptr)
      << "no folders in scope 0";
  for (int kind : {-1, 2}) EXPECT_EQ(FileManager_finder_obtainSubResultReader(5, batch, kind, nullptr, nullptr), nullptr);
  // Batch 1 is the one that exists, so its neighbours 0 and 2 must be refused as well as -1.
  for (int b : {0, 2, -1}) EXPECT_EQ(FileManager_finder_obtainSubResultReader(5, b, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(FileManager_finder_obtainSubResultReader(6, batch, 0, nullptr, nullptr), nullptr);
  int count = 0;
  for (const char *p = FileManager_reader_firstResult(reader); p; p = FileManager_reader_nextResult(reader)) ++count;
  EXPECT_EQ(count, 5);
  EXPECT_EQ(FileManager_reader_nextResult(reader), nullptr) << "after the last";
  // The loop above ran to the end, so a non-null answer shows that the reader can be walked again
  // without borrowing it anew.
  EXPECT_STRNE(FileManager_reader_firstResult(reader), nullptr) << "first rewinds";
  FileManager_finder_giveBackSubResultReader(5, batch, FINDER_KIND_FILES, reader);
  EXPECT_EQ(FileManager_reader_firstResult(reader), nullptr) << "given back";
  reader = FileManager_finder_obtainSubResultReader(5, batch, FINDER_KIND_FILES, readerGone, &told);
  ASSERT_NE(reader, nullptr) << "free again";
  // Destroying the finder tells the borrower before its results go.
  FileManager_destroy_finder(5);
  // Exactly one call, although the callback was given for two loans: the first had ended with
  // giveBack, which tells nobody.
  EXPECT_EQ(told, std::vector<int>{1});
  EXPECT_EQ(FileManager_finder_nextSubResult(5), 0);

  // Bad requests.
  FindParams params{};
  // A valid callback leaves the destroyed id as the sole reason for the refusal. It is then set to
  // null to test the opposite on finder 1, which is alive.
  params.callback = FinderEvents::callback;
  EXPECT_EQ(FileManager_finder_doFind(5, &params), -1) << "destroyed";
  EXPECT_EQ(FileManager_finder_doFind(1, nullptr), -1);
  params.callback = nullptr;
  EXPECT_EQ(FileManager_finder_doFind(1, &params), -1);
  for (int mode : {-1, 3}) EXPECT_EQ(startSearch(1, "a", mode, 0, -1), -1) << mode;
  for (int id : {0, 6, -3}) EXPECT_EQ(startSearch(id, "a", 0, 0, -1), -1) << id;
  EXPECT_EQ(FileManager_create_finder(nullptr), 0);
  EXPECT_EQ(FileManager_create_finder(""), 0);
  FileManager_destroy_finder(9);
  EXPECT_EQ(FileManager_finder_release(3), 0);
  EXPECT_EQ(FileManager_reader_firstResult(nullptr), nullptr);
  EXPECT_EQ(FileManager_reader_nextResult(nullptr), nullptr);
  FileManager_finder_giveBackSubResultReader(1, 1, 0, nullptr);

  // Keywords that are empty or only separators match nothing: the walk still finishes.
  for (const char *text : {"", "|||"}) {
    // The same finder searches twice here, so the FINISHED event of the first round has to go, or
    // the second wait would return at once.
    FinderEvents::instance().clear();
    ASSERT_EQ(startSearch(1, text, FINDER_MODE_NAME, FINDER_SCOPE_BOTH, -1), 0);
    EXPECT_EQ(FinderEvents::instance().waitFinished(1), std::vector<int>{FINDER_EVENT_FINISHED}) << text;
  }
  // A start folder that does not open, or leaves its drive: finished, nothing found.
  for (const char *start : {"E:/none", "E:/../..", "Q:/x"}) {
    FinderEvents::instance().clear();
    // Up to four of the five finders are still alive at this point, so each round destroys its own
    // before the next one asks for an id.
    const int id = FileManager_create_finder(start);
    ASSERT_GT(id, 0);
    ASSERT_EQ(startSearch(id, "a", FINDER_MODE_NAME, FINDER_SCOPE_BOTH, -1), 0);
    EXPECT_EQ(FinderEvents::instance().waitFinished(id), std::vector<int>{FINDER_EVENT_FINISHED}) << start;
    FileManager_destroy_finder(id);
  }
  EXPECT_TRUE(waitUntil([] { return FinderTaskMgr_isBusy(DeviceManager_get()) == 0; })) << "the ticks stop";
}

}  // namespace
