// The input method module: its hooks, the "ime" table and the slots behind it.
#include <cstdint>

#include "hz_data_manager.h"
#include "ime_api.h"
#include "input_manager.h"
#include "sdk_module.h"
#include "sdk_print.h"

#define IME_LOG(level, ...) SDK_LOG("debug-ime-level", (level), __VA_ARGS__)

namespace {

// The module's one record: the input manager and the initialised flag. The page lookup engine
// is the manager's (the module keeps a pointer for the lookup slots).
struct ImeModule {
  InputManager *manager;
  int initialised;
};

ImeModule g_module{};
HzDataManager *g_engine = nullptr;

const ImeApi kImeApi = {Ime_switchMode, Ime_setModeByName, Ime_gbToPinyin, Ime_lookupPinyin,
                        Ime_lookupAssociation};

}  // namespace

extern "C" {

int Ime_initialize(void) {
  if (g_module.initialised) return 1;
  // The input manager makes its window and the page lookup engine.
  g_module.manager = InputManager_new();
  g_engine = HzDataManager_new();
  g_module.initialised = 1;
  const SdkModule record{&g_module, nullptr, nullptr, nullptr, const_cast<ImeApi *>(&kImeApi)};
  if (!sdk_registerModule("ime", &record)) IME_LOG(1, "[ime] the name \"ime\" is taken\n");
  IME_LOG(5, "[ime] Ime_initialize\n");
  return 1;
}

int Ime_start(void) { return 1; }

int Ime_stop(void) { return 1; }

int Ime_finalize(void) {
  if (!g_module.initialised) return 0;
  sdk_unregisterModule("ime");
  if (g_module.manager) InputManager_delete(g_module.manager);  // deletes the engine too
  else HzDataManager_delete(g_engine);
  g_engine = nullptr;
  g_module = ImeModule{};
  IME_LOG(5, "[ime] Ime_finalize\n");
  return 1;
}

int Ime_switchMode(int mode) {
  if (!g_module.manager) {
    IME_LOG(3, "[ime] Ime_switchMode(%d): no input manager\n", mode);
    return 0;
  }
  return InputManager_switchToMode(g_module.manager, mode);  // under the manager's lock
}

int Ime_setModeByName(char *names) {
  IME_LOG(5, "[ime] Ime_setModeByName(%s)\n", names ? names : "(null)");
  if (g_module.manager) InputManager_setModeList(g_module.manager, names);
  return 1;
}

int Ime_lookupPinyin(char *letters, char **out, int) {
  if (!out) return 0;
  return ImeLookup_pinyin(g_engine, letters, nullptr, out);
}

int Ime_lookupAssociation(const char *text, char **out, int) {
  if (!out) return 0;
  return ImeLookup_association(g_engine, text, nullptr, out);
}

}  // extern "C"
