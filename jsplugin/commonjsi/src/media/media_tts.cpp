// "media.TTS" over the "TTS" speech module, and the "role" objects of its voices. Middleware
// thread only.
#include "speech_objects.h"
#include "private_data.h"

#include "commonjsi.h"
#include "mc_mem.h"
#include "js_tables.h"
#include "sdk_module.h"
#include "vod/vod_internal.h"

#include <string>
#include <vector>

// Puts a TTS object under the page's media object and turns page calls into calls on a speech
// module's function table. Registration looks the table up into g_tts and creates the two script
// classes; the call handlers test the table and the slot they need, then answer 1 for success and
// 0 otherwise. Voices are fetched anew at each read of roles or currentRole: roleObjects copies
// the engine's records into RoleCopy structs, and each copy belongs to one script object until its
// finalizer runs. Unregistration releases the classes and clears the table pointer, after which
// calls answer 0 and the TTS properties null.
#define TTS_LOG(level, ...) SDK_LOG("debug-commonjsi-level", (level), __VA_ARGS__)

namespace {

constexpr size_t kParameterMax = 255, kTextBuffer = 256;

JSClassRef g_ttsClass = nullptr, g_roleClass = nullptr;
const SpeechTtsTable *g_tts = nullptr;

// The value's text as GBK: up to four bytes for each UTF-16 unit.
std::string gbkArgument(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  // This first copy serves only to learn the length, so that the limit grows with the argument: a
  // string of 10 units gives a limit of 40. A failed conversion yields an empty string.
  JSStringRef s = jscore_value_to_string_copy(ctx, value, &exception);
  if (!s) return {};
  const size_t max = jscore_string_get_length(s) * 4;
  jscore_string_release(s);
  return vodjs::gbkText(ctx, value, max);
}

JSValueRef one(JSContextRef ctx, bool success) { return jscore_value_make_number(ctx, success ? 1 : 0); }

// A result of 0 or above counts as success. With no table or no slot the call is skipped, ok
// becomes false and 0 comes back, so callers must test ok before using the number.
int propertyInt(const char *name, bool *ok) {
  int32_t value = 0;
  *ok = g_tts && g_tts->getProperty && g_tts->getProperty(name, &value) >= 0;
  return value;
}

// What a role object shows of one voice: copied, since the engine's array is freed at once.
struct RoleCopy {
  std::string name, languages, sex;
};

// Callers must have checked g_tts and its roleProperty slot, as both are used here untested. A
// negative result or a null text becomes an empty string, which roleText later shows to the page
// as null.
std::string roleProperty(void *record, const char *name) {
  const char *text = nullptr;
  if (g_tts->roleProperty(record, name, &text) < 0 || !text) return {};
  return text;
}

// The engine's voices as new role objects; empty when it has none. "roles" hands out a newly
// allocated array of the voices' records (a pointer, written in full) with their count.
std::vector<JSValueRef> roleObjects(JSContextRef ctx) {
  std::vector<JSValueRef> roles;
  if (!g_tts || !g_tts->getProperty || !g_roleClass) return roles;
  void *list = nullptr;
  const int count = g_tts->getProperty("roles", &list);
  if (list && count > 0 && g_tts->roleAt && g_tts->roleProperty) {
    for (int i = 0; i < count; ++i) {
      void *record = g_tts->roleAt(list, i);
      if (!record) continue;
      auto *copy = new RoleCopy{roleProperty(record, "name"), roleProperty(record, "languages"), roleProperty(record, "sex")};
      // From here the script object owns the copy and role_finalize deletes it; when no object
      // could be made, the copy is still ours to delete.
      JSObjectRef role = jscore_object_make(ctx, g_roleClass, copy);
      if (role) roles.push_back(role);
      else delete copy;
    }
  }
  // The names were copied into the RoleCopy structs above, so nothing points into the engine's
  // array any longer.
  MC_FREE(list);
  return roles;
}

// The member pointer picks the field, which lets the three role getters share this one body. An
// object without a copy and an empty field both read as null.
JSValueRef roleText(JSContextRef ctx, JSObjectRef object, std::string RoleCopy::*field) {
  auto *copy = commonjsi::privateOf<RoleCopy>(ctx, object, g_roleClass);
  if (!copy || (copy->*field).empty()) return jscore_value_make_null(ctx);
  return jscore_value_make_string_utf8(ctx, (copy->*field).c_str());
}

// A missing slot gives -1, so the callers' comparison with 0 reports it as a failed call.
int slot(int (*fn)(void)) { return fn ? fn() : -1; }

}  // namespace

extern "C" {

int vji_register_media_tts(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) {
  TTS_LOG(7, "vji_register_media_tts start*********\n");
  // The lookup may give null; the object is still registered then, and its handlers answer
  // failure.
  g_tts = static_cast<const SpeechTtsTable *>(sdk_getModuleOps("TTS"));
  JSObjectRef holder = CommonJSI_mediaObject(ctx, object);
  // No media object to hang the TTS object on counts as success, not as an error.
  if (!holder) {
    TTS_LOG(7, "vji_register_media_tts end success*********\n");
    return 0;
  }
  if (!g_ttsClass) g_ttsClass = jscore_class_create(&kTTSDefinition);
  if (!g_roleClass) g_roleClass = jscore_class_create(&kroleDefinition);
  JSObjectRef tts = g_ttsClass && g_roleClass ? jscore_object_make(ctx, g_ttsClass, nullptr) : nullptr;
  if (!tts) {
    TTS_LOG(3, "vji_register_media_tts end failed*********\n");
    return -1;
  }
  JSStringRef name = jscore_string_create_utf8("TTS");
  jscore_object_set_property(ctx, holder, name, tts, kJSPropertyAttributeNone, exception);
  jscore_string_release(name);
  TTS_LOG(7, "vji_register_media_tts end success*********\n");
  return 0;
}

int vji_unregister_media_tts(JSContextRef, int) {
  // The class pointers are cleared after the release so that a later registration creates new
  // classes and does not use released ones.
  if (g_ttsClass) jscore_class_release(g_ttsClass);
  if (g_roleClass) jscore_class_release(g_roleClass);
  g_ttsClass = g_roleClass = nullptr;
  g_tts = nullptr;
  return 0;
}

}  // extern "C"

