// dvbsi-dump [--engine] [--compare] [--nit] [--operator N] FILE.ts...
// Runs the DVB core over the simulator's file tuner on each file in turn (a stand-in for the
// channel search) until its PSI is ready, then prints what the SI engine holds as JSON (the SI
// dump). --engine adds what only the DVB core knows; --compare compares the compared keys with
// what the reference decoder reads from the same files and prints the differences (exit 1).
// --nit reads the NIT of each tuned TS (the NIT manager's PSI check flag): the "network" key
// then holds the networks with the transport streams and deliveries they announce.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "configure.h"
#include "dvb_si_dump.h"
#include "dvbcore_mem.h"
#include "dvbsi_reference.h"
#include "dvbsi_rig.h"
#include "mc_event.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "ts_reference.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

int usage()
{
  std::fprintf(stderr, "usage: dvbsi-dump [--engine] [--compare] [--nit] [--operator N] FILE.ts...\n");
  return 2;
}

std::vector<uint8_t> readAll(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv)
{
  bool engine = false, compare = false, nit = false;
  int operatorCode = 16;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--engine")) engine = true;
    else if (!std::strcmp(argv[i], "--compare")) compare = true;
    else if (!std::strcmp(argv[i], "--nit")) nit = true;
    else if (!std::strcmp(argv[i], "--operator") && i + 1 < argc) operatorCode = std::atoi(argv[++i]);
    else if (argv[i][0] == '-') return usage();
    else files.push_back(fs::absolute(argv[i]).string());
  }
  if (files.empty()) return usage();
  for (const std::string& f : files)
    if (!fs::is_regular_file(f)) {
      std::fprintf(stderr, "%s: not a file\n", f.c_str());
      return 1;
    }

  // The SDK works in a folder of its own: configuration with the DVB core's log off.
  char tmpl[] = "/tmp/dvbsi-dump-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path home = tmpl, oldCwd = fs::current_path();
  fs::current_path(home);
  std::ofstream(home / "config.ini") << "debug-dvbcore-level = 0\n";
  sdk_ini_initialize();
  sdk_print_setSwitch(0);
  Configure_initialize();
  dvbcore_heap_initialize();
  event_manager_initialize(nullptr, nullptr, nullptr);

  int status = 0;
  std::string text;
  {
    dvbsirig::Rig rig(operatorCode, nit);
    std::string error;
    if (!rig.start(files, &error)) {
      std::fprintf(stderr, "dvbsi-dump: %s\n", error.c_str());
      status = 1;
    } else {
      for (size_t i = 0; i < files.size(); ++i)
        if (rig.runFile(i, 60000) < 0) std::fprintf(stderr, "dvbsi-dump: %s: no PSI ready within 60 s\n", files[i].c_str());
      text = rig.dump(engine || compare ? DVBSI_DUMP_ENGINE : 0);
    }
    rig.stop();
  }
  event_manager_finalize();
  dvbcore_heap_finalize();
  Configure_finalize();
  sdk_ini_exit();
  fs::current_path(oldCwd);
  std::error_code ec;
  fs::remove_all(home, ec);
  if (status) return status;

  // Printed with its keys in the dump's order.
  nlohmann::ordered_json printed = nlohmann::ordered_json::parse(text);
  std::vector<int> madeUp;
  if (printed.contains("engine")) madeUp = printed["engine"]["made_up"].get<std::vector<int>>();
  if (!engine) printed.erase("engine");
  std::cout << printed.dump(1) << "\n";
  const json dump = json::parse(text);
  if (!compare) return 0;
  std::vector<json> references;
  for (const std::string& f : files) references.push_back(tsref::dump(readAll(f)));
  const auto lines = dvbsirig::differences(dvbsirig::comparable(dump, madeUp), dvbsirig::referenceView(references));
  for (const std::string& l : lines) std::fprintf(stderr, "differs: %s\n", l.c_str());
  if (lines.empty()) std::fprintf(stderr, "equal to the reference decoder\n");
  return lines.empty() ? 0 : 1;
}
