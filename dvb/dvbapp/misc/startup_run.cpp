// The start of the start-up run: the keys locked and the SI engine's start-up stage set, then
// the cold or warm start builds the frequency list from the configuration's start-up lists and
// starts the start-up tasks, whose contents register with the manager (startup_mgr.cpp).
// System information item 30 beginning with 'w' selects the warm start.
#include "startup_mgr.h"

#include "startup_mgr_record.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "configure.h"
#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"
#include "module_dvb.h"
#include "module_dvb_record.h"
#include "sdk_ini.h"
#include "sdk_ini_ms.h"
#include "sdk_time.h"
#include "storage_manager.h"
#include "tavrix_porting.h"

namespace {

// Runs the cold or warm start of the start-up manager and then marks the start-up as begun.
// DvbAppStartUpMgr_start calls DvbAppStartUpMgr_begin first, so the frequency list is built and
// the tasks are started before the SI stage is set and the keys are locked. Both starts share one
// path: configuration items give list counts, indexed items give the entries, the plain list adds
// frequencies, and the table lists then fill in their symbol rate and modulation. All of it works
// on the one manager, whose configuration and SI handles must be stored before any item is read or
// any task is started.
constexpr int kStartUpStage = 562;
constexpr uint64_t kStartUpWindowMs = 8000;
constexpr const char *kStartUpWindowKey = "startup-key-lock-ms";
constexpr uint32_t kLoaderByHand = 0x4740000;
constexpr int kInfoStartMode = 30;
constexpr int kInfoWarmValue = 35;

unsigned nowMs() { return startUpNowMs(); }

ConfigureApi *api(DvbAppStartUpMgr *me) { return static_cast<ConfigureApi *>(me->configuration); }

int32_t item(DvbAppStartUpMgr *me, int id) { return startUpConfigItem(me, id); }

// An indexed item: the index goes in, the answer (a frequency or a record's address) comes out.
intptr_t indexed(DvbAppStartUpMgr *me, int id, int32_t index) {
  intptr_t value = index;
  if (!api(me) || Configure_getValue(api(me), id, &value) != 0) value = 0;
  return value;
}

// The run's window: 8000 ms, or the whole number of milliseconds config.ini gives (tests shorten
// it so that they need not wait for the keys); a value that is not one keeps 8000 with a line.
uint64_t startUpWindowMs() {
  return static_cast<uint64_t>(sdk_ini_getMs(kStartUpWindowKey, static_cast<long long>(kStartUpWindowMs)));
}

// The buffer starts zeroed and a read of -1 counts as not warm, so a missing item leads to the
// cold start.
bool startsWarm() {
  char info[8] = {};
  const int read = tavrix_porting_system_get_info(kInfoStartMode, info, sizeof info);
  return read != -1 && (info[0] == 'w' || info[0] == 'W');
}

// The delivery of the main frequency, read once per start. It stands in where a list entry gives
// frequency 0 and where a list carries no symbol rate or modulation of its own.
struct MainDelivery {
  uint32_t frequency, symbolRate, modulation;
};

// Adds an entry at the end without looking for duplicates, which is left to the caller. A full
// list is left unchanged and answers false. The modulation is cut to its low 8 bits.
bool append(DvbAppStartUpMgr *me, uint32_t frequency, uint32_t symbolRate, uint32_t modulation) {
  if (me->frequencyCount >= kStartUpFrequencyMax) return false;
  me->frequencies[me->frequencyCount++] = DvbStartUpFrequency{frequency, symbolRate, static_cast<uint8_t>(modulation), 0};
  return true;
}

void startTask(DvbAppStartUpMgr *me, const char *name) { DvbStartUpMgr_initTaskByName(name, me->si); }

// A record's field by its id: the three shapes of start-up records.
uint32_t deliveryField(const void *record, int32_t id, int32_t first) {
  uint32_t value = 0;
  const auto *r = static_cast<const StartUpDelivery *>(record);
  if (first == 383) Configure_getBatStartUpValue(r, id, &value);
  if (first == 390) Configure_getNitStartUpValue(r, id, &value);
  if (first == 397) Configure_getAdStartUpValue(r, id, &value);
  return value;
}
uint32_t pidDeliveryField(const void *record, int32_t id, int32_t first) {
  uint32_t value = 0;
  const auto *r = static_cast<const StartUpPidDelivery *>(record);
  if (first == 404) Configure_getTimeShiftStartUpValue(r, id, &value);
  if (first == 415) Configure_getLoaderStartUpValue(r, id, &value);
  return value;
}
// The third argument exists so that the function fits TableList::field; there is one EIT record
// shape, so nothing has to be selected.
uint32_t eitField(const void *record, int32_t id, int32_t) {
  uint32_t value = 0;
  Configure_getEitDeliveryValue(static_cast<const EitDeliveryRecord *>(record), id, &value);
  return value;
}

// When the cold start runs a list's task: on a non-zero count, unconditionally, on a non-zero
// count or operator 3 or 59, or, for EIT, after the older EIT list has also been consulted.
enum class TaskRule { CountNotZero, Always, AdOperators, Eit };

// One row per table. The count members are plain configuration items and the entry members are
// indexed ones: a cold BAT list asks item 294 for its length, then item 301 with index 0, 1 and so
// on for each record's address.
struct TableList {
  const char *task;
  int coldCount, coldEntry, warmCount, warmEntry;
  uint32_t (*field)(const void *record, int32_t id, int32_t first);
  int32_t firstId;  // the frequency's id; the symbol rate and modulation follow
  bool mainDelivery;  // symbol rate and modulation from the main frequency's items
  const char *coldLine;
  const char *warmLine;
  TaskRule coldRule;
};

// The order matters: the first list to give a frequency a non-zero symbol rate keeps it, so BAT
// wins over NIT when both name the same one. Tasks are also started in this order.
const TableList kLists[] = {
    {"BAT", 294, 301, 308, 315, deliveryField, 383, false,
     "[STARTUP][MGR][BAT] add frequency to list frequency = 0x%x!!! time = %u \n",
     "[STARTUP][MGR].WARM[BAT] add frequency to list frequency = 0x%x!!!time = %u\n", TaskRule::CountNotZero},
    {"NIT", 295, 302, 309, 316, deliveryField, 390, false,
     "[STARTUP][MGR][NIT] add frequency to list frequency = 0x%x!!!time = %u\n",
     "[STARTUP][MGR] WARM[NIT] add frequency to list frequency = 0x%x!!!time = %u\n", TaskRule::CountNotZero},
    {"LOADER", 296, 303, 310, 317, pidDeliveryField, 415, false,
     "[STARTUP][MGR][LOADER] add frequency to list frequency = 0x%x!!!time = %u\n",
     "[STARTUP][MGR]WARM[LOADER] add frequency to list frequency = 0x%x!!!time = %u\n", TaskRule::CountNotZero},
    {"SHIFT", 293, 300, 307, 314, pidDeliveryField, 404, false,
     "[STARTUP][MGR][SHIFT] add frequency to list frequency = 0x%x!!! time = %u\n",
     "[STARTUP][MGR]WARM[SHIFT] add frequency to list frequency = 0x%x!!!time = %u\n", TaskRule::Always},
    {"AD", 292, 299, 306, 313, deliveryField, 397, false,
     "[STARTUP][MGR][AD] add frequency to list frequency = 0x%x!!!time = %u\n",
     "[STARTUP][MGR]WARM[AD] add frequency to list frequency = 0x%x!!!time = %u\n", TaskRule::AdOperators},
    {"EIT", 291, 298, 305, 312, eitField, 364, true,
     "[STARTUP][MGR][EIT][NEW] add frequency to list frequency = 0x%x!!!time = %u\n",
     "[STARTUP][MGR]WARM[EIT][NEW] add frequency to list frequency = 0x%x!!!time = %u\n", TaskRule::Eit},
};

// The entries of one table list fill the symbol rate and modulation of the listed frequencies
// they name (0 stands for the main frequency); the list's count is returned.
int32_t readTableList(DvbAppStartUpMgr *me, const TableList &list, bool warm, const MainDelivery &main) {
  const int32_t count = item(me, warm ? list.warmCount : list.coldCount);
  for (int32_t i = 0; i < count; ++i) {
    const void *record = reinterpret_cast<const void *>(indexed(me, warm ? list.warmEntry : list.coldEntry, i));
    if (!record) continue;
    uint32_t frequency = list.field(record, list.firstId, list.firstId);
    if (frequency == 0) frequency = main.frequency;
    const int found = DvbAppStartUpMgr_findFrequency(me, frequency);
    // Table lists add nothing: an entry whose frequency is not yet listed is passed over. The
    // plain list therefore has to be read first. The position found is 1-based, with 0 for not
    // found.
    if (found == 0) continue;
    STARTUP_DEBUG(warm ? list.warmLine : list.coldLine, frequency, nowMs());
    DvbStartUpFrequency &entry = me->frequencies[found - 1];
    // A symbol rate of 0 marks an entry that still has to be filled. The main frequency, added
    // with its own values in the cold start, is thus not overwritten once its symbol rate is set.
    if (entry.symbolRate != 0) continue;
    if (list.mainDelivery) {
      entry.symbolRate = main.symbolRate;
      entry.modulation = static_cast<uint8_t>(main.modulation);
    } else {
      entry.symbolRate = list.field(record, list.firstId + 1, list.firstId);
      entry.modulation = static_cast<uint8_t>(list.field(record, list.firstId + 2, list.firstId));
    }
  }
  return count;
}

// The plain list: a count below 12 adds the frequencies not yet listed (0: the main one).
void readPlainList(DvbAppStartUpMgr *me, bool warm, const MainDelivery &main) {
  const int32_t count = item(me, warm ? 311 : 297);
  // A list that is too long is ignored whole, not cut. The longest accepted list, 11 entries,
  // still fits beside the main frequency: 1 + 11 = 12.
  if (count >= kStartUpFrequencyMax) return;
  for (int32_t i = 0; i < count; ++i) {
    const intptr_t answer = indexed(me, warm ? 318 : 304, i);
    // The warm list answers the address of its frequency, the cold one the frequency itself.
    uint32_t frequency = 0;
    if (warm) {
      // A null address leaves the frequency at 0, which the next step turns into the main
      // frequency.
      if (answer) std::memcpy(&frequency, reinterpret_cast<const void *>(answer), sizeof frequency);
    } else {
      frequency = static_cast<uint32_t>(answer);
    }
    if (frequency == 0) frequency = main.frequency;
    // Symbol rate 0 leaves the entry open for readTableList to fill later.
    if (DvbAppStartUpMgr_findFrequency(me, frequency) == 0) append(me, frequency, 0, 0);
  }
}

MainDelivery mainDelivery(DvbAppStartUpMgr *me) {
  return {static_cast<uint32_t>(item(me, 4)), static_cast<uint32_t>(item(me, 5)), static_cast<uint32_t>(item(me, 6))};
}

void keepHandles(ModuleDvb *module, DvbAppStartUpMgr *me) {
  me->configuration = Configure_getApi();
  me->si = module ? module->si : nullptr;
}

// The advertisement status: -1 stands for the configured default, which is stored in its place.
void advertisementStatus() {
  int32_t status = 0;
  if (StorageManager_getValue2("StartupAdStatus", &status) != 1) status = 0;
  if (status != -1) return;
  // The status comes before the manager keeps the configuration handle.
  ConfigureApi *configuration = Configure_getApi();
  if (!configuration || Configure_getValue(configuration, 325, &status) != 0) status = 0;
  DVBC_LOG("[STARTUP][MGR] StartupAdStatus -1 replaced by the default %d\n", static_cast<int>(status));
  StorageManager_setValue2("StartupAdStatus", STORAGE_TYPE_INT, status);
}

uint32_t g_warmValue = 0;  // item 35's value, kept across warm starts

}  // namespace

