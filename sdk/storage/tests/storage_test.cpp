// The storage layer in a temporary file root: path mapping in both modes with a drive lookup,
// the open modes (a write mode empties the file), the file and directory operations, the
// directory calls and the pinyin forwarders.
#include "../../basesdk/tests/sdk_test_support.h"
#include "mc_file.h"
#include "sdk_module.h"
#include "storage_file.h"

#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Calls the storage functions on real files below a temporary root and checks the results on the
// host's own file system. Each name is first mapped to a path, with driveC supplying the device
// for drive C, and the path is then placed under the root. "D:/x" serves throughout as the name
// that cannot be mapped, and the result depends on the call: 0 from file open, rename, delete and
// directory create or remove, null from directory open, and -1 from the calls that query by name.
// The root, the lookup and this path are shared by the whole process, so the fixture sets them
// before each test and clears the first two afterwards.
std::string g_devicePath = "/mnt/usb1/";

// Drive C (either case) is the device at g_devicePath; every other drive has none.
const char *driveC(int letter) { return letter == 'C' || letter == 'c' ? g_devicePath.c_str() : nullptr; }

// The fixture holds the process-wide setup in one place; its two helpers turn results into strings
// that tables can compare directly.
class StorageTest : public sdktest::SdkTest {
 protected:
  // The base class goes first because dir_ is used for the root. The device path is set again here
  // because the mapping test replaces it with a very long one.
  void SetUp() override {
    SdkTest::SetUp();
    ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
    g_devicePath = "/mnt/usb1/";
    storage_setLogic2Path(driveC);
  }
  // Takes down the lookup and the root before the base class finishes with the directory they
  // refer to.
  void TearDown() override {
    storage_setLogic2Path(nullptr);
    McFileSys_setRoot(nullptr);
    SdkTest::TearDown();
  }
  // A null result becomes "<null>", so refusals can stand in the same table as paths. The text is
  // copied out before the local buffer goes away.
  static std::string map(const std::string &source) {
    char buffer[STORAGE_PATH_SIZE];
    const char *r = storage_get_real_path(source.c_str(), buffer, sizeof buffer);
    return r ? r : "<null>";
  }
  // Reads through the host's streams and not through the calls under test, so a fault in the
  // storage layer cannot hide itself.
  std::string contents(const std::string &relative) const {
    std::ifstream in(dir_ / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

// One table serves both modes: the plain column holds when source prefixes are off, the prefix
// column when they are on.
TEST_F(StorageTest, PathsMapInBothModes) {
  struct Case {
    const char *source, *plain, *prefix;
  } cases[] = {
      {"file:///C:/music/a.mp3", "//mnt/usb1/music/a.mp3", "//mnt/usb1/music/a.mp3"},
      {"c:\\music\\b.mp3", "//mnt/usb1/music/b.mp3", "//mnt/usb1/music/b.mp3"},
      {"D:\\dir\\x.txt", "<null>", "/D/dir/x.txt"},
      {"/storage/x", "/storage/x", "//storage/x"},
      {"file:///storage/x", "storage/x", "storage/x"},
      {"FILE:///storage/x", "storage/x", "storage/x"},
      {"//net/x", "//net/x", "//net/x"},
      {"/C:/a", "/C:/a", "//mnt/usb1/a"},
      {"relative/y", "relative/y", "relative/y"},
  };
  // Plain mode applies when the key is missing or says yes in either case. Other values, even "1",
  // select prefix mode.
  struct Mode {
    const char *config;
    bool prefix;
  } modes[] = {
      {"", false}, {"no-use-source-path-prefix = yes\n", false}, {"no-use-source-path-prefix = YES\n", false},
      {"no-use-source-path-prefix = no\n", true}, {"no-use-source-path-prefix = 1\n", true},
  };
  // The configuration is replaced while the tests run, and the next mapping must already follow
  // it.
  for (const Mode &m : modes) {
    loadConfig(m.config);
    for (const Case &c : cases) EXPECT_EQ(map(c.source), m.prefix ? c.prefix : c.plain) << m.config << c.source;
  }

  // 256 characters are accepted, 257 refused; a result longer than the caller's buffer is refused.
  loadConfig("");
  // This limit is on the source name and comes before any mapping; a relative name is used because
  // it maps to itself.
  EXPECT_EQ(map(std::string(256, 'a')), std::string(256, 'a'));
  EXPECT_EQ(map(std::string(257, 'a')), "<null>");
  // The device path is now 202 characters. With the leading slash and 56 characters of name the
  // result is 1 + 202 + 56 = 259, which fits the buffer with its terminator; one more character
  // does not. The source is far below 256 here, so the limit on the result is what refuses it.
  g_devicePath = "/" + std::string(200, 'd') + "/";
  EXPECT_EQ(map("C:/" + std::string(56, 'b')).size(), 259u) << "fits with its terminator";
  EXPECT_EQ(map("C:/" + std::string(57, 'b')), "<null>");
  // "/storage/x" has ten characters, so it cannot fit in eight. The call gives null and not a
  // shortened path, which could name another file.
  char small[8];
  EXPECT_EQ(storage_get_real_path("/storage/x", small, sizeof small), nullptr);
  EXPECT_EQ(storage_get_real_path(nullptr, small, sizeof small), nullptr);
  EXPECT_NE(sdktest::Capture::all().find("storage_get_real_path: src:NULL"), std::string::npos);

  // Without the device manager's lookup every drive has no device.
  storage_setLogic2Path(nullptr);
  EXPECT_EQ(map("C:/x"), "<null>");
  char buffer[STORAGE_PATH_SIZE];
  // The second entry point gives the same mapping, and a path without a drive needs no lookup.
  EXPECT_STREQ(tavrix_storage_get_real_path("/storage/x", buffer, sizeof buffer), "/storage/x");
}

// Files land under the file root; "w" without "r" empties the file, "r" with "w" and a mode
// without "w" keep what they do not overwrite.
TEST_F(StorageTest, OpenModesAndTruncation) {
  // Ten bytes are written over a file of 100, so the rest shows whether the open emptied it. Case
  // does not matter in the mode, and "rw" keeps the old tail whichever letter comes first. With
  // "a" the new bytes land at the front, so this mode does not append.
  struct Case {
    const char *mode;
    std::string after;  // of a 100-byte file of 'o' after writing ten 'n'
  } cases[] = {
      {"wb", std::string(10, 'n')},
      {"W", std::string(10, 'n')},
      {"w+", std::string(10, 'n')},
      {"rw", std::string(10, 'n') + std::string(90, 'o')},
      {"r+w", std::string(10, 'n') + std::string(90, 'o')},
      {"a", std::string(10, 'n') + std::string(90, 'o')},
  };
  fs::create_directories(dir_ / "storage");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    // Every row starts from a full file again; otherwise a truncating row would leave just ten
    // bytes for the next one.
    std::ofstream(dir_ / "storage" / "f.bin", std::ios::binary | std::ios::trunc) << std::string(100, 'o');
    const McFile f = tavrix_storage_file_open("/storage/f.bin", c.mode);
    ASSERT_GT(f, 0);
    EXPECT_EQ(tavrix_storage_file_write(f, std::string(10, 'n').data(), 10), 10);
    EXPECT_EQ(tavrix_storage_file_close(f), 0);
    EXPECT_EQ(contents("storage/f.bin"), c.after);
  }
  std::ofstream(dir_ / "storage" / "f.bin", std::ios::binary | std::ios::trunc) << "data";

  // Backslashes work without a drive letter too.
  const McFile r = tavrix_storage_file_open("\\storage\\f.bin", "r");
  ASSERT_GT(r, 0);
  char buffer[8] = {};
  // A read returns what is there, 4 of the 8 bytes asked for, and the next one returns 0 at the
  // end of the file, not an error.
  EXPECT_EQ(tavrix_storage_file_read(r, buffer, sizeof buffer), 4);
  EXPECT_EQ(tavrix_storage_file_read(r, buffer, sizeof buffer), 0);
  EXPECT_EQ(tavrix_storage_file_write(r, "x", 1), -1) << "opened for reading";
  EXPECT_EQ(tavrix_storage_file_close(r), 0);
  EXPECT_EQ(tavrix_storage_file_open("/storage/missing", "rb"), MC_FILE_INVALID);
  // A failed open has two forms: 0 when the name has no path and MC_FILE_INVALID when the file
  // cannot be opened. Testing for a handle above 0 covers both.
  EXPECT_EQ(tavrix_storage_file_open("D:/x", "wb"), 0) << "a name that cannot be mapped";
  // With a null mode the open must fail before it creates anything, which the check below
  // confirms.
  EXPECT_EQ(tavrix_storage_file_open("/storage/nomode", nullptr), MC_FILE_INVALID);
  EXPECT_FALSE(fs::exists(dir_ / "storage" / "nomode"));

  // A drive lands under the root too: C is /mnt/usb1 here.
  fs::create_directories(dir_ / "mnt" / "usb1");
  const McFile usb = tavrix_storage_file_open("C:/song.mp3", "wb");
  ASSERT_GT(usb, 0);
  tavrix_storage_file_close(usb);
  EXPECT_TRUE(fs::exists(dir_ / "mnt" / "usb1" / "song.mp3"));

  // Truncation at the position.
  const McFile t = tavrix_storage_file_open("/storage/f.bin", "rw");
  // Offsets are passed as two words, the high one first, so this is position 2. The truncation
  // then cuts "data" down to "da".
  int32_t two[2] = {0, 2};
  ASSERT_EQ(tavrix_storage_file_ioctl(t, STORAGE_FILE_SEEK_SET, two), 0);
  EXPECT_EQ(tavrix_storage_file_truncate(t), 0);
  tavrix_storage_file_close(t);
  EXPECT_EQ(contents("storage/f.bin"), "da");

  EXPECT_EQ(tavrix_storage_file_rename("/storage/f.bin", "/storage/g.bin"), 0);
  // The first rename moved the file away, so the same source now fails.
  EXPECT_EQ(tavrix_storage_file_rename("/storage/f.bin", "/storage/h.bin"), -1);
  // Since an unmappable name also gives 0, a zero result does not prove that a file was renamed or
  // deleted.
  EXPECT_EQ(tavrix_storage_file_rename("D:/a", "/storage/h.bin"), 0) << "cannot be mapped: 0, logged";
  EXPECT_EQ(tavrix_storage_file_delete("/storage/g.bin"), 0);
  EXPECT_EQ(tavrix_storage_file_delete("/storage/g.bin"), -1);
  EXPECT_EQ(tavrix_storage_file_delete("D:/a"), 0);
}

// Walks one ten-byte file through the seek, tell, length, flush and time operations, then through
// the arguments they refuse.
TEST_F(StorageTest, FileOperations) {
  fs::create_directories(dir_ / "storage");
  std::ofstream(dir_ / "storage" / "f.bin", std::ios::binary) << "0123456789";
  const McFile f = tavrix_storage_file_open("/storage/f.bin", "rw");
  ASSERT_GT(f, 0);
  int32_t words[3] = {};
  // Joins the two words into a 64-bit position. The low word is made unsigned first, because a set
  // top bit would otherwise spread into the high half.
  auto position = [&] {
    EXPECT_EQ(tavrix_storage_file_ioctl(f, STORAGE_FILE_TELL, words), 0);
    return (static_cast<int64_t>(words[0]) << 32) | static_cast<uint32_t>(words[1]);
  };
  int32_t offset[2] = {0, 4};
  EXPECT_EQ(tavrix_storage_file_ioctl(f, STORAGE_FILE_SEEK_SET, offset), 0);
  EXPECT_EQ(position(), 4);
  // Relative to the current position: 4 + 3 = 7.
  offset[1] = 3;
  EXPECT_EQ(tavrix_storage_file_ioctl(f, STORAGE_FILE_SEEK_CUR, offset), 0);
  EXPECT_EQ(position(), 7);
  // A negative offset needs -1 in the high word as its sign. From the end this gives 10 - 2 = 8.
  int32_t minusTwo[2] = {-1, -2};  // -2 as two words
  EXPECT_EQ(tavrix_storage_file_ioctl(f, STORAGE_FILE_SEEK_END, minusTwo), 0);
  EXPECT_EQ(position(), 8);
  // Positions past the end are allowed. If the high word were ignored, the position would come out
  // as 5.
  int32_t far[2] = {1, 5};  // 4 GiB + 5: the high word counts
  EXPECT_EQ(tavrix_storage_file_ioctl(f, STORAGE_FILE_SEEK_SET, far), 0);
  EXPECT_EQ(position(), (int64_t{1} << 32) + 5);
  // Both words at -1 make the offset -1, and a position before the start is refused.
  int32_t before[2] = {-1, -1};
  EXPECT_EQ(tavrix_storage_file_ioctl(f, STORAGE_FILE_SEEK_SET, before), -1);

  // Unlike the position, the length sits in the second and third words. The marker in the first
  // shows that it is not written. The length is still 10, so seeking past the end did not enlarge
  // the file.
  int32_t length[3] = {0x5A5A, 7, 7};
  EXPECT_EQ(tavrix_storage_file_ioctl(f, STORAGE_FILE_LENGTH, length), 0);
  EXPECT_EQ(length[0], 0x5A5A) << "the first word is left alone";
  EXPECT_EQ(length[1], 0);
  EXPECT_EQ(length[2], 10);
  EXPECT_EQ(tavrix_storage_file_ioctl(f, STORAGE_FILE_FLUSH, nullptr), 0);

  int32_t seconds = 0;
  // The two time operations take a file name in place of the open file, so the pointer is passed
  // through the handle argument.
  const auto name = reinterpret_cast<intptr_t>("/storage/f.bin");
  EXPECT_EQ(tavrix_storage_file_ioctl(name, STORAGE_FILE_MTIME, &seconds), 0);
  // The file was just made; ten minutes of slack allow for a difference between the clock and the
  // file system's time.
  EXPECT_NEAR(seconds, static_cast<double>(time(nullptr)), 600);
  EXPECT_EQ(tavrix_storage_file_ioctl(name, STORAGE_FILE_CTIME, &seconds), 0);
  EXPECT_EQ(tavrix_storage_file_ioctl(reinterpret_cast<intptr_t>("D:/x"), STORAGE_FILE_MTIME, &seconds), -1);

  // Operation numbers outside the known set are refused even with a valid file and buffer.
  for (int op : {0, 4, 10, -1}) EXPECT_EQ(tavrix_storage_file_ioctl(f, op, words), -1) << op;
  // These operations read or fill the buffer, so a null one is refused. Flush, used above with
  // null, needs none.
  for (int op : {1, 2, 3, 6, 7, 9}) EXPECT_EQ(tavrix_storage_file_ioctl(f, op, nullptr), -1) << op;
  EXPECT_EQ(tavrix_storage_file_ioctl(0, STORAGE_FILE_TELL, words), -1);
  tavrix_storage_file_close(f);
}

// Works by name on files that are not open. From the expected values, 0x400 is present in each
// result, 0x200 marks a writable file and 0x800 a hidden one.
TEST_F(StorageTest, AttributesSizesAndRenamesByName) {
  fs::create_directories(dir_ / "storage");
  std::ofstream(dir_ / "storage" / "plain.txt") << "12345";
  std::ofstream(dir_ / "storage" / ".hidden") << "";
  int32_t word = -1;
  EXPECT_EQ(tavrix_storage_dir_ioctl("/storage/.hidden", STORAGE_DIR_GET_ATTR, &word), 0);
  // 0x600 + 0x800 = 0xE00: the leading dot alone makes the file hidden, as no attribute has been
  // set on it.
  EXPECT_EQ(word, 0xE00) << "hidden and writable";
  EXPECT_EQ(tavrix_storage_dir_ioctl("/storage/plain.txt", STORAGE_DIR_GET_ATTR, &word), 0);
  EXPECT_EQ(word, 0x600);

  // Setting passes the attribute value itself in the pointer argument, while getting passes the
  // address of a word to fill.
  EXPECT_EQ(tavrix_storage_dir_ioctl("/storage/plain.txt", STORAGE_DIR_SET_ATTR, reinterpret_cast<void *>(0x400)), 0);
  EXPECT_EQ(tavrix_storage_dir_ioctl("/storage/plain.txt", STORAGE_DIR_GET_ATTR, &word), 0);
  EXPECT_EQ(word, 0x400) << "read-only and visible";
  EXPECT_EQ(tavrix_storage_dir_ioctl("/storage/plain.txt", STORAGE_DIR_SET_ATTR, reinterpret_cast<void *>(0x600)), 0);
  EXPECT_EQ(tavrix_storage_dir_ioctl("/storage/plain.txt", STORAGE_DIR_GET_ATTR, &word), 0);
  EXPECT_EQ(word, 0x600) << "0x600 clears read-only";

  // Hidden is an extended attribute of the host file, where the file system keeps them.
  if (setxattr((dir_ / "storage" / "plain.txt").c_str(), "user.probe", "1", 1, 0) == 0) {
    // Runs only if the probe above could be stored, so a file system without user attributes skips
    // the hidden checks instead of failing them. The expected 0xC00 is 0x400 + 0x800, without the
    // writable bit.
    EXPECT_EQ(tavrix_storage_dir_ioctl("/storage/plain.txt", STORAGE_DIR_SET_ATTR, reinterpret_cast<void *>(0xC00)), 0);
    EXPECT_EQ(tavrix_storage_dir_ioctl("/storage/plain.txt", STORAGE_DIR_GET_ATTR, &word), 0);
    EXPECT_EQ(word, 0xC00) << "read-only and hidden";
    // Writing 0x600 replaces the whole state: it makes the file writable again and also takes off
    // the hidden mark.
    EXPECT_EQ(tavrix_storage_dir_ioctl("/storage/plain.txt", STORAGE_DIR_SET_ATTR, reinterpret_cast<void *>(0x600)), 0);
    EXPECT_EQ(tavrix_storage_dir_ioctl("/storage/plain.txt", STORAGE_DIR_GET_ATTR, &word), 0);
    EXPECT_EQ(word, 0x600);
  }

  // Both words start at -1, so the check on the high word fails if the call fills in the low one
  // alone.
  int32_t size[2] = {-1, -1};
  EXPECT_EQ(tavrix_storage_dir_ioctl("/storage/plain.txt", STORAGE_DIR_SIZE, size), 0);
  EXPECT_EQ(size[0], 0);
  EXPECT_EQ(size[1], 5);
  int32_t seconds = 0;
  EXPECT_EQ(tavrix_storage_dir_ioctl("/storage/plain.txt", STORAGE_DIR_MTIME, &seconds), 0);
  EXPECT_GT(seconds, 0);
  EXPECT_EQ(tavrix_storage_dir_ioctl("/storage/plain.txt", STORAGE_DIR_CTIME, &seconds), 0);

  // The new name travels in the argument that other operations use for output, which is why the
  // const has to be cast away.
  EXPECT_EQ(tavrix_storage_dir_ioctl("/storage/plain.txt", STORAGE_DIR_RENAME, const_cast<char *>("/storage/moved.txt")), 0);
  EXPECT_TRUE(fs::exists(dir_ / "storage" / "moved.txt"));
  EXPECT_EQ(tavrix_storage_dir_ioctl("/storage/plain.txt", STORAGE_DIR_RENAME, const_cast<char *>("/storage/x")), -1);
  EXPECT_EQ(tavrix_storage_dir_ioctl("/storage/moved.txt", STORAGE_DIR_RENAME, nullptr), -1);

  // Names that cannot be mapped, missing files, null outputs and other operations.
  word = 77;
  // A failed query also sets the output to 0; the 77 put there beforehand shows that the call
  // really wrote it.
  EXPECT_EQ(tavrix_storage_dir_ioctl("D:/x", STORAGE_DIR_GET_ATTR, &word), -1);
  EXPECT_EQ(word, 0);
  word = 77;
  EXPECT_EQ(tavrix_storage_dir_ioctl("/storage/none", STORAGE_DIR_GET_ATTR, &word), -1);
  EXPECT_EQ(word, 0);
  EXPECT_EQ(tavrix_storage_dir_ioctl("D:/x", STORAGE_DIR_SET_ATTR, nullptr), -1);
  // The null argument is what these operations refuse: the file exists, so the name is not the
  // cause.
  for (int op : {2, 3, 5, 6}) EXPECT_EQ(tavrix_storage_dir_ioctl("/storage/moved.txt", op, nullptr), -1) << op;
  for (int op : {0, 7}) EXPECT_EQ(tavrix_storage_dir_ioctl("/storage/moved.txt", op, &word), -1) << op;
}

// Follows one small directory tree from creation through listing to removal, with the unmappable
// and missing names in between.
TEST_F(StorageTest, DirectoryCalls) {
  EXPECT_EQ(tavrix_storage_dir_create("/storage/d/e"), 0) << "parents are made too";
  EXPECT_EQ(tavrix_storage_dir_create("/storage/d/e"), -1) << "exists already";
  EXPECT_EQ(tavrix_storage_dir_create("D:/x"), 0) << "cannot be mapped: 0, logged";
  std::ofstream(dir_ / "storage" / "d" / "f.txt") << "x";

  McFileDir dir = tavrix_storage_dir_open("/storage/d");
  ASSERT_NE(dir, nullptr);
  // A set is used because the order of a directory listing is not fixed. The expected entries
  // include "." and "..", which callers have to skip themselves.
  std::set<std::pair<std::string, int>> seen;
  StorageDirEntry entry{};
  while (tavrix_storage_dir_read(dir, &entry) == 0) seen.insert({entry.name, entry.isDir});
  const std::set<std::pair<std::string, int>> expected = {{".", 1}, {"..", 1}, {"e", 1}, {"f.txt", 0}};
  EXPECT_EQ(seen, expected);
  // The loop above ran to the end, so the read after this succeeds only if the rewind really went
  // back to the start.
  EXPECT_EQ(tavrix_storage_dir_rewind(dir), 0);
  EXPECT_EQ(tavrix_storage_dir_read(dir, &entry), 0) << "the listing starts again";
  EXPECT_EQ(tavrix_storage_dir_close(dir), 0);
  EXPECT_EQ(tavrix_storage_dir_open("/storage/none"), nullptr);
  EXPECT_EQ(tavrix_storage_dir_open("D:/x"), nullptr);
  EXPECT_EQ(tavrix_storage_dir_read(nullptr, &entry), -1);

  // The directory still holds "e" and "f.txt". Removal is not recursive, so the inner directory
  // has to go by itself.
  EXPECT_EQ(tavrix_storage_dir_remove("/storage/d"), -1) << "not empty";
  EXPECT_EQ(tavrix_storage_dir_remove("/storage/d/e"), 0);
  EXPECT_FALSE(fs::exists(dir_ / "storage" / "d" / "e"));
  EXPECT_EQ(tavrix_storage_dir_remove("D:/x"), 0);
}

// The forwarders reach slot 2 of "ime" and slot 43 of "dvbcore"; without a table they answer 0.
int fakePinyin(const void *text, char *out, int length) {
  // The prefix and the unusual result 42 let the test see that the text, the buffer and the return
  // value all passed through the forwarder unchanged.
  std::snprintf(out, static_cast<size_t>(length), "py:%s", static_cast<const char *>(text));
  return 42;
}
// A different result and text from the other function, so a call that reached the wrong table
// would be noticed.
int fakeInitials(const void *, char *out, int length) {
  std::snprintf(out, static_cast<size_t>(length), "Z");
  return 1;
}

// Goes through the states of a table in order: no bridge yet, registered, registered with an empty
// slot, and unregistered.
TEST_F(StorageTest, PinyinForwarders) {
  char out[32] = {};
  // The bridge is not initialized at this point, and the forwarders must still return 0 instead of
  // failing.
  EXPECT_EQ(Storage_gbToPinyin(reinterpret_cast<const unsigned char *>("a"), out, sizeof out), 0);
  EXPECT_EQ(Storage_dvbGetPinyin("a", out, sizeof out), 0);

  ASSERT_EQ(sdk_modBridge_initialize(), 1);
  // Every slot but the one under test stays null. The vectors and the records below are locals, so
  // the modules are unregistered before the test ends and they go out of scope.
  std::vector<void (*)()> ime(5, nullptr), dvbcore(91, nullptr);
  // The table stores plain function pointers, so the real signature is cast away here and must
  // match the one the forwarder calls with.
  ime[2] = reinterpret_cast<void (*)()>(fakePinyin);
  dvbcore[43] = reinterpret_cast<void (*)()>(fakeInitials);
  SdkModule imeRecord{nullptr, nullptr, nullptr, nullptr, ime.data()};
  SdkModule dvbRecord{nullptr, nullptr, nullptr, nullptr, dvbcore.data()};
  ASSERT_EQ(sdk_registerModule("ime", &imeRecord), 1);
  ASSERT_EQ(sdk_registerModule("dvbcore", &dvbRecord), 1);
  EXPECT_EQ(Storage_gbToPinyin(reinterpret_cast<const unsigned char *>("ab"), out, sizeof out), 42);
  EXPECT_STREQ(out, "py:ab");
  EXPECT_EQ(Storage_dvbGetPinyin("x", out, sizeof out), 1);
  EXPECT_STREQ(out, "Z");

  // An empty slot, and a table that went away.
  dvbcore[43] = nullptr;
  // The slot was cleared in the table without registering it again, so the forwarder has to look
  // at the slot on each call and not keep an earlier pointer.
  EXPECT_EQ(Storage_dvbGetPinyin("x", out, sizeof out), 0);
  // Its slot is still filled in the local vector, so the 0 below comes from the missing
  // registration and not from an empty slot.
  sdk_unregisterModule("ime");
  EXPECT_EQ(Storage_gbToPinyin(reinterpret_cast<const unsigned char *>("ab"), out, sizeof out), 0);
  sdk_unregisterModule("dvbcore");
  sdk_modBridge_finalize();
}

}  // namespace
