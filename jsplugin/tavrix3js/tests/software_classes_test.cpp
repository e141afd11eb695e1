// The "software" object, its information classes and "middleware" from a box-side page over
// the simulator's system information, the DVB configuration, the real flash file systems and
// settings store; and the on-screen message classes over the real message manager.
#include "hardware_env.h"

#include "message_manager.h"
#include "sdk_sysinfo.h"

#include <vector>

namespace {

using t3test::HardwarePage;

class SoftwareClasses : public HardwarePage {
 protected:
  void SetUp() override {
    HardwarePage::SetUp();
    SysObjects_softwareInit(pageA, globalA(), nullptr);
  }
  void TearDown() override {
    SysObjects_softwareFinalize(pageA, 0);
    HardwarePage::TearDown();
  }
  void setOperator(int code) { Configure_getData()->system->operatorId = code; }
  // A file of the flash file systems, written through them.
  static void writeFlashFile(const std::string &path, const char *mode, const std::string &text) {
    const int handle = sdk_ffs_file_open(path.c_str(), mode);
    ASSERT_GE(handle, 0) << path;
    sdk_ffs_file_write(handle, text.data(), static_cast<int>(text.size()));
    sdk_ffs_file_close(handle);
  }
};

TEST_F(SoftwareClasses, InformationClassesReadThePlatformAndTheSystemTexts) {
  EXPECT_EQ(run("[typeof software, String(software.OS), String(software.upgrade), typeof software.flashBlock].join()"),
            "object,[object OS],[object Upgrade],undefined");
  // Nothing served: empty texts and zero sizes; the loader falls back to the system texts.
  EXPECT_EQ(run("var d = software.driver; JSON.stringify([d.name, d.version, d.provider, d.size])"),
            "[\"\",\"\",\"\",0]");
  EXPECT_EQ(run("software.loader.name"), std::string(sdk_get_system_info("TAVRIX_SYSTEM_LOADER_NAME")));
  EXPECT_EQ(run("software.OS.name"), std::string(sdk_get_system_info("TAVRIX_SYSTEM_OS_NAME")));
  describe("system.info.1 = LD-1\nsystem.info.2 = 2.4\nsystem.info.4 = 1f\nsystem.info.5 = DRV\n"
           "system.info.8 = 10\nsystem.info.17 = CAS\nsystem.info.20 = 12K\nsystem.info.21 = P-21\n"
           "system.info.37 = P-37\nsystem.info.40 = SIG\nsystem.info.94 = 2026-12-01\n"
           "system.info.69 = IPT 3\nsystem.info.75 = -40 dBm\nsystem.info.77 = 1\nsystem.info.79 = 123456\n"
           "system.info.80 = x\n",
           "set-system-info = y\nsystem-info-os-name = TestOS\nsystem-info-os-version = 9.1\n");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"software.OS.name + ' ' + software.OS.version", "TestOS 9.1"},
      {"software.loader.name", "LD-1"},
      {"software.loader.version", "2.4"},
      {"software.loader.size", "31"},
      {"software.loader.signatureVersion", "SIG"},
      {"software.driver.name", "DRV"},
      {"software.driver.size", "16"},
      {"software.CA.name + '/' + software.CA.size", "CAS/12K"},
      {"software.porting.version", "P-21"},
      {"software.porting.releaseDate", "2026-12-01"},
      {"software.IPT.version", "IPT 3"},
      {"software.IPT.signalStrength", "-40 dBm"},
      {"software.IPT.linkStatus", "1"},
      {"software.IPT.receiveDataPack", "123456"},
      {"software.IPT.receiveDataLost", "0"},
      {"software.IPT.sendDataPack", "0"},
      {"software.IPT.address", ""},
      {"typeof software.IPT.linkStatus", "number"},
      {"software.getSystemInfo(1, 'a')", ""},
      {"software.setSystemInfo('a')", "0"}};
  for (const auto &[script, value] : cases) EXPECT_EQ(run(script), value) << script;
  setOperator(3);
  EXPECT_EQ(run("software.porting.version"), "P-37");
  EXPECT_EQ(run("try { software.driver.name = 'x'; } catch (e) {} software.driver.name"), "DRV");
}

