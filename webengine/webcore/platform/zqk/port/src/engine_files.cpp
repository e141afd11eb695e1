// Where the engine keeps its files: the storage base under the file-system root, and the
// temporary files of downloaded databases.
#include "sdk_ini.h"
#include "sdk_print.h"
#include "zqk_port.h"

#include <atomic>
#include <climits>
#include <string>

namespace {

// Box paths become places the engine can write to: a configured base directory is made on demand
// and mapped to a host path, with "./temp/" standing in when that fails. The setting is read
// afresh on each call and not cached here. Temporary files ignore it and stay under "./temp". The
// only shared state is the flag that limits the fallback message.
constexpr const char *kDefaultBase = "./temp/";
constexpr const char *kTemporaryDirectory = "./temp";
constexpr int kLastTemporaryNumber = 10000;

std::atomic<bool> g_fallbackLogged{false};

// Makes the directory when missing; true when it is there afterwards.
bool makeDirectory(const std::string &path) {
  McFileInfo info{};
  if (McFileSys_getFileInfo(path.c_str(), &info) && info.type == MC_FILE_TYPE_DIRECTORY) return true;
  // The result is ignored because the second look decides: a directory that someone else made in
  // the meantime counts, a plain file of that name does not.
  McFileSys_create(path.c_str(), 1);
  return McFileSys_getFileInfo(path.c_str(), &info) && info.type == MC_FILE_TYPE_DIRECTORY;
}

// Trailing slashes go, so "/data/temp/" gives "/data/temp", but a lone "/" stays. When mapping
// fails, out is left untouched.
bool hostPathOf(const std::string &boxPath, std::string &out) {
  char host[PATH_MAX];
  if (!McFileSys_mapPath(boxPath.c_str(), host, sizeof host)) return false;
  out = host;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return true;
}

}  // namespace

namespace zqk {

std::string localStorageBase() {
  const char *configured = sdk_ini_getString("local-storage-dir");
  const std::string base = configured && *configured ? configured : kDefaultBase;
  // A failure here is not reported; storageHostDirectory checks again and falls back.
  makeDirectory(base);
  return base;
}

std::string pathByAppendingComponent(const std::string &component) { return localStorageBase() + component; }

bool storageHostDirectory(std::string &out) {
  const std::string base = localStorageBase();
  if (makeDirectory(base) && hostPathOf(base, out)) return true;
  // exchange returns the old value, so even with concurrent callers just one logs.
  if (!g_fallbackLogged.exchange(true))
    SDK_LOG("debug-webcore-level", 1, "[WEB] local-storage-dir %s cannot be made: the engine keeps its files in %s\n",
            base.c_str(), kDefaultBase);
  return makeDirectory(kDefaultBase) && hostPathOf(kDefaultBase, out);
}

std::string openTemporaryFile(const std::string &prefix, McFile *handle) {
  if (handle) *handle = MC_FILE_INVALID;
  makeDirectory(kTemporaryDirectory);
  for (int i = 0; i <= kLastTemporaryNumber; ++i) {
    const std::string candidate = std::string(kTemporaryDirectory) + "/" + prefix + std::to_string(i);
    if (McFileSys_checkAccess(candidate.c_str(), 0) == 1) continue;
    // Created new: a file another user made since the check is never taken over.
    const McFile file =
        McFile_open(candidate.c_str(), MC_FILE_CREATE_NEW, MC_FILE_ACCESS_READ | MC_FILE_ACCESS_WRITE);
    if (file == MC_FILE_INVALID) continue;
    // The caller must close a handle it receives. Without one the file is closed but remains,
    // keeping its name taken.
    if (handle)
      *handle = file;
    else
      McFile_close(file);
    return candidate;
  }
  return std::string();
}

McFile openFile(const std::string &path, int mode) {
  switch (mode) {
    case 0:
      return McFile_open(path.c_str(), MC_FILE_OPEN_EXISTING, MC_FILE_ACCESS_READ);
    case 1:
      return McFile_open(path.c_str(), MC_FILE_OPEN_ALWAYS, MC_FILE_ACCESS_WRITE);
    default:
      return MC_FILE_INVALID;
  }
}

}  // namespace zqk
