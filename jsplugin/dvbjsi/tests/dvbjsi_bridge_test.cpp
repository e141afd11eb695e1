// The DVB page objects as a page sees them through the bridge: the module's fifteen globals on
// trusted frames and none on an untrusted one, a service list of the fixture streams' services
// read by length, index and text, the box's built-ins refused behind it, an empty list answer
// that is an array, new only where the class constructs, and an element that one frame keeps
// being the same object in another.
#include "bridge_harness.h"
#include "dvbjsi_helpers.h"
#include "dvbjsi_lists.h"
#include "dvbjsi_rig.h"
#include "dvbjsi_test_service.h"
#include "mc_mem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace dvbjsitest {
namespace {

constexpr uint64_t kMainFrame = 1;
constexpr uint64_t kEventFrame = 2;
constexpr uint64_t kHttpFrame = 3;
constexpr uint64_t kUntrustedFrame = 4;

const char kGlobals[] =
    "['DVB', 'Satellite', 'Transponder', 'EPG', 'USERS', 'users', 'User', 'Channel', 'Order', 'Alarm',"
    " 'SearchSegment', 'ApplicationDelivery', 'Ad', 'appManager', 'APPManager']";

// The services of the two fixture streams (601 on 259 MHz, 602 on 267 MHz), as the core's records.
std::vector<BrellianService> fixtureServices() {
  const struct {
    uint16_t ts, id;
    const char *name;
  } known[] = {{601, 101, "Harbour News"}, {601, 102, "港口中文台"}, {602, 201, "Harbour Sport"},
               {602, 202, "Harbour Film"}, {602, 203, "Harbour Radio"}};
  std::vector<BrellianService> out;
  for (const auto &k : known) {
    BrellianService s{};
    s.originalNetworkId = 8;
    s.transportStreamId = k.ts;
    s.serviceId = k.id;
    s.serviceType = k.id == 203 ? 2 : 1;
    std::strncpy(s.name, k.name, sizeof s.name - 1);
    out.push_back(s);
  }
  return out;
}

// A class made with the module's helpers whose objects construct (as the constructor globals'
// classes do): `new` gives an object of the class.
JSObjectRef constructTestMaker(JSContextRef ctx, JSObjectRef, size_t, const JSValueRef[], JSValueRef *);
const JSClassDefinition kTestMaker = [] {
  JSClassDefinition d = kJSClassDefinitionEmpty;
  d.className = "TestMaker";
  d.callAsConstructor = constructTestMaker;
  return d;
}();
dvbjsi::ClassSlot g_testMaker{&kTestMaker};
JSObjectRef constructTestMaker(JSContextRef ctx, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return jscore_object_make(ctx, dvbjsi::classHandle(g_testMaker), nullptr);
}

// What a frame keeps for another, as the box's global variables keep it.
JSValueRef g_kept = nullptr;

JSValueRef keepValue(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef *) {
  if (g_kept) JSValueUnprotect(ctx, g_kept);
  g_kept = argc > 0 ? argv[0] : nullptr;
  if (g_kept) JSValueProtect(ctx, g_kept);
  return JSValueMakeBoolean(ctx, g_kept != nullptr);
}
JSValueRef keptValue(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return g_kept ? g_kept : JSValueMakeUndefined(ctx);
}
JSValueRef isKept(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef *) {
  return JSValueMakeBoolean(ctx, argc > 0 && g_kept && JSValueIsStrictEqual(ctx, argv[0], g_kept));
}
// The answer of a member whose core finds no records.
JSValueRef noServices(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return dvbjsi::makeElementArray(ctx, dvbjsi::Element::DVBService, sizeof(BrellianService),
                                  [](void *) { return 0; }, nullptr, nullptr);
}

void put(JSContextRef ctx, JSObjectRef on, const char *text, JSValueRef value) {
  JSStringRef name = JSStringCreateWithUTF8CString(text);
  JSObjectSetProperty(ctx, on, name, value, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(name);
}
void putFunction(JSContextRef ctx, JSObjectRef on, const char *text, JSObjectCallAsFunctionCallback fn) {
  JSStringRef name = JSStringCreateWithUTF8CString(text);
  JSObjectSetProperty(ctx, on, name, JSObjectMakeFunctionWithCallback(ctx, name, fn), kJSPropertyAttributeNone,
                      nullptr);
  JSStringRelease(name);
}

// The test-only entry "dvbtest": the fixture services as a `DVBServiceList`, the empty answer,
// the constructing class and the keeping functions.
int initTestEntry(JSContextRef ctx, JSObjectRef holder, JSValueRef *) {
  static const std::vector<BrellianService> services = fixtureServices();
  std::vector<const BrellianService *> records;
  for (const BrellianService &s : services) records.push_back(&s);
  JSObjectRef entry = JSObjectMake(ctx, nullptr, nullptr);
  put(ctx, entry, "services", DVBServiceList_makeObject(ctx, records.data(), static_cast<int>(records.size()), 0));
  put(ctx, entry, "Maker", jscore_object_make(ctx, dvbjsi::classHandle(g_testMaker), nullptr));
  putFunction(ctx, entry, "none", noServices);
  putFunction(ctx, entry, "keep", keepValue);
  putFunction(ctx, entry, "kept", keptValue);
  putFunction(ctx, entry, "isKept", isKept);
  put(ctx, holder, "dvbtest", entry);
  return 0;
}

// The engine's options freeze with the first script context of the process, which the other
// tests of this program make: the bridge's are set before any test runs.
class EngineOptions : public ::testing::Environment {
 public:
  void SetUp() override { jscore_engine_prepare(); }
};
const auto *g_engineOptions = ::testing::AddGlobalTestEnvironment(new EngineOptions);

class DvbjsiBridge : public DvbjsiRig {
 protected:
  void SetUp() override {
    DvbjsiRig::SetUp();
    if (HasFatalFailure()) return;
    dvbjsi::maker(dvbjsi::Element::DVBService).make = makeTestService;
    ASSERT_EQ(initialise(), 1);
    static const JSRealObjectCallbacks entry{initTestEntry, nullptr};
    ASSERT_EQ(jscore_register_object("dvbtest", &entry), 0);
  }
  void TearDown() override {
    g_kept = nullptr;
    jscore_unregister_object("dvbtest");
    DvbjsiRig::TearDown();
  }
  KeptMakers makers_;
};

TEST_F(DvbjsiBridge, TrustedFramesSeeTheFifteenGlobalsAndOtherFramesNone) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kMainFrame, "ui://home/index.htm"), 0);
  const std::string types = std::string(kGlobals) + ".map(function (n) { return typeof window[n]; }).join()";
  const std::string objects = "object,object,object,object,object,object,object,object,object,object,object,"
                              "object,object,object,object";
  EXPECT_EQ(h.eval(kMainFrame, "var window = this; " + types), objects);
  EXPECT_EQ(h.eval(kMainFrame, "[typeof ADManager, typeof Mail, typeof Account, typeof Contact].join()"),
            "undefined,undefined,undefined,undefined");
  // An http page on loopback and an untrusted frame of the trusted page have none of them.
  const std::string none = "undefined,undefined,undefined,undefined,undefined,undefined,undefined,undefined,"
                           "undefined,undefined,undefined,undefined,undefined,undefined,undefined";
  h.openFrame(kHttpFrame, "http://127.0.0.1:8080/page.htm", true);
  EXPECT_EQ(h.eval(kHttpFrame, "var window = this; " + types), none);
  h.openFrame(kMainFrame, "ui://home/index.htm");
  h.openFrame(kUntrustedFrame, "http://127.0.0.1:8080/inner.htm", false);
  EXPECT_EQ(h.eval(kUntrustedFrame, "var window = this; " + types), none);
  EXPECT_EQ(h.eval(kUntrustedFrame, "typeof dvbtest"), "undefined");
}

