// Saving picture buffers: PNG through libpng, BMP written here, JPEG through libjpeg, GIF
// through giflib's quantiser and writer. Every writer writes through the storage file calls
// and releases what it allocated, closes its file and destroys its library objects on every
// path. libpng and libjpeg errors leave through a long jump to the writer; no C++ object
// with a destructor lives across one.
#include "image_util.h"

#include "image_manager.h"
#include "mc_mem.h"
#include "sdk_print.h"
#include "storage_file.h"

#include <cstdio>  // jpeglib.h needs FILE
#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include <csetjmp>
#include <cstring>

#define UTIL_LOG(...) SDK_LOG("debug-imageManager-level", 7, __VA_ARGS__)

namespace {

// The narrowing to int suits the %d in the log formats, the one place this value goes, so
// wraparound harms nothing but the printed time.
int nowMs() { return static_cast<int>(sdk_time_getMs()); }

// Both zero and MC_FILE_INVALID count as a failed open. gifEncode relies on the zero case to mark
// a file it never tried to open.
bool opened(McFile file) { return file != 0 && file != MC_FILE_INVALID; }

// ---- PNG --------------------------------------------------------------------------------

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
  // The io pointer is the address of pngEncode's local handle, handed over by png_set_write_fn. A
  // short write is raised as a libpng error, so it ends in pngRun's setjmp rather than being
  // returned.
  const McFile file = *static_cast<McFile *>(png_get_io_ptr(png));
  if (tavrix_storage_file_write(file, data, static_cast<int>(length)) != static_cast<int>(length))
    png_error(png, "write failed");
}
void pngFlush(png_structp) {}
// libpng requires that an error handler never returns, hence the jump. The value 1 makes setjmp in
// pngRun return nonzero, which becomes false.
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// The values index kPhases in pngEncode, so a new phase needs a message at the same position
// there.
enum PngPhase { kInitIo, kHeader, kBytes, kEnd };

// Runs the libpng calls; false with the phase it failed in.
bool pngRun(png_structp png, png_infop info, McFile *file, png_bytep *rows, int32_t w, int32_t h,
            volatile int *phase) {
  // The jump target is valid only until this function returns, so every libpng call that can jump
  // here is made inside it. The phase is volatile and belongs to the caller, so its last value is
  // still readable after the jump.
  if (setjmp(png_jmpbuf(png))) return false;
  *phase = kInitIo;
  png_set_write_fn(png, file, pngWrite, pngFlush);
  *phase = kHeader;
  // Eight bits and four channels must match the four bytes a pixel that pngEncode lays out in its
  // rows.
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  *phase = kBytes;
  png_write_image(png, rows);
  *phase = kEnd;
  png_write_end(png, nullptr);
  return true;
}

