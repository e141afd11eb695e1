// The "applicationSet" section, second half: push mail, recording, quality reporting, boot
// settings, BCT frequencies, the soft keyboard, standby, text-to-speech roles, the user set,
// VOD servers, the advertisement start frequencies and the UI path.
//
// Password texts are kept in the record and never written to the log.
#include <strings.h>

#include <cctype>
#include <climits>

#include "cfg_appset.h"

namespace {

using namespace cfg::appset;

ChannelLocator locatorOf(const char *text) {
  ConfigureDeliveryWithId d{};
  Configure_parseDeliveryWithId(&d, text);
  return ChannelLocator{d.frequency, d.symbolRate, d.modulation, d.number};
}

// ---- Push mail ------------------------------------------------------------------------------

constexpr const char *kPushMail = TAG("parseXML10ApplicationSetPushMail");

// Up to two numbers of a list text; `count` of them were numbers.
struct TwoNumbers {
  int64_t value[2] = {};
  int count = 0;
  bool empty = true;
};
TwoNumbers twoNumbers(const char *value) {
  TwoNumbers out;
  const std::vector<std::string> words = cfg::splitWords(value, kListSeparators);
  out.empty = words.empty();
  for (const std::string &w : words) {
    if (out.count == 2 || !cfg::parseNumber(w.c_str(), &out.value[out.count])) break;
    ++out.count;
  }
  return out;
}

void readCacheDistribution(ApplicationSetConfig *a, const char *name, const char *value) {
  const TwoNumbers n = twoNumbers(value);
  if (n.empty) CFG_LOG("%s name:%s(%s).\n", kPushMail, name, value ? value : "");
  int64_t first = 0;
  for (int i = 0; i < n.count; ++i) {
    if (n.value[i] < 0 || n.value[i] > 100) {
      CFG_LOG("%s name:%s(%s).\n", kPushMail, name, value);
      break;
    }
    if (i == 0) first = n.value[0];
  }
  a->cacheDistribution1 = static_cast<int32_t>(first);
  a->cacheDistribution2 = 100 - a->cacheDistribution1;
}

void readMaxMessageNum(ApplicationSetConfig *a, const char *name, const char *value) {
  const TwoNumbers n = twoNumbers(value);
  if (n.empty) CFG_LOG("%s name:%s(%s).\n", kPushMail, name, value ? value : "");
  if (n.count >= 1 && n.value[0] >= 1 && n.value[0] <= 100) a->maxMessageNum1 = static_cast<int32_t>(n.value[0]);
  if (n.count >= 2 && n.value[1] >= 1 && n.value[1] <= 1000) a->maxMessageNum2 = static_cast<int32_t>(n.value[1]);
}

}  // namespace

namespace cfg {

void parseXML10ApplicationSetPushMail(ApplicationSetConfig *a, xmlNode *first) {
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    const char *value = valueOf(node);
    int64_t number = 0;
    if (nameIs(node, "cacheDistribution")) {
      readCacheDistribution(a, nameOf(node), value);
    } else if (nameIs(node, "maxMessageNum")) {
      readMaxMessageNum(a, nameOf(node), value);
    } else if (nameIs(node, "PID")) {
      if (parseNumber(value, &number)) a->pushMailPid = static_cast<uint16_t>(number);
    } else if (nameIs(node, "percentageOfBasicCache")) {
      if (parseNumber(value, &number) && number >= 1 && number <= 100) {
        a->percentageOfBasicCache = static_cast<int32_t>(number);
      }
    } else {
      CFG_LOG("%s unknown name:%s.\n", kPushMail, nameOf(node));
    }
  }
}

// ---- Recording --------------------------------------------------------------------------------

