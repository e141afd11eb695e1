// The page scripts' channel in the real engine: the tests' copy of the web-process extension
// (the box's page scripts and a probe module after them) connected to a box side in this
// process. A trusted page frames an untrusted, sandboxed one.
#include "../../webcore/events/tests/engine_fixture.h"
#include "jsbridge.h"

#include <string>
#include <vector>

namespace {

using enginetest::EngineTest;

// One page request as the box saw it, copied out because the record is valid only during the
// handler's call. The test scripts give each request its own n, so n tells the requests apart.
struct Request {
  uint64_t page, frame;
  int main, trusted;
  std::string url, text;
  double n;
};
std::vector<Request> g_requests;

// n stays -1 when the record holds no finite number "n", so such a request can't be taken for one
// of the numbered requests the tests wait for.
void onProbe(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  double n = -1;
  jsbridge_record_number(record, "n", &n);
  const char *text = jsbridge_record_text(record, "t");
  g_requests.push_back({from->page, from->frame, from->mainFrame, from->trusted, from->url ? from->url : "",
                        text ? text : "", n});
}

// The marker depends on the frame's trust, so the two frames of one page get different records and
// a test can tell whose settings a frame received.
void settingsOfTheTests(void *, const JsBridgeRequester *frame, JsBridgeRecord *settings) {
  jsbridge_record_set_text(settings, "marker", frame->trusted ? "trusted" : "untrusted");
  jsbridge_record_set_number(settings, "screenWidth", 960);
}

// The sandboxed frame reports what its probe saw to its parent.
const char kHost[] =
    "<html><body><script>var sub = '';"
    "addEventListener('message', function(e) { sub = String(e.data); });</script>"
    "<iframe sandbox='allow-scripts' srcdoc=\"<script>boxProbe.request('probe', {n: 2, t: 'sub'});"
    "setInterval(function() { parent.postMessage(boxProbe.notices() + '#' + boxProbe.settings(), '*'); }, 20);"
    "</script>\"></iframe>"
    "<script>boxProbe.request('probe', {n: 1, t: 'main', page: 12345, frame: 7, mainFrame: false});</script>"
    "</body></html>";

class PageChannel : public EngineTest {
 protected:
  void SetUp() override {
    if (access((std::string(TAVRIX_TEST_EXTENSION_DIR) + "/libtavrixwebprocess.so").c_str(), R_OK) != 0)
      GTEST_SKIP() << "the probe extension was not built";
    EngineTest::SetUp();
    // A skip or a fatal failure in the base class returns only from its own SetUp, so it has to be
    // asked for here before the engine is used.
    if (IsSkipped() || HasFatalFailure()) return;
    loadConfig("js-trusted-origins = keytest\n");
    g_requests.clear();
    // The handler and the provider are set for the whole process, not for one connection. They
    // must stand before a page loads, since a request with no handler is dropped and settings are
    // filled as a frame opens.
    jsbridge_set_request_handler("probe", onProbe, nullptr);
    jsbridge_set_settings_provider(settingsOfTheTests, nullptr);
    pages_["host"] = kHost;
    // A main frame's trust comes from the address the box holds for the page, not from what the
    // web process reports, so the test supplies that address itself.
    jsbridge_set_page_url(pageId(), "keytest://host");
  }
  void TearDown() override {
    jsbridge_set_request_handler("probe", nullptr, nullptr);
    jsbridge_set_settings_provider(nullptr, nullptr);
    jsbridge_set_page_url(pageId(), nullptr);
    EngineTest::TearDown();
  }
  // The result points into g_requests and goes stale when another request is appended: use it at
  // once or copy the entry.
  const Request *requestWith(double n) {
    for (const Request &r : g_requests)
      if (r.n == n) return &r;
    return nullptr;
  }
  // Counts lines, not occurrences: a line containing the text twice adds one.
  static int countOf(const std::string &text) {
    int count = 0;
    for (const std::string &line : sdktest::Capture::lines())
      if (line.find(text) != std::string::npos) ++count;
    return count;
  }
};

TEST_F(PageChannel, RequestsArriveWithTheirFramesAndNoticesReachEveryFrame) {
  loadUri("keytest://host");
  // The frames send independently, so neither request can be expected first.
  ASSERT_TRUE(spinUntil([&] { return requestWith(1) && requestWith(2); })) << g_requests.size();
  const Request main = *requestWith(1), sub = *requestWith(2);
  // The box's knowledge of each frame, whatever the record says of pages and frames.
  EXPECT_EQ(main.page, pageId());
  EXPECT_EQ(main.main, 1);
  EXPECT_EQ(main.trusted, 1);
  EXPECT_EQ(main.url, "keytest://host");
  EXPECT_EQ(main.text, "main");
  EXPECT_EQ(sub.page, pageId());
  EXPECT_EQ(sub.main, 0);
  // A sandbox without allow-same-origin gives the frame an opaque origin, which is never trusted,
  // even inside a trusted page.
  EXPECT_EQ(sub.trusted, 0);
  EXPECT_NE(sub.frame, main.frame);
  // The main frame's record claims page 12345, frame 7 and mainFrame false; none of that may show
  // in what the handler receives.
  EXPECT_NE(main.frame, 7u);

  // Each frame got its settings record.
  EXPECT_EQ(js("JSON.parse(boxProbe.settings()).marker"), "trusted");
  // The subframe posts its state every 20 ms and sub keeps the latest post, so the check polls
  // until a post with the settings has come.
  ASSERT_TRUE(spinUntil([&] { return js("sub").find("\"marker\":\"untrusted\"") != std::string::npos; })) << js("sub");

  JsBridgeRecord *record = jsbridge_record_new();
  jsbridge_record_set_text(record, "word", "hello");
  jsbridge_record_set_number(record, "count", 3);
  // Two frames are open, the main one and the sandboxed one; notices go to untrusted frames as
  // well.
  EXPECT_EQ(jsbridge_page_notice(pageId(), "probe", record), 2);
  EXPECT_EQ(jsbridge_page_notice(pageId() + 1000, "probe", record), 0) << "no frames of another page";
  jsbridge_record_free(record);
  const std::string expected = "{\"word\":\"hello\",\"count\":3}";
  EXPECT_TRUE(spinUntil([&] { return js("boxProbe.notices()") == expected; })) << js("boxProbe.notices()");
  // rfind from position 0 is a prefix test: the posted text is the notice, '#', then the settings.
  EXPECT_TRUE(spinUntil([&] { return js("sub").rfind(expected + "#", 0) == 0; })) << js("sub");

  // A "settings" notice updates what the page scripts read.
  JsBridgeRecord *settings = jsbridge_record_new();
  jsbridge_record_set_number(settings, "screenWidth", 1280);
  EXPECT_EQ(jsbridge_page_notice(pageId(), "settings", settings), 2);
  jsbridge_record_free(settings);
  EXPECT_TRUE(spinUntil([&] { return js("JSON.parse(boxProbe.settings()).screenWidth") == "1280"; }));
}

TEST_F(PageChannel, UnknownNamesAndOversizedRecordsAreDroppedAndLoggedOnce) {
  loadUri("keytest://host");
  ASSERT_TRUE(spinUntil([&] { return requestWith(1) != nullptr; }));
  sdktest::Capture::clear();
  // many has 41 fields (f0 to f39 and n) against a limit of 32, and the joined text has 1999
  // characters against 1023 bytes.
  js("boxProbe.request('nosuch', {n: 3}); boxProbe.request('nosuch', {n: 4});"
     "var many = {}; for (var i = 0; i < 40; ++i) many['f' + i] = i; many.n = 5;"
     "boxProbe.request('probe', many); boxProbe.request('probe', many);"
     "boxProbe.request('probe', {n: 6, t: new Array(2000).join('x')});"
     "boxProbe.request('probe', {n: 7, list: [1, 2]});"  // no plain value: goes as undefined
     "boxProbe.request('probe', {n: 8, t: 'last'}); 0");
  // Request 8 is sent last on the same connection, so once it is here, 5 and 6 were dropped and
  // are not merely late.
  ASSERT_TRUE(spinUntil([&] { return requestWith(8) != nullptr; }));
  EXPECT_EQ(requestWith(5), nullptr);
  EXPECT_EQ(requestWith(6), nullptr);
  EXPECT_NE(requestWith(7), nullptr);
  EXPECT_EQ(countOf("page request 'nosuch'"), 1);
  // Three oversized records, two by field count and one by text length, share a single log line.
  EXPECT_EQ(countOf("its record is too large"), 1);
}

}  // namespace
