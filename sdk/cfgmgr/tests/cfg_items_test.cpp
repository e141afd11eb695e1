// Configuration items: every item's default through Configure_getValue, the ids without an
// item, null arguments, the override levels, the band-override protocol, the buffer and
// indexed forms, the setter, the field getters and the two map lookups; and readers on four
// threads while a fifth replaces the lists they read.
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "cfg_test_env.h"
#include "mc_mem.h"

namespace {

using cfgtest::ConfigTest;

class Items : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    use(Configure_newData());
  }
  void TearDown() override {
    Configure_clearFrequencyBands(&api_);
    data_.reset();
    ConfigTest::TearDown();  // Configure_finalize frees what the setter retired
  }
  void use(ConfigureData *data) {
    data_.reset(data);
    api_ = ConfigureApi{};
    api_.data = data;
  }
  void read(const std::string &body) { use(parse(body).release()); }
  int32_t word(int32_t id, int32_t preset = 0x5A5A5A5A) {
    int32_t w = preset;
    EXPECT_EQ(Configure_getValue(&api_, id, &w), 0) << id;
    return w;
  }
  intptr_t pointer(int32_t id, intptr_t in = 0) {
    intptr_t w = in;
    EXPECT_EQ(Configure_getValue(&api_, id, &w), 0) << id;
    return w;
  }
  const char *text(int32_t id, intptr_t in = 0) { return reinterpret_cast<const char *>(pointer(id, in)); }
  ApplicationSetConfig &app() { return *data_->applicationSet; }

  cfgtest::Data data_;
  ConfigureApi api_{};
};

// Ids between 1 and 335 that have no item.
bool withoutItem(int id) {
  const std::pair<int, int> ranges[] = {{7, 8},     {10, 10},   {34, 34},   {55, 56},   {64, 64},   {79, 82},
                                        {85, 88},   {93, 96},   {102, 102}, {171, 175}, {206, 243}, {266, 268},
                                        {289, 289}, {319, 324}, {326, 331}};
  for (auto [first, last] : ranges) {
    if (id >= first && id <= last) return true;
  }
  return false;
}

