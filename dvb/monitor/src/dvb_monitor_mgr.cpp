// The table monitors' manager: registry, message fan-out, commands and shared state.
#include "dvb_monitor.h"

#include <atomic>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "dvb_loader.h"
#include "dvb_si_values.h"
#include "dvbc_guards.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "monitor_records.h"

namespace {

constexpr char kTag[] = "[DVBCORE][DVBMONITOR]";
constexpr uint32_t kSameFrequency = 4096;
constexpr int kFrequencyGrowth = 8;

// Set and cleared on the loop; other threads read it under the dvbcore lock.
std::atomic<DvbMonitorMgr *> g_manager{nullptr};

// A factory stays null until DvbMonitorMgr_setCreator supplies one, and DvbMonitorMgr_new skips
// names whose factory is null.
struct Creator {
  const char *name;
  DvbMonitorCreateFn create;
};
// Creation order, which is also the registry's slot order.
Creator g_creators[] = {{"NIT", nullptr}, {"TDT", nullptr}, {"TOT", nullptr},    {"BAT", nullptr}, {"SDT", nullptr},
                        {"PMT", nullptr}, {"LOADER", nullptr}, {"PAT", nullptr}, {"DCT", nullptr}};

bool among(int code, std::initializer_list<int> codes) {
  for (int c : codes)
    if (c == code) return true;
  return false;
}

// Whether the operator (or the configuration) wants the named monitor.
bool wanted(const DvbMonitorMgr *me, const char *name, int loaderEntries) {
  // Names not tested below (NIT, TDT, TOT) are wanted for every operator. Operator 35, for
  // example, also gets BAT and DCT but not SDT, PMT or PAT; operator 15 gets BAT, SDT, PMT and PAT
  // but not DCT. LOADER depends on the configuration value and not on the operator.
  const int op = me->operatorCode;
  if (!std::strcmp(name, "BAT")) return among(op, {15, 18, 29, 35, 44, 58});
  if (!std::strcmp(name, "SDT")) return among(op, {2, 9, 11, 15, 22, 58, 60});
  if (!std::strcmp(name, "PMT")) return among(op, {3, 9, 11, 15, 22, 28, 44, 54, 58});
  if (!std::strcmp(name, "LOADER")) return loaderEntries != 0;
  if (!std::strcmp(name, "PAT")) return among(op, {15, 58});
  if (!std::strcmp(name, "DCT")) return op == 35;
  return true;
}

// An empty name marks a free slot, so assigning DvbMonitorSlot{} is all it takes to release one.
bool used(const DvbMonitorSlot &s) { return s.name[0] != 0; }

// Visits used slots in slot order and asks the monitor for its handle on each visit, since the
// manager stores none. The handle is null when the monitor has no getHandle, and f must test each
// operation pointer before it calls it.
template <typename F>
void eachMonitor(DvbMonitorMgr *me, F f) {
  for (DvbMonitorSlot &s : me->slots)
    if (used(s)) f(s, s.ops.getHandle ? s.ops.getHandle(0) : nullptr);
}

// Takes the slot and handle in the form eachMonitor passes them, so command 3 can hand it over
// directly. The line is logged even if the monitor has no stop operation.
void stopOne(DvbMonitorSlot &s, void *h) {
  if (s.ops.stop) s.ops.stop(h);
  DVBC_LOG("%s monitor stop table =  %s \n", kTag, s.name);
}

void stopAll(DvbMonitorMgr *me) {
  eachMonitor(me, [](DvbMonitorSlot &s, void *h) {
    if (s.ops.stop) s.ops.stop(h);
  });
}

void restartAll(DvbMonitorMgr *me, uint32_t frequency, int standby) {
  eachMonitor(me, [&](DvbMonitorSlot &s, void *h) {
    if (s.ops.restart) s.ops.restart(h, frequency, standby);
  });
}

// Yields 0 when there is no SI manager, when property 503 gives no delivery system, or when that
// system stores no frequency. Callers pass the 0 on to the monitors' restart like any other value.
uint32_t currentFrequency(DvbMonitorMgr *me) {
  DeliverySystem *d = nullptr;
  if (me->si) DvbSiManager_getProperty(me->si, 503, &d);
  uint32_t frequency = 0;
  if (d) DeliverySystem_getProperty(d, 3, &frequency);
  return frequency;
}

// Subtracts the smaller value from the larger because the operands are unsigned and the plain
// difference could wrap. The limit is inclusive: 1000 and 5096 differ by 4096 and match, 1000 and
// 5097 do not.
bool sameFrequency(uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= kSameFrequency; }

int standbyFlag(const DvbMonitorMgr *me) { return (me->flags & DVB_MONITOR_STANDBY) ? 1 : 0; }

// A re-arm of every monitor on the current frequency, with the loader's check bookkeeping.
void rearm(DvbMonitorMgr *me) {
  DvbLoader *loader = nullptr;
  if (me->si) DvbSiManager_getProperty(me->si, 604, &loader);
  const uint32_t frequency = currentFrequency(me);
  me->flags |= DVB_MONITOR_RUNNING;
  // Monitors are stopped before they are restarted, so the restart on the new frequency does not
  // run on top of a table watch from the previous one.
  stopAll(me);
  restartAll(me, frequency, standbyFlag(me));
  // ARMED makes DvbMonitorMgr_proc dispatch the next messages normally; while it is clear, a
  // message that gets past the enabled test leads back into this function.
  me->flags |= DVB_MONITOR_ARMED | DVB_MONITOR_LOADER_CHECK;
  if (!loader) return;
  int32_t seen = 0, asked = 0;
  DvbLoader_getProperty(loader, 18, &seen);
  DvbLoader_getProperty(loader, 12, &asked);
  // With property 18 at 0 and property 12 nonzero, property 18 becomes 1, the check flag is
  // dropped and property 17 is written as 0. If a later re-arm reads 18 as 1, the flag set above
  // survives and 17 is written as 1.
  if (seen == 0 && asked != 0) {
    DvbLoader_setProperty(loader, 18, 1);
    me->flags &= ~DVB_MONITOR_LOADER_CHECK;
  }
  DvbLoader_setProperty(loader, 17, (me->flags & DVB_MONITOR_LOADER_CHECK) ? 1 : 0);
}

// Releases from the inside out: the two blocks a PMT record owns, the record, the pointer array,
// then the entry itself. Null record pointers are skipped. The entry must already be out of use,
// since the caller's pointer dangles afterwards.
void freeFrequency(DvbMonitorFrequency *e) {
  for (int i = 0; i < e->pmtCount; ++i) {
    if (DvbMonitorPmtRecord *p = e->pmts[i]) {
      DVBC_FREE(p->first);
      DVBC_FREE(p->second);
      DVBC_FREE(p);
    }
  }
  DVBC_FREE(e->pmts);
  DVBC_FREE(e);
}

// DVB section versions have five bits, 0 to 31, so a pattern of 0xFF bytes cannot be mistaken for
// a received version. Zero would not do, as 0 is a valid version.
void fillVersions(DvbMonitorMgr *me) {
  std::memset(me->nit.current, 0xFF, sizeof me->nit.current);
  std::memset(me->nit.reference, 0xFF, sizeof me->nit.reference);
}

// Exact, case-sensitive match, used for registration and interface lookup. The commands go through
// findNoCase instead.
DvbMonitorSlot *find(DvbMonitorMgr *me, const char *name) {
  for (DvbMonitorSlot &s : me->slots)
    if (used(s) && !std::strcmp(s.name, name)) return &s;
  return nullptr;
}

// The first slot with the name, compared case-insensitively (the commands' lookups).
DvbMonitorSlot *findNoCase(DvbMonitorMgr *me, const char *name) {
  for (DvbMonitorSlot &s : me->slots)
    if (used(s) && !strcasecmp(s.name, name)) return &s;
  return nullptr;
}

// Resolves the name through the global manager, so f is not called when there is no manager or no
// monitor of that name. Callers here pass a null handle to the operations they invoke.
template <typename F>
void withNamed(const char *name, F f) {
  if (DvbMonitorInterface *ops = DvbMonitorMgr_getInterface(name)) f(*ops);
}

// Kinds 1 and 2 belong to the CDT monitor: a write of `value`, or with `out` a read.
void forwardToCdt(int kind, uintptr_t value, void *out) {
  // If no monitor is registered as CDT, or it lacks the operation, a read leaves `out` as the
  // caller set it.
  withNamed("CDT", [&](DvbMonitorInterface &ops) {
    if (out && ops.getProperty)
      ops.getProperty(nullptr, kind, out);
    else if (!out && ops.setProperty)
      ops.setProperty(nullptr, kind, value);
  });
}

void put16(void *out, const uint16_t *v, int n) { std::memcpy(out, v, sizeof(uint16_t) * static_cast<size_t>(n)); }

}  // namespace

