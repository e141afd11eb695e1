// Operations on numbered-member value records: strings, integers, arrays and references.
#include "jsbridge_value.h"
#include "mc_mem.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps the value records that carry strings, integers, objects and arrays, with each record
// owning its text and its array. The low 16 bits of kind hold the type, and kArrayFlag above them
// marks an array. The number field serves several roles: the value of an integer, the byte length
// of a string, the instance handle of an object. The setters that replace a value run
// jsbridge_value_clear on the target first, so a target must be zeroed or already valid, never raw
// memory. Clearing and copying recurse through array items.
constexpr uint32_t kArrayFlag = 1u << 16;
constexpr int kArrayGrowth = 128;

// Replaces the whole of kind, so an array flag still set there is lost. Callers clear the value
// first, while the flag can still lead to the array that has to be freed.
void setType(JSBridgeValue *value, int type) { value->kind = static_cast<uint32_t>(type) & 0xFFFFu; }

// Copies at most `limit` bytes of the name (and never more than the field holds).
void setClassName(JSBridgeValue *value, const char *name, size_t limit = sizeof(JSBridgeValue::className) - 1) {
  const size_t room = sizeof value->className - 1;
  const size_t n = name ? strnlen(name, limit < room ? limit : room) : 0;
  if (n) std::memcpy(value->className, name, n);
  value->className[n] = '\0';
}

void freeArray(JSBridgeArray *array) {
  if (!array) return;
  // Stopping at count is enough: jsbridge_value_array_set_item raises count past any slot it
  // writes, so the slots from count to capacity are zeroed and own nothing.
  for (int i = 0; i < array->count; ++i) jsbridge_value_clear(&array->items[i]);
  MC_FREE(array->items);
  MC_FREE(array);
}

// Deep copy with capacity trimmed to the source's count. If the item block cannot be allocated the
// result is an empty array, and if the header cannot be allocated it is null.
JSBridgeArray *copyArray(const JSBridgeArray *source) {
  auto *array = static_cast<JSBridgeArray *>(MC_CALLOC(1, sizeof(JSBridgeArray)));
  if (!array || !source || source->count == 0) return array;
  // The zeroed block matters because jsbridge_value_copy clears its target first and would
  // otherwise free garbage pointers.
  array->items = static_cast<JSBridgeValue *>(MC_CALLOC(static_cast<size_t>(source->count), sizeof(JSBridgeValue)));
  if (!array->items) return array;
  array->capacity = source->count;
  for (int i = 0; i < source->count; ++i) jsbridge_value_copy(&source->items[i], &array->items[i]);
  array->count = source->count;
  return array;
}

}  // namespace

