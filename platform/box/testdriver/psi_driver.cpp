// A library the box tests preload into the box: once the file named by BOX_PSI_TRIGGER appears,
// it stands in, on loop 1, for the channel search that is not in the box yet: search mode 1, a
// TS handle for the delivery at 259 MHz deciding its ids by the PAT and the actual SDT, made
// current and tuned through the box's own "PSI" device under the dvbcore lock. The tuner's lock
// comes back through the box's relay to the shell loop, where the box's DVB message module
// hands it to the SI manager as 1009 and tells the pages (8001). The driver watches the
// module's messages on the way in: at PSI ready (1008) it logs the transport_stream_id and
// writes the SI dump of the running box to BOX_PSI_DUMP, looks service 2 up through "dvbcore"
// slot 3, then takes its TS handle and stand-in away again and gives the module its entry back.
// With BOX_PSI_DUMP_ONLY set it tunes nothing and stands in for nothing: the trigger only writes
// the dump of what the box holds. Everything of the box is found by name.
#include "loop_trigger.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dvb_delivery.h"
#include "dvb_si.h"
#include "dvb_ts.h"
#include "dvbsi_parts.h"

namespace {

using boxdriver::entry;

using Print = int (*)(const char *format, ...);
using Lock = void (*)();
using GetSi = DvbSiManager *(*)();
using GetHandle = void *(*)(int kind);
using SetParts = void (*)(const DvbSiPartsNeighbour *table);
using InstallNit = void (*)();
using GetParts = const DvbSiPartsNeighbour *(*)();
using TsNew = DvbTSManager *(*)(DvbSiManager *si, void *nit, uint16_t onid, uint16_t tsid);
using TsDelete = void (*)(DvbTSManager *ts);
using TsProc = int (*)(DvbTSManager *ts, int code, uintptr_t p1, uintptr_t p2);
using TsGetIds = void (*)(DvbTSManager *ts, uint16_t *onid, uint16_t *tsid);
using TsSetDelivery = int (*)(DvbTSManager *ts, const DeliverySystem *delivery);
using TsSetCriterion = void (*)(DvbTSManager *ts, int32_t value);
using TsGetSdt = void *(*)(DvbTSManager *ts);
using SdtSetProperty = int (*)(void *sdt, int name, int on);
using SiSetProperty = int (*)(DvbSiManager *si, int id, uintptr_t value);
using Dump = int (*)(DvbSiManager *si, int flags, FILE *out);
using Post = int (*)(int loopId, int handlerId, int code, uintptr_t p1, uintptr_t p2);
using Now = int64_t (*)();
using GetOps = void **(*)();
using GetService = void *(*)(DvbSiManager *si, uintptr_t onid, uintptr_t tsid, uintptr_t serviceId, uintptr_t frequency);
using GetServiceProperty = int (*)(void *service, int id, void *value);

constexpr int kRun = 1, kDump = 2;
constexpr uint32_t kMhz = 259;
constexpr int kRequestId = 0x259;

struct State {
  Print print = nullptr;
  DvbSiManager *si = nullptr;
  DvbShellModule *module = nullptr;
  DvbShellModule relay{};  // the box's own module entry, watched and given back
  DvbTSManager *ts = nullptr;
  // The box's own search manager and parts table, set aside while the stand-in runs.
  void *search = nullptr;
  const DvbSiPartsNeighbour *boxParts = nullptr;
  int handlerId = 0;
  int32_t searchValues[16] = {};
  bool reported = false;
} g;

// ---- The stand-in search: mode 1 (automatic), its other values kept as they are set ----
void *searchCreate(DvbSiManager *) { return &g; }
void searchDestroy(void *) {}
int searchProc(void *, int, uintptr_t, uintptr_t) { return 0; }
int searchGet(void *, int kind, int32_t *out) {
  *out = kind == 1 ? 1 : (kind >= 0 && kind < 16 ? g.searchValues[kind] : 0);
  return 0;
}
int searchSet(void *, int kind, uintptr_t value) {
  if (kind >= 0 && kind < 16) g.searchValues[kind] = static_cast<int32_t>(value);
  return 0;
}
int tsProc(void *ts, int code, uintptr_t p1, uintptr_t p2) {
  static auto proc = entry<TsProc>("DvbTSManager_proc");
  return proc ? proc(static_cast<DvbTSManager *>(ts), code, p1, p2) : 0;
}
int tsGetIds(void *ts, uint16_t *onid, uint16_t *tsid) {
  static auto get = entry<TsGetIds>("DvbTSManager_getIds");
  if (get) get(static_cast<DvbTSManager *>(ts), onid, tsid);
  return 0;
}

const DvbSiPartsNeighbour &parts() {
  static const DvbSiPartsNeighbour table = [] {
    DvbSiPartsNeighbour p{};
    p.search = DvbSiPart{searchCreate, searchDestroy, searchProc};
    p.tsProc = tsProc;
    p.tsGetIds = tsGetIds;
    p.searchGetProperty = searchGet;
    p.searchSetProperty = searchSet;
    return p;
  }();
  return table;
}

// ---- The watch on the box's DVB message module: every message goes on to the module; PSI
// ready (1008) is logged and the dump asked for on loop 1 (the dump takes the dvbcore lock,
// which the shell loop holds here).
int moduleProc(void *, int code, uintptr_t p1, uintptr_t p2) {
  if (code == 256 && p1 == 1008 && !g.reported) {
    g.reported = true;
    g.print("[PSIDRIVER] PSI ready, transport_stream_id %d\n", static_cast<int>(p2));
    entry<Post>("McEvent_post")(1, g.handlerId, kDump, 0, 0);
  }
  return g.relay.proc ? g.relay.proc(g.relay.handle, code, p1, p2) : 0;
}

uint32_t bcd(uint32_t value, int digits) {
  uint32_t out = 0;
  for (int i = 0; i < digits; ++i, value /= 10) out |= (value % 10) << (4 * i);
  return out;
}

void start() {
  auto si = entry<GetSi>("dvbsi_siManager");
  auto handle = entry<GetHandle>("DVBSI_getHandle");
  auto lock = entry<Lock>("dvbcore_lock");
  auto unlock = entry<Lock>("dvbcore_unlock");
  auto setParts = entry<SetParts>("dvbsi_setPartsNeighbour");
  auto tsNew = entry<TsNew>("DvbTSManager_new");
  if (!si || !handle || !lock || !unlock || !setParts || !tsNew || !si()) {
    g.print("[PSIDRIVER] the SI manager is not in the box\n");
    return;
  }
  g.si = si();
  if (!g.si->tunerHandle) {
    g.print("[PSIDRIVER] the box has no PSI device\n");
    return;
  }
  lock();
  if (auto getParts = entry<GetParts>("dvbsi_parts")) g.boxParts = getParts();
  g.search = g.si->searchManager;
  // The stand-in's entries, with the box's NIT manager wired in again beside them.
  setParts(&parts());
  if (auto installNit = entry<InstallNit>("dvbnit_installEntries")) installNit();
  g.si->searchManager = &g;
  g.module = static_cast<DvbShellModule *>(handle(15));
  g.relay = *g.module;
  if (!g.relay.proc) g.print("[PSIDRIVER] the box has no DVB message module\n");
  g.module->proc = moduleProc;
  g.ts = tsNew(g.si, nullptr, DVB_PLACEHOLDER_ONID, DVB_PLACEHOLDER_TSID);
  DeliverySystem d{};
  d.type = DVB_DELIVERY_CABLE;
  d.frequency = bcd(kMhz * 10000, 8);
  d.original_network_id = DVB_PLACEHOLDER_ONID;
  d.transport_stream_id = DVB_PLACEHOLDER_TSID;
  d.network_id = DVB_PLACEHOLDER_ONID;
  entry<TsSetDelivery>("DvbTSManager_setDeliverySystem")(g.ts, &d);
  entry<TsSetCriterion>("DvbTSManager_setONIdCriterion")(g.ts, 1);
  entry<TsSetCriterion>("DvbTSManager_setTSIdCriterion")(g.ts, 1);
  entry<SdtSetProperty>("DvbSdtManager_setProperty")(entry<TsGetSdt>("DvbTSManager_getSdt")(g.ts), 1, 1);
  entry<SiSetProperty>("DvbSiManager_setProperty")(g.si, 502, reinterpret_cast<uintptr_t>(g.ts));
  // Tuned through the box's device; the lock comes back through the shell loop.
  DvbDeviceInterface &psi = g.si->psi;
  psi.setValue(g.si->tunerHandle, 5, DVB_DELIVERY_CABLE);
  psi.setValue(g.si->tunerHandle, 6, kMhz * 10000);
  psi.setValue(g.si->tunerHandle, 8, 6875);
  psi.setValue(g.si->tunerHandle, 7, 3);
  g.si->tuneRequestId = kRequestId;
  g.si->flags &= ~static_cast<uint32_t>(DVBSI_FLAG_TUNE_STATE);
  g.si->tuneTime = static_cast<uint64_t>(entry<Now>("sdk_time_getMs")());
  psi.control(g.si->tunerHandle, DEV_CTRL_DELIVERY_TUNE, kRequestId);
  unlock();
  g.print("[PSIDRIVER] tuned %u MHz\n", kMhz);
}

// Writes the dump, then takes the TS handle and the stand-ins away.
void dumpAndLeave() {
  const char *path = std::getenv("BOX_PSI_DUMP");
  if (FILE *out = path ? std::fopen(path, "w") : nullptr) {
    entry<Dump>("DvbSiDump_write")(g.si, 0, out);
    std::fclose(out);
  }
  auto lock = entry<Lock>("dvbcore_lock");
  auto unlock = entry<Lock>("dvbcore_unlock");
  lock();
  // A module's service lookup through the "dvbcore" table: slot 3 by the stream's triplet, the
  // name through slot 6.
  auto ops = entry<GetOps>("sdk_getDvbcoreOps");
  void **table = ops ? ops() : nullptr;
  if (table && table[3] && table[6]) {
    void *service = reinterpret_cast<GetService>(table[3])(g.si, 8, 601, 2, 0);
    const char *name = nullptr;
    uint16_t ids[3] = {};
    if (service) {
      reinterpret_cast<GetServiceProperty>(table[6])(service, 1, &name);
      reinterpret_cast<GetServiceProperty>(table[6])(service, 6, ids);
    }
    g.print("[PSIDRIVER] slot 3 (8, 601, 2): %u/%u/%u '%s'\n", ids[0], ids[1], ids[2], name ? name : "(none)");
  }
  entry<SiSetProperty>("DvbSiManager_setProperty")(g.si, 502, 0);
  entry<TsDelete>("DvbTSManager_delete")(g.ts);
  g.ts = nullptr;
  g.si->searchManager = g.search;
  entry<SetParts>("dvbsi_setPartsNeighbour")(g.boxParts);
  *g.module = g.relay;
  unlock();
  g.print("[PSIDRIVER] done\n");
}

// The dump of what the box holds, with no tune and no stand-in.
void dumpOnly() {
  auto si = entry<GetSi>("dvbsi_siManager");
  const char *path = std::getenv("BOX_PSI_DUMP");
  FILE *out = path && si && si() ? std::fopen(path, "w") : nullptr;
  if (out == nullptr) {
    g.print("[PSIDRIVER] no dump written\n");
    return;
  }
  entry<Dump>("DvbSiDump_write")(si(), 0, out);
  std::fclose(out);
  g.print("[PSIDRIVER] dumped\n");
}

int onLoop(uintptr_t, int code, uintptr_t, uintptr_t) {
  g.print = entry<Print>("sdk_printf");
  if (!g.print) return 0;
  if (code == kRun && std::getenv("BOX_PSI_DUMP_ONLY")) dumpOnly();
  else if (code == kRun) start();
  else if (code == kDump) dumpAndLeave();
  return 0;
}

__attribute__((constructor)) void load() {
  const char *trigger = std::getenv("BOX_PSI_TRIGGER");
  if (!trigger) return;
  boxdriver::onLoopOneWhen(trigger, onLoop, kRun, &g.handlerId);
}

}  // namespace
