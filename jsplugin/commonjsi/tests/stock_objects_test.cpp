// The page object "stock" in a box-side page, over a stock viewer double that hands out a
// chosen selection.
#include "page_script.h"
#include "stock_objects.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The double's selection, the count it reports (which may differ from the records it holds)
// and the arguments it was asked with.
std::vector<StockSelection> g_selection;
int g_reported = 0;
std::vector<int> g_asked;

int readSelection(int which, StockSelection *out) {
  g_asked.push_back(which);
  if (which != 0) return 0;
  for (size_t i = 0; i < g_selection.size() && i < STOCK_SELECTION_MAX; ++i) out[i] = g_selection[i];
  return g_reported;
}

StockSelection entry(const char *code, uint32_t market) {
  StockSelection s{};
  std::memcpy(s.code, code, std::min(std::strlen(code), sizeof s.code));
  s.market = market;
  return s;
}

void select(const std::vector<StockSelection> &records) {
  g_selection = records;
  g_reported = static_cast<int>(records.size());
}

class StockPage : public ObjectPageTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    g_selection.clear();
    g_reported = 0;
    g_asked.clear();
    StockObjects_setSelectionReader(&readSelection);
    openPage("ui://stock.htm");
  }
  void TearDown() override {
    closePage();
    StockObjects_setSelectionReader(nullptr);
    TempDirTest::TearDown();
  }
  std::string listed() {
    return run("stock.selectStocks.map(function (s) { return s.code + '/' + s.market; }).join()");
  }
};

TEST_F(StockPage, SelectedStocksAreHandedOutInTheViewersOrder) {
  select({entry("600000", 1), entry("000001", 2), entry("399006", 2)});
  expectAll({
      {"typeof stock + ',' + String(stock)", "object,[object stock]"},
      {"var a = stock.selectStocks; Array.isArray(a) + ',' + a.length", "true,3"},
      {"String(a[0])", "[object selectStock]"},
      {"a.map(function (s) { return s.code + '/' + s.market; }).join()", "600000/1,000001/2,399006/2"},
      {"typeof a[1].code + ',' + typeof a[1].market", "string,number"},
      // Every read makes new objects with their own copy: equal values, distinct objects.
      {"var b = stock.selectStocks; [a[0] !== b[0], a !== b, b[0].code === a[0].code,"
       " b[2].market === a[2].market].join()",
       "true,true,true,true"},
  });
  for (int which : g_asked) EXPECT_EQ(which, 0);
  // A selection that changes after a read leaves the objects already read as they were.
  select({entry("601398", 1)});
  EXPECT_EQ(run("a[0].code + ',' + a.length + ',' + stock.selectStocks.length"), "600000,3,1");
}

TEST_F(StockPage, NoSelectionAndWhatTheViewerMisreportsGiveSafeLists) {
  std::vector<StockSelection> full;
  for (int i = 0; i < STOCK_SELECTION_MAX; ++i) full.push_back(entry(std::to_string(100000 + i).c_str(), 1));
  struct Case {
    const char *what;
    std::vector<StockSelection> records;
    int reported;
    const char *length;
  };
  const std::vector<Case> cases = {
      {"nothing saved", {}, 0, "0"},
      {"a failing read", {}, -1, "0"},
      {"all twenty", full, STOCK_SELECTION_MAX, "20"},
      {"more than the viewer can hold", full, STOCK_SELECTION_MAX + 5, "20"},
  };
  for (const Case &c : cases) {
    g_selection = c.records;
    g_reported = c.reported;
    EXPECT_EQ(run("Array.isArray(stock.selectStocks) + ',' + stock.selectStocks.length"),
              std::string("true,") + c.length)
        << c.what;
  }
  // Without the viewer at all the list is empty as well.
  StockObjects_setSelectionReader(nullptr);
  EXPECT_EQ(run("JSON.stringify(stock.selectStocks)"), "[]");
}

TEST_F(StockPage, CodesAreTextOfTheirTwelveBytes) {
  StockSelection unterminated{};
  std::memset(unterminated.code, '7', sizeof unterminated.code);  // no NUL inside the code
  unterminated.market = 2;
  select({entry("\xD6\xD0\xB9\xFA", 1), unterminated, entry("", 1)});
  EXPECT_EQ(listed(), "\xE4\xB8\xAD\xE5\x9B\xBD/1,77777777777/2,/1");  // GBK text read as such
}

TEST_F(StockPage, ReadOnlyMembersAndTheGettersWithoutValue) {
  select({entry("600000", 1)});
  expectAll({
      {"stock.selectStocks = []", "threw: TypeError: Attempt to set a property that is not settable."},
      {"stock.currentPara = 1", "threw: TypeError: Attempt to set a property that is not settable."},
      {"stock.selectStocks[0].code = 'x'", "threw: TypeError: Attempt to set a property that is not settable."},
      {"stock.selectStocks[0].market = 3", "threw: TypeError: Attempt to set a property that is not settable."},
      {"stock.selectStocks.length", "1"},
      {"stock.displaySet", "threw: ReferenceError: Static value property defined with NULL getProperty callback."},
      {"stock.techIndexes", "threw: ReferenceError: Static value property defined with NULL getProperty callback."},
      {"typeof stock.currentPara", "undefined"},
      // overlayCloseNotify answers 0 whatever it is given, and changes nothing.
      {"[stock.overlayCloseNotify(1), stock.overlayCloseNotify(), stock.overlayCloseNotify('x'),"
       " stock.overlayCloseNotify({ valueOf: function () { throw new Error('no number'); } })].join()",
       "0,0,0,0"},
      {"stock.selectStocks[0].code", "600000"},
  });
}

