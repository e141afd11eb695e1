// What pages see of the box's certificates (lists, properties, the alert answer), the "curl"
// table and the property reader of one OpenSSL certificate.
#include "ssl_certificate.h"

#include "ssl_internal.h"

#include "mc_mem.h"
#include "sdk_module.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using CertInfo = int (*)(SslPluginContext *, CertNode *, int, void *);

// The plugin context and the certificate information function, through the module's record
// (requests 2 and 1); false while the module or its context is absent.
bool manager(SslPluginContext **context, CertInfo *info) {
  const ModuleSSLRecord *record = ModuleSSL_getRecord();
  if (!record || !record->request) return false;
  void *word = nullptr;
  record->request(record->state, 2, &word);
  *context = static_cast<SslPluginContext *>(word);
  word = nullptr;
  record->request(record->state, 1, &word);
  *info = reinterpret_cast<CertInfo>(word);
  return *context && *info;
}

CertNode *nodeOf(int kind, CertNode *from = nullptr) {
  SslPluginContext *context = nullptr;
  CertInfo info = nullptr;
  CertNode *found = nullptr;
  if (!manager(&context, &info) || (from && !SSLContext_camanager_holds(context, from)) ||
      info(context, from, kind, &found) != 0)
    return nullptr;
  return found;
}

// A handle of the manager's tree, with its context and function; false for null, for a
// handle of a tree that has gone, or without the module.
bool handle(CertNode *node, SslPluginContext **context, CertInfo *info) {
  return node && manager(context, info) && SSLContext_camanager_holds(*context, node);
}

// An up-referenced copy of the handle's certificate, or null.
X509 *certOf(CertNode *node) {
  SslPluginContext *context = nullptr;
  CertInfo info = nullptr;
  return handle(node, &context, &info) ? SSLContext_camanager_copyCertificate(context, node) : nullptr;
}

// A number answer of the manager, 0 when it gives none.
int numberOf(CertNode *node, int op) {
  SslPluginContext *context = nullptr;
  CertInfo info = nullptr;
  int32_t value = 0;
  if (!handle(node, &context, &info) || info(context, node, op, &value) != 0) return 0;
  return value;
}

// A text answer of the manager as a new block; "Not Part Of Certificate" when it gives none.
char *textOf(CertNode *node, int op) {
  SslPluginContext *context = nullptr;
  CertInfo info = nullptr;
  char buffer[SSL_CERT_TEXT_SIZE] = {};
  if (!handle(node, &context, &info) || info(context, node, op, buffer) != 0)
    std::snprintf(buffer, sizeof buffer, "%s", SSL_CERT_NOT_PART);
  buffer[sizeof buffer - 1] = '\0';
  return MC_STRDUP(buffer);
}

// Indexed nodes of operation `op` from index 0 until the manager fails or the list is full;
// `keep` may drop a node.
template <typename Keep>
int gather(int op, CertNode **list, Keep keep) {
  if (!list) return 0;
  int count = 0;
  for (int index = 0; index < 0x7fff && count < SSL_CERT_LIST_MAX; ++index) {
    CertNode *node = nodeOf(SSL_CERT_KIND(op, index));
    if (!node) break;
    if (keep(node)) list[count++] = node;
  }
  return count;
}

// The "curl" table, looked up on every use (it goes with its module).
using CurlState = int (*)(void *, void *, int, intptr_t);
using CurlTime = int (*)(const ASN1_TIME *, char *, int);

void *const kCurlTable[] = {reinterpret_cast<void *>(&curl_multi_easy_state),
                            reinterpret_cast<void *>(&curl_asn1_time_output)};

int answerAlert(int answer, intptr_t decision) {
  auto *table = static_cast<void *const *>(sdk_getModuleOps("curl"));
  if (!table) {
    SSL_LOG(1, "[OPEN][SSL] the \"curl\" table is absent; the answer is lost.\n");
    return 1;
  }
  reinterpret_cast<CurlState>(table[0])(nullptr, nullptr, answer, decision);
  return 1;
}

int timeText(const ASN1_TIME *time, char *buffer, int size) {
  auto *table = static_cast<void *const *>(sdk_getModuleOps("curl"));
  CurlTime write = table ? reinterpret_cast<CurlTime>(table[1]) : &curl_asn1_time_output;
  return write(time, buffer, size);
}

