// What the HTTP access's three sources share: the log macro, the fields read without the lock
// (running, state, destroying, paused) as atomic words, the lock and the deferred events.
#pragma once

#include <cstdint>
#include <string>

#include "bmedia_log.h"
#include "local_http_mgr.h"

// Every line carries the configuration's tag as its first argument.
#define HTTP_LOG(me, fmt, ...) BMEDIA_LOG(fmt, localhttp::tag(me), ##__VA_ARGS__)
// Printed whatever the log level.
#define HTTP_FAILED_RETURN() sdk_printf("%s(%ld) : failed return!\n", __FILE__, static_cast<long>(__LINE__))

namespace localhttp {

inline constexpr const char *kTag = "[VOD][AVPLAYER][HTTPMGR]";

inline const char *tag(const LocalHttpAccess *me) {
  return me && me->config && me->config->log_tag ? me->config->log_tag : kTag;
}

template <typename T>
T load(const T &field) {
  return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}
template <typename T, typename V>
void store(T &field, V value) {
  __atomic_store_n(&field, static_cast<T>(value), __ATOMIC_RELEASE);
}

// running set and destroy not begun: the network waits give up as soon as this turns false.
inline bool live(const LocalHttpAccess *me) { return load(me->running) != 0 && load(me->destroying) == 0; }

void lock(LocalHttpAccess *me);
void unlock(LocalHttpAccess *me);

// Holds the record's lock for a scope.
class Locked {
 public:
  explicit Locked(LocalHttpAccess *me) : me_(me) { lock(me_); }
  ~Locked() { unlock(me_); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;

 private:
  LocalHttpAccess *me_;
};

// Events noted under the lock and sent once it is released. The URL of event 4 is a copy
// taken under the lock: a switch may write the record's URL while the event is being sent.
struct Pending {
  int count = 0;
  char url[LOCAL_HTTP_URL_SIZE] = {};
  struct {
    int message;
    uintptr_t p1, p2;
  } events[3];
  void add(int message, uintptr_t p1 = 0, uintptr_t p2 = 0) {
    if (count < 3) events[count++] = {message, p1, p2};
  }
};
void send(LocalHttpAccess *me, const Pending &pending);

// Marks a call in progress on the record (destroy waits for none to be left).
class InUse {
 public:
  explicit InUse(LocalHttpAccess *me) : me_(me) { __atomic_add_fetch(&me_->users, 1, __ATOMIC_ACQ_REL); }
  ~InUse() { __atomic_sub_fetch(&me_->users, 1, __ATOMIC_ACQ_REL); }
  InUse(const InUse &) = delete;
  InUse &operator=(const InUse &) = delete;

 private:
  LocalHttpAccess *me_;
};

// Copies body bytes into data_buf at tail, dropping what lies beyond filelen for a plain body
// with a known length; the count taken into the buffer.
uint32_t append(LocalHttpAccess *me, const uint8_t *bytes, uint32_t n);
// Of n body bytes at hand, how many lead ones to drop for skip_left (counted as received).
uint32_t skipped(LocalHttpAccess *me, uint32_t n);

uint32_t nowMs();

// Header text for the log: the values of "Cookie" and "Set-Cookie" lines read "<hidden>".
std::string hideCookies(const char *headers);

// Wakes the state thread from its 10 ms wait (any thread).
void wakeStateThread(LocalHttpAccess *me);
// A zero-size chunk ends the body: always, or with end marks when the URL holds one.
bool zeroChunkEnds(const LocalHttpAccess *me);
// With an idle time: a body that brought no data for longer is taken as complete (a chunked
// body as ended, a plain one as ending where it stands). Under the lock.
void noteIdle(LocalHttpAccess *me);

}  // namespace localhttp
