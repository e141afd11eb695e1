// Certificate format conversions through OpenSSL memory BIOs.
#include "ssl_convert.h"

#include "ssl_internal.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>

#include <cstdlib>
#include <cstring>

namespace {

// Copies what the BIO collected into a new zero-terminated block.
int handOut(BIO *bio, char **out, int *outLength) {
  char *data = nullptr;
  // data points into the BIO's own buffer and dies with the BIO, so the bytes must be copied
  // before the caller frees it.
  const long size = BIO_get_mem_data(bio, &data);
  if (size < 0) return -1;
  // Allocated with malloc, so the receiver releases it with free, not OPENSSL_free. The extra byte
  // is for the terminator, which outLength does not count; DER can contain zero bytes, so its
  // length must come from outLength.
  char *block = static_cast<char *>(std::malloc(static_cast<size_t>(size) + 1));
  if (!block) return -1;
  if (size > 0) std::memcpy(block, data, static_cast<size_t>(size));
  block[size] = '\0';
  *out = block;
  *outLength = static_cast<int>(size);
  return 0;
}

// Clears the outputs before judging the arguments. They are filled again only by handOut on
// success, so after a failed conversion the caller finds null and 0.
bool goodArguments(const void *bytes, int length, char **out, int *outLength) {
  if (out) *out = nullptr;
  if (outLength) *outLength = 0;
  return bytes && length > 0 && out && outLength;
}

void printAttributes(BIO *out, const STACK_OF(X509_ATTRIBUTE) *attributes, const char *heading) {
  // A missing attribute set and an empty one are told apart in the text.
  if (!attributes) {
    BIO_printf(out, "%s: <No Attributes>\n", heading);
    return;
  }
  if (sk_X509_ATTRIBUTE_num(attributes) == 0) {
    BIO_printf(out, "%s: <Empty Attributes>\n", heading);
    return;
  }
  BIO_printf(out, "%s\n", heading);
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    X509_ATTRIBUTE *attribute = sk_X509_ATTRIBUTE_value(attributes, i);
    ASN1_OBJECT *object = X509_ATTRIBUTE_get0_object(attribute);
    const int nid = OBJ_obj2nid(object);
    BIO_printf(out, "    ");
    // An object OpenSSL has no name for is written by its identifier in dotted form.
    if (nid == NID_undef) {
      i2a_ASN1_OBJECT(out, object);
      BIO_printf(out, ": ");
    } else {
      BIO_printf(out, "%s: ", OBJ_nid2ln(nid));
    }
    if (X509_ATTRIBUTE_count(attribute) == 0) {
      BIO_printf(out, "<No Values>\n");
      continue;
    }
    // Only the first value of an attribute is written, even when it holds several.
    ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(attribute, 0);
    switch (value->type) {
      case V_ASN1_BMPSTRING: {
        // BMPString holds two-byte characters, as in a PKCS#12 friendly name. The converted copy
        // is allocated by OpenSSL, and a null from a failed conversion prints as an empty line.
        char *text = OPENSSL_uni2asc(value->value.bmpstring->data, value->value.bmpstring->length);
        BIO_printf(out, "%s\n", text ? text : "");
        OPENSSL_free(text);
        break;
      }
      case V_ASN1_OCTET_STRING:
      case V_ASN1_BIT_STRING: {
        // Octet and bit strings share the ASN1_STRING layout, so one branch serves both. Bytes
        // 0x0A 0xFF come out as "0A FF " with the trailing space.
        const ASN1_STRING *s = value->value.asn1_string;
        for (int j = 0; j < s->length; ++j) BIO_printf(out, "%02X ", s->data[j]);
        BIO_printf(out, "\n");
        break;
      }
      default: BIO_printf(out, "<Unsupported tag %d>\n", value->type); break;
    }
  }
}

bool printName(BIO *out, const char *title, const X509_NAME *name) {
  // A null buffer makes OpenSSL allocate the line, hence the OPENSSL_free below.
  char *line = X509_NAME_oneline(name, nullptr, 0);
  if (!line) return false;
  BIO_printf(out, "%s%s\n", title, line);
  OPENSSL_free(line);
  return true;
}

