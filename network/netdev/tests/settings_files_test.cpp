// The settings files against an independent reader and writer (tools/netsettings, Python's
// struct), the restore rules for missing, foreign, damaged and tampered files, saves that write
// only a change and keep trying after a failure, and saves killed at every step.
#include "netdev_test_env.h"

#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

using netdevtest::NetdevTest;
using netdevtest::setText;
using Log = netdevtest::Log;
using json = nlohmann::json;
namespace fs = std::filesystem;

// With the terminator it fills a 32-byte field exactly, so a save or restore that is off by one
// would lose its last character or refuse it.
constexpr const char *kLongName = "abcdefghijklmnopqrstuvwxyz01234";  // 31 characters: a full field

// Each fill function sets a record and the values function beside it describes the same contents
// for the separate reader and writer. The two have to change together, or the byte comparison
// fails without a fault in the module.
class SettingsFiles : public NetdevTest {
 protected:
  // Passes the values as JSON to the Python writer and returns the bytes it produced. Both scratch
  // files are reused by each call, so the result is read before the next one. The status starts at
  // -1, so a command that never reports counts as failed.
  std::string oracleWrite(const char *kind, const json &values) {
    const fs::path in = dir_ / "values.json", out = dir_ / "oracle.bin";
    writeFile(in, values.dump());
    int status = -1;
    command(std::string(NETDEV_PYTHON) + " " + NETDEV_ORACLE + " write " + kind + " '" + in.string() + "' '" +
        out.string() + "'", &status);
    EXPECT_EQ(status, 0);
    return readBytes(out);
  }

  static void fillLan() {
    LANSettings_toDefault();
    LanSettingsItem &e = gLanSettings.item[0];
    e.dhcp.un_autoGetDNS = 1;
    setText(e.dhcp.leaseExpires, "2026-12-18 10:00:00");
    setText(e.dhcp.port, "68");
    setText(e.dhcp.serverIP, "192.168.1.1");
    e.un_DHCPEnable = 1;
    e.autoconnect = 1;
    setText(e.dhcp.DHCP_userName, kLongName);
    setText(e.dhcp.DHCP_password, "dhcp-pw");
    setText(e.http_proxy.userName, "proxy-user");
    setText(e.http_proxy.password, "proxy-pw");
    e.http_proxy.un_proxyEnable = 1;
    setText(e.http_proxy.serverIP, "10.1.1.1");
    e.http_proxy.port = 8080;
    setText(e.http_proxy.unusedProxyURLs, "http://intranet/");
    // 256 has a low byte of 0 and is stored as 00 01. Code that stops at a zero byte or swaps the
    // order would give a different port.
    e.https_proxy.port = 256;
    setText(e.DNSServers[0], "8.8.8.8");
    setText(e.DNSServers[1], "");
    setText(e.ips[0].gateway, "192.168.1.1");
    setText(e.ips[0].IPAddress, "192.168.1.50");
    setText(e.ips[0].mask, "255.255.255.0");
    e.ips[0].subnet_prefix_length = 64;
    setText(e.network_communicateWay, "100M_fullDuplex");
    e.portRateLimit = 100;
    e.current_ip_version = 1;
  }
  // Names the fields as the separate tool does, with the three proxies told apart by prefix.
  // Fields that fillLan leaves alone have to appear too, since the comparison covers the whole
  // object.
  static json lanValues() {
    return {{"curIndex", 0},
            {"un_autoGetDNS", 1},
            {"leaseExpires", "2026-12-18 10:00:00"},
            {"leaseObtained", ""},
            {"port", "68"},
            {"serverIP", "192.168.1.1"},
            {"un_DHCPEnable", 1},
            {"autoconnect", 1},
            {"DHCP_userName", kLongName},
            {"DHCP_password", "dhcp-pw"},
            {"http_userName", "proxy-user"},
            {"http_password", "proxy-pw"},
            {"http_un_proxyEnable", 1},
            {"http_serverIP", "10.1.1.1"},
            {"http_port", 8080},
            {"http_unusedProxyURLs", "http://intranet/"},
            {"https_userName", ""},
            {"https_password", ""},
            {"https_un_proxyEnable", 0},
            {"https_serverIP", ""},
            {"https_port", 256},
            {"https_unusedProxyURLs", ""},
            {"ftp_userName", ""},
            {"ftp_password", ""},
            {"ftp_un_proxyEnable", 0},
            {"ftp_serverIP", ""},
            {"ftp_port", 0},
            {"ftp_unusedProxyURLs", ""},
            {"DNSServers0", "8.8.8.8"},
            {"DNSServers1", ""},
            {"DNSServers2", "0.0.0.0"},
            {"un_lanEnable", 0},
            {"gateway", "192.168.1.1"},
            {"IPAddress", "192.168.1.50"},
            {"mask", "255.255.255.0"},
            {"subnet_prefix_length", 64},
            {"network_communicateWay", "100M_fullDuplex"},
            {"portRateLimit", 100},
            {"current_ip_version", 1},
            {"version", 20130604}};
  }