void parseXML10ApplicationSetPvr(ApplicationSetConfig *a, xmlNode *first) {
  constexpr const char *tag = TAG("parseXML10ApplicationSetPvr");
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    const bool normal = nameIs(node, "normal");
    if (normal || nameIs(node, "timeShift")) {
      char **path = normal ? &a->normalPvrDirPath : &a->timeShiftPvrDirPath;
      int32_t *size = normal ? &a->normalTotalSize : &a->timeShiftTotalSize;
      PvrDirectoryRecord record{*path, *size};
      parseXML10dvbAppSetPvrUrl(nullptr, &record, node->children);
      *path = record.directory;
      *size = record.totalSize;
    } else if (nameIs(node, "recordNumInSameTime")) {
      const char *value = valueOf(node);
      if (readNumber(value, &a->recordNumInSameTime, tag, nameOf(node))) {
        CFG_LOG("%s name:%s(%s)(%d).\n", tag, nameOf(node), value, static_cast<int>(a->recordNumInSameTime));
      }
    } else {
      CFG_LOG("%s unknown name:%s.\n", tag, nameOf(node));
    }
  }
}

// ---- Quality reporting --------------------------------------------------------------------------

void parseXML10ApplicationSetQos(ApplicationSetConfig *a, xmlNode *first) {
  constexpr const char *tag = TAG("parseXML10ApplicationSetQos");
  struct Rates {
    const char *prefix;
    int32_t (ApplicationSetConfig::*field)[CONFIGURE_QOS_RATES];
  };
  constexpr Rates kRates[] = {
      {"bitRateR", &ApplicationSetConfig::bitRateR},
      {"HD_BitRateR", &ApplicationSetConfig::hdBitRateR},
      {"framesLostR", &ApplicationSetConfig::framesLostR},
      {"packetsLostR", &ApplicationSetConfig::packetsLostR},
      {"HD_PacketsLostR", &ApplicationSetConfig::hdPacketsLostR},
  };
  constexpr StringElement kTexts[] = {
      {"authURL", &ApplicationSetConfig::authUrl, false},
      {"pppoeID", &ApplicationSetConfig::pppoeId, false},
      {"pppoePassword", &ApplicationSetConfig::pppoePassword, true},
      {"serverUrl", &ApplicationSetConfig::serverUrl, false},
      {"statInfo", &ApplicationSetConfig::statInfo, false},
      {"userID", &ApplicationSetConfig::userId, false},
      {"userIDPassword", &ApplicationSetConfig::userIdPassword, true},
  };
  constexpr NumberElement kNumbers[] = {
      {"recordInterval", &ApplicationSetConfig::recordInterval},
      {"statInterval", &ApplicationSetConfig::statInterval},
      {"uploadInterval", &ApplicationSetConfig::uploadInterval},
  };
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    const char *name = nameOf(node);
    const char *value = valueOf(node);
    const Rates *rates = nullptr;
    const char *index = nullptr;
    for (const Rates &r : kRates) {
      const size_t n = std::strlen(r.prefix);
      if (strncasecmp(name, r.prefix, n) == 0 && name[n] >= '0' && name[n] <= '9') {
        rates = &r;
        index = name + n;
      }
    }
    if (rates) {
      int64_t slot = 0;
      int32_t number = 0;
      if (!parseNumber(index, &slot) || slot < 1 || slot > CONFIGURE_QOS_RATES) continue;
      if (!readNumber(value, &number, tag, name)) continue;
      (a->*rates->field)[slot - 1] = number;
      CFG_LOG("%s name:%s(%s)(%d).\n", tag, name, value, static_cast<int>(number));
    } else if (const StringElement *s = findRow(kTexts, node)) {
      if (!value) continue;
      replaceString(&(a->*s->field), value);
      CFG_LOG("%s name:%s(%s).\n", tag, name, s->secret ? "***" : value);
    } else if (const NumberElement *n = findRow(kNumbers, node)) {
      if (readNumber(value, &(a->*n->field), tag, name)) {
        CFG_LOG("%s name:%s(%s)(%d).\n", tag, name, value, static_cast<int>(a->*n->field));
      }
    } else {
      CFG_LOG("%s unknown name:%s.\n", tag, name);
    }
  }
}

// ---- Boot settings ------------------------------------------------------------------------------

