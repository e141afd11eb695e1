// The "netdev" module: hooks, the device search by type, the device queries of other modules,
// the references to neighbour modules and the start-up device choice.
//
// Threads: the hooks and uvo_network_init_device run on the middleware thread; the device
// search and queries may be called from other modules' threads and keep no state.
#include "netdev.h"
#include "netdev_log.h"
#include "netdev_objects.h"

#include "configure.h"
#include "mc_event.h"
#include "sdk_module.h"
#include "sdk_text.h"
#include "sdk_time.h"
#include "tavrix_porting.h"
#include "transport.h"

#include <atomic>
#include <cstring>
#include <ctime>

namespace {

const NetdevInterface kTable = {app_network_ioctl, netdev_network_ioctl, netdev_ntp_time, network_analysis_connect};

struct References {
  void *control = nullptr;
  void *remote = nullptr;
  void *dazuvuriv = nullptr;
  void *vod = nullptr;
  void *dvbcore = nullptr;
};
References g_refs;
std::atomic<void *> g_transport{nullptr};

void lookupModules() {
  const struct {
    const char *name;
    void **slot;
  } modules[] = {{"control", &g_refs.control},
                 {"RemoteCtl", &g_refs.remote},
                 {"Dazuvuriv", &g_refs.dazuvuriv},
                 {"vod", &g_refs.vod},
                 {"dvbcore", &g_refs.dvbcore}};
  for (const auto &m : modules)
    if (!*m.slot) sdk_queryModule(m.name, m.slot);
}

// Connection type 1 (the active device) becomes the device number of the active connection.
int activeDeviceNumber(int connection) {
  switch (connection) {
    case 2:
    case 3: return 3;
    case 4: return 4;
    case 5: return 5;
    case 6: return 6;
    case 8: return 10;
    case 9: return 7;
    default: return 2;
  }
}

// Device numbers of netdev_app_ioctl that stand for a porting type; 0 for none.
int portingTypeOfDevice(int device) {
  switch (device) {
    case 2: return NETDEV_TYPE_LAN;
    case 4: return NETDEV_TYPE_PPPOE;
    case 5: return NETDEV_TYPE_CABLEMODEM;
    case 10: return 9;
    default: return 0;
  }
}

// The NTP slots of the unified-time ("Dazuvuriv") table: 6 the server text, 7 set the server,
// 9 update now.
struct TimeTable {
  void *slots[6];
  const char *(*ntpText)(void);
  int (*setServer)(const char *address);
  void *slot8;
  int (*ntpState)(void);
};

const TimeTable *timeTable() {
  if (!g_refs.dazuvuriv) sdk_queryModule("Dazuvuriv", &g_refs.dazuvuriv);
  return static_cast<const TimeTable *>(g_refs.dazuvuriv);
}

}  // namespace

extern "C" {

const char *netdev_getNTPServer(void) {
  const TimeTable *table = timeTable();
  const char *text = table && table->ntpText ? table->ntpText() : nullptr;
  return text ? text : "";
}

int netdev_setNTPServer(const char *text) {
  const TimeTable *table = timeTable();
  return table && table->setServer && text ? table->setServer(text) : 0;
}

int netdev_updateNTP(void) {
  const TimeTable *table = timeTable();
  return table && table->ntpState ? table->ntpState() : 0;
}

int netdev_network_ioctl(int type, int op, void *argument) {
  const int count = tavrix_porting_network_get_device_num();
  NETDEV_LOG(10, "[Network] [netdev_network_ioctl] type %d op %d, %d devices\n", type, op, count);
  for (int index = 0; index < count; ++index) {
    int32_t found = 0;
    if (tavrix_porting_network_ioctl(index, NETDEV_OP_GET_DEVICE_TYPE, &found) != 0) continue;
    if (found != type) continue;
    const int rc = tavrix_porting_network_ioctl(index, op, argument);
    NETDEV_LOG(10, "[Network] [netdev_network_ioctl] device %d op %d gives %d\n", index, op, rc);
    return rc;
  }
  NETDEV_LOG(10, "[Network] [netdev_network_ioctl] no device of type %d\n", type);
  return -1;
}

int netdev_count_devices(int type) {
  const int count = tavrix_porting_network_get_device_num();
  int n = 0;
  for (int index = 0; index < count; ++index) {
    int32_t found = 0;
    if (tavrix_porting_network_ioctl(index, NETDEV_OP_GET_DEVICE_TYPE, &found) == 0 && found == type) ++n;
  }
  return n;
}

int netdev_get_ip_param(int type, int, NetIpParam *param) {
  if (!param) return 1;
  int32_t version = 0;
  netdev_network_ioctl(type, NETDEV_OP_GET_IP_VERSION, &version);
  std::memset(static_cast<void *>(param), 0, sizeof *param);
  if (version == 1) {
    param->version = 1;
    netdev_network_ioctl(type, NETDEV_OP_GET_IFCONFIG_IPV6, &param->v6);
  } else {
    param->version = 0;
    netdev_network_ioctl(type, NETDEV_OP_GET_IFCONFIG, &param->v4);
  }
  return 1;
}

int netdev_lan_status_code(int type, int index) {
  if (type != NETDEV_TYPE_LAN || index != 0) return 0;
  const int status = gLanSettings.item[0].lanStatus;
  return status >= 1 && status <= 5 ? status - 1 : 0;
}

int netdev_app_ioctl(int device, int index, int op, void *argument) {
  const int connection = network_analysis_connect();
  NETDEV_LOG(7, "[NETWORK][netdev_app_ioctl]device = %d , index = %d , op = %d ,arg = 0x%x\n", device, index, op,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(argument)));
  if (op == 2) {
    if (argument) *static_cast<int32_t *>(argument) = connection;
    return 1;
  }
  if (device == 1) device = activeDeviceNumber(connection);
  const int type = portingTypeOfDevice(device);
  if (type == 0) return 1;
  if (op == 4) netdev_get_ip_param(type, 0, static_cast<NetIpParam *>(argument));
  if (op == 1) netdev_lan_status_code(type, index);
  if (op == 5) netdev_count_devices(type);
  return 1;
}

