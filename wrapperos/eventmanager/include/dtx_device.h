/* The event manager's device layer: the input device fed by the porting input callback,
 * and the storage notifications that reach device listeners. */
#ifndef DTX_DEVICE_H
#define DTX_DEVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Porting input types. */
#define DTX_INPUT_REMOTE 0
#define DTX_INPUT_KEYBOARD 3
#define DTX_INPUT_MOUSE 4
#define DTX_INPUT_TOUCH 13

/* The input callback registered with the porting input. Safe on any thread.
 *  - type 4, mouse: a = mouse code (16 move, 17/18 left down/up, 19/20 right down/up,
 *    21/22 middle down/up, 23/24 left/right double-click, 32/33 wheel away from/towards the
 *    user), b = x << 16 | y; accepted only while the mouse option is on (default on);
 *  - type 13, touch: a = 16 down, 17 move, 18 up; b = address of a 64-byte touch record,
 *    copied before the call returns;
 *  - any other type is a key: a = 0 down, 1 up, 2 press; b = key code (0 is refused);
 *    c = modifier bits.
 * Returns 1 when the event was queued, 0 when refused or the ring ("max-key-num") is full. */
int PortingInputNotify(int type, int a, uintptr_t b, int c, uintptr_t reserved);

/* Turns the acceptance of mouse events on (non-zero) or off. */
void dtx_input_setMouseOption(int on);

/* The storage notification callback handed to the porting device layer: (code, p1, p2)
 * go unchanged to every storage listener. */
int dtx_device_notify(int code, int p1, int p2, int reserved);

#ifdef __cplusplus
}
#endif

#endif
