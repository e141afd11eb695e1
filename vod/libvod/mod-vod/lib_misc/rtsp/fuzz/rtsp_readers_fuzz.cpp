// libFuzzer target over the readers of server headers and bodies: the input is received by a
// codec (cut into receptions as the receive target does), then every reader runs on its line
// list with small outputs whose bounds must hold; the body reader and the message length also
// read the raw input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rtsp_codec.h"
#include "rtsp_fuzz_host.h"
#include "rtsp_parsers.h"

namespace {

// A text of `size` bytes followed by guard bytes that must stay untouched.
struct Guarded {
  char text[6];
  char guard[4];
};

void checkGuard(const Guarded &g) {
  for (char c : g.guard)
    if (c != 'G') __builtin_trap();
  if (std::memchr(g.text, '\0', sizeof g.text) == nullptr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  rtspfuzz::setStun(false);
  rtspfuzz::Owner owner;
  owner.receptions = rtspfuzz::receptions(data + 1, size - 1);
  RtspCodec *codec = rtspfuzz::open(owner, data[0]);
  rtsp_add_header(codec, "\r\n");
  rtsp_send_describe(codec, nullptr);
  for (size_t i = 0; i < owner.receptions.size(); ++i) rtsp_data_recv_ind(codec);

  RtspRange range{};
  rtsp_get_range(codec, &range);
  rtsp_sea_transport_t sea{};
  sea.kind = data[0] & 1;
  rtsp_get_sea_transport(codec, &sea);
  RtspTextParameters params{};
  rtsp_get_text_parameters(codec, &params);
  if (params.state_text && std::strlen(params.state_text) > RTSP_RECV_AREA) __builtin_trap();
  int code = 0;
  rtsp_get_notice(codec, &code);
  if (code != 0 && code != RTSP_NOTICE_END_OF_STREAM && code != RTSP_NOTICE_START_OF_STREAM) __builtin_trap();
  uint32_t frequency = 0, pid = 0;
  rtsp_get_sdp_channel(codec, &frequency, &pid);
  (void)rtsp_get_location(codec);
  Guarded g;
  for (int which = 0; which < 4; ++which) {
    std::memset(&g, 'G', sizeof g);
    g.text[0] = '\0';
    switch (which) {
      case 0: rtsp_get_close_reason(codec, g.text, sizeof g.text); break;
      case 1: rtsp_copy_session(codec, g.text, sizeof g.text); break;
      default: rtsp_copy_range(codec, g.text, sizeof g.text, which); break;
    }
    checkGuard(g);
  }
  rtsp_close(codec);

  RtspCursor cursor = rtsp_cursor(reinterpret_cast<const char *>(data), size);
  RtspTextParameters body{};
  rtsp_parse_text_parameters(&body, &cursor);
  if (cursor.cur < reinterpret_cast<const char *>(data) || cursor.cur > cursor.end) __builtin_trap();
  const int length = rtsp_message_length(reinterpret_cast<const char *>(data), static_cast<int>(size));
  if (length > static_cast<int>(size)) __builtin_trap();
  return 0;
}
