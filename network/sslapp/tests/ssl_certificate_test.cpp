// What pages see of the box's certificates: the lists and properties over the certificate
// tree, the "curl" table, the property reader of one certificate, and the alert answer over a
// real handshake with openssl s_server on loopback.
#include "ssl_test_env.h"

#include "mc_mem.h"
#include "ssl_certificate.h"

#include <openssl/asn1.h>

using namespace ssltest;
using transporttest::waitUntil;

namespace {

X509 *load(const std::string &file) {
  const std::string pem = slurp(certs() / file);
  BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509 *cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  return cert;
}

// Owns a text block of the page functions.
std::string take(char *text) {
  std::string out = text ? text : "<null>";
  MC_FREE(text);
  return out;
}

class SslPageCertificates : public SslTest {
 protected:
  void TearDown() override {
    curl_finalize();
    SslTest::TearDown();
  }
  void startWith(const std::vector<std::string> &files) {
    std::string text;
    for (const std::string &f : files) {
      put(f);
      text += f + "\n";
    }
    index(text);
    start();
    curl_initialize();
  }
  std::vector<CertNode *> list(int (*fn)(CertNode **)) {
    std::vector<CertNode *> out(SSL_CERT_LIST_MAX);
    out.resize(static_cast<size_t>(fn(out.data())));
    return out;
  }
  std::vector<CertNode *> list(int (*fn)(int, CertNode **), int type) {
    std::vector<CertNode *> out(SSL_CERT_LIST_MAX);
    out.resize(static_cast<size_t>(fn(type, out.data())));
    return out;
  }
  std::vector<CertNode *> chain(const char *serial) {
    std::vector<CertNode *> out(SSL_CERT_LIST_MAX);
    out.resize(static_cast<size_t>(imp_js_certificate_getCertificateList(serial, out.data())));
    return out;
  }
  std::vector<std::string> names(const std::vector<CertNode *> &nodes) {
    std::vector<std::string> out;
    for (CertNode *n : nodes) out.push_back(take(imp_js_certificate_issuedToName(n)));
    return out;
  }
  // The modulus of a certificate file as `openssl x509 -modulus` prints it, written as bytes
  // joined by ":" (a leading "00" when the top bit is set), in the case asked for.
  static std::string modulusText(const std::string &file, bool upper) {
    const std::string out = openssl("x509 -noout -modulus -in " + file);
    std::string hex = out.substr(out.find('=') + 1);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    std::string text = (std::stoi(hex.substr(0, 2), nullptr, 16) & 0x80) ? "00" : "";
    for (size_t k = 0; k < hex.size(); k += 2) text += (text.empty() ? "" : ":") + hex.substr(k, 2);
    for (char &c : text) c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  static std::string serialOf(const std::string &file) {
    std::string out = openssl("x509 -noout -serial -in " + file);
    out = out.substr(out.find('=') + 1);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  CertNode *bySerial(const char *serial) {
    const std::vector<CertNode *> found = chain(serial);
    return found.empty() ? nullptr : found[0];
  }
};

using Names = std::vector<std::string>;

TEST_F(SslPageCertificates, ListsOfRootsIntermediatesAndChains) {
  startWith({"r.pem", "i.pem", "s.pem", "s16.pem", "x.pem"});
  // Every root, in tree order.
  EXPECT_EQ(names(list(imp_js_certificate_getCertificates)), (Names{"Test Root R", "127.0.0.1"}));
  EXPECT_EQ(names(list(imp_js_certificate_getRootCertificates, 0)), (Names{"Test Root R", "127.0.0.1"}));
  // Type 2 judges every root by itself: R may only sign certificates, the self-signed server
  // passes the SSL-client check.
  EXPECT_EQ(names(list(imp_js_certificate_getRootCertificates, 2)), (Names{"127.0.0.1"}));
  // Every certificate with an issuer in the store, in the store's own order.
  Names middle = names(list(imp_js_certificate_getMiddleCertificates, 0));
  std::sort(middle.begin(), middle.end());
  EXPECT_EQ(middle, (Names{"127.0.0.1", "127.0.0.1", "Test Intermediate I"}));
  // Other types give nothing; positive ones are logged.
  for (int type : {1, 3, -1}) {
    EXPECT_TRUE(list(imp_js_certificate_getRootCertificates, type).empty()) << type;
    EXPECT_TRUE(list(imp_js_certificate_getMiddleCertificates, type).empty()) << type;
  }
  EXPECT_TRUE(logged("not support the properity 1\n"));
  EXPECT_TRUE(logged("not support the properity 3\n"));
  EXPECT_FALSE(logged("not support the properity -1"));
  // The chain of S is S, I, R; the 16-byte serial finds its certificate by all 32 digits.
  const std::vector<CertNode *> s = chain("1a");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(names(s), (Names{"127.0.0.1", "Test Intermediate I", "Test Root R"}));
  EXPECT_EQ(take(imp_js_certificate_serialNumber(s[0])), "1a");
  EXPECT_EQ(chain("0102030405060708090A0B0C0D0E0F10 and more").size(), 3u);
  EXPECT_EQ(take(imp_js_certificate_serialNumber(chain("0102030405060708090a0b0c0d0e0f10")[0])),
            "0102030405060708090a0b0c0d0e0f10");
  EXPECT_TRUE(chain("ff").empty());
  EXPECT_TRUE(chain("").empty());
  EXPECT_TRUE(chain(nullptr).empty());
  // The licenser walks the same way; a root has none.
  EXPECT_EQ(imp_js_certificate_licenser(s[0]), s[1]);
  EXPECT_EQ(imp_js_certificate_licenser(s[2]), nullptr);
  // Nothing of a handshake yet.
  EXPECT_EQ(imp_js_certificate_getServerCertificate(), nullptr);
  EXPECT_TRUE(list(imp_js_certificate_getCurrCertificate).empty());
}

TEST_F(SslPageCertificates, PropertiesOfOneHandle) {
  startWith({"r.pem", "i.pem", "s.pem", "s3.pem", "x.pem", "expired.pem"});
  CertNode *r = bySerial(serialOf("r.pem").c_str());
  CertNode *i = bySerial("2");
  CertNode *s = bySerial("1a");
  CertNode *s3 = bySerial("1abcd");
  CertNode *x = bySerial(serialOf("x.pem").c_str());
  ASSERT_TRUE(r && i && s && s3 && x);
  struct Text {
    CertNode *node;
    char *(*read)(CertNode *);
    std::string expected;
  };
  const std::string notPart = SSL_CERT_NOT_PART;
  const Text texts[] = {
      {s, imp_js_certificate_version, "0x3"},
      {s3, imp_js_certificate_serialNumber, "1abcd"},
      {s, imp_js_certificate_signatureAlgorithm, "sha256WithRSAEncryption"},
      {s, imp_js_certificate_keyUsage, "Digital Signature,Key Encipherment"},
      {x, imp_js_certificate_keyUsage, notPart},
      {s, imp_js_certificate_issuedToName, "127.0.0.1"},
      {s, imp_js_certificate_issuedToOrganization, "Box Servers"},
      {s, imp_js_certificate_issuedToUnit, notPart},
      {s, imp_js_certificate_issuedByName, "Test Intermediate I"},
      {s, imp_js_certificate_issuedByOrganization, "Test Roots"},
      {r, imp_js_certificate_issuedByUnit, "Root Unit"},
      {nullptr, imp_js_certificate_version, notPart},
  };
  for (const Text &t : texts) EXPECT_EQ(take(t.read(t.node)), t.expected);
  // Both issue dates are the same field; the expiry is the other end.
  EXPECT_EQ(take(imp_js_certificate_issueDate(s)), take(imp_js_certificate_issuedDate(s)));
  EXPECT_NE(take(imp_js_certificate_issueDate(s)), take(imp_js_certificate_expiringDate(s)));
  EXPECT_NE(take(imp_js_certificate_expiringDate(s)).find(" GMT"), std::string::npos);
  // The public key is the modulus as the openssl command prints it.
  EXPECT_EQ(take(imp_js_certificate_publicKey(s)), modulusText("s.pem", false));
  struct Number {
    CertNode *node;
    int (*read)(CertNode *);
    int expected;
  };
  CertNode *expired = bySerial(serialOf("expired.pem").c_str());
  ASSERT_NE(expired, nullptr);
  const Number numbers[] = {
      {s, imp_js_certificate_publicKeySize, 256}, {r, imp_js_certificate_type, 0},
      {s, imp_js_certificate_type, 1},            {s, imp_js_certificate_hasExpired, 0},
      {expired, imp_js_certificate_hasExpired, 1}, {r, imp_js_certificate_isTrust, 1},
      {i, imp_js_certificate_isTrust, 1},         {nullptr, imp_js_certificate_isTrust, 0},
      {nullptr, imp_js_certificate_type, 0},
  };
  for (const Number &n : numbers) EXPECT_EQ(n.read(n.node), n.expected);
  EXPECT_EQ(imp_js_certificate_purposes(s), nullptr);
  // A pointer that is not a handle of the tree is read as no certificate.
  CertNode *stray = reinterpret_cast<CertNode *>(reinterpret_cast<char *>(s) + 1);
  EXPECT_EQ(take(imp_js_certificate_issuedToName(stray)), notPart);
  EXPECT_EQ(imp_js_certificate_isTrust(stray), 0);
  EXPECT_EQ(imp_js_certificate_licenser(stray), nullptr);
  EXPECT_TRUE(chain("1a").size() == 3);
}

TEST_F(SslPageCertificates, WithoutTheModuleEveryAnswerIsEmpty) {
  // No module at all: lists are empty, texts "Not Part Of Certificate", numbers 0.
  std::vector<CertNode *> out(SSL_CERT_LIST_MAX);
  EXPECT_EQ(imp_js_certificate_getCertificates(out.data()), 0);
  EXPECT_EQ(imp_js_certificate_getRootCertificates(0, out.data()), 0);
  EXPECT_EQ(imp_js_certificate_getMiddleCertificates(0, out.data()), 0);
  EXPECT_EQ(imp_js_certificate_getCertificateList("1a", out.data()), 0);
  EXPECT_EQ(imp_js_certificate_getCurrCertificate(out.data()), 0);
  EXPECT_EQ(imp_js_certificate_getServerCertificate(), nullptr);
  EXPECT_EQ(imp_js_certificate_getRootCertificates(0, nullptr), 0);
  // Without the "curl" table the answer is lost, not a crash.
  EXPECT_EQ(imp_js_certificate_continue(0), 1);
  EXPECT_EQ(imp_js_certificate_stop(3), 1);
}

TEST_F(SslPageCertificates, TheCurlTableComesAndGoesWithItsHooks) {
  up();
  EXPECT_EQ(sdk_getModuleOps("curl"), nullptr);
  EXPECT_EQ(curl_initialize(), 1);
  auto *table = static_cast<void **>(sdk_getModuleOps("curl"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[0], reinterpret_cast<void *>(&curl_multi_easy_state));
  EXPECT_EQ(table[1], reinterpret_cast<void *>(&curl_asn1_time_output));
  EXPECT_EQ(curl_finalize(), 1);
  EXPECT_EQ(curl_finalize(), 0);
  EXPECT_EQ(sdk_getModuleOps("curl"), nullptr);
}

TEST_F(SslPageCertificates, TheTimeFormatOfSlotOne) {
  struct Case {
    int type;
    const char *value;
    int answer;
    const char *text;
  };
  const Case cases[] = {
      {V_ASN1_UTCTIME, "491231235959Z", 0, "2049-12-31 23:59:59 GMT"},
      {V_ASN1_UTCTIME, "500101000000Z", 0, "1950-01-01 00:00:00 GMT"},
      {V_ASN1_UTCTIME, "0002291201Z", 0, "2000-02-29 12:01:00 GMT"},  // no seconds
      {V_ASN1_UTCTIME, "2001010000", 0, "2020-01-01 00:00:00 "},      // no zone
      {V_ASN1_UTCTIME, "200101000", 1, ""},
      {V_ASN1_UTCTIME, "20a1010000Z", 2, ""},
      {V_ASN1_UTCTIME, "201301000000Z", 3, ""},
      {V_ASN1_UTCTIME, "200001000000Z", 3, ""},
      {V_ASN1_GENERALIZEDTIME, "20600101000000Z", 3, ""},
  };
  for (const Case &c : cases) {
    ASN1_STRING *time = ASN1_STRING_type_new(c.type);
    ASSERT_EQ(ASN1_STRING_set(time, c.value, -1), 1);
    char buffer[128] = "";
    EXPECT_EQ(curl_asn1_time_output(time, buffer, sizeof buffer), c.answer) << c.value;
    EXPECT_STREQ(buffer, c.text) << c.value;
    // A small buffer is cut, with its terminating zero.
    char small[8] = "xxxxxxx";
    curl_asn1_time_output(time, small, sizeof small);
    EXPECT_EQ(std::string(small), std::string(c.text).substr(0, c.answer == 0 ? 7 : 0)) << c.value;
    ASN1_STRING_free(time);
  }
  char buffer[16];
  EXPECT_EQ(curl_asn1_time_output(nullptr, buffer, sizeof buffer), -1);
}

TEST_F(SslPageCertificates, ThePropertyReaderOfOneCertificate) {
  up();
  curl_initialize();
  X509 *s = load("s.pem");
  X509 *r = load("r.pem");
  X509 *s16 = load("s16.pem");
  X509 *utf8 = load("u.pem");
  X509 *bmp = load("bmp.pem");
  X509 *x = load("x.pem");
  X509 *expired = load("expired.pem");
  X509 *dated = load("d2049.pem");
  X509 *old = load("d1950.pem");
  ASSERT_TRUE(s && r && s16 && utf8 && bmp && x && expired && dated && old);
  const std::string grun = "Gr\xc3\xbcn";
  const std::string key = modulusText("s.pem", true);
  struct Case {
    X509 *cert;
    int id;
    int answer;
    const char *text;  // null: no text
    int number;        // -1: not a number property
  };
  const Case cases[] = {
      {s, 1, 0, "127.0.0.1", -1},
      {s, 2, 0, "Box Servers", -1},
      {s, 3, 0, nullptr, -1},
      {s, 4, 0, "Test Intermediate I", -1},
      {s, 5, 0, "Test Roots", -1},
      {s, 6, 0, nullptr, -1},
      {r, 6, 0, "Root Unit", -1},
      {utf8, 1, 0, grun.c_str(), -1},
      {bmp, 1, 0, grun.c_str(), -1},
      {bmp, 2, 0, "Bmp Org", -1},
      {bmp, 5, 0, "Bmp Org", -1},
      {s, 7, 0, "Digital Signature,Key Encipherment", -1},
      {x, 7, 0, nullptr, -1},
      {dated, 9, 0, "2020-01-01 00:00:00 GMT", -1},
      {dated, 10, 0, "2049-12-31 23:59:59 GMT", -1},
      {old, 9, 0, "1950-01-01 00:00:00 GMT", -1},
      {old, 10, 0, "", -1},  // a GeneralizedTime: slot 1 refuses it
      {s, 11, 0, nullptr, 0},
      {expired, 11, 0, nullptr, 1},
      {s, 12, 0, key.c_str(), -1},
      {s, 13, 0, nullptr, 2048},
      {r, 14, 0, nullptr, 0},
      {s, 14, 0, nullptr, 1},  // no kept connection
      {s, 15, 0, "v3", -1},
      {s, 16, 0, "1a", -1},
      {s16, 16, 0, "0102030405060708090A0B0C0D0E0F10", -1},
      {s, 17, 0, "sha256WithRSAEncryption", -1},
      {s, 8, 1, nullptr, -1},  // no kept connection
      {r, 8, 1, nullptr, -1},  // self-signed
      {s, 0, -1, nullptr, -1},
      {s, 18, -1, nullptr, -1},
      {nullptr, 1, -1, nullptr, -1},
  };
  for (const Case &c : cases) {
    void *value = reinterpret_cast<void *>(1);
    int number = -7;
    EXPECT_EQ(shell_ssl_getProperty(c.cert, c.id, &value, &number), c.answer) << c.id;
    if (c.answer == -1 && !c.cert) continue;
    if (c.text) {
      ASSERT_NE(value, nullptr) << c.id;
      EXPECT_EQ(take(static_cast<char *>(value)), c.text) << c.id;
    } else {
      EXPECT_EQ(value, nullptr) << c.id;
    }
    if (c.number >= 0) {
      EXPECT_EQ(number, c.number) << c.id;
    }
  }
  int number = 0;
  EXPECT_EQ(shell_ssl_getProperty(s, 1, nullptr, &number), -1);
  for (X509 *c : {s, r, s16, utf8, bmp, x, expired, dated, old}) X509_free(c);
}

// The handshakes: the server certificate, its trust, the kept connection, and the alert
// answered through the "curl" table.
class SslPageHandshakes : public SslPageCertificates {
 protected:
  void SetUp() override {
    SslPageCertificates::SetUp();
    put("r.pem");
    index("r.pem\n");
  }
  void begin(const std::string &config = std::string()) {
    start(config);
    curl_initialize();
  }
  int decisionsWaitedOn(TransportSession *s) {
    int32_t decision = 0;
    onLoop([&] { transport_get_value(s, TRANS_VALUE_CERT_DECISION, &decision); });
    return decision;
  }
};

TEST_F(SslPageHandshakes, ATrustedServerIsTrustedRightForItsHostAndKeptWithTheBoxsCertificate) {
  ControlRecorder control;
  put("c.der", "client-cert.der");
  put("c.key.der", "client-privatekey.der");
  put("i.pem");
  index("r.pem\ni.pem\n");
  begin();
  serveTls("-cert s.pem -key s.key -cert_chain i.pem -Verify 1 -CAfile r.pem");
  TransportSession *t = get(https());
  ASSERT_EQ(notices_.waitEnd(t), TRANS_MSG_REQ_DONE) << libsdktest::LogCapture::all();
  CertNode *server = imp_js_certificate_getServerCertificate();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(take(imp_js_certificate_issuedToName(server)), "127.0.0.1");
  EXPECT_EQ(imp_js_certificate_type(server), 2);
  EXPECT_EQ(imp_js_certificate_isTrust(server), 1);
  // Its licenser is the store's intermediate; the recorded issuer is the current one.
  CertNode *licenser = imp_js_certificate_licenser(server);
  ASSERT_NE(licenser, nullptr);
  EXPECT_EQ(take(imp_js_certificate_issuedToName(licenser)), "Test Intermediate I");
  std::vector<CertNode *> current(SSL_CERT_LIST_MAX);
  ASSERT_EQ(imp_js_certificate_getCurrCertificate(current.data()), 1);
  EXPECT_EQ(take(imp_js_certificate_issuedToName(current[0])), "Test Intermediate I");
  EXPECT_EQ(imp_js_certificate_isTrust(current[0]), 1);
  // The main frame's page decides isWebRight.
  const struct {
    std::string url;
    int right;
  } pages[] = {{https("/bank/"), 1},
               {"https://127.0.0.1/", 1},
               {"https://localhost:8443/a", 1},
               {"http://127.0.0.1/", 0},
               {"https://127.0.0.2/", 0},
               {"https://127.0.0.1.evil.test/", 0},
               {"", 0}};
  for (const auto &p : pages) {
    control.setUrl(p.url);
    EXPECT_EQ(imp_js_certificate_isWebRight(server), p.right) << p.url;
  }
  control.setUrl("https://127.0.0.1/");
  EXPECT_EQ(imp_js_certificate_isWebRight(nullptr), 0);
  // The property reader sees S as the kept connection's peer, and the box's own certificate
  // as what that connection presented.
  X509 *s = load("s.pem");
  X509 *i = load("i.pem");
  void *value = nullptr;
  int number = -1;
  EXPECT_EQ(shell_ssl_getProperty(s, SSL_PROP_TYPE, &value, &number), 0);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(shell_ssl_getProperty(i, SSL_PROP_TYPE, &value, &number), 0);
  EXPECT_EQ(number, 1);
  ASSERT_EQ(shell_ssl_getProperty(s, SSL_PROP_OWN_CERTIFICATE, &value, &number), 0);
  ASSERT_NE(value, nullptr);
  void *name = nullptr;
  EXPECT_EQ(shell_ssl_getProperty(static_cast<X509 *>(value), SSL_PROP_SUBJECT_CN, &name, &number), 0);
  EXPECT_EQ(take(static_cast<char *>(name)), "Box Client");
  X509_free(static_cast<X509 *>(value));
  EXPECT_EQ(shell_ssl_getProperty(i, SSL_PROP_OWN_CERTIFICATE, &value, &number), 1);  // not the peer
  // Without the kept connection nothing is given.
  ModuleSSL_releaseConnection();
  EXPECT_EQ(shell_ssl_getProperty(s, SSL_PROP_OWN_CERTIFICATE, &value, &number), 1);
  EXPECT_EQ(shell_ssl_getProperty(s, SSL_PROP_TYPE, &value, &number), 0);
  EXPECT_EQ(number, 1);
  X509_free(s);
  X509_free(i);
  closeOnLoop(t);
}

TEST_F(SslPageHandshakes, ASelfSignedServerIsUntrustedUntilContinueAndKeepsTheEarlierIssuer) {
  ControlRecorder control;
  begin();
  serveTls("-cert s.pem -key s.key -cert_chain i.pem");
  TransportSession *first = get(https());
  ASSERT_EQ(notices_.waitEnd(first), TRANS_MSG_REQ_DONE) << libsdktest::LogCapture::all();
  // Now a self-signed server: an alert with a decision id, the session waits.
  serveTls("-cert x.pem -key x.key");
  TransportSession *t = get(https());
  ASSERT_TRUE(waitUntil([&] { return control.alerts().size() == 1; })) << libsdktest::LogCapture::all();
  const auto id = static_cast<intptr_t>(control.alerts()[0]);
  ASSERT_TRUE(waitUntil([&] { return decisionsWaitedOn(t) == id; }));
  CertNode *server = imp_js_certificate_getServerCertificate();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(imp_js_certificate_type(server), 0);  // self-signed
  EXPECT_EQ(imp_js_certificate_isTrust(server), 0);
  // The self-signed handshake recorded no issuer: the one of the first handshake stays.
  std::vector<CertNode *> current(SSL_CERT_LIST_MAX);
  ASSERT_EQ(imp_js_certificate_getCurrCertificate(current.data()), 1);
  EXPECT_EQ(take(imp_js_certificate_issuedToName(current[0])), "Test Intermediate I");
  // An unknown decision changes nothing; the page's continue reaches the decision.
  EXPECT_EQ(imp_js_certificate_continue(id + 100), 1);
  EXPECT_EQ(imp_js_certificate_stop(-1), 1);
  EXPECT_EQ(ModuleSSL_decisionState(static_cast<int>(id)), MODULE_SSL_DECISION_PENDING);
  EXPECT_EQ(imp_js_certificate_continue(id), 1);
  EXPECT_EQ(notices_.waitEnd(t), TRANS_MSG_REQ_DONE) << libsdktest::LogCapture::all();
  // The retried handshake was accepted by the user: now trusted.
  EXPECT_EQ(imp_js_certificate_isTrust(imp_js_certificate_getServerCertificate()), 1);
  closeOnLoop(first);
  closeOnLoop(t);
}

TEST_F(SslPageHandshakes, StopWithoutAnIdEndsEveryWaitingSession) {
  ControlRecorder control;
  begin();
  serveTls("-cert x.pem -key x.key");
  TransportSession *t = get(https());
  ASSERT_TRUE(waitUntil([&] { return control.alerts().size() == 1; })) << libsdktest::LogCapture::all();
  ASSERT_TRUE(waitUntil([&] { return decisionsWaitedOn(t) != 0; }));
  EXPECT_EQ(imp_js_certificate_stop(0), 1);
  EXPECT_EQ(notices_.waitEnd(t), TRANS_MSG_REQ_ERR);
  closeOnLoop(t);
}

TEST(SslHostMatch, TheHostOfAnHttpsPageAgainstTheCertificatesNames) {
  ASSERT_FALSE(certs().empty());
  X509 *san = load("web-san.pem");
  X509 *cn = load("web-cn.pem");
  X509 *none = load("web-none.pem");
  X509 *s = load("s.pem");
  ASSERT_TRUE(san && cn && none && s);
  const struct {
    X509 *cert;
    const char *url;
    int match;
  } cases[] = {
      {san, "https://bank.example/login", 1},
      {san, "https://BANK.Example:8443/", 1},
      {san, "https://bank.example.evil.test/", 0},  // the name must be the whole host
      {san, "https://evil.test/bank.example", 0},
      {san, "http://bank.example/", 0},             // only https pages
      {san, "https://a.wild.example/", 1},
      {san, "https://a.b.wild.example/", 0},        // a wildcard covers one label
      {san, "https://wild.example/", 0},
      {san, "https://other%20name/", 0},            // the common name is not read beside names
      {cn, "https://cn.example/", 1},               // ... but alone it is
      {cn, "https://cn.example.evil.test/", 0},
      {none, "https://anything.example/", 0},       // no name matches nothing
      {s, "https://127.0.0.1/", 1},
      {s, "https://[::1]/", 0},
      {s, "https://", 0},
      {s, "not a url", 0},
      {s, "", 0},
      {nullptr, "https://127.0.0.1/", 0},
      {s, nullptr, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(ssl_certificate_matchesUrl(c.cert, c.url), c.match) << (c.url ? c.url : "null");
  for (X509 *c : {san, cn, none, s}) X509_free(c);
}

}  // namespace
