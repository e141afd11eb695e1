// The VOD socket layer: 20 slots over the SDK sockets and 20 host entries, both plain arrays
// used from one thread at a time (no lock, as the header says). A polling pass selects the
// owned slots without waiting and reports at most one event per slot; data events read up
// to 1,400 bytes into a buffer that travels with the message to the owner, who frees both.
//
// Every byte sent and received could hold a password: the hex dumps run only when the
// configuration key "vod-socket-dump" is "yes".
#include "osi_socket.h"

#include <cstdio>
#include <cstring>

#include "mc_mem.h"
#include "osi_ipc.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "sdk_socket.h"
#include "sdk_util.h"
#include "tavrix_porting.h"
#include "uvo_dns.h"
#include "vod_common.h"
#include "vod_porting.h"

#define OSI_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)
#define OSI_ASSERT_FAILED() sdk_printf("%s(%d) : assert failed\n", __FILE__, __LINE__)

namespace {

constexpr int kKindStream = 0;
constexpr int kKindDatagramRecv = 2;
constexpr int kSystemInfoMac = 13;
constexpr int kMacBuffer = 32;
constexpr size_t kHostNameMax = 63;

struct OsiSocketSlot {
  uint8_t inUse;
  uint8_t ownerSet;
  uint16_t number;
  int32_t kind;
  int32_t listening;
  int32_t connectPending;
  int32_t owner;
  int32_t sdkSocket;  // the SDK id + 1; 0 when none
};

struct OsiHostEntry {
  uint32_t key;  // 0: free
  char name[kHostNameMax + 1];
  UvoIpAddress result;
  int resolved;
};

OsiSocketSlot g_slots[OSI_SOCKET_SLOTS];
int g_openCount = 0;
OsiHostEntry g_hosts[OSI_HOST_ENTRIES];

bool dumping() {
  const char *value = sdk_ini_getString("vod-socket-dump");
  return value && strcasecmp(value, "yes") == 0;
}
void dump(const char *title, const void *bytes, int n) {
  if (n > 0 && dumping()) sdk_hexdump(title, bytes, n);
}

// The open slot with an SDK socket, or null.
OsiSocketSlot *openSlot(int slot) {
  if (slot < 0 || slot >= OSI_SOCKET_SLOTS) return nullptr;
  OsiSocketSlot *s = &g_slots[slot];
  return s->inUse && s->sdkSocket > 0 ? s : nullptr;
}
int sdkId(const OsiSocketSlot *s) { return s->sdkSocket - 1; }
bool readWithRecvfrom(const OsiSocketSlot *s) { return s->kind != kKindStream && s->kind != kKindDatagramRecv; }

SdkSocketAddress ipv4(uint32_t address) {
  SdkSocketAddress a;
  SdkSocketAddress_setIPv4(&a, address);
  return a;
}

bool isMulticast(uint32_t address) { return (address >> 28) == 0xE; }

int takeSlot(int sdkSocket, int kind) {
  for (int i = 0; i < OSI_SOCKET_SLOTS; ++i) {
    if (g_slots[i].inUse) continue;
    g_slots[i] = OsiSocketSlot{1, 0, static_cast<uint16_t>(i), kind, 0, 0, 0, sdkSocket + 1};
    ++g_openCount;
    return i;
  }
  return -1;
}

// A zeroed event message for the slot's owner with the first two payload words filled.
OsiMsg *eventMessage(const OsiSocketSlot *s, int slot, uint32_t event, OsiSocketEventPayload **payload) {
  auto *msg = static_cast<OsiMsg *>(McMem_calloc(1, sizeof(OsiMsg), __FILE__, __LINE__));
  if (!msg) return nullptr;
  msg->srcId = OSI_EVENT_SOURCE;
  msg->dstId = static_cast<uint16_t>(s->owner);
  msg->msgtype = 1;
  msg->length = sizeof(OsiMsg);
  auto *p = reinterpret_cast<OsiSocketEventPayload *>(msg->payload);
  p->ulType = event;
  p->iSocketId = slot;
  *payload = p;
  return msg;
}

void sendOrFree(OsiMsg *msg, uint8_t *buffer) {
  if (Voip_OSI_SendMsg(msg) == 0) return;
  OSI_ASSERT_FAILED();
  if (buffer) McMem_free(buffer, __FILE__, __LINE__);
  McMem_free(msg, __FILE__, __LINE__);
}

// A read on an owned stream-like slot that gave nothing: the owner hears of the close.
void reportEmptyRead(int slot, const OsiSocketSlot *s, int n) {
  if (n > 0 || !s->ownerSet || readWithRecvfrom(s)) return;
  OSI_ASSERT_FAILED();
  Voip_OSI_SocketEvent(slot, OSI_EVENT_CLOSED);
}

// -3 when the poll fails, 0 when the slot is not readable, 1 when it is.
int readable(const OsiSocketSlot *s) {
  SdkSocketSet read;
  SdkSocketSet_clear(&read);
  SdkSocketSet_add(&read, sdkId(s));
  if (network_socket_select(sdkId(s), &read, nullptr, nullptr, 0) < 0) return -3;
  return SdkSocketSet_has(&read, sdkId(s)) ? 1 : 0;
}

// The checks before a read: -1 for a slot out of range or a bad buffer, -2 for a slot that is
// not open, -3 when the poll fails, 0 when nothing waits, 1 (with the slot) when it may be read.
int readableSlot(int slot, const void *buffer, int length, OsiSocketSlot **out) {
  if (slot < 0 || slot >= OSI_SOCKET_SLOTS) return -1;
  OsiSocketSlot *s = openSlot(slot);
  if (!s) return -2;
  if (!buffer || length <= 0) return -1;
  *out = s;
  return readable(s);
}

}  // namespace

