// The certificate manager: the tree of the module's store, the operations of
// SSLContext_GetCertificateinfo and their text forms.
#include "ssl_camanager.h"

#include "ssl_convert.h"
#include "ssl_internal.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

// A certificate's place in the issuer tree. Siblings form a doubly linked list under their
// parent's firstChild and lastChild. The links point into the tree's nodes array or at its root
// and own nothing, so freeing a tree means releasing the certificates and then the array.
struct CertNode {
  X509 *cert = nullptr;  // a reference of the node's own (not for the two mirror nodes)
  bool inStore = false;  // a certificate node of the store
  // Stays null for top-level certificates: they hang below the tree's root in the child list, but
  // the root is not recorded as their issuer.
  CertNode *issuer = nullptr;
  CertNode *prev = nullptr, *next = nullptr;
  CertNode *firstChild = nullptr, *lastChild = nullptr;
};

// The tree built from one context's store. The two mirror nodes borrow the certificates in the
// context's current and currentIssuer slots, so freeing the tree must not release them.
struct CertTree {
  // Number of filled entries at the start of nodes. It can be smaller than the allocation, because
  // store objects that are not certificates take no entry.
  int count = 0;
  CertNode currentIssuer;
  CertNode current;
  // An anchor without a certificate; its children are the self-signed certificates and those whose
  // issuer is not in the store.
  CertNode root;
  CertNode *nodes = nullptr;
};

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Holds the module lock for a scope. Scopes nest on one thread: SSLContext_GetCertificateinfo
// holds it while operate may call SSLContext_camanager_init, which takes it again, so the lock has
// to be re-enterable.
struct ModuleLock {
  ModuleLock() { sslapp::lockModule(); }
  ~ModuleLock() { sslapp::unlockModule(); }
};

// Adds the child at the tail, which keeps siblings in the order they were appended. It overwrites
// prev and next without detaching the child from an older list and leaves issuer alone; both are
// the caller's job.
void appendChild(CertNode *parent, CertNode *child) {
  child->prev = parent->lastChild;
  child->next = nullptr;
  if (parent->lastChild)
    parent->lastChild->next = child;
  else
    parent->firstChild = child;
  parent->lastChild = child;
}

// Compares names, not signatures: a certificate counts as self-signed when its subject equals its
// issuer.
bool selfSigned(X509 *cert) { return X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) == 0; }

// The destination must have room for SSL_CERT_TEXT_SIZE bytes, as no size is passed in. Longer
// text is cut to leave a byte for the terminator. Like the other write helpers it returns 0 when
// written and 1 when there is no destination.
int writeText(const std::string &text, void *out) {
  if (!out) return 1;
  char *buffer = static_cast<char *>(out);
  const size_t n = text.size() < SSL_CERT_TEXT_SIZE - 1 ? text.size() : SSL_CERT_TEXT_SIZE - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return 0;
}

int writeWord(int32_t value, void *out) {
  if (!out) return 1;
  *static_cast<int32_t *>(out) = value;
  return 0;
}

// A null node is reported as 1, so callers can pass a failed lookup straight through and the
// destination stays untouched.
int writeNode(CertNode *node, void *out) {
  if (!out || !node) return 1;
  *static_cast<CertNode **>(out) = node;
  return 0;
}

int childCount(const CertNode *node) {
  int n = 0;
  for (const CertNode *c = node->firstChild; c; c = c->next) ++n;
  return n;
}

// X509_check_ca also gives nonzero answers for certificates without basic constraints, such as
// self-signed version 1 ones. Requiring EXFLAG_CA as well narrows the result to those that declare
// themselves a CA.
bool isCa(X509 *cert) { return cert && X509_check_ca(cert) >= 1 && (X509_get_extension_flags(cert) & EXFLAG_CA); }

// Pre-order walk from `start`: 0 go on, 2 skip the children, any other value stops.
bool walk(CertNode *start, const std::function<int(CertNode *)> &visit) {
  std::vector<CertNode *> todo{start};
  while (!todo.empty()) {
    CertNode *node = todo.back();
    todo.pop_back();
    const int rc = visit(node);
    if (rc != 0 && rc != 2) return true;
    // The sibling is pushed before the child, so the child is popped first and the order stays
    // pre-order. Siblings of the start node are not followed, which confines the walk to its
    // subtree.
    if (node->next && node != start) todo.push_back(node->next);
    if (rc == 0 && node->firstChild) todo.push_back(node->firstChild);
  }
  return false;
}

// ---- text forms --------------------------------------------------------------------------

int formatName(X509_NAME *name, void *out) {
  if (!name || X509_NAME_entry_count(name) == 0) return 1;
  char *line = X509_NAME_oneline(name, nullptr, 0);
  if (!line) return 1;
  std::string text(line);
  OPENSSL_free(line);
  if (!text.empty() && text[0] == '/') text.erase(0, 1);
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    // A slash counts as a separator when one or two capitals and an equals sign follow. "/CN=" and
    // "/O=" therefore become ", ", while "/emailAddress=" keeps its slash.
    if (text[i] == '/') {
      size_t j = i + 1;
      while (j < text.size() && j - i <= 2 && std::isupper(static_cast<unsigned char>(text[j]))) ++j;
      if (j > i + 1 && j < text.size() && text[j] == '=') {
        result += ", ";
        continue;
      }
    }
    result += text[i];
  }
  if (result.empty()) return 1;
  return writeText(result, out);
}

