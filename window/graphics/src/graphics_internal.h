// Helpers shared by the tiers of the graphics layer.
#pragma once

#include "sdk_print.h"

#include <cstdint>

#define GFX_LOG(level, ...) SDK_LOG("debug-graphics-level", level, __VA_ARGS__)

namespace gfx {

// Measures one call and logs it when it took more than 10 ms.
class SlowCall {
 public:
  SlowCall(const char *name, int line) : name_(name), line_(line), start_(sdk_time_getMs()) {
    sdk_timeMark_set(static_cast<uint64_t>(start_));
  }
  ~SlowCall() {
    int64_t now = sdk_time_getMs();
    int64_t used = now - start_;
    if (used > 10)
      GFX_LOG(10, "[%s] line %d use time %u.(tm=%u)\n", name_, line_, static_cast<unsigned>(used),
              static_cast<unsigned>(now));
  }
  SlowCall(const SlowCall &) = delete;
  SlowCall &operator=(const SlowCall &) = delete;

 private:
  const char *name_;
  int line_;
  int64_t start_;
};

// Reports an error number of the client and server tiers.
void reportError(int error);

}  // namespace gfx
