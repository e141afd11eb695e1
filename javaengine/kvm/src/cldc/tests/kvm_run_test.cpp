// Runs of the real machine (the host JDK, started once in this process): the test programs
// compiled at build time run through kvm_start one after another, each with fresh statics.
// One test holds every run, so that the process starts one machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "../../../../../sdk/basesdk/tests/sdk_test_support.h"
#include "kit/kit_internal.h"
#include "kit_test_support.h"
#include "kvm_native.h"
#include "mc_thread.h"
#include "kvm_start.h"
#include "midp_properties.h"
#include "sdk_module.h"
#include "pcsl_util.h"

namespace {

namespace fs = std::filesystem;

// KitAsync.block: the first five calls wait until five run at once; the sixth, which had to
// wait for a control block, finds them released.
std::mutex gAsyncMutex;
std::condition_variable gAsyncChanged;
int gAsyncRunning = 0;
int gAsyncPeak = 0;
bool gAsyncReleased = false;
std::set<std::string> gAsyncThreads;

void asyncBlock(KvmCall *call) {
  const char *sdkName = McThread_getName(nullptr);
  const std::string name = sdkName ? sdkName : "";
  const int value = kvm_argInt(call, 1);
  kvm_allowCollection(call);
  {
    std::unique_lock hold(gAsyncMutex);
    gAsyncThreads.insert(name);
    gAsyncPeak = std::max(gAsyncPeak, ++gAsyncRunning);
    if (gAsyncRunning == 5) gAsyncReleased = true;
    gAsyncChanged.notify_all();
    gAsyncChanged.wait(hold, [] { return gAsyncReleased; });
    --gAsyncRunning;
  }
  kvm_forbidCollection(call);
  kvm_returnInt(call, value + 1);
}

// KitClock.pause: notes the machine's clock and moves its time base 7 s on.
int64_t gPauseClock = 0;
void clockPause(KvmCall *) {
  pcsl_util_currentTimeMillis(&gPauseClock);
  pcsl_util_addBaseTime(-7000);
}

const KvmNativeRow kTestRows[] = {
    KVM_NATIVE_ROW("KitAsync", "block", "(I)I", KVM_NATIVE_ASYNC, asyncBlock, jint(jint)),
    KVM_NATIVE_ROW("KitClock", "pause", "()V", KVM_NATIVE_DIRECT, clockPause, void()),
};

// The "control" table's open-URI slot, recording its request.
std::string gOpened;
int recordOpenUri(int, const char *uri) {
  gOpened = uri ? uri : "(null)";
  return 1;
}

// The number logged after `key`, or -1.
long long loggedNumber(const std::string &key) {
  const std::string log = sdktest::Capture::all();
  const size_t at = log.find(key);
  return at == std::string::npos ? -1 : std::atoll(log.c_str() + at + key.size());
}

class KvmRun : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    jar_ = kittest::readFile(KIT_PROGRAMS_JAR);
    ASSERT_FALSE(jar_.empty());
    kvm_addNatives(kTestRows, 2);
  }
  int start(const char *mainClass, const std::string *jar = nullptr) {
    sdktest::Capture::clear();
    if (!jar) jar = &jar_;
    KvmStartArgs args{mainClass, 0x200000, reinterpret_cast<const uint8_t *>(jar->data()),
                      static_cast<int32_t>(jar->size()), 0, nullptr, nullptr};
    return kvm_start(&args);
  }
  static bool logged(const std::string &text) { return sdktest::Capture::all().find(text) != std::string::npos; }
  static int asyncThreadsAlive() {
    int alive = 0;
    for (const auto &task : fs::directory_iterator("/proc/self/task")) {
      const std::string name = kittest::readFile(task.path() / "comm");
      alive += name.rfind("cldc_async_thre", 0) == 0;
    }
    return alive;
  }
  std::string jar_;
};

TEST_F(KvmRun, BadArgumentsCreateNothing) {
  const bool machineBefore = kit::machineLoaded();
  const uint8_t byte = 0;
  const KvmStartArgs noJar{"KitHello", 0, nullptr, 10, 0, nullptr, nullptr};
  const KvmStartArgs empty{"KitHello", 0, &byte, 0, 0, nullptr, nullptr};
  const KvmStartArgs noClass{nullptr, 0, &byte, 1, 0, nullptr, nullptr};
  for (const KvmStartArgs *args : {&noJar, &empty, &noClass}) EXPECT_EQ(kvm_start(args), -1);
  EXPECT_EQ(kvm_start(nullptr), -1);
  EXPECT_EQ(kit::machineLoaded(), machineBefore);
}

TEST_F(KvmRun, MissingMachineLibraryIsAResultNotACrash) {
  if (kit::machineStarted()) GTEST_SKIP() << "the machine of this process is already up";
  loadConfig("kvm-jvm-library = /nonexistent/libjvm.so\n");
  EXPECT_EQ(start("KitHello"), 1);
  EXPECT_TRUE(logged("the Java machine could not be started: cannot load /nonexistent/libjvm.so"));
  EXPECT_TRUE(logged("[vm] kvm_cleanup 9"));
}

