// The generated page-object tables against their data files (js_tables_check.h), and the
// global object's class.
#include "js_tables.h"
#include "js_tables_check.h"

#include <gtest/gtest.h>

namespace {

TEST(JsTables, GeneratedTablesMatchTheDataFilesInOrder) {
  jstablescheck::expectTablesMatchData(COMMONJSI_TABLE_FAMILIES, [](const char *name) { return JsTables_find(name); },
                                       kJsTableClassCount);
}

// The class of the global object: 22 properties and 39 methods, with their access kinds.
TEST(JsTables, TavrixHasItsTwentyTwoPropertiesAndThirtyNineMethods) {
  const JsTableClass *tavrix = JsTables_find("Tavrix");
  ASSERT_NE(tavrix, nullptr);
  EXPECT_EQ(tavrix->valueCount, 22);
  EXPECT_EQ(tavrix->functionCount, 39);
  EXPECT_STREQ(tavrix->definition->staticValues[0].name, "mainFrame");
  EXPECT_STREQ(tavrix->definition->staticValues[21].name, "currentStatus");
  EXPECT_STREQ(tavrix->definition->staticFunctions[0].name, "registerGlobalObject");
  EXPECT_STREQ(tavrix->definition->staticFunctions[38].name, "uncompressFile");
}

}  // namespace
