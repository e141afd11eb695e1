// The Java application shell and the MIDP host: creation's checks, the font and location rules,
// and a test MIDlet run into a surface drawable (start, first frame, paint at the drawable's
// place, keys through the maps, end).
#include "j2meapp_test_env.h"

#include <atomic>
#include <tuple>

#include "gfx_window.h"
#include "window_manager.h"
#include <fstream>

using namespace j2metest;

namespace {

struct Owner {
  std::atomic<int> refreshes{0};
  std::vector<int> states;  // on the owner's thread
};

int ownerRefresh(void *user, int, int, int, int) {
  ++static_cast<Owner *>(user)->refreshes;
  return 0;
}
int ownerState(void *user, int state) {
  static_cast<Owner *>(user)->states.push_back(state);
  return 1;
}

class J2meAppTest : public MidletRunTest {
 protected:
  // The suite's JAR and a JAD naming `midletClass`, as files below the test folder.
  void files(const std::string &midletClass) {
    jarPath_ = file("suite.jar").string();
    jadPath_ = file("suite.jad").string();
    std::ofstream(jarPath_, std::ios::binary) << kittest::readFile(MIDP_TEST_MIDLETS_JAR);
    std::ofstream(jadPath_, std::ios::binary) << jadFor(midletClass);
  }
  void *create(std::vector<std::pair<std::string, std::string>> args) {
    names_.clear(), values_.clear();
    for (const auto &a : args) names_.push_back(a.first), values_.push_back(a.second);
    std::vector<const char *> n, v;
    for (size_t i = 0; i < names_.size(); ++i) n.push_back(names_[i].c_str()), v.push_back(values_[i].c_str());
    return MidpApp_Create(static_cast<int>(n.size()), n.data(), v.data());
  }
  static void finalize(void *impl) { (*static_cast<J2meAppIface **>(impl))->Finalize(impl); }
  std::string jarPath_, jadPath_;
  std::vector<std::string> names_, values_;
};

}  // namespace

TEST_F(J2meAppTest, CreationChecksItsArgumentsInOrderAndOneHostExistsAtATime) {
  files("CanvasMidlet");
  const std::string jar = "file://" + jarPath_, jad = "file://" + jadPath_;
  struct Case {
    std::vector<std::pair<std::string, std::string>> args;
    const char *log;
  };
  const Case cases[] = {
      {{{"width", "0"}, {"height", "10"}, {"jar", jar}, {"jad", jad}}, "create fail, reason: invalidata w/h(0/10)"},
      {{{"width", "10"}, {"height", "10"}, {"jar", jar}}, "create fail, reason: jarArgValue or jadArgValue is null"},
      {{{"width", "10"}, {"height", "10"}, {"jar", "file:///nowhere.jar"}, {"jad", jad}},
       "create fail, reason: MidpAppImpl_GetJarInfo fail"},
      {{{"width", "10"}, {"height", "10"}, {"jar", jar}, {"jad", "mem://1234"}},
       "create fail, reason: MidpAppImpl_GetJadInfo fail"},
      // An address the host did not lend is never read.
      {{{"width", "10"}, {"height", "10"}, {"jar", jar}, {"jad", "mem://4096:10"}},
       "create fail, reason: MidpAppImpl_GetJadInfo fail"},
  };
  loadConfig("debug-j2meapp-level = 7\n");  // gated logs on
  for (const Case &c : cases) {
    sdktest::Capture::clear();
    EXPECT_EQ(create(c.args), nullptr) << c.log;
    EXPECT_TRUE(logged(c.log)) << c.log << "\n" << sdktest::Capture::all();
  }
  void *first = create({{"width", "10"}, {"height", "10"}, {"jar", jar}, {"jad", jad}});
  ASSERT_NE(first, nullptr);
  sdktest::Capture::clear();
  EXPECT_EQ(create({{"width", "10"}, {"height", "10"}, {"jar", jar}, {"jad", jad}}), nullptr);
  EXPECT_FALSE(logged("[MidpApp] : arg[")) << "a second host is refused before its arguments";
  finalize(first);
  void *again = create({{"width", "10"}, {"height", "10"}, {"jar", jar}, {"jad", jad}});
  EXPECT_NE(again, nullptr) << "the mark goes with the host";
  if (again) finalize(again);

  // A lent block is read through its location, and only within its length.
  const std::string text = jadFor("CanvasMidlet");
  MidpApp_lendBlock(text.data(), static_cast<int64_t>(text.size()));
  const std::string at = std::to_string(reinterpret_cast<uintptr_t>(text.data()));
  void *lent = create({{"width", "10"}, {"height", "10"}, {"jar", jar}, {"jad", "mem://" + at + ":" + std::to_string(text.size())}});
  EXPECT_NE(lent, nullptr);
  if (lent) finalize(lent);
  EXPECT_EQ(create({{"width", "10"}, {"height", "10"}, {"jar", jar}, {"jad", "mem://" + at + ":" + std::to_string(text.size() + 1)}}),
            nullptr);
  MidpApp_takeBackBlock(text.data());
}

