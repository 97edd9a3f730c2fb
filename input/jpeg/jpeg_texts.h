#pragma once

#include "common/failure.h"

// Every text the JPEG reader gives. The command prints them as they stand: they are part of its
// contract and are never reworded.
namespace tp::jpeg {

inline constexpr char kInvalidPrefix[] = "invalid JPEG format: ";
inline constexpr char kUnsupportedPrefix[] = "unsupported JPEG feature: ";
inline constexpr Failure kJpegFailure{kInvalidPrefix, kUnsupportedPrefix};

// After the invalid-format prefix.
inline constexpr char kMissingSoi[] = "missing SOI marker";
inline constexpr char kShortSegmentLength[] = "short segment length";
inline constexpr char kMultipleSof[] = "multiple SOF markers";
inline constexpr char kSofWrongLength[] = "SOF has wrong length";
inline constexpr char kRepeatedComponentId[] = "repeated component identifier";
inline constexpr char kBadTq[] = "bad Tq value";
inline constexpr char kBadPq[] = "bad Pq value";
inline constexpr char kDqtWrongLength[] = "DQT has wrong length";
inline constexpr char kDhtWrongLength[] = "DHT has wrong length";
inline constexpr char kDriWrongLength[] = "DRI has wrong length";
inline constexpr char kBadTc[] = "bad Tc value";
inline constexpr char kBadTh[] = "bad Th value";
inline constexpr char kHuffmanTableEmpty[] = "Huffman table has zero length";
inline constexpr char kHuffmanTableTooLong[] = "Huffman table has excessive length";
inline constexpr char kMissingSof[] = "missing SOF marker";
inline constexpr char kSosWrongLength[] = "SOS has wrong length";
inline constexpr char kSosLengthMismatch[] = "SOS length inconsistent with number of components";
inline constexpr char kUnknownComponentSelector[] = "unknown component selector";
inline constexpr char kRepeatedComponentSelector[] = "repeated component selector";
inline constexpr char kBadTd[] = "bad Td value";
inline constexpr char kBadTa[] = "bad Ta value";
inline constexpr char kTooManyBlocksPerUnit[] = "total sampling factors too large";
inline constexpr char kBadSpectralSelection[] = "bad spectral selection bounds";
inline constexpr char kProgressiveAcInterleaved[] =
    "progressive AC coefficients for more than one component";
inline constexpr char kBadSuccessiveApproximation[] = "bad successive approximation values";
inline constexpr char kBadRst[] = "bad RST marker";
inline constexpr char kUndefinedHuffmanTable[] = "uninitialized Huffman table";
inline constexpr char kBadHuffmanCode[] = "bad Huffman code";
inline constexpr char kShortHuffmanData[] = "short Huffman data";
inline constexpr char kMissingStuffing[] = "missing 0xff00 sequence";
inline constexpr char kMissingSos[] = "missing SOS marker";

// After either prefix: a marker code below SOF0 is broken data, one from SOF0 up is a coding
// this reader does not read; a sampling factor outside 1 to 4 is broken, one of 3 (or a
// combination the planes do not take) unsupported.
inline constexpr char kUnknownMarker[] = "unknown marker";
inline constexpr char kSubsamplingRatio[] = "luma/chroma subsampling ratio";

// After the unsupported-feature prefix.
inline constexpr char kNumberOfComponents[] = "number of components";
inline constexpr char kPrecision[] = "precision";
inline constexpr char kFourComponentsWithoutAdobe[] =
    "unknown color model: 4-component JPEG doesn't have Adobe APP14 metadata";
inline constexpr char kExcessiveDc[] = "excessive DC component";
inline constexpr char kImageTooLarge[] = "image too large";  // too large

}  // namespace tp::jpeg
