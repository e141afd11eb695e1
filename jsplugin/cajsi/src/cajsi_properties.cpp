// The "CA" object's 80 properties, in the order pages have always enumerated them. Each getter
// calls one accessor and converts its result; no getter throws and a failed read gives "" or 0.
#include <climits>
#include <cstdlib>

#include "ca_cajsi.h"
#include "cajsi_internal.h"
#include "cajsi_objects.h"

namespace cajsi {

namespace {

template <int Key>
int infoProp(char *value) {
  return CAManager_cajsi_getCAInfoProp(Key, value);
}
int modeId(char *value) {
  CAManager_cajsi_getCAModeID(value);
  return CAManager_cajsi_getCAModeIDExtra(value);
}
int antiRecord(int32_t *value) { return CAManager_cajsi_getAntiRecord(value); }

JSValueRef nameProperty(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  char name[32] = {};
  CAManager_cajsi_getCAName(name);
  if (std::strcmp(name, "CD") == 0) {
    // The vendor's name in GBK.
    static constexpr char kVendor[] = "\xD3\xC0\xD0\xC2\xCA\xD3\xB2\xA9";
    return gbkValue(ctx, kVendor, sizeof kVendor);
  }
  return gbkValue(ctx, name, sizeof name);
}

// The area code is a decimal text: the number it reads as, 0 for an empty or other text.
JSValueRef regionCodeProperty(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  char codes[CA_CARD_AREA_SCRATCH] = {};
  CAManager_cajsi_getCardAreaCodes(codes);
  codes[sizeof codes - 1] = '\0';
  char *end = nullptr;
  const long long value = std::strtoll(codes, &end, 10);
  if (end == codes || *end != '\0' || value < INT32_MIN || value > UINT32_MAX) return numberValue(ctx, 0);
  return numberValue(ctx, static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(value))));
}

JSValueRef ecmMonitorsProperty(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  char first[kTextBuffer] = {};
  char second[kTextBuffer] = {};
  CAManager_cajsi_getEcmMonitorInfo(first);
  CAManager_cajsi_getEcmMonitorInfo1(second);
  const JSValueRef elements[] = {utf8Value(ctx, first, sizeof first), utf8Value(ctx, second, sizeof second)};
  return arrayValue(ctx, elements, 2);
}

JSValueRef descriptorsProperty(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  char texts[3][80] = {};
  int32_t count = 0;
  CAManager_cajsi_getSysDescInfos(texts, &count);
  return textListValue(ctx, texts[0], count, 3, sizeof texts[0]);
}

JSValueRef cardProperty(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return gmjs_ca_card_new(ctx, nullptr);
}

JSValueRef userDefineDataProperty(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  char buffer[kTextBuffer] = "no code";
  CAManager_cajsi_userDefineData(buffer);
  return utf8Value(ctx, buffer, sizeof buffer);
}

JSValueRef allCaTypeProperty(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  char names[8][32] = {};
  int32_t count = 0;
  CAManager_cajsi_getAllCAType(names, &count);
  // The accessor never reports a name; a reported one shows as its text.
  return textListValue(ctx, names[0], count, 8, sizeof names[0]);
}

JSValueRef keepAvLastFrameProperty(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return numberValue(ctx, CAManager_cajsi_getAVLastFrameFlag());
}

// Any non-zero value stores 1. The assignment is reported as handled either way, so the page's
// own property never shadows the flag.
bool setKeepAvLastFrame(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  const int32_t flag = intArgument(ctx, value) != 0 ? 1 : 0;
  CAManager_cajsi_setAVLastFrameFlag(&flag);
  return true;
}

#define CA_TEXT(name, fn) {name, textProperty<fn>, nullptr, kJSPropertyAttributeNone}
#define CA_INT(name, fn) {name, numberProperty<int32_t, fn>, nullptr, kJSPropertyAttributeNone}
#define CA_U16(name, fn) {name, numberProperty<uint16_t, fn>, nullptr, kJSPropertyAttributeNone}
#define CA_VALUE(name, getter) {name, getter, nullptr, kJSPropertyAttributeNone}

