// The network settings in the real engine under a private Xvfb: the box's cookie file read
// before the first page and written after loads, the engine's text cookie file, the run-time
// proxy with the hosts that go direct, the TLS-errors policy, the credentials prompt of 401 and
// 407 challenges, and the page events of proxy and TLS failures in the box's views. Servers are
// loopback Python and openssl processes started by the test.
#include "view_harness.h"

#include "jscore_api.h"
#include "mc_event.h"
#include "mc_file.h"
#include "sdk_ini.h"
#include "sdk_test_support.h"
#include "web_engine.h"
#include "web_network.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine_test_loop.h"
#include "engine_test_process.h"
#include "xvfb_test_env.h"  // after gtest: X11 defines names gtest uses

namespace fs = std::filesystem;

namespace {

bool runningTest(const char *name) {
  return std::string(::testing::GTEST_FLAG(filter)).find(name) != std::string::npos;
}

std::string readAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A loopback child process that prints its port on its first output line.
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string> &argv) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char *> args;
      for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    FILE *in = fdopen(out[0], "r");
    if (in && std::fscanf(in, "%d", &port_) != 1) port_ = 0;
    if (in) std::fclose(in);
  }
  ServerProcess(ServerProcess &&other) noexcept : pid_(std::exchange(other.pid_, -1)), port_(other.port_) {}
  ServerProcess(const ServerProcess &) = delete;
  ServerProcess &operator=(const ServerProcess &) = delete;
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The browser application as the credentials prompt sees it: EventFrame present (page events
// flow) and one "webPrompt" widget whose slots the test reads and answers.
constexpr int kPromptId = 5;
struct PromptWidget {
  bool present = true;
  bool shown = false;
  int shows = 0;
  std::string title;
  std::u16string messages[2];
  int selected = 0;
};
PromptWidget g_prompt;

void **browserappTable() {
  static void *table[54] = {};
  return table;
}

void registerBoxModules() {
  static void *control[21] = {reinterpret_cast<void *>(viewtest::controlSend),
                              reinterpret_cast<void *>(viewtest::controlPost)};
  void **b = browserappTable();
  b[3] = reinterpret_cast<void *>(viewtest::browserappEventFrame);
  b[13] = reinterpret_cast<void *>(viewtest::browserappGetOption);
  b[19] = reinterpret_cast<void *>(+[](int id, const char *) { return id == kPromptId ? (g_prompt.shown ? 0x11 : 0x21) : 0; });
  b[20] = reinterpret_cast<void *>(+[](const char *name) {
    return g_prompt.present && name && std::string(name) == "webPrompt" ? kPromptId : 0;
  });
  b[21] = reinterpret_cast<void *>(+[](int id) {
    if (id == kPromptId) g_prompt.shown = true, ++g_prompt.shows;
    return 0;
  });
  b[22] = reinterpret_cast<void *>(+[](int id) {
    if (id == kPromptId) g_prompt.shown = false;
    return 0;
  });
  b[28] = reinterpret_cast<void *>(+[](int id, const char *text) {
    if (id == kPromptId) g_prompt.title = text ? text : "";
  });
  b[29] = reinterpret_cast<void *>(+[](int id, int index) -> const uint16_t * {
    if (id != kPromptId || index < 0 || index > 1) return nullptr;
    return reinterpret_cast<const uint16_t *>(g_prompt.messages[index].c_str());
  });
  b[30] = reinterpret_cast<void *>(+[](int id, int index, const uint16_t *text) {
    if (id != kPromptId || index < 0 || index > 1) return;
    g_prompt.messages[index] = text ? std::u16string(reinterpret_cast<const char16_t *>(text)) : std::u16string();
  });
  b[31] = reinterpret_cast<void *>(+[](int id) { return id == kPromptId ? g_prompt.selected : 0; });
  b[32] = reinterpret_cast<void *>(+[](int id, int value) {
    if (id == kPromptId) g_prompt.selected = value;
  });
  b[49] = reinterpret_cast<void *>(+[](int id) -> const char * {
    return id == kPromptId && g_prompt.present ? "webPrompt" : nullptr;
  });
  SdkModule record{};
  record.table = control;
  sdk_registerModule("control", &record);
  record.table = b;
  sdk_registerModule("browserapp", &record);
}

std::u16string u16(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The user's answer, given as the widget's page does: texts, result slot, then the widget hides.
void answerPrompt(const std::string &user, const std::string &password, bool confirm) {
  void **b = static_cast<void **>(sdk_getBrowserappOps());
  ASSERT_NE(b, nullptr);
  auto setMessage = reinterpret_cast<void (*)(int, int, const uint16_t *)>(b[30]);
  const std::u16string u = u16(user), p = u16(password);
  setMessage(kPromptId, 0, reinterpret_cast<const uint16_t *>(u.c_str()));
  setMessage(kPromptId, 1, reinterpret_cast<const uint16_t *>(p.c_str()));
  reinterpret_cast<void (*)(int, int)>(b[32])(kPromptId, confirm ? 1 : 0);
  reinterpret_cast<int (*)(int)>(b[22])(kPromptId);
}

// A loopback HTTP proxy that wants Basic credentials ("user:password" in argv[2]): a request
// without them gets 407; with them, a page whose title is "proxy|<requested URI>".
ServerProcess proxyWithAccount(const std::string &account) {
  const std::string script =
      "import base64, http.server, sys\n"
      "want = 'Basic ' + base64.b64encode(sys.argv[1].encode()).decode()\n"
      "class H(http.server.BaseHTTPRequestHandler):\n"
      "  def do_GET(self):\n"
      "    if self.headers.get('Proxy-Authorization') != want:\n"
      "      body = b'<html><head><title>proxy-denied</title></head></html>'\n"
      "      self.send_response(407); self.send_header('Proxy-Authenticate', 'Basic realm=\"proxy\"')\n"
      "    else:\n"
      "      body = ('<html><head><title>proxy|%s</title></head></html>' % self.path).encode()\n"
      "      self.send_response(200)\n"
      "    self.send_header('Content-Type', 'text/html'); self.send_header('Content-Length', str(len(body)))\n"
      "    self.end_headers(); self.wfile.write(body)\n"
      "  def log_message(self, *a): pass\n"
      "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
      "print(s.server_address[1], flush=True)\n"
      "s.serve_forever()\n";
  return ServerProcess({"python3", "-c", script, account});
}

constexpr char kProxyAccount[] = "box:p:w@d";

// The process-wide set-up: display, configuration with a cookie file written beforehand,
// event manager, engine.
class NetworkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<XvfbTestFolder>();
    ASSERT_EQ(folder_->start("webnet-test"), "");
    dir = folder_->dir();
    ASSERT_EQ(McFileSys_setRoot(dir.c_str()), 1);
    // A cookie for the loopback host as an earlier run left it: one session cookie, one that
    // expires in the future, and one long expired.
    const double future = static_cast<double>(time(nullptr)) + 86400;
    webnet::HostCookies stored{
        "127.0.0.1",
        {webnet::StoredCookie{"kept", "fromfile", "127.0.0.1", "/", 5.0, false, false, true},
         webnet::StoredCookie{"until", "tomorrow", "127.0.0.1", "/", future, false, false, false},
         webnet::StoredCookie{"gone", "expired", "127.0.0.1", "/", 1000.0, false, false, false}}};
    ASSERT_TRUE(webnet::writeCookieFile("cookies.dat", {stored}));
    std::string config =
        "sleep-time = 0\ndebug-webcore-level = 7\nlocal-storage-dir = /webdata/\n"
        "cookie = /cookies.dat\ncookie-curl = /cookies.txt\nproxy_exclusive = direct.test\n";
    // Settings read once at start: the test that needs them gets its own process with them.
    if (runningTest("PerHostLimit")) config += "cookie-recore-cnt-per-domain = 3\n";
    if (runningTest("IgnoringTlsErrors")) config += "webkit-ignore-ssl-errors = y\n";
    sdktest::Capture::install();  // the warning of the start; no secret in any line
    // The configured proxy with an account, right or wrong.
    if (runningTest("ProxyAccount")) {
      proxy.reset(new ServerProcess(proxyWithAccount(kProxyAccount)));
      ASSERT_GT(proxy->port(), 0);
      config += "proxy-server-ip = 127.0.0.1\nproxy-server-port = " + std::to_string(proxy->port()) +
                "\nproxy-user = box\nproxy-passwd = " + (runningTest("WrongProxyAccount") ? "nope" : "p:w@d") + "\n";
    }
    writeTestFile(dir / "config.ini", config);
    fs::create_directories(dir / "home");
    setenv("HOME", (dir / "home").c_str(), 1);
    sdk_ini_setPortingDirectory(dir.c_str());
    ASSERT_EQ(sdk_ini_initialize(), 1);
    sdk_modBridge_initialize();
    registerBoxModules();
    webview::setWindowPort(&viewtest::port());
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(event_manager_start(), 0);
    ASSERT_EQ(WebEngine_start(), 0);
    ASSERT_EQ(WebBrowser_initialize(), 1);
  }

  void TearDown() override {
    WebBrowser_destroyAllViews();
    WebEngine_shutdown();
    proxy.reset();
    event_manager_finalize();
    McFileSys_setRoot(nullptr);
    folder_.reset();
  }

  static inline fs::path dir;
  static inline std::unique_ptr<ServerProcess> proxy;

 private:
  std::unique_ptr<XvfbTestFolder> folder_;
};

