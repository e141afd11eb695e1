/* The script-engine interface of the box: one flat C interface over JavaScriptCore that
 * every JavaScript extension object is written against, and the registry of named objects
 * that puts the registered objects on every page.
 *
 * Contexts: all pages live in one context group. Each page has one global context of its
 * own (jscore_page_context_create); objects are made once and shared by every page. A
 * callback receives the context of the page that is calling: methods of classes made with
 * jscore_class_create are handed to each page as functions of that page, so the `ctx` of a
 * method call names the calling page just as the `ctx` of a property read does.
 *
 * Everything here runs on the middleware thread; nothing locks. Text outside the engine is
 * GBK (the system charset) or UTF-8; lengths of JSStringRefs count UTF-16 units. Texts
 * handed to callers are freed with McMem_free. */
#ifndef JSCORE_API_H
#define JSCORE_API_H

#include <JavaScriptCore/JavaScript.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The type numbers of jscore_value_get_type, shared with the numbered-member values. */
typedef enum JSBridgeType {
  JSBRIDGE_TYPE_UNDEFINED = 0,
  JSBRIDGE_TYPE_NULL = 1,
  JSBRIDGE_TYPE_BOOLEAN = 2,
  JSBRIDGE_TYPE_INTEGER = 3, /* finite, integral, within int32 and not -0 */
  JSBRIDGE_TYPE_DOUBLE = 4,
  JSBRIDGE_TYPE_STRING = 5,
  JSBRIDGE_TYPE_OBJECT = 6, /* functions and arrays included */
  JSBRIDGE_TYPE_OTHER = 21
} JSBridgeType;

/* ---- Pages: the context group and one global context per page ---- */

/* The one context group of the process, made on first use. */
JSContextGroupRef jscore_context_group(void);
/* A new global context in the group standing for one page at `url` (null: no address).
 * Released with jscore_page_context_release. */
JSGlobalContextRef jscore_page_context_create(const char *url);
/* Changes the address of the page that owns the context. */
void jscore_page_set_url(JSContextRef ctx, const char *url);
/* Forgets the page (its per-page functions and flags) and releases the context. */
void jscore_page_context_release(JSGlobalContextRef ctx);
/* The page behind a context: the bridge names, for each frame's context, how box code runs
 * script in that frame of the page. `run` gets (user, UTF-8 script) and answers 0, or -1 when
 * the page could not run it. A null runner forgets it. */
typedef int (*JSPageScriptRunner)(void *user, const char *script);
void jscore_page_set_script_runner(JSContextRef ctx, JSPageScriptRunner run, void *user);
/* Runs the script in the page of the context: 0, or -1 without a runner or when it failed. */
int jscore_page_run_script(JSContextRef ctx, const char *script);
/* Called with each page context just before jscore_page_context_release releases it (one
 * listener; null removes it). The listener must not release contexts itself. */
typedef void (*JSPageReleaseListener)(JSContextRef ctx);
void jscore_page_set_release_listener(JSPageReleaseListener listener);
/* The value last stored by jscore_context_set_rtsp_flag for the page; 0 before. */
int jscore_context_get_rtsp_flag(JSContextRef ctx);

/* ---- Plain forwarders ---- */

JSClassRef jscore_class_create(const JSClassDefinition *definition);
void jscore_class_release(JSClassRef jsClass);
JSValueRef jscore_evaluate_script(JSContextRef ctx, JSStringRef script, JSObjectRef thisObject,
                                  JSStringRef sourceURL, int startingLineNumber, JSValueRef *exception);
JSObjectRef jscore_object_make(JSContextRef ctx, JSClassRef jsClass, void *data);
bool jscore_object_set_private(JSObjectRef object, void *data);
void *jscore_object_get_private(JSObjectRef object);
/* True when the value is an object made from that class or from a class derived from it;
 * false for any other value (other classes, plain page objects, primitives). Box objects
 * check the objects they are handed with it before they read their private data. */
bool jscore_value_is_object_of_class(JSContextRef ctx, JSValueRef value, JSClassRef jsClass);
/* The private data of an object made from that class (or one derived from it); null for an
 * object of any other class. Methods read their `this` object's data with it: a page may call
 * a method with any box object as `this`. Not for finalize callbacks (the object is dying). */
void *jscore_object_private_of_class(JSObjectRef object, JSClassRef jsClass);
void jscore_object_set_property(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef value,
                                JSPropertyAttributes attributes, JSValueRef *exception);
JSValueRef jscore_object_get_property(JSContextRef ctx, JSObjectRef object, JSStringRef name,
                                      JSValueRef *exception);
bool jscore_object_delete_property(JSContextRef ctx, JSObjectRef object, JSStringRef name,
                                   JSValueRef *exception);
