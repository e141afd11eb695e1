// Proxies: page-side (or box-side) objects that stand for the other side's objects and
// forward every access over the connection.
#include "bridge_peer.h"

namespace jsbridge {

namespace {

// The live peer and frame of a proxy, or sets *exception.
bool resolve(JSContextRef ctx, JSObjectRef object, Peer *&peer, FrameBase *&frame, JSValueRef *exception) {
  ProxyData *d = proxyData(object);
  peer = d ? d->peer : nullptr;
  frame = peer && !peer->closed() ? peer->findFrame(d->frame) : nullptr;
  if (frame) return true;
  if (exception) *exception = Peer::makeError(ctx, "the object is no longer available");
  return false;
}

// A proxy operation under way: its peer, frame and request.
struct ProxyOp {
  Peer *peer = nullptr;
  FrameBase *frame = nullptr;
  Writer w;
  Reply send() { return peer->request(frame->id, w, -1); }
};

// Starts the request of a proxy operation (operation and reference id), or sets *exception.
bool begin(JSContextRef ctx, JSObjectRef object, uint8_t op, ProxyOp &call, JSValueRef *exception) {
  if (!resolve(ctx, object, call.peer, call.frame, exception)) return false;
  // Work that was ended from outside reaches no further.
  if (const std::string stopped = call.peer->stoppedReason(); !stopped.empty()) {
    if (exception) *exception = Peer::makeError(ctx, stopped);
    return false;
  }
  call.w.u8(op);
  call.w.u64(proxyData(object)->id);
  return true;
}

// The flags byte after a reply's value, or 0 when the reply has none (an older box).
uint8_t replyFlags(const Reply &r) {
  return r.status == kDone && r.offset < r.msg.body.size() ? r.msg.body[r.offset] : 0;
}

// A method the page side keeps for the holder: its proxy while the page holds it, else null.
JSObjectRef keptMethod(FrameBase &frame, uint64_t holder, const std::u16string &name) {
  const uint64_t function = frame.members.find(holder, name);
  if (!function) return nullptr;
  auto it = frame.refs.imported.find(function);
  if (it == frame.refs.imported.end() || !liveProxy(it->second)) {
    // The page let the function go (its proxy was collected): read it again next time.
    frame.members.forget(holder, name);
    return nullptr;
  }
  return it->second.proxy;
}

JSValueRef proxyGet(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef *exception) {
  ProxyOp call;
  if (!begin(ctx, object, kGet, call, exception)) return nullptr;
  const uint64_t holder = proxyData(object)->id;
  // A method of a box object read before is answered here: a call of it is then one request.
  const std::u16string key = memberKey(name);
  if (JSObjectRef kept = keptMethod(*call.frame, holder, key)) return kept;
  call.w.str(name);
  Reply r = call.send();
  JSValueRef v = call.peer->replyValue(*call.frame, ctx, r, exception);  // null for an absent property
  if (v && (replyFlags(r) & kMemberKeep) && JSValueIsObject(ctx, v) && isProxy(ctx, v)) {
    JSObjectRef function = JSValueToObject(ctx, v, nullptr);
    ProxyData *d = proxyData(function);
    if (d && d->peer == call.peer && d->frame == call.frame->id && JSObjectIsFunction(ctx, function)) {
      call.frame->members.keep(holder, key, d->id);
      if (!d->memberOf) {
        d->memberOf = holder;
        d->memberName = key;
      }
    }
  }
  return v;
}

// Conversion to a string: a box object whose class answers "toString" with a text (the box's
// array-like lists) reads as that text. Any other answer, and every other type, goes the
// engine's ordinary way (the page's own toString and valueOf over the proxy's members).
JSValueRef proxyConvert(JSContextRef ctx, JSObjectRef object, JSType type, JSValueRef *exception) {
  if (type != kJSTypeString) return nullptr;
  JSStringRef name = JSStringCreateWithUTF8CString("toString");
  JSValueRef v = proxyGet(ctx, object, name, exception);
  JSStringRelease(name);
  return v && JSValueIsString(ctx, v) ? v : nullptr;
}

bool proxySet(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef value, JSValueRef *exception) {
  ProxyOp call;
  if (!begin(ctx, object, kSet, call, exception)) return true;
  call.frame->members.forget(proxyData(object)->id, memberKey(name));
  call.w.str(name);
  std::string error;
  if (!call.peer->encode(*call.frame, ctx, value, call.w, 0, error)) {
    *exception = Peer::makeError(ctx, error);
    return true;
  }
  Reply r = call.send();
  call.peer->replyValue(*call.frame, ctx, r, exception);
  return true;
}

bool proxyDelete(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef *exception) {
  ProxyOp call;
  if (!begin(ctx, object, kDelete, call, exception)) return false;
  call.frame->members.forget(proxyData(object)->id, memberKey(name));
  call.w.str(name);
  Reply r = call.send();
  JSValueRef v = call.peer->replyValue(*call.frame, ctx, r, exception);
  return v && JSValueToBoolean(ctx, v);
}

void proxyKeys(JSContextRef ctx, JSObjectRef object, JSPropertyNameAccumulatorRef names) {
  ProxyOp call;
  if (!begin(ctx, object, kKeys, call, nullptr)) return;
  Reply r = call.send();
  if (r.status != kDone) return;
  Reader in(r.msg.body.data() + r.offset, r.msg.body.size() - r.offset);
  const uint32_t n = in.u32();
  for (uint32_t i = 0; i < n && in.ok(); ++i) {
    JSStringRef name = in.str();
    if (!name) break;
    JSPropertyNameAccumulatorAddName(names, name);
    JSStringRelease(name);
  }
}

JSValueRef proxyInvoke(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t argc,
                       const JSValueRef argv[], JSValueRef *exception, bool construct) {
  ProxyOp call;
  if (!begin(ctx, function, construct ? kConstruct : kCall, call, exception)) return nullptr;
  Peer *peer = call.peer;
  FrameBase *frame = call.frame;
  Writer &w = call.w;
  std::string error;
  bool ok = true;
  if (!construct) {
    // `this` crosses only when it is an object of the other side; anything else is dropped.
    ProxyData *d = thisObject && isProxy(ctx, thisObject) ? proxyData(thisObject) : nullptr;
    if (d && d->peer == peer && d->frame == frame->id) {
      w.u8(kOurRef);
      w.u64(d->id);
    } else {
      w.u8(kUndefined);
    }
  }
  w.u32(static_cast<uint32_t>(argc));
  const int byReference = proxyData(function)->referenceArgument;
  for (size_t i = 0; i < argc && ok; ++i) {
    // The argument the other side asked for by reference: a page object goes as itself.
    if (static_cast<int>(i) == byReference && JSValueIsObject(ctx, argv[i]) && !isProxy(ctx, argv[i]))
      peer->writeReference(*frame, JSValueToObject(ctx, argv[i], nullptr), w);
    else
      ok = peer->encode(*frame, ctx, argv[i], w, 0, error);
  }
  if (!ok) {
    *exception = Peer::makeError(ctx, error);
    return nullptr;
  }
  // The box tells when the member a kept method was read as has changed.
  ProxyData *kept = construct ? nullptr : proxyData(function);
  Reply r = call.send();
  JSValueRef v = peer->replyValue(*frame, ctx, r, exception);
  if (kept && kept->memberOf && (replyFlags(r) & kMemberChanged)) {
    // The next read of the member asks the box again.
    if (FrameBase *now = peer->closed() ? nullptr : peer->findFrame(kept->frame))
      now->members.forget(kept->memberOf, kept->memberName);
    kept->memberOf = 0;
    kept->memberName.clear();
  }
  return v ? v : JSValueMakeUndefined(ctx);
}

JSValueRef proxyCall(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t argc,
                     const JSValueRef argv[], JSValueRef *exception) {
  return proxyInvoke(ctx, function, thisObject, argc, argv, exception, false);
}

JSObjectRef proxyConstruct(JSContextRef ctx, JSObjectRef constructor, size_t argc, const JSValueRef argv[],
                           JSValueRef *exception) {
  JSValueRef v = proxyInvoke(ctx, constructor, nullptr, argc, argv, exception, true);
  if (!v || *exception) return nullptr;
  return JSValueToObject(ctx, v, exception);
}

void proxyFinalize(JSObjectRef object) {
  ProxyData *d = proxyData(object);
  if (!d) return;
  if (d->peer)
    d->peer->proxyFinalized(d);
  else
    delete d;
}

// Proxy classes by reference kind: 0 object, 1 function, kConstructorObject an object that
// constructs (typeof "object", like the class it stands for).
// The class every proxy class derives from, which answers nothing itself: whether a value is a
// proxy of any kind is then one question to the engine.
JSClassRef proxyBaseClass() {
  static const JSClassRef base = [] {
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "BoxReference";
    def.attributes = kJSClassAttributeNoAutomaticPrototype;
    return JSClassCreate(&def);
  }();
  return base;
}

JSClassRef proxyClass(uint8_t kind) {
  static JSClassRef classes[kConstructorObject + 1] = {};
  const bool function = kind == 1;
  if (kind != 1 && kind != kConstructorObject) kind = 0;
  JSClassRef &made = classes[kind];
  if (!made) {
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = function ? "BoxFunction" : "BoxObject";
    def.parentClass = proxyBaseClass();
    // A proxy's prototype is this side's own Object.prototype (or Function.prototype): what
    // the other side does not serve is answered from there.
    def.attributes = kJSClassAttributeNoAutomaticPrototype;
    def.getProperty = proxyGet;
    def.setProperty = proxySet;
    def.deleteProperty = proxyDelete;
    def.getPropertyNames = proxyKeys;
    def.finalize = proxyFinalize;
    def.convertToType = proxyConvert;
    if (function) def.callAsFunction = proxyCall;
    if (function || kind == kConstructorObject) def.callAsConstructor = proxyConstruct;
    made = JSClassCreate(&def);
  }
  return made;
}

}  // namespace

std::u16string memberKey(JSStringRef name) {
  const size_t n = JSStringGetLength(name);
  if (n == 0) return {};
  return std::u16string(reinterpret_cast<const char16_t *>(JSStringGetCharactersPtr(name)), n);
}

uint64_t MemberCache::find(uint64_t holder, const std::u16string &name) const {
  auto h = byHolder.find(holder);
  if (h == byHolder.end()) return 0;
  auto m = h->second.find(name);
  return m == h->second.end() ? 0 : m->second;
}

void MemberCache::keep(uint64_t holder, const std::u16string &name, uint64_t function) {
  // A page that reads ever new names keeps no more than the bound: the cache starts again.
  if (entries >= kMaxEntries) {
    byHolder.clear();
    entries = 0;
  }
  if (byHolder[holder].insert_or_assign(name, function).second) ++entries;
}

void MemberCache::forget(uint64_t holder, const std::u16string &name) {
  auto h = byHolder.find(holder);
  if (h == byHolder.end()) return;
  entries -= h->second.erase(name);
  if (h->second.empty()) byHolder.erase(h);
}

void MemberCache::forgetHolder(uint64_t holder) {
  auto h = byHolder.find(holder);
  if (h == byHolder.end()) return;
  entries -= h->second.size();
  byHolder.erase(h);
}

JSValueRef forwardGet(JSContextRef ctx, JSObjectRef proxy, JSStringRef name, JSValueRef *exception) {
  return proxyGet(ctx, proxy, name, exception);
}

bool isProxy(JSContextRef ctx, JSValueRef value) { return JSValueIsObjectOfClass(ctx, value, proxyBaseClass()); }


ProxyData *proxyData(JSObjectRef object) { return static_cast<ProxyData *>(JSObjectGetPrivate(object)); }

// A proxy's finalizer runs only when the collector sweeps its memory, some time after a
// collection found it dead; until then the table still holds it, and handing it out again
// would give the page an object that the sweep then frees under it (the process crashed on its
// next use). The engine's weak handle is cleared by the collection itself.
JSObjectRef liveProxy(const RefTables::Imported &entry) {
  return !entry.weak || JSWeakGetObject(entry.weak) == entry.proxy ? entry.proxy : nullptr;
}

void Peer::proxyFinalized(ProxyData *data) {
  FrameBase *frame = findFrame(data->frame);
  if (frame) {
    frame->members.forgetHolder(data->id);
    auto it = frame->refs.imported.find(data->id);
    if (it != frame->refs.imported.end() && it->second.data == data) {
      pendingReleases_[data->frame].emplace_back(data->id, it->second.received);
      if (it->second.weak) JSWeakRelease(JSContextGetGroup(frame->ctx), it->second.weak);
      frame->refs.imported.erase(it);
    }
  }
  delete data;
}

JSObjectRef Peer::makeProxy(FrameBase &frame, JSContextRef ctx, uint64_t id, uint8_t kind) {
  auto *data = new ProxyData{this, frame.id, id};
  if (kind >= kFunctionWithReferenceArgument) {
    data->referenceArgument = kind - kFunctionWithReferenceArgument;
    kind = 1;
  }
  JSObjectRef proxy = JSObjectMake(ctx, proxyClass(kind), data);
  // A function of the other side answers call, apply and bind from this side's own function
  // prototype (the other side serves only the function's own members).
  if (kind == 1) {
    JSObjectRef local = JSObjectMakeFunctionWithCallback(
        ctx, nullptr, [](JSContextRef c, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
          return JSValueMakeUndefined(c);
        });
    JSObjectSetPrototype(ctx, proxy, JSObjectGetPrototype(ctx, local));
  }
  // A proxy found dead but not yet finalized is replaced: the box's count of this reference
  // carries over, and the old proxy's finalizer, no longer in the table, releases nothing.
  uint32_t received = 1;
  if (auto old = frame.refs.imported.find(id); old != frame.refs.imported.end()) {
    received += old->second.received;
    if (old->second.weak) JSWeakRelease(JSContextGetGroup(frame.ctx), old->second.weak);
  }
  frame.refs.imported[id] = RefTables::Imported{proxy, data, received, JSWeakCreate(JSContextGetGroup(ctx), proxy)};
  return proxy;
}

}  // namespace jsbridge
