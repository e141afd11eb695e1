/* The BAT manager: the Bouquet Association Table (PID 0x11, table_id 0x4A) of the network as
 * a list of bouquets, each with the transport streams it names, the services listed there and
 * the per-service channel data of the networks' private descriptors (channel numbers and
 * order, audio mode and level, volume compensation, service-order values). One manager per SI
 * manager (SI property 508); its filter runs only during a channel search, and outside one the
 * table monitors reuse the parse functions on sections of their own.
 *
 * Parsing reads nothing past min(3 + section_length, bytes given); a loop or descriptor that
 * claims more than its container holds ends that loop. Everything runs on the "dvb-si" loop
 * under the DVB core lock; no lock of its own. */
#ifndef DVB_BAT_H
#define DVB_BAT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbSiManager DvbSiManager;

enum {
  DVB_BAT_PID = 0x11,
  DVB_BAT_TABLE_ID = 0x4A,
  DVB_BAT_TRACKERS = 256,
  DVB_BAT_UNSET = 0xFFFF /* channel number and volume compensation not set */
};

/* Manager flags. */
enum {
  DVB_BAT_READY = 1u << 0,        /* the BAT of the current search is complete */
  DVB_BAT_VALID = 1u << 1,        /* the bouquet list holds a complete BAT */
  DVB_BAT_PARSING = 1u << 2,      /* set while the section callback parses */
  DVB_BAT_CHANNEL_DATA = 1u << 3, /* channel data stored that numbering has not applied yet */
  DVB_BAT_CHECK = 1u << 4,        /* property 1: the search asks for the BAT here */
  DVB_BAT_ASKED = 1u << 5         /* property 1 was set on since the last reset: the search
                                     asked for the BAT on one of its TS at least */
};

/* Tracker flags: a used flag beside the complete mark, so bouquet 0 is tracked like any other. */
enum { DVB_BAT_TRACKER_COMPLETE = 1u << 0, DVB_BAT_TRACKER_USED = 1u << 1 };

/* Backup codes of DvbBatManager_controlBackup. */
typedef enum DvbBatBackupCode {
  DVB_BAT_BACKUP_TAKE = 0,
  DVB_BAT_BACKUP_DISCARD = 1,
  DVB_BAT_BACKUP_RESTORE = 2,
  DVB_BAT_BACKUP_MERGE = 3,
  DVB_BAT_BACKUP_SWAP = 4,
  DVB_BAT_BACKUP_NONE = 5,
  DVB_BAT_BACKUP_MARK_READY = 6
} DvbBatBackupCode;

typedef struct DvbBouquetServiceRef {
  uint16_t service_id;
  uint8_t service_type;
} DvbBouquetServiceRef;

/* 28 bytes, the layout of a channel record in "dvb_bouquet". */
typedef struct DvbBouquetChannel {
  uint16_t original_network_id;
  uint16_t transport_stream_id;
  uint16_t service_id;
  uint16_t channel_number;      /* 0xFFFF: not set */
  uint16_t order;
  uint16_t section_number;
  uint16_t volume_compensation; /* 0xFFFF: not set */
  uint16_t audio_mode;          /* 0: not set */
  int32_t audio_level;          /* 0: not set */
  uint16_t reserved1;
  uint16_t reserved2;
  uint16_t service_order1; /* 12 significant bits each */
  uint16_t service_order2;
} DvbBouquetChannel;

typedef struct DvbBouquetTS {
  uint16_t original_network_id;
  uint16_t transport_stream_id;
  uint16_t content_type;
  uint16_t bouquet_id;
  int32_t numServices;
  DvbBouquetServiceRef **services;
  DvbBouquetChannel *channels;
  int32_t numChannels;
  uint8_t section_number; /* of the BAT section whose TS loop last carried descriptors here */
} DvbBouquetTS;

/* Bouquet flags: bit 0, channel data not yet applied by the numbering. */
enum { DVB_BOUQUET_CHANNEL_DATA = 1u << 0 };

typedef struct DvbBouquet {
  char *name; /* null until a name descriptor arrives */
  int32_t numTS;
  DvbBouquetTS **ts;
  int32_t orderCounter;
  uint16_t bouquet_id;
  uint32_t flags;
} DvbBouquet;

typedef struct DvbBatSectionTracker {
  uint16_t bouquet_id;
  uint8_t total;    /* last_section_number + 1 of the first section seen */
  uint8_t received; /* distinct sections seen */
  uint8_t map[32];  /* section n: bit 0x80 >> (n % 8) of byte n / 8 */
  uint32_t flags;
} DvbBatSectionTracker;

typedef struct DvbBouquetList {
  int32_t count;
  int32_t capacity;
  DvbBouquet **items;
} DvbBouquetList;

