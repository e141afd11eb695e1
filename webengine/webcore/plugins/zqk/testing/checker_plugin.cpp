// The checker plug-in for tests: see checker_plugin.h.
#include "checker_plugin.h"

#include "mc_graphics.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace checkerplugin {

namespace {

NpBrowserFunctions *g_browser = nullptr;

struct Instance {
  NpWindow window{};
};

void record(Call call) {
  state().calls.push_back(std::move(call));
  if (state().onCall) state().onCall(state().calls.back());
}

NpError onNew(const char *mime, NpInstance *instance, uint16_t mode, int16_t argc, const char *const *argn,
              const char *const *argv, void *) {
  Call c{"new", mime ? mime : ""};
  c.code = mode;
  for (int i = 0; i < argc; ++i) c.text += std::string("|") + argn[i] + "=" + argv[i];
  c.instance = instance;
  record(c);
  instance->pluginData = new Instance;
  ++state().live;
  return NP_ERR_NONE;
}

NpError onDestroy(NpInstance *instance, void **) {
  Call c{"destroy"};
  c.instance = instance;
  record(c);
  delete static_cast<Instance *>(instance->pluginData);
  instance->pluginData = nullptr;
  --state().live;
  return NP_ERR_NONE;
}

NpError onSetWindow(NpInstance *instance, NpWindow *window) {
  Call c{"setwindow"};
  c.window = *window;
  c.instance = instance;
  record(c);
  static_cast<Instance *>(instance->pluginData)->window = *window;
  return NP_ERR_NONE;
}

void paint(Instance *self, const NpEvent *event) {
  auto *surface = reinterpret_cast<McSurface *>(event->wParam);
  const auto *area = reinterpret_cast<const NpPaintRect *>(event->lParam);
  if (!surface || !area || !surface->pixels) return;
  const NpWindow &w = self->window;
  const int x0 = std::max({area->x, w.x, 0}), y0 = std::max({area->y, w.y, 0});
  const int x1 = std::min({area->x + area->width, w.x + static_cast<int>(w.width), surface->width});
  const int y1 = std::min({area->y + area->height, w.y + static_cast<int>(w.height), surface->height});
  for (int y = y0; y < y1; ++y) {
    auto *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(surface->pixels) + y * surface->pitch);
    for (int x = x0; x < x1; ++x) row[x] = colourAt(x, y, w);
  }
}

int16_t onEvent(NpInstance *instance, void *raw) {
  const auto *event = static_cast<const NpEvent *>(raw);
  Call c{"event"};
  c.code = event->event;
  c.wParam = event->wParam;
  c.lParam = event->lParam;
  c.instance = instance;
  if (event->event == NP_EVENT_POST_DATA && event->wParam) c.text = reinterpret_cast<const char *>(event->wParam);
  if (event->event == NP_EVENT_PAINT && event->lParam) c.paint = *reinterpret_cast<const NpPaintRect *>(event->lParam);
  record(c);
  // A posted "stream:<url>" asks the browser for a notifying stream of the URL.
  if (event->event == NP_EVENT_POST_DATA && c.text.rfind("stream:", 0) == 0 && g_browser)
    g_browser->getUrlNotify(instance, c.text.c_str() + 7, nullptr, nullptr);
  if (state().duringEvent) state().duringEvent(event);
  if (event->event == NP_EVENT_PAINT) paint(static_cast<Instance *>(instance->pluginData), event);
  const bool key = event->event == NP_EVENT_KEY_DOWN || event->event == NP_EVENT_KEY_UP ||
                   event->event == NP_EVENT_KEY_PRESS;
  if (key && state().refusedKeys.count(static_cast<int>(event->wParam))) return 0;
  return 1;
}

NpError onGetValue(NpInstance *, int variable, void *value) {
  Call c{"getvalue"};
  c.code = static_cast<uint32_t>(variable);
  record(c);
  if (variable == NPPV_PLUGIN_NAME_STRING) {
    if (state().failNames > 0) {
      --state().failNames;
      return NP_ERR_GENERIC;
    }
    *static_cast<const char **>(value) = "Checker";
    return NP_ERR_NONE;
  }
  if (variable == NPPV_PLUGIN_DESCRIPTION_STRING) {
    *static_cast<const char **>(value) = "Checker pattern for tests";
    return NP_ERR_NONE;
  }
  return NP_ERR_GENERIC;
}

NpError onSetValue(NpInstance *instance, int variable, void *value) {
  Call c{"setvalue"};
  c.code = static_cast<uint32_t>(variable);
  c.instance = instance;
  if (variable == NPPV_ELEMENT_HANDLE && value) c.element = *static_cast<const ZqkPluginElement *>(value);
  c.wParam = reinterpret_cast<uintptr_t>(value);
  record(c);
  return NP_ERR_NONE;
}

struct StreamSeen {
  int32_t allowed = 0;  // the last NPP_WriteReady answer
};

