// The CA module: the control module's hooks, the module object and its callback, the "ca"
// registration, the listener list and the event post to pages. The module's statics (the
// listener list, the module record, the instance, the control handle) live here; the peer
// tables in ca_peers.cpp; the manager pointer in ca_manager.cpp.
#include "ca_module.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "ca_events.h"
#include "ca_internal.h"
#include "sdk_module.h"

namespace {

void *g_control = nullptr;              // the handle given to the initialise hook (kept only)
CAModuleRecord g_moduleRecord{};        // filled by ModuleCA_new
int32_t *g_instance = nullptr;          // the 4-byte instance holding the context
std::mutex g_listenerLock;              // guards the listener list
int32_t g_listenerCount = 0;
CAListener g_listeners[CA_MAX_LISTENERS];

constexpr int kAreaCodeRoom = 128;

// The decimal number a text reads as: 0 for an empty or non-numeric text, clamped to 32 bits.
int32_t decimalValue(const char *text) {
  errno = 0;
  char *end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text) return 0;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

// ---- Hooks (middleware thread) ----------------------------------------------------------

extern "C" int CAModule_initialize(void *control) {
  ModuleCA_new(0, &g_moduleRecord);
  tavrix_cam_start(0, 0);
  g_control = control;
  return 1;
}

extern "C" int CAModule_start(void) {
  CAModule_lookupPeers();
  return 1;
}

extern "C" int CAModule_exit(void) {
  tavrix_cam_stop();
  ModuleCA_delete(&g_moduleRecord);
  g_control = nullptr;
  return 1;
}

// ---- Module object (middleware thread) ---------------------------------------------------

extern "C" int ModuleCA_new(int context, CAModuleRecord *record) {
  const int begin = ca::nowMs();
  CA_LOG(6, "[MODCA][SRVCHANGE][ModuleCA_new]begin. time:%d.\n", begin);
  auto *instance = new (std::nothrow) int32_t(context);
  if (!instance) return -1;
  if (record) {
    record->instance = instance;
    record->callback = ModuleCA_callback;
  }
  if (g_caManagerSteps.widgetNew) g_caManagerSteps.widgetNew();
  delete g_instance;
  g_instance = instance;
  CAModule_registerApi();
  const int end = ca::nowMs();
  CA_LOG(6, "[MODCA][SRVCHANGE][ModuleCA_new]end. time:%d, duration:%d.\n", end, end - begin);
  return 1;
}

extern "C" int ModuleCA_delete(CAModuleRecord *record) {
  const int begin = ca::nowMs();
  CA_LOG(6, "[MODCA][SRVCHANGE][ModuleCA_delete]begin. time:%d.\n", begin);
  if (g_caManagerSteps.widgetDestroy) g_caManagerSteps.widgetDestroy();
  if (record && record->instance == g_instance) record->instance = nullptr;
  delete g_instance;
  g_instance = nullptr;
  CAModule_unregisterApi();
  const int end = ca::nowMs();
  CA_LOG(6, "[MODCA][SRVCHANGE][ModuleCA_delete]end. time:%d, duration:%d.\n", end, end - begin);
  return 1;
}

// Whatever thread polls the module (none does today).
extern "C" int ModuleCA_callback(void *, int request, int kind, uintptr_t argument) {
  if (request != 1) return 0;
  if (kind == 2 && argument) {
    const uint32_t least = ModuleCA_getMinTimeMS();
    std::memcpy(reinterpret_cast<void *>(argument), &least, sizeof least);
  } else if (kind == 3) {
    ModuleCA_adjustTime(static_cast<uint32_t>(argument));
  }
  return 0;
}

extern "C" uint32_t ModuleCA_getMinTimeMS(void) {
  ca::ManagerUse m;
  if (!m) {
    CA_LOG(3, "[MODCA][BASEOS][ModuleCA_getMinTimeMS] CAManager handle NULL!\n");
    return static_cast<uint32_t>(-1);
  }
  uint64_t least = 0xFFFFFFFFull;
  for (const auto &time : m->attemptTimes) {
    const int64_t t = time.load();
    if (t != 0 && static_cast<uint64_t>(t) < least) least = static_cast<uint64_t>(t);
  }
  return static_cast<uint32_t>(least);
}

extern "C" int ModuleCA_adjustTime(uint32_t elapsed) {
  ca::ManagerUse m;
  if (!m) {
    CA_LOG(3, "[MODCA][BASEOS][ModuleCA_adjustTime] CAManager handle NULL!\n");
    return -1;
  }
  for (auto &time : m->attemptTimes) {
    int64_t t = time.load();
    // A time set meanwhile by its monitor is left to it.
    while (t != 0 && !time.compare_exchange_weak(t, t - static_cast<int64_t>(elapsed))) {
    }
  }
  return 0;
}

// Slot 37 (the DVB core's NIT handling asks key 4 on the SI thread).
extern "C" int ModuleCA_getInfo(int key, void *out) {
  switch (key) {
    case 1:
      if (out) std::memset(out, 0, sizeof(int32_t));
      return 0;
    case 2:
      if (out) return 0;
      CA_LOG(3, "[MODCA][SRVCHANGE][ModuleCA_getInfo]MODULE_CA_INFO_SYSTEMID systemId error!\n");
      return -1;
    case 3:
      // The card number itself is never written to a log.
      CA_LOG(7, "[MODULE_CA_INFO_CARDID] cardId asked\n");
      return -1;
    case 4: {
      // The one caller passes a single 32-bit cell: the text stays here, the cell gets its number.
      char text[kAreaCodeRoom] = {};
      {
        ca::ManagerUse m;
        if (!m)
          CA_LOG(3, "[MODCA][BASEOS][ModuleCA_getInfo] CAManager handle NULL!\n");
        else if (g_caManagerSteps.cardAreaCodes)
          g_caManagerSteps.cardAreaCodes(text, kAreaCodeRoom);
      }
      text[kAreaCodeRoom - 1] = 0;
      CA_LOG(7, "[MODULE_CA_INFO_CARDID] AreaCodes:%s\n", text);
      if (out) {
        const int32_t value = decimalValue(text);
        std::memcpy(out, &value, sizeof value);
      }
      return -1;
    }
    default:
      return -1;
  }
}

extern "C" int brellian_ca_get_property(void *, int, void *) {
  CA_LOG(7, "[brellian_ca_get_property] in\n");
  return -1;
}

extern "C" int brellian_ca_set_property(void *, int, void *) {
  CA_LOG(7, "brellian_ca_set_property start\n");
  return -1;
}

// ---- Registration (middleware thread) ----------------------------------------------------

extern "C" int CAModule_registerApi(void) {
  SdkModule record{};
  record.table = const_cast<CAManagerApi *>(&g_caManagerApi);
  const int registered = sdk_registerModule("ca", &record);
  ca::lookupPeers();
  return registered;
}

extern "C" int CAModule_unregisterApi(void) {
  ca::clearPeers();
  return sdk_unregisterModule("ca");
}

extern "C" int CAModule_lookupPeers(void) {
  ca::lookupPeers();
  return 1;
}

// ---- Listeners (any thread) --------------------------------------------------------------

extern "C" int CAModule_registerListener(const CAListener *listener) {
  if (!listener || !listener->callback) return 0;
  std::lock_guard<std::mutex> lock(g_listenerLock);
  for (int i = 0; i < g_listenerCount; ++i) {
    if (g_listeners[i].code == listener->code && g_listeners[i].callback == listener->callback) return 1;
  }
  if (g_listenerCount >= CA_MAX_LISTENERS) return 0;
  g_listeners[g_listenerCount++] = *listener;
  return 1;
}

extern "C" int CAModule_listenerCount(void) {
  std::lock_guard<std::mutex> lock(g_listenerLock);
  return g_listenerCount;
}

extern "C" int CAModule_getListener(int index, CAListener *out) {
  std::lock_guard<std::mutex> lock(g_listenerLock);
  if (!out || index < 0 || index >= g_listenerCount) return 0;
  *out = g_listeners[index];
  return 1;
}

// ---- Event post (any thread) -------------------------------------------------------------

extern "C" uintptr_t camanager_tavrix_event_post(int kind, int code, int value) {
  CA_LOG(7, "[MODCA][camanager_tavrix_event_post] type:%d, msg:%d, value:%d\n", kind, code, value);
  return ca_peer_control_post(CA_SYSTEM_EVENT_TYPE, static_cast<uintptr_t>(code), static_cast<uintptr_t>(value));
}
