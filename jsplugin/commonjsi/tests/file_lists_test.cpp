// File and folder lists over the simulator's disk: the walk with its filter, the count that
// restarts the walk, sorted walks by the times the test sets, search-result lists against the
// finder's own batches, and a drive pulled in the middle of a walk.
#include "devicemgr_test_env.h"

#include "ime_api.h"

#include <sys/stat.h>

#include <fcntl.h>

#include <set>
#include <string>
#include <vector>

namespace {

using devmgrtest::DeviceManagerPage;
using devmgrtest::Events;
namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

class FileLists : public DeviceManagerPage {
 protected:
  void SetUp() override {
    DeviceManagerPage::SetUp();
    write("E/m/a.mp3", "1");
    write("E/m/b.WAV", "22");
    write("E/m/c.txt", "333");
    write("E/m/xmp3", "no dot");
    write("E/m/d.mp3/inner.txt", "a folder named like a file");
    write("E/m/e/one.txt", "x");
  }
  // Walks the list named `list` from where it stands to its end.
  Paths walk(const std::string &list, const char *getter = "getFile") {
    return pathsOf("(function(l){var out=[]; for (var i = 0; !l.atEnd() && i < 100; ++i) { out.push(l." +
                   std::string(getter) + "()); l.moveNext(); } return out;})(" + list + ")");
  }
  static Paths sorted(Paths v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(FileLists, AFilteredWalkItsLengthAndTheEnd) {
  run("var m = FileSystemObject.getFolder('E:/m'); var l = m.getSubFiles('mp3|wav');");
  EXPECT_EQ(sorted(walk("l")), (Paths{"E:/m/a.mp3", "E:/m/b.WAV"}));
  // At the end: nothing current, and the list stays there until moveFirst.
  EXPECT_EQ(run("[l.atEnd(), typeof l.getFile(), l.moveNext(), l.atEnd()].join()"), "true,undefined,true,true");
  EXPECT_EQ(run("l.moveFirst() + ',' + l.atEnd()"), "true,false");
  // length mid-walk counts the whole folder and puts the cursor back on the first file.
  const std::string first = walk("m.getSubFiles('mp3|wav')").at(0);
  run("l.moveFirst(); l.moveNext();");
  EXPECT_EQ(run("l.length"), "2");
  EXPECT_EQ(pathsOf("[l.getFile()]"), Paths{first});
  EXPECT_EQ(run("l.length + ',' + l.length"), "2,2");
  // No filter passes every file; "all" is no filter; a filter matches whole extensions only.
  EXPECT_EQ(sorted(walk("m.getSubFiles()")), (Paths{"E:/m/a.mp3", "E:/m/b.WAV", "E:/m/c.txt", "E:/m/xmp3"}));
  EXPECT_EQ(run("m.getSubFiles('all').length + ',' + m.getSubFiles('p3').length + ',' + m.getSubFiles('TXT|').length"),
            "4,0,1");
  // Folder lists: no "." or "..", folders only, null at the end.
  run("var f = m.getSubFolders();");
  EXPECT_EQ(sorted(walk("f", "getFolder")), (Paths{"E:/m/d.mp3", "E:/m/e"}));
  EXPECT_EQ(run("[f.getFolder(), f.atEnd(), typeof f.length, f.sortType].join()"), ",true,undefined,none");
  // A list of a folder that does not open is at its end.
  EXPECT_EQ(run("var g = FileSystemObject.getFolder('E:/m/e'); fs = g.getSubFolders(); fs.atEnd() + ',' + fs.getFolder()"),
            "true,null");
}

TEST_F(FileLists, SortedWalksFollowTheSorterAndAnUnknownNameStopsSorting) {
  const char *byAge[] = {"c.txt", "xmp3", "a.mp3", "b.WAV"};
  for (int i = 0; i < 4; ++i) {
    const timespec times[2] = {{1600000000 + i * 1000, 0}, {1600000000 + i * 1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root_ / "E/m" / byAge[i]).c_str(), times, 0), 0);
  }
  run("var m = FileSystemObject.getFolder('E:/m'); var l = m.getSubFiles(); l.moveNext();");
  EXPECT_EQ(run("(l.sortType = 'modifyTime') + ',' + l.sortType"), "modifyTime,modifyTime");
  EXPECT_EQ(walk("l"), (Paths{"E:/m/c.txt", "E:/m/xmp3", "E:/m/a.mp3", "E:/m/b.WAV"}));
  EXPECT_EQ(run("l.moveFirst(); l.atEnd()"), "false");
  EXPECT_EQ(walk("l"), (Paths{"E:/m/c.txt", "E:/m/xmp3", "E:/m/a.mp3", "E:/m/b.WAV"}));
  // The filter holds in the sorted walk too.
  EXPECT_EQ(run("var w = m.getSubFiles('mp3|wav'); w.sortType = 'modifyTime'; 'ok'"), "ok");
  EXPECT_EQ(walk("w"), (Paths{"E:/m/a.mp3", "E:/m/b.WAV"}));
  // An unknown name: sorting stops, the walk was closed by the sort and reports its end until
  // moveFirst opens the folder again.
  EXPECT_EQ(run("l.sortType = 'byColour'; l.sortType + ',' + l.atEnd()"), "none,true");
  EXPECT_EQ(run("l.moveFirst(); l.atEnd()"), "false");
  EXPECT_EQ(walk("l").size(), 4u);
  // Values that are no text change nothing.
  EXPECT_EQ(run("l.sortType = 7; l.sortType"), "none");
  // With the input method's table, pinyin order of GB2312 names (a level-2 hanzi among them),
  // where byte order would put d before c: the order the photo viewer shows.
  ASSERT_EQ(Ime_initialize(), 1);
  for (const char *name : {"\xD6\xD0_d.bmp", "\xD9\xA1_c.bmp", "\xB1\xB1_b.bmp", "\xB0\xA2_a.bmp"})
    write(std::string("E/p/") + name, "x");
  run("var p = FileSystemObject.getFolder('E:/p').getSubFiles('bmp'); p.sortType = 'bopomofo';");
  std::string tags;
  for (const std::string &path : walk("p")) tags += path.substr(path.size() - 5, 1);
  Ime_finalize();
  EXPECT_EQ(tags, "abcd");
  // Folder lists sort too (16 bytes of the name).
  EXPECT_EQ(run("var f = m.getSubFolders(); f.sortType = 'createTime'; f.sortType"), "createTime");
  EXPECT_EQ(sorted(walk("f", "getFolder")), (Paths{"E:/m/d.mp3", "E:/m/e"}));
}

TEST_F(FileLists, ASearchResultListWalksTheFindersBatch) {
  for (int i = 0; i < 12; ++i) write("E/t/d" + std::to_string(i % 3) + "/k" + std::to_string(i) + ".txt", "x");
  write("E/t/d1/other.txt", "x");
  write("E/t/k-folder/x.bin", "x");
  const int id = std::stoi(run("var t = FileSystemObject.getFolder('E:/t'); var id = t.search('k', 'name', 'all', -1); id"));
  ASSERT_GT(id, 0);
  ASSERT_TRUE(devmgrtest::waitUntil([&] {
    for (const auto &e : Events::fileEvents())
      if (e == std::make_pair(6105, id)) return true;
    return false;
  }));
  std::set<std::string> files, folders, expectedFiles, expectedFolders;
  for (int batch; (batch = std::stoi(run("t.getSearchedResultID(id)"))) != 0;) {
    run("var b = " + std::to_string(batch) + "; var sf = t.getSearchedFiles(id, b); var sd = t.getSearchedFolders(id, b);");
    // Sorting is ignored and the count is 0 for a search result.
    EXPECT_EQ(run("(sf.sortType = 'bopomofo') + ',' + sf.sortType + ',' + sf.length"), "bopomofo,none,0");
    for (const auto &p : walk("sf")) files.insert(p);
    for (const auto &p : walk("sd", "getFolder")) folders.insert(p);
    // moveFirst rewinds the reader.
    EXPECT_EQ(run("sf.moveFirst(); sf.atEnd() + ',' + (sf.getFile() !== undefined)"),
              files.empty() ? "true,false" : "false,true");
  }
  for (int i = 0; i < 12; ++i) expectedFiles.insert("E:/t/d" + std::to_string(i % 3) + "/k" + std::to_string(i) + ".txt");
  expectedFolders.insert("E:/t/k-folder");
  EXPECT_EQ(files, expectedFiles);
  EXPECT_EQ(folders, expectedFolders);
}

TEST_F(FileLists, APulledDriveEndsTheWalkAndMoveFirstWorksWhenItIsBack) {
  run("var l = FileSystemObject.getFolder('E:/m').getSubFiles(); l.moveNext();");
  EXPECT_EQ(run("l.atEnd()"), "false");
  fs::rename(root_ / "E", root_ / "E.away");
  ASSERT_TRUE(devmgrtest::waitUntil([] { return driveCount() == 0; }));
  EXPECT_EQ(run("l.moveNext(); l.atEnd() + ',' + typeof l.getFile()"), "true,undefined");
  fs::rename(root_ / "E.away", root_ / "E");
  ASSERT_TRUE(devmgrtest::waitUntil([] { return driveCount() == 1; }));
  EXPECT_EQ(run("l.moveFirst(); l.atEnd()"), "false");
  EXPECT_EQ(walk("l").size(), 4u);
}

}  // namespace
