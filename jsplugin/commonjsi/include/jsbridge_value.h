/* The numbered-member object model: plain value records exchanged with numbered-member
 * classes, the class descriptor, the 35-slot class table and the dispatch of property
 * reads, writes and method calls from engine callbacks to the class callbacks.
 *
 * Records keep the field order of the system's original layout; fields that hold a pointer
 * or an instance handle are pointer-sized on this build. */
#ifndef JSBRIDGE_VALUE_H
#define JSBRIDGE_VALUE_H

#include "jscore_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Value types (bits 0-15 of the kind word). */
enum {
  JSBRIDGE_VALUE_EMPTY = 0,
  JSBRIDGE_VALUE_INTEGER = 3,
  JSBRIDGE_VALUE_STRING = 5,
  JSBRIDGE_VALUE_OBJECT = 6, /* a reference to an instance of a named class */
  JSBRIDGE_VALUE_CLASS = 7   /* a reference to a class descriptor */
};

#define JSBRIDGE_CLASS_NAME_SIZE 68
/* Arrays hold at most this many items; higher indexes are refused. */
#define JSBRIDGE_ARRAY_MAX 4096
/* Method calls pass at most this many arguments. */
#define JSBRIDGE_MAX_ARGUMENTS 128
/* Text arguments are read into a buffer of this size (at most 4,095 bytes of text). */
#define JSBRIDGE_TEXT_BUFFER 4096
/* The instance handle of an object that carries none. */
#define JSBRIDGE_DEFAULT_INSTANCE 5

struct JSBridgeValue;

typedef struct JSBridgeArray {
  struct JSBridgeValue *items;
  int count;
  int capacity;
} JSBridgeArray;

/* Zero-initialise before use. A value owns its text, its array and the array's items. */
typedef struct JSBridgeValue {
  uint32_t kind;     /* bits 0-15 type; bits 16-23 array flag (type bits then 0) */
  uint32_t reserved; /* not used by any operation */
  intptr_t number;   /* integer; string length in bytes; instance handle; descriptor address */
  char *text;        /* string: own NUL-terminated GBK copy */
  JSBridgeArray *array;
  char className[JSBRIDGE_CLASS_NAME_SIZE]; /* object reference: the class's name */
} JSBridgeValue;

#define JSBRIDGE_VALUE_TYPE(v) ((int)((v)->kind & 0xFFFFu))
#define JSBRIDGE_VALUE_IS_ARRAY(v) ((((v)->kind >> 16) & 0xFFu) != 0)

/* The target of a class callback: four words, the fourth the instance handle. */
typedef struct JS3CallTarget {
  uintptr_t reserved[3];
  uintptr_t instance;
} JS3CallTarget;

/* Class callbacks. `ctx` is a value record that the value operations accept and ignore. */
typedef int (*JS3GetCallback)(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero,
                              JSBridgeValue *result);
typedef int (*JS3PutCallback)(JSBridgeValue *ctx, JS3CallTarget *target, int member, int one,
                              JSBridgeValue *value);
typedef int (*JS3InvokeCallback)(JSBridgeValue *ctx, JS3CallTarget *target, int member, int argumentCount,
                                 JSBridgeValue *arguments, JSBridgeValue *result);
typedef int (*JS3FinalizeCallback)(JSBridgeValue *ctx, uintptr_t instance);
struct JS3ClassDescriptor;
typedef int (*JS3ConstructCallback)(JSBridgeValue *ctx, int flag, JSBridgeValue *parent, uintptr_t *instance,
                                    struct JS3ClassDescriptor *descriptor, JSBridgeValue *result);

typedef struct JS3ClassDescriptor {
  uintptr_t reserved0;
  JS3FinalizeCallback finalize;
  uintptr_t reserved1[2];
  JS3GetCallback get;
  JS3PutCallback put;
  JS3InvokeCallback invoke;
  uintptr_t reserved2;
  int32_t memberCount;
  uintptr_t reserved3;
  JS3ConstructCallback construct;
  uintptr_t reserved4[2];
  char className[64];
} JS3ClassDescriptor;

/* One slot of the class table. */
typedef struct JS3ClassSlot {
  JS3PutCallback put;
  JS3GetCallback get;
  JS3InvokeCallback invoke;
} JS3ClassSlot;

#define JS3_CLASS_COUNT 35

/* ---- Value operations (the first argument is accepted and ignored); results 0 ---- */

