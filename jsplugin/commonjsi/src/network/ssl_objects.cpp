// The page objects "SSL" and "Certificate" over the certificate functions of the SSL module.
// One "SSL" object per registration; Certificate objects are made on every read and carry a
// certificate handle of the module as private data (the module owns the handle and checks it
// on every use, so an object kept past the module's tree reads as no certificate).
//
// Threads: every callback runs on the middleware thread, inside a page request.
#include "ssl_objects.h"
#include "private_data.h"

#include "js_tables.h"
#include "mc_mem.h"
#include "sdk_print.h"
#include "ssl_certificate.h"
#include "tavrix/tavrix_internal.h"

#include <cmath>
#include <vector>

#define SSLOBJ_LOG(level, ...) SDK_LOG("debug-commonjsi-level", (level), __VA_ARGS__)

namespace {

JSClassRef g_sslClass = nullptr;
JSClassRef g_certificateClass = nullptr;

// Serial numbers are read as GBK text of at most this many bytes.
constexpr int kSerialMax = 1023;

JSClassRef certificateClass() {
  if (!g_certificateClass) g_certificateClass = jscore_class_create(&kCertificateDefinition);
  return g_certificateClass;
}

// A Certificate object for a handle (a null handle gives an object without certificate);
// undefined when the class cannot be made.
JSValueRef certificateObject(JSContextRef ctx, CertNode *node) {
  JSClassRef cls = certificateClass();
  JSObjectRef object = cls ? jscore_object_make(ctx, cls, node) : nullptr;
  return object ? static_cast<JSValueRef>(object) : jscore_value_make_undefined(ctx);
}

// An array of Certificate objects; `empty` when there is no handle.
JSValueRef certificateArray(JSContextRef ctx, const std::vector<CertNode *> &nodes, int count, JSValueRef empty,
                            JSValueRef *exception) {
  if (count <= 0) return empty;
  std::vector<JSValueRef> values;
  values.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) values.push_back(certificateObject(ctx, nodes[static_cast<size_t>(i)]));
  JSObjectRef array = jscore_object_make_array(ctx, values.size(), values.data(), exception);
  if (!array) return empty;
  jscore_report_extra_memory_cost(ctx, static_cast<size_t>(count) * 4 + 4);
  return array;
}

// A list kind argument: a finite number, truncated; false for anything else or none.
bool kindOf(JSContextRef ctx, size_t argumentCount, const JSValueRef arguments[], int *kind) {
  if (argumentCount < 1 || !jscore_value_is_number(ctx, arguments[0])) return false;
  const double value = jscore_value_to_number(ctx, arguments[0], nullptr);
  if (!std::isfinite(value) || value > 0x7fffffff || value < -0x7fffffff) return false;
  *kind = static_cast<int>(value);
  return true;
}

// A list by kind (the first argument): undefined for a bad kind or an empty list.
JSValueRef kindList(JSContextRef ctx, size_t argumentCount, const JSValueRef arguments[], int (*list)(int, CertNode **),
                    JSValueRef *exception) {
  int kind = -1;
  if (!kindOf(ctx, argumentCount, arguments, &kind)) return jscore_value_make_undefined(ctx);
  std::vector<CertNode *> nodes(SSL_CERT_LIST_MAX);
  const int count = list(kind, nodes.data());
  return certificateArray(ctx, nodes, count, jscore_value_make_undefined(ctx), exception);
}

// The decision id of continue and stop: the first argument when two or more are given.
intptr_t decisionOf(JSContextRef ctx, size_t argumentCount, const JSValueRef arguments[]) {
  if (argumentCount < 2) return 0;
  JSValueRef exception = nullptr;
  const double value = jscore_value_to_number(ctx, arguments[0], &exception);
  if (exception || !std::isfinite(value) || value > 0x7fffffff || value < -0x7fffffff) return 0;
  return static_cast<intptr_t>(value);
}

// The certificate of a Certificate object; null for objects of other classes.
CertNode *handleOf(JSContextRef ctx, JSObjectRef object) {
  return commonjsi::privateOf<CertNode>(ctx, object, g_certificateClass);
}

JSValueRef textValue(JSContextRef ctx, char *text) {
  JSValueRef value = tavrix::makeText(ctx, text ? text : SSL_CERT_NOT_PART);
  MC_FREE(text);
  return value;
}

}  // namespace

extern "C" {

int SSLObjects_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) {
  if (!ctx || !object) return -1;
  if (!g_sslClass) g_sslClass = jscore_class_create(&kSSLDefinition);
  if (!g_sslClass || !certificateClass()) return -1;
  JSObjectRef ssl = jscore_object_make(ctx, g_sslClass, nullptr);
  if (!ssl) return -1;
  JSStringRef name = jscore_string_create_utf8("SSL");
  jscore_object_set_property(ctx, object, name, ssl, kJSPropertyAttributeNone, exception);
  jscore_string_release(name);
  return 0;
}

int SSLObjects_entryFinalize(JSContextRef, int) {
  if (g_certificateClass) jscore_class_release(g_certificateClass);
  g_certificateClass = nullptr;
  if (g_sslClass) jscore_class_release(g_sslClass);
  g_sslClass = nullptr;
  return 0;
}

}  // extern "C"

