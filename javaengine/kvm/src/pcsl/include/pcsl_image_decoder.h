/* The Java engine's own image decoders: one decoder interface, one factory, and incremental
 * decoders that draw into bitmaps supplied by their creator. Nothing in the system calls the
 * factory (MIDlet pictures are decoded by the window system's image manager through the image
 * store); the family is reached by direct calls only.
 *
 * Pixels are 0xAARRGGBB, unpremultiplied, with 0 for a transparent pixel. Every frame's bitmap
 * holds the whole picture (the frames before it composed in). A decoder is used by one thread
 * at a time. */
#ifndef PCSL_IMAGE_DECODER_H
#define PCSL_IMAGE_DECODER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { PCSL_IMAGE_PNG = 1, PCSL_IMAGE_GIF = 2, PCSL_IMAGE_JPEG = 3 };
enum { PCSL_FRAME_EMPTY = 0, PCSL_FRAME_PARTIAL = 1, PCSL_FRAME_COMPLETE = 2 };
enum { PCSL_FRAME_HAS_ALPHA = 1 };
enum { PCSL_DISPOSE_KEEP = 1, PCSL_DISPOSE_BACKGROUND = 2, PCSL_DISPOSE_PREVIOUS = 3 };
/* Repetition: no repetition, or loop for ever (any other value: that many times). */
enum { PCSL_REPEAT_NONE = -2, PCSL_REPEAT_FOREVER = -1 };

/* The creator's bitmaps: create answers a bitmap of width x height pixels (null when it
 * cannot), rowAddress the first pixel of row y (null outside it). */
typedef struct PcslBitmapOps {
  void *(*create)(void *context, int32_t width, int32_t height);
  void (*free)(void *context, void *bitmap);
  uint32_t *(*rowAddress)(void *context, void *bitmap, int32_t y);
  void (*copy)(void *context, void *target, const void *source);
  void *context;
} PcslBitmapOps;

typedef struct PcslDecoderInfo {
  int32_t type;
  int32_t width, height;
  int32_t repetitionCount;
  int32_t frameCount;
} PcslDecoderInfo;

typedef struct PcslFrame {
  int32_t status;
  int32_t flags;
  int32_t x, y, width, height; /* the part of the picture this frame draws */
  int32_t duration;            /* milliseconds */
  int32_t disposal;
  void *bitmap;                /* whole-picture bitmap, null until the frame starts */
} PcslFrame;

typedef struct PcslImageDecoder PcslImageDecoder;
struct PcslImageDecoder {
  /* data holds every byte received so far; the decoder keeps a copy. 0, or -1 once failed. */
  int32_t (*setData)(PcslImageDecoder *self, const uint8_t *data, size_t length, int32_t allDataReceived);
  /* 0 with info filled once the header is known; -1 before that or when failed. */
  int32_t (*getInfo)(PcslImageDecoder *self, PcslDecoderInfo *info);
  /* The frame's record (null when index is beyond the frames known so far). */
  PcslFrame *(*frameAt)(PcslImageDecoder *self, int32_t index);
  /* Decodes as far as the data goes: the frame's status, or -1 when the decoder failed. */
  int32_t (*decodeFrame)(PcslImageDecoder *self, int32_t index);
  /* Frees every frame's bitmap; a later decodeFrame starts again from the first frame. */
  void (*clearFrames)(PcslImageDecoder *self);
  void (*destroy)(PcslImageDecoder *self);
};

/* kind 1 PNG (and animated PNG), 2 GIF, 3 JPEG; any other kind, null. */
PcslImageDecoder *pcsl_image_decoder_create(int32_t kind, const PcslBitmapOps *ops);
PcslImageDecoder *pcsl_png_decoder_create(const PcslBitmapOps *ops);
PcslImageDecoder *pcsl_gif_decoder_create(const PcslBitmapOps *ops);
PcslImageDecoder *pcsl_jpeg_decoder_create(const PcslBitmapOps *ops);

/* The size a JPEG decoder's picture will be shown at (0 x 0: not known). A picture of more
 * than 1,048,576 pixels is then decoded at 1/2, 1/4 or 1/8 of its size (half the smaller of
 * the two side ratios, at most 4, 3 taken as 2, gives the divisor's half); its frame's width
 * and height are the decoded size. A larger size once decoding began, when it needs a larger
 * scale, frees the frame and decodes again from the start. 0, or -1 for a decoder that is not
 * a JPEG one or has failed. */
int32_t pcsl_jpeg_decoder_setDesiredSize(PcslImageDecoder *decoder, int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif

#endif /* PCSL_IMAGE_DECODER_H */
