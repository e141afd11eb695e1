// The DSM-CC manager's carousels and applications across a channel search (see
// dsmcc_manager.h): set aside before the search, put back, merged or dropped after it.
#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "dsmcc_manager.h"
#include "dsmcc_manager_state.h"
#include "dsmcc_oc_ctrl.h"
#include "dvb_ait.h"
#include "dvb_si.h"
#include "dvbc_log.h"

namespace {

constexpr const char *kTag = "[DVBCORE][DSMCC]";
constexpr int kPropertyCurrentIds = 510;
constexpr int kSearchWhole = 1, kSearchOneStream = 2, kSearchFullBand = 3;
constexpr int kStopFiltering = 4;

bool twins(const DSMCCOCCtrl *a, const DSMCCOCCtrl *b) {
  return a->onid == b->onid && a->tsid == b->tsid && a->sid == b->sid && a->component_tag == b->component_tag;
}
bool twins(const DvbAitApp *a, const DvbAitApp *b) {
  return a->original_network_id == b->original_network_id && a->transport_stream_id == b->transport_stream_id &&
         a->service_id == b->service_id && a->component_tag == b->component_tag &&
         a->organisation_id == b->organisation_id && a->application_id == b->application_id;
}

void dropCarousel(DSMCCManager *m, DSMCCOCCtrl *c) {
  if (m->current == c) m->current = nullptr;
  DSMCCOCCtrl_delete(c);
}
void dropApp(DSMCCManager *m, DvbAitApp *a) {
  if (m->currentApp == a) m->currentApp = nullptr;
  DvbAitApp_release(a);
}

void clearBackup(DSMCCManager *m) {
  m->backupCarousels.clear();
  m->backupApps.clear();
  m->backupPartial = false;
}

}  // namespace

extern "C" int DSMCCManager_deleteBackupData(DSMCCManager *m) {
  if (!m) return 0;
  for (DSMCCOCCtrl *c : m->backupCarousels) dropCarousel(m, c);
  for (DvbAitApp *a : m->backupApps) dropApp(m, a);
  clearBackup(m);
  return 0;
}

