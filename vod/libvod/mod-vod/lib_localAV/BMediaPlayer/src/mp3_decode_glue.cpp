// The MP3 decoding glue: libmad's stream, frame and synthesis held in the caller's memory,
// one input buffer decoded a fixed number of frames at a time into 16-bit PCM.
#include "mp3_decode_glue.h"

#include <mad.h>

#include <cstring>
#include <new>

#include "bmedia_log.h"
#include "local_mp3_player.h"

namespace {

// Turns a caller's MP3 buffer into little-endian PCM appended to the caller's output.
// local_mp3_player_decoder_open comes first and builds the state in place. Each decode call lends
// its buffer to the input callback through cb_data, then runSync decodes and synthesises frames
// while the output callback writes them. The libmad state carries over between decode calls until
// finish, and the install function hands these entry points to the player.
constexpr const char *kTag = "[VOD][LOCAL][AVPLAYER] [mp3_decoder]";
constexpr int kFlowContinue = 0;
constexpr int kFlowStop = 16;
constexpr int kFlowBreak = 17;

struct Mp3Input {
  const uint8_t *data;
  uint32_t length;
};

struct MadState {
  mad_stream stream;
  mad_frame frame;
  mad_synth synth;
};

}  // namespace

struct Mp3Decoder {
  int32_t mode;
  int32_t options;
  int32_t async[3];
  // Points at state inside this same object, so an opened decoder must not be copied or moved to
  // other memory.
  MadState *sync;
  Mp3Input *cb_data;
  uint8_t *output;
  int (*input)(Mp3Decoder *, mad_stream *);
  void *header_cb;
  void *filter_cb;
  uint32_t (*output_cb)(Mp3Decoder *, const mad_header *, const mad_pcm *, uint8_t *, uint32_t *);
  void *error_cb;
  void *message_cb;
  MadState state;
};

static_assert(sizeof(Mp3Decoder) <= LOCAL_MP3_DECODER_MEMORY, "the decoder fits the player's memory");

namespace {

int decoderInput(Mp3Decoder *me, mad_stream *stream) {
  Mp3Input *in = me->cb_data;
  if (!in || in->length == 0) return kFlowStop;
  mad_stream_buffer(stream, in->data, in->length);
  // Marks the buffer as handed over, so asking again in the same call stops. libmad keeps a
  // pointer to the data and does not copy it, so the input must stay alive while frames are
  // decoded.
  in->length = 0;
  return kFlowContinue;
}

// Appends at *size and returns the new running total, not this frame's bytes. Stereo is
// interleaved left then right, so 1152 samples add 4608 bytes; mono adds 2304.
uint32_t decoderOutput(Mp3Decoder *, const mad_header *, const mad_pcm *pcm, uint8_t *out, uint32_t *size) {
  uint8_t *p = out + *size;
  for (unsigned i = 0; i < pcm->length; ++i) {
    const int16_t left = local_mp3_player_decoder_scale(pcm->samples[0][i]);
    *p++ = static_cast<uint8_t>(left & 0xFF);
    *p++ = static_cast<uint8_t>((left >> 8) & 0xFF);
    if (pcm->channels == 2) {
      const int16_t right = local_mp3_player_decoder_scale(pcm->samples[1][i]);
      *p++ = static_cast<uint8_t>(right & 0xFF);
      *p++ = static_cast<uint8_t>((right >> 8) & 0xFF);
    }
  }
  *size += static_cast<uint32_t>(p - (out + *size));
  return *size;
}

// One frame: the header (unless a previous attempt left it pending) and its audio data.
int frameDecode(MadState &s) {
  s.frame.options = s.stream.options;
  if (mad_frame_decode(&s.frame, &s.stream) == -1) {
    if (!MAD_RECOVERABLE(s.stream.error))
      BMEDIA_LOG("%s[local_mp3_player_decoder_frame_decode]local_mp3_player_decoder_layer_III failed\n", kTag);
    return -1;
  }
  return 0;
}

// Fetches input once, then makes up to `frames` decode attempts; a skipped frame uses up an
// attempt. No input gives 0. An unrecoverable error, which in libmad includes running out of data,
// gives -1 even if earlier frames were already written and counted in *size.
int runSync(Mp3Decoder *me, uint8_t *output, uint32_t *size, uint16_t frames) {
  MadState &s = *me->sync;
  s.stream.options = me->options;
  const int flow = me->input(me, &s.stream);
  if (flow == kFlowStop) return 0;
  if (flow == kFlowBreak) return -1;
  int64_t sum = 0;
  for (uint16_t i = 0; i < frames; ++i) {
    if (frameDecode(s) == -1) {
      if (!MAD_RECOVERABLE(s.stream.error)) {
        BMEDIA_LOG("%s[local_mp3_player_decoder_run_sync]local_mp3_player_decoder_frame_decode error\n", kTag);
        return -1;
      }
      // A damaged frame (bad CRC, a reserved value) is skipped: its samples would be the last
      // good frame's again.
      continue;
    }
    mad_synth_frame(&s.synth, &s.frame);
    // Adds running totals, so the result signals success and is not a length: two 1152-sample
    // stereo frames from size 0 give 4608 + 9216 = 13824, while *size holds 9216.
    sum += me->output_cb(me, &s.frame.header, &s.synth.pcm, output, size);
  }
  if (sum == 0) return -1;
  return sum > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(sum);
}

}  // namespace

