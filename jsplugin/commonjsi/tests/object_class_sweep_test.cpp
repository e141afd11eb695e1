// Every member of every box object, called on objects it does not own: objects of the other
// classes (the ones the common module puts on a page and those their constructors make), plain
// page objects, an object whose prototype is a box object, and primitives. A member may read
// only its own class's private data; on anything else it gives its "no record" answer and the
// box lives on (run under AddressSanitizer too, where a misread record is a report).
#include "js_tables.h"
#include "media_test_reset.h"
#include "page_script.h"
#include "vod_frontend_double.h"

#include <string>
#include <vector>

namespace {

class ObjectClassSweep : public ObjectPageTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    loadConfig("debug-commonjsi-level = 0\n");
    sdk_modBridge_initialize();
    fe_.install();
    ASSERT_EQ(brellian_mediaplayer_init(), 0);
    openPage("ui://sweep.htm");
  }
  void TearDown() override {
    closePage();
    for (JSClassRef cls : made_) jscore_class_release(cls);
    mediaTestReset();
    TempDirTest::TearDown();
  }

  void setGlobal(const char *name, JSValueRef value) {
    JSStringRef s = jscore_string_create_utf8(name);
    jscore_object_set_property(page_, jscore_context_get_global_object(page_), s, value, 0, nullptr);
    jscore_string_release(s);
  }

  // The generated table: one row [class, member] per method of every class of the tables, and
  // one object of every class made straight from its definition (no private data), so that a
  // class no page object reaches is swept all the same.
  void publishTables() {
    std::vector<JSValueRef> rows;
    std::vector<JSValueRef> madeObjects;
    for (int i = 0; i < kJsTableClassCount; ++i) {
      const JSClassDefinition *definition = kJsTableClasses[i].definition;
      for (const JSStaticFunction *f = definition->staticFunctions; f && f->name; ++f) {
        JSValueRef pair[] = {jscore_value_make_string_utf8(page_, definition->className),
                             jscore_value_make_string_utf8(page_, f->name)};
        rows.push_back(jscore_object_make_array(page_, 2, pair, nullptr));
      }
      JSClassRef cls = jscore_class_create(definition);
      ASSERT_NE(cls, nullptr) << definition->className;
      made_.push_back(cls);
      madeObjects.push_back(jscore_object_make(page_, cls, nullptr));
    }
    setGlobal("sweepRows", jscore_object_make_array(page_, rows.size(), rows.data(), nullptr));
    setGlobal("sweepMade", jscore_object_make_array(page_, madeObjects.size(), madeObjects.data(), nullptr));
    setGlobal("sweepHolder", jscore_real_get_holder());
  }

  vodtest::FrontEndDouble fe_;
  std::vector<JSClassRef> made_;
};

// Collects the page's box objects (each registered object, what its constructor makes, and
// the objects one property below them), then calls every row's member on every object of
// another class and on the plain values, with no argument, a number, and the object itself.
// Answers the rows it could not sweep ("class.member: why"), or "swept N calls".
const char *kSweep = R"JS(
(function () {
  function tag(o) { return Object.prototype.toString.call(o).slice(8, -1); }
  var specimens = [];
  function add(v) {
    if (v !== null && (typeof v === 'object' || typeof v === 'function') && specimens.indexOf(v) < 0)
      specimens.push(v);
  }
  Object.getOwnPropertyNames(sweepHolder).forEach(function (name) {
    var v;
    try { v = sweepHolder[name]; } catch (e) { return; }
    add(v);
    if (typeof v === 'function') { try { add(new v()); } catch (e) {} }
  });
  // (Enumerating an object with a write-only member throws: such an object is left there.)
  specimens.slice().forEach(function (s) {
    try {
      for (var k in s) {
        var v;
        try { v = s[k]; } catch (e) { continue; }
        if (v !== null && typeof v === 'object') add(v);
      }
    } catch (e) {}
  });
  sweepMade.forEach(add);
  var byClass = {};
  specimens.forEach(function (s) { var t = tag(s); if (!(t in byClass)) byClass[t] = s; });
  var plain = [{}, [], Object.create(specimens[0]), 1, NaN, 'x', null, undefined, true];
  var problems = [], calls = 0;
  sweepRows.forEach(function (row) {
    var owner = byClass[row[0]];
    if (!owner) { problems.push(row[0] + '.' + row[1] + ': no object of the class'); return; }
    var f;
    try { f = owner[row[1]]; } catch (e) { problems.push(row[0] + '.' + row[1] + ': ' + e); return; }
    if (typeof f !== 'function') { problems.push(row[0] + '.' + row[1] + ': not a function'); return; }
    specimens.filter(function (o) { return tag(o) !== row[0]; }).concat(plain).forEach(function (o) {
      [[], [1], [o]].forEach(function (args) {
        try { f.apply(o, args); } catch (e) {}
        ++calls;
      });
    });
  });
  // The players the sweep made go back, for the tests after this one.
  specimens.forEach(function (s) { if (tag(s) === 'MediaPlayer') try { s.releaseMediaPlayer(); } catch (e) {} });
  return problems.length ? problems.join('\n') : 'swept ' + calls + ' calls';
})()
)JS";

TEST_F(ObjectClassSweep, EveryMemberOfEveryClassCalledOnObjectsOfOtherClasses) {
  publishTables();
  const std::string result = run(kSweep);
  EXPECT_EQ(result.rfind("swept ", 0), 0u) << result;
  // The objects are still whole: the VOD object keeps its server, a player still plays its list.
  expectAll({
      {"typeof VOD.server", "object"},
      {"var m = new MediaPlayer(); m.setMedia('[{mediaUrl:\"http://h/a.ts\",entryID:a}]'); m.getMediaCount()", "1"},
      {"m.releaseMediaPlayer()", "0"},
  });
}

// Members that read private data, called on what they do not own: their "no record" answers.
TEST_F(ObjectClassSweep, MembersGiveTheirNoRecordAnswerOnForeignObjects) {
  expectAll({
      // The crash of a player method called on other objects; the VOD server is untouched.
      {"var server = VOD.server; var p = new MediaPlayer();"
       "[MP3, Utility, VOD].forEach(function (o) { p.setAudioPID.call(o); p.setAudioPID.call(o, 1); });"
       "VOD.server === server",
       "true"},
      {"[MP3, Utility, VOD, {}, 1, null].map(function (o) { return p.getAudioPID.call(o); }).join()", "0,0,0,0,0,0"},
      {"p.getMediaCount.call(MP3)", "0"},
      {"p.getPlaylist.call({})", ""},
      {"p.releaseMediaPlayer.call(Utility)", "-1"},
      // The player itself still answers.
      {"p.setAudioPID(7); p.getAudioPID()", "7"},
      {"p.releaseMediaPlayer()", "0"},
  });
}

}  // namespace