extern "C" {

// Wraps a double into 32 bits as ECMAScript's ToInt32 does, with NaN and infinities giving 0. For
// example, 4294967295 gives -1, 2147483648 gives -2147483648, and -1.5 truncates to -1.
int32_t jsbridge_to_int32(double number) {
  if (!std::isfinite(number)) return 0;
  const double wrapped = std::fmod(std::trunc(number), 4294967296.0);
  // A negative remainder is moved up by 2^32 first, because converting a negative double to an
  // unsigned type is undefined. Thus -1 becomes 4294967295, whose bits read back as -1.
  const double positive = wrapped < 0 ? wrapped + 4294967296.0 : wrapped;
  return static_cast<int32_t>(static_cast<uint32_t>(positive));
}

JSBridgeValue *jsbridge_value_clear(JSBridgeValue *value) {
  if (!value) return value;
  if (JSBRIDGE_VALUE_IS_ARRAY(value)) {
    freeArray(value->array);
    value->array = nullptr;
    // Drops bits 16 to 23 and keeps the type in the low 16 bits.
    value->kind &= ~(0xFFu << 16);
  }
  if (value->text) {
    MC_FREE(value->text);
    value->text = nullptr;
  }
  // Only a string's number is reset, since it is the length of the text just freed. An integer or
  // object keeps its number through a clear.
  if (JSBRIDGE_VALUE_TYPE(value) == JSBRIDGE_VALUE_STRING) value->number = 0;
  return value;
}

int jsbridge_value_assign_string(JSBridgeValue *, const char *text, int length, JSBridgeValue *value) {
  if (!text || !value) return 0;
  jsbridge_value_clear(value);
  const size_t own = std::strlen(text);
  // The length is capped by the terminator and a negative one counts as 0: "abc" with length 10
  // stores 3 bytes, with length -1 an empty string.
  const size_t n = length < 0 ? 0 : (static_cast<size_t>(length) < own ? static_cast<size_t>(length) : own);
  setType(value, JSBRIDGE_VALUE_STRING);
  value->text = static_cast<char *>(MC_MALLOC(n + 1));
  if (value->text) {
    std::memcpy(value->text, text, n);
    value->text[n] = '\0';
  }
  // If the allocation failed, the value is still a string, but with null text and length 0, so the
  // length never promises bytes that are not there.
  value->number = value->text ? static_cast<intptr_t>(n) : 0;
  return 0;
}

int jsbridge_value_set_string_n(JSBridgeValue *ctx, const char *text, int length, JSBridgeValue *value) {
  // jsbridge_value_assign_string ignores a null text and leaves the target as it was; passing ""
  // makes null store an empty string instead.
  if (!text) return jsbridge_value_assign_string(ctx, "", 0, value);
  return jsbridge_value_assign_string(ctx, text, length, value);
}

int jsbridge_value_set_string(JSBridgeValue *ctx, const char *text, JSBridgeValue *value) {
  return jsbridge_value_set_string_n(ctx, text, text ? static_cast<int>(std::strlen(text)) : 0, value);
}

int jsbridge_value_to_string(JSBridgeValue *ctx, const JSBridgeValue *source, JSBridgeValue *value) {
  // A source that is also the target is refused, because assigning clears the target, and so frees
  // the text, before reading it.
  if (!source || !value || source == value) return 0;
  if (JSBRIDGE_VALUE_IS_ARRAY(source)) return 0;
  if (JSBRIDGE_VALUE_TYPE(source) == JSBRIDGE_VALUE_INTEGER) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%d", static_cast<int>(source->number));
    return jsbridge_value_set_string(ctx, digits, value);
  }
  if (JSBRIDGE_VALUE_TYPE(source) == JSBRIDGE_VALUE_STRING)
    return jsbridge_value_set_string_n(ctx, source->text, static_cast<int>(source->number), value);
  return 0;
}

int jsbridge_value_to_int(JSBridgeValue *, const JSBridgeValue *source, JSBridgeValue *value) {
  if (!value) return 0;
  // The old number is the fallback when the source is null, an array or of another type. It is
  // read, like the source, before the clear below, so a string can be converted in place.
  intptr_t number = value->number;
  if (source && !JSBRIDGE_VALUE_IS_ARRAY(source)) {
    if (JSBRIDGE_VALUE_TYPE(source) == JSBRIDGE_VALUE_INTEGER)
      number = source->number;
    else if (JSBRIDGE_VALUE_TYPE(source) == JSBRIDGE_VALUE_STRING)
      number = source->text ? static_cast<int32_t>(std::strtol(source->text, nullptr, 10)) : 0;
  }
  jsbridge_value_clear(value);
  setType(value, JSBRIDGE_VALUE_INTEGER);
  value->number = number;
  return 0;
}

int jsbridge_value_copy(const JSBridgeValue *source, JSBridgeValue *value) {
  if (!source || !value || source == value) return 0;
  jsbridge_value_clear(value);
  *value = *source;
  // The copy owns its own text and items: sharing them would free them twice.
  value->text = nullptr;
  value->array = nullptr;
  if (source->text) {
    value->text = MC_STRDUP(source->text);
    if (!value->text) value->number = 0;
  }
  // If this copy fails, the array flag stays set with a null array, which
  // jsbridge_value_array_length reports as 0 and jsbridge_value_array_set_item refuses.
  if (JSBRIDGE_VALUE_IS_ARRAY(source)) value->array = copyArray(source->array);
  return 0;
}

