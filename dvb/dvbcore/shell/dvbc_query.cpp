// The read-side DVB queries (see dvbc_query.h). List queries read the shell lists under the
// shell mutex; queries that also ask the SI engine take the dvbcore lock before the shell
// mutex (the shell's lock order), or run under the caller's when its thread holds it.
#include "dvbc_query.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "configure.h"
#include "dvb_ait.h"
#include "dvb_nit.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_ts.h"
#include "dvbc_appmgr.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbc_guards.h"
#include "dvbc_shell.h"

namespace {

constexpr uint16_t kUnknownId = DVB_PLACEHOLDER_ONID;

using dvbcore::EngineGuard;
using dvbcore::ShellGuard;

DvbcList *shellList(int which) {
  DvbShell *me = dvbsi_shell();
  return me ? me->lists[which] : nullptr;
}

DvbSiManager *si() {
  DvbShell *me = dvbsi_shell();
  return me ? me->siManager : nullptr;
}

template <typename T>
T siValue(int id) {
  alignas(8) uint8_t buffer[16] = {};
  DvbSiManager *m = si();
  if (!m || DvbSiManager_getProperty(m, id, buffer) != 0) return T{};
  T v;
  std::memcpy(&v, buffer, sizeof v);
  return v;
}

DvbNitManager *nit() { return dvbnit_manager(siValue<void *>(501)); }

int itemCount(DvbcList *l) { return l ? l->count : 0; }

template <typename T>
T *itemAt(DvbcList *l, int i) {
  return reinterpret_cast<T *>(DvbcList_get(l, i));
}

bool wantsCount(const void *buffer, int max) { return buffer == nullptr || max <= 0; }

DvbShellService *findService(const uint16_t *triple) {
  if (!triple) return nullptr;
  const uint16_t key[3] = {triple[0], triple[1], triple[2]};
  return reinterpret_cast<DvbShellService *>(
      DvbcList_find(shellList(DVBSI_LIST_SERVICES), reinterpret_cast<uintptr_t>(key), dvbsi_compareServiceIds));
}

DvbShellBouquet *findBouquet(uint16_t id) {
  return reinterpret_cast<DvbShellBouquet *>(
      DvbcList_find(shellList(DVBSI_LIST_BOUQUETS), reinterpret_cast<uintptr_t>(&id), dvbsi_compareId16));
}

DvbShellNetwork *findNetwork(uint16_t id) {
  return reinterpret_cast<DvbShellNetwork *>(
      DvbcList_find(shellList(DVBSI_LIST_NETWORKS), reinterpret_cast<uintptr_t>(&id), dvbsi_compareId16));
}

// Zeroes the buffer and copies the text cut to size - 1 bytes. 1, or 0 without a buffer.
int putText(char *buffer, int size, const char *text) {
  if (!buffer || size <= 0) return 0;
  std::memset(buffer, 0, static_cast<size_t>(size));
  dvbsi_copyText(buffer, size, text);
  return 1;
}

bool nonEmpty(const char *t) { return t && t[0]; }

// The engine's service record of a listed service (dvbcore lock held).
SDTService *engineService(const uint16_t *t) {
  DvbSiManager *m = si();
  return m && t ? DvbSiManager_getService(m, t[0], t[1], t[2], 0) : nullptr;
}

bool sameStream(const DvbShellService *s, const DVBDelSys *record) {
  return !record || (s->service.originalNetworkId == record->original_network_id &&
                     s->service.transportStreamId == record->transport_stream_id);
}

}  // namespace

// ---- Networks ----

extern "C" int DVBSI_getNetworkIds(uint16_t *ids, int max) {
  EngineGuard g;
  if (!ids) {
    DVBC_LOG("network_ids========NULL\n");
    return 0;
  }
  DvbNitManager *n = nit();
  if (!n) {
    DVBC_LOG("pNitManager ==== NULL\n");
    return 0;
  }
  const int count = n->numNetworks;
  DVBC_LOG("num_network == %d\n", count);
  const int copied = std::min(max, count);
  for (int i = 0; i < copied; ++i) {
    uint16_t io = static_cast<uint16_t>(i);
    DvbNitManager_getProperty(n, 7, &io);
    ids[i] = io;
    DVBC_LOG("network_id == %d\n", io);
  }
  return copied < 0 ? 0 : copied;
}

