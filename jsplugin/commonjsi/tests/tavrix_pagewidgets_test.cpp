// "Tavrix.pageWidgets", the page-widget objects and "Tavrix.skin" in box-side page contexts,
// over a recording "browserapp" table whose widgets are plain records and a recording skin
// module behind the skin glue.
#include "browserapp.h"
#include "common_objects.h"
#include "commonjsi.h"
#include "control_interface.h"
#include "skin_double.h"
#include "js_run.h"
#include "js_test_pages.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "tavrix/tavrix_internal.h"

#include <unistd.h>

// Declared by hand with C linkage so that the name binds to JavaScriptCore's exported symbol. The
// record test needs a collection that has finished when the call returns.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

const auto run = jsRun;

// ---- A frame manager's widgets as plain records ----

struct Widget {
  std::string name, url;
  // Starts as loaded (flag 4) and minimized (0x20). show() turns 0x24 into 0x14 and minimize()
  // turns it back; both leave flag 4 alone.
  int status = 4 | 0x20;
  int x = 0, y = 0, width = 0, height = 0, zIndex = 3;
  int withoutFocus = 0, discard = 0, button = 0, priority = 0;
  std::string alert;
  // Kept apart from the text so that a widget without an alert (null) differs from one whose alert
  // is empty.
  bool hasAlert = false;
  // Two independent texts. message() and setMessage() use the index unchecked, so it must be 0 or
  // 1.
  std::u16string messages[2];
};

struct Widgets {
  std::vector<Widget> list;  // index + 1 is the handle; an empty name is a free entry
  std::vector<std::string> calls;
  uintptr_t createControl = 0;
};
// The table holds plain function pointers without a context argument, so they reach the running
// fixture's widgets through this pointer. It must be set before any of them is called, as none
// checks it.
Widgets *g_w = nullptr;

