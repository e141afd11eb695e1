/* The native resource manager: the list of native records the Java natives have opened
 * (sockets above all), so that the virtual machine's shutdown closes whatever the Java
 * program left open. */
#ifndef CLDC_RESOURCE_H
#define CLDC_RESOURCE_H

#ifdef __cplusplus
extern "C" {
#endif

struct CldcResource;

/* What the manager may do with a resource: release what it holds. */
typedef struct CldcResourceOps {
  void (*finalize)(struct CldcResource *resource);
} CldcResourceOps;

/* Any native record whose first member points to its CldcResourceOps. The manager never
 * frees a record; it only calls its finalize. */
typedef struct CldcResource {
  const CldcResourceOps *ops;
} CldcResource;

/* Makes a fresh table of 16 slots (nothing when the manager is active already). */
void cldc_resourceManager_initialize(void);
/* 1 when the resource was listed. While the manager is not active (before initialise, or
 * once finalisation has begun) the resource is finalised at once and the answer is 0; 0
 * also for null or when the table cannot grow. */
int cldc_resourceManager_register(CldcResource *resource);
/* 1 when the resource was listed and is no longer; the resource itself is not touched. */
int cldc_resourceManager_unregister(CldcResource *resource);
/* Finalises every listed resource, from the highest slot down, and tears the manager down. */
void cldc_resourceManager_finalize(void);

/* The slots of the table: 16 or more while active, -1 once finalisation has begun, 0 before
 * the first initialise. */
int cldc_resourceManager_capacity(void);
/* The slot holding the resource, or -1. */
int cldc_resourceManager_slotOf(const CldcResource *resource);

#ifdef __cplusplus
}
#endif

#endif
