// The setting of the SDT, service and TS tests: a real SI manager (configuration, section
// filter service double, parts doubles with a NIT whose status and TS lookup the test sets), a
// PAT double behind the table links that owns a real SDT manager and real PMT handles, and
// builders of SDT sections and descriptors.
#ifndef DVB_SDT_TEST_ENV_H
#define DVB_SDT_TEST_ENV_H

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "configure.h"
#include "dvb_pmt.h"
#include "dvb_sdt.h"
#include "dvb_table_links.h"
#include "dvb_ts.h"
#include "dvbcore_test_env.h"
#include "dvbsi_parts_double.h"
#include "sdk_test_clock.h"
#include "ts_section_writer.h"

namespace dvbtest {

using tsw::Bytes;

// The PAT of one TS: its SDT manager, its PMTs (deleted with it), a CAT tag.
struct PatDouble {
  DvbSiManager *si = nullptr;
  void *ts = nullptr;
  DvbSdtManager *sdt = nullptr;
  void *cat = nullptr;
  std::vector<DvbPmtManager *> pmts;
  // The initial 0xFFFF lasts only until create stores the real id. The version stays 0xFF until
  // setProperty writes one, and the frequency stays 0 until a test sets it.
  uint16_t tsid = 0xFFFF;
  uint8_t version = 0xFF;
  uint32_t frequency = 0;
};

struct Pats {
  // Holds the live PATs: create adds an entry and destroy takes it out. SetUp empties only calls,
  // so this list shrinks solely by PATs being destroyed.
  static inline std::vector<PatDouble *> all;
  static inline std::vector<std::string> calls;

