// The "applicationSet" section, first half: the dispatcher of its children and the groups for
// channel arrangement and operation, the EPG cache, file download, hot keys, the key lists,
// the follow-table PID, the boot advertisement, the input method, mails, mosaic and object
// priorities. The record's defaults and release live here too; the other groups are in
// cfg_appset_services.cpp.
//
// Lists end at their first bad entry and keep the entries before it; a number that does not
// parse leaves its field as it was.
#include <strings.h>

#include <cctype>
#include <climits>

#include "cfg_appset.h"

namespace {

using namespace cfg::appset;

// ---- Defaults -----------------------------------------------------------------------------

#define APP_FIELD(member, width, value, text) \
  cfg::Field { offsetof(ApplicationSetConfig, member), cfg::Width::width, value, text, 0 }
constexpr cfg::Field kFields[] = {
    APP_FIELD(firstChannelNum, U16, 1, nullptr),
    APP_FIELD(firstChannelNumAudio, U16, 1, nullptr),
    APP_FIELD(firstChannelNumVideo, U16, 1, nullptr),
    APP_FIELD(firstChannelNumOc, U16, 1, nullptr),
    APP_FIELD(channelListSortKeys[0], U8, 5, nullptr),
    APP_FIELD(channelListSortKeys[1], U8, 7, nullptr),
    APP_FIELD(channelListSortKeys[2], U8, 8, nullptr),
    APP_FIELD(channelListSortKeys[3], U8, 9, nullptr),
    APP_FIELD(channelLoop, I32, 2, nullptr),
    APP_FIELD(retainLogicChannel, I32, 1, nullptr),
    APP_FIELD(channelOperateRange, U32, 1, nullptr),
    APP_FIELD(volumeDefaultValue, I32, -1, nullptr),
    APP_FIELD(volumeStep, I32, 5, nullptr),
    APP_FIELD(channelOperateFlags, U32, CHANNEL_OPERATE_CANCEL_MUTE, nullptr),
    APP_FIELD(sectionCacheDays, I32, 65535, nullptr),
    APP_FIELD(bookmarkPath, String, 0, nullptr),
    APP_FIELD(ocSavePath, String, 0, nullptr),
    APP_FIELD(uiSavePath, String, 0, nullptr),
    APP_FIELD(videoSavePath, String, 0, nullptr),
    APP_FIELD(pushVodReadyRate, I32, 95, nullptr),
    APP_FIELD(defaultIme, String, 0, nullptr),
    APP_FIELD(dbcSymbol, String, 0, nullptr),
    APP_FIELD(dsbcSymbol, String, 0, nullptr),
    APP_FIELD(sbcSymbol, String, 0, nullptr),
    APP_FIELD(fontType, String, 0, nullptr),
    APP_FIELD(inputModeList, String, 0, nullptr),
    APP_FIELD(cacheDistribution1, I32, 30, nullptr),
    APP_FIELD(cacheDistribution2, I32, 70, nullptr),
    APP_FIELD(maxMessageNum1, I32, 50, nullptr),
    APP_FIELD(maxMessageNum2, I32, 200, nullptr),
    APP_FIELD(percentageOfBasicCache, I32, 50, nullptr),
    APP_FIELD(pushMailPid, U16, 27, nullptr),
    APP_FIELD(normalPvrDirPath, String, 0, "d:/pvrs/"),
    APP_FIELD(normalTotalSize, I32, -1, nullptr),
    APP_FIELD(timeShiftPvrDirPath, String, 0, "d:/pvrs/"),
    APP_FIELD(timeShiftTotalSize, I32, -1, nullptr),
    APP_FIELD(recordNumInSameTime, I32, 7, nullptr),
    APP_FIELD(authUrl, String, 0, nullptr),
    APP_FIELD(pppoeId, String, 0, nullptr),
    APP_FIELD(pppoePassword, String, 0, nullptr),
    APP_FIELD(serverUrl, String, 0, nullptr),
    APP_FIELD(statInfo, String, 0, nullptr),
    APP_FIELD(userId, String, 0, nullptr),
    APP_FIELD(userIdPassword, String, 0, nullptr),
    APP_FIELD(bootSwitch, I32, 1, nullptr),
    APP_FIELD(httpServerPath, String, 0, nullptr),
    APP_FIELD(captureEmmCommand, I32, 1, nullptr),
    APP_FIELD(eitInStandby, I32, 1, nullptr),
    APP_FIELD(frontPanelStatusDisplay, I32, 1, nullptr),
    APP_FIELD(frontPanelTimeDisplay, I32, 1, nullptr),
    APP_FIELD(nitActual, I32, 1, nullptr),
    APP_FIELD(programOrderRemind, I32, 1, nullptr),
    APP_FIELD(stbCardmatchCheck, I32, 1, nullptr),
    APP_FIELD(tdtInStandby, I32, 1, nullptr),
    APP_FIELD(totInStandby, I32, 1, nullptr),
    APP_FIELD(dataSaveLevel, I32, 1, nullptr),
    APP_FIELD(standbyMonitor, I32, 1, nullptr),
    APP_FIELD(normalUserMaxNum, I32, 3, nullptr),
    APP_FIELD(defaultServerName, String, 0, "DefaultServer"),
    APP_FIELD(defaultServerMode, String, 0, "DVB"),
    APP_FIELD(tstvMode, String, 0, "DVB"),
    APP_FIELD(userAgent, String, 0, nullptr),
    APP_FIELD(entranceUrl, String, 0, "http://"),
    APP_FIELD(tstvListUrl, String, 0, "http://"),
    APP_FIELD(epgUrl, String, 0, "http://"),
    APP_FIELD(uiPath, String, 0, nullptr),
};
#undef APP_FIELD

template <typename T>
void freeArray(T **list) {
  if (*list) MC_FREE(*list);
  *list = nullptr;
}

// ---- Channel arrangement ------------------------------------------------------------------

constexpr const char *kArrange = TAG("parseXML10ApplicationSetChannelArrange");

// Sort keys; the regional orders 12, 14 and 15 take region names.
constexpr cfg::Code kSortKeys[] = {
    {"serviceType", 5}, {"serviceid", 6}, {"logicChannel", 7}, {"serviceName", 8}, {"random", 9},
    {"increase", 10},   {"discontinuous_increase", 11},        {"northern", 12},   {"duplicable", 13},
    {"central", 14},    {"southern", 15},                      {"HD", 16},
};

constexpr cfg::Code kChannelLoops[] = {{"bouquetId", 1}, {"serviceType", 2}, {"throughout", 3}};

// A 16-bit id list of "channelArrange": numbers 0..65535, at most 255 of them.
void readIdList(const char *element, const char *value, uint16_t **list, uint8_t *count) {
  const std::vector<std::string> words = cfg::splitWords(value, kListSeparators);
  std::vector<uint16_t> ids;
  for (const std::string &w : words) {
    int64_t n = 0;
    if (!cfg::parseNumber(w.c_str(), &n) || n < 0 || n > 65535) {
      CFG_LOG("%s name:%s(%s).\n", kArrange, element, value ? value : "");
      break;
    }
    if (ids.size() == UINT8_MAX) {
      CFG_LOG("%s name:%s keeps the first %d numbers.\n", kArrange, element, UINT8_MAX);
      break;
    }
    ids.push_back(static_cast<uint16_t>(n));
  }
  if (words.empty()) CFG_LOG("%s name:%s(%s).\n", kArrange, element, value ? value : "");
  freeArray(list);
  *count = 0;
  if (ids.empty()) return;
  *list = cfg::copyArray(ids.data(), ids.size());
  if (*list) *count = static_cast<uint8_t>(ids.size());
}

void readSortKeys(ApplicationSetConfig *a, const char *element, const char *value) {
  uint8_t keys[CONFIGURE_SORT_KEYS] = {};
  int count = 0;
  for (const std::string &w : cfg::splitWords(value, kListSeparators)) {
    if (count == CONFIGURE_SORT_KEYS) break;
    const cfg::Code *c = cfg::findCode(kSortKeys, w.c_str());
    if (!c) {
      CFG_LOG("%s name:%s(%s).\n", kArrange, element, w.c_str());
      break;
    }
    keys[count++] = static_cast<uint8_t>(c->code);
  }
  if (count) std::memcpy(a->channelListSortKeys, keys, sizeof keys);
  CFG_LOG("%s name:%s(%s)\n", kArrange, element, value ? value : "");
}

void setFirstNumber(uint16_t *field, const char *element, const char *value) {
  int64_t n = 0;
  if (!cfg::parseNumber(value, &n) || n < 0 || n > 65535) {
    CFG_LOG("%s name:%s(%s) is not a channel number, ignored.\n", kArrange, element, value ? value : "");
    return;
  }
  *field = static_cast<uint16_t>(n);
}

bool hasElementChild(const xmlNode *node) {
  for (const xmlNode *c = node->children; c; c = c->next) {
    if (isElement(c)) return true;
  }
  return false;
}

void readFirstChannelNum(ApplicationSetConfig *a, xmlNode *node) {
  uint16_t *all[] = {&a->firstChannelNum, &a->firstChannelNumAudio, &a->firstChannelNumVideo, &a->firstChannelNumOc};
  if (!hasElementChild(node)) {
    for (uint16_t *field : all) setFirstNumber(field, nameOf(node), valueOf(node));
    return;
  }
  CFG_LOG("%s '%s'.\n", kArrange, nameOf(node));
  for (xmlNode *child = node->children; child; child = child->next) {
    if (!isElement(child)) continue;
    const char *value = valueOf(child);
    if (nameIs(child, "all")) {
      for (uint16_t *field : all) setFirstNumber(field, nameOf(child), value);
    } else if (nameIs(child, "audio")) {
      setFirstNumber(&a->firstChannelNumAudio, nameOf(child), value);
    } else if (nameIs(child, "video")) {
      setFirstNumber(&a->firstChannelNumVideo, nameOf(child), value);
    } else if (nameIs(child, "oc")) {
      setFirstNumber(&a->firstChannelNumOc, nameOf(child), value);
    } else {
      CFG_LOG("%s unknown name:%s.\n", kArrange, nameOf(child));
    }
  }
}

void parseXML10ApplicationSetChannelArrange(ApplicationSetConfig *a, xmlNode *first) {
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    const char *value = valueOf(node);
    const char *name = nameOf(node);
    if (nameIs(node, "firstChannelNum")) {
      readFirstChannelNum(a, node);
    } else if (nameIs(node, "audioBouquetId")) {
      readIdList(name, value, &a->audioBouquetIds, &a->audioBouquetIdCount);
    } else if (nameIs(node, "zoneBouquet")) {
      readIdList(name, value, &a->zoneBouquets, &a->zoneBouquetCount);
    } else if (nameIs(node, "logicChannelBouquetId")) {
      readIdList(name, value, &a->logicChannelBouquetIds, &a->logicChannelBouquetIdCount);
    } else if (nameIs(node, "channelList")) {
      readSortKeys(a, name, value);
    } else if (nameIs(node, "channelLoop")) {
      if (const cfg::Code *c = cfg::findCode(kChannelLoops, value)) a->channelLoop = c->code;
    } else if (nameIs(node, "retainLogicChannel")) {
      cfg::readNumber(value, &a->retainLogicChannel, kArrange, name);
    } else if (nameIs(node, "manualSearchSortMode")) {
      if (cfg::wordIs(value, "last")) a->channelArrangeFlags |= CHANNEL_ARRANGE_MANUAL_SEARCH_SORT_LAST;
    } else {
      CFG_LOG("%s startUpOption unknown name:%s.\n", kArrange, name);
    }
  }
}

