// The two per-box selection files of a package: the STB index ("remapping.stb"), which picks
// by id ranges the list file that names this box (or enables or disables every box), and that
// id list, which says whether this box takes part in the application service. Both are
// package input: every length is checked against the buffer before it is used. The box's
// identifiers appear in the log only by their last four characters. Runs on the DVB core's
// event-loop thread.
#include <strings.h>

#include <cstring>
#include <string>

#include "app_registry.h"
#include "app_text.h"
#include "tavrix_porting.h"

using namespace appmgr;

namespace {

// The id kinds of the files and the system information items that answer them.
struct IdKind {
  int type;
  int item;
  int length;
  const char *label;
};
constexpr IdKind kIdKinds[] = {
    {1, 16, 128, "smartcard"},  // smart-card number
    {2, 13, 32, "mac"},         // MAC address
    {3, 12, 256, "stbid"},      // box id
};

const IdKind *kindOf(int type) {
  for (const auto &kind : kIdKinds)
    if (kind.type == type) return &kind;
  return nullptr;
}

std::string boxId(const IdKind &kind, int length) {
  std::string buffer(size_t(length) + 1, '\0');
  tavrix_porting_system_get_info(kind.item, buffer.data(), length);
  return buffer.c_str();
}

// The last four characters of an identifier, the rest hidden.
std::string masked(const std::string &id) {
  if (id.size() <= 4) return std::string(id.size(), '*');
  return std::string(id.size() - 4, '*') + id.substr(id.size() - 4);
}

// A field of n bytes, cut at its first NUL.
std::string field(const uint8_t *p, size_t n) {
  std::string s(reinterpret_cast<const char *>(p), n);
  return s.c_str();
}

unsigned be16(const uint8_t *p) { return (unsigned(p[0]) << 8) | p[1]; }

}  // namespace

extern "C" {

int AppRegisterManager_parseSTBIndex(AppRegisterManager *m, const uint8_t *buffer, size_t length) {
  if (m == nullptr || buffer == nullptr) return 0;
  std::string ids[3];
  for (const auto &kind : kIdKinds) {
    ids[kind.type - 1] = boxId(kind, kind.length);
    APPMGR_LOG("APPMANAGER.stb %s = %s\n", kind.label, masked(ids[kind.type - 1]).c_str());
  }
  m->stbIdType = 0;
  m->flags |= APP_REGMGR_STB_ENABLED;
  std::memset(m->stbListFile, 0, sizeof m->stbListFile);
  if (length < 2) {
    APPMGR_LOG("[AppRegisterManager_parseSTBIndex]end != buffer + size!!!\n");
    return 0;
  }
  if (be16(buffer) != length) APPMGR_LOG("[AppRegisterManager_parseSTBIndex]end != buffer + size!!!\n");
  size_t p = 2;
  while (p < length) {
    int type = buffer[p++];
    if (type == 4 || type == 5) {
      m->stbIdType = type;
      if (type == 4)
        m->flags |= APP_REGMGR_STB_ENABLED;
      else
        m->flags &= ~APP_REGMGR_STB_ENABLED;
      return 1;
    }
    const IdKind *kind = kindOf(type);
    if (kind == nullptr || p + 3 > length) {
      APPMGR_LOG("[AppRegisterManager_parseSTBIndex]end0 > end!!!\n");
      return 0;
    }
    size_t idLength = buffer[p];
    size_t recordEnd = p + 3 + be16(buffer + p + 1);
    p += 3;
    if (recordEnd > length) {
      APPMGR_LOG("[AppRegisterManager_parseSTBIndex]end0 > end!!!\n");
      recordEnd = length;
    }
    const std::string &id = ids[type - 1];
    for (; p + 2 * idLength + 16 <= recordEnd; p += 2 * idLength + 16) {
      if (id.empty()) continue;
      std::string low = field(buffer + p, idLength), high = field(buffer + p + idLength, idLength);
      if (strcasecmp(low.c_str(), id.c_str()) > 0 || strcasecmp(id.c_str(), high.c_str()) > 0) continue;
      m->stbIdType = type;
      std::memcpy(m->stbListFile, buffer + p + 2 * idLength, 16);
      m->stbListFile[16] = '\0';
      APPMGR_LOG("file :%s\n", m->stbListFile);
      return 1;
    }
    p = recordEnd;
  }
  return 0;
}

int AppRegisterManager_parseSTBId(AppRegisterManager *m, const uint8_t *buffer, size_t length) {
  if (m == nullptr || buffer == nullptr) return 0;
  const IdKind *kind = kindOf(m->stbIdType);
  if (kind == nullptr) return 0;
  std::string id = boxId(*kind, 256);
  if (id.empty()) return 0;
  if (length < 4) {
    APPMGR_LOG("[AppRegisterManager_parseSTBId]end != buffer + size!!!\n");
    return 0;
  }
  if (be16(buffer) != length) APPMGR_LOG("[AppRegisterManager_parseSTBId]end != buffer + size!!!\n");
  size_t idLength = buffer[2];
  int enabledValue = buffer[3];
  size_t rest = length - 4;
  if (idLength == 0) {
    APPMGR_LOG("[AppRegisterManager_parseSTBId]end - ptr) %% idlen != 0 !!!\n");
    return 0;
  }
  if (rest % idLength != 0) APPMGR_LOG("[AppRegisterManager_parseSTBId]end - ptr) %% idlen != 0 !!!\n");
  size_t low = 0, high = rest / idLength;
  bool found = false;
  while (low < high && !found) {
    size_t middle = (low + high) / 2;
    int order = strcasecmp(id.c_str(), field(buffer + 4 + middle * idLength, idLength).c_str());
    if (order == 0)
      found = true;
    else if (order < 0)
      high = middle;
    else
      low = middle + 1;
  }
  bool enabled = found ? enabledValue != 0 : enabledValue == 0;
  if (enabled)
    m->flags |= APP_REGMGR_STB_ENABLED;
  else
    m->flags &= ~APP_REGMGR_STB_ENABLED;
  APPMGR_LOG("APPMANAGER.parseStbId adEnabled:%d\n", enabled ? 1 : 0);
  return 1;
}

}  // extern "C"
