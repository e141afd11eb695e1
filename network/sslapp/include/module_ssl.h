/* The SSL module: TLS for the box's downloads.
 *
 * At start it reads the box's certificate directory ("ssl-cert-path" in config.ini, a storage
 * path that ends with its separator): the server CA files named by "ssl-cert-index.txt" go
 * into the module's own TLS context (whose store the certificate manager shows to pages) and
 * into every HTTPS connection of the transport, and the box's client certificate
 * ("client-cert.der") and RSA key ("client-privatekey.der", PKCS#1 DER) are presented to
 * servers that ask for them.
 *
 * Every HTTPS connection of libcurl is set up by ModuleSSL_curlSslContext (libcurl's SSL
 * context callback): it loads the CA list, installs the client certificate and a
 * verification hook. The hook records the server certificate and its issuer (the current
 * certificates) and the peer chain of the last checked connection. A server certificate
 * that does not verify is put to the user: event 5100 goes to the pages with a decision id
 * once per pending (host, certificate), the transfer ends inside libcurl, and the transport
 * keeps the session waiting until the decision is answered ("continue": that certificate is
 * accepted for that host from then on; "stop": the waiting sessions end).
 *
 * Threads: the hooks run on the middleware thread; the libcurl callbacks on the thread that
 * drives the transfers ("sdk-timer"). One mutex guards the CA list, the current
 * certificates, the kept chain and the decision table. Secrets (the private key, the PKCS#12
 * password) are never logged. */
#ifndef MODULE_SSL_H
#define MODULE_SSL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct x509_st;
struct ssl_st;
struct ssl_ctx_st;
struct stack_st_X509;

typedef struct ModuleSSL ModuleSSL;
typedef struct SslPluginContext SslPluginContext;

/* The record other code holds in place of the state. */
typedef struct ModuleSSLRecord {
  ModuleSSL *state;
  int (*request)(ModuleSSL *state, int kind, void *out);
  int (*notify)(ModuleSSL *state, int kind, void *argument);
} ModuleSSLRecord;

/* Module hooks; each returns 0. */
int network_ssl_init(void);
int network_ssl_start(void);
int network_ssl_stop(void);
int network_ssl_uninit(void);

/* The record, or null before network_ssl_init. */
const ModuleSSLRecord *ModuleSSL_getRecord(void);

/* Requests (every kind answers 1):
 *   1  out: the certificate information function (SSLContext_GetCertificateinfo)
 *   2  out: the plugin context (null before start)
 *   7  out: int32 selector (1 client certificate, 2 private key), then void *bytes and int32
 *          length as pointer-sized words: words[1] gets a block (free with ModuleSSL_freeBlock)
 *          and words[2] its length; null and 0 when the file cannot be read
 *   12 out: in a host text pointer (words[0]); words[0] gets 0 when the current certificate's
 *          common name is that host (without regard to case), else 1
 *   5, 6, 14 nothing; any other kind stores 0 in the first word. */
int ModuleSSL_request(ModuleSSL *state, int kind, void *out);
/* Notifications (every kind answers 1):
 *   3  loads the server CAs again
 *   9  argument int32: 3 when "continue" was given since the last poll, 4 for "stop"
 *   10 answers every pending decision with "continue"; 11 with "stop". */
int ModuleSSL_notify(ModuleSSL *state, int kind, void *argument);
void ModuleSSL_freeBlock(void *block);

/* Reads a file of the certificate directory: selector 1 "client-cert.der", 2
 * "client-privatekey.der", 3 "ssl-cert-index.txt", 4 the name given (which is also
 * appended to the CA path list). 1 with a new zero-terminated block and its length, 0 when
 * the file cannot be read, is empty or fills its whole buffer. */
int ModuleSSL_readCertFile(ModuleSSL *state, int selector, const char *name, char **bytes, int *length);
/* Reads a whole file named by configuration: selector 1 the storage path of "ssl-cert-name",
 * 2 of "ssl-privatekey-name", 3 of "ssl-cert-index", 4 the path in *data. 1 with a new block
 * in *data and its length, 0 when the key is absent or the file cannot be opened, is empty or
 * reads short. */
