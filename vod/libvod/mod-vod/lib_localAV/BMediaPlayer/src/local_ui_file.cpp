// The "ui://" access: the middleware's own resources (pages, images, sounds) read through the
// resource layer.
#include <cstring>

#include "bmedia.h"
#include "bmedia_log.h"
#include "local_player_accesses.h"
#include "sdk_rdfs.h"

namespace {
RdfsFile *fileOf(intptr_t handle) { return reinterpret_cast<RdfsFile *>(handle); }
}  // namespace

extern "C" {

intptr_t local_ui_file_open(const char *name, const char *) {
  if (!name) return 0;
  const char *scheme = std::strstr(name, "://");
  const char *path = scheme ? scheme + 3 : name;
  RdfsFile *file = sdk_rdfs_open(path, RDFS_TYPE_UI);
  if (!file) return 0;
  if (sdk_rdfs_get_size(file) <= 0) {
    sdk_rdfs_close(file);
    return 0;
  }
  return reinterpret_cast<intptr_t>(file);
}

int local_ui_file_close(intptr_t handle) {
  if (handle) sdk_rdfs_close(fileOf(handle));
  return 0;
}

int local_ui_file_read(intptr_t handle, void *buffer, int length) {
  if (!handle || !buffer) return -1;
  return sdk_rdfs_read(fileOf(handle), buffer, length);
}

int local_ui_file_write(intptr_t, const void *, int) {
  BMEDIA_LOG("[LOCAL][AVPLAYER][UI] don't suppurt _file_write\n");
  return 0;
}

int local_ui_file_ioctl(intptr_t handle, int code, void *argument) {
  auto *u64 = static_cast<BMediaU64 *>(argument);
  const bool positional = (code >= 1 && code <= 3) || code == 6 || code == 9;
  if (!handle || (positional && !u64)) return -1;
  RdfsFile *file = fileOf(handle);
  switch (code) {
    case 1:
    case 2:
    case 3:
      sdk_rdfs_seek(file, static_cast<int>(u64->low), code - 1);
      return 0;
    case 6:
      *u64 = BMediaU64{0, static_cast<uint32_t>(sdk_rdfs_tell(file))};
      return 0;
    case 9: {
      const int size = sdk_rdfs_get_size(file);
      if (size > 0) *u64 = BMediaU64{0, static_cast<uint32_t>(size)};
      return 0;
    }
    default:
      BMEDIA_LOG("[LOCAL][AVPLAYER][UI] ioctl unkonwn op:%d\n", code);
      return -1;
  }
}

}  // extern "C"
