// Hot shapes: decoding, the hit rule, "set_hot", and one pass of the click-through loop
// over the recording host.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pet/hit_test.hpp"
#include "shell/startup.hpp"
#include "support/harness.hpp"

namespace kestrow::platform {
// Lets gtest print a PixelBox in failure messages as "[x0,y0 x1,y1)". The cases below show x1 and
// y1 as one past the last pixel covered: a 30-wide area starting at 10.5 ends at x1 = 41.
void PrintTo(const PixelBox& b, std::ostream* os) { *os << "[" << b.x0 << "," << b.y0 << " " << b.x1 << "," << b.y1 << ")"; }
}  // namespace kestrow::platform

namespace kestrow {
namespace {

using testing::Harness;
using testing::ScopedEnv;

// decode_rects returns either a vector of Rect or an error string, and each case checks which one
// comes back. A rect can be a 4- or 5-item array, where the fifth item is the round flag. It can
// also be an object with x, y, w, h and an optional round, where unknown members such as "z" are
// ignored. A rejection must contain the case's substring, wherever it sits in the message.
TEST(HotShapes, DecodesBothFormsAndRejectsBadShapes) {
  struct Case {
    const char* rects;
    const char* error;  // substring of the rejection, or nullptr when accepted
  };
  const Case cases[] = {
      {R"([[10, 20, 30, 40]])", nullptr},
      {R"([[10, 20, 30, 40, true]])", nullptr},
      {R"([{"x": 1, "y": 2, "w": 3, "h": 4, "z": 9}])", nullptr},
      {R"([{"x": 1.5, "y": -2, "w": 3, "h": 4, "round": false}])", nullptr},
      {R"([])", nullptr},
      {R"([[10, 20, 30]])", "invalid length 3, expected struct Rect with 5 elements"},
      {R"([[]])", "invalid length 0, expected struct Rect with 5 elements"},
      {R"([[1, 2, 3, 4, 5]])", "invalid type: integer `5`, expected a boolean"},
      {R"([[1, 2, 3, 4, true, 0]])", "invalid length 6"},
      {R"([{"x": "1", "y": 2, "w": 3, "h": 4}])", "invalid type: string \"1\", expected f64"},
      {R"([{"x": 1, "y": 2, "w": 3}])", "missing field `h`"},
      {R"([{"x": 1, "y": 2, "w": 3, "h": 4, "round": null}])", "invalid type: null, expected a boolean"},
      {R"([7])", "invalid type: integer `7`, expected struct Rect"},
      {R"({"x": 1})", "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rects);
    auto decoded = decode_rects(json::parse(c.rects));
    if (!c.error) {
      EXPECT_TRUE(std::holds_alternative<std::vector<Rect>>(decoded));
    } else {
      // ASSERT rather than EXPECT, so that std::get on the next line never meets the vector
      // alternative and throws.
      ASSERT_TRUE(std::holds_alternative<std::string>(decoded));
      EXPECT_NE(std::get<std::string>(decoded).find(c.error), std::string::npos) << std::get<std::string>(decoded);
    }
  }
  // A fifth array item of true becomes the round flag, and the fourth number is read as h, not as
  // the fifth.
  auto ellipse = std::get<std::vector<Rect>>(decode_rects(json::parse("[[10, 20, 30, 40, true]]")));
  ASSERT_EQ(ellipse.size(), 1u);
  EXPECT_TRUE(ellipse[0].round);
  EXPECT_EQ(ellipse[0].h, 40);
}

// The cases show the rule. A plain rect holds points with x in [x, x+w] and y in [y, y+h], edges
// included. A round rect is the ellipse inside that box. For {0,0,100,50}, the centre is (50,25)
// and the radii are 50 and 25. The point (100,25) gives ((100-50)/50)² + 0 = 1, so it lies on the
// rim and counts as inside. The point (100,50) gives 1 + 1 = 2, so it is outside. A width or
// height that is zero or negative, or a NaN coordinate, holds no point.
TEST(HotShapes, HitRule) {
  const double nan = std::nan("");
  struct Case {
    Rect r;
    double px, py;
    bool inside;
  };
  const Case cases[] = {
      {{10, 10, 20, 20, false}, 30, 30, true},   // right and bottom edges count
      {{10, 10, 20, 20, false}, 10, 10, true},   // top-left corner
      {{10, 10, 20, 20, false}, 30.01, 20, false},
      {{10, 10, -5, 20, false}, 8, 20, false},   // negative width holds nothing
      {{nan, 10, 20, 20, false}, 15, 15, false},
      {{0, 0, 100, 50, true}, 100, 25, true},    // on the rim
      {{0, 0, 100, 50, true}, 100, 50, false},   // the box corner is outside the ellipse
      {{0, 0, 0, 50, true}, 0, 25, false},       // zero width
      {{0, 0, 100, -50, true}, 50, -25, false},  // negative height
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rect_contains(c.r, c.px, c.py), c.inside) << c.r.x << "," << c.r.y << " " << c.r.w << "x" << c.r.h
                                                         << (c.r.round ? " round" : "") << " @" << c.px << "," << c.py;
  }
}

// set_hot replaces hot_state.rects with the decoded list. A rejected call leaves the previous two
// shapes in place. A missing "rects" is an error, while an empty array is accepted and clears the
// list.
TEST(SetHot, ReplacesTheListAndKeepsItOnARejectedCall) {
  Harness h;
  EXPECT_EQ(h.call("set_hot", json{{"rects", json::parse("[[1,2,3,4],{\"x\":5,\"y\":6,\"w\":7,\"h\":8,\"round\":true}]")}})
                .kind,
            Reply::Kind::Value);
  auto rects = h.state.hot_state.copy().rects;
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_TRUE(rects[1].round);

  // The error names the argument and the command, followed by the decoder's own message.
  Reply bad = h.call("set_hot", json{{"rects", json::parse("[[1,2,3,4],[1,2,3]]")}});
  ASSERT_EQ(bad.kind, Reply::Kind::Error);
  EXPECT_EQ(bad.error,
            "invalid args `rects` for command `set_hot`: invalid length 3, expected struct Rect with 5 elements");
  EXPECT_EQ(h.state.hot_state.copy().rects.size(), 2u);

  EXPECT_EQ(h.call("set_hot", json::object()).kind, Reply::Kind::Error);
  EXPECT_EQ(h.call("set_hot", json{{"rects", json::array()}}).kind, Reply::Kind::Value);
  EXPECT_TRUE(h.state.hot_state.copy().rects.empty());
  // Each accepted list also becomes the pet window's input region; the rejected one does not.
  EXPECT_EQ(h.host.calls(), (std::vector<std::string>{"set_input_region pet 2", "set_input_region pet 0"}));
}

// The argument text exactly as a page sent it, through the same parse as the program's.
std::pair<bool, std::string> set_hot_with_text(Harness& h, const std::string& args) {
  // If the reply callback never runs, the sentinel stays and shows up in failure output as "<no
  // answer>".
  std::pair<bool, std::string> answer{false, "<no answer>"};
  // The arguments go in as raw text rather than as a json value, so a key written twice in the
  // text reaches the program's parse. The answer is read right after this call: these tests expect
  // the reply to have arrived by then.
  h.dispatcher.dispatch_or_reject(invocation_from(
      platform::PageCall{"set_hot", args, [&](bool ok, const std::string& text) { answer = {ok, text}; }}));
  return answer;
}

// A field given twice inside one shape object rejects the whole call, even when other shapes in
// the list are fine, and the list stays empty. Other duplicates are accepted. These are an ignored
// member such as "z", a duplicate inside another argument, and "rects" itself given twice, where
// the second list (two shapes) is the one kept.
TEST(SetHot, AShapeFieldGivenTwiceIsRejected) {
  struct Case {
    const char* args;
    const char* error;  // nullptr: accepted
    std::size_t rects;
  };
  const Case cases[] = {
      {R"({"rects":[{"x":1,"x":2,"y":2,"w":3,"h":4}]})", "duplicate field `x`", 0},
      {R"({"rects":[[1,2,3,4],{"x":0,"y":0,"w":1,"h":1},{"x":1,"y":2,"w":3,"h":4,"round":true,"round":false}]})",
       "duplicate field `round`", 0},
      {R"({"rects":[{"x":1,"y":2,"w":3,"h":4},{"x":5,"y":6,"w":7,"h":8}]})", nullptr, 2},
      {R"({"rects":[{"x":1,"y":2,"w":3,"h":4,"z":1,"z":2}]})", nullptr, 1},
      {R"({"other":{"x":1,"x":2},"rects":[{"x":1,"y":2,"w":3,"h":4}]})", nullptr, 1},
      {R"({"rects":[],"rects":[[1,2,3,4],[5,6,7,8]]})", nullptr, 2},
  };
  for (const Case& c : cases) {
    // A fresh Harness per case, so the shape count checked at the end belongs to this case alone.
    Harness h;
    const auto [ok, text] = set_hot_with_text(h, c.args);
    if (c.error) {
      EXPECT_FALSE(ok) << c.args;
      EXPECT_EQ(text, std::string("invalid args `rects` for command `set_hot`: ") + c.error) << c.args;
    } else {
      EXPECT_TRUE(ok) << c.args << ": " << text;
    }
    EXPECT_EQ(h.state.hot_state.copy().rects.size(), c.rects) << c.args;
  }
}

TEST(HotShapes, ANumberThatIsNotFiniteIsRefused) {
  // Infinity is put into the json value directly, since JSON text has no way to write it. Both the
  // array form (in w) and the object form (in x) must be refused.
  const double inf = std::numeric_limits<double>::infinity();
  for (const json& rect : {json::array({0, 0, inf, 10}), json{{"x", -inf}, {"y", 0}, {"w", 1}, {"h", 1}}}) {
    auto decoded = decode_rects(json::array({rect}));
    ASSERT_TRUE(std::holds_alternative<std::string>(decoded)) << rect.dump();
    EXPECT_NE(std::get<std::string>(decoded).find("expected a finite f64"), std::string::npos)
        << std::get<std::string>(decoded);
  }
}

// A list of areas is taken whole up to the ceiling; past it the box round the areas with
// room in them stands for it, finite however far they reach.
TEST(Areas, AListPastTheCeilingBecomesTheBoxRoundIt) {
  // Exactly kMaxAreas shapes come back unchanged, round flags and all.
  std::vector<Rect> within(kMaxAreas, Rect{1, 2, 3, 4, true});
  EXPECT_EQ(bounded_areas(within), within);

  std::vector<Rect> many;
  for (int i = 0; i < 20000; ++i) many.push_back(Rect{double(i), double(i), 1e9, 1e9, false});
  EXPECT_EQ(bounded_areas(many), (std::vector<Rect>{{0, 0, 1e9, 1e9, false}}));

  // Shapes with no room are left out of the box. The two with room give a bounding box like this.
  // x runs from -20 to 100+50 = 150, so w = 170. y runs from -7 to 40+10 = 50, so h = 57. The box
  // is plain even though one of the shapes was round.
  std::vector<Rect> spread(kMaxAreas + 1, Rect{5, 5, 0, 10, false});  // no room: left out
  spread[3] = Rect{-20, 40, 10, 10, true};
  spread[9] = Rect{100, -7, 50, 20, false};
  EXPECT_EQ(bounded_areas(spread), (std::vector<Rect>{{-20, -7, 170, 57, false}}));
  // When no shape has room, nothing is left to bound and the list comes back empty.
  EXPECT_TRUE(bounded_areas(std::vector<Rect>(kMaxAreas + 1, Rect{0, 0, -1, 1, false})).empty());

  // Right edges of 1e308 + 1e308 overflow to infinity. The box must still come out with a finite
  // width and height.
  std::vector<Rect> huge(kMaxAreas + 1, Rect{-1e308, -1e308, 1e308, 1e308, false});
  huge[0] = Rect{1e308, 1e308, 1e308, 1e308, false};
  const auto box = bounded_areas(huge);
  ASSERT_EQ(box.size(), 1u);
  EXPECT_TRUE(std::isfinite(box[0].w) && std::isfinite(box[0].h)) << box[0].w;
}

// There are 5000 shapes [i,i,10,10], so the box runs from 0 to 4999+10 = 5009 on each axis. Both
// the hot list ("rects") and the visible shape ("shape") are bounded before they reach hot_state,
// the input region and the visible areas. set_paint's areas are bounded the same way.
TEST(Areas, EveryListThePageSendsIsBoundedBeforeTheWindowGetsIt) {
  Harness h;
  json many = json::array();
  for (int i = 0; i < 5000; ++i) many.push_back(json::array({i, i, 10, 10}));
  const std::vector<Rect> box{{0, 0, 5009, 5009, false}};
  EXPECT_EQ(h.call("set_hot", json{{"rects", many}, {"shape", many}}).kind, Reply::Kind::Value);
  EXPECT_EQ(h.state.hot_state.copy().rects, box);
  EXPECT_EQ(h.host.window("pet")->input_region, box);
  EXPECT_EQ(h.host.window("pet")->visible_areas, box);
  EXPECT_EQ(h.call("set_paint", json{{"areas", many}}).kind, Reply::Kind::Value);
  EXPECT_EQ(h.host.window("pet")->paint_areas, box);
}

TEST(Areas, AnArgumentTextPastTheCeilingIsRefusedUnread) {
  Harness h;
  for (const char* command : {"set_hot", "set_paint"}) {
    // Each command has its own limit on argument text length, taken from the dispatcher's table.
    const std::size_t ceiling = h.dispatcher.table().args_ceiling(command);
    // A thousand areas as the page writes them fit many times over.
    EXPECT_GE(ceiling, kMaxAreas * 100) << command;
    std::optional<std::pair<bool, std::string>> answer;
    // The text is `{"areas":[`, then ceiling spaces, then `]}`, which makes ceiling + 12 bytes. It
    // is valid JSON, so only its length can make it a refusal.
    std::string text = R"({"areas":[)" + std::string(ceiling, ' ') + "]}";
    h.dispatcher.dispatch_or_reject(invocation_from(
        platform::PageCall{command, text, [&](bool ok, const std::string& t) { answer.emplace(ok, t); }}, ceiling));
    // The refusal may be answered later rather than inside dispatch, so the host loop is pumped
    // until the answer arrives, for at most 10 seconds.
    h.host.pump_until([&] { return answer.has_value(); }, std::chrono::seconds(10));
    ASSERT_TRUE(answer) << command;
    EXPECT_FALSE(answer->first) << command;
    EXPECT_NE(answer->second.find("longer than"), std::string::npos) << answer->second;
  }
}

// The pixels a window builds its regions from: only its own part of an area, so an area
// of any size costs at most a box per row of the window.
TEST(Areas, PixelsAreWorkedOutInsideTheWindowOnly) {
  using platform::PixelBox;
  using platform::area_pixels;
  // area_pixels clips an area to a 1280x800 window and turns it into pixel boxes. Edges are
  // rounded outwards: 10.5 becomes 10, 20.2 becomes 20, 10.5+30 = 40.5 becomes 41, and 20.2+40 =
  // 60.2 becomes 61. For a round area, rows whose pixel spans match are joined into one box. In
  // the 10x10 circle, rows 2 to 7 all span 0..10 and give the single box {0,2,10,8}.
  struct Case {
    Rect area;
    std::vector<PixelBox> want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {{10.5, 20.2, 30, 40, false}, {{10, 20, 41, 61}}},                 // rounded outwards
      {{-50, -50, 100, 70, false}, {{0, 0, 50, 20}}},                    // cut at the top-left
      {{100, 100, 1e9, 1e9, false}, {{100, 100, 1280, 800}}},            // and at the bottom-right
      {{1e308, 0, 1e308, 10, false}, {}},                                // outside, its sum infinite
      {{-1e308, 0, 1e308, 10, false}, {}},
      {{0, 0, 0, 10, false}, {}},                                        // no room
      {{0, 0, inf, 10, false}, {}},                                      // not finite
      {{0, 0, 4, 4, true}, {{0, 0, 4, 4}}},                              // a small circle is its box
      {{0, 0, 10, 10, true}, {{2, 0, 8, 1}, {1, 1, 9, 2}, {0, 2, 10, 8}, {1, 8, 9, 9}, {2, 9, 8, 10}}},  // rows joined
  };
  for (const Case& c : cases) {
    EXPECT_EQ(area_pixels(c.area, 1280, 800), c.want) << c.area.x << "," << c.area.y << " " << c.area.w << "x"
                                                       << c.area.h << (c.area.round ? " round" : "");
  }
  // A round area 100,000 px tall: one box per row of the window at most, none past 32767.
  const auto tall = area_pixels(Rect{0, 0, 50, 1e5, true}, 1280, 800);
  ASSERT_FALSE(tall.empty());
  // Each box covers at least one row of the 800-row window, so 800 boxes is the ceiling.
  EXPECT_LE(tall.size(), 800u);
  for (const PixelBox& b : tall) EXPECT_TRUE(b.x0 >= 0 && b.x1 <= 50 && b.y0 >= 0 && b.y1 <= 800);
}

// The pet window sits at physical (100,50) with scale 1.5. A cursor at physical (400,350)
// therefore maps to page ((400-100)/1.5, (350-50)/1.5) = (200,200). Each test starts with
// hot.ignoring already true.
class HitPass : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* pet = h.host.window("pet");
    pet->scale = 1.5;
    pet->position = platform::PhysicalPoint{100, 50};
    h.host.cursor = platform::PhysicalPoint{400, 350};  // (200, 200) in the page
    h.state.hot_state.with([](HotState& hot) { hot.ignoring = true; });
  }
  // Collects, in order, the payloads of the host's recorded events named "cursor".
  std::vector<std::string> cursor_payloads() {
    std::vector<std::string> out;
    for (const auto& e : h.host.events()) {
      if (e.name == "cursor") out.push_back(e.payload);
    }
    return out;
  }
  Harness h;
  // KESTROW_DEBUG is unset for as long as the fixture lives.
  ScopedEnv no_debug{"KESTROW_DEBUG", nullptr};
};