bool runUntil(const std::function<bool()> &done, int limitMs = 60000) { return runLoopUntil(done, limitMs); }

struct Load {
  bool finished = false;
  GQuark domain = 0;
  int code = -1;
};

class View {
 public:
  View() {
    window_ = gtk_offscreen_window_new();
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(WebEngine_context()));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_FINISHED) {
                         static_cast<View *>(self)->load_.finished = true;
                         webnet::saveCookies(false);  // as the box's views do
                       }
                     }),
                     this);
    bindPageToItsProcess(view_);  // a frame's open waits up to 3 s for the binding otherwise
    g_signal_connect(view_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent, gchar *, GError *error, gpointer self) {
                       auto *v = static_cast<View *>(self);
                       v->load_.domain = error->domain;
                       v->load_.code = error->code;
                       return TRUE;
                     }),
                     this);
  }
  ~View() { gtk_widget_destroy(window_); }
  Load load(const std::string &uri) {
    load_ = Load{};
    webkit_web_view_load_uri(view_, uri.c_str());
    EXPECT_TRUE(runUntil([this] { return load_.finished; })) << "no end of load for " << uri;
    return load_;
  }
  std::string title() const {
    const char *t = webkit_web_view_get_title(view_);
    return t ? t : "";
  }
  std::string titleOnceItStartsWith(const std::string &prefix) {
    runUntil([&] { return title().rfind(prefix, 0) == 0; }, 10000);
    return title();
  }

 private:
  GtkWidget *window_ = nullptr;
  WebKitWebView *view_ = nullptr;
  Load load_;
};

