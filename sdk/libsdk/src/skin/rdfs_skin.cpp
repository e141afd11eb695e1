// Skins: packed images held in memory, unpacked into the download directory ("download-ui-path"),
// which the resource layer reads before the UI image; merge by list, backup, restore, delete.
//
// A skin may hold members in subdirectories (images/bg.png), so unpacking creates every level,
// and backup, restore and delete work on the whole tree.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../common/lib_fs.h"
#include "../common/safe_path.h"
#include "../common/sdk_lib_log.h"
#include "../rdfs/rdfs_image.h"
#include "../rdfs/rdfs_state.h"
#include "sdk_rdfs.h"

namespace {

constexpr size_t kOutputPathMax = 511;

// The directory records of a skin image in memory, with every member checked against the buffer.
struct SkinImage {
  const uint8_t *data = nullptr;
  size_t length = 0;
  rdfs::ImageHeader header;
  std::vector<rdfs::ImageRecord> records;

  SkinImage(const void *buffer, size_t len) : data(static_cast<const uint8_t *>(buffer)), length(len) {
    header = rdfs::probeHeader(data, length);
    auto readAt = [this](uint64_t offset, void *out, size_t count) -> size_t {
      if (offset >= length) return 0;
      size_t n = count < length - offset ? count : static_cast<size_t>(length - offset);
      std::memcpy(out, data + offset, n);
      return n;
    };
    records = rdfs::readDirectory(header, readAt);
  }

