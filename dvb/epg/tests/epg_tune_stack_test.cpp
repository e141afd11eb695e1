// The EPG over the whole DVB core on the simulator's file tuner: the dump tool's two fixture
// streams (two and three services with present/following and two days of schedule) played as
// chan_259.ts and chan_267.ts through the transport service, an automatic search over them,
// the "EPG" mode entered as a page does and a tune to 259 MHz; the store then holds the present,
// following and schedule events of both services of that stream; a tune to 267 MHz does the
// same for its three services.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "dvb_delivery.h"
#include "dvb_epg.h"
#include "dvb_real_stack_env.h"
#include "dvb_search.h"
#include "dvb_ts.h"
#include "dvbc_data.h"
#include "dvbc_search.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "epg_eit.h"
#include "epg_eit_handle.h"
#include "epg_store.h"

namespace {

// The SI manager's search end (1052) and EIT readiness (1035, 1056) messages with their
// parameters, heard on the shell loop on their way to the DVB message module.
struct Heard {
  using Message = std::pair<uintptr_t, uintptr_t>;
  static inline std::mutex lock;
  static inline std::vector<Message> messages;
  static inline DvbShellModule relay{};
  static int watch(void *handle, int kind, uintptr_t p1, uintptr_t p2) {
    if (kind == 256 && (p1 == 1052 || p1 == 1035 || p1 == 1056)) record({p1, p2});
    return relay.proc ? relay.proc(handle, kind, p1, p2) : 0;
  }
  static void record(const Message &m) {
    std::lock_guard<std::mutex> held(lock);
    messages.push_back(m);
  }
  static std::vector<Message> all() {
    std::lock_guard<std::mutex> held(lock);
    return messages;
  }
  static bool has(uintptr_t code, uintptr_t param) {
    const std::vector<Message> now = all();
    return std::find(now.begin(), now.end(), Message{code, param}) != now.end();
  }
};

class EpgOnTheFileTuner : public dvbtest::RealStackTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    {
      std::lock_guard<std::mutex> held(Heard::lock);
      Heard::messages.clear();
    }
    DvbEpg_install();
    ASSERT_NO_FATAL_FAILURE(startRealStack({{259, EPG_CHAN_259}, {267, EPG_CHAN_267}},
                                           {.configuration = true, .parts = dvbsi_parts()}));
    watchModule(Heard::watch, &Heard::relay);
  }
  void TearDown() override {
    unwatchModule();
    stopRealStack();
    DvbEpg_uninstall();
    ShellTest::TearDown();
  }
  // An automatic search over both streams, its result taken, then the "EPG" mode as a page enters it.
  void searchAndEnterTheEpgMode() {
    DVBDelSys main{};  // zeroed: the configuration's main delivery
    ASSERT_EQ(DVBSI_postSearch(&main, 1, nullptr), 1);
    ASSERT_TRUE(waitFor([] { return Heard::has(1052, 1); })) << ::testing::PrintToString(Heard::all());
    locked([&] {
      DvbSiManager_processSearchResult(si_, 1);
      DvbSiManager_setProperty(si_, 562, 15);  // start-up over: schedules are parsed as they come
    });
    ASSERT_GE(DVBSI_enterMode("EPG", 0), 0);
    ASSERT_TRUE(waitFor([] { return dvbcore_getModuleMode() == EIT_MODE_EPG; }));
  }
  // Tunes the stream with the given id in the EPG mode and checks that its present/following and
  // then its schedule become ready, with every one of its services' events in the store.
  void expectTuneCollects(uint16_t tsid, uint32_t frequency, const std::vector<int> &service_ids) {
    SCOPED_TRACE(tsid);
    // The delivery of the stream's record, as the search found it in the NIT.
    locked([&] {
      DvbEitData *d = DvbEitData_getHandle();
      ASSERT_NE(d, nullptr);
      const DeliverySystem *delivery = nullptr;
      for (int i = 0; i < d->eit_ts_count; ++i)
        if (DvbEitTS *ts = d->eit_ts_list[i]; ts && ts->transport_stream_id == tsid && ts->ts_handle)
          delivery = DvbTSManager_getDeliverySystem(ts->ts_handle);
      ASSERT_NE(delivery, nullptr);
      EXPECT_EQ(delivery->frequency, frequency);
      EXPECT_EQ(DvbSiManager_tune(si_, delivery->frequency, delivery->symbol_rate, delivery->modulation, nullptr), 1);
    });
    // Present/following ready, then the schedule ready, for the tuned stream.
    const Heard::Message pf{1035, 0xFFFF0000u | tsid}, schedule{1035, tsid};
    ASSERT_TRUE(waitFor([&] { return Heard::has(pf.first, pf.second); })) << ::testing::PrintToString(Heard::all());
    ASSERT_TRUE(waitFor([&] { return Heard::has(schedule.first, schedule.second); }))
        << ::testing::PrintToString(Heard::all());
    const auto all = Heard::all();
    EXPECT_LT(std::find(all.begin(), all.end(), pf), std::find(all.begin(), all.end(), schedule));
    locked([&] {
      DvbEitData *d = DvbEitData_getHandle();
      ASSERT_NE(d, nullptr);
      DvbEitTS *ts = nullptr;
      for (int i = 0; i < d->eit_ts_count; ++i)
        if (d->eit_ts_list[i] && d->eit_ts_list[i]->transport_stream_id == tsid) ts = d->eit_ts_list[i];
      ASSERT_NE(ts, nullptr);
      EXPECT_EQ(ts->flags & (EIT_TS_FLAG_PF_READY | EIT_TS_FLAG_SCHEDULE_READY),
                EIT_TS_FLAG_PF_READY | EIT_TS_FLAG_SCHEDULE_READY);
      std::vector<int> sids;
      for (int k = 0; k < ts->service_count; ++k) {
        const DvbEitService *s = ts->services[k];
        sids.push_back(s->service_id);
        SCOPED_TRACE(s->service_id);
        EXPECT_EQ(s->pf_count, 2);
        EXPECT_GT(s->schedule_count, 0);
      }
      std::sort(sids.begin(), sids.end());
      EXPECT_EQ(sids, service_ids);
      // The actual schedule table finished with its filter removed.
      EXPECT_TRUE(d->eit_handle.tables[2].flags & EIT_TABLE_READY);
      EXPECT_EQ(d->eit_handle.tables[2].filter_index, 0);
      EXPECT_GT(d->eit_handle.intake.filed, 0u);
    });
  }
};

TEST_F(EpgOnTheFileTuner, ATuneInTheEpgModeCollectsThePresentFollowingAndScheduleOfItsStream) {
  ASSERT_NO_FATAL_FAILURE(searchAndEnterTheEpgMode());
  ASSERT_NO_FATAL_FAILURE(expectTuneCollects(0x259, 0x02590000u, {101, 102}));
  EXPECT_GE(DVBSI_enterMode("common", 0), 0);
}

TEST_F(EpgOnTheFileTuner, ATuneToTheOtherStreamCollectsItsThreeServices) {
  ASSERT_NO_FATAL_FAILURE(searchAndEnterTheEpgMode());
  ASSERT_NO_FATAL_FAILURE(expectTuneCollects(0x25A, 0x02670000u, {201, 202, 203}));
  EXPECT_GE(DVBSI_enterMode("common", 0), 0);
}

}  // namespace
