// Path rules of the application manager. Paths and URLs come from packages (outside input):
// every join and full path is bounded by its output's size and refused when its "../" parts
// would climb above the root of the base, so that no later file operation leaves an
// application's folder or a carousel's root.
#include "app_paths.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "app_download_entries.h"
#include "app_text.h"

using namespace appmgr;

namespace {

// Both slashes count as separators in all the path rules here, so "..\" is a parent step just like
// "../". The terminator is not a separator.
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The second character is read only after the first has matched, so an empty string or a lone "."
// is never read past its end.
bool startsDot(const char *p) { return p[0] == '.' && isSeparator(p[1]); }
// A final ".." with no separator after it does not match here; holdsParent is the test that
// catches it.
bool startsDotDot(const char *p) { return p[0] == '.' && p[1] == '.' && isSeparator(p[2]); }

// Length of the part of base that "../" may not remove: up to and including the separator
// after a URL's host (or "dvb://" ids), after a leading "SLD_<n>" folder, or nothing.
size_t rootLength(const char *base) {
  const char *scheme = std::strstr(base, "://");
  const char *p;
  if (scheme != nullptr) {
    p = scheme + 3;
  } else {
    p = base;
    // A leading separator belongs to the root, so "/a/b" gives 1 and "a/b" gives 0.
    if (isSeparator(*p)) ++p;
    if (strncasecmp(p, "SLD_", 4) != 0) return size_t(p - base);
  }
  while (*p && !isSeparator(*p)) ++p;
  // When nothing follows the host or folder name, the whole base is root and no "../" can be
  // applied to it.
  return *p ? size_t(p + 1 - base) : size_t(p - base);
}

// True when a path holds a ".." segment anywhere.
bool holdsParent(const char *p) {
  for (const char *s = p; *s; ++s) {
    bool segmentStart = s == p || isSeparator(s[-1]);
    // Only a whole segment counts: "a/..", "../a" and "a\..\b" match, while "a..b" and "..." do
    // not.
    if (segmentStart && s[0] == '.' && s[1] == '.' && (s[2] == '\0' || isSeparator(s[2]))) return true;
  }
  return false;
}

// Writes prefix (n characters) and rest into out; false when it does not fit.
bool compose(char *out, size_t size, const char *prefix, size_t n, const char *rest) {
  size_t restLength = std::strlen(rest);
  // The >= keeps one byte for the terminator: 10 + 5 characters fit a size of 16 but not 15.
  // Nothing is written when the check fails.
  if (out == nullptr || size == 0 || n + restLength >= size) return false;
  std::memmove(out, prefix, n);
  // The extra byte copies the terminator of rest, which ends the joined string.
  std::memcpy(out + n, rest, restLength + 1);
  return true;
}

// Empties the output and returns 0, so that a caller can return the result directly and no partial
// path is left behind.
int refuse(char *out, size_t size, const char *what, const char *base, const char *path) {
  if (out != nullptr && size > 0) out[0] = '\0';
  APPMGR_LOG("APPMANAGER.%s refused '%s' against '%s'\n", what, textOf(path), textOf(base));
  return 0;
}

// The -1 for any other character is what ends the digit loop in AppMgrEngine_fixDvbPath.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Offset of the path of a "dvb://" URL: the first separator after its three ids.
size_t dvbPathOffset(const char *url) {
  const char *p = url + 6;
  for (int dots = 0; *p && dots < 2; ++p)
    if (*p == '.') ++dots;
  while (*p && *p != '.' && !isSeparator(*p)) ++p;
  while (*p && !isSeparator(*p)) ++p;
  return size_t(p - url);
}

}  // namespace

