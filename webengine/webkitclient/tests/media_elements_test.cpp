// <video> and <audio> through the box's player front end, on the real engine with the real
// web-process extension and the recording "vod" table: what the page's elements open and ask,
// the events the player's reports become, the transparent hole in the stack buffer and the
// video window that follows the element. The environment is the view tests' one.
#include "view_harness.h"
#include "vod_table_double.h"

#include "media_player_private.h"
#include "web_engine.h"

#include <memory>

using namespace viewtest;

namespace {

const WebBrowserInterface &table() { return *WebBrowser_interface(); }

// Records the element's events in window.log ("name" or "name@source" for a <source> child).
const char kLogScript[] =
    "<script>window.log = [];"
    "function watch(el) {"
    "  ['loadstart','loadedmetadata','loadeddata','canplay','canplaythrough','play','playing','pause','error',"
    "   'seeking','seeked','emptied','abort','volumechange','ratechange','ended'].forEach(function(n) {"
    "    el.addEventListener(n, function(e) { log.push(n + (e.target === el ? '' : '@' + e.target.id)); }, true);"
    "  });"
    "}</script>";

class MediaElementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events().clear();
    port().clearStack(0xFF0000FFu);  // the window below: opaque blue
  }
  void TearDown() override {
    WebBrowser_destroyAllViews();
    vod_.reset();
  }
  WebBrowserView *make() {
    WebBrowserView *view = table().createView(nullptr, "MainFrame", 0, 0, 640, 360, 1);
    return view;
  }
  bool open(WebBrowserView *view, const std::string &path, const std::string &body) {
    http_.set(path, {200, "text/html", std::string("<html><head>") + kLogScript + "</head><body style='margin:0'>" +
                                           body + "</body></html>"});
    const std::string url = http_.url(path);
    view->loadFinished = WEB_LOAD_FINISHED_NO;
    if (table().openUrl(view, url.c_str()) != 0) return false;
    return pumpUntil([&] {
      return view->loadFinished == WEB_LOAD_FINISHED_DONE && !view->loader.loading && view->documentUrl() == url;
    });
  }
  std::string js(WebBrowserView *view, const std::string &script) {
    return evaluateInView(view->web, script, 30000, [] { port().paintPass(); });
  }
  bool until(WebBrowserView *view, const std::string &condition) {
    return pumpUntil([&] { return js(view, "String(!!(" + condition + "))") == "true"; });
  }
  bool called(const std::string &line) {
    return pumpUntil([&] { return vod_->called(line); });
  }
  // The front end reports the event for the instance; the page sees it through loop 1.
  void report(MPlayerInstance *instance, int p1, int p2 = 0) {
    ASSERT_NE(instance, nullptr);
    vod_->front().notify(instance, p1, p2);
    ASSERT_TRUE(vod_->front().drained());
  }
  std::string log(WebBrowserView *view) { return js(view, "log.join(' ')"); }

  std::unique_ptr<vodtest::VodTableDouble> vod_ = std::make_unique<vodtest::VodTableDouble>();
  HttpServer http_;
};

TEST_F(MediaElementsTest, ABroadcastSourceIsAReadyTransparentHoleWithoutAPlayer) {
  WebBrowserView *view = make();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(open(view, "/dvb.htm",
                   "<div style='width:640px;height:360px;background:#00ff00'>"
                   "<video id=v src='dvb://1.2.3' style='position:absolute;left:100px;top:50px;width:320px;"
                   "height:180px;border:0'></video></div>"));
  ASSERT_TRUE(until(view, "v.readyState == 4 && v.networkState == 2 && !v.paused"));
  EXPECT_EQ(js(view, "[v instanceof HTMLVideoElement, v instanceof HTMLMediaElement, v.currentSrc].join()"),
            "true,true,dvb://1.2.3");
  // The element's area is cleared to transparent; the page around it is painted (the compositor
  // may bring the parts of the picture in more than one frame).
  ASSERT_TRUE(pumpUntil([] {
    return port().pixel(200, 100) == 0 && colourNear(port().pixel(50, 20), 0xFF00FF00u) &&
           colourNear(port().pixel(430, 100), 0xFF00FF00u);
  }));
  EXPECT_TRUE(colourNear(port().pixel(50, 20), 0xFF00FF00u)) << std::hex << port().pixel(50, 20);
  EXPECT_TRUE(colourNear(port().pixel(430, 100), 0xFF00FF00u)) << std::hex << port().pixel(430, 100);
  EXPECT_TRUE(vod_->calls().empty());
  EXPECT_TRUE(vod_->windows().empty());
  // Gone from the page: the hole closes.
  js(view, "v.remove()");
  ASSERT_TRUE(pumpUntil([] { return colourNear(port().pixel(200, 100), 0xFF00FF00u); }));
}

