// Puts the service operations into the DVB core's seams and the user database's time-shift
// store, copying the tables installed before so that their other entries stand.
#include "channel_by_type.h"
#include "dvb_pat.h"
#include "dvb_siservice.h"
#include "dvb_table_links.h"
#include "dvbc_guards.h"
#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"
#include "dvbsi_parts.h"

namespace {

DvbcSiNeighbour g_si{};
DvbSiPartsNeighbour g_parts{};
const DvbSiPartsNeighbour *g_previousParts = nullptr;
DvbTableLinks g_links{};
const DvbTableLinks *g_previousLinks = nullptr;

int openService(DvbSiManager *si, uint32_t frequency, uint32_t symbolRate, uint8_t modulation, uint16_t serviceId,
                uint16_t pmtPid) {
  return DvbSiManager_openServiceOn(si, frequency, symbolRate, modulation, serviceId, pmtPid);
}

void *readCategories(DvbSiManager *si) {
  si->categories = dvbsi_categoriesNew();
  DvbSiManager_readCategoryInfo(si);
  return si->categories;
}

int obtainCategory(DvbSiManager *si, uint16_t id, const char *language, const char *text) {
  if (!language || !text) return -1;
  return DvbSiManager_obtainCateorML(si, id, language, 3, text, 1024);
}

// The page objects close from their own threads: under the dvbcore lock.
uintptr_t closeServiceSlot(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  dvbcore::CoreGuard guard;
  DvbSiManager_closeServiceOn(DvbSiManager_getHandle());
  return 0;
}

int setTstv(DvbSiManager *si, const TstvListEntry *entries, int count) {
  return DvbSiManager_setTstvlist(si, entries, count);
}
const DvbUserSiNeighbour kUserSi = {setTstv};

}  // namespace

extern "C" void siservice_install(void) {
  g_si = *DvbSiEngine_table();
  g_si.openService = openService;
  g_si.getETVApplication = DvbSiManager_getETVApplication;
  dvbcore_setSiNeighbour(&g_si);
  const DvbSiPartsNeighbour *parts = dvbsi_parts();
  if (parts != &g_parts) {
    g_previousParts = parts;
    g_parts = *parts;
    g_parts.categoryRead = readCategories;
    g_parts.categoryFree = dvbsi_categoriesFree;
    g_parts.tstvListFree = DvbSiManager_freeTstvTexts;
    dvbsi_setPartsNeighbour(&g_parts);
  }
  const DvbTableLinks *links = dvb_tableLinks();
  if (links != &g_links) {
    g_previousLinks = links;
    // The SI manager puts the PAT's links in at its creation unless a table with them is
    // installed: the category names start from those so that they stand.
    g_links = links->patCreate ? *links : *dvbpat_tableLinks();
    g_links.obtainCategory = obtainCategory;
    dvb_setTableLinks(&g_links);
  }
  dvbcore_setLateSlot(29, closeServiceSlot);
  DvbUser_setSiNeighbour(&kUserSi);
}

extern "C" void siservice_uninstall(void) {
  DvbUser_setSiNeighbour(nullptr);
  dvbcore_setLateSlot(29, nullptr);
  if (dvb_tableLinks() == &g_links) dvb_setTableLinks(g_previousLinks);
  if (dvbsi_parts() == &g_parts) dvbsi_setPartsNeighbour(g_previousParts);
  dvbcore_setSiNeighbour(nullptr);
}