// A missing configuration or a failed read gives 0, so an absent count reads as an empty list and
// an absent operator matches none of the operator cases.
int32_t startUpConfigItem(const DvbAppStartUpMgr *me, int id) {
  int32_t value = 0;
  auto *configuration = static_cast<ConfigureApi *>(me->configuration);
  if (!configuration || Configure_getValue(configuration, id, &value) != 0) value = 0;
  return value;
}

// Asks for the start-up channel under a name chosen by the VOD start-up type, then reads the
// frequency from the channel's property 3. No channel or a failed read gives 0, which the cold
// start takes as nothing to add.
extern "C" uint32_t DvbStartUp_getVodStartupFrequency(DvbAppStartUpMgr *) {
  const char *name = dvbcore_vod_getStartupType() == 0x8000 ? "seachange" : "dmx";
  void *channel = reinterpret_cast<void *>(
      static_cast<uintptr_t>(DvbUser_invokeCtrl(nullptr, 23, 37, reinterpret_cast<intptr_t>(name), 1)));
  uint32_t frequency = 0;
  if (!channel || dvbcore_userChannelGetProperty(channel, 3, &frequency) != 0) frequency = 0;
  if (!channel) STARTUP_DEBUG("[STARTUP][MGR]Can not get startup service!  \n");
  STARTUP_DEBUG("[STARTUP][MGR] vod name='%s' network status=%d  channel frequency=0x%x \n", name, 1, frequency);
  return frequency;
}

