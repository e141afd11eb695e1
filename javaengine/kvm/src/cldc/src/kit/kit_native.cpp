// The native interface by role over JNI, and the trampolines' common part: every native runs
// under the kit lock; a native entered while the run ends raises the stop error instead; what
// a native raised is thrown when it returns.

#include <cstring>
#include <new>
#include <vector>

#include "kit_call.h"
#include "kit_internal.h"

// Carries one native call from Java arguments to Java result through a single CallRecord. The
// kvmkit functions build the record in storage the caller provides, push the arguments in order,
// invoke the native, read the result and destroy the record. In between, the native sees only the
// kvm_ functions, which read arguments, reach Java objects through the record's env and store a
// result or a raise in it. A raise is merely recorded while the native runs; invoke turns it into
// a Java exception afterwards.
static_assert(sizeof(kvmkit::CallRecord) <= kvmkit::kCallStorage, "the trampoline's storage is too small");

namespace {

// Arguments count from 1 in slots, and a long fills two: for (int, long, int) the native asks for
// 1, 2 and 4. An index outside the pushed slots yields a zero value.
jvalue arg(KvmCall *call, int n) {
  if (!call || n < 1 || n > call->argc) return jvalue{};
  return call->args[n - 1];
}

bool inRange(int size, int offset, int length) {
  // Comparing length with size - offset avoids the overflow that offset + length could hit. With
  // size 10, offset 8 and length 3 the test is 3 <= 2 and fails; offset 10 with length 0 passes.
  // The -1 that the length functions give for a null handle fails at the first test.
  return size >= 0 && offset >= 0 && length >= 0 && offset <= size && length <= size - offset;
}

// A failed lookup is recorded as a raise and returns null, so the getters below answer 0 or null
// and the setters do nothing. A native tells a real zero from a missing field with kvm_raised.
jfieldID fieldOf(KvmCall *call, jobject object, const char *name, const char *signature) {
  if (!call || !object || !name) return nullptr;
  JNIEnv *env = call->env;
  jclass cls = env->GetObjectClass(object);
  jfieldID id = cls ? env->GetFieldID(cls, name, signature) : nullptr;
  if (cls) env->DeleteLocalRef(cls);
  if (!id) {
    // The failed lookup left its own exception pending, and further JNI calls are not allowed
    // until it is cleared.
    env->ExceptionClear();
    kvm_raise(call, "java/lang/NoSuchFieldError", name);
  }
  return id;
}

// Results and new objects of a worker outlive its frame: they become global references.
jobject keep(KvmCall *call, jobject local) {
  if (!local || !call->worker) return local;
  jobject global = call->env->NewGlobalRef(local);
  call->env->DeleteLocalRef(local);
  return global;
}

}  // namespace

