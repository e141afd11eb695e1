// The page side of the bridge: installs the box's objects on trusted frames and serves the
// box's requests (page functions, events, scripts) in the page.
#include "bridge_peer.h"
#include "page_database.h"
#include "page_keys_script.h"
#include "page_scripts.h"
#ifdef JSBRIDGE_PAGE_PROBE
#include "page_probe_script.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#endif

#include <cmath>
#include <cstring>

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

// The engine's library exports its synchronous collection; no installed header declares it.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

using namespace jsbridge;

namespace {

// How long a page waits for the box before a proxy access fails.
constexpr int kPageTimeoutMs = 60000;
// Log lines a focus move sends back at most, and frames it goes through at most.
constexpr unsigned kMaxNavigationLines = 200;
constexpr int kMaxNavigationDepth = 16;

// Dispatches a box event in the page: a global on<name> handler that the engine would not
// call itself is called with the event, then the event goes through the document (when
// there is one) to its listeners. Consumed when a handler returns false or cancels it.
const char kDispatchSource[] =
    "(function(name, fields) {\n"
    "  var ev = null;\n"
    "  try { if (typeof Event === 'function') ev = new Event(name, {bubbles: true, cancelable: true}); } catch (e) {}\n"
    "  if (!ev) ev = {type: name, defaultPrevented: false, preventDefault: function() { this.defaultPrevented = true; }};\n"
    "  if (fields) for (var k in fields) {\n"
    "    try { Object.defineProperty(ev, k, {value: fields[k], enumerable: true, configurable: true}); } catch (e) {}\n"
    "  }\n"
    "  var doc = (typeof document === 'object' && document && typeof document.dispatchEvent === 'function') ? document : null;\n"
    "  var native = doc && typeof Document === 'function' && ('on' + name) in Document.prototype;\n"
    "  var handler = this['on' + name], ret, passed = true;\n"
    "  if (!native && typeof handler === 'function') ret = handler.call(this, ev);\n"
    "  if (doc) passed = doc.dispatchEvent(ev);\n"
    "  return [ret === false || !passed || ev.defaultPrevented === true, ret];\n"
    "})";

struct PageFrame : FrameBase {
  uint64_t page = 0;
  JSObjectRef scripts = nullptr;        // the page scripts' runtime (protected), in ctx
  JSObjectRef hooks = nullptr;          // the page's half of the keys script (protected), in ctx
  JSGlobalContextRef keysCtx = nullptr; // the isolated world of the box's half; null: ctx
  JSObjectRef keys = nullptr;           // the box's half (protected), made on first use
  bool keysFailed = false;
  // The frame's isolated world is still to come: the box's half must not run in ctx meanwhile.
  bool awaitsKeysWorld = false;
  JSContextRef keysContext() const { return keysCtx ? keysCtx : ctx; }
};

// One key or TV event as the KEY request carries it.
struct KeyWire {
  JSStringRef name = nullptr, key = nullptr, keyIdentifier = nullptr, command = nullptr, insert = nullptr;
  double keyCode = 0, charCode = 0, rawCode = 0, rawFlags = 0, param = 0, numericType = 0, soundKey = 0;
  uint16_t bits = 0, scroll = 0;
  ~KeyWire() {
    for (JSStringRef s : {name, key, keyIdentifier, command, insert})
      if (s) JSStringRelease(s);
  }
};

// Property helpers of the keys script's objects.
JSValueRef prop(JSContextRef ctx, JSObjectRef o, const char *name) {
  JSStringRef n = JSStringCreateWithUTF8CString(name);
  JSValueRef v = JSObjectGetProperty(ctx, o, n, nullptr);
  JSStringRelease(n);
  return v;
}
void setProp(JSContextRef ctx, JSObjectRef o, const char *name, JSValueRef v) {
  JSStringRef n = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, o, n, v, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(n);
}
double numberAt(JSContextRef ctx, JSObjectRef array, unsigned i) {
  const double v = JSValueToNumber(ctx, JSObjectGetPropertyAtIndex(ctx, array, i, nullptr), nullptr);
  return std::isnan(v) ? 0 : v;
}
bool boolAt(JSContextRef ctx, JSObjectRef array, unsigned i) {
  return JSValueToBoolean(ctx, JSObjectGetPropertyAtIndex(ctx, array, i, nullptr));
}

// The page scripts' sources as the engine's strings, made once per thread (every frame
// evaluates the same texts) and kept to the end of the process, so that nothing of the engine
// is released while the process exits. The engine keeps the program it compiled from a text
// for its context group, so a frame that evaluates a text evaluated before in the group (by
// another frame, or readied ahead: prepareNextSource) finds its compiled program.
class SharedSources {
 public:
  struct Source {
    JSStringRef text = nullptr, url = nullptr;
  };
  // The strings of a source (static text) and its name (null: none).
  const Source &of(const char *text, const char *name) {
    for (const Entry &e : entries_)
      if (e.text == text) return e.source;
    entries_.push_back({text, {JSStringCreateWithUTF8CString(text), name ? JSStringCreateWithUTF8CString(name) : nullptr}});
    return entries_.back().source;
  }
  // Whether the source was readied for ctx's group; marks it readied.
  bool readied(JSContextRef ctx, const char *text) {
    JSContextGroupRef group = JSContextGetGroup(ctx);
    if (group != readiedGroup_) {
      readiedGroup_ = group;
      readied_.clear();
    }
    for (const char *t : readied_)
      if (t == text) return true;
    readied_.push_back(text);
    return false;
  }

