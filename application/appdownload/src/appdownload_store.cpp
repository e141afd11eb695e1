// Application packages into the cache: a package (an optional 32-byte header, then a table of
// entries in format 0 or 2 and their data, or a plain file: "format 111") is unpacked into
// "/cache/<urlId>/", from where pages load its files as "dvb://cache/<urlId>/<name>"; the
// backup copy of an appstream package; and purging the least recently used ready groups when
// the cache runs short. Every file goes through the flash file systems (sdk_ffs_*).
//
// Package data is outside input: every offset and size is checked with 64-bit sums against the
// package, a name that would leave the group's folder is refused, and a truncated entry ends
// the unpacking as bad data.
#include "appdownload_internal.h"

#include "sdk_digest.h"
#include "sdk_ffs.h"
#include "sdk_print.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kHeaderSize = 32;
constexpr size_t kFormat0Entry = 36;
constexpr size_t kFormat0Name = 24;
constexpr size_t kFormat2Fixed = 16;
constexpr size_t kMaxName = 255;
constexpr int kFormat111 = 111;

uint32_t be32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void *allocate(PluginDownloadManager *m, size_t size) {
  if (m && m->browser && m->browser->memAlloc) return m->browser->memAlloc(static_cast<uint32_t>(size));
  return std::malloc(size);
}
void release(PluginDownloadManager *m, void *block) {
  if (m && m->browser && m->browser->memFree)
    m->browser->memFree(block);
  else
    std::free(block);
}

// zlib's CRC-32 (from 0): the SDK's reflected step with zlib's inversions around it.
uint32_t packageCrc(const uint8_t *data, uint64_t length) {
  return ~sdk_crc32_update(0xFFFFFFFFu, data, static_cast<unsigned>(length));
}

std::string groupFolder(int urlId) { return "/cache/" + std::to_string(urlId) + "/"; }

// Reads the whole flash file at `path` into memory of the manager. 0, or the store's code.
struct WholeFile {
  uint8_t *data = nullptr;
  int size = 0;
};
int readWhole(PluginDownloadManager *m, const char *path, const char *who, int urlId, WholeFile &out) {
  const int h = sdk_ffs_file_open(path, "rb");
  if (h <= 0) {
    APPDL_LOG(1, "[NPPlugin][AppStreamp] %s: failed to open %s\n", who, path);
    return kStoreNoFile;
  }
  const int size = sdk_ffs_file_size(h);
  if (size <= 0) {
    APPDL_LOG(1, "[NPPlugin][AppStreamp] %s: file %s size is %d\n", who, path, size);
    sdk_ffs_file_close(h);
    return kStoreNoFile;
  }
  auto *data = static_cast<uint8_t *>(allocate(m, static_cast<size_t>(size)));
  if (!data) {
    if (std::strcmp(who, "PluginDownload_store") == 0)
      APPDL_LOG(1, "[NPPlugin][AppStreamp] PluginDownload_store: app %d failed to allocate %d buffer for decode\n", urlId,
                size);
    else
      APPDL_LOG(1, "[NPPlugin][AppStreamp] PluginDownload_storeBackup: %d failed to allocate %d buffer for decode\n",
                urlId, size);
    sdk_ffs_file_close(h);
    return kStoreBadArgument;
  }
  sdk_ffs_file_seek(h, 0, 0);
  int got = 0;
  while (got < size) {
    const int n = sdk_ffs_file_read(h, data + got, size - got);
    if (n <= 0) break;
    got += n;
  }
  sdk_ffs_file_close(h);
  if (got != size) {
    APPDL_LOG(1, "[NPPlugin][AppStreamp] %s: file %s size is %d\n", who, path, got);
    release(m, data);
    return kStoreNoFile;
  }
  out.data = data;
  out.size = size;
  return 0;
}

// Writes one member below the group's folder, making its sub-folders. 0 or kStoreWriteFailed.
int writeMember(int urlId, const std::string &name, const uint8_t *data, uint32_t size) {
  const std::string path = groupFolder(urlId) + name;
  const size_t slash = path.rfind('/');
  sdk_ffs_dir_create_path(path.substr(0, slash).c_str());
  const int h = path.size() <= SDK_FFS_MAX_PATH ? sdk_ffs_file_open(path.c_str(), "wb") : -1;
  if (h <= 0) {
    APPDL_LOG(1, "[NPPlugin][AppStreamp] PluginDownload_decode: file to open %s\n", path.c_str());
    return kStoreWriteFailed;
  }
  int rc = 0;
  uint32_t done = 0;
  while (done < size) {
    const int n = sdk_ffs_file_write(h, data + done, static_cast<int>(size - done));
    if (n <= 0) {
      APPDL_LOG(1, "[NPPlugin][AppStreamp] PluginDownload_decode: file to open %s\n", path.c_str());
      rc = kStoreWriteFailed;
      break;
    }
    done += static_cast<uint32_t>(n);
  }
  sdk_ffs_file_close(h);
  return rc;
}

}  // namespace

