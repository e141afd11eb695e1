// The TCP transport of the mixing-audio session: connects, asks the manager for the SETUP once
// the socket is writable, writes request texts and hands what it receives to the manager's
// parser, keeping what was not consumed. Reads and the writability test never wait; each
// connection attempt waits at most one second.
#include <cstdio>
#include <cstring>
#include <new>

#include "iamp_internal.h"
#include "mc_socket.h"
#include "sdk_socket.h"
#include "sdk_time.h"
#include "se_log.h"
#include "soundeffect_api.h"

#define TCP_TAG "[APP][SOUND_EFFECT][IAMP][seIampResTcp]"

namespace {

constexpr int kCapacity = 16384;
constexpr int kAttempts = 10;
constexpr int kConnectWaitMs = 1000;

struct Tcp {
  SeIampRes ops{};  // first: the manager holds a SeIampRes pointer
  seIampClient *client = nullptr;
  int conn = 0;
  int socket = -1;
  int retries = 3;
  char *buffer = nullptr;
  int fill = 0;
  unsigned flags = 0;  // bit 0 started, bit 1 paused
};

Tcp *self(SeIampRes *res) { return reinterpret_cast<Tcp *>(res); }

int tell(Tcp *t, int kind, intptr_t p1 = 0, intptr_t p2 = 0, intptr_t p3 = 0) {
  seIampClient *c = t->client;
  return c->notify ? c->notify(c->owner, kind, p1, p2, p3) : 0;
}

bool pollOne(int socket, bool write, int timeoutMs) {
  SdkSocketSet set;
  SdkSocketSet_clear(&set);
  SdkSocketSet_add(&set, socket);
  const int rc = network_socket_select(socket, write ? nullptr : &set, write ? &set : nullptr, nullptr, timeoutMs);
  // The select gives 0 or more when it waited, whatever was ready; the set tells.
  return rc >= 0 && SdkSocketSet_has(&set, socket);
}

// Reads away what the server sent and was not read yet: closing with unread bytes resets the
// connection, and the reset would throw away the last requests (a TEARDOWN) before the server
// read them.
void closeQuietly(int socket) {
  char scrap[2048];
  for (int i = 0; i < 64 && pollOne(socket, false, 0); ++i)
    if (network_socket_recv(socket, scrap, sizeof scrap, 0) <= 0) break;
  network_socket_shutdown(socket, 1);
  network_socket_close(socket);
}

void closeSocket(Tcp *t) {
  if (t->socket > 0) closeQuietly(t->socket);
  t->socket = -1;
  tell(t, 9, 0);
}

int stop(SeIampRes *res) {
  Tcp *t = self(res);
  t->flags = 0;
  t->conn = 0;
  tell(t, 9, 0);
  if (t->socket > 0) closeQuietly(t->socket);
  t->socket = -1;
  delete[] t->buffer;
  t->buffer = nullptr;
  t->fill = 0;
  return 1;
}

void destroy(SeIampRes *res) {
  stop(res);
  delete self(res);
}

int start(SeIampRes *res) {
  Tcp *t = self(res);
  if (!t->buffer) t->buffer = new (std::nothrow) char[kCapacity + 1];
  if (!t->buffer) return 0;
  t->fill = 0;
  t->retries = 3;
  t->flags |= 1u;
  return 1;
}

int resume(SeIampRes *res) {
  Tcp *t = self(res);
  SE_LOG(7, TCP_TAG "[_resume] to resume.\n");
  if (!(t->flags & 1u)) return 0;
  t->flags &= ~2u;
  return 1;
}

int send(SeIampRes *res, const char *text, int length) {
  Tcp *t = self(res);
  SE_LOG(100, TCP_TAG "[_send] time = %d, buf  = \n%.*s.\n", static_cast<int>(sdk_time_getMs()), length, text);
  if (t->socket <= 0) return 0;
  const int sent = network_socket_send(t->socket, text, length, 0);
  tell(t, 9, 1);
  if (sent == length) return 1;
  SE_BREAK(TCP_TAG "[_send] send data failed. ready send len=%d, real send len=%d!\n", length, sent);
  return 0;
}

int sendSetup(SeIampRes *res, int cseq, uint32_t boxIp) {
  Tcp *t = self(res);
  if (t->socket <= 0) return 0;
  char server[32];
  char box[20];
  seIampManager_serverText(t->client, server);
  se_format_ip(box, boxIp);
  char text[1024];
  const int n = seIampProtocol_formatSetup(text, sizeof text, server, cseq, box);
  if (n <= 0 || n >= static_cast<int>(sizeof text)) return 0;
  return send(res, text, n);
}

// One connection attempt: a non-blocking connect waited for at most one second, so an
// unreachable server holds the module thread for about ten seconds in all, not ten TCP
// time-outs.
bool connectOnce(Tcp *t, uint32_t ip, uint16_t port) {
  SdkSocketAddress address;
  SdkSocketAddress_setIPv4(&address, ip);
  network_socket_ioctl(t->socket, MC_SOCKET_IOCTL_NONBLOCKING, 1);
  if (network_socket_connect(t->socket, &address, port) == 0) return true;
  if (!pollOne(t->socket, true, kConnectWaitMs)) return false;
  int error = -1;
  int size = sizeof error;
  return network_socket_getsockopt(t->socket, MC_SOL_SOCKET, MC_SO_ERROR, &error, &size) == 0 && error == 0;
}

int proc(SeIampRes *res) {
  Tcp *t = self(res);
  if (!(t->flags & 1u) || (t->flags & 2u)) return 0;
  if (t->conn == 0 && t->socket > 0) {
    SE_LOG(7, TCP_TAG "[_proc] close socket. socketid=%d \n", t->socket);
    closeSocket(t);
  }
  for (int attempts = kAttempts; t->socket <= 0 && attempts > 0; --attempts) {
    t->socket = network_socket_open(MC_SOCKET_FAMILY_IPV4, MC_SOCKET_STREAM, 0);
    if (t->socket <= 0) {
      t->socket = -1;
      SE_BREAK(TCP_TAG "[_proc] can't open socket.\n");
      continue;
    }
    uint32_t ip;
    uint16_t port;
    McMutex_lock(&t->client->lock);
    ip = t->client->currentIp;
    port = t->client->currentPort;
    McMutex_unlock(&t->client->lock);
    if (connectOnce(t, ip, port)) {
      t->conn = 1;
      t->fill = 0;
      t->retries = 3;
      SE_LOG(7, TCP_TAG "[_proc] socketid:%d,ip:0x%X,port:%d\n", t->socket, ip, port);
      break;
    }
    SE_BREAK(TCP_TAG "[_proc] network_socket_connect fail! close socket. socketid=%d\n", t->socket);
    closeSocket(t);
  }
  if (t->socket <= 0) {
    seIampManager_pageEvent(2);
    t->flags |= 2u;
    return 0;
  }
  if (t->conn == 1) {
    if (pollOne(t->socket, true, 0)) {
      if (tell(t, 8) == 1) {
        t->conn = 2;
      } else {
        t->conn = 0;
        seIampManager_pageEvent(2);
        SE_BREAK(TCP_TAG "[_proc] SETUP post failed!\n");
      }
    }
    return 5;
  }
  if ((t->conn == 2 || t->conn == 3) && pollOne(t->socket, false, 0)) {
    const int got = network_socket_recv(t->socket, t->buffer + t->fill, kCapacity - t->fill, 0);
    if (got > 0) {
      t->buffer[t->fill + got] = '\0';
      SE_LOG(100, TCP_TAG "[_proc] time = %d, recv buf  = \n%s.\n", static_cast<int>(sdk_time_getMs()), t->buffer);
    }
    if (got <= 0) {
      if (t->retries > 0) {
        --t->retries;
        return 15;
      }
      SE_BREAK(TCP_TAG "[_proc] socket read error, ret=%d\n", got);
      seIampManager_pageEvent(2);
      SE_LOG(7, TCP_TAG "[_proc] close socket. socketid=0x%x \n", t->socket);
      t->conn = 0;
      return 0;
    }
    const int total = t->fill + got;
    int consumed = tell(t, 11, total, reinterpret_cast<intptr_t>(t->buffer), 0);
    if (consumed < 0) consumed = 0;
    if (consumed > total) consumed = total;
    std::memmove(t->buffer, t->buffer + consumed, static_cast<size_t>(total - consumed));
    t->fill = total - consumed;
    t->retries = 3;
  }
  return 5;
}

int getState(SeIampRes *res) {
  Tcp *t = self(res);
  return (t->flags & 2u) ? 2 : (t->flags & 1u) ? 1 : 0;
}
int setConn(SeIampRes *res, int state) {
  self(res)->conn = state;
  return 1;
}
int getConn(SeIampRes *res) { return self(res)->conn; }

}  // namespace

extern "C" SeIampRes *seIampResTcp_create(seIampClient *client) {
  auto *t = new (std::nothrow) Tcp();
  if (!t) return nullptr;
  t->client = client;
  t->ops.destroy = destroy;
  t->ops.start = start;
  t->ops.stop = stop;
  t->ops.resume = resume;
  t->ops.write = send;
  t->ops.sendSetup = sendSetup;
  t->ops.proc = proc;
  t->ops.getState = getState;
  t->ops.setConn = setConn;
  t->ops.getConn = getConn;
  return &t->ops;
}
