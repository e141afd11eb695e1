// What the CA module's fuzz targets give the code under test in place of the rest of the box:
// one manager record that every use sees (made at the first input), the log gate closed and an
// empty table of steps.
#pragma once

#include "ca_internal.h"

namespace ca_fuzz {
inline CAManager *g_record = nullptr;
inline CAManager *record() {
  if (!g_record) g_record = new CAManager{};
  return g_record;
}
}  // namespace ca_fuzz

namespace ca {
ManagerUse::ManagerUse() : manager_(ca_fuzz::g_record) {}
ManagerUse::~ManagerUse() = default;
int nowMs() { return 0; }
}  // namespace ca
CaManagerSteps g_caManagerSteps{};
extern "C" int sdk_debug_enabled(const char *, int, int *) { return 0; }
extern "C" int sdk_printfAt(const char *, int, const char *, ...) { return 0; }