TEST(MidpAppRules, FontPixelsLocationsAndDefaultKeys) {
  struct Font {
    const char *text;
    MidpFontPixel want;
  };
  const Font fonts[] = {
      {"(10,14,20)", {1, 20, 14, 10, 14}},   {"(10,14,20,12)", {1, 20, 14, 10, 12}},
      {"(10,14,200)", {1, 22, 16, 12, 16}},  {"(10,8,20)", {1, 22, 16, 12, 16}},
      {"(x", {1, 22, 16, 12, 16}},           {"(10,14,20", {1, 22, 16, 12, 16}},
      {"(1,2,3,4,5)", {1, 22, 16, 12, 16}},  {"(1234567890,1,1)", {1, 22, 16, 12, 16}},
      {nullptr, {1, 22, 16, 12, 16}},
  };
  for (const Font &f : fonts) {
    MidpFontPixel p{};
    MidpAppImpl_ParseFontPixel(f.text, &p);
    EXPECT_EQ(std::tie(p.first, p.large, p.medium, p.small, p.defaultSize),
              std::tie(f.want.first, f.want.large, f.want.medium, f.want.small, f.want.defaultSize))
        << (f.text ? f.text : "(none)");
  }
  uint64_t address = 0, length = 0;
  EXPECT_EQ(MidpAppImpl_ParseMemLocation("mem://140737488355328:12", &address, &length), 1);
  EXPECT_EQ(address, 140737488355328u) << "a 64-bit address is read whole";
  EXPECT_EQ(length, 12u);
  for (const char *bad : {"mem://12", "mem://:3", "mem://1:", "mem://1x:3", "mem://1:-3", "file:///x", "mem://99999999999999999999999:1"})
    EXPECT_EQ(MidpAppImpl_ParseMemLocation(bad, &address, &length), 0) << bad;
  const std::pair<int, int> keys[] = {{0x0D, -5}, {0x25, -3}, {0x26, -1}, {0x27, -4}, {0x28, -2},
                                      {0x30, 48}, {0x39, 57}, {0x60, 48}, {0x64, 52}, {0x41, 0}, {27, 0}};
  for (const auto &[host, midp] : keys) EXPECT_EQ(MidpAppImpl_DefaultKeyCode(host), midp) << host;
}

TEST_F(J2meAppTest, AMidletWithoutSizeGetsNoHostAndOneWithoutDrawableDoesNotStart) {
  files("CanvasMidlet");
  const char *names[] = {"jar", "jad"};
  const std::string jar = "file://" + jarPath_, jad = "file://" + jadPath_;
  const char *values[] = {jar.c_str(), jad.c_str()};
  J2meApp *app = J2meApp_Create(J2ME_TYPE_MIDLET, 2, names, values);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->impl, nullptr);
  EXPECT_EQ(J2meApp_Start(app), 1) << "nothing to run is a successful start";
  EXPECT_EQ(J2meApp_Delete(app), 0);

  void *impl = create({{"width", "40"}, {"height", "30"}, {"jar", jar}, {"jad", jad}});
  ASSERT_NE(impl, nullptr);
  EXPECT_EQ((*static_cast<J2meAppIface **>(impl))->Start(impl), 0) << "no VM surface before the drawable";
  finalize(impl);
}

