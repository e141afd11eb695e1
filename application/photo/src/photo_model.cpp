// The photo viewer's directory model and picture cache: the list of picture names of a local
// folder (storage file calls, file sorter) or of a web directory (its index page, downloaded
// by a transport session), and the cache window of up to eleven pictures around the current
// one, read from files or downloaded, ahead of need one step per slide tick.
//
// Threads: the browser thread only. Sessions are opened there, so their notices
// (photo_http_notify) are served by the same loop and the records need no lock.
//
// Indices: the list holds at most 256 names and slot = index modulo 256, so each list index
// has its own entry. Neighbours are found modulo the count, and a distance d is used only
// when the 2d + 1 pictures it spans are distinct (the current one and d on each side), so
// with few pictures no entry is reached twice from both sides.
#include "photo_internal.h"
#include "photo_listing.h"

#include "file_manager.h"
#include "file_sorter.h"
#include "mc_event.h"
#include "mc_mem.h"
#include "sdk_codepage.h"
#include "sdk_module.h"
#include "sdk_text.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace photo {

namespace {

// A picture file larger than this is taken as unreadable: its copy, its raw copy and the
// decoder's buffers would not fit the box's memory anyway.
constexpr long kMaxPictureBytes = 64L << 20;
// An index page larger than this is read up to here (256 links need far less).
constexpr long kMaxListingBytes = 8L << 20;

bool validFile(McFile file) { return file != 0 && file != MC_FILE_INVALID; }

// A name as it may stand in a URL path: bytes outside the unreserved and path characters are
// percent-encoded (spaces, '#', '?', '%', quotes, non-ASCII).
std::string urlPathOf(const char *name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
    const unsigned char c = *p;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

int findNameNoCase(const PhotoBrowser *viewer, const char *name) {
  for (int i = 0; i < viewer->fileCount; ++i)
    if (strcasecmp(viewer->fileList[i].name, name) == 0) return i;
  return -1;
}

// Selects the initial file (without regard to case) so that the next "next" lands on it.
void selectInitialFile(PhotoBrowser *viewer, const char *name) {
  viewer->prefetchDistance = 1;
  const int k = name && name[0] ? findNameNoCase(viewer, name) : -1;
  viewer->curr_index = k >= 0 ? k - 1 : -1;
}

bool entryHolds(const PhotoCacheEntry &entry, int index) {
  return entry.listIndex == index && (entry.flags & PHOTO_ENTRY_LOADED);
}

// Cache move's release: only a loaded entry; a local stream is emptied and kept for reuse.
void releaseEntry(PhotoBrowser *viewer, int slot) {
  PhotoCacheEntry &entry = viewer->cache[slot];
  if (!(entry.flags & PHOTO_ENTRY_LOADED)) return;
  entry.listIndex = -1;
  if (entry.session) {
    if (TransportInterface *t = transport()) t->close(entry.session);
    entry.session = nullptr;
    entry.data = nullptr;
    entry.downloadState = PHOTO_DOWNLOAD_NONE;
  } else if (entry.data) {
    DataStream_reset(entry.data);
  }
  entry.length = 0;
  entry.flags &= ~(PHOTO_ENTRY_LOADED | 1);
}

// The current picture's download failed: nothing new is drawn, so the page is told.
void tellPictureFailed(PhotoPluginInstance *instance, int index) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (viewer && index >= 0 && index < viewer->fileCount) photo_tell_failure(instance, viewer->fileList[index].name, "the picture cannot be fetched");
}

void closeListing(PhotoBrowser *viewer) {
  if (!viewer->listingSession) return;
  if (TransportInterface *t = transport()) t->close(viewer->listingSession);
  viewer->listingSession = nullptr;
}

// A fresh image source for the slot over a new raw copy of the entry's bytes. 0, or -1.
int buildSource(PhotoPluginInstance *instance, int slot, DataStream *data, int length) {
  PhotoBrowser *viewer = instance->viewer;
  if (viewer->imageSources[slot]) {
    _image_source_destroy(viewer->imageSources[slot]);
    viewer->imageSources[slot] = nullptr;
  }
  if (instance->rawPictures[slot]) {
    MC_FREE(instance->rawPictures[slot]);
    instance->rawPictures[slot] = nullptr;
  }
  if (!data || length < 1) return -1;
  auto *raw = static_cast<uint8_t *>(MC_MALLOC(static_cast<size_t>(length) + 10));
  if (!raw) return -1;
  const long copied = photo_stream_copy_all(data, raw);
  ImageSource source = copied == length ? _image_source_create(raw, length, 0, 0) : nullptr;
  if (!source) {
    PHOTO_LOG(3, "[photo][photo_get_decode_data] no decoder for the picture of slot %d\n", slot);
    MC_FREE(raw);
    return -1;
  }
  _image_source_set_data(source, raw, length, 1);
  instance->rawPictures[slot] = raw;
  viewer->imageSources[slot] = source;
  viewer->current_frame = 0;
  return 0;
}

}  // namespace

