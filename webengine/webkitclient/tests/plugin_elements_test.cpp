// Plug-in elements on the real engine with the real web-process extension: the checker plug-in
// of the tests stands in for the box's built-in plug-ins. Its instances get their element's
// names and values, a window over the element's box in which they paint into the stack
// buffer, keys and focus of their element, posted data and the plug-in property call; an
// untrusted page gets none.
#include "plugin_fixture.h"

using namespace viewtest;

namespace {

// The white block is 2000px tall so the page can scroll and so uncovered pixels read back as
// 0xFFFFFFFF. onplugindata names the page function got, which collects in seen whatever the
// plug-in hands over.
const char kPlaced[] =
    "<div style='height:2000px;background:#ffffff'>"
    "<object id='o' type='application/x-tavrix-photo-plugin' width='120' height='80' onplugindata='got'"
    " style='position:absolute;left:100px;top:50px'><param name='album' value='a b'><p id='fb'>fallback</p></object>"
    "</div><script>var seen = []; function got(text) { seen.push(text); }</script>";

// Follows one instance from creation through scrolling, resizing, hiding and showing again. Each
// step changes only the page, then waits until the checker pattern lies exactly at the new
// rectangle.
TEST_F(PluginElementsTest, AnInstancePaintsOverItsElementAndFollowsScrollingSizeAndDisplay) {
  WebBrowserView *view = make();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(page(view, "/placed.htm", kPlaced));
  ASSERT_TRUE(waitFor([] { return !cp::callsOf("new").empty() && pluginWindow(); }));
  const cp::Call made = cp::callsOf("new")[0];
  // The names and values come in a fixed order: the resolved type, the element's attributes as
  // written in the markup, the param children, and last the page's address as baseurl.
  EXPECT_EQ(made.text, std::string(kPhoto) + "|id=o|type=" + kPhoto +
                           "|width=120|height=80|onplugindata=got|style=position:absolute;left:100px;top:50px"
                           "|album=a b|baseurl=" + http_.url("/placed.htm"));
  const auto values = cp::callsOf("setvalue");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].code, 11u);
  EXPECT_EQ(values[0].element.page, webkit_web_view_get_page_id(view->web));
  // With an instance running, the object's fallback content must not be laid out.
  EXPECT_EQ(js(view, "getComputedStyle(document.getElementById('fb')).display"), "none");

  ASSERT_TRUE(waitFor([] { return checkerExactlyAt({100, 50, 120, 80}); }));
  EXPECT_EQ(pluginWindow()->style & 0xC00u, 0u) << "the window takes no focus from the view";
  EXPECT_GT(pluginWindow()->zorder, port().zorder(table().getWindow(view)));

  // The window keeps to view coordinates: scrolled by 30, the element's top goes from 50 to 20
  // while its left stays 100.
  js(view, "window.scrollTo(0, 30)");
  ASSERT_TRUE(waitFor([] { return checkerExactlyAt({100, 20, 120, 80}); }));
  js(view, "document.getElementById('o').style.width = '60px'");
  ASSERT_TRUE(waitFor([] { return checkerExactlyAt({100, 20, 60, 80}); }));
  js(view, "document.getElementById('o').style.display = 'none'");
  // display:none hides the window through its show code instead of removing it, so pluginWindow()
  // must still be non-null here. Pixel (101, 21) is just inside the element's corner at (100, 20)
  // and turns white once the block behind it shows.
  ASSERT_TRUE(waitFor([] { return pluginWindow()->showCode == 8193; }));
  ASSERT_TRUE(waitFor([] { return port().pixel(101, 21) == 0xFFFFFFFF; })) << "the page shows again";
  js(view, "document.getElementById('o').style.display = ''");
  // Only the display value was cleared, so the inline width of 60px and the scroll offset still
  // count.
  ASSERT_TRUE(waitFor([] { return checkerExactlyAt({100, 20, 60, 80}); }));
}

