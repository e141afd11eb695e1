// What a page reaches of the box through the bridge: only the members the box hands out, and
// no page request holds the box's thread for longer than its budget.
#include "bridge_harness.h"

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

constexpr uint64_t kFrame = 1;

// "threw TypeError" when the script throws a TypeError whose message names `property`.
std::string typeErrorNaming(const std::string &script, const std::string &property) {
  return "(function() { try { " + script + "; return 'served'; } catch (e) { return (e instanceof TypeError) + ':' +" +
         " (e.message.indexOf('" + property + "') >= 0); } })()";
}

TEST(BridgeGuard, BuiltInsOfTheBoxAreRefusedWithATypeErrorNamingTheProperty) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kFrame, "ui://main/"), 0);
  const struct {
    const char *script;
    const char *property;
  } cases[] = {
      {"Tavrix.constructor", "constructor"},
      {"Tavrix.constructor.constructor('return 1')()", "constructor"},
      {"Tavrix.__proto__", "__proto__"},
      {"Tavrix.Thing.prototype", "prototype"},
      {"Tavrix.echo.constructor", "constructor"},
      {"Tavrix.Function", "Function"},
      {"Tavrix.Object", "Object"},
      {"Tavrix.eval", "eval"},
      {"Tavrix.native.constructor", "constructor"},
      {"Tavrix.constructor = 1", "constructor"},
      {"Tavrix.__proto__ = {}", "__proto__"},
      {"delete Tavrix.prototype", "prototype"},
      // A class that answers every name itself still never leads to the box's built-ins.
      {"Tavrix.nativeList.constructor", "constructor"},
      {"Tavrix.nativeList.__proto__", "__proto__"},
  };
  for (const auto &c : cases) EXPECT_EQ(h.eval(kFrame, typeErrorNaming(c.script, c.property)), "true:true") << c.script;

  // What the page's own engine answers stays the page's: its prototype of a box object is the
  // page's Object.prototype, and members the box does not hand out come from there.
  EXPECT_EQ(h.eval(kFrame, "Object.getPrototypeOf(Tavrix) === Object.prototype"), "true");
  EXPECT_EQ(h.eval(kFrame, "Tavrix.toString === Object.prototype.toString"), "true");
  EXPECT_EQ(h.eval(kFrame, "Tavrix.hasOwnProperty === Object.prototype.hasOwnProperty"), "true");
  // A box array reaches the page as the page's own Array: its constructor is the page's.
  EXPECT_EQ(h.eval(kFrame, "Tavrix.list().constructor === Array"), "true");
  EXPECT_EQ(h.eval(kFrame, "Object.keys(Tavrix).indexOf('constructor') < 0 && Object.keys(Tavrix).length > 5"),
            "true");
}

TEST(BridgeGuard, OnlyFunctionsHandedOutAsMembersCanBeCalled) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kFrame, "ui://main/"), 0);
  // A box function that comes back as a result (here the box's own Function) is no member.
  EXPECT_EQ(h.eval(kFrame, "typeof Tavrix.leak()"), "function");
  EXPECT_EQ(h.eval(kFrame, "Tavrix.leak()('return 1')"),
            "threw: this function was not handed out by the box and cannot be called");
  EXPECT_EQ(h.eval(kFrame, "new (Tavrix.leak())('return 1')"),
            "threw: this function was not handed out by the box and cannot be called");
  // Stored as a member by the page, it is still refused: it goes back to the box no more.
  EXPECT_EQ(h.eval(kFrame, "Tavrix.stash = Tavrix.leak(); Tavrix.stash('return 1')"),
            "threw: a built-in of the box cannot be handed back to the box");
  // A box global object is never handed out (here `this` of a box function called bare).
  EXPECT_EQ(h.eval(kFrame, "var f = Tavrix.self; f()"), "threw: a global object of the box is not available to pages");
  EXPECT_EQ(h.eval(kFrame, "Tavrix.self() === Tavrix"), "true");
  // Members keep working, with call, apply and bind from the page's own Function.prototype.
  EXPECT_EQ(h.eval(kFrame, "Tavrix.add.call(null, 1, 2, 3) + Tavrix.add.apply(null, [4, 5, 6])"), "21");
  EXPECT_EQ(h.eval(kFrame, "Tavrix.add.bind(null, 'a')('b', 'c')"), "abc");
  // A page function handed back by the box is the page's own.
  EXPECT_EQ(h.eval(kFrame, "var mine = function() { return 7; }; Tavrix.echo(mine) === mine && Tavrix.echo(mine)()"),
            "7");
}

