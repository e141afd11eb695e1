// Name resolution of the file interface over arbitrary names, drives, current drive, storage
// paths and modes: every name the checks accept maps to a host path inside the file root, and
// a drive path inside its drive's folder, links followed. The file root holds the drive
// folders C to F, a link from E to F and one from E out of the root.
//
// Input: byte 0 the installed drives (bits 0-3: C, D, E, F), byte 1 the current drive (its
// low two bits, when bit 7 is set), then four texts separated by '\n': the name, the mode,
// storage slot 1 and storage slot 2.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <strings.h>
#include <sys/stat.h>

#include "file_internal.h"
#include "fuzz_env.h"
#include "mc_file.h"

namespace {

unsigned gDrives = 0;
std::string gRoot;
std::string gOutside;

const char *lookup(int letter) {
  static const char *const kPaths[] = {"C/", "D/", "E/", "F/"};
  if (letter >= 'c' && letter <= 'z') letter -= 32;
  const int at = letter - 'C';
  return at >= 0 && at < 4 && (gDrives & (1u << at)) ? kPaths[at] : nullptr;
}

void setUpTree() {
  if (!gRoot.empty()) return;
  fuzzenv::setUp("");
  char real[PATH_MAX];
  if (!realpath(fuzzenv::dir().c_str(), real)) abort();
  gRoot = real;
  namespace fs = std::filesystem;
  for (const char *d : {"C", "D", "E/sub", "F/keep"}) fs::create_directories(gRoot + "/" + d);
  gOutside = gRoot + "-outside";
  fs::create_directories(gOutside);
  std::error_code ec;
  fs::create_directory_symlink(gRoot + "/F", gRoot + "/E/toF", ec);
  fs::create_directory_symlink(gOutside, gRoot + "/E/out", ec);
  storage_setLogic2Path(lookup);
  std::atexit([] { std::filesystem::remove_all(gOutside); });
}

bool inside(const std::string &root, const std::string &path) {
  return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

// The real path of the deepest part of `host` that exists.
std::string deepestReal(std::string host) {
  while (!host.empty()) {
    struct stat info;
    if (lstat(host.c_str(), &info) == 0) {
      char real[PATH_MAX];
      return realpath(host.c_str(), real) ? real : "";
    }
    const size_t slash = host.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    host.resize(slash);
  }
  return gRoot;
}

void check(const fmpath::View &view, const std::string &path) {
  std::string prefix;
  for (int n : {1, 3, 20})
    if (fmpath::pathPrefix(path, n, prefix) < 0 || prefix.size() > path.size()) abort();
  fmpath::isDriveRoot(path);
  if (!fmpath::acceptable(view, path)) return;
  const std::string host = fmpath::hostPath(path);
  if (host.empty()) abort();  // accepted names map
  const std::string real = deepestReal(host);
  if (!inside(gRoot, real)) abort();
  std::string plain = fmpath::toSlashes(path);
  // The storage layer drops a leading "file:///" before it maps a name.
  if (strncasecmp(plain.c_str(), "file:///", 8) == 0) plain.erase(0, 8);
  if (const char letter = fmpath::driveLetterOf(plain)) {
    if (view.driveCount > 0 && view.letters.find(letter) == std::string::npos) abort();
    if (!inside(gRoot + "/" + letter, real)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setUpTree();
  if (size < 2 || size > 2048) return 0;
  gDrives = data[0] & 0xF;
  fmpath::View view;
  view.haveManager = true;
  for (int i = 0; i < 4; ++i)
    if (gDrives & (1u << i)) {
      view.letters += static_cast<char>('C' + i);
      ++view.driveCount;
    }
  if ((data[1] & 0x80) && (gDrives & (1u << (data[1] & 3)))) view.currentRoot = std::string(1, 'C' + (data[1] & 3)) + ":";
  std::string texts[4];
  int at = 0;
  for (size_t i = 2; i < size && at < 4; ++i) {
    if (data[i] == '\n') {
      ++at;
      continue;
    }
    if (data[i] != '\0') texts[at] += static_cast<char>(data[i]);
  }
  const std::string &name = texts[0];
  view.slots[1] = texts[2];
  view.slotSet[1] = !texts[2].empty();
  view.slots[2] = texts[3];
  view.slotSet[2] = !texts[3].empty();
  check(view, name);
  check(view, fmpath::onCurrentDrive(view, name));
  std::string path, reduced;
  if (fmpath::openPath(view, name, texts[1].c_str(), path, reduced)) {
    if (reduced.find_first_of("hH") != std::string::npos || reduced.size() > 5) abort();
    check(view, path);
  }
  return 0;
}
