// Framing of the bridge connection: the typed byte writer and bounded reader, and sending
// and receiving whole messages on the socket.
#include "bridge_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace jsbridge {

namespace {

// How long a wait for the socket lasts at most before the idle callback runs again.
constexpr int kSliceMs = 20;
constexpr size_t kReadChunk = 65536;

}  // namespace

void Writer::f64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  u64(bits);
}

void Writer::str(JSStringRef s) {
  const size_t n = JSStringGetLength(s);
  const JSChar *chars = JSStringGetCharactersPtr(s);
  u32(static_cast<uint32_t>(n));
  // Sized once: a long text is written without the buffer growing by doubling past it.
  const size_t at = bytes.size();
  bytes.resize(at + 2 * n);
  uint8_t *out = bytes.data() + at;
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = static_cast<uint8_t>(chars[i]);
    out[2 * i + 1] = static_cast<uint8_t>(chars[i] >> 8);
  }
}

void Writer::str(const std::string &utf8) {
  JSStringRef s = JSStringCreateWithUTF8CString(utf8.c_str());
  str(s);
  JSStringRelease(s);
}

uint64_t Reader::take(int n) {
  if (!ok_ || end_ - p_ < n) {
    ok_ = false;
    return 0;
  }
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p_[i]) << (8 * i);
  p_ += n;
  return v;
}

double Reader::f64() {
  const uint64_t bits = u64();
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

JSStringRef Reader::str() {
  const uint32_t n = u32();
  if (!ok_ || static_cast<size_t>(end_ - p_) / 2 < n) {
    ok_ = false;
    return nullptr;
  }
  const uint8_t *units = p_;
  p_ += 2 * static_cast<size_t>(n);
  // A text of ASCII characters alone (most of what pages send) is made an 8-bit string: the
  // engine keeps it in half the memory of its UTF-16 form on the wire.
  bool ascii = true;
  for (uint32_t i = 0; i < n && ascii; ++i) ascii = units[2 * i + 1] == 0 && units[2 * i] != 0 && units[2 * i] < 0x80;
  if (ascii) {
    std::string text(n, '\0');
    for (uint32_t i = 0; i < n; ++i) text[i] = static_cast<char>(units[2 * i]);
    return JSStringCreateWithUTF8CString(text.c_str());
  }
  std::vector<JSChar> chars(n);
  for (uint32_t i = 0; i < n; ++i) chars[i] = static_cast<JSChar>(units[2 * i] | units[2 * i + 1] << 8);
  return JSStringCreateWithCharacters(chars.data(), n);
}

std::string Reader::utf8() {
  JSStringRef s = str();
  if (!s) return {};
  std::string out(JSStringGetMaximumUTF8CStringSize(s), '\0');
  out.resize(JSStringGetUTF8CString(s, out.data(), out.size()) - 1);
  JSStringRelease(s);
  return out;
}

void Peer::markClosed() { closed_ = true; }

void Peer::send(uint8_t type, uint32_t seq, uint64_t frame, const Writer &body) {
  if (closed_) return;
  // The header goes beside the body (one write of both), not into a copy of it.
  uint8_t head[17];
  const uint32_t length = static_cast<uint32_t>(1 + 4 + 8 + body.bytes.size());
  for (int i = 0; i < 4; ++i) head[i] = static_cast<uint8_t>(length >> (8 * i));
  head[4] = type;
  for (int i = 0; i < 4; ++i) head[5 + i] = static_cast<uint8_t>(seq >> (8 * i));
  for (int i = 0; i < 8; ++i) head[9 + i] = static_cast<uint8_t>(frame >> (8 * i));
  if (boxSide_) {
    if (!sendDirect(head, sizeof head, body)) {
      std::vector<uint8_t> bytes(head, head + sizeof head);
      bytes.insert(bytes.end(), body.bytes.begin(), body.bytes.end());
      queueOutput(std::move(bytes));
    }
    return;
  }
  const size_t total = sizeof head + body.bytes.size();
  size_t done = 0;
  while (done < total) {
    iovec parts[2];
    int count = 0;
    if (done < sizeof head) parts[count++] = {head + done, sizeof head - done};
    const size_t bodyDone = done > sizeof head ? done - sizeof head : 0;
    if (bodyDone < body.bytes.size())
      parts[count++] = {const_cast<uint8_t *>(body.bytes.data()) + bodyDone, body.bytes.size() - bodyDone};
    const ssize_t n = writev(fd_, parts, count);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 1000);
    } else {
      markClosed();
      return;
    }
  }
}

