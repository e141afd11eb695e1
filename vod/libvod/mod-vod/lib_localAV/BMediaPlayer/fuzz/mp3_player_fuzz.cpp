// libFuzzer target over the MP3 player: the input is the file of an in-memory slot, read once
// as a local file and once as a download that has fully arrived. The probe and create run on
// it (compressed mode, then software decoding through a decoder glue that checks its input's
// bounds), then 500 block, seek, frame-search, reset, picture and control calls chosen by a
// generator seeded from the input. Nothing may be allocated.
#include "bmedia_fuzz_stubs.h"
#include "charset_stubs.h"
#include "datastream.h"
#include "local_mp3_player.h"
#include "memory_slot.h"

namespace {

constexpr uint32_t kWorkSize = 2u * 1024u * 1024u - 15248u;
constexpr size_t kMaxInput = 1024 * 1024;

uint8_t g_decoder_sink;
// The glue's decode reads every input byte and writes the largest PCM four frames can give.
int fuzzDecode(void *, const uint8_t *input, int length, uint8_t *output, uint32_t *output_size, uint16_t frames) {
  for (int i = 0; i < length; ++i) g_decoder_sink ^= input[i];
  if (g_decoder_sink & 1) return -1;
  std::memset(output + *output_size, 0, 4608u * frames);
  *output_size += 4608u * frames;
  return static_cast<int>(*output_size);
}
void *fuzzOpen(void *memory) { return memory; }
void fuzzFinish(void *) {}

void exercise(void *handle, CallChooser &next) {
  LocalAvInfo info;
  for (int call = 0; call < 500; ++call) {
    const uint64_t r = next();
    const uint32_t ms = static_cast<uint32_t>(r >> 20) % 400000;
    switch (r % 9) {
      case 0: case 1: case 2: local_mp3_player_block_getdata(handle); break;
      case 3: local_mp3_player_seekto(handle, ms); break;
      case 4: local_mp3_player_seekto_buffered(handle, ms, 1); break;
      case 5: local_mp3_player_seek_iframe_pos(handle); break;
      case 6: local_mp3_player_reset(handle); break;
      case 7: {
        LocalMp3PictureRequest request{static_cast<int32_t>((r >> 8) % 5) - 1, 0, nullptr};
        local_mp3_player_ioctl(handle, LOCAL_IOCTL_GET_COVER, &request);
        break;
      }
      default: {
        static constexpr int kCodes[] = {0x100004, 0x100007, 0x10000B};
        int32_t value = 0;
        local_mp3_player_ioctl(handle, kCodes[(r >> 8) % 3], &value);
        break;
      }
    }
  }
  local_mp3_player_get_info(handle, &info);
  local_mp3_player_destroy(handle);
}

}  // namespace

extern "C" {

long DataStream_write(DataStream *, const void *, long length) { return length; }

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > kMaxInput) return 0;
  static std::vector<uint8_t> work(kWorkSize);
  static const LocalMp3DecoderGlue glue{fuzzOpen, fuzzFinish, fuzzDecode};
  local_mp3_player_set_decoder_glue(&glue);
  g_file.assign(data, data + size);
  const long allocations = g_fuzz_allocations;
  void *file = reinterpret_cast<void *>(static_cast<intptr_t>(LOCAL_FILE_FIRST_HANDLE));
  for (int kind : {LOCAL_URL_FILE, LOCAL_URL_HTTP}) {
    for (int flag : {0x300, 0x301}) {
      g_kind = kind;
      g_position = 0;
      CallChooser next(data, size, 64);
      if (local_mp3_player_probe(file, work.data(), kWorkSize) != 0) return 0;
      if (void *handle = local_mp3_player_create(file, work.data(), kWorkSize, flag)) exercise(handle, next);
    }
  }
  if (g_fuzz_allocations != allocations) __builtin_trap();
  return 0;
}

}  // extern "C"
