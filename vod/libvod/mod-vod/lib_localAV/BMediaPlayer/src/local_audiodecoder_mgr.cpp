// The "soundeffect://" access: sound-effect data that another module produces in memory. The
// producer's pull function fills a buffer on a thread of the access's own; the media file slot
// reads, seeks and queries that buffer.
//
// Threads: the pull thread pulls and compacts, the player's work thread reads and seeks; each
// step holds the record's lock, and the pull function itself is called outside it (the pull
// buffer and the tail belong to the pull thread alone). Close joins the pull thread before the
// lock and the buffers go.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "bmedia.h"
#include "bmedia_log.h"
#include "local_number_pool.h"
#include "local_player_accesses.h"
#include "mc_mem.h"
#include "sdk_os.h"

// Turns a producer that hands out bytes on request into a source that can be read and sought like
// a file. Open builds the buffers, the lock and the thread, but nothing is pulled until ioctl has
// stored both the producer's handle and its function. Pulled bytes are appended at buf_tail and
// reads consume them from head, while file_recv_pos and read_pos count the same two places in the
// whole stream. A pull answer of -1 ends the stream, which fixes its length and lets reads drain
// what is left.
struct LocalSoundEffectAccess {
  uint8_t *data_buf;
  uint32_t data_size;
  // Bytes already read that compaction leaves in front of head, so that a short seek backwards
  // still finds its data.
  uint32_t keep_back;
  uint32_t head;
  // Index just past the last received byte. It stands for stream offset file_recv_pos, so offset p
  // lies at buf_tail - (file_recv_pos - p).
  uint32_t buf_tail;
  uint8_t *pull_buf;
  // Set when the producer reports the end; ioctl answers 0 for the length until then.
  uint64_t file_len;
  uint64_t file_recv_pos;
  uint64_t read_pos;
  // Stays -1 until a number is taken, which tells close whether there is one to give back.
  int32_t ins_id;
  uint32_t read_timeout;
  void *lock;
  void *pull_thread;
  std::atomic<int32_t> stop;
  std::atomic<void *> ad_handle;
  std::atomic<int32_t> finished;
  // 0 after open. While it is 0 read bytes are never dropped, so pulling pauses once the buffer
  // has no more than kMinRoom left.
  std::atomic<int32_t> compaction;
  std::atomic<LocalSoundEffectPull> pullfun;
  uint32_t oversized_pulls;
};

