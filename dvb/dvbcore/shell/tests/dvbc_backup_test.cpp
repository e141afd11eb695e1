// The DVB data backup over real host files: a backup and a restore give the files back byte for
// byte, the layout of plain and chunked entries, and damaged or missing backups that change
// nothing; the users' files through a double of the user database; the save gate on the test
// clock and the escape of broadcast texts.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dvb_saved_files.h"
#include "dvbc_backup.h"
#include "dvbc_user_records.h"
#include "dvbcore_test_env.h"
#include "sdk_file.h"
#include "sdk_test_clock.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::vector<uint16_t> g_users;
int g_ordinary = 0;
int users(uint16_t *ids, int capacity) {
  int n = 0;
  for (uint16_t id : g_users)
    if (n < capacity) ids[n++] = id;
  return n;
}
int ordinary(void) { return g_ordinary; }
const DvbcUserRecordNeighbour kUsers = {users, ordinary, nullptr};

Bytes noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto &c : b) c = static_cast<uint8_t>(gen() % 7);  // compressible, not trivially
  return b;
}

class BackupTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    g_users = {1, 2};
    g_ordinary = 0;
    dvbcore_setUserRecordNeighbour(&kUsers);
  }
  void TearDown() override {
    dvbsi_setBackupStatvfs(nullptr);
    dvbcore_setUserRecordNeighbour(nullptr);
    DvbTest::TearDown();
  }
  static fs::path path(const std::string &name) { return dvbtest::dvbHostPath(name); }
  static void put(const std::string &name, const Bytes &b) {
    const fs::path p = path(name);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), static_cast<long>(b.size()));
  }
  static Bytes get(const std::string &name) {
    std::ifstream in(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // A box's worth of files; their names and bytes.
  std::map<std::string, Bytes> boxFiles() {
    std::map<std::string, Bytes> files = {
        {"dvb_network", noise(300, 1)},     {"dvb_bouquet", noise(40, 2)},      {"dvb_delivery", noise(2048, 3)},
        {"dvb_service", noise(9000, 4)},    {"dvb_user", noise(255, 5)},        {"dvb_offchannel", noise(256, 6)},
        {"dvb_channel_1", noise(1500, 7)},  {"dvb_order_1", noise(100, 8)},     {"dvb_channel_2", noise(700, 9)},
        {"dvb_order_2", noise(1024, 10)},
    };
    for (const auto &[name, bytes] : files) put(name, bytes);
    return files;
  }
  struct Entry {
    std::string name;
    uint32_t offset, length, crc;
    uint16_t flag;
  };
  static std::vector<Entry> index() {
    const Bytes b = get(DVB_BACKUP_INDEX);
    std::vector<Entry> out;
    auto u32 = [&](size_t at) { return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24); };
    for (size_t at = 0; at + 32 <= b.size(); at += 32)
      out.push_back({std::string(reinterpret_cast<const char *>(&b[at])), u32(at + 16), u32(at + 20), u32(at + 24),
                     static_cast<uint16_t>(b[at + 28] | b[at + 29] << 8)});
    return out;
  }
  // The chunk lengths of a compressed entry.
  static std::vector<uint32_t> chunks(const Entry &e) {
    const Bytes d = get(DVB_BACKUP_DATA);
    std::vector<uint32_t> out;
    for (uint32_t used = 0; used < e.length;) {
      const size_t at = e.offset + used;
      const uint32_t n = static_cast<uint32_t>(d[at] | d[at + 1] << 8 | d[at + 2] << 16 | d[at + 3] << 24);
      out.push_back(n);
      used += 4 + n;
    }
    return out;
  }
};

TEST_F(BackupTest, ABackupRestoresEveryFileByteForByte) {
  const auto files = boxFiles();
  ASSERT_EQ(DVBSi_backupInfo(), 2);
  EXPECT_FALSE(fs::exists(path("dvb_backupdata.tmp"))) << "the temporary pair is renamed";
  const auto entries = index();
  ASSERT_EQ(entries.size(), files.size());
  EXPECT_EQ(entries[0].name, "dvb_network");
  EXPECT_EQ(entries[5].name, "dvb_offchannel");
  EXPECT_EQ(entries[6].name, "dvb_channel_1");
  EXPECT_EQ(entries[9].name, "dvb_order_2");

  for (const auto &[name, bytes] : files) put(name, noise(10, 99));  // changed after the backup
  fs::remove(path("dvb_offchannel"));
  // The changed record files committed as a saved set, with its check.
  DvbSavedSet_begin();
  const Bytes changed = noise(10, 99);
  ASSERT_EQ(DvbSavedSet_stage("dvb_bouquet", changed.data(), static_cast<int>(changed.size())), 1);
  ASSERT_EQ(DvbSavedSet_commit(), 1);
  ASSERT_TRUE(fs::exists(path("dvb_savecheck")));
  ASSERT_EQ(DVBSi_restoreInfo(), 1);
  for (const auto &[name, bytes] : files) EXPECT_EQ(get(name), bytes) << name;
  // The restored record files replaced the set with a check of their own: the next start reads
  // them and does not refuse them for the check of the set they replaced.
  DvbSavedSet_recover();
  for (const auto &[name, bytes] : files) EXPECT_EQ(get(name), bytes) << name;
  EXPECT_TRUE(fs::exists(path("dvb_offchannel"))) << "back in the quick area";
  char base[SDK_FILE_PATH_MAX + 8];
  sdk_file_host_path("dvb_offchannel", SDK_FILE_AREA_BASE, base, sizeof base);
  EXPECT_FALSE(fs::exists(base));
}

