// The page objects' tests' shared fixture: the functions behind the page objects "ethernet",
// "DHCP", "IP", "proxy", "network" and the PPPoE object, over the real settings records and the
// simulator's network devices, with every network op on its way to the simulator recorded and
// the "control" table's page events and browser options kept. The bodies are in
// network_objects_fixture.cpp, compiled once for the page objects' test sources.
#ifndef NETWORK_OBJECTS_FIXTURE_H
#define NETWORK_OBJECTS_FIXTURE_H

#include "netdev_objects.h"
#include "netdev_test_env.h"
#include "sdk_containers.h"
#include "wbx_network.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace network_objects {

using namespace netdevtest;

// Every network op the box sends, recorded on its way to the simulator.
struct OpRecorder {
  static inline int (*simulator)(int, int, void *) = nullptr;
  static inline std::mutex lock;
  static inline std::vector<std::pair<int, int>> ops;  // (device, op)
  static int ioctl(int device, int op, void *argument);
  static std::vector<int> taken();
};

// The "control" table's slots used by the module: page events (1) and browser options (7).
struct Control {
  static inline std::mutex lock;
  static inline std::vector<std::pair<int, uintptr_t>> events;
  static inline std::vector<std::pair<std::string, std::string>> options;
  static int send(int, uintptr_t, uintptr_t, int *);
  static int post(int type, uintptr_t p1, uintptr_t p2);
  static int setOption(const char *name, const char *value);
  static void clear();
};

// A native list of texts the test owns.
struct TextList {
  explicit TextList(std::vector<std::string> items);
  ~TextList();
  std::vector<std::string> texts;
  NativeList *head;
};

// The texts of a native list, which is freed.
std::vector<std::string> textsOf(NativeList *list);

class NetworkObjects : public NetdevTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  static LanSettingsItem &lan();
  static bool waitFor(const std::function<bool()> &ready);
  static WbxLanRecord device();
  static int getInt(int op);
  static int putInt(int op, int32_t value);
};

}  // namespace network_objects

#endif