// Drives one instance through focus, keys, a click, posted data and blur. The order matters: keys
// reach the instance only while its element has the focus.
TEST_F(PluginElementsTest, KeysFocusAndPostedDataReachTheInstanceOfTheFocusedElement) {
  WebBrowserView *view = make();
  ASSERT_TRUE(page(view, "/keys.htm", kPlaced));
  ASSERT_TRUE(waitFor([] { return pluginWindow() != nullptr; }));
  void *window = table().getWindow(view);

  // Not focused: keys stay the page's.
  port().send(window, 0x1802, 65, 0);
  port().send(window, 0x1801, 65, 0);
  // Nothing signals that a key was not delivered, so the test gives it a fixed time to turn up.
  pumpFor(200);
  EXPECT_TRUE(eventsOf(0x1802).empty());

  // The tabIndex makes the object focusable. The global o is used by the later scripts of this
  // test.
  js(view, "var o = document.getElementById('o'); o.tabIndex = 0; o.focus(); document.activeElement === o");
  // The instance has to learn of its focus before the keys are sent, or they would still go to the
  // page.
  ASSERT_TRUE(waitFor([] { return !eventsOf(0x8011).empty(); }));
  port().send(window, 0x1802, 65, 0);
  port().send(window, 0x1801, 65, 0);
  port().send(window, 0x1803, 65, 0);
  // Waiting for the two later events also covers 0x1802, which was sent first and is indexed
  // below.
  ASSERT_TRUE(waitFor([] { return !eventsOf(0x1801).empty() && !eventsOf(0x8013).empty(); }));
  EXPECT_EQ(eventsOf(0x1802)[0].wParam, 65u);
  EXPECT_EQ(eventsOf(0x1801)[0].wParam, 65u);
  // The message was sent with lParam 0; the instance sees 0x8000 for 0x1801, but 0 for 0x8013.
  EXPECT_EQ(eventsOf(0x1801)[0].lParam, 0x8000u);
  EXPECT_EQ(eventsOf(0x8013)[0].lParam, 0u);
  // A key the plug-in refuses counts as handled; one it accepts passes on.
  cp::state().refusedKeys = {66};
  EXPECT_EQ(port().send(window, 0x1802, 66, 0), 2);
  // A click reaches no instance.
  const size_t before = cp::callsOf("event").size();
  // The high half is x and the low half y: (110, 60) is 10 px inside the element's corner at (100,
  // 50), so the click really hits it.
  port().send(window, 0x1813, 0, (110u << 16) | 60u);
  port().send(window, 0x1812, 0, (110u << 16) | 60u);
  pumpFor(300);
  const auto after = cp::callsOf("event");
  for (size_t i = before; i < after.size(); ++i)
    EXPECT_TRUE(after[i].code == 0x4104u || after[i].code == 0x8011u || after[i].code == 0x8012u) << after[i].code;

  // postData answers true for the element with an instance and false for a new object that was
  // never put into the page.
  EXPECT_EQ(js(view, "String(o.postData('url:a.htm')) + String(document.createElement('object').postData('x'))"),
            "truefalse");
  EXPECT_EQ(js(view, "try { o.postData(); 'none' } catch (e) { e.name }"), "TypeError");
  EXPECT_EQ(js(view, "String(o.postData('x'.repeat(70000)))"), "false");
  ASSERT_TRUE(waitFor([] { return !eventsOf(0).empty(); }));
  // Text after "url:" is resolved against the page's address, so a.htm next to /keys.htm becomes
  // /a.htm on the same server.
  EXPECT_EQ(eventsOf(0)[0].text, "url:" + http_.url("/a.htm"));
  // A long text arrives whole.
  js(view, "o.postData('p:' + 'é'.repeat(5000))");
  ASSERT_TRUE(waitFor([] { return eventsOf(0).size() >= 2; }));
  // The size is in UTF-8 bytes: 2 for "p:" and 2 for each é, 10002 in all.
  EXPECT_EQ(eventsOf(0)[1].text.size(), 2u + 5000u * 2u);
  EXPECT_EQ(eventsOf(0).size(), 2u) << "the refused text never arrived";

  js(view, "o.blur()");
  ASSERT_TRUE(waitFor([] { return !eventsOf(0x8012).empty(); }));
}