// The main road of a windowless MIDlet: surface drawable at x = -10, start, the first frame
// opens keys and paints, keys through the default table, the application and project maps, and
// the end heard by the owner's listener on its own thread.
TEST_F(J2meAppTest, AWindowlessMidletPaintsIntoItsDrawableAndTakesKeysUntilDeleted) {
  boot("kvm-key-map = (113,-7)\n");
  files("CanvasMidlet");
  const std::string jar = "file://" + jarPath_, jad = "file://" + jadPath_;
  const char *names[] = {"width", "height", "jar", "jad", "-Xkeymap"};
  const char *values[] = {"200", "150", jar.c_str(), jad.c_str(), "(49,-6)(50,0)"};
  J2meApp *app = J2meApp_Create(J2ME_TYPE_MIDLET, 5, names, values);
  ASSERT_NE(app, nullptr);
  ASSERT_NE(app->impl, nullptr);
  EXPECT_EQ(app->mode, 2);
  McSurface *target = McSurface_create(nullptr, 0, 320, 240);
  ASSERT_NE(target, nullptr);
  const McFillParam white{0, 0, 320, 240, 0xFFFFFFFF, 0, nullptr};
  McSurface_fill(target, &white);
  const J2meAppDrawable drawable{2, reinterpret_cast<intptr_t>(target), -10, 5, 200, 150, 0, 5, 190, 150};
  Owner owner;
  EXPECT_EQ(J2meApp_SetDrawable(app, &drawable), 0);
  J2meApp_SetStateListener(app, ownerState, &owner);
  J2meApp_SetRefreshHandle(app, ownerRefresh, &owner);
  EXPECT_EQ(J2meApp_HandleEvent(app, J2ME_EVENT_KEY_PRESSED, 0x27, 0), 1) << "no keys before the first frame";
  ASSERT_EQ(J2meApp_Start(app), 1);
  ASSERT_TRUE(serveUntil([&] { return owner.refreshes > 0 && reported("painted 200 130"); })) << sdktest::Capture::all();
  ASSERT_TRUE(serveUntil([&] { return !owner.states.empty(); }));
  EXPECT_EQ(owner.states[0], J2ME_STATE_RUNNING);

  EXPECT_EQ(J2meApp_HandleEvent(app, J2ME_EVENT_PAINT, 0, 0), 0);
  // The square at (10,10)-(30,30) of the MIDlet's screen, drawn from source x 10 at x 0.
  EXPECT_EQ(pixel(target, 0, 15), 0xFF0000u);
  EXPECT_EQ(pixel(target, 19, 34), 0xFF0000u);
  EXPECT_NE(pixel(target, 20, 34), 0xFF0000u);
  EXPECT_NE(pixel(target, 5, 14), 0xFF0000u) << "the drawable's y offset";

  struct Key {
    int host;
    int result;
    const char *report;
  };
  const Key keys[] = {
      {0x27, 0, "pressed -4 5"}, {0x64, 0, "pressed 52 "}, {113, 0, nullptr},
      {49, 0, nullptr},          {50, 1, nullptr},          {0x41, 1, nullptr},
  };
  for (const Key &k : keys) {
    EXPECT_EQ(J2meApp_HandleEvent(app, J2ME_EVENT_KEY_PRESSED, k.host, 0), k.result) << k.host;
    if (k.report) {
      EXPECT_TRUE(serveUntil([&] { return reportedCount(k.report) == 1; }, 10)) << k.report;
    }
    J2meApp_HandleEvent(app, J2ME_EVENT_KEY_RELEASED, k.host, 0);
  }

  EXPECT_EQ(J2meApp_Delete(app), 0);
  EXPECT_EQ(midp_state(), MIDP_STATE_FINALIZED);
  McSurface_destroy(target);
}

// The own-window mode: "windowless" = "false" makes the window "J2meApp" (style 0x1402) at the
// given place and hands its kind-1 drawable to the host; an exit key posts one finalise, a
// second posts nothing more, and Delete after the finalise has run finalises nothing twice.
TEST_F(J2meAppTest, AnOwnWindowTakesTheExitKeyOnce) {
  int loop = 0, handler = 0;
  window_manager_init(&loop, &handler, 0);
  files("CanvasMidlet");
  const std::string jar = "file://" + jarPath_, jad = "file://" + jadPath_;
  const char *names[] = {"width", "height", "x", "y", "windowless", "jar", "jad"};
  const char *values[] = {"120", "90", "30", "20", "false", jar.c_str(), jad.c_str()};
  J2meApp *app = J2meApp_Create(J2ME_TYPE_MIDLET, 7, names, values);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->mode, 1);
  ASSERT_EQ(app->drawable.kind, 1);
  auto *window = reinterpret_cast<GfxWindow *>(app->drawable.handle);
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(window->name, "J2meApp");
  EXPECT_EQ(window->style & 0x1402u, 0x1402u);
  EXPECT_EQ(std::tie(window->x, window->y, window->width, window->height), std::make_tuple(30, 20, 120, 90));

  EXPECT_EQ(J2meAppImpl_window_Proc(app, 0x1801, 0x1001, 0), 0);
  EXPECT_EQ(app->exitRequested, 1);
  EXPECT_NE(app->impl, nullptr) << "the finalise runs from the loop, after the key";
  J2meAppImpl_window_Proc(app, 0x1802, 0x1002, 0);  // answered by the host: nothing posted
  ASSERT_TRUE(serveUntil([&] { return app->impl == nullptr; }, 5));
  EXPECT_TRUE(logged("[j2me] J2meAppImpl_HandleLoopEvent finalize"));
  EXPECT_EQ(J2meAppImpl_window_Proc(app, 0x1802, 0x1001, 0), 0) << "nothing runs any more";
  EXPECT_EQ(J2meApp_Delete(app), 0);
  // The host's mark went with the one finalise: a new host can be made.
  void *again = create({{"width", "10"}, {"height", "10"}, {"jar", jar}, {"jad", jad}});
  EXPECT_NE(again, nullptr);
  if (again) finalize(again);

  // Escape that the application does not take leaves every time, not once: each posts a
  // finalise and is answered as handled, and only the first finalise finds a host to end.
  J2meApp *second = J2meApp_Create(J2ME_TYPE_MIDLET, 7, names, values);
  ASSERT_NE(second, nullptr);
  sdktest::Capture::clear();
  EXPECT_EQ(J2meAppImpl_window_Proc(second, 0x1802, 27, 0), 0);
  EXPECT_EQ(J2meAppImpl_window_Proc(second, 0x1802, 27, 0), 0);
  EXPECT_EQ(second->exitRequested, 0);
  // A mark posted behind the two finalises: once it is served, both have run.
  static bool marked = false;
  marked = false;
  const McEventHandler mark = {0, [](uintptr_t, int, uintptr_t, uintptr_t) { return marked = true, 1; }};
  const int markId = McEventLoop_addHandler(&mark, __FILE__, __LINE__);
  ASSERT_GT(markId, 0);
  ASSERT_TRUE(McEvent_post(loopId_, markId, 1, 0, 0));
  ASSERT_TRUE(serveUntil([] { return marked; }, 5));
  McEventLoop_removeHandler(markId);
  EXPECT_EQ(second->impl, nullptr);
  const std::string text = sdktest::Capture::all();
  const std::string finalised = "[j2me] J2meAppImpl_HandleLoopEvent finalize";
  EXPECT_NE(text.find(finalised), std::string::npos);
  EXPECT_EQ(text.find(finalised, text.find(finalised) + 1), std::string::npos) << text;
  EXPECT_EQ(J2meApp_Delete(second), 0);
  window_manager_exit();
}