  // Sets fields without clearing the rest, so it relies on a record whose other fields are still
  // empty. The proxies are in the order http, https, ftp.
  static void fillPppoe() {
    PppoeSettingsItem &e = gPPPOESettings.item[0];
    e.PPPOEEnable = 1;
    setText(e.ip.gateway, "100.64.0.1");
    setText(e.ip.IPAddress, "100.64.0.9");
    setText(e.ip.mask, "255.255.255.255");
    setText(e.password, "pppoe-pw");
    e.portRateLimit = 7;
    // The status shares a four-byte group in the file with the enable flag, and the byte test
    // looks for this 2 there.
    e.PPPOEStatus = 2;
    e.timeout = 30;
    setText(e.userName, kLongName);
    e.autoconnect = 1;
    e.proxies[0].port = 256;
    e.proxies[1].port = 8080;
    e.proxies[1].un_proxyEnable = 1;
    setText(e.proxies[1].serverIP, "proxy.isp");
    setText(e.proxies[2].password, "ftp-pw");
  }
  static json pppoeValues() {
    return {{"curIndex", 0},         {"PPPOEEnable", 1},        {"gateway", "100.64.0.1"},
            {"IPAddress", "100.64.0.9"}, {"mask", "255.255.255.255"}, {"password", "pppoe-pw"},
            {"portRateLimit", 7},    {"PPPOEStatus", 2},        {"timeout", 30},
            {"userName", kLongName}, {"autoconnect", 1},        {"http_userName", ""},
            {"http_password", ""},   {"http_un_proxyEnable", 0}, {"http_serverIP", ""},
            {"http_port", 256},      {"http_unusedProxyURLs", ""}, {"https_userName", ""},
            {"https_password", ""},  {"https_un_proxyEnable", 1}, {"https_serverIP", "proxy.isp"},
            {"https_port", 8080},    {"https_unusedProxyURLs", ""}, {"ftp_userName", ""},
            {"ftp_password", "ftp-pw"}, {"ftp_un_proxyEnable", 0}, {"ftp_serverIP", ""},
            {"ftp_port", 0},         {"ftp_unusedProxyURLs", ""}, {"version", 20130604}};
  }

  static void fillDialup() {
    DialupSettingsItem &e = gDialupSettings.item[0];
    setText(e.text1, "one");
    setText(e.text2, "two");
    setText(e.text3, "");
    setText(e.text4, "four");
    e.number1 = 1;
    // A negative number, so that a restore which loses the sign is noticed.
    e.number2 = -2;
    e.number3 = 3;
    e.number4 = 4;
    e.number5 = 5;
    e.connectState = 2;
    setText(e.ip.IPAddress, "172.16.0.2");
    e.proxies[2].un_proxyEnable = 1;
    e.proxies[2].port = 21;
  }
  static json dialupValues() {
    json v = {{"curIndex", 0}, {"text1", "one"}, {"text2", "two"}, {"text3", ""},   {"text4", "four"},
              {"number1", 1},  {"number2", -2},  {"number3", 3},    {"number4", 4}, {"number5", 5},
              {"connectState", 2}, {"gateway", ""}, {"IPAddress", "172.16.0.2"}, {"mask", ""}, {"version", 20130604}};
    // Gives the text fields of all three proxies an empty value first. The switches and ports are
    // then set one by one, with only ftp different from 0.
    for (const char *p : {"http", "https", "ftp"})
      for (const char *f : {"_userName", "_password", "_serverIP", "_unusedProxyURLs"}) v[std::string(p) + f] = "";
    v["http_un_proxyEnable"] = v["https_un_proxyEnable"] = 0;
    v["http_port"] = v["https_port"] = 0;
    v["ftp_un_proxyEnable"] = 1;
    v["ftp_port"] = 21;
    return v;
  }

