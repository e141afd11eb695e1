// The engine's developer extras and its remote inspector, a developer aid switched on from
// config.ini: "developer-extras = yes" gives pages the inspector's element, and
// "inspector-port = N" serves the remote inspector to a desktop browser on 127.0.0.1:N. The
// inspector is never bound to any other address: a non-loopback "inspector-address" or a
// port that is taken leaves it off, with one line saying why.
#include "web_engine.h"

#include "sdk_ini.h"
#include "sdk_print.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#define INSPECTOR_LOG(level, ...) SDK_LOG("debug-webcore-level", level, __VA_ARGS__)

namespace {

bool g_inspectorOn = false;

// Whether 127.0.0.1:port can be bound now (the engine binds it when its web context starts).
bool portFree(int port, std::string *why) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  if (!ok) *why = std::strerror(errno);
  close(fd);
  return ok;
}

}  // namespace

extern "C" int WebEngine_useInspector(void) {
  g_inspectorOn = false;
  // config.ini is read now (the live table is kept for everything that reads it later).
  sdk_ini_initialize();
  unsetenv("WEBKIT_INSPECTOR_SERVER");
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  const char *portText = sdk_ini_getString("inspector-port");
  if (!portText || !*portText) return 0;
  const char *address = sdk_ini_getString("inspector-address");
  if (address && *address && std::strcmp(address, "127.0.0.1") != 0 && std::strcmp(address, "localhost") != 0) {
    INSPECTOR_LOG(1, "[WEB] inspector off: inspector-address %s is not 127.0.0.1 (it serves only the box itself)\n",
                  address);
    return -1;
  }
  char *end = nullptr;
  const long port = std::strtol(portText, &end, 10);
  if (end == portText || *end || port < 1 || port > 65535) {
    INSPECTOR_LOG(1, "[WEB] inspector off: inspector-port %s is not a port (1 to 65535)\n", portText);
    return -1;
  }
  if (std::string why; !portFree(static_cast<int>(port), &why)) {
    INSPECTOR_LOG(1, "[WEB] inspector off: 127.0.0.1:%ld cannot be used (%s)\n", port, why.c_str());
    return -1;
  }
  const std::string server = "127.0.0.1:" + std::to_string(port);
  if (setenv("WEBKIT_INSPECTOR_HTTP_SERVER", server.c_str(), 1) != 0) return -1;
  g_inspectorOn = true;
  INSPECTOR_LOG(1, "[WEB] inspector on http://%s (open it in a desktop browser)\n", server.c_str());
  return 0;
}

extern "C" int WebEngine_developerExtras(void) { return g_inspectorOn || sdk_ini_getBool("developer-extras") ? 1 : 0; }
