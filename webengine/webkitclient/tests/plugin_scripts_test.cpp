// Plug-in script objects on the real engine: the checker plug-in reaches its page's window
// through the browser table, and every read, write, call and evaluation goes over the bridge
// into the frame. Counts balance: once the instance has gone the bridge holds no reference of
// the page's for it.
#include "plugin_fixture.h"

#include "web_engine.h"
#include "web_key_events.h"

using namespace viewtest;

// Declared by hand with C linkage so that the name matches JavaScriptCore's own; the collection is
// done when the call returns.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

namespace {

// The top-level var and functions become properties of window, which is how the tests reach them
// by name. describe() checks null and window first because typeof says 'object' for both;
// undefined comes out as 'undefined:undefined'.
const char kPage[] =
    "<object id='o' type='application/x-tavrix-photo-plugin' width='40' height='30'></object>"
    "<script>var pageVar = 'unset';"
    "function describe() { var out = [];"
    "  for (var i = 0; i < arguments.length; ++i) { var a = arguments[i];"
    "    out.push(a === null ? 'null' : a === window ? 'window' : typeof a + ':' + String(a)); }"
    "  return out.join(','); }"
    "function seven() { return 7; } function half() { return 0.5; } function yes() { return true; }"
    "function nothing() {} function boom() { throw new TypeError('no luck'); }"
    "function obj() { return {a: 1}; }</script>";

// Each test starts with one live instance on kPage. The instance and server pointers are borrowed:
// the fixture frees neither, and npp_ goes stale once the element is removed or its page is left.
class PluginScriptsTest : public PluginElementsTest {
 protected:
  void SetUp() override {
    PluginElementsTest::SetUp();
    view_ = make();
    ASSERT_TRUE(page(view_, "/script.htm", kPage));
    // The wait is for setvalue because the element is read from it; the call to new is expected to
    // be recorded by then, so its first entry is read without a wait of its own.
    ASSERT_TRUE(waitFor([] { return !cp::callsOf("setvalue").empty(); }));
    npp_ = static_cast<NpInstance *>(cp::callsOf("new")[0].instance);
    element_ = cp::callsOf("setvalue")[0].element;
    // Needs element_, since the bridge server is looked up by the element's page.
    server_ = WebKey_findServer(element_.page, WebEngine_bridgeServer);
    ASSERT_NE(server_, nullptr);
  }
  static const NpBrowserFunctions &npn() { return *cp::browser(); }
  static NpIdentifier id(const char *name) { return npn().getStringIdentifier(name); }
  static std::string text(const NpVariant &v) {
    // The length is given apart, so no terminator is relied on. Other kinds give their number, as
    // in "<kind N>", so a failed comparison shows which type came instead.
    return v.type == NP_VARIANT_STRING ? std::string(v.value.stringValue.utf8Characters, v.value.stringValue.utf8Length)
                                       : "<kind " + std::to_string(v.type) + ">";
  }
  // The caller owns the reference it gets and must hand it to releaseObject; nullptr means the
  // browser refused.
  NpObject *window() {
    NpObject *w = nullptr;
    return npn().getValue(npp_, NPNV_WINDOW_NPOBJECT, &w) == NP_ERR_NONE ? w : nullptr;
  }
  std::string exception() {
    zqkplugin::PluginView *view = zqkplugin::PluginView::fromInstance(npp_);
    return view ? view->lastException() : "<no instance>";
  }
  int imported() { return jsbridge_server_imported_count(server_, element_.frame); }
  // Collects the frame's box-side context until the bridge's count comes down to `count`.
  bool collectedTo(int count) {
    // Each round of the wait collects again, because references may come back only after the loop
    // has run. Without a context the count alone decides. The test is "at most", as a collection
    // may also free older references.
    return waitFor([&] {
      if (JSGlobalContextRef ctx = jsbridge_server_frame_context(server_, element_.frame))
        JSSynchronousGarbageCollectForDebugging(ctx);
      return imported() <= count;
    });
  }

