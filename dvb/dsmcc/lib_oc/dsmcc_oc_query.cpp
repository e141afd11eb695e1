// The carousel queries by address (see dsmcc_ballet.h): whether a file is in a carousel's
// object tree, the carousel's time information and its application's type. Nothing is mounted
// or fetched for them.
#include <cstdio>
#include <cstring>
#include <string>

#include "dsmcc_ballet.h"
#include "dsmcc_manager.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_data.h"
#include "dvbc_guards.h"
#include "dvbc_log.h"
#include "oc_url.h"

namespace {

using namespace dsmcc;

constexpr const char *kTag = "[DVBCORE][DSMCC]";
constexpr int kAppType = 10;

// The file the address's path names in the carousel's tree, when the tree is known: looked up
// without asking for any module. -5 while the root or the carousel is not there.
int lookUp(DSMCCOCCtrl *c, const std::string &path, OCFile **file) {
  if (!c->data || !(c->flags & DSMCC_OC_FLAG_MOUNTED) || !DSMCCOCData_isRootReady(c->data)) return -5;
  uint16_t moduleId = 0xFFFF;
  return findModuleByName(c->data, path.c_str(), 0, 0, &moduleId, 0, file);
}

// The address of the carousel's time-stamp file, "dvb://onid.tsid.sid.tag/path": false when no
// module carries one.
bool stampAddress(DSMCCOCCtrl *c, char *buffer) {
  for (int i = 0; i < c->module_count; ++i) {
    const OCModule *m = c->modules[i];
    if (!m || !(m->flags & OC_MODULE_FLAG_TIME_STAMP)) continue;
    char path[OC_PATH_BUFFER] = "";
    if (getStampFileUrl(c->data, m->module_id, path) != 0) return false;
    const char *prefix = DSMCCOCCtrl_getRootPrefix(c);
    const size_t prefixLength = prefix ? std::strlen(prefix) : 0;
    const char *rest = prefixLength && std::strncmp(path, prefix, prefixLength) == 0 ? path + prefixLength : path;
    while (*rest == '/') ++rest;
    std::snprintf(buffer, OC_PATH_BUFFER, "dvb://%x.%x.%x.%x/%s", c->onid, c->tsid, c->sid, c->component_tag, rest);
    return true;
  }
  return false;
}

}  // namespace

extern "C" int dsmcc_file_exist(const char *url) {
  if (!url) return 0;
  dvbcore::CoreGuard core;
  DSMCCOCCtrl *c = carouselOf(url);
  if (!c) return -2;
  std::string path;
  if (!splitUrl(url, path) || path.empty()) return 0;
  return lookUp(c, path, nullptr) >= 0 ? 1 : 0;
}

extern "C" int dsmcc_oc_getProperty(const char *url, int name, int32_t *out, char *buffer) {
  dvbcore::CoreGuard core;
  DSMCCOCCtrl *c = carouselOf(url);
  if (!c || !c->data) return -2;
  std::string path;
  if (!splitUrl(url, path)) path.clear();
  int32_t value = 0;
  switch (name) {
    case 1:
      if (out) *out = static_cast<int32_t>(c->data->timeBase);
      return 0;
    case 2: {
      if (!buffer) return 0;
      if (!stampAddress(c, buffer)) return -3;
      OCFile *file = nullptr;
      if (!path.empty() && lookUp(c, path, &file) >= 0 && file && out) *out = OCFile_getFileTime(file);
      return 0;
    }
    case 3: {
      OCFile *file = nullptr;
      if (path.empty() || lookUp(c, path, &file) < 0 || !file) return -1;
      const DSMCCOCData *data = c->data;
      for (int i = 0; i < data->numTimeEntries && i < OC_TIME_ENTRIES; ++i)
        if (data->timeEntries[i].objectKey == file->objectKey) {
          if (out) *out = static_cast<int32_t>(data->timeEntries[i].time);
          return 0;
        }
      return -1;
    }
    case 6:
      if (DSMCCManager_getAppProp(c->manager, c, kAppType, &value) == 0 && out) *out = value;
      return 0;
    default:
      DVBC_LOG("%s[dsmcc_oc_getProperty] Unknown name = %d \n", kTag, name);
      return -1;
  }
}
