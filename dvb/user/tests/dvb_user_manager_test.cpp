// The user manager and its users: the first start, adding and deleting users, switching the
// current user, the memory-manager commands, the users' defaults and properties, and the DVB
// core's seam.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "configure.h"
#include "dvb_user_manager.h"
#include "dvbc_neighbours.h"
#include "dvbcore_test_env.h"

namespace {

class UserManagerTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    // The file areas belong to the process: no earlier test's users.
    std::filesystem::remove(dvbtest::dvbHostPath("dvb_user"));
    Configure_initialize();
  }
  void TearDown() override {
    if (me) UserManager_destroy(me);
    Configure_finalize();
    DvbTest::TearDown();
  }
  void start(int item255 = 3, const char *item256 = "") {
    Configure_getData()->applicationSet->normalUserMaxNum = item255;
    std::strncpy(Configure_getData()->system->userPasswd, item256, CONFIGURE_PASSWD_SIZE - 1);
    me = UserManager_create();
    ASSERT_NE(me, nullptr);
    ASSERT_EQ(UserManager_loadUsers(me), 1);
  }
  // A page-made user (blank, common) named `name`, tracked until it is added.
  static DvbUser *made(const char *name) {
    auto *user = reinterpret_cast<DvbUser *>(UserManager_invokeCtrl(nullptr, USERMGR_INVOKE_MEMMGR_MALLOCVM, 1, 1, 1));
    if (user) DvbUser_setProperty(user, 2, reinterpret_cast<intptr_t>(name));
    return user;
  }
  // Adds a user named `name`: its id, or 0 when refused (the record is then freed).
  int add(const char *name) {
    DvbUser *user = made(name);
    DvbUser *out = nullptr;
    if (UserManager_invokeCtrl(nullptr, USERMGR_INVOKE_USER_ADD, reinterpret_cast<intptr_t>(user),
                               reinterpret_cast<intptr_t>(&out), 0) == 1) {
      EXPECT_EQ(out, user);
      return user->userId;
    }
    EXPECT_EQ(UserManager_invokeCtrl(nullptr, USERMGR_INVOKE_MEMMGR_FREEVM, 1, reinterpret_cast<intptr_t>(user), 1), 1);
    return 0;
  }
  static DvbUser *byName(const char *name) {
    intptr_t out = reinterpret_cast<intptr_t>(name);
    UserManager_getProperty(nullptr, USERMGR_PROP_USER_GETBY_NAME, &out);
    return reinterpret_cast<DvbUser *>(out);
  }
  static std::string text(DvbUser *user, int id) {
    intptr_t out = 0;
    DvbUser_getProperty(user, id, &out);
    return reinterpret_cast<const char *>(out);
  }
  DvbUserManager *me = nullptr;
};

TEST_F(UserManagerTest, FirstStartHasOneCurrentAdministrator) {
  start();
  EXPECT_EQ(UserManager_getHandle(), me);
  EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_GET_USER_COUNT, 0, 0, 0), 1);
  EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_GET_MAX_USERS, 0, 0, 0), 4);
  DvbUser *admin = me->users[0];
  ASSERT_NE(admin, nullptr);
  EXPECT_EQ(UserManager_getCurrentUser(), admin);
  EXPECT_EQ(admin->userId, 1);
  EXPECT_STREQ(admin->name, "Admin");
  EXPECT_EQ(DvbUser_isCommon(admin), 0);
  EXPECT_EQ(DvbUser_active(admin), USER_ACTIVE_CURRENT);
  EXPECT_STREQ(admin->code, "739146");
  EXPECT_STREQ(admin->fontSize, "3");
  EXPECT_STREQ(admin->UILanguage, "chi");
  EXPECT_TRUE(me->saveFlags & 0x01);  // a fresh "dvb_user" at the next save
  EXPECT_TRUE(me->state & USERMGR_STATE_ORDER_MONITOR);
  EXPECT_TRUE(me->state & USERMGR_STATE_TIMESHIFT_PENDING);
}

TEST_F(UserManagerTest, AdministratorPasswordComesFromItem256ElseTheSetting) {
  const std::string forty(40, '7');
  struct Case {
    const char *item256;
    std::string ini;
    std::string password;
  } cases[] = {
      {"", "", DVBUSER_ADMIN_PASSWORD_DEFAULT},
      {"", "dvb-admin-password = 4321\n", "4321"},
      {"", "dvb-admin-password = " + forty + "\n", forty.substr(0, 31)},
      {"24680", "dvb-admin-password = 4321\n", "24680"},
      {"12345678901234567890123", "", "12345678901234567890123"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.item256 + std::string(" / ") + c.ini);
    configure(c.ini);
    start(3, c.item256);
    EXPECT_EQ(text(nullptr, 3), c.password);
    EXPECT_EQ(sdktest::Capture::all().find(c.password), std::string::npos) << "the password reached the log";
    UserManager_destroy(me);
    me = nullptr;
  }
}

