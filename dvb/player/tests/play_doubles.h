// The play manager tests' recording neighbours: the "avmgr" table (window, open, close and
// ioctl, with the last opened request kept), the "volume" table and the application manager's
// control entry, and the calls they saw in order.
#ifndef PLAY_DOUBLES_H
#define PLAY_DOUBLES_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "avmgr_types.h"
#include "dvb_service_play.h"
#include "dvbcore_interface.h"
#include "dvbsi_parts.h"
#include "module_dvb.h"
#include "sdk_module.h"
#include "dvbc_shell_env.h"
#include "volume.h"

namespace dvbtest {

// ---- The recording "avmgr" table ----

struct Avm {
  static inline U nextSample = 5;
  static inline int32_t windowState = 1;  // command 139's answer
  static inline int32_t sources = 0;      // command 137's answer
  static inline intptr_t serviceClose = 0;  // the kind-1 close's answer
  static inline DVBServicePlay opened{};
  static inline DVBPidPlay openedPids{};

  static U handle() { return 0xA7; }
  static U releaseDevice(U manager) {
    Recorder::add("avm.releaseDevice", {manager});
    return 0;
  }
  static U createWindow(U manager, U type, U, U context, U callback) {
    Recorder::add("avm.createWindow", {manager, type, context == 0 ? 0u : 1u, callback == 0 ? 0u : 1u});
    return nextSample;
  }
  static U open(U sample, U kind, U record) {
    Recorder::add("avm.open", {sample, kind});
    if (kind == 1) std::memcpy(&opened, reinterpret_cast<const void *>(record), sizeof opened);
    if (kind == 2) std::memcpy(&openedPids, reinterpret_cast<const void *>(record), sizeof openedPids);
    return 0;
  }
  static U close(U sample, U kind, U a, U v, U p) {
    Recorder::add("avm.close", {sample, kind, a, v, p});
    return kind == 1 ? static_cast<U>(serviceClose) : 0x2C;
  }
  static inline int32_t displayFormat = 0;  // display command 25's answer
  static U getSample(U manager, U type, U) {
    Recorder::add("avm.getSample", {manager, type});
    return 0x33;
  }
  static U displayCtl(U sample, U command, U value) {
    Recorder::add("avm.displayCtl", {sample, command, command == 25 ? 0u : value});
    if (command == 25) *reinterpret_cast<int32_t *>(value) = displayFormat;
    return 0;
  }
  static U ioctl(U sample, U command, U value) {
    Recorder::add("avm.ioctl", {sample, command, command == 137 || command == 139 ? 0u : value});
    if (command == 137) *reinterpret_cast<int32_t *>(value) = sources;
    if (command == 139) *reinterpret_cast<int32_t *>(value) = windowState;
    return 0;
  }
  static inline void *table[9] = {reinterpret_cast<void *>(&handle), reinterpret_cast<void *>(&getSample),
                                  reinterpret_cast<void *>(&createWindow), reinterpret_cast<void *>(&open),
                                  reinterpret_cast<void *>(&close),  reinterpret_cast<void *>(&releaseDevice),
                                  reinterpret_cast<void *>(&ioctl),  nullptr,
                                  reinterpret_cast<void *>(&displayCtl)};
  static void reset() {
    nextSample = 5;
    windowState = 1;
    sources = 0;
    serviceClose = 0;
    opened = {};
    openedPids = {};
    displayFormat = 0;
  }
};

inline int getVolume(int type) {
  Recorder::add("volume.get", {static_cast<U>(type)});
  return 40;
}
inline int setVolume(int type, int value) {
  Recorder::add("volume.set", {static_cast<U>(type), static_cast<U>(value)});
  return 0;
}
inline VolumeInterface g_volume = {nullptr, setVolume, getVolume, nullptr};

inline int appMgrIoctrl(int command, U value) {
  Recorder::add("engine.op", {static_cast<U>(command), value});
  return 0;
}

// The recording "avmgr" (reset) and "volume" tables registered and found by the DVB core.
inline void registerPlayTables() {
  Avm::reset();
  SdkModule avm{}, volume{};
  avm.table = Avm::table;
  volume.table = &g_volume;
  ASSERT_EQ(sdk_registerModule("avmgr", &avm), 1);
  ASSERT_EQ(sdk_registerModule("volume", &volume), 1);
  dvbcore_lookupInterfaces();
}
inline void unregisterPlayTables() {
  sdk_unregisterModule("avmgr");
  sdk_unregisterModule("volume");
}

// The DVB shell started with the DVB message module, which creates the play manager, over the
// recording application manager entry in `parts`: the manager, or null. And its stop.
inline DvbServicePlayManager *startPlayManager(DvbSiPartsNeighbour *parts) {
  parts->appMgrIoctrl = appMgrIoctrl;
  dvbsi_setPartsNeighbour(parts);
  ModuleDvb_install();
  DvbServicePlayManager_install();
  if (DVBSI_initialize() != 1) return nullptr;
  Recorder::clear();
  return DvbServicePlayManager_current();
}
inline void stopPlayManager() {
  DVBSI_finalize();
  DvbServicePlayManager_uninstall();
  ModuleDvb_uninstall();
  dvbsi_setPartsNeighbour(nullptr);
}

// The avmgr, volume and engine calls in order, as "name(args)".
inline std::vector<std::string> playCalls() {
  std::vector<std::string> out;
  for (const Call &c : Recorder::all()) {
    if (c.name.rfind("avm.", 0) != 0 && c.name.rfind("volume.", 0) != 0 && c.name.rfind("engine.", 0) != 0) continue;
    std::string text = c.name + "(";
    for (size_t i = 0; i < c.args.size(); ++i) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%#lx", static_cast<unsigned long>(c.args[i]));
      text += (i ? "," : "") + std::string(buffer);
    }
    out.push_back(text + ")");
  }
  return out;
}

}  // namespace dvbtest

#endif
