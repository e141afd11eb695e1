// The state of the run in progress, and its stop error.

#include "kit_call.h"
#include "kit_internal.h"

namespace kit {

Run &run() {
  static Run state;
  return state;
}

bool raiseIfStopping(KvmCall *call) {
  if (!run().stopping.load()) return false;
  kvm_raise(call, KIT_STOP_CLASS, nullptr);
  return true;
}

void throwStop(JNIEnv *env) {
  jclass cls = stopErrorClass();
  jmethodID init = cls ? env->GetMethodID(cls, "<init>", "()V") : nullptr;
  jobject error = init ? env->NewObject(cls, init) : nullptr;
  if (error) env->Throw(static_cast<jthrowable>(error));
}

}  // namespace kit