// Box code never calls a built-in of the box with what a page supplies, whoever calls it: a
// built-in the page got hold of does not go back to the box as an argument, a value set or a
// callback's answer. Had Function compiled the page's source, callBack would answer its text.
TEST(BridgeGuard, BuiltInsHandedBackToTheBoxAreRefusedAndNothingIsCompiledThere) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kFrame, "ui://main/"), 0);
  const std::string refused = "TypeError:a built-in of the box cannot be handed back to the box";
  const struct {
    const char *script;
    std::string expected;
  } cases[] = {
      {"Tavrix.callBack(Tavrix.leak(), 'return 1')", refused},
      {"Tavrix.callBack(Tavrix.builtIn('eval'), '1 + 1')", refused},
      {"Tavrix.callBack(Tavrix.builtIn('Function'), 'return 1')", refused},
      {"Tavrix.callBack(Tavrix.builtIn('Object'), {a: 1})", refused},
      {"Tavrix.callBack(Tavrix.builtIn('Array'), 3)", refused},
      {"Tavrix.callBack(Tavrix.builtIn('Promise'), function() {})", refused},
      // Box array methods (a long box array stays the box's) handed one.
      {"Tavrix.longList().sort.call([3, 1, 2], Tavrix.leak())", refused},
      {"Tavrix.longList().map(Tavrix.builtIn('Function')).length", refused},
      // A short box array is the page's own copy: its methods are the page's, and calling the
      // box's built-in from the page is refused there.
      {"Tavrix.list().sort.call([3, 1, 2], Tavrix.leak())",
       "TypeError:this function was not handed out by the box and cannot be called"},
      {"Tavrix.keep([1, Tavrix.leak()])", refused},
      {"Tavrix.kept = Tavrix.builtIn('eval')", refused},
      // A page callback that answers with one: box code gets an error instead.
      {"Tavrix.callBack(function() { return Tavrix.leak(); }, 0)", "Error:a built-in of the box cannot be handed back to the box"},
      // Box members and page functions still go back and forth.
      {"Tavrix.callBack(function(v) { return v * 2; }, 3)", "7"},
      {"Tavrix.keep(Tavrix.echo) && Tavrix.kept === Tavrix.echo", "true"},
      {"Tavrix.list().map(function(v) { return typeof v; }).join()", "number,string,object"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(h.eval(kFrame, std::string("try { String(") + c.script + ") } catch (e) { e.name + ':' + e.message }"),
              c.expected)
        << c.script;
}

TEST(BridgeGuard, BoxArraysKeepTheirArrayMethodsAndNativeClassesTheirMembers) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kFrame, "ui://main/"), 0);
  const struct {
    const char *script;
    const char *expected;
  } cases[] = {
      {"Tavrix.list().indexOf('two')", "1"},
      {"var seen = []; Tavrix.list().forEach(function(v, i) { seen.push(i + typeof v); }); seen.join()",
       "0number,1string,2object"},
      {"Tavrix.list().join('-')", "1-two-[object BoxObject]"},  // the object item stays the box's
      {"Array.isArray(Tavrix.list()) && Tavrix.list() instanceof Array", "true"},
      {"JSON.stringify(Tavrix.list().slice(0, 2))", "[1,\"two\"]"},
      {"var l = Tavrix.list(); l.push(4); l.length + ',' + Tavrix.list().length", "4,3"},  // a copy of the box's
      {"Tavrix.list().slice(1).length", "2"},
      {"Tavrix.list().map(function(v) { return typeof v; }).join()", "number,string,object"},
      {"Tavrix.list().length", "3"},
      {"var e = Tavrix.none(); e.length + ',' + Array.isArray(e)", "0,true"},  // an empty box array
      {"typeof Tavrix.stored.indexOf", "undefined"},  // not an array: no array methods
      {"Tavrix.native.size + Tavrix.native.hello(1)", "117"},
      {"'hello' in Tavrix.native && !('nothing' in Tavrix.native)", "true"},
      // A class that answers every name itself (the box's lists): each name it answers is
      // the class's member, its "toString" text included, which is also what it reads as.
      {"Tavrix.nativeList.length", "2"},
      {"Tavrix.nativeList[1]", "10"},
      {"String(Tavrix.nativeList[99])", "null"},
      {"Tavrix.nativeList['1abc']", "10"},
      {"String(Tavrix.nativeList.anything)", "null"},
      {"Tavrix.nativeList.toString", "NativeList"},
      {"String(Tavrix.nativeList)", "NativeList"},
      // "new" reaches only a box object whose class constructs.
      {"new Tavrix.maker().size", "16"},
      {"try { new Tavrix.native(); 'made' } catch (e) { e.name }", "TypeError"},
      {"try { new Tavrix.nativeList(); 'made' } catch (e) { e.name }", "TypeError"},
      {"try { new Tavrix.stored(); 'made' } catch (e) { e.name }", "TypeError"},
  };
  for (const auto &c : cases) EXPECT_EQ(h.eval(kFrame, c.script), c.expected) << c.script;
}

