/* What the BAT section parser needs of the layers above it: the operator code of the SI
 * manager that runs the BAT, and the monitor's note of a new BAT version (operator 58). The
 * parser is below the SI manager and the PAT's neighbour table, so the BAT manager (dvb_bat.cpp)
 * hands these down when its file is linked instead of the parser calling them by name; while no
 * host is installed the operator code is 0 and a new version tells no one. */
#ifndef DVB_BAT_PARSE_HOST_H
#define DVB_BAT_PARSE_HOST_H

#include "dvb_si.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbBatParseHost {
  int32_t (*operatorCode)(DvbSiManager *si);
  /* The BAT of the SI manager's stream changed to `version`. */
  void (*versionChanged)(DvbSiManager *si, int version);
} DvbBatParseHost;

/* Installs the host whole (null removes it). */
void DvbBatManager_setParseHost(const DvbBatParseHost *host);

#ifdef __cplusplus
}
#endif

#endif
