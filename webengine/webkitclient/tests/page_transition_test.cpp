// Page transitions on the real engine with the real web-process extension: a page declaring
// "Page-Enter" comes in over the page before it, composed in the stack buffer through the
// reveal rule's coverage until its duration is over; elements with reveal and blend filters
// are drawn through the rule's region at their progress, moved by a declared CSS transition.
#include "view_harness.h"

#include "web_engine.h"

using namespace viewtest;

namespace {

const WebBrowserInterface &table() { return *WebBrowser_interface(); }

class PageTransitionTest : public ::testing::Test {
 protected:
  void SetUp() override { port().clearStack(); }
  void TearDown() override { WebBrowser_destroyAllViews(); }
  bool makeMain() {
    view_ = table().createView(nullptr, "MainFrame", 0, 0, 320, 240, 1);
    return view_ != nullptr;
  }
  bool open(const std::string &url) {
    view_->loadFinished = WEB_LOAD_FINISHED_NO;
    if (table().openUrl(view_, url.c_str()) != 0) return false;
    return pumpUntil([&] {
      return view_->loadFinished == WEB_LOAD_FINISHED_DONE && !view_->loader.loading && view_->documentUrl() == url;
    });
  }
  std::string js(const std::string &script) { return evaluateInView(view_->web, script, 30000, [] { port().paintPass(); }); }
  bool pixelBecomes(int x, int y, uint32_t colour) {
    const bool ok = pumpUntil([&] { return colourNear(port().pixel(x, y), colour); }, 30000);
    if (!ok) ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << std::hex << port().pixel(x, y);
    return ok;
  }
  // Pumps until the effect has painted a frame with its progress between the bounds.
  bool frameBetween(float low, float high) {
    const auto &e = view_->pageEffect;
    const bool ok = pumpUntil([&] { return e.running && e.frames > 0 && e.maskProgress >= low && e.maskProgress <= high; });
    if (!ok) ADD_FAILURE() << "no frame between " << low << " and " << high << " (running " << e.running << ", state "
                           << e.state << ", frames " << e.frames << ")";
    return ok;
  }
  static std::string enterPage(const char *colour, const char *content) {
    return std::string("<html><head><meta http-equiv='Page-Enter' content='") + content +
           "'></head><body style='margin:0;background:" + colour + "'><div style='height:100%'></div></body></html>";
  }