TEST_F(UserManagerTest, AddingUsersTakesTheSmallestFreeIdAndRefusesWithoutSideEffects) {
  start(3);
  struct Step {
    const char *what;
    const char *add;     // a name to add, or null
    const char *remove;  // a name to delete, or null
    int result;          // the id given, 0 refused; for a delete its result
  } steps[] = {
      {"first", "Ann", nullptr, 2},  {"second", "Bob", nullptr, 3},       {"third", "Cy", nullptr, 4},
      {"table full", "Dee", nullptr, 0}, {"same name in another case", "ANN", nullptr, 0},
      {"delete id 3", nullptr, "bob", 1}, {"empty name", "", nullptr, 0}, {"taken name, any case", "cY", nullptr, 0},
      {"id 3 again", "Eve", nullptr, 3}, {"the administrator cannot be deleted", nullptr, "Admin", 0},
      {"unknown name", nullptr, "Zed", 0},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    const int countBefore = me->userCount;
    if (s.add) {
      EXPECT_EQ(add(s.add), s.result);
      EXPECT_EQ(me->userCount, countBefore + (s.result ? 1 : 0));
    } else {
      EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_USER_DELETE_BY_NAME, reinterpret_cast<intptr_t>(s.remove), 0, 0),
                s.result);
      EXPECT_EQ(me->userCount, countBefore - s.result);
    }
    EXPECT_EQ(UsrChunk_usedCount(&me->chunks.memUser), me->userCount);
    EXPECT_EQ(me->chunks.memUser.trackedCount, 0);
  }
  EXPECT_EQ(me->users[3], byName("eve"));
  EXPECT_EQ(DvbUser_active(byName("Eve")), USER_ACTIVE_MEMORY);
  // Only the last added common user stays loaded.
  EXPECT_EQ(DvbUser_active(byName("Ann")), USER_ACTIVE_LISTED);
}

TEST_F(UserManagerTest, OnlyTheAdministratorAddsAndDeletes) {
  start(5);
  ASSERT_EQ(add("Ann"), 2);
  DvbUser *ann = byName("Ann");
  DvbUser *admin = me->users[0];
  struct Case {
    const char *what;
    intptr_t command, a;
  } refused[] = {
      {"add", USERMGR_INVOKE_USER_ADD, 0},
      {"delete by index", USERMGR_INVOKE_USER_DELETE_NTH, 1},
      {"delete by name", USERMGR_INVOKE_USER_DELETE_BY_NAME, reinterpret_cast<intptr_t>("Ann")},
  };
  UserManager_setProperty(nullptr, USERMGR_PROP_CURRENT_USER, reinterpret_cast<intptr_t>(ann));
  ASSERT_EQ(UserManager_getCurrentUser(), ann);
  EXPECT_EQ(DvbUser_active(ann), USER_ACTIVE_CURRENT);
  EXPECT_EQ(DvbUser_active(admin), USER_ACTIVE_MEMORY);
  for (const Case &c : refused) {
    SCOPED_TRACE(c.what);
    if (c.command == USERMGR_INVOKE_USER_ADD) {
      EXPECT_EQ(add("Bob"), 0);
    } else {
      EXPECT_EQ(UserManager_invokeCtrl(me, static_cast<int>(c.command), c.a, 0, 0), 0);
    }
    EXPECT_EQ(me->userCount, 2);
  }
  UserManager_setProperty(nullptr, USERMGR_PROP_CURRENT_USER, reinterpret_cast<intptr_t>(admin));
  ASSERT_EQ(UserManager_getCurrentUser(), admin);
  // A user already listed is not added twice; an index outside 1..count-1 deletes nothing.
  EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_USER_ADD, reinterpret_cast<intptr_t>(ann), 0, 0), 0);
  for (intptr_t index : {-1, 0, 2, 9}) EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_USER_DELETE_NTH, index, 0, 0), 0);
  EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_USER_DELETE_NTH, 1, 0, 0), 1);
  EXPECT_EQ(me->userCount, 1);
  EXPECT_EQ(me->saveFlags & 0x07u, 0x07u);
}