// A view of the box (the "WebBrowser" table's MainFrame): its loads post the page events.
class BoxView {
 public:
  BoxView() { view_ = WebBrowser_interface()->createView(nullptr, "MainFrame", 0, 0, 320, 240, 1); }
  ~BoxView() { WebBrowser_destroyAllViews(); }
  void open(const std::string &url) {
    viewtest::events().clear();
    EXPECT_EQ(WebBrowser_interface()->openUrl(view_, url.c_str()), 0) << url;
  }
  std::string title() const {
    const char *t = view_ && view_->web ? webkit_web_view_get_title(view_->web) : nullptr;
    return t ? t : "";
  }
  // Waits until the title begins with the prefix; answers the title.
  std::string titleOnceItStartsWith(const std::string &prefix) {
    viewtest::pumpUntil([&] { return title().rfind(prefix, 0) == 0; }, 60000);
    return title();
  }

 private:
  WebBrowserView *view_ = nullptr;
};

bool waitForEvent(uintptr_t code) { return viewtest::pumpUntil([code] { return viewtest::sawEvent(code); }, 60000); }

// Answers every request with a page whose title is "<tag>|<request line path>|<Cookie header>|"
// followed by document.cookie; "/set" also sets the cookie fresh=1 for an hour.
ServerProcess pythonServer(const std::string &tag) {
  const std::string script =
      "import http.server, sys\n"
      "class H(http.server.BaseHTTPRequestHandler):\n"
      "  def do_GET(self):\n"
      "    t = '%s|%s|%s|' % (sys.argv[1], self.path, self.headers.get('Cookie') or '')\n"
      "    body = ('<html><head><script>var m = location.search.match(/set=([^&]*)/);'\n"
      "      ' if (m) m[1].split(\",\").forEach(function(n) { document.cookie = n + \"=1; path=/\"; });'\n"
      "      ' document.title = %r + document.cookie;</script></head></html>' % t).encode()\n"
      "    self.send_response(200); self.send_header('Content-Type', 'text/html')\n"
      "    if self.path.endswith('/set'): self.send_header('Set-Cookie', 'fresh=1; Max-Age=3600; Path=/')\n"
      "    self.send_header('Content-Length', str(len(body))); self.end_headers(); self.wfile.write(body)\n"
      "  def log_message(self, *a): pass\n"
      "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
      "print(s.server_address[1], flush=True)\n"
      "s.serve_forever()\n";
  return ServerProcess({"python3", "-c", script, tag});
}

