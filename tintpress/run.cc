#include "tintpress/run.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/buffer.h"
#include "common/memory.h"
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

// The whole of an input that is also the output, kept to be put back should a write of the
// output fail. Counted with the picture's memory, and refused before the file is touched when it
// cannot be had.
class Original {
 public:
  // Reads all of `in`, of about `size` bytes (more if it grew since).
  Status Keep(File& in, uint64_t size) {
    for (uint64_t room = size + 1;; room *= 2) {
      if (auto grown = Grow(room); !grown) return grown;
      while (used_ < bytes_.size()) {
        auto n = in.Read(std::span<uint8_t>(bytes_.data() + used_, bytes_.size() - used_));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return {};
        used_ += *n;
      }
    }
  }
  std::span<const uint8_t> Bytes() const { return {bytes_.data(), used_}; }

 private:
  Status Grow(uint64_t room) {
    PixelBuffer next;
    if (room > SIZE_MAX / 2 || !FitsUnderHardLimit(room) || !next.Allocate(room)) {
      return Fail(Error::Kind::kTooLarge, command::kCannotKeepOriginal);
    }
    if (used_) std::memcpy(next.data(), bytes_.data(), used_);
    bytes_ = std::move(next);
    return {};
  }

  PixelBuffer bytes_;
  size_t used_ = 0;
};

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
  // In place, the original is kept whole before anything is decoded from it: a failed write
  // puts it back. Asked while the output's name may still be looked up.
  const std::optional<uint64_t> in_place = (*in)->SizeIfNamedBy(parse.operands[1]);
  // Nothing of the input is read unless the process is as confined as the system allows.
  if (auto confined = files.Confine(parse.operands[1]); !confined) {
    return Fatal(log, confined.error().text);
  }
  Original original;
  if (in_place) {
    if (auto kept = original.Keep(**in, *in_place); !kept) {
      const bool memory = kept.error().kind == Error::Kind::kTooLarge;
      return Fatal(log, memory ? command::kEncodeOut : command::kDecodeIn, kept.error());
    }
  }
  MemorySource kept_source(original.Bytes());
  auto decoded = DecodeImage(in_place ? static_cast<ByteSource&>(kept_source) : **in);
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
    // The specified line alone, whether or not the original could all be put back.
    if (in_place) (*out)->Restore(original.Bytes());
    return Fatal(log, command::kEncodeOut, written.error());
  }

  (*out)->Close();
  (*in)->Close();
  return 0;
}

}  // namespace tp
