#include "msp_params.h"

#include <cctype>

namespace msp {

namespace {
std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}
}  // namespace

std::optional<std::map<std::string, std::string>> parseParams(const char *text) {
  std::map<std::string, std::string> out;
  if (text == nullptr) return out;
  std::string s(text);
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t comma = s.find(',', pos);
    std::string pair = trim(s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      if (eq == std::string::npos) return std::nullopt;
      std::string key = trim(pair.substr(0, eq));
      if (key.empty()) return std::nullopt;
      out[key] = trim(pair.substr(eq + 1));
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

std::optional<std::string> checkLogin(const char *configs) {
  auto params = parseParams(configs);
  if (!params) return std::nullopt;
  auto server = params->find("server_url");
  auto appid = params->find("appid");
  if (server == params->end() || server->second.empty() || appid == params->end()) return std::nullopt;
  if (appid->second.size() != 8) return std::nullopt;
  for (char c : appid->second)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return server->second;
}

}  // namespace msp