// Printable ASCII passes through and other bytes become \x with two hex digits, so a line feed
// turns into \x0A. The result has no embedded zero bytes and can be handled as a C string.
std::string formatValueBytes(const unsigned char *bytes, int length) {
  char buffer[4];
  std::string out;
  for (int i = 0; i < length; ++i) {
    if (bytes[i] < 32 || bytes[i] > 126) {
      std::snprintf(buffer, sizeof buffer, "%02X", bytes[i]);
      out += "\\x";
      out += buffer;
    } else {
      out += static_cast<char>(bytes[i]);
    }
  }
  return out;
}

// Gives text such as "Jan  5 09:03:07 2024 GMT", with the day padded to two columns. The suffix
// appears when the encoded time ends in Z.
int formatUtcTime(const ASN1_TIME *time, void *out) {
  static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // ASN1_TIME_to_tm takes a null time to mean the current time, so null has to be turned away
  // before the call.
  if (!time) return 1;
  struct tm tm {};
  if (ASN1_TIME_to_tm(time, &tm) != 1 || tm.tm_mon < 0 || tm.tm_mon > 11) return 1;
  const unsigned char *data = ASN1_STRING_get0_data(time);
  const int length = ASN1_STRING_length(time);
  const bool gmt = length > 0 && data[length - 1] == 'Z';
  char text[64];
  std::snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d %d%s", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec, tm.tm_year + 1900, gmt ? " GMT" : "");
  return writeText(text, out);
}

// Values of up to four bytes become plain hex without leading zeros, so 65537 gives "10001" and
// zero gives "0". Longer ones become byte pairs joined by colons.
std::string bignumText(const BIGNUM *value) {
  const int n = BN_num_bytes(value);
  if (n <= 4) {
    char text[16];
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(BN_get_word(value)));
    return text;
  }
  std::vector<unsigned char> bytes(static_cast<size_t>(n));
  BN_bn2bin(value, bytes.data());
  std::string out;
  char hex[4];
  // A leading "00" marks the number as positive when its top bit is set, as in DER: the bytes 80
  // 00 00 00 01 give "00:80:00:00:00:01".
  if (bytes[0] & 0x80) out = "00";
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    if (!out.empty()) out += ":";
    out += hex;
  }
  return out;
}

// The key's value for operations 39 and 48: RSA's modulus; DSA's public value, else p, else
// the private value.
BIGNUM *keyValue(EVP_PKEY *key) {
  BIGNUM *value = nullptr;
  const int type = EVP_PKEY_get_base_id(key);
  if (type == EVP_PKEY_RSA) {
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &value);
  } else if (type == EVP_PKEY_DSA) {
    // The chain stops at the first parameter that can be read. Failed attempts leave entries in
    // OpenSSL's error queue, which are cleared below so that later calls do not pick them up.
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PUB_KEY, &value) != 1 &&
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_FFC_P, &value) != 1)
      EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &value);
  }
  ERR_clear_error();
  return value;
}

// Key types other than RSA and DSA succeed with a fixed text, and a value that cannot be read
// gives an empty text. A certificate whose key cannot be decoded returns 1.
int formatPublicKey(X509 *cert, void *out) {
  EVP_PKEY *key = X509_get0_pubkey(cert);
  if (!key) return 1;
  const int type = EVP_PKEY_get_base_id(key);
  if (type != EVP_PKEY_RSA && type != EVP_PKEY_DSA) return writeText("Unknown Public Key", out);
  BIGNUM *value = keyValue(key);
  const std::string text = value ? bignumText(value) : std::string();
  BN_free(value);
  return writeText(text, out);
}

// The size is in bytes, not bits: a 2048-bit RSA key gives 256. Unlike formatPublicKey, it returns
// 1 for other key types.
int keySize(X509 *cert, void *out) {
  EVP_PKEY *key = X509_get0_pubkey(cert);
  if (!key) return 1;
  const int type = EVP_PKEY_get_base_id(key);
  if (type != EVP_PKEY_RSA && type != EVP_PKEY_DSA) return 1;
  BIGNUM *value = keyValue(key);
  if (!value) return 1;
  const int size = BN_num_bytes(value);
  BN_free(value);
  return writeWord(size, out);
}

