// The card object ("card"): the page's live view of the smart card. Every member reads the CA
// layer when it is read; the object holds no record.
#include <cstdio>

#include "ca_cajsi.h"
#include "cajsi_objects.h"

namespace cajsi {

namespace {

RecordClass g_card{"card", 0};

int workStart(char *value) {
  char end[CA_CARD_TIME_SIZE] = {};
  return CAManager_cajsi_getCardWorkTime(value, end);
}
int workEnd(char *value) {
  char start[CA_CARD_TIME_SIZE] = {};
  return CAManager_cajsi_getCardWorkTime(start, value);
}
int getPairedText(char *value) {
  int32_t paired = 0;
  const int result = CAManager_cajsi_getCardGetPaired(&paired);
  std::snprintf(value, kTextBuffer, "%d", static_cast<int>(paired));
  return result;
}
template <int (*Read)(int32_t *)>
int numberText(char *value) {
  int32_t number = 0;
  const int result = Read(&number);
  std::snprintf(value, kTextBuffer, "%d", static_cast<int>(number));
  return result;
}

JSValueRef cardStatus(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef *exception) {
  CAJSI_LOG(7, "[MODCA][DEFINE_GET_PROPERTY_FUNC]\n");
  return numberProperty<int32_t, CAManager_cajsi_getCardStatus>(ctx, object, name, exception);
}

JSValueRef undefinedMember(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return jscore_value_make_undefined(ctx); }

// The area code text as an array of the 64-byte entries the accessor reports.
JSValueRef areaCodes(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  char buffer[256] = {};
  const int count = CAManager_cajsi_getCardAreaCodes(buffer);
  return textListValue(ctx, buffer, count, 4, 64);
}

#define CARD_TEXT(name, fn) {name, textProperty<fn>, nullptr, kJSPropertyAttributeReadOnly}
#define CARD_INT(name, fn) {name, numberProperty<int32_t, fn>, nullptr, kJSPropertyAttributeReadOnly}

const JSStaticValue kCardValues[] = {
    CARD_TEXT("name", CAManager_cajsi_getCardName),
    CARD_TEXT("provider", CAManager_cajsi_getCardProvider),
    CARD_TEXT("type", CAManager_cajsi_getCardType),
    CARD_TEXT("cardId", CAManager_cajsi_getCardId),
    CARD_TEXT("resourceId", CAManager_cajsi_getCardResId),
    {"cardStatus", cardStatus, nullptr, kJSPropertyAttributeReadOnly},
    CARD_TEXT("serialNumber", CAManager_cajsi_getCardSerialNumber),
    CARD_TEXT("IOType", CAManager_cajsi_getCardIOType),
    CARD_INT("isValid", CAManager_cajsi_getCardIsValid),
    CARD_INT("isPaired", CAManager_cajsi_getCardIsPaired),
    CARD_INT("isPinLocked", CAManager_cajsi_getCardIsPinLocked),
    CARD_INT("isPinPass", CAManager_cajsi_getCardIsPinPass),
    CARD_TEXT("expiringDate", CAManager_cajsi_getCardExpiringDate),
    CARD_TEXT("startTime", workStart),
    CARD_TEXT("endTime", workEnd),
    CARD_TEXT("version", CAManager_cajsi_getCardVersion),
    CARD_TEXT("status", CAManager_cajsi_getCardState),
    CARD_TEXT("nationality", CAManager_cajsi_getCardNationality),
    CARD_TEXT("getPaired", getPairedText),
    CARD_TEXT("issueDate", CAManager_cajsi_getCardIssueDate),
    CARD_TEXT("keyVersion", CAManager_cajsi_getCardKeyVersion),
    {"pairedMode", undefinedMember, nullptr, kJSPropertyAttributeReadOnly},
    CARD_TEXT("networkId", CAManager_gmjs_getCardNetworkId),
    {"areaCodes", areaCodes, nullptr, kJSPropertyAttributeReadOnly},
    {"STBIds", undefinedMember, nullptr, kJSPropertyAttributeReadOnly},
    CARD_TEXT("OSVersion", CAManager_cajsi_getCardOSVersion),
    CARD_TEXT("productCode", CAManager_cajsi_getCardProductCode),
    CARD_TEXT("areaStatus", numberText<CAManager_cajsi_getCardAreaStatus>),
    CARD_TEXT("areaTime", numberText<CAManager_cajsi_getCardAreaTime>),
    CARD_TEXT("motherInfo", CAManager_cajsi_getCardMotherInfo),
    {"isWorkHourLimit", resultProperty<CAManager_cajsi_isWorkHourLimit>, nullptr, kJSPropertyAttributeReadOnly},
    CARD_TEXT("build", CAManager_cajsi_getCardBuild),
    CARD_TEXT("variant", CAManager_cajsi_getCardVariant),
    CARD_TEXT("patchLevel", CAManager_cajsi_getCardPatchLevel),
    CARD_TEXT("ownerId", CAManager_cajsi_getCardOwnerId),
    CARD_INT("groupLable", CAManager_cajsi_getCardGroupLable),
    CARD_INT("entitleStatus", CAManager_cajsi_getCardEntitleStatus),
    CARD_TEXT("CWStatus", CAManager_cajsi_getCardCWStatus),
    CARD_INT("flag", CAManager_cajsi_getCardflag),
    CARD_TEXT("zipcode", CAManager_cajsi_getCardzipcode),
    CARD_TEXT("motherCardId", CAManager_cajsi_getCardMotherCardID),
    CARD_INT("canFeed", CAManager_cajsi_getCardCanFeed),
    CARD_INT("bitmap", CAManager_cajsi_getCardBitMap),
    CARD_TEXT("upgradeCardId", CAManager_cajsi_getCardUpgradeCardId),
    CARD_INT("upgradeStatus", CAManager_cajsi_getCardUpgradeStatus),
    CARD_TEXT("upgradeTime", CAManager_cajsi_getCardUpgradeTime),
    CARD_INT("pinNumAttemptsLeft", CAManager_cajsi_pinNumAttemptsLeft),
    {"isCurrCACard", numberProperty<int32_t, CAManager_cajsi_getCardIsCurrCAcard, -1>, nullptr, kJSPropertyAttributeReadOnly},
    CARD_TEXT("systemId", CAManager_cajsi_getCardSystemId),
    {nullptr, nullptr, nullptr, 0},
};

#undef CARD_TEXT
#undef CARD_INT

constexpr int kPinBuffer = 16;

// The PIN of a call with exactly `expected` arguments, else none.
const char *pinArgument(JSContextRef ctx, size_t argc, const JSValueRef argv[], size_t expected, size_t index,
                        char *buffer, int size) {
  if (argc != expected) return nullptr;
  textArgument(ctx, argv[index], buffer, size);
  return buffer;
}

JSValueRef fixedMinusOne(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return numberValue(ctx, -1);
}
JSValueRef setPaired(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef *) {
  char pin[kPinBuffer];
  return numberValue(ctx, CAManager_cajsi_setCardPairedStr(pinArgument(ctx, argc, argv, 1, 0, pin, sizeof pin)));
}
JSValueRef verifyPin(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef *) {
  char pin[kPinBuffer];
  return numberValue(ctx, CAManager_cajsi_verifyCardPinStr(pinArgument(ctx, argc, argv, 1, 0, pin, sizeof pin)));
}
JSValueRef changePin(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef *) {
  char oldPin[kPinBuffer];
  char newPin[kPinBuffer];
  const char *a = pinArgument(ctx, argc, argv, 2, 0, oldPin, sizeof oldPin);
  const char *b = pinArgument(ctx, argc, argv, 2, 1, newPin, sizeof newPin);
  return numberValue(ctx, CAManager_cajsi_changeCardPinStr(a, b));
}
JSValueRef getResetPin(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  char pin[kPinBuffer] = {};
  return numberValue(ctx, CAManager_cajsi_getCardGetResetPin(pin, sizeof pin));
}
JSValueRef setWorkTime(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef *) {
  char pin[kPinBuffer];
  char start[32];
  char end[32];
  const char *p = pinArgument(ctx, argc, argv, 3, 0, pin, sizeof pin);
  const char *s = pinArgument(ctx, argc, argv, 3, 1, start, sizeof start);
  const char *e = pinArgument(ctx, argc, argv, 3, 2, end, sizeof end);
  return numberValue(ctx, CAManager_cajsi_setCardWorkTimeStr(p, s, e));
}
int32_t operatorArgument(JSContextRef ctx, size_t argc, const JSValueRef argv[]) {
  return argc == 1 ? intArgument(ctx, argv[0]) : -1;
}
template <int (*Call)(int)>
JSValueRef operatorMethod(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef *) {
  return numberValue(ctx, Call(operatorArgument(ctx, argc, argv)));
}
JSValueRef lastFeedTime(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef *) {
  char time[32] = {};
  CAManager_cajsi_getCardLastFeedTime(operatorArgument(ctx, argc, argv), time);
  return utf8Value(ctx, time, sizeof time);
}
JSValueRef watchProgram(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef *) {
  char text[64];
  return numberValue(ctx, CAManager_cajsi_getCardWatchProgram(const_cast<char *>(pinArgument(ctx, argc, argv, 1, 0, text, sizeof text))));
}
JSValueRef exitProgram(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return numberValue(ctx, CAManager_cajsi_getCardExitProgram());
}

const JSStaticFunction kCardFunctions[] = {
    {"logon", fixedMinusOne, kJSPropertyAttributeReadOnly},
    {"getATR", fixedMinusOne, kJSPropertyAttributeReadOnly},
    {"setPaired", setPaired, kJSPropertyAttributeReadOnly},
    {"verifyPin", verifyPin, kJSPropertyAttributeReadOnly},
    {"changePin", changePin, kJSPropertyAttributeReadOnly},
    {"getResetPin", getResetPin, kJSPropertyAttributeReadOnly},
    {"setWorkTime", setWorkTime, kJSPropertyAttributeReadOnly},
    {"getChildStatus", operatorMethod<CAManager_cajsi_getCardChildStatus>, kJSPropertyAttributeReadOnly},
    {"lastFeedTime", lastFeedTime, kJSPropertyAttributeReadOnly},
    {"feedCycle", operatorMethod<CAManager_cajsi_getCardFeedCycle>, kJSPropertyAttributeReadOnly},
    {"getFeedData", operatorMethod<CAManager_cajsi_getCardFeedData>, kJSPropertyAttributeReadOnly},
    {"setFeedData", operatorMethod<CAManager_cajsi_setCardFeedData>, kJSPropertyAttributeReadOnly},
    {"watchProgram", watchProgram, kJSPropertyAttributeReadOnly},
    {"exitProgram", exitProgram, kJSPropertyAttributeReadOnly},
    {nullptr, nullptr, 0},
};

}  // namespace

}  // namespace cajsi

extern "C" JSObjectRef gmjs_ca_card_new(JSContextRef ctx, const void *) {
  if (!cajsi::g_card.handle) {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "card";
    definition.staticValues = cajsi::kCardValues;
    definition.staticFunctions = cajsi::kCardFunctions;
    cajsi::g_card.handle = jscore_class_create(&definition);
    if (!cajsi::g_card.handle) return nullptr;
  }
  return jscore_object_make(ctx, cajsi::g_card.handle, nullptr);
}

extern "C" void gmjs_ca_card_release(void) { cajsi::g_card.release(); }
