// The native copy of the launch state (17 slots), set by the entry points before a run,
// saved and restored by Java during it and cleared at the port's shut-down.

#include <cstring>

#include "mc_mem.h"
#include "midp_properties.h"
#include "pcsl_util.h"

namespace {

enum class Kind { Int, Bool, String, Ignored };

// Slot 1..17 at index slot - 1.
constexpr Kind kSlots[MIDP_COMMAND_SLOTS] = {
    Kind::Int,    Kind::Int,    Kind::Int,  Kind::Bool,   Kind::String, Kind::String,
    Kind::Bool,   Kind::Bool,   Kind::String, Kind::String, Kind::String, Kind::String,
    Kind::Bool,   Kind::String, Kind::String, Kind::Ignored, Kind::Bool,
};

intptr_t gValues[MIDP_COMMAND_SLOTS] = {};

}  // namespace

extern "C" {

int midp_setCommandState(int slot, intptr_t value) {
  if (slot < 1 || slot > MIDP_COMMAND_SLOTS) return -1;
  intptr_t &cell = gValues[slot - 1];
  switch (kSlots[slot - 1]) {
    case Kind::Int:
      cell = static_cast<int32_t>(value);
      return 0;
    case Kind::Bool:
      cell = value ? 1 : 0;
      return 0;
    case Kind::Ignored:
      return 0;
    case Kind::String: {
      if (!value) return -1;
      char *copy = pcsl_util_strdup(reinterpret_cast<const char *>(value));
      if (!copy) return -1;
      McMem_free(reinterpret_cast<void *>(cell), "command_state", __LINE__);
      cell = reinterpret_cast<intptr_t>(copy);
      return 0;
    }
  }
  return -1;
}

intptr_t midp_getCommandState(int slot) {
  return slot >= 1 && slot <= MIDP_COMMAND_SLOTS ? gValues[slot - 1] : 0;
}

void midp_clearCommandState(void) {
  for (int i = 0; i < MIDP_COMMAND_SLOTS; ++i) {
    if (kSlots[i] == Kind::String) McMem_free(reinterpret_cast<void *>(gValues[i]), "command_state", __LINE__);
    gValues[i] = 0;
  }
}

int midp_commandState_initialize(void) { return 0; }

}  // extern "C"
