// libFuzzer target over the MIDI player: the input is the song, read through an in-memory
// file slot; the synthesiser reads the box's real patch archive (MIDI_FUZZ_ARCHIVE) through a
// storage stub. Probe, create in play and information mode, and 100 block, seek and reset
// calls run on it.
#include "bmedia_fuzz_stubs.h"
#include "local_midi_player.h"
#include "memory_slot.h"
#include "storage_file.h"

#include <cstdio>

namespace {

constexpr uint32_t kWorkSize = 1024u * 1024u;
std::vector<uint8_t> work(kWorkSize);
std::vector<uint8_t> probeBuffer(1024);

}  // namespace

extern "C" {

McFile tavrix_storage_file_open(const char *name, const char *) {
  if (!name || std::strcmp(name, LOCAL_MIDI_ARCHIVE_PATH) != 0) return -1;
  FILE *f = std::fopen(MIDI_FUZZ_ARCHIVE, "rb");
  return f ? reinterpret_cast<McFile>(f) : -1;
}
int tavrix_storage_file_close(McFile h) { return std::fclose(reinterpret_cast<FILE *>(h)); }
int tavrix_storage_file_read(McFile h, void *buffer, int length) {
  return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(length), reinterpret_cast<FILE *>(h)));
}
int tavrix_storage_file_ioctl(intptr_t h, int op, void *argument) {
  auto *w = static_cast<int32_t *>(argument);
  FILE *f = reinterpret_cast<FILE *>(h);
  if (!w) return -1;
  if (op == STORAGE_FILE_SEEK_SET) return std::fseek(f, static_cast<long>(static_cast<uint32_t>(w[1])), SEEK_SET);
  if (op == STORAGE_FILE_LENGTH) {
    const long at = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    w[1] = 0;
    w[2] = static_cast<int32_t>(std::ftell(f));
    std::fseek(f, at, SEEK_SET);
    return 0;
  }
  return -1;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  CallChooser next(data, size, 64);
  runOverFile(data, size, work, next,
              [](void *file, void *, uint32_t) { return local_midi_player_probe(file, probeBuffer.data(), 1024); },
              local_midi_player_create, [](void *handle, CallChooser &choose) {
                for (int call = 0; call < 100; ++call) {
                  const uint64_t r = choose();
                  if (r % 8 == 1) local_midi_player_seekto(handle, static_cast<uint32_t>(r >> 20) % 200000);
                  if (r % 8 == 2) local_midi_player_reset(handle);
                  LocalMediaBlock *b = local_midi_player_block_getdata(handle);
                  if (b && b->length) {
                    volatile uint8_t last = b->data[b->length - 1];
                    (void)last;
                  }
                }
                local_midi_player_destroy(handle);
              });
  return 0;
}

}  // extern "C"
