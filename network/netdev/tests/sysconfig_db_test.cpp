// The settings tables against a real database file: the manager's life cycle, the table list,
// the schema as the sqlite3 shell shows it, rows through the LAN and PPPoE records, partial
// updates, table names that could change a statement, and a damaged database.
#include "netdev_test_env.h"
#include "sysconfig_db.h"

#include <sys/stat.h>

#include <string>

namespace {

using netdevtest::NetdevTest;
using netdevtest::setText;
using Log = netdevtest::Log;
namespace fs = std::filesystem;

class SysConfigDb : public NetdevTest {
 protected:
  void TearDown() override {
    sqlite_manager_exit();
    NetdevTest::TearDown();
  }
  fs::path database() const { return fileOf(SYSCONFIG_DATABASE); }
};

TEST_F(SysConfigDb, TheManagerOpensOnceAndMakesItsTwoTables) {
  EXPECT_EQ(SysConfigInit(), 1);
  EXPECT_EQ(SysConfigInit(), 1);
  EXPECT_NE(Log::all().find("[SysConfigInit] alreay init.\n"), std::string::npos);
  ASSERT_EQ(sqlite_manager_init(), 1);
  EXPECT_EQ(SysConfigFindTable("lantable"), 1);
  EXPECT_EQ(SysConfigFindTable("pppoetable"), 2);
  EXPECT_EQ(SysConfigFindTable("other"), 0);
  // The database file can be read by its owner only.
  struct stat st {};
  ASSERT_EQ(stat(database().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Creating a table the database already has succeeds with a new id.
  EXPECT_EQ(SysConfigCreateTable("lantable", SYSCONFIG_KIND_LAN), 3);

  // The schema, as the sqlite3 shell shows it: the columns in order.
  if (std::string(NETDEV_SQLITE3).empty()) GTEST_SKIP() << "the sqlite3 shell is not installed";
  const std::string schema = command(std::string(NETDEV_SQLITE3) + " '" + database().string() + "' .schema");
  const std::string lanStart =
      "\"lantable\" (ID integer primary key autoincrement, GUID nvarchar(128) not null, iVersion int, "
      "curIndex int, un_autoGetDNS int, leaseExpires nvarchar(64), leaseObtained nvarchar(64), port nvarchar(32), "
      "serverIP nvarchar(32), un_DHCPEnable int, autoconnect int, DHCP_userName nvarchar(32), DHCP_password "
      "nvarchar(32), http_proxy_serverIP nvarchar(32), http_proxy_port int, http_proxy_un_proxyEnable int, "
      "http_proxy_userName nvarchar(32), http_proxy_password nvarchar(32), http_proxy_unusedProxyURLs nvarchar(32), "
      "https_proxy_serverIP nvarchar(32)";
  EXPECT_NE(schema.find(lanStart), std::string::npos) << schema;
  EXPECT_NE(schema.find("ftp_proxy_unusedProxyURLs nvarchar(32), DNSServers nvarchar(32), un_lanEnable int, "
                        "uvoip_gateway nvarchar(32), uvoip_ipaddress nvarchar(32), uvoip_mask nvarchar(32), "
                        "lanwork_communicateWay nvarchar(32), portRateLimit int, dhcp_option_host nvarchar(32), "
                        "dhcp_option_client nvarchar(32))"),
            std::string::npos)
      << schema;
  EXPECT_NE(schema.find("\"pppoetable\" (ID integer primary key autoincrement, GUID nvarchar(128) not "
                        "null, iVersion int, curIndex int, PPPOEEnable int, IPAddress nvarchar(32), mask nvarchar(32), "
                        "gateway nvarchar(32), password nvarchar(32), portRateLimit int, PPPOEStatus int, timeout int, "
                        "userName nvarchar(32), autoconnect int, http_proxy_serverIP nvarchar(32)"),
            std::string::npos)
      << schema;
}

TEST_F(SysConfigDb, RecordsGoThroughTheirRowsAndComeBack) {
  ASSERT_EQ(sqlite_manager_init(), 1);
  LANSettings_toDefault();
  LanSettingsItem &e = gLanSettings.item[0];
  setText(e.dhcp.serverIP, "192.168.1.1");
  setText(e.dhcp.DHCP_password, "it's a \"pw\"; drop table lantable");
  e.un_DHCPEnable = 1;
  e.http_proxy.port = 8080;
  e.http_proxy.un_proxyEnable = 1;
  setText(e.DNSServers[0], "8.8.8.8");
  setText(e.ips[0].IPAddress, "192.168.1.50");
  setText(e.network_communicateWay, "10M_fullDuplex");
  e.portRateLimit = 12;
  const LanSettingsItem saved = e;
  ASSERT_EQ(LANSettings_saveSql(), 1);
  ASSERT_EQ(LANSettings_saveSql(), 1) << "saved again: still one row";
  EXPECT_EQ(SysConfigQueryRow(SysConfigFindTable("lantable"), SYSCONFIG_KIND_LAN, nullptr), 1);

  LANSettings_toDefault();
  ASSERT_EQ(LANSettings_restoreSql(), 1);
  EXPECT_STREQ(e.dhcp.serverIP, saved.dhcp.serverIP);
  EXPECT_STREQ(e.dhcp.DHCP_password, saved.dhcp.DHCP_password);
  EXPECT_EQ(e.un_DHCPEnable, 1);
  EXPECT_EQ(e.http_proxy.port, 8080);
  EXPECT_EQ(e.http_proxy.un_proxyEnable, 1);
  EXPECT_STREQ(e.DNSServers[0], "8.8.8.8");
  EXPECT_STREQ(e.ips[0].IPAddress, "192.168.1.50");
  EXPECT_STREQ(e.network_communicateWay, "10M_fullDuplex");
  EXPECT_EQ(e.portRateLimit, 12);

  PppoeSettingsItem &p = gPPPOESettings.item[0];
  setText(p.userName, "abcdefghijklmnopqrstuvwxyz01234");
  setText(p.password, "pppoe-pw");
  p.PPPOEEnable = 1;
  p.PPPOEStatus = 3;
  p.autoconnect = 1;
  p.proxies[2].port = 21;
  ASSERT_EQ(PPPOESettings_saveSql(), 1);
  PPPOESettings_reset();
  ASSERT_EQ(PPPOESettings_restoreSql(), 1);
  EXPECT_STREQ(p.userName, "abcdefghijklmnopqrstuvwxyz01234");
  EXPECT_EQ(p.PPPOEStatus, 3);
  EXPECT_EQ(p.autoconnect, 1);
  EXPECT_EQ(p.proxies[2].port, 21);

  // A LAN row of another version gives the defaults; a missing PPPoE row changes nothing.
  const int lan = SysConfigFindTable("lantable");
  LanTableRow row{};
  setText(row.GUID, "1");
  row.iVersion = 1;
  ASSERT_EQ(SysConfigUpdateRecord(lan, SYSCONFIG_KIND_LAN, &row), 1);
  LANSettings_restoreSql();
  EXPECT_STREQ(e.dhcp.serverIP, "");
  EXPECT_NE(Log::all().find("[Network]LANSettings_restore iVersion is wrong.\n"), std::string::npos);
  ASSERT_EQ(SysConfigDeleteRecord(SysConfigFindTable("pppoetable"), SYSCONFIG_KIND_PPPOE, "1"), 1);
  EXPECT_EQ(PPPOESettings_restoreSql(), 0);
  EXPECT_STREQ(p.userName, "abcdefghijklmnopqrstuvwxyz01234");
  EXPECT_EQ(Log::all().find("pppoe-pw"), std::string::npos) << "no password in the log";
}

TEST_F(SysConfigDb, UpdatesSetOnlyGivenColumnsAndQueriesCopyOnlyNewResults) {
  ASSERT_EQ(sqlite_manager_init(), 1);
  const int t = SysConfigFindTable("pppoetable");
  PppoeTableRow row{};
  setText(row.GUID, "7");
  row.iVersion = 20130604;
  row.timeout = 30;
  setText(row.userName, "first");
  ASSERT_EQ(SysConfigInsertRecord(t, SYSCONFIG_KIND_PPPOE, &row), 1);

  PppoeTableRow update{};
  setText(update.GUID, "7");
  setText(update.password, "new");
  ASSERT_EQ(SysConfigUpdateRecord(t, SYSCONFIG_KIND_PPPOE, &update), 1);
  PppoeTableRow got[2]{};
  ASSERT_EQ(SysConfigQuery(t, SYSCONFIG_KIND_PPPOE, "7", got, 2), 1);
  EXPECT_STREQ(got[0].userName, "first") << "an empty field keeps its value";
  EXPECT_EQ(got[0].timeout, 30);
  EXPECT_STREQ(got[0].password, "new");
  EXPECT_STREQ(got[1].GUID, "") << "one row only";

  PppoeTableRow nothing{};
  setText(nothing.GUID, "7");
  Log::clear();
  EXPECT_EQ(SysConfigUpdateRecord(t, SYSCONFIG_KIND_PPPOE, &nothing), 0);
  EXPECT_NE(Log::all().find("[SysConfigUpdateRecord]"), std::string::npos);

  // A row query fills the result once; the copy takes it, and nothing is copied again until a
  // new query ran. A query that found nothing copies nothing.
  EXPECT_EQ(SysConfigQueryRow(t, SYSCONFIG_KIND_PPPOE, "7"), 1);
  PppoeTableRow out{};
  ASSERT_EQ(SysConfigQueryData(t, SYSCONFIG_KIND_PPPOE, &out, 1), 1);
  EXPECT_STREQ(out.userName, "first");
  PppoeTableRow again{};
  ASSERT_EQ(SysConfigQueryData(t, SYSCONFIG_KIND_PPPOE, &again, 1), 1);
  EXPECT_STREQ(again.GUID, "");
  EXPECT_EQ(SysConfigQueryRow(t, SYSCONFIG_KIND_PPPOE, "none"), 0);
  PppoeTableRow empty{};
  ASSERT_EQ(SysConfigQueryData(t, SYSCONFIG_KIND_PPPOE, &empty, 1), 1);
  EXPECT_STREQ(empty.GUID, "");

  // Bad ids.
  for (int id : {0, -1, 99}) {
    Log::clear();
    EXPECT_EQ(SysConfigInsertRecord(id, SYSCONFIG_KIND_PPPOE, &row), 0);
    EXPECT_NE(Log::all().find("[SysConfigInsertRecord] table ID error.\n"), std::string::npos) << id;
  }
}

TEST_F(SysConfigDb, TableNamesThatCouldChangeAStatementAreRefused) {
  ASSERT_EQ(sqlite_manager_init(), 1);
  for (const char *name : {"lan\"table", "lan table", "x; drop table lantable", "it's", "", "a-b"}) {
    EXPECT_EQ(SysConfigCreateTable(name, SYSCONFIG_KIND_LAN), 0) << name;
  }
  EXPECT_EQ(SysConfigCreateTable(std::string(129, 'a').c_str(), SYSCONFIG_KIND_LAN), 0);
  // The list grows past its first ten entries, and a deleted table's entry is handed out again.
  int last = 0;
  for (int i = 0; i < 12; ++i) last = SysConfigCreateTable(("extra_" + std::to_string(i)).c_str(), SYSCONFIG_KIND_PPPOE);
  EXPECT_EQ(last, 14);
  EXPECT_EQ(SysConfigDeleteTable(5), 1);
  EXPECT_EQ(SysConfigFindTable("extra_2"), 0);
  EXPECT_EQ(SysConfigCreateTable("again", SYSCONFIG_KIND_LAN), 5);
  EXPECT_EQ(SysConfigFindTable("lantable"), 1) << "the settings tables are still there";
}

TEST_F(SysConfigDb, ADamagedDatabaseFailsWithItsLogAndChangesNoRecord) {
  fs::create_directories(area());
  writeFile(database(), std::string(4096, 'x'));
  Log::clear();
  EXPECT_EQ(sqlite_manager_init(), 0);
  EXPECT_NE(Log::all().find("[sqlite_manager_init]"), std::string::npos) << Log::all();
  LANSettings_toDefault();
  setText(gLanSettings.item[0].dhcp.serverIP, "kept");
  EXPECT_EQ(LANSettings_restoreSql(), 0);
  EXPECT_STREQ(gLanSettings.item[0].dhcp.serverIP, "kept");
}

}  // namespace
