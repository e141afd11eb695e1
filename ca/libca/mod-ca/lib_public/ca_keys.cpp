// The key path into the CA module: the web view offers every key-down to "ca" slot 12 on the
// UI thread; the kernel adapter's key handler sees it at once, and the key waits in a short
// queue for the next timer tick, which hands it on as a type-2 event (the flash store's
// service sequence) and a type-3 event (the CAS simulation) on the SI thread.
#include <stdlib.h>

#include <mutex>

#include "ca_internal.h"
#include "ca_keys.h"
#include "ca_simulation.h"
#include "sdk_ini.h"

namespace {

constexpr int kKeyRoom = 16;

struct Key {
  int key;
  int flags;
};

std::mutex g_keyLock;  // guards the queue and the count of dropped keys
Key g_keys[kKeyRoom];
int g_keyCount = 0;
int g_dropped = 0;

// config.ini "ca-simulation-switch-key": the key code (decimal or 0x) whose key-down switches
// the simulation's test mode; unset or not a positive number: no key does.
int switchKey() {
  const char *text = sdk_ini_getString("ca-simulation-switch-key");
  if (!text || !*text) return -1;
  char *end = nullptr;
  const long value = strtol(text, &end, 0);
  if (end == text || *end != '\0' || value <= 0 || value > 0x7FFFFFFF) return -1;
  return static_cast<int>(value);
}

}  // namespace

// Slot 12, on the UI thread: (0x1802, key code, flags) after every key-down.
extern "C" int CAManager_onKeyDown(int code, int key, int flags) {
  ca::ManagerUse m;
  if (!m) {
    CA_LOG(3, "[MODCA][BASEOS][CAManager_onKeyDown] CAManager handle NULL!\n");
    return 0;
  }
  if (g_caManagerSteps.kernelOnKey) g_caManagerSteps.kernelOnKey(code, static_cast<uintptr_t>(key), static_cast<uintptr_t>(flags));
  std::lock_guard<std::mutex> lock(g_keyLock);
  if (g_keyCount == kKeyRoom) {
    ++g_dropped;
    return 0;
  }
  g_keys[g_keyCount++] = Key{key, flags};
  return 0;
}

// The SI thread's tick: the queued keys as events, in order.
extern "C" void CAManager_keys_deliver(void) {
  Key keys[kKeyRoom];
  int count = 0;
  int dropped = 0;
  {
    std::lock_guard<std::mutex> lock(g_keyLock);
    count = g_keyCount;
    for (int i = 0; i < count; ++i) keys[i] = g_keys[i];
    g_keyCount = 0;
    dropped = g_dropped;
    g_dropped = 0;
  }
  if (dropped > 0) CA_LOG(4, "[MODCA][BASEOS][CAManager_keys_deliver] %d keys dropped\n", dropped);
  if (count == 0) return;
  const int toggle = switchKey();
  for (int i = 0; i < count; ++i) {
    const auto key = static_cast<uintptr_t>(keys[i].key);
    const auto flags = static_cast<uintptr_t>(keys[i].flags);
    if (keys[i].key == toggle) {
      CAManager_ontimer(3, CA_SIMULATION_SWITCH, 0);
      continue;
    }
    CAManager_ontimer(2, key, flags);
    CAManager_ontimer(3, key, flags);
  }
}

extern "C" void CAManager_keys_clear(void) {
  std::lock_guard<std::mutex> lock(g_keyLock);
  g_keyCount = 0;
  g_dropped = 0;
}
