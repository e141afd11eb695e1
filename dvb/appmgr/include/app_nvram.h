/* The application NVRAM store: downloaded application files kept in the box's application
 * NVRAM region (porting kind 4), a flash-like area of N equal sectors of L bytes that is read
 * directly as memory, erased a sector range at a time and burned in whole sectors.
 *
 * A record is one stored file. It starts at a sector start and takes ceil((size + 32) / L)
 * sectors: a 32-byte head (type, big-endian CRC-32 of the data from 0 and size, the name's
 * length, the name NUL-terminated in 22 bytes) and the data. The store keeps a state byte per
 * sector (0 free, 1 head, 3 continuation; 0x80 marks the open record, 0x80 alone a reserved
 * sector not yet written) and an erase state (1: must be erased before it is burned).
 *
 * One process-wide store, created and destroyed by AppManagerNvram_init, used on the DVB
 * core's event-loop thread only; at most one record is open at a time. Allocation, opening
 * and walking need the store idle. A failing call returns 0, null or -1 and changes nothing,
 * except that sectors a failed burn or erase touched stay marked as needing an erase. */
#ifndef APP_NVRAM_H
#define APP_NVRAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APP_NVRAM_KIND 4
#define APP_NVRAM_HEAD_SIZE 32
#define APP_NVRAM_NAME_ROOM 22
#define APP_NVRAM_TYPE_APP 1

typedef struct AppManagerNvram {
  uint8_t *base;
  int32_t sectorCount;
  int32_t sectorLength;
  uint8_t *state;      /* sectorCount + 1 bytes */
  uint8_t *eraseState; /* sectorCount + 1 bytes */
  int32_t used;
  uint8_t *openAddress;
  int32_t openCount;
  int32_t position; /* writing: sectors written; reading: byte offset into the data */
} AppManagerNvram;

/* Mode 1 creates the store and scans the region (1, or 0 when it cannot be allocated); any
 * other mode destroys it (1). */
int AppManagerNvram_init(int mode);
AppManagerNvram *AppManagerNvram_getHandle(void);
int AppManagerNvram_getSectionLength(void);
int AppManagerNvram_getTotalSpace(void);
int AppManagerNvram_getFreeSpace(void);
/* Space for a record of size data bytes, moving records when no run of free sectors is long
 * enough: its first sector, with the reserved byte count in *reserved; null when a record is
 * open, size < 1 or there is no room. The caller opens it with AppManagerNvram_openAddress. */
uint8_t *AppManagerNvram_getNvram(int size, int *reserved);
/* Opens a run of sectors for writing (a sector start, a positive multiple of L inside the
 * region). */
uint8_t *AppManagerNvram_openAddress(uint8_t *address, int length);
/* Opens the first record of that type and name (without regard to case) for reading or
 * erasing; *crc and *length (size + 32) when given. */
uint8_t *AppManagerNvram_openFile(const char *name, int type, uint32_t *crc, int *length);
/* The next record of the type after the previous one (null: from the start), its name copied
 * into name (22 bytes or more) when given; null at the end or while a record is open. */
uint8_t *AppManagerNvram_getByAppId(uint8_t *previous, int type, char *name);
int AppManagerNvram_close(uint8_t *address);
/* The open record's size field, 0 when none is open. */
int AppManagerNvram_getSize(void);
/* Burns the next whole sectors of the open reserved record (the first holds the head): length,
 * or 0 when refused or when the porting layer failed. */
int AppManagerNvram_write(uint8_t *address, const void *data, int length);
/* Erases every sector of the open record: the erased byte count, or 0. */
int AppManagerNvram_erase(uint8_t *address);
/* Copies length bytes at offset (a multiple of L) of the open record: length, or 0. */
int AppManagerNvram_read(uint8_t *address, int offset, void *buffer, int length);
/* Sequential read of the open record's data: the bytes copied, 0 at its end. */
int AppManagerNvram_read2(uint8_t *address, void *buffer, int length);
/* Moves the read position (to the size at most): the position, or -1. */
int AppManagerNvram_seek(uint8_t *address, int position);

#ifdef __cplusplus
}
#endif

#endif
