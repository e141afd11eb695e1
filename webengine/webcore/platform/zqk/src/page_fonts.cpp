// Page fonts: the engine's processes find fonts through fontconfig, so the box gives them a
// fontconfig file of its own. It includes the system configuration, adds the directory of the
// TrueType and OpenType faces of the font image (copied under FS-ROOT "temp/fonts"), and
// aliases each family of the font configuration to the face's own family name, so that a page
// asking for "Arial" gets the face font.xml gives "Arial". Every family that font.xml does not
// name, generic ones included, goes to its default face, as the font manager answers.
//
// The process's environment points at the file before any thread starts (WebEngine_usePageFonts,
// from main); until the full file is written it holds only the system configuration. The full
// file is written on the middleware thread before the toolkit and the first web process start,
// through a temporary file and a rename, so that no process ever reads half a file.
#include "web_engine.h"

#include "graphics_font.h"
#include "mc_file.h"
#include "sdk_print.h"
#include "sdk_rdfs.h"

#include <fontconfig/fontconfig.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <map>
#include <vector>

#define FONTS_LOG(level, ...) SDK_LOG("debug-webcore-level", level, __VA_ARGS__)

namespace {

constexpr const char *kConfigName = "temp/page-fonts.conf";
constexpr const char *kFontDir = "temp/fonts";
constexpr const char *kSystemConfig = "/etc/fonts/fonts.conf";

std::string hostPath(const char *boxPath) {
  char out[4096];
  return McFileSys_mapPath(boxPath, out, sizeof out) ? std::string(out) : std::string();
}

std::string escapeXml(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// A file name of the font area as a plain name of the font directory: letters, digits, '.',
// '-' and '_' only; behind a number when another file already took that name.
std::string localName(const char *fileName, const std::map<std::string, std::string> &taken) {
  const char *base = std::strrchr(fileName, '/');
  base = base ? base + 1 : fileName;
  std::string out;
  for (const char *p = base; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    out += (std::isalnum(c) || c == '.' || c == '-' || c == '_') ? static_cast<char>(c) : '_';
  }
  if (out.empty() || out[0] == '.') out = "face" + out;
  std::string name = out;
  for (int n = 1;; ++n) {
    bool used = false;
    for (const auto &entry : taken) used = used || entry.second == name;
    if (!used) return name;
    name = std::to_string(n) + "-" + out;
  }
}

bool isOutlineFont(const std::vector<char> &data) {
  if (data.size() < 12) return false;
  static const char *kTags[] = {"\x00\x01\x00\x00", "OTTO", "true", "ttcf"};
  for (const char *tag : kTags)
    if (std::memcmp(data.data(), tag, 4) == 0) return true;
  return false;
}

bool readResource(const char *name, std::vector<char> &out) {
  RdfsFile *file = sdk_rdfs_open(name, RDFS_TYPE_FONT);
  if (!file) return false;
  const int size = sdk_rdfs_get_size(file);
  out.assign(size > 0 ? static_cast<size_t>(size) : 0, 0);
  int got = 0;
  while (got < size) {
    const int n = sdk_rdfs_read(file, out.data() + got, size - got);
    if (n <= 0) break;
    got += n;
  }
  sdk_rdfs_close(file);
  out.resize(static_cast<size_t>(got));
  return got > 0;
}

// Writes the bytes to a temporary file renamed over the path, so that no reader sees half.
bool writeAtomically(const std::string &path, const char *data, size_t size) {
  const std::string temporary = path + ".part";
  FILE *f = std::fopen(temporary.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

bool writeAtomically(const std::string &path, const std::string &text) {
  return writeAtomically(path, text.data(), text.size());
}

// A face file is written unless a file of its size is there already (an earlier boot's).
bool placeFile(const std::string &path, const std::vector<char> &data) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) == data.size()) return true;
  return writeAtomically(path, data.data(), data.size());
}

// The family name the face file declares (its first), or "".
std::string familyOfFile(const std::string &path) {
  int count = 0;
  FcPattern *pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8 *>(path.c_str()), 0, nullptr, &count);
  std::string family;
  FcChar8 *name = nullptr;
  if (pattern && FcPatternGetString(pattern, FC_FAMILY, 0, &name) == FcResultMatch && name)
    family = reinterpret_cast<const char *>(name);
  if (pattern) FcPatternDestroy(pattern);
  return family;
}