// Accepts just the names listed in g_creators and returns -1 for others. A null `create` is valid
// and withdraws the factory.
extern "C" int DvbMonitorMgr_setCreator(const char *name, DvbMonitorCreateFn create) {
  if (!name) return -1;
  for (Creator &c : g_creators)
    if (!std::strcmp(c.name, name)) {
      c.create = create;
      return 0;
    }
  return -1;
}

extern "C" DvbMonitorMgr *DvbMonitorMgr_new(DvbSiManager *si) {
  auto *me = static_cast<DvbMonitorMgr *>(DVBC_CALLOC(1, sizeof(DvbMonitorMgr)));
  if (!me) return nullptr;
  me->si = si;
  me->operatorCode = dvbsi_configItem(si, 2);
  me->standbyFrequency = static_cast<uint32_t>(dvbsi_configItem(si, 151));
  // The manager starts armed but not enabled, so DvbMonitorMgr_proc drops ordinary messages until
  // command 6 or 8 sets ENABLED. Command 6 also clears ARMED, which makes the first message after
  // it re-arm the monitors.
  me->flags = DVB_MONITOR_ARMED | DVB_MONITOR_LOADER_CHECK;
  if (dvbsi_configItem(si, 148) != 0) me->flags |= DVB_MONITOR_STANDBY_CONFIGURED;
  fillVersions(me);
  me->nit.currentNetworkId = 0xFFFF;
  me->bat.version[0] = me->bat.version[1] = 0xFF;
  // Published before the creators run, because DvbMonitorMgr_register finds the manager through
  // this pointer and returns -1 while it is null.
  g_manager = me;
  // Only the low byte counts: a configured 256 becomes 0 and no LOADER monitor is created.
  const int loaderEntries = dvbsi_configItem(si, 296) & 0xFF;
  for (const Creator &c : g_creators)
    if (c.create && wanted(me, c.name, loaderEntries)) c.create(me);
  DVBC_LOG("%s monitor manager created: operator %d, standby monitoring %d\n", kTag, me->operatorCode,
           (me->flags & DVB_MONITOR_STANDBY_CONFIGURED) ? 1 : 0);
  return me;
}

