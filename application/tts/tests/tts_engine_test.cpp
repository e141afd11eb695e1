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
