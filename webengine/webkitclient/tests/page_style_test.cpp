// What TV pages expect of styles and a few engine behaviours, on the real engine with the real
// web-process extension: computed styles as numbers, inverted opacity, focus outlines a page
// cannot switch off, text shadows only when enabled (each with its key off and on), and the
// behaviours that are always on: filter texts read back, PNG data URLs, a focus() that respects
// the screen, transparent blank pages, focused offscreen views and marquee events. The style
// keys are read once per process, so each test sets them before its first page.
#include "view_harness.h"

#include "sdk_ini.h"
#include "web_engine.h"

#include <filesystem>
#include <fstream>

using namespace viewtest;

namespace {

const WebBrowserInterface &table() { return *WebBrowser_interface(); }

class PageStyleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    WebBrowser_destroyAllViews();
    if (!savedConfig_.empty()) {
      std::ofstream(configPath()) << savedConfig_;
      sdk_ini_exit();
      sdk_ini_initialize();
    }
  }
  static std::filesystem::path configPath() { return std::filesystem::path(sdk_ini_getPath()); }
  void addConfig(const std::string &lines) {
    std::ifstream in(configPath());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (savedConfig_.empty()) savedConfig_ = text;
    std::ofstream(configPath()) << text << lines;
    sdk_ini_exit();
    ASSERT_EQ(sdk_ini_initialize(), 1);
  }
  WebBrowserView *makeMain() {
    view_ = table().createView(nullptr, "MainFrame", 0, 0, 320, 240, 1);
    return view_;
  }
  bool open(const std::string &url) {
    view_->loadFinished = WEB_LOAD_FINISHED_NO;
    if (table().openUrl(view_, url.c_str()) != 0) return false;
    return pumpUntil([&] {
      return view_->loadFinished == WEB_LOAD_FINISHED_DONE && !view_->loader.loading && view_->documentUrl() == url;
    });
  }
  // Serves the page and opens it in MainFrame.
  bool show(const std::string &path, const std::string &html) {
    http_.set(path, {200, "text/html", html});
    return open(http_.url(path));
  }
  std::string js(const std::string &script) { return evaluateInView(view_->web, script, 30000, [] { port().paintPass(); }); }
  bool jsUntil(const std::string &script, const std::string &want, int timeoutMs = 30000) {
    std::string got;
    const bool ok = pumpUntil([&] { return (got = js(script)) == want; }, timeoutMs);
    if (!ok) ADD_FAILURE() << script << " answers " << got;
    return ok;
  }
  // Waits until the stack buffer's pixel is near the colour (the page has been painted).
  bool pixelBecomes(int x, int y, uint32_t colour) {
    const bool ok = pumpUntil([&] { return colourNear(port().pixel(x, y), colour); }, 30000);
    if (!ok) ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << std::hex << port().pixel(x, y);
    return ok;
  }

  HttpServer http_;
  WebBrowserView *view_ = nullptr;
  std::string savedConfig_;
};

// A white page in standards mode: black squares with opacity 0.2 given three ways (a rule,
// a style attribute, a script write), one with 1.5, a box of width 100, an input whose
// :focus rule takes the outline away (width 0, style none), and a text with a shadow.
const char kStylePage[] =
    "<!DOCTYPE html><html><head><style>"
    "body{margin:0;background:#fff}"
    ".sq{position:absolute;top:0;width:40px;height:40px;background:#000}"
    "#rule{left:0;opacity:0.2}"
    "input:focus{outline:0}"
    "#shadow{text-shadow:2px 2px 1px #f00}"
    "</style></head><body>"
    "<div id=rule class=sq></div>"
    "<div id=attr class=sq style='left:50px;opacity:0.2'></div>"
    "<div id=script class=sq style='left:100px'></div>"
    "<div id=over class=sq style='left:150px;opacity:1.5'></div>"
    "<div id=box style='position:absolute;top:60px;width:100px;height:10px'></div>"
    "<input id=field style='position:absolute;top:80px'>"
    "<p id=shadow style='position:absolute;top:120px'>shade</p>"
    "<script>document.getElementById('script').style.opacity = '0.2';</script>"
    "</body></html>";

