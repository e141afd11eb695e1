// The recognition session through the "ASR" table: the real session thread, the real speech
// layer, and a capture device that hands out a phrase espeak-ng spoke.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "keda_qisr_internal.h"
#include "mc_event.h"
#include "msp_api.h"
#include "sdk_module.h"
#include "speech_fixture.h"
#include "speech_module.h"
#include "tavrix_porting.h"

namespace {

using namespace speechtest;

// Capture device 0: serves `pcm` in reads while started; clear drops what is not read yet.
struct TestMic {
  // The speech layer drives the device from its own thread while the test body looks at the same
  // fields, so both sides hold this lock.
  std::mutex lock;
  std::vector<uint8_t> pcm;
  // Read position in pcm, never past its end: micRead subtracts it from the size, and an unsigned
  // wrap there would make the copy run out of bounds.
  size_t at = 0;
  bool open = false, started = false;
  std::vector<int> controls;
  int rate = 0;
} g_mic;

// Answers handle 7, or 0 for another index or a device already open, so a session that did not
// close the microphone makes the next open fail.
int micOpen(int index) {
  std::lock_guard<std::mutex> hold(g_mic.lock);
  if (index != 0 || g_mic.open) return 0;
  g_mic.open = true;
  return 7;
}
int micClose(int) {
  std::lock_guard<std::mutex> hold(g_mic.lock);
  if (!g_mic.open) return -1;
  g_mic.open = g_mic.started = false;
  return 0;
}
// A short count is normal: with 100 bytes left, a read of 640 gives 100 and the next gives 0. A
// stopped device also gives 0, so 0 does not mean the phrase is over.
int micRead(int, void *buffer, int length) {
  std::lock_guard<std::mutex> hold(g_mic.lock);
  if (!g_mic.started) return 0;
  size_t n = std::min<size_t>(static_cast<size_t>(length), g_mic.pcm.size() - g_mic.at);
  std::memcpy(buffer, g_mic.pcm.data() + g_mic.at, n);
  g_mic.at += n;
  return static_cast<int>(n);
}
int micIoctl(int, int op, void *arg) {
  std::lock_guard<std::mutex> hold(g_mic.lock);
  g_mic.controls.push_back(op);
  if (op == TAVRIX_MIC_SET_PARAM) std::memcpy(&g_mic.rate, static_cast<char *>(arg) + 4, 4);
  if (op == TAVRIX_MIC_START) g_mic.started = true;
  if (op == TAVRIX_MIC_STOP) g_mic.started = false;
  // Only SetUp moves the position back to 0, so after a clear a later start in the same test has
  // no speech left to read.
  if (op == TAVRIX_MIC_CLEAR_BUFFER) g_mic.at = g_mic.pcm.size();
  return 0;
}

std::mutex g_postLock;
std::vector<int> g_events;  // parameters of 5710
// Keeps p2 of recognition events only; posts with another code or p1 are dropped, so the exact
// comparisons of events() see nothing else.
const SpeechControlTable kControl = {nullptr, [](int code, uintptr_t p1, uintptr_t p2) {
                                       std::lock_guard<std::mutex> hold(g_postLock);
                                       if (code == SPEECH_EVENT_SYSTEM && p1 == ASR_EVENT_CODE) g_events.push_back(static_cast<int>(p2));
                                       return 0;
                                     }};
std::vector<int> events() {
  std::lock_guard<std::mutex> hold(g_postLock);
  return g_events;
}

// Waits for the session thread to post `parameter`, at most a generous deadline.
bool waitFor(int parameter) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto e = events();
    // Searches everything posted since SetUp, so an event that came before the call counts, and a
    // second wait for the same parameter returns at once.
    if (std::find(e.begin(), e.end(), parameter) != e.end()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class Session : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    loadConfig("debug-tts-level = 7\nspeech-appid = 0badc0de\nspeech-server-url = 10.1.2.3\n");
    tavrix_porting_ops()->mic_open = micOpen;
    tavrix_porting_ops()->mic_close = micClose;
    tavrix_porting_ops()->mic_read = micRead;
    tavrix_porting_ops()->mic_ioctl = micIoctl;
    {
      std::lock_guard<std::mutex> hold(g_mic.lock);
      // One second of silence is 16000 samples of 2 bytes, so 32000 zero bytes stand on each side
      // of the phrase.
      g_mic.pcm = spokenRaw(dir_, "seven three nine one four", 1.0);
      g_mic.at = 0;
      g_mic.controls.clear();
    }
    g_events.clear();
    sdk_modBridge_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    SdkModule control{};
    control.table = const_cast<SpeechControlTable *>(&kControl);
    // Must come before ASR_start, which looks up "control"; until it has found the table, events
    // are not posted and waitFor would time out.
    ASSERT_EQ(sdk_registerModule("control", &control), 1);
    ASSERT_EQ(ASR_initialize(), 1);
    ASSERT_EQ(ASR_start(), 1);
    api_ = static_cast<const AsrApiTable *>(sdk_getModuleOps("ASR"));
    ASSERT_NE(api_, nullptr);
  }
  void TearDown() override {
    ASR_stop();
    ASR_finalize();
    event_manager_finalize();
    sdk_modBridge_finalize();
    SdkTest::TearDown();
  }
  const AsrApiTable *api_ = nullptr;
};

