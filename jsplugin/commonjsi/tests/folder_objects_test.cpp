// "FileSystemObject", its drives and the folder objects over the simulator's disk in a
// temporary file root filled by the test, each answer checked against the disk folder as the
// test reads it.
#include "devicemgr_test_env.h"

#include "configure.h"
#include "js_tables.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

using devmgrtest::DeviceManagerPage;
using devmgrtest::Events;
namespace fs = std::filesystem;
using EventList = std::vector<std::pair<int, int>>;

// Every test gets a fresh disk with this tree, and script variables live from one run or expectAll
// call to the next within a test, so the order of the calls matters. The file contents differ in
// length ("1", "22", "333", "4444"), so reading one back after a copy tells which file arrived.
class FolderPage : public DeviceManagerPage {
 protected:
  void SetUp() override {
    DeviceManagerPage::SetUp();
    write("E/a.txt", "alpha");
    write("E/music/pop/one.mp3", "1");
    // The upper-case extension is deliberate: the filter for 'mp3' has to find this file as well.
    write("E/music/pop/two.MP3", "22");
    write("E/music/pop/cover.jpg", "333");
    write("E/music/rock/three.mp3", "4444");
    // The only file directly in E:/music; listings of that folder's files expect just this one,
    // and the deletion tests use it as the file among sub-folders.
    write("E/music/list.txt", "list");
  }
};

// The rows run in order on one page and lean on each other: E:/new has to exist before
// createFile('E:/new') can answer -2. For both create calls 1 is created, -2 a name already taken,
// by a file or a folder alike, and 0 a drive that is not mounted; createFolder without an argument
// gives -2 too.
TEST_F(FolderPage, TheFileSystemObjectFindsCreatesAndRemovesByPath) {
  expectAll({
      {"var fso = FileSystemObject; fso.getDrive('E').driveLetter + fso.getDrive('file:///E:/x').path", "EE:/"},
      {"[typeof fso.getDrive('/mnt/x'), typeof fso.getDrive(''), typeof fso.getDrive('Q'), typeof fso.GetDrive(5)].join()",
       "undefined,undefined,undefined,undefined"},
      {"fso.getDriveName('E:') + ',' + fso.GetDriveName('Q:') + ',' + fso.driveExists('e:/a') + fso.DriveExists('Q:/a')",
       "USBDISK,,truefalse"},
      {"fso.drives.length + ',' + fso.Drives[0].driveLetter + ',' + Array.isArray(fso.drives)", "1,E,true"},
      {"fso.createFolder('E:/new') + ',' + fso.CreateFolder('E:/new') + ',' + fso.createFolder()", "1,-2,-2"},
      {"fso.createFile('E:/new') + ',' + fso.createFile('E:/a.txt') + ',' + fso.createFile('E:/made.txt')", "-2,-2,1"},
      {"fso.createFile('Q:/x.txt') + ',' + fso.createFolder('Q:/x')", "0,0"},
      {"fso.deleteFile('E:/new') + ',' + fso.deleteFolder('E:/a.txt') + ',' + fso.deleteFile('E:/made.txt')",
       "false,false,true"},
      {"fso.getFolder('E:/music/').path + ',' + fso.GetFolder('E:/music').name", "E:/music,music"},
      {"[fso.getFolder('E:/a.txt'), fso.getFolder('E:/none'), fso.getFolder('/etc'), fso.getFolder('')].join('|')", "|||"},
      {"fso.fileExists('E:/a.txt') + ',' + fso.FileExists('E:/music') + ',' + fso.folderExists('E:/music') + ','"
       " + fso.FolderExists('E:/a.txt')",
       "true,false,true,false"},
      {"typeof fso.getFile('E:/a.txt') + ',' + fso.getFile('E:/none') + ',' + fso.getFile('E:/music')", "object,0,0"},
      {"[typeof fso.GetSpecialFolder(1), typeof fso.openTextFile('E:/a.txt'), typeof fso.BuildPath('a', 'b')].join()",
       "undefined,undefined,undefined"},
      {"fso.charset = 'utf-8'; fso.charset = 3; 'set'", "set"},
  });
  // deleteFile('E:/new') answered false because the name is a folder, and the folder is still
  // there.
  EXPECT_TRUE(fs::is_directory(root_ / "E/new"));
  EXPECT_EQ(devmgrtest::readAll(root_ / "E/a.txt"), "alpha") << "createFile truncates nothing";
  EXPECT_FALSE(fs::exists(root_ / "E/made.txt"));
  // Several lookups above find no drive, yet exactly one of them may write this line.
  EXPECT_EQ(logCount("[_getDriveNumber] failed."), 1u);
  EXPECT_EQ(logCount("[FileSystemObject.charset] utf-8"), 1u);
  // Paths that climb out of the drive or the file root change nothing there.
  const auto outside = root_.parent_path();
  // A path that climbs out gives -1, distinct from the 0 of an unmounted drive and the -2 of a
  // taken name.
  expectAll({{"fso.createFolder('E:/../../x') + ',' + fso.createFile('E:/../x.txt')", "-1,-1"},
             {"fso.deleteFolder('E:/..') + ',' + fso.getFolder('E:/../..')", "false,null"}});
  // From E, 'E:/../../x' would land one level above the file root, and 'E:/../x.txt' in the file
  // root itself, so each place is looked at on the disk.
  EXPECT_FALSE(fs::exists(outside / "x"));
  EXPECT_FALSE(fs::exists(root_ / "x.txt"));
  // deleteFolder('E:/..') names the file root, so the drive's folder would have gone with it.
  EXPECT_TRUE(fs::exists(root_ / "E"));
}

