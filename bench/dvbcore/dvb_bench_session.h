// The SDK up for a DVB core bench, in a temporary folder of its own (the working folder while
// it lives): the configuration, the "dvbcore" heap and the event manager. Everything is
// finalised, the folder removed and the old working folder restored when it goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "configure.h"
#include "dvbcore_mem.h"
#include "mc_event.h"
#include "sdk_ini.h"

namespace dvbbench {

class Session {
 public:
  explicit Session(const std::string &name) : old_(std::filesystem::current_path()) {
    std::string tmpl = "/tmp/" + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) return;
    dir_ = tmpl;
    std::filesystem::current_path(dir_);
    sdk_ini_initialize();
    Configure_initialize();
    dvbcore_heap_initialize();
    event_manager_initialize(nullptr, nullptr, nullptr);
  }
  ~Session() {
    if (dir_.empty()) return;
    event_manager_finalize();
    dvbcore_heap_finalize();
    Configure_finalize();
    sdk_ini_exit();
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Empty when no folder could be made (nothing else is up then).
  const std::filesystem::path &dir() const { return dir_; }

 private:
  std::filesystem::path old_, dir_;
};

}  // namespace dvbbench
