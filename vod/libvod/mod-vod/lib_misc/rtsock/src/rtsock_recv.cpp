// The receivers "RTPC" runs on a readable item, with the item lock held: each reads from the
// item's socket, cuts what came into what its consumer takes and hands it on (blocks with
// rtsock_mgr_deliver, text with rtsock_mgr_post_data). A positive result lets the read loop
// call again at once; 0 or less ends it.
//
// Outside input is bounded: RTSP text waits in the item's buffer, which grows from 2,048 bytes
// to at most 64 KiB for one message (a longer one is dropped and the stream resynchronised),
// an HTTP header may take 16 KiB, a UDP datagram is one whole message or none, and data
// lands in pool blocks only.
#include <cctype>
#include <cerrno>
#include <cstring>

#include "data_buffer.h"
#include "mc_socket.h"
#include "rtsock_internal.h"
#include "sdk_ini.h"
#include "vod_shared_helpers.h"
#include "sdk_print.h"
#include "sdk_socket.h"

#include "rtsock_log.h"

namespace rtsock {

namespace {

constexpr uint8_t kTsSync = 0x47;
constexpr uint32_t kResyncFrameMax = 1320;

bool startsWithNoCase(const char *text, int n, const char *word) {
  return n > 0 && vodutil::startsWithNoCase(std::string_view(text, static_cast<size_t>(n)), word);
}

// True for a position where an RTSP message can begin.
bool messageStart(const char *text, int n) {
  return startsWithNoCase(text, n, "RTSP") || startsWithNoCase(text, n, "ANNOUNCE") ||
         startsWithNoCase(text, n, "SET_PARAMETER") || startsWithNoCase(text, n, "REDIRECT");
}

uint16_t be16(const char *p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) << 8 | static_cast<uint8_t>(p[1]));
}

// Text whose first line can be an RTSP message: a status line, or a request line (an
// upper-case method, a space, ...) ending in the protocol version; a request line still
// arriving counts as one.
bool plausibleText(const char *text, int n) {
  if (startsWithNoCase(text, n, "RTSP/")) return true;
  int i = 0;
  while (i < n && ((text[i] >= 'A' && text[i] <= 'Z') || text[i] == '_')) ++i;
  if (i == 0) return false;
  if (i == n) return true;
  if (text[i] != ' ') return false;
  for (; i + 1 < n; ++i) {
    if (text[i] != '\r' || text[i + 1] != '\n') continue;
    return i >= 9 && strncasecmp(text + i - 9, " RTSP/1.0", 9) == 0;
  }
  return true;
}

// A position where a message or frame clearly starts: a status line, one of the requests a
// server sends, or a frame of channel 0 or 1 of a plausible length.
bool clearStart(const char *p, int n) {
  if (n >= 4 && p[0] == '$' && static_cast<uint8_t>(p[1]) <= 1 && be16(p + 2) + 4u <= kResyncFrameMax) return true;
  return startsWithNoCase(p, n, "RTSP/1.0 ") || startsWithNoCase(p, n, "ANNOUNCE ") ||
         startsWithNoCase(p, n, "SET_PARAMETER ") || startsWithNoCase(p, n, "REDIRECT ");
}

bool wouldBlock() {
  const int error = McSocket_getLastError();
  return error == EAGAIN || error == EWOULDBLOCK;
}

void backToFrameStart(RtsockItem *item) { item->parse &= ~(kParseText | kParseFrame); }

// Drops the first `n` bytes of the buffer, keeping it zero-terminated.
void consume(RtsockItem *item, int n) {
  if (n >= item->filled) {
    item->filled = 0;
  } else {
    std::memmove(item->rxbuf, item->rxbuf + n, static_cast<size_t>(item->filled - n));
    item->filled -= n;
  }
  item->rxbuf[item->filled] = '\0';
}

// The source of a datagram matches the item's recorded peer (or none is recorded).
bool fromPeer(const RtsockItem *item, const SdkSocketAddress &from, uint16_t port) {
  if (!item->has_peer) return true;
  if (port != item->peer_port) return false;
  if (item->peer.version == 6) return std::memcmp(from.address, item->peer.address, 16) == 0;
  return SdkSocketAddress_getIPv4(&from) == SdkSocketAddress_getIPv4(&item->peer);
}

