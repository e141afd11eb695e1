// The box's script dialogs in the running box: what their dialog pages show of a message (a
// NUL inside it, a message longer than the panel), and a prompt whose dialog page is missing.
#include <signal.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace std::chrono_literals;

namespace box_run {

// The box on a private X server with a trusted home page that opens the script dialogs on
// digit keys: 3 a prompt, 4 logs AFTER (the page goes on). `extra` adds configuration lines.
class BoxDialog : public BoxRun {
 protected:
  // False (with a skip or a failure recorded) when the box is not up with the page focused.
  bool start(const std::string &extra) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) {
      skipped_ = true;
      return false;
    }
    if (server_.name().empty()) {
      ADD_FAILURE() << "Xvfb did not start";
      return false;
    }
    std::ofstream(dir_ / "main.htm")
        << "<html><body>main<script>"
           "document.addEventListener('keydown', function (e) {"
           " if (e.keyCode === 51) Tavrix.debug('PROMPT ' + prompt('name?', 'abc'));"
           " if (e.keyCode === 52) Tavrix.debug('AFTER');"
           "});" << debugOnceLoaded("READY") << "</script></body></html>";
    bool noEngine = false;
    const std::string tv = launchFocused(x(),
                                         "homepage = file://" + (dir_ / "main.htm").string() +
                                             "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n" + extra,
                                         "READY)", &noEngine);
    skipped_ = noEngine;
    return !tv.empty();
  }
  bool key(const char *name) { return runOn(x(), {"xdotool", "key", name}); }
  std::string x() { return server_.name(); }

  XvfbServer server_;
  bool skipped_ = false;  // xdotool or the engine missing
};

// A prompt whose dialog page cannot load (its file is missing) answers as cancelled, null, at
// once; the page goes on, and SIGTERM ends the box in order afterwards as before.
TEST_F(BoxDialog, APromptWhoseDialogPageIsMissingAnswersCancelledAndSigtermStillEndsTheBox) {
  if (!start("webprompt = file://" + (dir_ / "missing" / "prompt.htm").string() + "\ndebug-webclient-level = 4\n")) {
    if (skipped_) GTEST_SKIP() << "xdotool or the engine is missing";
    FAIL() << log();
  }
  ASSERT_TRUE(key("3"));
  ASSERT_TRUE(waitForLog("Tavrix.debug(PROMPT null)", 120s)) << log();
  ASSERT_TRUE(key("4"));
  ASSERT_TRUE(waitForLog("Tavrix.debug(AFTER)", 60s)) << log();
  EXPECT_NE(log().find("did not load"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_NE(log().find("[CONTROL]ControlMain_stop finished."), std::string::npos) << log();
}

// SIGTERM while a script dialog runs (no answer yet) ends the dialog and the box in order: the
// dialog's nested loop ends when the middleware's loop is told to quit.
TEST_F(BoxDialog, SigtermWhileAScriptDialogIsOpenEndsTheBoxInOrder) {
  if (!start("debug-browserapp-level = 7\n")) {
    if (skipped_) GTEST_SKIP() << "xdotool or the engine is missing";
    FAIL() << log();
  }
  ASSERT_TRUE(key("3"));
  // The dialog's modal run has begun once its nested loop logs its first round.
  ASSERT_TRUE(waitForLog("[WebChromeClient] webPrompt runs modally", 60s)) << log();
  ASSERT_TRUE(waitForLog("[window] event_cbk", 60s, log().find("[WebChromeClient] webPrompt runs modally"))) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_NE(log().find("[CONTROL]ControlMain_stop finished."), std::string::npos) << log();
}

}  // namespace box_run
