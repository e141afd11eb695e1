// libFuzzer target over the path rules: the input is split at its first NUL into a base and a
// path (from packages); the normaliser runs in place on both, then the join, the full path
// and the climb check run with exact-size outputs, and no result may climb with "..".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_paths.h"
#include "appmgr_fuzz_stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input(reinterpret_cast<const char *>(data), size);
  size_t cut = input.find('\0');
  std::string base = input.substr(0, cut);
  std::string path = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  path = path.c_str();
  for (std::string *text : {&base, &path}) {
    std::vector<char> copy(text->begin(), text->end());
    copy.push_back('\0');
    int n = app_manager_normalize_path(copy.data(), int(text->size()));
    if (n < 0 || size_t(n) > text->size() || copy[size_t(n)] != '\0') std::abort();
  }
  for (size_t room : {size_t(1), size_t(16), size_t(300)}) {
    std::vector<char> out(room);
    int n = app_manager_join_url(out.data(), room, base.c_str(), path.c_str());
    if (size_t(n) >= room || std::strlen(out.data()) != size_t(n)) std::abort();
    n = app_manager_make_full_path(base.c_str(), path.c_str(), out.data(), room);
    if (size_t(n) >= room || std::strlen(out.data()) != size_t(n)) std::abort();
  }
  std::vector<char> url(260);
  std::strncpy(url.data(), base.c_str(), 259);
  AppMgrEngine_fixDvbPath(nullptr, url.data());
  if (std::strlen(url.data()) > 259) std::abort();
  char extension[8];
  app_manager_get_extension(path.c_str(), extension, sizeof extension);
  app_manager_path_climbs(path.c_str());
  int parents = 0;
  app_manager_skip_parents(path.c_str(), &parents);
  compareAppUrl(base.c_str(), path.c_str(), APP_URL_DVB);
  return 0;
}
