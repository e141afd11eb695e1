// The image store: a table of pictures, each a cairo ARGB32 image surface, with the decoded
// pixels of idle immutable images kept within a memory budget.

#include "pcsl_image.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "hwsurface.h"
#include "image_manager.h"
#include "mc_mem.h"
#include "sdk_ini.h"
#include "sdk_print.h"

// Pictures live in a slot table and are named by handles, a slot plus one of two bases: one for
// the image itself, one for drawing on it. A create call builds a record, then registers it and
// counts its bytes. Reserve and release calls bracket each use and move the record between a
// reserved and an idle list. When the counted bytes reach the warning mark, the oldest idle
// immutable images give up their decoded pixels but keep their encoded bytes, from which the next
// reservation decodes them again. Everything hangs on one global store, so pcsl_image_initialize
// must come first.
#define KVM_LOG(...) SDK_LOG("debug-kvm-level", 7, __VA_ARGS__)

namespace {

constexpr int kInitialSlots = 126;
constexpr int kGrowSlots = 64;
// Used when the setting is absent, not a number, zero or above 4095.
constexpr uint32_t kDefaultMegabytes = 15;

// Records come zeroed from McMem_calloc and go back through McMem_free with no constructor or
// destructor run, so a new member must make sense as zero bytes and needs its own cleanup in
// freeImage.
struct PcslImage {
  // Open reservations, counted across both kinds of handle. A registered image is in the idle list
  // at 0 and in the reserved list above 0.
  int32_t reserved;
  int16_t kind;
  int16_t accelerated;
  int32_t width;
  uint32_t height;
  uint32_t hasAlpha;
  // Bytes per row. On a device surface this is the surface's own pitch, which need not equal width
  // * 4.
  uint32_t stride;
  // Device-backed pixels; `pixels` is then null, and the reverse holds for plain memory. A mutable
  // image owns whichever is set, a screen borrows it from its creator, and an immutable image has
  // it from `frame`.
  McSurface *surface;
  uint8_t *pixels;
  // The immutable image's own copy of its encoded bytes, kept until the image is freed so that
  // dropped pixels can be rebuilt.
  uint8_t *encoded;
  int32_t encodedLength;
  ImageSourceFrame *frame;
  cairo_surface_t *cairoSurface;
  // Null for immutable images, which is what makes pcsl_image_reserveGraphics refuse them.
  cairo_t *context;
  // Set while an immutable image is decoded; a null here marks one whose pixels were recycled and
  // are no longer counted.
  ImageSource source;
  // One pair of links serves both lists, so an image must leave one list before it is pushed onto
  // the other.
  PcslImage *older;
  PcslImage *newer;
  bool deletePending;  // deleted while reserved: freed at its last release
  int32_t slot;
};

// A list through the images' shared links: head is the newest, tail the oldest.
struct List {
  PcslImage *head = nullptr;
  PcslImage *tail = nullptr;

