// A library the box tests preload into the box: once the file named by BOX_VODPARAM_TRIGGER
// appears, it installs recording project hooks on the box's VOD module (whose set hook logs
// what the module hands on), stands in for the start-up task's VOD step (DVB_procVodData),
// and, on loop 1 as a page's thread
// would, asks the DVB core through slot 55 of the
// "dvbcore" table for the TSID of the stream at 259 MHz, then for the PMT private data of any
// of its programmes. The box's VOD data manager tunes there through the SI manager's "PSI"
// device, reads the PAT and PMTs with its own filters and reports to the setter on the SI
// loop. Everything of the box is found by name.
#include "loop_trigger.h"

#include <cstdint>
#include <cstdlib>

namespace {

using boxdriver::entry;
using boxdriver::say;

constexpr int kRun = 1, kNext = 2;
constexpr uintptr_t k259 = 0x02590000;
constexpr int kRequestData = 55;

int g_handler = 0;

// The record of codes 1513 and 1537: words 0-4, the data pointer, words 6-8.
struct DataRecord {
  int32_t word0, word1, word2, word3, length;
  const void *data;
  int32_t word6, word7, status;
};

using Slot = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
Slot requestSlot() {
  using Ops = void *(*)(const char *);
  auto ops = entry<Ops>("sdk_getModuleOps");
  void **table = ops ? static_cast<void **>(ops("dvbcore")) : nullptr;
  return table ? reinterpret_cast<Slot>(table[kRequestData]) : nullptr;
}

void post(int code) {
  using Post = int (*)(int loopId, int handlerId, int code, uintptr_t p1, uintptr_t p2);
  if (auto p = entry<Post>("McEvent_post")) p(1, g_handler, code, 0, 0);
}

bool g_dataSeen = false;
int hookSet(void *, int code, uintptr_t value) {
  if (code == 1513) {
    const auto *r = reinterpret_cast<const DataRecord *>(value);
    const auto *p = static_cast<const uint8_t *>(r->data);
    char hex[64] = {};
    for (int i = 0; i < r->length && i < 16 && p; ++i) std::snprintf(hex + 2 * i, 3, "%02x", p[i]);
    say("[VODPARAM] told 1513: status %d, %d bytes %s", r->status, r->length, hex);
    g_dataSeen = true;
    return 0;
  }
  if (code == 1518 || code == 1535) {
    say("[VODPARAM] told %d", code);
    if (code == 1535 && g_dataSeen) say("[VODPARAM] done");
    return 0;
  }
  say("[VODPARAM] told %d: 0x%lx", code, static_cast<unsigned long>(value));
  if (code == 1531) post(kNext);  // the next request from loop 1, off the SI loop
  return 0;
}

// The module's five-word project hooks.
struct ProjectHooks {
  void *plugin, *context;
  void *getProperty;
  int (*setProperty)(void *, int, uintptr_t);
  void *event;
};
const ProjectHooks kHooks = {nullptr, nullptr, nullptr, hookSet, nullptr};

int onLoop(uintptr_t, int code, uintptr_t, uintptr_t) {
  const Slot slot = requestSlot();
  if (!slot) {
    say("[VODPARAM] slot 55 of the DVB core is not filled");
    return 0;
  }
  if (code == kRun) {
    using SetCurProject = void (*)(const ProjectHooks *, void *);
    const auto install = entry<SetCurProject>("ModuleVOD_setCurProject");
    if (install) install(&kHooks, nullptr);
    say("[VODPARAM] project hooks installed: %d", install ? 1 : 0);
    // The start-up's VOD step, as the time-shift start-up task takes it with the VOD module's
    // start-up type (none here): requests made before it would wait for it.
    using Lock = void (*)();
    using ProcVodData = int (*)(void *manager, int startType);
    const auto lock = entry<Lock>("dvbcore_lock");
    const auto unlock = entry<Lock>("dvbcore_unlock");
    const auto proc = entry<ProcVodData>("DVB_procVodData");
    if (lock && unlock && proc) {
      lock();
      say("[VODPARAM] start-up step: %d", proc(nullptr, 0));
      unlock();
    }
    say("[VODPARAM] request 101: %d", static_cast<int>(static_cast<intptr_t>(slot(101, k259, 0x68750, 3, 0, 0))));
    say("[VODPARAM] request 4711: %d", static_cast<int>(static_cast<intptr_t>(slot(4711, k259, 0x68750, 3, 0, 0))));
  } else if (code == kNext) {
    say("[VODPARAM] request 102: %d", static_cast<int>(static_cast<intptr_t>(slot(102, k259, 0x68750, 3, 0, 0))));
  }
  return 0;
}

__attribute__((constructor)) void load() {
  const char *trigger = std::getenv("BOX_VODPARAM_TRIGGER");
  if (!trigger) return;
  boxdriver::onLoopOneWhen(trigger, onLoop, kRun, &g_handler);
}

}  // namespace
