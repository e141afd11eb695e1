// Shared by the widget and simulation tests: the module with the real message manager, a
// "control" table that records the CA events, the SDK clock held, and helpers for ticks and
// message fields.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ca_events.h"
#include "ca_test_env.h"
#include "ca_widget.h"
#include "message_manager.h"
#include "sdk_test_clock.h"

namespace ca_widget_test {

using U = uintptr_t;

inline std::mutex g_postLock;
inline std::vector<std::pair<int, int>> g_posts;  // (code, value)

inline U controlPost(U type, U code, U value) {
  if (type == CA_SYSTEM_EVENT_TYPE) {
    std::lock_guard<std::mutex> lock(g_postLock);
    g_posts.emplace_back(static_cast<int>(code), static_cast<int>(value));
  }
  return 7;
}
inline void *g_controlTable[16] = {nullptr, reinterpret_cast<void *>(controlPost)};

inline std::vector<std::pair<int, int>> takePosts() {
  std::lock_guard<std::mutex> lock(g_postLock);
  std::vector<std::pair<int, int>> out;
  out.swap(g_posts);
  return out;
}

inline void tick() { CAManager_widget_procEvent(0, 0, 0); }

inline int32_t intField(MessageItem *m, int kind, int index, int field) {
  int32_t value = -12345;
  MessageManager_getMessageField(m, kind, index, field, &value);
  return value;
}
inline std::string textField(MessageItem *m, int kind, int index, int field) {
  const char *text = nullptr;
  MessageManager_getMessageField(m, kind, index, field, &text);
  return text ? text : "<null>";
}

class CaWidgets : public ca_test::CaEnv {
 protected:
  void SetUp() override {
    CaEnv::SetUp();
    MessageManager_initialize();
    SdkModule record{};
    record.table = g_controlTable;
    ASSERT_EQ(sdk_registerModule("control", &record), 1);
    ASSERT_EQ(CAModule_initialize(nullptr), 1);
    takePosts();
    sdk_testClock_hold(1);
  }
  void TearDown() override {
    sdk_testClock_reset();
    CaEnv::TearDown();
    sdk_unregisterModule("control");
    MessageManager_finalize();
    takePosts();
  }
  // The one event the next tick posts; its message item.
  static MessageItem *nextEvent(int code) {
    tick();
    auto posts = takePosts();
    EXPECT_EQ(posts.size(), 1u);
    if (posts.size() != 1) return nullptr;
    EXPECT_EQ(posts[0].first, code);
    MessageItem *m = MessageManager_findMessageById(posts[0].second);
    EXPECT_NE(m, nullptr) << "the event's value is the id of a message in the list";
    return m;
  }
};

}  // namespace ca_widget_test
