// The "CA" object's methods. The argument count selects which arguments are read; numbers are
// truncated to 32 bits and texts go to GBK into zeroed buffers of fixed sizes. No method throws.
#include <memory>
#include <vector>

#include "ca_cajsi.h"
#include "ca_records.h"
#include "cajsi_objects.h"

namespace cajsi {

namespace {

#define CA_METHOD(name) \
  JSValueRef name(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef *)

// The `index`-th argument as a number when the call has exactly `count`, else `fallback`.
int32_t numberAt(JSContextRef ctx, size_t argc, const JSValueRef argv[], size_t count, size_t index, int32_t fallback) {
  return argc == count ? intArgument(ctx, argv[index]) : fallback;
}

bool isString(JSContextRef ctx, JSValueRef value) { return jscore_value_is_string(ctx, value); }

// A text argument, or null (no text) for an empty one.
const char *textOrNone(JSContextRef ctx, JSValueRef value, char *buffer, int size) {
  return textArgument(ctx, value, buffer, size) > 0 ? buffer : nullptr;
}

// One page array of sub-objects, one per record, in record order.
template <typename Record, typename Make>
JSValueRef listValue(JSContextRef ctx, const Record *records, int32_t count, int32_t capacity, Make make) {
  if (count < 0) count = 0;
  if (count > capacity) count = capacity;
  std::vector<JSValueRef> objects;
  objects.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    JSObjectRef object = make(ctx, &records[i]);
    if (object) objects.push_back(object);
  }
  return arrayValue(ctx, objects.data(), objects.size());
}

CA_METHOD(getRating) {
  (void)argc, (void)argv;
  int32_t rating = 0;
  CAManager_cajsi_getRating(&rating);
  return numberValue(ctx, rating);
}

CA_METHOD(setRating) {
  char pin[16] = {};
  int32_t rating = -1;
  if (argc == 2 || argc == 3) {
    textArgument(ctx, argv[0], pin, sizeof pin);
    rating = intArgument(ctx, argv[1]);
    if (argc == 3) intArgument(ctx, argv[2]);
  }
  return numberValue(ctx, CAManager_cajsi_setCARating(pin, static_cast<int>(strnlen(pin, sizeof pin)),
                                                      static_cast<uint8_t>(rating)));
}

constexpr int32_t kOperators = 4;
CA_METHOD(getOperators) {
  char name[16] = {};
  const char *filter = argc == 1 ? textOrNone(ctx, argv[0], name, sizeof name) : nullptr;
  auto records = std::make_unique<CAOperatorInfo[]>(kOperators);
  int32_t count = 0;
  CAManager_cajsi_getOperatorInfo(records.get(), &count, filter, filter ? static_cast<int>(strnlen(name, sizeof name)) : 0);
  return listValue(ctx, records.get(), count, kOperators, gmjs_ca_operator_new);
}

// The operator id and second number of the programme lists: both with two arguments, the id
// alone with one, -1 otherwise.
void operatorAndSecond(JSContextRef ctx, size_t argc, const JSValueRef argv[], int32_t &operatorId, int32_t &second) {
  operatorId = argc == 1 || argc == 2 ? intArgument(ctx, argv[0]) : -1;
  second = argc == 2 ? intArgument(ctx, argv[1]) : -1;
}

constexpr int32_t kPrograms = 300;
CA_METHOD(getEntitles) {
  int32_t operatorId = -1, second = -1;
  operatorAndSecond(ctx, argc, argv, operatorId, second);
  auto records = std::make_unique<CAIppvProgram[]>(kPrograms);
  int32_t count = 0;
  CAManager_cajsi_getEntitleInfo(records.get(), &count, operatorId, second);
  return listValue(ctx, records.get(), count, kPrograms, gmjs_ca_ippvprograms_new);
}

// The IPPV lists by mode: 0 all, 1 not ordered, 2 ordered, 3 viewed.
template <int Mode>
CA_METHOD(ippvList) {
  int32_t operatorId = -1, second = -1;
  operatorAndSecond(ctx, argc, argv, operatorId, second);
  auto records = std::make_unique<CAIppvProgram[]>(kPrograms);
  int32_t count = 0;
  CAManager_cajsi_getIPPVProgramList(records.get(), &count, operatorId, Mode, second);
  return listValue(ctx, records.get(), count, kPrograms, gmjs_ca_ippvprograms_new);
}

// One programme object, also when the call failed (its values are then empty).
CA_METHOD(getCurrentIPPVProgram) {
  (void)argc, (void)argv;
  auto record = std::make_unique<CAIppvProgram>();
  CAManager_cajsi_getCurrentIPPVProgramInfo(record.get());
  return gmjs_ca_ippvprograms_new(ctx, record.get());
}

// One string argument names the programmes; with three the first is ignored.
CA_METHOD(getPrograms) {
  char name[32] = {};
  const char *type = nullptr;
  int32_t second = -1, third = -1;
  if (argc == 1 && isString(ctx, argv[0])) type = textOrNone(ctx, argv[0], name, sizeof name);
  if (argc == 2 || argc == 3) second = intArgument(ctx, argv[1]);
  if (argc == 3) third = intArgument(ctx, argv[2]);
  auto records = std::make_unique<CAIppvProgram[]>(kPrograms);
  int32_t count = 0;
  CAManager_cajsi_getPrograms(records.get(), &count, type, second, third);
  return listValue(ctx, records.get(), count, kPrograms, gmjs_ca_ippvprograms_new);
}

constexpr int32_t kWallets = 20;
CA_METHOD(getWallets) {
  auto records = std::make_unique<CAWalletInfo[]>(kWallets);
  int32_t count = 0;
  CAManager_cajsi_getWalletInfo(records.get(), &count, numberAt(ctx, argc, argv, 1, 0, -1));
  return listValue(ctx, records.get(), count, kWallets, gmjs_ca_wallets_new);
}

CA_METHOD(playingChannels) {
  (void)argc, (void)argv;
  auto records = std::make_unique<CAPlayChannel[]>(CA_MAX_PLAY_CHANNELS);
  int32_t count = 0;
  CAManager_cajsi_getPlayChannel(records.get(), &count);
  return listValue(ctx, records.get(), count, CA_MAX_PLAY_CHANNELS, gmjs_ca_plych_new);
}

CA_METHOD(getDisentitle) {
  CADisentitleCheck records[CAGMJS_DISENTITLE_LEN] = {};
  int32_t count = 0;
  CAManager_cajsi_getDisentitleinfo(records, &count, numberAt(ctx, argc, argv, 1, 0, -1));
  return listValue(ctx, records, count, CAGMJS_DISENTITLE_LEN, gmjs_ca_disentitle_new);
}

// Room for as many identity records as the accessor's list holds (it stays empty here).
constexpr int32_t kIdentities = 16;
CA_METHOD(idInfo) {
  (void)argc, (void)argv;
  auto records = std::make_unique<CAIdInfo[]>(kIdentities);
  int32_t count = 0;
  static_assert(sizeof(CAIdInfo) == 100, "the accessor's records are 100 bytes");
  CAManager_cajsi_getIDInfo(reinterpret_cast<char (*)[100]>(records.get()), &count);
  return listValue(ctx, records.get(), count, kIdentities, gmjs_ca_idinfo_new);
}

constexpr int32_t kMails = 100;
CA_METHOD(getEmails) {
  char order[32] = {};
  const char *named = argc == 1 && isString(ctx, argv[0]) ? textOrNone(ctx, argv[0], order, sizeof order) : nullptr;
  auto records = std::make_unique<CAMailInfo[]>(kMails);
  int32_t count = 0;
  CAManager_cajsi_getEmailInfo(records.get(), &count, named);
  return listValue(ctx, records.get(), count, kMails, gmjs_ca_emails_new);
}

CA_METHOD(delEmail) {
  if (argc != 1) return numberValue(ctx, -1);
  CAManager_cajsi_delEmail(static_cast<uint32_t>(intArgument(ctx, argv[0])));
  return numberValue(ctx, 1);
}

CA_METHOD(delAllEmails) {
  (void)argc, (void)argv;
  CAManager_cajsi_delAllEmails();
  return numberValue(ctx, 1);
}

CA_METHOD(setEmailStatus) {
  if (argc != 1) return numberValue(ctx, -1);
  CAManager_cajsi_setEmailStatus(intArgument(ctx, argv[0]));
  return numberValue(ctx, 1);
}

CA_METHOD(delIPPVProgram) {
  // The CA layer keeps no programme a page could delete: its answer needs none of the numbers.
  (void)argc, (void)argv;
  return numberValue(ctx, CAManager_cajsi_delIPPVProgram());
}

CA_METHOD(setAreaLockFreq) { return numberValue(ctx, CAManager_cajsi_setCAAreaLockFreq(numberAt(ctx, argc, argv, 1, 0, -1))); }

CA_METHOD(getAreaLockFreq) {
  (void)argc, (void)argv;
  int32_t frequency = 0;
  CAManager_cajsi_getCAAreaLockFreq(&frequency);
  return numberValue(ctx, frequency);
}

CA_METHOD(delDisentitle) {
  int32_t operatorId = -1;
  int32_t recordId = -1;
  if (argc == 1 || argc == 2) operatorId = intArgument(ctx, argv[0]);
  if (argc == 2) recordId = intArgument(ctx, argv[1]);
  return numberValue(ctx, CAManager_cajsi_delDisentitleinfo(static_cast<uint16_t>(operatorId), recordId));
}

CA_METHOD(delAllDisentitle) {
  if (argc != 1) return numberValue(ctx, 0);
  return numberValue(ctx, CAManager_cajsi_delAllDisentitleinfo(static_cast<uint16_t>(intArgument(ctx, argv[0]))));
}

CA_METHOD(getACList) {
  char texts[16][64] = {};
  int32_t count = 0;
  CAManager_cajsi_getCAACList(numberAt(ctx, argc, argv, 1, 0, -1), texts, &count);
  return textListValue(ctx, texts[0], count, 16, sizeof texts[0]);
}

CA_METHOD(activate) {
  char serial[128] = {};
  const char *text = argc == 1 && isString(ctx, argv[0]) ? textOrNone(ctx, argv[0], serial, sizeof serial) : nullptr;
  CAManager_cajsi_Activate(text, text ? static_cast<int>(strnlen(serial, sizeof serial)) : 0);
  return utf8Value(ctx, "", 1);
}

CA_METHOD(delPrograms) {
  (void)argc, (void)argv;
  return numberValue(ctx, CAManager_cajsi_delPrograms());
}

CA_METHOD(setLanguageID) { return numberValue(ctx, CAManager_cajsi_setLanguageID(numberAt(ctx, argc, argv, 1, 0, 0))); }

CA_METHOD(isValid) {
  (void)argc, (void)argv;
  int32_t flag = 0;
  return numberValue(ctx, CAManager_cajsi_isValid(&flag));
}

CA_METHOD(getSpecialInfo) {
  if (argc != 1) return numberValue(ctx, -1);
  return numberValue(ctx, CAManager_cajsi_getSpecialInfo(intArgument(ctx, argv[0])));
}

CA_METHOD(stopScrolling) {
  (void)argc, (void)argv;
  return numberValue(ctx, CAManager_cajsi_stopScrolling());
}

CA_METHOD(setCAType) {
  char level[32] = {};
  char name[32] = {};
  const char *l = nullptr;
  const char *n = nullptr;
  if (argc == 2) {
    if (isString(ctx, argv[0])) l = textOrNone(ctx, argv[0], level, sizeof level);
    if (isString(ctx, argv[1])) n = textOrNone(ctx, argv[1], name, sizeof name);
  }
  return numberValue(ctx, CAManager_cajsi_setCAType(l, n));
}

CA_METHOD(openPackage) {
  int package = numberAt(ctx, argc, argv, 1, 0, 0);
  return numberValue(ctx, CAManager_cajsi_openPackage(&package));
}

CA_METHOD(getUrgencyInfo) {
  char buffer[128] = {};
  CAManager_cajsi_getUrgencyInfo(numberAt(ctx, argc, argv, 1, 0, 0), buffer);
  return utf8Value(ctx, "", 1);
}

CA_METHOD(getDVL) {
  (void)argc, (void)argv;
  int32_t count = 0;
  CAManager_cajsi_getDVLInfo(nullptr, &count);
  return arrayValue(ctx, nullptr, 0);
}

CA_METHOD(consume) { return numberValue(ctx, CAManager_cajsi_consume(numberAt(ctx, argc, argv, 1, 0, 0))); }

CA_METHOD(JSChannelWrite) {
  if (argc != 2) return numberValue(ctx, -1);
  char name[256] = {};
  char value[256] = {};
  if (isString(ctx, argv[0])) textArgument(ctx, argv[0], name, sizeof name);
  if (isString(ctx, argv[1])) textArgument(ctx, argv[1], value, sizeof value);
  return numberValue(ctx, CAManager_cajsi_JSChannelWrite(name, value));
}

CA_METHOD(JSChannelRead) {
  char name[256] = {};
  char value[256] = {};
  if (argc == 1 && isString(ctx, argv[0])) textArgument(ctx, argv[0], name, sizeof name);
  CAManager_cajsi_JSChannelRead(name, value);
  return utf8Value(ctx, value, sizeof value);
}

CA_METHOD(showOsdFinish) {
  (void)argc, (void)argv;
  CAManager_cajsi_showOsdFinish();
  return numberValue(ctx, 0);
}

#undef CA_METHOD

const JSStaticFunction kFunctions[] = {
    {"getRating", getRating, kJSPropertyAttributeNone},
    {"setRating", setRating, kJSPropertyAttributeNone},
    {"getOperators", getOperators, kJSPropertyAttributeNone},
    {"getEntitles", getEntitles, kJSPropertyAttributeNone},
    {"getViewedIPPVPrograms", ippvList<3>, kJSPropertyAttributeNone},
    {"getAllIPPVPrograms", ippvList<0>, kJSPropertyAttributeNone},
    {"getOrderedIPPVPrograms", ippvList<2>, kJSPropertyAttributeNone},
    {"getNotOrderedIPPVPrograms", ippvList<1>, kJSPropertyAttributeNone},
    {"getCurrentIPPVProgram", getCurrentIPPVProgram, kJSPropertyAttributeNone},
    {"getWallets", getWallets, kJSPropertyAttributeNone},
    {"getEmails", getEmails, kJSPropertyAttributeNone},
    {"delEmail", delEmail, kJSPropertyAttributeNone},
    {"delAllEmails", delAllEmails, kJSPropertyAttributeNone},
    {"setEmailStatus", setEmailStatus, kJSPropertyAttributeNone},
    {"delIPPVProgram", delIPPVProgram, kJSPropertyAttributeNone},
    {"playingChannels", playingChannels, kJSPropertyAttributeNone},
    {"setAreaLockFreq", setAreaLockFreq, kJSPropertyAttributeNone},
    {"getAreaLockFreq", getAreaLockFreq, kJSPropertyAttributeNone},
    {"getDisentitle", getDisentitle, kJSPropertyAttributeNone},
    {"delDisentitle", delDisentitle, kJSPropertyAttributeNone},
    {"delAllDisentitle", delAllDisentitle, kJSPropertyAttributeNone},
    {"idInfo", idInfo, kJSPropertyAttributeNone},
    {"getACList", getACList, kJSPropertyAttributeNone},
    {"activate", activate, kJSPropertyAttributeNone},
    {"getPrograms", getPrograms, kJSPropertyAttributeNone},
    {"delPrograms", delPrograms, kJSPropertyAttributeNone},
    {"setLanguageID", setLanguageID, kJSPropertyAttributeNone},
    {"isValid", isValid, kJSPropertyAttributeNone},
    {"getSpecialInfo", getSpecialInfo, kJSPropertyAttributeNone},
    {"stopScrolling", stopScrolling, kJSPropertyAttributeNone},
    {"setCAType", setCAType, kJSPropertyAttributeNone},
    {"openPackage", openPackage, kJSPropertyAttributeNone},
    {"getUrgencyInfo", getUrgencyInfo, kJSPropertyAttributeNone},
    {"getDVL", getDVL, kJSPropertyAttributeNone},
    {"consume", consume, kJSPropertyAttributeNone},
    {"JSChannelWrite", JSChannelWrite, kJSPropertyAttributeNone},
    {"JSChannelRead", JSChannelRead, kJSPropertyAttributeNone},
    {"showOsdFinish", showOsdFinish, kJSPropertyAttributeNone},
    {nullptr, nullptr, 0},
};

}  // namespace

const JSStaticFunction *caFunctions() { return kFunctions; }

}  // namespace cajsi
