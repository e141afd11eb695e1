/* The TDT and TOT monitors: each watches its time table on PID 0x14 (TDT 0x70, TOT 0x73) of
 * the tuned frequency where the monitor and search deliveries allow it, at most its configured
 * remind times per frequency (counted down across restarts on the same frequency, within
 * 4096), and hands the broadcast time out as DVB message 1012 through the SI manager: the TDT
 * with no local offset (DVB_TIME_NO_OFFSET), the TOT with the offset of its last whole local
 * time offset entry, or DVB_TIME_NO_OFFSET without one, so the box keeps its own offset.
 * Sections are read by the DVB core's time parsers (dvb_tdt.h); what they refuse sets
 * nothing. Registered with the monitor manager under "TDT" and "TOT". Runs on the "dvb-si"
 * loop under the dvbcore lock. */
#ifndef DVB_TIME_MONITOR_H
#define DVB_TIME_MONITOR_H

#include <stdint.h>

#include "dvb_monitor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The manager's creation entries of "TDT" and "TOT". 0, or -1. */
int TdtMonitor_create(DvbMonitorMgr *manager);
int TotMonitor_create(DvbMonitorMgr *manager);
/* The section callbacks (owner: the monitor's filter). The TDT answers 1 and the TOT 0 for a
 * section taken; -1 for a section refused (another table, no filter installed, no remind
 * times left on the frequency, or what the time parser refuses). */
int TdtMonitor_onSection(void *filter, const uint8_t *section, int length);
int TotMonitor_onSection(void *filter, const uint8_t *section, int length);
/* The monitor's filter (null without the monitor) and the remind times left of the frequency
 * (-1 when the monitor has no entry within 4096 of it). */
struct MonitorSectionFilter *TdtMonitor_filter(void);
struct MonitorSectionFilter *TotMonitor_filter(void);
int TdtMonitor_remindLeft(uint32_t frequency);
int TotMonitor_remindLeft(uint32_t frequency);
/* The log's word for a time parser's refusal (DVB_TIME_SHORT and the others). */
const char *DvbTime_refusal(int result);

#ifdef __cplusplus
}
#endif

#endif
