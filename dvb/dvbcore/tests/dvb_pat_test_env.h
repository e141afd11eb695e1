// The setting of the PAT, service-linking and PMT-update tests: a real SI manager with the
// real PAT links (each TS gets its PAT, SDT, CAT and PMT managers), doubles of what the PAT
// reaches in the NIT, BAT, loader, play manager and application manager, and helpers that
// parse a PAT, make PMTs ready and complete the SDT.
#ifndef DVB_PAT_TEST_ENV_H
#define DVB_PAT_TEST_ENV_H

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dvb_cat.h"
#include "dvb_pat.h"
#include "dvb_pmt_support.h"
#include "dvb_sdt_test_env.h"

namespace dvbtest {

// What the PAT reaches in the NIT, BAT, loader, play manager and EIT store.
struct Neighbours {
  static inline int32_t nitMode = 0;
  static inline int psiCheckNit = 0;
  static inline int deliveryTsId = -1;  // -1: none
  static inline int batCheck = 0;
  static inline int batReady = 0;
  static inline uint16_t loaderService = 0;
  static inline uint16_t boot[3] = {0, 0, 0};
  static inline std::map<int, std::vector<uint16_t>> nitLocal;  // 21, 23: onid, tsid, sid
  static inline std::vector<std::string> calls;