TEST_F(DvbjsiBridge, AServiceListReadsByLengthIndexAndTextAndHidesTheBoxBuiltIns) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kMainFrame, "ui://home/index.htm"), 0);
  h.eval(kMainFrame, "var list = dvbtest.services");
  const struct {
    const char *script, *expected;
  } cases[] = {
      {"list.length", "5"},
      {"typeof list[0]", "object"},
      {"list[0] !== null && list[4] !== null", "true"},
      {"list[99] === null", "true"},
      {"list[5] === null", "true"},
      {"typeof list['1abc']", "object"},
      {"list[' 1'] === null", "true"},
      {"String(list)", "DVBServiceList"},
      {"list.toString", "DVBServiceList"},
      {"list[0] === list[0]", "false"},  // each read makes a new element
      {"try { list.constructor; 'read' } catch (e) { e.name + ':' + (e.message.indexOf('constructor') >= 0) }",
       "TypeError:true"},
      {"try { list.__proto__; 'read' } catch (e) { e.name }", "TypeError"},
  };
  for (const auto &c : cases) EXPECT_EQ(h.eval(kMainFrame, c.script), c.expected) << c.script;
}

TEST_F(DvbjsiBridge, AnEmptyAnswerIsAnArrayAndOnlyAConstructingClassMakesObjectsWithNew) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kMainFrame, "ui://home/index.htm"), 0);
  const struct {
    const char *script, *expected;
  } cases[] = {
      {"var none = dvbtest.none(); none.length + ':' + Array.isArray(none)", "0:true"},
      {"typeof new dvbtest.Maker()", "object"},
      {"try { new DVB(); 'made' } catch (e) { e.name }", "TypeError"},
      {"try { new dvbtest.services(); 'made' } catch (e) { e.name }", "TypeError"},
  };
  for (const auto &c : cases) EXPECT_EQ(h.eval(kMainFrame, c.script), c.expected) << c.script;
}

