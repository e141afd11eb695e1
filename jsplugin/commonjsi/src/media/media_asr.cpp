// "media.ASR" over the "ASR" speech module. Middleware thread only.
#include "speech_objects.h"

#include "commonjsi.h"
#include "js_tables.h"
#include "mc_mem.h"
#include "sdk_module.h"
#include "vod/vod_internal.h"

#include <string>

// Publishes an "ASR" object on the page's media object and forwards its calls to a table of
// functions obtained from the SDK. Registration stores that table and the script class in two
// globals, which the calls then rely on; unregistering clears both. When the table or the wanted
// entry is absent, a call still answers: 0 for the numeric ones, undefined for those that return
// text.
#define ASR_LOG(level, ...) SDK_LOG("debug-commonjsi-level", (level), __VA_ARGS__)

namespace {

constexpr size_t kTextMax = 4095;

JSClassRef g_asrClass = nullptr;
const SpeechAsrTable *g_asr = nullptr;

JSValueRef number(JSContextRef ctx, int value) { return jscore_value_make_number(ctx, value); }

// The argument's text as UTF-8; a missing argument is the empty text.
std::string textAt(JSContextRef ctx, size_t argc, const JSValueRef argv[], size_t i) {
  return i < argc ? vodjs::utf8Text(ctx, argv[i], kTextMax) : std::string();
}
int intAt(JSContextRef ctx, size_t argc, const JSValueRef argv[], size_t i) {
  return i < argc ? vodjs::intOf(ctx, argv[i]) : 0;
}

// Lets the calls without arguments treat an absent table entry as a result of 0.
int call(int (*fn)(void)) { return fn ? fn() : 0; }

JSValueRef textOrUndefined(JSContextRef ctx, const char *text) {
  return text ? jscore_value_make_string_utf8(ctx, text) : jscore_value_make_undefined(ctx);
}

}  // namespace

extern "C" {

// May run again: the class of an earlier registration is released before a new one is made. Having
// no media object to attach to counts as success, while failing to make the class or object
// returns -1.
int vji_register_media_asr(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) {
  ASR_LOG(7, "vji_register_media_asr start*********\n");
  g_asr = static_cast<const SpeechAsrTable *>(sdk_getModuleOps("ASR"));
  if (g_asrClass) jscore_class_release(g_asrClass);
  g_asrClass = nullptr;
  JSObjectRef holder = CommonJSI_mediaObject(ctx, object);
  if (!holder) {
    ASR_LOG(7, "vji_register_media_asr end success*********\n");
    return 0;
  }
  g_asrClass = jscore_class_create(&kASRDefinition);
  JSObjectRef asr = g_asrClass ? jscore_object_make(ctx, g_asrClass, nullptr) : nullptr;
  if (!asr) {
    ASR_LOG(3, "vji_register_media_asr end failed*********\n");
    return -1;
  }
  JSStringRef name = jscore_string_create_utf8("ASR");
  jscore_object_set_property(ctx, holder, name, asr, kJSPropertyAttributeNone, exception);
  jscore_string_release(name);
  ASR_LOG(7, "vji_register_media_asr end success*********\n");
  return 0;
}

int vji_unregister_media_asr(JSContextRef, int) {
  if (g_asrClass) jscore_class_release(g_asrClass);
  g_asrClass = nullptr;
  // With the table forgotten, an ASR object a page still holds answers 0 or undefined and no
  // longer calls into the module.
  g_asr = nullptr;
  return 0;
}

}  // extern "C"

void ASR_initialize(JSContextRef, JSObjectRef) {}
void ASR_finalize(JSObjectRef) {}

// Gives each call the engine's callback signature, so ASR_CALL(open) defines ASR_call_open. The
// arguments are marked as possibly unused because several calls take none.
#define ASR_CALL(name) \
  JSValueRef ASR_call_##name(JSContextRef ctx, JSObjectRef, JSObjectRef, [[maybe_unused]] size_t argc, [[maybe_unused]] const JSValueRef argv[], JSValueRef *)

ASR_CALL(open) {
  ASR_LOG(7, "[ASR] media.Asr.open, argumentCount:%d\n", static_cast<int>(argc));
  if (!g_asr || !g_asr->open) return number(ctx, 0);
  const std::string parameter = textAt(ctx, argc, argv, 0);
  // The text is passed on only when there is exactly one argument; with none or several the module
  // gets null.
  return number(ctx, g_asr->open(argc == 1 ? parameter.c_str() : nullptr));
}

ASR_CALL(close) { return number(ctx, g_asr ? call(g_asr->close) : 0); }

ASR_CALL(initScene) {
  if (!g_asr || !g_asr->initScene) return number(ctx, 0);
  // The result is inverted for the page: the module's 0 becomes 1 and anything else becomes 0, the
  // same answer as for an absent entry.
  return number(ctx, g_asr->initScene(textAt(ctx, argc, argv, 0).c_str()) == 0 ? 1 : 0);
}

ASR_CALL(setParam) {
  ASR_LOG(7, "[ASR] media.Asr.setParam, argumentCount:%d\n", static_cast<int>(argc));
  if (!g_asr || !g_asr->setParameter) return number(ctx, 0);
  // Any count other than two still reaches the module, with null for both name and value.
  if (argc != 2) return number(ctx, g_asr->setParameter(nullptr, nullptr));
  const std::string name = textAt(ctx, argc, argv, 0), value = textAt(ctx, argc, argv, 1);
  return number(ctx, g_asr->setParameter(name.c_str(), value.c_str()));
}

ASR_CALL(recordingTimeout) {
  if (!g_asr || !g_asr->recordingTimeout) return number(ctx, 0);
  // The second argument is scaled by 1000, so 3 becomes 3000. With a 64-bit long, 3000000 gives
  // 3000000000, which the next line limits to 2147483647 so that it fits the int parameter.
  const long ms = 1000L * intAt(ctx, argc, argv, 1);
  const int clamped = ms > INT32_MAX ? INT32_MAX : ms < INT32_MIN ? INT32_MIN : static_cast<int>(ms);
  return number(ctx, g_asr->recordingTimeout(intAt(ctx, argc, argv, 0), clamped));
}

ASR_CALL(startRecognition) { return number(ctx, g_asr ? call(g_asr->start) : 0); }
ASR_CALL(stopRecognition) { return number(ctx, g_asr ? call(g_asr->stop) : 0); }
ASR_CALL(restartRecognise) { return number(ctx, g_asr ? call(g_asr->restart) : 0); }
ASR_CALL(getRecordingVolume) { return number(ctx, g_asr ? call(g_asr->recordingVolume) : 0); }

// The text stays with the module and is not freed here, unlike that of getResult.
ASR_CALL(getRecordingData) {
  return textOrUndefined(ctx, g_asr && g_asr->recordingData ? g_asr->recordingData() : nullptr);
}

ASR_CALL(getResult) {
  char *text = g_asr && g_asr->result ? g_asr->result() : nullptr;
  JSValueRef value = textOrUndefined(ctx, text);
  // The result text is this function's to free, and only after the script value has been made from
  // it.
  if (text) MC_FREE(text);
  return value;
}

ASR_CALL(getServiceParam) {
  if (!g_asr || !g_asr->serviceValue) return number(ctx, 0);
  // The temporary string lives until the whole expression ends, so its pointer is valid for the
  // duration of the module's call.
  return number(ctx, g_asr->serviceValue(intAt(ctx, argc, argv, 0), textAt(ctx, argc, argv, 1).c_str()));
}