int asDecimal(const char *text) {
  if (!text) return 0;
  long v = 0;
  for (const char *p = text; std::isdigit(static_cast<unsigned char>(*p)) && v < 100000000; ++p) v = v * 10 + (*p - '0');
  return static_cast<int>(v);
}

void readLossTest(LossTest &loss) {
  if (loss.read) return;
  loss.read = true;
  loss.lostRate = asDecimal(sdk_ini_getString("lost-packet-rate"));
  loss.bitrate = asDecimal(sdk_ini_getString("bitrate"));
}

// The sequence check the two loss tests share.
void noteSequence(LossTest &loss, const uint8_t *datagram, int n) {
  if (n < 4) return;
  const uint32_t seq = static_cast<uint32_t>(datagram[2] << 8 | datagram[3]);
  if (loss.haveSeq && seq != loss.lastSeq + 1)
    RTSOCK_LOG("[VOD][RTSOCK2][rtsock_mgr_udp_recvfrom]: receive lost packet,last_seq = %hu, cur_seq = %hu\n",
               static_cast<unsigned short>(loss.lastSeq), static_cast<unsigned short>(seq));
  loss.lastSeq = seq;
  loss.haveSeq = true;
  ++loss.counter;
}

bool stunEnabled() {
  const char *value = sdk_ini_getString("vod-use-ut-stun");
  return value && strcasecmp(value, "yes") == 0;
}

// The receive of a text item: into rxbuf behind the filled bytes, up to the item's limit.
int receiveText(RtsockItem *item) {
  const int room = item->rx_limit - item->filled;
  if (room <= 0) return 0;
  const int n = network_socket_recv(item->sockId, item->rxbuf + item->filled, room, 0);
  if (n > 0) {
    item->filled += n;
    item->rxbuf[item->filled] = '\0';
  }
  return n;
}

// Counts `n` bytes thrown away; true (the item failed and its owner told once) when the
// connection has given more than kJunkMax of them since it last gave something usable.
bool junk(RtsockMgr *mgr, RtsockItem *item, int n) {
  if (n > 0) item->junk_bytes += static_cast<uint32_t>(n);
  if (item->junk_bytes <= kJunkMax || item->failed) return item->failed != 0;
  RTSOCK_LOG("[RTSOCK] item %d gave %u bytes that start no message or frame: given up\n", item->id,
             static_cast<unsigned>(item->junk_bytes));
  item->failed = 1;
  rtsock_mgr_post_event(mgr, item, SOCKET_EVENT_TYPE_ERROR);
  return true;
}

// Frame start of the interleaved connection.
int frameStart(RtsockMgr *mgr, RtsockItem *item) {
  if (item->filled < 4) {
    const int n = network_socket_recv(item->sockId, item->rxbuf + item->filled, 4 - item->filled, 0);
    if (n < 0) {
      if (every(mgr->log_recv_error, 2000)) RTSOCK_LOG("[PTL] recv 0,data_len = %d.\n", n);
      return -1;
    }
    item->filled += n;
    item->rxbuf[item->filled] = '\0';
    if (item->filled < 4) return -1;
  }
  if (item->rxbuf[0] == '$' && static_cast<uint8_t>(item->rxbuf[1]) <= 1) {
    item->junk_bytes = 0;
    item->parse |= kParseFrame;
    item->frame_left = static_cast<uint32_t>(be16(item->rxbuf + 2)) + 4;
  } else {
    // RTSP text, or bytes that are neither: text until a message ends or the resync finds one.
    item->parse |= kParseText;
    std::memset(item->rxbuf + item->filled, 0, static_cast<size_t>(item->rx_limit + kBufferSlack - item->filled));
  }
  return 1;
}

