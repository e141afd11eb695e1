// The runtime layer's parts that need no machine: memory files, the heap rule, the property
// lists, the launch state, platform requests, the calendar, the suite check over the test
// programs' class files and the native table against the built class library.

#include <gtest/gtest.h>

#include <time.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "../../../../../sdk/basesdk/tests/sdk_test_support.h"
#include "kfile.h"
#include "kit/kit_classcheck.h"
#include "kit_test_support.h"
#include "kvm_native.h"
#include "kvm_start.h"
#include "mc_mem.h"
#include "midp_properties.h"
#include "pcsl_util.h"
#include "runtime_md.h"
#include "sdk_module.h"

// Exercises the layer through its public functions, inside the test process and without starting a
// run. Much of what it touches is global, so the tests put it back: the suite image is set to null
// again, the KvmConfig fixture clears the property lists and launch state, and the "control"
// module is unregistered. The suite checks read compiled classes from the directories the build
// names. The last test compares the native table with the class library in both directions, so
// that neither a method without a row nor a row without a method goes unnoticed.
void vm_addNatives();

namespace {

namespace fs = std::filesystem;

TEST(KFile, OpensTheFourImagesByNameAnywhereInThePath) {
  static const uint8_t suite[] = {'P', 'K', 1, 2, 3};
  kfile_setSuite(suite, sizeof suite);
  KFile *file = kfile_open("/a/b/suite.jar", "rb");
  ASSERT_NE(file, nullptr);
  // The same pointer comes back, so the file reads the caller's bytes in place; they must outlive
  // the file, which is why the array is static.
  EXPECT_EQ(file->start, suite);
  EXPECT_EQ(file->length, 5);
  kfile_close(file);
  for (const char *name : {"jsr180.jar", "x/jsr75.jar", "wma20.jar"}) {
    KFile *image = kfile_open(name, "rb");
    EXPECT_NE(image, nullptr) << name;
    kfile_close(image);
  }
  // A name that contains none of the four images is refused, and so is a null path.
  EXPECT_EQ(kfile_open("x.zip", "rb"), nullptr);
  EXPECT_EQ(kfile_open(nullptr, "rb"), nullptr);
  // Setting null takes the suite away again, and opening it then fails.
  kfile_setSuite(nullptr, 0);
  EXPECT_EQ(kfile_open("suite.jar", "rb"), nullptr);
}

TEST(KFile, SeeksStayInsideTheImageAndReadsStopAtTheEnd) {
  static const uint8_t bytes[] = {10, 20, 30, 40, 50, 60, 70, 80};
  kfile_setSuite(bytes, sizeof bytes);
  KFile *file = kfile_open("suite.jar", "rb");
  ASSERT_NE(file, nullptr);
  struct Seek {
    long offset;
    int origin;
    int result;  // -1: refused, position unchanged
  };
  // The rows run in order on one file, and those with origin 1 start where the last accepted seek
  // stopped: from 3, an offset of 2 gives 5, then 4 would give 9 in an 8-byte image and is
  // refused. From the end, 3 and -3 both give 5, so the offset's sign does not matter there.
  const Seek table[] = {
      {3, 0, 3},  {9, 0, -1},  {-1, 0, -1},  // from the start
      {2, 1, 5},  {4, 1, -1},  {-6, 1, -1},  {-5, 1, 0},  // from the current position
      {0, 2, 8},  {-3, 2, 5},  {3, 2, 5},    {9, 2, -1},  {-9, 2, -1},  // from the end
  };
  kfile_seek(file, 3, 0);
  long position = 3;
  for (const Seek &s : table) {
    EXPECT_EQ(kfile_seek(file, s.offset, s.origin), s.result) << s.offset << "/" << s.origin;
    // A refused seek leaves the expected position alone, so the tell below also proves that the
    // file did not move.
    if (s.result >= 0) position = s.result;
    EXPECT_EQ(kfile_tell(file), position);
  }
  uint8_t buffer[16] = {};
  kfile_seek(file, 6, 0);
  // From position 6 only 70 and 80 are left, so a request for 16 bytes gives 2 and the next one
  // gives 0.
  EXPECT_EQ(kfile_read(file, buffer, 1, 16), 2u);
  EXPECT_EQ(buffer[0], 70);
  EXPECT_EQ(kfile_read(file, buffer, 1, 16), 0u);
  EXPECT_EQ(kfile_getc(file), -1);
  kfile_seek(file, 0, 0);
  EXPECT_EQ(kfile_getc(file), 10);
  // kfile_getc has moved the position to 1, so 7 of the 8 bytes are left. The request is 4 x 3 =
  // 12 bytes, and the result counts bytes, not whole items.
  EXPECT_EQ(kfile_read(file, buffer, 4, 3), 7u);  // size x count cut to what is left
  EXPECT_EQ(kfile_close(file), 0);
  kfile_setSuite(nullptr, 0);
}

// Fixture for tests that load a configuration. The property lists and the launch state are
// process-wide, so they are emptied before the base class tears down, and no test sees another's
// values.
class KvmConfig : public sdktest::SdkTest {
 protected:
  void TearDown() override {
    midp_properties_finalize();
    midp_clearCommandState();
    SdkTest::TearDown();
  }
  // Turns a missing property into "(null)", so it can be compared as a string without building one
  // from a null pointer.
  std::string systemProperty(const char *key) {
    const char *value = midp_getSystemProperty(key);
    return value ? value : "(null)";
  }
};

TEST_F(KvmConfig, HeapRuleWithAndWithoutTheThreeKeys) {
  struct Case {
    const char *config;
    int32_t requested;
    int32_t heap;
  };
  // Without the three keys the request is in bytes and is held between 0x100000 and 0x400000:
  // 524288 rises to the lower bound and 0x500000 falls to the upper. With all three, a request of
  // 0 takes the default, and others are held between minimum and maximum in KiB, so 100 becomes
  // 1024 KiB. One missing or unreadable key brings back the first rule. The keys are matched in
  // exactly the spelling used here.
  const Case table[] = {
      {"", 524288, 0x100000},
      {"", 0x400000, 0x400000},
      {"", 0x500000, 0x400000},
      {"", 0x200000, 0x200000},
      {"kvm-javaheap-minszie = 1024\nkvm-javaheap-maxsize = 8192\nkvm-javaheap-defalutsize = 2048\n", 0, 2048 * 1024},
      {"kvm-javaheap-minszie = 1024\nkvm-javaheap-maxsize = 8192\nkvm-javaheap-defalutsize = 2048\n", 4096, 4096 * 1024},
      {"kvm-javaheap-minszie = 1024\nkvm-javaheap-maxsize = 8192\nkvm-javaheap-defalutsize = 2048\n", 100, 1024 * 1024},
      // The request is compared with KiB as it stands: bytes far above the maximum.
      {"kvm-javaheap-minszie = 1024\nkvm-javaheap-maxsize = 8192\nkvm-javaheap-defalutsize = 2048\n", 0x500000, 8192 * 1024},
      // A key that "%u" cannot read counts as absent.
      {"kvm-javaheap-minszie = abc\nkvm-javaheap-maxsize = 8192\nkvm-javaheap-defalutsize = 2048\n", 524288, 0x100000},
      {"kvm-javaheap-maxsize = 8192\nkvm-javaheap-defalutsize = 2048\n", 0x500000, 0x400000},
  };
  for (const Case &c : table) {
    loadConfig(c.config);
    EXPECT_EQ(kvm_heapSizeFor(c.requested), c.heap) << c.config << " / " << c.requested;
  }
}

TEST_F(KvmConfig, PropertyListsAsFilledAtStart) {
  loadConfig("");
  midp_properties_initialize();
  EXPECT_STREQ(midp_getConfigProperty("microedition.platform"), "j2me");
  EXPECT_STREQ(midp_getConfigProperty("com.sun.midp.lcdui.eventHandler"), "com.sun.midp.lcdui.DefaultEventHandler");
  EXPECT_STREQ(midp_getConfigProperty("com.sun.midp,midlet.platformRequestCommand"), "explore.exe");
  EXPECT_EQ(midp_getConfigProperty("no.such.key"), nullptr);
  // The implementation list is not the machine's system list.
  EXPECT_EQ(kvm_getSystemProperty("system.jam_space"), nullptr);
  EXPECT_STREQ(kvm_getSystemProperty("microedition.encoding"), "GB2312");
  EXPECT_EQ(systemProperty("http-user-agent"), "Mozilla/4.0 (compatiable; MSIE 6.0; UVO Tavrix 3.0; unknown)");
  EXPECT_EQ(systemProperty("kvm-reduce-repaint"), "(null)");
  // Filling again replaces values and adds no second entry.
  midp_setSystemProperty("microedition.platform", "other");
  midp_properties_initialize();
  EXPECT_STREQ(midp_getSystemProperty("microedition.platform"), "j2me");
  // Walks the list itself, because a lookup by key would not reveal a second entry with the same
  // name.
  int count = 0;
  for (MidpProperty *p = *midp_systemProperties(); p; p = p->next) count += std::strcmp(p->key, "microedition.platform") == 0;
  EXPECT_EQ(count, 1);
  midp_properties_finalize();
  // Finalizing empties the list, so even a key that was filled at start is gone.
  EXPECT_EQ(midp_getSystemProperty("microedition.platform"), nullptr);

  // A second start with other settings shows that configured values replace the built-in agent and
  // add the repaint key, which was absent above.
  loadConfig("user-agent = TestAgent/1.0\nkvm-reduce-repaint = 1\n");
  midp_properties_initialize();
  EXPECT_EQ(systemProperty("http-user-agent"), "TestAgent/1.0");
  EXPECT_EQ(systemProperty("kvm-reduce-repaint"), "1");
}

TEST_F(KvmConfig, OutputLevelRule) {
  struct Case {
    const char *config;
    const char *level;
  };
  // With neither key the level is 7. Where both are given, kvm-debug-level wins, 3 over 5, except
  // in the row where debug-level is 0, which gives 0. The values 9 and 12 also end as 0.
  const Case table[] = {
      {"kvm-debug-level = 9\n", "0"},
      {"debug-level = 5\n", "5"},
      {"debug-level = 0\nkvm-debug-level = 6\n", "0"},
      {"", "7"},
      {"kvm-debug-level = 3\ndebug-level = 5\n", "3"},
      {"kvm-debug-level = 12\n", "0"},
  };
  for (const Case &c : table) {
    loadConfig(c.config);
    midp_properties_initialize();
    EXPECT_EQ(systemProperty("System.out.level"), c.level) << c.config;
    // Emptied after each row, so a level left by one configuration cannot satisfy the next.
    midp_properties_finalize();
  }
}

TEST(CommandState, SlotsTakeTheirKindAndRefuseTheRest) {
  EXPECT_EQ(midp_setCommandState(3, 8), 0);
  EXPECT_EQ(midp_getCommandState(3), 8);
  EXPECT_EQ(midp_setCommandState(4, 5), 0);
  EXPECT_EQ(midp_getCommandState(4), 1);  // a boolean keeps 0 or 1
  // String slots take their text as a pointer cast to intptr_t, the same form in which
  // midp_getCommandState returns it.
  EXPECT_EQ(midp_setCommandState(12, reinterpret_cast<intptr_t>("Hello")), 0);
  EXPECT_STREQ(reinterpret_cast<const char *>(midp_getCommandState(12)), "Hello");
  EXPECT_EQ(midp_setCommandState(12, 0), -1);  // a string slot refuses null and keeps its value
  EXPECT_STREQ(reinterpret_cast<const char *>(midp_getCommandState(12)), "Hello");
  // Slot 16 accepts a string and reports success, yet reads back as 0.
  EXPECT_EQ(midp_setCommandState(16, reinterpret_cast<intptr_t>("ignored")), 0);
  EXPECT_EQ(midp_getCommandState(16), 0);
  // The values just outside the slots, 0 and 18, are refused along with a negative one.
  for (int slot : {0, 18, -1}) EXPECT_EQ(midp_setCommandState(slot, 1), -1) << slot;
  midp_clearCommandState();
  EXPECT_EQ(midp_getCommandState(3), 0);
  EXPECT_EQ(midp_getCommandState(12), 0);
  EXPECT_EQ(midp_commandState_initialize(), 0);
}

TEST(NarrowChars, KeepsTheLowByteOfEachUnit) {
  const uint16_t units[] = {'a', 0x4E2D, 'z'};
  char *narrow = midp_narrowChars(units, 3);
  ASSERT_NE(narrow, nullptr);
  // Four bytes are compared for three units, so the terminating zero is checked too. 0x4E2D keeps
  // only 0x2D.
  EXPECT_EQ(std::string(narrow, 4), std::string("a\x2Dz\0", 4));
  McMem_free(narrow, __FILE__, __LINE__);
  EXPECT_EQ(midp_narrowChars(nullptr, 3), nullptr);
}

// The "control" table as the middleware registers it, slot 12 recording its request.
std::string gOpened;
// Returns 1, unlike the 0 of a request that goes nowhere, so the test can tell that the slot's own
// result is passed back.
int recordOpenUri(int, const char *uri) {
  gOpened = uri ? uri : "(null)";
  return 1;
}

TEST(PlatformRequest, ReachesTheControlTablesOpenUriSlot) {
  sdk_modBridge_initialize();
  void *slots[21] = {};
  // The index must agree with the place of openUri in the ControlHead struct of
  // system_natives.cpp.
  slots[12] = reinterpret_cast<void *>(&recordOpenUri);
  SdkModule record{nullptr, nullptr, nullptr, nullptr, slots};
  ASSERT_EQ(sdk_registerModule("control", &record), 1);
  gOpened.clear();
  EXPECT_EQ(midp_platformRequest(""), 0);
  EXPECT_EQ(midp_platformRequest(nullptr), 0);
  // The recorder was not called: empty and null addresses are turned away although a table is
  // registered.
  EXPECT_EQ(gOpened, "");
  EXPECT_EQ(midp_platformRequest("http://example.test/a"), 1);
  EXPECT_EQ(gOpened, "http://example.test/a");
  sdk_unregisterModule("control");
  // With the module gone the request returns 0 and does not reach the old slot.
  EXPECT_EQ(midp_platformRequest("http://example.test/b"), 0);
}

TEST(RuntimeMd, CalendarFieldsAreTheLocalTimeOfTheMachinesClock) {
  const uint32_t *calendar = nullptr;
  int64_t before = 0, after = 0;
  // If the second turned between the two clock reads, the calendar could belong to either one.
  // Reads at 1999 ms and 2001 ms give 1 and 2, so the loop goes round again.
  do {  // both reads within one second
    pcsl_util_currentTimeMillis(&before);
    calendar = runtime_md_calendar();
    pcsl_util_currentTimeMillis(&after);
  } while (before / 1000 != after / 1000);
  PcslLocalTime now{};
  ASSERT_EQ(pcsl_util_getLocalTime(&now), 0);
  EXPECT_EQ(calendar[1], static_cast<uint32_t>(now.year));
  EXPECT_EQ(calendar[2], static_cast<uint32_t>(now.month - 1));  // 0 = January
  EXPECT_EQ(calendar[5], static_cast<uint32_t>(now.day));
  EXPECT_EQ(calendar[10], static_cast<uint32_t>(now.hour));  // hour of the day
  EXPECT_EQ(calendar[12], static_cast<uint32_t>(now.minute));
  // Entries that runtime_md_calendar does not fill must stay zero.
  for (int i : {0, 3, 4, 6, 7, 8, 9, 11}) EXPECT_EQ(calendar[i], 0u) << i;
  EXPECT_LT(calendar[14], 1000u);
  // The date agrees with the C library's local time of the same second.
  const time_t seconds = static_cast<time_t>(before / 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  // The local time was read after the loop, so the second may have moved on; the comparison is
  // then skipped instead of failing.
  if (now.second == local.tm_sec) {
    EXPECT_EQ(calendar[1], static_cast<uint32_t>(local.tm_year + 1900));
    EXPECT_EQ(calendar[2], static_cast<uint32_t>(local.tm_mon));
    EXPECT_EQ(calendar[10], static_cast<uint32_t>(local.tm_hour));
  }
}

TEST(RuntimeMd, HeapIsZeroedAndAligned) {
  // A size that is not a multiple of 4 shows that the size itself need not be aligned.
  int32_t size = 1001;
  void *raw = nullptr;
  auto *heap = static_cast<uint8_t *>(runtime_md_allocateHeap(&size, &raw));
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(heap) % 4, 0u);
  EXPECT_GE(heap, raw);
  // Rounding up moves the start by at most 3 bytes, which is just the spare room allocated.
  EXPECT_LE(heap, static_cast<uint8_t *>(raw) + 3);
  for (int i = 0; i < size; ++i) ASSERT_EQ(heap[i], 0) << i;
  // The raw address is freed, since the aligned one may lie inside the block.
  McMem_free(raw, __FILE__, __LINE__);
}

// ---- the suite check over the test programs' own class files.

bool allowed(const std::string &name, const std::string &bytes, std::string *reason) {
  return kit::classcheck::suiteClassAllowed(name, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), reason);
}

