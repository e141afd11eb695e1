/* The reading layer of the Matroska player: one buffered reader over the open media file
 * slot (BMediaAtomCursor), the EBML header and variable-length integer readers, the parser
 * driven by element tables that reads the children of one master element into a record, the
 * element tables of the known Matroska elements with their defaults, and the Block/SimpleBlock
 * header reader with its lacing.
 *
 * The buffer (16 KiB plus a short retained tail) and its file position are module-wide: they
 * serve one Matroska file at a time on the calling player's thread, unguarded. Several readers
 * may share the buffer; loading one invalidates the others' bytes, so a reader whose buffer
 * another has overwritten is reset before further use.
 *
 * Every size read from the file is checked against the element holding it before it is used:
 * a child that runs past its parent ends that parent's walk, an element of unknown size met as
 * a child reaches to the end of its parent, copies of strings and binaries are capped at
 * BMEDIA_MKV_MAX_COPY bytes, table values at BMEDIA_MKV_MAX_RECORDS records and all that one
 * parse takes at BMEDIA_MKV_PARSE_BUDGET bytes. Nesting is
 * bounded by the tables themselves (a sub-table row is the only way down). */
#ifndef LOCAL_MKV_UTIL_H
#define LOCAL_MKV_UTIL_H

#include "local_avplayer_types.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BMEDIA_MKV_BUFFER_SIZE 16384
#define BMEDIA_MKV_RESET_SIZE 2048
/* The size of an element whose size field has all value bits set. */
#define BMEDIA_MKV_UNKNOWN_SIZE 0xFFFFFFFFFFFFFFFEull
/* The largest string or binary value copied out of the file, and the most records one table
 * value (TrackEntries of Tracks, CueTrackPositions of a CuePoint, ...) takes. */
#define BMEDIA_MKV_MAX_COPY (1u << 20)
#define BMEDIA_MKV_MAX_RECORDS 4096u
/* The bytes of copies and child records one outermost parse takes at most. */
#define BMEDIA_MKV_PARSE_BUDGET (8ull << 20)
/* Frame sizes a block record holds without allocating. */
#define BMEDIA_MKV_BLOCK_FRAMES 16

/* ----- the reader ----- */

typedef struct BMediaAtomCursor {
  const uint8_t *cursor; /* the next unread byte in the module buffer */
  int32_t loaded;        /* bytes in the buffer */
  int32_t available;     /* unread bytes left; negative after a read past the end of the file */
} BMediaAtomCursor;

/* The file slot every reader reads (set by the probe and by create). */
void BMedia_mkv_set_file(int slot);
int BMedia_mkv_get_file(void);

/* Keeps the unread bytes, moves them to the front and appends up to 16,384 bytes read at the
 * file position: 0, or -1 when nothing is available afterwards. */
int BMedia_atom_cursor_refill(BMediaAtomCursor *c);
/* Discards the buffer and loads up to 2,048 bytes at the file layer's current position. */
void BMedia_atom_cursor_reset(BMediaAtomCursor *c);
/* Moves the file to position and resets the reader: the seek's result. */
int BMedia_atom_cursor_seek(BMediaAtomCursor *c, BMediaU64 position);
/* Moves the file to the reader's position plus count (passing over data without reading it)
 * and resets the reader. */
int BMedia_atom_cursor_advance(BMediaAtomCursor *c, uint64_t count);
/* The absolute file position of the next unread byte. */
BMediaU64 BMedia_atom_cursor_pos(const BMediaAtomCursor *c);
uint64_t BMedia_atom_cursor_pos64(const BMediaAtomCursor *c);
/* One byte (0-255), refilling as needed; -1 at the end of the file. */
int BMedia_atom_cursor_next(BMediaAtomCursor *c);
/* One continuation byte of an id or a number; 0xFF at the end of the file. */
uint8_t BMedia_atom_cursor_byte(BMediaAtomCursor *c);
/* Copies up to count bytes, refilling until all are copied or a refill brings nothing: the
 * count copied. */
size_t BMedia_atom_cursor_copy(BMediaAtomCursor *c, void *destination, size_t count);
/* Skips count bytes (a large remainder by a file seek): the count skipped. */
uint64_t BMedia_atom_cursor_skip(BMediaAtomCursor *c, uint64_t count);
/* Big-endian integers of n bytes (0-8); the signed one takes its sign from the first byte. */
uint64_t BMedia_atom_cursor_uint_be(BMediaAtomCursor *c, unsigned n);
int64_t BMedia_atom_cursor_int_be(BMediaAtomCursor *c, unsigned n);
uint32_t BMedia_atom_cursor_uint32_be(BMediaAtomCursor *c);
uint64_t BMedia_atom_cursor_uint64_be(BMediaAtomCursor *c);

/* ----- EBML readers ----- */