TransportInterface *transport() {
  void *table = nullptr;
  return sdk_queryModule("transport", &table) ? static_cast<TransportInterface *>(table) : nullptr;
}

void dropEntry(PhotoPluginInstance *instance, int slot, bool withSource) {
  PhotoBrowser *viewer = instance->viewer;
  PhotoCacheEntry &entry = viewer->cache[slot];
  if (entry.session) {
    if (TransportInterface *t = transport()) t->close(entry.session);
  } else if (entry.data) {
    DataStream_delete(entry.data);
  }
  entry = PhotoCacheEntry{};
  entry.listIndex = -1;
  if (!withSource) return;
  if (viewer->imageSources[slot]) _image_source_destroy(viewer->imageSources[slot]);
  viewer->imageSources[slot] = nullptr;
  if (instance->rawPictures[slot]) MC_FREE(instance->rawPictures[slot]);
  instance->rawPictures[slot] = nullptr;
}

}  // namespace photo

using namespace photo;

extern "C" {

int photo_is_picture_name(const char *name) { return name && isPictureName(name) ? 1 : 0; }

void photo_set_file_name(PhotoBrowser *viewer, int index, const char *name) {
  if (!viewer || !viewer->fileList || index < 0 || index >= PHOTO_MAX_FILES || !name) return;
  PhotoFileEntry &entry = viewer->fileList[index];
  entry.index = index;
  if (std::strlen(name) >= sizeof entry.name)
    PHOTO_LOG(3, "[photo][photo_set_file_name] name cut to %zu characters: %s\n", sizeof entry.name - 1, name);
  copyText(entry.name, sizeof entry.name, name);
}

long photo_stream_copy_all(DataStream *stream, void *buffer) {
  if (!stream || !buffer) return 0;
  const long position = DataStream_tell(stream);
  DataStream_seek(stream, 0, DATASTREAM_SEEK_SET);
  const long total = DataStream_getTotalSize(stream);
  long copied = 0;
  while (copied < total) {
    const long n = DataStream_read(stream, static_cast<char *>(buffer) + copied, total - copied);
    if (n <= 0) break;
    copied += n;
  }
  DataStream_seek(stream, position, DATASTREAM_SEEK_SET);
  return copied;
}

int photo_get_filelist(PhotoBrowser *viewer) {
  if (!viewer || !viewer->fileList || !viewer->cache) return -1;
  char *dirname = viewer->dirname;
  if (startsWithNoCase(dirname, "http") || startsWithNoCase(dirname, "dvb")) {
    viewer->webSource = 1;
    closeListing(viewer);
    viewer->fileCount = 0;
    viewer->curr_index = -1;
    viewer->initialFile[0] = '\0';
    if (isPictureName(dirname)) {
      // The address names one picture: list its directory and show that picture first.
      char *slash = std::strrchr(dirname, '/');
      if (slash) {
        copyText(viewer->initialFile, sizeof viewer->initialFile, slash + 1);
        slash[1] = '\0';
      }
    } else if (dirname[std::strlen(dirname) - 1] != '/' && std::strlen(dirname) + 1 < sizeof viewer->dirname) {
      std::strcat(dirname, "/");
    }
    viewer->listingPending = 1;
    viewer->listingSession = photo_http_open(viewer, dirname);
    if (!viewer->listingSession) PHOTO_LOG(3, "[photo][photo_get_filelist] listing of %s did not start\n", dirname);
    return 0;
  }

  viewer->webSource = 0;
  viewer->listingPending = 0;
  PHOTO_LOG(7, "[photo][photo_get_filelist] the me->dirnameis %s\n", dirname);
  std::string directory = dirname, selected;
  switch (tavrix_file_exist(dirname)) {
    case 2:
      if (directory.back() != '\\' && directory.back() != '/') {
        const char separator = directory.find('\\') != std::string::npos ? '\\' : '/';
        directory += separator;
        if (directory.size() < sizeof viewer->dirname) copyText(viewer->dirname, sizeof viewer->dirname, directory.c_str());
      }
      break;
    case 1: {
      size_t cut = directory.rfind('\\');
      if (cut == std::string::npos) cut = directory.rfind('/');
      selected = cut == std::string::npos ? directory : directory.substr(cut + 1);
      directory = cut == std::string::npos ? std::string() : directory.substr(0, cut + 1);
      break;
    }
    default:
      sdk_printf("[PHOTO][model] dir(%s) error\n", dirname);
      viewer->fileCount = 0;
      viewer->curr_index = -1;
      return -1;
  }

  viewer->fileCount = 0;
  viewer->curr_index = -1;
  FileSorter *sorter = FileManager_create_sorter(directory.c_str());
  McFileDir dir = sorter ? tavrix_dir_open(directory.c_str()) : nullptr;
  if (!sorter || !dir) {
    if (sorter) FileManager_destroy_sorter(sorter);
    PHOTO_LOG(3, "[photo][photo_get_filelist] %s cannot be listed\n", directory.c_str());
    return -1;
  }
  StorageDirEntry entry{};
  while (tavrix_dir_read(dir, &entry) == 0)
    if (!entry.isDir && isPictureName(entry.name)) FileManager_sorter_addItem(sorter, entry.name);
  if (viewer->order != PHOTO_ORDER_NONE) FileManager_sorter_doSort(sorter, viewer->order, 0);
  int count = 0;
  for (const char *name = FileManager_sorter_getFirstFile(sorter); name && count < PHOTO_MAX_FILES;
       name = FileManager_sorter_getNextFile(sorter))
    photo_set_file_name(viewer, count++, name);
  tavrix_dir_close(dir);
  FileManager_destroy_sorter(sorter);
  viewer->fileCount = count;
  selectInitialFile(viewer, selected.c_str());
  if (!selected.empty()) copyText(viewer->dirname, sizeof viewer->dirname, directory.c_str());
  return 0;
}

void photo_cache_mark_window(PhotoBrowser *viewer) {
  if (!viewer || !viewer->cache) return;
  const int first = viewer->curr_index - PHOTO_WINDOW_REACH < 0 ? 0 : viewer->curr_index - PHOTO_WINDOW_REACH;
  int last = viewer->curr_index + PHOTO_WINDOW_REACH;
  if (last > viewer->fileCount - 1) last = viewer->fileCount - 1;
  for (int i = first; i <= last; ++i) viewer->cache[slotOf(i)].listIndex = i;
}

// Every entry that holds anything goes, not only the window around the current picture: with
// few pictures the entries past the window stay loaded, and a new list must not find an old
// picture (or its image source) under one of its indices.
void photo_cache_clear_window(PhotoBrowser *viewer) {
  if (!viewer || !viewer->cache || !viewer->instance) return;
  for (int slot = 0; slot < PHOTO_MAX_FILES; ++slot) {
    const PhotoCacheEntry &entry = viewer->cache[slot];
    if (entry.listIndex >= 0 || entry.data || entry.session || viewer->imageSources[slot] ||
        viewer->instance->rawPictures[slot])
      dropEntry(viewer->instance, slot, true);
  }
  viewer->deferredAction = 0;
}

int photo_load_entry(PhotoPluginInstance *instance, int index, int action) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer || !viewer->cache || index < 0 || index >= viewer->fileCount) return -1;
  PhotoCacheEntry &entry = viewer->cache[slotOf(index)];
  const std::string path = std::string(viewer->dirname) + viewer->fileList[index].name;

  if (viewer->webSource) {
    if (entry.session) {
      if (TransportInterface *t = transport()) t->close(entry.session);
      entry.session = nullptr;
    }
    entry.data = nullptr;
    entry.length = 0;
    entry.flags &= ~PHOTO_ENTRY_LOADED;
    const std::string url = std::string(viewer->dirname) + urlPathOf(viewer->fileList[index].name);
    TransportSession *session = photo_http_open(viewer, url.c_str());
    if (!session) {
      entry.downloadState = PHOTO_DOWNLOAD_FAILED;
      return -1;
    }
    entry.downloadState = PHOTO_DOWNLOAD_RUNNING;
    entry.listIndex = index;
    entry.session = session;
    if (action == PHOTO_MOVE_NEXT) viewer->deferredAction = 1;
    if (action == PHOTO_MOVE_PREVIOUS) viewer->deferredAction = 2;
    return 1;
  }

  const bool created = entry.data == nullptr;
  DataStream *stream = created ? DataStream_new(0) : entry.data;
  if (!stream) return -1;
  if (!created) DataStream_reset(stream);
  entry.flags &= ~PHOTO_ENTRY_LOADED;
  entry.length = 0;
  long total = 0;
  const McFile file = tavrix_file_open(path.c_str(), "rb");
  if (validFile(file)) {
    while (total <= kMaxPictureBytes) {
      const int n = tavrix_file_read(file, viewer->readBuffer, PHOTO_READ_BUFFER_SIZE);
      if (n <= 0) break;
      if (DataStream_write(stream, viewer->readBuffer, n) != n) {
        total = 0;
        break;
      }
      total += n;
    }
    tavrix_file_close(file);
  }
  if (total > kMaxPictureBytes) {
    PHOTO_LOG(3, "[photo][photo_load_entry] %s is larger than %ld bytes\n", path.c_str(), kMaxPictureBytes);
    total = 0;
  }
  if (total < 1) {
    PHOTO_LOG(3, "[photo][photo_load_entry] %s cannot be read\n", path.c_str());
    if (created) DataStream_delete(stream);
    else DataStream_reset(stream);
    entry.data = created ? nullptr : stream;
    // Remembered, so that prefetch does not read it again on every tick: it is tried again
    // when it becomes the current picture.
    entry.listIndex = index;
    entry.downloadState = PHOTO_DOWNLOAD_FAILED;
    return -1;
  }
  entry.listIndex = index;
  entry.data = stream;
  entry.length = static_cast<int32_t>(total);
  entry.downloadState = PHOTO_DOWNLOAD_NONE;
  entry.flags |= PHOTO_ENTRY_LOADED;
  return 0;
}

