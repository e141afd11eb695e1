// "deviceManager", its device objects and the "Partition" objects, on the simulator's disk in
// a temporary file root, with the real device manager and partition manager behind them; and
// the frame the file-system objects share (path kinds, shared globals, missing records).
#include "devicemgr_test_env.h"

#include "wbx_system_porting.h"

#include <sys/statvfs.h>

#include <atomic>
#include <string>

namespace {

using devmgrtest::DeviceManagerPage;

// KiB of the file system holding the folder, as the disk reports its sizes.
unsigned long long kibOf(const std::string &folder) {
  struct statvfs st {};
  // On failure st holds no sizes, so the function answers 0 instead of computing from it.
  if (statvfs(folder.c_str(), &st) != 0) return 0;
  // statvfs counts f_blocks in units of f_frsize. A file system that leaves f_frsize at 0 is
  // measured by f_bsize instead. The wide type keeps the product below in 64 bits.
  const unsigned long long unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  // Multiplying before dividing matters for units under 1 KiB: 2000 blocks of 512 bytes give 1000,
  // while 512 / 1024 taken first would give 0.
  return st.f_blocks * unit / 1024;
}

class DevMgrFrame : public libsdktest::TempDirTest {};

TEST_F(DevMgrFrame, PathKindsAsTheFileLayersSeeThem) {
  loadConfig("debug-commonjsi-level = 7\n");
  struct Case {
    const char *path;
    int kind;
    const char *logged;  // a text of the line logged, or null for none
  } cases[] = {
      {"C:/a.txt", 6, nullptr},       {"c:\\dir\\a.txt", 6, nullptr}, {"/root/a", 6, nullptr},
      {"a.txt", 6, nullptr},          {"FILE://x", 6, nullptr},       {"file://E:/m.mp3", 6, nullptr},
      {"Ui://x", 1, nullptr},         {"ui://", 1, nullptr},          {"SKIN://bg.png", 2, nullptr},
      {"dvb://1.2.3", 3, nullptr},    {"http://host/a", 5, nullptr},  {"C://a", 0, "DevMgrFile_from(C://a) unknown open type"},
      {"rtsp://x", 0, "DevMgrFile_from(rtsp://x) unknown open type"}, {"https://host/a", 0, "unknown open type"},
      {nullptr, 0, "DevMgrFile_from unknown open type (no filename)"},
  };
  for (const Case &c : cases) {
    // Clearing for each case ties the count below to this path alone. The text "unknown open type"
    // also occurs in the lines of the earlier failing cases, so without the clear the https case
    // would count 3 instead of 1.
    sdktest::Capture::clear();
    EXPECT_EQ(DevMgrFile_from(c.path), c.kind) << (c.path ? c.path : "(null)");
    if (c.logged) {
      EXPECT_EQ(loggedLines(c.logged), 1u) << (c.path ? c.path : "(null)");
    }
  }
}

// The readers of page arguments that the file-system members share.
class DevMgrArguments : public ObjectPageTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    openPage("ui://arguments.htm");
  }
  // Reverse order of SetUp: the page goes first, while the temporary directory it was opened over
  // still exists.
  void TearDown() override {
    closePage();
    TempDirTest::TearDown();
  }
};

TEST_F(DevMgrArguments, TextsThatDoNotFitAreCutForReadingAndRefusedForChanging) {
  // U+4E2D is two bytes in GBK: "abcdefg" and it make 9 bytes.
  const struct {
    const char *script;
    // The size includes the ending zero: 9 leaves room for 8 bytes of text, so 'abcdefgh' fits and
    // 'abcdefghi' does not. With the hanzi, 7 + 2 + 1 = 10 bytes are needed; at size 9 the whole
    // character is dropped and 7 bytes remain.
    size_t size;
    bool whole;           // gbkArgWhole's answer
    const char *cut;      // what gbkArg reads
  } cases[] = {
      {"'abcdefgh'", 9, true, "abcdefgh"},
      {"'abcdefghi'", 9, false, "abcdefgh"},
      {"'abcdefg\u4e2d'", 10, true, "abcdefg\xd6\xd0"},
      {"'abcdefg\u4e2d'", 9, false, "abcdefg"},  // never half a character
      {"'a%41b'", 9, true, "aAb"},                // escapes are decoded on the way
  };
  for (const auto &c : cases) {
    std::string whole, cut;
    JSValueRef value = jsEval(page_, c.script);
    // The strict reader is for names and paths about to be changed, where a shortened text could
    // mean another file. Its output is compared only when it accepts the text.
    EXPECT_EQ(devmgr::gbkArgWhole(page_, value, c.size, whole), c.whole) << c.script;
    if (c.whole) {
      EXPECT_EQ(whole, c.cut) << c.script;
    }
    // The lenient reader must succeed for every text here, including those the strict one refused.
    ASSERT_TRUE(devmgr::gbkArg(page_, value, c.size, cut)) << c.script;
    EXPECT_EQ(cut, c.cut) << c.script;
  }
  std::string out;
  // Values that are no text are refused, not converted: the number 12 does not become "12".
  EXPECT_FALSE(devmgr::gbkArg(page_, jsEval(page_, "12"), 9, out));
  EXPECT_FALSE(devmgr::gbkArgWhole(page_, jsEval(page_, "null"), 9, out));
  EXPECT_FALSE(devmgr::nameArg(page_, jsEval(page_, "({})"), 9, out));

  const struct {
    const char *script;
    bool flag;
  } flags[] = {{"1", true}, {"0", false}, {"-2.5", true}, {"true", true}, {"false", false}, {"'12'", true},
               {"'0'", false}, {"'abc'", false}, {"null", false}, {"({})", false}};
  // This is not script truthiness: '0', 'abc' and {} count as true in a script but give false
  // here. Texts are judged by the number they hold.
  for (const auto &f : flags) EXPECT_EQ(devmgr::flagOf(page_, jsEval(page_, f.script), 8), f.flag) << f.script;
}

