// What the SSL module's parts share: the plugin context and the log macro.
#ifndef SSL_INTERNAL_H
#define SSL_INTERNAL_H

#include "module_ssl.h"
#include "sdk_print.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

#define SSL_LOG(level, ...) SDK_LOG("debug-openssl-level", (level), __VA_ARGS__)

struct CertTree;

struct SslPluginContext {
  SSL_CTX *ctx = nullptr;
  CertTree *tree = nullptr;
  ModuleSSLRecord record{};
  unsigned char *clientCert = nullptr;
  int clientCertLength = 0;
  unsigned char *clientKey = nullptr;  // secret: never logged
  int clientKeyLength = 0;
  // The current certificate and issuer: owned, guarded by the module's lock.
  X509 *current = nullptr;
  X509 *currentIssuer = nullptr;
};

namespace sslapp {

// The module's lock (recursive), also taken by the certificate manager around the current
// slots.
void lockModule();
void unlockModule();

// The PKCS#12 password of config.ini ("ssl-pkcs12-password"; empty when absent).
std::string pkcs12Password();

// The text of the certificate's extension `nid` as the certificate manager writes it; false
// when the certificate has none or it cannot be read.
bool extensionText(X509 *cert, int nid, std::string *text);
// The value shown as a public key: RSA's modulus; DSA's public value, else p, else the private
// value. Null for other keys; the caller frees it with BN_free.
BIGNUM *publicKeyValue(EVP_PKEY *key);

}  // namespace sslapp

#endif
