// Configuration items: Configure_getValue reads a setting by its numeric id, Configure_setValue
// changes the few that modules change at run time, and the field getters read the records
// that items hand out by address.
//
// Most items are one field of one record: a table gives each id its record, the field's
// offset and how it is read. The rest (overrides, lists, buffers, indexed entries) are the
// cases of readSpecial.
//
// Threads: reads take the module's lock shared and Configure_setValue takes it exclusive.
// A text or list that the setter replaces is retired, not freed: readers on other threads may
// still hold its address, so it lives until Configure_finalize. Item 63 builds its text in a
// buffer of the calling thread.
#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "cfg_items.h"

namespace {

enum class Kind : uint8_t {
  None,     // no item
  Word,     // a 32-bit field, written as it is
  U8,       // zero-extended
  U16,      // zero-extended
  Bit,      // one bit of a 32-bit field: 0 or 1
  Text,     // the record's string pointer
  Address,  // the field's address
  Special,  // readSpecial
};
enum class Rec : uint8_t { System, Ip, Dvb, App };

struct Item {
  Kind kind = Kind::None;
  Rec rec = Rec::System;
  uint8_t bit = 0;
  uint32_t offset = 0;
};

struct Row {
  int id;
  Kind kind;
  Rec rec;
  size_t offset;
  uint8_t bit;
};

#define SYS(id, kind, field) Row{id, Kind::kind, Rec::System, offsetof(SystemConfig, field), 0}
#define IPN(id, kind, field) Row{id, Kind::kind, Rec::Ip, offsetof(IpNetworkConfig, field), 0}
#define DVB(id, kind, field) Row{id, Kind::kind, Rec::Dvb, offsetof(DvbNetworkConfig, field), 0}
#define DVB_BIT(id, field, bit) Row{id, Kind::Bit, Rec::Dvb, offsetof(DvbNetworkConfig, field), bit}
#define APP(id, kind, field) Row{id, Kind::kind, Rec::App, offsetof(ApplicationSetConfig, field), 0}
#define APP_BIT(id, field, bit) Row{id, Kind::Bit, Rec::App, offsetof(ApplicationSetConfig, field), bit}
#define SPECIAL(id) Row{id, Kind::Special, Rec::System, 0, 0}

constexpr Row kRows[] = {
    SYS(1, Word, platformId), SYS(2, Word, operatorId), SYS(3, Text, areaCode),
    SPECIAL(4), SPECIAL(5), SPECIAL(6),
    DVB(9, U8, searchMode), SPECIAL(11), DVB(12, U8, westEastFlag), DVB(13, Word, polarization),
    SPECIAL(14), SPECIAL(15), SYS(16, Word, timeZone),
    APP(17, Word, channelLoop), APP(18, U16, firstChannelNum), APP(19, U16, firstChannelNumVideo),
    APP(20, U16, firstChannelNumAudio), APP(21, U16, firstChannelNumOc), APP(22, Word, playlistInfoControl),
    APP(23, Word, channelOperateRange), APP(24, Word, retainLogicChannel), SPECIAL(25),
    APP_BIT(26, channelArrangeFlags, 0), APP(27, Word, volumeOperateRange), APP(28, Word, muteOperateRange),
    APP_BIT(29, channelOperateFlags, 2), APP_BIT(30, channelOperateFlags, 3), APP_BIT(31, channelOperateFlags, 5),
    APP_BIT(32, channelOperateFlags, 4), APP(33, Word, subtitleDefaultLanguageCount), SPECIAL(35), SPECIAL(36),
    APP(37, Word, bootSwitch), APP(38, Text, httpServerPath),
    APP(39, Word, bootChannel.frequency), APP(40, Word, bootChannel.symbolRate), APP(41, U8, bootChannel.modulation),
    APP(42, U16, bootChannel.serviceId), APP(43, Word, backBootChannel.frequency),
    APP(44, Word, backBootChannel.symbolRate), APP(45, U8, backBootChannel.modulation),
    APP(46, U16, backBootChannel.serviceId),
    SYS(47, Text, incompressibleExt), SYS(48, Word, startMode), IPN(49, Word, voipUdpPort), IPN(50, Word, dhcpEnable),
    IPN(51, Word, autoConnect), APP(52, Word, channelChangeTimeout), SYS(53, U8, aspectControl),
    IPN(54, Word, connectType), APP(57, Text, defaultServerName), APP(58, Text, defaultServerMode),
    APP(59, Word, isSupportTstv), APP(60, Text, entranceUrl), APP(61, Text, tstvListUrl), APP(62, Text, epgUrl),
    SPECIAL(63), APP(65, Word, isSupportTstv),
    DVB(66, Word, patTimeout), DVB(67, Word, pmtTimeout), DVB(68, Word, aitTimeout), DVB(69, Word, nitActualTimeout),
    DVB(70, Word, nitOtherTimeout), DVB(71, Word, batTimeout), DVB(72, Word, catTimeout),
    DVB(73, Word, sdtActualTimeout), DVB(74, Word, sdtOtherTimeout), DVB(75, Word, eitPfTimeout),
    DVB(76, Word, eitScheduleTimeout), DVB(77, Word, tdtTimeout), DVB(78, Word, totTimeout),
    APP(83, U16, eitUpdatePeriodCount), SPECIAL(84), DVB(89, Address, defaultSearchDelivery),
    DVB(90, Word, specialSearchDeliveryCount), SPECIAL(91), APP(92, Word, sectionCacheDays), SPECIAL(97),
    SPECIAL(98), DVB(99, Word, specialMonitorDeliveryCount), SPECIAL(100), DVB(101, Address, defaultMonitorDelivery),
    SPECIAL(103), SPECIAL(104), APP(105, U16, level1KeyCount), SPECIAL(106), APP(107, U16, unlockedKeyCount),
    SPECIAL(108), DVB(109, Word, eitStartDeliveryCount), SPECIAL(110), APP(111, U8, zoneBouquetCount),
    DVB_BIT(112, startUpOption.startUpFlags, 2), DVB_BIT(113, startUpOption.startUpFlags, 1),
    DVB_BIT(114, startUpOption.startUpFlags, 3), DVB_BIT(115, startUpOption.startUpFlags, 0),
    DVB(116, U16, loaderRemindTimes), DVB(117, U16, patRemindTimes), DVB(118, U16, aitRemindTimes),
    DVB(119, U16, nitActualRemindTimes), DVB(120, U16, batRemindTimes), DVB(121, U16, tdtRemindTimes),
    DVB(122, U16, totRemindTimes), DVB(123, U16, eitRemindTimes), DVB(124, U16, loaderInterval),
    DVB(125, U16, patInterval), DVB(126, U16, aitInterval), DVB(127, U16, nitActualInterval),
    DVB(128, U16, batInterval), DVB(129, U16, tdtInterval), DVB(130, U16, totInterval), DVB(131, U16, eitInterval),
    // objectPriorities: bottomOSD 0, buyMessage 1, CardID 2, channelNum 3, Email 4, iconloading 5,
    // infobar 6, input 7, IPPV 8, mute 9, overlay 10, pagewigdet 11, playlist 12, softKeyboard 13,
    // topOSD 14, volume 15
    APP(132, U8, objectPriorities[5]), APP(133, U8, objectPriorities[9]), APP(134, U8, objectPriorities[15]),
    APP(135, U8, objectPriorities[7]), APP(136, U8, objectPriorities[3]), APP(137, U8, objectPriorities[12]),
    APP(138, U8, objectPriorities[14]), APP(139, U8, objectPriorities[0]), APP(140, U8, objectPriorities[2]),
    APP(141, U8, objectPriorities[4]), APP(142, U8, objectPriorities[13]), APP(143, U8, objectPriorities[6]),
    APP(144, U8, objectPriorities[1]), APP(145, U8, objectPriorities[8]), APP(146, U8, objectPriorities[10]),
    APP(147, U8, objectPriorities[11]),
    APP(148, Word, standbyMonitor), APP(149, Word, dataSaveLevel), APP(150, Word, keyTimeout),
    APP(151, Word, monitorFrequency), APP(152, Word, programOrderRemind), APP(153, Word, stbCardmatchCheck),
    APP(154, Word, captureEmmCommand), APP(155, Word, eitInStandby), APP(156, Word, nitActual),
    APP(157, Word, tdtInStandby), APP(158, Word, totInStandby), APP(159, Word, frontPanelTimeDisplay),
    APP(160, Word, frontPanelStatusDisplay),
    IPN(161, Address, sipAddress), IPN(162, Word, sipUdpPort), IPN(163, Word, sipTcpPort),
    IPN(164, Address, msrpAddress), IPN(165, Word, msrpTcpPort), IPN(166, Address, xcapAddress),
    IPN(167, Word, xcapTcpPort), IPN(168, Text, mcuUri), IPN(169, Address, downloadServerIp),
    IPN(170, Word, downloadServerPort),
    APP(176, Text, tstvMode), APP(177, Text, uiPath), APP(178, Text, inputModeList), APP(179, Text, defaultIme),
    APP(180, Text, dbcSymbol), APP_BIT(181, imeFlags, 1), APP(182, Text, sbcSymbol), APP(183, Text, dsbcSymbol),
    APP_BIT(184, imeFlags, 3), APP_BIT(185, imeFlags, 2), APP_BIT(186, imeFlags, 0),
    APP(187, Word, keyStartImeValue), APP(188, Word, switchSymbolValue), APP_BIT(189, imeFlags, 4),
    APP(190, Text, fontType), APP(191, Word, russian2English), APP(192, Word, english2Russian),
    APP(193, Word, english), APP(194, Word, russian), APP_BIT(195, softKeyboardArabic, 1),
    APP(196, Word, english2Arabic), APP_BIT(197, softKeyboardArabic, 0), APP_BIT(198, softKeyboardPersian, 1),
    APP(199, Word, english2Persian), APP_BIT(200, softKeyboardPersian, 0), APP(201, Word, xoffset),
    APP_BIT(202, softKeyboardMove, 0), APP(203, Word, french), APP_BIT(204, softKeyboardPersian, 2),
    APP(205, Word, directionKeyMode),
    APP(244, Text, ocSavePath), APP(245, Text, videoSavePath), APP(246, Text, bookmarkPath),
    APP(247, Text, uiSavePath), APP(248, Word, pushVodReadyRate), APP(249, Word, volumeStep),
    APP(250, Word, volumeDefaultValue), DVB(251, U8, networkType), APP_BIT(252, channelOperateFlags, 0),
    APP(253, Word, soundXmlTimeout), APP(254, Word, maxMailNum), APP(255, Word, normalUserMaxNum),
    SYS(256, Address, userPasswd), IPN(257, Text, audienceRatingName), SPECIAL(258), SPECIAL(259), SPECIAL(260),
    SPECIAL(261), APP(262, Text, userAgent), APP_BIT(263, channelOperateFlags, 1), SYS(264, U16, resolution),
    IPN(265, Text, acsUrl), APP(269, U16, roleItemCount), SPECIAL(270), APP(271, U16, pushMailPid),
    APP(272, Word, percentageOfBasicCache), SPECIAL(273), SPECIAL(274), IPN(275, Text, loaderFilePath),
    IPN(276, Text, loaderBackupFilePath), IPN(277, Text, loaderDownloadTimeout), IPN(278, Text, monitorInterval),
    IPN(279, Text, monitorRemindTimes), IPN(280, Text, tunerProxyIp), IPN(281, Word, tunerProxyPort),
    APP(282, Word, recordNumInSameTime), APP(283, Word, normalTotalSize), APP(284, Text, normalPvrDirPath),
    APP(285, Word, timeShiftTotalSize), APP(286, Text, timeShiftPvrDirPath), IPN(287, Text, acsBackupUrl),
    APP(288, Word, followTablePid), APP(290, Word, mosaicMonitor),
    DVB(291, U8, startUpOption.eitCount), DVB(292, U8, startUpOption.adCount),
    DVB(293, U8, startUpOption.timeShiftCount), DVB(294, U8, startUpOption.batCount),
    DVB(295, U8, startUpOption.nitCount), DVB(296, U8, startUpOption.loaderCount),
    DVB(297, U8, startUpOption.distinctFrequencyCount),
    SPECIAL(298), SPECIAL(299), SPECIAL(300), SPECIAL(301), SPECIAL(302), SPECIAL(303), SPECIAL(304),
    DVB(305, U8, warmStartOption.eitCount), DVB(306, U8, warmStartOption.adCount),
    DVB(307, U8, warmStartOption.timeShiftCount), DVB(308, U8, warmStartOption.batCount),
    DVB(309, U8, warmStartOption.nitCount), DVB(310, U8, warmStartOption.loaderCount),
    DVB(311, U8, warmStartOption.distinctFrequencyCount),
    SPECIAL(312), SPECIAL(313), SPECIAL(314), SPECIAL(315), SPECIAL(316), SPECIAL(317), SPECIAL(318),
    APP(325, Word, adStartMode), APP(332, U16, bctPid), APP(333, U8, bctTableId),
    APP(334, Word, bctFrequencyCount), SPECIAL(335),
};
#undef SYS
#undef IPN
#undef DVB
#undef DVB_BIT
#undef APP
#undef APP_BIT
#undef SPECIAL

static_assert(std::size(kRows) == cfgitems::kItemCount, "the item table holds every item once");

constexpr auto kItems = [] {
  std::array<Item, cfgitems::kLastItem + 1> items{};
  for (const Row &r : kRows) {
    items[static_cast<size_t>(r.id)] = Item{r.kind, r.rec, r.bit, static_cast<uint32_t>(r.offset)};
  }
  return items;
}();

// ---- The lock and the retired texts and lists ---------------------------------------------

std::shared_mutex gLock;
std::vector<void *> gRetired;  // under gLock, exclusive

void retire(void *pointer) {
  if (pointer) gRetired.push_back(pointer);
}

void retireBands(ConfigureApi *api) {
  if (api->frequencyBands) {
    for (int32_t i = 0; i < api->frequencyBandCount; ++i) retire(api->frequencyBands[i]);
    retire(api->frequencyBands);
  }
  api->frequencyBands = nullptr;
}

// ---- Reading --------------------------------------------------------------------------------

void putWord(void *out, int32_t value) { *static_cast<int32_t *>(out) = value; }
void putPointer(void *out, const void *value) { *static_cast<intptr_t *>(out) = reinterpret_cast<intptr_t>(value); }
intptr_t indexIn(const void *out) { return *static_cast<const intptr_t *>(out); }

// The address of entry `index` of `count` entries, or null when out of range.
template <typename T>
const T *entry(const T *list, intptr_t count, intptr_t index) {
  return list && index >= 0 && index < count ? &list[index] : nullptr;
}

void copyIds(const uint16_t *ids, uint8_t count, void *out) {
  auto *words = static_cast<uint16_t *>(out);
  const int room = words[0] > 0 ? words[0] - 1 : 0;
  const int n = std::min<int>(room, count);
  for (int i = 0; i < n; ++i) words[1 + i] = ids[i];
  words[0] = static_cast<uint16_t>(n);
}

void copyCodes(const uint8_t *codes, uint8_t count, void *out) {
  auto *bytes = static_cast<uint8_t *>(out);
  const uint8_t n = std::min<uint8_t>(count, CONFIGURE_CODING_MAX);
  bytes[0] = n;
  std::memcpy(bytes + 1, codes, n);
}

// Joins the server list into this thread's buffer: "a.b." for entries a and b; stops at the
// first empty entry or when an entry and its point no longer fit.
const char *joinServers(const ApplicationSetConfig *a) {
  thread_local char text[CONFIGURE_API_TEXT_SIZE];
  size_t used = 0;
  for (const auto &server : a->serverList) {
    const size_t n = strnlen(server, CONFIGURE_SERVER_NAME_SIZE);
    if (n == 0 || sizeof text - used < n + 2) break;
    std::memcpy(text + used, server, n);
    used += n;
    text[used++] = '.';
  }
  text[used] = '\0';
  return text;
}

// "name:%s;sex:%s;language:%s;" for the parts that are set, while the texts and labels stay
// under 256 characters; an index outside the role list gives the empty text.
void roleText(const ApplicationSetConfig *a, void *out) {
  auto *text = static_cast<char *>(out);
  const int index = static_cast<int8_t>(text[0]);
  text[0] = '\0';
  if (index < 0 || index >= a->roleItemCount || !a->roleItems[index]) return;
  const TtsRoleItem *role = a->roleItems[index];
  struct Part {
    const char *label;
    const char *value;
  } parts[] = {{"name", role->name}, {"sex", role->sex}, {"language", role->language}};
  size_t total = 0;
  size_t used = 0;
  for (const Part &p : parts) {
    if (!p.value) continue;
    total += std::strlen(p.value) + std::strlen(p.label) + 2;
    if (total >= 256) break;
    used += static_cast<size_t>(std::snprintf(text + used, 256 - used, "%s:%s;", p.label, p.value));
  }
}

template <typename T>
const T *startUpEntry(const T (&list)[STARTUP_DELIVERIES_PER_KIND], uint8_t count, intptr_t index) {
  return entry(list, std::min<intptr_t>(count, STARTUP_DELIVERIES_PER_KIND), index);
}

// The start-up option items 298..304 and 312..318 at offset 0..6 from their first id.
void readStartUp(const StartUpOptionRecord &o, int kind, bool warm, void *out) {
  const intptr_t i = indexIn(out);
  switch (kind) {
    case 0: putPointer(out, startUpEntry(o.eitDeliveries, o.eitCount, i)); break;
    case 1: putPointer(out, startUpEntry(o.adDeliveries, o.adCount, i)); break;
    case 2: putPointer(out, startUpEntry(o.timeShiftDeliveries, o.timeShiftCount, i)); break;
    case 3: putPointer(out, startUpEntry(o.batDeliveries, o.batCount, i)); break;
    case 4: putPointer(out, startUpEntry(o.nitDeliveries, o.nitCount, i)); break;
    case 5: putPointer(out, startUpEntry(o.loaderDeliveries, o.loaderCount, i)); break;
    default: {
      const uint32_t *f = entry(o.distinctFrequencies,
                                std::min<intptr_t>(o.distinctFrequencyCount, STARTUP_DISTINCT_FREQUENCIES), i);
      if (warm) {
        putPointer(out, f);
      } else {
        *static_cast<intptr_t *>(out) = f ? static_cast<intptr_t>(*f) : 0;
      }
    }
  }
}

uint32_t mainValue(uint32_t level2, uint32_t level1, uint32_t configured) {
  return level2 ? level2 : level1 ? level1 : configured;
}

void readSpecial(const ConfigureApi *api, int32_t id, void *out) {
  const ConfigureData *d = api->data;
  const DvbNetworkConfig *n = d->dvbNetwork;
  const ApplicationSetConfig *a = d->applicationSet;
  const SystemConfig *s = d->system;
  switch (id) {
    case 4: putWord(out, static_cast<int32_t>(mainValue(api->mainFrequency2, api->mainFrequency1, n->mainFrequency))); break;
    case 5: putWord(out, static_cast<int32_t>(mainValue(api->mainSymbolRate2, api->mainSymbolRate1, n->mainSymbolRate))); break;
    case 6: putWord(out, static_cast<int32_t>(mainValue(api->mainModulation2, api->mainModulation1, n->mainModulation))); break;
    case 11: putWord(out, static_cast<int32_t>(n->orbitalPosition)); break;
    case 14: std::memcpy(out, a->channelListSortKeys, sizeof a->channelListSortKeys); break;
    case 15: {
      auto *word = static_cast<uint32_t *>(out);
      const int16_t index = static_cast<int16_t>(*word & 0xFFFF);
      const uint16_t *id16 = entry(a->zoneBouquets, a->zoneBouquetCount, index);
      *word = (*word & 0xFFFF0000u) | (id16 ? *id16 : 0u);
      break;
    }
    case 25: copyIds(a->logicChannelBouquetIds, a->logicChannelBouquetIdCount, out); break;
    case 36: copyIds(a->audioBouquetIds, a->audioBouquetIdCount, out); break;
    case 35: {
      const intptr_t count = std::clamp<intptr_t>(a->subtitleDefaultLanguageCount, 0, CONFIGURE_SUBTITLE_LANGUAGES);
      putPointer(out, entry(a->subtitleDefaultLanguages, count, indexIn(out)));
      break;
    }
    case 63: putPointer(out, joinServers(a)); break;
    case 84: {
      const uint32_t *p = entry(a->eitUpdatePeriods, a->eitUpdatePeriodCount, indexIn(out));
      *static_cast<intptr_t *>(out) = p ? static_cast<intptr_t>(*p) : 0;
      break;
    }
    case 91:
      if (const auto *e = entry(n->specialSearchDeliveries, n->specialSearchDeliveryCount, indexIn(out))) putPointer(out, e);
      break;
    case 97: putWord(out, api->frequencyBands ? api->frequencyBandCount : n->frequencyBandCount); break;
    case 98: {
      const intptr_t i = indexIn(out);
      putPointer(out, nullptr);
      if (api->frequencyBands) {
        if (const auto *e = entry(api->frequencyBands, api->frequencyBandCount, i)) putPointer(out, *e);
      } else {
        putPointer(out, entry(n->frequencyBands, n->frequencyBandCount, i));
      }
      break;
    }
    case 100:
      putPointer(out, entry(n->specialMonitorDeliveries, n->specialMonitorDeliveryCount, indexIn(out)));
      break;
    case 103:
    case 104: {
      const int32_t code = id == 103 ? static_cast<int32_t>(indexIn(out)) : *static_cast<int32_t *>(out);
      const IrKeyItem *found = nullptr;
      for (int32_t i = 0; i < a->irKeyCount && !found; ++i) {
        if (a->irKeys[i]->keyCode == code) found = a->irKeys[i];
      }
      if (id == 103) {
        putPointer(out, found ? found->keyName : nullptr);
      } else {
        putWord(out, found ? found->keyValue : 0);
      }
      break;
    }
    case 106:
      if (a->level1KeyCount) std::memcpy(out, a->level1Keys, a->level1KeyCount * sizeof(int32_t));
      break;
    case 108:
      if (a->unlockedKeyCount) std::memcpy(out, a->unlockedKeys, a->unlockedKeyCount * sizeof(int32_t));
      break;
    case 110: putPointer(out, entry(n->eitStartDeliveries, n->eitStartDeliveryCount, indexIn(out))); break;
    case 258: copyCodes(s->audioCodingTypes, s->audioCodingTypeCount, out); break;
    case 259: copyCodes(s->videoCodingTypes, s->videoCodingTypeCount, out); break;
    case 260: copyCodes(s->audioPriorities, s->audioPriorityCount, out); break;
    case 261: copyCodes(s->videoPriorities, s->videoPriorityCount, out); break;
    case 270: roleText(a, out); break;
    case 273: {
      auto *words = static_cast<int32_t *>(out);
      words[0] = a->cacheDistribution1;
      words[1] = a->cacheDistribution2;
      break;
    }
    case 274: {
      auto *words = static_cast<int32_t *>(out);
      words[0] = a->maxMessageNum1;
      words[1] = a->maxMessageNum2;
      break;
    }
    case 335:
      if (const auto *e = entry(a->bctFrequencies, a->bctFrequencyCount, indexIn(out))) putPointer(out, e);
      break;
    default:
      if (id >= 298 && id <= 304) readStartUp(n->startUpOption, id - 298, false, out);
      if (id >= 312 && id <= 318) readStartUp(n->warmStartOption, id - 312, true, out);
      break;
  }
}

const void *recordOf(const ConfigureData *d, Rec rec) {
  switch (rec) {
    case Rec::System: return d->system;
    case Rec::Ip: return d->ipNetwork;
    case Rec::Dvb: return d->dvbNetwork;
    case Rec::App: return d->applicationSet;
  }
  return nullptr;
}

// ---- Writing ---------------------------------------------------------------------------------

void replaceText(char **field, const char *value) {
  char *copy = MC_STRDUP(value);
  if (!copy) {
    CFG_LOG("[Configure][setValue] no memory for a copy of '%.32s', the earlier text is kept.\n", value);
    return;
  }
  retire(*field);
  *field = copy;
}

// {uint16 count, uint16 ids[count]}: at most 255 ids fit the 8-bit count; more are cut.
void replaceZoneBouquets(ApplicationSetConfig *a, const uint16_t *list) {
  uint16_t count = list[0];
  if (count > UINT8_MAX) {
    CFG_LOG("[Configure][setValue] %u zone bouquets given, the first %d are kept.\n", count, UINT8_MAX);
    count = UINT8_MAX;
  }
  uint16_t *ids = nullptr;
  if (count) {
    ids = static_cast<uint16_t *>(MC_CALLOC(count, sizeof(uint16_t)));
    if (!ids) {
      CFG_LOG("[Configure][setValue] no memory for %u zone bouquets, the list is kept.\n", count);
      return;
    }
    std::memcpy(ids, list + 1, count * sizeof(uint16_t));
  }
  retire(a->zoneBouquets);
  a->zoneBouquets = ids;
  a->zoneBouquetCount = static_cast<uint8_t>(count);
}

void replaceBands(ConfigureApi *api, FrequencyBandRecord *const *bands) {
  const int32_t count = api->frequencyBandCount;
  retireBands(api);
  if (count <= 0 || !bands) {
    api->frequencyBandCount = 0;
    return;
  }
  auto **list = static_cast<FrequencyBandRecord **>(MC_CALLOC(static_cast<size_t>(count), sizeof(FrequencyBandRecord *)));
  if (!list) {
    CFG_LOG("[Configure][setValue] no memory for %d frequency bands.\n", static_cast<int>(count));
    api->frequencyBandCount = 0;
    return;
  }
  int32_t copied = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!bands[i]) continue;
    auto *copy = static_cast<FrequencyBandRecord *>(MC_MALLOC(sizeof(FrequencyBandRecord)));
    if (!copy) continue;
    *copy = *bands[i];
    list[copied++] = copy;
  }
  api->frequencyBands = list;
  api->frequencyBandCount = copied;
}

