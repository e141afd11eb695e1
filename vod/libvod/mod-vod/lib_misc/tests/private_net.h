// Runs a test of the calling program again inside a fresh network namespace whose only
// interface is lo, with the multicast route on it (nothing leaves the machine).
#ifndef LIB_MISC_PRIVATE_NET_H
#define LIB_MISC_PRIVATE_NET_H

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace libmisctest {

// Runs `test` again under `unshare -rn` with the variable `marker` set, after `extraSetup` (more
// ip commands ending in " && ", or empty). False when this is the run inside; `skipped` when
// namespaces are refused here.
inline bool ranInNamespace(const char *test, const char *marker, bool &skipped, const std::string &extraSetup = {}) {
  skipped = false;
  if (std::getenv(marker)) return false;
  if (std::system("unshare -rn true 2>/dev/null") != 0 || std::system("command -v ip >/dev/null") != 0) {
    skipped = true;
    return true;
  }
  char self[4096] = {};
  EXPECT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string script =
      "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && " + extraSetup +
      "exec env " + marker + "=1 \"$0\" --gtest_filter=" + std::string(test);
  EXPECT_EQ(std::system(("unshare -rn sh -c '" + script + "' '" + self + "'").c_str()), 0);
  return true;
}

}  // namespace libmisctest

#endif
