// The unpacker: reads a package's archive directory, decodes every entry it will use (a
// compressed entry must inflate to its zlib stream end, or nothing of the package is
// written), copies an NVRAM application's package into the application NVRAM, and hands each
// file to its destination by product and name. Also the EIT-data product index.
#include <strings.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app_nvram.h"
#include "app_package.h"
#include "app_package_source.h"
#include "app_paths.h"
#include "app_text.h"
#include "configure.h"
#include "sdk_digest.h"
#include "sdk_ffs.h"
#include "sdk_file.h"
#include "sdk_print.h"

using namespace appmgr;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char *kConfigName = "dvb-conf.xml";

bool iequals(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

std::string lowerExtension(const std::string &name) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string ext = name.substr(dot);
  for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string baseName(const std::string &name) {
  size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// An archive name that stays inside the folder it is written to: 1 to 127 bytes, no NUL or
// control character, not absolute once one leading separator went, no ".." anywhere.
bool safeName(const uint8_t *raw, int length, std::string &out) {
  if (length < 1 || length > APP_PACKAGE_NAME_MAX) return false;
  std::string name(reinterpret_cast<const char *>(raw), size_t(length));
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return false;
  if (name[0] == '/' || name[0] == '\\') name.erase(0, 1);
  for (char &c : name)
    if (c == '\\') c = '/';
  if (name.empty() || name[0] == '/') return false;
  if (name.size() > 1 && name[1] == ':') return false;
  if (name.find("..") != std::string::npos || name.back() == '/') return false;
  out = name;
  return true;
}

// The raw-extension list of the download manager (".jpg.gif..." style), looked up by substring.
bool isRaw(const std::string &name) {
  std::string ext = lowerExtension(name);
  if (ext.empty()) return true;
  const char *list = appmgr_rawExtensions();
  return list != nullptr && std::strstr(list, ext.c_str()) != nullptr;
}

// Inflates a whole zlib stream; false when it does not reach the stream end. Input after the
// end is logged and ignored.
bool inflateAll(const uint8_t *data, size_t length, Bytes &out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytes::value_type *>(data);
  z.avail_in = uInt(length);
  uint8_t chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  size_t left = z.avail_in;
  inflateEnd(&z);
  if (rc != Z_STREAM_END) {
    APPMGR_LOG("APPMANAGER.decompress zlib_uncompress fail. \n");
    return false;
  }
  if (left > 0) APPMGR_LOG("APPMANAGER.decompress %u bytes after the stream end ignored. \n", unsigned(left));
  APPMGR_LOG("APPMANAGER.decompress zlib_uncompress stream len: %d. \n", int(out.size()));
  return true;
}

enum class Kind { Ignore, Product3, NvramOnly, AppFile, Config, ChannelUrl, Thumbs, EitData, PsiSi, StbIndex, StbId, Prompt };

struct Entry {
  std::string name;
  uint32_t dataOffset = 0;
  uint32_t storedSize = 0;
  Kind kind = Kind::Ignore;
  Bytes data;
};

Kind classify(const AppRegItem *x, const AppRegisterManager *m, const std::string &name, int productClass,
              bool nvramCopy) {
  const std::string ext = lowerExtension(name);
  if (x->productId == 3) return Kind::Product3;
  if (x->productId == 8) return Kind::AppFile;
  if (iequals(name, kConfigName)) return Kind::Config;
  if (iequals(name, "channel_url.db")) return Kind::ChannelUrl;
  if (x->productId == 4 && ext == ".db") return Kind::Thumbs;
  if (x->productId == APP_KEYPRODUCT_EIT_DATA && ext == ".dat") return Kind::EitData;
  if (iequals(name, "PSI_SI.dat")) return Kind::PsiSi;
  if (ext == ".stb") {
    if (iequals(name, "remapping.stb")) return Kind::StbIndex;
    if (m != nullptr && m->stbListFile[0] != '\0' && strcasecmp(baseName(name).c_str(), m->stbListFile) == 0)
      return Kind::StbId;
    return Kind::Ignore;
  }
  if (productClass == 1) {
    if (ext == ".ttb") return Kind::Prompt;
    return nvramCopy ? Kind::NvramOnly : Kind::AppFile;
  }
  return Kind::Ignore;
}

const char *label(Kind kind) {
  switch (kind) {
    case Kind::Config:
    case Kind::ChannelUrl:
      return "<xml>";
    case Kind::Thumbs:
      return "<.db>";
    default:
      return "<.dat>";
  }
}

// "259-20240105.dat": three hexadecimal digits, "-", an eight-digit date, ".dat".
bool eitDataName(const std::string &name, uint32_t &frequency, int &date) {
  if (name.size() != 16 || name[3] != '-' || strcasecmp(name.c_str() + 12, ".dat") != 0) return false;
  for (int i = 0; i < 3; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  for (int i = 4; i < 12; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  frequency = uint32_t(std::stoul(name.substr(0, 3), nullptr, 16)) << 16;
  date = std::stoi(name.substr(4, 8));
  return true;
}

bool writeAppFile(const std::string &path, const Bytes &data) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) sdk_ffs_app_dir_create_path(path.substr(0, slash).c_str());
  int fd = sdk_ffs_app_open(path.c_str(), "wb");
  APPMGR_LOG("APPMANAGER.save fd = %d, filename = app://%s\n", fd, path.c_str());
  if (fd <= 0) return false;
  bool ok = data.empty() || sdk_ffs_app_write(fd, data.data(), int(data.size())) == int(data.size());
  sdk_ffs_app_close(fd);
  return ok;
}

// Replaces the host "dvb-conf.xml" only with a document that parses as a configuration; the
// old file stays whole on any failure.
bool writeConfiguration(const Bytes &data) {
  ConfigureData *scratch = Configure_newData();
  int accepted = scratch ? Configure_parseXML(scratch, reinterpret_cast<const char *>(data.data()), int(data.size())) : 0;
  Configure_deleteData(scratch);
  if (accepted != 1) {
    APPMGR_LOG("APPMANAGER.downloadParse %s refused: not a configuration\n", kConfigName);
    return false;
  }
  if (sdk_file_replace(kConfigName, SDK_FILE_AREA_BASE, data.data(), int(data.size()), 0) != 0) {
    APPMGR_LOG("APPMANAGER.downloadParse %s write failed, the old file stays\n", kConfigName);
    return false;
  }
  return true;
}

struct Unpack {
  AppRegItem *x;
  AppRegisterManager *m;
  PackageSource in;
  int64_t archiveOffset;
  int64_t archiveLength;
  int productClass;
  int update;
  int style;
  int *usedUrl;
  uint8_t *work;

  // Reads the entry's stored bytes and decodes them; false when a compressed entry fails.
  bool load(Entry &e, bool decompress) {
    APPMGR_LOG("\tAPPMANAGER.downloadParse [*] %s fileName = %s, size(before):%u\n", label(e.kind), e.name.c_str(),
               e.storedSize);
    Bytes stored;
    const uint8_t *bytes = nullptr;
    if (e.storedSize <= APP_TRANSFER_FILE_MAX && work != nullptr) {
      bytes = work;
    } else {
      stored.resize(size_t(e.storedSize) + 1);
      bytes = stored.data();
    }
    if (!in.seek(archiveOffset + e.dataOffset) ||
        !in.readAll(const_cast<uint8_t *>(bytes), int(e.storedSize))) {
      APPMGR_LOG("[APPREGITEM_parse_read_file]ERR!!!\n");
      return false;
    }
    if (decompress && !isRaw(e.name)) {
      if (!inflateAll(bytes, e.storedSize, e.data)) return false;
      APPMGR_LOG("size(after):%d (uncompress)\n", int(e.data.size()));
    } else {
      e.data.assign(bytes, bytes + e.storedSize);
    }
    return true;
  }

  std::string appPath(const std::string &name) const {
    char dir[512];
    AppRegItem_getLocalDir(x, dir, sizeof dir, 1);
    return std::string(dir) + name;
  }

  // A copy of a file written into the item's folder for the test mirror.
  void mirror(const AppPackageEntries &hooks, const Entry &e) {
    if (hooks.mirrorFile == nullptr || e.data.size() > size_t(INT32_MAX)) return;
    hooks.mirrorFile("SLD_", x->drvid, textOf(x->entry.text), e.name.c_str(), e.data.data(), int(e.data.size()), 1, 0);
  }

  bool dispatch(Entry &e) {
    const AppPackageEntries &hooks = *appmgr_getPackageEntries();
    switch (e.kind) {
      case Kind::Product3:
        m->flags |= APP_REGMGR_PRODUCT3_SEEN;
        return true;
      case Kind::NvramOnly:
        return true;
      case Kind::AppFile:
        if (!writeAppFile(appPath(e.name), e.data)) return true;
        mirror(hooks, e);
        if (update && usedUrl) *usedUrl = 1;
        return true;
      case Kind::Prompt: {
        std::string path = appPath(e.name);
        if (writeAppFile(path, e.data)) mirror(hooks, e);
        if (update && usedUrl) *usedUrl = 1;
        if (hooks.promptFile == nullptr) {
          APPMGR_LOG("APPMANAGER.downloadParse no prompt manager for %s\n", e.name.c_str());
          return true;
        }
        if (hooks.promptFile(x, path.c_str(), e.data.data(), e.data.size()) == 2 && usedUrl) *usedUrl = 1;
        return true;
      }
      case Kind::Config: {
        APPMGR_LOG("me->flag_saved=%d ===============\n", (x->flags & APP_FLAG_SAVED) ? 1 : 0);
        uint32_t crc = sdk_crc32_update(0, e.data.data(), unsigned(e.data.size()));
        if (crc != m->configCrc && writeConfiguration(e.data)) m->configCrc = crc;
        m->flags |= APP_REGMGR_CONFIG_RECEIVED;
        return true;
      }
      case Kind::ChannelUrl:
        if (hooks.channelUrlMap == nullptr) {
          APPMGR_LOG("APPMANAGER.downloadParse no channel URL map for %s\n", e.name.c_str());
          return false;
        }
        hooks.channelUrlMap(x, e.data.data(), e.data.size());
        return true;
      case Kind::Thumbs:
        if (AppRegItem_parseThumbs(x, e.data.data(), int(e.data.size()), style) != 1) return false;
        m->thumbsItem = x;
        m->flags |= APP_REGMGR_THUMBS_READ;
        return true;
      case Kind::EitData: {
        uint32_t frequency = 0;
        int date = 0;
        if (!eitDataName(e.name, frequency, date)) {
          APPMGR_LOG("APPMANAGER.downloadParse %s is not an EIT data name, skipped\n", e.name.c_str());
          return false;
        }
        if (m->eitDataPath == nullptr) {
          APPMGR_LOG("APPMANAGER.downloadParse no EIT data path for %s\n", e.name.c_str());
          return false;
        }
        AppRegItem_addEitInfo(x, frequency, date, 1, 0);
        char path[512];
        std::snprintf(path, sizeof path, "%s%d/%s", m->eitDataPath, date, e.name.c_str());
        if (writeAppFile(path, e.data) && hooks.mirrorEit && e.data.size() <= size_t(INT32_MAX))
          hooks.mirrorEit(path, e.data.data(), int(e.data.size()));
        m->flags |= APP_REGMGR_EIT_DATA_STORED;
        return true;
      }
      case Kind::PsiSi:
        if (!(m->flags & APP_REGMGR_PSISI_PRESENT)) {
          if (hooks.importPsiSi == nullptr) {
            APPMGR_LOG("APPMANAGER.downloadParse no PSI/SI import for %s\n", e.name.c_str());
            return false;
          }
          hooks.importPsiSi(e.data.data(), e.data.size());
        }
        m->flags |= APP_REGMGR_PSISI_IMPORTED;
        return true;
      case Kind::StbIndex:
        AppRegisterManager_parseSTBIndex(m, e.data.data(), e.data.size());
        return true;
      case Kind::StbId:
        AppRegisterManager_parseSTBId(m, e.data.data(), e.data.size());
        return true;
      default:
        return false;
    }
  }
};

void eraseNvramRecord(const char *name) {
  if (name == nullptr || *name == '\0') return;
  uint8_t *at = AppManagerNvram_openFile(name, APP_NVRAM_TYPE_APP, nullptr, nullptr);
  if (at == nullptr) return;
  AppManagerNvram_erase(at);
  AppManagerNvram_close(at);
}

// Copies the whole package into a new NVRAM record; the old copy of the link is erased only
// after the new one is written, or first when both do not fit.
bool copyToNvram(AppRegItem *x, PackageSource &in, int packageLength, int link, WorkBuffer &buffer) {
  if (link < 0 || link >= x->numlks || packageLength < 1) return false;
  AppRegLink *l = x->links[link];
  std::string old = textOf(l->savedapx.text);
  char name[APP_NVRAM_NAME_ROOM];
  std::snprintf(name, sizeof name, "%x%lld.dapx", unsigned(x->id), static_cast<long long>(sdk_time_getMs()));
  if (old == name) {
    eraseNvramRecord(old.c_str());
    old.clear();
  }
  eraseNvramRecord(name);
  int reserved = 0;
  uint8_t *at = AppManagerNvram_getNvram(packageLength, &reserved);
  if (at == nullptr && !old.empty()) {
    eraseNvramRecord(old.c_str());
    AppText32_set(&l->savedapx, "");
    old.clear();
    at = AppManagerNvram_getNvram(packageLength, &reserved);
  }
  if (at == nullptr) return false;
  const int sector = AppManagerNvram_getSectionLength();
  Bytes heap;
  uint8_t *sectorBuffer = buffer.data();
  if (sector > APP_TRANSFER_FILE_MAX || sectorBuffer == nullptr) {
    heap.resize(size_t(sector));
    sectorBuffer = heap.data();
  }
  uint32_t crc = 0;
  if (!in.seek(0)) return false;
  for (int left = packageLength; left > 0;) {
    int n = in.read(sectorBuffer, std::min(left, sector));
    if (n <= 0) return false;
    crc = sdk_crc32_update(crc, sectorBuffer, unsigned(n));
    left -= n;
  }
  if (!in.seek(0) || AppManagerNvram_openAddress(at, reserved) != at) return false;
  bool ok = true;
  int left = packageLength;
  for (int offset = 0; ok && offset < reserved; offset += sector) {
    std::memset(sectorBuffer, 0, size_t(sector));
    int room = sector, start = 0;
    if (offset == 0) {
      sectorBuffer[0] = 1;
      sectorBuffer[1] = uint8_t(crc >> 24), sectorBuffer[2] = uint8_t(crc >> 16);
      sectorBuffer[3] = uint8_t(crc >> 8), sectorBuffer[4] = uint8_t(crc);
      uint32_t len = uint32_t(packageLength);
      sectorBuffer[5] = uint8_t(len >> 24), sectorBuffer[6] = uint8_t(len >> 16);
      sectorBuffer[7] = uint8_t(len >> 8), sectorBuffer[8] = uint8_t(len);
      sectorBuffer[9] = uint8_t(std::strlen(name));
      std::memcpy(sectorBuffer + 10, name, std::strlen(name));
      start = APP_NVRAM_HEAD_SIZE;
      room = sector - start;
    }
    int want = std::min(left, room);
    if (want > 0 && !in.readAll(sectorBuffer + start, want)) ok = false;
    left -= want;
    if (ok) ok = AppManagerNvram_write(at, sectorBuffer, sector) == sector;
  }
  AppManagerNvram_close(at);
  if (!ok) {
    eraseNvramRecord(name);
    return false;
  }
  AppText32_set(&l->savedapx, name);
  if (!old.empty()) eraseNvramRecord(old.c_str());
  return true;
}

}  // namespace

extern "C" {

int AppRegItem_parse(AppRegItem *x, intptr_t source, int kind, int packageLength, int archiveOffset,
                     int archiveLength, int nvramCopy, int productClass, int link, int *usedUrl, int update,
                     int style) {
  PackageSource in(source, kind);
  if (x == nullptr || !in.valid() || archiveLength < 1) return 0;
  if (usedUrl) *usedUrl = 0;
  AppRegisterManager *m = x->parent;
  AppRegisterManager scratchManager{};
  if (m == nullptr) m = &scratchManager;
  WorkBuffer buffer(m->engine, "[DVBCORE][APPMANAGER][AppRegItem_parse]pAppMgrEngine->flag_buffer_hold!!!\n");

  // The directory, bounded by the archive.
  const int64_t base = int64_t(archiveOffset);
  const int64_t end = base + int64_t(archiveLength);
  bool copyWanted = nvramCopy && productClass == 1;
  std::vector<Entry> entries;
  int64_t position = 0;
  uint8_t rest[256 + 13];
  while (base + position < end) {
    uint8_t n = 0;
    if (!in.seek(base + position) || !in.readAll(&n, 1) || n == 0) break;
    if (n >= 128) APPMGR_LOG("[AppRegItem_parse]namelen >= 128 !!!\n");
    if (base + position + 14 + n > end || !in.readAll(rest, n + 13)) {
      DVBC_LOG("%s(%ld) : breakpoint!\n", __FILE__, long(__LINE__));
      APPMGR_LOG("APPMANAGER.downloadParse filename read error!\n");
      sdk_debugBreak();
      break;
    }
    position += 14 + n;
    Entry e;
    if (!safeName(rest, n, e.name)) {
      APPMGR_LOG("APPMANAGER.downloadParse refused entry name (%d bytes)\n", int(n));
      continue;
    }
    e.dataOffset = big32(rest + n + 5);
    e.storedSize = big32(rest + n + 9);
    if (int64_t(e.dataOffset) + e.storedSize > archiveLength) {
      APPMGR_LOG("APPMANAGER.downloadParse %s lies past the archive, skipped\n", e.name.c_str());
      continue;
    }
    entries.push_back(std::move(e));
  }

  // Decode every entry that will be used, also those kept only in the NVRAM copy: a compressed
  // entry that does not inflate fails the package before anything of it is written.
  for (Entry &e : entries) {
    e.kind = classify(x, m, e.name, productClass, copyWanted);
    if (e.kind == Kind::Ignore || e.kind == Kind::Product3) continue;
    if (!(Unpack{x, m, in, base, archiveLength, productClass, update, style, usedUrl, buffer.data()}.load(
            e, e.kind != Kind::EitData))) {
      APPMGR_LOG("APPMANAGER.downloadParse %s cannot be read, the package is not installed\n", e.name.c_str());
      return 0;
    }
  }

  int result = 0;
  if (copyWanted && copyToNvram(x, in, packageLength, link, buffer)) result |= APP_PARSE_NVRAM_COPY;
  if (copyWanted && !(result & APP_PARSE_NVRAM_COPY)) {
    // No copy: the files go to the application cache like any package's.
    for (Entry &e : entries)
      if (e.kind == Kind::NvramOnly) e.kind = Kind::AppFile;
  }

  Unpack unpack{x, m, in, base, archiveLength, productClass, update, style, usedUrl, buffer.data()};
  size_t configFirst = entries.size();
  if (x->productId == 2 && !(m->flags & APP_REGMGR_CONFIG_RECEIVED)) {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].kind == Kind::Config) {
        configFirst = i;
        if (unpack.dispatch(entries[i])) result |= APP_PARSE_HANDLED;
        break;
      }
  }
  for (size_t i = 0; i < entries.size(); ++i)
    if (i != configFirst && unpack.dispatch(entries[i])) result |= APP_PARSE_HANDLED;
  APPMGR_LOG("APPMANAGER.downloadParse all file parsed\n");
  return result;
}

