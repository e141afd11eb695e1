// A skin module double behind the skin glue's seam, shared by the tests of the glue and of the
// page objects over it.
#ifndef SKIN_DOUBLE_H
#define SKIN_DOUBLE_H

#include "dvbc_neighbours.h"

#include <map>
#include <string>
#include <vector>

// Properties 1 to 4 as texts, every call recorded.
struct SkinDouble {
  static inline std::map<int, std::string> props;
  static inline std::vector<std::string> calls;
  static inline int backupSize = 0;

  static AppDvbSkin *handle() { return reinterpret_cast<AppDvbSkin *>(0x5C1); }
  static int get(AppDvbSkin *, int property, const char **out) {
    auto it = props.find(property);
    *out = it == props.end() ? nullptr : it->second.c_str();
    return 1;
  }
  static int set(AppDvbSkin *, int property, const char *text) {
    calls.push_back("set " + std::to_string(property) + " " + text);
    props[property] = text;
    return 1;
  }
  static int download(const char *url, int flags, const char *text) {
    calls.push_back(std::string("download ") + url + " " + std::to_string(flags) + " " + (text ? text : "(null)"));
    return -1;
  }
  static int removeBackup() { calls.push_back("removeBackup"); return 0; }
  static int deleteBackup() { calls.push_back("deleteBackup"); return 0; }
  static int restore() { calls.push_back("restore"); return 0; }
  static int backup() { calls.push_back("backup"); return backupSize; }

  static constexpr DvbcSkinNeighbour table = {nullptr, handle, get, set, download, removeBackup, deleteBackup, restore, backup};
};

#endif