TEST_F(MediaElementsTest, ElementsOpenPlayersByTypeAndTheirEventsBecomeStatesAndEvents) {
  WebBrowserView *view = make();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(open(view, "/play.htm", "<div id=place></div>"));
  EXPECT_EQ(js(view, "typeof HTMLMediaElement.prototype.canPlayType"), "function");
  EXPECT_EQ(js(view, "var c = document.createElement('video');"
                     "[c.canPlayType('video/mp4'), c.canPlayType('video/webm; codecs=vp8'), c.canPlayType('text/html'),"
                     " c.canPlayType(7), c.paused, c.networkState, c.readyState, c.src].join()"),
            "probably,maybe,,,true,0,0,");

  js(view, "var v = document.createElement('video'); watch(v); v.volume = 0.5; v.muted = true;"
           "v.src = 'http://media.test/live/index.m3u8'; place.appendChild(v);");
  ASSERT_TRUE(called("open http://media.test/live/index.m3u8 0 15"));
  EXPECT_TRUE(vod_->called("set 25 1"));
  EXPECT_TRUE(vod_->called("set 24 50"));
  MPlayerInstance *player = vod_->front().latest();
  EXPECT_EQ(js(view, "[v.networkState, v.readyState, v.paused].join()"), "2,0,true");

  player->texts[15] = "play";
  report(player, 5202);
  ASSERT_TRUE(called("play 1"));
  ASSERT_TRUE(until(view, "v.readyState == 1"));
  report(player, 5205);
  ASSERT_TRUE(until(view, "v.readyState == 4 && !v.paused"));
  EXPECT_EQ(log(view), "volumechange volumechange loadstart loadedmetadata loadeddata canplay canplaythrough play playing");

  vod_->front().clearCalls();
  js(view, "v.pause(); v.playbackRate = 0.5; v.volume = 0.25; v.muted = false; v.volume = 7; v.volume = NaN;");
  ASSERT_TRUE(pumpUntil([&] { return vod_->calls().size() >= 5; }));
  EXPECT_EQ(vod_->calls(), (std::vector<std::string>{"pause", "play 0", "set 24 25", "set 25 0", "set 24 100"}));
  player->texts[15] = "pause";  // what the front end reports from now on
  ASSERT_TRUE(until(view, "v.paused && v.volume == 1 && v.playbackRate == 0.5"));

  // A failed play: an error for the element, whose player is closed.
  report(player, 5206);
  ASSERT_TRUE(until(view, "v.error && v.error.code == 4"));
  EXPECT_EQ(js(view, "[v.networkState, v.readyState, log.slice(-1)[0]].join()"), "3,0,error");
  ASSERT_TRUE(called("close 1"));

  // An audio element of its own, and an address that is no playlist.
  js(view, "var a = new Audio('http://media.test/song.mp3'); a.play()");
  ASSERT_TRUE(called("open http://media.test/song.mp3 0 10"));
  EXPECT_EQ(js(view, "a instanceof HTMLAudioElement && !a.paused"), "true");
}

