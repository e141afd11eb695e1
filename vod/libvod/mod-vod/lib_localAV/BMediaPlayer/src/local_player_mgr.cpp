// The local player manager: the access table, the instance numbers, the decoder-device slots
// and the players' primary memory.
//
// Threads: players open and close on the VOD loop and the sound-effect module's thread, the
// VOD tick runs on the VOD loop. g_mgrLock guards the manager record and the registered
// procedures, g_accessLock the access table; neither is held while anything is called out
// (the timer and close procedures run after the lock is released), and g_mgrLock is never
// taken while g_accessLock is held.
#include "local_player_mgr.h"

#include <strings.h>

#include <cstring>
#include <mutex>

#include "bmedia.h"
#include "bmedia_log.h"
#include "local_http_mgr.h"
#include "local_player_accesses.h"
#include "mc_mem.h"
#include "sdk_ini.h"
#include "storage_file.h"

namespace {

constexpr const char *kTag = "[VOD][AVPLAYER][MGR]";

// Two groups of parallel arrays: players and in_use share the instance number as index, while dev,
// dev_type and dev_player share the device slot. dev_count moves together with one of avm_count,
// mixer_count and ad_count whenever a device is fetched or released.
struct LocalPlayerMgr {
  void *players[LOCAL_PLAYER_INSTANCES];
  uint32_t in_use[LOCAL_PLAYER_INSTANCES];
  uint32_t next_instance;
  MixerDevMgr *mixer_dev_mgr;
  HardwareDecDev *dev[LOCAL_PLAYER_DEVICES];
  uint32_t dev_type[LOCAL_PLAYER_DEVICES];
  void *dev_player[LOCAL_PLAYER_DEVICES];
  uint32_t dev_count;
  uint32_t avm_count;
  uint32_t mixer_count;
  uint32_t ad_count;
};

// The address of the access member identifies an entry: _find_access hands it out and
// _release_access looks it up again. use_count is the number of finds not yet released, and an
// entry is valid while installed is 1.
struct AccessEntry {
  LocalPlayerAccess access;
  int16_t installed;
  int16_t use_count;
  int32_t kind;
};

// The manager record and what the player core registered; guarded by g_mgrLock.
LocalPlayerMgr *g_mgr = nullptr;
LocalPlayerTimerProc g_timerProc = nullptr;
int (*g_closeProc)(void *player) = nullptr;
std::mutex g_mgrLock;

// The access table lives for the whole process, whether or not a manager exists.
AccessEntry g_access[LOCAL_ACCESS_ENTRIES];
std::mutex g_accessLock;

// ---- The "file://" row: the storage file calls, typed as the table wants them. ----
intptr_t fileOpen(const char *name, const char *mode) { return tavrix_storage_file_open(name, mode); }
int fileClose(intptr_t handle) { return tavrix_storage_file_close(handle); }
int fileRead(intptr_t handle, void *buffer, int length) { return tavrix_storage_file_read(handle, buffer, length); }
int fileWrite(intptr_t handle, const void *buffer, int length) {
  return tavrix_storage_file_write(handle, buffer, length);
}
int fileIoctl(intptr_t handle, int code, void *argument) { return tavrix_storage_file_ioctl(handle, code, argument); }

LocalPlayerAccess row(const char *prefix, LocalAccessOpen open, LocalAccessClose close, LocalAccessRead read,
                      LocalAccessWrite write, LocalAccessIoctl ioctl) {
  LocalPlayerAccess record{};
  // The record starts zeroed and the copy stops one byte short, so the prefix stays terminated
  // even when it is cut.
  std::strncpy(record.prefix, prefix, sizeof record.prefix - 1);
  record.open = open;
  record.close = close;
  record.read = read;
  record.write = write;
  record.ioctl = ioctl;
  return record;
}

// The device table of a kind: its name and operations. The audio decoder's operations come
// with the audio-decoder device; until then its table names it and opens nothing.
void fillDevice(int kind, HardwareDecDev &dev) {
  const char *name = kind == LOCAL_DEC_AVM ? "AVMgr" : kind == LOCAL_DEC_MIXER ? "mixer" : "soundeffect";
  // Clearing first leaves null operations for a kind that none of the branches below handles.
  dev = HardwareDecDev{};
  std::strncpy(dev.name, name, sizeof dev.name - 1);
  if (kind == LOCAL_DEC_AVM) {
    dev.open = dec_dev_avm_open;
    dev.close = dec_dev_avm_close;
    dev.push = dec_dev_avm_push;
    dev.ioctl = dec_dev_avm_ioctl;
  } else if (kind == LOCAL_DEC_MIXER) {
    dev.open = hardware_dec_dev_mixer_open;
    dev.close = hardware_dec_dev_mixer_close;
    dev.push = hardware_dec_dev_mixer_push;
    dev.ioctl = hardware_dec_dev_mixer_ioctl;
  } else if (kind == LOCAL_DEC_AUDIO) {
    dev.open = local_player_ad_dev_open;
    dev.close = local_player_ad_dev_close;
    dev.push = local_player_ad_dev_push;
    dev.ioctl = local_player_ad_dev_ioctl;
  }
}

}  // namespace

