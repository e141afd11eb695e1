/* The certificate manager: the store of the SSL module's own TLS context as a tree that
 * pages walk (trusted roots on top, what they issued below), plus two unlinked nodes for the
 * server certificate of the last HTTPS handshake and its issuer. One entry point answers
 * every question about the tree and about one certificate by an operation code.
 *
 * Nodes are handles: they keep their own references to their certificates and stay valid
 * until the tree is freed with the plugin context. Calls take the SSL module's lock. */
#ifndef SSL_CAMANAGER_H
#define SSL_CAMANAGER_H

#include <stdint.h>

#include "module_ssl.h"

#ifdef __cplusplus
extern "C" {
#endif

struct X509_name_st;

typedef struct CertNode CertNode;

/* Text answers are cut to this many bytes, the terminating zero included. */
#define SSL_CERT_TEXT_SIZE 1280

/* Operation codes (the low 16 bits of `kind`; for the indexed ones the upper 16 bits, signed,
 * give a zero-based index: SSL_CERT_KIND(op, index)). */
enum {
  SSL_CERT_OP_TAKE_CURRENT = 0,
  SSL_CERT_OP_TAKE_ISSUER = 1,
  SSL_CERT_OP_SET_CURRENT = 2,
  SSL_CERT_OP_SET_ISSUER = 3,
  SSL_CERT_OP_FREE_CURRENT = 4,
  SSL_CERT_OP_FREE_ISSUER = 5,
  SSL_CERT_OP_TREE = 6,
  SSL_CERT_OP_ROOT = 7,
  SSL_CERT_OP_CHILD_COUNT = 8,
  SSL_CERT_OP_ISSUER_COUNT = 9,
  SSL_CERT_OP_CHILD = 10,
  SSL_CERT_OP_ISSUER_NODE = 11,
  SSL_CERT_OP_CURRENT_NODE = 12,
  SSL_CERT_OP_CURRENT_ISSUER_NODE = 13,
  SSL_CERT_OP_ROOT_COUNT = 14,
  SSL_CERT_OP_ROOT_CERT = 15,
  SSL_CERT_OP_FIND_SERIAL = 16,
  SSL_CERT_OP_ANCESTORS = 17,
  SSL_CERT_OP_CA_CHILD_COUNT = 18,
  SSL_CERT_OP_CA_CHILD = 19,
  SSL_CERT_OP_CURRENT_VALID = 20,
  SSL_CERT_OP_STORE_NODE = 21,
  SSL_CERT_OP_ISSUED_NODE = 22,
  SSL_CERT_OP_ZERO = 23,
  SSL_CERT_OP_TYPE = 24,
  SSL_CERT_OP_ISSUER_NAME = 25,
  SSL_CERT_OP_SUBJECT_NAME = 26,
  SSL_CERT_OP_SUBJECT_CN = 27,
  SSL_CERT_OP_SUBJECT_O = 28,
  SSL_CERT_OP_SUBJECT_OU = 29,
  SSL_CERT_OP_ISSUER_CN = 30,
  SSL_CERT_OP_ISSUER_O = 31,
  SSL_CERT_OP_ISSUER_OU = 32,
  SSL_CERT_OP_VERSION = 33,
  SSL_CERT_OP_SERIAL = 34,
  SSL_CERT_OP_NOT_BEFORE = 35,
  SSL_CERT_OP_NOT_AFTER = 36,
  SSL_CERT_OP_KEY_ALGORITHM = 38,
  SSL_CERT_OP_PUBLIC_KEY = 39,
  SSL_CERT_OP_KEY_USAGE = 40,
  SSL_CERT_OP_SIGNATURE_ALGORITHM = 42,
  SSL_CERT_OP_ISSUER_OF = 43,
  SSL_CERT_OP_OUT_OF_DATE = 45,
  SSL_CERT_OP_PURPOSES = 46,
  SSL_CERT_OP_KEY_SIZE = 48
};
#define SSL_CERT_KIND(op, index) ((int)(((uint32_t)(index) << 16) | ((uint32_t)(op) & 0xffffu)))

/* 0 when the answer was written, 1 otherwise. Texts go into `out` (SSL_CERT_TEXT_SIZE bytes);
 * numbers (int32) and nodes (CertNode *) through `out` as one word. For operation 16 `node`
 * is where the found node is written (a CertNode **) and `out` the serial text. */
int SSLContext_GetCertificateinfo(SslPluginContext *context, CertNode *node, int kind, void *out);

/* Builds the tree of the store: 0 (also when it exists), -1 without memory. */
int SSLContext_camanager_init(SslPluginContext *context);
/* Frees the tree and clears it. */
void SSLContext_camanager_free(SslPluginContext *context);
/* Parses a certificate (DER, PEM or PKCS#12 with the module's password) and adds it to the
 * store; with parseOnly set only parses. 0, or 1 when nothing parses or the store refuses. */
int SSLSocket_AddServercertificate(SslPluginContext *context, int parseOnly, const void *bytes, int length);
/* Removes a node's certificate from the store and the tree. 0, or 1 when the node is not a
 * certificate node of the tree. */
int SSLContext_camanager_remove(SslPluginContext *context, CertNode *node);
/* The certificate as PEM in a new block (ModuleSSL_freeBlock) with its length: 0; 1 when the
 * node holds no store certificate or no certificate is given; -1 when writing fails. A null
 * `certificate` means the node's own. */
int SSLContext_camanager_exportPem(CertNode *node, struct x509_st *certificate, char **out, int *length);

/* 1 when `node` is a node of the context's tree (a store node, the root node or one of the two
 * current nodes), else 0: a handle kept from a tree that has gone is not one. */
int SSLContext_camanager_holds(SslPluginContext *context, const CertNode *node);
/* An up-referenced copy of the node's certificate (the current ones for the two current
 * nodes), or null; the caller frees it with X509_free. */
struct x509_st *SSLContext_camanager_copyCertificate(SslPluginContext *context, CertNode *node);

/* Text helpers, also used by the module: 0 with the text written (cut to size), 1 when there
 * is nothing to write. */
int ssl_format_name_entry(struct X509_name_st *name, int nid, char *out, int size);

#ifdef __cplusplus
}
#endif

#endif