// An answer of 1 or true only says that the work was queued; a background task does it and then
// sends an event. The event list is never cleared here, so each wait counts all events so far, and
// each step needs the one before it to be finished.
TEST_F(FolderPage, CopiesMovesAndDeletionsByPathEndInPageEvents) {
  // The destination is a folder, so the file goes into it under its own name, as E:/music/a.txt.
  // Copying a file onto itself gives -4 even with overwrite set to 1.
  expectAll({{"var fso = FileSystemObject; fso.copyFile('E:/a.txt', 'E:/music') + ',' + fso.CopyFile('E:/a.txt', 'E:/a.txt', 1)",
              "1,-4"}});
  ASSERT_TRUE(devmgrtest::waitUntil([] { return Events::fileEvents().size() >= 1; }));
  EXPECT_EQ(devmgrtest::readAll(root_ / "E/music/a.txt"), "alpha");
  // The -3 depends on the first copy having ended: E:/music/a.txt now exists and no overwrite was
  // asked for. The move to the same place passes because its last argument is 1.
  expectAll({{"fso.copyFile('E:/a.txt', 'E:/music') + ',' + fso.moveFile('E:/a.txt', 'E:/music', 1)", "-3,1"}});
  ASSERT_TRUE(devmgrtest::waitUntil([] { return Events::fileEvents().size() >= 2; }));
  EXPECT_FALSE(fs::exists(root_ / "E/a.txt"));
  // A folder cannot be copied into its own sub-folder, hence -4. E:/backup does not exist yet, so
  // it becomes the copy itself: the file is at backup/pop/two.MP3, not backup/music/pop/two.MP3.
  expectAll({{"fso.copyFolder('E:/music', 'E:/music/rock') + ',' + fso.copyFolder('E:/music', 'E:/backup')", "-4,1"}});
  ASSERT_TRUE(devmgrtest::waitUntil([] { return Events::fileEvents().size() >= 3; }));
  EXPECT_EQ(devmgrtest::readAll(root_ / "E/backup/pop/two.MP3"), "22");
  expectAll({{"fso.moveFolder('E:/backup', 'E:/moved') + ',' + fso.deleteFolder('E:/none')", "1,false"}});
  ASSERT_TRUE(devmgrtest::waitUntil([] { return Events::fileEvents().size() >= 4; }));
  expectAll({{"fso.DeleteFolder('E:/moved', 1)", "true"}});
  ASSERT_TRUE(devmgrtest::waitUntil([] { return Events::fileEvents().size() >= 5; }));
  // One event for each accepted call, in order: file copy, file move, folder copy, folder move,
  // folder deletion. The calls that answered -4, -3 or false left nothing in the list.
  EXPECT_EQ(Events::fileEvents(), (EventList{{6100, 30}, {6100, 41}, {6100, 12}, {6100, 22}, {6102, 1}}));
  EXPECT_FALSE(fs::exists(root_ / "E/moved"));
  EXPECT_FALSE(fs::exists(root_ / "E/backup"));
}

