// The thumbnail service: thumbnails of local pictures from the folder's Thumbs.db, the EXIF
// data or a decode, with the folders' Thumbs.db files cached and written back.
#include "thumbnail_service.h"

#include "image_manager.h"
#include "mc_file.h"
#include "mc_mem.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "thumbs_db.h"

#include <glib.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#define THUMB_LOG(level, ...) SDK_LOG("debug-webcore-level", level, __VA_ARGS__)

namespace {

constexpr int64_t kDefaultCacheBytes = 4 << 20;
constexpr int64_t kMaxPictureBytes = 64 << 20;

struct Folder {
  ThumbsDb *db = nullptr;
  bool modified = false;
  bool unreadable = false;  // a Thumbs.db is there but cannot be read: never overwritten
  uint64_t lastUse = 0;
};

std::mutex g_lock;
std::map<std::string, Folder> g_folders;  // by the folder's real path
uint64_t g_useClock = 0;
std::atomic<int> g_decodes{0};

std::string dbPathOf(const std::string &folder) { return folder + "/Thumbs.db"; }

bool readWhole(const std::string &path, std::vector<uint8_t> &out, int64_t limit) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > limit) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return static_cast<int64_t>(out.size()) == st.st_size;
}

int64_t cacheLimit() {
  const int configured = sdk_ini_getInt("thumbnail-cache-size");
  return configured > 0 ? configured : kDefaultCacheBytes;
}

int64_t folderSize(const Folder &f) {
  if (!f.db) return 0;
  int32_t length = 0;
  img_thumbnail_image(f.db, &length);
  return int64_t{length} + img_thumbnail_memory_size(f.db);
}

bool saveFolder(const std::string &folder, Folder &f) {
  if (!f.db || !f.modified) return false;
  const std::string url = "file://" + dbPathOf(folder);
  const bool written = img_thumbnail_save(f.db, url.c_str()) == 1;
  THUMB_LOG(written ? 7 : 3, "[THUMB] %s %s\n", written ? "saved" : "could not save", url.c_str());
  f.modified = false;
  return written;
}

void dropFolder(std::map<std::string, Folder>::iterator it) {
  saveFolder(it->first, it->second);
  img_thumbnail_destroy(it->second.db);
  g_folders.erase(it);
}

// Keeps the cache within its limit, dropping the least recently used folders (never `keep`).
void trim(const std::string &keep) {
  const int64_t limit = cacheLimit();
  for (;;) {
    int64_t total = 0;
    auto oldest = g_folders.end();
    for (auto it = g_folders.begin(); it != g_folders.end(); ++it) {
      total += folderSize(it->second);
      if (it->first != keep && (oldest == g_folders.end() || it->second.lastUse < oldest->second.lastUse)) oldest = it;
    }
    if (total <= limit || oldest == g_folders.end()) return;
    dropFolder(oldest);
  }
}

// The folder's entry, its Thumbs.db read on first use. Under g_lock.
Folder &folderOf(const std::string &folder) {
  auto found = g_folders.find(folder);
  if (found == g_folders.end()) {
    Folder f;
    std::vector<uint8_t> bytes;
    const std::string path = dbPathOf(folder);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
      f.db = readWhole(path, bytes, INT32_MAX) ? img_thumbnail_create(bytes.data(), static_cast<int32_t>(bytes.size()))
                                               : nullptr;
      if (f.db) img_thumbnail_set_data(f.db, bytes.data(), static_cast<int32_t>(bytes.size()), 1);
      if (!f.db || !img_thumbnail_parsed(f.db)) {
        THUMB_LOG(3, "[THUMB] %s is not a readable Thumbs.db: pictures are decoded and it is left alone\n",
                  path.c_str());
        img_thumbnail_destroy(f.db);
        f.db = nullptr;
        f.unreadable = true;
      }
    }
    found = g_folders.emplace(folder, f).first;
  }
  found->second.lastUse = ++g_useClock;
  return found->second;
}

