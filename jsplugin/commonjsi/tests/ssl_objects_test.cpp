// The page objects "SSL" and "Certificate" in a box-side page over the real SSL module, whose
// certificate directory holds certificates made by the openssl command.
#include "commonjsi.h"
#include "common_objects.h"
#include "js_test_pages.h"
#include "module_ssl.h"
#include "sdk_module.h"
#include "ssl_certificate.h"

#include "../../../sdk/libsdk/tests/libsdk_test_env.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The certificates, made once per test program.
const fs::path &certs() {
  // An empty path means failure. Because made is set before the work starts, a failed attempt is
  // not repeated, and each later test gets the same empty path and stops in SetUp.
  static fs::path dir;
  static bool made = false;
  if (!made) {
    made = true;
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/commonjsi-certs-XXXXXX";
    if (!mkdtemp(pattern)) return dir;
    dir = pattern;
    // The single quotes keep paths with spaces as one shell argument. The script receives the
    // openssl program and the target directory.
    const std::string command = "sh '" + std::string(SSLAPP_CERT_SCRIPT) + "' '" SSLAPP_OPENSSL "' '" + dir.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) dir.clear();
    // The lambda needs no capture because dir is static. It is registered after dir was
    // constructed, so it runs before dir is destroyed.
    std::atexit([] {
      if (!dir.empty()) fs::remove_all(dir);
    });
  }
  return dir;
}

// The "control" table's slot 9: the main frame's URL.
std::string g_mainUrl;
// Copies at most size bytes including the terminator, so a longer URL is cut. The URL is read at
// each call, which lets a test change the main frame's page between two scripts.
int mainUrl(char *buffer, int size) {
  std::snprintf(buffer, static_cast<size_t>(size), "%s", g_mainUrl.c_str());
  return 1;
}
// Nine null entries put mainUrl at index 9; the slots after it are null as well. Moving an entry
// would change which slot answers.
void *g_control[21] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, reinterpret_cast<void *>(&mainUrl)};

// A "curl" table that records what the page's answers hand to its slot 0.
struct Answer {
  int answer;
  intptr_t decision;
};
std::vector<Answer> g_answers;
// Keeps only the answer and the decision id, and returns 0, for which the page's call gives 1.
int recordAnswer(void *, void *, int answer, intptr_t decision) {
  g_answers.push_back({answer, decision});
  return 0;
}
void *g_curl[2] = {reinterpret_cast<void *>(&recordAnswer), reinterpret_cast<void *>(&curl_asn1_time_output)};

class SslObjects : public libsdktest::TempDirTest {
 protected:
  // The "control" table is registered before the page exists. The "curl" table is left to the one
  // test that needs it, and the SSL module to startSsl(), since each test chooses its
  // certificates.
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_FALSE(certs().empty()) << "the openssl command did not make the certificates";
    sdk_modBridge_initialize();
    SdkModule control{};
    control.table = g_control;
    sdk_registerModule("control", &control);
    page_ = jscore_page_context_create("ui://certificates.htm");
    CommonJSI_initialize();
  }
  // Takes things down from the page inwards: objects first, then the context, the SSL module, and
  // last the bridge that holds the tables.
  void TearDown() override {
    stopCommonObjects();
    while (jscore_registry_get_count() > 0) jscore_unregister_object(jscore_registry_get_name(0));
    jscore_page_context_release(page_);
    network_ssl_uninit();
    sdk_unregisterModule("curl");
    sdk_unregisterModule("control");
    sdk_modBridge_finalize();
    g_answers.clear();
    TempDirTest::TearDown();
  }
  // The SSL module over a certificate directory with these files in its index.
  void startSsl(const std::vector<std::string> &files) {
    // The files and their index must be in place before the module starts. The index has one file
    // name per line, so two certificates give "r.pem" and "i.pem" on separate lines.
    fs::create_directories(dir_ / "ssl");
    std::string index;
    for (const std::string &f : files) {
      fs::copy_file(certs() / f, dir_ / "ssl" / f);
      index += f + "\n";
    }
    writeFile(dir_ / "ssl" / "ssl-cert-index.txt", index);
    loadConfig("ssl-cert-path = /ssl/\ndebug-openssl-level = 7\n");
    ASSERT_EQ(network_ssl_init(), 0);
    ASSERT_EQ(network_ssl_start(), 0);
    // Comes last, once the module is running, so scripts that use SSL belong after startSsl().
    jscore_real_register(page_, jscore_context_get_global_object(page_));
  }
  // The script's result, or "threw: " and the message.
  std::string run(const std::string &script) {
    // The string is created with a reference of its own, released straight after the evaluation so
    // that neither return leaks it. The exception has to start as null, because it is written only
    // when the script throws.
    JSStringRef source = JSStringCreateWithUTF8CString(script.c_str());
    JSValueRef exception = nullptr;
    JSValueRef value = JSEvaluateScript(page_, source, nullptr, nullptr, 1, &exception);
    JSStringRelease(source);
    if (exception) return "threw: " + jsText(page_, exception);
    return jsText(page_, value);
  }
  // Each script and what it gives.
  void expectAll(const std::vector<std::pair<std::string, std::string>> &cases) {
    // The scripts share one page and run in order, so a variable made by an earlier script can be
    // used by a later one.
    for (const auto &[script, expected] : cases) EXPECT_EQ(run(script), expected) << script;
  }

  JSGlobalContextRef page_ = nullptr;
};

