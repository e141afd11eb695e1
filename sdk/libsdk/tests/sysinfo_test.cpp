// System information: built-in texts and the config.ini overrides.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>

#include "libsdk_test_env.h"
#include "sdk_sysinfo.h"

namespace {

class SysInfoTest : public libsdktest::TempDirTest {};

TEST_F(SysInfoTest, BuiltInValuesAndKeysWithoutValue) {
  loadConfig("debug-level = 0\n");
  const struct {
    const char *key;
    const char *value;
  } cases[] = {
      {"tavrix_system_ram_size", "1024"},  // any case
      {"TAVRIX_SYSTEM_RAM_SIZE", "1024"},
      {"TAVRIX_SYSTEM_LOGO", "ui://logo.gif"},
      {"TAVRIX_SYSTEM_FLASH_TYPE", "NAND"},
      {"TAVRIX_SYSTEM_CPU_ENDIAN_TYPE", "小端"},
      {"TAVRIX_SYSTEM_VERSION", "Tavrix3.0 brellian"},
      {"uvo_lib_type", "UVO_LIB_TYPE_SUBMIT"},
      {"TAVRIX_SYSTEM_CA_TYPE", ""},
      {"TAVRIX_SYSTEM_VERSION_SHOW", ""},
      {"TAVRIX_SYSTEM_NO_SUCH_KEY", ""},
      {"RAM_SIZE", ""},  // the prefix is part of the key
      {"", ""},
  };
  for (const auto &c : cases) {
    const char *value = sdk_get_system_info(c.key);
    ASSERT_NE(value, nullptr) << c.key;
    EXPECT_STREQ(value, c.value) << c.key;
  }
  EXPECT_STREQ(sdk_get_system_info(nullptr), "");
  EXPECT_TRUE(std::regex_match(sdk_get_system_info("TAVRIX_SYSTEM_COMPILEDATE"),
                               std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
  EXPECT_TRUE(std::regex_match(sdk_get_system_info("TAVRIX_SYSTEM_REVISION"),
                               std::regex(R"(\d+\.\d+\.\d+\.\d+\.\d+)")));
}

TEST_F(SysInfoTest, OverridesApplyOnlyWithTheSwitchAndOnlyToOverridableKeys) {
  loadConfig("set-system-info = yes\nsystem-info-ram-size = 512\nsystem-info-ca-type = X\n"
             "system-info-stb-model = Box 7\n");
  EXPECT_STREQ(sdk_get_system_info("TAVRIX_SYSTEM_RAM_SIZE"), "512");
  EXPECT_STREQ(sdk_get_system_info("TAVRIX_SYSTEM_STB_MODEL"), "Box 7");
  EXPECT_STREQ(sdk_get_system_info("TAVRIX_SYSTEM_LOGO"), "ui://logo.gif");  // no override set
  EXPECT_STREQ(sdk_get_system_info("TAVRIX_SYSTEM_CA_TYPE"), "");            // not overridable

  // The overlay's two keys: the version text and the library build type.
  EXPECT_STREQ(sdk_get_system_info("TAVRIX_SYSTEM_VERSION_SHOW"), "");
  EXPECT_STREQ(sdk_get_system_info("UVO_LIB_TYPE"), "UVO_LIB_TYPE_SUBMIT");
  loadConfig("set-system-info = yes\nsystem-info-version-show = V3 test\nsystem-info-uvo-lib-type = release\n");
  EXPECT_STREQ(sdk_get_system_info("TAVRIX_SYSTEM_VERSION_SHOW"), "V3 test");
  EXPECT_STREQ(sdk_get_system_info("uvo_lib_type"), "release");

  loadConfig("set-system-info = Y\nsystem-info-ram-size = 256\n");
  EXPECT_STREQ(sdk_get_system_info("TAVRIX_SYSTEM_RAM_SIZE"), "256");

  loadConfig("set-system-info = no\nsystem-info-ram-size = 512\nsystem-info-uvo-lib-type = release\n");
  EXPECT_STREQ(sdk_get_system_info("TAVRIX_SYSTEM_RAM_SIZE"), "1024");
  EXPECT_STREQ(sdk_get_system_info("UVO_LIB_TYPE"), "UVO_LIB_TYPE_SUBMIT");
}

TEST_F(SysInfoTest, EveryOverridableNameReadsItsOwnKey) {
  const char *names[] = {"BELONGTO",      "CA_PROVIDER",  "COMM_MODULE",     "COPYRIGHT",
                         "CPU_BASICFREQ", "CPU_BITS",     "CPU_ENDIAN_TYPE", "CPU_INSTRUCTION_LENGTH",
                         "ETHERNET",      "FLASH_SIZE",   "FUNCTION_TYPE",   "GRAPHIC_FORMAT",
                         "LOGO",          "MODEM",        "OS_NAME",         "OS_PROVIDER",
                         "OS_VERSION",    "PROCLAMATORY", "PROVIDERINFO",    "RAM_SIZE",
                         "SOC_PROVIDER",  "SOC_TYPE",     "STB_APPPROVIDER", "STB_APPNAME",
                         "STB_MODEL",     "STB_PROVIDER", "SUPPORT_USB",     "SUPPORTINFO",
                         "TUNER",         "VERSION",      "NAME"};
  std::string config = "set-system-info = yes\n";
  for (const char *name : names) {
    std::string key = "system-info-";
    for (const char *p = name; *p; ++p) key += *p == '_' ? '-' : static_cast<char>(std::tolower(*p));
    config += key + " = over " + name + "\n";
  }
  // Keys that are not overridable stay as built in even when a matching key is present.
  config += "system-info-flash-type = over\nsystem-info-belongto-for-short = over\n";
  loadConfig(config);
  for (const char *name : names)
    EXPECT_EQ(std::string(sdk_get_system_info((std::string("TAVRIX_SYSTEM_") + name).c_str())),
              std::string("over ") + name);
  EXPECT_STREQ(sdk_get_system_info("TAVRIX_SYSTEM_FLASH_TYPE"), "NAND");
  EXPECT_STRNE(sdk_get_system_info("TAVRIX_SYSTEM_BELONGTO_FOR_SHORT"), "over");
}

}  // namespace
