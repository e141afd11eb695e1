// The certificate directory, the certificate tree and its texts, removal and export, and the
// format conversions, on certificates made by the openssl command.
#include "ssl_test_env.h"

#include "ssl_convert.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

using namespace ssltest;

namespace {

class SslCertificates : public SslTest {
 protected:
  // The certificate directory holds these files under their names; the index names them.
  void startWith(const std::vector<std::string> &files, const std::string &config = std::string()) {
    std::string text;
    for (const std::string &f : files) {
      put(f);
      text += f + "\n";
    }
    index(text);
    start(config);
  }
  CertNode *bySerial(const std::string &serial) {
    CertNode *found = nullptr;
    return info(reinterpret_cast<CertNode *>(&found), SSL_CERT_OP_FIND_SERIAL, const_cast<char *>(serial.c_str())) == 0
               ? found
               : nullptr;
  }
  // A field of `openssl x509 -noout -<field>` on a certificate file, after its "name=".
  static std::string field(const std::string &file, const std::string &option) {
    std::string out = openssl("x509 -noout " + option + " -in " + file);
    out = out.substr(out.find('=') + 1);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  static std::string bytesOf(const std::string &file) { return slurp(certs() / file); }
};

TEST_F(SslCertificates, TheIndexIsSplitAtWhiteSpaceAndDerIsChosenByTheNameAsWritten) {
  put("r.pem");
  put("i.der");
  put("s.der", "S.DER");
  put("s.pem");
  index("  r.pem   \n\n\n\t i.der  s.pem\r\nS.DER");  // no newline after the last name
  start();
  char *list = ModuleSSL_getCAPathList();
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list, "/ssl/r.pem;/ssl/i.der;/ssl/s.pem;/ssl/S.DER");
  ModuleSSL_freeBlock(list);
  for (const char *line : {"get ca r.pem 0", "get ca i.der 0", "get ca s.pem 0"}) EXPECT_TRUE(logged(line)) << line;
  // The module's store reads S.DER whatever its name (and refuses it: S is there already);
  // connections read it as PEM because ".der" is written in capitals, and skip it.
  EXPECT_TRUE(logged("get ca S.DER 1"));
  EXPECT_TRUE(logged("CA entry S.DER loads nothing for connections"));
  EXPECT_FALSE(logged("CA entry i.der loads nothing"));
  EXPECT_EQ(number(nullptr, SSL_CERT_OP_ZERO), 0);
}

TEST_F(SslCertificates, FilesNamedByConfigurationAreReadWhole) {
  put("r.pem");
  std::ofstream(dir_ / "ssl" / "empty.pem") << "";
  start("ssl-cert-name = /ssl/r.pem\nssl-cert-index = /ssl/empty.pem\n");
  char *data = nullptr;
  int length = 0;
  ASSERT_EQ(ModuleSSL_readConfiguredFile(1, &data, &length), 1);
  EXPECT_EQ(std::string(data, static_cast<size_t>(length)), bytesOf("r.pem"));
  ModuleSSL_freeBlock(data);
  EXPECT_EQ(ModuleSSL_readConfiguredFile(2, &data, &length), 0);  // no key
  EXPECT_EQ(ModuleSSL_readConfiguredFile(3, &data, &length), 0);  // empty
  char path[] = "/ssl/missing.pem";
  data = path;
  EXPECT_EQ(ModuleSSL_readConfiguredFile(4, &data, &length), 0);
  EXPECT_EQ(data, nullptr);
}

TEST_F(SslCertificates, TheTreeOfRootIntermediateAndServer) {
  startWith({"s.pem", "r.pem", "i.pem"});
  CertNode *s = bySerial("1a");
  CertNode *i = bySerial("2");
  CertNode *r = node(SSL_CERT_OP_ROOT_CERT, 0);
  ASSERT_TRUE(s && i && r);
  CertNode *root = node(SSL_CERT_OP_ROOT);
  ASSERT_NE(root, nullptr);
  struct Case {
    const char *what;
    CertNode *node;
    int op;
    int expected;
  };
  const Case numbers[] = {
      {"roots", nullptr, SSL_CERT_OP_ROOT_COUNT, 1},      {"children of R", r, SSL_CERT_OP_CHILD_COUNT, 1},
      {"children of S", s, SSL_CERT_OP_CHILD_COUNT, 0},   {"children of the root node", root, SSL_CERT_OP_CHILD_COUNT, 0},
      {"ancestors of S", s, SSL_CERT_OP_ANCESTORS, 2},    {"ancestors of R", r, SSL_CERT_OP_ANCESTORS, 0},
      {"issuers of S", s, SSL_CERT_OP_ISSUER_COUNT, 1},   {"issuers of R", r, SSL_CERT_OP_ISSUER_COUNT, 0},
      {"CA children of R", r, SSL_CERT_OP_CA_CHILD_COUNT, 1}, {"CA children of I", i, SSL_CERT_OP_CA_CHILD_COUNT, 0},
      {"type of R", r, SSL_CERT_OP_TYPE, 0},              {"type of S", s, SSL_CERT_OP_TYPE, 1},
  };
  for (const Case &c : numbers) EXPECT_EQ(number(c.node, c.op), c.expected) << c.what;
  EXPECT_EQ(node(SSL_CERT_OP_CHILD, 0, r), i);
  EXPECT_EQ(node(SSL_CERT_OP_CHILD, 0, i), s);
  EXPECT_EQ(node(SSL_CERT_OP_CA_CHILD, 0, r), i);
  EXPECT_EQ(node(SSL_CERT_OP_ISSUER_NODE, 0, s), i);
  EXPECT_EQ(node(SSL_CERT_OP_ISSUER_OF, 0, s), i);
  // Nothing there: the root node has no certificate, R no issuer, indexes past the end.
  EXPECT_EQ(node(SSL_CERT_OP_CHILD, 0, root), nullptr);
  EXPECT_EQ(node(SSL_CERT_OP_ISSUER_NODE, 0, r), nullptr);
  EXPECT_EQ(node(SSL_CERT_OP_ROOT_CERT, 1), nullptr);
  EXPECT_EQ(node(SSL_CERT_OP_CHILD, 1, r), nullptr);
  EXPECT_EQ(node(SSL_CERT_OP_STORE_NODE, 3), nullptr);
  EXPECT_EQ(node(SSL_CERT_OP_STORE_NODE, -1), nullptr);
  // Certificates with an issuer, in store order: I and S.
  std::set<CertNode *> issued{node(SSL_CERT_OP_ISSUED_NODE, 0), node(SSL_CERT_OP_ISSUED_NODE, 1)};
  EXPECT_EQ(issued, (std::set<CertNode *>{i, s}));
  EXPECT_EQ(node(SSL_CERT_OP_ISSUED_NODE, 2), nullptr);
  // Every store node is one of the three.
  std::set<CertNode *> all{node(SSL_CERT_OP_STORE_NODE, 0), node(SSL_CERT_OP_STORE_NODE, 1),
                           node(SSL_CERT_OP_STORE_NODE, 2)};
  EXPECT_EQ(all, (std::set<CertNode *>{r, i, s}));
  // No handshake yet: no current certificate.
  EXPECT_EQ(node(SSL_CERT_OP_CURRENT_NODE), nullptr);
  EXPECT_EQ(info(nullptr, SSL_CERT_OP_CURRENT_VALID, reinterpret_cast<void *>(1)), 1);
  // Unsupported operations and missing arguments answer 1.
  int32_t word = 0;
  for (int op : {37, 41, 44, 47, 49, 200}) EXPECT_EQ(info(s, op, &word), 1) << op;
  EXPECT_EQ(info(nullptr, SSL_CERT_OP_SERIAL, &word), 1);
  EXPECT_EQ(info(nullptr, SSL_CERT_OP_ROOT, nullptr), 1);
}

// A certificate whose issuer is not in the store hangs under the root node but is no root.
TEST_F(SslCertificates, AnOrphanIsTopLevelButNotARoot) {
  startWith({"s.pem"});
  EXPECT_EQ(number(node(SSL_CERT_OP_ROOT), SSL_CERT_OP_CHILD_COUNT), 0);  // the root node has no certificate
  int32_t roots = -1;
  EXPECT_EQ(info(nullptr, SSL_CERT_OP_ROOT_COUNT, &roots), 1);
  EXPECT_EQ(roots, 0);
  EXPECT_EQ(number(bySerial("1a"), SSL_CERT_OP_ANCESTORS), 0);
}

TEST_F(SslCertificates, TextsAgreeWithTheOpensslCommand) {
  startWith({"r.pem", "i.pem", "s.pem"});
  CertNode *s = bySerial("1a");
  CertNode *r = node(SSL_CERT_OP_ROOT_CERT, 0);
  ASSERT_TRUE(s && r);
  auto oneLine = [](std::string name) {
    for (size_t at; (at = name.find(" = ")) != std::string::npos;) name.replace(at, 3, "=");
    return name;
  };
  EXPECT_EQ(text(s, SSL_CERT_OP_SUBJECT_NAME), oneLine(field("s.pem", "-subject")));
  EXPECT_EQ(text(s, SSL_CERT_OP_ISSUER_NAME), oneLine(field("s.pem", "-issuer")));
  EXPECT_EQ(text(r, SSL_CERT_OP_SUBJECT_NAME), "C=CN, O=Test Roots, OU=Root Unit, CN=Test Root R");
  struct Case {
    CertNode *node;
    int op;
    std::string expected;
  };
  std::string serial = field("s.pem", "-serial");
  std::transform(serial.begin(), serial.end(), serial.begin(), ::tolower);
  serial.erase(0, serial.find_first_not_of('0'));
  const Case texts[] = {
      {s, SSL_CERT_OP_SUBJECT_CN, "127.0.0.1"},
      {s, SSL_CERT_OP_SUBJECT_O, "Box Servers"},
      {s, SSL_CERT_OP_SUBJECT_OU, "<1>"},
      {s, SSL_CERT_OP_ISSUER_CN, "Test Intermediate I"},
      {s, SSL_CERT_OP_ISSUER_O, "Test Roots"},
      {r, SSL_CERT_OP_SUBJECT_OU, "Root Unit"},
      {r, SSL_CERT_OP_ISSUER_OU, "Root Unit"},
      {s, SSL_CERT_OP_VERSION, "0x3"},
      {s, SSL_CERT_OP_SERIAL, serial},
      {s, SSL_CERT_OP_NOT_BEFORE, field("s.pem", "-startdate")},
      {s, SSL_CERT_OP_NOT_AFTER, field("s.pem", "-enddate")},
      {s, SSL_CERT_OP_KEY_ALGORITHM, "rsaEncryption"},
      {s, SSL_CERT_OP_SIGNATURE_ALGORITHM, "sha256WithRSAEncryption"},
      {s, SSL_CERT_OP_KEY_USAGE, "Digital Signature,Key Encipherment"},
      {r, SSL_CERT_OP_KEY_USAGE, "Certificate Sign,CRL Sign"},
  };
  for (const Case &c : texts) EXPECT_EQ(text(c.node, c.op), c.expected) << "operation " << c.op;
  // The modulus: bytes joined by ":", with a leading 00 when the top bit is set.
  std::string modulus = text(s, SSL_CERT_OP_PUBLIC_KEY);
  EXPECT_EQ(modulus.rfind("00:", 0), 0u) << modulus;
  modulus.erase(std::remove(modulus.begin(), modulus.end(), ':'), modulus.end());
  std::transform(modulus.begin(), modulus.end(), modulus.begin(), ::toupper);
  EXPECT_EQ(modulus.substr(2), field("s.pem", "-modulus"));
  EXPECT_EQ(number(s, SSL_CERT_OP_KEY_SIZE), 256);
  EXPECT_EQ(number(s, SSL_CERT_OP_OUT_OF_DATE), 0);
  // Purposes are ORed into the word the caller gives; the call answers 1.
  int32_t purposes = 0x100;
  EXPECT_EQ(info(s, SSL_CERT_OP_PURPOSES, &purposes), 1);
  EXPECT_EQ(purposes & 0x100, 0x100);
  EXPECT_EQ(purposes & 0x2, 0x2);   // SSL server
  EXPECT_EQ(purposes & 0x1, 0);     // not an SSL client (extended key usage: server only)
}

TEST_F(SslCertificates, DatesInBothTimeFormsAndAnEscapedUtf8Name) {
  startWith({"r.pem", "d1950.pem", "d2049.pem", "u.pem", "expired.pem", "i.pem"});
  CertNode *d1950 = bySerial("1000");
  CertNode *d2049 = bySerial("1001");
  CertNode *expired = bySerial("1002");
  ASSERT_TRUE(d1950 && d2049 && expired);
  EXPECT_EQ(text(d1950, SSL_CERT_OP_NOT_BEFORE), "Jan  1 00:00:00 1950 GMT");  // UTCTime 50
  EXPECT_EQ(text(d1950, SSL_CERT_OP_NOT_AFTER), "Jan  1 00:00:00 2060 GMT");   // GeneralizedTime
  EXPECT_EQ(text(d2049, SSL_CERT_OP_NOT_AFTER), "Dec 31 23:59:59 2049 GMT");   // UTCTime 49
  EXPECT_EQ(number(expired, SSL_CERT_OP_OUT_OF_DATE), 1);
  // The u with diaeresis as two escapes; the search for the self-signed subject's serial is
  // not needed: it is one of the roots.
  bool found = false;
  for (int k = 0; k < 4; ++k) {
    CertNode *root = node(SSL_CERT_OP_ROOT_CERT, k);
    if (root && text(root, SSL_CERT_OP_SUBJECT_CN) == "Gr\\xC3\\xBCn") found = true;
  }
  EXPECT_TRUE(found);
}

TEST_F(SslCertificates, TheSerialSearch) {
  startWith({"r.pem", "i.pem", "s.pem", "s16.pem"});
  CertNode *s = bySerial("1a");
  CertNode *s16 = bySerial("0102030405060708090a0b0c0d0e0f10");
  ASSERT_TRUE(s && s16);
  EXPECT_NE(s, s16);
  struct Case {
    const char *text;
    CertNode *expected;
  };
  const Case cases[] = {
      {"001a", s},
      {"  1A", s},
      {"1a trailing words", s},
      {"0102030405060708090A0B0C0D0E0F10 and more", s16},
      {"0102030405060708090a0b0c0d0e0f", nullptr},    // one byte short
      {"0102030405060708090a0b0c0d0e0f1011", nullptr},  // one byte more
      {"00000001a", nullptr},  // nine characters: a long token, and 0x1a is a short serial
      {"   ", nullptr},
      {"", nullptr},
      {"zz", nullptr},
  };
  for (const Case &c : cases) EXPECT_EQ(bySerial(c.text), c.expected) << "\"" << c.text << "\"";
  CertNode *where = nullptr;
  EXPECT_EQ(info(reinterpret_cast<CertNode *>(&where), SSL_CERT_OP_FIND_SERIAL, nullptr), 1);
}

TEST_F(SslCertificates, RemoveTakesTheCertificateOutOfStoreAndTreeAndExportWritesPem) {
  startWith({"r.pem", "i.pem", "s.pem"});
  CertNode *r = node(SSL_CERT_OP_ROOT_CERT, 0);
  CertNode *i = bySerial("2");
  CertNode *s = bySerial("1a");
  ASSERT_TRUE(r && i && s);
  char *pem = nullptr;
  int length = 0;
  ASSERT_EQ(SSLContext_camanager_exportPem(r, nullptr, &pem, &length), 0);
  EXPECT_EQ(std::string(pem, static_cast<size_t>(length)), bytesOf("r.pem"));
  ModuleSSL_freeBlock(pem);
  EXPECT_EQ(SSLContext_camanager_exportPem(node(SSL_CERT_OP_ROOT), nullptr, &pem, &length), 1);

  ASSERT_EQ(SSLContext_camanager_remove(context(), i), 0);
  EXPECT_EQ(SSLContext_camanager_remove(context(), i), 1);
  EXPECT_EQ(SSLContext_camanager_remove(context(), node(SSL_CERT_OP_ROOT)), 1);
  EXPECT_EQ(bySerial("2"), nullptr);
  EXPECT_EQ(number(r, SSL_CERT_OP_CHILD_COUNT), 0);
  EXPECT_EQ(number(s, SSL_CERT_OP_ANCESTORS), 0);
  EXPECT_EQ(SSLContext_camanager_exportPem(i, nullptr, &pem, &length), 1);
  // The store no longer holds I: adding it again is accepted.
  const std::string again = bytesOf("i.pem");
  EXPECT_EQ(SSLSocket_AddServercertificate(context(), 0, again.data(), static_cast<int>(again.size())), 0);
  const std::string rBytes = bytesOf("r.pem");
  EXPECT_EQ(SSLSocket_AddServercertificate(context(), 0, rBytes.data(), static_cast<int>(rBytes.size())), 1);
  EXPECT_EQ(SSLSocket_AddServercertificate(context(), 1, rBytes.data(), static_cast<int>(rBytes.size())), 0);
  EXPECT_EQ(SSLSocket_AddServercertificate(context(), 0, "garbage", 7), 1);
}

// PKCS#12 CA files open with the configured password, also with the legacy algorithms.
TEST_F(SslCertificates, Pkcs12IndexEntriesOpenWithTheConfiguredPassword) {
  put("s-legacy.p12");
  startWith({"r.p12"}, "ssl-pkcs12-password = x\n");
  EXPECT_TRUE(logged("get ca r.p12 0"));
  EXPECT_NE(node(SSL_CERT_OP_ROOT_CERT, 0), nullptr);
  const std::string legacy = bytesOf("s-legacy.p12");
  EXPECT_EQ(SSLSocket_AddServercertificate(context(), 0, legacy.data(), static_cast<int>(legacy.size())), 0);
}

class SslConvert : public SslTest {
 protected:
  void SetUp() override {
    SslTest::SetUp();
    start();
  }
  static std::string bytesOf(const std::string &file) { return slurp(certs() / file); }
  using Convert = int (*)(const void *, int, char **, int *);
  static std::string convert(Convert fn, const std::string &in, int *rc = nullptr) {
    char *out = nullptr;
    int length = -1;
    const int result = fn(in.data(), static_cast<int>(in.size()), &out, &length);
    if (rc) *rc = result;
    std::string text = out ? std::string(out, static_cast<size_t>(length)) : std::string("<none>");
    ModuleSSL_freeBlock(out);
    return text;
  }
  // The text without its "subject=" and "issuer=" lines.
  static std::string withoutNames(const std::string &text) {
    std::istringstream lines(text);
    std::string out;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("subject=", 0) != 0 && line.rfind("issuer=", 0) != 0) out += line + "\n";
    return out;
  }
  static std::string pkcs12(const std::string &in, const char *password, int *rc) {
    char *out = nullptr;
    int length = -1;
    *rc = ssl_pkcs12_to_pem(in.data(), static_cast<int>(in.size()), "aes256", password, &out, &length);
    std::string text = out ? std::string(out, static_cast<size_t>(length)) : std::string("<none>");
    ModuleSSL_freeBlock(out);
    return text;
  }
};

