// The box's rules for the addresses it resolves or opens itself: Windows-style and local
// paths rewritten, and characters beyond ASCII turned into the bytes of the charset the
// box's local files are named in.
#include "mc_mem.h"
#include "sdk_codepage.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "sdk_text.h"
#include "sdk_ucnv.h"
#include "zqk_port.h"

#include <glib.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace {

enum class Charset { Utf8, Gbk, Big5 };

bool startsWith(const std::string &s, const char *prefix) {
  const size_t n = std::strlen(prefix);
  return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

bool isAscii(const std::string &s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The converter family of an encoding name; names the box has no converter for are sent as
// UTF-8.
Charset charsetOf(const std::string &name) {
  const std::string n = lower(name);
  static const char *const kGbk[] = {"gbk", "gb2312", "gb18030", "chinese", "cn-gb", "csgb2312", "csgb231280",
                                     "csiso58gb231280", "gb_2312-80", "gb231280", "gb2312-80", "iso-ir-58", "x-gbk"};
  for (const char *alias : kGbk)
    if (n == alias) return Charset::Gbk;
  if (n == "big5" || n == "big-5" || n == "big5-hkscs" || n == "x-x-big5") return Charset::Big5;
  return Charset::Utf8;
}

// The scheme of an address in lower case ("" when it has none).
std::string schemeOf(const std::string &url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return std::string();
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.') || (i == 0 && !std::isalpha(c))) return std::string();
  }
  return lower(url.substr(0, colon));
}

// Bytes from 0x80 up as %XX, the rest as it is.
std::string escapeHigh(const std::string &bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// UTF-8 text in the given charset; characters it cannot hold become "%26%23" digits "%3B".
// Text that is not UTF-8 is taken for bytes already in a local charset and kept.
std::string encodeText(const std::string &text, Charset charset) {
  if (charset == Charset::Utf8 || isAscii(text) || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return text;
  glong units = 0;
  gunichar2 *utf16 = g_utf8_to_utf16(text.data(), static_cast<glong>(text.size()), nullptr, &units, nullptr);
  SdkCharsetConverter *cnv = sdk_ucnv_open(charset == Charset::Gbk ? "gbk" : "big5");
  if (!utf16 || !cnv) {
    g_free(utf16);
    if (cnv) cnv->ops->close(cnv);
    return text;
  }
  std::string out;
  const uint16_t *in = reinterpret_cast<const uint16_t *>(utf16);
  int left = static_cast<int>(units);
  while (left > 0) {
    char buffer[256];
    int written = sizeof buffer;
    int consumed = left;
    const int done = cnv->ops->fromUnicode(cnv, buffer, &written, in, &consumed, SDK_UCNV_UNENCODABLE_URL_NCR);
    out.append(buffer, static_cast<size_t>(std::max(written, 0)));
    if (consumed <= 0 && written <= 0) break;
    in += consumed;
    left -= consumed;
    if (done) break;
  }
  cnv->ops->close(cnv);
  g_free(utf16);
  return out;
}

// Step one of the rules: the local and Windows-style forms the box's pages write.
std::string rewrite(std::string s) {
  if (s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' && (s[2] == '/' || s[2] == '\\')) {
    s = "file:///" + s;  // a drive path
  } else if (startsWith(s, "file://") && !startsWith(s, "file:///")) {
    s = "file:///" + s.substr(7);
  } else if (startsWith(s, "ui://") && !startsWith(s, "ui:///")) {
    s = "ui:///" + s.substr(5);
  }
  if (s.find('\\') != std::string::npos && !startsWith(s, "javascript:") && !startsWith(s, "data:")) {
    const size_t end = std::min(s.find_first_of("?#"), s.size());
    std::replace(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(end), '\\', '/');
  }
  return s;
}

// Step two: the bytes of an address that is not all ASCII.
std::string convert(const std::string &base, const std::string &s, const std::string &encoding, bool utf8Switch) {
  if (isAscii(s)) return s;
  const std::string baseScheme = schemeOf(base);
  const bool localBase = baseScheme == "file" || baseScheme == "ui" || baseScheme == "dvb" || baseScheme == "main";
  const bool whole = (!utf8Switch && (startsWith(s, "file://") || startsWith(s, "ui://"))) ||
                     (startsWith(s, "javascript:") && localBase);
  const bool resdata = utf8Switch && base.find("resdata") != std::string::npos;
  const bool web = startsWith(base, "http://") || startsWith(base, "https://") || startsWith(s, "http://") ||
                   startsWith(s, "https://");
  Charset chosen = Charset::Gbk;
  if (resdata || charsetOf(encoding) == Charset::Gbk || web) chosen = charsetOf(encoding);
  if (whole) return escapeHigh(encodeText(s, chosen));
  if (chosen == Charset::Utf8 || startsWith(s, "mailto:") || startsWith(s, "data:") || startsWith(s, "javascript:"))
    return escapeHigh(s);
  const size_t split = s.find_first_of("?#");
  if (split == std::string::npos) return escapeHigh(s);
  const std::string tail = s.substr(split);
  return escapeHigh(s.substr(0, split)) + escapeHigh(resdata ? tail : encodeText(tail, chosen));
}

bool baseIsValid(const std::string &base) {
  return base.empty() || g_uri_is_valid(base.c_str(), G_URI_FLAGS_ENCODED, nullptr);
}

// Spaces and control characters around an address are not part of it.
std::string trimmed(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

}  // namespace

namespace zqk {

bool localUrlsAreUtf8() {
  const char *value = sdk_ini_getString("file-connect-src-code-utf8");
  return value && (value[0] == 'y' || value[0] == 'Y');
}

std::string urlPreprocess(const std::string &base, const std::string &relative, const std::string &encoding,
                          bool utf8Switch, bool *valid) {
  if (!baseIsValid(base)) {
    if (valid) *valid = false;
    return relative;
  }
  if (valid) *valid = true;
  SDK_LOG("debug-webcore-level", 25, "KURL::init() ==>> (%s , %s, %s) \n", base.c_str(), relative.c_str(),
          encoding.c_str());
  return convert(base, rewrite(trimmed(relative)), encoding, utf8Switch);
}

bool urlResolve(const std::string &base, const std::string &relative, const std::string &encoding, bool utf8Switch,
                std::string &out) {
  bool valid = false;
  const std::string s = urlPreprocess(base, relative, encoding, utf8Switch, &valid);
  if (!valid || (s.empty() && base.empty())) return false;
  std::string against = base;
  // "app://<app>/<path>@ui://<page>": a relative path names a file beside the application's
  // own part, the one before the last '@'.
  if (startsWith(base, "app://") && base.find("@ui://") != std::string::npos && schemeOf(s).empty() &&
      (s.empty() || (s[0] != '/' && s[0] != '?' && s[0] != '#'))) {
    const size_t pathStart = base.find('/', 6);
    const size_t pathEnd = std::min(base.find_first_of("?#", pathStart == std::string::npos ? 6 : pathStart), base.size());
    const size_t at = pathStart == std::string::npos ? std::string::npos : base.rfind('@', pathEnd);
    if (at != std::string::npos && at >= pathStart) against = base.substr(0, at + 1);
  }
  gchar *resolved = g_uri_resolve_relative(against.empty() ? nullptr : against.c_str(), s.c_str(), G_URI_FLAGS_ENCODED,
                                           nullptr);
  if (!resolved) return false;
  out = resolved;
  g_free(resolved);
  return true;
}

std::vector<std::string> uiMemberCandidates(const std::string &name, bool utf8Switch) {
  if (isAscii(name)) return {name};
  const int length = static_cast<int>(name.size());
  // A name that reads as UTF-8 is taken for UTF-8 (GBK names rarely do), else for GBK.
  std::string utf8Form, gbkForm;
  if (sdk_is_utf8(name.data(), length)) {
    utf8Form = name;
    if (char *gb = sdk_utf8_to_gb_dup(name.c_str())) {
      gbkForm = gb;
      MC_FREE(gb);
    }
  } else if (sdk_is_gb2312(name.data(), length)) {
    gbkForm = name;
    if (char *utf8 = sdk_gb_to_utf8_dup(name.c_str())) {
      utf8Form = utf8;
      MC_FREE(utf8);
    }
  }
  const std::vector<std::string> order =
      utf8Switch ? std::vector<std::string>{utf8Form, gbkForm} : std::vector<std::string>{gbkForm, utf8Form};
  std::vector<std::string> out;
  for (const auto &form : order)
    if (!form.empty() && std::find(out.begin(), out.end(), form) == out.end()) out.push_back(form);
  return out;
}

}  // namespace zqk
