// The message manager: ids, lookups, exclusive fields, the field table's answers, reset and
// close, and two threads working on the store at once (run again under ThreadSanitizer).
#include "message_manager.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

class MessageManagerTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    ASSERT_EQ(MessageManager_initialize(), 1);
  }
  void TearDown() override {
    MessageManager_finalize();
    SdkTest::TearDown();
  }
  // The conditional-access widgets' shape: 4 input boxes, 8 labels, 4 radios, 4 buttons and
  // one image of each kind.
  static MessageItem *caMessage() { return MessageManager_createMessage(4, 8, 4, 4, 1, 1); }
  static int readInt(MessageItem *m, int kind, int index, int id, int initial = -7) {
    int32_t value = initial;
    MessageManager_getMessageField(m, kind, index, id, &value);
    return value;
  }
  static std::string readText(MessageItem *m, int kind, int index, int id) {
    const char *text = nullptr;
    MessageManager_getMessageField(m, kind, index, id, &text);
    return text ? text : "<null>";
  }
};

TEST_F(MessageManagerTest, IdsAreNeverReusedAndTheNewerOfTwoEqualIdsIsFound) {
  MessageItem *a = caMessage();
  MessageItem *b = caMessage();
  MessageManager_addMessage(a);
  MessageManager_addMessage(b);
  EXPECT_EQ(a->id, 0);
  EXPECT_EQ(b->id, 1);
  MessageManager_removeMessage(b);
  MessageItem *c = caMessage();
  MessageManager_addMessage(c);
  EXPECT_EQ(c->id, 2) << "removing does not give an id back";
  EXPECT_EQ(MessageManager_findMessageById(1), nullptr);
  // c now carries a's id through field 1: the newer one (c, at the head) is found.
  EXPECT_EQ(MessageManager_setMessageField(c, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_ID, 0), -1);
  EXPECT_EQ(MessageManager_findMessageById(0), c);
  MessageManager_removeMessage(c);
  EXPECT_EQ(MessageManager_findMessageById(0), a);
  // Adding a listed item again moves it to the head with a new id, never a ring.
  MessageManager_addMessage(a);
  MessageManager_addMessage(a);
  EXPECT_EQ(MessageManager_count(), 1);
  EXPECT_EQ(a->id, 4);
  MessageManager_freeMessage(b);
  MessageManager_freeMessage(c);
}

