// The boot-time table tasks' shared pieces and the install into the task registry.
#include "startup_common.h"

#include "configure.h"
#include "dvb_startup_tasks.h"
#include "dvbc_log.h"

namespace startup {
namespace {

const DvbStartupAppNeighbour *g_app = nullptr;
bool g_absentLogged = false;

}  // namespace

void FrequencyList::add(uint32_t frequency) {
  for (const Entry &e : entries_)
    if (near(e.frequency, frequency)) return;
  entries_.push_back({frequency, false});
}

bool FrequencyList::take(uint32_t frequency) {
  bool taken = false;
  for (Entry &e : entries_)
    if (!e.taken && near(e.frequency, frequency)) e.taken = taken = true;
  return taken;
}

bool FrequencyList::wants(uint32_t frequency) const {
  for (const Entry &e : entries_)
    if (!e.taken && near(e.frequency, frequency)) return true;
  return false;
}

int32_t configItem(DvbSiManager *si, int item) { return dvbsi_configItem(si, item); }

const void *indexedRecord(DvbSiManager *si, int item, int32_t index) {
  auto *api = si ? static_cast<ConfigureApi *>(si->configuration) : nullptr;
  intptr_t record = index;
  if (!api || Configure_getValue(api, item, &record) != 0) return nullptr;
  return reinterpret_cast<const void *>(record);
}

const DvbStartupAppNeighbour *app() { return g_app; }

int registerContent(const char *name, const DvbStartUpContentOps *ops, uint32_t flags) {
  if (!g_app || !g_app->registerContent) {
    if (!g_absentLogged) DVBC_LOG("[STARTUP] start-up manager absent: no start-up task is created\n");
    g_absentLogged = true;
    return -1;
  }
  return g_app->registerContent(name, ops, flags);
}

void taskFinished(int index, int message, intptr_t value) {
  if (g_app && g_app->taskFinished) g_app->taskFinished(index, message, value);
}

void noteInstalled(const MonitorSectionFilter &filter) {
  if (filter.index > 0) DVBC_LOG("[DVBCORE][DVBCORE]ERR!!!\n");
}

void removeHeld(MonitorSectionFilter &filter, const char *tag) {
  if (filter.index <= 0) return;
  DVBC_LOG("%sdelete removeFilter  pid= 0x%x,table_id = 0x%x,time = %u\n", tag, filter.pid, filter.tableId,
           static_cast<unsigned>(dvbsi_nowMs()));
  DvbSiManager_removeFilter(DvbSiManager_getHandle(), filter.index);
  filter.index = 0;
}

}  // namespace startup

extern "C" void DvbStartup_setAppNeighbour(const DvbStartupAppNeighbour *table) {
  startup::g_app = table;
  startup::g_absentLogged = false;
}

extern "C" int DvbStartup_install(void) {
  DvbStartup_setAppNeighbour(DvbAppStartUpMgr_appNeighbour());
  DvbStartUpTasks_setInit("NIT", DvbNitStartup_init);
  DvbStartUpTasks_setInit("BAT", DvbBatStartup_init);
  DvbStartUpTasks_setInit("LOADER", DvbLoaderStartup_init);
  DvbStartUpTasks_setInit("TDT", DvbTdtStartup_init);
  DvbStartUpTasks_setInit("TOT", DvbTotStartup_init);
  DvbStartUpTasks_setInit("AD", DvbADStartup_init);
  DvbStartUpTasks_setInit("SHIFT", DvbTimeShiftStartup_init);
  DvbStartUpTasks_setInit("EIT", DvbEitStartupMgr_init);
  return 0;
}

extern "C" int DvbStartup_uninstall(void) {
  DvbStartUpTasks_setInit("NIT", nullptr);
  DvbStartUpTasks_setInit("BAT", nullptr);
  DvbStartUpTasks_setInit("LOADER", nullptr);
  DvbStartUpTasks_setInit("TDT", nullptr);
  DvbStartUpTasks_setInit("TOT", nullptr);
  DvbStartUpTasks_setInit("AD", nullptr);
  DvbStartUpTasks_setInit("SHIFT", nullptr);
  DvbStartUpTasks_setInit("EIT", nullptr);
  DvbStartup_setAppNeighbour(nullptr);
  return 0;
}
