// The MP3 tag and play-time reader over arbitrary bytes: the leading ID3v2 length, the play
// time from the first frame header (a Xing/Info header or size and bit rate) and the ID3v1
// tag, through a file-access record over the input, and the Xing reader on the bytes as they
// stand.
#include <mad.h>

#include <cstdint>
#include <cstring>

#include "fuzz_env.h"
#include "mp3_tag.h"

namespace {

struct Input {
  const uint8_t *data;
  intptr_t size;
  intptr_t pos;
  bool open;
};

Input *in(uintptr_t user) { return reinterpret_cast<Input *>(user); }

Mp3FileAccess accessOver(Input *input) {
  Mp3FileAccess a{};
  a.user = reinterpret_cast<uintptr_t>(input);
  a.open = [](uintptr_t u) -> intptr_t {
    in(u)->open = true;
    in(u)->pos = 0;
    return 1;
  };
  a.close = [](uintptr_t u) -> intptr_t {
    in(u)->open = false;
    return 0;
  };
  a.seek = [](uintptr_t u, intptr_t offset, intptr_t origin) -> intptr_t {
    Input *i = in(u);
    intptr_t to = origin == 3 ? i->size + offset : offset;
    if (to < 0 || to > i->size) return -1;
    i->pos = to;
    return to;
  };
  a.read = [](uintptr_t u, void *buffer, intptr_t count) -> intptr_t {
    Input *i = in(u);
    intptr_t n = i->size - i->pos;
    if (count < n) n = count;
    if (n <= 0) return 0;
    std::memcpy(buffer, i->data + i->pos, static_cast<size_t>(n));
    i->pos += n;
    return n;
  };
  a.size = [](uintptr_t u) -> intptr_t { return in(u)->size; };
  return a;
}

Mp3ScanState g_scan;  // its 40000-byte buffer is kept from one input to the next, as in the box

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzenv::setUp("");
  ModuleMP3_id3v2Length(data, static_cast<long>(size));
  Input input{data, static_cast<intptr_t>(size), 0, false};
  Mp3FileAccess access = accessOver(&input);
  int seconds = 0;
  ModuleMP3_getTime(&g_scan, &access, &seconds);
  Mp3TagInfo tag{};
  ModuleMP3_getidv(&g_scan, &access, &tag);
  // The Xing reader over the input with a header of each layer and version.
  struct mad_header header;
  mad_header_init(&header);
  header.samplerate = size & 1 ? 44100 : 22050;
  header.flags = size & 2 ? MAD_FLAG_LSF_EXT : 0;
  header.layer = MAD_LAYER_III;
  int hasFrames = 0;
  ModuleMP3_xingTime(data, static_cast<long>(size), &header, &hasFrames);
  mad_header_finish(&header);
  return 0;
}
