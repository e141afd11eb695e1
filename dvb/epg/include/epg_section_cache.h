/* The EIT section cache: raw EIT schedule sections of several transport streams kept within a
 * fixed budget of 2 MiB in 4096-byte blocks, so that a service's events can be parsed again
 * without waiting for the broadcast cycle. Per transport stream an entry holds the blocks
 * (sections copied whole, one after another, never across two blocks) and per service and
 * table_id a bitmap of the section numbers held with their version.
 *
 * Before a delivery is filed, cleaning frees whole transport streams, least recently used
 * first, until at least 8193 bytes of the budget are free; the stream being filed is never
 * cleaned. Each section of a delivery is filed under its own ids and version; a section of a
 * new version replaces the sections of the old one. The EPG store creates the cache (its local
 * property 1). Everything runs on the SI loop; nothing here locks. */
#ifndef EPG_SECTION_CACHE_H
#define EPG_SECTION_CACHE_H

#include <stdint.h>

#include "epg_eit.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EitSectionManager EitSectionManager;

#define EIT_SECTION_CACHE_BUDGET 0x200000
#define EIT_SECTION_BLOCK_SIZE 4096
#define EIT_SECTION_CLEAN_FREE 8193
#define EIT_SECTION_CACHE_ALL_DAYS 15

/* A cache whose day window is configuration item 92 when it lies in 1-14, else 15 (all). */
EitSectionManager *EitSectionManager_new(void);
/* The same with the day window given (tests, tools). */
EitSectionManager *EitSectionManager_newWithDays(int days);
/* With ids (network, stream) that entry is emptied and loses its services; without, every
 * entry and the cache are freed. */
void EitSectionManager_free(EitSectionManager *cache, const uint16_t *ids);

/* Files the sections of one filter delivery: 0, -1 when the budget or memory ran out (the
 * sections filed before stay). *duplicate := 1 when a section was already held. */
int EitSectionManager_addSections(EitSectionManager *cache, const uint8_t *buffer, int length, int *duplicate);
/* Frees least recently used transport streams other than this one until 8193 bytes are
 * free: 0, -1 when only this stream holds blocks. */
int DvbEitManager_cleanMemory(EitSectionManager *cache, uint16_t originalNetworkId, uint16_t transportStreamId);
/* Every entry emptied (entries and their services stay). 0. */
int DvbEitManager_resetSections(EitSectionManager *cache);
/* For table 0x50 the entry of those ids (network, stream), else every entry, counts as parsed. */
void EitSectionManager_markParsed(EitSectionManager *cache, int tableId, const uint16_t *ids);
void EitSectionManager_printfMemoryInfo(EitSectionManager *cache);

/* The held sections of one service (ids: network, stream, service) parsed into `service`
 * (or the service of those ids on `ts`): 1 when sections were parsed, 0 when none are held or
 * the entry was parsed and the service already has its schedule. The store's cache and
 * operator; the EIT services' parse of cached sections (DvbEpg_setParseService). */
int EitSectionManager_parseService(DvbEitTS *ts, DvbEitService *service, const uint16_t ids[3]);
/* The same with the cache and operator given. */
int EitSectionManager_parseServiceFrom(EitSectionManager *cache, int op, DvbEitTS *ts, DvbEitService *service,
                                       const uint16_t ids[3]);

/* What the program search offers the cache's walk, set by the program search. Absent, no
 * service's own events are visited and nothing is collected. */
typedef struct DvbEpgSearchEntries {
  /* Offers an event whose content matched: -1 when the result list is full. */
  int (*collectByContent)(DvbEitData *store, EPGEvent *event, DvbEitService *service);
  /* Matches a service's own schedule events: -1 ends the walk. */
  int (*visitScheduleEvents)(DvbEitService *service, DvbSiManager *siManager, int mode);
} DvbEpgSearchEntries;
void DvbEpg_setSearchEntries(const DvbEpgSearchEntries *entries);

/* The program search's parse of one held section: each event (names, time shift, first
 * content) whose content level-1 nibble is the store's searched one is offered to the search's
 * collection until it is full. *service remembers the section's EIT service between calls.
 * `length`, 0 when the section's service is not found. */
int EitSectionManager_parseSearchSection(DvbSiManager *siManager, DvbEitService **service, EPGEvent *scratch,
                                         const uint8_t *section, int length, int mode);
/* The program search over the held sections: the store's services with schedule events match
 * their own events, every other held section of 19 bytes or more is parsed for the search.
 * 0, -1 when a service's own match answered -1. */
int EitSectionManager_parseForSearch(EitSectionManager *cache, int mode);

/* The smallest non-zero last-used time of the entries (all ones when none), and every
 * non-zero one moved back by delta. */
uint64_t EitSectionManager_minLastUsed(const EitSectionManager *cache);
void EitSectionManager_shiftLastUsed(EitSectionManager *cache, uint64_t delta);
/* 0: the cache keeps nothing of today apart. */
int EitSectionManager_queryToday(EitSectionManager *cache, uint16_t originalNetworkId, uint16_t transportStreamId);
void EitSectionManager_noteTS(EitSectionManager *cache, DvbEitTS *ts);

/* What the cache holds: sections in all, free budget, days, and for one entry its blocks'
 * bytes (-1 without that entry), whether a section number is held and its version (-1 when
 * the table is unknown). */
int EitSectionManager_sectionCount(const EitSectionManager *cache);
int EitSectionManager_freeBytes(const EitSectionManager *cache);
int EitSectionManager_days(const EitSectionManager *cache);
int EitSectionManager_entryBytes(const EitSectionManager *cache, uint16_t originalNetworkId,
                                 uint16_t transportStreamId);
int EitSectionManager_isHeld(const EitSectionManager *cache, const uint16_t ids[3], int tableId, int sectionNumber);
int EitSectionManager_version(const EitSectionManager *cache, const uint16_t ids[3], int tableId);

#ifdef __cplusplus
}
#endif

#endif
