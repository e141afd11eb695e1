// libFuzzer target over the transport-stream readers: the input is parsed as a stream of
// 188- and 204-byte packets and of 192-byte units, its first packet as a PAT, a PMT (both
// readers) and an adaptation field, its first bytes as a PTS, and the whole input is the file
// of an in-memory slot for the file check and the probe.
#include "bmedia_fuzz_stubs.h"
#include "bmedia_ts.h"
#include "local_player_file.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

const uint8_t *g_data = nullptr;
size_t g_size = 0;
size_t g_position = 0;

}  // namespace

extern "C" {

// The one slot of this target reads the fuzz input as a whole local file.
int local_player_file_read(int, void *buffer, int length) {
  if (length < 0) return -1;
  size_t n = std::min(static_cast<size_t>(length), g_size - std::min(g_position, g_size));
  if (n) std::memcpy(buffer, g_data + g_position, n);
  g_position += n;
  return static_cast<int>(n);
}
int local_player_file_ioctl(int, int code, void *argument) {
  if (code == TAVRIX_FILE_SEEK_SET && argument) {
    BMediaU64 at;
    std::memcpy(&at, argument, sizeof at);
    g_position = (static_cast<uint64_t>(at.high) << 32) | at.low;
    return 0;
  }
  return 0;
}
int local_player_file_get_pos(int, BMediaU64 *out) {
  if (!out) return -1;
  *out = BMediaU64{0, static_cast<uint32_t>(g_size)};
  return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> packet(188, 0xFF);
  std::memcpy(packet.data(), data, std::min<size_t>(size, 188));
  BMediaPmtPidList list{};
  BMedia_ts_parse_pat(packet.data(), &list);
  auto record = std::make_unique<LocalAvInfo>();
  BMedia_ts_parse_pmt(packet.data(), record.get());
  *record = LocalAvInfo{};
  BMedia_m2ts_parse_pmt(packet.data(), record.get());
  uint32_t pcr = 0;
  BMedia_pes_parse_header(packet.data(), &pcr);
  BMedia_pes_read_pts(packet.data());
  BMedia_pes_read_pts90(packet.data() + 5);
  int codec = 0;
  BMedia_mpa_get_layer(packet.data(), 0, &codec);
  BMedia_ac3_get_codec(packet.data(), 0, &codec);

  const auto length = static_cast<uint32_t>(size);
  auto info = std::make_unique<BMediaTsStreamInfo>();
  for (uint32_t step : {188u, 204u}) {
    BMedia_ts_stream_reset();
    *info = BMediaTsStreamInfo{};
    BMedia_ts_stream_parse(info.get(), data, length, step);
    int32_t offset = 0;
    BMedia_ts_find_pusi_packet(0x100, data, length, &offset, step);
  }
  BMedia_ts_stream_reset();
  BMedia_m2ts_stream_parse(record.get(), data, length);
  std::vector<uint8_t> copy(data, data + size);
  BMedia_ts_filter_pid(copy.data(), length, size > 2 ? static_cast<uint16_t>(((data[1] & 0x1F) << 8) | data[2]) : 0);

  g_data = data;
  g_size = size;
  std::vector<uint8_t> buffer(BMEDIA_TS_CHECK_SIZE);
  uint32_t packetSize = 0;
  for (bool probe : {false, true}) {
    g_position = 0;
    *info = BMediaTsStreamInfo{};
    if (probe) BMedia_ts_probe(80, buffer.data(), 0, info.get(), &packetSize);
    else BMedia_ts_file_check(80, buffer.data(), 0, info.get(), &packetSize);
  }
  return 0;
}

}  // extern "C"
