// One end of the bridge connection: the blocking request/reply exchange that serves nested
// requests while it waits, the releases of references, and the proxy operations served on
// exported references.
#include "bridge_peer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <span>

namespace jsbridge {

namespace {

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

Peer::Peer(int fd, bool boxSide) : fd_(fd), boxSide_(boxSide) {
  // The box never waits on a web process's socket: it writes what the socket takes.
  if (boxSide_ && fd_ >= 0) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

Peer::~Peer() {
  if (fd_ >= 0) close(fd_);
}

void Peer::dispatch(const Message &msg) {
  Reader in(msg.body.data(), msg.body.size());
  const uint8_t op = in.u8();
  if (msg.type == kRequest) {
    Writer reply;
    if (nesting_ >= kMaxNesting) {
      // Each nested request holds a stack frame of the waiting side: a page and the box
      // calling each other back without end stop here.
      writeThrewNamed(reply, "RangeError", "calls between the page and the box nested too deeply");
    } else {
      ++nesting_;
      handleRequest(msg, in, op, reply);
      --nesting_;
    }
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
  // A reply that arrives here while its request still waits (the reader was a nested serve)
  // is kept for it; one nobody waits for any more is dropped.
  if (msg.type == kReply && std::find(waiting_.begin(), waiting_.end(), msg.seq) != waiting_.end())
    replies_[msg.seq] = msg;
}

void Peer::setBlocked(bool on) {
  if (on)
    ++blocked_;
  else if (blocked_ > 0)
    --blocked_;
}

Reply Peer::request(uint64_t frame, Writer &body, int timeoutMs) {
  Asked asked;
  if (!ask(frame, body, asked)) return Reply{};
  return awaitReply(asked, timeoutMs);
}

bool Peer::ask(uint64_t frame, Writer &body, Asked &asked) {
  if (closed_) return false;
  // The box never waits for a page it knows cannot answer.
  if (boxSide_ && (blocked_ > 0 || hung_)) return false;
  flushReleases();
  asked.seq = nextSeq_++;
  send(kRequest, asked.seq, frame, body);
  waiting_.push_back(asked.seq);
  asked.at = std::chrono::steady_clock::now();
  return true;
}

Reply Peer::awaitReply(const Asked &asked, int timeoutMs) {
  Reply result;
  if (timeoutMs < 0) timeoutMs = proxyTimeoutMs_;
  const uint32_t seq = asked.seq;
  const auto start = asked.at;
  for (;;) {
    // The page went into a script dialog while we waited: its answer comes only after the
    // dialog, which cannot run while we wait here.
    if (boxSide_ && blocked_ > 0) break;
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
      if (spent >= timeoutMs) {
        // A page that let a full time-out pass is hung; a short probe proves nothing.
        if (boxSide_ && timeoutMs >= JSBRIDGE_DEFAULT_TIMEOUT_MS) hung_ = true;
        break;
      }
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
  if (pending_ && waiting_.empty() && hasBufferedMessage()) pending_(pendingUser_);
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

int Peer::serve(int timeoutMs, int maxMessages) {
  int handled = 0;
  Message msg;
  lastReadShort_ = false;
  for (;;) {
    // After maxMessages only what was already read is served: the rest waits in the socket,
    // whose readiness calls us again after the loop's other work.
    if (maxMessages >= 0 && handled >= maxMessages && !hasBufferedMessage()) break;
    // The box is served from its loop's readiness: a read that did not fill the buffer emptied
    // the socket, and what comes after it makes the socket ready again.
    if (boxSide_ && handled > 0 && lastReadShort_ && !hasBufferedMessage()) break;
    if (!readMessage(msg, handled ? 0 : timeoutMs)) break;
    dispatch(msg);
    ++handled;
  }
  flushReleases();
  if (boxSide_) flushOutput();
  return closed_ && handled == 0 ? -1 : handled;
}

void Peer::flushReleases() {
  if (pendingReleases_.empty() || closed_) return;
  flushingReleases_ = true;
  // Notices of at most kReleasesPerNotice references; on the box side only while the output
  // queue has room, the rest wait (a page that does not read holds no more of the box's memory).
  for (auto it = pendingReleases_.begin(); it != pendingReleases_.end() && !closed_;) {
    auto &list = it->second;
    while (!list.empty() && !closed_ && (!boxSide_ || outqBytes_ < kReleaseRoomBytes)) {
      const size_t n = std::min(list.size(), kReleasesPerNotice);
      Writer w;
      w.u8(kRelease);
      w.u32(static_cast<uint32_t>(n));
      for (size_t i = list.size() - n; i < list.size(); ++i) {
        w.u64(list[i].first);
        w.u32(list[i].second);
      }
      list.resize(list.size() - n);
      send(kNotice, 0, it->first, w);
    }
    it = list.empty() ? pendingReleases_.erase(it) : std::next(it);
    if (boxSide_ && outqBytes_ >= kReleaseRoomBytes) break;
  }
  flushingReleases_ = false;
}

void Peer::releaseFrameRefs(FrameBase &frame) {
  for (auto &[id, e] : frame.refs.exported) JSValueUnprotect(frame.ctx, e.value);
  frame.refs.exported.clear();
  frame.refs.exportedIds.clear();
  for (auto &[id, e] : frame.refs.imported) {
    e.data->peer = nullptr;  // the proxy stays, dead
    if (e.weak) JSWeakRelease(JSContextGetGroup(frame.ctx), e.weak);
  }
  frame.refs.imported.clear();
  frame.members = {};
  pendingReleases_.erase(frame.id);
}

bool hasProperty(JSContextRef ctx, JSObjectRef object, JSStringRef name) {
  // The key form reports what the lookup threw: a lookup that reaches another page (an object
  // whose prototype is a page reference) may fail there, and a thrown lookup left pending would
  // fail every later call on this context. A name whose lookup throws counts as present: the
  // read that follows raises the same error towards the page.
  JSValueRef key = JSValueMakeString(ctx, name);
  JSValueRef thrown = nullptr;
  const bool has = JSObjectHasPropertyForKey(ctx, object, key, &thrown);
  return has || thrown;
}

bool hasMember(JSContextRef ctx, JSObjectRef object, JSStringRef name) {
  if (hasProperty(ctx, object, name)) return true;
  // A static value whose getter raises (one without a getter, or whose getter gives no value)
  // reads as absent to the engine's check, yet it is there: reading it raises.
  JSValueRef raised = nullptr;
  JSObjectGetProperty(ctx, object, name, &raised);
  return raised != nullptr;
}

void Peer::serveRefOp(FrameBase &frame, uint8_t op, Reader &in, Writer &out) {
  JSContextRef ctx = frame.ctx;
  auto it = frame.refs.exported.find(in.u64());
  if (!in.ok() || it == frame.refs.exported.end()) {
    writeRefused(out, "unknown reference");
    return;
  }
  JSObjectRef object = JSValueToObject(ctx, it->second.value, nullptr);
  const uint64_t holderId = it->first;
  // A page object of another frame that the box handed out: forwarded while that frame is
  // open and trusted; once it has gone, reads answer undefined and calls raise "frame gone".
  if (boxSide_ && isProxy(ctx, object)) {
    ProxyData *d = proxyData(object);
    const bool live = d && d->peer && !d->peer->closed() && d->peer->findFrame(d->frame);
    if (live && !d->peer->frameTrusted(d->frame)) {
      writeRefused(out, "not allowed for this page");
      return;
    }
    if (!live) {
      if (op == kCall || op == kConstruct) {
        writeThrewNamed(out, "Error", "frame gone");
        return;
      }
      if (op == kGet || op == kSet || op == kDelete) {
        JSStringRef name = in.str();
        if (name) JSStringRelease(name);
        if (op == kSet) decode(frame, ctx, in);  // read, so a reference sent along is counted
      }
      if (!in.ok()) {
        writeRefused(out, "bad request");
        return;
      }
      out.u8(kDone);
      if (op == kKeys) out.u32(0);
      else if (op == kDelete) { out.u8(kBoolean); out.u8(0); }
      else out.u8(kUndefined);
      return;
    }
    // A read goes to the other page once, and only what that page has is served: nothing of
    // the proxy's prototype on the box's side.
    if (op == kGet) {
      JSStringRef name = in.str();
      if (!name) {
        writeRefused(out, "bad request");
        return;
      }
      std::string why;
      if (refusesName(name, why)) {
        JSStringRelease(name);
        writeThrewNamed(out, "TypeError", why);
        return;
      }
      JSValueRef exception = nullptr;
      JSValueRef value = forwardGet(ctx, object, name, &exception);
      JSStringRelease(name);
      if (exception) {
        writeThrew(out, ctx, exception);
        return;
      }
      if (!value) {
        out.u8(kDone);
        out.u8(kAbsent);
        return;
      }
      std::string error;
      out.u8(kDone);
      if (!encode(frame, ctx, value, out, 0, error)) {
        writeThrew(out, ctx, makeError(ctx, error));
        return;
      }
      markMember(frame, ctx, value);
      return;
    }
  }
  JSValueRef exception = nullptr;
  JSValueRef result = JSValueMakeUndefined(ctx);
  bool member = false;  // the result is a member of the object
  std::u16string memberName;                          // the name of a member read
  bool memberChecked = false, memberChanged = false;  // a call of a kept method
  switch (op) {
    case kGet:
    case kSet:
    case kDelete: {
      JSStringRef name = in.str();
      if (!name) break;
      std::string why;
      const Access access = memberAccess(ctx, object, name, op, why);
      if (access == Access::kRefuse) {
        JSStringRelease(name);
        if (op == kSet) decode(frame, ctx, in);  // read, so a proxy sent along is counted and released
        writeThrewNamed(out, "TypeError", why);
        return;
      }
      if (op == kGet) {
        // The box's guard serves only a member the object has.
        if (access == Access::kAbsent || (!boxSide_ && !hasMember(ctx, object, name))) {
          JSStringRelease(name);
          out.u8(kDone);
          out.u8(kAbsent);
          return;
        }
        result = JSObjectGetProperty(ctx, object, name, &exception);
        member = true;
        if (boxSide_ && result && JSValueIsObject(ctx, result)) memberName = memberKey(name);
      } else if (op == kSet) {
        JSValueRef value = decode(frame, ctx, in);
        if (std::string refused = takeBackRefusal(); !refused.empty()) {
          JSStringRelease(name);
          writeThrewNamed(out, "TypeError", refused);
          return;
        }
        if (std::string bound = value ? boundPassedBySet(ctx, object, name, value) : std::string(); !bound.empty()) {
          JSStringRelease(name);
          writeThrewNamed(out, "Error", bound);
          return;
        }
        JSObjectSetProperty(ctx, object, name, value, kJSPropertyAttributeNone, &exception);
      } else {
        result = JSValueMakeBoolean(ctx, JSObjectDeleteProperty(ctx, object, name, &exception));
      }
      JSStringRelease(name);
      break;
    }
    case kKeys: {
      JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, object);
      const size_t n = JSPropertyNameArrayGetCount(names);
      std::vector<JSStringRef> served;
      std::string why;
      for (size_t i = 0; i < n; ++i) {
        JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
        if (memberAccess(ctx, object, name, op, why) == Access::kServe) served.push_back(name);
      }
      out.u8(kDone);
      out.u32(static_cast<uint32_t>(served.size()));
      for (JSStringRef name : served) out.str(name);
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
      // A few arguments stay in an array on this stack, which the collector scans: they need no
      // protection. More go to the heap, protected.
      constexpr uint32_t kOnStack = 8;
      JSValueRef onStack[kOnStack];
      std::vector<JSValueRef> onHeap;
      if (n > kOnStack) onHeap.reserve(n);
      size_t argc = 0;
      for (uint32_t i = 0; i < n && in.ok(); ++i) {
        JSValueRef v = decode(frame, ctx, in);
        if (n <= kOnStack) {
          onStack[argc++] = v;
        } else {
          args.add(v);
          onHeap.push_back(v);
          ++argc;
        }
      }
      const std::span<const JSValueRef> argv(n <= kOnStack ? onStack : onHeap.data(), argc);
      if (!in.ok()) break;
      // A method the page keeps: is it still the member it was read as?
      if (boxSide_ && op == kCall && it->second.keptHolder) {
        RefTables::Exported &kept = it->second;
        JSStringRef memberName = JSStringCreateWithCharacters(reinterpret_cast<const JSChar *>(kept.keptName.data()),
                                                              kept.keptName.size());
        memberChecked = true;
        memberChanged = !sameMember(frame, kept.keptHolder, memberName, object);
        JSStringRelease(memberName);
        if (memberChanged) {
          kept.keptHolder = 0;
          kept.keptName.clear();
        }
      }
      if (std::string refused = takeBackRefusal(); !refused.empty()) {
        writeThrewNamed(out, "TypeError", refused);
        return;
      }
      std::string why;
      // A function of another page (a proxy) runs in that page, never in the box: it needs only
      // to have been handed out as a member.
      const bool foreign = boxSide_ && isProxy(ctx, object);
      if (foreign && !it->second.member) why = "this function was not handed out by the box and cannot be called";
      if (foreign ? !it->second.member : !mayInvoke(ctx, it->second, object, why)) {
        writeThrewNamed(out, "TypeError", why);
        return;
      }
      for (JSValueRef v : argv) {
        if (std::string bound = boundPassed(ctx, v); !bound.empty()) {
          writeThrewNamed(out, "Error", bound);
          return;
        }
      }
      // A box array the call works on keeps within its bound: grown past it, it is put back.
      const bool thisArray = !foreign && thisObject && JSValueIsArray(ctx, thisObject);
      JSStringRef lengthName = thisArray ? JSStringCreateWithUTF8CString("length") : nullptr;
      const JSValueRef lengthBefore = thisArray ? JSObjectGetProperty(ctx, thisObject, lengthName, nullptr) : nullptr;
      if (lengthBefore) args.add(lengthBefore);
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
      std::string bound;
      if (thisArray && stoppedReason().empty()) {
        bound = boundPassed(ctx, thisObject);
        if (!bound.empty()) JSObjectSetProperty(ctx, thisObject, lengthName, lengthBefore, kJSPropertyAttributeNone, nullptr);
      }
      if (lengthName) JSStringRelease(lengthName);
      if (bound.empty() && !exception && result && stoppedReason().empty()) bound = boundPassed(ctx, result);
      if (!bound.empty()) {
        writeThrewNamed(out, "Error", bound);
        return;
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
  if (const std::string stopped = stoppedReason(); !stopped.empty()) {
    writeThrewNamed(out, "Error", stopped);  // the exception is the engine's termination: not read
    return;
  }
  if (exception) {
    writeThrew(out, ctx, exception);
    return;
  }
  std::string error;
  out.u8(kDone);
  if (!result) result = JSValueMakeUndefined(ctx);
  if (!encode(frame, ctx, result, out, 0, error)) {
    writeThrew(out, ctx, makeError(ctx, error));
    return;
  }
  const bool resultObject = member && JSValueIsObject(ctx, result);
  if (resultObject) markMember(frame, ctx, result);
  // A method of a box object: the page may keep it and call it without reading it again; its
  // calls then check that it is still the member it was read as.
  if (boxSide_ && resultObject && JSObjectIsFunction(ctx, JSValueToObject(ctx, result, nullptr)) &&
      isDataMember(ctx, object, memberName)) {
    auto known = frame.refs.exportedIds.find(JSValueToObject(ctx, result, nullptr));
    if (known != frame.refs.exportedIds.end()) {
      RefTables::Exported &function = frame.refs.exported[known->second];
      if (!function.keptHolder) {
        function.keptHolder = holderId;
        function.keptName = memberName;
      }
      out.u8(kMemberKeep);
    }
  }
  if (memberChecked && memberChanged) out.u8(kMemberChanged);
}

namespace {

JSValueRef propertyNamed(JSContextRef ctx, JSValueRef object, const char *name) {
  if (!object || !JSValueIsObject(ctx, object)) return nullptr;
  JSStringRef n = JSStringCreateWithUTF8CString(name);
  JSValueRef v = JSObjectGetProperty(ctx, JSValueToObject(ctx, object, nullptr), n, nullptr);
  JSStringRelease(n);
  return v;
}

}  // namespace

bool isDataMember(JSContextRef ctx, JSObjectRef object, const std::u16string &name) {
  // The first level of the prototype chain that describes the name decides: a getter, or a
  // member no level describes (answered by a class callback), is read on every access.
  JSValueRef describe =
      propertyNamed(ctx, propertyNamed(ctx, JSContextGetGlobalObject(ctx), "Object"), "getOwnPropertyDescriptor");
  if (!describe || !JSValueIsObject(ctx, describe)) return false;
  JSObjectRef describeFn = JSValueToObject(ctx, describe, nullptr);
  if (!JSObjectIsFunction(ctx, describeFn)) return false;
  JSStringRef text = JSStringCreateWithCharacters(reinterpret_cast<const JSChar *>(name.data()), name.size());
  JSValueRef key = JSValueMakeString(ctx, text);
  JSStringRelease(text);
  constexpr int kMaxLevels = 32;
  JSValueRef level = object;
  for (int i = 0; i < kMaxLevels && level && JSValueIsObject(ctx, level); ++i) {
    if (isProxy(ctx, level)) return false;  // another page's object: never asked from here
    JSValueRef args[2] = {level, key};
    JSValueRef exception = nullptr;
    JSValueRef descriptor = JSObjectCallAsFunction(ctx, describeFn, nullptr, 2, args, &exception);
    if (exception) return false;
    if (descriptor && JSValueIsObject(ctx, descriptor)) {
      JSStringRef value = JSStringCreateWithUTF8CString("value");
      const bool data = hasProperty(ctx, JSValueToObject(ctx, descriptor, nullptr), value);
      JSStringRelease(value);
      return data;
    }
    level = JSObjectGetPrototype(ctx, JSValueToObject(ctx, level, nullptr));
  }
  return false;
}

bool Peer::sameMember(FrameBase &frame, uint64_t holder, JSStringRef name, JSObjectRef function) {
  JSContextRef ctx = frame.ctx;
  auto it = frame.refs.exported.find(holder);
  if (it == frame.refs.exported.end() || !JSValueIsObject(ctx, it->second.value)) return false;
  JSObjectRef object = JSValueToObject(ctx, it->second.value, nullptr);
  if (isProxy(ctx, object)) return false;
  // The member as a read of it would find it, through the same checks.
  std::string why;
  if (memberAccess(ctx, object, name, kGet, why) != Access::kServe || (!boxSide_ && !hasMember(ctx, object, name)))
    return false;
  JSValueRef exception = nullptr;
  JSValueRef now = JSObjectGetProperty(ctx, object, name, &exception);
  return !exception && now && JSValueIsStrictEqual(ctx, now, function);
}

void Peer::markMember(FrameBase &frame, JSContextRef ctx, JSValueRef value) {
  if (!JSValueIsObject(ctx, value)) return;
  auto known = frame.refs.exportedIds.find(JSValueToObject(ctx, value, nullptr));
  if (known != frame.refs.exportedIds.end()) frame.refs.exported[known->second].member = true;
}

}  // namespace jsbridge
