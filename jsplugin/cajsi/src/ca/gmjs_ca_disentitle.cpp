// The disentitlement-check object ("Disentitle"): a copy of one check record; every member
// reads undefined without one.
#include "ca_records.h"
#include "cajsi_objects.h"

namespace cajsi {

namespace {

RecordClass g_disentitle{"Disentitle", sizeof(CADisentitleCheck)};

// The check's number as the text the adapter wrote, and the check's 32-bit value as its status.
const JSStaticValue kDisentitleValues[] = {
    {"id",
     [](JSContextRef ctx, JSObjectRef o, JSStringRef, JSValueRef *) -> JSValueRef {
       return g_disentitle.member<CADisentitleCheck>(ctx, o, [ctx](const CADisentitleCheck &r) { return numberValue(ctx, r.index); });
     },
     nullptr, kJSPropertyAttributeNone},
    {"checkNumber",
     [](JSContextRef ctx, JSObjectRef o, JSStringRef, JSValueRef *) -> JSValueRef {
       return g_disentitle.member<CADisentitleCheck>(
           ctx, o, [ctx](const CADisentitleCheck &r) { return utf8Value(ctx, r.checkText, sizeof r.checkText); });
     },
     nullptr, kJSPropertyAttributeNone},
    {"status",
     [](JSContextRef ctx, JSObjectRef o, JSStringRef, JSValueRef *) -> JSValueRef {
       return g_disentitle.member<CADisentitleCheck>(ctx, o, [ctx](const CADisentitleCheck &r) { return numberValue(ctx, r.checkNumber); });
     },
     nullptr, kJSPropertyAttributeNone},
    {nullptr, nullptr, nullptr, 0},
};

}  // namespace

}  // namespace cajsi

extern "C" JSObjectRef gmjs_ca_disentitle_new(JSContextRef ctx, const CADisentitleCheck *record) {
  return cajsi::g_disentitle.make(ctx, cajsi::kDisentitleValues, record);
}
extern "C" void gmjs_ca_disentitle_release(void) { cajsi::g_disentitle.release(); }
