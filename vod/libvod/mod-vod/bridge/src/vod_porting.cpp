// The facade's table cache: six atomic words, filled by vod_porting_lookup from the module
// registry and emptied by vod_porting_release. Every forwarder reads its word, looks the
// tables up once more when it is empty, and answers the neutral value when the table or the
// slot is still missing. No lock is held here; the callees run on the caller's thread.
#include "vod_porting.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "netdev_settings.h"
#include "sdk_module.h"
#include "sdk_print.h"

#define VOD_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)

namespace {

enum Table { kAvmgr, kDvbcore, kNetdev, kRemoteCtl, kDazuvuriv, kControl, kTableCount };
constexpr const char *kTableNames[kTableCount] = {"avmgr", "dvbcore", "netdev", "RemoteCtl", "Dazuvuriv", "control"};
std::atomic<void **> g_tables[kTableCount];

using U = uintptr_t;
// The DVB core's slots that come with later modules all take six words and answer one.
using LateSlot = U (*)(U, U, U, U, U, U);

// The slot of the table as a function of type F, or null; looks the tables up when the
// table is not known yet.
template <typename F>
F slotOf(Table table, int slot) {
  void **t = g_tables[table].load();
  if (!t) {
    vod_porting_lookup();
    t = g_tables[table].load();
  }
  return t ? reinterpret_cast<F>(t[slot]) : nullptr;
}

U callLate(int slot, U a = 0, U b = 0, U c = 0, U d = 0, U e = 0) {
  auto fn = slotOf<LateSlot>(kDvbcore, slot);
  return fn ? fn(a, b, c, d, e, 0) : 0;
}

}  // namespace

extern "C" int vod_register_interface(void *vodInterface) {
  SdkModule record{};
  record.table = vodInterface;
  if (!sdk_registerModule("vod", &record)) VOD_LOG("[VOD] \"vod\" is registered already\n");
  return 1;
}

extern "C" void vod_porting_lookup(void) {
  for (int i = 0; i < kTableCount; ++i) {
    if (g_tables[i].load()) continue;
    void *table = nullptr;
    if (sdk_queryModule(kTableNames[i], &table) && table) g_tables[i].store(static_cast<void **>(table));
  }
}

extern "C" void vod_porting_release(void) {
  for (auto &t : g_tables) t.store(nullptr);
  sdk_unregisterModule("vod");
}

extern "C" int vod_netdev_get_info(int op, void *out) {
  auto fn = slotOf<int (*)(int, void *)>(kNetdev, 0);
  if (!fn) return -1;
  if (op != 4 || !out) return fn(op, out);
  // The network module writes the whole interface record (address, mask, gateway) while the
  // VOD callers give a place for the address alone: the record is read here and its address
  // copied out (the place keeps its value when the module writes nothing).
  NetIfconfig record{};
  std::memcpy(&record.address, out, sizeof record.address);
  const int rc = fn(op, &record);
  std::memcpy(out, &record.address, sizeof record.address);
  return rc;
}

extern "C" int TavrixEventQueue_post(int event, uintptr_t p1, uintptr_t p2) {
  VOD_LOG("[VOD] TavrixEventQueue_post %d %d %d.\n", event, static_cast<int>(p1), static_cast<int>(p2));
  auto post = slotOf<int (*)(int, U, U)>(kControl, 1);
  return post ? post(VOD_PAGE_EVENT, p1, p2) : -1;
}

extern "C" int vod_log_to_channel(int, const char *, ...) { return 0; }

extern "C" int vod_av_ioctl(int sample, int code, uintptr_t argument) {
  auto fn = slotOf<int (*)(int, int, uintptr_t)>(kAvmgr, 6);
  return fn ? fn(sample, code, argument) : -1;
}

extern "C" int vod_av_window_ctl(int sample, int code, uintptr_t argument) {
  auto fn = slotOf<int (*)(int, int, uintptr_t)>(kAvmgr, 7);
  return fn ? fn(sample, code, argument) : -1;
}

extern "C" int vod_av_sample(int windowType) {
  auto getHandle = slotOf<void *(*)()>(kAvmgr, 0);
  auto getSample = slotOf<int (*)(void *, int)>(kAvmgr, 1);
  if (!getHandle || !getSample) return 0;
  const int sample = getSample(getHandle(), windowType);
  return sample > 0 ? sample : 0;
}

extern "C" int vod_av_main_sample(void) {
  constexpr int kMainWindow = 5;
  return vod_av_sample(kMainWindow);
}

extern "C" uint32_t vod_stamp_to_ms(VodStampClock *clock, uint32_t stamp) {
  constexpr uint64_t kTicksPerMs = 90;
  if (!clock) return static_cast<uint32_t>(stamp / kTicksPerMs);
  if (!clock->started) {
    clock->ticks = stamp;
    clock->started = 1;
  } else {
    const auto step = static_cast<int32_t>(stamp - clock->last);
    clock->ticks = step < 0 && static_cast<uint64_t>(-static_cast<int64_t>(step)) > clock->ticks
                       ? 0
                       : clock->ticks + static_cast<uint64_t>(static_cast<int64_t>(step));
  }
  clock->last = stamp;
  return static_cast<uint32_t>(clock->ticks / kTicksPerMs);
}

extern "C" void *vod_dvb_get_si_handle(void) {
  auto fn = slotOf<void *(*)()>(kDvbcore, 0);
  return fn ? fn() : nullptr;
}

extern "C" U vod_dvb_stop_av(int flag) { return callLate(20, static_cast<U>(flag)); }

extern "C" U vod_dvb_set_tstv_channels(void *list, int count) {
  return callLate(28, reinterpret_cast<U>(list), static_cast<U>(count));
}

extern "C" U vod_dvb_close_service(void) { return callLate(29); }

extern "C" U vod_dvb_play_vod(void *dvbInfo) { return callLate(30, reinterpret_cast<U>(dvbInfo)); }

extern "C" U vod_dvb_request_dmx_private_data(uint32_t frequency, uint32_t qam, uint32_t delivery, uint32_t serviceId) {
  return callLate(31, frequency, qam, delivery, serviceId);
}

extern "C" int vod_dvb_get_si_property(void *handle, int prop, void *out) {
  auto fn = slotOf<int (*)(void *, int, void *)>(kDvbcore, 32);
  return fn ? fn(handle, prop, out) : 0;
}

extern "C" U vod_dvb_open_service(uint32_t frequency, uint32_t symbolRate, uint32_t qam, uint32_t serviceId,
                                  uint32_t pmtPid) {
  return callLate(37, frequency, symbolRate, static_cast<uint8_t>(qam), static_cast<uint16_t>(serviceId), pmtPid);
}

// Looked up and checked like the others: a missing table answers 0 instead of a crash.
extern "C" U vod_dvb_string_to_id(U a, U b) { return callLate(45, a, b); }

extern "C" U vod_dvb_request_data(U a, U b, U c, U d, U e) { return callLate(55, a, b, c, d, e); }

extern "C" U vod_dazuvuriv_slot3(U a, U b) {
  auto fn = slotOf<U (*)(U, U)>(kDazuvuriv, 3);
  return fn ? fn(a, b) : 0;
}

extern "C" U vod_dazuvuriv_slot5(U a, uint32_t b, U c) {
  auto fn = slotOf<U (*)(U, uint8_t, U)>(kDazuvuriv, 5);
  return fn ? fn(a, static_cast<uint8_t>(b), c) : 0;
}
