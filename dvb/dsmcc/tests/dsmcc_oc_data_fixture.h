// A carousel controller of the fixture's carousel (service 0x0101, tag 0x0a, PID 0x1F0) opened
// by the DSM-CC manager, without the SI stack: the data object's tests drive it by hand.
#ifndef DSMCC_OC_DATA_FIXTURE_H
#define DSMCC_OC_DATA_FIXTURE_H

#include <gtest/gtest.h>

#include "dsmcc_manager.h"
#include "dsmcc_oc_ctrl.h"
#include "dvbcore_test_env.h"
#include "sdk_test_clock.h"

namespace dsmcctest {

class DataObjectTest : public dvbtest::DvbTest {
 protected:
  // The fixture carousel's request (network 1, stream 1, tag 0x0a) for a service and PID.
  static DvbCarouselOpenRequest requestFor(uint16_t serviceId, uint16_t pid) {
    DvbCarouselOpenRequest r{};
    r.type = 6;
    r.tableId = 0x02;
    r.pid = pid;
    r.originalNetworkId = 1;
    r.transportStreamId = 1;
    r.serviceId = serviceId;
    r.transactionId = 0x80000002;
    r.componentTag = 0x0a;
    return r;
  }
  void SetUp() override {
    DvbTest::SetUp();
    manager_ = DSMCCManager_new(DSMCC_CACHE_SIZE_LOW, nullptr);
    ASSERT_NE(manager_, nullptr);
    const DvbCarouselOpenRequest r = requestFor(0x0101, 0x1F0);
    c_ = DSMCCManager_openCarousel(manager_, &r);
    ASSERT_NE(c_, nullptr);
    data_ = c_->data;
    ASSERT_NE(data_, nullptr);
  }
  void TearDown() override {
    DSMCCManager_delete(manager_);  // and every carousel it opened
    sdk_testClock_reset();
    DvbTest::TearDown();
  }

  DSMCCManager *manager_ = nullptr;
  DSMCCOCCtrl *c_ = nullptr;
  DSMCCOCData *data_ = nullptr;
};

}  // namespace dsmcctest

#endif
