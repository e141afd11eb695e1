// The large-file assembly: a file that arrives as data pieces (a name, then data, then a zero
// length) or as carousel modules written each to a part file and joined in the order their ids
// were announced once the last one is done.
#include "module_dvb_services.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "dvbc_log.h"
#include "sdk_file.h"

namespace {

constexpr const char *kTag = "[RAZEVA][DVBMESSAGE]";
constexpr size_t kListStep = 16;
constexpr size_t kMaxModules = 65536;  // module ids are 16-bit
constexpr int kCopyPiece = 2048;

struct LargeFile {
  std::mutex lock;
  intptr_t out = 0;  // the output file, 0 when none is open
  std::vector<uint16_t> modules;
  size_t done = 0;
  std::string target;  // the file the parts are joined into
};

LargeFile &state() {
  static LargeFile s;
  return s;
}

std::string partName(uint16_t module) {
  char name[40];
  std::snprintf(name, sizeof name, "/large-file/module_%x.dat", module);
  return name;
}

// A sender's name stays below the host file area: not absolute, no ".." component and short
// enough for the area's path.
bool safeName(const char *name) {
  if (!name || !*name) return false;
  const size_t length = strnlen(name, SDK_FILE_PATH_MAX);
  if (length >= SDK_FILE_PATH_MAX - 32) return false;
  if (name[0] == '/' || name[0] == '\\' || (length >= 2 && name[1] == ':')) return false;
  const char *p = name;
  while (*p) {
    const size_t part = strcspn(p, "/\\");
    if (part == 2 && p[0] == '.' && p[1] == '.') return false;
    p += part;
    if (*p) ++p;
  }
  return true;
}

void closeOutput(LargeFile &s) {
  if (s.out) sdk_file_close(s.out);
  s.out = 0;
}

// A new output file replaces an open one, which is closed first so that its handle is not lost.
void openOutput(LargeFile &s, const char *name, const char *openLog) {
  if (s.out) {
    DVBC_LOG("%s", openLog);
    closeOutput(s);
  }
  s.out = sdk_file_open(name, "w");
}

void joinParts(LargeFile &s) {
  const intptr_t target = sdk_file_open(s.target.c_str(), "w");
  if (!target) DVBC_LOG("%s[tavrix_large_file_proc]fsf error\n", kTag);
  std::vector<char> piece(kCopyPiece);
  for (uint16_t module : s.modules) {
    const std::string name = partName(module);
    const intptr_t part = sdk_file_open(name.c_str(), "r");
    if (!part) {
      DVBC_LOG("%s[tavrix_large_file_proc] fanvssf error\n", kTag);
      continue;
    }
    int n;
    while ((n = sdk_file_read(part, piece.data(), kCopyPiece)) > 0)
      if (sdk_file_write(target, piece.data(), n) != n) DVBC_LOG("%s[tavrix_large_file_proc] fassf error\n", kTag);
    sdk_file_close(part);
    sdk_file_delete(name.c_str(), SDK_FILE_AREA_BASE);
  }
  if (target) sdk_file_close(target);
  s.modules.clear();
  s.modules.shrink_to_fit();
  s.done = 0;
  s.target.clear();
}

int control(LargeFile &s, uint32_t code, uint16_t module) {
  switch (code) {
    case LARGE_FILE_ANNOUNCE:
      if (s.modules.size() == s.modules.capacity()) {
        try {
          if (s.modules.size() >= kMaxModules) throw std::bad_alloc();
          s.modules.reserve(s.modules.size() + kListStep);
        } catch (const std::bad_alloc &) {
          DVBC_BREAKPOINT("%srealloc a empty memory!\n", kTag);
          return -1;
        }
      }
      s.modules.push_back(module);
      return 0;
    case LARGE_FILE_OPEN_PART:
      openOutput(s, partName(module).c_str(), "[RAZEVA][DVBMESSAGE][me->large_fd>0]error\n");
      return 0;
    case LARGE_FILE_END_PART:
      closeOutput(s);
      ++s.done;
      if (s.done >= s.modules.size()) joinParts(s);
      return 0;
    default:
      return 0;
  }
}

}  // namespace

extern "C" int tavrix_large_file_proc(void *module, const void *buffer, intptr_t length) {
  (void)module;
  LargeFile &s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  // A control call is never a name, whatever its word says.
  if (buffer == LARGE_FILE_CONTROL) {
    const auto word = static_cast<uint32_t>(length);
    return control(s, word >> 16, static_cast<uint16_t>(word & 0xFFFF));
  }
  // Senders with a 32-bit length pass the marker sign-extended or not.
  if (length == LARGE_FILE_TARGET_NAME || length == static_cast<intptr_t>(0x89ABCDEFu)) {
    const char *name = static_cast<const char *>(buffer);
    if (!safeName(name)) {
      DVBC_LOG("%s[tavrix_large_file_proc] refused target name\n", kTag);
      return -1;
    }
    s.target = name;
    return 0;
  }
  if (length < 0) {
    const char *name = static_cast<const char *>(buffer);
    if (!safeName(name)) {
      DVBC_LOG("%s[tavrix_large_file_proc] refused file name\n", kTag);
      return -1;
    }
    openOutput(s, name, "[RAZEVA][DVBMESSAGE][tavrix_large_file_proc]filename error\n");
    DVBC_LOG("%s[DOWNLOAD FONT] name='%s', size=%d, fd=%d\n", kTag, name, static_cast<int>(-length),
             static_cast<int>(s.out));
    return 0;
  }
  if (!s.out) {
    DVBC_LOG("%s[tavrix_large_file_proc]mvfsc error\n", kTag);
    return -1;
  }
  if (length == 0) {
    closeOutput(s);
    return 0;
  }
  if (!buffer) {
    DVBC_LOG("%s[tavrix_large_file_proc]mv error\n", kTag);
    return static_cast<int>(length);
  }
  if (length > INT32_MAX || sdk_file_write(s.out, buffer, static_cast<int>(length)) != length)
    DVBC_LOG("%s[tavrix_large_file_proc]data error\n", kTag);
  return static_cast<int>(length);
}
