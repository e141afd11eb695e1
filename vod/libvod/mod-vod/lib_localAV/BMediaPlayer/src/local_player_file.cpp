// The media file slots: eight open sources, each with the access that serves it, the access's
// handle, the URL kind and the length last recorded.
//
// Threads: opens and closes come from the players' control calls (the VOD loop, the
// sound-effect module's thread); reads and controls from the owning player's work thread and
// timer. g_slotLock only guards taking and freeing slots and is never held while an access
// runs; the access table's lock and each access's own record lock come after it.
#include "local_player_file.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "bmedia.h"
#include "bmedia_log.h"
#include "local_player_mgr.h"
#include "sdk_print.h"
#include "vod_porting.h"

namespace {

constexpr int kOpen = 1;
// A slot taken by an open that is still calling its access: no other open takes it.
constexpr int kOpening = 2;
constexpr size_t kUrlSize = 512;
constexpr size_t kDrivePathMax = 505;

struct LocalPlayerFileSlot {
  LocalPlayerAccess *access;
  int state;
  intptr_t handle;
  BMediaU64 length;
  int kind;
};

LocalPlayerFileSlot g_slots[LOCAL_FILE_SLOTS];
// Serialises taking and freeing slots; never held while an access is called.
std::mutex g_slotLock;

// The open slot of a handle, or null.
LocalPlayerFileSlot *openSlot(int handle) {
  if (handle < LOCAL_FILE_FIRST_HANDLE || handle >= LOCAL_FILE_FIRST_HANDLE + LOCAL_FILE_SLOTS) return nullptr;
  LocalPlayerFileSlot *slot = &g_slots[handle - LOCAL_FILE_FIRST_HANDLE];
  return slot->state == kOpen ? slot : nullptr;
}

void logLine(const char *line) {
  vod_log_to_channel(1, "%s", line);
  SDK_LOG("debug-libvod-level", 1, "%s\n", line);
}

// The working URL: a drive path gets "file://" in front; at most 512 characters (out holds
// 513 bytes).
void workingUrl(const char *url, char *out) {
  const bool drive = !std::strstr(url, "://") && url[0] != '\0' && url[1] == ':';
  if (drive)
    std::snprintf(out, kUrlSize + 1, "file://%.*s", static_cast<int>(kDrivePathMax), url);
  else
    std::snprintf(out, kUrlSize + 1, "%.*s", static_cast<int>(kUrlSize), url);
}

}  // namespace