  static void reset() {
    nitMode = psiCheckNit = batCheck = batReady = 0;
    deliveryTsId = -1;
    loaderService = 0;
    boot[0] = boot[1] = boot[2] = 0;
    nitLocal.clear();
    calls.clear();
  }
  static int32_t searchMode(void *) { return nitMode; }
  static int isPsiCheck(void *) { return psiCheckNit; }
  static int delivery(void *, uint32_t, uint16_t *tsid) {
    if (deliveryTsId < 0) return 0;
    *tsid = static_cast<uint16_t>(deliveryTsId);
    return 1;
  }
  static int deleteNoExist(void *, int flag) {
    calls.push_back("nit.deleteNoExistDelivery " + std::to_string(flag));
    return 0;
  }
  static int batOn(void *) { return batCheck; }
  static int batIsReady(void *) { return batReady; }
  static uint16_t loader(void *) { return loaderService; }
  static int play(uint16_t sid, uint32_t frequency) {
    calls.push_back("play " + std::to_string(sid) + " " + std::to_string(frequency));
    return 1;
  }
  static int nitLocalProp(void *, int name, void *out) {
    const auto it = nitLocal.find(name);
    if (it != nitLocal.end()) std::memcpy(out, it->second.data(), 3 * sizeof(uint16_t));
    return 0;
  }
  static int appMgr(int command, U value) {
    if (command == 22) std::memcpy(reinterpret_cast<void *>(value), boot, sizeof boot);
    return 0;
  }
  static const DvbPatNeighbours &table() {
    static DvbPatNeighbours t{};
    t.nitSearchMode = searchMode;
    t.nitIsPsiCheckNit = isPsiCheck;
    t.nitDeliveryTsId = delivery;
    t.nitDeleteNoExistDelivery = deleteNoExist;
    t.batCheckOn = batOn;
    t.loaderServiceId = loader;
    t.playAvOnPatChange = play;
    return t;
  }
};

class PatTest : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    Configure_initialize();
    Recorder::clear();
    PartsDouble::reset();
    FilterService::reset();
    Neighbours::reset();
    NitBat::status = 0;
    sent().clear();
    parts_ = PartsDouble::table();
    parts_.nitGetStatus = NitBat::getStatus;
    parts_.nitGetLocalProp = Neighbours::nitLocalProp;
    parts_.batIsReady = Neighbours::batIsReady;
    parts_.appMgrIoctrl = Neighbours::appMgr;
    dvbsi_setPartsNeighbour(&parts_);
    links_ = *dvbpat_tableLinks();
    dvb_setTableLinks(&links_);
    dvbpat_setNeighbours(&Neighbours::table());
    const DvbSiCreateInfo info{this, recordIoctl, &out_, 0x300000};
    si_ = DvbSiManager_new(&info);
    ASSERT_NE(si_, nullptr);
    ASSERT_EQ(DvbSiManager_setFilterFunctions(si_, FilterService::add, FilterService::remove, 0), 0);
  }
  void TearDown() override {
    if (ts_) DvbTSManager_delete(ts_);
    if (si_) DvbSiManager_delete(si_);
    dvbpat_setNeighbours(nullptr);
    dvb_setTableLinks(nullptr);
    dvbsi_setPartsNeighbour(nullptr);
    Configure_finalize();
    sdk_testClock_reset();
    DvbTest::TearDown();
  }
  static void setOperator(int code) { Configure_getData()->system->operatorId = code; }
  static void setSearchMode(int mode) { PartsDouble::searchValues[1] = mode; }
  static int32_t searchValue(int kind) { return PartsDouble::searchValues[kind]; }

  // The TS of the test (made after the search mode is set), tuned at `frequency`.
  DvbPatManager *makeTs(uint16_t tsid = 0x20, uint32_t frequency = 0x02590000, uint16_t onid = 0x10) {
    ts_ = DvbTSManager_new(si_, nullptr, onid, tsid);
    DeliverySystem d{};
    d.type = DVB_DELIVERY_CABLE;
    d.frequency = frequency;
    d.original_network_id = onid;
    d.transport_stream_id = tsid;
    DvbTSManager_setDeliverySystem(ts_, &d);
    DvbTSManager_setTSIdCriterion(ts_, 1);
    return pat();
  }
  DvbPatManager *pat() { return static_cast<DvbPatManager *>(DvbTSManager_getPat(ts_)); }
  DvbSdtManager *sdt() { return pat()->sdt; }
  int parse(const Bytes &s) { return DvbPatManager_parse(pat(), s.data(), static_cast<int>(s.size())); }
  void tick(int times = 1) {
    for (int i = 0; i < times; ++i) DvbPatManager_proc(pat(), 0, 0, 0);
  }
  std::vector<uint16_t> programs() {
    std::vector<uint16_t> out;
    for (int i = 0; i < pat()->numPMTs; ++i) out.push_back(pat()->pmts[i]->program_number);
    return out;
  }
  // Makes the PMT of `program` ready with one video and one audio stream.
  void pmtReady(uint16_t program, std::vector<Es> streams = {{0x02, 0x100, {}}, {0x03, 0x101, {}}}) {
    DvbPmtManager *pmt = DvbPatManager_getPmtByProgramNumber(pat(), program);
    ASSERT_NE(pmt, nullptr) << program;
    const Bytes s = pmtSection(program, 1, 0x100, {}, streams);
    DvbPmtManager_parse(pmt, s.data(), static_cast<int>(s.size()));
    ASSERT_EQ(DvbPmtManager_isReady(pmt), 1) << program;
  }
  // The SDT actual of the TS, complete.
  void sdtComplete(const std::vector<Svc> &services) {
    DvbSdtManager_setProperty(sdt(), 1, 1);
    const Bytes s = sdtSection(0x42, pat()->transport_stream_id, 0x10, 1, 0, 0, services);
    DvbSdtManager_parseSection(sdt(), s.data(), static_cast<int>(s.size()));
    DvbSdtManager_setLocalProp(sdt(), 5, 1);
  }
  // Starts the PAT filter as a TS switch does; true when it was added.
  bool startFilter() {
    DvbPatManager_proc(pat(), 1009, 0, 0);
    tick();
    return pat()->filter_status == 6;
  }
  static bool hasPatFilter(uint16_t *extension = nullptr, uint16_t *extMask = nullptr) {
    for (const auto &[h, r] : FilterService::live)
      if (r.pid == 0 && r.tableId == 0) {
        if (extension) *extension = r.tableIdExtension;
        if (extMask) *extMask = r.extensionMask;
        return true;
      }
    return false;
  }

  DvbSiManager *si_ = nullptr;
  DvbSiManager *out_ = nullptr;
  DvbTSManager *ts_ = nullptr;
  DvbSiPartsNeighbour parts_{};
  DvbTableLinks links_{};
};

inline Bytes patOf(uint16_t tsid, std::vector<std::pair<uint16_t, uint16_t>> programs, uint8_t version = 1) {
  return tsw::pat(tsid, version, programs);
}

}  // namespace dvbtest

#endif
