/* The native interface of the virtual machine kit, by role: a native is a plain function
 * `void f(KvmCall *)` that reads its arguments, reaches Java objects through handles, raises
 * exceptions by class name and sets its result through the calls below.
 *
 * Handles are JNI references: local ones live in the call's frame; in an asynchronous
 * native's worker the handles of `this` and the arguments are global references held by its
 * control block. Each module keeps its rows in one table and hands it over with
 * kvm_addNatives before its first run; the kit registers a class's rows when the run's
 * loader defines that class. */
#ifndef KVM_NATIVE_H
#define KVM_NATIVE_H

#include <jni.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KvmCall KvmCall;
typedef void *KvmHandle;
typedef void (*KvmNativeFunction)(KvmCall *call);

enum {
  KVM_NATIVE_DIRECT = 0, /* runs on the calling Java thread under the kit lock */
  KVM_NATIVE_ASYNC = 1,  /* runs on an asynchronous thread; the caller waits */
  KVM_NATIVE_HOST = 2    /* served by the host machine itself; never registered */
};

typedef struct KvmNativeRow {
  const char *className; /* '/' separated */
  const char *name;
  const char *descriptor; /* JNI method descriptor */
  int kind;
  void *entry; /* the row's trampoline; null for host-owned rows */
  KvmNativeFunction function;
} KvmNativeRow;

/* Adds rows (kept by pointer: the table must outlive the process's runs). 0, -1 for none. */
int kvm_addNatives(const KvmNativeRow *rows, int count);
/* The row of a method, or null. */
const KvmNativeRow *kvm_findNative(const char *className, const char *name, const char *descriptor);
/* Every row handed over, in order: the count; *rows receives a pointer per row. */
int kvm_listNatives(const KvmNativeRow *const **rows);

/* The call's JNI environment, for the few natives that need the machine's own interface. */
JNIEnv *kvm_jniEnv(KvmCall *call);

/* Arguments by declared position, 1 first; a long takes two positions. */
int32_t kvm_argInt(KvmCall *call, int n);
int64_t kvm_argLong(KvmCall *call, int n);
int kvm_argBoolean(KvmCall *call, int n);
uint16_t kvm_argChar(KvmCall *call, int n);
KvmHandle kvm_argObject(KvmCall *call, int n);
KvmHandle kvm_this(KvmCall *call);

/* -1 for null. */
int kvm_arrayLength(KvmCall *call, KvmHandle array);
int kvm_stringLength(KvmCall *call, KvmHandle string);
/* Region copies: 0, or -1 (null, out of range: nothing copied, nothing raised). */
int kvm_getByteRegion(KvmCall *call, KvmHandle array, int offset, int length, void *out);
int kvm_setByteRegion(KvmCall *call, KvmHandle array, int offset, int length, const void *in);
int kvm_getIntRegion(KvmCall *call, KvmHandle array, int offset, int length, int32_t *out);
int kvm_getCharRegion(KvmCall *call, KvmHandle array, int offset, int length, uint16_t *out);
int kvm_getStringRegion(KvmCall *call, KvmHandle string, int offset, int length, uint16_t *out);
/* Direct access to a byte array's elements (the digest natives); release writes back. */
uint8_t *kvm_byteElements(KvmCall *call, KvmHandle array);
void kvm_releaseByteElements(KvmCall *call, KvmHandle array, uint8_t *elements);
KvmHandle kvm_objectArrayElement(KvmCall *call, KvmHandle array, int index);

KvmHandle kvm_findClass(KvmCall *call, const char *name);
KvmHandle kvm_objectClass(KvmCall *call, KvmHandle object);
/* 1 when the call's object belongs to the run in progress (its class was defined by this run's
 * loader), else 0. The machine outlives a run: a finalizer may be called on an object of an
 * ended run, whose handles name nothing of this run, or what this run made since. */
int kvm_thisOfCurrentRun(KvmCall *call);
/* Fields by name and JNI signature; a missing field raises NoSuchFieldError (getters 0). */
int32_t kvm_getIntField(KvmCall *call, KvmHandle object, const char *name);
void kvm_setIntField(KvmCall *call, KvmHandle object, const char *name, int32_t value);
int kvm_getBooleanField(KvmCall *call, KvmHandle object, const char *name);
void kvm_setBooleanField(KvmCall *call, KvmHandle object, const char *name, int value);
KvmHandle kvm_getObjectField(KvmCall *call, KvmHandle object, const char *name, const char *signature);
void kvm_setObjectField(KvmCall *call, KvmHandle object, const char *name, const char *signature,
                        KvmHandle value);

/* A Java string from 8-bit text (each byte one character) or from UTF-16 units; null for a
 * null text. */
KvmHandle kvm_newString8(KvmCall *call, const char *text);
KvmHandle kvm_newString16(KvmCall *call, const uint16_t *units, int count);
KvmHandle kvm_newByteArray(KvmCall *call, const void *bytes, int length);

/* Raised when the native returns; a later raise in the same call replaces an earlier one. */
void kvm_raise(KvmCall *call, const char *className, const char *message);
int kvm_raised(KvmCall *call);

