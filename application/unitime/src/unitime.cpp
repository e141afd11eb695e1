// Unified time: the "Dazuvuriv" table over one process-wide clock.
#include "unitime.h"

#include "control_registry.h"
#include "sdk_module.h"
#include "sdk_print.h"

#include <time.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#define UNITIME_LOG(level, ...) SDK_LOG("debug-unitetime-level", (level), __VA_ARGS__)

namespace {

// The clock. Many threads read it and modules set it at any time, so every member is atomic;
// a reader may combine a new base with an old millisecond mark for one reading, never tear
// a value.
struct DazuvurivClock {
  std::atomic<int32_t> zone{DAZUVURIV_ZONE_DEFAULT};
  std::atomic<int64_t> baseSeconds{0};
  std::atomic<int64_t> baseMs{0};
  std::atomic<int32_t> lastMicroseconds{0};
  std::atomic<bool> started{false};
};
DazuvurivClock g_clock;
std::atomic<int64_t (*)(void)> g_msSource{nullptr};

int64_t nowMs() {
  auto source = g_msSource.load();
  return source ? source() : sdk_time_getMs();
}

// The SNTP manager's record. No request is ever made in this system.
struct SNTPTimeManager {
  int serverResult[3] = {-100, -100, -100};  // main, backup, user-set
  uint32_t flags = 0x118;
  char text[1] = {'\0'};
  char mainAddress[20] = {};
  char backupAddress[20] = {};
  DazuvurivHandler pending{};
  bool hasPending = false;
};

struct UnitimeModule {
  std::recursive_mutex lock;  // guards the manager
  std::unique_ptr<SNTPTimeManager> manager;
  void *control = nullptr;  // looked up at start, not used further
  void *netdev = nullptr;
};

// Creation and release of the record; held while a handler runs, so the record outlives it.
std::recursive_mutex g_recordLock;
std::unique_ptr<UnitimeModule> g_module;

int ntpRequest(void *) { return -1; }
const char *ntpText() {
  std::lock_guard<std::recursive_mutex> guard(g_recordLock);
  return g_module && g_module->manager ? g_module->manager->text : nullptr;
}
int ntpState() { return 0; }

const DazuvurivInterface kTable = {
    Dazuvuriv_getTimezone, Dazuvuriv_setTimezone, Dazuvuriv_getUtcTime,  Dazuvuriv_getUtcTimeAsync,
    Dazuvuriv_setUtcTime,  ntpRequest,            ntpText,               ntp_set_utc_server_ip,
    ntp_init_time_for_system, ntpState,
};
static_assert(sizeof(DazuvurivInterface) == DAZUVURIV_TABLE_SLOTS * sizeof(void *));

// Calls the handler with the record, keeping it as the pending one while it runs; a second
// request that arrives meanwhile only gets its answer when the clock already holds a date.
void notify(UnitimeModule &module, DazuvurivHandler *handler, SdkTimeOfDay *record) {
  SNTPTimeManager &manager = *module.manager;
  std::unique_lock<std::recursive_mutex> guard(module.lock);
  if (manager.hasPending) {
    UNITIME_LOG(7, "[unitetime][ntp] Do not repeat Calling get_utc_time in the same param! Ok?!\n");
    if (handler->callback && record->seconds > 10000) {
      UNITIME_LOG(7, "[unitetime][ntp] same param  fNotify !\n");
      guard.unlock();
      handler->callback(handler->user, record);
    }
    return;
  }
  manager.pending = *handler;
  manager.hasPending = true;
  guard.unlock();
  if (handler->callback) handler->callback(handler->user, record);
  guard.lock();
  manager.pending = {};
  manager.hasPending = false;
}

}  // namespace