  static void fillGeneral() {
    NetworkSettings &s = gNetworkSettings;
    s.conType = 2;
    s.storedFlag = 1;
    s.proxies[0].type = NETWORK_PROXY_HTTP;
    // Little-endian, the number starts with the bytes 01, 02, 03. With the type 1 in front this
    // gives the four bytes 01 01 02 03 that the test searches for in the file.
    s.proxies[0].un_proxyEnable = 0x030201;  // its first three bytes follow the type
    s.proxies[0].port = 3128;
    setText(s.proxies[0].serverIP, "10.0.0.3");
    setText(s.proxies[0].password, "general-pw");
    setText(s.proxies[0].userName, "general-user");
    s.proxies[2].type = NETWORK_PROXY_FTP;
    setText(s.proxies[2].unusedProxyURLs, "ftp://local/");
    setText(s.host, "stb-living-room");
    setText(s.network_communicateWay, "adapting");
    setText(s.DNSServers[0], "9.9.9.9");
  }
  static json generalValues() {
    json v = {{"conType", 2}, {"storedFlag", 1}, {"host", "stb-living-room"}, {"network_communicateWay", "adapting"},
              {"DNSServers0", "9.9.9.9"}, {"DNSServers1", ""}, {"DNSServers2", ""}, {"version", 20130604}};
    // Zeroes all three proxies. The http and ftp values have to come after this loop, which would
    // otherwise overwrite them.
    for (const char *p : {"http", "https", "ftp"}) {
      const std::string n(p);
      for (const char *f : {"_password", "_serverIP", "_unusedProxyURLs", "_userName"}) v[n + f] = "";
      v[n + "_un_proxyEnable"] = 0;
      v[n + "_port"] = 0;
      v[n + "_type"] = 0;
    }
    v["http_un_proxyEnable"] = 0x030201;
    v["http_port"] = 3128;
    v["http_type"] = 1;
    v["http_serverIP"] = "10.0.0.3";
    v["http_password"] = "general-pw";
    v["http_userName"] = "general-user";
    v["ftp_type"] = 3;
    v["ftp_unusedProxyURLs"] = "ftp://local/";
    return v;
  }
};