TEST_F(Items, EveryDefaultWithoutAFile) {
  // Value items and their defaults.
  const std::pair<int, int32_t> values[] = {
      {1, 0},      {2, 16},     {4, 0x02590000}, {5, 0x00068750}, {6, 3},      {9, 1},      {11, 0},     {12, 0},
      {13, 0},     {16, 28800}, {17, 2},     {18, 1},     {19, 1},     {20, 1},     {21, 1},     {22, 0},
      {23, 1},     {24, 1},     {26, 0},     {27, 0},     {28, 0},     {29, 0},     {30, 0},     {31, 0},
      {32, 0},     {33, 0},     {37, 1},     {39, 0},     {40, 0},     {41, 0},     {42, 0},     {43, 0},
      {44, 0},     {45, 0},     {46, 0},     {48, 0},     {49, 0},     {50, 1},     {51, -1},    {52, 0},
      {53, 0},     {54, 1},     {59, 0},     {65, 0},     {66, 5000},  {67, 5000},  {68, 10000}, {69, 10000},
      {70, 30000}, {71, 15000}, {72, 10000}, {73, 8000},  {74, 20000}, {75, 10000}, {76, 30000}, {77, 30000},
      {78, 30000}, {83, 0},     {90, 0},     {92, 65535}, {97, 0},     {99, 0},     {104, 0},    {105, 0},
      {107, 0},    {109, 0},    {111, 0},    {112, 1},    {113, 1},    {114, 1},    {115, 1},    {116, 3},
      {117, 3},    {118, 3},    {119, 3},    {120, 3},    {121, 3},    {122, 3},    {123, 3},    {124, 240},
      {125, 30},   {126, 30},   {127, 30},   {128, 30},   {129, 30},   {130, 30},   {131, 30},   {132, 3},
      {133, 3},    {134, 3},    {135, 3},    {136, 3},    {137, 3},    {138, 3},    {139, 3},    {140, 3},
      {141, 3},    {142, 3},    {143, 3},    {144, 3},    {145, 3},    {146, 3},    {147, 3},    {148, 1},
      {149, 1},    {150, 0},    {151, 0},    {152, 1},    {153, 1},    {154, 1},    {155, 1},    {156, 1},
      {157, 1},    {158, 1},    {159, 1},    {160, 1},    {162, 0},    {163, 0},    {165, 0},    {167, 0},
      {170, -1},   {181, 0},    {184, 0},    {185, 0},    {186, 0},    {187, 0},    {188, 0},    {189, 0},
      {191, 0},    {192, 0},    {193, 0},    {194, 0},    {195, 0},    {196, 0},    {197, 0},    {198, 0},
      {199, 0},    {200, 0},    {201, 0},    {202, 0},    {203, 0},    {204, 0},    {205, 0},    {248, 95},
      {249, 5},    {250, -1},   {251, 0x44}, {252, 0},    {253, 0},    {254, 0},    {255, 3},    {263, 1},
      {264, 2},    {269, 0},    {271, 27},   {272, 50},   {281, 0},    {282, 7},    {283, -1},   {285, -1},
      {288, 0},    {290, 0},    {291, 0},    {292, 0},    {293, 0},    {294, 0},    {295, 0},    {296, 0},
      {297, 0},    {305, 0},    {306, 0},    {307, 0},    {308, 0},    {309, 0},    {310, 0},    {311, 0},
      {325, 0},    {332, 0},    {333, 0},    {334, 0},
  };
  // Text items: the default text, or none.
  const std::pair<int, const char *> texts[] = {
      {3, nullptr},         {38, nullptr},   {47, ".gif .jpg .png .bmp"}, {57, "DefaultServer"}, {58, "DVB"},
      {60, "http://"},      {61, "http://"}, {62, "http://"},             {63, ""},              {103, nullptr},
      {168, nullptr},       {176, "DVB"},    {177, nullptr},              {178, nullptr},        {179, nullptr},
      {180, nullptr},       {182, nullptr},  {183, nullptr},              {190, nullptr},        {244, nullptr},
      {245, nullptr},       {246, nullptr},  {247, nullptr},              {257, nullptr},        {262, nullptr},
      {265, "http://"},     {275, "http://"}, {276, "http://"},           {277, " "},            {278, " "},
      {279, " "},           {280, nullptr},  {284, "d:/pvrs/"},           {286, "d:/pvrs/"},     {287, "http://"},
  };
  // Items that give the address of a field (empty texts) or of a whole record.
  const DvbNetworkConfig &n = *data_->dvbNetwork;
  const std::pair<int, const void *> addresses[] = {
      {89, &n.defaultSearchDelivery},         {101, &n.defaultMonitorDelivery},
      {161, data_->ipNetwork->sipAddress},    {164, data_->ipNetwork->msrpAddress},
      {166, data_->ipNetwork->xcapAddress},   {169, data_->ipNetwork->downloadServerIp},
      {256, data_->system->userPasswd},
  };
  // Indexed items asked for entry 0 of their empty list: 0, or the index kept.
  const std::pair<int, intptr_t> indexed[] = {
      {35, 0},  {84, 0},  {91, 77}, {98, 0},  {100, 0}, {110, 0}, {298, 0}, {299, 0}, {300, 0}, {301, 0}, {302, 0},
      {303, 0}, {304, 0}, {312, 0}, {313, 0}, {314, 0}, {315, 0}, {316, 0}, {317, 0}, {318, 0}, {335, 77},
  };
  std::set<int> covered;
  for (auto [id, expected] : values) {
    EXPECT_EQ(word(id), expected) << "item " << id;
    covered.insert(id);
  }
  for (auto [id, expected] : texts) {
    if (id == 103) {
      EXPECT_EQ(pointer(id, 13), 0) << "no key 13";
    } else if (expected) {
      EXPECT_STREQ(text(id), expected) << "item " << id;
    } else {
      EXPECT_EQ(text(id), nullptr) << "item " << id;
    }
    covered.insert(id);
  }
  for (auto [id, expected] : addresses) {
    EXPECT_EQ(reinterpret_cast<const void *>(pointer(id)), expected) << "item " << id;
    if (id != 89 && id != 101) { EXPECT_EQ(*static_cast<const char *>(expected), 0) << "empty text of item " << id; }
    covered.insert(id);
  }
  for (auto [id, expected] : indexed) {
    EXPECT_EQ(pointer(id, id == 91 || id == 335 ? 77 : 0), expected) << "item " << id;
    covered.insert(id);
  }
  // Buffers.
  uint8_t keys[8] = {};
  ASSERT_EQ(Configure_getValue(&api_, 14, keys), 0);
  EXPECT_EQ(std::vector<uint8_t>(keys, keys + 8), (std::vector<uint8_t>{5, 7, 8, 9, 0, 0, 0, 0}));
  EXPECT_EQ(word(15, 0x12340000), 0x12340000) << "an empty zone list gives id 0, the upper half stays";
  for (int id : {25, 36}) {
    uint16_t ids[4] = {4, 9, 9, 9};
    ASSERT_EQ(Configure_getValue(&api_, id, ids), 0);
    EXPECT_EQ(ids[0], 0) << "item " << id;
  }
  for (int id : {106, 108}) {
    int32_t codes[2] = {9, 9};
    ASSERT_EQ(Configure_getValue(&api_, id, codes), 0);
    EXPECT_EQ(codes[0], 9) << "no key is copied by item " << id;
  }
  for (int id : {258, 259, 260, 261}) {
    uint8_t bytes[33];
    std::memset(bytes, 9, sizeof bytes);
    ASSERT_EQ(Configure_getValue(&api_, id, bytes), 0);
    EXPECT_EQ(bytes[0], 0) << "item " << id;
  }
  char role[256] = {0};
  ASSERT_EQ(Configure_getValue(&api_, 270, role), 0);
  EXPECT_STREQ(role, "");
  for (int id : {273, 274}) {
    int32_t two[2] = {};
    ASSERT_EQ(Configure_getValue(&api_, id, two), 0);
    EXPECT_EQ(two[0], id == 273 ? 30 : 50);
    EXPECT_EQ(two[1], id == 273 ? 70 : 200);
  }
  covered.insert({14, 15, 25, 36, 106, 108, 258, 259, 260, 261, 270, 273, 274});

  // Every id 1..335 either has an item (and its default was checked above) or none.
  for (int id = 1; id <= 335; ++id) {
    if (withoutItem(id)) {
      EXPECT_EQ(covered.count(id), 0u) << id;
      EXPECT_EQ(word(id), 0x5A5A5A5A) << "id " << id << " has no item: the word stays";
    } else {
      EXPECT_EQ(covered.count(id), 1u) << "item " << id << " has no default checked";
    }
  }
  EXPECT_EQ(covered.size(), 256u);
  for (int id : {0, -1, 336, 337, 419, 100000}) EXPECT_EQ(word(id), 0x5A5A5A5A) << id;
}

