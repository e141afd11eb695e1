// The card-reader classes: "smartCard" (slot 3) over the CA module's card getter and card
// operations, "ICCard" (slot 7) whose data operations the platform carries out, and "jftPOS"
// (slot 17), a payment terminal driven through named platform properties.
#include "tavrix3js.h"
#include "tavrix3js_internal.h"

#include "sdk_module.h"
#include "storage_manager.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

using namespace tavrix3js;

// ---- The "ca" table, found by name at every call ----

constexpr int kSlotCardProperty = 2;
constexpr int kSlotSetPaired = 15;
constexpr int kSlotVerifyPin = 16;
constexpr int kSlotChangePin = 17;
constexpr int kSlotSetWorkTime = 18;
constexpr int kSlotSetWorkTimeRetry = 19;

using CardProperty = int (*)(uintptr_t, uintptr_t, uintptr_t);
using OneText = int (*)(const char *);
using TwoTexts = int (*)(const char *, const char *);
using ThreeTexts = int (*)(const char *, const char *, const char *);

template <typename F>
F caSlot(int slot) {
  auto *const *table = static_cast<void *const *>(sdk_getModuleOps("ca"));
  return table ? reinterpret_cast<F>(table[slot]) : nullptr;
}

constexpr size_t kCardTextSize = 80;
constexpr size_t kAreaEntry = 32;
constexpr size_t kAreaEntries = 80;
constexpr const char *kPairingSetting = "smartcard";
// "Porting" and "no interface" (GBK) and "isValid": the fixed answer of a member the card
// reader does not serve.
constexpr const char *kIsValidText = "Porting\xCE\xDE\xBD\xD3\xBF\xDA isValid";

void setNull(JSBridgeValue *result) { jsbridge_value_clear(result); }

enum class Kind { Text, TextOrEmpty, Number, AreaCodes };
struct CardKey {
  int member;
  int key;
  Kind kind;
};
constexpr CardKey kCardKeys[] = {
    {2, 2, Kind::TextOrEmpty}, {3, 3, Kind::Text},   {4, 4, Kind::Number},  {5, 5, Kind::TextOrEmpty},
    {6, 5, Kind::TextOrEmpty}, {9, 8, Kind::Number}, {10, 9, Kind::Number}, {11, 10, Kind::Number},
    {12, 11, Kind::Text},      {14, 12, Kind::Text}, {15, 13, Kind::Text},  {16, 14, Kind::Text},
    {17, 15, Kind::Text},      {18, 16, Kind::Text}, {19, 17, Kind::Text},  {20, 18, Kind::Text},
    {21, 19, Kind::Text},      {23, 20, Kind::Text}, {24, 21, Kind::AreaCodes}, {25, 22, Kind::Text}};

const CardKey *cardKey(int member) {
  for (const CardKey &k : kCardKeys)
    if (k.member == member) return &k;
  return nullptr;
}

// One keyed read of the card; false when the member has no value (null).
void readCard(const CardKey &k, JSBridgeValue *result) {
  setNull(result);
  const auto get = caSlot<CardProperty>(kSlotCardProperty);
  if (!get) return;
  switch (k.kind) {
    case Kind::Number: {
      int32_t number = 0;
      if (get(0, static_cast<uintptr_t>(k.key), reinterpret_cast<uintptr_t>(&number)) == 0) setNumber(result, number);
      return;
    }
    case Kind::AreaCodes: {
      std::vector<char> buffer(kAreaEntry * kAreaEntries, '\0');
      if (get(0, static_cast<uintptr_t>(k.key), reinterpret_cast<uintptr_t>(buffer.data())) != 0) return;
      jsbridge_value_init_array(nullptr, 0, result);
      for (size_t i = 0; i < kAreaEntries && buffer[i * kAreaEntry] != '\0'; ++i) {
        JSBridgeValue entry{};
        jsbridge_value_set_string_n(nullptr, &buffer[i * kAreaEntry],
                                    static_cast<int>(strnlen(&buffer[i * kAreaEntry], kAreaEntry)), &entry);
        jsbridge_value_array_set_item(nullptr, result, static_cast<int>(i), &entry);
        jsbridge_value_clear(&entry);
      }
      return;
    }
    case Kind::Text:
    case Kind::TextOrEmpty: {
      std::array<char, kCardTextSize + 1> text{};
      const int status = get(0, static_cast<uintptr_t>(k.key), reinterpret_cast<uintptr_t>(text.data()));
      if (status == 0)
        setText(result, std::string(text.data(), strnlen(text.data(), kCardTextSize)));
      else if (status == -1 && k.kind == Kind::TextOrEmpty)
        setText(result, "");
      return;
    }
  }
}