bool selfSigned(X509 *cert) { return X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) == 0; }

// The host of an https URL, without the brackets of an IPv6 address; empty for other URLs.
std::string httpsHost(const char *url) {
  std::string host;
  CURLU *u = url ? curl_url() : nullptr;
  if (!u) return host;
  char *scheme = nullptr, *h = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK && curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      scheme && strcasecmp(scheme, "https") == 0 && curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h)
    host = h;
  curl_free(scheme);
  curl_free(h);
  curl_url_cleanup(u);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

bool isAddress(const std::string &host) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// The main frame's URL through the "control" table (slot 9), at most 1023 characters.
std::string mainFrameUrl() {
  using GetUrl = int (*)(char *, int);
  auto *table = static_cast<void *const *>(sdk_getModuleOps("control"));
  char url[1024] = {};
  if (table && table[9]) reinterpret_cast<GetUrl>(table[9])(url, 1023);
  url[1023] = '\0';
  return url;
}

// A name entry as UTF-8: a UTF8String unchanged, other string types converted.
char *entryUtf8(X509_NAME *name, int nid) {
  const int at = name ? X509_NAME_get_index_by_NID(name, nid, -1) : -1;
  if (at < 0) return nullptr;
  ASN1_STRING *value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  if (!value) return nullptr;
  if (ASN1_STRING_type(value) == V_ASN1_UTF8STRING) {
    const std::string text(reinterpret_cast<const char *>(ASN1_STRING_get0_data(value)),
                           static_cast<size_t>(ASN1_STRING_length(value)));
    return MC_STRDUP(text.c_str());
  }
  unsigned char *utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) {
    ERR_clear_error();
    return nullptr;
  }
  const std::string text(reinterpret_cast<const char *>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return MC_STRDUP(text.c_str());
}

// The peer certificate of the kept connection (up-referenced), or null.
X509 *keptPeer() {
  STACK_OF(X509) *chain = ModuleSSL_getKeptConnection();
  X509 *peer = nullptr;
  if (chain && sk_X509_num(chain) > 0) {
    peer = sk_X509_value(chain, 0);
    if (X509_up_ref(peer) != 1) peer = nullptr;
  }
  if (chain) sk_X509_pop_free(chain, X509_free);
  return peer;
}

std::string publicKeyText(X509 *cert) {
  EVP_PKEY *key = X509_get0_pubkey(cert);
  const int type = key ? EVP_PKEY_get_base_id(key) : NID_undef;
  if (type != EVP_PKEY_RSA && type != EVP_PKEY_DSA) return "Unknown Public Key";
  BIGNUM *value = sslapp::publicKeyValue(key);
  std::string out;
  if (value) {
    const int n = BN_num_bytes(value);
    char hex[16];
    if (n <= 4) {
      std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(BN_get_word(value)));
      out = hex;
    } else {
      std::vector<unsigned char> bytes(static_cast<size_t>(n));
      BN_bn2bin(value, bytes.data());
      if (bytes[0] & 0x80) out = "00";
      for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        if (!out.empty()) out += ":";
        out += hex;
      }
    }
    BN_free(value);
  }
  return out;
}

char *blockOf(const std::string &text) { return MC_STRDUP(text.c_str()); }

}  // namespace

