// The SI dump (see dvb_si_dump.h): the transport streams the engine knows (the NIT's list when
// the NIT manager gives one, else the current and the next TS), their PATs, PMTs and SDT
// services, and the last time records, written as JSON by hand.
#include "dvb_si_dump.h"
#include "dvb_search.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dvb_bat.h"
#include "dvb_cat.h"
#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_pmt.h"
#include "dvb_sdt.h"
#include "dvb_si.h"
#include "dvb_tdt.h"
#include "dvb_ts.h"
#include "dvbc_query.h"
#include "dvbc_shell.h"
#include "dvbcore_mem.h"
#include "dvbsi_parts.h"

namespace {

// Builds the whole JSON document in one string and prints it at the end. DvbSiDump_write takes the
// core lock, collects the transport streams and their services once, and passes these lists to
// writers that each append one complete value; the caller writes the key before it. The main lists
// are sorted by id with stable sorts, so dumps of the same state compare equal, while the engine
// sections mostly keep the engine's own order. The writers read the engine's structures directly
// and hold borrowed pointers, so they must run under that lock.
void text(std::string &o, const char *s) {
  if (!s) {
    o += "null";
    return;
  }
  o += '"';
  for (const char *p = s; *p; ++p) {
    // Taken as unsigned, because with a signed char the bytes from 0x80 up would be negative and
    // fall into the control character branch below.
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      o += esc;
    } else {
      // Bytes from 0x80 up pass unchanged, so a UTF-8 name stays UTF-8.
      o += static_cast<char>(c);
    }
  }
  o += '"';
}

// The name is written without escaping, so it must be a plain identifier.
void key(std::string &o, const char *name) {
  o += '"';
  o += name;
  o += "\":";
}

// long long holds both signed and unsigned 32-bit fields without changing their value.
void number(std::string &o, long long v) { o += std::to_string(v); }

// Separates list entries and object members.
struct Comma {
  // Each list needs its own instance, nested ones too: the first call writes nothing and later
  // ones a comma, so it has to be called once before every entry and not for entries that are
  // skipped.
  bool first = true;
  void operator()(std::string &o) {
    if (!first) o += ',';
    first = false;
  }
};

std::vector<DvbTSManager *> transportStreams(DvbSiManager *si) {
  std::vector<DvbTSManager *> list;
  const DvbPatNeighbours &nb = *dvbpat_neighbours();
  auto add = [&](void *ts) {
    // Compares handles, not ids: the current TS is usually in the NIT's list already and must not
    // be dumped twice, while two distinct objects with equal ids both stay.
    if (ts && std::find(list.begin(), list.end(), ts) == list.end()) list.push_back(static_cast<DvbTSManager *>(ts));
  };
  // Either entry may be absent from the PAT's table, for instance when no NIT is wired in; the
  // list then comes from the current and next TS alone.
  if (si->nitManager && nb.nitTsCount && nb.nitTsAt) {
    const int n = nb.nitTsCount(si->nitManager);
    for (int i = 0; i < n; ++i) add(nb.nitTsAt(si->nitManager, i));
  }
  add(si->currentTS);
  add(si->nextTS);
  return list;
}

DvbPatManager *patOf(DvbTSManager *ts) { return static_cast<DvbPatManager *>(DvbTSManager_getPat(ts)); }

// A service with the PAT it was found under, which pmtOf needs to look up a PMT the service has no
// link to. Both pointers are borrowed.
struct ServiceEntry {
  SDTService *service;
  DvbPatManager *pat;
};

