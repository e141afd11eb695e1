/* What the parsers of the tables layer need of the layers above them: the operator code of
 * the SI manager a record belongs to, the SI manager's properties by id (read and set), and a
 * service record's property setter (which logs and forwards the PMT's items). The parsers sit
 * below the SI engine and the service records' managers, so those hand their entries down
 * through this table instead of the parsers calling them by name (the core's wiring installs
 * it when the engine is linked; a fuzz target installs its stubs). While no host is installed
 * the operator code is 0, a property reads as absent (0) and a set is not made. */
#ifndef DVB_TABLES_HOST_H
#define DVB_TABLES_HOST_H

#include <stdint.h>

#include "dvb_si.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SDTService SDTService;

typedef struct DvbTablesHost {
  int32_t (*operatorCode)(DvbSiManager *si);
  int (*getProperty)(DvbSiManager *si, int id, void *out);
  int (*setProperty)(DvbSiManager *si, int id, uintptr_t value);
  int (*setServiceProperty)(SDTService *service, int id, uintptr_t value, uintptr_t extra);
} DvbTablesHost;

/* Installs the host whole (null removes it); before the DVB threads start. */
void DvbTables_setHost(const DvbTablesHost *host);

/* The host's entries, each answering as absent without a host or entry: operator code 0; a
 * read -1 with out untouched; an int32_t read 0; a set -1. The operator code is asked of the
 * host for a null manager too (the engine answers 0); the others answer as absent for it. */
int32_t dvbtables_operatorCode(DvbSiManager *si);
int dvbtables_getProperty(DvbSiManager *si, int id, void *out);
int32_t dvbtables_intProperty(DvbSiManager *si, int id);
int dvbtables_setProperty(DvbSiManager *si, int id, uintptr_t value);
int dvbtables_setServiceProperty(SDTService *service, int id, uintptr_t value, uintptr_t extra);

#ifdef __cplusplus
}
#endif

#endif
