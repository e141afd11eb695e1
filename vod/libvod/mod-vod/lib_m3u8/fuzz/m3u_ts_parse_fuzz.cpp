// libFuzzer target over the HLS transport-stream readers: the input is parsed as packets of
// 188 and 204 bytes over the HLS PMT-PID list, its first packet as a PAT and a PMT, and the
// whole input is a complete segment of an in-memory download for the transport-stream check
// and for the slice transport-stream player (probe, create with its PTS and sequence-set
// searches, and every block of the segment).
#include "bmedia_fuzz_stubs.h"
#include "local_player_file.h"
#include "m3u_media.h"
#include "slice_ts_player.h"
#include "vod_porting.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const uint8_t *g_data = nullptr;
size_t g_size = 0;
size_t g_position = 0;

}  // namespace

extern "C" {

// The media library's file check is linked in beside the HLS one; no slot is opened here.
int local_player_file_read(int, void *, int) { return -1; }
int local_player_file_ioctl(int, int, void *) { return -1; }
int local_player_file_get_pos(int, BMediaU64 *) { return -1; }

// The link is up.
int vod_netdev_get_info(int, void *out) {
  if (out) *static_cast<int32_t *>(out) = 1;
  return 0;
}

// The one download of this target holds the fuzz input as a complete segment.
int m3u_http_mgr_read(M3uHttpMgr *, void *buffer, int length) {
  if (length < 0) return -1;
  const size_t n = std::min(static_cast<size_t>(length), g_size - std::min(g_position, g_size));
  if (n) std::memcpy(buffer, g_data + g_position, n);
  g_position += n;
  return static_cast<int>(n);
}
int m3u_http_mgr_ioctl(M3uHttpMgr *, int code, void *argument) {
  if (code == LOCAL_HTTP_IOCTL_SEEK_SET && argument) {
    BMediaU64 at;
    std::memcpy(&at, argument, sizeof at);
    g_position = (static_cast<uint64_t>(at.high) << 32) | at.low;
  } else if (code == LOCAL_HTTP_IOCTL_COMPLETE && argument) {
    const uint32_t complete = 1;
    std::memcpy(argument, &complete, sizeof complete);
  } else if (code == LOCAL_HTTP_IOCTL_BUFFERED && argument) {
    const uint32_t left = static_cast<uint32_t>(g_size - std::min(g_position, g_size));
    std::memcpy(argument, &left, sizeof left);
  } else if (code == LOCAL_HTTP_IOCTL_LENGTH && argument) {
    const BMediaU64 length{0, static_cast<uint32_t>(g_size)};
    std::memcpy(argument, &length, sizeof length);
  }
  return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> packet(188, 0xFF);
  std::memcpy(packet.data(), data, std::min<size_t>(size, 188));
  m3u_ts_stream_reset();
  m3u_ts_parse_pat(packet.data());
  auto record = std::make_unique<LocalAvInfo>();
  m3u_ts_parse_pmt(packet.data(), record.get());

  const std::vector<uint8_t> copy(data, data + size);
  auto info = std::make_unique<M3uTsStreamInfo>();
  for (uint32_t step : {188u, 204u}) {
    m3u_ts_stream_reset();
    *info = M3uTsStreamInfo{};
    m3u_ts_stream_parse(info.get(), copy.empty() ? nullptr : copy.data(), static_cast<uint32_t>(size), step);
  }

  g_data = copy.data();
  g_size = size;
  g_position = 0;
  std::vector<uint8_t> buffer(M3U_TS_CHECK_SIZE);
  *info = M3uTsStreamInfo{};
  uint32_t packetSize = 0;
  M3uHttpMgr *download = reinterpret_cast<M3uHttpMgr *>(1);
  m3u_ts_file_check(download, buffer.data(), 0, info.get(), &packetSize);

  static std::vector<uint64_t> work(SLICE_TS_WORK_SIZE / sizeof(uint64_t) + 1);
  const uint32_t workSize = static_cast<uint32_t>(work.size() * sizeof(uint64_t));
  g_position = 0;
  if (slice_ts_player_probe(download, work.data(), workSize) == 0) {
    void *player = slice_ts_player_create(download, work.data(), workSize, 0);
    if (player) {
      slice_ts_player_setspeed(player, 1);
      while (slice_ts_player_block_getdata(player)) {
      }
      slice_ts_player_ioctl(player, SLICE_TS_IOCTL_DISCONTINUITY, nullptr);
      slice_ts_player_block_getdata(player);
    }
  }
  return 0;
}

}  // extern "C"