void writePat(std::string &o, const std::vector<DvbTSManager *> &list) {
  std::vector<DvbPatManager *> pats;
  for (DvbTSManager *ts : list)
    if (DvbPatManager *p = patOf(ts))
      if (p->flags & DVB_PAT_READY) pats.push_back(p);
  std::stable_sort(pats.begin(), pats.end(),
                   [](DvbPatManager *a, DvbPatManager *b) { return a->transport_stream_id < b->transport_stream_id; });
  o += '[';
  Comma c;
  for (DvbPatManager *p : pats) {
    c(o);
    o += '{';
    key(o, "transport_stream_id");
    number(o, p->transport_stream_id);
    o += ',';
    key(o, "programs");
    o += '[';
    // Sorts a copy of the pointers; the engine's own array must keep its order.
    std::vector<DvbPmtManager *> pmts(p->pmts, p->pmts + p->numPMTs);
    std::stable_sort(pmts.begin(), pmts.end(),
                     [](DvbPmtManager *a, DvbPmtManager *b) { return a->program_number < b->program_number; });
    Comma pc;
    for (DvbPmtManager *m : pmts) {
      pc(o);
      o += "{\"program_number\":";
      number(o, m->program_number);
      o += ",\"pmt_pid\":";
      number(o, m->pmt_pid);
      o += '}';
    }
    o += "]}";
  }
  o += ']';
}

std::vector<ServiceEntry> servicesOf(const std::vector<DvbTSManager *> &list) {
  std::vector<ServiceEntry> all;
  for (DvbTSManager *ts : list) {
    DvbPatManager *p = patOf(ts);
    // The services hang off the PAT's SDT. Unlike writePat this does not ask for a ready PAT, so
    // services can appear for a TS that is missing from "pat".
    if (!p || !p->sdt) continue;
    for (int32_t i = 0; i < p->sdt->numServices; ++i)
      if (p->sdt->services[i]) all.push_back({p->sdt->services[i], p});
  }
  // The same service id can occur on several streams, so the TS id decides between them: service
  // 10 on TS 1 comes before service 10 on TS 2, and both before service 11.
  std::stable_sort(all.begin(), all.end(), [](const ServiceEntry &a, const ServiceEntry &b) {
    if (a.service->serviceId != b.service->serviceId) return a.service->serviceId < b.service->serviceId;
    return a.service->transportStreamId < b.service->transportStreamId;
  });
  return all;
}

DvbPmtManager *pmtOf(const ServiceEntry &e) {
  // Prefers the PMT the service is linked to; otherwise the PAT is searched with the service id as
  // program number. May be null, which callers have to check.
  return e.service->pmt ? e.service->pmt : DvbPatManager_getPmtByProgramNumber(e.pat, e.service->serviceId);
}

// A PMT manager can exist before its table is ready. Until then its PID can be written, but its
// PCR PID and streams can not.
bool pmtReady(DvbPmtManager *m) { return m && (m->flags & DVB_PMT_READY); }

void writeServices(std::string &o, const std::vector<ServiceEntry> &all) {
  o += '[';
  Comma c;
  for (const ServiceEntry &e : all) {
    c(o);
    DvbPmtManager *m = pmtOf(e);
    o += "{\"service_id\":";
    number(o, e.service->serviceId);
    // A service always has its two texts: one whose service descriptor was damaged (or never
    // came) has them empty.
    o += ",\"name\":";
    text(o, e.service->serviceName ? e.service->serviceName : "");
    o += ",\"provider\":";
    text(o, e.service->providerName ? e.service->providerName : "");
    // The type the SDT gave; the engine's own (after its rules) is in "engine".
    o += ",\"type\":";
    // An original type of 0 counts as not given, and the engine's type is written in its place.
    number(o, e.service->originalServiceType ? e.service->originalServiceType : e.service->serviceType);
    o += ",\"pmt_pid\":";
    if (m) number(o, m->pmt_pid);
    else o += "null";
    o += ",\"pcr_pid\":";
    // For a PMT that is known but not ready the service has a PMT PID, a null PCR PID and an empty
    // stream list.
    if (pmtReady(m)) number(o, m->pcr_pid);
    else o += "null";
    o += ",\"streams\":[";
    if (pmtReady(m)) {
      std::vector<DvbPmtStream *> streams;
      // Copies the usable pointers: the array may have null entries, which the sort below would
      // dereference.
      for (int32_t i = 0; i < m->numStreams; ++i)
        if (m->streams[i]) streams.push_back(m->streams[i]);
      std::stable_sort(streams.begin(), streams.end(), [](DvbPmtStream *a, DvbPmtStream *b) { return a->pid < b->pid; });
      Comma sc;
      for (DvbPmtStream *s : streams) {
        sc(o);
        o += "{\"pid\":";
        number(o, s->pid);
        o += ",\"stream_type\":";
        // The type before the engine's own classification, which writeEngine gives as class and
        // coding.
        number(o, s->original_streamType);
        o += '}';
      }
    }
    o += "]}";
  }
  o += ']';
}