  // Overwrites both links, so the image must not be in a list at this point.
  void pushHead(PcslImage *image) {
    image->newer = nullptr;
    image->older = head;
    if (head) head->newer = image;
    head = image;
    if (!tail) tail = image;
  }
  // A neighbour is relinked where there is one; otherwise the matching end of the list moves.
  // Removing B from A (head), B, C joins A and C and leaves head and tail alone; removing A makes
  // B the head.
  void remove(PcslImage *image) {
    if (image->newer) image->newer->older = image->older;
    else if (head == image) head = image->older;
    if (image->older) image->older->newer = image->newer;
    else if (tail == image) tail = image->newer;
    image->older = image->newer = nullptr;
  }
};

struct PcslImageStore {
  int32_t liveCount;
  int32_t capacity;
  PcslImage **table;
  List reservedList;
  List idleList;
  // Limits the size of a single mutable image and is the base for the two marks below. The sum of
  // all images is not refused for exceeding it.
  uint32_t totalMemSize;
  // Reaching this many used bytes starts a recycle, which aims to bring use back down to
  // safeMemSize.
  uint32_t warnMemSize;
  int32_t safeMemSize;
  // The sum of memoryOf over registered images that hold pixels, screens included. It is unsigned,
  // so every subtraction must match an earlier addition or it wraps to a huge value.
  uint32_t useMemSize;
  // The device surface of the current screen, or null; new mutable images are created from it when
  // it is set.
  McSurface *screenSurface;
};

PcslImageStore *gStore = nullptr;

// Reads height and stride, which dropDecoded leaves in place, so the result is still right just
// after the pixels are gone.
uint32_t memoryOf(const PcslImage *image) { return image->height * image->stride; }

// The subtraction is done in 64 bits so that an extreme handle cannot overflow before the range
// check. An image waiting for deletion is treated as absent, which stops new reservations on it.
PcslImage *imageAt(int handle, int base) {
  if (!gStore) return nullptr;
  const int64_t slot = static_cast<int64_t>(handle) - base;
  if (slot < 0 || slot >= gStore->capacity) return nullptr;
  PcslImage *image = gStore->table[slot];
  return image && !image->deletePending ? image : nullptr;
}

// The lowest free slot, growing the table by 64 when it is full; -1 when memory runs out.
int takeSlot() {
  // liveCount equals the number of filled entries, so a count below capacity means the scan finds
  // a gap.
  if (gStore->liveCount < gStore->capacity) {
    for (int i = 0; i < gStore->capacity; ++i)
      if (!gStore->table[i]) return i;
  }
  const int grown = gStore->capacity + kGrowSlots;
  // The new entries must be zero, since null means free. A full table of 126 grows to 190 and slot
  // 126 is returned.
  auto *table = static_cast<PcslImage **>(McMem_calloc(grown, sizeof(PcslImage *), __FILE__, __LINE__));
  if (!table) return -1;
  std::memcpy(table, gStore->table, sizeof(PcslImage *) * gStore->capacity);
  McMem_free(gStore->table, __FILE__, __LINE__);
  gStore->table = table;
  const int slot = gStore->capacity;
  gStore->capacity = grown;
  return slot;
}

// The slot is chosen but not yet claimed: the table entry stays null until registerImage. A
// creator that fails can therefore just free the record, but no other slot may be taken in
// between.
PcslImage *newRecord(const char *what, int *slot) {
  if (!gStore) return nullptr;
  *slot = takeSlot();
  if (*slot < 0) return nullptr;
  auto *image = static_cast<PcslImage *>(McMem_calloc(1, sizeof(PcslImage), __FILE__, __LINE__));
  if (!image) return nullptr;
  image->slot = *slot;
  KVM_LOG("[pcsl](mem) %s = %d\n", what, static_cast<int>(reinterpret_cast<uintptr_t>(image)));
  return image;
}

// The last step of every create call, run once kind, height and stride are final, because the
// memory count is taken from them here.
int registerImage(PcslImage *image, const char *what) {
  gStore->table[image->slot] = image;
  const uint32_t memory = memoryOf(image);
  gStore->useMemSize += memory;
  KVM_LOG("[j2me][image] %s [w,h,mem,useMemSize]=[%ld,%ld,%ld,%ld]\n", what, static_cast<long>(image->width),
          static_cast<long>(image->height), static_cast<long>(memory), static_cast<long>(gStore->useMemSize));
  // Done before the image joins the idle list, so the new picture cannot be recycled itself. With
  // a 15 MB budget the marks are 11796480 and 7864320 bytes, so a use of 12000000 asks for 4135680
  // back.
  if (gStore->useMemSize >= gStore->warnMemSize)
    pcsl_image_recycle(gStore->useMemSize - static_cast<uint32_t>(gStore->safeMemSize));
  gStore->idleList.pushHead(image);
  ++gStore->liveCount;
  return image->slot + PCSL_IMAGE_HANDLE_BASE;
}

// Cairo's ARGB32 format expects colour channels already multiplied by alpha, so decoded rows with
// alpha are converted in place.
void premultiplyRows(uint8_t *pixels, int width, int height, int pitch) {
  for (int y = 0; y < height; ++y) {
    auto *row = reinterpret_cast<uint32_t *>(pixels + static_cast<size_t>(y) * pitch);
    _bitmap_premultiply(row, row, width, 1);
  }
}

// The cairo surface goes first because it points into the frame's bitmap, and the frame goes
// before the source it came from. Size, stride and the encoded copy stay for accounting and for
// decoding again.
void dropDecoded(PcslImage *image) {
  if (image->cairoSurface) cairo_surface_destroy(image->cairoSurface);
  if (image->frame) _image_frame_release(image->frame);
  if (image->source) _image_source_destroy(image->source);
  image->cairoSurface = nullptr;
  image->frame = nullptr;
  image->source = nullptr;
  image->surface = nullptr;
  image->pixels = nullptr;
}

// Decodes frame 0 of the encoded copy into the image; false (logged, nothing kept) on failure.
bool decode(PcslImage *image) {
  // Serves both first creation and the return of a recycled image. It does not touch useMemSize:
  // the caller adds the bytes after success.
  const uint8_t *bytes = image->encoded;
  const int length = image->encodedLength;
  ImageSource source = _image_source_create(bytes, length, 0, 0);
  if (!source) {
    KVM_LOG("[pcsl] createImmutable image fail, reason : create image source fail\n");
    return false;
  }
  _image_source_set_data(source, bytes, length, 1);
  ImageSourceInfo sourceInfo{};
  _image_source_get_info(source, &sourceInfo, 0);
  ImageSourceFrame *frame = _image_source_get_frame(source, 0);
  if (!frame) {
    KVM_LOG("[pcsl] createImmutable image fail, reason : get frame fail\n");
    _image_source_destroy(source);
    return false;
  }
  ImageFrameInfo frameInfo{};
  _image_frame_get_info(frame, &frameInfo);
  GraphicsBitmap *bitmap = _image_frame_reserve(frame);
  if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0) {
    KVM_LOG("[pcsl] createImmutable image fail, reason : reserve frame fail\n");
    // This release pairs with _image_frame_reserve, so it is skipped when no bitmap was returned.
    if (bitmap) _image_frame_release(frame);
    _image_source_destroy(source);
    return false;
  }
  image->width = bitmap->width;
  image->height = static_cast<uint32_t>(bitmap->height);
  image->stride = static_cast<uint32_t>(bitmap->pitch);
  image->hasAlpha = (frameInfo.flags & IMAGE_FRAME_HAS_ALPHA) ? 1 : 0;
  image->kind = PCSL_IMAGE_IMMUTABLE;
  cairo_surface_t *surface = nullptr;
  if (bitmap->hsurface) {
    McSurfaceInfo info{};
    McSurface_getInfo(bitmap->hsurface, &info);
    image->stride = static_cast<uint32_t>(info.pitch);
    if (image->hasAlpha) {
      int pitch = 0;
      if (auto *pixels = static_cast<uint8_t *>(McSurface_lock(bitmap->hsurface, nullptr, &pitch))) {
        premultiplyRows(pixels, bitmap->width, bitmap->height, pitch);
        McSurface_unlock(bitmap->hsurface);
      }
    }
    surface = cairo_image_surface_create_for_acceleration(bitmap->hsurface, CAIRO_FORMAT_ARGB32, bitmap->width,
                                                          bitmap->height, info.pitch);
    image->accelerated = 1;
    image->surface = bitmap->hsurface;
    image->pixels = nullptr;
  } else {
    if (image->hasAlpha) premultiplyRows(bitmap->data, bitmap->width, bitmap->height, bitmap->pitch);
    surface = cairo_image_surface_create_for_data(bitmap->data, CAIRO_FORMAT_ARGB32, bitmap->width, bitmap->height,
                                                  bitmap->pitch);
    image->accelerated = 0;
    image->surface = nullptr;
    image->pixels = bitmap->data;
  }
  // Cairo reports a failed creation through an error surface, not a null pointer, so the status is
  // tested and the surface is still destroyed.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    KVM_LOG("[pcsl] createImmutable image fail, reason : reserve frame fail\n");
    cairo_surface_destroy(surface);
    _image_frame_release(frame);
    _image_source_destroy(source);
    image->surface = nullptr;
    image->pixels = nullptr;
    return false;
  }
  // Stored only after every check has passed, so a failed decode leaves `source` null and the
  // image still counts as not decoded.
  image->source = source;
  image->frame = frame;
  image->cairoSurface = surface;
  return true;
}

