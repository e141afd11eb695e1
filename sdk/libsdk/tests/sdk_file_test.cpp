// Host files below "ffs-root-dir" in a temporary file root: the areas and modes of open, names
// that could leave their area, truncation, line reads, the existence codes, the directory
// helpers, and the device registry.
#include "libsdk_test_env.h"
#include "sdk_device.h"
#include "sdk_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class SdkFileTest : public libsdktest::TempDirTest {
 protected:
  // Every file and directory below the root, relative to it.
  std::set<std::string> tree() const {
    std::set<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(dir_)) names.insert(fs::relative(e.path(), dir_).string());
    return names;
  }
  void put(const std::string &relative, const std::string &text) { writeFile(dir_ / relative, text); }
  std::string contents(const std::string &relative) const { return readFile(dir_ / relative); }

  // Writes `text` through the interface and closes the file.
  static bool write(const char *name, const char *mode, const std::string &text) {
    const intptr_t f = sdk_file_open(name, mode);
    if (f == 0) return false;
    const int n = sdk_file_write(f, text.data(), static_cast<int>(text.size()));
    sdk_file_close(f);
    return n == static_cast<int>(text.size());
  }
};

TEST_F(SdkFileTest, TheModeLettersChooseTheArea) {
  struct Case {
    const char *name, *mode, *file;
  } cases[] = {
      {"/dvb/list.dat", "wb", "c/ffs/base/dvb/list.dat"},  // creates base/dvb/
      {"\\win\\a.txt", "wb", "c/ffs/base/win/a.txt"},
      {"q.dat", "wq", "c/ffs/quick/q.dat"},
      {"x.dat", "Wx", "c/ffs/auxi/x.dat"},
      {"qx.dat", "wxq", "c/ffs/quick/qx.dat"},  // 'q' before 'x'
      {"p.dat", "wp", "c/ffs/plugin/p.dat"},
      {"Plugin:Mod.so", "w", "c/ffs/plugin/Plugin:Mod.so"},  // the name keeps its prefix
      {"m.dat", "WM", "c/ffs/ram/m.dat"},
      {"mx.dat", "wmx", "c/ffs/auxi/mx.dat"},  // 'x' before 'm'
      {"t.dat", "wbt+", "c/ffs/base/t.dat"},   // other letters are ignored
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.mode);
    ASSERT_TRUE(write(c.name, c.mode, c.file));
    EXPECT_EQ(contents(c.file), c.file);
  }
  EXPECT_NE(libsdktest::LogCapture::all().find("[SDK][FFS] sdk_file_open() handle = (0x"), std::string::npos);

  // Reading: "rq" reads the quick area; a mode with neither r nor w opens nothing.
  const intptr_t f = sdk_file_open("/q.dat", "rq");
  ASSERT_NE(f, 0);
  char buffer[32] = {};
  EXPECT_EQ(sdk_file_read(f, buffer, sizeof buffer), 17);
  EXPECT_STREQ(buffer, "c/ffs/quick/q.dat");
  EXPECT_EQ(sdk_file_close(f), 0);
  EXPECT_EQ(sdk_file_open("q.dat", "r"), 0) << "the base area has no q.dat";
  const auto before = tree();
  for (const char *mode : {"a", "ab", "", "q"}) EXPECT_EQ(sdk_file_open("dvb/list.dat", mode), 0) << mode;
  EXPECT_EQ(tree(), before);
  EXPECT_EQ(sdk_file_open(nullptr, "wb"), 0);
  EXPECT_EQ(sdk_file_open("x", nullptr), 0);
}

TEST_F(SdkFileTest, TheRootComesFromTheConfiguration) {
  loadConfig("ffs-root-dir = /data/ffs\n");
  ASSERT_TRUE(write("a.dat", "w", "1"));
  EXPECT_EQ(contents("data/ffs/base/a.dat"), "1");

  loadConfig("debug-libsdk-level = 7\nffs-root-dir = /" + std::string(260, 'r') + "\n");
  libsdktest::LogCapture::clear();
  ASSERT_TRUE(write("b.dat", "w", "2"));
  EXPECT_EQ(contents("c/ffs/base/b.dat"), "2") << "an over-long root falls back to the default";
  EXPECT_NE(libsdktest::LogCapture::all().find("[SDK] ffs-root-dir is too long error!\n"), std::string::npos);
}

