// "ui://" pages and files, served from the UI resource image. The path is everything after
// "ui://", host included (ui://htmlData/index.htm is the member htmlData/index.htm), without
// query and fragment, percent-unescaped.
#include "curl_scheme.h"
#include "engine_internal.h"
#include "sdk_print.h"
#include "sdk_rdfs.h"
#include "ui_scheme.h"
#include "zqk_port.h"

#include <gio/gio.h>
#include <strings.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

void finishWithError(WebKitURISchemeRequest *request, GIOErrorEnum code, const std::string &message) {
  GError *error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serveUi(WebKitURISchemeRequest *request, gpointer) {
  const char *uri = webkit_uri_scheme_request_get_uri(request);
  std::string path;
  if (!zqk::uiPathFromUri(uri, path)) {
    SDK_LOG("debug-webcore-level", 7, "[WEB] bad ui address %s\n", uri);
    finishWithError(request, G_IO_ERROR_INVALID_ARGUMENT, std::string("Bad address: ") + uri);
    return;
  }
  // A name beyond ASCII is looked up in the charset local addresses are configured for
  // first, then in the other one.
  std::string bytes;
  std::string member;
  for (const std::string &candidate : zqk::uiMemberCandidates(path, zqk::localUrlsAreUtf8())) {
    if (zqk::uiRead(candidate, bytes)) {
      member = candidate;
      break;
    }
  }
  if (member.empty()) {
    SDK_LOG("debug-webcore-level", 7, "[WEB] Couldn't open file %s\n", path.c_str());
    finishWithError(request, G_IO_ERROR_NOT_FOUND, "Not found (404): " + std::string(uri));
    return;
  }
  const gsize size = bytes.size();
  GBytes *data = g_bytes_new(bytes.data(), size);
  GInputStream *stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  // Text that names no charset gets the detected one in its content type: the engine
  // decodes by this type, not by a Content-Type header.
  const std::string type = zqk::labelledContentType(zqk::uiMimeType(member), bytes.data(), bytes.size());
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

namespace zqk {

// The path rule is the download sessions' own, so the engine and the sessions agree on
// every ui address.
bool uiPathFromUri(const char *uri, std::string &path) { return curl_scheme_ui_path(uri, path) == CURL_SCHEME_OK; }

const char *uiMimeType(const std::string &path) { return resourceMimeType(path); }

bool uiRead(const std::string &path, std::string &bytes) {
  RdfsFile *file = sdk_rdfs_open(path.c_str(), RDFS_TYPE_UI);
  if (!file) return false;
  const int size = sdk_rdfs_get_size(file);
  bytes.assign(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const int n = sdk_rdfs_read(file, bytes.data() + got, static_cast<int>(bytes.size() - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  sdk_rdfs_close(file);
  bytes.resize(got);
  return got == static_cast<size_t>(size);
}

void registerBoxScheme(WebKitWebContext *context, const char *scheme, WebKitURISchemeRequestCallback serve) {
  webkit_web_context_register_uri_scheme(context, scheme, serve, nullptr, nullptr);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

void registerUiScheme(WebKitWebContext *context) { registerBoxScheme(context, "ui", serveUi); }

}  // namespace zqk