TEST_F(MessageManagerTest, ExclusiveFieldsClearTheirGroupOnlyForValuesAboveZero) {
  MessageItem *m = caMessage();
  ASSERT_NE(m, nullptr);
  for (int i = 0; i < 4; ++i) m->radios[i]->selected = 1;
  struct Case {
    int value;
    std::vector<int> after;
  } cases[] = {
      {1, {0, 0, 1, 0}},   // the others are cleared
      {0, {0, 0, 0, 0}},   // only radio 2 changes
      {-1, {0, 0, -1, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    if (c.value <= 0) m->radios[1]->selected = 0, m->radios[0]->selected = 0;
    EXPECT_EQ(MessageManager_setMessageField(m, MESSAGE_KIND_RADIO, 2, MESSAGE_FIELD_SELECTED, c.value), 1);
    std::vector<int> got;
    for (int i = 0; i < 4; ++i) got.push_back(m->radios[i]->selected);
    EXPECT_EQ(got, c.after);
  }
  // With 0 and -1 a set radio elsewhere stays set.
  m->radios[3]->selected = 1;
  MessageManager_setMessageField(m, MESSAGE_KIND_RADIO, 2, MESSAGE_FIELD_SELECTED, 0);
  EXPECT_EQ(m->radios[3]->selected, 1);

  // Ids 21 and 22 report the first set radio and button; without one the out value stays.
  EXPECT_EQ(readInt(m, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_SELECTED_RADIO), 3);
  EXPECT_EQ(readInt(m, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_CLICKED_BUTTON, 55), 55);
  m->radios[3]->selected = 0;
  EXPECT_EQ(readInt(m, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_SELECTED_RADIO, 55), 55);
  MessageManager_setMessageField(m, MESSAGE_KIND_BUTTON, 1, MESSAGE_FIELD_CLICKED, 1);
  MessageManager_setMessageField(m, MESSAGE_KIND_BUTTON, 3, MESSAGE_FIELD_IS_FOCUS, 1);
  MessageManager_setMessageField(m, MESSAGE_KIND_BUTTON, 0, MESSAGE_FIELD_IS_FOCUS, 1);
  EXPECT_EQ(readInt(m, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_CLICKED_BUTTON), 1);
  EXPECT_EQ(m->buttons[0]->isFocus + m->buttons[3]->isFocus, 1) << "one focused button";
  // A set radio beyond the used count is not reported.
  m->radios[3]->selected = 1;
  MessageManager_setMessageField(m, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_RADIO_COUNT, 3);
  EXPECT_EQ(readInt(m, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_SELECTED_RADIO, 55), 55);
  MessageManager_freeMessage(m);
}

TEST_F(MessageManagerTest, FieldAccessAnswersAndBadInput) {
  MessageItem *m = caMessage();
  int32_t out = 0;
  struct Case {
    const char *what;
    int kind, index, id;
    int setResult, getResult;
  } cases[] = {
      {"label x", MESSAGE_KIND_LABEL, 7, MESSAGE_FIELD_LABEL_X, 1, 1},
      {"input box text", MESSAGE_KIND_INPUTBOX, 0, MESSAGE_FIELD_TEXT, 1, 1},
      {"background height", MESSAGE_KIND_BACKGROUND_IMAGE, 0, MESSAGE_FIELD_HEIGHT, 1, 1},
      {"foreground percent", MESSAGE_KIND_FOREGROUND_IMAGE, 0, MESSAGE_FIELD_PERCENT, 1, 1},
      {"kind 1 priority", MESSAGE_KIND_MESSAGE, 99, MESSAGE_FIELD_PRIORITY, -1, -1},
      {"kind 1 unknown id", MESSAGE_KIND_MESSAGE, 0, 77, -1, -1},
      {"radio unknown id", MESSAGE_KIND_RADIO, 0, 77, -1, 1},
      {"label unknown id", MESSAGE_KIND_LABEL, 0, 77, -1, -1},
      {"button caption through a label id", MESSAGE_KIND_BUTTON, 0, MESSAGE_FIELD_CA_NAME, -1, -1},
      {"negative index", MESSAGE_KIND_BUTTON, -1, MESSAGE_FIELD_DISABLED, -1, -1},
      {"index at the used count", MESSAGE_KIND_LABEL, 8, MESSAGE_FIELD_LABEL_X, -1, -1},
      {"unknown kind", 8, 0, MESSAGE_FIELD_ID, -1, -1},
      {"kind 0", 0, 0, MESSAGE_FIELD_ID, -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const bool text = c.id == MESSAGE_FIELD_TEXT;
    EXPECT_EQ(MessageManager_setMessageField(m, c.kind, c.index, c.id, text ? reinterpret_cast<intptr_t>("typed") : 42),
              c.setResult);
    out = -7;
    const char *textOut = nullptr;
    EXPECT_EQ(MessageManager_getMessageField(m, c.kind, c.index, c.id, text ? static_cast<void *>(&textOut) : &out),
              c.getResult);
    if (text) EXPECT_STREQ(textOut, "typed");
    else if (c.setResult == 1 || c.kind == MESSAGE_KIND_MESSAGE) EXPECT_EQ(out, c.id == 77 ? -7 : 42);
    else EXPECT_EQ(out, -7) << "nothing written";
  }
  // Null item and null out pointer.
  EXPECT_EQ(MessageManager_setMessageField(nullptr, MESSAGE_KIND_LABEL, 0, MESSAGE_FIELD_LABEL_X, 1), -1);
  EXPECT_EQ(MessageManager_getMessageField(nullptr, MESSAGE_KIND_LABEL, 0, MESSAGE_FIELD_LABEL_X, &out), -1);
  EXPECT_EQ(MessageManager_getMessageField(m, MESSAGE_KIND_LABEL, 0, MESSAGE_FIELD_LABEL_X, nullptr), -1);
  EXPECT_EQ(MessageManager_getMessageField(m, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_ID, nullptr), -1);
  // Kind-1 counts are cut to the capacity (and to 0 below).
  MessageManager_setMessageField(m, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_LABEL_COUNT, 50);
  EXPECT_EQ(readInt(m, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_LABEL_COUNT), 8);
  MessageManager_setMessageField(m, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_BUTTON_COUNT, -3);
  EXPECT_EQ(readInt(m, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_BUTTON_COUNT), 0);
  EXPECT_EQ(MessageManager_setMessageField(m, MESSAGE_KIND_BUTTON, 0, MESSAGE_FIELD_DISABLED, 1), -1);
  MessageManager_freeMessage(m);
}

TEST_F(MessageManagerTest, TextsAreCutToTheirFieldLessOneByte) {
  MessageItem *m = caMessage();
  const std::string long600(600, 'c');
  MessageManager_setMessageField(m, MESSAGE_KIND_LABEL, 0, MESSAGE_FIELD_CAPTION, reinterpret_cast<intptr_t>(long600.c_str()));
  EXPECT_EQ(readText(m, MESSAGE_KIND_LABEL, 0, MESSAGE_FIELD_CAPTION), std::string(511, 'c'));
  MessageManager_setMessageField(m, MESSAGE_KIND_LABEL, 0, MESSAGE_FIELD_LABEL_TYPE, reinterpret_cast<intptr_t>(long600.c_str()));
  EXPECT_EQ(readText(m, MESSAGE_KIND_LABEL, 0, MESSAGE_FIELD_LABEL_TYPE), std::string(15, 'c'));
  MessageManager_setMessageField(m, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_LANGUAGE, reinterpret_cast<intptr_t>("zh"));
  EXPECT_EQ(readText(m, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_LANGUAGE), "zh");
  // A shorter text leaves nothing of the longer one; null empties the field.
  MessageManager_setMessageField(m, MESSAGE_KIND_LABEL, 0, MESSAGE_FIELD_CAPTION, reinterpret_cast<intptr_t>("ok"));
  EXPECT_EQ(readText(m, MESSAGE_KIND_LABEL, 0, MESSAGE_FIELD_CAPTION), "ok");
  EXPECT_EQ(m->labels[0]->caption[3], '\0');
  MessageManager_setMessageField(m, MESSAGE_KIND_LABEL, 0, MESSAGE_FIELD_CAPTION, 0);
  EXPECT_EQ(readText(m, MESSAGE_KIND_LABEL, 0, MESSAGE_FIELD_CAPTION), "");
  MessageManager_freeMessage(m);
}

TEST_F(MessageManagerTest, ResetHidesTheItemsAndTheOldCountsBringTheTextsBack) {
  MessageItem *m = caMessage();
  MessageManager_setMessageField(m, MESSAGE_KIND_LABEL, 5, MESSAGE_FIELD_ID, 9);
  MessageManager_setMessageField(m, MESSAGE_KIND_LABEL, 5, MESSAGE_FIELD_CAPTION, reinterpret_cast<intptr_t>("card"));
  MessageManager_setMessageField(m, MESSAGE_KIND_BACKGROUND_IMAGE, 0, MESSAGE_FIELD_X, 30);
  MessageManager_setMessageField(m, MESSAGE_KIND_BACKGROUND_IMAGE, 0, MESSAGE_FIELD_Y, 40);
  MessageManager_resetMessage(m, 0, 0, 0, 0, 0, 0);
  for (int id = MESSAGE_FIELD_LABEL_COUNT; id <= MESSAGE_FIELD_FOREGROUND_COUNT; ++id)
    EXPECT_EQ(readInt(m, MESSAGE_KIND_MESSAGE, 0, id), 0) << id;
  EXPECT_EQ(MessageManager_getMessageField(m, MESSAGE_KIND_LABEL, 0, MESSAGE_FIELD_CAPTION, &m), -1);
  MessageManager_resetMessage(m, 4, 8, 4, 4, 1, 1);
  EXPECT_EQ(readText(m, MESSAGE_KIND_LABEL, 5, MESSAGE_FIELD_CAPTION), "card");
  EXPECT_EQ(readInt(m, MESSAGE_KIND_LABEL, 5, MESSAGE_FIELD_ID), 0) << "the first word is cleared";
  EXPECT_EQ(readInt(m, MESSAGE_KIND_BACKGROUND_IMAGE, 0, MESSAGE_FIELD_X), 0);
  EXPECT_EQ(readInt(m, MESSAGE_KIND_BACKGROUND_IMAGE, 0, MESSAGE_FIELD_Y), 40);
  // Counts above the capacity are cut to it.
  MessageManager_resetMessage(m, 9, 9, 9, 9, 9, 9);
  EXPECT_EQ(readInt(m, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_LABEL_COUNT), 8);
  EXPECT_EQ(readInt(m, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_FOREGROUND_COUNT), 1);
  MessageManager_freeMessage(m);
  // A message made without a group has nothing to reach there.
  MessageItem *bare = MessageManager_createMessage(0, 1, 0, 0, 0, 0);
  MessageManager_resetMessage(bare, 2, 2, 2, 2, 2, 2);
  EXPECT_EQ(readInt(bare, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_RADIO_COUNT), 0);
  EXPECT_EQ(MessageManager_setMessageField(bare, MESSAGE_KIND_RADIO, 0, MESSAGE_FIELD_SELECTED, 1), -1);
  MessageManager_freeMessage(bare);
}

MessageItem *g_closed = nullptr;
void recordClose(MessageItem *item) { g_closed = item; }

TEST_F(MessageManagerTest, CloseRunsTheCallbackOrLogsItsAbsenceAndAlwaysFrees) {
  MessageItem *a = caMessage();
  MessageItem *b = caMessage();
  MessageManager_addMessage(a);
  MessageManager_addMessage(b);
  MessageManager_setMessageField(a, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_CLOSE_CALLBACK,
                                 reinterpret_cast<intptr_t>(&recordClose));
  int32_t out = -7;
  EXPECT_EQ(MessageManager_getMessageField(a, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_CLOSE_CALLBACK, &out), -1);
  EXPECT_EQ(out, -7) << "the callback is write only";
  g_closed = nullptr;
  MessageManager_closeMessage(a);
  EXPECT_EQ(g_closed, a);
  EXPECT_EQ(MessageManager_count(), 1);

  loadConfig("debug-browserapp-level = 7\n");
  sdktest::Capture::clear();
  MessageManager_closeMessage(b);
  EXPECT_NE(sdktest::Capture::all().find("\nmessage close,but can not found the cbf!!!!\n"), std::string::npos)
      << sdktest::Capture::all();
  EXPECT_EQ(MessageManager_count(), 0);
  EXPECT_EQ(MessageManager_findMessageById(1), nullptr);
  MessageManager_notifyClose(nullptr);  // logged, nothing else
  MessageManager_closeMessage(nullptr);
  // A message freed while listed leaves the list.
  MessageItem *c = caMessage();
  MessageManager_addMessage(c);
  MessageManager_freeMessage(c);
  EXPECT_EQ(MessageManager_count(), 0);
}

TEST_F(MessageManagerTest, WithoutTheManagerNothingIsListedAndFinalizeFreesTheList) {
  MessageManager_addMessage(caMessage());
  MessageManager_addMessage(caMessage());
  EXPECT_EQ(MessageManager_finalize(), 0);  // frees both (checked by the sanitizer builds)
  MessageItem *m = caMessage();
  MessageManager_addMessage(m);
  EXPECT_EQ(MessageManager_count(), 0);
  EXPECT_EQ(MessageManager_findMessageById(0), nullptr);
  MessageManager_freeMessage(m);
  ASSERT_EQ(MessageManager_initialize(), 1);
  ASSERT_EQ(MessageManager_initialize(), 1);
  MessageItem *n = caMessage();
  MessageManager_addMessage(n);
  EXPECT_EQ(n->id, 0) << "a new manager counts from 0";
}

// The CA widget service (a timer thread) and the pages' message objects (the middleware
// thread) on the store at once: both add, fill, read, find and close messages.
TEST(MessageThreads, TwoThreadsAddReadAndCloseMessages) {
  ASSERT_EQ(MessageManager_initialize(), 1);
  std::atomic<int> closed{0};
  static std::atomic<int> *counter;
  counter = &closed;
  auto work = [](int seed) {
    for (int round = 0; round < 400; ++round) {
      MessageItem *m = MessageManager_createMessage(4, 8, 4, 4, 1, 1);
      MessageManager_setMessageField(m, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_CLOSE_CALLBACK,
                                     reinterpret_cast<intptr_t>(+[](MessageItem *) { counter->fetch_add(1); }));
      MessageManager_addMessage(m);
      int32_t id = -1;
      MessageManager_getMessageField(m, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_ID, &id);
      MessageManager_setMessageField(m, MESSAGE_KIND_RADIO, round % 4, MESSAGE_FIELD_SELECTED, 1);
      MessageManager_setMessageField(m, MESSAGE_KIND_LABEL, round % 8, MESSAGE_FIELD_CAPTION,
                                     reinterpret_cast<intptr_t>(seed ? "timer" : "page"));
      MessageItem *found = MessageManager_findMessageById(id);
      if (found) {
        const char *caption = nullptr;
        MessageManager_getMessageField(found, MESSAGE_KIND_LABEL, round % 8, MESSAGE_FIELD_CAPTION, &caption);
      }
      MessageManager_closeMessage(m);
    }
  };
  std::thread timer(work, 1), page(work, 0);
  timer.join();
  page.join();
  EXPECT_EQ(closed.load(), 800);
  EXPECT_EQ(MessageManager_count(), 0);
  MessageManager_finalize();
}

}  // namespace
