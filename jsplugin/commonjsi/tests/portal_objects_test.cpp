// The portal placeholders and the page history "loader" in a box-side page, over a recording
// "control" table.
#include "page_script.h"
#include "portal_objects.h"
#include "sdk_module.h"

#include "control_interface.h"

#include <string>
#include <vector>

namespace {

// Holds what the page objects asked of "control", as "load <url>" or "exit", in call order.
std::vector<std::string> g_control;
int loadUrl(const char *url) {
  g_control.push_back(std::string("load ") + url);
  return 1;
}
void systemExit() { g_control.push_back("exit"); }
// Has static storage because the registered module refers to it by address after SetUp has
// returned.
ControlInterface g_table{};

class PortalObjects : public ObjectPageTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    loadConfig("debug-commonjsi-level = 7\n");
    sdk_modBridge_initialize();
    g_table = ControlInterface{};
    g_table.ControlMainframe_loadURL = loadUrl;
    g_table.middleware_system_exit = systemExit;
    SdkModule control{};
    control.table = &g_table;
    sdk_registerModule("control", &control);
    openPage("ui://portal/index.htm");
    // Whatever opening the page recorded is dropped, so a test sees just its own calls.
    g_control.clear();
  }
  void TearDown() override {
    // The page goes first, so that its objects are stopped while the module bridge still exists.
    closePage();
    sdk_modBridge_finalize();
    TempDirTest::TearDown();
  }
};

TEST_F(PortalObjects, PlaceholdersTakeAnyArgumentsLogThemAndGiveTheirFixedResults) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cdn.getCurrentIP()", "null"},
      {"cdn.getNextIP('10.0.0.1', 5, {})", "null"},
      {"cdn.daemon(undefined, null)", "null"},
      {"globalvar.set('name', 'value')", "undefined"},
      {"globalvar.get('name')", "null"},
      {"globalvar.get()", "null"},
      {"logger.log('portal \\u4e2d started', 1)", "undefined"},
      {"logger.log()", "undefined"},
      {"vod.guidToUrl('3f2a')", "null"},
  };
  // String() makes null and undefined distinct texts, which an array join would both turn into
  // nothing.
  for (const auto &[script, expected] : cases) EXPECT_EQ(run("String(" + script + ")"), expected) << script;
  EXPECT_EQ(logCount("[JSPLUGIN][PORTAL] cdn.getNextIP(10.0.0.1, 5, [object Object])"), 1u);
  EXPECT_EQ(logCount("[JSPLUGIN][PORTAL] logger.log(portal \xe4\xb8\xad started, 1)"), 1u);
  EXPECT_EQ(logCount("[JSPLUGIN][PORTAL] globalvar.set(name, value)"), 1u);
  EXPECT_EQ(run("typeof globarar"), "undefined") << "the entry's name is not the object's";
  EXPECT_TRUE(g_control.empty());
}

TEST_F(PortalObjects, LoaderHistoryGoesBackwardAndHome) {
  struct Step {
    std::string script, result;
    std::vector<std::string> control;  // what control was asked to do
  };
  // The steps share one history, so their order matters. After A and B, backward(3) reaches too
  // far and does nothing, and backHome loads A but keeps the list. With C added it is A, B, C:
  // backward(1) loads C and removes it, then backward(2) loads A and leaves the list empty.
  // Refused addresses are not added, and '1.9' counts as 1.
  const std::vector<Step> steps = {
      {"loader.backward(1)", "undefined", {}},
      {"loader.backHome()", "undefined", {}},
      {"loader.forwardFrom('A')", "undefined", {}},
      {"loader.forwardFrom('B')", "undefined", {}},
      {"loader.backward(3)", "undefined", {}},
      {"loader.backHome()", "undefined", {"load A"}},
      {"loader.forwardFrom('C')", "undefined", {}},
      {"loader.backward(1)", "undefined", {"load C"}},
      {"loader.backward(0)", "undefined", {}},
      {"loader.backward(-1)", "undefined", {}},
      {"loader.backward('x')", "undefined", {}},
      {"loader.backward(2)", "undefined", {"load A"}},
      {"loader.backward(1)", "undefined", {}},
      {"loader.backHome()", "undefined", {}},
      {"loader.forwardFrom('')", "null", {}},
      {"loader.forwardFrom()", "null", {}},
      {"loader.forwardFrom(null)", "null", {}},
      {"loader.forwardFrom('D'), loader.forwardFrom('E'), loader.backward('1.9')", "undefined", {"load E"}},
      {"loader.backHome()", "undefined", {"load D"}},
      {"loader.quit()", "undefined", {"exit"}},
  };
  for (const Step &step : steps) {
    // Cleared for each step, so the comparison covers that step's requests alone.
    g_control.clear();
    EXPECT_EQ(run("String(" + step.script + ")"), step.result) << step.script;
    EXPECT_EQ(g_control, step.control) << step.script;
  }
}

// Going back with no "control" loads nothing but still removes B from the history. Once the module
// is registered again, the next backward(1) therefore loads A and not B.
TEST_F(PortalObjects, WithoutControlTheHistoryStillKeepsItsOrder) {
  sdk_unregisterModule("control");
  EXPECT_EQ(run("loader.forwardFrom('A'); loader.forwardFrom('B'); String(loader.backward(1))"), "undefined");
  EXPECT_EQ(run("String(loader.quit())"), "undefined");
  SdkModule control{};
  control.table = &g_table;
  sdk_registerModule("control", &control);
  run("loader.backward(1)");
  EXPECT_EQ(g_control, std::vector<std::string>{"load A"});
}

}  // namespace
