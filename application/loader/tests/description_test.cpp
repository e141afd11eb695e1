// IP upgrade descriptions read into the description record: the four layouts from the fixture
// files, the entity conversion, fields kept from earlier descriptions, the UpdateINFO walk's
// container ends, the regional groups and their count, bounds on long values, and refusals.
#include "loader_test_env.h"

namespace {

using namespace loadertest;

class Description : public LoaderEnv {
 protected:
  static std::string fixture(const char *name) {
    std::ifstream in(fs::path(LOADER_FIXTURES) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static int parse(const std::string &text, int *isUpdateInfo = nullptr) {
    int flag = -1;
    const int r = IpLoader_parseXml(text.c_str(), static_cast<int>(text.size()), &flag);
    if (isUpdateInfo) *isUpdateInfo = flag;
    return r;
  }
  static const IpLoaderXmlInfo &x() { return *IpLoader_xmlInfo(); }
};

TEST_F(Description, StandardLayout) {
  ASSERT_EQ(parse(fixture("standard.xml")), 0);
  EXPECT_STREQ(x().manufacturer_id, "0x00B5");
  EXPECT_STREQ(x().product_type, "DVB-IP-7");
  EXPECT_STREQ(x().hw_version, "HW-2");
  EXPECT_STREQ(x().loader_version, "L3");
  EXPECT_STREQ(x().sw_version, "1.3");
  EXPECT_STREQ(x().new_mw_version, "1.3");
  EXPECT_STREQ(x().stbid_start, "00100200300400000");
  EXPECT_EQ(x().download_flag, 2);
  EXPECT_EQ(x().download_type, 3);
  EXPECT_EQ(x().update_filetype, 31);
  EXPECT_STREQ(x().download_path, "http://upgrade.example/box/1.3/image.bin");
  EXPECT_STREQ(x().download_path_backup, "http://backup.example/box/1.3/image.bin");
  EXPECT_STREQ(x().msg_index, "m17");
  EXPECT_EQ(x().task_type, 4);
  EXPECT_STREQ(x().acs_server, "192.168.1.2");
  EXPECT_STREQ(x().app_abs_path, "/usr/app");
}

TEST_F(Description, UpdateInfoAndStbConfigLayouts) {
  int isUpdateInfo = -1;
  ASSERT_EQ(parse(fixture("updateinfo.xml"), &isUpdateInfo), 0);
  EXPECT_EQ(isUpdateInfo, 1);
  EXPECT_EQ(x().download_flag, 1);
  EXPECT_EQ(x().update_filetype, 31);
  EXPECT_EQ(x().update_mode, 2);
  EXPECT_EQ(x().retry_times, 3);
  EXPECT_STREQ(x().service_policy, "now");
  EXPECT_STREQ(x().download_path, "http://server.example/u.bin");
  EXPECT_STREQ(x().file_name, "u.bin");
  EXPECT_STREQ(x().new_mw_version, "mw2.0");
  EXPECT_STREQ(x().new_kernel_version, "k2");
  EXPECT_STREQ(x().download_path_backup, "http://backup.example/u.bin");
  EXPECT_STREQ(x().backup_file_name, "d.bin");
  ASSERT_EQ(parse(fixture("stbconfig.xml"), &isUpdateInfo), 0);
  EXPECT_EQ(isUpdateInfo, 0);
  EXPECT_STREQ(x().user_id, "subscriber-42");
  EXPECT_STREQ(x().local_code, "0755");
}

TEST_F(Description, UpdateParaEndingAtUpdateModeEndsTheWalk) {
  ASSERT_EQ(parse("<UpdateINFO><UpdatePara><UpdateFlag>2</UpdateFlag><UpdateMode>1</UpdateMode></UpdatePara>"
                  "<ServerPara><URL>http://never/</URL><FileName>f</FileName></ServerPara></UpdateINFO>"),
            0);
  EXPECT_EQ(x().download_flag, 2);
  EXPECT_EQ(x().update_mode, 1);
  EXPECT_STREQ(x().download_path, "");
  // RetryTimes without text does not end its container either; with text it does.
  ASSERT_EQ(parse("<UpdateINFO><UpdatePara><RetryTimes/><UpdateType>5</UpdateType><RetryTimes>4</RetryTimes>"
                  "<ReturnCode>9</ReturnCode></UpdatePara><ServerPara><URL>http://next/</URL></ServerPara></UpdateINFO>"),
            0);
  EXPECT_EQ(x().update_filetype, 5);
  EXPECT_EQ(x().retry_times, 4);
  EXPECT_EQ(x().return_code, 0);  // after the container's end: not read
  EXPECT_STREQ(x().download_path, "http://next/");
}

TEST_F(Description, EntitiesCaseAndEarlierValues) {
  // Angle brackets written as entities are read as brackets; other entities stay.
  std::vector<char> converted(IPLOADER_WORK_BUFFER);
  const std::string text = fixture("entities.xml");
  ASSERT_EQ(tavrix_iploader_convertValue(text.c_str(), converted.data()), 0);
  ASSERT_EQ(parse(converted.data()), 0);
  EXPECT_EQ(x().download_flag, 1);
  EXPECT_STREQ(x().sw_version, "2.0");
  EXPECT_STREQ(x().download_path, "http://e.example/a&amp;b");
  // A second description without DownloadPath keeps the first one's; names match in any case.
  ASSERT_EQ(parse("<d><parameterlist><downloadflag>2</downloadflag><DOWNLOADTYPE>1</DOWNLOADTYPE></parameterlist></d>"),
            0);
  EXPECT_EQ(x().download_flag, 2);
  EXPECT_EQ(x().download_type, 1);
  EXPECT_STREQ(x().download_path, "http://e.example/a&amp;b");
  // An item without text gives 0 or an empty field in the standard layout.
  ASSERT_EQ(parse("<d><ParameterList><DownloadFlag/><DownloadPath/></ParameterList></d>"), 0);
  EXPECT_EQ(x().download_flag, 0);
  EXPECT_STREQ(x().download_path, "");
}

TEST_F(Description, ReplaceAllContinuesAfterEachReplacement) {
  std::vector<char> out(IPLOADER_WORK_BUFFER, 'x');
  IpLoader_replaceAll(out.data(), "aaa-aa", "aa", "a");
  EXPECT_STREQ(out.data(), "aa-a");
  EXPECT_EQ(out[IPLOADER_WORK_BUFFER - 1], '\0');  // the whole work buffer was cleared
}

TEST_F(Description, RegionalLayoutAndGroupCount) {
  loadConfig("debug-loader-level = 7\nupgrade-check-item = Regional\n");
  ASSERT_EQ(parse(fixture("regional.xml")), 0);
  EXPECT_EQ(x().range_kind, 1);
  EXPECT_EQ(x().group_count, 2);
  EXPECT_STREQ(x().group_range[0], "10.0.0.1-10.0.0.200");
  EXPECT_STREQ(x().group_range[1], "192.168.0.1-192.168.0.9");
  EXPECT_STREQ(x().download_path, "http://upgrade.example/region/1.3");
  EXPECT_EQ(x().download_flag, 1);
  EXPECT_EQ(x().download_type, 3);

  // Group 2 before a range_num of 2: read only because group_count was 2 already.
  const char *early = "<d><ParameterList><STBID><group_range2>B2</group_range2><range_num>2</range_num>"
                      "<group_range1>B1</group_range1></STBID></ParameterList></d>";
  ASSERT_EQ(parse(early), 0);
  EXPECT_EQ(x().range_kind, 2);
  EXPECT_STREQ(x().group_range[1], "B2");
  IpLoader_resetXmlInfo();
  ASSERT_EQ(parse(early), 0);
  EXPECT_STREQ(x().group_range[0], "B1");
  EXPECT_STREQ(x().group_range[1], "");
  // Missing attributes empty their fields in the regional layout.
  EXPECT_STREQ(x().manufacturer_id, "");

  // The first ParameterList is regional, a second one standard.
  ASSERT_EQ(parse("<d><ParameterList><DownloadFlag>1</DownloadFlag><MSG_index>no</MSG_index></ParameterList>"
                  "<ParameterList SW_Version=\"9\"><MSG_index>yes</MSG_index></ParameterList></d>"),
            0);
  EXPECT_STREQ(x().msg_index, "yes");
  EXPECT_STREQ(x().new_mw_version, "9");
}

TEST_F(Description, LongValuesAreCutToTheirFields) {
  loadConfig("debug-loader-level = 0\nupgrade-check-item = regional\n");
  const std::string huge(10000, 'v');
  std::string groups;
  for (int i = 1; i <= 40; ++i) groups += "<group_range" + std::to_string(i) + ">" + huge + "</group_range" + std::to_string(i) + ">";
  const std::string regional = "<d><ParameterList Manufacturer_id=\"" + huge + "\" HW_Version=\"" + huge +
                               "\"><IPRANGE><range_num>1000</range_num>" + groups + "</IPRANGE><DownloadPath>" + huge +
                               "</DownloadPath></ParameterList><ParameterList SW_Version=\"" + huge +
                               "\" Loader_version=\"" + huge + "\"><MSG_index>" + huge + "</MSG_index><ACSSVER_ipaddr>" +
                               huge + "</ACSSVER_ipaddr></ParameterList></d>";
  ASSERT_LT(regional.size(), size_t{IPLOADER_WORK_BUFFER} * 8);
  // Too long for the work buffers: refused before any parse.
  EXPECT_EQ(parse(regional), -1);
  IpLoader_resetXmlInfo();
  std::string shortGroups;
  for (int i = 1; i <= 40; ++i)
    shortGroups += "<group_range" + std::to_string(i) + ">" + std::string(200, 'g') + "</group_range" + std::to_string(i) + ">";
  const std::string fits = "<d><ParameterList Manufacturer_id=\"" + huge + "\"><IPRANGE><range_num>1000</range_num>" +
                           shortGroups + "</IPRANGE><DownloadPath>" + huge +
                           "</DownloadPath></ParameterList><ParameterList Loader_version=\"" + huge + "\"><MSG_index>" +
                           huge + "</MSG_index></ParameterList></d>";
  ASSERT_LT(fits.size(), size_t{IPLOADER_WORK_BUFFER});
  ASSERT_EQ(parse(fits), 0);
  EXPECT_EQ(x().group_count, 16);
  EXPECT_EQ(std::strlen(x().manufacturer_id), 63u);
  EXPECT_EQ(std::strlen(x().download_path), 255u);
  EXPECT_EQ(std::strlen(x().loader_version), 7u);
  EXPECT_EQ(std::strlen(x().msg_index), 15u);
  EXPECT_EQ(std::strlen(x().group_range[0]), 127u);
  EXPECT_EQ(std::strlen(x().group_range[15]), 127u);
}

TEST_F(Description, RefusedTexts) {
  ASSERT_EQ(parse(fixture("standard.xml")), 0);
  const std::string refused[] = {"", "not xml at all", "<a><b></a>", "<Other><List/></Other>",
                                 std::string(70000, ' ') + "<d><ParameterList/></d>"};
  for (const std::string &text : refused) EXPECT_EQ(parse(text), -1) << text.substr(0, 40);
  EXPECT_EQ(IpLoader_parseXml(nullptr, 5, nullptr), -1);
  // Earlier values stay.
  EXPECT_STREQ(x().download_path, "http://upgrade.example/box/1.3/image.bin");
}

}  // namespace