extern "C" {

// Rewrites in place and returns the new length; "a\.\b//c" becomes "a/b/c". Output never overtakes
// input, but when nothing shrinks and no terminator is met, one is written at text[length], so the
// buffer needs length + 1 bytes.
int app_manager_normalize_path(char *text, int length) {
  if (text == nullptr || length <= 0) {
    if (text != nullptr) text[0] = '\0';
    return 0;
  }
  int in = 0, out = 0;
  while (in < length && text[in] != '\0') {
    char c = text[in];
    // Judged on the output, where separators are already "/", so the checks below see segments as
    // they will finally stand.
    bool segmentStart = out == 0 || text[out - 1] == '/';
    if (c == ':' && in + 2 < length && isSeparator(text[in + 1]) && isSeparator(text[in + 2])) {
      // A scheme keeps its "://"; further separators collapse into it.
      text[out++] = ':';
      text[out++] = '/';
      text[out++] = '/';
      in += 3;
      while (in < length && isSeparator(text[in])) ++in;
      continue;
    }
    if (isSeparator(c)) {
      if (!(out > 0 && text[out - 1] == '/')) text[out++] = '/';
      ++in;
      continue;
    }
    // Only a whole "." segment is dropped; "a./b" keeps its dot.
    if (segmentStart && in + 1 < length && c == '.' && isSeparator(text[in + 1])) {
      in += 2;
      while (in < length && isSeparator(text[in])) ++in;
      continue;
    }
    // Parent steps are tidied but not resolved: "a/..\\b" becomes "a/../b". Resolving them against
    // a base is left to the join functions.
    if (segmentStart && in + 2 < length && c == '.' && text[in + 1] == '.' && isSeparator(text[in + 2])) {
      text[out++] = '.';
      text[out++] = '.';
      text[out++] = '/';
      in += 3;
      while (in < length && isSeparator(text[in])) ++in;
      continue;
    }
    text[out++] = c;
    ++in;
  }
  text[out] = '\0';
  return out;
}

// Returns a pointer into path, not a copy. "./" and "../" may alternate: ".././../x" gives "x"
// with a count of 2. A null path comes back as null with a count of 0.
const char *app_manager_skip_parents(const char *path, int *count) {
  int n = 0;
  if (path != nullptr) {
    for (;;) {
      if (startsDot(path)) {
        path += 2;
      } else if (startsDotDot(path)) {
        path += 3;
        ++n;
      } else {
        break;
      }
    }
  }
  if (count) *count = n;
  return path;
}

int app_manager_join_url(char *out, size_t size, const char *base, const char *path) {
  if (out == nullptr || size == 0) return 0;
  // The output is emptied before base and path are read, so it must not overlap either of them.
  out[0] = '\0';
  if (base == nullptr || path == nullptr) return 0;
  // The steps below count each base segment as one directory, which would be wrong for a ".."
  // segment.
  if (holdsParent(base)) return refuse(out, size, "join_url", base, path);
  size_t baseLength = std::strlen(base);
  if (isSeparator(path[0])) {
    if (holdsParent(path + 1)) return refuse(out, size, "join_url", base, path);
    return compose(out, size, base, baseLength, path + 1) ? int(std::strlen(out)) : refuse(out, size, "join_url", base, path);
  }
  if (startsDot(path)) path += 2;
  int parents = 0;
  const char *rest = path;
  while (startsDotDot(rest)) {
    rest += 3;
    ++parents;
  }
  // Only the leading run of "../" is resolved. A later one, as in "a/../b" or ".././../b", refuses
  // the path.
  if (holdsParent(rest)) return refuse(out, size, "join_url", base, path);
  size_t end = baseLength;
  size_t root = rootLength(base);
  for (int i = 0; i < parents; ++i) {
    // Step back over the final separator and the directory before it.
    size_t p = end;
    if (p > 0 && isSeparator(base[p - 1])) --p;
    while (p > 0 && !isSeparator(base[p - 1])) --p;
    // The second test stops a step that removed nothing, which happens when the base is used up
    // and root is 0.
    if (p < root || p == end) return refuse(out, size, "join_url", base, path);
    end = p;
  }
  return compose(out, size, base, end, rest) ? int(std::strlen(out)) : refuse(out, size, "join_url", base, path);
}

// Takes base as the path of a file and drops its last segment first, unlike app_manager_join_url:
// "a/b/page.htm" with "../img.png" gives "a/img.png".
int app_manager_make_full_path(const char *base, const char *relative, char *out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  if (base == nullptr || relative == nullptr) return 0;
  if (holdsParent(base)) return refuse(out, size, "make_full_path", base, relative);
  int parents = 0;
  const char *rest = app_manager_skip_parents(relative, &parents);
  if (holdsParent(rest)) return refuse(out, size, "make_full_path", base, relative);
  size_t end = std::strlen(base);
  while (end > 0 && !isSeparator(base[end - 1])) --end;
  // A base without a separator has no folder part, so the result is the relative path alone, and
  // any "../" is refused below.
  if (end == 0) APPMGR_LOG("[app_manager_make_full_path]end <= ptr\n");
  size_t root = rootLength(base);
  for (int i = 0; i < parents; ++i) {
    size_t p = end;
    if (p > 0) --p;
    while (p > 0 && !isSeparator(base[p - 1])) --p;
    if (end == 0 || p < root) return refuse(out, size, "make_full_path", base, relative);
    end = p;
  }
  return compose(out, size, base, end, rest) ? int(std::strlen(out)) : refuse(out, size, "make_full_path", base, relative);
}

// Returns a pointer into path; a path ending in a separator gives an empty string, not null.
const char *app_manager_file_name(const char *path) {
  if (path == nullptr) return nullptr;
  const char *name = path;
  for (const char *p = path; *p; ++p)
    if (isSeparator(*p)) name = p + 1;
  return name;
}

// The result includes the dot, lower-cased and cut to size: "Page.HTM" gives ".htm", or ".ht" when
// size is 4. Pass a bare file name, since the last dot of the whole string counts. Without a dot
// the result is null and out is untouched.
char *app_manager_get_extension(const char *name, char *out, size_t size) {
  if (name == nullptr || out == nullptr || size == 0) return nullptr;
  const char *dot = std::strrchr(name, '.');
  if (dot == nullptr) return nullptr;
  size_t n = 0;
  // The cast is needed because tolower is undefined for negative char values.
  for (; dot[n] && n + 1 < size; ++n) out[n] = char(std::tolower(static_cast<unsigned char>(dot[n])));
  out[n] = '\0';
  return out;
}

// Use the result only as equal or not equal: one null gives 1 whichever side it is on.
int compareAppUrl(const char *a, const char *b, int kind) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : 1;
  if (kind == APP_URL_DVB && strncasecmp(a, "dvb://", 6) == 0 && strncasecmp(b, "dvb://", 6) == 0)
    return strcasecmp(a + dvbPathOffset(a), b + dvbPathOffset(b));
  return strcasecmp(a, b);
}

