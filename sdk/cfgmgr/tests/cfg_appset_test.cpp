// The applicationSet section reader: channel numbering and lists, sort keys, operation ranges,
// subtitle languages, EIT periods, hot keys, key lists, IME bits, mosaic, object priorities,
// push mail, QOS, boot settings, BCT groups, soft keyboard, standby, TTS roles, VOD server
// lists, start frequencies and the UI path.
#include <functional>

#include "cfg_test_env.h"

namespace {

using cfgtest::ConfigTest;

// Feeds small XML fragments through the configuration parser and compares the resulting
// ApplicationSetConfig, and often a log line, with what is expected. Most tests hold a table of
// Case entries that RUN_CASES parses one by one, each into its own Data, so no setting leaks from
// one case to the next. Where a fragment repeats an element, the case is about what the second one
// does to the value left by the first. Inputs built in a loop, such as overlong lists, are parsed
// on their own beside the tables.
class AppSet : public ConfigTest {
 protected:
  // Wraps the fragment in the section element, so cases hold only what goes inside it. The check
  // on `accepted` is an EXPECT, so a refused document is reported and the test still goes on with
  // the returned data.
  static cfgtest::Data read(const std::string &children) {
    int accepted = 0;
    cfgtest::Data data = parse("<applicationSet>" + children + "</applicationSet>\n", &accepted);
    EXPECT_EQ(accepted, 1);
    return data;
  }
  // Copying exactly `count` entries lets one vector comparison check length, order and values
  // together.
  static std::vector<int> ids(const uint16_t *list, int count) { return std::vector<int>(list, list + count); }
};

using Check = std::function<void(const ApplicationSetConfig &)>;
// One row of a table: a fragment, the check of the record it yields, and optionally a log line it
// must cause.
struct Case {
  const char *xml;
  Check check;
  const char *line;  // logged, when not null
};

// Expects a local named `cases` and uses the fixture's read and logged, so it works only inside an
// AppSet test. Clearing the capture before the parse ties a found line to the current case, and
// the trace puts the fragment into failure messages. A failed ASSERT inside a check leaves only
// that lambda; the following cases still run.
#define RUN_CASES(cases)                                                   \
  for (const Case &c : cases) {                                            \
    SCOPED_TRACE(c.xml);                                                   \
    sdktest::Capture::clear();                                             \
    cfgtest::Data data = read(c.xml);                                      \
    c.check(*data->applicationSet);                                        \
    if (c.line) { EXPECT_TRUE(logged(c.line)) << c.line; }                 \
  }

TEST_F(AppSet, ChannelArrangement) {
  // Builds "1,2,...,300," with a trailing comma. Each number equals its position, so the last
  // stored entry shows where the list was cut.
  const std::string tooMany = [] {
    std::string t;
    for (int i = 1; i <= 300; ++i) t += std::to_string(i) + ",";
    return t;
  }();
  // In the zoneBouquet row 70000 does not fit a 16-bit entry and ends the list: 10 stays and the
  // valid 20 after it is not read. Commas, semicolons and blanks all separate numbers.
  const std::vector<Case> cases = {
      {"<channelArrange><firstChannelNum>100</firstChannelNum></channelArrange>",
       [](auto &a) {
         // A bare number sets the general field and the audio, video and OC ones alike.
         EXPECT_EQ(a.firstChannelNum, 100);
         EXPECT_EQ(a.firstChannelNumAudio, 100);
         EXPECT_EQ(a.firstChannelNumVideo, 100);
         EXPECT_EQ(a.firstChannelNumOc, 100);
       },
       nullptr},
      {"<channelArrange><firstChannelNum>\n  <audio>500</audio>\n</firstChannelNum></channelArrange>",
       [](auto &a) {
         // With child elements only the named field changes; the other three stay at 1. The line
         // breaks around the child must not be taken for a number.
         EXPECT_EQ(a.firstChannelNumAudio, 500);
         EXPECT_EQ(a.firstChannelNum, 1);
         EXPECT_EQ(a.firstChannelNumVideo, 1);
         EXPECT_EQ(a.firstChannelNumOc, 1);
       },
       "[Configure][parseXML10ApplicationSetChannelArrange] 'firstChannelNum'.\n"},
      {"<channelArrange><firstChannelNum><all>9</all><oc>2</oc><tv>1</tv></firstChannelNum></channelArrange>",
       [](auto &a) {
         // "all" fills the general field and "oc" its own, while the unknown "tv" is logged
         // without disturbing either.
         EXPECT_EQ(a.firstChannelNum, 9);
         EXPECT_EQ(a.firstChannelNumOc, 2);
       },
       "[Configure][parseXML10ApplicationSetChannelArrange] unknown name:tv.\n"},
      {"<channelArrange><firstChannelNum>abc</firstChannelNum></channelArrange>",
       [](auto &a) { EXPECT_EQ(a.firstChannelNum, 1) << "a number that does not parse keeps the default"; },
       nullptr},
      {"<channelArrange><zoneBouquet>1,2;3 4</zoneBouquet></channelArrange>",
       [](auto &a) { EXPECT_EQ(ids(a.zoneBouquets, a.zoneBouquetCount), (std::vector<int>{1, 2, 3, 4})); }, nullptr},
      {"<channelArrange><zoneBouquet>10, 70000, 20</zoneBouquet></channelArrange>",
       [](auto &a) { EXPECT_EQ(ids(a.zoneBouquets, a.zoneBouquetCount), (std::vector<int>{10})); },
       "[Configure][parseXML10ApplicationSetChannelArrange] name:zoneBouquet(10, 70000, 20).\n"},
      {"<channelArrange><logicChannelBouquetId>5</logicChannelBouquetId>"
       "<logicChannelBouquetId>,;</logicChannelBouquetId></channelArrange>",
       [](auto &a) { EXPECT_EQ(a.logicChannelBouquetIdCount, 0) << "a text without numbers empties the list"; },
       "[Configure][parseXML10ApplicationSetChannelArrange] name:logicChannelBouquetId(,;).\n"},
      {"<channelArrange><channelList>logicChannel serviceName</channelList></channelArrange>",
       [](auto &a) {
         // The two words become keys 7 and 8 in the order given, and the unused places read 0. All
         // eight places are compared, so leftovers of the default order would show up.
         EXPECT_EQ(std::vector<int>(a.channelListSortKeys, a.channelListSortKeys + 8),
                   (std::vector<int>{7, 8, 0, 0, 0, 0, 0, 0}));
       },
       "[Configure][parseXML10ApplicationSetChannelArrange] name:channelList(logicChannel serviceName)\n"},
      {"<channelArrange><channelList>foo</channelList></channelArrange>",
       [](auto &a) {
         // An unknown word alone leaves the default order 5, 7, 8, 9 in place.
         EXPECT_EQ(std::vector<int>(a.channelListSortKeys, a.channelListSortKeys + 8),
                   (std::vector<int>{5, 7, 8, 9, 0, 0, 0, 0}));
       },
       "[Configure][parseXML10ApplicationSetChannelArrange] name:channelList(foo).\n"},
      {"<channelArrange><channelList>HD,northern;CENTRAL southern duplicable discontinuous_increase</channelList>"
       "</channelArrange>",
       [](auto &a) {
         // Six words with mixed separators give six keys in text order, from HD as 16 to
         // discontinuous_increase as 11.
         EXPECT_EQ(std::vector<int>(a.channelListSortKeys, a.channelListSortKeys + 8),
                   (std::vector<int>{16, 12, 14, 15, 13, 11, 0, 0}));
       },
       nullptr},
      {"<channelArrange><channelLoop>Throughout</channelLoop><retainLogicChannel>0</retainLogicChannel>"
       "<manualSearchSortMode>last</manualSearchSortMode><channelLoop>ring</channelLoop></channelArrange>",
       [](auto &a) {
         // channelLoop is given twice, and the value is checked after the second one.
         EXPECT_EQ(a.channelLoop, 3);
         EXPECT_EQ(a.retainLogicChannel, 0);
         // Compared for equality, so a stray second flag would fail the case too.
         EXPECT_EQ(a.channelArrangeFlags, CHANNEL_ARRANGE_MANUAL_SEARCH_SORT_LAST);
       },
       nullptr},
      {"<channelArrange><sorting>1</sorting></channelArrange>", [](auto &) {},
       "[Configure][parseXML10ApplicationSetChannelArrange] startUpOption unknown name:sorting.\n"},
  };
  RUN_CASES(cases);
  // Parsed apart from the table because the fragment is built at run time, whereas Case keeps only
  // a pointer to its text.
  cfgtest::Data data = read("<channelArrange><zoneBouquet>" + tooMany + "</zoneBouquet></channelArrange>");
  const ApplicationSetConfig &a = *data->applicationSet;
  // An ASSERT, since the next line reads entry 254, which is meaningful only if the list was
  // filled that far.
  ASSERT_EQ(a.zoneBouquetCount, 255) << "300 numbers keep the first 255";
  // 255 is the 255th number; had the end of the list been kept instead, this entry would hold 300.
  EXPECT_EQ(a.zoneBouquets[254], 255);
}

// Covers word lists that become bit masks, on/off settings gathered into one flag word, and plain
// numbers, including what an unknown word does in each kind of list.
TEST_F(AppSet, ChannelOperation) {
  // In the range rows the log prints the mask in decimal: 620756992 is 0x25000000. "OC, all" gives
  // the same mask as "all" alone. In "NVOD tv EPG" the unknown "tv" stops the reading, so
  // 0x60000000 comes from NVOD only. In the flags row four of the six settings are on and four
  // bits are set, so soundModeControlRange 7 counts simply as on.
  const std::vector<Case> cases = {
      {"<channelOperate><channelOperateRange>watchTV,EPG</channelOperateRange></channelOperate>",
       [](auto &a) { EXPECT_EQ(a.channelOperateRange, 0x25000000u); },
       "[Configure][parseXML10ApplicationSetChannelOperate] name:channelOperateRange(watchTV,EPG)(620756992).\n"},
      {"<channelOperate><channelOperateRange>all</channelOperateRange></channelOperate>",
       [](auto &a) { EXPECT_EQ(a.channelOperateRange, 0x10000000u); }, nullptr},
      {"<channelOperate><channelOperateRange>OC, all</channelOperateRange></channelOperate>",
       [](auto &a) { EXPECT_EQ(a.channelOperateRange, 0x10000000u); }, nullptr},
      {"<channelOperate><channelOperateRange>NVOD tv EPG</channelOperateRange></channelOperate>",
       [](auto &a) { EXPECT_EQ(a.channelOperateRange, 0x60000000u) << "an unknown word ends the list"; },
       "[Configure][parseXML10ApplicationSetChannelOperate] name:channelOperateRange(tv).\n"},
      {"<channelOperate><channelOperateRange>tv</channelOperateRange></channelOperate>",
       [](auto &a) { EXPECT_EQ(a.channelOperateRange, 1u) << "nothing read keeps the field"; }, nullptr},
      {"<channelOperate><subtitleDefaultLanguage>chi eng english fre</subtitleDefaultLanguage></channelOperate>",
       [](auto &a) {
         // Four words give three entries: "english" after "eng" adds none, and "fre" moves up into
         // the third place.
         ASSERT_EQ(a.subtitleDefaultLanguageCount, 3);
         EXPECT_STREQ(a.subtitleDefaultLanguages[0], "chi");
         EXPECT_STREQ(a.subtitleDefaultLanguages[1], "eng");
         EXPECT_STREQ(a.subtitleDefaultLanguages[2], "fre");
       },
       nullptr},
      {"<channelOperate><subtitleDefaultLanguage>a b c d e f g h i j</subtitleDefaultLanguage></channelOperate>",
       [](auto &a) {
         // Ten words are cut to the first eight, so the last place holds "h".
         EXPECT_EQ(a.subtitleDefaultLanguageCount, 8);
         EXPECT_STREQ(a.subtitleDefaultLanguages[7], "h");
       },
       nullptr},
      {"<channelOperate><channelSoundFile>check</channelSoundFile><cancelMute>0</cancelMute>"
       "<soundControlRange>1</soundControlRange><soundModeControlRange>7</soundModeControlRange>"
       "<subtitleLanguageControlRange>1</subtitleLanguageControlRange><languageControlRange>0</languageControlRange>"
       "</channelOperate>",
       [](auto &a) { EXPECT_EQ(a.channelOperateFlags, 0b011101u); }, nullptr},
      {"<channelOperate><volumeOperateRange>GLOBAL</volumeOperateRange><muteOperateRange>global</muteOperateRange>"
       "<muteOperateRange>nowhere</muteOperateRange><volumeStep>2</volumeStep>"
       "<volumeDefaultValue>30</volumeDefaultValue><channelchangeTimeout>500</channelchangeTimeout>"
       "<playlistInfoControl>1</playlistInfoControl><soundXmlTimeout>40</soundXmlTimeout></channelOperate>",
       [](auto &a) {
         EXPECT_EQ(a.volumeOperateRange, 1);
         // "global" is followed by "nowhere", and the field still reads 1. The row above it shows
         // that upper-case GLOBAL is accepted as well.
         EXPECT_EQ(a.muteOperateRange, 1);
         EXPECT_EQ(a.volumeStep, 2);
         EXPECT_EQ(a.volumeDefaultValue, 30);
         EXPECT_EQ(a.channelChangeTimeout, 500);
         EXPECT_EQ(a.playlistInfoControl, 1);
         EXPECT_EQ(a.soundXmlTimeout, 40);
       },
       nullptr},
  };
  RUN_CASES(cases);
}

// Covers packed time periods, paths that can be emptied, hot keys with free-text names, and the
// differing ways key lists treat a text without numbers.
TEST_F(AppSet, EpgCacheDownloadAndKeys) {
  const std::vector<Case> cases = {
      {"<EPGCache><EITUpdatePeriod>0:00-6:00,18:30-24:00</EITUpdatePeriod></EPGCache>",
       [](auto &a) {
         ASSERT_EQ(a.eitUpdatePeriodCount, 2);
         // A period is one 32-bit number with the start minute in the upper half and the end
         // minute in the lower. 0:00-6:00 is 0 * 65536 + 360.
         EXPECT_EQ(a.eitUpdatePeriods[0], 360u);
         // 18:30 is minute 18 * 60 + 30 = 1110, and 24:00 is 1440, accepted as an end.
         EXPECT_EQ(a.eitUpdatePeriods[1], 1110u * 65536 + 1440);
       },
       nullptr},
      {"<EPGCache><EITUpdatePeriod>25:00-26:00 8:00 7:15-8:90 x:1-2:3</EITUpdatePeriod></EPGCache>",
       [](auto &a) {
         ASSERT_EQ(a.eitUpdatePeriodCount, 1) << "bad hours and half periods are dropped; minutes have no bound";
         // 7:15 is 435, and 8:90 counts as 480 + 90 = 570.
         EXPECT_EQ(a.eitUpdatePeriods[0], 435u * 65536 + 570);
       },
       nullptr},
      {"<EPGCache><EITUpdatePeriod>1:99999-2:00,3:00-4:00</EITUpdatePeriod></EPGCache>",
       [](auto &a) {
         // 1:99999 would be minute 60 + 99999 = 100059, above 65535. The period is skipped and the
         // next one is still read.
         ASSERT_EQ(a.eitUpdatePeriodCount, 1) << "a minute of the day past 16 bits would spill into the other half";
         EXPECT_EQ(a.eitUpdatePeriods[0], 180u * 65536 + 240);
       },
       "[Configure][parseXML10ApplicationSetEPGCache] name:EITUpdatePeriod period '1:99999-2:00' skipped.\n"},
      {"<EPGCache><sectionCacheDays>0xFFFF</sectionCacheDays></EPGCache>",
       [](auto &a) { EXPECT_EQ(a.sectionCacheDays, 65535); }, nullptr},
      {"<EPGCache><sectionCacheDays>7</sectionCacheDays><days>3</days></EPGCache>",
       [](auto &a) { EXPECT_EQ(a.sectionCacheDays, 7); }, "[Configure][parseXML10ApplicationSetEPGCache] name:days(3).\n"},
      {"<fileDownload><ocSavePath>c:/oc</ocSavePath><ocSavePath/><videoSavePath>c:/v</videoSavePath>"
       "<pushVODReadyRate>80</pushVODReadyRate></fileDownload>",
       [](auto &a) {
         // The fragment sets this path first and then repeats the element empty, so null shows a
         // reset and not a value never given.
         EXPECT_EQ(a.ocSavePath, nullptr) << "an element without text empties the path";
         EXPECT_STREQ(a.videoSavePath, "c:/v");
         EXPECT_EQ(a.pushVodReadyRate, 80);
       },
       nullptr},
      {"<hotkey><irkey>13, 1, OK key</irkey><irkey>  27;2 ,Back, to  menu </irkey><irkey/><irkey>99</irkey></hotkey>",
       [](auto &a) {
         // Four irkey elements are in the fragment; the empty one is not counted, so index 2 is
         // the "99" entry.
         ASSERT_EQ(a.irKeyCount, 3) << "an irkey without text adds nothing";
         EXPECT_EQ(a.irKeys[0]->keyCode, 13);
         EXPECT_EQ(a.irKeys[0]->keyValue, 1);
         EXPECT_STREQ(a.irKeys[0]->keyName, "OK key");
         // Only the first two separators split the text. What follows is the name, trimmed at its
         // ends but unchanged inside.
         EXPECT_STREQ(a.irKeys[1]->keyName, "Back, to  menu") << "the name keeps its blanks and separators";
         EXPECT_EQ(a.irKeys[2]->keyCode, 99);
         // A lone number gives a key code and a null name, so users of the list have to allow for
         // null.
         EXPECT_EQ(a.irKeys[2]->keyName, nullptr);
       },
       "[Configure][parseXML10ApplicationSetHotkey] name:irkey(13;1;OK key).\n"},
      {"<level1Key>1 2</level1Key><level1Key>,;</level1Key><unlockedKey>5,6</unlockedKey><unlockedKey>,;</unlockedKey>",
       [](auto &a) {
         // The same text ",;" is given to both lists with opposite results; code that merges the
         // two readers must keep this difference.
         EXPECT_EQ(a.level1KeyCount, 0) << "level1Key ',;' leaves an empty list";
         ASSERT_EQ(a.unlockedKeyCount, 2) << "unlockedKey ',;' keeps the earlier list";
         EXPECT_EQ(a.unlockedKeys[1], 6);
       },
       "[Configure][parseXML10applicationSet] name:level1Key(,;).\n"},
      {"<AD><startMode>yes</startMode><startMode>maybe</startMode></AD>",
       [](auto &a) { EXPECT_EQ(a.adStartMode, 1) << "'maybe' leaves it"; },
       "[Configure][parseXML10ApplicationSetAD] name:startMode(maybe)(1).\n"},
      {"<followTablePid>4000</followTablePid><mails><maxMailNum>30</maxMailNum></mails>"
       "<multiInput><inputModeList>abc,123</inputModeList></multiInput>",
       [](auto &a) {
         // The log line shows the text and then the stored number, which is why 4000 appears in it
         // twice.
         EXPECT_EQ(a.followTablePid, 4000);
         EXPECT_EQ(a.maxMailNum, 30);
         EXPECT_STREQ(a.inputModeList, "abc,123");
       },
       "[Configure][parseXML10applicationSet] name:followTablePid(4000)(4000).\n"},
      {"<IME><moveCloseIme>2</moveCloseIme><closeSwitchIme>yes</closeSwitchIme><defaultIme>pinyin</defaultIme>"
       "<keyStartImeValue>12</keyStartImeValue><fontType>ttf</fontType></IME>",
       [](auto &a) {
         // Any accepted "on" value sets just the one flag: "2" for moveCloseIme and "yes" for
         // closeSwitchIme. The next row shows "no" clearing the flag again.
         EXPECT_EQ(a.imeFlags, IME_MOVE_CLOSE_IME | IME_CLOSE_SWITCH_IME);
         EXPECT_STREQ(a.defaultIme, "pinyin");
         EXPECT_EQ(a.keyStartImeValue, 12);
         EXPECT_STREQ(a.fontType, "ttf");
       },
       nullptr},
      {"<IME><moveCloseIme>2</moveCloseIme><moveCloseIme>no</moveCloseIme></IME>",
       [](auto &a) { EXPECT_EQ(a.imeFlags, 0u); }, nullptr},
      {"<unknownGroup/>", [](auto &) {}, "[Configure][parseXML10applicationSet] unknown name:unknownGroup.\n"},
  };
  RUN_CASES(cases);
}

TEST_F(AppSet, MosaicAndObjectPriorities) {
  // Results are in milliseconds. A bare number counts as minutes, so "5" is 5 * 60000 = 300000,
  // while an unknown suffix as in "100x" leaves the number as it is. "999999999h" would exceed 32
  // bits by far and gives 0.
  const std::pair<const char *, int32_t> mosaic[] = {
      {"5", 300000}, {"2h", 7200000}, {"30s", 30000}, {"1500ms", 1500}, {"1500MS", 1500}, {"100x", 100},
      {"3m", 180000}, {"", 0}, {"999999999h", 0},
  };
  for (auto [text, expected] : mosaic) {
    // A first monitor of 7 precedes each text, so the 0 expected for the empty and the oversized
    // text proves that the earlier value was replaced.
    cfgtest::Data data = read(std::string("<mosaic><monitor>7</monitor><monitor>") + text + "</monitor></mosaic>");
    EXPECT_EQ(data->applicationSet->mosaicMonitor, expected) << text;
  }
  // Mixes valid, out-of-range, unreadable and unknown entries in one parse; the 3s expected below
  // are the default that a refused entry leaves.
  cfgtest::Data data = read(
      "<objectManagement><priority><volume>1</volume><mute>9</mute><input>0</input><IPPV>257</IPPV>"
      "<topOSD>x</topOSD><nothing>4</nothing><pagewigdet>8</pagewigdet></priority><other/></objectManagement>");
  const ApplicationSetConfig &a = *data->applicationSet;
  EXPECT_EQ(a.objectPriorities[15], 1) << "volume";
  EXPECT_EQ(a.objectPriorities[9], 3) << "9 is ignored";
  EXPECT_EQ(a.objectPriorities[7], 3) << "0 is ignored";
  // 257 is 0x101, and its low byte is 1. The range check therefore sees 1 and accepts it, whereas
  // a plain 9 is refused.
  EXPECT_EQ(a.objectPriorities[8], 1) << "257 is taken as 1";
  EXPECT_EQ(a.objectPriorities[14], 3) << "a priority that does not parse keeps the default";
  // 8 is accepted where 9 was not, which marks the upper end of the range.
  EXPECT_EQ(a.objectPriorities[11], 8);
  EXPECT_TRUE(logged("[Configure][parseXML10ApplicationSetObjsPriority] unknown name:nothing.\n"));
  // "other" stands beside the priority group and "nothing" inside it, yet both are reported under
  // the same tag.
  EXPECT_TRUE(logged("[Configure][parseXML10ApplicationSetObjsPriority] unknown name:other.\n"));
  EXPECT_TRUE(logged("[Configure][parseXML10ApplicationSetObjsPriority] name:volume(1)(1).\n"));
}

TEST_F(AppSet, PushMailRecordingAndQos) {
  // Both shares add up to 100 in each row. "40" alone gets 60 as its partner, and in "40,90" the
  // 90 gives way to 60. A first share of 150 is too large and counts as 0, leaving 100 for the
  // second, as does a text without numbers.
  const std::pair<const char *, std::pair<int, int>> shares[] = {
      {"40,60", {40, 60}}, {"40", {40, 60}}, {"40,90", {40, 60}}, {"150,20", {0, 100}}, {",;", {0, 100}},
  };
  for (auto [text, expected] : shares) {
    cfgtest::Data data = read(std::string("<pushMail><cacheDistribution>") + text + "</cacheDistribution></pushMail>");
    EXPECT_EQ(data->applicationSet->cacheDistribution1, expected.first) << text;
    EXPECT_EQ(data->applicationSet->cacheDistribution2, expected.second) << text;
  }
  // The loop above does not clear the capture, so a line from its fourth round can still be found
  // here.
  EXPECT_TRUE(logged("[Configure][parseXML10ApplicationSetPushMail] name:cacheDistribution(150,20).\n"));
  const std::vector<Case> cases = {
      {"<pushMail><maxMessageNum>0,500</maxMessageNum><percentageOfBasicCache>0</percentageOfBasicCache>"
       "<PID>300</PID></pushMail>",
       [](auto &a) {
         // The 0 in "0,500" is not stored and the field reads 50, while the second number is taken
         // on its own.
         EXPECT_EQ(a.maxMessageNum1, 50);
         EXPECT_EQ(a.maxMessageNum2, 500);
         EXPECT_EQ(a.percentageOfBasicCache, 50);
         EXPECT_EQ(a.pushMailPid, 300);
       },
       nullptr},
      {"<pvr><normal><pvrDirPath>e:/rec/</pvrDirPath><totalSize>4096</totalSize></normal>"
       "<timeShift><totalSize>100</totalSize></timeShift><recordNumInSameTime>2</recordNumInSameTime></pvr>",
       [](auto &a) {
         EXPECT_STREQ(a.normalPvrDirPath, "e:/rec/");
         EXPECT_EQ(a.normalTotalSize, 4096);
         // Only the normal group names a directory; the time-shift path keeps its default, so the
         // two groups do not share the setting.
         EXPECT_STREQ(a.timeShiftPvrDirPath, "d:/pvrs/");
         EXPECT_EQ(a.timeShiftTotalSize, 100);
         EXPECT_EQ(a.recordNumInSameTime, 2);
       },
       "[Configure][parseXML10ApplicationSetPvr] name:recordNumInSameTime(2)(2).\n"},
      {"<QOS><bitRateR3>2000</bitRateR3><bitRateR6>9</bitRateR6><BITRATER1>10</BITRATER1>"
       "<HD_BitRateR5>55</HD_BitRateR5><hd_packetslostr2>7</hd_packetslostr2><framesLostR0>1</framesLostR0>"
       "<authURL>http://q/</authURL><pppoePassword>pw-secret</pppoePassword><userIDPassword>id-secret</userIDPassword>"
       "<statInterval>60</statInterval><userID>me</userID></QOS>",
       [](auto &a) {
         // The number in the element name counts from 1, so bitRateR3 lands at index 2. bitRateR6
         // lies beyond the last place and changes nothing.
         EXPECT_EQ(a.bitRateR[2], 2000);
         // Written as BITRATER1 in the fragment: the case of the name does not matter.
         EXPECT_EQ(a.bitRateR[0], 10);
         EXPECT_EQ(a.hdBitRateR[4], 55);
         EXPECT_EQ(a.hdPacketsLostR[1], 7);
         // framesLostR0 lies below the first number, so it must not reach index 0 or the place
         // before it.
         EXPECT_EQ(a.framesLostR[0], 0);
         EXPECT_STREQ(a.authUrl, "http://q/");
         EXPECT_STREQ(a.pppoePassword, "pw-secret");
         EXPECT_STREQ(a.userIdPassword, "id-secret");
         EXPECT_EQ(a.statInterval, 60);
         EXPECT_STREQ(a.userId, "me");
       },
       "[Configure][parseXML10ApplicationSetQos] name:bitRateR3(2000)(2000).\n"},
  };
  RUN_CASES(cases);
  // Both test passwords contain "secret", so one search covers the two. RUN_CASES clears the
  // capture for each case, so this sees only the last one; the QOS case has to stay at the end of
  // the table.
  EXPECT_FALSE(logged("secret")) << "passwords are never logged";
  EXPECT_FALSE(logged("unknown name:bitRateR6")) << "another n is ignored without a message";
}

// Covers the tuning texts shared by boot, BCT and standby settings, the growth of the BCT array,
// and the many spellings of on and off.
TEST_F(AppSet, BootBctKeyboardAndStandby) {
  const std::vector<Case> cases = {
      {"<SAS><bootSwitch>httpweb</bootSwitch><bootChannel>474M,6.875M,QAM64,100</bootChannel>"
       "<backBootChannel>482M,6.9M,QAM256</backBootChannel><httpServerPath>http://boot/</httpServerPath></SAS>",
       [](auto &a) {
         EXPECT_EQ(a.bootSwitch, 2);
         // Frequencies are stored as decimal digits, one per hex digit, with four places after the
         // point in MHz: 474M is 0474 and 0000.
         EXPECT_EQ(a.bootChannel.frequency, 0x04740000u);
         // The same form holds for the symbol rate: 6.875M is 0006 and 8750.
         EXPECT_EQ(a.bootChannel.symbolRate, 0x00068750u);
         EXPECT_EQ(a.bootChannel.modulation, 3);
         EXPECT_EQ(a.bootChannel.serviceId, 100);
         EXPECT_EQ(a.backBootChannel.modulation, 5);
         // The back-up text has only three parts, and the missing service id reads as 0.
         EXPECT_EQ(a.backBootChannel.serviceId, 0);
         EXPECT_STREQ(a.httpServerPath, "http://boot/");
       },
       nullptr},
      {"<SAS><bootSwitch>none</bootSwitch></SAS>", [](auto &a) { EXPECT_EQ(a.bootSwitch, 1); }, nullptr},
      {"<BCT><frequency>474M,6.875M,64QAM;482M,6.875M,64QAM</frequency><frequency>474M,6.875M</frequency>"
       "<PID>500</PID><tableId>0x1F</tableId><tableId>66</tableId></BCT>",
       [](auto &a) {
         // The first element holds two full groups. The second lacks its modulation and adds none,
         // but it does not remove the earlier two either.
         ASSERT_EQ(a.bctFrequencyCount, 2) << "an incomplete group is dropped";
         // Room is made in steps: 4 places here, and 8 in the next case, where a fifth group no
         // longer fits into 4.
         EXPECT_EQ(a.bctFrequencyCapacity, 4);
         EXPECT_EQ(a.bctFrequencies[1].frequency, 0x04820000u);
         // "64QAM" gives the same code as "QAM64" in the boot case.
         EXPECT_EQ(a.bctFrequencies[1].modulation, 3);
         EXPECT_EQ(a.bctPid, 500);
         // tableId is given twice, as 0x1F and then 66; the later one counts.
         EXPECT_EQ(a.bctTableId, 66);
       },
       "[Configure][parseXML10ApplicationSetBCT] '500'(500).\n"},
      {"<BCT><frequency>1M,1M,QAM16,2M,1M,QAM16,3M,1M,QAM16,4M,1M,QAM16,5M,1M,QAM16</frequency></BCT>",
       [](auto &a) {
         EXPECT_EQ(a.bctFrequencyCount, 5);
         EXPECT_EQ(a.bctFrequencyCapacity, 8);
         // The fifth group being intact at index 4 shows that the array took it after growing.
         EXPECT_EQ(a.bctFrequencies[4].frequency, 0x00050000u);
       },
       nullptr},
      {"<softKeyboard><english>yes</english><french>0</french><russian>abc</russian><xoffset>-20</xoffset>"
       "<persian>1</persian><spanish>5</spanish><moveClose>yes</moveClose><arabic/><korean>1</korean></softKeyboard>",
       [](auto &a) {
         EXPECT_EQ(a.english, 1);
         EXPECT_EQ(a.french, 0);
         // "abc" is neither a number nor a yes, and the field reads 0.
         EXPECT_EQ(a.russian, 0);
         // Offsets are signed, so the minus must survive the parse.
         EXPECT_EQ(a.xoffset, -20);
         EXPECT_EQ(a.softKeyboardPersian, 0b101u);
         EXPECT_EQ(a.softKeyboardMove, 1u);
         // The empty arabic element must not turn its setting on.
         EXPECT_EQ(a.softKeyboardArabic, 0u);
       },
       "[Configure][parseXML10ApplicationSetSoftKeyboard] unknown name:korean.\n"},
      {"<standby><dataSaveLevel>APP</dataSaveLevel><functionSet><TDT>no</TDT><EIT>0</EIT><NITActual/>"
       "<captureEMMCommand>7</captureEMMCommand></functionSet><monitor>no</monitor><keyTimeout>15</keyTimeout>"
       "<monitorFrequency>474M</monitorFrequency></standby>",
       [](auto &a) {
         EXPECT_EQ(a.dataSaveLevel, 2);
         // "no" here and "0" for EIT on the next line both switch off.
         EXPECT_EQ(a.tdtInStandby, 0);
         EXPECT_EQ(a.eitInStandby, 0);
         EXPECT_EQ(a.nitActual, 1) << "a child without text is skipped";
         // Given as 7 but stored as 1, so the field can be treated as a plain switch.
         EXPECT_EQ(a.captureEmmCommand, 1);
         EXPECT_EQ(a.standbyMonitor, 0);
         EXPECT_EQ(a.keyTimeout, 15);
         // Same digit form as bootChannel, though only a frequency is given.
         EXPECT_EQ(a.monitorFrequency, 0x04740000u);
       },
       "[Configure][parseXML10ApplicationSetStandby] name:TDT(no)(0).\n"},
      {"<standby><dataSaveLevel>disk</dataSaveLevel></standby>", [](auto &a) { EXPECT_EQ(a.dataSaveLevel, 1); },
       nullptr},
  };
  RUN_CASES(cases);
}

// Covers lists whose entries are built from several elements, then the limits of the two
// fixed-size lists with generated input.
TEST_F(AppSet, RolesUsersServersStartFrequenciesAndUi) {
  const std::vector<Case> cases = {
      {"<TTS><roleitem><name>anna</name><sex>f</sex><voice>x</voice></roleitem><roleitem/><roleitem></roleitem>"
       "<role/></TTS>",
       [](auto &a) {
         // Empty roleitem elements count as roles too, while the differently named role element
         // does not.
         EXPECT_EQ(a.roleItemCount, 3);
         EXPECT_EQ(a.roleItemCapacity, 8);
         EXPECT_STREQ(a.roleItems[0]->name, "anna");
         // A role without a name has a null name, so readers of the list must test it.
         EXPECT_EQ(a.roleItems[1]->name, nullptr);
       },
       "[Configure][parseXML10ApplicationSetTTS] unknown name:voice.\n"},
      {"<userSet><normalUser><maxNum>5</maxNum></normalUser><vip/></userSet>",
       [](auto &a) { EXPECT_EQ(a.normalUserMaxNum, 5); },
       "[Configure][parseXML10ApplicationSetUserSet] unknown name:vip.\n"},
      {"<VOD><defaultserver><name>srv</name><VODMode>IP</VODMode><User-Agent>ua</User-Agent>"
       "<isSupportTSTV>1</isSupportTSTV><EPGUrl>http://epg/</EPGUrl><tstvlistUrl>http://t/</tstvlistUrl>"
       "<entranceUrl>http://e/</entranceUrl><tstvMode>IP</tstvMode></defaultserver>"
       "<serverlist><mode>early</mode><name>A</name><mode>RTSP</mode><name>B</name><isSupportTSTV>1</isSupportTSTV>"
       "</serverlist></VOD>",
       [](auto &a) {
         EXPECT_STREQ(a.defaultServerName, "srv");
         EXPECT_STREQ(a.defaultServerMode, "IP");
         EXPECT_STREQ(a.userAgent, "ua");
         EXPECT_EQ(a.isSupportTstv, 1);
         EXPECT_STREQ(a.epgUrl, "http://epg/");
         EXPECT_STREQ(a.tstvListUrl, "http://t/");
         EXPECT_STREQ(a.entranceUrl, "http://e/");
         EXPECT_STREQ(a.tstvMode, "IP");
         // A mode joins the latest name, after a comma. "early" comes before any name and is
         // dropped, so it does not appear in an entry.
         EXPECT_STREQ(a.serverList[0], "A,RTSP");
         // No mode follows B, so the entry is the bare name without a comma.
         EXPECT_STREQ(a.serverList[1], "B");
         // Unused entries are empty strings, not null.
         EXPECT_STREQ(a.serverList[2], "");
       },
       nullptr},
      {"<UI><path></path></UI>", [](auto &a) { EXPECT_EQ(a.uiPath, nullptr); },
       "[Configure][parseXML10ApplicationSetUI] name:path()().\n"},
      {"<UI><path>/ui/</path><path/></UI>", [](auto &a) { EXPECT_EQ(a.uiPath, nullptr); }, nullptr},
      {"<UI><path>/ui/</path><skin/></UI>", [](auto &a) { EXPECT_STREQ(a.uiPath, "/ui/"); },
       "[Configure][parseXML10ApplicationSetUI] unknown name:skin.\n"},
  };
  RUN_CASES(cases);

  // Server names: cut to 31 characters, all 32 entries fill, a 33rd name is refused.
  std::string list = "<VOD><serverlist>";
  // Each name is well over 31 characters, and its number stays at the front, so the cut entries
  // can still be told apart.
  for (int i = 0; i < 33; ++i) list += "<name>server" + std::to_string(i) + std::string(40, 'x') + "</name>";
  // The mode comes after the refused 33rd name, which leaves entry 31 as the latest stored one.
  list += "<mode>RTSP</mode></serverlist></VOD>";
  cfgtest::Data servers = read(list);
  // "server0" has 7 characters and 24 of the filler complete the 31.
  EXPECT_EQ(std::string(servers->applicationSet->serverList[0]), "server0" + std::string(24, 'x'));
  // "server31" has 8 characters, so 23 of the filler fit. This also shows that the refused
  // "server32" did not overwrite the last entry.
  EXPECT_EQ(std::string(servers->applicationSet->serverList[31]), "server31" + std::string(23, 'x'))
      << "the mode does not fit after 31 characters";
  EXPECT_TRUE(logged("serverlist is full (32 names)"));

  // Start frequencies: eight kept, a ninth logged as unknown.
  std::string brl = "<brl>";
  // Frequencies run from 401M to 409M, so the value tells which entry was kept.
  for (int i = 1; i <= 9; ++i) brl += "<startFrequency>" + std::to_string(400 + i) + "M,6.875M,QAM64,7</startFrequency>";
  // The empty element at the end must neither add an entry nor disturb the eight.
  brl += "<startFrequency/></brl>";
  // Drops the lines of the earlier parses, so the two log checks below speak for this list alone.
  sdktest::Capture::clear();
  cfgtest::Data start = read(brl);
  const ApplicationSetConfig &a = *start->applicationSet;
  // Stops the test here if the list is shorter, before entry 7 is read.
  ASSERT_EQ(a.startFrequencyCount, 8);
  EXPECT_EQ(a.startFrequencyCapacity, 8);
  // The eighth entry is 408M, so the first eight were kept in order and 409M was the one refused.
  EXPECT_EQ(a.startFrequencies[7].frequency, 0x04080000u);
  EXPECT_EQ(a.startFrequencies[7].serviceId, 7);
  // A full list makes a known name fall through to the message for unknown names; that is the only
  // sign that an entry was lost.
  EXPECT_TRUE(logged("[Configure][parseXML10ApplicationBrl] unknown name:startFrequency.\n"));
  EXPECT_TRUE(logged("[Configure][parseXML10ApplicationBrl] name:startFrequency(401M,6.875M,QAM64,7)"));
}

}  // namespace