// ---- Channel operation --------------------------------------------------------------------

constexpr const char *kOperate = TAG("parseXML10ApplicationSetChannelOperate");

constexpr cfg::Code kRanges[] = {{"all", 1}, {"watchTV", 2}, {"OC", 3},           {"enhanced", 4},
                                 {"EPG", 5}, {"NVOD", 6},    {"searchProgram", 7}};
constexpr cfg::Code kSoundOrGlobal[] = {{"sound", 0}, {"global", 1}};

void readOperateRange(ApplicationSetConfig *a, const char *element, const char *value) {
  uint32_t codes[8] = {};
  int count = 0;
  for (const std::string &w : cfg::splitWords(value, kListSeparators)) {
    if (count == 8) break;
    const cfg::Code *c = cfg::findCode(kRanges, w.c_str());
    if (!c) {
      CFG_LOG("%s name:%s(%s).\n", kOperate, element, w.c_str());
      break;
    }
    if (c->code == 1) {  // "all" stands alone
      codes[0] = 1;
      count = 1;
      break;
    }
    codes[count++] = static_cast<uint32_t>(c->code);
  }
  if (count) {
    a->channelOperateRange = 0;
    for (int i = 0; i < count; ++i) a->channelOperateRange |= codes[i] << (28 - 4 * i);
  }
  CFG_LOG("%s name:%s(%s)(%d).\n", kOperate, element, value ? value : "", static_cast<int>(a->channelOperateRange));
}