// Whether the real path lies inside the box's file root.
bool insideFileRoot(const std::string &real) {
  char root[PATH_MAX];
  if (McFileSys_getRoot(root, sizeof root) != 1) return false;
  char *canonical = realpath(root, nullptr);
  if (!canonical) return false;
  std::string prefix = canonical;
  std::free(canonical);
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return real.compare(0, prefix.size(), prefix) == 0;
}

uint8_t *copyOut(const uint8_t *data, size_t length) {
  auto *out = static_cast<uint8_t *>(std::malloc(length ? length : 1));
  if (out && length) std::memcpy(out, data, length);
  return out;
}

// The picture decoded by the image manager and encoded small: a malloc'd JPEG, or null.
uint8_t *decodeAndEncode(const std::string &path, const std::vector<uint8_t> &bytes, int32_t *length) {
  ++g_decodes;
  THUMB_LOG(7, "[THUMB] decode %s\n", path.c_str());
  ImageSource source = _image_source_create(bytes.data(), static_cast<int32_t>(bytes.size()), 1, 0);
  if (!source) return nullptr;
  _image_source_set_data(source, bytes.data(), static_cast<int32_t>(bytes.size()), 1);
  ImageSourceInfo info{};
  _image_source_get_info(source, &info, 0);
  uint8_t *result = nullptr;
  ImageSourceFrame *frame = _image_source_get_frame(source, 0);
  ImageFrameInfo frameInfo{};
  if (frame && _image_frame_get_info(frame, &frameInfo) == 1) {
    uint8_t *encoded = nullptr;
    const int32_t n = _image_jpeg_encode_thumbnail(frame, &encoded);
    if (n > 0 && encoded) {
      result = copyOut(encoded, static_cast<size_t>(n));
      *length = n;
    }
    if (encoded) MC_FREE(encoded);
  }
  _image_source_destroy(source);
  return result;
}

}  // namespace

