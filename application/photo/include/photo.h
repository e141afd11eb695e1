/* The photo viewer's core: the picture list of a local folder or a web directory (at most 256
 * names, sorted on request), the cache window of up to eleven pictures around the current one,
 * the viewer state with its page parameters, page commands, view geometry and slide show, and
 * the information string the page receives after each drawn picture.
 *
 * The plug-in instance (PhotoPluginInstance) owns the viewer (PhotoBrowser), the raw copies of
 * the pictures' bytes and, through the viewer, their image sources. The plug-in's entry points
 * call photo_set_param, photo_page_post_data and photo_browser_procTimer; drawing reports back
 * through photo_picture_drawn.
 *
 * Threads: everything runs on the browser thread, the thread whose loop holds the instance's
 * handlers. Web downloads are transport sessions opened there, so their notices
 * (photo_http_notify) arrive on the same loop: the records need no lock. */
#ifndef PHOTO_H
#define PHOTO_H

#include <cairo.h>
#include <stdint.h>

#include "datastream.h"
#include "gfx_window.h"
#include "image_manager.h"
#include "transport.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PHOTO_MAX_FILES 256
#define PHOTO_NAME_SIZE 256       /* 255 characters and the terminator */
#define PHOTO_READ_BUFFER_SIZE 16384
#define PHOTO_INFO_BUFFER_SIZE 4096
#define PHOTO_WINDOW_REACH 5      /* the cache window: the current picture and five each side */
#define PHOTO_COMMAND_MAX 31      /* characters of a page command's name */
#define PHOTO_ARGUMENT_MAX 254    /* characters of its argument */

/* View modes. */
#define PHOTO_MODE_BROWSE 1
#define PHOTO_MODE_SLIDE 2
#define PHOTO_MODE_ZOOM 3

/* View actions of photo_do_action. */
#define PHOTO_ACTION_NEXT 1 /* or move right by the amount */
#define PHOTO_ACTION_PRE 2  /* or move left */
#define PHOTO_ACTION_UP 3
#define PHOTO_ACTION_DOWN 4
#define PHOTO_ACTION_ROTATE_LEFT 5
#define PHOTO_ACTION_ROTATE_RIGHT 6
#define PHOTO_ACTION_ZOOM 7
#define PHOTO_ACTION_REFIT 9

/* Moves of photo_cache_move and photo_get_decode_data. */
#define PHOTO_MOVE_PREVIOUS 0
#define PHOTO_MOVE_NEXT 1
#define PHOTO_MOVE_STAY 2

/* Cache entry download states and flags. */
#define PHOTO_DOWNLOAD_NONE 0
#define PHOTO_DOWNLOAD_RUNNING 1
#define PHOTO_DOWNLOAD_DONE 2
#define PHOTO_DOWNLOAD_FAILED 3
#define PHOTO_ENTRY_LOADED 0x2

/* List orders (the file sorter's modes). */
#define PHOTO_ORDER_NONE 0
#define PHOTO_ORDER_DATE 2
#define PHOTO_ORDER_NAME 3
#define PHOTO_ORDER_TYPE 4
#define PHOTO_ORDER_SIZE 5

typedef struct PhotoCacheEntry {
  int32_t listIndex;         /* the list index whose data the entry holds, or -1 */
  DataStream *data;          /* the file's bytes: own stream (local) or the session's (web) */
  int32_t length;            /* bytes */
  TransportSession *session; /* download session, null when none */
  uint8_t downloadState;     /* PHOTO_DOWNLOAD_* */
  int32_t flags;             /* PHOTO_ENTRY_LOADED */
} PhotoCacheEntry;

typedef struct PhotoFileEntry {
  int32_t index;
  char name[PHOTO_NAME_SIZE]; /* without the directory */
} PhotoFileEntry;

struct PhotoPluginInstance;

