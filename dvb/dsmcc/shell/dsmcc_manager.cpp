// The DSM-CC manager (see dsmcc_manager.h): the table of object carousels, the current
// carousel, the shared work buffer and inflate stream, and the face the controllers reach it by.
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "datastream.h"
#include "dsmcc_file.h"
#include "dsmcc_manager.h"
#include "dsmcc_oc_biop.h"
#include "dsmcc_oc_ctrl.h"
#include "dvbc_guards.h"
#include "dvbc_log.h"

struct DSMCCManager {
  DvbSiManager *si = nullptr;
  int cacheSize = 0;
  uint32_t spare = 0;
  std::vector<uint8_t> workBuffer;
  DataStream *stream = nullptr;
  std::vector<DSMCCOCCtrl *> carousels;
  DSMCCOCCtrl *current = nullptr;
};

namespace {

constexpr const char *kTag = "[DVBCORE][DSMCC]";
constexpr uint16_t kAny = 0xFFFF;

std::atomic<DSMCCManager *> g_manager{nullptr};

bool isObjectCarousel(const DSMCCOCCtrl *c) {
  if (c && c->carousel_type == DSMCC_CAROUSEL_TYPE_OC) return true;
  DVBC_LOG("%sunknown pub->carousel_type\n", kTag);
  return false;
}

int indexOf(const DSMCCManager *m, const DSMCCOCCtrl *c) {
  if (!m || !c) return -1;
  const auto at = std::find(m->carousels.begin(), m->carousels.end(), c);
  return at == m->carousels.end() ? -1 : static_cast<int>(at - m->carousels.begin());
}

bool answers(DSMCCOCCtrl *c, uint16_t onid, uint16_t tsid, uint16_t sid, uint16_t tag) {
  return c && c->carousel_type == DSMCC_CAROUSEL_TYPE_OC && DSMCCOCCtrl_findOC(c, onid, tsid, sid, tag) == 0;
}

// The ids of a "dvb://onid.tsid.sid[.tag]" address, missing ones as wildcards; false for
// another scheme or ids that are not hexadecimal.
bool idsOf(const char *url, uint16_t ids[4]) {
  ids[0] = ids[1] = ids[2] = kAny;
  ids[3] = 0xFF;
  if (strncasecmp(url, "dvb://", 6) != 0) return false;
  const char *p = url + 6;
  for (int i = 0; i < 4 && *p && *p != '/'; ++i) {
    char *end = nullptr;
    const unsigned long v = std::strtoul(p, &end, 16);
    if (end == p || v > 0xFFFF) return false;
    ids[i] = static_cast<uint16_t>(v);
    p = end;
    if (*p == '.') ++p;
    else if (*p && *p != '/') return false;
  }
  return true;
}

const DSMCCManagerFace &face();

}  // namespace

extern "C" DSMCCManager *DSMCCManager_new(int cacheSize, DvbSiManager *si) {
  auto *m = new (std::nothrow) DSMCCManager;
  if (!m) return nullptr;
  if (cacheSize < DSMCC_CACHE_SIZE_LOW)
    DVBC_LOG("%sDSM-CC cache size(0x%x) is too small to run well! \n", kTag, cacheSize ? cacheSize : 0x200000);
  m->si = si;
  m->cacheSize = cacheSize;
  m->workBuffer.assign(BIOP_WORK_BUFFER, 0);
  m->stream = DataStream_new(0x4000);
  if (!m->stream) {
    delete m;
    return nullptr;
  }
  g_manager.store(m);
  dsmcc_setManagerFace(&face());
  return m;
}

extern "C" void DSMCCManager_delete(DSMCCManager *m) {
  if (!m) return;
  DSMCCManager_forgetFiles(m);
  {
    dvbcore::CoreGuard core;
    for (DSMCCOCCtrl *c : m->carousels) DSMCCOCCtrl_delete(c);
    m->carousels.clear();
    m->current = nullptr;
  }
  DSMCCManager *expected = m;
  if (g_manager.compare_exchange_strong(expected, nullptr)) dsmcc_setManagerFace(nullptr);
  DataStream_delete(m->stream);
  delete m;
}

