/* Named shared memory of the OS layer, and shared buffers built on it.
 *
 * Names belong to this process: every handle of one name, from any thread, sees the
 * same bytes. An object lives while a handle of it is open and is removed from the
 * host with the last close. Failures set the last error to 291 (no object). */
#ifndef MC_SHM_H
#define MC_SHM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McSharedMemoryRecord *McSharedMemory;

/* Creates a read-write, memory-backed object of `size` bytes rounded up to whole memory
 * pages, filled with zeros. Null when the name is empty, longer than 200 characters,
 * contains '/', or is taken; or when size is 0. */
McSharedMemory ktx_sharedmemory_create(const char *name, size_t size);
/* Another handle of an existing object, or null. */
McSharedMemory ktx_sharedmemory_open(const char *name);
/* 1, or 0 for null. */
int ktx_sharedmemory_close(McSharedMemory memory);

/* The client names of the same calls, plus access to the bytes. */
McSharedMemory McSharedMemory_create(const char *name, size_t size);
McSharedMemory McSharedMemory_open(const char *name);
int McSharedMemory_close(McSharedMemory memory);
/* The bytes of this handle, valid until it is closed; null for null. */
void *McSharedMemory_map(McSharedMemory memory);
/* The size in bytes (whole pages); 0 for null. */
size_t McSharedMemory_getSize(McSharedMemory memory);

/* A shared buffer: a named object holding up to `capacity` bytes and the count of bytes
 * in use, which every handle sees. */
typedef struct McSharedBufferRecord *McSharedBuffer;

McSharedBuffer McSharedBuffer_create(const char *name, size_t capacity);
McSharedBuffer McSharedBuffer_open(const char *name);
int McSharedBuffer_close(McSharedBuffer buffer);
/* The first byte of the contents; null for null. */
void *McSharedBuffer_map(McSharedBuffer buffer);
/* The capacity asked for at creation; 0 for null. */
size_t McSharedBuffer_getCapacity(McSharedBuffer buffer);
/* Bytes in use; 0 for null. */
size_t McSharedBuffer_getLength(McSharedBuffer buffer);
/* 1, or 0 for null or a length above the capacity. */
int McSharedBuffer_setLength(McSharedBuffer buffer, size_t length);

#ifdef __cplusplus
}
#endif

#endif