  // The ids and the TS are filled in before DvbSdtManager_new receives the PAT as its owner, so a
  // link call on it finds them. Its sdt stays null until that constructor returns.
  static void *create(DvbSiManager *si, void *ts, uint16_t onid, uint16_t tsid) {
    auto *p = new PatDouble;
    p->si = si;
    p->ts = ts;
    p->tsid = tsid;
    all.push_back(p);
    p->sdt = DvbSdtManager_new(si, p, onid);
    return p;
  }
  // The managers go before the PAT that they point to. Deleting a PMT here must not come back
  // through deletePmt, which would erase from the list this loop is walking.
  static void destroy(void *pat) {
    auto *p = static_cast<PatDouble *>(pat);
    DvbSdtManager_delete(p->sdt);
    for (DvbPmtManager *m : p->pmts) DvbPmtManager_delete(m);
    all.erase(std::remove(all.begin(), all.end(), p), all.end());
    delete p;
  }
  // The property decides how many bytes are written to out: one for the version, four for the PMT
  // count, a whole pointer for the others. A null out or an unknown index gives -1.
  static int getProperty(void *pat, int index, void *out) {
    auto *p = static_cast<PatDouble *>(pat);
    if (!out) return -1;
    auto putPtr = [&](const void *v) { std::memcpy(out, &v, sizeof v); };
    switch (index) {
      case DVB_PAT_PROP_VERSION: *static_cast<uint8_t *>(out) = p->version; return 0;
      case DVB_PAT_PROP_SDT: putPtr(p->sdt); return 0;
      case DVB_PAT_PROP_TS: putPtr(p->ts); return 0;
      case DVB_PAT_PROP_CAT: putPtr(p->cat); return 0;
      case DVB_PAT_PROP_PMT_COUNT: {
        const auto n = static_cast<int32_t>(p->pmts.size());
        std::memcpy(out, &n, sizeof n);
        return 0;
      }
      case DVB_PAT_PROP_PMT_AT: {
        // out carries the index in and the pointer back, so it needs room for a pointer although
        // only four bytes are read. An index out of range still returns 0 but writes null: with
        // two PMTs, index 2 gives null.
        int32_t i = 0;
        std::memcpy(&i, out, sizeof i);
        putPtr(i >= 0 && i < static_cast<int32_t>(p->pmts.size()) ? p->pmts[static_cast<size_t>(i)] : nullptr);
        return 0;
      }
      default: return -1;
    }
  }
  // The version is the only property that can be written, and it is cut to eight bits, so 0x105 is
  // stored as 5.
  static int setProperty(void *pat, int index, uintptr_t value) {
    if (index != DVB_PAT_PROP_VERSION) return -1;
    static_cast<PatDouble *>(pat)->version = static_cast<uint8_t>(value);
    return 0;
  }
  static DvbPmtManager *pmtOf(void *pat, uint16_t program) {
    for (DvbPmtManager *m : static_cast<PatDouble *>(pat)->pmts)
      if (m->program_number == program) return m;
    return nullptr;
  }
  static int deletePmt(void *pat, uint16_t program, uint16_t) {
    // Recorded before the search, so a test sees the request even when no PMT has that program
    // number and the result is -1.
    calls.push_back("deletePMT " + std::to_string(program));
    auto &list = static_cast<PatDouble *>(pat)->pmts;
    for (auto it = list.begin(); it != list.end(); ++it)
      if ((*it)->program_number == program) {
        // The manager is freed while the iterator still points at it. The erase then invalidates
        // the iterator, which is why the function returns at once.
        DvbPmtManager_delete(*it);
        list.erase(it);
        return 0;
      }
    return -1;
  }
  static int setOnid(void *, uint16_t onid) {
    // The double has no field for this id. The request is only recorded, and the SDT manager keeps
    // what create gave it.
    calls.push_back("pat.setOriginalNetworkId " + std::to_string(onid));
    return 0;
  }
  static int setTsid(void *pat, uint16_t tsid) {
    calls.push_back("pat.setTsId " + std::to_string(tsid));
    static_cast<PatDouble *>(pat)->tsid = tsid;
    // Returns the new id, not 0 as setOnid does.
    return tsid;
  }
  static uint32_t frequency(void *pat) { return static_cast<PatDouble *>(pat)->frequency; }
  static uint16_t tsidOf(void *pat) { return static_cast<PatDouble *>(pat)->tsid; }
};

// The NIT double's answers and the BAT double's bouquets.
struct NitBat {
  static inline int status = 0;
  static inline std::map<std::pair<uint16_t, uint16_t>, void *> tsByIds;
  static inline std::map<uint16_t, std::vector<std::vector<uint16_t>>> bouquets;  // id -> (onid, tsid, sid, channel)
  static int getStatus(void *) { return status; }
  // Matches the two ids exactly and ignores the frequency argument.
  static void *findTS(void *, uint16_t onid, uint16_t tsid, uint32_t) {
    const auto it = tsByIds.find({onid, tsid});
    return it == tsByIds.end() ? nullptr : it->second;
  }
  static bool listed(const std::vector<uint16_t> &e, uint16_t onid, uint16_t tsid, uint16_t sid) {
    return e[0] == onid && e[1] == tsid && e[2] == sid;
  }
  // Bouquet 0 searches all bouquets in ascending id order and the first match wins. If bouquets 1
  // and 5 list a service on channels 10 and 20, bouquet 0 gives 10 and bouquet 5 gives 20. 0xFFFF
  // means not listed.
  static uint16_t channel(void *, uint16_t bouquet, uint16_t onid, uint16_t tsid, uint16_t sid) {
    for (const auto &[id, entries] : bouquets)
      if (bouquet == 0 || id == bouquet)
        for (const auto &e : entries)
          if (listed(e, onid, tsid, sid)) return e[3];
    return 0xFFFF;
  }
  static uint32_t order(void *, uint16_t bouquet, uint16_t onid, uint16_t tsid, uint16_t sid) {
    const uint16_t c = channel(nullptr, bouquet, onid, tsid, sid);
    // Bit 16 marks a listed service, so channel 0 (0x10000) differs from no entry (0). Channel 12
    // gives 0x1000C.
    return c == 0xFFFF ? 0 : 0x10000u | c;
  }
  static int add(void *, uint16_t bouquet, uint16_t onid, uint16_t tsid, uint16_t sid) {
    // Creates the bouquet on first use and gives the service channel 0. Duplicates are not
    // checked, but bouquetsOf still reports such a bouquet once.
    bouquets[bouquet].push_back({onid, tsid, sid, 0});
    return 0;
  }
  // Returns the number of ids written, which stops at capacity, so a full array does not tell
  // whether more bouquets list the service.
  static int bouquetsOf(void *, uint16_t onid, uint16_t tsid, uint16_t sid, uint16_t *out, int capacity) {
    int n = 0;
    for (const auto &[id, entries] : bouquets)
      for (const auto &e : entries)
        if (listed(e, onid, tsid, sid) && n < capacity) {
          out[n++] = id;
          break;
        }
    return n;
  }
};

class SdtTest : public DvbTest {
 protected:
  // The doubles keep their records in static members that outlive a test, so these are emptied
  // first. Both tables are installed before the SI manager and the TS are made.
  void SetUp() override {
    DvbTest::SetUp();
    Configure_initialize();
    Recorder::clear();
    PartsDouble::reset();
    FilterService::reset();
    Pats::calls.clear();
    NitBat::status = 0;
    NitBat::tsByIds.clear();
    NitBat::bouquets.clear();
    parts_ = PartsDouble::table();
    parts_.nitGetStatus = NitBat::getStatus;
    parts_.nitFindTS = NitBat::findTS;
    dvbsi_setPartsNeighbour(&parts_);
    links_ = DvbTableLinks{};
    links_.patCreate = Pats::create;
    links_.patDestroy = Pats::destroy;
    links_.patGetProperty = Pats::getProperty;
    links_.patSetProperty = Pats::setProperty;
    links_.patGetPmtByProgramNumber = Pats::pmtOf;
    links_.patDeletePmtById = Pats::deletePmt;
    links_.patSetOriginalNetworkId = Pats::setOnid;
    links_.patSetTsId = Pats::setTsid;
    links_.patGetFrequency = Pats::frequency;
    links_.patGetTsId = Pats::tsidOf;
    links_.batGetChannelNumber = NitBat::channel;
    links_.batGetChannelOrder = NitBat::order;
    links_.batAddService = NitBat::add;
    links_.batBouquetsOfService = NitBat::bouquetsOf;
    dvb_setTableLinks(&links_);
    const DvbSiCreateInfo info{this, recordIoctl, &out_, 0x300000};
    si_ = DvbSiManager_new(&info);
    ASSERT_NE(si_, nullptr);
    ASSERT_EQ(DvbSiManager_setFilterFunctions(si_, FilterService::add, FilterService::remove, 0), 0);
    ts_ = DvbTSManager_new(si_, nullptr, 0x10, 0x20);
    ASSERT_NE(ts_, nullptr);
  }
  // The TS handles go before their SI manager, and the link table is withdrawn after both, so
  // patDestroy can still be reached while they are deleted.
  void TearDown() override {
    for (DvbTSManager *t : extraTs_) DvbTSManager_delete(t);
    DvbTSManager_delete(ts_);
    // googletest runs TearDown even after a fatal failure in SetUp, so the manager may be null
    // here.
    if (si_) DvbSiManager_delete(si_);
    dvb_setTableLinks(nullptr);
    dvbsi_setPartsNeighbour(nullptr);
    Configure_finalize();
    sdk_testClock_reset();
    DvbTest::TearDown();
  }
  // Needs the loaded configuration, so it can be called only between Configure_initialize and
  // Configure_finalize.
  static void setOperator(int code) { Configure_getData()->system->operatorId = code; }
  static void setSearchMode(int mode) { PartsDouble::searchValues[1] = mode; }
  DvbSdtManager *sdt() { return DvbTSManager_getSdt(ts_); }
  // The cast holds because patCreate is Pats::create.
  PatDouble *pat() { return static_cast<PatDouble *>(DvbTSManager_getPat(ts_)); }
  // TearDown deletes the handle, so a test must not.
  DvbTSManager *newTs(uint16_t onid, uint16_t tsid) {
    DvbTSManager *t = DvbTSManager_new(si_, nullptr, onid, tsid);
    extraTs_.push_back(t);
    return t;
  }
  // The PMT joins the list of the main TS's PAT, which frees it in deletePmt or destroy.
  DvbPmtManager *addPmt(uint16_t program, uint16_t pid) {
    DvbPmtManager *m = DvbPmtManager_new(si_, pat(), sdt(), 0x20, program, pid);
    pat()->pmts.push_back(m);
    return m;
  }

