// curl_net: the multi and share handles, the 16 transfer slots with their callback
// trampolines, the served "ui" and "file" transfers beside libcurl's, and curl_ftp.
//
// Threads: every call but the share lock functions comes from the owner under its own lock
// (the transport's module mutex). "curlses" guards slot search and slot changes; libcurl
// takes the share mutexes itself while it touches the shared cookies and DNS cache.
#include "curl_net.h"

#include "curl_scheme.h"
#include "module_ssl.h"
#include "sdk_ini.h"
#include "sdk_os.h"
#include "sdk_print.h"

#include <curl/curl.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <utility>

#define CURLNET_LOG(level, ...) SDK_LOG("debug-transport-level", (level), __VA_ARGS__)

namespace {

// libcurl fetches only these, and follows redirects only to them.
constexpr const char *kProtocols = "http,https,ftp,ftps";
// Asked of libcurl for each easy handle, in bytes. With all 16 slots transferring, that is up to
// 16 x 512000 = 8,192,000 bytes of buffers.
constexpr long kReceiveBuffer = 512000;

// The two low bits hold one number, not two flags, so they are compared as a whole and cleared
// before a new value goes in. A slot in use has flags 4; started asynchronously it has 4|1 = 5,
// performed at once 4|2 = 6, and stopped 4 again.
constexpr uint16_t kStartMask = 3;  // 0 not started, 1 added or queued, 2 performed at once
constexpr uint16_t kInUse = 4;

// The slot's address is handed to libcurl as private data and as callback data, so a slot must not
// move while its easy handle lives. Reuse overwrites the contents in place.
struct Slot {
  CURL *easy = nullptr;
  void *user = nullptr;
  // Owned by the slot. libcurl keeps only the pointer, so the list has to stay alive until the
  // handle has another list or is gone.
  curl_slist *headers = nullptr;
  CurlNetCallback write = nullptr, header = nullptr, read = nullptr;
  void *writeData = nullptr, *headerData = nullptr, *readData = nullptr;
  uint16_t index = 0;
  uint16_t flags = 0;
  // What the served schemes need of the options, kept beside libcurl's copy.
  std::string url;
  int64_t resumeFrom = 0;
  bool noBody = false;
  // Decided anew at each start from the URL's scheme. It also tells the info calls and
  // takeOffMulti whether libcurl has any part in the transfer.
  bool served = false;       // the started transfer is a served one
  bool servedPending = false; // started asynchronously, not yet served
  int64_t servedSize = -1;
  // Holds libcurl codes and the scheme layer's codes on the same scale; resultClass reads both
  // alike.
  int lastResult = 0;
  // A served carousel transfer (dvb, brlcache) between its open and its end: its header
  // block is parsed here as libcurl parses an HTTP/1.0 answer.
  CurlCarousel *carousel = nullptr;
  // A received block may end in the middle of a line; the start of that line waits here for the
  // next block.
  std::string headerLine;
  bool headerDone = false;
  int responseCode = 0;
  // Body bytes only. Compared with servedSize to find the end of a carousel transfer.
  int64_t received = 0;
};

// The first five must keep the order of libcurl's lock data values, because shareMutex finds them
// by subtraction. The names in kMutexNames follow the same order.
enum { kMutexShare, kMutexCookie, kMutexDns, kMutexSsl, kMutexConnect, kMutexSlots, kMutexCount };
constexpr const char *kMutexNames[kMutexCount] = {"curlshare", "curlcookie", "curldns", "curlssl", "curlcnt", "curlses"};

struct State {
  void *mutex[kMutexCount] = {};
  CURLM *multi = nullptr;
  CURLSH *share = nullptr;
  bool globalInit = false;
  Slot slots[CURL_NET_SLOTS];
  // Results of served transfers wait here until curl_net_read_done takes them, as libcurl's own
  // wait in the multi handle.
  std::deque<std::pair<int, int>> servedDone;  // (slot, libcurl result)
};

State *g_state = nullptr;

bool goodIndex(int index) { return g_state != nullptr && index >= 0 && index < CURL_NET_SLOTS; }
// Gives null before init, for an index outside 0 to 15 and for a slot not in use, so callers need
// only one test.
Slot *usedSlot(int index) {
  if (!goodIndex(index)) return nullptr;
  Slot &s = g_state->slots[index];
  return (s.flags & kInUse) && s.easy ? &s : nullptr;
}

// The constructor and destructor both go through g_state, so check it before taking the lock and
// keep it in place until the lock is released.
class SlotsLock {
 public:
  SlotsLock() { sdk_os_mutex_lock(g_state->mutex[kMutexSlots]); }
  ~SlotsLock() { sdk_os_mutex_unlock(g_state->mutex[kMutexSlots]); }
};

// libcurl's lock data 1..5 (share, cookies, DNS, SSL sessions, connections).
void *shareMutex(curl_lock_data data) {
  // CURL_LOCK_DATA_COOKIE is 2, so it gives mutex[1], "curlcookie". Without a g_state there is no
  // mutex and the lock functions do nothing, which is the case while init builds the state and
  // while exit tears it down.
  if (!g_state || data < CURL_LOCK_DATA_SHARE || data > CURL_LOCK_DATA_CONNECT) return nullptr;
  return g_state->mutex[data - CURL_LOCK_DATA_SHARE];
}
// The access kind is ignored: shared readers exclude each other just as writers do.
void shareLock(CURL *, curl_lock_data data, curl_lock_access, void *) {
  if (void *m = shareMutex(data)) sdk_os_mutex_lock(m);
}
void shareUnlock(CURL *, curl_lock_data data, void *) {
  if (void *m = shareMutex(data)) sdk_os_mutex_unlock(m);
}

// Returns the full length whatever the owner's callback answers, since libcurl fails a transfer
// when fewer bytes are reported. Without a callback or its data the block is dropped but still
// counts as consumed.
size_t writeTrampoline(char *buffer, size_t size, size_t count, void *data) {
  auto *slot = static_cast<Slot *>(data);
  const size_t n = size * count;
  if (slot && slot->write && slot->writeData) slot->write(slot->writeData, buffer, static_cast<int>(n));
  return n;
}
size_t headerTrampoline(char *buffer, size_t size, size_t count, void *data) {
  auto *slot = static_cast<Slot *>(data);
  const size_t n = size * count;
  if (slot && slot->header && slot->headerData) slot->header(slot->headerData, buffer, static_cast<int>(n));
  return n;
}
size_t readTrampoline(char *buffer, size_t size, size_t count, void *data) {
  auto *slot = static_cast<Slot *>(data);
  // Aborts instead of returning 0, which libcurl would take as the normal end of the upload data.
  if (!slot || !slot->read || !slot->readData) return CURL_READFUNC_ABORT;
  const int n = slot->read(slot->readData, buffer, static_cast<int>(size * count));
  // A negative result must be caught before the cast, which would turn it into a huge byte count.
  return n < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(n);
}

// libcurl calls this while it sets up a TLS connection, before the handshake; a result other than
// CURLE_OK makes the connection fail.
CURLcode sslContext(CURL *curl, void *sslContext, void *slotTag) {
  return static_cast<CURLcode>(ModuleSSL_curlSslContext(curl, sslContext, slotTag));
}

size_t servedBody(void *context, const char *data, size_t length) {
  return writeTrampoline(const_cast<char *>(data), 1, length, context);
}
size_t servedHeader(void *context, const char *data, size_t length) {
  return headerTrampoline(const_cast<char *>(data), 1, length, context);
}

// Runs a whole served transfer in one call: the scheme layer pushes header and body through the
// same trampolines libcurl uses, so the owner's callbacks run before this returns.
int serve(Slot &slot) {
  CurlSchemeRequest request{};
  request.url = slot.url.c_str();
  request.resumeFrom = slot.resumeFrom;
  request.noBody = slot.noBody;
  request.body = servedBody;
  request.header = servedHeader;
  request.context = &slot;
  int rc = curl_scheme_serve(&request, &slot.servedSize);
  // A box file that does not open is libcurl's "file could not be read", as for its own
  // file transfers; a missing ui resource is a read error.
  if (rc == CURL_SCHEME_READ_ERROR && slot.servedSize < 0 && curl_scheme_kind(request.url) == CURL_SCHEME_FILE)
    rc = CURL_SCHEME_FILE_UNREADABLE;
  slot.lastResult = rc;
  return rc;
}

// Header lines of a carousel answer go to the header sink one by one, with the status code
// and the length taken on the way; what follows the blank line is body.
void feedCarousel(Slot &slot, const char *data, size_t length) {
  // `at` counts the bytes used up by header lines; what is left from there on is body. For
  // "HTTP/1.0 200 OK", "Content-Length: 5", a blank line and "hello" in one block, the sink gets
  // three lines, responseCode becomes 200, servedSize 5 and received 5.
  size_t at = 0;
  while (!slot.headerDone && at < length) {
    const char c = data[at++];
    slot.headerLine += c;
    if (c != '\n') continue;
    const std::string line = std::move(slot.headerLine);
    // A moved-from string has unspecified contents, so it is cleared before the next line is
    // collected.
    slot.headerLine.clear();
    int code = 0;
    // The two starred numbers are matched but not counted by sscanf, so 1 means the status itself
    // was read. "HTTP/1.1 404 Not Found" gives 404; other header lines leave the code alone.
    if (std::sscanf(line.c_str(), "HTTP/%*d.%*d %d", &code) == 1) slot.responseCode = code;
    if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) slot.servedSize = std::strtoll(line.c_str() + 15, nullptr, 10);
    // The blank line ends the loop but is still passed to the header sink, which can use it to
    // recognise the end of the block.
    if (line == "\r\n" || line == "\n") slot.headerDone = true;
    headerTrampoline(const_cast<char *>(line.data()), 1, line.size(), &slot);
  }
  if (at < length && !slot.noBody) {
    writeTrampoline(const_cast<char *>(data + at), 1, length - at, &slot);
    slot.received += static_cast<int64_t>(length - at);
  }
}