const JSStaticValue kValues[] = {
    CA_VALUE("name", nameProperty),
    CA_TEXT("version", CAManager_cajsi_getCAVersion),
    CA_VALUE("regionCode", regionCodeProperty),
    CA_TEXT("provider", CAManager_cajsi_getCAProvider),
    CA_TEXT("checkNumber", CAManager_cajsi_getCACheckNumber),
    CA_TEXT("COSVer", CAManager_cajsi_getCACOSVersion),
    CA_INT("size", CAManager_cajsi_getCASize),
    CA_INT("emailNum", CAManager_cajsi_getEmailNum),
    CA_INT("remainEmailNum", CAManager_cajsi_getRemainEmailNum),
    CA_INT("rating", CAManager_cajsi_getRating),
    CA_TEXT("EMMPIDs", CAManager_cajsi_getEMMPIDs),
    CA_TEXT("serviceInformation", CAManager_cajsi_getServiceInformation),
    CA_TEXT("EMMMonitor", CAManager_cajsi_getEmmMonitorInfo),
    CA_VALUE("ECMMonitors", ecmMonitorsProperty),
    CA_U16("audioECMPid", CAManager_cajsi_getaudioECMPid),
    CA_U16("videoECMPid", CAManager_cajsi_getvideoECMPid),
    CA_TEXT("CASystemId", CAManager_cajsi_getCASystemId),
    CA_INT("accountNumber", CAManager_cajsi_getCAAccountNumber),
    CA_TEXT("STBAttribute", CAManager_cajsi_getCAStbAttribute),
    CA_VALUE("descriptors", descriptorsProperty),
    CA_TEXT("CASystemVer", CAManager_cajsi_getCASystemVersion),
    CA_TEXT("BIN2IRDVersion", CAManager_cajsi_getBIN2IRDVersion),
    CA_TEXT("BIN2IRDSerial", CAManager_cajsi_getBIN2IRDSerial),
    CA_VALUE("card", cardProperty),
    CA_TEXT("copyRight", CAManager_cajsi_getCACopyright),
    CA_TEXT("build", CAManager_cajsi_getCABuild),
    {"keepAVLastFrame", keepAvLastFrameProperty, setKeepAvLastFrame, kJSPropertyAttributeNone},
    CA_INT("antiRecord", antiRecord),
    CA_TEXT("serialNumber", CAManager_cajsi_getSerialNumber),
    CA_TEXT("STBLabel", CAManager_cajsi_getCASTBLabel),
    CA_TEXT("chipID", CAManager_cajsi_getCAChipID),
    CA_TEXT("hardwareID", CAManager_cajsi_getCAHardwareID),
    CA_TEXT("modeID", modeId),
    CA_TEXT("manufacturerID", CAManager_cajsi_getCAManufacturerID),
    CA_TEXT("downloadStatus", CAManager_cajsi_getCADownloadStatus),
    CA_TEXT("loaderVersion", CAManager_cajsi_getCALoaderVersion),
    CA_TEXT("STBNumber", CAManager_cajsi_getCASTBNumber),
    CA_TEXT("keyVersion", CAManager_cajsi_getCAKeyVersion),
    CA_TEXT("keySysID", CAManager_cajsi_getCAKeySysID),
    CA_TEXT("variant", CAManager_cajsi_getCAVariant),
    CA_TEXT("signatureVersion", CAManager_cajsi_getCASignatureVersion),
    CA_VALUE("userDefineData", userDefineDataProperty),
    CA_TEXT("entitlementInfo", CAManager_cajsi_getEntitlementInfo),
    CA_VALUE("getAllCAType", allCaTypeProperty),
    CA_TEXT("getCAType", CAManager_cajsi_getCAType),
    CA_INT("newEmailNum", CAManager_cajsi_getNewEmailNum),
    CA_VALUE("urgencyBroadcastPlay", resultProperty<CAManager_cajsi_urgencybroadcastplay>),
    CA_TEXT("getUserProperty", CAManager_cajsi_getUserProperty),
    CA_TEXT("ECMPIDs", CAManager_cajsi_getECMPIDs),
    CA_INT("timeGBAMS", CAManager_cajsi_getTimeGBAMS),
    CA_INT("appGBAMS", CAManager_cajsi_getAppGBAMS),
    CA_INT("extGMAMS", CAManager_cajsi_getExtGMAMS),
    CA_INT("progState", CAManager_cajsi_getProgState),
    CA_INT("decryptState", CAManager_cajsi_getDecryptState),
    CA_INT("commErrors", CAManager_cajsi_getCommErrors),
    CA_TEXT("CATime", CAManager_cajsi_getCATime),
    CA_TEXT("eutUpdate", CAManager_cajsi_getEutUpdate),
    CA_TEXT("decryptFail", CAManager_cajsi_getDecryptFail),
    CA_TEXT("lateKey", CAManager_cajsi_getLateKey),
    CA_TEXT("expiredTime", CAManager_cajsi_getExpiredTime),
    CA_INT("authorizeStatus", CAManager_cajsi_getAuthorizeStatus),
    CA_TEXT("previewRemainTime", CAManager_cajsi_getPreviewremainTime),
    CA_TEXT("previewProductName", CAManager_cajsi_getProductName),
    CA_INT("previewTotalPackageNumber", CAManager_cajsi_getpreviewTotalSfpNumber),
    CA_INT("previewTotalRemainTime", CAManager_cajsi_getpreviewTotaltimeUnused),
    CA_INT("previewTotalTime", CAManager_cajsi_getpreviewTotalTimeAllowed),
    CA_TEXT("secureType", CAManager_cajsi_getCAsecureType),
    CA_TEXT("TMSData", CAManager_cajsi_getTMSData),
    CA_TEXT("nationality", CAManager_cajsi_getCANationality),
    CA_INT("EMMCount", CAManager_cajsi_getEMMCount),
    CA_INT("ECMCount", CAManager_cajsi_getECMCount),
    CA_TEXT("AuxiliaryBuild", CAManager_cajsi_getCAAuxiliaryBuild),
    CA_TEXT("lockId", CAManager_cajsi_getCALockID),
    CA_TEXT("clientId", CAManager_cajsi_getCAClientID),
    CA_TEXT("hardwareVersion", CAManager_cajsi_getCAHardwareVersion),
    CA_TEXT("firmwareVersion", CAManager_cajsi_getCAFirmwareVersion),
    CA_TEXT("downloadId", CAManager_cajsi_getCADownloadID),
    CA_INT("isDefaultingSubscriber", CAManager_cajsi_getBillStatus),
    CA_TEXT("project", infoProp<3>),
    CA_TEXT("NuID", infoProp<4>),
    {nullptr, nullptr, nullptr, 0},
};

#undef CA_TEXT
#undef CA_INT
#undef CA_U16
#undef CA_VALUE

static_assert(sizeof kValues / sizeof kValues[0] == 81, "80 properties and the end mark");

}  // namespace

const JSStaticValue *caValues() { return kValues; }

}  // namespace cajsi
