// Web databases that trusted pages fetch through the box: the box's own pages and the
// operator's load databases from hosts that send no CORS headers, and from the UI image. The
// box downloads the file on a thread of its own into "<databases>/downloads/" and tells the
// page's frames by the page notice "database-fetched"; the frame that asked checks the file and
// makes it its database. Untrusted frames are refused: they fetch as the page.
#include "curl_scheme.h"
#include "jsbridge.h"
#include "mc_thread.h"
#include "sdk_print.h"
#include "view_internal.h"
#include "zqk_port.h"

#include <curl/curl.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace webview {
namespace {

// Downloads larger than this are refused (the same limit as the page's own fetch).
constexpr curl_off_t kMaxBytes = 64LL * 1024 * 1024;
constexpr long kTimeoutSeconds = 120;

struct Fetch {
  uint64_t page = 0;
  std::string id, url, path;
  FILE *out = nullptr;
  curl_off_t written = 0;
  bool tooLarge = false;
  int status = 1;  // 0 fetched, 1 failed
  McThread thread = nullptr;
};

std::string redacted(const std::string &url) { return url.substr(0, url.find_first_of("?#")); }

size_t keep(Fetch &f, const char *data, size_t length) {
  if (f.written + static_cast<curl_off_t>(length) > kMaxBytes) {
    f.tooLarge = true;
    return 0;
  }
  const size_t put = std::fwrite(data, 1, length, f.out);
  f.written += static_cast<curl_off_t>(put);
  return put;
}

void fetchHttp(Fetch &f) {
  CURL *curl = curl_easy_init();
  if (!curl) return;
  curl_easy_setopt(curl, CURLOPT_URL, f.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, kMaxBytes);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char *data, size_t size, size_t count, void *user) {
    return keep(*static_cast<Fetch *>(user), data, size * count);
  });
  SDK_LOG("debug-webcore-level", 7, "[DATABASE] curl start\n");
  const CURLcode rc = curl_easy_perform(curl);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(curl);
  SDK_LOG("debug-webcore-level", 7, "[DATABASE] curl end\n");
  f.status = rc == CURLE_OK && code > 0 && code <= 399 && !f.tooLarge ? 0 : 1;
}

void fetchUi(Fetch &f) {
  SDK_LOG("debug-webcore-level", 7, "[DATABASE] [ui] rdfs start\n");
  CurlSchemeRequest request{};
  request.url = f.url.c_str();
  request.body = [](void *user, const char *data, size_t length) {
    return keep(*static_cast<Fetch *>(user), data, length);
  };
  request.context = &f;
  int64_t size = 0;
  const int rc = curl_scheme_serve(&request, &size);
  SDK_LOG("debug-webcore-level", 7, "[DATABASE] [ui] rdfs end\n");
  if (size < 0) SDK_LOG("debug-webcore-level", 7, "[DATABASE] [ui] rdfs open ui file failed!\n");
  f.status = rc == CURL_SCHEME_OK && size >= 0 && !f.tooLarge ? 0 : 1;
}

gboolean report(gpointer user) {
  auto *f = static_cast<Fetch *>(user);
  if (f->thread) {
    McThread_join(f->thread, 0);
    McThread_destroy(f->thread);
  }
  if (f->status != 0 && !f->path.empty()) unlink(f->path.c_str());
  if (f->tooLarge)
    SDK_LOG("debug-webcore-level", 7, "[DATABASE] %s is larger than %lld bytes\n", redacted(f->url).c_str(),
            static_cast<long long>(kMaxBytes));
  JsBridgeRecord *notice = jsbridge_record_new();
  jsbridge_record_set_text(notice, "id", f->id.c_str());
  jsbridge_record_set_number(notice, "status", f->status);
  const size_t slash = f->path.rfind('/');
  if (f->status == 0) jsbridge_record_set_text(notice, "file", f->path.substr(slash + 1).c_str());
  if (jsbridge_page_notice(f->page, "database-fetched", notice) == 0 && f->status == 0) unlink(f->path.c_str());
  jsbridge_record_free(notice);
  delete f;
  return G_SOURCE_REMOVE;
}

void run(void *user) {
  auto *f = static_cast<Fetch *>(user);
  if (curl_scheme_kind(f->url.c_str()) == CURL_SCHEME_UI)
    fetchUi(*f);
  else
    fetchHttp(*f);
  if (std::fclose(f->out) != 0) f->status = 1;
  f->out = nullptr;
  g_idle_add(report, f);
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
  const bool http = f->url.rfind("http://", 0) == 0 || f->url.rfind("https://", 0) == 0;
  const bool ui = curl_scheme_kind(url) == CURL_SCHEME_UI;
  std::string base;
  if (!from->trusted || (!http && !ui) || !zqk::storageHostDirectory(base)) {
    if (!from->trusted)
      SDK_LOG("debug-webcore-level", 3, "[DATABASE] fetch of %s refused: the page is not trusted\n",
              redacted(f->url).c_str());
    else
      SDK_LOG("debug-webcore-level", 7, "[DATABASE] url error: %s\n", redacted(f->url).c_str());
    g_idle_add(report, f);
    return;
  }
  SDK_LOG("debug-webcore-level", 7, "[DATABASE] download task url is %s\n", http ? "http" : "ui");
  const std::string dir = base + "/databases/downloads";
  mkdir((base + "/databases").c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  std::string path = dir + "/dl-XXXXXX";
  const int fd = mkstemp(path.data());
  f->out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!f->out) {
    if (fd >= 0) close(fd);
    g_idle_add(report, f);
    return;
  }
  f->path = path;
  SDK_LOG("debug-webcore-level", 7, "[DATABASE] local temporary file is %s\n", path.c_str());
  f->thread = McThread_create("database-fetch", 5, 0, run, f);
  if (!f->thread) {
    std::fclose(f->out);
    f->out = nullptr;
    f->status = 1;
    g_idle_add(report, f);
  }
}

}  // namespace webview
