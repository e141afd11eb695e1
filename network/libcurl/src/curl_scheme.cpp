// The "ui" and "file" schemes served in front of libcurl (app and brl pass on to
// curl_carousel.cpp): address rules, then the resource or box file streamed to the caller's
// sinks in blocks. Runs on the caller's thread; no state is kept between calls.
#include "curl_scheme.h"
#include "curl_carousel_internal.h"

#include "mc_file.h"
#include "sdk_print.h"
#include "sdk_rdfs.h"
#include "storage_file.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#define CURL_LOG(level, ...) SDK_LOG("debug-transport-level", (level), __VA_ARGS__)

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The ':' must come right after the name, which keeps "brl" from matching "brlcache:". A match of
// the whole name shows that url is at least that long, so url[n] is at worst the terminator. A
// null url gives false.
bool hasScheme(const char *url, const char *scheme) {
  const size_t n = std::strlen(scheme);
  return url != nullptr && strncasecmp(url, scheme, n) == 0 && url[n] == ':';
}

// The text after "<scheme>:" with one leading "//" removed and the query and fragment cut.
std::string afterScheme(const char *url, size_t schemeLength) {
  std::string rest(url + schemeLength + 1);
  if (rest.compare(0, 2, "//") == 0) rest.erase(0, 2);
  // The cut comes before the callers unescape, so an escaped %3F or %23 stays part of the path
  // while a literal '?' or '#' ends it.
  return rest.substr(0, rest.find_first_of("?#"));
}

// A path that holds "://" keeps what follows its first "//" and one more character.
void keepAfterInnerScheme(std::string &path) {
  if (path.find("://") == std::string::npos) return;
  const size_t slashes = path.find("//");
  path = slashes + 3 <= path.size() ? path.substr(slashes + 3) : std::string();
}

// The host is dropped: the path starts at the first '/', a second one right after it is
// skipped as well; a text without any '/' stays as it is.
void dropHost(std::string &rest) {
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return;
  rest.erase(0, slash + 1);
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
}

// One source behind the common streaming loop.
struct Source {
  virtual ~Source() = default;
  virtual int64_t size() = 0;
  virtual bool seek(int64_t offset) = 0;
  virtual int read(char *buffer, int count) = 0;  // bytes, 0 at the end, <0 error
};

// Owns the handle from construction on: deleting the source closes it, so no other code may close
// it.
struct UiSource : Source {
  RdfsFile *file;
  explicit UiSource(RdfsFile *f) : file(f) {}
  ~UiSource() override { sdk_rdfs_close(file); }
  int64_t size() override { return sdk_rdfs_get_size(file); }
  bool seek(int64_t offset) override {
    sdk_rdfs_seek(file, static_cast<int>(offset), 0);
    // The seek takes an int, so the position is read back and compared with the full 64-bit
    // offset; a seek that landed elsewhere counts as a failure.
    return sdk_rdfs_tell(file) == offset;
  }
  int read(char *buffer, int count) override { return sdk_rdfs_read(file, buffer, count); }
};

struct FileSource : Source {
  McFile file;
  explicit FileSource(McFile f) : file(f) {}
  ~FileSource() override { tavrix_storage_file_close(file); }
  int64_t size() override { return McFile_getLength(file); }
  bool seek(int64_t offset) override { return McFile_seek(file, 0, offset) == offset; }
  int read(char *buffer, int count) override { return tavrix_storage_file_read(file, buffer, count); }
};

int deliverHeader(const CurlSchemeRequest &r, const char *line) {
  if (!r.header) return CURL_SCHEME_OK;
  const size_t n = std::strlen(line);
  return r.header(r.context, line, n) == n ? CURL_SCHEME_OK : CURL_SCHEME_WRITE_ERROR;
}

