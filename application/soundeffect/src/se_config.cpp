// The configuration file "soundEffect.xml": which sound belongs to which page event.
//
// The module thread loads it once when it starts; afterwards it is read-only and answers the
// browser's lookups on the caller's thread until the module stops and frees it. Each stored
// text and list is bounded, so a hostile file costs memory in proportion to its size at most.
#include "soundeffect_internal.h"
#include "se_log.h"

#include "mc_file.h"
#include "sdk_rdfs.h"
#include "web_soundeffect.h"
#include "xml_simple_parser.h"

#include <strings.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// Turns the XML into an ordered list of entries and answers lookups from it. seConfigMgr_load
// fetches the bytes and seConfigMgr_parse runs them through a parser whose three callbacks share
// one SoundEffectConfig as their state: elementStart and elementEnd track the position and the
// pending property, and text stores the characters in the last entry. Lookups walk the entries in
// file order, so the first match wins. The strings and arrays they hand out still belong to the
// config and die with it.
constexpr size_t kMaxText = 1023;    // longest stored text
constexpr size_t kMaxPaths = 64;     // default paths kept of one list
constexpr size_t kMaxParams = 4096;  // values kept of one "param"
// 4194304 bytes; seConfigMgr_load leaves its buffer empty for anything larger and so never parses
// it.
constexpr int64_t kMaxFile = 4 << 20;

enum Property { kNone, kDefaultPath, kProcess, kSoundId, kVolumeRate, kPlayControl, kPlayTimes, kEventName, kParam };

// One "soundFileDefaultPath" or "soundEffect" element. The kind decides which fields text may
// fill: paths for a default path list, params for an event group, and the sound fields for a
// process or an event group.
struct Entry {
  int kind = SE_CONFIG_UNKNOWN;
  std::vector<std::string> paths;
  // Points into the strings of `paths`, so `paths` must not grow or be copied elsewhere once this
  // is filled.
  std::vector<const char *> pathPointers;
  std::string name;
  int keywordId = -1;
  std::vector<int> params;
  std::string soundUrl;
  int volumeRate = 0;
  int playControl = 0;
  int playTimes = 0;
  // Set at the end tag of "soundEffect"; a default path list never sets it and counts as finished
  // once it has a path.
  bool closed = false;
  // Tells elementStart whether the last entry can take another element's content instead of a new
  // entry being added. An entry whose kind is still unknown is not open, so the next element
  // starts a fresh one.
  bool open() const {
    if (kind == SE_CONFIG_DEFAULT_PATH) return paths.empty();
    return (kind == SE_CONFIG_PROCESS || kind == SE_CONFIG_EVENT_GROUP) && !closed;
  }
};

// Copies `length` characters and needs no terminating NUL; 2000 characters are cut to 1023.
std::string bounded(const char *text, size_t length) { return std::string(text, length < kMaxText ? length : kMaxText); }

bool same(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

}  // namespace

// The parser's position and the result in one object. The first three fields matter only during a
// parse, and seConfigMgr_parse puts them back to their start values afterwards.
struct SoundEffectConfig {
  int paragraph = 0;  // 0 outside an entry, 1 in "soundFileDefaultPath", 2 in "soundEffect"
  int group = 0;      // 3 inside "eventGroup"
  // The property the next text belongs to. Each start or end tag clears it, so the white space
  // between elements is not stored as a value.
  Property pending = kNone;
  std::deque<Entry> entries;  // file order; a deque keeps the texts where lookups point
  Entry *last() { return entries.empty() ? nullptr : &entries.back(); }
};

