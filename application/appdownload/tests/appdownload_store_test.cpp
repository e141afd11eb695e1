// Packages from the generator unpacked into the cache file system: the plain file, formats 0
// and 2 with their ends, CRC and bounds errors, member names that would leave the group's
// folder, sub-folders, the backup copy and purging the least recently used ready groups.
#include "appdownload_test_env.h"

using namespace appdltest;

namespace {

// Calls the store functions directly, without plug-in or loop. The group is not in the manager's
// list except in the purging test, so elsewhere there is nothing to purge.
class PackageStore : public FlashTest {
 protected:
  void SetUp() override {
    FlashTest::SetUp();
    group_.urlId = 7;
    group_.url = strdup("dvb://1.2.3.4/dir/app.bin");
  }
  void TearDown() override {
    std::free(group_.url);
    FlashTest::TearDown();
  }
  int decode(const std::string &bytes) {
    return PluginDownload_decode(&manager_, &group_, reinterpret_cast<const uint8_t *>(bytes.data()),
                                 static_cast<int>(bytes.size()));
  }
  PluginDownloadManager manager_;
  PluginDownloadGroup group_;
};

TEST_F(PackageStore, PlainFilesAreStoredWholeUnderTheUrlsLastSegment) {
  const std::string twenty = "twenty bytes of data";
  std::string notHeader(64, 'x');
  notHeader[0] = 0x17;  // not 0x18: no header, whatever the length
  std::string badTail = package("--format 2", {{"a.js", "alert(1)"}});
  badTail[31] = 'x';  // header without its CR LF: a plain file too
  // The same group decodes each input in turn, and app.bin, the last segment of its URL, is
  // replaced each time. The twenty bytes are shorter than the 32-byte header, and the badTail
  // package is stored as it is, so its a.js is not unpacked.
  for (const std::string &bytes : {twenty, notHeader, badTail, package("--format 0 --no-header", {{"a", "1"}})}) {
    ASSERT_EQ(decode(bytes), 0);
    EXPECT_EQ(getFlash("/cache/7/app.bin"), bytes);
  }
  EXPECT_FALSE(getFlash("/cache/7/a.js"));
}

TEST_F(PackageStore, TablesOfBothFormatsUnpackEveryMember) {
  const std::vector<std::pair<std::string, std::string>> members = {
      {"index.htm", "<p>app</p>"}, {"img/a.png", std::string(3000, 'p')}, {"empty.txt", ""}, {"js/lib/x.js", "x()"}};
  for (const char *format : {"--format 0", "--format 2"}) {
    SCOPED_TRACE(format);
    putFlash("/cache/7/stale.txt", "from the last package");
    ASSERT_EQ(decode(package(format, members)), 0);
    for (const auto &[name, bytes] : members) EXPECT_EQ(getFlash("/cache/7/" + name), bytes) << name;
    EXPECT_FALSE(getFlash("/cache/7/stale.txt"));  // the folder is made anew
    EXPECT_EQ(sdk_ffs_dir_exist("/cache/7/img"), 1);
  }
}

TEST_F(PackageStore, BadPackagesFailAsBadDataAndKeepWhatWasWrittenBefore) {
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::string> written;  // files there afterwards
  };
  const std::vector<std::pair<std::string, std::string>> two = {{"first.txt", "one"}, {"second.txt", "two"}};
  std::string hugeName = package("--format 2", {{std::string(200, 'n'), "z"}});
  // The length is read high byte first: 1 * 256 + 44 = 300. Offset 32 is the first table byte
  // after the header.
  hugeName.replace(32, 2, "\x01\x2c", 2);  // a name length of 300
  // Entries are written in table order as they are checked, so a fault in the second leaves
  // first.txt, and ten stray bytes after two whole entries leave both. The cut row keeps the
  // header and 20 bytes of the table; as the row before it left two files, its empty list also
  // shows that the old folder is cleared before the table is refused.
  const Case cases[] = {
      {"crc of the second entry, format 0", package("--format 0 --bad-crc 1", two), {"first.txt"}},
      {"crc of the second entry, format 2", package("--format 2 --bad-crc 1", two), {"first.txt"}},
      {"data past the end", package("--format 2 --truncate 2", two), {"first.txt"}},
      {"a partial format-0 entry", package("--format 0 --junk 10", two), {"first.txt", "second.txt"}},
      {"cut inside the format-2 table", package("--format 2", two).substr(0, 32 + 20), {}},
      {"a name over 255 bytes", hugeName, {}},
      {"unknown table format", std::string("\x18\x1c\x1d") + std::string(7, '\0') + '\x05' + std::string(19, '\0') + "\r\nxx", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.bytes), -100);
    for (const char *name : {"first.txt", "second.txt"}) {
      const bool expected = std::find(c.written.begin(), c.written.end(), name) != c.written.end();
      EXPECT_EQ(getFlash(std::string("/cache/7/") + name).has_value(), expected) << name;
    }
  }
  EXPECT_NE(sdktest::Capture::all().find("PluginDownload_decode: second.txt error crc32"), std::string::npos);
  EXPECT_NE(sdktest::Capture::all().find(": breakpoint!"), std::string::npos);
}