TEST_F(DeviceManagerPage, ListsTheDiskAndItsVolumeWithTheirTexts) {
  // kibOf gives KiB already, so this is MiB, the unit of a device's totalSize; a partition's
  // totalSize is in KiB. With 8388608 KiB the disk must answer 8192 and the volume 8388608.
  const std::string diskKib = std::to_string(kibOf(root_.string()) / 1024);
  const std::string volumeKib = std::to_string(kibOf((root_ / "E").string()));
  // The scripts share one page, so their order matters: all, d, ps and p are set in one row and
  // used in later ones. join() prints both null and undefined as nothing, and JSON.stringify
  // prints undefined in an array as null, which is why some rows ask for typeof as well.
  expectAll({
      {"var all = deviceManager.getDevices('all'); all.length", "1"},
      {"deviceManager.getDevices('ALL').length + ',' + deviceManager.getDevices('diskdrive').length", "1,1"},
      // Storage devices do not answer the registration request.
      {"deviceManager.getDevices('registeredDiskDrive').length", "0"},
      {"deviceManager.getDevices('Printer').length", "0"},
      {"[deviceManager.getDevices(3), deviceManager.getDevices(), deviceManager.getDevices('all', 1)].join('|')", "||"},
      {"var d = all[0]; JSON.stringify([d.name, d.type, d.provider, d.serialNumber, d.modelNumber, d.driver])",
       "[\"simdisk0\",\"DiskDrive\",\"\",\"\",\"\",null]"},
      {"typeof d.driver + ',' + typeof d.id + ',' + typeof d.status", "undefined,number,number"},
      {"d.totalSize", diskKib},
      {"deviceManager.getDevice(d.id).name", "simdisk0"},
      {"[deviceManager.getDevice(-1), deviceManager.getDevice(d.id + 100), deviceManager.getDevice('' + d.id)].join('|')",
       "||"},
      {"var ps = d.getPartitions(); ps.length", "1"},
      {"var p = ps[0]; [p.name, p.driveLetter, p.fileSystemType, p.status, p.type, p.startPosition, p.formatProgress].join()",
       "USBDISK,E,FAT32,4,MAIN,0,-1"},
      {"p.totalSize", volumeKib},
      {"p.availableSpace > 0", "true"},
      {"d.getPartitionById(p.id).name", "USBDISK"},
      {"typeof d.getPartitionById(p.id + 1000) + ',' + typeof d.getPartitionById('1')", "undefined,undefined"},
      {"[d.checkIsRegistered(), d.updateDriver(), d.upload()].join()", "0,false,true"},
  });
  EXPECT_EQ(logCount("cannot get partition."), 1u);
}