TEST_F(FolderPage, DrivesAnswerForTheirLetterWhileItIsMounted) {
  // The object d is fetched once and used to the end of the test, also after the disk has gone and
  // come back. JSON.stringify writes undefined inside an array as null, so the rows using it
  // accept either value.
  expectAll({
      {"var d = FileSystemObject.drives[0]; [d.name, d.driveLetter, d.DriveLetter, d.path, d.Path].join()",
       "USBDISK,E,E,E:/,E:/"},
      {"[d.fileSystem, d.FileSystem, d.isReady, d.IsReady].join()", "0,0,1,1"},
      {"JSON.stringify([d.serialNumber, d.SerialNumber, d.shareName, d.VolumeName])", "[null,null,null,null]"},
      {"typeof d.driveType + ',' + (d.totalSize > 0) + ',' + (d.TotalSize === d.totalSize)", "number,true,true"},
      // The free space of a real disk moves while other programs write, so the twins are read
      // until two reads in a row fall between writes; a twin bound to another size never agrees.
      {"(function () { for (var i = 0; i < 50; ++i) if (d.freeSpace === d.availableSpace) return true; return false; })()"
       " + ',' + (d.FreeSpace > 0)",
       "true,true"},
      {"var r = d.rootFolder; r.path + ',' + r.isRootFolder + ',' + r.parentFolder + ',' + d.RootFolder.name", "E:,true,null,E:"},
      // The simulator has no disc tray: the control goes to the porting layer and fails.
      {"d.ejectCDRom('e:') + ',' + d.closeCDRom(' E ') + ',' + d.ejectCDRom('abcd') + ',' + d.ejectCDRom()",
       "false,false,false,false"},
  });
  // Both 'e:' and ' E ' come down to the letter E: case, colon and surrounding blanks do not
  // matter.
  EXPECT_EQ(logCount("[ejectCdrom]value1 = E"), 1u);
  EXPECT_EQ(logCount("[closeCdrom]value1 = E"), 1u);
  // Text that is not a drive letter is turned down with this line instead of reaching the eject
  // control.
  EXPECT_EQ(logCount("cdrom logic(abcd) is wrong !!!!!"), 1u);
  // The disk goes away: the object answers failure values, and works again when it is back.
  fs::rename(root_ / "E", root_ / "E.away");
  // The drive list notices the missing folder some time later, so the test polls; asking at once
  // could still get the old answers.
  ASSERT_TRUE(devmgrtest::waitUntil([] { return driveCount() == 0; }));
  EXPECT_EQ(run("JSON.stringify([d.name, d.driveLetter, d.path, d.rootFolder, d.totalSize, typeof d.isReady])"),
            "[null,null,null,null,null,\"undefined\"]");
  fs::rename(root_ / "E.away", root_ / "E");
  ASSERT_TRUE(devmgrtest::waitUntil([] { return driveCount() == 1; }));
  // The same d answers again without being fetched anew.
  EXPECT_EQ(run("d.driveLetter + ',' + d.rootFolder.path"), "E,E:");
}

