/* Upgrade flash access over the porting layer's NVRAM calls, and the loader information
 * record (IpLoaderInfo) of NVRAM region 12, which the boot loader, the IP upgrade check and
 * the application upgrade manager share.
 *
 * The record is 2,916 bytes, numbers little-endian, read and written field by field through
 * one table of (offset, size, name). Region 12 keeps it twice when it can (two sectors of at
 * least 2,924 bytes): each copy is the record followed by a check word ("LIR1" and the CRC-32
 * of the record, little-endian) at bytes 2,916 to 2,923 of its sector. A read takes sector 0
 * when its check word holds, else sector 1 when its check word holds, else sector 0 as it is (a
 * record written by the boot loader, which has no check word). A write rewrites first the copy
 * a read would not take (sector 1, or sector 0 when only sector 1 holds), then the other, each
 * erased and burnt: a cut at any moment of a write leaves the old or the new record. Any
 * thread; the porting layer keeps each call whole. */
#ifndef UPG_FLASH_H
#define UPG_FLASH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IPLOADER_INFO_SIZE 2916
#define IPLOADER_CHECK_SIZE 8
#define IPLOADER_COPY_SIZE (IPLOADER_INFO_SIZE + IPLOADER_CHECK_SIZE)
#define NVRAM_KIND_UPGRADE 12
#define NVRAM_KIND_UNKNOWN 101

/* The record's bytes as stored. */
typedef struct IpLoaderInfo {
  uint8_t bytes[IPLOADER_INFO_SIZE];
} IpLoaderInfo;

/* The record's fields, in the order of the table. */
typedef enum IpLoaderField {
  IPL_VERSION,
  IPL_LENGTH,
  IPL_ACS_SERVER_IP,
  IPL_ACS_SERVER_PORT,
  IPL_PPPOE_PWD,
  IPL_PPPOE_USERNAME,
  IPL_NETTYPE,
  IPL_LANMODE, /* 1 the LAN takes its address by DHCP, 2 a fixed address */
  IPL_IPADDR,
  IPL_NETMASK,
  IPL_GATEWAY,
  IPL_DOWNLOAD_FLAG,
  IPL_DOWNLOAD_EXPT,
  IPL_UPDATE_FILETYPE,
  IPL_TASK_TYPE,
  IPL_UPDATE_RESULT,
  IPL_RESERVED,
  IPL_MSG_INDEX,
  IPL_VERSION_SLOT0, /* slots 0 to 5 follow in order */
  IPL_VERSION_SLOT1,
  IPL_VERSION_SLOT2,
  IPL_VERSION_SLOT3,
  IPL_VERSION_SLOT4,
  IPL_VERSION_SLOT5,
  IPL_DOWNLOAD_URL,
  IPL_BACKUP_DOWNLOAD_URL,
  IPL_START_FLAG,
  IPL_APP_TMP_PATH,
  IPL_APP_ABS_PATH,
  IPL_FIELD_COUNT
} IpLoaderField;

typedef struct IpLoaderFieldRow {
  int offset;
  int size; /* 1 or 4 for numbers; texts are zero-terminated in their size */
  int text; /* 1 for a text field */
  const char *name;
} IpLoaderFieldRow;

const IpLoaderFieldRow *IpLoaderInfo_field(IpLoaderField field);
uint32_t IpLoaderInfo_getNumber(const IpLoaderInfo *info, IpLoaderField field);
void IpLoaderInfo_setNumber(IpLoaderInfo *info, IpLoaderField field, uint32_t value);
/* The text of a text field, cut at its size (always terminated). */
void IpLoaderInfo_getText(const IpLoaderInfo *info, IpLoaderField field, char *out, int size);
/* Writes at most min(maxChars, field size - 1) bytes of text and a terminator; the bytes of
 * the field after the terminator keep their values. maxChars < 0: the field's size less 1. */
void IpLoaderInfo_setText(IpLoaderInfo *info, IpLoaderField field, const char *text, int maxChars);

/* Region kind of an upgrade file type: 1 → 7, 2 → 10, 3 → 9, 4 → 11, 5 → 1, 6 → 8, else 101. 0. */
int GetNvramDataType(int *kind, int fileType);
/* The region of a file type; 0, or -1 when the porting layer has none. */
int UPGFlash_GetNvramInfo_app(void **base, int *sectionCount, int *sectionSize, int fileType);
int UPGFlash_DataRead_app(void *address, void *buffer, int length);
/* Whole sectors one by one, then the remainder as one more call. 0 or -1. */
int UPGFlash_DataErase_app(void *address, int length, int sectionSize);
/* The same pieces; a piece counts only when all its bytes were written. 0 or -1. */
int UPGFlash_DataBurn_app(void *address, const void *buffer, int length, int sectionSize);
/* The loader information record (callers pass 2,916). 0 or -1. */
int UPGFlash_LoadInfoRead_app(void *buffer, int length);
int UPGFlash_LoadInfoWrite_app(const void *buffer, int length);
/* Prints the record to the log; the PPPoE password only as present or empty. */
void AppUpgradeMgr_LoaderInfoPrint(const IpLoaderInfo *info);

/* Region 12 as the record's readers and writers use it. */
typedef struct UpgRecordRegion {
  uint8_t *base;
  int sectionCount;
  int sectionSize;
} UpgRecordRegion;
/* 0 with the region, -1 when the box has none. */
int UPGFlash_recordRegion(UpgRecordRegion *region);
/* 1 when the region keeps two copies with check words for a record of `length` bytes. */
int UPGFlash_recordHasCopies(const UpgRecordRegion *region, int length);
/* Reads the record of `length` bytes by the copy rule above: 0, or -1 for a failed read. */
int UPGFlash_readRecord(const UpgRecordRegion *region, void *buffer, int length);
/* Writes the record by the copy rule above (each copy erased, then burnt): 0, or -1 when a
 * step failed. `tag` names the caller in the failure lines. */
int UPGFlash_writeRecord(const UpgRecordRegion *region, const void *buffer, int length, const char *tag);

#ifdef __cplusplus
}
#endif

#endif