 private:
  struct Entry {
    const char *text;
    Source source;
  };
  std::deque<Entry> entries_;  // stable references
  // The group the sources were last readied for (compared, never used) and those readied.
  JSContextGroupRef readiedGroup_ = nullptr;
  std::vector<const char *> readied_;
};
SharedSources &sharedSources() {
  thread_local SharedSources *sources = new SharedSources;
  return *sources;
}
// Evaluates a source (static text) in ctx: its value, or null with the exception in *exception.
JSValueRef evaluateSource(JSContextRef ctx, const char *text, const char *name, JSValueRef *exception) {
  const SharedSources::Source &source = sharedSources().of(text, name);
  return JSEvaluateScript(ctx, source.text, nullptr, source.url, 1, exception);
}

// Evaluates one of the keys scripts in ctx and calls it with the context's global object: the
// object it answers (protected), or null.
JSObjectRef installScript(JSContextRef ctx, const char *text, JSValueRef extra = nullptr) {
  JSValueRef exception = nullptr;
  JSValueRef maker = evaluateSource(ctx, text, nullptr, &exception);
  JSObjectRef fn = exception || !maker ? nullptr : JSValueToObject(ctx, maker, nullptr);
  JSValueRef args[2] = {JSContextGetGlobalObject(ctx), extra ? extra : JSValueMakeUndefined(ctx)};
  JSValueRef made = fn ? JSObjectCallAsFunction(ctx, fn, nullptr, 2, args, &exception) : nullptr;
  if (exception || !made || !JSValueIsObject(ctx, made)) return nullptr;
  JSValueProtect(ctx, made);
  return JSValueToObject(ctx, made, nullptr);
}

// Calls object.<method>(arg) in ctx: the array it answers, or null.
JSObjectRef callIn(JSContextRef ctx, JSObjectRef object, const char *method, JSValueRef arg) {
  if (!object) return nullptr;
  JSValueRef exception = nullptr;
  JSObjectRef fn = JSValueToObject(ctx, prop(ctx, object, method), &exception);
  if (!fn || exception) return nullptr;
  JSValueRef result = JSObjectCallAsFunction(ctx, fn, object, arg ? 1 : 0, arg ? &arg : nullptr, &exception);
  if (exception || !result || !JSValueIsObject(ctx, result)) return nullptr;
  return JSValueToObject(ctx, result, nullptr);
}

// The page side of this process (one per web process): where the engine's copies of real keys
// are reported from.
Peer *g_pageSide = nullptr;

// realDone() of the box's half: the engine's copy of a real key went through.
JSValueRef realKeyDone(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  if (g_pageSide && !g_pageSide->closed()) {
    Writer w;
    w.u8(kRealKey);
    g_pageSide->notice(0, w);
  }
  return JSValueMakeUndefined(ctx);
}

// The sender that the page scripts' runtime of one frame calls: (name, record) goes to the
// box as a page request of that frame. Fields whose values are no plain values go as undefined.
JSClassRef senderClass();

JSValueRef sendPageRequest(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc, const JSValueRef argv[],
                           JSValueRef *) {
  const auto frame = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(JSObjectGetPrivate(function)));
  if (!g_pageSide || g_pageSide->closed() || !g_pageSide->findFrame(frame) || argc < 1) return JSValueMakeUndefined(ctx);
  JSStringRef name = JSValueToStringCopy(ctx, argv[0], nullptr);
  if (!name) return JSValueMakeUndefined(ctx);
  Writer w;
  w.u8(kPageRequest);
  w.str(name);
  JSStringRelease(name);
  JSObjectRef record = argc > 1 && JSValueIsObject(ctx, argv[1]) ? JSValueToObject(ctx, argv[1], nullptr) : nullptr;
  writePlainFields(ctx, record, w);
  g_pageSide->notice(frame, w);
  return JSValueMakeUndefined(ctx);
}

JSClassRef senderClass() {
  static JSClassRef cls = [] {
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "PageRequestSender";
    def.callAsFunction = sendPageRequest;
    return JSClassCreate(&def);
  }();
  return cls;
}

// Evaluates a page script's source in ctx: the function it answers, or null.
JSObjectRef evaluateFunction(JSContextRef ctx, const char *text, const char *name) {
  JSValueRef exception = nullptr;
  JSValueRef made = evaluateSource(ctx, text, name, &exception);
  if (exception || !made || !JSValueIsObject(ctx, made)) return nullptr;
  JSObjectRef fn = JSValueToObject(ctx, made, nullptr);
  return fn && JSObjectIsFunction(ctx, fn) ? fn : nullptr;
}

// The page scripts of the box, evaluated in a frame's own world but not run yet: each source
// is one function expression, so evaluating it runs nothing of the script and reads nothing
// of the page. Protected while this lives.
class PageScriptFunctions {
 public:
  explicit PageScriptFunctions(JSContextRef ctx) : ctx_(ctx) {
    runtime = keep(evaluateFunction(ctx, kPageRuntimeSource, "box:runtime"));
    for (size_t i = 0; i < kModuleCount; ++i)
      modules[i] = keep(evaluateFunction(ctx, kPageModules[i].source, kPageModules[i].name));
    database = keep(evaluateFunction(ctx, kPageDatabaseSource, "box:database"));
#ifdef JSBRIDGE_PAGE_PROBE
    probe = keep(evaluateFunction(ctx, kPageProbeSource, "probe"));
#endif
  }
  ~PageScriptFunctions() {
    for (JSObjectRef fn : kept_) JSValueUnprotect(ctx_, fn);
  }
  PageScriptFunctions(const PageScriptFunctions &) = delete;
  PageScriptFunctions &operator=(const PageScriptFunctions &) = delete;

  static constexpr size_t kModuleCount = sizeof kPageModules / sizeof kPageModules[0];
  JSObjectRef runtime = nullptr;
  JSObjectRef modules[kModuleCount] = {};
  JSObjectRef database = nullptr;
  JSObjectRef probe = nullptr;

 private:
  JSObjectRef keep(JSObjectRef fn) {
    if (fn) {
      JSValueProtect(ctx_, fn);
      kept_.push_back(fn);
    }
    return fn;
  }
  JSContextRef ctx_;
  std::vector<JSObjectRef> kept_;
};

// Readies the next source a frame's clearing evaluates that is not readied for ctx's group:
// whether one was readied (more may remain). The source is evaluated once in ctx, which leaves
// its compiled program in the engine's cache for the frames: each source is one function
// expression, so evaluating it runs nothing of the script.
bool prepareNextSource(JSContextRef ctx) {
  struct Source {
    const char *text, *name;
  };
  static const std::vector<Source> order = [] {
    std::vector<Source> v{{kPageHooksSource, nullptr}, {kPageRuntimeSource, "box:runtime"}};
    for (const PageModuleSource &m : kPageModules) v.push_back({m.source, m.name});
    v.push_back({kPageDatabaseSource, "box:database"});
    v.push_back({kPageKeysSource, nullptr});
    return v;
  }();
  SharedSources &sources = sharedSources();
  for (const Source &s : order) {
    if (sources.readied(ctx, s.text)) continue;
    evaluateSource(ctx, s.text, s.name, nullptr);
    return true;
  }
  return false;
}