TEST(NetworkEngine, TheStoredCookiesReachPagesAndTheServer) {
  ServerProcess server = pythonServer("direct");
  ASSERT_GT(server.port(), 0);
  View view;
  view.load("http://127.0.0.1:" + std::to_string(server.port()) + "/page");
  const std::string title = view.titleOnceItStartsWith("direct|");
  EXPECT_NE(title.find("|kept=fromfile; until=tomorrow|"), std::string::npos) << title;
  EXPECT_NE(title.find("|kept=fromfile; until=tomorrow", title.rfind('|')), std::string::npos) << title;
  EXPECT_EQ(title.find("gone"), std::string::npos) << title;
}

TEST(NetworkEngine, LoadsWriteTheJarInBothFiles) {
  ServerProcess server = pythonServer("direct");
  ASSERT_GT(server.port(), 0);
  View view;
  view.load("http://127.0.0.1:" + std::to_string(server.port()) + "/set");
  const fs::path file = NetworkEnvironment::dir / "cookies.dat";
  std::vector<webnet::HostCookies> hosts;
  const auto holds = [&](const char *name) {
    webnet::readCookieFile("cookies.dat", hosts);
    for (const auto &h : hosts)
      for (const auto &c : h.cookies)
        if (c.name == name) return h.host == "127.0.0.1";
    return false;
  };
  EXPECT_TRUE(runUntil([&] { return holds("fresh"); })) << "fresh=1 never reached " << file;
  // The session cookie is written back as one, so it outlives a restart.
  bool keptIsSession = false;
  for (const auto &h : hosts)
    for (const auto &c : h.cookies)
      if (c.name == "kept") keptIsSession = c.session && c.value == "fromfile";
  EXPECT_TRUE(keptIsSession);
  EXPECT_FALSE(fs::exists(NetworkEnvironment::dir / "cookies.dat.part"));
  // The engine's own text file, one tab-separated line per cookie.
  EXPECT_TRUE(runUntil([&] { return readAll(NetworkEnvironment::dir / "cookies.txt").find("\tfresh\t1") != std::string::npos; }))
      << readAll(NetworkEnvironment::dir / "cookies.txt");
}