// The display settings and indicator objects the viewer's records make (no page reaches them
// through "stock" yet): values read and written in their own copies, null without a record.
TEST_F(StockPage, DisplaySettingsAndIndicatorsServeTheirCopies) {
  StockDisplaySet display{};
  for (int i = 0; i < STOCK_DISPLAY_SETTINGS; ++i) display.values[i] = 10 + i;
  StockTechIndex macd{};
  std::strcpy(macd.name, "MACD");
  macd.type = 3;
  macd.paraCount = 2;
  macd.paras[0] = StockPara{"SHORT", "short period", 12, 100, 2, };
  macd.paras[1] = StockPara{"LONG", "long period", 26, 200, 3, };
  JSObjectRef global = JSContextGetGlobalObject(page_);
  const auto set = [&](const char *name, JSObjectRef value) {
    JSStringRef key = JSStringCreateWithUTF8CString(name);
    JSObjectSetProperty(page_, global, key, value, 0, nullptr);
    JSStringRelease(key);
  };
  set("d", StockObjects_makeDisplaySet(page_, &display));
  set("t", StockObjects_makeTechIndex(page_, &macd));
  set("emptyD", StockObjects_makeDisplaySet(page_, nullptr));
  set("emptyT", StockObjects_makeTechIndex(page_, nullptr));
  display.values[0] = 99;  // the objects hold copies
  expectAll({
      {"[d.layoutPlan, d.KLineCycle, d.windowsX, d.multiDisplayNumber].join()", "10,14,16,20"},
      {"d.windowsAlpha = 55.8; d.colorPlan = 'x'; [d.windowsAlpha, d.colorPlan].join()", "55,0"},
      {"[d.save(), d.reset(), d.setStockWindowSize(0, 0, 10, 10), t.save(), t.reset()].join()",
       "false,false,false,false,false"},
      {"[t.name, t.type, t.paras.length].join()", "MACD,3,2"},
      {"t.paras.map(function (p) { return [p.name, p.desc, p.value, p.maxValue, p.minValue].join('/'); }).join()",
       "SHORT/short period/12/100/2,LONG/long period/26/200/3"},
      {"var p = t.paras[0]; p.value = 9; [p.value, t.paras[0].value].join()", "9,12"},
      {"t.name = 'x'", "threw: TypeError: Attempt to set a property that is not settable."},
      {"t.paras[0].maxValue = 1", "threw: TypeError: Attempt to set a property that is not settable."},
      {"[emptyD.layoutPlan, emptyT.name, emptyT.paras].map(String).join()", "null,null,null"},
      {"emptyD.layoutPlan = 3; String(emptyD.layoutPlan)", "null"},
  });
}

}  // namespace

#include "browserapp.h"
#include <glib.h>
#include "sdk_module.h"
#include "web_browser.h"

namespace {

int g_backs = 0;
WebBrowserView *g_backView = nullptr;
WebBrowserView *const kMainView = reinterpret_cast<WebBrowserView *>(0x1000);
BrowserWindow g_mainFrame{nullptr, kMainView, nullptr};

int recordBack(WebBrowserView *view) {
  ++g_backs;
  g_backView = view;
  return 0;
}
BrowserWindow *mainFrame() { return &g_mainFrame; }

// stock.leave steps MainFrame's view back (not the calling page's) from the main loop, after
// the call has returned; without the browser's tables nothing happens.
TEST_F(StockPage, LeaveTakesTheMainFrameBack) {
  sdk_modBridge_initialize();
  auto drain = [] { while (g_main_context_iteration(nullptr, FALSE)) {} };
  EXPECT_EQ(run("stock.leave()"), "false");
  WebBrowserInterface web{};
  web.goBack = recordBack;
  BrowserappInterface app{};
  app.FrameManager_getMainFrame = mainFrame;
  SdkModule webRecord{}, appRecord{};
  webRecord.table = &web;
  appRecord.table = &app;
  ASSERT_EQ(sdk_registerModule("WebBrowser", &webRecord), 1);
  ASSERT_EQ(sdk_registerModule("browserapp", &appRecord), 1);
  drain();
  g_backs = 0;
  EXPECT_EQ(run("stock.leave()"), "true");
  EXPECT_EQ(g_backs, 0) << "not inside the page's call";
  drain();
  EXPECT_EQ(g_backs, 1);
  EXPECT_EQ(g_backView, kMainView);
  sdk_unregisterModule("browserapp");
  sdk_unregisterModule("WebBrowser");
  EXPECT_EQ(run("stock.leave()"), "false");
  drain();
  EXPECT_EQ(g_backs, 1);
}

}  // namespace
