// HTTPS transfers of the transport against openssl s_server on loopback: the box's CA list,
// the current certificates, the client certificate, and the untrusted-certificate decision.
#include "ssl_test_env.h"

#include "sdk_test_clock.h"

using namespace ssltest;
using transporttest::waitUntil;

namespace {

class SslHttps : public SslTest {
 protected:
  // The box trusts R; the server shows S with I.
  void trustRoot(const std::string &before = std::string()) {
    put("r.pem");
    index(before + "r.pem\n");
  }
  // The box trusts R; a self-signed server; a session to it that waits on a decision.
  TransportSession *waitingOnUntrusted() {
    trustRoot();
    start();
    serveTls("-cert x.pem -key x.key");
    TransportSession *s = get(https());
    EXPECT_TRUE(waitUntil([&] { return decisionsWaitedOn(s) != 0; })) << libsdktest::LogCapture::all();
    return s;
  }
  int decisionsWaitedOn(TransportSession *s) {
    int32_t decision = 0;
    onLoop([&] { transport_get_value(s, TRANS_VALUE_CERT_DECISION, &decision); });
    return decision;
  }
};

// A redirect from https stays on https: one to http is refused before anything is asked of
// the plain server; one on the same https server is followed.
TEST_F(SslHttps, ARedirectFromHttpsToHttpIsRefused) {
  trustRoot();
  start();
  serve();  // the plain server, on port_
  const int plain = port_;
  std::ofstream(dir_ / "chain.pem") << readFile(certs() / "s.pem") << readFile(certs() / "i.pem");
  transporttest::Child tls;
  std::string port;
  ASSERT_TRUE(tls.start({TRANSPORT_PYTHON, TRANSPORT_SERVER, "--tls", (dir_ / "chain.pem").string(),
                         (certs() / "s.key").string()},
                        &port));
  const std::string secure = "https://127.0.0.1:" + port;
  const std::string down = secure + "/to?location=http%3A%2F%2F127.0.0.1%3A" + std::to_string(plain) + "%2Fhello";
  TransportSession *s = get(down);
  ASSERT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_ERR) << libsdktest::LogCapture::all();
  closeOnLoop(s);
  EXPECT_TRUE(logged("from https to scheme \"http\" refused"));
  EXPECT_EQ(serverLog().find("GET /hello"), std::string::npos);
  TransportSession *same = get(secure + "/to?location=%2Fhello");
  ASSERT_EQ(notices_.waitEnd(same), TRANS_MSG_REQ_DONE) << libsdktest::LogCapture::all();
  EXPECT_EQ(body(same), "hello world");
  closeOnLoop(same);
}

TEST_F(SslHttps, ATrustedChainDownloadsAndBecomesTheCurrentCertificate) {
  trustRoot();
  start();
  serveTls("-cert s.pem -key s.key -cert_chain i.pem");
  TransportSession *s = get(https());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_DONE) << libsdktest::LogCapture::all();
  EXPECT_NE(body(s).find("s_server"), std::string::npos);
  // Operations 12 and 13: the server certificate and its issuer.
  CertNode *current = node(SSL_CERT_OP_CURRENT_NODE);
  CertNode *issuer = node(SSL_CERT_OP_CURRENT_ISSUER_NODE);
  ASSERT_NE(current, nullptr);
  ASSERT_NE(issuer, nullptr);
  EXPECT_EQ(text(current, SSL_CERT_OP_SUBJECT_CN), "127.0.0.1");
  EXPECT_EQ(text(current, SSL_CERT_OP_SERIAL), "1a");
  EXPECT_EQ(text(issuer, SSL_CERT_OP_SUBJECT_CN), "Test Intermediate I");
  // Request 12: the current certificate's common name against a host, without regard to case.
  const ModuleSSLRecord *record = ModuleSSL_getRecord();
  ASSERT_NE(record, nullptr);
  for (const auto &[host, answer] : {std::pair<const char *, intptr_t>{"127.0.0.1", 0}, {"127.0.0.2", 1}}) {
    void *word = const_cast<char *>(host);
    EXPECT_EQ(record->request(record->state, 12, &word), 1);
    EXPECT_EQ(reinterpret_cast<intptr_t>(word), answer) << host;
  }
  // The kept chain is what the server sent.
  STACK_OF(X509) *chain = ModuleSSL_getKeptConnection();
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(sk_X509_num(chain), 2);
  sk_X509_pop_free(chain, X509_free);
  closeOnLoop(s);
}

