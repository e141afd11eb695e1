// Values crossing the connection: encoding and decoding with the reference tables, and the
// error texts of thrown and refused replies.
#include "bridge_peer.h"

#include <map>

namespace jsbridge {

// Turns script values into tagged bytes and back, and carries errors across as replies. Encoding
// walks a value recursively: primitives and plain data are copied, while functions and most box
// objects become ids in the frame's reference tables. Decoding reads the same tags, turning the
// other side's ids into proxies and its own ids back into the original objects. Reading a reply
// decodes its value first and then, by the reply's status, returns it or raises it as an error.
// Both directions share the frame's tables and the limits on depth and item count.
JSValueRef Peer::makeError(JSContextRef ctx, const std::string &message) {
  JSStringRef text = JSStringCreateWithUTF8CString(message.c_str());
  JSValueRef arg = JSValueMakeString(ctx, text);
  JSStringRelease(text);
  return JSObjectMakeError(ctx, 1, &arg, nullptr);
}

namespace {

// The error a thrown reply of the form {name, message} stands for: a TypeError or RangeError
// of this context, else a plain Error.
JSValueRef namedError(JSContextRef ctx, JSValueRef described) {
  JSObjectRef d = JSValueToObject(ctx, described, nullptr);
  // Gives null when the description could not be made an object, so the caller falls back to
  // "refused" and a plain Error.
  auto field = [&](const char *key) {
    JSStringRef k = JSStringCreateWithUTF8CString(key);
    JSValueRef v = d ? JSObjectGetProperty(ctx, d, k, nullptr) : nullptr;
    JSStringRelease(k);
    return v;
  };
  JSValueRef message = field("message");
  const std::string text = message ? Peer::errorText(ctx, message) : "refused";
  JSValueRef nameValue = field("name");
  const std::string name = nameValue ? Peer::errorText(ctx, nameValue) : std::string();
  if (name == "TypeError" || name == "RangeError" || name == "ReferenceError" || name == "SyntaxError") {
    JSStringRef n = JSStringCreateWithUTF8CString(name.c_str());
    // The constructor comes from this context's global object, so that instanceof works for the
    // script that catches the error. As a script can replace that global, it is checked to be a
    // constructor, and a failed construction falls through to a plain Error.
    JSValueRef maker = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), n, nullptr);
    JSStringRelease(n);
    JSObjectRef constructor = maker && JSValueIsObject(ctx, maker) ? JSValueToObject(ctx, maker, nullptr) : nullptr;
    if (constructor && JSObjectIsConstructor(ctx, constructor)) {
      JSStringRef t = JSStringCreateWithUTF8CString(text.c_str());
      JSValueRef arg = JSValueMakeString(ctx, t);
      JSStringRelease(t);
      JSValueRef exception = nullptr;
      JSObjectRef made = JSObjectCallAsConstructor(ctx, constructor, 1, &arg, &exception);
      if (made && !exception) return made;
    }
  }
  return Peer::makeError(ctx, text);
}

}  // namespace

std::string Peer::errorText(JSContextRef ctx, JSValueRef error) {
  JSValueRef v = error;
  // An object with a text "message" is reported by that text alone: a TypeError with message "x"
  // gives "x", not "TypeError: x". Other values are converted to text whole.
  if (JSValueIsObject(ctx, error)) {
    JSStringRef name = JSStringCreateWithUTF8CString("message");
    JSValueRef message = JSObjectGetProperty(ctx, JSValueToObject(ctx, error, nullptr), name, nullptr);
    JSStringRelease(name);
    if (message && JSValueIsString(ctx, message)) v = message;
  }
  JSStringRef s = JSValueToStringCopy(ctx, v, nullptr);
  // The conversion itself can throw, for example in a script's own toString; a fixed text then
  // stands in.
  if (!s) return "exception";
  std::string out(JSStringGetMaximumUTF8CStringSize(s), '\0');
  // The returned size counts the terminating zero, which is cut off here.
  out.resize(JSStringGetUTF8CString(s, out.data(), out.size()) - 1);
  JSStringRelease(s);
  return out;
}

void Peer::writeRefused(Writer &out, const std::string &why) {
  // A failed encode leaves the bytes it had already written, so the error replies start from an
  // empty buffer.
  out.bytes.clear();
  out.u8(kRefused);
  out.u8(kString);
  out.str(why);
}