TEST(NetworkEngine, ProxyInfoSwitchesTheProxyAndListedHostsGoDirect) {
  ServerProcess origin = pythonServer("direct");
  ServerProcess proxy = pythonServer("proxy");
  ASSERT_GT(origin.port(), 0);
  ASSERT_GT(proxy.port(), 0);
  const std::string port = std::to_string(origin.port());
  for (const char *bad : {"http://127.0.0.1", "socks5://127.0.0.1:1080", "http://u:p@127.0.0.1:80", ""})
    EXPECT_EQ(webnet::setProxyInfo(bad), -1) << bad;
  ASSERT_EQ(webnet::setProxyInfo(("http://127.0.0.1:" + std::to_string(proxy.port())).c_str()), 0);
  View view;
  struct Case {
    std::string url;
    const char *via;
  } cases[] = {
      {"http://far.test:" + port + "/a", "proxy|http://far.test:"},
      {"http://127.0.0.1:" + port + "/b", "direct|/b"},
      {"http://localhost:" + port + "/c", "direct|/c"},
  };
  for (const auto &c : cases) {
    view.load(c.url);
    EXPECT_EQ(view.titleOnceItStartsWith(c.via).rfind(c.via, 0), 0u) << c.url << ": " << view.title();
  }
  // A listed host is asked directly: it does not resolve, so the load fails instead of
  // reaching the proxy.
  const Load direct = view.load("http://direct.test:" + port + "/d");
  EXPECT_NE(view.title().rfind("proxy|", 0), 0u) << view.title();
  EXPECT_NE(direct.code, -1) << "a load of an unresolvable listed host succeeded";
}

// The names of the jar's cookies for a URL, in name order.
std::string cookieNames(const std::string &uri) {
  struct Result {
    bool done = false;
    std::vector<std::string> names;
  } result;
  WebKitCookieManager *manager =
      webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(WebEngine_context()));
  webkit_cookie_manager_get_cookies(
      manager, uri.c_str(), nullptr,
      +[](GObject *source, GAsyncResult *res, gpointer data) {
        auto *r = static_cast<Result *>(data);
        GList *list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), res, nullptr);
        for (GList *l = list; l; l = l->next) r->names.push_back(soup_cookie_get_name(static_cast<SoupCookie *>(l->data)));
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        r->done = true;
      },
      &result);
  runUntil([&] { return result.done; }, 10000);
  std::sort(result.names.begin(), result.names.end());
  std::string text;
  for (const auto &n : result.names) text += n + " ";
  return text;
}

TEST(NetworkEngine, PerHostLimitRemovesTheLastCookieOfAFullHost) {
  ServerProcess server = pythonServer("direct");
  ASSERT_GT(server.port(), 0);
  const std::string base = "http://localhost:" + std::to_string(server.port()) + "/";
  View view;
  view.load(base + "?set=b,c,d");
  EXPECT_TRUE(runUntil([&] { return cookieNames(base) == "b c d "; }, 20000)) << cookieNames(base);
  view.load(base + "?set=e");
  EXPECT_TRUE(runUntil([&] { return cookieNames(base) == "b c e "; }, 20000)) << cookieNames(base);
  // The file's own host is under the limit and keeps its cookies.
  EXPECT_EQ(cookieNames("http://127.0.0.1/"), "kept until ");
}

// A self-signed server on loopback: "openssl s_server -www".
class TlsServer {
 public:
  TlsServer() {
    const fs::path d = NetworkEnvironment::dir;
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" +
                             (d / "key.pem").string() + "' -out '" + (d / "cert.pem").string() + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0) return;
    for (int attempt = 0; attempt < 20 && !server_; ++attempt) {
      port_ = 20000 + static_cast<int>((getpid() * 7 + attempt * 131) % 30000);
      const std::string script =
          "import socket, subprocess, sys\n"
          "s = socket.socket(); s.bind(('127.0.0.1', int(sys.argv[1]))); s.close()\n"
          "print(sys.argv[1], flush=True)\n"
          "import os; os.execvp('openssl', ['openssl', 's_server', '-quiet', '-www', '-accept', '127.0.0.1:' + sys.argv[1],"
          " '-cert', sys.argv[2], '-key', sys.argv[3]])\n";
      server_ = std::make_unique<ServerProcess>(std::vector<std::string>{
          "python3", "-c", script, std::to_string(port_), (d / "cert.pem").string(), (d / "key.pem").string()});
      if (server_->port() != port_) server_.reset();
    }
  }
  int port() const { return server_ ? port_ : 0; }

 private:
  std::unique_ptr<ServerProcess> server_;
  int port_ = 0;
};

