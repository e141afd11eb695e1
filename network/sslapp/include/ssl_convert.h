/* Certificate format conversions in memory: PKCS#12 to PEM, PKCS#7 to PEM or DER, a
 * certificate from PEM to DER and back. Each takes (bytes, length) and hands back a new
 * block (freed with ModuleSSL_freeBlock; zero-terminated beyond its length) and its length:
 * 0 on success, -1 on failure with nothing handed back. Passwords are never logged. */
#ifndef SSL_CONVERT_H
#define SSL_CONVERT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The PEM text of the certificates of a PKCS#12 file (keys are not written), each after its
 * "Bag Attributes" block and its "subject=" and "issuer=" lines. `cipher` names the cipher of
 * private keys ("des", "des3", "seed", "aes128", "aes192", "aes256"; another or none: "des3");
 * a null password means the empty one. */
int ssl_pkcs12_to_pem(const void *bytes, int length, const char *cipher, const char *password, char **out,
                      int *outLength);
/* PKCS#7 as DER, else PEM (an encrypted PEM opened with `password`), written as PEM. */
int ssl_pkcs7_to_pem(const void *bytes, int length, const char *password, char **out, int *outLength);
/* PKCS#7 as DER, else PEM, written as DER. */
int ssl_pkcs7_to_der(const void *bytes, int length, char **out, int *outLength);
/* A certificate as PEM, else DER, written as DER. */
int ssl_pem_to_der(const void *bytes, int length, char **out, int *outLength);
/* A certificate as DER, else PEM, written as PEM. */
int ssl_der_to_pem(const void *bytes, int length, char **out, int *outLength);

/* The PEM password callback: copies `userdata` (a password text, or null) cut to `size`;
 * the number of characters copied. */
int ssl_pem_password_copy(char *buffer, int size, int rwflag, void *userdata);

#ifdef __cplusplus
}
#endif

#endif
