/* The SI dump: what the SI engine holds, as one JSON object, for developers and the tests. Keys
 * in this order: "pat" (per TS: transport_stream_id, programs with program_number and
 * pmt_pid), "services" (service_id, name, provider, type, pmt_pid, pcr_pid, streams with pid
 * and stream_type), "network" (networks with their transport streams and deliveries),
 * "bouquets" (bouquet_id, name, services) and "time" (the last TDT as ISO 8601 UTC and the
 * TOT's offset in seconds, null before they arrive). Numbers are decimal, texts UTF-8, lists
 * sorted by their ids. With DVBSI_DUMP_ENGINE one more key, "engine", carries what only the
 * DVB core knows (stream classes and codings, the CAT pairs, made-up services, the last time
 * record), and, with the DSM-CC manager installed, its "carousels" and "applications" (never
 * compared). One writer: the tables of later modules are added here.
 *
 * Runs under the dvbcore lock (taken here when the shell runs). */
#ifndef DVB_SI_DUMP_H
#define DVB_SI_DUMP_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbSiManager DvbSiManager;

enum { DVBSI_DUMP_ENGINE = 1 };

/* Writes the dump of the manager's transport streams to `out`. 0, or -1 (null argument, a
 * write error). */
int DvbSiDump_write(DvbSiManager *si, int flags, FILE *out);

#ifdef __cplusplus
}
#endif

#endif
