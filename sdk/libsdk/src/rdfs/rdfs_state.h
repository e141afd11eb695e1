/* The resource layer's configured directories, shared with the skin operations, and whole
 * resources read for the layer's own readers. */
#ifndef SDK_LIB_RDFS_STATE_H
#define SDK_LIB_RDFS_STATE_H

#include <string>
#include <vector>

namespace rdfs {

struct ConfiguredPaths {
  bool exists = false;  // false before sdk_rdfs_init and after sdk_rdfs_exit
  std::string zipUiPath;
  std::string downloadUiPath;
  std::string backupUiPath;
};

ConfiguredPaths configuredPaths();

/* Reads a whole resource into `content` (its size plus one zero byte). Returns the bytes read
 * (fewer than `size` after a short read), or -1 when it cannot be opened or memory is short. */
int readWhole(const char *path, int type, std::vector<char> &content, int *size = nullptr);

}  // namespace rdfs

#endif