namespace kvmkit {

// Constructs the record in place without a heap allocation, so the storage must outlive the call
// and endCall must run the destructor.
CallRecord *beginCall(JNIEnv *env, jobject self, void *storage) {
  auto *call = new (storage) CallRecord();
  call->env = env;
  call->self = self;
  return call;
}

void pushInt(CallRecord *call, jint value) {
  if (call->argc < kKvmMaxArgs) call->args[call->argc++].i = value;
}

void pushLong(CallRecord *call, jlong value) {
  // Both slots must be free, otherwise the long is dropped whole and argc stays as it was.
  if (call->argc + 1 < kKvmMaxArgs) {
    call->args[call->argc].j = value;
    call->argc += 2;
  }
}

void pushObject(CallRecord *call, jobject value) {
  if (call->argc < kKvmMaxArgs) {
    // The mark lets kvm_argObject return null for a slot that holds a number instead of passing
    // its bits off as a reference.
    call->objectArg[call->argc] = true;
    call->args[call->argc++].l = value;
  }
}

void invoke(CallRecord *call, KvmNativeFunction function, int kind) {
  kit::lock();
  if (!kit::raiseIfStopping(call)) {
    if (kind == KVM_NATIVE_ASYNC) {
      kit::runAsync(call, function);
    } else {
      function(call);
    }
  }
  kit::unlock();
  // A JNI exception that is pending without a recorded raise is left pending in env.
  if (!call->raised) return;
  JNIEnv *env = call->env;
  // A recorded raise replaces whatever JNI left pending; FindClass and ThrowNew below need a clear
  // state.
  env->ExceptionClear();
  if (call->raiseClass == KIT_STOP_CLASS) {
    kit::throwStop(env);
    return;
  }
  jclass cls = env->FindClass(call->raiseClass.c_str());
  // An unknown class name must not lose the raise: the lookup's own error is cleared and the
  // message travels in a plain Error.
  if (!cls) {
    env->ExceptionClear();
    cls = env->FindClass("java/lang/Error");
  }
  if (cls) env->ThrowNew(cls, call->raiseMessage.empty() ? nullptr : call->raiseMessage.c_str());
}

// After a raise the three result readers answer zero or null, whatever the native had stored
// before it.
jint resultInt(CallRecord *call) { return call->raised ? 0 : call->result.i; }
jlong resultLong(CallRecord *call) { return call->raised ? 0 : call->result.j; }
jobject resultObject(CallRecord *call) { return call->raised ? nullptr : call->result.l; }
void endCall(CallRecord *call) { call->~CallRecord(); }

}  // namespace kvmkit