// The caller must already have unlinked the image from its list; only pcsl_image_finalize may skip
// that, as the lists go with the store.
void freeImage(PcslImage *image) {
  KVM_LOG("[pcsl](mem) delete = %d\n", static_cast<int>(reinterpret_cast<uintptr_t>(image)));
  bool holdsPixels = true;
  // The context holds a reference to the surface, so it goes first; the surface is then let go
  // before the memory beneath it is freed.
  if (image->context) cairo_destroy(image->context);
  switch (image->kind) {
    case PCSL_IMAGE_SCREEN:
      if (image->cairoSurface) cairo_surface_destroy(image->cairoSurface);
      // The screen's storage belongs to its creator and is left alone. Once the device surface is
      // forgotten, later mutable images use plain memory.
      if (image->pixels == nullptr && image->surface == gStore->screenSurface) gStore->screenSurface = nullptr;
      break;
    case PCSL_IMAGE_MUTABLE:
      if (image->cairoSurface) cairo_surface_destroy(image->cairoSurface);
      if (image->surface) McSurface_destroy(image->surface);
      if (image->pixels) McMem_free(image->pixels, __FILE__, __LINE__);
      break;
    default:
      // Must be read before dropDecoded clears `source`. A recycled image was already subtracted
      // from useMemSize and must not be subtracted twice.
      holdsPixels = image->source != nullptr;
      dropDecoded(image);
      if (image->encoded) McMem_free(image->encoded, __FILE__, __LINE__);
      break;
  }
  if (holdsPixels) gStore->useMemSize -= memoryOf(image);
  gStore->table[image->slot] = nullptr;
  --gStore->liveCount;
  McMem_free(image, __FILE__, __LINE__);
}

