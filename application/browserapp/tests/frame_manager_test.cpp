// The frame manager and the page widgets through the "browserapp" table, over a recording
// "WebBrowser" table and recording window services.
#include "browserapp_test_env.h"

using namespace browserapp_test;

namespace {

// Drives frame creation, widget handling and teardown through the registered function table, and
// compares the window calls that result with exact, ordered lists of strings. A call goes through
// the table into the frame manager, which reaches the recorder; takeCalls() then hands over what
// was recorded and empties the list, so a later comparison sees only newer calls. The base fixture
// finds the registered table and the fake views, while the derived one starts with a live frame
// manager, which widgets need before they can be created. Sizes, flags, z-indexes and call order
// are all pinned, so a harmless-looking reordering in the implementation fails here.
class FrameManagerTest : public BrowserappEnv {
 protected:
  // Looks the table up again on each call, so the result follows registration: it is null once the
  // frame manager is deleted, and must not be called through then. BrowserappInterface_get()
  // reaches the same table without needing a registration.
  const BrowserappInterface *ops() { return static_cast<const BrowserappInterface *>(sdk_getBrowserappOps()); }
  // The pointer is borrowed from the recorder's list, and null means no view of that name was
  // made. Searching from the back matters when a name is used twice, as "PageWidget::x" is after
  // its failed load.
  FakeView *view(const std::string &name) {
    // The latest view of that name.
    for (auto it = recorder_.views.rbegin(); it != recorder_.views.rend(); ++it)
      if ((*it)->name == name) return it->get();
    return nullptr;
  }
};

TEST_F(FrameManagerTest, MainFrameAndEventFrameWithTheirSizesAndStates) {
  // A configuration text and the MainFrame size it must give. Width and height fall back
  // separately: a missing, zero or empty value takes 1280 or 720, so "screen-width = 720" alone
  // gives 720 x 720.
  struct Case {
    const char *config;
    int width, height;
  } cases[] = {
      {"", 1280, 720},
      {"screen-width = 0\nscreen-height = \n", 1280, 720},
      {"screen-width = 720\n", 720, 720},
      {"screen-width = 1920\nscreen-height = 1080\n", 1920, 1080},
  };
  // Each pass runs a whole life from creation to deletion, so the later passes also prove that a
  // frame manager can be created again after teardown.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.config);
    loadConfig(c.config);
    recorder_.calls.clear();
    // Without this, view() could return a MainFrame left from the previous pass and hide a failed
    // creation.
    recorder_.views.clear();
    FrameManager *fm = FrameManager_new(3, 9);
    ASSERT_NE(fm, nullptr);
    ASSERT_EQ(ops(), BrowserappInterface_get()) << "registered under \"browserapp\"";
    FakeView *mainView = view("MainFrame");
    FakeView *eventView = view("EventFrame");
    ASSERT_NE(mainView, nullptr);
    ASSERT_NE(eventView, nullptr);
    EXPECT_EQ(std::make_tuple(mainView->width, mainView->height, mainView->flag), std::make_tuple(c.width, c.height, 1));
    // The event frame stays 1 x 1 whatever the configuration says.
    EXPECT_EQ(std::tie(eventView->width, eventView->height, eventView->flag), std::make_tuple(1, 1, 0));
    // The order is part of the check: MainFrame is shown and activated before EventFrame exists,
    // and the post comes after both frames are up.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"create MainFrame", "show MainFrame 8196", "activate MainFrame 1",
                                                     "create EventFrame", "show EventFrame 8193",
                                                     "post none 0x8029 8 1"}));
    EXPECT_EQ(ops()->FrameManager_getMainFrame()->view, handleOf(mainView));
    EXPECT_EQ(ops()->FrameManager_getEventFrame(), ops()->FrameManager_getEventFrame10());
    EXPECT_EQ(ops()->BrowserBridge_getView(ops()->FrameManager_getEventFrame()), handleOf(eventView));
    EXPECT_EQ(FrameManager_getActiveFrame(), ops()->FrameManager_getMainFrame());
    EXPECT_EQ(ops()->FrameManager_get(), fm);
    int loop = 0, handler = 0;
    EXPECT_EQ(ops()->FrameManager_getWindowHandler(&loop, &handler), 1);
    EXPECT_EQ(std::tie(loop, handler), std::make_tuple(3, 9));
    // Both outputs are optional; null pointers still give 1.
    EXPECT_EQ(ops()->FrameManager_getWindowHandler(nullptr, nullptr), 1);

    EXPECT_EQ(FrameManager_delete(fm), 1);
    // Frames go in reverse order of creation, and the window manager stops only after both are
    // gone.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"destroy EventFrame 1", "destroy MainFrame 1", "window_manager_stop"}));
    EXPECT_EQ(recorder_.finalized, 1) << "the embedding layer is torn down through its slot 24";
    // The counter would otherwise carry over and read 2 in the next pass.
    recorder_.finalized = 0;
    EXPECT_EQ(sdk_getBrowserappOps(), nullptr) << "unregistered";
    EXPECT_EQ(FrameManager_get(), nullptr);
  }
  // Only the beginning is matched, because the build time that follows varies.
  EXPECT_NE(log().find("Tavrix 3.0 brellian ($Revision: 1.1.2.4.2.22 $), build time: "), std::string::npos);
  EXPECT_EQ(FrameManager_delete(nullptr), 0);
}