// Looks at the first extension with this NID and renders it through OpenSSL's own method table. A
// missing extension, one that does not decode, or one whose method has neither i2s nor i2v returns
// 1.
int formatExtension(X509 *cert, int nid, void *out) {
  const int at = X509_get_ext_by_NID(cert, nid, -1);
  if (at < 0) return 1;
  X509_EXTENSION *ext = X509_get_ext(cert, at);
  const X509V3_EXT_METHOD *method = X509V3_EXT_get(ext);
  if (!method) return 1;
  void *value = X509V3_EXT_d2i(ext);
  if (!value) return 1;
  std::string text;
  int rc = 1;
  if (method->i2s) {
    if (char *s = method->i2s(const_cast<X509V3_EXT_METHOD *>(method), value)) {
      text = s;
      OPENSSL_free(s);
      rc = 0;
    }
  } else if (method->i2v) {
    // Entries are joined by commas, with a colon before a value if there is one. Key usage entries
    // carry names alone, giving for example "Digital Signature,Key Encipherment".
    if (STACK_OF(CONF_VALUE) *list = method->i2v(const_cast<X509V3_EXT_METHOD *>(method), value, nullptr)) {
      for (int i = 0; i < sk_CONF_VALUE_num(list); ++i) {
        const CONF_VALUE *v = sk_CONF_VALUE_value(list, i);
        if (i > 0) text += ",";
        if (v->name) text += v->name;
        if (v->value) {
          text += ":";
          text += v->value;
        }
      }
      sk_CONF_VALUE_pop_free(list, X509V3_conf_free);
      rc = 0;
    }
  }
  // The decoded value must be released the way its method defines: through the ASN.1 item where
  // the method has one, otherwise through the older ext_free callback.
  if (method->it)
    ASN1_item_free(static_cast<ASN1_VALUE *>(value), ASN1_ITEM_ptr(method->it));
  else if (method->ext_free)
    method->ext_free(value);
  ERR_clear_error();
  return rc == 0 ? writeText(text, out) : 1;
}

// Short serials print as a number, so 10 becomes "a". Those over four bytes print two digits for
// each byte without separators: 01 02 03 04 05 becomes "0102030405", a form findBySerial accepts.
std::string serialText(X509 *cert) {
  const ASN1_INTEGER *serial = X509_get0_serialNumber(cert);
  const int length = ASN1_STRING_length(serial);
  const unsigned char *data = ASN1_STRING_get0_data(serial);
  char buffer[8];
  if (length <= 4) {
    std::snprintf(buffer, sizeof buffer, "%lx", static_cast<unsigned long>(ASN1_INTEGER_get(serial)));
    return buffer;
  }
  std::string out;
  for (int i = 0; i < length; ++i) {
    std::snprintf(buffer, sizeof buffer, "%02x", data[i]);
    out += buffer;
  }
  return out;
}

// ---- serial search -----------------------------------------------------------------------

bool findBySerial(CertTree *tree, const char *text, CertNode **found) {
  if (!text || tree->count == 0) return false;
  while (*text == ' ') ++text;
  if (!*text) return false;
  size_t length = 0;
  while (text[length] && static_cast<unsigned char>(text[length]) > 32) ++length;
  const std::string token(text, length);
  bool shortToken = false;
  long value = 0;
  // Up to eight digits cover a serial of four bytes, which is compared as a number, so "0A" and
  // "a" both find serial 10. The end check rejects tokens with characters that are not hex.
  if (length <= 8) {
    char *end = nullptr;
    value = std::strtol(token.c_str(), &end, 16);
    shortToken = end && *end == '\0';
  }
  CertNode *match = nullptr;
  walk(&tree->root, [&](CertNode *node) {
    if (node == &tree->root || !node->cert) return 0;
    const ASN1_INTEGER *serial = X509_get0_serialNumber(node->cert);
    const int size = ASN1_STRING_length(serial);
    if (size <= 4) {
      if (shortToken && ASN1_INTEGER_get(serial) == value) match = node;
    } else if (!shortToken && length == static_cast<size_t>(size) * 2) {
      const unsigned char *data = ASN1_STRING_get0_data(serial);
      bool same = true;
      for (int i = 0; i < size && same; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", data[i]);
        same = strncasecmp(hex, text + 2 * i, 2) == 0;
      }
      if (same) match = node;
    }
    return match ? 1 : 0;
  });
  if (!match) return false;
  *found = match;
  return true;
}

// ---- operations ----------------------------------------------------------------------------

X509_STORE *storeOf(SslPluginContext *context) { return context && context->ctx ? SSL_CTX_get_cert_store(context->ctx) : nullptr; }

// Counts certificates and CRLs alike, so the number can exceed the tree's count. A missing context
// or store gives 0.
int storeObjects(SslPluginContext *context) {
  X509_STORE *store = storeOf(context);
  STACK_OF(X509_OBJECT) *objects = store ? X509_STORE_get0_objects(store) : nullptr;
  return objects ? sk_X509_OBJECT_num(objects) : 0;
}

// The index counts just the nodes the predicate accepts: if the first of three is rejected, index
// 1 returns the third. A negative or too large index gives null, which writeNode turns into 1.
CertNode *indexed(CertNode *first, int index, const std::function<bool(CertNode *)> &counts) {
  if (index < 0) return nullptr;
  for (CertNode *c = first; c; c = c->next)
    if (counts(c) && index-- == 0) return c;
  return nullptr;
}

// Moves the slot's reference to the caller, who must then free it. The mirror is cleared too,
// because it would otherwise keep pointing at a certificate the context no longer owns.
int takeSlot(X509 **slot, CertNode *mirror, void *out) {
  X509 *cert = *slot;
  *slot = nullptr;
  if (mirror) mirror->cert = nullptr;
  if (out) *static_cast<X509 **>(out) = cert;
  return cert ? 0 : 1;
}

