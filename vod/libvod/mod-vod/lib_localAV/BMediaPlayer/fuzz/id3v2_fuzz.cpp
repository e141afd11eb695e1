// libFuzzer target over the MPEG audio tag walk: the input is the file of an in-memory local
// slot. The header checks, the sync search and the RIFF check run on its first bytes, then the
// ID3v2 walk on a window filled from its start, with reads past the window through the slot.
#include "bmedia_fuzz_stubs.h"
#include "local_mp3_internal.h"
#include "charset_stubs.h"
#include "memory_slot.h"

namespace {

constexpr size_t kFileSize = 1024 * 1024;

}  // namespace

extern "C" {

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > kFileSize) return 0;
  g_file.assign(data, data + size);
  g_position = 0;
  static std::vector<uint8_t> buffer(kMp3ReadBuffer);
  static LocalMp3Player player;
  player = LocalMp3Player{};
  const int head = static_cast<int>(std::min<size_t>(size, kMp3ReadBuffer));
  int offset = 0, type = 0;
  local_mp3_find_sync(data, head, &offset);
  local_mp3_riff_check(&player, data, head, &offset, &type);
  if (size >= 5) local_mp3_is_id3v2(data);
  local_mp3_check_frame_header(&player, data, head);
  player.file = LOCAL_FILE_FIRST_HANDLE;
  player.url_kind = LOCAL_URL_FILE;
  player.read_buffer = buffer.data();
  int length = local_player_file_read(player.file, buffer.data(), kMp3ReadBuffer);
  const int at = local_mp3_probe_parse_id3v2(&player, buffer.data(), &length);
  if (at >= 0 && (at > length || player.picture_count > kMp3MaxPictures)) __builtin_trap();
  return 0;
}

}  // extern "C"
