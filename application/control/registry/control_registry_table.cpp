// The registry's table: every entry by name, read and replaced by control and by the modules
// below it. The entries are control's built-in list (ControlRegistry_builtin,
// control_registry.cpp) where the program links control, which names every module; a program
// without control (a module's tests) links the table alone and finds every entry absent.
#include "control_registry.h"

#include <cstddef>
#include <cstring>
#include <mutex>

// Control's built-in list: a weak reference, so that the table does not bring control, and
// with it every module, into a program that only reads or sets entries.
#pragma weak ControlRegistry_builtin

namespace {

struct Slot {
  const char *name;
  size_t offset;
};

constexpr Slot kSlots[] = {
#define CONTROL_REGISTRY_HOOK_SLOT(name) {#name, offsetof(ControlRegistry, name)},
#define CONTROL_REGISTRY_SERVICE_SLOT(name, type) {#name, offsetof(ControlRegistry, name)},
    CONTROL_REGISTRY_HOOKS(CONTROL_REGISTRY_HOOK_SLOT) CONTROL_REGISTRY_SERVICES(CONTROL_REGISTRY_SERVICE_SLOT)
#undef CONTROL_REGISTRY_HOOK_SLOT
#undef CONTROL_REGISTRY_SERVICE_SLOT
};
constexpr int kSlotCount = static_cast<int>(sizeof kSlots / sizeof kSlots[0]);

ControlRegistry g_registry;
std::once_flag g_filled;

// The built-in entries, or none without control.
void fill(ControlRegistry *r) {
  if (ControlRegistry_builtin)
    ControlRegistry_builtin(r);
  else
    *r = ControlRegistry{};
}

ControlRegistry &live() {
  std::call_once(g_filled, [] { fill(&g_registry); });
  return g_registry;
}

// Every entry is one function pointer; they all have the size and representation of void*
// on the platforms this builds for.
void **field(ControlRegistry &r, int index) {
  return reinterpret_cast<void **>(reinterpret_cast<char *>(&r) + kSlots[index].offset);
}

int indexOf(const char *name) {
  if (!name) return -1;
  for (int i = 0; i < kSlotCount; ++i) {
    if (!std::strcmp(kSlots[i].name, name)) return i;
  }
  return -1;
}

}  // namespace

extern "C" {

ControlRegistry *ControlRegistry_get(void) { return &live(); }

void ControlRegistry_reset(void) { fill(&live()); }

void *ControlRegistry_find(const char *name) {
  int i = indexOf(name);
  return i < 0 ? nullptr : *field(live(), i);
}

int ControlRegistry_set(const char *name, void *function) {
  int i = indexOf(name);
  if (i < 0) return 0;
  *field(live(), i) = function;
  return 1;
}

int ControlRegistry_count(void) { return kSlotCount; }

const char *ControlRegistry_name(int index) {
  return index >= 0 && index < kSlotCount ? kSlots[index].name : nullptr;
}

}  // extern "C"