void readSubtitleLanguages(ApplicationSetConfig *a, const char *element, const char *value) {
  const std::vector<std::string> words = cfg::splitWords(value, kListSeparators);
  int count = 0;
  for (const std::string &w : words) {
    if (count == CONFIGURE_SUBTITLE_LANGUAGES) break;
    if (w.size() > CONFIGURE_LANGUAGE_SIZE - 1) continue;
    cfg::copyText(a->subtitleDefaultLanguages[count++], CONFIGURE_LANGUAGE_SIZE, w.c_str());
  }
  if (words.empty()) CFG_LOG("%s name:%s(%s).\n", kOperate, element, value ? value : "");
  a->subtitleDefaultLanguageCount = count;
}

// Elements whose decimal number sets or clears a bit of channelOperateFlags.
constexpr FlagElement kOperateFlags[] = {
    {"cancelMute", CHANNEL_OPERATE_CANCEL_MUTE},
    {"soundControlRange", CHANNEL_OPERATE_SOUND_CONTROL_RANGE},
    {"soundModeControlRange", CHANNEL_OPERATE_SOUND_MODE_CONTROL_RANGE},
    {"subtitleLanguageControlRange", CHANNEL_OPERATE_SUBTITLE_LANGUAGE_CONTROL_RANGE},
    {"languageControlRange", CHANNEL_OPERATE_LANGUAGE_CONTROL_RANGE},
};

