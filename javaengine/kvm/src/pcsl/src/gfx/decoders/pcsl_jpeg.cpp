// The family's JPEG decoder over libjpeg, fed incrementally: its data source has no buffer of
// its own, so a refill suspends decoding until setData brings more bytes, and a skip beyond
// the bytes received is remembered and made when they arrive. The reader runs as states
// (header, start, progressive or sequential output, done, error), falling through while the
// data lasts; a suspension keeps the state. Files of several scans are read in buffered mode:
// each output pass shows the latest complete scan, so a progressive picture sharpens as its
// data comes in. Slow-integer DCT, fancy upsampling and block smoothing. Grey, RGB and YCbCr
// become RGB; CMYK and YCCK become RGB as inverted (Adobe) CMYK: r = c x k / 255, likewise g
// and b. Pictures of more than 1,048,576 pixels are scaled down (1/2, 1/4 or 1/8) when the
// caller has told the size it shows them at; asking for a larger size later decodes again
// from the start.
//
// libjpeg errors leave through a long jump to the stepping function, which holds no C++ object
// with a destructor; the reader is then destroyed and the decoder failed.
#include "pcsl_image_decoder.h"

#include "sdk_print.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace {

constexpr uint64_t kMaxPixels = uint64_t{1} << 26;
constexpr uint64_t kScaleAbove = 0x100000;  // pixels

// Where the library can write 0xAARRGGBB words (BGRA bytes on a little-endian machine), RGB
// rows go straight into the bitmap; elsewhere they are converted from RGB samples.
#if defined(JCS_EXTENSIONS) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kDirectRows = true;
constexpr J_COLOR_SPACE kRgbSpace = JCS_EXT_BGRA;
#else
constexpr bool kDirectRows = false;
constexpr J_COLOR_SPACE kRgbSpace = JCS_RGB;
#endif

enum ReaderState : int32_t {
  JPEG_HEADER = 0,
  JPEG_START_DECOMPRESS = 1,
  JPEG_DECOMPRESS_PROGRESSIVE = 2,
  JPEG_DECOMPRESS_SEQUENTIAL = 3,
  JPEG_DONE = 4,
  JPEG_ERROR = 5
};

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

struct JpegDecoder;

struct Source {
  jpeg_source_mgr pub;
  JpegDecoder *decoder;
};

struct JpegDecoder {
  PcslImageDecoder base;
  PcslBitmapOps ops;
  std::vector<uint8_t> bytes;
  bool all = false, failed = false, haveHeader = false;
  int32_t width = 0, height = 0;            // the picture's
  int32_t desiredWidth = 0, desiredHeight = 0;
  PcslFrame frame{};
  // The reader.
  jpeg_decompress_struct info{};
  ErrorManager err{};
  Source source{};
  bool readerLive = false, cmyk = false, started = false;
  ReaderState state = JPEG_HEADER;
  size_t handed = 0;  // bytes already given to libjpeg
  size_t skip = 0;    // bytes still to skip once they arrive
  JSAMPARRAY sample = nullptr;  // one row of output width x 4 bytes, from libjpeg's image pool
  bool passOpen = false, shown = false;
  int32_t denominator = 1;  // the scale asked of libjpeg (1/denominator)
};

JpegDecoder *self(PcslImageDecoder *d) { return reinterpret_cast<JpegDecoder *>(d); }

void onError(j_common_ptr info) {
  char message[JMSG_LENGTH_MAX];
  info->err->format_message(info, message);
  sdk_printf("[kvm][pcsl_jpeg] libjpeg error: %s\n", message);
  longjmp(reinterpret_cast<ErrorManager *>(info->err)->jump, 1);
}
void onMessage(j_common_ptr) {}

// ---- The data source ----------------------------------------------------------------------

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

// No buffer of its own: decoding suspends until more data arrives. Once all data has been
// received, running out is an error (a truncated file).
boolean fillInput(j_decompress_ptr info) {
  const JpegDecoder *d = reinterpret_cast<Source *>(info->src)->decoder;
  if (d->all) ERREXIT(info, JERR_INPUT_EOF);
  return FALSE;
}

