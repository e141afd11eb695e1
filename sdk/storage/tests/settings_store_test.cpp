// The settings store through its public calls, on real files in a temporary file root: values
// of the three types, the writer, restarts, defaults, refusals, the built-in names, restore and
// the further data files.
#include "settings_test_env.h"
#include "sdk_file.h"
#include "tavrix_porting.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace {

using namespace settingstest;

// Runs the settings store on real files and judges it from two sides: through its own get calls,
// and through an external tool that reads the saved file independently. SetUp has already loaded a
// configuration, so a test calls start(), stores values, forces a pass with
// StorageManager_flushForTest or waits for the writer with waitFor, and then compares
// recordsOf(dataFile()). Records come back as [type, value], with 1 for an integer, 2 for a string
// and 3 for bytes. A missing name reads -999999 from getInt and "<absent>" from getText, while
// "<null>" means the record exists without text. Configuration changes have to come before
// start(), because the defaults are built from them there.
class Store : public SettingsTest {};

// "Saturation" is a built-in default, so the read that succeeds between start() and stop() shows
// that the zeros around it come from the state of the store and not from an unknown name.
TEST_F(Store, NothingAnswersBeforeStartOrAfterFinalize) {
  int32_t value = 0;
  EXPECT_EQ(StorageManager_getValue2("Saturation", &value), 0);
  EXPECT_EQ(StorageManager_setValue2("Saturation", STORAGE_TYPE_INT, 10), 0);
  EXPECT_EQ(StorageManager_removeValue("Saturation"), 0);
  EXPECT_EQ(StorageManager_getNames(nullptr, 0), 0);
  EXPECT_EQ(StorageManager_reset(), 0);
  restlreAllSetting();  // nothing to restore: no crash
  start();
  EXPECT_EQ(StorageManager_isReady(), 1);
  EXPECT_EQ(StorageManager_getValue2("Saturation", &value), 1);
  stop();
  EXPECT_EQ(StorageManager_getValue2("Saturation", &value), 0);
  EXPECT_EQ(StorageManager_setValue2("Saturation", STORAGE_TYPE_INT, 10), 0);
}