extern "C" int Voip_OSI_SocketInit(void) {
  std::memset(g_slots, 0, sizeof g_slots);
  g_openCount = 0;
  std::memset(g_hosts, 0, sizeof g_hosts);
  return 0;
}

extern "C" void Voip_OSI_SocketUnInit(void) {
  for (auto &s : g_slots) {
    if (s.inUse && s.sdkSocket > 0) network_socket_close(s.sdkSocket - 1);
    s = OsiSocketSlot{};
  }
  g_openCount = 0;
  for (auto &h : g_hosts) h = OsiHostEntry{};
}

extern "C" int Voip_OSI_socket(int kind) {
  OSI_LOG("[OSI]tavrix_porting_socket_open() be called!\n");
  const int id = network_socket_open(2, kind == 0 ? 1 : 2, 0);
  if (id <= 0) {
    OSI_LOG("[OSI]tavrix_porting_socket_open failed, ret=%d\n", id);
    return -1;
  }
  const int slot = takeSlot(id, kind);
  if (slot < 0) {
    network_socket_close(id);
    OSI_LOG("[OSI]Voip_OSI_socket failed for not enough resources!\n");
    return -1;
  }
  return slot;
}

extern "C" int Voip_OSI_SetSocketOwner(int slot, int owner) {
  OsiSocketSlot *s = openSlot(slot);
  if (!s) return -1;
  if (s->ownerSet) return s->owner == owner ? 0 : -1;
  s->ownerSet = 1;
  s->owner = owner;
  return 0;
}

extern "C" int Voip_OSI_bind(int slot, uint32_t address, uint16_t port) {
  OsiSocketSlot *s = openSlot(slot);
  if (!s) {
    OSI_LOG("[OSI]Voip_OSI_bind failed, sockid=%d\n", slot);
    return -1;
  }
  OSI_LOG("[OSI]tavrix_porting_socket_bind() be called!\n");
  const bool group = isMulticast(address);
  const SdkSocketAddress where = ipv4(group ? 0 : address);
  const int rc = network_socket_bind(sdkId(s), &where, port);
  if (rc != 0) {
    OSI_LOG("[OSI]tavrix_porting_socket_bind failed, ret=%d\n", rc);
    return -1;
  }
  if (!group) return 0;
  uint32_t local = 0;
  Voip_OSI_GetLocalIp(&local);
  const uint32_t request[2] = {address, local};
  OSI_LOG("[OSI]tavrix_porting_socket_setsockopt() be called!\n");
  const int joined = network_socket_setsockopt(sdkId(s), 0, 12, request, sizeof request);
  if (joined != 0) {
    OSI_LOG("[OSI]tavrix_porting_socket_bind setsockopt join multicast group(0x%x@0x%x) failed, ret=%d\n", address,
            local, joined);
    return -1;
  }
  return 0;
}