TEST(SuiteCheck, RefusesReflectionProcessesFilesAndInvokedynamic) {
  struct Case {
    const char *name;
    bool ok;
    const char *why;
  };
  const Case table[] = {
      {"KitHello", true, ""},
      {"KitAsync", true, ""},
      {"KitAsync$1", true, ""},
      {"KitUsesExec", false, "java/lang/Runtime.exec"},
      {"KitUsesFile", false, "java/io/File"},
      {"KitUsesForName", false, "java/lang/Class.forName"},
      {"KitUsesLambda", false, "invokedynamic"},
      {"KitUsesLoader", false, "java/lang/Class.getClassLoader"},
      {"KitConcat", true, ""},
      {"KitCommand", true, ""},
  };
  for (const Case &c : table) {
    const std::string bytes = kittest::readFile(fs::path(KIT_PROGRAMS_DIR) / (std::string(c.name) + ".class"));
    ASSERT_FALSE(bytes.empty()) << c.name;
    std::string reason;
    EXPECT_EQ(allowed(c.name, bytes, &reason), c.ok) << c.name << ": " << reason;
    // An allowed class has an empty text here, which find locates at 0 in any string, so this line
    // only tests the refused ones.
    EXPECT_NE(reason.find(c.why), std::string::npos) << c.name << ": " << reason;
  }
}

