// The receive buffer of one download: chunks of browser memory, read back in order.
#pragma once

#include "zqk_npapi.h"

#include <cstdint>

struct MidletChunk {
  int32_t size;
  uint8_t *data;
  MidletChunk *next;
};

struct MidletStreamBuffer {
  int32_t capacity;
  int32_t written;
  int32_t readPosition;
  MidletChunk *head;
  int32_t chunkSize;
  NpBrowserFunctions *browser;
  int32_t limit;  // the most bytes taken; beyond, the download fails
};

MidletStreamBuffer *MidletStreamBuffer_create(NpBrowserFunctions *browser, int32_t chunkSize, int32_t limit);
// The count taken: fewer than `length` when memory ran out, -1 when the limit was passed.
int32_t MidletStreamBuffer_write(MidletStreamBuffer *buffer, const void *bytes, int32_t length);
int32_t MidletStreamBuffer_length(const MidletStreamBuffer *buffer);
void MidletStreamBuffer_rewind(MidletStreamBuffer *buffer);
int32_t MidletStreamBuffer_read(MidletStreamBuffer *buffer, void *destination, int32_t n);
void MidletStreamBuffer_free(MidletStreamBuffer *buffer);
