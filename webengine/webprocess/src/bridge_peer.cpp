// One end of the bridge connection: framing, values, references, proxies, request/reply.
#include "bridge_peer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace jsbridge {

// ---- Encoding ----

void Writer::f64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  u64(bits);
}

void Writer::str(JSStringRef s) {
  const size_t n = JSStringGetLength(s);
  const JSChar *chars = JSStringGetCharactersPtr(s);
  u32(static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) u16(chars[i]);
}

void Writer::str(const std::string &utf8) {
  JSStringRef s = JSStringCreateWithUTF8CString(utf8.c_str());
  str(s);
  JSStringRelease(s);
}

uint64_t Reader::take(int n) {
  if (!ok_ || end_ - p_ < n) {
    ok_ = false;
    return 0;
  }
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p_[i]) << (8 * i);
  p_ += n;
  return v;
}

double Reader::f64() {
  const uint64_t bits = u64();
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

JSStringRef Reader::str() {
  const uint32_t n = u32();
  if (!ok_ || static_cast<size_t>(end_ - p_) / 2 < n) {
    ok_ = false;
    return nullptr;
  }
  std::vector<JSChar> chars(n);
  for (uint32_t i = 0; i < n; ++i) chars[i] = u16();
  return JSStringCreateWithCharacters(chars.data(), n);
}

std::string Reader::utf8() {
  JSStringRef s = str();
  if (!s) return {};
  std::string out(JSStringGetMaximumUTF8CStringSize(s), '\0');
  out.resize(JSStringGetUTF8CString(s, out.data(), out.size()) - 1);
  JSStringRelease(s);
  return out;
}

// ---- Proxies ----

namespace {

constexpr int kSliceMs = 20;

bool isProxy(JSContextRef ctx, JSValueRef value);

ProxyData *proxyData(JSObjectRef object) { return static_cast<ProxyData *>(JSObjectGetPrivate(object)); }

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
  call.w.u8(op);
  call.w.u64(proxyData(object)->id);
  return true;
}

JSValueRef proxyGet(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef *exception) {
  ProxyOp call;
  if (!begin(ctx, object, kGet, call, exception)) return nullptr;
  call.w.str(name);
  Reply r = call.send();
  return call.peer->replyValue(*call.frame, ctx, r, exception);  // null for an absent property
}

bool proxySet(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef value, JSValueRef *exception) {
  ProxyOp call;
  if (!begin(ctx, object, kSet, call, exception)) return true;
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
    ProxyData *d = thisObject ? proxyData(thisObject) : nullptr;
    if (thisObject && isProxy(ctx, thisObject) && d && d->peer == peer && d->frame == frame->id) {
      w.u8(kOurRef);
      w.u64(d->id);
    } else {
      w.u8(kUndefined);
    }
  }
  w.u32(static_cast<uint32_t>(argc));
  for (size_t i = 0; i < argc && ok; ++i) ok = peer->encode(*frame, ctx, argv[i], w, 0, error);
  if (!ok) {
    *exception = Peer::makeError(ctx, error);
    return nullptr;
  }
  Reply r = call.send();
  JSValueRef v = peer->replyValue(*frame, ctx, r, exception);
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

JSClassRef proxyClass(bool function) {
  static JSClassRef classes[2] = {nullptr, nullptr};
  JSClassRef &made = classes[function ? 1 : 0];
  if (!made) {
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = function ? "BoxFunction" : "BoxObject";
    def.getProperty = proxyGet;
    def.setProperty = proxySet;
    def.deleteProperty = proxyDelete;
    def.getPropertyNames = proxyKeys;
    def.finalize = proxyFinalize;
    if (function) {
      def.callAsFunction = proxyCall;
      def.callAsConstructor = proxyConstruct;
    }
    made = JSClassCreate(&def);
  }
  return made;
}

bool isProxy(JSContextRef ctx, JSValueRef value) {
  return JSValueIsObjectOfClass(ctx, value, proxyClass(false)) || JSValueIsObjectOfClass(ctx, value, proxyClass(true));
}

// Keeps decoded values alive while they sit in heap memory the collector does not scan.
struct ProtectedList {
  JSContextRef ctx;
  std::vector<JSValueRef> values;
  ~ProtectedList() {
    for (JSValueRef v : values) JSValueUnprotect(ctx, v);
  }
  void add(JSValueRef v) {
    JSValueProtect(ctx, v);
    values.push_back(v);
  }
};

}  // namespace

