// The device registry: sixteen named entries holding a copy of each device's operations.
// The logs are printed without a level check. One lock guards the table; no device operation
// is called under it.
#include "sdk_device.h"

#include "sdk_print.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_lock;
SdkDevice g_devices[SDK_DEVICE_MAX];

bool validName(const char *name) {
  return name != nullptr && name[0] != '\0' && std::strlen(name) < SDK_DEVICE_NAME_SIZE;
}

SdkDevice *findLocked(const char *name) {
  for (SdkDevice &d : g_devices)
    if (d.name[0] != '\0' && std::strcmp(d.name, name) == 0) return &d;
  return nullptr;
}

}  // namespace

extern "C" {

int sdk_install_device(const char *name, const SdkDeviceOps *ops) {
  if (!validName(name) || ops == nullptr) return -1;
  std::lock_guard<std::mutex> guard(g_lock);
  if (SdkDevice *known = findLocked(name)) {
    known->ops = *ops;
    sdk_printf("[SDK][DEVICE] uvo_install_device000() DEBUG_DEVICE: device '%s' is already registered...reuse the entry\n",
               name);
    return -1;
  }
  for (SdkDevice &d : g_devices) {
    if (d.name[0] != '\0') continue;
    std::snprintf(d.name, sizeof d.name, "%s", name);
    d.ops = *ops;
    sdk_printf("[SDK][DEVICE] uvo_install_device000()DEBUG_DEVICE: device registered: '%s'\n", name);
    return 0;
  }
  sdk_printf("[SDK][DEVICE] uvo_install_device000() DEBUG_DEVICE: too many devices registered...max(%d)!!!\n",
             SDK_DEVICE_MAX);
  return -1;
}

int sdk_uninstall_device(const char *name) {
  if (name == nullptr) return -1;
  std::lock_guard<std::mutex> guard(g_lock);
  SdkDevice *known = validName(name) ? findLocked(name) : nullptr;
  if (known == nullptr) {
    sdk_printf("[SDK][DEVICE] uvo_uninstall_device000() DEBUG_DEVICE: unregister device: '%s' not found in registry!!!\n",
               name);
    return -1;
  }
  *known = SdkDevice{};
  sdk_printf("[SDK][DEVICE] uvo_uninstall_device000() DEBUG_DEVICE: device unregistered: '%s'\n", name);
  return 0;
}

int sdk_device_lookup(const char *name, SdkDeviceOps *ops) {
  if (name == nullptr || ops == nullptr) return -1;
  std::lock_guard<std::mutex> guard(g_lock);
  SdkDevice *known = validName(name) ? findLocked(name) : nullptr;
  if (known == nullptr) {
    sdk_printf("[SDK][DEVICE] uvo_device_lookup0() DEBUG_DEVICE: failed to lookup device '%s'!\n", name);
    return -1;
  }
  *ops = known->ops;
  return 0;
}

}  // extern "C"