void isoTime(std::string &o, const DvbTimeRecord &t) {
  // Normal values take 22 characters with the two quotes, plus the terminator; snprintf cuts off
  // whatever odd field values would add beyond the buffer.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "\"%04d-%02d-%02dT%02d:%02d:%02dZ\"", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  o += buffer;
}

void writeTime(std::string &o, DvbSiManager *si) {
  o += "{\"tdt\":";
  // Bit 0 of timeRecords says a TDT was kept and bit 1 a TOT. A clear bit gives null, so an unset
  // record never shows as a time of zeros: with a value of 1 the time is written and the offset is
  // null.
  if (si->timeRecords & 1) isoTime(o, si->lastTdt);
  else o += "null";
  o += ",\"tot_offset\":";
  if (si->timeRecords & 2) number(o, si->lastTot.offset);
  else o += "null";
  o += '}';
}

const char *className(uint8_t cls) {
  switch (cls) {
    case PMT_STREAM_VIDEO: return "video";
    case PMT_STREAM_AUDIO: return "audio";
    default: return "other";
  }
}

// Shows what the engine made of the tables: stream classes, final service types, made-up services,
// the CA entries and the time. Streams keep the order of their PMT here, where writeServices sorts
// them by PID.
void writeEngine(std::string &o, DvbSiManager *si, const std::vector<DvbTSManager *> &list,
                 const std::vector<ServiceEntry> &all) {
  o += "{\"streams\":[";
  Comma c;
  for (const ServiceEntry &e : all) {
    DvbPmtManager *m = pmtOf(e);
    // Skips the service before the comma is written; a comma first would leave a gap in the list.
    if (!pmtReady(m)) continue;
    for (int32_t i = 0; i < m->numStreams; ++i) {
      const DvbPmtStream *s = m->streams[i];
      if (!s) continue;
      c(o);
      o += "{\"service_id\":";
      number(o, e.service->serviceId);
      o += ",\"pid\":";
      number(o, s->pid);
      o += ",\"class\":";
      text(o, className(s->stream_type));
      o += ",\"coding\":";
      number(o, s->cording_type);
      o += '}';
    }
  }
  // Unlike the streams, the types cover every collected service, with or without a ready PMT.
  o += "],\"types\":[";
  Comma tc;
  for (const ServiceEntry &e : all) {
    tc(o);
    o += "{\"service_id\":";
    number(o, e.service->serviceId);
    o += ",\"type\":";
    number(o, e.service->serviceType);
    o += ",\"actual\":";
    o += (e.service->stateFlags & SDT_SERVICE_ACTUAL) ? "true" : "false";
    o += ",\"hidden\":";
    o += (e.service->stateFlags & SDT_SERVICE_HIDDEN) ? "true" : "false";
    o += '}';
  }
  o += "],\"made_up\":[";
  Comma mc;
  for (const ServiceEntry &e : all)
    if (e.service->stateFlags & SDT_SERVICE_MADE_UP) {
      mc(o);
      number(o, e.service->serviceId);
    }
  o += "],\"cat\":[";
  Comma cc;
  for (DvbTSManager *ts : list) {
    DvbPatManager *p = patOf(ts);
    if (!p || !p->cat) continue;
    // The count is held to the size of the CAT's arrays as well, so a larger count can't lead the
    // loop past their end.
    for (int32_t i = 0; i < p->cat->numEntries && i < DVB_CAT_MAX_ENTRIES; ++i) {
      cc(o);
      o += "{\"transport_stream_id\":";
      number(o, p->transport_stream_id);
      o += ",\"emm_pid\":";
      number(o, p->cat->emmPids[i]);
      o += ",\"ca_system_id\":";
      number(o, p->cat->caSystemIds[i]);
      o += '}';
    }
  }
  o += "],\"time_record\":";
  if (si->timeRecords) {
    // The TOT wins when both have come, as with a value of 3, because it carries an offset; the
    // TDT stands in when it is alone.
    const DvbTimeRecord &t = (si->timeRecords & 2) ? si->lastTot : si->lastTdt;
    o += "{\"date_time\":";
    isoTime(o, t);
    o += ",\"offset\":";
    // The marker value means the record has no offset. It becomes null so a reader doesn't take it
    // for a number.
    if (t.offset == DVB_TIME_NO_OFFSET) o += "null";
    else number(o, t.offset);
    o += '}';
  } else {
    o += "null";
  }
  o += '}';
}

