// The PPPoE and dial-up devices: the PPPoE dial with the current entry's account, the
// disconnects, and both devices' state kept in step with the porting layer's messages.
//
// Threads: the middleware thread only; no lock. Account texts never reach a log.
#include "netdev.h"
#include "netdev_log.h"

#include "transport.h"

#include <cstdio>
#include <cstring>

namespace {

int pppoeIoctl(int op, void *argument) { return netdev_network_ioctl(NETDEV_TYPE_PPPOE, op, argument); }

PppoeSettingsItem *currentPppoe() {
  const int index = gPPPOESettings.curIndex;
  return index >= 0 && index < 1 ? &gPPPOESettings.item[index] : nullptr;
}

}  // namespace

extern "C" {

int uvo_pppoe_init_device(void) {
  const int64_t start = sdk_time_getMs();
  NETDEV_LOG(7, "[NETWORK]uvo_pppoe_init_device!\n");
  PppoeSettingsItem &e = gPPPOESettings.item[0];
  if (e.userName[0] && e.autoconnect == 1) network_pppoe_connect(&e);
  NETDEV_LOG(7, "[NETWORK]uvo_pppoe_init_device took %d ms\n", static_cast<int>(sdk_time_getMs() - start));
  return 1;
}

int network_pppoe_connect(PppoeSettingsItem *entry) {
  if (entry >= &gPPPOESettings.item[0] && entry < &gPPPOESettings.item[1])
    gPPPOESettings.curIndex = static_cast<int32_t>(entry - &gPPPOESettings.item[0]);
  NETDEV_LOG(7, "[NETWORK]gPPPOESettings->curIndex = %d\n", gPPPOESettings.curIndex);
  if (gPPPOESettings.curIndex < 0 || !entry) return 0;
  NETDEV_LOG(7, "[PORTING]TAVRIX_NETWORK_DEVICE_PPPOE,TAVRIX_NETWORK_DISCONNECT\n");
  pppoeIoctl(NETDEV_OP_DISCONNECT, nullptr);
  NETDEV_LOG(7, "[PORTING]TAVRIX_NETWORK_DEVICE_PPPOE,TAVRIX_NETWORK_SET_USER_NAME\n");
  pppoeIoctl(NETDEV_OP_SET_USER_NAME, entry->userName);
  NETDEV_LOG(7, "[PORTING]TAVRIX_NETWORK_DEVICE_PPPOE,TAVRIX_NETWORK_SET_PWD\n");
  pppoeIoctl(NETDEV_OP_SET_PWD, entry->password);
  NETDEV_LOG(7, "[PORTING]TAVRIX_NETWORK_DEVICE_PPPOE,TAVRIX_NETWORK_CONNECT\n");
  const int rc = pppoeIoctl(NETDEV_OP_CONNECT, nullptr);
  entry->PPPOEStatus = rc == 0 ? PPPOE_STATUS_CONNECTING : PPPOE_STATUS_REFUSED;
  return rc;
}

int network_pppoe_disconnect(PppoeSettingsItem *entry) {
  if (!entry) entry = currentPppoe();
  if (!entry || entry->PPPOEStatus == PPPOE_STATUS_IDLE) return 0;
  entry->PPPOEStatus = PPPOE_STATUS_IDLE;
  gPPPOESettings.curIndex = 0;
  return pppoeIoctl(NETDEV_OP_DISCONNECT, nullptr) == 0 ? 1 : 0;
}

void network_pppoe_msg(int code, intptr_t) {
  PppoeSettingsItem *e = currentPppoe();
  if (!e) return;
  switch (code) {
    case UVO_IP_NETWORK_CONNECT: NETDEV_LOG(7, "[NETWORK] PPPOE connect message\n"); break;
    case UVO_IP_NETWORK_DISCONNECT:
    case UVO_IP_NETWORK_PPPOE_FAILED:
      if (e->PPPOEStatus == PPPOE_STATUS_CONNECTED || e->PPPOEStatus == PPPOE_STATUS_CONNECTING)
        e->PPPOEStatus = PPPOE_STATUS_IDLE;
      NETDEV_LOG(7, "[NETWORK] PPPOE message %d at %lld ms\n", code, static_cast<long long>(sdk_time_getMs()));
      break;
    case UVO_IP_NETWORK_PPPOE_READY:
      if (e->PPPOEStatus != PPPOE_STATUS_CONNECTING && e->PPPOEStatus != PPPOE_STATUS_IDLE) break;
      e->PPPOEStatus = PPPOE_STATUS_CONNECTED;
      pppoeIoctl(NETDEV_OP_GET_IFCONFIG, &e->netpara);
      network_ipToString(e->netpara.address, e->ip.IPAddress, sizeof e->ip.IPAddress);
      network_ipToString(e->netpara.mask, e->ip.mask, sizeof e->ip.mask);
      network_ipToString(e->netpara.gateway, e->ip.gateway, sizeof e->ip.gateway);
      std::snprintf(e->ip.BackUp_IPAddress, sizeof e->ip.BackUp_IPAddress, "0.0.0.0");
      std::snprintf(e->ip.BackUp_mask, sizeof e->ip.BackUp_mask, "0.0.0.0");
      std::snprintf(e->ip.BackUp_gateway, sizeof e->ip.BackUp_gateway, "0.0.0.0");
      break;
    default: break;  // READY, FAILED and the rest: nothing
  }
}

int network_dialup_disconnect(DialupSettingsItem *entry) {
  if (!entry) {
    if (gDialupSettings.curIndex < 0) return 0;
    entry = &gDialupSettings.item[0];
  }
  if (entry->connectState == 0) return 0;
  entry->connectState = 0;
  gDialupSettings.curIndex = 0;
  NETDEV_LOG(7, "[PORTING]TAVRIX_NETWORK_DEVICE_DIALUP,TAVRIX_NETWORK_DISCONNECT\n");
  return netdev_network_ioctl(NETDEV_TYPE_DIALUP, NETDEV_OP_DISCONNECT, nullptr) == 0 ? 1 : 0;
}

int network_dialup_msg(int code, intptr_t) {
  DialupSettingsItem &e = gDialupSettings.item[0];
  switch (code) {
    case UVO_IP_NETWORK_CONNECT: {
      if (e.connectState == 3 || e.connectState == 0) e.connectState = 2;
      NETDEV_LOG(7, "[NETWORK] DIALUP connect at %lld ms\n", static_cast<long long>(sdk_time_getMs()));
      auto *transport = static_cast<TransportInterface *>(netdev_transport());
      return transport ? transport->control(reinterpret_cast<TransportSession *>(intptr_t{-1}), 0x4004,
                                            reinterpret_cast<const void *>(intptr_t{1}))
                       : 0;
    }
    case UVO_IP_NETWORK_DISCONNECT:
      if (e.connectState == 3 || e.connectState == 2) e.connectState = 0;
      NETDEV_LOG(7, "[NETWORK] DIALUP disconnect at %lld ms\n", static_cast<long long>(sdk_time_getMs()));
      return 0;
    case UVO_IP_NETWORK_READY:
    case UVO_IP_NETWORK_FAILED: NETDEV_LOG(7, "[NETWORK] DIALUP message %d\n", code); return 0;
    default: return 0;
  }
}

}  // extern "C"
