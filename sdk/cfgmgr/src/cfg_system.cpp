// The "system" section: time zone, operator, platform, incompressible file extensions, area
// code, start mode, default user password, output resolution and aspect control, and the audio
// and video coding lists.
#include <strings.h>

#include <cctype>
#include <string>

#include "cfg_internal.h"

namespace {

// Walks the children of one XML element and turns each known one into fields of the SystemConfig
// at data->system. parse10System looks the name up in kElements and hands the element's text to a
// reader, or passes a coding group to readCoding, which picks the target arrays for
// readCodingList. Word settings go through code tables, and each reader decides for itself whether
// an unknown word stores 0, falls back or keeps the field. What the document leaves out stays as
// it was, so defaults have to be applied before parsing. Unknown names are logged and skipped, so
// one bad element does not stop the rest.
constexpr const char *kTag = "[Configure][parse10System]";

// Operator numbers 1..61 (57 is not used); "tavrix" is 16, the default.
using cfg::Code;
constexpr Code kOperators[] = {
    {"acacia", 1},    {"alder", 2},     {"almond", 3},    {"apricot", 4},   {"aspen", 5},
    {"bamboo", 6},    {"banyan", 7},    {"baobab", 8},    {"beech", 9},     {"birch", 10},
    {"boxwood", 11},  {"cedar", 12},    {"cherry", 13},   {"chestnut", 14}, {"cypress", 15},
    {"tavrix", 16},   {"ebony", 17},    {"elder", 18},    {"elm", 19},      {"fig", 20},
    {"fir", 21},      {"ginkgo", 22},   {"hawthorn", 23}, {"hazel", 24},    {"hemlock", 25},
    {"hickory", 26},  {"holly", 27},    {"hornbeam", 28}, {"juniper", 29},  {"larch", 30},
    {"laurel", 31},   {"lemon", 32},    {"lilac", 33},    {"linden", 34},   {"magnolia", 35},
    {"mahogany", 36}, {"maple", 37},    {"mulberry", 38}, {"myrtle", 39},   {"oak", 40},
    {"olive", 41},    {"palm", 42},     {"peach", 43},    {"pear", 44},     {"pecan", 45},
    {"pine", 46},     {"plane", 47},    {"plum", 48},     {"poplar", 49},   {"quince", 50},
    {"redwood", 51},  {"rowan", 52},    {"sequoia", 53},  {"spruce", 54},   {"sumac", 55},
    {"sycamore", 56}, {"teak", 58},     {"walnut", 59},   {"willow", 60},   {"yew", 61},
};
// Numbers 1 to 61 without 57 make 60 rows, so a lost or doubled row stops the build. Only the row
// count is checked, not the numbers.
static_assert(std::size(kOperators) == 60);

// Codes start at 1 because readPlatform stores 0 for a text that is not listed.
constexpr Code kPlatforms[] = {
    {"ziva5", 1}, {"sc2000", 2}, {"arm", 3}, {"sti5516", 4}, {"intel", 5}, {"st7105", 6},
};

// Here 0 is a real code (480i), so it cannot stand for an unknown text; readResolution keeps the
// old value instead.
constexpr Code kResolutions[] = {
    {"480i", 0},    {"480p", 1},     {"576i", 2},     {"576p", 3},    {"720p_50", 4},
    {"1080i_25", 5}, {"1080p_50", 6}, {"720p_60", 7}, {"1080i_30", 8}, {"1080p_60", 9},
};

// The texts "1".."4"; "3" and "4" map to 3 and 2.
constexpr Code kAspectControls[] = {{"1", 0}, {"2", 1}, {"3", 3}, {"4", 2}};


// Coding words, matched as prefixes of the text; `prefix` letters count ("H26" in priorities).
struct CodingWord {
  const char *word;
  // Letters compared for a codingType entry: video "H265" matches nothing there, since all four
  // letters of "H264" count.
  size_t typeLetters;
  // Letters compared for a priority entry: only "H26" counts for video, so "H265" is stored as
  // code 3.
  size_t priorityLetters;
  uint8_t code;
};
constexpr CodingWord kAudioCodings[] = {{"MPEG1", 5, 5, 1}, {"MPEG2", 5, 5, 2}, {"AAC", 3, 3, 4}, {"AC3", 3, 3, 6}};
constexpr CodingWord kVideoCodings[] = {{"MPEG1", 5, 5, 1}, {"MPEG2", 5, 5, 2}, {"H264", 4, 3, 3}};

struct CodingList {
  const char *label;  // as in the log lines
  std::span<const CodingWord> words;
  bool priority;
  // Member pointers let one routine fill four different arrays. The array type carries its length,
  // so the limit in readCodingList fits each list.
  uint8_t (SystemConfig::*codes)[CONFIGURE_CODING_MAX];
  uint8_t SystemConfig::*count;
};

// The order is fixed by the index sum in readCoding: audio before video, and codingType before
// priority within each pair.
constexpr CodingList kCodingLists[] = {
    {"audioCoding/codingType", kAudioCodings, false, &SystemConfig::audioCodingTypes, &SystemConfig::audioCodingTypeCount},
    {"audioCoding/priority", kAudioCodings, true, &SystemConfig::audioPriorities, &SystemConfig::audioPriorityCount},
    {"videoCoding/codingType", kVideoCodings, false, &SystemConfig::videoCodingTypes, &SystemConfig::videoCodingTypeCount},
    {"videoCoding/priority", kVideoCodings, true, &SystemConfig::videoPriorities, &SystemConfig::videoPriorityCount},
};

// Rewrites the list from its first entry, so a repeated element replaces the earlier list. A text
// with no known word ends with count 0, and a word given twice is stored twice.
void readCodingList(SystemConfig *s, const CodingList &list, const char *value) {
  char buffer[512] = {};
  // The last byte of the zeroed buffer is outside the size passed, which keeps a terminator behind
  // a text that fills the rest.
  Configure_trimCopy(buffer, sizeof buffer - 1, value);
  uint8_t *codes = s->*list.codes;
  int count = 0;
  const char *p = buffer;
  for (;;) {
    while (*p == ',' || *p == ' ') ++p;
    if (!*p) break;
    // Tested before the word is looked up, so one word beyond the limit ends the list even if it
    // is unknown.
    if (count == CONFIGURE_CODING_MAX) {
      CFG_LOG("%s %s too many values, max = %d\n", kTag, list.label, CONFIGURE_CODING_MAX);
      break;
    }
    const CodingWord *match = nullptr;
    // The loop has no break, yet at most one word can match: the compared prefixes within a list
    // all differ.
    for (const CodingWord &w : list.words) {
      if (strncasecmp(p, w.word, list.priority ? w.priorityLetters : w.typeLetters) == 0) match = &w;
    }
    if (match) {
      codes[count++] = match->code;
    } else {
      CFG_LOG("%s %s unexpected value '%s'!\n", kTag, list.label, p);
    }
    // Only a comma leads to the next entry; letters after the matched prefix are passed over.
    // "MPEG2 layer,AC3" gives codes 2 and 6.
    p = std::strchr(p, ',');
    if (!p) break;
  }
  // Written last, once the codes it covers are in place.
  s->*list.count = static_cast<uint8_t>(count);
}

void readCoding(SystemConfig *s, xmlNode *group, bool audio) {
  for (xmlNode *node = group->children; node; node = node->next) {
    if (!cfg::isElement(node)) continue;
    const bool type = cfg::nameIs(node, "codingType");
    if (!type && !cfg::nameIs(node, "priority")) {
      CFG_LOG("%s CodingType unknown name:%s.\n", kTag, cfg::nameOf(node));
      continue;
    }
    // An element without text leaves its list and count untouched.
    const char *value = cfg::valueOf(node);
    if (!value) continue;
    // For a video priority the sum is 2 + 1 = 3, the last row of kCodingLists.
    readCodingList(s, kCodingLists[(audio ? 0 : 2) + (type ? 0 : 1)], value);
  }
}

// ' .jpg .png .gif' from 'JPG, png;movie.GIF': each token from its first '.', else with a '.'
// put before it, lower-cased, one space before each; "" when there is no token.
std::string rebuildExtensions(const char *value) {
  std::string text(value);
  std::string trimmed(text.size(), '\0');
  // The string is cut to the length the copy returns, so the zero bytes it was filled with do not
  // become part of a token.
  trimmed.resize(static_cast<size_t>(Configure_trimCopy(trimmed.data(), static_cast<int>(trimmed.size()), value)));
  std::string out;
  size_t at = 0;
  while (at < trimmed.size()) {
    const size_t begin = trimmed.find_first_not_of(", ;", at);
    if (begin == std::string::npos) break;
    size_t end = trimmed.find_first_of(", ;", begin);
    if (end == std::string::npos) end = trimmed.size();
    std::string token = trimmed.substr(begin, end - begin);
    const size_t dot = token.find('.');
    // The first dot decides: "a.tar.gz" gives ".tar.gz", while "JPG" has none and becomes ".JPG"
    // before lower-casing.
    token = dot == std::string::npos ? "." + token : token.substr(dot);
    out += ' ';
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast to unsigned char.
    for (char c : token) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    at = end;
  }
  return out;
}

void readTimeZone(SystemConfig *s, const char *value) {
  CFG_LOG("%s timezone '%s'.\n", kTag, value);
  int64_t zone = cfg::readDecimal(value);
  // Small numbers are taken as hours: "8" becomes 28800, the same value as the default in kFields.
  // A text of "28800" passes through as seconds.
  if (zone >= -11 && zone <= 11) zone *= 3600;
  // Checked in 64 bits before the cast to int32_t, so a huge number is refused and not wrapped.
  // The limits are 12 hours each way, both included; a refused value keeps the old zone.
  if (zone < -43200 || zone > 43200) {
    CFG_LOG("%s unexpected timezone = '%s'! should be -43200~43200.\n", kTag, value);
    return;
  }
  s->timeZone = static_cast<int32_t>(zone);
  CFG_LOG("%s timezone = '%s'(%d).\n", kTag, value, static_cast<int>(s->timeZone));
}

// An unlisted operator gets id 0, but its text is still stored as the name, so the two fields can
// disagree with kOperators.
void readOperator(SystemConfig *s, const char *value) {
  const Code *c = cfg::findCode(kOperators, value);
  s->operatorId = c ? c->code : 0;
  cfg::replaceString(&s->operatorName, value);
  CFG_LOG("%s operator = '%s'.\n", kTag, value);
}

void readPlatform(SystemConfig *s, const char *value) {
  const Code *c = cfg::findCode(kPlatforms, value);
  s->platformId = c ? c->code : 0;
  cfg::replaceString(&s->platformName, value);
  CFG_LOG("%s platform = '%s'(%d).\n", kTag, value, static_cast<int>(s->platformId));
}

void readIncompressibleExt(SystemConfig *s, const char *value) {
  const std::string rebuilt = rebuildExtensions(value);
  cfg::replaceString(&s->incompressibleExt, rebuilt.c_str());
  CFG_LOG("%s incompressibleExt = '%s'\n", kTag, rebuilt.c_str());
}

// Unlike resolution and aspect control, an unknown word overwrites the field, with mode 1. The
// closing log line then shows the given text beside the mode really used.
void readStartMode(SystemConfig *s, const char *value) {
  if (cfg::wordIs(value, "DVB")) {
    s->startMode = 1;
  } else if (cfg::wordIs(value, "AppManager")) {
    s->startMode = 2;
  } else {
    CFG_LOG("%s WRONG startMode = '%s', default to 'DVB'.\n", kTag, value);
    s->startMode = 1;
  }
  CFG_LOG("%s startMode = '%s'(%d).\n", kTag, value, static_cast<int>(s->startMode));
}

// Logs no value, unlike the other readers, so that the password stays out of the log.
void readUserPasswd(SystemConfig *s, const char *value) {
  cfg::copyText(s->userPasswd, sizeof s->userPasswd, value);
  CFG_LOG("%s userPasswd read.\n", kTag);
}

void readResolution(SystemConfig *s, const char *value) {
  const Code *c = cfg::findCode(kResolutions, value);
  if (!c) {
    CFG_LOG("%s resolution = '%s'.\n", kTag, value);
    return;
  }
  s->resolution = static_cast<uint16_t>(c->code);
  CFG_LOG("%s resolution = '%s'(%d).\n", kTag, value, c->code);
}

void readAreaCode(SystemConfig *s, const char *value) {
  cfg::replaceString(&s->areaCode, value);
  CFG_LOG("%s areaCode = '%s'.\n", kTag, value);
}

// The stored code is not the text minus one: "3" stores 3 and "4" stores 2. An unknown text keeps
// the earlier value.
void readAspectControl(SystemConfig *s, const char *value) {
  const Code *c = cfg::findCode(kAspectControls, value);
  if (!c) {
    CFG_LOG("%s aspectControl = '%s'.\n", kTag, value);
    return;
  }
  s->aspectControl = static_cast<uint8_t>(c->code);
  CFG_LOG("%s aspectControl = '%s'(%d).\n", kTag, value, c->code);
}

// Children of "system": each element with a value goes to its reader; the two coding groups
// read their own children.
struct Element {
  const char *name;
  // Null for the two coding groups, so `group` must be tested before this is called.
  void (*read)(SystemConfig *, const char *value);
  bool group;  // reads the element's children (audio or video coding)
  bool audio;
};
constexpr Element kElements[] = {
    {"timeZone", readTimeZone, false, false},
    {"operator", readOperator, false, false},
    {"platform", readPlatform, false, false},
    {"incompressibleExt", readIncompressibleExt, false, false},
    {"startMode", readStartMode, false, false},
    {"userPasswd", readUserPasswd, false, false},
    {"resolution", readResolution, false, false},
    {"areacode", readAreaCode, false, false},
    {"aspectControl", readAspectControl, false, false},
    {"audioCoding", nullptr, true, true},
    {"videoCoding", nullptr, true, false},
};

// Defaults; the strings listed here are the ones the record owns.
constexpr cfg::Field kFields[] = {
    {offsetof(SystemConfig, timeZone), cfg::Width::I32, 28800, nullptr, 0},
    {offsetof(SystemConfig, operatorName), cfg::Width::String, 0, "Tavrix", 0},
    {offsetof(SystemConfig, operatorId), cfg::Width::I32, 16, nullptr, 0},
    {offsetof(SystemConfig, platformName), cfg::Width::String, 0, nullptr, 0},
    {offsetof(SystemConfig, incompressibleExt), cfg::Width::String, 0, ".gif .jpg .png .bmp", 0},
    {offsetof(SystemConfig, areaCode), cfg::Width::String, 0, nullptr, 0},
    {offsetof(SystemConfig, resolution), cfg::Width::U16, 2, nullptr, 0},
};

}  // namespace