TEST_F(PageStyleTest, WithTheStyleKeysOffTheEngineKeepsItsOwnRules) {
  ASSERT_NE(makeMain(), nullptr);
  ASSERT_TRUE(show("/style.htm", kStylePage));
  // Opacity as given: 0.2 of black over white is light grey; 1.5 is opaque black.
  for (int x : {20, 70, 120}) EXPECT_TRUE(pixelBecomes(x, 20, 0xFFCCCCCC)) << x;
  EXPECT_TRUE(pixelBecomes(170, 20, 0xFF000000));
  EXPECT_EQ(js("document.getElementById('script').style.opacity"), "0.2");
  // Computed styles are text and cannot be written; a plain number is no width in standards mode.
  EXPECT_EQ(js("var b = document.getElementById('box'); typeof getComputedStyle(b).width + ' ' + "
               "getComputedStyle(b).width"),
            "string 100px");
  EXPECT_EQ(js("try { getComputedStyle(b).width = '50px'; 'written' } catch (e) { e.name + ' ' + e.code }"),
            "NoModificationAllowedError 7");
  EXPECT_EQ(js("b.style.width = '10'; b.getBoundingClientRect().width"), "100");
  // The page's :focus rule switches the outline off; text shadows are off.
  EXPECT_EQ(js("var f = document.getElementById('field'); f.focus(); "
               "[f.matches(':focus'), getComputedStyle(f).outlineStyle, getComputedStyle(f).outlineWidth].join(' ')"),
            "true none 0px");
  EXPECT_EQ(js("getComputedStyle(document.getElementById('shadow')).textShadow"), "none");
}