void setLocator(ChannelLocator *c, int field, intptr_t value) {
  switch (field) {
    case 0: c->frequency = static_cast<uint32_t>(value); break;
    case 1: c->symbolRate = static_cast<uint32_t>(value); break;
    case 2: c->modulation = static_cast<uint8_t>(value); break;
    default: c->serviceId = static_cast<uint16_t>(value); break;
  }
}

}  // namespace

namespace cfgitems {

std::unique_lock<std::shared_mutex> writing() { return std::unique_lock(gLock); }

void freeRetired() {
  std::unique_lock lock(gLock);
  for (void *p : gRetired) MC_FREE(p);
  gRetired.clear();
  gRetired.shrink_to_fit();
}

void freeBands(ConfigureApi *api) {
  std::unique_lock lock(gLock);
  if (api->frequencyBands) {
    for (int32_t i = 0; i < api->frequencyBandCount; ++i) MC_FREE(api->frequencyBands[i]);
    MC_FREE(api->frequencyBands);
  }
  api->frequencyBands = nullptr;
  api->frequencyBandCount = 0;
}

bool hasItem(int32_t id) { return id >= 1 && id <= kLastItem && kItems[static_cast<size_t>(id)].kind != Kind::None; }

}  // namespace cfgitems

extern "C" {

int Configure_getValue(ConfigureApi *api, int32_t id, void *out) {
  if (!api || !out) return -1;
  if (!cfgitems::hasItem(id)) return 0;
  std::shared_lock lock(gLock);
  const ConfigureData *d = api->data;
  if (!d) return -1;
  const Item &item = kItems[static_cast<size_t>(id)];
  const char *field = static_cast<const char *>(recordOf(d, item.rec)) + item.offset;
  switch (item.kind) {
    case Kind::Word: std::memcpy(out, field, sizeof(int32_t)); break;
    case Kind::U8: putWord(out, *reinterpret_cast<const uint8_t *>(field)); break;
    case Kind::U16: putWord(out, *reinterpret_cast<const uint16_t *>(field)); break;
    case Kind::Bit: putWord(out, static_cast<int32_t>(*reinterpret_cast<const uint32_t *>(field) >> item.bit & 1u)); break;
    case Kind::Text: putPointer(out, *reinterpret_cast<char *const *>(field)); break;
    case Kind::Address: putPointer(out, field); break;
    case Kind::Special: readSpecial(api, id, out); break;
    case Kind::None: break;
  }
  return 0;
}

int Configure_setValue(ConfigureApi *api, int32_t id, intptr_t value) {
  if (!api) return -1;
  std::unique_lock lock(gLock);
  ConfigureData *d = api->data;
  if (!d) return 0;
  ApplicationSetConfig *a = d->applicationSet;
  const auto number = static_cast<uint32_t>(value);
  switch (id) {
    case 4: api->mainFrequency1 = number; break;
    case 5: api->mainSymbolRate1 = number; break;
    case 6: api->mainModulation1 = static_cast<uint8_t>(value); break;
    case 173: api->mainFrequency2 = number; break;
    case 174: api->mainSymbolRate2 = number; break;
    case 175: api->mainModulation2 = static_cast<uint8_t>(value); break;
    case 15:
      if (value) replaceZoneBouquets(a, reinterpret_cast<const uint16_t *>(value));
      break;
    case 16: d->system->timeZone = static_cast<int32_t>(value); break;
    case 37: a->bootSwitch = static_cast<int32_t>(value); break;
    case 38:
      if (value) replaceText(&a->httpServerPath, reinterpret_cast<const char *>(value));
      break;
    case 39: case 40: case 41: case 42: setLocator(&a->bootChannel, id - 39, value); break;
    case 43: case 44: case 45: case 46: setLocator(&a->backBootChannel, id - 43, value); break;
    case 171: replaceBands(api, reinterpret_cast<FrequencyBandRecord *const *>(value)); break;
    case 172:
      retireBands(api);
      api->frequencyBandCount = static_cast<int32_t>(value);
      break;
    case 283: a->normalTotalSize = static_cast<int32_t>(value); break;
    case 284:
      if (value) replaceText(&a->normalPvrDirPath, reinterpret_cast<const char *>(value));
      break;
    case 285: a->timeShiftTotalSize = static_cast<int32_t>(value); break;
    case 286:
      if (value) replaceText(&a->timeShiftPvrDirPath, reinterpret_cast<const char *>(value));
      break;
    default: break;
  }
  return 0;
}

void Configure_clearFrequencyBands(ConfigureApi *api) {
  if (!api) return;
  std::unique_lock lock(gLock);
  retireBands(api);
  api->frequencyBandCount = 0;
}

int Configure_getStreamTypeMapping(ConfigureApi *api, int32_t streamType, uint8_t *codingFormat, int32_t *video) {
  if (!api || !api->data) return 0;
  std::shared_lock lock(gLock);
  const DvbNetworkConfig *n = api->data->dvbNetwork;
  for (int32_t i = 0; i < n->streamTypeMapCount; ++i) {
    const uint32_t e = n->streamTypeMap[i];
    if ((e & 0xFF) != (static_cast<uint32_t>(streamType) & 0xFF)) continue;
    if (codingFormat) *codingFormat = static_cast<uint8_t>(e >> 8);
    if (video) *video = (e & STREAM_TYPE_MAP_AUDIO) ? 0 : 1;
    return 1;
  }
  return 0;
}

int Configure_getServiceTypeMapping(ConfigureApi *api, int32_t serviceType, int32_t *hidden, int32_t *hd,
                                    uint8_t *dataType) {
  if (!api || !api->data) return 0;
  std::shared_lock lock(gLock);
  const DvbNetworkConfig *n = api->data->dvbNetwork;
  for (int32_t i = 0; i < n->serviceTypeMapCount; ++i) {
    const uint32_t e = n->serviceTypeMap[i];
    if ((e & 0xFF) != (static_cast<uint32_t>(serviceType) & 0xFF)) continue;
    if (hidden) *hidden = (e & SERVICE_TYPE_MAP_HIDDEN) ? 1 : 0;
    if (hd) *hd = (e & SERVICE_TYPE_MAP_HD) ? 1 : 0;
    if (dataType) *dataType = static_cast<uint8_t>(e >> 8);
    return 1;
  }
  return 0;
}

int Configure_isLevel1Key(int32_t keyCode) {
  const ConfigureData *d = Configure_getData();
  if (!d) return 0;
  std::shared_lock lock(gLock);
  const ApplicationSetConfig *a = d->applicationSet;
  return std::find(a->level1Keys, a->level1Keys + a->level1KeyCount, keyCode) != a->level1Keys + a->level1KeyCount;
}

// ---- Field getters --------------------------------------------------------------------------

#define FIELD_GETTER_BEGIN                    \
  if (!out) return -1;                        \
  *out = 0;                                   \
  if (!record) return 0;                      \
  const auto &r = *record;                    \
  switch (id) {
#define FIELD_GETTER_END \
  default: break;        \
  }                      \
  return 0;

int Configure_getSearchDeliveryValue(const SearchDeliveryRecord *record, int32_t id, uint32_t *out) {
  FIELD_GETTER_BEGIN
  case 337: *out = r.flags >> 0 & 1; break;
  case 338: *out = r.frequency; break;
  case 339: *out = r.symbolRate; break;
  case 340: *out = r.modulation; break;
  case 341: *out = r.flags >> 10 & 1; break;
  case 342: *out = r.flags >> 11 & 1; break;
  case 343: *out = r.flags >> 6 & 1; break;
  case 344: *out = r.flags >> 8 & 1; break;
  case 345: *out = r.flags >> 9 & 1; break;
  case 346: *out = r.flags >> 7 & 1; break;
  case 347: *out = r.flags >> 12 & 1; break;
  case 348: *out = r.flags >> 13 & 1; break;
  case 349: *out = r.flags >> 2 & 1; break;
  case 350: *out = r.flags >> 4 & 1; break;
  case 351: *out = r.flags >> 5 & 1; break;
  case 352: *out = r.flags >> 3 & 1; break;
  case 353: *out = r.flags >> 14 & 1; break;
  case 354: *out = r.flags >> 15 & 1; break;
  case 355: *out = r.onIdCriterion; break;
  case 356: *out = r.tsIdCriterion; break;
  case 357: *out = r.serviceIdCriterion; break;
  case 358: *out = r.flags >> 1 & 1; break;
  FIELD_GETTER_END
}

int Configure_setSearchDeliveryValue(SearchDeliveryRecord *record, int32_t id, uint32_t value) {
  if (!record) return -1;
  std::unique_lock lock(gLock);
  if (id == 338) record->frequency = value;
  if (id == 339) record->symbolRate = value;
  if (id == 340) record->modulation = static_cast<uint8_t>(value);
  return 0;
}

int Configure_getFrequencyBandValue(const FrequencyBandRecord *record, int32_t id, uint32_t *out) {
  FIELD_GETTER_BEGIN
  case 360: *out = r.beginFrequency; break;
  case 361: *out = r.endFrequency; break;
  case 362: *out = static_cast<uint32_t>(r.step); break;
  FIELD_GETTER_END
}

int Configure_getEitDeliveryValue(const EitDeliveryRecord *record, int32_t id, uint32_t *out) {
  FIELD_GETTER_BEGIN
  case 364: *out = r.frequency; break;
  case 365: *out = r.symbolRate; break;
  case 366: *out = r.modulation; break;
  case 367: *out = (r.eitFlags & EIT_DELIVERY_ACTUAL_PF) ? 1 : 0; break;
  case 368: *out = (r.eitFlags & EIT_DELIVERY_OTHER_PF) ? 1 : 0; break;
  case 369: *out = (r.eitFlags & EIT_DELIVERY_ACTUAL_SCHEDULE) ? 1 : 0; break;
  case 370: *out = (r.eitFlags & EIT_DELIVERY_OTHER_SCHEDULE) ? 1 : 0; break;
  case 371: *out = (r.eitFlags & EIT_DELIVERY_MATCH_MODE) ? 1 : 0; break;
  case 372: *out = static_cast<uint32_t>(r.timeout); break;
  FIELD_GETTER_END
}

int Configure_getMonitorDeliveryValue(const MonitorDeliveryRecord *record, int32_t id, uint32_t *out) {
  FIELD_GETTER_BEGIN
  case 374: *out = r.frequency; break;
  case 375: *out = r.pat; break;
  case 376: *out = r.ait; break;
  case 377: *out = r.nitActual; break;
  case 378: *out = r.bat; break;
  case 379: *out = r.tdt; break;
  case 380: *out = r.tot; break;
  case 381: *out = r.eit; break;
  FIELD_GETTER_END
}

}  // extern "C"