// Header block of a no-body request, or the body from the resume offset, in blocks.
int stream(const CurlSchemeRequest &r, Source &source, const std::string &path) {
  const int64_t size = source.size();
  // Returns before the resume check, so a no-body request announces the full size whatever
  // resumeFrom holds.
  if (r.noBody) {
    char line[64];
    std::snprintf(line, sizeof line, "Content-Length: %" PRId64 "\r\n", size);
    int rc = deliverHeader(r, line);
    if (rc == CURL_SCHEME_OK) rc = deliverHeader(r, "Accept-ranges: bytes\r\n");
    return rc;
  }
  // A resumeFrom equal to size passes and delivers no bytes; the check also keeps left from going
  // below 0.
  if (r.resumeFrom > size || r.resumeFrom < 0) {
    CURL_LOG(7, "failed to resume %s transfer\n", curl_scheme_kind(r.url) == CURL_SCHEME_UI ? "ui://" : "file://");
    return CURL_SCHEME_BAD_RESUME;
  }
  if (r.resumeFrom > 0 && !source.seek(r.resumeFrom)) return CURL_SCHEME_READ_ERROR;
  int64_t left = size - r.resumeFrom;
  std::vector<char> buffer(static_cast<size_t>(left < CURL_SCHEME_BLOCK ? (left > 0 ? left : 1) : CURL_SCHEME_BLOCK));
  while (left > 0) {
    const int want = static_cast<int>(left < CURL_SCHEME_BLOCK ? left : CURL_SCHEME_BLOCK);
    const int got = source.read(buffer.data(), want);
    if (got < 0) return CURL_SCHEME_READ_ERROR;
    if (got == 0) break;
    CURL_LOG(10, "[CURL] get UI file name:%s, fd:%d; size:%d,(tm=%u).\n", path.c_str(), 0, got,
             static_cast<unsigned>(sdk_time_getMs()));
    // Without a body sink the bytes are still read and counted, so a read error or an early end is
    // still reported.
    if (r.body && r.body(r.context, buffer.data(), static_cast<size_t>(got)) != static_cast<size_t>(got))
      return CURL_SCHEME_WRITE_ERROR;
    left -= got;
    // Asked after each delivered block, the last one too, so CURL_SCHEME_ABORTED can be returned
    // although all bytes have gone out.
    if (r.abort && r.abort(r.context)) return CURL_SCHEME_ABORTED;
  }
  // A file that shrank while it was read delivered less than it announced.
  return left > 0 ? CURL_SCHEME_READ_ERROR : CURL_SCHEME_OK;
}

}  // namespace

// Replaces each %XX with its byte: in "a%2Fb" hi is 2 and lo is 15, which gives 47, a '/'. A '%'
// without two hex digits after it fails and leaves the part decoded so far in out, so use out only
// on true. text and out must be different strings, since out is cleared before text is read.
bool curl_scheme_unescape(const std::string &text, std::string &out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return false;
    const char c = static_cast<char>(hi * 16 + lo);
    // The decoded path goes to the open calls through c_str(), where a zero byte would cut it
    // short.
    if (c == '\0') return false;
    out += c;
    i += 2;
  }
  return true;
}

int curl_scheme_ui_path(const char *url, std::string &path) {
  path.clear();
  if (!hasScheme(url, "ui")) return CURL_SCHEME_READ_ERROR;
  std::string unescaped;
  if (!curl_scheme_unescape(afterScheme(url, 2), unescaped)) return CURL_SCHEME_BAD_ESCAPE;
  keepAfterInnerScheme(unescaped);
  if (unescaped.empty()) return CURL_SCHEME_READ_ERROR;
  path = unescaped;
  return CURL_SCHEME_OK;
}

