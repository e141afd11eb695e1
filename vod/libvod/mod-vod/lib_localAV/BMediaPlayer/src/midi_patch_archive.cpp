// The MIDI synthesiser's files: one packed archive of its configuration and instrument patches
// read through the storage layer, entries found by the hash of their path.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bmedia_log.h"
#include "vod_shared_helpers.h"
#include "local_midi_player.h"
#include "mc_mem.h"
#include "storage_file.h"

// Loads the archive's index under g_lock, then hands out independent readers, each confined to one
// entry. midi_cfgs_init has to succeed before an open can find anything. midi_open_file builds
// candidate paths from the name and the search list, midi_try_open turns each into a hash and then
// a byte range, and midi_res_read stays inside that range. The index, archive path and search list
// are shared under the lock, while an open MidiResFile has its own storage handle and belongs to
// the caller until midi_res_close.
struct MidiResFile {
  McFile archive;
  uint32_t hash;
  // Absolute archive offset, from start up to end; it has to match the handle's real position,
  // because midi_res_read does not seek.
  uint32_t pos;
  uint32_t end;
  uint32_t start;
};

namespace {

constexpr uint32_t kHeader = 4096;
// The 4-byte count and 500 pairs of 8 bytes take 4004 bytes, so the largest index still fits in
// kHeader.
constexpr uint32_t kMaxEntries = 500;
constexpr size_t kMaxPaths = 16;
constexpr size_t kPathRoom = 1024;

struct Entry {
  uint32_t hash, start, end;
};

std::mutex g_lock;
std::vector<Entry> g_entries;
std::string g_archive;
std::vector<std::string> g_paths;

using vodutil::be32;

int64_t storageLength(McFile file) {
  int32_t words[3] = {0, 0, 0};
  if (tavrix_storage_file_ioctl(file, STORAGE_FILE_LENGTH, words) != 0) return -1;
  // Passing through uint32_t keeps a low word with its top bit set from sign-extending over the
  // high word: words 1 and -1 give 0x1FFFFFFFF.
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(words[1])) << 32 | static_cast<uint32_t>(words[2]));
}

