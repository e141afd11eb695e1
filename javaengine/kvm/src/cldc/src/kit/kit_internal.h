// What the kit's files share: the kit lock, the machine, the run's state, the native table
// and the class path.
//
// Lock order: the kit lock, then a control block's lock, then the async state's mutex
// (runtime_md). Nothing calls out of the kit with a control block's lock held.
#ifndef KIT_INTERNAL_H
#define KIT_INTERNAL_H

#include <jni.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "kvm_native.h"
#include "kvm_start.h"
#include "sdk_print.h"

#define KVM_LOG(...) SDK_LOG("debug-kvm-level", 7, __VA_ARGS__)

namespace kit {

// ---- the kit lock: recursive, released whole inside waits.
void lock();
void unlock();
// Releases every level this thread holds and returns how many; retake() takes them again.
int releaseAll();
void retake(int depth);
bool heldByMe();

// ---- the machine.
// The process's machine, created on first use; null with `reason` filled when it cannot be.
JavaVM *machine(std::string *reason);
// True once the machine runs, or was refused for good.
bool machineStarted();
bool machineLoaded();
// The calling thread's environment, attaching it (as a daemon) when needed; *attached tells
// whether this call attached it.
JNIEnv *attach(bool *attached, jobject group = nullptr, const char *name = nullptr);
void detach();
JNIEnv *currentEnv();
// The kit's classes of the application class loader (defined once per process).
jclass runLoaderClass();
jclass stopErrorClass();

// ---- the run.
struct Run {
  std::atomic<uint32_t> generation{0};
  std::atomic<int> active{0};
  std::atomic<int> stopping{0};  // 1 once a stop or exit was asked
  std::atomic<int> exitRequested{0};
  std::atomic<int> exitValue{0};
  std::atomic<int> fatal{0};
  jobject loader = nullptr;      // global
  jobject mainThread = nullptr;  // global
  jobject group = nullptr;       // global
  int32_t heapSize = 0;
  std::atomic<KvmEventWait> eventWait{nullptr};
};
Run &run();
// Raises the stop error in this call when the run is ending: true when it did.
bool raiseIfStopping(KvmCall *call);
void throwStop(JNIEnv *env);

// Wakes a reader waiting for events (a stop was asked).
void wakeEventReaders();

// ---- the native table.
// Registers the rows of class `name` ('/' separated) on `cls`; false when one failed.
bool registerClassNatives(JNIEnv *env, jclass cls, const char *name);

// ---- asynchronous natives.
void asyncInitializeRun();
void asyncFinalizeRun();
void runAsync(KvmCall *call, KvmNativeFunction function);
// Wakes callers waiting on blocks (a stop was asked).
void asyncWake();

// ---- the class path.
// Entry bytes of an image ("suite.jar", "classes", or an optional image's name) into *out;
// false when the image or the entry is missing or unreadable.
bool readEntry(const char *image, const char *entry, std::string *out);
// The run's archives are opened on first use and closed here.
void closeArchives();
// The bytes of a class of the class library, or of the suite (checked); false when neither.
bool classBytes(const std::string &internalName, std::string *out, bool *fromSuite);

}  // namespace kit

#endif
