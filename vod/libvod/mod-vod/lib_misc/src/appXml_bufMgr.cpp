// AppXml's manager: the load builds the tree from the SDK parser's callbacks with a stack of
// the elements still open, and the writer turns a tree back into text in the caller's buffer.
//
// The parser runs with its raw-text option (text as it stands after the leading whitespace),
// and with CDATA handlers installed: a section's text reaches the open element like any text
// chunk. An element read under a parent that already holds text cannot join the tree; it and
// everything read into it are kept on the manager's detached list and freed when the load ends.
//
// The writer appends one chunk at a time (a tag's opening, one attribute, a text, a closing
// tag); a chunk is written whole or not at all, however long its name or value. Values and
// texts have '<', '>', '"' and a '&' that begins no reference written as references.
#include "appXml.h"

#include <cstring>
#include <string>

#include "mc_mem.h"
#include "vod_misc_log.h"
#include "xml_simple_parser.h"

namespace {

AppXmlBufMgr *managerOf(void *user) { return static_cast<AppXmlBufMgr *>(user); }

void detach(AppXmlBufMgr *mgr, AppXmlElement *element) {
  element->nextSibling = mgr->detached;
  mgr->detached = element;
}

void freeDetached(AppXmlBufMgr *mgr) {
  while (AppXmlElement *element = mgr->detached) {
    mgr->detached = element->nextSibling;
    element->nextSibling = nullptr;
    AppXmlElement_freeTree(element);
  }
}

int onStart(void *user, const char *name, const XMLSimpleAttribute *attributes) {
  AppXmlBufMgr *mgr = managerOf(user);
  AppXmlElement *element = AppXmlElement_new(name);
  if (!element) return -1;
  for (const XMLSimpleAttribute *a = attributes; a && a->name; ++a)
    if (a->value) AppXmlElement_setAttribute(element, a->name, a->value);
  if (!mgr->root) {
    mgr->root = element;
  } else {
    AppXmlElement *parent = mgr->depth >= 0 ? mgr->open[mgr->depth] : mgr->root;
    if (!AppXmlElement_appendChild(parent, element)) detach(mgr, element);
  }
  if (mgr->depth + 1 >= APP_XML_MAX_DEPTH) {
    VOD_ASSERT_FAILED();
    return -1;  // the element is in the tree or on the detached list: freed with either
  }
  mgr->open[++mgr->depth] = element;
  return 0;
}

int onEnd(void *user, const char *) {
  AppXmlBufMgr *mgr = managerOf(user);
  if (mgr->depth < 0) {
    VOD_ASSERT_FAILED();
    return 0;
  }
  mgr->open[mgr->depth--] = nullptr;
  return 0;
}

int onText(void *user, const char *text, int length) {
  AppXmlBufMgr *mgr = managerOf(user);
  if (mgr->depth < 0) {
    VOD_ASSERT_FAILED();
    return 0;
  }
  if (!text || length <= 0) return 0;
  AppXmlElement *element = mgr->open[mgr->depth];
  const size_t before = element->text ? std::strlen(element->text) : 0;
  auto *joined = static_cast<char *>(McMem_calloc(1, before + static_cast<size_t>(length) + 1, __FILE__, __LINE__));
  if (!joined) {
    VOD_LOG("[AppXml], AppXmlBufMgr_fText memery calloc fail\n");
    return 0;
  }
  if (before) std::memcpy(joined, element->text, before);
  std::memcpy(joined + before, text, static_cast<size_t>(length));
  AppXmlElement_setTxtContent(element, joined);
  McMem_free(joined, __FILE__, __LINE__);
  return 0;
}

int onCdata(void *) { return 0; }

// "&name;", "&#digits;" or "&#xhex;" at `at`.
bool beginsReference(const char *s, size_t at) {
  size_t i = at + 1;
  auto alpha = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  auto hex = [&](unsigned char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  const auto c0 = static_cast<unsigned char>(s[i]);
  size_t first;
  if (c0 == '#') {
    ++i;
    const bool isHex = s[i] == 'x';
    if (isHex) ++i;
    first = i;
    while (isHex ? hex(static_cast<unsigned char>(s[i])) : digit(static_cast<unsigned char>(s[i]))) ++i;
  } else {
    if (!alpha(c0) && c0 != '_' && c0 != ':') return false;
    first = i;
    for (unsigned char c; (c = static_cast<unsigned char>(s[i])) && (alpha(c) || digit(c) || c == '_' || c == ':' ||
                                                                     c == '.' || c == '-');)
      ++i;
  }
  return i > first && s[i] == ';';
}

void appendEscaped(std::string &out, const char *s) {
  for (size_t i = 0; s[i]; ++i) {
    switch (s[i]) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '&': out += beginsReference(s, i) ? "&" : "&amp;"; break;
      default: out += s[i];
    }
  }
}

// Appends a whole chunk, or sets the write error when it does not fit.
bool writeChunk(AppXmlBufMgr *mgr, const std::string &chunk) {
  if (mgr->writeError) return false;
  if (static_cast<size_t>(mgr->written) + chunk.size() > static_cast<size_t>(mgr->capacity)) {
    mgr->writeError = -1;
    VOD_LOG("[AppXml], AppXmlBufMgr_write_xmlContent, buff not enouth\n");
    return false;
  }
  std::memcpy(mgr->output + mgr->written, chunk.data(), chunk.size());
  mgr->written += static_cast<int32_t>(chunk.size());
  return true;
}

bool writeElement(AppXmlBufMgr *mgr, const AppXmlElement *e) {
  const std::string name = e->name ? e->name : "";
  if (!writeChunk(mgr, "<" + name)) return false;
  for (const AppXmlAttribute *a = e->attributes; a; a = a->next) {
    std::string chunk = " ";
    chunk += a->name ? a->name : "";
    chunk += "=\"";
    appendEscaped(chunk, a->value ? a->value : "");
    chunk += '"';
    if (!writeChunk(mgr, chunk)) {
      VOD_LOG("[Appxml], AppXmlBufMgr_convertNodeToBuff error\n");
      break;
    }
  }
  if (e->firstChild) {
    writeChunk(mgr, ">\n");
    for (const AppXmlElement *c = e->firstChild; c; c = c->nextSibling) {
      if (!writeElement(mgr, c)) {
        VOD_LOG("[Appxml], AppXmlBufMgr_convertNodeToBuff error\n");
        break;
      }
    }
  } else {
    writeChunk(mgr, ">");
    if (e->text) {
      std::string text;
      appendEscaped(text, e->text);
      writeChunk(mgr, text);
    }
  }
  writeChunk(mgr, "</" + name + ">\n");
  return mgr->writeError == 0;
}

}  // namespace

