// Plug-in URL streams on the real engine: the checker plug-in asks for streams through the
// browser table, http files come through the engine's download of the page's view (from a
// loopback python3 http.server, and from the harness's server where a response must be held
// or a cookie checked), ui:// files box-side from the UI image.
#include "plugin_fixture.h"

#include "mc_file.h"
#include "xvfb_test_env.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <climits>
#include <memory>
#include <string>

using namespace viewtest;

namespace {

// python3's http.server on loopback, serving one folder.
class PythonHttpServer {
 public:
  explicit PythonHttpServer(const std::filesystem::path &root) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      execlp("python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
             root.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(out[1]);
    // "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/) ..."
    std::string seen;
    char buffer[256];
    pollfd p{out[0], POLLIN, 0};
    while (port_ == 0 && poll(&p, 1, 10000) > 0) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<size_t>(n));
      const size_t at = seen.find(" port ");
      if (at != std::string::npos && seen.find(' ', at + 6) != std::string::npos) port_ = std::atoi(seen.c_str() + at + 6);
    }
    // Its request log goes on into the pipe: a reader thread keeps the pipe from filling.
    drain_ = std::thread([fd = out[0]] {
      char sink[4096];
      while (read(fd, sink, sizeof sink) > 0) {
      }
      close(fd);
    });
  }
  ~PythonHttpServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (drain_.joinable()) drain_.join();
  }
  std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  bool running() const { return port_ > 0; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::thread drain_;
};

// The engine port's temporary area, where stream files go.
std::filesystem::path temporaryArea() {
  char host[PATH_MAX];
  if (!McFileSys_mapPath("./temp", host, sizeof host)) return {};
  return host;
}

std::vector<std::string> streamFiles() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(temporaryArea(), ec))
    if (entry.path().filename().string().rfind("plugin-stream-", 0) == 0) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

class PluginStreamsTest : public PluginElementsTest {
 protected:
  // A trusted page with one instance; its NPP.
  NpInstance *instanceOnPage(const std::string &path, const std::string &body = std::string()) {
    view_ = make();
    if (!view_ || !page(view_, path, "<object id='o' type='application/x-tavrix-photo-plugin' width='40' height='30'>"
                                     "</object>" + body))
      return nullptr;
    if (!waitFor([] { return !cp::callsOf("new").empty(); })) return nullptr;
    return static_cast<NpInstance *>(cp::callsOf("new")[0].instance);
  }
  static const NpBrowserFunctions &npn() { return *cp::browser(); }
  static std::vector<std::string> endsOf(const std::string &url) {
    std::vector<std::string> out;
    for (const cp::Call &c : cp::state().calls)
      if ((c.what == "destroystream" || c.what == "urlnotify" || c.what == "asfile") && c.text.rfind(url, 0) == 0)
        out.push_back(c.what + ":" + std::to_string(c.code));
    return out;
  }
  static bool notified(size_t n = 1) {
    return waitFor([n] { return cp::callsOf("urlnotify").size() >= n; });
  }
  WebBrowserView *view_ = nullptr;
};

TEST_F(PluginStreamsTest, TenMegabytesFromPythonsServerArriveByteExactInOrderAsStreamAndAsFile) {
  const std::filesystem::path root = temporaryArea().parent_path() / "served";
  std::filesystem::create_directories(root);
  const std::string bytes = patternBytes(10u << 20);
  writeTestFile(root / "ten.bin", bytes);
  PythonHttpServer server(root);
  ASSERT_TRUE(server.running());
  NpInstance *npp = instanceOnPage("/ten.htm");
  ASSERT_NE(npp, nullptr);
  const std::string url = server.url("/ten.bin");
  cp::state().writeReady = 100000;  // not a power of two: chunks never line up with the engine's
  ASSERT_EQ(npn().getUrlNotify(npp, url.c_str(), nullptr, nullptr), NP_ERR_NONE);
  ASSERT_TRUE(notified());
  EXPECT_EQ(endsOf(url), (std::vector<std::string>{"destroystream:0", "urlnotify:0"}));
  EXPECT_TRUE(cp::state().streamed[url] == bytes) << cp::state().streamed[url].size() << " bytes";
  EXPECT_EQ(cp::state().oversized, 0) << "no write longer than NPP_WriteReady allowed";
  EXPECT_EQ(cp::state().outOfOrder, 0);
  const auto made = cp::callsOf("newstream");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].code, 10u << 20) << "the length";
  EXPECT_EQ(made[0].text, url + "|application/octet-stream");

  cp::reset();
  cp::state().streamType = NP_STREAM_ASFILEONLY;
  ASSERT_EQ(npn().getUrlNotify(npp, url.c_str(), nullptr, nullptr), NP_ERR_NONE);
  ASSERT_TRUE(notified());
  EXPECT_EQ(endsOf(url), (std::vector<std::string>{"asfile:0", "destroystream:0", "urlnotify:0"}));
  EXPECT_TRUE(cp::state().asFile[url] == bytes) << "identical content";
  EXPECT_TRUE(cp::callsOf("write").empty());
  EXPECT_TRUE(streamFiles().empty()) << "the stream's files are removed at its end";
}