void Peer::writeThrewNamed(Writer &out, const char *errorName, const std::string &message) {
  out.bytes.clear();
  out.u8(kThrew);
  out.u8(kObject);
  // The count must match the name and value pairs that follow, since decode reads exactly that
  // many.
  out.u32(2);
  out.str(std::string("name"));
  out.u8(kString);
  out.str(std::string(errorName));
  out.str(std::string("message"));
  out.u8(kString);
  out.str(message);
}

void Peer::writeThrew(Writer &out, JSContextRef ctx, JSValueRef exception) {
  // An error of one of the standard types keeps its type on the other side.
  if (exception && JSValueIsObject(ctx, exception)) {
    JSStringRef key = JSStringCreateWithUTF8CString("name");
    JSValueRef name = JSObjectGetProperty(ctx, JSValueToObject(ctx, exception, nullptr), key, nullptr);
    JSStringRelease(key);
    if (name && JSValueIsString(ctx, name)) {
      for (const char *type : {"TypeError", "ReferenceError", "RangeError", "SyntaxError"}) {
        JSStringRef s = JSValueToStringCopy(ctx, name, nullptr);
        const bool same = s && JSStringIsEqualToUTF8CString(s, type);
        if (s) JSStringRelease(s);
        if (same) {
          writeThrewNamed(out, type, errorText(ctx, exception));
          return;
        }
      }
    }
  }
  // Errors with other names and thrown plain values cross as text only: an error named "MyError"
  // with message "m" arrives as a plain Error "m".
  out.bytes.clear();
  out.u8(kThrew);
  out.u8(kString);
  out.str(errorText(ctx, exception));
}

// Appends one value to the output. On false, error holds the reason and the output may end in the
// middle of a value, so the caller must not send it as it stands. Nested items come back through
// here with depth one higher, so each is checked like a value passed alone.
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
  // Proxies are handled before the export check and the by-value path; otherwise a proxy could be
  // copied as if it were plain data.
  if (isProxy(ctx, object)) {
    ProxyData *d = proxyData(object);
    if (d && d->peer == this && d->frame == frame.id) {
      out.u8(kOurRef);  // handed back to its own frame: its own object
      out.u64(d->id);
      return true;
    }
    // The box hands a page object of another trusted frame on as a reference of its own, and
    // forwards what is done with it.
    if (!boxSide_ || !d || !d->peer || !d->peer->frameTrusted(d->frame) || !frameTrusted(frame.id)) {
      error = "an object of another page cannot be passed";
      return false;
    }
    writeReference(frame, object, out);
    return true;
  }
  if (!mayExport(ctx, object, error)) return false;
  const bool function = JSObjectIsFunction(ctx, object);
  const bool array = JSValueIsArray(ctx, object);
  // Plain page data travels by value. So do the box's arrays (each item as it would travel
  // alone, objects by reference), so that a page gets a real Array it can test and serialise;
  // an array too long or too deep for that stays a reference.
  double length = 0;
  if (array && !function) {
    JSStringRef lengthName = JSStringCreateWithUTF8CString("length");
    length = JSValueToNumber(ctx, JSObjectGetProperty(ctx, object, lengthName, nullptr), nullptr);
    JSStringRelease(lengthName);
  }
  const bool boxArrayByValue = boxSide_ && array && !function && length <= JSBRIDGE_MAX_ITEMS &&
                               depth < JSBRIDGE_MAX_DEPTH;
  if ((!boxSide_ && !function) || boxArrayByValue) {
    // Only the page side can get here at the limit, because a box array that deep has already been
    // left to go by reference. The limit also ends the walk through an object that contains
    // itself.
    if (depth >= JSBRIDGE_MAX_DEPTH) {
      error = "argument nested too deeply";
      return false;
    }
    if (array) {
      // Written as a negated comparison so that a length that is not a number is refused too.
      if (!(length <= JSBRIDGE_MAX_ITEMS)) {
        error = "argument array too long";
        return false;
      }
      // The count is fixed before the items are read. If a getter shortens the array meanwhile,
      // the missing items read as undefined and the count still holds.
      const auto n = static_cast<uint32_t>(length);
      out.u8(kArray);
      out.u32(n);
      for (uint32_t i = 0; i < n; ++i) {
        JSValueRef thrown = nullptr;
        JSValueRef item = JSObjectGetPropertyAtIndex(ctx, object, i, &thrown);
        if (thrown) {
          error = errorText(ctx, thrown);
          return false;
        }
        if (!encode(frame, ctx, item, out, depth + 1, error)) return false;
      }
      return true;
    }
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, object);
    const size_t n = JSPropertyNameArrayGetCount(names);
    // From here on failures only clear ok instead of returning, so that the list of names is
    // released at the end.
    bool ok = n <= JSBRIDGE_MAX_ITEMS;
    if (!ok) error = "argument object has too many properties";
    if (ok) {
      out.u8(kObject);
      out.u32(static_cast<uint32_t>(n));
    }
    for (size_t i = 0; ok && i < n; ++i) {
      JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
      out.str(name);
      JSValueRef thrown = nullptr;
      JSValueRef item = JSObjectGetProperty(ctx, object, name, &thrown);
      if (thrown) {
        error = errorText(ctx, thrown);
        ok = false;
      } else {
        ok = encode(frame, ctx, item, out, depth + 1, error);
      }
    }
    JSPropertyNameArrayRelease(names);
    return ok;
  }
  writeReference(frame, object, out);
  return true;
}

