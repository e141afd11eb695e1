// The global "VOD" and its "VOD.server": the VOD back end's settings as the VOD module's
// numbered properties, and the start of the DVB-side VOD data requests. Every value lives in
// the VOD module; its property interface is looked up on every use (null before it starts).
// Middleware thread only.
#include "configure.h"
#include "private_data.h"
#include "js_tables.h"
#include "media_av.h"
#include "sdk_module.h"
#include "vod_internal.h"

#include <cstdio>
#include <cstring>

namespace {

// Gives scripts two objects whose properties and methods become reads and writes of numbered
// values in the VOD object that vodfe_vod_object returns. Registration makes both classes, gives
// the server object to the VOD object as its private data, and also attaches it as a fixed
// property. Reads go through readProperty and its typed wrappers, writes through writeProperty.
// Data requests take another path, through a slot of the "dvbcore" table. The two class pointers
// are the state kept here, so registration has to run before the getters are of use.
JSClassRef g_vodClass = nullptr;
JSClassRef g_serverClass = nullptr;

// VOD module property ids.
enum : int {
  // Some settings have two ids: those ending in Record are read as a block of bytes by
  // readRecordWord, while kRegionId, kNodeGroupId, kSrmAddress and kSrmPort are the ones written,
  // as an integer or a text. The two kinds can't be exchanged, since the buffer or value handed
  // over has a different shape.
  kRegionIdRecord = 33,
  kEntranceUrl = 35,
  kNodeGroupRecord = 41,
  kCacheServerIpRecord = 54,
  kCacheServerPortRecord = 55,
  kSrmIpRecord = 58,
  kSrmPortRecord = 59,
  kProtocolType = 1519,
  kSrmAddress = 1523,
  kSrmPort = 1524,
  kNodeGroupId = 1527,
  kRtspUrl = 1528,
  kRegionId = 1531,
  kVodType = 1534,
  kMode = 1536,
  kMessage = 1610,
  kServerName = 1611,
  kRegionFrequency = 1612,
  kNotice = 1616,
  kNoticeParam = 1617,
  kHeartbeat = 1618,
};

constexpr int kDefaultRegionFrequency = 2510000;
// The getter is told no length, so this must not be smaller than what the module writes for any
// Record id.
constexpr int kRecordSize = 36;
constexpr int kDvbRequestData = 55;
constexpr int kOperatorItem = 2;

// Reads an id into `out` (zeroed first); false without the VOD object or its getter.
bool readProperty(int id, void *out, size_t size) {
  // Zeroing first gives a defined answer when the module is missing or leaves the buffer alone: a
  // null text, 0, or a record of zeros. The typed wrappers below rely on it and ignore the result.
  std::memset(out, 0, size);
  VodObject *vod = vodfe_vod_object();
  if (!vod || !vod->getProperty) return false;
  // The size is not passed on, so the buffer has to fit the id. The getter's own answer is
  // dropped: true means that it was called.
  vod->getProperty(vod->module, id, out);
  return true;
}

// What is read is a pointer, not characters. The text is not freed here, and the callers turn it
// into a script string at once instead of keeping the pointer.
const char *readTextProperty(int id) {
  const char *text = nullptr;
  readProperty(id, &text, sizeof text);
  return text;
}

int readIntProperty(int id) {
  int32_t value = 0;
  readProperty(id, &value, sizeof value);
  return value;
}

// Takes the first four bytes of the record in the machine's byte order and ignores the rest. An
// unread record gives 0.
uint32_t readRecordWord(int id) {
  unsigned char record[kRecordSize];
  readProperty(id, record, sizeof record);
  uint32_t word = 0;
  std::memcpy(&word, record, sizeof word);
  return word;
}

// The value is a plain number or a pointer carried as an integer, depending on the id; nothing
// here can check that the two match.
int writeProperty(int id, uintptr_t value) {
  VodObject *vod = vodfe_vod_object();
  if (!vod || !vod->setProperty) return -1;
  return vod->setProperty(vod->module, id, value);
}

// Hands over the address of the string's own buffer. Callers may pass a temporary, which lives
// until the call's statement ends, so the pointer is good just for the duration of the setter.
int writeText(int id, const std::string &text) { return writeProperty(id, reinterpret_cast<uintptr_t>(text.c_str())); }

// The highest byte comes first: 0xC0A80001 gives 192.168.0.1. The longest result has 15
// characters, which with the NUL fills the buffer exactly.
std::string dotted(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff,
                address & 0xff);
  return text;
}