// A surplus release is ignored. The last one either carries out a postponed deletion or puts the
// image at the newest end of the idle list, which makes that list run in order of last use.
void endReservation(PcslImage *image) {
  if (image->reserved <= 0) return;
  if (--image->reserved > 0) return;
  gStore->reservedList.remove(image);
  if (image->deletePending) {
    freeImage(image);
    return;
  }
  gStore->idleList.pushHead(image);
}

// Only the step from 0 to 1 changes lists; nested reservations just raise the count. Being off the
// idle list is what protects borrowed pixels from pcsl_image_recycle.
void beginReservation(PcslImage *image) {
  if (image->reserved == 0) {
    gStore->idleList.remove(image);
    gStore->reservedList.pushHead(image);
  }
  ++image->reserved;
}

// One picture's bytes: a negative size, or one whose bytes overflow 32 bits or exceed the
// whole budget, is refused.
bool sizeAllowed(int width, int height) {
  // With the 15 MB default, 2048 x 2048 needs 16777216 bytes and is refused against 15728640,
  // while 1024 x 1024 needs 4194304 and passes. Zero sizes pass.
  if (width < 0 || height < 0) return false;
  const int64_t bytes = static_cast<int64_t>(width) * height * 4;
  return bytes <= INT32_MAX && bytes <= static_cast<int64_t>(gStore->totalMemSize);
}

}  // namespace

extern "C" int pcsl_image_initialize(void) {
  // A repeated call succeeds and keeps the existing store with its images.
  if (gStore) return 1;
  auto *store = static_cast<PcslImageStore *>(McMem_calloc(1, sizeof(PcslImageStore), __FILE__, __LINE__));
  if (!store) return 0;
  store->table = static_cast<PcslImage **>(McMem_calloc(kInitialSlots, sizeof(PcslImage *), __FILE__, __LINE__));
  if (!store->table) {
    McMem_free(store, __FILE__, __LINE__);
    return 0;
  }
  store->capacity = kInitialSlots;
  unsigned megabytes = 0;
  if (const char *value = sdk_ini_getString("image-totalmem-size")) {
    if (std::sscanf(value, "%u", &megabytes) != 1) megabytes = 0;
  }
  // Above 4095 MB the byte count would not fit its 32-bit field.
  if (megabytes == 0 || megabytes > 4095) megabytes = kDefaultMegabytes;
  store->totalMemSize = megabytes << 20;
  // Three quarters of the total, worked out in 64 bits because three times the total overflows 32
  // bits above 1365 MB.
  store->warnMemSize = static_cast<uint32_t>((static_cast<uint64_t>(store->totalMemSize) * 3) >> 2);
  // Half the total; even at 4095 MB this is 2146959360, which still fits the signed field.
  store->safeMemSize = static_cast<int32_t>(store->totalMemSize >> 1);
  store->useMemSize = 0;
  gStore = store;
  KVM_LOG("[j2me][image] createScreen [totalMemSize,warnMemSize,safeMemSize,useMemSize]=[%ld,%ld,%ld,%ld]\n",
          static_cast<long>(store->totalMemSize), static_cast<long>(store->warnMemSize),
          static_cast<long>(store->safeMemSize), static_cast<long>(store->useMemSize));
  return 1;
}

