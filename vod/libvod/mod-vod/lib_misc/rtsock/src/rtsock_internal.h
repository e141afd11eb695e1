// The manager's records and the calls its three files share: the manager (rtsock_mgr.cpp:
// items, copies, the "RTPC" thread, its poll and the hand-over), the interface
// (rtsock_api.cpp) and the receivers (rtsock_recv.cpp), which run on "RTPC" with the item lock
// held.
#ifndef RTSOCK_INTERNAL_H
#define RTSOCK_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "data_buffer.h"
#include "mc_thread.h"
#include "rtsock.h"
#include "sdk_socket.h"

namespace rtsock {

constexpr int kTextBuffer = 2048;         // what one RTSP receive fills at most
constexpr int kTextMessageMax = 65536;    // the buffer grows to this for one long message
constexpr uint32_t kJunkMax = 65536;      // bytes that start nothing, before the connection is given up
constexpr int kHttpHeaderMax = 16384;     // an HTTP header longer than this ends the item
constexpr int kBufferSlack = 10;          // the text stays zero-terminated behind any fill
constexpr int kDefaultRecvSize = 1400;
constexpr int kDatagramMin = 1500;
constexpr uint32_t kHttpBlock = 26320;    // 140 transport-stream packets
constexpr uint32_t kTsPacket = 188;
constexpr uint32_t kTsMinHandOver = 1316; // 7 packets
constexpr uint64_t kConnectTimeoutMs = 10000;
constexpr uint64_t kTsFlushMs = 300;

constexpr uint32_t kParseText = 1u << 0;
constexpr uint32_t kParseFrame = 1u << 1;
constexpr uint32_t kParseHttpHeader = 1u << 3;
constexpr uint32_t kFlagInUse = 1u << 0;
constexpr uint32_t kFlagTsPacketising = 1u << 1;

// One socket slot. The record is cleared whole when its slot is freed.
struct RtsockItem {
  int32_t sockId;
  uint64_t connect_start;
  int32_t id;
  uint16_t owner;
  uint8_t failed;
  uint8_t kind;
  uint32_t connect_pending;
  uint32_t bind_pending;
  uint8_t connected;
  uint8_t transport;  // 0 TCP, 1 UDP
  uint8_t family;     // 4 or 6
  SdkSocketAddress group;
  DataBlock *block;
  uint64_t last_data;
  char rxbuf[kTextMessageMax + kBufferSlack];
  int32_t filled;
  int32_t recv_size;
  uint32_t parse;
  uint32_t frame_left;  // 32 bits: a 65,535-byte frame and its header do not fit 16
  uint32_t flags;
  void *app_handle;
  DataBuffer *pool;
  DataBufferQueue *fc_queue;
  int32_t fc_threshold;
  // Beyond the classic record: the current fill limit of rxbuf, and the expected source of a
  // signalling item.
  int32_t rx_limit;
  uint8_t has_peer;
  SdkSocketAddress peer;
  uint16_t peer_port;
  uint64_t last_foreign_log;
  // Bytes thrown away since the last message, message start or frame start: past
  // kJunkMax the connection is given up.
  uint32_t junk_bytes;
};

// Process-wide state of the datagram receiver's loss tests, per manager.
struct LossTest {
  bool read;
  int lostRate;
  int bitrate;
  uint32_t lastSeq;
  bool haveSeq;
  uint32_t counter;
  int budget;
};

struct RtsockMgr {
  void *owner;
  McMutex copy_lock;
  std::vector<void *> copies;  // data copies of messages in flight; grows as needed
  RtsockItem items[RTSOCK_MAX_ITEMS];
  McMutex item_lock;
  uint32_t started;
  McThread thread;
  std::atomic<uint8_t> running;
  std::atomic<int32_t> sleep_ms;
  uint32_t id_counter;
  LossTest loss;
  // Rate limits of repeating log lines (ms of the last line).
  uint64_t log_read, log_repeat, log_recvfrom, log_recv_error, log_rtsp, log_ts, log_no_block, log_http_block;
  // When the page last heard that the signalling stream held nothing usable (once a second at most).
  uint64_t unusable_posted;
  std::atomic<uint32_t> cycles, blocksDelivered, datagramsCut, datagramsDropped, messagesDropped;
};

RtsockMgr *manager();

class ItemLock {
 public:
  explicit ItemLock(RtsockMgr *mgr) : mgr_(mgr) { McMutex_lock(&mgr_->item_lock); }
  ~ItemLock() { McMutex_unlock(&mgr_->item_lock); }
  ItemLock(const ItemLock &) = delete;
  ItemLock &operator=(const ItemLock &) = delete;

 private:
  RtsockMgr *mgr_;
};

// True at most once per `period` ms for the stamp.
bool every(uint64_t &stamp, uint64_t period);
uint64_t nowMs();

RtsockItem *rtsock_mgr_open_item(RtsockMgr *mgr, int id);
int rtsock_mgr_close_item(RtsockMgr *mgr, RtsockItem *item);
void rtsock_mgr_wait(RtsockMgr *mgr);
void *rtsock_mgr_msg_alloc(RtsockMgr *mgr, size_t size);
void rtsock_mgr_msg_free(RtsockMgr *mgr, void *copy);
void rtsock_mgr_post_data(RtsockMgr *mgr, RtsockItem *item, const void *bytes, int n);
void rtsock_mgr_post_event(RtsockMgr *mgr, RtsockItem *item, int event);
// Hands a filled block on, with the item lock released around the hand-over. 0 when the item
// is still the one it was, -1 when it was closed meanwhile (the caller must leave it).
int rtsock_mgr_deliver(RtsockMgr *mgr, RtsockItem *item, DataBlock *block);
// Posts (257, 5251, 1) to the control module's event queue: the signalling stream is unusable.
void rtsock_mgr_post_unusable(RtsockMgr *mgr);

int rtsock_mgr_stream_recv(RtsockMgr *mgr, RtsockItem *item);
int rtsock_mgr_udp_recvfrom(RtsockMgr *mgr, RtsockItem *item);
int rtsock_mgr_udp_rtsp_recv(RtsockMgr *mgr, RtsockItem *item);
int rtsock_mgr_interleave_recv(RtsockMgr *mgr, RtsockItem *item);
int rtsock_mgr_interleave_resync(RtsockMgr *mgr, RtsockItem *item, int from);
int rtsock_mgr_http_recv(RtsockMgr *mgr, RtsockItem *item);

// The RTSP text helpers the receivers share: the end of the header ("\r\n\r\n" included) in
// the first `n` bytes, or -1; the body length its Content-Length gives (0 without one, -1 for
// a value that is no number or longer than a message may be).
int headerEnd(const char *text, int n);
int bodyLength(const char *text, int headerLength);

}  // namespace rtsock

#endif