namespace {

// Box functions whose calls take one argument by reference, by function name.
std::map<std::string, int> &referenceArguments() {
  static std::map<std::string, int> names;
  return names;
}

}  // namespace

int referenceArgumentOf(JSContextRef ctx, JSObjectRef function) {
  // Spares the property lookup on each exported function while nothing is registered.
  if (referenceArguments().empty()) return -1;
  JSStringRef key = JSStringCreateWithUTF8CString("name");
  JSValueRef name = JSObjectGetProperty(ctx, function, key, nullptr);
  JSStringRelease(key);
  if (!name || !JSValueIsString(ctx, name)) return -1;
  const auto it = referenceArguments().find(Peer::errorText(ctx, name));
  return it == referenceArguments().end() ? -1 : it->second;
}

// Registers by name, so functions of the same name share one entry. An index outside the range
// removes the entry; the bound matters because the index is later added into the single kind byte.
void setReferenceArgument(const char *functionName, int index) {
  if (!functionName) return;
  if (index < 0 || index > kMaxReferenceArgument)
    referenceArguments().erase(functionName);
  else
    referenceArguments()[functionName] = index;
}

void Peer::writeReference(FrameBase &frame, JSObjectRef object, Writer &out) {
  JSContextRef ctx = frame.ctx;
  const bool function = JSObjectIsFunction(ctx, object);
  const bool array = JSValueIsArray(ctx, object);
  uint64_t id;
  // An object already exported keeps its id and only its count grows: sent twice, it has one id
  // and a count of 2. The receiver counts arrivals of a live proxy in the same way.
  auto known = frame.refs.exportedIds.find(object);
  if (known != frame.refs.exportedIds.end()) {
    id = known->second;
    frame.refs.exported[id].sent++;
  } else {
    id = frame.refs.nextId++;
    // The tables are plain C++ memory that the garbage collector does not look at. Without this
    // protection the object could be collected while its id still stands for it. It is taken once
    // per entry, not once per send.
    JSValueProtect(frame.ctx, object);
    frame.refs.exported[id] = RefTables::Exported{object, 1};
    frame.refs.exportedIds[object] = id;
  }
  // Reference tags are named from the receiver's point of view: "their" is an object of the
  // sender, "our" one of the receiver.
  out.u8(kTheirRef);
  out.u64(id);
  const int byReference = function && boxSide_ ? referenceArgumentOf(ctx, object) : -1;
  // The order of the tests matters: a function that can also be used as a constructor is sent as a
  // function, and a registered one carries its argument index, so index 1 gives
  // kFunctionWithReferenceArgument + 1.
  out.u8(byReference >= 0 ? static_cast<uint8_t>(kFunctionWithReferenceArgument + byReference)
                          : function ? 1 : array ? 2 : JSObjectIsConstructor(ctx, object) ? kConstructorObject : 0);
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
      // An entry whose proxy is no longer alive does not count as known; a new proxy is then made
      // for the same id.
      if (it != frame.refs.imported.end() && liveProxy(it->second)) {
        it->second.received++;
        return it->second.proxy;
      }
      return makeProxy(frame, ctx, id, kind);
    }
    case kOurRef: {
      auto it = frame.refs.exported.find(in.u64());
      if (it == frame.refs.exported.end()) return JSValueMakeUndefined(ctx);
      std::string why;
      if (boxSide_ && JSValueIsObject(ctx, it->second.value) &&
          !mayTakeBack(ctx, JSValueToObject(ctx, it->second.value, nullptr), why)) {
        // Decoding goes on with undefined in place of the object, and the reason is kept aside for
        // replyValue, since a nested decode has no way to report an error itself.
        takenBackRefusal_ = why;
        return JSValueMakeUndefined(ctx);
      }
      return it->second.value;
    }
    case kArray:
    case kObject: {
      const uint32_t n = in.u32();
      if (depth >= JSBRIDGE_MAX_DEPTH || n > JSBRIDGE_MAX_ITEMS) {
        in.fail();  // beyond what the sender may send: the rest of the message is not read
        return JSValueMakeUndefined(ctx);
      }
      JSObjectRef made = tag == kArray ? JSObjectMakeArray(ctx, 0, nullptr, nullptr) : JSObjectMake(ctx, nullptr, nullptr);
      // A message that ends early stops the loop, so the count alone cannot keep it running; what
      // was read until then is returned.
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
      // Null, unlike undefined, tells the caller that there was no value at all.
      return nullptr;
    default:
      return JSValueMakeUndefined(ctx);
  }
}

