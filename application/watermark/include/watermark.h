/* The version watermark: a small always-on-top text over the TV picture that shows the
 * middleware version, blinking slowly (60 s on, 20 s off); in a test build (library type
 * "UVO_LIB_TYPE_SUBMIT") a centred panel of system information instead, for ten seconds
 * after start. Its texts come from the system information ("TAVRIX_SYSTEM_VERSION_SHOW" and
 * the panel's keys); without a version text no overlay is made.
 *
 * Threads: the hooks and the window procedure run on the middleware thread (loop 1), where
 * every window operation belongs. The "watermark" (blink) and "watermark_delay" (panel) threads
 * only change the record's flags under its mutex and post the show and hide commands to the
 * module's handler on loop 1. They measure their periods on the SDK clock in short waits, so
 * the test clock moves them. Lock order: the window lock (held by the window system around
 * the window procedure) before the record's mutex; the mutex is never held while a window
 * operation or a post is made from the threads. */
#ifndef WATERMARK_H
#define WATERMARK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The "Watermark" table (2 slots): blinking on and off; both answer 0. */
typedef struct WatermarkInterface {
  int (*enable)(void);
  int (*disable)(void);
} WatermarkInterface;

/* Module hooks (control). initialise makes the overlay and registers "Watermark" (1, also
 * when no overlay could be made); start begins the blinking or the panel (1); stop ends the
 * threads and releases the font and the window (1, or 0 without an overlay); finalise
 * unregisters the table and frees the record. */
int Watermark_initialize(void);
int Watermark_start(void);
int Watermark_stop(void);
int Watermark_finalize(void);

int Watermark_enable(void);
int Watermark_disable(void);

/* Where the overlay's window stands now (screen pixels) and whether it is drawn: 1 when an
 * overlay exists, else 0 and nothing written. For diagnostics and tests. */
int Watermark_getPlace(int *x, int *y, int *width, int *height, int *visible);

#ifdef __cplusplus
}
#endif

#endif