void parseXML10ApplicationSetSas(ApplicationSetConfig *a, xmlNode *first) {
  constexpr const char *tag = TAG("parseXML10ApplicationSetSas");
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    const char *value = valueOf(node);
    const bool back = nameIs(node, "backBootChannel");
    if (nameIs(node, "bootSwitch")) {
      if (wordIs(value, "bootChannel")) a->bootSwitch = 1;
      if (wordIs(value, "httpWeb")) a->bootSwitch = 2;
    } else if (back || nameIs(node, "bootChannel")) {
      if (!value) continue;
      ChannelLocator &c = back ? a->backBootChannel : a->bootChannel;
      c = locatorOf(value);
      CFG_LOG("%s name:%s(%s)(%d;%d;%d;%d).\n", tag, nameOf(node), value, static_cast<int>(c.frequency),
              static_cast<int>(c.symbolRate), c.modulation, c.serviceId);
    } else if (nameIs(node, "httpServerPath")) {
      if (value) replaceString(&a->httpServerPath, value);
    } else {
      CFG_LOG("%s unknown name:%s.\n", tag, nameOf(node));
    }
  }
}

// ---- BCT ------------------------------------------------------------------------------------------

void parseXML10ApplicationSetBCT(ApplicationSetConfig *a, xmlNode *first) {
  constexpr const char *tag = TAG("parseXML10ApplicationSetBCT");
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    const char *value = valueOf(node);
    int64_t number = 0;
    if (nameIs(node, "frequency")) {
      const std::vector<std::string> words = splitWords(value, ",;");
      for (size_t i = 0; i + 3 <= words.size(); i += 3) {
        BctFrequency *f = append(&a->bctFrequencies, &a->bctFrequencyCount, &a->bctFrequencyCapacity, 4,
                                 "BCT frequencies");
        if (!f) break;
        f->frequency = Configure_parseFrequency(words[i].c_str());
        f->symbolRate = Configure_parseSymbolRate(words[i + 1].c_str());
        f->modulation = Configure_parseModulation(words[i + 2].c_str());
      }
    } else if (nameIs(node, "PID") && parseNumber(value, &number)) {
      a->bctPid = static_cast<uint16_t>(number);
      CFG_LOG("%s '%s'(%d).\n", tag, value, a->bctPid);
    } else if (nameIs(node, "tableId") && parseNumber(value, &number)) {
      a->bctTableId = static_cast<uint8_t>(number);
      CFG_LOG("%s '%s'(%d).\n", tag, value, a->bctTableId);
    } else if (!nameIs(node, "PID") && !nameIs(node, "tableId")) {
      CFG_LOG("%s unknown name:%s.\n", tag, nameOf(node));
    }
  }
}

// ---- Soft keyboard --------------------------------------------------------------------------------

void parseXML10ApplicationSetSoftKeyboard(ApplicationSetConfig *a, xmlNode *first) {
  constexpr const char *tag = TAG("parseXML10ApplicationSetSoftKeyboard");
  struct Bit {
    const char *name;
    uint32_t ApplicationSetConfig::*field;
    uint32_t bit;
  };
  constexpr Bit kBits[] = {
      {"arabic", &ApplicationSetConfig::softKeyboardArabic, 1u << 0},
      {"arabic2English", &ApplicationSetConfig::softKeyboardArabic, 1u << 1},
      {"persian", &ApplicationSetConfig::softKeyboardPersian, 1u << 0},
      {"persian2English", &ApplicationSetConfig::softKeyboardPersian, 1u << 1},
      {"spanish", &ApplicationSetConfig::softKeyboardPersian, 1u << 2},
      {"moveClose", &ApplicationSetConfig::softKeyboardMove, 1u << 0},
  };
  constexpr NumberElement kSwitches[] = {
      {"directionKeyMode", &ApplicationSetConfig::directionKeyMode},
      {"english", &ApplicationSetConfig::english},
      {"english2Russian", &ApplicationSetConfig::english2Russian},
      {"english2Arabic", &ApplicationSetConfig::english2Arabic},
      {"english2Persian", &ApplicationSetConfig::english2Persian},
      {"french", &ApplicationSetConfig::french},
      {"russian", &ApplicationSetConfig::russian},
      {"russian2English", &ApplicationSetConfig::russian2English},
  };
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    const char *value = valueOf(node);
    if (!value) continue;
    int stored = readSwitch(value);
    if (const Bit *b = findRow(kBits, node)) {
      setBit(&(a->*b->field), b->bit, stored == 1);
    } else if (const NumberElement *s = findRow(kSwitches, node)) {
      a->*s->field = stored;
    } else if (nameIs(node, "xoffset")) {
      if (!readNumber(value, &a->xoffset, tag, nameOf(node))) continue;
      stored = a->xoffset;
    } else {
      CFG_LOG("%s name:%s(%s)(%d).\n", tag, nameOf(node), value, stored);
      CFG_LOG("%s unknown name:%s.\n", tag, nameOf(node));
      continue;
    }
    CFG_LOG("%s name:%s(%s)(%d).\n", tag, nameOf(node), value, stored);
  }
}

