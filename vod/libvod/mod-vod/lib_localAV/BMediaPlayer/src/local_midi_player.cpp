// The MIDI player: the probe of the file's header and first track, the song loaded whole
// through the file slot into the synthesiser, PCM rendered into the player's area and timed by
// the bytes handed out, whole-second seeks, and the format header first on platform 256.
//
// The synthesiser is one per process: the first player loads its configuration from the patch
// archive, the last one gone releases it, and every synthesiser call holds g_synthLock.
#include "local_midi_player.h"
#include "vod_shared_helpers.h"

#include <wildmidi_lib.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "bmedia.h"
#include "bmedia_es.h"
#include "bmedia_log.h"
#include "local_audio_frames.h"
#include "local_player_file.h"

namespace {

constexpr const char *kTag = "[VOD][AVPLAYER][MIDI]";
constexpr uint16_t kAudioPcm = 10;  // the PCM codec and audio stream type
constexpr uint32_t kProbeBytes = 1024;
constexpr uint32_t kSongContext = 256;
constexpr uint32_t kNoTime = 0xFFFFFFFFu;

// Sits at the front of the work area handed to create, followed by song_context, pcm and rest,
// which point into that same area. The one thing held outside it is song, and a non-null song
// stands for exactly one counted user of the synthesiser.
struct LocalMidiPlayer {
  int32_t file;
  int32_t source_kind;
  int32_t speed;
  LocalAvInfo info;
  uint8_t *pcm;
  uint32_t pcm_size;
  uint8_t *song_context;
  uint32_t song_context_size;
  uint8_t *rest;
  uint32_t rest_size;
  LocalMediaBlock block;
  int32_t initialised;
  int32_t platform;
  // Raised by reset and seekto, and cleared by the next block_getdata on every platform, whether
  // or not a header block goes out.
  int32_t header_due;
  int32_t ended;
  // Counts rendered PCM only, never header bytes, because block times are derived from it. A seek
  // overwrites it with the byte offset of the target second.
  uint64_t bytes_played;
  midi *song;
};

// Not recursive: takeSynth and giveSynth run with it already held by playMidiInit or releaseSong,
// so neither may lock it again. It also guards g_synthUsers.
std::mutex g_synthLock;
int g_synthUsers = 0;

LocalMidiPlayer *playerOf(void *handle) { return static_cast<LocalMidiPlayer *>(handle); }

// File loader given to the synthesiser, reading by name from the opened archive. The buffer has
// one byte more than the file, set to zero and not counted in *size. An empty file yields a valid
// buffer with size 0; a missing file or short read yields null and leaves *size untouched.
void *allocateFile(const char *name, uint32_t *size) {
  MidiResFile *res = midi_open_file(name, 0, 0);
  if (!res) return nullptr;
  const uint32_t n = midi_res_size(res);
  auto *buffer = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(n) + 1));
  if (buffer) {
    const int got = n ? midi_res_read(res, buffer, static_cast<int>(n)) : 0;
    if (got != static_cast<int>(n)) {
      std::free(buffer);
      buffer = nullptr;
    } else {
      buffer[n] = 0;
      *size = n;
    }
  }
  midi_res_close(res);
  return buffer;
}
void freeFile(void *buffer) { std::free(buffer); }

// Loads the configuration for the first user; true when the synthesiser is ready. Holds
// g_synthLock.
bool takeSynth() {
  if (g_synthUsers > 0) {
    ++g_synthUsers;
    return true;
  }
  // The archive must be open before WildMidi_InitVIO, which reads its configuration through
  // allocateFile. If that fails the archive is closed again and the count stays 0, so the next
  // player starts from scratch.
  if (midi_cfgs_init(LOCAL_MIDI_ARCHIVE_PATH) != 0) return false;
  static _WM_VIO vio{allocateFile, freeFile};
  if (WildMidi_InitVIO(&vio, LOCAL_MIDI_CONFIG_NAME, LOCAL_MIDI_RATE, 0) != 0) {
    BMEDIA_LOG("%s synthesiser configuration failed: %s\n", kTag, WildMidi_GetError());
    WildMidi_ClearError();
    midi_cfgs_exit();
    return false;
  }
  g_synthUsers = 1;
  return true;
}
// Drops one user, with g_synthLock held by the caller. Only the step from 1 to 0 tears down, in
// the reverse order of takeSynth: the synthesiser first, then the archive it loaded from.
void giveSynth() {
  if (g_synthUsers <= 0 || --g_synthUsers > 0) return;
  WildMidi_Shutdown();
  midi_cfgs_exit();
}

