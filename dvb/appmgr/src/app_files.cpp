// Application files for pages: the rewriting of "app://" URL lists to local form, their
// resolution for the URL-scheme layer, and the opening, reading and closing of files of the
// application file system, of an application's package copy in the application NVRAM and of
// the built-in "ui" resource image.
#include "app_files.h"

#include <curl/curl.h>
#include <strings.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app_download.h"
#include "app_engine.h"
#include "app_engine_internal.h"
#include "app_nvram.h"
#include "app_package.h"
#include "app_package_source.h"
#include "app_registry_file.h"
#include "app_text.h"
#include "dvb_si.h"
#include "dvbc_neighbours.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "dsmcc_file.h"
#include "sdk_ffs.h"
#include "sdk_print.h"
#include "sdk_rdfs.h"
#include "sdk_time.h"

namespace {

using appmgr::big32;
using appmgr::putText;
using appmgr::textOf;

// A package entry inflated from the NVRAM is kept in memory: at most this many bytes.
constexpr size_t kInflatedMax = 16u << 20;
constexpr int kResourceKind = 2;

bool startsCase(const char *text, const char *prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

bool present(const std::string &path) { return !path.empty() && sdk_ffs_app_file_exist(path.c_str()) == 1; }

// The part before the query.
std::string withoutQuery(const std::string &text) { return text.substr(0, text.find('?')); }

// Logs the failure with its source position and calls the debugger break.
#define FILES_FAIL(...) DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]" __VA_ARGS__)

// The first entry that matches wins, in table order and ignoring case. The matched length tells
// the caller where the path begins: "news" against "news/a.htm" gives 4.
const AppSourceLocation *locationByPrefix(const AppRegisterManager *rm, const char *text, size_t *length) {
  for (uint8_t i = 0; rm && i < rm->numLocations; ++i) {
    const AppSourceLocation &l = rm->locations[i];
    const char *t = l.text ? l.text : l.room;
    const size_t n = std::strlen(t);
    // An empty name would match every text, so it is passed over.
    if (n > 0 && strncasecmp(t, text, n) == 0) {
      *length = n;
      return &l;
    }
  }
  return nullptr;
}

bool locationHas(const AppRegisterManager *rm, unsigned id) {
  for (uint8_t i = 0; rm && i < rm->numLocations; ++i)
    if (rm->locations[i].id == id) return true;
  return false;
}

// The urgent update of an installed application that lacks a file: asked whatever the
// registry's state (an HTTP boot without a tuned stream never marks it complete), since the
// application is broken until its package comes again.
void urgentUpdate(AppRegisterManager *rm, AppRegItem *x) { checkUpdate(rm, x, APP_FORCE_URGENT, 1); }

// Either sign is enough: the flag on the item or NVRAM as its storage kind. Both the path check
// and the open use this to decide whether the package copy counts.
bool storedInNvram(const AppRegItem *x) {
  return (x->flags & APP_FLAG_IN_NVRAM) || (x->flags & APP_FLAG_STORAGE_MASK) == APP_STORAGE_NVRAM;
}

// Product kinds whose files AppMgrEngine_openFile does not hand out itself; it turns to the list's
// other alternatives instead. Products such as 1 and 6 may be opened.
bool shouldNotOpen(int productId) {
  switch (productId) {
    case 0: case 2: case 3: case 4: case 5: case 7: return true;
    default: return false;
  }
}

// The alternatives of a list, without their separating "@".
std::vector<std::string> alternatives(const char *url) {
  // Yields at least one element, so callers can rely on a last one: "a@b" gives "a" and "b", "a@"
  // gives "a" and an empty text.
  std::vector<std::string> out;
  const char *p = url;
  for (;;) {
    const char *at = std::strchr(p, '@');
    out.emplace_back(p, at ? size_t(at - p) : std::strlen(p));
    if (at == nullptr) break;
    p = at + 1;
  }
  return out;
}

// Writes the walk's text into the caller's buffer when it fits; a result that does not fit
// empties the buffer and counts as none.
char *finish(const std::string &text, char *out, size_t size, bool result) {
  // The terminating zero needs a byte too, so a buffer of 10 takes at most 9 characters. Nothing
  // is ever cut short, since a shortened path could name another file.
  if (text.size() >= size) {
    APPMGR_LOG("APPMANAGER.makeLocalPath result of %zu bytes does not fit %zu\n", text.size(), size);
    out[0] = '\0';
    return nullptr;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  // The text is written even when the result is false. The caller then gets null but can still
  // read the buffer, as disposeAppURL does.
  return result && !text.empty() ? out : nullptr;
}

// Decodes %xx sequences and falls back to the text as given if curl cannot. The explicit length
// keeps a decoded %00 inside the string, where it can be detected instead of silently ending it.
std::string unescaped(const char *text, bool *hasNul) {
  int length = 0;
  char *raw = curl_easy_unescape(nullptr, text, 0, &length);
  if (raw == nullptr) {
    if (hasNul) *hasNul = false;
    return text;
  }
  std::string out(raw, size_t(length > 0 ? length : 0));
  curl_free(raw);
  if (hasNul) *hasNul = out.find('\0') != std::string::npos;
  return out;
}

// ---- NVRAM package copies ----

bool rawName(const std::string &name) {
  // Tells whether an entry is stored as it is. A name without a dot counts as raw; otherwise the
  // lower-cased extension, dot included, is looked up in the list of raw extensions.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return true;
  std::string ext = name.substr(dot);
  for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  const char *list = appmgr_rawExtensions();
  return list != nullptr && std::strstr(list, ext.c_str()) != nullptr;
}

// The expected size is only a first guess. With 0 the output starts at 1024 bytes and doubles to
// 2048, 4096 and so on up to kInflatedMax, so a wrong size in the directory neither cuts the data
// nor lets it grow without end.
bool inflateBounded(const std::vector<uint8_t> &in, size_t expected, std::vector<uint8_t> &out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  out.resize(std::min(std::max<size_t>(expected, 1024), kInflatedMax));
  z.next_in = const_cast<Bytef *>(in.data());
  z.avail_in = uInt(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (z.total_out == out.size()) {
      // At the limit the loop leaves with rc still Z_OK, which the final test turns into a
      // failure.
      if (out.size() >= kInflatedMax) break;
      out.resize(std::min(out.size() * 2, kInflatedMax));
    }
    // Set anew on each pass because resize may have moved the output.
    z.next_out = out.data() + z.total_out;
    z.avail_out = uInt(out.size() - z.total_out);
    // Input that ends too early makes zlib return Z_BUF_ERROR once no progress is possible, so the
    // loop ends there.
    rc = inflate(&z, Z_NO_FLUSH);
  }
  out.resize(z.total_out);
  inflateEnd(&z);
  // Only a stream that reached its end marker is accepted; partial output counts as a failure.
  return rc == Z_STREAM_END;
}

std::string trimSeparator(const std::string &name) {
  return !name.empty() && (name[0] == '/' || name[0] == '\\') ? name.substr(1) : name;
}

// Busy and NotFound are kept apart because AppMgrEngine_openFile goes on to the file system after
// NotFound, but gives up after Busy.
enum class NvramResult { NotFound, Opened, Busy };

// dataOffset counts from the start of the archive payload, not of the record. storedSize is the
// length as stored, size the length the directory gives for the inflated data.
struct Found {
  uint32_t dataOffset = 0;
  uint32_t storedSize = 0;
  uint32_t size = 0;
  std::string name;
};

// Finds the name in the archive directory of the open record; the archive payload's start
// in *base.
bool findInRecord(uint8_t *at, const std::string &wanted, Found &found, int64_t *base) {
  // A record may begin with a section of type 1, followed by the archive of type 2; each has a
  // head of one type byte and a big-endian length. If the first section is 20 long, the archive
  // head is at 25 and its payload at 30.
  const int64_t total = AppManagerNvram_getSize();
  uint8_t head[5];
  if (AppManagerNvram_seek(at, 0) != 0 || AppManagerNvram_read2(at, head, 5) != 5) return false;
  int64_t section = 0;
  if (head[0] == 1) {
    section = int64_t(big32(head + 1)) + 5;
    // The sum is kept in 64 bits, so a large length cannot wrap before it is compared with the
    // total.
    if (section + 5 > total || AppManagerNvram_seek(at, int(section)) != section ||
        AppManagerNvram_read2(at, head, 5) != 5)
      return false;
  }
  if (head[0] != 2) return false;
  *base = section + 5;
  // The length in the head is limited by the total size, so the walk cannot follow a length that
  // is too large.
  const int64_t end = std::min<int64_t>(*base + big32(head + 1), total);
  int64_t position = *base;
  uint8_t rest[256 + 13];
  while (position < end) {
    uint8_t n = 0;
    if (AppManagerNvram_seek(at, int(position)) != position || AppManagerNvram_read2(at, &n, 1) != 1 || n == 0) break;
    // An entry takes 14 bytes plus its name: the length byte, the name, one further byte and three
    // four-byte numbers. A name of 9 makes it 23 bytes. With a name of at most 255 the read fits
    // the buffer.
    if (position + 14 + n > end || AppManagerNvram_read2(at, rest, n + 13) != n + 13) break;
    position += 14 + n;
    std::string name(reinterpret_cast<const char *>(rest), n);
    // Case and one leading separator are ignored on the stored side. The wanted name must already
    // have lost its own separator.
    if (strcasecmp(trimSeparator(name).c_str(), wanted.c_str()) != 0) continue;
    found.name = name;
    found.size = big32(rest + n + 1);
    found.dataOffset = big32(rest + n + 5);
    found.storedSize = big32(rest + n + 9);
    // An entry whose data would run past the archive ends the search as not found, so the caller
    // can allocate and read storedSize bytes.
    if (*base + int64_t(found.dataOffset) + found.storedSize > end) return false;
    return true;
  }
  return false;
}

void releaseHold(AppMgrEngine *me) { me->transfer.flag_buffer_hold = 0; }

// Loads the whole file into memory, from where AppMgrEngine_readFile serves it. For the inner
// name, "SLD_12/index.htm" becomes "index.htm"; a path without a separator stays whole, because
// npos plus 1 wraps to 0.
NvramResult openFromNvram(AppMgrEngine *me, AppRegItem *x, const std::string &local) {
  AppOpenFiles &f = me->files;
  // The name inside the package: the local path without its SLD folder and the entry.
  std::string name = local.substr(std::min(local.find_first_of("/\\") + 1, local.size()));
  // Package names do not contain the entry folder. With the entry "web", "web/index.htm" becomes
  // "/index.htm" and after trimming "index.htm".
  const std::string entry = textOf(x->entry.text);
  if (!entry.empty() && strncasecmp(name.c_str(), entry.c_str(), entry.size()) == 0) name = name.substr(entry.size());
  name = trimSeparator(name);
  APPMGR_LOG("APPMANAGER.openFile from nvram.\n");
  // The packages are searched in link order and the first one holding the name is used. A record
  // without it is closed before the next is opened.
  for (uint16_t i = 0; i < x->numlks; ++i) {
    const char *saved = textOf(x->links[i]->savedapx.text);
    if (*saved == '\0') continue;
    uint8_t *at = AppManagerNvram_openFile(saved, APP_NVRAM_TYPE_APP, nullptr, nullptr);
    if (at == nullptr) continue;
    APPMGR_LOG("APPMANAGER.openfile opend nvram file %s 0x%x for '%s'\n", saved, unsigned(uintptr_t(at)), name.c_str());
    Found found;
    int64_t base = 0;
    if (!findInRecord(at, name, found, &base)) {
      AppManagerNvram_close(at);
      continue;
    }
    APPMGR_LOG("APPMANAGER.openfile open %s found!\n", found.name.c_str());
    // The engine has one buffer and one position for NVRAM files, so a second open must not
    // replace the first one's data.
    if (f.nvramData != nullptr || (me->flags & APP_ENGINE_NVRAM_FILE_OPEN)) {
      AppManagerNvram_close(at);
      APPMGR_LOG("APPMANAGER.openfile the NVRAM file buffer is in use\n");
      return NvramResult::Busy;
    }
    if (me->transfer.flag_buffer_hold) APPMGR_LOG("[AppMgrEngine_openFile]me->flag_buffer_hold == 1\n");
    // Decided before the hold is set in the next line; read afterwards, the buffer would always
    // look taken.
    const bool transferFree = me->transfer.data != nullptr && !me->transfer.flag_buffer_hold;
    me->transfer.flag_buffer_hold = 1;
    std::vector<uint8_t> stored(found.storedSize);
    const bool read = AppManagerNvram_seek(at, int(base + found.dataOffset)) == base + found.dataOffset &&
                      (found.storedSize == 0 ||
                       AppManagerNvram_read2(at, stored.data(), int(found.storedSize)) == int(found.storedSize));
    // From here on only memory is used, so the record can be closed whether or not the read
    // worked.
    AppManagerNvram_close(at);
    std::vector<uint8_t> data;
    bool ok = read;
    if (ok && rawName(found.name)) {
      data.swap(stored);
    } else if (ok) {
      APPMGR_LOG("APPMANAGER.openfile uncompress size(before):%d(%lld) \n", int(found.storedSize),
                 static_cast<long long>(sdk_time_getMs()));
      ok = inflateBounded(stored, found.size, data);
      if (!ok) APPMGR_LOG("APPMANAGER.decompress zlib_uncompress fail. \n");
      else APPMGR_LOG("APPMANAGER.decompress zlib_uncompress stream len: %d. \n", int(data.size()));
      if (ok) DVBC_LOG("[DVBCORE][APPMANAGER](after):%d(%lld)\n", int(data.size()), static_cast<long long>(sdk_time_getMs()));
    }
    uint8_t *buffer = nullptr;
    if (ok && transferFree && data.size() <= APP_TRANSFER_FILE_MAX) {
      buffer = me->transfer.data;
    } else if (ok) {
      // At least one byte is requested, because a null buffer means failure here and a non-null
      // nvramData marks the file as open. An empty file thus opens normally.
      buffer = static_cast<uint8_t *>(DVBC_MALLOC(std::max<size_t>(data.size(), 1)));
    }
    // The hold is given back, since no file is opened whose closing would do it. The caller then
    // tries the file system.
    if (buffer == nullptr) {
      releaseHold(me);
      APPMGR_LOG("APPMANAGER.openFile[4] failed to open default file\n");
      return NvramResult::NotFound;
    }
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
    // The pointer is either the transfer buffer or a heap block; AppMgrEngine_closeFile tells them
    // apart by comparing addresses. The hold stays set until then.
    f.nvramData = buffer;
    f.nvramLength = int32_t(data.size());
    f.nvramPosition = 0;
    me->flags |= APP_ENGINE_NVRAM_FILE_OPEN;
    APPMGR_LOG("APPMANAGER.openFile fd = 0x%x.\n", unsigned(APP_NVRAM_FILE_HANDLE));
    return NvramResult::Opened;
  }
  APPMGR_LOG("APPMANAGER.openFile[4] failed to open default file\n");
  return NvramResult::NotFound;
}

// Tunes to the first carousel update URL of the item when the box is not on it and no search
// runs.
void tuneToCarousel(AppMgrEngine *me, AppRegItem *x) {
  // Looks through the whole list before tuning: a carousel URL on the current network, even behind
  // others, means there is nothing to tune to.
  AppRegisterManager *rm = me->pRegisterManager;
  const AppUrl *first = nullptr;
  for (uint16_t i = 0; i < x->numUrls; ++i) {
    const AppUrl *u = x->urls[i];
    if (u == nullptr || u->protocol_type != APP_URL_DVB) continue;
    if (u->major_id == rm->netid) {
      if (!u->major_id || !u->minor_id)
        APPMGR_LOG("[AppMgrEngine_openFile]!appurl->major_id || !appurl->minor_id!!!\n");
      return;
    }
    if (first == nullptr) first = u;
  }
  if (first == nullptr || first->url == nullptr) return;
  // 0xFFFF marks an id that the URL did not supply. All three ids are needed, otherwise no tune is
  // started.
  uint16_t onid = 0xFFFF, tsid = 0xFFFF, sid = 0xFFFF;
  uint8_t tag = 0xFF;
  if (dsmcc_parseDvbUrl(first->url, &onid, &tsid, &sid, &tag) < 0 || onid == 0xFFFF || tsid == 0xFFFF ||
      sid == 0xFFFF)
    return;
  // A non-zero value means a search is running, which a tune would disturb.
  int32_t searching = 0;
  if (me->si) DvbSiManager_getProperty(me->si, 515, &searching);
  if (searching != 0 || me->si == nullptr) return;
  APPMGR_LOG("APPMANAGER.openFile tune start ids:0x%x 0x%x 0x%x.\n", onid, tsid, sid);
  dvbsi_siJudgeTune(me->si, onid, tsid, sid, 0);
}

// Tries the remaining list; its handle, or a failure below 0.
int tryRest(AppMgrEngine *me, const std::string &rest, const char *tag, const char *suffix) {
  // The rest still begins with its "@". AppMgrEngine_openFile takes that as the sign of a nested
  // call, and each nesting removes one alternative, so the recursion ends.
  if (rest.empty()) return -1;
  const int fd = AppMgrEngine_openFile(me, rest.c_str(), 0);
  if (fd >= 0) APPMGR_LOG("APPMANAGER.openFile[%s] ptr = %s, fd = %d%s\n", tag, rest.c_str(), fd, suffix);
  return fd;
}

int openResource(AppMgrEngine *me, const char *p) {
  AppOpenFiles &f = me->files;
  // Takes the first slot whose data is null; with all slots in use the open fails.
  int slot = -1;
  for (int i = 0; i < APP_RESOURCE_SLOTS && slot < 0; ++i)
    if (f.resource[i].data == nullptr) slot = i;
  if (slot < 0) {
    FILES_FAIL("APPMANAGER.openfile failed. did not fave free rdfsbuffer.\n");
    return -2;
  }
  for (const char *prefix : {"ui://", "ui/", "ui:%2f%2f"})
    if (startsCase(p, prefix)) {
      p += std::strlen(prefix);
      break;
    }
  // The resource name ends at the query or at the next alternative.
  std::string name(p, std::strcspn(p, "?@"));
  char *data = nullptr;
  int length = 0;
  // The path test stands before the load, so a name that climbs out of its folder never reaches
  // sdk_rdfs_load.
  if (name.empty() || app_files_path_leaves(name.c_str()) || sdk_rdfs_load(name.c_str(), kResourceKind, &data, &length) != 0 ||
      data == nullptr || length < 0) {
    FILES_FAIL("APPMANAGER.openfile failed.\n");
    return -2;
  }
  f.resource[slot] = AppResourceFile{data, length, 0};
  me->flags |= APP_ENGINE_RESOURCE_OPEN;
  APPMGR_LOG("APPMANAGER.openFile[RDFS] fd = %d\n", APP_RESOURCE_HANDLE + slot);
  // The handle is the base plus the slot, which reading and closing subtract again to find the
  // slot.
  return APP_RESOURCE_HANDLE + slot;
}

}  // namespace

extern "C" {

// Returns 1 for a path that climbs above its folder, holds a control character or is null. It
// looks at the decoded text, so "%2e%2e/" is treated like "../".
int app_files_path_leaves(const char *path) {
  if (path == nullptr) return 1;
  const std::string text = unescaped(path, nullptr);
  // Must run over the full string before c_str is used, because a decoded NUL would hide whatever
  // follows it from the walk below.
  for (unsigned char c : text)
    if (c < 0x20) return 1;
  const char *p = text.c_str();
  // Below an "SLD_<x>" folder the bound is that folder.
  if (startsCase(p, "SLD_")) {
    p += std::strcspn(p, "/\\");
    if (*p) ++p;
  }
  // Each folder adds one and each ".." takes one away; empty parts and "." do not count.
  // "SLD_5/a/../b" goes 1, 0, 1 and stays inside, "SLD_5/a/../../b" reaches -1 and is refused.
  int depth = 0;
  while (*p) {
    const size_t n = std::strcspn(p, "/\\");
    const std::string part(p, n);
    if (part == "..") {
      if (--depth < 0) return 1;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    p += n;
    if (*p) ++p;
  }
  return 0;
}

// Without check the whole list is rewritten to local form. With check the alternatives are tried
// in order and the first usable one is returned. A null return does not mean an empty buffer, so
// callers may need to look at both.
char *AppMgrEngine_makeLocalPath(AppMgrEngine *me, const char *url, char *out, size_t size, int check) {
  if (out == nullptr || size == 0) return nullptr;
  out[0] = '\0';
  if (me == nullptr || url == nullptr || *url == '\0') return nullptr;
  APPMGR_LOG("APPMANAGER.makeLocalPath url = %s\n", url);
  AppRegisterManager *rm = me->pRegisterManager;
  // A leading "@" would give an empty first alternative, so it is dropped.
  const std::vector<std::string> list = alternatives(*url == '@' ? url + 1 : url);
  std::string o;
  for (size_t i = 0; i < list.size(); ++i) {
    const bool last = i + 1 == list.size();
    const std::string &alt = list[i];
    if (!startsCase(alt.c_str(), "app://")) {
      if (!check) {
        o += alt;
        if (last) return finish(o, out, size, false);
        o += '@';
      } else if (last) {
        o.clear();
        for (const char *prefix : {"ui://", "ui:%2f%2f"})
          if (startsCase(alt.c_str(), prefix)) o = "app://ui/" + alt.substr(std::strlen(prefix));
        return finish(o, out, size, false);
      }
      continue;
    }
    const char *rest = alt.c_str() + 6;
    unsigned drvid = 0;
    const char *path = nullptr;
    if (!startsCase(rest, "SLD_")) {
      size_t length = 0;
      const AppSourceLocation *l = locationByPrefix(rm, rest, &length);
      if (l == nullptr) return finish(o, out, size, false);
      drvid = l->id;
      path = rest + length;
      if (*path == '/' || *path == '\\') ++path;
    } else if (std::isdigit(static_cast<unsigned char>(rest[4]))) {
      // Adding digits stops once the number exceeds 0xFFFF, so it cannot overflow: 99999999 stops
      // at 99999. The second loop only skips the remaining digits.
      const char *d = rest + 4;
      while (std::isdigit(static_cast<unsigned char>(*d)) && drvid <= 0xFFFF) drvid = drvid * 10 + unsigned(*d++ - '0');
      while (std::isdigit(static_cast<unsigned char>(*d))) ++d;
      if (!locationHas(rm, drvid)) {
        if (last) return finish(o, out, size, false);
        continue;
      }
      // Digits must be followed by a separator; a name such as "SLD_12x" ends the walk instead of
      // being read as 12.
      if (*d != '/' && *d != '\\') return finish(o, out, size, false);
      path = d + 1;
    } else {
      // A directory of the application file system addressed directly.
      if (present(withoutQuery(rest))) return finish(alt, out, size, true);
      o.clear();
      if (last) return finish(o, out, size, false);
      continue;
    }
    // Rebuilt from the number, so leading zeros disappear: "SLD_007/a.htm" becomes "SLD_7/a.htm".
    const std::string local = "app://SLD_" + std::to_string(drvid) + "/" + path;
    if (!check) {
      o += local;
      if (!last) o += '@';
      continue;
    }
    // The query is left out of the look-up only; the returned address keeps it.
    const std::string test = withoutQuery(local.substr(6));
    if (app_files_path_leaves(test.c_str())) {
      // Never looked up: the open refuses it.
      o.clear();
      if (last) return finish(o, out, size, false);
      continue;
    }
    if (present(test)) return finish(local, out, size, true);
    // The file is not in the file system, but its application may still be known. For one stored
    // in NVRAM the address is accepted without searching the package; the open does that.
    AppRegItem *x = AppRegisterManager_findByPath(rm, test.c_str());
    if (x != nullptr) {
      x->last_open_time = sdk_time_getMs();
      if (storedInNvram(x)) return finish(local, out, size, true);
      // With this flag the missing file is accepted as well, since the open can then tune to its
      // carousel. The remaining alternatives are appended so the list stays complete.
      if (alt.find("?tuneflag=true") != std::string::npos) {
        std::string kept = local;
        for (size_t j = i + 1; j < list.size(); ++j) kept += "@" + list[j];
        return finish(kept, out, size, true);
      }
    }
    o.clear();
    // Only the first alternative asks for an update. The later ones are substitutes, and their
    // absence does not start a download.
    if (i == 0 && x != nullptr) {
      addUpdateApp(rm, x);
      urgentUpdate(rm, x);
    }
    if (last) return finish(o, out, size, false);
  }
  return finish(o, out, size, true);
}

char *makeLocalPath(const char *url, char *out, size_t size, int check) {
  return AppMgrEngine_makeLocalPath(AppMgrEngine_getHandle(), url, out, size, check);
}

// Resolves an address in two passes: the plain rewriting goes to a work buffer, the checked one to
// the caller. If the checked pass leaves nothing, the caller still gets the rewritten list.
int disposeAppURL(AppMgrEngine *me, const char *url, char *out, int length) {
  if (out == nullptr || length <= 0) {
    DVBC_BREAKPOINT("[APPMANAGER.disposeAppURL] desurl is NULL.\n");
    return 0;
  }
  out[0] = '\0';
  if (url == nullptr) return 0;
  bool nul = false;
  const std::string text = unescaped(url, &nul);
  // The calls below take C strings and would stop at the NUL, judging only part of the address.
  // The output stays empty.
  if (nul) {
    APPMGR_LOG("APPMANAGER.disposeAppURL refused a URL holding a NUL\n");
    return 1;
  }
  char work[APP_URL_WORK_SIZE];
  AppMgrEngine_makeLocalPath(me, text.c_str(), work, sizeof work, 0);
  AppMgrEngine_makeLocalPath(me, text.c_str(), out, size_t(length), 1);
  if (out[0] == '\0') putText(out, size_t(length), work);
  return 1;
}

// Opens the first usable alternative and returns a handle, or a negative number. The registry item
// decides: product kind, then expiry, then the NVRAM copy, then the file system. Success also
// makes the item the current application.
int AppMgrEngine_openFile(AppMgrEngine *me, const char *url, int) {
  APPMGR_LOG("APPMANAGER.openFile starttime %lld\n", static_cast<long long>(sdk_time_getMs()));
  // Nested calls from tryRest start with "@". Only the outer call asks for updates, so one page
  // request does not start one for each alternative.
  const bool outer = url == nullptr || *url != '@';
  if (url != nullptr && outer) FILES_FAIL("APPMANAGER.openFile [0] url = %s\n", url);
  if (me == nullptr || url == nullptr) {
    FILES_FAIL("APPMANAGER.openfile failed. me:0x%x, url:0x%x\n", unsigned(uintptr_t(me)), unsigned(uintptr_t(url)));
    return -2;
  }
  const char *p = *url == '@' ? url + 1 : url;
  bool tune = false;
  const bool app = startsCase(p, "app://");
  if (app) {
    // The search covers the whole remaining list, so the flag on a later alternative counts for
    // this one too.
    tune = std::strstr(p, "?tuneflag=true") != nullptr;
    p += 6;
  }
  if (!app || (startsCase(p, "ui/") && !tune)) return openResource(me, p);
  // These folders are opened directly, without a registry item, so neither expiry nor the current
  // application is touched.
  if (startsCase(p, "SLD_CSAD")) {
    if (app_files_path_leaves(p)) {
      FILES_FAIL("APPMANAGER.openfile path leaves its folder: %s\n", p);
      return -2;
    }
    if (present(p)) {
      const int fd = sdk_ffs_app_open(p, "r");
      if (fd > 0) {
        APPMGR_LOG("APPMANAGER.openFile[SLD_CSAD] fd = %d\n", fd);
        return fd;
      }
    }
    FILES_FAIL("APPMANAGER.openfile failed. file is not exist:%s\n", p);
    return -1;
  }
  if (!startsCase(p, "SLD_")) {
    FILES_FAIL("APPMANAGER.openfile unknow app path: %s\n", p);
    return -2;
  }
  // The local part stops at the query or the next alternative; the rest keeps its "@", which
  // tryRest depends on.
  const std::string local(p, std::strcspn(p, "?@"));
  const char *at = std::strchr(p, '@');
  const std::string rest = at ? std::string(at) : std::string();
  if (app_files_path_leaves(local.c_str())) {
    FILES_FAIL("APPMANAGER.openfile path leaves its application: %s\n", local.c_str());
    return -2;
  }
  AppRegisterManager *rm = me->pRegisterManager;
  if (rm == nullptr) {
    FILES_FAIL("APPMANAGER.openfile regmanager is NULL.\n");
    return -1;
  }
  AppRegItem *x = AppRegisterManager_findByPath(rm, local.c_str());
  if (x == nullptr) {
    FILES_FAIL("APPMANAGER.openFile [1] regitem is NULL <%s>\n", local.c_str());
    listRegitems(rm);
    const int fd = tryRest(me, rest, "A", "");
    if (fd >= 0) return fd;
    FILES_FAIL("APPMANAGER.openfile failed 1.\n");
    return -1;
  }
  if (shouldNotOpen(x->productId)) {
    if (!rest.empty()) {
      // With the tune flag the other alternatives are not tried; the same holds in the expiry
      // branches below.
      if (tune) {
        FILES_FAIL("APPMANAGER.openfile failed 2..\n");
        return -1;
      }
      const int fd = tryRest(me, rest, "B", "");
      if (fd >= 0) return fd;
    }
    FILES_FAIL("APPMANAGER.openfile failed 3..\n");
    return -2;
  }
  // Once an item is marked expired, it is turned away here, before checkExpired, so the page event
  // below is sent only when the expiry is first found.
  if (x->flags & APP_FLAG_EXPIRED) {
    if (!rest.empty()) {
      if (tune) {
        FILES_FAIL("APPMANAGER.openfile failed 4.(expired app.).\n");
        return -1;
      }
      const int fd = tryRest(me, rest, "C", " (expired app.)");
      if (fd >= 0) return fd;
    }
    FILES_FAIL("APPMANAGER.openfile failed 5.(expired app.).\n");
    return -2;
  }
  // Opening a file of another application clears this mark on the one being left.
  if (rm->pCurrentApp != nullptr && rm->pCurrentApp != x) rm->pCurrentApp->flags &= ~APP_FLAG_EXIT_PROMPTED;
  const bool watched = x->monitorType > 19;
  if (checkExpired(x) == -1) {
    x->flags |= APP_FLAG_EXPIRED;
    rm->expiredItem = x;
    appmgr::pageEvent(APP_EVENT_APP_EXPIRED, x->id);
    if (!rest.empty()) {
      if (tune) {
        FILES_FAIL("APPMANAGER.openfile failed 6..\n");
        return -1;
      }
      const int fd = tryRest(me, rest, "D", "");
      if (fd >= 0) return fd;
    }
    FILES_FAIL("APPMANAGER.openfile failed 7..\n");
    return -2;
  }
  int fd = -1;
  // The package copy has precedence. If it does not hold the name, fd stays negative and the file
  // system is tried.
  if (storedInNvram(x)) {
    const NvramResult r = openFromNvram(me, x, local);
    if (r == NvramResult::Busy) {
      FILES_FAIL("APPMANAGER.openfile failed: another NVRAM file is open.\n");
      return -1;
    }
    if (r == NvramResult::Opened) fd = APP_NVRAM_FILE_HANDLE;
  }
  if (fd < 0) {
    // The buffer's bit stays while a file still reads from it.
    if (me->files.nvramData == nullptr) me->flags &= ~APP_ENGINE_NVRAM_FILE_OPEN;
    if (!present(local)) {
      // The update is queued before the alternatives are tried, so the missing package is fetched
      // even when a substitute opens.
      addUpdateApp(rm, x);
      if (outer) urgentUpdate(rm, x);
      FILES_FAIL("APPMANAGER.openFile [2] failed <%s>\n", local.c_str());
      if (!tune) {
        const int next = tryRest(me, rest, "E", "");
        if (next >= 0) return next;
      } else {
        tuneToCarousel(me, x);
      }
      FILES_FAIL("APPMANAGER.openfile failed 8..\n");
      return -1;
    }
    fd = sdk_ffs_app_open(local.c_str(), "r");
    APPMGR_LOG("APPMANAGER.openFile [3] success <%s> file_id = %d\n", local.c_str(), fd);
    // Zero counts as a failure, in line with reading and closing, which pass on only handles above
    // 0.
    if (fd <= 0) return -1;
    // Only files from the file system get here. Type 21 asks for the check with 3, the other types
    // above 19 with 2.
    if (outer && watched && x->monitorType != 10 && x->monitorType != 11)
      checkUpdate(rm, x, x->monitorType == 21 ? 3 : 2, 0);
  }
  x->last_open_time = sdk_time_getMs();
  if (!(x->flags & APP_FLAG_EXPIRED)) AppRegisterManager_setCurrentApp(rm, x);
  APPMGR_LOG("APPMANAGER.openFile endtime %lld\n", static_cast<long long>(sdk_time_getMs()));
  return fd;
}

// Serves three kinds of handle: resource slots and the NVRAM file from memory, anything else from
// the file system. The end of the file and an error both give 0.
int AppMgrEngine_readFile(AppMgrEngine *me, int handle, void *buffer, int length) {
  if (me == nullptr || buffer == nullptr || length <= 0) return 0;
  AppOpenFiles &f = me->files;
  const uint8_t *data = nullptr;
  int32_t *position = nullptr;
  int32_t size = 0;
  if (handle >= APP_RESOURCE_HANDLE && handle < APP_RESOURCE_HANDLE + APP_RESOURCE_SLOTS &&
      (me->flags & APP_ENGINE_RESOURCE_OPEN)) {
    AppResourceFile &r = f.resource[handle - APP_RESOURCE_HANDLE];
    data = reinterpret_cast<const uint8_t *>(r.data);
    position = &r.position;
    size = r.length;
  } else if (handle == APP_NVRAM_FILE_HANDLE && (me->flags & APP_ENGINE_NVRAM_FILE_OPEN)) {
    data = f.nvramData;
    position = &f.nvramPosition;
    size = f.nvramLength;
  } else {
    return handle > 0 ? std::max(sdk_ffs_app_read(handle, buffer, length), 0) : 0;
  }
  // Position at the end gives 0, which also keeps the length computed below positive.
  if (data == nullptr || *position >= size) return 0;
  // With size 1000, position 900 and length 200 this yields 100 bytes, and the next call returns
  // 0.
  const int n = std::min(length, size - *position);
  std::memcpy(buffer, data + *position, size_t(n));
  *position += n;
  return n;
}

int AppMgrEngine_closeFile(AppMgrEngine *me, int handle) {
  if (me == nullptr) return 0;
  AppOpenFiles &f = me->files;
  if (handle >= APP_RESOURCE_HANDLE && handle < APP_RESOURCE_HANDLE + APP_RESOURCE_SLOTS &&
      (me->flags & APP_ENGINE_RESOURCE_OPEN)) {
    // Null data is what marks a slot as free for openResource.
    f.resource[handle - APP_RESOURCE_HANDLE] = AppResourceFile{};
    bool any = false;
    for (const AppResourceFile &r : f.resource) any = any || r.data != nullptr;
    // The flag covers all slots together. Dropped too early, it would send reads of a still open
    // resource to the file system.
    if (!any) me->flags &= ~APP_ENGINE_RESOURCE_OPEN;
    return 1;
  }
  if (handle == APP_NVRAM_FILE_HANDLE && (me->flags & APP_ENGINE_NVRAM_FILE_OPEN)) {
    // Only a heap block is freed; the transfer buffer belongs to the engine and is merely released
    // from its hold.
    if (f.nvramData != me->transfer.data) DVBC_FREE(f.nvramData);
    f.nvramData = nullptr;
    f.nvramLength = f.nvramPosition = 0;
    me->flags &= ~APP_ENGINE_NVRAM_FILE_OPEN;
    if (!me->transfer.flag_buffer_hold) APPMGR_LOG("[AppMgrEngine_closeFile]me->flag_buffer_hold!= 0\n");
    me->transfer.flag_buffer_hold = 0;
    return 1;
  }
  return handle > 0 ? sdk_ffs_app_close(handle) : 0;
}

// Covers the resource slots and the NVRAM file. Handles from the file system are not recorded in
// the engine, so their holders must close them.
void AppMgrEngine_closeAllFiles(AppMgrEngine *me) {
  if (me == nullptr) return;
  for (int i = 0; i < APP_RESOURCE_SLOTS; ++i)
    if (me->files.resource[i].data) AppMgrEngine_closeFile(me, APP_RESOURCE_HANDLE + i);
  if (me->files.nvramData) AppMgrEngine_closeFile(me, APP_NVRAM_FILE_HANDLE);
}

// Copies a file into the stream and returns the bytes written, or 0 if it could not be opened. A
// path missing as given is tried once more below the fall-back directory.
int AppMgrEngine_loadStreamOf(AppMgrEngine *me, const char *path, DataStream *stream) {
  if (me == nullptr || path == nullptr || stream == nullptr || app_files_path_leaves(path)) return 0;
  int which = 1;
  int fd = sdk_ffs_app_open(path, "r");
  std::string opened = path;
  if (fd <= 0) {
    const AppRegisterManager *rm = me->pRegisterManager;
    if (rm == nullptr || rm->fallbackDir == nullptr || *rm->fallbackDir == '\0') return 0;
    // The two parts are joined without adding a separator, so one of them must supply it.
    opened = std::string(rm->fallbackDir) + path;
    if (opened.size() >= 260) APPMGR_LOG("[AppMgrEngine_loadStream]strlen(buf) >= 260\n");
    fd = sdk_ffs_app_open(opened.c_str(), "r");
    if (fd <= 0) return 0;
    which = 2;
  }
  // Through the transfer buffer, or a heap one while the buffer is held.
  std::vector<uint8_t> heap;
  uint8_t *block = me->transfer.data;
  if (block == nullptr || me->transfer.flag_buffer_hold) {
    heap.resize(APP_TRANSFER_BUFFER_SIZE);
    block = heap.data();
  }
  int total = 0;
  for (;;) {
    const int n = sdk_ffs_app_read(fd, block, APP_TRANSFER_BUFFER_SIZE);
    if (n <= 0) break;
    // A short write ends the copy, and that block is not counted in the total.
    if (DataStream_write(stream, block, n) != n) break;
    total += n;
  }
  sdk_ffs_app_close(fd);
  APPMGR_LOG("APPMANAGER.loadStream[%d] URL=%s[%d(bytes)]\n", which, opened.c_str(), total);
  return total;
}

int AppMgrEngine_loadStream(const char *path, DataStream *stream) {
  return AppMgrEngine_loadStreamOf(AppMgrEngine_getHandle(), path, stream);
}

}  // extern "C"
