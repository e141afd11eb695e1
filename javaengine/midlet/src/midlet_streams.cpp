// The receive buffer of one download.
#include "midlet_streams.h"

#include <algorithm>
#include <cstring>

namespace {

void *alloc(NpBrowserFunctions *browser, uint32_t size) {
  return browser && browser->memAlloc ? browser->memAlloc(size) : nullptr;
}
void release(NpBrowserFunctions *browser, void *pointer) {
  if (pointer && browser && browser->memFree) browser->memFree(pointer);
}

}  // namespace

MidletStreamBuffer *MidletStreamBuffer_create(NpBrowserFunctions *browser, int32_t chunkSize, int32_t limit) {
  auto *buffer = static_cast<MidletStreamBuffer *>(alloc(browser, sizeof(MidletStreamBuffer)));
  if (!buffer) return nullptr;
  *buffer = MidletStreamBuffer{0, 0, 0, nullptr, chunkSize, browser, limit};
  return buffer;
}

int32_t MidletStreamBuffer_write(MidletStreamBuffer *buffer, const void *bytes, int32_t length) {
  if (!buffer || !bytes || length <= 0) return 0;
  if (int64_t{buffer->written} + length > buffer->limit) return -1;
  const auto *from = static_cast<const uint8_t *>(bytes);
  int32_t taken = 0;
  MidletChunk *last = buffer->head;
  while (last && last->next) last = last->next;
  while (taken < length) {
    if (buffer->written == buffer->capacity) {
      auto *node = static_cast<MidletChunk *>(alloc(buffer->browser, sizeof(MidletChunk)));
      auto *data = node ? static_cast<uint8_t *>(alloc(buffer->browser, static_cast<uint32_t>(buffer->chunkSize))) : nullptr;
      if (!data) {
        release(buffer->browser, node);
        return taken;
      }
      *node = MidletChunk{buffer->chunkSize, data, nullptr};
      (last ? last->next : buffer->head) = node;
      last = node;
      buffer->capacity += buffer->chunkSize;
    }
    const int32_t used = buffer->written - (buffer->capacity - last->size);
    const int32_t n = std::min(length - taken, last->size - used);
    std::memcpy(last->data + used, from + taken, static_cast<size_t>(n));
    taken += n;
    buffer->written += n;
  }
  return taken;
}

int32_t MidletStreamBuffer_length(const MidletStreamBuffer *buffer) { return buffer ? buffer->written : 0; }

void MidletStreamBuffer_rewind(MidletStreamBuffer *buffer) {
  if (buffer) buffer->readPosition = 0;
}

int32_t MidletStreamBuffer_read(MidletStreamBuffer *buffer, void *destination, int32_t n) {
  if (!buffer || buffer->readPosition >= buffer->written) return -1;
  n = std::min(n, buffer->written - buffer->readPosition);
  auto *to = static_cast<uint8_t *>(destination);
  int32_t done = 0, at = 0;
  for (MidletChunk *c = buffer->head; c && done < n; at += c->size, c = c->next) {
    const int32_t position = buffer->readPosition + done;
    if (position >= at + c->size) continue;
    const int32_t offset = position - at;
    const int32_t take = std::min(n - done, c->size - offset);
    std::memcpy(to + done, c->data + offset, static_cast<size_t>(take));
    done += take;
  }
  buffer->readPosition += done;
  return done;
}

void MidletStreamBuffer_free(MidletStreamBuffer *buffer) {
  if (!buffer) return;
  for (MidletChunk *c = buffer->head; c;) {
    MidletChunk *next = c->next;
    release(buffer->browser, c->data);
    release(buffer->browser, c);
    c = next;
  }
  release(buffer->browser, buffer);
}
