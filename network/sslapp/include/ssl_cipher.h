/* One-call cipher helpers on the caller's buffers, keeping no state: AES in four modes, RSA
 * with a public key in memory, and triple DES with a text key. Bad arguments answer -1. */
#ifndef SSL_CIPHER_H
#define SSL_CIPHER_H

#ifdef __cplusplus
extern "C" {
#endif

/* AES with a key of 16, 24 or 32 bytes and a 16-byte initial vector (zeros when null; the
 * caller's vector is left unchanged). `mode`, without regard to case: "aes-ecb", "aes-cbc",
 * "aes-cfb" (128-bit feedback), "aes-ofb". `padding`: "PADDING_ZERO" (also when null) or any
 * other text. `enc`: 1 encrypt, 0 decrypt.
 * - ECB: whole blocks; when encrypting with "PADDING_ZERO" a partial last block is filled with
 *   zeros and encrypted; with another padding it is left out. Decrypting with "PADDING_ZERO"
 *   takes up to 16 trailing zero bytes off the result.
 * - CBC: a partial last block is encrypted as if filled with zeros.
 * - CFB, OFB: any length in both directions.
 * ECB and CBC decryption need a multiple of 16 bytes. The output needs the input length rounded
 * up to 16 (ECB, CBC) or the input length (CFB, OFB).
 * Answers the number of bytes of the result, or -1. */
int tavrix_aes_encrypt(const unsigned char *in, int inl, unsigned char *out, const unsigned char *key, int klen,
                       const unsigned char *iv, const char *mode, const char *padding, int enc);

/* RSA public key encryption with a DER SubjectPublicKeyInfo key. `padding`: 1 PKCS#1 v1.5
 * (input at most the modulus size less 11), 3 none (input exactly the modulus size), 4 OAEP.
 * The output needs the modulus size. Bytes written, or -1. */
int tavrix_rsa_public_encrypt(const unsigned char *in, int inl, unsigned char *out, const unsigned char *key,
                              int keyLength, int padding);

/* RSA without padding with the key given by its big-endian modulus and exponent. Bytes written,
 * or -1 (also when the input length is not the modulus size). */
int tavrix_rsa_public_encrypt_modulus(const unsigned char *in, int inl, unsigned char *out,
                                      const unsigned char *modulus, int modulusLength, const unsigned char *exponent,
                                      int exponentLength);

/* Recovers what the private key signed ("public decrypt"). With padding 3 the leading zero
 * bytes are taken off. The output needs the modulus size. Bytes of plain data, -1 when
 * decryption fails, 0 when the key cannot be read. */
int tavrix_rsa_public_decrypt(const unsigned char *in, int inl, unsigned char *out, const unsigned char *key,
                              int keyLength, int padding);

/* The modulus size in bytes of a DER SubjectPublicKeyInfo RSA key, or -1. */
int tavrix_rsa_key_size(const unsigned char *key, int keyLength);

/* Triple DES (EDE, ECB) with the first 24 characters of `key`, filled up with '0' characters
 * when shorter. Encrypting writes every whole block and then one PKCS#5 padding block: the
 * output needs the input length rounded down to 8 plus 8. Decrypting writes the whole blocks
 * of the input and leaves the padding in place for the caller (a padding that is not PKCS#5
 * is logged). 0, or -1 for bad arguments. */
int ssl_plugin_des3_encrypt(const unsigned char *in, unsigned char *out, int inl, const char *key, int enc);

#ifdef __cplusplus
}
#endif

#endif
