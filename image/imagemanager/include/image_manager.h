/* The image manager: encoded image bytes in, decoded frames out.
 *
 * A caller hands the first bytes of an image to _image_source_create and gets an
 * ImageSource: the decoder of the plug-in that the signature names (BMP, GIF, PNG, JPEG).
 * It then feeds all data received so far with _image_source_set_data, asks for the size
 * with _image_source_get_info, takes frames with _image_source_get_frame and reaches their
 * bitmaps through _image_frame_get_info or _image_frame_reserve / _image_frame_release.
 * Frames belong to the decoder; callers never free them.
 *
 * Synchronous sources (asyncDecode 0) run every call on the caller's thread and take no
 * lock: one thread at a time per source. Asynchronous sources are prepared by the thread
 * "image": info and decoding are queued there, and frames are handed out once marked
 * decoded. Locks of that mode: the manager lock (entry list, request queue), each entry's
 * lock (flags, frame count, marks) and each entry's decode lock (every decoder call); no
 * path holds two of them at once.
 *
 * Logs go under "debug-imageManager-level". Debug dumps: "save-image-to-png" and
 * "save-image-to-bmp" ("yes" for the working directory, else a directory), with
 * "save-image-bmp-bits" 24 or 32. */
#ifndef IMAGE_MANAGER_H
#define IMAGE_MANAGER_H

#include <stddef.h>
#include <stdint.h>

#include "graphics_bitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *ImageSource; /* the decoder; its first word points to its ImageDecoderOps */
typedef void (*ImageDecoderCallback)(void *decoder, int32_t event, void *user);

enum { IMAGE_TYPE_PNG = 0, IMAGE_TYPE_BMP = 1, IMAGE_TYPE_JPG = 2, IMAGE_TYPE_GIF = 3, IMAGE_TYPE_ICO = 4 };

typedef struct ImageSourceInfo {
  int32_t width, height;
  int32_t type;            /* IMAGE_TYPE_* */
  int32_t repetitionCount; /* -2 when not animated */
  int32_t frameCount;
} ImageSourceInfo;

enum {
  IMAGE_FRAME_EMPTY = 0,
  IMAGE_FRAME_PARTIAL = 1,
  IMAGE_FRAME_COMPLETE = 2,
  IMAGE_FRAME_EXTERNAL = 3
};
enum { IMAGE_FRAME_HAS_ALPHA = 1, IMAGE_FRAME_IS_COMPLETE = 2 };

/* The head of every frame record; plug-ins append fields of their own behind it. */
typedef struct ImageSourceFrame {
  int32_t frameIndex;
  int32_t reservedNum;
  int32_t frameState; /* IMAGE_FRAME_* */
  int32_t renderWidth, renderHeight;
  int32_t width, height;
  void *hsurface, *cairoSurface; /* only printed */
  int32_t duration;              /* ms */
  int32_t flags;                 /* IMAGE_FRAME_HAS_ALPHA | IMAGE_FRAME_IS_COMPLETE */
  ImageSource decoder;           /* null for an external frame */
  GraphicsBitmap bitmap;
} ImageSourceFrame;

typedef struct ImageFrameInfo {
  int32_t width, height;
  McSurface *surface;
  cairo_surface_t *cairoSurface;
  int32_t duration;
  int32_t flags;
} ImageFrameInfo;

/* The eight operations of a decoder plug-in, in slot order. */
typedef struct ImageDecoderOps {
  void (*set_data)(ImageSource decoder, const uint8_t *data, int32_t length, int32_t allDataReceived);
  int32_t (*get_info)(ImageSource decoder, ImageSourceInfo *out, int32_t arg);
  int32_t (*get_hot_spot)(ImageSource decoder, int32_t *x, int32_t *y);
  ImageSourceFrame *(*get_frame)(ImageSource decoder, int32_t index);
  int32_t (*decode_frame)(ImageSource decoder, ImageSourceFrame *frame, int32_t hint);
  void (*clear_frames)(ImageSource decoder, int32_t clearBeforeFrame);
  void (*destroy)(ImageSource decoder);
  void (*set_data_alt)(ImageSource decoder, const uint8_t *data, int32_t length, int32_t allDataReceived);
} ImageDecoderOps;

/* A plug-in's create function. */
typedef ImageSource (*ImageDecoderCreate)(int32_t useMemoryBitmap, int32_t asyncDecode, ImageDecoderCallback cbf,
                                          const GraphicsBitmapOps *ops);

