// The host JDK's machine, loaded with dlopen on the first run and created once per process on
// that run's thread. Nothing of the JDK is linked: a box that never starts a Java program
// maps none of it.
//
// Options: -Xrs leaves SIGINT/SIGTERM to the box; the serial collector and the first tier
// of the compiler keep the machine small and quick to start; the class path is empty, since
// every class of a run comes from memory through the run's loader.

#include <dlfcn.h>
#include <pthread.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "kit_internal.h"
#include "sdk_ini.h"

namespace kit {
namespace {

std::mutex gMachineMutex;
JavaVM *gMachine = nullptr;
std::string gFailure;
jclass gRunLoader = nullptr;
jclass gStopError = nullptr;

using CreateJavaVM = jint (*)(JavaVM **, void **, void *);

// The heap the machine may grow to: the largest run heap (4 MiB) is far below what the host
// machine's own class library needs, so the allowance is the machine's, not the run's.
constexpr const char *kHeapOption = "-Xmx64m";

jclass defineKitClass(JNIEnv *env, jobject appLoader, const char *name) {
  std::string bytes;
  if (!readEntry("classes", (std::string(name) + ".class").c_str(), &bytes)) return nullptr;
  jclass cls = env->DefineClass(name, appLoader, reinterpret_cast<const jbyte *>(bytes.data()),
                                static_cast<jsize>(bytes.size()));
  if (!cls) {
    env->ExceptionClear();
    return nullptr;
  }
  jclass global = static_cast<jclass>(env->NewGlobalRef(cls));
  env->DeleteLocalRef(cls);
  return global;
}

jclass JNICALL define0(JNIEnv *env, jclass, jobject loader, jstring name);
jboolean JNICALL hostAllowed0(JNIEnv *env, jclass, jstring name);

bool prepareKitClasses(JNIEnv *env, std::string *reason) {
  jclass loaderClass = env->FindClass("java/lang/ClassLoader");
  jmethodID system = loaderClass ? env->GetStaticMethodID(loaderClass, "getSystemClassLoader", "()Ljava/lang/ClassLoader;")
                                 : nullptr;
  jobject appLoader = system ? env->CallStaticObjectMethod(loaderClass, system) : nullptr;
  if (!appLoader || env->ExceptionCheck()) {
    env->ExceptionClear();
    *reason = "no application class loader";
    return false;
  }
  gRunLoader = defineKitClass(env, appLoader, "com/sun/cldc/kit/RunLoader");
  gStopError = defineKitClass(env, appLoader, "com/sun/cldc/kit/StopError");
  if (!gRunLoader || !gStopError) {
    *reason = "the class library lacks the kit's classes";
    return false;
  }
  const JNINativeMethod methods[] = {
      {const_cast<char *>("define0"), const_cast<char *>("(Lcom/sun/cldc/kit/RunLoader;Ljava/lang/String;)Ljava/lang/Class;"),
       reinterpret_cast<void *>(&define0)},
      {const_cast<char *>("hostAllowed0"), const_cast<char *>("(Ljava/lang/String;)Z"),
       reinterpret_cast<void *>(&hostAllowed0)},
  };
  if (env->RegisterNatives(gRunLoader, methods, 2) != 0) {
    env->ExceptionClear();
    *reason = "the kit's loader natives could not be registered";
    return false;
  }
  return true;
}

std::string javaName(JNIEnv *env, jstring name) {
  std::string out;
  if (!name) return out;
  const char *chars = env->GetStringUTFChars(name, nullptr);
  if (!chars) return out;
  out = chars;
  env->ReleaseStringUTFChars(name, chars);
  return out;
}

jclass JNICALL define0(JNIEnv *env, jclass, jobject loader, jstring name) {
  std::string internal = javaName(env, name);
  for (char &c : internal) c = c == '.' ? '/' : c;
  if (internal.empty()) return nullptr;
  std::string bytes;
  bool fromSuite = false;
  if (!classBytes(internal, &bytes, &fromSuite)) return nullptr;
  jclass cls = env->DefineClass(internal.c_str(), loader, reinterpret_cast<const jbyte *>(bytes.data()),
                                static_cast<jsize>(bytes.size()));
  if (!cls) return nullptr;  // the defining error stays pending
  // A row that cannot be registered is logged; its method fails when called.
  registerClassNatives(env, cls, internal.c_str());
  return cls;
}

// The host machine serves only its own java.* packages to a run.
jboolean JNICALL hostAllowed0(JNIEnv *env, jclass, jstring name) {
  return javaName(env, name).rfind("java.", 0) == 0 ? JNI_TRUE : JNI_FALSE;
}

JavaVM *create(std::string *reason, bool *loaded) {
  const char *configured = sdk_ini_getString("kvm-jvm-library");
  const char *path = configured && *configured ? configured : KVM_JVM_LIBRARY;
  void *library = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  if (!library) {
    const char *why = dlerror();
    *reason = std::string("cannot load ") + path + (why ? std::string(": ") + why : std::string());
    return nullptr;
  }
  auto createVm = reinterpret_cast<CreateJavaVM>(dlsym(library, "JNI_CreateJavaVM"));
  *loaded = createVm != nullptr;
  if (!createVm) {
    *reason = std::string(path) + " has no JNI_CreateJavaVM";
    return nullptr;
  }
  std::vector<std::string> texts = {"-Xrs", "-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1", "-Xshare:auto",
                                    kHeapOption, "-Djava.class.path=",
                                    // String(byte[]) and getBytes() of suites use the platform's
                                    // Chinese encoding, as the GB2312 reader and writer do.
                                    "-Dfile.encoding=GBK"};
  std::vector<JavaVMOption> options(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) options[i].optionString = texts[i].data();
  JavaVMInitArgs init{};
  init.version = JNI_VERSION_10;
  init.nOptions = static_cast<jint>(options.size());
  init.options = options.data();
  init.ignoreUnrecognized = JNI_FALSE;
  JavaVM *vm = nullptr;
  JNIEnv *env = nullptr;
  const jint rc = createVm(&vm, reinterpret_cast<void **>(&env), &init);
  if (rc != JNI_OK || !vm) {
    *reason = "JNI_CreateJavaVM refused (" + std::to_string(rc) + ")";
    return nullptr;
  }
  if (!prepareKitClasses(env, reason)) {
    vm->DetachCurrentThread();
    return nullptr;
  }
  // Every thread, this one included, attaches for its calls and detaches after them.
  vm->DetachCurrentThread();
  return vm;
}

}  // namespace

// A library that could not be loaded is tried again at the next start (the configuration may
// name another); a machine that was refused once cannot be created again in this process.
JavaVM *machine(std::string *reason) {
  std::lock_guard hold(gMachineMutex);
  if (!gMachine && gFailure.empty()) {
    bool loaded = false;
    std::string why;
    gMachine = create(&why, &loaded);
    if (gMachine) KVM_LOG("[kvm] the Java machine started\n");
    if (!gMachine && loaded) gFailure = why;
    if (!gMachine && reason) *reason = why;
    return gMachine;
  }
  if (!gMachine && reason) *reason = gFailure;
  return gMachine;
}

bool machineStarted() {
  std::lock_guard hold(gMachineMutex);
  return gMachine != nullptr || !gFailure.empty();
}

bool machineLoaded() {
  std::lock_guard hold(gMachineMutex);
  return gMachine != nullptr;
}

JNIEnv *currentEnv() {
  JNIEnv *env = nullptr;
  if (!gMachine || gMachine->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_10) != JNI_OK) return nullptr;
  return env;
}

JNIEnv *attach(bool *attached, jobject group, const char *name) {
  if (attached) *attached = false;
  if (!gMachine) return nullptr;
  if (JNIEnv *env = currentEnv()) return env;
  char threadName[32] = {};
  if (!name) {
    pthread_getname_np(pthread_self(), threadName, sizeof threadName);
    name = threadName;
  }
  JavaVMAttachArgs args{JNI_VERSION_10, const_cast<char *>(name), group};
  JNIEnv *env = nullptr;
  if (gMachine->AttachCurrentThreadAsDaemon(reinterpret_cast<void **>(&env), &args) != JNI_OK) return nullptr;
  if (attached) *attached = true;
  return env;
}

void detach() {
  if (currentEnv()) gMachine->DetachCurrentThread();
}

jclass runLoaderClass() { return gRunLoader; }
jclass stopErrorClass() { return gStopError; }

}  // namespace kit