// The host's two threads at once: keys and paints on the owner's thread while the machine's
// thread repaints the game on every key (each repaint copies into the presented surface under
// the blit lock, which the owner's paints copy out of), then the end while it runs.
class MidpAppThreads : public J2meAppTest {};

TEST_F(MidpAppThreads, KeysAndPaintsOnTheOwnersThreadRaceTheMachinesRepaints) {
  boot();
  files("GameMidlet");
  const std::string jar = "file://" + jarPath_, jad = "file://" + jadPath_;
  const char *names[] = {"width", "height", "jar", "jad"};
  const char *values[] = {"240", "320", jar.c_str(), jad.c_str()};
  J2meApp *app = J2meApp_Create(J2ME_TYPE_MIDLET, 4, names, values);
  ASSERT_NE(app, nullptr);
  McSurface *target = McSurface_create(nullptr, 0, 240, 320);
  ASSERT_NE(target, nullptr);
  const J2meAppDrawable drawable{2, reinterpret_cast<intptr_t>(target), 0, 0, 240, 320, 0, 0, 240, 320};
  Owner owner;
  J2meApp_SetDrawable(app, &drawable);
  J2meApp_SetStateListener(app, ownerState, &owner);
  J2meApp_SetRefreshHandle(app, ownerRefresh, &owner);
  ASSERT_EQ(J2meApp_Start(app), 1);
  ASSERT_TRUE(serveUntil([&] { return owner.refreshes > 0; })) << sdktest::Capture::all();
  // Right and left in turn: the square steps 10 pixels and back.
  for (int i = 0; i < 20; ++i) {
    const int key = i % 2 ? 0x25 : 0x27;
    const int before = owner.refreshes;
    EXPECT_EQ(J2meApp_HandleEvent(app, J2ME_EVENT_KEY_PRESSED, key, 0), 0);
    J2meApp_HandleEvent(app, J2ME_EVENT_KEY_RELEASED, key, 0);
    EXPECT_TRUE(serveUntil([&] {
      J2meApp_HandleEvent(app, J2ME_EVENT_PAINT, 0, 0);
      return owner.refreshes > before;
    }, 10)) << "key " << i;
  }
  const auto keysSeen = [] {
    const std::string text = sdktest::Capture::all();
    int n = 0;
    for (size_t at = text.find("[java] game key "); at != std::string::npos; at = text.find("[java] game key ", at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(serveUntil([&] { return keysSeen() >= 20; }, 10)) << sdktest::Capture::all();
  J2meApp_HandleEvent(app, J2ME_EVENT_PAINT, 0, 0);
  J2meApp_HandleEvent(app, J2ME_EVENT_PAINT, 0, 0);
  EXPECT_EQ(pixel(target, 25, 45), 0xFFFF00u) << "the square is back at x 20";
  EXPECT_EQ(pixel(target, 45, 45), 0x0040C0u);
  EXPECT_EQ(J2meApp_Delete(app), 0);
  EXPECT_EQ(midp_state(), MIDP_STATE_FINALIZED);
  McSurface_destroy(target);
}
