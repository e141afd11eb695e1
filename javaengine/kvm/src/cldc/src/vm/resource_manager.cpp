// The native resource manager: a slot table of the records the natives have opened, under a
// recursive lock, finalised at the virtual machine's shutdown.
//
// Register and unregister run on the virtual machine's thread and on the asynchronous
// natives' threads. Finalisation marks the manager finished first, then waits until no
// register or unregister is in progress, and only then walks the table; the in-progress
// counts and the mark are atomic, so each call either sees the mark or is waited for.

#include <atomic>
#include <cstring>

#include "cldc_resource.h"
#include "mc_mem.h"
#include "pcsl_thread.h"
#include "sdk_print.h"

#define KVM_LOG(...) SDK_LOG("debug-kvm-level", 7, __VA_ARGS__)

namespace {

constexpr int kGrowth = 16;
constexpr const char *kSource = "resourceManager";

std::atomic<PcslMutex> gResourceLock{nullptr};
// The slots as callers see them: -1 once finalisation has begun.
std::atomic<int> gCapacity{0};
std::atomic<int> isInSourceRegister{0};
std::atomic<int> isInSourceUnRegister{0};
// Guarded by gResourceLock.
CldcResource **gTable = nullptr;
int gSlots = 0;

// Counts a call in progress for as long as it runs.
class InProgress {
 public:
  explicit InProgress(std::atomic<int> &count) : count_(count) { count_++; }
  ~InProgress() { count_--; }
  InProgress(const InProgress &) = delete;
  InProgress &operator=(const InProgress &) = delete;

 private:
  std::atomic<int> &count_;
};

bool active() { return gResourceLock.load() != nullptr && gCapacity.load() != -1; }

CldcResource **allocateSlots(int count) {
  auto *slots = static_cast<CldcResource **>(McMem_malloc(sizeof(CldcResource *) * count, kSource, __LINE__));
  if (slots != nullptr) std::memset(slots, 0, sizeof(CldcResource *) * count);
  return slots;
}

void finalizeOne(CldcResource *resource) {
  if (resource != nullptr && resource->ops != nullptr && resource->ops->finalize != nullptr)
    resource->ops->finalize(resource);
}

// Stores the resource in the lowest free slot, growing the table when there is none.
bool storeLocked(CldcResource *resource) {
  for (int i = 0; i < gSlots; i++) {
    if (gTable[i] == nullptr) {
      gTable[i] = resource;
      return true;
    }
  }
  KVM_LOG("cldc_resourceManager_register i= %d\n", gSlots);
  CldcResource **grown = allocateSlots(gSlots + kGrowth);
  if (grown == nullptr) return false;
  if (gSlots > 0) std::memcpy(grown, gTable, sizeof(CldcResource *) * gSlots);
  McMem_free(gTable, kSource, __LINE__);
  gTable = grown;
  gTable[gSlots] = resource;
  const int old = gSlots;
  gSlots += kGrowth;
  // Never over a finalisation's mark.
  int expected = old;
  gCapacity.compare_exchange_strong(expected, gSlots);
  return true;
}

}  // namespace

extern "C" void cldc_resourceManager_initialize(void) {
  if (active()) return;
  PcslMutex lock = pcsl_mutex_create();
  CldcResource **table = allocateSlots(kGrowth);
  if (lock == nullptr || table == nullptr) {
    KVM_LOG("cldc_resourceManager_initialize fail\n");
    pcsl_mutex_destroy(lock);
    McMem_free(table, kSource, __LINE__);
    return;
  }
  gTable = table;
  gSlots = kGrowth;
  gCapacity = kGrowth;
  gResourceLock = lock;
}

extern "C" int cldc_resourceManager_register(CldcResource *resource) {
  InProgress counting(isInSourceRegister);
  KVM_LOG("cldc_resourceManager_register in\n");
  bool listed = false;
  if (resource != nullptr && active()) {
    PcslMutexLock lock(gResourceLock.load());
    listed = storeLocked(resource);
  } else if (resource != nullptr) {
    // Not initialised or shutting down: nothing would close it later.
    finalizeOne(resource);
  }
  KVM_LOG("cldc_resourceManager_register out\n");
  return listed ? 1 : 0;
}

extern "C" int cldc_resourceManager_unregister(CldcResource *resource) {
  if (resource == nullptr) return 0;
  {
    InProgress counting(isInSourceUnRegister);
    if (active()) {
      PcslMutexLock lock(gResourceLock.load());
      if (gTable == nullptr) return 0;
      int i = 0;
      bool found = false;
      for (; i < gSlots; i++) {
        if (gTable[i] == resource) {
          gTable[i] = nullptr;
          found = true;
          break;
        }
      }
      KVM_LOG("cldc_resourceManager_unregister %d, ret =%d\n", i, found ? 1 : 0);
      return found ? 1 : 0;
    }
  }
  // Finalisation has begun and may still walk the table, where this resource can be listed:
  // the caller frees it once this returns, so wait until the walk is over (the finalisation
  // has closed it by then). The in-progress count is already given back, so the finalisation
  // does not wait for this call.
  while (gResourceLock.load() != nullptr && gCapacity.load() == -1) pcsl_thread_sleep(1);
  return 0;
}

extern "C" void cldc_resourceManager_finalize(void) {
  KVM_LOG("cldc_resourceManager_finalize in\n");
  gCapacity = -1;
  PcslMutex mutex = gResourceLock.load();
  if (mutex == nullptr) {
    KVM_LOG("cldc_resourceManager_finalize gResourceLock is null!\n");
    KVM_LOG("cldc_resourceManager_finalize out\n");
    return;
  }
  while (isInSourceRegister.load() > 0 || isInSourceUnRegister.load() > 0) {
    KVM_LOG("isInSourceRegister = %d， isInSourceUnRegister = %d\n", isInSourceRegister.load(),
            isInSourceUnRegister.load());
    pcsl_thread_sleep(30);
  }
  {
    PcslMutexLock lock(mutex);
    // Every slot of the table as it is now: a registration that grew it while finalisation
    // began is finalised too.
    for (int i = gSlots - 1; i >= 0 && gTable != nullptr; i--) {
      if (gTable[i] == nullptr) continue;
      KVM_LOG("cldc_resourceManager_finalize and unregister %d\n", i);
      finalizeOne(gTable[i]);
      gTable[i] = nullptr;
    }
    McMem_free(gTable, kSource, __LINE__);
    gTable = nullptr;
    gSlots = 0;
    gResourceLock = nullptr;
  }
  pcsl_mutex_destroy(mutex);
  KVM_LOG("cldc_resourceManager_finalize out\n");
}

extern "C" int cldc_resourceManager_capacity(void) { return gCapacity.load(); }

extern "C" int cldc_resourceManager_slotOf(const CldcResource *resource) {
  PcslMutex mutex = gResourceLock.load();
  if (resource == nullptr || mutex == nullptr) return -1;
  PcslMutexLock lock(mutex);
  for (int i = 0; i < gSlots && gTable != nullptr; i++)
    if (gTable[i] == resource) return i;
  return -1;
}
