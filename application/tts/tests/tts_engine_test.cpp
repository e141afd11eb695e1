// The text-to-speech engine's queues and the page's text store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "keda_qtts_internal.h"
#include "mc_mem.h"

namespace {

class TtsEngineParts : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    for (McMutex *m : {&e_.stateLock, &e_.textLock, &e_.queueLock}) ASSERT_EQ(McMutex_init(m), 1);
    KedaTTS_MSP_clearQueue(&e_.commandQueue);
    KedaTTS_MSP_clearQueue(&e_.notifyQueue);
  }
  void TearDown() override {
    MC_FREE(e_.textBuffer);
    for (McMutex *m : {&e_.stateLock, &e_.textLock, &e_.queueLock}) McMutex_destroy(m);
    SdkTest::TearDown();
  }
  std::vector<std::pair<int, int>> drain(TtsEventQueue *queue) {
    std::vector<std::pair<int, int>> out;
    int event = 0, param = 0;
    while (KedaTTS_MSP_getEvent(&e_, queue, &event, &param) == 0) out.emplace_back(event, param);
    return out;
  }
  KedaTtsEngine e_{};
};

// An entry already waiting is not queued again (fill requests coalesce); five entries fill the
// ring of six, which keeps its order across the wrap.
TEST_F(TtsEngineParts, TheQueueCoalescesKeepsItsOrderAndHoldsFive) {
  TtsEventQueue *q = &e_.commandQueue;
  EXPECT_EQ(KedaTTS_MSP_putEvent(&e_, q, TTS_CMD_FILL, 0), 0);
  EXPECT_EQ(KedaTTS_MSP_putEvent(&e_, q, TTS_CMD_FILL, 0), -1);
  EXPECT_EQ(KedaTTS_MSP_putEvent(&e_, q, TTS_CMD_FILL, 1), 0);  // another param is another entry
  EXPECT_EQ(drain(q), (std::vector<std::pair<int, int>>{{TTS_CMD_FILL, 0}, {TTS_CMD_FILL, 1}}));
  EXPECT_EQ(KedaTTS_MSP_putEvent(&e_, q, TTS_CMD_FILL, 0), 0);  // taken out: queued again
  EXPECT_EQ(drain(q).size(), 1u);

  for (int round = 0; round < 3; ++round) {  // head and tail go round the ring
    for (int cmd = 1; cmd <= 5; ++cmd) EXPECT_EQ(KedaTTS_MSP_putEvent(&e_, q, cmd, 0), 0) << round << " " << cmd;
    EXPECT_EQ(KedaTTS_MSP_putEvent(&e_, q, TTS_CMD_QUIT, 0), -1);  // full
    int event = 0, param = 0;
    ASSERT_EQ(KedaTTS_MSP_getEvent(&e_, q, &event, &param), 0);
    EXPECT_EQ(event, 1);
    EXPECT_EQ(KedaTTS_MSP_putEvent(&e_, q, TTS_CMD_QUIT, 0), 0);
    EXPECT_EQ(drain(q), (std::vector<std::pair<int, int>>{{2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}));
  }
  EXPECT_EQ(KedaTTS_MSP_getEvent(&e_, q, nullptr, nullptr), -1);
}

// The text is taken in READY and STOP only, copied as given (length bytes, not needing a
// terminator); a longer text gets a new buffer, a shorter one reuses it.
TEST_F(TtsEngineParts, TheTextIsTakenInReadyAndStopOnly) {
  struct {
    int state, result;
  } states[] = {{TTS_STATE_UNREADY, -1}, {TTS_STATE_READY, 0}, {TTS_STATE_PLAY, -1}, {TTS_STATE_PAUSE, -1}, {TTS_STATE_STOP, 0}};
  for (const auto &s : states) {
    e_.state = s.state;
    EXPECT_EQ(KedaTTS_MSP_setString(&e_, "seven", 5), s.result) << KedaTTS_MSP_stateName(s.state);
  }
  e_.state = TTS_STATE_READY;
  EXPECT_EQ(KedaTTS_MSP_setString(&e_, "", 0), -1);
  EXPECT_EQ(KedaTTS_MSP_setString(&e_, nullptr, 3), -1);
  EXPECT_EQ(std::string(e_.textBuffer, static_cast<size_t>(e_.textLength)), "seven");  // kept

  const char unterminated[] = {'n', 'i', 'n', 'e', 'X'};
  ASSERT_EQ(KedaTTS_MSP_setString(&e_, unterminated, 4), 0);
  EXPECT_STREQ(e_.textBuffer, "nine");
  EXPECT_EQ(e_.textCapacity, 6);  // the first text's length + 1
  std::string big(1 << 20, 'a');
  ASSERT_EQ(KedaTTS_MSP_setString(&e_, big.data(), static_cast<int>(big.size())), 0);
  EXPECT_EQ(e_.textLength, 1 << 20);
  EXPECT_EQ(e_.textCapacity, (1 << 20) + 1);
  EXPECT_EQ(e_.textBuffer[1 << 20], '\0');
  ASSERT_EQ(KedaTTS_MSP_setString(&e_, "one", 3), 0);
  EXPECT_EQ(e_.textCapacity, (1 << 20) + 1);
  EXPECT_STREQ(e_.textBuffer, "one");  // the rest zero-filled
}

}  // namespace