// Member names come from the package: none may leave "/cache/<urlId>/".
TEST_F(PackageStore, MemberNamesThatWouldLeaveTheGroupsFolderAreRefused) {
  // The target of "../8/keep.txt": from /cache/7/ that name leads into another group's folder.
  putFlash("/cache/8/keep.txt", "another group's file");
  // A name is refused for its form, not for where it ends up: "img/.." would stay inside the
  // group's folder, yet it fails, as do "a//b" and "a/", which have an empty segment.
  for (const char *name : {"../x", "../8/keep.txt", "/x", "a//b", "a/../../x", "a\\..\\x", "..", "a/", "img/.."}) {
    SCOPED_TRACE(name);
    for (const char *format : {"--format 0", "--format 2"}) {
      EXPECT_EQ(decode(package(format, {{name, "evil"}})), -100) << format;
    }
  }
  EXPECT_EQ(getFlash("/cache/8/keep.txt"), "another group's file");
  EXPECT_FALSE(getFlash("/cache/x"));
  EXPECT_FALSE(getFlash("/x"));
  // A name with a NUL inside (possible in format 2 only).
  std::string nul = package("--format 2", {{"abXcd", "1"}});
  // The name begins 16 bytes into the entry, which follows the 32-byte header, so 32 + 16 + 2 = 50
  // is the X of abXcd.
  nul[32 + 16 + 2] = '\0';
  EXPECT_EQ(decode(nul), -100);
  // The plain file's name is the URL's last segment: a URL ending in "/" or ".." has none.
  for (const char *url : {"dvb://1.2.3.4/dir/", "dvb://1.2.3.4/dir/.."}) {
    std::free(group_.url);
    group_.url = strdup(url);
    EXPECT_EQ(decode("plain"), -100) << url;
  }
  // "a..b" and ".hidden" pass because neither has ".." as a whole segment.
  const std::vector<std::string> accepted = {"a.txt", "img/a.png", "x/y/z.js", ".hidden", "a..b"};
  for (const std::string &name : accepted) EXPECT_TRUE(appdownload_safeMemberName(name.data(), name.size())) << name;
}

TEST_F(PackageStore, StoreReadsTheDownloadedFileAndRefusesMissingOrEmptyOnes) {
  putFlash("/download/pkg.bin", package("--format 2", {{"a.txt", "A"}}));
  putFlash("/download/empty.bin", "");
  // The results tell the causes apart: -2 for a file that is missing or empty, -1 for a null
  // argument.
  EXPECT_EQ(PluginDownload_store(&manager_, &group_, "/download/pkg.bin"), 0);
  EXPECT_EQ(getFlash("/cache/7/a.txt"), "A");
  EXPECT_EQ(PluginDownload_store(&manager_, &group_, "/download/none.bin"), -2);
  EXPECT_EQ(PluginDownload_store(&manager_, &group_, "/download/empty.bin"), -2);
  EXPECT_EQ(PluginDownload_store(&manager_, nullptr, "/download/pkg.bin"), -1);
  EXPECT_EQ(PluginDownload_store(&manager_, &group_, nullptr), -1);
}

