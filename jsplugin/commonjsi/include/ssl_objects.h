/* The page objects "SSL" and "Certificate": pages read the box's certificates (the store's
 * roots and intermediates, the chain of a certificate, the server certificate of the last
 * HTTPS handshake and its issuer) and answer the untrusted-certificate alert (system event
 * 5100, whose parameter is the decision id) with SSL.continue(id, b) or SSL.stop(id, b).
 *
 * Page-visible answers to bad arguments:
 *   SSL.certificates                 null when the store holds no root
 *   getRootCertificates(kind)        kind 0 every root, 2 the SSL-client roots; any other
 *                                    kind, a value that is not a finite number, or none:
 *                                    undefined (an empty list is undefined too)
 *   getMiddleCertificates(kind)      kind 0; a kind above 0 is logged ("not support the
 *                                    properity %d"); anything else as above: undefined
 *   getServerCertificate()           always a Certificate; without a server certificate its
 *                                    texts read "Not Part Of Certificate", its numbers 0
 *   getCertificateList(serial)       the chain as an array; undefined for an unknown serial;
 *                                    null when the argument does not convert to text
 *   getCurrCertificate()             an array of one; undefined when there is none
 *   continue(id, b) / stop(id, b)    with fewer than two arguments the id is 0 (every pending
 *                                    decision); a non-number id is 0; an unknown id changes
 *                                    nothing. Always 1
 *   Certificate properties           read-only: a write raises "Attempt to set a property
 *                                    that is not settable."; licenser is undefined when
 *                                    there is no issuer; purposes is null
 * Numbers are truncated toward zero. */
#ifndef SSL_OBJECTS_H
#define SSL_OBJECTS_H

#include "jscore_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registry entry "SSL": init makes the classes once and sets one "SSL" object on the object
 * given (0, -1 when a class cannot be made); finalize releases the Certificate class, then
 * the SSL class (0). */
int SSLObjects_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int SSLObjects_entryFinalize(JSContextRef ctx, int reserved);

#ifdef __cplusplus
}
#endif

#endif