int photo_cache_move(PhotoPluginInstance *instance, const char **name, DataStream **data, int *length, int action) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer || !viewer->cache || viewer->fileCount <= 0) return -1;
  const int n = viewer->fileCount;
  int &curr = viewer->curr_index;
  if (action == PHOTO_MOVE_PREVIOUS) {
    curr = curr <= 0 || curr > n ? n - 1 : curr - 1;
    viewer->prefetchDistance = 1;
    if (distanceFits(PHOTO_WINDOW_REACH, n)) {
      const int stamped = wrapIndex(curr - PHOTO_WINDOW_REACH, n);
      viewer->cache[slotOf(stamped)].listIndex = stamped;
    }
    if (distanceFits(PHOTO_WINDOW_REACH + 1, n)) releaseEntry(viewer, slotOf(wrapIndex(curr + PHOTO_WINDOW_REACH + 1, n)));
  } else if (action == PHOTO_MOVE_NEXT) {
    curr = curr + 1 >= n || curr < 0 ? 0 : curr + 1;
    viewer->prefetchDistance = 1;
    if (distanceFits(PHOTO_WINDOW_REACH + 1, n)) releaseEntry(viewer, slotOf(wrapIndex(curr - PHOTO_WINDOW_REACH - 1, n)));
    if (distanceFits(PHOTO_WINDOW_REACH, n)) {
      const int stamped = wrapIndex(curr + PHOTO_WINDOW_REACH, n);
      viewer->cache[slotOf(stamped)].listIndex = stamped;
    }
  } else if (curr < 0 || curr >= n) {
    return -1;
  }

  PhotoCacheEntry &entry = viewer->cache[slotOf(curr)];
  if (!entryHolds(entry, curr)) {
    // A download of this picture already under way is waited for, not started again (a
    // neighbour's download finishing asks for the current picture too).
    if (viewer->webSource && entry.session && entry.listIndex == curr && entry.downloadState == PHOTO_DOWNLOAD_RUNNING) {
      if (action == PHOTO_MOVE_NEXT) viewer->deferredAction = 1;
      if (action == PHOTO_MOVE_PREVIOUS) viewer->deferredAction = 2;
      return 1;
    }
    const int loaded = photo_load_entry(instance, curr, action);
    if (loaded != 0) return loaded;
  }
  if (name) *name = viewer->fileList[curr].name;
  if (data) *data = entry.data;
  if (length) *length = entry.length;
  return 0;
}

