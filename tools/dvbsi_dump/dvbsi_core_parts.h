// The parts the box puts into the DVB core's seams before it makes the core, for the tool and
// the benchmarks that run the core in their process as the box does: the play manager, the DVB
// message module, the EPG, the user database (a save writes the users' channel files and a start
// over them reads them back), the SI service, the carousels and the application manager.
#pragma once

namespace dvbsirig {

// Before DVBSI_initialize.
void installCoreParts();
// After DVBSI_finalize, in the reverse order.
void uninstallCoreParts();

}  // namespace dvbsirig