extern "C" {

int ThumbnailService_get(const char *fileUrl, int mayWrite, uint8_t **jpeg, int32_t *length, int *source) {
  if (jpeg) *jpeg = nullptr;
  if (length) *length = 0;
  if (!fileUrl || !jpeg || !length || strncasecmp(fileUrl, "file://", 7) != 0) return THUMBNAIL_BAD_ADDRESS;
  std::string url(fileUrl);
  url = url.substr(0, url.find_first_of("?#"));
  gchar *host = nullptr;
  gchar *filename = g_filename_from_uri(url.c_str(), &host, nullptr);
  const bool localHost = !host || !*host || g_ascii_strcasecmp(host, "localhost") == 0;
  g_free(host);
  if (!filename || !localHost) return g_free(filename), THUMBNAIL_BAD_ADDRESS;
  const std::string path = filename;
  g_free(filename);
  // The file list of a folder is no picture.
  const std::string asked = path.substr(path.rfind('/') + 1);
  if (asked.empty() || strcasecmp(asked.c_str(), "Thumbs.db") == 0) return THUMBNAIL_BAD_ADDRESS;
  char *resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return THUMBNAIL_NOT_FOUND;
  const std::string real = resolved;
  std::free(resolved);
  const size_t slash = real.rfind('/');
  const std::string name = real.substr(slash + 1);
  const std::string folder = slash == 0 ? std::string("/") : real.substr(0, slash);
  if (name.empty() || strcasecmp(name.c_str(), "Thumbs.db") == 0) return THUMBNAIL_BAD_ADDRESS;
  struct stat st {};
  if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return THUMBNAIL_NOT_FOUND;
  // 1. The folder's Thumbs.db (the picture itself is not read).
  {
    std::lock_guard<std::mutex> hold(g_lock);
    Folder &f = folderOf(folder);
    int32_t index = 0;
    const int32_t size = f.db ? img_thumbnail_find(f.db, name.c_str(), &index) : 0;
    if (size > 12) {
      std::vector<uint8_t> buffer(static_cast<size_t>(size));
      const int32_t n = img_thumbnail_read(f.db, index, buffer.data(), size);
      if (n > 0) {
        *jpeg = copyOut(buffer.data(), static_cast<size_t>(n));
        *length = n;
        if (source) *source = THUMBNAIL_FROM_DB;
        return *jpeg ? THUMBNAIL_OK : THUMBNAIL_NOT_FOUND;
      }
    }
  }
  std::vector<uint8_t> picture;
  if (!readWhole(real, picture, kMaxPictureBytes)) return THUMBNAIL_NOT_FOUND;
  // 2. The EXIF thumbnail.
  uint8_t *exif = nullptr;
  const int32_t exifLength = img_thumbnail_get_exif(&exif, picture.data(), static_cast<int32_t>(picture.size()));
  if (exifLength > 0 && exif) {
    *jpeg = exif;
    *length = exifLength;
    if (source) *source = THUMBNAIL_FROM_EXIF;
    return THUMBNAIL_OK;
  }
  std::free(exif);
  // 3. A decode, added to the folder's Thumbs.db when this request may write there.
  int32_t encodedLength = 0;
  uint8_t *encoded = decodeAndEncode(real, picture, &encodedLength);
  if (!encoded) {
    THUMB_LOG(3, "[THUMB] %s does not decode\n", real.c_str());
    return THUMBNAIL_NOT_FOUND;
  }
  if (mayWrite && insideFileRoot(real)) {
    std::lock_guard<std::mutex> hold(g_lock);
    Folder &f = folderOf(folder);
    if (!f.unreadable && !(f.db && img_thumbnail_find(f.db, name.c_str(), nullptr) > 0)) {
      uint8_t *owned = copyOut(encoded, static_cast<size_t>(encodedLength));
      const int32_t grown = f.db ? img_thumbnail_add(f.db, owned, encodedLength, name.c_str())
                                 : img_thumbnail_create_file(&f.db, owned, encodedLength, name.c_str());
      if (grown > 0 && f.db) {
        // The handle parses its new image again, as every holder of a grown file does.
        int32_t n = 0;
        const uint8_t *image = img_thumbnail_image(f.db, &n);
        std::vector<uint8_t> copy(image, image + n);
        img_thumbnail_set_data(f.db, copy.data(), n, 1);
        f.modified = true;
      }
      trim(folder);
    }
  }
  *jpeg = encoded;
  *length = encodedLength;
  if (source) *source = THUMBNAIL_DECODED;
  return THUMBNAIL_OK;
}

int ThumbnailService_saveAll(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  int written = 0;
  for (auto &[folder, f] : g_folders) written += saveFolder(folder, f) ? 1 : 0;
  return written;
}

void ThumbnailService_clearCache(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  while (!g_folders.empty()) dropFolder(g_folders.begin());
}

int64_t ThumbnailService_memorySize(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  int64_t total = 0;
  for (const auto &entry : g_folders) total += folderSize(entry.second);
  return total;
}

int ThumbnailService_decodeCount(void) { return g_decodes.load(); }

void ThumbnailService_writeKey(uint64_t page, char out[65]) {
  // The secret never leaves the process; a page's key is worth nothing to another page.
  static const std::vector<guchar> secret = [] {
    std::vector<guchar> bytes(32);
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
      if (n > 0)
        got += static_cast<size_t>(n);
      else if (errno != EINTR)
        break;
    }
    if (got < bytes.size()) {  // no getrandom: the kernel's device
      std::ifstream in("/dev/urandom", std::ios::binary);
      in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return bytes;
  }();
  const std::string id = "thumbnail-write:" + std::to_string(page);
  gchar *hex = g_compute_hmac_for_data(G_CHECKSUM_SHA256, secret.data(), secret.size(),
                                       reinterpret_cast<const guchar *>(id.data()), id.size());
  std::snprintf(out, 65, "%s", hex);
  g_free(hex);
}

int ThumbnailService_keyAllowsWrite(uint64_t page, const char *key) {
  if (!key || page == 0) return 0;
  char expected[65];
  ThumbnailService_writeKey(page, expected);
  if (std::strlen(key) != 64) return 0;
  unsigned char differ = 0;  // compared in full, whatever the first difference
  for (int i = 0; i < 64; ++i) differ |= static_cast<unsigned char>(key[i] ^ expected[i]);
  return differ == 0;
}

}  // extern "C"