TEST_F(KvmRun, ProgramsRunInOneMachine) {
  // Three runs in a row, each with fresh statics.
  for (int run = 0; run < 3; ++run) {
    ASSERT_EQ(start("KitHello"), 0) << sdktest::Capture::all();
    EXPECT_TRUE(logged("[java] hello initialised=1")) << run;
  }
  EXPECT_TRUE(logged("[JavaEngine][kvm][cldc] kvm_start 1..."));
  EXPECT_TRUE(logged("[JavaEngine][kvm][cldc] kvm_start 7... RequestedHeapSize = 2097152"));
  EXPECT_TRUE(logged("[JavaEngine][kvm][cldc] kvm_start 33..."));
  // A 128-byte write is logged whole.
  std::string line(128, ' ');
  for (int i = 0; i < 128; ++i) line[i] = static_cast<char>('a' + i % 26);
  line[127] = 'Z';
  EXPECT_TRUE(logged("[java] " + line + " tm="));
  EXPECT_TRUE(logged("platform=j2me"));
  EXPECT_TRUE(logged("handler=com.sun.midp.lcdui.DefaultEventHandler"));
  EXPECT_TRUE(logged("unknown=null"));
  EXPECT_TRUE(logged("bytes=0123456789 eleventh=-1"));
  EXPECT_TRUE(logged("block=10 then=-1 last=9"));
  EXPECT_TRUE(logged("missing=IOException"));
  EXPECT_TRUE(logged("super=KitBase"));

  // Main.exitInternal ends the run at once with its value.
  EXPECT_EQ(start("KitExit"), 3);
  EXPECT_TRUE(logged("Main_exitInternal value=3"));
  EXPECT_FALSE(logged("after exit"));
  // A throwable after the main class loaded, and failures before it.
  EXPECT_EQ(start("KitThrow"), 128);
  EXPECT_TRUE(logged("kvm_start 35..."));
  for (const char *name : {"[I", "com.sun.cldc.kit.RunLoader", "NoSuchProgram"}) {
    EXPECT_EQ(start(name), 1) << name;
    EXPECT_TRUE(logged("java.lang.NoClassDefFoundError")) << name << sdktest::Capture::all();
  }
  // A JAR image that is not a zip, a truncated one, and an entry far above the heap.
  const std::string notZip = "this is not a zip archive";
  EXPECT_EQ(start("KitHello", &notZip), 1);
  const std::string truncated = jar_.substr(0, jar_.size() / 2);
  EXPECT_EQ(start("KitHello", &truncated), 1);
  const std::string bomb = kittest::readFile(KIT_BOMB_JAR);
  ASSERT_FALSE(bomb.empty());
  EXPECT_EQ(start("Bomb", &bomb), 1);
  EXPECT_TRUE(logged("entry Bomb.class of 67108864 bytes exceeds the heap"));
  // A suite compiled for release 8 runs.
  EXPECT_EQ(start("KitConcat"), 0);
  EXPECT_TRUE(logged("[java] a0"));
  // A refused suite class is never defined.
  EXPECT_EQ(start("KitUsesExec"), 1);
  EXPECT_TRUE(logged("suite class KitUsesExec refused: uses java/lang/Runtime.exec"));

  // The launch state round trip, a platform request through the "control" table, and the
  // natives' answers to bad input.
  sdk_modBridge_initialize();
  void *slots[21] = {};
  slots[12] = reinterpret_cast<void *>(&recordOpenUri);
  const SdkModule control{nullptr, nullptr, nullptr, nullptr, slots};
  ASSERT_EQ(sdk_registerModule("control", &control), 1);
  midp_setCommandState(3, 8);
  midp_setCommandState(12, reinterpret_cast<intptr_t>("com.example.Game"));
  ASSERT_EQ(start("KitCommand"), 0) << sdktest::Capture::all();
  EXPECT_TRUE(logged("restored next=8 class=com.example.Game name=null"));
  EXPECT_EQ(midp_getCommandState(1), 5);
  EXPECT_EQ(midp_getCommandState(3), 9);
  EXPECT_EQ(midp_getCommandState(7), 1);
  EXPECT_TRUE(logged("request=false empty=false"));
  EXPECT_EQ(gOpened, "http://example.test/page");
  EXPECT_TRUE(logged("write0=ArrayIndexOutOfBoundsException"));
  EXPECT_TRUE(logged("getProperty0=NullPointerException"));
  EXPECT_TRUE(logged("open=IOException"));
  sdk_unregisterModule("control");
  midp_clearCommandState();

  // A suite's clock is the machine's clock, time base included, and its system properties
  // are the machine's list, not the host's.
  ASSERT_EQ(start("KitClock"), 0) << sdktest::Capture::all();
  pcsl_util_addBaseTime(7000);
  EXPECT_LE(std::llabs(loggedNumber("clock first=") - gPauseClock), 50);
  const long long moved = loggedNumber("clock moved=");
  EXPECT_GE(moved, 7000);
  EXPECT_LT(moved, 7050);
  EXPECT_TRUE(logged("user.home=null"));
  EXPECT_TRUE(logged("platform=j2me"));

  // Six concurrent asynchronous calls share five control blocks.
  ASSERT_EQ(start("KitAsync"), 0) << sdktest::Capture::all();
  EXPECT_TRUE(logged("async sum=21"));
  EXPECT_EQ(gAsyncPeak, 5);
  for (const std::string &name : gAsyncThreads) EXPECT_EQ(name.rfind("cldc_async_thread_", 0), 0u) << name;

  // A stop from another thread while the program sleeps.
  std::thread stopper([&] {
    while (!logged("[java] sleeping")) std::this_thread::yield();
    EXPECT_EQ(kvm_stop(), 0);
  });
  EXPECT_EQ(start("KitSleep"), 1);
  stopper.join();
  EXPECT_TRUE(logged("kvm_start 34..."));
  EXPECT_FALSE(logged("woke"));
  EXPECT_TRUE(logged("[vm] kvm_cleanup 8"));
  EXPECT_TRUE(logged("[vm] kvm_cleanup 9"));
  EXPECT_EQ(asyncThreadsAlive(), 0);
  EXPECT_EQ(kvm_stop(), -1);  // no run
}

}  // namespace