// ---- The engine through the "TTS" table: the real thread, layer and wave service ----

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "../../../wrapperos/eventmanager/tests/em_test_util.h"
#include "mc_event.h"
#include "mc_file.h"
#include "mc_wave.h"
#include "msp_api.h"
#include "sdk_module.h"
#include "speech_fixture.h"
#include "tavrix_porting.h"
#include "wbx_sound.h"

namespace {

std::mutex g_pageLock;
std::vector<int> g_pageEvents;
const SpeechControlTable kPageControl = {nullptr, [](int code, uintptr_t p1, uintptr_t) {
                                           std::lock_guard<std::mutex> hold(g_pageLock);
                                           if (code == SPEECH_EVENT_SYSTEM) g_pageEvents.push_back(static_cast<int>(p1));
                                           return 0;
                                         }};
int countOf(int code) {
  std::lock_guard<std::mutex> hold(g_pageLock);
  return static_cast<int>(std::count(g_pageEvents.begin(), g_pageEvents.end(), code));
}

int runProc(uintptr_t, int, uintptr_t p1, uintptr_t) {
  (*reinterpret_cast<std::function<void()> *>(p1))();
  return 0;
}

class TtsEngine : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    tavrix_porting_resetOps();
    WbxSound_install();
    sdktest::Capture::install();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir_ / "out.raw").c_str(), 1);
    loadConfig("debug-tts-level = 7\nspeech-appid = 0badc0de\n");
    ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
    sdk_modBridge_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(McWave_initialize(), 0);
    SdkModule control{};
    control.table = const_cast<SpeechControlTable *>(&kPageControl);
    ASSERT_EQ(sdk_registerModule("control", &control), 1);
    {
      std::lock_guard<std::mutex> hold(g_pageLock);
      g_pageEvents.clear();
    }
    loop_ = std::make_unique<emtest::LoopThread>();
    McEventHandler run{0, runProc};
    run_ = McEventLoop_addHandlerToLoop(&run, loop_->id, __FILE__, __LINE__);
    ASSERT_NE(run_, 0);
    onLoop([] {
      TTS_initialize();
      TTS_start();
    });
    api_ = static_cast<const TtsApiTable *>(sdk_getModuleOps("TTS"));
    ASSERT_NE(api_, nullptr);
    engine_ = static_cast<KedaTtsEngine *>(TTS_module()->instance);
  }
  void TearDown() override {
    onLoop([] { TTS_finalize(); });
    loop_.reset();
    McWave_finalize();
    event_manager_finalize();
    sdk_modBridge_finalize();
    McFileSys_setRoot(nullptr);
    for (const char *name : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE"}) unsetenv(name);
    SdkTest::TearDown();
  }
  // Runs `fn` on the engine's loop thread (the middleware thread of the box) and waits.
  void onLoop(std::function<void()> fn) {
    int result = 0;
    McEvent_send(loop_->id, run_, 1, reinterpret_cast<uintptr_t>(&fn), 0, &result);
  }
  template <typename Fn>
  int page(Fn fn) {
    int rc = 0;
    onLoop([&] { rc = fn(); });
    return rc;
  }
  std::string status() {
    char out[256] = {};
    page([&] { return api_->getProperty("status", out); });
    return out;
  }
  bool waitFor(const std::function<bool()> &condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  bool logged(const char *text) {
    for (const std::string &line : sdktest::Capture::lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  int sessions() {
    int n = 0;
    for (const std::string &line : sdktest::Capture::lines()) n += line.find("begin_configs=") != std::string::npos;
    return n;
  }
  std::unique_ptr<emtest::LoopThread> loop_;
  int run_ = 0;
  const TtsApiTable *api_ = nullptr;
  KedaTtsEngine *engine_ = nullptr;
};

constexpr const char *kPhrase = "seven three nine one four";

// A text played to its end: what reached the track (and "tts_in.pcm") is the layer's speech of
// the text, as long as espeak-ng's own; 5700 follows, the engine is READY again with the text.
TEST_F(TtsEngine, ATextPlaysToItsEndAndTheEngineIsReadyAgain) {
  EXPECT_EQ(page([&] { return api_->play(); }), -1);  // not open
  ASSERT_EQ(page([&] { return api_->open(); }), 0);
  EXPECT_EQ(status(), "READY");
  EXPECT_EQ(page([&] { return api_->play(); }), -1);  // no text yet
  ASSERT_EQ(page([&] { return api_->setProperty("ROLE", "Catherine"); }), 0);
  ASSERT_EQ(page([&] { return api_->setText(kPhrase, "GBK"); }), 0);
  ASSERT_EQ(page([&] { return api_->play(); }), 0);
  ASSERT_TRUE(waitFor([&] { return status() == "PLAY"; }));
  EXPECT_EQ(page([&] { return api_->setText("other", nullptr); }), -1);  // not while playing
  EXPECT_EQ(page([&] { return api_->open(); }), 0);                      // open again: kept
  ASSERT_TRUE(waitFor([&] { return countOf(TTS_EVENT_PLAY_OVER) == 1; }));
  EXPECT_EQ(status(), "READY");
  EXPECT_EQ(countOf(TTS_EVENT_SDK_ERROR), 0);

  // The capture file holds what the layer speaks for that voice (espeak-ng's output for one
  // text varies by a few samples from one synthesis to the next).
  const std::vector<uint8_t> captured = speechtest::readBytes(dir_ / "tts_in.pcm");
  std::vector<uint8_t> expected;
  {
    int err = -1;
    const char *session = QTTSSessionBegin("ssm=1,auf=audio/L16;rate=16000,ent=intp65_en,vcn=Catherine,tte=GBK", &err);
    ASSERT_NE(session, nullptr) << err;
    ASSERT_EQ(QTTSTextPut(session, kPhrase, static_cast<unsigned>(std::strlen(kPhrase)), nullptr), MSP_SUCCESS);
    for (int st = MSP_TTS_FLAG_DATA_CONTINUE; st != MSP_TTS_FLAG_DATA_END;) {
      unsigned int len = 0;
      const void *chunk = QTTSAudioGet(session, &len, &st, &err);
      if (chunk != nullptr) expected.insert(expected.end(), static_cast<const uint8_t *>(chunk), static_cast<const uint8_t *>(chunk) + len);
    }
    QTTSSessionEnd(session, "");
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_NEAR(static_cast<double>(captured.size()), static_cast<double>(expected.size()), expected.size() / 200.0);
  // Independent: espeak-ng's command line with the same voice, resampled to 16 kHz.
  speechtest::run("espeak-ng -v en-us+f2 --stdout '" + std::string(kPhrase) + "' > '" + (dir_ / "cli.wav").string() + "'");
  speechtest::run("ffmpeg -threads 1 -loglevel error -y -i '" + (dir_ / "cli.wav").string() +
                  "' -ar 16000 -ac 1 -f s16le '" + (dir_ / "cli.raw").string() + "'");
  const double cli = static_cast<double>(std::filesystem::file_size(dir_ / "cli.raw"));
  EXPECT_NEAR(static_cast<double>(captured.size()) / cli, 1.0, 0.05);

  // Play replays the same text.
  ASSERT_EQ(page([&] { return api_->play(); }), 0);
  ASSERT_TRUE(waitFor([&] { return countOf(TTS_EVENT_PLAY_OVER) == 2; }));
}

// Pause then play restarts the track without a new session; stop then play synthesises the
// text again from its start.
TEST_F(TtsEngine, PauseResumesAndStopStartsAgain) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "seven three nine one four ";
  ASSERT_EQ(page([&] { return api_->open(); }), 0);
  ASSERT_EQ(page([&] { return api_->setText(text.c_str(), nullptr); }), 0);
  EXPECT_EQ(page([&] { return api_->pause(); }), -1);  // not playing
  EXPECT_EQ(page([&] { return api_->stop(); }), -1);
  ASSERT_EQ(page([&] { return api_->play(); }), 0);
  ASSERT_TRUE(waitFor([&] { return status() == "PLAY"; }));
  ASSERT_TRUE(waitFor([&] { return logged("start run"); }));
  EXPECT_EQ(sessions(), 1);
  ASSERT_EQ(page([&] { return api_->pause(); }), 0);
  EXPECT_EQ(status(), "PAUSE");
  EXPECT_EQ(page([&] { return api_->setText("x", nullptr); }), -1);  // not while paused
  ASSERT_EQ(page([&] { return api_->play(); }), 0);
  ASSERT_TRUE(waitFor([&] { return status() == "PLAY"; }));
  EXPECT_EQ(sessions(), 1);  // resumed, not synthesised again
  ASSERT_EQ(page([&] { return api_->stop(); }), 0);
  ASSERT_TRUE(waitFor([&] { return status() == "STOP"; }));
  ASSERT_EQ(page([&] { return api_->play(); }), 0);
  ASSERT_TRUE(waitFor([&] { return status() == "PLAY"; }));
  EXPECT_EQ(sessions(), 2);
  EXPECT_EQ(page([&] { return api_->close(); }), 0);
  EXPECT_EQ(status(), "UNREADY");
  EXPECT_EQ(countOf(TTS_EVENT_PLAY_OVER), 0);
}

// A close right after a pause, before the thread took the pause: close returns and the thread
// has ended (the pause does not take the quit out of the queue).
TEST_F(TtsEngine, CloseRightAfterAPauseEndsTheThread) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "one two three ";
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(page([&] { return api_->open(); }), 0);
    ASSERT_EQ(page([&] { return api_->setText(text.c_str(), nullptr); }), 0);
    ASSERT_EQ(page([&] { return api_->play(); }), 0);
    ASSERT_TRUE(waitFor([&] { return status() == "PLAY"; }));
    onLoop([&] {
      api_->pause();
      api_->close();
    });
    EXPECT_EQ(status(), "UNREADY");
    EXPECT_EQ(engine_->thread, nullptr);
  }
}

// A capture file that cannot be made refuses the play.
TEST_F(TtsEngine, PlayIsRefusedWhenTheCaptureFileCannotBeMade) {
  std::filesystem::create_directories(dir_ / "tts_in.pcm");
  ASSERT_EQ(page([&] { return api_->open(); }), 0);
  ASSERT_EQ(page([&] { return api_->setText(kPhrase, nullptr); }), 0);
  EXPECT_EQ(page([&] { return api_->play(); }), -1);
  EXPECT_TRUE(logged("open file error!"));
  EXPECT_EQ(status(), "READY");
}

// Page operations from the middleware thread while "keda-tts" fills the track and the loop
// handles the sound's triggers.
TEST_F(TtsEngine, PageOperationsWhileTheThreadFills) {
  std::string text;
  for (int i = 0; i < 10; ++i) text += "seven three nine one four ";
  ASSERT_EQ(page([&] { return api_->open(); }), 0);
  for (int round = 0; round < 4; ++round) {
    page([&] { return api_->setText(text.c_str(), nullptr); });
    page([&] { return api_->play(); });
    waitFor([&] { return status() == "PLAY"; }, std::chrono::seconds(10));
    page([&] { return api_->pause(); });
    status();
    page([&] { return api_->play(); });
    page([&] { return api_->stop(); });
    status();
  }
  EXPECT_EQ(page([&] { return api_->close(); }), 0);
  EXPECT_EQ(status(), "UNREADY");
}

}  // namespace
