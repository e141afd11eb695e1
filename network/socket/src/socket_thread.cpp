// The socket thread "SCKT": takes the manager's requests, polls their sockets with a
// zero time-out, makes the connections, fills the receive rings and posts the notices.
#include "socket_manager_internal.h"

#include "sdk_os.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sockmgr {
namespace {

struct Pass {
  SocketRequest batch[kSockets];
  int count = 0;
  bool took = false;
  bool connectAttempted = false;
};

void poll(SocketRequest &r) { r.repeat = 1; }
void drop(SocketRequest &r) { r.repeat = 0; }

// A failed call that only says "nothing yet".
bool wouldBlock() {
  const int e = McSocket_getLastError();
  return e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == EINPROGRESS || e == EALREADY;
}

bool samePeer(const SdkSocketAddress &a, int aPort, const SdkSocketAddress &b, int bPort) {
  if (aPort != bPort) return false;
  if ((a.version == 6) != (b.version == 6)) return false;
  return a.version == 6 ? std::memcmp(a.address, b.address, sizeof a.address) == 0
                        : SdkSocketAddress_getIPv4(&a) == SdkSocketAddress_getIPv4(&b);
}

// Queues the read request that follows a completed connect.
void followWithRead(Manager *m, SocketRequest &r) {
  r.subState = 2;
  r.stamp = sdk_time_getMs();
  SocketRequest read = r;
  read.code = SOCK_REQ_READ;
  read.repeat = 0;
  queueRequest(m, read);
}

void attemptConnect(Manager *m, SocketRequest &r) {
  const int rc = network_socket_connect(r.sdkId, &r.peer, static_cast<uint16_t>(r.peerPort));
  if (r.type == SOCKET_TYPE_DATAGRAM && rc == 0) {
    postResponse(m, r.handle, SOCKET_EVENT_TYPE_CONNECT);
    return;
  }
  // A stream connect that the system refused at once is not in progress: polling its
  // socket would report it writable and look like a connection.
  if (r.type == SOCKET_TYPE_STREAM && rc != 0 && !wouldBlock()) {
    postResponse(m, r.handle, SOCKET_EVENT_TYPE_FAILED);
    return;
  }
  SocketRequest next = r;
  next.subState = 1;
  next.stamp = sdk_time_getMs();
  next.repeat = 0;
  queueRequest(m, next);
}

// The pending error of a socket whose connect is watched; 0 for none.
int pendingError(int id) {
  int32_t error = 0;
  int length = sizeof error;
  if (network_socket_getsockopt(id, MC_SOL_SOCKET, MC_SO_ERROR, &error, &length) != 0) return 0;
  return error;
}

// Receives into the ring of a polled read request whose socket is readable.
void ringReceive(Manager *m, SocketRequest &r) {
  const int index = r.handle - 1;
  if (!lock(m->semItems)) {
    poll(r);
    return;
  }
  const SocketItem item = m->items[index];
  unlock(m->semItems);
  if (item.sdkId != r.sdkId) {  // closed meanwhile
    drop(r);
    return;
  }
  if (item.ring < 0) {
    postResponse(m, r.handle, SOCKET_EVENT_TYPE_READ);
    drop(r);
    return;
  }
  const bool datagram = (item.flags & SOCKET_ITEM_TYPE_MASK) == SOCKET_TYPE_DATAGRAM;
  const uint64_t size = static_cast<uint64_t>(ringSize(item.flags));
  const uint64_t waiting = item.writeCount - item.readCount;
  const uint64_t freeBytes = size - waiting;
  const uint64_t pos = item.writeCount % size;
  const uint64_t toEnd = size - pos;
  uint8_t *ring = m->ringArea + static_cast<size_t>(item.ring) * SOCKET_RING_AREA;

  // count > 0 received; 0 the peer closed (streams); -1 an error; -2 nothing this time.
  int count = -2;
  bool full = freeBytes == 0;
  if (!full && !datagram) {
    const int room = static_cast<int>(std::min(freeBytes, toEnd));
    count = network_socket_recv(item.sdkId, ring + pos, room, 0);
    if (count < 0 && wouldBlock()) count = -2;
  } else if (!full) {
    // A datagram is taken whole or not at all: its size first.
    const int next = network_socket_next_datagram_size(item.sdkId);
    if (next < 0) {
      count = wouldBlock() ? -2 : -1;
    } else if (static_cast<uint64_t>(next) > size) {
      uint8_t byte;
      network_socket_recv(item.sdkId, &byte, 1, 0);  // takes and discards it
      SOCKET_LOG(7, "[SOCKETMGR] datagram of %d bytes dropped: larger than the ring of socket %d\n",
                 next, r.handle);
    } else if (static_cast<uint64_t>(next) > freeBytes) {
      full = true;  // it waits in the socket until the owner has read
    } else {
      const bool wraps = static_cast<uint64_t>(next) > toEnd;
      uint8_t *into = wraps ? m->scratch : ring + pos;
      SdkSocketAddress source{};
      source.version = item.family == 23 ? 6 : 4;
      uint16_t sourcePort = 0;
      const int got = network_socket_recvfrom(item.sdkId, into, next, 0, &source, &sourcePort);
      if (got < 0) {
        count = wouldBlock() ? -2 : -1;
      } else if (got == 0) {
        count = -2;  // an empty datagram carries nothing
      } else if (item.peerPort != 0 && !samePeer(source, sourcePort, item.peer, item.peerPort)) {
        count = -2;  // a socket with a peer hears only its peer
      } else {
        if (wraps) {
          std::memcpy(ring + pos, m->scratch, toEnd);
          std::memcpy(ring, m->scratch + toEnd, static_cast<size_t>(got) - toEnd);
        }
        count = got;
      }
    }
  }
  if (count > 0) {
    if (lock(m->semItems)) {
      SocketItem &live = m->items[index];
      if (live.sdkId == r.sdkId && live.ring == item.ring) live.writeCount += static_cast<uint64_t>(count);
      unlock(m->semItems);
    }
    postResponse(m, r.handle, SOCKET_EVENT_TYPE_READ);
    r.stamp = sdk_time_getMs();
    poll(r);
    return;
  }
  const bool unread = waiting > 0;
  if (full) {
    postResponse(m, r.handle, SOCKET_EVENT_TYPE_READ);
    poll(r);
  } else if (count == 0) {
    if (unread) {
      postResponse(m, r.handle, SOCKET_EVENT_TYPE_READ);
      poll(r);
    } else {
      postResponse(m, r.handle, SOCKET_EVENT_TYPE_CLOSE);
      drop(r);
    }
  } else if (count == -1) {
    poll(r);
    if (unread) {
      postResponse(m, r.handle, SOCKET_EVENT_TYPE_READ);
    } else if (r.errorNotified == 0) {
      r.errorNotified = 1;
      postResponse(m, r.handle, SOCKET_EVENT_TYPE_ERROR);
      r.subState = 1;
    }
  } else {
    // Nothing this time: watched again, unread bytes still announced.
    if (unread) postResponse(m, r.handle, SOCKET_EVENT_TYPE_READ);
    poll(r);
  }
}

void takeBatch(Manager *m, Pass &p) {
  if (sdk_os_sem_wait(m->semRequests, kRequestWaitMs) != 0) return;
  while (p.count < kSockets && m->requests.pop(p.batch[p.count])) ++p.count;
  sdk_os_sem_post(m->semRequests);
  p.took = p.count > 0;
}

// Closes the sockets of the batch's close requests and removes every request of theirs.
void handleCloses(Manager *m, Pass &p) {
  for (int i = 0; i < p.count; ++i) {
    if (p.batch[i].code != SOCK_REQ_CLOSE) continue;
    const int handle = p.batch[i].handle;
    if (handle >= 1 && handle <= kSockets) closeRecord(m, handle - 1);
    int kept = 0;
    for (int j = 0; j < p.count; ++j)
      if (p.batch[j].handle != handle) p.batch[kept++] = p.batch[j];
    p.count = kept;
    i = -1;  // the batch changed: look again from its start
  }
}

void runPass(Manager *m, Pass &p) {
  takeBatch(m, p);
  handleCloses(m, p);
  if (p.count == 0) return;
  SdkSocketSet readSet, writeSet, exceptSet;
  SdkSocketSet_clear(&readSet);
  SdkSocketSet_clear(&writeSet);
  SdkSocketSet_clear(&exceptSet);
  int polled = 0;
  int highest = 0;
  const int64_t now = sdk_time_getMs();
  for (int i = 0; i < p.count; ++i) {
    SocketRequest &r = p.batch[i];
    drop(r);
    const int64_t age = now - r.stamp;
    bool watch = false;
    switch (r.code) {
      case SOCK_REQ_CONNECT:
        if (r.subState == 1) {
          if (age < kConnectWindowMs) {
            SdkSocketSet_add(&readSet, r.sdkId);
            SdkSocketSet_add(&writeSet, r.sdkId);
            SdkSocketSet_add(&exceptSet, r.sdkId);
            watch = true;
          } else {
            postResponse(m, r.handle, SOCKET_EVENT_TYPE_FAILED);
          }
        } else {
          attemptConnect(m, r);
          p.connectAttempted = true;
        }
        break;
      case SOCK_REQ_SEND_RETRY:
        if (r.subState == 1) {
          if (age < m->retryWindowMs) {
            if (!SdkSocketSet_has(&writeSet, r.sdkId)) {
              SdkSocketSet_add(&writeSet, r.sdkId);
              SdkSocketSet_add(&exceptSet, r.sdkId);
              watch = true;
            }
          } else {
            postResponse(m, r.handle, SOCKET_EVENT_TYPE_CLOSE);
          }
        }
        break;
      case SOCK_REQ_READ:
        if (r.subState == 1 && age >= kReadErrorWindowMs) {
          postResponse(m, r.handle, SOCKET_EVENT_TYPE_CLOSE);
        } else if (r.subState == 1 || r.subState == 2) {
          if (!SdkSocketSet_has(&readSet, r.sdkId)) {
            SdkSocketSet_add(&readSet, r.sdkId);
            SdkSocketSet_add(&exceptSet, r.sdkId);
            watch = true;
          } else if (r.subState == 1) {
            for (int j = 0; j < polled; ++j) {
              SocketRequest &earlier = p.batch[m->list[j]];
              if (earlier.code == SOCK_REQ_READ && earlier.handle == r.handle) {
                earlier.subState = 1;
                break;
              }
            }
          }
        }
        break;
      default: break;
    }
    if (watch) {
      poll(r);
      m->list[polled++] = i;
      highest = std::max(highest, r.sdkId);
    }
  }
  if (polled > 0 && network_socket_select(highest, &readSet, &writeSet, &exceptSet, 0) != -1) {
    for (int k = 0; k < polled; ++k) {
      SocketRequest &r = p.batch[m->list[k]];
      const bool readable = SdkSocketSet_has(&readSet, r.sdkId);
      const bool writable = SdkSocketSet_has(&writeSet, r.sdkId);
      const bool exception = SdkSocketSet_has(&exceptSet, r.sdkId);
      // A refused connect raises every readiness at once: its pending error decides.
      if (r.code == SOCK_REQ_CONNECT && (readable || writable || exception) && pendingError(r.sdkId) != 0) {
        postResponse(m, r.handle, SOCKET_EVENT_TYPE_FAILED);
        drop(r);
        continue;
      }
      if (readable) {
        if (r.code == SOCK_REQ_CONNECT) {
          postResponse(m, r.handle, SOCKET_EVENT_TYPE_CONNECT);
          followWithRead(m, r);
          drop(r);
        } else if (r.code == SOCK_REQ_READ) {
          ringReceive(m, r);
        } else if (r.code == SOCK_REQ_SEND_RETRY && writable) {
          postResponse(m, r.handle, SOCKET_EVENT_TYPE_WRITE);
          drop(r);
        }
      } else if (writable) {
        if (r.code == SOCK_REQ_SEND_RETRY) {
          postResponse(m, r.handle, SOCKET_EVENT_TYPE_WRITE);
          drop(r);
        } else if (r.code == SOCK_REQ_CONNECT) {
          postResponse(m, r.handle, SOCKET_EVENT_TYPE_CONNECT);
          followWithRead(m, r);
          r.connected = 1;
          drop(r);
        } else if (r.code == SOCK_REQ_READ) {
          postResponse(m, r.handle, SOCKET_EVENT_TYPE_WRITE);
          poll(r);
        }
      } else if (exception) {
        if (r.code == SOCK_REQ_CONNECT) {
          postResponse(m, r.handle, SOCKET_EVENT_TYPE_FAILED);
          drop(r);
        } else if (unreadBytes(m, r.handle - 1) > 0) {
          postResponse(m, r.handle, SOCKET_EVENT_TYPE_READ);
          poll(r);
        } else {
          postResponse(m, r.handle, SOCKET_EVENT_TYPE_CLOSE);
          drop(r);
        }
      } else if (r.code == SOCK_REQ_READ && unreadBytes(m, r.handle - 1) > 0) {
        postResponse(m, r.handle, SOCKET_EVENT_TYPE_READ);
      }
    }
  }
  for (int i = 0; i < p.count; ++i) {
    SocketRequest &r = p.batch[i];
    if (r.repeat == 0) continue;
    r.repeat = 0;
    queueRequest(m, r);
  }
}

}  // namespace

void SocketThread_proc(void *manager) {
  auto *m = static_cast<Manager *>(manager);
  for (;;) {
    const int state = m->threadState.load();
    if (state == 1 || state == 2) {
      // Logged before the state says "ended": the manager, which waits for that state, logs
      // the thread's destruction only after this line.
      SOCKET_LOG(7, "[SOCKETMGR] SocketThread_proc exit(time=%lld)\n",
                 static_cast<long long>(sdk_time_getMs()));
      m->threadState.store(2);
      return;
    }
    Pass p;
    {
      std::lock_guard pass(m->passLock);
      runPass(m, p);
    }
    if (!p.took && m->threadState.load() == 0) sdk_os_sem_wait(m->semIdle, -1);
    if (!p.connectAttempted) sdk_os_sleep(10);
  }
}

}  // namespace sockmgr
