/* The boot-time tasks the start-up run creates by name: "NIT" compares the network's
 * versions with what the last channel search stored and ends with DVB message 1037 (1 when
 * the network changed), "BAT" records the BAT version for the BAT monitor and ends by its
 * collection time-out, "LOADER" looks once for an upgrade announcement (operator 25's private
 * loader table, or the operators' loader descriptors in the NIT or the BAT) and hands what it
 * finds to the loader record. Each task is one record per process with one section filter, plugged
 * into the DVB module's start-up manager as a content of nine operations.
 *
 * DvbStartup_install fills the tasks' slots of the start-up task registry (dvb_startup_tasks.h)
 * and points the tasks at the start-up manager's table; DvbStartup_uninstall empties them.
 * Both run before the DVB core starts or after it ended, after DvbMonitor_install. Everything
 * else runs on the "dvb-si" loop (the start-up manager calls the tasks from there). No lock. */
#ifndef DVB_STARTUP_H
#define DVB_STARTUP_H

#include <stdint.h>

#include "monitor_filter.h"
#include "startup_mgr.h"

#ifdef __cplusplus
extern "C" {
#endif

int DvbStartup_install(void);
int DvbStartup_uninstall(void);
/* The start-up manager's entries the tasks call; null: none (a task that cannot register is
 * not created, which is logged once). */
void DvbStartup_setAppNeighbour(const DvbStartupAppNeighbour *table);

/* The initialisers (the registry's slots): 0. Nothing is made without configured start-up
 * frequencies or when the content cannot be registered. */
int DvbNitStartup_init(void *siManager);
int DvbBatStartup_init(void *siManager);
/* Without configured loader entries only operator 25 gets the task, with its built-in entry. */
int DvbLoaderStartup_init(void *siManager);
/* "TDT" and "TOT" race for the broadcast time: the first to get its table sends DVB message
 * 1012 and tells the other (the start-up manager's kinds 9 and 8), after which both refuse
 * every offer. */
int DvbTdtStartup_init(void *siManager);
int DvbTotStartup_init(void *siManager);
/* "AD" keeps the boot advertisement among the start-up contents and takes no frequency;
 * "SHIFT" (started without a frequency) starts the VOD start-up request and ends when the VOD
 * data manager has served it. */
int DvbADStartup_init(void *siManager);
int DvbTimeShiftStartup_init(void *siManager);
/* "EIT": the EPG's boot-time EIT task (epg_startup_task.h), registered with the start-up
 * manager. */
int DvbEitStartupMgr_init(void *siManager);
const DvbStartUpContentOps *DvbEitStartup_ops(void);
/* 1 when the VOD data manager accepted the start-up request of the VOD module's start-up type
 * (a refused type 1024 is told to the VOD module with code 1508), else 0. */
int DvbTimeShiftStartup_start(void *task);
/* The VOD data manager served a request: an accepted start ends the task, once. */
void DvbTimeShiftStartup_finished(int type);
const DvbStartUpContentOps *DvbADStartup_ops(void);
const DvbStartUpContentOps *DvbTimeShiftStartup_ops(void);
/* The advertisement content's flags (bit 2: the start-up manager's event 13); 0 without it. */
uint32_t DvbADStartup_flags(void);

/* The tasks' section callbacks (owner: the task's filter): NIT 1 taken, -1 no filter
 * installed, a short or foreign section or a ninth network, -3 a zero CRC field, -4 a section
 * number above 5, -5 a network operator 3 does not carry; BAT 0 taken, -1 refused; loader 1
 * taken, -1 a null or short section or no task. */
int DvbNitStartup_onSection(void *filter, const uint8_t *section, int length);
int DvbBatStartup_onSection(void *filter, const uint8_t *section, int length);
int DvbLoaderStartup_onSection(void *filter, const uint8_t *section, int length);
/* The time tasks' section callbacks: TDT 1 and TOT 0 when the time was sent, -1 for a section
 * the time parsers refuse (the task keeps waiting) or another filter. */
int DvbTdtStartup_onSection(void *filter, const uint8_t *section, int length);
int DvbTotStartup_onSection(void *filter, const uint8_t *section, int length);
/* The tasks' operations and filters while they exist (null otherwise). */
const DvbStartUpContentOps *DvbNitStartup_ops(void);
const DvbStartUpContentOps *DvbBatStartup_ops(void);
const DvbStartUpContentOps *DvbLoaderStartup_ops(void);
const DvbStartUpContentOps *DvbTdtStartup_ops(void);
const DvbStartUpContentOps *DvbTotStartup_ops(void);
MonitorSectionFilter *DvbNitStartup_filter(void);
MonitorSectionFilter *DvbBatStartup_filter(void);
MonitorSectionFilter *DvbLoaderStartup_filter(void);
MonitorSectionFilter *DvbTdtStartup_filter(void);
MonitorSectionFilter *DvbTotStartup_filter(void);

#ifdef __cplusplus
}
#endif

#endif