// Writes the certificates of one bag list to out, calling itself for nested lists. Bags of other
// kinds are skipped and do not fail the conversion; false means a certificate could not be read or
// written, and it ends the whole walk.
bool dumpBags(BIO *out, const STACK_OF(PKCS12_SAFEBAG) *bags) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG *bag = sk_PKCS12_SAFEBAG_value(bags, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_keyBag:
      case NID_pkcs8ShroudedKeyBag: break;  // keys are not written
      case NID_certBag: {
        if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) {
          SSL_LOG(7, "Warning unsupported bag type\n");
          break;
        }
        // get1 returns a certificate of our own, which must be freed here; the attributes below
        // are only borrowed from the bag.
        X509 *cert = PKCS12_SAFEBAG_get1_cert(bag);
        if (!cert) return false;
        printAttributes(out, PKCS12_SAFEBAG_get0_attrs(bag), "Bag Attributes");
        const bool ok = printName(out, "subject=", X509_get_subject_name(cert)) &&
                        printName(out, "issuer=", X509_get_issuer_name(cert)) && PEM_write_bio_X509(out, cert) == 1;
        // Freed before ok is tested, so the early return does not leak it.
        X509_free(cert);
        if (!ok) return false;
        break;
      }
      case NID_safeContentsBag:
        printAttributes(out, PKCS12_SAFEBAG_get0_attrs(bag), "Bag Attributes");
        if (!dumpBags(out, PKCS12_SAFEBAG_get0_safes(bag))) return false;
        break;
      default: SSL_LOG(7, "Warning unsupported bag type\n"); break;
    }
  }
  return true;
}

}  // namespace