/* ---- Module hooks (control module) -------------------------------------------------- */
int graphics_image_init(void);
int graphics_image_start(void);
void graphics_image_stop(void);
void graphics_image_finalize(void);

/* ---- Sources (a null handle does nothing and gives 0 or null) ----------------------- */
ImageSource _image_source_create(const uint8_t *data, int32_t length, int32_t useMemoryBitmap, int32_t asyncDecode);
ImageSource _image_source_create_with_bucket(const uint8_t *data, int32_t length, int32_t useMemoryBitmap,
                                             int32_t asyncDecode, ImageDecoderCallback cbf);
void _image_source_destroy(ImageSource source);
/* `data` holds all bytes so far and stays valid and unchanged until the next call. */
void _image_source_set_data(ImageSource source, const uint8_t *data, int32_t length, int32_t allDataReceived);
void _image_source_set_data_alt(ImageSource source, const uint8_t *data, int32_t length, int32_t allDataReceived);
int32_t _image_source_get_info(ImageSource source, ImageSourceInfo *out, int32_t arg);
ImageSourceFrame *_image_source_get_frame(ImageSource source, int32_t index);
void _image_source_clear_frames(ImageSource source, int32_t clearBeforeFrame);
int32_t _image_source_get_hot_spot(ImageSource source, int32_t *x, int32_t *y);

/* ---- Frames ------------------------------------------------------------------------- */
/* Decodes as far as the data allows and describes the frame: 1 only when complete. */
int32_t _image_frame_get_info(ImageSourceFrame *frame, ImageFrameInfo *out);
int32_t _image_frame_get_info0(ImageSourceFrame *frame, ImageFrameInfo *out, int32_t hint);
/* The bitmap of a complete frame (reservedNum + 1), or null. */
GraphicsBitmap *_image_frame_reserve(ImageSourceFrame *frame);
void _image_frame_release(ImageSourceFrame *frame);
void _image_frame_set_render_size(ImageSourceFrame *frame, int32_t renderWidth, int32_t renderHeight);
void _image_frame_clear(ImageSourceFrame *frame);
cairo_surface_t *_image_frame_premultiply(ImageSourceFrame *frame);
ImageSourceFrame *_image_frame_create_external(const GraphicsBitmap *src, int32_t width, int32_t height);
void _image_frame_free_external(ImageSourceFrame *frame);

/* ---- JPEG helpers ------------------------------------------------------------------- */
/* Forwarded unchanged to the JPEG plug-in's jpeg_decode_to_surface (a complete JPEG into a
 * new porting surface, *surface; 1 or 0) and jpeg_encode_thumbnail (a complete frame as a
 * small JPEG in *output, owned by the caller; its byte count). 0 while no JPEG plug-in has
 * registered them. */
typedef int32_t (*ImageJpegDecodeToSurface)(void **surface, const uint8_t *data, int32_t length, int32_t *width,
                                            int32_t *height);
typedef int32_t (*ImageJpegEncodeThumbnail)(ImageSourceFrame *frame, uint8_t **output);
void image_manager_register_jpeg_helpers(ImageJpegDecodeToSurface decode, ImageJpegEncodeThumbnail encode);
int32_t _image_jpeg_decode_to_surface(void **surface, const uint8_t *data, int32_t length, int32_t *width,
                                      int32_t *height);
int32_t _image_jpeg_encode_thumbnail(ImageSourceFrame *frame, uint8_t **output);

/* ---- Plug-in help ------------------------------------------------------------------- */
/* width × height × bytesPerPixel with overflow checks, within the memory still free
 * (the budget, else the heap or the machine, minus the bytes in use). 1 and *bytes set when
 * it fits, 0 otherwise (also for non-positive sizes). Every allocation sized by an image
 * goes through it. */
int32_t image_pixels_fit(int64_t width, int64_t height, int64_t bytesPerPixel, size_t *bytes);

/* Sets the create function of a plug-in by image type (IMAGE_TYPE_*); null removes it.
 * BMP is built in; the GIF, PNG and JPEG plug-ins live in their own modules. */
void image_manager_register_decoder(int32_t type, ImageDecoderCreate create);

/* How many requests the image thread has queued (tests and diagnostics). */
int32_t image_manager_queued_requests(void);

#ifdef __cplusplus
}
#endif

#endif
