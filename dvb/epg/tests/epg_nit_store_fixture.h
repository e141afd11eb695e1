// A real EPG store over the real SI manager's NIT manager and its transport streams: the SI
// manager's store is the test's, made after the NIT manager with the event pool and the box
// clock up (time zone 0); the test makes its transport streams and then the store's records.
#pragma once

#include "dvb_epg.h"
#include "dvb_nit_test_env.h"
#include "epg_store.h"
#include "epg_test_env.h"

namespace epgtest {

inline DvbEitData *g_store = nullptr;

// Local to each test file, as the NIT fixture it extends.
namespace {
class NitStoreTest : public dvbtest::NitTest {
 protected:
  void adjustParts() override {
    parts_.eitGetData = [](void *) -> void * { return g_store; };
  }
  void SetUp() override {
    NitTest::SetUp();
    ASSERT_EQ(dvbcore_event_initialize(), 1);
    registerClock();
    g_zone = 0;
  }
  // The store, its seams, and a record per transport stream of the NIT manager.
  void makeStore() {
    g_store = DvbEitData_new(si_);
    DvbEpg_install();
    DvbEitData_invalidateAll(g_store);
  }
  void TearDown() override {
    DvbEpg_uninstall();
    DvbEitData_delete(g_store);
    g_store = nullptr;
    unregisterClock();
    dvbcore_event_finalize();
    NitTest::TearDown();
  }
};
}  // namespace

}  // namespace epgtest