TEST_F(FrameManagerTest, SlotsWithoutAndWithAFrameManager) {
  const BrowserappInterface *table = BrowserappInterface_get();
  // Odd starting values tell "left alone" apart from "set to zero".
  int loop = -7, handler = -8;
  EXPECT_EQ(table->FrameManager_getWindowHandler(&loop, &handler), 0);
  EXPECT_EQ(std::tie(loop, handler), std::make_tuple(-7, -8)) << "untouched without a frame manager";
  EXPECT_EQ(table->PageWidget_getCount(), 0);
  int id = 0;
  // With no frame manager there is no room for a widget, so creation reports the same result as a
  // full table.
  EXPECT_EQ(table->PageWidget_create(&id, "w", "ui://w.htm"), PAGEWIDGET_FULL);
  EXPECT_EQ(table->PageWidget_getName(1), nullptr);

  FrameManager_new(1, 2);
  BrowserWindow *mainFrame = FrameManager_getMainFrame();
  BrowserWindow *other = FrameManager_getEventFrame();
  // MainFrame is active after creation, so switching to the event frame first makes the effect of
  // the second setter visible.
  table->FrameManager_setActiveFrame(other);
  EXPECT_EQ(FrameManager_getActiveFrame(), other);
  table->FrameManager_setCurrentFrame(mainFrame);
  EXPECT_EQ(FrameManager_getActiveFrame(), mainFrame);
  EXPECT_EQ(table->FrameManager_reserved7(), 0);
  EXPECT_EQ(table->slot9, nullptr);
  // This is the upper limit on widgets, not the allocated size, which starts at 4 and grows on
  // demand.
  EXPECT_EQ(table->PageWidget_getMaxCount(), 8191);
  EXPECT_EQ(table->PageWidget_getPriority(), 3);
  EXPECT_EQ(table->PageWidget_reserved45(), 0);
  table->BrowserFrameworks_setOption(4, 1);
  int cursor = 0;
  table->BrowserFrameworks_getOption(4, &cursor);
  EXPECT_EQ(cursor, 1);
}

class PageWidgetTest : public FrameManagerTest {
 protected:
  // Draining the recorder last drops the calls made for the two frames, so the lists expected in
  // the widget tests begin with their own calls.
  void SetUp() override {
    FrameManagerTest::SetUp();
    fm_ = FrameManager_new(1, 2);
    t_ = BrowserappInterface_get();
    takeCalls();
  }
  // Folds result and id into one number: the id on success, else the result times 1000. A taken
  // name gives -4, hence -4000, which cannot be mistaken for an id.
  int create(const char *name, const char *url = "w.htm") {
    int id = 0;
    const int result = t_->PageWidget_create(&id, name, url);
    return result == 1 ? id : result * 1000;
  }
  // The creation order sits in the 16 bits above the three lowest flag bits. Order 2 is stored as
  // 2 << 3 = 16, and 16 >> 3 gives 2 again.
  uint32_t orderOf(int id) { return (PageWidget_getFlags(id) >> 3) & 0xFFFF; }
  FrameManager *fm_ = nullptr;
  const BrowserappInterface *t_ = nullptr;
};