constexpr NumberElement kOperateNumbers[] = {
    {"playlistInfoControl", &ApplicationSetConfig::playlistInfoControl},
    {"channelchangeTimeout", &ApplicationSetConfig::channelChangeTimeout},
    {"volumeStep", &ApplicationSetConfig::volumeStep},
    {"volumeDefaultValue", &ApplicationSetConfig::volumeDefaultValue},
    {"soundXmlTimeout", &ApplicationSetConfig::soundXmlTimeout},
};

void parseXML10ApplicationSetChannelOperate(ApplicationSetConfig *a, xmlNode *first) {
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    const char *value = valueOf(node);
    const char *name = nameOf(node);
    if (const NumberElement *n = findRow(kOperateNumbers, node)) {
      cfg::readNumber(value, &(a->*n->field), kOperate, name);
    } else if (const FlagElement *f = findRow(kOperateFlags, node)) {
      int64_t number = 0;
      if (cfg::parseNumber(value, &number)) cfg::setBit(&a->channelOperateFlags, f->bit, number != 0);
    } else if (nameIs(node, "channelOperateRange")) {
      readOperateRange(a, name, value);
    } else if (nameIs(node, "channelSoundFile")) {
      cfg::setBit(&a->channelOperateFlags, CHANNEL_OPERATE_SOUND_FILE, Configure_parseCheckNo(value, 0) == 1);
    } else if (nameIs(node, "volumeOperateRange")) {
      if (const cfg::Code *c = cfg::findCode(kSoundOrGlobal, value)) a->volumeOperateRange = c->code;
    } else if (nameIs(node, "muteOperateRange")) {
      if (const cfg::Code *c = cfg::findCode(kSoundOrGlobal, value)) a->muteOperateRange = c->code;
    } else if (nameIs(node, "subtitleDefaultLanguage")) {
      readSubtitleLanguages(a, name, value);
    } else {
      CFG_LOG("%s startUpOption unknown name:%s.\n", kOperate, name);
    }
  }
}

// ---- EPG cache ----------------------------------------------------------------------------

constexpr const char *kEpg = TAG("parseXML10ApplicationSetEPGCache");
constexpr size_t kMaxEitPeriods = 256;

// "h:m-h:m" into start minute << 16 | end minute; false for anything else or a minute of the
// day that does not fit in 16 bits.
bool readPeriod(const std::string &token, uint32_t *period) {
  int64_t n[4] = {};
  const char *p = token.c_str();
  const char separators[] = {':', '-', ':', '\0'};
  for (int i = 0; i < 4; ++i) {
    const char *end = nullptr;
    if (!cfg::parseNumber(p, &n[i])) return false;
    cfg::readDecimal(p, &end);
    if (i < 3) {
      if (*end != separators[i]) return false;
      p = end + 1;
    }
  }
  if (n[0] < 0 || n[0] > 23 || n[2] < 0 || n[2] > 24 || n[1] < 0 || n[3] < 0) return false;
  const int64_t start = n[0] * 60 + n[1];
  const int64_t end = n[2] * 60 + n[3];
  if (start > 0xFFFF || end > 0xFFFF) return false;
  *period = static_cast<uint32_t>(start) << 16 | static_cast<uint32_t>(end);
  return true;
}

