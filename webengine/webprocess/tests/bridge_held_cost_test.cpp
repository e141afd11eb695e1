// Box objects that hold memory outside the script heap: the box reports it as their cost, and
// once it has reported enough for a frame's requests the page collects, so the proxies it has
// dropped release their objects while its script still runs, with no collection asked for by
// the page itself. An object the page keeps answers throughout.
#include "bridge_harness.h"

#include <atomic>

namespace {

constexpr uint64_t kFrame = 1;
// What each object holds outside the heap, as reported.
constexpr size_t kHeldBytes = 1u << 20;

std::atomic<int> g_live{0};

void heldFinalize(JSObjectRef) { --g_live; }
JSValueRef heldSize(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return JSValueMakeNumber(ctx, 1); }

const JSStaticValue kHeldValues[] = {{"size", heldSize, nullptr, kJSPropertyAttributeReadOnly},
                                     {nullptr, nullptr, nullptr, 0}};
JSClassDefinition heldDefinition() {
  JSClassDefinition d = kJSClassDefinitionEmpty;
  d.className = "Held";
  d.staticValues = kHeldValues;
  d.finalize = heldFinalize;
  return d;
}

JSValueRef makeHeld(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  static const JSClassDefinition definition = heldDefinition();
  static const JSClassRef held = JSClassCreate(&definition);
  ++g_live;
  jscore_report_extra_memory_cost(ctx, kHeldBytes);
  return JSObjectMake(ctx, held, nullptr);
}

// "held.make()" gives a new object holding kHeldBytes.
int initHeld(JSContextRef ctx, JSObjectRef holder, JSValueRef *) {
  JSObjectRef entry = JSObjectMake(ctx, nullptr, nullptr);
  JSStringRef name = JSStringCreateWithUTF8CString("make");
  JSObjectSetProperty(ctx, entry, name, JSObjectMakeFunctionWithCallback(ctx, name, makeHeld), kJSPropertyAttributeNone,
                      nullptr);
  JSStringRelease(name);
  name = JSStringCreateWithUTF8CString("held");
  JSObjectSetProperty(ctx, holder, name, entry, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(name);
  return 0;
}

TEST(BridgeHeldCost, ThePageCollectsWhatItDroppedOnceTheBoxHasReportedEnoughAndAKeptObjectAnswers) {
  static const JSRealObjectCallbacks callbacks{initHeld, nullptr};
  ASSERT_EQ(jscore_register_object("held", &callbacks), 0);
  {
    BridgeHarness h;
    ASSERT_GT(h.openFrame(kFrame, "ui://main/"), 0);
    const int before = h.onBox([] { return g_live.load(); });
    // 200 objects of 1 MiB each, all but the first dropped at once: without the page's
    // collections every one would still be held when the loop ends.
    EXPECT_EQ(h.eval(kFrame, "var kept = held.make(); for (var i = 0; i < 199; i++) held.make().size; kept.size"),
              "1");
    const int live = h.onBox([] { return g_live.load(); });
    EXPECT_LT(live - before, 64) << "objects the page dropped are still held";
    EXPECT_EQ(h.eval(kFrame, "kept.size"), "1");
  }
  jscore_unregister_object("held");
}

}  // namespace