int32_t pngEncode(const char *name, const uint32_t *src, int32_t w, int32_t h, int32_t bufw) {
  UTIL_LOG("[image][util] image_util_png_encode enter: w, h, bufw %d %d %d (tm = %d)\n", w, h, bufw, nowMs());
  McFile file = tavrix_storage_file_open(name, "wb");
  if (!opened(file)) {
    UTIL_LOG("[image][util] image_util_png_encode fopen failed\n");
    return 0;
  }
  size_t pixels = 0;
  // One allocation holds the row pointer table followed by the pixel bytes. The table comes first
  // so that its pointers are aligned. With 8-byte pointers and a 2 by 3 picture, the table takes
  // 24 bytes and row 1 starts 8 bytes into the pixels.
  const size_t index = sizeof(png_bytep) * static_cast<size_t>(h);
  void *block = image_pixels_fit(w, h, 4, &pixels) ? MC_MALLOC(index + pixels) : nullptr;
  if (!block) {
    UTIL_LOG("[image][util] image_util_png_encode cannot malloc memory %d.\n", static_cast<int>(index + pixels));
    tavrix_storage_file_close(file);
    return 0;
  }
  auto *rows = static_cast<png_bytep *>(block);
  auto *bytes = static_cast<uint8_t *>(block) + index;
  for (int32_t y = 0; y < h; ++y) {
    rows[y] = bytes + static_cast<size_t>(y) * w * 4;
    // Source rows are bufw pixels apart while output rows are packed at w, so the columns past w
    // in each source row are skipped.
    const uint32_t *in = src + static_cast<size_t>(y) * bufw;
    for (int32_t x = 0; x < w; ++x) {
      // A source pixel holds alpha in its top byte, then red, green and blue. PNG wants R, G, B, A
      // in byte order, so 0xFF112233 becomes 11 22 33 FF.
      const uint32_t p = in[x];
      rows[y][x * 4] = static_cast<uint8_t>(p >> 16);
      rows[y][x * 4 + 1] = static_cast<uint8_t>(p >> 8);
      rows[y][x * 4 + 2] = static_cast<uint8_t>(p);
      rows[y][x * 4 + 3] = static_cast<uint8_t>(p >> 24);
    }
  }
  int32_t result = 0;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png) {
    UTIL_LOG("[image][util] image_util_png_encode png_create_write_struct failed\n");
  } else if (!info) {
    UTIL_LOG("[image][util] image_util_png_encode png_create_info_struct failed\n");
  } else {
    volatile int phase = kInitIo;
    if (pngRun(png, info, &file, rows, w, h, &phase)) {
      result = 1;
    } else {
      static const char *const kPhases[] = {"init_io", "writing header", "writing bytes", "end of write"};
      UTIL_LOG("[image][util] image_util_png_encode Error during %s\n", kPhases[phase]);
    }
  }
  // info can be null here when only the second create call failed, so its address is passed only
  // if it exists.
  if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  MC_FREE(block);
  tavrix_storage_file_close(file);
  if (result) UTIL_LOG("[image][util] image_util_png_encode end (tm = %d)\n", nowMs());
  return result;
}

// ---- BMP --------------------------------------------------------------------------------

void le32(uint8_t *b, uint32_t v) {
  // Shifting the value out keeps the header little-endian on any host: 78 is stored as 4E 00 00
  // 00.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t bmpEncode(const char *name, const uint32_t *src, int32_t w, int32_t h, int32_t bufw) {
  UTIL_LOG("[image][util] image_util_bmp_encode enter: srcw,w,h = %d ,%d %d (tm = %d)\n", bufw, w, h, nowMs());
  // The product is taken in 64 bits, where even the largest positive int32 sides fit, so the limit
  // test below sees the true size. A 2 by 3 picture gives 24 bytes of pixels and a 78-byte file.
  const uint64_t imageSize = uint64_t{static_cast<uint32_t>(w)} * 4 * static_cast<uint32_t>(h);
  if (imageSize + 54 > 0xFFFFFFFFu) return 0;  // no BMP header can describe it
  uint8_t header[54] = {'B', 'M'};
  le32(header + 2, static_cast<uint32_t>(imageSize + 54));
  // Pixels start at byte 54, straight after the 14-byte file header and the 40-byte info header.
  // Fields not set here stay zero, which includes the compression field and so means uncompressed
  // data.
  le32(header + 10, 54);
  le32(header + 14, 40);
  le32(header + 18, static_cast<uint32_t>(w));
  le32(header + 22, static_cast<uint32_t>(h));
  header[26] = 1;   // planes
  header[28] = 32;  // bits per pixel
  le32(header + 34, static_cast<uint32_t>(imageSize));
  McFile file = tavrix_storage_file_open(name, "wb");
  if (!opened(file)) {
    UTIL_LOG("[image][util] image_util_bmp_encode file open failed\n");
    return 0;
  }
  bool ok = tavrix_storage_file_write(file, header, 54) == 54;
  // A positive height in the header means the bottom row is stored first, so the loop runs
  // upwards. Rows of 4-byte pixels are already multiples of four bytes and need no padding. The
  // first short write stops the loop.
  for (int32_t y = h - 1; ok && y >= 0; --y)
    ok = tavrix_storage_file_write(file, src + static_cast<size_t>(y) * bufw, w * 4) == w * 4;
  tavrix_storage_file_close(file);
  if (!ok) return 0;
  UTIL_LOG("[image][util] image_util_bmp_encode fileclose ok (tm = %d)\n", nowMs());
  return 1;
}

