// The SSL module: its state and hooks, the certificate directory, the module's own TLS
// context and plugin operations, the current certificates, the kept chain and the alert.
#include "module_ssl.h"

#include "ssl_camanager.h"
#include "ssl_internal.h"

#include "mc_file.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "storage_file.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// Used when the file reports no usable length (zero, negative, or 2^28 and more). As a full buffer
// counts as failure, such a file can give at most 10239 bytes.
constexpr int kUnknownSizeBuffer = 10240;

// The TLS methods by name; every name gives TLS 1.2 or later ("dtls": DTLS 1.2 or later).
struct Method {
  const char *name;
  int number;
};
// The numbers end up in ModuleSSL::method, where 5 selects DTLS and the others all take the same
// TLS path in pluginCreateContext.
constexpr Method kMethods[] = {{"ssl23", 1}, {"ssl3", 2}, {"ssl2", 3}, {"tls1", 4}, {"dtls", 5}, {"ssl23-tls1", 6}};

// The plugin operations, in their order.
struct PluginOps {
  SslPluginContext *(*createContext)();
  void (*destroyContext)(SslPluginContext *);
  SSL *(*newConnection)(SslPluginContext *);
  void (*freeConnection)(SSL *);
  int (*connect)(SSL *, int);
  int (*read)(SSL *, void *, int);
  int (*write)(SSL *, const void *, int);
};

// One question to the user, identified by host and certificate fingerprint together: the same
// certificate on another host, or a new certificate on the same host, is a separate question.
struct Decision {
  int id = 0;
  std::string host;
  std::string fingerprint;
  int state = MODULE_SSL_DECISION_PENDING;
  // Sessions that took this decision with ModuleSSL_takeDecision and have not yet called
  // ModuleSSL_leaveDecision.
  int waiters = 0;
};

}  // namespace

struct ModuleSSL {
  PluginOps ops{};
  int method = 1;
  SslPluginContext *context = nullptr;
  // Answers of notifications 10 and 11 for notification 9: bits 0-1 pending, 2-3 continue,
  // 4-5 stop.
  int decisionFlags = 0;
  // Set once the index file has been opened. It separates "no index read" (a null path list) from
  // an index that names nothing (an empty text).
  bool hasPathList = false;
  std::string pathList;
  // The CA certificates every HTTPS connection trusts, parsed from the list's entries.
  std::vector<X509 *> connectionCAs;
  STACK_OF(X509) *keptChain = nullptr;
  X509 *keptOwn = nullptr;  // the certificate the kept connection presented, if any
  // Whether the current certificate's chain verified against the store or the user accepted
  // it.
  bool currentTrusted = false;
  // Kept in order of creation; failedVerification relies on this when it looks for the oldest
  // answered entry.
  std::vector<Decision> decisions;
  // Holds at most one entry per slot: setSlotDecision overwrites an existing one, and
  // ModuleSSL_takeDecision removes it.
  std::vector<std::pair<int, int>> slotDecisions;  // (slot, decision id)
  // Ids start at 1 because 0 has its own meaning: no decision for ModuleSSL_takeDecision, and
  // every pending decision for the two answer calls.
  int nextDecision = 1;
  void *control = nullptr;  // the "control" table, looked up once found
};

namespace {

// Recursive because ModuleSSL_setCurrentCertificates holds it while calling the certificate
// manager, which takes the module's lock again. A plain mutex would deadlock there.
std::recursive_mutex g_lock;
ModuleSSL *g_state = nullptr;
// ModuleSSL_getRecord hands out the address of this static, so the address stays valid after
// uninit; the fields are then null instead of pointing to the deleted state.
ModuleSSLRecord g_record{};
// What a connection's verification hook needs: its slot and host.
struct ConnectionTag {
  int slot = -1;
  std::string host;
};

// OpenSSL runs this for each SSL_CTX it frees, also for contexts that never got a tag. The pointer
// is null then, which delete accepts.
void freeTag(void *, void *tag, CRYPTO_EX_DATA *, int, long, void *) { delete static_cast<ConnectionTag *>(tag); }

// The SSL_CTX ex_data index of a connection's tag, made once.
int connectionIndex() {
  // Each call to SSL_CTX_get_ex_new_index registers a further index with its own free function, so
  // the static makes sure that it happens once, whichever thread comes first.
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeTag);
  return index;
}


const char *certPath() {
  const char *path = sdk_ini_getString("ssl-cert-path");
  return path && *path ? path : nullptr;
}

// A file name of the index: no separators, no parent references.
bool plainName(const std::string &name) {
  // Index names are appended directly to the certificate directory, so a separator or ".." could
  // lead out of it. The test is on the text alone: a name such as "ca..pem" is refused too.
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name.find("..") == std::string::npos;
}

// SHA-256 over the DER form, as 64 upper-case hex digits (byte 0x3F becomes "3F"). An empty text
// means there was no certificate or no digest, and verifyHook then refuses without raising a
// decision.
std::string fingerprint(X509 *cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!cert || X509_digest(cert, EVP_sha256(), md, &n) != 1) return std::string();
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

