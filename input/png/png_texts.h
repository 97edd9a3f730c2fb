#pragma once

#include "common/failure.h"

// Every text the PNG reader gives. The command prints them as they stand: they are part of its
// contract, odd capitals included, and are never reworded.
namespace tp::png {

inline constexpr char kInvalidPrefix[] = "png: invalid format: ";
inline constexpr char kUnsupportedPrefix[] = "png: unsupported feature: ";
inline constexpr Failure kPngFailure{kInvalidPrefix, kUnsupportedPrefix};

// After the invalid-format prefix.
inline constexpr char kNotPng[] = "not a PNG file";
inline constexpr char kChunkOutOfOrder[] = "chunk out of order";
inline constexpr char kBadChunkLength[] = "Bad chunk length: %u";
inline constexpr char kInvalidChecksum[] = "invalid checksum";
inline constexpr char kBadIhdrLength[] = "bad IHDR length";
inline constexpr char kInvalidInterlaceMethod[] = "invalid interlace method";
inline constexpr char kNonPositiveDimension[] = "non-positive dimension";
inline constexpr char kBadPlteLength[] = "bad PLTE length";
inline constexpr char kPlteColorTypeMismatch[] = "PLTE, color type mismatch";
inline constexpr char kBadTrnsLength[] = "bad tRNS length";
inline constexpr char kTrnsColorTypeMismatch[] = "tRNS, color type mismatch";
inline constexpr char kNotEnoughPixelData[] = "not enough pixel data";
inline constexpr char kTooMuchPixelData[] = "too much pixel data";
inline constexpr char kBadFilterType[] = "bad filter type";
inline constexpr char kBadIendLength[] = "bad IEND length";

// After the unsupported-feature prefix.
inline constexpr char kCompressionMethod[] = "compression method";
inline constexpr char kFilterMethod[] = "filter method";
inline constexpr char kBitDepthColorType[] = "bit depth %d, color type %d";
inline constexpr char kDimensionOverflow[] = "dimension overflow";  // too large
inline constexpr char kImageTooLarge[] = "image too large";         // too large

// The compressed image data's own texts, which come bare (the invalid-format prefix goes in
// front only when the stream fails after the last row).
inline constexpr char kZlibInvalidHeader[] = "zlib: invalid header";
inline constexpr char kZlibInvalidDictionary[] = "zlib: invalid dictionary";
inline constexpr char kZlibInvalidChecksum[] = "zlib: invalid checksum";
inline constexpr char kFlateCorrupt[] = "flate: corrupt input before offset %llu";
inline constexpr char kFlateOutOfMemory[] = "flate: out of memory";  // too large
inline constexpr char kFlateInternal[] = "flate: internal error";

}  // namespace tp::png