// ---- JPEG -------------------------------------------------------------------------------

struct JpegError {
  // This must stay the first member: jpegErrorExit casts libjpeg's pointer to it back to the whole
  // JpegError.
  jpeg_error_mgr pub;
  jmp_buf jump;
};

struct FileDestination {
  // It must stay the first member for the same kind of cast, made by the three dest callbacks from
  // c->dest.
  jpeg_destination_mgr pub;
  McFile file;
  JOCTET buffer[4096];
};

// libjpeg does not expect error_exit to return. The jump lands in whichever of jpegCreate or
// jpegRun last armed the buffer.
void jpegErrorExit(j_common_ptr c) { longjmp(reinterpret_cast<JpegError *>(c->err)->jump, 1); }
void jpegMessage(j_common_ptr, int) {}

void destInit(j_compress_ptr c) {
  auto *d = reinterpret_cast<FileDestination *>(c->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = sizeof d->buffer;
}
boolean destEmpty(j_compress_ptr c) {
  // libjpeg calls this when the buffer is full and expects all of it to be written, whatever
  // free_in_buffer says. Both fields are then reset, since TRUE tells the library it can go on
  // filling.
  auto *d = reinterpret_cast<FileDestination *>(c->dest);
  if (tavrix_storage_file_write(d->file, d->buffer, sizeof d->buffer) != static_cast<int>(sizeof d->buffer))
    ERREXIT(c, JERR_FILE_WRITE);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = sizeof d->buffer;
  return TRUE;
}
void destTerm(j_compress_ptr c) {
  auto *d = reinterpret_cast<FileDestination *>(c->dest);
  // Only the filled part is left to write at the end: with 1000 bytes free of 4096, the last write
  // is 3096 bytes. ERREXIT jumps out, so a failed final write also fails the save.
  const int used = static_cast<int>(sizeof d->buffer - d->pub.free_in_buffer);
  if (used > 0 && tavrix_storage_file_write(d->file, d->buffer, used) != used) ERREXIT(c, JERR_FILE_WRITE);
}

struct JpegJob {
  jpeg_compress_struct cinfo;
  JpegError error;
  FileDestination dest;
  // Set once jpeg_create_compress has returned, and zero before that from the calloc. It tells
  // jpegEncode whether there is a compressor to destroy.
  bool created;
};

bool jpegCreate(JpegJob *job) {
  if (setjmp(job->error.jump)) return false;
  jpeg_create_compress(&job->cinfo);
  job->created = true;
  return true;
}

bool jpegRun(JpegJob *job, const uint32_t *src, int32_t w, int32_t h, int32_t bufw, uint8_t *row) {
  // The buffer is armed again because the one set in jpegCreate died when that function returned.
  // The job and the row buffer belong to jpegEncode, so a jump out of here leaks neither.
  if (setjmp(job->error.jump)) return false;
  jpeg_compress_struct *c = &job->cinfo;
  // The destination is attached after creation because jpeg_create_compress clears the struct,
  // keeping the err pointer.
  c->dest = &job->dest.pub;
  job->dest.pub.init_destination = destInit;
  job->dest.pub.empty_output_buffer = destEmpty;
  job->dest.pub.term_destination = destTerm;
  c->image_width = static_cast<JDIMENSION>(w);
  c->image_height = static_cast<JDIMENSION>(h);
  c->input_components = 3;
  c->in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. They also set a quality, so the
  // call for 100 has to follow them.
  jpeg_set_defaults(c);
  jpeg_set_quality(c, 100, TRUE);
  jpeg_start_compress(c, TRUE);
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t *in = src + static_cast<size_t>(y) * bufw;
    for (int32_t x = 0; x < w; ++x) {
      // JPEG has no alpha, so the top byte is dropped: 0xFF112233 becomes 11 22 33. One row buffer
      // serves the whole picture, as each row is handed over before the next is built.
      row[x * 3] = static_cast<uint8_t>(in[x] >> 16);
      row[x * 3 + 1] = static_cast<uint8_t>(in[x] >> 8);
      row[x * 3 + 2] = static_cast<uint8_t>(in[x]);
    }
    JSAMPROW r = row;
    jpeg_write_scanlines(c, &r, 1);
  }
  jpeg_finish_compress(c);
  return true;
}