extern "C" AppXmlBufMgr *AppXmlBufMgr_new(void) {
  auto *mgr = static_cast<AppXmlBufMgr *>(McMem_calloc(1, sizeof(AppXmlBufMgr), __FILE__, __LINE__));
  if (!mgr) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  mgr->depth = -1;
  return mgr;
}

extern "C" int AppXmlBufMgr_delete(AppXmlBufMgr *mgr) {
  if (!mgr) {
    VOD_FAILED_RETURN();
    return -1;
  }
  if (mgr->root) AppXmlElement_freeTree(mgr->root);
  freeDetached(mgr);
  McMem_free(mgr, __FILE__, __LINE__);
  return 0;
}

extern "C" AppXmlElement *AppXmlBufMgr_loadString(AppXmlBufMgr *mgr, const char *text, int length) {
  if (!mgr || !text) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  XMLSimpleParserConfig config{};
  config.userData = mgr;
  config.startElement = onStart;
  config.endElement = onEnd;
  config.characters = onText;
  config.startCdata = onCdata;
  config.endCdata = onCdata;
  config.charset = XML_SIMPLE_CHARSET_UTF8;
  config.flags = XML_SIMPLE_FLAG_RAW_TEXT;
  mgr->depth = -1;
  if (mgr->root) {
    VOD_LOG("[AppXml], AppXmlBufMgr_loadString my xmlRoot != NULL, i well delete it\n");
    AppXmlElement_freeTree(mgr->root);
    mgr->root = nullptr;
  }
  std::memset(mgr->open, 0, sizeof mgr->open);
  XMLSimpleParser *parser = XMLSimpleParser_new(&config);
  if (!parser) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  const int result = XMLSimpleParser_parse(parser, text, length);
  XMLSimpleParser_delete(parser);
  freeDetached(mgr);
  mgr->depth = -1;
  std::memset(mgr->open, 0, sizeof mgr->open);
  return result == -1 ? nullptr : mgr->root;
}

extern "C" int AppXmlBufMgr_convertNodeToBuff(AppXmlBufMgr *mgr, AppXmlElement *element, char *buffer, int capacity) {
  if (!mgr || !element || !buffer || capacity < APP_XML_MIN_CAPACITY) {
    VOD_FAILED_RETURN();
    return -1;
  }
  mgr->output = buffer;
  mgr->capacity = capacity;
  mgr->written = 0;
  mgr->writeError = 0;
  writeElement(mgr, element);
  mgr->output = nullptr;
  return mgr->writeError == 0 ? mgr->written : -1;
}
