// What the PMT and CAT tests share: PMT and CAT sections with their CRC, and recording doubles
// behind the PMT's neighbour tables (the AIT manager, the DSM-CC carousels and the owners).
#ifndef DVB_PMT_SUPPORT_H
#define DVB_PMT_SUPPORT_H

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dvb_pmt.h"
#include "dvb_pmt_neighbours.h"
#include "dvbsi_parts_double.h"
#include "ts_section_writer.h"

namespace dvbtest {

using tsw::Bytes;

// Gives PMT and CAT tests their input and the surroundings they run in. The builders produce raw
// section and descriptor bytes, while three doubles take the place of the AIT manager, the
// carousels and the PMT's owners. Each double keeps its state in static members and offers its
// functions through a table, which installNeighbourDoubles registers after clearing the old state.
// Tests set fields to steer the answers and read the recorded handles, messages and requests
// afterwards.
struct Es {
  uint8_t type;
  uint16_t pid;
  Bytes descriptors;
};

// The CRC covers the bytes present at the call, so the length fields must be final by then. It is
// appended high byte first, as the shifts 24, 16, 8 and 0 show.
inline void appendCrc(Bytes &s) {
  const uint32_t crc = tsw::crc32(s.data(), s.size());
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(crc >> shift));
}

// A whole PMT section with its CRC.
inline Bytes pmtSection(uint16_t program, uint8_t version, uint16_t pcr, const Bytes &info,
                        const std::vector<Es> &streams) {
  // Bytes 1 and 2 stay zero until the streams are in, since the section length isn't known before.
  // Version 1 turns 0xC1 into 0xC3, which keeps the lowest bit, the current indicator, set.
  Bytes s = {0x02, 0, 0, static_cast<uint8_t>(program >> 8), static_cast<uint8_t>(program),
             static_cast<uint8_t>(0xC1 | version << 1), 0, 0, static_cast<uint8_t>(0xE0 | pcr >> 8),
             static_cast<uint8_t>(pcr), static_cast<uint8_t>(0xF0 | info.size() >> 8), static_cast<uint8_t>(info.size())};
  s.insert(s.end(), info.begin(), info.end());
  for (const Es &e : streams) {
    const Bytes h = {e.type, static_cast<uint8_t>(0xE0 | e.pid >> 8), static_cast<uint8_t>(e.pid),
                     static_cast<uint8_t>(0xF0 | e.descriptors.size() >> 8), static_cast<uint8_t>(e.descriptors.size())};
    s.insert(s.end(), h.begin(), h.end());
    s.insert(s.end(), e.descriptors.begin(), e.descriptors.end());
  }
  // The length leaves out the first three bytes and includes the four CRC bytes still to come. One
  // stream without descriptors and no program info makes 12 + 5 = 17 bytes, so the length is 18
  // and the section starts 02 B0 12.
  const size_t length = s.size() - 3 + 4;
  s[1] = static_cast<uint8_t>(0xB0 | length >> 8);
  s[2] = static_cast<uint8_t>(length);
  appendCrc(s);
  return s;
}

// A CA descriptor (CA_system_id, PID and private bytes).
inline Bytes caDescriptor(uint16_t system, uint16_t pid, const Bytes &priv = {}) {
  // The length byte counts the system id, the PID and the private bytes: with two private bytes it
  // is 6 and the whole descriptor takes 8.
  Bytes d = {0x09, static_cast<uint8_t>(4 + priv.size()), static_cast<uint8_t>(system >> 8),
             static_cast<uint8_t>(system), static_cast<uint8_t>(0xE0 | pid >> 8), static_cast<uint8_t>(pid)};
  d.insert(d.end(), priv.begin(), priv.end());
  return d;
}

inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// The AIT manager double: handles are numbered objects; what the PMT asked is kept.
struct AitDouble {
  // A handle starts with status 1 and keeps it until a test changes the field. Destroying it only
  // sets the deleted mark, so its messages and apps can still be checked afterwards.
  struct Handle {
    uint16_t onid, tsid, sid, pid;
    uint8_t tag;
    int status = 1;
    int submits = 0;
    std::vector<std::pair<int, uintptr_t>> messages;  // (code, id)
    std::vector<DvbPmtRestoredApp> apps;
    std::vector<std::string> names, locations;
    bool deleted = false;
  };
  // Holding each handle through a pointer keeps its address stable while the vector grows, which
  // matters because create gives that address out.
  static inline std::vector<std::unique_ptr<Handle>> handles;
  static void reset() { handles.clear(); }
  static void *create(DvbSiManager *, uint16_t onid, uint16_t tsid, uint16_t sid, uint8_t tag, uint16_t pid) {
    auto h = std::make_unique<Handle>();
    h->onid = onid;
    h->tsid = tsid;
    h->sid = sid;
    h->pid = pid;
    h->tag = tag;
    handles.push_back(std::move(h));
    return handles.back().get();
  }
  static Handle *of(void *ait) { return static_cast<Handle *>(ait); }
  static void destroy(void *ait) { of(ait)->deleted = true; }
  static int status(void *ait) { return of(ait)->status; }
  static int proc(void *ait, int code, uintptr_t, uintptr_t p2) {
    // Only the code and the last parameter are kept; the parameter between them is dropped.
    of(ait)->messages.emplace_back(code, p2);
    return 0;
  }
  static int setOnId(void *ait, uint16_t id) { of(ait)->onid = id; return 0; }
  static int setTsId(void *ait, uint16_t id) { of(ait)->tsid = id; return 0; }
  static int restore(void *ait, const DvbPmtRestoredApp *app) {
    of(ait)->apps.push_back(*app);
    // Name and location are also kept as strings of their own, so checking them doesn't depend on
    // the caller's storage.
    of(ait)->names.emplace_back(app->name);
    of(ait)->locations.emplace_back(app->location);
    return 0;
  }
  static int submit(void *ait) { ++of(ait)->submits; return 0; }
  static const DvbPmtAitEntries &table() {
    static const DvbPmtAitEntries t{create, destroy, status, proc, setOnId, setTsId, restore, submit};
    return t;
  }
  static size_t live() {
    size_t n = 0;
    for (const auto &h : handles) n += !h->deleted;
    return n;
  }
};

// The DSM-CC carousel double: each open is kept with its request; `refuse` makes opens fail.
struct CarouselDouble {
  struct Carousel {
    DvbCarouselOpenRequest request;
    Bytes descriptor;
    uint16_t onid = 0xFFFF, tsid = 0;
    bool closed = false;
  };
  static inline std::vector<std::unique_ptr<Carousel>> opened;
  // A refused open returns null before anything is recorded, so it leaves no trace in opened.
  static inline bool refuse = false;
  static void reset() {
    opened.clear();
    refuse = false;
  }
  static void *open(void *, const DvbCarouselOpenRequest *r) {
    if (refuse) return nullptr;
    auto c = std::make_unique<Carousel>();
    c->request = *r;
    // The descriptor bytes are copied because the request only points to them. The kept request's
    // pointer is then cleared so that it can't dangle, and tests read the copy instead.
    if (r->descriptor) c->descriptor.assign(r->descriptor, r->descriptor + r->descriptorLength);
    c->request.descriptor = nullptr;
    opened.push_back(std::move(c));
    return opened.back().get();
  }
  static Carousel *of(void *c) { return static_cast<Carousel *>(c); }
  static int close(void *, void *c) { of(c)->closed = true; return 0; }
  // Closed carousels stay in the list but are skipped, so after a close and a new open on the same
  // PID the new one is found.
  static void *byPid(void *, uint16_t pid) {
    for (auto &c : opened)
      if (!c->closed && c->request.pid == pid) return c.get();
    return nullptr;
  }
  static uint16_t getOnId(void *c) { return of(c)->onid; }
  static int setOnId(void *c, uint16_t id) { of(c)->onid = id; return 0; }
  static int setTsId(void *c, uint16_t id) { of(c)->tsid = id; return 0; }
  static const DvbPmtCarouselEntries &table() {
    static const DvbPmtCarouselEntries t{open, close, byPid, getOnId, setOnId, setTsId};
    return t;
  }
  static size_t live() {
    size_t n = 0;
    for (const auto &c : opened) n += !c->closed;
    return n;
  }
};

