// The box's network module over the simulator with a windevice.ini that names a DNS server
// on 127.0.0.1 at `port`, and python3 responders (dns_server.py) to answer there.
#ifndef LIB_MISC_BOX_NETWORK_ENV_H
#define LIB_MISC_BOX_NETWORK_ENV_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "netdev.h"
#include "sdk_module.h"
#include "wbx_network.h"
#include "wbx_windevice.h"

namespace libmisctest {

// Starts dns_server.py on `where` ([ADDRESS:]PORT) with its rules; the port it listens on
// goes to `port`. The child's id, or -1.
inline pid_t startResponder(const std::string &where, const std::vector<std::string> &rules, int &port) {
  int out[2];
  if (pipe(out) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    std::vector<const char *> argv{LIB_MISC_PYTHON, LIB_MISC_DNS_SERVER, where.c_str()};
    for (const auto &r : rules) argv.push_back(r.c_str());
    argv.push_back(nullptr);
    execv(LIB_MISC_PYTHON, const_cast<char *const *>(argv.data()));
    _exit(127);
  }
  close(out[1]);
  FILE *in = fdopen(out[0], "r");
  if (pid < 0 || !in || std::fscanf(in, "%d", &port) != 1) port = 0;
  if (in) fclose(in);
  return pid;
}

inline void stopResponder(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// 0 when the network module came up and gives `port` as the box's DNS port.
inline int startBoxNetwork(const std::filesystem::path &dir, int port) {
  sdk_modBridge_initialize();
  WbxNetwork_install();
  WbxInifile_initDevice();
  const auto ini = dir / "windevice.ini";
  std::ofstream(ini) << "system.network.dns.fallback = 127.0.0.1\nsystem.network.dns.port = " << port << "\n";
  WbxInifile_load(nullptr, ini.c_str());
  if (tavrix_porting_network_init() != 0) return -1;
  NetDevice_initialize();
  char servers[128] = {};
  int configured = 0;
  if (netdev_resolver_source(servers, sizeof servers, &configured, nullptr) != 0) return -1;
  return configured == port ? 0 : -1;
}

inline void stopBoxNetwork() {
  NetDevice_finalize();
  tavrix_porting_network_exit();
  WbxInifile_finalizeDevice();
  sdk_modBridge_finalize();
}

}  // namespace libmisctest

#endif