int32_t pairingMode() {
  const char *text = nullptr;
  if (StorageManager_getValue2(kPairingSetting, &text) != 1 || !text) return 0;
  return static_cast<int8_t>(text[0]);
}

// A method argument as text: a number (or anything but a text) counts as empty.
std::string argumentText(const JSBridgeValue &value) { return isString(value) && value.text ? value.text : ""; }

int cardCall(int member, int argumentCount, const JSBridgeValue *arguments) {
  std::array<std::string, 3> a;
  for (int i = 0; i < argumentCount && i < 3; ++i) a[static_cast<size_t>(i)] = argumentText(arguments[i]);
  switch (member) {
    case 29: {
      const auto f = caSlot<OneText>(kSlotSetPaired);
      return f ? f(a[0].c_str()) : 255;
    }
    case 30:
    case 31: {
      const auto f = caSlot<OneText>(kSlotVerifyPin);
      return f ? f(a[0].c_str()) : 255;
    }
    case 32: {
      const auto f = caSlot<TwoTexts>(kSlotChangePin);
      return f ? f(a[0].c_str(), a[1].c_str()) : 255;
    }
    default: {
      const auto f = caSlot<ThreeTexts>(kSlotSetWorkTime);
      if (!f) return 255;
      int status = f(a[0].c_str(), a[1].c_str(), a[2].c_str());
      if (status == 255) {
        const auto retry = caSlot<ThreeTexts>(kSlotSetWorkTimeRetry);
        status = retry ? retry(a[0].c_str(), a[1].c_str(), a[2].c_str()) : 255;
      }
      return status;
    }
  }
}

struct CardMethod {
  int member;
  const char *name;
  int arguments;
};
constexpr CardMethod kCardMethods[] = {
    {29, "setPaired", 1}, {30, "verifyPin", 1}, {31, "vertifyPin", 1}, {32, "changePin", 2}, {33, "setWorkTime", 3}};

// ---- ICCard ----

struct CardData {
  int member;
  const char *name;
  int item;
  size_t size;
};
constexpr CardData kCardData[] = {{111, "encryptBackCardData", 84, 256},
                                  {112, "encryptBackCardPIN", 85, 16},
                                  {113, "decrypt", 86, 512},
                                  {114, "getATRInfo", 87, 32}};

// The platform takes its input from the zeroed buffer (cut to the size less one) and leaves
// its output there.
std::string platformData(int item, size_t size, const std::string &input) {
  std::vector<char> buffer(size + 1, '\0');
  std::memcpy(buffer.data(), input.data(), std::min(input.size(), size - 1));
  tavrix_porting_system_get_info(item, buffer.data(), static_cast<int>(size));
  return std::string(buffer.data(), strnlen(buffer.data(), size));
}

}  // namespace

extern "C" {

int jsclient_define_hardware_smartCard(JSBridgeValue *ctx, JSBridgeValue *out) {
  static JS3ClassDescriptor descriptor;
  return defineClass(ctx, "smartCard", descriptor,
                     {JSsmartCardObject_fGetProperty, JSsmartCardObject_fPutProperty, JSsmartCardObject_fInvokeMethod,
                      constructRecord<36>, markRecord},
                     out);
}

int JSsmartCardObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  switch (member) {
    case 1:
    case 7: return setText(result, ""), 1;
    case 8: return setText(result, kIsValidText), 1;
    case 22: return setNumber(result, pairingMode()), 1;
    default: break;
  }
  const CardKey *k = cardKey(member);
  if (!k) return 0;
  readCard(*k, result);
  return 1;
}

int JSsmartCardObject_fPutProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *value) {
  if (!target || !target->instance || member != 22 || !value) return 0;
  JSBridgeValue number{};
  jsbridge_value_to_int(nullptr, value, &number);
  const auto mode = static_cast<uint8_t>(number.number & 0xFF);
  jsbridge_value_clear(&number);
  // The record of a hardware object is its block's smart-card record; the mode is its first byte.
  *reinterpret_cast<uint8_t *>(target->instance == JSBRIDGE_DEFAULT_INSTANCE ? hardwareBlock().smartCard
                                                                             : reinterpret_cast<uint8_t *>(target->instance)) =
      mode;
  const char text[2] = {static_cast<char>(mode), '\0'};
  StorageManager_setValue2(kPairingSetting, STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>(text));
  return 1;
}

