#include <gtest/gtest.h>

#include "tools/decode_output.hpp"

namespace kestrow {
namespace {

TEST(DecodeOutput, Utf8FirstThenCp936WithReplacement) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"plain ascii\r\n", "plain ascii\r\n"},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", "你好"},           // already UTF-8
      {"\xC4\xE3\xBA\xC3", "你好"},                   // GBK
      {"ok \xC4\xE3\xBA\xC3 \xFF", "ok 你好 \xEF\xBF\xBD"},  // a byte that decodes to nothing
      {"\xC4", "\xEF\xBF\xBD"},                       // a cut-off pair
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_output(c.bytes), c.text);
}

}  // namespace
}  // namespace kestrow
