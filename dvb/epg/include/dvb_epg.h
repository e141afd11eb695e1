/* The EPG's place in the DVB core: DvbEpg_install puts the EPG's entries into the core's
 * seams (the EPG seam, the SI parts seam's EIT base and store entries, the table links' and the
 * PAT's store entries, the "dvbcore" late slots 78 and 79), keeping the entries others (a
 * test's doubles) already installed there; DvbEpg_uninstall sets back the tables the install
 * found. Both run before the DVB core starts or after it stopped, on one thread. */
#ifndef DVB_EPG_H
#define DVB_EPG_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0; installing twice changes nothing. */
int DvbEpg_install(void);
/* 0; the seam gets back the table the install found. */
int DvbEpg_uninstall(void);

#ifdef __cplusplus
}
#endif

#endif
