// What the bridge adds for the box's native page objects: the static-value rules reach the
// page with their error types, a member whose getter raises is still listed, and box code
// reaches the very frame that is calling it.
#include "bridge_harness.h"

namespace {

constexpr uint64_t kFrame = 1;

bool setSecret(JSContextRef, JSObjectRef, JSStringRef, JSValueRef, JSValueRef *) { return true; }
JSValueRef getSize(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return JSValueMakeNumber(ctx, 16); }
JSValueRef getNothing(JSContextRef, JSObjectRef, JSStringRef, JSValueRef *) { return nullptr; }

// Runs script in the frame whose call this is, through the page behind the context.
JSValueRef runHere(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return JSValueMakeNumber(ctx, jscore_page_run_script(ctx, "this.ranHere = 'in the calling frame'"));
}

void attach(JSContextRef ctx, const char *name, JSValueRef value) {
  JSStringRef key = JSStringCreateWithUTF8CString("Tavrix");
  JSObjectRef tavrix =
      JSValueToObject(ctx, JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), key, nullptr), nullptr);
  JSStringRelease(key);
  JSStringRef n = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, tavrix, n, value, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(n);
}

TEST(BridgeRules, StaticValueRulesReachThePageWithTheirTypes) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kFrame, "ui://main/"), 0);
  h.onBox([&] {
    static const JSStaticValue values[] = {{"secret", nullptr, setSecret, kJSPropertyAttributeNone},
                                           {"size", getSize, nullptr, kJSPropertyAttributeNone},
                                           {"nothing", getNothing, nullptr, kJSPropertyAttributeNone},
                                           {nullptr, nullptr, nullptr, 0}};
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "Ruled";
    definition.staticValues = values;
    static JSClassRef ruled = jscore_class_create(&definition);
    JSGlobalContextRef box = jsbridge_server_frame_context(h.server, kFrame);
    attach(box, "ruled", JSObjectMake(box, ruled, nullptr));
    return 0;
  });
  const std::string noGetter = "ReferenceError:Static value property defined with NULL getProperty callback.";
  EXPECT_EQ(h.eval(kFrame, "try { Tavrix.ruled.secret; 'read' } catch (e) { e.name + ':' + e.message }"), noGetter);
  EXPECT_EQ(h.eval(kFrame, "try { Tavrix.ruled.nothing; 'read' } catch (e) { e.name + ':' + e.message }"), noGetter);
  EXPECT_EQ(h.eval(kFrame, "Tavrix.ruled.secret = 3; 'written'"), "written");
  EXPECT_EQ(h.eval(kFrame, "try { Tavrix.ruled.size = 3; 'written' } catch (e) { e.name + ':' + e.message }"),
            "TypeError:Attempt to set a property that is not settable.");
  EXPECT_EQ(h.eval(kFrame, "Tavrix.ruled.size"), "16");
  EXPECT_EQ(h.eval(kFrame, "Object.keys(Tavrix.ruled).sort().join()"), "nothing,secret,size");
  // An absent name is still absent.
  EXPECT_EQ(h.eval(kFrame, "String(Tavrix.ruled.none)"), "undefined");
}

TEST(BridgeRules, BoxCodeRunsScriptInTheFrameThatCalls) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kFrame, "ui://main/"), 0);
  h.onBox([&] {
    // A native function of the frame's own box-side context: its calls carry that context.
    JSGlobalContextRef box = jsbridge_server_frame_context(h.server, kFrame);
    JSStringRef name = JSStringCreateWithUTF8CString("runHere");
    attach(box, "runHere", JSObjectMakeFunctionWithCallback(box, name, runHere));
    JSStringRelease(name);
    return 0;
  });
  EXPECT_EQ(h.eval(kFrame, "Tavrix.runHere() + ':' + this.ranHere"), "0:in the calling frame");
  // A context that no frame stands behind reaches no page.
  EXPECT_EQ(h.onBox([] {
    JSGlobalContextRef loose = jscore_page_context_create(nullptr);
    const int r = jscore_page_run_script(loose, "1");
    jscore_page_context_release(loose);
    return r;
  }),
            -1);
}

}  // namespace
