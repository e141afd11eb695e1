// The names of registered global objects: a name the engine cannot take as a property name
// (none, the empty text, a text beginning with NUL) is refused with one log line and null, and
// nothing is published or removed; any other name is read as GBK text of at most 1,023 bytes
// and published under that text.
#include "page_script.h"

#include <string>

namespace {

class TavrixGlobalNames : public ObjectPageTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    loadConfig("debug-commonjsi-level = 3\n");
    openPage("ui://names.htm");
  }
  void TearDown() override {
    if (later_) jscore_page_context_release(later_);
    closePage();
    TempDirTest::TearDown();
  }
  // A page loaded after the calls: the registry's "Global_Object" gives it every entry.
  std::string runOnLaterPage(const std::string &script) {
    if (!later_) {
      later_ = jscore_page_context_create("ui://later.htm");
      jscore_real_register(later_, jscore_context_get_global_object(later_));
    }
    return pageRun(later_, script);
  }
  JSGlobalContextRef later_ = nullptr;
};

TEST_F(TavrixGlobalNames, EmptyNamesAreRefusedAndOtherNamesReadAsGbkText) {
  ASSERT_EQ(run("var kept = {v: 'kept'}; Tavrix.registerGlobalObject('kept', kept)"), "1");
  struct Row {
    const char *script;
    const char *answer;
    bool refused;  // one "empty name refused" line
  };
  const Row rows[] = {
      {"Tavrix.registerGlobalObject('', {v: 1})", "null", true},
      {"Tavrix.registerGlobalObject('\\u0000x', {v: 2})", "null", true},
      {"Tavrix.registerGlobalObject('\\u0000', kept)", "null", true},
      {"Tavrix.unregisterGlobalObject('')", "null", true},
      {"Tavrix.unregisterGlobalObject()", "null", true},
      {"Tavrix.unregisterGlobalObject('\\u0000kept')", "null", true},
      {"Tavrix.registerGlobalObject()", "null", false},  // the argument count is wrong
      {"Tavrix.registerGlobalObject('', {}, 3)", "null", false},
      // 10 kB of ASCII: cut at 1,023 bytes.
      {"Tavrix.registerGlobalObject('n'.repeat(10240), {v: 'long'})", "1", false},
      // Two bytes a character in GBK: 511 whole characters fit, never half of the 512th.
      {"Tavrix.registerGlobalObject('\\u4e2d'.repeat(600), {v: 'cjk'})", "1", false},
      {"Tavrix.unregisterGlobalObject('never registered')", "1", false},
  };
  for (const Row &row : rows) {
    sdktest::Capture::clear();
    EXPECT_EQ(run(std::string("String(") + row.script + ")"), row.answer) << row.script;
    EXPECT_EQ(logCount("empty name refused"), row.refused ? 1u : 0u) << row.script;
    EXPECT_EQ(run("Tavrix.getDisplayString('alive')"), "alive") << "after " << row.script;
  }
  // Nothing was published under an empty name or removed by a refused call.
  const std::pair<std::string, std::string> later[] = {
      {"Object.getOwnPropertyNames(this).filter(function (n) { return n === '' || n.charCodeAt(0) === 0; }).length", "0"},
      {"kept.v", "kept"},
      {"this['n'.repeat(1023)].v", "long"},
      {"typeof this['n'.repeat(1024)]", "undefined"},
      {"this['\\u4e2d'.repeat(511)].v", "cjk"},
      {"typeof this['\\u4e2d'.repeat(512)]", "undefined"},
  };
  for (const auto &[script, expected] : later) EXPECT_EQ(runOnLaterPage(script), expected) << script;
}

}  // namespace
