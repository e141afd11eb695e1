// The browser side of page sound effects against a recording "soundeffect" module: the sound
// file paths, play and stop through the module's table and register, the focus sound hook's
// choices, the browser's four-entry table and the keyword ids.
#include "sound_effects_recorder.h"

#include <gtest/gtest.h>

using namespace soundtest;
using webview::composeSoundFilePath;
using webview::SoundDescription;

namespace {

// Each test starts with an empty log and register, handles from 1, the default path "/def" and the
// switch on.
class SoundEffects : public ::testing::Test {
 protected:
  void SetUp() override { recorder().install(); }
  void TearDown() override { recorder().uninstall(); }
};

TEST_F(SoundEffects, SoundPathsJoinTheBaseOnceAndStayUnderIt) {
  // An empty `want` means the path was refused. In "x/../../a.wav" the first ".." only returns to
  // the base and the second climbs above it, while "x/../a.wav" never gets higher than the base.
  struct Case {
    const char *base, *defaultPath, *src, *want;
  } cases[] = {
      {"/snd", "", "a.wav", "/snd/a.wav"},
      {"/snd/", "", "a.wav", "/snd/a.wav"},
      {"/snd", "", "/a.wav", "/snd/a.wav"},
      {"/snd/", "", "/a.wav", "/snd/a.wav"},
      {"/snd", "", "x/./y//a.wav", "/snd/x/y/a.wav"},
      {"/snd", "", "x/../a.wav", "/snd/a.wav"},
      {"/snd", "", "http://host/a.wav", "http://host/a.wav"},
      {"", "", "file:///etc/passwd", "file:///etc/passwd"},  // "://" passes unchanged
      {"/snd", "", "../etc/passwd", ""},                     // leaves the base: refused
      {"/snd", "", "x/../../a.wav", ""},
      {"/snd", "", "/../a.wav", ""},
      {"", "/def/", "a.wav", "/def/a.wav"},  // the module's default path stands in
      {"/page", "/def", "a.wav", "/page/a.wav"},
      {"", "", "a.wav", ""},  // no base at all
  };
  for (const Case &c : cases) {
    // The path is set anew for each row; an empty one makes the module's slot answer that it has
    // none.
    recorder().defaultPath = c.defaultPath;
    EXPECT_EQ(composeSoundFilePath(c.src, c.base), c.want) << c.base << " + " << c.src;
  }
}

TEST_F(SoundEffects, PlayOpensRegistersAndStopFindsTheHandle) {
  Recorder &r = recorder();
  // The element value is part of the register's key, so start and stop must be given the same one.
  const uintptr_t el = webview::soundElement(7, 3);
  // The description holds action, source, volume, play control and times, so volume 80 played
  // twice on the first handle is logged as "play 1 80 2".
  EXPECT_EQ(webview::playSoundDescription({WEBKIT_SOUND_ONFOCUS, "a.wav", 80, WEBKIT_SOUND_DEFAULT, 2}, el, 13, "/snd"), 1);
  ASSERT_EQ(r.calls, (Calls{"open /snd/a.wav", "play 1 80 2", "register 683 13 1"}));
  EXPECT_EQ(r.registered(el, WEBKIT_SOUND_ONFOCUS, 13), 1);
  // Only the log is cleared. Handle 1 stays registered and the next open gets 2.
  r.calls.clear();
  // No play control given starts it too.
  EXPECT_EQ(webview::playSoundDescription({WEBKIT_SOUND_ONBLUR, "b.wav", 5, 0, 1}, el, 0, "/snd"), 1);
  EXPECT_EQ(r.calls, (Calls{"open /snd/b.wav", "play 2 5 1", "register 670 0 2"}));
  r.calls.clear();
  // Stopping opens no file: the handle is looked up by element, action 683 and key 13. It finds 1,
  // although handle 2 was started later under another action and key.
  EXPECT_EQ(webview::playSoundDescription({WEBKIT_SOUND_ONFOCUS, "a.wav", 80, WEBKIT_SOUND_STOP, 1}, el, 13, "/snd"), 1);
  EXPECT_EQ(r.calls, (Calls{"find 683 13", "stop 1", "unregister 1"}));
  EXPECT_EQ(r.registered(el, WEBKIT_SOUND_ONFOCUS, 13), -1);
}

TEST_F(SoundEffects, SilentUnopenableAndUnregisteredSoundsDoNothing) {
  Recorder &r = recorder();
  const uintptr_t el = webview::soundElement(7, 4);
  // `want` shows how far each sound gets. A silent volume, a foreign play control or a refused
  // path ends before the open, a failed open ends before play and register, and a stop with no
  // registered handle ends after the find.
  struct Case {
    const char *what;
    SoundDescription d;
    bool openFails;
    Calls want;
  } cases[] = {
      {"volume 0", {WEBKIT_SOUND_ONFOCUS, "a.wav", 0, WEBKIT_SOUND_DEFAULT, 1}, false, {}},
      {"volume below 0", {WEBKIT_SOUND_ONFOCUS, "a.wav", -3, WEBKIT_SOUND_DEFAULT, 1}, false, {}},
      {"another play control", {WEBKIT_SOUND_ONFOCUS, "a.wav", 50, WEBKIT_SOUND_ONBLUR, 1}, false, {}},
      {"escaping source", {WEBKIT_SOUND_ONFOCUS, "../a.wav", 50, WEBKIT_SOUND_DEFAULT, 1}, false, {}},
      {"no handle", {WEBKIT_SOUND_ONFOCUS, "a.wav", 50, WEBKIT_SOUND_DEFAULT, 1}, true, {"open /snd/a.wav"}},
      {"stop without handle", {WEBKIT_SOUND_ONFOCUS, "a.wav", 50, WEBKIT_SOUND_STOP, 1}, false, {"find 683 0"}},
  };
  for (const Case &c : cases) {
    // The fixture is set up once for the whole table, so the log and `openFails` have to be set
    // again for each row.
    r.calls.clear();
    r.openFails = c.openFails;
    EXPECT_EQ(webview::playSoundDescription(c.d, el, 0, "/snd"), 0) << c.what;
    EXPECT_EQ(r.calls, c.want) << c.what;
  }
}

// The page's answer to a key: ids and descriptions.
struct Page {
  // Zeroed, so a new page has no sounds, no flags and no form until a test adds them.
  JsBridgeSounds s{};
  // Id 0 stands for no element, as the row without focus uses it. The base path "/snd" set here is
  // the start of every path these pages' own sounds open.
  Page(uint32_t focused, uint32_t previous = 0) {
    s.answered = 1;
    s.frame = 9;
    s.document = 1;
    s.focused = focused;
    s.previous = previous;
    std::snprintf(s.basePath, sizeof s.basePath, "/snd");
  }
  // Returns the page so that calls can be chained. The defaults describe a sound that starts; a
  // volume of 0 would keep it silent.
  Page &add(int who, int action, const char *src, int volume = 50, int control = WEBKIT_SOUND_DEFAULT) {
    JsBridgeSound &d = s.items[s.count++];
    d = JsBridgeSound{};
    d.who = who;
    d.action = action;
    d.volume = volume;
    d.playControl = control;
    d.times = 1;
    std::snprintf(d.src, sizeof d.src, "%s", src);
    return *this;
  }
};

TEST_F(SoundEffects, TheFocusHookPlaysWhatTheTableChooses) {
  // The message decides which actions are considered: key down tries several, key up only onkeyup,
  // and a system event only the document's oneventtrigger.
  constexpr int kUp = 0x1801, kDown = 0x1802, kSystem = 0x8006;
  struct Case {
    const char *what;
    int message, key;
    Page page;
    Calls opened;
  };
  // Sets both the form id and the submit flag. The "Enter elsewhere" row has the same onsubmit
  // sound but neither of these, and stays silent.
  auto withForm = [](Page p) {
    p.s.form = 6;
    p.s.flags |= JSBRIDGE_SOUNDS_SUBMIT;
    return p;
  };
  // The second row shows the order of choice: the focused element's onclick is taken before the
  // document's onkeydown, so doc-down.wav is not opened. The element has no onkeypress, so that
  // one falls to the document and a second sound opens.
  Case cases[] = {
      {"key down: the focused element's onfocus", kDown, 65,
       Page(2).add(JSBRIDGE_SOUND_FOCUSED, WEBKIT_SOUND_ONFOCUS, "focus.wav"), {"open /snd/focus.wav"}},
      {"key down: onkeydown, else onclick, then onkeypress", kDown, 65,
       Page(2).add(JSBRIDGE_SOUND_FOCUSED, WEBKIT_SOUND_ONCLICK, "click.wav")
           .add(JSBRIDGE_SOUND_DOCUMENT, WEBKIT_SOUND_ONKEYDOWN, "doc-down.wav")
           .add(JSBRIDGE_SOUND_DOCUMENT, WEBKIT_SOUND_ONKEYPRESS, "doc-press.wav"),
       {"open /snd/click.wav", "open /snd/doc-press.wav"}},
      {"key down without focus: the document's", kDown, 65,
       Page(0).add(JSBRIDGE_SOUND_DOCUMENT, WEBKIT_SOUND_ONCLICK, "doc-click.wav"), {"open /snd/doc-click.wav"}},
      {"an arrow away from a button plays its onblur", kDown, 40,
       Page(3, 2).add(JSBRIDGE_SOUND_PREVIOUS, WEBKIT_SOUND_ONBLUR, "blur.wav"), {"open /snd/blur.wav"}},
      {"no onblur when the focus stayed", kDown, 40, Page(2, 2).add(JSBRIDGE_SOUND_PREVIOUS, WEBKIT_SOUND_ONBLUR, "blur.wav"),
       {}},
      {"Enter on a submit control: the form's onsubmit", kDown, 13,
       withForm(Page(2).add(JSBRIDGE_SOUND_FORM, WEBKIT_SOUND_ONSUBMIT, "submit.wav")), {"open /snd/submit.wav"}},
      {"Enter elsewhere: no onsubmit", kDown, 13, Page(2).add(JSBRIDGE_SOUND_FORM, WEBKIT_SOUND_ONSUBMIT, "submit.wav"),
       {}},
      {"key up: onkeyup only", kUp, 65,
       Page(2).add(JSBRIDGE_SOUND_FOCUSED, WEBKIT_SOUND_ONKEYUP, "up.wav")
           .add(JSBRIDGE_SOUND_FOCUSED, WEBKIT_SOUND_ONFOCUS, "focus.wav"),
       {"open /snd/up.wav"}},
      {"a system event: the document's oneventtrigger", kSystem, 5300,
       Page(2).add(JSBRIDGE_SOUND_DOCUMENT, WEBKIT_SOUND_ONEVENTTRIGGER, "event.wav")
           .add(JSBRIDGE_SOUND_FOCUSED, WEBKIT_SOUND_ONFOCUS, "focus.wav"),
       {"open /snd/event.wav"}},
      {"a page that gave nothing", kDown, 65, Page(2), {}},
  };
  for (Case &c : cases) {
    // Without this, the sounds opened for earlier rows would be counted again. The configuration
    // stays empty, so a missing description opens nothing here.
    recorder().calls.clear();
    webview::soundFocusHook(c.message, c.key, c.page.s);
    EXPECT_EQ(recorder().opened(), c.opened) << c.what;
  }
}

TEST_F(SoundEffects, IrkeypressPagesTakeTheFirstOfFourActions) {
  Page page(2);
  // Without this flag a key down can play both an onclick and an onkeypress sound, as the table
  // above shows; with it only one of the two opens.
  page.s.flags |= JSBRIDGE_SOUNDS_IRKEYPRESS;
  page.add(JSBRIDGE_SOUND_FOCUSED, WEBKIT_SOUND_ONKEYPRESS, "press.wav")
      .add(JSBRIDGE_SOUND_FOCUSED, WEBKIT_SOUND_ONCLICK, "click.wav");
  webview::soundFocusHook(0x1802, 65, page.s);
  EXPECT_EQ(recorder().opened(), (Calls{"open /snd/press.wav"}));
}

TEST_F(SoundEffects, MissingDescriptionsComeFromTheModulesConfiguration) {
  Recorder &r = recorder();
  // The configuration's own play controls "default" and "play" start the sound.
  r.config[{WEBKIT_SOUND_ONKEYDOWN, 40}] = {"cfg-down.wav", 30, WEBKIT_SOUND_CONFIG_DEFAULT, 1};
  // Stored under key -1, the key used when asking for the element's sound; the onkeydown entry
  // above is stored under the key code 40.
  r.config[{WEBKIT_SOUND_ONFOCUS, -1}] = {"cfg-focus.wav", 30, WEBKIT_SOUND_CONFIG_PLAY, 1};
  // The page gives no sounds, so each choice goes to the configuration. Onkeydown is asked with
  // -1, finds nothing, and is then asked with 40, which gives cfg-down.wav; onfocus is answered at
  // -1 with cfg-focus.wav.
  webview::soundFocusHook(0x1802, 40, Page(2).s);
  EXPECT_EQ(r.opened(), (Calls{"open /snd/cfg-down.wav", "open /snd/cfg-focus.wav"}));
  // The element is asked with key -1, the document with the key.
  EXPECT_NE(std::find(r.configAsked.begin(), r.configAsked.end(), std::make_pair(WEBKIT_SOUND_ONKEYDOWN, -1)),
            r.configAsked.end());
  EXPECT_NE(std::find(r.configAsked.begin(), r.configAsked.end(), std::make_pair(WEBKIT_SOUND_ONKEYDOWN, 40)),
            r.configAsked.end());
}

TEST_F(SoundEffects, WithTheSwitchOffNothingIsLookedUp) {
  const WebkitSoundEffectOps *ops = webkit_soundeffect_get_ops();
  // The answer is -1 although the switch does turn, the same as for the unknown code 7 in the next
  // test, so only soundEffectsEnabled() tells the state.
  EXPECT_EQ(ops->control(ops->userData, 3, 0), -1);
  // Compared as a difference, so the result does not depend on lookups made by earlier tests.
  const unsigned before = webview::soundLookupCount();
  webview::soundFocusHook(0x1802, 13, Page(2).add(JSBRIDGE_SOUND_FOCUSED, WEBKIT_SOUND_ONFOCUS, "focus.wav").s);
  WebkitSoundEffectRecord record{1, 0, 0, 0, webview::soundElement(9, 2), WEBKIT_SOUND_ONCHANGE};
  // The notification is still accepted with 1 while the switch is off; it just leads to no lookup.
  EXPECT_EQ(ops->notify(ops->userData, 9, reinterpret_cast<uintptr_t>(&record)), 1);
  EXPECT_EQ(webview::soundLookupCount(), before);
  EXPECT_TRUE(recorder().calls.empty());
  EXPECT_TRUE(recorder().configAsked.empty());
  EXPECT_FALSE(webview::soundEffectsEnabled());
  // Turned on again to show that the switch works both ways; TearDown turns it off in any case.
  ops->control(ops->userData, 3, 1);
  EXPECT_TRUE(webview::soundEffectsEnabled());
}

TEST_F(SoundEffects, TheBrowsersTableAnswersEachEntry) {
  const WebkitSoundEffectOps *ops = webkit_soundeffect_get_ops();
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(ops->userData, nullptr);
  EXPECT_EQ(ops->query(ops->userData, 1, 0), -1);
  EXPECT_EQ(ops->control(ops->userData, 7, 1), -1);
  for (int code : {10, 11}) EXPECT_EQ(ops->notify(ops->userData, code, 0), 1) << code;
  // 8 and 12 are the neighbours of the accepted range 9 to 11, so these check both of its edges.
  for (int code : {0, 8, 12}) EXPECT_EQ(ops->notify(ops->userData, code, 0), -1) << code;
  EXPECT_EQ(ops->notify(ops->userData, 9, 0), 1) << "a null record is accepted and ignored";
  // An engine-side action goes through the module's callback and back to notify (code 9): the
  // configured sound of the action plays with key 0.
  recorder().config[{WEBKIT_SOUND_ONUNLOAD, -1}] = {"bye.wav", 40, WEBKIT_SOUND_DEFAULT, 1};
  EXPECT_EQ(webkit_soundeffect_engine_action(4, webview::soundElement(9, 5), WEBKIT_SOUND_ONUNLOAD), 1);
  // Has to stop the test on failure, since the lines below read element 0.
  ASSERT_EQ(recorder().hooked.size(), 1u);
  EXPECT_EQ(recorder().hooked[0].action, static_cast<uintptr_t>(WEBKIT_SOUND_ONUNLOAD));
  EXPECT_EQ(recorder().hooked[0].document, 4u);
  ASSERT_EQ(recorder().opened().size(), 1u);
  // Only the end of the path is compared: this test sets no page base path, and one made current
  // by an earlier focus hook call may still apply.
  EXPECT_NE(recorder().opened()[0].find("/bye.wav"), std::string::npos);
  // An unknown action in the record does nothing.
  recorder().calls.clear();
  // The last two fields are the element and the action, and 9999 is no keyword id. The record is
  // still accepted with 1, so only the empty log shows that nothing was played.
  WebkitSoundEffectRecord bad{4, 0, 0, 0, 1, 9999};
  EXPECT_EQ(ops->notify(ops->userData, 9, reinterpret_cast<uintptr_t>(&bad)), 1);
  EXPECT_TRUE(recorder().calls.empty());
}

TEST_F(SoundEffects, KeywordIdsFollowTheKeywordRules) {
  // Id 0 means no keyword. Letter case is ignored but the whole text has to match, so "onfocusx"
  // fails. The \x7f literal is split because the "f" of "focus" would otherwise be read as another
  // hex digit.
  struct Case {
    const char *text;
    int id;
  } cases[] = {
      {"onfocus", 683}, {"ONFocus", 683}, {"stop", 709}, {"onunload", 717}, {"default", 718}, {"onabort", 669},
      {"onselectstart", 708}, {"", 0}, {"onfocusx", 0}, {"-apple-onfocus", 0},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0},  // 37 characters
      {"on\x7f" "focus", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(webkit_soundeffect_keyword_id(c.text), c.id) << c.text;
  EXPECT_STREQ(webkit_soundeffect_keyword(683), "onfocus");
  // An unknown id gives an empty string and not null, so the result can be compared or printed
  // without a check.
  EXPECT_STREQ(webkit_soundeffect_keyword(1), "");
  EXPECT_EQ(webkit_soundeffect_keyword_id(nullptr), 0);
}

TEST_F(SoundEffects, TheBasePathIsHandedOutWhenItFits) {
  // The page has no sounds and nothing is configured, so the call only brings in the base path.
  webview::soundFocusHook(0x8006, 1, Page(0).s);  // the page's base path "/snd" becomes current
  // Filled with "x" first, so the comparison below proves that the buffer was written.
  char buf[16] = "x";
  EXPECT_EQ(webkit_soundeffect_base_path(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "/snd");
  // "/snd" needs five bytes with its terminator; with four the call answers 0 instead of reporting
  // a shortened path as a success.
  EXPECT_EQ(webkit_soundeffect_base_path(buf, 4), 0) << "no room for the terminator";
  EXPECT_EQ(webkit_soundeffect_base_path(nullptr, 16), 0);
}

}  // namespace