// ---- Peer ----

Peer::Peer(int fd, bool boxSide) : fd_(fd), boxSide_(boxSide) {}

Peer::~Peer() {
  if (fd_ >= 0) close(fd_);
}

JSValueRef Peer::makeError(JSContextRef ctx, const std::string &message) {
  JSStringRef text = JSStringCreateWithUTF8CString(message.c_str());
  JSValueRef arg = JSValueMakeString(ctx, text);
  JSStringRelease(text);
  return JSObjectMakeError(ctx, 1, &arg, nullptr);
}

std::string Peer::errorText(JSContextRef ctx, JSValueRef error) {
  JSValueRef v = error;
  if (JSValueIsObject(ctx, error)) {
    JSStringRef name = JSStringCreateWithUTF8CString("message");
    JSValueRef message = JSObjectGetProperty(ctx, JSValueToObject(ctx, error, nullptr), name, nullptr);
    JSStringRelease(name);
    if (message && JSValueIsString(ctx, message)) v = message;
  }
  JSStringRef s = JSValueToStringCopy(ctx, v, nullptr);
  if (!s) return "exception";
  std::string out(JSStringGetMaximumUTF8CStringSize(s), '\0');
  out.resize(JSStringGetUTF8CString(s, out.data(), out.size()) - 1);
  JSStringRelease(s);
  return out;
}

void Peer::writeRefused(Writer &out, const std::string &why) {
  out.bytes.clear();
  out.u8(kRefused);
  out.u8(kString);
  out.str(why);
}

void Peer::writeThrew(Writer &out, JSContextRef ctx, JSValueRef exception) {
  out.bytes.clear();
  out.u8(kThrew);
  out.u8(kString);
  out.str(errorText(ctx, exception));
}

void Peer::markClosed() { closed_ = true; }

void Peer::send(uint8_t type, uint32_t seq, uint64_t frame, const Writer &body) {
  if (closed_) return;
  Writer head;
  head.u32(static_cast<uint32_t>(1 + 4 + 8 + body.bytes.size()));
  head.u8(type);
  head.u32(seq);
  head.u64(frame);
  head.bytes.insert(head.bytes.end(), body.bytes.begin(), body.bytes.end());
  size_t done = 0;
  while (done < head.bytes.size()) {
    const ssize_t n = write(fd_, head.bytes.data() + done, head.bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 1000);
    } else {
      markClosed();
      return;
    }
  }
}

bool Peer::readMessage(Message &msg, int timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (inbuf_.size() >= 4) {
      Reader len(inbuf_.data(), 4);
      const uint32_t n = len.u32();
      if (n < 13 || n > (64u << 20)) {  // a broken peer: stop talking to it
        markClosed();
        return false;
      }
      if (inbuf_.size() >= 4 + static_cast<size_t>(n)) {
        Reader in(inbuf_.data() + 4, n);
        msg.type = in.u8();
        msg.seq = in.u32();
        msg.frame = in.u64();
        msg.body.assign(inbuf_.begin() + 17, inbuf_.begin() + 4 + n);
        inbuf_.erase(inbuf_.begin(), inbuf_.begin() + 4 + n);
        return true;
      }
    }
    if (closed_) return false;
    int wait = timeoutMs;
    if (timeoutMs > 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start).count();
      wait = static_cast<int>(timeoutMs - spent);
      if (wait < 0) wait = 0;
    }
    if (idle_ && (wait < 0 || wait > kSliceMs)) wait = kSliceMs;
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, wait);
    if (ready < 0 && errno != EINTR) {
      markClosed();
      return false;
    }
    if (ready > 0) {
      uint8_t buf[65536];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) {
        inbuf_.insert(inbuf_.end(), buf, buf + n);
        continue;
      }
      if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        markClosed();
        return false;
      }
      continue;
    }
    if (idle_) idle_(idleUser_);
    if (timeoutMs >= 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start).count();
      if (spent >= timeoutMs) return false;
    }
  }
}