extern "C" {

// ---- lists --------------------------------------------------------------------------------

int imp_js_certificate_getCertificates(CertNode **list) {
  return gather(SSL_CERT_OP_ROOT_CERT, list, [](CertNode *) { return true; });
}

int imp_js_certificate_getRootCertificates(int type, CertNode **list) {
  if (!list || type < 0) return 0;
  if (type != 0 && type != 2) {
    SSL_LOG(1, "not support the properity %d\n", type);
    return 0;
  }
  SslPluginContext *context = nullptr;
  CertInfo info = nullptr;
  int32_t roots = 0;
  if (!manager(&context, &info) || info(context, nullptr, SSL_CERT_OP_ROOT_COUNT, &roots) != 0) return 0;
  int count = 0;
  for (int index = 0; index < roots && count < SSL_CERT_LIST_MAX; ++index) {
    CertNode *node = nodeOf(SSL_CERT_KIND(SSL_CERT_OP_ROOT_CERT, index));
    if (!node) break;
    if (type == 2) {
      int32_t purposes = 0;  // zeroed for each certificate: the manager ORs into it
      info(context, node, SSL_CERT_OP_PURPOSES, &purposes);
      if (!(purposes & 0x1)) continue;
    }
    list[count++] = node;
  }
  return count;
}

int imp_js_certificate_getMiddleCertificates(int type, CertNode **list) {
  if (!list || type < 0) return 0;
  if (type != 0) {
    SSL_LOG(1, "not support the properity %d\n", type);
    return 0;
  }
  return gather(SSL_CERT_OP_ISSUED_NODE, list, [](CertNode *) { return true; });
}

int imp_js_certificate_getCertificateList(const char *serial, CertNode **list) {
  if (!serial || !list) return 0;
  SslPluginContext *context = nullptr;
  CertInfo info = nullptr;
  CertNode *node = nullptr;
  if (!manager(&context, &info) ||
      info(context, reinterpret_cast<CertNode *>(&node), SSL_CERT_OP_FIND_SERIAL, const_cast<char *>(serial)) != 0)
    return 0;
  int count = 0;
  while (node && count < SSL_CERT_LIST_MAX) {
    list[count++] = node;
    CertNode *issuer = nullptr;
    if (info(context, node, SSL_CERT_KIND(SSL_CERT_OP_ISSUER_NODE, 0), &issuer) != 0) break;
    node = issuer;
  }
  return count;
}

int imp_js_certificate_getCurrCertificate(CertNode **list) {
  if (!list) return 0;
  CertNode *node = nodeOf(SSL_CERT_OP_CURRENT_ISSUER_NODE);
  if (!node) return 0;
  list[0] = node;
  return 1;
}

CertNode *imp_js_certificate_getServerCertificate(void) { return nodeOf(SSL_CERT_OP_CURRENT_NODE); }

int imp_js_certificate_continue(intptr_t decision) { return answerAlert(1, decision); }
int imp_js_certificate_stop(intptr_t decision) { return answerAlert(0, decision); }

// ---- properties -----------------------------------------------------------------------------

CertNode *imp_js_certificate_licenser(CertNode *node) {
  return node ? nodeOf(SSL_CERT_OP_ISSUER_OF, node) : nullptr;
}
int imp_js_certificate_type(CertNode *node) { return numberOf(node, SSL_CERT_OP_TYPE); }
void *imp_js_certificate_purposes(CertNode *) { return nullptr; }
char *imp_js_certificate_version(CertNode *node) { return textOf(node, SSL_CERT_OP_VERSION); }
char *imp_js_certificate_serialNumber(CertNode *node) { return textOf(node, SSL_CERT_OP_SERIAL); }
char *imp_js_certificate_signatureAlgorithm(CertNode *node) { return textOf(node, SSL_CERT_OP_SIGNATURE_ALGORITHM); }
char *imp_js_certificate_publicKey(CertNode *node) { return textOf(node, SSL_CERT_OP_PUBLIC_KEY); }
int imp_js_certificate_publicKeySize(CertNode *node) { return numberOf(node, SSL_CERT_OP_KEY_SIZE); }
char *imp_js_certificate_keyUsage(CertNode *node) { return textOf(node, SSL_CERT_OP_KEY_USAGE); }
char *imp_js_certificate_issueDate(CertNode *node) { return textOf(node, SSL_CERT_OP_NOT_BEFORE); }
char *imp_js_certificate_issuedDate(CertNode *node) { return textOf(node, SSL_CERT_OP_NOT_BEFORE); }
char *imp_js_certificate_expiringDate(CertNode *node) { return textOf(node, SSL_CERT_OP_NOT_AFTER); }
char *imp_js_certificate_issuedToName(CertNode *node) { return textOf(node, SSL_CERT_OP_SUBJECT_CN); }
char *imp_js_certificate_issuedToOrganization(CertNode *node) { return textOf(node, SSL_CERT_OP_SUBJECT_O); }
char *imp_js_certificate_issuedToUnit(CertNode *node) { return textOf(node, SSL_CERT_OP_SUBJECT_OU); }
char *imp_js_certificate_issuedByName(CertNode *node) { return textOf(node, SSL_CERT_OP_ISSUER_CN); }
char *imp_js_certificate_issuedByOrganization(CertNode *node) { return textOf(node, SSL_CERT_OP_ISSUER_O); }
char *imp_js_certificate_issuedByUnit(CertNode *node) { return textOf(node, SSL_CERT_OP_ISSUER_OU); }
int imp_js_certificate_hasExpired(CertNode *node) { return numberOf(node, SSL_CERT_OP_OUT_OF_DATE); }

int imp_js_certificate_isTrust(CertNode *node) {
  if (!node) return 0;
  if (node == imp_js_certificate_getServerCertificate()) return ModuleSSL_currentTrusted();
  // Every other handle with a certificate: a store certificate, or the recorded issuer.
  X509 *cert = certOf(node);
  const int trusted = cert ? 1 : 0;
  X509_free(cert);
  return trusted;
}

int imp_js_certificate_isWebRight(CertNode *node) {
  X509 *cert = certOf(node);
  if (!cert) return 0;
  const int right = ssl_certificate_matchesUrl(cert, mainFrameUrl().c_str());
  X509_free(cert);
  return right;
}

int ssl_certificate_matchesUrl(X509 *cert, const char *url) {
  if (!cert || !url) return 0;
  const std::string host = httpsHost(url);
  if (host.empty()) return 0;
  const int rc = isAddress(host) ? X509_check_ip_asc(cert, host.c_str(), 0)
                                 : X509_check_host(cert, host.c_str(), host.size(),
                                                   X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr);
  ERR_clear_error();
  return rc == 1 ? 1 : 0;
}

// ---- the "curl" table -------------------------------------------------------------------------

int curl_initialize(void) {
  SdkModule record{};
  record.table = const_cast<void **>(kCurlTable);
  sdk_registerModule("curl", &record);
  return 1;
}

int curl_finalize(void) { return sdk_unregisterModule("curl"); }

int curl_multi_easy_state(void *, void *, int answer, intptr_t decision) {
  const int id = decision > 0x7fffffff || decision < 0 ? -1 : static_cast<int>(decision);
  SSL_LOG(7, "[OPEN][SSL] the page answers %s for decision %ld.\n", answer ? "continue" : "stop",
          static_cast<long>(decision));
  // A negative or out-of-range id names no decision: nothing changes.
  if (id < 0) return 0;
  if (answer)
    ModuleSSL_continueDecision(id);
  else
    ModuleSSL_stopDecision(id);
  return 0;
}

int curl_asn1_time_output(const ASN1_TIME *time, char *buffer, int size) {
  if (!buffer || size <= 0) return -1;
  buffer[0] = '\0';
  if (!time) return -1;
  const auto *v = reinterpret_cast<const char *>(ASN1_STRING_get0_data(time));
  const int length = ASN1_STRING_length(time);
  if (!v || length < 10) return 1;
  for (int i = 0; i < 10; ++i)
    if (!std::isdigit(static_cast<unsigned char>(v[i]))) return 2;
  auto two = [v](int at) { return (v[at] - '0') * 10 + (v[at + 1] - '0'); };
  int year = two(0);
  if (year < 50) year += 100;
  const int month = two(2);
  if (month < 1 || month > 12) return 3;
  int second = 0;
  if (length >= 12 && std::isdigit(static_cast<unsigned char>(v[10])) && std::isdigit(static_cast<unsigned char>(v[11])))
    second = two(10);
  std::snprintf(buffer, static_cast<size_t>(size), "%04d-%02d-%02d %02d:%02d:%02d %s", year + 1900, month, two(4), two(6),
                two(8), second, v[length - 1] == 'Z' ? "GMT" : "");
  return 0;
}

// ---- one OpenSSL certificate ------------------------------------------------------------------

int shell_ssl_getProperty(X509 *cert, int id, void **value, int *number) {
  if (!cert || !value || !number) return -1;
  *value = nullptr;
  switch (id) {
    case SSL_PROP_SUBJECT_CN:
    case SSL_PROP_SUBJECT_O:
    case SSL_PROP_SUBJECT_OU:
    case SSL_PROP_ISSUER_CN:
    case SSL_PROP_ISSUER_O:
    case SSL_PROP_ISSUER_OU: {
      static const int kNids[] = {NID_commonName, NID_organizationName, NID_organizationalUnitName};
      X509_NAME *name = id <= SSL_PROP_SUBJECT_OU ? X509_get_subject_name(cert) : X509_get_issuer_name(cert);
      *value = entryUtf8(name, kNids[(id - 1) % 3]);
      return 0;
    }
    case SSL_PROP_KEY_USAGE: {
      // Every extension must read; the text is the key usage's, when there is one.
      for (int i = 0; i < X509_get_ext_count(cert); ++i) {
        X509_EXTENSION *ext = X509_get_ext(cert, i);
        const X509V3_EXT_METHOD *method = X509V3_EXT_get(ext);
        if (!method) continue;  // an extension OpenSSL has no reader for is not an error
        void *decoded = X509V3_EXT_d2i(ext);
        if (!decoded) {
          ERR_clear_error();
          return 1;
        }
        if (method->it)
          ASN1_item_free(static_cast<ASN1_VALUE *>(decoded), ASN1_ITEM_ptr(method->it));
        else if (method->ext_free)
          method->ext_free(decoded);
      }
      std::string text;
      if (!sslapp::extensionText(cert, NID_key_usage, &text)) return 0;
      if (text.size() > 1023) text.resize(1023);
      *value = blockOf(text);
      return *value ? 0 : -1;
    }
    case SSL_PROP_OWN_CERTIFICATE: {
      if (selfSigned(cert)) return 1;
      X509 *peer = keptPeer();
      const bool same = peer && X509_cmp(peer, cert) == 0;
      X509_free(peer);
      if (!same) return 1;
      X509 *own = ModuleSSL_copyKeptOwnCertificate();
      if (!own) return 1;
      *value = own;
      return 0;
    }
    case SSL_PROP_NOT_BEFORE:
    case SSL_PROP_NOT_AFTER: {
      char text[128] = {};
      const ASN1_TIME *time = id == SSL_PROP_NOT_BEFORE ? X509_get0_notBefore(cert) : X509_get0_notAfter(cert);
      timeText(time, text, sizeof text);
      *value = blockOf(text);
      return *value ? 0 : -1;
    }
    case SSL_PROP_OUT_OF_DATE:
      *number = X509_cmp_current_time(X509_get0_notAfter(cert)) <= 0 ||
                        X509_cmp_current_time(X509_get0_notBefore(cert)) >= 0
                    ? 1
                    : 0;
      return 0;
    case SSL_PROP_PUBLIC_KEY:
      *value = blockOf(publicKeyText(cert));
      return *value ? 0 : -1;
    case SSL_PROP_KEY_BITS: {
      EVP_PKEY *key = X509_get0_pubkey(cert);
      *number = key ? EVP_PKEY_bits(key) : 0;
      ERR_clear_error();
      return 0;
    }
    case SSL_PROP_TYPE: {
      if (selfSigned(cert)) {
        *number = 0;
        return 0;
      }
      X509 *peer = keptPeer();
      const bool same = peer &&
                        X509_NAME_cmp(X509_get_subject_name(cert), X509_get_subject_name(peer)) == 0 &&
                        X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_issuer_name(peer)) == 0 &&
                        X509_issuer_and_serial_cmp(cert, peer) == 0;
      X509_free(peer);
      *number = same ? 2 : 1;
      return 0;
    }
    case SSL_PROP_VERSION: {
      char text[8];
      std::snprintf(text, sizeof text, "v%d", static_cast<int>(X509_get_version(cert) + 1));
      *value = blockOf(text);
      return *value ? 0 : -1;
    }
    case SSL_PROP_SERIAL: {
      const ASN1_INTEGER *serial = X509_get0_serialNumber(cert);
      const int length = ASN1_STRING_length(serial);
      const unsigned char *data = ASN1_STRING_get0_data(serial);
      std::string text;
      char hex[16];
      if (length <= 4) {
        std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(ASN1_INTEGER_get(serial)));
        text = hex;
      } else {
        for (int i = 0; i < length; ++i) {
          std::snprintf(hex, sizeof hex, "%02X", data[i]);
          text += hex;
        }
      }
      *value = blockOf(text);
      return *value ? 0 : -1;
    }
    case SSL_PROP_SIGNATURE_ALGORITHM: {
      const int nid = X509_get_signature_nid(cert);
      *value = blockOf(nid != NID_undef ? OBJ_nid2ln(nid) : "UNKNOWN");
      return *value ? 0 : -1;
    }
    default: return -1;
  }
}

}  // extern "C"
