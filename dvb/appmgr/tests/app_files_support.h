// Whole files for the package tests: one of the application file system (empty when it cannot
// be opened) and one of the host.
#ifndef APP_FILES_SUPPORT_H
#define APP_FILES_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk_ffs.h"

namespace apptest {

inline std::vector<uint8_t> appFile(const std::string &path) {
  int fd = sdk_ffs_app_open(path.c_str(), "r");
  if (fd <= 0) return {};
  std::vector<uint8_t> data(size_t(std::max(sdk_ffs_app_size(fd), 0)));
  if (!data.empty()) sdk_ffs_app_read(fd, data.data(), int(data.size()));
  sdk_ffs_app_close(fd);
  return data;
}

inline std::vector<uint8_t> hostFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace apptest

#endif