// Every pass on a visible pet with a known cursor returns true. Only ticks 4 and 8 send the
// cursor, which gives two payloads. With no hot shapes the cursor is outside, which matches
// ignoring = true, so no call to change click-through is made.
TEST_F(HitPass, ConvertsToPageCoordinatesAndSendsTheCursorEveryFourthTick) {
  for (std::uint32_t tick = 1; tick <= 8; ++tick) EXPECT_TRUE(hit_test_pass(h.host, h.state, tick));
  EXPECT_EQ(cursor_payloads(), (std::vector<std::string>{"[200.0,200.0]", "[200.0,200.0]"}));
  // Host work may be queued, so drain runs it before the window's state is read.
  h.host.drain();
  EXPECT_FALSE(h.host.window("pet")->ignore_cursor);  // never changed: an empty list
  EXPECT_TRUE(h.state.hot_state.copy().ignoring);
}

// The round shape has its centre at (200,200) and radius 50, so the cursor is inside it. Tick 1
// turns ignoring off. Tick 2 sees no change and must not repeat the host call, which leaves a
// count of 1.
TEST_F(HitPass, SwitchesClickThroughOnlyOnChange) {
  h.state.hot_state.with([](HotState& hot) {
    hot.rects = {Rect{0, 0, 10, 10, false}, Rect{150, 150, 100, 100, true}};  // the second one is hit
  });
  hit_test_pass(h.host, h.state, 1);
  hit_test_pass(h.host, h.state, 2);
  h.host.drain();
  EXPECT_FALSE(h.state.hot_state.copy().ignoring);
  auto calls = h.host.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_ignore_cursor pet false"), 1);

  // Physical (0,0) maps to page (-66.7,-33.3), which is outside both shapes, so click-through goes
  // back on.
  h.host.cursor = platform::PhysicalPoint{0, 0};
  hit_test_pass(h.host, h.state, 3);
  h.host.drain();
  EXPECT_TRUE(h.state.hot_state.copy().ignoring);
  EXPECT_TRUE(h.host.window("pet")->ignore_cursor);
}