void readEitPeriods(ApplicationSetConfig *a, const char *element, const char *value) {
  const std::vector<std::string> words = cfg::splitWords(value, kListSeparators);
  std::vector<uint32_t> periods;
  for (const std::string &w : words) {
    if (periods.size() == kMaxEitPeriods) break;
    uint32_t period = 0;
    if (readPeriod(w, &period)) {
      periods.push_back(period);
    } else {
      CFG_LOG("%s name:%s period '%s' skipped.\n", kEpg, element, w.c_str());
    }
  }
  if (words.empty()) CFG_LOG("%s name:%s(%s).\n", kEpg, element, value ? value : "");
  freeArray(&a->eitUpdatePeriods);
  a->eitUpdatePeriodCount = 0;
  if (periods.empty()) return;
  a->eitUpdatePeriods = cfg::copyArray(periods.data(), periods.size());
  if (a->eitUpdatePeriods) a->eitUpdatePeriodCount = static_cast<uint16_t>(periods.size());
}

void parseXML10ApplicationSetEPGCache(ApplicationSetConfig *a, xmlNode *first) {
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    const char *value = valueOf(node);
    if (nameIs(node, "EITUpdatePeriod")) {
      readEitPeriods(a, nameOf(node), value);
    } else if (nameIs(node, "sectionCacheDays")) {
      if (!cfg::wordIs(value, "0xffff")) cfg::readNumber(value, &a->sectionCacheDays, kEpg, nameOf(node));
    } else if (nameIs(node, "days") || nameIs(node, "size")) {
      CFG_LOG("%s name:%s(%s).\n", kEpg, nameOf(node), value ? value : "");
    } else {
      CFG_LOG("%s unknown name:%s.\n", kEpg, nameOf(node));
    }
  }
}

// ---- File download, hot keys, key lists, AD, IME, multiInput, mails -----------------------

void parseXML10ApplicationSetFileDownload(ApplicationSetConfig *a, xmlNode *first) {
  constexpr const char *tag = TAG("parseXML10ApplicationSetFileDownload");
  constexpr StringElement kPaths[] = {
      {"ocSavePath", &ApplicationSetConfig::ocSavePath},
      {"videoSavePath", &ApplicationSetConfig::videoSavePath},
      {"bookmarkPath", &ApplicationSetConfig::bookmarkPath},
      {"uiSavePath", &ApplicationSetConfig::uiSavePath},
  };
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    if (const StringElement *s = findRow(kPaths, node)) {
      cfg::replaceString(&(a->*s->field), valueOf(node));  // no text: the path becomes empty
    } else if (nameIs(node, "pushVODReadyRate")) {
      cfg::readNumber(valueOf(node), &a->pushVodReadyRate, tag, nameOf(node));
    } else {
      CFG_LOG("%s unknown name:%s.\n", tag, nameOf(node));
    }
  }
}

// "code, value, name with blanks": the name is the rest of the text from its third word on.
void readIrKey(ApplicationSetConfig *a, xmlNode *node, const char *value) {
  constexpr const char *tag = TAG("parseXML10ApplicationSetHotkey");
  auto *item = static_cast<IrKeyItem *>(MC_CALLOC(1, sizeof(IrKeyItem)));
  auto **grown = item ? static_cast<IrKeyItem **>(
                            MC_REALLOC(a->irKeys, (static_cast<size_t>(a->irKeyCount) + 1) * sizeof(IrKeyItem *)))
                      : nullptr;
  if (!grown || a->irKeyCount == INT32_MAX) {
    if (item) MC_FREE(item);
    CFG_LOG("%s no room for key '%s', skipped.\n", tag, value);
    return;
  }
  a->irKeys = grown;
  a->irKeys[a->irKeyCount++] = item;
  char cut[64] = {};
  Configure_trimCopy(cut, sizeof cut - 1, value);
  const char *separators = ", ;";
  const char *p = cut;
  for (int word = 0; word < 3; ++word) {
    p += std::strspn(p, separators);
    if (!*p) break;
    const size_t length = std::strcspn(p, separators);
    if (word == 0) {
      item->keyCode = static_cast<int32_t>(cfg::readDecimal(std::string(p, length).c_str()));
    } else if (word == 1) {
      item->keyValue = static_cast<int32_t>(cfg::readDecimal(std::string(p, length).c_str()));
    } else {
      const char *original = value;
      while (std::isspace(static_cast<unsigned char>(*original))) ++original;
      std::string name(original + (p - cut));
      while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
      cfg::replaceString(&item->keyName, name.c_str());
      break;
    }
    p += length;
  }
  CFG_LOG("%s name:%s(%d;%d;%s).\n", tag, nameOf(node), static_cast<int>(item->keyCode),
          static_cast<int>(item->keyValue), item->keyName ? item->keyName : "");
}