// Here out is the certificate itself, not a destination. The slot takes over the caller's
// reference and releases the old one, except when both are the same pointer, which would free the
// certificate being stored. Null empties the slot.
int setSlot(X509 **slot, CertNode *mirror, void *out) {
  X509 *cert = static_cast<X509 *>(out);
  if (*slot != cert) X509_free(*slot);
  *slot = cert;
  if (mirror) mirror->cert = cert;
  return 0;
}

// Dispatches in three stages: operations that work without a tree, those that need a tree, and
// those that also need the node's certificate. What node and out mean depends on the operation.
// Callers hold the module lock.
int operate(SslPluginContext *context, CertNode *node, int op, int index, void *out) {
  CertTree *tree = context->tree;
  switch (op) {
    case SSL_CERT_OP_TAKE_CURRENT: return takeSlot(&context->current, tree ? &tree->current : nullptr, out);
    case SSL_CERT_OP_TAKE_ISSUER: return takeSlot(&context->currentIssuer, tree ? &tree->currentIssuer : nullptr, out);
    case SSL_CERT_OP_SET_CURRENT: return setSlot(&context->current, tree ? &tree->current : nullptr, out);
    case SSL_CERT_OP_SET_ISSUER: return setSlot(&context->currentIssuer, tree ? &tree->currentIssuer : nullptr, out);
    // The certificate to release arrives in out, and the return value is 1 even though the release
    // took place.
    case SSL_CERT_OP_FREE_CURRENT:
    case SSL_CERT_OP_FREE_ISSUER:
      X509_free(static_cast<X509 *>(out));
      return 1;
    case SSL_CERT_OP_TREE:
      // The one operation that builds a tree on demand; the later stages return 1 while none
      // exists.
      if (!tree && SSLContext_camanager_init(context) != 0) return 1;
      if (out) *static_cast<CertTree **>(out) = context->tree;
      return 0;
    default: break;
  }
  if (!tree) return 1;
  X509 *cert = node ? node->cert : nullptr;
  switch (op) {
    case SSL_CERT_OP_ROOT: return writeNode(&tree->root, out);
    // The root has no certificate, so its count is reported as 0 here; its self-signed children
    // are reached through SSL_CERT_OP_ROOT_COUNT and SSL_CERT_OP_ROOT_CERT.
    case SSL_CERT_OP_CHILD_COUNT: return writeWord(cert ? childCount(node) : 0, out);
    case SSL_CERT_OP_ISSUER_COUNT: return node ? writeWord(node->issuer ? 1 : 0, out) : 1;
    case SSL_CERT_OP_CHILD:
      return cert ? writeNode(indexed(node->firstChild, index, [](CertNode *) { return true; }), out) : 1;
    case SSL_CERT_OP_ISSUER_NODE: return node && index == 0 ? writeNode(node->issuer, out) : 1;
    case SSL_CERT_OP_CURRENT_NODE:
      if (!context->current) return 1;
      // The slot may have changed since the tree was built, so the mirror is refreshed before it
      // is handed out.
      tree->current.cert = context->current;
      return writeNode(&tree->current, out);
    case SSL_CERT_OP_CURRENT_ISSUER_NODE:
      if (!context->currentIssuer) return 1;
      tree->currentIssuer.cert = context->currentIssuer;
      return writeNode(&tree->currentIssuer, out);
    case SSL_CERT_OP_ROOT_COUNT: {
      int n = 0;
      // Certificates whose issuer is absent also hang below the root, so they have to be filtered
      // out by name. The count is written even when it is 0, but the call then returns 1.
      for (CertNode *c = tree->root.firstChild; c; c = c->next) n += c->cert && selfSigned(c->cert);
      writeWord(n, out);
      return n > 0 && out ? 0 : 1;
    }
    case SSL_CERT_OP_ROOT_CERT:
      return writeNode(indexed(tree->root.firstChild, index, [](CertNode *c) { return c->cert && selfSigned(c->cert); }),
                       out);
    case SSL_CERT_OP_FIND_SERIAL: {
      CertNode *found = nullptr;
      // The parameters swap roles here: node carries the address that receives the result and out
      // carries the serial text.
      auto **where = reinterpret_cast<CertNode **>(node);
      if (!where || !findBySerial(tree, static_cast<const char *>(out), &found)) return 1;
      *where = found;
      return 0;
    }
    case SSL_CERT_OP_ANCESTORS: {
      if (!node) return 1;
      int n = 0;
      // Issuers are matched by name, so two certificates can name each other and form a loop. The
      // bound ends the climb there, since a real chain cannot have more ancestors than the tree
      // has nodes.
      for (CertNode *p = node->issuer; p && n <= tree->count; p = p->issuer) ++n;
      return writeWord(n, out);
    }
    case SSL_CERT_OP_CA_CHILD_COUNT: {
      if (!cert) return 1;
      int n = 0;
      for (CertNode *c = node->firstChild; c; c = c->next) n += isCa(c->cert);
      return writeWord(n, out);
    }
    case SSL_CERT_OP_CA_CHILD:
      return cert ? writeNode(indexed(node->firstChild, index, [](CertNode *c) { return isCa(c->cert); }), out) : 1;
    case SSL_CERT_OP_CURRENT_VALID:
      // The out argument must be the plain value 1, not a pointer. Only the end date is checked,
      // and a date that cannot be read compares as 0 and so counts as expired.
      if (reinterpret_cast<intptr_t>(out) != 1 || !context->current) return 1;
      return X509_cmp_current_time(X509_get0_notAfter(context->current)) > 0 ? 0 : 1;
    case SSL_CERT_OP_STORE_NODE:
      if (index < 0 || index >= tree->count) return 1;
      return writeNode(&tree->nodes[index], out);
    case SSL_CERT_OP_ISSUED_NODE: {
      // The index runs over nodes that have an issuer, in array order, and skips top-level ones.
      int left = index;
      for (int i = 0; i < tree->count && left >= 0; ++i)
        if (tree->nodes[i].issuer && left-- == 0) return writeNode(&tree->nodes[i], out);
      return 1;
    }
    case SSL_CERT_OP_ZERO: return writeWord(0, out);
    case SSL_CERT_OP_ISSUER_OF: {
      if (!node) return 1;
      // The mirror has no issuer link of its own. Its issuer is found by comparing the store's
      // certificates with the currentIssuer slot, and the answer is the store's node rather than
      // the other mirror.
      if (node == &tree->current) {
        if (!context->currentIssuer) return 1;
        for (int i = 0; i < tree->count; ++i)
          if (tree->nodes[i].cert && X509_cmp(tree->nodes[i].cert, context->currentIssuer) == 0)
            return writeNode(&tree->nodes[i], out);
        return 1;
      }
      return writeNode(node->issuer, out);
    }
    default: break;
  }
  if (!cert) return 1;
  switch (op) {
    case SSL_CERT_OP_TYPE: {
      // Writes 0 for a self-signed certificate, 2 for the one in the context's current slot and 1
      // for the rest. Self-signed is tested first, so a self-signed current certificate gives 0.
      if (selfSigned(cert)) return writeWord(0, out);
      X509 *current = context->current;
      const bool same = current &&
                        X509_NAME_cmp(X509_get_subject_name(cert), X509_get_subject_name(current)) == 0 &&
                        X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_issuer_name(current)) == 0 &&
                        X509_issuer_and_serial_cmp(cert, current) == 0;
      return writeWord(same ? 2 : 1, out);
    }
    case SSL_CERT_OP_ISSUER_NAME: return formatName(X509_get_issuer_name(cert), out);
    case SSL_CERT_OP_SUBJECT_NAME: return formatName(X509_get_subject_name(cert), out);
    case SSL_CERT_OP_SUBJECT_CN:
    case SSL_CERT_OP_SUBJECT_O:
    case SSL_CERT_OP_SUBJECT_OU:
    case SSL_CERT_OP_ISSUER_CN:
    case SSL_CERT_OP_ISSUER_O:
    case SSL_CERT_OP_ISSUER_OU: {
      static const int kNids[] = {NID_commonName, NID_organizationName, NID_organizationalUnitName};
      // Relies on the six operation values being consecutive, subject before issuer, each in the
      // order CN, O, OU. SSL_CERT_OP_ISSUER_O is then 4 past the first, and 4 % 3 = 1 picks the
      // organization.
      X509_NAME *name = op <= SSL_CERT_OP_SUBJECT_OU ? X509_get_subject_name(cert) : X509_get_issuer_name(cert);
      return out ? ssl_format_name_entry(name, kNids[(op - SSL_CERT_OP_SUBJECT_CN) % 3], static_cast<char *>(out),
                                         SSL_CERT_TEXT_SIZE)
                 : 1;
    }
    case SSL_CERT_OP_VERSION: {
      char text[32];
      // The encoded version starts at zero, so a version 3 certificate holds 2 and prints as
      // "0x3".
      std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(X509_get_version(cert) + 1));
      return writeText(text, out);
    }
    case SSL_CERT_OP_SERIAL: return writeText(serialText(cert), out);
    case SSL_CERT_OP_NOT_BEFORE: return formatUtcTime(X509_get0_notBefore(cert), out);
    case SSL_CERT_OP_NOT_AFTER: return formatUtcTime(X509_get0_notAfter(cert), out);
    case SSL_CERT_OP_KEY_ALGORITHM: {
      EVP_PKEY *key = X509_get0_pubkey(cert);
      const int nid = key ? EVP_PKEY_get_base_id(key) : NID_undef;
      return writeText(nid != NID_undef ? OBJ_nid2ln(nid) : "UNKNOWN", out);
    }
    case SSL_CERT_OP_PUBLIC_KEY: return formatPublicKey(cert, out);
    case SSL_CERT_OP_KEY_USAGE: return formatExtension(cert, NID_key_usage, out);
    case SSL_CERT_OP_SIGNATURE_ALGORITHM: {
      const int nid = X509_get_signature_nid(cert);
      return writeText(nid != NID_undef ? OBJ_nid2ln(nid) : "UNKNOWN", out);
    }
    case SSL_CERT_OP_OUT_OF_DATE: {
      // X509_cmp_current_time returns 0 for a date it cannot read, and both comparisons count that
      // as outside the validity period.
      const bool outside = X509_cmp_current_time(X509_get0_notAfter(cert)) <= 0 ||
                           X509_cmp_current_time(X509_get0_notBefore(cert)) >= 0;
      return writeWord(outside ? 1 : 0, out);
    }
    case SSL_CERT_OP_PURPOSES: {
      static const int kPurposes[] = {X509_PURPOSE_SSL_CLIENT,    X509_PURPOSE_SSL_SERVER,   X509_PURPOSE_NS_SSL_SERVER,
                                      X509_PURPOSE_SMIME_SIGN,    X509_PURPOSE_SMIME_ENCRYPT, X509_PURPOSE_CRL_SIGN,
                                      X509_PURPOSE_ANY,           X509_PURPOSE_OCSP_HELPER};
      if (!out) return 1;
      // The word is both input and output: bits are added to what the caller put there, so it must
      // be initialised. Passing the first two purposes adds 1 and 2, turning 0 into 3. The return
      // value is 1 either way.
      int32_t bits = *static_cast<int32_t *>(out);
      for (int i = 0; i < 8; ++i)
        if (X509_check_purpose(cert, kPurposes[i], 0) == 1) bits |= 1 << i;
      *static_cast<int32_t *>(out) = bits;
      ERR_clear_error();
      return 1;
    }
    case SSL_CERT_OP_KEY_SIZE: return keySize(cert, out);
    default: return 1;
  }
}

