// The array-like list objects on a box-side page: length and index reads by every kind of
// property name, the flag rule, the makers' copying rules and allocation failures, the class
// name as text, and the blocks of lists made and dropped.
#include "dvbjsi_helpers.h"
#include "dvbjsi_lists.h"
#include "dvbjsi_test_service.h"
#include "js_test_pages.h"
#include "mc_mem.h"

#include <cstring>
#include <string>
#include <vector>

extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

namespace dvbjsitest {
namespace {

class DvbjsiLists : public TwoPages {
 protected:
  void SetUp() override {
    TwoPages::SetUp();
    for (uint16_t i = 0; i < 3; ++i) {
      services_[i] = BrellianService{};
      services_[i].originalNetworkId = 8;
      services_[i].transportStreamId = 601;
      services_[i].serviceId = static_cast<uint16_t>(101 + i);
    }
    dvbjsi::maker(dvbjsi::Element::DVBService).make = makeTestService;
  }
  void TearDown() override {
    dvbjsi::failAllocation(0);
    TwoPages::TearDown();
  }
  // Makes a service list of the given records and puts it on page A as `list`.
  void makeList(std::vector<const BrellianService *> records, int flag = 0) {
    JSObjectRef list = DVBServiceList_makeObject(pageA, records.data(), static_cast<int>(records.size()), flag);
    ASSERT_NE(list, nullptr);
    put("list", list);
  }
  void put(const char *name, JSValueRef value) {
    JSStringRef n = JSStringCreateWithUTF8CString(name);
    JSObjectSetProperty(pageA, globalA(), n, value, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(n);
  }
  // The service id of the element a script reads, or -1 when it reads null.
  int elementId(const std::string &script) {
    JSValueRef v = jsEval(pageA, script);
    if (JSValueIsNull(pageA, v)) return -1;
    if (!JSValueIsObject(pageA, v)) return -2;
    const auto *record = static_cast<const BrellianService *>(jscore_object_get_private(JSValueToObject(pageA, v, nullptr)));
    return record ? record->serviceId : -3;
  }
  // Makes a list that takes over a block of the three services (pointing at the third, a null
  // and the first) with allocation `failing` refused, reads its length and first two elements,
  // and drops it: what it read, "no list" when it was not made. Out of line, so that no pointer
  // to the list stays on the caller's stack for the collector to find.
  __attribute__((noinline)) std::string adoptReadAndDrop(int failing) {
    auto *block = static_cast<BrellianService *>(dvbjsi::allocate(3, sizeof(BrellianService)));
    if (!block) return "no block";
    std::memcpy(block, services_, sizeof services_);
    const BrellianService *records[] = {&block[2], nullptr, &block[0]};
    dvbjsi::failAllocation(failing);
    JSObjectRef list = dvbjsi::adoptServiceList(pageA, block, records, 3, 0);
    dvbjsi::failAllocation(0);
    if (!list) return "no list";
    put("list", list);
    const auto *holder = static_cast<const dvbjsi::ListHolder *>(jscore_object_get_private(list));
    if (holder && holder->count > 0) { EXPECT_EQ(holder->items[0], &block[2]) << "the record is read where it lies"; }
    const std::string read = jsEvalText(pageA, "list.length") + ":" + std::to_string(elementId("list[0]")) + ":" +
                             std::to_string(elementId("list[1]"));
    jsEval(pageA, "list = undefined");
    return read;
  }
  KeptMakers makers_;
  BrellianService services_[3];
};

TEST_F(DvbjsiLists, AnIndexNameReadsItsLeadingDecimalNumberBelowTheCount) {
  makeList({&services_[0], &services_[1]});
  EXPECT_EQ(jsEvalText(pageA, "list.length"), "2");
  struct Case {
    std::string name;
    int id;  // the service id read, -1 for null
  };
  const Case cases[] = {
      {"0", 101},          {"1", 102},          {"2", -1},          {"1abc", 102},
      {"-1", -1},          {"-0", -1},          {"1e3", 102},       {"4294967296", -1},
      {"4294967297", -1},  {"01", 102},         {" 1", -1},         {"\\u0661", -1},  // ARABIC-INDIC DIGIT ONE
      {"1" + std::string(40, 'x'), 102},        {"99999999999999999999", -1},
      {"constructor", -1}, {"foo", -1},         {"", -1},
  };
  for (const Case &c : cases) EXPECT_EQ(elementId("list[\"" + c.name + "\"]"), c.id) << '"' << c.name << '"';
  EXPECT_EQ(elementId("list[1]"), 102);
  EXPECT_EQ(elementId("list[1.5]"), 102) << "\"1.5\" reads index 1";
}

// A service list's elements are readable only at flag 0, a channel list's at every flag but 1;
// both tell their length whatever the flag, and both skip null records.
TEST_F(DvbjsiLists, ElementsAreReadableOnlyWhenTheFlagAllowsAndLengthIsAlwaysTold) {
  BrellianChannel channels[2] = {};
  channels[0].serviceId = 201;
  channels[1].serviceId = 202;
  const BrellianChannel *channelRecords[] = {&channels[0], nullptr, &channels[1]};
  // The service id of the channel element a script reads, or -1 when it reads null.
  auto channelId = [&](const std::string &script) {
    JSValueRef v = jsEval(pageA, script);
    if (JSValueIsNull(pageA, v)) return -1;
    if (!JSValueIsObject(pageA, v)) return -2;
    const auto *r = static_cast<const BrellianChannel *>(jscore_object_get_private(JSValueToObject(pageA, v, nullptr)));
    return r ? static_cast<int>(r->serviceId) : -3;
  };
  struct Case {
    bool channel;
    int flag;
    bool readable;
  } cases[] = {
      {false, 0, true}, {false, 1, false}, {false, 2, false},
      {true, 0, true},  {true, 1, false},  {true, 2, true},
  };
  for (const Case &c : cases) {
    const std::string name = c.channel ? "DVBChannelList" : "DVBServiceList";
    SCOPED_TRACE(name + " flag " + std::to_string(c.flag));
    if (c.channel)
      put("list", DVBChannelList_makeObject(pageA, channelRecords, 3, c.flag));
    else
      makeList({&services_[0], nullptr, &services_[1]}, c.flag);
    EXPECT_EQ(jsEvalText(pageA, "list.length"), "2");
    EXPECT_EQ(jsEvalText(pageA, "String(list) + ':' + list.toString"), name + ":" + name);
    if (c.channel) {
      EXPECT_EQ(channelId("list[1]"), c.readable ? 202 : -1);
      EXPECT_EQ(jsEvalText(pageA, "Object.prototype.toString.call(list[0])"),
                c.readable ? "[object Channel]" : "[object Null]");
    } else {
      EXPECT_EQ(elementId("list[1]"), c.readable ? 102 : -1);
    }
    EXPECT_EQ(jsEvalText(pageA, "String(list[2])"), "null");
  }
}

TEST_F(DvbjsiLists, TheMakerSkipsNullRecordsAndCopiesThem) {
  makeList({&services_[0], nullptr, &services_[2]});
  EXPECT_EQ(jsEvalText(pageA, "list.length"), "2");
  services_[2].serviceId = 999;  // the list holds its own copy
  EXPECT_EQ(elementId("list[1]"), 103);
  makeList({nullptr, nullptr});
  EXPECT_EQ(jsEvalText(pageA, "list.length"), "0");
  makeList({});
  EXPECT_EQ(jsEvalText(pageA, "list.length"), "0");
  EXPECT_EQ(elementId("list[0]"), -1);
}

// A programme element of the tests: the object keeps a copy of its programme record.
const JSClassDefinition kTestProgram = [] {
  JSClassDefinition d = kJSClassDefinitionEmpty;
  d.className = "TestProgram";
  d.finalize = testServiceFinalize;
  return d;
}();
dvbjsi::ClassSlot g_testProgram{&kTestProgram};
JSObjectRef makeTestProgram(JSContextRef ctx, const void *record) {
  JSClassRef handle = dvbjsi::classHandle(g_testProgram);
  void *copy = handle ? dvbjsi::allocate(1, sizeof(BrellianProgram)) : nullptr;
  if (!copy) return nullptr;
  std::memcpy(copy, record, sizeof(BrellianProgram));
  return jscore_object_make(ctx, handle, copy);
}

// A programme list ends at the first record without an original network or transport stream
// id (or at a null record), and its elements are readable whatever its flag.
TEST_F(DvbjsiLists, AProgrammeListEndsAtARecordWithoutItsIdsAndIsAlwaysReadable) {
  dvbjsi::maker(dvbjsi::Element::EPGProgram).make = makeTestProgram;
  BrellianProgram programs[4] = {};
  for (uint16_t i = 0; i < 4; ++i) {
    programs[i].onid = 8;
    programs[i].tsid = 601;
    programs[i].serviceId = 101;
    programs[i].eventId = static_cast<uint16_t>(10100 + i);
  }
  auto eventIdOf = [&](const std::string &script) {
    JSValueRef v = jsEval(pageA, script);
    if (!JSValueIsObject(pageA, v)) return -1;
    const auto *p = static_cast<const BrellianProgram *>(jscore_object_get_private(JSValueToObject(pageA, v, nullptr)));
    return p ? static_cast<int>(p->eventId) : -3;
  };
  struct Case {
    const char *what;
    uint16_t BrellianProgram::*zeroed;  // the id left 0 in the third record, or none
    bool nullThird;
    const char *length;
  } cases[] = {
      {"all four", nullptr, false, "4"},
      {"third without a transport stream id", &BrellianProgram::tsid, false, "2"},
      {"third without an original network id", &BrellianProgram::onid, false, "2"},
      {"third null", nullptr, true, "2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    BrellianProgram copies[4];
    std::memcpy(copies, programs, sizeof copies);
    if (c.zeroed) copies[2].*c.zeroed = 0;
    const BrellianProgram *records[4] = {&copies[0], &copies[1], c.nullThird ? nullptr : &copies[2], &copies[3]};
    for (int flag : {0, 1, 2}) {
      put("list", ProgramEventList_makeObject(pageA, records, 4, flag));
      EXPECT_EQ(jsEvalText(pageA, "list.length"), c.length);
      EXPECT_EQ(eventIdOf("list[1]"), 10101) << flag;
      EXPECT_EQ(jsEvalText(pageA, "String(list) + ':' + list.toString"), "ProgramEventList:ProgramEventList");
    }
  }
}

TEST_F(DvbjsiLists, TwoReadsOfOneIndexGiveTwoObjectsWithEqualRecords) {
  makeList({&services_[0], &services_[1]});
  EXPECT_EQ(jsEvalText(pageA, "list[1] === list[1]"), "false");
  JSValueRef a = jsEval(pageA, "list[1]"), b = jsEval(pageA, "list[1]");
  const void *ra = jscore_object_get_private(JSValueToObject(pageA, a, nullptr));
  const void *rb = jscore_object_get_private(JSValueToObject(pageA, b, nullptr));
  ASSERT_TRUE(ra && rb);
  EXPECT_NE(ra, rb);
  EXPECT_EQ(std::memcmp(ra, rb, sizeof(BrellianService)), 0);
}

TEST_F(DvbjsiLists, TheListReadsAsItsClassNameAndToStringIsThatText) {
  makeList({&services_[0]});
  EXPECT_EQ(jsEvalText(pageA, "String(list)"), "DVBServiceList");
  EXPECT_EQ(jsEvalText(pageA, "`${list}`"), "DVBServiceList");
  EXPECT_EQ(jsEvalText(pageA, "list.toString"), "DVBServiceList");
  EXPECT_EQ(jsEvalText(pageA, "typeof list.toString"), "string");
  EXPECT_EQ(jsEvalText(pageA, "Object.prototype.toString.call(list)"), "[object DVBServiceList]");
  // The class handle is made again after a release.
  DVBServiceList_releaseClass();
  makeList({&services_[0]});
  EXPECT_EQ(jsEvalText(pageA, "String(list)"), "DVBServiceList");
}

TEST_F(DvbjsiLists, AFailedBlockAllocationEndsTheCopyingAndTheListIsStillMade) {
  // The holder, the pointer array, then one block per record: the third block fails.
  dvbjsi::failAllocation(5);
  makeList({&services_[0], &services_[1], &services_[2]});
  EXPECT_EQ(jsEvalText(pageA, "list.length"), "2");
  EXPECT_EQ(elementId("list[1]"), 102);
  EXPECT_EQ(elementId("list[2]"), -1);
  // Without a holder the list answers null to every name.
  dvbjsi::failAllocation(1);
  makeList({&services_[0]});
  EXPECT_EQ(jsEvalText(pageA, "String(list.length)"), "null");
}

TEST_F(DvbjsiLists, AnElementWhoseClassIsNotBuiltReadsNullAndIsLoggedOnce) {
  dvbjsi::maker(dvbjsi::Element::DVBService).make = nullptr;
  makeList({&services_[0]});
  EXPECT_EQ(elementId("list[0]"), -1);
  EXPECT_EQ(elementId("list[0]"), -1);
  EXPECT_TRUE(dvbjsi::maker(dvbjsi::Element::DVBService).logged);
}

// A member's answer of many records: the records the front copies, one new element each; no
// records, no room for the temporary or an element class not built give an empty array.
TEST_F(DvbjsiLists, AListAnswerIsAnArrayOfNewElementsAndEmptyWhenThereIsNothingToShow) {
  struct Source {
    const BrellianService *records;
    int count, copied;
  };
  const auto count = [](void *user) { return static_cast<Source *>(user)->count; };
  const auto fill = [](void *user, void *records, int max) {
    auto *source = static_cast<Source *>(user);
    std::memcpy(records, source->records, static_cast<size_t>(max) * sizeof(BrellianService));
    return source->copied;
  };
  const auto answer = [&](Source source) {
    put("answer", dvbjsi::makeElementArray(pageA, dvbjsi::Element::DVBService, sizeof(BrellianService), count, fill,
                                           &source));
    return jsEvalText(pageA, "Array.isArray(answer) + ':' + answer.length");
  };
  EXPECT_EQ(answer({services_, 3, 3}), "true:3");
  EXPECT_EQ(elementId("answer[0]"), 101);
  EXPECT_EQ(elementId("answer[2]"), 103);
  EXPECT_EQ(jsEvalText(pageA, "answer[0] !== answer[1]"), "true");
  EXPECT_EQ(answer({services_, 2, 5}), "true:2") << "never more than the room made";
  EXPECT_EQ(answer({services_, 3, -1}), "true:0");
  EXPECT_EQ(answer({services_, 0, 0}), "true:0");
  dvbjsi::failAllocation(1);
  EXPECT_EQ(answer({services_, 3, 3}), "true:0") << "no room for the temporary";
  dvbjsi::maker(dvbjsi::Element::DVBService).make = nullptr;
  EXPECT_EQ(answer({services_, 3, 3}), "true:0") << "the element class is not built";
}

__attribute__((noinline)) void makeAndDrop(JSContextRef ctx, const BrellianService *const *records, int count) {
  for (int i = 0; i < 1000; ++i) DVBServiceList_makeObject(ctx, records, count, 0);
}

// The SDK heap's bytes in use: the global heap counts bytes, not blocks.
TEST_F(DvbjsiLists, AThousandListsMadeAndDroppedGiveBackEveryByte) {
  ASSERT_EQ(McMem_initialize(0), 1);
  const BrellianService *records[] = {&services_[0], &services_[1], &services_[2]};
  makeList({&services_[0]});  // the class handle exists before the count is taken
  jsEval(pageA, "list = undefined");
  JSSynchronousGarbageCollectForDebugging(pageA);
  const long before = McMem_getUsedSize();
  makeAndDrop(pageA, records, 3);
  // The engine is told of each list's records, so it may already have collected some of them.
  EXPECT_GT(McMem_getUsedSize(), before);
  JSSynchronousGarbageCollectForDebugging(pageA);
  JSSynchronousGarbageCollectForDebugging(pageB);
  EXPECT_EQ(McMem_getUsedSize(), before);
}

// A list that takes over its maker's block of records reads them where they lie (the ones
// pointed at, in order, a null skipped), and the block goes exactly once: with the list, or at
// once when the holder cannot be made (the list then answers null to everything, as a list
// without its holder does); without its pointer array the list is empty and keeps the block.
TEST_F(DvbjsiLists, AListThatTakesOverItsRecordsBlockReadsThemInPlaceAndFreesTheBlockOnce) {
  ASSERT_EQ(McMem_initialize(0), 1);
  makeList({&services_[0]});  // the class handle exists before the count is taken
  jsEval(pageA, "list = undefined");
  JSSynchronousGarbageCollectForDebugging(pageA);
  const long before = McMem_getUsedSize();
  const long faults = McMem_guardFaults();
  const struct {
    int failing;  // the allocation that fails (0: none): 1 the holder, 2 its pointer array
    const char *read;
  } cases[] = {{0, "2:103:101"}, {1, "null:-1:-1"}, {2, "0:-1:-1"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.failing);
    EXPECT_EQ(adoptReadAndDrop(c.failing), c.read);
    JSSynchronousGarbageCollectForDebugging(pageA);
    EXPECT_EQ(McMem_getUsedSize(), before);
  }
  EXPECT_EQ(McMem_guardFaults(), faults) << "no block freed twice";
}

}  // namespace
}  // namespace dvbjsitest