// "wb" empties the file it rewrites; with "test-file-support" = 1 only reading is allowed.
TEST_F(SdkFileTest, WritingReplacesTheFileUnlessTestFileSupportIsSet) {
  ASSERT_TRUE(write("s.txt", "wb", "a much longer first version"));
  ASSERT_TRUE(write("s.txt", "wb", "short"));
  EXPECT_EQ(contents("c/ffs/base/s.txt"), "short");

  loadConfig("test-file-support = 1\n");
  for (const char *mode : {"wb", "w", "rw", "wq"}) EXPECT_EQ(sdk_file_open("s.txt", mode), 0) << mode;
  EXPECT_EQ(contents("c/ffs/base/s.txt"), "short");
  const intptr_t f = sdk_file_open("s.txt", "rb");
  ASSERT_NE(f, 0);
  sdk_file_close(f);
}

// A name from a page may not leave its area: ".." components and names that stay absolute
// after the first separator are refused like a missing file, and nothing is created.
TEST_F(SdkFileTest, NamesThatCouldLeaveTheAreaAreRefused) {
  put("c/ffs/base/inside.txt", "kept");
  put("outside.txt", "outside");
  const auto before = tree();
  const std::string longName(SDK_FILE_PATH_MAX - std::string("/c/ffs/base/").size(), 'n');
  for (const std::string &name :
       {std::string("../outside.txt"), std::string("a/../../outside.txt"), std::string("..\\outside.txt"),
        std::string("//etc/x"), std::string("\\\\etc\\x"), std::string("/\\etc"), std::string("C:/x"),
        std::string("/C:/x"), std::string("c:x"), std::string(""), std::string("/"), longName}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(sdk_file_open(name.c_str(), "wb"), 0);
    EXPECT_EQ(sdk_file_open(name.c_str(), "rb"), 0);
    EXPECT_EQ(uvo_file_exists(name.c_str(), 1), 0);
    EXPECT_EQ(uvo_file_exists(name.c_str(), 5), 0);
    EXPECT_EQ(sdk_file_delete(name.c_str(), 1), 0);
    EXPECT_EQ(sdk_file_rename("inside.txt", name.c_str(), 1), 0);
    EXPECT_EQ(sdk_dir_create(name.c_str()), -1);
  }
  EXPECT_EQ(tree(), before);
  EXPECT_EQ(contents("outside.txt"), "outside");

  // One character shorter fits below 260; ".." inside a name ("a..b") is an ordinary name.
  const std::string fits = longName.substr(1);
  EXPECT_TRUE(write(fits.c_str(), "wb", "x"));
  EXPECT_TRUE(write("a..b", "wb", "y"));
  EXPECT_EQ(uvo_file_exists("a..b", 1), 2);
}

TEST_F(SdkFileTest, LinesEndAtLfCrOrCrLfAndTheLastLineNeedsNoEnd) {
  put("c/ffs/base/crlf.txt", "one\r\ntwo\r\n\r\nlast");
  put("c/ffs/base/mixed.txt", "a\rb\nabcdefghij\n");
  const intptr_t f = sdk_file_open("crlf.txt", "r");
  ASSERT_NE(f, 0);
  char line[16];
  struct Expect {
    int result;
    const char *text;
  };
  for (const Expect &e : {Expect{3, "one"}, Expect{3, "two"}, Expect{0, ""}, Expect{4, "last"}, Expect{0, ""}}) {
    std::memset(line, 'X', sizeof line);
    EXPECT_EQ(sdk_file_gets(f, line, sizeof line), e.result);
    EXPECT_STREQ(line, e.text);
  }
  sdk_file_close(f);

  // A line longer than the buffer goes on at the next call; the text is always terminated.
  const intptr_t g = sdk_file_open("mixed.txt", "r");
  ASSERT_NE(g, 0);
  for (const Expect &e : {Expect{1, "a"}, Expect{1, "b"}, Expect{4, "abcd"}, Expect{4, "efgh"}, Expect{2, "ij"}}) {
    std::memset(line, 'X', sizeof line);
    EXPECT_EQ(sdk_file_gets(g, line, 5), e.result);
    EXPECT_STREQ(line, e.text);
  }
  EXPECT_EQ(sdk_file_gets(g, line, 1), 0);
  EXPECT_EQ(sdk_file_gets(g, line, 0), -1);
  EXPECT_EQ(sdk_file_gets(g, nullptr, 5), -1);
  EXPECT_EQ(sdk_file_gets(0, line, 5), -1);
  sdk_file_close(g);
}

