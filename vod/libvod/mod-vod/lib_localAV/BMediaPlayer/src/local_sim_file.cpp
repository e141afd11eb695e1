// The stream capture files: the pushed elementary streams written beside the media file (or
// on c:/ for network sources) through the storage layer, when the capture setting is on.
#include "local_sim_file.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "bmedia_log.h"
#include "local_dec_dev.h"
#include "local_player_file.h"
#include "sdk_ini.h"
#include "storage_file.h"

namespace {

constexpr int kNameSize = 512;
constexpr size_t kUrlCopy = 507;

struct CaptureFiles {
  McFile video = 0;
  McFile audio = 0;
  char video_name[kNameSize] = {};
  char audio_name[kNameSize] = {};
  int kind = 0;
};

std::mutex g_lock;
CaptureFiles g_files;

bool captureOn() {
  const char *value = sdk_ini_getString(LOCAL_SIM_FILE_SETTING);
  return value && strcasecmp(value, "yes") == 0;
}

// The storage path of a capture name: the "file://" scheme comes off when it is there, so a
// drive path keeps its drive.
const char *storagePath(const char *name) {
  return strncasecmp(name, "file://", 7) == 0 ? name + 7 : name;
}

McFile openFile(const char *name) {
  const McFile file = tavrix_storage_file_open(storagePath(name), "wb");
  return file > 0 ? file : 0;
}

void setKind(int kind) { local_sim_file_set_kind(kind); }

}  // namespace

extern "C" {

const LocalAvCaptureFiles local_sim_capture_files = {setKind, local_sim_file_set_names, local_sim_file_open,
                                                     local_sim_file_close};

int local_sim_file_set_kind(int kind) {
  std::lock_guard hold(g_lock);
  g_files.kind = kind;
  return 0;
}

void local_sim_file_set_names(const char *url) {
  std::lock_guard hold(g_lock);
  CaptureFiles &f = g_files;
  if (!url) url = "";
  std::snprintf(f.video_name, sizeof f.video_name, "%.*s", static_cast<int>(kUrlCopy), url);
  std::snprintf(f.audio_name, sizeof f.audio_name, "%.*s", static_cast<int>(kUrlCopy), url);
  if (f.kind == LOCAL_URL_CACHE) {
    std::snprintf(f.video_name, sizeof f.video_name, "file://c:/cachetest.vid");
    std::snprintf(f.audio_name, sizeof f.audio_name, "file://c:/cachetest.aud");
  } else if (f.kind > LOCAL_URL_FILE) {
    std::snprintf(f.video_name, sizeof f.video_name, "file://c:/simu.vid");
    std::snprintf(f.audio_name, sizeof f.audio_name, "file://c:/simu.aud");
  } else {
    std::strcat(f.video_name, ".vid");
    std::strcat(f.audio_name, ".aud");
  }
}

void local_sim_file_open(void) {
  if (!captureOn()) return;
  std::lock_guard hold(g_lock);
  CaptureFiles &f = g_files;
  if (!f.audio) {
    BMEDIA_LOG("Open New Aud Sim File %s\n", f.audio_name);
    f.audio = openFile(f.audio_name);
  } else {
    BMEDIA_LOG("Aud Sim Handle Not Null We Have Error  \n");
  }
  if (f.video) {
    BMEDIA_LOG("Vid Sim Handle Not Null We Have Error  \n");
    return;
  }
  BMEDIA_LOG("Open New Vid Sim File %s\n", f.video_name);
  f.video = openFile(f.video_name);
}

void local_sim_file_close(void) {
  std::lock_guard hold(g_lock);
  CaptureFiles &f = g_files;
  if (f.video) {
    BMEDIA_LOG("Close Vid Sim File \n");
    tavrix_storage_file_close(f.video);
  }
  if (f.audio) {
    BMEDIA_LOG("Close Aud Sim File \n");
    tavrix_storage_file_close(f.audio);
  }
  f.video = 0;
  f.audio = 0;
}

int local_sim_file_write(const void *data, uint32_t length, int type) {
  if (!data || length == 0 || length > INT32_MAX) return 0;
  std::lock_guard hold(g_lock);
  const McFile file = type == DEC_DEV_KIND_VIDEO ? g_files.video : type == DEC_DEV_KIND_AUDIO ? g_files.audio : 0;
  if (!file) return 0;
  tavrix_storage_file_write(file, data, static_cast<int>(length));
  tavrix_storage_file_ioctl(file, STORAGE_FILE_FLUSH, nullptr);
  return 0;
}

const char *local_sim_file_name(int which) { return which == 0 ? g_files.video_name : g_files.audio_name; }

void local_sim_file_capture(int stream_kind, const void *data, uint32_t length) {
  local_sim_file_write(data, length, stream_kind);
}

}  // extern "C"
