// The start of the engine's processes. The engine library links a speech voice whose tens of
// thousands of symbols bind to the voice itself when a process starts. In the lookup order of
// an engine process the voice comes after about 150 other libraries, so each of those bindings
// first passes them all: about 20 ms of every web process's start, on the way to the first
// page. Preloaded, the voice comes right after the executable and its bindings find it at
// once. The voice defines nothing under any other library's names, so no binding changes.
#include "web_engine.h"

#include <dirent.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZQK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZQK_SANITIZED 1
#endif
#endif

#ifndef ZQK_SANITIZED
namespace {

constexpr char kVoice[] = "/libflite_cmu_time_awb.so.";

int findVoice(struct dl_phdr_info *info, size_t, void *found) {
  const char *name = info->dlpi_name;
  if (!name || !std::strstr(name, kVoice)) return 0;
  *static_cast<std::string *>(found) = name;
  return 1;
}

// LD_PRELOAD's entries, split at spaces and colons.
bool listed(const std::string &list, const std::string &path) {
  size_t at = 0;
  while (at <= list.size()) {
    const size_t end = std::min(list.find_first_of(" :", at), list.size());
    if (list.compare(at, end - at, path) == 0) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace
#endif

extern "C" int WebEngine_useQuickProcessStart(void) {
#ifdef ZQK_SANITIZED
  // A sanitizer's runtime must be the first library of the box's own copies (the watchdog).
  return 0;
#else
  std::string voice;
  dl_iterate_phdr(findVoice, &voice);
  // No voice in this process: the engine library links none. A path with a separator cannot
  // be an entry of the list.
  if (voice.empty() || voice.find_first_of(" :") != std::string::npos) return 0;
  const char *current = std::getenv("LD_PRELOAD");
  std::string list = current ? current : "";
  if (listed(list, voice)) return 0;
  if (!list.empty()) list += ':';
  list += voice;
  return setenv("LD_PRELOAD", list.c_str(), 1) == 0 ? 0 : -1;
#endif
}

namespace {

constexpr char kProcessorPainting[] = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// A GPU the engine's processes could draw with has a render node ("renderD128", ...).
bool hasRenderNode(const char *devices) {
  DIR *dir = devices ? opendir(devices) : nullptr;
  if (!dir) return false;
  bool found = false;
  while (const dirent *entry = readdir(dir))
    if (std::strncmp(entry->d_name, "renderD", 7) == 0) found = true;
  closedir(dir);
  return found;
}

}  // namespace

extern "C" int WebEngine_useProcessorPaintingFor(const char *devices) {
  // Without a GPU the engine's GL is the software rasteriser: painting pages "on the GPU" then
  // means a software GL context per web process and its shaders compiled on the processor at
  // the first page, for the same pixels the processor paints directly. Asked for either way in
  // the environment, the engine does as it is told.
  if (std::getenv(kProcessorPainting) || hasRenderNode(devices)) return 0;
  return setenv(kProcessorPainting, "1", 1) == 0 ? 0 : -1;
}

extern "C" int WebEngine_useProcessorPainting(void) { return WebEngine_useProcessorPaintingFor("/dev/dri"); }
