// App: one installed broadcast application as a page sees it, a copy of the DVB core's
// application record. Its numbers come from the copy; its texts are asked of the application
// manager when read, and a text the manager does not have reads undefined.
#include "dvbjsi_appmgr.h"

#include "dvbc_appmgr.h"
#include "dvbjsi_helpers.h"

#include <cstdio>
#include <cstring>

namespace dvbjsi {

namespace {

// App_makeObject builds the script objects under this class slot, and the getters and methods look
// their record up through the same slot, so both sides must name the same one. Number getters read
// the record directly, while text getters and the two update methods pass it to the application
// manager. App_releaseClass gives the class up.
ClassSlot g_app{&kAppDefinition};

constexpr int kTextSize = 260;

// The manager's text property numbers.
enum Property { kName = 1, kMainPage, kExitPage, kNetworkAddresses, kSource, kLocation, kEntry, kCurrentTypeUrl, kBaseUrl };

JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef number(JSContextRef ctx, double n) { return jscore_value_make_number(ctx, n); }

const DvbAppRecord *recordOf(JSObjectRef object) {
  // A null answer means there is no record to read, and callers must check for it: getters then
  // give undefined, and the update methods skip the manager call.
  return object ? static_cast<const DvbAppRecord *>(privateOf(object, g_app)) : nullptr;
}

JSValueRef text(JSContextRef ctx, JSObjectRef object, int code) {
  const DvbAppRecord *r = recordOf(object);
  if (!r) return undefined(ctx);
  char buffer[kTextSize] = {};
  // A result of 0 counts as no text. Otherwise the last byte is forced to zero, so a text that
  // fills the buffer is cut to 259 bytes and still ends inside it.
  if (APPMGR_getAppProperty(r, code, buffer, kTextSize) == 0) return undefined(ctx);
  buffer[kTextSize - 1] = '\0';
  return jscore_value_make_string_utf8(ctx, buffer);
}

JSValueRef control(JSContextRef ctx, JSObjectRef object, const char *word, size_t argc, const JSValueRef argv[],
                   JSValueRef *exception) {
  // A call without arguments passes 0 to the manager. The manager's result is not looked at, so
  // the script gets null whether or not the request was accepted.
  if (const DvbAppRecord *r = recordOf(object))
    APPMGR_control(r, word, argc >= 1 ? readInt32(ctx, argv[0], exception) : 0);
  return jscore_value_make_null(ctx);
}

}  // namespace

void App_finalize(JSObjectRef object) { finalizeRecord(object); }

#define DVBJSI_APP_GETTER(member) \
  JSValueRef App_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *)
#define DVBJSI_APP_TEXT(member, code) \
  DVBJSI_APP_GETTER(member) { return text(ctx, object, code); }
// The expression is evaluated inside the getter and refers to its local r, so it may only use
// fields of the record. The null check comes first and keeps it from being evaluated without one.
#define DVBJSI_APP_NUMBER(member, expression)          \
  DVBJSI_APP_GETTER(member) {                          \
    const DvbAppRecord *r = recordOf(object);          \
    return r ? number(ctx, static_cast<double>(expression)) : undefined(ctx); \
  }
DVBJSI_APP_TEXT(name, kName)
DVBJSI_APP_TEXT(mainPage, kMainPage)
DVBJSI_APP_TEXT(exitPage, kExitPage)
DVBJSI_APP_TEXT(source, kSource)
DVBJSI_APP_TEXT(location, kLocation)
DVBJSI_APP_TEXT(entry, kEntry)
DVBJSI_APP_TEXT(currentTypeURL, kCurrentTypeUrl)
DVBJSI_APP_TEXT(baseURL, kBaseUrl)
DVBJSI_APP_NUMBER(id, r->applicationId)
DVBJSI_APP_NUMBER(size, r->size)
DVBJSI_APP_NUMBER(priority, r->priority)
DVBJSI_APP_NUMBER(monitorType, r->monitorType)
DVBJSI_APP_NUMBER(productId, r->productId)
#undef DVBJSI_APP_NUMBER
#undef DVBJSI_APP_TEXT

// The texts of property 4 in order, each terminated behind the previous one; undefined when
// the application has none.
DVBJSI_APP_GETTER(networkAddresses) {
  const DvbAppRecord *r = recordOf(object);
  if (!r) return undefined(ctx);
  char buffer[kTextSize] = {};
  const int count = APPMGR_getAppProperty(r, kNetworkAddresses, buffer, kTextSize);
  if (count <= 0) return undefined(ctx);
  buffer[kTextSize - 1] = '\0';
  JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
  size_t at = 0;
  // Both limits matter: count says how many texts there are, and the bound on at keeps the walk
  // inside the buffer when they do not all fit. For "a" and "bc", at goes from 0 to 2 and then to
  // 5, one past each terminator.
  for (int i = 0; array && i < count && at < static_cast<size_t>(kTextSize) - 1; ++i) {
    const size_t n = strnlen(buffer + at, kTextSize - 1 - at);
    jscore_object_set_property_at_index(ctx, array, static_cast<unsigned>(i), jscore_value_make_string_utf8(ctx, buffer + at),
                                        nullptr);
    at += n + 1;
  }
  return array ? static_cast<JSValueRef>(array) : undefined(ctx);
}
DVBJSI_APP_GETTER(version) {
  const DvbAppRecord *r = recordOf(object);
  if (!r) return undefined(ctx);
  char out[16];
  std::snprintf(out, sizeof out, "%d.%d", r->versionMajor, r->versionMinor);
  return jscore_value_make_string_utf8(ctx, out);
}
DVBJSI_APP_GETTER(storage) {
  const DvbAppRecord *r = recordOf(object);
  if (!r) return undefined(ctx);
  char out[sizeof r->storage + 1] = {};
  // The stored field may be full and have no terminator, so the copy is bounded by the field's
  // size and the extra zeroed byte of out ends the text.
  std::memcpy(out, r->storage, strnlen(r->storage, sizeof r->storage));
  return jscore_value_make_string_utf8(ctx, out);
}
DVBJSI_APP_GETTER(endTime) {
  const DvbAppRecord *r = recordOf(object);
  if (!r) return undefined(ctx);
  char out[96];
  // The fields run from seconds at index 0 up to the year at index 5, with years counted from 1900
  // and months from 0: a stored year of 100 and month of 0 print as 2000/01.
  std::snprintf(out, sizeof out, "%d/%02d/%02d %02d:%02d:%02d", r->endTime[5] + 1900, r->endTime[4] + 1, r->endTime[3],
                r->endTime[2], r->endTime[1], r->endTime[0]);
  return jscore_value_make_string_utf8(ctx, out);
}
#undef DVBJSI_APP_GETTER

JSValueRef App_call_update(JSContextRef ctx, JSObjectRef, JSObjectRef object, size_t argc, const JSValueRef argv[],
                           JSValueRef *exception) {
  return control(ctx, object, "update", argc, argv, exception);
}
JSValueRef App_call_cancelUpdate(JSContextRef ctx, JSObjectRef, JSObjectRef object, size_t argc, const JSValueRef argv[],
                                 JSValueRef *exception) {
  return control(ctx, object, "cancelUpdate", argc, argv, exception);
}

}  // namespace dvbjsi

extern "C" JSObjectRef App_makeObject(JSContextRef ctx, const void *record) {
  // The size passed is that of the whole record, so record must point to a complete DvbAppRecord.
  return dvbjsi::makeRecordObject(ctx, dvbjsi::g_app, record, sizeof(DvbAppRecord));
}

extern "C" void App_releaseClass(void) { dvbjsi::releaseClass(dvbjsi::g_app); }