TEST_F(DeviceManagerPage, APreparedPartitionIsAddedChangedAndThePlanCancelledOrSubmitted) {
  // One partition goes through its states: status -1 and no type while it stands alone, an id and
  // status 0 once a device holds it, gone again after the cancel. setType is accepted before the
  // add, but type shows it only afterwards. The long name keeps 31 characters, the 32nd byte being
  // the ending zero. With its last partition deleted, getPartitions() gives null, not an empty
  // array.
  expectAll({
      {"var d = deviceManager.getDevices('all')[0]; var p = d.getPartitions()[0]; var n = new Partition();"
       "JSON.stringify([n.status, n.type, n.id, n.name, n.fileSystemType])",
       "[-1,null,0,\"\",\"\"]"},
      {"n.setName('Data') + ',' + n.name", "true,Data"},
      {"n.setType('logic') + ',' + n.type", "true,null"},
      // Wrong values and types change nothing.
      {"[n.setSize(0), n.setSize(-5), n.setSize('12'), n.setStartPosition(-1), n.setType(''), n.setType('OTHER'),"
       " n.setType(2), n.setfileSystemType('ZFS'), n.setName(5), n.setName()].join()",
       "false,false,false,false,false,false,false,false,false,false"},
      {"[n.name, n.totalSize, n.startPosition, n.fileSystemType].join()", "Data,0,0,"},
      // A name is kept to the record's 32 bytes.
      {"n.setName('abcdefghijklmnopqrstuvwxyz0123456789') + ',' + n.name", "true,abcdefghijklmnopqrstuvwxyz01234"},
      {"n.setName('Data') && n.setType('main') && n.setSize(1024) && n.setStartPosition(p.totalSize) &&"
       " n.setfileSystemType('fat32')",
       "true"},
      {"[n.totalSize, n.startPosition === p.totalSize, n.fileSystemType].join()", "1024,true,FAT32"},
      {"[d.addPartition({}), d.addPartition(d), d.addPartition(5), d.addPartition()].join()", "false,false,false,false"},
      {"d.addPartition(n)", "true"},
      {"n.id > 0 && n.id !== p.id", "true"},
      {"d.getPartitions().length + ',' + d.getPartitionById(n.id).name + ',' + n.status + ',' + n.type", "2,Data,0,MAIN"},
      // A new partition on the device is still changed through the device.
      {"n.setName('Music') + ',' + d.getPartitionById(n.id).name", "true,Music"},
      {"n.setType('logic') + ',' + n.type", "true,LOGIC"},
      {"d.cancelParameters() + ',' + d.getPartitions().length + ',' + typeof d.getPartitionById(n.id)", "true,1,undefined"},
      {"d.deletePartition(new Partition())", "false"},
      {"d.deletePartition(p) + ',' + d.getPartitions()", "true,null"},
      {"d.cancelParameters() + ',' + d.getPartitions().length + ',' + d.getPartitions()[0].name", "true,1,USBDISK"},
      {"d.cancelParameters()", "false"},
      // Submitting hands the pending add to the disk; the simulator's disk takes no partition
      // commands, so the plan fails, the partition says so, and nothing is left to cancel.
      {"var m = new Partition(); m.setSize(2048); m.setStartPosition(p.totalSize); d.addPartition(m)", "true"},
      {"d.submitParameters() + ',' + m.status + ',' + d.cancelParameters()", "false,-1,false"},
  });
  EXPECT_EQ(logCount("not a mapping partition."), 1u);
}

// The disk's storage calls with a format that starts and never ends: it reports the start of
// the format, answers a progress of 42 and takes a cancel.
std::atomic<int> g_formats{0}, g_cancels{0};
// Stands in for the disk's ioctl and handles only the three format operations. The counters are
// atomic because the device manager runs a thread of its own.
int formatNeverEnds(int op, void *argument) {
  if (op == TAVRIX_STORAGE_FORMAT) {
    ++g_formats;
    uintptr_t user = 0;
    // The event's first number packs the disk into the upper 16 bits and the volume into the
    // lower: disk 2, volume 3 would be 131075. With no callback registered, the format starts
    // unreported.
    if (TavrixDeviceCallback notify = WbxSystemPorting_deviceNotify(&user))
      notify(TAVRIX_STORAGE_EVENT_FORMAT_START, 0 * 65536 + 1, 0, 0);  // disk 0, volume 1
    return 0;
  }
  if (op == TAVRIX_STORAGE_FORMAT_PROGRESS) {
    static_cast<StorageDevInfo *>(argument)->progress = 42;
    return 0;
  }
  if (op == TAVRIX_STORAGE_CANCEL_FORMAT) {
    ++g_cancels;
    return 0;
  }
  // Everything else goes to the simulator's disk, so listing devices and partitions still works.
  return WbxStorage_ioctl(op, argument);
}

