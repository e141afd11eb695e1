// The media classes and natives on the real machine: a test program plays through a "vod"
// table whose player front end (slots 23-32) is the test's own recorder, which answers like
// the real one (prepared after the open, started and ended after the play, connect failed for
// a missing file); in-memory media is read back through the local player's "mmaddr://"
// access; the WAV player plays through the real sound output and wave service on SDL's
// "disk" driver, read back by tools/audio_check.py.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../../../../sdk/basesdk/tests/sdk_test_support.h"
#include "audio_check_run.h"
#include "cldc_resource.h"
#include "kit_test_support.h"
#include "kvm_native.h"
#include "kvm_start.h"
#include "local_player_accesses.h"
#include "mc_event.h"
#include "mc_wave.h"
#include "midp_lcdui.h"
#include "midp_media.h"
#include "pcsl_av.h"
#include "pcsl_thread.h"
#include "sdk_module.h"
#include "tavrix_porting.h"
#include "wbx_sound.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// ---- The recording front end ------------------------------------------------------------

struct FakePlayer {
  std::string url;
  PcslAvCallback callback;
  void *user;
};

std::mutex gFrontLock;
std::vector<std::string> gCalls;      // what the front end was asked, in order
std::map<std::string, std::string> gMemory;  // "mmaddr://" URL -> the bytes it opened
std::vector<std::thread> gSenders;

void record(const std::string &call) {
  std::lock_guard<std::mutex> g(gFrontLock);
  gCalls.push_back(call);
}

// The front end's events come from its own threads, a little later.
void sendLater(FakePlayer *p, std::vector<int> codes) {
  std::lock_guard<std::mutex> g(gFrontLock);
  gSenders.emplace_back([callback = p->callback, user = p->user, codes] {
    for (int code : codes) {
      std::this_thread::sleep_for(20ms);
      callback(user, 0, code, 0);
    }
  });
}