TEST_F(SslObjects, ListsOfTheStoreAndTheirBadArguments) {
  startSsl({"r.pem", "i.pem", "s.pem", "x.pem"});
  // Sorts the names, so the expected texts do not depend on the order of the store. A missing list
  // comes out as the word undefined or null instead of throwing.
  run("function names(list) { return list === undefined || list === null ? String(list)"
      " : list.map(function (c) { return c.issuedToName; }).sort().join('/'); }");
  // Numbers are cut to whole ones, so 2.9 acts as kind 2, but the text '0' is not converted and
  // gives undefined. A serial number is read more loosely: ' 1A more' finds 1a, with the leading
  // space, the case and the trailing word ignored. A toString that throws gives null, and its
  // error does not reach the script.
  expectAll({
      {"typeof SSL + ',' + String(SSL)", "object,[object SSL]"},
      {"names(SSL.certificates)", "127.0.0.1/Test Root R"},
      {"names(SSL.getRootCertificates(0))", "127.0.0.1/Test Root R"},
      {"names(SSL.getRootCertificates(2))", "127.0.0.1"},
      {"names(SSL.getRootCertificates(2.9))", "127.0.0.1"},
      {"names(SSL.getMiddleCertificates(0))", "127.0.0.1/Test Intermediate I"},
      // Kinds the box does not list, and arguments that are not numbers.
      {"[SSL.getRootCertificates(1), SSL.getRootCertificates(-1), SSL.getRootCertificates('0'),"
       " SSL.getRootCertificates(NaN), SSL.getRootCertificates(Infinity), SSL.getRootCertificates()].map(String).join()",
       "undefined,undefined,undefined,undefined,undefined,undefined"},
      {"[SSL.getMiddleCertificates(1), SSL.getMiddleCertificates(-2), SSL.getMiddleCertificates(null),"
       " SSL.getMiddleCertificates()].map(String).join()",
       "undefined,undefined,undefined,undefined"},
      // The chain of a serial number, in chain order.
      {"SSL.getCertificateList('1a').map(function (c) { return c.issuedToName; }).join('/')",
       "127.0.0.1/Test Intermediate I/Test Root R"},
      {"SSL.getCertificateList(' 1A more')[0].serialNumber", "1a"},
      {"String(SSL.getCertificateList('ff')) + ',' + String(SSL.getCertificateList())", "undefined,undefined"},
      {"SSL.getCertificateList({ toString: function () { throw new Error('no text'); } })", "null"},
      // Nothing of a handshake yet: an object without certificate, and no current issuer.
      {"var none = SSL.getServerCertificate(); [typeof none, none.issuedToName, none.type, none.isTrust,"
       " none.isWebRight, none.hasExpired, String(none.licenser), String(none.purposes)].join()",
       "object,Not Part Of Certificate,0,0,0,0,undefined,null"},
      {"String(SSL.getCurrCertificate())", "undefined"},
      {"SSL.certificates = null; names(SSL.certificates)", "threw: TypeError: Attempt to set a property that is not settable."},
  });
  // The refused kind 1 must also leave a message in the log, besides giving undefined.
  EXPECT_NE(sdktest::Capture::all().find("not support the properity 1\n"), std::string::npos);
}

