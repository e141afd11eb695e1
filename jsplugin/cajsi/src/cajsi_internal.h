// Shared by the "CA" object and its sub-objects: value makers, argument readers and the class
// slot of a sub-object that owns a copy of one record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "jscore_api.h"
#include "sdk_print.h"

#define CAJSI_LOG(level, ...) SDK_LOG("debug-cajsi-level", level, __VA_ARGS__)

namespace cajsi {

// A page string from a buffer of at most `capacity` bytes, read as UTF-8 or as GBK.
JSValueRef utf8Value(JSContextRef ctx, const char *text, size_t capacity);
JSValueRef gbkValue(JSContextRef ctx, const char *text, size_t capacity);
// GBK when the whole text passes the GB2312 check, else UTF-8. `isGbk` (when given) tells which.
JSValueRef gbkOrUtf8Value(JSContextRef ctx, const char *text, size_t capacity, bool *isGbk = nullptr);
JSValueRef numberValue(JSContextRef ctx, double value);

// An argument as a number truncated toward zero to 32 bits (NaN and infinities read 0).
int32_t intArgument(JSContextRef ctx, JSValueRef value);
// An argument as GBK text into a zeroed buffer of `size` bytes, cut before the last whole
// character that fits: the text's length (0 for an empty string).
int textArgument(JSContextRef ctx, JSValueRef value, char *buffer, int size);

// A page array of `count` texts of `width` bytes each, laid out one after the other.
JSValueRef textListValue(JSContextRef ctx, const char *texts, int32_t count, int32_t capacity, size_t width);

// One page array of the given elements, made in one step.
JSValueRef arrayValue(JSContextRef ctx, const JSValueRef *elements, size_t count);

// The class of a sub-object whose objects own a zeroed copy of one record of `recordSize` bytes.
struct RecordClass {
  const char *name;
  size_t recordSize;
  JSClassRef handle = nullptr;

  // An object of the class (made from `values` at its first use) with a copy of `record`, or
  // with no record for null.
  JSObjectRef make(JSContextRef ctx, const JSStaticValue *values, const void *record,
                   const JSStaticFunction *functions = nullptr);
  // The object's record, or null for a value of another class (or none).
  const void *recordOf(JSContextRef ctx, JSValueRef value) const;
  void release();

  // A member of an object of the class read from its record, undefined without one.
  template <typename Record, typename Read>
  JSValueRef member(JSContextRef ctx, JSObjectRef object, Read read) const {
    const auto *r = static_cast<const Record *>(recordOf(ctx, object));
    return r ? read(*r) : jscore_value_make_undefined(ctx);
  }
};

}  // namespace cajsi