void skipInput(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  JpegDecoder *d = reinterpret_cast<Source *>(info->src)->decoder;
  jpeg_source_mgr *src = info->src;
  const auto n = static_cast<size_t>(count);
  if (n <= src->bytes_in_buffer) {
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
  } else {
    d->skip += n - src->bytes_in_buffer;
    src->next_input_byte += src->bytes_in_buffer;
    src->bytes_in_buffer = 0;
  }
}

// Points the source at the bytes libjpeg has not taken yet (the vector may have moved).
void pointSource(JpegDecoder *d) {
  jpeg_source_mgr *src = &d->source.pub;
  const size_t size = d->bytes.size();
  size_t at = d->handed - src->bytes_in_buffer;  // libjpeg's position
  const size_t skipped = std::min(d->skip, size - at);
  at += skipped;
  d->skip -= skipped;
  src->next_input_byte = d->bytes.data() + at;
  src->bytes_in_buffer = size - at;
  d->handed = size;
}

void destroyReader(JpegDecoder *d) {
  if (d->readerLive) jpeg_destroy_decompress(&d->info);
  d->readerLive = false;
  d->sample = nullptr;
  d->state = JPEG_HEADER;
  d->handed = 0;
  d->skip = 0;
  d->passOpen = d->shown = d->started = false;
  d->source.pub.bytes_in_buffer = 0;
}

void createReader(JpegDecoder *d) {
  d->info = jpeg_decompress_struct{};
  d->info.err = jpeg_std_error(&d->err.pub);
  d->err.pub.error_exit = onError;
  d->err.pub.output_message = onMessage;
  jpeg_create_decompress(&d->info);
  d->source.pub = jpeg_source_mgr{};
  d->source.pub.init_source = initSource;
  d->source.pub.fill_input_buffer = fillInput;
  d->source.pub.skip_input_data = skipInput;
  d->source.pub.resync_to_restart = jpeg_resync_to_restart;
  d->source.pub.term_source = termSource;
  d->source.decoder = d;
  d->info.src = &d->source.pub;
  d->readerLive = true;
}

// The scale for the desired size: 1/2, 1/4 or 1/8 for pictures above 1,048,576 pixels.
int32_t scaleFor(const JpegDecoder *d) {
  if (d->desiredWidth <= 0 || d->desiredHeight <= 0 || uint64_t(d->width) * uint64_t(d->height) <= kScaleAbove) return 1;
  const int32_t rx = d->width / d->desiredWidth, ry = d->height / d->desiredHeight;
  int32_t n = std::min(rx, ry) / 2;
  if (n <= 0) return 1;
  n = std::min(n, 4);
  if (n == 3) n = 2;
  return 2 * n;
}

// ---- Output -------------------------------------------------------------------------------

// Reads lines of the open output pass into the bitmap; false when libjpeg suspended.
bool outputLines(JpegDecoder *d) {
  jpeg_decompress_struct &info = d->info;
  if (!d->frame.bitmap) {
    d->frame.bitmap = d->ops.create(d->ops.context, static_cast<int32_t>(info.output_width),
                                    static_cast<int32_t>(info.output_height));
    if (!d->frame.bitmap) ERREXIT(&info, JERR_OUT_OF_MEMORY);
    d->frame.status = PCSL_FRAME_PARTIAL;
    d->frame.flags = 0;
    d->frame.width = static_cast<int32_t>(info.output_width);
    d->frame.height = static_cast<int32_t>(info.output_height);
    d->frame.disposal = PCSL_DISPOSE_KEEP;
  }
  const int channels = d->cmyk ? 4 : 3;
  while (info.output_scanline < info.output_height) {
    const auto y = static_cast<int32_t>(info.output_scanline);
    uint32_t *out = d->ops.rowAddress(d->ops.context, d->frame.bitmap, y);
    if (kDirectRows && !d->cmyk && out) {
      // The library writes the row's words itself.
      JSAMPROW rows[1] = {reinterpret_cast<JSAMPROW>(out)};
      if (jpeg_read_scanlines(&info, rows, 1) != 1) return false;
      continue;
    }
    if (jpeg_read_scanlines(&info, d->sample, 1) != 1) return false;
    if (!out) continue;
    const uint8_t *p = d->sample[0];
    for (JDIMENSION x = 0; x < info.output_width; ++x, p += channels) {
      uint32_t r = p[0], g = p[1], b = p[2];
      if (d->cmyk) r = r * p[3] / 255, g = g * p[3] / 255, b = b * p[3] / 255;
      out[x] = 0xff000000u | r << 16 | g << 8 | b;
    }
  }
  return true;
}