TEST_F(PluginStreamsTest, MissingFilesUnknownSchemesAndUiFiles) {
  NpInstance *npp = instanceOnPage("/kinds.htm");
  ASSERT_NE(npp, nullptr);
  int data = 5;
  // A 404 (relative to the element's document), a scheme nobody reads, a ui:// file.
  ASSERT_EQ(npn().getUrlNotify(npp, "missing.bin", nullptr, &data), NP_ERR_NONE);
  ASSERT_EQ(npn().getUrlNotify(npp, "gopher://127.0.0.1/x", nullptr, nullptr), NP_ERR_NONE);
  ASSERT_EQ(npn().getUrlNotify(npp, "ui://plugin/pattern.bin", nullptr, nullptr), NP_ERR_NONE);
  ASSERT_EQ(npn().getUrlNotify(npp, "ui://plugin/none.bin", nullptr, nullptr), NP_ERR_NONE);
  ASSERT_TRUE(notified(4));
  EXPECT_EQ(endsOf(http_.url("/missing.bin")), (std::vector<std::string>{"urlnotify:1"}));
  for (const cp::Call &c : cp::callsOf("urlnotify"))
    if (c.text == http_.url("/missing.bin")) {
      EXPECT_EQ(c.wParam, reinterpret_cast<uintptr_t>(&data));
    }
  EXPECT_EQ(endsOf("gopher://127.0.0.1/x"), (std::vector<std::string>{"urlnotify:1"}));
  // The box writes its own addresses with three slashes.
  EXPECT_EQ(endsOf("ui:///plugin/none.bin"), (std::vector<std::string>{"urlnotify:1"}));
  EXPECT_EQ(endsOf("ui:///plugin/pattern.bin"), (std::vector<std::string>{"destroystream:0", "urlnotify:0"}));
  EXPECT_TRUE(cp::state().streamed["ui:///plugin/pattern.bin"] == patternBytes(kUiPatternBytes));
  for (const cp::Call &c : cp::callsOf("newstream"))
    EXPECT_EQ(c.text, "ui:///plugin/pattern.bin|application/octet-stream") << "only the file that is there starts";
  EXPECT_TRUE(streamFiles().empty());
}

TEST_F(PluginStreamsTest, TheFirstWriteComesFromTheEnginesIntermediateFileBeforeTheDownloadEnds) {
  const std::string bytes = patternBytes(10u << 20);
  http_.set("/held.bin", {200, "application/x-held", bytes, true});  // half, then wait
  NpInstance *npp = instanceOnPage("/held.htm");
  ASSERT_NE(npp, nullptr);
  const std::string url = http_.url("/held.bin");
  ASSERT_EQ(npn().getUrlNotify(npp, "held.bin", nullptr, nullptr), NP_ERR_NONE);
  ASSERT_TRUE(waitFor([] { return !cp::callsOf("write").empty(); }));
  EXPECT_TRUE(cp::callsOf("destroystream").empty()) << "the first write came while the download ran";
  // The engine grows "<destination>.wkdownload" and renames it at the end: if this name
  // changes, streams arrive only once downloads have finished. The stream reads the growing
  // file through a second name of its own, which the rename leaves in place.
  const std::vector<std::string> files = streamFiles();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0] + ".stream", files[1]);
  EXPECT_EQ(files[0] + ".wkdownload", files[2]);
  EXPECT_EQ(std::filesystem::file_size(temporaryArea() / files[0]), 0u) << "the destination stays empty meanwhile";
  EXPECT_GT(std::filesystem::file_size(temporaryArea() / files[2]), 0u);
  EXPECT_TRUE(std::filesystem::equivalent(temporaryArea() / files[1], temporaryArea() / files[2]));
  http_.release();
  ASSERT_TRUE(notified());
  EXPECT_EQ(endsOf(url), (std::vector<std::string>{"destroystream:0", "urlnotify:0"}));
  EXPECT_TRUE(cp::state().streamed[url] == bytes);
  EXPECT_EQ(cp::callsOf("newstream")[0].text, url + "|application/x-held");
  EXPECT_TRUE(streamFiles().empty());
}

