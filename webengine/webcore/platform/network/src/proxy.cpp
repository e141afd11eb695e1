// The proxy as configured: type, server, port and credentials made into one URI for the
// engine, and the hosts that go direct.
#include "web_network.h"

#include <glib.h>
#include <strings.h>

#include <cctype>
#include <string>

namespace webnet {
namespace {

std::string escaped(const char *text) {
  // A null and an empty text both come back empty, so proxyUri can pass a missing user or password
  // straight in.
  if (!text || !*text) return std::string();
  // No reserved character is exempted, so "a:b@c/d%" becomes "a%3Ab%40c%2Fd%25" and a credential
  // cannot bring its own ':', '@' or '/' into the URI. The result is GLib's to free.
  gchar *e = g_uri_escape_string(text, nullptr, FALSE);
  std::string out = e ? e : "";
  g_free(e);
  return out;
}

// The number the leading digits make; 0 when there are none.
long leadingNumber(const char *text) {
  long n = 0;
  // Stopping once n passes 65535 keeps a long digit string from overflowing: "99999999" ends at
  // 99999, which the caller's range check still refuses.
  for (const char *p = text; p && std::isdigit(static_cast<unsigned char>(*p)) && n <= 65535; ++p) n = n * 10 + (*p - '0');
  return n;
}

}  // namespace

std::string proxyUri(const char *type, const char *server, const char *port, const char *user,
                     const char *password) {
  if (!server || !*server) return std::string();
  // Only a null port means 80; an empty port or "x81" yields 0 and is refused below, while "81x"
  // counts as 81.
  const long number = port ? leadingNumber(port) : 80;
  if (number <= 0 || number > 65535) return std::string();
  // Stays for a null type and for any type not matched below, so "gopher" also gives http.
  std::string scheme = "http";
  if (type) {
    if (strcasecmp(type, "Socks4") == 0)
      scheme = "socks4";
    else if (strcasecmp(type, "Socks4A") == 0)
      scheme = "socks4a";
    else if (strcasecmp(type, "Socks5") == 0 || strcasecmp(type, "Socks5Hostname") == 0)
      scheme = "socks5";
  }
  std::string credentials;
  // One of the two is enough: a password without a user gives ":pw@".
  if ((user && *user) || (password && *password)) credentials = escaped(user) + ":" + escaped(password) + "@";
  return scheme + "://" + credentials + server + ":" + std::to_string(number);
}

std::vector<std::string> proxyIgnoreHosts(const char *exclusive) {
  std::vector<std::string> hosts{"localhost", "127.0.0.1"};
  std::string word;
  // The loop has no condition of its own because the terminating NUL has to pass through the
  // separator branch, which stores the last word before the break.
  for (const char *p = exclusive ? exclusive : "";; ++p) {
    const char c = *p;
    if (c == '\0' || c == ',' || c == ';' || std::isspace(static_cast<unsigned char>(c))) {
      // Neighbouring separators, as in "a, b;;", leave an empty word that must not become a host.
      if (!word.empty()) hosts.push_back(word);
      word.clear();
      if (c == '\0') break;
    } else {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return hosts;
}

bool parseProxyInfo(const char *text, std::string &uri) {
  if (!text || strncasecmp(text, "http://", 7) != 0) return false;
  const std::string rest = text + 7;
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string host = rest.substr(0, colon);
  const std::string port = rest.substr(colon + 1);
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
  // At most five characters, all digits, means std::stol can neither throw nor overflow.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  const long number = std::stol(port);
  if (number <= 0 || number > 65535) return false;
  uri = "http://" + host + ":" + std::to_string(number);
  return true;
}

std::string redactUri(const std::string &uri) {
  const size_t scheme = uri.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t at = uri.find('@', start);
  const size_t slash = uri.find('/', start);
  if (at == std::string::npos || (slash != std::string::npos && slash < at)) return uri;
  return uri.substr(0, start) + uri.substr(at + 1);
}

}  // namespace webnet
