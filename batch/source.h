#pragma once

// The files a run considers: found by walking SRC, or named in a NUL-separated list; and what
// their leading bytes say they are.

#include <optional>
#include <string>
#include <vector>

#include "input/probe.h"

namespace tp::batch {

struct SourceFile {
  std::string path;  // as the process opens it
  std::string rel;   // its place under SRC, '/' between folders
};

// A file or folder that could not be taken, and why.
struct SourceProblem {
  std::string path;
  std::string text;
};

struct Listing {
  std::vector<SourceFile> files;  // sorted by rel, byte by byte
  std::vector<SourceProblem> problems;
};

// Every regular file under `src`, symbolic links to files included; links to folders are not
// followed, and neither the folder `dst` nor anything under it is walked.
Listing WalkSource(const std::string& src, const std::string& dst);

// The NUL-separated paths in `text` (as `find SRC -print0` writes them): each must name a
// regular file under `src`, and none under `dst`. Paths that name anything else are problems;
// repeated paths are taken once.
Listing ListedSource(const std::string& text, const std::string& src, const std::string& dst);

// What a file's leading bytes say.
struct Probe {
  enum class Kind { kNotImage, kImage, kUnreadable } kind = Kind::kNotImage;
  std::optional<PictureHeader> header;  // an image whose header could be read
  std::string text;                     // kUnreadable: why
};
Probe ProbeFile(const std::string& path);

}  // namespace tp::batch
