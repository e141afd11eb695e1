// The HLS index-list parser (see m3u_list_parser.h). A parse reads the text line by line
// through a bounded line reader; tag lines are looked up by name in one table, URI lines make
// a segment (media list) or a variant (master list) from the tags that came before them. At
// the end of a media list that carries a media sequence the segments are merged into the live
// queue by sequence number. No threads, no locks: the HLS player serialises the calls.
#include "m3u_list_parser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "sdk_print.h"

#define M3U_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)

namespace {

constexpr const char *kTag = "[M3U8][PARSE]";
// A segment longer than a day is taken as a broken value.
constexpr int64_t kMaxSegmentMs = 24LL * 3600 * 1000;

// Sequence arithmetic on numbers a server chose (up to 2^31 - 1): done wide and held to the
// 32-bit range, so that a list near the top stays sane instead of wrapping.
int32_t seqSum(int64_t a, int64_t b) { return static_cast<int32_t>(std::clamp<int64_t>(a + b, INT32_MIN, INT32_MAX)); }

// Copies text into a field of `size` bytes with its terminator; false when it does not fit.
bool copy_field(char *out, size_t size, std::string_view text) {
  // The comparison leaves room for the terminator: an 8-byte field takes at most 7 characters. On
  // false the field keeps its former content, which callers such as on_key have to allow for.
  if (text.size() >= size) return false;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

// Cuts text to the field (for values the player only shows, such as codecs).
void copy_cut(char *out, size_t size, std::string_view text) {
  // size must be at least 1, as size - 1 would wrap for 0.
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// A decimal integer at the start of text (leading spaces and a sign allowed), clamped to
// 32 bits; false without digits.
bool read_int(std::string_view text, int32_t *value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  // The sign is consumed in the same step that tests it, so a '+' also moves past and leaves
  // negative false.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // isdigit is undefined for negative values, hence the cast for bytes above 127. On false *value
  // stays as the caller set it.
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  int64_t v = 0;
  // v is held to INT32_MAX after each digit, so the next v * 10 fits easily in 64 bits however
  // long the number is. Text after the digits is ignored: "10abc" reads as 10.
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    v = std::min<int64_t>(v * 10 + (text[i] - '0'), INT32_MAX);
  *value = static_cast<int32_t>(negative ? -v : v);
  return true;
}

// A decimal number of seconds ("9.97") in milliseconds (rounded); false without digits, for a
// negative value or one above a day.
bool read_seconds_ms(std::string_view text, int64_t *ms) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && text[i] == '-') return false;
  int64_t whole = 0;
  bool digits = false;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    digits = true;
    // The cap only stops the sum from growing without end. A capped value is taken as seconds
    // below, so it lands far above the day limit and is refused there.
    whole = std::min<int64_t>(whole * 10 + (text[i] - '0'), kMaxSegmentMs);
  }
  int64_t frac = 0;  // in tenths of a millisecond, four digits
  if (i < text.size() && text[i] == '.') {
    ++i;
    // The first digit after the point weighs 1000, then 100, 10 and 1. From the fifth digit on
    // scale is 0, so further digits are read but add nothing.
    int64_t scale = 1000;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
      digits = true;
      frac += (text[i] - '0') * scale;
      scale /= 10;
    }
  }
  if (!digits) return false;
  // Adding 5 before the division rounds to the nearest millisecond. "9.97" gives whole 9 and frac
  // 9700, so 9000 + 970 = 9970; "0.0005" gives frac 5 and rounds up to 1.
  const int64_t value = whole * 1000 + (frac + 5) / 10;
  if (value > kMaxSegmentMs) return false;
  *ms = value;
  return true;
}

// Reads an attribute list (NAME=value,NAME="quoted value",...). Calls take(name, value) for
// each well-formed attribute; an unterminated quoted value ends the list.
template <typename Take>
void read_attributes(std::string_view text, Take take) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',')) ++i;
    const size_t name_start = i;
    while (i < text.size() && text[i] != '=' && text[i] != ',') ++i;
    // The scan stopped at a comma or at the end. The comma is skipped on the next round, so the
    // loop still moves forward.
    if (i >= text.size() || text[i] != '=') continue;  // a name without value
    const std::string_view name = text.substr(name_start, i - name_start);
    ++i;
    std::string_view value;
    // A quoted value is searched for its closing quote first, so that commas inside it, as in
    // CODECS="a,b", do not split it.
    if (i < text.size() && text[i] == '"') {
      const size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) return;
      value = text.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      const size_t end = std::min(text.find(',', i), text.size());
      value = text.substr(i, end - i);
      i = end;
    }
    // Both views point into text. A handler that needs them after the line is done has to copy
    // them.
    take(name, value);
  }
}

// What the tags before a URI line gave the segment it names.
struct PendingSegment {
  // Stays 0 for a URI line without its own duration tag; such a segment is kept with a duration of
  // 0.
  int64_t duration_ms = 0;
  bool has_date = false;
  // Ten characters of yyyy-mm-dd and the terminator; start_time below holds the eight of hh:mm:ss
  // the same way.
  char date[11] = {};
  char start_time[9] = {};
};

