// The carousel boot's stack for the tests that boot the engine from a stream: the engine as the
// DVB core's module 100 with the real package check and unpacker, over the real SI engine,
// DSM-CC manager and search on the simulator's file tuner and its flash. The boot stream is
// made by the section writer: a data service whose object carousel holds "import.dapx",
// packed by tools/dapx_pack.py; tests add their own tables to it.
#ifndef APP_CAROUSEL_BOOT_SUPPORT_H
#define APP_CAROUSEL_BOOT_SUPPORT_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_engine_support.h"
#include "dsmcc.h"
#include "dvb_flash_env.h"
#include "dvb_real_stack_env.h"
#include "dvbsi_parts.h"
#include "ts_description.h"
#include "ts_mux.h"

namespace appenginetest {

class CarouselBootTest : public dvbtest::RealStackTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    sdk_file_delete("appManager", SDK_FILE_AREA_BASE);
    Record::clear();
    std::filesystem::create_directories(dir_ / "flash");
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_ / "flash"));
    AppMgrEngine_setNeighbour(&realPackages());
    dvbsi_setPartsNeighbour(nullptr);
    dsmcc_install();
    AppMgrEngine_install();
    parts_ = *dvbsi_parts();
  }
  void TearDown() override {
    stopRealStack();
    AppMgrEngine_uninstall();
    AppMgrEngine_setNeighbour(nullptr);
    dsmcc_uninstall();
    dvbtest::SimulatedFlash::stop();
    ShellTest::TearDown();
  }

  // The package of the information text and the files (name in the package, host file).
  std::string pack(const std::string &info, const std::vector<std::pair<std::string, std::filesystem::path>> &files) {
    std::ofstream(dir_ / "info.txt") << info;
    const std::string package = (dir_ / "import.dapx").string();
    std::string command = std::string(APPMGR_PYTHON) + " " + APPMGR_TOOLS + "/dapx_pack.py package " + package +
                          " --info " + (dir_ / "info.txt").string();
    for (const auto &[name, path] : files) command += " --file " + name + "=" + path.string();
    dvbtest::run(command);
    std::ifstream in(package, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty());
    return bytes;
  }
  // The boot service 101 of stream 1.1: PAT, PMT (tables[1]) with the carousel's component
  // (tag 11), SDT of a data service, NIT at `mhz`, and the carousel holding `package` as
  // "import.dapx".
  static nlohmann::json bootTables(int mhz, const std::string &package) {
    nlohmann::json d = nlohmann::json::parse(R"({"tables": [
      {"table": "pat", "ts_id": 1, "programs": [{"number": 101, "pid": 512}]},
      {"table": "pmt", "pid": 512, "program_number": 101, "streams": [
        {"type": "0x0B", "pid": 496, "descriptors": [
          {"type": "carousel_identifier", "carousel_id": 7},
          {"type": "stream_identifier", "component_tag": 11},
          {"type": "data_broadcast_id", "data_broadcast_id": 7}]}]},
      {"table": "sdt", "ts_id": 1, "onid": 1, "services": [
        {"service_id": 101, "descriptors": [{"type": "service", "service_type": 12, "provider": "Boot", "name": "Apps"}]}]},
      {"table": "nit", "network_id": 8193, "descriptors": [{"type": "network_name", "name": "Boot Net"}],
       "transport_streams": [{"ts_id": 1, "onid": 1, "descriptors": [
         {"type": "cable_delivery", "frequency_hz": 0, "modulation": 3, "symbol_rate": 6875000}]}]},
      {"table": "carousel", "name": "boot", "pid": 496, "carousel_id": 7, "component_tag": 11,
       "dsi_transaction_id": "0x80000002", "dii_transaction_id": "0x80000004",
       "original_network_id": 1, "transport_stream_id": 1, "service_id": 101,
       "files": [{"path": "index.htm", "text": "<html></html>\n"}]}]})");
    d["tables"][3]["transport_streams"][0]["descriptors"][0]["frequency_hz"] = mhz * 1000000;
    d["tables"][4]["files"].push_back(
        {{"path", "import.dapx"}, {"hex", tsw::hexOf(tsw::Bytes(package.begin(), package.end()))}});
    return d;
  }
  // The tables as a stream file of that name in the test's folder.
  std::string writeStream(const std::string &name, const nlohmann::json &tables) {
    const tsw::Bytes ts = tsw::packTables(tsw::buildTables(tables));
    const std::string out = (dir_ / name).string();
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char *>(ts.data()), std::streamsize(ts.size()));
    return out;
  }

  DvbSiPartsNeighbour parts_{};
};

}  // namespace appenginetest

#endif