// Must stay different from every transfer result, because pumpCarousel returns both through the
// same int.
constexpr int kCarouselPending = -1;

// One pass of a carousel transfer: kCarouselPending while it waits for data, else its result.
int pumpCarousel(Slot &slot) {
  const int ready = curl_carousel_poll(slot.carousel);
  if (ready < 0) {
    CURLNET_LOG(7, "select/poll returned error\n");
    return CURL_SCHEME_POLL_ERROR;
  }
  if (ready == 0) return kCarouselPending;
  char buffer[16384];
  // Bounds one pass to 64 x 16384 = 1,048,576 bytes, so that a large file cannot keep the other
  // slots and the caller waiting. The rest is read on the next pass.
  for (int pass = 0; pass < 64; ++pass) {
    const int n = curl_carousel_recv(slot.carousel, buffer, sizeof buffer);
    if (n < 0) return CURL_SCHEME_READ_ERROR;
    if (n > 0) feedCarousel(slot, buffer, static_cast<size_t>(n));
    // The end is found by counting, not by a closed connection. "Content-Length: 0" ends right
    // after the blank line, since 0 >= 0; a transfer without body ends there whatever length was
    // announced.
    if (slot.headerDone && (slot.noBody || (slot.servedSize >= 0 && slot.received >= slot.servedSize)))
      return CURL_SCHEME_OK;
    if (n == 0) break;  // nothing more yet: asked again at the next pass
  }
  return kCarouselPending;
}

