/* The check value of a host file: the CRC-32 of its bytes (reflected polynomial 0xEDB88320,
 * start 0, no final inversion), kept beside it as four bytes, little-endian, in "<name>.crc".
 * A store writes "<name>.crc.new" first and renames it over "<name>.crc"; a check whose
 * ".crc" does not match tries ".crc.new", which a save cut short may have left. Areas as in
 * sdk_file.h. */
#ifndef SDK_FILE_CRC_H
#define SDK_FILE_CRC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 with the file's check value in *crc, 0 when the file does not open. */
int sdk_file_crc_compute(const char *name, int area, uint32_t *crc);
/* Stores the file's check value: 1 with it in *crc (when given), 0 for an empty name, a file
 * that does not open or a value that cannot be written. */
int sdk_file_crc_store(const char *name, int area, uint32_t *crc);
/* 1 when the stored value (".crc", else ".crc.new") equals the file's, else 0. *computed and
 * *saved (when given) get the file's value and that of ".crc" (0 when there is none). */
int sdk_file_crc_check(const char *name, int area, uint32_t *computed, uint32_t *saved);

#ifdef __cplusplus
}
#endif

#endif