// The cold start. The main frequency goes in first, then the plain list, then the table lists fill
// the open entries and start their tasks; the operator's extras and the time tasks come last.
extern "C" int DvbStartUp_new(ModuleDvb *module, DvbAppStartUpMgr *me) {
  advertisementStatus();
  if (const auto create = startUpBootAd()->create) me->bootAd = create();
  // Everything below reads items through me->configuration and starts tasks with me->si, so the
  // handles have to be in place here.
  keepHandles(module, me);
  const MainDelivery main = mainDelivery(me);
  if (DvbAppStartUpMgr_findFrequency(me, main.frequency) == 0) {
    STARTUP_DEBUG("[RAZEVA][STARTUP][STARTUP MGR] add main frequency to list frequency = 0x%x!!!time = %d\n",
                  main.frequency, static_cast<int>(sdk_time_getMs()));
    append(me, main.frequency, main.symbolRate, main.modulation);
  }
  const int32_t op = item(me, 2);
  if (item(me, 115) & 1) me->state |= kStartUpTdtCheckEnabled;
  readPlainList(me, false, main);
  int32_t eitCount = 0;
  for (const TableList &list : kLists) {
    const int32_t count = readTableList(me, list, false, main);
    switch (list.coldRule) {
      case TaskRule::CountNotZero: if (count != 0) startTask(me, list.task); break;
      case TaskRule::Always: startTask(me, list.task); break;
      case TaskRule::AdOperators: if (count != 0 || op == 3 || op == 59) startTask(me, list.task); break;
      // The start of EIT is put off, because an empty list here may still be made up for by the
      // older one below.
      case TaskRule::Eit: eitCount = count; break;
    }
  }
  if (eitCount == 0) {
    // The older EIT list of the network's own start-up deliveries.
    eitCount = item(me, 109);
    for (int32_t i = 0; i < eitCount; ++i) {
      const void *record = reinterpret_cast<const void *>(indexed(me, 110, i));
      if (!record) continue;
      uint32_t frequency = eitField(record, 364, 364);
      if (frequency == 0) frequency = main.frequency;
      // Unlike the table lists, the older list adds frequencies itself. The room check comes
      // before the log line, so that a full list does not report an addition.
      if (DvbAppStartUpMgr_findFrequency(me, frequency) != 0 || me->frequencyCount >= kStartUpFrequencyMax) continue;
      STARTUP_DEBUG("[STARTUP][MGR][EIT][OLD] add frequency to list frequency = 0x%x!!!time = %u\n", frequency, nowMs());
      append(me, frequency, main.symbolRate, main.modulation);
    }
  }
  if (eitCount != 0) startTask(me, "EIT");
  if (op == 3) {
    const uint32_t vod = DvbStartUp_getVodStartupFrequency(me);
    if (vod != 0 && append(me, vod, main.symbolRate, main.modulation))
      DVBC_LOG("[STARTUP][MGR] VOD start-up frequency 0x%x added\n", vod);
  }
  if (op == 25) {
    startTask(me, "LOADER");
    // Applies when the loader list is empty and the frequency is not yet listed. The limit is one
    // below the maximum, so with room for 12 the entry is added to a list of at most 10 and one
    // place stays free.
    if (item(me, 296) == 0 && DvbAppStartUpMgr_findFrequency(me, kLoaderByHand) == 0 &&
        me->frequencyCount < kStartUpFrequencyMax - 1) {
      append(me, kLoaderByHand, main.symbolRate, main.modulation);
      DVBC_BREAKPOINT("[STARTUP][MGR] LOADER setting missing: 0x4740000 added by hand\n");
    }
  }
  // Started whatever the lists contain; the warm start does not start these two.
  startTask(me, "TDT");
  startTask(me, "TOT");
  return 1;
}