int jsbridge_value_init_array(JSBridgeValue *, int, JSBridgeValue *value) {
  if (!value) return 0;
  jsbridge_value_clear(value);
  *value = JSBridgeValue{};
  value->kind = kArrayFlag;
  value->array = static_cast<JSBridgeArray *>(MC_CALLOC(1, sizeof(JSBridgeArray)));
  return 0;
}

// Stores a deep copy of the item and returns 0, or -1 for a bad argument, an index out of range or
// failed growth. Writing past the end extends the array: index 5 in an empty array gives length 6,
// with items 0 to 4 zeroed.
int jsbridge_value_array_set_item(JSBridgeValue *, JSBridgeValue *arrayValue, int index, const JSBridgeValue *item) {
  if (!arrayValue || !item || !JSBRIDGE_VALUE_IS_ARRAY(arrayValue) || !arrayValue->array) return -1;
  if (index < 0 || index >= JSBRIDGE_ARRAY_MAX) return -1;
  JSBridgeArray *array = arrayValue->array;
  if (index >= array->capacity) {
    // Growth leaves room beyond the index, up to the maximum: index 0 in an empty array gives
    // capacity 128, and index 128 then gives 256.
    const int capacity = index + kArrayGrowth < JSBRIDGE_ARRAY_MAX ? index + kArrayGrowth : JSBRIDGE_ARRAY_MAX;
    auto *items = static_cast<JSBridgeValue *>(MC_REALLOC(array->items, sizeof(JSBridgeValue) * static_cast<size_t>(capacity)));
    // A failed realloc leaves the old block alone, and items and capacity are not yet changed, so
    // the array stays usable.
    if (!items) return -1;
    // The new tail must be zero before use, both for the gaps a high index leaves and because the
    // copy below clears its target slot.
    std::memset(items + array->capacity, 0, sizeof(JSBridgeValue) * static_cast<size_t>(capacity - array->capacity));
    array->items = items;
    array->capacity = capacity;
  }
  jsbridge_value_copy(item, &array->items[index]);
  if (index >= array->count) array->count = index + 1;
  return 0;
}

int jsbridge_value_array_length(void *, const JSBridgeValue *value) {
  if (!value || !JSBRIDGE_VALUE_IS_ARRAY(value) || !value->array) return 0;
  return value->array->count;
}

int JS3_Util_Set_Object_Value(JSBridgeValue *, const char *className, int flag, const JSBridgeValue *parent,
                              JSBridgeValue *value) {
  if (!value) return 0;
  // The handle is taken over only from a parent that is a plain object; in a string or integer the
  // number means something else.
  const bool inherit = flag > 0 && parent && !JSBRIDGE_VALUE_IS_ARRAY(parent) &&
                       JSBRIDGE_VALUE_TYPE(parent) == JSBRIDGE_VALUE_OBJECT;
  const intptr_t instance = inherit ? parent->number : 0;
  jsbridge_value_clear(value);
  setType(value, JSBRIDGE_VALUE_OBJECT);
  value->number = instance;
  setClassName(value, className);
  return 0;
}

int JS3_Util_Set_Instance_Value(JSBridgeValue *, const JS3ClassDescriptor *descriptor, int,
                                const JSBridgeValue *instance, JSBridgeValue *value) {
  if (!value) return 0;
  // Read before the clear, which would zero the number if instance and value were the same string
  // record.
  const intptr_t handle = instance ? instance->number : 0;
  jsbridge_value_clear(value);
  setType(value, JSBRIDGE_VALUE_OBJECT);
  value->number = handle;
  // The field's size bounds the scan, so a name that fills the descriptor's array without a
  // terminator is not read past its end.
  setClassName(value, descriptor ? descriptor->className : "", descriptor ? sizeof descriptor->className : 0);
  return 0;
}

}  // extern "C"