void writeDelivery(std::string &o, const DeliverySystem *d) {
  // A frequency of 0 marks a delivery that was never filled in, so it is written like a missing
  // one.
  if (!d || d->frequency == 0) {
    o += "null";
    return;
  }
  o += "{\"type\":";
  // A delivery without a type is reported as cable.
  number(o, d->type ? d->type : DVB_DELIVERY_CABLE);
  o += ",\"frequency\":";
  number(o, d->frequency);
  o += ",\"symbol_rate\":";
  number(o, d->symbol_rate);
  o += ",\"modulation\":";
  number(o, d->modulation);
  o += '}';
}

// A TS belongs to a network that announced it: its delivery or one of its id triples names
// the network, or the network announced a delivery on its exact frequency.
bool inNetwork(DvbNitManager *nit, DvbTSManager *ts, uint16_t networkId) {
  const DeliverySystem *d = DvbTSManager_getDeliverySystem(ts);
  // The direct evidence comes first; the lookup by frequency is needed only when neither the
  // delivery nor the id triples name the network.
  if ((d && d->network_id == networkId) || DvbTSManager_findNetworkId(ts, networkId) > 0) return true;
  const DeliverySystem *announced = d ? DvbNitManager_getBackDeliveryByFrequency(nit, d->frequency) : nullptr;
  // One TS can satisfy this for several networks, and it is then listed under each of them.
  return announced && announced->network_id == networkId;
}

// The networks of the NIT with the TS each announced, sorted by ids.
void writeNetworks(std::string &o, DvbNitManager *nit) {
  o += '[';
  // The key is already written, so a missing NIT must still give a value: the empty list keeps the
  // JSON valid.
  if (!nit) {
    o += ']';
    return;
  }
  std::vector<const DvbNitNetwork *> nets;
  // Pointers into the manager's own array are sorted, not the array; they hold as long as the
  // network list isn't changed, which is one reason for the lock.
  for (int i = 0; i < nit->numNetworks; ++i) nets.push_back(&nit->networks[i]);
  std::stable_sort(nets.begin(), nets.end(),
                   [](const DvbNitNetwork *a, const DvbNitNetwork *b) { return a->network_id < b->network_id; });
  Comma nc;
  for (const DvbNitNetwork *net : nets) {
    nc(o);
    o += "{\"network_id\":";
    number(o, net->network_id);
    o += ",\"name\":";
    text(o, net->name);
    o += ",\"transport_streams\":[";
    std::vector<DvbTSManager *> list;
    for (int i = 0; i < nit->numStreams; ++i)
      if (inNetwork(nit, nit->listStreams[i], net->network_id)) list.push_back(nit->listStreams[i]);
    std::stable_sort(list.begin(), list.end(), [](DvbTSManager *a, DvbTSManager *b) {
      // The ids are not read from the TS directly but fetched through out parameters, so both
      // sides need locals. The order is network first: (1, 1101) comes before (2, 5).
      uint16_t ao = 0, at = 0, bo = 0, bt = 0;
      DvbTSManager_getIds(a, &ao, &at);
      DvbTSManager_getIds(b, &bo, &bt);
      return ao != bo ? ao < bo : at < bt;
    });
    Comma tc;
    for (DvbTSManager *ts : list) {
      uint16_t onid = 0, tsid = 0;
      DvbTSManager_getIds(ts, &onid, &tsid);
      tc(o);
      o += "{\"original_network_id\":";
      number(o, onid);
      o += ",\"transport_stream_id\":";
      number(o, tsid);
      o += ",\"delivery\":";
      writeDelivery(o, DvbTSManager_getDeliverySystem(ts));
      o += '}';
    }
    o += "]}";
  }
  o += ']';
}