TEST_F(PageStyleTest, WithTheStyleKeysOnPagesGetNumbersInvertedOpacityForcedOutlinesAndShadows) {
  addConfig("get-compute-style = yes\nanti-opacity = yes\nuse-force-focus = y\nuse-css-text-shadow = y\n");
  ASSERT_NE(makeMain(), nullptr);
  ASSERT_TRUE(show("/style.htm", kStylePage));
  // 0.2 from a rule, an attribute and a script paints like 0.8; 1.5 paints transparent.
  for (int x : {20, 70, 120}) EXPECT_TRUE(pixelBecomes(x, 20, 0xFF333333)) << x;
  EXPECT_TRUE(pixelBecomes(170, 20, 0xFFFFFFFF));
  // What the style holds is what is applied, and it is not inverted twice.
  EXPECT_EQ(js("var s = document.getElementById('script'); s.style.opacity"), "0.8");
  pumpFor(200);  // the rewriting's own mutations come back to its observer
  EXPECT_EQ(js("s.style.opacity"), "0.8");
  EXPECT_EQ(js("s.style.setProperty('opacity', '0.25'); s.style.opacity"), "0.75");
  EXPECT_EQ(js("s.style.opacity = 'inherit'; s.style.opacity"), "inherit");
  // Lengths read as numbers from computed and inline styles; writes to a computed style go to
  // the inline style; plain numbers are pixels for box lengths only, negative widths refused.
  EXPECT_EQ(js("var b = document.getElementById('box'); var cs = getComputedStyle(b); "
               "[typeof cs.width, cs.width, cs.zIndex, cs['margin-left']].join(' ')"),
            "number 100 0 0");
  EXPECT_EQ(js("cs.width = 50; [b.getAttribute('style').indexOf('width: 50px') >= 0, cs.width].join(' ')"),
            "true 50");
  EXPECT_EQ(js("cs.setProperty('height', '12'); b.getBoundingClientRect().height"), "12");
  const struct {
    const char *script, *want;
  } writes[] = {
      {"b.style.width = '10'; b.style.width", "10"},
      {"b.style.width = 20; b.getBoundingClientRect().width", "20"},
      {"b.style.width = '-5'; b.style.width", "20"},
      {"b.style.left = '7.5'; b.style.left", "7.5"},
      {"b.style.fontSize = '30'; b.style.fontSize", "0"},
      {"b.style.width = '40%'; b.style.width", "40"},
      {"b.style.color = 'red'; b.style.color", "red"},
      // The box's own properties keep what scripts write and read it as a number.
      {"b.style.alpha = '50'; [typeof b.style.alpha, b.style.alpha, cs.alpha, 'alpha' in cs].join(' ')", "number 50 0 true"},
      {"b.style.autoKeepScaling = 'x'; b.style.autoKeepScaling", "0"},
  };
  for (const auto &w : writes) EXPECT_EQ(js(w.script), w.want) << w.script;
  // A :focus rule cannot take the outline away; text shadows are drawn.
  EXPECT_EQ(js("var f = document.getElementById('field'); f.focus(); "
               "[f.matches(':focus'), getComputedStyle(f).outlineStyle, getComputedStyle(f).outlineWidth !== '0px'].join(' ')"),
            "true auto true");
  EXPECT_NE(js("getComputedStyle(document.getElementById('shadow')).textShadow"), "none");
  // Rules added later and elements made by script are rewritten once too.
  EXPECT_EQ(js("var st = document.createElement('style'); st.textContent = '#late{opacity:0.1}'; "
               "document.head.appendChild(st); var l = document.createElement('div'); l.id = 'late'; "
               "document.body.appendChild(l); 'ok'"),
            "ok");
  EXPECT_TRUE(jsUntil("getComputedStyle(document.getElementById('late')).opacity", "0.9"));
  EXPECT_EQ(js("var c = document.createElement('div'); c.innerHTML = \"<i style='opacity:0.3'></i>\"; "
               "document.body.appendChild(c); var k = c.cloneNode(true); document.body.appendChild(k); 'ok'"),
            "ok");
  EXPECT_TRUE(jsUntil("[c.firstChild.style.opacity, k.firstChild.style.opacity].join(' ')", "0.7 0.7"));
  // Every way a script sets a style text applies it once; writes of other properties (which
  // change the attribute's text too) leave the opacity as it was applied.
  const struct {
    const char *script, *want;
  } texts[] = {
      {"var a = document.getElementById('attr'); a.style.color = 'red'; 'ok'", "ok"},
      {"a.style.opacity", "0.8"},
      {"a.style = 'opacity:0.3'; a.style.opacity", "0.7"},
      {"a.style.cssText = 'opacity:0.35'; a.style.opacity", "0.65"},
      {"a.setAttributeNS(null, 'style', 'opacity:0.4'); a.style.opacity", "0.6"},
      {"a.getAttributeNode('style').value = 'opacity:0.1'; a.style.opacity", "0.9"},
      {"var r = document.createElementNS('http://www.w3.org/2000/svg', 'rect'); "
       "r.setAttribute('style', 'opacity:0.25'); r.style.opacity",
       "0.75"},
  };
  for (const auto &w : texts) {
    EXPECT_EQ(js(w.script), w.want) << w.script;
    pumpFor(100);  // what the observer hears of it comes back
  }
  EXPECT_EQ(js("[a.style.opacity, r.style.opacity].join(' ')"), "0.9 0.75");
  // A plain text is set with its opacity inverted; texts whose declarations only the engine's
  // parser can tell apart (strings, functions, escapes, !important, other values) are applied
  // as the engine reads them.
  const struct {
    const char *text, *want;
  } set[] = {
      {"opacity:0.3;width:5px", "0.7"},
      {"OPACITY : +.25 ;", "0.75"},
      {"transition: opacity 1s; opacity: 0.4", "0.6"},
      {"opacity: 0.3; opacity: 0.4; opacity: bogus", "0.6"},
      {"opacity:0.3 !important;opacity:0.5", "0.7 important"},
      {"opacity: 1.", ""},
      {"background:url(data:x;y);opacity:0.2", "0.8"},
      {"content:\"a;opacity:0.1\";opacity:0.15", "0.85"},
      {"op\\\\61 city:0.3", "0.7"},
      {"opacity:0.3;opacity:50%", "0.5"},
      {"opacity:inherit", "inherit"},
  };
  for (const auto &w : set) {
    const std::string script = std::string("a.setAttribute('style', '") + w.text +
                               "'); [a.style.opacity, a.style.getPropertyPriority('opacity')].join(' ').trim()";
    EXPECT_EQ(js(script), w.want) << w.text;
    pumpFor(50);
    EXPECT_EQ(js("[a.style.opacity, a.style.getPropertyPriority('opacity')].join(' ').trim()"), w.want) << w.text;
  }
  EXPECT_EQ(js("a.setAttribute('style', 'opacity:0.3;width:5px'); a.getAttribute('style')"), "opacity:0.7;width:5px");
}

