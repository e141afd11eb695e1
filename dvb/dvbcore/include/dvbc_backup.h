/* The second copy of the box's DVB data: the SI record files, the user file, the off-air channel
 * file and every user's channel and order files packed into "dvb_backupdata" with the index
 * "dvb_backindex" (32-byte little-endian entries: name[16], offset, stored length, CRC-32,
 * compressed flag u16, 0 u16), and written back from there; with the save gate of the data
 * control and the escape of broadcast texts handed to pages as markup.
 *
 * Host files keep no check value of their own, so an entry's CRC-32 is sdk_crc32_update from 0
 * over the file's bytes, computed at backup and checked at restore. A file longer than 255
 * bytes is stored as chunks (a 4-byte length and the LZO1X-1 compression of the next 1,024
 * bytes; the last chunk holds fewer than 1,024 source bytes, possibly none).
 *
 * The new pair is written under temporary names and renamed over the old pair when both are
 * complete, so a failed backup keeps the old one. A restore checks the whole backup first (known
 * file names only, every chunk within the data file and within 1,155 bytes, each file's CRC) and
 * restores nothing from a damaged one.
 *
 * Runs on the DVB shell loop (backup, restore, save) or under the caller's lock (the escape). */
#ifndef DVBC_BACKUP_H
#define DVBC_BACKUP_H

#include <stdint.h>

#include "dvb_si.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DVB_BACKUP_DATA "dvb_backupdata"
#define DVB_BACKUP_INDEX "dvb_backindex"
#define DVB_BACKUP_ENTRY_SIZE 32
#define DVB_BACKUP_PLAIN_MAX 255
#define DVB_BACKUP_CHUNK_SOURCE 1024
#define DVB_BACKUP_CHUNK_MAX 1155 /* LZO1X-1's worst case for 1,024 bytes */

/* 2 complete, 1 stopped early for lack of space for a user's channel files, 0 nothing written
 * (a missing network, delivery or service file, too little space, a file that could not be
 * written; the old backup is then kept). */
int DVBSi_backupInfo(void);
/* 1 when the backup was whole and its files were written back; 0 when there is no backup, it
 * is damaged (nothing is then changed) or a file could not be written. */
int DVBSi_restoreInfo(void);
/* 1 when the backup pair exists and passes every check of the restore, else 0. */
int DVBSi_checkBackup(void);
/* 1 when every user's channel and order files were deleted, 0 when the current user is not the
 * administrator. */
int DVBSi_deleteUserInfo(void);
/* Saves services, deliveries, all deliveries, bouquets and networks now, in that order; with
 * flag 1 the user database's save flag is set too. 0. */
int DvbSi_saveServiceInfoData(DvbSiManager *manager, int flag);
/* 1 when at least 5,001 ms have passed since it last answered 1 (the clock starts at 0). */
int dvbsi_dataSaveAllowed(void);
/* How the backup reads the free space of the base area's volume: statvfs of the area's
 * directory (or its nearest existing parent). A test may put another reader in its place to
 * give the space a backup sees; null puts statvfs back. */
struct statvfs;
typedef int (*DvbBackupStatvfsFn)(const char *path, struct statvfs *out);
void dvbsi_setBackupStatvfs(DvbBackupStatvfsFn fn);
/* Whether `name` is one of the files a backup holds. */
int dvbsi_isBackupFileName(const char *name);
/* A broadcast text made safe to hand to a page as markup: every '<', '>', '&' and '"' escaped,
 * cut so that the result has at most size - 4 characters (an escape is never cut in the middle).
 * The buffer; null when the text holds none of them (it can be used as it is), or for a null
 * text or buffer or a size below 8. */
char *dvbepg_escapeLeadingTag(char *buffer, const char *text, int size);

#ifdef __cplusplus
}
#endif

#endif
