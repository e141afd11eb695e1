/* One run of the Java virtual machine on the calling thread, its clean-up, the stop call and
 * the system-property lookup of the machine.
 *
 * The machine is the host JDK's, loaded into the process on the first run and kept for the
 * process's life; every run gets a fresh class loader over the class library and the suite's
 * JAR image, so statics start afresh. */
#ifndef KVM_START_H
#define KVM_START_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called by the kit when it waits for an event: forever flag, time-out low and high words. */
typedef int (*KvmEventWait)(int forever, uint32_t timeoutLow, uint32_t timeoutHigh);

typedef struct KvmStartArgs {
  const char *mainClass; /* zero-terminated, '.' or '/' separated */
  int32_t heapSize;      /* requested heap, bytes */
  const uint8_t *jar;    /* the suite's JAR image; must outlive the run */
  int32_t jarLength;
  int argc;
  char **argv;
  KvmEventWait eventWait;
} KvmStartArgs;

/* -1 bad arguments; 0 normal end; 1 stopped, or failed before the main class was found; 128
 * failed after it; the value of Main.exitInternal when the program called it. */
int kvm_start(const KvmStartArgs *args);
void kvm_cleanup(void);

/* Asks the running program to stop (any thread): the run ends with 1. 0 when a run was
 * asked, -1 when none runs. */
int kvm_stop(void);

/* Ends the run with `value` as kvm_start's result (the machine's thread). */
void kvm_exitRun(int value);

/* The value of a system property of the run, or null. */
const char *kvm_getSystemProperty(const char *name);

/* The run's event store (words of stored events, bounded): a key event is type 1 with its
 * kind (1 pressed, 2 released) and key code; a command event is type 3 with its value. An
 * event that does not fit whole is dropped: -1; else 0. Any thread. */
int kvm_storeKeyEvent(int kind, int keyCode);
int kvm_storeCommandEvent(int value);
/* Empties the store (each run starts with none). */
void kvm_clearEvents(void);

/* The heap size a request takes under the config.ini keys (the rule of kvm_start). */
int32_t kvm_heapSizeFor(int32_t requested);

/* The kit's fatal error: logged; a run in progress ends with its failure result. */
void kvm_fatalError(const char *message);

#ifdef __cplusplus
}
#endif

#endif
