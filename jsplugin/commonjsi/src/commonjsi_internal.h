// Shared inside the common module.
#ifndef COMMONJSI_INTERNAL_H
#define COMMONJSI_INTERNAL_H

// The Event class: made by the initialise hook, released by the finalize hook.
void commonjsi_createEventClass();
void commonjsi_releaseEventClass();

#endif
