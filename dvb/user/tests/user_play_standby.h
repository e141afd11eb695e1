// A recording play-manager double (its open in "dvbcore" slot 19; to be removed once the play
// manager fills the slot) and a recording "STANDBY" table (the reservation notices 10 to 12),
// for the reservation tests. Calls reach dvbtest::Recorder as "play.open" (service, kind,
// index, last argument) and "standby.10" / "standby.11" (the service id) / "standby.12".
#ifndef USER_PLAY_STANDBY_H
#define USER_PLAY_STANDBY_H

#include <cstdint>

#include "dvbc_neighbours.h"
#include "dvbc_shell_env.h"
#include "sdk_module.h"

namespace usertest {

struct PlayAndStandby {
  static uintptr_t open(uintptr_t service, uintptr_t kind, uintptr_t index, uintptr_t b, uintptr_t, uintptr_t) {
    dvbtest::Recorder::add("play.open", {service, kind, index, b});
    return 1;
  }
  static int started(int value) {
    dvbtest::Recorder::add("standby.10", {static_cast<uintptr_t>(value)});
    return 0;
  }
  static int ended(int value) {
    dvbtest::Recorder::add("standby.11", {static_cast<uintptr_t>(value)});
    return 0;
  }
  static int reminded() {
    dvbtest::Recorder::add("standby.12", {});
    return 0;
  }
  static inline void *standby[18] = {};
  static void install() {
    dvbcore_setLateSlot(19, open);
    standby[10] = reinterpret_cast<void *>(&started);
    standby[11] = reinterpret_cast<void *>(&ended);
    standby[12] = reinterpret_cast<void *>(&reminded);
    SdkModule record{};
    record.table = standby;
    sdk_registerModule("STANDBY", &record);
  }
  static void uninstall() {
    dvbcore_setLateSlot(19, nullptr);
    sdk_unregisterModule("STANDBY");
  }
};

}  // namespace usertest

#endif
