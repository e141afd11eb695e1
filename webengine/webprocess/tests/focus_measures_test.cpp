// The measures of the arrow keys' focus moves, in a plain JavaScriptCore context without a
// page: the focus module of the page scripts run with a stand-in runtime, which keeps what the
// module provides.
#include <gtest/gtest.h>

#include <JavaScriptCore/JavaScript.h>

#include "page_scripts.h"

#include <cstring>
#include <string>

namespace {

const char *focusModuleSource() {
  for (const jsbridge::PageModuleSource &m : jsbridge::kPageModules)
    if (!std::strcmp(m.name, "focus")) return m.source;
  return nullptr;
}

class FocusMeasures : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = JSGlobalContextCreate(nullptr);
    const char *source = focusModuleSource();
    ASSERT_NE(source, nullptr);
    const std::string setup = std::string("var provided = {};"
                                          "var rt = {settings: {}, provide: function(n, s) { provided[n] = s; },"
                                          " service: function(n) { return provided[n]; }};"
                                          "(") + source + ")(rt, this); var M = provided.focusMeasures;"
                                          "function R(x, y, w, h) { return {x: x, y: y, w: w, h: h}; }"
                                          "var UP = 3, DOWN = 4, LEFT = 5, RIGHT = 6;";
    JSStringRef s = JSStringCreateWithUTF8CString(setup.c_str());
    JSValueRef exception = nullptr;
    JSEvaluateScript(ctx_, s, nullptr, nullptr, 1, &exception);
    JSStringRelease(s);
    ASSERT_EQ(exception, nullptr);
    ASSERT_EQ(eval("return typeof M.measure;"), "\"function\"");
  }
  void TearDown() override { JSGlobalContextRelease(ctx_); }

  // Runs the body of a function: its result as JSON (or the exception's text).
  std::string eval(const std::string &body) {
    JSStringRef s = JSStringCreateWithUTF8CString(("JSON.stringify((function() {" + body + "})())").c_str());
    JSValueRef exception = nullptr;
    JSValueRef v = JSEvaluateScript(ctx_, s, nullptr, nullptr, 1, &exception);
    JSStringRelease(s);
    JSStringRef text = JSValueToStringCopy(ctx_, exception ? exception : v, nullptr);
    std::string out(JSStringGetMaximumUTF8CStringSize(text), '\0');
    out.resize(JSStringGetUTF8CString(text, out.data(), out.size()) - 1);
    JSStringRelease(text);
    return exception ? "exception: " + out : out;
  }

  JSGlobalContextRef ctx_ = nullptr;
};

// The position of b relative to a = (100, 100, 40, 40) on the 3x3 grid.
TEST_F(FocusMeasures, RelationCodesOnAGrid) {
  const struct {
    const char *b;
    int code;
  } cases[] = {
      {"R(20, 20, 40, 40)", 0},   {"R(100, 20, 40, 40)", 1}, {"R(180, 20, 40, 40)", 2},
      {"R(20, 100, 40, 40)", 3},  {"R(180, 100, 40, 40)", 5}, {"R(20, 180, 40, 40)", 6},
      {"R(100, 180, 40, 40)", 7}, {"R(180, 180, 40, 40)", 8}, {"R(105, 105, 20, 20)", 9},
      // Within a quarter of a's width of its left edge: straight above, even when shifted.
      {"R(110, 20, 40, 40)", 1},
      // Within a quarter of a's height of its top: straight left.
      {"R(20, 90, 40, 40)", 3},
      // Overlapping a's row but reaching past its right and starting above: above-right.
      {"R(120, 89, 40, 40)", 2},
      // Wider than a on both sides, below it: below, middle column.
      {"R(60, 180, 120, 40)", 7},
  };
  for (const auto &c : cases)
    EXPECT_EQ(eval(std::string("return M.relation(R(100, 100, 40, 40), ") + c.b + ");"), std::to_string(c.code))
        << c.b;
}

