// The application-cache test mirror: copies of the installed files and their log in the host's
// base area, every path built from the mirror's root (no change of the working directory,
// which other threads share).
#include "app_cache_mirror.h"

#include <strings.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app_download.h"
#include "app_registry.h"
#include "app_text.h"
#include "datastream.h"
#include "dvb_delivery.h"
#include "dvb_si.h"
#include "dvbcore_interface.h"
#include "sdk_ffs.h"
#include "sdk_file.h"
#include "sdk_time.h"

namespace appmgr {
namespace {

constexpr int kChunk = 1024;
constexpr size_t kLogColumn = 110;
// Inflated package files above this are not mirrored whole: the raw data is saved instead.
constexpr size_t kInflateLimit = 16u << 20;
// Received packages above this are not mirrored.
constexpr int kReceivedLimit = 64 << 20;

std::atomic<bool> g_on{false};
intptr_t g_log = 0;
std::atomic<AppMirrorOptionGetter> g_getter{nullptr};

const std::string kRoot = std::string(APP_MIRROR_ROOT) + "/";
const std::string kCacheDir = kRoot + APP_MIRROR_CACHE;
const std::string kCache = kCacheDir + "/";

// A relative path inside its tree: separators unified, "." and empty parts dropped, ".."
// taking back one part; false when it would climb above the tree or holds a control byte.
bool normalise(const std::string &in, std::string &out) {
  std::vector<std::string> parts;
  std::string part;
  auto flush = [&]() {
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
    return true;
  };
  for (char c : in) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c == '/' || c == '\\') {
      if (!flush()) return false;
    } else {
      part += c;
    }
  }
  if (!flush()) return false;
  out.clear();
  for (const std::string &p : parts) out += (out.empty() ? "" : "/") + p;
  return !out.empty();
}

// The path of an absolute URL after its host, for the kinds the engine knows; false for any
// other scheme. A text without a scheme is kept.
bool pathOfUrl(const std::string &text, std::string &out) {
  const size_t scheme = text.find("://");
  if (scheme == std::string::npos) {
    out = text;
    return true;
  }
  if (AppMgr_urlKind(text.c_str()) == APP_URL_OTHER) return false;
  const size_t slash = text.find_first_of("/\\", scheme + 3);
  out = slash == std::string::npos ? std::string() : text.substr(slash + 1);
  return true;
}

void logLine(const std::string &line) {
  if (g_log == 0) return;
  const std::string ended = line + "\r\n";
  sdk_file_write(g_log, ended.data(), int(ended.size()));
  sdk_file_flush(g_log);
}

long long nowMs() { return static_cast<long long>(sdk_time_getMs()); }

void logAdd(const std::string &path, const char *source, long long bytes) {
  std::string line = "[ADD]    " + path;
  if (source && *source) line += std::string(" [ ") + source + " ]";
  line += " " + std::to_string(nowMs());
  if (line.size() < kLogColumn) line.append(kLogColumn - line.size(), ' ');
  line += std::to_string(bytes) + "(bytes)";
  logLine(line);
}

// The upper 16 bits of the frequency of the delivery now tuned, 0 without one.
uint32_t currentFrequencyHigh() {
  DvbSiManager *si = DvbSiManager_getHandle();
  void *delivery = nullptr;
  if (si == nullptr || DvbSiManager_getProperty(si, 503, &delivery) != 0 || delivery == nullptr) return 0;
  uint32_t frequency = 0;
  DeliverySystem_getProperty(static_cast<const DeliverySystem *>(delivery), 3, &frequency);
  return frequency >> 16;
}

// Copies from a reader into the target; the bytes written, -1 when the source failed.
template <typename Read>
long long copyInto(intptr_t target, Read &&read) {
  char chunk[kChunk];
  long long total = 0;
  for (;;) {
    const int n = read(chunk, kChunk);
    if (n <= 0) break;
    if (sdk_file_write(target, chunk, n) != n) break;
    total += n;
  }
  return total;
}

long long fill(intptr_t target, int kind, const char *name, const char *path, const void *data, int length) {
  switch (kind) {
    case APP_MIRROR_HOST_FILE:
    case APP_MIRROR_HOST_PAGE: {
      const intptr_t source = name ? sdk_file_open(name, "rb") : 0;
      if (source == 0) return -1;
      const long long n = copyInto(target, [&](char *b, int c) { return sdk_file_read(source, b, c); });
      sdk_file_close(source);
      return n;
    }
    case APP_MIRROR_APP_FILE: {
      const int source = path ? sdk_ffs_app_open(path, "rb") : -1;
      if (source <= 0) return -1;
      const long long n = copyInto(target, [&](char *b, int c) { return sdk_ffs_app_read(source, b, c); });
      sdk_ffs_app_close(source);
      return n;
    }
    case APP_MIRROR_STREAM: {
      auto *stream = static_cast<DataStream *>(const_cast<void *>(data));
      if (stream == nullptr) return -1;
      const long long n = copyInto(target, [&](char *b, int c) { return int(DataStream_read(stream, b, c)); });
      DataStream_seek(stream, 0, 0);
      return n;
    }
    case APP_MIRROR_BYTES: {
      if (data == nullptr && length > 0) return -1;
      long long written = 0;
      for (int at = 0; at < length; at += kChunk) {
        const int n = length - at < kChunk ? length - at : kChunk;
        if (sdk_file_write(target, static_cast<const char *>(data) + at, n) != n) break;
        written += n;
      }
      return written;
    }
    default:
      DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.saveFileToDisc undefined the type!!!\n");
      return -1;
  }
}

