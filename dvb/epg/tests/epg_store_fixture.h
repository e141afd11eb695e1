// The EPG tests' real store: the SI manager made with the EPG installed (so it makes the
// store), the clock at 2026-12-30 02:00 UTC in a zone of 8 hours, and every byte of the DVB
// core heap back at the end.
#ifndef EPG_STORE_FIXTURE_H
#define EPG_STORE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "configure.h"
#include "dvb_epg.h"
#include "dvb_si.h"
#include "dvbcore_interface.h"
#include "epg_requests.h"
#include "epg_store.h"
#include "epg_test_env.h"

namespace epgtest {

// The messages the SI manager passes on (code, parameter), from the last SetUp on.
inline std::vector<std::pair<int, uint32_t>> g_siMessages;
inline int recordMessage(void *, int code, uintptr_t param) {
  g_siMessages.emplace_back(code, static_cast<uint32_t>(param));
  return 0;
}

class EpgStoreFixture : public EpgClockTest {
 protected:
  void SetUp() override {
    EpgClockTest::SetUp();
    ASSERT_EQ(Configure_initialize(), 1);
    g_zone = 8 * 3600;
    g_utc = utc(2026, 12, 30, 2, 0);
    heap_ = dvbcore_heap_usedSize();
    DvbEpg_install();
    g_siMessages.clear();
    const DvbSiCreateInfo info{this, recordMessage, nullptr, 0x300000};
    si_ = DvbSiManager_new(&info);
    ASSERT_NE(si_, nullptr);
    store_ = DvbEitData_getHandle();
    ASSERT_NE(store_, nullptr);
  }
  void TearDown() override {
    if (si_) DvbSiManager_delete(si_);
    DvbEpg_uninstall();
    EXPECT_EQ(dvbcore_heap_usedSize(), heap_);
    Configure_finalize();
    EpgClockTest::TearDown();
  }
  int32_t get(int id, int32_t in = 0) {
    int64_t v = in;
    EXPECT_EQ(DvbEitData_getProperty(nullptr, id, &v), 1) << id;
    return static_cast<int32_t>(v);
  }
  std::string startDate() {
    char text[32] = {};
    EXPECT_EQ(DvbEitData_getProperty(nullptr, 1, text), 1);
    return text;
  }
  std::vector<int32_t> yearDay() {
    int32_t v[2] = {0, 0};
    DvbEitData_getProperty(nullptr, 2, v);
    return {v[0], v[1]};
  }
  void addRecord(uint16_t tsid) {
    DvbEitTS *ts = DvbEitTS_new(si_, nullptr);
    ts->transport_stream_id = tsid;
    ts->flags |= EIT_TS_FLAG_SEARCHED;
    ts->searched_mask = 3;
    store_->eit_ts_list = static_cast<DvbEitTS **>(dvbcore_realloc(
        store_->eit_ts_list, sizeof(DvbEitTS *) * static_cast<size_t>(store_->eit_ts_count + 1), __FILE__, __LINE__));
    store_->eit_ts_list[store_->eit_ts_count++] = ts;
  }
  // The store's date window, current service and receive map, set the way the SI engine and
  // the pages set them.
  void setStartDate(const char *text) {
    EXPECT_EQ(DvbEitData_setProperty(nullptr, EIT_DATA_PROP_START_DATE, reinterpret_cast<uintptr_t>(text)), 1);
  }
  void clearStartDate() { store_->start_yday = -1; }  // as before any date was set
  void setDays(int days) { EXPECT_EQ(DvbEitData_setProperty(nullptr, EIT_DATA_PROP_DAYS, static_cast<uintptr_t>(days)), 1); }
  void setCurrentService(DvbEitService *service) {
    EXPECT_EQ(DvbEitData_setProperty(nullptr, EIT_DATA_PROP_CURRENT_SERVICE, reinterpret_cast<uintptr_t>(service)), 1);
  }
  // The service whose schedule is being received (0: none).
  void setReceivedService(uint16_t serviceId) {
    static_cast<DvbEitReceiveMap *>(DvbEitData_getReceiveMap(nullptr))->service_id = serviceId;
  }
  long heap_ = 0;
  DvbSiManager *si_ = nullptr;
  DvbEitData *store_ = nullptr;
};

// The record tests' surroundings: the real store as above, the clock's zone back at UTC.
class EpgTest : public EpgStoreFixture {
 protected:
  void SetUp() override {
    EpgStoreFixture::SetUp();
    g_zone = 0;
  }
};

}  // namespace epgtest

#endif