// Tries DER, then PEM, then PKCS#12 converted to PEM with the module's password. The caller owns
// the result; null means no form fitted. Errors queued by the failed attempts are cleared at the
// end.
X509 *parseCertificate(const void *bytes, int length) {
  // d2i_X509 advances the pointer it is given, so it works on a copy and bytes still marks the
  // start for the next attempts.
  const auto *p = static_cast<const unsigned char *>(bytes);
  X509 *cert = d2i_X509(nullptr, &p, length);
  if (!cert) {
    if (BIO *bio = BIO_new_mem_buf(bytes, length)) {
      cert = PEM_read_bio_X509_AUX(bio, nullptr, nullptr, nullptr);
      BIO_free(bio);
    }
  }
  if (!cert) {
    char *pem = nullptr;
    int pemLength = 0;
    const std::string password = sslapp::pkcs12Password();
    if (ssl_pkcs12_to_pem(bytes, length, nullptr, password.empty() ? nullptr : password.c_str(), &pem, &pemLength) == 0) {
      // A memory BIO reads the block in place without copying it, so pem may be freed only after
      // the BIO.
      if (BIO *bio = BIO_new_mem_buf(pem, pemLength)) {
        cert = PEM_read_bio_X509_AUX(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
      }
      ModuleSSL_freeBlock(pem);
    }
  }
  ERR_clear_error();
  return cert;
}

}  // namespace

