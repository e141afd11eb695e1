/* The NIT monitor: watches the NIT actual (PID 0x10, table id 0x40) of the tuned network,
 * compares each section with the versions the last channel search stored (the manager's NIT
 * state block, reloaded from the NIT manager before each installation of its filter), hands
 * the network and transport-stream descriptor loops to the operator's parsers, and reports a
 * changed network through the SI manager (DVB message 1037 with 1, or 8043 for operator 30)
 * at most its configured remind times; an unchanged complete table sends 1037 with 0.
 *
 * Registered with the monitor manager under "NIT", the first monitor it creates. Runs on the
 * "dvb-si" loop under the dvbcore lock. */
#ifndef DVB_NIT_MONITOR_H
#define DVB_NIT_MONITOR_H

#include <stdint.h>

#include "dvb_monitor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The operators' descriptor-loop parsers. `flag` is the caller's notify value; `ids` points
 * at {original_network_id, transport_stream_id} of the stream. */
typedef int (*DvbNitNetworkParser)(void *context, const uint8_t *loop, int length, int sectionNumber, int32_t *flag);
typedef int (*DvbNitTsParser)(void *context, const uint8_t *loop, int length, int sectionNumber, int32_t *flag,
                              const uint16_t *ids);

typedef struct DvbNitNetworkParserEntry {
  int32_t operatorCode;
  DvbNitNetworkParser parse;
} DvbNitNetworkParserEntry;

typedef struct DvbNitTsParserEntry {
  int32_t operatorCode;
  DvbNitTsParser parse;
} DvbNitTsParserEntry;

/* The operator's parsers of private NIT descriptors; null when it has none. */
DvbNitNetworkParser DvbNitSpecDesc_getNetworkParser(int32_t operatorCode);
DvbNitTsParser DvbNitSpecDesc_getTsParser(int32_t operatorCode);

/* The manager's creation entry of "NIT": makes the monitor and registers it. 0, or -1. */
int NitMonitor_create(DvbMonitorMgr *manager);
/* The section callback of the NIT monitor's filter (owner: the filter). 1 taken; -1 not a NIT
 * actual, a short section or no filter installed; -3 a zero CRC field; -4 a section number
 * above 5; -5 a network the operator excludes. */
int NitMonitor_onSection(void *filter, const uint8_t *section, int length);
/* The same over given parsers (either may be null). */
int NitMonitor_parseSection(void *filter, const uint8_t *section, int length, DvbNitNetworkParser networkParser,
                            DvbNitTsParser tsParser);
/* Fills both version tables (either may be null) from what the NIT manager recorded at the
 * last search: at most eight networks of at most six sections each, every step logged after
 * `tag` (with the filter-add texts when fromFilter). Nothing without a NIT manager. */
void NitMonitor_loadVersions(struct DvbNitManager *nit, const char *tag, int fromFilter, NitNetworkVersions *current,
                             NitNetworkVersions *reference);
/* The monitor's remind times left, and its filter; null filter when there is no monitor. */
int NitMonitor_remindLeft(void);
struct MonitorSectionFilter *NitMonitor_filter(void);

#ifdef __cplusplus
}
#endif

#endif
