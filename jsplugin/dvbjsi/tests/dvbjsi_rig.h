// The DVB JavaScript module's test rig: the real DVB core in this process as the SI dump tool
// runs it (configuration, shell, SI engine, "PSI" device and the tuner relay over the
// simulator's file tuner on two streams made by ffmpeg, the stand-in search), the module's
// hooks run through their fronts, and two page contexts of the one context group.
#pragma once

#include "configure.h"
#include "dvbc_shell_env.h"
#include "dvbjsi.h"
#include "dvbjsi_internal.h"
#include "dvbsi_rig.h"
#include "js_test_pages.h"
#include "module_dvb_env.h"

#include <filesystem>
#include <string>

namespace dvbjsitest {

class DvbjsiRig : public dvbtest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Configure_initialize();
    char tmpl[] = "/tmp/dvbjsi-rig-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    dvbtest::installStandInNeighbours();
    std::string error, first, second;
    ASSERT_TRUE(dvbsirig::makeChannelPair(dir_.string(), &first, &second, &error)) << error;
    ASSERT_TRUE(tuner_.start({{259, first}, {267, second}}, &error)) << error;
    pageA = jscore_page_context_create("ui://home/a.htm");
    pageB = jscore_page_context_create("ui://home/b.htm");
  }
  void TearDown() override {
    if (initialised_) DVBJSI_finalize();
    jscore_real_release_names();
    jscore_real_unregister_all(0);
    while (jscore_registry_get_count() > 0) jscore_unregister_object(jscore_registry_get_name(0));
    jscore_page_context_release(pageA);
    jscore_page_context_release(pageB);
    dvbjsi::fronts() = dvbjsi::realFronts();
    tuner_.stop();
    ShellTest::TearDown();
    dvbtest::removeStandInNeighbours();
    Configure_finalize();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The module's initialise, remembered so that the tear-down finalises it.
  int initialise() {
    initialised_ = true;
    return DVBJSI_initialize();
  }
  int finalise() {
    initialised_ = false;
    return DVBJSI_finalize();
  }
  // Installs the registered objects on both pages.
  void installOnPages() {
    jscore_real_register(pageA, jscore_context_get_global_object(pageA));
    jscore_real_register(pageB, jscore_context_get_global_object(pageB));
  }

  JSGlobalContextRef pageA = nullptr;
  JSGlobalContextRef pageB = nullptr;

 private:
  std::filesystem::path dir_;
  dvbsirig::FileTuner tuner_;
  bool initialised_ = false;
};

}  // namespace dvbjsitest