bool inflateAll(const uint8_t *data, size_t length, std::vector<uint8_t> &out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<uint8_t *>(data);
  z.avail_in = uInt(length);
  uint8_t chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK && out.size() <= kInflateLimit) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END && !out.empty();
}

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Deletes the files and folders below a folder of the base area (but a top-level file named
// keep).
void removeBelow(const char *folder, const char *keep) {
  if (folder == nullptr) return;
  const std::string base = folder;
  std::vector<std::string> files, dirs;
  if (SdkDir dir = sdk_dir_open(base.c_str())) {
    SdkDirEntry entry{};
    while (sdk_dir_read(dir, &entry) == 1) {
      if (entry.kind == SDK_DIR_ENTRY_DIRECTORY) dirs.push_back(base + "/" + entry.name);
      else if (keep == nullptr || std::strcmp(entry.name, keep) != 0) files.push_back(base + "/" + entry.name);
      entry = SdkDirEntry{};
    }
    sdk_dir_close(dir);
  }
  for (const std::string &f : files) sdk_file_delete(f.c_str(), SDK_FILE_AREA_BASE);
  for (const std::string &d : dirs) {
    removeBelow(d.c_str(), nullptr);
    sdk_dir_delete(d.c_str());
  }
}

}  // namespace
}  // namespace appmgr

using namespace appmgr;