TEST_F(SslConvert, Pkcs12GivesTheCertificatesAsTheOpensslCommandWritesThem) {
  for (const char *file : {"s.p12", "s-legacy.p12"}) {
    SCOPED_TRACE(file);
    int rc = -1;
    const std::string pem = pkcs12(bytesOf(file), "x", &rc);
    ASSERT_EQ(rc, 0);
    // The command of this OpenSSL writes its own name form; the names here are one-line texts.
    const std::string command = openssl(std::string("pkcs12 -nokeys -passin pass:x -in ") + file +
                                        (std::string(file) == "s-legacy.p12" ? " -legacy" : ""));
    ASSERT_FALSE(command.empty());
    EXPECT_EQ(withoutNames(pem), withoutNames(command));
    EXPECT_NE(pem.find("\nsubject=/O=Box Servers/CN=127.0.0.1\nissuer=/C=CN/O=Test Roots/CN=Test Intermediate I\n"),
              std::string::npos);
    EXPECT_EQ(pem.find("PRIVATE KEY"), std::string::npos);
  }
  int rc = 0;
  EXPECT_EQ(pkcs12(bytesOf("s.p12"), "wrong", &rc), "<none>");
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(logged("pkcs12 password error"));
  EXPECT_EQ(pkcs12("not pkcs12", "x", &rc), "<none>");
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(logged("pkcs12 input parser error"));
}

