// The CA module's calls into the tables of "avmgr", "netdev", "Dazuvuriv", "dvbcore" and
// "control". Each table is looked up by name and kept until the module is torn down; a table
// not registered yet stays unknown and is looked up again at the next lookup. Every forwarder
// answers 0 (null) while its table or its slot is absent. The tables are atomics: lookups run
// on the middleware thread, the forwarders on any thread.
#include "ca_internal.h"

#include <atomic>

#include "sdk_module.h"
#include "sdk_time.h"

namespace {

constexpr const char *kPeerNames[kCaPeerCount] = {"avmgr", "netdev", "Dazuvuriv", "dvbcore", "control"};
std::atomic<void **> g_peers[kCaPeerCount];

template <typename F>
F slotOf(CaPeer peer, int slot) {
  void **table = g_peers[peer].load();
  return table ? reinterpret_cast<F>(table[slot]) : nullptr;
}

bool hasSlot(CaPeer peer, int slot) { return slotOf<void *>(peer, slot) != nullptr; }

using U = uintptr_t;

}  // namespace

namespace ca {

void **peerTable(CaPeer peer) { return g_peers[peer].load(); }

void lookupPeers() {
  for (int i = 0; i < kCaPeerCount; ++i) {
    if (g_peers[i].load()) continue;
    void *table = nullptr;
    if (sdk_queryModule(kPeerNames[i], &table) && table) g_peers[i].store(static_cast<void **>(table));
  }
}

void clearPeers() {
  for (auto &peer : g_peers) peer.store(nullptr);
}

}  // namespace ca

#define CA_FORWARD(peer, slot, Type, ...)                               \
  do {                                                                  \
    if (auto fn_ = slotOf<Type>(peer, slot)) return (U)fn_(__VA_ARGS__); \
    return 0;                                                           \
  } while (0)

extern "C" int64_t ca_peer_dazuvuriv_getTime(void) {
  auto get = slotOf<int (*)(SdkTimeOfDay *, void *)>(kCaPeerDazuvuriv, 3);
  if (!get) return 0;
  SdkTimeOfDay record{};
  get(&record, nullptr);
  return record.seconds + sdk_time_testOffsetMs() / 1000;
}

extern "C" U ca_peer_avmgr_getHandle(void) { CA_FORWARD(kCaPeerAvmgr, 0, void *(*)(void), ); }
extern "C" U ca_peer_avmgr_getSample(U manager, U windowType) {
  CA_FORWARD(kCaPeerAvmgr, 1, int (*)(U, int), manager, static_cast<int>(windowType));
}
extern "C" U ca_peer_avmgr_open(U sample, U kind, U record) {
  CA_FORWARD(kCaPeerAvmgr, 3, int (*)(int, int, U), static_cast<int>(sample), static_cast<int>(kind), record);
}
extern "C" U ca_peer_avmgr_close(U sample, U kind, U audio, U video, U pcr) {
  CA_FORWARD(kCaPeerAvmgr, 4, int (*)(int, int, int, int, int), static_cast<int>(sample), static_cast<int>(kind),
             static_cast<int>(audio), static_cast<int>(video), static_cast<int>(pcr));
}
extern "C" U ca_peer_avmgr_ioctl(U sample, U code, U argument) {
  CA_FORWARD(kCaPeerAvmgr, 6, int (*)(int, int, U), static_cast<int>(sample), static_cast<int>(code), argument);
}
extern "C" U ca_peer_avmgr_windowCtl(U sample, U code, U argument) {
  CA_FORWARD(kCaPeerAvmgr, 7, int (*)(int, int, U), static_cast<int>(sample), static_cast<int>(code), argument);
}