// Runs the page scripts of the box in the frame's own world: the runtime with the frame's
// settings and its sender, then each module. The runtime's object (protected), or null. A
// settings record with "scripts" false (a switch of the box's tests) runs nothing.
JSObjectRef installPageScripts(JSContextRef ctx, const PageScriptFunctions &fns, uint64_t frame, JSValueRef settings,
                               const std::string &origin) {
  if (settings && JSValueIsObject(ctx, settings)) {
    JSValueRef on = prop(ctx, JSValueToObject(ctx, settings, nullptr), "scripts");
    if (JSValueIsBoolean(ctx, on) && !JSValueToBoolean(ctx, on)) return nullptr;
  }
  if (!fns.runtime) return nullptr;
  JSObjectRef sender = JSObjectMake(ctx, senderClass(), reinterpret_cast<void *>(static_cast<uintptr_t>(frame)));
  JSValueRef args[3] = {JSContextGetGlobalObject(ctx), sender, settings ? settings : JSValueMakeUndefined(ctx)};
  JSValueRef exception = nullptr;
  JSValueRef made = JSObjectCallAsFunction(ctx, fns.runtime, nullptr, 3, args, &exception);
  if (exception || !made || !JSValueIsObject(ctx, made)) return nullptr;
  JSObjectRef runtime = JSValueToObject(ctx, made, nullptr);
  JSValueProtect(ctx, runtime);
  for (JSObjectRef module : fns.modules)
    if (module) callIn(ctx, runtime, "use", module);
  // The database module gets the frame's native binding, for the frame's origin and the trust
  // the box gave the frame (settings "trusted"; none: untrusted).
  if (fns.database) {
    const bool trusted = settings && JSValueIsObject(ctx, settings) &&
                         JSValueToBoolean(ctx, prop(ctx, JSValueToObject(ctx, settings, nullptr), "trusted"));
    JSValueRef binding = pagedb::makeBinding(ctx, origin, trusted);
    JSValueRef module = JSObjectCallAsFunction(ctx, fns.database, nullptr, 1, &binding, nullptr);
    if (module && JSValueIsObject(ctx, module)) callIn(ctx, runtime, "use", module);
  }
  if (fns.probe) callIn(ctx, runtime, "use", fns.probe);
  return runtime;
}

// The box's half of the frame, made in its isolated world (else in the frame's own context, as
// for a page without worlds) on first use.
JSObjectRef keysOf(PageFrame &f) {
  // A request served between the frame's clearing and the arrival of its world (the box asks
  // while the clearing waits for its answer) would put the box's half, with its capturing key
  // listeners, into the page's own world for good: the frame answers as without state instead.
  if (f.awaitsKeysWorld && !f.keysCtx) return nullptr;
  if (!f.keys && !f.keysFailed) {
    JSContextRef kctx = f.keysContext();
    f.keys = installScript(kctx, kPageKeysSource, JSObjectMakeFunctionWithCallback(kctx, nullptr, realKeyDone));
    f.keysFailed = !f.keys;
  }
  return f.keys;
}
JSObjectRef callKeys(PageFrame &f, const char *method, JSValueRef arg) {
  return callIn(f.keysContext(), keysOf(f), method, arg);
}
JSObjectRef callHooks(PageFrame &f, const char *method, JSValueRef arg) { return callIn(f.ctx, f.hooks, method, arg); }

// sounds.<method>(arg) of the sound-effect page script (the service "sounds" of the frame's
// page scripts): what it answers (an object), or null.
JSObjectRef callSounds(PageFrame &f, const char *method, JSValueRef arg) {
  if (!f.scripts) return nullptr;
  JSStringRef name = JSStringCreateWithUTF8CString("sounds");
  JSObjectRef service = callIn(f.ctx, f.scripts, "service", JSValueMakeString(f.ctx, name));
  JSStringRelease(name);
  return service ? callIn(f.ctx, service, method, arg) : nullptr;
}

std::string textAt(JSContextRef ctx, JSObjectRef array, unsigned i) {
  JSValueRef v = JSObjectGetPropertyAtIndex(ctx, array, i, nullptr);
  if (!v || !JSValueIsString(ctx, v)) return {};
  JSStringRef s = JSValueToStringCopy(ctx, v, nullptr);
  if (!s) return {};
  std::string out(JSStringGetMaximumUTF8CStringSize(s), '\0');
  out.resize(JSStringGetUTF8CString(s, out.data(), out.size()) - 1);
  JSStringRelease(s);
  return out;
}

uint32_t u32At(JSContextRef ctx, JSObjectRef array, unsigned i) {
  const double v = numberAt(ctx, array, i);
  return v >= 0 && v <= 4294967295.0 ? static_cast<uint32_t>(v) : 0;
}

// One sound description of a page script's answer: [who, action, volume, play control, times,
// source].
struct SoundItem {
  uint8_t who = 0;
  uint16_t action = 0, control = 0;
  int32_t volume = 0, times = 0;
  std::string src;
};

// The descriptions of the array `items` of ctx, appended to `out`; how many the array held.
uint32_t readSoundItems(JSContextRef ctx, JSValueRef itemsValue, std::vector<SoundItem> &out) {
  JSObjectRef items = itemsValue && JSValueIsObject(ctx, itemsValue) ? JSValueToObject(ctx, itemsValue, nullptr) : nullptr;
  if (!items) return 0;
  JSStringRef length = JSStringCreateWithUTF8CString("length");
  const double len = JSValueToNumber(ctx, JSObjectGetProperty(ctx, items, length, nullptr), nullptr);
  JSStringRelease(length);
  const uint32_t n = len > 0 && len < 1e6 ? static_cast<uint32_t>(len) : 0;
  for (uint32_t i = 0; i < n && out.size() < JSBRIDGE_MAX_SOUNDS; ++i) {
    SoundItem item;
    JSValueRef v = JSObjectGetPropertyAtIndex(ctx, items, i, nullptr);
    if (JSObjectRef d = v && JSValueIsObject(ctx, v) ? JSValueToObject(ctx, v, nullptr) : nullptr) {
      item.who = static_cast<uint8_t>(u32At(ctx, d, 0));
      item.action = static_cast<uint16_t>(u32At(ctx, d, 1));
      item.volume = static_cast<int32_t>(numberAt(ctx, d, 2));
      item.control = static_cast<uint16_t>(u32At(ctx, d, 3));
      item.times = static_cast<int32_t>(numberAt(ctx, d, 4));
      item.src = textAt(ctx, d, 5);
      if (item.src.size() >= JSBRIDGE_SOUND_TEXT) item.src.clear();  // a source that does not fit is no source
    }
    out.push_back(std::move(item));
  }
  return n;
}

