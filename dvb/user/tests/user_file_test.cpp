// "dvb_user" through the real record store: the first save, a write and read-back of every
// persisted field, damaged and foreign files, and a failed write that keeps its save flags.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compress_file.h"
#include "configure.h"
#include "dvb_user_manager.h"
#include "dvbcore_test_env.h"
#include "user_db_env.h"
#include "user_records.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A hand-made "dvb_user", written with the record lengths the manager reads.
struct UserFile {
  // Records are written in the order they were added, and the reader takes them in that order by
  // length, so a missing or misplaced record shifts whatever follows.
  std::vector<Bytes> records;
  void add(Bytes b) { records.push_back(std::move(b)); }
  // A length byte comes first and there is no terminator: "pw" becomes 02 70 77. The length is cut
  // to one byte, so the text must stay under 256 characters.
  static Bytes text(const std::string &t) {
    Bytes b{static_cast<uint8_t>(t.size())};
    b.insert(b.end(), t.begin(), t.end());
    return b;
  }
  // The start, the header fields and the id list.
  UserFile(uint8_t version, uint8_t count, const Bytes &ids) {
    // The count is written as given and is not compared with the ids or entries, which lets a test
    // build a file that contradicts itself.
    add({version, count});
    add(Bytes(34, 0));
    if (!ids.empty()) add(ids);
  }
  // One entry: id and active state, then the user record.
  void user(uint8_t id, uint8_t active, const std::string &name, const std::string &password = "pw", bool common = true,
            bool endEarly = false) {
    add({id, active});
    const uint16_t flags = common ? 0x8000 : 0;
    // The flags go low byte first, so the common user's 0x8000 is written as 00 80.
    add({id, static_cast<uint8_t>(flags & 0xFF), static_cast<uint8_t>(flags >> 8)});
    add({'e', 'n', 'g', 0});
    Bytes font(16, 0);
    font[0] = '5';
    add(font);
    add({1, 0, 0, 0, 9, 8});
    add(text(name));
    // Stopping after the name leaves out the password, the code and the last record. It suits only
    // the last user of a file, since the next entry would otherwise be read in their place.
    if (endEarly) return;
    add(text(password));
    add(text("123456"));
    add({0, 0});
  }
  void write() const {
    CompressFile *f = compress_file_open("dvb_user", "w", 1, 0);
    // A failed ASSERT leaves only this method; the calling test goes on.
    ASSERT_NE(f, nullptr);
    for (const Bytes &r : records) ASSERT_EQ(compress_file_write(f, r.data(), static_cast<int>(r.size())), static_cast<int>(r.size()));
    ASSERT_EQ(compress_file_close(f), 1);
  }
};

class UserFileTest : public usertest::UserDbTest {
 protected:
  // The first bytes of "dvb_user": version and count.
  static Bytes start() {
    CompressFile *f = compress_file_open("dvb_user", "r", 1, 0);
    // Without a file the result is empty, so a comparison with version and count fails instead of
    // reading through a null handle.
    if (!f) return {};
    Bytes b(2);
    compress_file_read(f, b.data(), 2);
    compress_file_close(f);
    return b;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (int i = 0; i < me->userCount; ++i) n.push_back(std::to_string(me->users[i]->userId) + ":" + me->users[i]->name);
    return n;
  }
};

TEST_F(UserFileTest, FirstStartWritesVersion27AndOneUserAtTheFirstSave) {
  restart();
  EXPECT_FALSE(std::filesystem::exists(dvbtest::dvbHostPath("dvb_user")));
  UserManager_invokeCtrl(me, USERMGR_INVOKE_SAVE, 0, 0, 0);
  EXPECT_EQ(start(), (Bytes{27, 1}));
  EXPECT_EQ(me->saveFlags & USERMGR_SAVE_USERS, 0u);
}

