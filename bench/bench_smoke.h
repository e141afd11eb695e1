// The benchmarks' smoke mode: BOX_BENCH_SMOKE=1 in the environment (the `bench` CTest label's
// runs, bench/smoke_run.py) asks for one iteration at the smallest sizes, to show that the
// benchmark still runs to its end and prints its figures. Nothing here changes a full run.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

inline bool benchSmoke() {
  const char *value = std::getenv("BOX_BENCH_SMOKE");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// A case's iteration or repetition count: `full` in a full run, 1 in a smoke run.
template <typename T>
inline T benchCount(T full) {
  return benchSmoke() ? T(1) : full;
}

// A case's minimum time: `full` seconds, or as little as one iteration in a smoke run.
inline double benchMinTime(double full) { return benchSmoke() ? 1e-9 : full; }

// A size: `full` in a full run, `smoke` in a smoke run.
template <typename T>
inline T benchSize(T full, T smoke) {
  return benchSmoke() ? smoke : full;
}