// The sound descriptions of a key (KEY bit 1024, NAVIGATE bit 16), as the sound-effect page
// script of the frame that has the focus reads them once the key is done: [document, focused,
// previous, form, flags, stopElement, base path, dropped, [[who, action, volume, play control,
// times, source], ...]]. When the key began in another frame (`began`: a focus move went into a
// child frame or out to a parent), the element focused then and its descriptions come from that
// frame's script ([previous, [descriptions]]). At most JSBRIDGE_MAX_SOUNDS go; the rest count as
// dropped.
void writeSounds(PageFrame &f, JSObjectRef wire, uint32_t extraFlags, Writer &out, PageFrame *began = nullptr) {
  if (began == &f) began = nullptr;
  if (began) setProp(f.ctx, wire, "previousElsewhere", JSValueMakeBoolean(f.ctx, true));
  JSObjectRef got = callSounds(f, "read", wire);
  JSContextRef ctx = f.ctx;
  if (!got) {
    out.u8(0);
    return;
  }
  JSObjectRef left = began ? callSounds(*began, "left", nullptr) : nullptr;
  std::vector<SoundItem> items;
  uint32_t n = readSoundItems(ctx, JSObjectGetPropertyAtIndex(ctx, got, 8, nullptr), items);
  if (left) n += readSoundItems(began->ctx, JSObjectGetPropertyAtIndex(began->ctx, left, 1, nullptr), items);
  out.u8(1);
  out.u64(f.id);
  out.u64(left ? began->id : f.id);
  out.u32(u32At(ctx, got, 0));
  out.u32(u32At(ctx, got, 1));
  out.u32(left ? u32At(began->ctx, left, 0) : u32At(ctx, got, 2));
  out.u32(u32At(ctx, got, 3));
  out.u32(u32At(ctx, got, 4) | extraFlags);
  out.u32(u32At(ctx, got, 5));
  out.str(textAt(ctx, got, 6));
  const auto kept = static_cast<uint32_t>(items.size());
  out.u32(u32At(ctx, got, 7) + (n - kept));
  out.u32(kept);
  for (const SoundItem &item : items) {
    out.u8(item.who);
    out.u16(item.action);
    out.u32(static_cast<uint32_t>(item.volume));
    out.u16(item.control);
    out.u32(static_cast<uint32_t>(item.times));
    out.str(item.src);
  }
}

// JSBRIDGE_SOUNDS_IRKEYPRESS when the frame's document listens for "irkeypress".
uint32_t irkeypressFlag(PageFrame &f) {
  if (JSObjectRef flags = callHooks(f, "flags", nullptr))
    if (static_cast<uint32_t>(numberAt(f.ctx, flags, 0)) & 0x8u) return JSBRIDGE_SOUNDS_IRKEYPRESS;
  return 0;
}

// The event's fields as an object of ctx: each script world gets its own copy.
JSObjectRef wireObject(JSContextRef ctx, const KeyWire &k) {
  JSObjectRef wire = JSObjectMake(ctx, nullptr, nullptr);
  auto str = [&](const char *name, JSStringRef s) {
    if (s) setProp(ctx, wire, name, JSValueMakeString(ctx, s));
  };
  auto num = [&](const char *name, double v) { setProp(ctx, wire, name, JSValueMakeNumber(ctx, v)); };
  auto flag = [&](const char *name, bool on) { setProp(ctx, wire, name, JSValueMakeBoolean(ctx, on)); };
  str("name", k.name);
  num("keyCode", k.keyCode);
  num("charCode", k.charCode);
  str("key", k.key);
  str("keyIdentifier", k.keyIdentifier);
  flag("shift", k.bits & 1);
  flag("ctrl", k.bits & 2);
  flag("alt", k.bits & 4);
  flag("raw", k.bits & 8);
  flag("edit", k.bits & 16);
  flag("activate", k.bits & 32);
  flag("keypressAsIr", k.bits & 64);
  flag("realInput", k.bits & 512);
  num("rawCode", k.rawCode);
  num("rawFlags", k.rawFlags);
  if (k.bits & 256) num("param", k.param);
  if (k.bits & 128) num("numericType", k.numericType);
  str("command", k.command);
  str("insert", k.insert);
  num("scroll", k.scroll);
  if (k.bits & 1024) num("soundKey", k.soundKey);
  return wire;
}

class PageSide : public Peer {
 public:
  explicit PageSide(int fd) : Peer(fd, false) {
    setProxyTimeout(kPageTimeoutMs);
    g_pageSide = this;
  }
  ~PageSide() override {
    if (g_pageSide == this) g_pageSide = nullptr;
    while (!frames_.empty()) drop(frames_.begin()->first, false);
  }

  FrameBase *findFrame(uint64_t frame) override {
    auto it = frames_.find(frame);
    return it == frames_.end() ? nullptr : it->second.get();
  }

  bool hello() {
    Writer w;
    w.u8(kHello);
    w.u16(JSBRIDGE_PROTOCOL_VERSION);
    Reply r = request(0, w, 10000);
    if (r.status != kDone) return false;
    Reader in(r.msg.body.data() + r.offset, r.msg.body.size() - r.offset);
    return in.u16() == JSBRIDGE_PROTOCOL_VERSION && in.ok();
  }