// Turns a handle into its record, or null for 0, a negative number, one past the end or a freed
// entry. The pointer goes into the vector, so a later create() that grows the list invalidates it.
Widget *at(int id) {
  return id >= 1 && id <= static_cast<int>(g_w->list.size()) && !g_w->list[id - 1].name.empty() ? &g_w->list[id - 1]
                                                                                                  : nullptr;
}
// Handles start at 1, which leaves 0 free to mean "not found". The comparison is exact, including
// case.
int findByName(const char *name) {
  for (size_t i = 0; i < g_w->list.size(); ++i)
    if (name && g_w->list[i].name == name) return static_cast<int>(i) + 1;
  return 0;
}
// The call is logged before the name is checked, so a refused create shows up in calls too. On -1
// outId is left as it was.
int create(int *outId, const char *name, const char *url) {
  g_w->calls.push_back(std::string("create ") + name + " " + url);
  if (!*name) return -1;
  Widget w;
  w.name = name;
  w.url = url;
  // The lowest free entry is taken first, so a destroyed widget's number comes back with the next
  // create. Tests rely on this: closing w1 and creating w2 gives w2 handle 1.
  for (size_t i = 0; i < g_w->list.size(); ++i) {
    if (g_w->list[i].name.empty()) {
      g_w->list[i] = w;
      *outId = static_cast<int>(i) + 1;
      return 1;
    }
  }
  g_w->list.push_back(w);
  *outId = static_cast<int>(g_w->list.size());
  return 1;
}
int destroy(int id, const char *, int) {
  g_w->calls.push_back("destroy " + std::to_string(id));
  if (!at(id)) return 0;
  // The entry is blanked, not erased: erasing would shift the later entries and change the handles
  // that objects still hold.
  g_w->list[id - 1] = Widget{};
  g_w->list[id - 1].name.clear();
  return 1;
}
// Without a widget the answer is 0, which has flag 4 clear and so also reads as "page not loaded".
int status(int id, const char *) { return at(id) ? at(id)->status : 0; }
// Clears both display flags before setting one, so shown and minimized are never set together.
int show(int id) {
  if (Widget *w = at(id)) w->status = (w->status & ~0x30) | 0x10;
  return 0;
}
int minimize(int id) {
  g_w->calls.push_back("minimize " + std::to_string(id));
  if (Widget *w = at(id)) w->status = (w->status & ~0x30) | 0x20;
  return 0;
}
int moveTo(int id, int x, int y) {
  g_w->calls.push_back("move " + std::to_string(id) + " " + std::to_string(x) + "," + std::to_string(y));
  if (Widget *w = at(id)) w->x = x, w->y = y;
  return 0;
}
int resizeTo(int id, int width, int height) {
  g_w->calls.push_back("resize " + std::to_string(id) + " " + std::to_string(width) + "x" + std::to_string(height));
  if (Widget *w = at(id)) w->width = width, w->height = height;
  return 0;
}
int setZIndex(int id, int level) {
  if (Widget *w = at(id)) w->zIndex = level;
  return 0;
}
const char *alertText(int id) { return at(id) && at(id)->hasAlert ? at(id)->alert.c_str() : nullptr; }
// The pointer leads into the record's own string and holds only until that text or the list
// changes. An empty text is given as null.
const uint16_t *message(int id, int index) {
  Widget *w = at(id);
  return w && !w->messages[index].empty() ? reinterpret_cast<const uint16_t *>(w->messages[index].c_str()) : nullptr;
}
// Copies up to the first zero unit, so the text must be zero-terminated UTF-16.
void setMessage(int id, int index, const uint16_t *text) {
  if (Widget *w = at(id)) w->messages[index] = reinterpret_cast<const char16_t *>(text);
}
int button(int id) { return at(id) ? at(id)->button : 0; }
void setButton(int id, int value) {
  if (Widget *w = at(id)) w->button = value;
}
int count() {
  int n = 0;
  for (const Widget &w : g_w->list) n += !w.name.empty();
  return n;
}
// Order counts live widgets from 0 and is not the handle. The && keeps free entries from advancing
// seen: with w1, a free entry and w3, order 1 gives handle 3.
int byOrder(int order) {
  int seen = 0;
  for (size_t i = 0; i < g_w->list.size(); ++i)
    if (!g_w->list[i].name.empty() && seen++ == order) return static_cast<int>(i) + 1;
  return 0;
}
int g_frameAsks = 0;  // calls of PageWidget_getFrameInfo
// Reports success but hands out neither frame nor window, so a test can count the asks while an
// object's prototype stays as the page set it.
int frameInfo(int, uintptr_t *frame, void **window) {
  ++g_frameAsks;
  *frame = 0;
  *window = nullptr;
  return 1;
}
void setCreateControl(uintptr_t value) { g_w->createControl = value; }
int maxCount() { return 8191; }
int getWithoutFocus(int id) { return at(id) ? at(id)->withoutFocus : 0; }
void setWithoutFocus(int id, int v) {
  if (Widget *w = at(id)) w->withoutFocus = v;
}
void setDiscard(int id, int v) {
  if (Widget *w = at(id)) w->discard = v;
}
uintptr_t getDiscard(int id) { return at(id) ? static_cast<uintptr_t>(at(id)->discard) : 0; }
void setPriority(int id, int v) {
  if (Widget *w = at(id)) w->priority = v;
}
// Takes no widget and ignores what setPriority stored. A script therefore reads 3 after writing 5,
// and the test looks for the 5 in the record.
int getPriority() { return 3; }
int getZIndex(int id) { return at(id) ? at(id)->zIndex : 0; }
const char *name(int id) { return at(id) ? at(id)->name.c_str() : nullptr; }

char g_pageUrl[256] = "ui://portal/ui/index.htm";
int mainframeUrl(char *buffer, int size) {
  std::strncpy(buffer, g_pageUrl, static_cast<size_t>(size) - 1);
  return 1;
}