/* The viewer state, one per plug-in instance, zero-filled at allocation. */
typedef struct PhotoBrowser {
  struct PhotoPluginInstance *instance;
  int32_t zoomX, zoomY, zoomWidth, zoomHeight;            /* zoom frame, navigator coordinates */
  int32_t navigatorX, navigatorY, navigatorWidth, navigatorHeight;
  int32_t img_x, img_y, img_w, img_h;                     /* fitted rectangle (fit mode 0) */
  int32_t panX, panY;
  int64_t slideStart;                                     /* ms; 0 = not started */
  int32_t pictureWidth, pictureHeight;                    /* as drawn (after rotation) */
  int32_t decodedWidth, decodedHeight;                    /* the current frame as decoded */
  int32_t rotationTargetWidth, rotationTargetHeight;
  int32_t rotationSide;
  struct _cairo *rotationContext;
  int32_t rotatedWidth, rotatedHeight;
  uint8_t rotated;
  uint8_t animating;
  char currentName[PHOTO_NAME_SIZE];                      /* GB2312 */
  int32_t bytes;
  int32_t nowWidth, nowHeight;
  int32_t angle;                                          /* -270 .. 270, multiples of 90 */
  int32_t saveRotation;
  int32_t viewMode;                                       /* PHOTO_MODE_* */
  PhotoCacheEntry *cache;                                 /* 256 entries */
  int32_t prefetchDistance;                               /* 1..6, 6 = done */
  int32_t curr_index;                                     /* -1 before the first */
  PhotoFileEntry *fileList;                               /* 256 entries */
  int32_t fileCount;
  char *readBuffer;                                       /* PHOTO_READ_BUFFER_SIZE bytes */
  char *infoBuffer;                                       /* PHOTO_INFO_BUFFER_SIZE bytes */
  uint8_t webSource;
  uint8_t listingPending;
  uint8_t deferredAction;                                 /* 1 next, 2 previous, 0 none */
  char dirname[PHOTO_NAME_SIZE];
  char initialFile[PHOTO_NAME_SIZE];
  int32_t duration;                                       /* seconds */
  int32_t transition;                                     /* 0..28, -1 none */
  float m_progres;
  int64_t previousTick;                                   /* ms */
  int32_t smallx, smally, smallscale;
  int32_t original;                                       /* fit mode 0, 1, 2 */
  double scale_num;
  int32_t order;                                          /* PHOTO_ORDER_* */
  int32_t slideSwitch;                                    /* "switch" */
  int32_t smallpicture;
  uint32_t backgroundColor;                               /* ARGB */
  int32_t backgroundAlpha;
  int32_t zoomFactor;
  int32_t moveLeftStep, moveRightStep, moveUpStep, moveDownStep;
  int32_t awaitingDraw;
  uint8_t rotateAndSave;
  ImageSource imageSources[PHOTO_MAX_FILES];
  float progress[PHOTO_MAX_FILES];                        /* transition progress per slot */
  int32_t current_frame, frameCount;
  int64_t lastFrameTime;
  int32_t drawTime, frameDelay;
  TransportSession *listingSession;                       /* the web directory's index page */
  uint8_t reloadAfterDraw;                                /* after a saving draw: 1 read the file again, 2 upright */
} PhotoBrowser;

/* The plug-in instance record. */
typedef struct PhotoPluginInstance {
  int32_t pluginState;
  void *npp;                     /* the engine's instance handle */
  int32_t animationLoopId, animationHandlerId, animationTimerId;
  int32_t slideLoopId, slideHandlerId, slideTimerId;
  GfxWindow *parentWindow;
  GfxWindow *window;
  void *element;                 /* the HTML element's handle, for page notifications */
  int16_t appState;              /* 1 created, 2 starting, 3 running, 4 stopping, 5 stopped */
  uint32_t flags;                /* PHOTO_APP_* */
  int32_t x, y, width, height;   /* the plug-in area */
  int32_t zoomSourceX, zoomSourceY, zoomSourceWidth, zoomSourceHeight;
  PhotoBrowser *viewer;
  uint8_t *rawPictures[PHOTO_MAX_FILES];
  uint8_t madeLoop;              /* the thread had no loop before the instance asked for one */
} PhotoPluginInstance;

#define PHOTO_APP_STOPPED_BY_DESTROY 0x1u
#define PHOTO_APP_VISIBLE 0x2u

/* ---- The module ------------------------------------------------------------------------- */

/* Puts the plug-in ("application/x-tavrix-photo-plugin") in the SDK's plug-in registry: 1. */
int photo_initialize(void);
/* Takes it out again: 1, or 0 when it was not there. */
int photo_finalize(void);

/* ---- The instance's application part -------------------------------------------------- */

/* Area (0, 0, 100, 100), state 1, visible; allocates the zero-filled viewer (transition -1).
 * 0, or -1 when memory runs out. */