TEST_F(PageWidgetTest, ANewWidgetIsLoadedHiddenAndPlaced) {
  recorder_.documentUrl = "http://portal/app/index.htm";
  // Has to be set before the creation, since the first load happens inside it and takes the word
  // along.
  t_->PageWidget_setCreateControl(5);
  const int id = create("menu", "menu.htm");
  ASSERT_EQ(id, 1);
  FakeView *v = view("PageWidget::menu");
  ASSERT_NE(v, nullptr);
  // The view is born 1 x 1 and gets its real size only from the later rect calls.
  EXPECT_EQ(std::tie(v->width, v->height, v->flag), std::make_tuple(1, 1, 1));
  EXPECT_EQ(v->loads, std::vector<std::string>{"http://portal/app/menu.htm"}) << "made absolute against MainFrame";
  EXPECT_EQ(v->prepared, 5) << "the create-control word goes with the load";
  // The widget is hidden before it is stacked and placed. The rect values are left, top, width and
  // height; the position is applied first with a size of 0 x 0, then the size.
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{
                             "create PageWidget::menu", "show PageWidget::menu 8194", "zorder PageWidget::menu 3",
                             "rect PageWidget::menu 300 200 0 0", "rect PageWidget::menu 300 200 350 150"}));
  int bottom = 0, left = 0, right = 0, top = 0;
  // The outputs come in the order bottom, left, right, top, and the edges are inclusive: right is
  // 300 + 350 - 1 = 649 and bottom is 200 + 150 - 1 = 349.
  t_->PageWidget_getRect(id, &bottom, &left, &right, &top);
  EXPECT_EQ(std::tie(left, top, right, bottom), std::make_tuple(300, 200, 649, 349));
  EXPECT_EQ(t_->PageWidget_getZIndex(id), 3);
  EXPECT_STREQ(t_->PageWidget_getName(id), "menu");
  EXPECT_EQ(t_->PageWidget_getView(id), handleOf(v));
  EXPECT_EQ(t_->PageWidget_getCount(), 1);
  EXPECT_NE(log().find("[frameworks] set z-index, new=yes, old=0, current=3, length=0\n"), std::string::npos);

  // Moving to the stored place changes nothing; another place is applied.
  t_->PageWidget_moveTo(id, 300, 200);
  t_->PageWidget_resizeTo(id, 350, 150);
  EXPECT_TRUE(takeCalls().empty());
  // A move sends the whole rectangle, so the stored 350 x 150 must survive it.
  t_->PageWidget_moveTo(id, 10, 20);
  t_->PageWidget_setZIndex(id, 0xFFFFF);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"rect PageWidget::menu 10 20 350 150", "zorder PageWidget::menu 1048575"}));
  EXPECT_NE(log().find("[frameworks] set z-index, new=no, old=3, current=1048575, length=1\n"), std::string::npos);
}

// An id is a table entry and stays with its widget, while the creation order is a dense rank that
// closes up when a widget goes.
TEST_F(PageWidgetTest, IdsCreationOrdersAndGrowth) {
  EXPECT_EQ(create("a"), 1);
  EXPECT_EQ(create("b"), 2);
  EXPECT_EQ(create("c"), 3);
  EXPECT_EQ(std::make_tuple(orderOf(1), orderOf(2), orderOf(3)), std::make_tuple(0u, 1u, 2u));
  EXPECT_EQ(t_->PageWidget_findByOrder(2), 3);
  // Id 0 selects the widget by name; the last argument is passed on to the window's destruction
  // and shows up as the 0 in the recorded call.
  EXPECT_EQ(t_->PageWidget_destroy(0, "a", 0), 1);
  EXPECT_EQ(recorder_.calls.back(), "destroy PageWidget::a 0");
  // Removing order 0 moves b from 1 to 0 and c from 2 to 1. The next widget, d, then takes the
  // freed id 1 but order 2, so id and order no longer run in step.
  EXPECT_EQ(std::make_tuple(orderOf(2), orderOf(3)), std::make_tuple(0u, 1u));
  EXPECT_EQ(t_->PageWidget_findByOrder(0), 2);
  EXPECT_EQ(create("d"), 1) << "the free entry is reused";
  EXPECT_EQ(orderOf(1), 2u);
  EXPECT_EQ(PageWidget_getCapacity(), 4);
  EXPECT_EQ(create("e"), 4);
  EXPECT_EQ(create("f"), 5) << "the fifth widget grows the table";
  EXPECT_EQ(PageWidget_getCapacity(), 8);
  // Orders count from 0, so with a capacity of 8 the value 8 is the first one out of range.
  EXPECT_EQ(t_->PageWidget_findByOrder(8), 0) << "order beyond the capacity";
  EXPECT_EQ(t_->PageWidget_getCount(), 5);

  // A taken name, an empty name or URL change nothing.
  EXPECT_EQ(create("b"), -4000);
  EXPECT_EQ(create(""), -1000);
  EXPECT_EQ(create(nullptr), -1000);
  EXPECT_EQ(create("g", ""), -2000);
  EXPECT_EQ(t_->PageWidget_getCount(), 5);
  EXPECT_EQ(t_->PageWidget_findByName("b"), 2);
  // Names are compared with case.
  EXPECT_EQ(t_->PageWidget_findByName("B"), 0);

  // With ids 2 and 3 live and 1 free, destroying 3 works.
  EXPECT_EQ(t_->PageWidget_destroy(1, nullptr, 0), 1);
  EXPECT_EQ(t_->PageWidget_destroy(3, nullptr, 1), 1);
  EXPECT_EQ(t_->PageWidget_destroy(3, nullptr, 1), 0) << "already free";
  EXPECT_EQ(t_->PageWidget_destroy(0, "nobody", 1), 0);
}

