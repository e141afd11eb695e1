/* What the DVB device needs of the shell that runs it: the core lock taken around each section
 * callback of the ring drain, the device mutex of DvbDevice_lock, and the relay of tuner events
 * onto the shell loop. The shell is above the device, so it hands these to the device when it
 * starts (before its loop or any device thread runs) instead of the device calling it by name;
 * while no host is installed the lock and the relay do nothing, as the shell's own entries do
 * while no shell runs. */
#ifndef DVBC_DEVICE_HOST_H
#define DVBC_DEVICE_HOST_H

#include <stdint.h>

#include "mc_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbDeviceHost {
  void (*lock)(void);
  void (*unlock)(void);
  /* The mutex DvbDevice_lock takes; null while no shell runs. */
  McMutex *(*deviceMutex)(void);
  /* A tuner event (MC_TSPT_MSG_TUNER_*) onto the shell loop: 1 relayed, 0 not. */
  int (*relayTunerEvent)(int event, uintptr_t p1, uintptr_t p2);
} DvbDeviceHost;

/* Installs the host whole (null removes it). */
void DvbDevice_setHost(const DvbDeviceHost *host);

#ifdef __cplusplus
}
#endif

#endif