extern "C" {

// ---- Lifecycle ----

intptr_t local_player_mgr_new(void) {
  // Allocated before g_mgrLock is taken, so the lock is not held during the allocation; the block
  // is given back when a manager turns out to exist.
  auto *mgr = static_cast<LocalPlayerMgr *>(McMem_calloc(1, sizeof(LocalPlayerMgr), __FILE__, __LINE__));
  if (!mgr) {
    BMEDIA_LOG("%s Local AVPLayer Create Failed!\n", kTag);
    // The same token is returned on failure, so it does not tell the caller whether a manager
    // exists.
    return LOCAL_PLAYER_MGR_TOKEN;
  }
  {
    std::lock_guard hold(g_mgrLock);
    if (g_mgr) {
      // A second creation keeps the manager that exists.
      McMem_free(mgr, __FILE__, __LINE__);
      return LOCAL_PLAYER_MGR_TOKEN;
    }
    g_mgr = mgr;
  }
  MixerDevMgr *mixers = mixer_dev_mgr_new();
  {
    std::lock_guard hold(g_mgrLock);
    // The lock was let go while the mixer manager was made, so g_mgr may have changed and is
    // compared again before it is written through.
    if (g_mgr == mgr) g_mgr->mixer_dev_mgr = mixers;
  }
  _install_accesses();
  return LOCAL_PLAYER_MGR_TOKEN;
}

// Works in three steps: note the players that hold a device, close them with the manager still in
// place, then detach and free the record. Detaching earlier would make the releases done by those
// closes return without effect.
void local_player_mgr_delete(intptr_t) {
  BMEDIA_LOG("%s begin to destroy avplayer mgr \n", kTag);
  void *holders[LOCAL_PLAYER_DEVICES] = {};
  int (*close)(void *) = nullptr;
  {
    std::lock_guard hold(g_mgrLock);
    if (!g_mgr) return;
    close = g_closeProc;
    for (int i = 0; i < LOCAL_PLAYER_DEVICES; ++i) {
      if (g_mgr->dev[i] && g_mgr->dev_player[i]) holders[i] = g_mgr->dev_player[i];
    }
  }
  // The players holding a device are closed outside the lock: their close gives the device
  // and the instance number back through this manager.
  for (void *player : holders) {
    if (player && close) close(player);
  }
  LocalPlayerMgr *mgr = nullptr;
  {
    // g_mgr is read afresh because the lock was released for the closes. Of two deletions running
    // together, one takes the pointer and the other finds null, so the record is freed once.
    std::lock_guard hold(g_mgrLock);
    mgr = g_mgr;
    g_mgr = nullptr;
  }
  if (!mgr) return;
  mixer_dev_mgr_delete(mgr->mixer_dev_mgr);
  McMem_free(mgr, __FILE__, __LINE__);
}

// Copies the players in use under the lock and calls the procedure after it. A procedure that
// fetches or releases an instance number or device takes g_mgrLock itself, and std::mutex cannot
// be locked twice by one thread.
void local_player_mgr_on_timer(intptr_t, uintptr_t a, uintptr_t b, uintptr_t c) {
  void *players[LOCAL_PLAYER_INSTANCES] = {};
  LocalPlayerTimerProc proc = nullptr;
  {
    std::lock_guard hold(g_mgrLock);
    if (!g_mgr) return;
    proc = g_timerProc;
    for (int i = 0; i < LOCAL_PLAYER_INSTANCES; ++i) {
      if (g_mgr->in_use[i] == 1) players[i] = g_mgr->players[i];
    }
  }
  if (!proc) return;
  for (int i = 0; i < LOCAL_PLAYER_INSTANCES; ++i) {
    if (players[i]) proc(players[i], a, b, c);
  }
}

void local_player_mgr_set_timer_proc(LocalPlayerTimerProc proc) {
  std::lock_guard hold(g_mgrLock);
  g_timerProc = proc;
}

// The procedure is what local_player_mgr_delete uses to close players; while it is null, deletion
// closes none of them.
void local_player_mgr_set_close_proc(int (*close)(void *player)) {
  std::lock_guard hold(g_mgrLock);
  g_closeProc = close;
}

// ---- The access table ----

int _install_accesses(void) {
  const LocalPlayerAccess rows[] = {
      row("file://", fileOpen, fileClose, fileRead, fileWrite, fileIoctl),
      row("http://", local_http_mgr_open, local_http_mgr_close, local_http_mgr_read, local_http_mgr_write,
          local_http_mgr_ioctl),
      row("cache://", local_cache_file_open, local_cache_file_close, local_cache_file_read, local_cache_file_write,
          local_cache_mgr_ioctl),
      row("ui://", local_ui_file_open, local_ui_file_close, local_ui_file_read, local_ui_file_write,
          local_ui_file_ioctl),
      row("mmaddr://", local_mmaddr_file_open, local_mmaddr_file_close, local_mmaddr_file_read,
          local_mmaddr_file_write, local_mmaddr_file_ioctl),
      row("dvb://", local_transport_file_open, local_trans_close, local_transport_mgr_read, local_transport_mgr_write,
          local_transport_mgr_ioctl),
      row("soundeffect://", local_audiodecoder_mgr_open, local_audiodecoder_mgr_close, local_audiodecoder_mgr_read,
          local_audiodecoder_mgr_write, local_audiodecoder_mgr_ioctl),
  };
  for (const auto &record : rows) {
    // The table outlives the manager: a manager made again refreshes its built-in rows in
    // place instead of adding them a second time.
    bool refreshed = false;
    {
      std::lock_guard hold(g_accessLock);
      for (auto &entry : g_access) {
        // Matches on the exact prefix and replaces just the access record, so the entry keeps its
        // id, kind and use count, and pointers already handed out still point at a filled entry.
        if (entry.installed != 1 || std::strcmp(entry.access.prefix, record.prefix) != 0) continue;
        entry.access = record;
        refreshed = true;
        break;
      }
    }
    // The table lock is released before this call because _install_access takes it again.
    if (!refreshed) _install_access(&record);
  }
  return 0;
}

// Takes the first free entry and returns its index plus LOCAL_ACCESS_FIRST_ID, or 0 when the table
// is full or the record is null. It does not look for an equal prefix; _install_accesses does that
// for the built-in rows.
int _install_access(const LocalPlayerAccess *record) {
  if (!record) return 0;
  std::lock_guard hold(g_accessLock);
  for (int i = 0; i < LOCAL_ACCESS_ENTRIES; ++i) {
    AccessEntry &entry = g_access[i];
    if (entry.installed == 1) continue;
    entry.access = *record;
    // The record comes from the caller, and later strlen and strcmp calls on the prefix depend on
    // this terminator.
    entry.access.prefix[sizeof entry.access.prefix - 1] = '\0';
    entry.installed = 1;
    // The kind is worked out by the same function that _find_access applies to a URL, so the two
    // values can be compared directly.
    entry.kind = BMedia_get_url_kind(entry.access.prefix);
    return LOCAL_ACCESS_FIRST_ID + i;
  }
  BMEDIA_LOG("%s, _install_access(%.*s) fail!\n", kTag, LOCAL_ACCESS_PREFIX_SIZE, record->prefix);
  return 0;
}

// Both the kind and the prefix must match, the prefix without regard to case, and the first match
// in table order wins. A successful find raises the use count and must be paired with one
// _release_access; the returned pointer leads into the table and is not to be freed.
LocalPlayerAccess *_find_access(const char *url) {
  if (url) {
    const int kind = BMedia_get_url_kind(url);
    std::lock_guard hold(g_accessLock);
    for (auto &entry : g_access) {
      if (entry.installed != 1 || entry.kind != kind) continue;
      const size_t n = std::strlen(entry.access.prefix);
      if (strncasecmp(entry.access.prefix, url, n) != 0) continue;
      ++entry.use_count;
      return &entry.access;
    }
  }
  BMEDIA_LOG("%s, _find_access fail! protocal:%s\n", kTag, url ? url : "(null)");
  return nullptr;
}

// The two locks are taken one after the other, not nested. Without a manager the count is left
// alone, and a pointer that is not a table entry is ignored.
void _release_access(LocalPlayerAccess *record) {
  {
    std::lock_guard hold(g_mgrLock);
    if (!g_mgr) return;
  }
  std::lock_guard hold(g_accessLock);
  for (auto &entry : g_access) {
    if (&entry.access != record) continue;
    if (entry.use_count > 0) --entry.use_count;
    return;
  }
}

// Answers -1 for a pointer outside the table, which keeps it apart from an entry with no users.
int local_player_access_use_count(const LocalPlayerAccess *record) {
  std::lock_guard hold(g_accessLock);
  for (const auto &entry : g_access) {
    if (&entry.access == record) return entry.use_count;
  }
  return -1;
}

int _uninstall_access(int id) {
  {
    std::lock_guard hold(g_mgrLock);
    if (!g_mgr) return -1;
  }
  if (id < LOCAL_ACCESS_FIRST_ID || id >= LOCAL_ACCESS_FIRST_ID + LOCAL_ACCESS_ENTRIES) return -1;
  std::lock_guard hold(g_accessLock);
  // Turns the id from _install_access back into an index. Once installed is 0, _find_access passes
  // the entry over and the next _install_access may fill it.
  AccessEntry &entry = g_access[id - LOCAL_ACCESS_FIRST_ID];
  entry.access = LocalPlayerAccess{};
  entry.installed = 0;
  return -1;
}

// ---- Memory and instance numbers ----

void *_fetch_primary_mem(const uint32_t *size) {
  // A missing or zero size gives null; otherwise the block comes zeroed and goes back through
  // _release_primary_mem.
  if (!size || *size == 0) return nullptr;
  return McMem_calloc(1, *size, __FILE__, __LINE__);
}

void _release_primary_mem(void *block) {
  if (block) McMem_free(block, __FILE__, __LINE__);
}

// Searches from next_instance and wraps round, so a number just released is not handed out again
// while later ones are free. With next_instance at 2 and number 2 busy, it takes 3 and continues
// from the one after it next time. The result is -1 when the numbers are used up or no manager
// exists.
int _fetch_instance_num(void *player) {
  int number = -1;
  {
    std::lock_guard hold(g_mgrLock);
    if (!g_mgr) return -1;
    for (uint32_t tries = 0; tries < LOCAL_PLAYER_INSTANCES; ++tries) {
      const uint32_t n = (g_mgr->next_instance + tries) % LOCAL_PLAYER_INSTANCES;
      if (g_mgr->in_use[n] != 0) continue;
      g_mgr->in_use[n] = 1;
      g_mgr->players[n] = player;
      g_mgr->next_instance = (n + 1) % LOCAL_PLAYER_INSTANCES;
      number = static_cast<int>(n);
      break;
    }
  }
  BMEDIA_LOG("%s, _fetch_instance_num:%d\n", kTag, number);
  return number;
}

// Numbers out of range are ignored, so the -1 of a failed fetch can be passed in.
void _release_instance_num(int number) {
  std::lock_guard hold(g_mgrLock);
  if (!g_mgr || number < 0 || number >= LOCAL_PLAYER_INSTANCES) return;
  g_mgr->in_use[number] = 0;
  g_mgr->players[number] = nullptr;
}

// Packs the players at the front of out and returns how many there are. The caller's array needs
// room for LOCAL_PLAYER_INSTANCES pointers, and entries past the returned count are not written.
int _get_used_player_handle(void **out) {
  std::lock_guard hold(g_mgrLock);
  if (!g_mgr || !out) return 0;
  int count = 0;
  for (int i = 0; i < LOCAL_PLAYER_INSTANCES; ++i) {
    if (g_mgr->in_use[i] == 1) out[count++] = g_mgr->players[i];
  }
  return count;
}

int _avplayer_get_instance_num(void) {
  std::lock_guard hold(g_mgrLock);
  if (!g_mgr) return 0;
  int count = 0;
  for (uint32_t flag : g_mgr->in_use) count += flag == 1;
  return count;
}

// ---- Decoder devices ----

int _fetch_hardware_dec_device(HardwareDecRequest *request, HardwareDecDev *dev) {
  // The setting is read before the lock is taken, so the lookup does not run under g_mgrLock.
  const char *select = sdk_ini_getString("pcm-select-device");
  std::unique_lock hold(g_mgrLock);
  if (!g_mgr || g_mgr->dev_count >= LOCAL_PLAYER_DEVICES || !request || !dev) {
    hold.unlock();
    BMEDIA_LOG("%s, _fetch_hardware_dec_device fail! \n", kTag);
    return -1;
  }
  LocalPlayerMgr &m = *g_mgr;
  const bool pcmAudio =
      request->media_type >= LOCAL_MEDIA_AUDIO_ONLY_FIRST && request->audio_stream_type == LOCAL_AUDIO_STREAM_PCM;
  int kind = 0;
  // UINT32_MAX means that there is nothing to log; a full mixer count is remembered here and
  // written out after the unlock.
  uint32_t mixerLogged = UINT32_MAX;
  // An explicit request for the audio decoder goes first. With the setting "mixer", PCM audio goes
  // to a mixer and other streams to the AVM when it is free. Without it, the AVM goes to a player
  // opened as the sole instance, and PCM audio falls back to a mixer. A second player with PCM
  // audio therefore gets a mixer, and one without PCM is refused.
  if (request->decoder_type == LOCAL_DEC_AUDIO) {
    kind = LOCAL_DEC_AUDIO;
  } else if (select && strcasecmp(select, "mixer") == 0) {
    if (pcmAudio) {
      if (m.mixer_count < LOCAL_PLAYER_DEVICES)
        kind = LOCAL_DEC_MIXER;
      else
        mixerLogged = m.mixer_count;
    } else if (m.avm_count == 0) {
      kind = LOCAL_DEC_AVM;
    }
  } else if (m.avm_count == 0 && request->instances_at_open == 1) {
    kind = LOCAL_DEC_AVM;
  } else if (pcmAudio && m.mixer_count < LOCAL_PLAYER_DEVICES) {
    kind = LOCAL_DEC_MIXER;
  }
  if (kind == 0) {
    // Copied while the lock is still held, because the log line is written after it is released.
    const uint32_t avm = m.avm_count;
    const uint32_t mixer = m.mixer_count;
    hold.unlock();
    if (mixerLogged != UINT32_MAX) BMEDIA_LOG("%s, mixer_cnt=%u \n", kTag, mixerLogged);
    BMEDIA_LOG("%s, _fetch_hardware_dec_device fail! avm count:%u, mixer count:%u\n", kTag, avm, mixer);
    return -1;
  }
  fillDevice(kind, *dev);
  if (kind == LOCAL_DEC_AVM) ++m.avm_count;
  if (kind == LOCAL_DEC_MIXER) ++m.mixer_count;
  if (kind == LOCAL_DEC_AUDIO) ++m.ad_count;
  // The choice is written back so that the caller learns which kind it received.
  request->decoder_type = kind;
  // A free slot exists: dev_count was found below LOCAL_PLAYER_DEVICES under this same lock, and
  // it rises and falls with the slots. The table keeps the caller's dev pointer, so that storage
  // must outlive the device's use until __release_hardware_dec_device.
  for (int i = 0; i < LOCAL_PLAYER_DEVICES; ++i) {
    if (m.dev[i]) continue;
    m.dev[i] = dev;
    m.dev_type[i] = static_cast<uint32_t>(kind);
    m.dev_player[i] = request->player;
    break;
  }
  ++m.dev_count;
  hold.unlock();
  if (kind == LOCAL_DEC_AVM) BMEDIA_LOG("%s, _fetch_hardware_dec_device use avm \n", kTag);
  if (kind == LOCAL_DEC_MIXER) BMEDIA_LOG("%s, _fetch_hardware_dec_device use mixer device \n", kTag);
  if (kind == LOCAL_DEC_AUDIO) BMEDIA_LOG("%s, _fetch_hardware_dec_device use AUDIODECODER. \n", kTag);
  return 0;
}

// Finds the slot by the device's address; an unknown device, or one already released, changes
// nothing.
void __release_hardware_dec_device(HardwareDecDev *dev) {
  {
    std::lock_guard hold(g_mgrLock);
    if (!g_mgr || !dev) return;
    LocalPlayerMgr &m = *g_mgr;
    int slot = -1;
    for (int i = 0; i < LOCAL_PLAYER_DEVICES; ++i) {
      if (m.dev[i] == dev) {
        slot = i;
        break;
      }
    }
    if (slot < 0) return;
    // The type stored at fetch time decides which count drops, so the counts stay right whatever
    // the caller did to its request since.
    uint32_t *count = m.dev_type[slot] == LOCAL_DEC_AVM     ? &m.avm_count
                      : m.dev_type[slot] == LOCAL_DEC_MIXER ? &m.mixer_count
                                                            : &m.ad_count;
    if (*count > 0) --*count;
    if (m.dev_count > 0) --m.dev_count;
    m.dev[slot] = nullptr;
    m.dev_type[slot] = 0;
    m.dev_player[slot] = nullptr;
  }
  BMEDIA_LOG("%s, __release_hardware_dec_device OK\n", kTag);
}

}  // extern "C"
