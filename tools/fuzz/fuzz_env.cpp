#include "fuzz_env.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "mc_file.h"
#include "sdk_ini.h"

namespace fuzzenv {

namespace {
std::string gDir;

// The fuzzer's options whose values are paths.
constexpr const char *kPathOptions[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                                        "-merge_control_file=", "-features_dir=", "-mutation_graph_file=",
                                        "-seed_inputs=@"};

std::string absolute(const std::string &path) {
  std::error_code ec;
  const std::filesystem::path made = std::filesystem::absolute(path, ec);
  return ec ? path : made.string();
}
}  // namespace

std::vector<std::string> resolveArguments(const std::vector<std::string> &args) {
  std::vector<std::string> out;
  bool artifactsNamed = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (i == 0 || arg.empty()) {
      out.push_back(arg);
      continue;
    }
    if (arg[0] != '-') {  // a corpus folder or an input file
      out.push_back(absolute(arg));
      continue;
    }
    std::string resolved = arg;
    for (const char *option : kPathOptions) {
      const size_t n = std::strlen(option);
      if (arg.compare(0, n, option) != 0) continue;
      std::string value = arg.substr(n);
      // An artifact prefix is a folder when it ends in '/', else the start of the names.
      const bool folder = !value.empty() && value.back() == '/';
      if (!value.empty()) value = absolute(value) + (folder ? "/" : "");
      resolved = std::string(option) + value;
      artifactsNamed = artifactsNamed || std::strcmp(option, "-artifact_prefix=") == 0 ||
                       std::strcmp(option, "-exact_artifact_path=") == 0;
      break;
    }
    out.push_back(resolved);
  }
  // Crash inputs are written where the fuzzer was started, not in the working folder (which
  // goes when the fuzzer ends).
  if (!artifactsNamed && !out.empty()) out.insert(out.begin() + 1, "-artifact_prefix=" + absolute(".") + "/");
  return out;
}

void setUp(const std::string &config) {
  if (!gDir.empty()) return;
  char pattern[] = "/tmp/libsdk-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) abort();
  gDir = pattern;
  if (chdir(gDir.c_str()) != 0) abort();
  McFileSys_setRoot(gDir.c_str());
  std::string text = "debug-level = -100\n" + config;
  writeFile("config.ini", reinterpret_cast<const uint8_t *>(text.data()), text.size());
  sdk_ini_initialize();
  std::atexit([] { std::filesystem::remove_all(gDir); });
}

const std::string &dir() { return gDir; }

void writeFile(const std::string &relative, const uint8_t *data, size_t size) {
  std::filesystem::path path = std::filesystem::path(gDir) / relative;
  std::filesystem::create_directories(path.parent_path());
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

void removeTree(const std::string &relative) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(gDir) / relative, ec);
}

}  // namespace fuzzenv

// libFuzzer calls this before it reads its arguments: the fuzzers change to a folder of their
// own on their first input, so every path given relative to where the fuzzer was started is
// made absolute first.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  if (!argc || !argv || !*argv) return 0;
  const std::vector<std::string> args =
      fuzzenv::resolveArguments(std::vector<std::string>(*argv, *argv + *argc));
  // Kept for the life of the process, as the fuzzer reads them.
  static std::vector<std::string> kept;
  static std::vector<char *> table;
  kept = args;
  table.clear();
  for (std::string &arg : kept) table.push_back(arg.data());
  table.push_back(nullptr);
  *argc = static_cast<int>(kept.size());
  *argv = table.data();
  return 0;
}
