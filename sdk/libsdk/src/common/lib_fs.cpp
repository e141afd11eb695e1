// Every path goes through the OS layer, which maps box paths under the file-system root.
#include "lib_fs.h"

#include "mc_file.h"

namespace sdklib {

FILE *fsOpen(const std::string &path, const char *mode) { return McFile_fopen(path.c_str(), mode); }

bool fsIsDir(const std::string &path) {
  McFileInfo info{};
  // A path that cannot be queried gives false, just like one that names a plain file; the type is
  // read only after a successful query.
  return McFileSys_getFileInfo(path.c_str(), &info) && info.type == MC_FILE_TYPE_DIRECTORY;
}

// The OS layer creates missing parents along with the directory.
bool fsMakeDir(const std::string &path) {
  // An empty path counts as already made, so nothing is created for it.
  if (path.empty() || fsIsDir(path)) return true;
  // The second directory check turns a failed create into success when the directory exists by
  // then, for instance because another thread made it after the first check.
  return McFileSys_create(path.c_str(), 1) == 1 || fsIsDir(path);
}

bool fsList(const std::string &path, std::vector<DirEntry> &entries) {
  // Cleared before the open, so a failed listing leaves no entries from an earlier call.
  entries.clear();
  McFileDir dir = McFileDir_open(path.c_str());
  if (!dir) return false;
  McFileDirEntry entry{};
  while (McFileDir_next(dir, &entry) == 1) {
    std::string name = entry.name;
    if (name == "." || name == "..") continue;
    entries.push_back({name, (entry.flags & MC_FILEDIR_ENTRY_DIRECTORY) != 0});
  }
  McFileDir_close(dir);
  return true;
}

bool fsCopy(const std::string &from, const std::string &to, bool overwrite) {
  return McFileSys_copyFile(from.c_str(), to.c_str(), overwrite ? 1 : 0) == 1;
}

bool fsDelete(const std::string &path, bool directory) {
  return McFileSys_delete(path.c_str(), directory ? 1 : 0) == 1;
}

int64_t fsSize(const std::string &path) {
  McFileInfo info{};
  if (!McFileSys_getFileInfo(path.c_str(), &info)) return -1;
  return info.size;
}

int64_t fsLength(FILE *file) {
  // A null file or a failed seek gives -1, which stays distinct from the 0 of an empty file.
  if (!file || std::fseek(file, 0, SEEK_END) != 0) return -1;
  long length = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  return length;
}

}  // namespace sdklib