TEST_F(UserFileTest, EveryPersistedFieldReadsBack) {
  restart();
  ASSERT_EQ(add("Ann"), 1);
  ASSERT_EQ(add("Bob"), 1);
  DvbUser *admin = me->users[0];
  DvbUser_setProperty(admin, 3, reinterpret_cast<intptr_t>("s3cret"));
  DvbUser_setProperty(admin, 24, reinterpret_cast<intptr_t>("654321"));
  DvbUser_setProperty(admin, 10, reinterpret_cast<intptr_t>("24px"));
  DvbUser_setProperty(admin, 15, reinterpret_cast<intptr_t>("eng"));
  DvbUser_setProperty(admin, 32, -5);
  for (int id : {4, 5, 6, 7}) DvbUser_setProperty(admin, id, 1);
  DvbUser_invokeCommand(admin, 17, 200, 0, 0);
  DvbUser_invokeCommand(admin, 19, 45, 0, 0);
  DvbUser_invokeCommand(admin, 18, 1, 0, 0);
  auto *list = static_cast<PlaylistList *>(admin->playlistList);
  for (int key : {7, 9}) {
    auto *p = reinterpret_cast<UserPlaylist *>(UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_MALLOCVM, 5, key, 1));
    ASSERT_EQ(PlaylistList_invokeCtrl(list, PLAYLISTS_INVOKE_ADD, reinterpret_cast<intptr_t>(p), 0, 0), 1);
  }
  me->mainFrequency = 0x03060000;
  me->secondSymbolRate = 0x00068750;
  me->secondModulation = 3;
  me->cfg11 = 2.5f;
  me->cfg12 = 12;
  me->cfg12Set = 1;
  // The copy is taken now because restart() destroys the manager and its users. Pointers inside
  // it, such as the playlist list, are not usable after that.
  const DvbUser saved = *admin;
  UserManager_invokeCtrl(me, USERMGR_INVOKE_SAVE, USERMGR_SAVE_USERS, 0, 0);

  // A new manager is built from the file alone, so admin and list are dead from here on and the
  // users must be fetched again.
  restart();
  EXPECT_EQ(names(), (std::vector<std::string>{"1:Admin", "2:Ann", "3:Bob"}));
  DvbUser *back = me->users[0];
  EXPECT_EQ(UserManager_getCurrentUser(), back);
  EXPECT_STREQ(back->password, saved.password);
  EXPECT_STREQ(back->code, "654321");
  EXPECT_STREQ(back->fontSize, "24px");
  EXPECT_STREQ(back->UILanguage, "eng");
  EXPECT_EQ(back->valueU, -5);
  EXPECT_EQ(back->infoTimeout, 200);
  EXPECT_EQ(back->UITimeout, 45);
  // Every flag but P5, which is not kept.
  EXPECT_EQ(back->state & ~3u, saved.state & ~(3u | DVBUSER_FLAG_P5));
  EXPECT_EQ(back->typeFlags & 1u, 0u);
  ASSERT_EQ(static_cast<PlaylistList *>(back->playlistList)->count, 2);
  EXPECT_EQ(static_cast<PlaylistList *>(back->playlistList)->playlists[1]->key, 9);
  EXPECT_EQ(me->mainFrequency, 0x03060000u);
  EXPECT_EQ(me->secondSymbolRate, 0x00068750u);
  EXPECT_EQ(me->secondModulation, 3);
  EXPECT_EQ(me->cfg11, 2.5f);
  EXPECT_EQ(me->cfg12Set, 1);
  EXPECT_EQ(DvbUser_isCommon(me->users[1]), 1);
  // The password is kept in the file but never logged.
  EXPECT_FALSE(logged("s3cret"));
}

TEST_F(UserFileTest, TheUserRecordAloneComesBackCurrentOrNone) {
  restart();
  ASSERT_EQ(add("Ann"), 1);
  CompressFile *out = compress_file_open("dvb_record_test", "w", 1, 0);
  DvbUser_setProperty(me->users[0], 5, 1);
  // Command 2 writes one user record and command 1 below reads one back, in the same order and
  // without the id and state record that precedes it in "dvb_user".
  for (int i = 0; i < 2; ++i) DvbUser_invokeCommand(me->users[i], 2, reinterpret_cast<intptr_t>(out), 0, 0);
  ASSERT_EQ(compress_file_close(out), 1);
  // One scratch user takes both records in turn. The second read must therefore replace what the
  // first left: after Admin came back as current, Ann has to come back as not active.
  auto *scratch = reinterpret_cast<DvbUser *>(UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_MALLOCVM, 1, 0, 0));
  CompressFile *in = compress_file_open("dvb_record_test", "r", 1, 0);
  struct Case {
    const char *name;
    int id, active, common;
  } cases[] = {{"Admin", 1, USER_ACTIVE_CURRENT, 0}, {"Ann", 2, USER_ACTIVE_NONE, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DvbUser_invokeCommand(scratch, 1, reinterpret_cast<intptr_t>(in), 0, 0), 1);
    EXPECT_STREQ(scratch->name, c.name);
    EXPECT_EQ(scratch->userId, c.id);
    EXPECT_EQ(DvbUser_active(scratch), c.active);
    EXPECT_EQ(DvbUser_isCommon(scratch), c.common);
    EXPECT_EQ(scratch->state & DVBUSER_FLAG_P5, 0u);
  }
  compress_file_close(in);
  UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_FREEVM, 1, reinterpret_cast<intptr_t>(scratch), 0);
}

