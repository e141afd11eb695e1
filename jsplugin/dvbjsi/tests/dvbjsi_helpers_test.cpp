// The shared member rules as tables: numbers, ids and texts read from page values, the class
// check of object arguments, the modulation names both ways, digit re-reading, the allocation
// wrapper's countdown, and the suspend operation at the rig's recording "control" table.
#include "dvbjsi_helpers.h"
#include "dvbjsi_lists.h"
#include "dvbjsi_rig.h"

#include <cstring>
#include <string>
#include <vector>

namespace dvbjsitest {
namespace {

using dvbjsi::Answer;
using DvbjsiHelpers = TwoPages;

// A flag is 1 exactly when the ToInt32 result is nonzero, which differs from JavaScript
// truthiness: Infinity and 0.5 are truthy in a page but convert to 0 and so read as flag 0.
TEST_F(DvbjsiHelpers, NumbersAreReadByToInt32AndIdsKeepTheirLow16Bits) {
  // The value, then what it reads as a number, an id and a flag.
  struct Case { const char *script; int32_t number; uint16_t id; int flag; };
  // ToInt32 drops the fraction, then wraps modulo 2^32, and the id is the low half of that result.
  // 4294967297 is 2^32 + 1 and wraps to 1. 65537.9 becomes 65537, or 0x10001, whose low 16 bits
  // are 1. 1e20 wraps to 1661992960, which is 25360 * 65536, so its id is 0 while its flag is
  // still 1.
  const Case cases[] = {
      {"NaN", 0, 0, 0},
      {"Infinity", 0, 0, 0},
      {"-Infinity", 0, 0, 0},
      {"1e20", 1661992960, 0, 1},
      {"-0", 0, 0, 0},
      {"4294967297", 1, 1, 1},
      {"-1", -1, 65535, 1},
      {"65537.9", 65537, 1, 1},
      {"'12'", 12, 12, 1},
      {"0.5", 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    JSValueRef v = jsEval(pageA, c.script);
    JSValueRef exception = nullptr;
    EXPECT_EQ(dvbjsi::readInt32(pageA, v, &exception), c.number);
    EXPECT_EQ(dvbjsi::readId16(pageA, v, &exception), c.id);
    EXPECT_EQ(dvbjsi::readFlag(pageA, v, &exception), c.flag);
    // One exception slot serves all three reads, so a conversion that raised anything in any of
    // them would show here.
    EXPECT_EQ(exception, nullptr);
  }
  // The page's own value throwing during conversion: the exception is left for the page.
  JSValueRef exception = nullptr;
  // The 0 returned here is also a legal reading, so a caller can tell failure from a real zero
  // only by looking at the exception.
  EXPECT_EQ(dvbjsi::readInt32(pageA, jsEval(pageA, "({valueOf() { throw new Error('mine'); }})"), &exception), 0);
  ASSERT_NE(exception, nullptr);
  EXPECT_EQ(jsText(pageA, exception), "Error: mine");
}

TEST_F(DvbjsiHelpers, TextsAreCutOnACharacterBoundaryAndEndAtAnEmbeddedNul) {
  std::string zhong300;
  for (int i = 0; i < 100; ++i) zhong300 += "中";
  ASSERT_EQ(zhong300.size(), 300u);
  struct Case {
    std::string script;
    size_t size;
    std::string expected;
  };
  // The size counts the terminating NUL. Room for 260 leaves 259 bytes of text, and 259 / 3 gives
  // 86 three-byte characters, 258 bytes, with the last byte unused rather than filled with part of
  // a character. In the same way 'a中' needs 1 + 3 + 1 = 5 bytes, and with 4 only the "a" remains.
  const Case cases[] = {
      {"'" + zhong300 + "'", 260, zhong300.substr(0, 258)},  // 86 whole characters
      {"'" + zhong300 + "'", 301, zhong300},
      {"'abc'", 4, "abc"},
      {"'abcd'", 4, "abc"},
      {"'a中'", 5, "a中"},
      {"'a中'", 4, "a"},
      {"'\\uD83D\\uDE00'", 5, "\xF0\x9F\x98\x80"},  // a character beyond U+FFFF, whole
      {"'ab\\0cd'", 16, "ab"},
      {"'\\uD800x'", 16, "\xEF\xBF\xBDx"},  // a lone surrogate, replaced by the converter
      {"12.5", 16, "12.5"},
      {"'anything'", 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script.substr(0, 20) + " into " + std::to_string(c.size));
    // The fill of 'x' makes a forgotten terminator visible: the comparison below reads the buffer
    // up to its first NUL, so stray fill would lengthen the text.
    std::vector<char> buffer(c.size, 'x');
    // The returned length is that of the text as stored, without the NUL: 2 for 'ab\0cd', not the
    // 5 characters the page holds.
    const size_t n = dvbjsi::readText(pageA, jsEval(pageA, c.script), buffer.data(), buffer.size(), nullptr);
    EXPECT_EQ(n, c.expected.size());
    EXPECT_EQ(std::string(buffer.data()), c.expected);
  }
  char none[1] = {'x'};
  // With size 0 there is no room even for the terminator, unlike size 1 above, which stores an
  // empty text.
  EXPECT_EQ(dvbjsi::readText(pageA, jsEval(pageA, "'a'"), none, 0, nullptr), 0u);
  EXPECT_EQ(none[0], 'x') << "an empty buffer is not written";
}

TEST_F(DvbjsiHelpers, ModulationNamesBothWaysAndDigitRereading) {
  // The position in this table is the code. Codes 0 and 12 share one name, so the way back from a
  // name cannot return 12.
  const std::vector<std::string> names = {"unknow-QAM", "16-QAM",   "32-QAM",   "64-QAM", "128-QAM",
                                          "256-QAM",    "512-QAM",  "1024-QAM", "2048-QAM", "4096-QAM",
                                          "8PSK",       "QPSK",     "unknow-QAM"};
  for (int code = 0; code <= 12; ++code) EXPECT_EQ(dvbjsi::modulationName(code), names[code]) << code;
  EXPECT_STREQ(dvbjsi::modulationName(-1), "unknow-QAM");
  struct In {
    const char *name;
    int highest;
    int code;
  };
  // Matching ignores case but needs the exact spelling, so "64QAM" without its hyphen gives 0. A
  // code above the caller's highest also becomes 0: 1024-QAM is code 7, refused when the highest
  // is 5 and given when it is 9.
  const In inputs[] = {{"64-qam", 11, 3}, {"8psk", 11, 10}, {"QpSk", 11, 11}, {"16-QAM", 5, 1},
                       {"1024-QAM", 5, 0}, {"1024-qam", 9, 7}, {"64QAM", 11, 0}, {"unknow-QAM", 11, 0},
                       {"", 11, 0},        {nullptr, 11, 0}};
  for (const In &in : inputs) EXPECT_EQ(dvbjsi::modulationCode(in.name, in.highest), in.code) << (in.name ? in.name : "null");

  // The decimal digits are taken as hexadecimal digits, so 714 becomes 0x714, which is 1812. Eight
  // digits fill the 32 bits, which makes 99999999 the largest number accepted; a ninth digit or a
  // negative number gives 0.
  const std::pair<int32_t, uint32_t> digits[] = {{714, 0x714},           {6875, 0x6875}, {0, 0},
                                                 {99999999, 0x99999999u}, {100000000, 0}, {-1, 0}};
  for (auto [number, bcd] : digits) EXPECT_EQ(dvbjsi::rereadDigits(number), bcd) << number;
}

// Two test-only classes built like the module's: objects of the accepted class give their
// record; every other value is "no record".
void recordFinalize(JSObjectRef object) { dvbjsi::release(jscore_object_get_private(object)); }
JSClassDefinition testDefinition(const char *name) {
  JSClassDefinition d = kJSClassDefinitionEmpty;
  d.className = name;
  d.finalize = recordFinalize;
  return d;
}

TEST_F(DvbjsiHelpers, AnObjectArgumentGivesItsRecordOnlyWhenItIsOfAnAcceptedClass) {
  const JSClassDefinition wanted = testDefinition("TestRecord"), other = testDefinition("OtherRecord"),
                          unmade = testDefinition("NeverMade");
  // Each slot points at its definition instead of holding a copy, so the definitions are declared
  // first and outlive the slots.
  dvbjsi::ClassSlot wantedSlot{&wanted}, otherSlot{&other}, unmadeSlot{&unmade};
  // The objects below are made from slot.handle directly, so both handles have to exist by then.
  // The third slot is deliberately left without one.
  ASSERT_NE(dvbjsi::classHandle(wantedSlot), nullptr);
  ASSERT_NE(dvbjsi::classHandle(otherSlot), nullptr);
  // Records come from the module's allocator because recordFinalize gives them back through
  // dvbjsi::release; memory from elsewhere would not match that release.
  void *record = dvbjsi::allocate(1, 64);
  void *otherRecord = dvbjsi::allocate(1, 8);
  JSObjectRef mine = jscore_object_make(pageA, wantedSlot.handle, record);
  JSObjectRef foreign = jscore_object_make(pageA, otherSlot.handle, otherRecord);
  JSObjectRef empty = jscore_object_make(pageA, wantedSlot.handle, nullptr);
  BrellianService service{};
  const BrellianService *services[] = {&service};
  JSObjectRef list = DVBServiceList_makeObject(pageA, services, 1, 0);  // a box object with a holder
  ASSERT_NE(list, nullptr);
  const JSObjectRef global = jscore_context_get_global_object(pageA);
  // Setting the objects on the global object lets the scripts name them and also keeps them
  // reachable, so a collection cannot finalize them before the checks are done.
  for (auto [name, object] : {std::pair{"mine", mine}, std::pair{"foreign", foreign}, std::pair{"empty", empty},
                              std::pair{"list", list}}) {
    JSStringRef n = JSStringCreateWithUTF8CString(name);
    JSObjectSetProperty(pageA, global, n, object, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(n);
  }
  EXPECT_EQ(dvbjsi::recordOf(pageA, jsEval(pageA, "mine"), {&wantedSlot}), record);
  // One matching class among those listed is enough, whatever its place in the list.
  EXPECT_EQ(dvbjsi::recordOf(pageA, jsEval(pageA, "mine"), {&otherSlot, &wantedSlot}), record);
  struct Case {
    const char *script;
    const char *why;
  };
  // The first two rows carry private data that is not null, so a test for private data alone would
  // hand out memory of the wrong type. The class has to be checked before the pointer is used.
  const Case none[] = {{"foreign", "an object of another class, with a record of its own"},
                       {"list", "a DVBServiceList, whose private data is its holder"},
                       {"empty", "an object of the class without a record"},
                       {"({})", "a page's plain object"},
                       {"({__proto__: mine})", "a plain object inheriting from one"},
                       {"42", "a number"},
                       {"'mine'", "a text"},
                       {"null", "null"},
                       {"undefined", "undefined"}};
  for (const Case &c : none) EXPECT_EQ(dvbjsi::recordOf(pageA, jsEval(pageA, c.script), {&wantedSlot}), nullptr) << c.why;
  // A class never made has no objects: nothing is accepted through it.
  EXPECT_EQ(dvbjsi::recordOf(pageA, jsEval(pageA, "mine"), {&unmadeSlot}), nullptr);
  // Clearing the names removes the page's references, so the collection that follows may finalize
  // the objects and give back their records.
  jsEval(pageA, "mine = foreign = empty = list = undefined");
  jscore_garbage_collect(pageA);
  dvbjsi::releaseClass(wantedSlot);
  dvbjsi::releaseClass(otherSlot);
}

// A test-only class built as the module builds its classes: a record copy as private data, a
// read-only id, a read-write level and a member that hands out a new object on every read.
struct ConventionRecord {
  uint16_t id;
  int32_t level;
};
int g_levelWrites = 0;
// Declared ahead because the definitions form a circle: conventionCopy needs the slot, the slot
// needs kConvention, and kConvention's value table names conventionCopy.
dvbjsi::ClassSlot &conventionSlot();
JSValueRef conventionId(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const auto *r = static_cast<const ConventionRecord *>(jscore_object_get_private(object));
  return r ? dvbjsi::makeId16(ctx, r->id) : jscore_value_make_undefined(ctx);
}
JSValueRef conventionLevel(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const auto *r = static_cast<const ConventionRecord *>(jscore_object_get_private(object));
  return r ? jscore_value_make_number(ctx, r->level) : jscore_value_make_undefined(ctx);
}
// Returning true tells the engine that the write was handled here; false would make it go on
// looking for another place to store the value.
bool conventionSetLevel(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *exception) {
  ++g_levelWrites;
  auto *r = static_cast<ConventionRecord *>(jscore_object_get_private(object));
  if (r) r->level = dvbjsi::readInt32(ctx, value, exception);
  return true;
}
JSValueRef conventionCopy(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const void *r = jscore_object_get_private(object);
  JSObjectRef copy = dvbjsi::makeRecordObject(ctx, conventionSlot(), r, sizeof(ConventionRecord));
  return copy ? copy : jscore_value_make_null(ctx);
}
// The id entry has neither a setter nor a read-only attribute, and a write to it raises the
// TypeError expected further down. The entry with a null name ends the table.
const JSStaticValue kConventionValues[] = {{"id", conventionId, nullptr, 0},
                                           {"level", conventionLevel, conventionSetLevel, 0},
                                           {"copy", conventionCopy, nullptr, 0},
                                           {nullptr, nullptr, nullptr, 0}};
const JSClassDefinition kConvention = [] {
  JSClassDefinition d = kJSClassDefinitionEmpty;
  d.className = "TestConvention";
  d.staticValues = kConventionValues;
  d.finalize = dvbjsi::finalizeRecord;
  return d;
}();
dvbjsi::ClassSlot &conventionSlot() {
  static dvbjsi::ClassSlot slot{&kConvention};
  return slot;
}

TEST_F(DvbjsiHelpers, AClassIsMadeOnFirstUseMadeAgainAfterItsReleaseAndItsValuesKeepTheEngineRules) {
  dvbjsi::ClassSlot &slot = conventionSlot();
  // The slot is static and its counters outlast a single test, so the checks compare against these
  // starting values rather than fixed numbers.
  const int made = slot.made, released = slot.released;
  ASSERT_EQ(slot.handle, nullptr);
  const ConventionRecord record{0xFFFF, 4};
  JSObjectRef object = dvbjsi::makeRecordObject(pageA, slot, &record, sizeof record);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(slot.made, made + 1);
  JSStringRef name = JSStringCreateWithUTF8CString("o");
  JSObjectSetProperty(pageA, globalA(), name, object, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(name);
  EXPECT_EQ(jsEvalText(pageA, "o.id + ':' + o.level"), "65535:4");
  // Every read of a member that hands out an object gives a new object with an equal record.
  EXPECT_EQ(jsEvalText(pageA, "o.copy === o.copy"), "false");
  EXPECT_EQ(jsEvalText(pageA, "o.copy.id + ':' + o.copy.level"), "65535:4");
  EXPECT_EQ(slot.made, made + 1) << "one handle serves every object";
  // A value without a setter: the engine's own answer, and nothing reaches the class.
  g_levelWrites = 0;
  EXPECT_EQ(jsEvalText(pageA, "try { o.id = 5; 'written' } catch (e) { e.name + ':' + e.message }"),
            "TypeError:Attempt to set a property that is not settable.");
  EXPECT_EQ(jsEvalText(pageA, "o.id"), "65535");
  EXPECT_EQ(g_levelWrites, 0);
  EXPECT_EQ(jsEvalText(pageA, "o.level = 9; o.level"), "9");
  EXPECT_EQ(g_levelWrites, 1);
  // Released (as a destroy callback does), the handle is made again on the next use; objects
  // made before stay readable.
  dvbjsi::releaseClass(slot);
  EXPECT_EQ(slot.handle, nullptr);
  EXPECT_EQ(slot.released, released + 1);
  // Reading o.copy makes a new object and so needs the class again, which is what remakes the
  // handle. The copy shows 9 because it is taken from the record as it stands now, after the
  // write.
  EXPECT_EQ(jsEvalText(pageA, "o.copy.level"), "9");
  EXPECT_NE(slot.handle, nullptr);
  EXPECT_EQ(slot.made, made + 2);
  jsEval(pageA, "o = undefined");
  jscore_garbage_collect(pageA);
  // Leaves the slot without a handle, as the assertion at the start of this test requires if it
  // runs again in the same process.
  dvbjsi::releaseClass(slot);
}

TEST_F(DvbjsiHelpers, TheNthAllocationFailsAndTheNextSucceedsAgain) {
  dvbjsi::failAllocation(3);
  void *blocks[4];
  for (void *&b : blocks) b = dvbjsi::allocate(1, 16);
  EXPECT_NE(blocks[0], nullptr);
  EXPECT_NE(blocks[1], nullptr);
  EXPECT_EQ(blocks[2], nullptr);
  EXPECT_NE(blocks[3], nullptr);
  // The refused third block is null and goes through release like the others, so release has to
  // accept null.
  for (void *b : blocks) dvbjsi::release(b);
  EXPECT_EQ(jsEvalText(pageA, "typeof undefined"), "undefined");
  EXPECT_TRUE(JSValueIsUndefined(pageA, dvbjsi::notBuilt(pageA, Answer::Undefined)));
  EXPECT_TRUE(JSValueIsNull(pageA, dvbjsi::notBuilt(pageA, Answer::Null, "TODO.\n")));
  EXPECT_EQ(jsText(pageA, dvbjsi::makeId16(pageA, 0xFFFF)), "65535");
}

using DvbjsiSuspend = DvbjsiRig;

TEST_F(DvbjsiSuspend, ReasonOnePostsCode531AndAnotherReasonIsLoggedAndPostedUnchanged) {
  configure("debug-dvbjsi-level = 7\n");
  // Drops whatever was recorded during configuration, so that exactly two posts are expected
  // below.
  dvbtest::Recorder::clear();
  EXPECT_EQ(DVBJSI_suspend(77, 12345, 1), 1);
  EXPECT_EQ(DVBJSI_suspend(78, 0, 2), 1);
  const auto posts = dvbtest::Recorder::named("control.post");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].args[0], 32u);
  EXPECT_EQ(posts[0].args[1], 531u);
  EXPECT_EQ(posts[1].args[0], 32u);
  EXPECT_EQ(posts[1].args[1], 2u);
  // The suspend record: suspended 1 and the first argument of the last suspend.
  ASSERT_EQ(posts[0].args[2], posts[1].args[2]);
  const auto *record = reinterpret_cast<const int32_t *>(posts[1].args[2]);
  EXPECT_EQ(record[0], 1);
  EXPECT_EQ(record[1], 78);
  EXPECT_EQ(countLogged("dvbjsi(456) : breakpoint!"), 1);
  EXPECT_EQ(countLogged("[JS] invalid suspend reson = 2"), 1);
  const std::string all = sdktest::Capture::all();
  // A missing second text would give npos and still satisfy this comparison, so it relies on the
  // two counts above to show that both lines were logged.
  EXPECT_LT(all.find("breakpoint!"), all.find("invalid suspend reson"));
}

}  // namespace
}  // namespace dvbjsitest