typedef struct BMediaMkvHeader {
  uint32_t id;   /* the id's bytes as stored, marker bits included (Segment 0x18538067) */
  uint64_t size; /* BMEDIA_MKV_UNKNOWN_SIZE for an unknown size */
} BMediaMkvHeader;

uint64_t BMedia_mkv_parse_unsigned64(BMediaAtomCursor *c);
int64_t BMedia_mkv_parse_signed64(BMediaAtomCursor *c);
/* 0 with id and size (id 0xFFFFFFFF, size 0 for an id whose first byte is 0), or -1 at the
 * end of the file (id and size 0). */
int BMedia_mkv_parse_header(BMediaAtomCursor *c, BMediaMkvHeader *header);

/* ----- element tables ----- */

enum BMediaMkvKind {
  BMEDIA_MKV_UINT = 0,
  BMEDIA_MKV_SINT = 1,
  BMEDIA_MKV_UID = 2,
  BMEDIA_MKV_DATE = 3,
  BMEDIA_MKV_FLOAT = 4,
  BMEDIA_MKV_FIXED_STRING = 5,
  BMEDIA_MKV_UINT64 = 6,
  BMEDIA_MKV_ID = 7,
  BMEDIA_MKV_UTF8 = 8,
  BMEDIA_MKV_TABLE = 9,
  BMEDIA_MKV_STRING = 10,
  BMEDIA_MKV_DATA = 11,
  BMEDIA_MKV_BOOL = 12,
  BMEDIA_MKV_STOP = 13,
  BMEDIA_MKV_END = 14
};

/* Values of kinds 8 and 10 (a NUL-terminated copy), 11 (a copy of size bytes) and 9 (an
 * array of count child records). */
typedef struct BMediaMkvString {
  uint32_t capacity;
  char *text;
} BMediaMkvString;
typedef struct BMediaMkvData {
  uint32_t size;
  uint8_t *bytes;
} BMediaMkvData;
typedef struct BMediaMkvTable {
  uint32_t capacity;
  uint32_t count;
  void *records;
} BMediaMkvTable;

struct BMediaMkvTableDesc;

typedef struct BMediaMkvElementDesc {
  uint32_t id;
  uint32_t kind;
  uint16_t value_offset, value_size;
  uint16_t flag_offset, flag_size;
  const struct BMediaMkvTableDesc *table; /* kind table: the child records' table */
  const char *name;                       /* the element's name, for log lines */
} BMediaMkvElementDesc;

typedef struct BMediaMkvTableDesc {
  char name[32];
  const BMediaMkvElementDesc *rows; /* ended by a row of kind end */
  uint32_t record_size;
  void (*set_defaults)(void *record); /* none: records start cleared */
} BMediaMkvTableDesc;

/* Reads the children of an element of `size` bytes (the reader at its first payload byte)
 * into record: 0, or -1 with the reader at the element's end (after the header of an element
 * 0x5387). */
int BMedia_mkv_element_parse(BMediaAtomCursor *c, uint64_t size, const BMediaMkvElementDesc *rows, const char *table_name,
                             void *record);
/* Releases what a record of the table holds (copies and child arrays) and clears its flags. */
void BMedia_mkv_element_free(const BMediaMkvTableDesc *table, void *record);

/* ----- records ----- */

typedef struct BMediaMkvEbml {
  uint32_t EBMLVersion, EBMLReadVersion, EBMLMaxIDLength, EBMLMaxSizeLength;
  char DocType[64];
  uint32_t DocTypeVersion, DocTypeReadVersion;
  uint32_t has_EBMLVersion, has_EBMLReadVersion, has_EBMLMaxIDLength, has_EBMLMaxSizeLength, has_DocType,
      has_DocTypeVersion, has_DocTypeReadVersion;
} BMediaMkvEbml;

typedef struct BMediaMkvSeekElement {
  uint32_t SeekID;
  uint64_t SeekPosition;
  uint32_t has_SeekID, has_SeekPosition;
} BMediaMkvSeekElement;
typedef struct BMediaMkvSeekHead {
  BMediaMkvTable Seek; /* of BMediaMkvSeekElement */
  uint32_t has_Seek;
} BMediaMkvSeekHead;

typedef struct BMediaMkvSegmentInformation {
  uint8_t SegmentUID[16];
  BMediaMkvString SegmentFilename;
  uint8_t PrevUID[16];
  BMediaMkvString PrevFilename;
  uint8_t NextUID[16];
  BMediaMkvString NextFilename;
  uint8_t SegmentFamily[16];
  uint32_t TimecodeScale;
  double Duration;
  uint64_t DateUTC;
  BMediaMkvString Title, MuxingApp, WritingApp;
  uint32_t has_SegmentUID, has_SegmentFilename, has_PrevUID, has_PrevFilename, has_NextUID, has_NextFilename,
      has_SegmentFamily, has_TimecodeScale, has_Duration, has_DateUTC, has_Title, has_MuxingApp, has_WritingApp;
} BMediaMkvSegmentInformation;

