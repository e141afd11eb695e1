// The calls the application manager's fuzz targets need beside the registry's own sources:
// the SDK's printing, the C runtime as the "dvbcore" heap, the clock, trimming, and an empty
// application file system, host files, browser and box identifiers.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>

#include "../../dvbcore/fuzz/dvbcore_heap_stubs.h"
#include "../../dvbcore/fuzz/fuzz_stubs.h"
#include "configure.h"

extern "C" {
int64_t sdk_time_getMs(void) { return 0; }
char *sdk_str_trim(char *text) {
  if (text == nullptr) return nullptr;
  char *start = text;
  while (*start && std::isspace(static_cast<unsigned char>(*start))) ++start;
  size_t n = std::strlen(start);
  while (n > 0 && std::isspace(static_cast<unsigned char>(start[n - 1]))) --n;
  std::memmove(text, start, n);
  text[n] = '\0';
  return text;
}
int sdk_ffs_app_dir_exist(const char *) { return 0; }
int sdk_ffs_app_remove_dir(const char *) { return 0; }
int sdk_ffs_app_remove(const char *) { return 0; }
int sdk_ffs_app_open_dir(const char *) { return 0; }
int sdk_ffs_app_read_dir(int, struct UvoFFSDirEntry *) { return 0; }
int sdk_ffs_app_close_dir(int) { return 0; }
int sdk_file_delete(const char *, int) { return 0; }
int dvbcore_control_openUrl(const char *) { return 0; }
int dvbcore_appInstalledHook(void) { return 0; }
// No configuration: the download manager keeps no raw-extension list.
ConfigureApi *Configure_getApi(void) { return nullptr; }
int Configure_getValue(ConfigureApi *, int32_t, void *) { return -1; }
#ifndef APPMGR_FUZZ_SYSTEM_INFO
// No box identifiers: the selection files never match.
int tavrix_porting_system_get_info(int, char *buffer, int length) {
  if (buffer != nullptr && length > 0) std::memset(buffer, 0, size_t(length));
  return -1;
}
#endif
}
