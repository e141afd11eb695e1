// Helpers of the SSL module's tests: certificates made once per test program by the openssl
// command, the module over the transport's test environment, a recording "control" table and
// openssl s_server on loopback.
#ifndef SSL_TEST_ENV_H
#define SSL_TEST_ENV_H

#include "../../transport/tests/transport_test_env.h"

#include "module_ssl.h"
#include "sdk_module.h"
#include "ssl_camanager.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace ssltest {

namespace fs = std::filesystem;

// The certificates of make_certs.sh, made once by the build; empty when they are missing.
inline const fs::path &certs() {
  static const fs::path dir = fs::exists(fs::path(SSLAPP_CERT_DIR) / "made") ? fs::path(SSLAPP_CERT_DIR) : fs::path();
  return dir;
}

inline std::string slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The page events posted through the "control" table (slot 1); slot 9 gives the main frame's
// URL set by the test.
class ControlRecorder {
 public:
  struct Event {
    int code;
    uintptr_t p1, p2;
  };
  ControlRecorder() {
    self() = this;
    SdkModule record{};
    record.table = table_;
    sdk_registerModule("control", &record);
  }
  ~ControlRecorder() {
    sdk_unregisterModule("control");
    self() = nullptr;
  }
  std::vector<Event> events() {
    std::lock_guard hold(lock_);
    return events_;
  }
  void setUrl(const std::string &url) {
    std::lock_guard hold(lock_);
    url_ = url;
  }
  std::vector<uintptr_t> alerts() {
    std::vector<uintptr_t> ids;
    for (const Event &e : events())
      if (e.code == 0x8006 && e.p1 == SSL_ALERT_DIALOG_DISPLAY) ids.push_back(e.p2);
    return ids;
  }

 private:
  static ControlRecorder *&self() {
    static ControlRecorder *current = nullptr;
    return current;
  }
  static int post(int code, uintptr_t p1, uintptr_t p2) {
    if (ControlRecorder *r = self()) {
      std::lock_guard hold(r->lock_);
      r->events_.push_back({code, p1, p2});
    }
    return 1;
  }
  static int url(char *buffer, int size) {
    ControlRecorder *r = self();
    if (!r || !buffer || size <= 0) return 0;
    std::lock_guard hold(r->lock_);
    std::snprintf(buffer, static_cast<size_t>(size), "%s", r->url_.c_str());
    return 1;
  }
  void *table_[21] = {nullptr, reinterpret_cast<void *>(&ControlRecorder::post), nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, reinterpret_cast<void *>(&ControlRecorder::url)};
  std::mutex lock_;
  std::vector<Event> events_;
  std::string url_;
};

// The SSL module with the transport, over a certificate directory "/ssl/" under the file root.
class SslTest : public transporttest::TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    ASSERT_FALSE(certs().empty()) << "the build did not make the certificates in " << SSLAPP_CERT_DIR;
    fs::create_directories(dir_ / "ssl");
  }
  void TearDown() override {
    if (sslUp_) network_ssl_uninit();
    TransportTest::TearDown();
  }
  // Copies certificate files into the directory, under their names or new ones.
  void put(const std::string &from, const std::string &to = std::string()) {
    fs::copy_file(certs() / from, dir_ / "ssl" / (to.empty() ? from : to), fs::copy_options::overwrite_existing);
  }
  void index(const std::string &text) { std::ofstream(dir_ / "ssl" / "ssl-cert-index.txt", std::ios::binary) << text; }
  // The transport and the SSL module with these extra config.ini lines.
  void start(const std::string &config = std::string()) {
    up("ssl-cert-path = /ssl/\ndebug-openssl-level = 7\n" + config);
    ASSERT_EQ(network_ssl_init(), 0);
    ASSERT_EQ(network_ssl_start(), 0);
    sslUp_ = true;
  }
  SslPluginContext *context() { return ModuleSSL_getContext(); }
  // The openssl command with these arguments in the certificate directory; its output.
  static std::string openssl(const std::string &arguments) {
    return run("cd '" + certs().string() + "' && '" SSLAPP_OPENSSL "' " + arguments + " 2>/dev/null");
  }
  int info(CertNode *node, int kind, void *out) { return SSLContext_GetCertificateinfo(context(), node, kind, out); }
  std::string text(CertNode *node, int op) {
    char buffer[SSL_CERT_TEXT_SIZE] = "unchanged";
    return info(node, op, buffer) == 0 ? std::string(buffer) : std::string("<1>");
  }
  CertNode *node(int op, int index = 0, CertNode *from = nullptr) {
    CertNode *found = nullptr;
    return info(from, SSL_CERT_KIND(op, index), &found) == 0 ? found : nullptr;
  }
  int number(CertNode *n, int op) {
    int32_t value = -1;
    return info(n, op, &value) == 0 ? value : -100;
  }

  // openssl s_server -www on 127.0.0.1 with these arguments; its output goes to server.log.
  void serveTls(const std::string &arguments) {
    server_.stop();
    port_ = transporttest::freePort();
    const std::string command = "cd '" + certs().string() + "' && exec '" SSLAPP_OPENSSL "' s_server -accept 127.0.0.1:" +
                                std::to_string(port_) + " -www " + arguments + " > '" + (dir_ / "tls.log").string() +
                                "' 2>&1";
    ASSERT_TRUE(server_.start({"/bin/sh", "-c", command}));
    ASSERT_TRUE(transporttest::waitForListener(port_));
  }
  std::string https(const std::string &path = "/") const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string tlsLog() const { return readFile(dir_ / "tls.log"); }

  bool sslUp_ = false;
};

}  // namespace ssltest

#endif