void jscore_object_set_prototype(JSContextRef ctx, JSObjectRef object, JSValueRef value);
JSValueRef jscore_object_get_prototype(JSContextRef ctx, JSObjectRef object);
JSValueRef jscore_object_call_as_function(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject,
                                          size_t argumentCount, const JSValueRef arguments[],
                                          JSValueRef *exception);
bool jscore_object_is_function(JSContextRef ctx, JSObjectRef object);
JSObjectRef jscore_object_make_array(JSContextRef ctx, size_t argumentCount, const JSValueRef arguments[],
                                     JSValueRef *exception);
JSValueRef jscore_object_get_property_at_index(JSContextRef ctx, JSObjectRef object, unsigned index,
                                               JSValueRef *exception);
void jscore_object_set_property_at_index(JSContextRef ctx, JSObjectRef object, unsigned index,
                                         JSValueRef value, JSValueRef *exception);
bool jscore_value_is_undefined(JSContextRef ctx, JSValueRef value);
bool jscore_value_is_null(JSContextRef ctx, JSValueRef value);
bool jscore_value_is_boolean(JSContextRef ctx, JSValueRef value);
bool jscore_value_is_number(JSContextRef ctx, JSValueRef value);
bool jscore_value_is_string(JSContextRef ctx, JSValueRef value);
bool jscore_value_is_object(JSContextRef ctx, JSValueRef value);
bool jscore_value_is_equal(JSContextRef ctx, JSValueRef a, JSValueRef b, JSValueRef *exception);
JSValueRef jscore_value_make_undefined(JSContextRef ctx);
JSValueRef jscore_value_make_null(JSContextRef ctx);
JSValueRef jscore_value_make_boolean(JSContextRef ctx, bool boolean);
JSValueRef jscore_value_make_number(JSContextRef ctx, double number);
JSValueRef jscore_value_make_string(JSContextRef ctx, JSStringRef string);
JSValueRef jscore_value_make_from_json_string(JSContextRef ctx, JSStringRef string);
/* Indent 0; exceptions are swallowed. */
JSStringRef jscore_value_create_json_string(JSContextRef ctx, JSValueRef value);
bool jscore_value_to_boolean(JSContextRef ctx, JSValueRef value);
double jscore_value_to_number(JSContextRef ctx, JSValueRef value, JSValueRef *exception);
JSStringRef jscore_value_to_string_copy(JSContextRef ctx, JSValueRef value, JSValueRef *exception);
JSObjectRef jscore_value_to_object(JSContextRef ctx, JSValueRef value, JSValueRef *exception);
void jscore_value_protect(JSContextRef ctx, JSValueRef value);
void jscore_value_unprotect(JSContextRef ctx, JSValueRef value);
JSStringRef jscore_string_create_with_characters(const JSChar *characters, size_t count);
void jscore_string_release(JSStringRef string);
size_t jscore_string_get_length(JSStringRef string);
/* Bytes written including the terminator; 0 for a zero-sized buffer. */
size_t jscore_string_get_utf8_cstring(JSStringRef string, char *buffer, size_t bufferSize);
bool jscore_string_is_equal(JSStringRef a, JSStringRef b);
bool jscore_string_is_equal_to_utf8_cstring(JSStringRef string, const char *text);
/* A null context does nothing. */
void jscore_garbage_collect(JSContextRef ctx);
/* A full collection of the context's group, done before it returns (jscore_garbage_collect only
 * asks the engine for one later). A null context does nothing. */
void jscore_garbage_collect_now(JSContextRef ctx);

/* ---- Functions with behaviour of their own ---- */

/* The global object of the page that owns the context. */
JSObjectRef jscore_context_get_global_object(JSContextRef ctx);
/* A JSBridgeType number. */
int jscore_value_get_type(JSContextRef ctx, JSValueRef value);
/* The length of an array value; 0 for anything else. */
unsigned int jscore_value_get_array_length(JSContextRef ctx, JSValueRef value);
/* The length of a string value in UTF-16 units, read without copying its text; 0 for anything
 * else. */
size_t jscore_value_get_string_length(JSContextRef ctx, JSValueRef value);
JSValueRef jscore_value_make_string_utf8(JSContextRef ctx, const char *utf8);
/* A null or empty text gives the empty string. */
JSValueRef jscore_value_make_string_gbk(JSContextRef ctx, const char *gbk);
/* A new NUL-terminated UTF-8 copy of the value's text (McMem_free); null for the empty
 * string. Exceptions are swallowed. */
char *jscore_value_to_utf8_cstring(JSContextRef ctx, JSValueRef value);
/* New strings; a null or empty text gives the empty string. UTF-8 keeps characters beyond
 * U+FFFF (as surrogate pairs). */