namespace {

int playControlOf(const char *text) {
  if (same(text, "play")) return SE_PLAYCONTROL_PLAY;
  if (same(text, "stop")) return SE_PLAYCONTROL_STOP;
  if (same(text, "default")) return SE_PLAYCONTROL_DEFAULT;
  return 0;
}

// Moves the state on at a start tag and picks the property for the text that follows. Names are
// compared without case, and unknown ones leave nothing pending, so their text is dropped. It
// returns 0 in each case, so an odd element does not count as an error here.
int elementStart(void *user, const char *name, const XMLSimpleAttribute *) {
  auto *c = static_cast<SoundEffectConfig *>(user);
  if (!name) return 0;
  c->pending = kNone;
  // Outside an entry only the two entry elements count; the root element falls through here
  // without effect.
  if (c->paragraph == 0) {
    const bool effect = same(name, "soundEffect"), paths = same(name, "soundFileDefaultPath");
    if (!effect && !paths) return 0;
    Entry *e = c->last();
    // An entry left open, such as one cut off by the end of an earlier parse, is continued;
    // otherwise a new one is appended.
    if (!e || !e->open()) {
      c->entries.emplace_back();
      e = c->last();
    }
    // The kind of a "soundEffect" is not known yet: the first "process" or "eventGroup" inside it
    // decides.
    if (effect) {
      c->paragraph = 2;
    } else {
      c->paragraph = 1;
      e->kind = SE_CONFIG_DEFAULT_PATH;
      c->pending = kDefaultPath;
    }
    return 0;
  }
  if (c->paragraph == 2 && c->group == 0) {
    Entry *e = c->last();
    if (same(name, "eventGroup")) {
      // The first of the two elements fixes the kind. A "process" after an "eventGroup" still
      // becomes pending, but text then drops its value because the kind does not fit.
      if (e->kind == SE_CONFIG_UNKNOWN) e->kind = SE_CONFIG_EVENT_GROUP;
      c->group = 3;
    } else if (same(name, "process")) {
      if (e->kind == SE_CONFIG_UNKNOWN) e->kind = SE_CONFIG_PROCESS;
      c->pending = kProcess;
    } else if (same(name, "soundId")) {
      // This and the three properties below are stored only if the entry's kind is already set, so
      // "process" or "eventGroup" has to come before them in the file.
      c->pending = kSoundId;
    } else if (same(name, "volumeRate")) {
      c->pending = kVolumeRate;
    } else if (same(name, "playcontrol")) {
      c->pending = kPlayControl;
    } else if (same(name, "playtimes")) {
      c->pending = kPlayTimes;
    }
    return 0;
  }
  // Inside "eventGroup" only these two names count; a "soundId" here is ignored.
  if (c->paragraph == 2) {
    if (same(name, "eventName")) c->pending = kEventName;
    else if (same(name, "param")) c->pending = kParam;
    return 0;
  }
  SE_LOG(7, "[TAVRIX][CTRL] starting element: unknown pragraph status %d!!!\n", c->paragraph);
  return 0;
}

// Undoes at an end tag what elementStart set up. The pending property goes first, so characters
// after a closing tag find no target.
int elementEnd(void *user, const char *name) {
  auto *c = static_cast<SoundEffectConfig *>(user);
  if (!name) return 0;
  c->pending = kNone;
  switch (c->paragraph) {
    case 0:
      if (same(name, "soundEffectConfig")) SE_LOG(7, "[TAVRIX][CTRL] finished parsing XML file...\n");
      else SE_LOG(7, "[TAVRIX][CTRL]seConfigMgr_fElementEnd soundEffectConfig is unexpected!\n");
      return 0;
    case 1:
      if (same(name, "soundFileDefaultPath")) c->paragraph = 0;
      return 0;
    case 2:
      if (same(name, "soundEffect")) {
        Entry *e = c->last();
        // From here on open() is false and the next "soundEffect" gets its own entry.
        if (e && e->kind != SE_CONFIG_DEFAULT_PATH) e->closed = true;
        c->paragraph = 0;
        // Leaving the entry also leaves the group, so the next entry starts outside one even if no
        // "eventGroup" end tag arrived.
        c->group = 0;
      } else if (c->group == 3 && same(name, "eventGroup")) {
        c->group = 0;
      } else if (c->group != 0 && c->group != 3) {
        SE_LOG(7, "[TAVRIX][CTRL] ending element: unknown pragraph status %d!!!\n", c->paragraph);
      }
      return 0;
    default:
      SE_LOG(7, "[TAVRIX][CTRL] ending element: unknown pragraph status %d!!!\n", c->paragraph);
      return 0;
  }
}

bool isLetter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

// Resolves the keyword id together with the name, so that nameMatches can compare either one. A
// name that is no known keyword gets -1 and can still be found by its text.
void storeName(Entry *e, const char *text, size_t length) {
  e->name = bounded(text, length);
  e->keywordId = seConfigMgr_keywordId(e->name.c_str(), static_cast<int>(e->name.size()));
  SE_LOG(7, "[TAVRIX][CTRL] name '%s', keyword %d\n", e->name.c_str(), e->keywordId);
}

// Stores the characters of the pending property in the last entry. The property stays pending
// until the next tag, so a second piece of text for the same element replaces a name, sound or
// param list, while a default path list keeps its first content.
int text(void *user, const char *text, int length) {
  auto *c = static_cast<SoundEffectConfig *>(user);
  Entry *e = c->last();
  if (!text || length <= 0 || !*text || !e) return 0;
  const size_t n = static_cast<size_t>(length);
  const bool sound = e->kind == SE_CONFIG_PROCESS || e->kind == SE_CONFIG_EVENT_GROUP;
  switch (c->pending) {
    case kDefaultPath: {
      // A filled list is never extended, which keeps the pointers taken below valid.
      if (e->kind != SE_CONFIG_DEFAULT_PATH || !e->paths.empty()) break;
      size_t at = 0;
      // Splits at commas and starts each path at its first letter; a part without letters gives no
      // path. "ab, 12,cd" is cut at 2 and 6 and yields "ab" and "cd". After the last part `at`
      // becomes n + 1, which ends the loop.
      while (at < n && e->paths.size() < kMaxPaths) {
        size_t end = at;
        while (end < n && text[end] != ',') ++end;
        size_t start = at;
        while (start < end && !isLetter(text[start])) ++start;
        if (start < end) e->paths.push_back(bounded(text + start, end - start));
        at = end + 1;
      }
      // Taken only after the list is complete, because a growing vector may move its strings and
      // leave earlier pointers dangling.
      for (const std::string &p : e->paths) {
        e->pathPointers.push_back(p.c_str());
        SE_LOG(7, "[TAVRIX][CTRL] default path '%s'\n", p.c_str());
      }
      break;
    }
    case kProcess:
      if (e->kind == SE_CONFIG_PROCESS) storeName(e, text, n);
      break;
    case kEventName:
      if (e->kind == SE_CONFIG_EVENT_GROUP) storeName(e, text, n);
      break;
    case kSoundId:
      if (!sound) break;
      // Quotes are dropped wherever they stand, so 'a.wav' in quotes is stored as a.wav.
      e->soundUrl.clear();
      for (size_t i = 0; i < n && e->soundUrl.size() < kMaxText; ++i)
        if (text[i] != '\'' && text[i] != '"') e->soundUrl += text[i];
      SE_LOG(7, "[TAVRIX][CTRL] soundId '%s'\n", e->soundUrl.c_str());
      break;
    case kVolumeRate: {
      if (!sound) break;
      int value = 0;
      seConfigMgr_parseLength(text, &value);
      // "80%" carries the percentage bit, which is cleared; a plain "80" is read as 80 too.
      e->volumeRate = value < 0 ? 0 : (value & ~0x20000000);
      SE_LOG(7, "[TAVRIX][CTRL] volumeRate %d\n", e->volumeRate);
      break;
    }
    case kPlayControl:
      if (!sound) break;
      e->playControl = playControlOf(text);
      SE_LOG(7, "[TAVRIX][CTRL] playcontrol %d\n", e->playControl);
      break;
    case kPlayTimes:
      if (!sound) break;
    {
      const long times = std::strtol(text, nullptr, 10);
      // Text without a leading number gives 0, as does a negative one; large values stop at
      // INT_MAX.
      e->playTimes = times > INT_MAX ? INT_MAX : times < 0 ? 0 : static_cast<int>(times);
    }
      SE_LOG(7, "[TAVRIX][CTRL] playtimes %d\n", e->playTimes);
      break;
    case kParam: {
      if (e->kind != SE_CONFIG_EVENT_GROUP) break;
      // One more than the number of commas, so "10,20,30" allows 3 values. It is an upper bound on
      // what is kept: "1 2,3" allows 2 and keeps 1 and 2.
      size_t count = 1;
      for (size_t i = 0; i < n; ++i) count += text[i] == ',';
      if (count > kMaxParams) count = kMaxParams;
      e->params.clear();
      for (size_t i = 0; i < n && e->params.size() < count;) {
        // Everything but digits separates values, including a minus sign, so "-5" is stored as 5.
        if (text[i] < '0' || text[i] > '9') {
          ++i;
          continue;
        }
        int64_t v = 0;
        // Once v reaches INT_MAX the remaining digits are skipped but not added. The last step
        // taken stays far inside int64_t, and the result is clamped below.
        for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
          if (v < INT_MAX) v = v * 10 + (text[i] - '0');
        e->params.push_back(static_cast<int>(v > INT_MAX ? INT_MAX : v));
      }
      if (e->params.size() == count)
        SE_LOG(7, "[TAVRIX][CTRL]seConfigMgr cnt check ok! [%d] VS [%d]\n", static_cast<int>(count),
               static_cast<int>(e->params.size()));
      break;
    }
    default:
      SE_LOG(7, "[TAVRIX][CTRL] unexpected proerty status '%d' while got text '%s'!\n", c->pending, text);
      break;
  }
  return 0;
}

// In mode 1 `name` is not a pointer to text but the keyword id itself, carried in the pointer's
// value. In other modes it is text, compared without case, and an entry without a name never
// matches.
bool nameMatches(const Entry &e, const void *name, int mode) {
  if (mode == 1) return e.keywordId == static_cast<int>(reinterpret_cast<intptr_t>(name));
  return !e.name.empty() && same(e.name.c_str(), static_cast<const char *>(name));
}

}  // namespace