TEST_F(PageStyleTest, FilterTextsPngDataUrlsAndAScriptFocusThatRespectsTheScreen) {
  addConfig("screen-width = 1280\nscreen-height = 720\n");
  ASSERT_NE(makeMain(), nullptr);
  ASSERT_TRUE(show("/focus.htm",
                   "<!DOCTYPE html><html><body style='margin:0'>"
                   "<div id=marked style='filter:revealTrans(duration=1,transition=5)'>m</div>"
                   "<button id=on style='position:absolute;left:10px;top:10px'>on</button>"
                   "<button id=right style='position:absolute;left:1300px;top:10px'>right</button>"
                   "<button id=below style='position:absolute;left:10px;top:800px'>below</button>"
                   "<button id=flat style='position:absolute;left:10px;top:40px;width:0;padding:0;border:0'></button>"
                   "<canvas id=c width=4 height=4></canvas></body></html>"));
  // Filter texts the engine does not know read back as written.
  EXPECT_EQ(js("var m = document.getElementById('marked'); m.style.filter"), "revealTrans(duration=1,transition=5)");
  EXPECT_EQ(js("m.style.filter = 'revealTrans(duration=2,transition=3)'; m.style.filter"),
            "revealTrans(duration=2,transition=3)");
  EXPECT_EQ(js("m.style.setProperty('filter', 'blendTrans(duration=1)'); m.style.filter"), "blendTrans(duration=1)");
  EXPECT_EQ(js("m.style.filter = 'blur(2px)'; m.style.filter"), "blur(2px)");
  EXPECT_EQ(js("m.setAttribute('style', 'filter:alpha(opacity=50)'); m.style.filter"), "alpha(opacity=50)");
  // Canvas data URLs are PNG whatever is asked.
  for (const char *type : {"'image/jpeg', 0.5", "'image/webp'", "", "'image/png'"})
    EXPECT_EQ(js(std::string("document.getElementById('c').toDataURL(") + type + ").slice(0, 22)"),
              "data:image/png;base64,")
        << type;
  // focus(): elements off the 1280x720 screen and empty ones stay unfocused; a focused element
  // is not focused again. (The first focus of the loaded page went to "on": it is taken away.)
  EXPECT_EQ(js("document.activeElement.blur(); var seen = 0; "
               "document.addEventListener('focus', function() { ++seen; }, true); "
               "['right', 'below', 'flat'].map(function(id) { document.getElementById(id).focus(); "
               "return document.activeElement === document.body; }).join(' ')"),
            "true true true");
  EXPECT_EQ(js("var on = document.getElementById('on'); on.focus(); on.focus(); "
               "[document.activeElement.id, seen].join(' ')"),
            "on 1");
}