TEST_F(BackupTest, PlainAndChunkedEntries) {
  boxFiles();
  ASSERT_EQ(DVBSi_backupInfo(), 2);
  struct Case {
    const char *name;
    uint16_t flag;
    size_t chunks;  // 0 for a plain entry
  };
  const Case cases[] = {
      {"dvb_user", 0, 0},        // 255 bytes: plain
      {"dvb_offchannel", 1, 1},  // 256 bytes: one chunk of fewer than 1,024 source bytes
      {"dvb_delivery", 1, 3},    // 2,048 bytes: 1,024 + 1,024 + an empty chunk
      {"dvb_order_2", 1, 2},     // 1,024 bytes: 1,024 + an empty chunk
  };
  const auto entries = index();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Entry *e = nullptr;
    for (const auto &x : entries)
      if (x.name == c.name) e = &x;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->flag, c.flag);
    if (c.flag == 0) {
      EXPECT_EQ(e->length, 255u);
      continue;
    }
    const auto lengths = chunks(*e);
    ASSERT_EQ(lengths.size(), c.chunks);
    for (uint32_t n : lengths) EXPECT_LE(n, static_cast<uint32_t>(DVB_BACKUP_CHUNK_MAX));
    if (c.chunks == 3) { EXPECT_EQ(lengths[2], 3u) << "the empty block's stream is the end marker alone"; }
  }
}

// Each damage: the restore answers 0 and no file changes.
TEST_F(BackupTest, ADamagedBackupRestoresNothing) {
  const auto files = boxFiles();
  ASSERT_EQ(DVBSi_backupInfo(), 2);
  const Bytes data = get(DVB_BACKUP_DATA), goodIndex = get(DVB_BACKUP_INDEX);
  const auto entries = index();
  struct Case {
    const char *what;
    std::function<void(Bytes &data, Bytes &index)> damage;
  };
  const std::vector<Case> cases = {
      {"a byte of a plain file no longer matches its CRC",
       [&](Bytes &d, Bytes &) { d[entries[4].offset + 7] ^= 0x40; }},
      {"a chunk length beyond 1,155 bytes",
       [&](Bytes &d, Bytes &) {
         d[entries[3].offset] = 0xFF;
         d[entries[3].offset + 1] = 0x7F;
       }},
      {"an entry past the end of the data file",
       [&](Bytes &, Bytes &i) { i[32 * 2 + 20] = 0xFF, i[32 * 2 + 21] = 0xFF, i[32 * 2 + 22] = 0xFF; }},
      {"a name outside the backed-up files", [&](Bytes &, Bytes &i) { std::memcpy(&i[32], "../config.ini\0", 14); }},
      {"a channel file of a user id that is not a number",
       [&](Bytes &, Bytes &i) { std::memcpy(&i[32 * 6], "dvb_channel_x\0", 14); }},
      {"an index cut inside an entry", [&](Bytes &, Bytes &i) { i.resize(i.size() - 5); }},
  };
  for (const auto &[name, bytes] : files) put(name, noise(10, 77));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes d = data, i = goodIndex;
    c.damage(d, i);
    put(DVB_BACKUP_DATA, d);
    put(DVB_BACKUP_INDEX, i);
    EXPECT_EQ(DVBSi_restoreInfo(), 0);
    for (const auto &[name, bytes] : files) EXPECT_EQ(get(name), noise(10, 77)) << name;
  }
  fs::remove(path(DVB_BACKUP_DATA));
  EXPECT_EQ(DVBSi_restoreInfo(), 0) << "no backup";
  for (const auto &[name, bytes] : files) EXPECT_EQ(get(name), noise(10, 77)) << name;
}

TEST_F(BackupTest, AMissingSiFileKeepsTheOldBackup) {
  boxFiles();
  ASSERT_EQ(DVBSi_backupInfo(), 2);
  const Bytes old = get(DVB_BACKUP_DATA);
  put("dvb_user", noise(600, 42));
  fs::remove(path("dvb_service"));
  EXPECT_EQ(DVBSi_backupInfo(), 0);
  EXPECT_EQ(get(DVB_BACKUP_DATA), old);
  EXPECT_TRUE(logged("some SI file is not exist!! backup stoped!!!!"));
}