// ---- Standby ------------------------------------------------------------------------------------

void parseXML10ApplicationSetStandby(ApplicationSetConfig *a, xmlNode *first) {
  constexpr const char *tag = TAG("parseXML10ApplicationSetStandby");
  constexpr NumberElement kFunctions[] = {
      {"captureEMMCommand", &ApplicationSetConfig::captureEmmCommand},
      {"EIT", &ApplicationSetConfig::eitInStandby},
      {"frontPanelTimeDisplay", &ApplicationSetConfig::frontPanelTimeDisplay},
      {"frontPanelStatusDisplay", &ApplicationSetConfig::frontPanelStatusDisplay},
      {"NITActual", &ApplicationSetConfig::nitActual},
      {"programOrderRemind", &ApplicationSetConfig::programOrderRemind},
      {"stbCardmatchCheck", &ApplicationSetConfig::stbCardmatchCheck},
      {"TDT", &ApplicationSetConfig::tdtInStandby},
      {"TOT", &ApplicationSetConfig::totInStandby},
  };
  constexpr cfg::Code kSaveLevels[] = {{"system", 1}, {"app", 2}, {"page", 3}};
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    const char *value = valueOf(node);
    const char *name = nameOf(node);
    if (nameIs(node, "functionSet")) {
      CFG_LOG("%s '%s'.\n", tag, name);
      for (xmlNode *child = node->children; child; child = child->next) {
        if (!isElement(child)) continue;
        const char *text = valueOf(child);
        const NumberElement *f = findRow(kFunctions, child);
        if (!f) {
          CFG_LOG("%s unknown name:%s.\n", tag, nameOf(child));
        } else if (text) {
          a->*f->field = readSwitch(text);
          CFG_LOG("%s name:%s(%s)(%d).\n", tag, nameOf(child), text, static_cast<int>(a->*f->field));
        }
      }
      continue;
    }
    if (!value) continue;
    if (nameIs(node, "dataSaveLevel")) {
      if (const cfg::Code *c = findCode(kSaveLevels, value)) a->dataSaveLevel = c->code;
      CFG_LOG("%s name:%s(%s)(%d).\n", tag, name, value, static_cast<int>(a->dataSaveLevel));
    } else if (nameIs(node, "keyTimeout")) {
      if (readNumber(value, &a->keyTimeout, tag, name)) {
        CFG_LOG("%s name:%s(%s)(%d).\n", tag, name, value, static_cast<int>(a->keyTimeout));
      }
    } else if (nameIs(node, "monitor")) {
      a->standbyMonitor = readSwitch(value);
      CFG_LOG("%s name:%s(%s)(%d).\n", tag, name, value, static_cast<int>(a->standbyMonitor));
    } else if (nameIs(node, "monitorFrequency")) {
      a->monitorFrequency = Configure_parseFrequency(value);
      CFG_LOG("%s name:%s(%s)(%d).\n", tag, name, value, static_cast<int>(a->monitorFrequency));
    } else {
      CFG_LOG("%s unknown name:%s.\n", tag, name);
    }
  }
}

// ---- Text-to-speech -----------------------------------------------------------------------------