// Saves all four records, then compares in both directions: the tool must read the expected values
// from the module's file, and must write the same bytes from those values. Either check alone
// could miss bytes that the reader skips.
TEST_F(SettingsFiles, EveryFileMatchesAnIndependentReaderAndWriterByteForByte) {
  fillLan();
  fillPppoe();
  fillDialup();
  fillGeneral();
  ASSERT_EQ(LANSettings_save(), 0);
  ASSERT_EQ(PPPOESettings_save(), 0);
  ASSERT_EQ(PPPSettings_save(), 0);
  ASSERT_EQ(networkSettings_save(), 0);

  struct Case {
    const char *kind, *file;
    json values;
  } cases[] = {
      {"lan", NETWORK_FILE_LAN, lanValues()},
      {"pppoe", NETWORK_FILE_PPPOE, pppoeValues()},
      {"dialup", NETWORK_FILE_DIALUP, dialupValues()},
      {"general", NETWORK_FILE_GENERAL, generalValues()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(oracleRead(c.kind, fileOf(c.file)), c.values);
    EXPECT_EQ(oracleWrite(c.kind, c.values), readBytes(fileOf(c.file))) << "the same values give the same bytes";
    // The files hold passwords in readable form, so the permissions must be exactly read and write
    // for the owner.
    EXPECT_EQ(fs::status(fileOf(c.file)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  // The PPPoE switch: the flag, 0, 0 and the low byte of the status, after version and index.
  const std::string pppoe = readBytes(fileOf(NETWORK_FILE_PPPOE));
  // Bytes 0 to 3 are the version and 4 to 7 the index, so the switch starts at 8. The length is
  // given because the text contains zero bytes and would otherwise end after the first.
  EXPECT_EQ(pppoe.substr(8, 4), std::string("\x01\x00\x00\x02", 4));
  // The general file's type word: the type, then the first three bytes of un_proxyEnable.
  EXPECT_NE(readBytes(fileOf(NETWORK_FILE_GENERAL)).find(std::string("\x01\x01\x02\x03", 4)), std::string::npos);
  // No password reached the log.
  for (const char *secret : {"dhcp-pw", "proxy-pw", "pppoe-pw", "ftp-pw", "general-pw"})
    EXPECT_EQ(Log::all().find(secret), std::string::npos) << secret;
}

TEST_F(SettingsFiles, FilesWrittenByTheIndependentWriterRestoreIntoTheRecords) {
  json lan = lanValues();
  // An empty text has a count and no characters, and port 1 needs one byte where 256 needs two.
  // With 65535 below, the restore has to follow ports of different lengths.
  lan["DHCP_userName"] = "";
  lan["http_port"] = 1;
  lan["un_DHCPEnable"] = 0;
  writeBytes(fileOf(NETWORK_FILE_LAN), oracleWrite("lan", lan));
  json pppoe = pppoeValues();
  pppoe["ftp_port"] = 65535;
  const std::string pppoeBytes = oracleWrite("pppoe", pppoe);
  writeBytes(fileOf(NETWORK_FILE_PPPOE), pppoeBytes);
  // The PPPoE and dialup files are read only with a matching check value beside them, so one is
  // added after the foreign write. The LAN and general files are restored without one.
  ASSERT_EQ(app_flashAddCrc32(NETWORK_FILE_PPPOE), 1);
  writeBytes(fileOf(NETWORK_FILE_DIALUP), oracleWrite("dialup", dialupValues()));
  ASSERT_EQ(app_flashAddCrc32(NETWORK_FILE_DIALUP), 1);
  writeBytes(fileOf(NETWORK_FILE_GENERAL), oracleWrite("general", generalValues()));

  networkSettings_restore();
  PPPOESettings_restore();
  PPPSettings_restore();
  LANSettings_restore();

  const LanSettingsItem &e = gLanSettings.item[0];
  EXPECT_STREQ(e.dhcp.DHCP_userName, "");
  EXPECT_STREQ(e.dhcp.leaseExpires, "2026-12-18 10:00:00");
  EXPECT_EQ(e.http_proxy.port, 1);
  EXPECT_EQ(e.https_proxy.port, 256);
  EXPECT_EQ(e.un_DHCPEnable, 0);
  EXPECT_STREQ(e.DNSServers[2], "0.0.0.0");
  EXPECT_EQ(e.current_ip_version, 1);
  // A restore also refreshes the backup that a save compares with. Otherwise the next save would
  // write an unchanged file.
  EXPECT_EQ(LANSettings_isModified(), 0) << "the backup follows the restore";

  const PppoeSettingsItem &p = gPPPOESettings.item[0];
  EXPECT_STREQ(p.userName, kLongName);
  EXPECT_EQ(p.proxies[0].port, 256);
  EXPECT_EQ(p.proxies[1].port, 8080);
  EXPECT_EQ(p.proxies[2].port, 65535);
  EXPECT_EQ(p.PPPOEEnable, 1);
  EXPECT_EQ(p.PPPOEStatus, 2);

  EXPECT_STREQ(gDialupSettings.item[0].text4, "four");
  EXPECT_EQ(gDialupSettings.item[0].number2, -2);
  EXPECT_EQ(gDialupSettings.item[0].proxies[2].port, 21);

  EXPECT_EQ(gNetworkSettings.conType, 2);
  EXPECT_EQ(gNetworkSettings.proxies[0].type, NETWORK_PROXY_HTTP);
  // The switch is restored as the full number, not reduced to 0 or 1.
  EXPECT_EQ(gNetworkSettings.proxies[0].un_proxyEnable, 0x030201);
  EXPECT_STREQ(gNetworkSettings.host, "stb-living-room");

  // And the box writes back exactly what it read.
  LANSettings_refreshBackup();
  ASSERT_EQ(PPPOESettings_save(), 0);
  // The same bytes after a restore and a save show that no field was lost or changed on the way
  // through the record.
  EXPECT_EQ(readBytes(fileOf(NETWORK_FILE_PPPOE)), pppoeBytes);
}

TEST_F(SettingsFiles, AFreshBoxHasDefaultsAndForeignOrDamagedFilesAreNotRead) {
  gPPPOESettings.item[0].timeout = 0;
  networkSettings_restore();
  PPPOESettings_restore();
  PPPSettings_restore();
  LANSettings_restore();
  // Without a file the LAN record gets its defaults. The PPPoE timeout and the host checked below
  // simply stay as they were.
  EXPECT_STREQ(gLanSettings.item[0].ips[0].IPAddress, "0.0.0.0");
  EXPECT_STREQ(gNetworkSettings.host, "");
  EXPECT_EQ(gPPPOESettings.item[0].timeout, 0);
  EXPECT_NE(Log::all().find("[Network] can't not open file LANSettings.ini.\n"), std::string::npos);

  // A LAN file of another version, and LAN files cut inside a field or holding a text longer
  // than its field: the defaults apply and the backup is not refreshed.
  json lan = lanValues();
  std::string good = oracleWrite("lan", lan);
  std::string foreign = good;
  // The first byte belongs to the version, so the rest of the file is sound and only the version
  // can be the reason for refusing it.
  foreign[0] = 0x05;
  std::string longText = good;
  // leaseExpires (after version, index and un_autoGetDNS) claims 64 bytes: one more than its field holds.
  longText.replace(12, 4, std::string("\x40\x00\x00\x00", 4));
  struct Case {
    const char *what;
    std::string bytes;
    bool read;
  } cases[] = {
      {"foreign version", foreign, false},
      {"cut inside a text", good.substr(0, 30), false},
      {"a text longer than its field", longText, false},
      {"empty", "", false},
      {"ends after the NIC mode", good.substr(0, good.size() - 16), true},
      {"whole", good, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fillLan();
    // This marker is in neither the file nor the defaults, so the record afterwards shows which of
    // the two was applied. The backup is taken with the marker in it.
    setText(gLanSettings.item[0].dhcp.serverIP, "kept?");
    LANSettings_refreshBackup();
    writeBytes(fileOf(NETWORK_FILE_LAN), c.bytes);
    LANSettings_restore();
    if (c.read) {
      EXPECT_STREQ(gLanSettings.item[0].dhcp.serverIP, "192.168.1.1");
      // After a good file, record and backup are equal, giving 0. After a refused one the record
      // holds defaults while the backup still holds the marker, giving 1.
      EXPECT_EQ(LANSettings_isModified(), 0);
    } else {
      EXPECT_STREQ(gLanSettings.item[0].dhcp.serverIP, "") << "defaults";
      EXPECT_STREQ(gLanSettings.item[0].ips[0].IPAddress, "0.0.0.0");
      EXPECT_EQ(LANSettings_isModified(), 1) << "the backup was kept";
    }
  }
  // Fields after the end of a sound file stay cleared.
  EXPECT_EQ(gLanSettings.item[0].current_ip_version, 1);
  // The 16 bytes after the NIC mode are cut off. The whole file was read just before, so the zeros
  // below show that the restore clears missing fields and does not keep old values.
  writeBytes(fileOf(NETWORK_FILE_LAN), good.substr(0, good.size() - 16));
  LANSettings_restore();
  EXPECT_EQ(gLanSettings.item[0].current_ip_version, 0);
  EXPECT_EQ(gLanSettings.item[0].portRateLimit, 0);
  EXPECT_STREQ(gLanSettings.item[0].network_communicateWay, "100M_fullDuplex");

  // A general file of another version leaves record and backup alone.
  fillGeneral();
  // The backup now holds stb-living-room and the record gets another host. Both must survive the
  // refused file, so the record still counts as modified. The LAN record would have gone back to
  // its defaults here.
  networkSettings_refreshBackup();
  setText(gNetworkSettings.host, "changed");
  std::string general = oracleWrite("general", generalValues());
  general[1] = 0x7F;
  writeBytes(fileOf(NETWORK_FILE_GENERAL), general);
  networkSettings_restore();
  EXPECT_STREQ(gNetworkSettings.host, "changed");
  EXPECT_EQ(networkSettings_isModified(), 1);
}

TEST_F(SettingsFiles, APppoeOrDialupFileThatFailsItsCheckIsNotRead) {
  fillPppoe();
  ASSERT_EQ(PPPOESettings_save(), 0);
  const std::string saved = readBytes(fileOf(NETWORK_FILE_PPPOE));
  EXPECT_EQ(app_flashAssertCrc32(NETWORK_FILE_PPPOE), 1);
  EXPECT_NE(Log::all().find("set CRC 0x"), std::string::npos);

  struct Case {
    const char *what;
    // A plain function pointer is enough because the lambdas capture nothing. Each one gets the
    // path of the saved file and spoils either the file or its check value.
    void (*damage)(const fs::path &file);
  } cases[] = {
      {"a flipped byte",
       [](const fs::path &f) {
         std::string b = readBytes(f);
         // Flips a single bit in the middle, which leaves the length as it was, so the check value
         // is what has to notice it.
         b[b.size() / 2] ^= 0x20;
         writeBytes(f, b);
       }},
      {"no check value", [](const fs::path &f) { fs::remove(f.string() + ".crc"); }},
      {"a short check value", [](const fs::path &f) { writeBytes(f.string() + ".crc", "\x01\x02"); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fillPppoe();
    ASSERT_EQ(PPPOESettings_save(), 0);
    c.damage(fileOf(NETWORK_FILE_PPPOE));
    // The record is emptied after the damage. Without this the name from fillPppoe would still be
    // there, and a refused file could not be told from one that was read.
    PPPOESettings_reset();
    EXPECT_EQ(app_flashAssertCrc32(NETWORK_FILE_PPPOE), 0);
    PPPOESettings_restore();
    EXPECT_STREQ(gPPPOESettings.item[0].userName, "") << "the record stays as it was";
  }

  // A counted port of more than 4 bytes is damage, even under a matching check value.
  std::string counted = saved;
  // Searches for the counted port 256: a count of 2 in four bytes, then 00 01. The length 6 is
  // needed because of the zero bytes.
  const size_t at = counted.find(std::string("\x02\x00\x00\x00\x00\x01", 6));  // port 256: 2 bytes, 00 01
  ASSERT_NE(at, std::string::npos);
  // The count becomes 5 and five bytes follow, so the field is complete and its value is still
  // 256. Only the count breaks the rule.
  counted.replace(at, 6, std::string("\x05\x00\x00\x00\x00\x01\x00\x00\x00", 9));
  writeBytes(fileOf(NETWORK_FILE_PPPOE), counted);
  // The check value is made anew for the changed file. It now matches, and the refusal has to come
  // from reading the port itself.
  ASSERT_EQ(app_flashAddCrc32(NETWORK_FILE_PPPOE), 1);
  PPPOESettings_reset();
  PPPOESettings_restore();
  EXPECT_STREQ(gPPPOESettings.item[0].userName, "");
  EXPECT_NE(Log::all().find("is damaged"), std::string::npos);

  // An empty or null name counts as a failed check and is logged, so no file is opened for it.
  EXPECT_EQ(app_flashAssertCrc32(""), 0);
  EXPECT_EQ(app_flashAssertCrc32(nullptr), 0);
  EXPECT_NE(Log::all().find("[app_flashAssertCrc32]filename is NULL, wrong!!!!\n"), std::string::npos);
  EXPECT_EQ(app_flashAddCrc32("missing.ini"), 0);
  EXPECT_NE(Log::all().find("[app_flashAddCrc32]open file missing.ini fail!!!!\n"), std::string::npos);
}

TEST_F(SettingsFiles, ASaveWritesOnlyAChangeAndKeepsTryingAfterAFailure) {
  fillLan();
  ASSERT_EQ(LANSettings_save(), 0);
  struct stat first {};
  ASSERT_EQ(stat(fileOf(NETWORK_FILE_LAN).c_str(), &first), 0);
  // Clears the messages of the first save, so the one found below belongs to the second.
  Log::clear();
  EXPECT_EQ(LANSettings_save(), 0);
  EXPECT_NE(Log::all().find("[Network] LANSettings_save do nothing-------\n"), std::string::npos);
  struct stat second {};
  ASSERT_EQ(stat(fileOf(NETWORK_FILE_LAN).c_str(), &second), 0);
  // A save puts a new file in place of the old one, which would change the inode. The time stamp
  // also covers a write into the same file.
  EXPECT_EQ(first.st_ino, second.st_ino) << "not written again";
  EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);

  // A directory in the file's place: the save fails and says so, and the change is not taken
  // for saved, so the next save writes once the file can be written.
  fs::remove(fileOf(NETWORK_FILE_LAN));
  // The entry inside keeps the directory from being empty, so it can be neither opened for writing
  // nor replaced by a file.
  fs::create_directories(fileOf(NETWORK_FILE_LAN) / "blocker");
  setText(gLanSettings.item[0].DNSServers[1], "4.4.4.4");
  EXPECT_EQ(LANSettings_save(), -1);
  EXPECT_NE(Log::all().find("[Network] can't not open file LANSettings.ini.\n"), std::string::npos);
  // The second failure matters: had the first one refreshed the backup, this save would see no
  // change, do nothing and return 0, and the new DNS server would be lost.
  EXPECT_EQ(LANSettings_save(), -1);
  fs::remove_all(fileOf(NETWORK_FILE_LAN));
  EXPECT_EQ(LANSettings_save(), 0);
  EXPECT_EQ(oracleRead("lan", fileOf(NETWORK_FILE_LAN))["DNSServers1"], "4.4.4.4");

  // The general record likewise.
  fillGeneral();
  fs::create_directories(fileOf(NETWORK_FILE_GENERAL) / "blocker");
  EXPECT_EQ(networkSettings_save(), -1);
  fs::remove_all(fileOf(NETWORK_FILE_GENERAL));
  EXPECT_EQ(networkSettings_save(), 0);
  EXPECT_TRUE(fs::exists(fileOf(NETWORK_FILE_GENERAL)));
}

// A child saves a record; the step hook ends it at one step of the save, as a kill would.
const char *gKillAt = nullptr;
// Ends the child at the chosen step with _exit, which runs no destructors or exit handlers and
// flushes no buffers, so the files stay as they are at that moment. Code 0 tells the parent that
// the step was reached. Other steps pass through.
void exitAtStep(const char *step) {
  if (gKillAt && std::strcmp(step, gKillAt) == 0) _exit(0);
}

TEST_F(SettingsFiles, APppoeSaveKilledAtAnyStepReadsBackOldOrNew) {
  fillPppoe();
  ASSERT_EQ(PPPOESettings_save(), 0);  // the old settings
  for (const char *stepName : {"crc-pending", "file-replaced", "crc-replaced"}) {
    SCOPED_TRACE(stepName);
    // The child has its own copy of the records but works on the same files. Its new name can
    // therefore reach the parent only through the disk.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      gKillAt = stepName;
      NetdevFiles_setSaveStepHook(exitAtStep);
      setText(gPPPOESettings.item[0].userName, "new-user");
      PPPOESettings_save();
      _exit(3);  // the hook never ran
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // An exit code of 3 would mean that the save finished without passing the step, and the round
    // would have tested nothing.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Emptied first, so the name read below has to come from the file.
    PPPOESettings_reset();
    PPPOESettings_restore();
    const std::string user = gPPPOESettings.item[0].userName;
    EXPECT_TRUE(user == kLongName || user == "new-user") << user;
    // At crc-pending the settings file has not been replaced, so the old name must come back. At
    // file-replaced the new file is there while its final check value is not yet in place, and the
    // restore still has to accept it.
    if (std::strcmp(stepName, "crc-pending") == 0) EXPECT_EQ(user, kLongName);
    else EXPECT_EQ(user, "new-user");
    // Back to the old settings for the next step.
    fillPppoe();
    ASSERT_EQ(PPPOESettings_save(), 0);
  }
}

TEST_F(SettingsFiles, ALanSaveKilledAnywhereLeavesTheOldOrTheNewFile) {
  fillLan();
  ASSERT_EQ(LANSettings_save(), 0);
  // The delay grows from 20 to 139 milliseconds over the eight rounds, so the kills land at
  // different points of the endless saving.
  for (int round = 0; round < 8; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Saves two settings in turn for ever.
      for (int i = 0;; ++i) {
        // The address changes on every pass, even rounds of i giving 10.9.9.9. With the same value
        // a save would find no change and write nothing, leaving nothing to interrupt.
        setText(gLanSettings.item[0].dhcp.serverIP, i % 2 ? "192.168.1.1" : "10.9.9.9");
        LANSettings_save();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 17 * round));
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is gone, so that nothing writes to the file while it is read below.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Emptied so that the address must come from the file. A missing or cut file would give the
    // default, an empty server, and fail the next check.
    clearRecords();
    LANSettings_restore();
    const std::string server = gLanSettings.item[0].dhcp.serverIP;
    EXPECT_TRUE(server == "192.168.1.1" || server == "10.9.9.9") << "round " << round << ": '" << server << "'";
    // Both saved versions share this name, so it shows that the rest of the file was read as well,
    // not just the address.
    EXPECT_STREQ(gLanSettings.item[0].dhcp.DHCP_userName, kLongName);
  }
}

}  // namespace
