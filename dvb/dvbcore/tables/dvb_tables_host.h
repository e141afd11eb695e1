/* What the layers below the SI engine need of the layers above them. The tables layer's
 * parsers and the stream and network layers' managers read the operator code, the search
 * values and the properties of the SI manager a record belongs to, set its properties and
 * local properties, find its SDT managers and send it their ioctls; they set a service
 * record's properties through its setter (which logs and forwards the PMT's items); the PAT
 * ticks the time tables; and they take the shell's core lock, read its loop and change an
 * outside filter through it. Those layers sit below the engine and the shell, so these are
 * handed down through this table instead of being called by name (the shell installs it with
 * the core's default seam bodies; a fuzz target installs its stubs). While no host (or entry)
 * is installed every read answers as absent and nothing is set, ticked or locked. */
#ifndef DVB_TABLES_HOST_H
#define DVB_TABLES_HOST_H

#include <stdint.h>

#include "dvb_si.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SDTService SDTService;

typedef struct DvbTdtManager DvbTdtManager;
typedef struct DvbTotManager DvbTotManager;

typedef struct DvbTablesHost {
  int32_t (*operatorCode)(DvbSiManager *si);
  int (*getProperty)(DvbSiManager *si, int id, void *out);
  int (*setProperty)(DvbSiManager *si, int id, uintptr_t value);
  int (*setServiceProperty)(SDTService *service, int id, uintptr_t value, uintptr_t extra);
  int (*getLocalProp)(DvbSiManager *si, int name, void *out);
  int (*ioctl)(DvbSiManager *si, int code, uintptr_t param);
  int32_t (*searchValue)(DvbSiManager *si, int kind);
  /* The process-wide SI manager. */
  DvbSiManager *(*siHandle)(void);
  int (*tdtProc)(DvbTdtManager *tdt, int code, uintptr_t p1, uintptr_t p2);
  int (*totProc)(DvbTotManager *tot, int code, uintptr_t p1, uintptr_t p2);
  /* The dvbcore lock (not recursive), whether this thread holds it, and the shell loop's id
   * into out (0 while no shell runs). */
  void (*lock)(void);
  void (*unlock)(void);
  int (*isLocked)(void);
  int (*getShellLoop)(int32_t *out);
  /* The network layer's: the SI manager's local properties set, its SDT manager by ids, and
   * the shell's change of an outside filter (the AIT handles'). */
  int (*setLocalProp)(DvbSiManager *si, int name, uintptr_t value);
  DvbSdtManager *(*getSdt)(DvbSiManager *si, uint16_t originalNetworkId, uint16_t transportStreamId);
  int (*changeFilter)(uintptr_t handle, const void *request);
} DvbTablesHost;

/* The host whose entries are the upper layers' functions by their own names (dvb_si.h,
 * dvbc_neighbours.h, dvb_sdt_property.h, dvb_tdt.h, dvbc_shell.h, dvbcore_interface.h): what the shell installs,
 * and what a fuzz target installs over its stubs of the same names. */
#define DVB_TABLES_HOST_BY_NAME                                                                            \
  {DvbSiManager_operatorCode, DvbSiManager_getProperty, DvbSiManager_setProperty, SDTService_setProperty, \
   DvbSiManager_getLocalProp, DvbSiManager_ioctl,       DvbSiManager_searchValue, DvbSiManager_getHandle, \
   DvbTdtManager_proc,        DvbTotManager_proc,       dvbcore_lock,             dvbcore_unlock,         \
   dvbcore_isLocked,          dvbcore_getShellLoop,     DvbSiManager_setLocalProp, DvbSiManager_getSDT,   \
   dvbcore_changeFilter}

/* Installs the host whole (null removes it); before the DVB threads start. */
void DvbTables_setHost(const DvbTablesHost *host);
/* Installs the host of the entries DVB_TABLES_HOST_BY_NAME names (the engine's, where the
 * engine is linked). */
void dvbsi_installTablesHost(void);

/* The host's entries, each passing its arguments on as they are and answering as absent
 * without a host or entry: operator code, search value 0; a read, set, ioctl or proc -1 (out
 * untouched); the SI manager and SDT manager null; the lock nothing, isLocked 0, the shell loop 0. The int32_t
 * read answers 0 for a null manager without asking the host. */
int32_t dvbtables_operatorCode(DvbSiManager *si);
int dvbtables_getProperty(DvbSiManager *si, int id, void *out);
int32_t dvbtables_intProperty(DvbSiManager *si, int id);
int dvbtables_setProperty(DvbSiManager *si, int id, uintptr_t value);
int dvbtables_setServiceProperty(SDTService *service, int id, uintptr_t value, uintptr_t extra);
int dvbtables_getLocalProp(DvbSiManager *si, int name, void *out);
int dvbtables_ioctl(DvbSiManager *si, int code, uintptr_t param);
int32_t dvbtables_searchValue(DvbSiManager *si, int kind);
DvbSiManager *dvbtables_siHandle(void);
int dvbtables_tdtProc(DvbTdtManager *tdt, int code, uintptr_t p1, uintptr_t p2);
int dvbtables_totProc(DvbTotManager *tot, int code, uintptr_t p1, uintptr_t p2);
void dvbtables_lock(void);
void dvbtables_unlock(void);
int dvbtables_isLocked(void);
int dvbtables_getShellLoop(int32_t *out);
int dvbtables_setLocalProp(DvbSiManager *si, int name, uintptr_t value);
DvbSdtManager *dvbtables_getSdt(DvbSiManager *si, uint16_t originalNetworkId, uint16_t transportStreamId);
int dvbtables_changeFilter(uintptr_t handle, const void *request);

#ifdef __cplusplus
}
#endif

#endif
