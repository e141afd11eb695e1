// The hardware, software and system objects in box-side page contexts: every table entry of
// the classes hardware (2), misc/System (20) and Upgrade (26) reaches its (member, class)
// pair through recording class callbacks; references become objects by their type name; and
// the members the glue serves itself, with their bad-argument answers.
#include "commonjsi.h"
#include "common_objects.h"
#include "control_interface.h"
#include "js_run.h"
#include "js_test_pages.h"
#include "loader_api.h"
#include "sdk_module.h"
#include "sysobjects.h"

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const auto run = jsRun;

// ---- Recording numbered-member classes ----

struct Call {
  char kind;  // 'g' get, 'p' put, 'i' invoke
  int member;
  int classIndex;
  uintptr_t instance;
};
std::vector<Call> g_calls;
// (member, class) pairs whose get gives an object reference of that type name.
std::map<std::pair<int, int>, std::string> g_references;

// An object reference of that type name and instance handle.
void reference(JSBridgeValue *out, const char *typeName, uintptr_t instance) {
  jsbridge_value_clear(out);
  out->kind = JSBRIDGE_VALUE_OBJECT;
  out->number = static_cast<intptr_t>(instance);
  std::strncpy(out->className, typeName, sizeof out->className - 1);
}

void answer(int member, int classIndex, JSBridgeValue *result) {
  auto found = g_references.find({member, classIndex});
  if (found != g_references.end()) {
    reference(result, found->second.c_str(), 0x100 + member);
    return;
  }
  jsbridge_value_clear(result);
  result->kind = JSBRIDGE_VALUE_INTEGER;
  result->number = member * 1000 + classIndex;
}

template <int Class>
int recordGet(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  g_calls.push_back({'g', member, Class, target->instance});
  answer(member, Class, result);
  return 1;
}
template <int Class>
int recordPut(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *) {
  g_calls.push_back({'p', member, Class, target->instance});
  return 1;
}
template <int Class>
int recordInvoke(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *, JSBridgeValue *result) {
  g_calls.push_back({'i', member, Class, target->instance});
  answer(member, Class, result);
  return 1;
}
template <int Class>
int defineRecording(JSBridgeValue *ctx) {
  static JS3ClassDescriptor descriptor{};
  descriptor.get = recordGet<Class>;
  descriptor.put = recordPut<Class>;
  descriptor.invoke = recordInvoke<Class>;
  return JS3_Util_Register_Class(ctx, JS3ClassTable_name(Class), &descriptor);
}

int hardwareInstance(JSBridgeValue *, JSBridgeValue *out) {
  reference(out, "hardware", 0x42);
  return 0;
}
int softwareInstance(JSBridgeValue *, JSBridgeValue *out) {
  reference(out, "software", 0x43);
  return 0;
}

// ---- The data file, read here on its own ----

struct Entry {
  std::string kind;  // property or method
  std::string name;
  std::string access;
  std::string id;  // member id or "own"
};
std::map<std::string, std::vector<Entry>> readFamily() {
  std::map<std::string, std::vector<Entry>> classes;
  std::istringstream files(COMMONJSI_TABLE_FAMILIES);
  std::string file, current;
  while (std::getline(files, file, ',')) {
    if (file.find("sysobjects.jstables") == std::string::npos) continue;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line.substr(0, line.find('#')));
      std::string keyword, name, a, b;
      if (!(words >> keyword >> name)) continue;
      words >> a >> b;
      if (keyword == "class") {
        current = name;
        if (a == "numbered" && line.find(" shares ") != std::string::npos) classes[name] = classes["misc"];
      } else if (keyword == "property") {
        classes[current].push_back({keyword, name, a, b});
      } else if (keyword == "method") {
        classes[current].push_back({keyword, name, "", a});
      }
    }
  }
  return classes;
}

class SysObjects : public TwoPages {
 protected:
  void SetUp() override {
    TwoPages::SetUp();
    g_calls.clear();
    g_references.clear();
  }
  void TearDown() override {
    sdk_unregisterModule("control");
    sdk_unregisterModule("loader");
    stopCommonObjects();
    SysObjects_setInstanceSources(nullptr, nullptr);
    for (int index : {2, 20, 26, 32, 6}) JS3ClassTable_setDefiner(index, nullptr);
    JS3ClassTable_reset();
    TwoPages::TearDown();
  }
  void install() {
    CommonJSI_initialize();
    jscore_real_register(pageA, globalA());
  }
  void recordClasses() {
    JS3ClassTable_setDefiner(2, defineRecording<2>);
    JS3ClassTable_setDefiner(6, defineRecording<6>);
    JS3ClassTable_setDefiner(20, defineRecording<20>);
    JS3ClassTable_setDefiner(26, defineRecording<26>);
    JS3ClassTable_setDefiner(32, defineRecording<32>);
  }
};

constexpr const char *kUnset = "threw: ReferenceError: Static value property defined with NULL getProperty callback.";
constexpr const char *kReadOnly = "threw: TypeError: Attempt to set a property that is not settable.";