TEST_F(Items, NullHandleOrWord) {
  int32_t w = 0;
  uint32_t u = 7;
  EXPECT_EQ(Configure_getValue(nullptr, 2, &w), -1);
  EXPECT_EQ(Configure_getValue(&api_, 2, nullptr), -1);
  EXPECT_EQ(Configure_setValue(nullptr, 16, 1), -1);
  EXPECT_EQ(Configure_setValue(&api_, 38, 0), 0) << "a null text changes nothing";
  EXPECT_EQ(text(38), nullptr);
  EXPECT_EQ(Configure_setValue(&api_, 15, 0), 0);
  EXPECT_EQ(Configure_setValue(&api_, 7, 99), 0) << "an id without setter";
  EXPECT_EQ(Configure_getSearchDeliveryValue(&data_->dvbNetwork->defaultSearchDelivery, 338, nullptr), -1);
  EXPECT_EQ(Configure_getSearchDeliveryValue(&data_->dvbNetwork->defaultSearchDelivery, 999, &u), 0);
  EXPECT_EQ(u, 0u) << "an unknown field id gives 0";
  EXPECT_EQ(Configure_setSearchDeliveryValue(nullptr, 338, 1), -1);
}

TEST_F(Items, MainDeliveryOverrideLevels) {
  struct Step {
    int32_t setId;
    intptr_t value;
    int32_t expected4;
  } steps[] = {
      {4, 0x04740000, 0x04740000},  // level 1
      {173, 0x05060000, 0x05060000},  // level 2 wins
      {173, 0, 0x04740000},  // level 2 cleared: level 1 again
      {4, 0, 0x02590000},  // both cleared: the configured value
  };
  for (const Step &s : steps) {
    Configure_setValue(&api_, s.setId, s.value);
    EXPECT_EQ(word(4), s.expected4) << s.setId << "=" << s.value;
  }
  Configure_setValue(&api_, 5, 0x00069000);
  Configure_setValue(&api_, 6, 0x105);  // low 8 bits
  EXPECT_EQ(word(5), 0x00069000);
  EXPECT_EQ(word(6), 5);
  Configure_setValue(&api_, 175, 1);
  EXPECT_EQ(word(6), 1);
}

