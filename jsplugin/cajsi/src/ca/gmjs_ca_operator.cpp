// The operator object ("Operators"): a copy of one operator record; every member reads
// undefined without one.
#include "ca_records.h"
#include "cajsi_objects.h"

namespace cajsi {

namespace {

RecordClass g_operator{"Operators", sizeof(CAOperatorInfo)};

#define OP_TEXT(field)                                                                                  \
  [](JSContextRef ctx, JSObjectRef o, JSStringRef, JSValueRef *) -> JSValueRef {                        \
    return g_operator.member<CAOperatorInfo>(ctx, o, [ctx](const CAOperatorInfo &r) { return utf8Value(ctx, r.field, sizeof r.field); }); \
  }
#define OP_NUMBER(expr)                                                                                           \
  [](JSContextRef ctx, JSObjectRef o, JSStringRef, JSValueRef *) -> JSValueRef {                                  \
    return g_operator.member<CAOperatorInfo>(ctx, o, [ctx](const CAOperatorInfo &r) { return numberValue(ctx, static_cast<double>(expr)); }); \
  }

JSValueRef info(JSContextRef ctx, JSObjectRef o, JSStringRef, JSValueRef *) {
  return g_operator.member<CAOperatorInfo>(ctx, o, [ctx](const CAOperatorInfo &r) {
    bool gbk = false;
    JSValueRef value = gbkOrUtf8Value(ctx, r.info, sizeof r.info, &gbk);
    CAJSI_LOG(7, "[MODCA][JSOPERATOR][CAManager_sgca_getOperatorInfo] OperatorInfo is %s\n", gbk ? "GBK" : "UTF8");
    return value;
  });
}

const JSStaticValue kOperatorValues[] = {
    {"name", OP_TEXT(name), nullptr, kJSPropertyAttributeReadOnly},
    {"id", OP_NUMBER(r.operatorId), nullptr, kJSPropertyAttributeReadOnly},
    {"label", OP_TEXT(label), nullptr, kJSPropertyAttributeReadOnly},
    {"info", info, nullptr, kJSPropertyAttributeReadOnly},
    {"balance", OP_NUMBER(r.balance), nullptr, kJSPropertyAttributeReadOnly},
    {"balanceChangeDate", OP_TEXT(balanceChangeDate), nullptr, kJSPropertyAttributeReadOnly},
    {"startTime", OP_TEXT(startTime), nullptr, kJSPropertyAttributeReadOnly},
    {"endTime", OP_TEXT(endTime), nullptr, kJSPropertyAttributeReadOnly},
    {"expired", OP_TEXT(expired), nullptr, kJSPropertyAttributeReadOnly},
    {"offer", OP_TEXT(offer), nullptr, kJSPropertyAttributeReadOnly},
    {"area", OP_NUMBER(r.area), nullptr, kJSPropertyAttributeReadOnly},
    {"subArea", OP_NUMBER(r.subArea), nullptr, kJSPropertyAttributeReadOnly},
    {"flag", OP_NUMBER(static_cast<uint32_t>(r.flag)), nullptr, kJSPropertyAttributeReadOnly},
    {"provider", OP_NUMBER(static_cast<uint32_t>(r.provider)), nullptr, kJSPropertyAttributeReadOnly},
    {nullptr, nullptr, nullptr, 0},
};

#undef OP_TEXT
#undef OP_NUMBER

}  // namespace


}  // namespace cajsi

extern "C" JSObjectRef gmjs_ca_operator_new(JSContextRef ctx, const CAOperatorInfo *record) {
  return cajsi::g_operator.make(ctx, cajsi::kOperatorValues, record);
}
extern "C" void gmjs_ca_operator_release(void) { cajsi::g_operator.release(); }