extern "C" int DVBSI_getNetworks(DvbNetworkEntry *entries, int max) {
  ShellGuard g;
  DvbcList *l = shellList(DVBSI_LIST_NETWORKS);
  if (wantsCount(entries, max)) return itemCount(l);
  const int n = std::min(max, itemCount(l));
  for (int i = 0; i < n; ++i) entries[i] = DvbNetworkEntry{itemAt<DvbShellNetwork>(l, i)->networkId, 0};
  return n;
}

extern "C" int DVBSI_findNetwork(uint16_t networkId, DvbNetworkEntry *entry) {
  ShellGuard g;
  if (!findNetwork(networkId)) return 0;
  if (entry) *entry = DvbNetworkEntry{networkId, 0};
  return 1;
}

extern "C" int DVBSI_getNetworkName(uint16_t networkId, char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  ShellGuard g;
  DvbShell *me = dvbsi_shell();
  auto *current = me ? reinterpret_cast<DvbShellNetwork *>(me->currentNetwork) : nullptr;
  const DvbShellNetwork *item = current && current->networkId == networkId ? current : findNetwork(networkId);
  if (!item || !item->name) return 0;
  return putText(buffer, size, item->name);
}

extern "C" int DVBSI_getCurrentNetwork(DvbCurrentNetwork *out) {
  if (!out) return 0;
  EngineGuard g;
  DvbShell *me = dvbsi_shell();
  auto *current = me ? reinterpret_cast<DvbShellNetwork *>(me->currentNetwork) : nullptr;
  if (current) {
    DvbCurrentNetwork r{current->networkId, 0xFFFF};
    const int op = DvbSiManager_operatorCode(si());
    if (op == 12) {
      int16_t region = -1;
      if (DvbNitManager *n = nit()) DvbNitManager_getProperty(n, 11, &region);
      r.regionId = static_cast<uint16_t>(region);
    } else if (op == 30) {
      r.networkId = static_cast<uint16_t>(siValue<int32_t>(516));
    }
    DVBC_LOG("[DVBSI][getCurrentNetwork] me->currentNetwork->networkid : %d\n", current->networkId);
    *out = r;
    return 1;
  }
  const auto id = static_cast<uint16_t>(siValue<int32_t>(516));
  DVBC_LOG("[DVBSI][getCurrentNetwork] networkid : %d\n", id);
  if (id == 0xFFFF || !si()) return 0;
  *out = DvbCurrentNetwork{id, 0xFFFF};
  return 1;
}

extern "C" uint16_t DVBSI_getNetworkIdbyService(const uint16_t *triple) {
  if (!triple) return kUnknownId;
  EngineGuard g;
  uint16_t onid = triple[0], tsid = triple[1];
  DvbTSManager *ts = DvbNitManager_findTS(nit(), &onid, &tsid, 0);
  if (!ts) {
    DVBC_BREAKPOINT("[DVBCORE][C_SI]getNetworkIdbyService: get TS is NULL\n ");
    return kUnknownId;
  }
  return DvbTSManager_getNetworkId(ts);
}

extern "C" uint16_t DVBSI_getFirstNetworkId(void) {
  EngineGuard g;
  return DvbNitManager_getFirstNetworkId(nit());
}

extern "C" int DVBSI_getNITVersion(void) {
  EngineGuard g;
  uint32_t version = 0;
  if (DvbNitManager *n = nit()) DvbNitManager_getProperty(n, 5, &version);
  DVBC_LOG("[DVB]DVBSI_getNITVersion = %d", static_cast<int>(version));
  return static_cast<int>(version);
}

extern "C" int DVBSI_setNITVersion(int version) {
  DVBC_LOG("[DVB] TODO .......DVBSI_setNITVersion = %d", version);
  return 0;
}

// ---- Deliveries ----

extern "C" int DVBSI_getDeliveries(DVBDelSys *records, int max, int all) {
  ShellGuard g;
  DvbcList *l = shellList(all ? DVBSI_LIST_DELIVERIES : DVBSI_LIST_STREAM_DELIVERIES);
  if (wantsCount(records, max)) return itemCount(l);
  const int n = std::min(max, itemCount(l));
  for (int i = 0; i < n; ++i) records[i] = *itemAt<DVBDelSys>(l, i);
  return n;
}