void parseXML10ApplicationSetHotkey(ApplicationSetConfig *a, xmlNode *first) {
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    if (nameIs(node, "irkey")) {
      if (const char *value = valueOf(node)) readIrKey(a, node, value);
    } else {
      CFG_LOG(TAG("parseXML10ApplicationSetHotkey") " unknown name:%s.\n", nameOf(node));
    }
  }
}

constexpr const char *kDispatch = TAG("parseXML10applicationSet");
constexpr size_t kMaxKeys = 256;

// "level1Key" always replaces its list; "unlockedKey" only when the text holds a number.
void readKeyList(const char *element, const char *value, int32_t **list, uint16_t *count, bool replaceAlways) {
  std::vector<int32_t> keys;
  for (const std::string &w : cfg::splitWords(value, kListSeparators)) {
    if (keys.size() == kMaxKeys) break;
    int64_t n = 0;
    if (!cfg::parseNumber(w.c_str(), &n)) {
      CFG_LOG("%s name:%s key '%s' is not a number, the list ends.\n", kDispatch, element, w.c_str());
      break;
    }
    keys.push_back(static_cast<int32_t>(n));
  }
  if (keys.empty()) CFG_LOG("%s name:%s(%s).\n", kDispatch, element, value ? value : "");
  if (keys.empty() && !replaceAlways) return;
  freeArray(list);
  *count = 0;
  if (keys.empty()) return;
  *list = cfg::copyArray(keys.data(), keys.size());
  if (*list) *count = static_cast<uint16_t>(keys.size());
  CFG_LOG("%s name:%s(%s).\n", kDispatch, element, value ? value : "");
}

void parseXML10ApplicationSetAD(ApplicationSetConfig *a, xmlNode *first) {
  constexpr const char *tag = TAG("parseXML10ApplicationSetAD");
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    if (nameIs(node, "startMode")) {
      const char *value = valueOf(node);
      if (cfg::wordIs(value, "yes") || cfg::wordIs(value, "no")) a->adStartMode = Configure_parseYesNo(value, 0);
      CFG_LOG("%s name:%s(%s)(%d).\n", tag, nameOf(node), value ? value : "", static_cast<int>(a->adStartMode));
    } else {
      CFG_LOG("%s unknown name:%s.\n", tag, nameOf(node));
    }
  }
}

void parseXML10ApplicationSetIME(ApplicationSetConfig *a, xmlNode *first) {
  constexpr const char *tag = TAG("parseXML10ApplicationSetIME");
  constexpr FlagElement kFlags[] = {
      {"closeSwitchIme", IME_CLOSE_SWITCH_IME}, {"inPasswordShow", IME_IN_PASSWORD_SHOW},
      {"moveCloseIme", IME_MOVE_CLOSE_IME},     {"useDbcSbcCase", IME_USE_DBC_SBC_CASE},
      {"upDownNotAnswer", IME_UP_DOWN_NOT_ANSWER},
  };
  constexpr StringElement kTexts[] = {
      {"defaultIme", &ApplicationSetConfig::defaultIme}, {"dbcsymbol", &ApplicationSetConfig::dbcSymbol},
      {"dsbcsymbol", &ApplicationSetConfig::dsbcSymbol}, {"sbcsymbol", &ApplicationSetConfig::sbcSymbol},
      {"fontType", &ApplicationSetConfig::fontType},
  };
  constexpr NumberElement kNumbers[] = {
      {"keyStartImeValue", &ApplicationSetConfig::keyStartImeValue},
      {"switchSymbolValue", &ApplicationSetConfig::switchSymbolValue},
  };
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    const char *value = valueOf(node);
    if (const FlagElement *f = findRow(kFlags, node)) {
      if (value) cfg::setBit(&a->imeFlags, f->bit, cfg::readSwitch(value) == 1);
    } else if (const StringElement *s = findRow(kTexts, node)) {
      if (value) cfg::replaceString(&(a->*s->field), value);
    } else if (const NumberElement *n = findRow(kNumbers, node)) {
      cfg::readNumber(value, &(a->*n->field), tag, nameOf(node));
    } else {
      CFG_LOG("%s unknown name:%s.\n", tag, nameOf(node));
    }
  }
}

