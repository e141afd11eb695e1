// A folder of fixtures made once per build of a test binary and shared by its test processes:
// CTest runs each test in a process of its own, so a fixture kept only for the life of the
// process would be made again by every test that uses it. The folder lies beside the binary
// (in its build folder), named after the binary and a stamp of its modification time and those
// of the programs and scripts the recipes run, so a rebuilt binary (whose recipes may have
// changed) or a changed tool makes the fixtures afresh; the folders of older stamps are
// removed. The fixtures are the same bytes whichever process makes
// them (the encoders run on one thread). A fixture is made under a lock of its own, in a
// private folder, and renamed into place whole: a test that asks while another process makes
// it waits for it, and a maker that fails or dies leaves nothing behind.
#ifndef BMEDIA_SHARED_FIXTURES_H
#define BMEDIA_SHARED_FIXTURES_H

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace bmediatest {

class SharedFixtures {
 public:
  // `tag` names the kind of fixtures (one folder per kind and stamp); `tools` are the
  // programs, scripts and folders of scripts (each file in them) the recipes run.
  explicit SharedFixtures(const std::string &tag, const std::vector<std::string> &tools = {}) {
    namespace fs = std::filesystem;
    std::error_code failed;
    const fs::path exe = fs::read_symlink("/proc/self/exe", failed);
    const std::string prefix = "fixtures-" + tag + "-" + (failed ? std::string("binary") : exe.filename().string()) + "-";
    std::string times;
    auto add = [&](const fs::path &file) {
      std::error_code ignored;
      times += file.string() + "=" + std::to_string(fs::last_write_time(file, ignored).time_since_epoch().count()) + "\n";
    };
    add(exe);
    for (const std::string &tool : tools) {
      if (!fs::is_directory(tool, failed)) {
        add(fs::canonical(tool, failed));
        continue;
      }
      for (const auto &entry : fs::directory_iterator(tool, failed))
        if (entry.is_regular_file(failed)) add(entry.path());
    }
    const auto stamp = std::hash<std::string>{}(times);
    // Beside the binary: a test may have moved the working directory into its own folder.
    dir_ = (failed ? fs::temp_directory_path() : exe.parent_path()) / (prefix + std::to_string(stamp));
    fs::create_directories(dir_, failed);
    // The folders of older builds of this binary.
    for (const auto &entry : fs::directory_iterator(dir_.parent_path(), failed)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0 && entry.path() != dir_) {
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
      }
    }
  }
  const std::filesystem::path &dir() const { return dir_; }

  // The path of fixture `name`, made by `make(out)` into `out` (a path named `name` in a
  // private folder; files written beside it are kept beside the fixture) unless an earlier
  // process made it; empty when the maker failed.
  std::filesystem::path get(const std::string &name, const std::function<bool(const std::filesystem::path &)> &make) {
    namespace fs = std::filesystem;
    const fs::path done = dir_ / name;
    std::error_code failed;
    if (fs::exists(done, failed)) return done;
    const int lock = ::open((dir_ / ("." + name + ".lock")).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    fs::path result;
    if (fs::exists(done, failed)) {
      result = done;
    } else {
      const fs::path work = dir_ / (".making-" + std::to_string(::getpid()) + "-" + name);
      fs::remove_all(work, failed);
      fs::create_directories(work, failed);
      const fs::path out = work / name;
      if (make(out) && fs::exists(out, failed)) {
        // What the maker wrote beside `out` (e.g. a table that describes it) comes first:
        // the fixture's own name is the sign that everything of it is in place.
        for (const auto &entry : fs::directory_iterator(work, failed))
          if (entry.path() != out) fs::rename(entry.path(), dir_ / entry.path().filename(), failed);
        fs::rename(out, done, failed);
        if (!failed) result = done;
      }
      fs::remove_all(work, failed);
    }
    if (lock >= 0) ::close(lock);  // closing releases the lock
    return result;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace bmediatest

#endif  // BMEDIA_SHARED_FIXTURES_H