// Appends an empty role, growing the pointer array by eight; null when it cannot.
static TtsRoleItem *appendRole(ApplicationSetConfig *a, const char *tag) {
  if (a->roleItemCount == UINT16_MAX) {
    CFG_LOG("%s the role list is full (%d roles), role skipped.\n", tag, UINT16_MAX);
    return nullptr;
  }
  if (a->roleItemCount == a->roleItemCapacity) {
    const uint32_t grown = std::min<uint32_t>(a->roleItemCapacity + 8u, UINT16_MAX);
    auto **bigger = static_cast<TtsRoleItem **>(MC_REALLOC(a->roleItems, grown * sizeof(TtsRoleItem *)));
    if (!bigger) {
      CFG_LOG("%s no memory for more roles, role skipped.\n", tag);
      return nullptr;
    }
    for (uint32_t i = a->roleItemCapacity; i < grown; ++i) bigger[i] = nullptr;
    a->roleItems = bigger;
    a->roleItemCapacity = static_cast<uint16_t>(grown);
  }
  auto *role = static_cast<TtsRoleItem *>(MC_CALLOC(1, sizeof(TtsRoleItem)));
  if (!role) {
    CFG_LOG("%s no memory for a role, role skipped.\n", tag);
    return nullptr;
  }
  a->roleItems[a->roleItemCount++] = role;
  return role;
}

void parseXML10ApplicationSetTTS(ApplicationSetConfig *a, xmlNode *first) {
  constexpr const char *tag = TAG("parseXML10ApplicationSetTTS");
  forEachNamed(first, "roleitem", tag, [&](xmlNode *item) {
    TtsRoleItem *role = appendRole(a, tag);
    if (!role) return;
    for (xmlNode *child = item->children; child; child = child->next) {
      if (!isElement(child)) continue;
      char **field = nameIs(child, "name")       ? &role->name
                     : nameIs(child, "sex")      ? &role->sex
                     : nameIs(child, "language") ? &role->language
                                                 : nullptr;
      if (!field) {
        CFG_LOG("%s unknown name:%s.\n", tag, nameOf(child));
        continue;
      }
      const char *value = valueOf(child);
      if (!value) continue;
      replaceString(field, value);
      CFG_LOG("%s name:%s(%s).\n", tag, nameOf(child), value);
    }
  });
}

// ---- User set -----------------------------------------------------------------------------------

void parseXML10ApplicationSetUserSet(ApplicationSetConfig *a, xmlNode *first) {
  constexpr const char *tag = TAG("parseXML10ApplicationSetUserSet");
  forEachNamed(first, "normalUser", tag, [&](xmlNode *user) {
    for (xmlNode *child = user->children; child; child = child->next) {
      if (!isElement(child)) continue;
      if (!nameIs(child, "maxNum")) {
        CFG_LOG("%s unknown name:%s.\n", tag, nameOf(child));
        continue;
      }
      const char *value = valueOf(child);
      if (readNumber(value, &a->normalUserMaxNum, tag, nameOf(child))) {
        CFG_LOG("%s name:%s(%s)(%d).\n", tag, nameOf(child), value, static_cast<int>(a->normalUserMaxNum));
      }
    }
  });
}

// ---- VOD ------------------------------------------------------------------------------------------

namespace {

constexpr const char *kVod = TAG("parseXML10ApplicationSetVod");

void readDefaultServer(ApplicationSetConfig *a, xmlNode *first) {
  constexpr StringElement kTexts[] = {
      {"name", &ApplicationSetConfig::defaultServerName, false},
      {"VODMode", &ApplicationSetConfig::defaultServerMode, false},
      {"mode", &ApplicationSetConfig::defaultServerMode, false},
      {"tstvMode", &ApplicationSetConfig::tstvMode, false},
      {"User-Agent", &ApplicationSetConfig::userAgent, false},
      {"userAgent", &ApplicationSetConfig::userAgent, false},
      {"entranceUrl", &ApplicationSetConfig::entranceUrl, false},
      {"EPGUrl", &ApplicationSetConfig::epgUrl, false},
      {"tstvlistUrl", &ApplicationSetConfig::tstvListUrl, false},
  };
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    const char *value = valueOf(node);
    if (const StringElement *s = findRow(kTexts, node)) {
      if (value) replaceString(&(a->*s->field), value);
    } else if (nameIs(node, "isSupportTSTV")) {
      readNumber(value, &a->isSupportTstv, kVod, nameOf(node));
    } else {
      CFG_LOG("%s unknown name:%s.\n", kVod, nameOf(node));
      continue;
    }
    CFG_LOG("%s '%s'.\n", kVod, nameOf(node));
  }
}

