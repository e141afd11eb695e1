// The SI manager tuned to the transport stream of the carousel fixtures (network 1, stream 1,
// cable, 64-QAM at 6.875 Msym/s) at `frequency`, as a search would have left it.
#ifndef DSMCC_FIXTURE_TUNE_H
#define DSMCC_FIXTURE_TUNE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "dvb_cable_delivery.h"
#include "dvb_nit.h"
#include "dvb_pmt_neighbours.h"
#include "dvb_si.h"
#include "dvb_ts.h"
#include "dvbc_shell.h"

namespace dsmcctest {

// Call with the dvbcore lock held. The stream record (null when it cannot be had) and, in
// `tuned`, the tune's answer.
inline DvbTSManager *tuneToFixtureStream(DvbSiManager *si, uint32_t frequency, int *tuned) {
  DeliverySystem d = dvbtest::CableDeliveries::cable(frequency, 1, 1, 0x2001);
  DvbTSManager *ts = addDelivery(static_cast<DvbNitManager *>(si->nitManager), 1, 1, 0x2001, &d, 0);
  *tuned = 0;
  if (!ts) return nullptr;
  DvbSiManager_setProperty(si, 502, reinterpret_cast<uintptr_t>(ts));
  *tuned = DvbSiManager_tune(si, frequency, 0x68750, 3, nullptr);
  return ts;
}

// The same from a thread that holds no lock, waiting (a minute at most) until the tuner is
// locked. Use with ASSERT_NO_FATAL_FAILURE.
inline void tuneToFixtureStreamAndWait(DvbSiManager *si, uint32_t frequency) {
  int tuned = 0;
  dvbcore_lock();
  const DvbTSManager *ts = tuneToFixtureStream(si, frequency, &tuned);
  dvbcore_unlock();
  ASSERT_NE(ts, nullptr);
  ASSERT_EQ(tuned, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    dvbcore_lock();
    const bool locked = (si->flags & DVBSI_FLAG_TUNE_STATE) == DVBSI_LOCKED;
    dvbcore_unlock();
    if (locked) return;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the tuner did not lock";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The open request of a fixture carousel on PID 0x1F0 as the PMT fills it.
inline DvbCarouselOpenRequest fixtureRequest(uint32_t frequency, uint16_t sid, uint8_t tag, uint16_t onid,
                                             uint16_t tsid, uint32_t transaction) {
  DvbCarouselOpenRequest r{};
  r.type = 6;
  r.tableId = 0x02;
  r.pid = 0x1F0;
  r.frequency = frequency;
  r.originalNetworkId = onid;
  r.transportStreamId = tsid;
  r.serviceId = sid;
  r.transactionId = transaction;
  r.componentTag = tag;
  return r;
}

}  // namespace dsmcctest

#endif