void Peer::dispatch(const Message &msg) {
  Reader in(msg.body.data(), msg.body.size());
  const uint8_t op = in.u8();
  if (msg.type == kRequest) {
    Writer reply;
    handleRequest(msg, in, op, reply);
    if (reply.bytes.empty()) writeRefused(reply, "bad request");
    send(kReply, msg.seq, msg.frame, reply);
  } else if (msg.type == kNotice) {
    if (op == kRelease) {
      FrameBase *frame = findFrame(msg.frame);
      const uint32_t n = in.u32();
      for (uint32_t i = 0; frame && i < n && in.ok(); ++i) {
        const uint64_t id = in.u64();
        const uint32_t count = in.u32();
        auto it = frame->refs.exported.find(id);
        if (!in.ok() || it == frame->refs.exported.end()) continue;
        it->second.sent = count >= it->second.sent ? 0 : it->second.sent - count;
        if (it->second.sent == 0) {
          frame->refs.exportedIds.erase(JSValueToObject(frame->ctx, it->second.value, nullptr));
          JSValueUnprotect(frame->ctx, it->second.value);
          frame->refs.exported.erase(it);
        }
      }
    } else {
      handleNotice(msg, in, op);
    }
  }
  // A reply that arrives here is one nobody waits for any more: dropped.
}

Reply Peer::request(uint64_t frame, Writer &body, int timeoutMs) {
  Reply result;
  if (closed_) return result;
  if (timeoutMs < 0) timeoutMs = proxyTimeoutMs_;
  flushReleases();
  const uint32_t seq = nextSeq_++;
  send(kRequest, seq, frame, body);
  waiting_.push_back(seq);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto stashed = replies_.find(seq);
    if (stashed != replies_.end()) {
      result.msg = std::move(stashed->second);
      replies_.erase(stashed);
      break;
    }
    int left = timeoutMs;
    if (timeoutMs >= 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start).count();
      if (spent >= timeoutMs) break;
      left = static_cast<int>(timeoutMs - spent);
    }
    Message msg;
    if (!readMessage(msg, left)) {
      if (closed_) break;
      continue;
    }
    if (msg.type == kReply) {
      if (msg.seq == seq) {
        result.msg = std::move(msg);
        break;
      }
      for (uint32_t s : waiting_)
        if (s == msg.seq) replies_[s] = std::move(msg);
      continue;
    }
    dispatch(msg);
  }
  std::erase(waiting_, seq);
  if (!result.msg.body.empty()) {
    result.status = result.msg.body[0];
    result.offset = 1;
  }
  return result;
}

void Peer::notice(uint64_t frame, Writer &body) {
  flushReleases();
  send(kNotice, 0, frame, body);
}

int Peer::serve(int timeoutMs) {
  int handled = 0;
  Message msg;
  while (readMessage(msg, handled ? 0 : timeoutMs)) {
    dispatch(msg);
    ++handled;
  }
  flushReleases();
  return closed_ && handled == 0 ? -1 : handled;
}

void Peer::flushReleases() {
  if (pendingReleases_.empty() || closed_) return;
  auto pending = std::move(pendingReleases_);
  pendingReleases_.clear();
  for (auto &[frame, list] : pending) {
    Writer w;
    w.u8(kRelease);
    w.u32(static_cast<uint32_t>(list.size()));
    for (auto &[id, count] : list) {
      w.u64(id);
      w.u32(count);
    }
    send(kNotice, 0, frame, w);
  }
}

