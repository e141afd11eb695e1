// The application manager object's boot settings over the real settings store (started and
// stopped as control does) and the configuration's defaults (items 37 to 42).
#include "dvbjsi_internal.h"
#include "jscore_api.h"
#include "js_test_pages.h"
#include "settings_test_env.h"

#include <gtest/gtest.h>

#include <string>

namespace dvbjsitest {
namespace {

class DvbjsiAppManager : public settingstest::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(start());
    ConfigureApi *api = Configure_getApi();
    Configure_setValue(api, 37, 1);
    Configure_setValue(api, 38, reinterpret_cast<intptr_t>("http://boot.example/index.htm"));
    Configure_setValue(api, 39, 0x714000);
    Configure_setValue(api, 40, 0x6875);
    Configure_setValue(api, 41, 3);
    Configure_setValue(api, 42, 101);
    page = jscore_page_context_create("ui://home/apps.htm");
    JSClassRef handle = dvbjsi::classHandle(*dvbjsi::globalClass("appManager"));
    jsPutGlobal(page, "appManager", jscore_object_make(page, handle, nullptr));
    jsPutGlobal(page, "APPManager", jscore_object_make(page, handle, nullptr));
  }
  void TearDown() override {
    jscore_page_context_release(page);
    dvbjsi::releaseClass(*dvbjsi::globalClass("appManager"));
    SettingsTest::TearDown();
  }
  std::string eval(const std::string &script) { return jsEvalText(page, script); }
  JSGlobalContextRef page = nullptr;
};

TEST_F(DvbjsiAppManager, BootSettingsAndTheirDefaults) {
  const struct {
    const char *script;
    const char *answer;
  } rows[] = {
      {"appManager.bootTimeout + ',' + APPManager.bootTimeout", "40000,40000"},
      {"appManager.bootTimeout = 0; appManager.bootTimeout", "40000"},
      {"appManager.bootTimeout = 25000; APPManager.bootTimeout", "25000"},
      // Nothing stored: the configured switch, path and channel.
      {"appManager.bootSwitch + ',' + appManager.httpServerPath", "bootChannel,http://boot.example/index.htm"},
      {"appManager.bootChannel", "714000;6875;64-QAM;101"},
      // Any one of the four unset takes all four from the configuration.
      {"appManager.bootChannel = '0,0,0,77'; appManager.bootChannel", "714000;6875;64-QAM;101"},
      {"appManager.bootSwitch = 'HTTPWEB'; appManager.bootSwitch", "httpWeb"},
      {"appManager.bootSwitch = 'other'; appManager.bootSwitch", "bootChannel"},
      {"appManager.httpServerPath = ' http://a.example/x '; appManager.httpServerPath", "http://a.example/x"},
      {"appManager.httpServerPath = ''; appManager.httpServerPath", "http://a.example/x"},
      {"appManager.bootChannel = '698000;6875;100;300'; appManager.bootChannel", "698000;6875;64-QAM;300"},
      {"appManager.bootChannel = '698000;6875;8;300'; appManager.bootChannel", "714000;6875;64-QAM;101"},
      {"appManager.bootChannel = '706000,6875,256-QAM,5'; appManager.bootChannel", "706000;6875;256-QAM;5"},
      {"appManager.bootChannel = '706000;6875'; appManager.bootChannel", "706000;6875;256-QAM;5"},
      {"appManager.setBootChannel(714000, '6875', '16-qam', '9') + ',' + appManager.bootChannel",
       "true,714000;6875;64-QAM;9"},
      {"appManager.setBootChannel(722000, 6875, '16-QAM', 9) + ',' + appManager.bootChannel",
       "true,722000;6875;16-QAM;9"},
      {"appManager.setBootChannel(1, 2, 3) + ',' + appManager.bootChannel", "false,722000;6875;16-QAM;9"},
      {"appManager.downloadAppInfoAtBootChannel = 65535; appManager.downloadAppInfoAtBootChannel", "0"},
      {"appManager.downloadAppInfoAtBootChannel = 1; appManager.downloadAppInfoAtBootChannel", "1"},
  };
  for (const auto &row : rows) EXPECT_EQ(eval(row.script), row.answer) << row.script;
  EXPECT_EQ(getInt("setBootChannelModulation"), 1);
  EXPECT_EQ(getInt("setBootChannelFrequence"), 0x722000);
  EXPECT_EQ(getInt("bootSwitch"), 0);
  // The modulation piece's points: 100 gives 3, 8 gives 0 (which reads the defaults above).
  eval("appManager.bootChannel = '698000;6875;100;300'");
  EXPECT_EQ(getInt("setBootChannelModulation"), 3);
  eval("appManager.bootChannel = '698000;6875;8;300'");
  EXPECT_EQ(getInt("setBootChannelModulation"), 0);
  // setBootChannel's names are exact: a name in another case stores 3.
  eval("appManager.setBootChannel(714000, 6875, '16-qam', 9)");
  EXPECT_EQ(getInt("setBootChannelModulation"), 3);
}

// The settings come back after the store is stopped and started again, as at a restart.
TEST_F(DvbjsiAppManager, BootSettingsSurviveARestart) {
  eval("appManager.bootTimeout = 30000; appManager.bootSwitch = 'httpweb';"
       " appManager.httpServerPath = 'http://b.example/'; appManager.setBootChannel(730000, 6875, 5, 12)");
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_EQ(eval("[appManager.bootTimeout, appManager.bootSwitch, appManager.httpServerPath,"
                 " appManager.bootChannel].join()"),
            "30000,httpWeb,http://b.example/,730000;6875;256-QAM;12");
}

// The path is cut at 259 bytes on a character boundary and read back whole.
TEST_F(DvbjsiAppManager, TheServerPathIsCutOnACharacterBoundary) {
  EXPECT_EQ(eval("var p = 'http://x/'; while (p.length < 300) p += '\\u4e2d'; appManager.httpServerPath = p;"
                 " var back = appManager.httpServerPath; back.length + ',' + (p.indexOf(back) === 0)"),
            "92,true");
}

}  // namespace
}  // namespace dvbjsitest