int jsbridge_value_assign_string(JSBridgeValue *ctx, const char *text, int length, JSBridgeValue *value);
int jsbridge_value_set_string_n(JSBridgeValue *ctx, const char *text, int length, JSBridgeValue *value);
int jsbridge_value_set_string(JSBridgeValue *ctx, const char *text, JSBridgeValue *value);
int jsbridge_value_to_string(JSBridgeValue *ctx, const JSBridgeValue *source, JSBridgeValue *value);
int jsbridge_value_to_int(JSBridgeValue *ctx, const JSBridgeValue *source, JSBridgeValue *value);
/* A deep copy: strings and arrays get their own text and items. */
int jsbridge_value_copy(const JSBridgeValue *source, JSBridgeValue *value);
int jsbridge_value_init_array(JSBridgeValue *ctx, int ignored, JSBridgeValue *value);
/* -1 when the value is no array, the item is null, or the index is outside
 * 0..JSBRIDGE_ARRAY_MAX - 1. */
int jsbridge_value_array_set_item(JSBridgeValue *ctx, JSBridgeValue *array, int index, const JSBridgeValue *item);
int jsbridge_value_array_length(void *ignored, const JSBridgeValue *value);
JSBridgeValue *jsbridge_value_clear(JSBridgeValue *value);
int JS3_Util_Set_Object_Value(JSBridgeValue *ctx, const char *className, int flag, const JSBridgeValue *parent,
                              JSBridgeValue *value);
int JS3_Util_Set_Instance_Value(JSBridgeValue *ctx, const JS3ClassDescriptor *descriptor, int ignored,
                                const JSBridgeValue *instance, JSBridgeValue *value);

/* ---- Classes ---- */

JS3ClassDescriptor *JS3_Class_Create(JSBridgeValue *ctx, JS3ClassDescriptor *descriptor);
int JS3_Class_AddMethod(JS3ClassDescriptor *descriptor, JSBridgeValue *ctx, const char *name, int member);
int JS3_Class_AddProperty(JS3ClassDescriptor *descriptor, JSBridgeValue *ctx, const char *name, int member,
                          int flags);
/* Stores the descriptor's callbacks in the slot whose name matches (any case). 0. */
int JS3_Util_Register_Class(JSBridgeValue *ctx, const char *className, const JS3ClassDescriptor *descriptor);
typedef int (*JS3ClassDefiner)(JSBridgeValue *ctx);
/* The one shared descriptor, renamed on every call; the definer is not called. */
JS3ClassDescriptor *JS3_Util_Define_Object(JSBridgeValue *ctx, const char *className, JS3ClassDefiner definer);
int JS3_Util_Free_Instance(JSBridgeValue *ctx, uintptr_t instance);
/* The slot of a class index 1..35 (null outside), defining the class first when its slot is
 * empty and it has a definition function. */
JS3ClassSlot *JS3ClassTable(int index);
/* The name of a class index, or null. */
const char *JS3ClassTable_name(int index);
/* Sets the definition function of a class index; -1 outside 1..35. */
int JS3ClassTable_setDefiner(int index, JS3ClassDefiner definer);
/* Empties every slot (for a new start of the family). */
void JS3ClassTable_reset(void);

/* ---- Engine objects of the family ---- */

/* Makes the page object of a class for an instance handle. */
typedef JSObjectRef (*JS3ObjectMaker)(JSContextRef ctx, uintptr_t instance);
/* Sets the maker used for references of that class name (one of the names that
 * JS3_Util_Reference_To_JSObject knows, any case); -1 for another name. A null maker
 * removes it. */
int JS3_Util_Set_Object_Maker(const char *className, JS3ObjectMaker maker);
/* The engine classes whose objects carry instance handles (the classes made from the
 * numbered-member tables). A numbered member is served only on an object of one of them; on
 * any other object (another class, a plain object) it has no instance and answers undefined
 * without reaching the class callbacks. Adding a class twice keeps one entry. */
void JS3_Util_Add_Instance_Class(JSClassRef cls);
void JS3_Util_Remove_Instance_Class(JSClassRef cls);

/* ---- Dispatch from the engine's callbacks ---- */

JSValueRef JS3_Util_Get_Property(int member, int classIndex, JSContextRef ctx, JSObjectRef object,
                                 JSStringRef propertyName, JSValueRef *exception);
bool JS3_Util_Set_Property(int member, int classIndex, JSContextRef ctx, JSObjectRef object,
                           JSStringRef propertyName, JSValueRef value, JSValueRef *exception);
JSValueRef JS3_Util_Invoke(int member, int classIndex, JSContextRef ctx, JSObjectRef function,
                           JSObjectRef thisObject, size_t argumentCount, const JSValueRef arguments[],
                           JSValueRef *exception);
JSValueRef JS3_Util_To_JSValue(JSContextRef ctx, const JSBridgeValue *value, JSValueRef *exception);
JSValueRef JS3_Util_Reference_To_JSObject(JSContextRef ctx, const JSBridgeValue *value, JSValueRef *exception);

/* JavaScript's ToInt32: NaN and infinities give 0, other numbers wrap modulo 2^32. */
int32_t jsbridge_to_int32(double number);

#ifdef __cplusplus
}
#endif

#endif
