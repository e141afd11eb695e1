/*
 * Exercises file, directory, path and module calls against real files in a temporary directory.
 * The fixture sets a process-wide root before each test and resets it afterwards; paths given to
 * the API are resolved below that root. Preparation and checks mostly go through std::filesystem
 * and TempDir with host paths, so that a mapping mistake cannot hide itself by being made twice.
 * Failure cases look at the files as well as at the return value, because a call that reports
 * failure must also have changed nothing. The module test at the end uses no fixture.
 */
#include "mc_file.h"
#include "mc_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The root lives one level below the temporary directory, so that a file beside it
// ("outside") shows whether an escape really stays out.
class FileTest : public ::testing::Test {
 protected:
  // A failed ASSERT here ends the set-up, and gtest then skips the test body, so no test runs
  // against the wrong root.
  void SetUp() override {
    root = tmp / "root";
    fs::create_directory(root);
    TempDir::write(tmp / "outside.txt", "secret");
    ASSERT_EQ(McFileSys_setRoot(root.c_str()), 1);
  }
  // The root is shared by the whole process; null puts back the default, which is the working
  // directory.
  void TearDown() override { McFileSys_setRoot(nullptr); }

  // Builds the host path by plain joining, without McFileSys_mapPath, which keeps the checks
  // independent of the code under test.
  std::string host(const std::string &boxPath) const { return root + "/" + boxPath; }
  std::string readBox(const std::string &boxPath) const { return TempDir::read(host(boxPath)); }

  TempDir tmp;
  std::string root;
};

// Turns a refusal into a text that no mapped path equals, so one table can hold both outcomes.
std::string mapped(const char *path) {
  char out[PATH_MAX];
  return McFileSys_mapPath(path, out, sizeof out) ? std::string(out) : std::string("REFUSED");
}

// Backslashes act as separators, "." and doubled slashes vanish, and a drive letter becomes a
// folder with its case kept. ".." is fine while it stays below the root: "a/b/../c" gives "a/c",
// but "a/../../outside.txt" climbs one level too far.
TEST_F(FileTest, PathMappingTable) {
  const std::string r = root;
  // PATH_MAX characters in one name cannot fit the PATH_MAX buffer that mapped() offers, whatever
  // the root is.
  const std::string tooLong = "a/" + std::string(PATH_MAX, 'x');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/storage/c/config.ini", r + "/storage/c/config.ini"},
      {"config.ini", r + "/config.ini"},
      {"a/./b//c/", r + "/a/b/c"},
      {"a/b/../c", r + "/a/c"},
      {"\\storage\\c\\x.dat", r + "/storage/c/x.dat"},
      {"C:\\data\\x", r + "/C/data/x"},
      {"c:/ffs", r + "/c/ffs"},
      {"/", r},
      {r + "/inside/x", r + "/inside/x"},        // a host path inside the root is kept
      {r + "x/y", r + r + "x/y"},                // a sibling that only shares the prefix
      {"/etc/passwd", r + "/etc/passwd"},        // other absolute paths land under the root
      {"..", "REFUSED"},
      {"../outside.txt", "REFUSED"},
      {"/../outside.txt", "REFUSED"},
      {"a/../../outside.txt", "REFUSED"},
      {"..\\outside.txt", "REFUSED"},
      {"C:/../../outside.txt", "REFUSED"},
      {r + "/../outside.txt", "REFUSED"},
      {"", "REFUSED"},
      {tooLong, "REFUSED"},
  };
  for (const auto &[in, want] : cases) EXPECT_EQ(mapped(in.c_str()), want) << "path " << in;
  EXPECT_EQ(mapped(nullptr), "REFUSED");

  char small[8];
  EXPECT_EQ(McFileSys_mapPath("config.ini", small, sizeof small), 0) << "result does not fit";
  char current[PATH_MAX];
  ASSERT_EQ(McFileSys_getRoot(current, sizeof current), 1);
  // Shows that the refused paths above left the root as it was.
  EXPECT_EQ(std::string(current), r);
  EXPECT_EQ(McFileSys_setRoot((tmp / "missing").c_str()), 0);
}