// The key in force for the segments that follow it.
struct KeyState {
  bool encrypted = false;
  bool refused = false;  // a key that could not be kept: its segments are skipped
  // "AES-128" with its terminator fills this exactly, so a longer method name needs a larger field
  // here.
  char method[8] = {};
  char uri[M3U_URL_SIZE] = {};
};

// Marks wait in ParseState until the whole list is read, because their sequence numbers depend on
// the queue state that merge_queue settles.
struct DiscontinuityMark {
  int32_t index;  // 0-based index of the segment after the tag
  int64_t start_ms;
};

// The working state of one parse. Segments are linked straight into pl as they are read, so a
// parse that fails leaves those read so far in pl->segments. Variants are collected apart and
// replace pl->variants only at the end of a parse that succeeds.
struct ParseState {
  M3uPlaylist *pl;
  char base[M3U_URL_SIZE] = {};
  PendingSegment pending;
  KeyState key;
  // Starts null, so the first segment of a parse is written over pl->segments.
  // m3u_list_parser_init has to run before each parse, or the former list would lose its owner.
  M3uSlice *seg_tail = nullptr;
  // Owned by this state until m3u_list_parser_parse hands the list to pl or frees it.
  M3uVariant *new_variants = nullptr;
  M3uVariant *var_tail = nullptr;
  M3uVariant pending_variant = {};
  // Set by a stream-inf tag and cleared by the URI line that uses it, so that one tag describes at
  // most one URI.
  bool variant_open = false;
  bool target_seen = false;
  int type = M3U_LIST_NONE;  // of this text, from its first target-duration or stream-inf tag
  bool failed = false;
  bool skip_next_uri = false;
  DiscontinuityMark marks[M3U_MAX_DISCONTINUITIES + 1];
  int mark_count = 0;
  bool mark_overflow = false;
};

using TagHandler = void (*)(ParseState &, std::string_view value);

// This tag settles the type as well, so a list whose target duration comes after its first segment
// is still read as a media list.
void on_extinf(ParseState &st, std::string_view value) {
  if (st.type == M3U_LIST_NONE) st.type = M3U_LIST_MEDIA;
  // The title after the comma is dropped: "9.97,name" leaves "9.97". Without a comma find gives
  // npos, and min turns that into the whole value.
  const std::string_view duration = value.substr(0, std::min(value.find(','), value.size()));
  int64_t ms = 0;
  if (!read_seconds_ms(duration, &ms)) {
    M3U_LOG("%s duration '%.*s' is not a valid number of seconds, segment skipped\n", kTag,
            static_cast<int>(duration.size()), duration.data());
    // The URI that belongs to this tag is still to come. on_uri_line swallows it, since it would
    // otherwise be added with a duration of 0.
    st.skip_next_uri = true;
    return;
  }
  st.pending.duration_ms = ms;
  // An overlong segment is logged and kept. The check works only when the target duration stands
  // earlier in the list.
  if (st.target_seen && ms > int64_t{st.pl->target_duration} * 1000)
    M3U_LOG("the duration of media file is larger than target duration!\n");
}

void on_allow_cache(ParseState &st, std::string_view value) { st.pl->allow_cache = value == "YES" ? 'Y' : 'N'; }

// The segment after the tag is not counted yet, so segment_count is its 0-based index. After three
// segments of 10 s the mark is {3, 30000}.
void on_discontinuity(ParseState &st, std::string_view) {
  M3uPlaylist *pl = st.pl;
  pl->discontinuity_flag = 'T';
  if (st.mark_count < M3U_MAX_DISCONTINUITIES) {
    st.marks[st.mark_count++] = {pl->segment_count, pl->total_duration_ms};
    M3U_LOG("%s discontinuity tag met,pre seg duration is %u,next seg start url count is %d\n", kTag,
            static_cast<unsigned>(pl->total_duration_ms), pl->segment_count + 1);
  } else {
    st.mark_overflow = true;
  }
}

// m3u_list_parser_init does not reset this. While it is 'T', m3u_list_parser_get_url serves by
// index instead of taking from the live queue.
void on_endlist(ParseState &st, std::string_view) { st.pl->end_list = 'T'; }

void on_key(ParseState &st, std::string_view value) {
  std::string_view method, uri;
  // The lambda keeps views into the line, which are valid until the handler returns; the URI is
  // copied into the key state below.
  read_attributes(value, [&](std::string_view name, std::string_view v) {
    if (name == "METHOD") method = v;
    else if (name == "URI") uri = v;
  });
  KeyState &key = st.key;
  // Starting afresh also clears refused, so segments after a refused key are accepted again from
  // here.
  if (method == "NONE") {
    key = KeyState{};
    return;
  }
  if (method != "AES-128") return;  // other methods leave the key in force as it is
  key.refused = false;
  if (uri.empty() || !copy_field(key.uri, sizeof key.uri, uri)) {
    M3U_LOG("%s key URI of %d characters refused, its segments are skipped\n", kTag, static_cast<int>(uri.size()));
    // The refusal lasts until a later key is accepted or METHOD=NONE arrives. Without it the
    // encrypted segments would be listed as plain ones.
    key.refused = true;
    key.encrypted = false;
    return;
  }
  std::strcpy(key.method, "AES-128");
  key.encrypted = true;
}

