/* Skin glue in front of the skin module, and the mail and mosaic entry points of the DVB
 * objects, which answer fixed values (mail is not kept, no mosaic is offered). None of them
 * holds state; they run on the caller's thread. */
#ifndef DVBC_SKIN_H
#define DVBC_SKIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DVB_SKIN_TEXT_SIZE 256

typedef struct DvbSkinInfo {
  char version[DVB_SKIN_TEXT_SIZE];
  char currentVersion[DVB_SKIN_TEXT_SIZE];
  char portalURL[DVB_SKIN_TEXT_SIZE];
  char updateURL[DVB_SKIN_TEXT_SIZE];
} DvbSkinInfo;

/* 1 when any of version, portal URL and update URL was read; 0 without a skin module or
 * a null record. Texts are cut to 255 characters and always terminated. */
int SKIN_getInfo(DvbSkinInfo *info);
/* Sets version and portal URL where they differ (ignoring case) from the module's; 1 when
 * one was set, 0 otherwise, without a skin module or for a null record. */
int SKIN_setInfo(const DvbSkinInfo *info);
int SKIN_download(const char *url, int flags, const char *text); /* 1 */
int SKIN_delete(void);                                           /* 1 */
int SKIN_backup(void);                                           /* the backup's size, 0 */
int SKIN_removeBackup(void);                                     /* 1 */
int SKIN_restore(void);                                          /* 1 */
int SKIN_stop(void);                                             /* 1 */
/* 0: free bytes of flash file system kind 1; 1: its total bytes; other: 0. */
int SKIN_getFFSSize(int operation);

int DVBMail_getShowIcon(void);                                          /* 0 */
int DVBMail_setShowIcon(int show);                                      /* 0 */
int DVBMail_getMails(uintptr_t *mails, int capacity);                   /* 0: no mails */
int DVBMail_addMail(uintptr_t mail);                                    /* 1 */
int DVBMail_removeMail(uintptr_t mail);                                 /* 1 */
int DVBMail_deleteMail(uintptr_t mail);                                 /* 1 */
int DVBMail_save(void);                                                 /* 1 */
int DVBMail_getString(uintptr_t mail, int property, char *buffer, int size); /* 0, nothing copied */
int DVBMail_setString(uintptr_t mail, int property, const char *text);  /* 0 */

/* A link of a mosaic to a neighbouring mosaic. */
#define DVB_MOSAIC_LINK_UP 130
#define DVB_MOSAIC_LINK_DOWN 131
typedef struct DvbMosaicLink {
  uint8_t direction; /* DVB_MOSAIC_LINK_UP or _DOWN */
  uint8_t linkageType;
  uint16_t originalNetworkId, transportStreamId, serviceId; /* the linked mosaic's service */
  uint16_t eventId;
} DvbMosaicLink;

/* A mosaic: its service, screen rectangle, links and grid. */
#define DVB_MOSAIC_LINKS 2
typedef struct DvbMosaicRecord {
  uint16_t originalNetworkId, transportStreamId, serviceId;
  int16_t x, y, width, height;
  uint8_t linkCount; /* links used; at most DVB_MOSAIC_LINKS are read */
  uint8_t reserved;
  DvbMosaicLink links[DVB_MOSAIC_LINKS];
  uint16_t horizontalCells, verticalCells;
  uint32_t flags; /* bit 0: entry point */
} DvbMosaicRecord;

/* One logic cell of a mosaic: the service or event it stands for and its elementary cells.
 * The count of elementary cells is the record's last byte. */
#define DVB_MOSAIC_ELEMENTARY_CELLS 64
typedef struct DvbMosaicCell {
  uint16_t originalNetworkId, transportStreamId, serviceId, eventId, bouquetId;
  uint8_t id, presentationInfo, linkageInfo;
  uint8_t cellIds[DVB_MOSAIC_ELEMENTARY_CELLS];
  uint8_t reserved[2];
  uint8_t cellCount;
} DvbMosaicCell;

/* A logic cell as pages get it: the owning mosaic's service, then the cell. */
typedef struct DvbLogicCellRecord {
  uint16_t mosaicOriginalNetworkId, mosaicTransportStreamId, mosaicServiceId;
  DvbMosaicCell cell;
} DvbLogicCellRecord;

/* The mosaics of the service of `triple`: their count, and up to `capacity` records copied
 * when `records` is given. No mosaic is offered: 0. */
int DVBService_getMosaic(const uint16_t *triple, DvbMosaicRecord *records, int capacity);
/* The logic cells of a mosaic, counted the same way: 0. */
int DVBMosaic_getLogicCells(const DvbMosaicRecord *mosaic, DvbMosaicCell *cells, int capacity);
/* The mosaic a link leads to into `out`: 1 when filled; 0 (none). */
int DVBMosaic_getLinkMosaic(const DvbMosaicLink *link, DvbMosaicRecord *out);

#ifdef __cplusplus
}
static_assert(sizeof(DvbMosaicCell) == offsetof(DvbMosaicCell, cellCount) + 1, "the count is the cell's last byte");
#endif

#endif