JSStringRef jscore_string_create_utf8(const char *utf8);
JSStringRef jscore_string_create_gbk(const char *gbk);
/* Reads a text argument: the string in GBK, NUL-terminated, at most size - 1 bytes and never
 * cut inside a double-byte character, with %XX and %uXXXX escapes decoded. An escape whose
 * digits are not all hexadecimal, or that decodes to a zero byte, is copied as it stands.
 * 1 on success; 0 for a null buffer, a size below 1 or a failed conversion. */
int jscore_string_get_gbk_cstring(JSStringRef string, char *buffer, int size);
/* The string in GBK straight into the buffer (no terminator; '?' for characters GBK lacks).
 * 1, or 0 for a null buffer, a size of 0 or less, or no converter. */
int jscore_string_to_gbk(JSStringRef string, char *buffer, int size);
/* Copies the UTF-16 units, at most size bytes of them, without terminator; returns the
 * string's length in units. */
size_t jscore_string_get_characters(JSStringRef string, void *buffer, size_t size);
/* Resolves the relative URL in `buffer` against the page's address when the result fits
 * (page address length + text length + 1 <= size); otherwise leaves the buffer alone. 0. */
int jscore_resolve_page_url(JSContextRef ctx, char *buffer, int size);
bool jscore_context_set_rtsp_flag(JSContextRef ctx, int value);
/* Tells the engine that objects of `ctx` hold `size` bytes outside its heap (their records), so
 * that its collector counts them; the bytes are also added to the count that
 * jscore_take_extra_memory_cost hands on. */
void jscore_report_extra_memory_cost(JSContextRef ctx, size_t size);
/* The bytes reported since the last take, and the count back to 0: the bridge passes them on to
 * the page that holds the objects (its small proxies alone would never make its collector run). */
size_t jscore_take_extra_memory_cost(void);

/* ---- The registry of named objects ---- */

typedef int (*JSRealObjectInit)(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
typedef int (*JSRealObjectFinalize)(JSContextRef ctx, int reserved);

typedef struct JSRealObjectCallbacks {
  JSRealObjectInit init;
  JSRealObjectFinalize finalize;
} JSRealObjectCallbacks;

typedef struct JSRealObjectEntry {
  char *name; /* the registry's own copy */
  JSRealObjectInit init;
  JSRealObjectFinalize finalize;
} JSRealObjectEntry;

/* The reserved name whose init runs again on each page's own global object. */
#define JSCORE_GLOBAL_OBJECT_NAME "Global_Object"

/* 0, or -1 for a null or empty name, a name already registered, or no memory. */
int jscore_register_object(const char *name, const JSRealObjectCallbacks *callbacks);
/* Removes the first entry of that name; 0 always. */
int jscore_unregister_object(const char *name);
/* Installs the registered objects on one page (its context and global object). 0. */
int jscore_real_register(JSContextRef ctx, JSObjectRef globalObject);
/* Calls every entry's finalize and forgets the holder; the registry stays. 0. */
int jscore_real_unregister_all(int reserved);
void jscore_real_release_names(void);

/* ---- The time budget of box script that a page request runs ---- */

/* Sets the script engine's process-wide options the box relies on (script checks the time
 * budget by polling, which ends box script reliably wherever it runs). Must run before the
 * process makes its first script context, the engine's own included; later calls do nothing.
 * 0, or -1 when the options could not be set. */
int jscore_engine_prepare(void);

/* A page request starts (nested requests count towards the outermost one, whose budget is
 * config.ini's "js-box-call-limit-ms", default 1000). Box script still running when the
 * budget is spent is ended with an uncatchable termination, and one line is logged. Box script
 * that no page request started is never ended. */
void jscore_budget_begin(void);
void jscore_budget_end(void);
/* 1 while a page request is under way whose outermost request ran out of its budget: its time,
 * or its memory (box-side work that grew the script heap of the box contexts by more than
 * config.ini's "js-box-call-heap-max-bytes", default 64 MiB, measured by the same watchdog). */
int jscore_budget_expired(void);
/* Why the current request ran out ("it ran longer than 1000 ms", ...), or "". */
const char *jscore_budget_reason(void);
/* A positive whole-number setting of config.ini, or defaultValue when it is absent or not one. */
long jscore_setting(const char *key, long defaultValue);
/* The budget of the current request, else the configured one, in ms. */
int jscore_budget_limit_ms(void);

/* Registry introspection (for diagnostics and tests). */
int jscore_registry_get_count(void);
int jscore_registry_get_capacity(void); /* 0 while the registry does not exist */
/* The name of entry `index` in registration order, or null. */
const char *jscore_registry_get_name(int index);
/* The hidden holder object, or null before the first installation. */
JSObjectRef jscore_real_get_holder(void);

#ifdef __cplusplus
}
#endif

#endif