// The first argument picks the page function: 0 the one named by onplugindata, 1 the one named by
// onstate. Other numbers and unknown handles are dropped, so four calls leave two entries in seen.
TEST_F(PluginElementsTest, ThePluginPropertyCallHandsItsTextToThePageFunction) {
  WebBrowserView *view = make();
  ASSERT_TRUE(page(view, "/call.htm",
                   std::string(kPlaced) + "<script>function onState(t) { seen.push('state:' + t); }"
                                          "document.getElementById('o').setAttribute('onstate', 'onState');</script>"));
  ASSERT_TRUE(waitFor([] { return !cp::callsOf("setvalue").empty(); }));
  // The handle that identifies an instance to the property call is the wParam of its setvalue
  // call.
  void *handle = reinterpret_cast<void *>(cp::callsOf("setvalue")[0].wParam);
  // Quotes and brackets would end a string literal early if the text were pasted into a script as
  // it is; it must arrive unchanged.
  const char tricky[] = "it's \"quoted\"); alert(1); (";
  table().processPluginProperty(0, tricky, handle);
  table().processPluginProperty(1, "ready", handle);
  table().processPluginProperty(7, "ignored", handle);
  int stranger = 0;
  table().processPluginProperty(0, "nobody", &stranger);
  ASSERT_TRUE(waitFor([&] { return js(view, "String(seen.length)") == "2"; }));
  EXPECT_EQ(js(view, "seen[0]"), tricky);
  EXPECT_EQ(js(view, "seen[1]"), "state:ready");
}

TEST_F(PluginElementsTest, ElementsResolveToTheirPluginTypesOrTheMissingPluginBox) {
  WebBrowserView *view = make();
  ASSERT_TRUE(page(view, "/kinds.htm",
                   "<object id='stock' classid='TAVRIX:STOCK' width='50' height='40'></object>"
                   "<object id='junk' type='application/x-tavrix-photo-plugin;v=1' classid='junk:9' width='50'"
                   " height='40'><p id='fb'>fallback</p></object>"
                   "<object id='flash' type='application/x-shockwave-flash' width='50' height='40'></object>"
                   "<object id='other' classid='clsid:0000' width='50' height='40'></object>"
                   "<embed id='mp3' src='x.mp3' width='50' height='40'>"
                   "<embed id='MP3' src='x.MP3' width='50' height='40'>"
                   "<object id='nosize' type='application/x-tavrix-photo-plugin'></object>"));
  ASSERT_TRUE(waitFor([] { return cp::callsOf("new").size() >= 4; }));
  // Leaves time for an unwanted fifth instance to appear before the list is compared.
  pumpFor(300);
  std::vector<std::string> types;
  for (const cp::Call &c : cp::callsOf("new")) types.push_back(c.text.substr(0, c.text.find('|')));
  // In document order: stock by its classid in capitals, junk by its type despite the parameter
  // and the unknown classid, mp3 by its extension, and nosize. The flash, other and MP3 elements
  // get no instance.
  EXPECT_EQ(types, (std::vector<std::string>{"application/x-tavrix-stock-plugin", kPhoto, kMedia, kPhoto}));
  EXPECT_EQ(js(view, "getComputedStyle(document.getElementById('fb')).display"), "none");
  // The % is replaced by the quoted id, for example 'flash'.
  const std::string missing = "getComputedStyle(document.getElementById(%)).backgroundImage.indexOf('Missing') > 0";
  auto shows = [&](const char *id) {
    std::string s = missing;
    s.replace(s.find('%'), 1, std::string("'") + id + "'");
    return js(view, s);
  };
  EXPECT_EQ(shows("flash"), "true");
  EXPECT_EQ(shows("other"), "true");
  // The extension is matched by case: x.MP3 gets no instance, but no missing-plug-in box either.
  EXPECT_EQ(shows("MP3"), "false");
  EXPECT_EQ(shows("junk"), "false");
  // The box's plug-ins are not listed to pages.
  EXPECT_EQ(js(view, "navigator.plugins.length + ',' + navigator.mimeTypes.length"), "0,0");
  // No size of its own: the screen's, set on the element too.
  const auto windows = cp::callsOf("setwindow");
  bool screenSized = false;
  for (const cp::Call &c : windows) screenSized = screenSized || (c.window.width == 1280 && c.window.height == 720);
  EXPECT_TRUE(screenSized);
  ASSERT_TRUE(waitFor([&] { return js(view, "document.getElementById('nosize').style.width") == "1280px"; }));
}