extern "C" DSMCCManager *DSMCCManager_getHandle(void) { return g_manager.load(); }

extern "C" DSMCCOCCtrl *DSMCCManager_openCarousel(DSMCCManager *m, const DvbCarouselOpenRequest *r) {
  if (!m || !r) return nullptr;
  for (DSMCCOCCtrl *c : m->carousels) {
    if (c->carousel_type != DSMCC_CAROUSEL_TYPE_OC) continue;
    // The same PID and ids (or one of its aliases), or the same ids moved to another PID.
    const bool sameIds = c->onid == r->originalNetworkId && c->tsid == r->transportStreamId &&
                         c->sid == r->serviceId && c->component_tag == r->componentTag;
    if (!sameIds && getExisted(c, r) != c) continue;
    DSMCCOCCtrl_setPID(c, r->pid);
    DVBC_LOG("%s[openCarousel] get existed OC 0x%x for 0x%x/0x%x/0x%x/0x%x, PID=0x%x\n", kTag,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)), r->originalNetworkId, r->transportStreamId,
             r->serviceId, r->componentTag, r->pid);
    return c;
  }
  if (r->type != 6) return nullptr;
  try {
    m->carousels.reserve(m->carousels.size() + 1);
  } catch (const std::bad_alloc &) {
    DVBC_LOG("%s[realloc]failed!!\n", kTag);
    return nullptr;
  }
  DSMCCOCCtrl *c = DSMCCOCCtrl_new(m, r);
  if (!c) return nullptr;
  c->carousel_type = DSMCC_CAROUSEL_TYPE_OC;
  // Every carousel's objects are decoded in the manager's work buffer and inflated into its
  // stream: one carousel finalises a module at a time, on the "dvb-si" loop.
  if (c->data) {
    c->data->workBuffer = m->workBuffer.data();
    c->data->inflateStream = m->stream;
  }
  m->carousels.push_back(c);
  DVBC_LOG("%s[DSMCCManager_openCarousel] 0x%x opened. total=%d (%d allocated)\n", kTag,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)), static_cast<int>(m->carousels.size()),
           static_cast<int>(m->carousels.capacity()));
  return c;
}

extern "C" int DSMCCManager_closeCarousel(DSMCCManager *m, DSMCCOCCtrl *c) {
  const int i = indexOf(m, c);
  if (i < 0) return -1;
  if (m->current == c) m->current = nullptr;
  m->carousels.erase(m->carousels.begin() + i);
  DSMCCOCCtrl_delete(c);
  return i + 1;
}

extern "C" DSMCCOCCtrl *DSMCCManager_getCarouselByPID(DSMCCManager *m, uint16_t pid) {
  if (!m) return nullptr;
  for (DSMCCOCCtrl *c : m->carousels)
    if (c->carousel_type == DSMCC_CAROUSEL_TYPE_OC && c->pid == pid) return c;
  return nullptr;
}

extern "C" DSMCCOCCtrl *DSMCCManager_getCarouselByIds(DSMCCManager *m, uint16_t onid, uint16_t tsid, uint16_t sid,
                                                      uint16_t tag) {
  if (!m) return nullptr;
  if (indexOf(m, m->current) >= 0 && answers(m->current, onid, tsid, sid, tag)) return m->current;
  for (DSMCCOCCtrl *c : m->carousels)
    if (c != m->current && answers(c, onid, tsid, sid, tag)) return c;
  return nullptr;
}

extern "C" uint16_t DSMCCManager_getOriginalNetworkId(DSMCCManager *m, DSMCCOCCtrl *c) {
  return indexOf(m, c) < 0 ? 0xFFFF : c->onid;
}

