/* The DVB message module: the application side of the DVB core. The DVB shell hands its
 * handler `tavrixtvDVB` every DVB message (kind 256), its tick and the notifications posted
 * into the DVB core; the handler reacts and turns what the pages must know into page events
 * (dvbcore_broadcastMessage, reaching pages as system event 0x8006 through "control" slot 1).
 *
 * The handler dispatches on the kind: the tick (kind 0) takes a deferred tune failure, drives
 * the user database's timer with the module's busy bit and the play manager; the timer
 * bookkeeping (kind 1) reaches the play manager; the browser's page notices (kind 0x8006) let
 * the play manager drop its wait for the play page (5975) or check the page (5974); a DVB
 * message or a code other modules pass through (kind 256) is looked up in one table of rows,
 * and a code without a row answers -1 with the "unhandled message" line. A finished search
 * (1052) rebuilds the lists, tells the user database and the pages by its result, and turns
 * the monitors and the EPG back on. The AV play request (1085) is logged once as not handled
 * yet and answers 0.
 *
 * Threads: ModuleDvb_install and ModuleDvb_uninstall run on the middleware thread before
 * DVBSI_initialize and after DVBSI_finalize. The shell creates and deletes the record on the
 * thread that initialises and finalises the DVB core; the handler runs on the shell loop
 * ("dvb-si") with the dvbcore lock held by the shell, and calls the SI manager directly. */
#ifndef MODULE_DVB_H
#define MODULE_DVB_H

#include <stdint.h>

#include "dvbc_neighbours.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ModuleDvb ModuleDvb;

/* The parameter of DVB message 1085 (play AV): 19 words of 32 bits; where a word holds a
 * 16-bit value only its low half counts. */
typedef struct DvbPlayAvRequest {
  uint32_t originalNetworkId;
  uint32_t transportStreamId;
  uint32_t serviceId; /* 8888 asks for the default service under operator 30 */
  uint32_t frequency;
  uint32_t symbolRate;
  uint32_t modulation; /* low 8 bits */
  uint32_t play;       /* 0 stop, 1 video only, 2 audio only, 3 the service as a whole */
  uint32_t videoPid;
  uint32_t videoDecoderType;
  uint32_t audioPid;
  uint32_t audioDecoderType;
  uint32_t unused;
  uint32_t pcrPid;
  uint32_t ecmCaSystemId;
  uint32_t ecmPid;
  uint32_t audioEcmPid;
  uint32_t videoEcmPid;
  uint32_t emmPid;
  uint32_t defaultFlag; /* play the default channel */
} DvbPlayAvRequest;

/* Fills the DVB core's module seam with this module (the shell's ModuleDvb_new then creates
 * the record and its entry); uninstall empties the seam again. */
/* The stock viewer's seam: while isActive() answers non-zero, changed carousel files whose
 * names hold ".dat" or "/update.xml" (any case) go to notify(32, 49, name). Null for either
 * removes the seam (the viewer is then never active). Any thread. */
void ModuleDvb_setStockHandlers(int (*isActive)(void), void (*notify)(int, int, const char *));
void ModuleDvb_install(void);
void ModuleDvb_uninstall(void);

/* The module's entries behind the seam: the record made (zeroed, on the DVB core heap) and
 * the shell's entry filled with it and the handler: 0; 0 with the entry untouched for a null
 * entry or no memory. Delete frees the record and clears the entry. */
int ModuleDvb_create(DvbShellModule *entry);
int ModuleDvb_destroy(DvbShellModule *entry);

/* The one instance while it lives, else null. */
ModuleDvb *ModuleDvb_getInstance(void);

/* The handler: (instance, kind, p1, p2) -> 0. Kind 256 carries a DVB message or page-event
 * code in p1 and its parameter in p2. */
int tavrixtvDVB(void *instance, int kind, uintptr_t p1, uintptr_t p2);

/* The time of the last carousel index page: mode 0 answers it (ms, 0 until recorded); mode 1
 * records the current time when the URL's path after its host is "index.htm" (any case) and
 * answers 0. While an index page is younger than 20 s, DVB message 1062 (a new URL to load)
 * is ignored. */
uint64_t ModuleDvb_indexPageTime(const char *url, int mode);

/* The module's value commands (null module: the module of ModuleDvb_getHandle 1); both answer
 * 0 always. DVB/SET: 2, 8, 10 and 13 with 0 empty the service, network, delivery and bouquet
 * lists (the arrays are kept); 3 the current service (and SI property 564); 15 to 23 the
 * upgrade parameters; 24, 25 and 28 flags; 26 the start-up service id; 30 a tune failure
 * handled at the next tick; 31 to 33 values kept for other modules. DVB/GET writes through
 * out: 1, 7, 9, 12 the arrays; 2, 8, 10, 13 the counts (32-bit); 3 the current service; 4, 5,
 * 6 (service id; service id and frequency; three ids), 11 (a frequency, 4096 apart at most)
 * and 14 (a bouquet id) the first match or null; 24, 25, 28, 31 to 33 the values. Unknown
 * commands are logged and write nothing. DVB/GET is slot 56 of the "dvbcore" table. */
int ModuleDvb_dvbSet(ModuleDvb *module, int command, uintptr_t value);
int ModuleDvb_dvbGet(ModuleDvb *module, int command, void *out);

/* 1 the module, 2 its play manager, 3 the start-up manager's boot advertisement, 9 its start-up
 * manager; null without a module, and for another kind (logged). */
void *ModuleDvb_getHandle(int kind);

/* Kind 1 trims after a search start: deliveries, bouquets and networks emptied; services
 * emptied for search modes 1 and 3, those within 4096 of the frequency dropped for mode 2
 * (0 when the frequency is 4096 or less). Kind 2 rebuilds from the SI engine: deliveries,
 * bouquets, networks, and all services (modes 1, 3) or the searched TS's services appended
 * (mode 2; 0 when the frequency's TS is unknown). 1 when done. */
int ModuleDvb_updateAllList(ModuleDvb *module, int searchMode, int kind, uint32_t frequency);
/* The service of DVB/GET 4, or null. */
struct SDTService *ModuleDvb_getServiceById(uint16_t serviceId);
/* Tunes the main frequency: a known TS with valid ids through the SI manager's judgeTune
 * (no retune when it is current); a known TS without ids with 6875 ksymbol/s and QAM 64 for
 * missing values; an unknown frequency as given; frequency 0 is logged and tuned as given. */
void ModuleDvb_tuneMainFrequency(ModuleDvb *module, uint32_t frequency, uint32_t symbolRate, uint8_t modulation);

#ifdef __cplusplus
}
#endif

#endif