TEST_F(SysObjects, EveryEntryOfHardwareSystemAndUpgradeReachesItsMemberAndClass) {
  recordClasses();
  SysObjects_setInstanceSources(hardwareInstance, softwareInstance);
  g_references[{7, 32}] = "upgrade";
  install();
  const auto family = readFamily();
  const std::vector<std::tuple<std::string, std::string, int>> objects = {
      {"hardware", "hardware", 2}, {"misc", "Tavrix.misc", 20}, {"System", "Tavrix.System", 20},
      {"Upgrade", "software.upgrade", 26}};
  for (const auto &[cls, road, index] : objects) {
    ASSERT_TRUE(family.count(cls)) << cls;
    for (const Entry &e : family.at(cls)) {
      if (e.id == "own") continue;
      SCOPED_TRACE(cls + "." + e.name);
      const int member = std::stoi(e.id);
      const std::string pair = std::to_string(member * 1000 + index);
      const std::string target = road + "." + e.name;
      g_calls.clear();
      if (e.kind == "method") {
        EXPECT_EQ(run(pageA, target + "(1, 'a')"), pair);
      } else {
        if (e.access == "write-only") {
          EXPECT_EQ(run(pageA, target), "undefined") << "a write-only member reads undefined, never throws";
        } else {
          EXPECT_EQ(run(pageA, target), pair);
        }
        if (e.access == "read-only") {
          EXPECT_EQ(run(pageA, target + " = 3"), kReadOnly);
        } else {
          EXPECT_EQ(run(pageA, target + " = 3"), "3");
        }
      }
      // The last call of the entry's class is the entry's own member.
      const Call *last = nullptr;
      for (const Call &c : g_calls)
        if (c.classIndex == index) last = &c;
      ASSERT_NE(last, nullptr);
      EXPECT_EQ(last->member, member);
      EXPECT_EQ(last->kind, e.kind == "method" ? 'i' : e.access == "read-only" ? 'g' : 'p');
    }
  }
  // The hardware object carries its instance; misc carries none (the default handle).
  g_calls.clear();
  run(pageA, "hardware.version; Tavrix.misc.timeZone; software.upgrade.mode");
  ASSERT_EQ(g_calls.size(), 4u);
  EXPECT_EQ(g_calls[0].instance, 0x42u);
  EXPECT_EQ(g_calls[1].instance, static_cast<uintptr_t>(JSBRIDGE_DEFAULT_INSTANCE));
  EXPECT_EQ(g_calls[2].instance, 0x43u);  // software.upgrade: member 7 of class 32
  EXPECT_EQ(g_calls[3].instance, 0x107u);
}

TEST_F(SysObjects, ReferencesBecomeObjectsByTheirTypeName) {
  recordClasses();
  SysObjects_setInstanceSources(hardwareInstance, nullptr);
  g_references[{10, 2}] = "stb";     // any case
  g_references[{4, 2}] = "USB";      // no class: the read raises
  g_references[{9, 2}] = "Toaster";  // unknown: null
  g_references[{15, 2}] = "CM";
  install();
  EXPECT_EQ(run(pageA, "String(hardware) + String(hardware.STB)"), "[object hardware][object STB]");
  g_calls.clear();
  EXPECT_EQ(run(pageA, "hardware.STB.model"), "3006");  // member 3 of class 6, instance of the reference
  ASSERT_FALSE(g_calls.empty());
  EXPECT_EQ(g_calls.back().instance, 0x100u + 10);
  EXPECT_EQ(run(pageA, "hardware.USB"), kUnset);
  EXPECT_EQ(run(pageA, "hardware.CPU"), "null");
  // A new object on every read.
  EXPECT_EQ(run(pageA, "hardware.CM === hardware.CM"), "false");
  EXPECT_EQ(run(pageA, "typeof software"), "undefined");
}

TEST_F(SysObjects, WithoutInstancesNothingIsPlacedAndForwardedMembersAreUndefined) {
  install();
  EXPECT_EQ(run(pageA, "typeof hardware + ',' + typeof software"), "undefined,undefined");
  EXPECT_EQ(run(pageA, "String(Tavrix.misc.timeZone) + ',' + String(Tavrix.System.showWindow(1))"), "undefined,undefined");
  EXPECT_EQ(run(pageA, "Tavrix.misc.timeZone = 5"), "5");
  EXPECT_EQ(run(pageA, "Tavrix.misc.keyboardStatus"), "undefined");
  EXPECT_EQ(run(pageA, "Tavrix.misc.network = 1"), kReadOnly);
  EXPECT_EQ(run(pageA, "Tavrix.misc === Tavrix.misc"), "false");
}

TEST_F(SysObjects, InterceptStringCutsWholeGbkCharacters) {
  install();
  const std::string long600(600, 'x');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"'abcdef', 4", "abcd"},
      {"'\\u4e2d\\u6587', 3", "\\u4e2d"},  // two CJK characters of two GBK bytes each
      {"'\\u4e2d\\u6587', 4", "\\u4e2d\\u6587"},
      {"'a\\u4e2d', 2", "a"},
      {"'abc', 10", "abc"},
      {"'abc', 0", ""},
      {"'abc', -2", ""},
      {"'', 3", ""},
      {"'" + long600 + "', 4", ""},
      {"'abc'", ""},
      {"'abc', '2'", ""},
      {"5, 2", ""},
      {"'abc', 2, 1", ""},
  };
  for (const auto &[args, expected] : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(run(pageA, "Tavrix.misc.interceptString(" + args + ") === '" + expected + "'"), "true")
        << run(pageA, "Tavrix.misc.interceptString(" + args + ")");
  }
  EXPECT_EQ(run(pageA, "Tavrix.System.interceptString('abcdef', 2)"), "ab");
}

