// libFuzzer target over the MPEG audio tag walk: the input is the file of an in-memory local
// slot. The header checks, the sync search and the RIFF check run on its first bytes, then the
// ID3v2 walk on a window filled from its start, with reads past the window through the slot.
#include "bmedia_fuzz_stubs.h"
#include "local_mp3_internal.h"
#include "memory_slot.h"
#include "sdk_codepage.h"
#include "sdk_text.h"

#include <cstdlib>
#include <string>

namespace {

constexpr size_t kFileSize = 1024 * 1024;

// A copy of at most `bytes` bytes, as the converters hand out theirs (freed by McMem_free).
char *copyOf(const void *text, size_t bytes) {
  auto *out = static_cast<char *>(std::malloc(bytes + 1));
  if (!out) return nullptr;
  std::memcpy(out, text, bytes);
  out[bytes] = '\0';
  return out;
}

}  // namespace

extern "C" {

// The charset converters of the SDK, reduced to bounded copies: the walk's own bounds are the
// subject here.
int sdk_is_utf8(const char *text, int length) {
  for (int i = 0; i < length; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return 0;
  return 1;
}
char *sdk_utf8_to_gb_dup(const char *utf8) { return utf8 ? copyOf(utf8, std::strlen(utf8)) : nullptr; }
char *sdk_unicode_to_gb_dup(const uint16_t *text) {
  if (!text) return nullptr;
  size_t n = 0;
  while (text[n]) ++n;
  std::string narrow;
  for (size_t i = 0; i < n; ++i) narrow += static_cast<char>(text[i] & 0x7F ? text[i] & 0x7F : '?');
  return copyOf(narrow.data(), narrow.size());
}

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