TEST_F(SdkFileTest, SizeTellAndSeekKeepTheirPositions) {
  ASSERT_TRUE(write("n.bin", "w", "0123456789"));
  const intptr_t f = sdk_file_open("n.bin", "r");
  ASSERT_NE(f, 0);
  EXPECT_EQ(sdk_file_seek(f, 3, 0), 0);
  EXPECT_EQ(sdk_file_size(f), 10);
  EXPECT_EQ(sdk_file_tell(f), 3) << "size leaves the position";
  EXPECT_EQ(sdk_file_seek(f, 2, 1), 0);
  EXPECT_EQ(sdk_file_tell(f), 5);
  EXPECT_EQ(sdk_file_seek(f, -1, 7), 0) << "any other origin counts from the end";
  char c = 0;
  EXPECT_EQ(sdk_file_read(f, &c, 1), 1);
  EXPECT_EQ(c, '9');
  EXPECT_EQ(sdk_file_read(f, &c, 1), 0);
  EXPECT_EQ(sdk_file_flush(f), 0);
  sdk_file_close(f);
  EXPECT_EQ(sdk_file_size(0), -1);
  EXPECT_EQ(sdk_file_read(0, &c, 1), -1);
  EXPECT_EQ(sdk_file_close(0), -1);
}

TEST_F(SdkFileTest, ExistenceCodesAndDeleteAndRename) {
  put("c/ffs/base/b", "");
  put("c/ffs/base/both", "");
  put("c/ffs/quick/both", "");
  put("c/ffs/auxi/x", "");
  put("c/ffs/plugin/p", "");
  struct Case {
    const char *name;
    int area, answer;
  } cases[] = {
      {"b", 5, 4},    {"b", 1, 2},  {"/b", 1, 2}, {"b", 0, 0},    {"both", 5, 1}, {"x", 5, 3},
      {"x", 2, 2},    {"p", 5, 5},  {"p", 4, 2},  {"none", 5, 0}, {"none", 1, 0}, {"b", -1, 4},
      {"b", 99, 4},
  };
  for (const Case &c : cases) EXPECT_EQ(uvo_file_exists(c.name, c.area), c.answer) << c.name << " " << c.area;

  EXPECT_EQ(sdk_file_rename("x", "y", 2), 1);
  EXPECT_EQ(uvo_file_exists("y", 2), 2);
  EXPECT_EQ(sdk_file_rename("b", "both", 9), 0) << "an existing target is not replaced";
  EXPECT_EQ(sdk_file_delete("b", 7), 1) << "any other area means base";
  EXPECT_EQ(uvo_file_exists("b", 1), 0);
  EXPECT_EQ(sdk_file_delete("b", 1), 0) << "already gone";
}

TEST_F(SdkFileTest, DirectoryHelpersWorkInTheBaseArea) {
  ASSERT_EQ(sdk_dir_create("d/sub"), 0);
  ASSERT_EQ(sdk_dir_create("d/sub"), 0) << "an existing directory is fine";
  put("c/ffs/base/d/file.txt", "x");
  EXPECT_EQ(sdk_path_exists("d/sub"), 1);
  EXPECT_EQ(sdk_path_exists("/"), 1) << "the base area itself";
  EXPECT_EQ(sdk_path_exists("nothing"), -1);

  SdkDir dir = sdk_dir_open("/d");
  ASSERT_NE(dir, nullptr);
  std::set<std::pair<std::string, int>> seen;
  SdkDirEntry entry{};
  entry.kind = 3;  // whatever the entry held before
  while (sdk_dir_read(dir, &entry) == 1) seen.insert({entry.name, entry.kind});
  EXPECT_EQ(sdk_dir_close(dir), 0);
  const std::set<std::pair<std::string, int>> expected = {{"sub", SDK_DIR_ENTRY_DIRECTORY},
                                                          {"file.txt", SDK_DIR_ENTRY_FILE}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(sdk_dir_open("missing"), nullptr);
  EXPECT_EQ(sdk_dir_read(nullptr, &entry), 0);

  EXPECT_EQ(sdk_path_rename("d/sub", "d/moved"), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "c/ffs/base/d/moved"));
  EXPECT_EQ(sdk_dir_delete("d/moved"), 0);
  EXPECT_EQ(sdk_dir_delete("d"), -1) << "not empty";
  EXPECT_EQ(sdk_path_rename("d/none", "d/other"), -1);
}

class DeviceRegistryTest : public libsdktest::TempDirTest {
 protected:
  void TearDown() override {
    for (const std::string &n : installed_) sdk_uninstall_device(n.c_str());
    TempDirTest::TearDown();
  }
  int install(const std::string &name, const SdkDeviceOps &ops) {
    const int r = sdk_install_device(name.c_str(), &ops);
    if (r == 0) installed_.push_back(name);
    return r;
  }
  static SdkDeviceOps opsWith(uintptr_t tag) {
    SdkDeviceOps ops{};
    ops.reserved[0] = reinterpret_cast<void (*)(void)>(tag);
    return ops;
  }
  static uintptr_t tagOf(const SdkDeviceOps &ops) { return reinterpret_cast<uintptr_t>(ops.reserved[0]); }
  std::vector<std::string> installed_;
};