bool Peer::sendDirect(const uint8_t *head, size_t headSize, const Writer &body) {
  // Behind waiting output, or larger than the queue's bound (which cuts the reader off): the
  // queue's way.
  const size_t total = headSize + body.bytes.size();
  if (!outq_.empty() || total > kMaxQueuedBytes) return false;
  size_t done = 0;
  for (;;) {
    iovec parts[2];
    size_t count = 0;
    if (done < headSize) parts[count++] = {const_cast<uint8_t *>(head) + done, headSize - done};
    const size_t bodyDone = done > headSize ? done - headSize : 0;
    parts[count++] = {const_cast<uint8_t *>(body.bytes.data()) + bodyDone, body.bytes.size() - bodyDone};
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = count;
    const ssize_t n = sendmsg(fd_, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      if (done == total) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    markClosed();
    return true;
  }
  if (done < total) {
    if (done == 0) return false;
    // The rest waits in the queue, as the whole message would have.
    std::vector<uint8_t> rest;
    rest.reserve(total - done);
    if (done < headSize) rest.insert(rest.end(), head + done, head + headSize);
    const size_t bodyDone = done > headSize ? done - headSize : 0;
    rest.insert(rest.end(), body.bytes.begin() + static_cast<std::ptrdiff_t>(bodyDone), body.bytes.end());
    queueOutput(std::move(rest));
    return true;
  }
  // Releases held back while the queue was full go now that it is empty.
  if (!pendingReleases_.empty() && !flushingReleases_) flushReleases();
  return true;
}

void Peer::queueOutput(std::vector<uint8_t> bytes) {
  if (outqBytes_ + bytes.size() > kMaxQueuedBytes) {
    cutOff("more than its bound waits to be written to it");
    return;
  }
  const bool wasEmpty = outq_.empty();
  if (wasEmpty) {
    drainSince_ = std::chrono::steady_clock::now();
    drained_ = 0;
  }
  outqBytes_ += bytes.size();
  outq_.push_back(std::move(bytes));
  flushOutput();
  if (wasEmpty && !outq_.empty() && !closed_ && outputWaiting_) outputWaiting_(outputWaitingUser_);
}

bool Peer::flushOutput() {
  while (!closed_ && !outq_.empty()) {
    const std::vector<uint8_t> &front = outq_.front();
    const ssize_t n = ::send(fd_, front.data() + outOffset_, front.size() - outOffset_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      outOffset_ += static_cast<size_t>(n);
      outqBytes_ -= static_cast<size_t>(n);
      drained_ += static_cast<size_t>(n);
      if (outOffset_ == front.size()) {
        outq_.pop_front();
        outOffset_ = 0;
      }
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      markClosed();
    }
  }
  if (closed_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (outqBytes_ < kFullBytes || blocked_ > 0) {
    // The queue is not full (a page busy for a while leaves a little waiting), or the page is in
    // a script dialog and cannot read: no stall counts.
    drainSince_ = now;
    drained_ = 0;
  } else if (now - drainSince_ >= std::chrono::milliseconds(kStallMs)) {
    if (drained_ < kMinDrainBytes) {
      cutOff("it has not read what it was sent for 2 s");
      return false;
    }
    drainSince_ = now;
    drained_ = 0;
  }
  // Releases held back while the queue was full go once it has room.
  if (outq_.empty() && !pendingReleases_.empty() && !flushingReleases_) flushReleases();
  return !closed_;
}

void Peer::cutOff(const char *why) {
  if (closed_) return;
  stalled_ = true;
  noteCutOff(why);
  outq_.clear();
  outqBytes_ = 0;
  outOffset_ = 0;
  shutdown(fd_, SHUT_RDWR);  // the web process sees the end at once
  markClosed();
}

bool Peer::hasBufferedMessage() const {
  if (inbuf_.size() < 4) return false;
  Reader len(inbuf_.data(), 4);
  return inbuf_.size() >= 4 + static_cast<size_t>(len.u32());
}

ssize_t Peer::readWaiting(int &error) {
  const size_t had = inbuf_.size();
  inbuf_.resize(had + kReadChunk);
  const ssize_t n = recv(fd_, inbuf_.data() + had, kReadChunk, MSG_DONTWAIT);
  error = errno;
  inbuf_.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
  if (n > 0) lastReadShort_ = static_cast<size_t>(n) < kReadChunk;
  return n;
}

bool Peer::spinBeforeWait() {
  // Only for the answer to a request of this side (the box: while nothing of its own waits to
  // be written), and only where the other side can run beside it: on a single processor it
  // could not answer while this side looks.
  static const bool severalProcessors = sysconf(_SC_NPROCESSORS_ONLN) > 1;
  if (waiting_.empty() || (boxSide_ && !outq_.empty()) || !severalProcessors) return false;
  if (spinPause_ > 0) {
    --spinPause_;
    return false;
  }
  return true;
}

void Peer::spinDone(bool answered) {
  // Answers that take longer (a box call that does real work) turn the looking off for a
  // while, longer each time it misses again in a row.
  if (answered) {
    spinMisses_ = 0;
    return;
  }
  spinMisses_ = std::min(spinMisses_ + 1, kMaxSpinMisses);
  spinPause_ = 1 << spinMisses_;
}

bool Peer::readMessage(Message &msg, int timeoutMs) {
  bool spun = false;  // looked for the answer before the first wait of this read
  // Only a wait that is not 0 and has an end counts its time.
  const auto start = timeoutMs > 0 ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  for (;;) {
    if (skipLeft_ > 0) {
      const size_t skipped = std::min(skipLeft_, inbuf_.size());
      inbuf_.erase(inbuf_.begin(), inbuf_.begin() + static_cast<std::ptrdiff_t>(skipped));
      skipLeft_ -= skipped;
    }
    if (skipLeft_ == 0 && inbuf_.size() >= 4) {
      Reader len(inbuf_.data(), 4);
      const uint32_t n = len.u32();
      if (n < 13 || n > (64u << 20)) {  // a broken peer: stop talking to it
        markClosed();
        return false;
      }
      if (n - 13 > messageBoundFloor() && n - 13 > messageBound() && inbuf_.size() >= 17) {
        // Over the bound: handled by its header alone, the body read past as it comes.
        Reader in(inbuf_.data() + 4, 13);
        msg.type = in.u8();
        msg.seq = in.u32();
        msg.frame = in.u64();
        msg.body.clear();
        msg.dropped = n - 13;
        skipLeft_ = 4 + static_cast<size_t>(n);
        const size_t skipped = std::min(skipLeft_, inbuf_.size());
        inbuf_.erase(inbuf_.begin(), inbuf_.begin() + static_cast<std::ptrdiff_t>(skipped));
        skipLeft_ -= skipped;
        hung_ = false;
        return true;
      }
      // The whole message fits without the buffer doubling past it.
      if (inbuf_.capacity() < 4 + static_cast<size_t>(n) + kReadChunk) inbuf_.reserve(4 + static_cast<size_t>(n) + kReadChunk);
      if (inbuf_.size() >= 4 + static_cast<size_t>(n)) {
        msg.dropped = 0;
        Reader in(inbuf_.data() + 4, n);
        msg.type = in.u8();
        msg.seq = in.u32();
        msg.frame = in.u64();
        msg.body.assign(inbuf_.begin() + 17, inbuf_.begin() + 4 + n);
        inbuf_.erase(inbuf_.begin(), inbuf_.begin() + 4 + n);
        // A large message leaves no large buffer behind.
        if (inbuf_.capacity() > (4u << 20) && inbuf_.size() < inbuf_.capacity() / 4) inbuf_.shrink_to_fit();
        hung_ = false;  // the other end speaks again
        return true;
      }
    }
    if (closed_) return false;
    int wait = timeoutMs;
    if (timeoutMs > 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start).count();
      wait = static_cast<int>(timeoutMs - spent);
      if (wait < 0) wait = 0;
    }
    const bool writing = boxSide_ && !outq_.empty();
    // A side waiting for the other's answer looks for it a short while before it sleeps: the
    // usual answer comes within that while, and a thread that sleeps waits for the scheduler
    // to wake it again, which on a busy machine costs more than the answer itself.
    if (!spun && wait != 0 && !notSocket_ && spinBeforeWait()) {
      spun = true;
      bool got = false;
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinUs);
      do {
        int error = 0;
        const ssize_t n = readWaiting(error);
        if (n > 0) {
          got = true;
          break;
        }
        if (n == 0 || (error != EAGAIN && error != EWOULDBLOCK && error != EINTR)) break;  // poll tells
      } while (std::chrono::steady_clock::now() < until);
      spinDone(got);
      if (got) continue;
    }
    if (wait == 0 && !writing && !notSocket_) {
      // Nothing to wait for: what the socket holds is read at once, without asking poll first.
      int error = 0;
      const ssize_t n = readWaiting(error);
      if (n > 0) continue;
      if (n == 0) {
        markClosed();
        return false;
      }
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        // A wait of 0 is no wait: the idle callback runs only for a wait that has run out.
        if (idle_ && timeoutMs != 0) idle_(idleUser_);
        return false;
      }
      if (error != ENOTSOCK) {
        markClosed();
        return false;
      }
      notSocket_ = true;  // not a socket: poll, then read
    }
    if ((idle_ || writing) && (wait < 0 || wait > kSliceMs)) wait = kSliceMs;
    pollfd p{fd_, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    const int ready = poll(&p, 1, wait);
    if (ready < 0 && errno != EINTR) {
      markClosed();
      return false;
    }
    if (writing && !flushOutput()) return false;
    if (ready > 0 && (p.revents & ~POLLOUT)) {
      // Read straight into the buffer's tail: requests nest on this stack, so no large
      // scratch array lives here.
      const size_t had = inbuf_.size();
      inbuf_.resize(had + kReadChunk);
      const ssize_t n = read(fd_, inbuf_.data() + had, kReadChunk);
      inbuf_.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
      if (n > 0) {
        lastReadShort_ = static_cast<size_t>(n) < kReadChunk;
        continue;
      }
      if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        markClosed();
        return false;
      }
      continue;
    }
    if (idle_) idle_(idleUser_);
    if (boxSide_ && blocked_ > 0) return false;  // the other end went into a dialog meanwhile
    if (timeoutMs >= 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start).count();
      if (spent >= timeoutMs) return false;
    }
  }
}

}  // namespace jsbridge
