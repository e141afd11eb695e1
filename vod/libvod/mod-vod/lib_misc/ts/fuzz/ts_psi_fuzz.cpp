// libFuzzer target over the PSI parser: the input is parsed whole, then in blocks of a size
// its first byte chooses (the record carried from block to block as the player carries it),
// and every whole packet of it goes through parse_pat and parse_pmt; the record's counts and
// names must stay inside their fields.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ts_psi.h"

extern "C" {
int sdk_printf(const char *, ...) { return 0; }
int sdk_printfAt(const char *, int, const char *, ...) { return 0; }
int sdk_debug_enabled(const char *, int, int *) { return 1; }
}

namespace {

void check(const stream_info &info) {
  if (info.audio_count < 0 || info.audio_count > TS_MAX_TRACKS) __builtin_trap();
  if (info.subtitle_count < 0 || info.subtitle_count > TS_MAX_TRACKS) __builtin_trap();
  for (const auto &track : info.audio_track) {
    if (!std::memchr(track.language, '\0', sizeof track.language)) __builtin_trap();
    if (!std::memchr(track.codec_name, '\0', sizeof track.codec_name)) __builtin_trap();
  }
  for (const auto &track : info.subtitle_track)
    if (!std::memchr(track.language, '\0', sizeof track.language)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t block = 188 + static_cast<size_t>(data[0]) * 8;
  ++data;
  --size;

  stream_info info{};
  info.pmt_pid = -1;
  if (ts_parse_psi(&info, data, static_cast<int>(size)) == 1) check(info);

  stream_info carried{};
  carried.pmt_pid = -1;
  for (size_t at = 0; at < size; at += block) {
    const size_t n = size - at < block ? size - at : block;
    if (ts_parse_psi(&carried, data + at, static_cast<int>(n)) == 1) {
      check(carried);
      carried.pmt_pid = -1;
    }
  }

  for (size_t at = 0; at + TS_PACKET_SIZE <= size; at += TS_PACKET_SIZE) {
    parse_pat(data + at);
    stream_info single{};
    parse_pmt(data + at, &single);
    check(single);
  }
  return 0;
}
