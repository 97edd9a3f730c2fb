#pragma once

// Every text the PNG writer gives. The command prints them as they stand: they are part of its
// contract and are never reworded.
namespace tp {

// A picture with no columns or rows, or more than IHDR can describe.
inline constexpr char kPngInvalidImageSize[] = "png: invalid format: invalid image size: %lldx%lld";
inline constexpr char kPngOutOfMemory[] = "png: out of memory";  // too large
// zlib refusing its own state or parameters: its message follows.
inline constexpr char kPngZlibPrefix[] = "zlib: ";
// Misuse by a caller, which the command never makes.
inline constexpr char kPngWrittenAlready[] = "png: written already";
inline constexpr char kPngNoWholeCompressor[] = "png: no whole-picture compressor";

}  // namespace tp
