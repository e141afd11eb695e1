// The DVB page objects' generated tables against their data file (js_tables_check.h), and the
// shape of the class definitions: the globals' classes answer no name themselves and make no
// objects, the lists answer every name and convert to their class name.
#include "dvbjsi_tables.h"
#include "dvbjsi_internal.h"
#include "js_tables_check.h"

#include <gtest/gtest.h>

namespace {

TEST(DvbjsiTables, GeneratedTablesMatchTheDataFileInOrder) {
  jstablescheck::expectTablesMatchData(DVBJSI_TABLE_FAMILIES, [](const char *name) { return dvbjsi::JsTables_find(name); },
                                       dvbjsi::kJsTableClassCount);
}

TEST(DvbjsiTables, GlobalsAreEmptyClassesUntilTheirMembersComeAndTheListsAnswerEveryName) {
  // The application manager's object has its boot settings and no constructor.
  {
    const dvbjsi::JsTableClass *c = dvbjsi::JsTables_find("appManager");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->definition->callAsConstructor, nullptr);
    EXPECT_GT(c->valueCount, 0);
  }
  // The satellite, transponder, channel, user, alarm and order globals are constructors with their members.
  for (const char *name : {"Satellite", "Transponder", "Channel", "User", "SearchSegment", "ApplicationDelivery", "Alarm",
                           "Order"}) {
    const dvbjsi::JsTableClass *c = dvbjsi::JsTables_find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_NE(c->definition->callAsConstructor, nullptr) << name;
    EXPECT_GT(c->valueCount, 0) << name;
  }
  // Never provided: "APP", "APPManager" (the appManager class serves both globals).
  EXPECT_EQ(dvbjsi::JsTables_find("APP"), nullptr);
  EXPECT_EQ(dvbjsi::JsTables_find("APPManager"), nullptr);
  const dvbjsi::JsTableClass *list = dvbjsi::JsTables_find("DVBServiceList");
  ASSERT_NE(list, nullptr);
  EXPECT_NE(list->definition->getProperty, nullptr);
  EXPECT_NE(list->definition->convertToType, nullptr);
  EXPECT_EQ(list->definition->callAsConstructor, nullptr);
  EXPECT_EQ(list->valueCount, 0);
  ASSERT_EQ(list->functionCount, 1);
  EXPECT_STREQ(list->definition->staticFunctions[0].name, "toString");
}

}  // namespace

namespace {

// Every element class has its maker, named by its class, and the named class exists.
TEST(DvbjsiTables, EveryElementClassHasItsMaker) {
  for (size_t i = 0; i < static_cast<size_t>(dvbjsi::Element::Count); ++i) {
    const dvbjsi::MakerSlot &slot = dvbjsi::maker(static_cast<dvbjsi::Element>(i));
    ASSERT_NE(slot.className, nullptr) << i;
    EXPECT_NE(slot.make, nullptr) << slot.className;
    EXPECT_NE(dvbjsi::JsTables_find(slot.className), nullptr) << slot.className;
  }
}

}  // namespace
