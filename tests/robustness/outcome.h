#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tp::robust {

// Whether `text` is something a reader may answer to damaged input: one of the readers'
// prefixed texts, or one of the bare texts of the lower layers.
bool IsReaderText(std::string_view text);

// What the whole conversion makes of some bytes, in memory: decode, then write the RGBA view.
struct Outcome {
  bool decoded = false;
  bool written = false;
  std::string error;  // the decoder's or the writer's text when a step failed
};
Outcome ConvertInMemory(std::span<const uint8_t> bytes);

// Checks one outcome for input that may be damaged; returns a description of what is wrong,
// or an empty string when the outcome is acceptable.
std::string CheckOutcome(const Outcome& o);

std::vector<uint8_t> ReadFile(const std::filesystem::path& p);
// The files of a folder, sorted by name; empty when the folder does not exist.
std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& dir);

}  // namespace tp::robust