void parseXML10ApplicationSetMultiInput(ApplicationSetConfig *a, xmlNode *first) {
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    if (nameIs(node, "inputModeList")) {
      if (const char *value = valueOf(node)) cfg::replaceString(&a->inputModeList, value);
    } else {
      CFG_LOG(TAG("parseXML10ApplicationSetMultiInput") " unknown name:%s.\n", nameOf(node));
    }
  }
}

void parseXML10applicationSetMails(ApplicationSetConfig *a, xmlNode *first) {
  constexpr const char *tag = TAG("parseXML10applicationSetMails");
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    if (nameIs(node, "maxMailNum")) {
      cfg::readNumber(valueOf(node), &a->maxMailNum, tag, nameOf(node));
    } else {
      CFG_LOG("%s unknown name:%s.\n", tag, nameOf(node));
    }
  }
}

// ---- Mosaic and object priorities ---------------------------------------------------------

// A leading number and a unit from the last character: a digit or 'm' minutes, 'h' hours,
// 's' seconds, "ms" (any case) or anything else milliseconds.
int64_t mosaicMilliseconds(const char *value) {
  const int64_t n = cfg::readDecimal(value);
  const size_t length = std::strlen(value);
  const char last = static_cast<char>(std::tolower(static_cast<unsigned char>(value[length - 1])));
  const bool ms = length >= 2 && last == 's' && std::tolower(static_cast<unsigned char>(value[length - 2])) == 'm';
  int64_t unit = 1;
  if (ms) {
    unit = 1;
  } else if ((last >= '0' && last <= '9') || last == 'm') {
    unit = 60000;
  } else if (last == 'h') {
    unit = 3600000;
  } else if (last == 's') {
    unit = 1000;
  }
  if (n > INT32_MAX / unit || n < INT32_MIN / unit) return INT64_MAX;
  return n * unit;
}

void parseXML10ApplicationSetMosaic(ApplicationSetConfig *a, xmlNode *first) {
  constexpr const char *tag = TAG("parseXML10ApplicationSetMosaic");
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    if (!nameIs(node, "monitor")) {
      CFG_LOG("%s unknown name:%s.\n", tag, nameOf(node));
      continue;
    }
    a->mosaicMonitor = 0;
    const char *value = valueOf(node);
    if (!value || !*value) continue;
    const int64_t ms = mosaicMilliseconds(value);
    if (ms == INT64_MAX) {
      CFG_LOG("%s name:%s(%s) does not fit in 32 bits of milliseconds, 0 kept.\n", tag, nameOf(node), value);
      continue;
    }
    a->mosaicMonitor = static_cast<int32_t>(ms);
    CFG_LOG("%s name:%s(%s)(%d).\n", tag, nameOf(node), value, static_cast<int>(a->mosaicMonitor));
  }
}

// The sixteen objects in the order of objectPriorities.
constexpr const char *kObjects[CONFIGURE_OBJECT_PRIORITIES] = {
    "bottomOSD", "buyMessage", "CardID",     "channelNum", "Email",        "iconloading", "infobar", "input",
    "IPPV",      "mute",       "overlay",    "pagewigdet", "playlist",     "softKeyboard", "topOSD", "volume",
};

void parseXML10ApplicationSetObjsPriority(ApplicationSetConfig *a, xmlNode *first) {
  constexpr const char *tag = TAG("parseXML10ApplicationSetObjsPriority");
  cfg::forEachNamed(first, "priority", tag, [&](xmlNode *group) {
    for (xmlNode *node = group->children; node; node = node->next) {
      if (!isElement(node)) continue;
      const char *value = valueOf(node);
      int64_t number = 0;
      if (!cfg::parseNumber(value, &number)) continue;
      const uint8_t priority = static_cast<uint8_t>(number);
      if (priority < 1 || priority > 8) continue;
      int index = -1;
      for (int i = 0; i < CONFIGURE_OBJECT_PRIORITIES; ++i) {
        if (nameIs(node, kObjects[i])) index = i;
      }
      if (index < 0) {
        CFG_LOG("%s unknown name:%s.\n", tag, nameOf(node));
        continue;
      }
      a->objectPriorities[index] = priority;
      CFG_LOG("%s name:%s(%s)(%d).\n", tag, nameOf(node), value, priority);
    }
  });
}

// ---- Dispatcher ---------------------------------------------------------------------------