namespace sslapp {

bool extensionText(X509 *cert, int nid, std::string *text) {
  // formatExtension assumes a destination of this size; a smaller buffer would be overrun by long
  // extensions. The caller's string is changed only on success.
  char buffer[SSL_CERT_TEXT_SIZE];
  if (!cert || !text || formatExtension(cert, nid, buffer) != 0) return false;
  *text = buffer;
  return true;
}

// The caller owns the returned number and must free it with BN_free.
BIGNUM *publicKeyValue(EVP_PKEY *key) { return key ? keyValue(key) : nullptr; }

}  // namespace sslapp

extern "C" {

// Uses the first entry with this NID and ignores repeats. Text that does not fit is cut to size -
// 1 bytes, and an empty value succeeds with an empty string.
int ssl_format_name_entry(X509_NAME *name, int nid, char *out, int size) {
  if (!name || !out || size <= 0) return 1;
  const int at = X509_NAME_get_index_by_NID(name, nid, -1);
  if (at < 0) return 1;
  const ASN1_STRING *value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  if (!value) return 1;
  const unsigned char *data = ASN1_STRING_get0_data(value);
  const int length = ASN1_STRING_length(value);
  std::string text;
  // A GeneralString may hold four-byte big-endian characters. It is treated so when the first
  // three bytes of every group are zero: 00 00 00 41 then yields "A". Otherwise the bytes are
  // formatted as they are.
  bool wide = ASN1_STRING_type(value) == V_ASN1_GENERALSTRING && length > 0 && length % 4 == 0;
  for (int i = 0; wide && i < length; ++i)
    if (i % 4 != 3 && data[i] != 0) wide = false;
  if (wide) {
    std::string narrow;
    for (int i = 3; i < length; i += 4) narrow += static_cast<char>(data[i]);
    text = formatValueBytes(reinterpret_cast<const unsigned char *>(narrow.data()), static_cast<int>(narrow.size()));
  } else {
    text = formatValueBytes(data, length);
  }
  const size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return 0;
}

// Builds the tree once from the store as it stands. An existing tree is kept, so certificates
// added later appear only after SSLContext_camanager_free and a new init. Returns 0 on success and
// -1 for a null context or lack of memory.
int SSLContext_camanager_init(SslPluginContext *context) {
  if (!context) return -1;
  ModuleLock hold;
  X509_STORE *store = storeOf(context);
  STACK_OF(X509_OBJECT) *objects = store ? X509_STORE_get0_objects(store) : nullptr;
  const int total = objects ? sk_X509_OBJECT_num(objects) : 0;
  SSL_LOG(7, "SSLContext_camanager_init %d\n", total);
  if (context->tree) return 0;
  auto *tree = new (std::nothrow) CertTree();
  if (!tree) return -1;
  // Allocated at full size up front, because nodes link to each other by address and are handed to
  // callers; the array must not move.
  tree->nodes = total > 0 ? new (std::nothrow) CertNode[total] : nullptr;
  if (total > 0 && !tree->nodes) {
    delete tree;
    return -1;
  }
  for (int i = 0; i < total; ++i) {
    X509 *cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    // CRLs in the store have no certificate and are skipped. The extra reference keeps the
    // certificate alive for the node even if the store drops it.
    if (!cert || X509_up_ref(cert) != 1) continue;
    CertNode &node = tree->nodes[tree->count++];
    node.cert = cert;
    node.inStore = true;
  }
  // Linking needs a second pass, since an issuer can come later in the store than the certificates
  // it issued.
  for (int i = 0; i < tree->count; ++i) {
    CertNode &node = tree->nodes[i];
    X509_NAME *issuerName = X509_get_issuer_name(node.cert);
    CertNode *parent = nullptr;
    if (issuerName && X509_NAME_entry_count(issuerName) > 0 && !selfSigned(node.cert)) {
      // The first certificate whose subject equals the issuer name becomes the parent; signatures
      // and key identifiers are not consulted.
      for (int j = 0; j < tree->count && !parent; ++j)
        if (j != i && X509_NAME_cmp(X509_get_subject_name(tree->nodes[j].cert), issuerName) == 0)
          parent = &tree->nodes[j];
    }
    node.issuer = parent;
    appendChild(parent ? parent : &tree->root, &node);
  }
  tree->current.cert = context->current;
  tree->currentIssuer.cert = context->currentIssuer;
  context->tree = tree;
  return 0;
}

// Node pointers handed out earlier dangle after this call. The certificates in the context's slots
// are left alone, as the mirrors hold no references.
void SSLContext_camanager_free(SslPluginContext *context) {
  if (!context) return;
  ModuleLock hold;
  CertTree *tree = context->tree;
  if (!tree) return;
  for (int i = 0; i < tree->count; ++i) X509_free(tree->nodes[i].cert);
  delete[] tree->nodes;
  delete tree;
  context->tree = nullptr;
}

// Tells whether a pointer belongs to the present tree without dereferencing it, so it can be asked
// about a stale one. An entry emptied by SSLContext_camanager_remove still counts as held.
int SSLContext_camanager_holds(SslPluginContext *context, const CertNode *node) {
  if (!context || !node) return 0;
  ModuleLock hold;
  const CertTree *tree = context->tree;
  if (!tree) return 0;
  if (node == &tree->root || node == &tree->current || node == &tree->currentIssuer) return 1;
  // Integer addresses are used because ordering pointers into unrelated objects is not defined.
  // The remainder test rejects addresses that fall inside a node rather than at its start.
  const auto at = reinterpret_cast<uintptr_t>(node), first = reinterpret_cast<uintptr_t>(tree->nodes);
  return tree->count > 0 && at >= first && at < first + sizeof(CertNode) * static_cast<size_t>(tree->count) &&
                 (at - first) % sizeof(CertNode) == 0
             ? 1
             : 0;
}

// Returns a reference the caller must free, so the certificate outlives changes to the tree. An
// unknown node, the root or an empty slot gives null.
X509 *SSLContext_camanager_copyCertificate(SslPluginContext *context, CertNode *node) {
  ModuleLock hold;
  if (!SSLContext_camanager_holds(context, node)) return nullptr;
  CertTree *tree = context->tree;
  // The mirror nodes follow the current slots.
  X509 *cert = node == &tree->current ? context->current
               : node == &tree->currentIssuer ? context->currentIssuer
                                              : node->cert;
  return cert && X509_up_ref(cert) == 1 ? cert : nullptr;
}

int SSLContext_GetCertificateinfo(SslPluginContext *context, CertNode *node, int kind, void *out) {
  if (!context) return 1;
  ModuleLock hold;
  // The low half of kind is the operation and the high half a signed index: 0x00020005 means
  // operation 5 with index 2, and 0xFFFF0005 gives index -1.
  const int op = kind & 0xffff;
  const int index = static_cast<int16_t>(static_cast<uint32_t>(kind) >> 16);
  SSL_LOG(7, "SSLContext_GetCertificateinfo %x %d %x %x %x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(node)),
          kind, static_cast<unsigned>(reinterpret_cast<uintptr_t>(out)),
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(context->tree)),
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(storeOf(context))));
  SSL_LOG(7, "num %d\n", storeObjects(context));
  const int rc = operate(context, node, op, index, out);
  SSL_LOG(7, "SSLContext_GetCertificateinfo ret %d\n", rc);
  return rc;
}