  // The member's bytes, or false when they do not lie inside the buffer.
  bool member(const rdfs::ImageRecord &r, std::string_view &bytes) const {
    uint64_t start = uint64_t{header.dataStart} + r.offset;
    if (start > length || r.size > length - start) {
      LIBSDK_LOG(7, "[SDK] skin member %s lies outside the image; skipped.\n", r.name.c_str());
      return false;
    }
    bytes = std::string_view(reinterpret_cast<const char *>(data) + start, r.size);
    return true;
  }
};

// The output path of a member, or empty when its name could leave the directory.
std::string memberPath(const std::string &dir, const std::string &name) {
  std::string relative;
  if (!sdklib::normaliseRelativePath(name, relative)) {
    LIBSDK_LOG(7, "[SDK] skin member %s would leave the download directory; skipped.\n", name.c_str());
    return std::string();
  }
  std::string path = dir + "/" + relative;
  return path.size() > kOutputPathMax ? std::string() : path;
}

// Writes one member below `dir`, creating every directory level of its name.
bool writeMember(const std::string &dir, const std::string &name, std::string_view bytes) {
  std::string path = memberPath(dir, name);
  if (path.empty()) return false;
  size_t slash = path.rfind('/');
  if (slash > dir.size()) sdklib::fsMakeDir(path.substr(0, slash));
  LIBSDK_LOG(7, "[SDK] download_ui_file %s.\n", path.c_str());
  FILE *fp = sdklib::fsOpen(path, "wb");
  if (!fp) {
    LIBSDK_LOG(7, "[SDK] rdfs_skin_read2 open %s fail.\n", path.c_str());
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
  ok = std::fclose(fp) == 0 && ok;
  return ok;
}

// The directory without one trailing separator, so joined paths read "dir/name".
std::string trimDir(std::string dir) {
  if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}

// Copies a tree, overwriting what is there; false when anything failed.
bool copyTree(const std::string &from, const std::string &to) {
  std::vector<sdklib::DirEntry> entries;
  if (!sdklib::fsList(from, entries)) return false;
  bool ok = true;
  for (const auto &e : entries) {
    std::string source = from + "/" + e.name;
    std::string dest = to + "/" + e.name;
    if (e.isDirectory) {
      ok = sdklib::fsMakeDir(dest) && copyTree(source, dest) && ok;
    } else if (!sdklib::fsCopy(source, dest, true)) {
      LIBSDK_LOG(7, "[SDK] skin copy %s to %s failed.\n", source.c_str(), dest.c_str());
      ok = false;
    }
  }
  return ok;
}

// Deletes the contents of a directory; false when anything stayed.
bool clearTree(const std::string &dir) {
  std::vector<sdklib::DirEntry> entries;
  if (!sdklib::fsList(dir, entries)) return false;
  bool ok = true;
  for (const auto &e : entries) {
    std::string path = dir + "/" + e.name;
    if (e.isDirectory) ok = clearTree(path) && sdklib::fsDelete(path, true) && ok;
    else ok = sdklib::fsDelete(path, false) && ok;
  }
  return ok;
}

int64_t treeSize(const std::string &dir) {
  std::vector<sdklib::DirEntry> entries;
  if (!sdklib::fsList(dir, entries)) return 0;
  int64_t total = 0;
  for (const auto &e : entries) {
    std::string path = dir + "/" + e.name;
    if (e.isDirectory) total += treeSize(path);
    else if (int64_t size = sdklib::fsSize(path); size > 0) total += size;
  }
  return total;
}

}  // namespace

extern "C" int sdk_rdfs_skin_set(const void *buffer, int length) {
  rdfs::ConfiguredPaths paths = rdfs::configuredPaths();
  if (paths.downloadUiPath.empty()) {
    LIBSDK_LOG(7, "[SDK] sdk_rdfs_skin_set path is NULL!!\n");
    return -1;
  }
  if (!buffer || length <= 0) {
    LIBSDK_FAILED_RETURN();
    return -1;
  }
  std::string dir = trimDir(paths.downloadUiPath);
  sdklib::fsMakeDir(dir);
  SkinImage image(buffer, static_cast<size_t>(length));
  for (const auto &r : image.records) {
    std::string_view bytes;
    if (image.member(r, bytes)) writeMember(dir, r.name, bytes);
  }
  return 1;
}

extern "C" int rdfs_skin_merge(const void *buffer, int length, const char *listName, int) {
  rdfs::ConfiguredPaths paths = rdfs::configuredPaths();
  if (paths.downloadUiPath.empty()) {
    LIBSDK_LOG(7, "[SDK] rdfs_skin_merge path is null!!\n");
    return 0;
  }
  if (!buffer || length <= 0 || !listName) {
    LIBSDK_FAILED_RETURN();
    return -1;
  }
  std::string dir = trimDir(paths.downloadUiPath);
  sdklib::fsMakeDir(dir);
  SkinImage image(buffer, static_cast<size_t>(length));
  // The list member is found by its whole name, without regard to case, in both formats.
  std::string_view list;
  bool found = false;
  for (const auto &r : image.records) {
    if (sdklib::equalsIgnoreCase(r.name, listName)) {
      found = image.member(r, list);
      break;
    }
  }
  if (!found) {
    LIBSDK_LOG(7, "[SDK] download_ui_file listfile error\n");
    return -1;
  }
  for (const auto &r : image.records) {
    if (r.name.empty() || list.find(r.name) == std::string_view::npos) continue;
    std::string_view bytes;
    if (!image.member(r, bytes)) continue;
    if (image.header.format == 0) LIBSDK_LOG(7, "[SDK] download_ui_file %s %s.\n", (dir + "/").c_str(), r.name.c_str());
    writeMember(dir, r.name, bytes);
  }
  return 1;
}

extern "C" int sdk_rdfs_skin_backup(void) {
  rdfs::ConfiguredPaths paths = rdfs::configuredPaths();
  if (paths.downloadUiPath.empty() || paths.backupUiPath.empty()) return 0;
  std::string download = trimDir(paths.downloadUiPath);
  std::string backup = trimDir(paths.backupUiPath);
  sdklib::fsMakeDir(backup);
  std::vector<sdklib::DirEntry> entries;
  if (!sdklib::fsList(download, entries)) {
    LIBSDK_LOG(7, "[SDK][sdk_rdfs_skin_backup] open dir(%s) failed!!\n", download.c_str());
    return 0;
  }
  // Every copy must succeed, and the backup replaces older copies of the same files.
  if (entries.empty() || !copyTree(download, backup)) {
    LIBSDK_LOG(7, "[SDK] sdk_rdfs_skin_backup failed!!\n");
    return 0;
  }
  if (!sdklib::fsList(backup, entries)) {
    LIBSDK_LOG(7, "[SDK][sdk_rdfs_skin_backup] open dir(%s) failed two!!\n", backup.c_str());
    return 0;
  }
  int64_t total = treeSize(backup);
  return total > 0x7fffffff ? 0x7fffffff : static_cast<int>(total);
}

extern "C" int sdk_rdfs_skin_removebackup(void) {
  rdfs::ConfiguredPaths paths = rdfs::configuredPaths();
  if (paths.backupUiPath.empty()) {
    LIBSDK_LOG(7, "[SDK] sdk_rdfs_skin_removebackup path is NULL!!\n");
    return 0;
  }
  std::string backup = trimDir(paths.backupUiPath);
  if (!sdklib::fsIsDir(backup)) {
    LIBSDK_LOG(7, "[SDK][sdk_rdfs_skin_removebackup] open dir(%s) failed!!\n", backup.c_str());
    return 0;
  }
  clearTree(backup);
  if (!sdklib::fsDelete(backup, true)) {
    LIBSDK_LOG(7, "[SDK] sdk_rdfs_skin_removebackup failed!!\n");
    return 0;
  }
  return 1;
}

extern "C" int sdk_rdfs_skin_restore(void) {
  rdfs::ConfiguredPaths paths = rdfs::configuredPaths();
  if (paths.downloadUiPath.empty() || paths.backupUiPath.empty()) {
    LIBSDK_LOG(7, "[SDK] sdk_rdfs_skin_restore path is null !!\n");
    return 0;
  }
  std::string download = trimDir(paths.downloadUiPath);
  std::string backup = trimDir(paths.backupUiPath);
  if (!sdklib::fsIsDir(backup)) {
    LIBSDK_LOG(7, "[SDK][sdk_rdfs_skin_restore] open dir(%s) failed!!\n", backup.c_str());
    return 0;
  }
  sdklib::fsMakeDir(download);
  if (!copyTree(backup, download)) {
    LIBSDK_LOG(7, "[SDK] sdk_rdfs_skin_restore failed!!\n");
    return 0;
  }
  // The backup stays when it still holds files; only an empty one is removed.
  sdklib::fsDelete(backup, true);
  return 1;
}

extern "C" int sdk_rdfs_skin_delete(void) {
  rdfs::ConfiguredPaths paths = rdfs::configuredPaths();
  if (paths.downloadUiPath.empty()) {
    LIBSDK_LOG(7, "[SDK] sdk_rdfs_skin_delete path is null!!\n");
    return 0;
  }
  std::string download = trimDir(paths.downloadUiPath);
  if (!sdklib::fsIsDir(download)) {
    LIBSDK_LOG(7, "[SDK][sdk_rdfs_skin_delete] open dir(%s) failed!!\n", download.c_str());
    return 0;
  }
  bool cleared = clearTree(download);
  if (!cleared || !sdklib::fsDelete(download, true)) {
    LIBSDK_LOG(7, "[SDK] sdk_rdfs_skin_delete failed!!\n");
    return 0;
  }
  return 1;
}
