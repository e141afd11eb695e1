// Sessions through real peers: the served ui and file schemes, the cookie file, HTTP and
// SOCKS proxies on loopback, FTP upload; and the edge answers of the curl_net layer.
#include "transport_test_env.h"

#include "curl_scheme.h"
#include "sdk_rdfs.h"

#include <sys/stat.h>

#include <sstream>

using namespace transporttest;

namespace {

// Byte i is (7 * i + 3) mod 256. The value depends on the offset, so a resumed read that starts at
// the wrong byte shows up unless it is off by a multiple of 256.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return bytes;
}

class TransportPeers : public TransportTest {
 protected:
  // A resource image with a 1,000-byte member, one whose name holds a space, and a page.
  void packImage() {
    const fs::path ui = dir_ / "uisrc";
    writeFile(ui / "data.bin", pattern(1000));
    writeFile(ui / "dir/a b.htm", "<p>spaced</p>");
    writeFile(ui / "htmlData/index.htm", "<p>index</p>");
    // The command runs through the shell, so both paths are quoted. The image lands in dir_, which
    // is where the tests' setting "/ui.dat" finds it.
    const std::string command = std::string(TRANSPORT_RDFSPACK) + " --format 2 -o " + quote((dir_ / "ui.dat").string()) +
                                " " + quote(ui.string()) + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
};

TEST_F(TransportPeers, UiAndFileAddressesAreServedFromTheImageAndTheFileRoot) {
  packImage();
  writeFile(dir_ / "music/a.txt", "inside the root");
  up("tavrix-ui-file = /ui.dat\n");
  // The image has to be packed and named in the configuration before this opens it; sdk_rdfs_exit
  // at the end of the test is its counterpart.
  ASSERT_EQ(sdk_rdfs_init(), 0);
  struct Case {
    const char *address;
    int end;
    std::string body;
  };
  const Case cases[] = {
      {"ui://data.bin", TRANS_MSG_REQ_DONE, pattern(1000)},
      {"UI://htmlData/index.htm", TRANS_MSG_REQ_DONE, "<p>index</p>"},
      {"ui://dir/a%20b.htm", TRANS_MSG_REQ_DONE, "<p>spaced</p>"},
      {"ui://file:///htmlData/index.htm", TRANS_MSG_REQ_DONE, "<p>index</p>"},
      {"ui://missing.htm", TRANS_MSG_REQ_ERR, ""},
      {"ui://dir/a%zzb.htm", TRANS_MSG_REQ_ERR, ""},
      {"file:///music/a.txt", TRANS_MSG_REQ_DONE, "inside the root"},
      {"file:///music/missing.txt", TRANS_MSG_REQ_ERR, ""},  // never DONE with an empty body
      {"file:///../../etc/passwd", TRANS_MSG_REQ_ERR, ""},
      {"file:///music/../../../etc/passwd", TRANS_MSG_REQ_ERR, ""},
      {"file:///%2e%2e/%2e%2e/etc/passwd", TRANS_MSG_REQ_ERR, ""},
      {"file:///music", TRANS_MSG_REQ_ERR, ""},  // a directory
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address);
    TransportSession *s = get(c.address);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(notices_.waitEnd(s), c.end);
    // A failed session is judged by its end notice alone; the empty body in its case is a filler.
    if (c.end == TRANS_MSG_REQ_DONE) {
      EXPECT_EQ(body(s), c.body);
    }
    closeOnLoop(s);
  }
  sdk_rdfs_exit();
}

// Appends each piece to the std::string behind the context and reports it as fully taken. Used for
// headers and bodies alike, so the context decides where they land.
size_t collect(void *context, const char *data, size_t length) {
  static_cast<std::string *>(context)->append(data, length);
  return length;
}

