// Middleware paths to host paths: the text is rewritten here (backslashes, "file:///", drive
// letters through the device manager's drive table); the OS layer maps the result under the
// box's file-system root. The drive lookup is a hook the device manager sets.
#include "storage_file.h"

#include "sdk_ini.h"
#include "storage_log.h"

#include <atomic>
#include <cstring>
#include <strings.h>
#include <string>

namespace {

std::atomic<StorageLogic2Path> g_logic2Path{nullptr};

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDrive(const std::string &text, size_t at) {
  return text.size() >= at + 2 && isLetter(text[at]) && text[at + 1] == ':';
}

// Plain mode unless "no-use-source-path-prefix" is set to something that does not begin "yes".
bool sourcePrefixMode() {
  const char *value = sdk_ini_getString("no-use-source-path-prefix");
  if (value == nullptr) return false;
  return strncasecmp(value, "yes", 3) != 0;
}

// "/" + the device path without one trailing '/' + what follows "X:".
std::string drivePath(const std::string &device, const std::string &rest) {
  std::string base = device;
  if (!base.empty() && base.back() == '/') base.pop_back();
  return "/" + base + rest;
}

}  // namespace

extern "C" {

void storage_setLogic2Path(StorageLogic2Path lookup) { g_logic2Path.store(lookup); }

char *storage_get_real_path(const char *source, char *buffer, int size) {
  if (source == nullptr) {
    STORAGE_LOG(7, "storage_get_real_path: src:NULL");
    return nullptr;
  }
  STORAGE_LOG(7, "storage_get_real_path: src:%s.", source);
  if (std::strlen(source) > STORAGE_PATH_MAX) {
    STORAGE_LOG(7, "storage_get_real_path: file name length > 256, error!");
    return nullptr;
  }
  std::string text(source);
  for (char &c : text)
    if (c == '\\') c = '/';
  if (strncasecmp(text.c_str(), "file:///", 8) == 0) text.erase(0, 8);

  const bool prefixMode = sourcePrefixMode();
  size_t at = 0;
  if (prefixMode)
    while (at < text.size() && text[at] == '/') ++at;

  std::string result;
  if (isDrive(text, at)) {
    const char letter = text[at];
    const StorageLogic2Path lookup = g_logic2Path.load();
    const char *device = lookup ? lookup(letter) : nullptr;
    std::string devicePath;
    if (device != nullptr) {
      devicePath = device;
    } else if (prefixMode) {
      devicePath = std::string(1, letter) + "/";
    } else {
      STORAGE_LOG(7, "storage_get_real_path: DeviceManager_logic2Path('%c') failed!, return NULL.", letter);
      return nullptr;
    }
    result = drivePath(devicePath, text.substr(at + 2));
    STORAGE_LOG(7, "storage_get_real_path: dest[1]:%s", result.c_str());
  } else {
    const bool oneSlash = prefixMode && text.size() >= 1 && text[0] == '/' && (text.size() < 2 || text[1] != '/');
    result = oneSlash ? "/" + text : text;
    STORAGE_LOG(7, "storage_get_real_path: dest[2]:%s", result.c_str());
  }
  if (buffer == nullptr || size <= 0 || result.size() + 1 > static_cast<size_t>(size)) {
    STORAGE_LOG(7, "storage_get_real_path: %s does not fit %d bytes", result.c_str(), size);
    return nullptr;
  }
  std::memcpy(buffer, result.c_str(), result.size() + 1);
  return buffer;
}

char *tavrix_storage_get_real_path(const char *source, char *buffer, int size) {
  return storage_get_real_path(source, buffer, size);
}

}  // extern "C"