TEST_F(PageWidgetTest, AFailedFirstLoadLeavesNothingBehind) {
  recorder_.refusedUrls = {"ui://broken.htm"};
  EXPECT_EQ(create("x", "ui://broken.htm"), -2000);
  EXPECT_EQ(t_->PageWidget_getCount(), 0);
  EXPECT_EQ(t_->PageWidget_findByName("x"), 0) << "the name is free again";
  EXPECT_EQ(t_->PageWidget_getName(1), nullptr);
  EXPECT_EQ(BrowserBridge_findWindow(FrameManager_getBridge(), "PageWidget::x"), nullptr);
  auto calls = takeCalls();
  EXPECT_EQ(calls.back(), "destroy PageWidget::x 1") << "its window is gone";
  // Getting id 1 again shows that the table entry was released along with the name and the window.
  EXPECT_EQ(create("x", "ui://good.htm"), 1);

  // A view that cannot be created ends like a refused load: the same result, and no entry left at
  // id 2.
  recorder_.failingViews = {"PageWidget::noview"};
  EXPECT_EQ(create("noview"), -2000);
  EXPECT_EQ(t_->PageWidget_getCount(), 1);
  EXPECT_EQ(t_->PageWidget_getName(2), nullptr);

  // Loading into an existing widget: refused loads give -2, a load marks the widget loaded.
  EXPECT_EQ(t_->PageWidget_loadURL(1, "ui://broken.htm"), -2);
  EXPECT_EQ(t_->PageWidget_loadURL(1, ""), -2);
  EXPECT_EQ(t_->PageWidget_loadURL(1, "ui://next.htm"), 1);
  EXPECT_EQ(view("PageWidget::x")->loads.back(), "ui://next.htm");
  // The 0x20 goes with a widget that is not shown; showing it replaces that by 0x10, while the 4
  // stays.
  EXPECT_EQ(t_->PageWidget_getStatus(1, nullptr), 4 + 0x20);
}