// The warm start. It leaves out the advertisement, the older EIT list and the operator additions
// of the cold start, and takes the main frequency as an entry of its own only when nothing else
// was listed.
extern "C" int DvbStartUp_newWarm(ModuleDvb *module, DvbAppStartUpMgr *me) {
  char info[16] = {};
  // If the item cannot be read, the value of the previous warm start in this process is written
  // back, or 0 on the first one.
  if (tavrix_porting_system_get_info(kInfoWarmValue, info, sizeof info) > 0) {
    info[sizeof info - 1] = 0;
    g_warmValue = static_cast<uint32_t>(std::strtoul(info, nullptr, 10));
  }
  char text[16] = {};
  std::snprintf(text, sizeof text, "%u", g_warmValue);
  tavrix_porting_system_set_info(kInfoWarmValue, text, sizeof text);

  keepHandles(module, me);
  const MainDelivery main = mainDelivery(me);
  const int32_t op = item(me, 2);
  readPlainList(me, true, main);
  for (const TableList &list : kLists) {
    const int32_t count = readTableList(me, list, true, main);
    // Here a task needs a non-zero count, SHIFT included. The one exception is AD, which operator
    // 3 starts even with an empty list; operator 59 has no such exception here.
    if (count != 0 || (list.coldRule == TaskRule::AdOperators && op == 3)) startTask(me, list.task);
  }
  if (me->frequencyCount == 0) {
    STARTUP_DEBUG("[STARTUP][MGR]WARM[DEFAULT] add frequency to list frequency = 0x%x!!!time = %u\n", main.frequency,
                  nowMs());
    append(me, main.frequency, main.symbolRate, main.modulation);
  }
  return 1;
}