extern "C" {

int16_t local_mp3_player_decoder_scale(int32_t sample) {
  // libmad samples have 28 fraction bits, so dropping 13 leaves 16-bit range, and 4096 is half a
  // step for rounding. 0.5 (0x8000000) gives 16384, and 1.0 is clipped to 32767. The 64-bit sum
  // cannot overflow near the top of int32_t.
  int64_t v = static_cast<int64_t>(sample) + 4096;
  if (v >= 0x10000000) v = 0xFFFFFFF;
  if (v < -0x10000000) v = -0x10000000;
  return static_cast<int16_t>(v >> 13);
}

void *local_mp3_player_decoder_open(void *memory) {
  if (!memory) return nullptr;
  // The memory must be aligned for Mp3Decoder and hold at least its size; it stays the caller's,
  // and finish does not release it.
  auto *me = new (memory) Mp3Decoder{};
  me->mode = -1;
  me->options = 0;
  me->async[0] = 0;
  me->async[1] = -1;
  me->async[2] = -1;
  me->sync = &me->state;
  me->input = decoderInput;
  me->output_cb = decoderOutput;
  mad_stream_init(&me->state.stream);
  mad_frame_init(&me->state.frame);
  mad_synth_init(&me->state.synth);
  // Null makes libmad allocate this buffer itself when a Layer III frame first needs it; the same
  // goes for overlap.
  me->state.stream.main_data = nullptr;
  me->state.frame.overlap = nullptr;
  return me;
}

void local_mp3_player_decoder_finish(void *decoder) {
  auto *me = static_cast<Mp3Decoder *>(decoder);
  if (!me) return;
  // Both free libmad's main-data and overlap buffers when it allocated them.
  mad_stream_finish(&me->state.stream);
  mad_frame_finish(&me->state.frame);
  me->state.stream.main_data = nullptr;
  me->state.frame.overlap = nullptr;
}

int local_mp3_player_decoder_decode(void *decoder, const uint8_t *input, int length, uint8_t *output,
                                    uint32_t *output_size, uint16_t frames) {
  auto *me = static_cast<Mp3Decoder *>(decoder);
  if (!me || !output || !output_size) return -1;
  // Null input or a length of zero or less becomes an empty buffer, which ends as a result of 0,
  // not an error.
  Mp3Input in{input, input && length > 0 ? static_cast<uint32_t>(length) : 0};
  me->cb_data = &in;
  me->output = output + *output_size;
  if (!me->sync) return -1;
  if (!me->input) return 0;
  const int result = runSync(me, output, output_size, frames);
  // `in` lives on this call's stack, so the pointer must not outlast it.
  me->cb_data = nullptr;
  return result;
}

void local_mp3_player_install_decoder_glue(void) {
  // Static storage keeps the table's address valid after this function returns.
  static const LocalMp3DecoderGlue glue = {local_mp3_player_decoder_open, local_mp3_player_decoder_finish,
                                           local_mp3_player_decoder_decode};
  local_mp3_player_set_decoder_glue(&glue);
}

}  // extern "C"