extern "C" int Voip_OSI_getsockname(int slot, uint32_t *address, int length) {
  OsiSocketSlot *s = openSlot(slot);
  if (!s || !address || length <= 0) return -1;
  OSI_LOG("[OSI]tavrix_porting_socket_getsockname() be called!\n");
  SdkSocketAddress local = ipv4(0);
  uint16_t port = 0;
  const int rc = network_socket_getsockname(sdkId(s), &local, &port);
  if (rc == 0) *address = SdkSocketAddress_getIPv4(&local);
  return rc;
}

extern "C" int Voip_OSI_listen(int slot, int backlog) {
  OsiSocketSlot *s = openSlot(slot);
  if (!s || backlog <= 0) return -1;
  OSI_LOG("[OSI]tavrix_porting_socket_listen() be called!\n");
  if (network_socket_listen(sdkId(s), backlog) != 0) return -1;
  s->listening = 1;
  return 0;
}

extern "C" int Voip_OSI_accept(int slot, uint32_t *address, uint16_t *port) {
  OsiSocketSlot *s = openSlot(slot);
  if (!s) return -1;
  OSI_LOG("[OSI]tavrix_porting_socket_accept() be called!\n");
  SdkSocketAddress peer = ipv4(0);
  uint16_t peerPort = 0;
  const int id = network_socket_accept(sdkId(s), &peer, &peerPort);
  if (id <= 0) return -1;
  const int taken = takeSlot(id, kKindDatagramRecv);
  if (taken < 0) {
    network_socket_close(id);
    return -1;
  }
  g_slots[taken].ownerSet = s->ownerSet;
  g_slots[taken].owner = s->owner;
  if (address) *address = SdkSocketAddress_getIPv4(&peer);
  if (port) *port = peerPort;
  return taken;
}

extern "C" int Voip_OSI_connect(int slot, uint32_t address, uint16_t port) {
  OsiSocketSlot *s = openSlot(slot);
  if (!s) return -1;
  OSI_LOG("[OSI]tavrix_porting_socket_connect() be called!\n");
  const SdkSocketAddress to = ipv4(address);
  if (network_socket_connect(sdkId(s), &to, port) != 0) return -1;
  s->connectPending = 1;
  return 0;
}

extern "C" int Voip_OSI_send(int slot, const void *data, int length, int flags) {
  OsiSocketSlot *s = openSlot(slot);
  if (!s || !data || length <= 0) return -1;
  dump("[OSI]Voip_OSI_send:", data, length);
  return network_socket_send(sdkId(s), data, length, flags);
}

extern "C" int Voip_OSI_sendto(int slot, const void *data, int length, int flags, uint32_t address, uint16_t port) {
  OsiSocketSlot *s = openSlot(slot);
  if (!s || !data || length <= 0) return -1;
  dump("[OSI]Voip_OSI_sendto:", data, length);
  const SdkSocketAddress to = ipv4(address);
  return network_socket_sendto(sdkId(s), data, length, flags, &to, port);
}

extern "C" int Voip_OSI_recv(int slot, void *buffer, int length, int flags) {
  OsiSocketSlot *s = nullptr;
  const int ready = readableSlot(slot, buffer, length, &s);
  if (ready <= 0) return ready;
  const int n = network_socket_recv(sdkId(s), buffer, length, flags);
  dump("[OSI]Voip_OSI_recv:", buffer, n);
  reportEmptyRead(slot, s, n);
  return n;
}