// Monitors are destroyed first, while g_manager and the frequency list still exist, so a destroy
// operation can still reach the shared state. The lists and the manager's own memory follow.
extern "C" void DvbMonitorMgr_delete(DvbMonitorMgr *me) {
  if (!me) return;
  for (DvbMonitorSlot &s : me->slots) {
    if (!used(s)) continue;
    void *h = s.ops.getHandle ? s.ops.getHandle(0) : nullptr;
    if (s.ops.destroy) s.ops.destroy(h);
    DVBC_BREAKPOINT("%s: table '%s' is already unregistered...\n", kTag, s.name);
    s = DvbMonitorSlot{};
  }
  for (int i = 0; i < me->frequencyCount; ++i) freeFrequency(me->frequencies[i]);
  DVBC_FREE(me->frequencies);
  DVBC_FREE(me->nit.entrances);
  // Cleared only if it refers to this manager, so that deleting one manager leaves the pointer to
  // another intact.
  if (g_manager == me) g_manager = nullptr;
  DVBC_FREE(me);
  DVBC_LOG("%s monitor manager deleted\n", kTag);
}

extern "C" DvbMonitorMgr *DvbMonitorMgr_getHandle(void) { return g_manager.load(); }

extern "C" int DvbMonitorMgr_register(const char *name, const DvbMonitorInterface *ops) {
  DvbMonitorMgr *me = g_manager;
  // The limit leaves room for six characters: LOADER passes, a seven-letter name is refused.
  if (!me || !name || !ops || std::strlen(name) >= 7) return -1;
  // A duplicate name keeps its slot and takes the new operations, yet the call returns -1. A
  // caller that gets -1 therefore cannot conclude that its table was ignored.
  if (DvbMonitorSlot *s = find(me, name)) {
    DVBC_BREAKPOINT("%s: table '%s' is already registered...\n", kTag, name);
    s->ops = *ops;
    return -1;
  }
  for (DvbMonitorSlot &s : me->slots)
    if (!used(s)) {
      std::strncpy(s.name, name, sizeof s.name - 1);
      s.ops = *ops;
      DVBC_LOG("%s: table registered: '%s'\n", kTag, name);
      return 0;
    }
  DVBC_BREAKPOINT("%s: too many tables registered...max(%d)!!!\n", kTag, DVB_MONITOR_SLOTS);
  return -1;
}

