/* What pages see of the box's certificates: lists of certificate handles (the store's roots,
 * its intermediates, the chain of a certificate, the last server certificate and its issuer),
 * one property of one certificate, and the pages' answer to the untrusted-certificate alert.
 * Every call reaches the SSL module's plugin context and the certificate manager through the
 * module's record (requests 2 and 1) and answers as a box without them (an empty list, null,
 * 0 or "Not Part Of Certificate"), never with an error.
 *
 * Also here: the "curl" table (slot 0 resolves the connections waiting on an alert, slot 1
 * writes an ASN.1 time) and a property reader for one OpenSSL certificate.
 *
 * Threads: called on the middleware thread (the page objects); the certificate manager takes
 * the SSL module's lock. */
#ifndef SSL_CERTIFICATE_H
#define SSL_CERTIFICATE_H

#include <stdint.h>

#include "ssl_camanager.h"

#ifdef __cplusplus
extern "C" {
#endif

struct asn1_string_st;

/* Lists are written from index 0 into the caller's table of this many handles. */
#define SSL_CERT_LIST_MAX 1024
/* The text of a property the certificate does not give. */
#define SSL_CERT_NOT_PART "Not Part Of Certificate"

/* ---- lists (each returns the count written) ----------------------------------------------- */

/* Every root certificate of the store (self-signed top-level certificates), in tree order. */
int imp_js_certificate_getCertificates(CertNode **list);
/* Type 0: every root certificate; type 2: those that pass the SSL-client purpose check.
 * Another positive type logs "not support the properity %d\n"; a negative one gives 0. */
int imp_js_certificate_getRootCertificates(int type, CertNode **list);
/* Type 0: every certificate whose issuer is in the store, in store order. Another positive
 * type logs "not support the properity %d\n"; a negative one gives 0. */
int imp_js_certificate_getMiddleCertificates(int type, CertNode **list);
/* The chain of the store certificate with this serial number (hexadecimal text): the
 * certificate, its issuer, that one's issuer ... 0 for a null text or an unknown serial. */
int imp_js_certificate_getCertificateList(const char *serial, CertNode **list);
/* The issuer recorded by the last handshake that had one, as a list of one; else 0. */
int imp_js_certificate_getCurrCertificate(CertNode **list);
/* The server certificate of the last handshake, or null. */
CertNode *imp_js_certificate_getServerCertificate(void);

/* The pages' answer to alert 5100: slot 0 of the "curl" table with answer 1 ("continue") or 0
 * ("stop") and the decision id (0: every pending decision). Always 1. */
int imp_js_certificate_continue(intptr_t decision);
int imp_js_certificate_stop(intptr_t decision);

/* ---- properties of one handle --------------------------------------------------------------
 * Texts are new blocks (free with MC_FREE), SSL_CERT_NOT_PART when the manager gives nothing,
 * null only when memory is out. Numbers are 0 when the manager gives nothing. */

CertNode *imp_js_certificate_licenser(CertNode *node);  /* the issuer's handle, or null */
int imp_js_certificate_type(CertNode *node);            /* 0 root, 1 other, 2 the server's */
void *imp_js_certificate_purposes(CertNode *node);      /* always null */
char *imp_js_certificate_version(CertNode *node);
char *imp_js_certificate_serialNumber(CertNode *node);
char *imp_js_certificate_signatureAlgorithm(CertNode *node);
char *imp_js_certificate_publicKey(CertNode *node);
int imp_js_certificate_publicKeySize(CertNode *node);
char *imp_js_certificate_keyUsage(CertNode *node);
char *imp_js_certificate_issueDate(CertNode *node);
char *imp_js_certificate_issuedDate(CertNode *node);
char *imp_js_certificate_expiringDate(CertNode *node);
/* 1 for a store certificate. For the server certificate of the last handshake: 1 when its
 * chain verified against the store or the user accepted it, else 0. 0 for a handle without
 * certificate. */
int imp_js_certificate_isTrust(CertNode *node);
/* 1 when the main frame's page is an https page whose host the certificate names (subject
 * alternative names, wildcards in the left-most label only, the common name only without
 * names); 0 for any other page or without a certificate. */
int imp_js_certificate_isWebRight(CertNode *node);
char *imp_js_certificate_issuedToName(CertNode *node);
char *imp_js_certificate_issuedToOrganization(CertNode *node);
char *imp_js_certificate_issuedToUnit(CertNode *node);
char *imp_js_certificate_issuedByName(CertNode *node);
char *imp_js_certificate_issuedByOrganization(CertNode *node);
char *imp_js_certificate_issuedByUnit(CertNode *node);
int imp_js_certificate_hasExpired(CertNode *node);  /* 1 outside its validity period */

/* 1 when the host of the https URL `url` is named by the certificate (as isWebRight); 0 for
 * other URLs. */
int ssl_certificate_matchesUrl(struct x509_st *cert, const char *url);

/* ---- the "curl" table ----------------------------------------------------------------------- */

/* Registers the module "curl" with its table: 1. */
int curl_initialize(void);
/* Unregisters it: the registry's answer (1 removed, 0 unknown). */
int curl_finalize(void);
/* Slot 0: resolves the decisions waiting on an alert: answer 1 continue, 0 stop; `decision`
 * is the decision id (0: every pending one). The first two arguments are not read. 0. */
int curl_multi_easy_state(void *unused1, void *unused2, int answer, intptr_t decision);
/* Slot 1: writes `time` as "YYYY-MM-DD hh:mm:ss GMT" (" " without the trailing "Z") into
 * `buffer` of `size` bytes: 0; 1 when the time is shorter than 10 characters, 2 when its
 * first 10 are not all digits, 3 when the month is outside 1 to 12 (so four-digit years
 * fail). Two-digit years below 50 are 20xx, others 19xx. -1 for a null argument. */
int curl_asn1_time_output(const struct asn1_string_st *time, char *buffer, int size);

/* ---- one OpenSSL certificate ----------------------------------------------------------------- */

enum {
  SSL_PROP_SUBJECT_CN = 1,
  SSL_PROP_SUBJECT_O = 2,
  SSL_PROP_SUBJECT_OU = 3,
  SSL_PROP_ISSUER_CN = 4,
  SSL_PROP_ISSUER_O = 5,
  SSL_PROP_ISSUER_OU = 6,
  SSL_PROP_KEY_USAGE = 7,
  SSL_PROP_OWN_CERTIFICATE = 8,
  SSL_PROP_NOT_BEFORE = 9,
  SSL_PROP_NOT_AFTER = 10,
  SSL_PROP_OUT_OF_DATE = 11,
  SSL_PROP_PUBLIC_KEY = 12,
  SSL_PROP_KEY_BITS = 13,
  SSL_PROP_TYPE = 14,
  SSL_PROP_VERSION = 15,
  SSL_PROP_SERIAL = 16,
  SSL_PROP_SIGNATURE_ALGORITHM = 17
};

/* Reads property `id` of `cert`. Text properties set *value to a new block (free with
 * MC_FREE), or leave it null when the certificate has no such entry; id 8 sets *value to an
 * X509 the caller frees with X509_free; number properties set *number. 0 when read; 1 when
 * id 7's extension cannot be read or id 8 has no certificate to give; -1 for an unknown id,
 * a null argument or exhausted memory. */
int shell_ssl_getProperty(struct x509_st *cert, int id, void **value, int *number);

#ifdef __cplusplus
}
#endif

#endif
