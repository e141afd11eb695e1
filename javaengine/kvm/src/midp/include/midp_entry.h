/* The MIDP entry points: how a host runs one MIDlet suite on the Java machine, the two key
 * maps, the machine's event wait and the screen glue between Display.refresh and the host.
 *
 * midp_initalize, midp_start and midp_finalize run on one thread (the machine's);
 * midp_procEvent and midp_stop may be called from any other thread. */
#ifndef MIDP_ENTRY_H
#define MIDP_ENTRY_H

#include <stdint.h>

#include "mc_graphics.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MIDP_EXPORT __attribute__((visibility("default")))

/* Pixel sizes: a first word (always 1), large, medium, small and the default font. */
typedef struct MidpFontPixel {
  int32_t first;
  int32_t large;
  int32_t medium;
  int32_t small;
  int32_t defaultSize;
} MidpFontPixel;

typedef void (*MidpRefreshCallback)(void *owner, int x, int y, int width, int height);

/* Filled by the host, read once by midp_initalize. */
typedef struct MidpStartRecord {
  int32_t heapSize; /* 0 lets the machine choose */
  const uint8_t *jar;
  int32_t jarLength;
  const char *jad; /* zero-terminated within jadLength */
  int32_t jadLength;
  MidpFontPixel fontPixel;
  McSurface *surface;
  int32_t reserved0;
  int32_t reserved1;
  int32_t width;
  int32_t height;
  void *owner;
  MidpRefreshCallback refresh;
} MidpStartRecord;

/* Port states. */
enum {
  MIDP_STATE_NONE = 0,
  MIDP_STATE_INITIALIZED = 1,
  MIDP_STATE_STARTED = 2,
  MIDP_STATE_STOPPING = 3,
  MIDP_STATE_STOPPED = 4,
  MIDP_STATE_FINALIZED = 5,
};

/* The screen glue's record. */
typedef struct MidpScreen {
  McSurface *surface;
  int32_t xOffset;
  int32_t yOffset;
  int32_t width;
  int32_t height;
  void *owner;
  MidpRefreshCallback refresh;
  int32_t image;
  int32_t graphics;
  MidpFontPixel fontPixel;
} MidpScreen;

/* For the device-capability natives. */
typedef struct MidpDeviceCaps {
  int32_t width;
  int32_t height;
  int32_t adornedHeight; /* height - 20 */
  int32_t eraseColor;    /* 0xFFFFFF */
  int32_t displayDepth;  /* 24 */
  int32_t alphaLevels;   /* 255 */
  int32_t capabilities;  /* bit 0 colour, 1 pointer, 2 motion, 3 repeat, 4 double buffered */
  int32_t reserved;
} MidpDeviceCaps;

/* A key map pair; a from code of 0 marks an empty slot. */
typedef struct MidpKeyMapEntry {
  int32_t from;
  int32_t to;
} MidpKeyMapEntry;

/* Key map 0: the application's (the page's "-Xkeymap"); 1: the project's ("kvm-key-map"). */
MIDP_EXPORT int midp_initializeKeyMap(const char *text, int index);
MIDP_EXPORT int midp_initalize(const MidpStartRecord *record);
MIDP_EXPORT int midp_start(void);
MIDP_EXPORT int midp_procEvent(int type, int code, int p2);
MIDP_EXPORT int midp_findAppKeyMapConfig(int *code);
MIDP_EXPORT int midp_findProjectKeyMapConfig(int *code);
MIDP_EXPORT int midp_stop(void);
MIDP_EXPORT int midp_finalize(void);

/* The port state (MIDP_STATE_*). */
int midp_state(void);

/* The machine's event wait: one queued message turned into machine events. */
int midp_getEvent(int forever, uint32_t timeoutLow, uint32_t timeoutHigh);

/* Key maps. */
int midp_init_keyMap(const char *text, int index);
int midp_Key_AddImpl(int code, int index);
/* The map's pairs (count) and capacity, for inspection. */
const MidpKeyMapEntry *midp_keyMap(int index, int *count, int *capacity);
void midp_freeKeyMaps(void);

/* The class of "MIDlet-1:" (third field) into buffer: 0, or -1 when missing, empty or too
 * long for the buffer with its terminator. The scan stops at the first zero byte or at
 * length, whichever comes first. */
int midp_getMidletClassName(const char *jad, int32_t length, char *buffer, int size);

/* Screen glue. */
int midp_screen_initialize(const MidpScreen *screen);
int midp_screen_refresh(int x, int y, int width, int height);
int midp_screen_finalize(void);
int midp_screen_setFontPixel(const MidpFontPixel *pixel);
int midp_screen_getCaps(MidpDeviceCaps *caps);
int midp_screen_getGraphics(void);
/* A 32-bit FNV-1a digest of the screen image's pixels; 0 while no screen is up. */
uint32_t midp_screen_digest(void);
/* The colour the display shows for rgb (0xAABBGGRR: red level in the low byte). */
uint32_t lcdui_deviceColor(uint32_t rgb, int gray);

/* Keys offered to the native popup and command menu; 1 taken (with *out), 0 declined. */
int midp_handlePopupKey(int code, int *out);
int midp_handleMenuKey(int code, int *out);
int midp_handleSoftKey(int code, int *out);
void midp_initMenu(void);
void midp_resetMenu(void);

#ifdef __cplusplus
}
#endif

#endif