TEST_F(PageStyleTest, OffscreenViewsCountAsFocusedAndBlankPagesAreTransparent) {
  ASSERT_NE(makeMain(), nullptr);
  ASSERT_TRUE(show("/plain.htm", "<html><body style='margin:0'><input id=i>"
                                 "<button id=far style='position:absolute;left:1500px'>far</button></body></html>"));
  EXPECT_EQ(js("document.getElementById('i').focus(); [document.hasFocus(), "
               "document.getElementById('i').matches(':focus')].join(' ')"),
            "true true");
  // Without a screen size (none configured here) focus() knows no bound.
  EXPECT_EQ(js("document.getElementById('far').focus(); document.activeElement.id"), "far");
  // Where the page is transparent so is the view's picture, unless the box gives it a colour.
  EXPECT_TRUE(pumpUntil([] { return port().pixel(300, 200) == 0; }, 30000)) << std::hex << port().pixel(300, 200);
  table().setDefaultBackground(view_, "#ffffff");
  ASSERT_TRUE(show("/plain1.htm", "<html><body></body></html>"));
  EXPECT_TRUE(pixelBecomes(300, 200, 0xFFFFFFFF));
  // about:blank with a transparent body shows what lies below, whatever the view's colour; a
  // colour of its body's own paints as usual.
  ASSERT_TRUE(open("about:blank"));
  EXPECT_TRUE(pumpUntil([] { return port().pixel(300, 200) == 0; }, 30000)) << std::hex << port().pixel(300, 200);
  js("document.body.style.background = '#0000ff'; 'ok'");
  EXPECT_TRUE(pixelBecomes(300, 200, 0xFF0000FF));
  // Leaving the blank page brings the view's colour back.
  ASSERT_TRUE(show("/plain2.htm", "<html><body></body></html>"));
  EXPECT_TRUE(pixelBecomes(300, 200, 0xFFFFFFFF));
}

TEST_F(PageStyleTest, MarqueesFireStartBounceAndFinishAndTheirAttributeHandlers) {
  ASSERT_NE(makeMain(), nullptr);
  ASSERT_TRUE(show("/marquee.htm",
                   "<html><body><script>var log = [];"
                   "function note(id, what) { log.push(id + ':' + what); }</script>"
                   "<marquee id=s loop=2 behavior=scroll scrollamount=60 scrolldelay=20 style='width:240px' "
                   "onstart=\"note(this.id, 'start')\" onfinish=\"note(this.id, 'finish')\">scroll</marquee>"
                   "<div style='width:240px'><marquee id=a loop=3 behavior=alternate scrollamount=30 "
                   "scrolldelay=20>alt</marquee></div>"
                   "<script>var a = document.getElementById('a');"
                   "['marqueeonstart', 'marqueeonbounce', 'marqueeonfinish'].forEach(function(t) {"
                   "  a.addEventListener(t, function(e) { note('a', e.type.slice(9)); }); });</script>"
                   "</body></html>"));
  EXPECT_TRUE(jsUntil("log.filter(function(e) { return e.indexOf('finish') > 0; }).length", "2", 60000));
  pumpFor(500);  // nothing more comes after the finish
  EXPECT_EQ(js("log.filter(function(e) { return e[0] === 's'; }).join(' ')"), "s:start s:start s:finish");
  EXPECT_EQ(js("log.filter(function(e) { return e[0] === 'a'; }).join(' ')"), "a:start a:bounce a:bounce a:finish");
  // A marquee taken out of the document is no longer watched.
  EXPECT_EQ(js("log = []; var r = document.createElement('marquee'); r.setAttribute('onstart', 'note(\"r\", 1)'); "
               "document.body.appendChild(r); 'ok'"),
            "ok");
  EXPECT_TRUE(jsUntil("log.join(' ')", "r:1"));
  js("r.remove(); 'ok'");
  pumpFor(300);
  EXPECT_EQ(js("log.join(' ')"), "r:1");
}

}  // namespace
