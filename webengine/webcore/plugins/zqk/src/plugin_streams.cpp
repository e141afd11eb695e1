// URL streams of plug-in instances. The host's feed fetches the URL into a file (an engine
// download's growing file, or a file the box's own scheme reader wrote) and reports how far it
// has grown; a delivery step on the GLib main context reads what is new and hands it to the
// instance in chunks of at most what NPP_WriteReady allows (an answer of 0 pauses delivery and
// retries on a timer), and at the end gives file streams the finished file's path, then ends
// the stream with NPP_DestroyStream and NPP_URLNotify.
//
// Everything runs on the middleware thread. A delivery step never runs inside a call of the
// instance; the instance may end the stream (NPN_DestroyStream) from inside its own write, which
// takes effect when the write returns. The instance's going ends each open stream with
// NPRES_USER_BREAK before NPP_Destroy.
#include "plugin_log.h"
#include "script_objects.h"
#include "zqk_plugins.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zqkplugin {

namespace {

// The most bytes handed over in one delivery step before the loop gets a turn.
constexpr uint64_t kStepBytes = 4u << 20;
// The largest single write, whatever NPP_WriteReady allows.
constexpr int32_t kMaxChunk = 1 << 20;

// Holds the host's call bracket around a call into the instance.
struct HostCall {
  PluginHost *host;
  explicit HostCall(PluginHost *h) : host(h) {
    if (host) host->beginCall();
  }
  ~HostCall() {
    if (host) host->endCall();
  }
  HostCall(const HostCall &) = delete;
  HostCall &operator=(const HostCall &) = delete;
};

}  // namespace

PluginStream::PluginStream(PluginView *view, std::string url, bool notify, void *notifyData)
    : view_(view), url_(std::move(url)), notify_(notify) {
  stream_.ndata = this;
  stream_.url = url_.c_str();
  stream_.notifyData = notifyData;
  stream_.headers = nullptr;
  schedule();  // a feed that cannot start ends the stream from the loop
}

PluginStream::~PluginStream() {
  if (source_) g_source_remove(source_);
  if (fd_ >= 0) close(fd_);
  feed_.reset();
}

void PluginStream::schedule(unsigned delayMs) {
  if (ended_) return;
  if (source_) {
    if (delayMs == 0) return;  // a step is due already
    g_source_remove(source_);
  }
  source_ = delayMs ? g_timeout_add(delayMs, pumpSource, this) : g_idle_add(pumpSource, this);
}

int PluginStream::pumpSource(void *data) {
  auto *self = static_cast<PluginStream *>(data);
  self->source_ = 0;
  PluginView *view = self->view_;
  self->pump();
  if (self->ended_) view->dropStream(self);  // `self` is gone now
  return G_SOURCE_REMOVE;
}

void PluginStream::respond(const std::string &mimeType, uint64_t length, const std::string &headers) {
  if (responded_ || ended_) return;
  responded_ = true;
  mime_ = mimeType.empty() ? "application/octet-stream" : mimeType;
  headers_ = headers;
  stream_.end = static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
  schedule();
}

void PluginStream::grow(const std::string &path, uint64_t size) {
  if (ended_ || finished_) return;
  if (path != path_) path_ = path;
  available_ = std::max(available_, size);
  schedule();
}

void PluginStream::finish(const std::string &path, uint64_t size) {
  if (ended_ || finished_) return;
  path_ = path;
  available_ = size;
  finished_ = true;
  if (!responded_) respond(std::string(), size, std::string());
  schedule();
}

void PluginStream::fail(int16_t reason) {
  if (ended_) return;
  if (failure_ < 0) failure_ = reason;
  schedule();
}

void PluginStream::cancel(int16_t reason) { fail(reason); }

