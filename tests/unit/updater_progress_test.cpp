/*
 * Tests ProgressThrottle, which turns a stream of chunk lengths into occasional UpdateProgress
 * reports of got, pct and total.
 */
#include <gtest/gtest.h>

#include <vector>

#include "updater/progress.hpp"

namespace kestrow {
namespace {

// Feeds each chunk to one throttle in order and keeps only the reports that add returns.
std::vector<UpdateProgress> reports(std::optional<std::uint64_t> total, const std::vector<std::uint64_t>& chunks) {
  ProgressThrottle throttle(total);
  std::vector<UpdateProgress> out;
  for (auto len : chunks) {
    if (auto r = throttle.add(len)) out.push_back(*r);
  }
  return out;
}

TEST(UpdateProgressThrottle, ReportsEveryTenPercentAndAtTheEnd) {
  // 1,000 bytes in chunks of 50: 10, 20, ..., 100 percent.
  auto fifty = reports(1000, std::vector<std::uint64_t>(20, 50));
  ASSERT_EQ(fifty.size(), 10u);
  for (std::size_t i = 0; i < fifty.size(); ++i) {
    // Fields are got, pct, total: i = 0 expects {100, 10, 1000}, and i = 9 expects {1000, 100,
    // 1000}.
    EXPECT_EQ(fifty[i], (UpdateProgress{100 * (i + 1), 10 * (i + 1), 1000})) << i;
  }
  // The JSON keys come out in sorted order.
  EXPECT_EQ(fifty.back().to_json().dump(), R"({"got":1000,"pct":100,"total":1000})");

  struct Case {
    const char* name;
    std::optional<std::uint64_t> total;
    std::vector<std::uint64_t> chunks;
    std::vector<UpdateProgress> expected;
  };
  // Trace of "uneven": 95 bytes is 9 %, so no report; 105 is 10 %, reported; 195 is 19 %, not
  // reported; 201 is 20 %, reported; 1000 is 100 %, reported.
  const Case cases[] = {
      {"300/300/300/100", 1000, {300, 300, 300, 100}, {{300, 30, 1000}, {600, 60, 1000}, {900, 90, 1000}, {1000, 100, 1000}}},
      // Small steps only count once 10 more percent have gathered since the last report.
      {"uneven", 1000, {95, 10, 90, 6, 799}, {{105, 10, 1000}, {201, 20, 1000}, {1000, 100, 1000}}},
      // pct rounds down: 99.9 % is 99.
      {"rounding", 1000, {999, 1}, {{999, 99, 1000}, {1000, 100, 1000}}},
      {"one chunk", 1000, {1000}, {{1000, 100, 1000}}},
      // A body longer than announced reports every chunk past the end.
      {"longer", 100, {50, 50, 20, 1}, {{50, 50, 100}, {100, 100, 100}, {120, 120, 100}, {121, 121, 100}}},
      {"no total", std::nullopt, {500, 500}, {}},
      {"total 0", 0, {500, 500}, {}},
      {"empty chunks", 100, {0, 0}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(reports(c.total, c.chunks), c.expected) << c.name;
}

TEST(UpdateProgressThrottle, HugeSizesDoNotOverflow) {
  // With a total of 2^62, each chunk is 2^61. Working out got * 100 in 64 bits would wrap here,
  // since 2^61 * 100 is more than 2^64.
  const std::uint64_t total = std::uint64_t{1} << 62;
  auto r = reports(total, {total / 2, total / 2});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].pct, 50u);
  EXPECT_EQ(r[1].pct, 100u);
}

}  // namespace
}  // namespace kestrow