int netdev_ntp_time(int, int64_t *seconds) {
  if (!seconds) return 0;
  const time_t t = static_cast<time_t>(*seconds);
  struct tm utc {};
  struct tm local {};
  gmtime_r(&t, &utc);
  localtime_r(&t, &local);
  NETDEV_LOG(7, "[NETWORK][LINUX2] ntp seconds = %d\n", static_cast<int>(*seconds));
  NETDEV_LOG(7,
             "[NETWORK][LINUX2] ntp (tm->tm_year = %d, tm->tm_mon = %d, tm->tm_mday = %d, tm->tm_hour = %d, "
             "tm->tm_min = %d, tm->tm_sec = %d)\n",
             local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return 0;
}

int netdev_postPageEvent(int, uintptr_t p1, uintptr_t p2) { return sdk_control_post_event(0, p1, p2); }

void *netdev_transport(void) {
  void *table = g_transport.load();
  if (!table && sdk_queryModule("transport", &table)) g_transport.store(table);
  return table;
}

int uvo_network_init_device(void) {
  const McEventHandler handler = {reinterpret_cast<uintptr_t>(&gNetworkSettings), network_device_callback};
  gNetworkSettings.networkHandlerId = McEventLoop_addHandler(&handler, __FILE__, __LINE__);
  NETDEV_LOG(7, "[HANDLE] network_event_proc handleid: %d.\n", gNetworkSettings.networkHandlerId);
  if (gNetworkSettings.conType == 0) {
    ConfigureApi *api = Configure_getApi();
    if (!api) return -1;
    int32_t connectType = 0;
    if (Configure_getValue(api, 54, &connectType) != 0) return -1;
    if (connectType >= 1 && connectType <= 5)
      gNetworkSettings.conType = connectType;
    else if (connectType == 6)
      gNetworkSettings.conType = 8;
  }
  switch (gNetworkSettings.conType) {
    case 1: return uvo_lan_init_device() < 0 ? -1 : 0;
    case 4:
      NETDEV_LOG(7, "[uvo_network_init_device]CONNECTION_PPPOE!");
      uvo_pppoe_init_device();
      break;
    case 5: NETDEV_LOG(7, "[uvo_network_init_device]CONNECTION_CABLEMODEM!"); break;
    case 8: NETDEV_LOG(7, "[uvo_network_init_device]CONNECTION_WIFIDONGLE!"); break;
    case 9: NETDEV_LOG(7, "[uvo_network_init_device]CONNECTION_3G!\n"); break;
    default: break;
  }
  return 0;
}

int NetDevice_initialize(void) {
  tavrix_porting_network_init();
  SdkModule record{};
  record.table = const_cast<NetdevInterface *>(&kTable);
  sdk_registerModule("netdev", &record);
  lookupModules();
  // Downloads resolve names against the box's own DNS servers from now on.
  transport_set_resolver(netdev_resolver_source);
  return 1;
}

int NetDevice_start(void) {
  lookupModules();
  return 1;
}

int NetDevice_finalize(void) {
  g_refs.remote = nullptr;
  g_refs.dazuvuriv = nullptr;
  g_refs.control = nullptr;
  g_transport.store(nullptr);
  transport_set_resolver(nullptr);
  sdk_unregisterModule("netdev");
  return 1;
}

}  // extern "C"
