// The DVL object ("DVL"): the page's handle on the CA layer's licence download, licensed
// playback and recording. Its values read undefined; its methods call the DVL entry points.
// Beside it, the DVL information ("DVLInfo"), licence ("Lisenseinfo") and chipset
// ("ChipsetInfo") objects over their 272-byte records; no DVL member hands them out.
#include "ca_cajsi.h"
#include "cajsi_objects.h"

namespace cajsi {

namespace {

constexpr size_t kDvlRecord = 272;
static_assert(sizeof(CADvlInfo) == kDvlRecord && sizeof(CAChipsetInfo) == kDvlRecord);
RecordClass g_dvl{"DVL", kDvlRecord};
RecordClass g_dvlInfo{"DVLInfo", sizeof(CADvlInfo)};
RecordClass g_licenceInfo{"Lisenseinfo", kDvlRecord};
RecordClass g_chipsetInfo{"ChipsetInfo", sizeof(CAChipsetInfo)};

JSValueRef undefinedValue(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return jscore_value_make_undefined(ctx); }

const JSStaticValue kDvlValues[] = {
    {"transportId", undefinedValue, nullptr, kJSPropertyAttributeNone},
    {"genericMetaData", undefinedValue, nullptr, kJSPropertyAttributeNone},
    {"specificMetaData", undefinedValue, nullptr, kJSPropertyAttributeNone},
    {"chipsetId", undefinedValue, nullptr, kJSPropertyAttributeNone},
    {"expiredTime", undefinedValue, nullptr, kJSPropertyAttributeNone},
    {nullptr, nullptr, nullptr, 0},
};

const JSStaticValue kDvlInfoValues[] = {
    REC_TEXT(g_dvlInfo, CADvlInfo, dvlVersion),
    REC_TEXT(g_dvlInfo, CADvlInfo, stbSerialNumber),
    REC_TEXT(g_dvlInfo, CADvlInfo, nuid),
    {nullptr, nullptr, nullptr, 0},
};

const JSStaticValue kChipsetInfoValues[] = {
    REC_TEXT(g_chipsetInfo, CAChipsetInfo, chipsetType),
    REC_TEXT(g_chipsetInfo, CAChipsetInfo, chipsetNuidValue),
    {nullptr, nullptr, nullptr, 0},
};

#define UNDEFINED_VALUE(name) {name, undefinedValue, nullptr, kJSPropertyAttributeNone}
const JSStaticValue kLicenceInfoValues[] = {
    UNDEFINED_VALUE("lisenceType"),
    UNDEFINED_VALUE("credentialsCreationDate"),
    UNDEFINED_VALUE("contentExpirationDate"),
    UNDEFINED_VALUE("contentViewingWinidowDuration"),
    UNDEFINED_VALUE("contentFirstVisualizationDate"),
    UNDEFINED_VALUE("contentViewingWindowEndDate"),
    UNDEFINED_VALUE("profileId"),
    UNDEFINED_VALUE("profileExpirationDate"),
    UNDEFINED_VALUE("contentViewingWindowRelativity"),
    UNDEFINED_VALUE("contentViewingWindowDuration"),
    UNDEFINED_VALUE("contentRetentionDuration"),
    UNDEFINED_VALUE("irdSerialNumber"),
    UNDEFINED_VALUE("collectionId"),
    UNDEFINED_VALUE("contentAppendEndDate"),
    UNDEFINED_VALUE("contentAccessStatus"),
    UNDEFINED_VALUE("contentEmi"),
    UNDEFINED_VALUE("nuidValue"),
    {nullptr, nullptr, nullptr, 0},
};
#undef UNDEFINED_VALUE

#define DVL_METHOD(name) \
  JSValueRef name(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef *)

// The records the layer fills are dropped: the page gets no object of them.
DVL_METHOD(getDVLInfo) {
  (void)argc, (void)argv;
  CADvlInfo record{};
  int32_t count = 0;
  CAManager_cajsi_getDVLInfo(&record, &count);
  return jscore_value_make_undefined(ctx);
}
DVL_METHOD(getChipsetInfo) {
  (void)argc, (void)argv;
  CAChipsetInfo record{};
  CAManager_cajsi_getChipsetInfo(reinterpret_cast<char *>(&record));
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

extern "C" JSObjectRef gmjs_ca_dvlinfo_new(JSContextRef ctx, const CADvlInfo *record) {
  return cajsi::g_dvlInfo.make(ctx, cajsi::kDvlInfoValues, record);
}
extern "C" void gmjs_ca_dvlinfo_release(void) { cajsi::g_dvlInfo.release(); }

extern "C" JSObjectRef gmjs_ca_lisenseinfo_new(JSContextRef ctx, const void *record) {
  return cajsi::g_licenceInfo.make(ctx, cajsi::kLicenceInfoValues, record);
}
extern "C" void gmjs_ca_lisenseinfo_release(void) { cajsi::g_licenceInfo.release(); }

extern "C" JSObjectRef gmjs_ca_chipsetinfo_new(JSContextRef ctx, const CAChipsetInfo *record) {
  return cajsi::g_chipsetInfo.make(ctx, cajsi::kChipsetInfoValues, record);
}
extern "C" void gmjs_ca_chipsetinfo_release(void) { cajsi::g_chipsetInfo.release(); }
