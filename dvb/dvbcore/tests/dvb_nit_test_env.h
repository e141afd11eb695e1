// The NIT manager's test fixture: a real SI manager whose NIT entries are the real ones (the
// other parts doubles), real TS handles with their PAT, SDT and PMT managers, NIT sections made
// by the section writer and handed in through the real filter path.
#ifndef DVB_NIT_TEST_ENV_H
#define DVB_NIT_TEST_ENV_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "configure.h"
#include "dvbcore_mem.h"
#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_sdt_test_env.h"
#include "dvb_si_engine_env.h"
#include "dvb_si_values.h"
#include "sdk_module.h"

namespace dvbtest {
namespace {

using tsw::Bytes;

inline Bytes u16b(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
inline Bytes u32b(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// A cable delivery descriptor: BCD frequency, modulation, BCD symbol rate (7 digits).
inline Bytes cableDesc(uint32_t frequency, uint8_t modulation, uint32_t symbolRate = 0x0068750) {
  return descriptor(0x44, concat({u32b(frequency), {0xFF, 0xF2, modulation}, u32b(symbolRate << 4 | 5)}));
}
inline Bytes satDesc(uint32_t frequency, uint8_t modBits, uint32_t symbolRate = 0x0275000) {
  return descriptor(0x43, concat({u32b(frequency), u16b(0x0192), {static_cast<uint8_t>(0x80 | 0x20 | modBits)},
                                  u32b(symbolRate << 4 | 3)}));
}

struct TsEntry {
  uint16_t tsid, onid;
  Bytes descriptors;
};

inline Bytes nitSection(uint16_t networkId, uint8_t version, uint8_t number, uint8_t last, const Bytes &networkDescs,
                 const std::vector<TsEntry> &ts, uint8_t table = 0x40) {
  Bytes body = {static_cast<uint8_t>(0xF0 | networkDescs.size() >> 8), static_cast<uint8_t>(networkDescs.size())};
  body.insert(body.end(), networkDescs.begin(), networkDescs.end());
  Bytes loop;
  for (const TsEntry &e : ts) {
    Bytes h = concat({u16b(e.tsid), u16b(e.onid),
                      {static_cast<uint8_t>(0xF0 | e.descriptors.size() >> 8), static_cast<uint8_t>(e.descriptors.size())}});
    loop.insert(loop.end(), h.begin(), h.end());
    loop.insert(loop.end(), e.descriptors.begin(), e.descriptors.end());
  }
  body.push_back(static_cast<uint8_t>(0xF0 | loop.size() >> 8));
  body.push_back(static_cast<uint8_t>(loop.size()));
  body.insert(body.end(), loop.begin(), loop.end());
  return tsw::longSection(table, networkId, version, number, last, body);
}

inline Bytes nameDesc(const std::string &name) { return descriptor(0x40, text(name)); }

// The "ca" module's function 37 with code 4: the CA region id.
[[maybe_unused]] int32_t g_caRegion = -1;
inline int caFunction37(int code, void *out) {
  if (code == 4 && out) std::memcpy(out, &g_caRegion, sizeof g_caRegion);
  return 0;
}

class NitTest : public SiEngineTest {
 protected:
  void SetUp() override {
    startDoubles();
    parts_.nitGetStatus = nullptr;
    parts_.nitClearDeliveries = nullptr;
    parts_.nitGetLocalProp = nullptr;
    parts_.nitFirstNetwork = nullptr;
    adjustParts();
    startEngine(&out_);
  }
  void TearDown() override { stopEngine(); }
  // A fixture's changes to the parts before the engine starts.
  virtual void adjustParts() {}
  // A TS in the own list at `frequency` (automatic search rules).
  DvbTSManager *known(uint16_t onid, uint16_t tsid, uint32_t frequency) {
    uint16_t a = onid, b = tsid;
    const int32_t mode = PartsDouble::searchValues[1];
    setSearchMode(0);
    DvbTSManager *ts = DvbNitManager_obtainTS(nit_, &a, &b, frequency, nullptr);
    setSearchMode(mode);
    return ts;
  }
  int parse(const Bytes &s) { return DvbNitManager_parse(nit_, s.data(), static_cast<int>(s.size())); }
  void tick() { DvbNitManager_proc(nit_, 0, 0, 0); }
  // Switches to a TS and lets the NIT filter start (search running, check flag on).
  void startFilter() {
    DvbNitManager_setPsiCheckNit(nit_, 1);
    DvbNitManager_proc(nit_, 1009, 0, 0);
    sdk_testClock_advance(10);
    tick();
    ASSERT_EQ(nit_->filter_status, 6);
  }
  bool deliver(const Bytes &s) { return FilterService::deliver(0x40, s); }
  std::vector<uint32_t> frequencies() {
    std::vector<uint32_t> out;
    for (int i = 0; i < nit_->numStreams; ++i) out.push_back(DvbTSManager_getFrequency(nit_->listStreams[i]));
    return out;
  }
  int sentCount(int code) {
    int n = 0;
    for (const Sent &s : sent()) n += s.code == code;
    return n;
  }

};

}  // namespace
}  // namespace dvbtest

#endif