void PluginStream::end(int16_t reason) {
  if (ended_) return;
  ended_ = true;
  if (source_) {
    g_source_remove(source_);
    source_ = 0;
  }
  const NpPluginFunctions &f = view_->package()->pluginFunctions();
  PluginHost *host = view_->host();
  NpInstance *instance = view_->instance();
  PLUGIN_LOG("[WEB] plug-in stream %s ends: %d\n", validUtf8(url_.data(), url_.size()).c_str(), reason);
  {
    HostCall call(host);
    if (started_ && f.destroyStream) f.destroyStream(instance, &stream_, reason);
    if (notify_ && f.urlNotify) f.urlNotify(instance, url_.c_str(), reason, stream_.notifyData);
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  feed_.reset();  // the fetch stops and its files go
}

// Reads up to `limit` bytes from the stream's file at the delivered offset and hands them to the
// instance. False when the stream has to wait (NPP_WriteReady answered 0, or the instance took
// nothing) or ended.
bool PluginStream::deliver(uint64_t limit) {
  const NpPluginFunctions &f = view_->package()->pluginFunctions();
  NpInstance *instance = view_->instance();
  if (fd_ < 0 || fdPath_ != path_) {
    // The file may be renamed once whole: the new name is opened at the same offset.
    if (fd_ >= 0) close(fd_);
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    fdPath_ = path_;
    if (fd_ < 0) {
      const int error = errno;
      if (error == ENOENT && !finished_) {
        // A growing file can be renamed to its final name between the feed's report and this
        // step; the feed's finish names the file that holds the bytes now.
        PLUGIN_LOG("[WEB] plug-in stream file %s went before it opened: waiting for the fetch's end\n",
                   path_.c_str());
        fdPath_.clear();
        return false;
      }
      PLUGIN_LOG("[WEB] plug-in stream file %s does not open: %s\n", path_.c_str(), std::strerror(error));
      failure_ = NP_RES_NETWORK_ERR;
      return false;
    }
  }
  std::vector<char> buffer;
  uint64_t handed = 0;
  while (delivered_ < available_ && handed < limit) {
    int32_t ready = f.writeReady ? f.writeReady(instance, &stream_) : kMaxChunk;
    if (ended_ || failure_ >= 0) return false;
    if (ready <= 0) {
      schedule(kRetryMs);
      return false;
    }
    const uint64_t want = std::min<uint64_t>({static_cast<uint64_t>(std::min(ready, kMaxChunk)),
                                              available_ - delivered_, limit - handed});
    buffer.resize(static_cast<size_t>(want));
    const ssize_t got = pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(delivered_));
    if (got <= 0) {
      // The file is shorter than reported: wait for more unless the fetch is over.
      if (finished_) failure_ = NP_RES_NETWORK_ERR;
      return false;
    }
    const int32_t length = static_cast<int32_t>(got);
    const int32_t took =
        f.write ? f.write(instance, &stream_, static_cast<int32_t>(delivered_), length, buffer.data()) : length;
    if (ended_) return false;
    if (took < 0) {
      failure_ = NP_RES_NETWORK_ERR;
      return false;
    }
    delivered_ += static_cast<uint64_t>(std::min(took, length));
    handed += static_cast<uint64_t>(std::min(took, length));
    if (took == 0) {
      schedule(kRetryMs);
      return false;
    }
    if (failure_ >= 0) return false;
  }
  return true;
}