TEST_F(SslHttps, TheServerSeesTheBoxsClientCertificate) {
  trustRoot();
  put("c.der", "client-cert.der");
  put("c.key.der", "client-privatekey.der");
  start();
  serveTls("-cert s.pem -key s.key -cert_chain i.pem -Verify 1 -CAfile r.pem");
  TransportSession *s = get(https());
  ASSERT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_DONE) << libsdktest::LogCapture::all();
  EXPECT_NE(tlsLog().find("CN = Box Client"), std::string::npos) << tlsLog();
  closeOnLoop(s);
  // The key is a secret: nothing of it reaches the log.
  const std::string key = slurp(certs() / "c.key");
  const std::string keyLine = key.substr(key.find('\n') + 1, 40);
  EXPECT_EQ(libsdktest::LogCapture::all().find(keyLine), std::string::npos);
}

// An expired but otherwise trusted chain records server and issuer (and asks the user); a
// chain that fails for another reason records the server only, the issuer stays.
TEST_F(SslHttps, FailedVerificationsRecordWhatTheyMay) {
  ControlRecorder control;
  trustRoot();
  start();
  serveTls("-cert expired.pem -key s.key -cert_chain i.pem");
  TransportSession *expired = get(https());
  ASSERT_TRUE(waitUntil([&] { return decisionsWaitedOn(expired) != 0; })) << libsdktest::LogCapture::all();
  EXPECT_TRUE(logged("(10: certificate has expired)"));
  EXPECT_EQ(text(node(SSL_CERT_OP_CURRENT_NODE), SSL_CERT_OP_SERIAL), "1002");
  EXPECT_EQ(text(node(SSL_CERT_OP_CURRENT_ISSUER_NODE), SSL_CERT_OP_SUBJECT_CN), "Test Intermediate I");
  EXPECT_EQ(info(nullptr, SSL_CERT_OP_CURRENT_VALID, reinterpret_cast<void *>(1)), 1);
  serveTls("-cert x.pem -key x.key");
  TransportSession *selfSigned = get(https());
  ASSERT_TRUE(waitUntil([&] { return decisionsWaitedOn(selfSigned) != 0; }));
  EXPECT_EQ(text(node(SSL_CERT_OP_CURRENT_NODE), SSL_CERT_OP_ISSUER_NAME), "CN=127.0.0.1");
  EXPECT_EQ(text(node(SSL_CERT_OP_CURRENT_ISSUER_NODE), SSL_CERT_OP_SUBJECT_CN), "Test Intermediate I");
  EXPECT_EQ(info(nullptr, SSL_CERT_OP_CURRENT_VALID, reinterpret_cast<void *>(1)), 0);
  closeOnLoop(expired);
  closeOnLoop(selfSigned);
}

// Bad entries before R (a missing file, garbage, a path out of the directory) are skipped.
TEST_F(SslHttps, BadIndexEntriesBeforeTheRootAreSkipped) {
  std::ofstream(dir_ / "ssl" / "junk.pem") << "not a certificate";
  std::ofstream(dir_ / "outside.pem") << slurp(certs() / "x.pem");
  trustRoot("missing.pem junk.pem ../outside.pem\n");
  start();
  char *list = ModuleSSL_getCAPathList();
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list, "/ssl/missing.pem;/ssl/junk.pem;/ssl/r.pem");
  ModuleSSL_freeBlock(list);
  EXPECT_TRUE(logged("get ca junk.pem 1"));
  EXPECT_TRUE(logged("get ca r.pem 0"));
  serveTls("-cert s.pem -key s.key -cert_chain i.pem");
  TransportSession *s = get(https());
  EXPECT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_DONE);
  closeOnLoop(s);
}