TEST(BridgeGuard, HostilePageScriptGetsErrorsAndTheConnectionStaysInStep) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kFrame, "ui://main/"), 0);
  // Endless recursion through a box callback ends with an error, not a broken stack.
  EXPECT_EQ(h.eval(kFrame,
                   "(function() { function r(n) { return Tavrix.callBack(function(v) { return r(v + 1); }, n); }"
                   " try { r(0); return 'no'; } catch (e) { return e instanceof RangeError || /deep|stack/i.test(e.message); } })()"),
            "true");
  // A getter that throws inside an argument, a huge string, a flood of requests.
  EXPECT_EQ(h.eval(kFrame, "try { Tavrix.describe({get x() { throw new Error('getter'); }}); 'no' } catch (e) { e.message }"),
            "getter");
  EXPECT_EQ(h.eval(kFrame, "Tavrix.echo('x'.repeat(4 << 20)).length"), "4194304");
  EXPECT_EQ(h.eval(kFrame, "var t = 0; for (var i = 0; i < 5000; i++) t += Tavrix.answer; t"), "210000");
  EXPECT_EQ(h.eval(kFrame, "Tavrix.add(1, 2, 3)"), "6");
}

// Arrays and strings a page asks the box to build stay within their bounds (1 M elements,
// 16 MiB): past one the request ends with the bridge's error naming the bound, and the array
// keeps the length it had.
TEST(BridgeBounds, ArraysAndStringsThePageHasTheBoxBuildStayWithinTheirBounds) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kFrame, "ui://main/"), 0);
  const std::string arrays = "the box stopped this request: an array of ";
  const std::string arrayBound = " elements passes the bound of 1048576 elements (js-box-array-max-length)";
  const struct {
    const char *script;
    std::string expected;
  } cases[] = {
      {"var a = Tavrix.longList(); a.length = 6e7; a.fill(1.5); a.length", "threw: " + arrays + "60000000" + arrayBound},
      {"var a = Tavrix.longList(); a.length = 1e9; a.fill(1); a.length", "threw: " + arrays + "1000000000" + arrayBound},
      {"var a = Tavrix.longList(); a[5e6] = 1; a.length", "threw: " + arrays + "5000001" + arrayBound},
      {"var a = Tavrix.longList(); a.length = 1048576; a.length", "1048576"},
      {"try { a.push(1, 2); } catch (e) { a.length + ' ' + e.message }", "1048576 " + arrays + "1048578" + arrayBound},
      {"try { a.concat(a); } catch (e) { e.message }", arrays + "2097152" + arrayBound},
      {"Tavrix.echo('x'.repeat(8 << 20)).length", "8388608"},
      {"Tavrix.echo('x'.repeat((8 << 20) + 1)).length",
       "threw: the box stopped this request: a string of 16777218 bytes passes the bound of 16777216 bytes "
       "(js-box-string-max-bytes)"},
      {"Tavrix.echo('x'.repeat(9 << 20)).length",
       "threw: the box stopped this request: a request of 18874395 bytes passes the bound of 16777216 bytes "
       "(js-box-string-max-bytes)"},
      {"Tavrix.add(1, 2, 3)", "6"},
  };
  for (const auto &c : cases) EXPECT_EQ(h.eval(kFrame, c.script), c.expected) << c.script;
}

