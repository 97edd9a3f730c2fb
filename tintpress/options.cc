#include "tintpress/options.h"

#include "common/failure.h"
#include "tintpress/command_texts.h"

namespace tp {

FlagParse ParseFlags(std::span<const std::string_view> words) {
  FlagParse parse;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    // A lone "-" counts as an operand. Words after the first operand are operands too, even "-h".
    if (word.size() < 2 || word[0] != '-') {
      parse.operands.assign(words.begin() + i, words.end());
      return parse;
    }
    if (word == "--") {
      parse.operands.assign(words.begin() + i + 1, words.end());
      return parse;
    }
    // One or two dashes are equal: "-help" and "--help" both leave "help", while "---x" leaves
    // "-x" and is rejected below.
    std::string_view name = word.substr(word[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      parse.outcome = FlagParse::Outcome::kError;
      parse.error = TextOf(command::kBadFlagSyntax, std::string(word).c_str());
      return parse;
    }
    // A value after '=' is cut off before the name is looked up.
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) name = name.substr(0, eq);
    // "--help=no" arrives here as "help", so it still asks for help.
    if (name == "h" || name == "help") {
      parse.outcome = FlagParse::Outcome::kHelp;
      return parse;
    }
    parse.outcome = FlagParse::Outcome::kError;
    parse.error = TextOf(command::kFlagNotDefined, std::string(name).c_str());
    return parse;
  }
  // Reached only when words is empty, since every pass through the loop returns.
  return parse;
}

// Put together by hand rather than by a printf of the text: help then needs none of the
// formatting code's pages.
std::string UsageLine(std::string_view program) {
  const std::string_view text = command::kUsage;
  const size_t at = text.find("%s");
  std::string line(text.substr(0, at));
  if (at == std::string_view::npos) return line;
  line.append(program);
  line.append(text.substr(at + 2));
  return line;
}

}  // namespace tp