  int cleared(uint64_t pageId, uint64_t frameId, bool main, const char *url, JSGlobalContextRef ctx) {
    if (findFrame(frameId)) drop(frameId, true);
    auto frame = std::make_unique<PageFrame>();
    frame->id = frameId;
    frame->page = pageId;
    frame->ctx = JSGlobalContextRetain(ctx);
    frame->awaitsKeysWorld = keysWorlds_;
    PageFrame &f = *frame;
    frames_[frameId] = std::move(frame);
    Writer w;
    w.u8(kOpen);
    w.u64(pageId);
    w.u8(main ? 1 : 0);
    w.str(url ? std::string(url) : std::string());
    const std::string origin = securityOrigin(ctx);
    w.str(origin);
    // While the box decides what the frame gets, the frame's hooks go in and the page scripts
    // are evaluated: neither needs the answer. Nothing of the page runs before the hooks, the
    // box's objects and the page scripts are in place, in that order, and messages of the box
    // are served only in the wait, after the hooks, as when the hooks went in first.
    Asked asked;
    const bool sent = ask(frameId, w, asked);
    f.hooks = installScript(ctx, kPageHooksSource);  // also when the box cannot be asked
    if (!sent) return -1;
    const PageScriptFunctions scripts(ctx);
    Reply r = awaitReply(asked, kPageTimeoutMs);
    if (r.status != kDone) return -1;
    Reader in(r.msg.body.data() + r.offset, r.msg.body.size() - r.offset);
    const uint32_t n = in.u32();
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    int installed = 0;
    for (uint32_t i = 0; i < n && in.ok(); ++i) {
      JSStringRef name = in.str();
      if (!name) break;
      JSValueRef value = decode(f, ctx, in);
      if (value) {
        JSObjectSetProperty(ctx, global, name, value, kJSPropertyAttributeDontDelete, nullptr);
        ++installed;
      }
      JSStringRelease(name);
    }
    // The frame's settings follow the entries; the page scripts run with them.
    JSValueRef settings = in.ok() ? decode(f, ctx, in) : nullptr;
    if (frames_.count(frameId) && frames_[frameId].get() == &f)
      f.scripts = installPageScripts(ctx, scripts, frameId, in.ok() ? settings : nullptr, origin);
#ifdef JSBRIDGE_PAGE_PROBE
    if (main && url) forgeOpen(url);
#endif
    return installed;
  }

#ifdef JSBRIDGE_PAGE_PROBE
  // The tests' hook: a main frame whose address holds "box-forge-page=N" makes this process ask
  // the box for the objects of page N as a frame of a trusted address of its own (what a process
  // running code of its own could send), and appends the answer to the file that
  // TAVRIX_PROBE_REPORT names.
  void forgeOpen(const char *url) {
    const char *at = std::strstr(url, "box-forge-page=");
    const char *report = std::getenv("TAVRIX_PROBE_REPORT");
    if (!at || !report) return;
    const uint64_t page = std::strtoull(at + std::strlen("box-forge-page="), nullptr, 10);
    const uint64_t frame = (uint64_t{1} << 62) | page;
    Writer w;
    w.u8(kOpen);
    w.u64(page);
    w.u8(0);
    w.str(std::string("ui://forged/"));
    w.str(std::string("ui://forged"));
    Reply r = request(frame, w, kPageTimeoutMs);
    std::string answer = "refused";
    if (r.status == kDone) {
      Reader in(r.msg.body.data() + r.offset, r.msg.body.size() - r.offset);
      answer = "objects " + std::to_string(in.u32());
    }
    Writer gone;
    gone.u8(kGone);
    notice(frame, gone);
    if (FILE *out = std::fopen(report, "a")) {
      std::fprintf(out, "forged open of page %llu from web process %d: %s\n", static_cast<unsigned long long>(page),
                   static_cast<int>(getpid()), answer.c_str());
      std::fclose(out);
    }
  }
#endif

  // Every frame gets an isolated world after its clearing (jsbridge_page_use_keys_worlds).
  void useKeysWorlds() { keysWorlds_ = true; }

  // The frame's isolated world, where the box's half of the keys script runs.
  int setKeysWorld(uint64_t frameId, JSGlobalContextRef keysCtx) {
    auto it = frames_.find(frameId);
    if (it == frames_.end() || !keysCtx) return -1;
    PageFrame &f = *it->second;
    if (f.keys) JSValueUnprotect(f.keysContext(), f.keys);
    if (f.keysCtx) JSGlobalContextRelease(f.keysCtx);
    f.keys = nullptr;
    f.keysFailed = false;
    f.keysCtx = JSGlobalContextRetain(keysCtx);
    return keysOf(f) ? 0 : -1;
  }

  void drop(uint64_t frameId, bool tellBox) {
    auto it = frames_.find(frameId);
    if (it == frames_.end()) return;
    PageFrame &f = *it->second;
    releaseFrameRefs(f);
    if (f.scripts) JSValueUnprotect(f.ctx, f.scripts);
    if (f.hooks) JSValueUnprotect(f.ctx, f.hooks);
    if (f.keys) JSValueUnprotect(f.keysContext(), f.keys);
    if (f.keysCtx) JSGlobalContextRelease(f.keysCtx);
    JSGlobalContextRelease(f.ctx);
    frames_.erase(it);
    if (tellBox) {
      Writer w;
      w.u8(kGone);
      notice(frameId, w);
    }
  }

 protected:
  void handleRequest(const Message &msg, Reader &in, uint8_t op, Writer &out) override {
    if (op == kNavigate) {
      const uint64_t pageId = in.u64();
      const uint8_t what = in.u8();
      const uint8_t bits = in.u8();
      const double soundKey = (bits & JSBRIDGE_NAVIGATE_SOUNDS) ? in.f64() : 0;
      PageFrame *f = in.ok() ? focusedFrame(pageId) : nullptr;
      if (!f) {
        writeRefused(out, "no such page");
        return;
      }
      navigate(*f, what, bits, soundKey, out);
      return;
    }
    if (op == kKey || op == kPageState) {
      const uint64_t pageId = in.u64();
      PageFrame *f = in.ok() ? focusedFrame(pageId) : nullptr;
      if (!f) {
        writeRefused(out, "no such page");
        return;
      }
      if (op == kKey)
        key(*f, in, out);
      else
        pageState(*f, out);
      return;
    }
    FrameBase *frame = findFrame(msg.frame);
    if (!frame) {
      writeRefused(out, "no such frame");
      return;
    }
    if (op == kEvent) {
      event(*frame, in, &out);
    } else if (op == kGlobal) {
      // The frame's own window goes as a reference, so the box can hand it to other frames.
      out.u8(kDone);
      writeReference(*frame, JSContextGetGlobalObject(frame->ctx), out);
    } else if (op == kPluginElement) {
      // The element of a plug-in instance of the frame's page scripts, as a reference.
      const uint32_t id = in.u32();
      auto &f = static_cast<PageFrame &>(*frame);
      JSObjectRef service = nullptr;
      if (in.ok() && f.scripts) {
        JSStringRef name = JSStringCreateWithUTF8CString("plugins");
        service = callIn(f.ctx, f.scripts, "service", JSValueMakeString(f.ctx, name));
        JSStringRelease(name);
      }
      JSObjectRef element = service ? callIn(f.ctx, service, "element", JSValueMakeNumber(f.ctx, id)) : nullptr;
      if (!element) {
        writeRefused(out, "no such plug-in element");
        return;
      }
      out.u8(kDone);
      writeReference(*frame, element, out);
    } else if (op == kScript) {
      JSContextRef ctx = frame->ctx;
      JSStringRef source = in.str();
      if (!source) return;
      JSValueRef exception = nullptr;
      JSValueRef result = JSEvaluateScript(ctx, source, nullptr, nullptr, 1, &exception);
      JSStringRelease(source);
      std::string error;
      out.u8(kDone);
      if (exception || !encode(*frame, ctx, result, out, 0, error))
        writeThrew(out, ctx, exception ? exception : makeError(ctx, error));
    } else {
      serveRefOp(*frame, op, in, out);
    }
  }

  void handleNotice(const Message &msg, Reader &in, uint8_t op) override {
    FrameBase *frame = findFrame(msg.frame);
    if (frame && op == kEvent) event(*frame, in, nullptr);
    if (frame && op == kPageNotice) pageNotice(static_cast<PageFrame &>(*frame), in);
    // The box holds much for the proxies of this page: collecting now releases those the page
    // dropped (the collector finalizes them before it returns; the releases go with the next
    // message).
    if (frame && op == kCollect) JSSynchronousGarbageCollectForDebugging(frame->ctx);
  }