TEST_F(Items, FrequencyBandOverride) {
  read("<dvbNetwork><searchDelivery><fullSearchDelivery><frequencyBand><beginFrequency>52.5M</beginFrequency>"
       "<endFrequency>858M</endFrequency><step>80000</step></frequencyBand></fullSearchDelivery></searchDelivery>"
       "</dvbNetwork>");
  const FrequencyBandRecord *configured = &data_->dvbNetwork->frequencyBands[0];
  EXPECT_EQ(word(97), 1);
  FrequencyBandRecord a{0x01000000, 0x02000000, 80000}, b{0x03000000, 0x04000000, 60000};
  FrequencyBandRecord *bands[] = {&a, &b};
  Configure_setValue(&api_, 172, 2);
  Configure_setValue(&api_, 171, reinterpret_cast<intptr_t>(bands));
  EXPECT_EQ(word(97), 2);
  const auto *second = reinterpret_cast<const FrequencyBandRecord *>(pointer(98, 1));
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, &b) << "the override holds copies";
  b.beginFrequency = 0;
  uint32_t field = 0;
  EXPECT_EQ(Configure_getFrequencyBandValue(second, 360, &field), 0);
  EXPECT_EQ(field, 0x03000000u);
  Configure_getFrequencyBandValue(second, 362, &field);
  EXPECT_EQ(field, 60000u);
  EXPECT_EQ(pointer(98, 2), 0) << "index equal to the count";
  EXPECT_EQ(pointer(98, -1), 0);

  Configure_setValue(&api_, 172, 0);
  EXPECT_EQ(word(97), 1) << "172 with 0 removes the override";
  EXPECT_EQ(reinterpret_cast<const FrequencyBandRecord *>(pointer(98, 0)), configured);
  EXPECT_EQ(second->beginFrequency, 0x03000000u) << "a band handed out stays readable until the module ends";

  Configure_setValue(&api_, 172, 3);
  EXPECT_EQ(word(97), 1) << "172 alone keeps the configured bands";
  EXPECT_EQ(reinterpret_cast<const FrequencyBandRecord *>(pointer(98, 0)), configured);
  Configure_setValue(&api_, 171, 0);
  EXPECT_EQ(word(97), 1) << "a null array gives no override";
}

TEST_F(Items, IndexedListsAndBuffers) {
  read("<dvbNetwork><searchDelivery><specialSearchDelivery><frequency>490M</frequency></specialSearchDelivery>"
       "</searchDelivery></dvbNetwork>"
       "<applicationSet><channelArrange><logicChannelBouquetId>7,8,9</logicChannelBouquetId>"
       "<audioBouquetId>5</audioBouquetId><zoneBouquet>100,200</zoneBouquet></channelArrange>"
       "<VOD><serverlist><name>a</name></serverlist></VOD>"
       "<level1Key>1,2,3</level1Key><unlockedKey>40</unlockedKey>"
       "<channelOperate><subtitleDefaultLanguage>chi eng</subtitleDefaultLanguage></channelOperate>"
       "<EPGCache><EITUpdatePeriod>0:00-6:00</EITUpdatePeriod></EPGCache>"
       "<hotkey><irkey>13, 1, OK key</irkey><irkey>13, 2, second</irkey></hotkey>"
       "<BCT><frequency>474M,6.875M,64QAM</frequency></BCT></applicationSet>");
  EXPECT_EQ(pointer(91, 1), 1) << "index equal to the count: the word keeps the index";
  EXPECT_EQ(reinterpret_cast<const SearchDeliveryRecord *>(pointer(91, 0)),
            &data_->dvbNetwork->specialSearchDeliveries[0]);
  EXPECT_EQ(pointer(335, 1), 1);
  EXPECT_EQ(reinterpret_cast<const BctFrequency *>(pointer(335, 0))->frequency, 0x04740000u);

  uint16_t one[1] = {1};
  ASSERT_EQ(Configure_getValue(&api_, 25, one), 0);
  EXPECT_EQ(one[0], 0) << "an array of size 1 has room for no id";
  uint16_t three[3] = {3, 0, 0};
  Configure_getValue(&api_, 25, three);
  EXPECT_EQ(std::vector<uint16_t>(three, three + 3), (std::vector<uint16_t>{2, 7, 8}));
  uint16_t four[4] = {4};
  Configure_getValue(&api_, 36, four);
  EXPECT_EQ(four[0], 1);
  EXPECT_EQ(four[1], 5);

  EXPECT_EQ(word(15, 0x00010001), 0x000100C8) << "entry 1 of the zone list, upper half kept";
  EXPECT_EQ(word(15, 0x0000FFFF), 0) << "index -1";
  EXPECT_EQ(word(15, 2), 0) << "index equal to the count";

  int32_t keys[3] = {};
  Configure_getValue(&api_, 106, keys);
  EXPECT_EQ(std::vector<int32_t>(keys, keys + 3), (std::vector<int32_t>{1, 2, 3}));
  Configure_getValue(&api_, 108, keys);
  EXPECT_EQ(keys[0], 40);
  EXPECT_EQ(word(105), 3);
  EXPECT_EQ(word(107), 1);

  EXPECT_STREQ(text(35, 1), "eng");
  EXPECT_EQ(pointer(35, 2), 0);
  EXPECT_EQ(pointer(84, 0), 360);
  EXPECT_EQ(pointer(84, 1), 0);

  EXPECT_STREQ(text(103, 13), "OK key") << "the first key with the code";
  EXPECT_EQ(word(104, 13), 1);
  EXPECT_EQ(word(104, 14), 0);
  EXPECT_STREQ(text(63), "a.");
}

