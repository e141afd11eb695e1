// The start-up manager's table as a recording double: it hands out indexes, records the ends
// and the dispatches, and passes the time tasks' kinds on as the real manager does (8 to
// "TDT", 9 to "TOT"), and records the boot advertisement's plays.
#ifndef STARTUP_MGR_DOUBLE_H
#define STARTUP_MGR_DOUBLE_H

#include <string>
#include <utility>
#include <vector>

#include "dvb_startup.h"
#include "sdk_test_clock.h"

struct StartUpMgrDouble {
  struct End {
    int index, message;
    intptr_t value;
    bool operator==(const End &) const = default;
  };
  static inline std::vector<std::string> names;
  static inline std::vector<End> ends;
  static inline std::vector<std::pair<int, intptr_t>> dispatched;
  static int registerContent(const char *name, const DvbStartUpContentOps *, uint32_t) {
    names.emplace_back(name);
    return static_cast<int>(names.size());
  }
  static int taskFinished(int index, int message, intptr_t value) {
    ends.push_back({index, message, value});
    return index;
  }
  static int dispatch(int kind, intptr_t value) {
    dispatched.emplace_back(kind, value);
    const DvbStartUpContentOps *to = kind == 8 ? DvbTdtStartup_ops() : kind == 9 ? DvbTotStartup_ops() : nullptr;
    if (to) to->notify(to->getInstance(nullptr), kind, value);
    return 1;
  }
  // Kind 7 answers the boot advertisement `bootAd`.
  static inline uintptr_t bootAd = 0;
  static int getValue(int kind, void *out) {
    if (kind == 7 && out) *static_cast<uintptr_t *>(out) = bootAd;
    return 1;
  }
  struct AdPlay {
    uintptr_t download;
    int force, stopIframes;
    bool operator==(const AdPlay &) const = default;
  };
  static inline std::vector<AdPlay> adPlays;
  static int playBootAd(void *download, int force, int stopIframes) {
    adPlays.push_back({reinterpret_cast<uintptr_t>(download), force, stopIframes});
    return 0;
  }
  static constexpr DvbStartupAppNeighbour table = {registerContent, taskFinished, dispatch, getValue, playBootAd};
  static void clear() {
    names.clear();
    ends.clear();
    dispatched.clear();
    adPlays.clear();
    bootAd = 0;
  }
};

// A start-up content's offer of a frequency and one message of the run (after `ms` of the
// held test clock), through its operations.
inline int startUpOffer(const DvbStartUpContentOps *ops, uint32_t frequency) {
  return ops->checkFrequency(ops->getInstance(nullptr), frequency);
}
inline void startUpStep(const DvbStartUpContentOps *ops, int64_t ms, int message) {
  if (ms) sdk_testClock_advance(ms);
  ops->onMessage(ops->getInstance(nullptr), message, 0, 0);
}

#endif