void Peer::proxyFinalized(ProxyData *data) {
  FrameBase *frame = findFrame(data->frame);
  if (frame) {
    auto it = frame->refs.imported.find(data->id);
    if (it != frame->refs.imported.end() && it->second.data == data) {
      pendingReleases_[data->frame].emplace_back(data->id, it->second.received);
      frame->refs.imported.erase(it);
    }
  }
  delete data;
}

void Peer::releaseFrameRefs(FrameBase &frame) {
  for (auto &[id, e] : frame.refs.exported) JSValueUnprotect(frame.ctx, e.value);
  frame.refs.exported.clear();
  frame.refs.exportedIds.clear();
  for (auto &[id, e] : frame.refs.imported) e.data->peer = nullptr;  // the proxy stays, dead
  frame.refs.imported.clear();
  pendingReleases_.erase(frame.id);
}

JSObjectRef Peer::makeProxy(FrameBase &frame, JSContextRef ctx, uint64_t id, uint8_t kind) {
  auto *data = new ProxyData{this, frame.id, id};
  JSObjectRef proxy = JSObjectMake(ctx, proxyClass(kind == 1), data);
  frame.refs.imported[id] = RefTables::Imported{proxy, data, 1};
  return proxy;
}

bool Peer::encode(FrameBase &frame, JSContextRef ctx, JSValueRef value, Writer &out, int depth,
                  std::string &error) {
  switch (JSValueGetType(ctx, value)) {
    case kJSTypeUndefined:
      out.u8(kUndefined);
      return true;
    case kJSTypeNull:
      out.u8(kNull);
      return true;
    case kJSTypeBoolean:
      out.u8(kBoolean);
      out.u8(JSValueToBoolean(ctx, value) ? 1 : 0);
      return true;
    case kJSTypeNumber:
      out.u8(kNumber);
      out.f64(JSValueToNumber(ctx, value, nullptr));
      return true;
    case kJSTypeString: {
      JSStringRef s = JSValueToStringCopy(ctx, value, nullptr);
      out.u8(kString);
      out.str(s);
      JSStringRelease(s);
      return true;
    }
    case kJSTypeObject:
      break;
    default:  // symbols and anything newer do not cross
      out.u8(kUndefined);
      return true;
  }
  JSObjectRef object = JSValueToObject(ctx, value, nullptr);
  if (isProxy(ctx, object)) {
    ProxyData *d = proxyData(object);
    if (!d || d->peer != this || d->frame != frame.id) {
      error = "an object of another page cannot be passed";
      return false;
    }
    out.u8(kOurRef);
    out.u64(d->id);
    return true;
  }
  const bool function = JSObjectIsFunction(ctx, object);
  const bool array = JSValueIsArray(ctx, object);
  if (!boxSide_ && !function) {  // plain page data travels by value
    if (depth >= JSBRIDGE_MAX_DEPTH) {
      error = "argument nested too deeply";
      return false;
    }
    if (array) {
      JSStringRef lengthName = JSStringCreateWithUTF8CString("length");
      const double length = JSValueToNumber(ctx, JSObjectGetProperty(ctx, object, lengthName, nullptr), nullptr);
      JSStringRelease(lengthName);
      if (!(length <= JSBRIDGE_MAX_ITEMS)) {
        error = "argument array too long";
        return false;
      }
      const auto n = static_cast<uint32_t>(length);
      out.u8(kArray);
      out.u32(n);
      for (uint32_t i = 0; i < n; ++i)
        if (!encode(frame, ctx, JSObjectGetPropertyAtIndex(ctx, object, i, nullptr), out, depth + 1, error))
          return false;
      return true;
    }
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, object);
    const size_t n = JSPropertyNameArrayGetCount(names);
    bool ok = n <= JSBRIDGE_MAX_ITEMS;
    if (!ok) error = "argument object has too many properties";
    if (ok) {
      out.u8(kObject);
      out.u32(static_cast<uint32_t>(n));
    }
    for (size_t i = 0; ok && i < n; ++i) {
      JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
      out.str(name);
      ok = encode(frame, ctx, JSObjectGetProperty(ctx, object, name, nullptr), out, depth + 1, error);
    }
    JSPropertyNameArrayRelease(names);
    return ok;
  }
  uint64_t id;
  auto known = frame.refs.exportedIds.find(object);
  if (known != frame.refs.exportedIds.end()) {
    id = known->second;
    frame.refs.exported[id].sent++;
  } else {
    id = frame.refs.nextId++;
    JSValueProtect(frame.ctx, object);
    frame.refs.exported[id] = RefTables::Exported{object, 1};
    frame.refs.exportedIds[object] = id;
  }
  out.u8(kTheirRef);
  out.u64(id);
  out.u8(function ? 1 : array ? 2 : 0);
  return true;
}