int32_t jpegEncode(const char *name, const uint32_t *src, int32_t w, int32_t h, int32_t bufw) {
  auto *job = static_cast<JpegJob *>(MC_CALLOC(1, sizeof(JpegJob)));
  if (!job) return 0;
  // The error manager must be in place before jpeg_create_compress, which can already report
  // errors through it.
  job->cinfo.err = jpeg_std_error(&job->error.pub);
  job->error.pub.error_exit = jpegErrorExit;
  job->error.pub.emit_message = jpegMessage;
  int32_t result = 0;
  if (jpegCreate(job)) {
    job->dest.file = tavrix_storage_file_open(name, "wb");
    if (!opened(job->dest.file)) {
      UTIL_LOG("[image][util] image_util_jpeg_encode open file failed");
    } else {
      auto *row = static_cast<uint8_t *>(MC_MALLOC(static_cast<size_t>(w) * 3));
      if (row && jpegRun(job, src, w, h, bufw, row)) result = 1;
      MC_FREE(row);
      tavrix_storage_file_close(job->dest.file);
    }
  }
  if (job->created) jpeg_destroy_compress(&job->cinfo);
  MC_FREE(job);
  return result;
}

// ---- GIF --------------------------------------------------------------------------------

void breakpoint(const char *file, long line, const char *message) {
  sdk_printf("%s(%ld) : breakpoint!\n", file, line);
  sdk_printf("%s", message);
  sdk_debugBreak();
}
#define GIF_BREAK(message) breakpoint(__FILE__, __LINE__, message)

int gifOutput(GifFileType *gif, const GifByteType *data, int length) {
  // The byte count goes back to giflib, which treats anything other than the requested length as a
  // write error.
  const McFile file = *static_cast<McFile *>(gif->UserData);
  return tavrix_storage_file_write(file, data, length);
}

// Median-cut quantisation of the saved pixels into at most 256 colours: one index a pixel.
bool gifQuantize(const uint32_t *src, int32_t w, int32_t h, int32_t bufw, int *count, GifColorType *map,
                 GifByteType *indices) {
  const size_t n = static_cast<size_t>(w) * h;
  auto *planes = static_cast<GifByteType *>(MC_MALLOC(n * 3));
  if (!planes) {
    UTIL_LOG("[image][util][gif] image_util_gif_quantize_rgb_buffer(): QuantizeRGBBuffer malloc error\n");
    return false;
  }
  // giflib's quantiser takes separate colour planes, so one block is split into three runs of n
  // bytes. Alpha is dropped.
  GifByteType *red = planes, *green = planes + n, *blue = planes + 2 * n;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t p = src[static_cast<size_t>(y) * bufw + x];
      const size_t i = static_cast<size_t>(y) * w + x;
      red[i] = static_cast<GifByteType>(p >> 16);
      green[i] = static_cast<GifByteType>(p >> 8);
      blue[i] = static_cast<GifByteType>(p);
    }
  std::memset(map, 0, sizeof(GifColorType) * 256);
  *count = 256;
  // count goes in as the most colours allowed and comes back as the number found. The palette was
  // zeroed first, so entries the quantiser leaves alone are black.
  const bool ok = GifQuantizeBuffer(static_cast<unsigned>(w), static_cast<unsigned>(h), count, red, green, blue,
                                    indices, map) == GIF_OK;
  MC_FREE(planes);
  return ok;
}