// A change reaches the file at the writer's next pass with no further change, and a restart
// reads it back; the file has mode 0600 and the python reader finds every record.
TEST_F(Store, AChangeReachesTheFileAndSurvivesARestart) {
  start();
  EXPECT_FALSE(fs::exists(dataFile())) << "only defaults: nothing to write yet";
  // The zero byte and the bytes above 0x7F would be cut short or changed if the blob were handled
  // as text anywhere on its way to the file and back.
  const uint8_t bytes[] = {0, 1, 2, 0xFF, 0x80};
  StorageBlobValue blob{sizeof bytes, bytes};
  ASSERT_EQ(StorageManager_setValue2("Saturation", STORAGE_TYPE_INT, 71), 1);
  ASSERT_EQ(StorageManager_setValue2("HomePage", STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>("http://home/")), 1);
  ASSERT_EQ(StorageManager_setValue2("blob", STORAGE_TYPE_BYTES, reinterpret_cast<intptr_t>(&blob)), 1);
  // Waits for "blob" and not just for the file: the writer can run between the stores above, and a
  // file from such an early pass would lack the later records. "blob" is stored last, so once it
  // is there the other two are as well.
  ASSERT_TRUE(waitFor([&] { return fs::exists(dataFile()) && recordsOf(dataFile()).contains("blob"); }));
  const json file = readBack(dataFile());
  EXPECT_EQ(file["version"], 48);
  EXPECT_EQ(file["size"], file["actual_size"]) << "the stored size is the file's";
  EXPECT_EQ(file["trailing"], 0);
  EXPECT_EQ(file["count"], 3) << "defaults are not written";
  const json records = recordsOf(dataFile());
  // The leading number is the stored type. Checking it with the value catches a record saved under
  // the wrong type even when its text looks right.
  EXPECT_EQ(records["Saturation"], json::array({1, 71}));
  EXPECT_EQ(records["HomePage"], json::array({2, "http://home/"}));
  EXPECT_EQ(records["blob"], json::array({3, {0, 1, 2, 255, 128}}));
  struct stat st {};
  ASSERT_EQ(stat(dataFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  restart();
  EXPECT_EQ(getInt("Saturation"), 71);
  EXPECT_EQ(getText("HomePage"), "http://home/");
  // The length starts as all ones, so a getter that filled in just the low 16 bits would leave
  // 0xFFFF0005 here instead of 5.
  StorageBlobValue back{0xFFFFFFFFu, nullptr};
  // Asks for "BLOB" although "blob" was stored, so lookup without case must also hold for records
  // that came from the file.
  ASSERT_EQ(StorageManager_getValue2("BLOB", &back), 1);
  EXPECT_EQ(back.length, sizeof bytes) << "upper 16 bits zero";
  EXPECT_EQ(std::memcmp(back.data, bytes, sizeof bytes), 0);
  EXPECT_EQ(getInt("Picture_color"), 50) << "defaults are there beside the loaded values";
  // The backup is checked after the stop and without a wait loop, so it has to be in place by the
  // time the store is shut down.
  stop();
  struct stat backup {};
  ASSERT_EQ(stat(backupFile().c_str(), &backup), 0) << "the version-48 file is written again after a load";
  EXPECT_EQ(backup.st_mode & 0777, 0600u);
}

// Default-only records are not written; a user value different from the default becomes
// persistent, and a later different default makes it default-only again.
TEST_F(Store, DefaultOnlyAndPersistentBothWays) {
  start();
  // The call reports 1 although the record stays default-only: the result says that the value was
  // accepted, not that it will be saved.
  ASSERT_EQ(StorageManager_setValue2("Saturation", STORAGE_TYPE_INT, 50), 1) << "equal to the default";
  // "marker" has no default, so it is always a record to save. It gives each flush in this test a
  // real change to write; without it the file might not be rewritten and the checks would look at
  // old content.
  ASSERT_EQ(StorageManager_setValue2("marker", STORAGE_TYPE_INT, 1), 1);
  ASSERT_EQ(StorageManager_flushForTest(), 1);
  EXPECT_FALSE(recordsOf(dataFile()).contains("Saturation")) << "a value equal to its default stays default-only";

  ASSERT_EQ(StorageManager_setValue2("Saturation", STORAGE_TYPE_INT, 60), 1);
  ASSERT_EQ(StorageManager_flushForTest(), 1);
  EXPECT_EQ(recordsOf(dataFile())["Saturation"], json::array({1, 60}));

  // The user value is 60 and the new default is also 60. The record stays in the file, so matching
  // a default afterwards does not undo persistence, unlike storing a value that equals the default
  // in the first place.
  StorageManager_setDefaultValue2(nullptr, "Saturation", STORAGE_TYPE_INT, 60);
  StorageManager_setValue2("marker", STORAGE_TYPE_INT, 2);
  ASSERT_EQ(StorageManager_flushForTest(), 1);
  EXPECT_TRUE(recordsOf(dataFile()).contains("Saturation")) << "an equal default changes nothing";

  // Now the default 65 differs from the stored 60. The default replaces the user's value: the
  // record leaves the file and the name reads 65, not 60.
  StorageManager_setDefaultValue2(nullptr, "Saturation", STORAGE_TYPE_INT, 65);
  StorageManager_setValue2("marker", STORAGE_TYPE_INT, 3);
  ASSERT_EQ(StorageManager_flushForTest(), 1);
  EXPECT_FALSE(recordsOf(dataFile()).contains("Saturation")) << "a different default makes it default-only";
  EXPECT_EQ(getInt("Saturation"), 65);
  const json file = readBack(dataFile());
  // "marker" is the one record left. The size check after it shows that dropping a record also
  // takes its bytes off the stored size.
  EXPECT_EQ(file["count"], 1);
  EXPECT_EQ(file["size"], file["actual_size"]);
}

// Storing the value a setting already holds changes nothing: the writer has nothing to write.
TEST_F(Store, AnEqualValueWritesNothing) {
  start();
  ASSERT_EQ(StorageManager_setValue2("Saturation", STORAGE_TYPE_INT, 60), 1);
  ASSERT_EQ(StorageManager_setValue2("HomePage", STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>("same")), 1);
  ASSERT_EQ(StorageManager_flushForTest(), 1);
  // The time is taken after a successful flush, so both values are already on disk and any later
  // write would move it.
  const auto written = fs::last_write_time(dataFile());
  // The writer's own pass may have come between the two stores above (a loaded machine), and
  // the flush then made a backup of that pass's file: what counts is that nothing changes now.
  const bool backedUp = fs::exists(backupFile());
  // The empty time is a filler for the case without a backup; it is compared only when backedUp is
  // true.
  const auto backupWritten = backedUp ? fs::last_write_time(backupFile()) : fs::file_time_type{};
  const std::string page = "same";  // another copy of the same text
  // Both stores repeat the held values, one through another spelling of the name and one through
  // another address. They must be compared by content, and they still return 1.
  EXPECT_EQ(StorageManager_setValue2("saturation", STORAGE_TYPE_INT, 60), 1);
  EXPECT_EQ(StorageManager_setValue2("HomePage", STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>(page.c_str())), 1);
  // The flush succeeds with nothing to write, so its result alone cannot show whether the file was
  // touched; the file times below do that.
  ASSERT_EQ(StorageManager_flushForTest(), 1);
  std::this_thread::sleep_for(250ms);  // two writer periods
  EXPECT_EQ(fs::last_write_time(dataFile()), written);
  ASSERT_EQ(fs::exists(backupFile()), backedUp) << "no pass copied the file either";
  if (backedUp) { EXPECT_EQ(fs::last_write_time(backupFile()), backupWritten) << "no pass copied the file either"; }
}

// Names match without case; the system volume and mute answer only for the exact names.
TEST_F(Store, NamesWithoutCaseVolumeAndMuteExact) {
  // Items 210 and 211 need the simulator's calls in the porting table, so this comes before the
  // store starts.
  useSimulator();
  start();
  ASSERT_EQ(StorageManager_setValue2("picture_COLOR", STORAGE_TYPE_INT, 33), 1);
  EXPECT_EQ(getInt("Picture_color"), 33);
  // The exact name puts 30 both in the system and in the store. The next line moves just the
  // system to 80, which is how the two reads below can tell the sources apart.
  ASSERT_EQ(StorageManager_setValue2("Volume", STORAGE_TYPE_INT, 30), 1);
  ASSERT_EQ(tavrix_porting_system_set_info(210, "80", 3), 0);  // the system's volume moves on its own
  EXPECT_EQ(getInt("Volume"), 80) << "the system volume wins";
  EXPECT_EQ(getInt("volume"), 30) << "another spelling reads the store";
  // Lower-case "mute" goes to the store alone. The query below fails because nothing has set the
  // system's mute yet, so it must run before the store to "Mute".
  ASSERT_EQ(StorageManager_setValue2("mute", STORAGE_TYPE_INT, 1), 1);
  char buffer[64];
  EXPECT_EQ(tavrix_porting_system_get_info(211, buffer, sizeof buffer), -1) << "only \"Mute\" reaches the system";
  ASSERT_EQ(StorageManager_setValue2("Mute", STORAGE_TYPE_INT, 7), 1);
  EXPECT_EQ(getInt("Mute"), 1) << "a nonzero system mute reads 1";
  // 120 is accepted with 1 and not refused; the limit of 100 shows up when the value is read back.
  ASSERT_EQ(StorageManager_setValue2("Volume", STORAGE_TYPE_INT, 120), 1);
  EXPECT_EQ(getInt("Volume"), 100) << "the system volume is clamped";
}

// Covers the edges of variable-length values: a blob that shrinks, a null string, an empty blob,
// and a name that is removed and then reused with another type.
TEST_F(Store, BytesStringsAndRemoval) {
  start();
  const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  StorageBlobValue blob{10, ten};
  ASSERT_EQ(StorageManager_setValue2("b", STORAGE_TYPE_BYTES, reinterpret_cast<intptr_t>(&blob)), 1);
  // Same buffer, shorter length. The five bytes match the start of the stored ten, so a comparison
  // over the new length alone would find no difference and keep the old blob.
  blob.length = 5;
  ASSERT_EQ(StorageManager_setValue2("b", STORAGE_TYPE_BYTES, reinterpret_cast<intptr_t>(&blob)), 1);
  StorageBlobValue back{};
  ASSERT_EQ(StorageManager_getValue2("b", &back), 1);
  EXPECT_EQ(back.length, 5u) << "its own first 5 bytes are a change";
  ASSERT_EQ(StorageManager_flushForTest(), 1);
  EXPECT_EQ(recordsOf(dataFile())["b"], json::array({3, {1, 2, 3, 4, 5}}));

  // A null string clears an existing record (kept, empty) and creates nothing for a new name.
  ASSERT_EQ(StorageManager_setValue2("s", STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>("text")), 1);
  // "<null>" below means that the lookup succeeded and gave a null pointer. That is different from
  // "<absent>", which the never-stored name gives.
  ASSERT_EQ(StorageManager_setValue2("s", STORAGE_TYPE_STRING, 0), 1);
  EXPECT_EQ(getText("s"), "<null>");
  // The call returns 1 although no record is made, so a caller cannot take 1 as proof that the
  // name now exists.
  ASSERT_EQ(StorageManager_setValue2("never", STORAGE_TYPE_STRING, 0), 1);
  EXPECT_EQ(getText("never"), "<absent>");
  // An empty blob under a new name acts like the null string: accepted, but nothing is there to
  // read.
  blob.length = 0;
  ASSERT_EQ(StorageManager_setValue2("nothing", STORAGE_TYPE_BYTES, reinterpret_cast<intptr_t>(&blob)), 1);
  EXPECT_EQ(StorageManager_getValue2("nothing", &back), 0);
  ASSERT_EQ(StorageManager_flushForTest(), 1);
  // A cleared string is saved as a record with empty text, so the name keeps its place in the
  // file.
  EXPECT_EQ(recordsOf(dataFile())["s"], json::array({2, ""}));

  // Removal ignores case as lookup does. The second call returns 0 because the first already took
  // the name out.
  EXPECT_EQ(StorageManager_removeValue("S"), 1);
  EXPECT_EQ(StorageManager_removeValue("s"), 0) << "no longer in the index";
  EXPECT_EQ(getText("s"), "<absent>");
  ASSERT_EQ(StorageManager_flushForTest(), 1);
  EXPECT_FALSE(recordsOf(dataFile()).contains("s"));
  // The name can be used again, with another type even.
  ASSERT_EQ(StorageManager_setValue2("s", STORAGE_TYPE_INT, 4), 1);
  // After removal the old string type no longer binds the name. While the record existed, an
  // integer under it would have been refused as another type.
  EXPECT_EQ(getInt("s"), 4);
}

// Bad arguments are refused with 0 and a log line, and change nothing.
TEST_F(Store, BadArgumentsAreRefused) {
  start();
  // This value is the one that the refused integer store in the table must leave untouched.
  ASSERT_EQ(StorageManager_setValue2("HomePage", STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>("keep")), 1);
  const std::string name64(64, 'n'), name65(65, 'n');
  // The keys are 2 + 64 = 66 and 2 + 64 + 64 = 130 bytes long, both above the 64 allowed for a
  // plain name. They pass because the limit applies to the name parts behind the GV and GC
  // prefixes.
  const std::string global = "GV" + name64, group = "GC" + name64 + name64;
  // One byte over the limit of 65,535. The accepted case in the table uses the same buffer from
  // its second character, which leaves exactly 65,535.
  const std::string big(65536, 'x');
  std::vector<uint8_t> bigBytes(65536, 1);
  StorageBlobValue bigBlob{65536, bigBytes.data()};
  // The order of the rows matters. The two oversized values for "big" come before the accepted
  // string, so they are refused for their size; after it, the bytes row would also fail because
  // "big" would already hold a string.
  struct Case {
    const char *what;
    const char *name;
    int type;
    intptr_t value;
    int result;
  } cases[] = {
      {"null name", nullptr, STORAGE_TYPE_INT, 1, 0},
      {"empty name", "", STORAGE_TYPE_INT, 1, 0},
      {"65-byte name", name65.c_str(), STORAGE_TYPE_INT, 1, 0},
      {"64-byte name", name64.c_str(), STORAGE_TYPE_INT, 1, 1},
      {"global key of a 64-byte name", global.c_str(), STORAGE_TYPE_INT, 1, 1},
      {"group key of two 64-byte names", group.c_str(), STORAGE_TYPE_INT, 1, 1},
      {"another type under a name", "HomePage", STORAGE_TYPE_INT, 5, 0},
      {"an unknown type", "odd", 7, 5, 0},
      {"a string over 65,535 bytes", "big", STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>(big.c_str()), 0},
      {"bytes over 65,535", "big", STORAGE_TYPE_BYTES, reinterpret_cast<intptr_t>(&bigBlob), 0},
      {"a string of 65,535 bytes", "big", STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>(big.c_str() + 1), 1},
  };
  // All rows run against one store, so an accepted row stays in it for the rows that follow.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StorageManager_setValue2(c.name, c.type, c.value), c.result);
  }
  EXPECT_EQ(getText("HomePage"), "keep");
  EXPECT_EQ(getText("odd"), "<absent>");
  EXPECT_EQ(getText("big").size(), 65535u);
  // A null output is refused even for a name that exists.
  EXPECT_EQ(StorageManager_getValue2("HomePage", nullptr), 0);
  EXPECT_EQ(StorageManager_getValue2(name65.c_str(), nullptr), 0);
  int32_t out = 0;
  EXPECT_EQ(StorageManager_getValue2(nullptr, &out), 0);
  EXPECT_EQ(StorageManager_removeValue(nullptr), 0);
  // Both messages must be present, since refusals are reported in two wordings. The capture was
  // cleared when the configuration was loaded, so they come from this test.
  EXPECT_TRUE(logged("assert failed! [StorageManager_setValue2]"));
  EXPECT_TRUE(logged("[StorageManager_setValue2] fault error."));
  ASSERT_EQ(StorageManager_flushForTest(), 1);
  // Index 1 is the value in the [type, value] pair. Reading it from the file shows that the
  // longest allowed string is saved whole and not just held in memory.
  EXPECT_EQ(recordsOf(dataFile())["big"][1].get<std::string>().size(), 65535u);
}

// Key building puts the parts together without a separator, so "grp" and "member" become
// "GCgrpmember". The rest checks how many names are listed and in what order.
TEST_F(Store, NamesKeysAndTheBuiltInList) {
  start();
  // The longest key built from two 64-byte names takes 2 + 64 + 64 bytes and a terminator, 131 in
  // all, so 160 leaves room.
  char buffer[160];
  EXPECT_STREQ(StorageManager_makeKey("userId", buffer), "GVuserId");
  EXPECT_STREQ(StorageManager_makeGroupKey("grp", "member", buffer), "GCgrpmember");
  EXPECT_EQ(Storage_checkStorageName(), 0);
  for (int i = 0; i < 20; ++i) StorageManager_setValue2(("GVname" + std::to_string(i)).c_str(), STORAGE_TYPE_INT, i);
  // With no array and capacity 0 the call returns the total, so a caller can size its array first.
  // Adding or dropping a built-in default changes the 60 expected here.
  const int count = StorageManager_getNames(nullptr, 0);
  EXPECT_EQ(count, 60) << "40 defaults and 20 values";
  // The array is filled with null so that a write past the given capacity of 50 would show in slot
  // 50.
  std::vector<const char *> names(60, nullptr);
  EXPECT_EQ(StorageManager_getNames(names.data(), 50), 50) << "the caller's capacity bounds the copy";
  EXPECT_EQ(names[50], nullptr);
  // With room to spare the result is the number of names, 60, and not the capacity of 65.
  std::vector<const char *> all(static_cast<size_t>(count) + 5, nullptr);
  EXPECT_EQ(StorageManager_getNames(all.data(), count + 5), count);
  EXPECT_STREQ(all[0], "upgrade_timer") << "key order: the first name stored";
}

// The defaults that depend on the configuration and config.ini.
TEST_F(Store, DefaultsFromTheConfiguration) {
  // Examples of the rules: time zone 0 gives 28800, which is 8 hours, -5 gives -5 * 3600 = -18000,
  // while 3600 and -13 pass unchanged. A configured volume of 40 or 0 is used as it is; 120 and -1
  // give 25, or the system's 64 when it has a volume. Resolution 5 stays 5 for operator 1 but
  // becomes 4 for operator 2.
  struct Case {
    int operatorId;
    int timeZone;
    int configVolume;
    int resolution;
    const char *systemVolume;  // set through item 210 first, or null
    int outputFormat, jsTimeZone, volume, outputStandard;
  } cases[] = {
      {1, 0, 120, 5, nullptr, 1, 28800, 25, 5},
      {2, -5, 40, 5, nullptr, 0, -18000, 40, 4},
      {5, 3600, -1, 7, nullptr, 0, 3600, 25, 7},
      {31, 12, 120, 2, "64", 1, 43200, 64, 2},
      {32, -13, 0, 2, nullptr, 1, -13, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.operatorId);
    // The loaded configuration is changed in memory, which works because the store has not started
    // yet in this round.
    ConfigureData *data = Configure_getData();
    ASSERT_NE(data, nullptr);
    data->system->operatorId = c.operatorId;
    data->system->timeZone = c.timeZone;
    data->system->resolution = static_cast<uint16_t>(c.resolution);
    data->applicationSet->volumeDefaultValue = c.configVolume;
    // Drops the sound state of the previous row; otherwise the 64 of the fourth row could show up
    // as the volume of the fifth.
    WbxSystemPorting_forgetSound();
    if (c.systemVolume) {
      useSimulator();
      ASSERT_EQ(tavrix_porting_system_set_info(210, c.systemVolume, 3), 0);
    } else {
      // Rows without a system volume run without the simulator's calls, so the configured volume
      // or the fallback decides.
      tavrix_porting_resetOps();
    }
    start();
    EXPECT_EQ(getInt("OutputFormat"), c.outputFormat);
    EXPECT_EQ(getInt("JsTimeZone"), c.jsTimeZone);
    EXPECT_EQ(getInt("volume"), c.volume) << "the stored default (not the exact name)";
    EXPECT_EQ(getInt("OutputStanderd"), c.outputStandard);
    // From here on the expected values are the same for every row: these defaults do not depend on
    // the settings changed above.
    EXPECT_EQ(getInt("standby_notifytime"), -1);
    EXPECT_EQ(getInt("upgrade_timer"), 10800);
    EXPECT_EQ(getText("VOutputPort"), "CVBS");
    EXPECT_EQ(getText("Charset"), "gbk");
    EXPECT_EQ(getInt("flag_AtBootChannel"), 65535);
    stop();
  }
  EXPECT_FALSE(fs::exists(dataFile())) << "defaults alone write no file";
}

// Shows which config.ini keys feed the store and what applies when a key is missing: mode 1,
// password "0000" and charset "gbk". For the mode, "No" and "n" both give 0, so neither case nor
// the full word matters.
TEST_F(Store, ConfigIniKeys) {
  struct Case {
    const char *ini;
    int initSetMode;
    const char *password;
    const char *charset;
  } cases[] = {
      {"", 1, "0000", "gbk"},
      {"init-set-mode = No\nstorage-default-password = 4321\nsystem-charset = utf-8\n", 0, "4321", "utf-8"},
      {"init-set-mode = yes\n", 1, "0000", "gbk"},
      {"init-set-mode = n\n", 0, "0000", "gbk"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ini);
    // Reloads the configuration while the store is stopped. Each row ends with stop() so that the
    // next start builds its defaults from the new text.
    configure(c.ini);
    start();
    EXPECT_EQ(StorageManager_getInitSetMode(), c.initSetMode);
    EXPECT_EQ(getText("password"), c.password);
    EXPECT_EQ(getText("Charset"), c.charset);
    stop();
  }
}

// The table print shows every value but those of names holding "pass".
TEST_F(Store, ThePrintHidesPasswords) {
  configure("storage-print-data-file = yes\nstorage-default-password = 9876\n");
  start();
  // With the print option on, start-up prints the table by itself, before any call to the print
  // function.
  EXPECT_TRUE(logged("[storage_print_datafile] name:'storage.dat' start ==>>"));
  // The name has "pass" at its end and not at its start, so the match has to look through the
  // whole name.
  ASSERT_EQ(StorageManager_setValue2("auth_pass", STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>("s3cret")), 1);
  ASSERT_EQ(StorageManager_setValue2("HomePage", STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>("visible")), 1);
  // Clears what start-up and the stores logged, so the searches below see the output of this one
  // print.
  sdktest::Capture::clear();
  StorageManager_printForTest();
  const std::string text = sdktest::Capture::all();
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  // This is the default password from config.ini, so defaults are masked as well as stored values.
  EXPECT_EQ(text.find("9876"), std::string::npos);
  // Guards the two negative checks above: they would also pass if the print had produced nothing.
  EXPECT_NE(text.find("visible"), std::string::npos);
  EXPECT_NE(text.find("***"), std::string::npos);
}

// After a restore the store holds the defaults, the next file has no record, and the next start
// loads that file (not the pre-restore backup); the backup follows the restored file.
TEST_F(Store, RestoreAllSettings) {
  start();
  ASSERT_EQ(StorageManager_setValue2("Saturation", STORAGE_TYPE_INT, 90), 1);
  ASSERT_EQ(StorageManager_setValue2("HomePage", STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>("x")), 1);
  ASSERT_EQ(StorageManager_flushForTest(), 1);
  // A second change and flush are needed to get a backup: the writer copies the existing file
  // before replacing it, so the backup now holds the state with 90 and "HomePage".
  ASSERT_EQ(StorageManager_setValue2("Saturation", STORAGE_TYPE_INT, 91), 1);
  ASSERT_EQ(StorageManager_flushForTest(), 1);
  ASSERT_TRUE(recordsOf(backupFile()).contains("HomePage"));
  restlreAllSetting();
  EXPECT_EQ(getInt("Saturation"), 50);
  // -999999 is what getInt returns for a missing name, so this default is gone until the next
  // start and not merely zero.
  EXPECT_EQ(getInt("upgrade_timer"), -999999) << "start-up-only defaults are not restored";
  EXPECT_EQ(getText("HomePage"), "<absent>");
  // There is no flush here on purpose: the restore itself has to count as a change that the writer
  // picks up.
  ASSERT_TRUE(waitFor([&] { return readBack(dataFile())["count"] == 0; }));
  // With no records the file is 48 bytes long.
  EXPECT_EQ(readBack(dataFile())["size"], 48);
  EXPECT_EQ(readBack(backupFile())["count"], 0) << "the backup holds the restored file too";
  // If the old backup had won at this start, "Saturation" would read 90 and "HomePage" would be
  // back.
  restart();
  EXPECT_EQ(getInt("Saturation"), 50);
  EXPECT_EQ(getText("HomePage"), "<absent>");
}

// The same data-file object on a further file: its own writer, the store results, typed reads.
TEST_F(Store, FurtherDataFiles) {
  EXPECT_EQ(StorageDataFile_open("extra.dat", 50), nullptr) << "only while the settings store is ready";
  start();
  StorageDataFile *file = StorageDataFile_open("extra.dat", 10);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(StorageDataFile_setInt(file, "a", 5), 1);
  // Here 0 means that nothing changed, which differs from StorageManager_setValue2, where an equal
  // value still gives 1. The refused type change below also gives 0, so the result does not tell
  // the two apart.
  EXPECT_EQ(StorageDataFile_setInt(file, "A", 5), 0) << "an equal value: nothing changes";
  EXPECT_EQ(StorageDataFile_setString(file, "s", "text"), 1);
  EXPECT_EQ(StorageDataFile_setString(file, "s", "text"), 0);
  const uint8_t bytes[3] = {7, 8, 9};
  EXPECT_EQ(StorageDataFile_setBytes(file, "b", bytes, 3), 1);
  EXPECT_EQ(StorageDataFile_setInt(file, "s", 1), 0) << "another type";
  int value = 0;
  const char *text = nullptr;
  const void *data = nullptr;
  int length = 0;
  EXPECT_EQ(StorageDataFile_getInt(file, "a", &value), 1);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(StorageDataFile_getInt(file, "s", &value), 0) << "not an integer";
  EXPECT_EQ(StorageDataFile_getString(file, "s", &text), 1);
  EXPECT_STREQ(text, "text");
  EXPECT_EQ(StorageDataFile_getBytes(file, "b", &data, &length), 1);
  EXPECT_EQ(length, 3);
  // The bare name lands in the same directory as storage.dat.
  const fs::path path = dir_ / "c" / "ffs" / "base" / "extra.dat";
  // No flush is called for this file, so the three records arrive through its own writer.
  ASSERT_TRUE(waitFor([&] { return fs::exists(path) && recordsOf(path).size() == 3; }));
  // The removal is followed at once by the close. The file is then read without waiting, so the
  // close itself must save the change.
  EXPECT_EQ(StorageDataFile_remove(file, "a"), 1);
  StorageDataFile_close(file);
  EXPECT_EQ(recordsOf(path).size(), 2u) << "the close writes a last time";
  // The handle is closed, so the file is opened anew; finding "s" shows that the records were
  // loaded from disk.
  file = StorageDataFile_open("extra.dat", 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(StorageDataFile_getString(file, "s", &text), 1);
  EXPECT_EQ(StorageDataFile_reset(file), 1);
  EXPECT_EQ(StorageDataFile_getString(file, "s", &text), 0);
  StorageDataFile_close(file);
  EXPECT_EQ(readBack(path)["count"], 0);
}

// Writes fields of each type to a file, checks the raw bytes, and reads them back. The fields
// carry no type mark, so the reads must follow the order of the writes.
TEST_F(Store, TypedFieldsOnHostFiles) {
  intptr_t out = sdk_file_open("fields.dat", "w");
  ASSERT_NE(out, 0);
  const int32_t i = -2;
  const uint16_t s = 0xBEEF;
  const uint8_t b = 0x7F;
  EXPECT_EQ(Storage_writeField(out, STORAGE_FIELD_INT, &i), 4);
  EXPECT_EQ(Storage_writeField(out, STORAGE_FIELD_SHORT, &s), 2);
  EXPECT_EQ(Storage_writeField(out, STORAGE_FIELD_BYTE, &b), 1);
  // A string takes four bytes before its text, and the result counts them: 4 + 5 = 9 here, 4 + 13
  // = 17 for the next, and 4 for the empty one.
  EXPECT_EQ(Storage_writeField(out, STORAGE_FIELD_STRING, "07:30"), 9);
  EXPECT_EQ(Storage_writeField(out, STORAGE_FIELD_STRING, "a longer text"), 17);
  EXPECT_EQ(Storage_writeField(out, STORAGE_FIELD_STRING, ""), 4);
  // An unknown field type gives -1 and adds nothing to the file; the read at the end of this test
  // finds the end right after the empty string.
  EXPECT_EQ(Storage_writeField(out, 9, &i), -1);
  sdk_file_close(out);
  std::ifstream raw(dir_ / "c" / "ffs" / "base" / "fields.dat", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  // -2 is stored as FE FF FF FF and 0xBEEF as EF BE, lowest byte first, followed by the single
  // byte 7F.
  EXPECT_EQ(bytes.substr(0, 7), std::string("\xFE\xFF\xFF\xFF\xEF\xBE\x7F", 7)) << "little-endian";

  intptr_t in = sdk_file_open("fields.dat", "r");
  ASSERT_NE(in, 0);
  int32_t i2 = 0;
  uint16_t s2 = 0;
  uint8_t b2 = 0;
  char text[8] = {};
  EXPECT_EQ(Storage_readField(in, STORAGE_FIELD_INT, &i2, 4), 1);
  EXPECT_EQ(Storage_readField(in, STORAGE_FIELD_SHORT, &s2, 2), 1);
  EXPECT_EQ(Storage_readField(in, STORAGE_FIELD_BYTE, &b2, 1), 1);
  EXPECT_EQ(Storage_readField(in, STORAGE_FIELD_STRING, text, sizeof text), 1);
  EXPECT_EQ(i2, -2);
  EXPECT_EQ(s2, 0xBEEF);
  EXPECT_EQ(b2, 0x7F);
  EXPECT_STREQ(text, "07:30");
  char small[8];
  // The fill makes a partial copy visible: after the refused read the first byte must still be
  // 'z'.
  std::memset(small, 'z', sizeof small);
  EXPECT_EQ(Storage_readField(in, STORAGE_FIELD_STRING, small, sizeof small), 0) << "13 bytes do not fit 8";
  EXPECT_EQ(small[0], 'z');
  // The refused read still moved past its 13 bytes. Otherwise this read would take the start of
  // that text for a length.
  EXPECT_EQ(Storage_readField(in, STORAGE_FIELD_STRING, small, sizeof small), 1) << "the empty string after it";
  EXPECT_EQ(Storage_readField(in, STORAGE_FIELD_INT, &i2, 4), 0) << "the end of the file";
  EXPECT_EQ(Storage_readField(in, STORAGE_FIELD_INT, &i2, 2), 0) << "no room";
  sdk_file_close(in);
}

}  // namespace