// server_hasProperty accepts exactly these names, and the last return of server_getProperty
// depends on that: a name added here without its own branch there would be answered with the
// heartbeat value.
constexpr const char *kServerNames[] = {"mode",    "name",     "cacheServerIP", "protocolType", "cacheServerPort",
                                        "nodeGroupId", "nodeGroupID", "SRMPort", "SRMIP", "entranceURL",
                                        "regionId", "RTSPURL",  "heartbeatCycle"};

bool isName(JSStringRef name, const char *text) { return JSStringIsEqualToUTF8CString(name, text); }

// DVB_requestData through the DVB core's table; -1 without the table.
int requestData(int type, uint32_t frequency, uint32_t symbolRate, int modulation, void *parameter) {
  // The table is a bare array of pointers, so the slot number and the signature below have to
  // agree with the module; the compiler checks neither.
  void **table = static_cast<void **>(sdk_getModuleOps("dvbcore"));
  if (!table || !table[kDvbRequestData]) {
    VODJS_LOG(7, "[VOD][JS] DVB_requestData(%d) without the DVB core\n", type);
    return -1;
  }
  using Request = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
  // Everything travels as six machine words, the last one filled with 0. The answer is narrowed
  // back to a signed int so that callers can test for less than 0.
  const uintptr_t answer = reinterpret_cast<Request>(table[kDvbRequestData])(
      static_cast<uintptr_t>(type), frequency, symbolRate, static_cast<uintptr_t>(modulation),
      reinterpret_cast<uintptr_t>(parameter), 0);
  return static_cast<int>(static_cast<intptr_t>(answer));
}

int operatorSelector() {
  int32_t selector = 0;
  if (Configure_getValue(Configure_getApi(), kOperatorItem, &selector) != 0) selector = 0;
  return selector;
}

JSValueRef undefinedOf(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }

}  // namespace

extern "C" {

// Classes that exist already are used again, so a second registration makes new objects but no new
// classes. On -1 nothing has been set on the object.
int vji_register_vod_server(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) {
  if (ctx && object) {
    if (!g_vodClass) g_vodClass = jscore_class_create(&kVODDefinition);
    if (!g_serverClass) g_serverClass = jscore_class_create(&kserverDefinition);
  }
  // Each step needs the one before it and passes a failure on as null, so the single test of vod
  // covers the arguments, both classes and both objects.
  JSObjectRef server = ctx && object && g_serverClass ? jscore_object_make(ctx, g_serverClass, nullptr) : nullptr;
  JSObjectRef vod = server && g_vodClass ? jscore_object_make(ctx, g_vodClass, server) : nullptr;
  if (!vod) {
    VODJS_LOG(7, "vji_register_vod_server end failed*********\n");
    return -1;
  }
  JSStringRef name = jscore_string_create_utf8("VOD");
  jscore_object_set_property(ctx, object, name, vod, kJSPropertyAttributeNone, exception);
  jscore_string_release(name);
  // The server object is the VOD object's private data too: the property can be neither
  // replaced nor deleted, so the object lives as long as the VOD object.
  name = jscore_string_create_utf8("server");
  jscore_object_set_property(ctx, vod, name, server, kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete,
                             exception);
  jscore_string_release(name);
  return 0;
}

int vji_unregister_vod_server(JSContextRef, int) {
  if (g_vodClass) jscore_class_release(g_vodClass);
  if (g_serverClass) jscore_class_release(g_serverClass);
  // Clearing the pointers lets a later registration make the classes anew and turns a second
  // release into a no-op.
  g_vodClass = g_serverClass = nullptr;
  return 0;
}

}  // extern "C"

// ---- VOD ----