// Runs the reader as far as the data goes (sizeOnly: up to the header). false on failure.
bool step(JpegDecoder *d, bool sizeOnly) {
  if (d->state == JPEG_ERROR) return false;
  if (d->state == JPEG_DONE) return true;
  sdk_printf("pcsl_jpegReaderImpl_decode 2\n");
  if (!d->readerLive) createReader(d);
  pointSource(d);
  jpeg_decompress_struct &info = d->info;
  if (setjmp(d->err.jump)) {
    destroyReader(d);
    d->state = JPEG_ERROR;
    return false;
  }
  if (d->state == JPEG_HEADER) {
    if (jpeg_read_header(&info, TRUE) == JPEG_SUSPENDED) return true;
    if (info.image_width == 0 || info.image_height == 0 ||
        uint64_t{info.image_width} * info.image_height > kMaxPixels)
      ERREXIT(&info, JERR_IMAGE_TOO_BIG);
    switch (info.jpeg_color_space) {
      case JCS_GRAYSCALE: case JCS_RGB: case JCS_YCbCr: d->cmyk = false; break;
      case JCS_CMYK: case JCS_YCCK: d->cmyk = true; break;
      default: ERREXIT(&info, JERR_CONVERSION_NOTIMPL);
    }
    info.out_color_space = d->cmyk ? JCS_CMYK : kRgbSpace;
    info.buffered_image = jpeg_has_multiple_scans(&info);
    d->width = static_cast<int32_t>(info.image_width);
    d->height = static_cast<int32_t>(info.image_height);
    d->haveHeader = true;
    d->state = JPEG_START_DECOMPRESS;
  }
  if (sizeOnly) return true;
  if (d->state == JPEG_START_DECOMPRESS) {
    if (!d->started) {
      sdk_printf("pcsl_jpegReaderImpl_decode JPEG_START_DECOMPRESS 1\n");
      info.dct_method = JDCT_ISLOW;
      info.dither_mode = JDITHER_FS;
      info.do_fancy_upsampling = TRUE;
      info.two_pass_quantize = FALSE;
      info.do_block_smoothing = TRUE;
      d->denominator = scaleFor(d);
      info.scale_num = 1;
      info.scale_denom = static_cast<unsigned>(d->denominator);
      jpeg_calc_output_dimensions(&info);
      if (info.output_components != (d->cmyk || kDirectRows ? 4 : 3)) ERREXIT(&info, JERR_CONVERSION_NOTIMPL);
      d->sample = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                            info.output_width * 4, 1);
      d->started = true;
    }
    if (!jpeg_start_decompress(&info)) return true;
    d->state = info.buffered_image ? JPEG_DECOMPRESS_PROGRESSIVE : JPEG_DECOMPRESS_SEQUENTIAL;
    if (d->state == JPEG_DECOMPRESS_SEQUENTIAL) sdk_printf("pcsl_jpegReaderImpl_decode JPEG_DECOMPRESS_SEQUENTIAL 1\n");
  }
  if (d->state == JPEG_DECOMPRESS_SEQUENTIAL) {
    if (!outputLines(d)) return true;
    d->state = JPEG_DONE;
  }
  if (d->state == JPEG_DECOMPRESS_PROGRESSIVE) {
    for (;;) {
      int result;
      do result = jpeg_consume_input(&info);
      while (result != JPEG_SUSPENDED && result != JPEG_REACHED_EOI);
      const bool complete = jpeg_input_complete(&info);
      if (!d->passOpen) {
        // The latest complete scan: the one being read is not, unless the end was reached.
        int scan = info.input_scan_number;
        if (!complete && scan > 1) --scan;
        if (!complete && d->shown && scan <= info.output_scan_number) return true;  // nothing new to show
        if (!complete && scan < 1) return true;
        if (!jpeg_start_output(&info, scan)) return true;
        d->passOpen = true;
      }
      if (!outputLines(d)) return true;
      if (!jpeg_finish_output(&info)) return true;
      d->passOpen = false;
      d->shown = true;
      if (jpeg_input_complete(&info) && info.input_scan_number == info.output_scan_number) break;
    }
    d->state = JPEG_DONE;
  }
  if (!jpeg_finish_decompress(&info)) return true;
  jpeg_destroy_decompress(&info);
  d->readerLive = false;
  d->state = JPEG_DONE;
  d->frame.status = PCSL_FRAME_COMPLETE;
  return true;
}