void AppRegItem_resolvePath(const AppRegItem *item, const char *page, char *out, size_t size) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  if (item == nullptr || page == nullptr) return;
  if (AppMgr_urlKind(page) != APP_URL_OTHER) {
    putText(out, size, page);
    return;
  }
  char copy[1024];
  putText(copy, sizeof copy, page);
  const char *p = copy;
  if (isSeparator(*p)) ++p;
  if (startsDot(p)) p += 2;
  // The entry text is used whole as the folder prefix: "a/b/" with page "../c.htm" gives
  // "a/c.htm".
  const char *entry = textOf(item->entry.text);
  size_t end = std::strlen(entry);
  while (startsDotDot(p)) {
    p += 3;
    // Step back over one directory of the entry.
    if (end > 0) --end;
    while (end > 0 && !isSeparator(entry[end - 1])) --end;
  }
  if (!compose(out, size, entry, end, p)) out[0] = '\0';
}

char *AppMgrEngine_fixDvbPath(AppMgrEngine *engine, char *url) {
  if (url == nullptr || strncasecmp(url, "dvb://", 6) != 0) return url;
  size_t length = std::strlen(url);
  char *end = url + length;
  char *p = url + 6;
  unsigned ids[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (p >= end) {
      APPMGR_LOG("[AppMgrEngine_fixDvbPath]ptr >= end!!!\n");
      return url;
    }
    // Each id keeps its low 16 bits, so "12345" is read as 0x2345.
    for (int d; p < end && (d = hexDigit(*p)) >= 0; ++p) ids[i] = ((ids[i] << 4) | unsigned(d)) & 0xFFFF;
    if (i < 2) {
      if (p >= end || *p != '.') return url;
      ++p;
    }
  }
  // A URL that already has a tag shows "." here and is left alone, so a second call changes
  // nothing.
  if (p >= end || !isSeparator(*p)) return url;
  const AppDownloadEntries &entries = appmgr_downloadEntries();
  // Without a lookup function, or when it finds nothing, the negative value becomes tag ff below.
  int tag = entries.findComponentTag ? entries.findComponentTag(engine, uint16_t(ids[0]), uint16_t(ids[1]), uint16_t(ids[2])) : -1;
  char insert[16];
  int n = std::snprintf(insert, sizeof insert, ".%x", tag < 0 ? 0xFFu : unsigned(tag));
  if (length + size_t(n) > 259) return url;
  // The tail moves with its terminator and overlaps its old place, hence memmove.
  std::memmove(p + n, p, size_t(end - p) + 1);
  std::memcpy(p, insert, size_t(n));
  return url;
}

// Tells whether a path could leave the folder it is meant for: rooted, starting with a drive
// letter, or holding "..". Null and empty paths give 0.
int app_manager_path_climbs(const char *path) {
  if (path == nullptr || *path == '\0') return 0;
  if (isSeparator(path[0])) return 1;
  if (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') return 1;
  return holdsParent(path) ? 1 : 0;
}

}  // extern "C"