// Images still in the table are freed too, so a platform stop leaves nothing behind.
extern "C" void pcsl_image_finalize(void) {
  // Reserved images are freed as well, so surfaces and contexts borrowed earlier must not be used
  // after this call.
  if (!gStore) return;
  for (int i = 0; i < gStore->capacity; ++i)
    if (PcslImage *image = gStore->table[i]) freeImage(image);
  McMem_free(gStore->table, __FILE__, __LINE__);
  McMem_free(gStore, __FILE__, __LINE__);
  gStore = nullptr;
}

extern "C" int pcsl_image_createScreen(const PcslScreenDesc *screen) {
  if (!gStore || !screen) return 0;
  if (screen->kind == 1 && !screen->surface) return 0;
  // A caller's buffer is not the store's memory: only sizes that cannot describe a buffer are
  // refused.
  if (screen->kind != 1 && (!screen->pixels || screen->width < 0 || screen->height < 0 ||
                            static_cast<int64_t>(screen->width) * screen->height * 4 > INT32_MAX))
    return 0;
  int slot = 0;
  PcslImage *image = newRecord("createScreen", &slot);
  if (!image) return 0;
  cairo_surface_t *surface = nullptr;
  if (screen->kind == 1) {
    McSurfaceInfo info{};
    // Size and pitch come from the surface itself; the descriptor's width and height are used only
    // for a plain buffer.
    McSurface_getInfo(screen->surface, &info);
    surface = cairo_image_surface_create_for_acceleration(screen->surface, CAIRO_FORMAT_ARGB32, info.width,
                                                          info.height, info.pitch);
    image->accelerated = 1;
    image->surface = screen->surface;
    image->width = info.width;
    image->height = static_cast<uint32_t>(info.height);
    image->stride = static_cast<uint32_t>(info.pitch);
  } else {
    surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char *>(screen->pixels),
                                                  CAIRO_FORMAT_ARGB32, screen->width, screen->height,
                                                  screen->width * 4);
    image->accelerated = 0;
    image->pixels = reinterpret_cast<uint8_t *>(screen->pixels);
    image->width = screen->width;
    image->height = static_cast<uint32_t>(screen->height);
    image->stride = static_cast<uint32_t>(screen->width * 4);
  }
  cairo_t *context = cairo_create(surface);
  // A context made on a failed surface is itself in an error state, so both can be created first
  // and tested together. Only the record and the cairo objects are released here, as the pixels
  // are the caller's.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || cairo_status(context) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(context);
    cairo_surface_destroy(surface);
    McMem_free(image, __FILE__, __LINE__);
    return 0;
  }
  image->cairoSurface = surface;
  image->context = context;
  image->hasAlpha = 1;
  image->kind = PCSL_IMAGE_SCREEN;
  // Set only once creation can no longer fail, so the store does not point at a screen that was
  // rejected.
  if (screen->kind == 1) gStore->screenSurface = screen->surface;
  return registerImage(image, "createScreen");
}

