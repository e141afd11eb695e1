// The JPEG decoder plug-in over libjpeg in suspending mode, and the surface and thumbnail
// services.
//
// The source manager never blocks: when the data so far is used up, libjpeg suspends and the
// run returns; the next run hands it the bytes that arrived since (the data is kept by
// pointer and offset only, never copied, and may move between calls). Progressive pictures
// are decoded in buffered-image mode, each output pass rewriting the frame.
//
// Output pixels are 32-bit words 0xFFRRGGBB: libjpeg writes them itself for grey, RGB and
// YCbCr sources (its BGRA extension, bytes B, G, R, 0xFF); CMYK and YCCK sources come out as
// CMYK and are converted here as inverted CMYK. libjpeg's whole-picture buffers are limited
// by max_memory_to_use; without backing store, a picture that needs more fails with
// "Backing store not supported". libjpeg allocates through its own allocator, outside the
// middleware's memory report.
//
// libjpeg errors leave through a long jump; no C++ object with a destructor lives across one.
#include "jpeg_decoder.h"

#include "mc_mem.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "tavrix_porting.h"

#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstring>

#define JPEG_LOG(level, ...) SDK_LOG("debug-libjpeg-level", level, __VA_ARGS__)

// The window system's page view (its first two values are the screen size). Weak: programs
// without the window system (fuzzers, benchmarks) decode at full size.
extern "C" int gfx_window_get_page_view_rect(int ignored, int *w, int *h, int *prevW, int *prevH)
    __attribute__((weak));

