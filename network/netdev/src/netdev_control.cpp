// Connection control shared by the devices and the page objects: connect and disconnect by
// type, the connection type and NIC mode names, ping results, the network timer, the dispatch
// of the network manager's messages, and loading and saving all settings.
//
// Threads: the middleware thread only; no lock.
#include "netdev.h"
#include "netdev_files.h"
#include "netdev_log.h"

#include "mc_event.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

// Connection types by index; names are looked up among the first nine only.
constexpr const char *kConnectTypes[] = {"",     "lan",   "dialup", "adsl",       "pppoe", "cablemodem",
                                         "gprs", "xdhcp", "wificlient", "3g", "null"};
constexpr int kSearchedConnectTypes = 9;
// NIC modes by number; 0 is no known mode.
constexpr const char *kNicModes[] = {nullptr, "adapting", "10M_halfDuplex", "10M_fullDuplex", "100M_halfDuplex",
                                     "100M_fullDuplex"};

void stopTimer() { network_setTimer(0, 1000); }

}  // namespace

extern "C" {

// The general record holds the DNS slots: its restore, reset and save run under their lock.
int network_saveGeneralSettings(void) {
  network_dns_lock();
  networkSettings_save();
  network_dns_unlock();
  return 0;
}

int network_connect(int type, int userType, void *record) {
  NETDEV_LOG(7, "[NETWORK] network_connect() be call, netType = %d, usrTpye = %d\n", type, userType);
  if (type == 1) return network_lan_connect(static_cast<LanSettingsItem *>(record));
  if (type == 4) return network_pppoe_connect(static_cast<PppoeSettingsItem *>(record));
  return 0;
}

int network_disconnect(int type, void *record) {
  if (type == 1) return network_lan_disconnect(static_cast<LanSettingsItem *>(record));
  if (type == 4) return network_pppoe_disconnect(static_cast<PppoeSettingsItem *>(record));
  return 0;
}

int network_setConnectTypeByName(const char *name) {
  if (!name) return 0;
  for (int i = 0; i < kSearchedConnectTypes; ++i) {
    if (std::strcmp(kConnectTypes[i], name) == 0) {
      gNetworkSettings.conType = i;
      return 1;
    }
  }
  return 0;
}

const char *network_getConnectTypeName(void) {
  const int type = gNetworkSettings.conType;
  return type >= 0 && type < static_cast<int>(sizeof kConnectTypes / sizeof *kConnectTypes) ? kConnectTypes[type] : "";
}

int network_nicModeOfName(const char *name) {
  for (int mode = 1; name && mode <= 5; ++mode)
    if (strcasecmp(name, kNicModes[mode]) == 0) return mode;
  return 0;
}

int network_type_checked(void) { return network_nicModeOfName(gNetworkSettings.network_communicateWay); }

int network_set_cardtype(int mode) {
  if (mode >= 1 && mode <= 5)
    std::snprintf(gNetworkSettings.network_communicateWay, sizeof gNetworkSettings.network_communicateWay, "%s",
                  kNicModes[mode]);
  else
    NETDEV_LOG(7, "[Network] [network_set_cardtype]unkown type(%d)\n", mode);
  network_saveGeneralSettings();
  return 1;
}

int uvo_pppoe_getParam(char *userName, char *password) {
  if (!userName || !password) return 0;
  if (network_analysis_connect() == 4) {
    const int index = gPPPOESettings.curIndex >= 0 && gPPPOESettings.curIndex < 1 ? gPPPOESettings.curIndex : 0;
    std::memcpy(userName, gPPPOESettings.item[index].userName, 32);
    std::memcpy(password, gPPPOESettings.item[index].password, 32);
  } else {
    NETDEV_LOG(7, "[NETWORK] error !!!uvo_pppoe_getParam is not pppoe mode now!!\n");
  }
  return 1;
}

int network_pingResponse(int ms) {
  gNetworkSettings.ping_response_state = ms < 0 ? -1 : ms;
  NETDEV_LOG(7, "[Network] recive ping_response_state = %d\n", gNetworkSettings.ping_response_state);
  return 0;
}

int network_dispatchMessage(int type, int code, intptr_t parameter) {
  NETDEV_LOG(7, "[PERFORMANCE_TEST] N. {%d} : %lld\n", code, static_cast<long long>(sdk_time_getMs()));
  if (code == UVO_IP_NETWORK_PING) network_pingResponse(static_cast<int>(parameter));
  if (type == NETDEV_TYPE_LAN) network_lan_msg(code, parameter);
  else if (type == NETDEV_TYPE_PPPOE) network_pppoe_msg(code, parameter);
  return 0;
}

int network_setTimer(int start, int periodMs) {
  if (start) {
    McEventTimer timer{};
    timer.loopId = McEventLoop_attachThread();
    timer.handlerId = gNetworkSettings.networkHandlerId;
    timer.repeat = 1;
    timer.delayMs = periodMs;
    timer.user = reinterpret_cast<uintptr_t>(&gNetworkSettings);
    gNetworkSettings.networkTimerId = McEvent_addTimer(&timer);
    return 0;
  }
  if (gNetworkSettings.networkTimerId > 0) McEvent_removeTimer(gNetworkSettings.networkTimerId);
  gNetworkSettings.networkTimerId = 0;
  return 0;
}

int network_cleanup(void) {
  network_lan_msg(UVO_IP_NETWORK_DISCONNECT, 0);
  network_pppoe_msg(UVO_IP_NETWORK_DISCONNECT, 0);
  return 0;
}

int NetworkDev_init(void) {
  network_dns_lock();
  networkSettings_restore();
  network_dns_unlock();
  PPPOESettings_restore();
  LANSettings_restore();
  stopTimer();
  return 1;
}

int NetworkDev_saveSettings(void) {
  network_saveGeneralSettings();
  LANSettings_save();
  PPPOESettings_save();
  stopTimer();
  return 1;
}

int NetworkDev_resetSettings(void) {
  network_dns_lock();
  networkSettings_reset();
  network_dns_unlock();
  LANSettings_toDefault();
  PPPOESettings_reset();
  uvo_network_init_device();
  return 1;
}

}  // extern "C"