TEST_F(UserFileTest, DamagedOrForeignFilesGiveTheUsersTheyCan) {
  const std::string forty(40, 'x');
  struct Case {
    const char *what;
    std::function<void()> make;
    std::vector<std::string> users;
    // Null means that no particular message is expected for this case.
    const char *log;
  } cases[] = {
      {"missing", [] {}, {"1:Admin"}, "open file failed"},
      {"empty", [] { std::ofstream(dvbtest::dvbHostPath("dvb_user")); }, {"1:Admin"}, "open file failed"},
      {"foreign version",
       [] {
         // The entry itself is well formed, so only the version, 26 and not 27, makes the reader
         // drop Boss and start with the default Admin.
         UserFile f(26, 1, {1});
         f.user(1, 3, "Boss", "pw", false);
         f.write();
       },
       {"1:Admin"}, "USERMGR_SAVE_SERSION wrong"},
      {"count above the maximum",
       [] {
         // The fixture allows 3 normal users and so 4 in all. A count of 5 rejects the whole file;
         // the first four users are not kept.
         UserFile f(27, 5, {1, 2, 3, 4, 5});
         for (uint8_t id = 1; id <= 5; ++id) f.user(id, id == 1 ? 3 : 1, "u" + std::to_string(id), "pw", id != 1);
         f.write();
       },
       {"1:Admin"}, "userSize wrong!! read:5 maxUsers:4"},
      {"ids out of range and repeated",
       [] {
         // User 9 is out of range and is skipped, but its records are still read past. Of the two
         // entries with id 2 the first wins, so "Again" is lost.
         UserFile f(27, 4, {1, 9, 2, 2});
         f.user(1, 3, "Boss", "pw", false);
         f.user(9, 1, "Nine");
         f.user(2, 1, "Two");
         f.user(2, 1, "Again");
         f.write();
       },
       {"1:Boss", "2:Two"}, "user id 9 skipped"},
      {"no administrator",
       [] {
         // User 2 is valid but cannot stand alone: without user 1 the list falls back to the
         // default Admin, and "Two" is dropped.
         UserFile f(27, 1, {2});
         f.user(2, 3, "Two");
         f.write();
       },
       {"1:Admin"}, nullptr},
      {"a name of 40 characters",
       [forty] {
         UserFile f(27, 2, {1, 2});
         f.user(1, 3, "Boss", "pw", false);
         f.user(2, 1, forty, "after");
         f.write();
       },
       {"1:Boss", "2:" + forty.substr(0, 31)}, nullptr},
      {"a record ending early",
       [] {
         UserFile f(27, 2, {1, 2});
         f.user(1, 3, "Boss", "pw", false);
         f.user(2, 1, "Short", "", true, true);
         f.write();
       },
       {"1:Boss", "2:Short"}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The file left by the previous case must go first, or the "missing" case and the files after
    // it would not start clean.
    std::filesystem::remove(dvbtest::dvbHostPath("dvb_user"));
    c.make();
    // Cleared just before the restart, so that the message checked below comes from this case.
    sdktest::Capture::clear();
    restart();
    EXPECT_EQ(names(), c.users);
    EXPECT_EQ(UserManager_getCurrentUser(), me->users[0]);
    EXPECT_EQ(DvbUser_active(me->users[0]), USER_ACTIVE_CURRENT);
    if (c.log) {
      EXPECT_TRUE(logged(c.log)) << sdktest::Capture::all();
    }
  }
  // The 40-character name left the following password aligned.
  UserFile f(27, 2, {1, 2});
  f.user(1, 3, "Boss", "pw", false);
  f.user(2, 1, forty, "after");
  f.write();
  restart();
  // The reader keeps 31 characters but must consume all 40. Otherwise the remaining nine would be
  // taken for the password's length and text.
  EXPECT_STREQ(me->users[1]->password, "after");
}

TEST_F(UserFileTest, AFailedWriteKeepsItsSaveFlagsUntilTheNextSaveWritesIt) {
  restart();
  UserManager_invokeCtrl(me, USERMGR_INVOKE_SAVE, 0, 0, 0);
  ASSERT_EQ(start(), (Bytes{27, 1}));
  // A folder where the new file would be staged: the store cannot write it (even as root).
  const std::filesystem::path blocker = dvbtest::dvbHostPath("dvb_user.set");
  std::filesystem::create_directories(blocker);
  // Adding a user saves at once, so the write already fails here. The call still answers 1, and
  // Ann exists in memory only.
  ASSERT_EQ(add("Ann"), 1);
  EXPECT_TRUE(me->saveFlags & USERMGR_SAVE_USERS);
  EXPECT_EQ(start(), (Bytes{27, 1}));  // the old file is whole
  EXPECT_TRUE(logged("user files not written"));
  std::filesystem::remove(blocker);
  // No flag is passed: the one still pending from the failed write is enough to have both users
  // written now.
  UserManager_invokeCtrl(me, USERMGR_INVOKE_SAVE, 0, 0, 0);
  EXPECT_EQ(start(), (Bytes{27, 2}));
  EXPECT_EQ(me->saveFlags & USERMGR_SAVE_USERS, 0u);
}

}  // namespace