// The control module stood in for by a recording table.
std::map<std::string, std::string> g_options;
std::vector<std::pair<int, int>> g_performance;
int setOption(const char *name, const char *value) {
  g_options[name] = value;
  return 1;
}
int getOption(const char *name, char *buffer) {
  auto found = g_options.find(name);
  std::strcpy(buffer, found == g_options.end() ? "" : found->second.c_str());
  return 1;
}
int performance(int option, int count) {
  g_performance.emplace_back(option, count);
  return 77;
}

TEST_F(SysObjects, BrowserScaleAndPlatformTestGoThroughControl) {
  sdk_modBridge_initialize();
  static ControlInterface table{};
  table.ControlBrowser_SetOption = setOption;
  table.ControlBrowser_GetOption = getOption;
  table._platform_performance = performance;
  SdkModule record{};
  record.table = &table;
  ASSERT_EQ(sdk_registerModule("control", &record), 1);
  g_options.clear();
  g_performance.clear();
  install();
  EXPECT_EQ(run(pageA, "Tavrix.misc.browserScale"), "1");
  EXPECT_EQ(run(pageA, "Tavrix.misc.browserScale = 0; Tavrix.misc.browserScale = -3;"
                       " Tavrix.misc.browserScale = 'x'; Tavrix.misc.browserScale"),
            "1");
  EXPECT_TRUE(g_options.empty());
  EXPECT_EQ(run(pageA, "Tavrix.misc.browserScale = 2; Tavrix.System.browserScale"), "2");
  EXPECT_EQ(g_options["browserScale"], "2");

  EXPECT_EQ(run(pageA, "Tavrix.misc.platformTest(1, 1)"), "77");
  EXPECT_EQ(run(pageA, "[Tavrix.misc.platformTest('1', 1), Tavrix.misc.platformTest(1),"
                       " Tavrix.misc.platformTest(1, 2, 3)].join()"),
            "0,0,0");
  ASSERT_EQ(g_performance.size(), 1u);
  EXPECT_EQ(g_performance[0], std::make_pair(1, 1));
}

TEST_F(SysObjects, StartOtherAppAndOrderNetworkServiceRefuseBadInput) {
  install();
  EXPECT_EQ(run(pageA, "[Tavrix.misc.startOtherApp(''), Tavrix.misc.startOtherApp(3), Tavrix.misc.startOtherApp(),"
                       " Tavrix.System.startOtherApp('a', 'b')].join()"),
            "0,0,0,0");
  EXPECT_EQ(run(pageA, "typeof Tavrix.misc.isOrderNetworkService"), "number");
  EXPECT_EQ(run(pageA, "Tavrix.misc.isOrderNetworkService = 1"), kReadOnly);
}

// The "loader" table stood in for: slot 6 takes the server, slot 8 gives the progress.
std::string g_server;
void httpStart(const char *server) { g_server = server; }
const char *statusJson() { return "{\"download\":40}"; }

TEST_F(SysObjects, UpgradeServerAndProgressUseTheLoader) {
  recordClasses();
  SysObjects_setInstanceSources(nullptr, softwareInstance);
  g_references[{7, 32}] = "upgrade";
  install();
  // Without the loader: the write is handled, the read stays null, the progress is empty.
  EXPECT_EQ(run(pageA, "var u = software.upgrade; u.upgradeServer = 'http://a/'; String(u.upgradeServer)"), "null");
  EXPECT_EQ(run(pageA, "software.upgrade.getAllStatusProgress() === ''"), "true");
  EXPECT_EQ(run(pageA, "software.upgrade.fileSize"), "undefined");
  EXPECT_EQ(run(pageA, "software.upgrade.progress = 1"), kReadOnly);

  sdk_modBridge_initialize();
  static LoaderApi table{};
  table.HttpUpgrd_HttpStart = httpStart;
  table.AppUpgradeMgr_getStatusJson = statusJson;
  SdkModule record{};
  record.table = &table;
  ASSERT_EQ(sdk_registerModule("loader", &record), 1);
  g_server.clear();
  EXPECT_EQ(run(pageA, "software.upgrade.upgradeServer = 'http://upgrade.example/v1'; software.upgrade.upgradeServer"),
            "null");
  EXPECT_EQ(g_server, "http://upgrade.example/v1");
  EXPECT_EQ(run(pageA, "software.upgrade.getAllStatusProgress()"), "{\"download\":40}");
  // Any value is written as text, at most 2,047 bytes.
  run(pageA, "software.upgrade.upgradeServer = new Array(3000).join('s')");
  EXPECT_EQ(g_server.size(), 2047u);
}

}  // namespace
