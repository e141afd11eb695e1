// libFuzzer target over the mixing-audio reply parser: bytes -> seIampManager_parseBuffer on a
// manager whose session is set up and which holds a SETUP, three sounds (one paused) and a
// heartbeat, so responses find their CSeq. The handler runs before and after the parse (sends,
// reaping, owner callbacks, deferred removes) and the client is destroyed at the end. The
// event loop, the lock and the clock are small stand-ins here, the print path the shared one of
// the SDK's fuzz targets (every line formatted); the transport is a stand-in that reports a
// set-up connection and counts what is written.
#include "iamp_internal.h"
#include "mc_event.h"
#include "sdk_print.h"

#include "fuzz_sdk_stubs.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

McEventHandler gHandler{};

struct FakeTransport {
  SeIampRes ops{};
  int conn = 3;
  long written = 0;
};
FakeTransport *gTransport = nullptr;

int tState(SeIampRes *) { return 1; }
int tConn(SeIampRes *r) { return reinterpret_cast<FakeTransport *>(r)->conn; }
int tSetConn(SeIampRes *r, int s) {
  reinterpret_cast<FakeTransport *>(r)->conn = s;
  return 1;
}
int tWrite(SeIampRes *r, const char *, int n) {
  reinterpret_cast<FakeTransport *>(r)->written += n;
  return 1;
}
int tSetup(SeIampRes *, int, uint32_t) { return 1; }
void tDestroy(SeIampRes *r) { delete reinterpret_cast<FakeTransport *>(r); }

// The player: every media payload must lie inside the bytes handed to the parser.
const char *gInput = nullptr;
size_t gInputSize = 0;
int pWrite(SeIampRes *, const char *data, int n) {
  if (n < 0 || data < gInput || static_cast<size_t>(data - gInput) > gInputSize ||
      static_cast<size_t>(n) > gInputSize - static_cast<size_t>(data - gInput))
    std::abort();
  return 1;
}
int pState(SeIampRes *) { return 1; }
int pOk(SeIampRes *) { return 1; }
int pOkArg(SeIampRes *, int) { return 1; }
void pDestroy(SeIampRes *r) { delete r; }

struct Owner {
  int ended = 0;
  static int callback(void *user, int event, int, int) {
    auto *o = static_cast<Owner *>(user);
    if (event == 3 && ++o->ended > 1) std::abort();  // a sound ends once
    return 1;
  }
};

bool validHead(const char *p) {
  if (std::memcmp(p, "IAMP", 4) != 0) return false;
  for (int i = 5; i < 13; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

}  // namespace

extern "C" {
void sdk_debugBreak(void) {}
void sdk_hexdump(const char *, const void *, long) {}
void *sdk_getModuleOps(const char *) { return nullptr; }
int64_t sdk_time_getMs(void) { return 1000; }
int McMutex_init(McMutex *m) {
  *m = 1;
  return 1;
}
int McMutex_lock(McMutex *) { return 1; }
int McMutex_unlock(McMutex *) { return 1; }
void McMutex_destroy(McMutex *m) { *m = 0; }
int McEventLoop_attachThread(void) { return 1; }
int McEventLoop_addHandler(const McEventHandler *h, const char *, int) {
  gHandler = *h;
  return 1;
}
int McEventLoop_removeHandler(int) { return 1; }
int McEventLoop_setTimer(int, int) { return 1; }
int McEvent_post(int, int, int, uintptr_t, uintptr_t) { return 1; }
int se_post_event(uintptr_t, uintptr_t) { return 1; }
int se_format_ip(char *b, uint32_t ip) {
  return std::snprintf(b, 16, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
}
int se_format_ip_port(char *b, uint32_t ip, int port) {
  const int n = se_format_ip(b, ip);
  return n + std::snprintf(b + n, 8, ":%d", port & 0xFFFF);
}
// The player over the AV manager is not built here: the target puts its own in place.
SeIampRes *seIampResPlayer_create(seIampClient *) { return nullptr; }
SeIampRes *seIampResTcp_create(seIampClient *) {
  gTransport = new FakeTransport();
  gTransport->ops.destroy = tDestroy;
  gTransport->ops.write = tWrite;
  gTransport->ops.sendSetup = tSetup;
  gTransport->ops.getState = tState;
  gTransport->ops.getConn = tConn;
  gTransport->ops.setConn = tSetConn;
  return &gTransport->ops;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  seIampClient *client = seIampClient_create();
  if (!client) return 0;
  seIampManager *m = seIampClient_manager(client);
  auto *player = new SeIampRes();
  player->destroy = pDestroy;
  player->start = player->stop = player->pause = player->resume = pOk;
  player->getState = pState;
  player->write = pWrite;
  player->setAudioPid = player->setPushEnabled = pOkArg;
  seIampClient_setPlayer(client, player);
  seIampClient_setServer(client, 0x7F000001, 5000);
  gTransport->conn = 0;
  seIampClient_connect(client);
  gHandler.proc(gHandler.user, 0x1000, 0, 0);
  m->client->notify(m, 8, 0, 0, 0);  // the SETUP request (CSeq 1)
  gTransport->conn = 3;
  Owner owners[3];
  int ids[3];
  for (int i = 0; i < 3; ++i) ids[i] = seIampClient_add(client, "ui://a.wav", 1, 50, i, &owners[i], Owner::callback);
  gHandler.proc(gHandler.user, 0x1000, 0, 0);
  seIampClient_pause(client, ids[1]);
  seIampClient_remove(client, ids[2]);  // no mix id yet: deferred
  gHandler.proc(gHandler.user, 0x1000, 0, 0);

  gInput = reinterpret_cast<const char *>(data);
  gInputSize = size;
  const int length = static_cast<int>(size);
  const int used = seIampManager_parseBuffer(m, gInput, length, 1);
  if (used < 0 || used > length) std::abort();
  // What is left is a frame not fully arrived, or too short to hold a frame's head.
  const int rest = length - used;
  if (rest > 13) {
    if (!validHead(gInput + used)) std::abort();
    const int payload = std::atoi(std::string(gInput + used + 5, 8).c_str());
    if (payload <= rest - 13) std::abort();
  }
  if (rest > 0 && seIampManager_parseBuffer(m, gInput + used, rest, 0) != 0) std::abort();

  gHandler.proc(gHandler.user, 0x1000, 0, 0);
  seIampClient_destroy(client);  // ends what is left; the owner check above holds through it
  gInput = nullptr;
  gInputSize = 0;
  return 0;
}