int AppRegItem_parseThumbs(AppRegItem *x, const uint8_t *buffer, int length, int style) {
  if (x == nullptr || buffer == nullptr || length < 6 || strncasecmp(reinterpret_cast<const char *>(buffer), "esl", 3) != 0 ||
      buffer[3] != 0) {
    DVBC_LOG("%s(%ld) : breakpoint!\n", __FILE__, long(__LINE__));
    APPMGR_LOG("APPMANAGER.parseThumbs can not parse the Thumbs.db buffer\n");
    sdk_debugBreak();
    return 0;
  }
  AppRegisterManager *m = x->parent;
  const uint8_t *p = buffer + 4, *endp = buffer + length;
  auto take16 = [&](uint16_t &v) {
    if (endp - p < 2) return false;
    v = uint16_t(p[0] << 8 | p[1]);
    p += 2;
    return true;
  };
  uint16_t products = 0;
  take16(products);
  if (products == 0 || m == nullptr) return 0;
  bool haveEit = false;
  for (int i = 0; i < m->numItems; ++i)
    if (m->items[i] && m->items[i]->productId == APP_KEYPRODUCT_EIT_DATA) haveEit = true;
  if (!haveEit && m->eitDataPath != nullptr && *m->eitDataPath) sdk_ffs_app_remove_dir(m->eitDataPath);

  for (uint16_t product = 0; product < products && p < endp; ++product) {
    AppRegItem *n = AppRegItem_new(m);
    if (n == nullptr) break;
    n->productId = APP_KEYPRODUCT_EIT_DATA;
    n->drvid = x->drvid;
    bool cut = false;
    uint16_t urls = 0;
    if (!take16(urls)) cut = true;
    for (uint16_t u = 0; !cut && u < urls; ++u) {
      uint16_t len = 0;
      if (!take16(len) || endp - p < len) {
        cut = true;
        break;
      }
      size_t used = len;
      if (used > 258) {
        APPMGR_LOG("[AppRegItem_parseThumbs]length >= 259!!\n");
        used = 258;
      }
      std::string url(reinterpret_cast<const char *>(p), used);
      url.resize(std::strlen(url.c_str()));
      p += len;
      if (url.empty() || (url.back() != '/' && url.back() != '\\')) url += '/';
      char full[520];
      if (url.find("://") == std::string::npos) {
        for (int k = 0; k < x->numUrls; ++k) {
          if (x->urls[k] == nullptr) continue;
          int got = app_manager_make_full_path(textOf(x->urls[k]->url), url.c_str(), full, 260);
          if (got >= 260 || got == 0) {
            if (got >= 260) APPMGR_LOG("[app_manager_make_full_path] >=260 \n");
            continue;
          }
          AppMgrEngine_fixDvbPath(m->engine, full);
          addUpdateUrl(n, full);
        }
      } else {
        std::snprintf(full, 260, "%s", url.c_str());
        AppMgrEngine_fixDvbPath(m->engine, full);
        addUpdateUrl(n, full);
      }
    }
    uint16_t links = 0;
    if (!cut && !take16(links)) cut = true;
    for (uint16_t k = 0; !cut && k < links; ++k) {
      if (endp - p < 1 || endp - p < 1 + p[0]) {
        cut = true;
        break;
      }
      std::string link(reinterpret_cast<const char *>(p + 1), p[0]);
      link.resize(std::strlen(link.c_str()));
      p += 1 + p[0];
      addLinkApp(n, baseName(link).c_str());
    }
    uint16_t pairs = 0;
    if (!cut && !take16(pairs)) cut = true;
    for (uint16_t k = 0; !cut && k < pairs; ++k) {
      if (endp - p < 8) {
        cut = true;
        break;
      }
      uint32_t frequency = big32(p), bcd = big32(p + 4);
      p += 8;
      int64_t date = 0;
      for (int shift = 28; shift >= 0; shift -= 4) date = date * 10 + ((bcd >> shift) & 0xF);
      AppRegItem_addEitInfo(n, frequency, date, 0, 0);
    }
    AppRegItem *kept = registerManagerAddEitData(m, n, style, 0);
    if (kept != n) AppRegItem_delete(n);
    if (kept != nullptr) {
      kept->flags |= APP_FLAG_THUMBS_SEEN;
      APPMGR_LOG("APPMANAGER.parseThumbs product %d thumbs_seen\n", int(kept->id));
    }
    m->flags |= APP_REGMGR_EIT_DATA_STORED;
    if (cut) break;
  }
  // Products this index no longer lists.
  std::vector<AppRegItem *> stale;
  for (int i = 0; i < m->numItems; ++i) {
    AppRegItem *r = m->items[i];
    if (r == nullptr || r->productId != APP_KEYPRODUCT_EIT_DATA) continue;
    if (r->flags & APP_FLAG_THUMBS_SEEN)
      r->flags &= ~APP_FLAG_THUMBS_SEEN;
    else
      stale.push_back(r);
  }
  for (AppRegItem *r : stale) uninstallRegitem(m, r, 0);
  return 1;
}

}  // extern "C"