void photo_prefetch_step(PhotoPluginInstance *instance) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer || !viewer->cache || viewer->curr_index < 0 || viewer->curr_index >= viewer->fileCount) return;
  const int n = viewer->fileCount, curr = viewer->curr_index;
  for (int d = viewer->prefetchDistance < 1 ? 1 : viewer->prefetchDistance; d <= PHOTO_WINDOW_REACH; ++d) {
    if (!distanceFits(d, n)) break;
    bool completedNow = false;
    for (const int index : {wrapIndex(curr - d, n), wrapIndex(curr + d, n)}) {
      const PhotoCacheEntry &entry = viewer->cache[slotOf(index)];
      if (entryHolds(entry, index)) continue;
      if (entry.listIndex == index &&
          (entry.downloadState == PHOTO_DOWNLOAD_RUNNING || entry.downloadState == PHOTO_DOWNLOAD_FAILED))
        continue;
      if (photo_load_entry(instance, index, PHOTO_MOVE_STAY) == 0) completedNow = true;
    }
    if (completedNow) {
      viewer->prefetchDistance = d + 1;
      return;
    }
  }
  viewer->prefetchDistance = PHOTO_WINDOW_REACH + 1;
}

int photo_get_decode_data(PhotoPluginInstance *instance, int action) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer) return -1;
  const char *name = nullptr;
  DataStream *data = nullptr;
  int length = 0;
  const int moved = photo_cache_move(instance, &name, &data, &length, action);
  if (moved != 0) return moved;
  viewer->bytes = length;
  const int slot = slotOf(viewer->curr_index);
  if (!viewer->imageSources[slot] && buildSource(instance, slot, data, length) != 0) return -1;

  const int nameLength = static_cast<int>(std::strlen(name));
  if (sdk_is_utf8(name, nameLength)) {
    char gb[PHOTO_NAME_SIZE] = {};
    const int n = sdk_utf8_to_gb(gb, name, nameLength < PHOTO_NAME_SIZE - 1 ? nameLength : PHOTO_NAME_SIZE - 1);
    gb[n < 0 ? 0 : n] = '\0';
    copyText(viewer->currentName, sizeof viewer->currentName, gb);
  } else {
    copyText(viewer->currentName, sizeof viewer->currentName, name);
  }

  if (viewer->transition >= 0) {
    armTimer(instance, 10);
    viewer->previousTick = nowMs();
  }
  if (action == PHOTO_MOVE_PREVIOUS || action == PHOTO_MOVE_NEXT) {
    PHOTO_LOG(7, "[photo][photo_get_decode_data] recv data set timer curr_index=%d action=%d\n", viewer->curr_index,
              action);
    viewer->progress[slot] = 0.01f;
  }
  return 0;
}

