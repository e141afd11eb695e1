/* The simulator's non-volatile memory: every sized block of the flash layout lives in one RAM
 * image (erased state 0xFF) and is mirrored in <FS-ROOT>NVRAM/<name>.dat, exactly
 * sections x 65536 bytes with no header. A block file is rewritten whole after every burn and
 * erase, through a temporary file and a rename, so a file is always either the old or the new
 * content. Addresses handed out and taken back are real pointers into the image. */
#ifndef WBX_NVRAM_H
#define WBX_NVRAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WBX_NVRAM_SECTION_SIZE 0x10000
#define WBX_NVRAM_KIND_END 101 /* the entry that ends the block table; not a block */

typedef struct WbxNvram WbxNvram;

/* One row of the fixed block table. */
typedef struct WbxNvramKind {
  int id;
  const char *name;
  int sections;
} WbxNvramKind;

/* The block table with its default sizes, ending with {101, "unknown", 0}; *count receives
 * the number of rows. "basic" (0) has 8 sections, "third-part" (2) 3, "quick" (3) 1, "appmgr"
 * (4) and "default-ad" (21) 8 each, the others none, unless windevice.ini sets
 * "system.nvram.<name>.sections" of that block (0 to 255; 0: no block) before the image is
 * created. */
const WbxNvramKind *WbxNvram_kinds(int *count);

/* The image, created on first use under WbxSystem_fsRoot(). */
WbxNvram *WbxNvram_instance(void);
/* As WbxNvram_instance, but a first creation mirrors the blocks under `root` (a directory,
 * with or without a trailing '/'). An image that exists already is returned as it is. */
WbxNvram *WbxNvram_instanceAt(const char *root);
/* Frees the image; the next use creates it again from the files. */
void WbxNvram_close(void);

/* The porting calls (tavrix_porting_nvram_*). */
int WinPorting_nvram_info(void **base, int *sectionCount, int *sectionSize, int kind);
int WinPorting_nvram_read(void *address, void *buffer, int length);
int WinPorting_nvram_burn(void *address, const void *data, int length, int mode);
int WinPorting_nvram_erase(void *address, int length);
int WinPorting_nvram_status(void *address, int argument);

/* Fills the NVRAM entries of the porting forwarder table. */
void WbxNvram_install(void);

#ifdef __cplusplus
}
#endif

#endif
