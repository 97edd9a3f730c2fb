#include "tintpress/options.h"

namespace tp {

FlagParse ParseFlags(std::span<const std::string_view> words) {
  FlagParse parse;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (word.size() < 2 || word[0] != '-') {
      parse.operands.assign(words.begin() + i, words.end());
      return parse;
    }
    if (word == "--") {
      parse.operands.assign(words.begin() + i + 1, words.end());
      return parse;
    }
    std::string_view name = word.substr(word[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      parse.outcome = FlagParse::Outcome::kError;
      parse.error = "bad flag syntax: " + std::string(word);
      return parse;
    }
    // A value after '=' is cut off before the name is looked up.
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) name = name.substr(0, eq);
    if (name == "h" || name == "help") {
      parse.outcome = FlagParse::Outcome::kHelp;
      return parse;
    }
    parse.outcome = FlagParse::Outcome::kError;
    parse.error = "flag provided but not defined: -" + std::string(name);
    return parse;
  }
  return parse;
}

std::string UsageLine(std::string_view program) { return "Usage of " + std::string(program) + ":"; }

}  // namespace tp
