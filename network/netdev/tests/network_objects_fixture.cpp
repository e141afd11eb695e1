// The bodies of the page objects' tests' shared fixture (network_objects_fixture.h).
#include "network_objects_fixture.h"

#include "configure.h"
#include "netdev.h"
#include "sdk_module.h"
#include "sdk_time.h"
#include "tavrix_porting.h"
#include "transport.h"
#include "unitime.h"
#include "wbx_windevice.h"

#include <chrono>
#include <thread>

namespace network_objects {

// Forwards each op to the simulator and returns its answer. Device type queries are passed on but
// not recorded, so the tests' expected lists need not count them. The lock covers only the
// recording: it is released before the simulator runs, so a nested op would not block on it.
int OpRecorder::ioctl(int device, int op, void *argument) {
  if (op != NETDEV_OP_GET_DEVICE_TYPE) {
    std::lock_guard hold(lock);
    ops.push_back({device, op});
  }
  return simulator(device, op, argument);
}

// Hands out the op numbers in sending order, without their devices, and empties the record under
// the same lock. After a release and a renew it gives disconnect and connect; a second call gives
// an empty list.
std::vector<int> OpRecorder::taken() {
  std::lock_guard hold(lock);
  std::vector<int> out;
  for (auto &o : ops) out.push_back(o.second);
  ops.clear();
  return out;
}

int Control::send(int, uintptr_t, uintptr_t, int *) { return 0; }

// Keeps only the module's page events, as a pair of code and value; other types are dropped but
// get the same answer of 1.
int Control::post(int type, uintptr_t p1, uintptr_t p2) {
  std::lock_guard hold(lock);
  if (type == NETDEV_PAGE_EVENT) events.push_back({static_cast<int>(p1), p2});
  return 1;
}

// Both texts are copied into strings, so neither may be null.
int Control::setOption(const char *name, const char *value) {
  std::lock_guard hold(lock);
  options.push_back({name, value});
  return 1;
}

// The lists are static and outlive a test, so SetUp calls this to keep one test's events out of
// the next.
void Control::clear() {
  std::lock_guard hold(lock);
  events.clear();
  options.clear();
}

namespace {

// The position is the slot number: send is 0, post 1 and setOption 7. Entries not listed are null.
void *g_control[21] = {reinterpret_cast<void *>(&Control::send), reinterpret_cast<void *>(&Control::post), nullptr,
                       nullptr, nullptr, nullptr, nullptr, reinterpret_cast<void *>(&Control::setOption)};
TransportInterface g_transport = {nullptr, nullptr, transport_control, nullptr};

}  // namespace

TextList::TextList(std::vector<std::string> items) : texts(std::move(items)) {
  head = native_list_create();
  // The list is given pointers into the strings of texts, so texts must not change while head is
  // in use.
  for (auto &t : texts) native_list_append(head, t.data());
}

// This body runs before the members are destroyed, so the strings still exist while the list is
// freed.
TextList::~TextList() { native_list_free(head); }

std::vector<std::string> textsOf(NativeList *list) {
  std::vector<std::string> out;
  if (!list) return out;
  // An empty list still has its head node, so without this check the loop would take that node's
  // data for a text.
  if (!native_list_is_empty(list))
    for (NativeList *n = list; n; n = n->next) out.push_back(static_cast<const char *>(n->data));
  native_list_free(list);
  return out;
}

void NetworkObjects::SetUp() {
  NetdevTest::SetUp();
  Control::clear();
  // The module bridge has to be up before the two tables are registered with it.
  sdk_modBridge_initialize();
  SdkModule control{};
  control.table = g_control;
  sdk_registerModule("control", &control);
  SdkModule transport{};
  transport.table = &g_transport;
  sdk_registerModule("transport", &transport);
  Dazuvuriv_initialize();
  SdkTimeOfDay now{};
  sdk_getTimeOfDay(&now);  // the first time-of-day request sets the unified clock from the host's
  Configure_initialize();
  NetDevice_initialize();
  WbxNetwork_install();
  WbxInifile_initDevice();
  writeFile(dir_ / "windevice.ini", "system.network.lan.link = up\nsystem.network.lan.dhcp.address = 10.9.8.7\n"
                                    "system.network.lan.dhcp.mask = 255.255.255.0\n"
                                    "system.network.lan.dhcp.gateway = 10.9.8.1\n"
                                    "system.network.lan.dhcp.dns = 10.9.8.2\n"
                                    "system.network.lan.dhcp.lease = 3600\n");
  // The simulated LAN's link and DHCP answers are loaded before the network devices are
  // initialized.
  WbxInifile_load(nullptr, (dir_ / "windevice.ini").c_str());
  ASSERT_EQ(tavrix_porting_network_init(), 0);
  WbxNetwork_setLanLink(1);
  // The simulator's own function must be saved before the override. The other way round the
  // recorder would save itself and call itself without end.
  OpRecorder::simulator = tavrix_porting_ops()->network_ioctl;
  TAVRIX_PORTING_SET(network_ioctl, &OpRecorder::ioctl);
  // Drops any ops left from the setup or an earlier test, so a test's first taken() starts from
  // nothing.
  OpRecorder::taken();
  LANSettings_toDefault();
}

void NetworkObjects::TearDown() {
  tavrix_porting_network_exit();
  WbxInifile_finalizeDevice();
  NetDevice_finalize();
  Configure_finalize();
  Dazuvuriv_finalize();
  sdk_modBridge_finalize();
  // Also removes the overrides that single tests set, such as the device count of 0, so the next
  // SetUp saves the simulator's function again.
  tavrix_porting_resetOps();
  NetdevTest::TearDown();
}

LanSettingsItem &NetworkObjects::lan() { return gLanSettings.item[0]; }

// Polls every 20 ms and gives up with false after 60 s. The steady clock keeps the limit
// independent of changes to the wall clock.
bool NetworkObjects::waitFor(const std::function<bool()> &ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

WbxLanRecord NetworkObjects::device() {
  WbxLanRecord r;
  WbxNetwork_lanRecord(&r);
  return r;
}

int NetworkObjects::getInt(int op) {
  // An op that writes nothing gives back 0x5A5A, which the tests use to tell "untouched" from a
  // real 0.
  int32_t value = 0x5A5A;
  EXPECT_EQ(JSEthernetObject_fGetProperty(op, &value), 0) << op;
  return value;
}

int NetworkObjects::putInt(int op, int32_t value) { return JSEthernetObject_fPutProperty(op, &value); }

}  // namespace network_objects