TEST_F(PackageStore, BackupsAreCopiedIntoTheCachesTopFolder) {
  putFlash("/download/stream.pkg", "package bytes");
  ASSERT_EQ(PluginDownload_storeBackup(&manager_, &group_, "/download/stream.pkg"), 0);
  EXPECT_STREQ(group_.backupPath, "/cache/stream.pkg");
  EXPECT_EQ(getFlash("/cache/stream.pkg"), "package bytes");
  // The backup and then the package behind it.
  EXPECT_EQ(PluginDownload_store(&manager_, &group_, group_.backupPath), 0);
  // The bytes have no header, so they are stored whole, under the name from the group's URL and
  // not that of the backup.
  EXPECT_EQ(getFlash("/cache/7/app.bin"), "package bytes");

  // The limit is on the backup path: "/cache/" is 7 characters, so 57 letters make 64 and are
  // refused, while 56 make 63, which leaves room for the final NUL in 64 bytes. A refusal also
  // empties backupPath.
  const std::string longName = "/download/" + std::string(57, 'n');
  putFlash(longName, "x");
  EXPECT_EQ(PluginDownload_storeBackup(&manager_, &group_, longName.c_str()), -1);
  EXPECT_STREQ(group_.backupPath, "");
  const std::string fits = "/download/" + std::string(56, 'n');
  putFlash(fits, "y");
  EXPECT_EQ(PluginDownload_storeBackup(&manager_, &group_, fits.c_str()), 0);
  EXPECT_EQ(PluginDownload_storeBackup(&manager_, &group_, "/download/none"), -2);
}

// With the cache short of room, ready groups are purged from the front (least recently used)
// until the member fits; a later group and groups that are not ready stay.
TEST_F(PackageStore, PurgingFreesOlderReadyGroupsFromTheFront) {
  const int total = sdk_ffs_total_space(kCacheFileSystem);
  ASSERT_GT(total, 64 * 1024);
  PluginDownloadGroup older, downloading, newer;
  older.urlId = 1;
  older.state = kGroupReady;
  downloading.urlId = 2;
  downloading.state = kGroupDownloading;
  newer.urlId = 3;
  newer.state = kGroupReady;
  // The front is the group used longest ago. The manager borrows this array and the groups on the
  // stack, which is why the list is detached at the end of the test.
  PluginDownloadGroup *groups[] = {&older, &downloading, &newer, &group_};
  manager_.groups = groups;
  manager_.count = 4;
  manager_.capacity = 4;
  group_.state = kGroupDownloading;

  const size_t quarter = static_cast<size_t>(total / 4);
  ASSERT_TRUE(putFlash("/cache/1/old.bin", std::string(quarter, 'o')));
  ASSERT_TRUE(putFlash("/cache/2/busy.bin", std::string(quarter / 8, 'b')));
  ASSERT_TRUE(putFlash("/cache/3/new.bin", std::string(quarter / 8, 'n')));
  const int need = total / 8;
  // Leaves need / 2 free. With a total of 1048576 bytes, need is 131072 and about 65536 stay free,
  // while group 1 holds 262144, so purging that one group is enough and group 3 keeps its files.
  const int fill = sdk_ffs_free_space(kCacheFileSystem) - need / 2;
  ASSERT_GT(fill, 0);
  ASSERT_TRUE(putFlash("/cache/filler.bin", std::string(static_cast<size_t>(fill), 'f')));
  ASSERT_LT(sdk_ffs_free_space(kCacheFileSystem), need);

  ASSERT_EQ(decode(std::string(static_cast<size_t>(need), 'p')), 0);
  EXPECT_EQ(getFlash("/cache/7/app.bin")->size(), static_cast<size_t>(need));
  EXPECT_EQ(older.state, kGroupIdle);
  EXPECT_FALSE(getFlash("/cache/1/old.bin"));
  EXPECT_EQ(downloading.state, kGroupDownloading);
  EXPECT_TRUE(getFlash("/cache/2/busy.bin"));
  EXPECT_EQ(newer.state, kGroupReady);
  EXPECT_TRUE(getFlash("/cache/3/new.bin"));

  // Nothing left to purge: the member does not fit.
  ASSERT_TRUE(putFlash("/cache/filler2.bin", std::string(static_cast<size_t>(sdk_ffs_free_space(kCacheFileSystem) - need / 2), 'f')));
  // A new id, so that clearing the group's own folder, /cache/7/ with the previous file, cannot
  // make the room. With group 3 idle no ready group is left, and the store gives up with -4.
  group_.urlId = 9;
  newer.state = kGroupIdle;
  EXPECT_EQ(decode(std::string(static_cast<size_t>(need), 'q')), -4);
  EXPECT_NE(sdktest::Capture::all().find("PluginDownloadManager_purge: failed to purge data"), std::string::npos);
  manager_.groups = nullptr;
  manager_.count = 0;
}

}  // namespace