TEST_F(MediaElementsTest, SourcesAreTriedInTurnLoopingStartsOverAndOnlyTheLastCommittedHearsEvents) {
  WebBrowserView *view = make();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(open(view, "/sources.htm",
                   "<video id=v loop><source id=s1 src='http://media.test/a.webm' type='text/plain'>"
                   "<source id=s2 src='http://media.test/a.mp4' type='video/mp4'>"
                   "<source id=s3 src='http://media.test/b.ts'></video><script>watch(v)</script>"));
  // The first child's type does not play: the second one opens.
  ASSERT_TRUE(called("open http://media.test/a.mp4 0 10"));
  report(vod_->front().latest(), 5203);  // its connection fails: the next child
  ASSERT_TRUE(called("open http://media.test/b.ts 0 10"));
  ASSERT_TRUE(until(view, "v.currentSrc == 'http://media.test/b.ts'"));
  EXPECT_EQ(js(view, "log.indexOf('error@s2') >= 0"), "true");
  MPlayerInstance *first = vod_->front().latest();
  first->numbers[4] = 60;
  report(first, 5205);
  ASSERT_TRUE(until(view, "v.readyState == 4"));

  // At the end a looping element starts over.
  vod_->front().clearCalls();
  report(first, 5210);
  ASSERT_TRUE(called("seek '0' 1"));
  ASSERT_TRUE(until(view, "log.indexOf('seeked') >= 0 && v.currentTime == 0"));
  js(view, "v.loop = false");
  js(view, "v.volume = 0.5");  // asked after the attribute's change: its answer marks both arrived
  ASSERT_TRUE(called("set 24 50"));
  vod_->front().clearCalls();
  js(view, "log = []");
  first->numbers[10] = 58;
  const int polled = vod_->reads();
  ASSERT_TRUE(pumpUntil([&] { return vod_->reads() > polled; }));  // it polls while it plays
  report(first, 5210);
  // Without loop it ends: the time at the duration, paused, "ended"; it polls no more.
  ASSERT_TRUE(until(view, "v.ended"));
  EXPECT_EQ(js(view, "[v.currentTime, v.paused, log.join(' ')].join()"), "60,true,pause ended");
  EXPECT_TRUE(vod_->calls().empty());
  const int reads = vod_->reads();
  js(view, "setTimeout(function() { window.later = true; }, 800)");  // three poll intervals
  ASSERT_TRUE(until(view, "window.later"));
  EXPECT_EQ(vod_->reads(), reads);
  EXPECT_EQ(js(view, "[v.ended, v.currentTime].join()"), "true,60");
  // play() again starts it over.
  js(view, "v.play()");
  ASSERT_TRUE(called("seek '0' 1"));
  ASSERT_TRUE(called("play 1"));
  EXPECT_EQ(js(view, "[v.ended, v.paused, v.currentTime].join()"), "false,false,0");

  // A second element commits: it alone hears the front end; removing the first keeps it so.
  js(view, "var w = document.createElement('video'); watch(w); w.src = 'http://media.test/c.mp4';"
           "document.body.appendChild(w);");
  ASSERT_TRUE(called("open http://media.test/c.mp4 0 10"));
  MPlayerInstance *second = vod_->front().latest();
  report(first, 5206);
  report(second, 5205);
  ASSERT_TRUE(until(view, "w.readyState == 4"));
  EXPECT_EQ(js(view, "[v.readyState, v.error].join()"), "4,");
  js(view, "v.remove()");
  ASSERT_TRUE(called("close 2"));
  report(second, 5206);
  ASSERT_TRUE(until(view, "w.error && w.error.code == 4"));
}

TEST_F(MediaElementsTest, TheVideoWindowFollowsTheElementsBox) {
  vod_->setVideoRect(0, 0, 1280, 720);
  WebBrowserView *view = make();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(open(view, "/box.htm",
                   "<div style='height:2000px'><video id=v src='http://media.test/a.mp4' "
                   "style='margin-left:100px;margin-top:50px;width:320px;height:180px;display:block'></video></div>"));
  ASSERT_TRUE(called("open http://media.test/a.mp4 0 10"));
  report(vod_->front().latest(), 5205);
  ASSERT_TRUE(pumpUntil([&] {
    auto w = vod_->windows();
    return !w.empty() && w.back() == "100 50 320 180";
  })) << ::testing::PrintToString(vod_->windows());
  ASSERT_TRUE(pumpUntil([] { return port().pixel(200, 100) == 0; }));
  // Wider than the picture: it is fitted and centred.
  js(view, "v.style.width = '400px'");
  ASSERT_TRUE(pumpUntil([&] { return vod_->windows().back() == "140 50 320 180"; }))
      << ::testing::PrintToString(vod_->windows());
  js(view, "window.scrollTo(0, 30)");
  ASSERT_TRUE(pumpUntil([&] { return vod_->windows().back() == "140 20 320 180"; }))
      << ::testing::PrintToString(vod_->windows());
  // Within 2 pixels of the picture's shape: the whole box.
  js(view, "v.style.width = '321px'");
  ASSERT_TRUE(pumpUntil([&] { return vod_->windows().back() == "100 20 321 180"; }))
      << ::testing::PrintToString(vod_->windows());
}

TEST_F(MediaElementsTest, WithoutThePlayerFrontEndTheEngineKeepsItsOwnMediaElements) {
  for (bool registered : {false, true}) {
    vod_.reset();
    if (registered) vod_ = std::make_unique<vodtest::VodTableDouble>(false);  // its player slots still empty
    WebBrowserView *view = make();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(open(view, "/engine.htm", "<video id=v src='http://media.test/a.mp4'></video>"));
    EXPECT_EQ(js(view, "/native code/.test(HTMLMediaElement.prototype.load.toString()) && "
                       "v instanceof HTMLMediaElement"),
              "true");
    EXPECT_FALSE(view->mediaThroughBox);
    WebBrowser_destroyAllViews();
  }
}

}  // namespace
