// A box-side page with the "CA" object installed through the page registry, over the real CA
// module with the simulated CDCA kernel and a card file of the test.
#pragma once

#include <string>

#include "ca_cdca_env.h"
#include "cajsi.h"
#include "js_test_pages.h"

namespace cajsi_test {

class CaPage : public ca_test::CdcaCardEnv {
 protected:
  void SetUp() override {
    CdcaCardEnv::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CAJSI_initialize(), 1);
    page = jscore_page_context_create("ui://ca/index.htm");
    ASSERT_EQ(jscore_real_register(page, jscore_context_get_global_object(page)), 0);
  }
  void TearDown() override {
    jscore_real_unregister_all(0);
    jscore_real_release_names();
    CAJSI_exit();
    if (page) jscore_page_context_release(page);
    CdcaCardEnv::TearDown();
  }
  std::string eval(const std::string &script) { return jsEvalText(page, script); }
  JSGlobalContextRef page = nullptr;
};

}  // namespace cajsi_test
