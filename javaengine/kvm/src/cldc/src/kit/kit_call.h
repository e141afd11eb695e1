// The per-call record of a native.
#ifndef KIT_CALL_H
#define KIT_CALL_H

#include <jni.h>

#include <string>

#include "kvm_native.h"

constexpr int kKvmMaxArgs = 24;

struct KvmCall {
  JNIEnv *env = nullptr;
  jobject self = nullptr;
  int argc = 0;
  jvalue args[kKvmMaxArgs] = {};
  bool objectArg[kKvmMaxArgs] = {};
  jvalue result = {};
  bool objectResult = false;
  bool worker = false;  // an asynchronous native's worker: handles are global references
  bool raised = false;
  std::string raiseClass;
  std::string raiseMessage;
  int heldDepth = 0;  // the kit lock's depth released by kvm_allowCollection
};

namespace kvmkit {
struct CallRecord : KvmCall {};
}  // namespace kvmkit

#define KIT_STOP_CLASS "com/sun/cldc/kit/StopError"

#endif