// Distances and alignments from the starting rectangle: the formula, the same-line rule, small
// candidates, candidates behind the move, overlapping rectangles cut on the side facing the
// start, and candidates more than a screen away.
TEST_F(FocusMeasures, DistanceAndAlignment) {
  const struct {
    const char *call;
    const char *expected;  // [distance, alignment, rect]
  } cases[] = {
      // Straight right, 60 px apart: euclidean 60 + along 60.
      {"M.measure(RIGHT, R(0, 0, 40, 40), {rect: R(100, 0, 40, 40)}, {}, V)", "[120,2,[100,0,40,40]]"},
      // Right and 20 px lower without overlap: 63.2 + 60 + 2 x 20, no alignment.
      {"M.measure(RIGHT, R(0, 0, 40, 40), {rect: R(100, 60, 40, 40)}, {}, V)", "[163,0,[100,60,40,40]]"},
      // Right, overlapping a quarter of the height: partial.
      {"M.measure(RIGHT, R(0, 0, 40, 40), {rect: R(100, 30, 40, 40)}, {}, V)", "[120,1,[100,30,40,40]]"},
      // Down 30 px.
      {"M.measure(DOWN, R(0, 0, 40, 40), {rect: R(0, 70, 40, 40)}, {}, V)", "[60,2,[0,70,40,40]]"},
      // Behind the move.
      {"M.measure(LEFT, R(100, 0, 40, 40), {rect: R(200, 0, 40, 40)}, {}, V)", "[9007199254740991,0,[200,0,40,40]]"},
      // On the same line: up to one that starts higher, down to one that starts lower.
      {"M.measure(UP, R(100, 50, 40, 20), {rect: R(0, 40, 60, 20), sameLine: true}, {}, V)", "[0,2,[0,40,60,20]]"},
      {"M.measure(DOWN, R(100, 50, 40, 20), {rect: R(0, 60, 60, 20), sameLine: true}, {}, V)", "[0,2,[0,60,60,20]]"},
      // 1 x 1: skipped unless it has a focus or pointer handler.
      {"M.measure(RIGHT, R(0, 0, 40, 40), {rect: R(100, 10, 1, 1)}, {}, V)", "[9007199254740991,0,[100,10,1,1]]"},
      {"M.measure(RIGHT, R(0, 0, 40, 40), {rect: R(100, 10, 1, 1), handlers: true}, {}, V)", "[120,2,[100,10,1,1]]"},
      // Overlapping without containing: both shrink by 2, the overlap is cut from the top.
      {"M.measure(DOWN, R(0, 0, 100, 40), {rect: R(50, 20, 100, 60)}, {}, V)", "[0,1,[52,38,96,40]]"},
      // The candidate contains the start: cut by the start's bottom - the candidate's top.
      {"M.measure(DOWN, R(10, 10, 20, 20), {rect: R(0, 0, 100, 100)}, {}, V)", "[0,2,[0,30,100,70]]"},
      // The logical rectangle (the wider line part) is what is measured.
      {"M.measure(DOWN, R(0, 0, 40, 40), {rect: R(0, 60, 600, 40), logical: R(0, 80, 100, 20)}, {}, V)",
       "[80,2,[0,60,600,40]]"},
      // More than the view's height away: no alignment.
      {"M.measure(DOWN, R(0, 0, 40, 40), {rect: R(0, 400, 40, 40)}, {}, V)", "[720,0,[0,400,40,40]]"},
      // From an area: a candidate covering most of it is out.
      {"M.measure(DOWN, R(0, 0, 40, 40), {rect: R(0, 2, 40, 40)}, {area: true}, V)",
       "[9007199254740991,0,[0,2,40,40]]"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(eval(std::string("var V = {w: 640, h: 300}; var m = ") + c.call +
                   "; return [m.distance, m.alignment, [m.rect.x, m.rect.y, m.rect.w, m.rect.h]];"),
              c.expected)
        << c.call;
}

// Each weighing step: true when the candidate replaces the closest one.
TEST_F(FocusMeasures, WeighingStepsReplaceOrKeep) {
  const struct {
    const char *what;
    const char *call;
    bool replaces;
  } cases[] = {
      {"first candidate", "M.replaces(DOWN, C(50, 1, R(0, 100, 40, 40)), null, {})", true},
      {"no-candidate distance", "M.replaces(DOWN, C(M.NONE, 2, R(0, 100, 40, 40)), null, {})", false},
      {"off screen after scrolling, partial",
       "M.replaces(DOWN, Object.assign(C(50, 1, R(0, 100, 40, 40)), {offscreenAfterScrolling: true}), null, {})", false},
      // Overlapping rectangles: the hit test at the overlap's centre decides.
      {"on top, higher alignment",
       "M.replaces(DOWN, C(90, 2, R(0, 100, 40, 40)), C(50, 1, R(20, 120, 40, 40)), {hit: H('candidate')})", true},
      {"on top, lower alignment",
       "M.replaces(DOWN, C(10, 1, R(0, 100, 40, 40)), C(50, 2, R(20, 120, 40, 40)), {hit: H('candidate')})", false},
      {"under the closest",
       "M.replaces(DOWN, C(10, 2, R(0, 100, 40, 40)), C(50, 2, R(20, 120, 40, 40)), {hit: H('closest')})", false},
      {"overlapping on the same line: no hit test",
       "M.replaces(DOWN, C(10, 2, R(0, 100, 40, 40)), C(50, 2, R(20, 120, 40, 40)),"
       " {hit: H('closest'), sameLine: function() { return true; }})",
       true},
      // The wrap-around search keeps the farthest of the best alignment.
      {"cycling, no alignment", "M.replaces(LEFT, C(500, 0, R(0, 0, 40, 40)), C(50, 0, R(200, 0, 40, 40)), {cycling: true})",
       false},
      {"cycling, farther", "M.replaces(LEFT, C(500, 2, R(0, 0, 40, 40)), C(50, 2, R(200, 0, 40, 40)), {cycling: true})",
       true},
      {"cycling, nearer", "M.replaces(LEFT, C(40, 2, R(0, 0, 40, 40)), C(50, 2, R(200, 0, 40, 40)), {cycling: true})",
       false},
      {"cycling, better aligned", "M.replaces(LEFT, C(40, 2, R(0, 0, 40, 40)), C(50, 1, R(200, 0, 40, 40)), {cycling: true})",
       true},
      {"cycling, worse aligned", "M.replaces(LEFT, C(900, 1, R(0, 0, 40, 40)), C(50, 2, R(200, 0, 40, 40)), {cycling: true})",
       false},
      // Equal alignments: the nearer.
      {"equal, nearer", "M.replaces(DOWN, C(40, 1, R(0, 100, 40, 40)), C(50, 1, R(100, 100, 40, 40)), {})", true},
      {"equal, farther", "M.replaces(DOWN, C(60, 1, R(0, 100, 40, 40)), C(50, 1, R(100, 100, 40, 40)), {})", false},
      // Better aligned and not farther.
      {"better, as near", "M.replaces(DOWN, C(50, 2, R(0, 100, 40, 40)), C(50, 1, R(100, 300, 40, 40)), {})", true},
      // Full alignment, farther but below twice the distance, the closest to the right (5).
      {"full, right of it", "M.replaces(DOWN, C(150, 2, R(0, 100, 40, 40)), C(100, 1, R(100, 100, 40, 40)), {})", true},
      // ... the closest straight above it (1): not preferred, kept.
      {"full, above it", "M.replaces(DOWN, C(150, 2, R(0, 100, 40, 40)), C(100, 1, R(0, 0, 40, 40)), {})", false},
      // Moving up, the closest straight above the candidate replaces whatever the distance.
      {"up, closest above", "M.replaces(UP, C(300, 1, R(0, 100, 40, 40)), C(100, 2, R(0, 0, 40, 40)), {})", true},
      // Not preferred, the closest beside it: the nearer.
      {"down, beside, nearer", "M.replaces(DOWN, C(50, 0, R(0, 100, 40, 40)), C(80, 1, R(100, 100, 40, 40)), {})", true},
      {"down, beside, farther", "M.replaces(DOWN, C(90, 0, R(0, 100, 40, 40)), C(80, 1, R(100, 100, 40, 40)), {})",
       false},
      // Preferred (the closest above-left), left: the nearer.
      {"left, preferred, nearer", "M.replaces(LEFT, C(50, 1, R(100, 100, 40, 40)), C(80, 2, R(0, 0, 40, 40)), {})", true},
      {"left, preferred, farther", "M.replaces(LEFT, C(90, 1, R(100, 100, 40, 40)), C(80, 2, R(0, 0, 40, 40)), {})",
       false},
      // Preferred (the closest below-right), down, worse aligned: only at half the distance.
      {"down, preferred, half", "M.replaces(DOWN, C(30, 0, R(0, 0, 40, 40)), C(70, 1, R(100, 100, 40, 40)), {})", true},
      {"down, preferred, not half", "M.replaces(DOWN, C(40, 0, R(0, 0, 40, 40)), C(70, 1, R(100, 100, 40, 40)), {})",
       false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(eval(std::string("function C(d, a, r) { return {distance: d, alignment: a, rect: r}; }"
                               "function H(v) { return function() { return v; }; }"
                               "return ") +
                   c.call + ";"),
              c.replaces ? "true" : "false")
        << c.what;
}

// The early stop: fully aligned, not an area, below twice the starting rectangle's size (at
// most 100); up and left only below 20; never while cycling.
TEST_F(FocusMeasures, EarlyStopThresholds) {
  const struct {
    const char *call;
    int stop;
  } cases[] = {
      {"M.stopsEarly(DOWN, C(30, 2), R(0, 0, 100, 40), false)", 1},
      {"M.stopsEarly(DOWN, C(79, 2), R(0, 0, 100, 40), false)", 1},
      {"M.stopsEarly(DOWN, C(80, 2), R(0, 0, 100, 40), false)", 0},
      {"M.stopsEarly(DOWN, C(30, 1), R(0, 0, 100, 40), false)", 0},
      {"M.stopsEarly(DOWN, C(0, 2), R(0, 0, 100, 40), false)", 0},
      {"M.stopsEarly(DOWN, C(30, 2), R(0, 0, 100, 40), true)", 0},
      {"M.stopsEarly(DOWN, Object.assign(C(30, 2), {area: true}), R(0, 0, 100, 40), false)", 0},
      {"M.stopsEarly(DOWN, C(99, 2), R(0, 0, 100, 300), false)", 1},
      {"M.stopsEarly(DOWN, C(100, 2), R(0, 0, 100, 300), false)", 0},
      {"M.stopsEarly(RIGHT, C(30, 2), R(0, 0, 20, 100), false)", 1},
      {"M.stopsEarly(RIGHT, C(40, 2), R(0, 0, 20, 100), false)", 0},
      {"M.stopsEarly(UP, C(30, 2), R(0, 0, 100, 40), false)", 0},
      {"M.stopsEarly(UP, C(19, 2), R(0, 0, 100, 40), false)", 2},
      {"M.stopsEarly(LEFT, C(19, 2), R(0, 0, 40, 40), false)", 2},
      {"M.stopsEarly(LEFT, C(20, 2), R(0, 0, 40, 40), false)", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(eval(std::string("function C(d, a) { return {distance: d, alignment: a}; } return ") + c.call + ";"),
              std::to_string(c.stop))
        << c.call;
}

// Starting strips, the rectangle extended by one scroll step, and the logical rectangle.
TEST_F(FocusMeasures, StripsStepsAndLogicalRectangles) {
  EXPECT_EQ(eval("return [M.edgeStrip(UP, R(0, 0, 100, 50)), M.edgeStrip(DOWN, R(0, 0, 100, 50)),"
                 " M.edgeStrip(LEFT, R(0, 0, 100, 50)), M.edgeStrip(RIGHT, R(0, 0, 100, 50))];"),
            "[{\"x\":0,\"y\":50,\"w\":100,\"h\":0},{\"x\":0,\"y\":0,\"w\":100,\"h\":0},"
            "{\"x\":100,\"y\":0,\"w\":0,\"h\":50},{\"x\":0,\"y\":0,\"w\":0,\"h\":50}]");
  EXPECT_EQ(eval("return [M.extended(UP, R(0, 100, 640, 480)), M.extended(RIGHT, R(0, 100, 640, 480))];"),
            "[{\"x\":0,\"y\":60,\"w\":640,\"h\":520},{\"x\":0,\"y\":100,\"w\":680,\"h\":480}]");
  // Near the right edge and over two line parts: the wider; equal widths take the second.
  EXPECT_EQ(eval("return M.logicalOf(R(8, 0, 630, 40), [R(600, 0, 38, 20), R(8, 20, 90, 20)], 640);"),
            "{\"x\":8,\"y\":20,\"w\":90,\"h\":20}");
  EXPECT_EQ(eval("return M.logicalOf(R(8, 0, 630, 40), [R(550, 0, 88, 20), R(8, 20, 40, 20)], 640);"),
            "{\"x\":550,\"y\":0,\"w\":88,\"h\":20}");
  EXPECT_EQ(eval("return M.logicalOf(R(8, 0, 630, 40), [R(600, 0, 38, 20), R(8, 20, 38, 20)], 640);"),
            "{\"x\":8,\"y\":20,\"w\":38,\"h\":20}");
  EXPECT_EQ(eval("return M.logicalOf(R(8, 0, 620, 40), [R(600, 0, 28, 20), R(8, 20, 90, 20)], 640);"), "null");
  EXPECT_EQ(eval("return M.logicalOf(R(600, 0, 38, 20), [R(600, 0, 38, 20)], 640);"), "null");
  EXPECT_EQ(eval("return [M.isEmpty(R(0, 0, NaN, 10)), M.isEmpty(R(0, 0, 0, 10)), M.isEmpty(R(0, 0, 1, 1))];"),
            "[true,true,false]");
}

}  // namespace
