#include "lib_fs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sdklib {

FILE *fsOpen(const std::string &path, const char *mode) { return std::fopen(path.c_str(), mode); }

bool fsIsDir(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fsMakeDir(const std::string &path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  return errno == EEXIST && fsIsDir(path);
}

bool fsMakeDirs(const std::string &path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/' && path[i - 1] != '/' && !fsMakeDir(path.substr(0, i))) return false;
  }
  return path.empty() || fsMakeDir(path);
}

bool fsList(const std::string &path, std::vector<DirEntry> &entries) {
  entries.clear();
  DIR *dir = ::opendir(path.c_str());
  if (!dir) return false;
  while (struct dirent *e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({name, fsIsDir(path + "/" + name)});
  }
  ::closedir(dir);
  return true;
}

bool fsCopy(const std::string &from, const std::string &to, bool overwrite) {
  if (!overwrite && ::access(to.c_str(), F_OK) == 0) return false;
  if (fsIsDir(from)) return false;
  FILE *in = std::fopen(from.c_str(), "rb");
  if (!in) return false;
  // Write beside the destination and rename, so a failed copy never leaves half a file.
  std::string temp = to + ".part";
  FILE *out = std::fopen(temp.c_str(), "wb");
  if (!out) {
    std::fclose(in);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (std::fwrite(buffer, 1, n, out) != n) {
      ok = false;
      break;
    }
  }
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  if (std::fclose(out) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), to.c_str()) != 0) ok = false;
  if (!ok) std::remove(temp.c_str());
  return ok;
}

bool fsDelete(const std::string &path, bool directory) {
  return (directory ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) == 0;
}

int64_t fsSize(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t fsLength(FILE *file) {
  if (!file || std::fseek(file, 0, SEEK_END) != 0) return -1;
  long length = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  return length;
}

}  // namespace sdklib