typedef struct DvbBatManager {
  DvbSiManager *si;
  int32_t filter_index; /* 1-based slot in the SI manager's filter table; 0: none */
  int64_t timeout;      /* configuration item 71 */
  int64_t next_time;    /* waiting: earliest start; filtering: when the filter was added; 0 unset */
  uint8_t status;       /* 0 before the first start, 1 idle, 4 waiting, 6 filtering, 7 complete */
  uint8_t version;
  DvbBouquetList bouquets;
  DvbBouquetList backup;
  uint32_t flags;
  DvbBatSectionTracker trackers[DVB_BAT_TRACKERS];
  int32_t repeatCount;
  int64_t receiveStart;
} DvbBatManager;

/* ---- Manager ---- */
DvbBatManager *DvbBatManager_new(DvbSiManager *si);
/* Removes the filter, frees the bouquet list and the manager (the backup list too, so nothing
 * is left behind when the SI manager goes). */
void DvbBatManager_delete(DvbBatManager *me);
/* Without a filter: status 4, next time now; frees every bouquet, clears ready and valid. */
int DvbBatManager_reset(DvbBatManager *me);
/* Messages 0 (tick), 1 (time change: sub-code 2 lowers *(int64_t *)p2, 3 shifts back by p2
 * ms), 1009 (TS switched), 1011 (TS changing). 0. */
int DvbBatManager_proc(DvbBatManager *me, int message, uintptr_t p1, uintptr_t p2);
/* The filter's callback: a delivery of one or more whole sections; a null buffer or a length
 * of 0 ends the cycle and makes the BAT ready. The summed length of the sections parsed, or 1
 * for a section seen before. */
int DvbBatManager_sectionCallback(void *owner, const uint8_t *buffer, int length);
/* Readiness of the current filter, counting this section: 1 ready, else 0; *seen = 1 when the
 * section belongs to a bouquet already complete. */
int DvbBatManager_checkSectionReady(DvbBatManager *me, uint16_t bouquetId, uint8_t sectionNumber,
                                    uint8_t lastSectionNumber, int *seen);
/* One BAT section: 0, or -1 for a missing argument, a short section or a CRC_32 field of 0. */
int DvbBatManager_parse(DvbBatManager *me, const uint8_t *section, int length);
/* The transport_descriptors of one TS loop entry (the private layouts chosen by the operator
 * code at each descriptor); channel numbers take the entry's section_number. */
void DvbBatManager_parseDescriptors(DvbBouquetTS *entry, const uint8_t *data, int length, DvbBatManager *me);
void DvbBatManager_parseBouquetDescriptors(DvbBouquet *bouquet, const uint8_t *data, int length);

/* ---- Bouquets ---- */
DvbBouquet *DvbBatManager_obtainBouquet(DvbBatManager *me, uint16_t bouquetId);
DvbBouquet *DvbBatManager_findBouquet(DvbBatManager *me, uint16_t bouquetId);
int DvbBatManager_getBouquetCount(DvbBatManager *me);
DvbBouquet *DvbBatManager_getBouquetByIndex(DvbBatManager *me, int index);
DvbBouquetTS *DvbBouquet_obtainTS(DvbBouquet *bouquet, uint16_t onid, uint16_t tsid);
DvbBouquetTS *DvbBouquet_findTS(DvbBouquet *bouquet, uint16_t onid, uint16_t tsid);
DvbBouquetServiceRef *DvbBouquetTS_addService(DvbBouquetTS *entry, uint16_t serviceId);
DvbBouquetChannel *DvbBouquetTS_obtainChannel(DvbBouquetTS *entry, uint16_t serviceId);
/* 1 when the reference exists afterwards, else 0. */
int DvbBatManager_addService(DvbBatManager *me, uint16_t bouquetId, uint16_t onid, uint16_t tsid, uint16_t serviceId);

/* ---- Properties ---- */
/* id 1 -> int32_t check flag; id 5 -> uint8_t version (255 while the list is not valid). */
int DvbBatManager_getProperty(DvbBatManager *me, int id, void *out);
/* id 1: the check flag (value != 0); id 5: the version byte. */
int DvbBatManager_setProperty(DvbBatManager *me, int id, uintptr_t value);
/* The ready bit during a search, else the valid bit. */
int DvbBatManager_isReady(DvbBatManager *me);
int DvbBatManager_controlBackup(DvbBatManager *me, int code);

/* Kinds of DvbBouquet_getProperty. Kinds 5 and 9 write into a caller's buffer: the caller
 * gives its capacity in entries (triples for 5, 28-byte records for 9) and at most that many
 * are written; the full count is returned either way. Kind 5 ends with a zero triple when it
 * fits. Every other kind returns 0. */