// Resume offsets and the header-only request, straight through the scheme layer.
TEST_F(TransportPeers, ServedSchemesResumeAndAnswerHeaderOnlyRequests) {
  packImage();
  loadConfig("tavrix-ui-file = /ui.dat\n");
  ASSERT_EQ(sdk_rdfs_init(), 0);
  std::string bodyText, headers;
  // One request is changed step by step below. A field keeps its value until it is set again, so
  // the order matters: the resume offset, noBody and upload are each put back before the next
  // step.
  CurlSchemeRequest r{};
  r.url = "ui://data.bin";
  r.body = collect;
  r.header = collect;
  r.resumeFrom = 100;
  r.context = &bodyText;
  int64_t size = 0;
  EXPECT_EQ(curl_scheme_serve(&r, &size), CURL_SCHEME_OK);
  // Resuming at 100 delivers the last 900 bytes, but the size reported is still that of the whole
  // file.
  EXPECT_EQ(size, 1000);
  EXPECT_EQ(bodyText, pattern(1000).substr(100));

  // One past the 1000 bytes of the file, so there is no such position to resume from.
  r.resumeFrom = 1001;
  EXPECT_EQ(curl_scheme_serve(&r, &size), CURL_SCHEME_BAD_RESUME);
  r.resumeFrom = 0;
  r.noBody = 1;
  // Both callbacks now write to the headers string, so a body sent in spite of noBody would fail
  // the comparison.
  r.context = &headers;
  EXPECT_EQ(curl_scheme_serve(&r, &size), CURL_SCHEME_OK);
  EXPECT_EQ(headers, "Content-Length: 1000\r\nAccept-ranges: bytes\r\n");
  r.noBody = 0;
  r.upload = 1;
  // These addresses can only be read: an upload is answered with an abort.
  EXPECT_EQ(curl_scheme_serve(&r, &size), CURL_SCHEME_ABORTED);
  r.upload = 0;
  r.url = "ui://nothing-here";
  EXPECT_EQ(curl_scheme_serve(&r, &size), CURL_SCHEME_READ_ERROR);
  // A failure sets the size to -1, so a caller can't take a length from an earlier request for
  // this one.
  EXPECT_EQ(size, -1);
  sdk_rdfs_exit();

  // The path rule, as the engine's handler also uses it.
  struct PathCase {
    const char *url;
    int rc;
    const char *path;
  };
  // The part after the scheme is cut at the query or fragment and then unescaped, so
  // "a%20b.htm?x=1#top" gives "a b.htm". An escape cut short is refused, and so is "%00", whose
  // zero byte would end the name early wherever it is used as a C string. An address with no name,
  // or of another scheme, is a read error.
  const PathCase paths[] = {
      {"ui://htmlData/index.htm", 0, "htmlData/index.htm"},
      {"ui:init.htm", 0, "init.htm"},
      {"ui://a%20b.htm?x=1#top", 0, "a b.htm"},
      {"ui://file:///a/b.htm", 0, "a/b.htm"},
      {"ui://a%2", CURL_SCHEME_BAD_ESCAPE, ""},
      {"ui://a%00b", CURL_SCHEME_BAD_ESCAPE, ""},
      {"ui://", CURL_SCHEME_READ_ERROR, ""},
      {"http://x/", CURL_SCHEME_READ_ERROR, ""},
  };
  for (const PathCase &p : paths) {
    std::string path;
    EXPECT_EQ(curl_scheme_ui_path(p.url, path), p.rc) << p.url;
    // The string is new in each round, so the empty text expected on failure shows that no
    // half-decoded path is left in it.
    EXPECT_EQ(path, p.path) << p.url;
  }
  std::string name;
  EXPECT_EQ(curl_scheme_file_name("file:///C:/music/a.mp3", name), 0);
  EXPECT_EQ(name, "file:///C:/music/a.mp3");
  EXPECT_EQ(curl_scheme_file_name("file://host/dir/x%20y.txt", name), 0);
  EXPECT_EQ(name, "file:///dir/x y.txt");
}

// Strips the comment lines of a Netscape cookie file.
std::string cookieLines(const std::string &text) {
  std::string out, line;
  std::istringstream in(text);
  // Comment lines are left out because they describe the file, not the cookies. What remains can
  // be compared between two writers of the format.
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') out += line + "\n";
  return out;
}

TEST_F(TransportPeers, ServerCookiesLandInThePrivateCookieFileAndGoBack) {
  // The folder for the cookie file is made before the transport comes up.
  fs::create_directories(dir_ / "jar");
  up("cookie-curl = /jar/cookies.txt\n");
  serve();
  TransportSession *s = get(url("/setcookie"));
  ASSERT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_DONE);
  closeOnLoop(s);
  const fs::path jar = dir_ / "jar/cookies.txt";
  // The end of the session doesn't promise that the file is written yet, so the test waits until
  // the cookie's name appears in it.
  ASSERT_TRUE(waitUntil([&] { return readFile(jar).find("boxsession") != std::string::npos; }));
  struct stat st{};
  ASSERT_EQ(stat(jar.c_str(), &st), 0);
  // The mask leaves the permission bits: reading and writing for the owner and nothing for others,
  // as session cookies call for.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // What the curl tool writes for the same answer.
  const fs::path reference = dir_ / "curl-jar.txt";
  // The curl tool fetches the same address into its own jar, so the expected lines don't have to
  // be spelled out here.
  ASSERT_EQ(std::system((std::string(TRANSPORT_CURL) + " -s -o /dev/null -c " + reference.string() + " " +
                         url("/setcookie"))
                            .c_str()),
            0);
  EXPECT_EQ(cookieLines(readFile(jar)), cookieLines(readFile(reference)));
  // And the cookie goes back on the next session.
  TransportSession *next = get(url("/cookie"));
  ASSERT_EQ(notices_.waitEnd(next), TRANS_MSG_REQ_DONE);
  EXPECT_EQ(body(next), "boxsession=abc123");
  closeOnLoop(next);
}

