// The compressed record file (see compress_file.h): blocks of records, LZO1X-1 for blocks
// above 127 bytes (liblzo2), the whole file in memory while it is open.
//
// Reading trusts nothing of the file: the block chain is walked at open and must end exactly
// at the file size; a block that does not decompress within the 2,048-byte record buffer (or a
// stored block longer than it) yields no records and reading goes on with the next one.
//
// Writing collects the blocks in a buffer that grows as they come and hands the whole file to
// sdk_file_replace at close, which writes a temporary file, forces it to the disk and renames
// it over the old one: a failed or short write, a kill or a crash keeps the old file.
//
// No lock: a handle belongs to one thread at a time.
#include "compress_file.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "sdk_file.h"
#include "sdk_print.h"

namespace {

constexpr int32_t kWriteInitialSize = 65536;
constexpr int32_t kMaxPayload = 0x7FFF;
constexpr uint16_t kCompressedBit = 0x8000;
// The most LZO1X-1 can give for a block of 2,047 bytes, with its header.
constexpr int32_t kWorstBlock = 2 + COMPRESS_FILE_RECORD_CAPACITY + COMPRESS_FILE_RECORD_CAPACITY / 16 + 64 + 3;

bool hasLetter(const char *mode, char lower) {
  for (const char *c = mode; *c; ++c)
    if (*c == lower || *c == lower - 'a' + 'A') return true;
  return false;
}

// The calling thread's stage for written files (compress_file_setStage).
thread_local int (*t_stage)(const char *, const void *, int) = nullptr;
// The calling thread's stage for written files of any area (compress_file_setAreaStage).
thread_local int (*t_areaStage)(const char *, int, const void *, int) = nullptr;

// The area the SDK's host file layer picks for the mode letters the store's callers use.
int areaOf(const CompressFile *f) { return hasLetter(f->mode, 'q') ? SDK_FILE_AREA_QUICK : SDK_FILE_AREA_BASE; }

bool isRead(const CompressFile *f) { return (f->flags & COMPRESS_FILE_MODE_READ) != 0; }
bool isWrite(const CompressFile *f) { return (f->flags & COMPRESS_FILE_MODE_WRITE) != 0; }

void freeHandle(CompressFile *f) {
  if (f->data != nullptr && f->data != f->smallBuffer) DVBC_FREE(f->data);
  DVBC_FREE(f->recordBuffer);
  DVBC_FREE(f);
}

uint16_t headerAt(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Makes room for one more block at the end of the write buffer.
bool reserveBlock(CompressFile *f) {
  if (f->blockPosition + kWorstBlock <= f->size) return true;
  int32_t grown = f->size;
  while (f->blockPosition + kWorstBlock > grown) grown *= 2;
  auto *bigger = static_cast<uint8_t *>(DVBC_REALLOC(f->data, static_cast<size_t>(grown)));
  if (bigger == nullptr) return false;
  f->data = bigger;
  f->size = grown;
  return true;
}

// LZO1X-1 of `length` bytes into `out`; the compressed length, or -1.
int compressBlock(const uint8_t *in, int length, uint8_t *out) {
  void *work = DVBC_CALLOC(1, LZO1X_1_MEM_COMPRESS);
  if (work == nullptr) {
    DVBC_BREAKPOINT_ALWAYS("[RAZEVA][MISCCOPFILE]_do_compress(): the \"wrkmen\" is NULL\n");
    return -1;
  }
  lzo_uint outLength = 0;
  const int rc = lzo1x_1_compress(in, static_cast<lzo_uint>(length), out, &outLength, work);
  DVBC_FREE(work);
  return rc == LZO_E_OK ? static_cast<int>(outLength) : -1;
}

// Packs the record buffer as the next block. False when the block could not be kept.
bool packBlock(CompressFile *f, const char *where) {
  if (f->recordPosition == 0) return true;
  if (!reserveBlock(f)) {
    sdk_printf("[RAZEVA][MISCCOPFILE] compress_file_%s error\n", where);
    return false;
  }
  uint8_t *block = f->data + f->blockPosition;
  const int64_t start = sdk_time_getMs();
  int payload = f->recordPosition;
  uint16_t header = static_cast<uint16_t>(payload);
  if (payload <= COMPRESS_FILE_RAW_MAX) {
    std::memcpy(block + 2, f->recordBuffer, static_cast<size_t>(payload));
  } else {
    payload = compressBlock(f->recordBuffer, f->recordPosition, block + 2);
    if (payload <= 0 || payload > kMaxPayload) {
      sdk_printf("[RAZEVA][MISCCOPFILE] compress_file_%s error\n", where);
      return false;
    }
    header = static_cast<uint16_t>(payload | kCompressedBit);
    DVBC_LOG("[RAZEVA][MISCCOPFILE] compress %d -> %d bytes, %lld ms\n", f->recordPosition, payload,
             static_cast<long long>(sdk_time_getMs() - start));
  }
  block[0] = static_cast<uint8_t>(header >> 8);
  block[1] = static_cast<uint8_t>(header & 0xFF);
  f->blockPosition += 2 + payload;
  f->end = f->blockPosition;
  f->recordPosition = 0;
  return true;
}

CompressFile *newHandle(const char *name, const char *mode) {
  auto *f = static_cast<CompressFile *>(DVBC_CALLOC(1, sizeof(CompressFile)));
  if (f == nullptr) return nullptr;
  std::snprintf(f->name, sizeof f->name, "%s", name);
  std::snprintf(f->mode, sizeof f->mode, "%s", mode);
  f->recordCapacity = COMPRESS_FILE_RECORD_CAPACITY;
  return f;
}

CompressFile *openForReading(const char *name, const char *mode) {
  const intptr_t file = sdk_file_open(name, mode);
  DVBC_LOG("[RAZEVA][MISCCOPFILE]____OPEN____ %s(%s) fileid= %d!!!!\n", name, mode, file != 0 ? 1 : 0);
  if (file == 0) return nullptr;
  CompressFile *f = newHandle(name, mode);
  if (f == nullptr) {
    DVBC_LOG("[RAZEVA][MISCCOPFILE]____OPEN____ %s(%s) failed!!!!\n", name, mode);
    sdk_file_close(file);
    return nullptr;
  }
  f->file = file;
  f->flags = COMPRESS_FILE_MODE_READ | COMPRESS_FILE_BLOCK_MODE;
  const int64_t size = sdk_file_size(file);
  if (size <= 0 || size > INT32_MAX - 1) {
    DVBC_BREAKPOINT_ALWAYS("[RAZEVA][MISCCOPFILE]____OPEN____ %s(%s) file size = %d  return NULL!!!!\n", name, mode,
                static_cast<int>(size));
    sdk_file_close(file);
    freeHandle(f);
    return nullptr;
  }
  f->size = f->end = static_cast<int32_t>(size);
  f->data = size < COMPRESS_FILE_SMALL_SIZE - 1 ? f->smallBuffer : static_cast<uint8_t *>(DVBC_MALLOC(size + 1));
  f->recordBuffer = static_cast<uint8_t *>(DVBC_MALLOC(COMPRESS_FILE_RECORD_CAPACITY));
  if (f->data == nullptr || f->recordBuffer == nullptr) {
    sdk_printf("[RAZEVA][MISCCOPFILE] compress_file_open error\n");
    sdk_file_close(file);
    freeHandle(f);
    return nullptr;
  }
  const int got = sdk_file_read(file, f->data, f->size);
  // The block chain: each header's length leads to the next header; it must end exactly at
  // the file size (a zero length, a header cut by the end or a block past it refuse the file).
  int32_t pos = 0;
  while (got == f->size && pos + 2 <= f->size) {
    const int32_t length = headerAt(f->data + pos) & kMaxPayload;
    DVBC_LOG("cache[%d] = 0x%x, cache[%d] = 0x%x\n", pos, f->data[pos], pos + 1, f->data[pos + 1]);
    if (length == 0) break;
    pos += 2 + length;
  }
  DVBC_LOG("[RAZEVA][MISCCOPFILE]____OPEN____ %s(%s) nLen = %d   pos = %d   tm = %u\n", name, mode, f->size, pos,
           static_cast<unsigned>(sdk_time_getMs()));
  if (got != f->size || pos != f->size) {
    DVBC_BREAKPOINT_ALWAYS("[RAZEVA][MISCCOPFILE]____OPEN____ %s(%s) ERROR! real size:%d, calc size:%d\n", name, mode,
                f->size, pos);
    sdk_file_close(file);
    freeHandle(f);
    return nullptr;
  }
  f->flags |= COMPRESS_FILE_GOOD;
  return f;
}

// Nothing is opened on the host until close, which replaces the file in one step; a name the
// host file layer would refuse is refused here already.
CompressFile *openForWriting(const char *name, const char *mode) {
  char host[SDK_FILE_PATH_MAX + 8];
  const bool named = sdk_file_host_path(name, hasLetter(mode, 'q') ? SDK_FILE_AREA_QUICK : SDK_FILE_AREA_BASE, host,
                                        static_cast<int>(sizeof host)) == 1;
  DVBC_LOG("[RAZEVA][MISCCOPFILE]____OPEN____ %s(%s) fileid= %d!!!!\n", name, mode, named ? 1 : 0);
  if (!named) return nullptr;
  CompressFile *f = newHandle(name, mode);
  if (f == nullptr) {
    DVBC_LOG("[RAZEVA][MISCCOPFILE]____OPEN____ %s(%s) failed!!!!\n", name, mode);
    return nullptr;
  }
  f->flags = COMPRESS_FILE_MODE_WRITE | COMPRESS_FILE_BLOCK_MODE;
  f->data = static_cast<uint8_t *>(DVBC_MALLOC(kWriteInitialSize));
  f->recordBuffer = static_cast<uint8_t *>(DVBC_MALLOC(COMPRESS_FILE_RECORD_CAPACITY));
  if (f->data == nullptr || f->recordBuffer == nullptr) {
    DVBC_LOG("[RAZEVA][MISCCOPFILE]____OPEN____ %s(%s) failed!!!!\n", name, mode);
    freeHandle(f);
    return nullptr;
  }
  f->size = kWriteInitialSize;
  f->recordFill = COMPRESS_FILE_RECORD_CAPACITY;
  return f;
}

}  // namespace

extern "C" {

CompressFile *compress_file_open(const char *name, const char *mode, int blockMode, int crcRequest) {
  (void)crcRequest;  // no check value is kept: the callers' flag has no effect
  if (name == nullptr || mode == nullptr || name[0] == '\0') return nullptr;
  if (blockMode != 1) {
    DVBC_LOG("[RAZEVA][MISCCOPFILE]____OPEN____ %s(%s) block mode %d not offered\n", name, mode, blockMode);
    return nullptr;
  }
  return hasLetter(mode, 'r') ? openForReading(name, mode) : openForWriting(name, mode);
}

int compress_file_write(CompressFile *f, const void *source, int length) {
  if (f == nullptr || !isWrite(f) || source == nullptr || length <= 0 || length >= COMPRESS_FILE_RECORD_CAPACITY) {
    DVBC_LOG("[RAZEVA][MISCCOPFILE] compress_file_write refused (length %d)\n", length);
    return 0;
  }
  if (f->failed) return 0;
  if (f->recordPosition + length >= COMPRESS_FILE_RECORD_CAPACITY && !packBlock(f, "write 12")) {
    f->failed = 1;
    return 0;
  }
  std::memcpy(f->recordBuffer + f->recordPosition, source, static_cast<size_t>(length));
  f->recordPosition += length;
  return length;
}

int compress_file_read(CompressFile *f, void *destination, int length) {
  if (f == nullptr || !isRead(f)) return 0;
  if (destination == nullptr) {
    DVBC_LOG("[compress_file_read] buffer =NULL\n");
    return 0;
  }
  if (length <= 0) return 0;
  if (f->recordPosition >= f->recordFill) {
    // Blocks that give no records (damaged ones) are passed over here, not reported as the end.
    do {
      if (f->blockPosition + 2 > f->end) return 0;
      const uint16_t header = headerAt(f->data + f->blockPosition);
      const int32_t payload = header & kMaxPayload;
      const uint8_t *source = f->data + f->blockPosition + 2;
      f->blockPosition += 2 + payload;
      f->recordPosition = 0;
      int produced = -1;
      if (header & kCompressedBit) {
        lzo_uint outLength = COMPRESS_FILE_RECORD_CAPACITY;
        if (lzo1x_decompress_safe(source, static_cast<lzo_uint>(payload), f->recordBuffer, &outLength, nullptr) ==
            LZO_E_OK)
          produced = static_cast<int>(outLength);
      } else if (payload <= COMPRESS_FILE_RECORD_CAPACITY) {
        std::memcpy(f->recordBuffer, source, static_cast<size_t>(payload));
        produced = payload;
      }
      if (produced < 0) {
        DVBC_BREAKPOINT_ALWAYS("[RAZEVA][MISCCOPFILE]____READ____ %s(%s) decompress error! srcLen = %d desLen = %d\n",
                    f->name, f->mode, payload, produced);
        produced = 0;
      }
      f->recordFill = produced;
    } while (f->recordFill == 0);
  }
  if (f->recordFill - f->recordPosition < length) {
    DVBC_LOG("[compress_file_read] total bytes:%d, need bytes:%d\n", f->recordFill - f->recordPosition, length);
    return 0;
  }
  std::memcpy(destination, f->recordBuffer + f->recordPosition, static_cast<size_t>(length));
  f->recordPosition += length;
  return length;
}

void compress_file_setStage(int (*stage)(const char *name, const void *data, int length)) { t_stage = stage; }

void compress_file_setAreaStage(int (*stage)(const char *name, int area, const void *data, int length)) {
  t_areaStage = stage;
}

namespace {

// The close's result from a stage (1 or 0), or -1 when no stage took the file.
int stageOf(const CompressFile *f) {
  const int staged = t_areaStage ? t_areaStage(f->name, areaOf(f), f->data, f->blockPosition) : -1;
  if (staged >= 0) return staged;
  return t_stage && areaOf(f) == SDK_FILE_AREA_BASE ? t_stage(f->name, f->data, f->blockPosition) : -1;
}

}  // namespace

int compress_file_close(CompressFile *f) {
  if (f == nullptr) return 0;
  int good = 0;
  if (isWrite(f)) {
    const bool packed = !f->failed && packBlock(f, "close");
    if (!packed) {
      sdk_printf("[RAZEVA][MISCCOPFILE] compress_file_close error\n");
    } else if (const int staged = stageOf(f); staged >= 0) {
      good = staged;
    } else if (sdk_file_replace(f->name, areaOf(f), f->data, f->blockPosition, 0) == 0) {
      good = 1;
    } else {
      sdk_printf("[RAZEVA][MISCCOPFILE] compress_file_close 12 error\n");
      DVBC_BREAKPOINT_ALWAYS("[RAZEVA][MISCCOPFILE]____WRITE____ %s(%s) write failed, maybe filesystem full!!!!\n",
                  f->name, f->mode);
    }
    if (good) f->flags |= COMPRESS_FILE_GOOD;
  } else {
    good = (f->flags & COMPRESS_FILE_GOOD) ? 1 : 0;
    sdk_file_close(f->file);
  }
  freeHandle(f);
  return good;
}

int compress_file_flush(CompressFile *f) {
  if (f == nullptr) return 0;
  if (f->file != 0) sdk_file_flush(f->file);
  return 1;
}

int compress_file_getSize(CompressFile *f) { return f != nullptr && isRead(f) ? f->size : 0; }

}  // extern "C"