TEST_F(UserManagerTest, MemoryManagerCommandsByType) {
  start();
  for (int type = 1; type <= 7; ++type)
    EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_GET, type, 0, 0),
              reinterpret_cast<intptr_t>(UsrChunks_get(&me->chunks, type)))
        << type;
  struct Case {
    intptr_t type;
    const char *log;
  } cases[] = {{8, nullptr}, {9, "undefined"}, {0, "undefined"}, {-3, "undefined"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    sdktest::Capture::clear();
    for (int command : {USERMGR_INVOKE_MEMMGR_GET, USERMGR_INVOKE_MEMMGR_MALLOCVM, USERMGR_INVOKE_MEMMGR_FREEVM})
      EXPECT_EQ(UserManager_invokeCtrl(me, command, c.type, 0, 0), 0);
    EXPECT_EQ(countLogged("_USR_MEMMGR type!!!"), c.log ? 3 : 0);
    if (c.log) {
      EXPECT_TRUE(logged("breakpoint!"));
    }
  }
  // A record of another pool: from its pool, freed once.
  const intptr_t record = UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_MALLOCVM, 2, 0, 0);
  ASSERT_NE(record, 0);
  EXPECT_EQ(UsrChunk_usedCount(&me->chunks.memChannel), 1);
  EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_FREEVM, 2, record, 0), 1);
  EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_FREEVM, 2, record, 0), 0);
  // A page-made user is blank and takes its type from b.
  auto *user = reinterpret_cast<DvbUser *>(UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_MALLOCVM, 1, 0, 0));
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->userId, 0);
  EXPECT_STREQ(user->name, "");
  EXPECT_EQ(DvbUser_isCommon(user), 0);
  EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_FREEVM, 1, reinterpret_cast<intptr_t>(user), 0), 1);
}

TEST_F(UserManagerTest, UserPropertiesAndCommands) {
  start();
  DvbUser *admin = me->users[0];
  const std::string forty(40, 'n');
  DvbUser_setProperty(nullptr, 2, reinterpret_cast<intptr_t>(forty.c_str()));
  EXPECT_EQ(text(nullptr, 2), forty.substr(0, 31));
  DvbUser_setProperty(nullptr, 24, reinterpret_cast<intptr_t>("123456"));
  EXPECT_EQ(text(admin, 24), "123456");

  struct Flag {
    int id;
    uint32_t bit;
  } flags[] = {{4, DVBUSER_FLAG_PASSWORD_ENABLE}, {5, DVBUSER_FLAG_P5}, {6, DVBUSER_FLAG_START_LOCKED},
               {7, DVBUSER_FLAG_MENU_LOCKED}};
  for (const Flag &f : flags) {
    SCOPED_TRACE(f.id);
    for (intptr_t value : {7, 0, 1}) {
      DvbUser_setProperty(admin, f.id, value);
      intptr_t out = -1;
      DvbUser_getProperty(admin, f.id, &out);
      EXPECT_EQ(out, value != 0);
      EXPECT_EQ((admin->state & f.bit) != 0, value != 0);
    }
  }
  // The sound flags save the user table at once, and only when they change.
  for (int id : {11, 12}) {
    SCOPED_TRACE(id);
    intptr_t value = 0;
    DvbUser_getProperty(admin, id, &value);
    me->saveFlags = 0;
    std::filesystem::remove(dvbtest::dvbHostPath("dvb_user"));
    DvbUser_setProperty(admin, id, value);
    EXPECT_FALSE(std::filesystem::exists(dvbtest::dvbHostPath("dvb_user")));
    DvbUser_setProperty(admin, id, !value);
    EXPECT_TRUE(std::filesystem::exists(dvbtest::dvbHostPath("dvb_user")));
    EXPECT_EQ(me->saveFlags, 0u);
  }
  // Read-only and inert setters change nothing and log their line.
  DvbUser before = *admin;
  struct Inert {
    int id;
    const char *log;
  } inert[] = {{9, "DVBUSER_PROP_USERMANAGER error"}, {19, "DVBUSER_PROP_OFFCHANNEL_NUMBER error"},
               {22, nullptr}, {23, "DVBUSER_PROP_LASTCHANNEL_HANDLE error"}, {25, "DVBUSER_PROP_CHANNEL_SIZE error"},
               {28, "DVBUSER_PROP_CHANNEL_GETBY_NUMBER error"}, {33, "DvbUser_setProperty into default error"}};
  const uint32_t ids[3] = {1, 2, 3};
  for (const Inert &i : inert) {
    SCOPED_TRACE(i.id);
    sdktest::Capture::clear();
    EXPECT_EQ(DvbUser_setProperty(admin, i.id, reinterpret_cast<intptr_t>(ids)), 0);
    EXPECT_EQ(std::memcmp(&before, admin, sizeof before), 0);
    if (i.log) {
      EXPECT_TRUE(logged(i.log));
    }
  }
  // Commands: copying its own channels gives 0; the timeouts keep their low byte.
  EXPECT_EQ(DvbUser_invokeCommand(admin, 22, reinterpret_cast<intptr_t>(admin), 0, 0), 0);
  EXPECT_EQ(DvbUser_invokeCommand(admin, 22, 0, 0, 0), 0);
  DvbUser_invokeCommand(nullptr, 17, 0x1FF, 0, 0);
  DvbUser_invokeCommand(nullptr, 19, 30, 0, 0);
  EXPECT_EQ(DvbUser_invokeCommand(admin, 12, 0, 0, 0), 0xFF);
  EXPECT_EQ(DvbUser_invokeCommand(admin, 14, 0, 0, 0), 30);
  for (int unused : {4, 6, 9, 15, 27, 0}) EXPECT_EQ(DvbUser_invokeCommand(admin, unused, 0, 0, 0), 0) << unused;
}