enum {
  DVB_BOUQUET_NAME = 1,        /* const char * */
  DVB_BOUQUET_ID = 2,          /* int32_t */
  DVB_BOUQUET_REF_COUNT = 3,   /* int32_t */
  DVB_BOUQUET_REF_AT = 4,      /* in: uint16_t index; out: onid, tsid, sid (out[0] 0xFFFF: none) */
  DVB_BOUQUET_REFS = 5,        /* uint16_t triples */
  DVB_BOUQUET_TS_COUNT = 6,    /* int32_t */
  DVB_BOUQUET_TS_AT = 7,       /* in: int32_t index; out: DvbBouquetTS * (null out of range) */
  DVB_BOUQUET_CHANNEL_COUNT = 8, /* int32_t */
  DVB_BOUQUET_CHANNELS = 9     /* DvbBouquetChannel records */
};
int DvbBouquet_getProperty(DvbBouquet *bouquet, int kind, void *out, int capacity);
/* 1 -> {onid, tsid}; 2 -> uint16_t reference count; 3 -> the service ids in order. A null
 * entry writes 0. 0. */
int DvbBouquetTS_getProperty(DvbBouquetTS *entry, int kind, void *out);
int DvbBatManager_getBouquetIdsOfTS(DvbBatManager *me, uint16_t onid, uint16_t tsid, uint16_t *ids, int max);
int DvbBatManager_getBouquetIdsOfService(DvbBatManager *me, uint16_t onid, uint16_t tsid, uint16_t serviceId,
                                         uint16_t *ids, int max);

/* ---- Channel record setters: 1, or 0 for a null record ---- */
int DvbBouquetChannel_setNumber(DvbBouquetChannel *record, uint8_t section, uint16_t number, uint16_t order);
int DvbBouquetChannel_setAudioMode(DvbBouquetChannel *record, uint16_t mode);
int DvbBouquetChannel_setAudioLevel(DvbBouquetChannel *record, int32_t level);
int DvbBouquetChannel_setVolumeCompensation(DvbBouquetChannel *record, uint16_t value);
int DvbBouquetChannel_setServiceOrder(DvbBouquetChannel *record, uint16_t value1, uint16_t value2);

/* ---- Channel numbering from bouquets ---- */
int DvbBatManager_setChannelNum(DvbBatManager *me);
int DvbBatManager_applyBouquetIds(DvbBatManager *me);
/* The service's channel number (65535: unset in the record), or -1 when not found. */
int DvbBatManager_getChannelNumber(DvbBatManager *me, uint16_t bouquetId, uint16_t onid, uint16_t tsid,
                                   uint16_t serviceId);
/* The order word (order low 16 bits, section number high 16 bits), or 0. */
uint32_t DvbBatManager_getChannelOrder(DvbBatManager *me, uint16_t bouquetId, uint16_t onid, uint16_t tsid,
                                       uint16_t serviceId);

/* ---- The bouquet record file "dvb_bouquet" ----
 * Little-endian: a 16-bit bouquet count, then per bouquet its id, name length and name bytes,
 * reference count and {onid, tsid, service_id} triples, channel record count and 28-byte
 * records. */
typedef struct DvbBouquetSaved {
  uint16_t bouquet_id;
  char name[34];                 /* a longer stored name is cut to 33 bytes */
  int32_t numReferences;
  uint16_t (*references)[3];     /* numReferences + 1 triples, the last zero */
  uint16_t numChannels;
  DvbBouquetChannel *channels;
} DvbBouquetSaved;

/* Writes the bouquet list of the SI manager's BAT manager (property 508) into "dvb_bouquet":
 * 1 when written, 0 for a null manager or a record that cannot be written. */
int DvbBatManager_saveBouquets(DvbSiManager *si);
/* The saved bouquets of "dvb_bouquet" (DvbBatManager_freeSaved): their number, 0 when the
 * record cannot be opened or holds none. */
int DvbBatManager_readBouquetFile(DvbBouquetSaved **saved);
/* The list's bytes in a block of the DVB core heap for the caller (DVBC_FREE): 1, or 0. */
int DvbBatManager_encodeBouquets(DvbBatManager *me, uint8_t **out, int *length);
/* The saved bouquets of a record's bytes (an array for the caller, DvbBatManager_freeSaved):
 * their number. A record that ends early keeps the whole bouquets before the end. */
int DvbBatManager_decodeBouquets(const uint8_t *bytes, int length, DvbBouquetSaved **saved);
void DvbBatManager_freeSaved(DvbBouquetSaved *saved, int count);
/* One saved bouquet into the list (its channel array freed): 0, or -1 for a null argument. */
int DvbBatManager_restoreBouquet(DvbBatManager *me, DvbBouquetSaved *saved);
/* Decodes, restores every bouquet and gives the services their bouquet ids: the count. */
int DvbBatManager_restoreBouquets(DvbBatManager *me, const uint8_t *bytes, int length);
/* The start-up read of "dvb_bouquet": every saved bouquet restored, the services given their
 * bouquet ids. 0. */
int uvo_read_bouquets(DvbBatManager *me);

/* The manager behind a handle of the SI manager's BAT entry (null for another part's handle). */
DvbBatManager *dvbbat_manager(void *handle);
/* Fills the BAT entries of the SI parts seam, the table links and the PAT's neighbours that
 * carry none (tests keep their doubles). */
void dvbbat_installEntries(void);

#ifdef __cplusplus
}
#endif

#endif
