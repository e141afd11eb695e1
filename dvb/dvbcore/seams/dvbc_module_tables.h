/* The other modules' tables the core's forwarders call (dvbc_module_tables.cpp): what the
 * "dvbcore" table's registration above the seams needs to let go of them. */
#ifndef DVBC_MODULE_TABLES_H
#define DVBC_MODULE_TABLES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets every table looked up so far (the unregistration of "dvbcore"); the next lookup
 * asks the registry again. */
void dvbcore_forgetInterfaces(void);

#ifdef __cplusplus
}
#endif

#endif