// on_uri_line numbers each segment from pl->media_sequence at the time it is read, so this tag has
// to come before the first URI line to count for all of them.
void on_media_sequence(ParseState &st, std::string_view value) {
  M3uPlaylist *pl = st.pl;
  int32_t seq = 0;
  if (!read_int(value, &seq) || seq < 0) {
    M3U_LOG("%s media sequence '%.*s' is not a number, ignored\n", kTag, static_cast<int>(value.size()), value.data());
    return;
  }
  pl->media_sequence = seq;
  pl->has_sequence = 'T';
  if (pl->queue_to_create) return;  // the queue is made at the end of the list
  // A live list with the sequence of the last merge brings nothing new. The parse stops here and
  // returns -1, so a caller sees an unchanged list as a failure, with the queue left as it was.
  if (pl->last_sequence == seq && pl->end_list != 'T') {
    M3U_LOG("%s Current m3u8 play list is not update!\n", kTag);
    st.failed = true;
  }
}

// The value is cut by position: characters 0 to 9 are the date and 11 to 18 the time. Fractions
// and the zone after them are dropped, and a value shorter than 19 characters is ignored.
void on_program_date(ParseState &st, std::string_view value) {
  // yyyy-mm-ddThh:mm:ss...
  if (value.size() < 19 || (value[10] != 'T' && value[10] != 't')) return;
  copy_field(st.pending.date, sizeof st.pending.date, value.substr(0, 10));
  copy_field(st.pending.start_time, sizeof st.pending.start_time, value.substr(11, 8));
  st.pending.has_date = true;
}

void on_stream_inf(ParseState &st, std::string_view value) {
  if (st.type == M3U_LIST_NONE) st.type = M3U_LIST_VARIANT;
  // A list already settled as media ignores stream-inf tags; the first tag that settles the type
  // wins.
  if (st.type != M3U_LIST_VARIANT) return;
  M3uVariant &v = st.pending_variant;
  // Clears what an earlier tag left, so an attribute missing here does not take over the previous
  // variant's value.
  v = M3uVariant{};
  read_attributes(value, [&](std::string_view name, std::string_view val) {
    if (name == "PROGRAM-ID") {
      read_int(val, &v.program_id);
    } else if (name == "BANDWIDTH") {
      read_int(val, &v.bandwidth);
    } else if (name == "CODECS") {
      copy_cut(v.codecs, sizeof v.codecs, val);
      v.has_codecs = 1;
    } else if (name == "RESOLUTION") {
      const size_t x = val.find_first_of("xX");
      // "1280x720" splits at index 4 into 1280 and 720. has_resolution is set only when both
      // numbers can be read, so test it before using width or height.
      if (x != std::string_view::npos && read_int(val.substr(0, x), &v.width) && read_int(val.substr(x + 1), &v.height))
        v.has_resolution = 1;
    }
  });
  st.variant_open = true;
}

// The type becomes media even when the value is refused. target_seen then stays false, and the
// parse fails at the end unless another such tag is good.
void on_target_duration(ParseState &st, std::string_view value) {
  if (st.type == M3U_LIST_NONE) st.type = M3U_LIST_MEDIA;
  int32_t target = 0;
  if (!read_int(value, &target) || target < 0) {
    M3U_LOG("%s target duration '%.*s' is not a number\n", kTag, static_cast<int>(value.size()), value.data());
    return;
  }
  st.pl->target_duration = target;
  st.target_seen = true;
  M3U_LOG("the max duration time is %ds\n", target);
}

void on_version(ParseState &st, std::string_view value) {
  int32_t version = 0;
  // A missing, zero or unreadable version leaves the 1 set by m3u_list_parser_init.
  if (read_int(value, &version) && version > 0) st.pl->version = static_cast<uint32_t>(version);
}

// name is compared with the whole text before the first colon, so a row does not catch longer tags
// that merely begin with it.
struct TagRow {
  std::string_view name;
  TagHandler handler;
};

// The tags this player uses; any other tag line is ignored.
constexpr TagRow kTags[] = {
    {"#EXTINF", on_extinf},
    {"#EXT-X-ALLOW-CACHE", on_allow_cache},
    {"#EXT-X-DISCONTINUITY", on_discontinuity},
    {"#EXT-X-ENDLIST", on_endlist},
    {"#EXT-X-KEY", on_key},
    {"#EXT-X-MEDIA-SEQUENCE", on_media_sequence},
    {"#EXT-X-PROGRAM-DATE-TIME", on_program_date},
    {"#EXT-X-STREAM-INF", on_stream_inf},
    {"#EXT-X-TARGETDURATION", on_target_duration},
    {"#EXT-X-VERSION", on_version},
};

void on_tag_line(ParseState &st, std::string_view line) {
  const size_t colon = line.find(':');
  const std::string_view name = line.substr(0, std::min(colon, line.size()));
  // Only the first colon splits the line, so colons inside a quoted URI stay in the value. Tags
  // without a colon get an empty value.
  const std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
  for (const TagRow &row : kTags) {
    if (row.name == name) {
      row.handler(st, value);
      return;
    }
  }
}

// next is read before the delete, as the node is gone afterwards. A null list is fine.
void free_slices(M3uSlice *s) {
  while (s) {
    M3uSlice *next = s->next;
    delete s;
    s = next;
  }
}