void kvm_returnInt(KvmCall *call, int32_t value);
void kvm_returnLong(KvmCall *call, int64_t value);
void kvm_returnBoolean(KvmCall *call, int value);
void kvm_returnObject(KvmCall *call, KvmHandle value);

/* The next word of the run's event store for the event natives. While the store is empty
 * the kit lock is released and the run's event wait callback is called (forever). 0 with
 * the word; -1 when the run is ending (the stop is raised in the call). */
int kvm_readEventWord(KvmCall *call, int32_t *word);

/* Around a blocking call in an asynchronous native's worker: the kit lock is released and
 * taken again. */
void kvm_allowCollection(KvmCall *call);
void kvm_forbidCollection(KvmCall *call);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <type_traits>

namespace kvmkit {

// The record a trampoline fills: JNI environment, `this` (or the class), the arguments.
struct CallRecord;
CallRecord *beginCall(JNIEnv *env, jobject self, void *storage);
void pushInt(CallRecord *call, jint value);
void pushLong(CallRecord *call, jlong value);
void pushObject(CallRecord *call, jobject value);
// Runs the native (locks, stop check, asynchronous hand-off) and throws what it raised.
void invoke(CallRecord *call, KvmNativeFunction function, int kind);
jint resultInt(CallRecord *call);
jlong resultLong(CallRecord *call);
jobject resultObject(CallRecord *call);
void endCall(CallRecord *call);
constexpr int kCallStorage = 512;

template <typename T> constexpr char codeOf() {
  if constexpr (std::is_same_v<T, void>) return 'V';
  else if constexpr (std::is_same_v<T, jint>) return 'I';
  else if constexpr (std::is_same_v<T, jlong>) return 'J';
  else if constexpr (std::is_same_v<T, jboolean>) return 'Z';
  else if constexpr (std::is_same_v<T, jchar>) return 'C';
  else if constexpr (std::is_same_v<T, jbyte>) return 'B';
  else if constexpr (std::is_same_v<T, jshort>) return 'S';
  else if constexpr (std::is_pointer_v<T> && std::is_convertible_v<T, jobject>) return 'L';
  else return '?';
}

// One descriptor element from `p`: its code ('L' for classes and arrays) and where it ends.
constexpr const char *nextCode(const char *p, char *code) {
  if (*p == 'L') {
    while (*p && *p != ';') ++p;
    *code = *p ? 'L' : '?';
    return *p ? p + 1 : p;
  }
  if (*p == '[') {
    while (*p == '[') ++p;
    char inner = 0;
    p = nextCode(p, &inner);
    *code = inner == '?' ? '?' : 'L';
    return p;
  }
  *code = *p ? *p : '?';
  return *p ? p + 1 : p;
}

template <typename R, typename... A> constexpr bool descriptorMatches(const char *d) {
  constexpr char params[] = {codeOf<A>()..., 0};
  if (*d++ != '(') return false;
  for (int i = 0; params[i]; ++i) {
    char code = 0;
    d = nextCode(d, &code);
    if (code != params[i]) return false;
  }
  if (*d++ != ')') return false;
  char ret = 0;
  d = nextCode(d, &ret);
  return ret == codeOf<R>() && *d == 0;
}

void descriptorDoesNotMatchTheTrampoline();  // never defined: a compile-time failure

template <typename Sig> struct Signature;
template <typename R, typename... A> struct Signature<R(A...)> {
  static consteval const char *checked(const char *descriptor) {
    if (!descriptorMatches<R, A...>(descriptor)) descriptorDoesNotMatchTheTrampoline();
    return descriptor;
  }
  template <KvmNativeFunction F, int Kind> static R JNICALL entry(JNIEnv *env, jobject self, A... args) {
    alignas(16) unsigned char storage[kCallStorage];
    CallRecord *call = beginCall(env, self, storage);
    (push(call, args), ...);
    invoke(call, F, Kind);
    if constexpr (std::is_same_v<R, void>) {
      endCall(call);
    } else if constexpr (std::is_same_v<R, jlong>) {
      R value = resultLong(call);
      endCall(call);
      return value;
    } else if constexpr (std::is_pointer_v<R>) {
      R value = static_cast<R>(resultObject(call));
      endCall(call);
      return value;
    } else {
      R value = static_cast<R>(resultInt(call));
      endCall(call);
      return value;
    }
  }

 private:
  static void push(CallRecord *call, jlong v) { pushLong(call, v); }
  static void push(CallRecord *call, jobject v) { pushObject(call, v); }
  template <typename T> static void push(CallRecord *call, T v) requires std::is_integral_v<T> {
    pushInt(call, static_cast<jint>(v));
  }
};

}  // namespace kvmkit

// A row whose descriptor is checked at compile time against the trampoline's C++ types `sig`
// (JNI types, e.g. `jint(jobject, jint)`).
#define KVM_NATIVE_ROW(cls, method, descriptor, kind, function, sig)                           \
  KvmNativeRow {                                                                              \
    cls, method, kvmkit::Signature<sig>::checked(descriptor), kind,                           \
        reinterpret_cast<void *>(&kvmkit::Signature<sig>::template entry<function, kind>), function \
  }
#define KVM_HOST_ROW(cls, method, descriptor) \
  KvmNativeRow { cls, method, descriptor, KVM_NATIVE_HOST, nullptr, nullptr }
#endif

#endif