TEST_F(TransportPeers, RequestsGoThroughTheConfiguredProxy) {
  // CMake's find_program leaves a value ending in NOTFOUND when the tool is absent; the test is
  // then skipped, not failed.
  if (std::string(TRANSPORT_TINYPROXY).find("NOTFOUND") != std::string::npos) GTEST_SKIP() << "tinyproxy missing";
  serve();
  // tinyproxy, HTTP kind: it adds its Via line to what the server sees.
  const int httpPort = freePort();
  writeFile(dir_ / "tinyproxy.conf", "Port " + std::to_string(httpPort) +
                                         "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\nMaxClients 20\n"
                                         "DisableViaHeader No\nViaProxyName \"boxtestproxy\"\n");
  Child tinyproxy;
  ASSERT_TRUE(tinyproxy.start({TRANSPORT_TINYPROXY, "-d", "-c", (dir_ / "tinyproxy.conf").string()}));
  // start returns before the proxy accepts connections. Without this wait the first request could
  // be refused.
  ASSERT_TRUE(waitForListener(httpPort));
  up("proxy-server-ip = 127.0.0.1\nproxy-server-port = " + std::to_string(httpPort) + "\n");
  TransportSession *s = get(url("/hello"));
  ASSERT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_DONE);
  EXPECT_EQ(body(s), "hello world");
  closeOnLoop(s);
  // The right body alone would also come from a direct connection. The name from the Via line in
  // the server's log proves that the request went through the proxy.
  EXPECT_NE(serverLog().find("boxtestproxy"), std::string::npos) << serverLog();
  // A proxy text given through the control code replaces it (HTTP kind).
  onLoop([] { EXPECT_EQ(transport_control(nullptr, TRANS_CTRL_PROXY, "http://127.0.0.1:1"), 1); });
  s = get(url("/hello"));
  EXPECT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_ERR);
  closeOnLoop(s);
}

// microsocks, "socks5" in lower case: through it while it runs, refused once it is gone.
TEST_F(TransportPeers, RequestsGoThroughASocksProxy) {
  if (std::string(TRANSPORT_MICROSOCKS).find("NOTFOUND") != std::string::npos) GTEST_SKIP() << "microsocks missing";
  serve();
  const int socksPort = freePort();
  Child microsocks;
  ASSERT_TRUE(microsocks.start({TRANSPORT_MICROSOCKS, "-i", "127.0.0.1", "-p", std::to_string(socksPort)}));
  ASSERT_TRUE(waitForListener(socksPort));
  up("proxy-server-ip = 127.0.0.1\nproxy-server-port = " + std::to_string(socksPort) + "\nproxy-type = socks5\n");
  EXPECT_TRUE(logged("socks5://127.0.0.1:" + std::to_string(socksPort) + " kind 5"));
  TransportSession *s = get(url("/hello"));
  ASSERT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_DONE);
  closeOnLoop(s);
  // The web server is still up at this point, so an error on the next request means that the
  // session doesn't fall back to a direct connection.
  microsocks.stop();
  s = get(url("/hello"));
  EXPECT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_ERR);
  closeOnLoop(s);
}

TEST_F(TransportPeers, WithoutAProxyAddressNoProxyIsUsed) {
  serve();
  // A port and a type without an address don't make a proxy: the request goes straight to the
  // server, and no proxy line is logged.
  up("proxy-server-port = 1\nproxy-type = Socks5\n");
  TransportSession *s = get(url("/hello"));
  ASSERT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_DONE);
  closeOnLoop(s);
  EXPECT_FALSE(logged("[TRANSPORT] proxy"));
}

