/* DVB time and address helpers. Stateless; any thread. */
#ifndef DVB_MISC_H
#define DVB_MISC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Modified Julian Date to a calendar date by EN 300 468 annex C: year since 1900, month
 * 1-12, day 1-31. The formula holds from MJD 15079 (1900-03-01); below that it gives what the
 * formula gives. Null outputs are skipped. */
void DvbTime_mjdToDate(uint16_t mjd, uint16_t *year, uint8_t *month, uint8_t *day);
/* "a.b.c.d" to (a << 24 | b << 16 | c << 8 | d), each part's low 8 bits; 0 for a null text,
 * fewer than three dots, or a part of more than three characters before a dot. */
uint32_t DvbMisc_convertIpv4(const char *text);

#ifdef __cplusplus
}
#endif

#endif
