/*
 * Pins down how the command's words are split into flags and operands: a table runs word lists
 * through the parser and compares the verdict, the operands left over and the error text. Further
 * tests cover the usage line and names far longer than usual, which must come through whole.
 */
#include "tintpress/options.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tp {
namespace {

using Outcome = FlagParse::Outcome;

// All three results are compared in every row, so a help or error verdict must leave operands
// empty, and only an error may carry text.
struct ParseCase {
  std::vector<std::string_view> words;
  Outcome outcome;
  std::vector<std::string> operands;
  std::string error;
};

TEST(ParseFlags, Table) {
  // One or two dashes mean the same, and the value from the first "=" on is cut off: "--x=1" is
  // reported as "-x" and "-a=b=c" as "-a". A name that is empty or starts with a dash is bad
  // syntax, and that message repeats the word whole, as in "--=1". A lone "-" is an operand, and
  // "--" is swallowed only as the first word.
  const ParseCase cases[] = {
      {{}, Outcome::kOperands, {}, ""},
      {{"in", "out"}, Outcome::kOperands, {"in", "out"}, ""},
      {{"in", "out", "-h"}, Outcome::kOperands, {"in", "out", "-h"}, ""},
      {{"in", "--", "out"}, Outcome::kOperands, {"in", "--", "out"}, ""},
      {{"--", "-a.png", "b.png"}, Outcome::kOperands, {"-a.png", "b.png"}, ""},
      {{"--", "--"}, Outcome::kOperands, {"--"}, ""},
      {{"--"}, Outcome::kOperands, {}, ""},
      {{"-", "out"}, Outcome::kOperands, {"-", "out"}, ""},
      {{"", "-x"}, Outcome::kOperands, {"", "-x"}, ""},
      {{"-h", "in", "out"}, Outcome::kHelp, {}, ""},
      {{"-help"}, Outcome::kHelp, {}, ""},
      {{"--h"}, Outcome::kHelp, {}, ""},
      {{"--help", "in", "out"}, Outcome::kHelp, {}, ""},
      {{"-help=x", "in", "out"}, Outcome::kHelp, {}, ""},
      {{"-h="}, Outcome::kHelp, {}, ""},
      {{"-x", "in", "out"}, Outcome::kError, {}, "flag provided but not defined: -x"},
      {{"--x=1", "in", "out"}, Outcome::kError, {}, "flag provided but not defined: -x"},
      {{"-x=", "-h"}, Outcome::kError, {}, "flag provided but not defined: -x"},
      {{"-help-me"}, Outcome::kError, {}, "flag provided but not defined: -help-me"},
      {{"-a=b=c"}, Outcome::kError, {}, "flag provided but not defined: -a"},
      {{"-H"}, Outcome::kError, {}, "flag provided but not defined: -H"},
      // Parsing stops at the first verdict: the later help word is never seen.
      {{"-y", "-help"}, Outcome::kError, {}, "flag provided but not defined: -y"},
      {{"-h", "-y"}, Outcome::kHelp, {}, ""},
      {{"---x", "in", "out"}, Outcome::kError, {}, "bad flag syntax: ---x"},
      {{"-=", "in", "out"}, Outcome::kError, {}, "bad flag syntax: -="},
      {{"--=1"}, Outcome::kError, {}, "bad flag syntax: --=1"},
      {{"---"}, Outcome::kError, {}, "bad flag syntax: ---"},
  };
  for (const ParseCase& c : cases) {
    std::string shown;
    // Brackets keep empty words visible when a row fails: {"", "-x"} shows as "[][-x]".
    for (std::string_view w : c.words) shown.append("[").append(w).append("]");
    SCOPED_TRACE(shown);
    FlagParse got = ParseFlags(c.words);
    EXPECT_EQ(got.outcome, c.outcome);
    EXPECT_EQ(got.operands, c.operands);
    EXPECT_EQ(got.error, c.error);
  }
}

TEST(UsageLine, KeepsTheNameAsTyped) {
  EXPECT_EQ(UsageLine("./bin/tintpress"), "Usage of ./bin/tintpress:");
  EXPECT_EQ(UsageLine("C:\\tools\\tintpress.exe"), "Usage of C:\\tools\\tintpress.exe:");
}

// A name or flag as long as a path may be is never cut short, and neither is a flag's text.
TEST(CommandTexts, LongNamesComeWhole) {
  const std::string path = "/very/" + std::string(400, 'd') + "/tintpress";
  EXPECT_EQ(UsageLine(path), "Usage of " + path + ":");
  const std::string flag = "-" + std::string(300, 'x');
  const std::vector<std::string_view> words = {flag, "in", "out"};
  EXPECT_EQ(ParseFlags(words).error, "flag provided but not defined: " + flag);
  // Two more dashes before a flag that has its own make three, which turns an unknown flag into
  // bad syntax.
  const std::string dashes = "--" + flag;
  const std::vector<std::string_view> bad = {dashes};
  EXPECT_EQ(ParseFlags(bad).error, "bad flag syntax: " + dashes);
}

}  // namespace
}  // namespace tp