NpError onNewStream(NpInstance *instance, const char *mime, NpStream *stream, NpBool, uint16_t *type) {
  Call c{"newstream", std::string(stream->url) + "|" + (mime ? mime : "")};
  c.code = stream->end;
  c.instance = instance;
  c.wParam = reinterpret_cast<uintptr_t>(stream->notifyData);
  record(c);
  if (state().newStreamAnswer != NP_ERR_NONE) return state().newStreamAnswer;
  stream->pdata = new StreamSeen;
  *type = state().streamType;
  return NP_ERR_NONE;
}

int32_t onWriteReady(NpInstance *, NpStream *stream) {
  ++state().readyCalls;
  int32_t answer = state().writeReady;
  if (state().zeroReadies > 0) {
    --state().zeroReadies;
    answer = 0;
  }
  if (stream->pdata) static_cast<StreamSeen *>(stream->pdata)->allowed = answer;
  return answer;
}

int32_t onWrite(NpInstance *instance, NpStream *stream, int32_t offset, int32_t length, void *buffer) {
  const std::string url = stream->url;
  auto *seen = static_cast<StreamSeen *>(stream->pdata);
  if (!seen || length > seen->allowed) ++state().oversized;
  uint64_t &written = state().writtenBytes[url];
  if (static_cast<uint64_t>(offset) != written) ++state().outOfOrder;
  written += static_cast<uint64_t>(length);
  if (state().keepBytes) state().streamed[url].append(static_cast<const char *>(buffer), static_cast<size_t>(length));
  if (state().recordWrites) {
    Call c{"write", url};
    c.code = static_cast<uint32_t>(length);
    c.wParam = static_cast<uintptr_t>(offset);
    c.instance = instance;
    record(c);
  }
  return length;
}

void onStreamAsFile(NpInstance *instance, NpStream *stream, const char *fileName) {
  Call c{"asfile", std::string(stream->url) + "|" + (fileName ? fileName : "")};
  c.instance = instance;
  if (fileName) {
    std::ifstream in(fileName, std::ios::binary);
    state().asFile[stream->url] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  record(c);
}

NpError onDestroyStream(NpInstance *instance, NpStream *stream, int16_t reason) {
  Call c{"destroystream", stream->url};
  c.code = static_cast<uint32_t>(reason);
  c.instance = instance;
  c.wParam = reinterpret_cast<uintptr_t>(stream->notifyData);
  record(c);
  delete static_cast<StreamSeen *>(stream->pdata);
  stream->pdata = nullptr;
  return NP_ERR_NONE;
}

void onUrlNotify(NpInstance *instance, const char *url, int16_t reason, void *notifyData) {
  Call c{"urlnotify", url ? url : ""};
  c.code = static_cast<uint32_t>(reason);
  c.instance = instance;
  c.wParam = reinterpret_cast<uintptr_t>(notifyData);
  record(c);
}

void fill(NpPluginFunctions *f) {
  f->size = sizeof *f;
  f->version = 27;
  f->newInstance = onNew;
  f->destroy = onDestroy;
  f->setWindow = onSetWindow;
  f->handleEvent = onEvent;
  f->getValue = onGetValue;
  f->setValue = onSetValue;
  f->newStream = onNewStream;
  f->writeReady = onWriteReady;
  f->write = onWrite;
  f->streamAsFile = onStreamAsFile;
  f->destroyStream = onDestroyStream;
  f->urlNotify = onUrlNotify;
}

const char *mimeDescription() {
  record({"mime"});
  return state().mimeDescription.c_str();
}

int initialize(void *browser, void *plugin) {
  record({"initialize"});
  if (state().failInitialize) return NP_ERR_GENERIC;
  g_browser = static_cast<NpBrowserFunctions *>(browser);
  fill(static_cast<NpPluginFunctions *>(plugin));
  return NP_ERR_NONE;
}

int shutdown() {
  record({"shutdown"});
  return NP_ERR_NONE;
}

const char *secondMime() { return "application/x-tavrix-stock-plugin:zip,*:Tavrix Stock File"; }
int secondInitialize(void *browser, void *plugin) {
  record({"initialize2"});
  return initialize(browser, plugin);
}
int secondShutdown() { return NP_ERR_NONE; }

}  // namespace

State &state() {
  static State s;
  return s;
}

void reset() {
  const int live = state().live;
  state() = State{};
  state().live = live;
}

const SdkNpPluginEntry &entry() {
  static const SdkNpPluginEntry e{mimeDescription, initialize, shutdown};
  return e;
}

const SdkNpPluginEntry &secondEntry() {
  static const SdkNpPluginEntry e{secondMime, secondInitialize, secondShutdown};
  return e;
}

const NpBrowserFunctions *browser() { return g_browser; }

std::vector<Call> callsOf(const std::string &what) {
  std::vector<Call> out;
  for (const Call &c : state().calls)
    if (c.what == what) out.push_back(c);
  return out;
}

uint32_t colourAt(int x, int y, const NpWindow &window) {
  const int cx = (x - window.x) / kSquare, cy = (y - window.y) / kSquare;
  return ((cx + cy) & 1) ? kLight : kDark;
}

}  // namespace checkerplugin
