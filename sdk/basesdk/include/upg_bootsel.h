/* The boot selection record: which bank of each upgradable file type holds the current
 * software. Every upgradable region has a twin of its size; an upgrade writes the banks that
 * are not current, reads them back, and then makes them current by rewriting one slot of this
 * record, so a power cut at any moment leaves the old or the new software whole.
 *
 * The record lives in the NVRAM block "bootsel" (kind 26) as two slots at bytes 0 and 512,
 * little-endian, written field by field:
 *   0 "BSEL" | 4 sequence | 8 six entries (file types 1 to 6) of {bank 0/1, length, CRC-32 of
 *   the bank's first `length` bytes} | 80 version text (192 bytes, zero-terminated) |
 *   272 CRC-32 of bytes 0 to 271.
 * A write takes the slot with the lower sequence (or an invalid one), erases it and burns it
 * with the higher sequence plus one. The reader takes the valid slot with the higher sequence
 * whose banks all hold their CRC-32, else the other valid slot, else every primary bank.
 *
 * The upgrade writer (the loader) and the boot step (the simulator) both use this one codec and
 * reader; the reader goes through the porting layer's NVRAM calls. */
#ifndef UPG_BOOTSEL_H
#define UPG_BOOTSEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPG_BOOTSEL_KIND 26
#define UPG_BOOTSEL_SLOT_SIZE 276
#define UPG_BOOTSEL_SLOT_STRIDE 512
#define UPG_BOOTSEL_TYPES 6
#define UPG_BOOTSEL_VERSION_SIZE 192
#define UPG_BOOTSEL_NO_KIND 101

typedef struct UpgBootEntry {
  uint32_t bank; /* 0 the primary region, 1 its twin */
  uint32_t length;
  uint32_t crc32;
} UpgBootEntry;

typedef struct UpgBootSelection {
  uint32_t sequence;
  UpgBootEntry entry[UPG_BOOTSEL_TYPES]; /* file types 1 to 6 */
  char version[UPG_BOOTSEL_VERSION_SIZE];
  int slot; /* the slot taken, -1 for none (every primary bank current) */
} UpgBootSelection;

/* Region kind of bank `bank` of upgrade file type `fileType` (1 to 6): the primary kinds of
 * GetNvramDataType, twins skin-1 23, boot-1 24, loader-1 25, rootffs-app-1 13, system-1 14,
 * appsoft-1 15. UPG_BOOTSEL_NO_KIND for another type. */
int UpgBoot_bankKind(int fileType, int bank);
/* "boot", "system", "rootffs", "appsoft", "skin", "loader" for file types 1 to 6, else "". */
const char *UpgBoot_typeName(int fileType);
/* CRC-32 (the common reflected 0xEDB88320 one) of `length` bytes. */
uint32_t UpgBoot_crc32(const void *data, uint32_t length);
/* 1 when bank kind `kind` holds `crc` over its first `length` bytes, else 0. */
int UpgBoot_bankHolds(int kind, uint32_t length, uint32_t crc);
/* Fills the slot's bytes from a selection, or a selection from the slot's bytes (1 when the
 * slot is valid, else 0). */
void UpgBoot_encodeSlot(const UpgBootSelection *selection, uint8_t out[UPG_BOOTSEL_SLOT_SIZE]);
int UpgBoot_decodeSlot(const uint8_t in[UPG_BOOTSEL_SLOT_SIZE], UpgBootSelection *selection);
/* The current selection by the reader's rule above (every bank CRC checked): always 0. */
int UpgBoot_readSelection(UpgBootSelection *selection);

#ifdef __cplusplus
}
#endif

#endif