void free_variants(M3uVariant *v) {
  while (v) {
    M3uVariant *next = v->next;
    delete v;
    v = next;
  }
}

void on_uri_line(ParseState &st, std::string_view line) {
  M3uPlaylist *pl = st.pl;
  // The flag is taken and cleared before any return, so it affects this URI line alone.
  const bool skip = st.skip_next_uri;
  st.skip_next_uri = false;
  char url[M3U_URL_SIZE];
  // The line is a view into the list text without a terminator, while the resolver needs a C
  // string.
  std::string ref(line);
  if (m3u_list_parser_resolve(st.base, ref.c_str(), url, sizeof url) != 0) {
    M3U_LOG("%s url of %d characters does not fit, segment skipped\n", kTag, static_cast<int>(line.size()));
    // What the tags gave belonged to this URI. Left in place, it would be attached to the next
    // one.
    st.pending = PendingSegment{};
    st.variant_open = false;
    return;
  }
  // A URI line that comes before any tag that settles the type goes into neither list.
  if (st.type == M3U_LIST_MEDIA) {
    const PendingSegment pending = st.pending;
    // Cleared ahead of the skip check, so a skipped segment takes its date and duration with it.
    st.pending = PendingSegment{};
    if (skip || st.key.refused) {
      M3U_LOG("%s segment %s skipped\n", kTag, url);
      return;
    }
    auto *s = new (std::nothrow) M3uSlice{};
    if (!s) {
      st.failed = true;
      return;
    }
    // Fits in 32 bits because read_seconds_ms refuses anything above 86,400,000 ms.
    s->duration_ms = static_cast<int32_t>(pending.duration_ms);
    s->has_date = pending.has_date;
    std::memcpy(s->date, pending.date, sizeof s->date);
    std::memcpy(s->start_time, pending.start_time, sizeof s->start_time);
    if (st.key.encrypted) {
      s->encrypted = 1;
      std::memcpy(s->method, st.key.method, sizeof s->method);
      std::memcpy(s->key_uri, st.key.uri, sizeof s->key_uri);
    }
    std::memcpy(s->url, url, sizeof s->url);
    // segment_count is still the number of segments kept before this one: with a media sequence of
    // 100 and two kept, this one gets 102. It has to be read before the increment below.
    s->sequence = seqSum(pl->media_sequence, pl->segment_count);
    (st.seg_tail ? st.seg_tail->next : pl->segments) = s;
    st.seg_tail = s;
    pl->segment_count++;
    pl->total_duration_ms += pending.duration_ms;
  } else if (st.type == M3U_LIST_VARIANT) {
    if (!st.variant_open) return;  // a URI without its stream-inf tag
    st.variant_open = false;
    auto *v = new (std::nothrow) M3uVariant(st.pending_variant);
    if (!v) {
      st.failed = true;
      return;
    }
    std::memcpy(v->url, url, sizeof v->url);
    v->next = nullptr;
    (st.var_tail ? st.var_tail->next : st.new_variants) = v;
    st.var_tail = v;
    // The length of the list is kept in its first variant; m3u_list_parser_get_url uses that as
    // its bound.
    st.new_variants->count++;
  }
}

// The segments of this list into the live queue: entries the list no longer holds leave the
// head (counted as taken), segments not yet queued join the tail.
void merge_queue(M3uPlaylist *pl) {
  M3U_LOG("%s Manager playlist,last sequence is %d,current sequence is %d\n", kTag, pl->last_sequence,
          pl->media_sequence);
  // Remembered here because queue_to_create is cleared below, while the count at the end still
  // needs to know.
  const bool creating = pl->queue_to_create != 0;
  if (creating) {
    M3U_LOG("First time to create playlist\n");
    pl->has_queue = 1;
    pl->queue_to_create = 0;
    pl->first_sequence = pl->last_sequence = pl->media_sequence;
    // With the next number equal to the list's own sequence, every segment of a first list is
    // queued.
    pl->queue_next_sequence = pl->media_sequence;
    pl->taken = 0;
  } else if (pl->media_sequence < pl->last_sequence) {
    M3U_LOG("%s File error!Current sequence is small than last list\n", kTag);
    return;
  }
  M3uSlice **tail = &pl->queue;
  // How far the list has moved since the queue was made: created at 100 and now at 105 gives 5.
  const int32_t expired = pl->media_sequence - pl->first_sequence;
  while (pl->queue && pl->queue->sequence < pl->media_sequence) {
    M3uSlice *gone = pl->queue;
    M3U_LOG("%s Url %s has run out,remove from the playlist\n", kTag, gone->url);
    pl->queue = gone->next;
    delete gone;
    pl->taken = seqSum(pl->taken, 1);
  }
  // Covers segments that expired without ever being queued. With 100 to 102 queued, none taken and
  // a list now starting at 105, the loop counts 3 and this raises taken to 5.
  pl->taken = std::max(pl->taken, expired);
  while (*tail) tail = &(*tail)->next;
  int added = 0;
  for (const M3uSlice *s = pl->segments; s; s = s->next) {
    // Skips what was queued before, whether or not it has been taken since. With 103 as the next
    // number, a list of 101 to 105 adds 103 to 105.
    if (s->sequence < pl->queue_next_sequence) continue;
    auto *q = new (std::nothrow) M3uSlice{};
    // queue_next_sequence has not moved past the segment that failed, so a later list that still
    // holds it can add it.
    if (!q) break;
    // The queue owns separate copies with duration, sequence and URL only; key and date stay with
    // pl->segments. That lets m3u_list_parser_init free the segments without touching the queue.
    q->duration_ms = s->duration_ms;
    q->sequence = s->sequence;
    std::memcpy(q->url, s->url, sizeof q->url);
    *tail = q;
    tail = &q->next;
    pl->queue_next_sequence = seqSum(s->sequence, 1);
    ++added;
  }
  // Added to rather than set, so a queue made again after m3u_list_parser_clear_queue counts on
  // top of the former one.
  if (creating) pl->queued_at_creation += added;
  // on_media_sequence compares the next list against this to tell an unchanged one.
  pl->last_sequence = pl->media_sequence;
}