using vodutil::be32;

using localaudio::fileLength;
using localaudio::readSome;
using localaudio::seekFile;

// The song read whole from the file's start; -2 when it cannot be read, -1 without the
// synthesiser, 0 with the song loaded and its length in whole seconds (plus 2 when not 0).
int playMidiInit(LocalMidiPlayer &me, uint64_t length, int *seconds) {
  *seconds = 0;
  if (length == 0 || length > LOCAL_MIDI_MAX_SONG) return -2;
  std::vector<uint8_t> song(static_cast<size_t>(length));
  seekFile(me.file, 0);
  if (readSome(me.file, song.data(), static_cast<int>(song.size())) != static_cast<int>(song.size())) return -2;
  // Taken only after the file has been read, so slow input does not hold up other players'
  // rendering.
  std::lock_guard hold(g_synthLock);
  if (!takeSynth()) return -1;
  me.song = WildMidi_OpenBuffer(song.data(), static_cast<uint32_t>(song.size()));
  if (!me.song) {
    BMEDIA_LOG("%s song refused: %s\n", kTag, WildMidi_GetError());
    WildMidi_ClearError();
    // Undoes takeSynth directly. releaseSong would not do here: it takes the lock already held,
    // and it returns early when song is null.
    giveSynth();
    return -2;
  }
  const _WM_Info *info = WildMidi_GetInfo(me.song);
  // Rounded down before the 2 is added: a song of 10.7 seconds gives 10 and reports 12, while one
  // under a second gives 0, which create treats as a failure.
  const uint32_t whole = info ? info->approx_total_samples / LOCAL_MIDI_RATE : 0;
  *seconds = static_cast<int>(whole ? whole + 2 : 0);
  return 0;
}

// Safe to repeat: song is nulled under the lock, so a second call neither closes it twice nor
// drops another user's count.
void releaseSong(LocalMidiPlayer &me) {
  std::lock_guard hold(g_synthLock);
  if (!me.song) return;
  WildMidi_Close(me.song);
  me.song = nullptr;
  giveSynth();
}

// Bytes rendered into the PCM area; 0 when nothing came yet, -1 at the end or without a song.
int render(LocalMidiPlayer &me) {
  std::lock_guard hold(g_synthLock);
  if (!me.song) return -1;
  // The size is rounded down to whole frames of 4 bytes (two 16-bit channels), since pcm_size may
  // be any number when the area takes all the space left; 1003 becomes 1000.
  const int n = WildMidi_GetOutput(me.song, reinterpret_cast<int8_t *>(me.pcm), me.pcm_size & ~3u);
  return n > 0 ? n : -1;
}

}  // namespace

