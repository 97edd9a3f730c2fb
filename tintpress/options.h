#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

// What the option parser made of the words after the program name. The command defines no
// options, so every option word is either a help request or an error.
struct FlagParse {
  enum class Outcome { kOperands, kHelp, kError };

  Outcome outcome = Outcome::kOperands;
  std::vector<std::string> operands;  // only for kOperands
  std::string error;                  // the parser's line for kError, without the line end
};

// Examines the words from the left and stops at the first help request or error.
FlagParse ParseFlags(std::span<const std::string_view> words);

// The line that follows a help request or a parser error, without the line end.
std::string UsageLine(std::string_view program);

}  // namespace tp