  WebBrowserView *view_ = nullptr;
  NpInstance *npp_ = nullptr;
  ZqkPluginElement element_{};
  JsBridgeServer *server_ = nullptr;
};

TEST_F(PluginScriptsTest, TheWindowReadsWritesAndCallsIntoThePage) {
  NpObject *win = window();
  ASSERT_NE(win, nullptr);
  NpVariant location{}, href{};
  ASSERT_TRUE(npn().getProperty(npp_, win, id("location"), &location));
  ASSERT_EQ(location.type, NP_VARIANT_OBJECT);
  ASSERT_TRUE(npn().getProperty(npp_, location.value.objectValue, id("href"), &href));
  EXPECT_EQ(text(href), http_.url("/script.htm"));
  // Each successful read leaves a variant the plug-in has to release, strings as well as objects.
  npn().releaseVariantValue(&href);
  npn().releaseVariantValue(&location);

  // A page variable the page then reads; non-UTF-8 bytes arrive replaced.
  NpVariant value{};
  value.type = NP_VARIANT_STRING;
  // The length counts bytes: 17 of ASCII and the lone 0xff, which the page sees as U+FFFD, three
  // bytes in UTF-8.
  value.value.stringValue = {"from the plug-in \xff", 18};
  ASSERT_TRUE(npn().setProperty(npp_, win, id("pageVar"), &value));
  EXPECT_EQ(js(view_, "pageVar"), "from the plug-in \xef\xbf\xbd");
  EXPECT_TRUE(npn().hasProperty(npp_, win, id("pageVar")));
  EXPECT_TRUE(npn().hasMethod(npp_, win, id("describe")));
  EXPECT_FALSE(npn().hasMethod(npp_, win, id("pageVar")));
  EXPECT_FALSE(npn().hasProperty(npp_, win, id("noSuchThing")));

  // Every variant kind into a page function, and each kind back.
  NpVariant args[7] = {};
  args[0].type = NP_VARIANT_VOID;
  args[1].type = NP_VARIANT_NULL;
  args[2].type = NP_VARIANT_BOOL;
  args[2].value.boolValue = 1;
  args[3].type = NP_VARIANT_INT32;
  args[3].value.intValue = -7;
  args[4].type = NP_VARIANT_DOUBLE;
  args[4].value.doubleValue = 2.5;
  args[5].type = NP_VARIANT_STRING;
  args[5].value.stringValue = {"\xc3\xa9t\xc3\xa9", 5};
  args[6].type = NP_VARIANT_OBJECT;
  // Lent for the call, not given away: win is released once, at the end. describe() compares with
  // ===, so "window" in its answer proves that the page got its own window back and not a wrapper.
  args[6].value.objectValue = win;
  NpVariant result{};
  ASSERT_TRUE(npn().invoke(npp_, win, id("describe"), args, 7, &result)) << exception();
  EXPECT_EQ(text(result), "undefined:undefined,null,boolean:true,number:-7,number:2.5,string:\xc3\xa9t\xc3\xa9,window");
  npn().releaseVariantValue(&result);
  // Script has a single number type, so the kind coming back depends on the value: 7 arrives as an
  // int32, 0.5 as a double, and a function without a return value as void.
  struct Back {
    const char *function;
    NpVariantType type;
  } backs[] = {{"seven", NP_VARIANT_INT32}, {"half", NP_VARIANT_DOUBLE}, {"yes", NP_VARIANT_BOOL},
               {"nothing", NP_VARIANT_VOID}, {"obj", NP_VARIANT_OBJECT}};
  for (const Back &b : backs) {
    ASSERT_TRUE(npn().invoke(npp_, win, id(b.function), nullptr, 0, &result)) << b.function;
    EXPECT_EQ(result.type, b.type) << b.function;
    if (b.type == NP_VARIANT_INT32) {
      EXPECT_EQ(result.value.intValue, 7);
    }
    if (b.type == NP_VARIANT_DOUBLE) {
      EXPECT_EQ(result.value.doubleValue, 0.5);
    }
    // result is used again in the next round, so what it holds is released first.
    npn().releaseVariantValue(&result);
  }

  // Evaluation at the page's scope, and the page's exceptions as false with their text.
  NpString script{"var madeByPlugin = 6 * 7; madeByPlugin", 38};
  ASSERT_TRUE(npn().evaluate(npp_, win, &script, &result)) << exception();
  EXPECT_EQ(result.type, NP_VARIANT_INT32);
  EXPECT_EQ(result.value.intValue, 42);
  EXPECT_EQ(js(view_, "String(madeByPlugin)"), "42");
  NpString bad{"throw new Error('boom')", 23};
  EXPECT_FALSE(npn().evaluate(npp_, win, &bad, &result));
  EXPECT_EQ(exception(), "Error: boom");
  EXPECT_FALSE(npn().invoke(npp_, win, id("boom"), nullptr, 0, &result));
  EXPECT_EQ(exception(), "TypeError: no luck");
  // pageVar exists but holds a string, so this fails differently from boom(), which runs and
  // throws.
  EXPECT_FALSE(npn().invoke(npp_, win, id("pageVar"), nullptr, 0, &result));
  EXPECT_EQ(exception(), "not a function");

  // The plug-in's own objects stay in the box.
  static NpClass plain = [] {
    // Value-initialised, so no callback is set; only the version is filled in. The object is
    // static because objects made from a class point to it for as long as they live.
    NpClass c{};
    c.structVersion = NP_CLASS_STRUCT_VERSION;
    return c;
  }();
  NpObject *own = npn().createObject(npp_, &plain);
  NpVariant mine{};
  mine.type = NP_VARIANT_OBJECT;
  mine.value.objectValue = own;
  EXPECT_FALSE(npn().invoke(npp_, win, id("describe"), &mine, 1, &result));
  EXPECT_EQ(exception(), "a plug-in's own objects cannot be handed to the page");
  npn().releaseObject(own);
  npn().releaseObject(win);
}

TEST_F(PluginScriptsTest, ReleasesBalanceAndNoBridgeReferenceOutlivesTheInstance) {
  // The argument is evaluated before the call, so this amounts to at least one collection:
  // leftovers from loading the page are less likely to blur the count taken next.
  ASSERT_TRUE(collectedTo(imported()));
  const int before = imported();
  NpObject *win = window();
  ASSERT_NE(win, nullptr);
  NpVariant fn{}, result{};
  ASSERT_TRUE(npn().getProperty(npp_, win, id("describe"), &fn));
  ASSERT_EQ(fn.type, NP_VARIANT_OBJECT);
  // Calls the function object itself, without a name; with no arguments describe() returns an
  // empty string, which is released like any other.
  ASSERT_TRUE(npn().invokeDefault(npp_, fn.value.objectValue, nullptr, 0, &result));
  npn().releaseVariantValue(&result);
  EXPECT_GT(imported(), before) << "the page's function is held";
  // Released: the bridge's references go back once collected.
  npn().releaseVariantValue(&fn);
  npn().releaseObject(win);
  EXPECT_TRUE(collectedTo(before)) << imported() << " left, " << before << " before";

  // Held by the plug-in when its instance goes: let go all the same.
  NpObject *kept = window();
  ASSERT_TRUE(npn().getProperty(npp_, kept, id("describe"), &fn));
  js(view_, "document.getElementById('o').remove()");
  // The removal only starts the teardown; the count is looked at once the checker has no live
  // instance.
  ASSERT_TRUE(waitFor([] { return cp::state().live == 0; }));
  EXPECT_TRUE(collectedTo(before)) << imported() << " left, " << before << " before";
  // kept and fn have not been released yet, so the count above fell without the plug-in's help.
  // The objects themselves remain until the two releases below, but no longer answer.
  EXPECT_FALSE(npn().getProperty(npp_, kept, id("location"), &result)) << "the instance has gone";
  npn().releaseVariantValue(&fn);
  npn().releaseObject(kept);
}

TEST_F(PluginScriptsTest, TheElementIsThePagesOwnObjectElement) {
  NpObject *el = nullptr;
  ASSERT_EQ(npn().getValue(npp_, NPNV_PLUGIN_ELEMENT_NPOBJECT, &el), NP_ERR_NONE);
  ASSERT_NE(el, nullptr);
  NpVariant v{};
  ASSERT_TRUE(npn().getProperty(npp_, el, id("id"), &v));
  EXPECT_EQ(text(v), "o");
  npn().releaseVariantValue(&v);
  NpVariant name{};
  name.type = NP_VARIANT_STRING;
  // Attributes are text in the DOM, so the width of 40 in kPage comes back as a string and not as
  // a number.
  name.value.stringValue = {"width", 5};
  ASSERT_TRUE(npn().invoke(npp_, el, id("getAttribute"), &name, 1, &v));
  EXPECT_EQ(text(v), "40");
  npn().releaseVariantValue(&v);
  // A reference, not a copy: what the plug-in sets on it the page reads on its element.
  NpVariant mark{};
  mark.type = NP_VARIANT_STRING;
  mark.value.stringValue = {"from the plug-in", 16};
  ASSERT_TRUE(npn().setProperty(npp_, el, id("pluginMark"), &mark));
  EXPECT_EQ(js(view_, "document.getElementById('o').pluginMark"), "from the plug-in");
  npn().releaseObject(el);

  // A missing place for the result and an instance the browser never made are told apart by their
  // error codes.
  EXPECT_EQ(npn().getValue(npp_, NPNV_PLUGIN_ELEMENT_NPOBJECT, nullptr), NP_ERR_GENERIC);
  NpInstance stranger{};
  EXPECT_EQ(npn().getValue(&stranger, NPNV_PLUGIN_ELEMENT_NPOBJECT, &el), NP_ERR_INVALID_INSTANCE);
  // The element removed: its instance goes and nothing answers for it.
  js(view_, "document.getElementById('o').remove()");
  ASSERT_TRUE(waitFor([] { return cp::state().live == 0; }));
  EXPECT_NE(npn().getValue(npp_, NPNV_PLUGIN_ELEMENT_NPOBJECT, &el), NP_ERR_NONE);
}

// The window object is taken from the first page and used after the same view has moved on: it
// must not reach the new page's window. Its release is still owed.
TEST_F(PluginScriptsTest, AFrameThatWentAwayAnswersFalse) {
  NpObject *win = window();
  ASSERT_NE(win, nullptr);
  http_.set("/other.htm", {200, "text/html", "<html><body>other</body></html>"});
  ASSERT_TRUE(open(view_, http_.url("/other.htm")));
  NpVariant result{};
  EXPECT_FALSE(npn().getProperty(npp_, win, id("location"), &result));
  EXPECT_EQ(result.type, NP_VARIANT_VOID);
  npn().releaseObject(win);
}

}  // namespace