// The NIT's own bookkeeping: section versions and CRCs, the back delivery list, the LCN list,
// the linkage ids and the backup held across a search.
void writeNitEngine(std::string &o, DvbNitManager *nit) {
  // Reads the manager without a null check, so the caller must have one. These lists stay in
  // engine order, since the order is part of the state being shown.
  o += "{\"sections\":[";
  Comma sc;
  for (int i = 0; i < nit->numNetworks; ++i) {
    const DvbNitNetwork &net = nit->networks[i];
    // The section number is the index itself; version and CRC are asked for per section, so
    // sections of one network with differing versions show up.
    for (int s = 0; s < net.numSections; ++s) {
      sc(o);
      o += "{\"network_id\":";
      number(o, net.network_id);
      o += ",\"section_number\":";
      number(o, s);
      o += ",\"version\":";
      number(o, DvbNitNetwork_version(&net, s));
      o += ",\"crc\":";
      number(o, DvbNitNetwork_crc(&net, s));
      o += '}';
    }
  }
  o += "],\"back_deliveries\":[";
  Comma bc;
  for (int i = 0; i < nit->backDeliveries.count; ++i) {
    bc(o);
    writeDelivery(o, &nit->backDeliveries.items[i]);
  }
  o += "],\"lcn\":[";
  Comma lc;
  for (int i = 0; i < nit->numLcn; ++i)
    for (int k = 0; k < nit->lcnList[i].count; ++k) {
      lc(o);
      o += "{\"frequency\":";
      number(o, nit->lcnList[i].frequency);
      o += ",\"service_id\":";
      number(o, nit->lcnList[i].pairs[2 * k]);
      o += ",\"channel\":";
      number(o, nit->lcnList[i].pairs[2 * k + 1]);
      o += '}';
    }
  o += "],\"linkages\":{";
  // The last value in each row is the number of ids the loop below reads, so it must not exceed
  // the length of the manager's array.
  struct Row {
    const char *name;
    const uint16_t *ids;
    int n;
  } rows[] = {{"standby", nit->standbyIds, 2},         {"start_up", nit->startUpIds, 3},
              {"advertisement", nit->advertisementIds, 3}, {"application", nit->applicationIds, 3},
              {"configuration", nit->configurationIds, 3}, {"information", nit->infoLinkage, 4}};
  Comma rc;
  for (const Row &r : rows) {
    rc(o);
    key(o, r.name);
    o += '[';
    for (int k = 0; k < r.n; ++k) {
      if (k) o += ',';
      number(o, r.ids[k]);
    }
    o += ']';
  }
  // The state set aside across a search, null when none is held.
  o += "},\"backup\":";
  // hasBackup answers 0 for none, and 2 marks a manual one; another non-zero answer is a backup
  // with "manual" false.
  if (const int held = DvbNitManager_hasBackup(nit)) {
    o += "{\"manual\":";
    o += held == 2 ? "true" : "false";
    o += ",\"streams\":";
    number(o, nit->baknumStreams);
    o += ",\"deliveries\":";
    number(o, nit->keptDeliveries.count);
    o += ",\"networks\":";
    number(o, nit->numKeptNetworks);
    o += '}';
  } else {
    o += "null";
  }
  o += '}';
}

// The flag goes straight to the query: writeShell calls this with 1 for "deliveries" and with 0
// for "stream_deliveries".
void writeDeliveries(std::string &o, int all) {
  // The first call has no buffer and is there to get the count. A negative answer is raised to 0,
  // because as a size_t it would ask for an enormous vector.
  std::vector<DVBDelSys> list(static_cast<size_t>(std::max(0, DVBSI_getDeliveries(nullptr, 0, all))));
  // The second call fills the buffer and says how many entries it wrote. If the first said 5 and
  // this one 3, the two blank entries at the end are dropped and not dumped as zeros.
  list.resize(static_cast<size_t>(std::max(0, DVBSI_getDeliveries(list.data(), static_cast<int>(list.size()), all))));
  o += '[';
  Comma c;
  for (const DVBDelSys &d : list) {
    c(o);
    o += "{\"frequency\":";
    number(o, d.frequency);
    o += ",\"symbol_rate\":";
    number(o, d.symbol_rate);
    o += ",\"modulation\":";
    number(o, d.modulation);
    o += ",\"original_network_id\":";
    number(o, d.original_network_id);
    o += ",\"transport_stream_id\":";
    number(o, d.transport_stream_id);
    o += ",\"network_id\":";
    number(o, d.network_id);
    o += '}';
  }
  o += ']';
}

