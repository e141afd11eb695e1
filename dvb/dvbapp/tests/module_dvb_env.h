// Helpers of the DVB message module's tests: a "STANDBY" table whose slots 13, 14 and 15 record, and the
// neighbours of the whole stack over the SI dump tool's stand-in search.
#ifndef MODULE_DVB_ENV_H
#define MODULE_DVB_ENV_H

#include "dvbc_shell_env.h"
#include "dvbsi_rig.h"
#include "sdk_module.h"
#include "standby.h"

namespace dvbtest {

struct StandbyDouble {
  static int flag14(int flag) {
    Recorder::add("STANDBY.14", {static_cast<U>(flag)});
    return 0;
  }
  static int flag15(int flag) {
    Recorder::add("STANDBY.15", {static_cast<U>(flag)});
    return 0;
  }
  static int message13() {
    Recorder::add("STANDBY.13", {});
    return 0;
  }
  static inline StandbyInterface table{};
  static void install() {
    table.noticeFlag14 = flag14;
    table.noticeFlag15 = flag15;
    table.noticeMessage13 = message13;
    SdkModule record{};
    record.table = &table;
    sdk_registerModule("STANDBY", &record);
  }
  static void uninstall() { sdk_unregisterModule("STANDBY"); }
};

// The whole stack's neighbours: the real SI engine and "PSI" device, the stand-in search in
// mode 1 and the "STANDBY" double; and their removal.
inline void installStandInNeighbours() {
  StandbyDouble::install();
  dvbcore_setSiNeighbour(nullptr);
  dvbcore_setDeviceNeighbour(nullptr);
  dvbsirig::setSearchMode(1);
  dvbsi_setPartsNeighbour(dvbsirig::searchStandIn());
}
inline void removeStandInNeighbours() {
  StandbyDouble::uninstall();
  dvbsi_setPartsNeighbour(nullptr);
  dvbsirig::setSearchMode(1);
}

}  // namespace dvbtest

#endif
