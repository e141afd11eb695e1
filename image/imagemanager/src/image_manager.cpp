// The image manager: chooses a decoder plug-in by the image's signature and forwards every
// operation through the plug-in's table, on the caller's thread (synchronous sources) or
// prepared by the thread "image" (asynchronous sources).
//
// Threads and locks: the image thread runs its own event loop and drains the request queue
// on message 0x5000. Callers and the image thread share the manager lock (entry list and
// request queue), each entry's lock (flags, frame count, decoded marks) and each entry's
// decode lock (every call into the decoder). No path holds two of them at once: requests are
// queued after the entry and decode locks are released, and the image thread releases the
// manager lock before it works on a request.
#include "image_manager.h"

#include "bmp_decoder.h"
#include "hwsurface.h"
#include "mc_event.h"
#include "mc_file.h"
#include "mc_mem.h"
#include "mc_thread.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "sdk_print.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

#define IMG_LOG(level, ...) SDK_LOG("debug-imageManager-level", level, __VA_ARGS__)

namespace {

constexpr int kDrainMessage = 0x5000;
// Bounds what an asynchronous source can deliver: frames at index 512 and above have no mark, so
// the frame functions refuse them. Synchronous sources do not pass through this limit.
constexpr int kMarkedFrames = 512;
constexpr int kGrowBy = 64;

enum EntryFlag : uint32_t {
  // Copies bit 0 of the caller's asyncDecode value. A value of 2 still registers the source as
  // asynchronous but leaves this bit clear.
  kModeBit = 1u << 0,
  kInfoKnown = 1u << 1,
  kDataArrived = 1u << 2,
  kAllData = 1u << 3,
  kInfoFailed = 1u << 4,
  // Set and tested under the manager lock, unlike the marks, because entryOf and the image thread
  // read it while they walk the entry list.
  kDestroyed = 1u << 5,
};

enum RequestKind { kInfo = 1, kDecode = 2, kDestroy = 3 };

// State the manager keeps for one asynchronous source. Synchronous sources have no entry, and that
// absence is how the other functions tell the two apart. The memory comes zeroed from MC_CALLOC,
// so the locks need their explicit init and destroy calls.
struct ImageSourceEntry {
  McMutex lock;        // flags, frameCount, marks
  McMutex decodeLock;  // every decoder call
  // Owned by the entry once it is listed: destroyEntry calls the plug-in's destroy on it. A null
  // here means there is nothing left to destroy.
  ImageSource decoder;
  int32_t frameCount;
  // One bit per frame in 16 words, set once the image thread has decoded that frame completely.
  // Frame 70 is word 2 (70 / 32), bit 6 (70 % 32).
  uint32_t marks[kMarkedFrames / 32];
  uint32_t flags;
};

struct ImageRequest {
  ImageSourceEntry *entry;
  int32_t kind;
  // Frame index for kDecode, where a negative value asks for all frames. The other kinds are
  // queued with 0 and do not read it.
  int32_t argument;
};

// Allocated zeroed and without running constructors, which is why the standard mutex and condition
// variable are held by pointer and created separately.
struct ImageManager {
  McThread thread;
  McMutex lock;
  // Stays true from the first successful start until finalize. While it is false no entry is
  // registered or looked up, so sources work synchronously.
  bool lockReady;
  // Both are 0 while no loop runs. Requests can still be queued then, but no message is posted for
  // them.
  int loopId, handlerId;
  ImageSourceEntry **entries;
  int entryCapacity, entryCount;
  ImageRequest *requests;
  int requestCount, requestCapacity;
  // The image thread reports its loop once it runs it.
  std::mutex *readyLock;
  std::condition_variable *readyChanged;
  bool ready;
};

// Published with release and read with acquire, so a thread that sees the pointer also sees the
// fields filled in before it.
std::atomic<ImageManager *> g_manager{nullptr};
std::atomic<int> g_pngDumps{0}, g_bmpDumps{0};

// Plug-ins by signature; a create function of null means the plug-in is not in this build.
struct Signature {
  // The first byte alone selects a row. Once a row is selected, a mismatch in the further bytes
  // rejects the image and the JPEG name test is not tried.
  uint8_t first;
  uint8_t further[3];
  int furtherCount;
  int type;
  const char *kind;
};
constexpr Signature kSignatures[] = {
    {0x42, {0x4D}, 1, IMAGE_TYPE_BMP, "BMP"},
    {0x47, {0x49, 0x46, 0x38}, 3, IMAGE_TYPE_GIF, "GIF"},
    {0x89, {0x50, 0x4E, 0x47}, 3, IMAGE_TYPE_PNG, "PNG"},
    {0xFF, {0xD8, 0xFF}, 2, IMAGE_TYPE_JPG, "JPEG"},
    {0x00, {}, 0, -1, nullptr},  // icons and cursors: no decoder
};

// Indexed by the image type from the signature table. One slot starts filled, the others are set
// through image_manager_register_decoder, and an empty slot makes source creation return null.
std::atomic<ImageDecoderCreate> g_creates[5] = {{nullptr}, {bmp_decoder_create}, {nullptr}, {nullptr}, {nullptr}};

std::atomic<ImageJpegDecodeToSurface> g_jpegDecode{nullptr};
std::atomic<ImageJpegEncodeThumbnail> g_jpegEncode{nullptr};

// Relies on each decoder object beginning with a pointer to its operations table; a plug-in with
// another layout would be called through garbage.
const ImageDecoderOps *opsOf(ImageSource source) { return *static_cast<const ImageDecoderOps *const *>(source); }

// Keeps the low 32 bits of the address so that it matches the 0x%x log formats. The result is for
// logs only and may not be unique where pointers are 64 bits wide.
unsigned hex(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

ImageManager *manager() { return g_manager.load(std::memory_order_acquire); }

// ---- Entries and requests -------------------------------------------------------------

// The live entry of an asynchronous source, or null (synchronous).
ImageSourceEntry *entryOf(ImageSource source) {
  ImageManager *m = manager();
  // Before the first start the lock does not exist yet, so the source is treated as synchronous
  // instead of touching the lock.
  if (!m || !m->lockReady || !source) return nullptr;
  ImageSourceEntry *found = nullptr;
  McMutex_lock(&m->lock);
  for (int i = 0; i < m->entryCount; ++i)
    if (m->entries[i]->decoder == source && !(m->entries[i]->flags & kDestroyed)) {
      found = m->entries[i];
      break;
    }
  McMutex_unlock(&m->lock);
  return found;
}

// Call with the manager lock held. It compares pointers without following them, so it can be asked
// about an entry that has already been freed.
bool listed(ImageManager *m, ImageSourceEntry *e) {
  for (int i = 0; i < m->entryCount; ++i)
    if (m->entries[i] == e) return true;
  return false;
}

// Adds a request to the end of the queue and wakes the image thread if necessary. Call it without
// the entry or decode lock held, since it takes the manager lock.
void queueRequest(ImageSourceEntry *e, int kind, int argument) {
  ImageManager *m = manager();
  if (!m || !m->lockReady) return;
  bool post = false;
  int loopId = 0, handlerId = 0;
  McMutex_lock(&m->lock);
  bool queued = false;
  // At most one request of a given kind waits per entry, so a caller polling for a frame does not
  // lengthen the queue with each poll.
  for (int i = 0; i < m->requestCount && !queued; ++i)
    queued = m->requests[i].entry == e && m->requests[i].kind == kind;
  if (!queued) {
    if (m->requestCount == m->requestCapacity) {
      auto *grown = static_cast<ImageRequest *>(
          MC_REALLOC(m->requests, sizeof(ImageRequest) * static_cast<size_t>(m->requestCapacity + kGrowBy)));
      if (grown) m->requests = grown, m->requestCapacity += kGrowBy;
    }
    // Out of memory: the request is dropped; the caller sees the frame as not yet decoded.
    if (m->requestCount < m->requestCapacity) {
      m->requests[m->requestCount++] = ImageRequest{e, kind, argument};
      // One message is enough for a whole batch, because the handler keeps going until the queue
      // is empty. Only the step from 0 to 1 request needs a post; the second and later ones are
      // picked up by the same drain.
      post = m->requestCount == 1;
      loopId = m->loopId, handlerId = m->handlerId;
    }
  }
  McMutex_unlock(&m->lock);
  // Posted after the unlock, using ids copied under the lock. With loop id 0 the request just
  // waits, and imageThread posts for it when it next starts.
  if (post && loopId != 0) McEvent_post(loopId, handlerId, kDrainMessage, 0, 0);
}

// An index outside 0 to 511 counts as not decoded.
bool marked(ImageSourceEntry *e, int index) {
  if (index < 0 || index >= kMarkedFrames) return false;
  McMutex_lock(&e->lock);
  const bool on = (e->marks[index / 32] >> (index % 32)) & 1u;
  McMutex_unlock(&e->lock);
  return on;
}

void setMark(ImageSourceEntry *e, int index, bool on) {
  if (index < 0 || index >= kMarkedFrames) return;
  McMutex_lock(&e->lock);
  if (on) e->marks[index / 32] |= 1u << (index % 32);
  else e->marks[index / 32] &= ~(1u << (index % 32));
  McMutex_unlock(&e->lock);
}

// Taking the decode lock first waits for a decoder call still in progress. The entry must already
// be off the list or the image thread stopped, because its locks and memory are gone afterwards.
void destroyEntry(ImageSourceEntry *e) {
  McMutex_lock(&e->decodeLock);
  if (e->decoder) opsOf(e->decoder)->destroy(e->decoder);
  e->decoder = nullptr;
  McMutex_unlock(&e->decodeLock);
  McMutex_destroy(&e->decodeLock);
  McMutex_destroy(&e->lock);
  MC_FREE(e);
}

// Makes a new decoder asynchronous by listing an entry for it. Each failure simply returns without
// an entry, and later calls then go straight to the decoder on the caller's thread.
void registerAsync(ImageSource decoder, int32_t asyncDecode) {
  ImageManager *m = manager();
  if (!m || !m->lockReady) return;
  auto *e = static_cast<ImageSourceEntry *>(MC_CALLOC(1, sizeof(ImageSourceEntry)));
  if (!e) return;
  McMutex_init(&e->lock);
  McMutex_init(&e->decodeLock);
  e->decoder = decoder;
  e->flags = (asyncDecode & 1) ? uint32_t{kModeBit} : 0u;
  bool added = false;
  McMutex_lock(&m->lock);
  // The list grows by 64 pointers at a time. If that fails, the old array and capacity stay in use
  // and the check below finds no room.
  if (m->entryCount == m->entryCapacity) {
    auto *grown = static_cast<ImageSourceEntry **>(
        MC_REALLOC(m->entries, sizeof(ImageSourceEntry *) * static_cast<size_t>(m->entryCapacity + kGrowBy)));
    if (grown) m->entries = grown, m->entryCapacity += kGrowBy;
  }
  if (m->entryCount < m->entryCapacity) {
    m->entries[m->entryCount++] = e;
    added = true;
  }
  McMutex_unlock(&m->lock);
  if (!added) {
    // The source stays synchronous.
    e->decoder = nullptr;
    // With the decoder pointer cleared, this frees only the entry and its locks. The decoder
    // itself has already been promised to the caller and must survive.
    destroyEntry(e);
    return;
  }
  // Queued only after the entry is listed, since the image thread drops requests whose entry it
  // cannot find in the list.
  queueRequest(e, kInfo, 0);
}

// Asks the decoder for the info under the decode lock; 1 when known.
int askInfo(ImageSourceEntry *e) {
  ImageSourceInfo info{};
  // The decode lock is released before the entry lock is taken below, which keeps the rule that
  // the two are not held together.
  McMutex_lock(&e->decodeLock);
  const int known = e->decoder ? opsOf(e->decoder)->get_info(e->decoder, &info, 0) : 0;
  McMutex_unlock(&e->decodeLock);
  if (known) {
    McMutex_lock(&e->lock);
    e->flags |= kInfoKnown;
    e->frameCount = info.frameCount;
    McMutex_unlock(&e->lock);
  }
  return known;
}

// Runs on the image thread. It makes sure the info is known, then decodes one frame or all of them
// and marks those that came out complete.
void decodeFrames(ImageSourceEntry *e, int argument) {
  McMutex_lock(&e->lock);
  // When all data has arrived and the info is known, the decoder need not be asked again.
  // Otherwise the frame count may still change, so it is refreshed first.
  const bool ready = (e->flags & kAllData) && (e->flags & kInfoKnown);
  McMutex_unlock(&e->lock);
  if (!ready && !askInfo(e)) {
    McMutex_lock(&e->lock);
    e->flags |= kInfoFailed;
    McMutex_unlock(&e->lock);
    return;
  }
  McMutex_lock(&e->lock);
  const int count = e->frameCount;
  McMutex_unlock(&e->lock);
  // With 4 frames, argument -1 gives the range 0 to 3 and argument 2 gives 2 to 2. With a count of
  // 0, argument -1 gives 0 to -1 and the loop does not run.
  const int first = argument < 0 ? 0 : argument, last = argument < 0 ? count - 1 : argument;
  for (int index = first; index <= last; ++index) {
    // Locked per frame rather than around the loop, so callers can reach the decoder between two
    // frames of a long animation. The entry stays alive throughout, as listed entries are
    // destroyed on this same thread or after it has been joined.
    McMutex_lock(&e->decodeLock);
    ImageSourceFrame *frame = opsOf(e->decoder)->get_frame(e->decoder, index);
    // The frame is decoded here, so that a marked frame really is complete.
    const int complete = frame ? opsOf(e->decoder)->decode_frame(e->decoder, frame, 1) : 0;
    McMutex_unlock(&e->decodeLock);
    // A frame that did not finish stays unmarked, so the next call that asks for it queues another
    // decode.
    if (complete && index < kMarkedFrames) setMark(e, index, true);
  }
}

// The image thread's handler: drains the queue on 0x5000.
int imageProc(uintptr_t user, int code, uintptr_t, uintptr_t) {
  if (code != kDrainMessage) return 0;
  auto *m = reinterpret_cast<ImageManager *>(user);
  for (;;) {
    McMutex_lock(&m->lock);
    ImageRequest r{};
    bool found = false;
    // Skips over stale requests until one belongs to a listed entry. Requests left behind by a
    // destroyed entry end here without the entry being touched.
    while (m->requestCount > 0 && !found) {
      r = m->requests[0];
      // Shifts the rest forward to keep the queue first in, first out. Order matters: setData
      // queues the info request before the decode request.
      std::memmove(m->requests, m->requests + 1, sizeof(ImageRequest) * static_cast<size_t>(m->requestCount - 1));
      --m->requestCount;
      found = listed(m, r.entry);  // requests of entries no longer listed are dropped
    }
    // An empty queue ends the drain. The next request then raises the count from 0 to 1 and posts
    // a new message.
    if (!found) {
      McMutex_unlock(&m->lock);
      return 0;
    }
    // A destroyed entry is removed at its first request of whatever kind, so no decoding is spent
    // on a source its caller has given up.
    if (r.entry->flags & kDestroyed) {
      auto *end = m->entries + m->entryCount;
      // Closes the gap by moving the later entries one place down. Unlisting happens under the
      // manager lock, before the entry is freed, so a later lookup cannot find it.
      std::copy(std::find(m->entries, end, r.entry) + 1, end, std::find(m->entries, end, r.entry));
      --m->entryCount;
      r.kind = kDestroy;
    }
    // Released before the work starts, so callers can look up entries and queue requests while a
    // long decode runs.
    McMutex_unlock(&m->lock);
    switch (r.kind) {
      case kInfo: askInfo(r.entry); break;
      case kDecode: decodeFrames(r.entry, r.argument); break;
      case kDestroy: destroyEntry(r.entry); break;
      default: break;
    }
  }
}

// Sets up the event loop, publishes its ids, reports readiness and then runs until
// graphics_image_stop posts the quit.
void imageThread(void *arg) {
  auto *m = static_cast<ImageManager *>(arg);
  const int loopId = McEventLoop_attachThread();
  int handlerId = 0;
  if (loopId != 0) {
    const McEventHandler handler = {reinterpret_cast<uintptr_t>(m), imageProc};
    handlerId = McEventLoop_addHandler(&handler, __FILE__, __LINE__);
  }
  bool pending = false;
  McMutex_lock(&m->lock);
  // Without a handler the loop id is published as 0, so callers do not post to a loop that nobody
  // runs.
  m->loopId = handlerId ? loopId : 0;
  m->handlerId = handlerId;
  // Read in the same locked section that publishes the ids. A request added earlier is seen here,
  // and one added later to an empty queue posts its own message, so none is left without a
  // wake-up.
  pending = m->requestCount > 0;
  McMutex_unlock(&m->lock);
  {
    // Readiness is reported even when the loop or handler could not be set up; otherwise
    // graphics_image_start would wait forever.
    std::lock_guard hold(*m->readyLock);
    m->ready = true;
  }
  m->readyChanged->notify_all();
  if (handlerId == 0) {
    if (loopId != 0) McEventLoop_detachThread();
    return;
  }
  // Requests queued while no thread ran.
  if (pending) McEvent_post(loopId, handlerId, kDrainMessage, 0, 0);
  McEventLoop_run();
  McEventLoop_detachThread();
}

// ---- Frames ---------------------------------------------------------------------------

// The decode step of frame description (reserve false) and reservation (reserve true).
int decodeStep(ImageSourceFrame *frame, bool reserve) {
  ImageSource decoder = frame->decoder;
  ImageSourceEntry *e = entryOf(decoder);
  // Synchronous source: the frame is decoded here, on the caller's thread.
  if (!e) return opsOf(decoder)->decode_frame(decoder, frame, 1);
  const int index = frame->frameIndex;
  if (index < 0 || index >= kMarkedFrames) return 0;
  const bool on = marked(e, index);
  // Reservation hands out the pixels, so a marked frame goes through the decoder once more under
  // the decode lock. Its result decides the reservation.
  if (on && reserve) {
    McMutex_lock(&e->decodeLock);
    const int r = opsOf(decoder)->decode_frame(decoder, frame, 1);
    McMutex_unlock(&e->decodeLock);
    return r;
  }
  // Does not wait for the image thread. An unmarked frame gives 0 now and the caller has to ask
  // again later; a marked one gives 1 at once.
  queueRequest(e, kDecode, index);
  return on ? 1 : 0;
}

// The dump's file name: the working directory for "yes", else the named directory.
std::string dumpName(const char *setting, const char *extension, int number) {
  char name[64];
  // Number 7 with extension png gives image_00007.png. PNG and BMP dumps are numbered separately,
  // from 0 in each process.
  std::snprintf(name, sizeof name, "image_%05d.%s", number, extension);
  if (strcasecmp(setting, "yes") == 0) return name;
  return std::string(setting) + "/" + name;
}

// Writes the low byte first, as the BMP format requires, whatever the byte order of the machine.
void put16(FILE *f, uint32_t v) {
  std::fputc(static_cast<int>(v & 0xFF), f);
  std::fputc(static_cast<int>((v >> 8) & 0xFF), f);
}
void put32(FILE *f, uint32_t v) {
  put16(f, v & 0xFFFF);
  put16(f, v >> 16);
}

void dumpPng(const GraphicsBitmap &bitmap, const char *setting) {
  const std::string name = dumpName(setting, "png", g_pngDumps.fetch_add(1));
  FILE *f = McFile_fopen(name.c_str(), "wb");
  if (!f) return;
  // Opening and closing creates the file, or stops early if the place is not writable. The cairo
  // function then writes by host path, not through this handle.
  std::fclose(f);
  void **table = nullptr;
  char hostPath[1024];
  // The cairo module is looked up at run time and its table entry 1 is used as the PNG writer. If
  // the module, the surface or the path mapping is missing, the file stays empty.
  if (bitmap.cairoSurface && sdk_queryModule("cairo", reinterpret_cast<void **>(&table)) && table && table[1] &&
      McFileSys_mapPath(name.c_str(), hostPath, sizeof hostPath) > 0) {
    using WriteFn = cairo_status_t (*)(cairo_surface_t *, const char *);
    // A surface-backed bitmap's queued device work lands before its pixels are read.
    if (bitmap.hsurface) McSurface_lock(bitmap.hsurface, nullptr, nullptr);
    reinterpret_cast<WriteFn>(table[1])(bitmap.cairoSurface, hostPath);
    if (bitmap.hsurface) McSurface_unlock(bitmap.hsurface);
  }
  IMG_LOG(7, "[image][image] image_save_bitmap_to_png, name=%s, time=%ld\n", name.c_str(),
          static_cast<long>(sdk_time_getMs()));
}

void dumpBmp(const GraphicsBitmap &source, const char *setting) {
  const int bits = sdk_ini_getInt("save-image-bmp-bits") == 24 ? 24 : 32;
  const std::string name = dumpName(setting, "bmp", g_bmpDumps.fetch_add(1));
  // Works on a copy of the descriptor, so whatever the lock call fills in does not reach the
  // frame's own bitmap.
  GraphicsBitmap bitmap = source;
  if (!_bitmap_lock(&bitmap) && !(bitmap.type == GRAPHICS_BITMAP_OWN && bitmap.data)) return;
  // Own memory needs no lock; the lock call reports 0 for it.
  const bool locked = bitmap.type != GRAPHICS_BITMAP_OWN;
  FILE *f = McFile_fopen(name.c_str(), "wb");
  if (f) {
    const uint32_t width = static_cast<uint32_t>(bitmap.width), height = static_cast<uint32_t>(bitmap.height);
    // BMP rows are padded to a multiple of 4 bytes. At 24 bits a width of 5 needs 15 bytes and (15
    // + 3) & ~3 gives 16; at 32 bits it is already 20.
    const uint32_t row = (width * static_cast<uint32_t>(bits / 8) + 3) & ~3u;
    std::fputc('B', f);
    std::fputc('M', f);
    // 54 is the 14-byte file header plus the 40-byte info header, and also the offset at which the
    // pixels start.
    put32(f, 54 + row * height);
    put32(f, 0);
    put32(f, 54);
    put32(f, 40);
    put32(f, width);
    put32(f, height);
    put16(f, 1);
    put16(f, static_cast<uint32_t>(bits));
    put32(f, 0);
    put32(f, row * height);
    for (int i = 0; i < 4; ++i) put32(f, 0);
    std::string line(row, '\0');
    // A positive height in the header means bottom-up storage, so the last row is written first.
    for (int32_t y = bitmap.height - 1; y >= 0; --y) {
      const auto *pixels = reinterpret_cast<const uint32_t *>(bitmap.data + static_cast<size_t>(y) * bitmap.pitch);
      for (uint32_t x = 0; x < width; ++x) {
        // Alpha is the top byte. In the 24-bit form a channel of 200 with alpha 128 becomes 200 *
        // 128 / 255 = 100; the 32-bit form keeps the pixel, alpha included.
        const uint32_t p = pixels[x], a = p >> 24;
        if (bits == 32) {
          std::memcpy(&line[x * 4], &p, 4);
        } else {
          // Composed over black.
          line[x * 3] = static_cast<char>((p & 0xFF) * a / 255);
          line[x * 3 + 1] = static_cast<char>(((p >> 8) & 0xFF) * a / 255);
          line[x * 3 + 2] = static_cast<char>(((p >> 16) & 0xFF) * a / 255);
        }
      }
      std::fwrite(line.data(), 1, line.size(), f);
    }
    std::fclose(f);
  }
  if (locked) _bitmap_unlock(&bitmap);
  IMG_LOG(7, "[image][image] image_save_bitmap_to_png, name=%s, time=%ld\n", name.c_str(),
          static_cast<long>(sdk_time_getMs()));
}

// Called for each successful frame description, so asking about the same frame twice writes two
// files. An absent or empty setting turns that kind of dump off.
void debugDumps(const GraphicsBitmap &bitmap) {
  const char *png = sdk_ini_getString("save-image-to-png");
  if (png && *png) dumpPng(bitmap, png);
  const char *bmp = sdk_ini_getString("save-image-to-bmp");
  if (bmp && *bmp) dumpBmp(bitmap, bmp);
}

}  // namespace

extern "C" {

// ---- Hooks ----------------------------------------------------------------------------

int graphics_image_init(void) {
  // Repeated calls keep the existing manager.
  if (manager()) return 1;
  auto *m = static_cast<ImageManager *>(MC_CALLOC(1, sizeof(ImageManager)));
  if (!m) return 0;
  m->readyLock = new std::mutex;
  m->readyChanged = new std::condition_variable;
  g_manager.store(m, std::memory_order_release);
  return 1;
}

int graphics_image_start(void) {
  ImageManager *m = manager();
  if (!m) return 0;
  // The lock outlives a stop, so entries and queued requests carry over to the next start.
  if (!m->lockReady) m->lockReady = McMutex_init(&m->lock) == 1;
  if (!m->thread) {
    m->ready = false;
    m->thread = McThread_create("image", 5, 1024, imageThread, m);
    if (m->thread) {
      std::unique_lock hold(*m->readyLock);
      // Waits until the thread has published its loop ids, so requests made after start returns
      // can wake it.
      m->readyChanged->wait(hold, [m] { return m->ready; });
    }
  }
  return 1;
}

// Ends the image thread but keeps the entries and the queue. Finalize relies on the join here
// before it frees what the thread uses.
void graphics_image_stop(void) {
  ImageManager *m = manager();
  if (!m || !m->thread) return;
  McMutex_lock(&m->lock);
  const int loopId = m->loopId;
  // Cleared under the lock before the quit is posted. Requests queued from now on see no loop and
  // wait for the next start.
  m->loopId = 0, m->handlerId = 0;
  McMutex_unlock(&m->lock);
  if (loopId != 0) McEventLoop_postQuit(loopId, 1);
  McThread_join(m->thread, 0);
  McThread_destroy(m->thread);
  m->thread = nullptr;
}

void graphics_image_finalize(void) {
  ImageManager *m = manager();
  if (!m) return;
  graphics_image_stop();
  g_manager.store(nullptr, std::memory_order_release);
  // Covers live sources as well as those marked destroyed whose request was not reached. Nobody
  // may use an asynchronous source after this point.
  for (int i = 0; i < m->entryCount; ++i) destroyEntry(m->entries[i]);
  MC_FREE(m->entries);
  MC_FREE(m->requests);
  if (m->lockReady) McMutex_destroy(&m->lock);
  delete m->readyLock;
  delete m->readyChanged;
  MC_FREE(m);
}

void image_manager_register_decoder(int32_t type, ImageDecoderCreate create) {
  // Types outside 0 to 4 are ignored. The table is read only when a source is created, so existing
  // sources keep their decoder.
  if (type >= 0 && type < 5) g_creates[type].store(create);
}

void image_manager_register_jpeg_helpers(ImageJpegDecodeToSurface decode, ImageJpegEncodeThumbnail encode) {
  g_jpegDecode.store(decode);
  g_jpegEncode.store(encode);
}

int32_t _image_jpeg_decode_to_surface(void **surface, const uint8_t *data, int32_t length, int32_t *width,
                                      int32_t *height) {
  const ImageJpegDecodeToSurface decode = g_jpegDecode.load();
  return decode ? decode(surface, data, length, width, height) : 0;
}

int32_t _image_jpeg_encode_thumbnail(ImageSourceFrame *frame, uint8_t **output) {
  const ImageJpegEncodeThumbnail encode = g_jpegEncode.load();
  return encode ? encode(frame, output) : 0;
}

// Counts waiting requests only; the one being worked on has already left the queue.
int32_t image_manager_queued_requests(void) {
  ImageManager *m = manager();
  if (!m || !m->lockReady) return 0;
  McMutex_lock(&m->lock);
  const int count = m->requestCount;
  McMutex_unlock(&m->lock);
  return count;
}

// Tells whether a pixel buffer fits into the memory now free and gives its size. 1920 x 1080 at 4
// bytes needs 8,294,400 bytes. On failure the output is left untouched.
int32_t image_pixels_fit(int64_t width, int64_t height, int64_t bytesPerPixel, size_t *bytes) {
  if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return 0;
  const int64_t limit = std::max<int64_t>(0, McMem_getFreeSize());
  if (width > limit || height > limit || bytesPerPixel > limit) return 0;
  // Multiplied in 128 bits because 64 bits could wrap: 2^32 by 2^32 would come out as 0 and pass
  // the limit check.
  __int128 product = static_cast<__int128>(width) * height * bytesPerPixel;
  if (product > limit) return 0;
  if (bytes) *bytes = static_cast<size_t>(product);
  return 1;
}

// ---- Sources --------------------------------------------------------------------------

ImageSource _image_source_create(const uint8_t *data, int32_t length, int32_t useMemoryBitmap, int32_t asyncDecode) {
  return _image_source_create_with_bucket(data, length, useMemoryBitmap, asyncDecode, nullptr);
}

ImageSource _image_source_create_with_bucket(const uint8_t *data, int32_t length, int32_t useMemoryBitmap,
                                             int32_t asyncDecode, ImageDecoderCallback cbf) {
  // Twelve bytes cover the fixed offsets read below, the furthest being byte 10.
  if (!data || length < 12) {
    IMG_LOG(50, "[image][image] decode create with bucket error, data:0x%x, len:%d, cbf:0x%x\n", hex(data), length,
            hex(reinterpret_cast<const void *>(cbf)));
    return nullptr;
  }
  IMG_LOG(50, "[image][image] decode create with bucket in, data:0x%x, len:%d, cbf:0x%x\n", hex(data), length,
          hex(reinterpret_cast<const void *>(cbf)));
  const Signature *row = nullptr;
  for (const Signature &s : kSignatures)
    if (s.first == data[0]) row = &s;
  int type = -1;
  const char *kind = nullptr;
  if (row) {
    // The 0x00 row has no further bytes, so its comparison succeeds and the null kind is what
    // turns the image away.
    if (std::memcmp(data + 1, row->further, static_cast<size_t>(row->furtherCount)) != 0 || !row->kind) return nullptr;
    type = row->type, kind = row->kind;
  } else {
    // JPEG files that do not start with their marker: a JFIF, Adobe, mjpg or Exif name at 6.
    const auto at = [&](int offset, const char *text, size_t n) { return std::memcmp(data + offset, text, n) == 0; };
    // The first letter is not tested and the rest may be in either case, so "Exif" and "EXIF" both
    // match as long as a zero byte follows.
    const bool exif = length > 12 && strncasecmp(reinterpret_cast<const char *>(data + 7), "XIF", 3) == 0 && data[10] == 0;
    if (length > 12 && (at(6, "JFIF", 5) || at(6, "Adobe", 5) || at(6, "mjpg", 5) || exif)) {
      type = IMAGE_TYPE_JPG, kind = "JPEG";
    } else {
      IMG_LOG(100, "[image][image][decode] ERROR, Image source is recognize!\n");
      int cache = -1;
      if (sdk_debug_enabled("debug-imageManager-level", 100, &cache))
        sdk_hexdump("[image][image][decode] create with bucket image buffer:", data, length);
      return nullptr;
    }
  }
  const ImageDecoderCreate create = g_creates[type].load();
  ImageSource decoder = create ? create(useMemoryBitmap, asyncDecode, cbf, graphics_bitmap_ops()) : nullptr;
  IMG_LOG(50, "[image][image][decode] create with bucket %s decoder:0x%x\n", kind, hex(decoder));
  // Registered after creation succeeds. The caller receives the decoder pointer itself in both
  // modes, and later calls look the entry up by it.
  if (decoder && asyncDecode) registerAsync(decoder, asyncDecode);
  IMG_LOG(50, "[image][image][decode] create with bucket out decoder:0x%x, data:0x%x, len:%d\n", hex(decoder),
          hex(data), length);
  return decoder;
}

void _image_source_destroy(ImageSource source) {
  if (!source) return;
  ImageManager *m = manager();
  if (ImageSourceEntry *e = entryOf(source)) {
    McMutex_lock(&m->lock);
    // From here entryOf no longer finds the source. The image thread destroys it at the entry's
    // next request, or finalize does if no request is reached.
    e->flags |= kDestroyed;
    McMutex_unlock(&m->lock);
    queueRequest(e, kDestroy, 0);
    return;
  }
  opsOf(source)->destroy(source);
}

static void setData(ImageSource source, const uint8_t *data, int32_t length, int32_t all, bool alt) {
  if (!source) return;
  const ImageDecoderOps *ops = opsOf(source);
  auto call = alt ? ops->set_data_alt : ops->set_data;
  ImageSourceEntry *e = entryOf(source);
  if (!e) {
    call(source, data, length, all);
    return;
  }
  McMutex_lock(&e->lock);
  e->flags |= kDataArrived;
  // Each call restates whether the data is complete, so a later partial delivery clears the mark
  // again.
  e->flags = all ? (e->flags | kAllData) : (e->flags & ~kAllData);
  const bool infoKnown = e->flags & kInfoKnown;
  McMutex_unlock(&e->lock);
  McMutex_lock(&e->decodeLock);
  call(source, data, length, all);
  McMutex_unlock(&e->decodeLock);
  // Queued only after the decoder has the new data, so the image thread works on it. Info goes
  // before decode because the queue keeps its order.
  if (!infoKnown) queueRequest(e, kInfo, 0);
  if (all) queueRequest(e, kDecode, -1);
}

void _image_source_set_data(ImageSource source, const uint8_t *data, int32_t length, int32_t allDataReceived) {
  setData(source, data, length, allDataReceived, false);
}

void _image_source_set_data_alt(ImageSource source, const uint8_t *data, int32_t length, int32_t allDataReceived) {
  setData(source, data, length, allDataReceived, true);
}

int32_t _image_source_get_info(ImageSource source, ImageSourceInfo *out, int32_t arg) {
  if (!source || !out) return 0;
  ImageSourceEntry *e = entryOf(source);
  if (!e) return opsOf(source)->get_info(source, out, arg);
  McMutex_lock(&e->decodeLock);
  const int32_t r = opsOf(source)->get_info(source, out, arg);
  McMutex_unlock(&e->decodeLock);
  if (r) {
    McMutex_lock(&e->lock);
    e->flags |= kInfoKnown;
    McMutex_unlock(&e->lock);
  }
  return r;
}

ImageSourceFrame *_image_source_get_frame(ImageSource source, int32_t index) {
  if (!source) return nullptr;
  ImageSourceEntry *e = entryOf(source);
  if (!e) return opsOf(source)->get_frame(source, index);
  // A null result for an asynchronous source can mean a bad index or a frame that is not decoded
  // yet. For a valid index the decode is queued and the caller tries again later.
  if (index < 0 || index >= kMarkedFrames) return nullptr;
  if (!marked(e, index)) {
    queueRequest(e, kDecode, index);
    return nullptr;
  }
  McMutex_lock(&e->decodeLock);
  ImageSourceFrame *frame = opsOf(source)->get_frame(source, index);
  McMutex_unlock(&e->decodeLock);
  return frame;
}

void _image_source_clear_frames(ImageSource source, int32_t clearBeforeFrame) {
  if (!source) return;
  ImageSourceEntry *e = entryOf(source);
  if (!e) {
    opsOf(source)->clear_frames(source, clearBeforeFrame);
    return;
  }
  if (clearBeforeFrame < kMarkedFrames) {
    McMutex_lock(&e->lock);
    // The limit itself is kept: a value of 3 clears the marks of frames 0, 1 and 2. Marks go
    // before the pixels, so a call arriving in between requests a new decode instead of trusting
    // the old mark.
    for (int i = 0; i < clearBeforeFrame; ++i) e->marks[i / 32] &= ~(1u << (i % 32));
    McMutex_unlock(&e->lock);
  }
  McMutex_lock(&e->decodeLock);
  opsOf(source)->clear_frames(source, clearBeforeFrame);
  McMutex_unlock(&e->decodeLock);
}

int32_t _image_source_get_hot_spot(ImageSource source, int32_t *x, int32_t *y) {
  if (!source) return 0;
  return opsOf(source)->get_hot_spot(source, x, y);
}

// ---- Frames ---------------------------------------------------------------------------

int32_t _image_frame_get_info(ImageSourceFrame *frame, ImageFrameInfo *out) { return _image_frame_get_info0(frame, out, 1); }

int32_t _image_frame_get_info0(ImageSourceFrame *frame, ImageFrameInfo *out, int32_t) {
  if (!frame || !out) return 0;
  const auto start = static_cast<uint32_t>(sdk_time_getMs());
  IMG_LOG(50, "[image][image] _image_frame_get_info0 in, decoder:0x%x, tmms:%u\n", hex(frame->decoder), start);
  // A frame without a decoder can be described only if it is external. It has no decode step, so
  // it counts as complete with alpha.
  if (!frame->decoder) {
    if (frame->frameState != IMAGE_FRAME_EXTERNAL) {
      IMG_LOG(50, "[image][image] _image_frame_get_info0 out3, failed, decoder:0x%x\n", hex(frame->decoder));
      return 0;
    }
    out->width = frame->width, out->height = frame->height;
    out->duration = 0;
    out->flags = IMAGE_FRAME_HAS_ALPHA | IMAGE_FRAME_IS_COMPLETE;
    IMG_LOG(50,
            "[image][image] _image_frame_get_info0 out2, decoder:0x%x, width:%d, height:%d, duration:%d, hasAlpha:%d, "
            "isComplete:%d\n",
            hex(frame->decoder), out->width, out->height, 0, 1, 1);
    return 1;
  }
  const int success = decodeStep(frame, false) ? 1 : 0;
  const auto end = static_cast<uint32_t>(sdk_time_getMs());
  // The unsigned difference stays right even when the 32-bit millisecond counter wraps between the
  // two readings.
  if (end - start > 50)
    IMG_LOG(7, "[image][image] _image_frame_get_info0 start tmms:%u, end tmms:%u, use time %u.\n", start, end,
            end - start);
  out->width = frame->width, out->height = frame->height;
  if (success) {
    debugDumps(frame->bitmap);
    out->duration = frame->duration;
    out->flags = frame->flags & (IMAGE_FRAME_HAS_ALPHA | IMAGE_FRAME_IS_COMPLETE);
    out->surface = frame->bitmap.hsurface;
    out->cairoSurface = frame->bitmap.cairoSurface;
  } else {
    // The frame's size is still reported, but without the complete flag or surfaces, so the caller
    // can lay out the image before its pixels arrive.
    out->duration = 0;
    out->flags = IMAGE_FRAME_HAS_ALPHA;
    out->surface = nullptr;
    out->cairoSurface = nullptr;
  }
  IMG_LOG(50,
          "[image][image] _image_frame_get_info0 out1, decoder:0x%x, width:%d, height:%d, duration:%d, hasAlpha:%d, "
          "isComplete:%d, cairoSurface:0x%x, surface:0x%x, success:%d\n",
          hex(frame->decoder), out->width, out->height, out->duration, out->flags & 1, (out->flags >> 1) & 1,
          hex(out->cairoSurface), hex(out->surface), success);
  return success;
}

GraphicsBitmap *_image_frame_reserve(ImageSourceFrame *frame) {
  if (!frame) return nullptr;
  // External frames are handed out without counting a reservation.
  if (!frame->decoder) return frame->frameState == IMAGE_FRAME_EXTERNAL ? &frame->bitmap : nullptr;
  if (!decodeStep(frame, true) || frame->frameState != IMAGE_FRAME_COMPLETE) return nullptr;
  // Counted only when the bitmap is really handed out, so a null result must not be matched by a
  // release.
  ++frame->reservedNum;
  return &frame->bitmap;
}

void _image_frame_release(ImageSourceFrame *frame) {
  if (frame) --frame->reservedNum;
}

void _image_frame_set_render_size(ImageSourceFrame *frame, int32_t renderWidth, int32_t renderHeight) {
  // A zero in either direction leaves the previous render size in place.
  if (!frame || !frame->decoder || renderWidth == 0 || renderHeight == 0) return;
  frame->renderWidth = renderWidth, frame->renderHeight = renderHeight;
}

void _image_frame_clear(ImageSourceFrame *frame) {
  if (!frame) return;
  // The entry is looked up before the frame is wiped, since the wipe also clears the decoder
  // pointer needed for it.
  if (ImageSourceEntry *e = frame->decoder ? entryOf(frame->decoder) : nullptr) {
    McMutex_lock(&e->lock);
    _bitmap_release(&frame->bitmap);
    McMutex_unlock(&e->lock);
    // Called after the unlock because setMark takes the same entry lock itself. Without the mark,
    // the next request for this index decodes it again.
    setMark(e, frame->frameIndex, false);
  } else {
    _bitmap_release(&frame->bitmap);
  }
  const int32_t index = frame->frameIndex;
  std::memset(static_cast<void *>(frame), 0, sizeof(ImageSourceFrame));
  frame->frameIndex = index;
}

// Replaces the frame's bitmap with a premultiplied copy and returns the new surface, which the
// frame's bitmap then refers to. Frames without alpha or without a surface are returned as they
// are.
cairo_surface_t *_image_frame_premultiply(ImageSourceFrame *frame) {
  if (!frame) return nullptr;
  GraphicsBitmap &b = frame->bitmap;
  if (!(frame->flags & IMAGE_FRAME_HAS_ALPHA) || !b.cairoSurface) return b.cairoSurface;
  cairo_surface_t *premultiplied = hwsurface_image_create(CAIRO_FORMAT_ARGB32, b.width, b.height);
  if (!premultiplied) return nullptr;
  McSurface *target = cairo_image_surface_get_hsurface(premultiplied);
  // A copy of the descriptor is locked, so the frame's own fields stay as they were until the
  // replacement is complete.
  GraphicsBitmap source = b;
  const bool sourceLocked = _bitmap_lock(&source) != 0;
  if ((sourceLocked || source.type == GRAPHICS_BITMAP_OWN) && source.data) {
    // A surface-backed target is locked before its data pointer is fetched and unlocked after the
    // last write.
    if (target) McSurface_lock(target, nullptr, nullptr);
    cairo_surface_flush(premultiplied);
    uint8_t *to = cairo_image_surface_get_data(premultiplied);
    const int stride = cairo_image_surface_get_stride(premultiplied);
    // Each row is read at the source's own pitch.
    for (int32_t y = 0; y < b.height; ++y)
      _bitmap_premultiply(reinterpret_cast<uint32_t *>(to + static_cast<size_t>(y) * stride),
                          reinterpret_cast<const uint32_t *>(source.data + static_cast<size_t>(y) * source.pitch),
                          b.width, 1);
    // Cairo has to be told about pixels written directly into its surface, or it may go on using
    // what it had cached.
    cairo_surface_mark_dirty(premultiplied);
    if (target) McSurface_unlock(target);
  }
  if (sourceLocked && source.type == GRAPHICS_BITMAP_SURFACE) _bitmap_unlock(&source);
  // The old pixels go with their surface (own memory included).
  const int32_t width = b.width, height = b.height;
  _bitmap_release(&b);
  b.width = width, b.height = height;
  b.cairoSurface = premultiplied;
  b.hsurface = target;
  b.type = target ? GRAPHICS_BITMAP_SURFACE : GRAPHICS_BITMAP_LIBRARY;
  // A surface-backed bitmap keeps no pixel pointer and has to be locked to get one; a plain cairo
  // image can be read directly.
  b.data = target ? nullptr : cairo_image_surface_get_data(premultiplied);
  b.pitch = cairo_image_surface_get_stride(premultiplied);
  return premultiplied;
}

// Wraps a bitmap that belongs to someone else. Only pointers and pitch are copied, so the source's
// pixels and surfaces must outlive the frame; the size comes from the arguments, not from the
// source.
ImageSourceFrame *_image_frame_create_external(const GraphicsBitmap *src, int32_t width, int32_t height) {
  auto *frame = static_cast<ImageSourceFrame *>(MC_CALLOC(1, sizeof(ImageSourceFrame)));
  if (!frame) return nullptr;
  frame->frameState = IMAGE_FRAME_EXTERNAL;
  frame->width = width, frame->height = height;
  frame->bitmap.width = width, frame->bitmap.height = height;
  frame->bitmap.type = GRAPHICS_BITMAP_SURFACE;
  if (src) {
    frame->bitmap.data = src->data;
    frame->bitmap.hsurface = src->hsurface;
    frame->bitmap.cairoSurface = src->cairoSurface;
    frame->bitmap.pitch = src->pitch;
  }
  return frame;
}

void _image_frame_free_external(ImageSourceFrame *frame) {
  // Frees the frame structure alone. The borrowed pixels and surfaces are left to their owner.
  if (frame) MC_FREE(frame);
}

}  // extern "C"