void pidList(std::string &o, const BrellianStream *streams, int count) {
  o += '[';
  Comma c;
  // The record's arrays have a fixed size, so the count is limited to it before it is used as an
  // index.
  for (int i = 0; i < count && i < DVBSI_SERVICE_STREAMS; ++i) {
    c(o);
    number(o, streams[i].pid);
  }
  o += ']';
}

// The shell's lists as the read-side queries answer them.
void writeShell(std::string &o) {
  o += "{\"deliveries\":";
  writeDeliveries(o, 1);
  o += ",\"stream_deliveries\":";
  writeDeliveries(o, 0);
  DVBDelSys current{};
  o += ",\"current_delivery\":";
  // Only the frequency is written, enough to find the entry in the delivery lists above.
  if (DVBSI_getCurrentDelsys(&current)) number(o, current.frequency);
  else o += "null";
  o += ",\"networks\":[";
  // Count, fill and shrink as in writeDeliveries; the services and bouquets below do the same.
  std::vector<DvbNetworkEntry> nets(static_cast<size_t>(std::max(0, DVBSI_getNetworks(nullptr, 0))));
  nets.resize(static_cast<size_t>(std::max(0, DVBSI_getNetworks(nets.data(), static_cast<int>(nets.size())))));
  Comma nc;
  for (const DvbNetworkEntry &n : nets) {
    char name[256] = {};
    nc(o);
    o += "{\"network_id\":";
    number(o, n.networkId);
    o += ",\"name\":";
    // A failed query gives null, which stays distinct from a name that was found and is empty.
    text(o, DVBSI_getNetworkName(n.networkId, name, sizeof name) ? name : nullptr);
    o += '}';
  }
  DvbCurrentNetwork cn{};
  o += "],\"current_network\":";
  if (DVBSI_getCurrentNetwork(&cn)) number(o, cn.networkId);
  else o += "null";
  o += ",\"services\":[";
  std::vector<BrellianService> list(static_cast<size_t>(std::max(0, DVBSI_enumService(nullptr, nullptr, 0))));
  list.resize(static_cast<size_t>(std::max(0, DVBSI_enumService(nullptr, list.data(), static_cast<int>(list.size())))));
  Comma sc;
  for (const BrellianService &s : list) {
    // The queries take the three ids in this order: network, stream, service.
    const uint16_t ids[3] = {s.originalNetworkId, s.transportStreamId, s.serviceId};
    char name[256] = {}, provider[256] = {};
    sc(o);
    o += "{\"original_network_id\":";
    number(o, s.originalNetworkId);
    o += ",\"transport_stream_id\":";
    number(o, s.transportStreamId);
    o += ",\"service_id\":";
    number(o, s.serviceId);
    o += ",\"name\":";
    text(o, DVBSI_getServiceName(ids, nullptr, name, sizeof name) ? name : nullptr);
    o += ",\"record_name\":";
    // The name carried in the service record, next to the one the name query gave, so a difference
    // between the two is visible.
    text(o, s.name);
    o += ",\"provider\":";
    text(o, DVBSI_getServiceProvider(ids, nullptr, provider, sizeof provider) ? provider : nullptr);
    o += ",\"type\":";
    number(o, s.serviceType);
    o += ",\"pmt_pid\":";
    number(o, s.pmtPid);
    o += ",\"pcr_pid\":";
    number(o, s.pcrPid);
    o += ",\"audio\":";
    pidList(o, s.audio, s.audioCount);
    o += ",\"video\":";
    pidList(o, s.video, s.videoCount);
    o += '}';
  }
  o += "],\"bouquets\":[";
  std::vector<uint16_t> bouquets(static_cast<size_t>(std::max(0, DVBSI_getBouquetIds(nullptr, 0))));
  bouquets.resize(static_cast<size_t>(std::max(0, DVBSI_getBouquetIds(bouquets.data(), static_cast<int>(bouquets.size())))));
  Comma bc;
  for (uint16_t id : bouquets) {
    char name[256] = {};
    bc(o);
    o += "{\"bouquet_id\":";
    number(o, id);
    o += ",\"name\":";
    text(o, DVBSI_getBouquetName(id, nullptr, name, sizeof name) ? name : nullptr);
    o += '}';
  }
  o += "]}";
}