  DvbSiManager *si_ = nullptr;
  DvbSiManager *out_ = nullptr;
  DvbTSManager *ts_ = nullptr;
  std::vector<DvbTSManager *> extraTs_;
  DvbSiPartsNeighbour parts_{};
  DvbTableLinks links_{};
};

// The SDT manager's list is sound: the first numActualServices records are exactly those
// flagged actual, and the actual and other counts add up to the whole.
inline ::testing::AssertionResult actualPartSound(const DvbSdtManager *m) {
  if (m->numActualServices < 0 || m->numActualServices > m->numServices)
    return ::testing::AssertionFailure() << m->numActualServices << " actual of " << m->numServices;
  for (int32_t i = 0; i < m->numServices; ++i) {
    const bool flagged = (m->services[i]->stateFlags & SDT_SERVICE_ACTUAL) != 0;
    // One comparison catches both a flagged record after the actual part and an unflagged one
    // inside it. With 2 actual of 3, the order actual, other, actual fails at record 1.
    if (flagged != (i < m->numActualServices))
      return ::testing::AssertionFailure() << "record " << i << " (service 0x" << std::hex << m->services[i]->serviceId
                                           << std::dec << ") is " << (flagged ? "" : "not ") << "flagged actual, "
                                           << m->numActualServices << " actual of " << m->numServices;
  }
  auto *me = const_cast<DvbSdtManager *>(m);
  if (DvbSdtManager_getServiceCount(me, 0) + DvbSdtManager_getOtherServiceCount(me) != DvbSdtManager_getServiceCount(me, 1))
    return ::testing::AssertionFailure() << "the counts do not add up";
  return ::testing::AssertionSuccess();
}

// ---- Section and descriptor builders ----

inline Bytes descriptor(uint8_t tag, const Bytes &payload) {
  // The length is a single byte, so the payload may have at most 255 bytes.
  Bytes d = {tag, static_cast<uint8_t>(payload.size())};
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Type 1, provider "A" and name "BC" give 48 06 01 01 41 02 42 43. Provider and name together may
// take 252 bytes, as three more go to the type and the two lengths.
inline Bytes serviceDescriptor(uint8_t type, const Bytes &provider, const Bytes &name) {
  Bytes p = {type, static_cast<uint8_t>(provider.size())};
  p.insert(p.end(), provider.begin(), provider.end());
  p.push_back(static_cast<uint8_t>(name.size()));
  p.insert(p.end(), name.begin(), name.end());
  return descriptor(0x48, p);
}

struct Svc {
  uint16_t sid;
  Bytes descriptors;
  uint8_t running = 4;
  bool schedule = false, pf = true, freeCa = false;
};

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// An SDT section (0x42 actual, 0x46 other) with its CRC.
inline Bytes sdtSection(uint8_t table, uint16_t tsid, uint16_t onid, uint8_t version, uint8_t number, uint8_t last,
                        const std::vector<Svc> &services) {
  Bytes body = {static_cast<uint8_t>(onid >> 8), static_cast<uint8_t>(onid), 0xFF};
  for (const Svc &s : services) {
    const size_t n = s.descriptors.size();
    body.push_back(static_cast<uint8_t>(s.sid >> 8));
    body.push_back(static_cast<uint8_t>(s.sid));
    body.push_back(static_cast<uint8_t>(0xFC | (s.schedule ? 2 : 0) | (s.pf ? 1 : 0)));
    // Running status fills the top three bits, free CA bit 4, and the low four bits start the
    // 12-bit descriptor length. With the defaults, 300 bytes (0x12C) give 0x81 0x2C, so the
    // descriptors must stay below 4096 bytes.
    body.push_back(static_cast<uint8_t>(s.running << 5 | (s.freeCa ? 0x10 : 0) | n >> 8));
    body.push_back(static_cast<uint8_t>(n));
    body.insert(body.end(), s.descriptors.begin(), s.descriptors.end());
  }
  return tsw::longSection(table, tsid, version, number, last, body);
}

// Lets a test compare a C string that may be null, which std::string cannot be built from.
inline std::string str(const char *s) { return s ? s : "(null)"; }

}  // namespace dvbtest

#endif
