/* The DVB message module's neighbours that later modules fill: the boot advertisement's
 * procedure and the SI manager's category save after a search. An empty table or entry is skipped (logged once).
 * Install before the DVB core starts. */
#ifndef MODULE_DVB_NEIGHBOURS_H
#define MODULE_DVB_NEIGHBOURS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ModuleDvbNeighbours {
  /* The boot advertisement's procedure, with the handler's (kind, p1, p2). */
  int (*bootAdProc)(void *object, int kind, uintptr_t p1, uintptr_t p2);
  /* Saves the category lists of the SI manager. */
  int (*saveCategoryInfo)(void *si);
} ModuleDvbNeighbours;

void ModuleDvb_setNeighbours(const ModuleDvbNeighbours *table);

#ifdef __cplusplus
}
#endif

#endif