extern "C" int DVBSI_getNetworkDeliveries(uint16_t networkId, DVBDelSys *records, int max) {
  ShellGuard g;
  DvbcList *l = shellList(DVBSI_LIST_DELIVERIES);
  const bool count = wantsCount(records, max);
  int n = 0;
  for (int i = 0; i < itemCount(l) && (count || n < max); ++i) {
    const DVBDelSys *d = itemAt<DVBDelSys>(l, i);
    if (d->network_id != networkId) continue;
    if (!count) records[n] = *d;
    ++n;
  }
  return n;
}

extern "C" int DVBSI_getDeliveryByTS(uint16_t originalNetworkId, uint16_t transportStreamId, DVBDelSys *record) {
  ShellGuard g;
  DVBDelSys key{};
  key.original_network_id = originalNetworkId;
  key.transport_stream_id = transportStreamId;
  const auto *d = reinterpret_cast<const DVBDelSys *>(
      DvbcList_find(shellList(DVBSI_LIST_DELIVERIES), reinterpret_cast<uintptr_t>(&key), dvbsi_compareDelivery));
  DVBC_LOG("*delsys.freq \n");
  if (!d) return 0;
  if (record) *record = *d;
  return 1;
}

extern "C" int DVBSI_getDeliveryTS(const DVBDelSys *record, uint16_t *ids) {
  if (!record || !ids) return 0;
  EngineGuard g;
  uint16_t onid = 0, tsid = 0;
  if (!DvbNitManager_findTS(nit(), &onid, &tsid, DVBDelSys_decimalToBcd(record->frequency))) return 0;
  ids[0] = onid;
  ids[1] = tsid;
  return 1;
}

extern "C" uint16_t DVBSI_getDeliveryNetworkId(DVBDelSys *record) {
  if (!record) return 0;
  if (record->network_id != 0xFFFF && record->network_id != kUnknownId) return record->network_id;
  EngineGuard g;
  DvbTSManager *ts = DvbNitManager_findTS(nit(), nullptr, nullptr, DVBDelSys_decimalToBcd(record->frequency));
  const uint16_t id = ts ? DvbTSManager_getNetworkId(ts) : 0;
  record->network_id = id;
  return id;
}