int32_t gifEncode(const char *name, const uint32_t *src, int32_t w, int32_t h, int32_t bufw) {
  if (bufw < w) {
    UTIL_LOG("[image][util][gif] bufW < srcW\n");
    return 0;
  }
  size_t n = 0;
  auto *indices = image_pixels_fit(w, h, 1, &n) ? static_cast<GifByteType *>(MC_MALLOC(n)) : nullptr;
  if (!indices) {
    GIF_BREAK("[IMAGE][GIF] image_util_gif_encode(): malloc gifbuf error\n");
    return 0;
  }
  GifColorType colours[256];
  int count = 0;
  if (!gifQuantize(src, w, h, bufw, &count, colours, indices)) {
    MC_FREE(indices);
    return 0;
  }
  // Finds the smallest bit depth that covers the colours found, from 1 to 8: 5 colours give 3, and
  // 256 give 8. It is passed only as the screen's colour resolution; the palette itself always has
  // 256 entries.
  int bits = 1;
  while (bits < 8 && (1 << bits) < count) ++bits;
  int32_t result = 0;
  int error = 0;
  ColorMapObject *map = GifMakeMapObject(256, colours);
  // Without a map the file is not opened and stays 0, so both the giflib open and the later close
  // are skipped.
  McFile file = map ? tavrix_storage_file_open(name, "wb") : 0;
  // giflib keeps the address of this local handle and writes through it until EGifCloseFile, so
  // the variable must outlive gif.
  GifFileType *gif = opened(file) ? EGifOpen(&file, gifOutput, &error) : nullptr;
  if (!gif) {
    GIF_BREAK("[IMAGE][GIF] image_util_gif_encode(): EGifCreateEGifFileType error\n");
  } else if (EGifPutScreenDesc(gif, w, h, bits, 0, map) != GIF_OK) {
    // The null map in the image descriptor below makes the picture use the global palette given
    // here.
    GIF_BREAK("[IMAGE][GIF] image_util_gif_encode(): GGifPutScreenDesc error\n");
  } else if (EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) != GIF_OK) {
    GIF_BREAK("[IMAGE][GIF] image_util_gif_encode(): EGifPutImageDesc error\n");
  } else {
    result = 1;
    for (int32_t y = 0; y < h && result; ++y)
      if (EGifPutLine(gif, indices + static_cast<size_t>(y) * w, w) != GIF_OK) result = 0;
  }
  // Closing writes the GIF trailer through gifOutput, so it must come before the storage file is
  // closed, and its failure makes the save fail.
  if (gif && EGifCloseFile(gif, &error) != GIF_OK) result = 0;
  if (opened(file)) tavrix_storage_file_close(file);
  GifFreeMapObject(map);
  MC_FREE(indices);
  return result;
}

}  // namespace

// Returns 1 on success and 0 on failure. bufw is the distance between source rows in pixels, not
// bytes, and may exceed imgw.
extern "C" int32_t graphics_image_util_save(const char *filename, const uint32_t *srcbuf, int32_t imgw,
                                            int32_t imgh, int32_t bufw, uint32_t img_type) {
  UTIL_LOG("[image][util] graphics_image_util_save enter filename = %s, img_type = %d (tm = %d)\n",
           filename ? filename : "(null)", static_cast<int>(img_type), nowMs());
  // The writers rely on these checks: they cast the sides to unsigned types and step through
  // srcbuf by bufw without testing for negative values. An unknown type also returns 0, before any
  // file is opened.
  if (!filename || !srcbuf || imgw <= 0 || imgh <= 0 || bufw <= 0 || bufw < imgw) {
    UTIL_LOG("[image][util] graphics_image_util_save error, filename:%s, srcbuf:%d, imgw:%d, imgh:%d, bufw:%d \n",
             filename ? filename : "(null)", srcbuf ? 1 : 0, imgw, imgh, bufw);
    return 0;
  }
  int32_t result = 0;
  switch (img_type) {
    case IMAGE_SAVE_PNG: result = pngEncode(filename, srcbuf, imgw, imgh, bufw); break;
    case IMAGE_SAVE_BMP: result = bmpEncode(filename, srcbuf, imgw, imgh, bufw); break;
    case IMAGE_SAVE_JPEG: result = jpegEncode(filename, srcbuf, imgw, imgh, bufw); break;
    case IMAGE_SAVE_GIF: result = gifEncode(filename, srcbuf, imgw, imgh, bufw); break;
    default: UTIL_LOG("[image][util] graphics_image_util_save not surport type! imgtype = %d\n", static_cast<int>(img_type));
  }
  UTIL_LOG("[image][util] graphics_image_util_save exit (tm = %d)\n", nowMs());
  return result;
}
