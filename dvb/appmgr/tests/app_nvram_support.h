// Records of the application NVRAM store for the tests, written and read the engine's way:
// the simulator's geometry, record bytes, storing, reading back with the CRC checked, erasing
// and the walk over the names, and the store on the simulator's block.
#ifndef APP_NVRAM_SUPPORT_H
#define APP_NVRAM_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app_nvram.h"
#include "sdk_digest.h"
#include "wbx_nvram.h"

namespace appnvramtest {

using Bytes = std::vector<uint8_t>;

inline constexpr int L = 65536;
inline constexpr int N = 8;

inline Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 31 + seed * 7 + i / 251) % 253);
  return b;
}

inline void putBig32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// The bytes of a record as the engine writes them: head, data, zero padding to whole sectors.
inline Bytes recordBytes(const std::string &name, const Bytes &data, int type = APP_NVRAM_TYPE_APP) {
  size_t sectors = (data.size() + APP_NVRAM_HEAD_SIZE + L - 1) / L;
  Bytes out(sectors * L, 0);
  out[0] = uint8_t(type);
  putBig32(&out[1], sdk_crc32_update(0, data.data(), unsigned(data.size())));
  putBig32(&out[5], uint32_t(data.size()));
  out[9] = uint8_t(name.size());
  std::memcpy(&out[10], name.data(), std::min<size_t>(name.size(), APP_NVRAM_NAME_ROOM));
  std::memcpy(&out[APP_NVRAM_HEAD_SIZE], data.data(), data.size());
  return out;
}

// Stores a file the engine's way; the record's address, or null.
inline uint8_t *storeFile(const std::string &name, const Bytes &data) {
  int reserved = 0;
  uint8_t *at = AppManagerNvram_getNvram(int(data.size()), &reserved);
  if (at == nullptr) return nullptr;
  Bytes bytes = recordBytes(name, data);
  if (reserved != int(bytes.size()) || AppManagerNvram_openAddress(at, reserved) != at) return nullptr;
  bool ok = true;
  for (int off = 0; ok && off < reserved; off += L) ok = AppManagerNvram_write(at, bytes.data() + off, L) == L;
  AppManagerNvram_close(at);
  return ok ? at : nullptr;
}

// Reads a file back: its data when found and its CRC holds.
inline bool readFile(const std::string &name, Bytes *out = nullptr) {
  uint32_t crc = 0;
  int length = 0;
  uint8_t *at = AppManagerNvram_openFile(name.c_str(), APP_NVRAM_TYPE_APP, &crc, &length);
  if (at == nullptr) return false;
  Bytes data(size_t(length - APP_NVRAM_HEAD_SIZE));
  int got = data.empty() ? 0 : AppManagerNvram_read2(at, data.data(), int(data.size()));
  AppManagerNvram_close(at);
  if (out) *out = data;
  return got == int(data.size()) && sdk_crc32_update(0, data.data(), unsigned(data.size())) == crc;
}

inline bool eraseFile(const std::string &name) {
  uint8_t *at = AppManagerNvram_openFile(name.c_str(), APP_NVRAM_TYPE_APP, nullptr, nullptr);
  if (at == nullptr) return false;
  int erased = AppManagerNvram_erase(at);
  AppManagerNvram_close(at);
  return erased > 0;
}

// The names of the stored records in address order.
inline std::vector<std::string> names() {
  std::vector<std::string> list;
  char name[APP_NVRAM_NAME_ROOM];
  for (uint8_t *p = AppManagerNvram_getByAppId(nullptr, APP_NVRAM_TYPE_APP, name); p;
       p = AppManagerNvram_getByAppId(p, APP_NVRAM_TYPE_APP, name))
    list.emplace_back(name);
  return list;
}

// The simulator's "appmgr" block under a test's folder, scanned by a fresh store.
inline void startStore(const char *root) {
  WbxNvram_install();
  WbxNvram_instanceAt(root);
  AppManagerNvram_init(1);
}
inline void stopStore() {
  AppManagerNvram_init(-1);
  WbxNvram_close();
}

}  // namespace appnvramtest

#endif
