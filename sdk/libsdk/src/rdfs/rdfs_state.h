/* The resource layer's configured directories, shared with the skin operations. */
#ifndef SDK_LIB_RDFS_STATE_H
#define SDK_LIB_RDFS_STATE_H

#include <string>

namespace rdfs {

struct ConfiguredPaths {
  bool exists = false;  // false before sdk_rdfs_init and after sdk_rdfs_exit
  std::string zipUiPath;
  std::string downloadUiPath;
  std::string backupUiPath;
};

ConfiguredPaths configuredPaths();

}  // namespace rdfs

#endif