void add_discontinuity(M3uPlaylist *pl, int32_t start_index, int64_t start_ms, int32_t sequence) {
  // Entries beyond the table's size are dropped and the earlier ones kept.
  if (pl->discontinuity_count >= M3U_MAX_DISCONTINUITIES) return;
  pl->discontinuities[pl->discontinuity_count++] = {start_index, static_cast<int32_t>(start_ms), sequence};
}

// The discontinuities of this list into the table: a live list's by sequence (only those
// after the last entry are new), another list's replace the table.
void commit_discontinuities(ParseState &st) {
  M3uPlaylist *pl = st.pl;
  if (pl->has_sequence == 'T' && pl->has_queue) {
    for (int i = 0; i < st.mark_count; ++i) {
      const int32_t seq = seqSum(pl->media_sequence, st.marks[i].index);
      const int n = pl->discontinuity_count;
      // A refreshed list repeats tags it carried before; anything at or below the last entry is
      // already in the table.
      if (n > 0 && pl->discontinuities[n - 1].sequence >= seq) continue;
      // The index is 1-based and counted from the start of the queue, not of this list: first
      // sequence 100, media sequence 103 and mark index 2 give sequence 105 and start index 6.
      add_discontinuity(pl, seqSum(int64_t{seq} - pl->first_sequence, 1), st.marks[i].start_ms, seq);
    }
    return;
  }
  pl->discontinuity_count = 0;
  for (int i = 0; i < st.mark_count; ++i)
    add_discontinuity(pl, seqSum(st.marks[i].index, 1), st.marks[i].start_ms, seqSum(pl->media_sequence, st.marks[i].index));
}

// Lines end at LF, CR LF or a lone CR; blank lines are skipped. Returns false at the end.
struct LineReader {
  const char *text;
  size_t length;
  size_t pos = 0;
  bool next(std::string_view *line, bool *too_long) {
    while (pos < length && (text[pos] == ' ' || text[pos] == '\r' || text[pos] == '\n' || text[pos] == '\t')) ++pos;
    if (pos >= length) return false;
    // The skip above stopped at a character that is not blank, so a returned line has at least one
    // character, and the parse may read line[0] unchecked. In a CR LF pair the CR ends the line
    // and the LF is skipped by the next call.
    const size_t start = pos;
    while (pos < length && text[pos] != '\n' && text[pos] != '\r') ++pos;
    size_t end = pos;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    *line = std::string_view(text + start, end - start);
    *too_long = line->size() >= M3U_LINE_SIZE;
    return true;
  }
};

}  // namespace

