// The broadcast and application schemes of pages: "dvb" and "brlcache" files from the
// carousel file server, "app" and "brl" files from the application manager, through the same
// scheme layer the download sessions use (curl_scheme.h).
//
// Requests run on two small pools of worker threads, as the carousel may take its time and a
// page may ask for a thousand files at once: an application file is read whole and answered; a
// carousel file is answered as soon as its header block is there (its content type, else one
// from its name, and its length) with a stream that the worker goes on feeding through a
// socket pair as the data arrives. Requests are finished on the engine thread (the GLib
// default context). Each pool's lock guards only its queue and counts.
#include "curl_scheme.h"
#include "engine_internal.h"
#include "mc_thread.h"
#include "sdk_print.h"
#include "zqk_port.h"

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#define CAROUSEL_LOG(level, ...) SDK_LOG("debug-webcore-level", (level), __VA_ARGS__)

namespace {

// How long a carousel file may take to become ready before the load fails.
constexpr int64_t kReadyLimitMs = 60000;
constexpr auto kPause = std::chrono::milliseconds(10);

// What is handed to the engine thread: the request and its answer.
struct Answer {
  WebKitURISchemeRequest *request = nullptr;
  bool ok = false;
  std::string bytes;  // the whole body (stream < 0) or the first bytes seen (for the charset)
  int stream = -1;    // read end of the socket pair the worker feeds
  int64_t length = -1;
  std::string type;
  std::string error;
};

gboolean finish(gpointer data) {
  auto *a = static_cast<Answer *>(data);
  if (!a->ok) {
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, a->error.c_str());
    webkit_uri_scheme_request_finish_error(a->request, error);
    g_error_free(error);
  } else {
    GInputStream *stream = nullptr;
    if (a->stream >= 0) {
      stream = g_unix_input_stream_new(a->stream, TRUE);
    } else {
      GBytes *bytes = g_bytes_new(a->bytes.data(), a->bytes.size());
      stream = g_memory_input_stream_new_from_bytes(bytes);
      g_bytes_unref(bytes);
      a->length = static_cast<int64_t>(a->bytes.size());
    }
    WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, a->length);
    const std::string type = zqk::labelledContentType(a->type, a->bytes.data(), a->bytes.size());
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(a->request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }
  g_object_unref(a->request);
  delete a;
  return G_SOURCE_REMOVE;
}

void answer(Answer *a) { g_main_context_invoke(nullptr, finish, a); }

// The type by the address's name: its path without query and fragment.
std::string typeByName(const std::string &url) {
  std::string host, path;
  curl_scheme_host_path(url.c_str(), host, path);
  return zqk::resourceMimeType(path.substr(0, path.find('?')));
}

size_t collect(void *context, const char *data, size_t length) {
  static_cast<std::string *>(context)->append(data, length);
  return length;
}

void serveApplication(Answer *a, const std::string &url) {
  CurlSchemeRequest r{};
  r.url = url.c_str();
  r.body = collect;
  r.context = &a->bytes;
  const int rc = curl_scheme_serve(&r, nullptr);
  a->ok = rc == CURL_SCHEME_OK;
  a->type = typeByName(url);
  if (!a->ok) {
    a->bytes.clear();
    a->error = "Not found (" + std::to_string(rc) + "): " + url;
  }
  answer(a);
}