std::string readMemory(const std::string &url) {
  const intptr_t h = local_mmaddr_file_open(url.c_str(), "rb");
  if (h == 0) return "<no open>";
  std::string out;
  char buffer[512];
  int n;
  while ((n = local_mmaddr_file_read(h, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  local_mmaddr_file_close(h);
  return out;
}

void *fakeOpen(const char *url, int, int source, PcslAvCallback callback, void *user) {
  record("open " + std::string(url) + " " + std::to_string(source));
  if (std::string(url).rfind("mmaddr://", 0) == 0) {
    const std::string bytes = readMemory(url);
    std::lock_guard<std::mutex> g(gFrontLock);
    gMemory[url] = bytes;
  }
  auto *p = new FakePlayer{url, callback, user};
  sendLater(p, {5202});
  return p;
}
int fakeSetProperty(void *, int code, uintptr_t value) {
  record("set " + std::to_string(code) + " " + std::to_string(static_cast<intptr_t>(value)));
  return 0;
}
int fakeGetProperty(void *, int code, void *out) {
  if (code != 4) return -1;  // only the duration is known
  *static_cast<int32_t *>(out) = 5;
  return 0;
}
int fakePlay(void *h, int speed) {
  auto *p = static_cast<FakePlayer *>(h);
  record("play " + std::to_string(speed));
  if (p->url.find("no/such") != std::string::npos) sendLater(p, {5203});
  else sendLater(p, {5222, 5205, 5210});
  return 0;
}
int fakePause(void *) {
  record("pause");
  return 0;
}
int fakeSeek(void *, const char *position, int) {
  record("seek " + std::string(position));
  return -1;  // a seek the front end refuses
}
int fakeClose(void *h) {
  record("close");
  delete static_cast<FakePlayer *>(h);
  return 0;
}
int fakeStop(void *, int) { return 0; }

void *gTable[40];
void fillTable() {
  gTable[23] = reinterpret_cast<void *>(&fakeOpen);
  gTable[24] = reinterpret_cast<void *>(&fakeSetProperty);
  gTable[25] = reinterpret_cast<void *>(&fakeGetProperty);
  gTable[26] = reinterpret_cast<void *>(&fakePlay);
  gTable[27] = reinterpret_cast<void *>(&fakePause);
  gTable[28] = reinterpret_cast<void *>(&fakeSeek);
  gTable[29] = reinterpret_cast<void *>(&fakeClose);
  gTable[32] = reinterpret_cast<void *>(&fakeStop);
}
void registerVod(bool present) {
  if (!present) {
    sdk_unregisterModule("vod");
    return;
  }
  SdkModule module{};
  module.table = gTable;
  sdk_registerModule("vod", &module);
}

// ---- The program's natives ----------------------------------------------------------------

std::map<std::string, std::string> gLines;
std::map<std::string, std::string> gFiles;

void probePut(KvmCall *call) {
  const std::string line = kittest::stringArg(call, 1);
  const size_t space = line.find(' ');
  gLines[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
}
void probeVod(KvmCall *call) { registerVod(kvm_argBoolean(call, 1) != 0); }
void probeFile(KvmCall *call) {
  const std::string &bytes = gFiles[kittest::stringArg(call, 1)];
  kvm_returnObject(call, kvm_newByteArray(call, bytes.data(), static_cast<int>(bytes.size())));
}
void probeRelease(KvmCall *) {
  cldc_resourceManager_finalize();
  cldc_resourceManager_initialize();
}

// The natives the classes never call with such arguments, called through JNI from the
// program's thread: each answer (or the exception it raised) as one line.
void probeNatives(KvmCall *call) {
  JNIEnv *env = kvm_jniEnv(call);
  auto thrown = [&]() -> std::string {
    jthrowable t = env->ExceptionOccurred();
    if (!t) return "none";
    env->ExceptionClear();
    jclass cls = env->GetObjectClass(t);
    jmethodID getName = env->GetMethodID(env->FindClass("java/lang/Class"), "getName", "()Ljava/lang/String;");
    auto name = static_cast<jstring>(env->CallObjectMethod(cls, getName));
    const char *text = env->GetStringUTFChars(name, nullptr);
    std::string out = text;
    env->ReleaseStringUTFChars(name, text);
    return out;
  };
  auto put = [&](const std::string &tag, const std::string &value) { gLines[tag] = value; };

  jclass manager = static_cast<jclass>(kvm_findClass(call, "com/sun/mmedia/AVEventManager"));
  jobject events = env->AllocObject(manager);
  jmethodID getEvent = env->GetMethodID(manager, "getEvent", "([I)I");
  const jint nullArray = env->CallIntMethod(events, getEvent, nullptr);
  put("getEventNull", std::to_string(nullArray) + " " + thrown());
  jintArray one = env->NewIntArray(1);
  const jint seven = 7;
  env->SetIntArrayRegion(one, 0, 1, &seven);
  const jint shortArray = env->CallIntMethod(events, getEvent, one);
  jint untouched = -1;
  env->GetIntArrayRegion(one, 0, 1, &untouched);
  put("getEventShort", std::to_string(shortArray) + " " + thrown() + " " + std::to_string(untouched));

  jclass av = static_cast<jclass>(kvm_findClass(call, "com/sun/mmedia/AVPlayer"));
  const int32_t peer = avplayer_open("file:///media/probe.ts", 0);
  jmethodID getProperty = env->GetStaticMethodID(av, "nGetProperty", "(II)J");
  const jlong unknown = env->CallStaticLongMethod(av, getProperty, peer, 12);
  const jlong duration = env->CallStaticLongMethod(av, getProperty, peer, 2);
  put("property", std::to_string(unknown) + " " + std::to_string(duration));
  jmethodID seek = env->GetStaticMethodID(av, "nSeek", "(ILjava/lang/String;)I");
  put("nSeek", std::to_string(env->CallStaticIntMethod(av, seek, peer, env->NewStringUTF("3"))));
  jmethodID byStream = env->GetStaticMethodID(av, "nOpenByStream", "([BI)I");
  jmethodID byUrl = env->GetStaticMethodID(av, "nOpenByUrl", "(Ljava/lang/String;)I");
  const jint emptyStream = env->CallStaticIntMethod(av, byStream, env->NewByteArray(4), 0);
  const jint nullUrl = env->CallStaticIntMethod(av, byUrl, nullptr);
  put("emptyOpens", std::to_string(emptyStream) + " " + std::to_string(nullUrl));
  jmethodID close = env->GetStaticMethodID(av, "nClose", "(I)I");
  std::string closes;
  for (const int32_t p : {peer, peer, 0}) closes += std::to_string(env->CallStaticIntMethod(av, close, p)) + " ";
  put("nClose", closes);

  jclass wav = static_cast<jclass>(kvm_findClass(call, "com/sun/mmedia/WavPlayer"));
  jmethodID open = env->GetStaticMethodID(wav, "nOpen", "(III)I");
  jmethodID write = env->GetStaticMethodID(wav, "nWrite", "(I[BII)I");
  jmethodID common = env->GetStaticMethodID(wav, "nCommon", "(III)I");
  jbyteArray bytes = env->NewByteArray(8192);
  const jint wavPeer = env->CallStaticIntMethod(wav, open, 8000, 8, 1);
  std::string answers;
  for (const auto &[offset, length] : std::vector<std::pair<int, int>>{{0, 4097}, {8000, 400}, {-1, 10}, {0, 4096}})
    answers += std::to_string(env->CallStaticIntMethod(wav, write, wavPeer, bytes, offset, length)) + " ";
  answers += std::to_string(env->CallStaticIntMethod(wav, common, wavPeer, 9, 0)) + " ";
  answers += std::to_string(env->CallStaticIntMethod(wav, common, wavPeer, 5, 0)) + " ";
  answers += std::to_string(env->CallStaticIntMethod(wav, write, 0, bytes, 0, 10)) + " ";
  answers += std::to_string(env->CallStaticIntMethod(wav, common, 0, 2, 0));
  put("wavNatives", answers);
}

const KvmNativeRow kProbeRows[] = {
    KVM_NATIVE_ROW("MediaProbe", "probeNatives", "()V", KVM_NATIVE_DIRECT, probeNatives, void()),
    KVM_NATIVE_ROW("MediaProbe", "put", "(Ljava/lang/String;)V", KVM_NATIVE_DIRECT, probePut, void(jstring)),
    KVM_NATIVE_ROW("MediaProbe", "vod", "(Z)V", KVM_NATIVE_DIRECT, probeVod, void(jboolean)),
    KVM_NATIVE_ROW("MediaProbe", "file", "(Ljava/lang/String;)[B", KVM_NATIVE_DIRECT, probeFile, jobject(jstring)),
    KVM_NATIVE_ROW("MediaProbe", "releaseResources", "()V", KVM_NATIVE_DIRECT, probeRelease, void()),
};

// A RIFF header: `fmt ` of the given tag and bits (mono 8000 Hz), then `data` claiming
// `dataLength` bytes, padded with `body` bytes.
std::string wavHeader(uint16_t tag, uint16_t bits, uint32_t dataLength, size_t body) {
  std::string out = "RIFF";
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
  };
  u32(36 + dataLength);
  out += "WAVEfmt ";
  u32(16);
  u16(tag);
  u16(1);
  u32(8000);
  u32(8000 * bits / 8);
  u16(bits / 8);
  u16(bits);
  out += "data";
  u32(dataLength);
  out.append(body, '\0');
  return out;
}

int quiet(const char *, ...) { return 0; }

class MediaRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "midp-media-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    out_ = dir_ + "/out.raw";
    const std::string tone = dir_ + "/tone.wav";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=22050 "
                           "-t 1.5 -ac 1 -c:a pcm_s16le -threads 1 -fflags +bitexact '" + tone + "'").c_str()),
              0);
    gFiles["tone.wav"] = kittest::readFile(tone);
    gFiles["huge.wav"] = wavHeader(1, 16, 0x80000000u, 1024 - 44);
    gFiles["float.wav"] = wavHeader(3, 32, 64, 64);
    tavrix_porting_resetOps();
    WbxSound_install();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out_.c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");
    ASSERT_EQ(event_manager_initialize(quiet, nullptr, nullptr), 0);
    ASSERT_EQ(McWave_initialize(), 0);
    sdk_modBridge_initialize();
    fillTable();
    registerVod(true);
  }
  void TearDown() override {
    for (auto &t : gSenders)
      if (t.joinable()) t.join();
    gSenders.clear();
    pcsl_wav_stopThread();
    if (!finalized_) McWave_finalize();
    sdk_unregisterModule("vod");
    event_manager_finalize();
    for (const char *name : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE"}) unsetenv(name);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string dir_, out_;
  bool finalized_ = false;
};

TEST_F(MediaRun, PlayersOfTheFrontEndAndTheSoundOutputReportTheirEvents) {
  sdktest::Capture::install();
  kvm_addNatives(kProbeRows, 5);
  midp_addNatives();
  gLines.clear();
  gCalls.clear();
  gMemory.clear();
  static const std::string jar = kittest::readFile(LCDUI_PROGRAMS_JAR);
  KvmStartArgs args{"MediaProbe", 0x400000, reinterpret_cast<const uint8_t *>(jar.data()),
                    static_cast<int32_t>(jar.size()), 0, nullptr, nullptr};
  const int result = kvm_start(&args);
  ASSERT_EQ(result, 0) << sdktest::Capture::all();
  const std::string log = sdktest::Capture::all();

  // A URL's characters reach the front end as their low bytes, as a local AV source (10).
  ASSERT_FALSE(gCalls.empty());
  EXPECT_EQ(gCalls[0], "open file:///media/clip\xe9\x41.ts 10");
  EXPECT_EQ(gLines["url"], "100");
  // Bytes open through the URL of a registered private copy, which the close unregisters.
  ASSERT_EQ(gMemory.size(), 1u);
  const std::string memoryUrl = gMemory.begin()->first;
  std::string bytes(1000, '\0');
  for (int i = 0; i < 1000; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(i * 7);
  EXPECT_EQ(gMemory.begin()->second, bytes);
  EXPECT_EQ(local_mmaddr_file_open(memoryUrl.c_str(), "rb"), 0) << "the range is gone after the close";
  EXPECT_EQ(gLines["duration"], "5000000") << "5 s from the front end's duration";
  EXPECT_EQ(gLines["seek"], "2000000") << "a refused seek still answers";
  EXPECT_NE(std::find(gCalls.begin(), gCalls.end(), "seek 2"), gCalls.end());
  EXPECT_EQ(gLines["volume"], "80 80");
  EXPECT_NE(std::find(gCalls.begin(), gCalls.end(), "set 24 80"), gCalls.end());
  EXPECT_EQ(gLines["closed"], "0");
  // Prepared, started (buffering is not passed on), ended: STARTED then END_OF_MEDIA.
  EXPECT_EQ(gLines["clip"], "true started endOfMedia 300");
  EXPECT_EQ(gLines["missing"], "true error");
  EXPECT_EQ(gLines["novod"], "MediaException");
  EXPECT_NE(log.find("iface is NULL"), std::string::npos);
  EXPECT_EQ(gLines["huge"], "MediaException") << "a data chunk beyond the stream";
  EXPECT_EQ(gLines["float"], "MediaException") << "only PCM of 8 or 16 bits";
  EXPECT_EQ(gLines["wavDuration"], "1500000");
  EXPECT_EQ(gLines["wav"], "true started endOfMedia");
  EXPECT_EQ(gLines["tone"], "started endOfMedia");
  EXPECT_EQ(gLines["badTone"], "IllegalArgumentException");
  // Natives with arguments the classes never give.
  EXPECT_EQ(gLines["getEventNull"], "0 java.lang.NullPointerException");
  EXPECT_EQ(gLines["getEventShort"], "0 java.lang.ArrayIndexOutOfBoundsException 7") << "nothing stored";
  EXPECT_EQ(gLines["property"], "0 5") << "an unknown property leaves the result 0";
  EXPECT_EQ(gLines["nSeek"], "0") << "a refused seek";
  EXPECT_EQ(gLines["emptyOpens"], "0 0");
  EXPECT_EQ(gLines["nClose"], "0 1 1 ") << "a closed or null peer answers 1";
  // Above the slot, outside the array twice, a whole slot; the rate; close; peer 0 twice.
  EXPECT_EQ(gLines["wavNatives"], "-1 -1 -1 4096 8000 1 -1 -1");

  // The resource manager's release woke the event thread with the shutdown event.
  EXPECT_NE(log.find("peer=[0],p1=[9]"), std::string::npos);
  EXPECT_EQ(gLines["done"], "");
  // The players left open were closed by the run's end.
  EXPECT_EQ(gLines["left"], "400");
  EXPECT_EQ(gCalls.back(), "close") << gCalls.size();
  EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "close"), 6) << "every open closed once";
  EXPECT_EQ(avplayer_liveCount(), 0);
  EXPECT_EQ(wavplayer_liveCount(), 0);

  // A second run's players get their events: the first run's shutdown event is not read.
  char again[] = "again";
  char *argv[] = {again};
  KvmStartArgs second{"MediaProbe", 0x400000, reinterpret_cast<const uint8_t *>(jar.data()),
                      static_cast<int32_t>(jar.size()), 1, argv, nullptr};
  ASSERT_EQ(kvm_start(&second), 0) << sdktest::Capture::all();
  EXPECT_EQ(gLines["again"], "true started endOfMedia");
  for (auto &t : gSenders)
    if (t.joinable()) t.join();
  EXPECT_EQ(avplayer_liveCount(), 0);

  // The WAV tone was heard.
  pcsl_wav_stopThread();
  McWave_finalize();
  finalized_ = true;
  const nlohmann::json bursts = runAudioCheck(out_, "--threshold -40 --gap 0.3");
  ASSERT_EQ(bursts["onsets"].size(), 1u) << bursts.dump();
  const double onset = bursts["onsets"][0].get<double>();
  EXPECT_NEAR(bursts["offsets"][0].get<double>() - onset, 1.5, 0.15);
  const nlohmann::json r = runAudioCheck(out_, "--start " + std::to_string(onset + 0.2) + " --end " +
                                                   std::to_string(onset + 1.2) + " --window 0.1");
  EXPECT_NEAR(medianTone(r).first, 440.0, 5.0) << r.dump();
}

}  // namespace
