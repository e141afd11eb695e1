/* The DSM-CC object carousels' place in the DVB core. dsmcc_install puts the carousel
 * library's entries into the core's seams (the SI manager's parts table, dvbsi_parts.h),
 * keeping the entries others installed there; dsmcc_uninstall empties them again, so that the
 * core answers as without carousels. Both run before the DVB core starts or after it stopped,
 * on one thread. The DVB core never links this library: it reaches it only through the seams.
 *
 * Filled here: the carousel memory pool, which the SI manager makes at its creation and
 * destroys with it. */
#ifndef DSMCC_H
#define DSMCC_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0; installing twice changes nothing. */
int dsmcc_install(void);
/* 0; the seam's entries of this library are empty afterwards. */
int dsmcc_uninstall(void);

#ifdef __cplusplus
}
#endif

#endif