TEST_F(FileTest, EscapesNeverReachFilesOutsideTheRoot) {
  const char *escapes[] = {"../outside.txt", "a/../../outside.txt", "..\\outside.txt"};
  // Each entry point is tried by itself, since any one of them could miss the mapping step.
  for (const char *path : escapes) {
    EXPECT_EQ(McFile_open(path, MC_FILE_OPEN_EXISTING, MC_FILE_ACCESS_READ), MC_FILE_INVALID) << path;
    EXPECT_EQ(McFile_fopen(path, "rb"), nullptr) << path;
    EXPECT_EQ(McFileSys_checkAccess(path, 0), -1) << path;
    EXPECT_EQ(McFileSys_delete(path, 0), 0) << path;
  }
  EXPECT_EQ(McFileDir_open(".."), nullptr);
  // Here the outside path is the source, so a copy that went through would bring its content under
  // the root.
  EXPECT_EQ(McFileSys_copyFile("../outside.txt", "copy.txt", 1), 0);
  EXPECT_EQ(McFileSys_moveFile("../outside.txt", "moved.txt"), 0);
  // The delete and move attempts would have removed this file had they got through.
  EXPECT_EQ(TempDir::read(tmp / "outside.txt"), "secret");
}

// Links inside the root are followed: one that leads back inside works, one that leads
// outside (or nowhere) is refused for reading, writing, creating below it and listing.
TEST_F(FileTest, SymbolicLinksThatLeadOutsideAreRefused) {
  fs::create_directories(root + "/data");
  TempDir::write(root + "/data/in.txt", "inside");
  // The link leads to the directory that holds the root, so "out/outside.txt" names a file that
  // does exist, and its refusal cannot be mistaken for a missing file.
  fs::create_directory_symlink(tmp.path(), root + "/out");     // a folder outside
  fs::create_symlink(tmp / "outside.txt", root + "/secret.txt");        // a file outside
  fs::create_directory_symlink(root + "/data", root + "/alias");        // back inside
  fs::create_symlink(root + "/gone", root + "/dangling");               // nowhere

  // The mapped path keeps the link's own name and is not replaced by the link's target.
  EXPECT_EQ(mapped("alias/in.txt"), root + "/alias/in.txt");
  FILE *f = McFile_fopen("/alias/in.txt", "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_NE(McFileDir_open("alias"), nullptr);

  for (const char *path : {"out/outside.txt", "/out/new.txt", "out/a/b/c", "secret.txt", "dangling", "out"}) {
    EXPECT_EQ(mapped(path), "REFUSED") << path;
    // MC_FILE_OPEN_ALWAYS with write access would create a missing file, so this also covers names
    // that do not exist yet, such as "/out/new.txt".
    EXPECT_EQ(McFile_open(path, MC_FILE_OPEN_ALWAYS, MC_FILE_ACCESS_WRITE), MC_FILE_INVALID) << path;
    EXPECT_EQ(McFile_fopen(path, "wb"), nullptr) << path;
    EXPECT_EQ(McFileSys_create(path, 1), 0) << path;
  }
  EXPECT_EQ(McFileDir_open("out"), nullptr);
  EXPECT_EQ(McFileSys_copyFile("data/in.txt", "out/copy.txt", 1), 0);
  EXPECT_EQ(TempDir::read(tmp / "outside.txt"), "secret");
  // These are the places where the attempts through "out" would have left something behind.
  EXPECT_FALSE(fs::exists(tmp / "new.txt"));
  EXPECT_FALSE(fs::exists(tmp / "copy.txt"));
  EXPECT_FALSE(fs::exists(tmp / "a"));
}

// Pairs each of the four modes with a file that exists and one that does not. The content
// afterwards tells apart modes that open alike: MC_FILE_OPEN_EXISTING keeps "old content",
// MC_FILE_TRUNCATE_EXISTING leaves "".
TEST_F(FileTest, CreationModes) {
  struct Case {
    int mode;
    bool exists;
    bool opens;
    const char *contentAfter;  // null: the file must not exist afterwards
  };
  const Case cases[] = {
      {MC_FILE_OPEN_EXISTING, true, true, "old content"},
      {MC_FILE_OPEN_EXISTING, false, false, nullptr},
      {MC_FILE_TRUNCATE_EXISTING, true, true, ""},
      {MC_FILE_TRUNCATE_EXISTING, false, false, nullptr},
      {MC_FILE_CREATE_NEW, true, false, "old content"},
      {MC_FILE_CREATE_NEW, false, true, ""},
      {MC_FILE_OPEN_ALWAYS, true, true, "old content"},
      {MC_FILE_OPEN_ALWAYS, false, true, ""},
  };
  int n = 0;
  for (const Case &c : cases) {
    // A fresh name for each case keeps a file left by one from changing the "exists" state of the
    // next.
    const std::string name = "storage/c/f" + std::to_string(n++);
    fs::create_directories(host("storage/c"));
    if (c.exists) TempDir::write(host(name), "old content");
    const McFile f = McFile_open(("/" + name).c_str(), c.mode, MC_FILE_ACCESS_READ | MC_FILE_ACCESS_WRITE);
    EXPECT_EQ(f != MC_FILE_INVALID, c.opens) << "mode " << c.mode << " exists " << c.exists;
    if (f != MC_FILE_INVALID) {
      // Valid handles are positive, which is why 0 can serve as a bad handle in the next test.
      EXPECT_GT(f, 0);
      EXPECT_EQ(McFile_close(f), 1);
    }
    if (c.contentAfter == nullptr)
      EXPECT_FALSE(fs::exists(host(name))) << "mode " << c.mode;
    else
      EXPECT_EQ(readBox(name), c.contentAfter) << "mode " << c.mode << " exists " << c.exists;
  }
}

TEST_F(FileTest, BadArgumentsSetError288) {
  TempDir::write(host("x"), "x");
  // The first two pairs carry a bad mode, the other three a bad access value.
  const std::pair<int, int> bad[] = {{4, 1}, {-1, 1}, {0, 4}, {3, 7}, {0, -1}};
  for (const auto &[mode, access] : bad) {
    // Cleared each time, so that an error left by the previous pair cannot satisfy the check.
    McOs_setLastError(0);
    EXPECT_EQ(McFile_open("x", mode, access), MC_FILE_INVALID);
    EXPECT_EQ(McOs_getLastError(), MC_ERR_BAD_ARGUMENT) << mode << "," << access;
  }
  McOs_setLastError(0);
  EXPECT_EQ(McFileSys_checkAccess("x", 8), -1);
  EXPECT_EQ(McOs_getLastError(), MC_ERR_BAD_ARGUMENT);
  McOs_setLastError(0);
  EXPECT_EQ(McFileSys_checkAccess("x", 7), 1) << "modes below 8 are accepted";
  EXPECT_EQ(McOs_getLastError(), 0);

  // A missing file is a plain failure, not a bad argument.
  EXPECT_EQ(McFile_open("missing", MC_FILE_OPEN_EXISTING, MC_FILE_ACCESS_READ), MC_FILE_INVALID);
  EXPECT_EQ(McOs_getLastError(), 0);
  // Invalid handles never crash.
  char buffer[4];
  EXPECT_EQ(McFile_read(MC_FILE_INVALID, buffer, 4), -1);
  // Handle 0 is tried beside MC_FILE_INVALID. The data calls answer -1, while McFile_close answers
  // 0.
  EXPECT_EQ(McFile_write(0, buffer, 4), -1);
  EXPECT_EQ(McFile_seek(MC_FILE_INVALID, 0, 0), -1);
  EXPECT_EQ(McFile_getLength(MC_FILE_INVALID), -1);
  EXPECT_EQ(McFile_setEnd(MC_FILE_INVALID), -1);
  EXPECT_EQ(McFile_close(MC_FILE_INVALID), 0);
}

TEST_F(FileTest, ReadWriteSeekAndLength) {
  const McFile f = McFile_open("data.bin", MC_FILE_CREATE_NEW, MC_FILE_ACCESS_READ | MC_FILE_ACCESS_WRITE);
  ASSERT_NE(f, MC_FILE_INVALID);
  EXPECT_EQ(McFile_write(f, "0123456789", 10), 10);
  EXPECT_EQ(McFile_getLength(f), 10);
  // The origin comes before the offset here, the reverse of DataStream_seek. The three calls go to
  // 2 from the start, 2 + 3 = 5 from the current position, and 10 - 1 = 9 from the end.
  EXPECT_EQ(McFile_seek(f, 0, 2), 2);
  EXPECT_EQ(McFile_seek(f, 1, 3), 5);
  EXPECT_EQ(McFile_seek(f, 2, -1), 9);
  char buffer[16] = {};
  // One byte is left at position 9, so a request for 16 returns 1.
  EXPECT_EQ(McFile_read(f, buffer, 16), 1);
  EXPECT_EQ(buffer[0], '9');
  EXPECT_EQ(McFile_read(f, buffer, 16), 0) << "0 at the end";
  EXPECT_EQ(McFile_seek(f, 0, -1), -1) << "before the start fails";
  EXPECT_EQ(McFile_seek(f, 9, 0), -1) << "unknown origin";
  // 5 << 32 does not fit in 32 bits, so a cut-off offset would return a different value. Seeking
  // past the end writes nothing, and the file keeps its ten bytes for the checks below.
  EXPECT_EQ(McFile_seek(f, 0, int64_t{5} << 32), int64_t{5} << 32) << "64-bit offsets";
  EXPECT_EQ(McFile_flush(f), 1);
  EXPECT_EQ(McFile_close(f), 1);

  // Access bits are honoured.
  const McFile r = McFile_open("data.bin", MC_FILE_OPEN_EXISTING, MC_FILE_ACCESS_READ);
  ASSERT_NE(r, MC_FILE_INVALID);
  // The access given at opening binds the handle: this one may only read, and the next one may
  // only write.
  EXPECT_EQ(McFile_write(r, "x", 1), -1);
  McFile_close(r);
  const McFile w = McFile_open("data.bin", MC_FILE_OPEN_EXISTING, MC_FILE_ACCESS_WRITE);
  ASSERT_NE(w, MC_FILE_INVALID);
  EXPECT_EQ(McFile_read(w, buffer, 1), -1);
  McFile_close(w);

  // A directory is not a file.
  fs::create_directory(host("dir"));
  EXPECT_EQ(McFile_open("dir", MC_FILE_OPEN_EXISTING, MC_FILE_ACCESS_READ), MC_FILE_INVALID);

  FILE *stream = McFile_fopen("/storage/c/none.txt", "rb");
  EXPECT_EQ(stream, nullptr);
  stream = McFile_fopen("data.bin", "rb");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(std::fread(buffer, 1, 3, stream), 3u);
  EXPECT_EQ(std::string(buffer, 3), "012");
  std::fclose(stream);
}

TEST_F(FileTest, SetEndTruncatesAtThePosition) {
  // Rewriting a longer file with shorter content must leave no stale tail.
  TempDir::write(host("settings.dat"), std::string(1000, 'A'));
  // MC_FILE_OPEN_ALWAYS does not empty an existing file, so after the three-byte write 997 old
  // bytes would remain without McFile_setEnd.
  const McFile f = McFile_open("settings.dat", MC_FILE_OPEN_ALWAYS, MC_FILE_ACCESS_WRITE);
  ASSERT_NE(f, MC_FILE_INVALID);
  EXPECT_EQ(McFile_write(f, "new", 3), 3);
  EXPECT_EQ(McFile_setEnd(f), 0);
  EXPECT_EQ(McFile_getLength(f), 3);
  // Truncating in the middle, then writing on, keeps the position.
  EXPECT_EQ(McFile_seek(f, 0, 1), 1);
  // The position is 1, so "new" is cut to "n"; writing "XY" there gives "nXY". Had the position
  // moved, the result would have a gap or overwrite the "n".
  EXPECT_EQ(McFile_setEnd(f), 0);
  EXPECT_EQ(McFile_write(f, "XY", 2), 2);
  McFile_close(f);
  EXPECT_EQ(readBox("settings.dat"), "nXY");
}

// Collecting into a map sorts by name, because the host lists directory entries in no fixed order.
std::map<std::string, uint32_t> listAll(McFileDir dir) {
  std::map<std::string, uint32_t> seen;
  McFileDirEntry entry;
  while (McFileDir_next(dir, &entry) == 1) seen[entry.name] = entry.flags;
  return seen;
}

TEST_F(FileTest, DirectoryListing) {
  fs::create_directories(host("storage/c/sub"));
  TempDir::write(host("storage/c/a.txt"), "a");
  TempDir::write(host("storage/c/.hidden"), "h");
  // A link to a directory must be listed with the directory flag, the same as "sub".
  fs::create_directory_symlink(host("storage/c/sub"), host("storage/c/link"));

  const McFileDir dir = McFileDir_open("\\storage\\c");
  ASSERT_NE(dir, nullptr);
  // The flag is 1 for directories and 0 for files. The "." and ".." entries are reported too.
  const std::map<std::string, uint32_t> want = {
      {".", 1}, {"..", 1}, {"sub", 1}, {"link", 1}, {"a.txt", 0}, {".hidden", 0}};
  EXPECT_EQ(listAll(dir), want);
  McFileDirEntry entry;
  EXPECT_EQ(McFileDir_next(dir, &entry), 0) << "the end stays the end";
  EXPECT_EQ(McFileDir_reset(dir), 1);
  // The handle had already reached its end, so a full count proves that the reset took effect.
  EXPECT_EQ(listAll(dir).size(), want.size()) << "reset restarts at the first entry";
  EXPECT_EQ(McFileDir_next(dir, nullptr), 0);
  EXPECT_EQ(McFileDir_close(dir), 1);

  EXPECT_EQ(McFileDir_open("/storage/missing"), nullptr);
  EXPECT_EQ(McFileDir_open("storage/c/a.txt"), nullptr);
  EXPECT_EQ(McFileDir_next(nullptr, &entry), 0);
  EXPECT_EQ(McFileDir_reset(nullptr), 0);
  EXPECT_EQ(McFileDir_close(nullptr), 0);
}

TEST_F(FileTest, CreateDeleteMoveCopy) {
  // The second argument selects the kind: 1 makes a directory, 0 an empty file. McFileSys_delete
  // reads it the same way.
  EXPECT_EQ(McFileSys_create("/storage/usb0/new/deep", 1), 1) << "parents are made too";
  EXPECT_TRUE(fs::is_directory(host("storage/usb0/new/deep")));
  EXPECT_EQ(McFileSys_create("/storage/usb0/new/deep", 1), 0) << "exists already";
  EXPECT_EQ(McFileSys_create("/storage/usb0/f.txt", 0), 1);
  EXPECT_EQ(fs::file_size(host("storage/usb0/f.txt")), 0u);
  // Content is put in so that the repeated create below would be caught if it emptied the file.
  TempDir::write(host("storage/usb0/f.txt"), "keep");
  EXPECT_EQ(McFileSys_create("/storage/usb0/f.txt", 0), 0);
  EXPECT_EQ(readBox("storage/usb0/f.txt"), "keep") << "an existing file is never emptied";

  EXPECT_EQ(McFileSys_delete("/storage/usb0/new", 1), 0) << "a directory with entries stays";
  EXPECT_EQ(McFileSys_delete("/storage/usb0/new/deep", 0), 0) << "a directory is not a file";
  // "new" itself is left in place, because the move below needs it as its destination folder.
  EXPECT_EQ(McFileSys_delete("/storage/usb0/new/deep", 1), 1);
  EXPECT_EQ(McFileSys_delete("/storage/usb0/missing", 0), 0);

  TempDir::write(host("b.txt"), "other");
  EXPECT_EQ(McFileSys_moveFile("/storage/usb0/f.txt", "b.txt"), 0) << "never replaces";
  EXPECT_EQ(readBox("b.txt"), "other");
  // The same source that was refused a moment ago now moves, which shows that the refusal left it
  // intact.
  EXPECT_EQ(McFileSys_moveFile("/storage/usb0/f.txt", "/storage/usb0/new/g.txt"), 1);
  EXPECT_EQ(readBox("storage/usb0/new/g.txt"), "keep");
  EXPECT_FALSE(fs::exists(host("storage/usb0/f.txt")));

  // The last argument says whether an existing destination may be replaced: 0 refuses and keeps
  // "keep", 1 overwrites it with "other".
  EXPECT_EQ(McFileSys_copyFile("b.txt", "/storage/usb0/new/g.txt", 0), 0);
  EXPECT_EQ(readBox("storage/usb0/new/g.txt"), "keep");
  EXPECT_EQ(McFileSys_copyFile("b.txt", "/storage/usb0/new/g.txt", 1), 1);
  EXPECT_EQ(readBox("storage/usb0/new/g.txt"), "other");
  EXPECT_EQ(McFileSys_copyFile("b.txt", "c.txt", 0), 1);
  EXPECT_EQ(readBox("c.txt"), "other");
  EXPECT_EQ(McFileSys_copyFile("missing", "d.txt", 1), 0);
  // A failed copy must not leave an empty destination, even when replacing is allowed.
  EXPECT_FALSE(fs::exists(host("d.txt")));
  EXPECT_EQ(McFileSys_copyFile("storage", "e.txt", 1), 0) << "a directory is not copied";
  // No temporary leftovers beside the destinations.
  for (const auto &entry : fs::directory_iterator(root))
    EXPECT_EQ(entry.path().filename().string().find(".txt."), std::string::npos) << entry.path();
}

TEST_F(FileTest, MoveAcrossHostFileSystems) {
  // A directory in shared memory sits on another file system than the temporary one; with
  // the host's top as the root both are inside it.
  std::string other = "/dev/shm/basesdk-move-XXXXXX";
  // mkdtemp writes the generated name into the string itself, so other holds the real directory
  // from here on.
  if (mkdtemp(other.data()) == nullptr) GTEST_SKIP() << "no /dev/shm to move into";
  // With "/" as the root, a host path maps to itself. host() still joins the fixture's own root
  // member, so it keeps pointing into the temporary directory.
  ASSERT_EQ(McFileSys_setRoot("/"), 1);
  TempDir::write(host("a.txt"), "across");
  // A plain rename cannot cross file systems, so the content has to be copied and the source
  // removed. The next two checks cover one half each.
  EXPECT_EQ(McFileSys_moveFile(host("a.txt").c_str(), (other + "/a.txt").c_str()), 1);
  EXPECT_EQ(TempDir::read(other + "/a.txt"), "across");
  EXPECT_FALSE(fs::exists(host("a.txt")));
  TempDir::write(host("b.txt"), "stays");
  EXPECT_EQ(McFileSys_moveFile(host("b.txt").c_str(), (other + "/a.txt").c_str()), 0) << "never replaces";
  EXPECT_EQ(readBox("b.txt"), "stays");
  EXPECT_EQ(TempDir::read(other + "/a.txt"), "across");
  // This directory lies outside tmp, so it has to be removed here.
  fs::remove_all(other);
}

TEST_F(FileTest, InfoAttributesAndAccess) {
  TempDir::write(host("f.bin"), std::string(1234, 'z'));
  fs::create_directory(host("d"));
  McFileInfo info{};
  ASSERT_EQ(McFileSys_getFileInfo("f.bin", &info), 1);
  EXPECT_EQ(info.size, 1234);
  EXPECT_EQ(info.type, MC_FILE_TYPE_FILE);
  EXPECT_EQ(info.attributes, 0u);
  const int64_t now = static_cast<int64_t>(time(nullptr));
  // The times are seconds since the epoch. The window leaves room for small clock differences, yet
  // a value in milliseconds or one left at zero would fall outside it.
  for (int64_t t : {info.accessTime, info.creationTime, info.modifyTime}) {
    EXPECT_GT(t, now - 3600);
    EXPECT_LE(t, now + 5);
  }
  ASSERT_EQ(McFileSys_getFileInfo("d", &info), 1);
  EXPECT_EQ(info.type, MC_FILE_TYPE_DIRECTORY);
  EXPECT_EQ(McFileSys_getFileInfo("missing", &info), 0);
  EXPECT_EQ(McFileSys_getFileInfo("f.bin", nullptr), 0);

  // McFileSys_checkAccess has three answers: 1 for allowed, 0 for refused and -1 for a path that
  // cannot be found.
  EXPECT_EQ(McFileSys_checkAccess("f.bin", 0), 1);
  EXPECT_EQ(McFileSys_checkAccess("f.bin", 3), 1);
  EXPECT_EQ(McFileSys_checkAccess("missing", 0), -1);

  // Read-only holds for every user, the superuser included.
  ASSERT_EQ(McFileSys_setFileAttr("f.bin", MC_FILE_ATTR_READONLY, 1), 1);
  ASSERT_EQ(McFileSys_getFileInfo("f.bin", &info), 1);
  EXPECT_EQ(info.attributes & MC_FILE_ATTR_READONLY, unsigned{MC_FILE_ATTR_READONLY});
  // Mode 2 is refused while mode 1 still passes, so the attribute takes away writing and nothing
  // else.
  EXPECT_EQ(McFileSys_checkAccess("f.bin", 2), 0);
  EXPECT_EQ(McFileSys_checkAccess("f.bin", 1), 1);
  EXPECT_EQ(McFile_open("f.bin", MC_FILE_OPEN_EXISTING, MC_FILE_ACCESS_WRITE), MC_FILE_INVALID);
  // Truncating changes the file even when just read access is asked for, so it has to be refused
  // as well; the size check that follows confirms that nothing was cut.
  EXPECT_EQ(McFile_open("f.bin", MC_FILE_TRUNCATE_EXISTING, MC_FILE_ACCESS_READ), MC_FILE_INVALID);
  EXPECT_EQ(fs::file_size(host("f.bin")), 1234u);
  ASSERT_EQ(McFileSys_setFileAttr("f.bin", MC_FILE_ATTR_READONLY, 0), 1);
  EXPECT_EQ(McFileSys_checkAccess("f.bin", 2), 1);
  // Opening for writing works again, so clearing the attribute undoes the refusal and not merely
  // the reported flag.
  const McFile f = McFile_open("f.bin", MC_FILE_OPEN_EXISTING, MC_FILE_ACCESS_WRITE);
  EXPECT_NE(f, MC_FILE_INVALID);
  McFile_close(f);

  TempDir::write(host(".profile"), "");
  ASSERT_EQ(McFileSys_getFileInfo(".profile", &info), 1);
  EXPECT_EQ(info.attributes, unsigned{MC_FILE_ATTR_HIDDEN}) << "dot names read as hidden";
  EXPECT_EQ(McFileSys_setFileAttr("missing", MC_FILE_ATTR_HIDDEN, 1), 0);
  EXPECT_EQ(McFileSys_setFileAttr("f.bin", 3, 1), 0) << "unknown kind";
  // Hiding a name without a leading dot is tested where user extended attributes work, and this
  // call probes for that. GTEST_SKIP leaves the test at once, so the checks that do not depend on
  // it come first.
  if (setxattr(host("f.bin").c_str(), "user.probe", "1", 1, 0) != 0)
    GTEST_SKIP() << "the temporary file system keeps no extended attributes";
  ASSERT_EQ(McFileSys_setFileAttr("f.bin", MC_FILE_ATTR_HIDDEN, 1), 1);
  ASSERT_EQ(McFileSys_getFileInfo("f.bin", &info), 1);
  EXPECT_EQ(info.attributes, unsigned{MC_FILE_ATTR_HIDDEN});
  ASSERT_EQ(McFileSys_setFileAttr("f.bin", MC_FILE_ATTR_HIDDEN, 0), 1);
  ASSERT_EQ(McFileSys_getFileInfo("f.bin", &info), 1);
  // Also shows that the read-only attribute cleared earlier has not come back.
  EXPECT_EQ(info.attributes, 0u);
}

TEST_F(FileTest, DefaultRootIsTheWorkingDirectory) {
  // SetUp has already set a root, so this checks the return to the default as well as the default
  // itself.
  McFileSys_setRoot(nullptr);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(mapped("a/b"), std::string(cwd) + "/a/b");
}

TEST(McModule, LoadsFindsAndUnloads) {
  const McModule module = McModule_load(BASESDK_TEST_MODULE);
  ASSERT_NE(module, nullptr);
  using Answer = int (*)(void);
  // The symbol comes back untyped, so the cast must match the function's real signature. The
  // pointer is valid only while the module stays loaded, hence the call before McModule_unload.
  const auto answer = reinterpret_cast<Answer>(McModule_findSymbol(module, "test_module_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);

  // Cleared before each failing lookup, so the error code seen must come from that lookup.
  McOs_setLastError(0);
  EXPECT_EQ(McModule_findSymbol(module, "no_such_symbol"), nullptr);
  EXPECT_EQ(McOs_getLastError(), MC_ERR_BAD_ARGUMENT);
  McOs_setLastError(0);
  EXPECT_EQ(McModule_findSymbol(nullptr, "test_module_answer"), nullptr);
  EXPECT_EQ(McOs_getLastError(), MC_ERR_BAD_ARGUMENT);

  EXPECT_EQ(McModule_unload(module), 1);
  EXPECT_EQ(McModule_unload(nullptr), 0);
  EXPECT_EQ(McModule_load("/no/such/library.so"), nullptr);
  EXPECT_EQ(McModule_load(nullptr), nullptr);
}

}  // namespace