extern "C" int DVBSI_getCurrentDelsys(DVBDelSys *record) {
  if (!record) return 0;
  EngineGuard g;
  const auto *current = siValue<const DeliverySystem *>(503);
  if (!current || current->frequency == 0) return 0;
  DeliverySystem d = *current;
  if (d.type == 0) d.type = DVB_DELIVERY_CABLE;
  DVBDelSys out{};
  DVBDelSys_fromCore(&out, &d);
  uint16_t ids[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  if (DvbSiManager *m = si()) DvbSiManager_getProperty(m, 510, ids);
  out.original_network_id = ids[0];
  out.transport_stream_id = ids[1];
  DVBC_LOG("[DVB SI][DVBSI_getCurrentDelsys] on_id/ts_id/freq = %x/%x/%d\n", ids[0], ids[1], out.frequency);
  *record = out;
  return 1;
}

extern "C" int DVBSI_getSignalState(DvbSignalState *out) {
  if (!out) return 0;
  ShellGuard g;
  return DvbDevice_getCurrentSignalState(out) == 1 ? 1 : 0;
}

// ---- Satellites and transponders ----

extern "C" int DVBSI_getSatellites(void *, int) { return 0; }
extern "C" int DVBSI_getSatelliteName(void *, char *, int) { return 0; }
extern "C" int DVBSI_getSatelliteInfo(void *) { return 0; }
extern "C" int DVBSI_deleteSatellites(int) { return 0; }
extern "C" int DVBSI_setSatelliteProperty(void *, int, intptr_t) { return 0; }
extern "C" int DVBSI_saveSatellites(void) { return 0; }
extern "C" int DVBSI_getSatelliteList(void) { return 0; }
extern "C" int DVBSI_getTransponders(void *, void *, int) { return 0; }
extern "C" int DVBSI_addTransponder(void *, void *) { return 0; }
extern "C" int DVBSI_setTransponderProperty(void *, int) { return 0; }
extern "C" int DVBSI_deleteTransponders(void *, void *) { return 0; }

// ---- Bouquets ----

extern "C" int DVBSI_getBouquetIds(uint16_t *ids, int max) {
  ShellGuard g;
  DvbcList *l = shellList(DVBSI_LIST_BOUQUETS);
  if (wantsCount(ids, max)) return itemCount(l);
  const int n = std::min(max, itemCount(l));
  for (int i = 0; i < n; ++i) ids[i] = itemAt<DvbShellBouquet>(l, i)->bouquetId;
  return n;
}

extern "C" int DVBSI_hasBouquet(uint16_t bouquetId) {
  ShellGuard g;
  return findBouquet(bouquetId) ? 1 : 0;
}

extern "C" int DVBSI_getBouquetName(uint16_t bouquetId, const char *language, char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  ShellGuard g;
  const DvbShellBouquet *b = findBouquet(bouquetId);
  if (!b || b->nameCount < 1 || !b->names) return 0;
  const DvbShellBouquetName *entry = nullptr;
  if (!language) {
    entry = &b->names[0];
  } else {
    for (int i = 0; i < b->nameCount && !entry; ++i)
      if (strncasecmp(b->names[i].language, language, sizeof b->names[i].language) == 0) entry = &b->names[i];
  }
  if (!entry) return 0;
  return putText(buffer, size, entry->name ? entry->name : "");
}

extern "C" int DVBSI_getBouquetStreams(uint16_t bouquetId, DvbBouquetStreamEntry *entries, int max) {
  ShellGuard g;
  const DvbShellBouquet *b = findBouquet(bouquetId);
  if (!b) return 0;
  if (wantsCount(entries, max)) return b->streamCount;
  const int n = std::min(max, static_cast<int>(b->streamCount));
  for (int i = 0; i < n; ++i)
    entries[i] = DvbBouquetStreamEntry{b->streams[i].originalNetworkId, b->streams[i].transportStreamId, b->streams[i].value};
  return n;
}

extern "C" int DVBSI_getBouquetStreamServices(uint16_t bouquetId, const uint16_t *ids, DvbShellBouquetService *services,
                                              int max) {
  if (!ids) return 0;
  ShellGuard g;
  const DvbShellBouquet *b = findBouquet(bouquetId);
  for (int i = 0; b && i < b->streamCount; ++i) {
    const DvbShellBouquetStream &s = b->streams[i];
    if (s.originalNetworkId != ids[0] || s.transportStreamId != ids[1]) continue;
    if (wantsCount(services, max)) return s.serviceCount;
    const int n = std::min(max, static_cast<int>(s.serviceCount));
    if (n > 0) std::memcpy(services, s.services, sizeof(DvbShellBouquetService) * static_cast<size_t>(n));
    return n;
  }
  return 0;
}

extern "C" int DVBSI_getBouquetServices(uint16_t bouquetId, DvbShellBouquetService *services, int max) {
  ShellGuard g;
  const DvbShellBouquet *b = findBouquet(bouquetId);
  if (!b) return 0;
  const bool count = wantsCount(services, max);
  int n = 0;
  for (int i = 0; i < b->streamCount; ++i)
    for (int j = 0; j < b->streams[i].serviceCount && (count || n < max); ++j) {
      if (!count) services[n] = b->streams[i].services[j];
      ++n;
    }
  return n;
}

extern "C" uint16_t DVBSI_getBouquetChannelNumber(const uint16_t *triple, uint16_t bouquetId) {
  if (!triple) return 0xFFFF;
  ShellGuard g;
  const DvbShellBouquet *b = findBouquet(bouquetId);
  for (int i = 0; b && i < b->streamCount; ++i)
    for (int j = 0; j < b->streams[i].serviceCount; ++j) {
      const DvbShellBouquetService &s = b->streams[i].services[j];
      if (s.originalNetworkId == triple[0] && s.transportStreamId == triple[1] && s.serviceId == triple[2])
        return s.channelNumber;
    }
  return 0xFFFF;
}

extern "C" int DVBSI_getServiceBouquetIds(const uint16_t *triple, uint16_t *ids, int store) {
  if (!triple) return 0;
  ShellGuard g;
  DvbcList *l = shellList(DVBSI_LIST_BOUQUETS);
  int n = 0;
  for (int k = 0; k < itemCount(l); ++k) {
    const DvbShellBouquet *b = itemAt<DvbShellBouquet>(l, k);
    bool listed = false;
    for (int i = 0; i < b->streamCount && !listed; ++i)
      for (int j = 0; j < b->streams[i].serviceCount && !listed; ++j) {
        const DvbShellBouquetService &s = b->streams[i].services[j];
        listed = s.originalNetworkId == triple[0] && s.transportStreamId == triple[1] && s.serviceId == triple[2];
      }
    if (!listed) continue;
    if (ids && store) ids[n] = b->bouquetId;
    ++n;
  }
  return n;
}

// ---- Services ----

extern "C" int DVBSI_enumService(const DVBDelSys *record, BrellianService *services, int max) {
  ShellGuard g;
  if (record)
    DVBC_LOG("[DVBSI_enumService] item->service.onid = %d, item->service.tsid = %d\n", record->original_network_id,
             record->transport_stream_id);
  DvbcList *l = shellList(DVBSI_LIST_SERVICES);
  const bool count = wantsCount(services, max);
  int n = 0;
  for (int i = 0; i < itemCount(l) && (count || n < max); ++i) {
    const DvbShellService *s = itemAt<DvbShellService>(l, i);
    if (!sameStream(s, record)) continue;
    if (!count) services[n] = s->service;
    ++n;
  }
  DVBC_LOG("[DVBSI_enumService] n  = %d\n", n);
  return n;
}

extern "C" int DVBSI_getServiceIds(const DVBDelSys *record, DvbServiceTriple *triples, int max) {
  ShellGuard g;
  DvbcList *l = shellList(DVBSI_LIST_SERVICES);
  const bool count = wantsCount(triples, max);
  int n = 0;
  for (int i = 0; i < itemCount(l) && (count || n < max); ++i) {
    const DvbShellService *s = itemAt<DvbShellService>(l, i);
    if (!sameStream(s, record)) continue;
    if (!count)
      triples[n] = DvbServiceTriple{s->service.originalNetworkId, s->service.transportStreamId, s->service.serviceId, 0};
    ++n;
  }
  return n;
}

extern "C" int DVBSI_getService(const uint16_t *triple, BrellianService *service) {
  if (!triple || !service) return 0;
  // Under the shell mutex: the list may be rebuilt on the shell loop meanwhile.
  ShellGuard g;
  const DvbShellService *s = findService(triple);
  if (!s) return 0;
  DVBC_LOG("item->service.tsid  = %d\n", s->service.transportStreamId);
  DVBC_LOG("item->service.serviceid  = %d\n", s->service.serviceId);
  *service = s->service;
  return 1;
}

extern "C" int DVBSI_getServiceByFrequency(int32_t frequency, uint16_t serviceId, BrellianService *service) {
  if (!service) return 0;
  EngineGuard g;
  DvbSiManager *m = si();
  SDTService *s = m ? DvbSiManager_getService(m, 0, 0, serviceId, DVBDelSys_decimalToBcd(frequency)) : nullptr;
  if (!s) return 0;
  uint16_t ids[4] = {};
  SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
  const DvbShellService *item = findService(ids);
  if (!item) return 0;
  *service = item->service;
  return 1;
}

extern "C" int DVBSI_getCurrentService(uint16_t *triple) {
  if (!triple) return 0;
  DVBC_LOG("DVBSI_getCurrentService1\n");
  uint16_t ids[3] = {};
  const int found = ModuleDvb_getValue(3, ids);
  ShellGuard g;
  DVBC_LOG("DVBSI_getCurrentService2\n");
  if (found != 1) return 0;
  std::memcpy(triple, ids, sizeof ids);
  return 1;
}

extern "C" int JSM_DVB_SI_getIRKeyService(int key, uint16_t *triple) {
  if (!triple || key != 512) return 0;
  EngineGuard g;
  if (DvbSiManager_operatorCode(si()) != 3) return 0;
  DvbcList *l = shellList(DVBSI_LIST_SERVICES);
  for (int i = 0; i < itemCount(l); ++i) {
    const BrellianService &s = itemAt<DvbShellService>(l, i)->service;
    if (s.serviceType != 6) continue;
    triple[0] = s.originalNetworkId;
    triple[1] = s.transportStreamId;
    triple[2] = s.serviceId;
    DVBC_LOG("[JSM_DVB_SI_getIRKeyService] found service, onid/tsid/serviceid:0x%x/0x%x/%d. \n", triple[0], triple[1],
             triple[2]);
    return 1;
  }
  return 0;
}

namespace {
const DvbShellServiceName *nameEntry(const DvbShellService *s, const char *language) {
  for (int i = 0; s->names && i < s->nameCount; ++i)
    if (strncasecmp(s->names[i].language, language, sizeof s->names[i].language) == 0) return &s->names[i];
  return nullptr;
}
bool isDefaultLanguage(const DvbShellService *s, const char *language) {
  return strncasecmp(s->defaultLanguage, language, sizeof s->defaultLanguage) == 0;
}
}  // namespace

extern "C" int DVBSI_getServiceName(const uint16_t *triple, const char *language, char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  ShellGuard g;
  const DvbShellService *s = findService(triple);
  if (!s) return 0;
  const char *name = nullptr;
  if (language) {
    const DvbShellServiceName *e = nameEntry(s, language);
    if (e && nonEmpty(e->name)) name = e->name;
    else if (isDefaultLanguage(s, language) && nonEmpty(s->fullName)) name = s->fullName;
  } else if (nonEmpty(s->fullName)) {
    name = s->fullName;
  }
  if (!name) return 0;
  putText(buffer, size, name);
  DVBC_LOG("[DVBSI_getServiceName] name = %s\n", buffer);
  return 1;
}

extern "C" int DVBSI_getServiceProvider(const uint16_t *triple, const char *language, char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  ShellGuard g;
  const DvbShellService *s = findService(triple);
  if (!s) return 0;
  const char *provider = nullptr;
  if (language) {
    const DvbShellServiceName *e = nameEntry(s, language);
    if (e && nonEmpty(e->provider)) provider = e->provider;
    else if (isDefaultLanguage(s, language)) provider = s->provider;
  } else {
    provider = s->provider;
  }
  if (!provider) return 0;
  putText(buffer, size, provider);
  DVBC_LOG("[DVBSI_getServiceProvider] provider = %s\n", buffer);
  return 1;
}

extern "C" int DVBSI_getServiceLanguages(const uint16_t *triple, char *buffer, int size) {
  ShellGuard g;
  const DvbShellService *s = findService(triple);
  if (!s) return 0;
  if (!buffer || size <= 0) return s->nameCount;
  const int n = std::min(static_cast<int>(s->nameCount), size / 4);
  for (int i = 0; i < n; ++i) {
    std::memset(buffer + 4 * i, 0, 4);
    std::memcpy(buffer + 4 * i, s->names[i].language, strnlen(s->names[i].language, 3));
  }
  return n;
}

extern "C" int DVBSI_setServiceId(const uint16_t *triple, const BrellianService *record) {
  if (!triple || !record) return 0;
  EngineGuard g;
  DvbShellService *item = findService(triple);
  SDTService *s = engineService(triple);
  if (!item || !s) return 0;
  item->service.serviceId = record->serviceId;
  item->service.userValue = record->userValue;
  const uint16_t ids[3] = {triple[0], triple[1], record->serviceId};
  SDTService_setProperty(s, SERVICE_PROP_IDS, reinterpret_cast<uintptr_t>(ids), 0);
  SDTService_setProperty(s, SERVICE_PROP_COMPONENT_TAG, static_cast<uint16_t>(record->userValue), 0);
  return 1;
}

extern "C" int DVBSI_refreshServiceName(const uint16_t *triple, BrellianService *record) {
  if (!triple || !record) return 0;
  EngineGuard g;
  DvbShellService *item = findService(triple);
  SDTService *s = engineService(triple);
  if (!item || !s) return 0;
  return dvbsi_SDTServiceToBrellianService(s, record);
}

extern "C" int DVBSI_getServiceApplications(const uint16_t *triple, void *out, int max) {
  if (!triple) return 0;
  auto *records = static_cast<DvbServiceAppRecord *>(out);
  EngineGuard g;
  SDTService *s = engineService(triple);
  if (!s) return 0;
  int32_t count = 0;
  if (SDTService_getProperty(s, SERVICE_PROP_APP_COUNT, &count) != 0 || count < 0) count = 0;
  if (!records || max <= 0) return count;
  const int n = std::min(static_cast<int>(count), max);
  int filled = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Property 39 reads the index from its value and writes the application over it.
    alignas(void *) unsigned char slot[sizeof(void *)] = {};
    std::memcpy(slot, &i, sizeof i);
    if (SDTService_getProperty(s, SERVICE_PROP_APP, slot) != 0) continue;
    const DvbAitApp *app = nullptr;
    std::memcpy(&app, slot, sizeof app);
    if (app) filled += APPMGR_fillServiceAppRecord(app, &records[filled]);
  }
  return filled;
}

