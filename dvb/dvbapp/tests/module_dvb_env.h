// Helpers of the DVB message module's tests: a "STANDBY" table whose slot 14 records.
#ifndef MODULE_DVB_ENV_H
#define MODULE_DVB_ENV_H

#include "dvbc_shell_env.h"
#include "sdk_module.h"
#include "standby.h"

namespace dvbtest {

struct StandbyDouble {
  static int flag14(int flag) {
    Recorder::add("STANDBY.14", {static_cast<U>(flag)});
    return 0;
  }
  static inline StandbyInterface table{};
  static void install() {
    table.noticeFlag14 = flag14;
    SdkModule record{};
    record.table = &table;
    sdk_registerModule("STANDBY", &record);
  }
  static void uninstall() { sdk_unregisterModule("STANDBY"); }
};

}  // namespace dvbtest

#endif
