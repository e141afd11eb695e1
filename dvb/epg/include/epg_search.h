/* The EPG program search over the store's transport streams: a search by name (the keyword in
 * the EPG language's name, as a substring or on pinyin keys) or by content type (level-1 nibble,
 * level-2 nibble or 255 for any), over a list of frequencies and the EPG date window. Matches
 * are kept as copies with their SDT services, at most 255, read through store properties 16
 * (count), 17 (event) and 18 (service). Everything runs on the SI loop under the DVB core's
 * lock; a null store means the SI manager's. */
#ifndef EPG_SEARCH_H
#define EPG_SEARCH_H

#include <stdint.h>

#include "epg_store.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts a search: params holds the keyword and a one-byte target text (name mode), or null and
 * the two content nibbles as decimal texts. The store takes the 0-terminated frequency list.
 * 1 when the previous results already answer it (nothing to run), 0 when the search must run
 * (the caller then sets the keyword or content type, the target and search action 0). */
int DvbEitData_startProgramSearch(DvbEitData *store, const char *const *params, uint32_t *frequencies, int byPf,
                                  int serviceId);
/* Frees the results (and the keyword unless keepKeyword). With restart, every record's
 * searched flag is cleared; with keepKeyword as well, the listed frequencies' records are reset
 * and the search starts over (status 6, action 0). 1. */
int DvbEitData_clearSearchHistory(DvbEitData *store, int restart, int keepKeyword);
/* 1 when the search takes present/following events, 0 schedule events. */
int DvbEitData_getSearchStyle(DvbEitData *store);
/* The step of module mode 16: the record to acquire or tune to, or null once no record is left
 * (or the search has neither keyword nor content type). Records whose data is there are
 * matched on the way. */
DvbEitTS *DvbEitData_nextProgramSearchTS(DvbEitData *store);
/* 1 when the content value's level-1 nibble is the searched one (0 without a content search). */
int DvbEitData_matchesContentLevel1(DvbEitData *store, uint16_t content);
/* Offer one event with its SDT service: 0, -1 when the result list is full. The content
 * collector tests the level-2 nibble only and keeps the names alone; the name collector drops
 * events outside the EPG window. */
int DvbEitData_collectByContent(DvbEitData *store, SDTService *service, EPGEvent *event);
int DvbEitData_collectByName(DvbEitData *store, SDTService *service, EPGEvent *event);
/* The results rebuilt from the present events of every service: 1, -1 on a full list or when
 * no search is set. */
int DvbEitData_searchPresentEvents(DvbEitData *store);
/* Every result copy and both result arrays freed (the keyword stays). */
void DvbEitData_freeSearchResults(DvbEitData *store);
/* The section cache's walk collects through the search (on) or nothing (off). */
void DvbEpg_installSearch(int on);

#ifdef __cplusplus
}
#endif

#endif
