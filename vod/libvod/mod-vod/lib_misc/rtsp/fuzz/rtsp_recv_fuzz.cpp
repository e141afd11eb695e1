// libFuzzer target over rtsp_data_recv_ind: the input's first byte chooses the URL, the
// "vod-use-ut-stun" setting and the requests sent first; the rest is cut into receptions that
// a test receive routine hands the codec one per call, with the line list cleared between them
// as the RTSP client does. The connection's bounds must hold after every call.
#include <cstddef>
#include <cstdint>

#include "rtsp_codec.h"
#include "rtsp_fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  rtspfuzz::setStun(choice & 8);
  rtspfuzz::Owner owner;
  owner.receptions = rtspfuzz::receptions(data + 1, size - 1);
  RtspCodec *codec = rtspfuzz::open(owner, choice);
  using Builder = int (*)(RtspCodec *, const char *);
  const Builder builders[] = {rtsp_send_options, rtsp_send_describe, rtsp_send_setup, rtsp_send_play};
  for (int i = 0; i < (choice >> 4) % 5; ++i) {
    rtsp_add_header(codec, "\r\n");
    builders[i % 4](codec, nullptr);
  }
  for (size_t i = 0; i < owner.receptions.size() + 2; ++i) {
    rtsp_data_recv_ind(codec);
    rtspfuzz::checkBounds(codec);
    (void)rtsp_get_header(codec, "CSeq", ':');
    if (choice & 0x80) rtsp_clear_recv_headers(codec);
  }
  rtsp_close(codec);
  return 0;
}