// One object per file of the flash file system, walking its folders; none gives null.
TEST_F(SoftwareClasses, FlashBlocksListTheFlashFiles) {
  useFlash();
  EXPECT_EQ(run("software.flashBlocks"), "null");
  EXPECT_EQ(logged("operation is fail!"), 1u);
  ASSERT_GE(sdk_ffs_dir_create_path("/skin/a/b"), 0);
  // Appending creates a file of any name; writing only the registered names.
  writeFlashFile("/skin/top.dat", "ab", "1");
  writeFlashFile("/skin/a/mid.dat", "ab", "22");
  writeFlashFile("/skin/a/b/low.dat", "ab", std::string(3000, 'x'));
  EXPECT_EQ(run("var f = software.flashBlocks; f.map(function (b) { return b.application; }).sort().join()"),
            "/skin/a/b/low.dat,/skin/a/mid.dat,/skin/top.dat");
  EXPECT_EQ(run("var b = f[0]; [b.version, b.beginAddr, b.endAddr, b.provider, typeof b.size].join()"),
            "2.0,flashBlock_beginAddr,flashBlock_endAddr,Tavrix,undefined");
  EXPECT_EQ(run("software.flashBlocksSize").substr(0, 0), "");
  EXPECT_NE(run("software.flashBlocksSize").find(" KB"), std::string::npos);
}

TEST_F(SoftwareClasses, MiddlewareModesAndVersions) {
  const std::vector<std::pair<std::string, std::string>> modes = {
      {"'stock'", "3.0"},   {"'Ca'", "CD"},     {"'VOD'", "-1"},  {"'teletext'", "-1"},
      {"'dvb'", "3.0"},     {"1", "null"},      {"", "null"},     {"'a', 'b'", "null"},
      {"'" + std::string(64, 'S') + "'", "-1"}};
  for (const auto &[arguments, value] : modes)
    EXPECT_EQ(run("String(software.middleware.haveMode(" + arguments + "))"), value) << arguments;
  EXPECT_EQ(logged("haveMode: unkonw mode:teletext"), 1u);
  EXPECT_EQ(logged("haveMode: unkonw mode:"), 1u) << "VOD and the long text are no unknown modes";
  EXPECT_EQ(logged("haveMode: The parameter is wrong!!!"), 3u);

  describe("system.info.22 = MW 4.2\n", "");
  setOperator(7);
  EXPECT_EQ(run("software.middleware.version"), "brellian");
  EXPECT_EQ(run("software.middleware.memorySize"), "0");
  EXPECT_EQ(run("software.middleware.releaseDate"), __DATE__);
  setOperator(32);
  EXPECT_EQ(run("software.middleware.version"), "MW 4.2");
  setOperator(15);
  EXPECT_GT(std::stoi(run("software.middleware.memorySize")), 0) << "the heaps' total in KB";
  EXPECT_EQ(run("software.middleware.releaseDate"), std::string(sdk_get_system_info("TAVRIX_SYSTEM_COMPILEDATE")));
  EXPECT_EQ(run("var m = software.middleware; JSON.stringify([m.haveStock, m.haveMP3, m.FFSCacheSize,"
                " m.protocols, typeof m.memory, m.belongTo === '" +
                    std::string(sdk_get_system_info("TAVRIX_SYSTEM_BELONGTO")) + "', typeof m.restoreAllSetting])"),
            "[1,0,2048,null,\"undefined\",true,\"function\"]");
  EXPECT_EQ(run("String(software.middleware.restoreAllSetting())"), "undefined");
}

// The wipe removes every file of both flash file systems and restores the settings; with an
// argument it does nothing.
TEST_F(SoftwareClasses, RestoreAllSettingsWipesTheFlashAndTheSettings) {
  useFlash();
  useStore();
  writeFlashFile("dvb_service", "wb", "basic");
  writeFlashFile("/skin/keep.dat", "ab", "basic");
  writeFlashFile("dvb_offchannel", "wq", "quick");
  ASSERT_EQ(StorageManager_setValue2("UUNumber", STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>("U-77")), 1);
  auto listed = [](int kind) {
    char **names = nullptr;
    int count = 0;
    sdk_ffs_list_sys(kind, &names, &count);
    for (int i = 0; names && i < count; ++i) std::free(names[i]);
    std::free(names);
    return count;
  };
  const int basic = listed(SDK_FFS_KIND_BASIC);
  ASSERT_GT(basic, 0);
  ASSERT_GT(listed(SDK_FFS_KIND_QUICK), 0);
  EXPECT_EQ(run("software.middleware.restoreAllSettings(1)"), "0");
  EXPECT_EQ(listed(SDK_FFS_KIND_BASIC), basic);
  EXPECT_EQ(run("software.middleware.restoreAllSettings()"), "1");
  EXPECT_EQ(listed(SDK_FFS_KIND_BASIC), 0);
  EXPECT_EQ(listed(SDK_FFS_KIND_QUICK), 0);
  const char *text = nullptr;
  EXPECT_TRUE(StorageManager_getValue2("UUNumber", &text) == 0 || !text || std::string(text) != "U-77");
  EXPECT_EQ(logged("All files in FFS NORMAL & QUICK are deleted!"), 1u);
}

