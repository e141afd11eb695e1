// The box's script dialogs in the running box: what their dialog pages show of a message (a
// NUL inside it, a message longer than the panel), and a prompt whose dialog page is missing.
#include <signal.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace std::chrono_literals;

namespace box_run {

// The box on a private X server with a trusted home page that opens the script dialogs on
// digit keys: 1 an alert with a NUL inside, 2 a prompt of 30 lines, 3 a short prompt, 4 logs
// AFTER (the page goes on). `extra` adds configuration lines.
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
    // A page widget of its own web process watches the dialogs (MainFrame's process waits in
    // them): what each shows, and where its message stands.
    std::ofstream(dir_ / "watch.htm")
        << "<html><body><script>var seen = {};"
           "function look(name) { var d = Tavrix.pageWidgets.getByName(name);"
           " if (!d || d.displayStatus !== 1) { seen[name] = ''; return; }"
           " var text = d.alertMessage.slice(0, 12) + '|' + d.Dialog.shown().slice(0, 12) + '|' + d.Dialog.layout();"
           " if (seen[name] !== text) { seen[name] = text; Tavrix.debug('SHOWN ' + name + ' ' + text.replace(/\\n/g, '/')); } }"
           "setInterval(function () { try { look('webAlert'); look('webPrompt'); }"
           " catch (e) { Tavrix.debug('WATCH ' + e.name + ':' + e.message); } }, 100);"
           "Tavrix.debug('WATCH ready');</script></body></html>";
    std::ofstream(dir_ / "main.htm")
        << "<html><body>main<script>"
           "var long = []; for (var i = 1; i <= 30; ++i) long.push('line ' + i);"
           "document.addEventListener('keydown', function (e) {"
           " if (e.keyCode === 49) { alert('a\\u0000b'); Tavrix.debug('ALERT done'); }"
           " if (e.keyCode === 50) Tavrix.debug('LONG ' + prompt(long.join('\\n'), 'x'));"
           " if (e.keyCode === 51) Tavrix.debug('PROMPT ' + prompt('name?', 'abc'));"
           " if (e.keyCode === 52) Tavrix.debug('AFTER');"
           "});"
           "Tavrix.pageWidgets.create('watch', 'watch.htm', 0);"
        << debugOnceLoaded("READY") << "</script></body></html>";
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

// Dialog texts show whole: a NUL in an alert's message is shown as the replacement character,
// with the text after it. A prompt's message longer than the panel scrolls as a box of its own:
// its first line stands at the top of the box, the page under the panel never scrolls, and
// Page Down moves the message by the box less a line while the field keeps the focus.
TEST_F(BoxDialog, DialogTextsShowWholeAndALongPromptScrollsAsABox) {
  if (!start("debug-webclient-level = 4\n")) {
    if (skipped_) GTEST_SKIP() << "xdotool or the engine is missing";
    FAIL() << log();
  }
  ASSERT_TRUE(waitForLog("Tavrix.debug(WATCH ready)", 60s)) << log();
  ASSERT_TRUE(key("1"));
  ASSERT_TRUE(waitForLog("Tavrix.debug(SHOWN webAlert a\xEF\xBF\xBD" "b|a\xEF\xBF\xBD" "b|", 120s)) << log();
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(waitForLog("Tavrix.debug(ALERT done)", 60s)) << log();

  const size_t before = log().size();
  ASSERT_TRUE(key("2"));
  ASSERT_TRUE(waitForLog("Tavrix.debug(SHOWN webPrompt line 1/line |line 1/line |", 60s, before)) << log();
  int page = -1, top = -1, scrolled = -1, room = -1;
  auto layoutAfter = [&](size_t from) {
    const std::string text = log();
    const size_t at = text.rfind("Tavrix.debug(SHOWN webPrompt ");
    if (at == std::string::npos || at < from) return false;
    const size_t bar = text.rfind('|', text.find(')', at));
    return std::sscanf(text.c_str() + bar + 1, "%d %d %d %d", &page, &top, &scrolled, &room) == 4;
  };
  ASSERT_TRUE(layoutAfter(before)) << log().substr(before);
  EXPECT_EQ(page, 0);
  EXPECT_EQ(scrolled, 0) << "the first line stands at the top of the box";
  EXPECT_GT(room, 28 * 10) << "thirty lines scroll within the box";
  EXPECT_GT(top, 0);
  EXPECT_LT(top, 60) << "the box stands at the top of the panel";
  const int firstTop = top;
  const size_t down = log().size();
  ASSERT_TRUE(key("Next"));
  ASSERT_TRUE(waitForLog("Tavrix.debug(SHOWN webPrompt ", 60s, down)) << log().substr(before);
  ASSERT_TRUE(layoutAfter(down));
  EXPECT_EQ(page, 0);
  EXPECT_EQ(top, firstTop);
  EXPECT_GT(scrolled, 0);
  EXPECT_LT(scrolled, room);
  ASSERT_TRUE(key("Return"));
  EXPECT_TRUE(waitForLog("Tavrix.debug(LONG x)", 60s)) << log().substr(before);
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run