// With parseOnly set it just reports whether the bytes hold a certificate. Otherwise the
// certificate goes into the context's store, while a tree already built is not updated. Returns 0
// on success and 1 on failure.
int SSLSocket_AddServercertificate(SslPluginContext *context, int parseOnly, const void *bytes, int length) {
  if (parseOnly) SSL_LOG(7, "assert failed! ");
  X509 *cert = bytes && length > 0 ? parseCertificate(bytes, length) : nullptr;
  if (!cert) {
    SSL_LOG(7, "SSLSocket_AddServercertificate d2i_X509 error\n");
    return 1;
  }
  if (parseOnly) {
    X509_free(cert);
    return 0;
  }
  ModuleLock hold;
  X509_STORE *store = storeOf(context);
  bool added = false;
  if (store) {
    // The store takes its own reference; the same certificate twice is refused.
    STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(store);
    // The scan is what detects a duplicate, since X509_STORE_add_cert in current OpenSSL reports
    // success for one.
    bool present = false;
    for (int i = 0; objects && i < sk_X509_OBJECT_num(objects) && !present; ++i) {
      X509 *held = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
      present = held && X509_cmp(held, cert) == 0;
    }
    added = !present && X509_STORE_add_cert(store, cert) == 1;
  }
  X509_free(cert);
  ERR_clear_error();
  if (!added) {
    SSL_LOG(7, "SSLSocket_AddServercertificate d2i_X509 error\n");
    return 1;
  }
  return 0;
}