extern "C" {

SoundEffectConfig *seConfigMgr_createEmpty(void) { return new (std::nothrow) SoundEffectConfig(); }

// A failed load still yields a config, just one with whatever was parsed or nothing; null means
// only that the allocation failed.
SoundEffectConfig *seConfigMgr_create(void) {
  SoundEffectConfig *c = seConfigMgr_createEmpty();
  if (c) seConfigMgr_load(c, SE_CONFIG_FILE);
  return c;
}

void seConfigMgr_destroy(SoundEffectConfig *config) { delete config; }

// Adds to the entries already there, so several texts can be parsed in turn. Returns 0 or -1;
// after an error the entries gathered up to that point remain.
int seConfigMgr_parse(SoundEffectConfig *config, const char *bytes, int length) {
  if (!config || !bytes || length <= 0) return -1;
  XMLSimpleParserConfig pc{};
  pc.userData = config;
  pc.startElement = elementStart;
  pc.endElement = elementEnd;
  pc.characters = text;
  pc.charset = XML_SIMPLE_CHARSET_UTF8;
  XMLSimpleParser *parser = XMLSimpleParser_new(&pc);
  if (!parser) return -1;
  const int rc = XMLSimpleParser_parse(parser, bytes, length);
  XMLSimpleParser_delete(parser);
  // An unfinished text may stop inside an element; without this reset the next parse would start
  // in the middle of it.
  config->paragraph = 0;
  config->group = 0;
  config->pending = kNone;
  return rc == 0 ? 0 : -1;
}

// Tries the resource file first and falls back to McFile when it is missing, empty, above kMaxFile
// or read short. Once the resource is read in full, its parse result is final and there is no
// fallback.
int seConfigMgr_load(SoundEffectConfig *config, const char *path) {
  if (!config || !path) return -1;
  if (RdfsFile *f = sdk_rdfs_open(path, RDFS_TYPE_UI)) {
    const int size = sdk_rdfs_get_size(f);
    std::vector<char> bytes(size > 0 && size <= kMaxFile ? static_cast<size_t>(size) : 0);
    const int got = bytes.empty() ? 0 : sdk_rdfs_read(f, bytes.data(), size);
    sdk_rdfs_close(f);
    if (!bytes.empty() && got == size) return seConfigMgr_parse(config, bytes.data(), size);
  }
  McFile f = McFile_open(path, MC_FILE_OPEN_EXISTING, MC_FILE_ACCESS_READ);
  if (f == MC_FILE_INVALID) {
    SE_LOG(7, "[TAVRIX][CTRL] failed to open config file '%s'!\n", path);
    return -1;
  }
  const int64_t length = McFile_getLength(f);
  std::vector<char> bytes(length > 0 && length <= kMaxFile ? static_cast<size_t>(length) : 0);
  const int got = bytes.empty() ? 0 : McFile_read(f, bytes.data(), static_cast<int>(bytes.size()));
  McFile_close(f);
  return got > 0 ? seConfigMgr_parse(config, bytes.data(), got) : -1;
}

// Copies the first path of the first list that has one. A null buffer only checks that it would
// fit.
int seConfigMgr_getDefaultPath(const SoundEffectConfig *config, char *buffer, int size) {
  if (!config) return 0;
  for (const Entry &e : config->entries) {
    if (e.kind != SE_CONFIG_DEFAULT_PATH || e.paths.empty()) continue;
    const std::string &p = e.paths.front();
    // The NUL needs room too: a path of 5 characters fails with size 5 and fits with 6. Comparing
    // as int64_t also makes a negative size fail.
    if (static_cast<int64_t>(p.size()) >= size) return 0;
    if (buffer) std::memcpy(buffer, p.c_str(), p.size() + 1);
    return 1;
  }
  return 0;
}

// Finds the first matching entry and returns 1, or returns 0 and leaves the outputs untouched.
// Each output may be null. *url points into the config.
int seConfigMgr_find(const SoundEffectConfig *config, const void *name, int value, int mode, const char **url,
                     int *volume, int *times, int *control) {
  if (!config || (mode != 1 && !name)) return 0;
  // The value -1 asks for a "process" entry; any other asks for an event group that lists it among
  // its params. With params 13 and 32, value 32 matches and 27 does not.
  const int kind = value == -1 ? SE_CONFIG_PROCESS : SE_CONFIG_EVENT_GROUP;
  for (const Entry &e : config->entries) {
    if (e.kind != kind || !nameMatches(e, name, mode)) continue;
    if (kind == SE_CONFIG_EVENT_GROUP) {
      bool has = false;
      for (int p : e.params) has = has || p == value;
      if (!has) continue;
    }
    if (url) *url = e.soundUrl.c_str();
    if (volume) *volume = e.volumeRate;
    if (times) *times = e.playTimes;
    if (control) *control = e.playControl;
    return 1;
  }
  return 0;
}

// Works on a copy of `length` characters, so text needs no NUL at that point. The lookup's 0
// becomes -1, the same answer as for a length outside 2 to 36.
int seConfigMgr_keywordId(const char *text, int length) {
  if (!text || length < 2 || length > 36) return -1;
  const std::string name(text, static_cast<size_t>(length));
  const int id = webkit_soundeffect_keyword_id(name.c_str());
  return id == 0 ? -1 : id;
}

// Reads a whole number with an optional sign and unit; returns 0 with *result 0 if no digit is
// found. Units are matched by two letters without case: "2em" gives 22 and "12pt" gives 12 * 96 /
// 72 = 16. An unknown suffix is ignored, so "1.5em" stops at the point and gives 1.
int seConfigMgr_parseLength(const char *text, int *result) {
  if (result) *result = 0;
  if (!text) return 0;
  const char *p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return 0;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (v < 0x10000000) v = v * 10 + (*p - '0');
  if (v > 0x10000000) v = 0x10000000;  // keeps every product below INT_MAX
  if (negative) v = -v;
  while (*p == ' ') ++p;
  struct Unit {
    const char *suffix;
    int64_t mul, div;
  };
  static const Unit kUnits[] = {{"em", 11, 1}, {"ex", 6, 1},     {"px", 1, 1},  {"pt", 96, 72}, {"pc", 1152, 72},
                                {"in", 60, 1}, {"mm", 96, 25},   {"cm", 96, 2}};
  int64_t out = v;
  if (*p == '%') {
    // Marks a percentage in a bit above the largest v, so the number can be recovered by clearing
    // it.
    out = v | 0x20000000;
  } else {
    for (const Unit &u : kUnits)
      if (strncasecmp(p, u.suffix, 2) == 0) {
        out = v * u.mul / u.div;
        break;
      }
  }
  // Still needed after the cap on v: 0x10000000 with "em" makes 2952790016, which is cut to
  // INT_MAX here.
  if (out > INT_MAX) out = INT_MAX;
  if (out < INT_MIN) out = INT_MIN;
  if (result) *result = static_cast<int>(out);
  return 1;
}

int seConfigMgr_count(const SoundEffectConfig *config) { return config ? static_cast<int>(config->entries.size()) : 0; }

// Fills *out with pointers into the entry, not copies, so they must not outlive the config.
// Returns 0 and leaves *out alone for an index out of range.
int seConfigMgr_item(const SoundEffectConfig *config, int index, SoundEffectConfigItem *out) {
  if (!config || index < 0 || index >= static_cast<int>(config->entries.size()) || !out) return 0;
  const Entry &e = config->entries[static_cast<size_t>(index)];
  *out = SoundEffectConfigItem{e.kind,
                               static_cast<int>(e.pathPointers.size()),
                               e.pathPointers.data(),
                               e.name.c_str(),
                               e.keywordId,
                               static_cast<int>(e.params.size()),
                               e.params.data(),
                               e.soundUrl.c_str(),
                               e.volumeRate,
                               e.playControl,
                               e.playTimes,
                               e.closed ? 1 : 0};
  return 1;
}

}  // extern "C"