TEST_F(TransportPeers, FtpUploadsTheBodyAndAFailedLoginGivesAnError) {
  const int port = freePort();
  fs::create_directories(dir_ / "ftp");
  Child ftp;
  // The "-w" gives the account write permission, which the upload needs.
  ASSERT_TRUE(ftp.start({TRANSPORT_PYTHON, "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(port), "-w",
                         "-d", (dir_ / "ftp").string(), "-u", "boxuser", "-P", "boxpass"}));
  ASSERT_TRUE(waitForListener(port));
  up();
  const std::string bytes = pattern(300000);
  // The test owns this stream. Both sessions use it through the same TransportBody, so it is
  // deleted only after the second one is closed.
  DataStream *payload = DataStream_new(256);
  DataStream_write(payload, bytes.data(), static_cast<long>(bytes.size()));
  TransportBody b{0, nullptr, payload};
  for (const char *password : {"boxpass", "wrong"}) {
    SCOPED_TRACE(password);
    TransportRequest r =
        request("ftp://boxuser:" + std::string(password) + "@127.0.0.1:" + std::to_string(port) + "/up.bin",
                TRANS_REQ_FTP_PUT);
    r.body = &b;
    TransportSession *s = open(r);
    ASSERT_NE(s, nullptr);
    // The upload runs inside the open and is told at once.
    ASSERT_EQ(notices_.waitEnd(s), std::string(password) == "boxpass" ? TRANS_MSG_REQ_DONE : TRANS_MSG_REQ_ERR);
    closeOnLoop(s);
  }
  // Checked after the refused login as well, so this also shows that the failed attempt left the
  // uploaded file untouched.
  EXPECT_EQ(readFile(dir_ / "ftp/up.bin"), bytes);
  DataStream_delete(payload);
}

// curl_net's edge answers, without the transport.
TEST(CurlNet, SlotsCodesAndCapacities) {
  ASSERT_EQ(curl_net_init(CURL_NET_SHARE_COOKIES | CURL_NET_SHARE_DNS), 1);
  // A second init while the layer is up also answers 1. The inits are not counted: the single exit
  // at the end closes the layer.
  EXPECT_EQ(curl_net_init(3), 1);
  std::vector<int> slots;
  for (int i = 0; i < CURL_NET_SLOTS; ++i) slots.push_back(curl_net_slot_new());
  for (int i = 0; i < CURL_NET_SLOTS; ++i) EXPECT_EQ(slots[i], i);
  EXPECT_EQ(curl_net_slot_new(), -1);  // the 17th
  // With all slots taken, freeing number 3 leaves one free, and the next request gets that same
  // number back.
  EXPECT_EQ(curl_net_slot_free(3), 0);
  EXPECT_EQ(curl_net_slot_new(), 3);

  struct OptCase {
    int code;
    const void *value;
    int result;
  };
  const int32_t one = 1;
  const OptCase opts[] = {
      {0, nullptr, -1}, {32, nullptr, -1}, {24, &one, 0},   {30, &one, 1},
      {1, "http://127.0.0.1/", 0}, {27, &one, 0}, {99, nullptr, -1},
  };
  for (const OptCase &o : opts) EXPECT_EQ(curl_net_setopt(0, o.code, o.value), o.result) << o.code;
  void *user = nullptr;
  ASSERT_EQ(curl_net_getinfo(0, CURL_NET_INFO_USER, &user), 0);
  // The pointer itself comes back, not a copy of the number behind it, so what it points to has to
  // outlive its use in the slot.
  EXPECT_EQ(user, &one);
  // The numbers just outside the range, -1 and CURL_NET_SLOTS, are refused.
  EXPECT_EQ(curl_net_setopt(-1, 1, "x"), -1);
  EXPECT_EQ(curl_net_setopt(CURL_NET_SLOTS, 1, "x"), -1);
  EXPECT_EQ(curl_net_slot_start(17, 1), -1);

  int s[1], r[1], count = 5;
  // Room for no entries answers 1 and a negative room -1, so a caller can tell the two apart.
  EXPECT_EQ(curl_net_read_done(s, r, 0, &count), 1);
  EXPECT_EQ(curl_net_read_done(s, r, -1, &count), -1);

  // A box file that cannot be read is reported as class 1.
  ASSERT_EQ(curl_net_setopt(1, CURL_NET_OPT_URL, "file:///no/such/file"), 0);
  ASSERT_EQ(curl_net_slot_start(1, 1), 0);
  int running = 0, again = 0;
  // A single perform is enough here, as opening a local file fails at once without waiting for a
  // network.
  ASSERT_EQ(curl_net_perform(&running, &again), 0);
  ASSERT_EQ(curl_net_read_done(s, r, 1, &count), 0);
  // count still held the 5 from its declaration or what the edge calls made of it; a successful
  // read sets it to the number of finished slots.
  ASSERT_EQ(count, 1);
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(r[0], CURL_NET_DONE_UNREADABLE);
  curl_net_exit();
  // After the exit no slot is handed out.
  EXPECT_EQ(curl_net_slot_new(), -1);
}

}  // namespace