int rtspText(RtsockMgr *mgr, RtsockItem *item) {
  if (item->filled >= item->rx_limit) {
    // Full without a whole message. A message that began at the front gets a larger buffer,
    // up to 64 KiB; past that it is dropped and the scan starts behind its first byte.
    const bool begun = messageStart(item->rxbuf, item->filled);
    if (begun && item->rx_limit < kTextMessageMax) {
      item->rx_limit = item->rx_limit * 2 > kTextMessageMax ? kTextMessageMax : item->rx_limit * 2;
      return 1;
    }
    if (begun) ++mgr->messagesDropped;
    rtsock_mgr_interleave_resync(mgr, item, begun ? 1 : 0);
    return item->failed ? -1 : 0;
  }
  // A socket with nothing more to give now is no failure: what the buffer holds is parsed.
  const int n = receiveText(item);
  if (n < 0 && !wouldBlock()) {
    rtsock_mgr_post_unusable(mgr);
    return -1;
  }
  if (every(mgr->log_rtsp, 1000)) RTSOCK_LOG("[RTSOCK] rtsock_mgr_interleave_recv rtsp packet\n");
  if (!plausibleText(item->rxbuf, item->filled)) {
    // Bytes that cannot begin a message (the rest of a dropped one, garbage) go up to the next
    // reply, server request or frame, so that what follows is taken as it was sent.
    for (int i = 1; i + 5 <= item->filled; ++i) {
      if (!clearStart(item->rxbuf + i, item->filled - i)) continue;
      ++mgr->messagesDropped;
      consume(item, i);
      backToFrameStart(item);
      return junk(mgr, item, i) ? -1 : 1;
    }
  }
  for (;;) {
    const int header = headerEnd(item->rxbuf, item->filled);
    // The rest of the message is awaited; a full buffer is dealt with at once.
    if (header < 0) return item->filled >= item->rx_limit ? 1 : -1;
    const int body = bodyLength(item->rxbuf, header);
    if (body < 0 || header + body > kTextMessageMax) {
      // A length no buffer may hold: the message is dropped and the stream resynchronised.
      ++mgr->messagesDropped;
      rtsock_mgr_interleave_resync(mgr, item, 1);
      return item->failed ? -1 : 0;
    }
    const int length = header + body;
    if (length > item->filled) {
      if (length > item->rx_limit) item->rx_limit = length;  // room for the announced body
      return -1;
    }
    rtsock_mgr_post_data(mgr, item, item->rxbuf, length);
    item->junk_bytes = 0;
    int skip = length;
    if (skip < item->filled && item->rxbuf[skip] == '\0') {
      RTSOCK_ASSERT_FAILED();
      ++skip;
    }
    consume(item, skip);
    if (item->filled == 0 || headerEnd(item->rxbuf, item->filled) < 0) {
      if (item->filled <= kTextBuffer) item->rx_limit = kTextBuffer;
      backToFrameStart(item);
      return -1;
    }
    RTSOCK_LOG("[PTL]parse rtsp again\n");
  }
}

int binaryFrame(RtsockMgr *mgr, RtsockItem *item) {
  if (every(mgr->log_ts, 1000)) RTSOCK_LOG("[PTL] recv ts data:\n");
  if (!item->block) {
    item->block = item->pool ? data_buffer_alloc(item->pool, item->frame_left + 1) : nullptr;
    if (!item->block) {
      if (every(mgr->log_no_block, 1000)) RTSOCK_LOG("[PTL] rtsock no new buffer calloc.skip.\n");
      return -1;
    }
    item->block->length = 0;
    std::memset(item->block->data, 0, item->frame_left + 1);
  }
  DataBlock *block = item->block;
  if (item->filled > 0 && static_cast<uint32_t>(item->filled) >= item->frame_left) {
    std::memcpy(block->data + block->length, item->rxbuf, item->frame_left);
    block->length += item->frame_left;
    consume(item, static_cast<int>(item->frame_left));
    item->frame_left = 0;
    backToFrameStart(item);
    item->block = nullptr;
    return rtsock_mgr_deliver(mgr, item, block) == 0 ? 1 : -1;
  }
  if (item->filled > 0) {
    std::memcpy(block->data + block->length, item->rxbuf, static_cast<size_t>(item->filled));
    block->length += static_cast<uint32_t>(item->filled);
    item->frame_left -= static_cast<uint32_t>(item->filled);
    std::memset(item->rxbuf, 0, static_cast<size_t>(item->filled) + 1);
    item->filled = 0;
    return 1;
  }
  const int n = network_socket_recv(item->sockId, block->data + block->length, static_cast<int>(item->frame_left) + 1, 0);
  if (n <= 0) return -1;
  int result = -1;
  if (static_cast<uint32_t>(n) <= item->frame_left) {
    block->length += static_cast<uint32_t>(n);
    item->frame_left -= static_cast<uint32_t>(n);
  } else {
    // The byte behind the frame: the start of the next frame or message.
    item->rxbuf[0] = static_cast<char>(block->data[block->length + item->frame_left]);
    block->data[block->length + item->frame_left] = 0;
    item->filled = 1;
    item->rxbuf[1] = '\0';
    block->length += item->frame_left;
    item->frame_left = 0;
    result = 1;
  }
  if (item->frame_left == 0) {
    backToFrameStart(item);
    item->block = nullptr;
    if (rtsock_mgr_deliver(mgr, item, block) != 0) return -1;
  }
  return result;
}