using GroupReader = void (*)(ApplicationSetConfig *, xmlNode *first);
struct Group {
  const char *name;
  GroupReader read;
};
constexpr Group kGroups[] = {
    {"BCT", cfg::parseXML10ApplicationSetBCT},
    {"channelArrange", parseXML10ApplicationSetChannelArrange},
    {"channelOperate", parseXML10ApplicationSetChannelOperate},
    {"EPGCache", parseXML10ApplicationSetEPGCache},
    {"fileDownload", parseXML10ApplicationSetFileDownload},
    {"hotkey", parseXML10ApplicationSetHotkey},
    {"AD", parseXML10ApplicationSetAD},
    {"IME", parseXML10ApplicationSetIME},
    {"mails", parseXML10applicationSetMails},
    {"mosaic", parseXML10ApplicationSetMosaic},
    {"multiInput", parseXML10ApplicationSetMultiInput},
    {"objectManagement", parseXML10ApplicationSetObjsPriority},
    {"pushMail", cfg::parseXML10ApplicationSetPushMail},
    {"pvr", cfg::parseXML10ApplicationSetPvr},
    {"QOS", cfg::parseXML10ApplicationSetQos},
    {"SAS", cfg::parseXML10ApplicationSetSas},
    {"brl", cfg::parseXML10ApplicationBrl},
    {"standby", cfg::parseXML10ApplicationSetStandby},
    {"softKeyboard", cfg::parseXML10ApplicationSetSoftKeyboard},
    {"TTS", cfg::parseXML10ApplicationSetTTS},
    {"userSet", cfg::parseXML10ApplicationSetUserSet},
    {"VOD", cfg::parseXML10ApplicationSetVod},
    {"UI", cfg::parseXML10ApplicationSetUI},
};

}  // namespace

extern "C" {

void Configure_initApplicationSetDefaults(ApplicationSetConfig *record) {
  cfg::applyDefaults(record, sizeof *record, kFields);
  std::memset(record->objectPriorities, 3, sizeof record->objectPriorities);
}

void Configure_freeApplicationSet(ApplicationSetConfig *a) {
  cfg::freeStrings(a, kFields);
  freeArray(&a->audioBouquetIds);
  freeArray(&a->zoneBouquets);
  freeArray(&a->logicChannelBouquetIds);
  a->audioBouquetIdCount = a->zoneBouquetCount = a->logicChannelBouquetIdCount = 0;
  freeArray(&a->eitUpdatePeriods);
  a->eitUpdatePeriodCount = 0;
  for (int32_t i = 0; i < a->irKeyCount; ++i) {
    if (a->irKeys[i]->keyName) MC_FREE(a->irKeys[i]->keyName);
    MC_FREE(a->irKeys[i]);
  }
  freeArray(&a->irKeys);
  a->irKeyCount = 0;
  cfg::freeList(reinterpret_cast<void **>(&a->bctFrequencies), &a->bctFrequencyCount, &a->bctFrequencyCapacity);
  for (uint16_t i = 0; i < a->roleItemCount; ++i) {
    TtsRoleItem *role = a->roleItems[i];
    for (char *text : {role->language, role->name, role->sex}) {
      if (text) MC_FREE(text);
    }
    MC_FREE(role);
  }
  freeArray(&a->roleItems);
  a->roleItemCount = a->roleItemCapacity = 0;
  freeArray(&a->startFrequencies);
  a->startFrequencyCount = a->startFrequencyCapacity = 0;
  freeArray(&a->unlockedKeys);
  freeArray(&a->level1Keys);
  a->unlockedKeyCount = a->level1KeyCount = 0;
}

}  // extern "C"

int parseXML10applicationSet(ConfigureData *data, xmlNode *first) {
  ApplicationSetConfig *a = data->applicationSet;
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    const char *value = valueOf(node);
    CFG_LOG("%s '%s'.\n", kDispatch, value ? value : "");
    const Group *group = findRow(kGroups, node);
    if (group) {
      group->read(a, node->children);
    } else if (nameIs(node, "level1Key")) {
      readKeyList(nameOf(node), value, &a->level1Keys, &a->level1KeyCount, true);
    } else if (nameIs(node, "unlockedKey")) {
      readKeyList(nameOf(node), value, &a->unlockedKeys, &a->unlockedKeyCount, false);
    } else if (nameIs(node, "followTablePid")) {
      if (cfg::readNumber(value, &a->followTablePid, kDispatch, nameOf(node))) {
        CFG_LOG("%s name:%s(%s)(%d).\n", kDispatch, nameOf(node), value, static_cast<int>(a->followTablePid));
      }
    } else {
      CFG_LOG("%s unknown name:%s.\n", kDispatch, nameOf(node));
    }
  }
  return 1;
}