// Without a CA list every HTTPS transfer fails at once, and asks nobody.
TEST_F(SslHttps, WithoutAnIndexHttpsFailsWithoutAnAlert) {
  ControlRecorder control;
  start();
  EXPECT_TRUE(logged("ModuleSSL_loadServerCA fail!"));
  EXPECT_EQ(ModuleSSL_getCAPathList(), nullptr);
  serveTls("-cert s.pem -key s.key -cert_chain i.pem");
  TransportSession *s = get(https());
  EXPECT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_ERR);
  EXPECT_TRUE(control.alerts().empty());
  closeOnLoop(s);
}

TEST_F(SslHttps, AnUntrustedServerWaitsForContinueAndThenDownloads) {
  ControlRecorder control;
  trustRoot();
  start();
  serveTls("-cert x.pem -key x.key");
  TransportSession *s = get(https());
  ASSERT_TRUE(waitUntil([&] { return control.alerts().size() == 1; })) << libsdktest::LogCapture::all();
  const int id = static_cast<int>(control.alerts()[0]);
  EXPECT_EQ(control.events()[0].code, 0x8006);
  // Waiting, without ERR.
  ASSERT_TRUE(waitUntil([&] { return decisionsWaitedOn(s) == id; }));
  EXPECT_EQ(notices_.count(s, TRANS_MSG_REQ_ERR), 0);
  // A second session to the same server joins the same decision: no second alert.
  TransportSession *second = get(https("/again"));
  ASSERT_TRUE(waitUntil([&] { return decisionsWaitedOn(second) == id; }));
  EXPECT_EQ(control.alerts().size(), 1u);
  EXPECT_EQ(ModuleSSL_continueDecision(id), 1);
  EXPECT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_DONE) << libsdktest::LogCapture::all();
  EXPECT_EQ(notices_.waitEnd(second), TRANS_MSG_REQ_DONE);
  EXPECT_NE(body(s).find("s_server"), std::string::npos);
  // The accepted certificate passes from now on, without asking.
  TransportSession *third = get(https());
  EXPECT_EQ(notices_.waitEnd(third), TRANS_MSG_REQ_DONE);
  EXPECT_EQ(control.alerts().size(), 1u);
  // Another certificate on the same host is asked about again.
  serveTls("-cert y.pem -key y.key");
  TransportSession *other = get(https());
  ASSERT_TRUE(waitUntil([&] { return control.alerts().size() == 2; }));
  EXPECT_NE(static_cast<int>(control.alerts()[1]), id);
  EXPECT_EQ(ModuleSSL_stopDecision(static_cast<int>(control.alerts()[1])), 1);
  EXPECT_EQ(notices_.waitEnd(other), TRANS_MSG_REQ_ERR);
  // The override clear forgets the accepted certificate.
  ModuleSSL_clearDecisions();
  serveTls("-cert x.pem -key x.key");
  TransportSession *after = get(https());
  ASSERT_TRUE(waitUntil([&] { return control.alerts().size() == 3; }));
  for (TransportSession *t : {s, second, third, other, after}) closeOnLoop(t);
}