extern "C" {

int local_player_file_open(const char *url, const char *mode) {
  if (!url) return 0;
  char working[kUrlSize + 1];
  workingUrl(url, working);
  const int kind = BMedia_get_url_kind(working);
  char *name = working;
  if (strncasecmp(name, "m38u://", 7) == 0) std::memmove(name, name + 7, std::strlen(name + 7) + 1);

  LocalPlayerFileSlot *slot = nullptr;
  {
    std::lock_guard hold(g_slotLock);
    for (auto &s : g_slots) {
      if (s.state != kOpen && s.state != kOpening) {
        slot = &s;
        break;
      }
    }
    if (!slot) return 0;
    slot->state = kOpening;
    slot->kind = kind;
  }
  LocalPlayerAccess *access = _find_access(working);
  if (!access) {
    std::lock_guard hold(g_slotLock);
    *slot = LocalPlayerFileSlot{};
    return 0;
  }
  const char *accessName = working;
  if (kind == LOCAL_URL_FILE) {
    if (const char *scheme = std::strstr(working, "://")) accessName = scheme + 3;
  }
  const intptr_t handle = access->open ? access->open(accessName, mode) : 0;
  char line[128];
  if (handle <= 0) {
    _release_access(access);
    {
      std::lock_guard hold(g_slotLock);
      *slot = LocalPlayerFileSlot{};
    }
    std::snprintf(line, sizeof line, "[localplay]open source failed,protocol_type=%d", kind);
    logLine(line);
    return 0;
  }
  slot->access = access;
  slot->handle = handle;
  slot->length = BMediaU64{0, 0};
  {
    std::lock_guard hold(g_slotLock);
    slot->state = kOpen;
  }
  const int result = LOCAL_FILE_FIRST_HANDLE + static_cast<int>(slot - g_slots);
  if (kind == LOCAL_URL_FILE) {
    // A local file's length: seek to its end and ask the position. Readers seek before
    // they read, so the file may stand at its end afterwards.
    BMediaU64 zero{0, 0};
    const int seek = local_player_file_ioctl(result, TAVRIX_FILE_SEEK_END, &zero);
    int tell = 0;
    if (seek == 0) tell = local_player_file_ioctl(result, TAVRIX_FILE_GET_POS, &slot->length);
    if (seek == -1 || tell == -1) {
      slot->length = BMediaU64{0, 0};
      sdk_printf("%s(%d) : assert failed\n", __FILE__, __LINE__);
    }
  }
  std::snprintf(line, sizeof line, "[localplay]open source sucess,protocol_type=%d", kind);
  logLine(line);
  return result;
}

int local_player_file_read(int handle, void *buffer, int length) {
  LocalPlayerFileSlot *slot = openSlot(handle);
  if (!slot || !slot->access || !slot->access->open || !slot->access->read) return -1;
  if (slot->kind != LOCAL_URL_FILE) return slot->access->read(slot->handle, buffer, length);
  // A local file answers its end from the recorded length, whatever the position says.
  BMediaU64 position{0, 0};
  if (local_player_file_ioctl(handle, TAVRIX_FILE_GET_POS, &position) == -1) return -1;
  if (BMediaU64_compare(position, slot->length) < 0) return slot->access->read(slot->handle, buffer, length);
  BMEDIA_LOG("[VOD][AVPLAYER][FILE] local_player_file_read Reach File End \n");
  return 0;
}

int local_player_file_write(int handle, const void *buffer, int length) {
  LocalPlayerFileSlot *slot = openSlot(handle);
  if (!slot || !slot->access || !slot->access->write) return 0;
  return slot->access->write(slot->handle, buffer, length);
}

int local_player_file_close(int handle) {
  if (handle < LOCAL_FILE_FIRST_HANDLE || handle >= LOCAL_FILE_FIRST_HANDLE + LOCAL_FILE_SLOTS) return 0;
  LocalPlayerFileSlot *slot = &g_slots[handle - LOCAL_FILE_FIRST_HANDLE];
  LocalPlayerAccess *access = nullptr;
  intptr_t accessHandle = 0;
  {
    std::lock_guard hold(g_slotLock);
    if (slot->state == kOpening) return 0;  // another thread's open owns it
    if (slot->state == kOpen) {
      access = slot->access;
      accessHandle = slot->handle;
    }
    *slot = LocalPlayerFileSlot{};
  }
  int result = 0;
  if (access && access->close) result = access->close(accessHandle);
  if (access) _release_access(access);
  return result;
}

int local_player_file_ioctl(int handle, int code, void *argument) {
  LocalPlayerFileSlot *slot = openSlot(handle);
  if (!slot || !slot->access || !slot->access->ioctl) return 0;
  int result = 0;
  if (code < LOCAL_FILE_FIRST_NETWORK_CONTROL || slot->kind != LOCAL_URL_FILE)
    result = slot->access->ioctl(slot->handle, code, argument);
  if (code == LOCAL_FILE_SET_LENGTH && argument) std::memcpy(&slot->length, argument, sizeof slot->length);
  if (code == TAVRIX_FILE_GET_LENGTH && result == 0 && argument)
    std::memcpy(&slot->length, argument, sizeof slot->length);
  return result;
}

intptr_t local_player_file_get_handle(int handle) {
  LocalPlayerFileSlot *slot = openSlot(handle);
  if (!slot || !slot->access || !slot->access->ioctl) return 0;
  return slot->handle;
}

int local_player_file_get_type(int handle) {
  LocalPlayerFileSlot *slot = openSlot(handle);
  return slot ? slot->kind : 0;
}

int local_player_file_get_pos(int handle, BMediaU64 *out) {
  LocalPlayerFileSlot *slot = openSlot(handle);
  if (!slot || !out) return -1;
  *out = slot->length;
  return 0;
}

}  // extern "C"