int photo_reload_image(PhotoPluginInstance *instance, int index) {
  PhotoBrowser *viewer = instance ? instance->viewer : nullptr;
  if (!viewer || index < 0 || index >= viewer->fileCount) return -1;
  const int loaded = photo_load_entry(instance, index, PHOTO_MOVE_NEXT);
  if (loaded != 0) return loaded;
  const int slot = slotOf(index);
  viewer->bytes = viewer->cache[slot].length;
  if (viewer->imageSources[slot])
    return buildSource(instance, slot, viewer->cache[slot].data, viewer->cache[slot].length);
  return 0;
}

TransportSession *photo_http_open(PhotoBrowser *viewer, const char *url) {
  TransportInterface *t = transport();
  if (!viewer || !url || !t) return nullptr;
  TransportRequest request{};
  request.url = url;
  request.user = viewer;
  request.notify = photo_http_notify;
  request.timeout = 60000;
  TransportSession *session = t->open_new(&request);
  PHOTO_LOG(7, "[photo][photo_http_open] %s: %p\n", url, static_cast<void *>(session));
  return session;
}

int photo_parse_http_listing(PhotoBrowser *viewer, DataStream *stream) {
  if (!viewer || !viewer->fileList || !stream) return 0;
  long size = DataStream_getTotalSize(stream);
  if (size > kMaxListingBytes) size = kMaxListingBytes;
  std::string page(static_cast<size_t>(size < 0 ? 0 : size), '\0');
  const long position = DataStream_tell(stream);
  DataStream_seek(stream, 0, DATASTREAM_SEEK_SET);
  long got = 0;
  while (got < size) {
    const long n = DataStream_read(stream, page.data() + got, size - got);
    if (n <= 0) break;
    got += n;
  }
  DataStream_seek(stream, position, DATASTREAM_SEEK_SET);
  page.resize(static_cast<size_t>(got));

  int count = 0;
  parseListing(page, PHOTO_NAME_SIZE - 1, [&](const std::string &name, bool cut) {
    if (cut) PHOTO_LOG(3, "[photo][photo_parse_http_listing] name cut to %d characters: %s\n", PHOTO_NAME_SIZE - 1, name.c_str());
    photo_set_file_name(viewer, count, name.c_str());
    if (name == viewer->initialFile) viewer->curr_index = count;
    return ++count < PHOTO_MAX_FILES;
  });
  viewer->fileCount = count;
  return count;
}