TEST(NetworkEngine, ASelfSignedServerFailsByDefault) {
  TlsServer server;
  ASSERT_GT(server.port(), 0);
  View view;
  Load load;
  // openssl listens a moment after the port is printed: a refused connection is retried.
  runUntil([&] {
    load = view.load("https://127.0.0.1:" + std::to_string(server.port()) + "/");
    return !(load.domain == WEBKIT_NETWORK_ERROR && load.code == WEBKIT_NETWORK_ERROR_TRANSPORT);
  }, 30000);
  EXPECT_EQ(load.domain, G_TLS_ERROR) << load.code;
  // In a view of the box the failure is the page event of a secure connection that failed.
  BoxView box;
  box.open("https://127.0.0.1:" + std::to_string(server.port()) + "/");
  EXPECT_TRUE(waitForEvent(WEB_EVENT_ERR_TIMEOUT));
}

TEST(NetworkEngine, IgnoringTlsErrorsLoadsASelfSignedServerAndWarns) {
  EXPECT_NE(sdktest::Capture::all().find("webkit-ignore-ssl-errors is set"), std::string::npos);
  TlsServer server;
  ASSERT_GT(server.port(), 0);
  View view;
  Load load;
  runUntil([&] {
    load = view.load("https://127.0.0.1:" + std::to_string(server.port()) + "/");
    return load.code == -1;
  }, 30000);
  EXPECT_EQ(load.code, -1) << g_quark_to_string(load.domain);
}

// A server whose pages under /a/ and /b/ want Basic credentials ann:s3cret, in two realms: the
// title is "ok|<path>|<user>" when they come, else the 401 page's "denied|<path>".
ServerProcess authServer() {
  const std::string script =
      "import base64, http.server\n"
      "want = 'Basic ' + base64.b64encode(b'ann:s3cret').decode()\n"
      "class H(http.server.BaseHTTPRequestHandler):\n"
      "  def do_GET(self):\n"
      "    realm = 'box' if self.path.startswith('/a/') else 'other'\n"
      "    if self.headers.get('Authorization') == want:\n"
      "      body = ('<html><head><title>ok|%s|ann</title></head></html>' % self.path).encode()\n"
      "      self.send_response(200)\n"
      "    else:\n"
      "      body = ('<html><head><title>denied|%s</title></head></html>' % self.path).encode()\n"
      "      self.send_response(401); self.send_header('WWW-Authenticate', 'Basic realm=\"%s\"' % realm)\n"
      "    self.send_header('Content-Type', 'text/html'); self.send_header('Content-Length', str(len(body)))\n"
      "    self.end_headers(); self.wfile.write(body)\n"
      "  def log_message(self, *a): pass\n"
      "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
      "print(s.server_address[1], flush=True)\n"
      "s.serve_forever()\n";
  return ServerProcess({"python3", "-c", script});
}

bool promptShown() { return viewtest::pumpUntil([] { return g_prompt.shown; }, 60000); }

