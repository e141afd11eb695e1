// One run of the virtual machine on the calling thread: arguments, heap size, the class
// path, the property lists, the asynchronous threads, a fresh loader, the main class, the run
// and its clean-up.
//
// The run ends normally, through a stop (kvm_stop from any thread, or Main.exitInternal),
// or through an uncaught throwable. A stop sets the run's result, interrupts its threads and
// makes every native entered afterwards throw the kit's stop error, which unwinds to here.

#include "kvm_start.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cldc_resource.h"
#include "kfile.h"
#include "kit/kit_internal.h"
#include "midp_properties.h"
#include "pcsl_util.h"
#include "runtime_md.h"
#include "sdk_ini.h"
#include "vm_natives.h"

// Drives a whole run from kvm_start, which blocks until main has returned and kvm_cleanup is done.
// The shared state is the kit's single Run record: its atomic flags carry stops, exits and fatal
// errors from other threads to the code that picks the result, and its global references hold the
// loader, main thread and thread group. Flags are reset before the run is marked active, and the
// suite and properties are in place before the machine is requested. Clean-up ends the threads
// first, then releases the resources and references they may use.
#define START_LOG(step) KVM_LOG("[JavaEngine][kvm][cldc] kvm_start %d...\n", step)

namespace {

constexpr const char *kReservedPrefix = "com/sun/cldc/kit/";

int64_t nowMs() { return runtime_md_currentTime(); }

// Leaves *out unchanged when the key is missing or its text does not start with a number, so one
// bad entry sends kvm_heapSizeFor to its built-in limits.
bool readKiB(const char *key, unsigned *out) {
  const char *text = sdk_ini_getString(key);
  if (!text) return false;
  if (std::sscanf(text, "%u", out) != 1) {
    KVM_LOG("[JavaEngine][kvm][cldc] %s = \"%s\" is not a number\n", key, text);
    return false;
  }
  return true;
}

// "class: message" (or the class alone) of a throwable; clears it.
std::string describe(JNIEnv *env, jthrowable error) {
  std::string text = "java.lang.Throwable";
  jclass cls = env->GetObjectClass(error);
  jclass classClass = env->FindClass("java/lang/Class");
  jmethodID getName = classClass ? env->GetMethodID(classClass, "getName", "()Ljava/lang/String;") : nullptr;
  jclass throwable = env->FindClass("java/lang/Throwable");
  jmethodID getMessage = throwable ? env->GetMethodID(throwable, "getMessage", "()Ljava/lang/String;") : nullptr;
  auto utf = [&](jobject s) {
    std::string out;
    if (!s) return out;
    if (const char *c = env->GetStringUTFChars(static_cast<jstring>(s), nullptr)) {
      out = c;
      env->ReleaseStringUTFChars(static_cast<jstring>(s), c);
    }
    return out;
  };
  if (getName) text = utf(env->CallObjectMethod(cls, getName));
  if (getMessage) {
    const std::string message = utf(env->CallObjectMethod(error, getMessage));
    if (!message.empty()) text += ": " + message;
  }
  env->ExceptionClear();
  return text;
}

void fatalPrint(const std::string &text) { sdk_printf("[kvm] fatal: %s\n", text.c_str()); }

// Takes over the local reference: it is deleted here, and the caller owns the global one. Null
// passes through, so a failed creation needs no check before the call.
jobject newGlobal(JNIEnv *env, jobject local) {
  if (!local) return nullptr;
  jobject global = env->NewGlobalRef(local);
  env->DeleteLocalRef(local);
  return global;
}

// The loader's class of `name` ('.' or '/' separated), or null with an error pending.
jclass kvm_loadMainClass(JNIEnv *env, jobject loader, const std::string &name) {
  std::string internal = name;
  // The reserved prefix is written with slashes, so normalising first refuses both
  // com.sun.cldc.kit.X and com/sun/cldc/kit/X.
  for (char &c : internal) c = c == '.' ? '/' : c;
  jclass noClass = env->FindClass("java/lang/NoClassDefFoundError");
  if (name.empty() || name[0] == '[' || internal.rfind(kReservedPrefix, 0) == 0) {
    env->ThrowNew(noClass, name.c_str());
    return nullptr;
  }
  // ClassLoader.loadClass expects dotted names, so com/a/Main goes in as com.a.Main.
  std::string dotted = internal;
  for (char &c : dotted) c = c == '/' ? '.' : c;
  jclass loaderClass = env->FindClass("java/lang/ClassLoader");
  jmethodID loadClass = env->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
  jstring jname = env->NewStringUTF(dotted.c_str());
  auto cls = static_cast<jclass>(env->CallObjectMethod(loader, loadClass, jname));
  // Whatever the loader threw is replaced by a NoClassDefFoundError with the slash-separated name.
  // The clear must come first, because ThrowNew may not be called with an exception pending.
  if (!cls || env->ExceptionCheck()) {
    env->ExceptionClear();
    env->ThrowNew(noClass, internal.c_str());
    return nullptr;
  }
  return cls;
}

// A negative argc gives an empty array, and a null argv or a null entry becomes an empty string,
// so main never finds a null element from those.
jobjectArray kvm_makeArgs(JNIEnv *env, int argc, char **argv) {
  const int count = argc > 0 ? argc : 0;
  jclass stringClass = env->FindClass("java/lang/String");
  jobjectArray array = env->NewObjectArray(count, stringClass, nullptr);
  for (int i = 0; array && i < count; ++i) {
    jstring s = env->NewStringUTF(argv && argv[i] ? argv[i] : "");
    env->SetObjectArrayElement(array, i, s);
    // Dropped in each round so that a long argument list does not pile up local references in the
    // run's frame.
    env->DeleteLocalRef(s);
  }
  return array;
}

// Calls a static no-argument method of a class of the run's loader; false on failure.
bool callStatic(JNIEnv *env, jobject loader, const char *name, const char *method) {
  jclass cls = kvm_loadMainClass(env, loader, name);
  jmethodID id = cls ? env->GetStaticMethodID(cls, method, "()V") : nullptr;
  if (id) env->CallStaticVoidMethod(cls, id);
  const bool ok = id && !env->ExceptionCheck();
  // Leaves nothing pending, so a failed call here cannot disturb the JNI calls that follow in
  // kvm_start.
  env->ExceptionClear();
  return ok;
}

jobject newThreadGroup(JNIEnv *env) {
  jclass groupClass = env->FindClass("java/lang/ThreadGroup");
  jmethodID init = groupClass ? env->GetMethodID(groupClass, "<init>", "(Ljava/lang/String;)V") : nullptr;
  jstring name = env->NewStringUTF("kvm-run");
  jobject group = init ? env->NewObject(groupClass, init, name) : nullptr;
  env->ExceptionClear();
  // The group has to be a global reference because kvm_start may detach the thread right after
  // this returns, which ends its local references.
  return newGlobal(env, group);
}

// Interrupts the run's threads, waits up to 2 s for them and stops those still alive.
void endRunThreads(JNIEnv *env) {
  kit::Run &run = kit::run();
  if (!run.group) return;
  jclass groupClass = env->FindClass("java/lang/ThreadGroup");
  jclass threadClass = env->FindClass("java/lang/Thread");
  jmethodID interrupt = env->GetMethodID(groupClass, "interrupt", "()V");
  jmethodID activeCount = env->GetMethodID(groupClass, "activeCount", "()I");
  jmethodID enumerate = env->GetMethodID(groupClass, "enumerate", "([Ljava/lang/Thread;)I");
  jmethodID join = env->GetMethodID(threadClass, "join", "(J)V");
  jmethodID isAlive = env->GetMethodID(threadClass, "isAlive", "()Z");
  jmethodID stop = env->GetMethodID(threadClass, "stop", "()V");
  jmethodID current = env->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
  env->CallVoidMethod(run.group, interrupt);
  env->ExceptionClear();
  const jint count = env->CallIntMethod(run.group, activeCount);
  // activeCount is only an estimate and enumerate silently drops threads that do not fit, so four
  // spare places allow for threads started in between.
  jobjectArray threads = env->NewObjectArray(count + 4, threadClass, nullptr);
  const jint found = threads ? env->CallIntMethod(run.group, enumerate, threads) : 0;
  jobject self = env->CallStaticObjectMethod(threadClass, current);
  env->ExceptionClear();
  // One deadline is shared by all threads. If the first takes 1500 ms to end, the second gets at
  // most 500 ms, and once the time is used up the rest are only checked with isAlive.
  const int64_t deadline = sdk_time_getMs() + 2000;
  for (jint i = 0; i < found; ++i) {
    jobject thread = env->GetObjectArrayElement(threads, i);
    // Joining the calling thread would only use up the whole wait, as it cannot end while it waits
    // for itself.
    if (!thread || env->IsSameObject(thread, self)) continue;
    const int64_t left = deadline - sdk_time_getMs();
    // The guard matters: join(0) waits without limit and a negative time throws.
    if (left > 0) env->CallVoidMethod(thread, join, static_cast<jlong>(left));
    env->ExceptionClear();
    if (env->CallBooleanMethod(thread, isAlive)) {
      KVM_LOG("[kvm] a thread of the run outlived its end and is stopped\n");
      env->CallVoidMethod(thread, stop);
    }
    // An exception from join, isAlive or stop is dropped so that the loop still reaches the
    // remaining threads.
    env->ExceptionClear();
    env->DeleteLocalRef(thread);
  }
}

}  // namespace