class PageWidgets : public TwoPages {
 protected:
  void SetUp() override {
    TwoPages::SetUp();
    sdk_modBridge_initialize();
    widgets_ = Widgets{};
    g_w = &widgets_;
    // Value-initialized first, so an entry not assigned below is null and not left over.
    table_ = BrowserappInterface{};
    table_.PageWidget_create = create;
    table_.PageWidget_destroy = destroy;
    table_.PageWidget_getStatus = status;
    table_.PageWidget_findByName = findByName;
    table_.PageWidget_show = show;
    table_.PageWidget_minimize = minimize;
    table_.PageWidget_moveTo = moveTo;
    table_.PageWidget_resizeTo = resizeTo;
    table_.PageWidget_setZIndex = setZIndex;
    table_.PageWidget_getAlertText = alertText;
    table_.PageWidget_getMessage = message;
    table_.PageWidget_setMessage = setMessage;
    table_.PageWidget_getSelectedButton = button;
    table_.PageWidget_setSelectedButton = setButton;
    table_.PageWidget_getCount = count;
    table_.PageWidget_findByOrder = byOrder;
    table_.PageWidget_getFrameInfo = frameInfo;
    table_.PageWidget_setCreateControl = setCreateControl;
    table_.PageWidget_getMaxCount = maxCount;
    table_.PageWidget_getWithoutFocus = getWithoutFocus;
    table_.PageWidget_setWithoutFocus = setWithoutFocus;
    table_.PageWidget_setDiscardEvent = setDiscard;
    table_.PageWidget_getDiscardEvent = getDiscard;
    table_.PageWidget_setPriority = setPriority;
    table_.PageWidget_getPriority = getPriority;
    table_.PageWidget_getZIndex = getZIndex;
    table_.PageWidget_getName = name;
    SdkModule record{};
    record.table = &table_;
    ASSERT_EQ(sdk_registerModule("browserapp", &record), 1);
    control_ = ControlInterface{};
    control_.ControlMainframe_getURL = mainframeUrl;
    SdkModule controlRecord{};
    controlRecord.table = &control_;
    ASSERT_EQ(sdk_registerModule("control", &controlRecord), 1);
    CommonJSI_initialize();
    jscore_real_register(pageA, globalA());
    jscore_real_register(pageB, globalB());
  }
  // The common objects stop while both modules are still registered, and g_w is cleared last
  // because at() and the other table functions dereference it without a check.
  void TearDown() override {
    stopCommonObjects();
    sdk_unregisterModule("browserapp");
    sdk_unregisterModule("control");
    dvbcore_setSkinNeighbour(nullptr);
    TwoPages::TearDown();
    g_w = nullptr;
  }
  Widgets widgets_;
  BrowserappInterface table_{};
  ControlInterface control_{};
};

// Two, three, four, six or eight arguments are accepted. Fewer than two give -5 before anything is
// created; five, seven or nine also give -5, but only after the widget was made.
TEST_F(PageWidgets, CreateCountsItsArgumentsAndResolvesTheAddressAgainstTheCallingPage) {
  struct Case {
    const char *call;
    const char *result;
    const char *calls;  // what the frame manager saw, joined with '|'
  };
  // The rows build on each other: w1 to w7 take handles 1 to 7 in turn, which is why w6 is moved
  // and resized as number 6. Reordering rows changes the expected calls.
  const std::vector<Case> cases = {
      {"p.create()", "-5", ""},
      {"p.create('w1')", "-5", ""},
      {"p.create('w1', '')", "-2", ""},
      {"p.create('w1', 'a.htm', 0, 0, 10, 20)", "1", "create w1 http://box.example/dir/a.htm|move 1 10,20"},
      {"p.create('w2', 'b.htm', 0)", "1", "create w2 http://box.example/dir/b.htm"},
      {"p.create('w3', 'http://x.example/c.htm', 0, 0)", "1", "create w3 http://x.example/c.htm"},
      {"p.create('w4', 'd.htm', 0, 0, 5)", "-5", "create w4 http://box.example/dir/d.htm"},
      {"p.create('w5', 'e.htm', 0, 0, 1, 2, 3)", "-5", "create w5 http://box.example/dir/e.htm"},
      {"p.create('w6', 'f.htm', 0, 0, 1.9, 2, 30, 40)", "1",
       "create w6 http://box.example/dir/f.htm|move 6 1,2|resize 6 30x40"},
      {"p.create('w7', 'g.htm', 0, 0, 1, 2, 3, 4, 5)", "-5", "create w7 http://box.example/dir/g.htm"},
      // A name in use: the old widget is closed first and its number taken again.
      {"p.create('w1', 'h.htm', 0)", "1", "destroy 1|create w1 http://box.example/dir/h.htm"},
  };
  for (const Case &c : cases) {
    // Only the log is emptied for each row; the widgets stay for the next ones.
    widgets_.calls.clear();
    EXPECT_EQ(run(pageA, std::string("var p = Tavrix.pageWidgets; ") + c.call), c.result) << c.call;
    std::string seen;
    for (const std::string &call : widgets_.calls) seen += (seen.empty() ? "" : "|") + call;
    EXPECT_EQ(seen, c.calls) << c.call;
  }
  EXPECT_EQ(widgets_.list.size(), 7u) << "widgets made with a bad count stay";
  EXPECT_EQ(run(pageA, "var p = Tavrix.pageWidgets; [p.length, p.maxLength, typeof p.w2].join()"), "7,8191,undefined")
      << "the object is set on the collection that made it, and each read makes a new one";
  EXPECT_EQ(run(pageA, "var p = Tavrix.pageWidgets; p.create('w8', 'i.htm'); p.w8.name"), "w8");
  EXPECT_EQ(run(pageA, "var p = Tavrix.pageWidgets; p.create('iconloading', 'j.htm'); p.iconloading.zIndex"),
            std::to_string(0xFFFFF));
  // Names and addresses are cut at 1,023 bytes.
  widgets_.calls.clear();
  // join() on 1,100 empty slots gives 1,099 characters, so the name and the 1,116-character
  // address both pass the limit. The expected log line is 7 + 1,023 + 1 + 1,023 = 2,054 bytes.
  run(pageA, "Tavrix.pageWidgets.create(new Array(1100).join('n'), 'http://x.example/' + new Array(1100).join('u'))");
  ASSERT_EQ(widgets_.calls.size(), 1u);
  EXPECT_EQ(widgets_.calls[0].size(), std::string("create ").size() + 1023 + 1 + 1023);
}