// Newer Java compilers turn string concatenation into invokedynamic. The class of the same name in
// KIT_PROGRAMS_DIR passes the check above, so the class file's contents decide here, not its name.
TEST(SuiteCheck, ConcatenationCompiledForANewerReleaseIsRefused) {
  const std::string bytes = kittest::readFile(fs::path(KIT_PROGRAMS17_DIR) / "KitConcat.class");
  ASSERT_FALSE(bytes.empty());
  std::string reason;
  EXPECT_FALSE(allowed("KitConcat", bytes, &reason));
  EXPECT_NE(reason.find("invokedynamic"), std::string::npos) << reason;
}

TEST(SuiteCheck, RefusesPlatformPackagesAndBrokenPools) {
  // One valid class file serves as the base for all cases below: under other names, cut short and
  // with a damaged byte.
  const std::string good = kittest::readFile(fs::path(KIT_PROGRAMS_DIR) / "KitThrow.class");
  ASSERT_GT(good.size(), 20u);
  std::string reason;
  for (const char *name : {"java/lang/Foo", "com/sun/midp/Evil", "com/sun/cldc/kit/RunLoader", "javax/Foo"})
    EXPECT_FALSE(allowed(name, good, &reason)) << name;
  EXPECT_TRUE(allowed("KitThrow", good, &reason)) << reason;
  // Every truncation is refused without reading past the end.
  for (size_t cut = 0; cut < 200 && cut < good.size(); ++cut) {
    const std::string part = good.substr(0, cut);
    const std::string copy(part);  // exactly the bytes: a read past them is a sanitizer error
    // A class file needs 10 bytes for its magic number, two version fields and constant pool
    // count, so anything shorter must be refused. For longer cuts the result is not asserted; the
    // call is made only to show that it stays within the bytes.
    if (cut < 10) EXPECT_FALSE(allowed("KitThrow", copy, &reason)) << cut;
    else allowed("KitThrow", copy, &reason);
  }
  // A bad tag and an index out of range.
  std::string badTag = good;
  // Offset 10 follows the 10 header bytes and holds the tag of the first constant pool entry; 99
  // is not a tag the class file format defines.
  badTag[10] = 99;
  EXPECT_FALSE(allowed("KitThrow", badTag, &reason));
  EXPECT_NE(reason.find("tag"), std::string::npos) << reason;
  // A pool count of 2 makes index 1 the only valid entry. That entry is a class reference, tag 7,
  // whose name index is 9. The length 13 is given because the literal contains zero bytes.
  const std::string outOfRange = std::string("\xCA\xFE\xBA\xBE\0\0\0\x34\0\x02\x07\0\x09", 13);
  EXPECT_FALSE(allowed("KitThrow", outOfRange, &reason));
  EXPECT_NE(reason.find("out of range"), std::string::npos) << reason;
}