// The offset of the first packet start (this byte and those 188 and 376 on are sync bytes,
// all within n), or n when there is none.
int firstPacket(const uint8_t *p, int n) {
  for (int i = 0; i + 2 * static_cast<int>(kTsPacket) < n; ++i)
    if (p[i] == kTsSync && p[i + kTsPacket] == kTsSync && p[i + 2 * kTsPacket] == kTsSync) return i;
  return n;
}

}  // namespace

int headerEnd(const char *text, int n) {
  for (int i = 0; i + 3 < n; ++i)
    if (text[i] == '\r' && text[i + 1] == '\n' && text[i + 2] == '\r' && text[i + 3] == '\n') return i + 4;
  return -1;
}

int bodyLength(const char *text, int headerLength) {
  static const char kName[] = "content-length";
  constexpr int kNameLength = sizeof kName - 1;
  // Only this message's header counts, from its fifth byte: a later message's header or a
  // body never gives this one its length.
  for (int i = 4; i + kNameLength <= headerLength; ++i) {
    if (strncasecmp(text + i, kName, kNameLength) != 0) continue;
    int p = i + kNameLength;
    while (p < headerLength && (text[p] == ':' || text[p] == ' ' || text[p] == '\t')) ++p;
    long v = 0;
    bool digits = false;
    while (p < headerLength && std::isdigit(static_cast<unsigned char>(text[p]))) {
      v = v * 10 + (text[p] - '0');
      digits = true;
      if (v > kTextMessageMax) return -1;
      ++p;
    }
    return digits ? static_cast<int>(v) : 0;
  }
  return 0;
}

int rtsock_mgr_stream_recv(RtsockMgr *mgr, RtsockItem *item) {
  DataBlock *block = item->pool ? data_buffer_alloc(item->pool, static_cast<uint32_t>(item->recv_size)) : nullptr;
  if (!block) return -1;
  const int n = network_socket_recv(item->sockId, block->data, item->recv_size, 0);
  if (n <= 0) {
    data_buffer_free(item->pool, block);
    return -1;
  }
  block->length = static_cast<uint32_t>(n);
  return rtsock_mgr_deliver(mgr, item, block) == 0 ? 1 : -1;
}