extern "C" int pcsl_image_createMutable(int width, int height, int, int hasAlpha) {
  if (!gStore) return 0;
  if (!sizeAllowed(width, height)) {
    KVM_LOG("[pcsl] createMutable fail, reason : size %d x %d refused\n", width, height);
    return 0;
  }
  int slot = 0;
  PcslImage *image = newRecord("createMutable", &slot);
  if (!image) return 0;
  image->width = width;
  image->height = static_cast<uint32_t>(height);
  cairo_surface_t *surface = nullptr;
  // Without a device screen, with a zero side, or when the device surface cannot be created, the
  // image falls back to zeroed plain memory.
  McSurface *device =
      gStore->screenSurface && width > 0 && height > 0 ? McSurface_create(gStore->screenSurface, 0, width, height)
                                                       : nullptr;
  if (device) {
    McSurfaceInfo info{};
    McSurface_getInfo(device, &info);
    surface = cairo_image_surface_create_for_acceleration(device, CAIRO_FORMAT_ARGB32, info.width, info.height,
                                                          info.pitch);
    image->accelerated = 1;
    image->stride = static_cast<uint32_t>(info.pitch);
    image->surface = device;
  } else {
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    // An empty image still gets 4 bytes, so a null result can only mean that the allocation
    // failed.
    image->pixels = static_cast<uint8_t *>(McMem_calloc(1, bytes ? bytes : 4, __FILE__, __LINE__));
    if (!image->pixels) {
      McMem_free(image, __FILE__, __LINE__);
      return 0;
    }
    surface = cairo_image_surface_create_for_data(image->pixels, CAIRO_FORMAT_ARGB32, width, height, width * 4);
    image->accelerated = 0;
    image->stride = static_cast<uint32_t>(width * 4);
  }
  cairo_t *context = cairo_create(surface);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || cairo_status(context) != CAIRO_STATUS_SUCCESS) {
    // Cairo's objects go before the storage they draw on. The image is not registered yet, so no
    // list, count or table entry needs undoing.
    cairo_destroy(context);
    cairo_surface_destroy(surface);
    if (image->surface) McSurface_destroy(image->surface);
    if (image->pixels) McMem_free(image->pixels, __FILE__, __LINE__);
    McMem_free(image, __FILE__, __LINE__);
    return 0;
  }
  image->cairoSurface = surface;
  image->context = context;
  image->kind = PCSL_IMAGE_MUTABLE;
  image->hasAlpha = hasAlpha ? 1 : 0;
  return registerImage(image, "createMutable");
}

extern "C" int pcsl_image_createImmutable(const uint8_t *bytes, int length) {
  if (!gStore) return 0;
  if (!bytes || length <= 0) {
    KVM_LOG("[pcsl] createImmutable image fail, reason : create image source fail\n");
    return 0;
  }
  int slot = 0;
  PcslImage *image = newRecord("createImmutableImage", &slot);
  if (!image) return 0;
  // A private copy, because recycled pixels are decoded again from these bytes long after the
  // caller's buffer may be gone.
  image->encoded = static_cast<uint8_t *>(McMem_malloc(static_cast<size_t>(length), __FILE__, __LINE__));
  if (!image->encoded) {
    McMem_free(image, __FILE__, __LINE__);
    return 0;
  }
  std::memcpy(image->encoded, bytes, static_cast<size_t>(length));
  image->encodedLength = length;
  if (!decode(image)) {
    McMem_free(image->encoded, __FILE__, __LINE__);
    McMem_free(image, __FILE__, __LINE__);
    return 0;
  }
  return registerImage(image, "createImmutable");
}

// Returns 0 on every path. An unknown handle shows as an all-zero result, while a recycled image
// still reports its size.
extern "C" int pcsl_image_getInfo(int handle, PcslImageInfo *out) {
  PcslImage *image = imageAt(handle, PCSL_IMAGE_HANDLE_BASE);
  if (!out) return 0;
  *out = PcslImageInfo{};
  if (!image) return 0;
  out->width = image->width;
  out->height = static_cast<int32_t>(image->height);
  out->stride = static_cast<int32_t>(image->stride);
  out->hasAlpha = static_cast<int32_t>(image->hasAlpha);
  return 0;
}

extern "C" int pcsl_image_reserveImage(int handle, cairo_surface_t **surface) {
  PcslImage *image = imageAt(handle, PCSL_IMAGE_HANDLE_BASE);
  if (!image) return 0;
  // Only a recycled immutable image needs decoding here. If that fails, nothing has been reserved
  // or counted, so the caller has nothing to release.
  if (image->reserved == 0 && image->kind == PCSL_IMAGE_IMMUTABLE && !image->cairoSurface) {
    if (!decode(image)) return 0;
    // Reserved before the recycle below, which walks the idle list and could otherwise drop the
    // pixels just decoded.
    beginReservation(image);
    gStore->useMemSize += memoryOf(image);
    if (gStore->useMemSize >= gStore->warnMemSize)
      pcsl_image_recycle(gStore->useMemSize - static_cast<uint32_t>(gStore->safeMemSize));
  } else {
    beginReservation(image);
  }
  if (surface) *surface = image->cairoSurface;
  return 1;
}