// Destroys the monitor before it frees the slot. Success is 1 here, whereas DvbMonitorMgr_register
// reports success as 0.
extern "C" int DvbMonitorMgr_unregister(const char *name) {
  DvbMonitorMgr *me = g_manager;
  if (!me || !name) return -1;
  DvbMonitorSlot *s = find(me, name);
  if (!s) {
    DVBC_BREAKPOINT("%s: table = %s is not exist!!!\n", kTag, name);
    return -1;
  }
  void *h = s->ops.getHandle ? s->ops.getHandle(0) : nullptr;
  if (s->ops.destroy) s->ops.destroy(h);
  DVBC_BREAKPOINT("%s: table '%s' is already unregistered...\n", kTag, s->name);
  *s = DvbMonitorSlot{};
  return 1;
}

// The result points into the manager's slot and is not a copy. Unregistering the monitor empties
// the structure behind it and deleting the manager frees it, so it should be fetched anew for each
// use.
extern "C" DvbMonitorInterface *DvbMonitorMgr_getInterface(const char *name) {
  DvbMonitorMgr *me = g_manager;
  DvbMonitorSlot *s = me && name ? find(me, name) : nullptr;
  if (!s) {
    DVBC_LOG("%s: get interface fail !!! name = '%s' ...\n", kTag, name ? name : "");
    return nullptr;
  }
  DVBC_BREAKPOINT("%s: get interface name = '%s' ...success!!!\n", kTag, name);
  return &s->ops;
}

// Forgets the NIT versions and the current network id. Registered monitors, the BAT state and the
// collected frequency entries are kept.
extern "C" void DvbMonitorMgr_reset(void) {
  DvbMonitorMgr *me = g_manager;
  if (!me) return;
  fillVersions(me);
  me->nit.currentNetworkId = 0xFFFF;
  me->nit.flags &= ~1u;
}

// Finds or creates. An entry keeps the frequency it was created with, and the first one within
// tolerance wins: after a request for 1000, a request for 5000 returns that same entry. Null means
// there is no manager or no memory.
extern "C" DvbMonitorFrequency *DvbMonitorMgr_getFrequencyEntry(uint32_t frequency) {
  DvbMonitorMgr *me = g_manager;
  if (!me) return nullptr;
  for (int i = 0; i < me->frequencyCount; ++i)
    if (sameFrequency(me->frequencies[i]->frequency, frequency)) return me->frequencies[i];
  DvbMonitorFrequency *e =
      monitor::appendZeroed(me->frequencies, me->frequencyCount, me->frequencyCapacity, kFrequencyGrowth);
  if (!e) return nullptr;
  e->frequency = frequency;
  // The new entry is zeroed, and 0 is a valid table version, so both versions are moved to 0xFF,
  // outside the valid range.
  e->patVersion = 0xFF;
  e->sdtVersion = 0xFF;
  return e;
}

// Despite its name it queues nothing: the command runs to its end before the return, under the
// core lock. A null manager falls back to the global one, and the result is 1 whatever the command
// did.
extern "C" int DvbMonitorMgr_post(DvbMonitorMgr *me, int, int command, uintptr_t p1, uintptr_t p2) {
  dvbcore::CoreGuard guard;
  DvbMonitorMgr_doCommand(me ? me : g_manager.load(), command, p1, p2);
  return 1;
}

