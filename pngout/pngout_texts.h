#pragma once

#include "common/failure.h"

// Every text the PNG writer gives. The command prints them as they stand: they are part of its
// contract and are never reworded.
namespace tp::pngout {

// Bounds with no PNG form read as broken; a lack of memory under the writer's own name.
inline constexpr char kInvalidPrefix[] = "png: invalid format: ";
inline constexpr char kWriterPrefix[] = "png: ";
inline constexpr Failure kPngOutFailure{kInvalidPrefix, kWriterPrefix};

// After the invalid-format prefix: a picture with no columns or rows, or more than IHDR can
// describe.
inline constexpr char kInvalidImageSize[] = "invalid image size: %lldx%lld";

// After the writer's prefix.
inline constexpr char kOutOfMemory[] = "out of memory";  // too large
// Misuse by a caller, which the command never makes: writing twice, or a picture whose answers
// call for another layout than 8-bit truecolour with alpha.
inline constexpr char kWrittenAlready[] = "written already";
inline constexpr char kUnsupportedLayout[] = "only 8-bit truecolour with alpha is written";

}  // namespace tp::pngout
