// The DVL object ("DVL"): the page's handle on the CA layer's licence download, licensed
// playback and recording. Its values read undefined; its methods call the DVL entry points.
#include "ca_cajsi.h"
#include "cajsi_objects.h"

namespace cajsi {

namespace {

constexpr size_t kDvlRecord = 272;
RecordClass g_dvl{"DVL", kDvlRecord};

JSValueRef undefinedValue(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return jscore_value_make_undefined(ctx); }

const JSStaticValue kDvlValues[] = {
    {"transportId", undefinedValue, nullptr, kJSPropertyAttributeNone},
    {"genericMetaData", undefinedValue, nullptr, kJSPropertyAttributeNone},
    {"specificMetaData", undefinedValue, nullptr, kJSPropertyAttributeNone},
    {"chipsetId", undefinedValue, nullptr, kJSPropertyAttributeNone},
    {"expiredTime", undefinedValue, nullptr, kJSPropertyAttributeNone},
    {nullptr, nullptr, nullptr, 0},
};

#define DVL_METHOD(name) \
  JSValueRef name(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef *)

// The records the layer fills are dropped: the page gets no object of them.
DVL_METHOD(getDVLInfo) {
  (void)argc, (void)argv;
  unsigned char record[kDvlRecord] = {};
  int32_t count = 0;
  CAManager_cajsi_getDVLInfo(record, &count);
  return jscore_value_make_undefined(ctx);
}
DVL_METHOD(getChipsetInfo) {
  (void)argc, (void)argv;
  char record[kDvlRecord] = {};
  CAManager_cajsi_getChipsetInfo(record);
  return jscore_value_make_undefined(ctx);
}
DVL_METHOD(nothing) {
  (void)argc, (void)argv;
  return jscore_value_make_undefined(ctx);
}
// A string argument as GBK text, an empty or other value as no text.
const char *stringOrNone(JSContextRef ctx, JSValueRef value, char *buffer, int size) {
  if (!jscore_value_is_string(ctx, value)) return nullptr;
  return textArgument(ctx, value, buffer, size) > 0 ? buffer : nullptr;
}
DVL_METHOD(downloadLicence) {
  char uri[128];
  const char *text = argc == 1 ? stringOrNone(ctx, argv[0], uri, sizeof uri) : nullptr;
  return numberValue(ctx, CAManager_cajsi_DVLGetLisenceInfo(text));
}
// The five numbers go on as 16-bit values (70000 as 4464).
DVL_METHOD(startPlayback) {
  char uri[128];
  const char *text = nullptr;
  int32_t n[5] = {};
  if (argc == 6) {
    text = stringOrNone(ctx, argv[0], uri, sizeof uri);
    for (int i = 0; i < 5; ++i) n[i] = static_cast<uint16_t>(intArgument(ctx, argv[i + 1]));
  }
  return numberValue(ctx, CAManager_cajsi_DVLPlaybackStart(text, n[0], n[1], n[2], n[3], n[4]));
}
DVL_METHOD(stopPlayback) {
  (void)argc, (void)argv;
  return numberValue(ctx, CAManager_cajsi_DVLPlaybackStop(0));
}
DVL_METHOD(startRecoder) {
  char uri[32];
  char licence[32];
  const char *a = nullptr;
  const char *b = nullptr;
  if (argc == 2) {
    a = stringOrNone(ctx, argv[0], uri, sizeof uri);
    b = stringOrNone(ctx, argv[1], licence, sizeof licence);
  }
  return numberValue(ctx, CAManager_cajsi_DVLRecoderStart(0, a, b));
}
DVL_METHOD(stopRecoder) {
  (void)argc, (void)argv;
  return numberValue(ctx, CAManager_cajsi_DVLRecoderStop(0));
}

#undef DVL_METHOD

const JSStaticFunction kDvlFunctions[] = {
    {"getDVLInfo", getDVLInfo, kJSPropertyAttributeNone},
    {"getChipsetInfo", getChipsetInfo, kJSPropertyAttributeNone},
    {"getLisenceInfo", nothing, kJSPropertyAttributeNone},
    {"downloadLicence", downloadLicence, kJSPropertyAttributeNone},
    {"startPlayback", startPlayback, kJSPropertyAttributeNone},
    {"stopPlayback", stopPlayback, kJSPropertyAttributeNone},
    {"getExpiredTime", nothing, kJSPropertyAttributeNone},
    {"startRecoder", startRecoder, kJSPropertyAttributeNone},
    {"stopRecoder", stopRecoder, kJSPropertyAttributeNone},
    {nullptr, nullptr, 0},
};

}  // namespace

}  // namespace cajsi

extern "C" JSObjectRef gmjs_ca_dvl_new(JSContextRef ctx, const void *record) {
  return cajsi::g_dvl.make(ctx, cajsi::kDvlValues, record, cajsi::kDvlFunctions);
}
extern "C" void gmjs_ca_dvl_release(void) { cajsi::g_dvl.release(); }
