// A library the box tests preload into the box: the checker plug-in of the plug-in tests
// (here it serves "application/x-tavrix-lyric-plugin", a built-in type no plug-in of the box
// answers, and paints a checker pattern over its window record), registered in the box's plug-in registry on loop 1 once the trigger file named by
// BOX_PLUGIN_TRIGGER appears. Each entry call is written to the box's log through sdk_printf:
//   "[checker] registered", "[checker] new <type>|<name>=<value>|...",
//   "[checker] window <x> <y> <w> <h>" (when the place changes), "[checker] paint",
//   "[checker] post <text>", "[checker] event 0x<code> <wParam>", "[checker] destroy", and
//   for each stream a posted "stream:<url>" asked for "[checker] streamed <url> reason <r>
//   bytes <n> fnv <FNV-1a of the bytes, 8 hex digits>".
// A posted "element:<name>" makes the plug-in read its element through the browser's script
// object for it (NPNVPluginElementNPObject), on loop 1 after the post has been answered: the
// element's "id" and its getAttribute(<name>) are logged as "[checker] element id=<id>
// <name>=<value>" ("<none>" for a read that failed), and the plug-in sets the element's
// "pluginMark" to "from the plug-in" for the page to read.
// Nothing of the box is linked in: the registry and the log are found by name.
#include "checker_plugin.h"
#include "loop_trigger.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace cp = checkerplugin;

using Register = int (*)(const SdkNpPluginEntry *);
using boxdriver::say;

NpWindow g_last{};
int g_handler = 0;  // the driver's handler on loop 1
std::vector<std::pair<NpInstance *, std::string>> g_elementReads;  // loop 1 only

constexpr int kRegister = 1, kReadElement = 2;

std::string text(const NpVariant &v) {
  return v.type == NP_VARIANT_STRING ? std::string(v.value.stringValue.utf8Characters, v.value.stringValue.utf8Length)
                                     : "<none>";
}

// The instance's element read back and marked through the browser's functions.
void readElement(NpInstance *instance, const std::string &name) {
  const NpBrowserFunctions *npn = cp::browser();
  NpObject *element = nullptr;
  if (!npn || npn->getValue(instance, NPNV_PLUGIN_ELEMENT_NPOBJECT, &element) != NP_ERR_NONE || !element) {
    say("[checker] element none");
    return;
  }
  NpVariant id{}, value{}, argument{};
  if (!npn->getProperty(instance, element, npn->getStringIdentifier("id"), &id)) id.type = NP_VARIANT_VOID;
  argument.type = NP_VARIANT_STRING;
  argument.value.stringValue = {name.c_str(), static_cast<uint32_t>(name.size())};
  if (!npn->invoke(instance, element, npn->getStringIdentifier("getAttribute"), &argument, 1, &value))
    value.type = NP_VARIANT_VOID;
  say("[checker] element id=%s %s=%s", text(id).c_str(), name.c_str(), text(value).c_str());
  npn->releaseVariantValue(&id);
  npn->releaseVariantValue(&value);
  NpVariant mark{};
  mark.type = NP_VARIANT_STRING;
  mark.value.stringValue = {"from the plug-in", 16};
  if (!npn->setProperty(instance, element, npn->getStringIdentifier("pluginMark"), &mark))
    say("[checker] element mark refused");
  npn->releaseObject(element);
}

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
    else if (c.code == NP_EVENT_POST_DATA) {
      say("[checker] post %s", c.text.c_str());
      // Read after the page's post has its answer: the page's process waits for it meanwhile.
      using Post = int (*)(int loopId, int handlerId, int code, uintptr_t p1, uintptr_t p2);
      if (c.text.rfind("element:", 0) == 0 && g_handler) {
        g_elementReads.emplace_back(static_cast<NpInstance *>(c.instance), c.text.substr(8));
        boxdriver::entry<Post>("McEvent_post")(1, g_handler, kReadElement, 0, 0);
      }
    }
    else
      say("[checker] event 0x%x %lu", c.code, static_cast<unsigned long>(c.wParam));
  }
}

// On loop 1 (the test makes the trigger once the middleware runs): registers the plug-in; later
// reads the elements asked for.
int onLoop(uintptr_t, int code, uintptr_t, uintptr_t) {
  if (code == kReadElement) {
    const auto reads = std::move(g_elementReads);
    g_elementReads.clear();
    for (const auto &[instance, name] : reads) readElement(instance, name);
    return 0;
  }
  Register reg = boxdriver::entry<Register>("sdk_npplugin_register");
  cp::state().onCall = logCall;
  cp::state().mimeDescription = "application/x-tavrix-lyric-plugin:lrc:Checker Lyric";
  say(reg && reg(&cp::entry()) == 1 ? "[checker] registered" : "[checker] not registered");
  return 0;
}

__attribute__((constructor)) void start() {
  if (const char *trigger = std::getenv("BOX_PLUGIN_TRIGGER")) boxdriver::onLoopOneWhen(trigger, onLoop, kRegister, &g_handler);
}

}  // namespace
