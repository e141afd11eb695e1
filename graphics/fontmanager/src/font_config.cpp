// The font configuration: "font.xml" (else "font-face.xml") from the font area, parsed from
// memory with libxml2, and the conversion of its UTF-8 names into the manager's charset.
// Read once at start-up on the middleware thread; only read afterwards.
//
// The document comes from resource images and downloaded skins: it is parsed without
// network access or entity substitution, and whatever parsed before an error is kept.
#include "font_internal.h"

#include "mc_mem.h"
#include "sdk_rdfs.h"
#include "sdk_ucnv.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <string>

namespace {

// Longest name in bytes, without the terminator. Passed as the capacity to the converter, it
// leaves out[kNameMax] free for the closing zero.
constexpr int kNameMax = GRAPHICS_FONT_FAMILY_BYTES - 1;

// The copy comes from MC_MALLOC because FontConfig_destroy and the parsers give names back with
// MC_FREE. It is null when memory runs out, which later reads as an absent name.
char *copyName(const char *gbk) {
  size_t n = std::strlen(gbk);
  auto *copy = static_cast<char *>(MC_MALLOC(n + 1));
  if (copy) std::memcpy(copy, gbk, n + 1);
  return copy;
}

// The text of an element, or null when it is absent or empty. Freed with xmlFree.
xmlChar *textOf(xmlNode *node) {
  xmlChar *text = xmlNodeGetContent(node);
  if (text && !text[0]) {
    xmlFree(text);
    return nullptr;
  }
  return text;
}

// The element's text converted to the manager's charset and stored as a copy; null when
// empty or when it cannot be converted.
char *nameOf(xmlNode *node) {
  xmlChar *text = textOf(node);
  if (!text) return nullptr;
  char gbk[GRAPHICS_FONT_FAMILY_BYTES];
  char *stored = nullptr;
  // The conversion can succeed and still produce nothing, hence the test of the first byte. The
  // libxml2 text is freed below whatever the outcome.
  if (FontName_fromUtf8(reinterpret_cast<const char *>(text), static_cast<int>(xmlStrlen(text)), gbk) && gbk[0])
    stored = copyName(gbk);
  xmlFree(text);
  return stored;
}

// The type is tested first so that text and comment nodes between the elements never match. Case
// is ignored, so "FaceName" is taken for "faceName".
bool named(const xmlNode *node, const char *name) {
  return node->type == XML_ELEMENT_NODE && !strcasecmp(reinterpret_cast<const char *>(node->name), name);
}

const char *nodeName(const xmlNode *node) { return reinterpret_cast<const char *>(node->name); }

// Elements of that name among `first` and its later siblings.
int countSiblings(xmlNode *first, const char *name) {
  // Counting starts at the node given, not at the parent's first child. The callers pass the first
  // match, so with three such elements the result is 3, the size of the array they allocate.
  int n = 0;
  for (xmlNode *n2 = first; n2; n2 = n2->next)
    if (named(n2, name)) ++n;
  return n;
}

long clampLong(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

// Hexadecimal bounds: "4E00-9FA5" gives 0x4E00 and 0x9FA5, since the first strtoul stops at the
// dash. "4E00" alone leaves the range open up to 0xFFFF.
void parseCodeRange(FontConfigSpecialFace &special, const char *text) {
  const char *dash = std::strchr(text, '-');
  special.codeRangeFrom = static_cast<uint16_t>(std::strtoul(text, nullptr, 16));
  special.codeRangeTo = dash ? static_cast<uint16_t>(std::strtoul(dash + 1, nullptr, 16)) : 0xFFFF;
}

void parseSpecialFace(xmlNode *node, FontConfigSpecialFace &special) {
  for (xmlNode *child = node->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (named(child, "codeRange")) {
      if (xmlChar *text = textOf(child)) {
        parseCodeRange(special, reinterpret_cast<const char *>(text));
        xmlFree(text);
      }
    } else if (named(child, "priorFaceName")) {
      // Freeing the earlier value lets a repeated element replace it without a leak; the last one
      // wins. It also runs for the first element, so the pointer has to start out null.
      MC_FREE(special.priorFaceName);
      special.priorFaceName = nameOf(child);
    } else if (named(child, "fixProportion")) {
      if (xmlChar *text = textOf(child)) {
        // The value is limited to -95..95: "120" is stored as 95 and "-200" as -95. Text that does
        // not start with a number gives 0.
        special.fixProportion =
            static_cast<int32_t>(clampLong(std::strtol(reinterpret_cast<const char *>(text), nullptr, 10), -95, 95));
        xmlFree(text);
      }
    } else {
      FONT_LOG(7, "[Font][Configure][_parseXML] unknown name:%s.\n", nodeName(child));
    }
  }
}

void parseFace(xmlNode *node, FontConfigFace &face) {
  int capacity = 0;
  for (xmlNode *child = node->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (named(child, "faceName")) {
      MC_FREE(face.faceName);
      face.faceName = nameOf(child);
    } else if (named(child, "fileName")) {
      MC_FREE(face.fileName);
      face.fileName = nameOf(child);
    } else if (named(child, "specialFace")) {
      // The array is allocated once, at the first specialFace, with room for that element and its
      // later siblings, so it never has to grow. After a failed allocation the pointer is still
      // null and the next sibling tries again with the smaller count.
      if (!face.specialFaces) {
        capacity = countSiblings(child, "specialFace");
        face.specialFaces = new (std::nothrow) FontConfigSpecialFace[capacity];
        if (!face.specialFaces) capacity = 0;
      }
      // With a failed allocation this compares 0 with 0, so the element is logged and skipped
      // instead of being written through a null array.
      if (face.specialCount >= capacity) {
        FONT_LOG(7, "[Font][Configure][_parseXML] specailcount alloc error:%s.\n", nodeName(child));
        continue;
      }
      // The entry is counted before its content is parsed. FontConfig_destroy goes by this count,
      // so a half-filled entry still has its name freed.
      parseSpecialFace(child, face.specialFaces[face.specialCount++]);
    } else {
      FONT_LOG(7, "[Font][Configure][_parseXML] unknown name:%s.\n", nodeName(child));
    }
  }
}

void parseEngine(xmlNode *node, FontConfigEngine &engine) {
  for (xmlNode *child = node->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (named(child, "name")) {
      MC_FREE(engine.name);
      engine.name = nameOf(child);
    } else if (named(child, "priority")) {
      if (xmlChar *text = textOf(child)) {
        // Where long has 64 bits, clamping first keeps a huge number from wrapping in the cast:
        // 5000000000 becomes INT32_MAX.
        engine.priority = static_cast<int32_t>(
            clampLong(std::strtol(reinterpret_cast<const char *>(text), nullptr, 10), INT32_MIN, INT32_MAX));
        xmlFree(text);
      }
    } else {
      FONT_LOG(7, "[Font][Configure][_parseNodeEngine] unknown name:%s.\n", nodeName(child));
    }
  }
}

// Expects a fresh config. The capacities are local to the call, so a second parse into a config
// that already has faces or engines would find capacity 0 and skip those elements, while a
// defaultFace element would still replace the name.
void parseRoot(FontConfig *config, xmlNode *root) {
  int faceCapacity = 0, engineCapacity = 0;
  for (xmlNode *child = root->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (named(child, "defaultFace")) {
      MC_FREE(config->defaultFace);
      config->defaultFace = nameOf(child);
    } else if (named(child, "face")) {
      if (!config->faces) {
        faceCapacity = countSiblings(child, "face");
        config->faces = new (std::nothrow) FontConfigFace[faceCapacity];
        if (!config->faces) faceCapacity = 0;
      }
      if (config->faceCount >= faceCapacity) {
        FONT_LOG(7, "[Font][Configure][_parseXML] facecount error, name:%s.\n", nodeName(child));
        continue;
      }
      parseFace(child, config->faces[config->faceCount++]);
    } else if (named(child, "engine")) {
      // Same scheme as for the faces: one allocation sized from the first engine element, retried
      // at the next one if it fails.
      if (!config->engines) {
        engineCapacity = countSiblings(child, "engine");
        config->engines = new (std::nothrow) FontConfigEngine[engineCapacity];
        if (!config->engines) engineCapacity = 0;
      }
      if (config->engineCount >= engineCapacity) {
        FONT_LOG(7, "[Font][Configure][_parseXML] enginecount error, name:%s.\n", nodeName(child));
        continue;
      }
      parseEngine(child, config->engines[config->engineCount++]);
    } else {
      FONT_LOG(7, "[Font][Configure][_parseXML] unknown name:%s.\n", nodeName(child));
    }
  }
}

}  // namespace

// Length in bytes of the longest prefix within the limit that does not split a two-byte character.
// With limit 3, one ASCII letter and a two-byte character give 3, but two letters and a two-byte
// character give 2.
int FontName_gbkPrefix(const char *gbk, int limit) {
  int i = 0;
  while (i < limit && gbk[i]) {
    const auto lead = static_cast<unsigned char>(gbk[i]);
    // A lead byte directly before the terminator counts as a single byte, so the scan never steps
    // over the end of the string.
    if (lead >= 0x81 && lead <= 0xFE && gbk[i + 1]) {
      if (i + 2 > limit) break;  // the trail byte would not fit
      i += 2;
    } else {
      ++i;
    }
  }
  return i;
}

// Returns 0, with out untouched, only when the converter cannot be opened. A negative count is
// treated as no units and the result is then an empty string.
int FontName_fromUnits(const uint16_t *units, int count, char out[GRAPHICS_FONT_FAMILY_BYTES]) {
  SdkCharsetConverter *gbk = sdk_ucnv_open("gbk");
  if (!gbk) return 0;
  // Goes in as the room available and comes back as the number of bytes produced, which is where
  // the terminator is put.
  int written = kNameMax;
  int consumed = count < 0 ? 0 : count;
  gbk->ops->fromUnicode(gbk, out, &written, units, &consumed, SDK_UCNV_UNENCODABLE_QUESTION);
  gbk->ops->close(gbk);
  out[written < 0 ? 0 : written] = '\0';
  return 1;
}

// Goes through UTF-16 units in the middle: UTF-8 to units here, units to the manager's charset in
// FontName_fromUnits. The units buffer has kNameMax places, which bounds how much of a long name
// is carried over.
int FontName_fromUtf8(const char *utf8, int length, char out[GRAPHICS_FONT_FAMILY_BYTES]) {
  SdkCharsetConverter *from = sdk_ucnv_open("UTF-8");
  if (!from) return 0;
  uint16_t units[kNameMax];
  int unitCount = kNameMax;
  int consumed = length < 0 ? 0 : length;
  from->ops->toUnicode(from, units, &unitCount, utf8, &consumed);
  from->ops->close(from);
  // Converted into a local buffer first, so the caller's array changes only when both steps have
  // worked.
  char converted[GRAPHICS_FONT_FAMILY_BYTES];
  if (!FontName_fromUnits(units, unitCount, converted)) return 0;
  std::memcpy(out, converted, sizeof converted);
  return 1;
}

FontConfig *FontConfig_create(void) { return new (std::nothrow) FontConfig(); }

// Names are freed before the arrays that hold them, and only up to the counts, because later
// elements never received one. Names go back through MC_FREE and arrays through delete[], matching
// how each was allocated.
void FontConfig_destroy(FontConfig *config) {
  if (!config) return;
  MC_FREE(config->defaultFace);
  for (int i = 0; i < config->faceCount; ++i) {
    FontConfigFace &face = config->faces[i];
    MC_FREE(face.faceName);
    MC_FREE(face.fileName);
    for (int j = 0; j < face.specialCount; ++j) MC_FREE(face.specialFaces[j].priorFaceName);
    delete[] face.specialFaces;
  }
  delete[] config->faces;
  for (int i = 0; i < config->engineCount; ++i) MC_FREE(config->engines[i].name);
  delete[] config->engines;
  delete config;
}

// Succeeds whenever the root element is "font", even if it contains no faces. The names kept in
// the config are copies, so the document can be freed before returning.
int FontConfig_parse(FontConfig *config, const char *buffer, int size) {
  // libxml2's global state is shared with the engine: it is never cleaned up here.
  xmlDoc *doc = xmlReadMemory(buffer, size, "font.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) {
    FONT_LOG(7, "[Font][Configure][_parseXML] Error: unable to parse xml, buffer:0x%x, size:%d.\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer)), size);
    return 0;
  }
  xmlNode *root = xmlDocGetRootElement(doc);
  int ok = 0;
  if (!root) {
    FONT_LOG(7, "[Font][Configure][_parseXML] Error: unable to get root element.\n");
  } else if (std::strcmp(nodeName(root), "font") != 0) {
    FONT_LOG(7, "[Font][Configure][_parseXML] Error: document of the wrong type: node name:%s\n", nodeName(root));
  } else {
    parseRoot(config, root);
    ok = 1;
  }
  xmlFreeDoc(doc);
  return ok;
}

// The second file name is tried only when the first cannot be opened. A "font.xml" that opens but
// fails to parse does not lead to "font-face.xml".
int FontConfig_load(FontConfig *config) {
  const char *name = "font.xml";
  RdfsFile *file = sdk_rdfs_open(name, RDFS_TYPE_FONT);
  if (!file) {
    name = "font-face.xml";
    file = sdk_rdfs_open(name, RDFS_TYPE_FONT);
  }
  if (!file) {
    FONT_LOG(7, "[Font][Configure] no font.xml or font-face.xml in the font area.\n");
    return 0;
  }
  const int size = sdk_rdfs_get_size(file);
  // Zeroed and 32 bytes longer than the file.
  char *buffer = size > 0 ? static_cast<char *>(MC_CALLOC(1, static_cast<size_t>(size) + 32)) : nullptr;
  int got = 0;
  // A read may deliver fewer bytes than asked for, so it is repeated until the size is reached or
  // a read returns nothing or an error. The parser is given the bytes that arrived, not the
  // expected size.
  while (buffer && got < size) {
    int n = sdk_rdfs_read(file, buffer + got, size - got);
    if (n <= 0) break;
    got += n;
  }
  sdk_rdfs_close(file);
  int ok = 0;
  if (buffer) {
    ok = FontConfig_parse(config, buffer, got);
    FONT_LOG(7, "[Font][Configure] %s read, %d bytes: %d faces, %d engines, defaultFace:%s.\n", name, got,
             config->faceCount, config->engineCount, config->defaultFace ? config->defaultFace : "(none)");
  }
  MC_FREE(buffer);
  return ok;
}

namespace {

// A name of the configuration ("gbk") in UTF-8; empty when it cannot be converted.
std::string nameToUtf8(const char *gbk) {
  // The two converters are opened independently and each is closed if it was opened, so one
  // failing does not leak the other.
  SdkCharsetConverter *from = sdk_ucnv_open("gbk");
  SdkCharsetConverter *to = sdk_ucnv_open("UTF-8");
  std::string out;
  if (from && to) {
    uint16_t units[GRAPHICS_FONT_FAMILY_BYTES];
    int unitCount = GRAPHICS_FONT_FAMILY_BYTES;
    int consumed = static_cast<int>(std::strlen(gbk));
    from->ops->toUnicode(from, units, &unitCount, gbk, &consumed);
    // Three bytes per unit is enough: a single UTF-16 unit needs at most three in UTF-8, and a
    // surrogate pair needs four for its two units.
    char utf8[GRAPHICS_FONT_FAMILY_BYTES * 3 + 1];
    int written = static_cast<int>(sizeof utf8) - 1;
    int taken = unitCount;
    to->ops->fromUnicode(to, utf8, &written, units, &taken, SDK_UCNV_UNENCODABLE_QUESTION);
    out.assign(utf8, static_cast<size_t>(written < 0 ? 0 : written));
  }
  if (from) from->ops->close(from);
  if (to) to->ops->close(to);
  return out;
}

}  // namespace

// Reads the configuration anew for each call and frees it before returning. Both strings given to
// the callback are valid only during that callback, so it must copy what it keeps. With a null
// callback the faces are just counted.
int GraphicsFont_listConfiguredFaces(GraphicsFontConfiguredFace each, void *user) {
  FontConfig *config = FontConfig_create();
  if (!config) return 0;
  int reported = 0;
  if (FontConfig_load(config)) {
    for (int i = 0; i < config->faceCount; ++i) {
      const FontConfigFace &face = config->faces[i];
      // Faces lacking either name are left out of the count as well as the reports.
      if (!face.faceName || !face.fileName) continue;
      const std::string family = nameToUtf8(face.faceName);
      if (family.empty()) continue;
      // Both names are compared as stored, before conversion. The family is reported in UTF-8, but
      // the file name stays in the manager's charset.
      const int isDefault = config->defaultFace && !strcasecmp(config->defaultFace, face.faceName) ? 1 : 0;
      if (each) each(user, family.c_str(), face.fileName, isDefault);
      ++reported;
    }
  }
  FontConfig_destroy(config);
  return reported;
}