namespace {

// The grant when no memory budget is configured. Requests up to this size are met in full, larger
// ones are cut to it.
constexpr long kDefaultGrant = 2560L * 1440L * 3L;  // 11,059,200
// Held back from the budget before anything is granted. With a budget of 64 MiB and a peak of 40
// MiB, the grant is 23 MiB.
constexpr long kReserve = 1024L * 1024L;

// The order matters: runDecoder takes a state of kStartDecompress or later as proof that the
// header was parsed.
enum State { kReadHeader = 0, kStartDecompress = 1, kProgressive = 2, kSequential = 3, kFinish = 4, kFailedState = 5 };

// pub must stay the first member. libjpeg knows only the jpeg_error_mgr, and onErrorExit casts
// that pointer back to the whole struct to find the jump buffer. SourceManager and
// MemoryDestination rely on the same layout.
struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

struct Reader;

struct SourceManager {
  jpeg_source_mgr pub;
  Reader *reader;
};

// Where decoded rows go: the frame's bitmap, or a porting surface.
struct Sink {
  virtual ~Sink() = default;
  // Called once the output size is known, before the first row; false fails the decode.
  virtual bool begin(int32_t width, int32_t height) = 0;
  // The destination of output row y (4 × width bytes), valid until end(); null drops it.
  virtual uint32_t *row(int32_t y) = 0;
  // Called after each run, also a suspended or failed one, so it must cope with begin() or row()
  // never having been reached.
  virtual void end() = 0;
};

// Everything that has to survive a suspension. The struct must not be moved or copied once
// created: cinfo points at the error and source managers inside it, and the source points back at
// the reader.
struct Reader {
  jpeg_decompress_struct cinfo;
  ErrorManager error;
  SourceManager source;
  bool created;
  State state;
  // handed minus the source's bytes_in_buffer is the offset of the first byte libjpeg has not
  // consumed; feed() rebuilds the read pointer from it.
  size_t handed;  // bytes of the data handed to libjpeg so far
  size_t toSkip;  // bytes libjpeg asked to skip that have not arrived yet
  bool cmyk;
  // Where in an output pass a suspension struck: passOpen from jpeg_start_output to the end of
  // jpeg_finish_output, finishingPass once all rows are out, shownAny after the first whole pass.
  bool passOpen, finishingPass, shownAny;
  bool reachedEnd;   // the source's term-source ran
  bool cutShort;     // taken as ending at the last row written
  int32_t rowsOut;   // rows written in the current pass
  uint8_t *sample;   // one CMYK row
  // Set by runDecoder only. jpeg_decode_to_surface leaves it false and so decodes at full size.
  bool screenFit;
};

// Returns the denominator of a scale of 100/d, or 0 for full size. Without a window system both
// screen sides stay 0, which also means full size.
int32_t screenFitDenominator(int32_t width, int32_t height) {
  int screenW = 0, screenH = 0;
  if (gfx_window_get_page_view_rect) gfx_window_get_page_view_rect(0, &screenW, &screenH, nullptr, nullptr);
  JPEG_LOG(100, "[image][decode][jpeg] imageWidth:%d imageHeight:%d \n", width, height);
  if (screenW <= 0 || screenH <= 0) return 0;
  // Shrinks only when both sides exceed the screen by more than a tenth; the larger ratio decides.
  // On a 1280×720 screen, 3840×1440 gives max(300, 200) = 300, a scale of one third, while
  // 3840×720 stays at full size because its height does not exceed the screen's. The 64-bit
  // products cannot overflow.
  if (int64_t{width} * 10 > int64_t{screenW} * 11 && int64_t{height} * 10 > int64_t{screenH} * 11)
    return static_cast<int32_t>(std::max(int64_t{width} * 100 / screenW, int64_t{height} * 100 / screenH));
  return 0;
}

// ---- libjpeg hooks ----------------------------------------------------------------------

void onErrorExit(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  JPEG_LOG(7, "[image][decode][jpeg] libjpeg error: %s\n", message);
  // libjpeg requires that error_exit does not return. The jump lands in createDecompressor, run or
  // encodeThumbnail, whichever set this buffer last, so a libjpeg call that can raise an error
  // must run beneath one of them.
  longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

// Replaces the standard handler and with it the count of warnings: damaged data that libjpeg
// merely warns about does not fail the decode.
void onMessage(j_common_ptr, int) {}

void initSource(j_decompress_ptr) {}
boolean fillInput(j_decompress_ptr) { return FALSE; }  // suspend until more data arrives
// libjpeg gives this hook no way to suspend, so the part of a skip beyond the buffer is noted in
// toSkip and taken off by feed(). A skip of 1,000 bytes with 300 in the buffer empties it and
// leaves 700 to skip.
void skipInput(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto *src = reinterpret_cast<SourceManager *>(cinfo->src);
  const size_t n = static_cast<size_t>(count);
  if (n > src->pub.bytes_in_buffer) {
    src->reader->toSkip += n - src->pub.bytes_in_buffer;
    src->pub.next_input_byte += src->pub.bytes_in_buffer;
    src->pub.bytes_in_buffer = 0;
  } else {
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= n;
  }
}
void termSource(j_decompress_ptr cinfo) { reinterpret_cast<SourceManager *>(cinfo->src)->reader->reachedEnd = true; }

std::atomic<long> g_budget{-1};  // bytes; 0 = no budget; -1 = not read yet

// Reads the setting once and keeps it for the life of the process. A zero or negative setting is
// stored as 0, so that -1 can only mean that it has not been read.
long budget() {
  long b = g_budget.load();
  if (b < 0) {
    const int kib = sdk_ini_getInt("middleware-memory-max-size");
    b = kib > 0 ? long{kib} * 1024 : 0;
    g_budget.store(b);
  }
  return b;
}

// jpeg_create_decompress reports failure through error_exit, so it needs a jump target of its own;
// run() sets its target later. The target is valid only until this function returns.
bool createDecompressor(Reader *r) {
  if (setjmp(r->error.jump)) return false;
  jpeg_create_decompress(&r->cinfo);
  return true;
}

bool createReader(Reader *r) {
  std::memset(static_cast<void *>(r), 0, sizeof *r);
  // The error manager must be in place before the decompressor is created, since creation already
  // reports through it. The source is attached afterwards because jpeg_create_decompress clears
  // the rest of cinfo.
  r->cinfo.err = jpeg_std_error(&r->error.pub);
  r->error.pub.error_exit = onErrorExit;
  r->error.pub.emit_message = onMessage;
  // On failure the reader owns nothing yet, and the callers free its memory without calling
  // destroyReader.
  if (!createDecompressor(r)) return false;
  r->created = true;
  r->source.pub.init_source = initSource;
  r->source.pub.fill_input_buffer = fillInput;
  r->source.pub.skip_input_data = skipInput;
  r->source.pub.resync_to_restart = jpeg_resync_to_restart;
  r->source.pub.term_source = termSource;
  r->source.reader = r;
  r->cinfo.src = &r->source.pub;
  // The whole-picture buffers of progressive pictures stay within the memory granted.
  r->cinfo.mem->max_memory_to_use = std::max(1L, jpeg_decoder_mem_available(1L << 30));
  r->state = kReadHeader;
  return true;
}

// Releases what the reader owns but not the Reader itself, which the caller frees.
void destroyReader(Reader *r) {
  if (r->created) jpeg_destroy_decompress(&r->cinfo);
  MC_FREE(r->sample);
  r->sample = nullptr;
  r->created = false;
}

// Hands libjpeg the bytes that arrived since the last run.
void feed(Reader *r, const uint8_t *data, size_t length) {
  const size_t inBuffer = r->source.pub.bytes_in_buffer;
  // The data may have moved, so the pointer is computed afresh. With 1,000 bytes handed over, 200
  // of them unconsumed, and a new length of 1,500, libjpeg continues at offset 800 with 700 bytes.
  // The length must never be less than in the run before.
  r->source.pub.next_input_byte = data + (r->handed - inBuffer);
  r->source.pub.bytes_in_buffer = inBuffer + (length - r->handed);
  r->handed = length;
  // An outstanding skip comes off before libjpeg sees the new bytes. If 700 are still to be
  // skipped and 500 arrived, libjpeg gets an empty buffer and 200 remain for the next run.
  if (r->toSkip) {
    const size_t n = std::min(r->toSkip, r->source.pub.bytes_in_buffer);
    r->source.pub.next_input_byte += n;
    r->source.pub.bytes_in_buffer -= n;
    r->toSkip -= n;
  }
}

void convertCmyk(const uint8_t *cmyk, uint32_t *out, JDIMENSION width) {
  // Inverted (Adobe) CMYK: each channel already holds 255 − ink.
  for (JDIMENSION i = 0; i < width; ++i, cmyk += 4) {
    const uint32_t k = cmyk[3];
    // Since both factors are at most 255, each result fits its byte without clamping. For C 255, M
    // 128, Y 0 and K 128 the channels are 128, 64 and 0, giving 0xFF804000.
    out[i] = 0xFF000000u | (cmyk[0] * k / 255) << 16 | (cmyk[1] * k / 255) << 8 | (cmyk[2] * k / 255);
  }
}

// Outputs rows of the current pass; true when the pass is complete. A suspension after at
// least half of the rows with all data received ends the picture at the current row.
bool outputRows(Reader *r, Sink *sink, bool allData) {
  j_decompress_ptr c = &r->cinfo;
  // output_scanline is libjpeg's own counter and does not move on a suspension, so the next run
  // continues with the row that could not be delivered.
  while (c->output_scanline < c->output_height) {
    const JDIMENSION y = c->output_scanline;
    uint32_t *dest = sink->row(static_cast<int32_t>(y));
    // A row without a destination must still be read, or libjpeg would not advance. The sample row
    // serves for that and for CMYK; both output formats take four bytes a pixel.
    JSAMPROW target = r->cmyk || !dest ? r->sample : reinterpret_cast<JSAMPROW>(dest);
    if (jpeg_read_scanlines(c, &target, 1) != 1) {
      // Only single-scan pictures may be cut here; for the others runStates decides, since an
      // earlier pass may have filled the frame. Of 101 rows, stopping at row 50 is not enough,
      // while stopping at row 51 keeps rows 0 to 50.
      if (!allData || c->output_scanline * 2 < c->output_height || r->state == kProgressive) return false;
      r->cutShort = true;
      r->rowsOut = static_cast<int32_t>(c->output_scanline);
      return true;
    }
    if (r->cmyk && dest) convertCmyk(r->sample, dest, c->output_width);
  }
  r->rowsOut = static_cast<int32_t>(c->output_height);
  return true;
}

// Runs the state machine as far as the data allows. 1 when the picture is done (or, in
// stop-at-size mode, its size known), 0 when libjpeg waits for data, -1 on failure.
int runStates(Reader *r, Sink *sink, bool stopAtSize, bool allData) {
  j_decompress_ptr c = &r->cinfo;
  // A break inside the switch goes on with the next state, and a return ends the run. The state
  // changes only after its step succeeded, so a suspended libjpeg call is simply made again by the
  // next run.
  for (;;) {
    switch (r->state) {
      case kReadHeader: {
        JPEG_LOG(100, "[image][decode][jpeg] jpeg_read_header\n");
        // With TRUE, a stream that holds only tables raises an error, so a return other than
        // suspension means that a picture header was read.
        if (jpeg_read_header(c, TRUE) == JPEG_SUSPENDED) return 0;
        switch (c->jpeg_color_space) {
          case JCS_GRAYSCALE:
          case JCS_RGB:
          case JCS_YCbCr: c->out_color_space = JCS_EXT_BGRA; break;
          case JCS_CMYK:
          case JCS_YCCK:
            c->out_color_space = JCS_CMYK;
            r->cmyk = true;
            break;
          default: return -1;
        }
        // This asks for several scans, not for progressive coding: a baseline file whose
        // components come in separate scans also takes the kProgressive path. It must be set
        // before jpeg_start_decompress.
        c->buffered_image = jpeg_has_multiple_scans(c);
        if (r->screenFit) {
          if (const int32_t d = screenFitDenominator(static_cast<int32_t>(c->image_width),
                                                      static_cast<int32_t>(c->image_height))) {
            c->scale_num = 100;
            c->scale_denom = static_cast<unsigned>(d);
          }
        }
        // Fills in output_width and output_height from the scale, so that a run that stops at the
        // size can already report them.
        jpeg_calc_output_dimensions(c);
        r->state = kStartDecompress;
        if (stopAtSize) return 1;
        break;
      }
      case kStartDecompress:
        JPEG_LOG(100, "[image][decode][jpeg] JPEG_START_DECOMPRESS\n");
        c->dct_method = JDCT_ISLOW;
        c->dither_mode = JDITHER_FS;
        c->do_fancy_upsampling = TRUE;
        c->two_pass_quantize = FALSE;
        c->do_block_smoothing = TRUE;
        JPEG_LOG(100, "[image][decode][jpeg] jpeg_calc_output_dimensions\n");
        jpeg_calc_output_dimensions(c);
        // A suspension in jpeg_start_decompress brings the next run through this state again; the
        // test keeps it from allocating a second row.
        if (!r->sample) {
          r->sample = static_cast<uint8_t *>(MC_MALLOC(size_t{c->output_width} * 4));
          if (!r->sample) return -1;
        }
        JPEG_LOG(100, "[image][decode][jpeg] jpeg_start_decompress\n");
        if (!jpeg_start_decompress(c)) return 0;
        if (!sink->begin(static_cast<int32_t>(c->output_width), static_cast<int32_t>(c->output_height))) return -1;
        r->state = c->buffered_image ? kProgressive : kSequential;
        break;
      case kSequential:
        JPEG_LOG(100, "[image][decode][jpeg] JPEG_DECOMPRESS_SEQUENTIAL\n");
        if (!outputRows(r, sink, allData)) return 0;
        // Returns without jpeg_finish_decompress, which raises an error while rows are still
        // unread.
        if (r->cutShort) return 1;
        r->state = kFinish;
        break;
      case kProgressive: {
        JPEG_LOG(100, "[image][decode][jpeg] JPEG_DECOMPRESS_PROGRESSIVE\n");
        for (;;) {
          if (!r->passOpen) {
            int status;
            // Takes in all that has arrived before a scan is chosen, so several scans received
            // together cost one output pass instead of one each.
            do status = jpeg_consume_input(c);
            while (status != JPEG_SUSPENDED && status != JPEG_REACHED_EOI);
            const bool complete = jpeg_input_complete(c);
            // A new pass only shows something new: a later scan, or the complete picture.
            if (r->shownAny && !complete && c->input_scan_number <= c->output_scan_number) {
              if (allData) {  // the data ended before the last scan: keep what is shown
                // rowsOut still holds the full height from the last completed pass, so the picture
                // keeps all its rows.
                r->cutShort = true;
                return 1;
              }
              return 0;
            }
            int scan = c->input_scan_number;
            // The newest scan may be only partly received. The one before it can be output without
            // waiting: with input in scan 3, the first pass shows scan 2.
            if (!r->shownAny && scan > 1 && !complete) --scan;
            if (!jpeg_start_output(c, scan)) return 0;
            // Set only once the pass has started. Calling jpeg_start_output again in the middle of
            // a pass would raise a libjpeg state error.
            r->passOpen = true;
            JPEG_LOG(50, "[image][decode][jpeg] begin output line\n");
          }
          if (!r->finishingPass) {
            if (!outputRows(r, sink, allData)) {
              // An earlier pass already filled the frame, so the rows this pass did not reach keep
              // their coarser content. Without such a pass the result is 0, which runDecoder turns
              // into a failure when all data is in.
              if (allData && r->shownAny) {
                r->cutShort = true;
                return 1;
              }
              return 0;
            }
            r->finishingPass = true;
          }
          // Reads on until the scan after the displayed one begins or the input ends, so it can
          // suspend although every row is out.
          if (!jpeg_finish_output(c)) return 0;
          r->finishingPass = false;
          r->passOpen = false;
          r->shownAny = true;
          // Leaves the pass loop only when the pass just shown was the last scan of a complete
          // input; otherwise another pass follows.
          if (jpeg_input_complete(c) && c->input_scan_number == c->output_scan_number) break;
        }
        r->state = kFinish;
        break;
      }
      case kFinish:
        if (!jpeg_finish_decompress(c)) return 0;
        return 1;
      case kFailedState: return -1;
    }
  }
}

// One run over all data so far, under the long jump. Returns as runStates.
int run(Reader *r, Sink *sink, const uint8_t *data, size_t length, bool stopAtSize, bool allData) {
  // Errors raised in feed() or runStates() come back here as -1. The decompressor cannot be
  // continued after that, and both callers destroy the reader.
  if (setjmp(r->error.jump)) return -1;
  feed(r, data, length);
  return runStates(r, sink, stopAtSize, allData);
}

// ---- The plug-in ------------------------------------------------------------------------

struct JpegDecoder;

struct FrameSink final : Sink {
  JpegDecoder *decoder = nullptr;
  bool begin(int32_t width, int32_t height) override;
  uint32_t *row(int32_t y) override;
  void end() override;
  uint32_t **rows = nullptr;
  bool locked = false;
};

// Created zeroed by jpeg_decoder_create. data is borrowed from the caller and has to be valid
// during each run. The header sizes are the picture's own, the output sizes those after scaling to
// the screen.
struct JpegDecoder {
  const ImageDecoderOps *ops;
  const uint8_t *data;
  size_t length;
  bool failed, sizeKnown, allData, finished, started;
  int32_t flags;  // bit 0 useMemoryBitmap, bit 1 asyncDecode
  Reader *reader;
  int32_t headerWidth, headerHeight;
  int32_t outputWidth, outputHeight;
  int32_t type, repetitionCount, frameCount;
  ImageSourceFrame *frame;
  FrameSink *sink;
  ImageDecoderCallback cbf;
};

// Shared by all JPEG decoders of the process: the first table passed to jpeg_decoder_create stays,
// and later ones are ignored.
std::atomic<const GraphicsBitmapOps *> g_bitmapOps{nullptr};

const GraphicsBitmapOps *bitmapOps() {
  const GraphicsBitmapOps *ops = g_bitmapOps.load();
  return ops ? ops : graphics_bitmap_ops();
}

// Created on first need, by getFrame or by the first decode, and then kept until destroy(). Null
// when memory runs out.
ImageSourceFrame *frameRecord(JpegDecoder *d) {
  if (!d->frame) {
    d->frame = static_cast<ImageSourceFrame *>(MC_CALLOC(1, sizeof(ImageSourceFrame)));
    if (d->frame) d->frame->decoder = d;
  }
  return d->frame;
}

bool FrameSink::begin(int32_t width, int32_t height) {
  ImageSourceFrame *f = frameRecord(decoder);
  if (!f) return false;
  if (f->frameState != IMAGE_FRAME_EMPTY) return true;
  if (!image_pixels_fit(width, height, 4, nullptr) ||
      !bitmapOps()->create_for_image(&f->bitmap, width, height, decoder->flags & 1))
    return false;
  f->frameState = IMAGE_FRAME_PARTIAL;
  f->flags &= ~IMAGE_FRAME_HAS_ALPHA;
  f->width = width;
  f->height = height;
  return true;
}

uint32_t *FrameSink::row(int32_t y) {
  ImageSourceFrame *f = decoder->frame;
  if (!f || f->frameState == IMAGE_FRAME_EMPTY) return nullptr;
  if (!rows) {
    // The surface is locked before its row addresses are taken and stays locked until end(), also
    // when the row table cannot be had.
    if (f->bitmap.hsurface && !locked) {
      McSurface_lock(f->bitmap.hsurface, nullptr, nullptr);
      locked = true;
    }
    rows = static_cast<uint32_t **>(MC_MALLOC(sizeof(uint32_t *) * static_cast<size_t>(f->bitmap.height)));
    if (!rows) return nullptr;
    if (bitmapOps()->get_line_addrs(&f->bitmap, rows, f->bitmap.height, 0) != f->bitmap.height) {
      MC_FREE(rows);
      rows = nullptr;
      return nullptr;
    }
  }
  return y >= 0 && y < f->bitmap.height ? rows[y] : nullptr;
}

void FrameSink::end() {
  MC_FREE(rows);
  rows = nullptr;
  if (locked && decoder->frame && decoder->frame->bitmap.hsurface) McSurface_unlock(decoder->frame->bitmap.hsurface);
  locked = false;
}

// Failure is permanent: setData and runDecoder do nothing afterwards. Only the first failure is
// logged, with place telling which check raised it.
void failDecoder(JpegDecoder *d, int place) {
  if (!d->failed)
    JPEG_LOG(7, "[image][decode][jpeg] decoder failed line=%d filesize=%d\n", place, static_cast<int>(d->length));
  d->failed = true;
}

void freeReader(JpegDecoder *d) {
  if (!d->reader) return;
  destroyReader(d->reader);
  MC_FREE(d->reader);
  d->reader = nullptr;
}

void runDecoder(JpegDecoder *d, bool stopAtSize) {
  if (d->failed || d->finished) return;
  if (!d->reader) {
    d->reader = static_cast<Reader *>(MC_MALLOC(sizeof(Reader)));
    if (!d->reader) return failDecoder(d, 1);
    if (!createReader(d->reader)) {
      MC_FREE(d->reader);
      d->reader = nullptr;
      return failDecoder(d, 1);
    }
    // Has to follow createReader, which clears the whole struct.
    d->reader->screenFit = true;
  }
  Reader *r = d->reader;
  const int result = run(r, d->sink, d->data, d->length, stopAtSize, d->allData);
  // Runs after an error jump too, so the surface is not left locked between runs; the next run
  // locks it and asks for the rows again.
  d->sink->end();
  if (result >= 0 && r->state >= kStartDecompress && !d->sizeKnown) {
    d->headerWidth = static_cast<int32_t>(r->cinfo.image_width);
    d->headerHeight = static_cast<int32_t>(r->cinfo.image_height);
    d->outputWidth = static_cast<int32_t>(r->cinfo.output_width);
    d->outputHeight = static_cast<int32_t>(r->cinfo.output_height);
    d->sizeKnown = true;
    if (!image_pixels_fit(d->outputWidth, d->outputHeight, 4, nullptr)) return failDecoder(d, 2), freeReader(d);
  }
  if (result < 0) {
    failDecoder(d, 3);
  } else if (result == 1 && !stopAtSize) {
    if (r->cutShort) {  // the picture ends at the last row written
      // Only the decoder's reported heights shrink: a picture of 1,000 rows that stopped at row
      // 600 is reported as 600 high, while its bitmap keeps the size it was created with.
      d->headerHeight = d->outputHeight = r->rowsOut;
    }
    if (d->frame) {
      d->frame->frameState = IMAGE_FRAME_COMPLETE;
      d->frame->flags |= IMAGE_FRAME_IS_COMPLETE;
    }
    d->finished = true;
  } else if (result == 0 && d->allData) {
    // libjpeg waits for bytes that will not come, since all data was received.
    failDecoder(d, 4);
  }
  // A finished decoder keeps just its frame; libjpeg's buffers go as soon as they are not needed.
  if (d->failed || d->finished) freeReader(d);
}

// Each call passes the data from its first byte, not just the new part, because feed() counts
// offsets from there. A negative length counts as empty.
void setData(ImageSource source, const uint8_t *data, int32_t length, int32_t allDataReceived) {
  auto *d = static_cast<JpegDecoder *>(source);
  if (d->failed) return;
  d->data = data;
  d->length = length > 0 ? static_cast<size_t>(length) : 0;
  d->allData = allDataReceived != 0;
  if (d->allData) JPEG_LOG(7, "[image][decode][jpeg] all data download tm=%u\n", static_cast<unsigned>(sdk_time_getMs()));
}

// Runs the decoder only as far as the header. 0 means that the size is not known, be it for lack
// of data or after a failure; a natural of 1 asks for the size before scaling.
int32_t getInfo(ImageSource source, ImageSourceInfo *info, int32_t natural) {
  auto *d = static_cast<JpegDecoder *>(source);
  if (!d->sizeKnown) runDecoder(d, true);
  if (!d->sizeKnown) return 0;
  if (info) {
    info->width = natural == 1 ? d->headerWidth : d->outputWidth;
    info->height = natural == 1 ? d->headerHeight : d->outputHeight;
    info->type = d->type;
    info->repetitionCount = d->repetitionCount;
    info->frameCount = d->frameCount;
  }
  return 1;
}

int32_t getHotSpot(ImageSource, int32_t *, int32_t *) { return 0; }

ImageSourceFrame *getFrame(ImageSource source, int32_t) { return frameRecord(static_cast<JpegDecoder *>(source)); }

// Returns 0 both while data is missing and after a failure. Each call decodes as far as the data
// set by setData allows.
int32_t decodeFrame(ImageSource source, ImageSourceFrame *, int32_t) {
  auto *d = static_cast<JpegDecoder *>(source);
  if (!d->finished) {
    JPEG_LOG(7, "[image][decode][jpeg] decoder in tm=%u\n", static_cast<unsigned>(sdk_time_getMs()));
    runDecoder(d, false);
    JPEG_LOG(7, "[image][decode][jpeg] decoder out tm=%u state=%d\n", static_cast<unsigned>(sdk_time_getMs()),
             d->frame && (d->frame->flags & IMAGE_FRAME_IS_COMPLETE) ? 1 : 0);
  }
  return d->finished ? 1 : 0;
}

void clearFrames(ImageSource, int32_t) {}

void destroy(ImageSource source) {
  auto *d = static_cast<JpegDecoder *>(source);
  JPEG_LOG(50, "[image][decode][jpeg] _decoder_destroy in\n");
  if (d->frame) {
    // The record may exist without a bitmap, when getFrame was called but no decode got as far as
    // creating one.
    if (d->frame->bitmap.cairoSurface || d->frame->bitmap.data) bitmapOps()->release(&d->frame->bitmap);
    MC_FREE(d->frame);
  }
  freeReader(d);
  if (d->sink) {
    // The sink was built with placement new in MC_MALLOC memory, so its destructor is called by
    // hand before the memory is freed.
    d->sink->~FrameSink();
    MC_FREE(d->sink);
  }
  MC_FREE(d);
  JPEG_LOG(50, "[image][decode][jpeg] _decoder_destroy out\n");
}

void setDataAlt(ImageSource, const uint8_t *, int32_t, int32_t) {}

const ImageDecoderOps kOps = {setData, getInfo, getHotSpot, getFrame, decodeFrame, clearFrames, destroy, setDataAlt};

// ---- Surface and thumbnail services -----------------------------------------------------

struct SurfaceSink final : Sink {
  void *surface = nullptr;
  uint8_t *buffer = nullptr;
  int stride = 0;
  int32_t height = 0;
  bool begin(int32_t width, int32_t h) override {
    if (!image_pixels_fit(width, h, 4, nullptr)) return false;
    surface = tavrix_porting_graphics_surface_create(1, width, h);
    if (!surface) return false;
    void *b = nullptr;
    if (tavrix_porting_graphics_surface_lock(surface, &b, &stride) != 0 || !b) return false;
    buffer = static_cast<uint8_t *>(b);
    height = h;
    return true;
  }
  uint32_t *row(int32_t y) override {
    return buffer && y >= 0 && y < height ? reinterpret_cast<uint32_t *>(buffer + static_cast<size_t>(y) * stride)
                                          : nullptr;
  }
  void end() override {
    if (buffer) tavrix_porting_graphics_surface_unlock(surface);
    buffer = nullptr;
  }
};

struct MemoryDestination {
  jpeg_destination_mgr pub;
  uint8_t block[4096];
  uint8_t *data;
  size_t length;
  bool failed;
};

// Adds n bytes of the block, at most 4,096, which is the room each call makes. data is replaced
// only after the reallocation succeeded, so on failure the old memory can still be freed by
// jpeg_encode_thumbnail.
bool appendBlock(MemoryDestination *m, size_t n) {
  auto *grown = static_cast<uint8_t *>(MC_REALLOC(m->data, m->length + 4096));
  if (!grown) return m->failed = true, false;
  m->data = grown;
  std::memcpy(m->data + m->length, m->block, n);
  m->length += n;
  return true;
}

void initDestination(j_compress_ptr c) {
  auto *m = reinterpret_cast<MemoryDestination *>(c->dest);
  m->pub.next_output_byte = m->block;
  m->pub.free_in_buffer = sizeof m->block;
}
boolean emptyDestination(j_compress_ptr c) {
  auto *m = reinterpret_cast<MemoryDestination *>(c->dest);
  if (!appendBlock(m, sizeof m->block)) ERREXIT(c, JERR_OUT_OF_MEMORY);
  // The whole block counts as full here, whatever free_in_buffer says; libjpeg then expects both
  // fields to be reset.
  m->pub.next_output_byte = m->block;
  m->pub.free_in_buffer = sizeof m->block;
  return TRUE;
}
void termDestination(j_compress_ptr c) {
  auto *m = reinterpret_cast<MemoryDestination *>(c->dest);
  // The last block is usually partly filled: with 4,000 bytes free, 96 are appended.
  const size_t used = sizeof m->block - m->pub.free_in_buffer;
  if (used && !appendBlock(m, used)) ERREXIT(c, JERR_OUT_OF_MEMORY);
}

struct ThumbnailJob {
  jpeg_compress_struct cinfo;
  ErrorManager error;
  MemoryDestination dest;
  uint8_t *row;
};

bool encodeThumbnail(ThumbnailJob *job, uint32_t **rows, int32_t w, int32_t h, int32_t factor) {
  if (setjmp(job->error.jump)) return false;
  jpeg_compress_struct *c = &job->cinfo;
  jpeg_create_compress(c);
  c->dest = &job->dest.pub;
  job->dest.pub.init_destination = initDestination;
  job->dest.pub.empty_output_buffer = emptyDestination;
  job->dest.pub.term_destination = termDestination;
  // Rounding down keeps y × factor and x × factor inside the source; left-over rows and columns at
  // the edge are dropped.
  c->image_width = static_cast<JDIMENSION>(w / factor);
  c->image_height = static_cast<JDIMENSION>(h / factor);
  c->input_components = 3;
  c->in_color_space = JCS_RGB;
  // Needs in_color_space to be set, as it derives the file's colour space from it; the quality has
  // to follow because the defaults set one too.
  jpeg_set_defaults(c);
  jpeg_set_quality(c, 100, TRUE);
  jpeg_start_compress(c, TRUE);
  for (JDIMENSION y = 0; y < c->image_height; ++y) {
    const uint32_t *src = rows[y * static_cast<JDIMENSION>(factor)];
    for (JDIMENSION x = 0; x < c->image_width; ++x) {
      // Takes one pixel out of each factor × factor block without averaging and drops its alpha.
      const uint32_t p = src[x * static_cast<JDIMENSION>(factor)];
      job->row[x * 3] = static_cast<uint8_t>(p >> 16);
      job->row[x * 3 + 1] = static_cast<uint8_t>(p >> 8);
      job->row[x * 3 + 2] = static_cast<uint8_t>(p);
    }
    JSAMPROW row = job->row;
    jpeg_write_scanlines(c, &row, 1);
  }
  jpeg_finish_compress(c);
  return true;
}

}  // namespace

extern "C" {

long jpeg_decoder_mem_available(long maxBytesNeeded) {
  const long b = budget();
  long grant = kDefaultGrant;
  if (b > 0) {
    long peak = 0;
    McMem_statInfo(&peak, nullptr, nullptr);
    // Can be 0 when the budget is used up; createReader raises that to 1 for libjpeg's limit.
    grant = std::max(0L, b - peak - kReserve);
  }
  JPEG_LOG(100, "[image][jpeg] jpeg_mem_available min_bytes_needed:%d, max_bytes_needed:%d, already_allocated:%d \n", 0,
           static_cast<int>(maxBytesNeeded), 0);
  return std::min(maxBytesNeeded, grant);
}

ImageSource jpeg_decoder_create(int32_t useMemoryBitmap, int32_t asyncDecode, ImageDecoderCallback cbf,
                                const GraphicsBitmapOps *ops) {
  const GraphicsBitmapOps *none = nullptr;
  if (ops) g_bitmapOps.compare_exchange_strong(none, ops);
  auto *d = static_cast<JpegDecoder *>(MC_CALLOC(1, sizeof(JpegDecoder)));
  if (!d) return nullptr;
  void *sinkMemory = MC_MALLOC(sizeof(FrameSink));
  if (!sinkMemory) {
    MC_FREE(d);
    return nullptr;
  }
  d->sink = new (sinkMemory) FrameSink();
  d->sink->decoder = d;
  d->ops = &kOps;
  d->type = IMAGE_TYPE_JPG;
  d->repetitionCount = -2;
  d->frameCount = 1;
  d->flags = (useMemoryBitmap ? 1 : 0) | (asyncDecode ? 2 : 0);
  d->cbf = cbf;
  return d;
}

int32_t jpeg_decode_to_surface(void **surface, const uint8_t *data, int32_t length, int32_t *width,
                               int32_t *height) {
  if (surface) *surface = nullptr;
  if (!surface || !data || length <= 0) return 0;
  auto *r = static_cast<Reader *>(MC_MALLOC(sizeof(Reader)));
  if (!r) return 0;
  if (!createReader(r)) {
    MC_FREE(r);
    return 0;
  }
  SurfaceSink sink;
  // Passing allData as false means that a truncated picture is refused instead of being cut at its
  // last row.
  const int result = run(r, &sink, data, static_cast<size_t>(length), false, false);
  sink.end();
  // Must be read before destroyReader. Without scaling these are also the surface's dimensions.
  const int32_t w = static_cast<int32_t>(r->cinfo.image_width), h = static_cast<int32_t>(r->cinfo.image_height);
  destroyReader(r);
  MC_FREE(r);
  if (result != 1) {
    if (sink.surface) tavrix_porting_graphics_surface_destroy(sink.surface);
    return 0;
  }
  *surface = sink.surface;
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

int32_t jpeg_encode_thumbnail(ImageSourceFrame *frame, uint8_t **data) {
  if (data) *data = nullptr;
  if (!frame || !data || frame->frameState != IMAGE_FRAME_COMPLETE) return 0;
  GraphicsBitmap &b = frame->bitmap;
  const int32_t w = b.width, h = b.height;
  if (w <= 0 || h <= 0) return 0;
  // The larger ratio decides, and small pictures keep a factor of 1. A 1920×1080 frame gives
  // max(20, 11, 1) = 20 and a thumbnail of 96×54.
  const int32_t factor = std::max({w / 96, h / 96, 1});
  auto *job = static_cast<ThumbnailJob *>(MC_CALLOC(1, sizeof(ThumbnailJob)));
  auto **rows = static_cast<uint32_t **>(MC_MALLOC(sizeof(uint32_t *) * static_cast<size_t>(h)));
  uint8_t *row = static_cast<uint8_t *>(MC_MALLOC(static_cast<size_t>(w / factor) * 3 + 3));
  int32_t result = 0;
  if (job && rows && row) {
    if (b.hsurface) McSurface_lock(b.hsurface, nullptr, nullptr);
    if (bitmapOps()->get_line_addrs(&b, rows, h, 0) == h) {
      job->cinfo.err = jpeg_std_error(&job->error.pub);
      job->error.pub.error_exit = onErrorExit;
      job->error.pub.emit_message = onMessage;
      job->row = row;
      if (encodeThumbnail(job, rows, w, h, factor) && !job->dest.failed) {
        *data = job->dest.data;
        result = static_cast<int32_t>(job->dest.length);
        // The encoded bytes now belong to the caller; clearing the pointer keeps the clean-up
        // below from freeing them.
        job->dest.data = nullptr;
      }
      jpeg_destroy_compress(&job->cinfo);
    }
    if (b.hsurface) McSurface_unlock(b.hsurface);
  }
  if (job) MC_FREE(job->dest.data);
  MC_FREE(job);
  MC_FREE(rows);
  MC_FREE(row);
  return result;
}

void jpeg_decoder_register(void) {
  image_manager_register_decoder(IMAGE_TYPE_JPG, jpeg_decoder_create);
  image_manager_register_jpeg_helpers(jpeg_decode_to_surface, jpeg_encode_thumbnail);
}

}  // extern "C"