TEST_F(PageWidgets, CollectionMethodsAnswerUnknownNamesWithUndefined) {
  run(pageA, "Tavrix.pageWidgets.create('w1', 'a.htm', 0)");
  widgets_.list[0].status = 0x20;  // not loaded
  EXPECT_EQ(run(pageA, "var p = Tavrix.pageWidgets; [p.getStatus('nope'), p.destroy('nope'), p.getAt(5),"
                       " p.getByName('nope'), p.getStatus(), p.createControl()].map(String).join()"),
            "undefined,undefined,undefined,undefined,undefined,undefined");
  EXPECT_EQ(widgets_.createControl, 0u) << "createControl without an argument does nothing";
  run(pageA, "Tavrix.pageWidgets.createControl(7)");
  EXPECT_EQ(widgets_.createControl, 7u);
  // getStatus hands on the raw flags (0x20 is 32) even while the page is not loaded. Null here
  // means the widget exists but has no page yet; an unknown name gave undefined above.
  EXPECT_EQ(run(pageA, "var p = Tavrix.pageWidgets; [p.getStatus('w1'), p.getAt(0), p.getByName('w1')].map(String).join()"),
            "32,null,null")
      << "a widget whose page has not loaded gives null";
  EXPECT_EQ(tavrix::pageWidgetRecordCount(1), 1) << "only the object create made";
  // Loaded and shown, so the same lookups now give objects and displayStatus is 1.
  widgets_.list[0].status = 4 | 0x10;
  EXPECT_EQ(run(pageA, "var p = Tavrix.pageWidgets; [p.getAt(0).name, p.getByName('w1').displayStatus].join()"), "w1,1");
  EXPECT_EQ(run(pageA, "Tavrix.pageWidgets.destroy('w1')"), "1");
  EXPECT_EQ(run(pageA, "Tavrix.pageWidgets.getByName('w1')"), "undefined");
}

TEST_F(PageWidgets, ObjectsOfOneWidgetShareOneRecordFreedWithTheLastObject) {
  // The scripts run inside functions so that no page global keeps an object alive; a top-level var
  // would hold the record and the count could never reach 0.
  EXPECT_EQ(run(pageA, "(function () { Tavrix.pageWidgets.create('w1', 'a.htm', 0); return 1; })()"), "1");
  EXPECT_EQ(run(pageA, "(function () { var a = Tavrix.pageWidgets.getByName('w1');"
                       " var b = Tavrix.pageWidgets.getByName('w1'); return (a !== b) + ',' + a.name + b.name; })()"),
            "true,w1w1");
  // At least 2, not exactly 3: the object made by create may or may not have been collected by
  // now.
  EXPECT_GE(tavrix::pageWidgetRecordCount(1), 2) << "two objects, one record";
  // Methods sit on each object (the class has no automatic prototype).
  EXPECT_EQ(run(pageB, "(function () { var o = Tavrix.pageWidgets.getByName('w1'); return typeof o.show + ','"
                       " + (Object.getOwnPropertyNames(o).indexOf('show') >= 0); })()"),
            "function,true");
  // JavaScriptCore scans the stack conservatively, so a stale value there can keep an object
  // through one collection. Hence repeated rounds, with a limit so that a real leak fails instead
  // of hanging.
  for (int i = 0; i < 50 && tavrix::pageWidgetRecordCount(1) > 0; ++i) {
    JSSynchronousGarbageCollectForDebugging(pageA);
    JSSynchronousGarbageCollectForDebugging(pageB);
  }
  EXPECT_EQ(tavrix::pageWidgetRecordCount(1), 0) << "freed when every object went";
  // A new object after that takes a fresh record.
  EXPECT_EQ(run(pageA, "Tavrix.pageWidgets.getByName('w1').name"), "w1");
  EXPECT_GE(tavrix::pageWidgetRecordCount(1), 1);
}

