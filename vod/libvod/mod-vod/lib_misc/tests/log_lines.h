// The VOD tests' small helpers: the captured log lines of the print path that hold a text,
// and a generous wait for a condition polled by the test thread.
#ifndef LIB_MISC_LOG_LINES_H
#define LIB_MISC_LOG_LINES_H

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "../../../../../sdk/basesdk/tests/sdk_test_support.h"

namespace libmisctest {

inline int countLines(const std::string &needle) {
  int n = 0;
  for (const auto &line : sdktest::Capture::lines())
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

// True once `done` holds; false after a minute.
inline bool waitFor(const std::function<bool()> &done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace libmisctest

#endif
