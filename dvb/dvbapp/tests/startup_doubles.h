// Start-up content doubles for the start-up manager's tests: double N has its own instance
// and records every call as "<label>.<operation>" with its arguments.
#ifndef STARTUP_DOUBLES_H
#define STARTUP_DOUBLES_H

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "dvbc_shell_env.h"
#include "startup_mgr.h"

namespace dvbtest {

// A content double: every call recorded as "<label>.<operation>" with its arguments.
struct ContentDouble {
  std::string label;
  // The call is still recorded before the null goes back, so a test can see that the manager
  // asked.
  bool nullInstance = false;  // getInstance answers null
  uintptr_t value = 0;        // what getValue writes
  std::set<uint32_t> claims;  // frequencies checkFrequency answers 1 for
  int startResult = 1;
};
constexpr int kDoubles = 14;
// Inline, so the source files that include this header share one array; its contents outlive a
// test, so the fixtures reset them.
inline ContentDouble g_doubles[kDoubles];

template <int N>
struct Ops {
  static U self() { return w(&g_doubles[N]); }
  static std::string name(const char *op) { return g_doubles[N].label + "." + op; }
  static void *getInstance(void *zero) {
    Recorder::add(name("getInstance"), {w(zero)});
    return g_doubles[N].nullInstance ? nullptr : &g_doubles[N];
  }
  static int stop(void *instance) {
    Recorder::add(name("stop"), {w(instance)});
    return 0;
  }
  static int checkFrequency(void *instance, uint32_t frequency) {
    Recorder::add(name("checkFrequency"), {w(instance), frequency});
    // The match is exact: the 4096 tolerance of the manager's own frequency list does not apply
    // here.
    return g_doubles[N].claims.count(frequency) ? 1 : 0;
  }
  static int onMessage(void *instance, int message, U p1, U p2) {
    Recorder::add(name("onMessage"), {w(instance), static_cast<U>(message), p1, p2});
    return 0;
  }
  static int start(void *instance) {
    Recorder::add(name("start"), {w(instance)});
    return g_doubles[N].startResult;
  }
  static int exit(void *instance) {
    Recorder::add(name("exit"), {w(instance)});
    return 0;
  }
  static int getValue(void *zero, int kind, void *out) {
    // The out pointer is left out of the record, so the expected arguments are just the zero and
    // the kind.
    Recorder::add(name("getValue"), {w(zero), static_cast<U>(kind)});
    // Exactly sizeof(uintptr_t) bytes are written whatever the kind, so out must have room for
    // them.
    std::memcpy(out, &g_doubles[N].value, sizeof(uintptr_t));
    return 1;
  }
  static int notify(void *instance, int kind, intptr_t value) {
    Recorder::add(name("notify"), {w(instance), static_cast<U>(kind), static_cast<U>(value)});
    return 0;
  }
  // Filled by position: the order must follow the fields of DvbStartUpContentOps, and the slot
  // between exit and getValue stays null.
  static constexpr DvbStartUpContentOps table{getInstance, stop, checkFrequency, onMessage, start,
                                              exit,        nullptr, getValue,     notify};
};

template <int... N>
constexpr const DvbStartUpContentOps *opsTable(int n, std::integer_sequence<int, N...>) {
  // One pointer per double turns the run-time n into the compile-time N; n must lie in 0 to 13.
  constexpr const DvbStartUpContentOps *all[] = {&Ops<N>::table...};
  return all[n];
}
inline const DvbStartUpContentOps *opsOf(int n) { return opsTable(n, std::make_integer_sequence<int, kDoubles>{}); }

}  // namespace dvbtest

#endif