TEST_F(UserManagerTest, ResetKindsAndNullUserWithoutManager) {
  start();
  DvbUser *user = made("Ann");
  ASSERT_NE(user, nullptr);
  user->userId = 5;
  struct Case {
    int kind, id, common;
    const char *name;
  } cases[] = {{DVBUSER_KIND_BLANK, 0, 1, ""}, {DVBUSER_KIND_COMMON, 0, 1, ""}, {DVBUSER_KIND_ADMIN, 1, 0, "Admin"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    user->state |= DVBUSER_FLAG_P5 | DVBUSER_FLAG_MENU_LOCKED | 3u;
    ASSERT_EQ(DvbUser_reset(user, c.kind), 1);
    EXPECT_EQ(user->userId, c.id);
    EXPECT_EQ(DvbUser_isCommon(user), c.common);
    EXPECT_STREQ(user->name, c.name);
    EXPECT_EQ(user->state & (DVBUSER_FLAG_P5 | DVBUSER_FLAG_MENU_LOCKED | 3u), 0u);
  }
  EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_FREEVM, 1, reinterpret_cast<intptr_t>(user), 1), 1);
  UserManager_destroy(me);
  me = nullptr;
  sdktest::Capture::clear();
  intptr_t out = 0;
  EXPECT_EQ(DvbUser_getProperty(nullptr, 1, &out), 0);
  EXPECT_EQ(DvbUser_setProperty(nullptr, 1, 2), 0);
  EXPECT_EQ(DvbUser_invokeCommand(nullptr, 11, 0, 0, 0), 0);
  EXPECT_TRUE(logged("DvbUser_getProperty me is null error"));
  EXPECT_TRUE(logged("DvbUser_setProperty me is null error"));
  EXPECT_TRUE(logged("[DvbUser_invokeCtrl]me == NULL"));
}

TEST_F(UserManagerTest, MuteSavesOnlyOnChange) {
  start();
  me->saveFlags = 0;
  struct Step {
    intptr_t value;
    uint32_t flags;
    intptr_t mute;
  } steps[] = {{0, 0, 0}, {5, 8, 1}, {1, 8, 1}, {0, 8, 0}};
  for (const Step &s : steps) {
    DvbUser_setProperty(nullptr, 14, s.value);
    intptr_t out = -1;
    UserManager_getProperty(nullptr, USERMGR_PROP_MUTE, &out);
    EXPECT_EQ(out, s.mute);
    EXPECT_EQ(me->saveFlags, s.flags);
  }
}

TEST_F(UserManagerTest, DeleteReturnsEveryRecordAndThroughTheSeam) {
  Configure_getData()->applicationSet->normalUserMaxNum = 3;
  const long before = dvbcore_heap_usedSize();
  DvbUserDb_install();
  DvbUserManager *made = DvbUserManager_new();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(UserManager_getHandle(), made);
  EXPECT_EQ(DvbUserManager_loadUsers(made), 1);
  EXPECT_EQ(add("Ann"), 2);
  EXPECT_EQ(add("Bob"), 3);
  EXPECT_NE(UserManager_invokeCtrl(made, USERMGR_INVOKE_MEMMGR_MALLOCVM, 4, 0, 1), 0);  // left in its pool
  EXPECT_EQ(DvbUserManager_delete(made), 1);
  EXPECT_EQ(UserManager_getHandle(), nullptr);
  EXPECT_EQ(dvbcore_heap_usedSize(), before);
  EXPECT_EQ(countLogged("DvbUserManager_chunkDelele  ERROR"), 1);
  EXPECT_FALSE(logged("DvbUserManager_new absent"));
  DvbUserDb_uninstall();
}

}  // namespace
