// The DSM-CC manager's record (see dsmcc_manager.h), shared by the manager's own sources.
#ifndef DSMCC_MANAGER_STATE_H
#define DSMCC_MANAGER_STATE_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "datastream.h"
#include "dsmcc_manager.h"

// A DVB message waiting for the device lock to be released: its code and parameter, which
// points into `copy` when the message's record was copied (the sender's record is gone by
// the time the message is delivered).
struct DSMCCNotice {
  int code = 0;
  uintptr_t parameter = 0;
  std::vector<uint8_t> copy;
};

struct DSMCCManager {
  DvbSiManager *si = nullptr;
  int cacheSize = 0;
  uint32_t spare = 0;
  std::vector<uint8_t> workBuffer;
  DataStream *stream = nullptr;
  std::vector<DSMCCOCCtrl *> carousels;
  DSMCCOCCtrl *current = nullptr;
  // Carousels opened by PID alone (slots 87 to 89), guarded by the device lock.
  std::vector<DSMCCOCCtrl *> globals;
  DSMCCWriteHandle writeHandles[DSMCC_WRITE_HANDLES] = {};
  // The messages raised under the device lock or off the shell loop, in the order raised;
  // queueLock is a leaf lock (nothing is taken while it is held).
  std::mutex queueLock;
  std::deque<DSMCCNotice> queue;
  int dropped = 0;  // messages refused since the queue was last below its bound
  // The broadcast applications the AIT manager announced: owned deep copies, in order.
  std::vector<struct DvbAitApp *> apps;
  struct DvbAitApp *currentApp = nullptr;
  uint32_t appFlags = 0;  // bit 0: the current service's PMT is monitored for applications
  // What a channel search set aside: the carousels and applications it may have to put back;
  // partial for a search of one stream.
  std::vector<DSMCCOCCtrl *> backupCarousels;
  std::vector<struct DvbAitApp *> backupApps;
  bool backupPartial = false;
  // The shell loop's thread, as the manager's procedure last ran on it.
  std::atomic<std::thread::id> loop{};
};

namespace dsmccmanager {

// The table's controller for a new carousel: its type set and the manager's shared areas
// given to its data object. Null when memory is short.
DSMCCOCCtrl *makeController(DSMCCManager *m, const DvbCarouselOpenRequest *request);
// The carousel a "dvb://" address names: for "dvb://current…" the carousel of the current
// carousel's ids (*noCurrent set when there is none), else the carousel of the address's ids.
DSMCCOCCtrl *carouselOfUrl(DSMCCManager *m, const char *url, bool *noCurrent);
// The ids of a "dvb://" address with three or four ids (tag 0xFF when it has three): false
// for another scheme or fewer ids.
bool idsOfUrl(const char *url, uint16_t ids[4]);
// Frees the global carousels and closes the write handles (the manager's deletion).
void releaseOwned(DSMCCManager *m);
// Frees the application list and the backups (the manager's deletion).
void freeApps(DSMCCManager *m);
// The applications' share of the manager's procedure: the tick, 1009 and 1011.
void appsTick(DSMCCManager *m);
void appsWake(DSMCCManager *m, uint16_t onid, uint16_t tsid);
void appsLeave(DSMCCManager *m, uint16_t onid, uint16_t tsid);
// 256 with 1001: the monitored PMT of the service is in.
void appsPmtReady(DSMCCManager *m, struct SDTService *service);

}  // namespace dsmccmanager

#endif
