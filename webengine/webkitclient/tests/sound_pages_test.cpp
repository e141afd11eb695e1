// Page sound effects on the real engine with the real web-process extension and a recording
// "soundeffect" module: the Eventgroup object, the elements' sound-effect methods, style
// declarations, and what the box plays after keys, system events, form-control changes and a
// page's load and unload.
#include "sound_effects_recorder.h"
#include "view_harness.h"

#include "web_input.h"
#include "web_key_events.h"

using namespace viewtest;
using namespace soundtest;

namespace {

const WebBrowserInterface &table() { return *WebBrowser_interface(); }

class SoundPages : public ::testing::Test {
 protected:
  void SetUp() override {
    events().clear();
    recorder().install();
    view_ = table().createView(nullptr, "MainFrame", 0, 0, 1280, 720, 1);
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override {
    WebKey_setPassNavigationKeys(0);
    WebBrowser_destroyAllViews();
    recorder().uninstall();
  }
  bool open(const std::string &path, const std::string &html) {
    http_.set(path, {200, "text/html", html, false});
    const std::string url = http_.url(path);
    view_->loadFinished = WEB_LOAD_FINISHED_NO;
    if (table().openUrl(view_, url.c_str()) != 0) return false;
    return pumpUntil([&] {
      return view_->loadFinished == WEB_LOAD_FINISHED_DONE && !view_->loader.loading && view_->documentUrl() == url;
    });
  }
  std::string js(const std::string &script) {
    return evaluateInView(view_->web, script, 30000, [] { port().paintPass(); });
  }
  int key(int message, int code, uintptr_t p2 = 0) { return port().send(table().getWindow(view_), message, code, p2); }
  // Waits until the recorder opened `path` (the page's base path is "/snd").
  bool opened(const std::string &path) {
    return pumpUntil([&] {
      const Calls o = recorder().opened();
      return std::find(o.begin(), o.end(), "open " + path) != o.end();
    }, 20000);
  }
  bool hooked(int action) {
    return pumpUntil([&] {
      for (const WebkitSoundEffectRecord &r : recorder().hooked)
        if (r.action == static_cast<uintptr_t>(action)) return true;
      return false;
    }, 20000);
  }

  HttpServer http_;
  WebBrowserView *view_ = nullptr;
};

const char kHead[] = "<html><head><meta name='soundFileDefaultPath' content='/snd'></head><body>";

// The Eventgroup object as pages see it.
TEST_F(SoundPages, EventgroupAttributesReadAndStoreAsPagesExpect) {
  ASSERT_TRUE(open("/eg", std::string(kHead) + "<p>x</p></body></html>"));
  const struct {
    const char *script, *answer;
  } cases[] = {
      {"var g = new Eventgroup(); [g.range, g.className, g.soundeffectPlaycontrol, g.soundeffectPlaytimes,"
       " g.soundeffectSrc, g.soundeffectProcess, g.soundeffectVolumerate].join('|')",
       "|||0|||"},
      {"var g = new Eventgroup(); g.range = [1, 23]; g.range", "123"},
      {"var g = new Eventgroup(); g.range = [37, -1]; g.range", "374294967295"},
      {"var g = new Eventgroup(); g.range = [5]; g.range = '7'; g.range = {length: 1, 0: 9}; g.range", "5"},
      {"var g = new Eventgroup(); g.range = new Array(5000).fill(1); g.range.length", "4096"},
      {"var g = new Eventgroup(); g.soundeffectProcess = 'OnFocus'; g.soundeffectProcess", ""},
      {"var g = new Eventgroup(); g.soundeffectPlaycontrol = 'stop'; g.soundeffectPlaycontrol", "stop"},
      {"var g = new Eventgroup(); g.soundeffectPlaycontrol = 'nonsense'; g.soundeffectPlaycontrol", ""},
      {"var g = new Eventgroup(); g.soundeffectVolumerate = '80'; g.soundeffectVolumerate", ""},
      {"var g = new Eventgroup(); g.soundeffectPlaytimes = '3'; g.soundeffectPlaytimes", "3"},
      {"var g = new Eventgroup(); g.soundeffectPlaytimes = 'lots'; g.soundeffectPlaytimes", "0"},
      {"var g = new Eventgroup(); g.className = 'btn'; g.soundeffectSrc = 'a.wav'; g.className + g.soundeffectSrc",
       "btna.wav"},
      {"var g = new Eventgroup(); g.constructor === Eventgroup && !Object.keys(g).includes('constructor')", "true"},
      {"delete window.Eventgroup; typeof Eventgroup", "function"},
      {"var g = new Eventgroup(); delete g.range; 'range' in g", "true"},
      {"try { Eventgroup(); 'no' } catch (e) { e.name }", "TypeError"},
      {"try { Object.getOwnPropertyDescriptor(Eventgroup.prototype, 'range').get.call({}); 'no' } catch (e) { e.name }",
       "TypeError"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(js("String((0, eval)(`" + std::string(c.script) + "`))"), c.answer) << c.script;
  // A frame whose document is gone: the constructor throws the reference error.
  EXPECT_EQ(js("var f = document.createElement('iframe'); document.body.appendChild(f);"
               "var E = f.contentWindow.Eventgroup; f.remove();"
               "(function() { try { new E(); return 'made'; } catch (e) { return e.name + ': ' + e.message; } })()"),
            "ReferenceError: Eventgroup constructor associated document is unavailable");
}

// The four element methods write the element's style attribute; a non-element is refused.
TEST_F(SoundPages, ElementMethodsWriteTheStyleAttribute) {
  ASSERT_TRUE(open("/methods", std::string(kHead) + "<button id=b style='color: red'>b</button></body></html>"));
  EXPECT_EQ(js("var b = document.getElementById('b'); b.soundeffectProcess('onfocus'); b.soundeffectSrc('x', 'a.wav');"
               "b.soundeffectVolumerate('x', 80); b.soundeffectPlaycontrol('onfocus', 'default', 2);"
               "b.soundeffectSrc('x', 'b.wav'); b.getAttribute('style')"),
            "color: red; soundeffect-process: onfocus; soundeffect-volumerate: 80; soundeffect-playcontrol: default 2;"
            " soundeffect-src: \"b.wav\"");
  EXPECT_EQ(js("try { Element.prototype.soundeffectSrc.call({}, 'x', 'a'); 'no' } catch (e) { e.name }"), "TypeError");
  EXPECT_EQ(js("var b = document.getElementById('b');"
               "try { b.soundeffectProcess({toString: function() { throw new Error('conv'); }}); 'no' }"
               " catch (e) { e.message + '|' + (b.getAttribute('style').indexOf('onfocus') > 0) }"),
            "conv|true");
}

// Keys on the focused element: its own description, the focus leaving a button, a form's submit.
TEST_F(SoundPages, KeysPlayTheFocusedAndThePreviousElementsSounds) {
  ASSERT_TRUE(open("/keys", std::string(kHead) +
                                "<style>.quiet { soundeffect: onfocus 'quiet.wav' 0 }</style>"
                                "<form id=f style=\"soundeffect: onsubmit 'submit.wav' 60\" onsubmit='return false'>"
                                "<button id=b style=\"soundeffect: onfocus 'focus.wav' 80 default 2\">b</button>"
                                "<input id=s type=submit value=go>"
                                "<button id=q class=quiet>q</button></form>"
                                "<button id=blur style=\"soundeffect-process: onblur; soundeffect-src: url(blur.wav);"
                                " soundeffect-volumerate: 50%\">x</button><a id=l href='#l'>link</a>"
                                "<script>document.getElementById('blur').onkeydown = function() {"
                                " document.getElementById('l').focus(); };</script></body></html>"));
  js("document.getElementById('b').focus()");
  key(0x1802, 65);
  ASSERT_TRUE(opened("/snd/focus.wav")) << ::testing::PrintToString(recorder().calls);
  EXPECT_NE(std::find(recorder().calls.begin(), recorder().calls.end(), "play 1 80 2"), recorder().calls.end());
  // Volume 0 never plays.
  recorder().calls.clear();
  js("document.getElementById('q').focus()");
  key(0x1802, 65);
  pumpFor(300);
  EXPECT_TRUE(recorder().opened().empty()) << ::testing::PrintToString(recorder().calls);
  // An arrow from the button with an onblur sound to a link plays the button's sound.
  WebKey_setPassNavigationKeys(1);
  js("document.getElementById('blur').focus()");
  key(0x1802, 40);
  EXPECT_TRUE(opened("/snd/blur.wav")) << ::testing::PrintToString(recorder().calls);
  EXPECT_EQ(js("document.activeElement.id"), "l");
  // Enter on a submit control plays its form's onsubmit.
  js("document.getElementById('s').focus()");
  key(0x1802, 13);
  EXPECT_TRUE(opened("/snd/submit.wav")) << ::testing::PrintToString(recorder().calls);
}

// Arrows moved by the box's own focus navigation: the hook runs once, after the move, so the
// element left plays its onblur and the element reached its onfocus, whether the page sees the
// arrow (pass-navigation-keys on) or not; the focus may also leave for a child frame.
TEST_F(SoundPages, ArrowsMovedByTheBoxsNavigationPlayTheBlurOfTheElementLeft) {
  ASSERT_TRUE(open("/frame", std::string(kHead) +
                                 "<a id=in href='#in' style=\"soundeffect: onfocus 'inner.wav' 50\">in</a></body></html>"));
  const std::string frameUrl = http_.url("/frame");
  ASSERT_TRUE(open("/nav", std::string(kHead) +
                               "<style>a, button { position: absolute; width: 100px; height: 40px }</style>"
                               "<button id=b style=\"left: 100px; top: 100px; soundeffect-process: onblur;"
                               " soundeffect-src: 'blur.wav'; soundeffect-volumerate: 50\">b</button>"
                               "<a id=l href='#l' style=\"left: 400px; top: 100px;"
                               " soundeffect: onfocus 'link.wav' 50\">l</a>"
                               "<iframe id=f src='" + frameUrl + "' style='position: absolute; left: 100px; top: 300px;"
                               " width: 300px; height: 200px; border: 0'></iframe></body></html>"));
  ASSERT_TRUE(pumpUntil([&] { return js("String(!!document.getElementById('f').contentDocument.getElementById('in'))") == "true"; }));
  key(0x8020, 3);  // the window has the focus: the focus moves take the page's focus
  for (int pass : {0, 1}) {
    WebKey_setPassNavigationKeys(pass);
    js("document.getElementById('b').focus()");
    recorder().calls.clear();
    key(0x1802, 39);
    ASSERT_TRUE(opened("/snd/link.wav")) << pass << ::testing::PrintToString(recorder().calls);
    EXPECT_EQ(js("document.activeElement.id"), "l") << pass;
    EXPECT_EQ(recorder().opened(), (Calls{"open /snd/blur.wav", "open /snd/link.wav"}))
        << "pass-navigation-keys " << pass << ": once each, the element left first";
    key(0x1801, 39);
  }
  // Down from the button into the frame's link: the button's onblur from the top frame.
  WebKey_setPassNavigationKeys(0);
  js("document.getElementById('b').focus()");
  recorder().calls.clear();
  key(0x1802, 40);
  ASSERT_TRUE(opened("/snd/inner.wav")) << ::testing::PrintToString(recorder().calls);
  EXPECT_EQ(js("document.activeElement.id + '/' + document.activeElement.contentDocument.activeElement.id"), "f/in");
  EXPECT_EQ(recorder().opened(), (Calls{"open /snd/blur.wav", "open /snd/inner.wav"}));
}

// The document's event groups: by key code, with their own sound or a rule of their class.
TEST_F(SoundPages, EventgroupsGiveTheDocumentsSoundsForTheirKeys) {
  ASSERT_TRUE(open("/groups", std::string(kHead) +
                                  "<style>.tick { soundeffect-process: onkeydown; soundeffect-src: 'tick.wav';"
                                  " soundeffect-volumerate: 40 }</style><button id=b>b</button>"
                                  "<script>"
                                  "var late = new Eventgroup();"
                                  "var g = new Eventgroup(); g.range = [66, 66]; g.soundeffectProcess = 'ONKEYDOWN';"
                                  " g.soundeffectSrc = 'two.wav'; g.soundeffectVolumerate = '70';"
                                  " g.soundeffectPlaycontrol = 'default';"
                                  "late.range = [66]; late.soundeffectProcess = 'onkeydown'; late.soundeffectSrc = 'one.wav';"
                                  " late.soundeffectVolumerate = '70';"
                                  "var c = new Eventgroup(); c.range = [67]; c.className = 'tick';"
                                  "var t = new Eventgroup(); t.range = [5300]; t.soundeffectProcess = 'oneventtrigger';"
                                  " t.soundeffectSrc = 'event.wav'; t.soundeffectVolumerate = '90';"
                                  "var silent = new Eventgroup(); silent.range = [68]; silent.soundeffectProcess = 'onkeydown';"
                                  " silent.soundeffectSrc = 'silent.wav'; silent.soundeffectVolumerate = 'loud';"
                                  "</script></body></html>"));
  js("document.getElementById('b').focus()");
  // A code listed twice matches; the group assigned first comes first in the list.
  key(0x1802, 66);
  ASSERT_TRUE(opened("/snd/two.wav")) << ::testing::PrintToString(recorder().calls);
  EXPECT_TRUE(std::find(recorder().calls.begin(), recorder().calls.end(), "open /snd/one.wav") == recorder().calls.end());
  // A rule of the group's class applies when the element has no sound of its own.
  key(0x1802, 67);
  EXPECT_TRUE(opened("/snd/tick.wav")) << ::testing::PrintToString(recorder().calls);
  // A system event plays the document's oneventtrigger for its code.
  key(0x8006, 5300, 0);
  EXPECT_TRUE(opened("/snd/event.wav")) << ::testing::PrintToString(recorder().calls);
  // A volume that is no number is 0: never played.
  recorder().calls.clear();
  key(0x1802, 68);
  pumpFor(300);
  EXPECT_TRUE(recorder().opened().empty()) << ::testing::PrintToString(recorder().calls);
}

// A "stop" play control stops the handle the start registered.
TEST_F(SoundPages, AStopPlayControlStopsTheRegisteredSound) {
  ASSERT_TRUE(open("/stop", std::string(kHead) +
                                "<button id=b style=\"soundeffect: onkeydown 'loop.wav' 80 default\">b</button>"
                                "</body></html>"));
  js("document.getElementById('b').focus()");
  key(0x1802, 65);
  ASSERT_TRUE(opened("/snd/loop.wav"));
  recorder().calls.clear();
  js("document.getElementById('b').soundeffectPlaycontrol('onkeydown', 'stop', 0)");
  key(0x1802, 65);
  EXPECT_TRUE(pumpUntil([] {
    const Calls &c = recorder().calls;
    return std::find(c.begin(), c.end(), "stop 1") != c.end();
  }, 20000)) << ::testing::PrintToString(recorder().calls);
}

// With the switch off the page is not asked and nothing is looked up.
TEST_F(SoundPages, WithSoundEffectsOffNoLookupIsMade) {
  ASSERT_TRUE(open("/off", std::string(kHead) +
                               "<button id=b style=\"soundeffect: onfocus 'focus.wav' 80\">b</button></body></html>"));
  const WebkitSoundEffectOps *ops = webkit_soundeffect_get_ops();
  ops->control(ops->userData, 3, 0);
  js("document.getElementById('b').focus(); window.seen = 0;"
     "document.addEventListener('keydown', function() { seen++; })");
  recorder().calls.clear();  // what the page's load asked for
  recorder().configAsked.clear();
  const unsigned before = webview::soundLookupCount();
  key(0x1802, 65);
  EXPECT_EQ(js("String(seen)"), "1");
  EXPECT_EQ(webview::soundLookupCount(), before);
  EXPECT_TRUE(recorder().calls.empty());
  EXPECT_TRUE(recorder().configAsked.empty());
}

// Form controls notify the module: typing into a field and changing a list (671), Enter on a
// list (697); the page's load (689) and unload (717) too.
TEST_F(SoundPages, FormControlsLoadAndUnloadNotifyTheModule) {
  ASSERT_TRUE(open("/form", std::string(kHead) +
                                "<input id=i><select id=s><option>a<option>b</select></body></html>"));
  EXPECT_TRUE(hooked(WEBKIT_SOUND_ONLOAD));
  recorder().hooked.clear();
  js("document.getElementById('i').focus()");
  key(0x1802, 65);
  key(0x1803, 'a');
  key(0x1801, 65);
  EXPECT_TRUE(hooked(WEBKIT_SOUND_ONCHANGE)) << js("document.getElementById('i').value");
  recorder().hooked.clear();
  js("var s = document.getElementById('s'); s.focus(); s.selectedIndex = 1;"
     "s.dispatchEvent(new Event('change', {bubbles: true}))");
  EXPECT_TRUE(hooked(WEBKIT_SOUND_ONCHANGE));
  js("document.getElementById('s').focus()");
  key(0x1802, 13);
  EXPECT_TRUE(hooked(WEBKIT_SOUND_ONSELECT));
  recorder().hooked.clear();
  ASSERT_TRUE(open("/next", "<html><body>next</body></html>"));
  EXPECT_TRUE(hooked(WEBKIT_SOUND_ONUNLOAD));
}

// The pointer over an element (an engine-side action) and its buttons (the focus sound hook
// once the engine handled them): the target's own sounds, by its style attribute and by a rule
// of its class, else the document's (event groups for key -1, the pointer carrying no key code)
// or the module's configuration; the second press of a double click plays "ondblclick", the
// focused submit control's form's "onsubmit" and the focused element's "onfocus"; a press plays
// the "onblur" of the element under the pointer when the focus is not on it afterwards.
TEST_F(SoundPages, ThePointerPlaysTheSoundsOfTheElementUnderIt) {
  ASSERT_TRUE(open("/pointer", std::string(kHead) +
                                   "<style>.c { soundeffect: onclick 'click.wav' 50 }"
                                   " .at { position: absolute; width: 100px; height: 50px }"
                                   " .sf { soundeffect: onfocus 'sfocus.wav' 50 }</style>"
                                   "<button class='c at' style=\"left: 100px; top: 100px;"
                                   " soundeffect: onmouseover 'over.wav' 50\">b</button>"
                                   "<form id=f style=\"soundeffect: onsubmit 'submit.wav' 50\" onsubmit='return false'>"
                                   "<input id=s type=submit class='at sf' value=go style=\"left: 300px; top: 100px;"
                                   " soundeffect: ondblclick 'dbl.wav' 50\"></form>"
                                   "<div id=d class=at style=\"left: 500px; top: 100px;"
                                   " soundeffect: onblur 'left.wav' 50\">d</div>"
                                   "<script>var g = new Eventgroup(); g.range = [-1]; g.soundeffectProcess = 'onmouseup';"
                                   " g.soundeffectSrc = 'up.wav'; g.soundeffectVolumerate = '50';</script>"
                                   "</body></html>"));
  recorder().config[{WEBKIT_SOUND_ONMOUSEDOWN, -1}] = {"cfg-down.wav", 30, WEBKIT_SOUND_DEFAULT, 1};
  const uintptr_t button = (150u << 16) | 125u, submit = (350u << 16) | 125u, div = (550u << 16) | 125u;
  key(0x1810, button);
  EXPECT_TRUE(opened("/snd/over.wav")) << ::testing::PrintToString(recorder().calls);
  recorder().calls.clear();
  key(0x1813, button, WEBINPUT_LEFT);
  key(0x1812, button, WEBINPUT_LEFT);
  ASSERT_TRUE(opened("/snd/up.wav")) << ::testing::PrintToString(recorder().calls);
  EXPECT_EQ(recorder().opened(), (Calls{"open /snd/cfg-down.wav", "open /snd/click.wav", "open /snd/up.wav"}))
      << "button down: the configuration's onmousedown, the class's onclick; up: the event group's";
  EXPECT_NE(std::find_if(recorder().calls.begin(), recorder().calls.end(),
                         [](const std::string &c) { return c.rfind("register 672 -1 ", 0) == 0; }),
            recorder().calls.end())
      << "pointer sounds are registered with key -1";
  // A double click on the submit control.
  key(0x1810, submit);
  pumpFor(200);
  recorder().calls.clear();
  for (int i = 0; i < 2; ++i) {
    key(0x1813, submit, WEBINPUT_LEFT);
    key(0x1812, submit, WEBINPUT_LEFT);
  }
  ASSERT_TRUE(opened("/snd/submit.wav")) << ::testing::PrintToString(recorder().calls);
  EXPECT_TRUE(opened("/snd/dbl.wav")) << ::testing::PrintToString(recorder().calls);
  EXPECT_TRUE(opened("/snd/sfocus.wav")) << ::testing::PrintToString(recorder().calls);
  EXPECT_EQ(js("document.activeElement.id"), "s");
  // A press on an element that does not take the focus: its onblur.
  key(0x1810, div);
  pumpFor(200);
  recorder().calls.clear();
  key(0x1813, div, WEBINPUT_LEFT);
  key(0x1812, div, WEBINPUT_LEFT);
  EXPECT_TRUE(opened("/snd/left.wav")) << ::testing::PrintToString(recorder().calls);
}

}  // namespace