void appdownload_breakpoint(const char *file, long line) {
  APPDL_LOG(1, "%s(%ld) : breakpoint!\n", file, line);
  sdk_debugBreak();
}

bool appdownload_safeMemberName(const char *name, size_t length) {
  if (!name || length == 0 || length > kMaxName || name[0] == '/') return false;
  size_t segmentStart = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && (name[i] == '\0' || name[i] == '\\')) return false;
    if (i < length && name[i] != '/') continue;
    const size_t segment = i - segmentStart;
    if (segment == 0) return false;                                                          // "a//b", "a/"
    if (segment == 2 && name[segmentStart] == '.' && name[segmentStart + 1] == '.') return false;  // ".."
    segmentStart = i + 1;
  }
  return true;
}

void appdownload_removeGroupFolder(int urlId) {
  const std::string folder = "/cache/" + std::to_string(urlId);
  if (sdk_ffs_dir_exist(folder.c_str()) > 0) sdk_ffs_dir_remove(folder.c_str());
}

int PluginDownload_decode(PluginDownloadManager *m, PluginDownloadGroup *g, const uint8_t *data, int size) {
  if (!g || !data || size <= 0) return kStoreBadArgument;
  appdownload_removeGroupFolder(g->urlId);
  const uint64_t total = static_cast<uint64_t>(size);
  int format = kFormat111;
  uint64_t tableStart = 0;
  if (total > kHeaderSize && data[0] == 0x18 && data[1] == 0x1C && data[2] == 0x1D && data[30] == 0x0D &&
      data[31] == 0x0A) {
    format = data[10];
    tableStart = kHeaderSize;
  }
  const uint64_t area = total - tableStart;  // offsets count from the table's start
  const uint8_t *base = data + tableStart;
  if (format != 0 && format != 2 && format != kFormat111) {
    APPDL_LOG(1, "[NPPlugin][AppStreamp] PluginDownload_decode: data error\n");
    APPDL_BREAK();
    return kStoreBadData;
  }
  uint64_t at = 0;
  // A format-0 table has no end mark: it runs up to the package's end, or up to the first
  // byte of data an entry names, so that the data behind the table is not read as entries.
  uint64_t tableEnd = area;
  for (;;) {
    std::string name;
    uint64_t offset = 0, length = 0;
    uint32_t crc = 0;
    if (format == kFormat111) {
      const char *url = g->url ? g->url : "";
      const char *slash = std::strrchr(url, '/');
      name = slash ? slash + 1 : url;
      length = area;
    } else if (format == 0) {
      if (at >= tableEnd) return 0;
      if (at + kFormat0Entry > area) {
        APPDL_LOG(1, "[NPPlugin][AppStreamp] PluginDownload_decode: data error\n");
        APPDL_BREAK();
        return kStoreBadData;
      }
      const uint8_t *e = base + at;
      name.assign(reinterpret_cast<const char *>(e), strnlen(reinterpret_cast<const char *>(e), kFormat0Name));
      offset = be32(e + 24);
      length = be32(e + 28);
      crc = be32(e + 32);
      at += kFormat0Entry;
      if (length > 0 && offset < tableEnd) tableEnd = offset;
    } else {
      if (at + 2 > area) {
        APPDL_LOG(1, "[NPPlugin][AppStreamp] PluginDownload_decode: data error\n");
        APPDL_BREAK();
        return kStoreBadData;
      }
      const uint16_t nameLength = be16(base + at);
      if (nameLength == 0) return 0;  // the end mark
      if (at + kFormat2Fixed + nameLength > area || nameLength > kMaxName) {
        APPDL_LOG(1, "[NPPlugin][AppStreamp] PluginDownload_decode: data error\n");
        APPDL_BREAK();
        return kStoreBadData;
      }
      const uint8_t *e = base + at;
      offset = be32(e + 2);
      length = be32(e + 6);
      crc = be32(e + 10);
      name.assign(reinterpret_cast<const char *>(e + kFormat2Fixed), nameLength);
      at += kFormat2Fixed + nameLength;
    }
    if (offset + length > area) {
      APPDL_LOG(1, "[NPPlugin][AppStreamp] PluginDownload_decode: data error\n");
      APPDL_BREAK();
      return kStoreBadData;
    }
    if (!appdownload_safeMemberName(name.data(), name.size())) {
      APPDL_LOG(1, "[NPPlugin][AppStreamp] PluginDownload_decode: member name refused (%u bytes)\n",
                static_cast<unsigned>(name.size()));
      APPDL_BREAK();
      return kStoreBadData;
    }
    const uint8_t *member = base + offset;
    if (format != kFormat111 && packageCrc(member, length) != crc) {
      APPDL_LOG(1, "[NPPlugin][AppStreamp] PluginDownload_decode: %s error crc32\n", name.c_str());
      APPDL_BREAK();
      return kStoreBadData;
    }
    const int need = static_cast<int>(length);
    if (sdk_ffs_free_space(kCacheFileSystem) < need && PluginDownloadManager_purge(m, g, need) != 0) {
      APPDL_LOG(1, "[AppStreamp][PluginDownload_decode] no space to store %s, free/need=%d/%d\n", name.c_str(),
                sdk_ffs_free_space(kCacheFileSystem), need);
      APPDL_BREAK();
      return kStoreNoSpace;
    }
    if (writeMember(g->urlId, name, member, static_cast<uint32_t>(length)) != 0) {
      APPDL_BREAK();
      return kStoreWriteFailed;
    }
    if (format == kFormat111) return 0;
  }
}