TEST_F(Items, ServerListJoinStopsAtTheFirstEmptyEntry) {
  std::strcpy(app().serverList[0], "a");
  std::strcpy(app().serverList[2], "c");
  EXPECT_STREQ(text(63), "a.");
  std::strcpy(app().serverList[1], "b,RTSP");
  EXPECT_STREQ(text(63), "a.b,RTSP.c.");
  // 32 entries of 31 characters: only as many as fit in 260 characters with their points.
  for (auto &entry : app().serverList) std::memset(entry, 'x', CONFIGURE_SERVER_NAME_SIZE - 1);
  EXPECT_EQ(std::strlen(text(63)), 8u * 32u) << "eight entries of 31 characters and a point";
}

TEST_F(Items, RoleTexts) {
  read("<applicationSet><TTS>"
       "<roleitem><name>anna</name><sex>female</sex><language>en</language></roleitem>"
       "<roleitem><language>fr</language></roleitem>"
       "<roleitem/></TTS></applicationSet>");
  struct Case {
    int8_t index;
    const char *expected;
  } cases[] = {{0, "name:anna;sex:female;language:en;"}, {1, "language:fr;"}, {2, ""}, {3, ""}, {-1, ""}, {127, ""}};
  EXPECT_EQ(word(269), 3);
  for (const Case &c : cases) {
    char buffer[256];
    std::memset(buffer, 'z', sizeof buffer);
    buffer[0] = static_cast<char>(c.index);
    ASSERT_EQ(Configure_getValue(&api_, 270, buffer), 0);
    EXPECT_STREQ(buffer, c.expected) << static_cast<int>(c.index);
  }
  // A name that fills the buffer leaves the later parts out.
  std::string longName(240, 'n');
  MC_FREE(app().roleItems[0]->name);
  app().roleItems[0]->name = MC_STRDUP(longName.c_str());
  char buffer[256] = {0};
  Configure_getValue(&api_, 270, buffer);
  EXPECT_EQ(std::string(buffer), "name:" + longName + ";") << "246 characters, then sex would reach 256";
}

TEST_F(Items, SetterReplacesTextsAndBootChannels) {
  const char *before = text(284);
  Configure_setValue(&api_, 284, reinterpret_cast<intptr_t>("e:/rec/"));
  Configure_setValue(&api_, 286, reinterpret_cast<intptr_t>("e:/ts/"));
  Configure_setValue(&api_, 38, reinterpret_cast<intptr_t>("http://boot/"));
  EXPECT_STREQ(text(284), "e:/rec/");
  EXPECT_STREQ(text(286), "e:/ts/");
  EXPECT_STREQ(text(38), "http://boot/");
  EXPECT_STREQ(before, "d:/pvrs/") << "the old text stays readable";
  const std::pair<int32_t, intptr_t> numbers[] = {
      {16, -3600},    {37, 2},     {39, 0x04740000}, {40, 0x00068750}, {41, 0x105}, {42, 0x10064},
      {43, 0x04820000}, {44, 1},   {45, 2},          {46, 3},          {283, 1000}, {285, 2000},
  };
  for (auto [id, value] : numbers) Configure_setValue(&api_, id, value);
  EXPECT_EQ(word(16), -3600);
  EXPECT_EQ(word(37), 2);
  EXPECT_EQ(word(39), 0x04740000);
  EXPECT_EQ(word(41), 5) << "low 8 bits";
  EXPECT_EQ(word(42), 0x64) << "low 16 bits";
  EXPECT_EQ(word(46), 3);
  EXPECT_EQ(word(283), 1000);
  EXPECT_EQ(word(285), 2000);
}