TEST_F(SslHttps, StopEndsTheWaitingSessionWithAnError) {
  ControlRecorder control;
  TransportSession *s = waitingOnUntrusted();
  // The waiting session holds no transfer slot: all 16 serve other downloads at once.
  serve();
  std::vector<TransportSession *> others;
  for (int k = 0; k < CURL_NET_SLOTS; ++k) others.push_back(get(url("/hello")));
  for (TransportSession *o : others) {
    EXPECT_EQ(notices_.waitEnd(o), TRANS_MSG_REQ_DONE);
    closeOnLoop(o);
  }
  EXPECT_EQ(notices_.count(s, TRANS_MSG_REQ_ERR), 0);
  EXPECT_EQ(ModuleSSL_stopDecision(static_cast<int>(control.alerts()[0])), 1);
  EXPECT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_ERR);
  EXPECT_EQ(notices_.count(s, TRANS_MSG_REQ_ERR), 1);
  EXPECT_EQ(ModuleSSL_decisionState(static_cast<int>(control.alerts()[0])), MODULE_SSL_DECISION_GONE);
  // Answering again finds nothing pending.
  EXPECT_EQ(ModuleSSL_stopDecision(static_cast<int>(control.alerts()[0])), 0);
  closeOnLoop(s);
}

TEST_F(SslHttps, AnUnansweredAlertEndsTheSessionAfterSixtySeconds) {
  ControlRecorder control;
  TransportSession *s = waitingOnUntrusted();
  const int id = static_cast<int>(control.alerts().at(0));
  sdk_testClock_advance(59000);
  // Still waiting inside the window while ticks pass.
  EXPECT_FALSE(waitUntil([&] { return notices_.count(s, TRANS_MSG_REQ_ERR) > 0; }, std::chrono::milliseconds(300)));
  sdk_testClock_advance(2000);
  EXPECT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_ERR);
  // Nobody waits on it any more: the decision is dropped.
  EXPECT_EQ(ModuleSSL_decisionState(id), MODULE_SSL_DECISION_GONE);
  closeOnLoop(s);
}

TEST_F(SslHttps, DecisionZeroAnswersEveryPendingDecision) {
  ControlRecorder control;
  TransportSession *a = waitingOnUntrusted();
  // A second untrusted server on another port, under the host "localhost".
  transporttest::Child other;
  const int otherPort = transporttest::freePort();
  ASSERT_TRUE(other.start({SSLAPP_OPENSSL, "s_server", "-accept", "127.0.0.1:" + std::to_string(otherPort), "-www",
                           "-cert", (certs() / "y.pem").string(), "-key", (certs() / "y.key").string()}));
  ASSERT_TRUE(transporttest::waitForListener(otherPort));
  TransportSession *b = get("https://localhost:" + std::to_string(otherPort) + "/");
  ASSERT_TRUE(waitUntil([&] { return decisionsWaitedOn(b) != 0; }));
  EXPECT_EQ(control.alerts().size(), 2u);
  EXPECT_EQ(ModuleSSL_continueDecision(0), 1);
  EXPECT_EQ(notices_.waitEnd(a), TRANS_MSG_REQ_DONE);
  // y.pem names only 127.0.0.1: after "continue" the name check still refuses localhost.
  EXPECT_EQ(notices_.waitEnd(b), TRANS_MSG_REQ_ERR);
  closeOnLoop(a);
  closeOnLoop(b);
}

TEST_F(SslHttps, ASessionClosedWhileWaitingDropsItsDecision) {
  ControlRecorder control;
  TransportSession *s = waitingOnUntrusted();
  const int id = static_cast<int>(control.alerts().at(0));
  closeOnLoop(s);
  ASSERT_TRUE(waitUntil([&] { return ModuleSSL_decisionState(id) == MODULE_SSL_DECISION_GONE; }));
  EXPECT_EQ(ModuleSSL_continueDecision(id), 0);
}

// A server that is not TLS at all: ERR, no alert.
TEST_F(SslHttps, AMalformedHandshakeEndsWithoutAnAlert) {
  ControlRecorder control;
  trustRoot();
  start();
  serve();  // the plain HTTP server of the transport tests
  TransportSession *s = get("https://127.0.0.1:" + std::to_string(port_) + "/hello");
  EXPECT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_ERR);
  EXPECT_TRUE(control.alerts().empty());
  closeOnLoop(s);
}

}  // namespace
