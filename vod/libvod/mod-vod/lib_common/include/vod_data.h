/* The persistent VOD record: the VOD server settings that reach the box from the broadcast's
 * VOD descriptor and from the pages, kept across restarts in "vod_data1.dat" of the base area.
 *
 * The file holds 32-bit little-endian integers, written field by field:
 *   0 magic 0x01328E28, 4 total length L = 108 + P + V (the file's size), 8 project name
 *   (32 bytes, terminated), 40 SRM address, 44 SRM port, 48 value 3, 52 cache server address,
 *   56 cache server port, 60 VOD server type, 64 node group, 68 service group, 72 reserved (8),
 *   80 text item (16 bytes, terminated), 96 frequency, 100 P, 104 the portal text (P bytes),
 *   104 + P V, 108 + P the VOD server text (V bytes).
 * Its check value lives in "vod_data1.dat.crc". A save never touches the file in place: the
 * new check value goes to "vod_data1.dat.crc.new", the new file replaces the old one in one
 * step and the check value is renamed into place, so an interrupted save leaves the old record
 * or the new one and the next load accepts whichever is there.
 *
 * Threads: a record is used by one thread at a time (the VOD module serialises its callers). */
#ifndef VOD_DATA_H
#define VOD_DATA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VOD_DATA_FILE "vod_data1.dat"

enum {
  VOD_DATA_MAGIC = 0x01328E28,
  VOD_DATA_FIXED_LENGTH = 108,
  VOD_DATA_NAME_SIZE = 32,
  VOD_DATA_TEXT_ITEM_SIZE = 16,
  VOD_DATA_FLAG_CHANGE_PENDING = 0x2,
  VOD_DATA_DESCRIPTOR_TAG = 0x0F,
  VOD_DATA_NOTICE_KIND_DESCRIPTOR = 2,
  VOD_DATA_MAX_ENTRIES = 127,
  /* Page events. */
  VOD_DATA_EVENT_ACCEPTED = 5226,
  VOD_DATA_EVENT_REJECTED = 5227,
  /* What the record hands on to the open project through the VOD object. */
  VOD_DATA_PROP_DESCRIPTOR_VALUES = 1518,
  VOD_DATA_PROP_SERVICE_GROUP = 1535,
};

/* Switches the server project by name (the VOD module's by-name change). */
typedef int (*VodDataChangeServer)(const char *name, const char *mode);

/* Page events and the hand-on to the project that a set produced, kept back while the record's
 * owner holds its lock. */
typedef struct VodDataNotices {
  int count;
  int code[4];
  int p2[4];
  int handOn;
} VodDataNotices;

typedef struct VodSavedData {
  /* Saved. */
  uint32_t magic;
  uint32_t totalLength;
  char projectName[VOD_DATA_NAME_SIZE];
  uint32_t srmAddress;         /* descriptor value 1, IPv4 as a number */
  uint32_t srmPort;            /* 2 */
  uint32_t value3;             /* 3, kept and not interpreted */
  uint32_t cacheServerAddress; /* 4 */
  uint32_t cacheServerPort;    /* 5 */
  uint32_t vodServerType;      /* 6: 1 "dmx", 2 "seachange_v2", 0 none */
  uint32_t nodeGroup;          /* 7 */
  int32_t serviceGroup;        /* also set by descriptor value 7 and properties 1509 and 1531 */
  char *portalAddress;         /* owned, or null */
  char *vodServerAddress;      /* owned, or null */
  char textItem[VOD_DATA_TEXT_ITEM_SIZE];
  uint32_t frequency;
  /* Not saved. */
  void *module;
  uint32_t flags;
  char pendingName[VOD_DATA_NAME_SIZE];
  VodDataChangeServer changeServer; /* the pending change goes here on the tick; null: none */
  int deferNotices;                 /* 1: sets keep their notices in `notices` */
  VodDataNotices notices;
} VodSavedData;

/* The notice of property 1513, as the DVB side's VOD data manager hands it: nine words, 32 bits
 * each but the descriptor's address, which is pointer-sized. The kind (2: a descriptor), the
 * descriptor's length in bytes and address, and the status (1, 2 or 3) that says what a
 * rejected descriptor does: 1 and 3 reload the saved values, 2 clears them; 3 also cancels a
 * pending server change when the descriptor is accepted. */
typedef struct VodDescriptorNotice {
  int32_t kind;
  int32_t word1;
  int32_t word2; /* 2 from the DVB side */
  int32_t word3;
  int32_t length;
  const void *data;
  int32_t word6;
  int32_t word7;
  int32_t status;
} VodDescriptorNotice;

/* A zeroed record for the module, loaded from the file; null when memory runs out. */
VodSavedData *vod_data_new(void *module);
void vod_data_delete(VodSavedData *data);
/* Reads the file. A missing file changes nothing; a file that is short, fails its check value,
 * has a wrong magic, a total length other than its size, or texts that do not fit it, is
 * deleted and the saved fields zeroed. */
void vod_data_load(VodSavedData *data);
/* Writes the saved fields (see above). 0, or -1 with the old file left in place. */
int vod_data_save(VodSavedData *data);
/* Frees the two texts and zeroes the saved fields (the file stays). */
void vod_data_clear(VodSavedData *data);
/* Properties 1509, 1513, 1530, 1531, 1532, 1533 and 1612; afterwards the descriptor values
 * (1518) and the service group (1535) go to the VOD object. The parse result for 1513, else -1. */
int vod_data_set(VodSavedData *data, int property, uintptr_t value);
/* 33, 34, 41 the service group; 35 the portal text; 54 and 55 the cache server's address and
 * port; 58 and 59 the SRM's; 1519 the server type; 1520 the node group; 1530 the text item;
 * 1532 the VOD server text; 1612 the frequency. Texts are pointers written to *out. 0, or -1
 * for a null record or place; other numbers write nothing. */
int vod_data_get(VodSavedData *data, int property, void *out);
/* Moves the kept notices out (the record's are cleared), and sends them. */
void vod_data_take_notices(VodSavedData *data, VodDataNotices *out);
void vod_data_send_notices(VodSavedData *data, const VodDataNotices *notices);
/* Event 0: a pending server change goes to the record's changeServer. */
void vod_data_tick(VodSavedData *data, int event);

#ifdef __cplusplus
}
#endif

#endif