int ModuleSSL_readConfiguredFile(int selector, char **data, int *length);
/* Reads the index again and loads its CA files into the module's store; 0, or -1 when there
 * is no context or no index. */
int ModuleSSL_loadServerCA(ModuleSSL *state);

/* The CA path list: the full paths of every file the index names, in index order, separated
 * by ";". A new block (ModuleSSL_freeBlock), or null when no index was read. */
char *ModuleSSL_getCAPathList(void);

/* The plugin context of the running module, or null. */
SslPluginContext *ModuleSSL_getContext(void);

/* Replaces the current certificate and issuer (the slots own what they get; a null argument
 * leaves its slot). */
void ModuleSSL_setCurrentCertificates(struct x509_st *server, struct x509_st *issuer);
/* Up-referenced copies of the current certificate and issuer (null when none); the caller
 * frees them with X509_free. */
struct x509_st *ModuleSSL_copyCurrentCertificate(void);
struct x509_st *ModuleSSL_copyCurrentIssuer(void);

/* The peer chain of the last connection whose server certificate was checked. */
int ModuleSSL_keepConnection(struct ssl_st *connection);
int ModuleSSL_releaseConnection(void);
/* A copy of the kept chain (the caller frees it with sk_X509_pop_free(chain, X509_free)),
 * or null. */
struct stack_st_X509 *ModuleSSL_getKeptConnection(void);

/* An up-referenced copy of the certificate the kept connection presented to its server (the
 * box's client certificate), or null when there is no kept connection or it presented none. */
struct x509_st *ModuleSSL_copyKeptOwnCertificate(void);
/* 1 when there is a current certificate and its chain verified against the store or the user
 * accepted it ("continue"); else 0. */
int ModuleSSL_currentTrusted(void);

/* Posts a page system event (0x8006, code, parameter) through the "control" table. 1. */
int ModuleSSL_postAlert(void *unused, int code, uintptr_t parameter);

/* 0 when the common name of the current certificate equals host without regard to case;
 * 1 otherwise, also without a current certificate. */
int HttpConnectManager_isWebRight(ModuleSSL *state, const char *host);

/* ---- untrusted certificates -------------------------------------------------------- */

#define SSL_ALERT_DIALOG_DISPLAY 5100
#define MODULE_SSL_DECISION_HOSTS 16

/* States of a decision. */
#define MODULE_SSL_DECISION_GONE (-1)   /* unknown or dropped */
#define MODULE_SSL_DECISION_PENDING 0
#define MODULE_SSL_DECISION_CONTINUE 1
#define MODULE_SSL_DECISION_STOP 2

/* The transport's side. After a failed transfer on a slot: the id of the decision that the
 * slot's last handshake raised (the caller now waits on it), or 0 when none. */
int ModuleSSL_takeDecision(int slot);
int ModuleSSL_decisionState(int id);
/* A session no longer waits on the decision; a pending decision that nobody waits on is
 * dropped. */
void ModuleSSL_leaveDecision(int id);

/* The pages' answers: id 0 answers every pending decision. 1 when a decision was answered,
 * 0 when there was none of that id pending. */
int ModuleSSL_continueDecision(int id);
int ModuleSSL_stopDecision(int id);
/* Forgets every accepted certificate (the certificate-override clear). Pending decisions
 * stay. */
void ModuleSSL_clearDecisions(void);

/* libcurl's CURLOPT_SSL_CTX_FUNCTION for the transfer slot in `slotTag` (slot index + 1):
 * loads the CA list into the connection's store, installs the client certificate and the
 * verification hook. Returns a CURLcode. */
int ModuleSSL_curlSslContext(void *curl, void *sslContext, void *slotTag);

#ifdef __cplusplus
}
#endif

#endif
