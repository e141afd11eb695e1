// libFuzzer target over the document model: any bytes are loaded; a tree that comes out is
// written back, and a write-back that fits is loaded and written again, which must give the
// same bytes (the writer's references read back as the reader keeps them).
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "appXml.h"

extern "C" {
int sdk_printf(const char *, ...) { return 0; }
int sdk_printfAt(const char *, int, const char *, ...) { return 0; }
int sdk_debug_enabled(const char *, int, int *) { return 1; }
void *McMem_calloc(size_t count, size_t size, const char *, int) { return std::calloc(count, size); }
char *McMem_strdup(const char *text, const char *, int) { return text ? strdup(text) : nullptr; }
void McMem_free(void *block, const char *, int) { std::free(block); }
}

namespace {

// Writes the tree into `out`: its length, or -1.
int writeTree(AppXmlBufMgr *mgr, AppXmlElement *root, std::vector<char> &out) {
  const int n = AppXmlBufMgr_convertNodeToBuff(mgr, root, out.data(), static_cast<int>(out.size()));
  if (n >= 0) out.resize(static_cast<size_t>(n));
  return n;
}

// Levels of the tree: a second top-level element hangs under the root while its own children
// stand one place lower on the open stack, so a tree read may be one level deeper than a load
// accepts.
int levels(const AppXmlElement *e) {
  int deepest = 0;
  for (const AppXmlElement *c = AppXmlElement_getFirstChild(e); c; c = AppXmlElement_getNextSibling(c))
    deepest = std::max(deepest, levels(c));
  return deepest + 1;
}

// Loads the text and writes its tree back; false when either fails.
bool rewrite(const std::vector<char> &text, std::vector<char> &out) {
  AppXmlBufMgr *mgr = AppXmlBufMgr_new();
  AppXmlElement *root = AppXmlBufMgr_loadString(mgr, text.data(), static_cast<int>(text.size()));
  out.assign(text.size() + 64, 0);
  const bool ok = root && writeTree(mgr, root, out) >= 0;
  AppXmlBufMgr_delete(mgr);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  AppXmlBufMgr *mgr = AppXmlBufMgr_new();
  if (!mgr) return 0;
  AppXmlElement *root = AppXmlBufMgr_loadString(mgr, reinterpret_cast<const char *>(data), static_cast<int>(size));
  std::vector<char> first(size * 8 + 64);
  const int n = root ? writeTree(mgr, root, first) : -1;
  // A document opening with "<xml" is taken by the parser for its declaration.
  const bool declarationLike = root && strncasecmp(AppXmlElement_getName(root), "xml", 3) == 0;
  const bool deep = root && levels(root) > APP_XML_MAX_DEPTH;
  AppXmlBufMgr_delete(mgr);
  // The output reads back. Its own write-back may still lose what the reader trims (blanks
  // and control bytes at the ends of values); from there on the text stays the same. Only
  // outputs short enough that no text is split into chunks are compared (a blank that opens
  // a later chunk is dropped, and the chunks fall elsewhere in a rewritten text).
  if (n > 0 && n < 1900 && !declarationLike && !deep) {
    std::vector<char> second, third;
    if (!rewrite(first, second) || !rewrite(second, third)) std::abort();
    if (second != third) std::abort();
  }
  return 0;
}