// The widget page is asked for on every property read and write, not only when the object is
// made, and only while the widget reports its page loaded (flag 4); the prototype stays
// otherwise.
TEST_F(PageWidgets, EveryPropertyAccessAsksForTheWidgetPageWhileItIsLoaded) {
  run(pageA, "Tavrix.pageWidgets.create('w1', 'a.htm', 0)");
  // o and mark are page globals, so the later scripts work on this same object.
  EXPECT_EQ(run(pageA, "var o = Tavrix.pageWidgets.getByName('w1'); var mark = {m: 1}; Object.setPrototypeOf(o, mark);"
                       " o.m"),
            "1");
  // Making the object and the accesses above have already asked, so counting restarts here: one
  // read and one write must then give at least two asks.
  g_frameAsks = 0;
  EXPECT_EQ(run(pageA, "o.name + ',' + (o.zIndex = 4)"), "w1,4");
  EXPECT_GE(g_frameAsks, 2);
  at(1)->status = 0x20;  // the page is no longer loaded
  g_frameAsks = 0;
  EXPECT_EQ(run(pageA, "o.name + ',' + (Object.getPrototypeOf(o) === mark)"), "w1,true");
  EXPECT_EQ(g_frameAsks, 0);
}

// Every member with good and bad values; a widget destroyed through the collection answers
// 0, undefined or nothing.
TEST_F(PageWidgets, MembersReadAndDriveTheirWidget) {
  run(pageA, "Tavrix.pageWidgets.create('w1', 'a.htm', 0)");
  widgets_.list[0].alert = "hi";
  widgets_.list[0].hasAlert = true;
  struct Case {
    const char *script;
    const char *expected;
  };
  // All rows act on the same widget, so a value carries over: after withoutFocus = 1, writing 2
  // still reads 1. A 100-character message reads back as 63, and the "ext63" row shows that the
  // second text does not overwrite the first.
  const std::vector<Case> cases = {
      {"w.withoutFocus = 1; w.withoutFocus", "1"},
      {"w.withoutFocus = 2; w.withoutFocus", "1"},
      {"w.discardEvent = 1; w.discardEvent", "1"},
      {"w.discardEvent = 2; w.discardEvent", "1"},
      {"w.priority = 0; w.priority", "3"},
      {"w.priority = 5; 'x'", "x"},
      {"w.zIndex = 7.8; w.zIndex", "7"},
      {"w.selectedButton = true; w.selectedButton", "1"},
      {"w.selectedButton = -3; w.selectedButton", "0"},
      {"w.alertMessage", "hi"},
      {"String(w.inputMessage)", "undefined"},
      {"w.inputMessage = new Array(101).join('m'); w.inputMessage.length", "63"},
      {"w.inputMessageExt = 'ext'; w.inputMessageExt + w.inputMessage.length", "ext63"},
      {"w.status & 4", "4"},
      {"w.displayStatus", "0"},
      {"w.show(); w.displayStatus + ',' + (w.status & 16)", "1,16"},
      {"w.minimize(); w.displayStatus", "0"},
      {"w.moveTo(5); w.resizeTo(); 'x'", "x"},
      {"w.moveTo(5, 6.7); w.resizeTo(100, 50); 'x'", "x"},
      {"String(w.focus())", "undefined"},
      {"w.name = 'x'", "threw: TypeError: Attempt to set a property that is not settable."},
      {"w.status = 1", "threw: TypeError: Attempt to set a property that is not settable."},
      {"w.alertMessage = 1", "threw: TypeError: Attempt to set a property that is not settable."},
      {"new w() === w", "true"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(pageA, std::string("var w = Tavrix.pageWidgets.getByName('w1'); ") + c.script), c.expected) << c.script;
  EXPECT_EQ(widgets_.list[0].priority, 5);
  // From the moveTo(5, 6.7) row: fractions are cut off, and the earlier moveTo(5) with one
  // argument has no lasting effect.
  EXPECT_EQ(widgets_.list[0].x, 5);
  EXPECT_EQ(widgets_.list[0].y, 6);
  EXPECT_EQ(widgets_.list[0].width, 100);

  // Gone through the collection: every member answers as without a widget.
  run(pageA, "var gone = Tavrix.pageWidgets.getByName('w1'); Tavrix.pageWidgets.destroy('w1');");
  run(pageA, "Tavrix.pageWidgets.create('w2', 'b.htm', 0)");  // takes widget number 1 again
  // From here on the log may hold only what the object of the destroyed widget causes.
  widgets_.calls.clear();
  EXPECT_EQ(run(pageA, "[String(gone.name), gone.status, gone.displayStatus, gone.withoutFocus, gone.priority, gone.zIndex,"
                       " gone.alertMessage, gone.inputMessage, gone.selectedButton, String(gone.show()),"
                       " String(gone.close()), String(gone.moveTo(1, 2))].join()"),
            "undefined,0,0,0,0,0,0,0,0,undefined,undefined,undefined");
  // These writes would not appear in calls, so the check that w2 still has zIndex 3 is what shows
  // they did not reach the widget that took over the number.
  EXPECT_EQ(run(pageA, "gone.zIndex = 4; gone.selectedButton = 1; gone.inputMessage = 'q'; 'ok'"), "ok");
  // The streamed calls[0] is evaluated only when the check fails, so an empty list is never
  // indexed.
  EXPECT_TRUE(widgets_.calls.empty()) << widgets_.calls[0];
  EXPECT_EQ(widgets_.list[0].name, "w2");
  EXPECT_EQ(widgets_.list[0].zIndex, 3);
}

TEST_F(PageWidgets, SkinMembersGoThroughTheGlueAndDownloadOnlyFromTrustedOrigins) {
  // The double's state is shared by the whole program, so the test sets what it reads. Entries 1
  // and 4 come back as version and currentVersion; the two addresses have no entry and read as
  // empty.
  SkinDouble::props = {{1, "1.0"}, {4, "0.9"}};
  SkinDouble::calls.clear();
  SkinDouble::backupSize = 4096;
  dvbcore_setSkinNeighbour(&SkinDouble::table);
  EXPECT_EQ(run(pageA, "Tavrix.skin === Tavrix.skin"), "false");
  EXPECT_EQ(run(pageA, "var s = Tavrix.skin; [s.version, s.currentVersion, s.portalURL, s.updateURL].join()"),
            "1.0,0.9,,");
  EXPECT_EQ(run(pageA, "Tavrix.skin.version = '2.0'; Tavrix.skin.version"), "2.0") << "another object, one skin";
  EXPECT_EQ(run(pageA, "Tavrix.skin.portalURL = 5; Tavrix.skin.portalURL"), "") << "a non-string is not handled";
  EXPECT_EQ(run(pageA, "var s = Tavrix.skin; [s.backup(), s.stop(), s.removeBackup(), String(s.restore()),"
                       " String(s.delete())].join()"),
            "4096,1,1,undefined,undefined");
  // Drops the calls made so far, so that the final comparison sees downloads only.
  SkinDouble::calls.clear();
  // The process id keeps test processes running at the same time out of each other's directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("skin-trust-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "storage/c");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // settings are read again.
  std::ofstream(dir / "storage/c/config.ini") << "js-trusted-origins = https://portal.example\n";
  sdk_ini_exit();
  sdk_ini_setFileSystemRoot(dir.c_str());
  ASSERT_EQ(sdk_ini_initialize(), 1);
  // Undefined alone does not mean that a download started: download(5) gives it too, but leaves no
  // entry in the list compared below. Arguments of the wrong type, as in the a.zip row, arrive as
  // 0 and an empty name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"s.download('pkg.zip')", "undefined"},
      {"s.download('https://portal.example/skin.zip', 2, 'night')", "undefined"},
      {"s.download('https://portal.example/a.zip', 'x', 5)", "undefined"},
      {"s.download('http://evil.example/skin.zip')", "-1"},
      {"s.download(5)", "undefined"},
      {"s.appDownload('ui://apps/app.zip')", "undefined"},
      {"s.appDownload(5)", "-1"},
  };
  for (const auto &[call, result] : cases) EXPECT_EQ(run(pageA, "var s = Tavrix.skin; String(" + call + ")"), result) << call;
  // Four of the seven rows reach the skin module, in this order; the address from an origin
  // missing in the config and the two numbers do not.
  EXPECT_EQ(SkinDouble::calls,
            (std::vector<std::string>{"download ui://portal/ui/pkg.zip 0 ", "download https://portal.example/skin.zip 2 night",
                                      "download https://portal.example/a.zip 0 ", "download ui://apps/app.zip 0 "}));
  // Closes these settings and resets the root before the directory goes, so that later tests do
  // not look for their config in it.
  sdk_ini_exit();
  sdk_ini_setFileSystemRoot(nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