#define TTS_CALL(name) \
  JSValueRef TTS_call_##name(JSContextRef ctx, JSObjectRef, JSObjectRef, [[maybe_unused]] size_t argc, [[maybe_unused]] const JSValueRef argv[], JSValueRef *)

TTS_CALL(open) {
  TTS_LOG(7, "TTS open!\n");
  if (!g_tts) return one(ctx, false);
  // The server is set before the engine opens. Its result is not looked at: the page's answer
  // depends on open alone.
  if (argc >= 1 && g_tts->setProperty) {
    const std::string server = gbkArgument(ctx, argv[0]);
    TTS_LOG(7, "TTS set property (%s)!\n", server.c_str());
    g_tts->setProperty("SERVERURL", server.c_str());
  }
  return one(ctx, slot(g_tts->open) == 0);
}

TTS_CALL(setText) {
  TTS_LOG(7, "TTS setText!\n");
  if (argc < 1 || !g_tts || !g_tts->setText) return one(ctx, false);
  const std::string text = gbkArgument(ctx, argv[0]);
  // The parameter is optional and limited to 255; an empty one reaches the engine as null, not as
  // an empty string.
  const std::string parameter = argc >= 2 ? vodjs::gbkText(ctx, argv[1], kParameterMax) : std::string();
  return one(ctx, g_tts->setText(text.c_str(), parameter.empty() ? nullptr : parameter.c_str()) == 0);
}

TTS_CALL(play) {
  TTS_LOG(7, "TTS play!\n");
  // g_tts is tested first because reading its play slot already needs the table.
  return one(ctx, g_tts && slot(g_tts->play) == 0);
}
TTS_CALL(pause) { return one(ctx, g_tts && slot(g_tts->pause) == 0); }
TTS_CALL(stop) { return one(ctx, g_tts && slot(g_tts->stop) == 0); }
TTS_CALL(close) { return one(ctx, g_tts && slot(g_tts->close) == 0); }

TTS_CALL(setParam) {
  if (argc < 2 || !g_tts || !g_tts->setProperty) return one(ctx, false);
  const std::string name = vodjs::gbkText(ctx, argv[0], kParameterMax);
  const std::string value = vodjs::gbkText(ctx, argv[1], kParameterMax);
  if (name.empty() || value.empty()) return one(ctx, false);
  return one(ctx, g_tts->setProperty(name.c_str(), value.c_str()) == 0);
}

TTS_CALL(getParam) {
  const std::string name = argc >= 1 ? vodjs::gbkText(ctx, argv[0], kParameterMax) : std::string();
  if (name.empty() || !g_tts || !g_tts->getProperty) return jscore_value_make_number(ctx, 0);
  char value[kTextBuffer] = {};
  // What getProperty writes depends on the property: a 32-bit number, a pointer or, as here, text
  // into the caller's buffer. Success is exactly 0 in this call.
  if (g_tts->getProperty(name.c_str(), value) != 0) return jscore_value_make_number(ctx, 0);
  value[sizeof value - 1] = '\0';
  return jscore_value_make_string_utf8(ctx, value);
}

JSValueRef TTS_get_roles(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *exception) {
  if (jscore_object_get_private(object)) return jscore_value_make_null(ctx);
  const std::vector<JSValueRef> roles = roleObjects(ctx);
  if (roles.empty()) return jscore_value_make_null(ctx);
  JSObjectRef array = jscore_object_make_array(ctx, roles.size(), roles.data(), exception);
  return array ? static_cast<JSValueRef>(array) : jscore_value_make_null(ctx);
}

JSValueRef TTS_get_currentRole(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  if (jscore_object_get_private(object)) return jscore_value_make_null(ctx);
  const std::vector<JSValueRef> roles = roleObjects(ctx);
  bool ok = false;
  const int index = propertyInt("currentroleindex", &ok);
  // The index is checked against the objects just built: three voices accept 0 to 2. The test for
  // a negative value must precede the cast to an unsigned size.
  if (!ok || index < 0 || static_cast<size_t>(index) >= roles.size()) return jscore_value_make_null(ctx);
  return roles[static_cast<size_t>(index)];
}

JSValueRef TTS_get_status(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  char status[kTextBuffer] = {};
  // Unlike in getParam, the result must be positive here; 0 counts as no status and gives null.
  if (!g_tts || !g_tts->getProperty || g_tts->getProperty("status", status) <= 0) return jscore_value_make_null(ctx);
  status[sizeof status - 1] = '\0';
  return jscore_value_make_string_utf8(ctx, status);
}

// A role object owns its copy.
void role_finalize(JSObjectRef object) {
  delete static_cast<RoleCopy *>(jscore_object_get_private(object));
  jscore_object_set_private(object, nullptr);
}

JSValueRef role_get_languages(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return roleText(ctx, object, &RoleCopy::languages);
}
JSValueRef role_get_name(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return roleText(ctx, object, &RoleCopy::name);
}
JSValueRef role_get_sex(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return roleText(ctx, object, &RoleCopy::sex);
}