int photo_http_notify(void *user, TransportSession *session, int event, uintptr_t, uintptr_t) {
  auto *viewer = static_cast<PhotoBrowser *>(user);
  TransportInterface *t = transport();
  if (!viewer || !viewer->cache || !t) return 0;
  PhotoPluginInstance *instance = viewer->instance;
  const bool listing = session == viewer->listingSession;
  int entrySlot = -1;
  for (int slot = 0; slot < PHOTO_MAX_FILES && !listing; ++slot)
    if (viewer->cache[slot].session == session) entrySlot = slot;

  if (event == TRANS_MSG_REQ_DONE) {
    int32_t status = 0;
    t->get_value(session, TRANS_VALUE_HTTP_CODE, &status);
    DataStream *data = nullptr;
    if (status != 404) t->get_value(session, TRANS_VALUE_DATA_STREAM, &data);
    const long size = data ? DataStream_getTotalSize(data) : 0;
    PHOTO_LOG(7, "[photo][photo_http_notify] done, status %d, %ld bytes\n", static_cast<int>(status), size);
    if (listing) {
      if (size >= 1 && viewer->listingPending) {
        photo_parse_http_listing(viewer, data);
        selectInitialFile(viewer, viewer->initialFile);
        viewer->listingPending = 0;
        closeListing(viewer);
        photo_cache_mark_window(viewer);
        photo_do_action(instance, PHOTO_ACTION_NEXT, 0, 0);
      } else {
        // An empty or missing index: no list, and the listing stays pending.
        const bool pending = viewer->listingPending;
        closeListing(viewer);
        if (pending) photo_tell_failure(instance, viewer->dirname, "the listing cannot be fetched");
      }
    } else if (entrySlot >= 0) {
      PhotoCacheEntry &entry = viewer->cache[entrySlot];
      if (size >= 1 && size <= kMaxPictureBytes) {
        entry.downloadState = PHOTO_DOWNLOAD_DONE;
        entry.data = data;
        entry.length = static_cast<int32_t>(size);
        entry.flags |= PHOTO_ENTRY_LOADED;
        photo_get_decode_data(instance, PHOTO_MOVE_STAY);
      } else {
        // A missing or empty picture fails like a broken transfer (and is retried only when
        // it becomes the current picture again).
        t->close(session);
        entry.session = nullptr;
        entry.data = nullptr;
        entry.downloadState = PHOTO_DOWNLOAD_FAILED;
        if (entry.listIndex == viewer->curr_index) tellPictureFailed(instance, entry.listIndex);
      }
    }
    invalidate(instance);
  } else if (event == TRANS_MSG_REQ_ERR || event == 0x3011 || event == 0x3012) {
    PHOTO_LOG(3, "[photo][photo_http_notify] transfer failed (0x%x)\n", static_cast<unsigned>(event));
    if (listing) {
      closeListing(viewer);
      if (viewer->listingPending) photo_tell_failure(instance, viewer->dirname, "the listing cannot be fetched");
    } else {
      t->close(session);
      for (int slot = 0; slot < PHOTO_MAX_FILES; ++slot)
        if (viewer->cache[slot].session == session) {
          viewer->cache[slot].session = nullptr;
          viewer->cache[slot].data = nullptr;
          viewer->cache[slot].downloadState = PHOTO_DOWNLOAD_FAILED;
          if (viewer->cache[slot].listIndex == viewer->curr_index) tellPictureFailed(instance, viewer->curr_index);
        }
    }
  }
  return 0;
}

}  // extern "C"
