#include "fuzz_env.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "mc_file.h"
#include "sdk_ini.h"

namespace fuzzenv {

namespace {
std::string gDir;
}

void setUp(const std::string &config) {
  if (!gDir.empty()) return;
  char pattern[] = "/tmp/libsdk-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) abort();
  gDir = pattern;
  if (chdir(gDir.c_str()) != 0) abort();
  McFileSys_setRoot(gDir.c_str());
  std::string text = "debug-level = -100\n" + config;
  writeFile("config.ini", reinterpret_cast<const uint8_t *>(text.data()), text.size());
  sdk_ini_initialize();
  std::atexit([] { std::filesystem::remove_all(gDir); });
}

const std::string &dir() { return gDir; }

void writeFile(const std::string &relative, const uint8_t *data, size_t size) {
  std::filesystem::path path = std::filesystem::path(gDir) / relative;
  std::filesystem::create_directories(path.parent_path());
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

void removeTree(const std::string &relative) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(gDir) / relative, ec);
}

}  // namespace fuzzenv