// Names fill the first empty entry of all 32; a mode is appended to the entry filled last.
void readServerList(ApplicationSetConfig *a, xmlNode *first) {
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    const char *value = valueOf(node);
    int empty = 0;
    while (empty < CONFIGURE_SERVER_LIST_SIZE && a->serverList[empty][0]) ++empty;
    if (nameIs(node, "name")) {
      if (!value || !*value) continue;
      if (empty == CONFIGURE_SERVER_LIST_SIZE) {
        CFG_LOG("%s serverlist is full (%d names), '%s' refused.\n", kVod, CONFIGURE_SERVER_LIST_SIZE, value);
        continue;
      }
      copyText(a->serverList[empty], CONFIGURE_SERVER_NAME_SIZE, value);
    } else if (nameIs(node, "VODMode") || nameIs(node, "mode")) {
      if (!value || empty == 0) continue;
      char *entry = a->serverList[empty - 1];
      const std::string joined = std::string(entry) + "," + value;
      copyText(entry, CONFIGURE_SERVER_NAME_SIZE, joined.c_str());
    } else if (!nameIs(node, "isSupportTSTV") && !nameIs(node, "tstvMode")) {
      CFG_LOG("%s unknown name:%s.\n", kVod, nameOf(node));
      continue;
    }
    CFG_LOG("%s '%s'.\n", kVod, nameOf(node));
  }
}

}  // namespace

void parseXML10ApplicationSetVod(ApplicationSetConfig *a, xmlNode *first) {
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    if (nameIs(node, "defaultserver")) {
      CFG_LOG("%s '%s'.\n", kVod, nameOf(node));
      readDefaultServer(a, node->children);
    } else if (nameIs(node, "serverlist")) {
      CFG_LOG("%s '%s'.\n", kVod, nameOf(node));
      readServerList(a, node->children);
    } else {
      CFG_LOG("%s unknown name:%s.\n", kVod, nameOf(node));
    }
  }
}

// ---- Start frequencies and the UI path ----------------------------------------------------------

void parseXML10ApplicationBrl(ApplicationSetConfig *a, xmlNode *first) {
  constexpr const char *tag = TAG("parseXML10ApplicationBrl");
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    const char *value = valueOf(node);
    if (!nameIs(node, "startFrequency") || !value || a->startFrequencyCount >= CONFIGURE_START_FREQUENCIES) {
      CFG_LOG("%s unknown name:%s.\n", tag, nameOf(node));
      continue;
    }
    if (!a->startFrequencies) {
      a->startFrequencies = static_cast<ChannelLocator *>(MC_CALLOC(CONFIGURE_START_FREQUENCIES, sizeof(ChannelLocator)));
      if (!a->startFrequencies) {
        CFG_LOG("%s no memory for the start frequencies, '%s' skipped.\n", tag, value);
        continue;
      }
      a->startFrequencyCapacity = CONFIGURE_START_FREQUENCIES;
    }
    const ChannelLocator c = locatorOf(value);
    a->startFrequencies[a->startFrequencyCount++] = c;
    CFG_LOG("%s name:%s(%s)(%d;%d;%d;%d).\n", tag, nameOf(node), value, static_cast<int>(c.frequency),
            static_cast<int>(c.symbolRate), c.modulation, c.serviceId);
  }
}

void parseXML10ApplicationSetUI(ApplicationSetConfig *a, xmlNode *first) {
  constexpr const char *tag = TAG("parseXML10ApplicationSetUI");
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    if (!nameIs(node, "path")) {
      CFG_LOG("%s unknown name:%s.\n", tag, nameOf(node));
      continue;
    }
    const char *value = valueOf(node);
    replaceString(&a->uiPath, value && *value ? value : nullptr);
    CFG_LOG("%s name:%s(%s)(%s).\n", tag, nameOf(node), value ? value : "", a->uiPath ? a->uiPath : "");
  }
}

}  // namespace cfg
