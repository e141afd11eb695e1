// The charset label of pages the box serves itself: text that names no charset is taken for
// GBK when it is valid GBK (pure ASCII included), else for UTF-8 when it is valid UTF-8.
#include "sdk_text.h"
#include "zqk_port.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>

namespace {

// How far into an HTML page a charset declaration counts.
constexpr size_t kDeclarationWindow = 1024;

std::string lowerPrefix(const char *bytes, size_t length, size_t limit) {
  std::string s(bytes, std::min(length, limit));
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool isTextType(const std::string &mime) {
  std::string type = mime.substr(0, mime.find(';'));
  for (char &c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type == "text/html" || type == "text/css" || type == "text/javascript" ||
         type == "application/x-javascript" || type == "application/javascript";
}

}  // namespace

namespace zqk {

const char *detectTextCharset(const char *bytes, size_t length) {
  if (!bytes || length == 0 || length > static_cast<size_t>(INT_MAX)) return nullptr;
  const int n = static_cast<int>(length);
  if (sdk_is_gb2312(bytes, n)) return "GBK";
  if (sdk_is_utf8(bytes, n)) return "UTF-8";
  return nullptr;
}

bool declaresCharset(const char *bytes, size_t length) {
  if (!bytes || length == 0) return false;
  const auto *u = reinterpret_cast<const unsigned char *>(bytes);
  // A byte-order mark names the charset before anything else does.
  if (length >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) return true;
  if (length >= 2 && ((u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE))) return true;
  const std::string head = lowerPrefix(bytes, length, kDeclarationWindow);
  if (head.compare(0, 8, "@charset") == 0) return true;
  // <meta charset=...> and <meta http-equiv="Content-Type" content="...; charset=...">.
  for (size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 5)) {
    const size_t end = head.find('>', at);
    if (head.substr(at, end == std::string::npos ? std::string::npos : end - at).find("charset") != std::string::npos)
      return true;
  }
  return false;
}

std::string labelledContentType(const std::string &mime, const char *bytes, size_t length) {
  if (!isTextType(mime) || mime.find(';') != std::string::npos || declaresCharset(bytes, length)) return mime;
  const char *charset = detectTextCharset(bytes, length);
  return charset ? mime + "; charset=" + charset : mime;
}

}  // namespace zqk
