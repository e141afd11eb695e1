// The wallet-slot object ("Slots"): a copy of one wallet-slot record; every member reads
// undefined without one.
#include "ca_records.h"
#include "cajsi_objects.h"

namespace cajsi {

namespace {

RecordClass g_wallet{"Slots", sizeof(CAWalletInfo)};

#define SLOT_TEXT(name, field)                                                                                    \
  {name,                                                                                                          \
   [](JSContextRef ctx, JSObjectRef o, JSStringRef, JSValueRef *) -> JSValueRef {                                 \
     return g_wallet.member<CAWalletInfo>(ctx, o, [ctx](const CAWalletInfo &r) { return utf8Value(ctx, r.field, sizeof r.field); }); \
   },                                                                                                             \
   nullptr, kJSPropertyAttributeNone}
#define SLOT_NUMBER(name, field)                                                                                  \
  {name,                                                                                                          \
   [](JSContextRef ctx, JSObjectRef o, JSStringRef, JSValueRef *) -> JSValueRef {                                 \
     return g_wallet.member<CAWalletInfo>(ctx, o, [ctx](const CAWalletInfo &r) { return numberValue(ctx, r.field); }); \
   },                                                                                                             \
   nullptr, kJSPropertyAttributeNone}

const JSStaticValue kWalletValues[] = {
    SLOT_NUMBER("operatorId", operatorId),
    SLOT_TEXT("operatorInfo", operatorInfo),
    SLOT_TEXT("balance", balance),
    SLOT_NUMBER("id", slotId),
    SLOT_TEXT("date", date),
    SLOT_TEXT("expenditure", expenditure),
    SLOT_TEXT("amount", amount),
    {nullptr, nullptr, nullptr, 0},
};

#undef SLOT_TEXT
#undef SLOT_NUMBER

}  // namespace

}  // namespace cajsi

extern "C" JSObjectRef gmjs_ca_wallets_new(JSContextRef ctx, const CAWalletInfo *record) {
  return cajsi::g_wallet.make(ctx, cajsi::kWalletValues, record);
}
extern "C" void gmjs_ca_wallets_release(void) { cajsi::g_wallet.release(); }
