// Focus, z-order levels and moves, and the show codes.
#include "window_test_env.h"

using namespace wintest;

namespace {

// Windows made with this mask are the ones these tests activate or expect to receive the focus;
// windows made with style 0 are there for their place in the stacking.
constexpr uint32_t kFocusable = XWND_STYLE_FOCUS | XWND_STYLE_KEYEVENT | XWND_STYLE_SYSEVENT;

// Lists names from the lowest window to the highest, following the manager's own vector. The
// desktop is not in that vector, so expected lists leave it out. Names are copied, so a list stays
// valid after a later re-sort.
std::vector<std::string> zNames(WindowManager *wm) {
  std::vector<std::string> out;
  for (WindowRegistry *n : wm->zorder) out.emplace_back(n->window->name);
  return out;
}

TEST_F(WindowTest, ZorderLevelsApplyOnlyToIconizedWindows) {
  boot();
  TestWindow *a = make("a", 0, 0, 10, 10, 0);
  make("b", 0, 0, 10, 10, 0);
  EXPECT_EQ(zNames(wm()), (std::vector<std::string>{"a", "b"}));
  // Window a is shown at this point, so the request changes neither its level nor its place below
  // b.
  gfx_window_set_zorder(a->window, 5);
  EXPECT_EQ(gfx_window_get_zorder(a->window), 0) << "a shown window keeps its level";
  EXPECT_EQ(zNames(wm()), (std::vector<std::string>{"a", "b"}));

  gfx_window_show(a->window, XWND_SHOW_MINIMIZE);
  // The rows cover a plain level, both ends of the range and a small negative level. Magnitudes
  // stop at 0xFFFFF, so 0x200000 reads back as 0xFFFFF. The last row must stay last, because the
  // order check after the loop relies on a being at -3.
  struct Case {
    int level, readBack;
  } cases[] = {{5, 5}, {0x200000, 0xFFFFF}, {-0x200000, -0xFFFFF}, {-3, -3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level);
    gfx_window_set_zorder(a->window, c.level);
    EXPECT_EQ(gfx_window_get_zorder(a->window), c.readBack);
    // The shift drops the low 21 bits, which may vary with the level. Adding any level from
    // -0xFFFFF to 0xFFFFF to 0x1100000 gives 0x1000001 to 0x11FFFFF, and the shift turns both ends
    // into 8.
    EXPECT_EQ(a->window->zorder >> 21, 0x1100000u >> 21) << "the class bits stay";
  }
  EXPECT_EQ(zNames(wm()), (std::vector<std::string>{"a", "b"})) << "-3 sorts below b";
  // The level has to be set before the show, while the window is still minimized. It then outlives
  // the show and lifts a over b, reversing the order of creation.
  gfx_window_set_zorder(a->window, 1);
  gfx_window_show(a->window, XWND_SHOW_SHOW);
  EXPECT_EQ(zNames(wm()), (std::vector<std::string>{"b", "a"}));
}

TEST_F(WindowTest, AdvanceAndReduceAmongEquals) {
  boot();
  TestWindow *a = make("a", 0, 0, 10, 10, 0);
  make("b", 0, 0, 10, 10, 0);
  make("top", 0, 0, 10, 10, XWND_STYLE_TOPMOST);
  // These calls go straight to the manager's functions, so the test holds the lock itself. Keep
  // the checks inside as EXPECT: a failed ASSERT would return with the lock still held.
  window_manager_lock();
  WindowManager_xwnd_advanceZorder(wm(), a->window);
  EXPECT_EQ(zNames(wm()), (std::vector<std::string>{"b", "a", "top"})) << "above its equals, below higher words";
  // This brings back the starting order, so the check in between is what shows that the advance
  // did something.
  WindowManager_xwnd_reduceZorder(wm(), a->window);
  EXPECT_EQ(zNames(wm()), (std::vector<std::string>{"a", "b", "top"}));
  window_manager_unlock();
}

TEST_F(WindowTest, TopmostChildrenStayAfterTheirSiblings) {
  boot();
  make("top1", 0, 0, 10, 10, XWND_STYLE_TOPMOST);
  make("normal", 0, 0, 10, 10, 0);
  make("top2", 0, 0, 10, 10, XWND_STYLE_TOPMOST);
  std::vector<std::string> children;
  // This walks the desktop's sibling list, a separate order from the z-order vector. The normal
  // window is created second but has to be linked ahead of top1, while top2 goes to the end.
  for (WindowRegistry *c = wm()->root->firstChild; c; c = c->next) children.emplace_back(c->window->name);
  EXPECT_EQ(children, (std::vector<std::string>{"normal", "top1", "top2"}));
}

TEST_F(WindowTest, ALowerWindowCannotTakeTheFocusFromAHigherOne) {
  boot();
  TestWindow *low = make("low", 0, 0, 10, 10, kFocusable);
  TestWindow *high = make("high", 0, 0, 10, 10, kFocusable | XWND_STYLE_TOPMOST);
  gfx_window_show(high->window, XWND_SHOW_ACTIVATE);
  repaint();
  ASSERT_EQ(gfx_window_get_focus(), high->window);
  // Dropping the calls of the first activation leaves just those caused by the refused one.
  calls_.clear();
  gfx_window_show(low->window, XWND_SHOW_ACTIVATE);
  repaint();
  EXPECT_EQ(gfx_window_get_focus(), high->window);
  std::vector<Call> states;
  for (const Call &c : calls_)
    if (c.message == XWND_MSG_STATE) states.push_back(c);
  // The refusal is reported to the window that asked: low gets a kill-focus although it never had
  // the focus, and high hears nothing.
  EXPECT_EQ(states, (std::vector<Call>{{"low", XWND_MSG_STATE, XWND_STATE_KILLFOCUS, 0}}));
  GfxWindowInfo info{};
  gfx_window_get_info(low->window, &info);
  EXPECT_EQ(info.focused, 0);

  // Moving the focus between equals tells the old window and marks only the new one.
  TestWindow *peer = make("peer", 0, 0, 10, 10, kFocusable | XWND_STYLE_TOPMOST);
  calls_.clear();
  gfx_window_show(peer->window, XWND_SHOW_ACTIVATE);
  repaint();
  EXPECT_EQ(gfx_window_get_focus(), peer->window);
  states.clear();
  for (const Call &c : calls_)
    if (c.message == XWND_MSG_STATE) states.push_back(c);
  // The order matters: the old window is told before the new one. The last value is 0 for the loss
  // and 1 for the gain.
  EXPECT_EQ(states, (std::vector<Call>{{"high", XWND_MSG_STATE, XWND_STATE_KILLFOCUS, 0},
                                       {"peer", XWND_MSG_STATE, XWND_STATE_SETFOCUS, 1}}));
  gfx_window_get_info(high->window, &info);
  EXPECT_EQ(info.focused, 0);
  gfx_window_get_info(peer->window, &info);
  EXPECT_EQ(info.focused, 1);
}

TEST_F(WindowTest, MinimizingTheFocusWindowMovesTheFocusDown) {
  boot();
  TestWindow *below = make("below", 0, 0, 300, 300, kFocusable, nullptr, 0xFF00FF00);
  TestWindow *top = make("top", 0, 0, 100, 100, kFocusable, nullptr, 0xFFFF0000);
  gfx_window_show(top->window, XWND_SHOW_ACTIVATE);
  settle();
  ASSERT_EQ(gfx_window_get_focus(), top->window);
  calls_.clear();
  gfx_window_show(top->window, XWND_SHOW_MINIMIZE);
  // Queued: a kill-focus for the window and a set-focus for the next candidate.
  std::vector<std::pair<std::string, uintptr_t>> queued;
  // Head equal to tail means an empty ring, and the modulo carries the index from the last slot
  // back to 0. Entries can have a null window, hence the test before the name is read.
  for (int i = wm()->queueHead; i != wm()->queueTail; i = (i + 1) % wm()->queueCapacity) {
    const WindowMessage &m = wm()->queue[static_cast<size_t>(i)];
    if (m.window && m.message == XWND_MSG_STATE) queued.emplace_back(m.window->name, m.p1);
  }
  EXPECT_EQ(queued, (std::vector<std::pair<std::string, uintptr_t>>{{"top", XWND_STATE_KILLFOCUS},
                                                                    {"below", XWND_STATE_SETFOCUS}}));
  // The focus changes hands when the queued messages are delivered, so the queue has to be read
  // before this flush empties it.
  window_manager_flush_timer();
  EXPECT_EQ(gfx_window_get_focus(), below->window);
  EXPECT_EQ(namesOf(XWND_MSG_PAINT), (std::vector<std::string>{"below"})) << "the uncovered area is repainted";
  // The point (50, 50) lies inside both windows, so it takes on the lower window's fill only if
  // the area given up by top was painted again.
  EXPECT_EQ(screenAt(50, 50), 0xFF00FF00u);

  // A NOERASE window leaves its area as it was.
  TestWindow *sticky = make("sticky", 0, 0, 50, 50, XWND_STYLE_NOERASE, nullptr, 0xFF0000FF);
  // The window must be painted once first, or the pixel check at the end would have no value of
  // its own to find.
  gfx_window_invalidate_rect(sticky->window, 0, 0, 0, 0);
  window_manager_flush_timer();
  calls_.clear();
  gfx_window_show(sticky->window, XWND_SHOW_MINIMIZE);
  window_manager_flush_timer();
  EXPECT_TRUE(namesOf(XWND_MSG_PAINT).empty());
  // The pixel keeps sticky's fill even though below also covers this point and sticky is now
  // minimized.
  EXPECT_EQ(screenAt(10, 10), 0xFF0000FFu);
}

TEST_F(WindowTest, ShowCodes) {
  boot();
  TestWindow *a = make("a", 0, 0, 10, 10, kFocusable);
  settle();
  // The rows run in order on one window and each starts from the state the previous one left.
  // SHOWMAXIMIZED and SHOWNA expect an iconized window because MINIMIZE came before them and they
  // do not undo it; UNICONIZE and SHOW are two ways out. Moving a row changes what it should
  // expect.
  struct Case {
    int code;
    bool iconized, hidden, disabled;
  } cases[] = {
      {XWND_SHOW_HIDE, false, true, false},           {XWND_SHOW_RESTORE, false, false, false},
      {XWND_SHOW_MINIMIZE, true, false, false},       {XWND_SHOW_SHOWMAXIMIZED, true, false, false},
      {XWND_SHOW_SHOWNA, true, false, false},         {XWND_SHOW_UNICONIZE, false, false, false},
      {XWND_SHOW_DISABLE, false, false, true},        {XWND_SHOW_ENABLE, false, false, false},
      {XWND_SHOW_MINIMIZE, true, false, false},       {XWND_SHOW_SHOW, false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    // Delivers what the previous row left queued, so that its repaint is not counted for this row.
    window_manager_flush_timer();
    gfx_window_show(a->window, c.code);
    EXPECT_EQ(gfx_window_get_iconized(a->window), c.iconized ? 1 : 0);
    // The hidden flag lives in the registry node's state, whereas disabling is a bit in the
    // window's style.
    EXPECT_EQ((node(a)->state & kNodeHidden) != 0, c.hidden);
    EXPECT_EQ((a->window->style & XWND_STYLE_DISABLED) != 0, c.disabled);
    // Every code asks for a repaint, even those that only log.
    int repaints = 0;
    // Clearing after the show, just before the flush, means the repaints counted are those
    // delivered from the queue.
    calls_.clear();
    window_manager_flush_timer();
    for (const Call &call : calls_) repaints += call.message == XWND_MSG_REPAINT;
    EXPECT_GT(repaints, 0);
  }
}

TEST_F(WindowTest, DestroyingTheFocusWindowFocusesTheNextCandidate) {
  boot();
  TestWindow *a = make("a", 0, 0, 10, 10, kFocusable);
  TestWindow *b = make("b", 0, 0, 10, 10, kFocusable);
  make("inert", 0, 0, 10, 10, kFocusable | XWND_STYLE_INERT);
  gfx_window_show(b->window, XWND_SHOW_ACTIVATE);
  repaint();
  ASSERT_EQ(gfx_window_get_focus(), b->window);
  gfx_window_destroy(b->window);
  b->window = nullptr;
  // Destroying the window clears the focus at once; the successor is chosen later, during the
  // repaint. Code that runs in between sees no focus window.
  EXPECT_EQ(gfx_window_get_focus(), nullptr);
  repaint();
  EXPECT_EQ(gfx_window_get_focus(), a->window) << "the inert window is no candidate";
}

}  // namespace
