// Which pages get the box's objects: the box's own page schemes, plus what config.ini's
// "js-trusted-origins" lists.
#include "jsbridge.h"
#include "sdk_ini.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace {

// Answers two yes-or-no questions about a URL with 1 or 0. The trust test looks at the scheme
// first: a built-in scheme passes before the setting is read, and otherwise the comma-separated
// entries are compared one by one, as a bare scheme or as an origin. Page and entry go through the
// same normalising, so letter case and a default port make no difference. The code URL test sorts
// by prefix and leaves http, https and file URLs to the trust test.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The scheme of a URL in lower case, or empty when the text has none.
std::string schemeOf(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  return lower(url.substr(0, colon));
}

// "scheme://host[:port]" in lower case, without user information and default ports; empty
// when the URL has no authority.
std::string originOf(std::string_view url) {
  const std::string scheme = schemeOf(url);
  if (scheme.empty()) return {};
  std::string_view rest = url.substr(scheme.size() + 1);
  if (rest.substr(0, 2) != "//") return {};
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string host = lower(authority);
  if ((scheme == "http" || scheme == "ws") && host.ends_with(":80")) host.resize(host.size() - 3);
  if ((scheme == "https" || scheme == "wss") && host.ends_with(":443")) host.resize(host.size() - 4);
  if (host.empty()) return {};
  return scheme + "://" + host;
}

constexpr std::string_view kOwnSchemes[] = {"ui", "dvb", "app", "brl", "brlcache", "skin", "delivery", "cable"};

}  // namespace

extern "C" int jsbridge_origin_is_trusted(const char *url) {
  if (!url || !*url) return 0;
  const std::string scheme = schemeOf(url);
  if (scheme.empty()) return 0;
  for (std::string_view own : kOwnSchemes)
    if (scheme == own) return 1;
  const char *listed = sdk_ini_getString("js-trusted-origins");
  if (!listed) return 0;
  const std::string origin = originOf(url);
  std::string_view list(listed);
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view entry = trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (entry.size() > 1 && entry.back() == '/') entry.remove_suffix(1);
    // Skips blanks, as in "a,,b"; name.back() below needs a non-empty entry.
    if (entry.empty()) continue;
    if (entry == "*") return 1;
    if (entry.find("://") == std::string_view::npos) {
      std::string name = lower(entry);
      if (name.back() == ':') name.pop_back();
      if (name == scheme) return 1;
    } else if (!origin.empty() && originOf(entry) == origin) {
      return 1;
    }
  }
  return 0;
}

extern "C" int jsbridge_code_url_allowed(const char *url) {
  if (!url) return 0;
  // Only the URL's characters are lowered, so prefixes must be given in lower case. The check for
  // the end of the text stops at a URL shorter than the prefix.
  auto starts = [url](std::string_view prefix) {
    for (size_t i = 0; i < prefix.size(); ++i)
      if (!url[i] || std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return true;
  };
  if (starts("dvb://")) return 1;
  if (!starts("http://") && !starts("https://") && !starts("file://")) return 0;
  return jsbridge_origin_is_trusted(url) == 1 ? 1 : 0;
}