 private:
  // A page notice of the box: the runtime hands it to the modules that listen for its name.
  void pageNotice(PageFrame &f, Reader &in) {
    JSStringRef name = in.str();
    if (!name) return;
    JSValueRef record = decode(f, f.ctx, in);
    if (in.ok() && f.scripts) {
      JSObjectRef fn = JSValueToObject(f.ctx, prop(f.ctx, f.scripts, "notice"), nullptr);
      JSValueRef args[2] = {JSValueMakeString(f.ctx, name), record ? record : JSValueMakeUndefined(f.ctx)};
      if (fn) JSObjectCallAsFunction(f.ctx, fn, f.scripts, 2, args, nullptr);
    }
    JSStringRelease(name);
  }

  // The document's security origin ("null" when opaque), read before any page script ran in
  // the fresh global object; empty without a document.
  static std::string securityOrigin(JSGlobalContextRef ctx) {
    JSValueRef origin = prop(ctx, JSContextGetGlobalObject(ctx), "origin");
    if (!origin || !JSValueIsString(ctx, origin)) return {};
    JSStringRef s = JSValueToStringCopy(ctx, origin, nullptr);
    std::string out(JSStringGetMaximumUTF8CStringSize(s), '\0');
    out.resize(JSStringGetUTF8CString(s, out.data(), out.size()) - 1);
    JSStringRelease(s);
    return out;
  }

  // The page's frame that has the focus; else its top frame; else any of its frames.
  PageFrame *focusedFrame(uint64_t pageId) {
    PageFrame *top = nullptr, *any = nullptr;
    for (auto &[id, f] : frames_) {
      if (f->page != pageId) continue;
      if (!any || id < any->id) any = f.get();
      JSObjectRef st = callKeys(*f, "state", nullptr);
      if (!st) continue;
      if (boolAt(f->keysContext(), st, 4)) return f.get();
      if (boolAt(f->keysContext(), st, 3)) top = f.get();
    }
    return top ? top : any;
  }

  void pageState(PageFrame &f, Writer &out) {
    JSContextRef ctx = f.keysContext();
    JSObjectRef st = callKeys(f, "state", nullptr);
    out.u8(kDone);
    if (!st) {
      out.u32(0);
      out.f64(0);
      out.str(std::string());
      return;
    }
    uint32_t flags = static_cast<uint32_t>(numberAt(ctx, st, 0)) & ~0x3Fu;
    if (JSObjectRef listeners = callHooks(f, "flags", nullptr))
      flags |= static_cast<uint32_t>(numberAt(f.ctx, listeners, 0)) & 0x3Fu;
    out.u32(flags);
    out.f64(numberAt(ctx, st, 1));
    JSStringRef url = JSValueToStringCopy(ctx, JSObjectGetPropertyAtIndex(ctx, st, 2, nullptr), nullptr);
    if (url) {
      out.str(url);
      JSStringRelease(url);
    } else {
      out.str(std::string());
    }
  }

  // Dispatches a key: the isolated half dispatches it at the focused element, the page's half
  // gives it the box's fields and reports the handlers' answer, the isolated half does the
  // default of a key the page left alone.
  void key(PageFrame &f, Reader &in, Writer &out) {
    KeyWire k;
    k.name = in.str();
    k.keyCode = in.f64();
    k.charCode = in.f64();
    k.key = in.str();
    k.keyIdentifier = in.str();
    k.bits = in.u16();
    k.rawCode = in.f64();
    k.rawFlags = in.f64();
    k.param = in.f64();
    k.numericType = in.f64();
    k.command = in.str();
    k.insert = in.str();
    k.scroll = in.u16();
    if (k.bits & 1024) k.soundKey = in.f64();
    if (!in.ok() || !k.name) return;  // refused as a bad request
    JSContextRef kctx = f.keysContext();
    JSObjectRef mainWire = wireObject(f.ctx, k);
    JSObjectRef keysWire = f.keysCtx ? wireObject(kctx, k) : mainWire;
    bool consumed = false, edited = false, scrolled = false, real = false;
    int answer = 1;
    // The sound effects remember the element that has the focus as the key begins.
    if (k.bits & 1024) callSounds(f, "begin", mainWire);
    callHooks(f, "prepare", mainWire);
    JSObjectRef sent = callKeys(f, "dispatch", keysWire);
    JSObjectRef fin = callHooks(f, "finish", nullptr);
    if (!sent) {
      // No document to dispatch in: the page's global handler stands for its listeners.
      JSObjectRef direct = callHooks(f, "callGlobal", mainWire);
      if (!direct) {
        writeRefused(out, "key not dispatched");
        return;
      }
      consumed = boolAt(f.ctx, direct, 0);
      answer = static_cast<int>(numberAt(f.ctx, direct, 1));
    } else {
      consumed = boolAt(kctx, sent, 0) || (fin && boolAt(f.ctx, fin, 1));
      if (fin) answer = static_cast<int>(numberAt(f.ctx, fin, 0));
      if (!consumed) {
        if (JSObjectRef done = callKeys(f, "defaults", keysWire)) {
          edited = boolAt(kctx, done, 0);
          scrolled = boolAt(kctx, done, 1);
          real = boolAt(kctx, done, 2);
        }
      }
    }
    out.u8(kDone);
    out.u8(consumed ? 1 : 0);
    out.u32(static_cast<uint32_t>(static_cast<int32_t>(answer)));
    out.u8(edited ? 1 : 0);
    out.u8(scrolled ? 1 : 0);
    out.u8(real ? 1 : 0);
    if (k.bits & 1024) writeSounds(f, mainWire, irkeypressFlag(f), out);
  }

  // The focus moves of the arrow keys, in the frames' page scripts (their "focus" service):
  // what 0 records the window-focus flag (bits 1) and the focused element at a key-down, 1 is
  // the first focus of the loaded page (bits 1 visible, 8 the first-focus setting), 3 to 6 a
  // move (bits 2 cycle focus, 4 nothing found counts as handled). A move crosses into child
  // frames and out to parent frames here, whatever their origins: each frame's script knows
  // only its own document.
  struct Navigation {
    uint64_t page = 0;
    unsigned bits = 0;
    int depth = 0;
    bool moved = false;
    double rect[4] = {0, 0, 0, 0};
    std::vector<std::string> lines;
  };
  Navigation *nav_ = nullptr;