TEST_F(PageWidgetTest, ShowMinimizeFocusAndTheirFlags) {
  const int id = create("dlg");
  BrowserWindow *mainFrame = FrameManager_getMainFrame();
  takeCalls();
  view("PageWidget::dlg")->loadRecord[0] = 2;
  EXPECT_EQ(t_->PageWidget_getStatus(id, nullptr), 0x04 + 0x20);
  t_->PageWidget_show(id);
  EXPECT_EQ(FrameManager_getActiveFrame(), PageWidget_getWindow(id));
  EXPECT_EQ(t_->PageWidget_getStatus(0, "dlg"), 0x04 + 0x10);
  t_->PageWidget_show(id);  // already shown: minimised first
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"show PageWidget::dlg 8196", "show PageWidget::dlg 8194",
                                                   "show PageWidget::dlg 8196"}));
  // While shown, the focus and input flags do not change.
  t_->PageWidget_setWithoutFocus(id, 1);
  t_->PageWidget_setDiscardEvent(id, 1);
  EXPECT_EQ(t_->PageWidget_getWithoutFocus(id), 0);
  EXPECT_EQ(t_->PageWidget_getDiscardEvent(id), 0u);
  t_->PageWidget_minimize(id);
  EXPECT_EQ(PageWidget_getFlags(id) & PAGEWIDGET_SHOWN, 0u);
  // Any non-zero value is stored as 1, so 3 reads back as 1.
  t_->PageWidget_setWithoutFocus(id, 3);
  // The full value goes to the window and the flag word keeps only its lowest bit: 2 reads back as
  // 2, yet 2 & 1 leaves the flag clear. The getter therefore must not be replaced by a test of the
  // flag.
  t_->PageWidget_setDiscardEvent(id, 2);
  EXPECT_EQ(t_->PageWidget_getWithoutFocus(id), 1);
  EXPECT_EQ(t_->PageWidget_getDiscardEvent(id), 2u) << "the window's user value";
  EXPECT_EQ(PageWidget_getFlags(id) & PAGEWIDGET_DISCARD_EVENT, 0u) << "bit 2 takes the value's lowest bit";
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"show PageWidget::dlg 8194", "show PageWidget::dlg 8204"}));
  // Makes another frame active first, so that a show or focus wrongly taking over would be
  // noticed.
  FrameManager_setActiveFrame(mainFrame);
  t_->PageWidget_show(id);
  t_->PageWidget_focus(id);
  EXPECT_EQ(FrameManager_getActiveFrame(), mainFrame) << "withoutFocus keeps the active frame";
  // The widget has to be minimised before the flag can be cleared, because the setter is ignored
  // while it is shown.
  t_->PageWidget_minimize(id);
  t_->PageWidget_setWithoutFocus(id, 0);
  t_->PageWidget_focus(id);
  EXPECT_EQ(FrameManager_getActiveFrame(), PageWidget_getWindow(id));
  EXPECT_EQ(t_->PageWidget_runModal(id, 1), 7);
  EXPECT_EQ(recorder_.calls.back(), "modal PageWidget::dlg 1");
}

TEST_F(PageWidgetTest, TextsAndButtons) {
  const int id = create("dlg");
  t_->PageWidget_setAlertText(id, "Hello");
  EXPECT_STREQ(t_->PageWidget_getAlertText(id), "Hello");
  t_->PageWidget_setAlertText(id, "Again");
  EXPECT_STREQ(t_->PageWidget_getAlertText(id), "Again");
  // Zero-terminated 16-bit text; the character beyond 8 bits would reveal any narrowing on the
  // way.
  const uint16_t text[] = {'a', 0x4E2D, 'b', 0};
  t_->PageWidget_setMessage(id, 0, text);
  t_->PageWidget_setMessage(id, 15, text);
  const uint16_t *stored = t_->PageWidget_getMessage(id, 0);
  ASSERT_NE(stored, nullptr);
  // The widget keeps its own copy, so the caller's buffer may go after the call.
  EXPECT_NE(stored, text);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(stored)), u"a\u4E2Db");
  // Null clears this one text; the one at index 15 must stay.
  t_->PageWidget_setMessage(id, 0, nullptr);
  EXPECT_EQ(t_->PageWidget_getMessage(id, 0), nullptr);
  EXPECT_NE(t_->PageWidget_getMessage(id, 15), nullptr);
  t_->PageWidget_setMessage(id, 16, text);  // beyond the sixteen texts: refused
  EXPECT_EQ(t_->PageWidget_getMessage(id, 16), nullptr);
  EXPECT_EQ(t_->PageWidget_getMessage(id, -1), nullptr);
  t_->PageWidget_setSelectedButton(id, 2);
  EXPECT_EQ(t_->PageWidget_getSelectedButton(id), 2);
  // Renaming changes only the name used for lookup. The view keeps the name it was created with,
  // which is why it is still found as "PageWidget::dlg" further down.
  EXPECT_EQ(t_->PageWidget_setName(id, "renamed"), 1);
  EXPECT_EQ(t_->PageWidget_findByName("renamed"), id);
  EXPECT_EQ(t_->PageWidget_setName(id, ""), 0) << "a live widget keeps a name";
  uintptr_t frame = 0;
  void *script = nullptr;
  EXPECT_EQ(t_->PageWidget_getFrameInfo(id, &frame, &script), 1);
  EXPECT_EQ(frame, static_cast<uintptr_t>(view("PageWidget::dlg")->frameId));
}

