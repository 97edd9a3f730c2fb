#pragma once

// The texts the shared code gives on its own. The command prints them as they stand: they are
// part of its contract and are never reworded.
namespace tp {

// The input ended before the data it promised; readers may put their prefix in front.
inline constexpr char kUnexpectedEof[] = "unexpected EOF";

}  // namespace tp