extern "C" {

// OpenSSL password callback: userdata is the zero-terminated password. It returns the number of
// bytes copied and writes no terminator. A 10-character password with size 8 is cut to 8.
int ssl_pem_password_copy(char *buffer, int size, int, void *userdata) {
  if (!userdata || !buffer || size <= 0) return 0;
  const char *password = static_cast<const char *>(userdata);
  int n = static_cast<int>(std::strlen(password));
  if (n > size) n = size;
  std::memcpy(buffer, password, static_cast<size_t>(n));
  return n;
}

int ssl_pkcs12_to_pem(const void *bytes, int length, const char *, const char *password, char **out, int *outLength) {
  // The cipher name only matters for writing private keys, which this text never holds.
  if (!goodArguments(bytes, length, out, outLength)) return -1;
  // The memory BIO reads straight from bytes without copying them, so they must stay unchanged
  // until it is freed.
  BIO *in = BIO_new_mem_buf(bytes, length);
  PKCS12 *p12 = in ? d2i_PKCS12_bio(in, nullptr) : nullptr;
  BIO_free(in);
  if (!p12) {
    SSL_LOG(7, "pkcs12 input parser error\n");
    ERR_clear_error();
    return -1;
  }
  // A length of -1 lets OpenSSL measure the password. Null with 0 means that there is none, and
  // the decryption of the encrypted safes below must use the same pair.
  const bool macOk = password ? PKCS12_verify_mac(p12, password, -1) == 1 : PKCS12_verify_mac(p12, nullptr, 0) == 1;
  if (!macOk) {
    SSL_LOG(7, "pkcs12 password error\n");
    PKCS12_free(p12);
    ERR_clear_error();
    return -1;
  }
  BIO *text = BIO_new(BIO_s_mem());
  // If the memory BIO could not be made, safes stays null and ok false, so the loop is skipped and
  // the cleanup still runs.
  STACK_OF(PKCS7) *safes = text ? PKCS12_unpack_authsafes(p12) : nullptr;
  bool ok = safes != nullptr;
  for (int i = 0; ok && i < sk_PKCS7_num(safes); ++i) {
    PKCS7 *safe = sk_PKCS7_value(safes, i);
    STACK_OF(PKCS12_SAFEBAG) *bags = nullptr;
    const int nid = OBJ_obj2nid(safe->type);
    // Plain and encrypted safes both yield a list of bags. Safes of other content types are passed
    // over before bags is set, so nothing needs freeing then.
    if (nid == NID_pkcs7_data)
      bags = PKCS12_unpack_p7data(safe);
    else if (nid == NID_pkcs7_encrypted)
      bags = PKCS12_unpack_p7encdata(safe, password, password ? -1 : 0);
    else
      continue;
    // A safe that cannot be unpacked or decrypted ends the loop. The bags are freed in either
    // case.
    ok = bags && dumpBags(text, bags);
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  }
  sk_PKCS7_pop_free(safes, PKCS7_free);
  PKCS12_free(p12);
  // Text already collected before a failure is dropped; the caller gets the complete result or
  // nothing.
  const int rc = ok ? handOut(text, out, outLength) : -1;
  BIO_free(text);
  if (rc != 0) SSL_LOG(7, "pkcs12 convert error\n");
  // OpenSSL's error queue belongs to the thread. Entries left behind could make a later
  // SSL_get_error on the same thread report an unrelated failure.
  ERR_clear_error();
  return rc;
}

static PKCS7 *readPkcs7(const void *bytes, int length, const char *password) {
  BIO *in = BIO_new_mem_buf(bytes, length);
  if (!in) return nullptr;
  // DER is tried first, then PEM. The failed attempt has consumed input, so the BIO must be
  // rewound before the second one.
  PKCS7 *p7 = d2i_PKCS7_bio(in, nullptr);
  if (!p7) {
    BIO_reset(in);
    p7 = PEM_read_bio_PKCS7(in, nullptr, ssl_pem_password_copy, const_cast<char *>(password));
  }
  BIO_free(in);
  return p7;
}

// Common body of both PKCS#7 conversions: parse either format, then write the one chosen by pem.
// Input already in the target format is accepted and written anew.
static int pkcs7Out(const void *bytes, int length, const char *password, bool pem, char **out, int *outLength) {
  if (!goodArguments(bytes, length, out, outLength)) return -1;
  PKCS7 *p7 = readPkcs7(bytes, length, password);
  if (!p7) {
    SSL_LOG(7, "pkcs7 input parser error\n");
    ERR_clear_error();
    return -1;
  }
  BIO *bio = BIO_new(BIO_s_mem());
  const bool written = bio && (pem ? PEM_write_bio_PKCS7(bio, p7) : i2d_PKCS7_bio(bio, p7)) == 1;
  const int rc = written ? handOut(bio, out, outLength) : -1;
  if (rc != 0) SSL_LOG(7, "pkcs7 convert pem error\n");
  BIO_free(bio);
  PKCS7_free(p7);
  ERR_clear_error();
  return rc;
}

int ssl_pkcs7_to_pem(const void *bytes, int length, const char *password, char **out, int *outLength) {
  return pkcs7Out(bytes, length, password, true, out, outLength);
}

int ssl_pkcs7_to_der(const void *bytes, int length, char **out, int *outLength) {
  // No password is passed on, so the callback supplies nothing for encrypted PEM input.
  return pkcs7Out(bytes, length, nullptr, false, out, outLength);
}

static X509 *readCertificate(const void *bytes, int length, bool pemFirst) {
  BIO *in = BIO_new_mem_buf(bytes, length);
  if (!in) return nullptr;
  X509 *cert = nullptr;
  for (int pass = 0; pass < 2 && !cert; ++pass) {
    BIO_reset(in);
    // The first pass uses the preferred format and the second the other. With pemFirst false, pass
    // 0 gives DER and pass 1 gives PEM.
    const bool pem = (pass == 0) == pemFirst;
    // The AUX reader also takes PEM blocks marked as trusted certificates; the writers in
    // certificateOut leave that extra trust data out.
    cert = pem ? PEM_read_bio_X509_AUX(in, nullptr, nullptr, nullptr) : d2i_X509_bio(in, nullptr);
  }
  BIO_free(in);
  return cert;
}

static int certificateOut(const void *bytes, int length, bool toPem, char **out, int *outLength) {
  if (!goodArguments(bytes, length, out, outLength)) return -1;
  // The format opposite to the target is tried first, as the likelier input. The other still
  // works, so PEM given to ssl_der_to_pem is simply written again.
  X509 *cert = readCertificate(bytes, length, !toPem);
  if (!cert) {
    SSL_LOG(7, toPem ? "der parser error\n" : "pem parser error\n");
    ERR_clear_error();
    return -1;
  }
  BIO *bio = BIO_new(BIO_s_mem());
  const bool written = bio && (toPem ? PEM_write_bio_X509(bio, cert) : i2d_X509_bio(bio, cert)) == 1;
  const int rc = written ? handOut(bio, out, outLength) : -1;
  if (rc != 0) SSL_LOG(7, toPem ? "der to pem error\n" : "pem to der error\n");
  BIO_free(bio);
  X509_free(cert);
  ERR_clear_error();
  return rc;
}

int ssl_pem_to_der(const void *bytes, int length, char **out, int *outLength) {
  return certificateOut(bytes, length, false, out, outLength);
}

int ssl_der_to_pem(const void *bytes, int length, char **out, int *outLength) {
  return certificateOut(bytes, length, true, out, outLength);
}

}  // extern "C"