// The owners double: one PAT, one SDT and one TS, each a tag; their answers come from fields.
struct OwnersDouble {
  static inline int32_t patReceiveAgain = 0;
  static inline uint32_t frequency = 0;
  static inline uint16_t onid = 0xFFFF;
  static inline int sdtStatus = 0;
  static inline int32_t serviceData[3] = {0, 0, 0};  // property 33
  static inline std::vector<uint16_t> serviceIds;    // the TS's actual services
  static inline DeliverySystem *delivery = nullptr;
  static inline int reserved = 0;
  // The addresses of these arrays serve as handles; their text is never read here.
  static inline char pat[] = "pat", sdt[] = "sdt", ts[] = "ts";
  static void reset() {
    patReceiveAgain = 0;
    frequency = 0;
    onid = 0xFFFF;
    sdtStatus = 0;
    serviceData[0] = serviceData[1] = serviceData[2] = 0;
    serviceIds.clear();
    delivery = nullptr;
    reserved = 0;
  }
  // Id 12 yields the receive-again value and id 4 the TS handle. Other ids also return 0 but leave
  // out untouched.
  static int patGet(void *, int id, void *out) {
    if (id == 12) std::memcpy(out, &patReceiveAgain, sizeof patReceiveAgain);
    if (id == 4) {
      // The caller expects the handle itself, so the pointer value is copied and not the
      // characters it points to.
      void *t = ts;
      std::memcpy(out, &t, sizeof t);
    }
    return 0;
  }
  static uint32_t patFrequency(void *) { return frequency; }
  static uint16_t sdtOnId(void *) { return onid; }
  static int sdtGetStatus(void *) { return sdtStatus; }
  static void *sdtService(void *, uint16_t, uint16_t, uint16_t) { return serviceData; }
  // Serves two kinds of service pointer: property 33 answers only for the one from sdtService,
  // while property 6 reads the pointer as an id from tsService. With serviceIds {0x101, 0x102},
  // index 1 gives the three values 1, 1, 0x102.
  static int serviceGet(void *service, int id, void *out) {
    if (id == 33 && service == serviceData) {
      std::memcpy(out, serviceData, sizeof serviceData);
      return 0;
    }
    if (id == 6) {
      const uint16_t ids[3] = {1, 1, *static_cast<uint16_t *>(service)};
      std::memcpy(out, ids, sizeof ids);
      return 0;
    }
    return -1;
  }
  static DeliverySystem *tsDelivery(void *) { return delivery; }
  static int tsCount(void *) { return static_cast<int>(serviceIds.size()); }
  // The handle points into the vector, so serviceIds must not be resized while a handle is in use.
  static void *tsService(void *, int i) { return &serviceIds[i]; }
  static int checkReserved(DvbSiManager *, void *, uint16_t) { return reserved; }
  static const DvbPmtOwnerEntries &table() {
    static const DvbPmtOwnerEntries t{patGet,  patFrequency, sdtOnId, sdtGetStatus, sdtService, serviceGet,
                                      tsDelivery, tsCount,  tsService, checkReserved};
    return t;
  }
};

// Clears the doubles and puts them behind the SI manager's parts seam and the PMT's neighbour
// tables; removeNeighbourDoubles takes them away again.
inline void installNeighbourDoubles() {
  // State is cleared before the tables are registered, so nothing from an earlier test shows
  // through them.
  Recorder::clear();
  PartsDouble::reset();
  AitDouble::reset();
  CarouselDouble::reset();
  OwnersDouble::reset();
  dvbsi_setPartsNeighbour(&PartsDouble::table());
  dvbpmt_setAitEntries(&AitDouble::table());
  dvbpmt_setCarouselEntries(&CarouselDouble::table());
  dvbpmt_setOwnerEntries(&OwnersDouble::table());
}
// Only the registrations are undone; what the doubles recorded stays readable until the next
// install or reset.
inline void removeNeighbourDoubles() {
  dvbpmt_setAitEntries(nullptr);
  dvbpmt_setCarouselEntries(nullptr);
  dvbpmt_setOwnerEntries(nullptr);
  dvbsi_setPartsNeighbour(nullptr);
}

}  // namespace dvbtest

#endif