TEST_F(FolderPage, FolderPropertiesFromItsPath) {
  expectAll({
      {"var pop = FileSystemObject.getFolder('E:/music/pop'); [pop.name, pop.Name, pop.path, pop.drive, pop.Drive].join()",
       "pop,pop,E:/music/pop,E,E"},
      {"pop.parentFolder.path + ',' + pop.ParentFolder.parentFolder.path + ',' + pop.parentFolder.parentFolder.parentFolder",
       "E:/music,E:,null"},
      {"pop.isRootFolder + ',' + FileSystemObject.getFolder('E:').isRootFolder + ',' + FileSystemObject.getFolder('E://').isRootFolder",
       "false,true,false"},
      {"JSON.stringify([pop.attributes, pop.Type, pop.shortName, pop.ShortPath, pop.dateLastAccessed])",
       "[null,null,null,null,null]"},
      {"[pop.size, pop.Size, pop.isReset, pop.appType, pop.sortType].join()", "0,0,0,0,none"},
      {"/^\\d{4}\\/\\d\\d\\/\\d\\d \\d\\d:\\d\\d:\\d\\d$/.test(pop.dateLastModified) + ',' + typeof pop.DateCreated",
       "true,string"},
      {"pop.sortType = 'ModifyTime'; pop.sortType", "ModifyTime"},
      {"pop.sortType = 5; pop.sortType", "ModifyTime"},
  });
}

TEST_F(FolderPage, FolderListingsInDirectoryOrderSortedOrByExtension) {
  run("var pop = FileSystemObject.getFolder('E:/music/pop'); var music = pop.parentFolder;");
  // Unsorted listings come in whatever order the disk gives, so both sides are sorted before
  // comparing. The vector is taken by value, which leaves the caller's list alone.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(pathsOf("pop.fileObjects")),
            (std::vector<std::string>{"E:/music/pop/cover.jpg", "E:/music/pop/one.mp3", "E:/music/pop/two.MP3"}));
  EXPECT_EQ(sorted(pathsOf("pop.Files")), sorted(pathsOf("pop.fileObjects")));
  // Only direct children are listed; the files inside pop and rock do not appear.
  EXPECT_EQ(sorted(pathsOf("music.subFolders")), (std::vector<std::string>{"E:/music/pop", "E:/music/rock"}));
  EXPECT_EQ(pathsOf("music.Files"), (std::vector<std::string>{"E:/music/list.txt"}));
  EXPECT_EQ(sorted(pathsOf("pop.getFilesByExtensionName('mp3')")),
            (std::vector<std::string>{"E:/music/pop/one.mp3", "E:/music/pop/two.MP3"}));
  // The leading dot is optional in the argument.
  EXPECT_EQ(sorted(pathsOf("pop.getFilesByExtensionName('.mp3')")), sorted(pathsOf("pop.getFilesByExtensionName('mp3')")));
  EXPECT_EQ(pathsOf("pop.getFilesByExtensionName('all')").size(), 3u);
  EXPECT_EQ(pathsOf("pop.getFilesByExtensionName('ogg')").size(), 0u);
  // A missing argument gives null, while a folder without sub-folders gives a list of length 0.
  EXPECT_EQ(run("pop.getFilesByExtensionName() + ',' + FileSystemObject.getFolder('E:/music/rock').subFolders.length"),
            "null,0");

  // Modification times set by the test, oldest last by name: the sorted listing is by time.
  const char *byAge[] = {"two.MP3", "cover.jpg", "one.mp3"};
  // The times are 1600000000 for two.MP3, 1600001000 for cover.jpg and 1600002000 for one.mp3. By
  // name the order would be cover, one, two, so a listing sorted by name cannot pass for one
  // sorted by time.
  for (int i = 0; i < 3; ++i) {
    const timespec times[2] = {{1600000000 + i * 1000, 0}, {1600000000 + i * 1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root_ / "E/music/pop" / byAge[i]).c_str(), times, 0), 0);
  }
  run("pop.sortType = 'modifyTime'");
  // Compared without sorting, since the order, oldest first, is what is being tested.
  EXPECT_EQ(pathsOf("pop.fileObjects"),
            (std::vector<std::string>{"E:/music/pop/two.MP3", "E:/music/pop/cover.jpg", "E:/music/pop/one.mp3"}));
  // A folder that is gone lists nothing.
  fs::remove_all(root_ / "E/music/rock");
  EXPECT_EQ(run("var rock = music.subFolders; FileSystemObject.getFolder('E:/music').subFolders.length"), "1");
  // getSubFiles exists as a method of folder objects and not as a global function.
  EXPECT_EQ(run("typeof getSubFiles + ',' + typeof pop.getSubFiles() + ',' + typeof pop.getSubFolders()"),
            "undefined,object,object");
}

