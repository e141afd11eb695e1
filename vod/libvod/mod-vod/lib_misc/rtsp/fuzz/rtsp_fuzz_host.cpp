// The fuzz targets' host: stand-ins for the SDK calls the codec makes, and the test owner.
#include "rtsp_fuzz_host.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {
// Runs a codec without network, log output or configuration. open() fills the codec's function
// pointers with the local callbacks and stores the Owner as user_data. Each recv call then hands
// over one entry of Owner::receptions, and event only counts. The STUN switch is a process-wide
// flag, so a target sets it before the codec reads the setting.
bool g_stun = false;
}

extern "C" {
int sdk_printf(const char *, ...) { return 0; }
int sdk_printfAt(const char *, int, const char *, ...) { return 0; }
int sdk_debug_enabled(const char *, int, int *) { return 1; }
const char *sdk_ini_getString(const char *key) {
  return g_stun && std::strcmp(key, "vod-use-ut-stun") == 0 ? "yes" : nullptr;
}
int64_t sdk_time_getMs(void) { return 1000; }
void *McMem_calloc(size_t count, size_t size, const char *, int) { return std::calloc(count, size); }
void McMem_free(void *block, const char *, int) { std::free(block); }
void *protocol_mgr_calloc(size_t count, size_t size) { return std::calloc(count, size); }
void protocol_mgr_free(void *p) { std::free(p); }
}

namespace rtspfuzz {

void setStun(bool on) { g_stun = on; }

namespace {
Owner *of(void *u) { return static_cast<Owner *>(u); }
int connect(void *, const UvoIpAddress *, int) { return 3; }
void close(void *) {}
// Each call uses up one reception, even when room is smaller: with 10 bytes and room for 4, the
// other 6 are dropped. An exhausted list gives 0, as does an empty reception, and the text FAIL
// gives the error -104.
int recv(void *u, char *buffer, int room) {
  Owner *o = of(u);
  if (o->next >= o->receptions.size()) return 0;
  const std::string &r = o->receptions[o->next++];
  if (r == "FAIL") return -104;
  const int n = static_cast<int>(r.size() < static_cast<size_t>(room) ? r.size() : static_cast<size_t>(room));
  std::memcpy(buffer, r.data(), n);
  return n;
}
int send(void *, const char *, int length) { return length; }
void event(void *u, int, intptr_t, intptr_t) { ++of(u)->events; }
}  // namespace

RtspCodec *open(Owner &owner, uint8_t choice) {
  auto *codec = static_cast<RtspCodec *>(McMem_calloc(1, sizeof(RtspCodec), __FILE__, __LINE__));
  codec->user_data = &owner;
  codec->connect = connect;
  codec->close = close;
  codec->recv = recv;
  codec->send = send;
  codec->event = event;
  static const char *urls[] = {"rtsp://10.0.0.1:8554/movie.ts", "rtsp://h", "h:99999/p", "rtsp://:/"};
  UvoIpAddress address{};
  rtsp_connect(codec, urls[choice % 4], &address, (choice & 4) ? 554 : -1, nullptr);
  return codec;
}

// The result has at least one entry: empty input gives one empty reception, and a trailing marker
// adds an empty last one.
std::vector<std::string> receptions(const uint8_t *data, size_t size) {
  std::vector<std::string> out;
  const std::string all(reinterpret_cast<const char *>(data), size);
  size_t at = 0;
  for (;;) {
    const size_t mark = all.find("\n--\n", at);
    out.push_back(all.substr(at, mark == std::string::npos ? std::string::npos : mark - at));
    if (mark == std::string::npos) break;
    at = mark + 4;
  }
  return out;
}

void checkBounds(const RtspCodec *codec) {
  const RtspConn *c = codec->conn;
  if (!c) return;
  if (c->received < 0 || c->received > RTSP_RECV_AREA) __builtin_trap();
  // The read position may equal the end of the received bytes, when everything is consumed.
  if (c->read_pos < c->recv_start || c->read_pos > c->recv_start + c->received) __builtin_trap();
  if (c->to_send < 0 || c->to_send > RTSP_SEND_AREA - 1) __builtin_trap();
  // The entry at index RTSP_MAX_LINES must stay null in both lists, even when they are full.
  if (c->lines[RTSP_MAX_LINES] != nullptr || c->extra[RTSP_MAX_LINES] != nullptr) __builtin_trap();
}

}  // namespace rtspfuzz