extern "C" int DVBSI_getETVApplication(const uint16_t *triple, void *out) {
  auto *record = static_cast<DvbServiceAppRecord *>(out);
  if (!triple || !record) return 0;
  EngineGuard g;
  void *app = nullptr;
  if (!si() || !dvbsi_siGetETVApplication(si(), triple[0], triple[1], triple[2], &app) || !app) return 0;
  return APPMGR_fillServiceAppRecord(static_cast<const DvbAitApp *>(app), record);
}

extern "C" int DVBSI_getAds(const uint16_t *triple, void *) {
  ShellGuard g;
  findService(triple);
  return 0;
}

// Opens the service of the triple through the play manager (as a service, no order, no flag):
// its answer (2 at once, 3 held back, 0 without a play manager), 0 for an unknown service.
extern "C" int DVBSI_open(const uint16_t *triple) {
  if (!triple) return -1;
  dvbcore::EngineGuard g;
  SDTService *s = dvbsi_siGetService(si(), triple[0], triple[1], triple[2], 0);
  DVBC_LOG("[DVBSI_open] %x.%x.%x service = %p\n", triple[0], triple[1], triple[2], static_cast<void *>(s));
  return s ? DvbServicePlayManager_open(s, 1, 0, 0) : 0;
}
extern "C" int DVBSI_getContentTypes(uint16_t *, int) { return 0; }

