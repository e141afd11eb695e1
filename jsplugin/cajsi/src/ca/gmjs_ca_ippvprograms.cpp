// The programme object ("IPPVPrograms"): a copy of one entitlement or IPPV programme record,
// and its price object ("IPPPrice"). Every member reads undefined without a record.
#include <memory>

#include "ca_cajsi.h"
#include "ca_records.h"
#include "cajsi_objects.h"

namespace cajsi {

namespace {

RecordClass g_program{"IPPVPrograms", sizeof(CAIppvProgram)};
RecordClass g_price{"IPPPrice", sizeof(CAIppvPrice)};

#define PG_TEXT(name, field)                                                                           \
  {name,                                                                                               \
   [](JSContextRef ctx, JSObjectRef o, JSStringRef, JSValueRef *) -> JSValueRef {                      \
     return g_program.member<CAIppvProgram>(ctx, o, [ctx](const CAIppvProgram &r) {                    \
       return utf8Value(ctx, r.field, sizeof r.field);                                                 \
     });                                                                                               \
   },                                                                                                  \
   nullptr, kJSPropertyAttributeNone}
#define PG_NUMBER(name, type, field)                                                                   \
  {name,                                                                                               \
   [](JSContextRef ctx, JSObjectRef o, JSStringRef, JSValueRef *) -> JSValueRef {                      \
     return g_program.member<CAIppvProgram>(ctx, o, [ctx](const CAIppvProgram &r) {                    \
       return numberValue(ctx, static_cast<double>(static_cast<type>(r.field)));                       \
     });                                                                                               \
   },                                                                                                  \
   nullptr, kJSPropertyAttributeNone}

JSValueRef expiredDate(JSContextRef ctx, JSObjectRef o, JSStringRef, JSValueRef *) {
  return g_program.member<CAIppvProgram>(ctx, o, [ctx](const CAIppvProgram &r) {
    CAJSI_LOG(7, "[DEFINE_GET_PROPERTY_FUNC]data:%.*s\n", static_cast<int>(sizeof r.expiredDate), r.expiredDate);
    return utf8Value(ctx, r.expiredDate, sizeof r.expiredDate);
  });
}

const JSStaticValue kProgramValues[] = {
    PG_NUMBER("operatorId", uint32_t, operatorId),
    PG_NUMBER("productId", uint32_t, productId),
    PG_NUMBER("walletId", uint8_t, walletId),
    PG_NUMBER("linkId", uint32_t, linkId),
    PG_NUMBER("bookFlag", int8_t, bookFlag),
    PG_NUMBER("type", uint8_t, type),
    {"expiredDate", expiredDate, nullptr, kJSPropertyAttributeNone},
    PG_TEXT("price", price),
    PG_TEXT("operatorInfo", operatorInfo),
    PG_TEXT("productName", productName),
    PG_TEXT("duration", duration),
    PG_TEXT("status", status),
    PG_TEXT("IPPType", IPPType),
    PG_TEXT("serviceName", serviceName),
    PG_TEXT("entitleTime", entitleTime),
    PG_TEXT("startTime", startTime),
    PG_TEXT("endTime", endTime),
    PG_NUMBER("token", uint32_t, token),
    PG_TEXT("otherInfo", otherInfo),
    PG_TEXT("buyTime", buyTime),
    PG_NUMBER("walletBalance", uint16_t, walletBalance),
    PG_TEXT("packetIDs", packetIDs),
    PG_TEXT("productInfo", productName),
    PG_NUMBER("payUnit", uint32_t, payUnit),
    PG_TEXT("caption", caption),
    PG_NUMBER("isVerifyPin", int8_t, isVerifyPin),
    PG_TEXT("getSecurityCode", securityCode),
    PG_NUMBER("totalWatchTimes", uint32_t, totalWatchTimes),
    PG_NUMBER("currWatchTime", uint32_t, currWatchTime),
    PG_TEXT("confirmCode", confirmCode),
    PG_NUMBER("flag", uint32_t, flag),
    PG_NUMBER("provider", uint32_t, provider),
    PG_NUMBER("period", int32_t, period),
    {nullptr, nullptr, nullptr, 0},
};

#undef PG_TEXT
#undef PG_NUMBER

#define PRICE_TEXT(name, field)                                                                                  \
  {name,                                                                                                         \
   [](JSContextRef ctx, JSObjectRef o, JSStringRef, JSValueRef *) -> JSValueRef {                                \
     return g_price.member<CAIppvPrice>(ctx, o, [ctx](const CAIppvPrice &r) { return utf8Value(ctx, r.field, sizeof r.field); }); \
   },                                                                                                            \
   nullptr, kJSPropertyAttributeNone}

const JSStaticValue kPriceValues[] = {
    {"id",
     [](JSContextRef ctx, JSObjectRef o, JSStringRef, JSValueRef *) -> JSValueRef {
       return g_price.member<CAIppvPrice>(ctx, o, [ctx](const CAIppvPrice &r) { return numberValue(ctx, r.id); });
     },
     nullptr, kJSPropertyAttributeNone},
    PRICE_TEXT("type", type),
    PRICE_TEXT("info", info),
    PRICE_TEXT("value", value),
    {nullptr, nullptr, nullptr, 0},
};

#undef PRICE_TEXT

JSValueRef prices(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  JSObjectRef object = g_price.make(ctx, kPriceValues, nullptr);
  return object ? object : jscore_value_make_undefined(ctx);
}
JSValueRef nothing(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return jscore_value_make_undefined(ctx);
}
// The CA layer lists no order prices: the accessor answers without records.
JSValueRef orderPrice(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  CAManager_cajsi_orderPrice(0, 0, 0);
  return arrayValue(ctx, nullptr, 0);
}

const JSStaticFunction kProgramFunctions[] = {
    {"prices", prices, kJSPropertyAttributeNone},
    {"order", nothing, kJSPropertyAttributeNone},
    {"exitOrder", nothing, kJSPropertyAttributeNone},
    {"countermand", nothing, kJSPropertyAttributeNone},
    {"orderPrice", orderPrice, kJSPropertyAttributeNone},
    {nullptr, nullptr, 0},
};

}  // namespace

}  // namespace cajsi

extern "C" JSObjectRef gmjs_ca_ippvprograms_new(JSContextRef ctx, const CAIppvProgram *record) {
  return cajsi::g_program.make(ctx, cajsi::kProgramValues, record, cajsi::kProgramFunctions);
}
extern "C" void gmjs_ca_ippvprograms_release(void) {
  gmjs_ca_ipp_prices_release();
  cajsi::g_program.release();
}
extern "C" JSObjectRef gmjs_ca_ipp_prices_new(JSContextRef ctx, const CAIppvPrice *record) {
  return cajsi::g_price.make(ctx, cajsi::kPriceValues, record);
}
extern "C" void gmjs_ca_ipp_prices_release(void) { cajsi::g_price.release(); }
