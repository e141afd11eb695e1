// Loading the remote control library by its file names from a folder, with the entry sets it
// may offer, and the button table of the older set.
#include "wbx_remote.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

class RemoteLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "remote-load-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    dir_ = pattern;
  }
  void TearDown() override {
    WbxRemote_unload();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(RemoteLoad, NamesAndEntrySetsDecideWhetherTheRemoteIsThere) {
  const struct {
    const char *name;
    std::vector<std::pair<const char *, const char *>> files;  // built library → file name
    int loaded, version;
  } cases[] = {
      {"no library", {}, 0, -1},
      {"newer set", {{REMOTE_LIBRARY, "libRemoteControl.so"}}, 1, 1},
      {"older set under the second name", {{OLD_REMOTE_COMPLETE, "libNewControl.so"}}, 1, -1},
      {"the first name wins", {{REMOTE_LIBRARY, "libRemoteControl.so"}, {OLD_REMOTE_COMPLETE, "libNewControl.so"}}, 1, 1},
      {"an unknown version takes no entries", {{OLD_REMOTE_VERSION2, "libRemoteControl.so"}}, 0, -1},
      {"an entry missing", {{OLD_REMOTE_INCOMPLETE, "libNewControl.so"}}, 0, -1},
      {"an unusable first library is not replaced by the second",
       {{OLD_REMOTE_VERSION2, "libRemoteControl.so"}, {OLD_REMOTE_COMPLETE, "libNewControl.so"}}, 0, -1},
      {"other file names are not looked at", {{REMOTE_LIBRARY, "RemoteControl.so"}}, 0, -1},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / std::to_string(n++);
    fs::create_directories(folder);
    for (const auto &[built, name] : c.files) fs::copy_file(built, folder / name);
    EXPECT_EQ(c.loaded, WbxRemote_load(folder.c_str()));
    EXPECT_EQ(c.loaded, WbxRemote_loaded());
    EXPECT_EQ(c.version, WbxRemote_version());
    // Without a remote, showing and hiding do nothing.
    if (!c.loaded) {
      WbxRemote_show(nullptr);
      WbxRemote_hide();
      EXPECT_EQ(nullptr, WbxRemote_window());
    }
    WbxRemote_unload();
    EXPECT_EQ(0, WbxRemote_loaded());
  }
}

TEST_F(RemoteLoad, ASecondLoadKeepsTheFirstLibrary) {
  fs::copy_file(OLD_REMOTE_COMPLETE, dir_ / "libNewControl.so");
  ASSERT_EQ(1, WbxRemote_load(dir_.c_str()));
  fs::copy_file(REMOTE_LIBRARY, dir_ / "libRemoteControl.so");
  EXPECT_EQ(1, WbxRemote_load(dir_.c_str()));
  EXPECT_EQ(-1, WbxRemote_version()) << "still the older library";
}

TEST_F(RemoteLoad, ButtonsWithoutAnInputEntrySendNothing) {
  fs::copy_file(OLD_REMOTE_COMPLETE, dir_ / "libNewControl.so");
  ASSERT_EQ(1, WbxRemote_load(dir_.c_str()));
  EXPECT_EQ(-1, WbxRemote_onButton(nullptr, 0, 0));
  EXPECT_EQ(0, WbxRemote_onButton(nullptr, 0x111, 0)) << "no TV window, no input entry";
}

TEST(RemoteTable, RowsOfTheButtonTable) {
  const struct {
    int button;
    int found, key;
  } rows[] = {
      {0x100, 1, 0},      {0x101, 1, 0x100b}, {0x102, 1, 0x100a}, {0x11e, 1, 0x0d},   {0x13e, 1, 0x27},
      {0x140, 1, 0x91},   {0x155, 1, 0x03},   {0x23e, 1, 0},      {0x256, 1, 0x1008}, {0x30b, 1, 0x7b},
      {0x351, 1, 0x910},  {0x409, 1, 0x1001}, {0x41c, 1, 0x10b1}, {0x0, 0, 0},        {0x103, 0, 0},
      {0x141, 0, 0},      {0x41a, 0, 0},      {0x41d, 0, 0},      {-1, 0, 0},
  };
  for (const auto &r : rows) {
    int key = -7;
    EXPECT_EQ(r.found, WbxRemote_tableKey(r.button, &key)) << std::hex << r.button;
    if (r.found) {
      EXPECT_EQ(r.key, key) << std::hex << r.button;
    }
  }
  int count = 0;
  for (int button = 0; button < 0x1000; ++button) count += WbxRemote_tableKey(button, nullptr);
  EXPECT_EQ(126, count);
}

}  // namespace
