/* The loader monitor: watches the table in which the broadcaster announces software upgrades
 * (the PID and table id of the configured loader entry covering the tuned frequency; an entry
 * of frequency 0 covers every other frequency and ends the configured list), at most its
 * remind times per frequency, and hands a NIT or a BAT to the operator's loader parsers
 * (dvb_loader_desc.h), which record a verdict in the loader record. It also answers a page's
 * upgrade check (started by message 256 command 9): when the check finds nothing within 10 s,
 * or a BAT is read completely without a verdict, the pages hear that there is no upgrade
 * information (DVB message 8385) and the loader record's check flags are cleared.
 *
 * Registered with the monitor manager under "LOADER" when loader entries are configured. Runs
 * on the "dvb-si" loop under the dvbcore lock. */
#ifndef DVB_LOADER_MONITOR_H
#define DVB_LOADER_MONITOR_H

#include <stdint.h>

#include "dvb_monitor.h"

#ifdef __cplusplus
extern "C" {
#endif

struct MonitorSectionFilter;

/* The manager's creation entry of "LOADER". 0, or -1 (no entries configured, or the monitor
 * cannot be made). */
int LoaderMonitor_create(DvbMonitorMgr *manager);
/* The section callback (owner: the remind entry of the frequency): 1 for a section taken, -1
 * for one refused (no filter installed, another owner, a null section, a table already
 * complete, shorter than its fields or its length). */
int LoaderMonitor_onSection(void *owner, const uint8_t *section, int length);
/* The monitor's filter (null without the monitor), and the remind times left on a frequency
 * (-1 without a remind entry within 4096 of it). */
struct MonitorSectionFilter *LoaderMonitor_filter(void);
int LoaderMonitor_remindLeft(uint32_t frequency);
/* Whether a page's check is pending. */
int LoaderMonitor_checkPending(void);

/* The loader announcement of one NIT section (`bodyEnd`: its length without the CRC) for the
 * operator: its network-loop parser, then its transport-stream parser on each stream with
 * descriptors (with untilFound only while *found is 0), every loop held to the section. */
void DvbLoaderMonitor_parseNit(int32_t operatorCode, void *context, const uint8_t *section, int bodyEnd,
                               int untilFound, int32_t *found);
/* The loader announcement of a BAT section of a bouquet the caller uses: operator 35's parser
 * gets the whole section, the others' the bouquet descriptor loop; *found its result. */
void DvbLoaderMonitor_parseBat(int32_t operatorCode, const uint8_t *section, int length, int bodyEnd, int32_t *found);

#ifdef __cplusplus
}
#endif

#endif