TEST_F(SslConvert, Pkcs7AndCertificateFormsRoundTrip) {
  const std::string p7pem = bytesOf("chain.p7b");
  const std::string p7der = bytesOf("chain.p7b.der");
  char *out = nullptr;
  int length = 0;
  ASSERT_EQ(ssl_pkcs7_to_pem(p7der.data(), static_cast<int>(p7der.size()), nullptr, &out, &length), 0);
  EXPECT_EQ(std::string(out, static_cast<size_t>(length)), p7pem);
  ModuleSSL_freeBlock(out);
  EXPECT_EQ(convert(ssl_pkcs7_to_der, p7pem), p7der);
  EXPECT_EQ(convert(ssl_pkcs7_to_der, p7der), p7der);
  const std::string pem = bytesOf("s.pem");
  const std::string der = bytesOf("s.der");
  struct Case {
    Convert fn;
    std::string in, out;
  };
  const Case cases[] = {
      {ssl_pem_to_der, pem, der}, {ssl_pem_to_der, der, der}, {ssl_der_to_pem, der, pem}, {ssl_der_to_pem, pem, pem}};
  for (const Case &c : cases) EXPECT_EQ(convert(c.fn, c.in), c.out);
  int rc = 0;
  for (Convert fn : {ssl_pem_to_der, ssl_der_to_pem, ssl_pkcs7_to_der}) {
    EXPECT_EQ(convert(fn, "neither form", &rc), "<none>");
    EXPECT_EQ(rc, -1);
  }
  EXPECT_EQ(ssl_der_to_pem(nullptr, 5, &out, &length), -1);
  EXPECT_TRUE(logged("der parser error"));
  EXPECT_TRUE(logged("pkcs7 input parser error"));
}

}  // namespace