extern "C" int DSMCCManager_setOriginalNetworkId(DSMCCManager *m, DSMCCOCCtrl *c, uint16_t id) {
  if (indexOf(m, c) < 0) return 0;
  return isObjectCarousel(c) ? setOriginalNetworkId(c, id) : -1;
}

extern "C" int DSMCCManager_setTransportStreamId(DSMCCManager *m, DSMCCOCCtrl *c, uint16_t id) {
  if (indexOf(m, c) < 0) return 0;
  return isObjectCarousel(c) ? setTransportStreamId(c, id) : -1;
}

extern "C" int DSMCCManager_getCarousels(DSMCCManager *m, DSMCCOCCtrl ***table, int *count) {
  if (table) *table = m ? m->carousels.data() : nullptr;
  if (count) *count = m ? static_cast<int>(m->carousels.size()) : 0;
  return 0;
}

namespace {

int getProperty(DSMCCManager *m, int name, void *out) {
  if (!m) return -1;
  if (!out) {
    DVBC_LOG("%s[DSMCCManager_getProperty] NULL pointer supplied for getting %d!\n", kTag, name);
    return -1;
  }
  switch (name) {
    case DSMCC_MANAGER_PROP_SI_MANAGER: *static_cast<void **>(out) = m->si; return 0;
    case DSMCC_MANAGER_PROP_CURRENT_CAROUSEL: *static_cast<void **>(out) = m->current; return 0;
    case DSMCC_MANAGER_PROP_SPARE: *static_cast<uint32_t *>(out) = m->spare; return 0;
    case DSMCC_MANAGER_PROP_WORK_BUFFER: *static_cast<void **>(out) = m->workBuffer.data(); return 0;
    case DSMCC_MANAGER_PROP_STREAM: *static_cast<void **>(out) = m->stream; return 0;
    case DSMCC_MANAGER_PROP_APP_MONITOR: *static_cast<int *>(out) = 0; return 0;
    default: return -1;
  }
}

int setProperty(DSMCCManager *m, int name, uintptr_t value) {
  if (!m) return -1;
  switch (name) {
    case DSMCC_MANAGER_PROP_SI_MANAGER:
      DVBC_LOG("%s[DSMCCManager_setProperty] the SI manager is not set here\n", kTag);
      return 0;
    case DSMCC_MANAGER_PROP_CURRENT_CAROUSEL: {
      auto *next = reinterpret_cast<DSMCCOCCtrl *>(value);
      DVBC_LOG("%s[DSMCCManager_setProperty] current OC 0x%x -> 0x%x\n", kTag,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(m->current)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(next)));
      m->current = next;
      return 0;
    }
    case DSMCC_MANAGER_PROP_SPARE: m->spare = static_cast<uint32_t>(value); return 0;
    default: return -1;
  }
}

int notify(DSMCCManager *, int, uintptr_t) { return 0; }

void *byUrl(const char *url) {
  DSMCCManager *m = g_manager.load();
  if (!url || !m) {
    DVBC_LOG("%shandleDSMCC == NULL!!\n", kTag);
    return nullptr;
  }
  if (strncasecmp(url, "dvb://current", 13) == 0) return m->current;
  uint16_t ids[4];
  if (!idsOf(url, ids)) return nullptr;
  return DSMCCManager_getCarouselByIds(m, ids[0], ids[1], ids[2], ids[3]);
}

int allCarousels(DSMCCManager *m, void **out, int capacity) {
  if (!m || !out) return 0;
  int n = 0;
  for (DSMCCOCCtrl *c : m->carousels) {
    if (c->carousel_type != DSMCC_CAROUSEL_TYPE_OC) continue;
    if (n == capacity) {
      DVBC_LOG("%s[getAllObjectCarousel] WARNING!!! too few OC pointers buffer\n", kTag);
      break;
    }
    out[n++] = c;
  }
  return n;
}

const DSMCCManagerFace &face() {
  static const DSMCCManagerFace f{getProperty, setProperty, notify, byUrl, allCarousels};
  return f;
}

}  // namespace
