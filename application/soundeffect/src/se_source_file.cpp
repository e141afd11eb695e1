// The file source: the path after "file:///" read through the storage file layer, whose root
// rules keep it inside the box's file system.
#include "se_log.h"
#include "se_source.h"

#include "storage_file.h"

#include <cstring>
#include <new>

namespace {

// Opens a file, takes its 64-bit length, and serves reads and seeks through the ops table. The
// file's own offset is absolute while position counts from dataStart, so fileRead advances both
// and fileSeek sets both. fileGetInfo reads the header and leaves the file at dataStart. Nothing
// is loaded in the background, so fileStart reports readiness inside the call.
struct FileSource : se::SourceBase {
  McFile file = MC_FILE_INVALID;
};

constexpr size_t kPrefix = 8;  // "file:///"

// The offset goes to the ioctl as two 32-bit words, the high one first: 0x100000010 becomes 1 and
// 16.
bool seekFile(McFile file, int64_t to) {
  int32_t words[2] = {static_cast<int32_t>(to >> 32), static_cast<int32_t>(to & 0xffffffff)};
  return tavrix_storage_file_ioctl(static_cast<intptr_t>(file), STORAGE_FILE_SEEK_SET, words) == 0;
}

void *fileOpen(const char *url, void *owner, SeSourceReady ready) {
  if (!url || std::strlen(url) <= kPrefix) return nullptr;
  const McFile file = tavrix_storage_file_open(url + kPrefix, "rb");
  if (file == 0 || file == MC_FILE_INVALID) {
    SE_LOG(3, "[APP][SOUND_EFFECT] file source: cannot open %s\n", url);
    return nullptr;
  }
  int32_t words[3] = {0, 0, 0};
  if (tavrix_storage_file_ioctl(static_cast<intptr_t>(file), STORAGE_FILE_LENGTH, words) != 0 || !seekFile(file, 0)) {
    tavrix_storage_file_close(file);
    return nullptr;
  }
  auto *me = new (std::nothrow) FileSource();
  if (!me) {
    tavrix_storage_file_close(file);
    return nullptr;
  }
  me->owner = owner;
  me->ready = ready;
  me->file = file;
  // The high half is in words[1], the low half in words[2]. Without the step through uint32_t a
  // low half of 0x80000000 or more would be sign-extended over the high half.
  me->size = static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(words[1])) << 32 |
                                  static_cast<uint32_t>(words[2]));
  me->dataEnd = me->size;
  return me;
}

void fileClose(void *source) {
  auto *me = static_cast<FileSource *>(source);
  if (!me) return;
  tavrix_storage_file_close(me->file);
  delete me;
}

int fileRead(void *source, void *buffer, int length) {
  auto *me = static_cast<FileSource *>(source);
  const int want = me ? me->readable(length) : 0;
  if (!buffer || want <= 0) return 0;
  const int n = tavrix_storage_file_read(me->file, buffer, want);
  if (n <= 0) return 0;
  // A short read counts only the bytes that arrived, which keeps position level with the file's
  // offset.
  me->position += n;
  return n;
}

int fileSeek(void *source, int offset, int origin) {
  auto *me = static_cast<FileSource *>(source);
  const int64_t target = me ? me->seekTarget(offset, origin) : -1;
  if (target < 0 || !seekFile(me->file, target)) return 0;
  me->position = target - me->dataStart;
  return 1;
}

int fileGetInfo(void *source, McWaveFormat *format) {
  auto *me = static_cast<FileSource *>(source);
  if (!me) return 0;
  uint8_t head[se::kHeadBytes];
  if (!seekFile(me->file, me->dataStart + me->position)) return 0;
  const int n = tavrix_storage_file_read(me->file, head, sizeof head);
  if (n <= 0 || !me->takeHeader(head, n, format)) return 0;
  return seekFile(me->file, me->dataStart) ? 1 : 0;
}

int fileStart(void *source) {
  // The owner may read the header or even close this source inside the call, so the source is not
  // touched afterwards.
  static_cast<FileSource *>(source)->tellReady(1);
  return 1;
}

const SeSourceOps kFileOps = {fileOpen, fileClose, fileRead, fileSeek, fileGetInfo, fileStart};

}  // namespace

extern "C" const SeSourceOps *seSource_fileOps(void) { return &kFileOps; }
