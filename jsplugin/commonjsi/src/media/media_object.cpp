// The "media" container object: the root under which the media objects hang their
// children ("AV", "audio", "video", "TTS" and the others).
#include "commonjsi.h"

namespace {

JSClassRef g_mediaClass = nullptr;

JSValueRef mediaNoUse(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return JSValueMakeNumber(ctx, 0); }

JSValueRef mediaSave(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return JSValueMakeNumber(ctx, 1);
}

const JSStaticValue kMediaValues[] = {{"no_use_at_all", mediaNoUse, nullptr, kJSPropertyAttributeNone},
                                      {nullptr, nullptr, nullptr, 0}};
const JSStaticFunction kMediaFunctions[] = {{"save", mediaSave, kJSPropertyAttributeNone}, {nullptr, nullptr, 0}};

}  // namespace

extern "C" {

int CommonJSI_mediaInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) {
  if (!ctx || !object) return -1;
  if (!g_mediaClass) {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "media";
    definition.staticValues = kMediaValues;
    definition.staticFunctions = kMediaFunctions;
    g_mediaClass = jscore_class_create(&definition);
    if (!g_mediaClass) return -1;
  }
  JSObjectRef media = jscore_object_make(ctx, g_mediaClass, nullptr);
  if (!media) return -1;
  JSStringRef name = jscore_string_create_utf8("media");
  jscore_object_set_property(ctx, object, name, media, kJSPropertyAttributeNone, exception);
  jscore_string_release(name);
  return 0;
}

JSObjectRef CommonJSI_mediaObject(JSContextRef ctx, JSObjectRef holder) {
  if (!ctx || !holder) return nullptr;
  JSStringRef name = jscore_string_create_utf8("media");
  JSValueRef value = jscore_object_get_property(ctx, holder, name, nullptr);
  jscore_string_release(name);
  return value && jscore_value_is_object(ctx, value) ? jscore_value_to_object(ctx, value, nullptr) : nullptr;
}

int CommonJSI_mediaFinalize(JSContextRef, int) {
  if (g_mediaClass) jscore_class_release(g_mediaClass);
  g_mediaClass = nullptr;
  return 0;
}

}  // extern "C"
