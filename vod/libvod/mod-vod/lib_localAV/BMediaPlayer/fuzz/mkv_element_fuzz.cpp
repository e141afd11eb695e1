// libFuzzer target over the Matroska reading layer: the input is the file of an in-memory local
// slot, walked as the player walks a file (EBML header, the segment's SeekHead, Info, Tracks and
// CuePoints through their tables, every cluster down to its blocks and their lacing), each
// record freed after use. A table parse that ends short of or past its element, or a block
// whose frame sizes do not add up to it, stops the run.
#include "bmedia_fuzz_stubs.h"
#include "local_mkv_util.h"
#include "memory_slot.h"

namespace {

constexpr size_t kFileSize = 1024 * 1024;

uint64_t pos(const BMediaAtomCursor *c) { return BMedia_atom_cursor_pos64(c); }

// After a successful parse of a bounded element the reader stands at its end (or past the end
// of the file).
void checkEnd(const BMediaAtomCursor *c, int result, uint64_t end) {
  if (result == 0 && c->available >= 0 && end != UINT64_MAX && pos(c) != end) __builtin_trap();
}

void block(BMediaAtomCursor *c, uint64_t size) {
  const uint64_t start = pos(c);
  BMediaMkvBlock b{};
  if (BMedia_mkv_block_parse(&b, c, size) == 0) {
    uint64_t sum = pos(c) - start;
    for (unsigned i = 0; i < b.frames; ++i) sum += b.sizes[i];
    if (sum != size || b.frames == 0) __builtin_trap();
  }
  BMedia_mkv_Block_free(&b);
}

void cluster(BMediaAtomCursor *c, uint64_t end, BMediaMkvCluster *record) {
  while (pos(c) < end && c->available >= 0) {
    if (BMedia_mkv_parse_cluster(c, end - pos(c), record) != 0) return;
    uint64_t size = 0;
    if (record->has_SimpleBlock) {
      size = record->SimpleBlock;
      const uint64_t at = pos(c);
      block(c, size);
      BMedia_atom_cursor_seek(c, BMediaU64{static_cast<uint32_t>((at + size) >> 32), static_cast<uint32_t>(at + size)});
    } else if (record->has_BlockGroup) {
      size = record->BlockGroup;
      const uint64_t at = pos(c);
      BMediaMkvBlockGroup group{};
      if (BMedia_mkv_parse_block_group(c, size, &group) == 0 && group.has_Block) block(c, group.Block);
      BMedia_atom_cursor_seek(c, BMediaU64{static_cast<uint32_t>((at + size) >> 32), static_cast<uint32_t>(at + size)});
    } else {
      return;
    }
    if (size == BMEDIA_MKV_UNKNOWN_SIZE) return;
  }
}

// One table's parse into a fresh record, which is then freed.
template <typename Record>
int parseAndFree(int (*parse)(BMediaAtomCursor *, uint64_t, Record *), const BMediaMkvTableDesc &table,
                 BMediaAtomCursor *c, uint64_t size) {
  Record record{};
  const int result = parse(c, size, &record);
  BMedia_mkv_element_free(&table, &record);
  return result;
}

void walk(BMediaAtomCursor *c, uint64_t end, int depth, int *budget) {
  BMediaMkvCluster clusterRecord{};
  while (pos(c) < end && --*budget > 0) {
    BMediaMkvHeader h{};
    if (BMedia_mkv_parse_header(c, &h) != 0 || h.id == 0xFFFFFFFFu) break;
    const uint64_t at = pos(c);
    const bool unknown = h.size == BMEDIA_MKV_UNKNOWN_SIZE || h.size > UINT64_MAX - at;
    const uint64_t stop = unknown ? UINT64_MAX : at + h.size;
    int result = -1;
    switch (h.id) {
      case 0x1A45DFA3: {
        BMediaMkvEbml e{};
        result = BMedia_mkv_parse_ebml(c, h.size, &e);
        BMedia_mkv_check_ebml(&e);
        break;
      }
      case 0x18538067:
      case 0x1C53BB6B:
        if (depth < 2) walk(c, stop, depth + 1, budget);
        continue;
      case 0x114D9B74: result = parseAndFree(BMedia_mkv_parse_seekhead, BMedia_mkv_table_seekhead, c, h.size); break;
      case 0x1549A966:
        result = parseAndFree(BMedia_mkv_parse_segment_information, BMedia_mkv_table_segment_information, c, h.size);
        break;
      case 0x1654AE6B: result = parseAndFree(BMedia_mkv_parse_tracks, BMedia_mkv_table_tracks, c, h.size); break;
      case 0xBB: result = parseAndFree(BMedia_mkv_parse_cue_point, BMedia_mkv_table_cue_point, c, h.size); break;
      case 0x1F43B675:
        cluster(c, stop, &clusterRecord);
        result = 1;
        break;
      default:
        if (unknown) goto done;
        BMedia_atom_cursor_skip(c, h.size);
        continue;
    }
    checkEnd(c, result, stop);
    if (unknown) break;
    if (pos(c) != stop) BMedia_atom_cursor_seek(c, BMediaU64{static_cast<uint32_t>(stop >> 32), static_cast<uint32_t>(stop)});
  }
done:
  BMedia_mkv_element_free(&BMedia_mkv_table_cluster, &clusterRecord);
}

}  // namespace

extern "C" {

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kFileSize) return 0;
  g_file.assign(data, data + size);
  g_position = 0;
  BMedia_mkv_set_file(LOCAL_FILE_FIRST_HANDLE);
  BMediaAtomCursor c{};
  BMedia_atom_cursor_seek(&c, BMediaU64{0, 0});
  int budget = 20000;
  walk(&c, UINT64_MAX, 0, &budget);
  // Every table also parses the whole input as its children.
  const BMediaMkvTableDesc *tables[] = {&BMedia_mkv_table_ebml, &BMedia_mkv_table_track_entry,
                                        &BMedia_mkv_table_segment_information, &BMedia_mkv_table_content_encoding,
                                        &BMedia_mkv_table_cue_point, &BMedia_mkv_table_block_group};
  static uint8_t record[4096];
  for (const BMediaMkvTableDesc *t : tables) {
    if (t->record_size > sizeof record) __builtin_trap();
    std::memset(record, 0, sizeof record);
    if (t->set_defaults) t->set_defaults(record);
    BMedia_atom_cursor_seek(&c, BMediaU64{0, 0});
    const int r = BMedia_mkv_element_parse(&c, size, t->rows, t->name, record);
    if (t != &BMedia_mkv_table_block_group) checkEnd(&c, r, size);  // its Block row stops the parse early
    BMedia_mkv_element_free(t, record);
  }
  return 0;
}

}  // extern "C"