namespace {

// The three-field start-up deliveries share one layout; `first` is the id of their frequency.
int startUpValue(const StartUpDelivery *record, int32_t id, uint32_t *out, int32_t first) {
  FIELD_GETTER_BEGIN
  default:
    if (id == first) *out = r.frequency;
    if (id == first + 1) *out = r.symbolRate;
    if (id == first + 2) *out = r.modulation;
    break;
  }
  return 0;
}

int startUpPidValue(const StartUpPidDelivery *record, int32_t id, uint32_t *out, int32_t first) {
  FIELD_GETTER_BEGIN
  default:
    if (id == first) *out = r.frequency;
    if (id == first + 1) *out = r.symbolRate;
    if (id == first + 2) *out = r.modulation;
    if (id == first + 3) *out = r.pid;
    if (id == first + 4) *out = r.tableId;
    break;
  }
  return 0;
}

#undef FIELD_GETTER_BEGIN
#undef FIELD_GETTER_END

}  // namespace

extern "C" {

int Configure_getBatStartUpValue(const StartUpDelivery *record, int32_t id, uint32_t *out) {
  return startUpValue(record, id, out, 383);
}
int Configure_getNitStartUpValue(const StartUpDelivery *record, int32_t id, uint32_t *out) {
  return startUpValue(record, id, out, 390);
}
int Configure_getAdStartUpValue(const StartUpDelivery *record, int32_t id, uint32_t *out) {
  return startUpValue(record, id, out, 397);
}
int Configure_getTimeShiftStartUpValue(const StartUpPidDelivery *record, int32_t id, uint32_t *out) {
  return startUpPidValue(record, id, out, 404);
}
int Configure_getLoaderStartUpValue(const StartUpPidDelivery *record, int32_t id, uint32_t *out) {
  return startUpPidValue(record, id, out, 415);
}

}  // extern "C"
