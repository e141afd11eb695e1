// The IP upgrade checks against the box identity, the real NVRAM record and the LAN settings:
// the file-type rules, stored flags of earlier checks, box id ranges, regional groups by
// address and by box id, the wrappers' events and the IPv4 helpers.
#include "loader_test_env.h"

namespace {

using namespace loadertest;

// The module runs (its threads tick) while the checks run.
class Check : public RunningLoaderEnv {
 protected:
  static int check(const std::string &text) {
    return IpLoader_checkUpgrade(text.c_str(), static_cast<int>(text.size()));
  }
  static int checkRegional(const std::string &text) {
    return IpLoader_checkRegional(text.c_str(), static_cast<int>(text.size()));
  }
  IpLoaderInfo stored() {
    IpLoaderInfo info{};
    EXPECT_EQ(UPGFlash_LoadInfoRead_app(info.bytes, IPLOADER_INFO_SIZE), 0);
    return info;
  }
  static std::vector<uintptr_t> postedCodes() {
    std::vector<uintptr_t> codes;
    for (const Posted &p : takePosted()) {
      EXPECT_EQ(p.code, 0x8006);
      codes.push_back(p.p1);
    }
    return codes;
  }
};

TEST_F(Check, AggregateVersionForcedUpgradeCompletesTheRecord) {
  // File type 31, download type 3, flag 2, box at 1.2, offered 1.3.
  Identity id;
  id.aggregate = "1.2";
  setIdentity(id);
  const std::string text = standard(31, 3, 2, "1.3");
  EXPECT_EQ(IpLoader_checkAndNotify(text.c_str()), 2);
  EXPECT_EQ(postedCodes(), std::vector<uintptr_t>({UVO_DVB_UPGRADE_FORCE}));
  const auto r = decodeRecord();
  EXPECT_EQ(r.at("download_flag"), "1");
  EXPECT_EQ(r.at("slot3"), "1.3");
  EXPECT_EQ(r.at("update_filetype"), "31");
  EXPECT_EQ(r.at("start_Flag"), "1");
  EXPECT_EQ(r.at("Task_type"), "4");  // the low byte of 260
  EXPECT_EQ(r.at("download_url"), "http://up.example/1.3");
  EXPECT_EQ(r.at("MSG_index"), "m1");
  EXPECT_EQ(r.at("acsServerIP"), "192.168.1.2");
  EXPECT_EQ(r.at("nettype"), "1");
  EXPECT_EQ(r.at("lanmode"), "2");  // a fixed address
  EXPECT_EQ(r.at("ipaddr"), "10.0.0.15");
  EXPECT_EQ(r.at("netmask"), "255.255.255.0");
  EXPECT_EQ(r.at("gateway"), "10.0.0.1");
}

TEST_F(Check, OlderOfferCompletesNothingButAStoredFlagStillCounts) {
  Identity id;
  id.aggregate = "1.2";
  setIdentity(id);
  EXPECT_EQ(IpLoader_checkAndNotify(standard(31, 3, 2, "1.1").c_str()), 0);
  EXPECT_EQ(postedCodes(), std::vector<uintptr_t>({UVO_DVB_UPGRADE_NONE}));
  EXPECT_TRUE(logged("[IPLOADER] Do not need to upgrade software!\n"));
  EXPECT_TRUE(takeCalls().burns.empty());
  // An earlier check stored download_flag 1: the record is written back unchanged, result 2.
  onLan(true);
  ASSERT_EQ(check(standard(31, 3, 1, "1.3")), 1);
  const IpLoaderInfo before = stored();
  EXPECT_EQ(decodeRecord().at("lanmode"), "1");  // DHCP
  clearCalls();
  EXPECT_EQ(check(standard(31, 3, 2, "1.1")), 2);
  EXPECT_FALSE(takeCalls().burns.empty());
  const IpLoaderInfo after = stored();
  EXPECT_EQ(std::memcmp(before.bytes, after.bytes, IPLOADER_INFO_SIZE), 0);
}

TEST_F(Check, FileTypeRules) {
  // (file type, download type, flag) → result and what the record shows. The box tracks no
  // installed version of file types 0 to 5 (an empty text).
  struct Case {
    int fileType, type, flag;
    int result;
    const char *slot;  // the version slot that holds "2.0", or null
    const char *startFlag;
  };
  const Case cases[] = {
      {1, 0, 1, 0, nullptr, "0"},    // current after new: never
      {1, 1, 1, 1, "slot1", "1"},    // differs
      {4, 2, 1, 1, "slot4", "1"},    // always
      {5, 3, 1, 1, "slot5", "1"},    // current before new
      {0, 7, 1, 0, nullptr, "1"},    // other download type: completed, not offered
      {3, 0, 2, 2, "slot3", "1"},    // forced whatever the type
      {2, 0, 1, 1, "slot2", "0"},    // file type 2's first check offers, does not complete
      {9, 1, 1, 0, nullptr, "1"},    // unknown file type: completed only
      {31, 0, 1, 0, nullptr, "0"},   // 1.2 does not sort after 2.0
      {31, 1, 1, 1, "slot3", "1"},   // 1.2 differs from 2.0
      {31, 2, 2, 2, "slot3", "1"},
      {31, 5, 1, 0, nullptr, "1"},   // other download type: completed only
  };
  for (const Case &c : cases) {
    useNvram(2);
    IpLoader_resetXmlInfo();
    SCOPED_TRACE(testing::Message() << "file type " << c.fileType << " type " << c.type << " flag " << c.flag);
    EXPECT_EQ(check(standard(c.fileType, c.type, c.flag, "2.0")), c.result);
    const auto r = decodeRecord();
    if (c.result == 0) {
      EXPECT_EQ(r.at("download_flag"), "255") << "nothing written";
      continue;
    }
    EXPECT_EQ(r.at("download_flag"), "1");
    EXPECT_EQ(r.at(c.slot), "2.0");
    EXPECT_EQ(r.at("start_Flag"), c.startFlag);
  }
}

TEST_F(Check, RefusalsWriteNothingAndPostNothing) {
  Identity other;
  other.product = "OTHER";
  struct Case {
    std::string text;
    bool otherBox;
    bool lan;
    int result;
  };
  const Case cases[] = {
      {standard(31, 3, 0, "1.3"), false, true, -1},  // flag 0
      {"<Desc><ParameterList><DownloadFlag>1</DownloadFlag><UpdateFileType>-1</UpdateFileType></ParameterList></Desc>",
       false, true, -1},
      {standard(31, 3, 2, "1.3"), true, true, -1},  // another product type
      {standard(31, 3, 2, "1.3"), false, false, -1},  // no LAN
      {"not a description", false, true, -1},
      {std::string(70000, ' '), false, true, -1},
  };
  for (const Case &c : cases) {
    setIdentity(c.otherBox ? other : Identity{});
    c.lan ? onLan() : offLan();
    EXPECT_EQ(IpLoader_checkAndNotify(c.text.c_str()), c.result) << c.text.substr(0, 60);
    EXPECT_TRUE(takeCalls().burns.empty());
    EXPECT_TRUE(postedCodes().empty());
  }
  EXPECT_TRUE(logged("[IPLOADER]HttpIploader error !>>>>>>>>>>>>>>>>\n"));
  EXPECT_TRUE(logged("[IPLOADER] nettype nofound error \n"));
  // No region 12: the check cannot read the record.
  onLan();
  setIdentity(Identity{});
  useNvram(0);
  EXPECT_EQ(check(standard(31, 3, 2, "1.3")), -1);
  // A box id outside the range: no upgrade, UVO_DVB_UPGRADE_NONE.
  useNvram(2);
  EXPECT_EQ(IpLoader_checkAndNotify(standard(31, 3, 2, "1.3", "STBID_start=\"002\" STBID_end=\"003\"").c_str()), 0);
  EXPECT_EQ(postedCodes(), std::vector<uintptr_t>({UVO_DVB_UPGRADE_NONE}));
  // Slot 10 returns the bare result and posts nothing.
  const std::string text = standard(31, 2, 1, "1.3");
  EXPECT_EQ(Loader_getApi()->IpLoader_checkUpgrade(text.c_str(), 0), 1);
  EXPECT_TRUE(postedCodes().empty());
}

// The same with "upgrade-check-item" selecting the regional layout (the word in any case).
class RegionalCheck : public Check {
 protected:
  std::string configText() const override { return "debug-loader-level = 7\nupgrade-check-item = REGIONAL\n"; }
};

TEST_F(RegionalCheck, Groups) {
  struct Case {
    std::string ranges;
    uint32_t address;
    std::string boxId;
    int result;
  };
  const std::string ipRange = "<IPRANGE><range_num>1</range_num><group_range1>10.0.0.1-10.0.0.200</group_range1></IPRANGE>";
  const std::string idRange = "<STBID><range_num>1</range_num><group_range1>A100-A199</group_range1></STBID>";
  const Case cases[] = {
      {ipRange, 0x0A00000F, "x", 1},   // 10.0.0.15
      {ipRange, 0x0A00010F, "x", 0},   // 10.0.1.15
      {"<IPRANGE><range_num>1</range_num><group_range1>10.0.0.1-10.0.0</group_range1></IPRANGE>", 0xC0000001, "x", 1},
      {"<STBID><range_num>1</range_num><group_range1>all</group_range1></STBID>", 0, "anything", 1},
      {idRange, 0, "A150", 1},
      {idRange, 0, "A1500", 0},        // too long
      {idRange, 0, "A099", 0},
      {"<STBID><range_num>2</range_num><group_range1>B1</group_range1><group_range2></group_range2></STBID>", 0, "C", -1},
  };
  for (const Case &c : cases) {
    useNvram(2);
    IpLoader_resetXmlInfo();
    boxAddress() = c.address;
    Identity id;
    id.boxId = c.boxId;
    id.aggregate = "1.2";
    setIdentity(id);
    EXPECT_EQ(IpLoader_checkRegionalAndNotify(regional(c.ranges, 3, 1).c_str()), c.result) << c.ranges << " " << c.boxId;
    const auto r = decodeRecord();
    if (c.result == 1) {
      EXPECT_EQ(r.at("download_flag"), "1");
      EXPECT_EQ(r.at("slot3"), "1.3");
      EXPECT_EQ(r.at("update_filetype"), "31");
      EXPECT_EQ(r.at("download_url"), "http://region.example/");
      EXPECT_EQ(postedCodes(), std::vector<uintptr_t>({UVO_DVB_UPGRADE_MANUAL}));
    } else {
      EXPECT_EQ(r.at("download_flag"), "255");
      EXPECT_EQ(postedCodes().size(), c.result == 0 ? 1u : 0u);
    }
  }
}

TEST_F(RegionalCheck, Decision) {
  const std::string all = "<IPRANGE><range_num>1</range_num><group_range1>ALL</group_range1></IPRANGE>";
  Identity id;
  id.aggregate = "1.2";
  setIdentity(id);
  struct Case {
    int type, flag;
    std::string version;
    int result;
  };
  const Case cases[] = {
      {0, 1, "1.1", 1}, {0, 1, "1.3", 0}, {1, 2, "1.3", 2}, {1, 1, "1.2", 0},
      {3, 1, "1.1", 0}, {2, 1, "1.3", -1}, {7, 1, "1.3", -1}, {3, 0, "1.3", -1},
  };
  for (const Case &c : cases) {
    useNvram(2);
    EXPECT_EQ(checkRegional(regional(all, c.type, c.flag, c.version)), c.result)
        << "type " << c.type << " flag " << c.flag << " version " << c.version;
    EXPECT_EQ(decodeRecord().at("download_flag"), c.result > 0 ? std::to_string(c.flag) : "255");
  }
  EXPECT_TRUE(logged("[IPLOADER]m_xml_info.downloadflag or downloadtype value err !!!\n"));
  EXPECT_TRUE(logged("[IPLOADER]POLYMERIZE_version must > m_xml_info.SW_Version! do not upgrade\n"));
}

TEST(IpLoaderIpv4, ParseFormatAndLooseParse) {
  EXPECT_EQ(IpLoader_parseIpv4("10.0.0.15"), 0x0A00000Fu);
  EXPECT_EQ(IpLoader_parseIpv4("1.2.3.260"), 0x01020304u);  // low 8 bits of each part
  for (const char *bad : {"10.0.0", "1.2.3.4.5", "a.b.c.d", "", "1..2.3", "1.2.3.4 "})
    EXPECT_EQ(IpLoader_parseIpv4(bad), 0xFFFFFFFFu) << bad;
  EXPECT_EQ(iploader_inet_apton("192.168.1.2"), 0xC0A80102u);
  EXPECT_EQ(iploader_inet_apton("10.1"), 0x0A010000u);
  EXPECT_EQ(iploader_inet_apton(""), 0u);
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(IpLoader_formatIpv4(0xFFFFFFFF, buffer, 14), -1);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(IpLoader_formatIpv4(0xFFFFFFFE, buffer, 16), 0);
  EXPECT_STREQ(buffer, "255.255.255.254");
}

}  // namespace