int rtsock_mgr_udp_recvfrom(RtsockMgr *mgr, RtsockItem *item) {
  LossTest &loss = mgr->loss;
  readLossTest(loss);
  if (item->recv_size < kDatagramMin) item->recv_size = kDatagramMin;
  DataBlock *block = item->pool ? data_buffer_alloc(item->pool, static_cast<uint32_t>(item->recv_size)) : nullptr;
  if (!block) {
    RTSOCK_ASSERT_FAILED();
    return -1;
  }
  // The block keeps one byte behind the datagram free for the STUN text's terminator.
  const int room = item->recv_size - 1;
  const int waiting = network_socket_next_datagram_size(item->sockId);
  if (waiting > room) ++mgr->datagramsCut;
  SdkSocketAddress from{};
  from.version = item->family;
  uint16_t port = 0;
  const int n = network_socket_recvfrom(item->sockId, block->data, room, 0, &from, &port);
  block->length = n > 0 ? static_cast<uint32_t>(n) : 0;
  if (n > 0 && every(mgr->log_recvfrom, 1000)) {
    const uint32_t a = SdkSocketAddress_getIPv4(&from);
    RTSOCK_LOG("[RTSOCK] recvfrom ip:%d.%d.%d.%d,port:%d,ret:%d\n", static_cast<int>(a >> 24 & 0xFF),
               static_cast<int>(a >> 16 & 0xFF), static_cast<int>(a >> 8 & 0xFF), static_cast<int>(a & 0xFF), port, n);
  }
  if (n <= 0) {
    data_buffer_free(item->pool, block);
    return -1;
  }
  if (stunEnabled() && startsWithNoCase(reinterpret_cast<char *>(block->data), n, "RTSP/1.0")) {
    RTSOCK_LOG("[VOD][RTSOCK2][rtsock_mgr_udp_recvfrom]: receive UT STUN DATA\n");
    block->data[n] = 0;
    const char *text = reinterpret_cast<const char *>(block->data);
    if (std::strstr(text, "200 OK")) {
      RTSOCK_LOG("[VOD][RTSOCK2][rtsock_mgr_udp_recvfrom]: stun sucess\n");
      rtsock_mgr_post_data(mgr, item, text, n);
    }
    RTSOCK_LOG("[VOD][RTSOCK2][rtsock_mgr_udp_recvfrom] UT STUN data:%s\n", text);
    data_buffer_free(item->pool, block);
    return n;
  }
  if (loss.lostRate != 0) {
    noteSequence(loss, block->data, n);
    if (loss.counter % static_cast<uint32_t>(loss.lostRate) == 0) {
      RTSOCK_LOG("[VOD][RTSOCK2][rtsock_mgr_udp_recvfrom]: force to lost packet, seq = %hu\n",
                 static_cast<unsigned short>(loss.lastSeq));
      loss.counter = 0;
      ++mgr->datagramsDropped;
      data_buffer_free(item->pool, block);
      return n;
    }
  }
  if (loss.bitrate != 0) {
    if (loss.lostRate == 0) noteSequence(loss, block->data, n);
    if (loss.counter % 100 == 0) {
      loss.counter = 0;
      loss.budget = loss.bitrate;
    }
    if (loss.budget > 0) {
      RTSOCK_LOG("[VOD][RTSOCK2][rtsock_mgr_udp_recvfrom]: force to lost packet, seq = %hu, bitrate_num = %d\n",
                 static_cast<unsigned short>(loss.lastSeq), loss.budget);
      --loss.budget;
      ++mgr->datagramsDropped;
      data_buffer_free(item->pool, block);
      return n;
    }
  }
  return rtsock_mgr_deliver(mgr, item, block) == 0 ? n : -1;
}

int rtsock_mgr_udp_rtsp_recv(RtsockMgr *mgr, RtsockItem *item) {
  // Each datagram is one message: nothing of an earlier one waits in the buffer.
  SdkSocketAddress from{};
  from.version = item->family;
  uint16_t port = 0;
  const int n = network_socket_recvfrom(item->sockId, item->rxbuf, kTextBuffer, 0, &from, &port);
  item->filled = 0;
  if (n < 0) return -1;
  if (n == 0) return 0;
  item->rxbuf[n] = '\0';
  if (!fromPeer(item, from, port)) {
    ++mgr->datagramsDropped;
    if (every(item->last_foreign_log, 1000)) {
      const uint32_t a = SdkSocketAddress_getIPv4(&from);
      RTSOCK_LOG("[RTSOCK] datagram from 0x%x:%d is not from the session's server: dropped\n", a, port);
    }
    return 1;
  }
  const int header = headerEnd(item->rxbuf, n);
  const int body = header < 0 ? -1 : bodyLength(item->rxbuf, header);
  if (header < 0 || body < 0 || header + body > n) {
    ++mgr->messagesDropped;
    RTSOCK_LOG("[RTSOCK] a datagram of %d bytes holds no whole RTSP message: dropped\n", n);
    return 1;
  }
  rtsock_mgr_post_data(mgr, item, item->rxbuf, header + body);
  return 1;
}

int rtsock_mgr_interleave_recv(RtsockMgr *mgr, RtsockItem *item) {
  if (!(item->parse & (kParseText | kParseFrame))) return frameStart(mgr, item);
  if (item->parse & kParseText) return rtspText(mgr, item);
  return binaryFrame(mgr, item);
}

int rtsock_mgr_interleave_resync(RtsockMgr *mgr, RtsockItem *item, int from) {
  // From 1: an over-long message is dropped; it began as a message, so its bytes are not junk.
  if (from > 0) item->junk_bytes = 0;
  for (int i = from; i + 5 <= item->filled; ++i) {
    const char *p = item->rxbuf + i;
    const bool frame = p[0] == '$' && static_cast<uint8_t>(p[1]) <= 1 && be16(p + 2) + 4u <= kResyncFrameMax;
    if (!frame && !messageStart(p, item->filled - i)) continue;
    consume(item, i);
    item->rx_limit = item->filled > kTextBuffer ? item->filled : kTextBuffer;
    backToFrameStart(item);
    junk(mgr, item, from > 0 ? 0 : i);
    return 0;
  }
  const int dropped = item->filled;
  std::memset(item->rxbuf, 0, static_cast<size_t>(item->filled) + 1);
  item->filled = 0;
  item->rx_limit = kTextBuffer;
  backToFrameStart(item);
  if (!junk(mgr, item, from > 0 ? 0 : dropped)) rtsock_mgr_post_unusable(mgr);
  return 0;
}

