// The import of a package's table snapshot into the SI engine, and the URL history of the
// running broadcast application. Runs on the DVB core's event-loop thread.
#include "app_psisi.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app_text.h"
#include "dvb_ait.h"
#include "dvb_bat.h"
#include "dvb_cat.h"
#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_pmt.h"
#include "dvb_sdt.h"
#include "dvb_search.h"
#include "dvb_ts.h"
#include "dvbc_neighbours.h"
#include "sdk_print.h"

using namespace appmgr;

namespace {

AppPsiSiBootChannel gBootChannel = nullptr;
DvbSiManager *gSi = nullptr;

enum : uint8_t {
  kPat = 0x00,
  kCat = 0x01,
  kPmt = 0x02,
  kNit = 0x40,
  kSdt = 0x42,
  kSdtOther = 0x46,
  kBat = 0x4A,
  kAit = 0x74,
};

// The bytes of a long-form section's header (table_id to last_section_number).
constexpr int kLongHeader = 8;

long long nowMs() { return static_cast<long long>(sdk_time_getMs()); }

// The whole size of the section at position, or 0 when its header or its declared length runs
// past the end of the data.
int sectionSize(const uint8_t *data, int length, int position) {
  if (position + 3 > length) return 0;
  int size = 3 + (((data[position + 1] & 0x0F) << 8) | data[position + 2]);
  return position + size <= length ? size : 0;
}

// Counts whole sections from position while their table_id is one of `ids`.
int countWhile(const uint8_t *data, int length, int position, std::initializer_list<uint8_t> ids) {
  int counted = 0;
  while (position + counted < length) {
    uint8_t id = data[position + counted];
    bool listed = false;
    for (uint8_t x : ids) listed = listed || x == id;
    int size = listed ? sectionSize(data, length, position + counted) : 0;
    if (size == 0) break;
    counted += size;
  }
  return counted;
}

// A stream whose sections are all in: its services linked to their PMTs and sorted.
void finishStream(DvbTSManager *ts, bool tickPmts) {
  DvbSdtManager *sdt = DvbTSManager_getSdt(ts);
  int linked = sdt ? DvbSdtManager_getPmtHandles(sdt) : 0;
  if (sdt) DvbSdtManager_sortServices(sdt, 1);
  if (linked == 0) return;
  DvbTSManager_setPatReceived(ts, 1);
  if (tickPmts)
    if (auto *pat = static_cast<DvbPatManager *>(DvbTSManager_getPat(ts))) DvbPatManager_procPMTs(pat);
}

// The walk over the sections: 1 when every section was handled, -1 when it stopped.
int walk(DvbSiManager *si, DvbNitManager *nit, AppMgrEngine *engine, const uint8_t *data, int length) {
  bool nitSeen = false;
  DvbTSManager *currentTs = nullptr;
  DvbPmtManager *currentPmt = nullptr;
  int position = 0;
  while (position < length) {
    const uint8_t *s = data + position;
    const uint8_t tableId = s[0];
    int size = sectionSize(data, length, position);
    if (size == 0) {
      APPMGR_LOG("APPMANAGER.parsePSISI section(0x%x) at %d runs past the end (%d), return now!\n", tableId,
                 position, length);
      return -1;
    }
    switch (tableId) {
      case kPat: {
        if (!nitSeen) {
          APPMGR_LOG("[AppMgrEngine_parse_PSISI]flag_NIT_parsed == 0\n");
          APPMGR_LOG("APPMANAGER.parsePSISI NIT haven't parsed,return now!\n");
          return -1;
        }
        if (currentTs) finishStream(currentTs, true);
        currentTs = nullptr;
        currentPmt = nullptr;
        // A PAT too short for its header names no stream.
        uint16_t onid = 0xFFFF, tsid = size >= kLongHeader ? uint16_t(s[3] << 8 | s[4]) : 0xFFFF;
        DvbTSManager *ts = nit && size >= kLongHeader ? DvbNitManager_findTS(nit, &onid, &tsid, 0) : nullptr;
        if (ts) {
          DvbPatManager_parse1(static_cast<DvbPatManager *>(DvbTSManager_getPat(ts)), s, size);
          APPMGR_LOG("APPMANAGER.parsePSISI parse PAT frequency is 0x%x\n",
                     DvbPatManager_getFrequency(static_cast<DvbPatManager *>(DvbTSManager_getPat(ts))));
          currentTs = ts;
        } else {
          APPMGR_LOG("[AppMgrEngine_parse_PSISI]handleTS == 0\n");
          APPMGR_LOG("APPMANAGER.parsePSISI Don't macthed corresponding TS handle,TSID is 0x%x\n", tsid);
          size += skipCurrentTsSection(engine, data, length, position + size);
        }
        break;
      }
      case kCat:
        if (currentTs) {
          DvbCatManager *cat = nullptr;
          DvbPatManager_getProperty(static_cast<DvbPatManager *>(DvbTSManager_getPat(currentTs)), 5, &cat);
          if (cat) DvbCatManager_parse(cat, s, size);
        } else {
          APPMGR_LOG("[AppMgrEngine_parse_PSISI]currentTS == NULL\n");
        }
        break;
      case kPmt:
        if (currentTs) {
          uint16_t program = size >= kLongHeader ? uint16_t(s[3] << 8 | s[4]) : 0xFFFF;
          DvbPmtManager *pmt = size < kLongHeader ? nullptr
                                                  : DvbPatManager_getPmtByProgramNumber(
                                                        static_cast<DvbPatManager *>(DvbTSManager_getPat(currentTs)), program);
          if (pmt) {
            DvbPmtManager_parse(pmt, s, size);
            currentPmt = pmt;
          } else {
            DVBC_BREAKPOINT(
                "APPMANAGER.parsePSISI Don't find PMT handle,skip current PMT section,program_num is 0x%x\n", program);
            size = skipCurrentPMTSection(engine, data, length, position);
            currentPmt = nullptr;
          }
        } else {
          APPMGR_LOG("[AppMgrEngine_parse_PSISI]currentTS == NULL\n");
        }
        break;
      case kNit:
        if (nit) DvbNitManager_parse(nit, s, size);
        nitSeen = true;
        break;
      case kSdt:
        if (currentTs) {
          if (DvbSdtManager *sdt = DvbTSManager_getSdt(currentTs)) DvbSdtManager_parse(sdt, s, size);
        } else {
          APPMGR_LOG("[AppMgrEngine_parse_PSISI]currentTS == NULL!!!\n");
        }
        break;
      case kSdtOther:
        APPMGR_LOG("[AppMgrEngine_parse_PSISI] TABLEID_SDT_OTHER!!!\n");
        break;
      case kBat: {
        void *handle = nullptr;
        DvbSiManager_getProperty(si, 508, &handle);
        if (DvbBatManager *bat = dvbbat_manager(handle)) DvbBatManager_parse(bat, s, size);
        APPMGR_LOG("APPMANAGER.parsePSISI parse BAT section!\n");
        break;
      }
      case kAit:
        if (currentPmt) {
          if (void *ait = DvbPmtManager_getAitHandle(currentPmt))
            DvbAitManager_sectionCallback(ait, s, size);
          else
            APPMGR_LOG("APPMANAGER.parsePSISI Don't fine AitManager handle,skip current AIT!!!\n");
          currentPmt = nullptr;
        } else {
          APPMGR_LOG("[AppMgrEngine_parse_PSISI]current_PMThandle == NULL\n");
        }
        break;
      default:
        APPMGR_LOG("[AppMgrEngine_parse_PSISI]break loop !!\n");
        APPMGR_LOG("APPMANAGER.parsePSISI Don't macthed table_id(0x%x)\n", tableId);
        return -1;
    }
    position += size;
  }
  if (currentTs) finishStream(currentTs, false);
  return 1;
}

bool listed(const DvbNitManager *nit, const void *ts) {
  for (int i = 0; nit && ts && i < nit->numStreams; ++i)
    if (nit->listStreams[i] == ts) return true;
  return false;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The components of a path, separated by runs of '/' or '\'.
std::vector<std::string> components(const char *url) {
  std::vector<std::string> out;
  std::string part;
  for (const char *p = url;; ++p) {
    if (*p == '\0' || isSeparator(*p)) {
      if (!part.empty()) out.push_back(part);
      part.clear();
      if (*p == '\0') break;
    } else {
      part += *p;
    }
  }
  return out;
}

// Whether the current URL leaves the application whose main page is `mainUrl`.
bool leavesApplication(const char *mainUrl, const char *currentUrl) {
  std::vector<std::string> m = components(mainUrl), c = components(currentUrl);
  for (size_t i = 0; i < m.size() && i < c.size(); ++i) {
    if (strcasecmp(m[i].c_str(), c[i].c_str()) != 0) return i + 1 < m.size() || (i == 0 && c.size() > 1);
  }
  return false;
}

void copyField(char *field, const std::string &value) {
  std::snprintf(field, APP_HISTORY_URL_SIZE, "%s", value.c_str());
}

// Main and exit of an "app://" page from the registry items of its application folder: 1, 0
// when the URL is not inside one (main and exit emptied).
int setFromApplication(AppHistory *h) {
  const char *rest = h->currentUrl + std::strlen("app://");
  bool sld = std::strncmp(rest, "SLD_", 4) == 0;
  bool ui = strncasecmp(rest, "ui", 2) == 0 && isSeparator(rest[2]);
  if (!sld && !ui) {
    dvbcore_breakpoint(__FILE__, __LINE__, "APPMANAGER.setUrl appPathError:%s\n", h->currentUrl);
    h->mainUrl[0] = h->exitUrl[0] = '\0';
    return 0;
  }
  int sldId = std::atoi(rest + 4);
  const char *path = rest;
  while (*path && !isSeparator(*path)) ++path;
  if (*path) ++path;
  AppRegisterManager *m = h->registry;
  AppRegItem *fallback = nullptr, *preferred = nullptr, *second = nullptr;
  size_t longest = 0;
  bool anyCandidate = false;
  for (uint16_t i = 0; m && i < m->numItems; ++i) {
    AppRegItem *item = m->items[i];
    if (item->drvid != sldId) continue;
    const char *location = textOf(item->location.text);
    size_t n = std::strlen(location);
    if (n > 0 && strncasecmp(location, path, n) != 0) continue;
    if (!anyCandidate || n > longest) {
      anyCandidate = true;
      longest = n;
      if (fallback == nullptr && !(item->flags & APP_FLAG_KEY_APP)) fallback = item;
      if (item->flags & APP_FLAG_CURRENT) preferred = item;
      else if (preferred == nullptr) second = item;
    }
    if (std::strpbrk(path + n, "/\\") == nullptr) break;
  }
  AppRegItem *chosen = preferred ? preferred : fallback ? fallback : second;
  if (chosen == nullptr) return 1;
  char base[64];
  std::snprintf(base, sizeof base, "app://%s%d/", "SLD_", sldId);
  auto page = [&](const char *text) {
    std::string value = base;
    if (text && *text && AppMgr_urlKind(text) != APP_URL_OTHER) return std::string(text);
    if (text && *text) return value + text;
    return value + textOf(chosen->location.text) + "index.htm";
  };
  copyField(h->mainUrl, page(chosen->mainpage.text));
  copyField(h->exitUrl, page(chosen->exitpage.text));
  AppRegisterManager_setCurrentApp(m, chosen);
  return 1;
}

}  // namespace

extern "C" {

void AppPsiSi_setBootChannelQuery(AppPsiSiBootChannel query) { gBootChannel = query; }
void AppPsiSi_setSiManager(DvbSiManager *si) { gSi = si; }

int skipCurrentTsSection(AppMgrEngine *, const uint8_t *data, int length, int position) {
  APPMGR_LOG("APPMANAGER.skipCurrentTsSection!!\n");
  if (data == nullptr || position < 0) return 0;
  return countWhile(data, length, position, {kNit, kPmt, kSdt, kSdtOther, kAit, kBat});
}

int skipCurrentPMTSection(AppMgrEngine *, const uint8_t *data, int length, int position) {
  APPMGR_LOG("APPMANAGER.skipCurrentPMTSection!\n");
  if (data == nullptr || position < 0 || position >= length || data[position] != kPmt) return 0;
  int size = sectionSize(data, length, position);
  if (size == 0) return 0;
  return size + countWhile(data, length, position + size, {kAit});
}

int AppMgrEngine_parse_PSISI(AppMgrEngine *engine, const uint8_t *data, int length) {
  if (data == nullptr || length <= 0) return -1;
  DvbSiManager *si = gSi ? gSi : DvbSiManager_getHandle();
  if (si == nullptr) return -1;
  APPMGR_LOG("APPMANAGER.parsePSISI start: %lld\n", nowMs());
  void *remembered = nullptr;
  DvbSiManager_getProperty(si, 502, &remembered);
  DvbSiManager_setProperty(si, 539, 0);
  DvbSiManager_ioctl(si, 1052, 8);
  void *nitHandle = nullptr;
  DvbSiManager_getProperty(si, 501, &nitHandle);
  DvbNitManager *nit = dvbnit_manager(nitHandle);
  DvbSiManager_setProperty(si, 515, 1);
  uint32_t frequency = 0;
  uint16_t serviceId = 0;
  if (gBootChannel && gBootChannel(engine, &frequency, &serviceId) == 1)
    DvbSiManager_registerReservedService(si, frequency, serviceId);
  DvbSiManager_cleanUpTS(si);
  if (nit) {
    // As for a new search: every NIT section taken again, so that a network the engine saw
    // before gets its streams back from the snapshot (the reserved streams stay listed).
    DvbNitManager_reset(nit, 0);
    nit->sectionMapCount = 0;
    std::memset(nit->sectionMap, 0, sizeof nit->sectionMap);
  }
  // The restore runs on every way out of the walk, so that a damaged file never leaves the
  // engine searching with its streams cleaned.
  int result = walk(si, nit, engine, data, length);
  DvbSiManager_endSearch(si);
  DvbSiManager_setProperty(si, 556, 1);
  DvbSiManager_ioctl(si, 1052, 7);
  // The stream that was current comes back only while it still exists: the clean-up deletes
  // every stream that is not reserved.
  if (!listed(nit, remembered)) remembered = nullptr;
  DvbSiManager_setProperty(si, 502, reinterpret_cast<uintptr_t>(remembered));
  DvbSiManager_freeReservedServices(si);
  if (result == 1) APPMGR_LOG("APPMANAGER.parsePSISI end: %lld (PSI.dat parsed!!)\n", nowMs());
  return result;
}

AppHistory *AppHistory_new(AppMgrEngine *engine) {
  auto *history = static_cast<AppHistory *>(DVBC_CALLOC(1, sizeof(AppHistory)));
  if (history) history->engine = engine;
  return history;
}

void AppHistory_delete(AppHistory *history) { DVBC_FREE(history); }

int AppHistory_setUrl(AppHistory *h, const char *url) {
  if (h == nullptr || url == nullptr) return 0;
  const char *importUrl = h->registry ? AppRegisterManager_getImportUrl(h->registry) : nullptr;
  APPMGR_LOG("APPMANAGER.setUrl url      = %s\n", url);
  APPMGR_LOG("APPMANAGER.setUrl current  = %s\n", h->currentUrl);
  APPMGR_LOG("APPMANAGER.setUrl exit     = %s\n", h->exitUrl);
  APPMGR_LOG("APPMANAGER.setUrl main     = %s\n", h->mainUrl);
  APPMGR_LOG("APPMANAGER.setUrl import   = %s\n", textOf(importUrl));
  if (importUrl && strcasecmp(url, importUrl) == 0) return 0;
  const size_t length = std::strlen(url);
  if (length >= APP_HISTORY_URL_SIZE) return 0;
  size_t schemeLength = 0;
  for (size_t i = 0; i < 16 && i + 2 < length; ++i)
    if (url[i] == ':' && isSeparator(url[i + 1]) && isSeparator(url[i + 2])) {
      schemeLength = i + 3;
      break;
    }
  if (schemeLength >= APP_HISTORY_SCHEME_SIZE) return 0;
  bool recompute = false;
  if (schemeLength > 0 && (std::strlen(h->scheme) != schemeLength || strncasecmp(h->scheme, url, schemeLength) != 0)) {
    std::memcpy(h->scheme, url, schemeLength);
    h->scheme[schemeLength] = '\0';
    std::memcpy(h->currentUrl, url, length + 1);
    recompute = true;
  } else {
    if (schemeLength == 0) {
      h->scheme[0] = '\0';
      if (std::strpbrk(url, "/\\") == nullptr) std::snprintf(h->scheme, sizeof h->scheme, "ui://");
    }
    std::memcpy(h->currentUrl, url, length + 1);
    recompute = h->mainUrl[0] == '\0' || leavesApplication(h->mainUrl, h->currentUrl);
  }
  if (!recompute) return 1;
  if (strcasecmp(h->scheme, "app://") == 0) return setFromApplication(h);
  if (strcasecmp(h->scheme, "ui://") == 0) {
    copyField(h->mainUrl, "ui://index.htm");
    copyField(h->exitUrl, "ui://index.htm");
    for (uint16_t i = 0; h->registry && i < h->registry->numItems; ++i)
      if (h->registry->items[i]->productId == 0) {
        AppRegisterManager_setCurrentApp(h->registry, h->registry->items[i]);
        break;
      }
    return 1;
  }
  copyField(h->mainUrl, url);
  copyField(h->exitUrl, url);
  if (h->registry) AppRegisterManager_setCurrentApp(h->registry, nullptr);
  return 1;
}

const char *AppHistory_getMainUrl(const AppHistory *h) { return h ? h->mainUrl : nullptr; }
const char *AppHistory_getExitUrl(const AppHistory *h) { return h ? h->exitUrl : nullptr; }
const char *AppHistory_getCurrentUrl(const AppHistory *h) { return h ? h->currentUrl : nullptr; }

}  // extern "C"