// The free space a backup sees, in bytes; the directories it was asked about.
int64_t g_free = 0;
std::vector<std::string> g_volumesAsked;
int volumeOf(const char *path, struct statvfs *out) {
  g_volumesAsked.push_back(path);
  *out = {};
  out->f_frsize = 1;
  out->f_bsize = 1;
  out->f_bavail = static_cast<fsblkcnt_t>(g_free);
  return 0;
}

// The need is the SI files (the service file at 40 %) and the administrator's channel files;
// the free space of the base area's volume may equal it exactly.
TEST_F(BackupTest, FreeSpaceEqualToTheNeedIsEnough) {
  const auto files = boxFiles();
  fs::remove(path(DVB_BACKUP_DATA));  // an old backup's space would count as usable
  fs::remove(path(DVB_BACKUP_INDEX));
  g_users = {};
  const auto size = [&](const char *name) { return static_cast<int64_t>(files.at(name).size()); };
  const int64_t need = size("dvb_network") + size("dvb_bouquet") + size("dvb_delivery") + size("dvb_service") * 4 / 10 +
                       size("dvb_user") + size("dvb_offchannel") + size("dvb_channel_1") + size("dvb_order_1");
  dvbsi_setBackupStatvfs(volumeOf);
  g_volumesAsked.clear();
  g_free = need - 1;
  EXPECT_EQ(DVBSi_backupInfo(), 0) << "one byte short";
  EXPECT_FALSE(fs::exists(path(DVB_BACKUP_DATA)));
  EXPECT_FALSE(fs::exists(path(DVB_BACKUP_INDEX)));
  EXPECT_TRUE(logged("Warning!!! There's no enough space for system backup!!! backup stoped."));
  ASSERT_FALSE(g_volumesAsked.empty());
  EXPECT_EQ(fs::path(g_volumesAsked.back()), path("dvb_service").parent_path()) << "the base area's directory";

  g_free = need;
  EXPECT_EQ(DVBSi_backupInfo(), 2) << "exactly the need";
  EXPECT_EQ(index().size(), 6u);
}

TEST_F(BackupTest, OnlyTheAdministratorDeletesTheUsersFiles) {
  boxFiles();
  g_ordinary = 1;
  EXPECT_EQ(DVBSi_deleteUserInfo(), 0);
  EXPECT_TRUE(fs::exists(path("dvb_channel_1")));
  g_ordinary = 0;
  EXPECT_EQ(DVBSi_deleteUserInfo(), 1);
  for (const char *name : {"dvb_channel_1", "dvb_order_1", "dvb_channel_2", "dvb_order_2"})
    EXPECT_FALSE(fs::exists(path(name))) << name;
  EXPECT_TRUE(fs::exists(path("dvb_service")));
}

TEST_F(BackupTest, SavesAreAllowedFiveSecondsApart) {
  sdk_testClock_reset();
  sdk_testClock_hold(1);
  const int64_t start = sdk_time_getMs();
  if (start < 5001) sdk_testClock_advance(5001 - start);
  EXPECT_EQ(dvbsi_dataSaveAllowed(), 1);
  sdk_testClock_advance(3000);
  EXPECT_EQ(dvbsi_dataSaveAllowed(), 0) << "3 s later";
  sdk_testClock_advance(2001);
  EXPECT_EQ(dvbsi_dataSaveAllowed(), 1) << "5,001 ms after the last 1";
  EXPECT_EQ(dvbsi_dataSaveAllowed(), 0);
  sdk_testClock_hold(0);
  sdk_testClock_reset();
}

TEST(EpgTextEscape, EveryMarkupCharacterIsEscapedWithinTheSize) {
  struct Case {
    const char *text;
    int size;
    const char *expected;  // null: the text needs no escape
  };
  const Case cases[] = {
      {"<b>abcd", 32, "&lt;b&gt;abcd"},
      {"< b", 32, "&lt; b"},
      {"news & \"sport\" <i>", 64, "news &amp; &quot;sport&quot; &lt;i&gt;"},
      {"plain text", 32, nullptr},
      {"<b>", 8, "&lt;"},             // at most size - 4 characters, an escape never cut
      {"ab<cd", 10, "ab&lt;"},
      {"ab<", 8, "ab"},
      {"<b>", 7, nullptr},            // sizes below 8 are refused
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    char buffer[128];
    const char *out = dvbepg_escapeLeadingTag(buffer, c.text, c.size);
    if (!c.expected) {
      EXPECT_EQ(out, nullptr);
    } else {
      ASSERT_EQ(out, buffer);
      EXPECT_STREQ(out, c.expected);
      EXPECT_LE(static_cast<int>(std::strlen(out)), c.size - 4);
    }
  }
  char buffer[16];
  EXPECT_EQ(dvbepg_escapeLeadingTag(nullptr, "<b>", 16), nullptr);
  EXPECT_EQ(dvbepg_escapeLeadingTag(buffer, nullptr, 16), nullptr);
}

}  // namespace