extern "C" {

// Returns bytes. The configured limits apply only when all three keys can be read; a request of 0
// then takes the default and a negative one the minimum. With limits 1024 and 4096, a request of
// 2048 gives 2048 * 1024 = 2097152, and 3000000 is cut to 4096, giving 4194304.
int32_t kvm_heapSizeFor(int32_t requested) {
  unsigned minimum = 0, maximum = 0, fallback = 0;
  if (readKiB("kvm-javaheap-minszie", &minimum) && readKiB("kvm-javaheap-maxsize", &maximum) &&
      readKiB("kvm-javaheap-defalutsize", &fallback)) {
    // The request is compared with the KiB values as it stands.
    int64_t chosen = requested;
    if (requested == 0) {
      chosen = fallback;
    } else if (requested < static_cast<int64_t>(minimum)) {
      chosen = minimum;
    } else if (requested > static_cast<int64_t>(maximum)) {
      chosen = maximum;
    }
    chosen *= 1024;
    // 2097152 KiB is already 2^31 bytes, one more than int32_t holds, so the product is formed in
    // 64 bits and capped.
    return chosen > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(chosen);
  }
  // Without the configured limits the request counts as bytes and is kept between 1 MiB and 4 MiB:
  // 0 or a negative value gives 1048576, and 2000000 stays as it is.
  if (requested <= 0xFFFFF) return 0x100000;
  if (requested > 0x400000) return 0x400000;
  return requested;
}

// Only records the error; the running code is not interrupted. kvm_start turns the flag into 128
// after main returns, unless an exit or a stop takes precedence.
void kvm_fatalError(const char *message) {
  sdk_printf("[kvm] fatal error: %s\n", message ? message : "");
  kit::run().fatal.store(1);
}

int kvm_stop(void) {
  kit::Run &run = kit::run();
  if (!run.active.load()) return -1;
  // Set before the wake-ups, so that a waiter woken by them finds the stop already recorded.
  run.stopping.store(1);
  kit::asyncWake();
  kit::wakeEventReaders();
  bool attached = false;
  JNIEnv *env = kit::attach(&attached);
  if (env && run.group) {
    jclass groupClass = env->FindClass("java/lang/ThreadGroup");
    jmethodID interrupt = groupClass ? env->GetMethodID(groupClass, "interrupt", "()V") : nullptr;
    if (interrupt) env->CallVoidMethod(run.group, interrupt);
    env->ExceptionClear();
  }
  // A thread that was attached before the call stays attached; only an attachment made here is
  // undone.
  if (attached) kit::detach();
  return 0;
}

void kvm_exitRun(int value) {
  kit::Run &run = kit::run();
  // An exit value that arrives after a stop or an earlier exit is dropped.
  if (run.stopping.load()) return;
  run.exitValue.store(value);
  // Stored after the value, so whoever sees the request also sees the value that belongs to it.
  run.exitRequested.store(1);
  run.stopping.store(1);
  kit::asyncWake();
  kit::wakeEventReaders();
}

const char *kvm_getSystemProperty(const char *name) { return midp_getSystemProperty(name); }

// Returns -1 for unusable arguments before any run state is touched. Otherwise the result is 0 for
// a normal end, the value given to kvm_exitRun, 1 for a stop or a failed set-up, or 128 for an
// uncaught throwable or fatal error.
int kvm_start(const KvmStartArgs *args) {
  START_LOG(1);
  if (!args || !args->jar || args->jarLength <= 0 || !args->mainClass) return -1;
  const std::string mainClass = args->mainClass;
  kit::Run &run = kit::run();
  run.heapSize = kvm_heapSizeFor(args->heapSize);
  KVM_LOG("[JavaEngine][kvm][cldc] kvm_start 7... RequestedHeapSize = %d\n", run.heapSize);
  vm_addNatives();
  run.stopping.store(0);
  run.exitRequested.store(0);
  run.exitValue.store(0);
  run.fatal.store(0);
  run.eventWait.store(args->eventWait);
  kvm_clearEvents();
  // Last of the resets: kvm_stop refuses with -1 until this is set, so the zeroing above cannot
  // wipe out a stop that was accepted for this run.
  run.active.store(1);
  int result = 0;

  START_LOG(9);
  // Only the pointer is kept, so the caller's JAR bytes must stay valid until kvm_cleanup clears
  // it.
  kfile_setSuite(args->jar, args->jarLength);
  START_LOG(11);
  midp_properties_initialize();
  START_LOG(13);
  runtime_md_initNative();
  std::string reason;
  JavaVM *vm = kit::machine(&reason);
  JNIEnv *env = nullptr;
  bool attached = false;
  if (!vm) {
    sdk_printf("the Java machine could not be started: %s\n", reason.c_str());
    result = 1;
  } else {
    START_LOG(15);
    runtime_md_startAsync();
    kit::asyncInitializeRun();
    START_LOG(17);
    // A fresh group per run: the run's threads are the group's.
    {
      // A thread's group is chosen when it attaches. The thread therefore attaches briefly to
      // create the group, detaches, and attaches again below as a member of it.
      bool tmpAttached = false;
      JNIEnv *tmp = kit::attach(&tmpAttached, nullptr, "kvm-start");
      jobject group = tmp ? newThreadGroup(tmp) : nullptr;
      if (tmpAttached) kit::detach();
      run.group = group;
    }
    env = kit::attach(&attached, run.group, "kvm-main");
    if (!env) {
      sdk_printf("the Java machine could not be started: the thread could not attach\n");
      result = 1;
    }
  }
  if (env) {
    // Popped after the run, so local references are released even when the thread was attached
    // beforehand and is not detached here.
    env->PushLocalFrame(64);
    START_LOG(19);
    jmethodID init = env->GetMethodID(kit::runLoaderClass(), "<init>", "()V");
    {
      // Finalizers of an ended run's objects read the loader under the kit lock.
      jobject loader = newGlobal(env, env->NewObject(kit::runLoaderClass(), init));
      kit::lock();
      run.loader = loader;
      kit::unlock();
    }
    jclass threadClass = env->FindClass("java/lang/Thread");
    jmethodID current = env->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
    run.mainThread = newGlobal(env, env->CallStaticObjectMethod(threadClass, current));
    START_LOG(21);
    // The result is ignored: a failed installation does not keep the program from starting.
    callStatic(env, run.loader, "com/sun/midp/io/SystemOutputStream", "install");
    START_LOG(23);
    jclass cls = run.loader ? kvm_loadMainClass(env, run.loader, mainClass) : nullptr;
    jmethodID mainMethod = cls ? env->GetStaticMethodID(cls, "main", "([Ljava/lang/String;)V") : nullptr;
    START_LOG(25);
    jobjectArray argv = mainMethod ? kvm_makeArgs(env, args->argc, args->argv) : nullptr;
    START_LOG(29);
    cldc_resourceManager_initialize();
    START_LOG(33);
    // Catches a missing loader, class, main method or argument array. With no exception pending,
    // the message is built from the requested class name.
    if (!mainMethod || !argv) {
      jthrowable error = env->ExceptionOccurred();
      fatalPrint(error ? describe(env, error) : "java.lang.NoClassDefFoundError: " + mainClass);
      result = 1;
    } else if (run.stopping.load()) {
      // Stopped while the run was being set up: the program does not start.
      START_LOG(34);
      result = 1;
    } else {
      // Runs on this thread. Once main returns the run is over, and threads it left behind are
      // ended by the clean-up rather than waited for as long as they like.
      env->CallStaticVoidMethod(cls, mainMethod, argv);
      jthrowable error = env->ExceptionOccurred();
      if (error) {
        const bool stopError = env->IsInstanceOf(error, kit::stopErrorClass());
        const std::string text = describe(env, error);
        if (!stopError && !run.stopping.load()) KVM_LOG("[kvm] uncaught %s\n", text.c_str());
      }
      // Tested before the stop flag because kvm_exitRun sets both. In the other order, an exit
      // with value 3 would come back as 1.
      if (run.exitRequested.load()) {
        result = run.exitValue.load();
      } else if (run.stopping.load()) {
        START_LOG(34);
        result = 1;
      } else if (error || run.fatal.load()) {
        START_LOG(35);
        result = 128;
      }
    }
    env->PopLocalFrame(nullptr);
  }
  KVM_LOG("[j2me][cleanup][vmExit] start time =[%lld]\n", static_cast<long long>(nowMs()));
  // Reached on the failed set-up paths too, since the suite, properties and active flag were set
  // before the machine was requested.
  kvm_cleanup();
  KVM_LOG("[j2me][cleanup][vmExit] end time = [%lld]\n", static_cast<long long>(nowMs()));
  if (attached) kit::detach();
  return result;
}

// Threads are ended before the resource manager is finalised, because their natives may still be
// using its records.
void kvm_cleanup(void) {
  kit::Run &run = kit::run();
  // The kit's first step: the run is ending; natives entered from now on raise the stop.
  run.stopping.store(1);
  kit::asyncWake();
  bool attached = false;
  JNIEnv *env = kit::machineLoaded() ? kit::attach(&attached) : nullptr;
  if (env) endRunThreads(env);
  cldc_resourceManager_finalize();
  KVM_LOG("[vm] kvm_cleanup 8\n");
  runtime_md_stopAsync();
  KVM_LOG("[vm] kvm_cleanup 9\n");
  kit::asyncFinalizeRun();
  // From here kvm_stop answers -1, before the references it would use are deleted.
  run.active.store(0);
  run.eventWait.store(nullptr);
  kvm_clearEvents();
  if (env) {
    kit::lock();
    // Deleted and nulled under the lock that guards the loader's publication, so a reader holding
    // it sees either a live reference or null.
    for (jobject *ref : {&run.loader, &run.mainThread, &run.group}) {
      if (*ref) env->DeleteGlobalRef(*ref);
      *ref = nullptr;
    }
    kit::unlock();
  }
  kit::closeArchives();
  kfile_setSuite(nullptr, 0);
  if (attached) kit::detach();
  // Property values handed out during the run become invalid here.
  midp_properties_finalize();
}

}  // extern "C"