// Clearing the pointer is what stops curl_net_perform from pumping the slot again. It is also
// called for slots that have no carousel open.
void endCarousel(Slot &slot) {
  curl_carousel_close(slot.carousel);
  slot.carousel = nullptr;
}

// The open of a carousel transfer; true when it runs on (else lastResult holds its end).
bool openCarousel(Slot &slot) {
  slot.headerLine.clear();
  slot.headerDone = false;
  slot.responseCode = 0;
  slot.received = 0;
  slot.servedSize = -1;
  // Closes what an earlier start may have left open; the open below overwrites the pointer.
  endCarousel(slot);
  slot.lastResult = curl_carousel_open(slot.url.c_str(), &slot.carousel);
  return slot.lastResult == CURL_SCHEME_OK;
}

// Reduces a result to the three classes callers see: 0 stays 0, 37 gives 1, and another code such
// as 28 (timed out) gives -1. The exact code remains available through curl_net_last_result.
int resultClass(int result) {
  if (result == CURLE_OK) return CURL_NET_DONE_OK;
  if (result == CURLE_FILE_COULDNT_READ_FILE) return CURL_NET_DONE_UNREADABLE;
  return CURL_NET_DONE_FAILED;
}

// Ends whatever the slot was doing, for reset, free and stop, which call it under the slots lock.
// The handle is removed only if it was really added: start state 1 and not served. That test needs
// the old flags, so it comes before they are cleared.
void takeOffMulti(Slot &s) {
  if ((s.flags & kStartMask) == 1 && !s.served && s.easy) curl_multi_remove_handle(g_state->multi, s.easy);
  s.flags &= static_cast<uint16_t>(~kStartMask);
  s.served = s.servedPending = false;
  endCarousel(s);
  // Drops results not yet collected, or a reused slot would be reported finished because of its
  // previous transfer.
  for (auto it = g_state->servedDone.begin(); it != g_state->servedDone.end();)
    it = it->first == s.index ? g_state->servedDone.erase(it) : it + 1;
}

// Works on the state it is given and not on g_state, because init calls it for a state not yet
// published and exit for one already withdrawn. It copes with a half-built state: parts that were
// not made are null and skipped.
void destroyState(State *st) {
  for (Slot &s : st->slots) {
    if (s.easy) {
      if ((s.flags & kStartMask) == 1 && !s.served && st->multi) curl_multi_remove_handle(st->multi, s.easy);
      curl_easy_cleanup(s.easy);
    }
    endCarousel(s);
    curl_slist_free_all(s.headers);
    s = Slot{};
  }
  if (st->multi) curl_multi_cleanup(st->multi);
  // Must follow the cleanup of the easy handles: libcurl refuses to free a share that a handle
  // still uses. The mutexes go after it, as the share's lock functions are meant to use them.
  if (st->share) curl_share_cleanup(st->share);
  if (st->globalInit) curl_global_cleanup();
  for (void *m : st->mutex)
    if (m) sdk_os_mutex_destroy(m);
  delete st;
}

}  // namespace