int JSsmartCardObject_fInvokeMethod(JSBridgeValue *, JS3CallTarget *target, int member, int argumentCount,
                                    JSBridgeValue *arguments, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  const CardMethod *method = nullptr;
  for (const CardMethod &m : kCardMethods)
    if (m.member == member) method = &m;
  if (!method) {
    T3JS_LOG(4, "[APP][JS_API]Unknown method for 'smartCard'\n");
    return 0;
  }
  setNull(result);
  if (argumentCount != method->arguments) return 1;
  // The PINs never reach the log: only the method and its result do.
  const int status = cardCall(member, argumentCount, arguments);
  T3JS_LOG(7, "[APP][JS_API]hardware.smartCard.%s ret=%d\n", method->name, status);
  if (status != 255) setNumber(result, status);
  return 1;
}

int jsclient_define_hardware_ICCard(JSBridgeValue *ctx, JSBridgeValue *out) {
  static JS3ClassDescriptor descriptor;
  return defineClass(ctx, "ICCard", descriptor,
                     {JSICCardObject_fGetProperty, JSICCardObject_fPutProperty, JSICCardObject_fInvokeMethod,
                      constructRecord<4>, markRecord},
                     out);
}

int JSICCardObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance || member != 110) return 0;
  setText(result, platformData(83, 64, ""));
  return 1;
}

int JSICCardObject_fPutProperty(JSBridgeValue *, JS3CallTarget *target, int, int, JSBridgeValue *) {
  return target && target->instance ? 1 : 0;
}

int JSICCardObject_fInvokeMethod(JSBridgeValue *, JS3CallTarget *target, int member, int argumentCount,
                                 JSBridgeValue *arguments, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  const CardData *data = nullptr;
  for (const CardData &d : kCardData)
    if (d.member == member) data = &d;
  if (!data) {
    T3JS_LOG(4, "[APP][JS_API]Unknown method for 'ICCard'\n");
    return 0;
  }
  if (member == 114) return setText(result, platformData(data->item, data->size, "")), 1;
  if (argumentCount != 1 || !arguments || !isString(arguments[0])) {
    T3JS_LOG(4, "[APP][JS_API][iccard]hardware.ICCard.%s input param error!!!\n", data->name);
    return setText(result, ""), 1;
  }
  const std::string input = argumentText(arguments[0]);
  if (input.empty()) {
    T3JS_LOG(4, "[APP][JS_API][iccard]hardware.ICCard.%s input param is NULL!!!\n", data->name);
    return setText(result, ""), 1;
  }
  setText(result, platformData(data->item, data->size, input));
  return 1;
}

int jsclient_define_hardware_jftPOS(JSBridgeValue *ctx, JSBridgeValue *out) {
  static JS3ClassDescriptor descriptor;
  return defineClass(ctx, "jftPOS", descriptor,
                     {nullptr, nullptr, JSjftPOSObject_fInvokeMethod, constructRecord<4>, markRecord}, out);
}

int jsclient_init_hardware_jftPOS(JSBridgeValue *ctx, void *record, JSBridgeValue *out) {
  return memberObject(ctx, "jftPOS", record, out);
}

int JSjftPOSObject_fInvokeMethod(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *,
                                 JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  T3JS_LOG(7, "[APP][JS_API][JFT]JSjftPOSObject_fInvokeMethod(index=%d)\n", member);
  switch (member) {
    case 71: return setNumber(result, tavrix_porting_property_set("jftPOS_STATUS", "OPEN", 4)), 1;
    case 72: return setNumber(result, tavrix_porting_property_set("jftPOS_STATUS", "CLOSE", 5)), 1;
    case 73: {
      std::array<char, 129> buffer{};
      tavrix_porting_property_get("jftPOS_INFO", buffer.data(), 128);
      return setText(result, buffer.data()), 1;
    }
    case 74: return setNumber(result, tavrix_porting_property_set("jftPOS_STATUS", "CLEAR", 5)), 1;
    default: return 0;
  }
}

}  // extern "C"