extern "C" {

// The file handle is an integer carried in the pointer argument. A buffer under kProbeBytes fails
// without the file being touched; otherwise the file is left rewound to its start.
int local_midi_player_probe(void *file, void *buffer, uint32_t length) {
  const int h = static_cast<int>(reinterpret_cast<intptr_t>(file));
  bool ok = false;
  if (buffer && length >= kProbeBytes) {
    auto *p = static_cast<uint8_t *>(buffer);
    seekFile(h, 0);
    const int got = readSome(h, p, static_cast<int>(kProbeBytes));
    const uint64_t size = fileLength(h, local_player_file_get_type(h));
    seekFile(h, 0);
    if (got >= 8 && std::memcmp(p, "MThd", 4) == 0) {
      // Computed in 64 bits so that a huge length field cannot wrap. With the usual header length
      // of 6 the track starts at 14, its length is read at 18 and its body starts at 22; a track
      // length of 100 then needs a file of at least 122 bytes.
      const uint64_t track = 8ull + be32(p + 4);
      // The header and the first track's length lie in what was read, and that track ends
      // within the file.
      if (track + 8 <= static_cast<uint64_t>(got) && std::memcmp(p + track, "MTrk", 4) == 0)
        ok = track + 8 + be32(p + track + 4) <= size;
    }
  }
  BMEDIA_LOG(ok ? "%s Probe OK,It's a Midi File\n" : "%s Probe Failed,It isn't a Midi File\n", kTag);
  return ok ? 0 : -1;
}

void *local_midi_player_create(void *file, void *work, uint32_t work_size, int info_flag) {
  // This check also keeps the later subtractions from going below zero: once it passes, left is at
  // least LOCAL_MIDI_PCM_AREA.
  const uint32_t need = sizeof(LocalMidiPlayer) + kSongContext + LOCAL_MIDI_PCM_AREA;
  if (!work || work_size < need) {
    BMEDIA_LOG("%s Create Player failed\n", kTag);
    return nullptr;
  }
  std::memset(work, 0, work_size);
  auto *me = new (work) LocalMidiPlayer{};
  auto *at = static_cast<uint8_t *>(work) + sizeof(LocalMidiPlayer);
  me->song_context = at;
  me->song_context_size = kSongContext;
  at += kSongContext;
  me->pcm = at;
  const uint32_t left = work_size - static_cast<uint32_t>(sizeof(LocalMidiPlayer)) - kSongContext;
  // With info_flag 256 the PCM area takes everything left and rest_size becomes 0. Otherwise the
  // surplus goes to rest, rounded down to a multiple of 16.
  me->pcm_size = info_flag == 256 ? left : LOCAL_MIDI_PCM_AREA;
  me->rest = at + me->pcm_size;
  me->rest_size = (left - me->pcm_size) & ~15u;
  me->file = static_cast<int32_t>(reinterpret_cast<intptr_t>(file));
  me->speed = 1;
  me->info.audio_type = kAudioPcm;
  me->info.video_type = 0;
  me->info.push_mode = 4;
  me->platform = BMedia_get_platform_type();
  me->source_kind = local_player_file_get_type(me->file);
  const uint64_t length = fileLength(me->file, me->source_kind);
  me->info.file_size = BMediaU64{static_cast<uint32_t>(length >> 32), static_cast<uint32_t>(length)};
  seekFile(me->file, 0);
  int seconds = 0;
  if (playMidiInit(*me, length, &seconds) != 0) {
    BMEDIA_LOG("%s Create Player failed\n", kTag);
    return nullptr;
  }
  if (seconds == 0) {
    BMEDIA_LOG("%s Midi Init Failed \n", kTag);
    // The song did load here, so it must be given back. When playMidiInit itself fails, it has
    // already released what it took.
    releaseSong(*me);
    BMEDIA_LOG("%s Create Player failed\n", kTag);
    return nullptr;
  }
  me->initialised = 1;
  BMEDIA_LOG("%s midi init ok\n", kTag);
  me->info.duration = static_cast<uint32_t>(seconds) * 1000;
  me->info.audio_num = 1;
  me->info.aud_chnl_sel = 0;
  LocalAvAudio &a = me->info.audio[0];
  a.valid = 1;
  a.pid = 0;
  a.codec = kAudioPcm;
  a.channels = 2;
  a.bits_per_sample = 16;
  a.sample_rate = LOCAL_MIDI_RATE;
  BMedia_audio_codec_name(kAudioPcm, a.codec_name);
  me->info.video.present = 0;
  me->block.data = me->pcm;
  BMEDIA_LOG("%s Create Player Successful totaltime = %u\n", kTag, me->info.duration);
  return me;
}

// Gives back the song and its share of the synthesiser. The work area and the file handle are not
// freed or closed here.
void local_midi_player_destroy(void *handle) {
  if (LocalMidiPlayer *me = playerOf(handle)) releaseSong(*me);
}

int local_midi_player_reset(void *handle) {
  LocalMidiPlayer *me = playerOf(handle);
  if (!me) return 0;
  seekFile(me->file, 0);
  me->bytes_played = 0;
  me->header_due = 1;
  me->ended = 0;
  return 0;
}

int local_midi_player_setspeed(void *handle, int speed) {
  LocalMidiPlayer *me = playerOf(handle);
  if (speed != 1) BMEDIA_LOG("%s Audio do not support set speed\n", kTag);
  if (me) me->speed = 1;
  BMEDIA_LOG("%s set speed to %d \n", kTag, 1);
  return -1;
}

int local_midi_player_seekto(void *handle, uint32_t ms) {
  LocalMidiPlayer *me = playerOf(handle);
  if (!me) return 0;
  BMEDIA_LOG("%s seek input %u\n", kTag, ms);
  {
    std::lock_guard hold(g_synthLock);
    if (me->song) {
      // Whole seconds only, and bytes_played below uses the same division so that times match the
      // sound: a seek to 12700 ms lands on second 12, and the next PCM block is stamped 12000.
      unsigned long sample = static_cast<unsigned long>(ms / 1000) * LOCAL_MIDI_RATE;
      WildMidi_FastSeek(me->song, &sample);
    }
  }
  me->bytes_played = static_cast<uint64_t>(ms / 1000) * LOCAL_MIDI_BYTE_RATE;
  me->header_due = 1;
  me->ended = 0;
  return 0;
}

LocalMediaBlock *local_midi_player_iframe_getnext(void *, uint32_t) { return nullptr; }
LocalMediaBlock *local_midi_player_iframe_getprev(void *, uint32_t) { return nullptr; }
int local_midi_player_net_seekto(void *, uint32_t, int) { return -1; }
int local_midi_player_seek_iframe_pos(void *) { return 0; }

// Each call reuses the same block and PCM area, so the caller must be done with one block before
// asking for the next.
LocalMediaBlock *local_midi_player_block_getdata(void *handle) {
  LocalMidiPlayer *me = playerOf(handle);
  if (!me || !me->initialised || me->ended) {
    BMEDIA_LOG("%s getdata return ERR\n", kTag);
    return nullptr;
  }
  LocalMediaBlock &b = me->block;
  b.data = me->pcm;
  b.kind = 0;
  b.key_frame = 0;
  if (me->header_due) {
    me->header_due = 0;
    if (me->platform == 256) {
      // The header overwrites the start of the PCM area and goes out alone with no time. Nothing
      // is rendered in this call, so the song's position does not move.
      b.length = static_cast<uint32_t>(BMedia_make_wav_header(me->pcm, &me->info));
      b.time = kNoTime;
      BMEDIA_LOG("%s For Brcm Return After Seek\n", kTag);
      return &b;
    }
  }
  const int n = render(*me);
  if (n < 0) {
    // Sticks until a seek or reset clears it; later calls return null without reaching the
    // synthesiser.
    me->ended = 1;
    BMEDIA_LOG("%s getdata return ERR\n", kTag);
    return nullptr;
  }
  b.length = static_cast<uint32_t>(n);
  // Taken before n is added, so the time is that of the block's first byte: half of
  // LOCAL_MIDI_BYTE_RATE already played gives 500 ms.
  b.time = static_cast<uint32_t>(me->bytes_played * 1000 / LOCAL_MIDI_BYTE_RATE);
  me->bytes_played += static_cast<uint32_t>(n);
  BMEDIA_LOG("%s get block->size:%d, block->time:%d\n", kTag, n, static_cast<int>(b.time));
  return &b;
}

int local_midi_player_getinfo(void *handle, LocalAvInfo *out) {
  LocalMidiPlayer *me = playerOf(handle);
  if (!me || !out) return -1;
  *out = me->info;
  return 0;
}

const LocalFormatPlayer *local_midi_player_ops(void) {
  // Filled once, on the first call, and shared by all players. Entries not assigned here stay
  // null.
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_midi_player_create;
    o.destroy = local_midi_player_destroy;
    o.setspeed = local_midi_player_setspeed;
    o.seekto = local_midi_player_seekto;
    o.iframe_getnext = local_midi_player_iframe_getnext;
    o.iframe_getprev = local_midi_player_iframe_getprev;
    o.block_getdata = local_midi_player_block_getdata;
    o.seekto_http = local_midi_player_net_seekto;
    o.seek_iframe_pos = local_midi_player_seek_iframe_pos;
    o.copy_info = local_midi_player_getinfo;
    o.reset = local_midi_player_reset;
    return o;
  }();
  return &ops;
}

}  // extern "C"
