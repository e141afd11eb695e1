// The modal question box on SDL's window-less video driver: a second thread pushes key, text
// and mouse events at the open box, as a user would type them.
#include "wbx_inputbox.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One step a user takes at the open box.
struct Step {
  // The kind picks the fields drive() reads: key for Key, text for Text, x and y for Click, focus
  // for CheckFocus.
  enum Kind { Key, Text, Click, CheckFocus } kind;
  SDL_Keycode key = 0;
  std::string text;
  int x = 0, y = 0, focus = 0;
};
// These helpers fill Step by position, so a field added or moved in the struct has to be followed
// in each of them.
Step key(SDL_Keycode k) { return Step{Step::Key, k, "", 0, 0, 0}; }
Step type(const std::string &t) { return Step{Step::Text, 0, t, 0, 0, 0}; }
Step click(int x, int y) { return Step{Step::Click, 0, "", x, y, 0}; }
Step focusIs(int f) { return Step{Step::CheckFocus, 0, "", 0, 0, f}; }

// Polls every 5 ms and gives up after 20 s. The predicate is tried before the clock is looked at,
// so a condition that already holds returns at once. It runs on the calling thread, which in these
// tests is the one pushing events.
bool waitFor(const std::function<bool()> &pred) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class InputboxTest : public ::testing::Test {
 protected:
  // The tests name winuri.ini without a path, so the working directory is moved to one that
  // belongs to this process. The video driver is read from the environment by SDL_Init and must be
  // set before it.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("inputbox-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(0, SDL_Init(SDL_INIT_VIDEO));
  }
  // The working directory is left before it is deleted. With the error_code overload a failed
  // removal does not throw out of the teardown.
  void TearDown() override {
    SDL_Quit();
    fs::current_path(fs::temp_directory_path());
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs the box while the steps are pushed at it; the focus checks are recorded.
  int drive(WbxInputbox &box, const std::vector<Step> &steps, const char *defaultText = "") {
    // Written by the user thread and read only after the join, so a plain bool is enough.
    bool focusOk = true;
    std::thread user([&] {
      // A window id other than 0 is the sign that the box is open. Events pushed earlier would
      // have no id to carry.
      if (!waitFor([] { return WbxInputbox::openWindowId() != 0; })) return;
      const Uint32 id = WbxInputbox::openWindowId();
      for (const Step &s : steps) {
        SDL_Event e{};
        switch (s.kind) {
          case Step::Key:
            e.type = SDL_KEYDOWN;
            e.key.windowID = id;
            e.key.keysym.sym = s.key;
            SDL_PushEvent(&e);
            break;
          case Step::Text:
            e.type = SDL_TEXTINPUT;
            e.text.windowID = id;
            // SDL's text field is a fixed array: a longer step would be cut here without notice,
            // so typed texts have to stay short.
            std::snprintf(e.text.text, sizeof e.text.text, "%s", s.text.c_str());
            SDL_PushEvent(&e);
            break;
          case Step::Click:
            // Only the release of the button is pushed. The click cases expect that alone to work
            // a button.
            e.type = SDL_MOUSEBUTTONUP;
            e.button.windowID = id;
            e.button.button = SDL_BUTTON_LEFT;
            e.button.x = s.x;
            e.button.y = s.y;
            SDL_PushEvent(&e);
            break;
          case Step::CheckFocus:
            // Pushed events are handled later, on the box's thread, so the focus is awaited and
            // not read once. A miss is only recorded: the remaining steps must still be pushed,
            // since one of them closes the box and lets run() return.
            if (!waitFor([&] { return WbxInputbox::openFocus() == s.focus; })) focusOk = false;
            break;
        }
      }
    });
    // The box runs on the test's own thread and blocks until a step closes it, so each step list
    // has to end with one that confirms or cancels.
    const int result = box.run("Title", "Prompt", defaultText);
    user.join();
    EXPECT_TRUE(focusOk);
    return result;
  }

  // A file that cannot be opened gives an empty string, which then fails the searches for expected
  // lines.
  static std::string file(const char *name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST_F(InputboxTest, PlainBoxConfirmsCancelsAndTabsRound) {
  struct Case {
    const char *name;
    std::vector<Step> steps;
    int result;
    const char *text;
    long number;
  };
  // Each case starts with "2" in the field. Typing appends: backspace empties it, "1" and "5x"
  // make "15x", and one more backspace leaves "15". Tab moves the focus 0, 1, 2 and back to 0,
  // where "3" makes "23"; position 2 is the cancel button, as the last case shows by confirming it
  // with Enter.
  const Case cases[] = {
      {"enter keeps the default", {key(SDLK_RETURN)}, 1, "2", 2},
      {"escape cancels", {type("7"), key(SDLK_ESCAPE)}, 0, nullptr, 0},
      {"typing and backspace", {key(SDLK_BACKSPACE), type("1"), type("5x"), key(SDLK_BACKSPACE), key(SDLK_RETURN)}, 1, "15", 15},
      {"tab three times returns to the input",
       {key(SDLK_TAB), focusIs(1), key(SDLK_TAB), focusIs(2), key(SDLK_TAB), focusIs(0), type("3"), key(SDLK_RETURN)}, 1, "23", 23},
      {"ok button", {click(400 - 60, 20)}, 1, "2", 2},
      {"cancel button", {click(400 - 60, 50)}, 0, nullptr, 0},
      {"enter on the focused cancel button", {key(SDLK_TAB), key(SDLK_TAB), key(SDLK_RETURN)}, 0, nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WbxInputbox box(nullptr, WbxInputbox::kPlain);
    box.setHeight(152);
    EXPECT_EQ(c.result, drive(box, c.steps, "2"));
    if (c.text) {
      ASSERT_NE(nullptr, box.text());
      EXPECT_STREQ(c.text, box.text());
    } else {
      // A cancelled box gives no text at all, not an empty one, even when something was typed
      // before Escape.
      EXPECT_EQ(nullptr, box.text());
    }
    EXPECT_EQ(c.number, box.number());
    // The id has to be back at 0 here: the next case's user thread waits for a non-zero id and
    // would otherwise push its events at a window that has gone.
    EXPECT_EQ(0u, WbxInputbox::openWindowId());
  }
}

TEST_F(InputboxTest, FirstAddressCreatesTheHistoryFile) {
  ASSERT_FALSE(fs::exists("winuri.ini"));
  WbxInputbox box(nullptr, WbxInputbox::kAddress);
  EXPECT_EQ(1, drive(box, {type("http://a.example/"), key(SDLK_RETURN)}));
  box.remember();
  // Created after remember() has written the file, so that it can offer the address stored there.
  WbxInputbox again(nullptr, WbxInputbox::kAddress);
  EXPECT_EQ(1, drive(again, {key(SDLK_RETURN)}));
  EXPECT_STREQ("http://a.example/", again.text()) << "the last address is offered";
  const std::string saved = file("winuri.ini");
  for (const char *line : {"winuri.last = http://a.example/", "winuri.count = 1", "winuri.url[0] = http://a.example/"})
    EXPECT_NE(std::string::npos, saved.find(line)) << saved;
}

TEST_F(InputboxTest, HistoryOrderCaseAndEmptySlots) {
  std::ofstream("winuri.ini") << "winuri.count = 4\n"
                                 "winuri.url[0] = http://one/\n"
                                 "winuri.url[1] = \n"
                                 "winuri.url[2] = http://Three/\n"
                                 "winuri.url[3] = http://four/\n"
                                 "winuri.last = HTTP://THREE/\n";
  {
    WbxInputbox box(nullptr, WbxInputbox::kAddress);
    // The stored spelling of the last address is offered, the default text replaced; Up walks
    // the list towards slot 0.
    EXPECT_EQ(1, drive(box, {key(SDLK_UP), key(SDLK_RETURN)}, "ignored"));
    EXPECT_EQ((std::vector<std::string>{"http://one/", "http://Three/", "http://four/"}), box.history());
    EXPECT_STREQ("http://one/", box.text());
    box.remember();  // already stored: nothing new, the stored spelling becomes the last one
  }
  {
    WbxInputbox box(nullptr, WbxInputbox::kAddress);
    EXPECT_EQ(1, drive(box, {key(SDLK_RETURN)}));
    EXPECT_STREQ("http://one/", box.text());
    box.remember();  // equal to the last one: nothing changes
  }
  {
    WbxInputbox box(nullptr, WbxInputbox::kAddress);
    EXPECT_EQ(1, drive(box, {key(SDLK_BACKSPACE), type("X/"), key(SDLK_RETURN)}));
    EXPECT_STREQ("http://oneX/", box.text());
    box.remember();  // a new address takes the first empty slot
  }
  {
    WbxInputbox box(nullptr, WbxInputbox::kAddress);
    // The new address sits second, in the slot that was empty, and not at the end. The list is
    // compared before the box has run, so it has to be there from construction on.
    EXPECT_EQ((std::vector<std::string>{"http://one/", "http://oneX/", "http://Three/", "http://four/"}), box.history());
    EXPECT_EQ(0, drive(box, {key(SDLK_ESCAPE)}));
    EXPECT_EQ(nullptr, box.text());
  }
  {
    WbxInputbox box(nullptr, WbxInputbox::kAddress);
    EXPECT_EQ(1, drive(box, {key(SDLK_DOWN), key(SDLK_DOWN), key(SDLK_RETURN)}));
    EXPECT_STREQ("http://four/", box.text());
  }
  std::ofstream("winuri.ini") << "winuri.count = 1\nwinuri.url[0] = http://Mixed/\nwinuri.last = http://x/\n";
  WbxInputbox box(nullptr, WbxInputbox::kAddress);
  // Differs from the stored address only in case: nothing added, the stored spelling is last.
  EXPECT_EQ(1, drive(box, {key(SDLK_BACKSPACE), key(SDLK_BACKSPACE), key(SDLK_BACKSPACE), key(SDLK_BACKSPACE),
                           key(SDLK_BACKSPACE), key(SDLK_BACKSPACE), type("MIXED/"), key(SDLK_RETURN)}));
  EXPECT_STREQ("http://MIXED/", box.text());
  box.remember();
  const std::string saved = file("winuri.ini");
  EXPECT_NE(std::string::npos, saved.find("winuri.last = http://Mixed/")) << saved;
  // The typed spelling may appear nowhere in the file, neither in a slot nor as the last address.
  EXPECT_EQ(std::string::npos, saved.find("MIXED")) << saved;
  EXPECT_NE(std::string::npos, saved.find("winuri.count = 1")) << saved;
}

// Sixty-four stored addresses, http://0/ to http://63/, and the given count.
std::string fullHistory(const char *count) {
  // The count is passed as text and apart from the 64 slots, so a case can claim 100 while only 64
  // are written.
  std::string ini = std::string("winuri.count = ") + count + "\n";
  for (int n = 0; n < 64; ++n) ini += "winuri.url[" + std::to_string(n) + "] = http://" + std::to_string(n) + "/\n";
  return ini;
}
// The list a box should offer for fullHistory(): the same addresses in slot order. Both loops have
// to stay in step.
std::vector<std::string> fullOffer() {
  std::vector<std::string> offered;
  for (int n = 0; n < 64; ++n) offered.push_back("http://" + std::to_string(n) + "/");
  return offered;
}

TEST_F(InputboxTest, TheCountLimitsTheSlotsOfferedAndFullSlotsGrow) {
  const struct {
    const char *name;
    std::string ini;
    std::vector<std::string> offered;
    const char *slotKey;  // where the new address is written
    // Some cases end this text with a carriage return, the line end the saved file uses. It pins
    // the whole number: "3\r" does not match a count of 30.
    const char *count;
    const char *gone;     // an address the new one pushed out, or null
  } cases[] = {
      {"slots past the count are neither offered nor searched",
       "winuri.count = 2\nwinuri.url[0] = http://a/\nwinuri.url[1] = http://b/\nwinuri.url[2] = http://stray/\n",
       {"http://a/", "http://b/"}, "winuri.url[2] = http://new/", "winuri.count = 3", nullptr},
      {"a negative count counts as 0",
       "winuri.count = -5\nwinuri.url[0] = http://a/\n", {}, "winuri.url[0] = http://new/", "winuri.count = 1", nullptr},
      {"a huge count is cut to the slots present and mended",
       "winuri.count = 2147483647\nwinuri.url[0] = http://a/\nwinuri.url[1] = http://b/\n",
       {"http://a/", "http://b/"}, "winuri.url[2] = http://new/", "winuri.count = 3\r", nullptr},
      {"a full history drops its oldest address", fullHistory("64"), fullOffer(), "winuri.url[63] = http://new/",
       "winuri.count = 64\r", "http://0/"},
      {"a count above the maximum offers the maximum", fullHistory("100"), fullOffer(),
       "winuri.url[63] = http://new/", "winuri.count = 64\r", "http://0/"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the box reads it.
    std::ofstream("winuri.ini") << c.ini;
    WbxInputbox box(nullptr, WbxInputbox::kAddress);
    // The last address offered starts in the field: erase it and type a new one.
    std::vector<Step> steps(c.offered.empty() ? 0 : c.offered.back().size(), key(SDLK_BACKSPACE));
    steps.push_back(type("http://new/"));
    steps.push_back(key(SDLK_RETURN));
    EXPECT_EQ(1, drive(box, steps));
    EXPECT_EQ(c.offered, box.history());
    EXPECT_STREQ("http://new/", box.text());
    box.remember();
    const std::string saved = file("winuri.ini");
    EXPECT_NE(std::string::npos, saved.find(c.slotKey)) << saved;
    EXPECT_NE(std::string::npos, saved.find(c.count)) << saved;
    EXPECT_EQ(std::string::npos, saved.find("stray")) << saved;
    if (c.gone) {
      EXPECT_EQ(std::string::npos, saved.find(std::string(c.gone) + "\r")) << saved;
      EXPECT_NE(std::string::npos, saved.find("winuri.url[0] = http://1/\r")) << saved;
    }
  }
}

TEST_F(InputboxTest, ForeignEventsAreHandedOverWhileOpen) {
  static std::atomic<int> handled{0};
  // The handler captures nothing and so counts in a static, which keeps its value when the test is
  // repeated in one process.
  handled = 0;
  WbxInputbox::setForeignHandler([](const SDL_Event &e) {
    if (e.type != SDL_USEREVENT) return int(WbxInputbox::kForeignDefer);
    ++handled;
    return int(WbxInputbox::kForeignHandled);
  });
  WbxInputbox box(nullptr, WbxInputbox::kPlain);
  std::thread other([] {
    if (!waitFor([] { return WbxInputbox::openWindowId() != 0; })) return;
    const Uint32 id = WbxInputbox::openWindowId();
    SDL_Event u{};
    u.type = SDL_USEREVENT;
    SDL_PushEvent(&u);
    // The result is not looked at: Escape must follow even after a time-out, or run() would not
    // return. The count checked below then shows the failure.
    waitFor([] { return handled.load() > 0; });  // answered while the box is still open
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = id;
    e.key.keysym.sym = SDLK_ESCAPE;
    SDL_PushEvent(&e);
  });
  EXPECT_EQ(0, box.run("Title", "Prompt", ""));
  other.join();
  EXPECT_EQ(1, handled.load());
  // The handler is set for the class and not for one box, so it would stay in place for later
  // tests.
  WbxInputbox::setForeignHandler(nullptr);
}

// A stop request of the program ends the open box as cancelled, even with text typed, and is
// queued again for the program's own loop; events deferred before it keep their order.
TEST_F(InputboxTest, AStopRequestEndsTheBoxAsCancelledAndIsQueuedAgain) {
  // SDL hands out the two types as consecutive numbers, stop being the lower. The range read from
  // the queue below relies on this.
  const Uint32 stop = SDL_RegisterEvents(2), other = stop + 1;
  static Uint32 stopType;
  stopType = stop;
  WbxInputbox::setForeignHandler([](const SDL_Event &e) {
    return int(e.type == stopType ? WbxInputbox::kForeignStop : WbxInputbox::kForeignDefer);
  });
  WbxInputbox box(nullptr, WbxInputbox::kPlain);
  std::thread other_([&] {
    if (!waitFor([] { return WbxInputbox::openWindowId() != 0; })) return;
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = WbxInputbox::openWindowId();
    std::snprintf(e.text.text, sizeof e.text.text, "typed");
    SDL_PushEvent(&e);
    SDL_Event u{};
    u.type = other;
    SDL_PushEvent(&u);
    u.type = stop;
    SDL_PushEvent(&u);
  });
  // Neither the default "2" nor the typed text makes this a confirmed box: the stop request wins.
  EXPECT_EQ(0, box.run("Title", "Prompt", "2"));
  other_.join();
  EXPECT_EQ(nullptr, box.text());
  std::vector<Uint32> requeued;
  SDL_Event e;
  while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, stop, other) == 1) requeued.push_back(e.type);
  // The deferred event comes out first although its type number is the higher one, so this is the
  // order of the queue and not of the types.
  EXPECT_EQ((std::vector<Uint32>{other, stop}), requeued);
  WbxInputbox::setForeignHandler(nullptr);
}

}  // namespace