int curl_scheme_file_name(const char *url, std::string &name) {
  name.clear();
  if (!hasScheme(url, "file")) return CURL_SCHEME_READ_ERROR;
  std::string rest = afterScheme(url, 4);
  // Runs before unescaping, so an escaped %2F is not taken for the slash that ends the host.
  dropHost(rest);
  std::string unescaped;
  if (!curl_scheme_unescape(rest, unescaped)) return CURL_SCHEME_BAD_ESCAPE;
  if (unescaped.empty()) return CURL_SCHEME_READ_ERROR;
  name = "file:///" + unescaped;
  return CURL_SCHEME_OK;
}

int curl_scheme_app_path(const char *url, std::string &path) {
  path.clear();
  const int kind = curl_scheme_kind(url);
  if (kind != CURL_SCHEME_APP && kind != CURL_SCHEME_BRL) return CURL_SCHEME_READ_ERROR;
  std::string rest = afterScheme(url, 3);  // "app" and "brl" are both three letters
  if (kind == CURL_SCHEME_BRL) dropHost(rest);
  std::string unescaped;
  if (!curl_scheme_unescape(rest, unescaped)) return CURL_SCHEME_BAD_ESCAPE;
  keepAfterInnerScheme(unescaped);
  // Unlike the ui and file variants, this one accepts an empty path and returns it with
  // CURL_SCHEME_OK.
  path = unescaped;
  return CURL_SCHEME_OK;
}

extern "C" {

int curl_scheme_kind(const char *url) {
  if (hasScheme(url, "ui")) return CURL_SCHEME_UI;
  if (hasScheme(url, "file")) return CURL_SCHEME_FILE;
  if (hasScheme(url, "dvb")) return CURL_SCHEME_DVB;
  if (hasScheme(url, "brlcache")) return CURL_SCHEME_BRLCACHE;
  if (hasScheme(url, "app")) return CURL_SCHEME_APP;
  if (hasScheme(url, "brl")) return CURL_SCHEME_BRL;
  return CURL_SCHEME_OTHER;
}

int curl_scheme_serve(const CurlSchemeRequest *request, int64_t *size) {
  // Set before the first check, so the caller reads -1 when the address is refused or the ui or
  // file source does not open.
  if (size) *size = -1;
  if (!request || !request->url) return CURL_SCHEME_READ_ERROR;
  const CurlSchemeRequest &r = *request;
  const int kind = curl_scheme_kind(r.url);
  if (kind == CURL_SCHEME_APP || kind == CURL_SCHEME_BRL) return curlscheme::serveApplication(r, size);
  std::string path;
  int rc = kind == CURL_SCHEME_UI ? curl_scheme_ui_path(r.url, path)
           : kind == CURL_SCHEME_FILE ? curl_scheme_file_name(r.url, path)
                                      : CURL_SCHEME_READ_ERROR;
  if (rc != CURL_SCHEME_OK) return rc;

  Source *source = nullptr;
  if (kind == CURL_SCHEME_UI) {
    if (RdfsFile *file = sdk_rdfs_open(path.c_str(), RDFS_TYPE_UI)) source = new UiSource(file);
  } else {
    const McFile file = tavrix_storage_file_open(path.c_str(), "r");
    if (file != 0 && file != MC_FILE_INVALID) source = new FileSource(file);
  }
  if (!source) {
    CURL_LOG(7, "[CURL] Couldn't open file %s\n", path.c_str());
    return CURL_SCHEME_READ_ERROR;
  }
  CURL_LOG(7, "[CURL](tm = %u) %s open success.\n", static_cast<unsigned>(sdk_time_getMs()), path.c_str());
  if (size) *size = source->size();
  // An upload is refused only after the open, so a missing file gives CURL_SCHEME_READ_ERROR, not
  // CURL_SCHEME_ABORTED. The outcomes are collected in rc instead of returned, because the delete
  // below is what closes the file.
  if (source->size() < 0)
    rc = CURL_SCHEME_READ_ERROR;
  else if (r.upload)
    rc = CURL_SCHEME_ABORTED;
  else
    rc = stream(r, *source, path);
  delete source;
  return rc;
}

}  // extern "C"