// The connection's CA entries: DER when the name holds ".der", else every certificate of
// the PEM text. Bad entries are skipped.
void parseConnectionCA(ModuleSSL *st, const std::string &name, const char *bytes, int length) {
  size_t before = st->connectionCAs.size();
  // The match is anywhere in the name, so "ca.der.bak" is read as DER too. The form is not guessed
  // from the contents.
  if (name.find(".der") != std::string::npos) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
    if (X509 *cert = d2i_X509(nullptr, &p, length)) st->connectionCAs.push_back(cert);
  } else if (BIO *bio = BIO_new_mem_buf(bytes, length)) {
    if (STACK_OF(X509_INFO) *infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr)) {
      for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO *info = sk_X509_INFO_value(infos, i);
        // The list frees its own reference to each certificate below, so the entry kept in
        // connectionCAs needs one of its own.
        if (info->x509 && X509_up_ref(info->x509) == 1) st->connectionCAs.push_back(info->x509);
      }
      sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
    BIO_free(bio);
  }
  if (st->connectionCAs.size() == before)
    SSL_LOG(7, "[OPEN][SSL] CA entry %s loads nothing for connections; skipped.\n", name.c_str());
  // OpenSSL's error queue belongs to the thread. An entry left over from a bad file could be taken
  // for the cause of a later, unrelated TLS failure.
  ERR_clear_error();
}

void clearConnectionCAs(ModuleSSL *st) {
  for (X509 *cert : st->connectionCAs) X509_free(cert);
  st->connectionCAs.clear();
}

// ---- the plugin operations ------------------------------------------------------------------

SslPluginContext *pluginCreateContext();

// Takes a partly filled context too: the OpenSSL free functions and std::free accept null. The
// certificate and key blocks come from calloc in ModuleSSL_readCertFile, hence std::free.
void pluginDestroyContext(SslPluginContext *context) {
  if (!context) return;
  SSLContext_camanager_free(context);
  SSL_CTX_free(context->ctx);
  X509_free(context->current);
  X509_free(context->currentIssuer);
  std::free(context->clientCert);
  // Overwrites the private key before its memory goes back to the heap; a plain memset just before
  // free may be optimized away.
  if (context->clientKey) OPENSSL_cleanse(context->clientKey, static_cast<size_t>(context->clientKeyLength));
  std::free(context->clientKey);
  delete context;
}

SSL *pluginNewConnection(SslPluginContext *context) {
  if (!context || !context->ctx) return nullptr;
  SSL *ssl = SSL_new(context->ctx);
  if (!ssl) return nullptr;
  // A new SSL starts with X509_V_OK as its result. Setting -1 keeps a connection that has not been
  // verified from reading as verified.
  SSL_set_verify_result(ssl, -1);
  // The key is tried after the certificate has been accepted. If either is absent or refused, the
  // connection is still returned, without a complete client identity.
  if (context->clientCert &&
      SSL_use_certificate_ASN1(ssl, context->clientCert, context->clientCertLength) == 1 && context->clientKey)
    SSL_use_PrivateKey_ASN1(EVP_PKEY_RSA, ssl, context->clientKey, context->clientKeyLength);
  ERR_clear_error();
  return ssl;
}

void pluginFreeConnection(SSL *ssl) { SSL_free(ssl); }

int pluginConnect(SSL *ssl, int socket) {
  if (!ssl) return -1;
  SSL_set_verify_result(ssl, -1);
  // SSL_set_fd does not take over the descriptor: freeing the connection leaves the socket open,
  // and closing it stays with the caller.
  SSL_set_fd(ssl, socket);
  const int rc = SSL_connect(ssl);
  if (rc != 1) {
    // SSL_get_error looks at the thread's error queue to classify the failure, so it has to run
    // before ERR_get_error takes the entry off.
    const int kind = SSL_get_error(ssl, rc);
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    SSL_LOG(7, "ssl connect error %d %s\n", kind, text);
    ERR_clear_error();
  }
  return rc;
}

int pluginRead(SSL *ssl, void *buffer, int length) { return ssl ? SSL_read(ssl, buffer, length) : -1; }
int pluginWrite(SSL *ssl, const void *buffer, int length) { return ssl ? SSL_write(ssl, buffer, length) : -1; }

const char *methodName() { return "SSL23"; }

void pluginSetup(ModuleSSL *st, const char *name) {
  // The comparison ignores case, so "SSL23" matches "ssl23" and sets 1. A null or unknown name
  // leaves the method as it was.
  for (const Method &m : kMethods)
    if (name && strcasecmp(name, m.name) == 0) st->method = m.number;
  st->ops = {pluginCreateContext, pluginDestroyContext, pluginNewConnection, pluginFreeConnection,
             pluginConnect,       pluginRead,           pluginWrite};
}