extern "C" {

int Dazuvuriv_initialize(void) {
  std::lock_guard<std::recursive_mutex> guard(g_recordLock);
  if (g_module) return 1;
  g_module = std::make_unique<UnitimeModule>();
  UNITIME_LOG(7, "[unitetime][ntp] create SNTPTimeManager.\n");
  g_module->manager.reset(new (std::nothrow) SNTPTimeManager());
  if (!g_module->manager) UNITIME_LOG(7, "[unitetime][ntp] SNTPTimeManager memory allocated failed!\n");
  SdkModule record{};
  record.instance = g_module.get();
  record.table = const_cast<DazuvurivInterface *>(&kTable);
  sdk_registerModule("Dazuvuriv", &record);
  return 1;
}

int Dazuvuriv_start(void) {
  std::lock_guard<std::recursive_mutex> guard(g_recordLock);
  if (!g_module) return 0;
  g_module->control = sdk_getModuleOps("control");
  g_module->netdev = sdk_getModuleOps("netdev");
  return 1;
}

int Dazuvuriv_stop(void) { return 0; }

int Dazuvuriv_finalize(void) {
  std::lock_guard<std::recursive_mutex> guard(g_recordLock);
  if (!g_module) return 0;
  sdk_unregisterModule("Dazuvuriv");
  {
    std::lock_guard<std::recursive_mutex> moduleGuard(g_module->lock);
    g_module->manager.reset();
  }
  g_module.reset();
  return 0;
}

int Dazuvuriv_getTimezone(void) { return g_clock.zone.load(); }

int Dazuvuriv_setTimezone(int zone) {
  UNITIME_LOG(7, "[unitetime] ut_set_timezone, timezone=%d\n", zone);
  const int seconds = zone >= -12 && zone <= 12 ? zone * 3600 : zone;
  if (auto store = ControlRegistry_get()->StorageManager_setValue2) store("JsTimeZone", 0, seconds);
  g_clock.zone.store(seconds);
  return seconds;
}

int64_t Dazuvuriv_getUtcTime(void *out) {
  const int64_t elapsed = nowMs() - g_clock.baseMs.load();
  g_clock.lastMicroseconds.store(static_cast<int32_t>(elapsed % 1000) * 1000);
  const int64_t seconds = g_clock.baseSeconds.load() + elapsed / 1000;
  if (out) std::memcpy(out, &seconds, sizeof seconds);
  return seconds;
}

int Dazuvuriv_setUtcTime(int year, int month, int day, int hour, int minute, int second) {
  SdkTm tm{};
  tm.tm_year = static_cast<int32_t>(year & 0xFFFF) - 1900;
  tm.tm_mon = static_cast<int32_t>(month & 0xFFFF) - 1;
  tm.tm_mday = day & 0xFFFF;
  tm.tm_hour = hour & 0xFF;
  tm.tm_min = minute & 0xFF;
  tm.tm_sec = second & 0xFF;
  // The clock keeps UTC; local time adds the zone when it is read (sdk_localtime).
  const int64_t base = sdk_mktime(&tm);
  sdk_set_system_time(&base);
  // The mark first: a reader between the two stores sees the old base run from the new mark
  // (a moment early), never the new base run from an old mark (far ahead).
  g_clock.baseMs.store(nowMs());
  g_clock.baseSeconds.store(base);
  UNITIME_LOG(7, "[unitetime] ut_set_utc_time, %4d-%02d-%02d %02d:%02d:%02d\n", year & 0xFFFF, month & 0xFFFF,
              day & 0xFFFF, hour & 0xFF, minute & 0xFF, second & 0xFF);
  return 0;
}

int Dazuvuriv_getUtcTimeAsync(SdkTimeOfDay *record, DazuvurivHandler *handler) {
  if (!record) return 0;
  record->seconds = Dazuvuriv_getUtcTime(nullptr);
  record->microseconds = g_clock.lastMicroseconds.load();
  // The clock counts as set once it has a base; a first reading long after start-up (one
  // that already shows more than an hour of uptime) still takes the host's clock.
  const bool wasSet = g_clock.baseSeconds.load() > 0;
  int result = wasSet ? 0 : 1;
  {
    std::lock_guard<std::recursive_mutex> guard(g_recordLock);
    if (!g_module || !g_module->manager) {
      result = -1;
    } else if (handler) {
      notify(*g_module, handler, record);
    }
  }
  bool expected = false;
  if (g_clock.started.compare_exchange_strong(expected, true) && !wasSet) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    record->seconds = now.tv_sec;
    record->microseconds = static_cast<int32_t>(now.tv_nsec / 1000000) * 1000;
    const int64_t seconds = now.tv_sec;
    if (const SdkTm *utc = sdk_gmtime(&seconds)) {
      const SdkTm t = *utc;
      Dazuvuriv_setUtcTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    }
  }
  return result;
}

int ntp_set_utc_server_ip(const char *address) {
  UNITIME_LOG(7, "[unitetime][ntp] ntp_set_utc_server_ip, IP is (%s)\n", address ? address : "");
  ntp_init_time_for_system();
  return 0;
}

void ntp_init_time_for_system(void) {}

int32_t Dazuvuriv_lastMicroseconds(void) { return g_clock.lastMicroseconds.load(); }

void Dazuvuriv_setMsSource(int64_t (*source)(void)) { g_msSource.store(source); }

void Dazuvuriv_resetClock(void) {
  g_clock.zone.store(DAZUVURIV_ZONE_DEFAULT);
  g_clock.baseSeconds.store(0);
  g_clock.baseMs.store(0);
  g_clock.lastMicroseconds.store(0);
  g_clock.started.store(false);
}

}  // extern "C"