  JSObjectRef focusService(PageFrame &f) {
    if (!f.scripts) return nullptr;
    JSStringRef name = JSStringCreateWithUTF8CString("focus");
    JSObjectRef service = callIn(f.ctx, f.scripts, "service", JSValueMakeString(f.ctx, name));
    JSStringRelease(name);
    return service;
  }
  JSObjectRef callService(PageFrame &f, const char *method, std::vector<JSValueRef> args) {
    JSObjectRef service = focusService(f);
    if (!service) return nullptr;
    JSValueRef exception = nullptr;
    JSObjectRef fn = JSValueToObject(f.ctx, prop(f.ctx, service, method), &exception);
    if (!fn || exception || !JSObjectIsFunction(f.ctx, fn)) return nullptr;
    JSValueRef r = JSObjectCallAsFunction(f.ctx, fn, service, args.size(), args.data(), &exception);
    return !exception && r && JSValueIsObject(f.ctx, r) ? JSValueToObject(f.ctx, r, nullptr) : nullptr;
  }
  static JSValueRef descendCall(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                JSValueRef *) {
    auto *side = static_cast<PageSide *>(g_pageSide);
    if (!side || !side->nav_ || argc < 3 || !JSValueIsObject(ctx, argv[0])) return JSValueMakeNull(ctx);
    return side->descend(ctx, JSValueToObject(ctx, argv[0], nullptr), argv[1], argv[2]);
  }
  JSObjectRef options(PageFrame &f) {
    JSObjectRef o = JSObjectMake(f.ctx, nullptr, nullptr);
    setProp(f.ctx, o, "cycle", JSValueMakeBoolean(f.ctx, nav_->bits & 2));
    setProp(f.ctx, o, "noScroll", JSValueMakeBoolean(f.ctx, nav_->bits & 4));
    setProp(f.ctx, o, "descend", JSObjectMakeFunctionWithCallback(f.ctx, nullptr, descendCall));
    return o;
  }
  // A rectangle [x, y, w, h] of another frame's answer as an array of ctx, or null.
  static JSValueRef copyRect(JSContextRef ctx, const double *r) {
    if (!r) return JSValueMakeNull(ctx);
    JSValueRef items[4];
    for (int i = 0; i < 4; ++i) items[i] = JSValueMakeNumber(ctx, r[i]);
    return JSObjectMakeArray(ctx, 4, items, nullptr);
  }
  static bool readRect(JSContextRef ctx, JSValueRef v, double out[4]) {
    if (!v || !JSValueIsObject(ctx, v)) return false;
    JSObjectRef a = JSValueToObject(ctx, v, nullptr);
    for (unsigned i = 0; i < 4; ++i) out[i] = numberAt(ctx, a, i);
    return true;
  }
  // Reads a frame's answer: its log lines and focus rectangle go to the move; consumed, and
  // whether (and from where, in the frame's view) the move goes on in the parent frame.
  bool take(PageFrame &f, JSObjectRef result, bool *out = nullptr, double start[4] = nullptr) {
    if (out) *out = false;
    if (!result) return false;
    JSContextRef ctx = f.ctx;
    if (JSObjectRef list = JSValueToObject(ctx, prop(ctx, result, "lines"), nullptr)) {
      const double count = JSValueToNumber(ctx, prop(ctx, list, "length"), nullptr);
      for (unsigned i = 0; i < count && nav_->lines.size() < kMaxNavigationLines; ++i) {
        JSStringRef s = JSValueToStringCopy(ctx, JSObjectGetPropertyAtIndex(ctx, list, i, nullptr), nullptr);
        if (!s) continue;
        std::string text(JSStringGetMaximumUTF8CStringSize(s), '\0');
        text.resize(JSStringGetUTF8CString(s, text.data(), text.size()) - 1);
        JSStringRelease(s);
        nav_->lines.push_back(text);
      }
    }
    if (JSValueToBoolean(ctx, prop(ctx, result, "moved"))) {
      nav_->moved = true;
      readRect(ctx, prop(ctx, result, "rect"), nav_->rect);
    }
    if (out && start && JSValueToBoolean(ctx, prop(ctx, result, "out")))
      *out = readRect(ctx, prop(ctx, result, "start"), start);
    return JSValueToBoolean(ctx, prop(ctx, result, "consumed"));
  }
  // The open frame of the page whose window is `window` (a value of ctx), or null.
  PageFrame *frameOfWindow(JSContextRef ctx, JSValueRef window) {
    if (!window || !JSValueIsObject(ctx, window)) return nullptr;
    for (auto &[id, f] : frames_)
      if (f->page == nav_->page && JSValueIsStrictEqual(ctx, window, JSContextGetGlobalObject(f->ctx))) return f.get();
    return nullptr;
  }
  PageFrame *parentOf(PageFrame &f) {
    JSValueRef parent = prop(f.ctx, JSContextGetGlobalObject(f.ctx), "parent");
    PageFrame *p = frameOfWindow(f.ctx, parent);
    return p == &f ? nullptr : p;
  }
  // The move going into the frame of the frame element `holder` (of ctx): true when consumed
  // there, false when nothing was found, null when the frame is not open.
  JSValueRef descend(JSContextRef ctx, JSObjectRef holder, JSValueRef direction, JSValueRef start) {
    PageFrame *child = frameOfWindow(ctx, prop(ctx, holder, "contentWindow"));
    if (!child || nav_->depth >= kMaxNavigationDepth) return JSValueMakeNull(ctx);
    double from[4];
    const bool hasStart = readRect(ctx, start, from);
    const uint64_t id = child->id;
    ++nav_->depth;
    JSObjectRef r = callService(*child, "into",
                                {JSValueMakeNumber(child->ctx, JSValueToNumber(ctx, direction, nullptr)),
                                 copyRect(child->ctx, hasStart ? from : nullptr), options(*child)});
    --nav_->depth;
    PageFrame *still = static_cast<PageFrame *>(findFrame(id));
    if (!still) return JSValueMakeNull(ctx);
    return JSValueMakeBoolean(ctx, take(*still, r));
  }

