// The "CA" object's tables, the sub-object makers it uses, and the getter templates its
// properties and the card's members share.
#pragma once

#include "cajsi.h"
#include "cajsi_internal.h"

extern "C" {
JSObjectRef gmjs_ca_card_new(JSContextRef ctx, const void *record);
void gmjs_ca_card_release(void);
}

namespace cajsi {

const JSStaticValue *caValues();
const JSStaticFunction *caFunctions();

// At least the capacity of every text field the accessors fill (the largest is 128 bytes).
constexpr size_t kTextBuffer = 256;

// A zeroed buffer filled by the accessor, whose result is ignored, made a UTF-8 string.
template <int (*Read)(char *)>
JSValueRef textProperty(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  char buffer[kTextBuffer] = {};
  Read(buffer);
  return utf8Value(ctx, buffer, sizeof buffer);
}

// A number that starts at `Initial` and that the accessor fills; its result is ignored.
template <typename T, int (*Read)(T *), int Initial = 0>
JSValueRef numberProperty(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  T value = static_cast<T>(Initial);
  Read(&value);
  return numberValue(ctx, static_cast<double>(value));
}

// The accessor's own result as the number.
template <int (*Read)()>
JSValueRef resultProperty(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return numberValue(ctx, Read());
}

}  // namespace cajsi

// A static value named as the record field it reads, undefined without a record: as text (UTF-8
// from the field's whole capacity) or as the field's number.
#define REC_TEXT(cls, Record, field)                                                                    \
  {#field,                                                                                              \
   [](JSContextRef ctx, JSObjectRef o, JSStringRef, JSValueRef *) -> JSValueRef {                       \
     return cls.member<Record>(ctx, o, [ctx](const Record &r) { return utf8Value(ctx, r.field, sizeof r.field); }); \
   },                                                                                                   \
   nullptr, kJSPropertyAttributeNone}
#define REC_NUMBER(cls, Record, field)                                                                  \
  {#field,                                                                                              \
   [](JSContextRef ctx, JSObjectRef o, JSStringRef, JSValueRef *) -> JSValueRef {                       \
     return cls.member<Record>(ctx, o, [ctx](const Record &r) { return numberValue(ctx, r.field); });   \
   },                                                                                                   \
   nullptr, kJSPropertyAttributeNone}
