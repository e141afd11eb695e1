// The plug-in's browser side for the tests: a loop thread the NPAPI entries run on (where the
// plug-in posts its carousel callbacks), the plug-in table, and instances made, posted to and
// destroyed on that loop.
#pragma once

#include "../../../wrapperos/eventmanager/tests/em_test_util.h"
#include "appdownload_internal.h"
#include "mc_event.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace appdltest {

class PluginHost {
 protected:
  // The loop thread and its handler of onLoop's work; the event manager is up. Use with
  // ASSERT_NO_FATAL_FAILURE.
  void startLoop() {
    loop_ = std::make_unique<emtest::LoopThread>();
    const McEventHandler run = {0, &PluginHost::runProc};
    runHandler_ = McEventLoop_addHandlerToLoop(&run, loop_->id, __FILE__, __LINE__);
    ASSERT_NE(runHandler_, 0);
  }
  // Every instance the browser still holds destroyed, then `last` (the plug-in's finalize), on
  // the loop; the loop ended.
  void stopLoop(const std::function<void()> &last) {
    if (!loop_) return;
    onLoop([&] {
      for (auto &npp : instances_)
        if (npp->pluginData) table_.destroy(npp.get(), nullptr);
      last();
    });
    loop_.reset();
  }
  void onLoop(const std::function<void()> &fn) {
    int result = 0;
    ASSERT_NE(McEvent_send(loop_->id, runHandler_, 7, reinterpret_cast<uintptr_t>(&fn), 0, &result), 0);
  }
  // A new instance with the object's parameters; its element handle is its own address.
  NpInstance *create(const std::vector<std::pair<const char *, const char *>> &params = {}) {
    instances_.push_back(std::make_unique<NpInstance>());
    NpInstance *npp = instances_.back().get();
    std::vector<const char *> names, values;
    for (const auto &[n, v] : params) {
      names.push_back(n);
      values.push_back(v);
    }
    onLoop([&] {
      EXPECT_EQ(table_.newInstance("application/x-tavrix-app-download-plugin", npp, NP_MODE_EMBED,
                                   static_cast<int16_t>(names.size()), names.data(), values.data(), nullptr),
                0);
      EXPECT_EQ(table_.setValue(npp, NPPV_ELEMENT_HANDLE, npp), 0);
    });
    return npp;
  }
  int post(NpInstance *npp, const char *text) {
    int rc = -99;
    onLoop([&] { rc = DownloadBridge_doJsPostData(static_cast<AppDownloadInstance *>(npp->pluginData), text); });
    return rc;
  }
  void destroy(NpInstance *npp) {
    onLoop([&] { EXPECT_EQ(table_.destroy(npp, nullptr), 0); });
  }

  NpBrowserFunctions browser_{};
  NpPluginFunctions table_{};
  std::vector<std::unique_ptr<NpInstance>> instances_;
  std::unique_ptr<emtest::LoopThread> loop_;
  int runHandler_ = 0;

 private:
  static int runProc(uintptr_t, int code, uintptr_t p1, uintptr_t) {
    if (code == 7 && p1) (*reinterpret_cast<const std::function<void()> *>(p1))();
    return 0;
  }
};

}  // namespace appdltest
