// libFuzzer target over the configuration reader: bytes -> soundEffect.xml entries -> a few
// lookups and the default path. The SDK's print path, resources and files and the browser's
// keyword list are small stand-ins here, so the reader and the SDK's XML parser are all that
// is built.
#include "soundeffect_internal.h"

#include "mc_file.h"
#include "sdk_print.h"
#include "sdk_rdfs.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
int sdk_debug_enabled(const char *, int, int *) { return 0; }
int sdk_printf(const char *, ...) { return 0; }
int sdk_printfAt(const char *, int, const char *, ...) { return 0; }
void sdk_debugBreak(void) {}
RdfsFile *sdk_rdfs_open(const char *, int) { return nullptr; }
int sdk_rdfs_close(RdfsFile *) { return 0; }
int sdk_rdfs_get_size(RdfsFile *) { return 0; }
int sdk_rdfs_read(RdfsFile *, void *, int) { return 0; }
McFile McFile_open(const char *, int, int) { return MC_FILE_INVALID; }
int McFile_close(McFile) { return 0; }
int McFile_read(McFile, void *, int) { return 0; }
int64_t McFile_getLength(McFile) { return 0; }
int webkit_soundeffect_keyword_id(const char *text) {
  if (!std::strcmp(text, "onfocus")) return 683;
  if (!std::strcmp(text, "onkeydown")) return 686;
  return 0;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  SoundEffectConfig *config = seConfigMgr_createEmpty();
  if (!config) return 0;
  seConfigMgr_parse(config, reinterpret_cast<const char *>(data), static_cast<int>(size));
  const char *url = nullptr;
  int volume = 0, times = 0, control = 0;
  for (const char *name : {"onfocus", "onkeydown", "onload"})
    for (int value : {-1, 13, 0})
      if (seConfigMgr_find(config, name, value, 0, &url, &volume, &times, &control) && url) (void)std::strlen(url);
  seConfigMgr_find(config, reinterpret_cast<const void *>(intptr_t{686}), 13, 1, &url, nullptr, nullptr, nullptr);
  char path[64];
  seConfigMgr_getDefaultPath(config, path, sizeof path);
  SoundEffectConfigItem item{};
  for (int i = 0; seConfigMgr_item(config, i, &item); ++i)
    for (int p = 0; p < item.pathCount; ++p) (void)std::strlen(item.paths[p]);
  int length = 0;
  std::vector<char> text(reinterpret_cast<const char *>(data), reinterpret_cast<const char *>(data) + size);
  text.push_back('\0');
  seConfigMgr_parseLength(text.data(), &length);
  seConfigMgr_destroy(config);
  return 0;
}
