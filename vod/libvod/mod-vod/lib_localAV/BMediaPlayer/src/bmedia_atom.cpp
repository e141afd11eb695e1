// The media library's atom readers: MP4 box headers and bodies with the network-source retry
// loops, RIFF chunk headers and bodies, and the skips that move a slot over or into atoms.
// Runs on the calling player's thread; the retry loops block it (10 ms a pass, bounded).
#include "bmedia.h"
#include "vod_shared_helpers.h"
#include "bmedia_atom.h"
#include "bmedia_log.h"
#include "local_player_file.h"
#include "sdk_os.h"

#include <cstring>

namespace {

constexpr int kRetrySleepMs = 10;
constexpr int kHeaderPasses = 100;
constexpr int kBodyPasses = 1000;
constexpr int kFirstNetworkKind = LOCAL_URL_HTTP;

uint64_t toU64(BMediaU64 v) { return (static_cast<uint64_t>(v.high) << 32) | v.low; }
BMediaU64 fromU64(uint64_t v) { return BMediaU64{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

using vodutil::be32;
uint32_t le32(const uint8_t *p) {
  return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) |
         p[0];
}
char printable(uint32_t type, int shift) {
  char c = static_cast<char>((type >> shift) & 0xFF);
  return c >= 0x20 && c < 0x7F ? c : '.';
}

bool isNetwork(int slot) { return local_player_file_get_type(slot) >= kFirstNetworkKind; }

// The slot's recorded length; a network slot that has none yet is asked for it (control 9
// records what it answers).
uint64_t lengthOf(int slot) {
  BMediaU64 length{0, 0};
  if (local_player_file_get_pos(slot, &length) != 0) return 0;
  if (toU64(length) == 0 && isNetwork(slot)) {
    BMediaU64 asked{0, 0};
    if (local_player_file_ioctl(slot, TAVRIX_FILE_GET_LENGTH, &asked) == 0) length = asked;
  }
  return toU64(length);
}

// One read of a retry pass. A network access answers a read only once all the bytes asked for
// have arrived (and fails when they do not come in time), so a pass over a network source
// asks for no more than the slot says is ready: what has not arrived yet is then a short
// read, which the caller waits for, and not a failure.
int readPass(int slot, uint8_t *buffer, uint32_t missing, bool network) {
  if (network) {
    uint32_t ready = 0;
    if (local_player_file_ioctl(slot, LOCAL_FILE_READY_BYTES, &ready) == 0) {
      if (ready == 0) return 0;
      if (ready < missing) missing = ready;
    }
  }
  return local_player_file_read(slot, buffer, static_cast<int>(missing));
}

int seekTo(int slot, BMediaU64 position) { return local_player_file_ioctl(slot, TAVRIX_FILE_SEEK_SET, &position); }

struct BodyLines {
  const char *seekFailed, *readFailed, *triedOver, *needSize, *failed;
};
constexpr BodyLines kWholeLines{
    "[VOD][AVPLAYER][MISC] BMedia_Mpeg4_Get_Atom_Content call seek set failed \n",
    "[VOD][AVPLAYER][MISC] BMedia_Mpeg4_Get_Atom_Content file read failed \n",
    "[VOD][AVPLAYER][MISC] BMedia_Mpeg4_Get_Atom_Content Tryed over 1000 ,failed \n",
    "[VOD][AVPLAYER][MISC] BMedia_Mpeg4_Get_Atom_Content NeedSize %u Now %u Tryed times %d \n",
    "[VOD][AVPLAYER][MISC] BMedia_Mpeg4_Get_Atom_Content Failed \n"};
constexpr BodyLines kPartLines{
    "[VOD][AVPLAYER][MISC] BMedia_Mpeg4_Get_Atom_Content call seek set failed \n",
    "[VOD][AVPLAYER][MISC] BMedia_Mpeg4_Get_Atom_Content file read failed \n",
    "[VOD][AVPLAYER][MISC] Tryed over 1000 ,failed \n",
    "[VOD][AVPLAYER][MISC] NeedSize %u Now %u Tryed times %d \n",
    "[VOD][AVPLAYER][MISC] BMedia_Mpeg4_Get_Atom_Content_Part Failed \n"};

int readBody(int slot, const BMediaAtom *atom, uint8_t *buffer, uint32_t need, bool whole) {
  const BodyLines &lines = whole ? kWholeLines : kPartLines;
  if (!atom || (!buffer && need > 0)) return -1;
  const bool network = isNetwork(slot);
  if (toU64(atom->position) + need > lengthOf(slot)) {
    BMEDIA_LOG("[VOD][AVPLAYER][MISC] File Length Less Than Needed \n");
    BMEDIA_LOG(lines.failed);
    return -1;
  }
  if (!whole) BMEDIA_LOG("[VOD][AVPLAYER][MISC] BMedia_Mpeg4_Get_Atom_Content_Part NeedRead %u\n", need);
  if (seekTo(slot, atom->position) != 0) {
    BMEDIA_LOG(lines.seekFailed);
    BMEDIA_LOG(lines.failed);
    return -1;
  }
  if (whole) BMEDIA_LOG("[VOD][AVPLAYER][MISC] BMedia_Mpeg4_Get_Atom_Content NeedRead %u\n", need);
  uint32_t got = 0;
  for (int pass = 1; got < need; ++pass) {
    int n = readPass(slot, buffer + got, need - got, network);
    if (n < 0) {
      BMEDIA_LOG(lines.readFailed);
      break;
    }
    got += static_cast<uint32_t>(n);
    if (!network) break;
    if (got >= need) break;
    if (pass >= kBodyPasses) {
      BMEDIA_LOG(lines.triedOver);
      break;
    }
    if (pass >= 2) BMEDIA_LOG(lines.needSize, need, got, pass);
    sdk_os_sleep(kRetrySleepMs);
  }
  if (got != need) {
    BMEDIA_LOG(lines.failed);
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

int BMedia_Mpeg4_Get_Atom(int slot, BMediaAtom *atom) {
  if (!atom) return -1;
  const bool network = isNetwork(slot);
  const uint64_t length = lengthOf(slot);
  const uint64_t position = toU64(atom->position);
  if (position >= length) {
    BMEDIA_LOG("[VOD][AVPLAYER][MISC] file end reached \n");
    atom->size = atom->type = 0;
    return 0;
  }
  if (position + 8 >= length) {
    BMEDIA_LOG("[VOD][AVPLAYER][MISC] filelength less than need read,perhaps reach file end \n");
    atom->size = atom->type = 0;
    return 0;
  }
  auto fail = [] {
    BMEDIA_LOG("[VOD][AVPLAYER][MISC] Get Atom Failed \n");
    return -1;
  };
  if (seekTo(slot, atom->position) != 0) {
    BMEDIA_LOG("[VOD][AVPLAYER][MISC] BMedia_Mpeg4_Get_Atom call seek set failed \n");
    return fail();
  }
  uint8_t header[8];
  uint32_t got = 0;
  for (int tries = 0; got < 8;) {
    int n = readPass(slot, header + got, 8 - got, network);
    if (n < 0) {
      BMEDIA_LOG("[VOD][AVPLAYER][MISC] BMedia_Mpeg4_Get_Atom file read failed \n");
      return fail();
    }
    got += static_cast<uint32_t>(n);
    if (!network) break;
    // Every pass over a network source waits, the one that completed the header too.
    sdk_os_sleep(kRetrySleepMs);
    ++tries;
    if (got >= 8) break;
    if (tries >= kHeaderPasses) {
      BMEDIA_LOG("[VOD][AVPLAYER][MISC] BMedia_Mpeg4_Get_Atom Tryed over 100 ,failed \n");
      return fail();
    }
    if (tries >= 2) BMEDIA_LOG("[VOD][AVPLAYER][MISC] BMedia_Mpeg4_Get_Atom NeedSize %u Now %u Tryed times %d \n",
                               atom->size, got, tries);
  }
  if (got < 8) {
    atom->size = atom->type = 0;
    return 0;
  }
  atom->size = be32(header);
  atom->type = be32(header + 4);
  BMEDIA_LOG("[VOD][AVPLAYER][MISC] BMEDIA MPEG4 Find Atom %c%c%c%c size %u \n", printable(atom->type, 24),
             printable(atom->type, 16), printable(atom->type, 8), printable(atom->type, 0), atom->size);
  return 0;
}

int BMedia_Mpeg4_Get_Atom_Content(int slot, BMediaAtom *atom, uint8_t *buffer) {
  return atom ? readBody(slot, atom, buffer, atom->size, true) : -1;
}

int BMedia_Mpeg4_Get_Atom_Content_Part(int slot, BMediaAtom *atom, uint8_t *buffer, uint32_t count) {
  return readBody(slot, atom, buffer, count, false);
}

int BMedia_skip_atom(int slot, BMediaAtom *atom, int enter) {
  if (!atom) return -1;
  atom->position = BMediaU64_addU32(atom->position, enter ? 8u : atom->size);
  return seekTo(slot, atom->position);
}

int BMedia_avi_get_atom(int slot, BMediaAtom *atom) {
  if (!atom) return -1;
  seekTo(slot, atom->position);
  uint8_t header[8];
  int n = local_player_file_read(slot, header, 8);
  if (n <= 0) {
    BMEDIA_LOG("BMEDIA AVI get Atom error,readed = %d\n", n);
    return -1;
  }
  if (n < 8) {
    BMEDIA_LOG("BMEDIA AVI get Atom abnomal,readed = %d\n", n);
    atom->size = atom->type = 0;
    return 0;
  }
  atom->type = be32(header);
  atom->size = le32(header + 4);
  return 0;
}

int BMedia_avi_get_atom_content(int slot, BMediaAtom *atom, uint8_t *buffer, uint32_t length) {
  auto fail = [] {
    BMEDIA_LOG("%s Find Error When Get Atom Content\n", bmedia::kMiscTag);
    return -1;
  };
  if (!atom || !buffer) return fail();
  // Counted in 64 bits: a size near 4 GiB must not wrap past the buffer check.
  const uint64_t need = static_cast<uint64_t>(atom->size) + 8;
  if (need > length) {
    BMEDIA_LOG("%s Input buffer not enough ,Error Exit\n", bmedia::kMiscTag);
    return fail();
  }
  seekTo(slot, atom->position);
  int n = local_player_file_read(slot, buffer, static_cast<int>(need));
  if (n < 0 || static_cast<uint64_t>(n) != need) return fail();
  return 0;
}

int BMedia_avi_skip_atom(int slot, BMediaAtom *atom, int enter) {
  if (!atom) return -1;
  atom->position = enter ? BMediaU64_addU32(atom->position, 8)
                         : fromU64(toU64(atom->position) + static_cast<uint64_t>(atom->size) + 8);
  return seekTo(slot, atom->position);
}

int BMedia_get_atom_be(int slot, BMediaAtom *atom) {
  if (!atom) return -1;
  uint8_t header[8];
  int n = local_player_file_read(slot, header, 8);
  if (n < 8) {
    atom->size = atom->type = 0;
    return -1;
  }
  atom->type = be32(header);
  atom->size = be32(header + 4);
  BMEDIA_LOG("[VOD][AVPLAYER][MISC] BMEDIA AVI Find Atom %c%c%c%c size %u\n", printable(atom->type, 24),
             printable(atom->type, 16), printable(atom->type, 8), printable(atom->type, 0), atom->size);
  return 0;
}

}  // extern "C"
