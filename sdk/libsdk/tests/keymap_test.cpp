// The key map read from keyConvert.xml through the resource layer.
#include <string>

#include "libsdk_test_env.h"
#include "sdk_keymap.h"
#include "sdk_rdfs.h"

namespace {

class KeyMapTest : public libsdktest::TempDirTest {
 protected:
  // The resource layer is shut down before the temporary directory is removed.
  void TearDown() override {
    sdk_rdfs_exit();
    TempDirTest::TearDown();
  }
  // The configuration has to be loaded before the resource layer starts, as it names the directory
  // the key map is read from.
  void start(const std::string &config) {
    loadConfig("download-ui-path = ui\n" + config);
    ASSERT_EQ(sdk_rdfs_init(), 0);
  }
};

TEST_F(KeyMapTest, LoadsSortedPairsFromKeyConvertXml) {
  writeFile(dir_ / "ui/keyConvert.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!-- remote control -->\n"
            "<KeyMap>\n"
            "  <Key PortingVal=\"0x1A\" WebVal=\"13\"/>\n"
            "  <Key PortingVal=\"0x0003\" WebVal=\"37\"/>\n"
            "  <Key PortingVal=\"ff01\" WebVal=\"-5\"/>\n"
            "  <Key PortingVal=\"1a\" WebVal=\"14\"/>\n"
            "  <Key WebVal=\"99\"/>\n"
            "  <key PortingVal=\"0x77\" WebVal=\"1\"/>\n"
            "  <Other PortingVal=\"0x78\" WebVal=\"2\"/>\n"
            "  <Key PortingVal=\"0x80000000\" WebVal=\"3\" Extra=\"x\"/>\n"
            "</KeyMap>\n");
  start("");
  KeyMap *map = sdk_keymap_create();
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(map->flags & KEYMAP_FLAG_PARSED);
  // Eight elements leave five pairs: "0x1A" and "1a" are the same key, and the lower-case "key"
  // and the "Other" element are skipped.
  ASSERT_EQ(map->count, 5);
  // Strictly rising values also prove that no key is stored twice.
  for (int i = 1; i < map->count; ++i) EXPECT_LT(map->pairs[i - 1].portingValue, map->pairs[i].portingValue);

  struct Case {
    int key;
    int web;
  };
  // For a repeated key the later element wins, so 0x1A gives 14. The element without PortingVal is
  // stored under 0. PortingVal is read as hexadecimal with or without its prefix, WebVal as signed
  // decimal.
  for (auto c : {Case{0x1A, 14}, Case{0x03, 37}, Case{0xFF01, -5}, Case{0, 99}, Case{static_cast<int>(0x80000000u), 3},
                 Case{0x77, -1}, Case{0x78, -1}, Case{0x1B, -1}}) {
    EXPECT_EQ(tavrix_keymap_convert(c.key), c.web) << std::hex << c.key;
  }
  int web = 0;
  // The return value is only a status here; the mapped key comes back through the pointer.
  EXPECT_EQ(KeyMap_lookup(map, 0x03, &web), 0);
  EXPECT_EQ(web, 37);
  EXPECT_EQ(KeyMap_lookup(map, 0x04, &web), -1);
  sdk_keymap_destroy(map);
  EXPECT_EQ(KeyMap_map(0x1A), -1);  // no key map any more
}

TEST_F(KeyMapTest, AMissingResourceFailsOnceAndForAll) {
  start("keymap-url = other-keys.xml\n");
  // A missing resource still yields an object; the failure shows in its flags and in lookups that
  // answer -1.
  KeyMap *map = KeyMap_new();
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(map->flags & KEYMAP_FLAG_FAILED);
  EXPECT_EQ(KeyMap_map(1), -1);
  // The file arriving later is not read: loading is tried once.
  writeFile(dir_ / "ui/other-keys.xml", "<Keys><Key PortingVal='1' WebVal='2'/></Keys>");
  EXPECT_EQ(KeyMap_map(1), -1);
  KeyMap_delete(map);

  // The single attempt belongs to one map object, so a new one reads the file that has since
  // arrived. The root element is "Keys" this time, so its name does not matter.
  map = KeyMap_new();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(KeyMap_map(1), 2);
  KeyMap_delete(map);
}

// Without keyConvert.xml the box maps no keys and says nothing about it; a map that
// "keymap-url" names and that is missing is reported as the failed open it is.
TEST_F(KeyMapTest, TheDefaultMapIsOptionalAndANamedOneIsNot) {
  struct Case {
    const char *config;
    bool reported;
  };
  for (const Case c : {Case{"", false}, Case{"keymap-url = other-keys.xml\n", true}}) {
    SCOPED_TRACE(c.config);
    start(c.config);
    // Cleared after the start, so that only messages from loading the map and looking up a key are
    // judged.
    libsdktest::LogCapture::clear();
    KeyMap *map = KeyMap_new();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(KeyMap_map(1), -1);
    EXPECT_TRUE(map->flags & KEYMAP_FLAG_FAILED);
    EXPECT_EQ(libsdktest::LogCapture::all().find("assert failed!") != std::string::npos, c.reported)
        << libsdktest::LogCapture::all();
    KeyMap_delete(map);
    // Each round starts the resource layer again with another configuration, so it is shut down
    // here and not just in TearDown.
    sdk_rdfs_exit();
  }
}

TEST_F(KeyMapTest, OnlyTheFirst128PortingValuesAreKept) {
  std::string xml = "<KeyMap>";
  // Counting down separates the first 128 in file order from the 128 lowest: 200 down to 73 is 128
  // elements, so "73" is the last one kept and "72" the first one dropped.
  for (int i = 200; i > 0; --i) xml += "<Key PortingVal='" + std::to_string(i) + "' WebVal='" + std::to_string(i) + "'/>";
  xml += "</KeyMap>";
  writeFile(dir_ / "ui/keyConvert.xml", xml);
  start("");
  KeyMap *map = KeyMap_new();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->count, KEYMAP_MAX_PAIRS);
  // Values are hexadecimal: "200" is 0x200. The first 128 elements are kept.
  EXPECT_EQ(KeyMap_map(0x200), 200);
  EXPECT_EQ(KeyMap_map(0x73), 73);
  EXPECT_EQ(KeyMap_map(0x72), -1);
  KeyMap_delete(map);
}

}  // namespace