// ---- Messages ----

int g_closes = 0;
void countClose(MessageItem *) { ++g_closes; }

class Messages : public SoftwareClasses {
 protected:
  void SetUp() override {
    SoftwareClasses::SetUp();
    ASSERT_EQ(MessageManager_initialize(), 1);
    g_closes = 0;
  }
  void TearDown() override {
    MessageManager_finalize();
    SoftwareClasses::TearDown();
  }
  // A message of three labels and two buttons, in the list; its id.
  int addMessage(bool withClose) {
    MessageItem *item = MessageManager_createMessage(0, 3, 0, 2, 0, 0);
    EXPECT_NE(item, nullptr);
    MessageManager_addMessage(item);
    MessageManager_setMessageField(item, 1, 0, 10, 4);
    MessageManager_setMessageField(item, 1, 0, 11, 9);
    MessageManager_setMessageField(item, 1, 0, 20, 30);
    MessageManager_setMessageField(item, 1, 0, 12, reinterpret_cast<intptr_t>("chi"));
    if (withClose) MessageManager_setMessageField(item, 1, 0, 13, reinterpret_cast<intptr_t>(&countClose));
    const char *captions[] = {"first", "second", "third"};
    const char *colours[] = {"#ff0000", "#00ff00", "#0000ff"};
    for (int i = 0; i < 3; ++i) {
      MessageManager_setMessageField(item, 3, i, 1, 100 + i);
      MessageManager_setMessageField(item, 3, i, 2, reinterpret_cast<intptr_t>(captions[i]));
      MessageManager_setMessageField(item, 3, i, 35, reinterpret_cast<intptr_t>(colours[i]));
      MessageManager_setMessageField(item, 3, i, 36, 10 * i);
    }
    return item->id;
  }
  // Sets the page global `name` to the message object of that id.
  void expose(const char *name, int id) {
    JSBridgeValue ref{};
    jsclient_init_message2(&ref, id, &ref);
    JSValueRef object = JS3_Util_Reference_To_JSObject(pageA, &ref, nullptr);
    jsbridge_value_clear(&ref);
    JSStringRef key = JSStringCreateWithUTF8CString(name);
    JSObjectSetProperty(pageA, globalA(), key, object, 0, nullptr);
    JSStringRelease(key);
  }
};

TEST_F(Messages, AMessageShowsItsLabelsAndCountsItsButtons) {
  expose("m", addMessage(true));
  EXPECT_EQ(run("JSON.stringify([m.type, m.priority, m.timeout, m.language, m.buttons, m.radios, m.inputBoxs,"
                " m.backgroundImage])"),
            "[4,9,30,\"chi\",[null,null],[],[],null]");
  EXPECT_EQ(run("m.labels.map(function (l) { return [l.id, l.caption, l.color, l.x, l.caName].join(':'); }).join()"),
            "100:first:#ff0000:0:,101:second:#00ff00:10:,102:third:#0000ff:20:");
  EXPECT_EQ(run("m.close()"), "1");
  EXPECT_EQ(run("m.labels[1].displayFinish()"), "1");
  EXPECT_EQ(g_closes, 2);
  EXPECT_EQ(run("try { m.type = 7; } catch (e) {} m.type"), "4");
}

TEST_F(Messages, AGoneMessageReadsUndefined) {
  const int id = addMessage(false);
  expose("m", id);
  expose("never", id + 1000);
  EXPECT_EQ(run("String(never.id) + String(never.close())"), "undefinedundefined");
  EXPECT_EQ(run("var l = m.labels[0]; l.displayFinish()"), "1") << "no close callback";
  EXPECT_EQ(run("String(m.destroy())"), "null");
  EXPECT_EQ(MessageManager_count(), 0);
  EXPECT_EQ(run("[String(m.destroy()), String(m.id), String(l.caption), String(l.displayFinish())].join()"),
            "undefined,undefined,undefined,undefined");
}

// A page reading the labels in a loop reuses the records of the same message and labels.
TEST_F(Messages, ReadingTheLabelsAgainReusesTheirRecords) {
  expose("m", addMessage(false));
  run("var first = []; m.labels.forEach(function (l) { first.push(l); })");
  JSBridgeValue a{}, b{};
  jsclient_init_message_label(&a, 1, 2, &a);
  jsclient_init_message_label(&b, 1, 2, &b);
  EXPECT_EQ(a.number, b.number);
  jsbridge_value_clear(&a);
  jsbridge_value_clear(&b);
  EXPECT_EQ(run("for (var i = 0; i < 10000; ++i) m.labels; m.labels.length"), "3");
}

}  // namespace
