// The start-up manager's record, shared by its registry (startup_mgr.cpp) and the start-up
// run; the tests read and set it to stand for the run's progress.
#ifndef STARTUP_MGR_RECORD_H
#define STARTUP_MGR_RECORD_H

#include <cstdint>

#include "dvbc_log.h"
#include "sdk_time.h"
#include "startup_mgr.h"

// The manager's debug lines, printed when "debug-dvbcore-level" allows level 1.
#define STARTUP_DEBUG(...) SDK_LOG(DVBC_LOG_KEY, 1, __VA_ARGS__)

constexpr int kStartUpContentMax = 12;
constexpr int kStartUpFrequencyMax = 12;
constexpr int kStartUpNameSize = 16;

// State flags of the manager.
enum : uint32_t {
  kStartUpEnded = 1u << 0,
  kStartUpNitChanged = 1u << 3,
  kStartUpFirstPhaseWaiting = 1u << 4,
  kStartUpWarm = 1u << 5,
  kStartUpTdtCheckEnabled = 1u << 6,
  kStartUpTdtCheckDone = 1u << 7,
  kStartUpHighPriorityRegistered = 1u << 9,
  kStartUpHighPriorityRunning = 1u << 10,
};

// Content flags kept by the run above the five registration bits.
enum : uint32_t {
  kContentRegistrationBits = 0x1F,
  kContentStartedAsHighPriority = 1u << 5,
  kContentStarted = 1u << 6,  // bits 6-7: 0 until the run starts the content, then 1
};

struct DvbStartUpContent {
  char name[kStartUpNameSize];  // empty: a free entry
  uint32_t mask;
  uint32_t flags;
  DvbStartUpContentOps ops;
};

struct DvbStartUpFrequency {
  uint32_t frequency;
  uint32_t symbolRate;
  uint8_t modulation;
  uint32_t flags;  // bit 0: done
};

struct DvbAppStartUpMgr {
  ModuleDvb *module;
  void *si;
  void *configuration;
  void *bootAd;
  DvbStartUpContent contents[kStartUpContentMax];
  uint32_t state;
  uint32_t running;
  uint64_t activeTime;
  uint32_t frequencyCount;
  DvbStartUpFrequency frequencies[kStartUpFrequencyMax];
  uint32_t nextMask;
  uint64_t deadline;  // begin + the window; 0 once it has fired
  uint64_t beginTime;
  uint64_t windowMs;  // the run's window from its begin: 8000 ms unless config.ini shortens it
  bool begun;         // the run has begun: only then can the deadline end the start-up
};

// The instance of a registered content (null without getInstance).
inline void *startUpInstance(const DvbStartUpContent &c) { return c.ops.getInstance ? c.ops.getInstance(nullptr) : nullptr; }

inline unsigned startUpNowMs() { return static_cast<unsigned>(sdk_time_getMs()); }

// A configuration item through the handle the run keeps (0 before the run or when unreadable).
int32_t startUpConfigItem(const DvbAppStartUpMgr *me, int id);

// The boot advertisement's entries (null entries while its module is not in the box).
const DvbAppBootAdNeighbour *startUpBootAd();

#endif
