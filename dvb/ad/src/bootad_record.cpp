// The boot advertisement's record reader: walks the GIF89a container "bootData.gif" from the
// caller's bytes. Each step reads through bootad_memcpy, which checks what is left of the data
// before it moves the selected cursor, so a truncated or oversized record fails where it
// ends instead of reading past it.
#include "bootad_record.h"

#include <cstdlib>
#include <cstring>

#include "dvbc_log.h"

namespace {

constexpr uint8_t kExtension = '!';
constexpr uint8_t kImage = ',';
constexpr uint8_t kTrailer = ';';
constexpr uint8_t kGraphicControl = 0xF9;
constexpr uint8_t kComment = 0xFE;
constexpr uint8_t kApplication = 0xFF;
constexpr size_t kScratch = 8;

// The process-wide reader state: two cursors into the caller's data (the version cursor for
// the version query, the data cursor for a walk of the display blocks) and the frame buffer.
struct Reader {
  long versionCursor = 0;
  long dataCursor = 0;
  bool useVersion = false;
  uint8_t *frame = nullptr;
};
Reader g_reader;

// One call's view of the data with the selected cursor.
struct Walk {
  const uint8_t *data;
  long length;
  long &cursor;
};

long &selected() { return g_reader.useVersion ? g_reader.versionCursor : g_reader.dataCursor; }

// Copies n bytes at the cursor and advances it (a null destination only advances); false,
// with the cursor unchanged, when fewer than n bytes are left.
bool bootad_memcpy(Walk &w, void *destination, long n) {
  if (n < 0 || w.cursor < 0 || w.cursor > w.length || n > w.length - w.cursor) {
    DVBC_LOG("[BOOTAD] bootad_memcpy, %ld bytes wanted at %ld of %ld: the record is truncated!\n", n, w.cursor,
             w.length);
    return false;
  }
  if (destination && n) std::memcpy(destination, w.data + w.cursor, static_cast<size_t>(n));
  w.cursor += n;
  return true;
}

bool readByte(Walk &w, uint8_t &value) { return bootad_memcpy(w, &value, 1); }

uint16_t little16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool bootad_check_gif_version(Walk &w) {
  char head[6];
  if (!bootad_memcpy(w, head, sizeof head)) return false;
  if (std::memcmp(head, "GIF89a", sizeof head) != 0) {
    DVBC_BREAKPOINT("[BOOTAD] the gif version is not 89a version!\n");
    return false;
  }
  return true;
}

// A colour table of 3 * 2^(size + 1) bytes follows when bit 7 of the packed byte is set.
bool bootad_skip_color_table(Walk &w, uint8_t packed) {
  if (!(packed & 0x80)) return true;
  return bootad_memcpy(w, nullptr, 3L << ((packed & 7) + 1));
}

bool bootad_parse_common_data(Walk &w) {
  if (!bootad_check_gif_version(w)) {
    DVBC_BREAKPOINT("[BOOTAD] bootad_parse_common_data, It's not a gif picture with remark!\n");
    return false;
  }
  uint8_t screen[7];  // width, height, packed byte, background colour, aspect ratio
  if (!bootad_memcpy(w, screen, sizeof screen)) return false;
  return bootad_skip_color_table(w, screen[4]);
}

// The next block's introducer: '!' extension, ',' image, ';' trailer; 0 for anything else.
uint8_t bootad_get_record_type(Walk &w) {
  uint8_t type = 0;
  if (!readByte(w, type)) return 0;
  DVBC_LOG("[BOOTAD]bootad_get_record_type record_type=%d.\n", type);
  return type == kExtension || type == kImage || type == kTrailer ? type : 0;
}

// Reads an extension; with a buffer (of kScratch bytes, since the block's label decides what is
// written), the graphic control extension leaves its delay at 0 and the application extension
// its version at 0 and play times at 4.
bool bootad_read_extension(Walk &w, uint8_t *buffer) {
  const uint8_t type = bootad_get_record_type(w);
  if (type != kExtension) {
    DVBC_LOG("[BOOTAD] record_type(%d) is not right.\n", type);
    return false;
  }
  uint8_t label = 0, size = 0;
  if (!readByte(w, label)) return false;
  switch (label) {
    case kGraphicControl:
      if (!readByte(w, size)) return false;
      if (size != 4) {
        DVBC_BREAKPOINT("[BOOTAD] label is not right.\n");
        return false;
      }
      return bootad_memcpy(w, nullptr, 1) && bootad_memcpy(w, buffer, 2) && bootad_memcpy(w, nullptr, 2);
    case kComment: return true;
    case kApplication:
      if (!readByte(w, size)) return false;
      if (size != 11) {
        DVBC_BREAKPOINT("[BOOTAD] label is not right.\n");
        return false;
      }
      return bootad_memcpy(w, nullptr, 8) && bootad_memcpy(w, buffer, 3) && bootad_memcpy(w, nullptr, 2) &&
             bootad_memcpy(w, buffer ? buffer + 4 : nullptr, 2) && bootad_memcpy(w, nullptr, 1);
    default:
      DVBC_BREAKPOINT("[BOOTAD] The sign(%d) is not right!\n", label);
      return false;
  }
}

bool bootad_get_extend_info(Walk &w, uint8_t *buffer) {
  if (!bootad_parse_common_data(w)) {
    DVBC_LOG("[BOOTAD] bootad_get_extend_info, read head is failed!\n");
    return false;
  }
  return bootad_read_extension(w, buffer);
}

bool bootad_get_version(Walk &w, uint8_t *out) {
  uint8_t scratch[kScratch] = {};
  if (!bootad_get_extend_info(w, scratch)) return false;
  std::memcpy(out, scratch, 3);
  return true;
}

void bootad_free_frame() {
  std::free(g_reader.frame);
  g_reader.frame = nullptr;
}

// The graphic control extension's delay, then the image descriptor up to its colour table.
bool readControlAndDescriptor(Walk &w, uint16_t &delay) {
  uint8_t scratch[kScratch] = {};
  if (!bootad_read_extension(w, scratch)) return false;
  delay = little16(scratch);
  uint8_t packed = 0;
  return bootad_memcpy(w, nullptr, 9) && readByte(w, packed) && bootad_skip_color_table(w, packed);
}

// The image data sub-blocks into a fresh frame buffer of `length` bytes; their bytes must
// fill it exactly.
bool bootad_read_image_data(Walk &w, long length) {
  bootad_free_frame();
  g_reader.frame = static_cast<uint8_t *>(std::malloc(length > 0 ? static_cast<size_t>(length) : 1));
  if (!g_reader.frame) {
    DVBC_LOG("[BOOTAD] bootad_read_image_data, no memory for %ld bytes!\n", length);
    return false;
  }
  long filled = 0;
  for (;;) {
    uint8_t n = 0;
    if (!readByte(w, n)) return false;
    if (n == 0) break;
    if (n > length - filled) {
      DVBC_LOG("[BOOTAD] bootad_read_image_data, the image data pass the frame's %ld bytes!\n", length);
      return false;
    }
    if (!bootad_memcpy(w, g_reader.frame + filled, n)) return false;
    filled += n;
  }
  if (filled != length) {
    DVBC_LOG("[BOOTAD] bootad_read_image_data, %ld of the frame's %ld bytes!\n", filled, length);
    return false;
  }
  return true;
}

bool bootad_read_frame(Walk &w, BootAdDisplayInfo &info) {
  uint8_t sizes[3];  // data length, then the comment's terminator
  if (!bootad_memcpy(w, sizes, sizeof sizes)) return false;
  const long length = little16(sizes);
  uint8_t codeSize = 0;
  if (!readControlAndDescriptor(w, info.delay) || !readByte(w, codeSize)) return false;
  if (!bootad_read_image_data(w, length)) return false;
  info.type = BOOTAD_TYPE_FRAME;
  info.data = g_reader.frame;
  info.length = static_cast<int32_t>(length);
  return true;
}

// A DVB service's 9 bytes stay in the caller's data. The small image after them is skipped
// to the end of its data sub-blocks.
bool readDvbService(Walk &w, BootAdDisplayInfo &info) {
  const long at = w.cursor;
  if (!bootad_memcpy(w, nullptr, BOOTAD_DVB_RECORD_SIZE + 1)) return false;
  uint8_t codeSize = 0;
  if (!readControlAndDescriptor(w, info.delay) || !readByte(w, codeSize)) return false;
  for (uint8_t n = 1; n != 0;)
    if (!readByte(w, n) || !bootad_memcpy(w, nullptr, n)) return false;
  info.type = BOOTAD_TYPE_DVB;
  info.data = w.data + at;
  info.length = BOOTAD_DVB_RECORD_SIZE;
  return true;
}

// A URL is the rest of the comment's sub-block after the kind byte; the cursor steps over the
// sub-block and the comment's terminator.
bool readUrl(Walk &w, uint8_t size, BootAdDisplayInfo &info) {
  const long at = w.cursor;
  const long length = size > 0 ? size - 1 : 0;
  if (!bootad_memcpy(w, nullptr, length) || !bootad_memcpy(w, nullptr, 1)) return false;
  info.type = BOOTAD_TYPE_URL;
  info.data = w.data + at;
  info.length = static_cast<int32_t>(length);
  return true;
}

bool decodeDisplay(Walk &w, BootAdDisplayInfo &info) {
  uint8_t head[2];  // the comment's sub-block size and the record's kind
  if (!bootad_memcpy(w, head, sizeof head)) return false;
  switch (head[1]) {
    case 1:
    case 2: return bootad_read_frame(w, info);
    case 3: return readUrl(w, head[0], info);
    case 4: return readDvbService(w, info);
    default: info.type = BOOTAD_TYPE_END; return false;
  }
}

int bootad_get_display_info(Walk &w, BootAdDisplayInfo &info) {
  info = BootAdDisplayInfo{};
  if (!bootad_read_extension(w, nullptr) || !decodeDisplay(w, info)) {
    bootad_free_frame();
    w.cursor = 0;
    return 0;
  }
  return 1;
}

}  // namespace

