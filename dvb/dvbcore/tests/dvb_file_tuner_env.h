// The simulator's file tuner for the DVB core's real-stack tests: transport-stream files
// copied into a temporary folder, each played at its frequency (MHz) by the transport service
// through a "FILELIST" interface of windevice.ini.
#ifndef DVB_FILE_TUNER_ENV_H
#define DVB_FILE_TUNER_ENV_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "mc_transport.h"
#include "wbx_transport_porting.h"
#include "wbx_windevice.h"

namespace dvbtest {

class FileTuner {
 public:
  // {MHz, stream file}: each file is played as chan_<MHz>.ts. Use with ASSERT_NO_FATAL_FAILURE.
  void start(const std::vector<std::pair<int, std::string>> &streams) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/dvb-tuner-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream ini(dir_ / "windevice.ini");
    ini << "transport.interface = 1\n"
           "transport.interface[0].device = FILELIST\n"
           "transport.interface[0].type = cable\n"
           "transport.interface[0].delivery = "
        << streams.size() << "\n";
    for (size_t i = 0; i < streams.size(); ++i) {
      const fs::path file = dir_ / ("chan_" + std::to_string(streams[i].first) + ".ts");
      fs::copy_file(streams[i].second, file);
      ini << "transport.interface[0].delivery[" << i << "] = " << streams[i].first << "::" << file.string() << "\n";
    }
    ini.close();
    WbxTransportPorting_install();
    WbxInifile_initDevice();
    WbxInifile_load(nullptr, (dir_ / "windevice.ini").c_str());
    ASSERT_EQ(McTransport_initialize(), 0);
    ASSERT_EQ(McTransport_start(nullptr), 0);
    started_ = true;
  }
  void stop() {
    if (started_) {
      McTransport_finalize();
      WbxInifile_finalizeDevice();
    }
    started_ = false;
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }

 private:
  std::filesystem::path dir_;
  bool started_ = false;
};

}  // namespace dvbtest

#endif