// Repeats short reads until count is reached; a smaller result means end of file or an error,
// which the caller cannot tell apart.
int readFully(McFile file, uint8_t *out, int count) {
  int got = 0;
  while (got < count) {
    const int n = tavrix_storage_file_read(file, out + got, count - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

}  // namespace

extern "C" {

uint32_t midi_name_hash(const void *bytes, int length) {
  uint32_t h0 = 0x12A3FE2D, h1 = 0x37ABE8F9;
  const auto *p = static_cast<const uint8_t *>(bytes);
  for (int i = 0; p && i < length; ++i) {
    uint32_t t = h1 + (h0 ^ (static_cast<uint32_t>(p[i]) * 0x6D22F5u));
    if (t & 0x80000000u) t -= 0x7FFFFFFFu;
    h1 = h0;
    h0 = t;
  }
  return h0;
}

int midi_cfgs_init(const char *archive_path) {
  std::lock_guard hold(g_lock);
  // Clearing before anything can fail means a failed init leaves every lookup missing, not served
  // from the previous archive.
  g_entries.clear();
  g_archive.clear();
  const McFile file = archive_path ? tavrix_storage_file_open(archive_path, "rb") : 0;
  if (file <= 0) {
    BMEDIA_LOG("[midi_cfgs_init]open file %s failed\n", archive_path ? archive_path : "(null)");
    return -1;
  }
  std::vector<uint8_t> header(kHeader);
  const int got = readFully(file, header.data(), static_cast<int>(kHeader));
  const int64_t length = storageLength(file);
  tavrix_storage_file_close(file);
  if (got < static_cast<int>(kHeader)) {
    BMEDIA_LOG("[midi_cfgs_init]read data failed return %d\n", got);
    return -1;
  }
  const uint32_t count = be32(header.data());
  if (count == 0 || count > kMaxEntries) {
    BMEDIA_LOG("[midi_cfgs_init]cfg file number error %d\n", static_cast<int>(count));
    return -1;
  }
  std::vector<Entry> entries(count);
  for (uint32_t i = 0; i < count; ++i) {
    entries[i].hash = be32(header.data() + 4 + 8 * i);
    entries[i].start = be32(header.data() + 8 + 8 * i);
  }
  // Each entry ends where the next starts; the offsets must climb within the archive.
  for (uint32_t i = 0; i < count; ++i) {
    // Starts 4096 and 6000 in a 9000-byte archive give [4096, 6000) and [6000, 9000). A failed
    // length query (-1) turns into UINT32_MAX here and is refused by the check below.
    entries[i].end = i + 1 < count ? entries[i + 1].start : static_cast<uint32_t>(std::min<int64_t>(length, UINT32_MAX));
    if (entries[i].start < kHeader || entries[i].end < entries[i].start || entries[i].end > length) {
      BMEDIA_LOG("[midi_cfgs_init]cfg file number error %d\n", static_cast<int>(count));
      return -1;
    }
  }
  g_entries = std::move(entries);
  g_archive = archive_path;
  return 0;
}

void midi_cfgs_exit(void) {
  std::lock_guard hold(g_lock);
  g_entries.clear();
  g_archive.clear();
}

MidiResFile *midi_try_open(const char *path) {
  if (!path) return nullptr;
  std::string name(path);
  std::replace(name.begin(), name.end(), '\\', '/');
  const uint32_t hash = midi_name_hash(name.data(), static_cast<int>(name.size()));
  Entry entry{};
  std::string archive;
  {
    std::lock_guard hold(g_lock);
    // The hash alone decides, with no name to compare, so the first entry with an equal hash wins.
    const auto it = std::find_if(g_entries.begin(), g_entries.end(), [&](const Entry &e) { return e.hash == hash; });
    if (it == g_entries.end()) return nullptr;
    entry = *it;
    // Copies let the file be opened outside the lock, even if midi_cfgs_exit empties the index
    // meanwhile.
    archive = g_archive;
  }
  const McFile file = tavrix_storage_file_open(archive.c_str(), "rb");
  if (file <= 0) return nullptr;
  auto *res = static_cast<MidiResFile *>(McMem_calloc(1, sizeof(MidiResFile), __FILE__, __LINE__));
  if (!res) {
    tavrix_storage_file_close(file);
    return nullptr;
  }
  *res = MidiResFile{file, hash, entry.start, entry.end, entry.start};
  int32_t at[2] = {0, static_cast<int32_t>(entry.start)};
  tavrix_storage_file_ioctl(file, STORAGE_FILE_SEEK_SET, at);
  return res;
}

MidiResFile *midi_open_file(const char *name, int, int) {
  if (!name || !*name) {
    BMEDIA_LOG("Attempted to open nameless file.\n");
    return nullptr;
  }
  std::vector<std::string> tries{name};
  if (name[0] != '/') {
    // The lock ends with this block because midi_try_open takes the same non-recursive mutex.
    std::lock_guard hold(g_lock);
    // Newest directory first: after adding "a" and then "b/", the name "x" is tried as x, b/x,
    // a/x.
    for (auto it = g_paths.rbegin(); it != g_paths.rend(); ++it) {
      std::string path = *it;
      if (!path.empty() && path.back() != '/') path += '/';
      tries.push_back(path + name);
    }
  }
  for (const std::string &path : tries) {
    if (path.size() >= kPathRoom) continue;
    BMEDIA_LOG("Trying to open %s\n", path.c_str());
    if (MidiResFile *res = midi_try_open(path.c_str())) return res;
  }
  return nullptr;
}

void midi_add_path(const char *directory) {
  if (!directory) return;
  std::lock_guard hold(g_lock);
  // A full list drops its oldest directory, the one searched last.
  if (g_paths.size() >= kMaxPaths) g_paths.erase(g_paths.begin());
  g_paths.emplace_back(directory);
}

void midi_clear_paths(void) {
  std::lock_guard hold(g_lock);
  g_paths.clear();
}

int midi_res_read(MidiResFile *file, void *buffer, int length) {
  if (!file || !buffer || length <= 0 || file->pos >= file->end) return 0;
  // Clamps to the entry so a read never runs into the next one: with 100 bytes left, a request for
  // 4096 asks for 100.
  const int n = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(length), file->end - file->pos));
  const int got = readFully(file->archive, static_cast<uint8_t *>(buffer), n);
  if (got > 0) file->pos += static_cast<uint32_t>(got);
  return got;
}

uint32_t midi_res_size(const MidiResFile *file) { return file ? file->end - file->start : 0; }

void midi_res_close(MidiResFile *file) {
  if (!file) return;
  tavrix_storage_file_close(file->archive);
  McMem_free(file, __FILE__, __LINE__);
}

}  // extern "C"
