// The Java machine: the machine's creation (once); the start of a run up to the main
// method's first line, and the run's clean-up, median of 10 runs, beside a reference in the
// same machine (a plain class loader of the benchmark's own, with no suite check and no native
// registration, defining the same class from the same bytes and calling it); a direct
// native's round trip through the trampoline and the kit lock beside a bare JNI native
// registered in the same machine; the resident memory after the first run and its growth over
// 20 more. Prints the figures and their ratios (goals: start <= 1.5x the reference,
// trampoline <= 3x bare JNI, growth <= 2 MiB).
// Run: build/bench/kvm/kvm_bench
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_smoke.h"
#include "kit/kit_internal.h"
#include "kvm_native.h"
#include "kvm_start.h"
#include "sdk_print.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point gMarks[3];

void mark(KvmCall *call) {
  const int step = kvm_argInt(call, 1);
  if (step >= 0 && step < 3) gMarks[step] = Clock::now();
}

void kitNop(KvmCall *) {}

void JNICALL bareNop(JNIEnv *, jclass) {}

// The bare native is registered on the run's class by hand, beside the table's rows.
void markAndRegister(KvmCall *call) {
  mark(call);
  if (kvm_argInt(call, 1) != 0) return;
  JNINativeMethod method{const_cast<char *>("bareNop"), const_cast<char *>("()V"), reinterpret_cast<void *>(&bareNop)};
  kvm_jniEnv(call)->RegisterNatives(static_cast<jclass>(kvm_this(call)), &method, 1);
}

const KvmNativeRow kRows[] = {
    KVM_NATIVE_ROW("KitBench", "mark", "(I)V", KVM_NATIVE_DIRECT, markAndRegister, void(jint)),
    KVM_NATIVE_ROW("KitBench", "kitNop", "()V", KVM_NATIVE_DIRECT, kitNop, void()),
};

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

long residentKiB() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main() {
  sdk_print_setSwitch(0);  // the runs' logs cost more than what is measured
  const std::string jar = readFile(KVM_BENCH_JAR);
  const std::string benchClass = readFile(std::string(KVM_BENCH_CLASSES) + "/KitBench.class");
  const std::string refLoader = readFile(std::string(KVM_BENCH_CLASSES) + "/RefLoader.class");
  if (jar.empty() || benchClass.empty() || refLoader.empty()) {
    std::fprintf(stderr, "the benchmark's classes are missing\n");
    return 1;
  }
  kvm_addNatives(kRows, 2);
  const int calls = benchSmoke() ? 1000 : 1000000;
  char callText[16];
  std::snprintf(callText, sizeof callText, "%d", calls);
  char *argv[] = {callText};
  KvmStartArgs args{"KitBench", 0x200000, reinterpret_cast<const uint8_t *>(jar.data()),
                    static_cast<int32_t>(jar.size()), 1, argv, nullptr};

  const auto created = Clock::now();
  std::string reason;
  if (!kit::machine(&reason)) {
    std::fprintf(stderr, "the Java machine could not be started: %s\n", reason.c_str());
    return 1;
  }
  const double creation = ms(Clock::now() - created);

  // The kit's runs: start to the first line, and from the last line to kvm_start's return.
  std::vector<double> starts, cleanups;
  double kitNs = 0, bareNs = 0;
  long firstRss = 0;
  const int runs = benchCount(10);
  for (int i = 0; i < runs; ++i) {
    const auto begin = Clock::now();
    if (kvm_start(&args) != 0) {
      std::fprintf(stderr, "the benchmark's run failed\n");
      return 1;
    }
    const auto end = Clock::now();
    starts.push_back(ms(gMarks[0] - begin));
    cleanups.push_back(ms(end - gMarks[2]));
    kitNs = std::chrono::duration<double, std::nano>(gMarks[1] - gMarks[0]).count() / calls;
    bareNs = std::chrono::duration<double, std::nano>(gMarks[2] - gMarks[1]).count() / calls;
    if (i == 0) firstRss = residentKiB();
  }

  // The reference: a plain loader in the same machine defines the class and calls it.
  bool attached = false;
  JNIEnv *env = kit::attach(&attached, nullptr, "kvm-bench");
  jclass loaderClass = env->FindClass("java/lang/ClassLoader");
  jobject appLoader = env->CallStaticObjectMethod(
      loaderClass, env->GetStaticMethodID(loaderClass, "getSystemClassLoader", "()Ljava/lang/ClassLoader;"));
  jclass ref = env->DefineClass("RefLoader", appLoader, reinterpret_cast<const jbyte *>(refLoader.data()),
                                static_cast<jsize>(refLoader.size()));
  if (!ref) {
    std::fprintf(stderr, "the reference loader could not be defined\n");
    return 1;
  }
  jmethodID init = env->GetMethodID(ref, "<init>", "()V");
  jmethodID define = env->GetMethodID(ref, "define", "(Ljava/lang/String;[B)Ljava/lang/Class;");
  std::vector<double> references;
  for (int i = 0; i < runs; ++i) {
    env->PushLocalFrame(16);
    const auto begin = Clock::now();
    jobject loader = env->NewObject(ref, init);
    jbyteArray bytes = env->NewByteArray(static_cast<jsize>(benchClass.size()));
    env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(benchClass.size()),
                            reinterpret_cast<const jbyte *>(benchClass.data()));
    auto cls = static_cast<jclass>(env->CallObjectMethod(loader, define, env->NewStringUTF("KitBench"), bytes));
    jmethodID first = cls ? env->GetStaticMethodID(cls, "firstLine", "()V") : nullptr;
    if (first) env->CallStaticVoidMethod(cls, first);
    references.push_back(ms(Clock::now() - begin));
    env->ExceptionClear();
    env->PopLocalFrame(nullptr);
  }
  if (attached) kit::detach();

  // Memory over 20 more runs.
  const int more = benchCount(20);
  std::snprintf(callText, sizeof callText, "0");
  for (int i = 0; i < more; ++i) kvm_start(&args);
  const long growth = residentKiB() - firstRss;

  const double start = median(starts), reference = median(references);
  std::printf("machine creation: %.1f ms\n", creation);
  std::printf("per-run start to the first line: %.2f ms (median of %d), clean-up %.2f ms; reference loader %.3f ms\n",
              start, runs, median(cleanups), reference);
  std::printf("direct native round trip: %.1f ns through the trampoline and kit lock, %.1f ns bare JNI\n", kitNs,
              bareNs);
  std::printf("resident after the first run: %ld KiB, growth over %d runs: %ld KiB\n", firstRss, more, growth);
  std::printf("kvm ratios: start %.1fx the reference loader (goal 1.5x), trampoline %.1fx bare JNI (goal 3x), "
              "growth %.2f MiB (goal 2 MiB)\n",
              reference > 0 ? start / reference : 0, bareNs > 0 ? kitNs / bareNs : 0, growth / 1024.0);
  return 0;
}