TEST_F(Items, ZoneBouquetSetterKeeps255Ids) {
  std::vector<uint16_t> list(1 + 256);
  list[0] = 256;
  for (int i = 1; i <= 256; ++i) list[static_cast<size_t>(i)] = static_cast<uint16_t>(1000 + i);
  Configure_setValue(&api_, 15, reinterpret_cast<intptr_t>(list.data()));
  EXPECT_EQ(word(111), 255) << "256 ids do not become an empty list";
  EXPECT_EQ(word(15, 254) & 0xFFFF, 1255);
  EXPECT_EQ(word(15, 255) & 0xFFFF, 0);
  EXPECT_TRUE(logged("256 zone bouquets given, the first 255 are kept"));
  const uint16_t two[] = {2, 7, 9};
  Configure_setValue(&api_, 15, reinterpret_cast<intptr_t>(two));
  EXPECT_EQ(word(111), 2);
  EXPECT_EQ(word(15, 1) & 0xFFFF, 9);
  const uint16_t none[] = {0};
  Configure_setValue(&api_, 15, reinterpret_cast<intptr_t>(none));
  EXPECT_EQ(word(111), 0);
}

TEST_F(Items, FlagsAndPairedItems) {
  read("<applicationSet><VOD><defaultserver><isSupportTSTV>1</isSupportTSTV></defaultserver></VOD>"
       "<IME><moveCloseIme>2</moveCloseIme><upDownNotAnswer>yes</upDownNotAnswer></IME>"
       "<channelOperate><cancelMute>0</cancelMute><languageControlRange>5</languageControlRange></channelOperate>"
       "<softKeyboard><spanish>yes</spanish><arabic2English>1</arabic2English></softKeyboard>"
       "</applicationSet>"
       "<dvbNetwork><startUpOption><receiveVODData>no</receiveVODData></startUpOption>"
       "<searchDelivery><searchBasicInfo><orbitalPosition>105.9</orbitalPosition></searchBasicInfo></searchDelivery>"
       "</dvbNetwork>");
  EXPECT_EQ(word(59), 1);
  EXPECT_EQ(word(65), 1) << "59 and 65 agree";
  const std::pair<int, int32_t> cases[] = {
      {185, 1}, {189, 1}, {186, 0}, {263, 0}, {31, 1}, {204, 1}, {195, 1}, {197, 0}, {114, 0}, {112, 1}, {11, 105},
  };
  for (auto [id, expected] : cases) EXPECT_EQ(word(id), expected) << id;
}