TEST_F(DvbjsiBridge, AnElementOneFrameKeepsIsTheSameObjectInAnother) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kMainFrame, "ui://home/index.htm"), 0);
  EXPECT_EQ(h.eval(kMainFrame, "var first = dvbtest.services[1]; dvbtest.keep(first) && dvbtest.isKept(first)"),
            "true");
  ASSERT_GT(h.openFrame(kEventFrame, "ui://home/event.htm", false, false, "ui://home"), 0);
  EXPECT_EQ(h.eval(kEventFrame, "var k = dvbtest.kept(); typeof k + ':' + dvbtest.isKept(k) + ':' + (k === dvbtest.kept())"),
            "object:true:true");
  EXPECT_EQ(h.eval(kEventFrame, "dvbtest.isKept(dvbtest.services[1])"), "false") << "a new read is a new object";
}

// The box's current services: 500 of them, each list of them holding 1.5 MB of records.
constexpr int kManyServices = 500;
const std::vector<BrellianService> &manyServices() {
  static const std::vector<BrellianService> services = [] {
    std::vector<BrellianService> out(kManyServices);
    for (int i = 0; i < kManyServices; ++i) {
      out[size_t(i)].originalNetworkId = 8;
      out[size_t(i)].transportStreamId = static_cast<uint16_t>(600 + i / 12);
      out[size_t(i)].serviceId = static_cast<uint16_t>(1 + i);
      std::snprintf(out[size_t(i)].name, sizeof out[size_t(i)].name, "Channel %d", i + 1);
    }
    return out;
  }();
  return services;
}

// A page that reads DVB.services again and again and drops each list: its proxies are small,
// but the box's records behind them are not, and the page collects when the box has handed it
// enough of them, so the dropped lists' records are freed while it runs. Without that, the reads
// would hold about 96 MB, more than the box's heap. A list the page keeps answers throughout.
TEST_F(DvbjsiBridge, RepeatedServiceListReadsAreFreedWhileThePageRunsAndAKeptListAnswers) {
  ASSERT_EQ(McMem_initialize(0), 1);  // the SDK heap at its default size, counting bytes in use
  dvbjsi::fronts().enumService = [](const DVBDelSys *, BrellianService *out, int max) {
    const std::vector<BrellianService> &all = manyServices();
    if (!out) return static_cast<int>(all.size());
    const int n = std::min(max, static_cast<int>(all.size()));
    std::copy(all.begin(), all.begin() + n, out);
    return n;
  };
  dvbjsi::fronts().getSearchMode = [] { return 0; };
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kMainFrame, "ui://home/index.htm"), 0);
  ASSERT_EQ(h.eval(kMainFrame, "var kept = DVB.services; kept.length"), "500");
  const long before = McMem_getUsedSize();
  long most = 0;
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(h.eval(kMainFrame, "var l = DVB.services; l.length + ':' + (l[499] !== null)"), "500:true") << i;
    most = std::max(most, McMem_getUsedSize() - before);
  }
  EXPECT_LT(most, 48L << 20) << "bytes held above the start";
  EXPECT_EQ(h.eval(kMainFrame, "kept.length + ':' + (kept[0] !== null) + ':' + (kept[499] !== null)"),
            "500:true:true");
}

}  // namespace
}  // namespace dvbjsitest
