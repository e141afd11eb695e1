/* The late slots' seam entries (dvbc_late_slots.cpp): the "dvbcore" table's slots whose
 * functions come with later modules call the entry filled with dvbcore_setLateSlot
 * (dvbcore_interface.h) through dvbcore_callLateSlot. */
#ifndef DVBC_LATE_SLOTS_H
#define DVBC_LATE_SLOTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Calls the entry behind a late slot; an empty late slot answers 0 and logs its name once.
 * The slot must be late (dvbcore_isLateSlot). */
uintptr_t dvbcore_callLateSlot(int slot, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e,
                               uintptr_t f);

#ifdef __cplusplus
}
#endif

#endif