// ---- the native table against the built class library.

TEST(NativeTable, EveryNativeOfTheLibraryHasItsRowAndEveryRowItsMethod) {
  // The rows have to be registered before they are listed or looked up.
  vm_addNatives();
  const KvmNativeRow *const *rows = nullptr;
  const int count = kvm_listNatives(&rows);
  ASSERT_GT(count, 0);
  std::set<std::string> declared;
  for (const auto &entry : fs::recursive_directory_iterator(KIT_CLASSES_DIR)) {
    if (entry.path().extension() != ".class") continue;
    for (const auto &m : kittest::nativeMethodsOf(kittest::readFile(entry.path()))) {
      if (m.className == "com/sun/cldc/kit/RunLoader") continue;  // the kit's own loader natives
      if (m.className.rfind("javax/microedition/lcdui/", 0) == 0) continue;  // the MIDP layer's rows
      if (m.className.rfind("com/sun/midp/ssl/", 0) == 0) continue;  // the MIDP layer's SSL rows
      // The descriptor is part of the key, so overloads of one method count as separate natives.
      declared.insert(m.className + "." + m.name + m.descriptor);
      const KvmNativeRow *row = kvm_findNative(m.className.c_str(), m.name.c_str(), m.descriptor.c_str());
      EXPECT_NE(row, nullptr) << "no row for " << m.className << "." << m.name << m.descriptor;
    }
  }
  int hostRows = 0;
  for (int i = 0; i < count; ++i) {
    const KvmNativeRow *row = rows[i];
    const std::string key = std::string(row->className) + "." + row->name + row->descriptor;
    // Host rows carry no entry function and belong to java/lang/Class. They leave the loop here,
    // before the checks that demand a declared method and a non-null entry.
    if (row->kind == KVM_NATIVE_HOST) {
      ++hostRows;
      EXPECT_STREQ(row->className, "java/lang/Class");
      EXPECT_EQ(row->entry, nullptr) << key;
      continue;
    }
    if (std::string(row->className).rfind("Kit", 0) == 0) continue;  // the tests' own rows
    // The reverse direction: a row whose method was renamed or removed from the library fails
    // here, as does one with a wrong descriptor.
    EXPECT_TRUE(declared.count(key)) << "the library declares no native " << key;
    EXPECT_NE(row->entry, nullptr) << key;
  }
  // Pins the number of host rows, so adding or dropping one has to be reflected in this test.
  EXPECT_EQ(hostRows, 3);
}

}  // namespace