extern "C" {
// operatorName "Tavrix" and operatorId 16 are separate rows of kFields that must match the
// "tavrix" row of kOperators; change them together.
void Configure_initSystemDefaults(SystemConfig *record) { cfg::applyDefaults(record, sizeof *record, kFields); }
// Frees by the same table that sets the defaults, so a new string field needs a row there or it is
// not released.
void Configure_freeSystem(SystemConfig *record) { cfg::freeStrings(record, kFields); }
}  // extern "C"

// Returns 1 whatever it meets, and a null `first` is simply an empty section. data->system is used
// without a check and must be set by the caller.
int parse10System(ConfigureData *data, xmlNode *first) {
  SystemConfig *s = data->system;
  for (xmlNode *node = first; node; node = node->next) {
    if (!cfg::isElement(node)) continue;
    const Element *element = nullptr;
    for (const Element &e : kElements) {
      if (cfg::nameIs(node, e.name)) element = &e;
    }
    if (!element) {
      CFG_LOG("%s unknown name:%s.\n", kTag, cfg::nameOf(node));
    } else if (element->group) {
      readCoding(s, node, element->audio);
    } else if (const char *value = cfg::valueOf(node)) {
      // Reached only when the element has text, so the readers need no null check and an empty
      // element keeps the old value.
      element->read(s, value);
    }
  }
  return 1;
}
