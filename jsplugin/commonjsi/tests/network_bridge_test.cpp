// IP objects that a page constructs through the bridge: the box's object owns its address
// record until the page drops it, and then the bridge's release road and the box's collector
// free it (the bridge's export count and the records still held fall back together).
#include "bridge_harness.h"
#include "jsnetwork.h"

#include <chrono>
#include <thread>

extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

namespace {

constexpr uint64_t kFrame = 1;

// A full collection of the box side's context group, on the box thread.
void collectBox() {
  JSGlobalContextRef scratch = JSGlobalContextCreateInGroup(jscore_context_group(), nullptr);
  JSSynchronousGarbageCollectForDebugging(scratch);
  JSGlobalContextRelease(scratch);
}

TEST(NetworkBridge, RecordsOfConstructedIpObjectsGoWhenThePageDropsThem) {
  BridgeHarness h;
  static const JSRealObjectCallbacks ip = {JSIP_entryInit, JSIP_entryFinalize};
  h.onBox([] { return jscore_register_object("IP", &ip); });
  ASSERT_GT(h.openFrame(kFrame, "ui://settings/"), 0);
  EXPECT_EQ(h.eval(kFrame, "typeof IP"), "object");
  const int records = JSIP_ownedRecordCount();
  const int exported = h.onBox([&] { return jsbridge_server_exported_count(h.server, kFrame); });
  EXPECT_EQ(h.eval(kFrame, "var kept = new IP(); kept.address = '10.0.0.9';"
                           "(function () { for (var i = 0; i < 40; i++) { var a = new IP(); a.mask = '255.0.0.0'; } })();"
                           "kept.address"),
            "10.0.0.9");
  EXPECT_GE(JSIP_ownedRecordCount(), records + 41);
  int left = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    JSSynchronousGarbageCollectForDebugging(h.ctx(kFrame));
    jsbridge_page_flush(h.page);
    h.onBox([] {
      collectBox();
      return 0;
    });
    left = JSIP_ownedRecordCount();
    if (left <= records + 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(left, records + 1) << "only the kept object still holds its record";
  EXPECT_LE(h.onBox([&] { return jsbridge_server_exported_count(h.server, kFrame); }), exported + 2);
  EXPECT_EQ(h.eval(kFrame, "kept.address"), "10.0.0.9");
  // The frame goes: the last object is released too.
  jsbridge_page_frame_gone(h.page, kFrame);
  for (int attempt = 0; attempt < 100 && JSIP_ownedRecordCount() != records; ++attempt)
    h.onBox([] {
      collectBox();
      return 0;
    });
  EXPECT_EQ(JSIP_ownedRecordCount(), records);
  h.onBox([] { return jscore_unregister_object("IP"); });
}

}  // namespace
