/* The PAT and PMT monitors, which follow the playing programme.
 *
 * The PAT monitor (operators 15 and 58) watches the PAT of the tuned frequency where the
 * monitor and search deliveries allow it, from the second restart on a frequency (the first
 * takes the PAT's version and transport stream id into the manager's frequency entry). Each
 * programme's PMT PID goes into its SDT service; a new PMT PID of the playing programme is
 * handed to the PMT monitor (monitor properties 1 and 2), which is stopped and started on it.
 * A PID above 8190 keeps the service's PID and is reported as DVB message 8313 with 1; a
 * playing programme missing from the PAT as 8313 with 2 (each once per PAT version while it
 * lasts); a new PAT version as 1037 with 1, at most the frequency's remind times.
 *
 * The PMT monitor (operators 3, 9, 11, 15, 22, 28, 44, 54 and 58) watches the PMT of the
 * playing programme (its PID and programme number through its properties 1 and 2), also in
 * standby, and hands a new version to the PMT manager (DvbPmtManager_updatePmtParam), reading
 * the playing PIDs back from the AV manager ("avmgr" controls 140 to 142).
 *
 * Registered with the monitor manager under "PAT" and "PMT". Runs on the "dvb-si" loop under
 * the dvbcore lock. */
#ifndef DVB_PAT_MONITOR_H
#define DVB_PAT_MONITOR_H

#include <stdint.h>

#include "dvb_monitor.h"

#ifdef __cplusplus
extern "C" {
#endif

struct MonitorSectionFilter;

/* The manager's creation entries of "PAT" and "PMT". 0, or -1. */
int PatMonitor_create(DvbMonitorMgr *manager);
int PmtMonitor_create(DvbMonitorMgr *manager);
/* The PAT's section callback (owner: the monitor's filter): 1 for a section taken; -1 for one
 * refused (no filter installed, a null section, another table, 11 bytes or fewer, shorter
 * than its length). */
int PatMonitor_onSection(void *filter, const uint8_t *section, int length);
/* The PMT's section callback: 0 for a section taken (a known version changes nothing); -1 for
 * one refused (no filter installed, a null section, another table, shorter than its fields,
 * another programme). */
int PmtMonitor_onSection(void *filter, const uint8_t *section, int length);
/* The monitors' filters, or null without the monitor. */
struct MonitorSectionFilter *PatMonitor_filter(void);
struct MonitorSectionFilter *PmtMonitor_filter(void);

#ifdef __cplusplus
}
#endif

#endif