int rtsock_mgr_http_recv(RtsockMgr *mgr, RtsockItem *item) {
  if (!(item->parse & kParseHttpHeader)) {
    if (item->rx_limit < kHttpHeaderMax) item->rx_limit = kHttpHeaderMax;
    const int n = receiveText(item);
    if (n < 0) return -1;
    const int header = headerEnd(item->rxbuf, item->filled);
    if (header < 0) {
      if (item->filled >= kHttpHeaderMax) {
        // A header that never ends: the item can carry no stream.
        ++mgr->messagesDropped;
        item->failed = 1;
        rtsock_mgr_post_event(mgr, item, SOCKET_EVENT_TYPE_ERROR);
        return -1;
      }
      return n > 0 ? 1 : -1;
    }
    rtsock_mgr_post_data(mgr, item, item->rxbuf, header);
    item->frame_left = kHttpBlock;
    item->block = nullptr;
    item->parse |= kParseHttpHeader;
    consume(item, header);
    // Body bytes that came with the header are taken at once: the socket may stay quiet.
    if (item->filled > 0) return 1;
    return n > 0 ? 1 : -1;
  }
  if (!item->fc_queue) return 0;
  if (!item->block) {
    if (data_buffer_used_percent(item->pool) > 30) mgr->sleep_ms = 50;
    item->block = item->pool ? data_buffer_alloc(item->pool, kHttpBlock) : nullptr;
    if (!item->block) {
      if (every(mgr->log_http_block, 1000)) RTSOCK_LOG("[RTSOCK] cannot get new buffer.\n");
      mgr->sleep_ms = 100;
      return -1;
    }
    item->block->length = 0;
  }
  DataBlock *block = item->block;
  int result;
  if (item->filled > 0) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(item->rxbuf);
    if (bytes[0] != kTsSync) RTSOCK_ASSERT_FAILED();
    const int skip = (item->flags & kFlagTsPacketising) ? firstPacket(bytes, item->filled) : 0;
    int rest = item->filled - skip;
    if (rest > static_cast<int>(kHttpBlock)) rest = static_cast<int>(kHttpBlock);
    std::memcpy(block->data, bytes + skip, static_cast<size_t>(rest));
    block->length = static_cast<uint32_t>(rest);
    item->filled = 0;
    item->rxbuf[0] = '\0';
    item->rx_limit = kTextBuffer;
    result = 0;
  } else {
    const int n = network_socket_recv(item->sockId, block->data + block->length,
                                      static_cast<int>(kHttpBlock - block->length), 0);
    if (n <= 0) {
      mgr->sleep_ms = 50;
      return -1;
    }
    block->length += static_cast<uint32_t>(n);
    result = 1;
  }
  if (item->flags & kFlagTsPacketising) {
    if (block->length >= kTsMinHandOver) {
      const uint32_t tail = block->length % kTsPacket;
      DataBlock *next = data_buffer_alloc(item->pool, kHttpBlock);
      if (!next) return 1;
      std::memcpy(next->data, block->data + block->length - tail, tail);
      next->length = tail;
      block->length -= tail;
      if (block->length != kTsMinHandOver) RTSOCK_LOG("[RTSOCK] send http data len %d.\n", static_cast<int>(block->length));
      item->block = next;
      // A tail of a packet waits for the rest, or for the flush when nothing more comes.
      item->last_data = tail ? (nowMs() ? nowMs() : 1) : 0;
      if (rtsock_mgr_deliver(mgr, item, block) != 0) return -1;
    } else {
      item->last_data = nowMs();
      if (!item->last_data) item->last_data = 1;
    }
  } else {
    item->block = nullptr;
    if (rtsock_mgr_deliver(mgr, item, block) != 0) return -1;
  }
  return result;
}

}  // namespace rtsock