TEST_F(Items, FieldGetters) {
  read("<dvbNetwork><searchDelivery><specialSearchDelivery type=\"skip\"><frequency>490M</frequency>"
       "<TOT>check</TOT><serviceId>NIT</serviceId></specialSearchDelivery>"
       "<EITStartDelivery><frequency>506M</frequency><otherSchedule>check</otherSchedule>"
       "<matchMode>1</matchMode><timeout>12</timeout></EITStartDelivery></searchDelivery>"
       "<startUpOption><loaderDelivery><frequency>291M,6.875M,QAM64</frequency><pid>8191</pid>"
       "<tableid>254</tableid></loaderDelivery><BATDelivery><frequency>259M,6.875M,QAM256</frequency></BATDelivery>"
       "</startUpOption>"
       "<monitorTable><specialDelivery><frequency>339M</frequency><EIT>check</EIT></specialDelivery></monitorTable>"
       "</dvbNetwork>");
  const auto *search = reinterpret_cast<const SearchDeliveryRecord *>(pointer(91, 0));
  const auto *eit = reinterpret_cast<const EitDeliveryRecord *>(pointer(110, 0));
  const auto *monitor = reinterpret_cast<const MonitorDeliveryRecord *>(pointer(100, 0));
  const auto *loader = reinterpret_cast<const StartUpPidDelivery *>(pointer(303, 0));
  const auto *bat = reinterpret_cast<const StartUpDelivery *>(pointer(301, 0));
  ASSERT_TRUE(search && eit && monitor && loader && bat);
  auto get = [](auto getter, const auto *record, int32_t id) {
    uint32_t w = 0xDEAD;
    EXPECT_EQ(getter(record, id, &w), 0);
    return w;
  };
  EXPECT_EQ(get(Configure_getSearchDeliveryValue, search, 337), 1u) << "skip";
  EXPECT_EQ(get(Configure_getSearchDeliveryValue, search, 338), 0x04900000u);
  EXPECT_EQ(get(Configure_getSearchDeliveryValue, search, 354), 1u) << "TOT";
  EXPECT_EQ(get(Configure_getSearchDeliveryValue, search, 353), 0u) << "TDT";
  EXPECT_EQ(get(Configure_getSearchDeliveryValue, search, 357), 4u) << "service id from the NIT";
  const SearchDeliveryRecord *fallback = &data_->dvbNetwork->defaultSearchDelivery;
  const std::pair<int32_t, uint32_t> defaults[] = {
      {337, 0}, {341, 1}, {342, 1}, {343, 1}, {344, 1}, {345, 0}, {346, 0}, {347, 1}, {348, 0},
      {349, 1}, {350, 1}, {351, 0}, {352, 0}, {355, 1}, {356, 1}, {357, 1}, {358, 0},
  };
  for (auto [id, expected] : defaults) EXPECT_EQ(get(Configure_getSearchDeliveryValue, fallback, id), expected) << id;
  EXPECT_EQ(get(Configure_getEitDeliveryValue, eit, 364), 0x05060000u);
  EXPECT_EQ(get(Configure_getEitDeliveryValue, eit, 370), 1u);
  EXPECT_EQ(get(Configure_getEitDeliveryValue, eit, 371), 1u);
  EXPECT_EQ(get(Configure_getEitDeliveryValue, eit, 372), 12000u);
  EXPECT_EQ(get(Configure_getMonitorDeliveryValue, monitor, 374), 0x03390000u);
  EXPECT_EQ(get(Configure_getMonitorDeliveryValue, monitor, 381), 1u);
  EXPECT_EQ(get(Configure_getLoaderStartUpValue, loader, 418), 0x1FFFu);
  EXPECT_EQ(get(Configure_getLoaderStartUpValue, loader, 419), 254u);
  EXPECT_EQ(get(Configure_getLoaderStartUpValue, loader, 404), 0u) << "a time-shift id on the loader getter";
  EXPECT_EQ(get(Configure_getBatStartUpValue, bat, 385), 5u);
  EXPECT_EQ(get(Configure_getNitStartUpValue, bat, 385), 0u);

  SearchDeliveryRecord record{};
  Configure_setSearchDeliveryValue(&record, 340, 0x106);
  Configure_setSearchDeliveryValue(&record, 338, 0x04740000);
  EXPECT_EQ(record.modulation, 6);
  EXPECT_EQ(record.frequency, 0x04740000u);
}

TEST_F(Items, StreamAndServiceTypeLookups) {
  read("<dvbNetwork><streamTypeMapping>"
       "<streamType value=\"27\"><codingFormat>H264</codingFormat></streamType>"
       "<streamType value=\"385\"><type>audio</type></streamType>"
       "<streamType value=\"129\"><type>video</type></streamType>"
       "</streamTypeMapping><serviceTypeMapping>"
       "<serviceType value=\"25\"><dataType>TV</dataType><isHD>1</isHD><isHide>1</isHide></serviceType>"
       "<serviceType value=\"2\"><isHD>0</isHD></serviceType>"
       "</serviceTypeMapping></dvbNetwork>");
  const uint32_t *map = data_->dvbNetwork->streamTypeMap;
  uint8_t coding = 0xEE;
  int32_t video = -5;
  EXPECT_EQ(Configure_getStreamTypeMapping(&api_, 27, &coding, &video), 1);
  EXPECT_EQ(coding, static_cast<uint8_t>(map[0] >> 8));
  EXPECT_EQ(video, 1);
  EXPECT_EQ(Configure_getStreamTypeMapping(&api_, 0x181, &coding, &video), 1) << "low 8 bits: 0x81 of 385";
  EXPECT_EQ(video, 0) << "385 is audio and comes first";
  coding = 0xEE;
  video = -5;
  EXPECT_EQ(Configure_getStreamTypeMapping(&api_, 3, &coding, &video), 0);
  EXPECT_EQ(coding, 0xEE);
  EXPECT_EQ(video, -5);

  int32_t hidden = -1, hd = -1;
  uint8_t type = 0xEE;
  EXPECT_EQ(Configure_getServiceTypeMapping(&api_, 25, &hidden, &hd, &type), 1);
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(hd, 1);
  EXPECT_EQ(type, static_cast<uint8_t>(data_->dvbNetwork->serviceTypeMap[0] >> 8));
  EXPECT_EQ(Configure_getServiceTypeMapping(&api_, 2, &hidden, &hd, &type), 1);
  EXPECT_EQ(hidden, 0);
  EXPECT_EQ(hd, 0);
  EXPECT_EQ(Configure_getServiceTypeMapping(&api_, 7, &hidden, &hd, &type), 0);
}