extern "C" {

JNIEnv *kvm_jniEnv(KvmCall *call) { return call ? call->env : nullptr; }

int32_t kvm_argInt(KvmCall *call, int n) { return arg(call, n).i; }
int64_t kvm_argLong(KvmCall *call, int n) { return arg(call, n).j; }
int kvm_argBoolean(KvmCall *call, int n) { return arg(call, n).i != 0; }
// Keeps the low 16 bits of the int slot, so 0x14E2D reads as 0x4E2D.
uint16_t kvm_argChar(KvmCall *call, int n) { return static_cast<uint16_t>(arg(call, n).i); }
KvmHandle kvm_argObject(KvmCall *call, int n) {
  return call && n >= 1 && n <= call->argc && call->objectArg[n - 1] ? call->args[n - 1].l : nullptr;
}
KvmHandle kvm_this(KvmCall *call) { return call ? call->self : nullptr; }

// Answers -1 for a null array, which keeps it distinct from an empty one; the region functions
// rely on this to refuse null.
int kvm_arrayLength(KvmCall *call, KvmHandle array) {
  return call && array ? call->env->GetArrayLength(static_cast<jarray>(array)) : -1;
}

int kvm_stringLength(KvmCall *call, KvmHandle string) {
  return call && string ? call->env->GetStringLength(static_cast<jstring>(string)) : -1;
}

int kvm_getByteRegion(KvmCall *call, KvmHandle array, int offset, int length, void *out) {
  if (!out || !inRange(kvm_arrayLength(call, array), offset, length)) return -1;
  call->env->GetByteArrayRegion(static_cast<jbyteArray>(array), offset, length, static_cast<jbyte *>(out));
  return 0;
}

int kvm_setByteRegion(KvmCall *call, KvmHandle array, int offset, int length, const void *in) {
  if (!in || !inRange(kvm_arrayLength(call, array), offset, length)) return -1;
  call->env->SetByteArrayRegion(static_cast<jbyteArray>(array), offset, length, static_cast<const jbyte *>(in));
  return 0;
}

int kvm_getIntRegion(KvmCall *call, KvmHandle array, int offset, int length, int32_t *out) {
  if (!out || !inRange(kvm_arrayLength(call, array), offset, length)) return -1;
  call->env->GetIntArrayRegion(static_cast<jintArray>(array), offset, length, out);
  return 0;
}

int kvm_getCharRegion(KvmCall *call, KvmHandle array, int offset, int length, uint16_t *out) {
  if (!out || !inRange(kvm_arrayLength(call, array), offset, length)) return -1;
  call->env->GetCharArrayRegion(static_cast<jcharArray>(array), offset, length, out);
  return 0;
}

int kvm_getStringRegion(KvmCall *call, KvmHandle string, int offset, int length, uint16_t *out) {
  if (!out || !inRange(kvm_stringLength(call, string), offset, length)) return -1;
  call->env->GetStringRegion(static_cast<jstring>(string), offset, length, out);
  return 0;
}

// JNI may hand out a copy, so writes are sure to reach the array only once kvm_releaseByteElements
// runs; its mode 0 copies back and frees the buffer. Each non-null result needs that release.
uint8_t *kvm_byteElements(KvmCall *call, KvmHandle array) {
  if (!call || !array) return nullptr;
  return reinterpret_cast<uint8_t *>(call->env->GetByteArrayElements(static_cast<jbyteArray>(array), nullptr));
}

void kvm_releaseByteElements(KvmCall *call, KvmHandle array, uint8_t *elements) {
  if (call && array && elements)
    call->env->ReleaseByteArrayElements(static_cast<jbyteArray>(array), reinterpret_cast<jbyte *>(elements), 0);
}

KvmHandle kvm_objectArrayElement(KvmCall *call, KvmHandle array, int index) {
  // A length of 1 makes the range test mean index < array length. A bad index gives null with no
  // raise, the same answer as a null element.
  if (!inRange(kvm_arrayLength(call, array), index, 1)) return nullptr;
  return keep(call, call->env->GetObjectArrayElement(static_cast<jobjectArray>(array), index));
}

KvmHandle kvm_findClass(KvmCall *call, const char *name) {
  if (!call || !name) return nullptr;
  jclass cls = call->env->FindClass(name);
  if (!cls) call->env->ExceptionClear();
  return keep(call, cls);
}

KvmHandle kvm_objectClass(KvmCall *call, KvmHandle object) {
  return call && object ? keep(call, call->env->GetObjectClass(static_cast<jobject>(object))) : nullptr;
}

// Asks the class of this for its loader through Class.getClassLoader and compares that with the
// run's loader, so an object left from an earlier run's loader answers 0.
int kvm_thisOfCurrentRun(KvmCall *call) {
  if (!call || !call->self) return 0;
  JNIEnv *env = call->env;
  jclass cls = env->GetObjectClass(static_cast<jobject>(call->self));
  jclass classClass = env->FindClass("java/lang/Class");
  jmethodID loaderOf =
      classClass ? env->GetMethodID(classClass, "getClassLoader", "()Ljava/lang/ClassLoader;") : nullptr;
  jobject loader = cls && loaderOf ? env->CallObjectMethod(cls, loaderOf) : nullptr;
  if (env->ExceptionCheck()) env->ExceptionClear();
  const jobject current = kit::run().loader;
  // Both must be non-null because IsSameObject treats two nulls as equal: a host class without a
  // loader would otherwise match while no run has one.
  const bool same = loader && current && env->IsSameObject(loader, current);
  for (jobject local : {static_cast<jobject>(loader), static_cast<jobject>(classClass), static_cast<jobject>(cls)})
    if (local) env->DeleteLocalRef(local);
  return same ? 1 : 0;
}

int32_t kvm_getIntField(KvmCall *call, KvmHandle object, const char *name) {
  jfieldID id = fieldOf(call, static_cast<jobject>(object), name, "I");
  return id ? call->env->GetIntField(static_cast<jobject>(object), id) : 0;
}

void kvm_setIntField(KvmCall *call, KvmHandle object, const char *name, int32_t value) {
  if (jfieldID id = fieldOf(call, static_cast<jobject>(object), name, "I"))
    call->env->SetIntField(static_cast<jobject>(object), id, value);
}

int kvm_getBooleanField(KvmCall *call, KvmHandle object, const char *name) {
  jfieldID id = fieldOf(call, static_cast<jobject>(object), name, "Z");
  return id ? call->env->GetBooleanField(static_cast<jobject>(object), id) != 0 : 0;
}

void kvm_setBooleanField(KvmCall *call, KvmHandle object, const char *name, int value) {
  if (jfieldID id = fieldOf(call, static_cast<jobject>(object), name, "Z"))
    call->env->SetBooleanField(static_cast<jobject>(object), id, value ? JNI_TRUE : JNI_FALSE);
}

KvmHandle kvm_getObjectField(KvmCall *call, KvmHandle object, const char *name, const char *signature) {
  jfieldID id = fieldOf(call, static_cast<jobject>(object), name, signature);
  return id ? keep(call, call->env->GetObjectField(static_cast<jobject>(object), id)) : nullptr;
}

void kvm_setObjectField(KvmCall *call, KvmHandle object, const char *name, const char *signature, KvmHandle value) {
  if (jfieldID id = fieldOf(call, static_cast<jobject>(object), name, signature))
    call->env->SetObjectField(static_cast<jobject>(object), id, static_cast<jobject>(value));
}

KvmHandle kvm_newString8(KvmCall *call, const char *text) {
  if (!call || !text) return nullptr;
  const size_t length = std::strlen(text);
  std::vector<jchar> units(length);
  // Each byte becomes one UTF-16 unit, so 0xE9 gives U+00E9 and UTF-8 sequences are not decoded.
  // The unsigned cast prevents sign extension to 0xFFE9.
  for (size_t i = 0; i < length; ++i) units[i] = static_cast<unsigned char>(text[i]);
  return kvm_newString16(call, units.data(), static_cast<int>(length));
}

KvmHandle kvm_newString16(KvmCall *call, const uint16_t *units, int count) {
  if (!call || (!units && count > 0) || count < 0) return nullptr;
  return keep(call, call->env->NewString(units, count));
}

KvmHandle kvm_newByteArray(KvmCall *call, const void *bytes, int length) {
  if (!call || length < 0 || (!bytes && length > 0)) return nullptr;
  jbyteArray array = call->env->NewByteArray(length);
  // The exception from a failed allocation is not cleared here and stays pending in env.
  if (!array) return nullptr;
  if (length > 0) call->env->SetByteArrayRegion(array, 0, length, static_cast<const jbyte *>(bytes));
  return keep(call, array);
}

// Does not interrupt the native, which must return by itself. A later raise replaces an earlier
// one, except after a stop.
void kvm_raise(KvmCall *call, const char *className, const char *message) {
  if (!call || !className) return;
  if (call->raised && call->raiseClass == KIT_STOP_CLASS) return;  // the run's end wins
  call->raised = true;
  call->raiseClass = className;
  call->raiseMessage = message ? message : "";
}

int kvm_raised(KvmCall *call) { return call && call->raised ? 1 : 0; }

void kvm_returnInt(KvmCall *call, int32_t value) {
  if (call) call->result.i = value;
}
void kvm_returnLong(KvmCall *call, int64_t value) {
  if (call) call->result.j = value;
}
void kvm_returnBoolean(KvmCall *call, int value) {
  if (call) call->result.i = value ? 1 : 0;
}
void kvm_returnObject(KvmCall *call, KvmHandle value) {
  if (!call) return;
  call->result.l = static_cast<jobject>(value);
  call->objectResult = true;
}

// Gives up every level of the kit lock this thread holds and remembers the count in the call; a
// repeated call changes nothing. Other natives can run until kvm_forbidCollection, so state
// guarded by the lock may differ afterwards.
void kvm_allowCollection(KvmCall *call) {
  if (call && call->heldDepth == 0) call->heldDepth = kit::releaseAll();
}

// Blocks until the lock is free, then restores the saved depth: a native that released 2 levels
// takes 2 again. Without a matching release it does nothing. It belongs before the native returns,
// since invoke then gives back its own level.
void kvm_forbidCollection(KvmCall *call) {
  if (call && call->heldDepth > 0) {
    kit::retake(call->heldDepth);
    call->heldDepth = 0;
  }
}

}  // extern "C"
