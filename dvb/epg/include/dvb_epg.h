/* The EPG's place in the DVB core: DvbEpg_install puts the EPG's entries into the core's EPG
 * seam (dvbc_neighbours.h), keeping the entries others already installed there;
 * DvbEpg_uninstall sets the seam's table back to the one the install found. Both run before the DVB core starts or after it
 * stopped, on one thread. */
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
