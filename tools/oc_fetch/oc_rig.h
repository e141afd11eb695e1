// The DVB core run in this process as the box runs it, with no page, over the simulator's file
// tuner: the SDK, the tuner on transport-stream files, the play manager, the DVB module and the
// DSM-CC manager, the SI manager, the carousel cache on the simulator's flash in a folder, and
// an automatic search whose result is taken, so that the carousels its PMTs announce are open
// and the carousel file server answers. oc-fetch and the tests of carousel readers use it.
#ifndef OC_RIG_H
#define OC_RIG_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct DvbSiManager;

namespace ocrig {

struct Options {
  std::filesystem::path home;       // the run's folder: configuration and flash (the working folder)
  std::filesystem::path dvbConfig;  // the DVB configuration copied there
  std::vector<std::pair<uint32_t, std::string>> channels;  // MHz, file
  bool log = false;
  int operatorId = 0;  // set into the configuration when not 0
  std::chrono::steady_clock::time_point deadline;
};

class Rig {
 public:
  Rig() = default;
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;
  ~Rig() { stop(); }
  // Everything up to the search's result; false with the reason in *error (stop() undoes what
  // was started either way).
  bool start(const Options &options, std::string *error);
  void stop();
  DvbSiManager *si() const { return si_; }

 private:
  bool sdk_ = false, tuner_ = false, flash_ = false, installed_ = false, searching_ = false;
  DvbSiManager *si_ = nullptr;
  std::filesystem::path oldCwd_;
};

}  // namespace ocrig

#endif
