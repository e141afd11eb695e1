// The tables layer's host over a fuzz target's stubs of the SI manager and its real service
// records, so that the parsers see the operator code and the properties the input chose.
#ifndef TABLES_HOST_STUBS_H
#define TABLES_HOST_STUBS_H

#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_tables_host.h"
#include "dvbc_neighbours.h"

namespace {
const DvbTablesHost kFuzzTablesHost{DvbSiManager_operatorCode, DvbSiManager_getProperty, DvbSiManager_setProperty,
                                    SDTService_setProperty};
[[maybe_unused]] const bool g_fuzzTablesHost = (DvbTables_setHost(&kFuzzTablesHost), true);
}  // namespace

#endif
