/* Skin glue in front of the skin module, and the mail and mosaic entry points of the DVB
 * objects, which answer fixed values (mail is not kept, no mosaic is offered). None of them
 * holds state; they run on the caller's thread. */
#ifndef DVBC_SKIN_H
#define DVBC_SKIN_H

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
uintptr_t DVBService_getMosaic(uintptr_t service);                      /* 0: no mosaic */
int DVBMosaic_getLogicCells(uintptr_t mosaic, uintptr_t *cells, int capacity); /* 0 */
uintptr_t DVBMosaic_getLinkMosaic(uintptr_t mosaic, int cell);          /* 0 */

#ifdef __cplusplus
}
#endif

#endif
