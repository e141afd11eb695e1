// The DVB page objects' generated tables against their data file (js_tables_check.h), and the
// shape of the class definitions: the globals' classes answer no name themselves and make no
// objects, the lists answer every name and convert to their class name.
#include "dvbjsi_tables.h"
#include "js_tables_check.h"

#include <gtest/gtest.h>

namespace {

TEST(DvbjsiTables, GeneratedTablesMatchTheDataFileInOrder) {
  jstablescheck::expectTablesMatchData(DVBJSI_TABLE_FAMILIES, [](const char *name) { return dvbjsi::JsTables_find(name); },
                                       dvbjsi::kJsTableClassCount);
}

TEST(DvbjsiTables, GlobalsAreEmptyClassesUntilTheirMembersComeAndTheListsAnswerEveryName) {
  for (const char *name : {"USERS", "users", "User", "SearchSegment", "ApplicationDelivery", "Ad"}) {
    const dvbjsi::JsTableClass *c = dvbjsi::JsTables_find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->definition->getProperty, nullptr) << name;
    EXPECT_EQ(c->valueCount, 0) << name;
  }
  // The satellite, transponder, channel, alarm and order globals are constructors with their members.
  for (const char *name : {"Satellite", "Transponder", "Channel", "Alarm", "Order"}) {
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