SslPluginContext *pluginCreateContext() {
  ModuleSSL *st = g_state;
  if (!st) return nullptr;
  const bool datagram = st->method == 5;
  SSL_CTX *ctx = SSL_CTX_new(datagram ? DTLS_client_method() : TLS_client_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, datagram ? DTLS1_2_VERSION : TLS1_2_VERSION);
  auto *context = new (std::nothrow) SslPluginContext();
  if (!context) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  context->ctx = ctx;
  context->record = g_record;
  {
    // The context must be in the state before notification 3 is sent: ModuleSSL_loadServerCA finds
    // it through ModuleSSL_getContext and gives up with -1 when that is null.
    std::lock_guard hold(g_lock);
    st->context = context;
  }
  ModuleSSL_notify(st, 3, nullptr);
  // Request 7 takes the selector in word 0 and answers with the block in word 1 and the length in
  // word 2. A missing file gives null and 0, and the context is still returned, without a client
  // certificate.
  void *words[3] = {reinterpret_cast<void *>(intptr_t{1}), nullptr, nullptr};
  ModuleSSL_request(st, 7, words);
  context->clientCert = static_cast<unsigned char *>(words[1]);
  context->clientCertLength = static_cast<int>(reinterpret_cast<intptr_t>(words[2]));
  void *keyWords[3] = {reinterpret_cast<void *>(intptr_t{2}), nullptr, nullptr};
  ModuleSSL_request(st, 7, keyWords);
  context->clientKey = static_cast<unsigned char *>(keyWords[1]);
  context->clientKeyLength = static_cast<int>(reinterpret_cast<intptr_t>(keyWords[2]));
  return context;
}

// ---- decisions (under g_lock) ---------------------------------------------------------------

Decision *decisionById(ModuleSSL *st, int id) {
  for (Decision &d : st->decisions)
    if (d.id == id) return &d;
  return nullptr;
}

// Erasing moves the later entries, so a Decision pointer taken earlier must not be used after this
// call.
void dropDecision(ModuleSSL *st, int id) {
  for (auto it = st->decisions.begin(); it != st->decisions.end(); ++it)
    if (it->id == id) {
      st->decisions.erase(it);
      return;
    }
}

void setSlotDecision(ModuleSSL *st, int slot, int id) {
  for (auto &entry : st->slotDecisions)
    if (entry.first == slot) {
      entry.second = id;
      return;
    }
  st->slotDecisions.emplace_back(slot, id);
}

// A failed verification of `fingerprint` on `host` through `slot`. True when the user
// accepted that certificate for that host; otherwise the slot is tied to the pending decision
// (a new one is made and *post set to its id when none is pending yet).
bool failedVerification(ModuleSSL *st, int slot, const std::string &host, const std::string &print, int *post) {
  *post = 0;
  // An entry that was answered with "stop" but still has waiters matches neither state below, so
  // the search goes on and the same certificate gets a new decision.
  for (Decision &d : st->decisions) {
    if (d.host != host || d.fingerprint != print) continue;
    if (d.state == MODULE_SSL_DECISION_CONTINUE) return true;
    if (d.state == MODULE_SSL_DECISION_PENDING) {
      setSlotDecision(st, slot, d.id);
      return false;
    }
  }
  if (st->decisions.size() >= MODULE_SSL_DECISION_HOSTS) {
    // Full: the oldest answered entry makes room; with every entry pending no alert is raised.
    auto oldest = st->decisions.end();
    // The first answered entry in creation order is dropped. That may be an accepted certificate,
    // which then has to be asked about again, or a stopped one, whose waiters from then on read
    // MODULE_SSL_DECISION_GONE.
    for (auto it = st->decisions.begin(); it != st->decisions.end(); ++it)
      if (it->state != MODULE_SSL_DECISION_PENDING) {
        oldest = it;
        break;
      }
    // The slot is not tied to a decision here and `*post` stays 0, so the handshake fails without
    // an alert.
    if (oldest == st->decisions.end()) {
      SSL_LOG(7, "[OPEN][SSL] %d certificate decisions pending; %s is refused without asking.\n",
              MODULE_SSL_DECISION_HOSTS, host.c_str());
      return false;
    }
    st->decisions.erase(oldest);
  }
  Decision d;
  d.id = st->nextDecision++;
  if (st->nextDecision <= 0) st->nextDecision = 1;
  d.host = host;
  d.fingerprint = print;
  st->decisions.push_back(d);
  setSlotDecision(st, slot, d.id);
  *post = d.id;
  return false;
}

// Touches pending entries alone, so a second answer to the same id returns 0 and cannot reverse
// the first. With id 0 every pending entry gets the same answer.
int answer(int id, int state) {
  int answered = 0;
  {
    std::lock_guard hold(g_lock);
    ModuleSSL *st = g_state;
    if (!st) return 0;
    for (auto it = st->decisions.begin(); it != st->decisions.end();) {
      if (it->state != MODULE_SSL_DECISION_PENDING || (id != 0 && it->id != id)) {
        ++it;
        continue;
      }
      ++answered;
      SSL_LOG(7, "[OPEN][SSL] decision %d for %s: %s.\n", it->id, it->host.c_str(),
              state == MODULE_SSL_DECISION_CONTINUE ? "continue" : "stop");
      it->state = state;
      // A refused certificate is asked about again by a later connection; nobody waits on it
      // once its sessions have ended.
      if (state == MODULE_SSL_DECISION_STOP && it->waiters == 0)
        it = st->decisions.erase(it);
      else
        ++it;
    }
  }
  return answered > 0 ? 1 : 0;
}

// ---- libcurl's connections ----------------------------------------------------------------

void setCurrentTrust(bool trusted) {
  std::lock_guard hold(g_lock);
  if (g_state) g_state->currentTrusted = trusted;
}

