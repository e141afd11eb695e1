// Check values of host files beside them, read and written through the SDK's host files.
#include "sdk_file_crc.h"

#include <string>

#include "mc_mem.h"
#include "sdk_digest.h"
#include "sdk_file.h"

namespace {

// The CRC-32 of the file, or of its four bytes read as a little-endian value (`asValue`).
bool readValue(const std::string &name, int area, bool asValue, uint32_t &value) {
  int length = 0;
  void *block = sdk_file_read_whole(name.c_str(), area, &length);
  if (!block) return false;
  const auto *bytes = static_cast<const uint8_t *>(block);
  bool ok = true;
  if (!asValue) {
    value = sdk_crc32_update(0, bytes, static_cast<unsigned>(length));
  } else if (length == 4) {
    value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  } else {
    ok = false;
  }
  McMem_free(block, __FILE__, __LINE__);
  return ok;
}

}  // namespace

extern "C" int sdk_file_crc_compute(const char *name, int area, uint32_t *crc) {
  uint32_t value = 0;
  if (!name || !name[0] || !readValue(name, area, false, value)) return 0;
  if (crc) *crc = value;
  return 1;
}

extern "C" int sdk_file_crc_store(const char *name, int area, uint32_t *crc) {
  uint32_t value = 0;
  if (!sdk_file_crc_compute(name, area, &value)) return 0;
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  const std::string pending = std::string(name) + ".crc.new";
  if (sdk_file_replace(pending.c_str(), area, bytes, 4, 1) != 0 ||
      sdk_file_rename_replace(pending.c_str(), (std::string(name) + ".crc").c_str(), area) != 1)
    return 0;
  if (crc) *crc = value;
  return 1;
}

extern "C" int sdk_file_crc_check(const char *name, int area, uint32_t *computed, uint32_t *saved) {
  if (computed) *computed = 0;
  if (saved) *saved = 0;
  uint32_t value = 0;
  if (!sdk_file_crc_compute(name, area, &value)) return 0;
  if (computed) *computed = value;
  uint32_t stored = 0;
  const bool haveStored = readValue(std::string(name) + ".crc", area, true, stored);
  if (saved && haveStored) *saved = stored;
  if (haveStored && stored == value) return 1;
  uint32_t pending = 0;
  return readValue(std::string(name) + ".crc.new", area, true, pending) && pending == value ? 1 : 0;
}