// ---- Sorting ----

namespace {
// Sorts the elements by their keys (texts byte by byte as unsigned characters, numbers
// numerically), ascending or the sequence reversed.
template <typename T, typename Key>
int sortBy(T *items, int count, int ascending, Key key) {
  if (!items || count <= 1) return 0;
  using K = decltype(key(items[0]));
  std::vector<std::pair<K, T>> pairs;
  pairs.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) pairs.emplace_back(key(items[i]), items[i]);
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  if (!ascending) std::reverse(pairs.begin(), pairs.end());
  for (int i = 0; i < count; ++i) items[i] = pairs[static_cast<size_t>(i)].second;
  return 0;
}
// std::string compares as unsigned characters through char_traits<char>::compare (memcmp).
std::string text(const char *buffer) { return buffer; }
}  // namespace

extern "C" int DVBSI_sortNetworks(DvbNetworkEntry *entries, int count, int key, int ascending) {
  ShellGuard g;
  if (key == 2)
    return sortBy(entries, count, ascending, [](const DvbNetworkEntry &e) {
      char name[256] = {};
      DVBSI_getNetworkName(e.networkId, name, sizeof name);
      return text(name);
    });
  return sortBy(entries, count, ascending, [](const DvbNetworkEntry &e) { return e.networkId; });
}