bool VOD_hasProperty(JSContextRef, JSObjectRef, JSStringRef name) { return isName(name, "server"); }

// Answers "server" from the private data given at registration. A null pointer for other names
// leaves the lookup to the engine.
JSValueRef VOD_getProperty(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef *) {
  if (!isName(name, "server")) return nullptr;
  return commonjsi::privateOf<OpaqueJSValue>(ctx, object, g_vodClass);
}

JSValueRef VOD_call_changeServer(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                                 const JSValueRef arguments[], JSValueRef *) {
  if (argumentCount < 1) return undefinedOf(ctx);
  if (!vodfe_vod_object()) {
    VODJS_FAILED_RETURN();
    return undefinedOf(ctx);
  }
  const std::string server = vodjs::utf8Text(ctx, arguments[0], 255);
  const std::string mode = argumentCount > 1 ? vodjs::utf8Text(ctx, arguments[1], 255) : std::string();
  // Server "A" with mode "B" is written as one text, "vod_name=A&vod_mode=B"; an absent or empty
  // mode drops the second part.
  std::string type = "vod_name=" + server;
  if (!mode.empty()) type += "&vod_mode=" + mode;
  VODJS_LOG(7, "[VOD][JS] changeServer %s\n", type.c_str());
  writeText(kVodType, type);
  return undefinedOf(ctx);
}

// Two forms share this method, told apart by the argument count. Four or more make a DMX request
// with tuning numbers, its word compared without case; two or three make a ServiceGroup or
// GetRegionId request, compared exactly. The result is undefined in every case, and failures show
// up in the log alone.
JSValueRef VOD_call_serviceStart(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                                 const JSValueRef arguments[], JSValueRef *) {
  const int selector = operatorSelector();
  if (!vodfe_vod_object()) {
    VODJS_FAILED_RETURN();
    return undefinedOf(ctx);
  }
  if (argumentCount < 2 || !jscore_value_is_string(ctx, arguments[0])) {
    VODJS_LOG(7, "[VOD][JS] serviceStart: a type word and its numbers are needed\n");
    return undefinedOf(ctx);
  }
  const std::string word = vodjs::utf8Text(ctx, arguments[0], 15);
  if (argumentCount >= 4) {
    uint32_t frequency = 0, symbolRate = 0;
    int modulation = 0;
    // The three numbers are taken together: if one of them is not a number, all stay 0 and the
    // request still goes out.
    if (jscore_value_is_number(ctx, arguments[1]) && jscore_value_is_number(ctx, arguments[2]) &&
        jscore_value_is_number(ctx, arguments[3])) {
      frequency = static_cast<uint32_t>(vodjs::intOf(ctx, arguments[1]));
      symbolRate = static_cast<uint32_t>(vodjs::intOf(ctx, arguments[2]));
      modulation = vodjs::intOf(ctx, arguments[3]);
    }
    int serviceId = argumentCount >= 5 && jscore_value_is_number(ctx, arguments[4]) ? vodjs::intOf(ctx, arguments[4]) : 0;
    if (!vodjs::sameWord(word, "DMX")) {
      VODJS_LOG(7, "[VOD][JS] serviceStart: unknown type %s\n", word.c_str());
      return undefinedOf(ctx);
    }
    // 102 serves selector 13 and is also the fallback: 3 gives 105, 6 and 24 give 103, and any
    // other value, including the 0 of a failed read, is logged and sent as 102.
    int type = 102;
    if (selector == 3) {
      type = 105;
    } else if (selector == 6 || selector == 24) {
      type = 103;
    } else if (selector != 13) {
      VODJS_LOG(7, "[VOD][JS] request_type do not matched = %d\n ", selector);
    }
    // Only the low byte of the modulation is sent, so 259 goes out as 3.
    if (requestData(type, frequency, symbolRate, modulation & 0xff, &serviceId) < 0)
      VODJS_LOG(7, "[VOD][JS] DVB_requestData(%d,0x%x,0x%x,%d,%d) failed\n", type, frequency, symbolRate,
                modulation & 0xff, serviceId);
    return undefinedOf(ctx);
  }
  if (word == "ServiceGroup") {
    // Unlike the DMX form, this converts the argument without testing its type: the text "514"
    // gives 514, and a value with no number gives 0.
    const uint32_t frequency = static_cast<uint32_t>(vodjs::intOf(ctx, arguments[1]));
    if (requestData(101, frequency, 0x68750, 3, nullptr) < 0)
      VODJS_LOG(7, "[VOD][JS] DVB_requestData(%d,0x%x,0x%x,%d,%d) failed\n", 101, frequency, 0x68750, 3, 0);
  } else if (word == "GetRegionId") {
    // The second argument is needed to get past the count test above, but its value is not read
    // here.
    if (requestData(111, 0, 0, 0, nullptr) < 0)
      VODJS_LOG(7, "[VOD][JS] DVB_requestData(%d,0x%x,0x%x,%d,%d) failed\n", 111, 0, 0, 0, 0);
  } else {
    VODJS_LOG(7, "[VOD][JS] serviceStart: unknown type %s\n", word.c_str());
  }
  return undefinedOf(ctx);
}

