// The extension to MIME type table of the engine port, and the box's further rows for the
// resources its own schemes serve.
#include "zqk_port.h"

#include <strings.h>

namespace {

struct MimeEntry {
  const char *extension;
  const char *type;
};

// Searched in this order; the first match wins.
constexpr MimeEntry kPortTypes[] = {
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"gif", "image/gif"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "application/x-javascript"},
    {"mng", "video/x-mng"},
    {"pbm", "image/x-portable-bitmap"},
    {"pgm", "image/x-portable-graymap"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppm", "image/x-portable-pixmap"},
    {"rss", "application/rss+xml"},
    {"svg", "image/svg+xml"},
    {"text", "text/plain"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"txt", "text/plain"},
    {"xbm", "image/x-xbitmap"},
    {"xml", "text/xml"},
    {"xpm", "image/x-xpm"},
    {"xsl", "text/xsl"},
    {"xhtml", "application/xhtml+xml"},
    {"wml", "text/vnd.wap.wml"},
    {"wmlc", "application/vnd.wap.wmlc"},
};
static_assert(sizeof kPortTypes / sizeof kPortTypes[0] == 28, "the port's table has 28 rows");

// Resources the box's pages use that the port's table does not name.
constexpr MimeEntry kBoxTypes[] = {
    {"shtml", "text/html"},  {"json", "application/json"}, {"webp", "image/webp"},
    {"ttf", "font/ttf"},     {"otf", "font/otf"},          {"woff", "font/woff"},
    {"woff2", "font/woff2"}, {"mp3", "audio/mpeg"},        {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},    {"mp4", "video/mp4"},         {"swf", "application/x-shockwave-flash"},
};

}  // namespace

namespace zqk {

const char *mimeTypeForExtension(const char *extension) {
  if (!extension || !*extension) return "";
  for (const auto &entry : kPortTypes)
    if (strcasecmp(entry.extension, extension) == 0) return entry.type;
  return "";
}

const char *resourceMimeType(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    const char *extension = path.c_str() + dot + 1;
    if (const char *type = mimeTypeForExtension(extension); *type) return type;
    for (const auto &entry : kBoxTypes)
      if (strcasecmp(entry.extension, extension) == 0) return entry.type;
  }
  return "application/octet-stream";
}

}  // namespace zqk
