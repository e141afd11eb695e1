// The device layer's network start and storage notifications, and the device listeners
// that receive them.
#include "dtx_device.h"
#include "em_internal.h"
#include "tavrix_porting.h"

namespace em {
namespace {

// One registration; the target is kept as ids, not pointers, so a loop that ends leaves its entry
// here until removal or finalisation.
struct Listener {
  int id;
  int kind;
  int loopId;
  int handlerId;
};

std::mutex gMutex;
std::vector<Listener> gListeners;
int gNextId = 1;
bool gOpen = false;

}  // namespace

void devicesInitialize() {
  tavrix_porting_network_init();
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gOpen = true;
  }
  // Registered after gOpen is set and gMutex released, so a notification arriving at once is
  // accepted and can take the lock.
  tavrix_porting_device_set_notify(dtx_device_notify, 0);
}

void devicesFinalize() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gOpen = false;
    gListeners.clear();
    gNextId = 1;
  }
  tavrix_porting_network_exit();
}

}  // namespace em

using namespace em;

extern "C" int dtx_device_notify(int code, int p1, int p2, int reserved) {
  (void)reserved;
  // Matching entries are copied under the lock and posted without it; a listener removed in
  // between can still get this notification.
  std::vector<Listener> listeners;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gOpen) return -1;
    for (const auto &l : gListeners)
      if (l.kind == MC_DEVICE_STORAGE) listeners.push_back(l);
  }
  // Negative words are sign-extended: -1 becomes all ones and converts back to -1. A failed post
  // is ignored, so the remaining listeners are still served.
  for (const auto &l : listeners) McEvent_post(l.loopId, l.handlerId, code, uintptr_t(intptr_t(p1)), uintptr_t(intptr_t(p2)));
  return 0;
}

extern "C" int McEvent_addDeviceListener(int kind, int loopId, int handlerId) {
  // Only the loop is checked here, not handlerId.
  if (kind != MC_DEVICE_STORAGE || !findLoop(loopId)) return -1;
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gOpen) return -1;
  int id = gNextId++;
  gListeners.push_back({id, kind, loopId, handlerId});
  return id;
}

extern "C" int McEvent_removeDeviceListener(int kind, int listenerId) {
  std::lock_guard<std::mutex> lock(gMutex);
  for (auto it = gListeners.begin(); it != gListeners.end(); ++it) {
    if (it->id == listenerId && it->kind == kind) {
      gListeners.erase(it);
      return 1;
    }
  }
  return 0;
}