// The meaning of -2 depends on the call: from addSubFolder and addSubFile it is a name already
// taken, from move further down a destination on an unmounted drive.
TEST_F(FolderPage, FolderEntriesAreCreatedRenamedAndDeleted) {
  expectAll({
      {"var music = FileSystemObject.getFolder('E:/music'); music.addSubFolder('new') + ',' + music.addSubFolder('new')",
       "1,-2"},
      {"music.addSubFile('list.txt') + ',' + music.addSubFile('made.txt') + ',' + music.addSubFile('')", "-2,1,0"},
      {"music.deleteSubFile('made.txt') + ',' + music.deleteSubFile('none.txt') + ',' + music.deleteSubFile('new')",
       "true,false,false"},
      {"music.deleteSubFolder('list.txt') + ',' + music.deleteSubFolder('new')", "false,true"},
      {"var rock = FileSystemObject.getFolder('E:/music/rock'); rock.rename('metal') + ',' + rock.path + ',' + rock.name",
       "true,E:/music/metal,metal"},
      {"rock.rename('pop') + ',' + rock.path", "false,E:/music/metal"},
  });
  EXPECT_EQ(devmgrtest::readAll(root_ / "E/music/list.txt"), "list");
  // The rename took the folder's content along, and the object's own path followed it; the refused
  // rename to the taken name 'pop' left that path unchanged.
  EXPECT_TRUE(fs::exists(root_ / "E/music/metal/three.mp3"));
  ASSERT_TRUE(devmgrtest::waitUntil([] { return Events::fileEvents().size() >= 2; }));
  // One event for made.txt and one for the folder new; the three deletions that answered false
  // sent none.
  EXPECT_EQ(Events::fileEvents(), (EventList{{6102, 2}, {6102, 1}}));
  EXPECT_FALSE(fs::exists(root_ / "E/music/new"));

  // A read-only folder (no write bit, as the storage layer reports it) is kept unless forced.
  fs::permissions(root_ / "E/music/pop", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // The counts below start again from here: the refusal is event 1, the forced deletion 2 and the
  // copy 3.
  Events::clear();
  EXPECT_EQ(run("var pop = FileSystemObject.getFolder('E:/music/pop'); pop.delete(0)"), "false");
  // The refusal is reported before the call returns, so no wait is needed.
  EXPECT_EQ(Events::fileEvents(), (EventList{{6103, 2}}));
  EXPECT_TRUE(fs::exists(root_ / "E/music/pop/one.mp3"));
  // Forced, it goes (only a superuser's task can empty a folder that stays read-only).
  if (geteuid() != 0) fs::permissions(root_ / "E/music/pop", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(run("pop.Delete(1)"), "true");
  ASSERT_TRUE(devmgrtest::waitUntil([] { return Events::fileEvents().size() >= 2; }));
  EXPECT_EQ(Events::fileEvents().back(), std::make_pair(6102, 1));
  EXPECT_FALSE(fs::exists(root_ / "E/music/pop"));
  // Copy and move of a folder object go through the same checks.
  expectAll({{"var metal = FileSystemObject.getFolder('E:/music/metal'); metal.copy('E:/music/metal/in') + ',' +"
              " metal.Copy('E:/copied') + ',' + metal.move('Q:/x')",
              "-4,1,-2"}});
  ASSERT_TRUE(devmgrtest::waitUntil([] { return Events::fileEvents().size() >= 3; }));
  // E:/copied did not exist, so it is the copy of metal itself and holds three.mp3 directly.
  EXPECT_EQ(devmgrtest::readAll(root_ / "E/copied/three.mp3"), "4444");
}

}  // namespace

namespace {

// The kind of a folder from the configured storage folders: below the carousel (ocweb) or the
// video folder 3, elsewhere 0; a drive's root begins every folder on it.
TEST_F(FolderPage, AFolderBelowAConfiguredStorageFolderHasItsKind) {
  static const char kPaths[] =
      "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\"><applicationSet><fileDownload>"
      "<ocSavePath>E:/oc/web</ocSavePath><videoSavePath>E:/video</videoSavePath>"
      "</fileDownload></applicationSet></configuration>\n";
  Configure_initialize();
  // The length leaves out the terminating zero that sizeof counts.
  ASSERT_NE(Configure_reparseXML(Configure_getApi(), kPaths, static_cast<int>(sizeof kPaths - 1)), 0);
  write("E/oc/web/x", "x");
  write("E/video/y", "y");
  // E:/oc is not configured itself, but the configured E:/oc/web begins with it, and so it answers
  // 3, as E: does. E:/music shares nothing but the drive with either path and answers 0.
  // E:/oc/web/x is a file, so getFolder gives null.
  expectAll({
      {"var get = function (p) { return FileSystemObject.getFolder(p); };"
       "[get('E:/oc').appType, get('E:/oc/web').appType, get('E:/video').appType, get('E:').appType,"
       " get('E:/music').appType, get('E:/oc/web/x') === null].join()",
       "3,3,3,3,0,true"},
      // The drive is asked for such a folder's size; the storage drives do not answer.
      {"[get('E:/video').size, get('E:/video').isReset, get('E:/music').size].join()", "0,0,0"},
  });
  EXPECT_GE(logCount("[FOLDER_PROP_type] folder.path = 'E:/oc' ocweb='E:/oc/web' fpob='E:/video'"), 1u);
  Configure_finalize();
}

TEST_F(FolderPage, AFoldersOwnFilesOrSubFoldersAreDeletedInTheBackground) {
  expectAll({{"var music = FileSystemObject.getFolder('E:/music'); music.deleteAllSubFiles()", "true"}});
  ASSERT_TRUE(devmgrtest::waitUntil([] { return Events::fileEvents().size() >= 1; }));
  EXPECT_FALSE(fs::exists(root_ / "E/music/list.txt"));
  // Only the folder's own files go; those in its sub-folders stay.
  EXPECT_TRUE(fs::exists(root_ / "E/music/pop/one.mp3"));
  expectAll({{"music.deleteAllSubFolders()", "true"}});
  ASSERT_TRUE(devmgrtest::waitUntil([] { return Events::fileEvents().size() >= 2; }));
  // One event for each call, not for each entry: the second call removed both pop and rock.
  EXPECT_EQ(Events::fileEvents(), (EventList{{6102, 1}, {6102, 1}}));
  EXPECT_TRUE(fs::is_empty(root_ / "E/music"));
  fs::remove_all(root_ / "E/music");
  // With the folder gone nothing is queued and both calls answer false. The listing is an empty
  // array, which joins as empty text; null would have shown as the word null.
  EXPECT_EQ(run("music.deleteAllSubFiles() + ',' + music.deleteAllSubFolders() + ',' + music.fileObjects"), "false,false,");
}

}  // namespace