extern "C" int DvbMonitorMgr_doCommand(DvbMonitorMgr *me, int command, uintptr_t p1, uintptr_t p2) {
  if (!me) return 0;
  switch (command) {
    case 3:
      // p1 picks the table: 0 stops NIT, 2 stops PMT. With p1 2 and p2 12 every registered monitor
      // is stopped. Other values of p1 do nothing.
      if (p1 == 0) {
        if (DvbMonitorSlot *s = findNoCase(me, "NIT")) stopOne(*s, s->ops.getHandle ? s->ops.getHandle(0) : nullptr);
      } else if (p1 == 2) {
        if (p2 == 12)
          eachMonitor(me, stopOne);
        else if (DvbMonitorSlot *s = findNoCase(me, "PMT"))
          stopOne(*s, s->ops.getHandle ? s->ops.getHandle(0) : nullptr);
      }
      break;
    case 4: {
      const char *name = p1 == 0 ? "NIT" : p1 == 2 ? "PMT" : nullptr;
      if (!name) {
        DVBC_LOG("%s monitor start table =  %d is implement!!! \n", kTag, static_cast<int>(p1));
        break;
      }
      if (DvbMonitorSlot *s = findNoCase(me, name)) {
        if (s->ops.start) s->ops.start(s->ops.getHandle ? s->ops.getHandle(0) : nullptr);
        DVBC_LOG("%s monitor startup table =  %s \n", kTag, s->name);
      }
      break;
    }
    case 5:
      me->flags = (me->flags | DVB_MONITOR_ARMED) & ~DVB_MONITOR_ENABLED;
      stopAll(me);
      DVBC_LOG("%s monitor disable \n", kTag);
      break;
    case 6:
      // A repeated enable returns early, so ARMED stays set and the running monitors are not
      // re-armed by the next message.
      if (me->flags & DVB_MONITOR_ENABLED) {
        DVBC_BREAKPOINT("%s monitor enable again??? \n", kTag);
        break;
      }
      me->flags = (me->flags & ~DVB_MONITOR_ARMED) | DVB_MONITOR_ENABLED;
      DVBC_LOG("%s monitor enable \n", kTag);
      break;
    case 7: {
      const uint32_t frequency = currentFrequency(me);
      DVBC_LOG("%s start standby............. \n", kTag);
      me->flags |= DVB_MONITOR_STANDBY;
      // The standby flag is set in any case, but the monitors restart in standby mode just when
      // the current frequency is within tolerance of the configured one. On another frequency they
      // are left alone.
      if (sameFrequency(frequency, me->standbyFrequency)) restartAll(me, frequency, 1);
      break;
    }
    case 8:
      // Leaving standby also enables monitoring, even after command 5 had disabled it, and
      // restarts the monitors at once. ARMED is not touched.
      me->flags = (me->flags & ~DVB_MONITOR_STANDBY) | DVB_MONITOR_ENABLED;
      restartAll(me, currentFrequency(me), 0);
      DVBC_LOG("%s exit standby............. \n", kTag);
      break;
    case 9:
    case 10:
      // Command 9 needs a nonzero p2 to start the LOADER monitor; command 10 stops it without
      // looking at p2.
      if (command == 9 && p2 == 0) break;
      for (DvbMonitorSlot &s : me->slots) {
        if (!used(s) || std::strcmp(s.name, "LOADER")) continue;
        void *h = s.ops.getHandle ? s.ops.getHandle(0) : nullptr;
        if (command == 9) {
          if (s.ops.start) s.ops.start(h);
          DVBC_LOG("%s monitor startup table =  %s \n", kTag, s.name);
        } else {
          stopOne(s, h);
        }
      }
      break;
    default: break;
  }
  return 0;
}