bool sendAll(int fd, const char *data, size_t length) {
  while (length > 0) {
    const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

void serveCarousel(Answer *a, const std::string &url) {
  CurlCarousel *t = nullptr;
  int rc = curl_carousel_open(url.c_str(), &t);
  if (rc != CURL_SCHEME_OK) {
    a->error = "Not found (" + std::to_string(rc) + "): " + url;
    answer(a);
    return;
  }
  // Wait for the carousel, then take the header block.
  const int64_t end = sdk_time_getMs() + kReadyLimitMs;
  std::string header, body;
  char buffer[16384];
  int ready = 0;
  while ((ready = curl_carousel_poll(t)) == 0 && sdk_time_getMs() < end) std::this_thread::sleep_for(kPause);
  bool headerDone = false;
  while (ready > 0 && !headerDone && sdk_time_getMs() < end) {
    const int n = curl_carousel_recv(t, buffer, sizeof buffer);
    if (n < 0) break;
    if (n == 0) std::this_thread::sleep_for(kPause);
    header.append(buffer, static_cast<size_t>(n));
    const size_t blank = header.find("\r\n\r\n");
    if (blank == std::string::npos) continue;
    body = header.substr(blank + 4);
    header.resize(blank + 2);
    headerDone = true;
  }
  if (!headerDone) {
    CAROUSEL_LOG(7, "[WEB] carousel file %s did not come (poll %d)\n", url.c_str(), ready);
    curl_carousel_close(t);
    a->error = "Not found: " + url;
    answer(a);
    return;
  }
  int64_t length = -1;
  std::string type;
  for (size_t at = 0; at < header.size();) {
    const size_t next = header.find("\r\n", at);
    const std::string line = header.substr(at, next - at);
    at = next + 2;
    if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) length = std::strtoll(line.c_str() + 15, nullptr, 10);
    if (strncasecmp(line.c_str(), "Content-type:", 13) == 0) {
      type = line.substr(13);
      type.erase(0, type.find_first_not_of(' '));
    }
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    curl_carousel_close(t);
    a->error = "No stream for " + url;
    answer(a);
    return;
  }
  a->ok = true;
  a->stream = pair[0];
  a->length = length;
  a->type = type.empty() ? typeByName(url) : type;
  a->bytes = body;
  answer(a);
  // Feed the stream until the length is reached, the carousel fails or the page goes.
  int64_t sent = static_cast<int64_t>(body.size());
  bool open = sendAll(pair[1], body.data(), body.size());
  int64_t idleSince = sdk_time_getMs();
  while (open && (length < 0 || sent < length)) {
    const int n = curl_carousel_recv(t, buffer, sizeof buffer);
    if (n < 0) break;
    if (n == 0) {
      if (sdk_time_getMs() - idleSince > kReadyLimitMs) break;
      std::this_thread::sleep_for(kPause);
      continue;
    }
    idleSince = sdk_time_getMs();
    open = sendAll(pair[1], buffer, static_cast<size_t>(n));
    sent += n;
  }
  curl_carousel_close(t);
  close(pair[1]);
}

// At most `limit` workers, made as requests come and kept for the life of the process; a job
// waits in the queue while every worker is busy.
class WorkerPool {
 public:
  WorkerPool(const char *name, int limit) : name_(name), limit_(limit) {}

  // Any thread.
  void post(std::function<void()> job) {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(std::move(job));
    if (queue_.size() > static_cast<size_t>(idle_) && workers_ < limit_) {
      if (McThread t = McThread_create(name_, 0, 0, run, this)) {
        ++workers_;
        McThread_destroy(t);  // the worker runs on, detached
        return;
      }
      CAROUSEL_LOG(3, "[WEB] no %s worker could be started: the request waits for a running one\n", name_);
    }
    wake_.notify_one();
  }

 private:
  static void run(void *self) { static_cast<WorkerPool *>(self)->work(); }
  void work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      ++idle_;
      wake_.wait(hold, [this] { return !queue_.empty(); });
      --idle_;
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      job();
      hold.lock();
    }
  }

  const char *name_;
  const int limit_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  int workers_ = 0, idle_ = 0;
};

// Engine thread.
void serve(WebKitURISchemeRequest *request, gpointer) {
  // Never destroyed: their workers live as long as the process.
  static WorkerPool *const carousel = new WorkerPool("carousel-request", zqk::kCarouselWorkers);
  static WorkerPool *const application = new WorkerPool("app-request", zqk::kApplicationWorkers);
  const std::string url = webkit_uri_scheme_request_get_uri(request);
  auto *a = new Answer();
  a->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  if (curl_scheme_is_carousel(curl_scheme_kind(url.c_str())))
    carousel->post([a, url] { serveCarousel(a, url); });
  else
    application->post([a, url] { serveApplication(a, url); });
}

}  // namespace

namespace zqk {

void registerCarouselSchemes(WebKitWebContext *context) {
  for (const char *scheme : {"dvb", "brlcache", "app", "brl"}) registerBoxScheme(context, scheme, serve);
}

}  // namespace zqk