struct Face {
  std::string family;  // as font.xml names it
  std::string file;    // in the font area
  bool isDefault = false;
  std::string realFamily;  // as the face file declares it; "" when it is no outline face
};

void collect(void *user, const char *family, const char *fileName, int isDefault) {
  static_cast<std::vector<Face> *>(user)->push_back({family, fileName, isDefault != 0, {}});
}

std::string alias(const std::string &family, const std::string &real) {
  return "  <alias binding=\"same\"><family>" + escapeXml(family) + "</family><prefer><family>" + escapeXml(real) +
         "</family></prefer></alias>\n";
}

std::string document(const std::string &body) {
  return std::string("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n") +
         "  <include ignore_missing=\"yes\">" + kSystemConfig + "</include>\n" + body + "</fontconfig>\n";
}

}  // namespace

extern "C" const char *WebEngine_pageFontConfigPath(void) {
  static std::string path;
  path = hostPath(kConfigName);
  return path.c_str();
}

extern "C" int WebEngine_usePageFonts(void) {
  const std::string path = hostPath(kConfigName);
  if (path.empty()) return -1;
  McFileSys_create("temp", 1);
  // A file left by an earlier run stays until the new one replaces it: it is complete.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 && !writeAtomically(path, document(""))) return -1;
  return setenv("FONTCONFIG_FILE", path.c_str(), 1) == 0 ? 0 : -1;
}

extern "C" int WebEngine_writePageFonts(void) {
  const std::string path = hostPath(kConfigName);
  const std::string dir = hostPath(kFontDir);
  if (path.empty() || dir.empty()) return -1;
  McFileSys_create("temp", 1);
  McFileSys_create(kFontDir, 1);
  sdk_rdfs_init();  // the font image is read before control opens the resource layer
  std::vector<Face> faces;
  GraphicsFont_listConfiguredFaces(collect, &faces);

  std::string body = "  <dir>" + escapeXml(dir) + "</dir>\n";
  std::string defaultFamily;
  std::map<std::string, std::string> placed;  // font-area file -> local name ("" when unusable)
  for (Face &face : faces) {
    auto known = placed.find(face.file);
    if (known == placed.end()) {
      std::string name;
      std::vector<char> data;
      if (!readResource(face.file.c_str(), data) || !isOutlineFont(data)) {
        FONTS_LOG(7, "[WEB] font file %s is no TrueType or OpenType face: pages do not get it\n", face.file.c_str());
      } else {
        name = localName(face.file.c_str(), placed);
        if (!placeFile(dir + "/" + name, data)) {
          FONTS_LOG(1, "[WEB] cannot write %s/%s\n", dir.c_str(), name.c_str());
          name.clear();
        }
      }
      known = placed.emplace(face.file, name).first;
    }
    if (known->second.empty()) continue;
    const std::string local = dir + "/" + known->second;
    face.realFamily = familyOfFile(local);
    if (face.realFamily.empty()) continue;
    if (strcasecmp(face.realFamily.c_str(), face.family.c_str()) != 0) body += alias(face.family, face.realFamily);
    if (face.isDefault) defaultFamily = face.realFamily;
    FONTS_LOG(7, "[WEB] pages asking for '%s' get '%s'\n", face.family.c_str(), face.realFamily.c_str());
  }
  // Any other family, generic ones included, is the default face's, as the font manager
  // answers: a rule for patterns whose first family is none of the known ones.
  if (!defaultFamily.empty()) {
    body += "  <match target=\"pattern\">\n";
    std::vector<std::string> known;
    for (const Face &face : faces) {
      if (face.realFamily.empty()) continue;
      known.push_back(face.family);
      known.push_back(face.realFamily);
    }
    for (const std::string &family : known)
      body += "    <test qual=\"first\" name=\"family\" compare=\"not_eq\"><string>" + escapeXml(family) +
              "</string></test>\n";
    body += "    <edit name=\"family\" mode=\"prepend_first\" binding=\"same\"><string>" + escapeXml(defaultFamily) +
            "</string></edit>\n  </match>\n";
  }
  if (!writeAtomically(path, document(body))) {
    FONTS_LOG(1, "[WEB] cannot write %s\n", path.c_str());
    return -1;
  }
  return 0;
}
