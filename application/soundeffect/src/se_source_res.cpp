// The resource source: a file of the resource images named by the text after "ui://", loaded
// whole; the resource layer owns its bytes.
#include "se_log.h"
#include "se_source.h"

#include "sdk_rdfs.h"

#include <cstring>
#include <new>

namespace {

// Serves a resource that is already in memory: a read copies from data and a seek only moves
// position, with no file offset to keep in step. resOpen takes pointer and length from one load
// call, and resStart reports readiness inside the call.
struct ResSource : se::SourceBase {
  const uint8_t *data = nullptr;
};

constexpr size_t kPrefix = 5;  // "ui://"

void *resOpen(const char *url, void *owner, SeSourceReady ready) {
  if (!url || std::strlen(url) <= kPrefix) return nullptr;
  char *data = nullptr;
  int length = 0;
  if (sdk_rdfs_load(url + kPrefix, RDFS_TYPE_UI, &data, &length) != 0 || !data || length <= 0) {
    SE_LOG(3, "[APP][SOUND_EFFECT] resource source: no resource %s\n", url);
    return nullptr;
  }
  auto *me = new (std::nothrow) ResSource();
  if (!me) return nullptr;
  me->owner = owner;
  me->ready = ready;
  me->data = reinterpret_cast<const uint8_t *>(data);
  me->size = length;
  me->dataEnd = length;
  return me;
}

// Deletes only the ResSource; the bytes behind data are not its own and must not be freed here.
void resClose(void *source) { delete static_cast<ResSource *>(source); }

int resRead(void *source, void *buffer, int length) {
  auto *me = static_cast<ResSource *>(source);
  const int n = me ? me->readable(length) : 0;
  if (!buffer || n <= 0) return 0;
  // With dataStart 44 and position 100 the copy begins at data[144]; readable has already cut n to
  // what the data region still holds.
  std::memcpy(buffer, me->data + me->dataStart + me->position, static_cast<size_t>(n));
  me->position += n;
  return n;
}

int resSeek(void *source, int offset, int origin) {
  auto *me = static_cast<ResSource *>(source);
  const int64_t target = me ? me->seekTarget(offset, origin) : -1;
  if (target < 0) return 0;
  me->position = target - me->dataStart;
  return 1;
}

int resGetInfo(void *source, McWaveFormat *format) {
  auto *me = static_cast<ResSource *>(source);
  // The whole resource is searched for the header, not just kHeadBytes. The size came from an int,
  // so the cast loses nothing.
  return me && me->takeHeader(me->data, static_cast<int>(me->size), format) ? 1 : 0;
}

int resStart(void *source) {
  static_cast<ResSource *>(source)->tellReady(1);
  return 1;
}

const SeSourceOps kResOps = {resOpen, resClose, resRead, resSeek, resGetInfo, resStart};

}  // namespace

extern "C" const SeSourceOps *seSource_resOps(void) { return &kResOps; }