int PluginDownload_store(PluginDownloadManager *m, PluginDownloadGroup *g, const char *path) {
  if (!g || !path) {
    APPDL_BREAK();
    return kStoreBadArgument;
  }
  WholeFile file;
  const int rc = readWhole(m, path, "PluginDownload_store", g->urlId, file);
  if (rc != 0) {
    APPDL_BREAK();
    return rc;
  }
  const int decoded = PluginDownload_decode(m, g, file.data, file.size);
  release(m, file.data);
  return decoded;
}

int PluginDownload_storeBackup(PluginDownloadManager *m, PluginDownloadGroup *g, const char *path) {
  if (!g || !path) {
    APPDL_BREAK();
    return kStoreBadArgument;
  }
  const char *slash = std::strrchr(path, '/');
  const char *name = slash ? slash + 1 : path;
  // The backup is named after the package in the cache's top folder; a name that does not fit
  // the field, or that is not a plain file name, fails the backup.
  if (std::strlen(name) > sizeof g->backupPath - 1 - std::strlen("/cache/") ||
      !appdownload_safeMemberName(name, std::strlen(name))) {
    APPDL_LOG(1, "[NPPlugin][AppStreamp] PluginDownload_storeBackup: backup name of %s refused\n", path);
    g->backupPath[0] = '\0';
    APPDL_BREAK();
    return kStoreBadArgument;
  }
  std::snprintf(g->backupPath, sizeof g->backupPath, "/cache/%s", name);
  sdk_ffs_file_remove(g->backupPath, kCacheFileSystem);
  WholeFile file;
  int rc = readWhole(m, path, "PluginDownload_storeBackup", g->urlId, file);
  if (rc != 0) {
    APPDL_BREAK();
    return rc;
  }
  const int h = sdk_ffs_file_open(g->backupPath, "wb");
  rc = h > 0 && sdk_ffs_file_write(h, file.data, file.size) == file.size ? 0 : kStoreWriteFailed;
  if (h > 0) sdk_ffs_file_close(h);
  release(m, file.data);
  if (rc != 0) {
    APPDL_BREAK();
    return rc;
  }
  APPDL_LOG(7, "[NPPlugin][AppStreamp] PluginDownload_storeBackup: %s -> %s \n", path, g->backupPath);
  return 0;
}

int PluginDownloadManager_purge(PluginDownloadManager *m, PluginDownloadGroup *current, int need) {
  if (m) {
    for (int i = 0; i < m->count; ++i) {
      PluginDownloadGroup *g = m->groups[i];
      if (!g || g->state != kGroupReady) continue;
      if (g == current) {
        APPDL_LOG(1, "[NPPlugin][AppStreamp] PluginDownloadManager_purge: all old plugin purged, but cache not enough\n");
        break;
      }
      appdownload_removeGroupFolder(g->urlId);
      g->state = kGroupIdle;
      if (sdk_ffs_free_space(kCacheFileSystem) > need) return 0;
    }
  }
  APPDL_LOG(1, "[NPPlugin][AppStreamp] PluginDownloadManager_purge: failed to purge data, free/need=%d/%d\n",
            sdk_ffs_free_space(kCacheFileSystem), need);
  APPDL_BREAK();
  return -1;
}
