// Import of a settings file of the older fixed-record layout: the fields of its "LengthStore"
// record and its named global values go into the store, which then writes the current layout
// at the writer's next pass (the old file becomes the backup).
//
// Runs at start-up on the middleware thread, before the store is ready and before the writer
// exists, so it uses the store's unlocked operations and applies the "Volume" rule itself.
#include "storage_datafile.h"
#include "storage_format.h"
#include "storage_internal.h"
#include "storage_log.h"
#include "storage_manager.h"

#include <cstring>
#include <strings.h>

namespace {

const char *shown(const std::string &name, const std::string &value) {
  return strcasestr(name.c_str(), "pass") ? "***" : value.c_str();
}

}  // namespace

int storage_importOldLayout(StorageDataFile *file, const std::string &contents) {
  using namespace storage;
  OldLayout layout;
  const OldLayoutResult result =
      parseOldLayout(reinterpret_cast<const uint8_t *>(contents.data()), contents.size(), layout);
  if (result == OldLayoutResult::kNoSize) {
    STORAGE_LOG(7, "[STORAGE][StorageManager] StorageManager_readFile failed 3 size=%d,read_size=%d\n", 4,
                static_cast<int>(contents.size()));
    return 0;
  }
  if (result == OldLayoutResult::kBadTag) {
    int32_t tag = 0;
    if (contents.size() >= 8) {
      ByteReader in(reinterpret_cast<const uint8_t *>(contents.data()) + 4, 4);
      in.le32(tag);
    }
    STORAGE_LOG(7, "[STORAGE][StorageManager] StorageManager_readFile failed 4 version=0x%08x\n",
                static_cast<unsigned>(tag));
    return 1;
  }
  if (layout.recordSize > kOldBufferSize)
    STORAGE_LOG(7, "[STORAGE][StorageManager] a record of %d bytes: the part past %d is skipped\n", layout.recordSize,
                kOldBufferSize);
  for (const OldSetting &s : layout.settings) {
    if (s.text) {
      StorageDataFile_setStringItem(file, s.name.c_str(), s.textValue.c_str());
      continue;
    }
    if (s.name == "Volume") StorageManager_setSystemVolume(s.intValue);
    StorageDataFile_setIntItem(file, s.name.c_str(), s.intValue);
  }
  const int systemVolume = StorageManager_getSystemVolume();
  if (systemVolume != -1) StorageDataFile_setIntItem(file, "Volume", systemVolume);
  STORAGE_LOG(7, "[STORAGE][StorageManager] StorageManager_readFile volume = %d\n", layout.volume);
  int index = 0;
  for (const OldGlobal &g : layout.globals) {
    StorageDataFile_setStringItem(file, g.name.c_str(), g.value.c_str());
    STORAGE_LOG(100, "[STORAGE] StorageManager_readFile globalValue index=%d,name(%s),value=%s.\n", index++,
                g.name.c_str(), shown(g.name, g.value));
  }
  if (layout.skipped)
    STORAGE_LOG(7, "[STORAGE][StorageManager] %d global entries with a name over 64 bytes or a value over 65535 "
                   "bytes are skipped\n",
                layout.skipped);
  if (layout.truncated) STORAGE_LOG(7, "[STORAGE][StorageManager] the file ends inside its global entries\n");
  return 1;
}
