/* The DSM-CC manager as the carousel controllers see it: its properties (647 the SI manager,
 * 648 the current carousel, 652 the shared work buffer, 653 the shared inflate stream), its
 * notify function (the carousels' DVB messages), its lookup of a carousel by "dvb://"
 * address and its list of carousels. The manager itself is built on top of the controllers;
 * until it is, these calls go through the face that dsmcc_setManagerFace installs, and without
 * one they answer as no manager (-1, 0 or null) with a one-time "absent" line.
 *
 * Threads: the "dvb-si" loop, or a holder of DvbDevice_lock. */
#ifndef DSMCC_MANAGER_H
#define DSMCC_MANAGER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DSMCCManager DSMCCManager;

enum {
  DSMCC_MANAGER_PROP_SI_MANAGER = 647,
  DSMCC_MANAGER_PROP_CURRENT_CAROUSEL = 648,
  DSMCC_MANAGER_PROP_WORK_BUFFER = 652,
  DSMCC_MANAGER_PROP_STREAM = 653
};

typedef struct DSMCCManagerFace {
  int (*getProperty)(DSMCCManager *manager, int name, void *out);
  int (*setProperty)(DSMCCManager *manager, int name, uintptr_t value);
  int (*notify)(DSMCCManager *manager, int code, uintptr_t parameter);
  void *(*getObjectCarouselByURL)(const char *url);
  /* The manager's object carousels (controllers), at most `capacity` written: their count. */
  int (*getAllObjectCarousel)(DSMCCManager *manager, void **out, int capacity);
} DSMCCManagerFace;

/* Null empties the face. */
void dsmcc_setManagerFace(const DSMCCManagerFace *face);

/* 0, or -1 for an unknown name, a null out or no manager. */
int DSMCCManager_getProperty(DSMCCManager *manager, int name, void *out);
int DSMCCManager_setProperty(DSMCCManager *manager, int name, uintptr_t value);
/* The notify function's result, or 0. */
int DSMCCManager_notify(DSMCCManager *manager, int code, uintptr_t parameter);
/* The object carousel of a "dvb://" address, or null. */
void *DSMCCManager_getObjectCarouselByURL(const char *url);
/* The manager's object carousels in its order (at most `capacity`, which is at most 256 where
 * the controllers ask): their count, 0 without a manager. */
int DSMCCManager_getAllObjectCarousel(DSMCCManager *manager, void **out, int capacity);

#ifdef __cplusplus
}
#endif

#endif