  HttpServer http_;
  WebBrowserView *view_ = nullptr;
};

TEST_F(PageTransitionTest, ARevealComesInOverTheOldPageAndEndsAsTheNewPage) {
  ASSERT_TRUE(makeMain());
  http_.set("/red.htm", {200, "text/html", colourPage("#ff0000")});
  ASSERT_TRUE(open(http_.url("/red.htm")));
  ASSERT_TRUE(pixelBecomes(160, 120, 0xFFFF0000));

  // Transition 5 over 1 s: the new page's top band grows downward over the old page.
  http_.set("/reveal.htm", {200, "text/html", enterPage("#0000ff", "revealTrans(duration=1,transition=5)")});
  ASSERT_EQ(table().openUrl(view_, http_.url("/reveal.htm").c_str()), 0);
  ASSERT_TRUE(frameBetween(0.25f, 0.75f));
  const int band = static_cast<int>(240 * view_->pageEffect.maskProgress);
  for (int x : {0, 160, 319}) {
    EXPECT_TRUE(colourNear(port().pixel(x, 0), 0xFF0000FF)) << x << " " << std::hex << port().pixel(x, 0);
    EXPECT_TRUE(colourNear(port().pixel(x, band - 1), 0xFF0000FF)) << x << " " << band;
    EXPECT_TRUE(colourNear(port().pixel(x, band), 0xFFFF0000)) << x << " " << band;
    EXPECT_TRUE(colourNear(port().pixel(x, 239), 0xFFFF0000)) << x;
  }
  // The root's filter tells the page what runs.
  EXPECT_EQ(js("document.documentElement.style.filter"), "revealTrans(transition=5,duration=1,progress=1)");
  // The last frame is the new page.
  ASSERT_TRUE(pumpUntil([&] { return !view_->pageEffect.running; }));
  EXPECT_TRUE(pixelBecomes(160, 239, 0xFF0000FF));
  EXPECT_GT(view_->pageEffect.frames, 3);
  EXPECT_EQ(view_->pageEffect.state, 2);

  // A second meta of the same kind changes nothing.
  js("var m = document.createElement('meta'); m.httpEquiv = 'Page-Enter'; "
     "m.content = 'revealTrans(duration=1,transition=5)'; document.head.appendChild(m); 'ok'");
  pumpFor(300);
  EXPECT_EQ(view_->pageEffect.state, 2);
  EXPECT_FALSE(view_->pageEffect.running);
}

TEST_F(PageTransitionTest, ABlendFadesAndANewLoadEndsARunningEffect) {
  ASSERT_TRUE(makeMain());
  http_.set("/blue.htm", {200, "text/html", colourPage("#0000ff")});
  ASSERT_TRUE(open(http_.url("/blue.htm")));
  ASSERT_TRUE(pixelBecomes(160, 120, 0xFF0000FF));

  // Blend over 1.5 s (written in milliseconds): mid-way pixels lie between old and new.
  http_.set("/fade.htm", {200, "text/html", enterPage("#ff0000", "blendTrans(duration=1500)")});
  ASSERT_EQ(table().openUrl(view_, http_.url("/fade.htm").c_str()), 0);
  ASSERT_TRUE(frameBetween(0.3f, 0.7f));
  const uint32_t mid = port().pixel(160, 120);
  const int red = (mid >> 16) & 0xFF, blue = mid & 0xFF;
  EXPECT_GT(red, 50) << std::hex << mid;
  EXPECT_LT(red, 205) << std::hex << mid;
  EXPECT_NEAR(red + blue, 255, 3) << std::hex << mid;
  EXPECT_FLOAT_EQ(view_->pageEffect.enter.duration, 1.5f);

  // A new load while it runs: the page coming in shows whole at once, and the next page has no
  // effect of its own.
  http_.set("/plain.htm", {200, "text/html", colourPage("#00ff00")});
  ASSERT_EQ(table().openUrl(view_, http_.url("/plain.htm").c_str()), 0);
  ASSERT_TRUE(pumpUntil([&] { return !view_->pageEffect.running; }));
  EXPECT_TRUE(pixelBecomes(160, 120, 0xFF00FF00));
  EXPECT_EQ(view_->pageEffect.state, 0);
}

TEST_F(PageTransitionTest, AMetaInAChildFrameDrivesTheWholePageAndBadContentsAreIgnored) {
  ASSERT_TRUE(makeMain());
  http_.set("/white.htm", {200, "text/html", colourPage("#ffffff")});
  ASSERT_TRUE(open(http_.url("/white.htm")));
  ASSERT_TRUE(pixelBecomes(160, 120, 0xFFFFFFFF));
  // Contents without a duration, with 0, or a transition out of range: no effect.
  http_.set("/bad.htm", {200, "text/html",
                         "<html><head><meta http-equiv='Page-Enter' content='revealTrans(transition=3)'>"
                         "<meta http-equiv='Page-Enter' content='revealTrans(duration=0,transition=3)'>"
                         "<meta http-equiv='Page-Enter' content='revealTrans(duration=1,transition=30)'>"
                         "</head><body style='margin:0;background:#000'></body></html>"});
  ASSERT_TRUE(open(http_.url("/bad.htm")));
  ASSERT_TRUE(pixelBecomes(160, 120, 0xFF000000));
  EXPECT_EQ(view_->pageEffect.state, 0);
  EXPECT_FALSE(view_->pageEffect.running);
  EXPECT_EQ(view_->pageEffect.enter.kind, -1);

  // The child frame's meta: a growing box (rule 1) over the whole view.
  http_.set("/child.htm", {200, "text/html", enterPage("#00ff00", "revealTrans(duration=1,transition=1)")});
  http_.set("/parent.htm", {200, "text/html",
                            "<html><body style='margin:0;background:#00ff00'><iframe src='/child.htm' "
                            "style='width:10px;height:10px;border:0'></iframe></body></html>"});
  ASSERT_EQ(table().openUrl(view_, http_.url("/parent.htm").c_str()), 0);
  ASSERT_TRUE(frameBetween(0.2f, 0.8f));
  EXPECT_EQ(view_->pageEffect.enter.kind, 1);
  // The corners are still the old page, the centre the new one.
  EXPECT_TRUE(colourNear(port().pixel(0, 0), 0xFF000000)) << std::hex << port().pixel(0, 0);
  EXPECT_TRUE(colourNear(port().pixel(319, 239), 0xFF000000)) << std::hex << port().pixel(319, 239);
  EXPECT_TRUE(colourNear(port().pixel(160, 120), 0xFF00FF00)) << std::hex << port().pixel(160, 120);
  ASSERT_TRUE(pumpUntil([&] { return !view_->pageEffect.running; }));
  EXPECT_TRUE(pixelBecomes(0, 0, 0xFF00FF00));
}

TEST_F(PageTransitionTest, ElementsShowTheirRuleRegionAtTheirProgress) {
  ASSERT_TRUE(makeMain());
  http_.set("/elements.htm",
            {200, "text/html",
             "<!DOCTYPE html><html><head><style>"
             "body{margin:0;background:#fff} div{position:absolute;width:100px;height:100px}"
             "#sheet{left:0;top:120px;background:#00f;filter:revealTrans(transition=6,duration=1,progress=0.5)}"
             "</style></head><body>"
             "<div id=circle style='left:0;top:0;background:#f00;filter:revealTrans(transition=3,duration=1,progress=0.5)'></div>"
             "<div id=gray style='left:110px;top:0;background:#f00;-webkit-filter:grayscale(1) revealtrans(5, 1, 0.5)'></div>"
             "<div id=fade style='left:220px;top:0;background:#000;filter:blendTrans(duration=1,progress=0.5)'></div>"
             "<div id=gone style='left:110px;top:120px;background:#000;filter:revealTrans(transition=30,duration=1)'></div>"
             "<div id=anim style='left:220px;top:120px;background:#0f0;transition:filter 1.5s linear;"
             "filter:revealTrans(transition=6,duration=1,progress=0)'></div>"
             "<div id=sheet></div>"
             "</body></html>"});
  ASSERT_TRUE(open(http_.url("/elements.htm")));
  // A circle grown to half its way from the centre: the centre shows, the corners do not.
  EXPECT_TRUE(pixelBecomes(50, 50, 0xFFFF0000));
  EXPECT_TRUE(pixelBecomes(3, 3, 0xFFFFFFFF));
  EXPECT_TRUE(pixelBecomes(96, 96, 0xFFFFFFFF));
  // Grayscale then reveal 5 at 0.5: the upper half without the grayscale, the lower half not at all.
  EXPECT_TRUE(pixelBecomes(160, 20, 0xFFFF0000));
  EXPECT_TRUE(pixelBecomes(160, 80, 0xFFFFFFFF));
  // The blend at 0.5: half way to black; above 24 nothing is drawn.
  EXPECT_TRUE(pixelBecomes(270, 50, 0xFF7F7F7F));
  EXPECT_TRUE(pixelBecomes(160, 170, 0xFFFFFFFF));
  // A rule of a style element: the left half.
  EXPECT_TRUE(pixelBecomes(20, 170, 0xFF0000FF));
  EXPECT_TRUE(pixelBecomes(80, 170, 0xFFFFFFFF));
  // The texts read back as written.
  EXPECT_EQ(js("document.getElementById('circle').style.filter"), "revealTrans(transition=3,duration=1,progress=0.5)");

  // A script write under a declared transition of 1.5 s: the band grows from the left.
  EXPECT_TRUE(pixelBecomes(225, 170, 0xFFFFFFFF));
  js("document.getElementById('anim').style.filter = 'revealTrans(transition=6,duration=1,progress=1)'; 'ok'");
  EXPECT_TRUE(pumpUntil([] { return colourNear(port().pixel(225, 170), 0xFF00FF00) && colourNear(port().pixel(315, 170), 0xFFFFFFFF); }))
      << std::hex << port().pixel(225, 170) << " " << port().pixel(315, 170);
  EXPECT_TRUE(pixelBecomes(315, 170, 0xFF00FF00));
  // Another filter ends the effect: the element shows whole.
  js("document.getElementById('circle').style.filter = 'none'; 'ok'");
  EXPECT_TRUE(pixelBecomes(3, 3, 0xFFFF0000));
}

}  // namespace