// The bouquets by id: name and every service reference, sorted by their ids.
void writeBouquets(std::string &o, DvbBatManager *bat) {
  o += '[';
  std::vector<const DvbBouquet *> list;
  // Without a BAT manager the loop never starts and the result is an empty list.
  for (int i = 0; bat && i < bat->bouquets.count; ++i) list.push_back(bat->bouquets.items[i]);
  std::stable_sort(list.begin(), list.end(),
                   [](const DvbBouquet *a, const DvbBouquet *b) { return a->bouquet_id < b->bouquet_id; });
  Comma bc;
  for (const DvbBouquet *b : list) {
    // Flattens the tree of streams and services, so the sort can run over the whole bouquet and
    // does not depend on how its TS entries are ordered.
    struct Ref {
      uint16_t onid, tsid, sid;
    };
    std::vector<Ref> refs;
    for (int i = 0; i < b->numTS; ++i)
      for (int j = 0; j < b->ts[i]->numServices; ++j)
        refs.push_back({b->ts[i]->original_network_id, b->ts[i]->transport_stream_id, b->ts[i]->services[j]->service_id});
    std::stable_sort(refs.begin(), refs.end(), [](const Ref &x, const Ref &y) {
      // Compares network, then stream, then service: (1, 2, 9) comes before (1, 3, 1).
      return x.onid != y.onid ? x.onid < y.onid : x.tsid != y.tsid ? x.tsid < y.tsid : x.sid < y.sid;
    });
    bc(o);
    o += "{\"bouquet_id\":";
    number(o, b->bouquet_id);
    o += ",\"name\":";
    text(o, b->name);
    o += ",\"services\":[";
    Comma rc;
    for (const Ref &r : refs) {
      rc(o);
      o += "{\"original_network_id\":";
      number(o, r.onid);
      o += ",\"transport_stream_id\":";
      number(o, r.tsid);
      o += ",\"service_id\":";
      number(o, r.sid);
      o += '}';
    }
    o += "]}";
  }
  o += ']';
}

// The BAT manager's own state: its flags, and per bouquet the TS entries with their content
// type and section number and every channel record, in list order.
void writeBatEngine(std::string &o, DvbBatManager *bat) {
  // Needs a manager, as the caller checks. Nothing is sorted here, so the positions are those of
  // the engine's arrays.
  o += "{\"status\":";
  number(o, bat->status);
  o += ",\"flags\":";
  number(o, bat->flags);
  o += ",\"version\":";
  number(o, bat->version);
  // Whether the search asked for the BAT on any of its TS (a search that did and holds no
  // bouquet missed them).
  o += (bat->flags & DVB_BAT_ASKED) ? ",\"asked\":true" : ",\"asked\":false";
  o += ",\"bouquets\":[";
  Comma bc;
  for (int i = 0; i < bat->bouquets.count; ++i) {
    const DvbBouquet *b = bat->bouquets.items[i];
    bc(o);
    o += "{\"bouquet_id\":";
    number(o, b->bouquet_id);
    o += ",\"flags\":";
    number(o, b->flags);
    o += ",\"ts\":[";
    Comma tc;
    for (int j = 0; j < b->numTS; ++j) {
      const DvbBouquetTS *e = b->ts[j];
      tc(o);
      o += "{\"original_network_id\":";
      number(o, e->original_network_id);
      o += ",\"transport_stream_id\":";
      number(o, e->transport_stream_id);
      o += ",\"content_type\":";
      number(o, e->content_type);
      o += ",\"section_number\":";
      number(o, e->section_number);
      o += ",\"channels\":[";
      Comma cc;
      for (int k = 0; k < e->numChannels; ++k) {
        const DvbBouquetChannel &c = e->channels[k];
        cc(o);
        o += "{\"service_id\":";
        number(o, c.service_id);
        o += ",\"channel_number\":";
        number(o, c.channel_number);
        o += ",\"order\":";
        number(o, c.order);
        o += ",\"section_number\":";
        number(o, c.section_number);
        o += ",\"volume_compensation\":";
        number(o, c.volume_compensation);
        o += ",\"audio_mode\":";
        number(o, c.audio_mode);
        o += ",\"audio_level\":";
        number(o, c.audio_level);
        o += '}';
      }
      o += "]}";
    }
    o += "]}";
  }
  o += "]}";
}

}  // namespace