TEST(NetworkEngine, A401AsksInThePromptWidgetAndTheAnswerIsKeptPerAddress) {
  ServerProcess server = authServer();
  ASSERT_GT(server.port(), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  BoxView view;

  // Without the widget the request goes on without credentials: the 401 page.
  g_prompt.present = false;
  view.open(base + "/a/first");
  EXPECT_EQ(view.titleOnceItStartsWith("denied|"), "denied|/a/first");
  EXPECT_EQ(g_prompt.shows, 0);
  g_prompt.present = true;

  view.open(base + "/a/page");
  ASSERT_TRUE(promptShown());
  EXPECT_EQ(g_prompt.title, "Input");
  EXPECT_EQ(g_prompt.messages[0], u"User:");
  EXPECT_EQ(g_prompt.messages[1], u"PassWord:");
  answerPrompt("ann", "s3cret", true);
  EXPECT_EQ(view.titleOnceItStartsWith("ok|"), "ok|/a/page|ann");
  EXPECT_EQ(g_prompt.messages[1], u"") << "the widget keeps no password once read";

  // Another address of the realm, then the same address again: no prompt.
  view.open(base + "/a/next");
  EXPECT_EQ(view.titleOnceItStartsWith("ok|/a/next"), "ok|/a/next|ann");
  view.open(base + "/a/page");
  EXPECT_EQ(view.titleOnceItStartsWith("ok|/a/page"), "ok|/a/page|ann");
  EXPECT_EQ(g_prompt.shows, 1);

  // An address of another realm asks again; a wrong answer asks once more (the server
  // refused it), and a cancel shows the 401 page with its page event.
  view.open(base + "/b/page");
  ASSERT_TRUE(promptShown()) << view.title();
  EXPECT_EQ(g_prompt.shows, 2);
  answerPrompt("ann", "wrong", true);
  ASSERT_TRUE(viewtest::pumpUntil([] { return g_prompt.shows == 3 && g_prompt.shown; }, 60000)) << g_prompt.shows;
  answerPrompt("", "", false);
  EXPECT_EQ(view.titleOnceItStartsWith("denied|"), "denied|/b/page");
  EXPECT_TRUE(waitForEvent(WEB_EVENT_HTTP_STATUS_BASE + 401));

  // Nothing the user typed reaches the log.
  EXPECT_EQ(sdktest::Capture::all().find("s3cret"), std::string::npos);
  EXPECT_EQ(sdktest::Capture::all().find("wrong"), std::string::npos);
}

TEST(NetworkEngine, TheConfiguredProxyAccountAuthenticatesWithoutAPrompt) {
  ServerProcess origin = pythonServer("direct");
  ASSERT_GT(origin.port(), 0);
  BoxView view;
  // A password with ':' and '@' goes through as it is.
  view.open("http://far.test/page");
  EXPECT_EQ(view.titleOnceItStartsWith("proxy|http"), "proxy|http://far.test/page");
  EXPECT_EQ(g_prompt.shows, 0);
  // A listed host goes direct.
  view.open("http://127.0.0.1:" + std::to_string(origin.port()) + "/near");
  EXPECT_EQ(view.titleOnceItStartsWith("direct|").rfind("direct|/near", 0), 0u) << view.title();
  EXPECT_EQ(sdktest::Capture::all().find("p:w@d"), std::string::npos);
}

TEST(NetworkEngine, AWrongProxyAccountPromptsOnTheRetry) {
  BoxView view;
  view.open("http://far.test/page");
  ASSERT_TRUE(promptShown());
  answerPrompt("box", "p:w@d", true);
  EXPECT_EQ(view.titleOnceItStartsWith("proxy|http"), "proxy|http://far.test/page");
  EXPECT_EQ(g_prompt.shows, 1);
}

TEST(NetworkEngine, AnUnreachableProxyGivesTheProxyEvent) {
  // A port nobody listens on: bound, then closed.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  close(fd);
  ASSERT_EQ(webnet::setProxyInfo(("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port))).c_str()), 0);
  BoxView view;
  view.open("http://far.test/page");
  EXPECT_TRUE(waitForEvent(WEB_EVENT_ERR_PROXY));
  EXPECT_FALSE(viewtest::sawEvent(WEB_EVENT_ERR_CONNECT));
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);
  return RUN_ALL_TESTS();
}