// Records the server certificate and its issuer after OpenSSL's verification, keeps the peer
// chain, and puts a failed verification to the user.
int verifyHook(X509_STORE_CTX *store, void *arg) {
  const auto *tag = static_cast<const ConnectionTag *>(arg);
  const int ok = X509_verify_cert(store);
  const int error = X509_STORE_CTX_get_error(store);
  STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(store);
  X509 *server = nullptr, *issuer = nullptr;
  // A verified chain, or one that fails only by expiry, gives server and issuer; any other
  // failure gives the server certificate only.
  const bool trustedChain = (ok > 0 && error == X509_V_OK) || error == X509_V_ERR_CERT_HAS_EXPIRED;
  if (trustedChain && chain && sk_X509_num(chain) > 0) {
    // The chain belongs to the store context and goes away with it, so copies are made.
    // ModuleSSL_setCurrentCertificates takes ownership of both.
    server = X509_dup(sk_X509_value(chain, 0));
    if (sk_X509_num(chain) > 1) issuer = X509_dup(sk_X509_value(chain, 1));
  } else if (chain && sk_X509_num(chain) > 0) {
    server = X509_dup(sk_X509_value(chain, 0));
  } else if (X509 *leaf = X509_STORE_CTX_get0_cert(store)) {
    server = X509_dup(leaf);
  }
  // Noted before the pointers are handed over. If no certificate could be recorded, the trust flag
  // still describes the earlier one and must stay unchanged.
  const bool hasServer = server != nullptr;
  ModuleSSL_setCurrentCertificates(server, issuer);
  if (SSL *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx())))
    ModuleSSL_keepConnection(ssl);
  if (ok > 0 || !tag) {
    if (hasServer) setCurrentTrust(ok > 0);
    return ok;
  }
  const std::string print = fingerprint(X509_STORE_CTX_get0_cert(store));
  int post = 0;
  bool accepted = false;
  {
    // The lock covers the decision table alone. It is released before the alert is posted, so the
    // page side's post function does not run while this hook holds it.
    std::lock_guard hold(g_lock);
    if (g_state && !print.empty()) accepted = failedVerification(g_state, tag->slot, tag->host, print, &post);
  }
  SSL_LOG(7, "[OPEN][SSL] certificate of %s does not verify (%d: %s)%s.\n", tag->host.c_str(), error,
          X509_verify_cert_error_string(error), accepted ? ", accepted by the user" : "");
  if (hasServer) setCurrentTrust(accepted);
  if (accepted) {
    // OpenSSL copies this error into the connection's verify result. Without the reset, the result
    // would still report the failure although the handshake goes on.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  // `post` is non-zero just when a new decision was made. Further connections that meet the same
  // pending host and certificate join it without another alert.
  if (post) ModuleSSL_postAlert(nullptr, SSL_ALERT_DIALOG_DISPLAY, static_cast<uintptr_t>(post));
  return 0;
}

std::string hostOfTransfer(CURL *curl) {
  // This text belongs to the curl handle and must not be freed, unlike the host `h` below, which
  // curl_url_get allocates.
  char *url = nullptr;
  if (!curl || curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return std::string();
  std::string host;
  if (CURLU *u = curl_url()) {
    char *h = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK && curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h)
      host = h;
    curl_free(h);
    curl_url_cleanup(u);
  }
  return host;
}

}  // namespace

namespace sslapp {
void lockModule() { g_lock.lock(); }
void unlockModule() { g_lock.unlock(); }
std::string pkcs12Password() {
  const char *value = sdk_ini_getString("ssl-pkcs12-password");
  return value ? value : "";
}
}  // namespace sslapp