namespace {

constexpr const char *kTag = "[LOCAL][AVPLAYER][AD][MGR]";
constexpr const char *kPrefix = "soundeffect://";
constexpr uint32_t kDataSize = 262144;
constexpr uint32_t kPullSize = 65536;
constexpr uint32_t kKeepBack = 16384;
constexpr uint32_t kMinRoom = 4096;
constexpr int kSeekLimitMs = 50;

// One pool for all accesses, built at the first open. Its numbers keep the lock and thread names
// of accesses open at the same time apart.
localav::NumberPool &pool() {
  static localav::NumberPool numbers;
  return numbers;
}

using Clock = std::chrono::steady_clock;
// Uses the steady clock, so a change of the system time neither cuts a read or seek wait short nor
// stretches it.
int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Holds the record's lock for a scope and releases it on early returns too. A function that holds
// it must not call another that takes it, because a semaphore does not recognise its owner and the
// thread would wait for itself.
struct Hold {
  explicit Hold(LocalSoundEffectAccess *me) : me_(me) { sdk_os_sem_wait(me_->lock, -1); }
  ~Hold() { sdk_os_sem_post(me_->lock); }
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;
  LocalSoundEffectAccess *me_;
};

BMediaU64 toU64(uint64_t v) { return BMediaU64{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }
uint64_t fromU64(const BMediaU64 &v) { return (static_cast<uint64_t>(v.high) << 32) | v.low; }

void pullThreadEntry(void *argument) { local_audiodecoder_mgr_pull_thread(static_cast<LocalSoundEffectAccess *>(argument)); }

}  // namespace

extern "C" {

intptr_t local_audiodecoder_mgr_open(const char *name, const char *) {
  BMEDIA_LOG("%s open filename:%s\n", kTag, name ? name : "(null)");
  if (!name || !std::strstr(name, kPrefix)) {
    BMEDIA_LOG("%s open filename=%s error , the path prefix is not 'soundeffect://'.\n", kTag, name ? name : "(null)");
    return 0;
  }
  auto *me = static_cast<LocalSoundEffectAccess *>(McMem_calloc(1, sizeof(LocalSoundEffectAccess), __FILE__, __LINE__));
  if (!me) {
    BMEDIA_LOG("%s open filename=%s malloc handle failed\n", kTag, name);
    return 0;
  }
  // Value-initialises the record in the allocated memory, which starts the lifetime of the atomics
  // and leaves every field not set below at zero. Close has to run the destructor by hand for the
  // same reason.
  new (me) LocalSoundEffectAccess{};
  me->ins_id = -1;
  me->read_timeout = 200;
  me->keep_back = kKeepBack;
  me->data_size = kDataSize;
  me->data_buf = static_cast<uint8_t *>(McMem_calloc(1, kDataSize, __FILE__, __LINE__));
  me->pull_buf = static_cast<uint8_t *>(McMem_calloc(1, kPullSize, __FILE__, __LINE__));
  // A failed allocation leaves ins_id at -1, which skips the lock and the thread and leads to the
  // common failure exit below.
  if (me->data_buf && me->pull_buf) {
    me->ins_id = pool().take();
    BMEDIA_LOG("%s get instanse num:%d\n", kTag, me->ins_id);
  }
  if (me->ins_id >= 0) {
    char lockName[16];
    std::snprintf(lockName, sizeof lockName, "SAD%d", me->ins_id);
    // Created before the thread, because the thread's pull and compaction steps take this lock.
    me->lock = sdk_os_sem_create(lockName, 1, 0);
    if (me->lock) {
      BMEDIA_LOG("%s instance_num:%d open, create semi name=%s \n", kTag, me->ins_id, lockName);
      char threadName[16];
      std::snprintf(threadName, sizeof threadName, "TAD%d", me->ins_id);
      me->pull_thread = sdk_os_thread_create(threadName, pullThreadEntry, me, 15, 16384);
      if (!me->pull_thread) BMEDIA_LOG("%s instance_num:%d open,create task failed!\n", kTag, me->ins_id);
    } else {
      BMEDIA_LOG("%s instance_num:%d open,create sem failed!\n", kTag, me->ins_id);
    }
  }
  // One test covers every failure above, since pull_thread stays null whichever step failed. Close
  // then frees just the parts that exist.
  if (!me->pull_thread) {
    local_audiodecoder_mgr_close(reinterpret_cast<intptr_t>(me));
    return 0;
  }
  return reinterpret_cast<intptr_t>(me);
}

int local_audiodecoder_mgr_close(intptr_t handle) {
  auto *me = reinterpret_cast<LocalSoundEffectAccess *>(handle);
  if (!me) return 0;
  // The thread tests this flag between rounds, so it has to be set before the thread is ended.
  me->stop.store(1);
  if (me->pull_thread) {
    sdk_os_sleep(2);
    sdk_os_thread_destroy(me->pull_thread);
    me->pull_thread = nullptr;
  }
  if (me->lock) sdk_os_sem_destroy(me->lock);
  if (me->data_buf) McMem_free(me->data_buf, __FILE__, __LINE__);
  if (me->pull_buf) McMem_free(me->pull_buf, __FILE__, __LINE__);
  if (me->ins_id >= 0) {
    BMEDIA_LOG("%s release instanse num:%d\n", kTag, me->ins_id);
    pool().give(me->ins_id);
  }
  me->~LocalSoundEffectAccess();
  McMem_free(me, __FILE__, __LINE__);
  return 0;
}

// One attempt without waiting: a positive count, 0 when the stream has ended and is drained, or -1
// when the request can't be met yet. Before the end a read is all or nothing: with 300 bytes
// buffered, a request for 500 gives -1 and moves nothing, while after the end it returns the 300.
int local_audiodecoder_mgr_read_data(LocalSoundEffectAccess *me, void *buffer, int length) {
  Hold hold(me);
  int64_t buffered = static_cast<int64_t>(me->buf_tail) - me->head;
  // The flag is set under the same lock as the last append, so once it is seen here buf_tail
  // already covers the final bytes.
  if (me->finished.load() == 1) {
    if (buffered <= 0) {
      BMEDIA_LOG("%s ins_id:%d, read data finish! no data\n", kTag, me->ins_id);
      return 0;
    }
    if (length > buffered) length = static_cast<int>(buffered);
  }
  if (length <= 0) return -1;
  if (buffered < length) {
    BMEDIA_LOG("%s data not enough,return error!\n", kTag);
    return -1;
  }
  std::memcpy(buffer, me->data_buf + me->head, static_cast<size_t>(length));
  me->head += static_cast<uint32_t>(length);
  me->read_pos += static_cast<uint32_t>(length);
  return length;
}

// Repeats the single attempt until it succeeds, the stream ends or read_timeout milliseconds have
// passed. The time is checked after an attempt, so at least one is made.
int local_audiodecoder_mgr_read(intptr_t handle, void *buffer, int length) {
  auto *me = reinterpret_cast<LocalSoundEffectAccess *>(handle);
  if (!me || !buffer) return -1;
  const auto start = Clock::now();
  for (;;) {
    const int got = local_audiodecoder_mgr_read_data(me, buffer, length);
    if (got > 0) return got;
    if (got == 0) {
      BMEDIA_LOG("%s ,have read finished. \n", kTag);
      return 0;
    }
    if (msSince(start) > me->read_timeout) {
      BMEDIA_LOG("%s read time out error nowpos %x needread %d\n", kTag, static_cast<unsigned>(me->read_pos), length);
      return -1;
    }
    // The lock is free during this pause, which gives the pull thread its chance to append.
    sdk_os_sleep(2);
  }
}

int local_audiodecoder_mgr_write(intptr_t, const void *, int) {
  BMEDIA_LOG("%s [write] do nothing!\n", kTag);
  return 0;
}

// Moves head to the byte at the given stream offset. With file_recv_pos 100000, buf_tail 40000 and
// position 90000, space is 10000 and head becomes 30000. A position not yet received is waited
// for, up to kSeekLimitMs.
int local_audiodecoder_mgr_seek(LocalSoundEffectAccess *me, uint64_t position) {
  const auto start = Clock::now();
  while (msSince(start) <= kSeekLimitMs) {
    {
      Hold hold(me);
      if (position <= me->file_recv_pos) {
        const uint64_t space = me->file_recv_pos - position;
        // A larger distance means that compaction has dropped the byte. Further pulls raise
        // file_recv_pos and buf_tail by the same amount, so waiting doesn't bring it back and the
        // seek ends in the timeout.
        if (space <= me->buf_tail) {
          me->head = me->buf_tail - static_cast<uint32_t>(space);
          me->read_pos = position;
          return 0;
        }
        BMEDIA_LOG("%s [seek] me->file_recv_pos=%u,pos=%u,space=%u,me->buf_tail=%u.\n", kTag,
                   static_cast<unsigned>(me->file_recv_pos), static_cast<unsigned>(position),
                   static_cast<unsigned>(space), me->buf_tail);
        BMEDIA_LOG("%s [seek] the buf_tail is less than seek space, impossible!error!\n", kTag);
      }
    }
    sdk_os_sleep(5);
  }
  BMEDIA_LOG("%s [seek] time out error nowpos %x filepos %x needseekpos %d\n", kTag,
             static_cast<unsigned>(me->read_pos), static_cast<unsigned>(me->file_recv_pos), static_cast<int>(position));
  return -1;
}

int local_audiodecoder_mgr_pull_once(LocalSoundEffectAccess *me) {
  // Each pointer is loaded once, so the values tested are the ones used even if ioctl stores
  // others meanwhile.
  void *user = me->ad_handle.load();
  const LocalSoundEffectPull pull = me->pullfun.load();
  if (!user || !pull) {
    BMEDIA_LOG("%s [pull],but the ad_handle or pullfun is null.error!\n", kTag);
    return -1;
  }
  uint32_t ask = 0;
  {
    Hold hold(me);
    const uint32_t room = me->data_size - me->buf_tail;
    // A room of 100000 asks for 65536, one of 20000 for all 20000, and one of 4096 or less for
    // nothing, which avoids a run of tiny pulls near the end of the buffer.
    ask = room > kPullSize ? kPullSize : room > kMinRoom ? room : 0;
  }
  if (ask == 0) return 0;
  // The producer is offered the room and never more: an answer above it counts as the room,
  // so a producer that over-reports cannot run the copy past the buffer.
  int n = pull(user, me->pull_buf, static_cast<int>(ask));
  if (n > static_cast<int>(ask)) {
    ++me->oversized_pulls;
    BMEDIA_LOG("%s instance_num:%d pull answered %d for a room of %u, taken as the room\n", kTag, me->ins_id, n, ask);
    n = static_cast<int>(ask);
  }
  Hold hold(me);
  // A positive answer is data and -1 is the end. Anything else, 0 included, changes nothing, and
  // the next round asks again.
  if (n > 0) {
    std::memcpy(me->data_buf + me->buf_tail, me->pull_buf, static_cast<size_t>(n));
    me->buf_tail += static_cast<uint32_t>(n);
    me->file_recv_pos += static_cast<uint32_t>(n);
    std::memset(me->pull_buf, 0, kPullSize);
  } else if (n == -1) {
    // The length is stored before the flag, because ioctl reads both without the lock and must not
    // see the flag with an old length.
    me->file_len = me->file_recv_pos;
    me->finished.store(1);
    BMEDIA_LOG("%s instance_num:%d pull finished, file_len = %d !\n ", kTag, me->ins_id, static_cast<int>(me->file_len));
  }
  return 0;
}

// Drops consumed bytes by sliding the rest to the buffer's start. With head 200000 and tail
// 250000, 66384 bytes move down from index 183616, head becomes 16384 and tail 66384. The stream
// offsets stay as they are, so seeks still compute the right index.
void local_audiodecoder_mgr_compact(LocalSoundEffectAccess *me) {
  Hold hold(me);
  const uint32_t buffered = me->buf_tail - me->head;
  // Moves only when it pays: less than about 70 % of the buffer is unread (183498 bytes), more
  // than keep_back bytes lie before head, and the tail is within 16384 bytes of the buffer's end.
  if (me->head == 0 || buffered >= me->data_size / 10 * 7 || me->head <= me->keep_back ||
      me->buf_tail <= me->data_size - 16384)
    return;
  BMEDIA_LOG("%s[mem clear]tail=%d.\n", kTag, me->buf_tail);
  const int64_t count = static_cast<int64_t>(me->buf_tail) - me->head + me->keep_back;
  if (count <= 0) return;
  BMEDIA_LOG("%s[mem clear]start: head=%d,tail=%d.\n", kTag, me->head, me->buf_tail);
  // The ranges can overlap when much is unread, hence memmove.
  std::memmove(me->data_buf, me->data_buf + (me->head - me->keep_back), static_cast<size_t>(count));
  me->head = me->keep_back;
  me->buf_tail = static_cast<uint32_t>(count);
  BMEDIA_LOG("%s[mem clear]end: head=%d,tail=%d,move_len=%d.\n", kTag, me->head, me->buf_tail, static_cast<int>(count));
}

void local_audiodecoder_mgr_reset(LocalSoundEffectAccess *me) {
  Hold hold(me);
  std::memset(me->data_buf, 0, me->data_size);
  std::memset(me->pull_buf, 0, kPullSize);
  me->file_recv_pos = 0;
  me->head = 0;
  me->buf_tail = 0;
  // With the flag cleared the pull thread resumes pulling in its next round.
  me->finished.store(0);
}

void local_audiodecoder_mgr_pull_thread(LocalSoundEffectAccess *me) {
  while (me->stop.load() == 0) {
    // After the end neither pulling nor compaction runs, so what the buffer then holds stays
    // available to seeks.
    if (me->finished.load() == 0) {
      local_audiodecoder_mgr_pull_once(me);
      if (me->compaction.load() == 1) local_audiodecoder_mgr_compact(me);
    }
    sdk_os_sleep(2);
  }
}

// Answers the file slot's control codes. An unknown code is logged and returns 0, so a 0 does not
// show that a code is supported.
int local_audiodecoder_mgr_ioctl(intptr_t handle, int code, void *argument) {
  auto *me = reinterpret_cast<LocalSoundEffectAccess *>(handle);
  if (!me) return -1;
  auto *u64 = static_cast<BMediaU64 *>(argument);
  auto *word = static_cast<uint32_t *>(argument);
  switch (code) {
    case 1:
      if (!u64) return -1;
      return local_audiodecoder_mgr_seek(me, fromU64(*u64));
    case 2:
      BMEDIA_LOG("%s ioctl op:TAVRIX_FILE_SEEK_CUR, do nothing.\n", kTag);
      return 0;
    case 3:
      BMEDIA_LOG("%s ioctl op:TAVRIX_FILE_SEEK_END, do nothing.\n", kTag);
      return 0;
    case 6: {
      if (!u64) return -1;
      Hold hold(me);
      *u64 = toU64(me->read_pos);
      return 0;
    }
    case 9:
      if (!u64) return -1;
      *u64 = toU64(me->finished.load() ? me->file_len : 0);
      return 0;
    // Turns compaction on; no code here turns it off again.
    case 8203:
      me->compaction.store(1);
      return 0;
    case 8205: {
      if (!word) return -1;
      Hold hold(me);
      *word = me->buf_tail - me->head;
      return 0;
    }
    case 8206:
    case 8216:
      if (word) *word = me->data_size;
      return 0;
    case 8207:
      // Fill level in percent of the whole buffer: 131072 unread bytes of 262144 give 50.
      if (word) {
        Hold hold(me);
        *word = static_cast<uint32_t>(static_cast<uint64_t>(me->buf_tail - me->head) * 100 / me->data_size);
      }
      return 0;
    case 8208:
      if (word) {
        *word = 0;
        Hold hold(me);
        // True when the producer has ended and the reader has taken everything. Code 8209 reports
        // the producer's end alone, even with bytes still unread.
        if (me->finished.load() == 1 && me->buf_tail <= me->head) *word = 1;
      }
      return 0;
    case 8209:
      if (!word) return -1;
      *word = me->finished.load() == 1 ? 1 : 0;
      return 0;
    // The argument itself is the value stored here, not the address of one. The order of this code
    // and the next is free, since pulling waits for both.
    case 8212:
      me->ad_handle.store(argument);
      return 0;
    case 8213:
      me->pullfun.store(reinterpret_cast<LocalSoundEffectPull>(argument));
      return 0;
    default:
      BMEDIA_LOG("%s ioctl unkonwn op:%d\n", kTag, code);
      return 0;
  }
}

}  // extern "C"
