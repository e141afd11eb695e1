// Skins on a temporary tree: set, merge, backup, restore, remove and delete, with hostile
// member names and records that point outside the image.
#include <string>
#include <vector>

#include "libsdk_test_env.h"
#include "sdk_rdfs.h"

namespace {

namespace fs = libsdktest::fs;

struct Member {
  std::string name;
  std::string bytes;
};

void put32(std::string &s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
}

// A skin image in memory, written field by field (the header is optional; format 2 needs it).
std::string skinImage(int format, bool header, const std::vector<Member> &members) {
  std::string dir, data;
  size_t dirSize = 0;
  for (const auto &m : members) dirSize += format == 0 ? 36 : 16 + m.name.size();
  dirSize += format == 0 ? 36 : 16;
  for (const auto &m : members) {
    uint32_t offset = static_cast<uint32_t>(dirSize + data.size());
    if (format == 0) {
      std::string name = m.name;
      name.resize(24, '\0');
      dir += name;
    } else {
      dir.push_back(static_cast<char>(m.name.size() >> 8));
      dir.push_back(static_cast<char>(m.name.size()));
    }
    put32(dir, offset);
    put32(dir, static_cast<uint32_t>(m.bytes.size()));
    put32(dir, 0);
    if (format == 2) dir += std::string(2, '\0') + m.name;
    data += m.bytes;
  }
  dir += std::string(format == 0 ? 36 : 16, '\0');
  std::string head;
  if (header) {
    head.assign(32, '\0');
    head[0] = 0x18;
    head[1] = 0x1C;
    head[2] = 0x1D;
    head[10] = static_cast<char>(format);
    head[28] = static_cast<char>(members.size());
    head[30] = 0x0D;
    head[31] = 0x0A;
  }
  return head + dir + data;
}

class Skin : public libsdktest::TempDirTest {
 protected:
  void TearDown() override {
    sdk_rdfs_exit();
    TempDirTest::TearDown();
  }
  void start(const std::string &config) {
    loadConfig(config);
    ASSERT_EQ(sdk_rdfs_init(), 0);
  }
  int set(const std::string &image) { return sdk_rdfs_skin_set(image.data(), static_cast<int>(image.size())); }
};

TEST_F(Skin, SetUnpacksEveryMemberInBothFormats) {
  const std::vector<Member> members = {
      {"init.htm", "skin home"}, {"images/bg.png", "background"}, {"a/b/c/deep.css", "deep"}};
  for (int format : {0, 2}) {
    for (bool header : {true, false}) {
      if (format == 2 && !header) continue;
      SCOPED_TRACE("format " + std::to_string(format) + (header ? " with header" : " without header"));
      fs::remove_all(dir_ / "skin");
      start("download-ui-path = skin\n");
      EXPECT_EQ(set(skinImage(format, header, members)), 1);
      for (const auto &m : members) EXPECT_EQ(readFile(dir_ / "skin" / m.name), m.bytes) << m.name;
      // The resource layer now finds the skin's files before the (missing) UI image.
      RdfsFile *f = sdk_rdfs_open("images/bg.png", RDFS_TYPE_UI);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(sdk_rdfs_get_flags(f), RDFS_FLAG_PLAIN_FILE);
      sdk_rdfs_close(f);
      sdk_rdfs_exit();
    }
  }
}

TEST_F(Skin, SetRefusesWhatCouldEscapeOrOverrun) {
  start("download-ui-path = skin\n");
  writeFile(dir_ / "outside.txt", "keep me");
  std::string image = skinImage(2, true,
                                {{"ok.htm", "fine"},
                                 {"../outside.txt", "overwritten"},
                                 {"..\\outside.txt", "overwritten"},
                                 {"/abs.htm", "absolute"},
                                 {"c:/drive.htm", "drive"},
                                 {"big.bin", "0123456789"},
                                 {"last.htm", "last"}});
  // big.bin claims far more bytes than the image holds; its record is at 32 + 16 * 5 + the
  // names before it.
  size_t bigRecord = 32 + 16 * 5 + std::string("ok.htm../outside.txt..\\outside.txt/abs.htmc:/drive.htm").size();
  image[bigRecord + 6] = 0x7F;
  EXPECT_EQ(set(image), 1);
  EXPECT_EQ(readFile(dir_ / "skin/ok.htm"), "fine");
  EXPECT_EQ(readFile(dir_ / "skin/last.htm"), "last");
  EXPECT_EQ(readFile(dir_ / "outside.txt"), "keep me");
  EXPECT_FALSE(fs::exists(dir_ / "skin/big.bin"));
  EXPECT_FALSE(fs::exists(dir_ / "abs.htm"));
  EXPECT_FALSE(fs::exists(dir_ / "skin/abs.htm"));

  // A format-2 name length that runs past the buffer ends the directory.
  std::string cut = skinImage(2, true, {{"a.htm", "a"}, {"b.htm", "b"}});
  cut[32 + 16 + 5] = static_cast<char>(0xFF);
  cut[32 + 16 + 5 + 1] = static_cast<char>(0xFF);
  fs::remove_all(dir_ / "skin");
  EXPECT_EQ(set(cut), 1);
  EXPECT_EQ(readFile(dir_ / "skin/a.htm"), "a");
  EXPECT_FALSE(fs::exists(dir_ / "skin/b.htm"));
}

TEST_F(Skin, WithoutDownloadDirectoryNothingIsWritten) {
  start("backup-ui-path = backup\n");
  std::string image = skinImage(0, true, {{"a.htm", "a"}});
  EXPECT_EQ(set(image), -1);
  EXPECT_EQ(rdfs_skin_merge(image.data(), static_cast<int>(image.size()), "list.txt", 0), 0);
  EXPECT_EQ(sdk_rdfs_skin_backup(), 0);
  EXPECT_EQ(sdk_rdfs_skin_delete(), 0);
  libsdktest::LogCapture::clear();
  EXPECT_EQ(sdk_rdfs_skin_restore(), 0);
  EXPECT_NE(libsdktest::LogCapture::all().find("[SDK] sdk_rdfs_skin_restore path is null !!\n"), std::string::npos);
}

TEST_F(Skin, MergeWritesOnlyListedMembers) {
  start("download-ui-path = skin\n");
  for (int format : {0, 2}) {
    SCOPED_TRACE(format);
    fs::remove_all(dir_ / "skin");
    std::string image = skinImage(format, true,
                                  {{"LIST.TXT", "images/bg.png\nstyle/main.css\n"},
                                   {"images/bg.png", "bg"},
                                   {"bg.png", "short name occurs in the list too"},
                                   {"style/main.css", "css"},
                                   {"other.htm", "not listed"}});
    EXPECT_EQ(rdfs_skin_merge(image.data(), static_cast<int>(image.size()), "list.txt", 0), 1);
    EXPECT_EQ(readFile(dir_ / "skin/images/bg.png"), "bg");
    EXPECT_EQ(readFile(dir_ / "skin/bg.png"), "short name occurs in the list too");
    EXPECT_EQ(readFile(dir_ / "skin/style/main.css"), "css");
    EXPECT_FALSE(fs::exists(dir_ / "skin/other.htm"));
    EXPECT_EQ(rdfs_skin_merge(image.data(), static_cast<int>(image.size()), "missing.txt", 0), -1);
    // A member named like the start of the list name is not the list.
    std::string prefixOnly = skinImage(format, true, {{"list", "other.htm"}, {"other.htm", "x"}});
    EXPECT_EQ(rdfs_skin_merge(prefixOnly.data(), static_cast<int>(prefixOnly.size()), "list.txt", 0), -1);
  }
  EXPECT_EQ(rdfs_skin_merge(nullptr, 10, "list.txt", 0), -1);
}

TEST_F(Skin, BackupRestoreRemoveAndDelete) {
  start("download-ui-path = skin\nbackup-ui-path = backup\n");
  ASSERT_EQ(set(skinImage(2, true, {{"init.htm", "version 1"}, {"images/bg.png", "bg 1"}})), 1);
  EXPECT_EQ(sdk_rdfs_skin_backup(), static_cast<int>(std::string("version 1bg 1").size()));
  EXPECT_EQ(readFile(dir_ / "backup/init.htm"), "version 1");
  EXPECT_EQ(readFile(dir_ / "backup/images/bg.png"), "bg 1");

  // A newer skin, backed up again: the backup follows it.
  ASSERT_EQ(set(skinImage(2, true, {{"init.htm", "version 2!"}})), 1);
  EXPECT_EQ(sdk_rdfs_skin_backup(), static_cast<int>(std::string("version 2!bg 1").size()));
  EXPECT_EQ(readFile(dir_ / "backup/init.htm"), "version 2!");

  // A broken skin, then restore: the backed-up files come back over it.
  writeFile(dir_ / "skin/init.htm", "broken");
  writeFile(dir_ / "skin/images/bg.png", "broken");
  EXPECT_EQ(sdk_rdfs_skin_restore(), 1);
  EXPECT_EQ(readFile(dir_ / "skin/init.htm"), "version 2!");
  EXPECT_EQ(readFile(dir_ / "skin/images/bg.png"), "bg 1");
  EXPECT_TRUE(fs::exists(dir_ / "backup/init.htm"));  // a backup that holds files stays

  EXPECT_EQ(sdk_rdfs_skin_removebackup(), 1);
  EXPECT_FALSE(fs::exists(dir_ / "backup"));
  EXPECT_EQ(sdk_rdfs_skin_removebackup(), 0);
  EXPECT_EQ(sdk_rdfs_skin_restore(), 0);

  EXPECT_EQ(sdk_rdfs_skin_delete(), 1);
  EXPECT_FALSE(fs::exists(dir_ / "skin"));
  EXPECT_EQ(sdk_rdfs_skin_delete(), 0);
  // Nothing to back up.
  fs::create_directories(dir_ / "skin");
  EXPECT_EQ(sdk_rdfs_skin_backup(), 0);
}

TEST_F(Skin, ACopyThatFailsFailsTheBackup) {
  start("download-ui-path = skin\nbackup-ui-path = backup\n");
  ASSERT_EQ(set(skinImage(0, true, {{"a.htm", "a"}, {"z.htm", "z"}})), 1);
  // The backup cannot take a.htm: a directory of that name is in the way.
  fs::create_directories(dir_ / "backup/a.htm/in-the-way");
  libsdktest::LogCapture::clear();
  EXPECT_EQ(sdk_rdfs_skin_backup(), 0);
  EXPECT_NE(libsdktest::LogCapture::all().find("[SDK] sdk_rdfs_skin_backup failed!!\n"), std::string::npos);
}

}  // namespace