JSValueRef VOD_call_getMessage(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  const char *message = readTextProperty(kMessage);
  // A missing module and a missing message both give undefined, whereas the text properties of
  // VOD.server give null.
  return message ? jscore_value_make_string_utf8(ctx, message) : undefinedOf(ctx);
}

JSValueRef VOD_call_save(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return undefinedOf(ctx);
}

JSValueRef VOD_call_getFrequency(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                                 const JSValueRef arguments[], JSValueRef *) {
  if (argumentCount < 1 || !jscore_value_is_string(ctx, arguments[0]) ||
      vodjs::utf8Text(ctx, arguments[0], 63) != "regionId")
    return undefinedOf(ctx);
  if (!vodfe_vod_object()) {
    VODJS_FAILED_RETURN();
    return undefinedOf(ctx);
  }
  const int frequency = readIntProperty(kRegionFrequency);
  // A read that brought nothing also arrives as 0, so the default covers that case too.
  return jscore_value_make_number(ctx, frequency == 0 ? kDefaultRegionFrequency : frequency);
}

// ---- VOD.server ----

bool server_hasProperty(JSContextRef, JSObjectRef, JSStringRef name) {
  for (const char *known : kServerNames)
    if (isName(name, known)) return true;
  return false;
}

JSValueRef server_getProperty(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef *) {
  // Unknown names leave before the VOD object is looked up, so they don't log a failure.
  if (!server_hasProperty(ctx, object, name)) return nullptr;
  if (!vodfe_vod_object()) {
    VODJS_FAILED_RETURN();
    // This is a script null, not a null pointer: the name is known but has no value at the moment.
    return jscore_value_make_null(ctx);
  }
  // Record words reach the script as decimal strings, while protocolType and heartbeatCycle are
  // numbers.
  auto decimal = [ctx](uint32_t value) { return jscore_value_make_string_utf8(ctx, std::to_string(value).c_str()); };
  if (isName(name, "RTSPURL")) return vodjs::text(ctx, readTextProperty(kRtspUrl));
  if (isName(name, "mode")) {
    const char *mode = readTextProperty(kMode);
    if (!mode) VODJS_LOG(7, "[VOD][JS][SERVER][getproperty] mode is NULL\n");
    return vodjs::text(ctx, mode);
  }
  if (isName(name, "name")) return vodjs::text(ctx, readTextProperty(kServerName));
  if (isName(name, "protocolType")) return jscore_value_make_number(ctx, readIntProperty(kProtocolType));
  if (isName(name, "nodeGroupId") || isName(name, "nodeGroupID")) return decimal(readRecordWord(kNodeGroupRecord));
  if (isName(name, "cacheServerPort")) return decimal(readRecordWord(kCacheServerPortRecord));
  if (isName(name, "cacheServerIP"))
    return jscore_value_make_string_utf8(ctx, dotted(readRecordWord(kCacheServerIpRecord)).c_str());
  if (isName(name, "SRMPort")) return decimal(readRecordWord(kSrmPortRecord));
  if (isName(name, "SRMIP")) return jscore_value_make_string_utf8(ctx, dotted(readRecordWord(kSrmIpRecord)).c_str());
  if (isName(name, "entranceURL")) return vodjs::text(ctx, readTextProperty(kEntranceUrl));
  if (isName(name, "regionId")) {
    char text[16];
    // Eight hexadecimal digits at most, so the text fits. Writing the same form back works, since
    // integerTextOf reads "0x1f" as 31, though reading and writing use different ids.
    std::snprintf(text, sizeof text, "0x%x", readRecordWord(kRegionIdRecord));
    return jscore_value_make_string_utf8(ctx, text);
  }
  return jscore_value_make_number(ctx, readIntProperty(kHeartbeat));  // "heartbeatCycle"
}

