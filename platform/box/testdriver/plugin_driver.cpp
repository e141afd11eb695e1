// A library the box tests preload into the box: the checker plug-in of the plug-in tests
// (here it serves "application/x-tavrix-lyric-plugin", a built-in type no plug-in of the box
// answers, and paints a checker pattern over its window record), registered in the box's plug-in registry on loop 1 once the trigger file named by
// BOX_PLUGIN_TRIGGER appears. Each entry call is written to the box's log through sdk_printf:
//   "[checker] registered", "[checker] new <type>|<name>=<value>|...",
//   "[checker] window <x> <y> <w> <h>" (when the place changes), "[checker] paint",
//   "[checker] post <text>", "[checker] event 0x<code> <wParam>", "[checker] destroy", and
//   for each stream a posted "stream:<url>" asked for "[checker] streamed <url> reason <r>
//   bytes <n> fnv <FNV-1a of the bytes, 8 hex digits>".
// Nothing of the box is linked in: the registry and the log are found by name.
#include "checker_plugin.h"
#include "loop_trigger.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <cstdlib>

namespace {

namespace cp = checkerplugin;

using Register = int (*)(const SdkNpPluginEntry *);
using boxdriver::say;

NpWindow g_last{};

void logCall(const cp::Call &c) {
  if (c.what == "new") {
    say("[checker] new %s", c.text.c_str());
  } else if (c.what == "destroy") {
    say("[checker] destroy");
  } else if (c.what == "setwindow") {
    const NpWindow &w = c.window;
    if (w.x != g_last.x || w.y != g_last.y || w.width != g_last.width || w.height != g_last.height)
      say("[checker] window %d %d %u %u", w.x, w.y, w.width, w.height);
    g_last = w;
  } else if (c.what == "urlnotify") {
    const std::string &bytes = cp::state().streamed[c.text];
    uint32_t hash = 2166136261u;
    for (unsigned char b : bytes) hash = (hash ^ b) * 16777619u;
    say("[checker] streamed %s reason %u bytes %zu fnv %08x", c.text.c_str(), c.code, bytes.size(), hash);
  } else if (c.what == "event") {
    if (c.code == NP_EVENT_PAINT)
      say("[checker] paint");
    else if (c.code == NP_EVENT_POST_DATA)
      say("[checker] post %s", c.text.c_str());
    else
      say("[checker] event 0x%x %lu", c.code, static_cast<unsigned long>(c.wParam));
  }
}

// On loop 1 (the test makes the trigger once the middleware runs): registers the plug-in.
int onLoop(uintptr_t, int, uintptr_t, uintptr_t) {
  Register reg = boxdriver::entry<Register>("sdk_npplugin_register");
  cp::state().onCall = logCall;
  cp::state().mimeDescription = "application/x-tavrix-lyric-plugin:lrc:Checker Lyric";
  say(reg && reg(&cp::entry()) == 1 ? "[checker] registered" : "[checker] not registered");
  return 0;
}

__attribute__((constructor)) void start() {
  if (const char *trigger = std::getenv("BOX_PLUGIN_TRIGGER")) boxdriver::onLoopOneWhen(trigger, onLoop, 1);
}

}  // namespace