  void navigate(PageFrame &f, uint8_t what, uint8_t bits, double soundKey, Writer &out) {
    Navigation nav;
    nav.page = f.page;
    nav.bits = bits;
    nav_ = &nav;
    const uint64_t focusedId = f.id;
    JSContextRef ctx = f.ctx;
    bool consumed = false;
    if (what == 0) {
      callService(f, "record", {JSValueMakeBoolean(ctx, bits & 1)});
      // The sound effects note the element that has the focus as the key begins.
      if (bits & JSBRIDGE_NAVIGATE_SOUNDS)
        if (auto *self = static_cast<PageFrame *>(findFrame(focusedId))) callSounds(*self, "begin", nullptr);
    } else if (what == 1) {
      JSObjectRef first = callService(f, "first", {JSValueMakeBoolean(ctx, bits & 1), JSValueMakeBoolean(ctx, bits & 8)});
      if (auto *self = static_cast<PageFrame *>(findFrame(focusedId))) consumed = take(*self, first);
    } else if (what >= 3 && what <= 6) {
      bool onward = false;
      double start[4];
      JSObjectRef moved = callService(f, "move", {JSValueMakeNumber(ctx, what), options(f)});
      // A frame that went away during the move ends it as not consumed.
      if (auto *self = static_cast<PageFrame *>(findFrame(focusedId))) consumed = take(*self, moved, &onward, start);
      // Out of a frame's document: on at its frame element in the parent frame.
      uint64_t fromId = focusedId;
      for (int hops = 0; !consumed && onward && hops < kMaxNavigationDepth; ++hops) {
        auto *from = static_cast<PageFrame *>(findFrame(fromId));
        PageFrame *parent = from ? parentOf(*from) : nullptr;
        if (!parent) break;
        JSValueRef child = JSContextGetGlobalObject(from->ctx);
        fromId = parent->id;
        JSObjectRef r = callService(*parent, "outOf", {child, JSValueMakeNumber(parent->ctx, what),
                                                       copyRect(parent->ctx, start), options(*parent)});
        parent = static_cast<PageFrame *>(findFrame(fromId));
        if (!parent) break;
        consumed = take(*parent, r, &onward, start);
      }
      auto *again = static_cast<PageFrame *>(findFrame(focusedId));
      if (!consumed && (bits & 2) && again)
        consumed = take(*again, callService(*again, "cycle", {JSValueMakeNumber(again->ctx, what), options(*again)}));
    }
    nav_ = nullptr;
    out.u8(kDone);
    out.u8(consumed ? 1 : 0);
    out.u8(nav.moved ? 1 : 0);
    for (double v : nav.rect)
      out.u32(static_cast<uint32_t>(static_cast<int32_t>(std::isfinite(v) ? std::trunc(v) : 0)));
    out.u32(static_cast<uint32_t>(nav.lines.size()));
    for (const std::string &l : nav.lines) out.str(l);
    // The page's sound descriptions of the arrow, read where the focus is now.
    if ((bits & JSBRIDGE_NAVIGATE_SOUNDS) && what >= 3 && what <= 6) {
      PageFrame *now = focusedFrame(nav.page);
      if (!now) {
        out.u8(0);
        return;
      }
      JSObjectRef wire = JSObjectMake(now->ctx, nullptr, nullptr);
      JSStringRef name = JSStringCreateWithUTF8CString("keydown");
      setProp(now->ctx, wire, "name", JSValueMakeString(now->ctx, name));
      JSStringRelease(name);
      setProp(now->ctx, wire, "soundKey", JSValueMakeNumber(now->ctx, soundKey));
      writeSounds(*now, wire, irkeypressFlag(*now), out, static_cast<PageFrame *>(findFrame(focusedId)));
    }
  }

  void event(FrameBase &frame, Reader &in, Writer *out) {
    JSContextRef ctx = frame.ctx;
    JSStringRef name = in.str();
    if (!name) return;
    JSValueRef args[2] = {JSValueMakeString(ctx, name), decode(frame, ctx, in)};
    JSStringRelease(name);
    if (!args[1]) args[1] = JSValueMakeUndefined(ctx);
    JSStringRef source = JSStringCreateWithUTF8CString(kDispatchSource);
    JSValueRef exception = nullptr;
    JSValueRef dispatcher = JSEvaluateScript(ctx, source, nullptr, nullptr, 1, &exception);
    JSStringRelease(source);
    JSValueRef result = nullptr;
    if (!exception) {
      JSObjectRef fn = JSValueToObject(ctx, dispatcher, &exception);
      if (fn) result = JSObjectCallAsFunction(ctx, fn, JSContextGetGlobalObject(ctx), 2, args, &exception);
    }
    if (!out) return;
    if (exception || !result) {
      writeThrew(*out, ctx, exception ? exception : makeError(ctx, "event not dispatched"));
      return;
    }
    JSObjectRef pair = JSValueToObject(ctx, result, nullptr);
    std::string error;
    out->u8(kDone);
    out->u8(JSValueToBoolean(ctx, JSObjectGetPropertyAtIndex(ctx, pair, 0, nullptr)) ? 1 : 0);
    if (!encode(frame, ctx, JSObjectGetPropertyAtIndex(ctx, pair, 1, nullptr), *out, 0, error)) {
      out->bytes.resize(2);
      out->u8(kUndefined);
    }
  }

  std::unordered_map<uint64_t, std::unique_ptr<PageFrame>> frames_;
  bool keysWorlds_ = false;
};

}  // namespace

struct JsBridgePage {
  std::unique_ptr<PageSide> side;
};

extern "C" {

JsBridgePage *jsbridge_page_create(int fd) {
  if (fd < 0) return nullptr;
  auto side = std::make_unique<PageSide>(fd);
  if (!side->hello()) return nullptr;
  return new JsBridgePage{std::move(side)};
}

void jsbridge_page_destroy(JsBridgePage *page) { delete page; }

int jsbridge_page_frame_cleared(JsBridgePage *page, uint64_t pageId, uint64_t frame, int isMainFrame,
                                const char *url, JSGlobalContextRef ctx) {
  if (!page || !ctx) return -1;
  return page->side->cleared(pageId, frame, isMainFrame != 0, url, ctx);
}

int jsbridge_page_prepare_scripts(JSContextRef ctx) { return ctx && prepareNextSource(ctx) ? 1 : 0; }

void jsbridge_page_use_keys_worlds(JsBridgePage *page) {
  if (page) page->side->useKeysWorlds();
}

int jsbridge_page_frame_keys_world(JsBridgePage *page, uint64_t frame, JSGlobalContextRef keysCtx) {
  return page ? page->side->setKeysWorld(frame, keysCtx) : -1;
}

void jsbridge_page_frame_gone(JsBridgePage *page, uint64_t frame) {
  if (page) page->side->drop(frame, true);
}

int jsbridge_page_serve(JsBridgePage *page, int timeoutMs) { return page ? page->side->serve(timeoutMs) : -1; }

void jsbridge_page_set_pending(JsBridgePage *page, void (*pending)(void *user), void *user) {
  if (!page) return;
  page->side->setPending(pending, user);
  if (pending && page->side->hasBufferedMessage()) pending(user);
}

void jsbridge_page_flush(JsBridgePage *page) {
  if (page) page->side->flushReleases();
}

int jsbridge_page_fd(const JsBridgePage *page) { return page ? page->side->fd() : -1; }

}  // extern "C"