// Returns null with the exception set on failure. A successful reply holding an absent value also
// gives null, but without an exception, so callers must look at both.
JSValueRef Peer::replyValue(FrameBase &frame, JSContextRef ctx, Reply &reply, JSValueRef *exception) {
  if (reply.status < 0) {
    if (exception) *exception = makeError(ctx, closed_ ? "the connection is closed" : "no answer in time");
    return nullptr;
  }
  Reader in(reply.msg.body.data() + reply.offset, reply.msg.body.size() - reply.offset);
  JSValueRef v = decode(frame, ctx, in);
  // What follows the value (flags of some replies) is read from here on.
  if (in.ok()) reply.offset = reply.msg.body.size() - in.remaining();
  // Checked before the status, so an object that may not be taken back fails even a successful
  // reply.
  if (std::string refused = takeBackRefusal(); !refused.empty()) {
    if (exception) *exception = makeError(ctx, refused);
    return nullptr;
  }
  if (reply.status != kDone) {
    if (exception) *exception = v && JSValueIsObject(ctx, v) ? namedError(ctx, v) : makeError(ctx, v ? errorText(ctx, v) : "refused");
    return nullptr;
  }
  return v;
}

// Uses encode's object layout but needs no frame, because nothing is exported: nested objects and
// functions become undefined. A null object is written with no fields.
void writePlainFields(JSContextRef ctx, JSObjectRef object, Writer &out) {
  JSPropertyNameArrayRef names = object ? JSObjectCopyPropertyNames(ctx, object) : nullptr;
  const size_t n = names ? JSPropertyNameArrayGetCount(names) : 0;
  out.u8(kObject);
  out.u32(static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) {
    JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
    out.str(name);
    JSValueRef exception = nullptr;
    JSValueRef v = JSObjectGetProperty(ctx, object, name, &exception);
    // A getter that throws still gets a value, undefined, so that the number of pairs matches the
    // count written above.
    switch (exception ? kJSTypeUndefined : JSValueGetType(ctx, v)) {
      case kJSTypeBoolean:
        out.u8(kBoolean);
        out.u8(JSValueToBoolean(ctx, v) ? 1 : 0);
        break;
      case kJSTypeNumber:
        out.u8(kNumber);
        out.f64(JSValueToNumber(ctx, v, nullptr));
        break;
      case kJSTypeString: {
        JSStringRef text = JSValueToStringCopy(ctx, v, nullptr);
        out.u8(kString);
        out.str(text);
        JSStringRelease(text);
        break;
      }
      case kJSTypeNull:
        out.u8(kNull);
        break;
      default:
        out.u8(kUndefined);
        break;
    }
  }
  if (names) JSPropertyNameArrayRelease(names);
}

}  // namespace jsbridge