extern "C" int DSMCCManager_prepareSearching(DSMCCManager *m, int mode, uint32_t frequency) {
  if (!m) return 0;
  if (!m->backupCarousels.empty() || !m->backupApps.empty()) {
    DVBC_LOG("%s[DSMCCManager_prepareSearching] an earlier backup dropped\n", kTag);
    DSMCCManager_deleteBackupData(m);
  }
  if (mode != kSearchWhole && mode != kSearchOneStream && mode != kSearchFullBand) {
    DVBC_LOG("%s[DSMCCManager_prepareSearching] wrong search mode %d!\n", kTag, mode);
    return 0;
  }
  uint16_t ids[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  if (m->si && DvbSiManager_getProperty(m->si, kPropertyCurrentIds, ids) == 0 && ids[0] != 0xFFFF && ids[1] != 0xFFFF)
    DSMCCManager_proc(m, 1011, ids[0], ids[1]);
  m->current = nullptr;
  try {
    if (mode != kSearchOneStream) {
      m->backupCarousels.swap(m->carousels);
      m->backupApps.swap(m->apps);
      m->currentApp = nullptr;
    } else {
      m->backupPartial = true;
      std::vector<DSMCCOCCtrl *> moved;
      for (DSMCCOCCtrl *c : m->carousels)
        if (c->carousel_type == DSMCC_CAROUSEL_TYPE_OC && c->frequency == frequency) moved.push_back(c);
      std::vector<DvbAitApp *> movedApps;
      for (DvbAitApp *a : m->apps)
        if (std::any_of(moved.begin(), moved.end(), [&](const DSMCCOCCtrl *c) {
              return a->original_network_id == c->onid && a->transport_stream_id == c->tsid && a->service_id == c->sid;
            }))
          movedApps.push_back(a);
      m->backupCarousels.reserve(moved.size());
      m->backupApps.reserve(movedApps.size());
      for (DSMCCOCCtrl *c : moved) std::erase(m->carousels, c);
      for (DvbAitApp *a : movedApps) {
        std::erase(m->apps, a);
        if (m->currentApp == a) m->currentApp = nullptr;
      }
      m->backupCarousels = std::move(moved);
      m->backupApps = std::move(movedApps);
    }
  } catch (const std::bad_alloc &) {
    DVBC_LOG("%s[DSMCCManager_prepareSearching] realloc failed!!!\n", kTag);
    return -1;
  }
  // What is set aside stops filtering until it is put back.
  for (DSMCCOCCtrl *c : m->backupCarousels) DSMCCOCCtrl_resetCarousel(c, kStopFiltering);
  DVBC_LOG("%s[DSMCCManager_prepareSearching] mode %d: %d carousels and %d applications set aside\n", kTag, mode,
           static_cast<int>(m->backupCarousels.size()), static_cast<int>(m->backupApps.size()));
  return 0;
}

extern "C" int DSMCCManager_restoreBackupData(DSMCCManager *m) {
  if (!m) return 0;
  if (m->backupCarousels.empty() && m->backupApps.empty()) {
    DVBC_LOG("%sNo backup OC Carousels found!  nothing to do...\n", kTag);
    clearBackup(m);
    m->current = nullptr;
    return 0;
  }
  try {
    if (!m->backupPartial) {
      for (DSMCCOCCtrl *c : m->carousels) dropCarousel(m, c);
      for (DvbAitApp *a : m->apps) dropApp(m, a);
      m->carousels = std::move(m->backupCarousels);
      m->apps = std::move(m->backupApps);
    } else {
      m->carousels.reserve(m->carousels.size() + m->backupCarousels.size());
      m->apps.reserve(m->apps.size() + m->backupApps.size());
      for (DSMCCOCCtrl *b : m->backupCarousels) {
        auto live = std::find_if(m->carousels.begin(), m->carousels.end(), [&](const DSMCCOCCtrl *c) { return twins(c, b); });
        if (live != m->carousels.end()) {
          dropCarousel(m, *live);
          *live = b;
        } else {
          m->carousels.push_back(b);
        }
      }
      for (DvbAitApp *b : m->backupApps) {
        auto live = std::find_if(m->apps.begin(), m->apps.end(), [&](const DvbAitApp *a) { return twins(a, b); });
        if (live != m->apps.end()) {
          dropApp(m, *live);
          *live = b;
        } else {
          m->apps.push_back(b);
        }
      }
    }
  } catch (const std::bad_alloc &) {
    DVBC_LOG("%s[DSMCCManager_restoreBackupData] realloc failed!!!\n", kTag);
    return -1;
  }
  clearBackup(m);
  m->current = nullptr;
  return 0;
}

extern "C" int DSMCCManager_updateBackupData(DSMCCManager *m) {
  if (!m) return 0;
  try {
    m->carousels.reserve(m->carousels.size() + m->backupCarousels.size());
    m->apps.reserve(m->apps.size() + m->backupApps.size());
  } catch (const std::bad_alloc &) {
    DVBC_LOG("%s[DSMCCManager_updateBackupData] realloc failed!!!\n", kTag);
    return -1;
  }
  for (DSMCCOCCtrl *b : m->backupCarousels) {
    if (std::any_of(m->carousels.begin(), m->carousels.end(), [&](const DSMCCOCCtrl *c) { return twins(c, b); }))
      dropCarousel(m, b);
    else
      m->carousels.push_back(b);
  }
  for (DvbAitApp *b : m->backupApps) {
    if (std::any_of(m->apps.begin(), m->apps.end(), [&](const DvbAitApp *a) { return twins(a, b); }))
      dropApp(m, b);
    else
      m->apps.push_back(b);
  }
  clearBackup(m);
  return 0;
}

extern "C" int RecoverBackupData(DSMCCManager *m) {
  if (!m) return 0;
  m->carousels.swap(m->backupCarousels);
  m->apps.swap(m->backupApps);
  m->current = nullptr;
  m->currentApp = nullptr;
  return 0;
}