extern "C" {

void AppMgrTest_setOptionGetter(AppMirrorOptionGetter getter) { g_getter = getter; }

int AppMgrTest_isOn(void) { return g_on ? 1 : 0; }

void AppMgrTest_init(int mode) {
  if (mode != 1) {
    if (g_log) sdk_file_close(g_log);
    g_log = 0;
    g_on = false;
    return;
  }
  const AppMirrorOptionGetter getter = g_getter.load();
  const char *value = getter ? getter(APP_MIRROR_OPTION) : Win32Browser_getOption(APP_MIRROR_OPTION);
  if (value == nullptr || strcasecmp(value, "yes") != 0 || g_on) return;
  g_log = sdk_file_open((kCache + APP_MIRROR_LOG).c_str(), "wb");
  g_on = true;
  APPMGR_LOG("APPMANAGER.AppMgrTest_init mirror on (log %s)\n", g_log ? "open" : "not opened");
}

int saveFileToDisc(const char *name, const char *path, const char *sourceUrl, const void *data, int length, int kind,
                   int cacheFlag) {
  if (!g_on) return 0;
  std::string target;
  std::string pathPart;
  if (path != nullptr && !pathOfUrl(path, pathPart)) {
    APPMGR_LOG("APPMANAGER.saveFileToDisc %s refused: not a scheme of the engine\n", path);
    return 0;
  }
  if (cacheFlag) target = pathPart;
  else if (path == nullptr) target = name ? name : "";
  else target = std::string(name ? name : "") + pathPart;
  if (kind == APP_MIRROR_HOST_PAGE && !cacheFlag && sourceUrl && strncasecmp(sourceUrl, "dvb://", 6) == 0) {
    const char *locator = sourceUrl + 6;
    const size_t end = std::strcspn(locator, "/\\");
    const size_t first = target.find_first_of("/\\", target[0] == '/' || target[0] == '\\' ? 1 : 0);
    char head[16];
    std::snprintf(head, sizeof head, "%x_", unsigned(currentFrequencyHigh()));
    target = head + std::string(locator, end) + "/" + (first == std::string::npos ? "" : target.substr(first + 1));
  }
  std::string relative;
  if (!normalise(target, relative)) return 0;
  const std::string host = (cacheFlag ? kCache : kRoot) + relative;
  const intptr_t out = sdk_file_open(host.c_str(), "wb");
  if (out == 0) return 0;
  const long long bytes = fill(out, kind, name, path, data, length);
  sdk_file_close(out);
  if (bytes < 0) return 0;
  if (cacheFlag) logAdd(relative, sourceUrl, bytes);
  return 1;
}

int saveDataToDisc(const char *prefix, int sldId, const char *location, const char *name, const uint8_t *data,
                   int length, int cacheFlag, int packing) {
  if (!g_on || name == nullptr || length < 0 || (data == nullptr && length > 0)) return 0;
  std::string path;
  if (prefix) {
    char head[64];
    std::snprintf(head, sizeof head, "%s%d/", prefix, sldId);
    path = head;
  }
  path += std::string(location ? location : "") + name;
  const uint8_t *bytes = data;
  size_t size = size_t(length);
  std::vector<uint8_t> inflated;
  if ((packing == 1 || packing == 2) && inflateAll(data, size, inflated)) {
    bytes = inflated.data();
    size = inflated.size();
    if (packing == 2) {
      // A length byte n, n + 6 bytes, then the offset of the file's own bytes.
      const size_t at = size > 0 ? size_t(inflated[0]) + 7 : size;
      if (at + 4 <= size && be32(bytes + at) <= size) {
        const size_t offset = be32(bytes + at);
        bytes += offset;
        size -= offset;
      } else {
        bytes = data;
        size = size_t(length);
      }
    }
  }
  if (cacheFlag) return saveFileToDisc(nullptr, path.c_str(), nullptr, bytes, int(size), APP_MIRROR_BYTES, 1);
  return saveFileToDisc(path.c_str(), nullptr, nullptr, bytes, int(size), APP_MIRROR_BYTES, 0);
}

int saveEitToDisc(const char *path, const uint8_t *data, int length) {
  if (!g_on || path == nullptr || data == nullptr || length <= 0) return 0;
  const char *file = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') file = p + 1;
  int saved = saveFileToDisc((std::string("parse_eit/eit_dat/") + file).c_str(), nullptr, nullptr, data, length,
                             APP_MIRROR_BYTES, 0);
  const size_t end = size_t(length);
  size_t at = 0;
  while (at < end && data[at] != 0) {
    const size_t n = data[at];
    if (at + 1 + n + 13 > end) break;
    const std::string name(reinterpret_cast<const char *>(data + at + 1), n);
    const uint32_t offset = be32(data + at + 1 + n + 5);
    const uint32_t size = be32(data + at + 1 + n + 9);
    if (offset <= end && size <= end - offset)
      saved += saveFileToDisc(("parse_eit/eit_sec/" + name).c_str(), nullptr, nullptr, data + offset, int(size),
                              APP_MIRROR_BYTES, 0);
    at += 1 + n + 13;
  }
  return saved;
}

void AppMgrTest_removeAll(const char *folder) { removeBelow(folder, nullptr); }

int AppMgrTest_rmdir(const char *path) {
  if (!g_on || sdk_path_exists(kCacheDir.c_str()) != 1) return 0;
  std::string relative;
  if (path != nullptr && !normalise(path, relative)) return 0;
  logLine("[RMDIR]  " + relative + " " + std::to_string(nowMs()));
  if (path == nullptr) {
    // The cache tree's contents; the open log stays.
    removeBelow(kCacheDir.c_str(), APP_MIRROR_LOG);
    return 1;
  }
  const std::string folder = kCache + relative;
  removeBelow(folder.c_str(), nullptr);
  return sdk_dir_delete(folder.c_str()) == 0 ? 1 : 0;
}

void AppMgrTest_received(const char *name, const char *sourceUrl, int kind, const void *source, int size) {
  if (!g_on || name == nullptr || source == nullptr || size < 0 || size > kReceivedLimit) return;
  if (kind == APP_SOURCE_STREAM) {
    saveFileToDisc(name, nullptr, sourceUrl, source, size, APP_MIRROR_STREAM, 0);
    return;
  }
  if (kind != APP_SOURCE_FLASH) return;
  const int fd = sdk_ffs_file_open(static_cast<const char *>(source), "r");
  if (fd <= 0) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  const int n = size > 0 ? sdk_ffs_file_read(fd, bytes.data(), size) : 0;
  sdk_ffs_file_close(fd);
  if (n == size) saveFileToDisc(name, nullptr, sourceUrl, bytes.data(), size, APP_MIRROR_BYTES, 0);
}

void AppMgrTest_removed(const char *path) {
  if (!g_on || path == nullptr) return;
  std::string relative;
  if (!normalise(path, relative)) return;
  if (sdk_path_exists((kCache + relative).c_str()) != 1) return;
  if (AppMgrTest_unlink(relative.c_str()) == 0) AppMgrTest_rmdir(relative.c_str());
}

int AppMgrTest_unlink(const char *path) {
  std::string relative;
  if (!g_on || path == nullptr || sdk_path_exists(kCacheDir.c_str()) != 1 || !normalise(path, relative)) return 0;
  logLine("[UNLINK] " + relative + " " + std::to_string(nowMs()));
  return sdk_file_delete((kCache + relative).c_str(), SDK_FILE_AREA_BASE) == 1 ? 1 : 0;
}

}  // extern "C"