extern "C" int32_t bootad_versionNumber(const uint8_t version[3]) {
  return static_cast<int32_t>(version[0]) * 65536 + version[1] * 256 + version[2];
}

extern "C" int bootad_getProperty(int property, const void *data, long length, void *out) {
  if (!data || !out || length <= 0) {
    DVBC_LOG("%s(%ld) : failed return!\n", __FILE__, static_cast<long>(__LINE__));
    return 0;
  }
  DVBC_LOG("[BOOTAD] _getProperty msg=%d.\n", property);
  const auto *bytes = static_cast<const uint8_t *>(data);
  int ret = 0;
  switch (property) {
    case BOOTAD_GET_GIF_VERSION: {
      g_reader.useVersion = true;
      g_reader.versionCursor = 0;
      Walk w{bytes, length, selected()};
      ret = bootad_get_version(w, static_cast<uint8_t *>(out));
      g_reader.versionCursor = 0;
      g_reader.useVersion = false;
      DVBC_LOG("[BOOTAD] property. GET_GIF_VERSION. ret=%d\n", ret);
      break;
    }
    case BOOTAD_GET_PLAY_TIMES: {
      g_reader.useVersion = false;
      Walk w{bytes, length, selected()};
      uint8_t scratch[kScratch] = {};
      ret = bootad_get_extend_info(w, scratch);
      if (ret)
        *static_cast<uint16_t *>(out) = little16(scratch + 4);
      else
        g_reader.dataCursor = 0;
      DVBC_LOG("[BOOTAD] property. PLAY_TIMES=%d, ret=%d\n", ret ? little16(scratch + 4) : 0, ret);
      break;
    }
    case BOOTAD_GET_DISPLAY_INFO: {
      g_reader.useVersion = false;
      Walk w{bytes, length, selected()};
      ret = bootad_get_display_info(w, *static_cast<BootAdDisplayInfo *>(out));
      DVBC_LOG("[BOOTAD] property. DISPLAY_INFO, ret=%d\n", ret);
      break;
    }
    default:
      DVBC_BREAKPOINT("[BOOTAD] _getProperty, msg(%d) is unknown!\n", property);
      return 0;
  }
  return ret;
}