// Removes a store certificate from both the store and the tree. The range test excludes the root
// and the mirrors, and inStore excludes an entry already emptied, so a second removal returns 1.
int SSLContext_camanager_remove(SslPluginContext *context, CertNode *node) {
  if (!context || !node) return 1;
  ModuleLock hold;
  CertTree *tree = context->tree;
  X509_STORE *store = storeOf(context);
  if (!tree || !store || node < tree->nodes || node >= tree->nodes + tree->count || !node->inStore) return 1;
  // Borrowed from the node, whose reference has to last until the comparisons below are done.
  X509 *removed = node->cert;
  // OpenSSL has no call that deletes from a store: a new store without the certificate
  // replaces it.
  X509_STORE *fresh = X509_STORE_new();
  if (!fresh) return 1;
  STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509_OBJECT *object = sk_X509_OBJECT_value(objects, i);
    if (X509 *cert = X509_OBJECT_get0_X509(object)) {
      if (X509_cmp(cert, removed) != 0) X509_STORE_add_cert(fresh, cert);
    } else if (X509_CRL *crl = X509_OBJECT_get0_X509_CRL(object)) {
      X509_STORE_add_crl(fresh, crl);
    }
  }
  // Verification flags belong to the store, so they must be carried over or the context would lose
  // them with the old one.
  X509_STORE_set_flags(fresh, X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(store)));
  // The context takes ownership of the new store and releases the old one, so store and objects
  // must not be used after this call.
  SSL_CTX_set_cert_store(context->ctx, fresh);
  // Unlink the node: every link to it goes.
  auto unlinkFrom = [node](CertNode &n) {
    if (n.issuer == node) n.issuer = nullptr;
    if (n.prev == node) n.prev = node->prev;
    if (n.next == node) n.next = node->next;
    if (n.firstChild == node) n.firstChild = node->next;
    if (n.lastChild == node) n.lastChild = node->prev;
  };
  unlinkFrom(tree->root);
  for (int i = 0; i < tree->count; ++i)
    if (&tree->nodes[i] != node) unlinkFrom(tree->nodes[i]);
  // Its children become top-level certificates.
  for (CertNode *c = node->firstChild; c;) {
    // Read before appendChild, which resets next to null and would end the loop after one child.
    CertNode *next = c->next;
    c->issuer = nullptr;
    appendChild(&tree->root, c);
    c = next;
  }
  X509_free(node->cert);
  *node = CertNode{};
  ERR_clear_error();
  return 0;
}

// Writes the given certificate, or the node's own if none is given; the node must be a store node
// in either case. Returns 1 for unusable arguments and -1 when encoding or allocation fails, with
// the outputs left null and 0.
int SSLContext_camanager_exportPem(CertNode *node, X509 *certificate, char **out, int *length) {
  if (out) *out = nullptr;
  if (length) *length = 0;
  if (!node || !out || !length) return 1;
  ModuleLock hold;
  if (!certificate) certificate = node->cert;
  if (!node->inStore || !certificate) return 1;
  BIO *bio = BIO_new(BIO_s_mem());
  char *data = nullptr;
  long size = 0;
  // The conditions run in order: the size is read once the PEM is written, and the block is
  // allocated once the size is known. The extra byte is for the terminator, which the reported
  // length leaves out.
  if (!bio || PEM_write_bio_X509(bio, certificate) != 1 || (size = BIO_get_mem_data(bio, &data)) <= 0 ||
      !(*out = static_cast<char *>(std::malloc(static_cast<size_t>(size) + 1)))) {
    BIO_free(bio);
    SSL_LOG(7, "get ca error\n");
    ERR_clear_error();
    return -1;
  }
  // The data still belongs to the BIO, so it has to be copied before the BIO is freed.
  std::memcpy(*out, data, static_cast<size_t>(size));
  (*out)[size] = '\0';
  *length = static_cast<int>(size);
  BIO_free(bio);
  return 0;
}

}  // extern "C"