// ---- SSL ----

void SSL_initialize(JSContextRef, JSObjectRef) {}
void SSL_finalize(JSObjectRef) {}

JSValueRef SSL_get_certificates(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *exception) {
  std::vector<CertNode *> nodes(SSL_CERT_LIST_MAX);
  return certificateArray(ctx, nodes, imp_js_certificate_getCertificates(nodes.data()), jscore_value_make_null(ctx),
                          exception);
}

JSValueRef SSL_call_getRootCertificates(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                                        const JSValueRef arguments[], JSValueRef *exception) {
  return kindList(ctx, argumentCount, arguments, imp_js_certificate_getRootCertificates, exception);
}

JSValueRef SSL_call_getMiddleCertificates(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                                          const JSValueRef arguments[], JSValueRef *exception) {
  return kindList(ctx, argumentCount, arguments, imp_js_certificate_getMiddleCertificates, exception);
}

JSValueRef SSL_call_getServerCertificate(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                         JSValueRef *) {
  return certificateObject(ctx, imp_js_certificate_getServerCertificate());
}

JSValueRef SSL_call_getCertificateList(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                                       const JSValueRef arguments[], JSValueRef *exception) {
  JSValueRef thrown = nullptr;
  JSStringRef text = jscore_value_to_string_copy(
      ctx, argumentCount > 0 ? arguments[0] : jscore_value_make_undefined(ctx), &thrown);
  char serial[kSerialMax + 1] = {};
  const bool read = text && !thrown && jscore_string_get_gbk_cstring(text, serial, sizeof serial) == 1;
  if (text) jscore_string_release(text);
  if (!read) return jscore_value_make_null(ctx);
  std::vector<CertNode *> nodes(SSL_CERT_LIST_MAX);
  const int count = imp_js_certificate_getCertificateList(serial, nodes.data());
  return certificateArray(ctx, nodes, count, jscore_value_make_undefined(ctx), exception);
}

JSValueRef SSL_call_getCurrCertificate(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                       JSValueRef *exception) {
  std::vector<CertNode *> nodes(SSL_CERT_LIST_MAX);
  const int count = imp_js_certificate_getCurrCertificate(nodes.data());
  return certificateArray(ctx, nodes, count, jscore_value_make_undefined(ctx), exception);
}

JSValueRef SSL_call_continue(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                             const JSValueRef arguments[], JSValueRef *) {
  const intptr_t decision = decisionOf(ctx, argumentCount, arguments);
  SSLOBJ_LOG(7, "[jsplugin] SSL.continue %ld\n", static_cast<long>(decision));
  return jscore_value_make_number(ctx, imp_js_certificate_continue(decision));
}

JSValueRef SSL_call_stop(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                         const JSValueRef arguments[], JSValueRef *) {
  const intptr_t decision = decisionOf(ctx, argumentCount, arguments);
  SSLOBJ_LOG(7, "[jsplugin] SSL.stop %ld\n", static_cast<long>(decision));
  return jscore_value_make_number(ctx, imp_js_certificate_stop(decision));
}

// ---- Certificate ----

void Certificate_initialize(JSContextRef, JSObjectRef) {}
void Certificate_finalize(JSObjectRef) {}  // the handle belongs to the SSL module

JSValueRef Certificate_get_licenser(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  CertNode *issuer = imp_js_certificate_licenser(handleOf(ctx, object));
  return issuer ? certificateObject(ctx, issuer) : jscore_value_make_undefined(ctx);
}

JSValueRef Certificate_get_purposes(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return jscore_value_make_null(ctx);
}

#define CERTIFICATE_NUMBER(member)                                                                  \
  JSValueRef Certificate_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) { \
    return jscore_value_make_number(ctx, imp_js_certificate_##member(handleOf(ctx, object)));            \
  }
#define CERTIFICATE_TEXT(member)                                                                    \
  JSValueRef Certificate_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) { \
    return textValue(ctx, imp_js_certificate_##member(handleOf(ctx, object)));                           \
  }

CERTIFICATE_NUMBER(type)
CERTIFICATE_NUMBER(publicKeySize)
CERTIFICATE_NUMBER(isTrust)
CERTIFICATE_NUMBER(isWebRight)
CERTIFICATE_NUMBER(hasExpired)
CERTIFICATE_TEXT(version)
CERTIFICATE_TEXT(serialNumber)
CERTIFICATE_TEXT(signatureAlgorithm)
CERTIFICATE_TEXT(publicKey)
CERTIFICATE_TEXT(keyUsage)
CERTIFICATE_TEXT(issueDate)
CERTIFICATE_TEXT(issuedDate)
CERTIFICATE_TEXT(expiringDate)
CERTIFICATE_TEXT(issuedToName)
CERTIFICATE_TEXT(issuedToOrganization)
CERTIFICATE_TEXT(issuedToUnit)
CERTIFICATE_TEXT(issuedByName)
CERTIFICATE_TEXT(issuedByOrganization)
CERTIFICATE_TEXT(issuedByUnit)
