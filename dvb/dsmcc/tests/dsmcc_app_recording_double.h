// A recorder of the application object's file notices, installed as its watcher: the
// descriptors closed on a dropped file (doFileReset, with the cache's free space then), the
// files the cache could not store (notifyFileNotSaved), and the monitor messages with their
// texts.
#ifndef DSMCC_APP_RECORDING_DOUBLE_H
#define DSMCC_APP_RECORDING_DOUBLE_H

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dsmcc_oc_parts.h"
#include "sdk_ffs.h"

namespace dsmcctest {

struct RecordingAppDouble {
  std::vector<OCFile *> resets;
  std::vector<int> freeAtReset;  // the cache's free space when each reset came
  std::vector<std::pair<std::string, int>> notSaved;
  std::vector<std::pair<int, std::string>> monitorMessages;  // code, text ("" for null)
  std::mutex lock;

  static RecordingAppDouble *&instance() {
    static RecordingAppDouble *me = nullptr;
    return me;
  }
  static int doFileReset(DSMCCOCApp *, OCFile *file) {
    std::lock_guard<std::mutex> g(instance()->lock);
    instance()->resets.push_back(file);
    instance()->freeAtReset.push_back(sdk_ffs_free_space(SDK_FFS_KIND_CACHE));
    return 0;
  }
  static int notifyFileNotSaved(DSMCCOCApp *, const char *path, int module) {
    std::lock_guard<std::mutex> g(instance()->lock);
    instance()->notSaved.emplace_back(path ? path : "", module);
    return 0;
  }
  static int sendMonitorMessage(DSMCCOCApp *, int code, const char *text) {
    std::lock_guard<std::mutex> g(instance()->lock);
    instance()->monitorMessages.emplace_back(code, text ? text : "");
    return 0;
  }
  std::vector<std::pair<int, std::string>> takeMonitorMessages() {
    std::lock_guard<std::mutex> g(lock);
    return std::exchange(monitorMessages, {});
  }

  void install() {
    static const DSMCCOCAppFileFace face{doFileReset, notifyFileNotSaved, sendMonitorMessage};
    instance() = this;
    DSMCCOCApp_setFileFace(&face);
  }
  void uninstall() {
    DSMCCOCApp_setFileFace(nullptr);
    instance() = nullptr;
  }
  ~RecordingAppDouble() {
    if (instance() == this) uninstall();
  }
};

}  // namespace dsmcctest

#endif
