// The fetches behind plug-in URL streams. http and https go through the engine's download of
// the instance's view, so the page's cookies, proxy and TLS settings apply as they do for the
// page itself. The engine refuses downloads of the schemes the box registered with it, so the
// box's own schemes (ui:// now) are read box-side by the box's scheme reader. Either way the
// bytes land in a temporary file (the engine port's temporary area) that the stream reads as it
// grows, removed when the stream ends.
//
// The engine writes a download into "<destination>.wkdownload" and renames it to the
// destination only once it has finished; the destination stays empty until then. This name is
// the engine's own, not part of its interface: on each "received-data" the feed reads how far
// that intermediate file has grown, so the instance gets its first bytes long before the end
// (the plug-in element tests check the name). Without the intermediate file the stream is
// delivered once the download has finished.
//
// The rename can come between a report of growth and the stream's next step, which would then
// find no file under the reported name. So the feed gives the intermediate file a second name of
// its own ("<destination>.stream", a hard link, the same bytes as they grow) at first sight and
// reports that one; it stays until the stream ends. Where no link can be made the intermediate
// name is reported and the stream waits for the finish, which names the renamed file.
//
// Everything runs on the middleware thread.
#include "plugin_elements.h"
#include "view_internal.h"

#include "curl_scheme.h"
#include "mc_file.h"
#include "zqk_plugins.h"
#include "zqk_port.h"

#include <glib.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace webview {

namespace {

using zqkplugin::PluginStream;

constexpr const char *kIntermediateSuffix = ".wkdownload";
constexpr const char *kLinkSuffix = ".stream";
constexpr const char *kTemporaryPrefix = "plugin-stream-";

// A new empty file in the temporary area: its host path, or "".
std::string temporaryFile() {
  McFile handle = MC_FILE_INVALID;
  const std::string boxPath = zqk::openTemporaryFile(kTemporaryPrefix, &handle);
  if (boxPath.empty()) return std::string();
  McFile_close(handle);
  char host[PATH_MAX];
  if (!McFileSys_mapPath(boxPath.c_str(), host, sizeof host)) {
    McFileSys_delete(boxPath.c_str(), 0);
    return std::string();
  }
  return host;
}

uint64_t fileSize(const std::string &path, bool *exists = nullptr) {
  struct stat st {};
  const bool there = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (exists) *exists = there;
  return there ? static_cast<uint64_t>(st.st_size) : 0;
}

// ---- The engine's download (http, https) ---------------------------------------------------

class DownloadFeed final : public PluginStream::Feed {
 public:
  DownloadFeed(PluginStream &stream, std::string path) : stream_(stream), path_(std::move(path)) {}
  ~DownloadFeed() override {
    if (download_) {
      g_signal_handlers_disconnect_by_data(download_, this);
      if (!done_) webkit_download_cancel(download_);
      g_object_unref(download_);
    }
    unlink(path_.c_str());
    unlink((path_ + kIntermediateSuffix).c_str());
    unlink((path_ + kLinkSuffix).c_str());
  }

  bool start(WebKitWebView *web) {
    download_ = webkit_web_view_download_uri(web, stream_.url().c_str());
    if (!download_) return false;
    webkit_download_set_allow_overwrite(download_, TRUE);  // the box made the file already
    g_signal_connect(download_, "decide-destination", G_CALLBACK(decideDestination), this);
    g_signal_connect(download_, "notify::response", G_CALLBACK(responseKnown), this);
    g_signal_connect(download_, "received-data", G_CALLBACK(receivedData), this);
    g_signal_connect(download_, "failed", G_CALLBACK(failed), this);
    g_signal_connect(download_, "finished", G_CALLBACK(finished), this);
    return true;
  }

 private:
  static gboolean decideDestination(WebKitDownload *download, gchar *, gpointer user) {
    auto *self = static_cast<DownloadFeed *>(user);
    gchar *uri = g_filename_to_uri(self->path_.c_str(), nullptr, nullptr);
    if (uri) webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
  }

  // The answer: an http error ends the stream before it starts; otherwise the instance learns
  // the type, the length and the headers.
  void answer(WebKitURIResponse *response) {
    if (answered_ || !response) return;
    answered_ = true;
    const guint code = webkit_uri_response_get_status_code(response);
    if (code == 0 || code >= 400) {
      WEBCLIENT_LOG(4, "[WEB] plug-in stream %s: HTTP %u\n", redactedUrl(stream_.url()).c_str(), code);
      refused_ = true;
      stream_.fail(NP_RES_NETWORK_ERR);
      return;
    }
    std::string headers = "HTTP/1.1 " + std::to_string(code) + "\n";
    if (SoupMessageHeaders *h = webkit_uri_response_get_http_headers(response))
      soup_message_headers_foreach(
          h,
          [](const char *name, const char *value, gpointer data) {
            *static_cast<std::string *>(data) += std::string(name) + ": " + value + "\n";
          },
          &headers);
    const char *mime = webkit_uri_response_get_mime_type(response);
    stream_.respond(mime ? mime : "", webkit_uri_response_get_content_length(response), headers);
  }