extern "C" int Voip_OSI_recvfrom(int slot, void *buffer, int length, int flags, uint32_t *address, uint16_t *port) {
  OsiSocketSlot *s = nullptr;
  const int ready = readableSlot(slot, buffer, length, &s);
  if (ready <= 0) return ready;
  SdkSocketAddress from = ipv4(0);
  uint16_t fromPort = 0;
  const int n = network_socket_recvfrom(sdkId(s), buffer, length, flags, &from, &fromPort);
  if (n > 0) {
    if (address) *address = SdkSocketAddress_getIPv4(&from);
    if (port) *port = fromPort;
  }
  dump("[OSI]Voip_OSI_recvfrom:", buffer, n);
  reportEmptyRead(slot, s, n);
  return n;
}

extern "C" int Voip_OSI_shutdown(int slot, int how) {
  if (slot < 0 || slot >= OSI_SOCKET_SLOTS) return -1;
  OsiSocketSlot *s = openSlot(slot);
  if (!s) return -2;
  OSI_LOG("[OSI]tavrix_porting_socket_shutdown() be called!\n");
  network_socket_shutdown(sdkId(s), how);
  s->connectPending = 0;
  return 0;
}

extern "C" int Voip_OSI_ioctl(int slot, int command, intptr_t argument) {
  if (slot < 0 || slot >= OSI_SOCKET_SLOTS) return -1;
  OsiSocketSlot *s = openSlot(slot);
  if (!s) return -2;
  OSI_LOG("[OSI]tavrix_porting_socket_ioctl() be called!\n");
  network_socket_ioctl(sdkId(s), command, argument);
  return 0;
}

extern "C" int Voip_OSI_close(int slot) {
  if (slot < 0 || slot >= OSI_SOCKET_SLOTS || !g_slots[slot].inUse) return -1;
  OSI_LOG("[OSI]tavrix_porting_socket_close() be called!\n");
  if (g_slots[slot].sdkSocket > 0) network_socket_close(g_slots[slot].sdkSocket - 1);
  g_slots[slot] = OsiSocketSlot{};
  if (g_openCount > 0) --g_openCount;
  return 0;
}

extern "C" int Voip_OSI_select(void) {
  if (g_openCount == 0) return 0;
  SdkSocketSet read, write, except;
  SdkSocketSet_clear(&read);
  SdkSocketSet_clear(&write);
  SdkSocketSet_clear(&except);
  int highest = 0;
  for (const auto &s : g_slots) {
    if (!s.inUse || !s.ownerSet || s.sdkSocket <= 0) continue;
    SdkSocketSet_add(&read, sdkId(&s));
    SdkSocketSet_add(&except, sdkId(&s));
    if (s.kind == kKindStream && s.connectPending) SdkSocketSet_add(&write, sdkId(&s));
    if (sdkId(&s) > highest) highest = sdkId(&s);
  }
  if (highest == 0) return 0;
  if (network_socket_select(highest + 1, &read, &write, &except, 0) < 0) return 0;
  for (int i = 0; i < OSI_SOCKET_SLOTS; ++i) {
    OsiSocketSlot &s = g_slots[i];
    if (!s.inUse || !s.ownerSet || s.sdkSocket <= 0) continue;
    const int id = sdkId(&s);
    if (SdkSocketSet_has(&except, id)) {
      if (readWithRecvfrom(&s)) {
        OSI_LOG("[OSI]tavrix_porting_socket_select udp socket error!sockid = %d\n", i);
        OSI_ASSERT_FAILED();
        Voip_OSI_SocketEvent(i, OSI_EVENT_UDP_ERROR);
      } else {
        OSI_LOG("[OSI]tavrix_porting_socket_select tcp socket error!sockid = %d\n", i);
        OSI_ASSERT_FAILED();
        Voip_OSI_SocketEvent(i, OSI_EVENT_CLOSED);
      }
    } else if (SdkSocketSet_has(&read, id)) {
      Voip_OSI_SocketEvent(i, s.listening && s.kind == kKindStream ? OSI_EVENT_ACCEPT : OSI_EVENT_DATA);
    } else if (SdkSocketSet_has(&write, id)) {
      s.connectPending = 0;
      Voip_OSI_SocketEvent(i, OSI_EVENT_CONNECTED);
    }
  }
  return 0;
}