JSValueRef Peer::decode(FrameBase &frame, JSContextRef ctx, Reader &in, int depth) {
  const uint8_t tag = in.u8();
  if (!in.ok()) return JSValueMakeUndefined(ctx);
  switch (tag) {
    case kNull:
      return JSValueMakeNull(ctx);
    case kBoolean:
      return JSValueMakeBoolean(ctx, in.u8() != 0);
    case kNumber:
      return JSValueMakeNumber(ctx, in.f64());
    case kString: {
      JSStringRef s = in.str();
      if (!s) return JSValueMakeUndefined(ctx);
      JSValueRef v = JSValueMakeString(ctx, s);
      JSStringRelease(s);
      return v;
    }
    case kTheirRef: {
      const uint64_t id = in.u64();
      const uint8_t kind = in.u8();
      if (!in.ok()) return JSValueMakeUndefined(ctx);
      auto it = frame.refs.imported.find(id);
      if (it != frame.refs.imported.end()) {
        it->second.received++;
        return it->second.proxy;
      }
      return makeProxy(frame, ctx, id, kind);
    }
    case kOurRef: {
      auto it = frame.refs.exported.find(in.u64());
      return it != frame.refs.exported.end() ? it->second.value : JSValueMakeUndefined(ctx);
    }
    case kArray:
    case kObject: {
      const uint32_t n = in.u32();
      if (depth >= JSBRIDGE_MAX_DEPTH || n > JSBRIDGE_MAX_ITEMS) {
        in.fail();  // beyond what the sender may send: the rest of the message is not read
        return JSValueMakeUndefined(ctx);
      }
      JSObjectRef made = tag == kArray ? JSObjectMakeArray(ctx, 0, nullptr, nullptr) : JSObjectMake(ctx, nullptr, nullptr);
      for (uint32_t i = 0; i < n && in.ok(); ++i) {
        if (tag == kArray) {
          JSObjectSetPropertyAtIndex(ctx, made, i, decode(frame, ctx, in, depth + 1), nullptr);
        } else {
          JSStringRef name = in.str();
          if (!name) break;
          JSObjectSetProperty(ctx, made, name, decode(frame, ctx, in, depth + 1), kJSPropertyAttributeNone, nullptr);
          JSStringRelease(name);
        }
      }
      return made;
    }
    case kAbsent:
      return nullptr;
    default:
      return JSValueMakeUndefined(ctx);
  }
}

JSValueRef Peer::replyValue(FrameBase &frame, JSContextRef ctx, Reply &reply, JSValueRef *exception) {
  if (reply.status < 0) {
    if (exception) *exception = makeError(ctx, closed_ ? "the connection is closed" : "no answer in time");
    return nullptr;
  }
  Reader in(reply.msg.body.data() + reply.offset, reply.msg.body.size() - reply.offset);
  JSValueRef v = decode(frame, ctx, in);
  if (reply.status != kDone) {
    if (exception) *exception = makeError(ctx, v ? errorText(ctx, v) : "refused");
    return nullptr;
  }
  return v;
}

