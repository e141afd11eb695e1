/* The operators' software-upgrade announcements in the NIT and the BAT: the parsers that find
 * them (a linkage of a given type, or a private descriptor), the tables that choose a parser
 * by operator code ({operator, parser} pairs ended by a null parser, the first pair with the
 * code wins), the check that asks the platform for its verdict and records it in the loader
 * record (dvb_loader.h), and the transport-stream parsers that collect each stream's delivery
 * for the loader.
 *
 * No verdict starts anything here: the platform answers, the loader record remembers, and
 * DvbLoader_proc notifies. Runs on the "dvb-si" loop. */
#ifndef DVB_LOADER_DESC_H
#define DVB_LOADER_DESC_H

#include <stdint.h>

#include "dvb_nit_monitor.h"
#include "dvb_si.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A BAT parser: (the caller's owned bouquet name, dvbcore heap; the bouquet descriptor loop or
 * for operator 35 the whole section; its length; the verdict's pending kind or 0). */
typedef int (*DvbLoaderBatParser)(char **storedBouquetName, const uint8_t *data, int length, int32_t *result);

typedef struct DvbLoaderBatParserEntry {
  int32_t operatorCode;
  DvbLoaderBatParser parse;
} DvbLoaderBatParserEntry;

/* The network-loop parser, or null. */
DvbNitNetworkParser DvbLoaderDesc_getNitParser(int32_t operatorCode);
/* The transport-stream parser; never null (DvbLoaderDesc_parseDeliveries by default). */
DvbNitTsParser DvbLoaderDesc_getNitTsParser(int32_t operatorCode);
/* The BAT parser, or null. */
DvbLoaderBatParser DvbLoaderDesc_getBatParser(int32_t operatorCode);

/* Asks the platform about the announcement (`descriptor` from its tag, `descriptorLength`
 * with the tag and length bytes) unless an upgrade is pending, and records a verdict of 1, 2
 * or 3 (pending kind and flag verdict + 2, parameter source 2, a copy of the descriptor).
 * The verdict, or 0 when refused. */
int DvbLoaderDesc_checkUpgrade(DvbSiManager *si, const char *label, const uint8_t *descriptor, int descriptorLength,
                               int32_t *flag);
/* The stream's loader delivery from its delivery descriptors: 1, or 0 without an entry. */
int DvbLoaderDesc_parseDeliveries(void *context, const uint8_t *loop, int length, int sectionNumber, int32_t *flag,
                                  const uint16_t *ids);

/* What the monitors reach in the SI engine: the platform check of an announcement, which
 * marks the loader record (property 19) and answers the platform's verdict. Absent: -1, as
 * for bad data. */
typedef struct DvbMonitorSiNeighbour {
  int (*startLoaderUpgrade)(const void *announcement, int length);
} DvbMonitorSiNeighbour;
void DvbMonitor_setSiNeighbour(const DvbMonitorSiNeighbour *table);
int DvbMonitor_startLoaderUpgrade(const void *announcement, int length);

#ifdef __cplusplus
}
#endif

#endif
