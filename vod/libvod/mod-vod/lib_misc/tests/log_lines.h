// The captured log lines of the print path that hold a text.
#ifndef LIB_MISC_LOG_LINES_H
#define LIB_MISC_LOG_LINES_H

#include <string>

#include "../../../../../sdk/basesdk/tests/sdk_test_support.h"

namespace libmisctest {

inline int countLines(const std::string &needle) {
  int n = 0;
  for (const auto &line : sdktest::Capture::lines())
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

}  // namespace libmisctest

#endif