TEST_F(DeviceRegistryTest, NamesDuplicatesAndAFullRegistry) {
  SdkDeviceOps out{};
  EXPECT_EQ(install(std::string(39, 'n'), opsWith(1)), 0);
  EXPECT_EQ(sdk_device_lookup(std::string(39, 'n').c_str(), &out), 0);
  EXPECT_EQ(install(std::string(40, 'n'), opsWith(1)), -1);
  EXPECT_EQ(sdk_device_lookup(std::string(40, 'n').c_str(), &out), -1);
  EXPECT_EQ(sdk_install_device(nullptr, &out), -1);
  EXPECT_EQ(sdk_install_device("", &out), -1);
  EXPECT_EQ(sdk_install_device("x", nullptr), -1);

  // A duplicate answers -1 and replaces the operations of the one entry.
  ASSERT_EQ(install("nvram", opsWith(7)), 0);
  EXPECT_EQ(sdk_install_device("nvram", &(out = opsWith(8))), -1);
  EXPECT_NE(libsdktest::LogCapture::all().find("device 'nvram' is already registered...reuse the entry"),
            std::string::npos);
  ASSERT_EQ(sdk_device_lookup("nvram", &out), 0);
  EXPECT_EQ(tagOf(out), 8u);
  EXPECT_EQ(sdk_uninstall_device("nvram"), 0);
  EXPECT_EQ(sdk_device_lookup("nvram", &out), -1) << "one entry only";
  installed_.erase(std::find(installed_.begin(), installed_.end(), "nvram"));

  // Sixteen entries; the seventeenth is refused; a freed entry is taken again.
  for (int i = 1; i < SDK_DEVICE_MAX; ++i) ASSERT_EQ(install("dev" + std::to_string(i), opsWith(i)), 0) << i;
  EXPECT_EQ(install("dev16", opsWith(16)), -1);
  EXPECT_NE(libsdktest::LogCapture::all().find("too many devices registered...max(16)!!!"), std::string::npos);
  EXPECT_EQ(sdk_device_lookup("dev16", &out), -1);
  ASSERT_EQ(sdk_device_lookup("dev9", &out), 0);
  EXPECT_EQ(tagOf(out), 9u);
  EXPECT_EQ(sdk_uninstall_device("dev9"), 0);
  installed_.erase(std::find(installed_.begin(), installed_.end(), "dev9"));
  EXPECT_EQ(install("dev16", opsWith(16)), 0);

  libsdktest::LogCapture::clear();
  EXPECT_EQ(sdk_uninstall_device("unknown"), -1);
  EXPECT_EQ(sdk_device_lookup("unknown", &out), -1);
  EXPECT_EQ(sdk_uninstall_device(nullptr), -1);
  EXPECT_EQ(sdk_device_lookup(nullptr, &out), -1);
  const std::string log = libsdktest::LogCapture::all();
  EXPECT_NE(log.find("unregister device: 'unknown' not found in registry!!!"), std::string::npos);
  EXPECT_NE(log.find("failed to lookup device 'unknown'!"), std::string::npos);
}

}  // namespace

TEST_F(SdkFileTest, RenameReplaceTakesTheTargetsPlaceAndHostPathsStayInTheirArea) {
  ASSERT_TRUE(write("a.new", "wx", "new"));
  ASSERT_TRUE(write("a", "wx", "old"));
  EXPECT_EQ(sdk_file_rename("a.new", "a", SDK_FILE_AREA_AUX), 0) << "the plain rename keeps an existing target";
  EXPECT_EQ(sdk_file_rename_replace("a.new", "a", SDK_FILE_AREA_AUX), 1);
  EXPECT_EQ(contents("c/ffs/auxi/a"), "new");
  EXPECT_FALSE(fs::exists(dir_ / "c/ffs/auxi/a.new"));
  EXPECT_EQ(sdk_file_rename_replace("missing", "a", SDK_FILE_AREA_AUX), 0);
  EXPECT_EQ(sdk_file_rename_replace("../x", "a", SDK_FILE_AREA_AUX), 0);
  EXPECT_EQ(contents("c/ffs/auxi/a"), "new");

  char path[512];
  ASSERT_EQ(sdk_file_host_path("db/s.db", SDK_FILE_AREA_AUX, path, sizeof path), 1);
  EXPECT_EQ(fs::path(path), dir_ / "c/ffs/auxi/db/s.db");
  EXPECT_EQ(sdk_file_host_path("../s.db", SDK_FILE_AREA_AUX, path, sizeof path), 0);
  EXPECT_EQ(sdk_file_host_path("s.db", SDK_FILE_AREA_AUX, path, 4), 0) << "does not fit";
  EXPECT_EQ(sdk_file_host_path("s.db", SDK_FILE_AREA_AUX, nullptr, 10), 0);
}
