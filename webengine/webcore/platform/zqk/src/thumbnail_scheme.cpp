// The "thumbnail" scheme: thumbnail:<file URL> answers the picture's JPEG thumbnail from the
// thumbnail service, worked out on a thread of GLib's pool so that decoding large pictures
// never holds up the engine's thread.
#include "engine_internal.h"
#include "jsbridge.h"
#include "sdk_print.h"
#include "thumbnail_service.h"

#include <gio/gio.h>
#include <strings.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Job {
  std::string fileUrl;
  bool mayWrite = false;
  int status = THUMBNAIL_NOT_FOUND;
  uint8_t *jpeg = nullptr;
  int32_t length = 0;
};

// The address without its query and fragment: what the log and error messages show (the
// query may hold the page's write key).
std::string withoutQuery(const char *uri) {
  const std::string text(uri ? uri : "");
  return text.substr(0, text.find_first_of("?#"));
}

// The value of "key=" in the address's query, or "".
std::string writeKeyOf(const char *uri) {
  const char *query = std::strchr(uri, '?');
  if (!query) return "";
  std::string rest(query + 1);
  rest = rest.substr(0, rest.find('#'));
  for (size_t at = 0; at <= rest.size();) {
    const size_t end = std::min(rest.find('&', at), rest.size());
    if (rest.compare(at, 4, "key=") == 0 && at + 4 <= end) return rest.substr(at + 4, end - at - 4);
    at = end + 1;
  }
  return "";
}

void freeJob(gpointer data) {
  auto *job = static_cast<Job *>(data);
  std::free(job->jpeg);
  delete job;
}

void work(GTask *task, gpointer, gpointer data, GCancellable *) {
  auto *job = static_cast<Job *>(data);
  int source = 0;
  job->status = ThumbnailService_get(job->fileUrl.c_str(), job->mayWrite ? 1 : 0, &job->jpeg, &job->length, &source);
  g_task_return_boolean(task, TRUE);
}

void finishWithError(WebKitURISchemeRequest *request, GIOErrorEnum code, const std::string &message) {
  GError *error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void done(GObject *, GAsyncResult *result, gpointer data) {
  auto *request = static_cast<WebKitURISchemeRequest *>(data);
  auto *job = static_cast<Job *>(g_task_get_task_data(G_TASK(result)));
  const char *uri = webkit_uri_scheme_request_get_uri(request);
  if (job->status != THUMBNAIL_OK || !job->jpeg) {
    const GIOErrorEnum code = job->status == THUMBNAIL_BAD_ADDRESS ? G_IO_ERROR_INVALID_ARGUMENT
                              : job->status == THUMBNAIL_REFUSED   ? G_IO_ERROR_PERMISSION_DENIED
                                                                   : G_IO_ERROR_NOT_FOUND;
    finishWithError(request, code, "thumbnail " + std::to_string(job->status) + ": " + withoutQuery(uri));
  } else {
    GBytes *bytes = g_bytes_new_take(job->jpeg, static_cast<gsize>(job->length));
    job->jpeg = nullptr;
    GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_content_type(response, "image/jpeg");
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }
  g_object_unref(request);
}

void serveThumbnail(WebKitURISchemeRequest *request, gpointer) {
  const char *uri = webkit_uri_scheme_request_get_uri(request);
  WebKitWebView *view = webkit_uri_scheme_request_get_web_view(request);
  const char *page = view ? webkit_web_view_get_uri(view) : nullptr;
  const bool trusted = page && jsbridge_origin_is_trusted(page);
  // Pages that could not show a local picture do not get its thumbnail either.
  if (!trusted && !(page && strncasecmp(page, "file:", 5) == 0)) {
    SDK_LOG("debug-webcore-level", 3, "[THUMB] %s refused for %s\n", withoutQuery(uri).c_str(),
            page ? withoutQuery(page).c_str() : "(no page)");
    finishWithError(request, G_IO_ERROR_PERMISSION_DENIED, "thumbnail 403: " + withoutQuery(uri));
    return;
  }
  auto *job = new Job;
  job->fileUrl = std::strncmp(uri, "thumbnail:", 10) == 0 ? uri + 10 : "";
  // Writing follows the frame that asked, not the page around it: only the trusted frames of
  // this page were given its write key.
  const std::string key = writeKeyOf(uri);
  job->mayWrite = trusted && ThumbnailService_keyAllowsWrite(webkit_web_view_get_page_id(view), key.c_str()) == 1;
  if (trusted && !job->mayWrite)
    SDK_LOG("debug-webcore-level", 7, "[THUMB] %s: no write key, the Thumbs.db stays as it is\n",
            withoutQuery(uri).c_str());
  GTask *task = g_task_new(nullptr, nullptr, done, g_object_ref(request));
  g_task_set_task_data(task, job, freeJob);
  g_task_run_in_thread(task, work);
  g_object_unref(task);
}

}  // namespace

namespace zqk {

void registerThumbnailScheme(WebKitWebContext *context) { registerBoxScheme(context, "thumbnail", serveThumbnail); }

}  // namespace zqk