TEST_F(HitPass, DoesNothingWhileThePetIsHiddenOrTheCursorIsUnknown) {
  h.state.hot_state.with([](HotState& hot) { hot.rects = {Rect{0, 0, 1000, 1000, false}}; });
  h.host.window("pet")->visible = false;
  // Tick 4 is included, so even the tick that would send the cursor does nothing while the pet is
  // hidden.
  for (std::uint32_t tick = 1; tick <= 4; ++tick) EXPECT_FALSE(hit_test_pass(h.host, h.state, tick));
  h.host.window("pet")->visible = true;
  h.host.cursor.reset();
  EXPECT_FALSE(hit_test_pass(h.host, h.state, 4));
  h.host.drain();
  EXPECT_TRUE(cursor_payloads().empty());
  EXPECT_TRUE(h.state.hot_state.copy().ignoring);
}

// The first example shows the pieces of the trace line. t keeps the last five digits of the time:
// 1234567890123 gives 90123. pet is the shape's centre, 100+80/2 = 140. r is half the width, 40.
// The second line shows the rounding: the cursor (-3.6,2.4) prints as (-4,2), and a 9-wide box
// with centre 4.5 and radius 4.5 prints 4 for both.
TEST(HitTrace, LineDescribesTheFirstShape) {
  EXPECT_EQ(hit_trace_line(1234567890123, 140, 140, Rect{100, 100, 80, 80, true}, true, false),
            "t=90123 cursor=(140,140) pet=(140,140) r=40 inside=true ignore=false\n");
  EXPECT_EQ(hit_trace_line(5, -3.6, 2.4, Rect{0, 0, 9, 9, false}, false, true),
            "t=5 cursor=(-4,2) pet=(4,4) r=4 inside=false ignore=true\n");
}

}  // namespace
}  // namespace kestrow