bool server_setProperty(JSContextRef ctx, JSObjectRef, JSStringRef name, JSValueRef value, JSValueRef *) {
  const bool mode = isName(name, "mode");
  const bool region = isName(name, "regionId");
  const bool heartbeat = isName(name, "heartbeatCycle");
  // Three of the listed names can be written; false for the others tells the engine that the
  // assignment was not handled here.
  if (!mode && !region && !heartbeat) return false;
  if (!vodfe_vod_object()) {
    VODJS_FAILED_RETURN();
    return false;
  }
  const std::string text = vodjs::utf8Text(ctx, value, 63);
  if (mode) {
    writeText(kMode, text);
  } else {
    // "0x10" is stored as 16 and "10" as 10; text without digits is stored as 0. The setter's
    // answer is not looked at, so true does not prove that the module accepted the value.
    writeProperty(region ? kRegionId : kHeartbeat, static_cast<uintptr_t>(vodjs::integerTextOf(text)));
  }
  return true;
}

JSObjectRef server_callAsConstructor(JSContextRef, JSObjectRef constructor, size_t, const JSValueRef[], JSValueRef *) {
  // "new" on the server object yields that same object, so no second one comes into being.
  return constructor;
}

JSValueRef server_call_enterTSTV(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return undefinedOf(ctx);
}
JSValueRef server_call_enterVOD(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return undefinedOf(ctx);
}
JSValueRef server_call_save(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return undefinedOf(ctx);
}

JSValueRef server_call_setSRM(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                              const JSValueRef arguments[], JSValueRef *) {
  if (argumentCount < 3 || !jscore_value_is_string(ctx, arguments[0]) || !jscore_value_is_string(ctx, arguments[1]))
    return undefinedOf(ctx);
  if (!vodfe_vod_object()) {
    VODJS_FAILED_RETURN();
    return undefinedOf(ctx);
  }
  // The group may be a text or a number, so 12 and "12" write the same; a value of another type
  // still passes and leaves the group empty.
  std::string group;
  if (jscore_value_is_string(ctx, arguments[2])) {
    group = vodjs::utf8Text(ctx, arguments[2], 31);
  } else if (jscore_value_is_number(ctx, arguments[2])) {
    group = std::to_string(vodjs::intOf(ctx, arguments[2]));
  }
  // Address, port and group are three separate writes in this order, and a refused one does not
  // stop the next.
  writeText(kSrmAddress, vodjs::utf8Text(ctx, arguments[0], 31));
  writeText(kSrmPort, vodjs::utf8Text(ctx, arguments[1], 31));
  writeText(kNodeGroupId, group);
  return undefinedOf(ctx);
}

JSValueRef server_call_announceMessage(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                                       const JSValueRef arguments[], JSValueRef *) {
  // The word picks the property id and is compared exactly; another word ends in undefined without
  // touching the module.
  if (argumentCount < 1 || !jscore_value_is_string(ctx, arguments[0])) return undefinedOf(ctx);
  const std::string word = vodjs::utf8Text(ctx, arguments[0], 31);
  int id = 0;
  if (word == "TianShan-Notice") {
    id = kNotice;
  } else if (word == "TianShan-NoticeParam") {
    id = kNoticeParam;
  } else {
    return undefinedOf(ctx);
  }
  const char *text = readTextProperty(id);
  return text ? jscore_value_make_string_utf8(ctx, text) : undefinedOf(ctx);
}