extern "C" {

// Prepares the record for the next parse and has to be called before each one. It reads has_queue
// and frees segments, so a new record must come with 0 and null there. The queue, the variants and
// the discontinuity table are kept.
int m3u_list_parser_init(M3uPlaylist *pl) {
  if (!pl) return -1;
  pl->segment_count = 0;
  pl->version = 1;
  pl->discontinuity_flag = 'F';
  pl->has_sequence = 'F';
  pl->total_duration_ms = 0;
  // An existing queue is kept so that a refreshed live list is merged into it instead of starting
  // over.
  if (!pl->has_queue) pl->queue_to_create = 1;
  free_slices(pl->segments);
  pl->segments = nullptr;
  M3U_LOG("%s M3U8 List Init OK\n", kTag);
  return 0;
}

// Returns 0, or -1 when an argument is missing or the result does not fit, in which case out is
// not written. For a base path /a/b/list.m3u8 the reference ../c/s.ts gives /a/c/s.ts.
int m3u_list_parser_resolve(const char *base, const char *ref, char *out, int size) {
  if (!base || !ref || !out || size <= 0) return -1;
  const std::string_view r(ref);
  // A reference with a scheme ("http:", "https:", a drive letter) stands as written.
  const size_t colon = r.find(':');
  const size_t slash = r.find('/');
  // A colon after the first slash belongs to the path, as in dir/a:b.ts, and does not end a
  // scheme.
  if (colon != std::string_view::npos && colon > 0 && (slash == std::string_view::npos || colon < slash)) {
    // The character check keeps a colon in a query apart: in s.ts?t=1:2 the '?' rules out a
    // scheme, and the reference is resolved as relative.
    bool scheme = std::isalpha(static_cast<unsigned char>(r[0]));
    for (size_t i = 1; i < colon && scheme; ++i)
      scheme = std::isalnum(static_cast<unsigned char>(r[i])) || r[i] == '+' || r[i] == '-' || r[i] == '.';
    if (scheme) return copy_field(out, size, r) ? 0 : -1;
  }
  const std::string_view b(base);
  // The base's authority ("http://host:port") and its path without query or fragment.
  size_t path_start = 0;
  const size_t sep = b.find("://");
  if (sep != std::string_view::npos) {
    // The search starts after the two slashes so that they are not taken for the path. A base
    // without "://" has an empty authority and is treated as a path throughout.
    path_start = b.find('/', sep + 3);
    if (path_start == std::string_view::npos) path_start = b.size();
  }
  const std::string_view authority = b.substr(0, path_start);
  std::string_view base_path = b.substr(path_start);
  // Must precede the search for the last slash, as a slash inside the query would otherwise be
  // taken for a directory.
  base_path = base_path.substr(0, std::min(base_path.find_first_of("?#"), base_path.size()));
  // The reference's path and what follows it.
  const size_t ref_query = std::min(r.find_first_of("?#"), r.size());
  const std::string_view ref_path = r.substr(0, ref_query);
  const std::string_view ref_rest = r.substr(ref_query);
  std::string merged;
  if (ref_path.substr(0, 2) == "//") {
    // A network-path reference keeps the base's scheme.
    const size_t scheme_end = b.find("://");
    if (scheme_end == std::string_view::npos) return -1;
    return copy_field(out, size, std::string(b.substr(0, scheme_end + 1)) + std::string(r)) ? 0 : -1;
  }
  if (!ref_path.empty() && ref_path[0] == '/') {
    merged = std::string(ref_path);
  } else if (ref_path.empty()) {
    // A reference that is only a query or fragment, or is empty, keeps the base's path; the base's
    // own query is not carried over.
    merged = std::string(base_path);
  } else {
    const size_t last = base_path.rfind('/');
    // The base's last component, the list's file name, is replaced by the reference; its directory
    // stays with the slash.
    merged = std::string(last == std::string_view::npos ? std::string_view{} : base_path.substr(0, last + 1));
    merged += ref_path;
  }
  // Dot segments go (RFC 3986 5.2.4); "../" above the root stays at the root.
  const bool absolute = !merged.empty() && merged[0] == '/';
  // These are views into merged, which must not change until path has been built.
  std::vector<std::string_view> parts;
  std::string_view rest(merged);
  bool trailing_dir = false;
  while (!rest.empty()) {
    const size_t cut = std::min(rest.find('/'), rest.size());
    const std::string_view part = rest.substr(0, cut);
    const bool last = cut >= rest.size();
    rest = last ? std::string_view{} : rest.substr(cut + 1);
    if (part == ".." ) {
      if (!parts.empty()) parts.pop_back();
      // A path that ends in a dot segment names a directory and keeps a closing slash: /a/b/..
      // becomes /a/.
      trailing_dir = last;
    } else if (part == ".") {
      trailing_dir = last;
    } else if (!part.empty() || (last && !parts.empty())) {
      parts.push_back(part);
      trailing_dir = false;
    } else if (part.empty() && last) {
      trailing_dir = true;
    }
  }
  // With an authority the slash is needed even for a relative path, or the host would run into the
  // first component. Without either, a plain a.ts stays relative.
  std::string path = absolute || !authority.empty() ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) path += '/';
    path += parts[i];
  }
  if (trailing_dir && !parts.empty() && path.back() != '/') path += '/';
  return copy_field(out, size, std::string(authority) + path + std::string(ref_rest)) ? 0 : -1;
}