TEST_F(Items, Level1KeysOfTheGlobalConfiguration) {
  std::ofstream(dir_ / "dvb-conf.xml") << cfgtest::document("<applicationSet><level1Key>4 8</level1Key></applicationSet>");
  configure("external-config = /dvb-conf.xml\n");
  EXPECT_EQ(Configure_isLevel1Key(8), 0) << "before the module starts";
  ASSERT_EQ(Configure_initialize(), 1);
  EXPECT_EQ(Configure_isLevel1Key(8), 1);
  EXPECT_EQ(Configure_isLevel1Key(5), 0);
  int32_t w = 0;
  EXPECT_EQ(Configure_getValue(Configure_getApi(), 105, &w), 0);
  EXPECT_EQ(w, 2);
}

// Four readers and one writer; texts and addresses handed out before a replacement keep their
// contents. Run under ThreadSanitizer by the sanitizer build.
TEST_F(Items, ReadersWhileTheWriterReplacesLists) {
  read("<applicationSet><VOD><serverlist><name>alpha</name><mode>RTSP</mode><name>beta</name></serverlist></VOD>"
       "</applicationSet>");
  FrequencyBandRecord band{0x01000000, 0x02000000, 80000};
  FrequencyBandRecord *bands[] = {&band};
  Configure_setValue(&api_, 172, 1);
  Configure_setValue(&api_, 171, reinterpret_cast<intptr_t>(bands));
  const auto *early = reinterpret_cast<const FrequencyBandRecord *>(pointer(98, 0));
  ASSERT_NE(early, nullptr);

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        int32_t op = 0;
        intptr_t joined = 0, entry = 0;
        Configure_getValue(&api_, 2, &op);
        Configure_getValue(&api_, 63, &joined);
        Configure_getValue(&api_, 98, &entry);
        int32_t zone = 0;
        Configure_getValue(&api_, 15, &zone);
        if (op != 16 || std::strcmp(reinterpret_cast<const char *>(joined), "alpha,RTSP.beta.") != 0) ++failures;
        const auto *b = reinterpret_cast<const FrequencyBandRecord *>(entry);
        if (b && b->step != 80000 && b->step != 60000) ++failures;
      }
    });
  }
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      FrequencyBandRecord other{0x03000000, 0x04000000, i % 2 ? 60000 : 80000};
      FrequencyBandRecord *list[] = {&other};
      Configure_setValue(&api_, 172, 1);
      Configure_setValue(&api_, 171, reinterpret_cast<intptr_t>(list));
      const uint16_t zones[] = {2, static_cast<uint16_t>(i), 5};
      Configure_setValue(&api_, 15, reinterpret_cast<intptr_t>(zones));
    }
    stop = true;
  });
  writer.join();
  for (std::thread &t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(early->beginFrequency, 0x01000000u) << "an address handed out before the replacements";
  EXPECT_EQ(early->step, 80000);
}

// A reparse of the global configuration writes the records under the same lock the readers take.
TEST_F(Items, ReparseWhileReading) {
  ASSERT_EQ(Configure_initialize(), 1);
  ConfigureApi *api = Configure_getApi();
  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::thread reader([&] {
    while (!stop.load()) {
      int32_t loop = 0;
      Configure_getValue(api, 17, &loop);
      if (loop != 2 && loop != 3) ++odd;
    }
  });
  const std::string xml =
      cfgtest::document("<applicationSet><channelArrange><channelLoop>throughout</channelLoop></channelArrange>"
                        "<UI><path>/ui/x</path></UI></applicationSet>");
  for (int i = 0; i < 50; ++i) EXPECT_EQ(Configure_reparseXML(api, xml.data(), static_cast<int>(xml.size())), 1);
  stop = true;
  reader.join();
  EXPECT_EQ(odd.load(), 0);
  int32_t loop = 0;
  Configure_getValue(api, 17, &loop);
  EXPECT_EQ(loop, 3);
}

}  // namespace