TEST_F(PageWidgetTest, BadIdsAreRefusedByEverySlot) {
  create("one");  // capacity 4
  // Zero, negative, one past the capacity of 4, and far beyond it, where indexing without a range
  // check would leave the table.
  const int bad[] = {0, -1, 5, 1 << 30};
  for (int id : bad) {
    SCOPED_TRACE(id);
    // Remembers the log so far, so that only lines added in this pass are counted.
    const std::string before = log();
    int b = -9, l = -9, r = -9, top = -9;
    t_->PageWidget_getRect(id, &b, &l, &r, &top);
    EXPECT_EQ(std::make_tuple(b, l, r, top), std::make_tuple(-9, -9, -9, -9));
    EXPECT_EQ(t_->PageWidget_getAlertText(id), nullptr);
    t_->PageWidget_setAlertText(id, "x");
    EXPECT_EQ(t_->PageWidget_getMessage(id, 0), nullptr);
    const uint16_t text[] = {'x', 0};
    t_->PageWidget_setMessage(id, 0, text);
    EXPECT_EQ(t_->PageWidget_getSelectedButton(id), 0);
    t_->PageWidget_setSelectedButton(id, 1);
    EXPECT_EQ(t_->PageWidget_runModal(id, 1), 0);
    EXPECT_EQ(t_->PageWidget_show(id), 0);
    EXPECT_EQ(t_->PageWidget_minimize(id), 0);
    EXPECT_EQ(t_->PageWidget_moveTo(id, 1, 1), 0);
    EXPECT_EQ(t_->PageWidget_resizeTo(id, 1, 1), 0);
    EXPECT_EQ(t_->PageWidget_setZIndex(id, 1), 0);
    EXPECT_EQ(t_->PageWidget_getZIndex(id), 0);
    EXPECT_EQ(t_->PageWidget_getName(id), nullptr);
    EXPECT_EQ(t_->PageWidget_getView(id), nullptr);
    EXPECT_EQ(t_->PageWidget_getDiscardEvent(id), 0u);
    EXPECT_EQ(t_->PageWidget_getWithoutFocus(id), 0);
    uintptr_t frame = 3;
    void *script = nullptr;
    EXPECT_EQ(t_->PageWidget_getFrameInfo(id, &frame, &script), 0);
    EXPECT_EQ(frame, 3u);
    EXPECT_EQ(t_->PageWidget_loadURL(id, "ui://x.htm"), -2);
    EXPECT_EQ(t_->PageWidget_setName(id, "x"), 0);
    EXPECT_EQ(t_->PageWidget_destroy(id, nullptr, 1), 0);
    // Id 0 switches to lookup by name, and a null name gives -1; the other bad ids give 0.
    EXPECT_EQ(t_->PageWidget_getStatus(id, nullptr), id == 0 ? -1 : 0);
    const std::string added = log().substr(before.size());
    // The pass makes 23 slot calls, and at least 20 of them must log the mismatch instead of
    // failing silently.
    EXPECT_GE(count(added, "[PageWidget] error, cannot match pageWidget, pageWidget=0x"), 20u);
    if (id == 5) {
      EXPECT_NE(added.find(", id=5, max=4, line:"), std::string::npos);
    }
  }
  EXPECT_TRUE(recorder_.calls.size() > 0);
  EXPECT_EQ(t_->PageWidget_getCount(), 1);
  EXPECT_STREQ(t_->PageWidget_getName(1), "one");
}

TEST_F(PageWidgetTest, TeardownDestroysLiveWidgetsFromTheLastDown) {
  create("w1");
  create("w2");
  create("w3");
  // Leaves a gap at id 2, which teardown must skip: it goes from 3 to 1, hiding each live widget
  // before destroying it, and only then removes the frames.
  t_->PageWidget_destroy(2, nullptr, 0);
  takeCalls();
  FrameManager_delete(fm_);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"show PageWidget::w3 8194", "destroy PageWidget::w3 1",
                                                   "show PageWidget::w1 8194", "destroy PageWidget::w1 1",
                                                   "destroy EventFrame 1", "destroy MainFrame 1", "window_manager_stop"}));
}

}  // namespace
