// The file layer over the platform provider, on a temporary executable directory: path
// mapping and its refusals, root registration across restarts, files, listings, attributes,
// and the GBK helpers.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "pcsl_file.h"

namespace {

namespace fs = std::filesystem;

// The cast works because char16_t and uint16_t have the same size. The pointer lives no longer
// than its string, so a temporary may be passed straight into a call, but the result must not be
// stored from one.
const uint16_t *u(const std::u16string &s) { return reinterpret_cast<const uint16_t *>(s.c_str()); }
// Copies up to the first zero unit, so the buffer must be terminated.
std::u16string s16(const uint16_t *p) { return std::u16string(reinterpret_cast<const char16_t *>(p)); }
// Widens byte by byte, which is right for ASCII text such as the temporary paths and not for UTF-8
// names.
std::u16string widen(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// Gives each test its own temporary directory and a freshly started port. The layer keeps its root
// table across stops, so the table is reset on both sides of a test; a leftover entry would shift
// the numbers behind root0.
class PcslFileLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/pcsl_file_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    pcsl_file_resetTables();
    // The path has to be set before the port starts, because the provider derives its root from
    // it. No file named box is created; what counts is its directory, so "<dir>/box" leads to
    // "<dir>/j2me/".
    pcsl_storage_setExecutablePath((dir_ + "/box").c_str());
    ASSERT_EQ(pcsl_file_startPort(), 0);
    // The trailing slash lets tests append a file name directly.
    root_ = dir_ + "/j2me/";
  }
  void TearDown() override {
    pcsl_file_stopPort();
    pcsl_storage_setExecutablePath(nullptr);
    pcsl_file_resetTables();
    std::error_code ignored;
    // Owner rights come back first so that remove_all can enter and empty the root. The error_code
    // overloads keep cleanup from throwing when the directory is already gone.
    fs::permissions(root_, fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }

  std::u16string roots() {
    uint16_t buffer[64] = {};
    int count = -1;
    EXPECT_EQ(pcsl_file_listRoots(buffer, 64, &count), 0);
    std::u16string text(reinterpret_cast<const char16_t *>(buffer));
    // Each listed name ends in a newline, so the reported count must equal the number of newlines.
    // Starting count at -1 shows that the call wrote it.
    EXPECT_EQ(static_cast<size_t>(count), static_cast<size_t>(std::count(text.begin(), text.end(), u'\n')));
    return text;
  }

  void writeFile(const std::string &name, const std::string &bytes) {
    // Writes around the layer. The temporary stream closes at the end of the statement, so the
    // bytes are on disk before the next layer call looks for them.
    std::ofstream(root_ + name, std::ios::binary) << bytes;
  }

  std::string dir_;
  std::string root_;
};

TEST_F(PcslFileLayer, JavaPathsMapIntoTheRootAndBack) {
  EXPECT_TRUE(fs::is_directory(root_));
  uint16_t buffer[128];
  int allocated = -1;
  // The prefix "root0/" is swapped for the root directory and the rest is kept. An allocated value
  // of 0 says that the caller's own buffer holds the result.
  const uint16_t *mapped = pcsl_file_toStoragePath(u(u"root0/a/b.txt"), buffer, 128, &allocated);
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(allocated, 0);
  EXPECT_EQ(s16(mapped), widen(root_ + "a/b.txt"));
  uint16_t back[64];
  // Success is 1 and failure 0 here, unlike the calls that answer 0 and -1.
  ASSERT_EQ(pcsl_file_fromStoragePath(mapped, back, 64), 1);
  EXPECT_EQ(s16(back), u"root0/a/b.txt");

  // A path under no root, and an output one unit short.
  EXPECT_EQ(pcsl_file_fromStoragePath(u(u"/elsewhere/x"), back, 64), 0);
  EXPECT_EQ(pcsl_file_getLastError(), PCSL_FILE_ERR_NO_ROOT);
  // The name has 13 units and the terminator needs one more, so a capacity of 13 is refused and 14
  // is enough.
  const int exact = static_cast<int>(std::u16string(u"root0/a/b.txt").size());
  EXPECT_EQ(pcsl_file_fromStoragePath(mapped, back, exact), 0);
  EXPECT_EQ(pcsl_file_getLastError(), PCSL_FILE_ERR_BUFFER);
  EXPECT_EQ(pcsl_file_fromStoragePath(mapped, back, exact + 1), 1);

  // A path longer than the caller's buffer maps into one of the layer's making.
  const std::u16string longName = u"root0/" + std::u16string(294, u'x');
  // The result cannot fit in 128 units, since the name after the root alone takes 294.
  mapped = pcsl_file_toStoragePath(u(longName), buffer, 128, &allocated);
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(allocated, 1);
  EXPECT_NE(mapped, buffer);
  EXPECT_EQ(s16(mapped), widen(root_) + std::u16string(294, u'x'));
  // The flag travels back with the pointer, so the release call can tell a block of the layer's
  // making from the caller's buffer.
  pcsl_file_freeStoragePath(const_cast<uint16_t *>(mapped), allocated);
}

TEST_F(PcslFileLayer, RefusedPathsNameNoRoot) {
  // The refusals cover a missing, overlong or unregistered number, wrong case, no slash after the
  // root name, a backslash in its place, an empty segment, and ".." segments. "root0/a/../../b"
  // shows that climbing is refused in the middle of a path too.
  const std::u16string refused[] = {u"rootx/y", u"root0",         u"root123/x",     u"root0/../x",
                                    u"root0/a/../../b", u"root0//x", u"root0/..",     u"root1/x",
                                    u"Root0/x", u"root/x",           u"root0\\x"};
  for (const auto &path : refused) {
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    uint16_t buffer[128];
    int allocated = -1;
    pcsl_file_clearLastError();
    EXPECT_EQ(pcsl_file_toStoragePath(u(path), buffer, 128, &allocated), nullptr);
    // A refusal still writes the flag, turning -1 into 0, so a caller has nothing to free.
    EXPECT_EQ(allocated, 0);
    EXPECT_EQ(pcsl_file_getLastError(), PCSL_FILE_ERR_NO_ROOT);
    EXPECT_EQ(pcsl_file_exists(u(path)), -1);
    PcslFileHandle *handle = nullptr;
    // The create flag gives this call its weight: if "root0/../x" were followed, a file x would
    // appear beside the root, which the last check of this test looks for.
    EXPECT_EQ(pcsl_file_open(u(path), PCSL_FILE_O_CREAT | PCSL_FILE_O_RDWR, &handle), -1);
    EXPECT_EQ(handle, nullptr);
  }
  // Names that only look like climbing stay inside.
  uint16_t buffer[128];
  int allocated = 0;
  // A segment is refused when it is exactly ".."; "..a" and "b.." merely contain dots.
  EXPECT_NE(pcsl_file_toStoragePath(u(u"root0/..a/b.."), buffer, 128, &allocated), nullptr);
  EXPECT_NE(pcsl_file_toStoragePath(u(u"root0/"), buffer, 128, &allocated), nullptr);
  EXPECT_EQ(s16(buffer), widen(root_));
  // Nothing was created outside the root.
  EXPECT_FALSE(fs::exists(dir_ + "/x"));
}

TEST_F(PcslFileLayer, RestartsRegisterTheProviderAgainUntilTheTableIsFull) {
  EXPECT_EQ(roots(), u"root0/\n");
  // Stopping leaves the registration in the table, so the next start adds the same provider once
  // more under the next number.
  pcsl_file_stopPort();
  ASSERT_EQ(pcsl_file_startPort(), 0);
  EXPECT_EQ(roots(), u"root0/\nroot1/\n");

  // A listing buffer one unit too small for the second name.
  uint16_t buffer[32];
  int count = -1;
  // Two names take 7 units each plus one terminator, 15 in all. With 14 the first name fits and
  // the second does not, and count reports the one that was stored.
  EXPECT_EQ(pcsl_file_listRoots(buffer, 14, &count), -1);
  EXPECT_EQ(pcsl_file_getLastError(), PCSL_FILE_ERR_BUFFER);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(pcsl_file_listRoots(buffer, 15, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(pcsl_file_listRoots(nullptr, 15, &count), -1);
  EXPECT_EQ(pcsl_file_getLastError(), PCSL_FILE_ERR_ARGUMENT);

  pcsl_file_stopPort();
  ASSERT_EQ(pcsl_file_startPort(), 0);
  pcsl_file_stopPort();
  // SetUp and the two restarts above used three places, so the fourth start fails. The limit
  // counts registrations and not roots, as a single provider may bring eleven roots.
  EXPECT_EQ(pcsl_file_startPort(), -1);
  EXPECT_EQ(pcsl_file_getLastError(), PCSL_FILE_ERR_FULL);
  // The failed start leaves the earlier entries as they were.
  EXPECT_EQ(roots(), u"root0/\nroot1/\nroot2/\n");
  // Every root names the same directory; paths map back through the first.
  uint16_t mapped[128];
  int allocated = 0;
  ASSERT_NE(pcsl_file_toStoragePath(u(u"root2/f"), mapped, 128, &allocated), nullptr);
  EXPECT_EQ(s16(mapped), widen(root_ + "f"));
  EXPECT_EQ(pcsl_file_registerStorage(nullptr), -1);
  EXPECT_EQ(pcsl_file_getLastError(), PCSL_FILE_ERR_ARGUMENT);
}

// A provider of eleven roots, so that two-digit root names can be reached.
PcslStorageOps gManyOps;
int manyRootCount(PcslStorage *) { return 11; }
uint16_t manySeparator(PcslStorage *) { return '/'; }
// The capacity argument is ignored, so the caller's buffer must have room; the longest path,
// "/many/10/", needs 10 units with its terminator. The copy moves characters only, hence the
// explicit zero.
int manyRootPath(PcslStorage *, int index, uint16_t *buffer, int) {
  const std::u16string path = u"/many/" + widen(std::to_string(index)) + u"/";
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = 0;
  return 0;
}

TEST_F(PcslFileLayer, TwoDigitRootsAreNumberedByTheirPlaceInTheTable) {
  // Clearing the record first leaves the operations not set below null, so this test keeps to
  // mapping and lookup.
  gManyOps = PcslStorageOps{};
  gManyOps.getRootCount = manyRootCount;
  gManyOps.getRootPath = manyRootPath;
  gManyOps.getFileSeparator = manySeparator;
  PcslStorage many{&gManyOps};
  ASSERT_EQ(pcsl_file_registerStorage(&many), 0);
  uint16_t buffer[128];
  int allocated = 0;
  // Root 0 is the platform provider's; the eleven follow as root1 .. root11.
  ASSERT_NE(pcsl_file_toStoragePath(u(u"root10/x"), buffer, 128, &allocated), nullptr);
  // Both digits must be read: table number 10 less the one platform root gives the provider's
  // index 9. Stopping after one digit would pick root1.
  EXPECT_EQ(s16(buffer), u"/many/9/x");
  EXPECT_EQ(pcsl_file_getStorage(u(u"root10/x")), &many);
  // One platform root and eleven more end at root11, so root12 is the first number past the table.
  EXPECT_EQ(pcsl_file_toStoragePath(u(u"root12/x"), buffer, 128, &allocated), nullptr);
  EXPECT_EQ(pcsl_file_getLastError(), PCSL_FILE_ERR_NO_ROOT);
}

TEST_F(PcslFileLayer, OpenFilesReadWriteSeekAndTruncate) {
  PcslFileHandle *handle = nullptr;
  // Without the create flag a missing file is an error from the platform, not a refused path.
  EXPECT_EQ(pcsl_file_open(u(u"root0/missing"), 0, &handle), -1);
  EXPECT_EQ(pcsl_file_getLastError(), PCSL_FILE_ERR_PLATFORM);
  ASSERT_EQ(pcsl_file_open(u(u"root0/data.bin"), PCSL_FILE_O_CREAT | PCSL_FILE_O_RDWR, &handle), 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(fs::is_regular_file(root_ + "data.bin"));
  const unsigned char bytes[] = "hello world";
  unsigned char read[32] = {};
  // Zero-length transfers succeed with 0 and leave the file empty.
  EXPECT_EQ(pcsl_file_write(handle, bytes, 0), 0);
  EXPECT_EQ(pcsl_file_read(handle, read, 0), 0);
  EXPECT_EQ(pcsl_file_sizeOfOpenFile(handle), 0);
  // Eleven bytes leave out the literal's terminating zero.
  EXPECT_EQ(pcsl_file_write(handle, bytes, 11), 11);
  EXPECT_EQ(pcsl_file_write(handle, bytes, -1), -1);
  EXPECT_EQ(pcsl_file_getLastError(), PCSL_FILE_ERR_ARGUMENT);
  // Origin 0 counts from the start, and the new position is returned. From 6 there are 5 bytes
  // left, so asking for 32 yields 5, and the next read yields 0 for end of file.
  EXPECT_EQ(pcsl_file_seek(handle, 6, 0), 6);
  EXPECT_EQ(pcsl_file_read(handle, read, 32), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(read), 5), "world");
  EXPECT_EQ(pcsl_file_read(handle, read, 32), 0);
  // Origin 2 counts from the end: 11 - 2 = 9.
  EXPECT_EQ(pcsl_file_seek(handle, -2, 2), 9);
  EXPECT_EQ(pcsl_file_truncate(handle, 5), 0);
  EXPECT_EQ(pcsl_file_truncate(handle, -1), -1);
  EXPECT_EQ(pcsl_file_sizeOfOpenFile(handle), 5);
  EXPECT_EQ(pcsl_file_flush(handle), 0);
  EXPECT_EQ(pcsl_file_close(handle), 0);
  EXPECT_EQ(pcsl_file_close(nullptr), -1);
  EXPECT_EQ(pcsl_file_sizeOf(u(u"root0/data.bin")), 5);
  EXPECT_EQ(pcsl_file_exists(u(u"root0/data.bin")), 1);

  // Append and truncate flags; write-only refuses reads.
  ASSERT_EQ(pcsl_file_open(u(u"root0/data.bin"), PCSL_FILE_O_WRONLY | PCSL_FILE_O_APPEND, &handle), 0);
  EXPECT_EQ(pcsl_file_write(handle, bytes, 3), 3);
  EXPECT_EQ(pcsl_file_read(handle, read, 1), -1);
  pcsl_file_close(handle);
  EXPECT_EQ(pcsl_file_sizeOf(u(u"root0/data.bin")), 8);
  ASSERT_EQ(pcsl_file_open(u(u"root0/data.bin"), PCSL_FILE_O_RDWR | PCSL_FILE_O_TRUNC, &handle), 0);
  EXPECT_EQ(pcsl_file_sizeOfOpenFile(handle), 0);
  pcsl_file_close(handle);
}

TEST_F(PcslFileLayer, PathOperationsOnFilesAndDirectories) {
  EXPECT_EQ(pcsl_file_mkdir(u(u"root0/sub")), 0);
  EXPECT_EQ(pcsl_file_mkdir(u(u"root0/sub")), -1);
  // The answer is 1 for a regular file and 0 for this directory, although it is there; -1 is kept
  // for failures. isDirectory likewise separates yes, no and missing as 1, 0 and -1.
  EXPECT_EQ(pcsl_file_exists(u(u"root0/sub")), 0);
  EXPECT_EQ(pcsl_file_isDirectory(u(u"root0/sub")), 1);
  EXPECT_EQ(pcsl_file_isDirectory(u(u"root0/none")), -1);
  writeFile("f1", "abc");
  EXPECT_EQ(pcsl_file_isDirectory(u(u"root0/f1")), 0);
  EXPECT_EQ(pcsl_file_rename(u(u"root0/f1"), u(u"root0/sub/f2")), 0);
  EXPECT_TRUE(fs::exists(root_ + "sub/f2"));
  // Both names are checked, so a climbing target is refused and the file stays where the delete
  // below expects it.
  EXPECT_EQ(pcsl_file_rename(u(u"root0/sub/f2"), u(u"root0/../f2")), -1);
  EXPECT_EQ(pcsl_file_rename(nullptr, u(u"root0/x")), -1);
  EXPECT_EQ(pcsl_file_getLastError(), PCSL_FILE_ERR_ARGUMENT);
  // A directory that still holds a file is not removed; it goes once the file has been deleted.
  EXPECT_EQ(pcsl_file_rmdir(u(u"root0/sub")), -1);
  EXPECT_EQ(pcsl_file_delete(u(u"root0/sub/f2")), 0);
  EXPECT_EQ(pcsl_file_delete(u(u"root0/sub/f2")), -1);
  EXPECT_EQ(pcsl_file_rmdir(u(u"root0/sub")), 0);
  EXPECT_GT(pcsl_file_getTotalSpace(u(u"root0/")), 0);
  // A full disk may report 0 free bytes, so this bound includes zero while the total must be
  // positive.
  EXPECT_GE(pcsl_file_getFreeSpace(u(u"root0/")), 0);
  EXPECT_LE(pcsl_file_getFreeSpace(u(u"root0/")), pcsl_file_getTotalSpace(u(u"root0/")));
  writeFile("t", "x");
  int32_t seconds = 0;
  EXPECT_EQ(pcsl_file_lastModified(u(u"root0/t"), &seconds), 0);
  EXPECT_NEAR(seconds, static_cast<double>(time(nullptr)), 600.0);
  EXPECT_EQ(pcsl_file_lastModified(u(u"root0/none"), &seconds), -1);
}

TEST_F(PcslFileLayer, ListingsReturnEachMatchOnce) {
  writeFile("12a", "1");
  writeFile("12b", "22");
  writeFile("3c", "333");
  fs::create_directory(root_ + "12dir");
  // The last part of the path is a name prefix: "12" selects 12a, 12b and 12dir but not 3c.
  PcslFileList *list = pcsl_file_openFileList(u(u"root0/12"));
  ASSERT_NE(list, nullptr);
  // A multiset keeps duplicates, so an entry returned twice would fail the comparison. It also
  // sorts, since a directory has no promised order.
  std::multiset<std::u16string> seen;
  uint16_t entry[64];
  while (pcsl_file_getNextEntry(list, u(u"root0/12"), entry, 64) == 0) seen.insert(s16(entry));
  // The end of the list looks like a failure: -1 with the platform error. Asking again gives -1
  // once more.
  EXPECT_EQ(pcsl_file_getLastError(), PCSL_FILE_ERR_PLATFORM);
  EXPECT_EQ(pcsl_file_getNextEntry(list, u(u"root0/12"), entry, 64), -1);
  EXPECT_EQ(pcsl_file_closeFileList(list), 0);
  EXPECT_EQ(seen, (std::multiset<std::u16string>{u"root0/12a", u"root0/12b", u"root0/12dir"}));
  // Sizes of matching files add up as 1 + 2 = 3, with nothing for the directory 12dir; the whole
  // root adds 3c for 6.
  EXPECT_EQ(pcsl_file_getUsedSpace(u(u"root0/12")), 3);
  EXPECT_EQ(pcsl_file_getUsedSpace(u(u"root0/")), 6);

  // A prefix without matches still opens a list, which has to be closed; the first request for an
  // entry reports the end.
  list = pcsl_file_openFileList(u(u"root0/zz"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(pcsl_file_getNextEntry(list, u(u"root0/zz"), entry, 64), -1);
  pcsl_file_closeFileList(list);

  // An entry that does not fit the caller's buffer.
  list = pcsl_file_openFileList(u(u"root0/3"));
  // "root0/3c" is 8 units and needs 9 with its terminator.
  EXPECT_EQ(pcsl_file_getNextEntry(list, u(u"root0/3"), entry, 8), -1);
  EXPECT_EQ(pcsl_file_getLastError(), PCSL_FILE_ERR_BUFFER);
  pcsl_file_closeFileList(list);
  EXPECT_EQ(pcsl_file_closeFileList(nullptr), -1);
}

TEST_F(PcslFileLayer, NonAsciiNamesReachTheDiskAsUtf8) {
  const std::u16string name = u"root0/\uFFE9\u4F60.bin";
  PcslFileHandle *handle = nullptr;
  ASSERT_EQ(pcsl_file_open(u(name), PCSL_FILE_O_CREAT | PCSL_FILE_O_RDWR, &handle), 0);
  pcsl_file_close(handle);
  // U+FFE9 becomes EF BF A9 and U+4F60 becomes E4 BD A0. Checking through the standard library
  // shows the name really on disk, independent of the layer's own conversion back.
  EXPECT_TRUE(fs::exists(root_ + "\xEF\xBF\xA9\xE4\xBD\xA0.bin"));
  PcslFileList *list = pcsl_file_openFileList(u(u"root0/"));
  uint16_t entry[64];
  ASSERT_EQ(pcsl_file_getNextEntry(list, u(u"root0/"), entry, 64), 0);
  EXPECT_EQ(s16(entry), name);
  pcsl_file_closeFileList(list);
}

TEST_F(PcslFileLayer, AttributesRoundTrip) {
  writeFile("a", "x");
  const auto path = u"root0/a";
  int value = -1;
  for (int kind : {PCSL_FILE_ATTR_READABLE, PCSL_FILE_ATTR_EXECUTABLE, PCSL_FILE_ATTR_WRITABLE}) {
    EXPECT_EQ(pcsl_file_getAttribute(u(path), kind, &value), 0);
    EXPECT_EQ(value, 1);
  }
  EXPECT_EQ(pcsl_file_getAttribute(u(path), 4, &value), -1);
  EXPECT_EQ(pcsl_file_getLastError(), PCSL_FILE_ERR_ARGUMENT);
  // Clearing the attribute must remove the owner's write bit, so it is checked through the layer
  // and again through stat.
  EXPECT_EQ(pcsl_file_setAttribute(u(path), PCSL_FILE_ATTR_WRITABLE, 0), 0);
  EXPECT_EQ(pcsl_file_getAttribute(u(path), PCSL_FILE_ATTR_WRITABLE, &value), 0);
  EXPECT_EQ(value, 0);
  struct stat st {};
  ASSERT_EQ(stat((root_ + "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWUSR, 0u);
  // Write permission returns before the hidden attribute is tried, because Linux requires it for
  // setting user extended attributes.
  EXPECT_EQ(pcsl_file_setAttribute(u(path), PCSL_FILE_ATTR_WRITABLE, 1), 0);
  EXPECT_EQ(pcsl_file_getAttribute(u(path), PCSL_FILE_ATTR_WRITABLE, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(pcsl_file_getAttribute(u(u"root0/none"), PCSL_FILE_ATTR_WRITABLE, &value), -1);

  // A file without the mark reads as not hidden, and that is no error.
  EXPECT_EQ(pcsl_file_getAttribute(u(path), PCSL_FILE_ATTR_HIDDEN, &value), 0);
  EXPECT_EQ(value, 0);
  // Not every file system stores user attributes. The probe stands here so that a skip gives up
  // the hidden round trip alone, after the checks above have run.
  if (setxattr((root_ + "a").c_str(), "user.probe", "1", 1, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no user attributes (errno " << errno << ")";
  }
  EXPECT_EQ(pcsl_file_setAttribute(u(path), PCSL_FILE_ATTR_HIDDEN, 1), 0);
  EXPECT_EQ(pcsl_file_getAttribute(u(path), PCSL_FILE_ATTR_HIDDEN, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(pcsl_file_setAttribute(u(path), PCSL_FILE_ATTR_HIDDEN, 0), 0);
  EXPECT_EQ(pcsl_file_getAttribute(u(path), PCSL_FILE_ATTR_HIDDEN, &value), 0);
  EXPECT_EQ(value, 0);
}

TEST_F(PcslFileLayer, ProviderRootAndSeparators) {
  PcslStorage *storage = pcsl_storage_getLinuxStorage();
  ASSERT_NE(storage, nullptr);
  uint16_t buffer[260];
  // The provider has a single root, so index 1 is out of range.
  EXPECT_EQ(storage->ops->getRootPath(storage, 1, buffer, 260), -1);
  EXPECT_EQ(pcsl_file_getLastError(), PCSL_FILE_ERR_ARGUMENT);
  // The capacity equals the length without the terminator, one unit short.
  EXPECT_EQ(storage->ops->getRootPath(storage, 0, buffer, static_cast<int>(root_.size())), -1);
  EXPECT_EQ(pcsl_file_getLastError(), PCSL_FILE_ERR_BUFFER);
  ASSERT_EQ(storage->ops->getRootPath(storage, 0, buffer, 260), 0);
  EXPECT_EQ(s16(buffer), widen(root_));
  EXPECT_EQ(pcsl_file_getFileSeparator(), u'/');
  EXPECT_EQ(pcsl_file_getPathSeparator(), u';');

  // An executable in a directory that cannot hold "j2me/" yields no provider.
  storage->ops->finalize(storage);
  // New directories cannot be made under /proc, so creating the root fails. The provider is
  // finalized first, so that the next request has to work from this path.
  pcsl_storage_setExecutablePath("/proc/no-such-dir/box");
  EXPECT_EQ(pcsl_storage_getLinuxStorage(), nullptr);
}

TEST_F(PcslFileLayer, GbkHelpersConvertBothWays) {
  const std::u16string text = u"\u4F60\u597D box";
  unsigned char bytes[16] = {};
  const int n = pcsl_gbk_fromUnicode(bytes, 16, u(text), static_cast<int>(text.size()));
  // Two Chinese characters take 2 bytes each and " box" takes 4, which gives 8 bytes from 6 units.
  ASSERT_EQ(n, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 8), "\xC4\xE3\xBA\xC3 box");
  uint16_t back[16] = {};
  EXPECT_EQ(pcsl_gbk_toUnicode(back, 16, bytes, n), 6);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(back), 6), text);
  // A lead byte at the end, and an output one unit short, are not whole conversions.
  EXPECT_EQ(pcsl_gbk_toUnicode(back, 16, bytes, 3), 0);
  EXPECT_EQ(pcsl_gbk_toUnicode(back, 5, bytes, n), 0);
  // Seven bytes cannot hold the 8 needed. This call comes last because its output buffer is the
  // input of the two above.
  EXPECT_EQ(pcsl_gbk_fromUnicode(bytes, 7, u(text), 6), 0);
}

}  // namespace