typedef struct BMediaMkvVideo {
  int32_t FlagInterlaced;
  uint32_t StereoMode, PixelWidth, PixelHeight, PixelCropBottom, PixelCropTop, PixelCropLeft, PixelCropRight,
      DisplayWidth, DisplayHeight, DisplayUnit, AspectRatioType, ColourSpace;
  double GammaValue;
  uint32_t has_FlagInterlaced, has_StereoMode, has_PixelWidth, has_PixelHeight, has_PixelCropBottom, has_PixelCropTop,
      has_PixelCropLeft, has_PixelCropRight, has_DisplayWidth, has_DisplayHeight, has_DisplayUnit, has_AspectRatioType,
      has_ColourSpace, has_GammaValue;
} BMediaMkvVideo;

typedef struct BMediaMkvAudio {
  double SamplingFrequency, OutputSamplingFrequency;
  uint32_t Channels;
  BMediaMkvData ChannelPositions;
  uint32_t BitDepth;
  uint32_t has_SamplingFrequency, has_OutputSamplingFrequency, has_Channels, has_ChannelPositions, has_BitDepth;
} BMediaMkvAudio;

typedef struct BMediaMkvContentCompression {
  uint32_t ContentCompAlgo;
  BMediaMkvData ContentCompSettings;
  uint32_t has_ContentCompAlgo, has_ContentCompSettings;
} BMediaMkvContentCompression;
typedef struct BMediaMkvContentEncryption {
  uint32_t ContentEncAlgo;
  BMediaMkvData ContentEncKeyID, ContentSignature, ContentSigKeyID;
  uint32_t ContentSigAlgo, ContentSigHashAlgo;
  uint32_t has_ContentEncAlgo, has_ContentEncKeyID, has_ContentSignature, has_ContentSigKeyID, has_ContentSigAlgo,
      has_ContentSigHashAlgo;
} BMediaMkvContentEncryption;
typedef struct BMediaMkvContentEncoding {
  uint32_t ContentEncodingOrder, ContentEncodingScope, ContentEncodingType;
  BMediaMkvTable ContentCompression; /* of BMediaMkvContentCompression */
  BMediaMkvTable ContentEncryption;  /* of BMediaMkvContentEncryption */
  uint32_t has_ContentEncodingOrder, has_ContentEncodingScope, has_ContentEncodingType, has_ContentCompression,
      has_ContentEncryption;
} BMediaMkvContentEncoding;
typedef struct BMediaMkvContentEncodings {
  BMediaMkvTable ContentEncoding; /* of BMediaMkvContentEncoding */
  uint32_t has_ContentEncoding;
} BMediaMkvContentEncodings;

typedef struct BMediaMkvTrackEntry {
  uint32_t TrackNumber, TrackUID, TrackType;
  int32_t FlagEnabled, FlagDefault, FlagForced, FlagLacing;
  uint32_t MinCache, MaxCache;
  uint64_t DefaultDuration;
  double TrackTimecodeScale;
  int32_t TrackOffset;
  uint32_t MaxBlockAdditionID;
  BMediaMkvString Name;
  char Language[16];
  char CodecID[32];
  BMediaMkvData CodecPrivate;
  BMediaMkvString CodecName;
  uint32_t AttachmentLink;
  BMediaMkvString CodecSettings;
  BMediaMkvData CodecInfoURL, CodecDownloadURL;
  int32_t CodecDecodeAll;
  uint32_t TrackOverlay;
  BMediaMkvTable Video;            /* of BMediaMkvVideo */
  BMediaMkvTable Audio;            /* of BMediaMkvAudio */
  BMediaMkvTable ContentEncodings; /* of BMediaMkvContentEncodings */
  uint32_t has_TrackNumber, has_TrackUID, has_TrackType, has_FlagEnabled, has_FlagDefault, has_FlagForced,
      has_FlagLacing, has_MinCache, has_MaxCache, has_DefaultDuration, has_TrackTimecodeScale, has_TrackOffset,
      has_MaxBlockAdditionID, has_Name, has_Language, has_CodecID, has_CodecPrivate, has_CodecName, has_AttachmentLink,
      has_CodecSettings, has_CodecInfoURL, has_CodecDownloadURL, has_CodecDecodeAll, has_TrackOverlay, has_Video,
      has_Audio, has_ContentEncodings;
} BMediaMkvTrackEntry;
typedef struct BMediaMkvTracks {
  BMediaMkvTable TrackEntry; /* of BMediaMkvTrackEntry */
  uint32_t has_TrackEntry;
} BMediaMkvTracks;