TEST_F(PluginStreamsTest, ClosingTheViewMidStreamEndsItAsAUserBreak) {
  http_.set("/slow.bin", {200, "application/octet-stream", patternBytes(4u << 20), true});
  NpInstance *npp = instanceOnPage("/slow.htm");
  ASSERT_NE(npp, nullptr);
  ASSERT_EQ(npn().getUrlNotify(npp, "slow.bin", nullptr, nullptr), NP_ERR_NONE);
  ASSERT_EQ(npn().getUrlNotify(npp, "ui://plugin/pattern.bin", "", nullptr), NP_ERR_NONE);
  const std::string held = http_.url("/slow.bin");
  ASSERT_TRUE(waitFor([&] {
    for (const cp::Call &c : cp::callsOf("write"))
      if (c.text == held) return true;
    return false;
  }));
  table().destroyView(view_, 1);
  ASSERT_TRUE(waitFor([] { return cp::state().live == 0; }));
  std::vector<std::string> seen;
  for (const cp::Call &c : cp::state().calls)
    if (c.what == "destroystream" || c.what == "urlnotify" || c.what == "destroy")
      seen.push_back(c.what + ":" + std::to_string(c.code));
  // The ui:// stream may have ended already; the held one ends as broken off, before the instance.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(seen.end() - 3, seen.end()),
            (std::vector<std::string>{"destroystream:2", "urlnotify:2", "destroy:0"}));
  http_.release();
  EXPECT_TRUE(waitFor([] { return streamFiles().empty(); }));
}

// Waits until the engine's network side holds a cookie `name` for `url`: a page's
// document.cookie write reaches it only after the script has returned, so a request started at
// once may still go without it.
bool waitForNetworkCookie(WebKitWebView *web, const std::string &url, const std::string &name) {
  struct Ask {
    std::string name;
    bool pending = false, found = false;
  };
  auto ask = std::make_shared<Ask>();
  ask->name = name;
  WebKitCookieManager *cookies =
      webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(web));
  return pumpUntil([&] {
    if (!ask->pending && !ask->found) {
      ask->pending = true;
      webkit_cookie_manager_get_cookies(
          cookies, url.c_str(), nullptr,
          [](GObject *source, GAsyncResult *result, gpointer user) {
            std::unique_ptr<std::shared_ptr<Ask>> held(static_cast<std::shared_ptr<Ask> *>(user));
            Ask &a = **held;
            GList *list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            for (GList *l = list; l; l = l->next)
              if (a.name == soup_cookie_get_name(static_cast<SoupCookie *>(l->data))) a.found = true;
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            a.pending = false;
          },
          new std::shared_ptr<Ask>(ask));
    }
    return ask->found;
  }, 30000);
}

TEST_F(PluginStreamsTest, TheStreamsRequestCarriesThePagesCookie) {
  http_.set("/private.bin", {200, "application/octet-stream", "secret bytes"});
  http_.requireCookie("/private.bin", "session=k42");
  NpInstance *npp = instanceOnPage("/cookie.htm");
  ASSERT_NE(npp, nullptr);
  ASSERT_EQ(npn().getUrlNotify(npp, "private.bin", nullptr, nullptr), NP_ERR_NONE);
  ASSERT_TRUE(notified());
  EXPECT_EQ(endsOf(http_.url("/private.bin")), (std::vector<std::string>{"urlnotify:1"})) << "refused without it";
  js(view_, "document.cookie = 'session=k42; path=/'");
  ASSERT_TRUE(waitForNetworkCookie(view_->web, http_.url("/private.bin"), "session"));
  // On a loaded machine a request can still leave before the cookie reaches the downloads of
  // the engine's network side: ask again a few times, until one stream is let through.
  for (int attempt = 0; attempt < 10; ++attempt) {
    cp::reset();
    ASSERT_EQ(npn().getUrlNotify(npp, "private.bin", nullptr, nullptr), NP_ERR_NONE);
    ASSERT_TRUE(notified());
    if (endsOf(http_.url("/private.bin")) == std::vector<std::string>{"destroystream:0", "urlnotify:0"}) break;
    pumpUntil([] { return false; }, 200);
  }
  EXPECT_EQ(endsOf(http_.url("/private.bin")), (std::vector<std::string>{"destroystream:0", "urlnotify:0"}));
  EXPECT_EQ(cp::state().streamed[http_.url("/private.bin")], "secret bytes");
}

TEST_F(PluginStreamsTest, ATargetOpensTheUrlInThatFrame) {
  http_.set("/next.htm", {200, "text/html", "<html><body>next</body></html>"});
  NpInstance *npp = instanceOnPage("/target.htm");
  ASSERT_NE(npp, nullptr);
  EXPECT_EQ(npn().getUrl(npp, "javascript:document.title='ran'", "_self"), NP_ERR_GENERIC);
  EXPECT_EQ(npn().getUrl(npp, "JAVASCRIPT:document.title='ran'", "_top"), NP_ERR_GENERIC);
  ASSERT_EQ(npn().getUrl(npp, "next.htm", "_self"), NP_ERR_NONE);
  ASSERT_TRUE(waitFor([&] { return view_->documentUrl() == http_.url("/next.htm"); }));
  EXPECT_TRUE(cp::callsOf("newstream").empty());
  EXPECT_TRUE(waitFor([] { return cp::state().live == 0; })) << "the instance went with its page";
  EXPECT_NE(js(view_, "document.title"), "ran");
}

}  // namespace