// Returns 0 or -1. text needs no terminator, as length bounds the reading. The queue, the variants
// and the discontinuity table change only once the whole text has been accepted.
int m3u_list_parser_parse(M3uPlaylist *pl, const char *text, int length, const char *url) {
  if (!pl || !text || length < 0) return -1;
  M3U_LOG("%s M3U8 List parser start!\n", kTag);
  if (length > M3U_MAX_LIST_SIZE) {
    M3U_LOG("%s list of %d bytes is larger than %d, refused\n", kTag, length, M3U_MAX_LIST_SIZE);
    M3U_LOG("%s M3U8 List parser failed!\n", kTag);
    return -1;
  }
  auto st = std::make_unique<ParseState>();
  st->pl = pl;
  // Without a url the base stays empty, and relative references are kept as relative paths.
  if (url && !copy_field(st->base, sizeof st->base, url)) {
    M3U_LOG("%s list url too long\n", kTag);
    M3U_LOG("%s M3U8 List parser failed!\n", kTag);
    return -1;
  }
  LineReader reader{text, static_cast<size_t>(length)};
  std::string_view line;
  bool too_long = false;
  // The marker has to begin the first line that is not blank. Only its seven characters are
  // compared, so text after them on that line is accepted.
  if (!reader.next(&line, &too_long) || too_long || line.substr(0, 7) != "#EXTM3U") {
    M3U_LOG("%s the first line of M3U8 file must be : #EXTM3U\n", kTag);
    M3U_LOG("%s M3U8 List parser failed!\n", kTag);
    return -1;
  }
  while (!st->failed && reader.next(&line, &too_long)) {
    if (too_long) {
      M3U_LOG("%s line of %d characters is longer than %d, refused\n", kTag, static_cast<int>(line.size()),
              M3U_LINE_SIZE - 1);
      // An overlong tag is simply ignored, but an overlong URI has used up the tags before it, so
      // they must not pass to the next URI.
      if (line[0] != '#') {
        st->pending = PendingSegment{};
        st->variant_open = false;
      }
      continue;
    }
    if (line[0] == '#') {
      if (line.size() >= 4 && (line.substr(0, 4) == "#EXT")) on_tag_line(*st, line);
      continue;  // other '#' lines are comments
    }
    on_uri_line(*st, line);
  }
  if (!st->failed) {
    M3U_LOG("%s reached file end\n", kTag);
    if (st->type == M3U_LIST_MEDIA) {
      pl->list_type = M3U_LIST_MEDIA;
      // Checked at the end, so the tag may stand anywhere in the list.
      if (!st->target_seen) {
        M3U_LOG("target duration not defined!\n");
        st->failed = true;
      }
    } else if (st->type == M3U_LIST_VARIANT) {
      pl->list_type = M3U_LIST_VARIANT;
      // A master list without a usable variant leaves the former variants in place. Setting
      // new_variants to null after the handover keeps the free below from releasing what pl now
      // owns.
      if (st->new_variants) {
        free_variants(pl->variants);
        pl->variants = st->new_variants;
        st->new_variants = nullptr;
      }
    }
  }
  free_variants(st->new_variants);
  if (st->failed) {
    M3U_LOG("%s M3U8 List parser failed!\n", kTag);
    return -1;
  }
  if (pl->list_type == M3U_LIST_MEDIA) {
    // The merge comes first because commit_discontinuities relies on the has_queue and
    // first_sequence that it sets.
    if (pl->has_sequence == 'T') merge_queue(pl);
    commit_discontinuities(*st);
  }
  M3U_LOG("%s M3U8 List parser OK,list node count is %d!\n", kTag,
          pl->list_type == M3U_LIST_VARIANT && pl->variants ? pl->variants->count : pl->segment_count);
  return 0;
}

// out must hold M3U_URL_SIZE bytes, as the whole field is copied. For a live queue index is
// ignored and every successful call consumes the head, so two calls give two different segments;
// otherwise index is 0-based and nothing is consumed.
int m3u_list_parser_get_url(M3uPlaylist *pl, int index, char *out) {
  if (!pl || !out) return -1;
  if (pl->has_queue && pl->end_list != 'T') {
    M3uSlice *head = pl->queue;
    // An empty queue gives -1 until a later parse adds segments.
    if (!head || !head->url[0]) return -1;
    std::memcpy(out, head->url, M3U_URL_SIZE);
    pl->last_duration_ms = static_cast<uint32_t>(head->duration_ms);
    M3U_LOG("%s Get url is %s list duration=%d\n", kTag, head->url, head->duration_ms);
    pl->taken = seqSum(pl->taken, 1);
    pl->queue = head->next;
    delete head;
    if (!pl->queue) M3U_LOG("%s Get last url in playlist,create playlist again\n", kTag);
    return 0;
  }
  if (pl->list_type == M3U_LIST_VARIANT) {
    const int count = pl->variants ? pl->variants->count : 0;
    if (index < 0 || index >= count) {
      M3U_LOG("idx =%d ,overflow\n", index);
      return -1;
    }
    const M3uVariant *v = pl->variants;
    for (int i = 0; i < index; ++i) v = v->next;
    M3U_LOG("list flag 2,path of the %d index is %s\n", index, v->url);
    std::memcpy(out, v->url, M3U_URL_SIZE);
    return 0;
  }
  if (index < 0 || index >= pl->segment_count) {
    M3U_LOG("idx =%d ,overflow\n", index);
    return -1;
  }
  const M3uSlice *s = pl->segments;
  for (int i = 0; i < index; ++i) s = s->next;
  M3U_LOG("list flag 1,path of the %d index is %s\n", index, s->url);
  if (index == pl->segment_count - 1) {
    pl->last_duration_ms = static_cast<uint32_t>(s->duration_ms);
    M3U_LOG("duration of the last media file is %d\n", s->duration_ms);
  }
  std::memcpy(out, s->url, M3U_URL_SIZE);
  return 0;
}

// Finds the segment whose start is nearest to t. *index is 1-based, unlike the index of
// m3u_list_parser_get_url, and *url points into pl->segments, so it is valid until the next init
// or free.
int m3u_list_parser_seek_ms(M3uPlaylist *pl, int64_t t, const char **url, int *index, int64_t *start_ms) {
  if (!pl) return -1;
  if (pl->list_type == M3U_LIST_VARIANT) {
    M3U_LOG("This is a Variant Playlist file,please load a file and then seek!\n");
    return -1;
  }
  if (!pl->segments) return -1;
  int64_t start = 0;
  int i = 1;
  const M3uSlice *s = pl->segments;
  // The loop ends at the last segment without testing it, so a time beyond the end gives the last
  // segment and its start.
  for (; s->next; s = s->next, ++i) {
    const int64_t end = start + s->duration_ms;
    if (end > t) {
      // With segments of 10 s, 17000 is 7000 past the second start and 3000 before the third, so
      // the third is chosen. At 15000 the distances are equal and the second stays.
      if (t - start > end - t) {
        s = s->next;
        ++i;
        start = end;
      }
      break;
    }
    start = end;
  }
  if (url) *url = s->url;
  if (index) *index = i;
  if (start_ms) *start_ms = start;
  return 0;
}