extern "C" int DvbSiDump_write(DvbSiManager *si, int flags, FILE *out) {
  // Fails before the lock is taken, so this return has nothing to release.
  if (!si || !out) return -1;
  // Held until the text is complete: the pointers collected next are used by all the writers, and
  // the sections then describe one and the same moment.
  dvbcore_lock();
  const std::vector<DvbTSManager *> list = transportStreams(si);
  const std::vector<ServiceEntry> all = servicesOf(list);
  std::string o = "{\"pat\":";
  writePat(o, list);
  o += ",\"services\":";
  writeServices(o, all);
  // May be null, in which case the network list is empty and the NIT part of the engine section is
  // left out.
  DvbNitManager *nit = dvbnit_manager(si->nitManager);
  o += ",\"network\":";
  writeNetworks(o, nit);
  DvbBatManager *bat = dvbbat_manager(si->batManager);
  o += ",\"bouquets\":";
  writeBouquets(o, bat);
  o += ",\"time\":";
  writeTime(o, si);
  if (flags & DVBSI_DUMP_ENGINE) {
    o += ",\"engine\":";
    writeEngine(o, si, list, all);
    if (nit) {
      // Reopens the engine object by removing its closing brace, adds a member and closes it
      // again. Each optional block does this, so each must leave the text ending in the engine's
      // brace, or the next one would cut off something else.
      o.pop_back();
      o += ",\"nit\":";
      writeNitEngine(o, nit);
      o += '}';
    }
    if (bat) {
      o.pop_back();
      o += ",\"bat\":";
      writeBatEngine(o, bat);
      o += '}';
    }
    // The channel search: its mode, state, last result and delivery index.
    if (DvbSearchManager *search = dvbsearch_manager(si->searchManager)) {
      o.pop_back();
      o += ",\"search\":{\"mode\":";
      number(o, dvbsearch_get(search, DVB_SEARCH_MODE));
      o += ",\"state\":";
      number(o, dvbsearch_get(search, DVB_SEARCH_STATE));
      o += ",\"result\":";
      number(o, search->result);
      o += ",\"delivery_index\":";
      number(o, search->delivery_index);
      // The first brace closes the search object, the second the engine object that was reopened
      // above.
      o += "}}";
    }
    // The DSM-CC manager's carousels and applications, when it is installed.
    const DvbSiPartsNeighbour *parts = dvbsi_parts();
    char *dsmcc = nullptr;
    // The checks run from left to right: the entry is called only if it is installed, and its text
    // is used only when it reports 0 and has set one.
    if (si->dsmccManager && parts->dsmccDumpState && parts->dsmccDumpState(si->dsmccManager, &dsmcc) == 0 && dsmcc) {
      o.pop_back();
      o += ',';
      // Inserted without a key, so the text has to bring its own, as one or more complete members
      // without outer braces.
      o += dsmcc;
      o += '}';
    }
    // The text is handed over to this function, which frees it outside the block so that one left
    // by a failed call is freed as well.
    DVBC_FREE(dsmcc);
    // The shell's lists, when the shell runs.
    if (dvbsi_shell()) {
      o.pop_back();
      o += ",\"shell\":";
      writeShell(o);
      o += '}';
    }
  }
  // Closes the root object; the engine's own brace is already in place.
  o += "}\n";
  // The string is independent of the engine by now, so the lock is released before the output, and
  // a slow stream doesn't hold up other threads.
  dvbcore_unlock();
  // Success means the stream took the text, which may still sit in its buffer; flushing and
  // closing are left to the caller, who owns the stream.
  return std::fputs(o.c_str(), out) >= 0 ? 0 : -1;
}
