// Reading a box object's private data. A member may be called on any object (a page can
// `call` it on an object of another class, a plain object or a number), so private data is
// read only from objects of the class that owns it; everything else has no record.
#ifndef COMMONJSI_PRIVATE_DATA_H
#define COMMONJSI_PRIVATE_DATA_H

#include "jscore_api.h"

namespace commonjsi {

// The private data of `value` as a T when it is an object of `cls`; null otherwise (another
// class, a plain object, a primitive, no class made yet, or an object without private data).
template <typename T>
T *privateOf(JSContextRef ctx, JSValueRef value, JSClassRef cls) {
  if (!ctx || !value || !cls || !jscore_value_is_object_of_class(ctx, value, cls)) return nullptr;
  return static_cast<T *>(jscore_object_get_private(const_cast<JSObjectRef>(value)));
}

}  // namespace commonjsi

#endif