extern "C" void pcsl_image_releaseImage(int handle) {
  if (!gStore) return;
  // The table is read directly because imageAt hides images waiting for deletion, and their last
  // release must still get through to free them.
  const int64_t slot = static_cast<int64_t>(handle) - PCSL_IMAGE_HANDLE_BASE;
  if (slot < 0 || slot >= gStore->capacity || !gStore->table[slot]) return;
  endReservation(gStore->table[slot]);
}

extern "C" int pcsl_image_getGraphicsHandle(int handle) {
  PcslImage *image = imageAt(handle, PCSL_IMAGE_HANDLE_BASE);
  if (!image || image->kind == PCSL_IMAGE_IMMUTABLE) return 0;
  // Both handles name the same slot, so the graphics handle ends with the image and needs no
  // release of its own.
  return image->slot + PCSL_GRAPHICS_HANDLE_BASE;
}

extern "C" int pcsl_image_reserveGraphics(int graphics, cairo_t **context, cairo_surface_t **surface) {
  PcslImage *image = imageAt(graphics, PCSL_GRAPHICS_HANDLE_BASE);
  if (!image || !image->context) return 0;
  // No decoding is needed: images with a context are mutable or screens, and recycling passes over
  // those.
  beginReservation(image);
  if (context) *context = image->context;
  if (surface) *surface = image->cairoSurface;
  return 1;
}

extern "C" void pcsl_image_releaseGraphics(int graphics) {
  if (!gStore) return;
  const int64_t slot = static_cast<int64_t>(graphics) - PCSL_GRAPHICS_HANDLE_BASE;
  if (slot < 0 || slot >= gStore->capacity || !gStore->table[slot]) return;
  // Uses the same counter as pcsl_image_releaseImage, so an image borrowed through both handles
  // becomes idle only after both releases.
  endReservation(gStore->table[slot]);
}

extern "C" void pcsl_image_delete(int handle) {
  PcslImage *image = imageAt(handle, PCSL_IMAGE_HANDLE_BASE);
  if (!image) return;
  if (image->reserved > 0) {
    // A drawing call still borrows it: freed when the last reservation ends.
    image->deletePending = true;
    return;
  }
  // With no reservation open the image is in the idle list, and it must be unlinked before its
  // record is freed.
  gStore->idleList.remove(image);
  freeImage(image);
}

extern "C" void pcsl_image_recycle(uint32_t amount) {
  if (!gStore) return;
  uint64_t sum = 0;
  // Runs from the least recently used image towards the newest and stops once enough is freed.
  // Whole images are dropped, so asking for 500000 bytes with idle 240 x 320 pictures of 307200
  // bytes each frees two, 614400 in all. If the list runs out, less is freed.
  for (PcslImage *image = gStore->idleList.tail; image && sum < amount; image = image->newer) {
    // Mutable images and screens have no encoded copy to rebuild from, and an image without a
    // source has nothing left to give.
    if (image->kind != PCSL_IMAGE_IMMUTABLE || !image->source) continue;
    dropDecoded(image);
    sum += memoryOf(image);
  }
  gStore->useMemSize -= static_cast<uint32_t>(sum);
  KVM_LOG("[j2me][image] recycle [recyclesize, useMemSize]=[%ld,%ld]\n", static_cast<long>(sum),
          static_cast<long>(gStore->useMemSize));
}

// Returns 0 when the figures were written and -1 without a store or an output, unlike the create
// calls, where 0 means failure.
extern "C" int pcsl_image_getMemory(PcslImageMemory *out) {
  if (!gStore || !out) return -1;
  out->totalMemSize = gStore->totalMemSize;
  out->warnMemSize = gStore->warnMemSize;
  out->safeMemSize = gStore->safeMemSize;
  out->useMemSize = gStore->useMemSize;
  out->liveCount = gStore->liveCount;
  out->capacity = gStore->capacity;
  return 0;
}

// Gives 1 for decoded, 0 for recycled, and -1 for an unknown handle or an image that is not
// immutable. Asking does not trigger decoding or change the idle order.
extern "C" int pcsl_image_isDecoded(int handle) {
  PcslImage *image = imageAt(handle, PCSL_IMAGE_HANDLE_BASE);
  if (!image || image->kind != PCSL_IMAGE_IMMUTABLE) return -1;
  return image->source ? 1 : 0;
}
