#include "tintpress/run.h"

#include <string>
#include <string_view>
#include <vector>

#include "input/decode.h"
#include "pngout/writepng.h"
#include "tintpress/command_texts.h"
#include "tintpress/options.h"
#include "tintpress/rgba.h"

namespace tp {
namespace {

int Fatal(Logger& log, std::string_view message) {
  log.Print(message);
  return 1;
}

int Fatal(Logger& log, std::string_view step, const Error& e) {
  std::string message(step);
  message += e.text;
  return Fatal(log, message);
}

}  // namespace

int Run(std::span<const char* const> argv, FileSystem& files, Logger& log) {
  // A process started without even a program name still gets a usable usage line.
  std::string_view program = argv.empty() || argv[0] == nullptr ? command::kProgramName : argv[0];
  std::vector<std::string_view> words;
  for (size_t i = 1; i < argv.size(); ++i) words.emplace_back(argv[i]);

  FlagParse parse = ParseFlags(words);
  switch (parse.outcome) {
    case FlagParse::Outcome::kHelp:
      log.Raw(UsageLine(program) + "\n");
      return 0;
    case FlagParse::Outcome::kError:
      log.Raw(parse.error + "\n");
      log.Raw(UsageLine(program) + "\n");
      return 2;
    case FlagParse::Outcome::kOperands:
      break;
  }
  if (parse.operands.size() != 2) return Fatal(log, command::kSyntax);

  files.PrepareConfinement(parse.operands[0], parse.operands[1]);
  auto in = files.OpenRead(parse.operands[0]);
  if (!in) return Fatal(log, command::kOpenIn, in.error());
  // Nothing of the input is read unless the process is as confined as the system allows.
  if (auto confined = files.Confine(parse.operands[1]); !confined) {
    return Fatal(log, confined.error().text);
  }
  auto decoded = DecodeImage(**in);
  if (!decoded) return Fatal(log, command::kDecodeIn, decoded.error());

  // The output is touched only once the whole input has decoded and everything that needs
  // memory is done: a failed run leaves an existing output as it was, the same file may be named
  // twice, and a failure while writing can only be a failed write. The picture's rows go back
  // to the system as the writer filters them.
  RGBA view(*decoded->image, RGBA::GiveBackRows::kYes);
  auto png = PreparePngGivingBackRows(view);
  if (!png) return Fatal(log, command::kEncodeOut, png.error());
  auto out = files.OpenWrite(parse.operands[1]);
  if (!out) return Fatal(log, command::kOpenOut, out.error());
  if (auto written = png->WriteTo(**out); !written) {
    return Fatal(log, command::kEncodeOut, written.error());
  }

  (*out)->Close();
  (*in)->Close();
  return 0;
}

}  // namespace tp