// A config.ini with a short budget for box script started by a page.
class BridgeBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("bridge-budget-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_ / "storage/c");
    std::ofstream(dir_ / "storage/c/config.ini") << "js-box-call-limit-ms = 300\njs-box-call-heap-max-bytes = 16777216\n";
    sdk_ini_exit();
    sdk_ini_setFileSystemRoot(dir_.c_str());
    ASSERT_EQ(sdk_ini_initialize(), 1);
  }
  void TearDown() override {
    sdk_ini_exit();
    sdk_ini_setFileSystemRoot(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(BridgeBudget, ABoxLoopStartedByAPageEndsAtTheBudgetAndTheBoxGoesOn) {
  BridgeHarness h;
  ASSERT_GT(h.openFrame(kFrame, "ui://main/"), 0);
  const char *roads[] = {
      "Tavrix.spin()",                                   // a box method that never returns
      "Tavrix.spinWith(function() {})",                  // ... calling back into the page
      "Tavrix.callBack(function() { return Tavrix.spin(); }, 0)",  // a loop in a nested request
      // The page swallows the nested request's error; the box loop around it ends as well.
      "Tavrix.spinWith(function() { try { Tavrix.spin(); } catch (e) {} })",
  };
  for (const char *road : roads) {
    const auto start = std::chrono::steady_clock::now();
    const std::string result = h.eval(kFrame, road);
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result, "threw: the box stopped this request: it ran longer than 300 ms") << road;
    EXPECT_LT(spent, std::chrono::seconds(20)) << road;
    // The box serves the next request at once.
    EXPECT_EQ(h.eval(kFrame, "Tavrix.add(1, 2, 3)"), "6") << road;
  }
  // Box work that grows the script heap past its bound ends the same way, long before its time.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(h.eval(kFrame, "Tavrix.grow()"),
            "threw: the box stopped this request: its box-side work grew the script heap by more than 16777216 "
            "bytes (js-box-call-heap-max-bytes)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(h.eval(kFrame, "Tavrix.add(1, 2, 3)"), "6");
  // Box work that no page started is never ended.
  EXPECT_EQ(h.onBox([] {
              JSGlobalContextRef ctx = JSGlobalContextCreateInGroup(jscore_context_group(), nullptr);
              JSStringRef s = JSStringCreateWithUTF8CString(
                  "var end = Date.now() + 600, n = 0; while (Date.now() < end) n++; n > 0");
              JSValueRef v = JSEvaluateScript(ctx, s, nullptr, nullptr, 1, nullptr);
              JSStringRelease(s);
              const bool ok = v && JSValueToBoolean(ctx, v);
              JSGlobalContextRelease(ctx);
              return ok;
            }),
            true);
}

}  // namespace