// The configured 960 x 540 takes the place of the 1280 x 720 that an element without a size gets
// otherwise.
TEST_F(PluginElementsTest, APageWithoutWidthGetsThePagesScreenSize) {
  addConfig("screen-width = 960\nscreen-height = 540\n");
  WebBrowserView *view = make();
  ASSERT_TRUE(page(view, "/screen.htm", "<object type='application/x-tavrix-photo-plugin'></object>"));
  ASSERT_TRUE(waitFor([] { return !cp::callsOf("setwindow").empty(); }));
  EXPECT_EQ(cp::callsOf("setwindow")[0].window.width, 960u);
  EXPECT_EQ(cp::callsOf("setwindow")[0].window.height, 540u);
}

TEST_F(PluginElementsTest, AnUntrustedPageGetsNoInstance) {
  WebBrowserView *view = make();
  const std::string local = "http://localhost:" + http_.url("").substr(http_.url("").rfind(':') + 1);
  http_.set("/untrusted.htm", {200, "text/html", std::string("<html><body>") + kPlaced + "</body></html>"});
  ASSERT_TRUE(open(view, local + "/untrusted.htm"));
  // The missing-plug-in box shows that the element has been decided on; only then does the absence
  // of a "new" call mean anything.
  ASSERT_TRUE(waitFor([&] {
    return js(view, "getComputedStyle(document.getElementById('o')).backgroundImage.indexOf('Missing') > 0") ==
           "true";
  }));
  EXPECT_TRUE(cp::callsOf("new").empty());
  EXPECT_EQ(pluginWindow(), nullptr);
  EXPECT_EQ(js(view, "String(document.getElementById('o').postData('x'))"), "false");
}

TEST_F(PluginElementsTest, DestroyingTheViewDestroysEveryInstanceEvenInsideACall) {
  WebBrowserView *view = make();
  std::string body;
  for (int i = 0; i < 3; ++i)
    body += "<object id='o" + std::to_string(i) + "' type='application/x-tavrix-photo-plugin' width='20' height='20'>"
            "</object>";
  ASSERT_TRUE(page(view, "/three.htm", body));
  ASSERT_TRUE(waitFor([] { return cp::state().live == 3; }));
  EXPECT_EQ(webview::pluginCount(), 3);
  // The view goes while an instance handles posted data: that instance goes once the call has
  // returned, the others at once.
  static WebBrowserView *s_view;
  // The static hands the view to the hook below, whose lambda captures nothing.
  s_view = view;
  cp::state().duringEvent = [](const NpEvent *event) {
    if (event->event == NP_EVENT_POST_DATA) table().destroyView(s_view, 1);
  };
  // The timeout lets js() get its answer first; posting directly would destroy the view while its
  // script is still being evaluated.
  js(view, "setTimeout(function() { document.getElementById('o1').postData('bye'); }, 0)");
  ASSERT_TRUE(waitFor([] { return cp::state().live == 0; }));
  EXPECT_EQ(webview::pluginCount(), 0);
  // One destroy for each instance: the one whose call was running is neither skipped nor destroyed
  // twice.
  EXPECT_EQ(cp::callsOf("destroy").size(), 3u);
  EXPECT_EQ(pluginWindow(), nullptr);
}

}  // namespace
