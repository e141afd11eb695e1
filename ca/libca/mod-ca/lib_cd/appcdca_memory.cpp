// The CDCA kernel's memory callbacks.
#include <cstring>

#include "ca_internal.h"
#include "cdca_host.h"
#include "mc_mem.h"

// The 8-bit size limits a block to 255 bytes. Blocks come zeroed and go back through CDSTBCA_Free,
// which pairs MC_CALLOC with MC_FREE.
extern "C" void *CDSTBCA_Malloc(uint8_t size) {
  if (size == 0) {
    CA_LOG(3, "[MODCA][BASEOS][CDSTBCA_Malloc] size 0!\n");
    return nullptr;
  }
  return MC_CALLOC(1, size);
}

extern "C" void CDSTBCA_Free(void *block) {
  if (!block) {
    CA_LOG(3, "[MODCA][BASEOS][CDSTBCA_Free] block NULL!\n");
    return;
  }
  MC_FREE(block);
}

extern "C" void CDSTBCA_MemorySet(void *block, uint8_t value, uint16_t length) {
  if (!block) {
    CA_LOG(3, "[MODCA][BASEOS][CDSTBCA_MemorySet] block NULL!\n");
    return;
  }
  std::memset(block, value, length);
}

// memmove lets the two ranges overlap, which memcpy would not allow. A null pointer is logged and
// nothing is copied.
extern "C" void CDSTBCA_MemoryCopy(void *destination, const void *source, uint16_t length) {
  if (!destination || !source) {
    CA_LOG(3, "[MODCA][BASEOS][CDSTBCA_MemoryCopy] destination or source NULL!\n");
    return;
  }
  std::memmove(destination, source, length);
}
