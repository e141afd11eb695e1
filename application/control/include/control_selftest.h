/* Start-up self tests and diagnostic loads, switched on from config.ini. */
#ifndef CONTROL_SELFTEST_H
#define CONTROL_SELFTEST_H

#ifdef __cplusplus
extern "C" {
#endif

/* "system-test" starting with y/Y: the memory test, then the integer and double layout
 * checks. 1 pass (or not asked for), 0 fail. */
int control_system_test(void);
/* 1 when doubles are little-endian IEEE 754 and an integer converts to the same bytes. */
int uvo_check_double(void);
/* Diagnostic loads; each does nothing unless its key is set. */
void control_memory_test(void);  /* "dmem-test" */
void control_surface_test(void); /* "dmem-test" */
void control_thread_test(void);  /* "test-thread" */
/* "test-download-url": one download of that address through the transport at start; its end
 * is logged ("[CONTROL] test download ..."). */
void control_download_test(void);
/* Elapsed milliseconds of `count` passes of the option's work, or -1 when count <= 0. */
int _platform_performance(int option, int count);

/* The sizes the memory and surface tests use: chunk size and count. */
typedef struct ControlTestPlan {
  long chunkSize;
  long count;
} ControlTestPlan;
ControlTestPlan control_memory_test_plan(void);
ControlTestPlan control_surface_test_plan(void);

/* Milliseconds each diagnostic load sleeps between its steps (20,000 and 5,000 by default;
 * tests shorten them). */
void control_selftest_setPauses(int stepMs, int threadStartMs);

#ifdef __cplusplus
}
#endif

#endif
