// libFuzzer target over the MIDI patch archive: the input is the archive (read through
// in-memory storage stubs); the header is mapped and names are looked up and read, among them
// names whose hashes the header holds.
#include "bmedia_fuzz_stubs.h"
#include "local_midi_player.h"
#include "storage_file.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> g_archive;
struct OpenFile {
  bool open = false;
  uint64_t position = 0;
};
OpenFile g_files[8];

OpenFile *fileOf(intptr_t h) { return h >= 1 && h <= 8 && g_files[h - 1].open ? &g_files[h - 1] : nullptr; }

}  // namespace

extern "C" {

McFile tavrix_storage_file_open(const char *name, const char *) {
  if (!name || std::strcmp(name, "f:/midi/midi.cfg") != 0) return -1;
  for (int i = 0; i < 8; ++i) {
    if (g_files[i].open) continue;
    g_files[i] = OpenFile{true, 0};
    return i + 1;
  }
  return -1;
}
int tavrix_storage_file_close(McFile h) {
  if (OpenFile *f = fileOf(h)) f->open = false;
  return 0;
}
int tavrix_storage_file_read(McFile h, void *buffer, int length) {
  OpenFile *f = fileOf(h);
  if (!f || length < 0) return -1;
  const uint64_t left = f->position < g_archive.size() ? g_archive.size() - f->position : 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(length), left));
  if (n) std::memcpy(buffer, g_archive.data() + f->position, n);
  f->position += n;
  return static_cast<int>(n);
}
int tavrix_storage_file_ioctl(intptr_t h, int op, void *argument) {
  OpenFile *f = fileOf(h);
  if (!f || !argument) return -1;
  auto *w = static_cast<int32_t *>(argument);
  if (op == STORAGE_FILE_SEEK_SET) {
    f->position = static_cast<uint64_t>(static_cast<uint32_t>(w[0])) << 32 | static_cast<uint32_t>(w[1]);
    return 0;
  }
  if (op == STORAGE_FILE_LENGTH) {
    w[1] = 0;
    w[2] = static_cast<int32_t>(g_archive.size());
    return 0;
  }
  return -1;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 20) return 0;
  g_archive.assign(data, data + size);
  const bool mapped = midi_cfgs_init("f:/midi/midi.cfg") == 0;
  // Names from the input's tail, and two the box always asks for.
  std::vector<std::string> names = {"timidity.cfg", "Tone_000/000_Acoustic_Grand_Piano.pat"};
  if (size > 4096) {
    std::string tail(reinterpret_cast<const char *>(data) + 4096, std::min<size_t>(size - 4096, 64));
    names.push_back(tail);
    names.push_back(std::string(1100, 'x'));
  }
  for (const std::string &name : names) {
    MidiResFile *f = midi_open_file(name.c_str(), 0, 0);
    if (f && !mapped) __builtin_trap();
    char buffer[512];
    for (int i = 0; f && i < 8 && midi_res_read(f, buffer, sizeof buffer) > 0; ++i) {
    }
    midi_res_close(f);
  }
  midi_cfgs_exit();
  for (auto &f : g_files)
    if (f.open) __builtin_trap();  // every archive handle closed again
  return 0;
}

}  // extern "C"