extern "C" {

int network_ssl_init(void) {
  std::lock_guard hold(g_lock);
  // A second call keeps the existing state, so pointers to it that others hold through the record
  // stay valid.
  if (g_state) return 0;
  auto *st = new ModuleSSL();
  // PKCS#12 files protected with older algorithms open through the legacy provider. Both stay
  // loaded for the life of the process: once a provider is loaded explicitly OpenSSL no longer
  // falls back to the default one, so unloading them at uninit would leave every other OpenSSL
  // user of the process (the cipher helpers, libcurl) without algorithms.
  static std::once_flag providers;
  static OSSL_PROVIDER *defaultProvider = nullptr, *legacyProvider = nullptr;
  // The pointers are statics so that both lambdas work without captures; std::atexit takes a plain
  // function pointer. The once flag keeps repeated init and uninit rounds from loading the
  // providers again.
  std::call_once(providers, [] {
    defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
    if (!legacyProvider) SSL_LOG(1, "[OPEN][SSL] the legacy provider is not available.\n");
    // Handed back when the process ends, before OpenSSL's own clean-up.
    std::atexit([] {
      if (legacyProvider) OSSL_PROVIDER_unload(legacyProvider);
      if (defaultProvider) OSSL_PROVIDER_unload(defaultProvider);
    });
  });
  ERR_clear_error();
  g_state = st;
  g_record = {st, ModuleSSL_request, ModuleSSL_notify};
  return 0;
}

// Answers 0 even when no context could be made. As st->context is then still null, a later start
// tries again, while a start with a context present does nothing.
int network_ssl_start(void) {
  ModuleSSL *st = g_state;
  if (!st || st->context) return 0;
  pluginSetup(st, methodName());
  SslPluginContext *context = st->ops.createContext();
  if (!context) SSL_LOG(1, "[OPEN][SSL] the TLS context cannot be made.\n");
  return 0;
}

int network_ssl_stop(void) { return 0; }

int network_ssl_uninit(void) {
  ModuleSSL *st = nullptr;
  SslPluginContext *context = nullptr;
  {
    // The state is detached under the lock before anything is freed. Calls that look up g_state
    // under the lock afterwards find null and give their empty answers.
    std::lock_guard hold(g_lock);
    st = g_state;
    if (!st) return 0;
    context = st->context;
    st->context = nullptr;
    g_state = nullptr;
    g_record = {};
  }
  if (context && st->ops.destroyContext) st->ops.destroyContext(context);
  clearConnectionCAs(st);
  if (st->keptChain) sk_X509_pop_free(st->keptChain, X509_free);
  X509_free(st->keptOwn);
  delete st;
  return 0;
}

const ModuleSSLRecord *ModuleSSL_getRecord(void) { return g_state ? &g_record : nullptr; }

SslPluginContext *ModuleSSL_getContext(void) {
  std::lock_guard hold(g_lock);
  return g_state ? g_state->context : nullptr;
}

void ModuleSSL_freeBlock(void *block) { std::free(block); }

// The return value is 1 even for null arguments or a failed read, so a caller has to look at the
// words, not at the result.
int ModuleSSL_request(ModuleSSL *state, int kind, void *out) {
  if (!state || !out) return 1;
  auto **words = static_cast<void **>(out);
  switch (kind) {
    case 1: *words = reinterpret_cast<void *>(&SSLContext_GetCertificateinfo); break;
    case 2: {
      std::lock_guard hold(g_lock);
      *words = state->context;
      break;
    }
    case 7: {
      // Numbers travel inside pointer-sized words, so `out` must have room for three of them with
      // this kind.
      const int selector = static_cast<int>(reinterpret_cast<intptr_t>(words[0]));
      char *bytes = nullptr;
      int length = 0;
      if ((selector == 1 || selector == 2) && ModuleSSL_readCertFile(state, selector, nullptr, &bytes, &length)) {
        words[1] = bytes;
        words[2] = reinterpret_cast<void *>(static_cast<intptr_t>(length));
      } else {
        words[1] = nullptr;
        words[2] = nullptr;
      }
      break;
    }
    case 12: {
      // Word 0 is both input and output: the host pointer is read first and then overwritten with
      // the answer, so the caller needs its own copy of the pointer.
      const char *host = static_cast<const char *>(words[0]);
      *words = reinterpret_cast<void *>(static_cast<intptr_t>(HttpConnectManager_isWebRight(state, host)));
      break;
    }
    case 5:
    case 6:
    case 14: break;
    default: *words = nullptr; break;
  }
  return 1;
}

int ModuleSSL_notify(ModuleSSL *state, int kind, void *argument) {
  if (!state) return 1;
  switch (kind) {
    case 3: ModuleSSL_loadServerCA(state); break;
    case 9: {
      std::lock_guard hold(g_lock);
      // Without an argument the flags are left alone, so the answer is still there for the next
      // poll. Otherwise a poll consumes it, and the next one writes nothing.
      if (!argument || !(state->decisionFlags & 3)) break;
      if (state->decisionFlags & 0xc) {
        state->decisionFlags &= ~0xf;
        *static_cast<int32_t *>(argument) = 3;
      } else if (state->decisionFlags & 0x30) {
        state->decisionFlags &= ~0x33;
        *static_cast<int32_t *>(argument) = 4;
      }
      break;
    }
    case 10:
    case 11: {
      const bool go = kind == 10;
      {
        std::lock_guard hold(g_lock);
        // The newest answer replaces an unread one. Kind 10 gives 0x5 from 0, which a poll reports
        // as 3; a kind 11 before that poll turns it into 0x11, reported as 4. Both clear back to
        // 0. The flags are set even when no decision is pending.
        state->decisionFlags = (state->decisionFlags & ~0x3c) | (go ? 0x4 : 0x10) | 1;
      }
      if (go)
        ModuleSSL_continueDecision(0);
      else
        ModuleSSL_stopDecision(0);
      break;
    }
    default: break;
  }
  return 1;
}

int ModuleSSL_readCertFile(ModuleSSL *state, int selector, const char *name, char **bytes, int *length) {
  if (bytes) *bytes = nullptr;
  if (length) *length = 0;
  if (!state || !bytes || !length) return 0;
  const char *base = certPath();
  std::string file;
  switch (selector) {
    case 1: file = "client-cert.der"; break;
    case 2: file = "client-privatekey.der"; break;
    case 3: file = "ssl-cert-index.txt"; break;
    case 4: file = name ? name : ""; break;
    default: return 0;
  }
  // Directory and name are joined without adding a separator, so the configured path has to end
  // with one.
  const std::string path = std::string(base ? base : "") + file;
  if (selector == 4) {
    std::lock_guard hold(g_lock);
    // The path is appended before the file is opened, so the list also holds files that turn out
    // to be unreadable. With two names it reads "<first path>;<second path>".
    if (state->hasPathList) {
      if (!state->pathList.empty()) state->pathList += ";";
      state->pathList += path;
    }
  }
  if (!base) return 0;
  const McFile handle = tavrix_storage_file_open(path.c_str(), "rb");
  if (handle == 0 || handle == MC_FILE_INVALID) return 0;
  const int64_t size = McFile_getLength(handle);
  // The 10 spare bytes show that the end was reached and leave a terminating zero: a file of 100
  // bytes gets 110, and reading stops at 100. If the file has grown to fill all 110, it is
  // refused.
  const int bufferSize = size > 0 && size < (1 << 28) ? static_cast<int>(size) + 10 : kUnknownSizeBuffer;
  // An index that could be opened starts a new path list. When opening fails, this point is not
  // reached and the previous list stays.
  if (selector == 3) {
    std::lock_guard hold(g_lock);
    state->hasPathList = true;
    state->pathList.clear();
    state->pathList.reserve(static_cast<size_t>(bufferSize) + 200);
  }
  char *buffer = static_cast<char *>(std::calloc(static_cast<size_t>(bufferSize), 1));
  int got = -1;
  if (buffer) {
    int total = 0;
    // One read may return less than asked for, so reading goes on until the end, an error or a
    // full buffer.
    for (;;) {
      const int n = tavrix_storage_file_read(handle, buffer + total, bufferSize - total);
      if (n <= 0) break;
      total += n;
      if (total >= bufferSize) break;
    }
    got = total;
  }
  tavrix_storage_file_close(handle);
  if (buffer && got > 0 && got < bufferSize) {
    *bytes = buffer;
    *length = got;
    return 1;
  }
  // Reached for an empty file, a full buffer and a failed allocation alike; std::free accepts the
  // null of the last case.
  std::free(buffer);
  SSL_LOG(7, "ssl file is null or is too large!\n");
  return 0;
}

int ModuleSSL_readConfiguredFile(int selector, char **data, int *length) {
  if (!data || !length) return 0;
  static const char *const kKeys[] = {nullptr, "ssl-cert-name", "ssl-privatekey-name", "ssl-cert-index"};
  std::string path;
  if (selector >= 1 && selector <= 3) {
    const char *value = sdk_ini_getString(kKeys[selector]);
    if (value) path = value;
  } else if (selector == 4 && *data) {
    // For selector 4 `*data` is an input path that is copied here and then overwritten. The caller
    // still owns that text and must keep another pointer to it if it has to be freed.
    path = *data;
  }
  *data = nullptr;
  *length = 0;
  if (path.empty()) return 0;
  const McFile handle = tavrix_storage_file_open(path.c_str(), "rb");
  if (handle == 0 || handle == MC_FILE_INVALID) return 0;
  const int64_t size = McFile_getLength(handle);
  // The extra byte from calloc keeps the block zero-terminated: 100 bytes of file take 101. A size
  // of 0 leaves the block null and ends in the answer 0.
  char *block = size > 0 && size < (1 << 28) ? static_cast<char *>(std::calloc(static_cast<size_t>(size) + 1, 1)) : nullptr;
  int total = 0;
  while (block && total < size) {
    const int n = tavrix_storage_file_read(handle, block + total, static_cast<int>(size) - total);
    if (n <= 0) break;
    total += n;
  }
  tavrix_storage_file_close(handle);
  // The length must match exactly. ModuleSSL_readCertFile, by contrast, accepts whatever it could
  // read as long as the buffer was not filled.
  if (!block || total != size) {
    std::free(block);
    return 0;
  }
  *data = block;
  *length = total;
  return 1;
}

int ModuleSSL_loadServerCA(ModuleSSL *state) {
  if (!state) return -1;
  SslPluginContext *context = ModuleSSL_getContext();
  if (!context) {
    SSL_LOG(7, "old version ssl lib\n");
    return -1;
  }
  {
    std::lock_guard hold(g_lock);
    // Cleared before the index is read, so a reload does not add the same certificates twice. If
    // the index then cannot be read, the list stays empty and ModuleSSL_curlSslContext refuses
    // connections until a load succeeds.
    clearConnectionCAs(state);
  }
  char *index = nullptr;
  int length = 0;
  if (!ModuleSSL_readCertFile(state, 3, nullptr, &index, &length)) {
    SSL_LOG(7, "ModuleSSL_loadServerCA fail!\n");
    void *tree = nullptr;
    SSLContext_GetCertificateinfo(context, nullptr, SSL_CERT_OP_TREE, &tree);
    return -1;
  }
  int pos = 0;
  while (pos < length) {
    while (pos < length && static_cast<unsigned char>(index[pos]) <= 32) ++pos;
    // Every byte up to 32 separates names, so "a.pem\r\nb.der" gives "a.pem" and "b.der", and a
    // name cannot contain a space. The unsigned casts keep bytes above 127 part of a name.
    const int start = pos;
    while (pos < length && static_cast<unsigned char>(index[pos]) > 32) ++pos;
    // Happens when white space ends the file: the skip reached the end and no name is left.
    if (pos == start) break;
    const std::string name(index + start, static_cast<size_t>(pos - start));
    if (!plainName(name)) {
      SSL_LOG(7, "[OPEN][SSL] index entry %s is not a file name; skipped.\n", name.c_str());
      continue;
    }
    char *bytes = nullptr;
    int size = 0;
    if (!ModuleSSL_readCertFile(state, 4, name.c_str(), &bytes, &size)) continue;
    // The module's store and the list for libcurl's connections are filled separately. The result
    // is just logged, and a file refused here is still offered to parseConnectionCA.
    const int rc = SSLSocket_AddServercertificate(context, 0, bytes, size);
    SSL_LOG(7, "get ca %s %d\n", name.c_str(), rc);
    {
      std::lock_guard hold(g_lock);
      parseConnectionCA(state, name, bytes, size);
    }
    std::free(bytes);
  }
  std::free(index);
  void *tree = nullptr;
  SSLContext_GetCertificateinfo(context, nullptr, SSL_CERT_OP_TREE, &tree);
  SSL_LOG(7, "ModuleSSL_loadServerCA ok!\n");
  return 0;
}

char *ModuleSSL_getCAPathList(void) {
  std::lock_guard hold(g_lock);
  if (!g_state || !g_state->hasPathList) return nullptr;
  // strdup allocates with malloc, which matches the std::free in ModuleSSL_freeBlock.
  return strdup(g_state->pathList.c_str());
}

void ModuleSSL_setCurrentCertificates(X509 *server, X509 *issuer) {
  std::lock_guard hold(g_lock);
  SslPluginContext *context = g_state ? g_state->context : nullptr;
  // Ownership passes to this function in every case, so without a context both certificates are
  // freed here and the caller must not free them again.
  if (!context) {
    X509_free(server);
    X509_free(issuer);
    return;
  }
  if (server) SSLContext_GetCertificateinfo(context, nullptr, SSL_CERT_OP_SET_CURRENT, server);
  // A handshake without an issuer keeps the issuer of an earlier one, so the two slots can come
  // from different connections.
  if (issuer) SSLContext_GetCertificateinfo(context, nullptr, SSL_CERT_OP_SET_ISSUER, issuer);
}

X509 *ModuleSSL_copyCurrentCertificate(void) {
  std::lock_guard hold(g_lock);
  SslPluginContext *context = g_state ? g_state->context : nullptr;
  // The reference is taken while the lock is held; otherwise a handshake on the transfer thread
  // could replace and free the certificate between reading the pointer and using it.
  if (!context || !context->current || X509_up_ref(context->current) != 1) return nullptr;
  return context->current;
}

X509 *ModuleSSL_copyCurrentIssuer(void) {
  std::lock_guard hold(g_lock);
  SslPluginContext *context = g_state ? g_state->context : nullptr;
  if (!context || !context->currentIssuer || X509_up_ref(context->currentIssuer) != 1) return nullptr;
  return context->currentIssuer;
}

int ModuleSSL_keepConnection(SSL *connection) {
  if (!connection) return 0;
  STACK_OF(X509) *peer = SSL_get_peer_cert_chain(connection);
  // The connection keeps ownership of the stack and the certificate it returns, so both get
  // references of their own here and outlive the connection.
  STACK_OF(X509) *copy = peer ? X509_chain_up_ref(peer) : nullptr;
  X509 *own = SSL_get_certificate(connection);
  if (own && X509_up_ref(own) != 1) own = nullptr;
  std::lock_guard hold(g_lock);
  if (!g_state) {
    if (copy) sk_X509_pop_free(copy, X509_free);
    X509_free(own);
    return 0;
  }
  if (g_state->keptChain) sk_X509_pop_free(g_state->keptChain, X509_free);
  // The new chain replaces the old one even when it is null, so the kept data never mixes two
  // connections.
  g_state->keptChain = copy;
  X509_free(g_state->keptOwn);
  g_state->keptOwn = own;
  return 0;
}

int ModuleSSL_releaseConnection(void) {
  std::lock_guard hold(g_lock);
  if (g_state && g_state->keptChain) {
    sk_X509_pop_free(g_state->keptChain, X509_free);
    g_state->keptChain = nullptr;
  }
  if (g_state) {
    X509_free(g_state->keptOwn);
    g_state->keptOwn = nullptr;
  }
  return 0;
}

STACK_OF(X509) *ModuleSSL_getKeptConnection(void) {
  std::lock_guard hold(g_lock);
  if (!g_state || !g_state->keptChain) return nullptr;
  return X509_chain_up_ref(g_state->keptChain);
}

X509 *ModuleSSL_copyKeptOwnCertificate(void) {
  std::lock_guard hold(g_lock);
  if (!g_state || !g_state->keptChain || !g_state->keptOwn || X509_up_ref(g_state->keptOwn) != 1) return nullptr;
  return g_state->keptOwn;
}

int ModuleSSL_currentTrusted(void) {
  std::lock_guard hold(g_lock);
  // The flag alone is not enough: it belongs to the certificate in the current slot and means
  // nothing when that slot is empty.
  return g_state && g_state->context && g_state->context->current && g_state->currentTrusted ? 1 : 0;
}

int ModuleSSL_postAlert(void *, int code, uintptr_t parameter) {
  // The "control" table's slot 1 is its post function.
  using Post = int (*)(int, uintptr_t, uintptr_t);
  void *table = nullptr;
  {
    std::lock_guard hold(g_lock);
    if (!g_state) return 1;
    // A table that is not registered yet is looked up again at the next alert; once found, it is
    // kept for the life of the state.
    if (!g_state->control) g_state->control = sdk_getModuleOps("control");
    table = g_state->control;
  }
  SSL_LOG(7, "[OPEN][SSL] alert %d, %lu.\n", code, static_cast<unsigned long>(parameter));
  if (!table) return 1;
  Post post = static_cast<Post *>(table)[1];
  // Called after the lock is released, so the receiver may call back into the module from another
  // thread. The result is 1 whether or not anything was posted.
  if (post) post(0x8006, static_cast<uintptr_t>(code), parameter);
  return 1;
}

int HttpConnectManager_isWebRight(ModuleSSL *state, const char *host) {
  if (!state || !host) return 1;
  X509 *current = ModuleSSL_copyCurrentCertificate();
  if (!current) return 1;
  char name[1280];
  const int rc = ssl_format_name_entry(X509_get_subject_name(current), NID_commonName, name, sizeof name);
  X509_free(current);
  return rc == 0 && strcasecmp(name, host) == 0 ? 0 : 1;
}

int ModuleSSL_takeDecision(int slot) {
  std::lock_guard hold(g_lock);
  ModuleSSL *st = g_state;
  if (!st) return 0;
  for (auto it = st->slotDecisions.begin(); it != st->slotDecisions.end(); ++it) {
    if (it->first != slot) continue;
    const int id = it->second;
    // The tie is removed, so one failed handshake is reported once. The waiter counted below has
    // to be given back with ModuleSSL_leaveDecision, or the decision is not dropped when its
    // sessions end.
    st->slotDecisions.erase(it);
    Decision *d = decisionById(st, id);
    if (!d) return 0;
    ++d->waiters;
    return id;
  }
  return 0;
}

int ModuleSSL_decisionState(int id) {
  std::lock_guard hold(g_lock);
  Decision *d = g_state ? decisionById(g_state, id) : nullptr;
  return d ? d->state : MODULE_SSL_DECISION_GONE;
}

void ModuleSSL_leaveDecision(int id) {
  std::lock_guard hold(g_lock);
  ModuleSSL *st = g_state;
  Decision *d = st ? decisionById(st, id) : nullptr;
  if (!d) return;
  if (d->waiters > 0) --d->waiters;
  // With two waiting sessions, the first to leave lowers the count to 1 and the entry stays; the
  // second brings it to 0 and a pending or stopped entry goes. An accepted one stays, because
  // failedVerification looks it up for later connections.
  if (d->waiters == 0 && d->state != MODULE_SSL_DECISION_CONTINUE) {
    SSL_LOG(7, "[OPEN][SSL] decision %d for %s dropped.\n", d->id, d->host.c_str());
    dropDecision(st, id);
  }
}

int ModuleSSL_continueDecision(int id) { return answer(id, MODULE_SSL_DECISION_CONTINUE); }
int ModuleSSL_stopDecision(int id) { return answer(id, MODULE_SSL_DECISION_STOP); }

void ModuleSSL_clearDecisions(void) {
  std::lock_guard hold(g_lock);
  ModuleSSL *st = g_state;
  if (!st) return;
  // Sessions still waiting on an accepted entry read MODULE_SSL_DECISION_GONE afterwards, and the
  // next failed check of that certificate asks the user again.
  for (auto it = st->decisions.begin(); it != st->decisions.end();)
    it = it->state == MODULE_SSL_DECISION_CONTINUE ? st->decisions.erase(it) : it + 1;
}

int ModuleSSL_curlSslContext(void *curl, void *sslContext, void *slotTag) {
  auto *ctx = static_cast<SSL_CTX *>(sslContext);
  if (!ctx) return CURLE_SSL_CERTPROBLEM;
  auto *tag = new (std::nothrow) ConnectionTag();
  if (!tag) return CURLE_OUT_OF_MEMORY;
  // The tag is the slot index plus 1, so slot 0 arrives as 1 and a null tag gives slot -1.
  tag->slot = static_cast<int>(reinterpret_cast<intptr_t>(slotTag)) - 1;
  tag->host = hostOfTransfer(static_cast<CURL *>(curl));
  // Once stored, the tag belongs to the SSL_CTX and freeTag deletes it, also on the error return
  // further down. It is deleted by hand just when storing fails.
  if (connectionIndex() < 0 || SSL_CTX_set_ex_data(ctx, connectionIndex(), tag) != 1) {
    delete tag;
    return CURLE_OUT_OF_MEMORY;
  }
  SSL_CTX_set_cert_verify_callback(ctx, verifyHook, tag);
  // Held to the end because ModuleSSL_loadServerCA can free and refill the CA list from another
  // thread while it is copied into the store.
  std::lock_guard hold(g_lock);
  ModuleSSL *st = g_state;
  if (!st || !st->hasPathList || st->connectionCAs.empty()) {
    SSL_LOG(7, "[OPEN][SSL] X509_STORE_load_locations: no CA list.\n");
    return CURLE_SSL_CACERT_BADFILE;
  }
  X509_STORE *store = SSL_CTX_get_cert_store(ctx);
  // The store takes its own reference to each certificate, so a later clearConnectionCAs does not
  // affect connections already set up.
  for (X509 *cert : st->connectionCAs) X509_STORE_add_cert(store, cert);
  if (SslPluginContext *context = st->context; context && context->clientCert) {
    // A client certificate or key that is refused does not stop the connection; it then goes on
    // without a complete client identity.
    if (SSL_CTX_use_certificate_ASN1(ctx, context->clientCertLength, context->clientCert) == 1 && context->clientKey)
      SSL_CTX_use_PrivateKey_ASN1(EVP_PKEY_RSA, ctx, context->clientKey, context->clientKeyLength);
  }
  ERR_clear_error();
  return CURLE_OK;
}

}  // extern "C"
