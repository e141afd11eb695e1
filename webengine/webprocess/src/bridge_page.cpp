// The page side of the bridge: installs the box's objects on trusted frames and serves the
// box's requests (page functions, events, scripts) in the page.
#include "bridge_peer.h"
#include "page_keys_script.h"

#include <cmath>
#include <cstring>

#include <unordered_map>

using namespace jsbridge;

namespace {

// How long a page waits for the box before a proxy access fails.
constexpr int kPageTimeoutMs = 60000;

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
  JSObjectRef keys = nullptr;  // the keys script's object (protected), null when it failed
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
JSValueRef stringValue(JSContextRef ctx, JSStringRef s) {
  JSValueRef v = JSValueMakeString(ctx, s);
  JSStringRelease(s);
  return v;
}
double numberAt(JSContextRef ctx, JSObjectRef array, unsigned i) {
  const double v = JSValueToNumber(ctx, JSObjectGetPropertyAtIndex(ctx, array, i, nullptr), nullptr);
  return std::isnan(v) ? 0 : v;
}
bool boolAt(JSContextRef ctx, JSObjectRef array, unsigned i) {
  return JSValueToBoolean(ctx, JSObjectGetPropertyAtIndex(ctx, array, i, nullptr));
}

// Calls keys.<method>(arg) in the frame: the array it answers, or null.
JSObjectRef callKeys(const PageFrame &f, const char *method, JSValueRef arg) {
  if (!f.keys) return nullptr;
  JSContextRef ctx = f.ctx;
  JSValueRef exception = nullptr;
  JSObjectRef fn = JSValueToObject(ctx, prop(ctx, f.keys, method), &exception);
  if (!fn || exception) return nullptr;
  JSValueRef result = JSObjectCallAsFunction(ctx, fn, f.keys, arg ? 1 : 0, arg ? &arg : nullptr, &exception);
  if (exception || !result || !JSValueIsObject(ctx, result)) return nullptr;
  return JSValueToObject(ctx, result, nullptr);
}

class PageSide : public Peer {
 public:
  explicit PageSide(int fd) : Peer(fd, false) { setProxyTimeout(kPageTimeoutMs); }
  ~PageSide() override {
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

  int cleared(uint64_t pageId, uint64_t frameId, const char *url, JSGlobalContextRef ctx) {
    if (findFrame(frameId)) drop(frameId, true);
    auto frame = std::make_unique<PageFrame>();
    frame->id = frameId;
    frame->page = pageId;
    frame->ctx = JSGlobalContextRetain(ctx);
    frame->keys = installKeys(ctx);
    PageFrame &f = *frame;
    frames_[frameId] = std::move(frame);
    Writer w;
    w.u8(kOpen);
    w.u64(pageId);
    w.str(url ? std::string(url) : std::string());
    Reply r = request(frameId, w, kPageTimeoutMs);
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
    return installed;
  }

  void drop(uint64_t frameId, bool tellBox) {
    auto it = frames_.find(frameId);
    if (it == frames_.end()) return;
    releaseFrameRefs(*it->second);
    if (it->second->keys) JSValueUnprotect(it->second->ctx, it->second->keys);
    JSGlobalContextRelease(it->second->ctx);
    frames_.erase(it);
    if (tellBox) {
      Writer w;
      w.u8(kGone);
      notice(frameId, w);
    }
  }

 protected:
  void handleRequest(const Message &msg, Reader &in, uint8_t op, Writer &out) override {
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
  }

 private:
  static JSObjectRef installKeys(JSGlobalContextRef ctx) {
    JSStringRef source = JSStringCreateWithUTF8CString(kPageKeysSource);
    JSValueRef exception = nullptr;
    JSValueRef maker = JSEvaluateScript(ctx, source, nullptr, nullptr, 1, &exception);
    JSStringRelease(source);
    JSObjectRef fn = exception ? nullptr : JSValueToObject(ctx, maker, nullptr);
    JSValueRef global = JSContextGetGlobalObject(ctx);
    JSValueRef made = fn ? JSObjectCallAsFunction(ctx, fn, nullptr, 1, &global, &exception) : nullptr;
    if (exception || !made || !JSValueIsObject(ctx, made)) return nullptr;
    JSValueProtect(ctx, made);
    return JSValueToObject(ctx, made, nullptr);
  }

  // The page's frame that has the focus; else its top frame; else any of its frames.
  PageFrame *focusedFrame(uint64_t pageId) {
    PageFrame *top = nullptr, *any = nullptr;
    for (auto &[id, f] : frames_) {
      if (f->page != pageId) continue;
      if (!any || id < any->id) any = f.get();
      JSObjectRef st = callKeys(*f, "state", nullptr);
      if (!st) continue;
      if (boolAt(f->ctx, st, 4)) return f.get();
      if (boolAt(f->ctx, st, 3)) top = f.get();
    }
    return top ? top : any;
  }

  void pageState(PageFrame &f, Writer &out) {
    JSContextRef ctx = f.ctx;
    JSObjectRef st = callKeys(f, "state", nullptr);
    out.u8(kDone);
    if (!st) {
      out.u32(0);
      out.f64(0);
      out.str(std::string());
      return;
    }
    out.u32(static_cast<uint32_t>(numberAt(ctx, st, 0)));
    out.f64(numberAt(ctx, st, 1));
    JSStringRef url = JSValueToStringCopy(ctx, JSObjectGetPropertyAtIndex(ctx, st, 2, nullptr), nullptr);
    if (url) {
      out.str(url);
      JSStringRelease(url);
    } else {
      out.str(std::string());
    }
  }

  void key(PageFrame &f, Reader &in, Writer &out) {
    JSContextRef ctx = f.ctx;
    JSObjectRef wire = JSObjectMake(ctx, nullptr, nullptr);
    auto str = [&](const char *name) {
      JSStringRef s = in.str();
      if (s) setProp(ctx, wire, name, stringValue(ctx, s));
    };
    auto num = [&](const char *name) { setProp(ctx, wire, name, JSValueMakeNumber(ctx, in.f64())); };
    auto flag = [&](const char *name, bool on) { setProp(ctx, wire, name, JSValueMakeBoolean(ctx, on)); };
    str("name");
    num("keyCode");
    num("charCode");
    str("key");
    str("keyIdentifier");
    const uint16_t bits = in.u16();
    flag("shift", bits & 1);
    flag("ctrl", bits & 2);
    flag("alt", bits & 4);
    flag("raw", bits & 8);
    flag("edit", bits & 16);
    flag("activate", bits & 32);
    flag("keypressAsIr", bits & 64);
    num("rawCode");
    num("rawFlags");
    const double param = in.f64();
    const double numericType = in.f64();
    if (bits & 256) setProp(ctx, wire, "param", JSValueMakeNumber(ctx, param));
    if (bits & 128) setProp(ctx, wire, "numericType", JSValueMakeNumber(ctx, numericType));
    str("command");
    str("insert");
    setProp(ctx, wire, "scroll", JSValueMakeNumber(ctx, in.u16()));
    if (!in.ok()) return;  // refused as a bad request
    JSObjectRef result = callKeys(f, "dispatch", wire);
    if (!result) {
      writeRefused(out, "key not dispatched");
      return;
    }
    out.u8(kDone);
    out.u8(boolAt(ctx, result, 0) ? 1 : 0);
    out.u32(static_cast<uint32_t>(static_cast<int32_t>(numberAt(ctx, result, 1))));
    out.u8(boolAt(ctx, result, 2) ? 1 : 0);
    out.u8(boolAt(ctx, result, 3) ? 1 : 0);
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

int jsbridge_page_frame_cleared(JsBridgePage *page, uint64_t pageId, uint64_t frame, const char *url,
                                JSGlobalContextRef ctx) {
  if (!page || !ctx) return -1;
  return page->side->cleared(pageId, frame, url, ctx);
}

void jsbridge_page_frame_gone(JsBridgePage *page, uint64_t frame) {
  if (page) page->side->drop(frame, true);
}

int jsbridge_page_serve(JsBridgePage *page, int timeoutMs) { return page ? page->side->serve(timeoutMs) : -1; }

void jsbridge_page_flush(JsBridgePage *page) {
  if (page) page->side->flushReleases();
}

int jsbridge_page_fd(const JsBridgePage *page) { return page ? page->side->fd() : -1; }

}  // extern "C"