extern "C" {

int curl_net_init(int flags) {
  // A second call changes nothing; its flags are ignored.
  if (g_state) return 1;
  auto *st = new (std::nothrow) State();
  if (!st) return 0;
  bool ok = true;
  // Once one creation fails, the && skips the others and their entries stay null.
  for (int i = 0; i < kMutexCount; ++i) ok = ok && (st->mutex[i] = sdk_os_mutex_create(kMutexNames[i])) != nullptr;
  // Remembered so that destroyState calls the global cleanup only to match an initialisation that
  // succeeded.
  if (ok) ok = st->globalInit = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  if (ok) ok = (st->multi = curl_multi_init()) != nullptr;
  if (ok) ok = (st->share = curl_share_init()) != nullptr;
  if (ok) ok = curl_share_setopt(st->share, CURLSHOPT_LOCKFUNC, shareLock) == CURLSHE_OK &&
               curl_share_setopt(st->share, CURLSHOPT_UNLOCKFUNC, shareUnlock) == CURLSHE_OK;
  const std::pair<int, curl_lock_data> shared[] = {{CURL_NET_SHARE_COOKIES, CURL_LOCK_DATA_COOKIE},
                                                   {CURL_NET_SHARE_DNS, CURL_LOCK_DATA_DNS},
                                                   {CURL_NET_SHARE_SSL, CURL_LOCK_DATA_SSL_SESSION},
                                                   {CURL_NET_SHARE_CONNECTIONS, CURL_LOCK_DATA_CONNECT}};
  // Each flag bit turns on one kind of sharing: flags 3 (1 + 2) shares cookies and DNS results but
  // neither TLS sessions nor connections.
  for (const auto &[bit, data] : shared)
    if (ok && (flags & bit)) ok = curl_share_setopt(st->share, CURLSHOPT_SHARE, data) == CURLSHE_OK;
  if (!ok) {
    destroyState(st);
    return 0;
  }
  // Published only when everything is ready, so the other functions see either a complete state or
  // none.
  g_state = st;
  return 1;
}

void curl_net_exit(void) {
  State *st = g_state;
  // Withdrawn before the teardown, so that calls made afterwards are refused by their g_state
  // checks.
  g_state = nullptr;
  if (st) destroyState(st);
}

// Claims the first free slot and gives it a fresh easy handle with the options common to all
// transfers. Returns -1 when the 16 slots are taken.
int curl_net_slot_new(void) {
  if (!g_state) return -1;
  CURL *easy = curl_easy_init();
  if (!easy) return -1;
  int found = -1;
  {
    SlotsLock hold;
    for (int i = 0; i < CURL_NET_SLOTS; ++i) {
      if (g_state->slots[i].flags & kInUse) continue;
      Slot &s = g_state->slots[i];
      // The private pointer is the way back from a finished easy handle to its slot in
      // curl_net_read_done. The slot is claimed only if libcurl accepts it.
      if (curl_easy_setopt(easy, CURLOPT_PRIVATE, &s) == CURLE_OK) {
        s = Slot{};
        s.easy = easy;
        s.index = static_cast<uint16_t>(i);
        s.flags = kInUse;
        found = i;
      }
      break;
    }
    // Lets libcurl pick the strongest method the server offers, which may take an extra request to
    // learn what that is.
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    curl_easy_setopt(easy, CURLOPT_SHARE, g_state->share);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // No CA file or directory of the host: the SSL module loads the box's own CA list into
    // each connection and checks the server's certificate (an untrusted one is put to the
    // user). No CA store is cached across connections.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, sslContext);
    // The tag is the index plus one, so slot 0 is passed as 1 and not as a null pointer.
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, reinterpret_cast<void *>(static_cast<intptr_t>(found + 1)));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    // Keeps libcurl from using signals, which are process-wide and unsuitable in a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  }
  // No slot took the handle over, so it still belongs to this call.
  if (found < 0) curl_easy_cleanup(easy);
  return found;
}

// Ends the transfer and drops the request headers, but the slot stays in use with its easy handle,
// URL, callbacks and other options.
int curl_net_slot_reset(int index) {
  if (!goodIndex(index)) return -1;
  SlotsLock hold;
  Slot &s = g_state->slots[index];
  takeOffMulti(s);
  // The handle must let go of the list before the list is freed.
  if (s.easy) curl_easy_setopt(s.easy, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(s.headers);
  s.headers = nullptr;
  return 0;
}

int curl_net_slot_free(int index) {
  if (!goodIndex(index)) return -1;
  SlotsLock hold;
  Slot &s = g_state->slots[index];
  takeOffMulti(s);
  // The handle goes before the header list it points to. A slot that is already free has neither,
  // and the call still returns 0.
  if (s.easy) curl_easy_cleanup(s.easy);
  curl_slist_free_all(s.headers);
  s = Slot{};
  return 0;
}

// The URL must have been set before, since its scheme decides here who runs the transfer. A
// synchronous start runs the owner's callbacks inside this call; an asynchronous one leaves the
// work to curl_net_perform.
int curl_net_slot_start(int index, int asynchronous) {
  Slot *s = usedSlot(index);
  if (!s) return -1;
  s->lastResult = 0;
  s->served = curl_scheme_kind(s->url.c_str()) != CURL_SCHEME_OTHER;
  if (s->served) {
    if (asynchronous) {
      // Only a mark: the next curl_net_perform opens or serves the address, and the result comes
      // through curl_net_read_done.
      s->servedPending = true;
      s->flags = static_cast<uint16_t>((s->flags & ~kStartMask) | 1);
      return 0;
    }
    s->flags = static_cast<uint16_t>((s->flags & ~kStartMask) | 2);
    if (curl_scheme_is_carousel(curl_scheme_kind(s->url.c_str()))) {
      // Performed at once: the carousel is waited for here, for at most a minute.
      if (!openCarousel(*s)) return -1;
      // The wait blocks the caller, and whatever lock it holds, polling every 10 ms until the
      // result is there or 60000 ms have passed.
      const int64_t end = sdk_time_getMs() + 60000;
      int rc = kCarouselPending;
      while ((rc = pumpCarousel(*s)) == kCarouselPending && sdk_time_getMs() < end) sdk_os_sleep(10);
      endCarousel(*s);
      s->lastResult = rc == kCarouselPending ? CURL_SCHEME_TIMED_OUT : rc;
      return s->lastResult == CURLE_OK ? 0 : -1;
    }
    return serve(*s) == CURLE_OK ? 0 : -1;
  }
  if (asynchronous) {
    // libcurl refuses a handle that is already in the multi handle, so a slot has to be stopped
    // before it is started again.
    if (curl_multi_add_handle(g_state->multi, s->easy) != CURLM_OK) return -1;
    // Set only after the add succeeded, because takeOffMulti relies on it to know that there is
    // something to remove.
    s->flags = static_cast<uint16_t>((s->flags & ~kStartMask) | 1);
    return 0;
  }
  s->flags = static_cast<uint16_t>((s->flags & ~kStartMask) | 2);
  s->lastResult = curl_easy_perform(s->easy);
  return s->lastResult == CURLE_OK ? 0 : -1;
}

int curl_net_slot_stop(int index) {
  if (!goodIndex(index)) return -1;
  SlotsLock hold;
  takeOffMulti(g_state->slots[index]);
  return 0;
}

int curl_net_slot_pause(int index) {
  Slot *s = usedSlot(index);
  if (!s) return -1;
  // There is no libcurl transfer to pause behind a served address; the call is accepted and
  // delivery goes on.
  if (s->served) return 0;
  return curl_easy_pause(s->easy, CURLPAUSE_ALL) == CURLE_OK ? 0 : -1;
}

int curl_net_setopt(int index, int code, const void *value) {
  Slot *s = usedSlot(index);
  if (!s) return -1;
  CURL *e = s->easy;
  // libcurl reads its numeric options as long from a variable argument list, so the caller's
  // 32-bit integer has to be widened first. A null argument counts as 0.
  auto byValue = [value]() -> long { return value ? *static_cast<const int32_t *>(value) : 0; };
  auto text = [value]() { return static_cast<const char *>(value); };
  CURLcode rc = CURLE_OK;
  switch (code) {
    case CURL_NET_OPT_URL:
      // The slot's own copy selects the scheme at start and is what the served schemes open; a
      // null URL becomes empty text here.
      s->url = text() ? text() : "";
      rc = curl_easy_setopt(e, CURLOPT_URL, text());
      break;
    case CURL_NET_OPT_PROXY: rc = curl_easy_setopt(e, CURLOPT_PROXY, text()); break;
    case CURL_NET_OPT_PROXY_TYPE: rc = curl_easy_setopt(e, CURLOPT_PROXYTYPE, byValue()); break;
    case CURL_NET_OPT_USERNAME: rc = curl_easy_setopt(e, CURLOPT_USERNAME, text()); break;
    case CURL_NET_OPT_PASSWORD: rc = curl_easy_setopt(e, CURLOPT_PASSWORD, text()); break;
    case CURL_NET_OPT_POST: rc = curl_easy_setopt(e, CURLOPT_POST, byValue()); break;
    // libcurl does not copy this buffer; the caller keeps it unchanged until the transfer is over.
    case CURL_NET_OPT_POSTFIELDS: rc = curl_easy_setopt(e, CURLOPT_POSTFIELDS, value); break;
    case CURL_NET_OPT_POSTFIELDSIZE: rc = curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, byValue()); break;
    case CURL_NET_OPT_POSTFIELDSIZE_LARGE:
      rc = curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(byValue()));
      break;
    case CURL_NET_OPT_HTTPHEADER:
      // A failure here is reported as 1, refused, and not as the -1 of curl_net_set_headers, to
      // fit this function's result codes.
      return curl_net_set_headers(index, static_cast<curl_slist *>(const_cast<void *>(value))) == 0 ? 0 : 1;
    case CURL_NET_OPT_COOKIEFILE: rc = curl_easy_setopt(e, CURLOPT_COOKIEFILE, text()); break;
    case CURL_NET_OPT_COOKIEJAR: rc = curl_easy_setopt(e, CURLOPT_COOKIEJAR, text()); break;
    case CURL_NET_OPT_HTTPGET: rc = curl_easy_setopt(e, CURLOPT_HTTPGET, byValue()); break;
    case CURL_NET_OPT_NOBODY:
      s->noBody = byValue() != 0;
      rc = curl_easy_setopt(e, CURLOPT_NOBODY, byValue());
      break;
    case CURL_NET_OPT_SSL_VERIFYPEER: rc = curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, byValue()); break;
    case CURL_NET_OPT_CAINFO: rc = curl_easy_setopt(e, CURLOPT_CAINFO, text()); break;
    // The owner's function stays in the slot and libcurl gets the trampoline. Function and data
    // must both be set: the data option is what passes the slot to libcurl, and without it the
    // trampoline would receive libcurl's default pointer instead of a Slot. The same holds for the
    // read and header pairs.
    case CURL_NET_OPT_WRITEFUNCTION:
      s->write = reinterpret_cast<CurlNetCallback>(const_cast<void *>(value));
      rc = curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeTrampoline);
      break;
    case CURL_NET_OPT_WRITEDATA:
      s->writeData = const_cast<void *>(value);
      rc = curl_easy_setopt(e, CURLOPT_WRITEDATA, s);
      break;
    case CURL_NET_OPT_READFUNCTION:
      s->read = reinterpret_cast<CurlNetCallback>(const_cast<void *>(value));
      rc = curl_easy_setopt(e, CURLOPT_READFUNCTION, readTrampoline);
      break;
    case CURL_NET_OPT_READDATA:
      s->readData = const_cast<void *>(value);
      rc = curl_easy_setopt(e, CURLOPT_READDATA, s);
      break;
    case CURL_NET_OPT_HEADERFUNCTION:
      s->header = reinterpret_cast<CurlNetCallback>(const_cast<void *>(value));
      rc = curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, headerTrampoline);
      break;
    case CURL_NET_OPT_HEADERDATA:
      s->headerData = const_cast<void *>(value);
      rc = curl_easy_setopt(e, CURLOPT_HEADERDATA, s);
      break;
    case CURL_NET_OPT_DNS_CACHE_TIMEOUT: rc = curl_easy_setopt(e, CURLOPT_DNS_CACHE_TIMEOUT, byValue()); break;
    case CURL_NET_OPT_USER: s->user = const_cast<void *>(value); return 0;
    case CURL_NET_OPT_AUTOREFERER: rc = curl_easy_setopt(e, CURLOPT_AUTOREFERER, byValue()); break;
    case CURL_NET_OPT_FOLLOWLOCATION: rc = curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, byValue()); break;
    case CURL_NET_OPT_MAXREDIRS: rc = curl_easy_setopt(e, CURLOPT_MAXREDIRS, byValue()); break;
    case CURL_NET_OPT_CONFIG_PROXY_IP:
      if (value) *static_cast<const char **>(const_cast<void *>(value)) = sdk_ini_getString("proxy-server-ip");
      return 0;
    case CURL_NET_OPT_CONFIG_PROXY_PORT: {
      const char *port = sdk_ini_getString("proxy-server-port");
      // The output is left alone when no port is configured, so the caller should fill in its
      // default first.
      if (value && port && *port) *static_cast<int32_t *>(const_cast<void *>(value)) = std::atoi(port);
      return 0;
    }
    case CURL_NET_OPT_203: return 1;  // libcurl 7.88 has no option number 203
    case CURL_NET_OPT_CONNECTTIMEOUT:
      // Here the number is the pointer value itself and is not read through it: 30 seconds is
      // passed as a pointer with the value 30.
      rc = curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(reinterpret_cast<intptr_t>(value)));
      break;
    case CURL_NET_OPT_PROXYUSERNAME: rc = curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, text()); break;
    case CURL_NET_OPT_PROXYPASSWORD: rc = curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, text()); break;
    case CURL_NET_OPT_RESUME_FROM:
      // Kept for the served schemes, which do not see libcurl's options. The offset comes from a
      // 32-bit integer, so it ends at 2,147,483,647.
      s->resumeFrom = byValue();
      rc = curl_easy_setopt(e, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(byValue()));
      break;
    case CURL_NET_OPT_RESOLVE: rc = curl_easy_setopt(e, CURLOPT_RESOLVE, value); break;
    case CURL_NET_OPT_REFERER: rc = curl_easy_setopt(e, CURLOPT_REFERER, text()); break;
    case CURL_NET_OPT_RATE_FLOOR: rc = curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, byValue()); break;
    case CURL_NET_OPT_STALL_TIME:
      // Resets the floor to 1 byte/s, which is why a rate floor has to be set afterwards. Stall
      // time 30 followed by floor 100 fails a transfer that stays below 100 bytes/s for 30
      // seconds; in the other order the floor would be 1 again. A stall time of 0 turns the check
      // off.
      rc = curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, byValue() > 0 ? 1L : 0L);
      if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, byValue());
      break;
    default: return -1;
  }
  return rc == CURLE_OK ? 0 : 1;
}