void PluginStream::pump() {
  if (ended_) return;
  if (!feed_ && failure_ < 0 && !responded_ && !finished_) {
    // The first step: the host starts the fetch.
    PluginHost *host = view_->host();
    if (!host || !host->openStream(*this)) failure_ = NP_RES_NETWORK_ERR;
    if (ended_) return;
    if (failure_ < 0) return;  // the feed reports
  }
  if (failure_ >= 0) {
    end(failure_);
    return;
  }
  if (!responded_) return;
  const NpPluginFunctions &f = view_->package()->pluginFunctions();
  NpInstance *instance = view_->instance();
  HostCall call(view_->host());
  if (!started_) {
    stream_.headers = headers_.empty() ? nullptr : headers_.c_str();
    uint16_t type = NP_STREAM_NORMAL;
    const NpError error = f.newStream ? f.newStream(instance, mime_.c_str(), &stream_, 0, &type) : NP_ERR_NONE;
    if (ended_) return;
    if (error != NP_ERR_NONE) {
      PLUGIN_LOG("[WEB] plug-in refused the stream of %s: %d\n", validUtf8(url_.data(), url_.size()).c_str(), error);
      end(NP_RES_NETWORK_ERR);
      return;
    }
    started_ = true;
    type_ = type == NP_STREAM_ASFILE || type == NP_STREAM_ASFILEONLY ? type : NP_STREAM_NORMAL;
    if (failure_ >= 0) {
      end(failure_);
      return;
    }
  }
  if (type_ != NP_STREAM_ASFILEONLY && delivered_ < available_) {
    const bool more = deliver(kStepBytes);
    if (ended_) return;
    if (failure_ >= 0) {
      end(failure_);
      return;
    }
    if (!more) return;  // a retry is scheduled, or the file grows later
    if (delivered_ < available_) {
      schedule();  // the rest after the loop's turn
      return;
    }
  }
  if (!finished_) return;
  if (type_ != NP_STREAM_ASFILEONLY && delivered_ < available_) return;
  if ((type_ == NP_STREAM_ASFILE || type_ == NP_STREAM_ASFILEONLY) && f.streamAsFile) {
    f.streamAsFile(instance, &stream_, path_.c_str());
    if (ended_) return;
  }
  end(failure_ >= 0 ? failure_ : NP_RES_DONE);
}

// ---- The instance's side ------------------------------------------------------------------

NpError PluginView::requestUrl(const char *url, const char *target, bool notify, void *notifyData) {
  if (!url || !*url) return NP_ERR_INVALID_PARAM;
  const std::string text = validUtf8(url, std::strlen(url));
  const std::string absolute = host_ ? host_->resolveUrl(text) : text;
  if (target && *target) {
    const std::string frame = validUtf8(target, std::strlen(target));
    const bool opened = !absolute.empty() && host_ && host_->openInFrame(absolute, frame);
    PLUGIN_LOG("[WEB] plug-in opens %s in frame %s: %s\n", absolute.c_str(), frame.c_str(), opened ? "yes" : "refused");
    if (!opened) return NP_ERR_GENERIC;
    if (notify) {
      // The notification comes from the loop, as for a stream.
      struct Notice {
        PluginView *view;
        std::string url;
        void *data;
        unsigned source;
      };
      auto *notice = new Notice{this, absolute, notifyData, 0};
      notice->source = g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          [](gpointer data) -> gboolean {
            auto *n = static_cast<Notice *>(data);
            PluginView *view = n->view;
            auto &pending = view->pendingSources_;
            pending.erase(std::remove(pending.begin(), pending.end(), n->source), pending.end());
            const NppUrlNotify notifyEntry = view->package_->pluginFunctions().urlNotify;
            if (notifyEntry) {
              HostCall call(view->host_);
              notifyEntry(&view->instance_, n->url.c_str(), NP_RES_DONE, n->data);
            }
            return G_SOURCE_REMOVE;
          },
          notice, [](gpointer data) { delete static_cast<Notice *>(data); });
      pendingSources_.push_back(notice->source);
    }
    return NP_ERR_NONE;
  }
  // A URL that does not resolve still gets its stream, which ends with a network error.
  streams_.push_back(std::make_unique<PluginStream>(this, absolute.empty() ? text : absolute, notify, notifyData));
  if (absolute.empty()) streams_.back()->fail(NP_RES_NETWORK_ERR);
  return NP_ERR_NONE;
}

PluginStream *PluginView::streamOf(NpStream *stream) {
  for (auto &s : streams_)
    if (s->npStream() == stream && !s->ended()) return s.get();
  return nullptr;
}

int PluginView::openStreams() const {
  int n = 0;
  for (const auto &s : streams_) n += !s->ended();
  return n;
}

void PluginView::dropStream(PluginStream *stream) {
  auto it = std::find_if(streams_.begin(), streams_.end(), [stream](const auto &s) { return s.get() == stream; });
  if (it != streams_.end()) streams_.erase(it);
}

}  // namespace zqkplugin