TEST_F(SslObjects, TheCertificatePropertiesAreReadOnlyTexts) {
  startSsl({"r.pem", "i.pem", "s.pem", "x.pem"});
  run("var s = SSL.getCertificateList('1a')[0];"
      "var x = SSL.getRootCertificates(2)[0];");
  // A field the certificate lacks reads "Not Part Of Certificate", and the licenser of the root is
  // undefined, which ends the chain. The key text is a leading 00 and 256 more bytes, matching the
  // size of 256: the zero keeps a number with its top bit set positive.
  expectAll({
      // Every property is enumerable (the engine lists them in its own order).
      {"Object.keys(s).sort().join() === ['licenser', 'type', 'purposes', 'version', 'serialNumber',"
       " 'signatureAlgorithm', 'publicKey', 'publicKeySize', 'keyUsage', 'issueDate', 'expiringDate', 'isTrust',"
       " 'isWebRight', 'issuedToName', 'issuedToOrganization', 'issuedToUnit', 'issuedByName',"
       " 'issuedByOrganization', 'issuedByUnit', 'issuedDate', 'hasExpired'].sort().join()",
       "true"},
      {"[s.version, s.serialNumber, s.signatureAlgorithm, s.keyUsage, s.publicKeySize, s.type, s.isTrust,"
       " s.hasExpired].join('|')",
       "0x3|1a|sha256WithRSAEncryption|Digital Signature,Key Encipherment|256|1|1|0"},
      {"[s.issuedToName, s.issuedToOrganization, s.issuedToUnit, s.issuedByName, s.issuedByOrganization,"
       " s.issuedByUnit].join('|')",
       "127.0.0.1|Box Servers|Not Part Of Certificate|Test Intermediate I|Test Roots|Not Part Of Certificate"},
      {"s.issueDate === s.issuedDate && s.issueDate !== s.expiringDate && / GMT$/.test(s.expiringDate)", "true"},
      {"/^00:[0-9a-f]{2}(:[0-9a-f]{2}){255}$/.test(s.publicKey)", "true"},
      {"s.licenser.issuedToName + '/' + s.licenser.licenser.issuedToName + '/' + String(s.licenser.licenser.licenser)",
       "Test Intermediate I/Test Root R/undefined"},
      {"[x.keyUsage, x.type, String(x.purposes)].join()", "Not Part Of Certificate,0,null"},
      {"s.version = '9'", "threw: TypeError: Attempt to set a property that is not settable."},
      {"s.isTrust = 0", "threw: TypeError: Attempt to set a property that is not settable."},
      // A new object on every read.
      {"SSL.getCertificateList('1a')[0] === s", "false"},
  });
  // isWebRight reads the main frame's page: the host of an https page against the names of
  // the certificate.
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"https://127.0.0.1/bank", "1"},
      {"https://localhost:8443/", "1"},
      {"https://127.0.0.1.evil.test/", "0"},
      {"http://127.0.0.1/", "0"},
      {"ui://home.htm", "0"},
      {"", "0"},
  };
  for (const auto &[url, right] : pages) {
    g_mainUrl = url;
    EXPECT_EQ(run("s.isWebRight"), right) << url;
  }
  // The URL is a global that TearDown does not reset, so it would otherwise carry over into the
  // next test.
  g_mainUrl.clear();
}

TEST_F(SslObjects, ContinueAndStopPassTheirDecisionId) {
  startSsl({"r.pem"});
  SdkModule curl{};
  curl.table = g_curl;
  ASSERT_EQ(sdk_registerModule("curl", &curl), 1);
  // The return value is 1 even for an id that is no number, so the ids that really arrived can be
  // checked only through the recorded answers.
  expectAll({
      {"SSL.continue(7, 0)", "1"},
      {"SSL.continue(7)", "1"},  // one argument: every pending decision
      {"SSL.stop(3, 1)", "1"},
      {"SSL.stop('4', 1)", "1"},
      {"SSL.stop('x', 1)", "1"},
      {"SSL.continue(2.7, 0, 9)", "1"},
      {"SSL.stop()", "1"},
  });
  // Each pair is the answer, 1 for continue and 0 for stop, and the decision id. A lone argument
  // is not used as an id, so continue(7) records 0, while continue(7, 0) records 7. The text '4'
  // becomes 4, 'x' becomes 0, and 2.7 is cut to 2.
  const std::vector<std::pair<int, intptr_t>> expected = {{1, 7}, {1, 0}, {0, 3}, {0, 4}, {0, 0}, {1, 2}, {0, 0}};
  // Stops the test on a different count, since the loop indexes g_answers by the length of the
  // expected list.
  ASSERT_EQ(g_answers.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(g_answers[k].answer, expected[k].first) << k;
    EXPECT_EQ(g_answers[k].decision, expected[k].second) << k;
  }
}

}  // namespace