int curl_net_getinfo(int index, int code, void *out) {
  Slot *s = usedSlot(index);
  if (!s || !out) return -1;
  switch (code) {
    case CURL_NET_INFO_EFFECTIVE_URL: {
      // The text belongs to the slot and is valid until the URL is set again or the slot is freed.
      if (s->served) {
        *static_cast<const char **>(out) = s->url.c_str();
        return 0;
      }
      char *url = nullptr;
      if (curl_easy_getinfo(s->easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK) return -1;
      *static_cast<const char **>(out) = url;
      return 0;
    }
    case CURL_NET_INFO_RESPONSE_CODE: {
      // libcurl stores a long, so the code goes into a local long first and is then narrowed to
      // the caller's 32-bit integer.
      long rc = s->served ? s->responseCode : 0;
      if (!s->served && curl_easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &rc) != CURLE_OK) return -1;
      *static_cast<int32_t *>(out) = static_cast<int32_t>(rc);
      return 0;
    }
    case CURL_NET_INFO_CONTENT_LENGTH:
    case CURL_NET_INFO_CONTENT_LENGTH_64: {
      curl_off_t length = s->served ? s->servedSize : -1;
      if (!s->served && curl_easy_getinfo(s->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
      if (length < 0) length = -1;
      // The two codes differ in the type written, so the caller's variable must match the code it
      // passes: a double for one, a 64-bit integer for the other.
      if (code == CURL_NET_INFO_CONTENT_LENGTH)
        *static_cast<double *>(out) = static_cast<double>(length);
      else
        *static_cast<int64_t *>(out) = static_cast<int64_t>(length);
      return 0;
    }
    case CURL_NET_INFO_USER: *static_cast<void **>(out) = s->user; return 0;
    case CURL_NET_INFO_REDIRECT_URL: {
      char *url = nullptr;
      // A served address or a failed query reads as "no redirect", so this code still returns 0.
      if (s->served || curl_easy_getinfo(s->easy, CURLINFO_REDIRECT_URL, &url) != CURLE_OK) url = nullptr;
      *static_cast<const char **>(out) = url;
      return 0;
    }
    default: return -1;
  }
}

// After success the slot owns the list and the caller must not free it. A null list is fine: the
// first append creates one.
int curl_net_set_headers(int index, struct curl_slist *list) {
  Slot *s = usedSlot(index);
  if (!s) return -1;
  static const char *const kFixed[] = {
      "Accept: */*", "Accept-Charset: GB2312,utf-8;q=0.7,*;q=0.3", "Accept-Language: zh-CN,zh;q=0.8",
      "User-Agent:Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US) AppleWebKit/534.16 (KHTML, like Gecko) "
      "Chrome/10.0.648.127 Safari/534.16"};
  for (const char *line : kFixed) {
    curl_slist *grown = curl_slist_append(list, line);
    if (!grown) return -1;
    list = grown;
  }
  SlotsLock hold;
  // If the caller passes the list already installed, freeing it would destroy the one about to be
  // used.
  if (s->headers && s->headers != list) curl_slist_free_all(s->headers);
  s->headers = list;
  return curl_easy_setopt(s->easy, CURLOPT_HTTPHEADER, list) == CURLE_OK ? 0 : -1;
}

int curl_net_perform(int *running, int *again) {
  if (!g_state) return -1;
  // Served transfers first: each is delivered whole in this pass, but for carousel files,
  // which are opened here and then read as the carousel makes them ready.
  for (Slot &s : g_state->slots) {
    if (!(s.flags & kInUse)) continue;
    if (s.servedPending) {
      // Cleared first, so that each start is served once.
      s.servedPending = false;
      if (curl_scheme_is_carousel(curl_scheme_kind(s.url.c_str()))) {
        // A failed open is queued as a finished transfer, so the owner learns of it like any other
        // error. After a successful open the code below already reads from the carousel in this
        // same pass.
        if (!openCarousel(s)) g_state->servedDone.emplace_back(s.index, s.lastResult);
      } else {
        g_state->servedDone.emplace_back(s.index, serve(s));
      }
    }
    if (s.carousel) {
      const int rc = pumpCarousel(s);
      if (rc == kCarouselPending) continue;
      endCarousel(s);
      s.lastResult = rc;
      g_state->servedDone.emplace_back(s.index, rc);
    }
  }
  int stillRunning = 0;
  const CURLMcode rc = curl_multi_perform(g_state->multi, &stillRunning);
  // Counts libcurl's transfers only; a carousel still being read is not included.
  if (running) *running = stillRunning;
  if (rc == CURLM_CALL_MULTI_PERFORM) {
    if (again) *again = 1;
    return 0;
  }
  // On an error *again keeps the value it had.
  if (rc != CURLM_OK) return -1;
  if (again) *again = 0;
  return 0;
}

int curl_net_read_done(int *slots, int *results, int capacity, int *count) {
  if (count) *count = 0;
  if (capacity < 0) return -1;
  if (capacity == 0) return 1;
  if (!g_state || !slots || !results) return -1;
  int taken = 0;
  while (taken < capacity && !g_state->servedDone.empty()) {
    // The pair is copied, not referenced, so the values outlive the pop.
    const auto [index, result] = g_state->servedDone.front();
    g_state->servedDone.pop_front();
    slots[taken] = index;
    results[taken] = resultClass(result);
    ++taken;
  }
  int queued = 0;
  while (taken < capacity) {
    CURLMsg *msg = curl_multi_info_read(g_state->multi, &queued);
    if (!msg) break;
    if (msg->msg != CURLMSG_DONE) continue;
    Slot *slot = nullptr;
    if (curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char **>(&slot)) != CURLE_OK || !slot)
      continue;
    // The message is valid only for a short time, so its result is copied at once. The finished
    // handle stays in the multi handle, and the slot stays marked as started, until the owner
    // stops, resets or frees it.
    slot->lastResult = msg->data.result;
    slots[taken] = slot->index;
    results[taken] = resultClass(msg->data.result);
    ++taken;
  }
  if (count) *count = taken;
  return queued + static_cast<int>(g_state->servedDone.size());
}

int curl_net_last_result(int index) {
  Slot *s = usedSlot(index);
  return s ? s->lastResult : -1;
}

struct curl_slist *curl_net_list_append(struct curl_slist *list, const char *line) {
  return curl_slist_append(list, line);
}
void curl_net_list_free(struct curl_slist *list) { curl_slist_free_all(list); }

// ---- curl_ftp --------------------------------------------------------------------------

CurlFtpStream *curl_ftp_new(void) {
  // Zeroed memory leaves all pointers null, so the stream can be freed before anything has been
  // set.
  auto *stream = static_cast<CurlFtpStream *>(std::calloc(1, sizeof(CurlFtpStream)));
  if (!stream) sdk_printf("%s(%ld) : failed return!\n", __FILE__, static_cast<long>(__LINE__));
  return stream;
}

void curl_ftp_free(CurlFtpStream *stream) {
  if (!stream) return;
  std::free(stream->url);
  std::free(stream->textA);
  std::free(stream->textB);
  // The data stream is not released here; it belongs to the caller.
  std::free(stream);
}

static char *copyText(const char *text) { return text ? strdup(text) : nullptr; }

// Copies the URL but only borrows the source, which must live until the upload has ended. Do not
// pass the stream's own url: it is freed before the copy is made.
void curl_ftp_set_source(CurlFtpStream *stream, const char *url, DataStream *source) {
  if (!stream) return;
  std::free(stream->url);
  stream->url = copyText(url);
  stream->source = source;
}

void curl_ftp_set_texts(CurlFtpStream *stream, const char *textA, const char *textB) {
  if (!stream) return;
  std::free(stream->textA);
  std::free(stream->textB);
  stream->textA = copyText(textA);
  stream->textB = copyText(textB);
}

// Feeds the upload from the data stream. A return of 0 tells libcurl that the data has ended, and
// a negative read is passed on as that too.
static size_t ftpRead(char *buffer, size_t size, size_t count, void *data) {
  const long n = DataStream_read(static_cast<DataStream *>(data), buffer, static_cast<long>(size * count));
  return n < 0 ? 0 : static_cast<size_t>(n);
}

// Uses an easy handle of its own, outside the slots, the multi handle and the share, so it needs
// no free slot and blocks until the upload ends. A missing stream, URL or source gives
// CURLE_FAILED_INIT without any network access.
int curl_ftp_upload(CurlFtpStream *stream) {
  if (!stream || !stream->url || !stream->source) return CURLE_FAILED_INIT;
  const long size = DataStream_getTotalSize(stream->source);
  CURLNET_LOG(7, "[CURL] ftp stream size: %d bytes.\n", static_cast<int>(size));
  CURL *easy = curl_easy_init();
  if (!easy) return CURLE_FAILED_INIT;
  // The size announced to libcurl is that of the whole stream, so reading must start at its
  // beginning even if part of it was read before.
  DataStream_seek(stream->source, 0, DATASTREAM_SEEK_SET);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, ftpRead);
  curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(easy, CURLOPT_URL, stream->url);
  // Limits the connection phase only; no limit is set for the upload as a whole.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(easy, CURLOPT_READDATA, stream->source);
  curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  const CURLcode rc = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  return rc;
}

}  // extern "C"
