// The calls the application manager's fuzz targets need beside the registry's own sources:
// the SDK's printing, the C runtime as the "dvbcore" heap, the clock, trimming, an empty
// application file system, browser and box identifiers, host files served from memory
// (fuzz_hostFile is what a read opens; a write's whole file lands in fuzz_writtenFile), and
// the application NVRAM region as fuzz_region (fuzz_sectorLength bytes a sector; erased bytes
// 0xFF).
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../dvbcore/fuzz/dvbcore_heap_stubs.h"
#include "../../dvbcore/fuzz/fuzz_stubs.h"
#include "configure.h"
#include "sdk_time.h"

inline std::vector<uint8_t> fuzz_hostFile;
inline std::vector<uint8_t> fuzz_writtenFile;
inline size_t fuzz_hostPosition = 0;
inline int fuzz_hostHandle = 0;
inline std::vector<uint8_t> fuzz_region;
inline int fuzz_sectorLength = 256;
inline std::vector<uint8_t> fuzz_appFile;
inline size_t fuzz_appPosition = 0;
inline const char *fuzz_rawExtensions = nullptr;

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
int sdk_ffs_app_size(int) { return int(fuzz_appFile.size()); }
int sdk_ffs_app_list(int, char ***, int *) { return 0; }
// The package targets bring an application file system of their own (several files in memory).
#ifndef APPMGR_FUZZ_OWN_APP_FILES
// One APP file served from fuzz_appFile (a read of an empty one fails to open); writes are
// dropped.
int sdk_ffs_app_open(const char *, const char *mode) {
  fuzz_appPosition = 0;
  return mode && mode[0] == 'r' && fuzz_appFile.empty() ? -1 : 1;
}
int sdk_ffs_app_close(int) { return 0; }
int sdk_ffs_app_seek(int, int offset, int) {
  fuzz_appPosition = size_t(std::max(0, offset));
  return 0;
}
int sdk_ffs_app_read(int, void *buffer, int length) {
  if (length <= 0 || fuzz_appPosition >= fuzz_appFile.size()) return 0;
  size_t n = std::min(fuzz_appFile.size() - fuzz_appPosition, size_t(length));
  std::memcpy(buffer, fuzz_appFile.data() + fuzz_appPosition, n);
  fuzz_appPosition += n;
  return int(n);
}
int sdk_ffs_app_write(int, const void *, int length) { return length; }
int sdk_ffs_app_dir_create_path(const char *) { return 0; }
#endif
int sdk_ffs_app_dir_exist(const char *) { return 0; }
int sdk_ffs_app_remove_dir(const char *) { return 0; }
int sdk_ffs_app_remove(const char *) { return 0; }
int sdk_ffs_app_open_dir(const char *) { return 0; }
int sdk_ffs_app_read_dir(int, struct UvoFFSDirEntry *) { return 0; }
int sdk_ffs_app_close_dir(int) { return 0; }
int sdk_file_delete(const char *, int) { return 0; }
intptr_t sdk_file_open(const char *, const char *) {
  fuzz_hostPosition = 0;
  return reinterpret_cast<intptr_t>(&fuzz_hostHandle);
}
int sdk_file_close(intptr_t) { return 0; }
int sdk_file_flush(intptr_t) { return 0; }
int64_t sdk_file_size(intptr_t) { return int64_t(fuzz_hostFile.size()); }
int sdk_file_read(intptr_t, void *buffer, int count) {
  size_t n = std::min(fuzz_hostFile.size() - fuzz_hostPosition, size_t(count));
  if (n > 0) std::memcpy(buffer, fuzz_hostFile.data() + fuzz_hostPosition, n);
  fuzz_hostPosition += n;
  return int(n);
}
int sdk_file_host_path(const char *name, int, char *out, int size) {
  std::snprintf(out, size_t(size), "/fuzz/%s", name);
  return 1;
}
int sdk_file_replace(const char *, int, const void *data, int length, int) {
  fuzz_writtenFile.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + length);
  return 0;
}
int tavrix_porting_nvram_info(void **base, int *count, int *length, int) {
  *base = fuzz_region.empty() ? nullptr : fuzz_region.data();
  *count = fuzz_sectorLength > 0 ? int(fuzz_region.size()) / fuzz_sectorLength : 0;
  *length = fuzz_sectorLength;
  return 0;
}
bool fuzz_inRegion(const void *address, int length) {
  auto *p = static_cast<const uint8_t *>(address);
  return length >= 0 && p >= fuzz_region.data() && size_t(p - fuzz_region.data()) + size_t(length) <= fuzz_region.size();
}
int tavrix_porting_nvram_burn(void *address, const void *data, int length, int) {
  if (!fuzz_inRegion(address, length)) std::abort();
  std::memmove(address, data, size_t(length));
  return length;
}
int tavrix_porting_nvram_erase(void *address, int length) {
  if (!fuzz_inRegion(address, length)) std::abort();
  std::memset(address, 0xFF, size_t(length));
  return 1;
}
// The wall clock at 0; an endtime counts its years, days and seconds, so both an expired and
// a live item can come from the input.
int64_t sdk_time_getWallClock(void *) { return 0; }
int sdk_getTimeZone(void) { return 0; }
int64_t sdk_mktime(const SdkTm *t) {
  return t ? ((int64_t(t->tm_year) - 70) * 365 + t->tm_yday) * 86400 + t->tm_sec : -1;
}
int dvbcore_control_openUrl(const char *) { return 0; }
int dvbcore_appInstalledHook(void) { return 0; }
// No configuration: the download manager keeps no raw-extension list. A target that sets
// fuzz_rawExtensions is answered that text as item 47 through any handle.
ConfigureApi *Configure_getApi(void) { return nullptr; }
int Configure_getValue(ConfigureApi *api, int32_t id, void *out) {
  if (api == nullptr || id != 47 || fuzz_rawExtensions == nullptr) return -1;
  intptr_t text = reinterpret_cast<intptr_t>(fuzz_rawExtensions);
  std::memcpy(out, &text, sizeof text);
  return 0;
}
#ifndef APPMGR_FUZZ_SYSTEM_INFO
// No box identifiers: the selection files never match.
int tavrix_porting_system_get_info(int, char *buffer, int length) {
  if (buffer != nullptr && length > 0) std::memset(buffer, 0, size_t(length));
  return -1;
}
#endif
}
