/* The shell window: the window module's hooks, its handler on event loop 1 (every key,
 * pointer, timer and repaint message reaches the window manager through it), the window
 * lock, the one-shot repaint timer, the key lock, the screen update and the key-name table. */
#ifndef WINDOW_MANAGER_H
#define WINDOW_MANAGER_H

#include <stdint.h>

#include "mc_graphics.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Hooks: initialise (writes the loop id and handler id when the pointers are given),
 * stop (one final repaint), exit. */
int window_manager_init(int *loopId, int *handlerId, int value);
int window_manager_stop(void);
int window_manager_exit(void);

/* The handler on loop 1 (an McEventProc: user value = the shell window record). */
int brellian_window_event_proc2(uintptr_t record, int message, uintptr_t p1, uintptr_t p2);

void window_manager_request_timer(void);
void window_manager_flush_timer(void);
/* Flushes a screen rectangle of the stack buffer to the display (blit, sync, OSD update). */
void window_manager_update(int x, int y, int w, int h, int modeChanged);
void window_manager_key_lock(void);
void window_manager_key_unlock(void);
void window_manager_get_margins(int *left, int *top);
McGraphicsWindow *window_manager_get_graphics_window(void);
void window_manager_set_opacity(int value);
void window_manager_set_page_view_size(int w, int h);
void window_manager_get_page_view_size(int *w, int *h);
/* The code of a key or command name (any case); 0 for "", -1 for null or unknown. */
int window_manager_key_code(const char *name);
int window_manager_stub(void);

/* The sequence number the newest repaint timer carries (its message's p2). */
int window_manager_timer_seq(void);

/* The loop and handler of the shell window (0 before initialisation). */
int window_manager_loop_id(void);
int window_manager_handler_id(void);

/* The window lock: every window operation holds it. Recursive. */
void window_manager_lock(void);
void window_manager_unlock(void);

#ifdef __cplusplus
}
#endif
#endif