TEST_F(DeviceManagerPage, AFormattingPartitionReportsItsProgressAndTakesNoSecondFormat) {
  // The counters are process-wide and would keep their values if the test ran again in the same
  // process.
  g_formats = 0;
  g_cancels = 0;
  TAVRIX_PORTING_SET(storage_ioctl, formatNeverEnds);
  expectAll({
      {"var p = deviceManager.getDevices('all')[0].getPartitions()[0]; p.cancelFormat()", "false"},
      {"p.format()", "true"},
  });
  EXPECT_EQ(g_formats.load(), 1);
  // format() returning true only means the disk took the command. Status 2 comes through the start
  // event, which the manager may handle later, so the status is polled.
  ASSERT_TRUE(devmgrtest::waitUntil([&] { return run("p.status") == "2"; })) << run("p.status");
  expectAll({{"p.format()", "false"}, {"p.formatProgress", "42"}, {"p.cancelFormat()", "true"}});
  EXPECT_EQ(g_formats.load(), 1) << "no second format reached the disk";
  // One cancel, though cancelFormat() was called twice on p: the call before the format gave false
  // without reaching the disk.
  EXPECT_EQ(g_cancels.load(), 1);
  EXPECT_EQ(run("new Partition().format() + ',' + new Partition().cancelFormat()"), "false,false");
}

TEST_F(DeviceManagerPage, ADeviceThatLeftTheManagerAnswersFailureValues) {
  // Script objects do not keep a removed device usable. Here d stays an object, but each member
  // fails in its own way: null for texts and lists, undefined for numbers, false for commands.
  expectAll({
      {"var d = deviceManager.getDevices('all')[0]; var p = d.getPartitions()[0]; d.remove()", "true"},
      {"deviceManager.getDevices('all').length", "0"},
      {"JSON.stringify([d.name, d.type, d.serialNumber, d.getPartitions()])", "[null,null,null,null]"},
      {"[typeof d.id, typeof d.status, typeof d.totalSize, typeof d.freeSize, typeof d.upload()].join()",
       "undefined,undefined,undefined,undefined,undefined"},
      {"[d.remove(), d.submitParameters(), d.cancelParameters(), d.deleteAllPartitions(), d.deletePartition(p),"
       " d.addPartition(new Partition())].join()",
       "false,false,false,false,false,false"},
      {"typeof d.getPartitionById(p.id)", "undefined"},
      // The partition keeps its last copy; what it must ask the device for fails.
      {"JSON.stringify([p.name, p.type, p.setName('x'), p.format()])", "[\"USBDISK\",null,false,false]"},
  });
}

TEST_F(DeviceManagerPage, ObjectsWhoseRecordCouldNotBeMadeGiveFailureValuesAndTouchNothing) {
  // From here to failRecords(0) objects are created without their records, so the members must
  // cope with a missing one. TearDown resets this too, should the test end early.
  devmgr::failRecords(1000);
  expectAll({
      {"var d = deviceManager.getDevices('all')[0]; var n = new Partition(); typeof d + ',' + typeof n", "object,object"},
      {"JSON.stringify([d.name, d.getPartitions(), d.remove(), d.submitParameters(), d.addPartition(n)])",
       "[null,null,false,false,false]"},
      {"[typeof d.id, typeof d.checkIsRegistered(), typeof d.upload(), typeof d.getPartitionById(1)].join()",
       "undefined,undefined,undefined,undefined"},
      {"JSON.stringify([n.name, n.type, n.setName('x'), n.setSize(5), n.format()])", "[null,null,false,false,false]"},
      {"typeof n.status + ',' + typeof n.id", "undefined,undefined"},
  });
  devmgr::failRecords(0);
  EXPECT_EQ(run("deviceManager.getDevices('all').length + ',' + deviceManager.getDevices('all')[0].getPartitions().length"),
            "1,1")
      << "the device was not removed";
}

TEST_F(DeviceManagerPage, ASecondPageSharesTheGlobalsInstalledOnce) {
  JSGlobalContextRef second = jscore_page_context_create("ui://second.htm");
  jscore_real_register(second, jscore_context_get_global_object(second));
  for (const char *name : {"deviceManager", "FileSystemObject", "Partition", "File", "FileObject"}) {
    EXPECT_EQ(pageRun(second, std::string("typeof ") + name), "object") << name;
    // Strict equality shows that both pages hold the very same object, not equal copies.
    EXPECT_TRUE(JSValueIsStrictEqual(page_, jsEval(page_, name), jsEval(second, name))) << name;
  }
  // The page opened in SetUp caused the one installation; registering the second page must not add
  // another line.
  EXPECT_EQ(logCount("vji_register_fileSystemObject(), return OK."), 1u);
  EXPECT_EQ(pageRun(second, "deviceManager.getDevices('all')[0].name"), "simdisk0");
  // The test owns this second page and releases it before TearDown deletes the device manager.
  jscore_page_context_release(second);
}

}  // namespace