// ---- The interface ------------------------------------------------------------------------

int32_t setData(PcslImageDecoder *base, const uint8_t *data, size_t length, int32_t all) {
  JpegDecoder *d = self(base);
  if (d->failed) return -1;
  if (length < d->bytes.size()) {
    d->failed = true;
    return -1;
  }
  d->bytes.assign(data, data + length);
  d->all = all != 0;
  if (!d->haveHeader && !step(d, true)) d->failed = true;
  return d->failed ? -1 : 0;
}

int32_t getInfo(PcslImageDecoder *base, PcslDecoderInfo *info) {
  JpegDecoder *d = self(base);
  if (d->failed || !d->haveHeader || !info) return -1;
  *info = {PCSL_IMAGE_JPEG, d->width, d->height, PCSL_REPEAT_NONE, 1};
  return 0;
}

PcslFrame *frameAt(PcslImageDecoder *base, int32_t index) {
  JpegDecoder *d = self(base);
  return index == 0 && d->haveHeader ? &d->frame : nullptr;
}

int32_t decodeFrame(PcslImageDecoder *base, int32_t index) {
  JpegDecoder *d = self(base);
  if (d->failed) return -1;
  if (index != 0 || !d->haveHeader) return PCSL_FRAME_EMPTY;
  if (d->frame.status == PCSL_FRAME_COMPLETE) return PCSL_FRAME_COMPLETE;
  if (!step(d, false)) {
    d->failed = true;
    return -1;
  }
  return d->frame.status;
}

void freeFrame(JpegDecoder *d) {
  if (d->frame.bitmap) d->ops.free(d->ops.context, d->frame.bitmap);
  d->frame = PcslFrame{};
}

void clearFrames(PcslImageDecoder *base) {
  JpegDecoder *d = self(base);
  // A later decode reads the data again from its start.
  destroyReader(d);
  freeFrame(d);
}

void destroy(PcslImageDecoder *base) {
  JpegDecoder *d = self(base);
  destroyReader(d);
  freeFrame(d);
  delete d;
}

}  // namespace

extern "C" PcslImageDecoder *pcsl_jpeg_decoder_create(const PcslBitmapOps *ops) {
  if (!ops || !ops->create || !ops->free || !ops->rowAddress) return nullptr;
  auto *d = new JpegDecoder;
  d->base = {setData, getInfo, frameAt, decodeFrame, clearFrames, destroy};
  d->ops = *ops;
  return &d->base;
}

extern "C" int32_t pcsl_jpeg_decoder_setDesiredSize(PcslImageDecoder *base, int32_t width, int32_t height) {
  if (!base || base->setData != setData) return -1;
  JpegDecoder *d = self(base);
  if (d->failed) return -1;
  const int32_t oldWidth = d->desiredWidth, oldHeight = d->desiredHeight;
  d->desiredWidth = width > 0 ? width : 0;
  d->desiredHeight = height > 0 ? height : 0;
  // A larger size once decoding has started, when it changes the scale, starts again.
  const bool larger = d->desiredWidth > oldWidth || d->desiredHeight > oldHeight;
  if (d->started && larger && d->haveHeader && scaleFor(d) < d->denominator) {
    destroyReader(d);
    freeFrame(d);
  }
  return 0;
}
