/* The SI manager's service operations over the SI engine: opening and closing a service by
 * frequency and service id or PMT PID (VOD and live TV), the interactive application of a
 * service, the loader upgrade hand-over, the time-shift list and the service categories with
 * their names, kept across restarts in the record file "category_info".
 *
 * Everything runs on the "dvb-si" loop or under the dvbcore lock; nothing here locks.
 * siservice_install() puts the operations into the DVB core's seams (the SI table's
 * openService, the category reader and the SDT's category names, the late slot 29) and into
 * the user database's time-shift store; siservice_uninstall() takes them out again. */
#ifndef DVB_SISERVICE_H
#define DVB_SISERVICE_H

#include <stdint.h>

#include "dvb_si.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { DVBSI_MAX_TSTV = 32, DVBSI_MAX_CATEGORY_LANGUAGES = 6, DVBSI_CATEGORY_NAME_MAX = 31 };

/* 0, or -1 for frequency 0. A known, described service is handed to the DVB module at once
 * (message 1077 with {frequency, service id, PCR PID}); else a live-TV (known TS) or VOD
 * search for it starts. */
int DvbSiManager_openServiceOn(DvbSiManager *si, uint32_t frequency, uint32_t symbolRate, uint8_t modulation,
                               uint16_t serviceId, uint16_t pmtPid);
/* Stops a running VOD or live-TV search, the play, and forgets the audio-stream table. */
void DvbSiManager_closeServiceOn(DvbSiManager *si);
/* Marks the loader upgrade found and hands (data, length) to the platform loader: its answer. */
int DvbSiManager_startLoaderUpgrade(const void *data, int length);

struct TstvListEntry;
/* The time-shift list (the user database's entries) into the manager's `tstvList`: 0; a
 * count above 32 is refused and the old list kept. The URL texts are copied. */
int DvbSiManager_setTstvlist(DvbSiManager *si, const struct TstvListEntry *entries, int count);
/* Frees the list and its texts; the texts alone (the SI manager frees the list at its end). */
void DvbSiManager_freeTstvlist(DvbSiManager *si);
void DvbSiManager_freeTstvTexts(void *list);

/* 1 a language added, 0 the category already has that language (case ignored), -1 six
 * languages used or no memory. Names are cut to 31 characters. */
int DvbSiManager_obtainCateorML(DvbSiManager *si, uint16_t category, const char *language, int languageLength,
                                const char *name, int nameLength);
/* The category numbers into `numbers` (at most `capacity`); 0 for null. */
int DvbSiManager_getCateorInfo(DvbSiManager *si, uint16_t *numbers, int capacity);
/* 0 with the name in *out, -1 for an unknown category or language. */
int DvbSiManager_getCategoryName(DvbSiManager *si, uint16_t category, const char *language, const char **out);
/* 0, or -1 when "category_info" cannot be opened. Reading replaces the list. */
int DvbSiManager_readCategoryInfo(DvbSiManager *si);
/* 0 (nothing written without a category; at most 255 stored), or -1 when it cannot be opened. */
int DvbSiManager_saveCategoryInfo(DvbSiManager *si);

/* The category store the SI manager keeps in its `categories`: made empty, read from the
 * record bytes given (as far as they are sound), freed. */
void *dvbsi_categoriesNew(void);
void dvbsi_categoriesRead(void *categories, const uint8_t *bytes, int length);
void dvbsi_categoriesFree(void *categories);

/* The interactive application of a service: the service record of the chosen application and
 * the application (a DvbAitApp the DSM-CC manager keeps) in *application when that is not
 * null; null when there is none or it fails the version, addressing or control-code check. */
SDTService *DvbSiManager_getETVApplication(DvbSiManager *si, uint16_t originalNetworkId, uint16_t transportStreamId,
                                           uint16_t serviceId, void **application);

void siservice_install(void);
void siservice_uninstall(void);

#ifdef __cplusplus
}
#endif

#endif