int m3u_list_parser_seek(M3uPlaylist *pl, int time_s, const char **url, int *index, int *start_s) {
  int64_t start_ms = 0;
  const int r = m3u_list_parser_seek_ms(pl, int64_t{time_s} * 1000, url, index, &start_ms);
  // Cut to whole seconds: a start of 9970 ms is reported as 9.
  if (r == 0 && start_s) *start_s = static_cast<int>(start_ms / 1000);
  return r;
}

// Takes the first variant in the list's order, whatever its bandwidth.
int m3u_list_parser_default_url(M3uPlaylist *pl, char *out, int *bandwidth) {
  if (!pl || !pl->variants || !out) return -1;
  std::memcpy(out, pl->variants->url, M3U_URL_SIZE);
  if (bandwidth) *bandwidth = pl->variants->bandwidth;
  M3U_LOG("%s Default url for variant list is %s,max bandwidth is %d\n", kTag, pl->variants->url,
          pl->variants->bandwidth);
  return 0;
}

int m3u_list_parser_url_for_bandwidth(M3uPlaylist *pl, char *out, int bandwidth) {
  if (!pl || !pl->variants || !out) return -1;
  // Only an exact match replaces the first variant. Asking for 800000 among 500000 and 1000000
  // gives whichever is listed first.
  const M3uVariant *chosen = pl->variants;
  for (const M3uVariant *v = pl->variants; v; v = v->next) {
    if (v->bandwidth == bandwidth) {
      chosen = v;
      break;
    }
  }
  std::memcpy(out, chosen->url, M3U_URL_SIZE);
  return 0;
}

int m3u_list_parser_clear_queue(M3uPlaylist *pl) {
  if (!pl) return -1;
  free_slices(pl->queue);
  pl->queue = nullptr;
  pl->has_queue = 0;
  // Besides having the next merge start a new queue, this turns off the unchanged-list check in
  // on_media_sequence, so another variant's list with the same sequence is accepted.
  pl->queue_to_create = 1;
  M3U_LOG("%s Clear playlist for bandwith change OK\n", kTag);
  return 0;
}

// The record itself belongs to the caller and keeps its counts, so m3u_list_parser_init has to run
// before it is used again.
int m3u_list_parser_free(M3uPlaylist *pl) {
  if (!pl) return -1;
  free_slices(pl->segments);
  free_slices(pl->queue);
  free_variants(pl->variants);
  pl->segments = pl->queue = nullptr;
  pl->variants = nullptr;
  pl->has_queue = 0;
  return 0;
}

// Returns 0 for yes and -1 for no. A start index of 4 matches a play_count of 5.
int m3u_list_parser_is_disc_start(M3uPlaylist *pl, int play_count) {
  if (!pl) return -1;
  if (pl->discontinuity_count == 0) {
    M3U_LOG("%s discontinuity tag num is 0? \n", kTag);
    return -1;
  }
  for (int i = 0; i < pl->discontinuity_count; ++i) {
    const int start = pl->discontinuities[i].start_index;
    // Start indexes rise through the table, so the rest cannot match.
    if (start > play_count - 1) break;
    if (start == play_count - 1) return 0;
  }
  return -1;
}

// Gives the last discontinuity start at or before time_ms, or 0 ahead of the first one. With
// starts of 30000 and 60000, a time of 45000 gives 30000.
int64_t m3u_list_parser_disc_start_time(M3uPlaylist *pl, uint32_t time_ms) {
  if (!pl) return -1;
  if (pl->discontinuity_count == 0) {
    M3U_LOG("%s discontinuity tag num is 0? \n", kTag);
    return -1;
  }
  int64_t result = 0;
  for (int i = 0; i < pl->discontinuity_count; ++i) {
    if (int64_t{time_ms} >= pl->discontinuities[i].start_time_ms) result = pl->discontinuities[i].start_time_ms;
    else break;
  }
  M3U_LOG("%s m3u8 get pre seg duration,input time is %u,get duration %u\n", kTag, time_ms,
          static_cast<unsigned>(result));
  return result;
}

// Logs the segments and variants of the record; the live queue is not listed.
int m3u_list_parser_dump(M3uPlaylist *pl) {
  if (!pl) return -1;
  for (const M3uSlice *s = pl->segments; s; s = s->next)
    M3U_LOG("%s date %s start %s method %s uri %s duration %d path %s\n", kTag, s->date, s->start_time, s->method,
            s->key_uri, s->duration_ms, s->url);
  for (const M3uVariant *v = pl->variants; v; v = v->next)
    M3U_LOG("%s program %d bandwidth %d codecs %s resolution %dx%d path %s\n", kTag, v->program_id, v->bandwidth,
            v->codecs, v->width, v->height, v->url);
  M3U_LOG("last sequence is %d,current sequence is %d\n", pl->last_sequence, pl->media_sequence);
  return 0;
}

}  // extern "C"
