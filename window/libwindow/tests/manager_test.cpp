// The registry, the message ring, key routing, broadcasts and the windows API.
#include "window_test_env.h"

#include <cstring>

using namespace wintest;

namespace {

// Enough for a window to take part in key routing without being able to take the focus through its
// style; tests that need that add the focus bit.
constexpr uint32_t kKey = XWND_STYLE_KEYEVENT | XWND_STYLE_SYSEVENT;

TEST_F(WindowTest, DesktopIsTheRootAndNamedWindowsAreRemembered) {
  boot();
  ASSERT_NE(wm()->root, nullptr);
  EXPECT_STREQ(wm()->root->window->name, "AppDesktop");
  EXPECT_EQ(wm()->root->window->style, static_cast<uint32_t>(XWND_STYLE_DESKTOP));
  TestWindow *main = make("MAINFRAME", 0, 0, 100, 100, kViewStyle);
  TestWindow *soft = make("PageWidget::SoftKeyboard", 0, 0, 10, 10, 0x1508);
  EXPECT_EQ(gfx_window_get_main_frame(), main->window) << "compared without regard to case";
  // The manager keeps its own pointers to these two windows, found by name at creation. The soft
  // keyboard's state is read through that pointer, so minimizing the window changes the reported
  // state.
  EXPECT_EQ(wm()->softKeyboardWindow, soft->window);
  EXPECT_EQ(gfx_window_get_softkeyboard_state(), XWND_SHOW_SHOW);
  gfx_window_show(soft->window, XWND_SHOW_MINIMIZE);
  EXPECT_EQ(gfx_window_get_softkeyboard_state(), XWND_SHOW_MINIMIZE);
  gfx_window_destroy(main->window);
  // The remembered pointer must be cleared with the window, or later callers would get a dead one.
  EXPECT_EQ(gfx_window_get_main_frame(), nullptr);

  // Starting from -1 shows that all four values are written. A null window stands for the whole
  // screen here.
  int x = -1, y = -1, w = -1, h = -1;
  gfx_window_get_rect(nullptr, &x, &y, &w, &h);
  EXPECT_EQ((std::array<int, 4>{x, y, w, h}), (std::array<int, 4>{0, 0, 1280, 720}));
}

TEST_F(WindowTest, ZorderWordsFollowTheStyle) {
  boot();
  struct Case {
    uint32_t style;
    // The class sits in the high bits of the word, so overlay windows sort above topmost ones and
    // those above normal ones. With both bits set topmost decides, which places the window below
    // pure overlays. An inert window gets 0, the lowest word.
    uint32_t word;
  } cases[] = {{0, 0x1100000}, {XWND_STYLE_TOPMOST, 0x2100000}, {XWND_STYLE_OVERLAY, 0x4100000},
               {XWND_STYLE_TOPMOST | XWND_STYLE_OVERLAY, 0x2100000}, {XWND_STYLE_INERT, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.style);
    EXPECT_EQ(make("w", 0, 0, 10, 10, c.style)->window->zorder, c.word);
  }
  TestWindow *parent = make("parent", 0, 0, 10, 10, XWND_STYLE_OVERLAY);
  // The child asks for nothing but the child bit, so both the word and the overlay bit it ends up
  // with come from the parent.
  TestWindow *child = make("child", 0, 0, 5, 5, XWND_STYLE_CHILD, parent->window);
  EXPECT_EQ(child->window->zorder, 0x4100000u) << "a child takes its parent's word";
  EXPECT_EQ(child->window->style, static_cast<uint32_t>(XWND_STYLE_CHILD | XWND_STYLE_OVERLAY)) << "inherited style";
  // Top of the z-order: the last overlay window among its equals.
  EXPECT_EQ(wm()->zorder.back()->window, child->window);
}

TEST_F(WindowTest, SeventeenthWindowTakesASecondBlockAndGivesItBack) {
  boot();
  // The desktop takes one node as well, so 15 windows fill the first block of 16 exactly. The next
  // window forces a second block and raises the capacity to 32.
  for (int i = 0; i < 15; ++i) make("w" + std::to_string(i), 0, 0, 10, 10, 0);
  EXPECT_EQ(wm()->registeredCount, 16);
  EXPECT_EQ(wm()->blocks.size(), 1u);
  TestWindow *extra = make("seventeenth", 0, 0, 10, 10, 0);
  EXPECT_EQ(wm()->blocks.size(), 2u);
  EXPECT_EQ(wm()->nodeCapacity, 32);
  gfx_window_destroy(extra->window);
  // Destroying the only window in the second block releases that block and lowers the capacity
  // with it, so node pointers into it do not survive.
  EXPECT_EQ(wm()->blocks.size(), 1u);
  EXPECT_EQ(wm()->nodeCapacity, 16);
  EXPECT_EQ(wm()->registeredCount, 16);
}

// Posting with p1 0 replaces a queued entry of the same window and message only.
TEST_F(WindowTest, RingCoalescesOnlyTheSameWindowAndMessage) {
  boot();
  TestWindow *a = make("a", 0, 0, 100, 100, 0);
  TestWindow *b = make("b", 0, 0, 100, 100, 0);
  repaint();
  calls_.clear();
  struct Post {
    TestWindow *w;
    int message;
    uintptr_t p1, p2;
  };
  struct Case {
    const char *name;
    std::vector<Post> posts;
    std::vector<Call> delivered;
    int xAfter;  // where window a is afterwards
  };
  // The second row is the delicate one. A move carries its position in p1, so a move to (0, 0) has
  // p1 0, just like a post that may be merged. The refresh must not replace it, because the
  // message differs: a starts at x 10 and has to end at 0. The move is carried out without a call
  // to the window, so only the refresh is listed as delivered.
  const Case cases[] = {
      {"the newer of two equal posts wins",
       {{a, 77, 0, 1}, {a, 77, 0, 2}},
       {{"a", 77, 0, 2}},
       10},
      {"a move to (0, 0) survives a later refresh",
       {{a, XWND_MSG_SETDIMENSION, 0, pack(50, 50)}, {a, XWND_MSG_REFRESH, 0, 0}},
       {{"a", XWND_MSG_REFRESH, 0, 0}},
       0},
      {"another window's entry stays",
       {{a, 77, 0, 1}, {b, 77, 0, 2}},
       {{"a", 77, 0, 1}, {"b", 77, 0, 2}},
       10},
      {"an entry with p1 set stays",
       {{a, 77, 5, 1}, {a, 77, 0, 2}},
       {{"a", 77, 5, 1}, {"a", 77, 0, 2}},
       10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the window back at x 10, since the second row leaves it at 0, and drains the messages
    // this causes before the row begins.
    gfx_window_set_rect(a->window, 10, 10, 100, 100);
    repaint();
    calls_.clear();
    {
      window_manager_lock();
      // All posts of a row are queued before the first pump. Pumping in between would deliver the
      // first one before the second could meet it in the ring.
      for (const Post &p : c.posts) WindowManager_xwnd_postMessage(wm(), p.w->window, p.message, p.p1, p.p2);
      while (WindowManager_pumpMessage(wm())) {
      }
      window_manager_unlock();
    }
    std::vector<Call> got;
    // Painting messages are left out, as they come from the moves and refreshes rather than from
    // the posts under test.
    for (const Call &call : calls_)
      if (call.message != XWND_MSG_PAINT && call.message != XWND_MSG_PREPAINT && call.message != XWND_MSG_REPAINT)
        got.push_back(call);
    EXPECT_EQ(got, c.delivered);
    EXPECT_EQ(a->window->x, c.xAfter);
  }
}

TEST_F(WindowTest, RingGrowsFrom128To192AndKeepsItsOrderAcrossTheWrap) {
  boot();
  TestWindow *a = make("a", 0, 0, 10, 10, 0);
  repaint();
  calls_.clear();
  window_manager_lock();
  // Move the head forward so that what follows wraps around the end of the ring.
  for (int i = 0; i < 100; ++i) WindowManager_xwnd_postMessage(wm(), a->window, 900, 1000 + i, 0);
  // Takes out as many messages as were posted, which moves the head without leaving anything in
  // the ring.
  for (int i = 0; i < 100; ++i) WindowManager_pumpMessage(wm());
  calls_.clear();
  // The values start at 1 because posts with p1 0 would be merged into one. If the head stood at
  // slot 100, the first 28 posts would fill slots 100 to 127 and the other 99 would go on from
  // slot 0.
  for (int i = 1; i <= 127; ++i) WindowManager_xwnd_postMessage(wm(), a->window, 900, static_cast<uintptr_t>(i), 0);
  EXPECT_EQ(wm()->queueCapacity, 128) << "127 messages fit the first size";
  // One slot stays free so that a full ring can be told from an empty one. The 128th message would
  // need that slot, so the ring grows by 64 and has to unwrap its contents in order.
  WindowManager_xwnd_postMessage(wm(), a->window, 900, 128, 0);
  EXPECT_EQ(wm()->queueCapacity, 192);
  while (WindowManager_pumpMessage(wm())) {
  }
  window_manager_unlock();
  // An ASSERT, since the loop below says nothing useful when messages are missing. Entry i must
  // carry i + 1, which fails if growing reordered, lost or repeated a message.
  ASSERT_EQ(calls_.size(), 128u);
  for (size_t i = 0; i < calls_.size(); ++i) EXPECT_EQ(calls_[i].p1, i + 1);
}

TEST_F(WindowTest, MessagesOfADestroyedWindowAreDropped) {
  boot();
  TestWindow *a = make("a", 0, 0, 10, 10, 0);
  gfx_window_post_message(a->window, 900, 1, 0);
  // The post is still queued when its window goes, so the repaint has to discard it instead of
  // calling the window.
  gfx_window_destroy(a->window);
  calls_.clear();
  repaint();
  EXPECT_TRUE(namesOf(900).empty());
  EXPECT_EQ(gfx_window_post_message(a->window, 900, 1, 0), 0) << "an unknown window's post is dropped";
  EXPECT_EQ(gfx_window_send_message(a->window, 900, 1, 0), 0);
}

// Three key windows (top to bottom: top, middle, bottom), a focus window under them and the
// desktop. Each case gives the answers and the windows that see the key, in order.
TEST_F(WindowTest, KeyRoutingTwoPasses) {
  boot();
  TestWindow *target = make("target", 0, 0, 100, 100, XWND_STYLE_FOCUS | XWND_STYLE_SYSEVENT);
  TestWindow *bottom = make("bottom", 0, 0, 100, 100, kKey);
  TestWindow *middle = make("middle", 0, 0, 100, 100, kKey);
  TestWindow *top = make("top", 0, 0, 100, 100, kKey);
  struct Case {
    const char *name;
    int top, middle, bottom, target;
    int hideMiddleWith;  // 0, or a show code for the middle window
    int routed;          // the routing's result
    std::vector<std::string> seen;
  };
  // An answer of 1 passes the key down and 2 consumes it, which makes the result 1. An answer of 0
  // ends the pass early: in the third row middle and bottom would consume the key but never see
  // it, and the focus window's 7 becomes the result. In the last row the minimized middle is
  // skipped, so bottom consumes the key.
  const Case cases[] = {
      {"1 passes down, 2 consumes", 1, 2, 1, 0, 0, 1, {"top", "middle"}},
      {"all pass: the focus target answers", 1, 1, 1, 5, 0, 5, {"top", "middle", "bottom", "target"}},
      {"0 ends the first pass", 0, 2, 2, 7, 0, 7, {"top", "target"}},
      {"0 everywhere reaches the desktop", 0, 0, 0, 0, 0, 0, {"top", "target"}},
      {"hidden with 8193 still takes part", 1, 2, 1, 0, XWND_SHOW_HIDE, 1, {"top", "middle"}},
      {"minimized with 8194 does not", 1, 2, 2, 0, XWND_SHOW_MINIMIZE, 1, {"top", "bottom"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    top->keyAnswer = c.top, middle->keyAnswer = c.middle, bottom->keyAnswer = c.bottom, target->keyAnswer = c.target;
    if (c.hideMiddleWith) gfx_window_show(middle->window, c.hideMiddleWith);
    repaint();
    calls_.clear();
    window_manager_lock();
    // Routing is started from the root by a direct call under the lock, which gives the test the
    // raw result.
    const int routed = WindowManager_procInputEvent(wm(), wm()->root, XWND_MSG_KEYDOWN, 40, 0);
    window_manager_unlock();
    EXPECT_EQ(routed, c.routed);
    EXPECT_EQ(namesOf(XWND_MSG_KEYDOWN), c.seen);
    // Brings the middle window back, so that the next row starts with all three key windows shown.
    if (c.hideMiddleWith) gfx_window_show(middle->window, XWND_SHOW_SHOW);
  }
  // The key bypass answers 1 without a call.
  top->keyAnswer = 2;
  middle->keyAnswer = 2;
  // Top is set to consume the key, so without the bypass it would be the only window listed. With
  // it, top counts as answering 1 and the key goes on to middle.
  gfx_window_set_key_bypass(top->window, 1);
  EXPECT_EQ(gfx_window_get_key_bypass(top->window), 1);
  calls_.clear();
  EXPECT_EQ(deliver(XWND_MSG_KEYDOWN, 40, 0), 1);
  EXPECT_EQ(namesOf(XWND_MSG_KEYDOWN), (std::vector<std::string>{"middle"}));
}

TEST_F(WindowTest, WidgetsArePassedOverWhileAnotherWindowHasTheFocus) {
  boot();
  TestWindow *view = make("view", 0, 0, 100, 100, kKey | XWND_STYLE_FOCUS);
  TestWindow *widget = make("widget", 0, 0, 50, 50, kKey | XWND_STYLE_WIDGET);
  repaint();
  // The focus is set directly, without activation, so the routing can be checked apart from the
  // rules for gaining the focus.
  wm()->focus = view->window;
  calls_.clear();
  deliver(XWND_MSG_KEYDOWN, 13, 0);
  EXPECT_EQ(namesOf(XWND_MSG_KEYDOWN), (std::vector<std::string>{"view", "view"})) << "both passes reach the view";
  wm()->focus = widget->window;
  calls_.clear();
  // Once the widget has the focus it is no longer passed over. It lies above the view and consumes
  // the key, so the view does not see it.
  widget->keyAnswer = 2;
  deliver(XWND_MSG_KEYDOWN, 13, 0);
  EXPECT_EQ(namesOf(XWND_MSG_KEYDOWN), (std::vector<std::string>{"widget"}));
}

TEST_F(WindowTest, DestroyInsideABroadcastIsDeferredToItsEnd) {
  boot();
  TestWindow *victim = make("victim", 0, 0, 10, 10, 0);
  TestWindow *other = make("other", 0, 0, 10, 10, 0);
  TestWindow *child = make("child", 0, 0, 5, 5, 0, victim->window);
  GfxWindow *victimWindow = victim->window;
  int unregisterResult = 0;
  bool stillThere = false;
  // The hook captures locals by reference and fills them while the broadcast runs, so they must
  // outlive it. It tries both ways of removing a window: a direct unregister of the window being
  // called, and destroying a child whose turn has not come yet.
  victim->hook = [&](int message, uintptr_t, uintptr_t) {
    if (message != 950) return -1;
    unregisterResult = WindowManager_unregister(wm(), victimWindow);
    gfx_window_destroy(child->window);
    stillThere = WindowManager_xwnd_getDrawStatus(wm(), victimWindow) != nullptr;
    return 0;
  };
  const int before = wm()->registeredCount;
  calls_.clear();
  window_manager_lock();
  WindowManager_broadcast(wm(), 950, 1, 2);
  window_manager_unlock();
  // The -1 says that the removal was put off, not that it failed: the node can still be found
  // inside the hook, yet both windows are gone from the count after the broadcast.
  EXPECT_EQ(unregisterResult, -1);
  EXPECT_TRUE(stillThere);
  EXPECT_EQ(namesOf(950), (std::vector<std::string>{"victim", "other"})) << "the child is already marked";
  EXPECT_EQ(wm()->registeredCount, before - 2);
  // The node of a surviving window must still lead to its own window after the deferred removal.
  EXPECT_EQ(WindowManager_xwnd_getDrawStatus(wm(), other->window)->window, other->window);
  EXPECT_EQ(wm()->flags & (kWmBroadcast | kWmDeferredDestroy), 0u);
  victim->window = child->window = nullptr;
}

TEST_F(WindowTest, SetRectInfoAndHitTest) {
  boot();
  TestWindow *a = make("a-window-with-a-name-of-forty-characters", 0, 0, 10, 10, 0);
  // Makes sure the name is longer than the 31 characters that the info structure returns.
  EXPECT_EQ(std::strlen(a->name.c_str()), 40u);
  // The bottom edge would be at 600 + 300 = 900, beyond the screen height of 720, so the height is
  // cut to 120. The right edge at 600 is within 1280 and the width stays.
  gfx_window_set_rect(a->window, 100, 600, 500, 300);
  EXPECT_EQ(a->window->width, 500);
  EXPECT_EQ(a->window->height, 120);
  GfxWindowInfo info{};
  gfx_window_get_info(a->window, &info);
  EXPECT_EQ(std::string(info.name), a->name.substr(0, 31));
  EXPECT_EQ(info.user, reinterpret_cast<uintptr_t>(a));
  EXPECT_EQ(info.changed, 1);
  EXPECT_NE(info.surface, nullptr);
  EXPECT_EQ(info.layerW, 1280);
  GfxWindowInfo none{};
  gfx_window_get_info(nullptr, &none);
  // Without a window the surface is still filled in, but the name stays empty.
  EXPECT_EQ(none.surface, info.surface);
  EXPECT_EQ(none.name[0], '\0');

  // The pair -1, -1 gives a hit although the window starts at x 100, while x 0 gives 0. Hiding the
  // window turns the same -1, -1 query into a miss.
  EXPECT_EQ(gfx_window_hit_test(a->window, -1, -1, 1, 1), 2);
  EXPECT_EQ(gfx_window_hit_test(a->window, 0, -1, 1, 1), 0);
  gfx_window_show(a->window, XWND_SHOW_HIDE);
  EXPECT_EQ(gfx_window_hit_test(a->window, -1, -1, 1, 1), 0);
  EXPECT_EQ(gfx_window_get_key_bypass(nullptr), 0);
  EXPECT_EQ(gfx_window_refresh(nullptr), 0);
  EXPECT_EQ(gfx_window_stub(), -1);
}

}  // namespace

namespace {

// Touch messages also become pointer messages: a tap gives down and up, a move of more than
// 10 pixels gives a move and no tap.
TEST_F(WindowTest, TouchBecomesPointerInput) {
  boot();
  TestWindow *t = make("t", 0, 0, 1280, 720, XWND_STYLE_KEYEVENT | XWND_STYLE_SYSEVENT);
  t->hook = [](int, uintptr_t, uintptr_t) { return 2; };
  // Messages pass a pointer to this structure in p1, so the order and size of its fields have to
  // match what the library reads.
  struct Touch {
    int32_t kind;
    uint32_t position;
  };
  auto at = [](int x, int y) { return static_cast<uint32_t>(pack(x, y)); };
  struct Step {
    int message;
    Touch touch;
  };
  struct Case {
    const char *name;
    std::vector<Step> steps;
    std::vector<Call> pointer;  // the pointer messages that reach the window
  };
  // In the tap the finger moves 5 pixels across and 10 down, which is still within the limit, and
  // both pointer messages carry the last position, not the first. In the drag 11 pixels down are
  // enough to give a move. Touches of kind 2 give no pointer messages at all.
  const Case cases[] = {
      {"a tap",
       {{0x1830, {1, at(100, 100)}}, {0x1831, {1, at(105, 110)}}, {0x1832, {1, at(105, 110)}}},
       {{"t", 0x1813, pack(105, 110), 256}, {"t", 0x1812, pack(105, 110), 256}}},
      {"a drag",
       {{0x1830, {1, at(100, 100)}}, {0x1831, {1, at(100, 111)}}, {0x1832, {1, at(100, 111)}}},
       {{"t", 0x1810, pack(100, 111), 256}}},
      {"another kind of touch", {{0x1830, {2, at(1, 1)}}, {0x1832, {2, at(1, 1)}}}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    for (const Step &s : c.steps) deliver(s.message, reinterpret_cast<uintptr_t>(&s.touch), 0);
    std::vector<Call> pointer;
    for (const Call &call : calls_)
      if (call.message >= 0x1810 && call.message <= 0x1814) pointer.push_back(call);
    EXPECT_EQ(pointer, c.pointer);
    // Each row contains a single 0x1830 step, so one recorded call means the touch reached the
    // window once, even where no pointer message follows.
    EXPECT_EQ(namesOf(0x1830).size(), 1u) << "the touch itself is routed too";
  }
}

TEST_F(WindowTest, LinkingAPartnerTakesOverTheStackingClass) {
  boot();
  TestWindow *owner = make("owner", 0, 0, 10, 10, XWND_STYLE_TOPMOST);
  TestWindow *partner = make("partner", 0, 0, 10, 10, 0);
  TestWindow *popup = make("popup", 0, 0, 10, 10, XWND_STYLE_POPUP);
  // The partner starts as a normal window below its owner. Linking gives it the owner's word and
  // topmost bit and sorts it again, which puts it last in the z-order.
  EXPECT_EQ(gfx_window_send_message(owner->window, XWND_MSG_MANAGER, XWND_MANAGER_LINK,
                                    reinterpret_cast<uintptr_t>(partner->window)),
            1);
  EXPECT_EQ(partner->window->zorder, 0x2100000u);
  EXPECT_TRUE(partner->window->style & XWND_STYLE_TOPMOST);
  EXPECT_EQ(wm()->zorder.back()->window, partner->window) << "re-sorted among the topmost windows";
  EXPECT_EQ(node(owner)->link, partner->window);
  EXPECT_EQ(node(partner)->link, owner->window);
  // Unlinking clears both sides; a pop-up only remembers its owner.
  EXPECT_EQ(gfx_window_send_message(owner->window, XWND_MSG_MANAGER, XWND_MANAGER_LINK, 0), 1);
  EXPECT_EQ(node(owner)->link, nullptr);
  EXPECT_EQ(node(partner)->link, nullptr);
  EXPECT_EQ(gfx_window_send_message(popup->window, XWND_MSG_MANAGER, XWND_MANAGER_LINK,
                                    reinterpret_cast<uintptr_t>(owner->window)),
            1);
  // With a pop-up the link is one-sided, so the owner has no pointer back to it.
  EXPECT_EQ(node(popup)->link, owner->window);
  EXPECT_EQ(node(owner)->link, nullptr);
  // The address of a local variable stands for a pointer the manager has never registered. It has
  // to be looked up before use, and the result is 0 instead of the 1 of a successful link.
  int stranger = 0;
  EXPECT_EQ(gfx_window_send_message(owner->window, XWND_MSG_MANAGER, XWND_MANAGER_LINK,
                                    reinterpret_cast<uintptr_t>(&stranger)),
            0)
      << "an unregistered partner is refused";
}

TEST_F(WindowTest, ShrinkingAWindowToNothingRepaintsTheMainFrame) {
  boot();
  TestWindow *main = make("MainFrame", 0, 0, 1280, 720, kViewStyle);
  TestWindow *w = make("w", 100, 100, 50, 50, 0);
  settle();
  // The main frame must start out valid, or the last check would pass without the resize having
  // done anything.
  EXPECT_FALSE(gfx_window_get_invalid(main->window));
  // The negative height is stored as 0. The window had covered 50 by 50 pixels that now belong to
  // what lies beneath, so the main frame is marked for repainting.
  gfx_window_set_rect(w->window, 100, 100, 0, -5);
  EXPECT_EQ(w->window->height, 0);
  EXPECT_TRUE(gfx_window_get_invalid(main->window));
}

}  // namespace

namespace {

// A window that destroys itself from its callback, alone in its registry block (which goes
// with it), does not stop the walks: the windows below still get the key and the paint.
TEST_F(WindowTest, WindowsDestroyedDuringAWalkAreSkipped) {
  boot();
  // The desktop, 14 fillers and below fill the first block of 16, which leaves doomed alone in the
  // second. Changing the number of fillers would stop the test from covering the release of a
  // block during a walk.
  for (int i = 0; i < 14; ++i) make("filler" + std::to_string(i), 0, 0, 10, 10, 0);
  TestWindow *below = make("below", 0, 0, 100, 100, XWND_STYLE_KEYEVENT | XWND_STYLE_SYSEVENT);
  TestWindow *doomed = make("doomed", 0, 0, 100, 100, XWND_STYLE_KEYEVENT | XWND_STYLE_SYSEVENT);
  ASSERT_EQ(wm()->blocks.size(), 2u);
  below->keyAnswer = 2;
  doomed->hook = [&](int message, uintptr_t, uintptr_t) {
    if (message != XWND_MSG_KEYDOWN && message != XWND_MSG_PAINT) return -1;
    gfx_window_destroy(doomed->window);
    doomed->window = nullptr;
    // The answer 1 passes the key on, so the walk has to continue after the node it stood on is
    // gone. Below then consumes the key with 2, which gives the result 1.
    return 1;
  };
  calls_.clear();
  EXPECT_EQ(deliver(XWND_MSG_KEYDOWN, 40, 0), 1);
  EXPECT_EQ(namesOf(XWND_MSG_KEYDOWN), (std::vector<std::string>{"doomed", "below"}));
  EXPECT_EQ(wm()->blocks.size(), 1u);

  // The same during a paint pass.
  TestWindow *second = make("second", 0, 0, 100, 100, 0);
  settle();
  calls_.clear();
  // The hook is installed after the first settle, so that the window's initial painting does not
  // already destroy it.
  second->hook = [&](int message, uintptr_t, uintptr_t) {
    if (message != XWND_MSG_PAINT) return -1;
    gfx_window_destroy(second->window);
    second->window = nullptr;
    return 1;
  };
  make("top", 0, 0, 100, 100, 0);
  settle();
  calls_.clear();
  // Invalidating the lowest window makes the overlapping ones above it paint too, from bottom to
  // top. Second disappears in the middle of that pass, and top must still get its turn.
  gfx_window_invalidate_rect(below->window, 0, 0, 0, 0);
  window_manager_flush_timer();
  EXPECT_EQ(namesOf(XWND_MSG_PAINT), (std::vector<std::string>{"below", "second", "top"}));
  EXPECT_EQ(second->window, nullptr);
}

}  // namespace

namespace wintest {

// A web view announces its window with manager command 1, posted or sent: every window whose
// style has the popup bit (the input method's among them) gets message 1 with that window, and
// no other window does.
TEST_F(WindowTest, ManagerCommand1TellsPopupWindowsTheEditWindow) {
  boot();
  TestWindow *view = make("view", 0, 0, 100, 100, kViewStyle);
  TestWindow *ime = make("ime", 0, 0, 100, 40, 0x1528);
  TestWindow *plain = make("plain", 0, 0, 100, 100, XWND_STYLE_KEYEVENT);
  TestWindow *child = make("child", 0, 0, 10, 10, XWND_STYLE_POPUP | XWND_STYLE_CHILD, plain->window);
  // Child is listed although its parent plain lacks the popup bit: the window's own style decides,
  // not its place in the tree.
  const std::vector<Call> expected = {{"ime", 1, reinterpret_cast<uintptr_t>(view->window), 0},
                                      {"child", 1, reinterpret_cast<uintptr_t>(view->window), 0}};
  auto ones = [&] {
    std::vector<Call> out;
    for (const Call &c : calls_)
      if (c.message == 1) out.push_back(c);
    // Sorting by name in descending order puts ime before child, as in the expected list, so the
    // test does not depend on the order of delivery.
    std::sort(out.begin(), out.end(), [](const Call &a, const Call &b) { return a.window > b.window; });
    return out;
  };
  calls_.clear();
  // The 0 returned here does not mean that the message was dropped; it is delivered during the
  // repaint, which is why the calls are checked after it. The sent form below delivers before it
  // returns and needs no repaint.
  ASSERT_EQ(gfx_window_post_message(nullptr, XWND_MSG_MANAGER, 1, reinterpret_cast<uintptr_t>(view->window)), 0);
  repaint();
  EXPECT_EQ(ones(), expected) << "posted";
  calls_.clear();
  EXPECT_EQ(gfx_window_send_message(nullptr, XWND_MSG_MANAGER, 1, reinterpret_cast<uintptr_t>(view->window)), 1);
  EXPECT_EQ(ones(), expected) << "sent";
  (void)ime;
  (void)child;
}

}  // namespace wintest