int photo_app_init(PhotoPluginInstance *instance);
/* The viewer's window over the plug-in area (style 9, "Photo Browser Application"); on failure
 * state 5 and -1, else 0. */
int photo_app_create_window(PhotoPluginInstance *instance);
void photo_app_destroy_window(PhotoPluginInstance *instance);
/* The window's callback: paints on XWND_MSG_PAINT; every message is consumed (2). */
int photo_app_window_proc(void *instance, int message, uintptr_t p1, uintptr_t p2);
/* The window's paint: the rectangle applied again, then the picture drawn by view mode (zoomed
 * in mode 3, fitted otherwise). */
void photo_app_paint(PhotoPluginInstance *instance);
void photo_paint_by_mode(PhotoPluginInstance *instance);
/* Frees the raw picture copies and destroys the image sources of every slot. */
void photo_app_release_pictures(PhotoPluginInstance *instance);
/* Frees the viewer; the state becomes 5. */
void photo_app_free(PhotoPluginInstance *instance);
/* State 1 or 5 only: 2, then 3 once the viewer is up (window, list, first picture). 1, or 0. */
int photo_app_start(PhotoPluginInstance *instance);
/* The viewer torn down (state 4, then 5). 1. */
int photo_app_stop(PhotoPluginInstance *instance, int byDestroy);
void photo_app_set_state(PhotoPluginInstance *instance, int state, int reason);
/* Kind 8: the plug-in area {x, y, width, height}; an existing window is moved there and the
 * area becomes what the window system applied. */
void photo_app_set_property(PhotoPluginInstance *instance, int kind, const int32_t *rect);
/* 0xFF00: a page command "name:argument" (refused, logged, for a name over 31 or an argument
 * over 254 characters), 1; 0x21: repaint and show again, 1; ignored in state 5, 0. */
int photo_app_handle_message(PhotoPluginInstance *instance, int message, const char *text, int argument);

/* ---- Viewer state, commands and slide show --------------------------------------------- */

/* Applies a page parameter (names without regard to case; others ignored). */
void photo_set_param(PhotoPluginInstance *instance, const char *name, const char *value);
/* Runs a page command (names without regard to case). Ignored until the first picture has been
 * drawn, and refused (logged) for a name over 31 or an argument over 254 characters. */
void photo_page_post_data(PhotoPluginInstance *instance, const char *command, const char *argument);
/* A view action (PHOTO_ACTION_*) with its amount; `deferred` completes a change whose picture
 * was downloaded meanwhile. */
void photo_do_action(PhotoPluginInstance *instance, int action, int amount, int deferred);
void photo_zoom_move(PhotoPluginInstance *instance, int action, int amount);
void photo_cal_current_view_rect(PhotoPluginInstance *instance);
void photo_set_mode(PhotoBrowser *viewer, int mode);
/* Buffers, window, list of `dirname` and the first picture. 0, or -1. */
int photo_browser_new(PhotoPluginInstance *instance);
int photo_browser_destroy(PhotoPluginInstance *instance);
/* The slide timer's handler (user value: the instance). */
int photo_browser_procTimer(uintptr_t instance, int message, uintptr_t p1, uintptr_t p2);
/* Composes the information string into the information buffer: a JavaScript string literal. */
void photo_plugin_post_data(PhotoPluginInstance *instance);
/* What a draw of the current picture leaves behind (the drawing itself aside): the current
 * frame's size as picture and decoded size, the fitted scale and the size drawn, the information
 * string sent to the page, the slide restarted and awaiting-draw cleared. 0, or -1 when there is
 * no picture to draw (no data, no image source, or a frame that does not decode). */
int photo_picture_drawn(PhotoPluginInstance *instance);
/* Tells the page of a failure that leaves nothing drawn (a folder or listing that cannot be
 * read or holds no picture, a picture that cannot be read): the "onplugindata" function gets
 * "URL:<name>;ERROR:<reason>;" and the log one line. */
void photo_tell_failure(PhotoPluginInstance *instance, const char *name, const char *reason);

/* The fitted drawing's geometry of a w × h picture in a W × H area by fit mode. */
typedef struct PhotoFitGeometry {
  double scale;
  double dx, dy; /* destination offsets */
  double ox, oy; /* source offsets */
  int32_t nowWidth, nowHeight;
  int32_t larger; /* the picture is larger than the area in some direction */
} PhotoFitGeometry;
PhotoFitGeometry photo_fit_geometry(int fitMode, int areaWidth, int areaHeight, int width, int height);

