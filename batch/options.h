#pragma once

#include <optional>
#include <span>
#include <string>

namespace tp::batch {

// Which part of the sorted list this run takes: every count-th file from the index-th on.
struct Shard {
  int index = 0;
  int count = 1;
};

struct Options {
  std::string src, dst;
  std::optional<std::string> list;  // NUL-separated input paths from this file, "-" for stdin
  std::string command;              // empty: the tintpress beside this program
  int jobs = 0;                     // 0: as many as this process may use processors
  double timeout = 0;               // seconds a conversion may take; 0 is no limit
  bool skip_existing = false;
  bool keep_extension = false;
  bool quiet = false;
  bool dry_run = false;
  Shard shard;
};

// What the command line asks for: options to run with, or an exit status with what to print
// (help and the version on standard output, a usage error on standard error).
struct Parsed {
  std::optional<Options> options;
  int status = 0;
  std::string out, err;
};

Parsed ParseOptions(std::span<const char* const> argv);

// "K/N" with 0 <= K < N; nullopt otherwise.
std::optional<Shard> ParseShard(const std::string& text);

}  // namespace tp::batch
