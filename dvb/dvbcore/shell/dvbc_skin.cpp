// Skin glue and the fixed mail and mosaic entry points (see dvbc_skin.h).
#include "dvbc_skin.h"

#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "sdk_ffs.h"

namespace {

constexpr int kDvbMessage = 256;  // a DVB message, raised as a page's system event
constexpr uintptr_t kSkinDownloadFailed = 8351;
constexpr uintptr_t kSkinDownloadNotStarted = 2;

// Copies at most size - 1 characters and terminates.
void copyField(char (&field)[DVB_SKIN_TEXT_SIZE], const char *text) {
  std::strncpy(field, text, DVB_SKIN_TEXT_SIZE - 1);
  field[DVB_SKIN_TEXT_SIZE - 1] = '\0';
}

struct Field {
  int property;
  char (DvbSkinInfo::*member)[DVB_SKIN_TEXT_SIZE];
  const char *got;
  const char *missing;
  bool counts;
};

constexpr Field kFields[] = {
    {1, &DvbSkinInfo::version, "[o_skin] Get skin version: %s\n", "[o_skin] Can't get skin version.\n", true},
    {2, &DvbSkinInfo::portalURL, "[o_skin] Get skin portalURL: %s\n", "[o_skin] Can't get skin portalURL.\n", true},
    {3, &DvbSkinInfo::updateURL, "[o_skin] Get skin updateURL: %s\n", "[o_skin] Can't get skin updateURL.\n", true},
    {4, &DvbSkinInfo::currentVersion, "[o_skin] Get skin currentVersion: %s\n",
     "[o_skin] Can't get skin currentVersion.\n", false},
};

}  // namespace

extern "C" int SKIN_getInfo(DvbSkinInfo *info) {
  AppDvbSkin *skin = AppDvbSkin_getHandle();
  if (!skin) {
    DVBC_LOG("[o_skin] skin handle is NULL!\n");
    return 0;
  }
  if (!info) return 0;
  int result = 0;
  for (const Field &f : kFields) {
    const char *text = nullptr;
    AppDvbSkin_getProperty(skin, f.property, &text);
    if (text) {
      copyField(info->*f.member, text);
      if (f.counts) result = 1;
      DVBC_LOG(f.got, info->*f.member);
    } else {
      DVBC_LOG("%s", f.missing);
    }
  }
  return result;
}

extern "C" int SKIN_setInfo(const DvbSkinInfo *info) {
  AppDvbSkin *skin = AppDvbSkin_getHandle();
  if (!skin) {
    DVBC_LOG("[o_skin] skin handle is NULL!\n");
    return 0;
  }
  if (!info) return 0;
  int result = 0;
  for (const Field &f : {kFields[0], kFields[1]}) {
    const char *current = nullptr;
    AppDvbSkin_getProperty(skin, f.property, &current);
    const char *wanted = info->*f.member;
    if (!current || strcasecmp(current, wanted) != 0) {
      AppDvbSkin_setProperty(skin, f.property, wanted);
      result = 1;
    }
  }
  return result;
}

extern "C" int SKIN_download(const char *url, int flags, const char *text) {
  if (AppDvbSkin_download(url, flags, text) < 0 && !AppDvbSkin_getHandle()) {
    // Without a skin module nothing would ever answer the page: it hears what the module
    // sends for a download that did not start.
    DVBC_LOG("[o_skin] no skin module: the download of %s did not start\n", url ? url : "");
    dvbcore_broadcastMessage(kDvbMessage, kSkinDownloadFailed, kSkinDownloadNotStarted);
  }
  return 1;
}

extern "C" int SKIN_delete(void) {
  DVBC_LOG("delete skin.....\n");
  AppDvbSkin_removeBackup();
  return 1;
}

extern "C" int SKIN_backup(void) {
  DVBC_LOG("backup skin.....\n");
  return AppDvbSkin_backup();
}

extern "C" int SKIN_removeBackup(void) {
  DVBC_LOG("removeBackup skin.....\n");
  AppDvbSkin_deleteBackup();
  return 1;
}

extern "C" int SKIN_restore(void) {
  DVBC_LOG("SKIN_restore skin.....\n");
  AppDvbSkin_restore();
  return 1;
}

extern "C" int SKIN_stop(void) {
  DVBC_LOG("SKIN_stop skin.....\n");
  return 1;
}

extern "C" int SKIN_getFFSSize(int operation) {
  switch (operation) {
    case 0:
      DVBC_LOG("Tavrix.skin.FFSFreeSize\n");
      return sdk_ffs_free_space(1);
    case 1:
      return sdk_ffs_total_space(1);
    default:
      DVBC_LOG("error the op is not = %d\n", operation);
      return 0;
  }
}

extern "C" int DVBMail_getShowIcon(void) { return 0; }
extern "C" int DVBMail_setShowIcon(int) { return 0; }
extern "C" int DVBMail_getMails(uintptr_t *, int) { return 0; }
extern "C" int DVBMail_addMail(uintptr_t) { return 1; }
extern "C" int DVBMail_removeMail(uintptr_t) { return 1; }
extern "C" int DVBMail_deleteMail(uintptr_t) { return 1; }
extern "C" int DVBMail_save(void) { return 1; }
extern "C" int DVBMail_getString(uintptr_t, int, char *, int) { return 0; }
extern "C" int DVBMail_setString(uintptr_t, int, const char *) { return 0; }
extern "C" int DVBService_getMosaic(const uint16_t *, DvbMosaicRecord *, int) { return 0; }
extern "C" int DVBMosaic_getLogicCells(const DvbMosaicRecord *, DvbMosaicCell *, int) { return 0; }
extern "C" int DVBMosaic_getLinkMosaic(const DvbMosaicLink *, DvbMosaicRecord *) { return 0; }