typedef struct BMediaMkvCueTrackPosition {
  uint32_t CueTrack;
  uint64_t CueClusterPosition;
  uint32_t CueBlockNumber;
  uint32_t has_CueTrack, has_CueClusterPosition, has_CueBlockNumber;
} BMediaMkvCueTrackPosition;
typedef struct BMediaMkvCuePoint {
  uint64_t CueTime;
  BMediaMkvTable CueTrackPositions; /* of BMediaMkvCueTrackPosition */
  uint32_t has_CueTime, has_CueTrackPositions;
} BMediaMkvCuePoint;

typedef struct BMediaMkvSilentTrack {
  uint32_t SilentTrackNumber;
  uint32_t has_SilentTrackNumber;
} BMediaMkvSilentTrack;
typedef struct BMediaMkvCluster {
  uint64_t Timecode;
  BMediaMkvTable SilentTracks; /* of BMediaMkvSilentTrack */
  uint64_t Position, PrevSize;
  uint64_t BlockGroup, SimpleBlock; /* stop elements: their sizes */
  uint32_t has_Timecode, has_SilentTracks, has_Position, has_PrevSize, has_BlockGroup, has_SimpleBlock;
} BMediaMkvCluster;

typedef struct BMediaMkvBlock {
  uint32_t track;
  int16_t timecode; /* milliseconds from the cluster's Timecode */
  uint16_t frames;
  uint8_t flags;     /* 0x80: key frame (SimpleBlock); bits 1-2: lacing */
  uint8_t allocated; /* sizes was taken with McMem_calloc */
  uint32_t *sizes;
  uint32_t own_sizes[BMEDIA_MKV_BLOCK_FRAMES];
} BMediaMkvBlock;

typedef struct BMediaMkvBlockGroup {
  BMediaMkvBlock block;
  uint64_t Block, BlockVirtual; /* stop elements: their sizes */
  uint32_t BlockDuration, ReferencePriority, ReferenceBlock;
  uint32_t has_Block, has_BlockVirtual, has_BlockDuration, has_ReferencePriority, has_ReferenceBlock;
} BMediaMkvBlockGroup;

/* The tables, by name. */
extern const BMediaMkvTableDesc BMedia_mkv_table_ebml, BMedia_mkv_table_seekhead, BMedia_mkv_table_seek_element,
    BMedia_mkv_table_segment_information, BMedia_mkv_table_tracks, BMedia_mkv_table_track_entry,
    BMedia_mkv_table_video, BMedia_mkv_table_audio, BMedia_mkv_table_content_encodings,
    BMedia_mkv_table_content_encoding, BMedia_mkv_table_content_compression, BMedia_mkv_table_content_encryption,
    BMedia_mkv_table_cue_point, BMedia_mkv_table_cue_track_position, BMedia_mkv_table_cluster,
    BMedia_mkv_table_silent_track, BMedia_mkv_table_block_group;

/* One parse function per table: sets the table's defaults in the record, then parses. */
int BMedia_mkv_parse_ebml(BMediaAtomCursor *c, uint64_t size, BMediaMkvEbml *record);
int BMedia_mkv_parse_seekhead(BMediaAtomCursor *c, uint64_t size, BMediaMkvSeekHead *record);
int BMedia_mkv_parse_segment_information(BMediaAtomCursor *c, uint64_t size, BMediaMkvSegmentInformation *record);
int BMedia_mkv_parse_tracks(BMediaAtomCursor *c, uint64_t size, BMediaMkvTracks *record);
int BMedia_mkv_parse_cue_point(BMediaAtomCursor *c, uint64_t size, BMediaMkvCuePoint *record);
int BMedia_mkv_parse_cluster(BMediaAtomCursor *c, uint64_t size, BMediaMkvCluster *record);
int BMedia_mkv_parse_block_group(BMediaAtomCursor *c, uint64_t size, BMediaMkvBlockGroup *record);
/* 0 when EBMLMaxIDLength <= 4, EBMLMaxSizeLength <= 8, EBMLReadVersion 1 and DocType
 * "matroska" (all four present), else -1. */
int BMedia_mkv_check_ebml(const BMediaMkvEbml *record);

/* ----- blocks ----- */

/* Reads a Block or SimpleBlock header of an element of `size` bytes and its lacing: 0 with the
 * reader at the first frame's first byte, or -1. An allocated size array of an earlier block
 * is released first. */
int BMedia_mkv_block_parse(BMediaMkvBlock *block, BMediaAtomCursor *c, uint64_t size);
/* Prepares the size array for count frames (allocated past 16): 0, or -1 (frames 0). */
int BMedia_mkv_Block_init(BMediaMkvBlock *block, unsigned count);
/* Releases an allocated size array. */
void BMedia_mkv_Block_free(BMediaMkvBlock *block);

#ifdef __cplusplus
}
#endif

#endif
