/* The digest and stream cipher cores of the SSL natives. Their state records mirror the Java
 * objects' arrays element for element, so a native loads an array, runs the core and stores
 * the array back; no native memory lives between calls. */
#ifndef SSL_CORES_H
#define SSL_CORES_H

#include <cstddef>
#include <cstdint>

struct SslMd5State {  /* also SHA-1's: 4 (MD5) or 5 (SHA-1) chaining words */
  int32_t state[5];
  int32_t num;       /* bytes of the partial block */
  int32_t count[2];  /* message bits, low then high word */
  int32_t data[16];  /* the partial block as words: MD5 little-endian, SHA-1 big-endian */
};

struct SslMd2State {
  int32_t state[16];     /* X[0..15], one byte value each */
  int32_t count;         /* bytes waiting in buffer */
  int32_t checksum[16];  /* C[0..15] */
  uint8_t buffer[16];
};

void ssl_md5Init(SslMd5State *s);
void ssl_md5Update(SslMd5State *s, const uint8_t *in, size_t length);
void ssl_md5Final(SslMd5State *s, uint8_t out[16]); /* resets s to the initial state */

void ssl_sha1Init(SslMd5State *s);
void ssl_sha1Update(SslMd5State *s, const uint8_t *in, size_t length);
void ssl_sha1Final(SslMd5State *s, uint8_t out[20]);
/* SHA-1 uses the processor's SHA instructions where it has them; 0 keeps to the portable
 * rounds (so tests cover both). 1 when the instructions are in use after the call. */
int ssl_sha1UseInstructions(int allow);

void ssl_md2Init(SslMd2State *s);
void ssl_md2Update(SslMd2State *s, const uint8_t *in, size_t length);
void ssl_md2Final(SslMd2State *s, uint8_t out[16]);

/* One ARC4 key-stream run over the permutation S; i and j are reduced to 0..255 first. */
void ssl_arc4(uint8_t S[256], int32_t *i, int32_t *j, const uint8_t *in, uint8_t *out, size_t length);

#endif
