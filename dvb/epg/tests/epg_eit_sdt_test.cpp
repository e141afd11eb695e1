// The EIT services of a transport stream follow its SDT: the real SDT manager of a real TS is fed
// SDT sections, and the EIT record of that TS is synchronised with it.
#include <gtest/gtest.h>

#include <vector>

#include "dvb_sdt_test_env.h"
#include "epg_eit.h"

namespace {

using dvbtest::Svc;

class EitSdtTest : public dvbtest::SdtTest {
 protected:
  void SetUp() override {
    SdtTest::SetUp();
    eit_ = DvbEitTS_new(si_, ts_);
    ASSERT_NE(eit_, nullptr);
  }
  void TearDown() override {
    DvbEitTS_delete(eit_);
    SdtTest::TearDown();
  }
  void feed(uint8_t version, const std::vector<Svc> &services) {
    const dvbtest::Bytes s = dvbtest::sdtSection(0x42, 0x20, 0x10, version, 0, 0, services);
    ASSERT_GT(DvbSdtManager_parse(sdt(), s.data(), static_cast<int>(s.size())), 0);
  }
  static Svc svc(uint16_t sid, uint8_t type, bool schedule, bool pf) {
    Svc s{sid, dvbtest::serviceDescriptor(type, dvbtest::text("p"), dvbtest::text("n"))};
    s.schedule = schedule, s.pf = pf;
    return s;
  }
  DvbEitTS *eit_ = nullptr;
};

TEST_F(EitSdtTest, ServicesFollowTheSdtInItsOrderAndAreRebuiltWhenTheFrequencyChanges) {
  EXPECT_EQ(eit_->original_network_id, 0x10);
  EXPECT_EQ(eit_->transport_stream_id, 0x20);
  feed(1, {svc(0x300, 1, true, true), svc(0x100, 2, false, true), svc(0x200, 0x19, true, false)});
  DvbEitTS_setCachedFrequency(eit_, 0x03230000);
  EXPECT_EQ(DvbEitTS_checkEitServiceUpdate(eit_), 0);
  EXPECT_TRUE(logged("[DvbEitTS_checkEitServiceUpdate]numServices = 3  frequency = 0x3230000\n"));
  struct Expected {
    uint16_t sid;
    uint8_t type;
    uint32_t flags;
  };
  const Expected expected[] = {
      {0x300, 1, EIT_SERVICE_FLAG_SDT36 | EIT_SERVICE_FLAG_SDT37},
      {0x100, 2, EIT_SERVICE_FLAG_SDT36},
      {0x200, 0x19, EIT_SERVICE_FLAG_SDT37},
  };
  ASSERT_EQ(eit_->service_count, 3);
  for (int i = 0; i < 3; ++i) {
    const DvbEitService *s = eit_->services[i];
    EXPECT_EQ(s->service_id, expected[i].sid) << i;
    EXPECT_EQ(s->original_network_id, 0x10) << i;
    EXPECT_EQ(s->transport_stream_id, 0x20) << i;
    EXPECT_EQ(s->service_type, expected[i].type) << i;
    EXPECT_EQ(s->flags, expected[i].flags) << i;
    EXPECT_EQ(s->frequency, 0x03230000u) << i;
  }
  // A PMT makes the SDT flag.
  addPmt(0x100, 0x101);
  DvbEitService *first = eit_->services[0];
  DvbEitService *second = eit_->services[1];

  // A new version drops a service; the next sync reuses the services by ids, refreshes only a
  // stale stamp and keeps the vanished one.
  feed(2, {svc(0x300, 1, false, false), svc(0x100, 2, false, true)});
  second->frequency = 0;
  second->service_type = 0x77;
  first->flags |= EIT_SERVICE_FLAG_HAS_EIT;
  DvbEitTS_checkEitServiceUpdate(eit_);
  ASSERT_EQ(eit_->service_count, 3);
  EXPECT_EQ(eit_->services[0], first);
  EXPECT_EQ(eit_->services[1], second);
  EXPECT_EQ(first->flags, EIT_SERVICE_FLAG_SDT36 | EIT_SERVICE_FLAG_SDT37 | EIT_SERVICE_FLAG_HAS_EIT);  // not stale
  EXPECT_EQ(second->service_type, 2);
  EXPECT_EQ(second->flags, EIT_SERVICE_FLAG_SDT | EIT_SERVICE_FLAG_SDT36);
  EXPECT_EQ(second->frequency, 0x03230000u);
  EXPECT_EQ(eit_->services[2]->service_id, 0x200);

  // Another frequency: all services go and are built from the SDT again.
  sdktest::Capture::clear();
  DvbEitTS_setCachedFrequency(eit_, 0x03310000);
  DvbEitTS_checkEitServiceUpdate(eit_);
  EXPECT_TRUE(logged("[DVBCORE][EPG][EIT] frequency mismatch!!! old/now = 3310000/3230000\n"));
  EXPECT_TRUE(logged("breakpoint!"));
  EXPECT_EQ(countLogged("[DVBCORE][EPG][EIT] delete eit service!!"), 3);
  ASSERT_EQ(eit_->service_count, 2);
  EXPECT_EQ(eit_->services[0]->service_id, 0x300);
  EXPECT_EQ(eit_->services[0]->flags, 0u);
  EXPECT_EQ(eit_->services[1]->service_id, 0x100);
  EXPECT_EQ(eit_->services[1]->frequency, 0x03310000u);
  EXPECT_EQ(DvbEitTS_getCachedFrequency(eit_), 0x03310000u);

  // Without a TS nothing is read.
  DvbEitTS_invalidate(eit_);
  EXPECT_EQ(DvbEitTS_checkEitServiceUpdate(eit_), 0);
  EXPECT_EQ(eit_->service_count, 2);
}

}  // namespace