extern "C" int DvbMonitorMgr_proc(DvbMonitorMgr *me, int message, uintptr_t p1, uintptr_t p2) {
  if (!me) return 0;
  // The search's own command (message 256 with the command and its first value).
  if (message == 256) {
    // The message has room for one value, so the command sees p2 as 0. Command 3 with value 2
    // therefore stops PMT alone, and command 9 returns without starting anything. Commands come
    // before the ENABLED test because command 6 has to get through while monitoring is disabled.
    DvbMonitorMgr_doCommand(me, static_cast<int>(p1), p2, 0);
    return 0;
  }
  if (!(me->flags & DVB_MONITOR_ENABLED)) return 0;
  // The message that triggers the re-arm is consumed and not passed on to the monitors.
  if (message == 1009 || !(me->flags & DVB_MONITOR_ARMED)) {
    rearm(me);
    return 0;
  }
  switch (message) {
    case 1011: stopAll(me); return 0;
    case 1010:
      eachMonitor(me, [&](DvbMonitorSlot &s, void *h) {
        if (s.ops.stop) s.ops.stop(h);
        if (s.ops.proc) s.ops.proc(h, 1010, p1, p2);
      });
      // With RUNNING cleared, the next message 0 restarts the monitors instead of being handed to
      // them.
      me->flags &= ~DVB_MONITOR_RUNNING;
      me->pendingTime = dvbsi_nowMs();
      return 0;
    case 1:
      // With p1 2, p2 is the address of a 64-bit deadline, which is lowered if the pending time
      // comes earlier: pending 5000 turns 8000 into 5000. With p1 3, p2 is an amount to subtract:
      // 1000 turns pending 5000 into 4000. A pending time of 0 or less counts as unset. The
      // monitors get the message afterwards and may adjust the same deadline.
      if (p1 == 2 && p2) {
        auto *deadline = reinterpret_cast<int64_t *>(p2);
        if (me->pendingTime > 0 && me->pendingTime < *deadline) *deadline = me->pendingTime;
      } else if (p1 == 3 && me->pendingTime > 0) {
        me->pendingTime -= static_cast<int64_t>(p2);
      }
      eachMonitor(me, [&](DvbMonitorSlot &s, void *h) {
        if (s.ops.proc) s.ops.proc(h, 1, p1, p2);
      });
      return 0;
    case 0:
      // Returns 1 when the message went to the monitors, and 0 when it was spent on restarting
      // them.
      if (me->flags & DVB_MONITOR_RUNNING) {
        eachMonitor(me, [&](DvbMonitorSlot &s, void *h) {
          if (s.ops.proc) s.ops.proc(h, 0, p1, p2);
        });
        return 1;
      }
      restartAll(me, currentFrequency(me), standbyFlag(me));
      me->flags |= DVB_MONITOR_ARMED | DVB_MONITOR_RUNNING;
      return 0;
    default: return 0;
  }
}

extern "C" void DvbMonitorMgr_prepareSearching(int32_t frequency) {
  if (DvbMonitorMgr *me = g_manager)
    eachMonitor(me, [&](DvbMonitorSlot &s, void *h) {
      if (s.ops.prepareSearch) s.ops.prepareSearch(h, frequency);
    });
}

extern "C" void DvbMonitorMgr_onFilterChanged(DvbMonitorMgr *) {}

// A setter for several values, chosen by `kind`; 18 alone is the network id. Values are cut to the
// member's width, so kind 3 with 0x1FF stores 0xFF. Unknown kinds and a missing manager also
// return 1, so the result says nothing about success.
extern "C" int DvbMonitorMgr_setCurrentNetworkId(int kind, uintptr_t value) {
  DvbMonitorMgr *me = g_manager;
  if (!me) return 1;
  switch (kind) {
    case 1:
    case 2:
      forwardToCdt(kind, value, nullptr);
      break;
    case 3: me->bat.version[0] = static_cast<uint8_t>(value); break;
    case 7: me->nit.privateVersion = static_cast<int32_t>(value); break;
    case 8: me->nit.byteValue8 = static_cast<uint8_t>(value); break;
    case 9: me->nit.privateVersionByte = static_cast<uint8_t>(value); break;
    case 18:
      me->nit.currentNetworkId = static_cast<uint16_t>(value);
      DVBC_LOG("[dvb_monitor_mgr]set current network id = 0x%x", me->nit.currentNetworkId);
      break;
    default: break;
  }
  return 1;
}