extern "C" U ca_peer_dvbcore_siGetHandle(void) { CA_FORWARD(kCaPeerDvbcore, 0, void *(*)(void), ); }
extern "C" U ca_peer_dvbcore_siGetProperty(U si, U property, U out) {
  CA_FORWARD(kCaPeerDvbcore, 1, int (*)(U, int, U), si, static_cast<int>(property), out);
}
extern "C" U ca_peer_dvbcore_siSetProperty(U si, U property, U value) {
  CA_FORWARD(kCaPeerDvbcore, 2, int (*)(U, int, U), si, static_cast<int>(property), value);
}
extern "C" U ca_peer_dvbcore_sdtServiceProperty(U service, U property, U out) {
  CA_FORWARD(kCaPeerDvbcore, 6, int (*)(U, int, U), service, static_cast<int>(property), out);
}
extern "C" U ca_peer_dvbcore_nitFindTs(U nit, uint16_t *onid, uint16_t *tsid, uint32_t frequency) {
  CA_FORWARD(kCaPeerDvbcore, 7, U (*)(U, U, U, U), nit, reinterpret_cast<U>(onid), reinterpret_cast<U>(tsid),
             static_cast<U>(frequency));
}
extern "C" U ca_peer_dvbcore_sdtServiceByIndex(U sdt, U index) {
  CA_FORWARD(kCaPeerDvbcore, 12, U (*)(U, int), sdt, static_cast<int>(index));
}
extern "C" U ca_peer_dvbcore_sdtServiceCount(U sdt) { CA_FORWARD(kCaPeerDvbcore, 13, int (*)(U, int), sdt, 0); }
extern "C" U ca_peer_dvbcore_tsSdt(U ts) { CA_FORWARD(kCaPeerDvbcore, 14, U (*)(U), ts); }
extern "C" U ca_peer_dvbcore_siIoctl(U si, U code, U argument) {
  CA_FORWARD(kCaPeerDvbcore, 15, int (*)(U, int, U), si, static_cast<int>(code), argument);
}
// Slot 18 takes the address of its request: eight 32-bit fields (frequency, service id, audio,
// video, audio ECM, video ECM, EMM and PCR PIDs), not the values themselves.
extern "C" U ca_peer_dvbcore_playService(uint32_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e, uint16_t f,
                                         uint16_t g, uint16_t h) {
  const uint32_t request[8] = {a, b, c, d, e, f, g, h};
  CA_FORWARD(kCaPeerDvbcore, 18, int (*)(const uint32_t *), request);
}
extern "C" U ca_peer_dvbcore_openService(U handle, U isService, U order, U flag) {
  CA_FORWARD(kCaPeerDvbcore, 19, U (*)(U, U, U, U), handle, isService, order, flag);
}
extern "C" U ca_peer_dvbcore_updatePmtParam(const uint8_t *section, int length) {
  CA_FORWARD(kCaPeerDvbcore, 41, int (*)(const uint8_t *, int), section, length);
}
extern "C" U ca_peer_dvbcore_stringToId(int message, const char *text) {
  CA_FORWARD(kCaPeerDvbcore, 45, U (*)(U, U), static_cast<U>(message), reinterpret_cast<U>(text));
}
extern "C" U ca_peer_dvbcore_slot47(void) { CA_FORWARD(kCaPeerDvbcore, 47, int (*)(void), ); }
extern "C" U ca_peer_dvbcore_localAddFilter(const void *param) {
  if (!hasSlot(kCaPeerDvbcore, 50)) return 0;
  CA_FORWARD(kCaPeerDvbcore, 52, int (*)(const void *), param);
}
extern "C" U ca_peer_dvbcore_localRemoveFilter(int filterId) {
  if (!hasSlot(kCaPeerDvbcore, 51)) return 0;
  CA_FORWARD(kCaPeerDvbcore, 53, int (*)(int), filterId);
}
extern "C" U ca_peer_dvbcore_crc32(const uint8_t *bytes, int count) {
  CA_FORWARD(kCaPeerDvbcore, 54, uint32_t (*)(const uint8_t *, int), bytes, count);
}

extern "C" U ca_peer_control_post(int type, U p1, U p2) {
  CA_FORWARD(kCaPeerControl, 1, int (*)(int, U, U), type, p1, p2);
}
