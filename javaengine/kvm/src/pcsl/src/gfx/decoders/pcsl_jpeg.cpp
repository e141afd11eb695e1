// The family's JPEG decoder over libjpeg: one frame, decoded once all its data has arrived
// (slow-integer DCT, fancy upsampling, block smoothing). Grey, RGB and YCbCr become RGB;
// CMYK and YCCK become RGB as inverted (Adobe) CMYK: r = c x k / 255, likewise g and b.
// libjpeg errors leave through a long jump to the decoding function; no C++ object with a
// destructor lives across one.
#include "pcsl_image_decoder.h"

#include "sdk_print.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

struct JpegDecoder {
  PcslImageDecoder base;
  PcslBitmapOps ops;
  std::vector<uint8_t> bytes;
  bool all = false, failed = false, haveHeader = false;
  int32_t width = 0, height = 0;
  PcslFrame frame{};
  bool haveFrame = false;
};

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void onError(j_common_ptr info) {
  char message[JMSG_LENGTH_MAX];
  info->err->format_message(info, message);
  sdk_printf("[kvm][pcsl_jpeg] libjpeg error: %s\n", message);
  longjmp(reinterpret_cast<ErrorManager *>(info->err)->jump, 1);
}
void onMessage(j_common_ptr) {}

JpegDecoder *self(PcslImageDecoder *d) { return reinterpret_cast<JpegDecoder *>(d); }

// Reads the header, and with decode the pixels into the frame's bitmap; false on failure.
bool run(JpegDecoder *d, bool decode, uint8_t *row) {
  jpeg_decompress_struct info;
  ErrorManager err;
  info.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = onError;
  err.pub.output_message = onMessage;
  jpeg_create_decompress(&info);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_mem_src(&info, d->bytes.data(), static_cast<unsigned long>(d->bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (uint64_t{info.image_width} * info.image_height > kMaxPixels || info.image_width == 0 || info.image_height == 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  d->width = static_cast<int32_t>(info.image_width);
  d->height = static_cast<int32_t>(info.image_height);
  d->haveHeader = true;
  if (!decode) {
    jpeg_destroy_decompress(&info);
    return true;
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  info.dct_method = JDCT_ISLOW;
  info.do_fancy_upsampling = TRUE;
  info.do_block_smoothing = TRUE;
  jpeg_start_decompress(&info);
  if (info.output_width != info.image_width || info.output_components != (cmyk ? 4 : 3)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  while (info.output_scanline < info.output_height) {
    const auto y = static_cast<int32_t>(info.output_scanline);
    JSAMPROW rows[1] = {row};
    if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
    uint32_t *out = d->ops.rowAddress(d->ops.context, d->frame.bitmap, y);
    if (!out) continue;
    for (int32_t x = 0; x < d->width; ++x) {
      const uint8_t *p = row + x * (cmyk ? 4 : 3);
      uint32_t r = p[0], g = p[1], b = p[2];
      if (cmyk) r = r * p[3] / 255, g = g * p[3] / 255, b = b * p[3] / 255;
      out[x] = 0xff000000u | r << 16 | g << 8 | b;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

int32_t setData(PcslImageDecoder *base, const uint8_t *data, size_t length, int32_t all) {
  JpegDecoder *d = self(base);
  if (d->failed) return -1;
  d->bytes.assign(data, data + length);
  d->all = all != 0;
  if (d->all && !d->haveHeader && !run(d, false, nullptr)) d->failed = true;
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
  if (index != 0 || !d->all || !d->haveHeader) return PCSL_FRAME_EMPTY;
  if (d->frame.status == PCSL_FRAME_COMPLETE) return PCSL_FRAME_COMPLETE;
  if (!d->frame.bitmap) d->frame.bitmap = d->ops.create(d->ops.context, d->width, d->height);
  std::vector<uint8_t> row(static_cast<size_t>(d->width) * 4);
  if (!d->frame.bitmap || !run(d, true, row.data())) {
    d->failed = true;
    return -1;
  }
  d->frame.width = d->width, d->frame.height = d->height;
  d->frame.disposal = PCSL_DISPOSE_KEEP;
  d->frame.status = PCSL_FRAME_COMPLETE;
  return PCSL_FRAME_COMPLETE;
}

void clearFrames(PcslImageDecoder *base) {
  JpegDecoder *d = self(base);
  if (d->frame.bitmap) d->ops.free(d->ops.context, d->frame.bitmap);
  d->frame = PcslFrame{};
}

void destroy(PcslImageDecoder *base) {
  clearFrames(base);
  delete self(base);
}

}  // namespace

extern "C" PcslImageDecoder *pcsl_jpeg_decoder_create(const PcslBitmapOps *ops) {
  if (!ops || !ops->create || !ops->free || !ops->rowAddress) return nullptr;
  auto *d = new JpegDecoder;
  d->base = {setData, getInfo, frameAt, decodeFrame, clearFrames, destroy};
  d->ops = *ops;
  return &d->base;
}
