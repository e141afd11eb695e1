// The start-up manager's registry and its operations (see startup_mgr.h). The debug lines are
// printed when "debug-dvbcore-level" allows level 1, the tune and search status lines at 7.
#include "startup_mgr.h"

#include "startup_mgr_record.h"

#include <atomic>
#include <cstring>
#include <strings.h>

#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "module_dvb.h"
#include "module_dvb_record.h"
#include "sdk_time.h"

namespace {

constexpr int kNitChangedMessage = 1037;

// Holds the caller's table by address, not a copy, so the table has to outlive its use here. Null
// stands for no table; readers go through startUpBootAd(), which never hands out null.
std::atomic<const DvbAppBootAdNeighbour *> g_bootAd{nullptr};

// Looked up afresh on each call and null while handle 9 has no manager, so the entry points below
// test it before use.
DvbAppStartUpMgr *manager() { return static_cast<DvbAppStartUpMgr *>(ModuleDvb_getHandle(9)); }

unsigned nowMs() { return startUpNowMs(); }

// An empty name is the sole mark of a free entry, so assigning a zeroed DvbStartUpContent is
// enough to release one.
bool isFree(const DvbStartUpContent &c) { return c.name[0] == 0; }

// Case matters here, unlike in DvbAppStartUpMgr_getInstance: "nit" does not find a content
// registered as "NIT".
DvbStartUpContent *findByName(DvbAppStartUpMgr *me, const char *name) {
  for (DvbStartUpContent &c : me->contents)
    if (!isFree(c) && std::strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

void *instanceOf(const DvbStartUpContent &c) { return startUpInstance(c); }

// The interface of a named content, with the failed lookup reported.
const DvbStartUpContentOps *interfaceOf(DvbAppStartUpMgr *me, const char *name) {
  if (DvbStartUpContent *c = findByName(me, name)) return &c->ops;
  DVBC_BREAKPOINT("[STARTUP][MGR]: get interface fail !!! name = '%s' ...\n", name);
  return nullptr;
}

// The operator-specific content has no registered name in this system: its lookup always fails.
constexpr const char *kOperatorContent = "operator";
const DvbStartUpContentOps *operatorInterface() {
  DVBC_BREAKPOINT("[STARTUP][MGR]: get interface fail !!! name = '%s' ...\n", kOperatorContent);
  return nullptr;
}

// Stores a full pointer-sized value whatever the kind asked for, so out has to point to at least
// sizeof(uintptr_t) bytes, 8 on a 64-bit build; an int there would be overrun.
void writeOut(void *out, uintptr_t value) {
  if (out) std::memcpy(out, &value, sizeof value);
}

// Kinds 5, 6 and 8: the named content's answer, 0 without it or its getValue.
void contentValue(DvbAppStartUpMgr *me, const char *name, int kind, void *out) {
  const DvbStartUpContentOps *ops = interfaceOf(me, name);
  if (ops && ops->getValue) {
    // The content is asked with a null instance, so its getValue has to find its own state.
    ops->getValue(nullptr, kind, out);
    return;
  }
  writeOut(out, 0);
}

void notifyContent(const DvbStartUpContentOps *ops, void *instance, int kind, intptr_t value) {
  if (ops && ops->notify) ops->notify(instance, kind, value);
}

void *instanceOfOps(const DvbStartUpContentOps *ops) {
  return ops && ops->getInstance ? ops->getInstance(nullptr) : nullptr;
}

}  // namespace

// Falls back to a table of null entries, so callers need to test only the entry they are about to
// call.
const DvbAppBootAdNeighbour *startUpBootAd() {
  static constexpr DvbAppBootAdNeighbour kAbsent{};
  const DvbAppBootAdNeighbour *table = g_bootAd.load();
  return table ? table : &kAbsent;
}

extern "C" void DvbAppStartUpMgr_setBootAdNeighbour(const DvbAppBootAdNeighbour *table) { g_bootAd.store(table); }

extern "C" int DvbAppStartUpMgr_new(ModuleDvb *module) {
  // Zeroed memory is the starting state: all entries free, no state flag set, no frequencies
  // listed and the run not begun.
  auto *me = static_cast<DvbAppStartUpMgr *>(DVBC_CALLOC(1, sizeof(DvbAppStartUpMgr)));
  if (!me) {
    DVBC_LOG("[STARTUP][MGR][NEW] out of memory\n");
    return 1;
  }
  me->module = module;
  if (module) module->startUpManager = me;
  me->nextMask = 1;
  me->deadline = 0;
  STARTUP_DEBUG("[STARTUP][MGR][NEW] DvbAppStartUpMgr_new........ !!!\n");
  return 1;
}

extern "C" int DvbAppStartUpMgr_delete(DvbAppStartUpMgr *me) {
  if (!me) return 1;
  if (me->bootAd) {
    if (const auto destroy = startUpBootAd()->destroy) destroy(me->bootAd);
    me->bootAd = nullptr;
  }
  STARTUP_DEBUG("[STARTUP][MGR]DVB STARTUP MGR exit................\n");
  for (DvbStartUpContent &c : me->contents) {
    if (isFree(c)) continue;
    // A content without getInstance also yields null here; it is then reported and neither its
    // stop nor its exit is called.
    void *instance = instanceOf(c);
    if (!instance) {
      DVBC_BREAKPOINT("[STARTUP][MGR]: content = '%s' handle is NULL.\n", c.name);
      continue;
    }
    if (c.ops.stop) c.ops.stop(instance);
    if (c.ops.exit) c.ops.exit(instance);
    DVBC_BREAKPOINT("[STARTUP][MGR]: content = '%s' is already unregistered...\n", c.name);
    // Cleared last, since the calls and the log line above still read the entry.
    c = DvbStartUpContent{};
  }
  // Another manager may have taken this place in the module; its pointer is then left alone.
  if (me->module && me->module->startUpManager == me) me->module->startUpManager = nullptr;
  DVBC_FREE(me);
  return 1;
}

// Gives the entry's position plus one, 1 to 12, which is the index DvbAppStartUpMgr_taskFinished
// expects, or -1 on failure. The callbacks are copied, so ops need not outlive the call. A name
// may have at most 15 characters, leaving room for the terminator.
extern "C" int DvbAppStartUpMgr_registerContent(const char *name, const DvbStartUpContentOps *ops, uint32_t flags) {
  DvbAppStartUpMgr *me = manager();
  if (!me || !name || !name[0] || std::strlen(name) >= kStartUpNameSize) return -1;
  if (findByName(me, name)) {
    DVBC_BREAKPOINT("[STARTUP][MGR]: content '%s' is already registered...\n", name);
    return -1;
  }
  for (int i = 0; i < kStartUpContentMax; ++i) {
    DvbStartUpContent &c = me->contents[i];
    if (!isFree(c)) continue;
    c = DvbStartUpContent{};
    std::strncpy(c.name, name, kStartUpNameSize - 1);
    if (ops) c.ops = *ops;
    // The mask follows the order of registration, not the position. After three contents (masks 1,
    // 2, 4) the first is unregistered: the next one reuses position 1 but gets mask 8.
    c.mask = me->nextMask;
    // Bits above the low five belong to the run; were a caller's kept, the content could look
    // already started and be passed over.
    c.flags = flags & kContentRegistrationBits;
    // Time contents are stoppable whatever the caller asked, so the run can stop them to move on
    // to further frequencies.
    if (strcasecmp(name, "TDT") == 0 || strcasecmp(name, "TOT") == 0) c.flags |= DVB_STARTUP_STOPPABLE;
    if (c.flags & DVB_STARTUP_HIGH_PRIORITY) me->state |= kStartUpHighPriorityRegistered;
    // Raised again by a late registration too: firstPhase() clears it on starting a content and
    // does nothing without it.
    if (flags & DVB_STARTUP_FIRST_PHASE) me->state |= kStartUpFirstPhaseWaiting;
    me->nextMask <<= 1;
    STARTUP_DEBUG("[STARTUP][MGR]: content registered: '%s',time = %u\n", name, nowMs());
    return i + 1;
  }
  DVBC_BREAKPOINT("[STARTUP][MGR]: too many content registered...max(%d)!!!\n", kStartUpContentMax);
  return -1;
}

// Calls exit without a preceding stop, unlike DvbAppStartUpMgr_delete, and does so even when the
// instance is null.
extern "C" int DvbAppStartUpMgr_unregisterContent(const char *name) {
  DvbAppStartUpMgr *me = manager();
  if (!me || !name) return -1;
  DvbStartUpContent *c = findByName(me, name);
  if (!c) {
    DVBC_BREAKPOINT("[STARTUP][MGR]: content = %s is not exist!!!\n", name);
    return -1;
  }
  void *instance = instanceOf(*c);
  if (c->ops.exit) c->ops.exit(instance);
  char kept[kStartUpNameSize];
  std::memcpy(kept, c->name, sizeof kept);
  *c = DvbStartUpContent{};
  DVBC_BREAKPOINT("[STARTUP][MGR]: content '%s' is already unregistered...\n", kept);
  return 1;
}

// The result points into the manager's own entry, so it must not be kept past the content's
// unregistering or the manager's deletion.
extern "C" const DvbStartUpContentOps *DvbAppStartUpMgr_getInterface(const char *name) {
  DvbAppStartUpMgr *me = manager();
  if (!me || !name) return nullptr;
  return interfaceOf(me, name);
}

extern "C" void *DvbAppStartUpMgr_getInstance(const char *name) {
  DvbAppStartUpMgr *me = manager();
  if (!me || !name) return nullptr;
  for (const DvbStartUpContent &c : me->contents)
    if (!isFree(c) && strcasecmp(c.name, name) == 0) return instanceOf(c);
  return nullptr;
}

extern "C" int DvbAppStartUpMgr_taskFinished(int index, int message, intptr_t value) {
  DvbAppStartUpMgr *me = manager();
  if (!me || index < 1 || index > kStartUpContentMax || me->running == 0) return 0;
  DvbStartUpContent &c = me->contents[index - 1];
  if (c.flags & DVB_STARTUP_HIGH_PRIORITY) {
    // With the flag gone DvbAppStartUpMgr_findHighPriority skips this content. The walk had left
    // the claimed frequency not done, so it visits it again for the ordinary contents.
    c.flags &= ~static_cast<uint32_t>(DVB_STARTUP_HIGH_PRIORITY);
    me->state &= ~kStartUpHighPriorityRunning;
    DVBC_BREAKPOINT("[STARTUP][MGR] high priority proc finihed!!!!\n");
  }
  STARTUP_DEBUG("[STARTUP][MGR] app = %s task proc finished!!! time = %u\n", c.name, nowMs());
  // Drops this content's bit alone: with running at 5, finishing mask 4 leaves 1, and the walk
  // waits until it reaches 0.
  me->running &= ~c.mask;
  // Stays set once raised; DvbAppStartUpMgr_end sends it as the parameter of its end event.
  if (message == kNitChangedMessage && value == 1 && !(me->state & kStartUpNitChanged)) me->state |= kStartUpNitChanged;
  STARTUP_DEBUG("[STARTUP][MGR] DVB_MESSAGE_NIT_CHANGED  mgr->flag_nit_changed = %d time = %u\n",
                (me->state & kStartUpNitChanged) ? 1 : 0, nowMs());
  // Unless the start is warm, the end of the NIT task is what sets the boot advertisement playing.
  if (!(me->state & kStartUpWarm) && std::strcmp(c.name, "NIT") == 0 && me->bootAd) {
    if (const auto play = startUpBootAd()->play) play(me->bootAd, 1, 0);
  }
  return index;
}

extern "C" int DvbAppStartUpMgr_taskFinishedByName(const char *name, int message, intptr_t value) {
  DvbAppStartUpMgr *me = manager();
  if (!me || !name) return 0;
  // Turns the entry's address back into the index from registration; the result is 0 whether or
  // not the name was found.
  if (DvbStartUpContent *c = findByName(me, name))
    DvbAppStartUpMgr_taskFinished(static_cast<int>(c - me->contents) + 1, message, value);
  return 0;
}

// The answer is 1 even without a manager or for an unknown kind, and out is then untouched, so
// callers should preset it as timeKnown() does.
extern "C" int DvbAppStartUpMgr_getValue(int kind, void *out) {
  DvbAppStartUpMgr *me = manager();
  if (!me) return 1;
  switch (kind) {
    case 5: contentValue(me, "NIT", 5, out); break;
    case 6: contentValue(me, "BAT", 6, out); break;
    case 7: writeOut(out, reinterpret_cast<uintptr_t>(me->bootAd)); break;
    case 8: contentValue(me, "TDT", 8, out); break;
    case 12:
      if (const DvbStartUpContentOps *ops = operatorInterface(); ops && ops->getValue) ops->getValue(nullptr, 12, out);
      break;
    case 14: writeOut(out, (me->state & kStartUpEnded) ? 1 : 0); break;
    default: break;
  }
  return 1;
}

extern "C" int DvbAppStartUpMgr_dispatch(int kind, intptr_t value) {
  DvbAppStartUpMgr *me = manager();
  if (!me) return 1;
  switch (kind) {
    // Kinds 8 and 9 pass a null instance, while 12 and 13 pass the one from getInstance.
    case 8: notifyContent(interfaceOf(me, "TDT"), nullptr, 8, value); break;
    case 9: notifyContent(interfaceOf(me, "TOT"), nullptr, 9, value); break;
    case 10:
    case 11:
      DVBC_LOG("[DVBCORE][STARTUPMANAGER] %s status:%d, tmms:%d\n", kind == 10 ? "tune" : "search",
               static_cast<int>(value), static_cast<int>(sdk_time_getMs()));
      break;
    case 12: {
      const DvbStartUpContentOps *ops = operatorInterface();
      notifyContent(ops, instanceOfOps(ops), 12, value);
      break;
    }
    case 13: {
      const DvbStartUpContentOps *ops = interfaceOf(me, "AD");
      notifyContent(ops, instanceOfOps(ops), 13, value);
      break;
    }
    default: break;
  }
  return 1;
}

extern "C" int DvbAppStartUpMgr_findFrequency(DvbAppStartUpMgr *me, uint32_t frequency) {
  if (!me) return 0;
  const uint32_t count = me->frequencyCount < kStartUpFrequencyMax ? me->frequencyCount : kStartUpFrequencyMax;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t listed = me->frequencies[i].frequency;
    // Subtracting the smaller from the larger keeps the unsigned difference from wrapping. With
    // 474000 listed, 478096 is 4096 apart and matches, but 478097 does not.
    const uint32_t apart = listed > frequency ? listed - frequency : frequency - listed;
    if (apart <= 4096) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Refuses, with 0, once the start-up has ended, when a listed frequency lies within 4096, or when
// the list is full.
extern "C" int DvbAppStartUpMgr_appendFrequency(uint32_t frequency, uint32_t symbolRate, uint32_t modulation) {
  DvbAppStartUpMgr *me = manager();
  if (!me || (me->state & kStartUpEnded) || DvbAppStartUpMgr_findFrequency(me, frequency) != 0 ||
      me->frequencyCount >= kStartUpFrequencyMax)
    return 0;
  STARTUP_DEBUG("[RAZEVA][STARTUP][STARTUP MGR] _appendFrequency frequency = 0x%x!!!time = %d\n", frequency,
                static_cast<int>(sdk_time_getMs()));
  // Flags of 0 mean not done: the walk will visit the entry, and the start-up cannot end before it
  // is marked done.
  me->frequencies[me->frequencyCount++] = DvbStartUpFrequency{frequency, symbolRate, static_cast<uint8_t>(modulation), 0};
  return 1;
}

namespace {
// Gives -1 when there is no download or no play entry to call.
int playBootAd(void *download, int force, int stopIframes) {
  const auto play = startUpBootAd()->play;
  return download && play ? play(download, force, stopIframes) : -1;
}
}  // namespace

extern "C" const DvbStartupAppNeighbour *DvbAppStartUpMgr_appNeighbour(void) {
  static constexpr DvbStartupAppNeighbour kTable = {DvbAppStartUpMgr_registerContent, DvbAppStartUpMgr_taskFinished,
                                                    DvbAppStartUpMgr_dispatch, DvbAppStartUpMgr_getValue, playBootAd};
  return &kTable;
}