extern "C" int DVBSI_sortDeliveries(DVBDelSys *records, int count, int key, int ascending) {
  if (key == 1) return sortBy(records, count, ascending, [](const DVBDelSys &d) { return d.transport_stream_id; });
  return sortBy(records, count, ascending, [](const DVBDelSys &d) { return d.frequency; });
}

extern "C" int DVBSI_sortBouquetIds(uint16_t *ids, int count, int key, int ascending) {
  if (key == 2)
    return sortBy(ids, count, ascending, [](uint16_t id) {
      char name[256] = {};
      DVBSI_getBouquetName(id, nullptr, name, sizeof name);
      return text(name);
    });
  return sortBy(ids, count, ascending, [](uint16_t id) { return id; });
}

extern "C" int DVBSI_sortServices(BrellianService *services, int count, int key, int ascending) {
  if (key == 2)
    return sortBy(services, count, ascending, [](const BrellianService &s) {
      char name[260] = {};
      const uint16_t t[3] = {s.originalNetworkId, s.transportStreamId, s.serviceId};
      DVBSI_getServiceName(t, nullptr, name, sizeof name);
      return text(name);
    });
  return sortBy(services, count, ascending, [](const BrellianService &s) { return s.serviceId; });
}

extern "C" int DVBSI_sortApplications(DvbServiceAppRecord *records, int count, int key, int ascending) {
  if (key == 2) {
    return sortBy(records, count, ascending, [](const DvbServiceAppRecord &r) {
      char name[260] = {};
      APPMGR_getAppName(&r, name, sizeof name);
      return std::string(name);
    });
  }
  return sortBy(records, count, ascending, [](const DvbServiceAppRecord &r) { return r.applicationId; });
}
