// Web databases that trusted pages fetch through the box: the box's own pages and the
// operator's load databases from hosts that send no CORS headers, from the UI image and from
// the broadcast carousel. http and https addresses are downloaded by the engine for the page's
// own view, so the view's cookies, proxy and TLS settings apply; ui:// is read from the UI image
// and dvb:// by the carousel reader installed with setCarouselReader (else from the carousel
// file server through the scheme layer), on a thread of their own. The file lands in
// "<databases>/downloads/" and the page's frames hear of it by the
// page notice "database-fetched"; the frame that asked checks the file and makes it its
// database. Every frame answers the notice with "database-fetch-seen" {id}; once all of them
// have (or after a minute, for frames that went away) a file nobody took is removed, and a
// start clears what an earlier run left there. Untrusted frames are refused: they fetch as
// the page.
#include "curl_scheme.h"
#include "jsbridge.h"
#include "mc_thread.h"
#include "sdk_print.h"
#include "view_internal.h"
#include "zqk_port.h"

#include <dirent.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace webview {
namespace {

// Downloads larger than this are refused (the same limit as the page's own fetch).
constexpr int64_t kMaxBytes = 64LL * 1024 * 1024;
constexpr guint kTimeoutSeconds = 120;
// How long a fetched file waits for the frames' answers before it is removed.
constexpr guint kUntakenSeconds = 60;

struct Fetch {
  uint64_t page = 0;
  std::string id, url, path;
  int status = 1;  // 0 fetched, 1 failed
  bool tooLarge = false;
  // The UI image's road.
  FILE *out = nullptr;
  int64_t written = 0;
  McThread thread = nullptr;
  // The engine's road.
  WebKitDownload *download = nullptr;
  guint timer = 0;
  bool failed = false;
};

// ---- Files handed to the frames --------------------------------------------------------

struct Handed {
  std::string path;
  int frames = 0;             // frames the notice went to
  std::set<uint64_t> seen;    // frames that answered
  guint timer = 0;
};
std::map<std::pair<uint64_t, std::string>, Handed> g_handed;  // by (page, id)

void removeHanded(std::map<std::pair<uint64_t, std::string>, Handed>::iterator it) {
  if (unlink(it->second.path.c_str()) == 0)
    SDK_LOG("debug-webcore-level", 7, "[DATABASE] download %s taken by no frame, removed\n",
            it->second.path.substr(it->second.path.rfind('/') + 1).c_str());
  if (it->second.timer) g_source_remove(it->second.timer);
  g_handed.erase(it);
}

// Removes what an earlier run of the box left in the downloads directory (once per process).
void clearLeftovers(const std::string &dir) {
  static bool cleared = false;
  if (cleared) return;
  cleared = true;
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (const dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const std::string path = dir + "/" + name;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
  }
  closedir(d);
}

// ---- The end of a fetch ----------------------------------------------------------------

gboolean report(gpointer user) {
  auto *f = static_cast<Fetch *>(user);
  if (f->thread) {
    McThread_join(f->thread, 0);
    McThread_destroy(f->thread);
  }
  if (f->status != 0 && !f->path.empty()) unlink(f->path.c_str());
  if (f->tooLarge)
    SDK_LOG("debug-webcore-level", 7, "[DATABASE] %s is larger than %lld bytes\n", redactedUrl(f->url).c_str(),
            static_cast<long long>(kMaxBytes));
  JsBridgeRecord *notice = jsbridge_record_new();
  jsbridge_record_set_text(notice, "id", f->id.c_str());
  jsbridge_record_set_number(notice, "status", f->status);
  const size_t slash = f->path.rfind('/');
  if (f->status == 0) jsbridge_record_set_text(notice, "file", f->path.substr(slash + 1).c_str());
  const int frames = jsbridge_page_notice(f->page, "database-fetched", notice);
  jsbridge_record_free(notice);
  if (f->status == 0) {
    const auto key = std::make_pair(f->page, f->id);
    if (auto old = g_handed.find(key); old != g_handed.end()) removeHanded(old);
    if (frames <= 0) {
      unlink(f->path.c_str());
    } else {
      Handed &h = g_handed[key];
      h.path = f->path;
      h.frames = frames;
      auto *held = new std::pair<uint64_t, std::string>(key);
      h.timer = g_timeout_add_seconds_full(
          G_PRIORITY_DEFAULT, kUntakenSeconds,
          [](gpointer data) -> gboolean {
            auto it = g_handed.find(*static_cast<std::pair<uint64_t, std::string> *>(data));
            if (it != g_handed.end()) {
              it->second.timer = 0;  // this source ends by returning
              removeHanded(it);
            }
            return G_SOURCE_REMOVE;
          },
          held, [](gpointer data) { delete static_cast<std::pair<uint64_t, std::string> *>(data); });
    }
  }
  delete f;
  return G_SOURCE_REMOVE;
}

// ---- The box's own readers: the UI image and the carousel ----------------------------------

CarouselReader g_carouselReader = nullptr;

size_t keep(Fetch &f, const char *data, size_t length) {
  if (f.written + static_cast<int64_t>(length) > kMaxBytes) {
    f.tooLarge = true;
    return 0;
  }
  const size_t put = std::fwrite(data, 1, length, f.out);
  f.written += static_cast<int64_t>(put);
  return put;
}

size_t keepInto(void *context, const char *data, size_t length) { return keep(*static_cast<Fetch *>(context), data, length); }

void runReader(void *user) {
  auto *f = static_cast<Fetch *>(user);
  if (curl_scheme_kind(f->url.c_str()) == CURL_SCHEME_UI) {
    SDK_LOG("debug-webcore-level", 7, "[DATABASE] [ui] rdfs start\n");
    CurlSchemeRequest request{};
    request.url = f->url.c_str();
    request.body = keepInto;
    request.context = f;
    int64_t size = 0;
    const int rc = curl_scheme_serve(&request, &size);
    SDK_LOG("debug-webcore-level", 7, "[DATABASE] [ui] rdfs end\n");
    if (size < 0) SDK_LOG("debug-webcore-level", 7, "[DATABASE] [ui] rdfs open ui file failed!\n");
    f->status = rc == CURL_SCHEME_OK && size >= 0 && !f->tooLarge ? 0 : 1;
  } else {
    // An installed reader, else the carousel file server behind the box's dvb scheme.
    const CarouselReader reader = __atomic_load_n(&g_carouselReader, __ATOMIC_ACQUIRE);
    const int rc = reader ? reader(f->url.c_str(), keepInto, f) : curl_carousel_read(f->url.c_str(), keepInto, f, 60000);
    f->status = rc == 0 && !f->tooLarge ? 0 : 1;
  }
  if (std::fclose(f->out) != 0) f->status = 1;
  f->out = nullptr;
  g_idle_add(report, f);
}

// ---- The engine's download -------------------------------------------------------------

void cancelDownload(Fetch *f) {
  if (f->download && !f->failed) webkit_download_cancel(f->download);
}

gboolean decideDestination(WebKitDownload *download, gchar *, gpointer user) {
  auto *f = static_cast<Fetch *>(user);
  gchar *uri = g_filename_to_uri(f->path.c_str(), nullptr, nullptr);
  if (uri) webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void receivedData(WebKitDownload *download, guint64, gpointer user) {
  auto *f = static_cast<Fetch *>(user);
  if (f->tooLarge || webkit_download_get_received_data_length(download) <= static_cast<guint64>(kMaxBytes)) return;
  f->tooLarge = true;
  cancelDownload(f);
}

// A declared length beyond the limit ends the download before any byte is kept.
void responseKnown(WebKitDownload *download, GParamSpec *, gpointer user) {
  auto *f = static_cast<Fetch *>(user);
  WebKitURIResponse *response = webkit_download_get_response(download);
  if (response && webkit_uri_response_get_content_length(response) > static_cast<guint64>(kMaxBytes)) {
    f->tooLarge = true;
    cancelDownload(f);
  }
}

void downloadFailed(WebKitDownload *, GError *error, gpointer user) {
  auto *f = static_cast<Fetch *>(user);
  f->failed = true;
  if (!f->tooLarge)
    SDK_LOG("debug-webcore-level", 7, "[DATABASE] download of %s failed: %s\n", redactedUrl(f->url).c_str(),
            error ? error->message : "?");
}

// Always the last signal of a download, after "failed" when it failed.
void downloadFinished(WebKitDownload *download, gpointer user) {
  auto *f = static_cast<Fetch *>(user);
  SDK_LOG("debug-webcore-level", 7, "[DATABASE] curl end\n");
  WebKitURIResponse *response = webkit_download_get_response(download);
  const guint code = response ? webkit_uri_response_get_status_code(response) : 0;
  const bool http = f->url.rfind("http", 0) == 0;
  // http answers need a success or redirect code; the box's schemes answer 0 or 200.
  const bool answered = http ? code > 0 && code <= 399 : code <= 399;
  f->status = !f->failed && !f->tooLarge && answered ? 0 : 1;
  if (f->timer) g_source_remove(f->timer);
  f->timer = 0;
  g_signal_handlers_disconnect_by_data(download, f);
  g_object_unref(download);
  f->download = nullptr;
  report(f);
}

bool startDownload(Fetch *f, WebBrowserView *view) {
  f->download = webkit_web_view_download_uri(view->web, f->url.c_str());
  if (!f->download) return false;
  webkit_download_set_allow_overwrite(f->download, TRUE);  // the box made the file already
  g_signal_connect(f->download, "decide-destination", G_CALLBACK(decideDestination), f);
  g_signal_connect(f->download, "received-data", G_CALLBACK(receivedData), f);
  g_signal_connect(f->download, "notify::response", G_CALLBACK(responseKnown), f);
  g_signal_connect(f->download, "failed", G_CALLBACK(downloadFailed), f);
  g_signal_connect(f->download, "finished", G_CALLBACK(downloadFinished), f);
  f->timer = g_timeout_add_seconds(kTimeoutSeconds, [](gpointer user) -> gboolean {
    auto *fetch = static_cast<Fetch *>(user);
    fetch->timer = 0;
    SDK_LOG("debug-webcore-level", 7, "[DATABASE] download of %s timed out\n", redactedUrl(fetch->url).c_str());
    cancelDownload(fetch);
    return G_SOURCE_REMOVE;
  }, f);
  SDK_LOG("debug-webcore-level", 7, "[DATABASE] curl start\n");
  return true;
}

}  // namespace

void onDatabaseFetch(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  const char *url = jsbridge_record_text(record, "url");
  const char *id = jsbridge_record_text(record, "id");
  if (!url || !id) return;
  auto *f = new Fetch;
  f->page = from->page;
  f->id = id;
  f->url = url;
  const int kind = curl_scheme_kind(url);
  const char *name = kind == CURL_SCHEME_UI                                                 ? "ui"
                     : f->url.rfind("http://", 0) == 0 || f->url.rfind("https://", 0) == 0 ? "http"
                     : f->url.rfind("dvb://", 0) == 0                                        ? "dvb"
                                                                                             : nullptr;
  WebBrowserView *view = viewOfPage(from->page);
  std::string base;
  if (!from->trusted || !name || (std::strcmp(name, "http") == 0 && (!view || !view->web)) ||
      !zqk::storageHostDirectory(base)) {
    if (!from->trusted)
      SDK_LOG("debug-webcore-level", 3, "[DATABASE] fetch of %s refused: the page is not trusted\n",
              redactedUrl(f->url).c_str());
    else
      SDK_LOG("debug-webcore-level", 7, "[DATABASE] url error: %s\n", redactedUrl(f->url).c_str());
    g_idle_add(report, f);
    return;
  }
  SDK_LOG("debug-webcore-level", 7, "[DATABASE] download task url is %s\n", name);
  const std::string dir = base + "/databases/downloads";
  mkdir((base + "/databases").c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  clearLeftovers(dir);
  std::string path = dir + "/dl-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    g_idle_add(report, f);
    return;
  }
  f->path = path;
  SDK_LOG("debug-webcore-level", 7, "[DATABASE] local temporary file is %s\n", path.c_str());
  if (std::strcmp(name, "http") == 0) {
    close(fd);
    if (!startDownload(f, view)) g_idle_add(report, f);
    return;
  }
  f->out = fdopen(fd, "wb");
  if (!f->out) {
    close(fd);
    g_idle_add(report, f);
    return;
  }
  f->thread = McThread_create("database-fetch", 5, 0, runReader, f);
  if (!f->thread) {
    std::fclose(f->out);
    f->out = nullptr;
    g_idle_add(report, f);
  }
}

void setCarouselReader(CarouselReader reader) { __atomic_store_n(&g_carouselReader, reader, __ATOMIC_RELEASE); }

void onDatabaseFetchSeen(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  const char *id = jsbridge_record_text(record, "id");
  if (!id) return;
  auto it = g_handed.find(std::make_pair(from->page, std::string(id)));
  if (it == g_handed.end()) return;
  it->second.seen.insert(from->frame);
  if (static_cast<int>(it->second.seen.size()) >= it->second.frames) removeHanded(it);
}

}  // namespace webview
