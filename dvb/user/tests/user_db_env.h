// The fixture of the user database's file tests: the DVB core's test environment with the
// configuration up (at most 4 users), no "dvb_user" of an earlier test, and a manager made and
// loaded by restart() as at a start of the box.
#ifndef USER_DB_ENV_H
#define USER_DB_ENV_H

#include <filesystem>

#include "compress_file.h"
#include "configure.h"
#include "dvb_user_manager.h"
#include "dvbcore_test_env.h"

namespace usertest {

// The file areas belong to the process: no earlier test's user files.
inline void removeUserFiles() {
  for (const char *name : {"dvb_user", "dvb_offchannel", "dvb_userset", "dvb_channel_1", "dvb_channel_2",
                           "dvb_channel_3", "dvb_channel_4", "dvb_application", "dvb_searchsegment"})
    std::filesystem::remove(dvbtest::dvbHostPath(name));
}

class UserDbTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    removeUserFiles();
    Configure_initialize();
    Configure_getData()->applicationSet->normalUserMaxNum = 3;
  }
  void TearDown() override {
    compress_file_setStage(nullptr);
    if (me) UserManager_destroy(me);
    Configure_finalize();
    DvbTest::TearDown();
  }
  void restart() {
    if (me) UserManager_destroy(me);
    me = UserManager_create();
    ASSERT_NE(me, nullptr);
    UserManager_loadUsers(me);
  }
  // Adds a common user named `name` as a page does: 1, or 0 when refused.
  int add(const char *name) {
    auto *user = reinterpret_cast<DvbUser *>(UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_MALLOCVM, 1, 1, 1));
    DvbUser_setProperty(user, 2, reinterpret_cast<intptr_t>(name));
    return static_cast<int>(UserManager_invokeCtrl(me, USERMGR_INVOKE_USER_ADD, reinterpret_cast<intptr_t>(user), 0, 0));
  }
  DvbUserManager *me = nullptr;
};

}  // namespace usertest

#endif