TEST_F(Session, RecognisesThePhraseAndTellsThePageInOrder) {
  EXPECT_EQ(api_->start(), 0);  // before open
  EXPECT_EQ(api_->stop(), 1);   // not recording: nothing to stop
  ASSERT_EQ(api_->setParameter("SESSIONBEGIN", "auf=audio/L16;rate=16000,rst=plain,grammar=digits"), 1);
  ASSERT_EQ(api_->open("server_url=127.0.0.1,appid=5a1b2c3d"), 1);
  EXPECT_EQ(api_->recordingData(), nullptr);
  ASSERT_EQ(api_->start(), 1);
  EXPECT_EQ(api_->start(), 0);  // twice
  ASSERT_TRUE(waitFor(ASR_EVENT_RESULT_READY));
  // The whole list is compared, so an extra error event or a repeated result fails too.
  EXPECT_EQ(events(), (std::vector<int>{ASR_EVENT_SPEECH_END, ASR_EVENT_RESULT_READY}));
  {
    std::lock_guard<std::mutex> hold(g_mic.lock);
    EXPECT_FALSE(g_mic.open);  // the end of speech stopped the microphone
    EXPECT_EQ(g_mic.rate, 16000);
    // One SET_PARAM and one START for three start calls: the refused ones, before open and while
    // recording, did not touch the device.
    EXPECT_EQ(g_mic.controls, (std::vector<int>{TAVRIX_MIC_SET_PARAM, TAVRIX_MIC_START, TAVRIX_MIC_CLEAR_BUFFER, TAVRIX_MIC_STOP}));
  }
  const char *text = api_->recordingData();
  ASSERT_NE(text, nullptr);
  // The phrase has five words; four are enough, which leaves room for one the recogniser misses.
  EXPECT_GE(words(text).size(), 4u) << text;
  EXPECT_EQ(api_->recordingData(), text);  // readable until the next start
  EXPECT_EQ(api_->stop(), 1);
  ASSERT_EQ(api_->start(), 1);
  EXPECT_EQ(api_->recordingData(), nullptr);
  EXPECT_EQ(api_->close(), 1);
}

TEST_F(Session, ABadSessionParameterEndsTheThreadWithAnError) {
  ASSERT_EQ(api_->setParameter("sessionBegin", "auf=audio/L16;rate=8000"), 1);
  // The open itself answers 1; the failure shows only later, as an event from the thread, and no
  // start is needed to cause it.
  ASSERT_EQ(api_->open(nullptr), 1);
  ASSERT_TRUE(waitFor(ASR_EVENT_SDK_ERROR));
  EXPECT_EQ(api_->close(), 1);
  // Open again with good parameters: a new thread, a new session.
  ASSERT_EQ(api_->setParameter("sessionBegin", "auf=audio/L16;rate=16000,grammar=digits"), 1);
  ASSERT_EQ(api_->open("server_url=x,appid=5a1b2c3d"), 1);
  ASSERT_EQ(api_->start(), 1);
  ASSERT_TRUE(waitFor(ASR_EVENT_RESULT_READY));
}

TEST_F(Session, OpenWhileRecordingTearsTheFirstSessionDown) {
  ASSERT_EQ(api_->setParameter("sessionBegin", "auf=audio/L16;rate=16000,grammar=digits"), 1);
  ASSERT_EQ(api_->open(nullptr), 1);
  ASSERT_EQ(api_->start(), 1);
  // The microphone is checked without waiting, so this open must have closed it before returning.
  // The start below answers 1 rather than the 0 of a start while recording, which shows the old
  // recording is gone.
  ASSERT_EQ(api_->open(nullptr), 1);
  {
    std::lock_guard<std::mutex> hold(g_mic.lock);
    EXPECT_FALSE(g_mic.open);
  }
  EXPECT_EQ(api_->start(), 1);
}

class SessionLogin : public sdktest::SdkTest {};

TEST_F(SessionLogin, LoginStringForms) {
  loadConfig("speech-appid = 0badc0de\nspeech-server-url = 10.1.2.3\n");
  struct {
    std::string cfg, login;
  } cases[] = {
      {"", "server_url=10.1.2.3,appid=0badc0de"},
      {"192.168.0.9", "server_url=192.168.0.9,appid=0badc0de"},
      {"server_url=a,appid=11112222", "server_url=a,appid=11112222"},
  };
  for (const auto &c : cases) EXPECT_EQ(kedaAsr_loginString(c.cfg.c_str()), c.login) << c.cfg;
  // In the bare server form this would be 11 + 300 + 15 = 326 characters; the login string is cut
  // to 255.
  EXPECT_EQ(kedaAsr_loginString(std::string(300, 'h').c_str()).size(), 255u);
}

TEST(SessionResult, ALongResultKeepsItsFirst4095Characters) {
  kedaASRmgr m{};
  std::string text(5000, 'w');
  // Index 4094 is the last character kept, so finding the 'e' there shows that the cut drops the
  // tail and loses nothing before it.
  text[4094] = 'e';
  ASSERT_TRUE(kedaAsr_takeResult(&m, text.c_str(), MSP_REC_STATUS_COMPLETE));
  EXPECT_EQ(std::strlen(m.result), 4095u);
  EXPECT_EQ(m.result[4094], 'e');
  EXPECT_EQ(m.flag_notify, 1);
  kedaASRmgr partial{};
  EXPECT_FALSE(kedaAsr_takeResult(&partial, "one", MSP_REC_STATUS_INCOMPLETE));
  // Completion without text still counts as a result, and an empty one: the "one" of the
  // incomplete call is not in it.
  EXPECT_TRUE(kedaAsr_takeResult(&partial, nullptr, MSP_REC_STATUS_COMPLETE));
  EXPECT_STREQ(partial.result, "");
}

}  // namespace