/* ---- Drawing ---------------------------------------------------------------------------- */

/* Draws the current picture into the viewer's window (fitted for zoom 0, zoomed for 1) inside
 * the window's paint clip, runs the transition step, arms the next frame of an animated picture
 * and tells the page. 0, or -1 when nothing was drawn (the window keeps its content). */
int npp_photo_draw_img(PhotoPluginInstance *instance, int zoom);
/* A cairo context over the window system's stack buffer, clipped to the window's paint clip;
 * null without a window or buffer. */
cairo_t *npp_photo_window_cairo(GfxWindow *window);
/* Fitted drawing of the frame at the plug-in area (rotated when a rotation is in effect); the
 * zoomed drawing with its navigator; the rotated drawing (and the rotated copy for saving when
 * a save is asked). 0, or -1 for a frame without a surface. */
int npp_photo_daw_cairo(ImageSourceFrame *frame, cairo_t *cr, PhotoPluginInstance *instance);
int npp_photo_daw_enlarge_cairo(ImageSourceFrame *frame, cairo_t *cr, PhotoPluginInstance *instance);
int npp_photo_draw_rotated(cairo_t *cr, cairo_surface_t *frameSurface, int w, int h, cairo_pattern_t *pattern,
                           PhotoPluginInstance *instance);
/* Writes the rotated copy over the current picture's file (".jpg", ".png", ".bmp", ".gif" in
 * lower or upper case), in one step: a failed write leaves the file as it was. Local pictures
 * of the box's storage only. 0 written, -1 not. */
int photo_save_rotated(PhotoPluginInstance *instance);
void photo_color_to_rgba(uint32_t argb, double *red, double *green, double *blue, double *alpha);

/* ---- Transitions and animated pictures ---------------------------------------------------- */

/* Composes one transition step: the new picture (an image of the window surface's size) over
 * the window through the clip of the effect at m_progres. */
void photo_draw_transition(PhotoPluginInstance *instance, cairo_surface_t *picture, cairo_t *cr);
/* The animation timer's handler (user value: the instance): repaints when the transition or
 * the animation moved on. */
int npp_photo_animation_proc(uintptr_t instance, int message, uintptr_t p1, uintptr_t p2);
/* Advances the transition and the animation; 1 when something changed. */
int plugin_photo_should_repaint(PhotoPluginInstance *instance);
/* Arms the timer for the frame after `frame` of an animated picture (or clears the animating
 * flag for a still one, or one played once that reached its last frame). */
void npp_photo_start_Animation(PhotoPluginInstance *instance, ImageSource source, int frame);
void photo_clip_rect(cairo_t *cr, int x, int y, int w, int h);
void photo_clip_out_rect(cairo_t *cr, int x, int y, int w, int h);
void photo_ellipse_path(cairo_t *cr, int x, int y, int w, int h);

/* ---- Directory model and picture cache -------------------------------------------------- */

/* 1 when the name holds a picture extension (".jpg", ".bmp", ".gif", ".wbmp", ".png" or their
 * upper-case forms) anywhere. */
int photo_is_picture_name(const char *name);
int photo_get_filelist(PhotoBrowser *viewer);
void photo_cache_mark_window(PhotoBrowser *viewer);
void photo_cache_clear_window(PhotoBrowser *viewer);
int photo_cache_move(PhotoPluginInstance *instance, const char **name, DataStream **data, int *length, int action);
int photo_load_entry(PhotoPluginInstance *instance, int index, int action);
void photo_prefetch_step(PhotoPluginInstance *instance);
int photo_get_decode_data(PhotoPluginInstance *instance, int action);
int photo_reload_image(PhotoPluginInstance *instance, int index);
TransportSession *photo_http_open(PhotoBrowser *viewer, const char *url);
int photo_http_notify(void *viewer, TransportSession *session, int event, uintptr_t p1, uintptr_t p2);
/* Takes the picture names out of a whole index page (link texts). The count stored. */
int photo_parse_http_listing(PhotoBrowser *viewer, DataStream *stream);
void photo_set_file_name(PhotoBrowser *viewer, int index, const char *name);
/* Copies every byte of the stream, from its start, into `buffer` (at least its total size) and
 * restores the read position. The bytes copied. */
long photo_stream_copy_all(DataStream *stream, void *buffer);

#ifdef __cplusplus
}
#endif

#endif