extern "C" int Voip_OSI_SocketEvent(int slot, uint32_t event) {
  OsiSocketSlot *s = openSlot(slot);
  if (!s) return -1;
  if (!s->ownerSet) return 0;
  OsiSocketEventPayload *payload = nullptr;
  OsiMsg *msg = eventMessage(s, slot, event, &payload);
  if (!msg) return 0;
  uint8_t *buffer = nullptr;
  if (event == OSI_EVENT_DATA && s->owner != OSI_OWNER_READS_ITSELF) {
    buffer = static_cast<uint8_t *>(McMem_malloc(OSI_EVENT_BUFFER, __FILE__, __LINE__));
    if (!buffer) {
      McMem_free(msg, __FILE__, __LINE__);
      return 0;
    }
    int n;
    if (readWithRecvfrom(s)) {
      uint16_t port = 0;
      n = Voip_OSI_recvfrom(slot, buffer, OSI_EVENT_BUFFER, 0, &payload->sourceAddress, &port);
      payload->sourcePort = port;
    } else {
      n = Voip_OSI_recv(slot, buffer, OSI_EVENT_BUFFER, 0);
    }
    if (n <= 0) {
      McMem_free(buffer, __FILE__, __LINE__);
      buffer = nullptr;
      if (readWithRecvfrom(s)) {
        McMem_free(msg, __FILE__, __LINE__);
        return 0;
      }
      OSI_ASSERT_FAILED();
      payload->ulType = OSI_EVENT_CLOSED;
    } else {
      payload->length = n;
      payload->data = buffer;
    }
  }
  sendOrFree(msg, buffer);
  return 0;
}

extern "C" int Voip_OSI_AddHost(const char *name, uint32_t key) {
  if (!name || key == 0) return -1;
  for (auto &h : g_hosts) {
    if (h.key != 0) continue;
    h = OsiHostEntry{};
    h.key = key;
    std::snprintf(h.name, sizeof h.name, "%s", name);
    h.resolved = uvo_lookup_ip(h.name, &h.result) == 0;
    return 0;
  }
  return -1;
}

extern "C" int Voip_OSI_RemoveHost(uint32_t key) {
  if (key == 0) return -1;
  for (auto &h : g_hosts) {
    if (h.key != key) continue;
    h = OsiHostEntry{};
    return 0;
  }
  return -1;
}

extern "C" int Voip_OSI_GetHost(uint32_t key, uint32_t *address) {
  if (key == 0 || !address) return -1;
  for (const auto &h : g_hosts) {
    if (h.key != key) continue;
    if (!h.resolved) return -1;
    *address = h.result.address.v4;
    return 0;
  }
  return -1;
}

extern "C" int Voip_OSI_GetLocalIp(uint32_t *address) {
  if (address) vod_netdev_get_info(4, address);
  return 0;
}

extern "C" int Voip_OSI_AddrFromText(const char *text, uint32_t *address) {
  uint32_t value = 0;
  if (!text || vod_text_to_ip(text, &value) != 0) return -1;
  if (address) *address = value;
  return 0;
}

extern "C" const char *Voip_OSI_AddrToText(const uint32_t *address) {
  thread_local char buffers[4][32];
  thread_local int next = 0;
  char *out = buffers[next];
  next = (next + 1) % 4;
  const uint32_t a = address ? *address : 0;
  std::snprintf(out, 32, "%d.%d.%d.%d", static_cast<int>(a >> 24 & 0xFF), static_cast<int>(a >> 16 & 0xFF),
                static_cast<int>(a >> 8 & 0xFF), static_cast<int>(a & 0xFF));
  return out;
}

extern "C" int Voip_OSI_GetMacAddress(char *buffer) {
  if (!buffer) return -1;
  std::memset(buffer, 0, kMacBuffer);
  if (tavrix_porting_system_get_info(kSystemInfoMac, buffer, kMacBuffer) > 0) return 0;
  OSI_LOG("[OSI]Call tavrix_porting_system_get_info to get mac address failed! \r\n");
  return -1;
}

extern "C" int Voip_OSI_OpenCount(void) { return g_openCount; }
extern "C" int Voip_OSI_SdkSocket(int slot) {
  return slot >= 0 && slot < OSI_SOCKET_SLOTS && g_slots[slot].inUse ? g_slots[slot].sdkSocket - 1 : 0;
}