void Peer::serveRefOp(FrameBase &frame, uint8_t op, Reader &in, Writer &out) {
  JSContextRef ctx = frame.ctx;
  auto it = frame.refs.exported.find(in.u64());
  if (!in.ok() || it == frame.refs.exported.end()) {
    writeRefused(out, "unknown reference");
    return;
  }
  JSObjectRef object = JSValueToObject(ctx, it->second.value, nullptr);
  JSValueRef exception = nullptr;
  JSValueRef result = JSValueMakeUndefined(ctx);
  switch (op) {
    case kGet: {
      JSStringRef name = in.str();
      if (!name) break;
      if (!JSObjectHasProperty(ctx, object, name)) {
        JSStringRelease(name);
        out.u8(kDone);
        out.u8(kAbsent);
        return;
      }
      result = JSObjectGetProperty(ctx, object, name, &exception);
      JSStringRelease(name);
      break;
    }
    case kSet: {
      JSStringRef name = in.str();
      if (!name) break;
      JSValueRef value = decode(frame, ctx, in);
      JSObjectSetProperty(ctx, object, name, value, kJSPropertyAttributeNone, &exception);
      JSStringRelease(name);
      break;
    }
    case kDelete: {
      JSStringRef name = in.str();
      if (!name) break;
      result = JSValueMakeBoolean(ctx, JSObjectDeleteProperty(ctx, object, name, &exception));
      JSStringRelease(name);
      break;
    }
    case kKeys: {
      JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, object);
      const size_t n = JSPropertyNameArrayGetCount(names);
      out.u8(kDone);
      out.u32(static_cast<uint32_t>(n));
      for (size_t i = 0; i < n; ++i) out.str(JSPropertyNameArrayGetNameAtIndex(names, i));
      JSPropertyNameArrayRelease(names);
      return;
    }
    case kCall:
    case kConstruct: {
      ProtectedList args{ctx, {}};
      JSObjectRef thisObject = nullptr;
      if (op == kCall) {
        JSValueRef self = decode(frame, ctx, in);
        if (self && JSValueIsObject(ctx, self)) thisObject = JSValueToObject(ctx, self, nullptr);
        if (thisObject) args.add(thisObject);
      }
      const uint32_t n = in.u32();
      if (n > JSBRIDGE_MAX_ITEMS) break;
      std::vector<JSValueRef> argv;
      for (uint32_t i = 0; i < n && in.ok(); ++i) {
        JSValueRef v = decode(frame, ctx, in);
        args.add(v);
        argv.push_back(v);
      }
      if (!in.ok()) break;
      if (op == kCall) {
        if (!JSObjectIsFunction(ctx, object)) {
          exception = makeError(ctx, "not a function");
        } else {
          result = JSObjectCallAsFunction(ctx, object, thisObject, argv.size(), argv.data(), &exception);
        }
      } else if (!JSObjectIsConstructor(ctx, object)) {
        exception = makeError(ctx, "not a constructor");
      } else {
        result = JSObjectCallAsConstructor(ctx, object, argv.size(), argv.data(), &exception);
      }
      break;
    }
    default:
      writeRefused(out, "unknown operation");
      return;
  }
  if (!in.ok()) {
    writeRefused(out, "bad request");
    return;
  }
  if (exception) {
    writeThrew(out, ctx, exception);
    return;
  }
  std::string error;
  out.u8(kDone);
  if (!encode(frame, ctx, result ? result : JSValueMakeUndefined(ctx), out, 0, error)) {
    writeThrew(out, ctx, makeError(ctx, error));
  }
}

}  // namespace jsbridge
