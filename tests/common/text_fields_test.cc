/*
 * Pins down the small parsers for text such as the kernel's memory files, where a malformed value
 * must come back as nothing rather than as a wrong number.
 */
#include "common/text_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tp::text {
namespace {

// Surrounding white space is dropped, but a sign, a unit or a value past UINT64_MAX refuses the
// whole text.
TEST(TextFields, NumberTakesOnlyAWholeDecimal) {
  const struct {
    std::string_view text;
    std::optional<uint64_t> want;
  } cases[] = {
      {" 42\n", 42},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // past 64 bits
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"12 kB", std::nullopt},
      {"-1", std::nullopt},
      {"max", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Number(c.text), c.want) << "'" << c.text << "'";
}

TEST(TextFields, SplitDropsEmptyPieces) {
  EXPECT_EQ(Split(",a,,b,", ','), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_TRUE(Split("", ',').empty());
  EXPECT_TRUE(Contains(Split("rw,nosuid,memory", ','), "memory"));
  EXPECT_FALSE(Contains(Split("rw,memoryx", ','), "memory"));
}

// MemTotalx fails for its longer key, and the Swap line because its key is not at the line's
// start.
TEST(TextFields, FieldFindsTheWholeKeyAtALineStart) {
  const std::string_view meminfo =
      "MemTotalx: 1 kB\nMemTotal:   \t33554432 kB\nSwap MemTotal: 7\nMemFree: 1000 kB\n";
  EXPECT_EQ(Field(meminfo, "MemTotal:"), 33554432u);  // the unit is the caller's to scale
  EXPECT_EQ(Field("file 5\nfile_mapped 6\n", "file_mapped"), 6u);
  EXPECT_EQ(Field("file_mapped 6\n", "file"), std::nullopt);  // a longer key is another key
  EXPECT_EQ(Field("file\n", "file"), std::nullopt);
  EXPECT_EQ(Field("file abc\n", "file"), std::nullopt);
}

TEST(TextFields, UnescapeTurnsOctalEscapesBackIntoBytes) {
  EXPECT_EQ(Unescape(R"(/run/my\040groups\011x\134)"), "/run/my groups\tx\\");
  // Octal 400 is 256, too large for a byte; 8 is no octal digit; and the last escape has only two
  // digits.
  EXPECT_EQ(Unescape(R"(\400 \08 \04)"), R"(\400 \08 \04)");  // not three octal digits up to 377
}

}  // namespace
}  // namespace tp::text
