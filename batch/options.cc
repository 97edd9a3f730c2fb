/*
 * Declares the command line with CLI11 and turns the words into either filled Options or an exit
 * status with text to print. ParseOptions has AddOptions bind the options to variables, lets CLI11
 * parse and check the values, then passes the shard text to ParseShard. Failures come back in
 * Parsed, so printing and exiting are left to the caller.
 */
#include "batch/options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <sstream>

namespace tp::batch {

std::optional<Shard> ParseShard(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  Shard s;
  const char* end = text.data() + text.size();
  auto k = std::from_chars(text.data(), text.data() + slash, s.index);
  auto n = std::from_chars(text.data() + slash + 1, end, s.count);
  // Both numbers must use up their whole side of the first slash. "1x/4" stops at the x, "1/2/3"
  // stops at the second slash, and "/3" has no digits to read; each gives nullopt.
  if (k.ec != std::errc() || k.ptr != text.data() + slash || n.ec != std::errc() || n.ptr != end) {
    return std::nullopt;
  }
  if (s.count < 1 || s.index < 0 || s.index >= s.count) return std::nullopt;
  return s;
}

namespace {

constexpr char kDescription[] =
    "Converts every PNG, GIF and JPEG file under SRC into a PNG file under DST, one tintpress "
    "process per file, on every processor this process may use. The folders under SRC are "
    "mirrored: SRC/a/b.jpg becomes DST/a/b.png.";

constexpr char kFooter[] =
    "Exit status: 0 when every picture converted, 1 when any failed, 2 for a usage error or "
    "two inputs that would make one output, 130 after an interruption. See tintpress-batch(1).";

// CLI11 keeps references to `o` and `shard` and writes through them during parse, so both must
// outlive that call.
void AddOptions(CLI::App& app, Options& o, std::string& shard) {
  app.add_option("SRC", o.src, "the folder to convert")->required();
  app.add_option("DST", o.dst, "where the PNG files go (made as needed)")->required();
  // The range is checked on a given value, so a user cannot pass 0; the field's 0 remains when the
  // option is absent.
  app.add_option("-j,--jobs", o.jobs, "conversions at once (default: the usable processors)")
      ->check(CLI::Range(1, 4096));
  app.add_option("--command", o.command, "the converter to run (default: tintpress beside this)");
  app.add_option("--list", o.list,
                 "take the NUL-separated input paths in FILE (- for standard input) instead of "
                 "walking SRC; each must lie under SRC")
      ->type_name("FILE");
  app.add_flag("--skip-existing", o.skip_existing,
               "leave outputs alone that are not older than their input");
  app.add_flag("--keep-extension", o.keep_extension, "name outputs b.jpg.png rather than b.png");
  app.add_flag("-q,--quiet", o.quiet, "print failures only: no progress, no summary");
  app.add_flag("-n,--dry-run", o.dry_run, "print what would be converted, and any clashes");
  app.add_option("--shard", shard,
                 "take every N-th file of the sorted list from the K-th (0 to N-1)")
      ->type_name("K/N");
  app.add_option("--timeout", o.timeout, "stop a conversion after SECONDS")
      ->type_name("SECONDS")
      ->check(CLI::NonNegativeNumber);
}

}  // namespace

Parsed ParseOptions(std::span<const char* const> argv) {
  CLI::App app(kDescription, "tintpress-batch");
  app.footer(kFooter);
  app.set_version_flag("--version", "tintpress-batch " TP_BATCH_VERSION);
  Options o;
  std::string shard;
  AddOptions(app, o, shard);
  std::ostringstream out, err;
  Parsed p;
  try {
    // The first word is the program's name, which CLI11 does not treat as an argument.
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    // CLI11 also throws for --help and --version, with the exit code Success, so an exception here
    // is not necessarily an error.
    const bool asked = e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success);
    app.exit(e, out, err);
    // CLI11's various error codes all become 2, the usage status that the footer promises.
    p.status = asked ? 0 : 2;
    p.out = out.str();
    p.err = err.str();
    return p;
  }
  // Without --shard the default 0/1 stands, which takes every file.
  if (!shard.empty()) {
    auto s = ParseShard(shard);
    if (!s) {
      p.status = 2;
      p.err = "--shard: K/N with 0 <= K < N expected, not " + shard + "\n";
      return p;
    }
    o.shard = *s;
  }
  p.options = std::move(o);
  return p;
}

}  // namespace tp::batch
