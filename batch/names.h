#pragma once

// How inputs name their outputs, which outputs clash, and how names and texts are shown.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "batch/options.h"

namespace tp::batch {

// The output's place under DST for an input's place `rel` under SRC: the last extension
// replaced by ".png" (a/b.jpg -> a/b.png), or ".png" added with `keep_extension`
// (a/b.jpg -> a/b.jpg.png). A name without an extension, or one that starts with its only dot,
// gets ".png" added.
std::string OutputName(std::string_view rel, bool keep_extension);

// Outputs that cannot all be made: one name made by two inputs or more, or a name that another
// output needs as a folder. Each clash lists its inputs in the order given.
struct Clash {
  std::string output;
  std::vector<std::string> inputs;
};
std::vector<Clash> FindClashes(const std::vector<std::string>& inputs,
                               const std::vector<std::string>& outputs);

// Whether the index-th file of the sorted list is this shard's.
inline bool InShard(size_t index, const Shard& s) {
  return index % static_cast<size_t>(s.count) == static_cast<size_t>(s.index);
}

// A name or text as it is safe to print on one line: control characters, backslashes and bytes
// that are not UTF-8 written as escapes (\n, \t, \\, \xNN).
std::string Escape(std::string_view bytes);

// A line of the command's without its leading time stamp ("2026/12/14 09:05:07 ").
std::string_view WithoutStamp(std::string_view line);

// The command's standard error as one text: its lines without their stamps, joined with "; ".
std::string CommandText(std::string_view err);

}  // namespace tp::batch