extern "C" int DvbAppStartUpMgr_begin(DvbAppStartUpMgr *me) {
  if (!me) return 1;
  STARTUP_DEBUG("[STARTUP][MGR][NEW] DvbAppStartUpMgr_new begin tm =%d !!!\n", static_cast<int>(sdk_time_getMs()));
  if (startsWarm())
    DvbStartUp_newWarm(me->module, me);
  else
    DvbStartUp_new(me->module, me);
  // The clock is read after the lists are built and the tasks started, so that work does not use
  // up the window. With the default window, a begin time of 5000 gives a deadline of 13000.
  const uint64_t now = static_cast<uint64_t>(sdk_time_getMs());
  me->activeTime = now;
  me->beginTime = now;
  me->windowMs = startUpWindowMs();
  me->deadline = now + me->windowMs;
  me->begun = true;
  return 1;
}

// Begin has to come first: it stores the SI handle and the begin time used below. A null manager
// is accepted and also answers 1.
extern "C" int DvbAppStartUpMgr_start(DvbAppStartUpMgr *me) {
  if (!me) return 1;
  DvbAppStartUpMgr_begin(me);
  STARTUP_DEBUG("[STARTUP][MGR]DVB STARTUP MGR start................\n");
  if (me->module) me->module->state |= 2u;
  if (me->si) dvbsi_setSiProperty(static_cast<DvbSiManager *>(me->si), kStartUpStage, 2);
  dvbcore_restrain_key(1);
  tavrix_porting_debug_printf("[STARTUP][MGR] keys locked, start-up begun tmnow=%u\n", static_cast<unsigned>(me->beginTime));
  STARTUP_DEBUG("[STARTUP][MGR]DVB STARTUP MGR lock key................\n");
  if (startsWarm())
    me->state |= kStartUpWarm;
  else
    me->state &= ~kStartUpWarm;
  if (!(me->state & kStartUpWarm) && me->bootAd) {
    if (const auto play = startUpBootAd()->play) play(me->bootAd, 0, 0);
  }
  return 1;
}