// The kind decides what `out` must point to: one byte for 3, 8 and 9, an int32_t for 4, 7, 10 and
// 18, a pointer for 5 and 6, three uint16_t for 17. As the result is 1 even when nothing is
// written, callers should preset their variable.
extern "C" int DvbMonitorMgr_getCurrentNetworkId(int kind, void *out) {
  DvbMonitorMgr *me = g_manager;
  if (!me || !out) return 1;
  auto *word = static_cast<int32_t *>(out);
  switch (kind) {
    case 1:
    case 2:
      forwardToCdt(kind, 0, out);
      break;
    case 3: *static_cast<uint8_t *>(out) = me->bat.version[0]; break;
    case 4:
      // The monitors look after the network's tables while they are enabled and running; a
      // build without the NIT monitor leaves them to the SI manager.
      *word = (me->flags & DVB_MONITOR_ENABLED) && (me->flags & DVB_MONITOR_RUNNING) && find(me, "NIT") ? 1 : 0;
      break;
    case 5: {
      // Hands out the address of the manager's own NIT state, so the caller shares it with the
      // monitors and must drop it before the manager is deleted.
      void *p = &me->nit;
      std::memcpy(out, &p, sizeof p);
      break;
    }
    case 6: {
      void *p = &me->bat;
      std::memcpy(out, &p, sizeof p);
      break;
    }
    case 7: *word = me->nit.privateVersion; break;
    case 8: *static_cast<uint8_t *>(out) = me->nit.byteValue8; break;
    case 9: *static_cast<uint8_t *>(out) = me->nit.privateVersionByte; break;
    case 10:
      *word = (me->flags & DVB_MONITOR_STANDBY_CONFIGURED) && (me->flags & DVB_MONITOR_STANDBY) ? 1 : 0;
      break;
    case 14:
    case 15:
    // Shifts the kind to the delivery system's property ids: 14, 15 and 16 read properties 3, 4
    // and 5 of the stored migration data. Property 3 is the one currentFrequency reads as the
    // frequency.
    case 16: DeliverySystem_getProperty(&me->nit.migration, kind - 11, out); break;
    case 17: put16(out, me->nit.linkageIds, 3); break;
    case 18:
      *word = me->nit.currentNetworkId;
      DVBC_LOG("[dvb_monitor_mgr]get current network id = 0x%x", me->nit.currentNetworkId);
      break;
    default: break;
  }
  return 1;
}

extern "C" int DvbMonitorMgr_control(int command, uintptr_t argument) {
  dvbcore::CoreGuard guard;
  if (command == 10)
    withNamed("NIT", [&](DvbMonitorInterface &ops) {
      if (ops.getProperty) ops.getProperty(nullptr, 10, reinterpret_cast<void *>(argument));
    });
  return 1;
}

// Kind 11 is stored in the manager itself; the other listed kinds are forwarded unchanged to the
// monitor that owns them. Unknown kinds are ignored and still return 1.
extern "C" int DvbMonitorMgr_setProperty(int kind, uintptr_t value) {
  dvbcore::CoreGuard guard;
  DvbMonitorMgr *me = g_manager;
  if (!me) return 1;
  const char *target = nullptr;
  switch (kind) {
    case 1:
    case 2: target = "PMT"; break;
    case 6:
    case 7:
    case 10:
    case 13: target = "NIT"; break;
    case 8: target = "DCT"; break;
    case 11: {
      // `value` is the address of six int32_t in two groups of kind, pid and table id. For i = 1
      // the loop reads elements 3, 4 and 5. A null address leaves the stored values alone.
      const auto *in = reinterpret_cast<const int32_t *>(value);
      if (!in) break;
      for (int i = 0; i < 2; ++i) {
        me->upgradeKind[i] = in[i * 3];
        me->upgradePid[i] = in[i * 3 + 1];
        me->upgradeTableId[i] = in[i * 3 + 2];
      }
      DVBC_LOG("&pDvbMonitorMgr (%p)", static_cast<void *>(&g_manager));
      DVBC_LOG("[DvbMonitorMgr_setProperty][upgrade_pid] pid[0](%d) , tableid[0](%d), pid[1](%d) , tableid[1](%d)\n",
               static_cast<uint16_t>(me->upgradePid[0]), static_cast<uint8_t>(me->upgradeTableId[0]),
               static_cast<uint16_t>(me->upgradePid[1]), static_cast<uint8_t>(me->upgradeTableId[1]));
      break;
    }
    default: break;
  }
  if (target)
    withNamed(target, [&](DvbMonitorInterface &ops) {
      if (ops.setProperty) ops.setProperty(nullptr, kind, value);
    });
  return 1;
}
