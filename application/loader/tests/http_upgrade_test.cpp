// The HTTP version-server check against a python3 HTTP server on 127.0.0.1 whose answers the
// tests write: the loader ticks on its own thread, the transport runs over the SDK timer, and
// the events arrive at the recording "control" table.
#include "loader_module.h"
#include "loader_parts_internal.h"
#include "loader_test_env.h"
#include "sdk_timer.h"
#include "transport.h"

namespace {

using namespace loadertest;

// Answers each path with the [status, body] of routes.json (read again for every request) and
// appends the path to requests.log before it answers.
constexpr char kServer[] = R"PY(
import http.server, json, sys
routes_file, log_file = sys.argv[1], sys.argv[2]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'
    def do_GET(self):
        with open(log_file, 'a') as f:
            f.write(self.path + '\n')
        with open(routes_file) as f:
            routes = json.load(f)
        status, body = routes.get(self.path, [404, 'missing'])
        data = body.encode('latin-1')
        self.send_response(status)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

std::string jsonText(const std::string &text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

class HttpUpgrade : public TransportLoaderEnv {
 protected:
  void SetUp() override {
    TransportLoaderEnv::SetUp();
    writeFile(dir_ / "server.py", kServer);
    serve({});
    std::string port;
    ASSERT_TRUE(server_.start({LOADER_PYTHON, (dir_ / "server.py").string(), (dir_ / "routes.json").string(),
                               (dir_ / "requests.log").string()},
                              &port));
    port_ = std::stoi(port);
  }
  void TearDown() override {
    server_.stop();
    TransportLoaderEnv::TearDown();
  }
  // The server's answers from now on: path → {status, body}.
  void serve(const std::map<std::string, std::pair<int, std::string>> &routes) {
    std::string json = "{";
    for (const auto &[path, answer] : routes) {
      if (json.size() > 1) json += ",";
      json += jsonText(path) + ":[" + std::to_string(answer.first) + "," + jsonText(answer.second) + "]";
    }
    writeFile(dir_ / "routes.json", json + "}");
    std::remove((dir_ / "requests.log").c_str());
  }
  std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string requests() const {
    std::ifstream in(dir_ / "requests.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static uint32_t state() {
    uint32_t s = 99;
    HttpUpgrd_testState(&s, nullptr);
    return s;
  }
  static bool waitPosted(uintptr_t code) {
    return waitUntil([code] {
      const std::vector<uintptr_t> p = postedSoFar();
      return std::find(p.begin(), p.end(), code) != p.end();
    });
  }
  static std::vector<uintptr_t> codes() {
    std::vector<uintptr_t> out;
    for (const Posted &p : takePosted()) out.push_back(p.p1);
    return out;
  }
  Child server_;
  int port_ = 0;
};

TEST_F(HttpUpgrade, DescriptionServedDirectlyIsCheckedOnce) {
  serve({{"/desc", {200, standard(31, 3, 1, "1.3")}}});
  HttpUpgrd_HttpStart(url("/desc").c_str());
  ASSERT_TRUE(waitUntil([] { return state() == 3; }));
  EXPECT_EQ(requests(), "/desc\n");
  EXPECT_EQ(codes(), std::vector<uintptr_t>({UVO_DVB_UPGRADE_MANUAL}));
  const auto r = decodeRecord();
  EXPECT_EQ(r.at("download_flag"), "1");
  EXPECT_EQ(r.at("download_url"), "http://up.example/1.3");
}

TEST_F(HttpUpgrade, AnswerNamingTheVersionServerLeadsToIt) {
  serve({{"/first", {200, "VersionServer\r\n" + url("/real") + "\r\nTimeServer 10.0.0.1\r\n"}},
         {"/real", {200, standard(31, 3, 2, "1.3")}}});
  HttpUpgrd_HttpStart(url("/first").c_str());
  ASSERT_TRUE(waitUntil([] { return state() == 3; }));
  EXPECT_EQ(requests(), "/first\n/real\n");
  EXPECT_EQ(codes(), std::vector<uintptr_t>({UVO_DVB_UPGRADE_FORCE}));
}

TEST_F(HttpUpgrade, UnusableAnswersAndAddresses) {
  const std::string longServer = "VersionServer " + url("/" + std::string(3000, 'a')) + "\r\nTimeServer";
  struct Case {
    const char *what;
    std::string page;      // the page's address (path on the server, or a whole address)
    int status;
    std::string body;
    std::string requests;  // what the server saw
    bool error;            // 5725 posted once
    uint32_t state;        // where the check waits
  };
  const Case cases[] = {
      {"server without TimeServer", "/a", 200, "VersionServer http://127.0.0.1:1/x", "/a\n", true, 2},
      {"server address too long", "/a", 200, longServer, "/a\n", true, 2},
      {"not found", "/a", 404, "gone", "/a\n", true, 1},
      {"server error", "/a", 500, "oops", "/a\n", true, 1},
      {"moved without a place", "/a", 302, "", "/a\n", false, 1},
      {"a local file", "file:///etc/passwd", 200, "", "", true, 1},
      {"an empty address", "", 200, "", "", true, 1},
      {"longer than the field", "/" + std::string(2200, 'b'), 200, "", "", true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    serve({{"/a", {c.status, c.body}}});
    Capture::clear();
    const bool onServer = !c.page.empty() && c.page[0] == '/';
    const std::string address = onServer ? url(c.page) : c.page;
    HttpUpgrd_HttpStart(address.c_str());
    if (c.error) {
      ASSERT_TRUE(waitPosted(UVO_IPLOADER_SERVER_ERROR));
    } else {
      ASSERT_TRUE(waitUntil([] { return logged("status 0/302"); }));
    }
    // A few more ticks: nothing else follows.
    const uint32_t ticks = Loader_getSupport()->ticks.load();
    ASSERT_TRUE(waitUntil([ticks] { return Loader_getSupport()->ticks.load() > ticks + 3; }));
    EXPECT_EQ(requests(), c.requests);
    EXPECT_EQ(codes(), c.error ? std::vector<uintptr_t>({UVO_IPLOADER_SERVER_ERROR}) : std::vector<uintptr_t>{});
    EXPECT_EQ(state(), c.state);
    HttpUpgrd_HttpStart(nullptr);  // leaves the case's state behind (5725)
    codes();
  }
}

TEST_F(HttpUpgrade, SecondStartRequestsExactlyItsShorterAddress) {
  serve({{"/a-long-description-name", {200, standard(31, 3, 1, "1.3")}}, {"/d", {200, standard(31, 3, 1, "1.3")}}});
  HttpUpgrd_HttpStart(url("/a-long-description-name").c_str());
  ASSERT_TRUE(waitUntil([] { return state() == 3; }));
  ASSERT_TRUE(waitPosted(UVO_DVB_UPGRADE_MANUAL));
  codes();
  HttpUpgrd_HttpStart(url("/d").c_str());
  ASSERT_TRUE(waitUntil([] { return state() == 3; }));
  EXPECT_EQ(requests(), "/a-long-description-name\n/d\n");
}

class RegionalHttpUpgrade : public HttpUpgrade {
 protected:
  std::string configText() const override { return "debug-loader-level = 7\nupgrade-check-item = Regional\n"; }
};

TEST_F(RegionalHttpUpgrade, TheRegionalCheckDecides) {
  boxAddress() = 0x7F000001;
  const std::string ranges =
      "<IPRANGE><range_num>1</range_num><group_range1>127.0.0.1-127.0.0.9</group_range1></IPRANGE>";
  // The standard check would refuse it (no ProductType, no box id range).
  serve({{"/r", {200, regional(ranges, 3, 1)}}});
  HttpUpgrd_HttpStart(url("/r").c_str());
  ASSERT_TRUE(waitUntil([] { return state() == 3; }));
  EXPECT_EQ(codes(), std::vector<uintptr_t>({UVO_DVB_UPGRADE_MANUAL}));
  EXPECT_EQ(decodeRecord().at("download_url"), "http://region.example/");
}

// Starts from the page thread while the transport answers and the loader ticks (run under
// ThreadSanitizer too).
TEST_F(HttpUpgrade, StartsFromThePageThreadWhileAnswersArrive) {
  serve({{"/first", {200, "VersionServer\r\n" + url("/real") + "\r\nTimeServer"}},
         {"/real", {200, standard(31, 3, 1, "1.3")}},
         {"/desc", {200, standard(31, 3, 1, "1.3")}}});
  std::thread page([this] {
    for (int i = 0; i < 20; ++i) {
      HttpUpgrd_HttpStart(url(i % 2 ? "/first" : "/desc").c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(i * 3));
    }
    HttpUpgrd_HttpStart(url("/first").c_str());
  });
  page.join();
  ASSERT_TRUE(waitUntil([] { return state() == 3; }));
  ASSERT_TRUE(waitPosted(UVO_DVB_UPGRADE_MANUAL));
  EXPECT_EQ(decodeRecord().at("download_flag"), "1");
}

}  // namespace
