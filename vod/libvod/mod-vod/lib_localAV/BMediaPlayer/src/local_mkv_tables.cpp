// The Matroska element tables the player knows: one row per element (id, kind, where its value
// and present flag lie in the table's record, sub-table or name), each table ended by an end
// row, with the defaults each table's records start from and one parse function per table.
#include "local_mkv_util.h"

#include <cstring>

namespace {

// Offsets, sizes and present-flag positions are worked out from the field name alone, so a record
// needs a has_<field> member beside each field or the row won't compile. The casts narrow to 16
// bits, which limits a record to offsets below 65536. The kind is picked by hand and nothing here
// checks it against the field's type, so change both together.
#define MKV_ROW(Rec, id, kind, field)                                                                      \
  BMediaMkvElementDesc {                                                                                   \
    id, kind, static_cast<uint16_t>(offsetof(Rec, field)), static_cast<uint16_t>(sizeof(Rec::field)),    \
        static_cast<uint16_t>(offsetof(Rec, has_##field)), 4, nullptr, #field                              \
  }
// The field of such a row is a BMediaMkvTable, a count with a pointer to records, and the row
// points at the table that describes those records. It takes the address of a table defined
// further down, so the header has to declare that table first.
#define MKV_SUB(Rec, id, field, sub)                                                                       \
  BMediaMkvElementDesc {                                                                                   \
    id, BMEDIA_MKV_TABLE, static_cast<uint16_t>(offsetof(Rec, field)),                                     \
        static_cast<uint16_t>(sizeof(Rec::field)), static_cast<uint16_t>(offsetof(Rec, has_##field)), 4, &sub, \
        #field                                                                                             \
  }
// The parser is handed a bare row pointer without a count, so this row is what bounds a table.
// Every row array has to finish with it.
constexpr BMediaMkvElementDesc kEnd{0, BMEDIA_MKV_END, 0, 0, 0, 4, nullptr, "end"};

// Short names keep the rows readable. U fills a plain unsigned field and U64 a 64-bit one, so
// positions, times and nanosecond durations use U64.
constexpr uint32_t U = BMEDIA_MKV_UINT, S = BMEDIA_MKV_SINT, UID = BMEDIA_MKV_UID, DATE = BMEDIA_MKV_DATE,
                   F = BMEDIA_MKV_FLOAT, FS = BMEDIA_MKV_FIXED_STRING, U64 = BMEDIA_MKV_UINT64, UTF8 = BMEDIA_MKV_UTF8,
                   DATA = BMEDIA_MKV_DATA, BOOL = BMEDIA_MKV_BOOL, STOP = BMEDIA_MKV_STOP;

using Ebml = BMediaMkvEbml;
// Each element listed here also has a default in ebmlDefaults; a row added here needs a look there
// and in BMedia_mkv_check_ebml.
constexpr BMediaMkvElementDesc kEbmlRows[] = {
    MKV_ROW(Ebml, 0x4286, U, EBMLVersion),       MKV_ROW(Ebml, 0x42F7, U, EBMLReadVersion),
    MKV_ROW(Ebml, 0x42F2, U, EBMLMaxIDLength),   MKV_ROW(Ebml, 0x42F3, U, EBMLMaxSizeLength),
    MKV_ROW(Ebml, 0x4282, FS, DocType),          MKV_ROW(Ebml, 0x4287, U, DocTypeVersion),
    MKV_ROW(Ebml, 0x4285, U, DocTypeReadVersion), kEnd};

using SeekEl = BMediaMkvSeekElement;
// The SeekID payload is itself an element ID, so reading it as an unsigned number gives a value
// that compares directly with ID constants.
constexpr BMediaMkvElementDesc kSeekElementRows[] = {MKV_ROW(SeekEl, 0x53AB, U, SeekID),
                                                     MKV_ROW(SeekEl, 0x53AC, U64, SeekPosition), kEnd};

using Info = BMediaMkvSegmentInformation;
// Duration is a float counted in TimecodeScale units, not in a fixed time unit: with a scale of
// 1000000 ns, a Duration of 5000.0 is 5 seconds.
constexpr BMediaMkvElementDesc kInfoRows[] = {
    MKV_ROW(Info, 0x73A4, UID, SegmentUID),     MKV_ROW(Info, 0x7384, UTF8, SegmentFilename),
    MKV_ROW(Info, 0x3CB923, UID, PrevUID),      MKV_ROW(Info, 0x3C83AB, UTF8, PrevFilename),
    MKV_ROW(Info, 0x3EB923, UID, NextUID),      MKV_ROW(Info, 0x3E83BB, UTF8, NextFilename),
    MKV_ROW(Info, 0x4444, UID, SegmentFamily),  MKV_ROW(Info, 0x2AD7B1, U, TimecodeScale),
    MKV_ROW(Info, 0x4489, F, Duration),         MKV_ROW(Info, 0x4461, DATE, DateUTC),
    MKV_ROW(Info, 0x7BA9, UTF8, Title),         MKV_ROW(Info, 0x4D80, UTF8, MuxingApp),
    MKV_ROW(Info, 0x5741, UTF8, WritingApp),    kEnd};

using Video = BMediaMkvVideo;
// PixelWidth, PixelHeight, the display size, ColourSpace and GammaValue get no default in
// videoDefaults, so their present flags tell whether the file had them.
constexpr BMediaMkvElementDesc kVideoRows[] = {
    MKV_ROW(Video, 0x9A, BOOL, FlagInterlaced),  MKV_ROW(Video, 0x53B8, U, StereoMode),
    MKV_ROW(Video, 0xB0, U, PixelWidth),         MKV_ROW(Video, 0xBA, U, PixelHeight),
    MKV_ROW(Video, 0x54AA, U, PixelCropBottom),  MKV_ROW(Video, 0x54BB, U, PixelCropTop),
    MKV_ROW(Video, 0x54CC, U, PixelCropLeft),    MKV_ROW(Video, 0x54DD, U, PixelCropRight),
    MKV_ROW(Video, 0x54B0, U, DisplayWidth),     MKV_ROW(Video, 0x54BA, U, DisplayHeight),
    MKV_ROW(Video, 0x54B2, U, DisplayUnit),      MKV_ROW(Video, 0x54B3, U, AspectRatioType),
    MKV_ROW(Video, 0x2EB524, U, ColourSpace),    MKV_ROW(Video, 0x2FB523, F, GammaValue),
    kEnd};

using Audio = BMediaMkvAudio;
// Only SamplingFrequency and Channels have defaults; BitDepth, the output rate and the channel
// positions count as absent unless the file gives them.
constexpr BMediaMkvElementDesc kAudioRows[] = {
    MKV_ROW(Audio, 0xB5, F, SamplingFrequency), MKV_ROW(Audio, 0x78B5, F, OutputSamplingFrequency),
    MKV_ROW(Audio, 0x9F, U, Channels),          MKV_ROW(Audio, 0x7D7B, DATA, ChannelPositions),
    MKV_ROW(Audio, 0x6264, U, BitDepth),        kEnd};

using Compression = BMediaMkvContentCompression;
// The settings are a DATA value with its own size and bytes. For header stripping they are the
// bytes that contentEncoding in the track mapping keeps for delivery.
constexpr BMediaMkvElementDesc kCompressionRows[] = {MKV_ROW(Compression, 0x4254, U, ContentCompAlgo),
                                                     MKV_ROW(Compression, 0x4255, DATA, ContentCompSettings), kEnd};

using Encryption = BMediaMkvContentEncryption;
constexpr BMediaMkvElementDesc kEncryptionRows[] = {
    MKV_ROW(Encryption, 0x47E1, U, ContentEncAlgo),       MKV_ROW(Encryption, 0x47E2, DATA, ContentEncKeyID),
    MKV_ROW(Encryption, 0x47E3, DATA, ContentSignature),  MKV_ROW(Encryption, 0x47E4, DATA, ContentSigKeyID),
    MKV_ROW(Encryption, 0x47E5, U, ContentSigAlgo),       MKV_ROW(Encryption, 0x47E6, U, ContentSigHashAlgo),
    kEnd};

using Encoding = BMediaMkvContentEncoding;
// Compression and encryption are separate sub-tables and either may be empty. The track mapping
// looks at the compression table only, so an encoding holding nothing but encryption makes it
// leave the track out.
constexpr BMediaMkvElementDesc kEncodingRows[] = {
    MKV_ROW(Encoding, 0x5031, U, ContentEncodingOrder),
    MKV_ROW(Encoding, 0x5032, U, ContentEncodingScope),
    MKV_ROW(Encoding, 0x5033, U, ContentEncodingType),
    MKV_SUB(Encoding, 0x5034, ContentCompression, BMedia_mkv_table_content_compression),
    MKV_SUB(Encoding, 0x5035, ContentEncryption, BMedia_mkv_table_content_encryption),
    kEnd};

using Encodings = BMediaMkvContentEncodings;
constexpr BMediaMkvElementDesc kEncodingsRows[] = {
    MKV_SUB(Encodings, 0x6240, ContentEncoding, BMedia_mkv_table_content_encoding), kEnd};

using Track = BMediaMkvTrackEntry;
// The video, audio and encoding details hang off the track as sub-tables, which the mapping reads
// through their count and first record. TrackType and Language have no default in trackDefaults;
// the mapping itself falls back to "eng" for a missing language.
constexpr BMediaMkvElementDesc kTrackEntryRows[] = {
    MKV_ROW(Track, 0xD7, U, TrackNumber),
    MKV_ROW(Track, 0x73C5, U, TrackUID),
    MKV_ROW(Track, 0x83, U, TrackType),
    MKV_ROW(Track, 0xB9, BOOL, FlagEnabled),
    MKV_ROW(Track, 0x88, BOOL, FlagDefault),
    MKV_ROW(Track, 0x55AA, BOOL, FlagForced),
    MKV_ROW(Track, 0x9C, BOOL, FlagLacing),
    MKV_ROW(Track, 0x6DE7, U, MinCache),
    MKV_ROW(Track, 0x6DF8, U, MaxCache),
    MKV_ROW(Track, 0x23E383, U64, DefaultDuration),  // nanoseconds
    MKV_ROW(Track, 0x23314F, F, TrackTimecodeScale),
    MKV_ROW(Track, 0x537F, S, TrackOffset),
    MKV_ROW(Track, 0x55EE, U, MaxBlockAdditionID),
    MKV_ROW(Track, 0x536E, UTF8, Name),
    MKV_ROW(Track, 0x22B59C, FS, Language),
    MKV_ROW(Track, 0x86, FS, CodecID),
    MKV_ROW(Track, 0x63A2, DATA, CodecPrivate),
    MKV_ROW(Track, 0x258688, UTF8, CodecName),
    MKV_ROW(Track, 0x7446, U, AttachmentLink),
    MKV_ROW(Track, 0x3A9697, UTF8, CodecSettings),
    MKV_ROW(Track, 0x3B4040, DATA, CodecInfoURL),
    MKV_ROW(Track, 0x26B240, DATA, CodecDownloadURL),
    MKV_ROW(Track, 0xAA, BOOL, CodecDecodeAll),
    MKV_ROW(Track, 0x6FAB, U, TrackOverlay),
    MKV_SUB(Track, 0xE0, Video, BMedia_mkv_table_video),
    MKV_SUB(Track, 0xE1, Audio, BMedia_mkv_table_audio),
    MKV_SUB(Track, 0x6D80, ContentEncodings, BMedia_mkv_table_content_encodings),
    kEnd};

using Tracks = BMediaMkvTracks;
constexpr BMediaMkvElementDesc kTracksRows[] = {MKV_SUB(Tracks, 0xAE, TrackEntry, BMedia_mkv_table_track_entry), kEnd};

using SeekHead = BMediaMkvSeekHead;
constexpr BMediaMkvElementDesc kSeekHeadRows[] = {MKV_SUB(SeekHead, 0x4DBB, Seek, BMedia_mkv_table_seek_element), kEnd};

using CueTrack = BMediaMkvCueTrackPosition;
// The first CueTrack in the row is the alias for the record type, the second the field of the same
// name. CueBlockNumber has no default here, so its present flag is the way to tell a missing
// number from a stored one.
constexpr BMediaMkvElementDesc kCueTrackRows[] = {MKV_ROW(CueTrack, 0xF7, U, CueTrack),
                                                  MKV_ROW(CueTrack, 0xF1, U64, CueClusterPosition),
                                                  MKV_ROW(CueTrack, 0x5378, U, CueBlockNumber), kEnd};

using Cue = BMediaMkvCuePoint;
// One cue time can carry positions for several tracks, which is why the positions are a sub-table
// and not plain fields.
constexpr BMediaMkvElementDesc kCuePointRows[] = {
    MKV_ROW(Cue, 0xB3, U64, CueTime), MKV_SUB(Cue, 0xB7, CueTrackPositions, BMedia_mkv_table_cue_track_position), kEnd};

using Silent = BMediaMkvSilentTrack;
constexpr BMediaMkvElementDesc kSilentRows[] = {MKV_ROW(Silent, 0x58D7, U, SilentTrackNumber), kEnd};

using Cluster = BMediaMkvCluster;
// The STOP rows end the parse at the first block instead of reading through the whole cluster. The
// field then holds the block element's size and the cursor stands at its payload: blockOf passes
// BlockGroup on as the size of the group to parse. Timecode is therefore picked up only when it
// comes before the first block.
constexpr BMediaMkvElementDesc kClusterRows[] = {
    MKV_ROW(Cluster, 0xE7, U64, Timecode),       MKV_SUB(Cluster, 0x5854, SilentTracks, BMedia_mkv_table_silent_track),
    MKV_ROW(Cluster, 0xA7, U64, Position),       MKV_ROW(Cluster, 0xAB, U64, PrevSize),
    MKV_ROW(Cluster, 0xA0, STOP, BlockGroup),    MKV_ROW(Cluster, 0xA3, STOP, SimpleBlock),
    kEnd};

using Group = BMediaMkvBlockGroup;
// Parsing stops at Block in the same way, so elements written after it stay in the stream. That is
// why the key-frame searches meet BlockDuration and ReferenceBlock as elements of their own and
// skip them.
constexpr BMediaMkvElementDesc kBlockGroupRows[] = {
    MKV_ROW(Group, 0x9B, U, BlockDuration),  MKV_ROW(Group, 0xFA, U, ReferencePriority),
    MKV_ROW(Group, 0xFB, U, ReferenceBlock), MKV_ROW(Group, 0xA1, STOP, Block),
    MKV_ROW(Group, 0xA2, STOP, BlockVirtual), kEnd};

#undef MKV_ROW
#undef MKV_SUB

// Serves both as the table's defaults function and as a direct call from BMedia_mkv_parse_ebml,
// hence the untyped pointer. It clears the whole record first, so nothing from an earlier header
// survives.
void ebmlDefaults(void *r) {
  auto *e = static_cast<Ebml *>(r);
  *e = Ebml{};
  e->EBMLVersion = e->EBMLReadVersion = 1;
  // These two lengths are also the largest that BMedia_mkv_check_ebml accepts, so a header that
  // leaves them out passes.
  e->EBMLMaxIDLength = 4;
  e->EBMLMaxSizeLength = 8;
  // Copies 9 bytes with the terminator, which DocType must have room for. A header without a
  // DocType thus counts as Matroska.
  std::strcpy(e->DocType, "matroska");
  e->DocTypeVersion = e->DocTypeReadVersion = 1;
  // The defaults are flagged as present because BMedia_mkv_check_ebml tests the flags before the
  // values; without them a header relying on defaults would be refused.
  e->has_EBMLVersion = e->has_EBMLReadVersion = e->has_EBMLMaxIDLength = e->has_EBMLMaxSizeLength = e->has_DocType =
      e->has_DocTypeVersion = e->has_DocTypeReadVersion = 1;
}

void infoDefaults(void *r) {
  auto *i = static_cast<Info *>(r);
  *i = Info{};
  // Nanoseconds per tick: at 1000000 a tick is one millisecond, so a cluster Timecode of 1500
  // means 1.5 seconds.
  i->TimecodeScale = 1000000;
  i->has_TimecodeScale = 1;
}

// Unlike ebmlDefaults and infoDefaults, this does not clear the record. Fields it doesn't name
// keep whatever the caller handed in, so the record has to arrive zeroed for them to read as
// absent.
void trackDefaults(void *r) {
  auto *t = static_cast<Track *>(r);
  t->FlagEnabled = t->FlagDefault = t->FlagLacing = 1;
  t->FlagForced = 0;
  t->MinCache = 0;
  // A factor of 1.0 leaves the track's times unscaled.
  t->TrackTimecodeScale = 1.0;
  t->has_FlagEnabled = t->has_FlagDefault = t->has_FlagForced = t->has_FlagLacing = t->has_MinCache =
      t->has_TrackTimecodeScale = 1;
}

// These defaults are all zero, so only the present flags are set and the values are taken from a
// record that has to arrive zeroed. The picture size stays unflagged, as it has no default.
void videoDefaults(void *r) {
  auto *v = static_cast<Video *>(r);
  v->has_FlagInterlaced = v->has_StereoMode = v->has_PixelCropBottom = v->has_PixelCropTop = v->has_PixelCropLeft =
      v->has_PixelCropRight = v->has_DisplayUnit = v->has_AspectRatioType = 1;
}

// With these applied, an Audio element that names neither rate nor channels reads as 8000 Hz mono
// and gets through the has_SamplingFrequency and has_Channels test in local_mkv_player_map_tracks.
void audioDefaults(void *r) {
  auto *a = static_cast<Audio *>(r);
  a->SamplingFrequency = 8000.0;
  a->Channels = 1;
  a->has_SamplingFrequency = a->has_Channels = 1;
}

// Order and type default to zero and are only flagged; the scope is the one default that needs a
// value written.
void encodingDefaults(void *r) {
  auto *e = static_cast<Encoding *>(r);
  e->ContentEncodingScope = 1;
  e->has_ContentEncodingOrder = e->has_ContentEncodingScope = e->has_ContentEncodingType = 1;
}

// The default algorithm is 0, so the flag is enough on a zeroed record. Header stripping is 3 and
// has to be written in the file, so a compression element without an algorithm is treated as
// unsupported by the track mapping.
void compressionDefaults(void *r) { static_cast<Compression *>(r)->has_ContentCompAlgo = 1; }

void encryptionDefaults(void *r) {
  auto *e = static_cast<Encryption *>(r);
  e->has_ContentEncAlgo = e->has_ContentSigAlgo = e->has_ContentSigHashAlgo = 1;
}

// Uses only the table's rows and name; its record size and defaults function play no part here, so
// each caller must prepare the record beforehand. Nothing ties Rec to the table either: a
// mismatched pair compiles and would write fields at the wrong offsets.
template <typename Rec>
int parseWith(const BMediaMkvTableDesc &table, BMediaAtomCursor *c, uint64_t size, Rec *record) {
  return BMedia_mkv_element_parse(c, size, table.rows, table.name, record);
}

}  // namespace

extern "C" {

// Each entry pairs a name and rows with the record's size and the function that sets its defaults,
// or null where there are none. The size must be that of the record type the rows were built from.
const BMediaMkvTableDesc BMedia_mkv_table_ebml{"EBML", kEbmlRows, sizeof(Ebml), ebmlDefaults};
const BMediaMkvTableDesc BMedia_mkv_table_seekhead{"SeekHead", kSeekHeadRows, sizeof(SeekHead), nullptr};
const BMediaMkvTableDesc BMedia_mkv_table_seek_element{"SeekElement", kSeekElementRows, sizeof(SeekEl), nullptr};
const BMediaMkvTableDesc BMedia_mkv_table_segment_information{"SegmentInformation", kInfoRows, sizeof(Info),
                                                              infoDefaults};
const BMediaMkvTableDesc BMedia_mkv_table_tracks{"Tracks", kTracksRows, sizeof(Tracks), nullptr};
const BMediaMkvTableDesc BMedia_mkv_table_track_entry{"TrackEntry", kTrackEntryRows, sizeof(Track), trackDefaults};
const BMediaMkvTableDesc BMedia_mkv_table_video{"Video", kVideoRows, sizeof(Video), videoDefaults};
const BMediaMkvTableDesc BMedia_mkv_table_audio{"Audio", kAudioRows, sizeof(Audio), audioDefaults};
const BMediaMkvTableDesc BMedia_mkv_table_content_encodings{"ContentEncodings", kEncodingsRows, sizeof(Encodings),
                                                            nullptr};
const BMediaMkvTableDesc BMedia_mkv_table_content_encoding{"ContentEncoding", kEncodingRows, sizeof(Encoding),
                                                           encodingDefaults};
const BMediaMkvTableDesc BMedia_mkv_table_content_compression{"ContentCompression", kCompressionRows,
                                                              sizeof(Compression), compressionDefaults};
const BMediaMkvTableDesc BMedia_mkv_table_content_encryption{"ContentEncryption", kEncryptionRows, sizeof(Encryption),
                                                             encryptionDefaults};
const BMediaMkvTableDesc BMedia_mkv_table_cue_point{"CuePoint", kCuePointRows, sizeof(Cue), nullptr};
const BMediaMkvTableDesc BMedia_mkv_table_cue_track_position{"CueTrackPosition", kCueTrackRows, sizeof(CueTrack),
                                                             nullptr};
// No defaults function, in keeping with BMedia_mkv_parse_cluster, which deliberately carries
// values over from one cluster to the next.
const BMediaMkvTableDesc BMedia_mkv_table_cluster{"Cluster", kClusterRows, sizeof(Cluster), nullptr};
const BMediaMkvTableDesc BMedia_mkv_table_silent_track{"SilentTrack", kSilentRows, sizeof(Silent), nullptr};
const BMediaMkvTableDesc BMedia_mkv_table_block_group{"BlockGroup", kBlockGroupRows, sizeof(Group), nullptr};

// Hands back the parser's result as it is, whereas the cue, cluster and block group functions turn
// every failure into -1. Success says only that the header was read; BMedia_mkv_check_ebml decides
// whether it can be played.
int BMedia_mkv_parse_ebml(BMediaAtomCursor *c, uint64_t size, BMediaMkvEbml *record) {
  ebmlDefaults(record);
  return parseWith(BMedia_mkv_table_ebml, c, size, record);
}

// Clearing the record drops its pointer to any Seek records without freeing them, so release an
// earlier result before reusing the record.
int BMedia_mkv_parse_seekhead(BMediaAtomCursor *c, uint64_t size, BMediaMkvSeekHead *record) {
  *record = SeekHead{};
  return parseWith(BMedia_mkv_table_seekhead, c, size, record);
}

int BMedia_mkv_parse_segment_information(BMediaAtomCursor *c, uint64_t size, BMediaMkvSegmentInformation *record) {
  infoDefaults(record);
  return parseWith(BMedia_mkv_table_segment_information, c, size, record);
}

// As with the seek head, the track records of an earlier parse have to be released before the
// record is passed in again.
int BMedia_mkv_parse_tracks(BMediaAtomCursor *c, uint64_t size, BMediaMkvTracks *record) {
  *record = Tracks{};
  return parseWith(BMedia_mkv_table_tracks, c, size, record);
}

// The caller releases the CueTrackPositions of each cue after use; the rest of the record
// keeps what the previous cue left.
int BMedia_mkv_parse_cue_point(BMediaAtomCursor *c, uint64_t size, BMediaMkvCuePoint *record) {
  record->has_CueTime = record->has_CueTrackPositions = 0;
  // Assigning an empty table frees nothing; it only makes the new cue start with a count of zero
  // instead of adding to the old positions.
  record->CueTrackPositions = BMediaMkvTable{};
  return parseWith(BMedia_mkv_table_cue_point, c, size, record) == 0 ? 0 : -1;
}

// Timecode and the other fields keep what the previous cluster left when this one has none.
int BMedia_mkv_parse_cluster(BMediaAtomCursor *c, uint64_t size, BMediaMkvCluster *record) {
  // blockOf chooses the block by these flags and tests has_BlockGroup first. If the last cluster
  // began with a BlockGroup and this one begins with a SimpleBlock, a stale flag would make it
  // parse a group with the old size.
  record->has_BlockGroup = record->has_SimpleBlock = 0;
  return parseWith(BMedia_mkv_table_cluster, c, size, record) == 0 ? 0 : -1;
}

// The parse ends at the Block; the other flags keep their last value unless an element comes
// before the Block.
int BMedia_mkv_parse_block_group(BMediaAtomCursor *c, uint64_t size, BMediaMkvBlockGroup *record) {
  // blockOf takes has_Block as proof that this group held a Block. Left set, it would let a group
  // without one pass with the previous block's size.
  record->has_Block = record->has_BlockVirtual = 0;
  return parseWith(BMedia_mkv_table_block_group, c, size, record) == 0 ? 0 : -1;
}

// Accepts only what the reader can handle: IDs of at most 4 bytes, sizes of at most 8, read
// version 1 and the exact type "matroska". A file whose DocType is "webm" gives -1. EBMLVersion
// and the DocType versions are not looked at.
int BMedia_mkv_check_ebml(const BMediaMkvEbml *r) {
  const bool ok = r->has_EBMLMaxIDLength && r->EBMLMaxIDLength <= 4 && r->has_EBMLMaxSizeLength &&
                  r->EBMLMaxSizeLength <= 8 && r->has_EBMLReadVersion && r->EBMLReadVersion == 1 && r->has_DocType &&
                  std::strcmp(r->DocType, "matroska") == 0;
  return ok ? 0 : -1;
}

}  // extern "C"