  static void responseKnown(WebKitDownload *download, GParamSpec *, gpointer user) {
    static_cast<DownloadFeed *>(user)->answer(webkit_download_get_response(download));
  }

  static void receivedData(WebKitDownload *download, guint64, gpointer user) {
    auto *self = static_cast<DownloadFeed *>(user);
    self->answer(webkit_download_get_response(download));
    if (self->refused_) return;
    const std::string partial = self->path_ + kIntermediateSuffix;
    const std::string linked = self->path_ + kLinkSuffix;
    if (!self->linked_ && !self->noLink_) {
      // ENOENT: no intermediate file (yet, or renamed already); tried again at the next report.
      if (link(partial.c_str(), linked.c_str()) == 0)
        self->linked_ = true;
      else if (errno != ENOENT)
        self->noLink_ = true;
    }
    const std::string &growing = self->linked_ ? linked : partial;
    bool exists = false;
    const uint64_t onDisk = fileSize(growing, &exists);
    if (!exists) {
      if (!self->noPartialLogged_)
        WEBCLIENT_LOG(4, "[WEB] plug-in stream %s: no %s file, delivered once the download has finished\n",
                      redactedUrl(self->stream_.url()).c_str(), kIntermediateSuffix);
      self->noPartialLogged_ = true;
      return;
    }
    const uint64_t received = webkit_download_get_received_data_length(download);
    self->stream_.grow(growing, std::min(onDisk, received));
  }

  static void failed(WebKitDownload *, GError *error, gpointer user) {
    auto *self = static_cast<DownloadFeed *>(user);
    self->failed_ = true;
    if (!self->refused_)
      WEBCLIENT_LOG(4, "[WEB] plug-in stream %s failed: %s\n", redactedUrl(self->stream_.url()).c_str(),
                    error ? error->message : "?");
  }

  // Always the download's last signal, after "failed" when it failed.
  static void finished(WebKitDownload *download, gpointer user) {
    auto *self = static_cast<DownloadFeed *>(user);
    self->done_ = true;
    self->answer(webkit_download_get_response(download));
    if (self->failed_ || self->refused_) {
      self->stream_.fail(NP_RES_NETWORK_ERR);
      return;
    }
    self->stream_.finish(self->path_, fileSize(self->path_));
  }

  PluginStream &stream_;
  std::string path_;
  WebKitDownload *download_ = nullptr;
  bool answered_ = false, refused_ = false, failed_ = false, done_ = false, noPartialLogged_ = false;
  bool linked_ = false, noLink_ = false;  // the intermediate file's second name is made / cannot be
};

// ---- The box's own schemes -------------------------------------------------------------------

class FileFeed final : public PluginStream::Feed {
 public:
  explicit FileFeed(std::string path) : path_(std::move(path)) {}
  ~FileFeed() override { unlink(path_.c_str()); }

 private:
  std::string path_;
};

size_t writeTo(void *context, const char *data, size_t length) {
  return std::fwrite(data, 1, length, static_cast<FILE *>(context));
}

// Reads a ui:// resource whole from the UI image into the stream's file.
bool readUi(PluginStream &stream) {
  const std::string path = temporaryFile();
  if (path.empty()) return false;
  stream.setFeed(std::make_unique<FileFeed>(path));
  FILE *out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  CurlSchemeRequest request{};
  request.url = stream.url().c_str();
  request.body = writeTo;
  request.context = out;
  int64_t size = -1;
  const int rc = curl_scheme_serve(&request, &size);
  const bool written = std::fclose(out) == 0;
  if (rc != CURL_SCHEME_OK || size < 0 || !written || fileSize(path) != static_cast<uint64_t>(size)) {
    WEBCLIENT_LOG(4, "[WEB] plug-in stream %s: not in the UI image\n", redactedUrl(stream.url()).c_str());
    return false;
  }
  std::string member;
  curl_scheme_ui_path(stream.url().c_str(), member);
  stream.respond(zqk::resourceMimeType(member), static_cast<uint64_t>(size), std::string());
  stream.finish(path, static_cast<uint64_t>(size));
  return true;
}

}  // namespace

bool openPluginStream(WebBrowserView *view, PluginStream &stream) {
  const std::string &url = stream.url();
  const bool http = g_ascii_strncasecmp(url.c_str(), "http://", 7) == 0 ||
                    g_ascii_strncasecmp(url.c_str(), "https://", 8) == 0;
  if (http) {
    if (!view || !view->web) return false;
    const std::string path = temporaryFile();
    if (path.empty()) return false;
    auto feed = std::make_unique<DownloadFeed>(stream, path);
    DownloadFeed *started = feed.get();
    stream.setFeed(std::move(feed));
    return started->start(view->web);
  }
  if (curl_scheme_kind(url.c_str()) == CURL_SCHEME_UI) return readUi(stream);
  WEBCLIENT_LOG(4, "[WEB] plug-in stream %s: no reader for its scheme\n", redactedUrl(url).c_str());
  return false;
}

}  // namespace webview
