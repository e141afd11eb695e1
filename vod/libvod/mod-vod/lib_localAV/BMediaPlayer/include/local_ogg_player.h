/* The Ogg Vorbis format player (media type 1541) and its Vorbis I decoder.
 *
 * The player reads Ogg pages through its media file slot. At create it walks the page headers
 * (seeking over the bodies) into a table of {offset, granule position} for seeks, takes the
 * first three packets of the first Vorbis stream as the identification, comment and setup
 * headers, and then delivers blocks of 16-bit PCM (codec 10). Page bodies are joined in an
 * assembly buffer and cut into packets by their lacing values; pages of any other logical
 * stream are skipped, and a second chained stream ends the play. Streams of more than two
 * channels are mixed down to stereo for the output devices, and the media information states
 * the stereo the blocks carry (the decoder keeps the stream's own channel count). All its state and buffers lie in the memory block create is
 * given; only the decoder allocates, at setup.
 *
 * The decoder builds its codebooks (multi-level Huffman lookup tables), floors, residues,
 * mappings and modes from the headers, and turns one audio packet into interleaved 16-bit
 * samples in WAVE channel order. Reads never pass the end of the input given. */
#ifndef LOCAL_OGG_PLAYER_H
#define LOCAL_OGG_PLAYER_H

#include <stdint.h>

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LOCAL_OGG_INFO_MODE 256
#define LOCAL_OGG_MAX_PAGES 16384
#define LOCAL_OGG_REFILL_BELOW 92160
#define LOCAL_OGG_COMPACT_AFTER 122880
#define LOCAL_OGG_PACKETS_PER_BLOCK 5

/* A least-significant-bit-first reader over [start, end); bits past the end read as 0. */
typedef struct VorbisBitReader {
  const uint8_t *start;
  const uint8_t *end;
  int32_t index; /* bits read */
  int32_t size;  /* bits held */
} VorbisBitReader;

typedef struct VorbisComplex {
  float re;
  float im;
} VorbisComplex;

/* One inverse-MDCT size: its bit-reversal order, twiddles and FFT twiddles. */
typedef struct VorbisMdct {
  int32_t fft_bits;
  int32_t inverse;
  uint16_t *revtab;
  VorbisComplex *fft_twiddles; /* the N/4-point FFT's twiddles, stage after stage */
  int32_t n;
  int32_t n_bits;
  float *tcos; /* N/4 values, tsin directly after them */
  float *tsin;
} VorbisMdct;

struct VorbisCodebook;
struct VorbisFloor;
struct VorbisResidue;
struct VorbisMapping;
struct VorbisMode;

typedef struct VorbisDecoder {
  VorbisBitReader reader;
  VorbisMdct mdct[2];
  uint8_t first_packet_done;
  uint32_t version;
  uint8_t channels;
  uint32_t sample_rate;
  int32_t bitrate_max;
  int32_t bitrate_nominal;
  int32_t bitrate_min;
  uint32_t blocksize[2];
  const float *window[2];
  uint16_t codebook_count;
  struct VorbisCodebook *codebooks;
  uint8_t floor_count;
  struct VorbisFloor *floors;
  uint8_t residue_count;
  struct VorbisResidue *residues;
  uint8_t mapping_count;
  struct VorbisMapping *mappings;
  uint8_t mode_count;
  struct VorbisMode *modes;
  uint8_t mode_number;
  uint8_t previous_window;
  float *channel_residues;
  float *channel_floors;
  float *saved;
  uint32_t add_bias;
  uint32_t exp_bias;
  int32_t output_format;
  /* The sizes in bytes of the three headers (for a caller that hands them over joined). */
  int32_t header_sizes[3];
} VorbisDecoder;

/* The largest packet output in bytes a decoder of these parameters can produce. */
#define LOCAL_VORBIS_MAX_PACKET_BYTES 192000

/* The decoder over three header packets. `local_vorbis_player_init` takes them joined in one
 * buffer (the sizes of the first two from their signatures' distance); `_init_packets` takes
 * them as separate packets. 0, or -1 with everything freed and a log line of the reason. */
int local_vorbis_player_init(VorbisDecoder *decoder, int32_t length, const uint8_t *buffer);
int local_vorbis_player_init_packets(VorbisDecoder *decoder, const uint8_t *const packets[3],
                                     const int32_t sizes[3]);
void local_vorbis_player_close(VorbisDecoder *decoder);
/* One audio packet: -1 on failure (*bytes 0), else the input length with *bytes the PCM bytes
 * written to output (0 for the first packet); output holds LOCAL_VORBIS_MAX_PACKET_BYTES. */
int local_vorbis_player_decode(VorbisDecoder *decoder, uint8_t *output, int32_t *bytes, const uint8_t *input,
                               int32_t length);
/* Forgets the overlap of the packets decoded so far: the next packet yields no PCM, as the
 * first one of a stream does (after a seek). */
void local_vorbis_player_restart(VorbisDecoder *decoder);

int local_vorbis_player_mdct_init(VorbisMdct *context, int n_bits, int inverse, double scale);
void local_vorbis_player_mdct_end(VorbisMdct *context);
/* output: the N/2 middle outputs of the N-point inverse MDCT of the N/2 inputs. */
void local_vorbis_player_imdct_half(VorbisMdct *context, float *output, const float *input);

void local_vorbis_bitreader_init(VorbisBitReader *reader, const uint8_t *data, int32_t length);

/* The Ogg player. */
int local_ogg_player_probe(void *file, void *work, uint32_t work_size);
void *local_ogg_player_create(void *file, void *work, uint32_t work_size, int info_flag);
void local_ogg_player_destroy(void *handle);
int local_ogg_player_setspeed(void *handle, int speed);
int local_ogg_player_seekto(void *handle, uint32_t ms);
LocalMediaBlock *local_ogg_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_ogg_player_iframe_getprev(void *handle, uint32_t ms);
LocalMediaBlock *local_ogg_player_getblock(void *handle);
int local_ogg_player_get_info(void *handle, LocalAvInfo *destination);
int local_ogg_player_reset(void *handle);
int local_ogg_player_seekto_buffered(void *handle, uint32_t ms, int mode);
int local_ogg_player_seek_iframe_pos(void *handle);
const LocalFormatPlayer *local_ogg_player_ops(void);

/* One page at input: its total size, 0 when it is not complete in the input, -1 when the
 * input is not a page. The body is copied to destination (when not null). */
int32_t local_ogg_player_skip_header(const uint8_t *input, int32_t length, uint8_t *destination, int32_t *body_length,
                                     uint64_t *granule);
/* The page walk of create: the last granule position, or -1 on a bad page. */
int64_t local_ogg_player_gettable(void *handle, int info_flag);

/* For tests: the page-table entries kept, the decoder, the smallest memory block create takes. */
uint32_t local_ogg_player_page_count(void *handle);
const VorbisDecoder *local_ogg_player_decoder(void *handle);
uint64_t local_ogg_player_seek_offset(void *handle);
uint32_t local_ogg_player_min_work(void);

#ifdef __cplusplus
}
#endif

#endif
